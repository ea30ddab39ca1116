// Block costs of luma (sums and means of differences over two equally sized blocks, grey and
// packed 4:2:2) and the correlation score of two self-correlation maps. The block costs run for
// every candidate of the displacement searches; they check nothing and allocate nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "image/luminance_rows.h"
#include "zvt_image.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zvt::img {

uint32_t sad_row_c(const uint8_t* a, const uint8_t* b, int32_t n) {
    uint32_t s = 0;
    for (int32_t x = 0; x < n; ++x) s += uint32_t(std::abs(int32_t(a[x]) - int32_t(b[x])));
    return s;
}

uint32_t signed_diff_row_c(const uint8_t* a, const uint8_t* b, int32_t n) {
    uint32_t s = 0;
    for (int32_t x = 0; x < n; ++x) s += uint32_t(int32_t(a[x]) - int32_t(b[x]));
    return s;
}

#if defined(__ARM_NEON)
// 16 pixels per step into eight 16-bit lanes; a lane gains at most 2 x 255 per step, so the
// lanes are widened every 128 steps before they could overflow.
uint32_t sad_row_neon(const uint8_t* a, const uint8_t* b, int32_t n) {
    uint32_t s = 0;
    int32_t x = 0;
    uint32x4_t total = vdupq_n_u32(0);
    while (n - x >= 16) {
        uint16x8_t acc = vdupq_n_u16(0);
        for (int32_t k = 0; k < 128 && n - x >= 16; ++k, x += 16) {
            const uint8x16_t va = vld1q_u8(a + x), vb = vld1q_u8(b + x);
            acc = vabal_u8(acc, vget_low_u8(va), vget_low_u8(vb));
            acc = vabal_u8(acc, vget_high_u8(va), vget_high_u8(vb));
        }
        total = vpadalq_u16(total, acc);
    }
    const uint64x2_t t2 = vpaddlq_u32(total);
    s = uint32_t(vgetq_lane_u64(t2, 0) + vgetq_lane_u64(t2, 1));
    return s + sad_row_c(a + x, b + x, n - x);
}
#endif

#if defined(__SSE2__) && !defined(__ARM_NEON)
// 16 pixels per step: each half's absolute differences summed exactly into a 64-bit lane; the
// 32-bit result wraps as the plain sum does.
uint32_t sad_row_sse2(const uint8_t* a, const uint8_t* b, int32_t n) {
    __m128i total = _mm_setzero_si128();
    int32_t x = 0;
    for (; n - x >= 16; x += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        total = _mm_add_epi64(total, _mm_sad_epu8(va, vb));
    }
    const uint64_t lanes = uint64_t(_mm_cvtsi128_si64(total)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
    return uint32_t(lanes) + sad_row_c(a + x, b + x, n - x);
}

namespace {

// Bytes [r, r + 16) keep the last r bytes of a 16-byte load (r in 0..16).
alignas(16) constexpr uint8_t kTailMask[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

// The last 1-15 columns of a row of at least 16 come from one load ending at the row's end, its
// columns already summed masked to zero in both rows (|0 - 0| adds nothing); rows of 8-15 take
// two 8-byte loads the same way. The 64-bit lanes cannot overflow for any block a 32-bit area
// describes, and their low 32 bits are the plain wrapping sum.
uint32_t sad_block_sse2(const uint8_t* a, const uint8_t* b, int32_t W, int32_t H, int32_t pitchA,
                        int32_t pitchB) {
    if (W < 8 || H <= 0) {
        uint32_t s = 0;
        for (int32_t y = 0; y < H; ++y)
            s += sad_row_c(a + ptrdiff_t(y) * pitchA, b + ptrdiff_t(y) * pitchB, W);
        return s;
    }
    __m128i total = _mm_setzero_si128();
    if (W < 16) {
        const __m128i mask = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kTailMask + 8 + (W - 8)));
        for (int32_t y = 0; y < H; ++y) {
            const uint8_t* ra = a + ptrdiff_t(y) * pitchA;
            const uint8_t* rb = b + ptrdiff_t(y) * pitchB;
            const __m128i va = _mm_unpacklo_epi64(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ra)),
                _mm_and_si128(mask, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ra + W - 8))));
            const __m128i vb = _mm_unpacklo_epi64(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rb)),
                _mm_and_si128(mask, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rb + W - 8))));
            total = _mm_add_epi64(total, _mm_sad_epu8(va, vb));
        }
    } else {
        const int32_t full = W & ~15, r = W - full;
        const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTailMask + r));
        for (int32_t y = 0; y < H; ++y) {
            const uint8_t* ra = a + ptrdiff_t(y) * pitchA;
            const uint8_t* rb = b + ptrdiff_t(y) * pitchB;
            for (int32_t x = 0; x < full; x += 16) {
                const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + x));
                const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + x));
                total = _mm_add_epi64(total, _mm_sad_epu8(va, vb));
            }
            if (r != 0) {
                const __m128i va = _mm_and_si128(mask, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + W - 16)));
                const __m128i vb = _mm_and_si128(mask, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + W - 16)));
                total = _mm_add_epi64(total, _mm_sad_epu8(va, vb));
            }
        }
    }
    const uint64_t lanes = uint64_t(_mm_cvtsi128_si64(total)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
    return uint32_t(lanes);
}
#endif

