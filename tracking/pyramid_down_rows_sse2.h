// SSE2 forms of the 5x5 pyramid-down's row kernels (x86-64 baseline): 8 outputs a step, the same
// values as the plain rows; each returns where it stopped and the caller finishes the row plainly.
#ifndef ZVT_TRACKING_PYRAMID_DOWN_ROWS_SSE2_H
#define ZVT_TRACKING_PYRAMID_DOWN_ROWS_SSE2_H

#include <emmintrin.h>

#include <cstdint>

namespace zvt::pyr::sse2 {

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Horizontal sums at 2x for x in [x0, ...): outputs x..x+7 read bytes 2x - 2 .. 2x + 17, so a step
// runs while x + 9 <= width / 2 (the NEON form's bound). Sums stay below 16 * 256 in 16-bit lanes.
inline int32_t horizontal_steps(const uint8_t* s, int32_t width, int32_t x0, int32_t dstWidth, int32_t* out) {
    const __m128i even = _mm_set1_epi16(0x00FF);
    const __m128i zero = _mm_setzero_si128();
    int32_t x = x0;
    for (; x + 9 <= width / 2 && x + 8 <= dstWidth; x += 8) {
        const __m128i left = load16(s + 2 * x - 2);  // even lanes s[2x-2+2k], odd s[2x-1+2k]
        const __m128i mid = load16(s + 2 * x);       // even s[2x+2k], odd s[2x+1+2k]
        const __m128i right = load16(s + 2 * x + 2);  // even s[2x+2+2k]
        const __m128i outer = _mm_add_epi16(_mm_and_si128(left, even), _mm_and_si128(right, even));
        const __m128i inner = _mm_add_epi16(_mm_srli_epi16(left, 8), _mm_srli_epi16(mid, 8));
        const __m128i centre = _mm_and_si128(mid, even);
        __m128i sum = _mm_add_epi16(outer, _mm_slli_epi16(inner, 2));
        sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_slli_epi16(centre, 2), _mm_slli_epi16(centre, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi16(sum, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi16(sum, zero));
    }
    return x;
}

// One rounded destination group of 4: sums reach 256 * 255, far inside 32 bits.
inline __m128i vertical4(const int32_t* const rows[5], int32_t o) {
    auto at = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + o)); };
    const __m128i mid = at(2);
    __m128i sum = _mm_add_epi32(at(0), at(4));
    sum = _mm_add_epi32(sum, _mm_slli_epi32(_mm_add_epi32(at(1), at(3)), 2));
    sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_slli_epi32(mid, 2), _mm_slli_epi32(mid, 1)));
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(128)), 8);
}

inline int32_t vertical_steps(const int32_t* const rows[5], uint8_t* d, int32_t n) {
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        // Each value is at most 255: the signed packs keep it.
        const __m128i w = _mm_packs_epi32(vertical4(rows, x), vertical4(rows, x + 4));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(w, w));
    }
    return x;
}

}  // namespace zvt::pyr::sse2

#endif
