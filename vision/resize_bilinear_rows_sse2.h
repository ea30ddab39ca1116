// SSE2 forms of the bilinear resizers' row kernels (x86-64 baseline), an SSSE3 horizontal pass
// for tables at a whole step and an AVX2 vertical blend (both chosen at run time). Each kernel does whole vector steps and returns how many columns (or
// pairs) it did; the caller hands the rest of the row to the plain reference, so every width gives
// the reference's bytes.
#ifndef ZVT_VISION_RESIZE_BILINEAR_ROWS_SSE2_H
#define ZVT_VISION_RESIZE_BILINEAR_ROWS_SSE2_H

#include <emmintrin.h>
#include <immintrin.h>

#include <cstddef>

#include <cstdint>
#include <cstring>

namespace zvt::resize::sse2 {

// The two bytes at p as one little-endian 16-bit value: the low byte is p[0].
inline int load_pair(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Eight table entries, one 16-bit lane each: lane k holds the bytes src[c[k * stride]] (low) and
// src[c[k * stride] + 1] (high). The two halves are gathered apart and joined, so the inserts form
// two short chains instead of one of eight.
template <int kStride> inline __m128i load_pairs_x8(const uint8_t* src, const uint16_t* c) {
    __m128i lo = _mm_cvtsi32_si128(load_pair(src + c[0]));
    __m128i hi = _mm_cvtsi32_si128(load_pair(src + c[4 * kStride]));
    lo = _mm_insert_epi16(lo, load_pair(src + c[1 * kStride]), 1);
    hi = _mm_insert_epi16(hi, load_pair(src + c[5 * kStride]), 1);
    lo = _mm_insert_epi16(lo, load_pair(src + c[2 * kStride]), 2);
    hi = _mm_insert_epi16(hi, load_pair(src + c[6 * kStride]), 2);
    lo = _mm_insert_epi16(lo, load_pair(src + c[3 * kStride]), 3);
    hi = _mm_insert_epi16(hi, load_pair(src + c[7 * kStride]), 3);
    return _mm_unpacklo_epi64(lo, hi);
}

// Grey rows, 8 columns a step: s1*256 is the high byte of each loaded pair in place, and
// s1*256 + (s0 - s1)*w lies in 0..65280, so the wrapping 16-bit sum is the value.
inline int32_t interpolate_grey(const uint8_t* src, const uint16_t* cols, int32_t dstW,
                                uint16_t* out) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    int32_t j = 0;
    for (; j + 8 <= dstW; j += 8) {
        const uint16_t* c = cols + 2 * j;
        // Weights are the odd entries of the table; at most 256, so the signed pack keeps them.
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8));
        const __m128i w = _mm_packs_epi32(_mm_srli_epi32(c0, 16), _mm_srli_epi32(c1, 16));
        const __m128i p = load_pairs_x8<2>(src, c);
        const __m128i diff = _mm_sub_epi16(_mm_and_si128(p, lowBytes), _mm_srli_epi16(p, 8));
        const __m128i v = _mm_add_epi16(_mm_andnot_si128(lowBytes, p), _mm_mullo_epi16(diff, w));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), v);
    }
    return j;
}

// Columns at a whole step: column j samples source byte j * k with weight 256 (a width divided
// exactly), so its 8.8 value is that byte times 256 and no pair needs gathering. Sixteen columns a
// step take the k 16-byte loads covering bytes j * k .. j * k + 16k - 1, one byte shuffle each.
constexpr int32_t kMaxWholeStep = 8;

struct WholeStep {
    int32_t k = 0;        // the step; 0 when the table is not at a whole step
    int32_t columns = 0;  // leading columns taken this way, a multiple of 16
    __m128i masks[kMaxWholeStep];
};

