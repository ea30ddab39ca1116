// SSE2 form of the flow's window sampler (x86-64 baseline): 8 columns a step, each pair of taps of a
// source row one 16-bit multiply-add (pixel, next pixel) x (its two weights), the 32-bit lanes exact
// (255 * 2 * 32768 is far inside them); a last step over the row's last 8 columns, as the NEON form.
#ifndef ZVT_TRACKING_LK_SAMPLE_ROWS_SSE2_H
#define ZVT_TRACKING_LK_SAMPLE_ROWS_SSE2_H

#include <emmintrin.h>

#include <cstdint>

namespace zvt::lk::x86 {

// n >= 8 and short_weights(w). Reads s0 and s1 up to column n, as the plain row.
inline void sample_rows_sse2(const uint8_t* s, int32_t srcStep, int32_t* d, int32_t dstStep, int32_t n,
                             int32_t rows, const BilinearWeights& w) {
    auto pair = [](int32_t lo, int32_t hi) { return _mm_set1_epi32(int32_t((uint32_t(hi) << 16) | uint16_t(lo))); };
    const __m128i w0 = pair(w.w00, w.w01), w1 = pair(w.w10, w.w11);
    const __m128i zero = _mm_setzero_si128();
    auto load8 = [&](const uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    const int32_t last = n - 8;
    for (int32_t y = 0; y < rows; ++y, s += srcStep, d += dstStep) {
        const uint8_t* s1 = s + srcStep;
        for (int32_t x = 0;; x += 8) {
            if (x > last) {
                if (x == last + 8) break;
                x = last;
            }
            const __m128i p00 = load8(s + x), p01 = load8(s + x + 1);
            const __m128i p10 = load8(s1 + x), p11 = load8(s1 + x + 1);
            const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(p00, p01), w0),
                                             _mm_madd_epi16(_mm_unpacklo_epi16(p10, p11), w1));
            const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(p00, p01), w0),
                                             _mm_madd_epi16(_mm_unpackhi_epi16(p10, p11), w1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 4), hi);
        }
    }
}

}  // namespace zvt::lk::x86

#endif
