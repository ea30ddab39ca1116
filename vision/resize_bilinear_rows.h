// Shared machinery of the bilinear and nearest resizers: the 16.16 position stepper with its
// in-place clamp, the column table, horizontal row interpolation into 8.8 values, the two-row
// cache and the vertical blend. Every resizer member is a thin loop over these pieces.
#ifndef ZVT_VISION_RESIZE_BILINEAR_ROWS_H
#define ZVT_VISION_RESIZE_BILINEAR_ROWS_H

#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include "vision/resize_bilinear_rows_sse2.h"
#endif

#include "platform/pixel_rows.h"
#include "zvt_types.h"

// Blends `count` 8.8 values of two rows into bytes: (a*weight + b*(256 - weight)) >> 16, truncated.
void mcvResizeBlendRows(const uint16_t* rowA, const uint16_t* rowB, uint8_t* dst, int32_t count,
                        int32_t weight);

// The same blend into dstY; per pair of outputs also copies one U byte srcRow[chromaList[k]] and one
// V byte srcRow[chromaList[k] + 2] (packed 4:2:2 source row). Chroma covers count / 2 pairs.
void mcvResizeBlendRowsGather(const uint8_t* srcRow, const uint16_t* chromaList,
                              const uint16_t* rowA, const uint16_t* rowB, uint8_t* dstY,
                              uint8_t* dstU, uint8_t* dstV, int32_t count, int32_t weight);

namespace zvt::resize {

// Positions are 16.16 in 32 bits: sides stay below 32768 so that n << 16 and every accumulated
// position fit (after j steps the accumulator is at most (j + 1) * step <= srcSide << 16).
constexpr int32_t kMaxSide = 32767;

inline bool side_ok(int32_t v, int32_t minimum) { return v >= minimum && v <= kMaxSide; }

// Source sides need 2 (the clamp reads samples n - 2 and n - 1); destination sides 1 (divisor).
inline bool sides_ok(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
    return side_ok(srcW, 2) && side_ok(srcH, 2) && side_ok(dstW, 1) && side_ok(dstH, 1);
}

// The members with their own size check refuse sides of 2 or less on top of sides_ok().
inline bool sides_above_two(int32_t a, int32_t b, int32_t c, int32_t d) {
    return a > 2 && b > 2 && c > 2 && d > 2;
}

// A region of a srcW x srcH source; 64-bit sums so that left + width cannot wrap past the check.
inline bool region_inside(int32_t left, int32_t top, int32_t regionW, int32_t regionH, int32_t srcW,
                          int32_t srcH) {
    return left >= 0 && top >= 0 && int64_t(left) + regionW <= srcW &&
           int64_t(top) + regionH <= srcH;
}

// (4w + w/2) * 2 bytes: 8w plus one 16-bit chroma entry per destination pair.
inline uint32_t chroma_scratch_bytes(int32_t w) { return uint32_t(4 * w + w / 2) * 2u; }

// 16.16 source position of successive destination columns (rows), starting at 0 with no
// half-pixel offset. A position at or past (n - 1) << 16 is replaced in the accumulator by
// exactly (n - 2) << 16, so the pair (i, i + 1) always lies inside the source.
class PositionStepper {
public:
    PositionStepper(int32_t srcSide, int32_t dstSide)
        : step_((srcSide << 16) / dstSide), limit_((srcSide - 1) << 16),
          back_((srcSide - 2) << 16) {}