// The whole step of a column table, if any: its leading columns at j * k of weight 256, in steps
// of 16 whose loads end within the srcW-byte row. Columns == 0 when none qualify.
inline WholeStep whole_step(const uint16_t* cols, int32_t srcW, int32_t dstW) {
    WholeStep ws;
    if (dstW < 16) return ws;
    const int32_t k = int32_t(cols[2]) - int32_t(cols[0]);
    if (cols[0] != 0 || k < 1 || k > kMaxWholeStep) return ws;
    int32_t run = 0;
    while (run < dstW && int32_t(cols[2 * run]) == run * k && cols[2 * run + 1] == 256) ++run;
    int32_t columns = 0;
    while (columns + 16 <= run && (columns + 16) * k <= srcW) columns += 16;
    if (columns == 0) return ws;
    ws.k = k;
    ws.columns = columns;
    for (int32_t m = 0; m < k; ++m) {
        alignas(16) uint8_t mask[16];
        for (int32_t o = 0; o < 16; ++o) {
            const int32_t at = o * k - 16 * m;
            mask[o] = at >= 0 && at < 16 ? uint8_t(at) : uint8_t(0x80);
        }
        ws.masks[m] = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
    }
    return ws;
}

__attribute__((target("ssse3"))) inline int32_t interpolate_whole_step_ssse3(const uint8_t* src, const WholeStep& ws,
                                                                            uint16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const int32_t k = ws.k;
    for (int32_t j = 0; j < ws.columns; j += 16) {
        const uint8_t* s = src + ptrdiff_t(j) * k;
        __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), ws.masks[0]);
        for (int32_t m = 1; m < k; ++m)
            v = _mm_or_si128(v, _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * m)),
                                                 ws.masks[m]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_unpacklo_epi8(zero, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j + 8), _mm_unpackhi_epi8(zero, v));
    }
    return ws.columns;
}

// Columns under two source bytes apart whose indices repeat every 16 columns (a step of p / 16
// or p / 8, as 480 -> 256): the 16 columns of a step then read at most 32 bytes from their first
// index, so two 16-byte loads and four byte shuffles give their eight-lane pairs (low byte s0,
// high byte s1) instead of 16 two-byte gathers. The arithmetic is interpolate_grey's.
struct ShortStep {
    int32_t columns = 0;  // leading columns taken this way, a multiple of 16
    __m128i masks[4];     // columns 0-7 from bytes 0-15 and 16-31, then columns 8-15
};

inline ShortStep short_step(const uint16_t* cols, int32_t srcW, int32_t dstW) {
    ShortStep ss;
    if (dstW < 16) return ss;
    for (int32_t t = 0; t < 16; ++t)
        if (int32_t(cols[2 * t]) - int32_t(cols[0]) > 30 || cols[2 * t] < cols[0]) return ss;
    int32_t columns = 0;
    while (columns + 16 <= dstW && int32_t(cols[2 * columns]) + 32 <= srcW) {
        bool same = true;
        for (int32_t t = 0; t < 16 && same; ++t)
            same = int32_t(cols[2 * (columns + t)]) - int32_t(cols[2 * columns]) ==
                   int32_t(cols[2 * t]) - int32_t(cols[0]);
        if (!same) break;
        columns += 16;
    }
    if (columns == 0) return ss;
    ss.columns = columns;
    for (int32_t half = 0; half < 2; ++half) {
        for (int32_t from = 0; from < 2; ++from) {
            alignas(16) uint8_t mask[16];
            for (int32_t o = 0; o < 16; ++o) {
                const int32_t at = int32_t(cols[2 * (8 * half + o / 2)]) - int32_t(cols[0]) + (o & 1) - 16 * from;
                mask[o] = at >= 0 && at < 16 ? uint8_t(at) : uint8_t(0x80);
            }
            ss.masks[2 * half + from] = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
        }
    }
    return ss;
}

