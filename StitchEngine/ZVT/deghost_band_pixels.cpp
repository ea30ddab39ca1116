// Band pixels in and out of the two images per pixel format, and the copy of the far side of the
// seam into the destination. Map position (x, y) is overlap (x, y) when the seam runs top to bottom
// and overlap (y, x) when the map was transposed.
#include <algorithm>
#include <cstring>

#include "StitchEngine/ZVT/deghost_internal.h"

namespace {

struct Pixel {
    int32_t x, y;
};

Pixel to_image(bool rowsAreRows, const QimrRect& ov, int32_t mx, int32_t my) {
    return rowsAreRows ? Pixel{ov.left + mx, ov.top + my} : Pixel{ov.left + my, ov.top + mx};
}

bool packed(uint32_t f) { return f == QIMR_PAF_YUYV || f == QIMR_PAF_YVYU; }

bool mask_bit(const MMBitMask* m, Pixel p) {
    if (!m || !m->pu8Bits || p.x < 0 || p.y < 0 || p.x >= m->i32Width || p.y >= m->i32Height) return false;
    return (m->pu8Bits[ptrdiff_t(p.y) * m->i32Pitch + (p.x >> 3)] >> (p.x & 7)) & 1;
}

void set_mask_bit(MMBitMask* m, Pixel p) {
    if (!m || !m->pu8Bits || p.x < 0 || p.y < 0 || p.x >= m->i32Width || p.y >= m->i32Height) return;
    m->pu8Bits[ptrdiff_t(p.y) * m->i32Pitch + (p.x >> 3)] |= uint8_t(1u << (p.x & 7));
}

uint8_t* luma(const QimrImage* im, uint32_t f, Pixel p) {
    return im->ppu8Plane[0] + ptrdiff_t(p.y) * im->pi32Pitch[0] + (packed(f) ? 2 * p.x : p.x);
}

// Chroma sample c (1 or 2) of the 2 x 2 block holding p, planar formats only.
uint8_t* chroma(const QimrImage* im, uint32_t f, Pixel p, int32_t c) {
    if (f == QIMR_PAF_I420)
        return im->ppu8Plane[c] + ptrdiff_t(p.y >> 1) * im->pi32Pitch[c] + (p.x >> 1);
    return im->ppu8Plane[1] + ptrdiff_t(p.y >> 1) * im->pi32Pitch[1] + (p.x >> 1) * 2 + (c - 1);
}

// The band window of map row y: [lo, hi), and whether the row has a column at all.
bool window(const DBMDeghostBlendCtx* c, int32_t y, int32_t* s, int32_t* lo, int32_t* hi) {
    *s = dbm_path_col(c->pu16SeamPath, y);
    if (*s == kDbmNoColumn) return false;
    *lo = std::max(*s - c->i32HalfWidth, 0);
    *hi = std::min(*s + c->i32HalfWidth, c->i32MapWidth - 1);
    return true;
}

uint8_t clamp_q12(int32_t v) {
    const int32_t x = v >> 12;  // q12 to integer, rounding down
    return uint8_t(x < 0 ? 0 : (x > 255 ? 255 : x));
}

// Where one channel's samples lie: pixel (x, y) at base + (y >> shift) pitch + (x >> shift) step.
struct Samples {
    uint8_t* base;
    ptrdiff_t pitch;
    int32_t shift, step;
};

Samples samples_of(const QimrImage* im, uint32_t f, int32_t chan) {
    if (chan == 0) return Samples{im->ppu8Plane[0], im->pi32Pitch[0], 0, packed(f) ? 2 : 1};
    if (f == QIMR_PAF_I420) return Samples{im->ppu8Plane[chan], im->pi32Pitch[chan], 1, 1};
    return Samples{im->ppu8Plane[1] + (chan - 1), im->pi32Pitch[1], 1, 2};
}

// Calls fn(k, q) for the pixels of map row my at map columns lo + k step (below hi) that mask m
// holds, q the pixel's sample of s. The line's fixed image coordinate is checked once, the run is
// clipped to the mask's extent before the loop and the sample and mask offsets walk with k (step is
// 1 << s.shift, so the sample moves one sample a step). The records are read before the loop: byte
// stores in fn may alias them.
template <class Fn>
void for_masked(const MMBitMask* m, bool rowsAreRows, QimrRect ov, int32_t my, int32_t lo, int32_t hi, int32_t step,
                const Samples& s, Fn&& fn) {
    if (!m || !m->pu8Bits || lo >= hi) return;
    const uint8_t* bits = m->pu8Bits;
    const ptrdiff_t pitch = m->i32Pitch;
    const int32_t W = m->i32Width, H = m->i32Height;
    const int32_t fixed = rowsAreRows ? ov.top + my : ov.left + my;
    if (fixed < 0 || fixed >= (rowsAreRows ? H : W)) return;
    // The walked coordinate: base + k step, kept inside [0, extent).
    const int64_t base = int64_t(rowsAreRows ? ov.left : ov.top) + lo;
    const int64_t extent = rowsAreRows ? W : H;
    const int64_t n = (int64_t(hi) - lo + step - 1) / step;
    const int64_t k0 = base >= 0 ? 0 : (-base + step - 1) / step;
    const int64_t k1 = std::min<int64_t>(n, base >= extent ? 0 : (extent - base + step - 1) / step);
    if (k0 >= k1) return;
    uint8_t* const sbase = s.base;
    const int32_t w0 = int32_t(base + k0 * step);  // first walked coordinate
    if (rowsAreRows) {
        const uint8_t* row = bits + ptrdiff_t(fixed) * pitch;
        ptrdiff_t q = ptrdiff_t(fixed >> s.shift) * s.pitch + ptrdiff_t(w0 >> s.shift) * s.step;
        const ptrdiff_t dq = ptrdiff_t(step >> s.shift) * s.step;
        int32_t px = w0;
        for (int32_t k = int32_t(k0); k < int32_t(k1); ++k, px += step, q += dq)
            if ((row[px >> 3] >> (px & 7)) & 1) fn(k, sbase + q);
    } else {
        const int32_t sh = fixed & 7;
        ptrdiff_t o = ptrdiff_t(w0) * pitch + (fixed >> 3);
        const ptrdiff_t dm = ptrdiff_t(step) * pitch;
        ptrdiff_t q = ptrdiff_t(w0 >> s.shift) * s.pitch + ptrdiff_t(fixed >> s.shift) * s.step;
        const ptrdiff_t dq = ptrdiff_t(step >> s.shift) * s.pitch;
        for (int32_t k = int32_t(k0); k < int32_t(k1); ++k, o += dm, q += dq)
            if ((bits[o] >> sh) & 1) fn(k, sbase + q);
    }
}

// The band cells of one window for both images: A's and B's samples where their masks hold the
// pixel, each side falling back to the other's and both to 255.
void load_window(const DBMDeghostBlendCtx* c, int32_t chan, int32_t my, int32_t lo, int32_t hi, int32_t step,
                 int16_t* pa, int16_t* pb) {
    const uint32_t f = c->pContext->u32PixelFormat;
    const bool rows = c->bHorzSweep != 0;
    const int32_t n = (hi - lo + step - 1) / step;
    std::fill(pa, pa + n, int16_t(-1));
    std::fill(pb, pb + n, int16_t(-1));
    const Samples sa = samples_of(c->pImageA, f, chan), sb = samples_of(c->pImageB, f, chan);
    for_masked(c->pMaskA, rows, c->rcOverlapA, my, lo, hi, step, sa, [&](int32_t k, const uint8_t* q) { pa[k] = *q; });
    for_masked(c->pMaskB, rows, c->rcOverlapB, my, lo, hi, step, sb, [&](int32_t k, const uint8_t* q) { pb[k] = *q; });
    for (int32_t k = 0; k < n; ++k) {
        const bool ma = pa[k] >= 0, mb = pb[k] >= 0;
        const int16_t a = ma ? pa[k] : int16_t(255), b = mb ? pb[k] : int16_t(255);
        pa[k] = ma ? a : b;
        pb[k] = mb ? b : a;
    }
}

// The NV pixel copy of map row my, columns [x0, x1), when map rows are image rows: S's pixels its
// mask holds go to D with D's mask bit (where D's mask has the pixel) and, on even rows, the chroma
// byte of the same column.
void copy_nv_row(const QimrImage* S, QimrImage* D, const MMBitMask* mS, MMBitMask* mD, const QimrRect& ovS,
                 const QimrRect& ovD, int32_t my, int32_t x0, int32_t x1) {
    const int32_t sy = ovS.top + my, dy = ovD.top + my;
    if (!mS || !mS->pu8Bits || sy < 0 || sy >= mS->i32Height) return;
    // Columns whose source pixel lies in S's mask.
    x0 = int32_t(std::max<int64_t>(x0, -int64_t(ovS.left)));
    x1 = int32_t(std::min<int64_t>(x1, int64_t(mS->i32Width) - ovS.left));
    if (x0 >= x1) return;
    const uint8_t* sbits = mS->pu8Bits + ptrdiff_t(sy) * mS->i32Pitch;
    uint8_t* dbits = mD && mD->pu8Bits && dy >= 0 && dy < mD->i32Height ? mD->pu8Bits + ptrdiff_t(dy) * mD->i32Pitch : nullptr;
    const int32_t dw = dbits ? mD->i32Width : 0;
    const uint8_t* sl = S->ppu8Plane[0] + ptrdiff_t(sy) * S->pi32Pitch[0];
    uint8_t* dl = D->ppu8Plane[0] + ptrdiff_t(dy) * D->pi32Pitch[0];
    const bool chromaRow = (dy & 1) == 0;
    const uint8_t* sc = chromaRow ? S->ppu8Plane[1] + ptrdiff_t(sy >> 1) * S->pi32Pitch[1] : nullptr;
    uint8_t* dc = chromaRow ? D->ppu8Plane[1] + ptrdiff_t(dy >> 1) * D->pi32Pitch[1] : nullptr;
    for (int32_t x = x0; x < x1; ++x) {
        const int32_t sx = ovS.left + x;
        if ((sx & 7) == 0 && x + 8 <= x1) {
            // A whole source mask byte: none of its eight pixels, or all of them at once.
            const uint8_t b = sbits[sx >> 3];
            if (b == 0) {
                x += 7;
                continue;
            }
            const int32_t dx = ovD.left + x;
            if (b == 0xFF && dx >= 0 && dx + 8 <= dw) {
                std::memcpy(dl + dx, sl + sx, 8);
                if (chromaRow) std::memcpy(dc + dx, sc + sx, 8);
                uint8_t* m = dbits + (dx >> 3);
                const int sh = dx & 7;
                m[0] |= uint8_t(0xFFu << sh);
                if (sh) m[1] |= uint8_t(0xFFu >> (8 - sh));
                x += 7;
                continue;
            }
        }
        if (!((sbits[sx >> 3] >> (sx & 7)) & 1)) continue;
        const int32_t dx = ovD.left + x;
        dl[dx] = sl[sx];
        if (dx >= 0 && dx < dw) dbits[dx >> 3] |= uint8_t(1u << (dx & 7));
        if (chromaRow) dc[dx] = sc[sx];
    }
}

// The same when map rows are image columns: map row my is image column ov.left + my.
void copy_nv_column(const QimrImage* S, QimrImage* D, const MMBitMask* mS, MMBitMask* mD, const QimrRect& ovS,
                    const QimrRect& ovD, int32_t my, int32_t x0, int32_t x1) {
    const int32_t sx = ovS.left + my, dx = ovD.left + my;
    if (!mS || !mS->pu8Bits || sx < 0 || sx >= mS->i32Width) return;
    x0 = int32_t(std::max<int64_t>(x0, -int64_t(ovS.top)));
    x1 = int32_t(std::min<int64_t>(x1, int64_t(mS->i32Height) - ovS.top));
    if (x0 >= x1) return;
    // Fields read once: the byte stores below may alias the records.
    const uint8_t* sbits = mS->pu8Bits + (sx >> 3);
    const ptrdiff_t spitch = mS->i32Pitch;
    const uint8_t sbit = uint8_t(1u << (sx & 7));
    const bool dcol = mD && mD->pu8Bits && dx >= 0 && dx < mD->i32Width;
    uint8_t* dbits = dcol ? mD->pu8Bits + (dx >> 3) : nullptr;
    const ptrdiff_t dmpitch = dcol ? mD->i32Pitch : 0;
    const int32_t dmh = dcol ? mD->i32Height : 0;
    const uint8_t dbit = uint8_t(1u << (dx & 7));
    const uint8_t* sl = S->ppu8Plane[0] + sx;
    const uint8_t* sc = S->ppu8Plane[1] + sx;
    uint8_t* dl = D->ppu8Plane[0] + dx;
    uint8_t* dc = D->ppu8Plane[1] + dx;
    const ptrdiff_t sp0 = S->pi32Pitch[0], sp1 = S->pi32Pitch[1], dp0 = D->pi32Pitch[0], dp1 = D->pi32Pitch[1];
    // Offsets walked down the column instead of a product per plane and pixel; the chroma ones move
    // a row every second pixel, at the even destination rows that carry chroma.
    int32_t sy = ovS.top + x0, dy = ovD.top + x0;
    ptrdiff_t om = ptrdiff_t(sy) * spitch, os = ptrdiff_t(sy) * sp0, od = ptrdiff_t(dy) * dp0;
    ptrdiff_t odm = ptrdiff_t(dy) * dmpitch;
    const uint32_t udmh = uint32_t(dmh);  // 0 without a destination column: no bit is ever set
    auto luma_and_bit = [&]() {
        dl[od] = sl[os];
        if (uint32_t(dy) < udmh) dbits[odm] |= dbit;
    };
    auto step = [&]() {
        om += spitch;
        os += sp0;
        od += dp0;
        odm += dmpitch;
        ++sy;
        ++dy;
    };
    int32_t x = x0;
    if (dy & 1) {
        if (sbits[om] & sbit) luma_and_bit();
        step();
        ++x;
    }
    // dy is even from here on.
    ptrdiff_t osc = ptrdiff_t(sy >> 1) * sp1, odc = ptrdiff_t(dy >> 1) * dp1;
    for (; x + 2 <= x1; x += 2) {
        if (sbits[om] & sbit) {
            luma_and_bit();
            dc[odc] = sc[osc];
        }
        step();
        if (sbits[om] & sbit) luma_and_bit();
        step();
        osc += sp1;
        odc += dp1;
    }
    if (x < x1 && (sbits[om] & sbit)) {
        luma_and_bit();
        dc[odc] = sc[osc];
    }
}

// Copies S's pixels into the destination on S's side of the band; into A (S = B) or into B (S = A).
void copy_far_side(DBMDeghostBlendCtx* c, bool intoA, bool rowsAreRows) {
    const uint32_t f = c->pContext->u32PixelFormat;
    if (!dbm_format_supported(f) || !c->pu16SeamPath || c->pu16SeamPath[0] == 0) return;
    const QimrImage* S = intoA ? c->pImageB : c->pImageA;
    QimrImage* D = intoA ? c->pImageA : c->pImageB;
    const MMBitMask* mS = intoA ? c->pMaskB : c->pMaskA;
    MMBitMask* mD = intoA ? c->pMaskA : c->pMaskB;
    const QimrRect& ovS = intoA ? c->rcOverlapB : c->rcOverlapA;
    const QimrRect& ovD = intoA ? c->rcOverlapA : c->rcOverlapB;
    const bool sIsA = !intoA;
    uint16_t* path = c->pu16SeamPath;
    const int32_t first = dbm_path_first(path), last = dbm_path_last(path);
    const int32_t Wm = c->i32MapWidth;

    auto copy_pixel = [&](int32_t mx, int32_t my) {
        const Pixel ps = to_image(rowsAreRows, ovS, mx, my);
        if (!mask_bit(mS, ps)) return;
        const Pixel pd = to_image(rowsAreRows, ovD, mx, my);
        *luma(D, f, pd) = *luma(S, f, ps);
        set_mask_bit(mD, pd);
        if (packed(f)) {
            const uint8_t* srow = S->ppu8Plane[0] + ptrdiff_t(ps.y) * S->pi32Pitch[0];
            int32_t from = 2 * ps.x + 1;
            // Each pixel keeps the chroma component its own position expects.
            if ((ps.x & 1) != (pd.x & 1)) from = (ps.x & 1) ? 2 * ps.x - 1 : 2 * ps.x + 3;
            D->ppu8Plane[0][ptrdiff_t(pd.y) * D->pi32Pitch[0] + 2 * pd.x + 1] = srow[from];
        } else if (f == QIMR_PAF_I420) {
            const int32_t parityX = intoA ? pd.x : ps.x;
            if ((pd.y & 1) == 0 && (parityX & 1) == 0) {
                *chroma(D, f, pd, 1) = *chroma(S, f, ps, 1);
                *chroma(D, f, pd, 2) = *chroma(S, f, ps, 2);
            }
        } else if ((pd.y & 1) == 0) {
            D->ppu8Plane[1][ptrdiff_t(pd.y >> 1) * D->pi32Pitch[1] + pd.x] =
                S->ppu8Plane[1][ptrdiff_t(ps.y >> 1) * S->pi32Pitch[1] + ps.x];
        }
    };
    const bool nv = f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21;
    auto span = [&](int32_t my, int32_t x0, int32_t x1) {  // [x0, x1)
        const int32_t xs = std::max(x0, 0), xe = std::min(x1, Wm);
        if (nv && rowsAreRows)
            copy_nv_row(S, D, mS, mD, ovS, ovD, my, xs, xe);
        else if (nv)
            copy_nv_column(S, D, mS, mD, ovS, ovD, my, xs, xe);
        else
            for (int32_t x = xs; x < xe; ++x) copy_pixel(x, my);
    };
    auto outside_rows = [&](int32_t y0, int32_t y1, int32_t s) {
        for (int32_t y = y0; y < y1; ++y) sIsA ? span(y, 0, s) : span(y, s, Wm);
    };
    outside_rows(0, first, dbm_path_col(path, first));
    for (int32_t y = first; y <= last; ++y) {
        const int32_t s = dbm_path_col(path, y);
        if (s == kDbmNoColumn) continue;
        const int32_t* ext = c->pi32RowExtents + 2 * (y - first);
        if (sIsA)
            span(y, 0, s - ext[0]);
        else
            span(y, std::min(s + ext[1] + 1, Wm - 1), Wm);
    }
    outside_rows(last + 1, c->i32MapHeight, dbm_path_col(path, last));
}

}  // namespace