uint32_t sad_row(const uint8_t* a, const uint8_t* b, int32_t n) {
#if defined(__ARM_NEON)
    return sad_row_neon(a, b, n);
#elif defined(__SSE2__)
    return sad_row_sse2(a, b, n);
#else
    return sad_row_c(a, b, n);
#endif
}

}  // namespace zvt::img

namespace {

using zvt::img::sad_row;

// The area is a 32-bit product whatever the dimensions; wrap instead of overflowing.
int32_t area_i32(int32_t w, int32_t h) { return int32_t(uint32_t(w) * uint32_t(h)); }

// Byte offset of the luma of pixel x in the three packed 4:2:2 layouts.
enum class Packed { A, B, C };

template <Packed L>
inline int32_t luma_offset(int32_t x) {
    const int32_t group = 4 * (x >> 1), odd = x & 1;
    if constexpr (L == Packed::A) return group + 2 * odd;
    if constexpr (L == Packed::B) return group + 2 * (1 - odd);
    return group + odd;
}

// Sum over rows of |a(x + sa) - b(x + sb)| for x < n; sa and sb are 0 or 1.
template <Packed L>
uint32_t packed_sum(const uint8_t* a, const uint8_t* b, int32_t n, int32_t H, int32_t pitchA,
                    int32_t pitchB, int32_t sa, int32_t sb) {
    uint32_t s = 0;
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* ra = a + ptrdiff_t(y) * pitchA;
        const uint8_t* rb = b + ptrdiff_t(y) * pitchB;
        for (int32_t x = 0; x < n; ++x)
            s += uint32_t(std::abs(int32_t(ra[luma_offset<L>(x + sa)]) -
                                   int32_t(rb[luma_offset<L>(x + sb)])));
    }
    return s;
}

template <Packed L>
float packed_mean(const uint8_t* a, const uint8_t* b, int32_t W, int32_t H, int32_t pitchA,
                  int32_t pitchB, int32_t shift) {
    // Whole pixel pairs only; a width below 2 reads nothing, so no shifted read reaches past it.
    const int32_t w2 = W & ~1;  // rounded down to even, also below zero
    uint32_t s = 0;
    if (w2 > 0 && shift >= 0 && shift <= 3) {
        static constexpr int32_t kA[4] = {1, 0, 1, 0};
        static constexpr int32_t kB[4] = {0, 1, 1, 0};
        s = packed_sum<L>(a, b, w2, H, pitchA, pitchB, kA[shift], kB[shift]);
    }
    return float(s) / float(area_i32(H, w2));
}

}  // namespace

