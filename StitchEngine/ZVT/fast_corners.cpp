// FAST-9 corners: segment test on the 16-pixel circle of radius 3, bisection score and 3x3
// non-maximum suppression. Every block comes from g_FastMemHeader.
#include <cstring>
#include <initializer_list>

#include "StitchEngine/ZVT/fast_corner_score.h"
#include "zvt_registration.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

PoolHeader* g_FastMemHeader = nullptr;

namespace {

constexpr int32_t kBorder = 5;
constexpr int32_t kInitialCapacity = 512;

constexpr int32_t kCircleDx[16] = {0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1};
constexpr int32_t kCircleDy[16] = {3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3};

void* fast_alloc_zeroed(size_t bytes) {
    if (bytes > UINT32_MAX) return nullptr;
    void* p = MMemAlloc_EX(g_FastMemHeader, uint32_t(bytes ? bytes : 1));
    if (p) memset(p, 0, bytes);
    return p;
}

void fast_free(void* p) {
    if (p) MMemFree_EX(g_FastMemHeader, p);
}

// True when 9 ring-consecutive bits (wrapping 15 -> 0) of the 16-bit mask are set.
inline bool has_arc9(uint32_t m) {
    uint32_t w = m | (m << 16);
    uint32_t r = w & (w >> 1);  // runs of 2
    r &= r >> 2;                // runs of 4
    r &= r >> 4;                // runs of 8
    r &= w >> 8;                // runs of 9
    return (r & 0xFFFFu) != 0;
}

// 2 when v is brighter than hi, 1 when darker than lo, else 0.
inline uint32_t ring_class(int32_t v, int32_t lo, int32_t hi) { return (uint32_t(v > hi) << 1) | uint32_t(v < lo); }

// Segment test. A 9-arc holds one of every two opposite circle positions (k, k + 8), so each opposite
// pair must hold a brighter (or a darker) pixel: most pixels are rejected after reading one or two
// pairs; the survivors get the exact arc check.
inline bool segment_test(const uint8_t* p, const int32_t* o, int32_t t) {
    const int32_t c = p[0];
    const int32_t hi = c + t;
    const int32_t lo = c - t;
    uint32_t d = ring_class(p[o[0]], lo, hi) | ring_class(p[o[8]], lo, hi);
    if (d == 0) return false;
    d &= ring_class(p[o[4]], lo, hi) | ring_class(p[o[12]], lo, hi);
    if (d == 0) return false;
    d &= ring_class(p[o[2]], lo, hi) | ring_class(p[o[10]], lo, hi);
    d &= ring_class(p[o[6]], lo, hi) | ring_class(p[o[14]], lo, hi);
    if (d == 0) return false;
    d &= ring_class(p[o[1]], lo, hi) | ring_class(p[o[9]], lo, hi);
    d &= ring_class(p[o[3]], lo, hi) | ring_class(p[o[11]], lo, hi);
    d &= ring_class(p[o[5]], lo, hi) | ring_class(p[o[13]], lo, hi);
    d &= ring_class(p[o[7]], lo, hi) | ring_class(p[o[15]], lo, hi);
    if (d == 0) return false;
    uint32_t bright = 0;
    uint32_t dark = 0;
    for (int32_t k = 0; k < 16; ++k) {
        const int32_t v = p[o[k]];
        bright |= uint32_t(v > hi) << k;
        dark |= uint32_t(v < lo) << k;
    }
    return ((d & 2) && has_arc9(bright)) || ((d & 1) && has_arc9(dark));
}

// Bit i set when pixel p[i] (i < 16) may pass the segment test: for brighter or for darker, each of
// the four opposite pairs (0, 8), (4, 12), (2, 10), (6, 14) holds a pixel beyond the threshold.
// Every 9-arc holds one pixel of every opposite pair, so no corner is dropped; the exact test
// decides. t >= 0: the saturated c + t and c - t then compare exactly as the unsaturated ones.
inline uint32_t fast9_candidates16_plain(const uint8_t* p, const int32_t* o, int32_t t) {
    uint32_t bits = 0;
    for (int32_t i = 0; i < 16; ++i) {
        const int32_t c = p[i], hi = c + t, lo = c - t;
        uint32_t d = 3;
        for (int32_t k : {0, 4, 2, 6}) d &= ring_class(p[i + o[k]], lo, hi) | ring_class(p[i + o[k + 8]], lo, hi);
        bits |= uint32_t(d != 0) << i;
    }
    return bits;
}

#if defined(__ARM_NEON)
inline uint32_t fast9_candidates16(const uint8_t* p, const int32_t* o, int32_t t) {
    const uint8x16_t c = vld1q_u8(p), tv = vdupq_n_u8(uint8_t(t > 255 ? 255 : t));
    const uint8x16_t hi = vqaddq_u8(c, tv), lo = vqsubq_u8(c, tv);
    uint8x16_t bright = vdupq_n_u8(0xFF), dark = bright;
    for (int32_t k : {0, 4, 2, 6}) {
        const uint8x16_t a = vld1q_u8(p + o[k]), b = vld1q_u8(p + o[k + 8]);
        bright = vandq_u8(bright, vorrq_u8(vcgtq_u8(a, hi), vcgtq_u8(b, hi)));
        dark = vandq_u8(dark, vorrq_u8(vcltq_u8(a, lo), vcltq_u8(b, lo)));
    }
    // One bit per byte, then the bytes' bits gathered into 16.
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t m = vandq_u8(vorrq_u8(bright, dark), weights);
    const uint8x8_t s = vpadd_u8(vget_low_u8(m), vget_high_u8(m));
    const uint8x8_t s2 = vpadd_u8(s, s);
    const uint8x8_t s3 = vpadd_u8(s2, s2);
    return uint32_t(vget_lane_u8(s3, 0)) | uint32_t(vget_lane_u8(s3, 1)) << 8;
}

// Lane i all ones when some 9-arc of the 16 lane masks v[k] is all zero: the arcs' ORs by doubling
// (pairs, fours, eights, then the ninth).
inline uint8x16_t zero_arc9(const uint8x16_t* v) {
    uint8x16_t a[16], b[16];
    for (int k = 0; k < 16; ++k) a[k] = vorrq_u8(v[k], v[(k + 1) & 15]);
    for (int k = 0; k < 16; ++k) b[k] = vorrq_u8(a[k], a[(k + 2) & 15]);
    for (int k = 0; k < 16; ++k) a[k] = vorrq_u8(b[k], b[(k + 4) & 15]);
    uint8x16_t all = vdupq_n_u8(0xFF);
    for (int k = 0; k < 16; ++k) all = vandq_u8(all, vorrq_u8(a[k], v[(k + 8) & 15]));
    return vceqq_u8(all, vdupq_n_u8(0));
}

// Bit i set when pixel p[i] (i < 16) passes the segment test. t >= 0, as above.
inline uint32_t fast9_corners16(const uint8_t* p, const int32_t* o, int32_t t) {
    const uint8x16_t c = vld1q_u8(p), tv = vdupq_n_u8(uint8_t(t > 255 ? 255 : t));
    const uint8x16_t hi = vqaddq_u8(c, tv), lo = vqsubq_u8(c, tv);
    uint8x16_t notBright[16], notDark[16];
    for (int k = 0; k < 16; ++k) {
        const uint8x16_t a = vld1q_u8(p + o[k]);
        notBright[k] = vcleq_u8(a, hi);
        notDark[k] = vcgeq_u8(a, lo);
    }
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t m = vandq_u8(vorrq_u8(zero_arc9(notBright), zero_arc9(notDark)), weights);
    const uint8x8_t s = vpadd_u8(vget_low_u8(m), vget_high_u8(m));
    const uint8x8_t s2 = vpadd_u8(s, s);
    const uint8x8_t s3 = vpadd_u8(s2, s2);
    return uint32_t(vget_lane_u8(s3, 0)) | uint32_t(vget_lane_u8(s3, 1)) << 8;
}
#define ZVT_FAST9_CORNERS16 1
#elif defined(__SSE2__)
inline uint32_t fast9_candidates16(const uint8_t* p, const int32_t* o, int32_t t) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i tv = _mm_set1_epi8(char(uint8_t(t > 255 ? 255 : t)));
    const __m128i hi = _mm_adds_epu8(c, tv), lo = _mm_subs_epu8(c, tv), zero = _mm_setzero_si128();
    // A pair with no pixel beyond: both saturated differences are zero.
    __m128i noBright = zero, noDark = zero;
    for (int32_t k : {0, 4, 2, 6}) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o[k]));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o[k + 8]));
        const __m128i up = _mm_or_si128(_mm_subs_epu8(a, hi), _mm_subs_epu8(b, hi));
        const __m128i down = _mm_or_si128(_mm_subs_epu8(lo, a), _mm_subs_epu8(lo, b));
        noBright = _mm_or_si128(noBright, _mm_cmpeq_epi8(up, zero));
        noDark = _mm_or_si128(noDark, _mm_cmpeq_epi8(down, zero));
    }
    return ~uint32_t(_mm_movemask_epi8(_mm_and_si128(noBright, noDark))) & 0xFFFFu;
}

