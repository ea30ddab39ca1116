// x86 forms of the 4:2:0 to 4-byte pixel row kernel: SSE2 (the x86-64 baseline, 16 pixels a step)
// and AVX2 (32, compiled for its target only and chosen by the processor's features), each chroma
// sample converted once for both rows. They return the columns they did; the caller hands the
// rest of the rows to the plain kernel, so every width gives its bytes.
#ifndef ZVT_VISION_YUV_TO_RGB_ROWS_SSE2_H
#define ZVT_VISION_YUV_TO_RGB_ROWS_SSE2_H

#include <emmintrin.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace zvt::yuv_rgb::sse2 {

struct TermsX8 {
    __m128i r, g, b;
};

// Terms of 8 chroma samples given as 16-bit lanes 0..255; q5 coefficients as in kCoefQ5 (V for
// green, U for blue, U for green, V for red). Each product is floored on its own by the
// arithmetic shift, as the plain kernel does; |57 * 128| and every sum fit 16 bits.
inline TermsX8 terms_x8(__m128i u, __m128i v, const int16_t (&coef)[4]) {
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i du = _mm_sub_epi16(u, bias), dv = _mm_sub_epi16(v, bias);
    TermsX8 t;
    t.r = _mm_srai_epi16(_mm_mullo_epi16(dv, _mm_set1_epi16(coef[3])), 5);
    t.g = _mm_add_epi16(_mm_srai_epi16(_mm_mullo_epi16(du, _mm_set1_epi16(coef[2])), 5),
                        _mm_srai_epi16(_mm_mullo_epi16(dv, _mm_set1_epi16(coef[0])), 5));
    t.b = _mm_srai_epi16(_mm_mullo_epi16(du, _mm_set1_epi16(coef[1])), 5);
    return t;
}

// 8 chroma pairs: two planes of 8 samples, or 16 interleaved bytes with U at the even byte
// (kUFirst) or at the odd one.
inline TermsX8 load_planar_terms(const uint8_t* u, const uint8_t* v, const int16_t (&coef)[4]) {
    const __m128i zero = _mm_setzero_si128();
    return terms_x8(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), zero),
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), zero),
                    coef);
}
template <bool kUFirst>
inline TermsX8 load_interleaved_terms(const uint8_t* c, const int16_t (&coef)[4]) {
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const __m128i even = _mm_and_si128(pairs, _mm_set1_epi16(0x00FF));
    const __m128i odd = _mm_srli_epi16(pairs, 8);
    return kUFirst ? terms_x8(even, odd, coef) : terms_x8(odd, even, coef);
}

// 16 luma bytes against 8 terms each repeated for its two columns, narrowed with unsigned
// saturation (the plain clamp), stored as 4-byte pixels: R at byte kR (0 or 2), B at the other,
// G at 1, alpha at 3.
template <int kR>
inline void apply_x16(const uint8_t* y, const TermsX8& t, uint8_t* d, __m128i alpha) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i yLo = _mm_unpacklo_epi8(yv, zero), yHi = _mm_unpackhi_epi8(yv, zero);
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(yLo, _mm_unpacklo_epi16(t.r, t.r)),
                                       _mm_add_epi16(yHi, _mm_unpackhi_epi16(t.r, t.r)));
    const __m128i g = _mm_packus_epi16(_mm_sub_epi16(yLo, _mm_unpacklo_epi16(t.g, t.g)),
                                       _mm_sub_epi16(yHi, _mm_unpackhi_epi16(t.g, t.g)));
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(yLo, _mm_unpacklo_epi16(t.b, t.b)),
                                       _mm_add_epi16(yHi, _mm_unpackhi_epi16(t.b, t.b)));
    const __m128i first = kR == 0 ? r : b, third = kR == 0 ? b : r;
    const __m128i lo01 = _mm_unpacklo_epi8(first, g), hi01 = _mm_unpackhi_epi8(first, g);
    const __m128i lo23 = _mm_unpacklo_epi8(third, alpha), hi23 = _mm_unpackhi_epi8(third, alpha);
    __m128i* out = reinterpret_cast<__m128i*>(d);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(lo01, lo23));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo01, lo23));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi01, hi23));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi01, hi23));
}

// One or two luma rows (y1 and dst1 null for one) sharing one chroma row: U and V planes c0 and
// c1 (kPlanar), else one interleaved row c0 whose order kUFirst gives.
template <int kR, bool kPlanar, bool kUFirst>
inline int32_t rgba_rows_sse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* c0, const uint8_t* c1,
                         uint8_t* dst0, uint8_t* dst1, int32_t width, uint8_t alpha,
                         const int16_t (&coef)[4]) {
    const __m128i a = _mm_set1_epi8(char(alpha));
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const ptrdiff_t i = x >> 1;
        TermsX8 t;
        if constexpr (kPlanar) t = load_planar_terms(c0 + i, c1 + i, coef);
        else t = load_interleaved_terms<kUFirst>(c0 + 2 * i, coef);
        apply_x16<kR>(y0 + x, t, dst0 + ptrdiff_t(4) * x, a);
        if (y1) apply_x16<kR>(y1 + x, t, dst1 + ptrdiff_t(4) * x, a);
    }
    return x;
}

// AVX2: 32 pixels a step. Every step but the last works within 128-bit halves, whose order the
// sample order already matches (chroma pairs 0-7 and 8-15 serve pixels 0-15 and 16-31); the last
// puts the 4-pixel groups of the two halves back together.
struct TermsX16 {
    __m256i r, g, b;
};