void DBMLoadBandChannel(DBMDeghostBlendCtx* c) {
    const uint32_t f = c->pContext->u32PixelFormat;
    if (!dbm_format_supported(f) || !c->pu16SeamPath) return;
    const int32_t first = dbm_path_first(c->pu16SeamPath);
    const int32_t h = c->i32HalfWidth;
    if (c->i32Channel == 0) {
        int16_t* pa = c->ppi16PyramidA[0];
        int16_t* pb = c->ppi16PyramidB[0];
        const int32_t bw = c->i32BandWidth;
        std::memset(pa, 0, sizeof(int16_t) * size_t(bw) * size_t(c->i32BandRows));
        std::memset(pb, 0, sizeof(int16_t) * size_t(bw) * size_t(c->i32BandRows));
        for (int32_t r = 0; r < c->i32BandRows; ++r) {
            int32_t s, lo, hi;
            if (!window(c, first + r, &s, &lo, &hi) || lo >= hi) continue;
            const size_t j = size_t(r) * bw + size_t(lo - (s - h));
            load_window(c, 0, first + r, lo, hi, 1, pa + j, pb + j);
        }
        return;
    }
    int16_t* pa = c->ppi16PyramidA[1];
    int16_t* pb = c->ppi16PyramidB[1];
    const int32_t cw = c->i32BandWidth >> 1, ch = c->i32BandRows >> 1;
    std::memset(pa, 0, sizeof(int16_t) * size_t(cw) * size_t(ch));
    std::memset(pb, 0, sizeof(int16_t) * size_t(cw) * size_t(ch));
    if (packed(f)) return;
    // Only rows whose chroma row exists at level 1: an odd last band row keeps its own chroma.
    for (int32_t r = 0; (r >> 1) < ch; r += 2) {
        int32_t s, lo, hi;
        if (!window(c, first + r, &s, &lo, &hi) || lo >= hi) continue;
        const size_t j = size_t(r >> 1) * cw + size_t((lo - (s - h)) >> 1);
        load_window(c, c->i32Channel, first + r, lo, hi, 2, pa + j, pb + j);
    }
}

