// Seam search rows. Among the neighbours x - 1, x, x + 1 of the row before, the first strictly
// cheaper one wins in the order x, x - 1, x + 1 (x - 1 beats x only when cheaper, x + 1 beats the
// winner only when cheaper); unreachable cells hold UINT32_MAX and sums saturate just below it.
#include "StitchEngine/ZVT/deghost_seam_rows.h"

#include "StitchEngine/ZVT/deghost_internal.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <immintrin.h>
#endif

namespace zvt::stitch {
namespace {

constexpr uint32_t kUnreachable = kSeamUnreachable;
constexpr uint32_t kCostCap = kSeamCostCap;

inline uint32_t add_cost(uint32_t c, uint32_t m) {
    if (c == kUnreachable) return kUnreachable;
    return c > kCostCap - m ? kCostCap : c + m;
}

// Cell x the plain way; true when it is reachable.
inline bool step_cell(const uint32_t* above, const uint16_t* cells, int32_t Wm, uint32_t* cur, uint16_t* pred,
                      int32_t x) {
    const uint16_t m = cells[x];
    if (m == kDbmInvalid) {
        cur[x] = kUnreachable;
        pred[x] = uint16_t(x == 0 ? 1 : (x == Wm - 1 ? Wm - 2 : x));
        return false;
    }
    int32_t p;
    if (x == 0) {
        p = above[0] < above[1] ? 0 : 1;
    } else if (x == Wm - 1) {
        p = above[Wm - 2] < above[Wm - 1] ? Wm - 2 : Wm - 1;
    } else {
        p = above[x - 1] < above[x] ? x - 1 : x;
        if (above[x + 1] < above[p]) p = x + 1;
    }
    pred[x] = uint16_t(p);
    cur[x] = add_cost(above[p], m);
    return cur[x] != kUnreachable;
}

}  // namespace

bool seam_step_row_plain(const uint32_t* above, const uint16_t* cells, int32_t Wm, uint32_t* cur, uint16_t* pred) {
    bool any = false;
    for (int32_t x = 0; x < Wm; ++x) any = step_cell(above, cells, Wm, cur, pred, x) || any;
    return any;
}

#if !defined(__ARM_NEON) && defined(__SSE2__)
namespace {

// Inner cells from x on, four at a time, while x + 4 <= Wm - 1; returns where it stopped and ORs
// all ones into *reach for every reachable cell.
int32_t steps_sse2(const uint32_t* above, const uint16_t* cells, int32_t Wm, uint32_t* cur, uint16_t* pred,
                   int32_t x, __m128i* reach) {
    // Unsigned order through the sign flip.
    const __m128i flip = _mm_set1_epi32(int32_t(0x80000000u));
    const __m128i inval = _mm_set1_epi32(kDbmInvalid), unreach = _mm_set1_epi32(-1);
    const __m128i capFlipped = _mm_set1_epi32(int32_t(kCostCap ^ 0x80000000u));
    const __m128i one = _mm_set1_epi32(1), four = _mm_set1_epi32(4), zero = _mm_setzero_si128();
    __m128i xs = _mm_add_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(x));
    for (; x + 4 <= Wm - 1; x += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x - 1));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x + 1));
        const __m128i m = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cells + x)), zero);
        const __m128i ab = _mm_cmplt_epi32(_mm_xor_si128(a, flip), _mm_xor_si128(b, flip));
        const __m128i v1 = _mm_or_si128(_mm_and_si128(ab, a), _mm_andnot_si128(ab, b));
        const __m128i p1 = _mm_sub_epi32(xs, _mm_and_si128(ab, one));
        const __m128i cv = _mm_cmplt_epi32(_mm_xor_si128(c, flip), _mm_xor_si128(v1, flip));
        const __m128i v = _mm_or_si128(_mm_and_si128(cv, c), _mm_andnot_si128(cv, v1));
        const __m128i p = _mm_or_si128(_mm_and_si128(cv, _mm_add_epi32(xs, one)), _mm_andnot_si128(cv, p1));
        const __m128i bad = _mm_cmpeq_epi32(m, inval);
        // v + m, capped just below the sentinel where it reaches or passes it (a wrapped sum is
        // below v).
        const __m128i sum = _mm_add_epi32(v, m);
        const __m128i sumF = _mm_xor_si128(sum, flip);
        const __m128i over = _mm_or_si128(_mm_cmplt_epi32(sumF, _mm_xor_si128(v, flip)), _mm_cmpgt_epi32(sumF, capFlipped));
        __m128i cost = _mm_or_si128(_mm_and_si128(over, _mm_set1_epi32(int32_t(kCostCap))), _mm_andnot_si128(over, sum));
        const __m128i gone = _mm_or_si128(bad, _mm_cmpeq_epi32(v, unreach));
        cost = _mm_or_si128(gone, cost);  // all ones where unreachable
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + x), cost);
        // Predecessors fit 16 bits (Wm <= 65535): pack the low halves.
        const __m128i pr = _mm_or_si128(_mm_and_si128(bad, xs), _mm_andnot_si128(bad, p));
        const __m128i pr16 = _mm_packs_epi32(_mm_sub_epi32(pr, _mm_set1_epi32(32768)), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pred + x), _mm_add_epi16(pr16, _mm_set1_epi16(-32768)));
        *reach = _mm_or_si128(*reach, _mm_andnot_si128(_mm_cmpeq_epi32(cost, unreach), _mm_set1_epi32(-1)));
        xs = _mm_add_epi32(xs, four);
    }
    return x;
}