    int32_t next() {
        if (acc_ >= limit_) acc_ = back_;
        const int32_t used = acc_;
        acc_ += step_;
        return used;
    }

private:
    int32_t acc_ = 0;
    int32_t step_;
    int32_t limit_;
    int32_t back_;
};

inline int32_t pos_index(int32_t x) { return x >> 16; }

// Share in 256ths of sample x >> 16 (the left or upper one): 256 at an exact sample.
inline int32_t pos_weight(int32_t x) { return (((pos_index(x) + 1) << 16) - x) >> 8; }

// Column table: for destination column j, cols[2j] = source index i, cols[2j + 1] = its weight.
inline void build_columns(uint16_t* cols, int32_t srcW, int32_t dstW) {
    PositionStepper sx(srcW, dstW);
    for (int32_t j = 0; j < dstW; ++j) {
        const int32_t x = sx.next();
        cols[2 * j] = uint16_t(pos_index(x));
        cols[2 * j + 1] = uint16_t(pos_weight(x));
    }
}

// Nearest table: the source index of every destination column.
inline void build_indices(uint16_t* idx, int32_t srcW, int32_t dstW) {
    PositionStepper sx(srcW, dstW);
    for (int32_t j = 0; j < dstW; ++j) idx[j] = uint16_t(pos_index(sx.next()));
}

// Chroma list: one entry per destination pair, derived from the source index i of the pair's even
// column (NV21/NV12: byte i & ~1; I420: sample i >> 1; packed 4:2:2: U byte 4 * (i >> 1) + 1).
template <class Map>
inline void build_chroma_list(uint16_t* list, const uint16_t* idx, int32_t idxStride,
                              int32_t dstW, Map map) {
    for (int32_t k = 0; k < dstW / 2; ++k) list[k] = uint16_t(map(int32_t(idx[2 * k * idxStride])));
}

// Interpolates one source row into 8.8 values: out[j * kChannels + c] = s0*w + s1*(256 - w), the
// samples of one channel being kBpp bytes apart (1 grey, 2 YUYV luma, 3 or 4 packed pixels).
// The plain reference; interpolate_row() below is what the resizers call.
template <int kBpp, int kChannels>
inline void interpolate_row_c(const uint8_t* src, const uint16_t* cols, int32_t dstW, uint16_t* out) {
    for (int32_t j = 0; j < dstW; ++j) {
        const uint8_t* s = src + ptrdiff_t(cols[2 * j]) * kBpp;
        const int32_t w = cols[2 * j + 1];
        for (int c = 0; c < kChannels; ++c) {
            const int32_t s0 = s[c];
            const int32_t s1 = s[c + kBpp];
            out[j * kChannels + c] = uint16_t(s1 * 256 + (s0 - s1) * w);
        }
    }
}

#if defined(__ARM_NEON)
// Grey rows, 8 columns a step: each sample pair (s0, s1) is one two-byte lane load at its column's
// index, so the table walk stays but the arithmetic is one multiply-accumulate for 8 columns. The
// 16-bit lanes wrap, and s1*256 + (s0 - s1)*w lies in 0..65280, so the wrapped sum is the value.
// Eight byte pairs from src + c[0], src + c[kStride], ..., de-interleaved: first bytes in val[0].
template <int kStride>
inline uint8x8x2_t load_pairs8(const uint8_t* src, const uint16_t* c) {
    uint8x8x2_t p;
    p.val[0] = vdup_n_u8(0);
    p.val[1] = vdup_n_u8(0);
    p = vld2_lane_u8(src + c[0 * kStride], p, 0);
    p = vld2_lane_u8(src + c[1 * kStride], p, 1);
    p = vld2_lane_u8(src + c[2 * kStride], p, 2);
    p = vld2_lane_u8(src + c[3 * kStride], p, 3);
    p = vld2_lane_u8(src + c[4 * kStride], p, 4);
    p = vld2_lane_u8(src + c[5 * kStride], p, 5);
    p = vld2_lane_u8(src + c[6 * kStride], p, 6);
    p = vld2_lane_u8(src + c[7 * kStride], p, 7);
    return p;
}

inline void interpolate_grey_neon(const uint8_t* src, const uint16_t* cols, int32_t dstW,
                                  uint16_t* out) {
    int32_t j = 0;
    for (; j + 8 <= dstW; j += 8) {
        const uint16_t* c = cols + 2 * j;
        const uint16x8_t w = vld2q_u16(c).val[1];
        const uint8x8x2_t p = load_pairs8<2>(src, c);
        const uint16x8_t base = vshll_n_u8(p.val[1], 8);
        const uint16x8_t diff = vsubl_u8(p.val[0], p.val[1]);
        vst1q_u16(out + j, vmlaq_u16(base, diff, w));
    }
    interpolate_row_c<1, 1>(src, cols + 2 * j, dstW - j, out + j);
}
#endif

template <int kBpp, int kChannels>
inline void interpolate_row(const uint8_t* src, const uint16_t* cols, int32_t dstW, uint16_t* out) {
#if defined(__ARM_NEON)
    if constexpr (kBpp == 1 && kChannels == 1) {
        interpolate_grey_neon(src, cols, dstW, out);
        return;
    }
#elif defined(__SSE2__)
    if constexpr (kBpp == 1 && kChannels == 1) {
        const int32_t j = sse2::interpolate_grey(src, cols, dstW, out);
        interpolate_row_c<1, 1>(src, cols + 2 * j, dstW - j, out + j);
        return;
    }
#endif
    interpolate_row_c<kBpp, kChannels>(src, cols, dstW, out);
}

// The horizontal pass of one grey resize: interpolate_row<1, 1> over its column table, on x86
// with the SSSE3 whole-step or short-step columns (found once per resize) first.
class GreyRows {
public:
    GreyRows(const uint16_t* cols, int32_t srcW, int32_t dstW) : cols_(cols), dstW_(dstW) {
#if defined(__SSE2__) && !defined(__ARM_NEON)
        if (__builtin_cpu_supports("ssse3")) {
            ws_ = sse2::whole_step(cols, srcW, dstW);
            if (ws_.columns == 0) ss_ = sse2::short_step(cols, srcW, dstW);
        }
#else
        (void)srcW;
#endif
    }