__attribute__((target("ssse3"))) inline int32_t interpolate_short_step_ssse3(const uint8_t* src, const uint16_t* cols,
                                                                            const ShortStep& ss, uint16_t* out) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    for (int32_t j = 0; j < ss.columns; j += 16) {
        const uint16_t* c = cols + 2 * j;
        const uint8_t* s = src + c[0];
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        for (int32_t half = 0; half < 2; ++half) {
            const uint16_t* ch = c + 16 * half;
            const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ch));
            const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ch + 8));
            const __m128i w = _mm_packs_epi32(_mm_srli_epi32(c0, 16), _mm_srli_epi32(c1, 16));
            const __m128i p = _mm_or_si128(_mm_shuffle_epi8(lo, ss.masks[2 * half]),
                                           _mm_shuffle_epi8(hi, ss.masks[2 * half + 1]));
            const __m128i diff = _mm_sub_epi16(_mm_and_si128(p, lowBytes), _mm_srli_epi16(p, 8));
            const __m128i v = _mm_add_epi16(_mm_andnot_si128(lowBytes, p), _mm_mullo_epi16(diff, w));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j + 8 * half), v);
        }
    }
    return ss.columns;
}

// Chroma pairs of an interleaved 4:2:0 row, 8 pairs a step: one 16-bit load per pair.
inline int32_t gather_pairs(const uint8_t* src, const uint16_t* list, int32_t pairs, uint8_t* dst) {
    int32_t k = 0;
    for (; k + 8 <= pairs; k += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * k), load_pairs_x8<1>(src, list + k));
    return k;
}

// a*wy + b*(256 - wy) of 8 values in 32-bit lanes (at most 65,280 * 256), shifted right 16.
inline __m128i blend_x8(__m128i a, __m128i b, __m128i wa, __m128i wb) {
    const __m128i aLo = _mm_mullo_epi16(a, wa), aHi = _mm_mulhi_epu16(a, wa);
    const __m128i bLo = _mm_mullo_epi16(b, wb), bHi = _mm_mulhi_epu16(b, wb);
    const __m128i s0 = _mm_add_epi32(_mm_unpacklo_epi16(aLo, aHi), _mm_unpacklo_epi16(bLo, bHi));
    const __m128i s1 = _mm_add_epi32(_mm_unpackhi_epi16(aLo, aHi), _mm_unpackhi_epi16(bLo, bHi));
    // Each result is at most 255: the signed pack keeps it.
    return _mm_packs_epi32(_mm_srli_epi32(s0, 16), _mm_srli_epi32(s1, 16));
}

// A destination row from two source rows in one pass, 8 columns a step: both rows' pairs come from
// the same table entries and their 8.8 values are blended in registers (no row buffers). The same
// bytes as interpolating each row and blending them; a row on a sample (wy 256) reads only srcA.
inline int32_t blend_two_rows(const uint8_t* srcA, const uint8_t* srcB, const uint16_t* cols,
                              int32_t dstW, int32_t wy, uint8_t* dst) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i wa = _mm_set1_epi16(int16_t(wy));
    const __m128i wb = _mm_set1_epi16(int16_t(256 - wy));
    auto value = [&](__m128i p, __m128i w) {
        const __m128i diff = _mm_sub_epi16(_mm_and_si128(p, lowBytes), _mm_srli_epi16(p, 8));
        return _mm_add_epi16(_mm_andnot_si128(lowBytes, p), _mm_mullo_epi16(diff, w));
    };
    int32_t j = 0;
    for (; j + 8 <= dstW; j += 8) {
        const uint16_t* c = cols + 2 * j;
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8));
        const __m128i w = _mm_packs_epi32(_mm_srli_epi32(c0, 16), _mm_srli_epi32(c1, 16));
        const __m128i a = value(load_pairs_x8<2>(srcA, c), w);
        const __m128i r = wy == 256 ? _mm_srli_epi16(a, 8) : blend_x8(a, value(load_pairs_x8<2>(srcB, c), w), wa, wb);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(r, r));
    }
    return j;
}

