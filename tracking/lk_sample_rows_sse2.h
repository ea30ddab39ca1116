// SSE2 form of the flow's window sampler (x86-64 baseline): 8 columns a step, each pair of taps of a
// source row one 16-bit multiply-add (pixel, next pixel) x (its two weights), the 32-bit lanes exact
// (255 * 2 * 32768 is far inside them); a last step over the row's last 8 columns, as the NEON form.
#ifndef ZVT_TRACKING_LK_SAMPLE_ROWS_SSE2_H
#define ZVT_TRACKING_LK_SAMPLE_ROWS_SSE2_H

#include <emmintrin.h>
#include <immintrin.h>

#include <cstdint>

namespace zvt::lk::x86 {

// n >= 8 and short_weights(w). Reads s0 and s1 up to column n, as the plain row. Column blocks
// outside, rows inside: a source row's pixel pairs serve as the lower row of one output row and
// the upper row of the next, so each is loaded and unpacked once.
inline void sample_rows_sse2(const uint8_t* s, int32_t srcStep, int32_t* d, int32_t dstStep, int32_t n,
                             int32_t rows, const BilinearWeights& w) {
    auto pair = [](int32_t lo, int32_t hi) { return _mm_set1_epi32(int32_t((uint32_t(hi) << 16) | uint16_t(lo))); };
    const __m128i w0 = pair(w.w00, w.w01), w1 = pair(w.w10, w.w11);
    const __m128i zero = _mm_setzero_si128();
    auto load8 = [&](const uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    // (pixel, next pixel) pairs of columns x..x+3 and x+4..x+7 of one source row.
    struct Pairs {
        __m128i lo, hi;
    };
    auto pairs = [&](const uint8_t* p) {
        const __m128i a = load8(p), b = load8(p + 1);
        return Pairs{_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b)};
    };
    const int32_t last = n - 8;
    for (int32_t x = 0;; x += 8) {
        if (x > last) {
            if (x == last + 8) break;
            x = last;
        }
        const uint8_t* src = s + x;
        int32_t* out = d + x;
        Pairs up = pairs(src);
        for (int32_t y = 0; y < rows; ++y, out += dstStep) {
            src += srcStep;
            const Pairs dn = pairs(src);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_add_epi32(_mm_madd_epi16(up.lo, w0), _mm_madd_epi16(dn.lo, w1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                             _mm_add_epi32(_mm_madd_epi16(up.hi, w0), _mm_madd_epi16(dn.hi, w1)));
            up = dn;
        }
    }
}

// The same blocks of 8 columns in one 256-bit register for processors with AVX2 (chosen at run
// time): a row's pairs widened straight from two 8-byte loads, one multiply-add per source row.
// (pixel, next pixel) pairs of columns x..x+7 of one source row, 16 bits each.
__attribute__((target("avx2"))) inline __m256i pixel_pairs8(const uint8_t* p) {
    const __m128i a = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    const __m128i b = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(a, b)), _mm_unpackhi_epi16(a, b), 1);
}

__attribute__((target("avx2"))) inline void sample_rows_avx2(const uint8_t* s, int32_t srcStep, int32_t* d,
                                                             int32_t dstStep, int32_t n, int32_t rows,
                                                             const BilinearWeights& w) {
    auto pair = [](int32_t lo, int32_t hi) { return int32_t((uint32_t(hi) << 16) | uint16_t(lo)); };
    const __m256i w0 = _mm256_set1_epi32(pair(w.w00, w.w01)), w1 = _mm256_set1_epi32(pair(w.w10, w.w11));
    const int32_t last = n - 8;
    for (int32_t x = 0;; x += 8) {
        if (x > last) {
            if (x == last + 8) break;
            x = last;
        }
        const uint8_t* src = s + x;
        int32_t* out = d + x;
        __m256i up = pixel_pairs8(src);
        for (int32_t y = 0; y < rows; ++y, out += dstStep) {
            src += srcStep;
            const __m256i dn = pixel_pairs8(src);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                                _mm256_add_epi32(_mm256_madd_epi16(up, w0), _mm256_madd_epi16(dn, w1)));
            up = dn;
        }
    }
}

}  // namespace zvt::lk::x86

#endif
