// SSE2 forms of the 5x5 pyramid-down's row kernels (x86-64 baseline): 8 outputs a step, the same
// values as the plain rows. The sums are kept in 16 bits: a horizontal sum is at most 16 * 255 and
// the vertical blend of five at most 256 * 255 + 128, so neither widens and a step is one register.
#ifndef ZVT_TRACKING_PYRAMID_DOWN_ROWS_SSE2_H
#define ZVT_TRACKING_PYRAMID_DOWN_ROWS_SSE2_H

#include <emmintrin.h>
#include <immintrin.h>

#include <cstdint>

namespace zvt::pyr::sse2 {

inline __m128i load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Horizontal sums at 2x for outputs x..x+7, which read bytes 2x - 2 .. 2x + 17: unmirrored while
// x >= 1 and x + 9 <= width / 2 (the NEON form's bound).
inline void horizontal_step(const uint8_t* s, int32_t x, uint16_t* out) {
    const __m128i even = _mm_set1_epi16(0x00FF);
    const __m128i left = load16(s + 2 * x - 2);  // even lanes s[2x-2+2k], odd s[2x-1+2k]
    const __m128i mid = load16(s + 2 * x);       // even s[2x+2k], odd s[2x+1+2k]
    const __m128i right = load16(s + 2 * x + 2);  // even s[2x+2+2k]
    const __m128i outer = _mm_add_epi16(_mm_and_si128(left, even), _mm_and_si128(right, even));
    const __m128i inner = _mm_add_epi16(_mm_srli_epi16(left, 8), _mm_srli_epi16(mid, 8));
    const __m128i centre = _mm_and_si128(mid, even);
    __m128i sum = _mm_add_epi16(outer, _mm_slli_epi16(inner, 2));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_slli_epi16(centre, 2), _mm_slli_epi16(centre, 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), sum);
}

// Destination bytes x..x+7, rounded once: (sum + 128) >> 8 without leaving 16-bit lanes.
inline void vertical_step(const uint16_t* const rows[5], int32_t x, uint8_t* d) {
    const __m128i mid = load16(rows[2] + x);
    __m128i sum = _mm_add_epi16(load16(rows[0] + x), load16(rows[4] + x));
    sum = _mm_add_epi16(sum, _mm_slli_epi16(_mm_add_epi16(load16(rows[1] + x), load16(rows[3] + x)), 2));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_slli_epi16(mid, 2), _mm_slli_epi16(mid, 1)));
    const __m128i v = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(128)), 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(v, v));
}

// The same steps 16 outputs wide, for processors with AVX2 (chosen at run time). Each 128-bit
// half is the SSE2 step of its 8 outputs; the horizontal step reads bytes 2x - 2 .. 2x + 33.
__attribute__((target("avx2"))) inline __m256i load32(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline void horizontal_step16(const uint8_t* s, int32_t x, uint16_t* out) {
    const __m256i even = _mm256_set1_epi16(0x00FF);
    const __m256i left = load32(s + 2 * x - 2);
    const __m256i mid = load32(s + 2 * x);
    const __m256i right = load32(s + 2 * x + 2);
    const __m256i outer = _mm256_add_epi16(_mm256_and_si256(left, even), _mm256_and_si256(right, even));
    const __m256i inner = _mm256_add_epi16(_mm256_srli_epi16(left, 8), _mm256_srli_epi16(mid, 8));
    const __m256i centre = _mm256_and_si256(mid, even);
    __m256i sum = _mm256_add_epi16(outer, _mm256_slli_epi16(inner, 2));
    sum = _mm256_add_epi16(sum, _mm256_add_epi16(_mm256_slli_epi16(centre, 2), _mm256_slli_epi16(centre, 1)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), sum);
}

__attribute__((target("avx2"))) inline void vertical_step16(const uint16_t* const rows[5], int32_t x, uint8_t* d) {
    const __m256i mid = load32(rows[2] + x);
    __m256i sum = _mm256_add_epi16(load32(rows[0] + x), load32(rows[4] + x));
    sum = _mm256_add_epi16(sum, _mm256_slli_epi16(_mm256_add_epi16(load32(rows[1] + x), load32(rows[3] + x)), 2));
    sum = _mm256_add_epi16(sum, _mm256_add_epi16(_mm256_slli_epi16(mid, 2), _mm256_slli_epi16(mid, 1)));
    const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(128)), 8);
    // packus works per 128-bit half: bytes 0-7 and 16-23 hold the 16 results.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm256_castsi256_si128(packed));
}

}  // namespace zvt::pyr::sse2

#endif
