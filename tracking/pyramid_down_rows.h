// Row kernels of the 5x5 pyramid-down (taps 1 4 6 4 1): the horizontal sums of one source row
// at its even positions, and the vertical blend of five such rows into destination bytes. The
// plain forms are the reference; the NEON and SSE2 forms give the same values, 8 outputs a step
// (AVX2 16, where the processor has it), and hand the mirrored ends (and the vertical remainder)
// to the plain code. The sums' ring holds
// RingSum values: 16 bits on x86 (no widening), 32 elsewhere.
#ifndef ZVT_TRACKING_PYRAMID_DOWN_ROWS_H
#define ZVT_TRACKING_PYRAMID_DOWN_ROWS_H

#include <algorithm>
#include <cstdint>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include "tracking/pyramid_down_rows_sse2.h"
#endif

namespace zvt::pyr {

inline constexpr int32_t kTaps[5] = {1, 4, 6, 4, 1};

#if defined(__SSE2__) && !defined(__ARM_NEON)
using RingSum = uint16_t;
#else
using RingSum = int32_t;
#endif

// Mirror without repeating the edge (-1 -> 1, n -> n - 2), repeated until inside; a single
// pixel mirrors onto itself.
inline int32_t mirror(int32_t i, int32_t n) {
    if (n <= 1) return 0;
    while (i < 0 || i >= n) {
        if (i < 0) i = -i;
        if (i >= n) i = 2 * n - 2 - i;
    }
    return i;
}

// Horizontal sums at the even positions 2x, x in [x0, x1), mirrored at width (at most 16 * 255).
template <class T> inline void horizontal_range_c(const uint8_t* s, int32_t width, int32_t x0, int32_t x1, T* out) {
    for (int32_t x = x0; x < x1; ++x) {
        const int32_t c = 2 * x;
        if (c >= 2 && c + 2 < width) {
            out[x] = T(s[c - 2] + 4 * s[c - 1] + 6 * s[c] + 4 * s[c + 1] + s[c + 2]);
        } else if (width >= 3 && c < width) {
            // Taps in [-2, width + 1]: one reflection brings each inside (what mirror() gives).
            auto at = [&](int32_t k) { return int32_t(s[k < 0 ? -k : k >= width ? 2 * width - 2 - k : k]); };
            out[x] = T(at(c - 2) + 4 * at(c - 1) + 6 * at(c) + 4 * at(c + 1) + at(c + 2));
        } else {
            int32_t sum = 0;
            for (int i = 0; i < 5; ++i) sum += kTaps[i] * s[mirror(c + i - 2, width)];
            out[x] = T(sum);
        }
    }
}

template <class T> inline void horizontal_row_c(const uint8_t* s, int32_t width, int32_t dstWidth, T* out) {
    horizontal_range_c(s, width, 0, dstWidth, out);
}

// Destination bytes of five rows of horizontal sums, rounded once: (sum + 128) >> 8.
template <class T> inline void vertical_row_c(const T* const rows[5], uint8_t* d, int32_t n) {
    for (int32_t x = 0; x < n; ++x) {
        const int32_t sum = rows[0][x] + 4 * rows[1][x] + 6 * rows[2][x] + 4 * rows[3][x] + rows[4][x];
        d[x] = uint8_t((sum + 128) >> 8);
    }
}

#if defined(__ARM_NEON)
// Outputs x..x+7 read bytes 2x - 2 .. 2x + 17, all unmirrored while x >= 1 and x + 9 <= width / 2;
// the sums fit 16-bit lanes and are widened for the ring.
// The last step may start before the previous one ended (recomputing some sums, to the same
// values) so that only the mirrored outputs are left to the plain code.
inline void horizontal_row_neon(const uint8_t* s, int32_t width, int32_t dstWidth, int32_t* out) {
    horizontal_range_c(s, width, 0, dstWidth < 1 ? 0 : 1, out);
    const int32_t last = std::min(width / 2 - 9, dstWidth - 8);  // the last unmirrored step start
    auto step = [&](int32_t x) {
        const uint8x8x2_t left = vld2_u8(s + 2 * x - 2);
        const uint8x8x2_t mid = vld2_u8(s + 2 * x);
        const uint8x8_t right = vld2_u8(s + 2 * x + 2).val[0];
        uint16x8_t sum = vaddl_u8(left.val[0], right);
        sum = vaddq_u16(sum, vshlq_n_u16(vaddl_u8(left.val[1], mid.val[1]), 2));
        sum = vmlal_u8(sum, mid.val[0], vdup_n_u8(6));
        vst1q_s32(out + x, vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(sum))));
        vst1q_s32(out + x + 4, vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(sum))));
    };
    int32_t x = 1;
    for (; x <= last; x += 8) step(x);
    if (last >= 1 && x < dstWidth && x > last) {
        step(last);
        x = last + 8;
    }
    if (x < dstWidth) horizontal_range_c(s, width, x, dstWidth, out);
}