// Lane i all ones when some 9-arc of the 16 lane masks v[k] is all zero: the arcs' ORs by doubling
// (pairs, fours, eights, then the ninth).
inline __m128i zero_arc9(const __m128i* v) {
    __m128i a[16], b[16];
    for (int k = 0; k < 16; ++k) a[k] = _mm_or_si128(v[k], v[(k + 1) & 15]);
    for (int k = 0; k < 16; ++k) b[k] = _mm_or_si128(a[k], a[(k + 2) & 15]);
    for (int k = 0; k < 16; ++k) a[k] = _mm_or_si128(b[k], b[(k + 4) & 15]);
    __m128i all = _mm_set1_epi8(-1);
    for (int k = 0; k < 16; ++k) all = _mm_and_si128(all, _mm_or_si128(a[k], v[(k + 8) & 15]));
    return _mm_cmpeq_epi8(all, _mm_setzero_si128());
}

// Bit i set when pixel p[i] (i < 16) passes the segment test. t >= 0, as above.
inline uint32_t fast9_corners16(const uint8_t* p, const int32_t* o, int32_t t) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i tv = _mm_set1_epi8(char(uint8_t(t > 255 ? 255 : t)));
    const __m128i hi = _mm_adds_epu8(c, tv), lo = _mm_subs_epu8(c, tv), zero = _mm_setzero_si128();
    __m128i notBright[16], notDark[16];
    for (int k = 0; k < 16; ++k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o[k]));
        notBright[k] = _mm_cmpeq_epi8(_mm_subs_epu8(a, hi), zero);
        notDark[k] = _mm_cmpeq_epi8(_mm_subs_epu8(lo, a), zero);
    }
    return uint32_t(_mm_movemask_epi8(_mm_or_si128(zero_arc9(notBright), zero_arc9(notDark))));
}
#define ZVT_FAST9_CORNERS16 1
#else
inline uint32_t fast9_candidates16(const uint8_t* p, const int32_t* o, int32_t t) {
    return fast9_candidates16_plain(p, o, t);
}
#endif