// The AVX2 twin, eight cells a step: the same steps lane by lane.
__attribute__((target("avx2"))) int32_t steps_avx2(const uint32_t* above, const uint16_t* cells, int32_t Wm,
                                                   uint32_t* cur, uint16_t* pred, int32_t x, __m128i* reach) {
    const __m256i flip = _mm256_set1_epi32(int32_t(0x80000000u));
    const __m256i inval = _mm256_set1_epi32(kDbmInvalid), unreach = _mm256_set1_epi32(-1);
    const __m256i capFlipped = _mm256_set1_epi32(int32_t(kCostCap ^ 0x80000000u));
    const __m256i cap = _mm256_set1_epi32(int32_t(kCostCap));
    const __m256i one = _mm256_set1_epi32(1), eight = _mm256_set1_epi32(8), zero = _mm256_setzero_si256();
    __m256i xs = _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(x));
    __m256i r = zero;
    for (; x + 8 <= Wm - 1; x += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + x - 1));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + x));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + x + 1));
        const __m256i m = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + x)));
        const __m256i ab = _mm256_cmpgt_epi32(_mm256_xor_si256(b, flip), _mm256_xor_si256(a, flip));
        const __m256i v1 = _mm256_blendv_epi8(b, a, ab);
        const __m256i p1 = _mm256_sub_epi32(xs, _mm256_and_si256(ab, one));
        const __m256i cv = _mm256_cmpgt_epi32(_mm256_xor_si256(v1, flip), _mm256_xor_si256(c, flip));
        const __m256i v = _mm256_blendv_epi8(v1, c, cv);
        const __m256i p = _mm256_blendv_epi8(p1, _mm256_add_epi32(xs, one), cv);
        const __m256i bad = _mm256_cmpeq_epi32(m, inval);
        const __m256i sum = _mm256_add_epi32(v, m);
        const __m256i sumF = _mm256_xor_si256(sum, flip);
        const __m256i over = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_xor_si256(v, flip), sumF),
                                             _mm256_cmpgt_epi32(sumF, capFlipped));
        __m256i cost = _mm256_blendv_epi8(sum, cap, over);
        cost = _mm256_or_si256(cost, _mm256_or_si256(bad, _mm256_cmpeq_epi32(v, unreach)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + x), cost);
        // Predecessors below 65536: the unsigned pack keeps them; the packs work by halves.
        const __m256i pr = _mm256_blendv_epi8(p, xs, bad);
        const __m256i pr16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(pr, zero), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pred + x), _mm256_castsi256_si128(pr16));
        r = _mm256_or_si256(r, _mm256_xor_si256(_mm256_cmpeq_epi32(cost, unreach), unreach));
        xs = _mm256_add_epi32(xs, eight);
    }
    *reach = _mm_or_si128(*reach, _mm_or_si128(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1)));
    return x;
}