__attribute__((target("avx2"))) inline TermsX16 terms_x16(__m256i u, __m256i v, const int16_t (&coef)[4]) {
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i du = _mm256_sub_epi16(u, bias), dv = _mm256_sub_epi16(v, bias);
    TermsX16 t;
    t.r = _mm256_srai_epi16(_mm256_mullo_epi16(dv, _mm256_set1_epi16(coef[3])), 5);
    t.g = _mm256_add_epi16(_mm256_srai_epi16(_mm256_mullo_epi16(du, _mm256_set1_epi16(coef[2])), 5),
                           _mm256_srai_epi16(_mm256_mullo_epi16(dv, _mm256_set1_epi16(coef[0])), 5));
    t.b = _mm256_srai_epi16(_mm256_mullo_epi16(du, _mm256_set1_epi16(coef[1])), 5);
    return t;
}

template <bool kPlanar, bool kUFirst>
__attribute__((target("avx2"))) inline TermsX16 load_terms_x16(const uint8_t* c0, const uint8_t* c1,
                                                               const int16_t (&coef)[4]) {
    if constexpr (kPlanar) {
        return terms_x16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c0))),
                         _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c1))), coef);
    } else {
        (void)c1;
        const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c0));
        const __m256i even = _mm256_and_si256(pairs, _mm256_set1_epi16(0x00FF));
        const __m256i odd = _mm256_srli_epi16(pairs, 8);
        return kUFirst ? terms_x16(even, odd, coef) : terms_x16(odd, even, coef);
    }
}

template <int kR>
__attribute__((target("avx2"))) inline void apply_x32(const uint8_t* y, const TermsX16& t, uint8_t* d,
                                                      __m256i alpha) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i yv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    const __m256i yLo = _mm256_unpacklo_epi8(yv, zero), yHi = _mm256_unpackhi_epi8(yv, zero);
    const __m256i r = _mm256_packus_epi16(_mm256_add_epi16(yLo, _mm256_unpacklo_epi16(t.r, t.r)),
                                          _mm256_add_epi16(yHi, _mm256_unpackhi_epi16(t.r, t.r)));
    const __m256i g = _mm256_packus_epi16(_mm256_sub_epi16(yLo, _mm256_unpacklo_epi16(t.g, t.g)),
                                          _mm256_sub_epi16(yHi, _mm256_unpackhi_epi16(t.g, t.g)));
    const __m256i b = _mm256_packus_epi16(_mm256_add_epi16(yLo, _mm256_unpacklo_epi16(t.b, t.b)),
                                          _mm256_add_epi16(yHi, _mm256_unpackhi_epi16(t.b, t.b)));
    const __m256i first = kR == 0 ? r : b, third = kR == 0 ? b : r;
    const __m256i lo01 = _mm256_unpacklo_epi8(first, g), hi01 = _mm256_unpackhi_epi8(first, g);
    const __m256i lo23 = _mm256_unpacklo_epi8(third, alpha), hi23 = _mm256_unpackhi_epi8(third, alpha);
    // Halves: q0 = pixels 0-3 | 16-19, q1 = 4-7 | 20-23, q2 = 8-11 | 24-27, q3 = 12-15 | 28-31.
    const __m256i q0 = _mm256_unpacklo_epi16(lo01, lo23), q1 = _mm256_unpackhi_epi16(lo01, lo23);
    const __m256i q2 = _mm256_unpacklo_epi16(hi01, hi23), q3 = _mm256_unpackhi_epi16(hi01, hi23);
    __m256i* out = reinterpret_cast<__m256i*>(d);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(q0, q1, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(q2, q3, 0x20));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(q0, q1, 0x31));
    _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(q2, q3, 0x31));
}

template <int kR, bool kPlanar, bool kUFirst>
__attribute__((target("avx2"))) inline int32_t rgba_rows_avx2(const uint8_t* y0, const uint8_t* y1,
                                                              const uint8_t* c0, const uint8_t* c1, uint8_t* dst0,
                                                              uint8_t* dst1, int32_t width, uint8_t alpha,
                                                              const int16_t (&coef)[4]) {
    const __m256i a = _mm256_set1_epi8(char(alpha));
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const ptrdiff_t i = x >> 1;
        TermsX16 t;
        if constexpr (kPlanar) t = load_terms_x16<true, kUFirst>(c0 + i, c1 + i, coef);
        else t = load_terms_x16<false, kUFirst>(c0 + 2 * i, nullptr, coef);
        apply_x32<kR>(y0 + x, t, dst0 + ptrdiff_t(4) * x, a);
        if (y1) apply_x32<kR>(y1 + x, t, dst1 + ptrdiff_t(4) * x, a);
    }
    return x;
}

// What the converters call: AVX2 where the processor has it (libgcc reads the features once, at
// load), then SSE2 for a last 16-pixel step.
template <int kR, bool kPlanar, bool kUFirst>
inline int32_t rgba_rows(const uint8_t* y0, const uint8_t* y1, const uint8_t* c0, const uint8_t* c1,
                         uint8_t* dst0, uint8_t* dst1, int32_t width, uint8_t alpha, const int16_t (&coef)[4]) {
    int32_t x = 0;
    if (__builtin_cpu_supports("avx2")) {
        x = rgba_rows_avx2<kR, kPlanar, kUFirst>(y0, y1, c0, c1, dst0, dst1, width, alpha, coef);
        if (x == width) return x;
    }
    const ptrdiff_t i = x >> 1, cb = kPlanar ? 1 : 2;
    return x + rgba_rows_sse2<kR, kPlanar, kUFirst>(y0 + x, y1 ? y1 + x : nullptr, c0 + cb * i,
                                                     kPlanar ? c1 + i : nullptr, dst0 + ptrdiff_t(4) * x,
                                                     y1 ? dst1 + ptrdiff_t(4) * x : nullptr, width - x, alpha, coef);
}

}  // namespace zvt::yuv_rgb::sse2

#endif