inline int32_t corner_score(const uint8_t* p, const int32_t* o, int32_t t) {
    return zvt::stitch::fast9_corner_score_vector(p, o, t);
}

// Detection and suppression shared by both suppressing detectors; scores of the survivors are
// returned beside them when wanted.
struct NonmaxResult {
    QimrPoint* all = nullptr;   // full corner list (its block is reused by the sorted variant)
    QimrPoint* kept = nullptr;
    int32_t* keptScores = nullptr;
    int32_t nKept = 0;
};

bool detect_and_suppress(const uint8_t* image, int32_t width, int32_t height, int32_t stride, int32_t t,
                         bool wantScores, NonmaxResult* out) {
    int32_t n = 0;
    QimrPoint* corners = fast9_detect(image, width, height, stride, t, &n);
    if (!corners) return false;
    if (n == 0) {
        fast_free(corners);
        return false;
    }
    int32_t* scores = fast9_score(image, stride, corners, n, t);
    QimrPoint* kept = scores ? static_cast<QimrPoint*>(fast_alloc_zeroed(size_t(n) * sizeof(QimrPoint))) : nullptr;
    const int32_t lastRow = corners[n - 1].y;
    int32_t* rowStart = kept ? static_cast<int32_t*>(fast_alloc_zeroed(size_t(lastRow + 1) * sizeof(int32_t))) : nullptr;
    int32_t* keptScores = nullptr;
    if (rowStart && wantScores) keptScores = static_cast<int32_t*>(fast_alloc_zeroed(size_t(n) * sizeof(int32_t)));
    if (!rowStart || (wantScores && !keptScores)) {
        fast_free(keptScores);
        fast_free(rowStart);
        fast_free(kept);
        fast_free(scores);
        fast_free(corners);
        return false;
    }
    for (int32_t y = 0; y <= lastRow; ++y) rowStart[y] = -1;
    for (int32_t i = n - 1; i >= 0; --i) rowStart[corners[i].y] = i;

    int32_t nKept = 0;
    int32_t curRow = -1;
    int32_t above = -1;  // cursor into the row above
    int32_t below = -1;  // cursor into the row below
    for (int32_t i = 0; i < n; ++i) {
        const QimrPoint q = corners[i];
        const int32_t s = scores[i];
        if (q.y != curRow) {
            curRow = q.y;
            above = q.y > 0 ? rowStart[q.y - 1] : -1;
            below = q.y < lastRow ? rowStart[q.y + 1] : -1;
        }
        bool drop = (i > 0 && corners[i - 1].y == q.y && corners[i - 1].x == q.x - 1 && scores[i - 1] >= s) ||
                    (i + 1 < n && corners[i + 1].y == q.y && corners[i + 1].x == q.x + 1 && scores[i + 1] >= s);
        if (!drop && above >= 0) {
            while (above < n && corners[above].y == q.y - 1 && corners[above].x < q.x - 1) ++above;
            for (int32_t j = above; !drop && j < n && corners[j].y == q.y - 1 && corners[j].x <= q.x + 1; ++j)
                drop = scores[j] >= s;
        }
        if (!drop && below >= 0) {
            while (below < n && corners[below].y == q.y + 1 && corners[below].x < q.x - 1) ++below;
            for (int32_t j = below; !drop && j < n && corners[j].y == q.y + 1 && corners[j].x <= q.x + 1; ++j)
                drop = scores[j] >= s;
        }
        if (drop) continue;
        if (keptScores) keptScores[nKept] = s;
        kept[nKept++] = q;
    }
    fast_free(rowStart);
    fast_free(scores);
    out->all = corners;
    out->kept = kept;
    out->keptScores = keptScores;
    out->nKept = nKept;
    return true;
}

