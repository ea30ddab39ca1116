// Row kernels of the flow's q14 derivatives (3x3 Scharr weights 3/32, 10/32, 3/32 across, a
// difference of two along): one patch row between its neighbours gives the vertical blend and
// difference of every column, then the horizontal difference and blend of the inner columns. The
// plain kernels (suffix _c) are the reference; the NEON forms do 4 columns a step and end with a
// step over the row's last 4 columns (some recomputed, to the same values), so every width of 4 or
// more gives the same integers without reading or writing past the row.
#ifndef ZVT_TRACKING_LK_DERIVATIVE_ROWS_H
#define ZVT_TRACKING_LK_DERIVATIVE_ROWS_H

#include <cstdint>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace zvt::lk {

// smooth[x] and vdiff[x] for x in [0, pw); ix[x - 1] and iy[x - 1] for x in [1, pw - 1).
inline void derivative_row_c(const int32_t* up, const int32_t* mid, const int32_t* dn, int32_t pw, int32_t* smooth,
                             int32_t* vdiff, int32_t* ix, int32_t* iy) {
    for (int32_t x = 0; x < pw; ++x) {
        smooth[x] = ((5 * mid[x]) >> 4) + ((3 * (up[x] + dn[x])) >> 5);
        vdiff[x] = dn[x] - up[x];
    }
    for (int32_t x = 1; x < pw - 1; ++x) {
        ix[x - 1] = smooth[x + 1] - smooth[x - 1];
        iy[x - 1] = ((5 * vdiff[x]) >> 4) + ((3 * (vdiff[x - 1] + vdiff[x + 1])) >> 5);
    }
}

// Row y of a pw-wide patch moved to row y - 1 of the inner (pw - 2)-wide layout, columns 1..pw-2.
inline void pack_row_c(const int32_t* from, int32_t* to, int32_t iw) {
    for (int32_t x = 0; x < iw; ++x) to[x] = from[x + 1];
}

#if defined(__ARM_NEON)
// ((5 * m) >> 4) + ((3 * (a + b)) >> 5); the products as shifts and adds (the compiler reloads a
// multiplier lane every step), the same integers.
inline int32x4_t blend(int32x4_t a, int32x4_t m, int32x4_t b) {
    const int32x4_t s = vaddq_s32(a, b);
    const int32x4_t m5 = vaddq_s32(vshlq_n_s32(m, 2), m), s3 = vaddq_s32(vshlq_n_s32(s, 1), s);
    return vaddq_s32(vshrq_n_s32(m5, 4), vshrq_n_s32(s3, 5));
}

// Runs step(x) for x = 0, 4, ... and last at n - 4 (n >= 4).
template <class Step> inline void over_columns(int32_t n, Step step) {
    int32_t x = 0;
    for (; x + 4 <= n; x += 4) step(x);
    if (x < n) step(n - 4);
}

inline void derivative_row(const int32_t* up, const int32_t* mid, const int32_t* dn, int32_t pw, int32_t* smooth,
                           int32_t* vdiff, int32_t* ix, int32_t* iy) {
    if (pw < 6) {
        derivative_row_c(up, mid, dn, pw, smooth, vdiff, ix, iy);
        return;
    }
    over_columns(pw, [&](int32_t x) {
        const int32x4_t u = vld1q_s32(up + x), d = vld1q_s32(dn + x);
        vst1q_s32(smooth + x, blend(u, vld1q_s32(mid + x), d));
        vst1q_s32(vdiff + x, vsubq_s32(d, u));
    });
    over_columns(pw - 2, [&](int32_t x) {
        vst1q_s32(ix + x, vsubq_s32(vld1q_s32(smooth + x + 2), vld1q_s32(smooth + x)));
        vst1q_s32(iy + x, blend(vld1q_s32(vdiff + x), vld1q_s32(vdiff + x + 1), vld1q_s32(vdiff + x + 2)));
    });
}

// The moved row lies at or before the one it is read from, and past every row moved before it.
inline void pack_row(const int32_t* from, int32_t* to, int32_t iw) {
    if (iw < 4) {
        pack_row_c(from, to, iw);
        return;
    }
    over_columns(iw, [&](int32_t x) { vst1q_s32(to + x, vld1q_s32(from + x + 1)); });
}
#elif defined(__SSE2__)
}  // namespace zvt::lk

#include "tracking/lk_derivative_rows_sse2.h"

namespace zvt::lk {

inline void derivative_row(const int32_t* up, const int32_t* mid, const int32_t* dn, int32_t pw, int32_t* smooth,
                           int32_t* vdiff, int32_t* ix, int32_t* iy) {
    if (pw < 6) {
        derivative_row_c(up, mid, dn, pw, smooth, vdiff, ix, iy);
        return;
    }
    x86::derivative_row_sse2(up, mid, dn, pw, smooth, vdiff, ix, iy);
}

inline void pack_row(const int32_t* from, int32_t* to, int32_t iw) {
    if (iw < 4) {
        pack_row_c(from, to, iw);
        return;
    }
    x86::pack_row_sse2(from, to, iw);
}
#else
inline void derivative_row(const int32_t* up, const int32_t* mid, const int32_t* dn, int32_t pw, int32_t* smooth,
                           int32_t* vdiff, int32_t* ix, int32_t* iy) {
    derivative_row_c(up, mid, dn, pw, smooth, vdiff, ix, iy);
}
inline void pack_row(const int32_t* from, int32_t* to, int32_t iw) { pack_row_c(from, to, iw); }
#endif

// Ix and Iy of every inner row of a pw x ph patch ((ph - 2) rows of pw - 2), smooth and vdiff
// one row of scratch each: row by row, or on x86 the whole patch at once.
inline void derivative_rows(const int32_t* patch, int32_t pw, int32_t ph, int32_t* smooth, int32_t* vdiff,
                            int32_t* ix, int32_t* iy) {
#if defined(__SSE2__) && !defined(__ARM_NEON)
    if (pw >= 10 && __builtin_cpu_supports("avx2")) {
        x86::derivative_rows_avx2(patch, pw, ph, ix, iy);
        return;
    }
    if (pw >= 6) {
        x86::derivative_rows_sse2(patch, pw, ph, ix, iy);
        return;
    }
#endif
    const int32_t iw = pw - 2;
    for (int32_t y = 1; y < ph - 1; ++y) {
        const int32_t* mid = patch + int64_t(y) * pw;
        derivative_row(mid - pw, mid, mid + pw, pw, smooth, vdiff, ix + int64_t(y - 1) * iw, iy + int64_t(y - 1) * iw);
    }
}

}  // namespace zvt::lk

#endif
