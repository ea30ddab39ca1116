// x86 forms of the layout row kernels: SSE2 (the x86-64 baseline) and AVX2. Each does whole
// 16- or 32-pair steps and returns how many pairs it did; the caller hands the rest of the row to the
// plain kernel, so every width gives its bytes.
#ifndef ZVT_VISION_YUV_LAYOUT_ROWS_SSE2_H
#define ZVT_VISION_YUV_LAYOUT_ROWS_SSE2_H

#include <emmintrin.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace zvt::yuv_layout::sse2 {

// One interleaved row split into U and V samples; kVFirst: the source pairs hold V first.
template <bool kVFirst>
inline int32_t deinterleave_row_sse2(const uint8_t* s, uint8_t* u, uint8_t* v, int32_t pairs) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    int32_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + ptrdiff_t(2) * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + ptrdiff_t(2) * i + 16));
        const __m128i even = _mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes));
        const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + i), kVFirst ? odd : even);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), kVFirst ? even : odd);
    }
    return i;
}

// AVX2, 32 pairs a step: the in-lane packs leave the 8-byte groups in the order 0 2 1 3.
template <bool kVFirst>
__attribute__((target("avx2"))) inline int32_t deinterleave_row_avx2(const uint8_t* s, uint8_t* u, uint8_t* v,
                                                                     int32_t pairs) {
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    int32_t i = 0;
    for (; i + 32 <= pairs; i += 32) {
        const __m256i* p = reinterpret_cast<const __m256i*>(s + ptrdiff_t(2) * i);
        const __m256i a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(p + 1);
        const __m256i even = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(_mm256_and_si256(a, lowBytes), _mm256_and_si256(b, lowBytes)), _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i odd = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8)), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + i), kVFirst ? odd : even);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + i), kVFirst ? even : odd);
    }
    return i;
}

// What the converters call: AVX2 where the processor has it (libgcc reads the features once, at
// load), then SSE2 for a last 16-pair step.
template <bool kVFirst> inline int32_t deinterleave_row(const uint8_t* s, uint8_t* u, uint8_t* v, int32_t pairs) {
    int32_t i = 0;
    if (__builtin_cpu_supports("avx2")) i = deinterleave_row_avx2<kVFirst>(s, u, v, pairs);
    return i + deinterleave_row_sse2<kVFirst>(s + ptrdiff_t(2) * i, u + i, v + i, pairs - i);
}

}  // namespace zvt::yuv_layout::sse2

#endif