    void operator()(const uint8_t* src, uint16_t* out) const {
        int32_t j = 0;
#if defined(__SSE2__) && !defined(__ARM_NEON)
        if (ws_.columns > 0) j = sse2::interpolate_whole_step_ssse3(src, ws_, out);
        else if (ss_.columns > 0) j = sse2::interpolate_short_step_ssse3(src, cols_, ss_, out);
#endif
        interpolate_row<1, 1>(src, cols_ + 2 * j, dstW_ - j, out + j);
    }

private:
    const uint16_t* cols_;
    int32_t dstW_;
#if defined(__SSE2__) && !defined(__ARM_NEON)
    sse2::WholeStep ws_;
    sse2::ShortStep ss_;
#endif
};

// Chroma of one interleaved 4:2:0 row: pair k of the destination is the byte pair at list[k].
inline void gather_pairs_c(const uint8_t* src, const uint16_t* list, int32_t pairs, uint8_t* dst) {
    for (int32_t k = 0; k < pairs; ++k) {
        dst[2 * k] = src[list[k]];
        dst[2 * k + 1] = src[list[k] + 1];
    }
}

// The same, 8 pairs a step on NEON (one two-byte lane load per pair, one interleaving store) and
// on SSE2 (one 16-bit insert per pair).
inline void gather_pairs(const uint8_t* src, const uint16_t* list, int32_t pairs, uint8_t* dst) {
    int32_t k = 0;
#if defined(__ARM_NEON)
    for (; k + 8 <= pairs; k += 8) {
        const uint16_t* c = list + k;
        const uint8x8x2_t p = load_pairs8<1>(src, c);
        vst2_u8(dst + 2 * k, p);
    }
#elif defined(__SSE2__)
    k = sse2::gather_pairs(src, list, pairs, dst);
#endif
    gather_pairs_c(src, list + k, pairs - k, dst + 2 * k);
}

// Two interpolated rows: A holds source row sl, B row sl + 1. Only rows a destination row uses are
// interpolated, and each at most once while consecutive destination rows share them.
class RowPair {
public:
    template <class Interp>
    RowPair(uint16_t* a, uint16_t* b, Interp&& interp) : a_(a), b_(b) {
        interp(0, a_);
        interp(1, b_);
    }

    template <class Interp>
    void move_to(int32_t sl, Interp&& interp) {
        const int32_t advance = sl - prev_;
        if (advance == 1) {
            interp(sl + 1, a_);
            std::swap(a_, b_);
        } else if (advance > 1) {
            interp(sl, a_);
            interp(sl + 1, b_);
        }
        prev_ = sl;
    }

