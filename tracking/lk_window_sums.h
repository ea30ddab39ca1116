// Row kernels of the flow's window sums: over one window row, the sums of q14 products
// (a * b) >> 14, each product shifted (floor) before it is added, in 64 bits (32-bit sums overflow
// on high-contrast windows). Integer sums do not depend on the order, so the NEON forms (4
// columns a step, then two and one) give the plain values exactly.
#ifndef ZVT_TRACKING_LK_WINDOW_SUMS_H
#define ZVT_TRACKING_LK_WINDOW_SUMS_H

#include <cstdint>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace zvt::lk {

inline int64_t q14_product(int32_t a, int32_t b) { return (int64_t(a) * b) >> 14; }

// Structure sums of one row of the derivative windows: Ix*Ix, Ix*Iy, Iy*Iy.
struct StructureSums {
    int64_t xx, xy, yy;
};

// Mismatch sums of one row: (I - J)*Ix and (I - J)*Iy.
struct MismatchSums {
    int64_t x, y;
};

inline StructureSums structure_row_c(const int32_t* ix, const int32_t* iy, int32_t n) {
    StructureSums s{0, 0, 0};
    for (int32_t k = 0; k < n; ++k) {
        s.xx += q14_product(ix[k], ix[k]);
        s.xy += q14_product(ix[k], iy[k]);
        s.yy += q14_product(iy[k], iy[k]);
    }
    return s;
}

inline MismatchSums mismatch_row_c(const int32_t* i, const int32_t* j, const int32_t* ix,
                                   const int32_t* iy, int32_t n) {
    MismatchSums s{0, 0};
    for (int32_t k = 0; k < n; ++k) {
        const int32_t d = i[k] - j[k];
        s.x += q14_product(d, ix[k]);
        s.y += q14_product(d, iy[k]);
    }
    return s;
}

#if defined(__ARM_NEON)
// acc += (a * b) >> 14 on two 64-bit lanes: the shift is arithmetic, as in q14_product.
inline int64x2_t add_q14_products(int64x2_t acc, int32x2_t a, int32x2_t b) {
    return vsraq_n_s64(acc, vmull_s32(a, b), 14);
}

inline int64_t lanes_sum(int64x2_t v) { return vgetq_lane_s64(v, 0) + vgetq_lane_s64(v, 1); }

// The last one to three columns of a row: two lanes, then one lane beside a zero (which adds 0).
inline int32x2_t load_pair(const int32_t* p) { return vld1_s32(p); }
inline int32x2_t load_one(const int32_t* p) { return vld1_lane_s32(p, vdup_n_s32(0), 0); }

inline StructureSums structure_row_neon(const int32_t* ix, const int32_t* iy, int32_t n) {
    int64x2_t xx = vdupq_n_s64(0), xy = vdupq_n_s64(0), yy = vdupq_n_s64(0);
    auto add = [&](int32x2_t a, int32x2_t b) {
        xx = add_q14_products(xx, a, a);
        xy = add_q14_products(xy, a, b);
        yy = add_q14_products(yy, b, b);
    };
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const int32x4_t a = vld1q_s32(ix + k), b = vld1q_s32(iy + k);
        add(vget_low_s32(a), vget_low_s32(b));
        add(vget_high_s32(a), vget_high_s32(b));
    }
    if (k + 2 <= n) {
        add(load_pair(ix + k), load_pair(iy + k));
        k += 2;
    }
    if (k < n) add(load_one(ix + k), load_one(iy + k));
    return {lanes_sum(xx), lanes_sum(xy), lanes_sum(yy)};
}

inline MismatchSums mismatch_row_neon(const int32_t* i, const int32_t* j, const int32_t* ix,
                                      const int32_t* iy, int32_t n) {
    int64x2_t sx = vdupq_n_s64(0), sy = vdupq_n_s64(0);
    auto add = [&](int32x2_t d, int32x2_t a, int32x2_t b) {
        sx = add_q14_products(sx, d, a);
        sy = add_q14_products(sy, d, b);
    };
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const int32x4_t d = vsubq_s32(vld1q_s32(i + k), vld1q_s32(j + k));
        const int32x4_t a = vld1q_s32(ix + k), b = vld1q_s32(iy + k);
        add(vget_low_s32(d), vget_low_s32(a), vget_low_s32(b));
        add(vget_high_s32(d), vget_high_s32(a), vget_high_s32(b));
    }
    if (k + 2 <= n) {
        add(vsub_s32(load_pair(i + k), load_pair(j + k)), load_pair(ix + k), load_pair(iy + k));
        k += 2;
    }
    if (k < n) add(vsub_s32(load_one(i + k), load_one(j + k)), load_one(ix + k), load_one(iy + k));
    return {lanes_sum(sx), lanes_sum(sy)};
}
#endif

// float(v) with one rounding, as the plain conversion. 32-bit ARM has no instruction for it and
// the library call is the flow's largest single cost after its loops: below 2^53 the value is
// exact in a double made of its two halves, and the one rounding is the double's to float.
inline float to_float(int64_t v) {
#if defined(__arm__)
    constexpr uint64_t kExact = uint64_t(1) << 53;
    if (uint64_t(v) + kExact < 2 * kExact) {
        const double hi = double(int32_t(uint32_t(uint64_t(v) >> 32))) * 4294967296.0;
        return float(hi + double(uint32_t(uint64_t(v))));
    }
#endif
    return float(v);
}

