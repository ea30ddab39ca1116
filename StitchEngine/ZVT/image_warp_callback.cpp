// Image warp through a coordinate callback. The callback runs only on a 32-pixel grid (Q4 values);
// inside a cell the source position is interpolated in Q9 down the cell's sides and in Q14 across
// it, so the per-pixel work is integer. Luma is bilinear, chroma nearest.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "StitchEngine/ZVT/image_warp_grid.h"
#include "zvt_platform.h"
#include "zvt_projection.h"

namespace {

// Warps an image by asking a callback where destination grid points lie in the source and
// interpolating between them. The entry point checks formats, clips the rectangle to the
// destination and walks it in bands of 32 rows, holding the grid row above and the one below each
// band. The band worker splits a row into 32-pixel cells, steps a source position across each and
// hands it to the luma and chroma samplers. Pixels whose source falls outside the bounds are not
// written, so the destination keeps its former content there.
enum class Kind { Grey, NV, I420, YUYV };

struct Planes {
    const uint8_t* s0;
    const uint8_t* s1;
    const uint8_t* s2;
    int32_t sp0, sp1, sp2;
    uint8_t* d0;
    uint8_t* d1;
    uint8_t* d2;
    int32_t dp0, dp1, dp2;
};

// Bytes from one luma sample to the next, used for both reading and writing.
constexpr int bpp(Kind k) { return k == Kind::YUYV ? 2 : 1; }

// Bilinear luma of one destination pixel at Q14 source position (sx, sy).
template <Kind K>
inline void sample_luma(const Planes& p, int32_t x, int32_t sx, int32_t sy, uint8_t* drow0) {
    // Reads the sample's right and lower neighbours too, so the caller must keep x0 within 0 ..
    // width - 2 and y0 within 0 .. height - 2.
    constexpr int B = bpp(K);
    const int32_t x0 = sx >> 14, y0 = sy >> 14;
    const int32_t fx = sx & 0x3fff, fy = sy & 0x3fff;
    const uint8_t* q = p.s0 + ptrdiff_t(y0) * p.sp0 + ptrdiff_t(x0) * B;
    const int32_t a = q[0], b = q[B], c = q[p.sp0], d = q[p.sp0 + B];
    // The fraction stays below 1, so the result lies between its two inputs and the final cast
    // cannot wrap. With a = 100, b = 200 and fx = 8192 (one half), top is 150.
    const int32_t top = a + (((b - a) * fx) >> 14);
    const int32_t bottom = c + (((d - c) * fx) >> 14);
    drow0[ptrdiff_t(x) * B] = uint8_t(top + (((bottom - top) * fy) >> 14));
}

// Nearest chroma of the destination pair starting at even x (on even rows for 4:2:0).
template <Kind K>
inline void sample_chroma(const Planes& p, int32_t x, int32_t sx, int32_t sy, uint8_t* drow0, uint8_t* drow1,
                          uint8_t* drow2) {
    const int32_t x0 = sx >> 14;
    if constexpr (K == Kind::NV) {
        (void)drow0, (void)drow2;
        // Chroma rows are half as many, hence the extra shift. Clearing the low bit of x0 finds
        // the start of the pair: source column 7 reads bytes 6 and 7. Both are copied in order, so
        // the two semi-planar formats share this path.
        const uint8_t* cs = p.s1 + ptrdiff_t(sy >> 15) * p.sp1 + (x0 & ~1);
        drow1[x] = cs[0];
        drow1[x + 1] = cs[1];
    } else if constexpr (K == Kind::I420) {
        (void)drow0, (void)x0;
        // One more shift than for luma halves the position: source x 7.5 is 122880 in Q14, and >>
        // 15 gives chroma column 3.
        const ptrdiff_t cx = sx >> 15, cy = sy >> 15;
        drow1[x >> 1] = p.s1[cy * p.sp1 + cx];
        drow2[x >> 1] = p.s2[cy * p.sp2 + cx];
    } else if constexpr (K == Kind::YUYV) {
        (void)drow1, (void)drow2;
        // Two pixels share four bytes with chroma in bytes 1 and 3, so the source column is made
        // even before scaling; x must be even for the same reason.
        const uint8_t* cs = p.s0 + ptrdiff_t(sy >> 14) * p.sp0 + ptrdiff_t(x0 & ~1) * 2;
        drow0[2 * ptrdiff_t(x) + 1] = cs[1];
        drow0[2 * ptrdiff_t(x) + 3] = cs[3];
    } else {
        (void)p, (void)x, (void)sy, (void)drow0, (void)drow1, (void)drow2, (void)x0;
    }
}

// Packed 4:2:2 has chroma on each row, the 4:2:0 layouts have one chroma row for two luma rows,
// and grey has none.
template <Kind K>
inline bool chroma_row(bool evenRow) {
    if constexpr (K == Kind::Grey) return false;
    if constexpr (K == Kind::YUYV) return true;
    return evenRow;
}

// Source positions in Q4 at grid columns 32 apart. All four arrays are slices of one allocation,
// and the two rows trade places between bands.
struct Grid {
    int32_t* ax;  // upper grid row
    int32_t* ay;
    int32_t* bx;  // lower grid row
    int32_t* by;
};

// Expects yBegin .. yEnd to lie within the 32 rows starting at Yk, and both grid rows to be filled
// up to entry cLast + 1, the right side of the last cell.
template <Kind K>
void warp_band_rows(const Planes pin, const Grid g, int32_t srcW, int32_t srcH, const QimrRect& r,
                    int32_t X0, int32_t Yk, int32_t yBegin, int32_t yEnd) {
    // A local copy: the byte stores below cannot alias it, so its fields stay in registers.
    const Planes p = pin;
    const int32_t cLast = (r.right - 1 - X0) >> 5;
    for (int32_t y = yBegin; y < yEnd; ++y) {
        const int32_t dy = y - Yk;
        const bool evenRow = !(y & 1);
        uint8_t* drow0 = p.d0 + ptrdiff_t(y) * p.dp0;
        uint8_t* drow1 = nullptr;
        uint8_t* drow2 = nullptr;
        if constexpr (K == Kind::NV) drow1 = p.d1 + ptrdiff_t(y >> 1) * p.dp1;
        if constexpr (K == Kind::I420) {
            drow1 = p.d1 + ptrdiff_t(y >> 1) * p.dp1;
            drow2 = p.d2 + ptrdiff_t(y >> 1) * p.dp2;
        }
        for (int32_t c = 0; c <= cLast; ++c) {
            const int32_t cx = X0 + 32 * c;
            const int32_t xs = std::max(cx, r.left), xe = std::min(cx + 32, r.right);
            if (xs >= xe) continue;
            // Multiplying Q4 by 32 gives Q9, and dy / 32 of the way down becomes a plain product.
            // With ax = 160 (10 pixels), bx = 192 (12 pixels) and dy = 16, Lx is 5120 + 512 =
            // 5632, which is 11 pixels in Q9.
            const int32_t Lx = g.ax[c] * 32 + (g.bx[c] - g.ax[c]) * dy;
            const int32_t Rx = g.ax[c + 1] * 32 + (g.bx[c + 1] - g.ax[c + 1]) * dy;
            const int32_t Ly = g.ay[c] * 32 + (g.by[c] - g.ay[c]) * dy;
            const int32_t Ry = g.ay[c + 1] * 32 + (g.by[c + 1] - g.ay[c + 1]) * dy;
            // The Q9 difference over 32 pixels is at once the Q14 step for one pixel: a cell 32
            // source pixels wide gives 16384, exactly 1.0.
            const int32_t stx = Rx - Lx, sty = Ry - Ly;
            int32_t sx = Lx * 32 + stx * (xs - cx);
            // A cell cut by the rectangle's left side starts part of the way across, not at its
            // corner.
            int32_t sy = Ly * 32 + sty * (xs - cx);
            const int32_t x0 = sx >> 14, y0 = sy >> 14, xr = Rx >> 9, yr = Ry >> 9;
            // Along the run the position moves in a straight line from its start towards the right
            // corner. If both are inside the bounds, so is everything between them, and the loops
            // below can drop the per-pixel test.
            const bool fast = x0 >= 0 && x0 < srcW - 1 && y0 >= 0 && y0 < srcH - 1 && xr >= 0 &&
                              xr < srcW - 1 && yr >= 0 && yr < srcH - 1;
            if (fast) {
                // Runs of the chroma formats start on even columns: chroma pairs step by two.
                const int32_t sx0 = sx, sy0 = sy;
                for (int32_t x = xs; x < xe; ++x, sx += stx, sy += sty) sample_luma<K>(p, x, sx, sy, drow0);
                if (chroma_row<K>(evenRow))
                    for (int32_t x = xs, cx2 = sx0, cy2 = sy0; x < xe; x += 2, cx2 += 2 * stx, cy2 += 2 * sty)
                        sample_chroma<K>(p, x, cx2, cy2, drow0, drow1, drow2);
            } else {
                const bool withChroma = chroma_row<K>(evenRow);
                for (int32_t x = xs; x < xe; ++x, sx += stx, sy += sty) {
                    const int32_t px = sx >> 14, py = sy >> 14;
                    // A pixel that fails is skipped without being cleared, while sx and sy still
                    // advance for the next one.
                    if (px >= 0 && px <= srcW - 3 && py >= 0 && py <= srcH - 3) {
                        sample_luma<K>(p, x, sx, sy, drow0);
                        if (withChroma && !(x & 1)) sample_chroma<K>(p, x, sx, sy, drow0, drow1, drow2);
                    }
                }
            }
        }
    }
}

void grid_row(TransformImageMapFunc fn, void* user, int32_t X0, int32_t C, int32_t y, int32_t* gx,
              int32_t* gy) {
    for (int32_t c = 0; c < C; ++c) {
        // The zero start gives a defined position even if the callback leaves a value unset.
        float sx = 0.0f, sy = 0.0f;
        fn(&sx, &sy, float(X0 + 32 * c), float(y), user);
        gx[c] = zvt::stitch::warp_grid_q4(sx);
        gy[c] = zvt::stitch::warp_grid_q4(sy);
    }
}

bool needs_even_sides(uint32_t f) {
    return f == QIMR_PAF_YUYV || f == QIMR_PAF_I420 || f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21;
}

}  // namespace

