// Bicubic resizers: Keys cubic kernel (a = -0.5) with q10 weights on luma through a cache of four
// horizontally filtered source rows, nearest-sample chroma. Positions are single-precision floats
// from 0 with no half-pixel offset.
#include "vision/resize_bicubic.h"

#include <algorithm>
#include <cstring>

#include "zvt_vision.h"
#include "platform/fixed_point.h"

namespace {

constexpr double keys_kernel(double x) {
    const double a = x < 0 ? -x : x;
    if (a <= 1.0) return 1.5 * a * a * a - 2.5 * a * a + 1.0;
    if (a < 2.0) return -0.5 * a * a * a + 2.5 * a * a - 4.0 * a + 2.0;
    return 0.0;
}

// 1024*k + 0.5 truncated toward zero, so negative weights round toward zero (k(1.25) -> -71).
constexpr int32_t q10_weight(double x) { return zvt::saturate_cast<int32_t>(1024.0 * keys_kernel(x) + 0.5); }

constexpr McvBicubicWeights build_weights() {
    McvBicubicWeights t{};
    for (int i = 0; i <= 1024; ++i) {
        t.w[i][0] = q10_weight(i / 1024.0);
        t.w[i][1] = q10_weight(1.0 + i / 1024.0);
    }
    return t;
}

// The four q10 taps of fraction index w: k(1+t), k(t), k(1-t), k(2-t).
struct Taps {
    int32_t a, b, c, d;
};

inline Taps taps(int32_t w) {
    const auto& t = mcvBicubicWeightTable.w;
    return {t[w][1], t[w][0], t[1024 - w][0], t[1024 - w][1]};
}

// Fraction index of a float position: trunc(frac * 1024 + 0.5), all in single precision.
inline int32_t fraction_q10(float f, int32_t i) { return zvt::sat_i32((f - float(i)) * 1024.0f + 0.5f); }

struct ColumnRanges {
    int32_t firstInterior;  // first column whose four taps start inside the row
    int32_t lastFit;        // one past the last column whose four taps end inside the row, -1 if none
};

ColumnRanges build_columns(uint32_t srcWidth, uint32_t dstWidth, McvBicubicColumn* cols) {
    const float sx = float(srcWidth) / float(dstWidth);
    ColumnRanges r{int32_t(dstWidth), -1};
    for (uint32_t j = 0; j < dstWidth; ++j) {
        const float f = float(j) * sx;
        const int32_t ix = zvt::sat_i32(f);
        const int32_t w = fraction_q10(f, ix);
        const int64_t clamped = std::clamp<int64_t>(ix, -2, int64_t(srcWidth));
        cols[j] = {int32_t(clamped), w};
        if (clamped > 0 && r.firstInterior == int32_t(dstWidth)) r.firstInterior = int32_t(j);
        if (clamped + 2 < int64_t(srcWidth)) r.lastFit = int32_t(j) + 1;
    }
    return r;
}

// Horizontal pass of one source row into q10 values; columns outside [first, lastFit) repeat
// the edge pixels.
void filter_row(const uint8_t* s, uint32_t srcWidth, const McvBicubicColumn* cols, uint32_t dstWidth,
                int32_t first, int32_t lastFit, int32_t* out) {
    const int32_t edge = int32_t(srcWidth) - 1;
    auto at = [&](int32_t c) { return int32_t(s[std::clamp(c, 0, edge)]); };
    auto clamped = [&](int32_t j) {
        const Taps k = taps(cols[j].w);
        const int32_t x = cols[j].ix;
        out[j] = at(x - 1) * k.a + at(x) * k.b + at(x + 1) * k.c + at(x + 2) * k.d;
    };
    const int32_t n = int32_t(dstWidth);
    const int32_t mid_end = std::max(lastFit, first);
    int32_t j = 0;
    for (; j < std::min(first, n); ++j) clamped(j);
    for (; j < mid_end; ++j) {
        const Taps k = taps(cols[j].w);
        const uint8_t* p = s + cols[j].ix - 1;
        out[j] = p[0] * k.a + p[1] * k.b + p[2] * k.c + p[3] * k.d;
    }
    for (; j < n; ++j) clamped(j);
}

void vertical_row(int32_t* const rows[4], uint32_t width, int32_t wy, uint8_t* dst) {
    const Taps k = taps(wy);
    for (uint32_t j = 0; j < width; ++j) {
        const int32_t v = rows[0][j] * k.a + rows[1][j] * k.b + rows[2][j] * k.c + rows[3][j] * k.d;
        dst[j] = zvt::clamp_u8((v + (1 << 19)) >> 20);
    }
}

void copy_rows(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t bytes, uint32_t rows) {
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(dst + ptrdiff_t(y) * dstPitch, src + ptrdiff_t(y) * srcPitch, bytes);
}

// Checks shared by the three members after the same-size copy; 0 when the resize may run.
int32_t check_resize(const void* scratch, uint32_t scratchBytes, uint32_t srcWidth, uint32_t srcHeight,
                     uint32_t dstWidth, uint32_t dstHeight) {
    if (!scratch) return MCV_ERR_NULL;
    if (std::min(srcWidth, srcHeight) <= 4 || std::min(dstWidth, dstHeight) <= 4) return MCV_ERR_PARAM;
    // 64-bit: 24 * width must not wrap past a small buffer.
    if (uint64_t(scratchBytes) < 24ull * dstWidth) return MCV_ERR_PARAM;
    return MCV_OK;
}

struct Scratch {
    int32_t* rows[4];
    McvBicubicColumn* cols;
};

Scratch carve(void* scratch, uint32_t dstWidth) {
    auto* base = static_cast<int32_t*>(scratch);
    Scratch s{};
    for (int k = 0; k < 4; ++k) s.rows[k] = base + size_t(k) * dstWidth;
    s.cols = reinterpret_cast<McvBicubicColumn*>(base + size_t(4) * dstWidth);
    return s;
}

ColumnRanges resize_luma(const Scratch& s, const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                         int32_t srcPitch, uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight, int32_t dstPitch) {
    const ColumnRanges r = build_columns(srcWidth, dstWidth, s.cols);
    mcvResizeBicubicCore(src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch, r.firstInterior,
                         r.lastFit, s.cols, s.rows);
    return r;
}

// Byte offset of the source chroma pair for even destination column j: the pair nearest the
// luma taps, kept inside the row at both edges.
inline int32_t chroma_offset(const McvBicubicColumn* cols, uint32_t j, const ColumnRanges& r) {
    const int32_t ix = cols[j].ix;
    const int32_t jj = int32_t(j);
    if (jj < r.firstInterior) return (ix + 2) & ~1;
    if (jj < std::max(r.lastFit, r.firstInterior)) return ix & ~1;
    return (ix - 1) & ~1;
}

// Nearest chroma row for each destination chroma row m, in single precision. The product comes
// first: a ratio taken first loses the exact quotients (11 * (26 / 22) gives 12.99999).
template <typename RowFn>
void for_each_chroma_row(uint32_t srcHeight, uint32_t dstHeight, RowFn fn) {
    const uint32_t srcRows = srcHeight / 2, dstRows = dstHeight / 2;
    for (uint32_t m = 0; m < dstRows; ++m) {
        const uint32_t row = std::min(zvt::sat_u32(float(m) * float(srcRows) / float(dstRows)), srcRows - 1);
        fn(m, row);
    }
}

}  // namespace