bool step_row_x86(const uint32_t* above, const uint16_t* cells, int32_t Wm, uint32_t* cur, uint16_t* pred,
                  bool wide) {
    // Cells 1 .. Wm - 2 in vector steps (their neighbours x - 1 .. x + 4 or x + 8 lie in the row);
    // the two ends and what is left the plain way.
    if (Wm < 6 || Wm > 65535) return seam_step_row_plain(above, cells, Wm, cur, pred);
    bool any = step_cell(above, cells, Wm, cur, pred, 0);
    __m128i reach = _mm_setzero_si128();
    int32_t x = 1;
    if (wide) x = steps_avx2(above, cells, Wm, cur, pred, x, &reach);
    x = steps_sse2(above, cells, Wm, cur, pred, x, &reach);
    any = any || _mm_movemask_epi8(reach) != 0;
    for (; x < Wm; ++x) any = step_cell(above, cells, Wm, cur, pred, x) || any;
    return any;
}

}  // namespace

bool seam_step_row(const uint32_t* above, const uint16_t* cells, int32_t Wm, uint32_t* cur, uint16_t* pred) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return step_row_x86(above, cells, Wm, cur, pred, avx2);
}

bool seam_step_row_sse2(const uint32_t* above, const uint16_t* cells, int32_t Wm, uint32_t* cur, uint16_t* pred) {
    return step_row_x86(above, cells, Wm, cur, pred, false);
}

#elif defined(__ARM_NEON)

bool seam_step_row(const uint32_t* above, const uint16_t* cells, int32_t Wm, uint32_t* cur, uint16_t* pred) {
    // Cells 1 .. Wm - 2 four at a time (their neighbours x - 1 .. x + 4 lie in the row); the two
    // ends and what is left the plain way.
    if (Wm < 6 || Wm > 65535) return seam_step_row_plain(above, cells, Wm, cur, pred);
    bool any = step_cell(above, cells, Wm, cur, pred, 0);
    int32_t x = 1;
    const uint32x4_t inval = vdupq_n_u32(kDbmInvalid), unreach = vdupq_n_u32(kUnreachable);
    const uint32x4_t cap = vdupq_n_u32(kCostCap);
    uint32x4_t reach = vdupq_n_u32(0);
    uint32_t idx0[4] = {0, 1, 2, 3};
    uint32x4_t xs = vaddq_u32(vld1q_u32(idx0), vdupq_n_u32(1));
    const uint32x4_t one = vdupq_n_u32(1), four = vdupq_n_u32(4);
    for (; x + 4 <= Wm - 1; x += 4) {
        const uint32x4_t a = vld1q_u32(above + x - 1), b = vld1q_u32(above + x), c = vld1q_u32(above + x + 1);
        const uint32x4_t m = vmovl_u16(vld1_u16(cells + x));
        const uint32x4_t ab = vcltq_u32(a, b);
        const uint32x4_t v1 = vbslq_u32(ab, a, b), p1 = vbslq_u32(ab, vsubq_u32(xs, one), xs);
        const uint32x4_t cv = vcltq_u32(c, v1);
        const uint32x4_t v = vbslq_u32(cv, c, v1), p = vbslq_u32(cv, vaddq_u32(xs, one), p1);
        const uint32x4_t bad = vceqq_u32(m, inval);
        // Saturating sum capped just below the sentinel; an unreachable neighbour stays unreachable.
        uint32x4_t cost = vminq_u32(vqaddq_u32(v, m), cap);
        cost = vbslq_u32(vorrq_u32(bad, vceqq_u32(v, unreach)), unreach, cost);
        vst1q_u32(cur + x, cost);
        vst1_u16(pred + x, vmovn_u32(vbslq_u32(bad, xs, p)));
        reach = vorrq_u32(reach, vmvnq_u32(vceqq_u32(cost, unreach)));
        xs = vaddq_u32(xs, four);
    }
    uint32_t r[4];
    vst1q_u32(r, reach);
    any = any || (r[0] | r[1] | r[2] | r[3]) != 0;
    for (; x < Wm; ++x) any = step_cell(above, cells, Wm, cur, pred, x) || any;
    return any;
}

#else

bool seam_step_row(const uint32_t* above, const uint16_t* cells, int32_t Wm, uint32_t* cur, uint16_t* pred) {
    return seam_step_row_plain(above, cells, Wm, cur, pred);
}

#endif

}  // namespace zvt::stitch
