// Kernel of the flow's window sampler: q14 bilinear samples of window rows whose pixels all lie
// inside the image, d[x] = w00 s0[x] + w01 s0[x + 1] + w10 s1[x] + w11 s1[x + 1] (s1 the next
// source row), which reads s0 and s1 up to column n. The plain kernel (suffix _c) is the reference. The NEON form
// takes 8 columns a step with 16-bit weights and 32-bit products, ending with a step over the last
// 8 columns (some recomputed, to the same values); rows shorter than 8 and weights past 16 bits (a
// corner fraction in (-1, 0) can give them) go to the plain kernel.
#ifndef ZVT_TRACKING_LK_SAMPLE_ROWS_H
#define ZVT_TRACKING_LK_SAMPLE_ROWS_H

#include <cstdint>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace zvt::lk {

struct BilinearWeights {
    int32_t w00, w01, w10, w11;
};

inline void sample_row_c(const uint8_t* s0, const uint8_t* s1, int32_t* d, int32_t n, const BilinearWeights& w) {
    for (int32_t x = 0; x < n; ++x) d[x] = w.w00 * s0[x] + w.w01 * s0[x + 1] + w.w10 * s1[x] + w.w11 * s1[x + 1];
}

// rows window rows of n samples: source rows srcStep bytes apart from s (the window's top left),
// destination rows dstStep samples apart from d.
inline void sample_rows_c(const uint8_t* s, int32_t srcStep, int32_t* d, int32_t dstStep, int32_t n, int32_t rows,
                          const BilinearWeights& w) {
    for (int32_t y = 0; y < rows; ++y, s += srcStep, d += dstStep) sample_row_c(s, s + srcStep, d, n, w);
}

// True when every weight is a 16-bit signed value.
inline bool short_weights(const BilinearWeights& w) {
    auto fits = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
    return fits(w.w00) && fits(w.w01) && fits(w.w10) && fits(w.w11);
}

#if defined(__ARM_NEON)
inline void sample_rows(const uint8_t* s, int32_t srcStep, int32_t* d, int32_t dstStep, int32_t n, int32_t rows,
                        const BilinearWeights& w) {
    if (n < 8 || !short_weights(w)) {
        sample_rows_c(s, srcStep, d, dstStep, n, rows, w);
        return;
    }
    const int16_t k[4] = {int16_t(w.w00), int16_t(w.w01), int16_t(w.w10), int16_t(w.w11)};
    const int16x4_t wv = vld1_s16(k);
    const int32_t last = n - 8;
    for (int32_t y = 0; y < rows; ++y, s += srcStep, d += dstStep) {
        const uint8_t* s1 = s + srcStep;
        for (int32_t x = 0;; x += 8) {
            if (x > last) {
                if (x == last + 8) break;
                x = last;
            }
            const int16x8_t p00 = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(s + x)));
            const int16x8_t p01 = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(s + x + 1)));
            const int16x8_t p10 = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(s1 + x)));
            const int16x8_t p11 = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(s1 + x + 1)));
            int32x4_t lo = vmull_lane_s16(vget_low_s16(p00), wv, 0);
            int32x4_t hi = vmull_lane_s16(vget_high_s16(p00), wv, 0);
            lo = vmlal_lane_s16(lo, vget_low_s16(p01), wv, 1);
            hi = vmlal_lane_s16(hi, vget_high_s16(p01), wv, 1);
            lo = vmlal_lane_s16(lo, vget_low_s16(p10), wv, 2);
            hi = vmlal_lane_s16(hi, vget_high_s16(p10), wv, 2);
            lo = vmlal_lane_s16(lo, vget_low_s16(p11), wv, 3);
            hi = vmlal_lane_s16(hi, vget_high_s16(p11), wv, 3);
            vst1q_s32(d + x, lo);
            vst1q_s32(d + x + 4, hi);
        }
    }
}
#elif defined(__SSE2__)
}  // namespace zvt::lk

#include "tracking/lk_sample_rows_sse2.h"

namespace zvt::lk {

inline void sample_rows(const uint8_t* s, int32_t srcStep, int32_t* d, int32_t dstStep, int32_t n, int32_t rows,
                        const BilinearWeights& w) {
    if (n < 8 || !short_weights(w)) {
        sample_rows_c(s, srcStep, d, dstStep, n, rows, w);
        return;
    }
    if (__builtin_cpu_supports("avx2"))
        x86::sample_rows_avx2(s, srcStep, d, dstStep, n, rows, w);
    else
        x86::sample_rows_sse2(s, srcStep, d, dstStep, n, rows, w);
}
#else
inline void sample_rows(const uint8_t* s, int32_t srcStep, int32_t* d, int32_t dstStep, int32_t n, int32_t rows,
                        const BilinearWeights& w) {
    sample_rows_c(s, srcStep, d, dstStep, n, rows, w);
}
#endif

}  // namespace zvt::lk

#endif
