// x86 forms of the 4-byte pixel to 4:2:0 row kernels: SSE2 (the x86-64 baseline), SSSE3 and AVX2,
// the last two compiled for their targets only and chosen by the processor's features. Each does
// whole 8-, 16- or 32-wide steps and returns how many pixels (or pairs) it did; the caller hands
// the rest of the row to the plain kernel, so every width gives its bytes. kR is the byte of red
// (0 or 2), blue sits at the other one, green at 1, and byte 3 is never used.
#ifndef ZVT_VISION_RGB_TO_YUV_ROWS_SSE2_H
#define ZVT_VISION_RGB_TO_YUV_ROWS_SSE2_H

#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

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
template <int kR> inline int32_t luma_row_sse2(const uint8_t* src, uint8_t* y, int32_t w) {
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

// U = (1024 + 4(b - y)) >> 3, which is (256 + b - y) >> 1 (0..255, no clamp), and V =
// (1024 + 7(r - y)) >> 3 of 8 pixels given as 16-bit lanes, floored (every value fits 16 bits),
// clamped by the unsigned-saturating pack, stored as 8 interleaved pairs; kVFirst: V at the even
// byte.
template <bool kVFirst> inline void store_q3_pairs(__m128i y, __m128i b, __m128i r, uint8_t* uv) {
    const __m128i u = _mm_srli_epi16(_mm_sub_epi16(_mm_add_epi16(b, _mm_set1_epi16(256)), y), 1);
    const __m128i v = _mm_srai_epi16(
        _mm_add_epi16(_mm_set1_epi16(1024), _mm_mullo_epi16(_mm_sub_epi16(r, y), _mm_set1_epi16(7))), 3);
    const __m128i ub = _mm_packus_epi16(u, u), vb = _mm_packus_epi16(v, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv), kVFirst ? _mm_unpacklo_epi8(vb, ub) : _mm_unpacklo_epi8(ub, vb));
}

// Bytes 0 and 2 of 8 pixels (4 in each of p0 and p1) as 16-bit lanes.
inline void bytes02_x8(__m128i p0, __m128i p1, __m128i& c0, __m128i& c2) {
    const __m128i byte0 = _mm_set1_epi32(0xFF);
    c0 = _mm_packs_epi32(_mm_and_si128(p0, byte0), _mm_and_si128(p1, byte0));
    c2 = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), byte0),
                         _mm_and_si128(_mm_srli_epi32(p1, 16), byte0));
}

// One interleaved q3 chroma pair per pixel pair from its left pixel, 8 pairs a step.
template <int kR, bool kVFirst>
inline int32_t chroma_pairs_q3_row_sse2(const uint8_t* src, uint8_t* uv, int32_t pairs) {
    int32_t i = 0;
    for (; i + 8 <= pairs; i += 8) {
        __m128i p0, p1, c0, c2;
        left_pixels_x8(src + ptrdiff_t(8) * i, p0, p1);
        const __m128i y = _mm_packs_epi32(_mm_srli_epi32(luma64_x4<kR>(p0), 6),
                                          _mm_srli_epi32(luma64_x4<kR>(p1), 6));
        bytes02_x8(p0, p1, c0, c2);
        store_q3_pairs<kVFirst>(y, kR == 0 ? c2 : c0, kR == 0 ? c0 : c2, uv + ptrdiff_t(2) * i);
    }
    return i;
}

// SSSE3: one unsigned-by-signed byte multiply-add gives 7b + 38g and 19r + 0 per pixel, one
// horizontal add their sum (at most 64 * 255 in 16 bits).
template <int kR> inline __m128i luma_weights_s8() {
    return kR == 0 ? _mm_set1_epi32(19 | (38 << 8) | (7 << 16)) : _mm_set1_epi32(7 | (38 << 8) | (19 << 16));
}

template <int kR>
__attribute__((target("ssse3"))) inline int32_t luma_row_ssse3(const uint8_t* src, uint8_t* y, int32_t w) {
    const __m128i wt = luma_weights_s8<kR>();
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const uint8_t* s = src + ptrdiff_t(4) * x;
        const __m128i lo = _mm_hadd_epi16(_mm_maddubs_epi16(load4(s, 0), wt), _mm_maddubs_epi16(load4(s, 1), wt));
        const __m128i hi = _mm_hadd_epi16(_mm_maddubs_epi16(load4(s, 2), wt), _mm_maddubs_epi16(load4(s, 3), wt));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x),
                         _mm_packus_epi16(_mm_srli_epi16(lo, 6), _mm_srli_epi16(hi, 6)));
    }
    return x;
}

template <int kR, bool kVFirst>
__attribute__((target("ssse3"))) inline int32_t chroma_pairs_q3_row_ssse3(const uint8_t* src, uint8_t* uv,
                                                                          int32_t pairs) {
    const __m128i wt = luma_weights_s8<kR>();
    int32_t i = 0;
    for (; i + 8 <= pairs; i += 8) {
        __m128i p0, p1, c0, c2;
        left_pixels_x8(src + ptrdiff_t(8) * i, p0, p1);
        const __m128i y = _mm_srli_epi16(_mm_hadd_epi16(_mm_maddubs_epi16(p0, wt), _mm_maddubs_epi16(p1, wt)), 6);
        bytes02_x8(p0, p1, c0, c2);
        store_q3_pairs<kVFirst>(y, kR == 0 ? c2 : c0, kR == 0 ? c0 : c2, uv + ptrdiff_t(2) * i);
    }
    return i;
}