uint32_t GreyDiff(const uint8_t* a, const uint8_t* b, int32_t W, int32_t H, int32_t pitchA,
                  int32_t pitchB) {
#if defined(__SSE2__) && !defined(__ARM_NEON)
    return zvt::img::sad_block_sse2(a, b, W, H, pitchA, pitchB);
#else
    uint32_t s = 0;
    for (int32_t y = 0; y < H; ++y)
        s += sad_row(a + ptrdiff_t(y) * pitchA, b + ptrdiff_t(y) * pitchB, W);
    return s;
#endif
}

float MPL_LuminanceAverageDifferenceABS_Grey(const uint8_t* a, const uint8_t* b, int32_t W,
                                             int32_t H, int32_t pitchA, int32_t pitchB,
                                             MMemMgr /*hMem*/) {
    const uint32_t s = GreyDiff(a, b, W, H, pitchA, pitchB);
    // An empty block keeps the IEEE quotient (NaN, -0.0 or +0.0); the searches skip such blocks.
    return float(int32_t(s)) / float(area_i32(W, H));
}

float MPL_LuminanceAverageDifference_Grey(const uint8_t* a, const uint8_t* b, int32_t W, int32_t H,
                                          int32_t pitchA, int32_t pitchB) {
    uint32_t s = 0;
    for (int32_t y = 0; y < H; ++y)
        s += zvt::img::signed_diff_row_c(a + ptrdiff_t(y) * pitchA, b + ptrdiff_t(y) * pitchB, W);
    return float(int32_t(s)) / float(area_i32(W, H));
}

float MPL_LuminanceAverageDifference_422C_1(const uint8_t* a, const uint8_t* b, int32_t W,
                                            int32_t H, int32_t pitchA, int32_t pitchB) {
    return packed_mean<Packed::A>(a, b, W, H, pitchA, pitchB, 3);
}

float MPL_LuminanceAverageDifference_422C_2(const uint8_t* a, const uint8_t* b, int32_t W,
                                            int32_t H, int32_t pitchA, int32_t pitchB,
                                            int32_t shift) {
    return packed_mean<Packed::B>(a, b, W, H, pitchA, pitchB, shift);
}

float MPL_LuminanceAverageDifference_422C_3(const uint8_t* a, const uint8_t* b, int32_t W,
                                            int32_t H, int32_t pitchA, int32_t pitchB,
                                            int32_t shift) {
    return packed_mean<Packed::C>(a, b, W, H, pitchA, pitchB, shift);
}

int32_t MPL_CrossCorrelation(const uint8_t* luma1, const uint8_t* luma2, const int16_t* map1,
                             const int16_t* map2, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
                             int32_t dx, int32_t dy) {
    constexpr int32_t kDark = 27;  // luma below this carries no structure
    // The interior of the overlap less a one-pixel border of each image; only rows that exist
    // in both images are scored, however few.
    const int64_t xs = std::max<int64_t>(dx, 0) + 1;
    const int64_t xe = std::min<int64_t>(int64_t(w2) - 2 + dx, int64_t(w1) - 2);
    const int64_t ys = std::max<int64_t>(dy, 0) + 1;
    const int64_t ye = std::min<int64_t>(int64_t(h2) - 2 + dy, int64_t(h1) - 2);
    int64_t s = 0, n = 0;
    for (int64_t y = ys; y <= ye; ++y) {
        const ptrdiff_t r1 = ptrdiff_t(y * w1), r2 = ptrdiff_t((y - dy) * w2);
        for (int64_t x = xs; x <= xe; ++x) {
            const ptrdiff_t i1 = r1 + ptrdiff_t(x), i2 = r2 + ptrdiff_t(x - dx);
            const bool lit1 = luma1[i1] >= kDark, lit2 = luma2[i2] >= kDark;
            if (!lit1 && !lit2) continue;
            ++n;
            if (lit1 != lit2) {
                s -= 256;
                continue;
            }
            const int64_t a = map1[i1], b = map2[i2];
            if (a == b) {
                s += a != 0 ? 256 : 0;
            } else if (a == -b) {
                s -= 256;
            } else {
                // 64-bit so that map values beyond the self-correlation range cannot overflow.
                s += (512 * a * b) / (a * a + b * b);
            }
        }
    }
    return n == 0 ? 0 : int32_t((1000 * s) / n);
}