constexpr McvBicubicWeights mcvBicubicWeightTable = build_weights();
static_assert(mcvBicubicWeightTable.w[0][0] == 1024 && mcvBicubicWeightTable.w[0][1] == 0);
static_assert(mcvBicubicWeightTable.w[1024][0] == 0 && mcvBicubicWeightTable.w[1024][1] == 0);
static_assert(mcvBicubicWeightTable.w[256][1] == -71);

void mcvResizeBicubicCore(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, int32_t srcPitch,
                          uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight, int32_t dstPitch,
                          int32_t firstInterior, int32_t lastFit, const McvBicubicColumn* columns,
                          int32_t* const rows[4]) {
    int32_t* slot[4] = {rows[0], rows[1], rows[2], rows[3]};
    const int64_t lastRow = int64_t(srcHeight) - 1;
    auto physical = [&](int64_t r) { return std::clamp<int64_t>(r, 0, lastRow); };
    // Slot k holds source row iy - 1 + k (clamped into the image); `loaded` is the newest.
    int64_t loaded = -2;
    const float sy = float(srcHeight) / float(dstHeight);
    for (uint32_t i = 0; i < dstHeight; ++i) {
        const float f = float(i) * sy;
        const int32_t iy = zvt::sat_i32(f);
        const int32_t wy = fraction_q10(f, iy);
        const int64_t need = int64_t(iy) + 2;
        if (need > loaded) {
            const int missing = int(std::min<int64_t>(need - loaded, 4));
            std::rotate(slot, slot + missing, slot + 4);
            for (int k = 4 - missing; k < 4; ++k) {
                const int64_t r = int64_t(iy) - 1 + k;
                // A row clamped onto its predecessor (above or below the image) is a copy.
                if (k > 0 && physical(r - 1) == physical(r)) {
                    std::memcpy(slot[k], slot[k - 1], size_t(dstWidth) * sizeof(int32_t));
                } else {
                    filter_row(src + ptrdiff_t(physical(r)) * srcPitch, srcWidth, columns, dstWidth, firstInterior,
                               lastFit, slot[k]);
                }
            }
            loaded = need;
        }
        vertical_row(slot, dstWidth, wy, dst + ptrdiff_t(i) * dstPitch);
    }
}