// Each sum is at most 256 * 255, so the rounding narrow shift gives the byte directly.
inline void vertical_row_neon(const int32_t* const rows[5], uint8_t* d, int32_t n) {
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        uint16x4_t half[2];
        for (int k = 0; k < 2; ++k) {
            const int32_t o = x + 4 * k;
            const uint32x4_t r0 = vreinterpretq_u32_s32(vld1q_s32(rows[0] + o));
            const uint32x4_t r1 = vreinterpretq_u32_s32(vld1q_s32(rows[1] + o));
            const uint32x4_t r2 = vreinterpretq_u32_s32(vld1q_s32(rows[2] + o));
            const uint32x4_t r3 = vreinterpretq_u32_s32(vld1q_s32(rows[3] + o));
            const uint32x4_t r4 = vreinterpretq_u32_s32(vld1q_s32(rows[4] + o));
            uint32x4_t sum = vaddq_u32(r0, r4);
            sum = vaddq_u32(sum, vshlq_n_u32(vaddq_u32(r1, r3), 2));
            sum = vmlaq_n_u32(sum, r2, 6);
            half[k] = vrshrn_n_u32(sum, 8);
        }
        vst1_u8(d + x, vmovn_u16(vcombine_u16(half[0], half[1])));
    }
    const int32_t* const rest[5] = {rows[0] + x, rows[1] + x, rows[2] + x, rows[3] + x, rows[4] + x};
    vertical_row_c(rest, d + x, n - x);
}
#endif

#if defined(__SSE2__) && !defined(__ARM_NEON)
// Outputs x.. of the row (x >= 1) in 8-output steps. As the NEON form, the last step may overlap
// the one before it, so only the mirrored outputs are left to the plain code.
inline void horizontal_rest_sse2(const uint8_t* s, int32_t width, int32_t dstWidth, int32_t x, uint16_t* out) {
    const int32_t last = std::min(width / 2 - 9, dstWidth - 8);  // the last unmirrored step start
    for (; x <= last; x += 8) sse2::horizontal_step(s, x, out);
    if (last >= 1 && x < dstWidth && x > last) {
        sse2::horizontal_step(s, last, out);
        x = last + 8;
    }
    if (x < dstWidth) horizontal_range_c(s, width, x, dstWidth, out);
}

inline void horizontal_row_sse2(const uint8_t* s, int32_t width, int32_t dstWidth, uint16_t* out) {
    horizontal_range_c(s, width, 0, dstWidth < 1 ? 0 : 1, out);
    horizontal_rest_sse2(s, width, dstWidth, 1, out);
}

// 16 outputs a step while unmirrored, then the 8-output steps.
__attribute__((target("avx2"))) inline void horizontal_row_avx2(const uint8_t* s, int32_t width, int32_t dstWidth,
                                                                uint16_t* out) {
    horizontal_range_c(s, width, 0, dstWidth < 1 ? 0 : 1, out);
    const int32_t last = std::min(width / 2 - 17, dstWidth - 16);
    int32_t x = 1;
    for (; x <= last; x += 16) sse2::horizontal_step16(s, x, out);
    horizontal_rest_sse2(s, width, dstWidth, x, out);
}

// A row of 8 or more ends with a step over its last 8 bytes (rewriting some with their values).
inline void vertical_row_sse2(const uint16_t* const rows[5], uint8_t* d, int32_t n) {
    if (n < 8) {
        vertical_row_c(rows, d, n);
        return;
    }
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) sse2::vertical_step(rows, x, d);
    if (x < n) sse2::vertical_step(rows, n - 8, d);
}

// A row of 16 or more in 16-output steps, the last over its last 16 bytes.
__attribute__((target("avx2"))) inline void vertical_row_avx2(const uint16_t* const rows[5], uint8_t* d, int32_t n) {
    if (n < 16) {
        vertical_row_sse2(rows, d, n);
        return;
    }
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) sse2::vertical_step16(rows, x, d);
    if (x < n) sse2::vertical_step16(rows, n - 16, d);
}
#endif

// What the pyramid-down calls: the vector form where built.
inline void horizontal_row(const uint8_t* s, int32_t width, int32_t dstWidth, RingSum* out) {
#if defined(__ARM_NEON)
    horizontal_row_neon(s, width, dstWidth, out);
#elif defined(__SSE2__)
    if (__builtin_cpu_supports("avx2"))
        horizontal_row_avx2(s, width, dstWidth, out);
    else
        horizontal_row_sse2(s, width, dstWidth, out);
#else
    horizontal_row_c(s, width, dstWidth, out);
#endif
}

inline void vertical_row(const RingSum* const rows[5], uint8_t* d, int32_t n) {
#if defined(__ARM_NEON)
    vertical_row_neon(rows, d, n);
#elif defined(__SSE2__)
    if (__builtin_cpu_supports("avx2"))
        vertical_row_avx2(rows, d, n);
    else
        vertical_row_sse2(rows, d, n);
#else
    vertical_row_c(rows, d, n);
#endif
}

}  // namespace zvt::pyr

#endif
