// Row groups of the scan's pre-pass. The vector form takes the usual case, eight candidates whose
// columns rise strictly, in one step (positions and deviations apart, their lanes from one
// subtraction); anything else (fewer than eight left, a repeated or earlier column) goes the
// plain way.
#include "face/detect/row_groups.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace zvt_face {

namespace {

// Lane 0's position: i's column, moved left so that the eight end at xmax at most. False when
// the level is narrower than eight columns or fewer than min_lanes candidates are left.
bool group_base(const int32_t* cand, int32_t i, int32_t count, int32_t xmax, int32_t min_lanes, uint32_t* base) {
    const uint32_t p = uint32_t(cand[2 * i]);
    int32_t x0 = int32_t(p & 511u);
    if (x0 + 7 > xmax) x0 = xmax - 7;
    if (x0 < 0 || i + min_lanes > count) return false;
    // The row's columns x0 .. x0 + 7 are the positions base .. base + 7 (x0 + 7 stays below 512).
    *base = uint32_t(x0) | (p >> 9) << 9;
    return true;
}

#if defined(__SSE2__) || defined(__ARM_NEON)
// The lanes of a strictly rising run of n columns d[0..n): each lane once.
bool fill_rising(const int32_t* d, const int32_t* inv, int32_t n, int32_t i, int32_t min_lanes, RowGroup* g) {
    if (n < min_lanes) return false;
    for (int32_t k = 0; k < 8; ++k) g->inv[k] = 0;
    uint32_t lanes = 0;
    for (int32_t k = 0; k < n; ++k) {
        lanes |= 1u << d[k];
        g->inv[d[k]] = inv[k];
        g->lane[k] = d[k];
    }
    g->lanes = lanes;
    g->end = i + n;
    return true;
}
#endif

}  // namespace

bool row_group_plain(const int32_t* cand, int32_t i, int32_t count, int32_t xmax, int32_t min_lanes, RowGroup* g) {
    uint32_t base;
    if (!group_base(cand, i, count, xmax, min_lanes, &base)) return false;
    // Too few within reach: the min_lanes-th is past it (candidates come in scan order).
    if (uint32_t(cand[2 * (i + min_lanes - 1)]) - base > 7u) return false;
    for (int32_t k = 0; k < 8; ++k) g->inv[k] = 0;
    uint32_t lanes = 0;
    const int32_t end = count - i < 8 ? count : i + 8;
    int32_t j = i, n = 0;
    for (; j < end; ++j) {
        const uint32_t x = uint32_t(cand[2 * j]) - base;
        if (x > 7u) break;
        if (lanes >> x & 1u) {
            if (g->inv[x] != cand[2 * j + 1]) break;
        } else {
            lanes |= 1u << x;
            g->inv[x] = cand[2 * j + 1];
            ++n;
        }
        g->lane[j - i] = int32_t(x);
    }
    if (n < min_lanes) return false;
    g->base = base;
    g->lanes = lanes;
    g->end = j;
    return true;
}

