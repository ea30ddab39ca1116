// Sphere projection runs: one panorama line rendered from exact ray samples every 16 pixels, an
// exact tail where the last stretch is not bracketed by covered samples, and Q12 source positions
// interpolated in between; plus the edge band that renders every second row at a ring's cap edge
// and fills the rows in between from their neighbours.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "StitchEngine/ZVT/drml_context.h"
#include "platform/fixed_point.h"
#include "zvt_compositing.h"
#include "zvt_projection.h"

namespace {

// Multiplying and adding as unsigned makes overflow wrap modulo 2^64, where signed overflow would
// be undefined.
inline int64_t mulw(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t addw(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int32_t low32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Which pass of which run a sample belongs to: the allowed integer parts of its source position.
struct Range {
    // With W = 100, kCoarse allows x0 from 1 to 97, so x0 - 1 and x0 + 2 are still columns of the
    // source; kFineExact allows 0 to 98 and kFineTail 1 to 98, which keep x0 + 1 inside.
    int32_t lo;      // smallest x0 and y0
    int32_t hiOffX;  // x0 <= W - hiOffX
    int32_t hiOffY;
};
constexpr Range kCoarse{1, 3, 3};
constexpr Range kFineExact{0, 2, 2};
constexpr Range kFineTail{1, 2, 2};

struct Line {
    const PMMSphereRun& R;
    bool vert;
    int32_t W, H;
    // Image centre in Q12: (W - 1) * 2048 is half of W - 1 times 4096, so W = 641 gives 1310720,
    // which is 320.0.
    int64_t cx, cy;
    int32_t X0;  // panorama coordinate of destination index 0
    // Counts failed attempts, not distinct pixels: a position that misses in the 16-step pass and
    // again in the tail adds two.
    int32_t count = 0;

    int32_t index(int32_t p) const { return R.i32FirstIndex + (p - R.i32First); }
    // Bits run from the lowest up: in a row run d = 13 is bit 5 of byte 1. In a column run d picks
    // the mask row, and the fixed i32Line picks the bit.
    uint8_t* mask_byte(int32_t d, uint8_t* bit) const {
        const MMBitMask* m = R.pMask;
        const int32_t row = vert ? d : R.i32Line, b = vert ? R.i32Line : d;
        *bit = uint8_t(1u << (b & 7));
        return m->pu8Bits + ptrdiff_t(row) * m->i32Pitch + (b >> 3);
    }
    // Reads the shared mask, so a pixel covered before this run started counts as covered too.
    bool covered(int32_t d) const {
        uint8_t bit;
        return (*mask_byte(d, &bit) & bit) != 0;
    }

    // Rotated ray of panorama coordinate p; false at zero depth.
    bool ray(int32_t p, int32_t* px, int32_t* py, int32_t* pz) const {
        // The radius is Q12, so this is the angle p / radius in Q12 radians: p = 500 with radius
        // 1000.0 (4096000) gives 2048, that is 0.5.
        const int32_t q = low32((int64_t(p) * (int64_t(1) << 24)) / R.i32Radius);
        const double beta = double(q) * (1.0 / 4096.0);
        const int64_t u = zvt::sat_i32(std::sin(beta) * R.fLineFactor);
        const int64_t v = zvt::sat_i32(-std::cos(beta) * R.fLineFactor);
        const int32_t* m = R.pi32Rotation;
        const int32_t o = vert ? 3 : 0;  // a column run takes m3..m5 where a row takes m0..m2
        *px = low32(addw(addw(mulw(m[o + 0], u), mulw(m[6], v)), R.ai64LineConst[0]) >> 12);
        *py = low32(addw(addw(mulw(m[o + 1], u), mulw(m[7], v)), R.ai64LineConst[1]) >> 12);
        *pz = low32(addw(addw(mulw(m[o + 2], u), mulw(m[8], v)), R.ai64LineConst[2]) >> 12);
        // exact() divides by the depth, so a caller must not use the ray when this is false.
        return *pz != 0;
    }

    // Takes 64-bit values so that an interpolated position can be tested before it is cut to 32
    // bits.
    bool in_range(int64_t x0, int64_t y0, const Range& g) const {
        return x0 >= g.lo && x0 <= W - g.hiOffX && y0 >= g.lo && y0 <= H - g.hiOffY;
    }

    // Positions d and d ^ 1 share one chroma pair, as do two neighbouring lines, so the last one
    // written decides its colour. The mask bit is set here as well, and run() relies on it to tell
    // which samples landed.
    void write(int32_t d, int32_t sx, int32_t sy) {
        const int32_t x0 = sx >> 12, y0 = sy >> 12;
        int32_t v = 0;
        uint8_t* sc = nullptr;
        (vert ? PMMSampleLumaLutVert : PMMSampleLumaLutHorz)(&v, &sc, R.pSource, sx, sy, x0, y0, R.pi16Offsets, d, 0,
                                                              R.pu8Tone);
        uint8_t* dc;
        if (vert) {
            R.pu8Luma[ptrdiff_t(d) * R.i32Pitch] = uint8_t(v);
            dc = R.pu8Chroma + ptrdiff_t(d >> 1) * R.i32Pitch;
        } else {
            R.pu8Luma[d] = uint8_t(v);
            dc = R.pu8Chroma + (d & ~1);
        }
        dc[0] = sc[0];
        dc[1] = sc[1];
        uint8_t bit;
        *mask_byte(d, &bit) |= bit;
    }

    void exact(int32_t p, const Range& g) {
        const int32_t d = index(p);
        int32_t px, py, pz;
        if (!ray(p, &px, &py, &pz)) {
            ++count;
            return;
        }
        // Focal length is Q12 and px / pz is a plain ratio, so the quotient is a Q12 offset from
        // the centre. The division truncates towards zero.
        const int32_t sx = low32(addw(cx, -((int64_t(R.i32Focal) * px) / pz)));
        const int32_t sy = low32(addw(cy, -((int64_t(R.i32Focal) * py) / pz)));
        // Stored before the range test because a sample outside the source still serves as an end
        // for interpolation. At zero depth the entries keep their old values.
        R.pi32PosX[d] = sx;
        R.pi32PosY[d] = sy;
        if (in_range(sx >> 12, sy >> 12, g))
            write(d, sx, sy);
        else
            ++count;
    }

    // Works in three steps: exact samples every 16 pixels, an exact tail, then interpolation
    // between the samples. For 0 to 40 the samples are 0, 16 and 32; the tail covers 32 to 40, or
    // 16 to 40 if 32 is not covered; interpolation then fills between 0 and 32.
    void run(const Range& first, const Range& later, bool keepCovered) {
        const int32_t p0 = R.i32First, p1 = R.i32Last;
        if (p0 > p1) return;
        int32_t L = p0;
        // The 64-bit counter lets p step past p1 without overflow even when p1 is near the int32_t
        // limit.
        for (int64_t p = p0; p <= p1; p += 16) {
            L = int32_t(p);
            exact(L, first);
        }
        int32_t fill;
        // The steps end exactly on p1 only when the length less one is a multiple of 16; if that
        // sample is also covered, no tail is needed.
        if (L == p1 && covered(index(L))) {
            fill = p1;
        } else {
            if (p1 <= p0) return;
            // Stepping back may go before p0, but not before X0, the coordinate of destination
            // index 0, so no index turns negative. With i32First = 100 and i32FirstIndex = 10, an
            // uncovered L = 100 restarts at 90, not 84.
            const int64_t t = covered(index(L)) ? L : std::max(int64_t(L) - 16, int64_t(X0));
            for (int64_t p = t; p <= p1; ++p) exact(int32_t(p), later);
            fill = L;
        }
        int32_t px, py, pz;
        // Both end rays are computed again because the position buffers hold no mark of a zero
        // depth.
        for (int32_t s = p0; s < fill; s += 16) {
            // A zero-depth end has no position of its own: its segments go pixel by pixel.
            if (!ray(s, &px, &py, &pz) || !ray(s + 16, &px, &py, &pz)) {
                for (int32_t p = s + 1; p < s + 16; ++p)
                    if (!(keepCovered && covered(index(p)))) exact(p, later);
                continue;
            }
            const int64_t xs = R.pi32PosX[index(s)], xe = R.pi32PosX[index(s + 16)];
            const int64_t ys = R.pi32PosY[index(s)], ye = R.pi32PosY[index(s + 16)];
            for (int32_t p = s + 1; p < s + 16; ++p) {
                const int32_t d = index(p);
                // Skipping here also leaves the stored position of a covered pixel as it was.
                if (keepCovered && covered(d)) continue;
                // The weights add up to 16, so >> 4 gives Q12 and >> 16 the integer part. Ends
                // 8192 (2.0) and 16384 (4.0) at p = s + 4 give 163840, hence 10240 (2.5) and
                // integer part 2.
                const int64_t wx = xs * (s + 16 - p) + xe * (p - s);
                const int64_t wy = ys * (s + 16 - p) + ye * (p - s);
                R.pi32PosX[d] = low32(wx >> 4);
                R.pi32PosY[d] = low32(wy >> 4);
                if (in_range(wx >> 16, wy >> 16, later))
                    write(d, R.pi32PosX[d], R.pi32PosY[d]);
                else
                    ++count;
            }
        }
    }
};

// The radius is a divisor, and write() copies interleaved chroma pairs, which limits the source to
// the NV formats. Buffer lengths are not checked: the position buffers must reach index(i32Last).
bool valid(const PMMSphereRun* r) {
    if (!r || !r->pu8Luma || !r->pu8Chroma || !r->pMask || !r->pMask->pu8Bits || !r->pi32Rotation || !r->pSource ||
        !r->pi32PosX || !r->pi32PosY || r->i32Radius <= 0)
        return false;
    const QimrImage* s = r->pSource;
    return (s->u32PixelFormat == QIMR_PAF_NV12 || s->u32PixelFormat == QIMR_PAF_NV21) && s->ppu8Plane[0] &&
           s->ppu8Plane[1] && r->i32FirstIndex >= 0;
}

// An invalid run returns 0, the same as a coarse run without a miss. Fine runs return 0 in every
// case and ignore keepCovered.
int32_t run_line(const PMMSphereRun* r, bool vert, bool coarse, bool keepCovered) {
    if (!valid(r)) return 0;
    Line l{*r, vert, r->pSource->i32Width, r->pSource->i32Height, int64_t(r->pSource->i32Width - 1) * 2048,
           int64_t(r->pSource->i32Height - 1) * 2048, r->i32First - r->i32FirstIndex};
    if (coarse)
        l.run(kCoarse, kCoarse, keepCovered);
    else
        l.run(kFineExact, kFineTail, false);
    return coarse ? l.count : 0;
}

}  // namespace

namespace {

// Here d is the last row of the band, counted from the top edge if topFlag is set and otherwise
// the row where the band coming up from the bottom ends. Image and mask are indexed from the
// corner of region k, and posX and posY need one entry per column.
void edge_pass(QimrImage* img, MMBitMask* mask, const QimrImage* src, const DRML_FrameRecord* rec,
               const MLMLayoutCtx* layout, int32_t k, int32_t d, int32_t topFlag, int32_t* posX, int32_t* posY,
               const uint8_t* tone) {
    if (!img || !mask || !mask->pu8Bits || !src || !rec || !layout || !layout->pScanRegions || !layout->pContext ||
        !posX || !posY || k < 0 || k >= DRML_MAX_CAPTURES)
        return;
    if (src->u32PixelFormat != QIMR_PAF_NV12 && src->u32PixelFormat != QIMR_PAF_NV21) return;
    const QimrRect rc = layout->pScanRegions[k].rcRect;
    const int64_t w64 = int64_t(rc.right) - rc.left, h64 = int64_t(rc.bottom) - rc.top;
    if (w64 <= 0 || h64 <= 0 || img->i32Width != w64 || img->i32Height != h64 || mask->i32Width < w64 ||
        mask->i32Height < h64 || !img->ppu8Plane[0] || !img->ppu8Plane[1])
        return;
    const int32_t w = int32_t(w64), h = int32_t(h64);
    const DRML_Context* ctx = layout->pContext;
    const int32_t ls = std::clamp(layout->i32LevelShift, 0, 30);
    const int32_t r = zvt::sat_i32(layout->fRadius * 4096.0);
    if (r <= 0) return;
    // Each pyramid level halves the focal length: 1000.0 at level shift 2 becomes 250.0, or
    // 1024000 in Q12.
    const int32_t f = zvt::sat_i32(ctx->fFocalLength * 4096.0 / double(int64_t(1) << ls));
    const int32_t S = ctx->i32GridShift;
    const DRML_OffsetGrid& og = rec->offsetGrid;
    const int32_t pitch = img->pi32Pitch[0];
    const int32_t* m = rec->ai32FixedRotation;

    PMMSphereRun run{};
    run.i32Pitch = pitch;
    run.pMask = mask;
    run.pi32Rotation = m;
    run.pSource = src;
    run.i32Focal = f;
    run.i32Radius = r;
    run.i32First = rc.left;
    run.i32Last = rc.right - 1;
    run.i32FirstIndex = 0;
    run.pi16Offsets = og.pi16Line;
    run.pu8Tone = tone;
    run.pi32PosX = posX;
    run.pi32PosY = posY;
    // The row angle alpha fixes the height r * sin(alpha) and the circle radius r * cos(alpha).
    // The height's share of the rotated ray is the same along the row, so it is computed once as
    // ai64LineConst, and ray() adds the part that turns with the column.
    auto render_row = [&](int32_t i) {
        const int32_t q = low32((int64_t(rc.top) + i) * (int64_t(1) << 24) / r);
        const double alpha = double(q) * (1.0 / 4096.0);
        const int64_t kk = zvt::sat_i32(double(r) * std::sin(alpha));
        run.fLineFactor = std::cos(alpha) * double(r);
        run.ai64LineConst[0] = mulw(m[3], kk);
        run.ai64LineConst[1] = mulw(m[4], kk);
        run.ai64LineConst[2] = mulw(m[5], kk);
        run.pu8Luma = img->ppu8Plane[0] + ptrdiff_t(i) * pitch;
        run.pu8Chroma = img->ppu8Plane[1] + ptrdiff_t(i >> 1) * pitch;
        run.i32Line = i;
        // The run reads its offsets from this line buffer, so it has to be refilled before each
        // row is rendered. With S = 4, row 37 lies 5 rows past grid row 2.
        if (og.pi16Line && S >= 0 && S <= 15) {
            const int32_t gq = i >> S;
            PMMInterpOffsetRow(og.pi16Line, 0, w - 1, gq, og.pi16Grid, og.i32GridWidth, og.i32GridHeight,
                               i - (gq << S), S);
        }
        PMMSphereHorzFineRun(&run);
        std::memset(posX, 0, sizeof(int32_t) * size_t(w));
        std::memset(posY, 0, sizeof(int32_t) * size_t(w));
    };
    auto bit = [&](int32_t j, int32_t i) {
        return (mask->pu8Bits[ptrdiff_t(i) * mask->i32Pitch + (j >> 3)] >> (j & 7)) & 1;
    };
    // Needs rows i - 1 and i + 1 inside the image and already rendered, since their mask bits
    // choose the source: the truncated average of both, a copy of the only covered one, or no
    // change when neither is covered.
    auto fill_row = [&](int32_t i) {
        uint8_t* l = img->ppu8Plane[0] + ptrdiff_t(i) * pitch;
        const uint8_t* la = l - pitch;
        const uint8_t* lb = l + pitch;
        uint8_t* c = img->ppu8Plane[1] + ptrdiff_t(i >> 1) * pitch;
        const uint8_t* ca = img->ppu8Plane[1] + ptrdiff_t((i - 1) >> 1) * pitch;
        const uint8_t* cb = img->ppu8Plane[1] + ptrdiff_t((i + 1) >> 1) * pitch;
        for (int32_t j = 0; j < w; ++j) {
            const bool A = bit(j, i - 1), B = bit(j, i + 1);
            if (!A && !B) continue;
            const int32_t cj = j & ~1;
            if (A && B) {
                l[j] = uint8_t((la[j] + lb[j]) >> 1);
                // In place: chroma row i >> 1 is one of the two averaged.
                c[cj] = uint8_t((cb[cj] + ca[cj]) >> 1);
                c[cj + 1] = uint8_t((cb[cj + 1] + ca[cj + 1]) >> 1);
            } else {
                const uint8_t* sl = A ? la : lb;
                const uint8_t* sc = A ? ca : cb;
                l[j] = sl[j];
                c[cj] = sc[cj];
                c[cj + 1] = sc[cj + 1];
            }
            mask->pu8Bits[ptrdiff_t(i) * mask->i32Pitch + (j >> 3)] |= uint8_t(1u << (j & 7));
        }
    };
    // Rendered rows stay inside the rectangle and filled rows keep both neighbours inside it, whatever
    // band limit the caller brings.
    if (topFlag) {
        // For d = 4 rows 0, 2 and 4 are rendered, then 1 and 3 filled. For d = 5 row 5 is filled
        // too; its lower neighbour, row 6, is not rendered here and contributes only where the
        // mask already covers it.
        for (int64_t i = 0; i <= std::min<int64_t>(d, h - 1); i += 2) render_row(int32_t(i));
        if (d > 0) {
            const int64_t last = std::min<int64_t>(((int64_t(d) - 1) & ~int64_t(1)) + 1, h - 2);
            for (int64_t i = 1; i <= last; i += 2) fill_row(int32_t(i));
        }
    } else {
        // Mirror case, counted up from the last row: with h = 100 and d = 91 the odd rows 99 to 91
        // are rendered, then the even rows 98 to 92 filled.
        for (int64_t i = h - 1; i >= std::max<int64_t>(d, 0); i -= 2) render_row(int32_t(i));
        if (d <= h - 2) {
            const int64_t last = std::max<int64_t>((h - 2) - ((int64_t(h) - 2 - d) & ~int64_t(1)), 1);
            for (int64_t i = h - 2; i >= last; i -= 2) fill_row(int32_t(i));
        }
    }
}

}  // namespace

extern "C" {

// The row pass leaves covered pixels between the 16-step samples alone, while the column pass
// below writes over them. Both return the number of misses.
int32_t PMMSphereHorzCoarseRow(const PMMSphereRun* run) { return run_line(run, false, true, true); }
int32_t PMMSphereVertCoarseColumn(const PMMSphereRun* run) { return run_line(run, true, true, false); }
void PMMSphereHorzFineRun(const PMMSphereRun* run) { run_line(run, false, false, false); }
void PMMSphereVertFineRun(const PMMSphereRun* run) { run_line(run, true, false, false); }

void PMMSphereHorzEdgeRowPass(QimrImage** image, MMBitMask** mask, const QimrImage* src, DRML_FrameRecord* rec,
                              MLMLayoutCtx* layout, int32_t k, int32_t d, int32_t top, int32_t* posX, int32_t* posY,
                              const uint8_t* tone) {
    if (!image || !mask) return;
    edge_pass(*image, *mask, src, rec, layout, k, d, top, posX, posY, tone);
}

// Differs from the pass above only in taking the image embedded in the block; the checks on its
// planes and size are the same.
void PMMSphereHorzEdgeRowPassForMT(SBMImageAndMaskBlock* block, MMBitMask** mask, const QimrImage* src,
                                   DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k, int32_t d, int32_t top,
                                   int32_t* posX, int32_t* posY, const uint8_t* tone) {
    if (!block || !mask) return;
    edge_pass(&block->sImage, *mask, src, rec, layout, k, d, top, posX, posY, tone);
}

}  // extern "C"