inline bool pointer_before(const int32_t* a, const int32_t* b) { return *a > *b; }

inline int32_t** median3(int32_t** a, int32_t** b, int32_t** c) {
    if (pointer_before(*a, *b)) {
        if (pointer_before(*b, *c)) return b;
        return pointer_before(*a, *c) ? c : a;
    }
    if (pointer_before(*c, *b)) return b;
    return pointer_before(*c, *a) ? c : a;
}

inline void swap_ptr(int32_t** a, int32_t** b) {
    int32_t* t = *a;
    *a = *b;
    *b = t;
}

void insertion_sort(int32_t** left, int32_t** right) {
    for (int32_t** p = left + 1; p <= right; ++p)
        for (int32_t** q = p; q > left && pointer_before(q[0], q[-1]); --q) swap_ptr(q, q - 1);
}

}  // namespace

namespace zvt::stitch {

// The largest threshold b (t <= b <= 254) at which the corner passes. The test passes at b exactly
// when some 9-arc has all its differences beyond b, so the answer is the best arc's smallest
// difference less one: the value the bisection between t and 255 converges to, found without it.
int32_t fast9_corner_score_plain(const uint8_t* p, const int32_t* o, int32_t t) {
    const int32_t c = p[0];
    int32_t diff[32];
    for (int32_t k = 0; k < 16; ++k) diff[k] = diff[k + 16] = int32_t(p[o[k]]) - c;
    int32_t best = 0;  // largest over arcs of min(v - c) (bright) or min(c - v) (dark)
    for (int32_t start = 0; start < 16; ++start) {
        int32_t minUp = 255;
        int32_t minDown = 255;
        for (int32_t k = start; k < start + 9; ++k) {
            minUp = diff[k] < minUp ? diff[k] : minUp;
            minDown = -diff[k] < minDown ? -diff[k] : minDown;
        }
        best = minUp > best ? minUp : best;
        best = minDown > best ? minDown : best;
    }
    int32_t score = best - 1;
    if (score > 254) score = 254;
    return score < t ? t : score;
}

#if defined(__ARM_NEON) || defined(__SSE2__)
namespace {

// Arc minima by doubling: with r_s the ring turned by s positions, the minimum over the 9-arc from
// k is min(m8, r_8) with m8 = min(m4, r_4 m4), m4 = min(m2, r_2 m2), m2 = min(d, r_1 d). The ring's
// 16 values sit in two 8-lane halves (lo: positions 0-7, hi: 8-15).
#if defined(__ARM_NEON)
using Half = int16x8_t;
template <int S>
inline void turn(Half lo, Half hi, Half* rlo, Half* rhi) {
    *rlo = vextq_s16(lo, hi, S);
    *rhi = vextq_s16(hi, lo, S);
}
inline Half min16(Half a, Half b) { return vminq_s16(a, b); }
inline Half max16(Half a, Half b) { return vmaxq_s16(a, b); }
inline int32_t max_lane(Half v) {
    int16x4_t m = vpmax_s16(vget_low_s16(v), vget_high_s16(v));
    m = vpmax_s16(m, m);
    m = vpmax_s16(m, m);
    return vget_lane_s16(m, 0);
}
#else
using Half = __m128i;
template <int S>
inline void turn(Half lo, Half hi, Half* rlo, Half* rhi) {
    *rlo = _mm_or_si128(_mm_srli_si128(lo, 2 * S), _mm_slli_si128(hi, 16 - 2 * S));
    *rhi = _mm_or_si128(_mm_srli_si128(hi, 2 * S), _mm_slli_si128(lo, 16 - 2 * S));
}
inline Half min16(Half a, Half b) { return _mm_min_epi16(a, b); }
inline Half max16(Half a, Half b) { return _mm_max_epi16(a, b); }
inline int32_t max_lane(Half v) {
    v = _mm_max_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_max_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    v = _mm_max_epi16(v, _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return int16_t(_mm_cvtsi128_si32(v));
}
#endif

// Lane k of the result: the smallest of d over the 9-arc starting at position k.
inline void arc_minima(Half lo, Half hi, Half* mlo, Half* mhi) {
    Half alo, ahi, blo, bhi;
    turn<1>(lo, hi, &alo, &ahi);
    alo = min16(lo, alo);
    ahi = min16(hi, ahi);
    turn<2>(alo, ahi, &blo, &bhi);
    blo = min16(alo, blo);
    bhi = min16(ahi, bhi);
    turn<4>(blo, bhi, &alo, &ahi);
    alo = min16(blo, alo);
    ahi = min16(bhi, ahi);
    *mlo = min16(alo, hi);  // the ring turned by 8 swaps the halves
    *mhi = min16(ahi, lo);
}

}  // namespace

int32_t fast9_corner_score_vector(const uint8_t* p, const int32_t* o, int32_t t) {
    int16_t v[16];
    for (int32_t k = 0; k < 16; ++k) v[k] = int16_t(p[o[k]]);
#if defined(__ARM_NEON)
    const Half c = vdupq_n_s16(int16_t(p[0]));
    const Half lo = vsubq_s16(vld1q_s16(v), c), hi = vsubq_s16(vld1q_s16(v + 8), c);
    const Half zero = vdupq_n_s16(0);
    const Half nlo = vsubq_s16(zero, lo), nhi = vsubq_s16(zero, hi);
#else
    const Half c = _mm_set1_epi16(int16_t(p[0]));
    const Half lo = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)), c);
    const Half hi = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8)), c);
    const Half zero = _mm_setzero_si128();
    const Half nlo = _mm_sub_epi16(zero, lo), nhi = _mm_sub_epi16(zero, hi);