void DBMWriteBandChannel(DBMDeghostBlendCtx* c) {
    const uint32_t f = c->pContext->u32PixelFormat;
    if (!dbm_format_supported(f) || !c->pu16SeamPath) return;
    const int32_t first = dbm_path_first(c->pu16SeamPath);
    const int32_t h = c->i32HalfWidth;
    const QimrImage* D = c->i32DstSel ? c->pImageA : c->pImageB;
    const MMBitMask* mD = c->i32DstSel ? c->pMaskA : c->pMaskB;
    const QimrRect ovD = c->i32DstSel ? c->rcOverlapA : c->rcOverlapB;
    const bool rows = c->bHorzSweep != 0;
    const int32_t chan = c->i32Channel;
    if (chan != 0 && packed(f)) return;
    const Samples sd = samples_of(D, f, chan);
    const int32_t* w = c->ppi32Weights[chan == 0 ? 0 : 1];
    const int32_t bandRows = c->i32BandRows, bw = c->i32BandWidth, cw = bw >> 1, ch = bandRows >> 1;
    const int32_t step = chan == 0 ? 1 : 2;
    for (int32_t r = 0; chan == 0 ? r < bandRows : (r >> 1) < ch; r += step) {
        int32_t s, lo, hi;
        if (!window(c, first + r, &s, &lo, &hi) || lo >= hi) continue;
        const int32_t* wr = chan == 0 ? w + size_t(r) * bw + size_t(lo - (s - h))
                                      : w + size_t(r >> 1) * cw + size_t((lo - (s - h)) >> 1);
        for_masked(mD, rows, ovD, first + r, lo, hi, step, sd, [&](int32_t k, uint8_t* q) { *q = clamp_q12(wr[k]); });
    }
}

void DBMCopySeamSide_Vert(DBMDeghostBlendCtx* c) {
    copy_far_side(c, true, true);
}

void DBMCopySeamSide_Horz(DBMDeghostBlendCtx* c) {
    copy_far_side(c, true, false);
}

void DBMCopySeamSide_IntoB(DBMDeghostBlendCtx* c) { copy_far_side(c, false, c->bHorzSweep != 0); }
