// SSE2 forms of the 4-byte pixel to 4:2:0 row kernels (x86-64 baseline, no run-time dispatch).
// Each does whole 16-pixel steps and returns how many pixels (or pairs) it did; the caller hands
// the rest of the row to the plain kernel, so every width gives its bytes. kR is the byte of red
// (0 or 2), blue sits at the other one, green at 1, and byte 3 is never used.
#ifndef ZVT_VISION_RGB_TO_YUV_ROWS_SSE2_H
#define ZVT_VISION_RGB_TO_YUV_ROWS_SSE2_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace zvt::rgb_yuv::sse2 {

// 64 * Y of 4 pixels in 32-bit lanes: (19r + 38g + 7b), bytes 0 and 2 weighted by one multiply-add
// of their 16-bit lanes, bytes 1 and 3 (weight 0) by another. At most 64 * 255.
template <int kR> inline __m128i luma64_x4(__m128i px) {
    const __m128i evenW = kR == 0 ? _mm_set1_epi32(19 | (7 << 16)) : _mm_set1_epi32(7 | (19 << 16));
    const __m128i even = _mm_and_si128(px, _mm_set1_epi16(0x00FF));
    const __m128i odd = _mm_srli_epi16(px, 8);
    return _mm_add_epi32(_mm_madd_epi16(even, evenW), _mm_madd_epi16(odd, _mm_set1_epi32(38)));
}

inline __m128i load4(const uint8_t* p, int k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + k);
}

// Y of every pixel, 16 a step.
template <int kR> inline int32_t luma_row(const uint8_t* src, uint8_t* y, int32_t w) {
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const uint8_t* s = src + ptrdiff_t(4) * x;
        const __m128i lo = _mm_packs_epi32(luma64_x4<kR>(load4(s, 0)), luma64_x4<kR>(load4(s, 1)));
        const __m128i hi = _mm_packs_epi32(luma64_x4<kR>(load4(s, 2)), luma64_x4<kR>(load4(s, 3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x),
                         _mm_packus_epi16(_mm_srli_epi16(lo, 6), _mm_srli_epi16(hi, 6)));
    }
    return x;
}

// The left pixels of 8 pairs (16 pixels) in 32-bit lanes, pixel 0 first.
inline void left_pixels_x8(const uint8_t* s, __m128i& p0, __m128i& p1) {
    p0 = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(load4(s, 0)), _mm_castsi128_ps(load4(s, 1)),
                                         _MM_SHUFFLE(2, 0, 2, 0)));
    p1 = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(load4(s, 2)), _mm_castsi128_ps(load4(s, 3)),
                                         _MM_SHUFFLE(2, 0, 2, 0)));
}

// One interleaved q3 chroma pair per pixel pair from its left pixel, 8 pairs a step: U =
// (1024 + 4(b - y)) >> 3 and V = (1024 + 7(r - y)) >> 3 floored in 16-bit lanes (every value
// fits), clamped by the unsigned-saturating pack. kVFirst: V at the even byte.
template <int kR, bool kVFirst>
inline int32_t chroma_pairs_q3_row(const uint8_t* src, uint8_t* uv, int32_t pairs) {
    const __m128i byte0 = _mm_set1_epi32(0xFF);
    const __m128i bias = _mm_set1_epi16(1024);
    int32_t i = 0;
    for (; i + 8 <= pairs; i += 8) {
        __m128i p0, p1;
        left_pixels_x8(src + ptrdiff_t(8) * i, p0, p1);
        const __m128i y = _mm_packs_epi32(_mm_srli_epi32(luma64_x4<kR>(p0), 6),
                                          _mm_srli_epi32(luma64_x4<kR>(p1), 6));
        const __m128i c0 = _mm_packs_epi32(_mm_and_si128(p0, byte0), _mm_and_si128(p1, byte0));
        const __m128i c2 = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), byte0),
                                           _mm_and_si128(_mm_srli_epi32(p1, 16), byte0));
        const __m128i r = kR == 0 ? c0 : c2, b = kR == 0 ? c2 : c0;
        const __m128i u = _mm_srai_epi16(_mm_add_epi16(bias, _mm_slli_epi16(_mm_sub_epi16(b, y), 2)), 3);
        const __m128i v = _mm_srai_epi16(
            _mm_add_epi16(bias, _mm_mullo_epi16(_mm_sub_epi16(r, y), _mm_set1_epi16(7))), 3);
        const __m128i ub = _mm_packus_epi16(u, u), vb = _mm_packus_epi16(v, v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + ptrdiff_t(2) * i),
                         kVFirst ? _mm_unpacklo_epi8(vb, ub) : _mm_unpacklo_epi8(ub, vb));
    }
    return i;
}

}  // namespace zvt::rgb_yuv::sse2

#endif