int32_t mcvResizeSingleComponentBicubicu8(void* scratch, uint32_t scratchBytes, const uint8_t* src,
                                          uint32_t srcWidth, uint32_t srcHeight, int32_t srcPitch, uint8_t* dst,
                                          uint32_t dstWidth, uint32_t dstHeight, int32_t dstPitch) {
    if (!src || !dst) return MCV_ERR_NULL;
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        copy_rows(src, srcPitch, dst, dstPitch, srcWidth, srcHeight);
        return MCV_OK;
    }
    if (int32_t rc = check_resize(scratch, scratchBytes, srcWidth, srcHeight, dstWidth, dstHeight)) return rc;
    resize_luma(carve(scratch, dstWidth), src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch);
    return MCV_OK;
}

int32_t mcvResizeNV21Bicubicu8(void* scratch, uint32_t scratchBytes, const uint8_t* srcY, int32_t srcPitchY,
                               const uint8_t* srcVU, int32_t srcPitchVU, uint32_t srcWidth, uint32_t srcHeight,
                               uint8_t* dstY, int32_t dstPitchY, uint8_t* dstVU, int32_t dstPitchVU,
                               uint32_t dstWidth, uint32_t dstHeight) {
    if (!srcY || !srcVU || !dstY || !dstVU) return MCV_ERR_NULL;
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        copy_rows(srcY, srcPitchY, dstY, dstPitchY, srcWidth, srcHeight);
        copy_rows(srcVU, srcPitchVU, dstVU, dstPitchVU, srcWidth, (srcHeight + 1) / 2);
        return MCV_OK;
    }
    if (int32_t rc = check_resize(scratch, scratchBytes, srcWidth, srcHeight, dstWidth, dstHeight)) return rc;
    const Scratch s = carve(scratch, dstWidth);
    const ColumnRanges r =
        resize_luma(s, srcY, srcWidth, srcHeight, srcPitchY, dstY, dstWidth, dstHeight, dstPitchY);
    for_each_chroma_row(srcHeight, dstHeight, [&](uint32_t m, uint32_t row) {
        const uint8_t* in = srcVU + ptrdiff_t(row) * srcPitchVU;
        uint8_t* out = dstVU + ptrdiff_t(m) * dstPitchVU;
        // Whole pairs only: an odd last column has no chroma pair in a row of dstWidth bytes.
        for (uint32_t j = 0; j + 1 < dstWidth; j += 2) {
            const int32_t o = chroma_offset(s.cols, j, r);
            out[j] = in[o];
            out[j + 1] = in[o + 1];
        }
    });
    return MCV_OK;
}

int32_t mcvResizeI420Bicubicu8(void* scratch, uint32_t scratchBytes, const uint8_t* srcY, int32_t srcPitchY,
                               const uint8_t* srcU, int32_t srcPitchU, const uint8_t* srcV, int32_t srcPitchV,
                               uint32_t srcWidth, uint32_t srcHeight, uint8_t* dstY, int32_t dstPitchY,
                               uint8_t* dstU, int32_t dstPitchU, uint8_t* dstV, int32_t dstPitchV,
                               uint32_t dstWidth, uint32_t dstHeight) {
    if (!srcY || !srcU || !srcV || !dstY || !dstU || !dstV) return MCV_ERR_NULL;
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        copy_rows(srcY, srcPitchY, dstY, dstPitchY, srcWidth, srcHeight);
        copy_rows(srcU, srcPitchU, dstU, dstPitchU, srcWidth / 2, (srcHeight + 1) / 2);
        copy_rows(srcV, srcPitchV, dstV, dstPitchV, srcWidth / 2, (srcHeight + 1) / 2);
        return MCV_OK;
    }
    if (int32_t rc = check_resize(scratch, scratchBytes, srcWidth, srcHeight, dstWidth, dstHeight)) return rc;
    const Scratch s = carve(scratch, dstWidth);
    const ColumnRanges r =
        resize_luma(s, srcY, srcWidth, srcHeight, srcPitchY, dstY, dstWidth, dstHeight, dstPitchY);
    for_each_chroma_row(srcHeight, dstHeight, [&](uint32_t m, uint32_t row) {
        const uint8_t* inU = srcU + ptrdiff_t(row) * srcPitchU;
        const uint8_t* inV = srcV + ptrdiff_t(row) * srcPitchV;
        uint8_t* outU = dstU + ptrdiff_t(m) * dstPitchU;
        uint8_t* outV = dstV + ptrdiff_t(m) * dstPitchV;
        // dstWidth / 2 samples a row: an odd last column has none of its own.
        for (uint32_t j = 0; j + 1 < dstWidth; j += 2) {
            const int32_t o = chroma_offset(s.cols, j, r) / 2;
            outU[j / 2] = inU[o];
            outV[j / 2] = inV[o];
        }
    });
    return MCV_OK;
}