inline constexpr float kInvQ14 = 6.1035156e-05f;  // 2^-14

// Sums over a window of `rows` rows of n columns, rows `stride` apart: each row summed in
// integers, then scaled by 2^-14 and added in float, top row first (so the float sums depend on
// the row split, never on the column order).
struct StructureWindow {
    float xx, xy, yy;
};

struct MismatchWindow {
    float x, y;
};

inline void add_row(StructureWindow* w, const StructureSums& r) {
    w->xx += to_float(r.xx) * kInvQ14;
    w->xy += to_float(r.xy) * kInvQ14;
    w->yy += to_float(r.yy) * kInvQ14;
}

inline void add_row(MismatchWindow* w, const MismatchSums& r) {
    w->x += to_float(r.x) * kInvQ14;
    w->y += to_float(r.y) * kInvQ14;
}

inline StructureWindow structure_window_c(const int32_t* ix, const int32_t* iy, int32_t stride, int32_t n,
                                          int32_t rows) {
    StructureWindow w{0.0f, 0.0f, 0.0f};
    for (int32_t y = 0; y < rows; ++y, ix += stride, iy += stride) add_row(&w, structure_row_c(ix, iy, n));
    return w;
}

inline MismatchWindow mismatch_window_c(const int32_t* i, const int32_t* j, const int32_t* ix, const int32_t* iy,
                                        int32_t stride, int32_t n, int32_t rows) {
    MismatchWindow w{0.0f, 0.0f};
    for (int32_t y = 0; y < rows; ++y, i += stride, j += stride, ix += stride, iy += stride) {
        add_row(&w, mismatch_row_c(i, j, ix, iy, n));
    }
    return w;
}

#if defined(__ARM_NEON)
inline StructureWindow structure_window_neon(const int32_t* ix, const int32_t* iy, int32_t stride, int32_t n,
                                             int32_t rows) {
    StructureWindow w{0.0f, 0.0f, 0.0f};
    for (int32_t y = 0; y < rows; ++y, ix += stride, iy += stride) add_row(&w, structure_row_neon(ix, iy, n));
    return w;
}

inline MismatchWindow mismatch_window_neon(const int32_t* i, const int32_t* j, const int32_t* ix,
                                           const int32_t* iy, int32_t stride, int32_t n, int32_t rows) {
    MismatchWindow w{0.0f, 0.0f};
    for (int32_t y = 0; y < rows; ++y, i += stride, j += stride, ix += stride, iy += stride) {
        add_row(&w, mismatch_row_neon(i, j, ix, iy, n));
    }
    return w;
}
#endif

}  // namespace zvt::lk

#if defined(__SSE2__) && !defined(__ARM_NEON)
#include "tracking/lk_window_sums_sse2.h"
#endif

namespace zvt::lk {

// What the flow calls: the NEON form where built, on x86 the SSE4.1 form where the processor has it.
inline StructureSums structure_row(const int32_t* ix, const int32_t* iy, int32_t n) {
#if defined(__ARM_NEON)
    return structure_row_neon(ix, iy, n);
#elif defined(__SSE2__)
    return __builtin_cpu_supports("sse4.1") ? x86::structure_row_sse41(ix, iy, n) : structure_row_c(ix, iy, n);
#else
    return structure_row_c(ix, iy, n);
#endif
}

inline MismatchSums mismatch_row(const int32_t* i, const int32_t* j, const int32_t* ix,
                                 const int32_t* iy, int32_t n) {
#if defined(__ARM_NEON)
    return mismatch_row_neon(i, j, ix, iy, n);
#elif defined(__SSE2__)
    return __builtin_cpu_supports("sse4.1") ? x86::mismatch_row_sse41(i, j, ix, iy, n)
                                            : mismatch_row_c(i, j, ix, iy, n);
#else
    return mismatch_row_c(i, j, ix, iy, n);
#endif
}

// The flow's windows: one call per window, so the x86 row step inlines under its target (AVX2,
// else SSE4.1, where the processor has it).
inline StructureWindow structure_window(const int32_t* ix, const int32_t* iy, int32_t stride, int32_t n,
                                        int32_t rows) {
#if defined(__ARM_NEON)
    return structure_window_neon(ix, iy, stride, n, rows);
#elif defined(__SSE2__)
    if (__builtin_cpu_supports("avx2")) return x86::structure_window_avx2(ix, iy, stride, n, rows);
    return __builtin_cpu_supports("sse4.1") ? x86::structure_window_sse41(ix, iy, stride, n, rows)
                                            : structure_window_c(ix, iy, stride, n, rows);
#else
    return structure_window_c(ix, iy, stride, n, rows);
#endif
}

inline MismatchWindow mismatch_window(const int32_t* i, const int32_t* j, const int32_t* ix, const int32_t* iy,
                                      int32_t stride, int32_t n, int32_t rows) {
#if defined(__ARM_NEON)
    return mismatch_window_neon(i, j, ix, iy, stride, n, rows);
#elif defined(__SSE2__)
    if (__builtin_cpu_supports("avx2")) return x86::mismatch_window_avx2(i, j, ix, iy, stride, n, rows);
    return __builtin_cpu_supports("sse4.1") ? x86::mismatch_window_sse41(i, j, ix, iy, stride, n, rows)
                                            : mismatch_window_c(i, j, ix, iy, stride, n, rows);
#else
    return mismatch_window_c(i, j, ix, iy, stride, n, rows);
#endif
}

}  // namespace zvt::lk

#endif