    const uint16_t* upper() const { return a_; }
    const uint16_t* lower() const { return b_; }

private:
    uint16_t* a_;
    uint16_t* b_;
    int32_t prev_ = 0;
};

// One 8-bit result of the vertical blend, truncated (same bytes as the a*wy + b*(256-wy) form).
inline uint8_t blend_value(int32_t a, int32_t b, int32_t wy) {
    return uint8_t((b * 256 + (a - b) * wy) >> 16);
}

// The vertical pass shared by every bilinear member: for each destination row r it takes the used
// row position, brings rows sl and sl + 1 into the two buffers and calls emit(r, sl, upper, lower,
// wy). interp(row, out) interpolates source row `row` into out. Each row is interpolated once while
// it stays in a buffer; a row position on a sample (wy == 256) takes nothing from row sl + 1, so
// that row is not interpolated and the upper row is passed for it (the blend gives the same bytes).
template <class Interp, class Emit>
inline void run_bilinear_rows(int32_t srcH, int32_t dstH, uint16_t* rowA, uint16_t* rowB,
                              Interp&& interp, Emit&& emit) {
    uint16_t* buf[2] = {rowA, rowB};
    int32_t held[2] = {-1, -1};
    // The buffer holding `row`, interpolating it into the one not holding `keep` when absent.
    auto fetch = [&](int32_t row, int32_t keep) -> const uint16_t* {
        for (int k = 0; k < 2; ++k)
            if (held[k] == row) return buf[k];
        const int k = held[0] == keep ? 1 : 0;
        interp(row, buf[k]);
        held[k] = row;
        return buf[k];
    };
    PositionStepper sy(srcH, dstH);
    for (int32_t r = 0; r < dstH; ++r) {
        const int32_t y = sy.next();
        const int32_t sl = pos_index(y);
        const int32_t wy = pos_weight(y);
        const uint16_t* upper = fetch(sl, sl + 1);
        const uint16_t* lower = wy < 256 ? fetch(sl + 1, sl) : upper;
        emit(r, sl, upper, lower, wy);
    }
}

using zvt::row_at;

// Destination columns from..dstW-1 of one row straight from source rows A (sl) and B (sl + 1):
// each column's two 8.8 values and their blend, the bytes of interpolate_row_c on each row followed
// by blend_value. A row on a sample (wy 256) takes nothing from B.
inline void blend_two_rows_c(const uint8_t* srcA, const uint8_t* srcB, const uint16_t* cols,
                             int32_t from, int32_t dstW, int32_t wy, uint8_t* dst) {
    for (int32_t j = from; j < dstW; ++j) {
        const int32_t i = cols[2 * j], w = cols[2 * j + 1];
        const int32_t a = srcA[i + 1] * 256 + (srcA[i] - srcA[i + 1]) * w;
        const int32_t b = wy < 256 ? srcB[i + 1] * 256 + (srcB[i] - srcB[i + 1]) * w : a;
        dst[j] = blend_value(a, b, wy);
    }
}

// The same for the whole row, on x86 8 columns a step in SSE2. Used where destination rows share
// no source row (a source at least twice as tall), so interpolating both rows each time loses
// nothing against the two-row cache.
inline void blend_two_rows(const uint8_t* srcA, const uint8_t* srcB, const uint16_t* cols,
                           int32_t dstW, int32_t wy, uint8_t* dst) {
    int32_t j = 0;
#if defined(__SSE2__) && !defined(__ARM_NEON)
    j = sse2::blend_two_rows(srcA, srcB, cols, dstW, wy, dst);
#endif
    blend_two_rows_c(srcA, srcB, cols, j, dstW, wy, dst);
}


// Checks of the members taking two semi-planar descriptors (luma and one chroma plane each):
// null, sides, chroma scratch, and an even destination height where rows pair on one chroma row.
inline int32_t check_two_plane_images(const uint16_t* scratch, uint32_t scratchBytes,
                                      const QimrImage* src, const QimrImage* dst,
                                      bool evenDstHeight) {
    if (!scratch || !src || !dst || !src->ppu8Plane[0] || !dst->ppu8Plane[0] ||
        !src->ppu8Plane[1] || !dst->ppu8Plane[1])
        return MCV_ERR_NULL;
    if (!sides_ok(src->i32Width, src->i32Height, dst->i32Width, dst->i32Height))
        return MCV_ERR_PARAM;
    if (evenDstHeight && (dst->i32Height & 1)) return MCV_ERR_PARAM;
    if (scratchBytes < chroma_scratch_bytes(dst->i32Width)) return MCV_ERR_PARAM;
    return MCV_OK;
}

// Bilinear luma of a plane whose luma samples are kBpp bytes apart, with a chroma list built by
// map() from each destination pair's even column. Scratch: column table (2w), rows A and B (w
// each), chroma list (w / 2), chroma_scratch_bytes(w) in all. emit(r, sl, a, b, wy, list) writes
// destination row r.
template <int kBpp, class Map, class Emit>
inline void resize_luma_with_list(uint16_t* scratch, const uint8_t* src, int32_t srcW,
                                  int32_t srcH, int32_t srcPitch, int32_t dstW, int32_t dstH,
                                  Map map, Emit&& emit) {
    uint16_t* cols = scratch;
    uint16_t* rowA = cols + 2 * dstW;
    uint16_t* rowB = rowA + dstW;
    uint16_t* list = rowB + dstW;
    build_columns(cols, srcW, dstW);
    build_chroma_list(list, cols, 2, dstW, map);
    const GreyRows grey(cols, srcW, kBpp == 1 ? dstW : 0);
    auto interp = [&](int32_t row, uint16_t* out) {
        if constexpr (kBpp == 1)
            grey(row_at(src, row, srcPitch), out);
        else
            interpolate_row<kBpp, 1>(row_at(src, row, srcPitch), cols, dstW, out);
    };
    run_bilinear_rows(srcH, dstH, rowA, rowB, interp,
                      [&](int32_t r, int32_t sl, const uint16_t* a, const uint16_t* b, int32_t wy) {
                          emit(r, sl, a, b, wy, static_cast<const uint16_t*>(list));
                      });
}

// Same-format 4:2:0 resize between two descriptors, every plane at its own address and pitch:
// planes 1 and 2 (U and V, or V and U: each stays in its place) when `planar`, else plane 1 of
// interleaved pairs. Checks and bytes as the raw I420 and NV12 members, which find the same
// planes behind the luma rows; -1 also for a missing chroma plane.
int32_t resize_420_images(uint16_t* scratch, uint32_t scratchBytes, const QimrImage* src,
                          QimrImage* dst, bool planar);

}  // namespace zvt::resize

#endif
