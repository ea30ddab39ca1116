// SSE2 forms of the layout row kernels (x86-64 baseline, no run-time dispatch). Each does whole
// 16-pair steps and returns how many pairs it did; the caller hands the rest of the row to the
// plain kernel, so every width gives its bytes.
#ifndef ZVT_VISION_YUV_LAYOUT_ROWS_SSE2_H
#define ZVT_VISION_YUV_LAYOUT_ROWS_SSE2_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace zvt::yuv_layout::sse2 {

// One interleaved row split into U and V samples; kVFirst: the source pairs hold V first.
template <bool kVFirst>
inline int32_t deinterleave_row(const uint8_t* s, uint8_t* u, uint8_t* v, int32_t pairs) {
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

}  // namespace zvt::yuv_layout::sse2

#endif
