// SSE2 forms of the flow's derivative and packing rows (x86-64 baseline): 4 columns a step and a
// last step over the row's last 4 columns, as the NEON forms, so the integers are the plain ones;
// an AVX2 form of the whole patch's derivatives (chosen at run time).
#ifndef ZVT_TRACKING_LK_DERIVATIVE_ROWS_SSE2_H
#define ZVT_TRACKING_LK_DERIVATIVE_ROWS_SSE2_H

#include <emmintrin.h>
#include <immintrin.h>

#include <cstdint>

namespace zvt::lk::x86 {

inline __m128i load4(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store4(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// ((5 * m) >> 4) + ((3 * (a + b)) >> 5): SSE2 has no 32-bit lane multiply; shifts and adds.
inline __m128i blend(__m128i a, __m128i m, __m128i b) {
    const __m128i s = _mm_add_epi32(a, b);
    const __m128i m5 = _mm_add_epi32(_mm_slli_epi32(m, 2), m), s3 = _mm_add_epi32(_mm_slli_epi32(s, 1), s);
    return _mm_add_epi32(_mm_srai_epi32(m5, 4), _mm_srai_epi32(s3, 5));
}

// Runs step(x) for x = 0, 4, ... and last at n - 4 (n >= 4).
template <class Step> inline void over_columns(int32_t n, Step step) {
    int32_t x = 0;
    for (; x + 4 <= n; x += 4) step(x);
    if (x < n) step(n - 4);
}

// pw >= 6.
inline void derivative_row_sse2(const int32_t* up, const int32_t* mid, const int32_t* dn, int32_t pw,
                                int32_t* smooth, int32_t* vdiff, int32_t* ix, int32_t* iy) {
    over_columns(pw, [&](int32_t x) {
        const __m128i u = load4(up + x), d = load4(dn + x);
        store4(smooth + x, blend(u, load4(mid + x), d));
        store4(vdiff + x, _mm_sub_epi32(d, u));
    });
    over_columns(pw - 2, [&](int32_t x) {
        store4(ix + x, _mm_sub_epi32(load4(smooth + x + 2), load4(smooth + x)));
        store4(iy + x, blend(load4(vdiff + x), load4(vdiff + x + 1), load4(vdiff + x + 2)));
    });
}

// Every inner row of a pw-wide patch of ph rows (pw >= 6), Ix and Iy straight from the three patch
// rows: no scratch row is stored and read back at another offset (a load spanning two fresh
// stores waits for them). ix[k] = smooth[k + 2] - smooth[k], iy[k] = blend of vdiff k .. k + 2.
inline void derivative_rows_sse2(const int32_t* patch, int32_t pw, int32_t ph, int32_t* ix, int32_t* iy) {
    const int32_t iw = pw - 2;
    for (int32_t y = 1; y < ph - 1; ++y, ix += iw, iy += iw) {
        const int32_t* up = patch + int64_t(y - 1) * pw;
        const int32_t* mid = up + pw;
        const int32_t* dn = mid + pw;
        over_columns(iw, [&](int32_t x) {
            const __m128i u0 = load4(up + x), u1 = load4(up + x + 1), u2 = load4(up + x + 2);
            const __m128i d0 = load4(dn + x), d1 = load4(dn + x + 1), d2 = load4(dn + x + 2);
            store4(ix + x, _mm_sub_epi32(blend(u2, load4(mid + x + 2), d2), blend(u0, load4(mid + x), d0)));
            store4(iy + x, blend(_mm_sub_epi32(d0, u0), _mm_sub_epi32(d1, u1), _mm_sub_epi32(d2, u2)));
        });
    }
}

// The same patch 8 columns a step (iw >= 8, so pw >= 10), the last step over the row's last 8
// columns; the same shifts and adds in 256-bit lanes, so the same integers.
__attribute__((target("avx2"))) inline __m256i blend8(__m256i a, __m256i m, __m256i b) {
    const __m256i s = _mm256_add_epi32(a, b);
    const __m256i m5 = _mm256_add_epi32(_mm256_slli_epi32(m, 2), m), s3 = _mm256_add_epi32(_mm256_slli_epi32(s, 1), s);
    return _mm256_add_epi32(_mm256_srai_epi32(m5, 4), _mm256_srai_epi32(s3, 5));
}

__attribute__((target("avx2"))) inline __m256i load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void store8(int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

__attribute__((target("avx2"))) inline void derivative_rows_avx2(const int32_t* patch, int32_t pw, int32_t ph,
                                                                 int32_t* ix, int32_t* iy) {
    const int32_t iw = pw - 2;
    for (int32_t y = 1; y < ph - 1; ++y, ix += iw, iy += iw) {
        const int32_t* up = patch + int64_t(y - 1) * pw;
        const int32_t* mid = up + pw;
        const int32_t* dn = mid + pw;
        auto step = [&](int32_t x) __attribute__((target("avx2"))) {
            const __m256i u0 = load8(up + x), u1 = load8(up + x + 1), u2 = load8(up + x + 2);
            const __m256i d0 = load8(dn + x), d1 = load8(dn + x + 1), d2 = load8(dn + x + 2);
            store8(ix + x, _mm256_sub_epi32(blend8(u2, load8(mid + x + 2), d2), blend8(u0, load8(mid + x), d0)));
            store8(iy + x,
                   blend8(_mm256_sub_epi32(d0, u0), _mm256_sub_epi32(d1, u1), _mm256_sub_epi32(d2, u2)));
        };
        int32_t x = 0;
        for (; x + 8 <= iw; x += 8) step(x);
        if (x < iw) step(iw - 8);
    }
}

// iw >= 4; the moved row lies at or before the one it is read from (each step loads before it stores).
inline void pack_row_sse2(const int32_t* from, int32_t* to, int32_t iw) {
    over_columns(iw, [&](int32_t x) { store4(to + x, load4(from + x + 1)); });
}

}  // namespace zvt::lk::x86

#endif