#endif
    Half ulo, uhi, dlo, dhi;
    arc_minima(lo, hi, &ulo, &uhi);    // brighter arcs: min (v - c)
    arc_minima(nlo, nhi, &dlo, &dhi);  // darker arcs: min (c - v)
    const int32_t best = max_lane(max16(max16(ulo, uhi), max16(dlo, dhi)));
    // Differences lie within +-255, so the plain form's starting minimum of 255 never wins; its
    // starting best of 0 does when no arc is positive.
    int32_t score = (best > 0 ? best : 0) - 1;
    if (score > 254) score = 254;
    return score < t ? t : score;
}
#else
int32_t fast9_corner_score_vector(const uint8_t* p, const int32_t* o, int32_t t) {
    return fast9_corner_score_plain(p, o, t);
}
#endif

}  // namespace zvt::stitch

extern "C" {

void setFastMemHeader(PoolHeader* pool) { g_FastMemHeader = pool; }
void releaseFastMemHeader(void) { g_FastMemHeader = nullptr; }

void fast9_make_offsets(int32_t offsets[16], int32_t stride) {
    if (!offsets) return;
    for (int32_t k = 0; k < 16; ++k) offsets[k] = kCircleDx[k] + kCircleDy[k] * stride;
}

QimrPoint* fast9_detect(const uint8_t* image, int32_t width, int32_t height, int32_t stride, int32_t threshold,
                        int32_t* count) {
    if (count) *count = 0;
    if (!image || !count) return nullptr;
    int32_t capacity = kInitialCapacity;
    auto* list = static_cast<QimrPoint*>(fast_alloc_zeroed(size_t(capacity) * sizeof(QimrPoint)));
    if (!list) return nullptr;
    int32_t offsets[16];
    fast9_make_offsets(offsets, stride);
    int32_t n = 0;
    // Appends (x, y); false when the list cannot grow.
    auto push = [&](int32_t x, int32_t y) {
        if (n == capacity) {
            auto* grown = static_cast<QimrPoint*>(fast_alloc_zeroed(size_t(capacity) * 2 * sizeof(QimrPoint)));
            if (!grown) return false;
            memcpy(grown, list, size_t(n) * sizeof(QimrPoint));
            fast_free(list);
            list = grown;
            capacity *= 2;
        }
        list[n].x = x;
        list[n].y = y;
        ++n;
        return true;
    };
    const int32_t xEnd = width - kBorder;
    for (int32_t y = kBorder; y < height - kBorder; ++y) {
        const uint8_t* row = image + ptrdiff_t(y) * stride;
        int32_t x = kBorder;
        // Blocks of 16 pixels where they fit inside the row's test range: only the pixels the
        // vector pre-test lets through get the exact test, in increasing x. The rest one by one.
        if (threshold >= 0) {
            for (; x + 16 <= xEnd; x += 16) {
                uint32_t maybe = fast9_candidates16(row + x, offsets, threshold);
#if defined(ZVT_FAST9_CORNERS16)
                // Where the pre-test lets any through, the whole exact test of the sixteen at once.
                if (maybe != 0) {
                    for (uint32_t hit = fast9_corners16(row + x, offsets, threshold); hit != 0; hit &= hit - 1) {
                        if (!push(x + __builtin_ctz(hit), y)) {
                            fast_free(list);
                            return nullptr;
                        }
                    }
                }
#else
                for (; maybe != 0; maybe &= maybe - 1) {
                    const int32_t xi = x + __builtin_ctz(maybe);
                    if (segment_test(row + xi, offsets, threshold) && !push(xi, y)) {
                        fast_free(list);
                        return nullptr;
                    }
                }
#endif
            }
        }
        for (; x < xEnd; ++x) {
            if (segment_test(row + x, offsets, threshold) && !push(x, y)) {
                fast_free(list);
                return nullptr;
            }
        }
    }
    *count = n;
    return list;
}

int32_t* fast9_score(const uint8_t* image, int32_t stride, const QimrPoint* corners, int32_t count,
                     int32_t threshold) {
    if (!image || !corners || count < 1) return nullptr;
    auto* scores = static_cast<int32_t*>(fast_alloc_zeroed(size_t(count) * sizeof(int32_t)));
    if (!scores) return nullptr;
    int32_t offsets[16];
    fast9_make_offsets(offsets, stride);
    for (int32_t i = 0; i < count; ++i)
        scores[i] = corner_score(image + ptrdiff_t(corners[i].y) * stride + corners[i].x, offsets, threshold);
    return scores;
}

QimrPoint* fast9_detect_nonmax(const uint8_t* image, int32_t width, int32_t height, int32_t stride,
                               int32_t threshold, int32_t* count) {
    if (count) *count = 0;
    if (!count) return nullptr;
    NonmaxResult r;
    if (!detect_and_suppress(image, width, height, stride, threshold, false, &r)) return nullptr;
    fast_free(r.all);
    *count = r.nKept;
    return r.kept;
}

QimrPoint* fast9_detect_nonmax_sort(const uint8_t* image, int32_t width, int32_t height, int32_t stride,
                                    int32_t threshold, int32_t* count) {
    if (count) *count = 0;
    if (!count) return nullptr;
    NonmaxResult r;
    if (!detect_and_suppress(image, width, height, stride, threshold, true, &r)) return nullptr;
    auto** order = static_cast<int32_t**>(fast_alloc_zeroed(size_t(r.nKept ? r.nKept : 1) * sizeof(int32_t*)));
    if (!order) {
        fast_free(r.keptScores);
        fast_free(r.kept);
        fast_free(r.all);
        return nullptr;
    }
    for (int32_t i = 0; i < r.nKept; ++i) order[i] = &r.keptScores[i];
    icmSortFeatures_fast(order, r.nKept);
    for (int32_t i = 0; i < r.nKept; ++i) r.all[i] = r.kept[order[i] - r.keptScores];
    fast_free(order);
    fast_free(r.keptScores);
    fast_free(r.kept);
    *count = r.nKept;
    return r.all;
}

void icmSortFeatures_fast(int32_t** array, int32_t total) {
    if (!array || total < 2) return;
    struct Range {
        int32_t** lb;
        int32_t** ub;
    } stack[48];
    int32_t sp = 0;
    stack[0].lb = array;
    stack[0].ub = array + (total - 1);
    while (sp >= 0) {
        int32_t** left = stack[sp].lb;
        int32_t** right = stack[sp--].ub;
        for (;;) {
            ptrdiff_t n = right - left + 1;
            if (n <= 7) {
                insertion_sort(left, right);
                break;
            }
            int32_t** left0 = left;
            int32_t** right0 = right;
            int32_t** pivot = left + n / 2;
            if (n > 40) {
                const ptrdiff_t d = n / 8;
                left = median3(left, left + d, left + 2 * d);
                pivot = median3(pivot - d, pivot, pivot + d);
                right = median3(right - 2 * d, right - d, right);
            }
            pivot = median3(left, pivot, right);
            if (pivot != left0) {
                swap_ptr(pivot, left0);
                pivot = left0;
            }
            left = left0 + 1;
            right = right0;
            int32_t** left1 = left;
            int32_t** right1 = right;
            bool swapped = false;
            for (;;) {
                while (left <= right && !pointer_before(*pivot, *left)) {
                    if (!pointer_before(*left, *pivot)) {  // equal to the pivot: gather at the left end
                        if (left > left1) swap_ptr(left1, left);
                        swapped = true;
                        ++left1;
                    }
                    ++left;
                }
                while (left <= right && !pointer_before(*right, *pivot)) {
                    if (!pointer_before(*pivot, *right)) {  // equal: gather at the right end
                        if (right < right1) swap_ptr(right1, right);
                        swapped = true;
                        --right1;
                    }
                    --right;
                }
                if (left > right) break;
                swap_ptr(left, right);
                swapped = true;
                ++left;
                --right;
            }
            if (!swapped) {
                insertion_sort(left0, right0);
                break;
            }
            // Move the gathered equal elements to the middle.
            ptrdiff_t m = left1 - left0 < left - left1 ? left1 - left0 : left - left1;
            for (ptrdiff_t i = 0; i < m; ++i) swap_ptr(&left0[i], &left[i - m]);
            m = right0 - right1 < right1 - right ? right0 - right1 : right1 - right;
            for (ptrdiff_t i = 0; i < m; ++i) swap_ptr(&left[i], &right0[i - m + 1]);
            const ptrdiff_t nl = left - left1;
            const ptrdiff_t nr = right1 - right;
            if (nl > 1) {
                if (nr > 1) {
                    if (nl > nr) {
                        ++sp;
                        stack[sp].lb = left0;
                        stack[sp].ub = left0 + nl - 1;
                        left = right0 - nr + 1;
                        right = right0;
                    } else {
                        ++sp;
                        stack[sp].lb = right0 - nr + 1;
                        stack[sp].ub = right0;
                        left = left0;
                        right = left0 + nl - 1;
                    }
                } else {
                    left = left0;
                    right = left0 + nl - 1;
                }
            } else if (nr > 1) {
                left = right0 - nr + 1;
                right = right0;
            } else {
                break;
            }
        }
    }
}

}  // extern "C"