// The vertical blend, 16 values a step; the same bytes as b*256 + (a - b)*wy >> 16. A row on a
// sample (wy 256) is a*256 >> 16: each value's high byte.
inline int32_t blend_rows(const uint16_t* a, const uint16_t* b, uint8_t* dst, int32_t count,
                          int32_t wy) {
    int32_t i = 0;
    if (wy == 256) {
        for (; i + 16 <= count; i += 16) {
            const __m128i* pa = reinterpret_cast<const __m128i*>(a + i);
            const __m128i lo = _mm_srli_epi16(_mm_loadu_si128(pa), 8);
            const __m128i hi = _mm_srli_epi16(_mm_loadu_si128(pa + 1), 8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
        }
        return i;
    }
    const __m128i wa = _mm_set1_epi16(int16_t(wy));
    const __m128i wb = _mm_set1_epi16(int16_t(256 - wy));
    for (; i + 16 <= count; i += 16) {
        const __m128i* pa = reinterpret_cast<const __m128i*>(a + i);
        const __m128i* pb = reinterpret_cast<const __m128i*>(b + i);
        const __m128i lo = blend_x8(_mm_loadu_si128(pa), _mm_loadu_si128(pb), wa, wb);
        const __m128i hi = blend_x8(_mm_loadu_si128(pa + 1), _mm_loadu_si128(pb + 1), wa, wb);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
    return i;
}

// a*wy + b*(256 - wy) >> 16 of 16 values in 16-bit lanes: the high halves of the two products
// plus the carry out of their low halves (the sum stays below 2^24, so the carry is 0 or 1).
__attribute__((target("avx2"))) inline __m256i blend_x16_avx2(__m256i a, __m256i b, __m256i wa, __m256i wb) {
    const __m256i aLo = _mm256_mullo_epi16(a, wa), aHi = _mm256_mulhi_epu16(a, wa);
    const __m256i bLo = _mm256_mullo_epi16(b, wb), bHi = _mm256_mulhi_epu16(b, wb);
    const __m256i lo = _mm256_add_epi16(aLo, bLo);
    const __m256i carry = _mm256_srli_epi16(
        _mm256_or_si256(_mm256_and_si256(aLo, bLo), _mm256_andnot_si256(lo, _mm256_or_si256(aLo, bLo))), 15);
    return _mm256_add_epi16(_mm256_add_epi16(aHi, bHi), carry);
}

// The vertical blend, 32 values a step (the pack works per 128-bit lane; the permute puts the
// four 8-byte quarters back in order); the same bytes as the SSE2 and plain forms.
__attribute__((target("avx2"))) inline int32_t blend_rows_avx2(const uint16_t* a, const uint16_t* b, uint8_t* dst,
                                                               int32_t count, int32_t wy) {
    int32_t i = 0;
    auto store = [&](__m256i lo, __m256i hi) __attribute__((target("avx2"))) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8));
    };
    if (wy == 256) {
        for (; i + 32 <= count; i += 32) {
            const __m256i* pa = reinterpret_cast<const __m256i*>(a + i);
            store(_mm256_srli_epi16(_mm256_loadu_si256(pa), 8), _mm256_srli_epi16(_mm256_loadu_si256(pa + 1), 8));
        }
        return i;
    }
    const __m256i wa = _mm256_set1_epi16(int16_t(wy));
    const __m256i wb = _mm256_set1_epi16(int16_t(256 - wy));
    for (; i + 32 <= count; i += 32) {
        const __m256i* pa = reinterpret_cast<const __m256i*>(a + i);
        const __m256i* pb = reinterpret_cast<const __m256i*>(b + i);
        store(blend_x16_avx2(_mm256_loadu_si256(pa), _mm256_loadu_si256(pb), wa, wb),
              blend_x16_avx2(_mm256_loadu_si256(pa + 1), _mm256_loadu_si256(pb + 1), wa, wb));
    }
    return i;
}

}  // namespace zvt::resize::sse2

#endif
