// Projection pixel helpers: a tone-mapped bilinear luma sample with a per-pixel offset, two NV12
// line warps with a coverage mask, and the expansion of a frame's coarse offset grid into one line.
// Integer arithmetic throughout; sums of caller-given positions wrap instead of overflowing.
#include <cstdint>

#include "zvt_projection.h"

namespace {

inline int32_t clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// Adds modulo 2^32 through unsigned, since overflow of signed values would be undefined; mulw does
// the same for products.
inline int32_t addw(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t mulw(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// Bits count from the lowest upward: bit 10 sets value 4 in byte 1 of the row. Nothing is cleared
// here, so the caller starts with a zeroed mask.
void set_bit(uint8_t* bits, int32_t row, int32_t pitch, int32_t bit) {
    bits[size_t(row) * size_t(pitch) + size_t(bit >> 3)] |= uint8_t(1u << (bit & 7));
}

// Bilinear luma at fixed point (X, Y) with the cell at (x0, y0), plus the offset, clamped.
int32_t warp_luma(const uint8_t* luma, int32_t pitch, int32_t X, int32_t Y, int32_t x0, int32_t y0,
                  int32_t shift, int32_t offset) {
    const uint8_t* p = luma + ptrdiff_t(y0) * pitch + x0;
    // Fractions of the cell, 0 to 2^shift - 1 when x0 and y0 are the floored position. They need
    // 64 bits because up to 30 fraction bits are multiplied by a pixel difference.
    const int64_t fx = int64_t(X) - (int64_t(x0) << shift);
    const int64_t fy = int64_t(Y) - (int64_t(y0) << shift);
    // With shift 8, fx 128 and pixels 10 and 21, 128 * 11 >> 8 = 5 is added to 10 and gives 15.
    const int64_t top = p[0] + ((fx * (p[1] - p[0])) >> shift);
    const int64_t bottom = p[pitch] + ((fx * (p[pitch + 1] - p[pitch])) >> shift);
    const int64_t v = top + offset + ((fy * (bottom - top)) >> shift);
    return v < 0 ? 0 : (v > 255 ? 255 : int32_t(v));
}

// Positions carry 12 fraction bits, of which 8 are used: sx = 10240 with x0 = 2 gives 640 - 512 =
// 128, half a pixel. The offset is added after the tone table, so it counts in output levels. A
// null table leaves the value as it is, and null offsets add nothing. No bounds are checked: x0 +
// 1 and y0 + 1 must lie in the plane.
void sample_lut(int32_t* out, uint8_t** chroma, const QimrImage* src, int32_t sx, int32_t sy, int32_t x0,
                int32_t y0, const int16_t* offsets, int32_t index, const uint8_t* table) {
    const int32_t pitch = src->pi32Pitch[0];
    const uint8_t* p = src->ppu8Plane[0] + ptrdiff_t(y0) * pitch + x0;
    *chroma = src->ppu8Plane[1] + ptrdiff_t(y0 >> 1) * pitch + (x0 & ~1);
    const int32_t fx = (sx >> 4) - 256 * x0, fy = (sy >> 4) - 256 * y0;
    const int32_t v = ((256 - fy) * ((256 - fx) * p[0] + fx * p[1]) + fy * ((256 - fx) * p[pitch] + fx * p[pitch + 1])) >> 16;
    *out = v;
    const int32_t toned = table ? table[v & 255] : (v & 255);
    *out = clamp255(toned + (offsets ? offsets[index] : 0));
}

// One cell-interpolated line of the grid; A and B are the two grid lines (stride apart along the
// line direction), n the grid samples along the line. Out is indexed by position.
void interp_offsets(int16_t* out, int32_t start, int32_t end, const int16_t* A, const int16_t* B, int32_t step,
                    int32_t n, int32_t t, int32_t s) {
    const int64_t cell = int64_t(1) << s;
    // Position i lies between grid samples i >> s and the next one, so computing ends just before
    // sample n - 1; with a single sample nothing is computed.
    const int64_t limit = (int64_t(n) << s) - cell;
    const int64_t first = start > 0 ? start : 0;
    const int64_t L = limit < int64_t(end) ? limit : int64_t(end);
    if (L <= first) return;  // nothing computed: nothing to repeat either
    for (int64_t i = first; i < L;) {
        const int64_t q = i >> s;
        const int64_t f = i - (q << s);
        const int64_t a0 = A[q * step], a1 = A[(q + 1) * step];
        const int64_t b0 = B[q * step], b1 = B[(q + 1) * step];
        const int64_t ea = (a0 << s) + f * (a1 - a0);
        const int64_t eb = (b0 << s) + f * (b1 - b0);
        // V and its step D carry 2 s fraction bits, so one addition per position replaces the full
        // formula. With s = 2, t = 1, a0 = 0, a1 = 8, b0 = 4 and b1 = 12, V starts at 16 and D is
        // 32, which gives 1, 3, 5, 7.
        int64_t V = (ea << s) + (eb - ea) * t;
        const int64_t D = ((a1 - a0) << s) + ((b1 - b0) - (a1 - a0)) * t;
        const int64_t cellEnd = ((q + 1) << s) < L ? ((q + 1) << s) : L;
        for (; i < cellEnd; ++i, V += D) out[i] = int16_t(V >> (2 * s));
    }
    // A negative start needs out to point that many entries into its buffer; those entries repeat
    // the value at 0.
    for (int64_t i = start; i < 0; ++i) out[i] = out[0];
    // end is inclusive here: the entry at end is written too and repeats the last computed value.
    for (int64_t i = L; i <= end; ++i) out[i] = out[L - 1];
}

bool grid_ok(const int16_t* out, const int16_t* grid, int32_t gw, int32_t gh, int32_t s, int32_t t) {
    return out && grid && gw > 0 && gh > 0 && s >= 0 && s <= 15 && t >= 0 && t <= (1 << s);
}

}  // namespace

extern "C" {

ZVT_API void PMMSampleLumaLutVert(int32_t* out, uint8_t** chroma, const QimrImage* src, int32_t sx, int32_t sy,
                                  int32_t x0, int32_t y0, const int16_t* offsets, int32_t index, int32_t unused,
                                  const uint8_t* table) {
    (void)unused;
    sample_lut(out, chroma, src, sx, sy, x0, y0, offsets, index, table);
}

ZVT_API void PMMSampleLumaLutHorz(int32_t* out, uint8_t** chroma, const QimrImage* src, int32_t sx, int32_t sy,
                                  int32_t x0, int32_t y0, const int16_t* offsets, int32_t index, int32_t unused,
                                  const uint8_t* table) {
    (void)unused;
    sample_lut(out, chroma, src, sx, sy, x0, y0, offsets, index, table);
}

// Warps count pixels along a line of source positions. A pixel whose source cell lies outside the
// image is skipped and keeps its old luma and mask bit, so the mask tells which pixels were
// written.
ZVT_API void s_TransformImageROI_line_in_NV12_Mask(uint8_t* dstLuma, uint8_t* dstChroma, int32_t x, int32_t y,
                                                   const uint8_t* srcLuma, const uint8_t* srcChroma,
                                                   int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                                   int32_t dx, int32_t dy, int32_t count, int32_t shift,
                                                   int32_t copyChroma, uint8_t* maskBits, int32_t maskRow,
                                                   int32_t maskPitch, int32_t firstBit, int32_t lumaOffset) {
    if (!dstLuma || !srcLuma || !maskBits || shift < 0 || shift > 30) return;
    if (copyChroma && (!dstChroma || !srcChroma)) copyChroma = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t X = addw(x, mulw(i, dx)), Y = addw(y, mulw(i, dy));
        const int32_t x0 = X >> shift, y0 = Y >> shift;
        // The unsigned comparison also rejects negatives, as -1 becomes 4294967295. For a width of
        // 640, x0 runs to 637, so the right neighbour exists. Width and height must be at least 2,
        // or the limit itself would wrap.
        if (uint32_t(x0) >= uint32_t(srcWidth - 2) || uint32_t(y0) >= uint32_t(srcHeight - 2)) continue;
        dstLuma[i] = uint8_t(warp_luma(srcLuma, srcPitch, X, Y, x0, y0, shift, lumaOffset));
        set_bit(maskBits, maskRow, maskPitch, firstBit + i);
        // An interleaved pair starts at an even address, so the pixel there supplies the chroma
        // for itself and the next byte, which can be the one at count.
        if (copyChroma && (reinterpret_cast<uintptr_t>(dstChroma + i) & 1) == 0) {
            const uint8_t* c = srcChroma + ptrdiff_t(y0 >> 1) * srcPitch + (x0 & ~1);
            dstChroma[i] = c[0];
            dstChroma[i + 1] = c[1];
        }
    }
}

// Variant without a bounds test: the whole line must lie in the source, with room for the right
// and lower neighbours. The mask is set for each of the count pixels.
ZVT_API void s_TransformImageROI_line_in_fast_NV12_Mask(uint8_t* dstLuma, uint8_t* dstChroma, int32_t x, int32_t y,
                                                        const uint8_t* srcLuma, const uint8_t* srcChroma,
                                                        int32_t srcPitch, int32_t dx, int32_t dy, int32_t count,
                                                        int32_t shift, int32_t copyChroma, uint8_t* maskBits,
                                                        int32_t maskRow, int32_t maskPitch, int32_t firstBit,
                                                        int32_t lumaOffset) {
    if (!dstLuma || !srcLuma || !maskBits || shift < 0 || shift > 30) return;
    if (copyChroma && (!dstChroma || !srcChroma)) copyChroma = 0;
    // Rounding down to an even address keeps the pairs aligned; with an odd dstChroma, writing
    // starts one byte earlier.
    uint8_t* c = copyChroma ? reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(dstChroma) & ~uintptr_t(1))
                            : nullptr;
    int32_t X = x, Y = y;
    // Pairs share pixel A's chroma; an odd count ends with a lone A, never a pixel past count.
    for (int32_t i = 0; i < count; i += 2) {
        const int32_t ax0 = X >> shift, ay0 = Y >> shift;
        dstLuma[i] = uint8_t(warp_luma(srcLuma, srcPitch, X, Y, ax0, ay0, shift, lumaOffset));
        set_bit(maskBits, maskRow, maskPitch, firstBit + i);
        if (i + 1 < count) {
            const int32_t BX = addw(X, dx), BY = addw(Y, dy);
            dstLuma[i + 1] = uint8_t(warp_luma(srcLuma, srcPitch, BX, BY, BX >> shift, BY >> shift, shift, lumaOffset));
            set_bit(maskBits, maskRow, maskPitch, firstBit + i + 1);
        }
        if (c) {
            const uint8_t* sc = srcChroma + ptrdiff_t(ay0 >> 1) * srcPitch + (ax0 & ~1);
            c[i] = sc[0];
            c[i + 1] = sc[1];
        }
        X = addw(X, mulw(2, dx));
        Y = addw(Y, mulw(2, dy));
    }
}

// Fills a column of offsets from grid columns c and c + 1, stepping gw values from sample to
// sample. At c <= 0 or c >= gw - 1 both lines are the same border column and t has no effect: with
// gw = 5, c = 2 uses columns 2 and 3, c = 4 uses column 4 twice.
ZVT_API void PMMInterpOffsetColumn(int16_t* out, int32_t start, int32_t end, int32_t c, const int16_t* grid,
                                   int32_t gw, int32_t gh, int32_t t, int32_t s) {
    if (!grid_ok(out, grid, gw, gh, s, t)) return;
    const int32_t a = c <= 0 ? 0 : (c >= gw - 1 ? gw - 1 : c);
    const int32_t b = (c <= 0 || c >= gw - 1) ? a : c + 1;
    interp_offsets(out, start, end, grid + a, grid + b, gw, gh, t, s);
}

// The row counterpart: samples along a grid row are adjacent, so the step is 1, and t blends rows
// r and r + 1 under the same border rule.
ZVT_API void PMMInterpOffsetRow(int16_t* out, int32_t start, int32_t end, int32_t r, const int16_t* grid,
                                int32_t gw, int32_t gh, int32_t t, int32_t s) {
    if (!grid_ok(out, grid, gw, gh, s, t)) return;
    const int32_t a = r <= 0 ? 0 : (r >= gh - 1 ? gh - 1 : r);
    const int32_t b = (r <= 0 || r >= gh - 1) ? a : r + 1;
    interp_offsets(out, start, end, grid + size_t(a) * gw, grid + size_t(b) * gw, 1, gw, t, s);
}

}  // extern "C"