#if defined(__SSE2__)
bool row_group(const int32_t* cand, int32_t i, int32_t count, int32_t xmax, int32_t min_lanes, RowGroup* g) {
    if (count - i < 8) return row_group_plain(cand, i, count, xmax, min_lanes, g);
    uint32_t base;
    if (!group_base(cand, i, count, xmax, min_lanes, &base)) return false;
    const auto* q = reinterpret_cast<const __m128i*>(cand + 2 * i);
    const __m128 q0 = _mm_castsi128_ps(_mm_loadu_si128(q)), q1 = _mm_castsi128_ps(_mm_loadu_si128(q + 1));
    const __m128 q2 = _mm_castsi128_ps(_mm_loadu_si128(q + 2)), q3 = _mm_castsi128_ps(_mm_loadu_si128(q + 3));
    const __m128i b = _mm_set1_epi32(int32_t(base));
    const __m128i d0 = _mm_sub_epi32(_mm_castps_si128(_mm_shuffle_ps(q0, q1, _MM_SHUFFLE(2, 0, 2, 0))), b);
    const __m128i d1 = _mm_sub_epi32(_mm_castps_si128(_mm_shuffle_ps(q2, q3, _MM_SHUFFLE(2, 0, 2, 0))), b);
    // Within the eight columns: d below 8 unsigned, as a signed compare with the top bits flipped.
    const __m128i flip = _mm_set1_epi32(INT32_MIN), eight = _mm_set1_epi32(INT32_MIN + 8);
    const __m128i in0 = _mm_cmpgt_epi32(eight, _mm_xor_si128(d0, flip));
    const __m128i in1 = _mm_cmpgt_epi32(eight, _mm_xor_si128(d1, flip));
    // Rising: each column above the one before (lane 0 above -1).
    const __m128i prev0 = _mm_or_si128(_mm_slli_si128(d0, 4), _mm_setr_epi32(-1, 0, 0, 0));
    const __m128i prev1 = _mm_or_si128(_mm_slli_si128(d1, 4), _mm_srli_si128(d0, 12));
    const __m128i up0 = _mm_and_si128(in0, _mm_cmpgt_epi32(d0, prev0));
    const __m128i up1 = _mm_and_si128(in1, _mm_cmpgt_epi32(d1, prev1));
    const uint32_t inside = uint32_t(_mm_movemask_ps(_mm_castsi128_ps(in0)) |
                                     _mm_movemask_ps(_mm_castsi128_ps(in1)) << 4);
    const uint32_t rising = uint32_t(_mm_movemask_ps(_mm_castsi128_ps(up0)) |
                                     _mm_movemask_ps(_mm_castsi128_ps(up1)) << 4);
    // The leading run of rising columns must end where the columns leave the eight (or at the eighth).
    const int32_t n = __builtin_ctz(~rising);
    if (n != __builtin_ctz(~inside)) return row_group_plain(cand, i, count, xmax, min_lanes, g);
    const __m128i v0 = _mm_castps_si128(_mm_shuffle_ps(q0, q1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i v1 = _mm_castps_si128(_mm_shuffle_ps(q2, q3, _MM_SHUFFLE(3, 1, 3, 1)));
    g->base = base;
    if (n == 8) {
        // Eight rising columns within eight: lanes 0 to 7 in order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g->inv), v0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g->inv + 4), v1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g->lane), d0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g->lane + 4), d1);
        g->lanes = 0xFFu;
        g->end = i + 8;
        return true;
    }
    int32_t d[8], inv[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), d0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4), d1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(inv), v0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(inv + 4), v1);
    return fill_rising(d, inv, n, i, min_lanes, g);
}
#elif defined(__ARM_NEON)
bool row_group(const int32_t* cand, int32_t i, int32_t count, int32_t xmax, int32_t min_lanes, RowGroup* g) {
    if (count - i < 8) return row_group_plain(cand, i, count, xmax, min_lanes, g);
    uint32_t base;
    if (!group_base(cand, i, count, xmax, min_lanes, &base)) return false;
    const int32x4x2_t a = vld2q_s32(cand + 2 * i), c = vld2q_s32(cand + 2 * i + 8);
    const uint32x4_t b = vdupq_n_u32(base);
    const uint32x4_t d0 = vsubq_u32(vreinterpretq_u32_s32(a.val[0]), b);
    const uint32x4_t d1 = vsubq_u32(vreinterpretq_u32_s32(c.val[0]), b);
    const uint32x4_t seven = vdupq_n_u32(7);
    const uint32x4_t in0 = vcleq_u32(d0, seven), in1 = vcleq_u32(d1, seven);
    // Rising: each column above the one before (lane 0 above -1); compared signed, as the columns
    // that count are 0 to 7.
    const int32x4_t s0 = vreinterpretq_s32_u32(d0), s1 = vreinterpretq_s32_u32(d1);
    const int32x4_t prev0 = vextq_s32(vdupq_n_s32(-1), s0, 3), prev1 = vextq_s32(s0, s1, 3);
    const uint32x4_t up0 = vandq_u32(in0, vcgtq_s32(s0, prev0)), up1 = vandq_u32(in1, vcgtq_s32(s1, prev1));
    // One bit a lane.
    const uint32x4_t bits = {1u, 2u, 4u, 8u};
    auto mask = [&bits](uint32x4_t lo, uint32x4_t hi) {
        const uint32x4_t m = vorrq_u32(vandq_u32(lo, bits), vshlq_n_u32(vandq_u32(hi, bits), 4));
        const uint32x2_t p = vpadd_u32(vget_low_u32(m), vget_high_u32(m));
        return vget_lane_u32(vpadd_u32(p, p), 0);
    };
    const uint32_t inside = mask(in0, in1), rising = mask(up0, up1);
    const int32_t n = __builtin_ctz(~rising);
    if (n != __builtin_ctz(~inside)) return row_group_plain(cand, i, count, xmax, min_lanes, g);
    g->base = base;
    if (n == 8) {
        vst1q_s32(g->inv, a.val[1]);
        vst1q_s32(g->inv + 4, c.val[1]);
        vst1q_s32(g->lane, s0);
        vst1q_s32(g->lane + 4, s1);
        g->lanes = 0xFFu;
        g->end = i + 8;
        return true;
    }
    int32_t d[8], inv[8];
    vst1q_s32(d, s0);
    vst1q_s32(d + 4, s1);
    vst1q_s32(inv, a.val[1]);
    vst1q_s32(inv + 4, c.val[1]);
    return fill_rising(d, inv, n, i, min_lanes, g);
}
#else
bool row_group(const int32_t* cand, int32_t i, int32_t count, int32_t xmax, int32_t min_lanes, RowGroup* g) {
    return row_group_plain(cand, i, count, xmax, min_lanes, g);
}
#endif

}  // namespace zvt_face