// AVX2: the SSSE3 steps on 32 pixels; the in-lane adds and packs leave groups of 4 results in
// the order 0 2 4 6 1 3 5 7, which one permute puts back.
template <int kR>
__attribute__((target("avx2"))) inline int32_t luma_row_avx2(const uint8_t* src, uint8_t* y, int32_t w) {
    const __m256i wt = _mm256_broadcastsi128_si256(luma_weights_s8<kR>());
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i* s = reinterpret_cast<const __m256i*>(src + ptrdiff_t(4) * x);
        const __m256i lo = _mm256_hadd_epi16(_mm256_maddubs_epi16(_mm256_loadu_si256(s), wt),
                                             _mm256_maddubs_epi16(_mm256_loadu_si256(s + 1), wt));
        const __m256i hi = _mm256_hadd_epi16(_mm256_maddubs_epi16(_mm256_loadu_si256(s + 2), wt),
                                             _mm256_maddubs_epi16(_mm256_loadu_si256(s + 3), wt));
        const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(lo, 6), _mm256_srli_epi16(hi, 6));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), _mm256_permutevar8x32_epi32(packed, order));
    }
    return x + luma_row_ssse3<kR>(src + ptrdiff_t(4) * x, y + x, w - x);
}

// AVX2 chroma, 16 pairs a step: the same order fix-up as the luma.
template <int kR, bool kVFirst>
__attribute__((target("avx2"))) inline int32_t chroma_pairs_q3_row_avx2(const uint8_t* src, uint8_t* uv,
                                                                        int32_t pairs) {
    const __m256i wt = _mm256_broadcastsi128_si256(luma_weights_s8<kR>());
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i byte0 = _mm256_set1_epi32(0xFF);
    int32_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m256i* s = reinterpret_cast<const __m256i*>(src + ptrdiff_t(8) * i);
        const __m256i p0 = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(_mm256_loadu_si256(s)),
                                                                 _mm256_castsi256_ps(_mm256_loadu_si256(s + 1)),
                                                                 _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256i p1 = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(_mm256_loadu_si256(s + 2)),
                                                                 _mm256_castsi256_ps(_mm256_loadu_si256(s + 3)),
                                                                 _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256i y =
            _mm256_srli_epi16(_mm256_hadd_epi16(_mm256_maddubs_epi16(p0, wt), _mm256_maddubs_epi16(p1, wt)), 6);
        const __m256i c0 = _mm256_packs_epi32(_mm256_and_si256(p0, byte0), _mm256_and_si256(p1, byte0));
        const __m256i c2 = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(p0, 16), byte0),
                                              _mm256_and_si256(_mm256_srli_epi32(p1, 16), byte0));
        const __m256i b = kR == 0 ? c2 : c0, r = kR == 0 ? c0 : c2;
        const __m256i u = _mm256_srli_epi16(_mm256_sub_epi16(_mm256_add_epi16(b, _mm256_set1_epi16(256)), y), 1);
        const __m256i v = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_set1_epi16(1024), _mm256_mullo_epi16(_mm256_sub_epi16(r, y), _mm256_set1_epi16(7))),
            3);
        const __m256i ub = _mm256_packus_epi16(u, u), vb = _mm256_packus_epi16(v, v);
        const __m256i out = kVFirst ? _mm256_unpacklo_epi8(vb, ub) : _mm256_unpacklo_epi8(ub, vb);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + ptrdiff_t(2) * i), _mm256_permutevar8x32_epi32(out, order));
    }
    return i + chroma_pairs_q3_row_ssse3<kR, kVFirst>(src + ptrdiff_t(8) * i, uv + ptrdiff_t(2) * i, pairs - i);
}

// The kernels the converters call: AVX2 where the processor has it, else SSSE3, else SSE2 (libgcc
// reads the processor's features once, at load; each test here is one load and a bit test).
template <int kR> inline int32_t luma_row(const uint8_t* src, uint8_t* y, int32_t w) {
    if (__builtin_cpu_supports("avx2")) return luma_row_avx2<kR>(src, y, w);
    return __builtin_cpu_supports("ssse3") ? luma_row_ssse3<kR>(src, y, w) : luma_row_sse2<kR>(src, y, w);
}

template <int kR, bool kVFirst> inline int32_t chroma_pairs_q3_row(const uint8_t* src, uint8_t* uv, int32_t pairs) {
    if (__builtin_cpu_supports("avx2")) return chroma_pairs_q3_row_avx2<kR, kVFirst>(src, uv, pairs);
    return __builtin_cpu_supports("ssse3") ? chroma_pairs_q3_row_ssse3<kR, kVFirst>(src, uv, pairs)
                                           : chroma_pairs_q3_row_sse2<kR, kVFirst>(src, uv, pairs);
}

}  // namespace zvt::rgb_yuv::sse2

#endif