namespace zvt::stitch {

// Callback values are clamped to this many source pixels so the Q4 grid and the Q9 and Q14 sums
// stay inside i32; such positions fail the bounds test anyway.
constexpr float kMaxSourcePixels = 32768.0f;

int32_t warp_grid_q4(float v) {
    // NaN compares unequal to itself. It has to be replaced before the clamp, which would let it
    // through to an undefined integer conversion.
    if (!(v == v)) v = kMaxSourcePixels;
    v = std::clamp(v, -kMaxSourcePixels, kMaxSourcePixels);
    return int32_t(double(v) * 16.0);  // in range after the clamp: truncation toward zero
}

}  // namespace zvt::stitch

extern "C" int32_t TransformImage_MultiColors(TransformImageMapFunc fn, void* user, const QimrImage* src,
                                              QimrImage* dst, const QimrRect* rect, PoolHeader* pool) {
    if (!src || !dst) return MERR_INVALID_PARAM;
    const uint32_t f = dst->u32PixelFormat;
    if (src->u32PixelFormat != f) return MERR_UNSUPPORTED_FORMAT;
    Kind kind;
    switch (f) {
        case QIMR_PAF_GRAY: kind = Kind::Grey; break;
        case QIMR_PAF_YUYV: kind = Kind::YUYV; break;
        case QIMR_PAF_I420: kind = Kind::I420; break;
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21: kind = Kind::NV; break;
        default: return MERR_UNSUPPORTED_FORMAT;
    }
    QimrRect r = rect ? *rect : QimrRect{0, 0, dst->i32Width, dst->i32Height};
    if (needs_even_sides(f) && ((r.left | r.top | r.right | r.bottom) & 1)) return MERR_UNSUPPORTED_FORMAT;
    if (f == QIMR_PAF_I420 && (dst->pi32Pitch[0] & 1)) return MERR_UNSUPPORTED_FORMAT;
    // Tested after the formats, so an unsupported image is reported as such even when the callback
    // is null.
    if (!fn) return MERR_INVALID_PARAM;

    // Only the destination's own pixels are ever written.
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, dst->i32Width);
    r.bottom = std::min(r.bottom, dst->i32Height);
    // A rectangle wholly outside the destination collapses to zero size; the call then writes no
    // pixels and still succeeds.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    // Clipping to an odd destination width or height can break the evenness tested above, so the
    // far sides are tested again.
    if (needs_even_sides(f) && ((r.right | r.bottom) & 1)) return MERR_UNSUPPORTED_FORMAT;

    const int32_t X0 = r.left & ~31, Y0 = r.top & ~31;
    // The extra entries cover a rectangle that starts late in its first cell. For left 62 and
    // right 98, X0 is 32 and C is 4; the last cell is (97 - 32) >> 5 = 2, whose right corner is
    // entry 3, the last one.
    const int32_t C = (r.right - r.left) / 32 + 3;
    auto* mem = static_cast<int32_t*>(MMemAlloc_EX(pool, uint32_t(C) * 16u));
    if (!mem) return MERR_NO_MEMORY;
    Grid g{mem, mem + C, mem + 2 * C, mem + 3 * C};
    grid_row(fn, user, X0, C, Y0, g.ax, g.ay);

    const int32_t srcW = src->i32Width, srcH = src->i32Height;
    if (r.right > r.left && r.bottom > r.top && srcW > 0 && srcH > 0) {
        const Planes p{src->ppu8Plane[0], src->ppu8Plane[1], src->ppu8Plane[2],
                       src->pi32Pitch[0],  src->pi32Pitch[1],  src->pi32Pitch[2],
                       dst->ppu8Plane[0], dst->ppu8Plane[1], dst->ppu8Plane[2],
                       dst->pi32Pitch[0],  dst->pi32Pitch[1],  dst->pi32Pitch[2]};
        for (int32_t Yk = Y0; Yk < r.bottom; Yk += 32) {
            grid_row(fn, user, X0, C, Yk + 32, g.bx, g.by);
            const int32_t yb = std::max(Yk, r.top), ye = std::min(Yk + 32, r.bottom);
            switch (kind) {
                case Kind::Grey: warp_band_rows<Kind::Grey>(p, g, srcW, srcH, r, X0, Yk, yb, ye); break;
                case Kind::NV: warp_band_rows<Kind::NV>(p, g, srcW, srcH, r, X0, Yk, yb, ye); break;
                case Kind::I420: warp_band_rows<Kind::I420>(p, g, srcW, srcH, r, X0, Yk, yb, ye); break;
                case Kind::YUYV: warp_band_rows<Kind::YUYV>(p, g, srcW, srcH, r, X0, Yk, yb, ye); break;
            }
            // The lower row becomes the next band's upper row, so the callback runs once per grid
            // row.
            std::swap(g.ax, g.bx);
            std::swap(g.ay, g.by);
        }
    }
    // Freed through mem, because after an odd number of bands g.ax no longer points at the start
    // of the block.
    MMemFree_EX(pool, mem);
    return MERR_NONE;
}
