// Sparse stage sums: the plain loop, and the same split into point differences (scalar loads,
// the level image has no useful vector layout for scattered points) and a vector pass for the bin
// arithmetic and table reads. Sums are taken in uint32 so that any order gives the same bits.
#include "face/detect/sparse_kernels.h"

#include "face/detect/detector_variance.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
// SSE4.1's 32-bit lane multiply, min/max and extract, chosen at run time.
#define ZVT_FACE_SSE41 1
#endif
#endif

namespace zvt_face {

namespace {

// Point differences are gathered this many features at a time, then looked up together.
constexpr int32_t kChunk = 64;
// Stages with fewer features than this go through the plain loop in sparse_stage_sum32; the others
// gather differences first and look them up in vectors.
constexpr int32_t kSplitFrom = 12;

// Fills d with the differences of n features of one kind: the first kKind points are added, the
// next kKind subtracted. The offset pointer is a copy here, so the caller has to advance its own
// by 2 * kKind per feature.
template <int32_t kKind>
void point_diffs(const int32_t* off, const uint8_t* px, int32_t* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i, off += 2 * kKind) {
        int32_t v = 0;
        for (int32_t j = 0; j < kKind; ++j) v += px[off[j]];
        for (int32_t j = kKind; j < 2 * kKind; ++j) v -= px[off[j]];
        d[i] = v;
    }
}

// Sums the table entries of one kind's features. The offset pointer and the feature index f are
// references and are left at the start of the next kind, so the four kinds have to be called in
// rising order on the same variables, with f starting at 0.
template <int32_t kKind>
uint32_t kind_sum_plain(const qzLUTHidSparseStage* st, const int32_t*& off, int32_t inv, const uint8_t* px,
                        int32_t& f) {
    uint32_t sum = 0;
    const int32_t n = st->ai32KindNum[kKind - 1];
    const qzLutParam* param = st->pi32LutParam + f;
    // Tables are stored one after another, QZ_LUT_BINS entries per feature, counted across the
    // kinds.
    const int16_t* lut = st->pi16Lut + int64_t(f) * QZ_LUT_BINS;
    for (int32_t i = 0; i < n; ++i) {
        int32_t d = 0;
        for (int32_t j = 0; j < kKind; ++j) d += px[off[j]];
        for (int32_t j = kKind; j < 2 * kKind; ++j) d -= px[off[j]];
        off += 2 * kKind;
        // The 16-bit entry is sign-extended before it becomes unsigned, so an entry of -2 adds
        // 0xFFFFFFFE, which takes 2 away modulo 2^32.
        sum += uint32_t(int32_t(lut[int64_t(i) * QZ_LUT_BINS + lut_bin(param[i], inv, d)]));
    }
    f += n;
    return sum;
}

// The reference for the vector passes, which also hand their leftover features to it. The
// parameter and table pointers must already stand at the feature of d[0]; n = 0 gives 0.
uint32_t lut_sum_plain(const int32_t* d, int32_t n, const qzLutParam* param, const int16_t* lut, int32_t inv) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += uint32_t(int32_t(lut[int64_t(i) * QZ_LUT_BINS + lut_bin(param[i], inv, d[i])]));
    return sum;
}

#if defined(__ARM_NEON)

// Four features of one window at a time: the inverse deviation is the same in all lanes, while
// offset, scale and table differ per lane.
uint32_t lut_sum_vector(const int32_t* d, int32_t n, const qzLutParam* param, const int16_t* lut, int32_t inv) {
    const int32x4_t vinv = vdupq_n_s32(inv), round = vdupq_n_s32(0x100000);
    const int32x4_t lo = vdupq_n_s32(0), hi = vdupq_n_s32(QZ_LUT_BINS - 1);
    static const int32_t kRow[4] = {0, QZ_LUT_BINS, 2 * QZ_LUT_BINS, 3 * QZ_LUT_BINS};
    const int32x4_t row = vld1q_s32(kRow);
    uint32_t sum = 0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, lut += 4 * QZ_LUT_BINS) {
        // The interleaved load needs qzLutParam to be exactly two 32-bit integers, offset before
        // scale.
        const int32x4x2_t p = vld2q_s32(&param[i].i32LutOffset);  // offsets, scales
        // Products and sums wrap in 32 bits, the shifts are arithmetic: lut_bin's arithmetic.
        const int32x4_t t = vshrq_n_s32(vmlaq_s32(p.val[0], vinv, vld1q_s32(d + i)), 14);
        // 0x100000 is half of 2^21, so the shift rounds to the nearest bin: a product of 3145728
        // (1.5 * 2^21) gives bin 2.
        int32x4_t bin = vshrq_n_s32(vmlaq_s32(round, p.val[1], t), 21);
        // The clamp has to come before the row is added; otherwise a bin outside the table would
        // read a neighbouring feature's entries.
        bin = vaddq_s32(vminq_s32(vmaxq_s32(bin, lo), hi), row);
        sum += uint32_t(int32_t(lut[vgetq_lane_s32(bin, 0)])) + uint32_t(int32_t(lut[vgetq_lane_s32(bin, 1)])) +
               uint32_t(int32_t(lut[vgetq_lane_s32(bin, 2)])) + uint32_t(int32_t(lut[vgetq_lane_s32(bin, 3)]));
    }
    // Up to three features remain. The table pointer has moved on with the loop, while the
    // differences and parameters are still indexed from the start.
    return sum + lut_sum_plain(d + i, n - i, param + i, lut, inv);
}

#elif defined(__SSE2__)

// Low 32 bits of the lane products (SSE2 has only the widening unsigned multiply).
inline __m128i mul_lo32(__m128i a, __m128i b) {
    // The low 32 bits of a product are the same for signed and unsigned factors: -3 * 5 taken as
    // 0xFFFFFFFD * 5 is 0x4FFFFFFF1, whose low word is -15. This multiply covers lanes 0 and 2.
    const __m128i even = _mm_mul_epu32(a, b);
    // Lanes 1 and 3 are shifted down to where the multiply reads its factors.
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    // Each shuffle brings the two low words together, and the unpack interleaves them back into
    // lane order 0, 1, 2, 3.
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Four features' bins (lut_bin's arithmetic) as 32-bit lanes.
inline __m128i bins4(const int32_t* d, const qzLutParam* param, __m128i vinv) {
    // Two loads bring offset, scale, offset, scale each. The shuffles below pick the even words as
    // the four offsets and the odd words as the four scales, so the structure must hold just these
    // two integers in this order.
    const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(param)));
    const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(param + 2)));
    const __m128i offset = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i scale = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i t = _mm_srai_epi32(_mm_add_epi32(offset, mul_lo32(dv, vinv)), 14);
    // The bins are returned unclamped; the callers clamp them after packing to 16 bits.
    return _mm_srai_epi32(_mm_add_epi32(mul_lo32(scale, t), _mm_set1_epi32(0x100000)), 21);
}

// Eight features of one window per round, then four, then single ones. Every step moves the table
// pointer by as many tables as it has consumed.
uint32_t lut_sum_vector(const int32_t* d, int32_t n, const qzLutParam* param, const int16_t* lut, int32_t inv) {
    const __m128i vinv = _mm_set1_epi32(inv);
    // Bins after the shift lie in [-1024, 1023], so the 16-bit pack is exact; clamped there.
    const __m128i lo = _mm_setzero_si128(), hi = _mm_set1_epi16(QZ_LUT_BINS - 1);
    // The largest index is 7 * 48 + 47 = 383, so the table rows fit into the 16-bit lanes along
    // with the bins.
    const __m128i row = _mm_setr_epi16(0, QZ_LUT_BINS, 2 * QZ_LUT_BINS, 3 * QZ_LUT_BINS, 4 * QZ_LUT_BINS,
                                       5 * QZ_LUT_BINS, 6 * QZ_LUT_BINS, 7 * QZ_LUT_BINS);
    uint32_t sum = 0;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8, lut += 8 * QZ_LUT_BINS) {
        __m128i bin = _mm_packs_epi32(bins4(d + i, param + i, vinv), bins4(d + i + 4, param + i + 4, vinv));
        bin = _mm_add_epi16(_mm_min_epi16(_mm_max_epi16(bin, lo), hi), row);
        sum += uint32_t(int32_t(lut[_mm_extract_epi16(bin, 0)])) + uint32_t(int32_t(lut[_mm_extract_epi16(bin, 1)])) +
               uint32_t(int32_t(lut[_mm_extract_epi16(bin, 2)])) + uint32_t(int32_t(lut[_mm_extract_epi16(bin, 3)])) +
               uint32_t(int32_t(lut[_mm_extract_epi16(bin, 4)])) + uint32_t(int32_t(lut[_mm_extract_epi16(bin, 5)])) +
               uint32_t(int32_t(lut[_mm_extract_epi16(bin, 6)])) + uint32_t(int32_t(lut[_mm_extract_epi16(bin, 7)]));
    }
    // The upper half of the pack is filled with zeros. These lanes are clamped and offset like the
    // others but not read.
    if (i + 4 <= n) {
        __m128i bin = _mm_packs_epi32(bins4(d + i, param + i, vinv), lo);
        bin = _mm_add_epi16(_mm_min_epi16(_mm_max_epi16(bin, lo), hi), row);
        sum += uint32_t(int32_t(lut[_mm_extract_epi16(bin, 0)])) + uint32_t(int32_t(lut[_mm_extract_epi16(bin, 1)])) +
               uint32_t(int32_t(lut[_mm_extract_epi16(bin, 2)])) + uint32_t(int32_t(lut[_mm_extract_epi16(bin, 3)]));
        i += 4;
        lut += 4 * QZ_LUT_BINS;
    }
    // At most three features are left for the plain loop.
    return sum + lut_sum_plain(d + i, n - i, param + i, lut, inv);
}

#if defined(ZVT_FACE_SSE41)

// The same bins as bins4, with a direct 32-bit multiply. The target attribute lets this function
// use SSE4.1 while the rest of the file is built for SSE2, so it may run only where kHaveSse41 is
// true; the same holds for the other functions marked this way.
__attribute__((target("sse4.1"))) inline __m128i bins4_sse41(const int32_t* d, const qzLutParam* param,
                                                              __m128i vinv) {
    const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(param)));
    const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(param + 2)));
    const __m128i offset = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i scale = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i t = _mm_srai_epi32(_mm_add_epi32(offset, _mm_mullo_epi32(dv, vinv)), 14);
    return _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(scale, t), _mm_set1_epi32(0x100000)), 21);
}

// Eight features per round as in the SSE2 form; only the bin arithmetic differs, so the two give
// identical sums.
__attribute__((target("sse4.1"))) uint32_t lut_sum_sse41(const int32_t* d, int32_t n, const qzLutParam* param,
                                                          const int16_t* lut, int32_t inv) {
    const __m128i vinv = _mm_set1_epi32(inv);
    const __m128i lo = _mm_setzero_si128(), hi = _mm_set1_epi16(QZ_LUT_BINS - 1);
    const __m128i row = _mm_setr_epi16(0, QZ_LUT_BINS, 2 * QZ_LUT_BINS, 3 * QZ_LUT_BINS, 4 * QZ_LUT_BINS,
                                       5 * QZ_LUT_BINS, 6 * QZ_LUT_BINS, 7 * QZ_LUT_BINS);
    uint32_t sum = 0;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8, lut += 8 * QZ_LUT_BINS) {
        __m128i bin =
            _mm_packs_epi32(bins4_sse41(d + i, param + i, vinv), bins4_sse41(d + i + 4, param + i + 4, vinv));
        bin = _mm_add_epi16(_mm_min_epi16(_mm_max_epi16(bin, lo), hi), row);
        sum += uint32_t(int32_t(lut[_mm_extract_epi16(bin, 0)])) + uint32_t(int32_t(lut[_mm_extract_epi16(bin, 1)])) +
               uint32_t(int32_t(lut[_mm_extract_epi16(bin, 2)])) + uint32_t(int32_t(lut[_mm_extract_epi16(bin, 3)])) +
               uint32_t(int32_t(lut[_mm_extract_epi16(bin, 4)])) + uint32_t(int32_t(lut[_mm_extract_epi16(bin, 5)])) +
               uint32_t(int32_t(lut[_mm_extract_epi16(bin, 6)])) + uint32_t(int32_t(lut[_mm_extract_epi16(bin, 7)]));
    }
    // Up to seven features remain. The SSE2 form takes four of them at once if it can and passes
    // the rest to the plain loop.
    return sum + lut_sum_vector(d + i, n - i, param + i, lut, inv);
}

// Set during static initialisation. Code that runs before that sees false and takes the SSE2 path,
// which gives the same sums.
const bool kHaveSse41 = __builtin_cpu_supports("sse4.1");

#endif

#else

// Without a vector unit the name still exists, so the callers need no conditions of their own.
uint32_t lut_sum_vector(const int32_t* d, int32_t n, const qzLutParam* param, const int16_t* lut, int32_t inv) {
    return lut_sum_plain(d, n, param, lut, inv);
}

#endif

// Point differences of one feature in four windows, each offset read once.
template <int32_t kKind>
inline void diffs4(const int32_t* off, const uint8_t* const* px, int32_t* d) {
    const uint8_t *p0 = px[0], *p1 = px[1], *p2 = px[2], *p3 = px[3];
    // One accumulator per window, in the order of px. The four windows may lie anywhere in the
    // image, because only the offsets are shared.
    int32_t a = 0, b = 0, c = 0, e = 0;
    for (int32_t j = 0; j < kKind; ++j) {
        const int32_t o = off[j];
        a += p0[o];
        b += p1[o];
        c += p2[o];
        e += p3[o];
    }
    for (int32_t j = kKind; j < 2 * kKind; ++j) {
        const int32_t o = off[j];
        a -= p0[o];
        b -= p1[o];
        c -= p2[o];
        e -= p3[o];
    }
    d[0] = a;
    d[1] = b;
    d[2] = c;
    d[3] = e;
}

#if defined(__ARM_NEON)

// Four windows of one feature, the other way round from lut_sum_vector: the parameters are the
// same in all lanes and the inverse deviation differs. One object serves a whole stage, since the
// deviations do not change between features.
struct Lanes4 {
    explicit Lanes4(const int32_t* inv) : vinv(vld1q_s32(inv)) {}
    // lut_bin of one feature in the four windows, then the four table entries added to sums.
    void add(const qzLutParam& p, const int32_t* d, const int16_t* lut, uint32_t* sums) const {
        const int32x4_t t = vshrq_n_s32(vmlaq_s32(vdupq_n_s32(p.i32LutOffset), vinv, vld1q_s32(d)), 14);
        int32x4_t bin = vshrq_n_s32(vmlaq_s32(vdupq_n_s32(0x100000), vdupq_n_s32(p.i32LutScale), t), 21);
        // No row is added after the clamp, as all four lanes read the same feature's table.
        bin = vminq_s32(vmaxq_s32(bin, vdupq_n_s32(0)), vdupq_n_s32(QZ_LUT_BINS - 1));
        sums[0] += uint32_t(int32_t(lut[vgetq_lane_s32(bin, 0)]));
        sums[1] += uint32_t(int32_t(lut[vgetq_lane_s32(bin, 1)]));
        sums[2] += uint32_t(int32_t(lut[vgetq_lane_s32(bin, 2)]));
        sums[3] += uint32_t(int32_t(lut[vgetq_lane_s32(bin, 3)]));
    }
    // Lane w holds the inverse deviation of window w.
    int32x4_t vinv;
};

#elif defined(__SSE2__)

// The SSE2 counterpart with the same interface, so that kind_sum4 compiles against whichever form
// the platform provides.
struct Lanes4 {
    explicit Lanes4(const int32_t* inv) : vinv(_mm_loadu_si128(reinterpret_cast<const __m128i*>(inv))) {}
    // Adds one table entry per window to sums, which therefore must be set before the first
    // feature of a stage.
    void add(const qzLutParam& p, const int32_t* d, const int16_t* lut, uint32_t* sums) const {
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        const __m128i t = _mm_srai_epi32(_mm_add_epi32(_mm_set1_epi32(p.i32LutOffset), mul_lo32(dv, vinv)), 14);
        const __m128i bin32 =
            _mm_srai_epi32(_mm_add_epi32(mul_lo32(_mm_set1_epi32(p.i32LutScale), t), _mm_set1_epi32(0x100000)), 21);
        // In [-1024, 1023] after the shift: the 16-bit pack is exact.
        const __m128i bin = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(bin32, bin32), _mm_setzero_si128()),
                                          _mm_set1_epi16(QZ_LUT_BINS - 1));
        // The pack repeats the four bins in its upper half; just the lower four are read.
        sums[0] += uint32_t(int32_t(lut[_mm_extract_epi16(bin, 0)]));
        sums[1] += uint32_t(int32_t(lut[_mm_extract_epi16(bin, 1)]));
        sums[2] += uint32_t(int32_t(lut[_mm_extract_epi16(bin, 2)]));
        sums[3] += uint32_t(int32_t(lut[_mm_extract_epi16(bin, 3)]));
    }
    __m128i vinv;
};

#if defined(ZVT_FACE_SSE41)

// The SSE4.1 form is a type of its own because both forms exist in the same build and the choice
// falls at run time.
struct Lanes4Sse41 {
    __attribute__((target("sse4.1"))) explicit Lanes4Sse41(const int32_t* inv)
        : vinv(_mm_loadu_si128(reinterpret_cast<const __m128i*>(inv))) {}
    __attribute__((target("sse4.1"))) void add(const qzLutParam& p, const int32_t* d, const int16_t* lut,
                                               uint32_t* sums) const {
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        const __m128i t = _mm_srai_epi32(_mm_add_epi32(_mm_set1_epi32(p.i32LutOffset), _mm_mullo_epi32(dv, vinv)), 14);
        __m128i bin = _mm_srai_epi32(
            _mm_add_epi32(_mm_mullo_epi32(_mm_set1_epi32(p.i32LutScale), t), _mm_set1_epi32(0x100000)), 21);
        // SSE4.1 has 32-bit minimum and maximum, so the bins are clamped where they are and need
        // no pack to 16 bits.
        bin = _mm_min_epi32(_mm_max_epi32(bin, _mm_setzero_si128()), _mm_set1_epi32(QZ_LUT_BINS - 1));
        sums[0] += uint32_t(int32_t(lut[_mm_cvtsi128_si32(bin)]));
        sums[1] += uint32_t(int32_t(lut[_mm_extract_epi32(bin, 1)]));
        sums[2] += uint32_t(int32_t(lut[_mm_extract_epi32(bin, 2)]));
        sums[3] += uint32_t(int32_t(lut[_mm_extract_epi32(bin, 3)]));
    }
    __m128i vinv;
};

#endif

#else

// Plain form for platforms without a vector unit: one lut_bin call per window, with the same
// wrapping sums.
struct Lanes4 {
    explicit Lanes4(const int32_t* inv) : v{inv[0], inv[1], inv[2], inv[3]} {}
    void add(const qzLutParam& p, const int32_t* d, const int16_t* lut, uint32_t* sums) const {
        for (int32_t w = 0; w < 4; ++w) sums[w] += uint32_t(int32_t(lut[lut_bin(p, v[w], d[w])]));
    }
    int32_t v[4];
};

#endif

// Adds all features of one kind to the four windows' sums. As in kind_sum_plain, the offsets and f
// are carried on to the next kind; the sums are added to and not cleared, so the caller starts
// them at zero.
template <int32_t kKind>
void kind_sum4(const qzLUTHidSparseStage* st, const int32_t*& off, const Lanes4& lanes, const uint8_t* const* px,
               int32_t& f, uint32_t* sums) {
    const int32_t n = st->ai32KindNum[kKind - 1];
    const qzLutParam* param = st->pi32LutParam + f;
    // The table pointer starts at feature f and moves one table per feature in the loop below, in
    // step with the offsets.
    const int16_t* lut = st->pi16Lut + int64_t(f) * QZ_LUT_BINS;
    alignas(16) int32_t d[4];
    for (int32_t i = 0; i < n; ++i, off += 2 * kKind, lut += QZ_LUT_BINS) {
        diffs4<kKind>(off, px, d);
        lanes.add(param[i], d, lut, sums);
    }
    f += n;
}

#if defined(ZVT_FACE_SSE41)

// Repeats kind_sum4 with the SSE4.1 target on the function itself, because code built for that
// target can be inlined only into a function that allows it too.
template <int32_t kKind>
__attribute__((target("sse4.1"))) void kind_sum4_sse41(const qzLUTHidSparseStage* st, const int32_t*& off,
                                                       const Lanes4Sse41& lanes, const uint8_t* const* px,
                                                       int32_t& f, uint32_t* sums) {
    const int32_t n = st->ai32KindNum[kKind - 1];
    const qzLutParam* param = st->pi32LutParam + f;
    const int16_t* lut = st->pi16Lut + int64_t(f) * QZ_LUT_BINS;
    alignas(16) int32_t d[4];
    for (int32_t i = 0; i < n; ++i, off += 2 * kKind, lut += QZ_LUT_BINS) {
        diffs4<kKind>(off, px, d);
        lanes.add(param[i], d, lut, sums);
    }
    f += n;
}

// Runs the four kinds in storage order, since every call continues where the one before left the
// offsets and f. The array s must come in zeroed.
__attribute__((target("sse4.1"))) void stage_sum32_x4_sse41(const qzLUTHidSparseStage* st, const int32_t* off,
                                                            const int32_t* inv, const uint8_t* const* px,
                                                            uint32_t* s) {
    const Lanes4Sse41 lanes(inv);
    int32_t f = 0;
    kind_sum4_sse41<1>(st, off, lanes, px, f, s);
    kind_sum4_sse41<2>(st, off, lanes, px, f, s);
    kind_sum4_sse41<3>(st, off, lanes, px, f, s);
    kind_sum4_sse41<4>(st, off, lanes, px, f, s);
}

#endif

// The split form's table pass: the widest form this processor has.
uint32_t lut_sum_best(const int32_t* d, int32_t n, const qzLutParam* param, const int16_t* lut, int32_t inv) {
#if defined(ZVT_FACE_SSE41)
    // The choice affects speed alone: all forms wrap in 32 bits and give the same sum.
    if (kHaveSse41) return lut_sum_sse41(d, n, param, lut, inv);
#endif
    return lut_sum_vector(d, n, param, lut, inv);
}


// Eight windows side by side in one row: a point's eight pixels are eight neighbouring bytes, read
// at once. Point differences lie in [-1020, 1020], so 16-bit lanes hold them exactly (NEON adds
// them in wrapping unsigned 16-bit lanes and reads the result as signed, the same bits).
#if defined(__ARM_NEON)

template <int32_t kKind>
inline int16x8_t row_diffs8(const int32_t* off, const uint8_t* px) {
    // Eight bytes from a point's offset on are the pixels of that point in windows 0 to 7. All
    // eight windows must therefore lie in the image, including those in lanes nobody asked for.
    uint16x8_t d = vmovl_u8(vld1_u8(px + off[0]));
#pragma GCC unroll 4
    for (int32_t j = 1; j < kKind; ++j) d = vaddw_u8(d, vld1_u8(px + off[j]));
#pragma GCC unroll 4
    // The lanes may go below zero and wrap: 10 - 200 is 65346 as an unsigned lane and -190 when
    // read as signed.
    for (int32_t j = kKind; j < 2 * kKind; ++j) d = vsubw_u8(d, vld1_u8(px + off[j]));
    return vreinterpretq_s16_u16(d);
}

// Bins of four neighbouring windows for one feature: the differences and inverse deviations vary
// by lane, the parameters do not. The clamp keeps the result usable as a table index without
// further tests.
inline int32x4_t row_bins4(int32x4_t d, const qzLutParam& p, int32x4_t vinv) {
    const int32x4_t t = vshrq_n_s32(vmlaq_s32(vdupq_n_s32(p.i32LutOffset), vinv, d), 14);
    const int32x4_t bin = vshrq_n_s32(vmlaq_s32(vdupq_n_s32(0x100000), vdupq_n_s32(p.i32LutScale), t), 21);
    return vminq_s32(vmaxq_s32(bin, vdupq_n_s32(0)), vdupq_n_s32(QZ_LUT_BINS - 1));
}

// The eight windows' table entries by byte table lookups: each entry's two bytes (2 bin and
// 2 bin + 1) looked up in the feature's 96 bytes, 32 at a time (an index past a table's end keeps
// the byte found before). In assembly on 32-bit ARM, where the compiler passes the four-register
// tables through the stack.
__attribute__((always_inline)) inline int16x8_t lut_entries8(const int16_t* lut, uint16x8_t bin) {
    // Multiplying by 0x202 puts twice the bin into both bytes of a lane, and 0x100 adds one to the
    // upper byte. Bin 20 gives 0x2928, that is bytes 40 and 41, the two halves of entry 20.
    const uint8x16_t at = vreinterpretq_u8_u16(vmlaq_n_u16(vdupq_n_u16(0x100), bin, 0x202));
    // For byte 40 these are 8 and, wrapped, 232: the first lookup finds nothing, the second reads
    // byte 8 of the middle table, and the third leaves that byte alone. Each index thus falls into
    // exactly one of the three tables.
    const uint8x16_t at32 = vsubq_u8(at, vdupq_n_u8(32)), at64 = vsubq_u8(at, vdupq_n_u8(64));
    const uint8_t* b = reinterpret_cast<const uint8_t*>(lut);
#if defined(__arm__) && !defined(__aarch64__)
    uint8x16_t r;
    // The result register is marked as written early, because the first lookup stores to it while
    // the later indices are still needed. The two post-incremented loads move b by 32 bytes each,
    // which is why it is an in-out operand.
    asm("vld1.8 {d24-d27}, [%[b]]!\n\t"
        "vtbl.8 %e[r], {d24-d27}, %e[at]\n\t"
        "vtbl.8 %f[r], {d24-d27}, %f[at]\n\t"
        "vld1.8 {d24-d27}, [%[b]]!\n\t"
        "vtbx.8 %e[r], {d24-d27}, %e[at32]\n\t"
        "vtbx.8 %f[r], {d24-d27}, %f[at32]\n\t"
        "vld1.8 {d24-d27}, [%[b]]\n\t"
        "vtbx.8 %e[r], {d24-d27}, %e[at64]\n\t"
        "vtbx.8 %f[r], {d24-d27}, %f[at64]"
        : [r] "=&w"(r), [b] "+r"(b)
        : [at] "w"(at), [at32] "w"(at32), [at64] "w"(at64), "m"(*reinterpret_cast<const uint8_t(*)[96]>(b))
        : "d24", "d25", "d26", "d27");
    return vreinterpretq_s16_u8(r);
#else
    // The six loads cover exactly the 96 bytes of one feature's table, so nothing past the last
    // table is read.
    const uint8x16_t q0 = vld1q_u8(b), q1 = vld1q_u8(b + 16), q2 = vld1q_u8(b + 32), q3 = vld1q_u8(b + 48),
                     q4 = vld1q_u8(b + 64), q5 = vld1q_u8(b + 80);
    const uint8x8x4_t t0 = {{vget_low_u8(q0), vget_high_u8(q0), vget_low_u8(q1), vget_high_u8(q1)}};
    const uint8x8x4_t t1 = {{vget_low_u8(q2), vget_high_u8(q2), vget_low_u8(q3), vget_high_u8(q3)}};
    const uint8x8x4_t t2 = {{vget_low_u8(q4), vget_high_u8(q4), vget_low_u8(q5), vget_high_u8(q5)}};
    // The first lookup gives 0 for an index outside its 32 bytes, and the two extending lookups
    // then replace just the bytes that fall into their own part.
    const uint8x8_t lo = vtbx4_u8(vtbx4_u8(vtbl4_u8(t0, vget_low_u8(at)), t1, vget_low_u8(at32)), t2, vget_low_u8(at64));
    const uint8x8_t hi =
        vtbx4_u8(vtbx4_u8(vtbl4_u8(t0, vget_high_u8(at)), t1, vget_high_u8(at32)), t2, vget_high_u8(at64));
    return vreinterpretq_s16_u8(vcombine_u8(lo, hi));
#endif
}

// Adds one kind's features to two accumulators of four windows each, windows 0 to 3 in the first
// and 4 to 7 in the second. Offsets and f are carried on to the next kind.
template <int32_t kKind>
void kind_sum_row8(const qzLUTHidSparseStage* st, const int32_t*& off, const int32x4_t* vinv, const uint8_t* px,
                   int32_t& f, int32x4_t* acc) {
    const int32_t n = st->ai32KindNum[kKind - 1];
    const qzLutParam* param = st->pi32LutParam + f;
    const int16_t* lut = st->pi16Lut + int64_t(f) * QZ_LUT_BINS;
    for (int32_t i = 0; i < n; ++i, off += 2 * kKind, lut += QZ_LUT_BINS) {
        const int16x8_t d = row_diffs8<kKind>(off, px);
        // The differences are widened to 32 bits before the multiply, because the product with the
        // inverse deviation does not fit into 16.
        const int32x4_t lo = row_bins4(vmovl_s16(vget_low_s16(d)), param[i], vinv[0]);
        const int32x4_t hi = row_bins4(vmovl_s16(vget_high_s16(d)), param[i], vinv[1]);
        // Bins lie in [0, 47]: the narrowing keeps them.
        const uint16x8_t bin = vreinterpretq_u16_s16(vcombine_s16(vmovn_s32(lo), vmovn_s32(hi)));
        const int16x8_t v = lut_entries8(lut, bin);
        // The widening add sign-extends the 16-bit entries, so negative entries lower the sum.
        acc[0] = vaddw_s16(acc[0], vget_low_s16(v));
        acc[1] = vaddw_s16(acc[1], vget_high_s16(v));
    }
    f += n;
}

// Eight windows' sums of one stage. Every lane gets a value, including those without a candidate,
// and it is up to the caller which ones it reads.
void stage_sum32_row8_vector(const qzLUTHidSparseStage* st, const int32_t* off, const int32_t* inv, const uint8_t* px,
                             int32_t* sums) {
    const int32x4_t vinv[2] = {vld1q_s32(inv), vld1q_s32(inv + 4)};
    int32x4_t acc[2] = {vdupq_n_s32(0), vdupq_n_s32(0)};
    int32_t f = 0;
    kind_sum_row8<1>(st, off, vinv, px, f, acc);
    kind_sum_row8<2>(st, off, vinv, px, f, acc);
    kind_sum_row8<3>(st, off, vinv, px, f, acc);
    kind_sum_row8<4>(st, off, vinv, px, f, acc);
    vst1q_s32(sums, acc[0]);
    vst1q_s32(sums + 4, acc[1]);
}

#elif defined(__SSE2__)

template <int32_t kKind>
inline __m128i row_diffs8(const int32_t* off, const uint8_t* px) {
    // Unpacking a byte with zero widens it to an unsigned 16-bit lane, so a pixel of 200 stays 200
    // and does not turn negative.
    const __m128i z = _mm_setzero_si128();
    __m128i d = z;
    for (int32_t j = 0; j < kKind; ++j)
        d = _mm_add_epi16(d, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px + off[j])), z));
    for (int32_t j = kKind; j < 2 * kKind; ++j)
        d = _mm_sub_epi16(d, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px + off[j])), z));
    return d;
}

// The eight table entries of one feature added to two 32-bit accumulators (sign-extended).
inline void add_entries8(const int16_t* lut, __m128i bin, __m128i& lo, __m128i& hi) {
    // The cast to unsigned keeps a negative entry from filling the upper half of the first 32-bit
    // word. The other seven entries are then put into their own lanes.
    __m128i v = _mm_cvtsi32_si128(uint16_t(lut[_mm_extract_epi16(bin, 0)]));
    v = _mm_insert_epi16(v, lut[_mm_extract_epi16(bin, 1)], 1);
    v = _mm_insert_epi16(v, lut[_mm_extract_epi16(bin, 2)], 2);
    v = _mm_insert_epi16(v, lut[_mm_extract_epi16(bin, 3)], 3);
    v = _mm_insert_epi16(v, lut[_mm_extract_epi16(bin, 4)], 4);
    v = _mm_insert_epi16(v, lut[_mm_extract_epi16(bin, 5)], 5);
    v = _mm_insert_epi16(v, lut[_mm_extract_epi16(bin, 6)], 6);
    v = _mm_insert_epi16(v, lut[_mm_extract_epi16(bin, 7)], 7);
    // Unpacking the vector with itself puts each entry into the upper half of a 32-bit lane, and
    // the arithmetic shift brings it down with its sign: 0xFFFEFFFE becomes -2.
    lo = _mm_add_epi32(lo, _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    hi = _mm_add_epi32(hi, _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
}

// The SSE2 row pass, with the two halves of the eight windows carried in separate registers. The
// accumulators are added to, so they must start at zero, and the offsets and f move on to the next
// kind.
template <int32_t kKind>
void kind_sum_row8(const qzLUTHidSparseStage* st, const int32_t*& off, __m128i inv_lo, __m128i inv_hi,
                   const uint8_t* px, int32_t& f, __m128i& acc_lo, __m128i& acc_hi) {
    const int32_t n = st->ai32KindNum[kKind - 1];
    const qzLutParam* param = st->pi32LutParam + f;
    const int16_t* lut = st->pi16Lut + int64_t(f) * QZ_LUT_BINS;
    // The rounding term and upper clamp are the same for every feature, so they are set up once
    // per kind.
    const __m128i round = _mm_set1_epi32(0x100000), top = _mm_set1_epi16(QZ_LUT_BINS - 1);
    for (int32_t i = 0; i < n; ++i, off += 2 * kKind, lut += QZ_LUT_BINS) {
        const __m128i d = row_diffs8<kKind>(off, px);
        const __m128i o = _mm_set1_epi32(param[i].i32LutOffset), sc = _mm_set1_epi32(param[i].i32LutScale);
        // Sign-extends windows 0 to 3 to 32 bits by the same doubling and shift as in
        // add_entries8; the next line does it for windows 4 to 7.
        const __m128i d_lo = _mm_srai_epi32(_mm_unpacklo_epi16(d, d), 16);
        const __m128i d_hi = _mm_srai_epi32(_mm_unpackhi_epi16(d, d), 16);
        const __m128i t_lo = _mm_srai_epi32(_mm_add_epi32(o, mul_lo32(d_lo, inv_lo)), 14);
        const __m128i t_hi = _mm_srai_epi32(_mm_add_epi32(o, mul_lo32(d_hi, inv_hi)), 14);
        const __m128i b_lo = _mm_srai_epi32(_mm_add_epi32(mul_lo32(sc, t_lo), round), 21);
        const __m128i b_hi = _mm_srai_epi32(_mm_add_epi32(mul_lo32(sc, t_hi), round), 21);
        // In [-1024, 1023] after the shift: the 16-bit pack is exact.
        const __m128i bin = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(b_lo, b_hi), _mm_setzero_si128()), top);
        add_entries8(lut, bin, acc_lo, acc_hi);
    }
    f += n;
}

// The inverse deviations are loaded in two halves that match the two accumulators. Neither the
// inputs nor the outputs have to be aligned.
void stage_sum32_row8_vector(const qzLUTHidSparseStage* st, const int32_t* off, const int32_t* inv, const uint8_t* px,
                             int32_t* sums) {
    const __m128i inv_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inv));
    const __m128i inv_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inv + 4));
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    int32_t f = 0;
    kind_sum_row8<1>(st, off, inv_lo, inv_hi, px, f, lo, hi);
    kind_sum_row8<2>(st, off, inv_lo, inv_hi, px, f, lo, hi);
    kind_sum_row8<3>(st, off, inv_lo, inv_hi, px, f, lo, hi);
    kind_sum_row8<4>(st, off, inv_lo, inv_hi, px, f, lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4), hi);
}

#if defined(ZVT_FACE_SSE41)

// As add_entries8, with SSE4.1's sign extension.
__attribute__((target("sse4.1"))) inline void add_entries8_sse41(const int16_t* lut, __m128i bin, __m128i& lo,
                                                                 __m128i& hi) {
    __m128i v = _mm_cvtsi32_si128(uint16_t(lut[_mm_extract_epi16(bin, 0)]));
    v = _mm_insert_epi16(v, lut[_mm_extract_epi16(bin, 1)], 1);
    v = _mm_insert_epi16(v, lut[_mm_extract_epi16(bin, 2)], 2);
    v = _mm_insert_epi16(v, lut[_mm_extract_epi16(bin, 3)], 3);
    v = _mm_insert_epi16(v, lut[_mm_extract_epi16(bin, 4)], 4);
    v = _mm_insert_epi16(v, lut[_mm_extract_epi16(bin, 5)], 5);
    v = _mm_insert_epi16(v, lut[_mm_extract_epi16(bin, 6)], 6);
    v = _mm_insert_epi16(v, lut[_mm_extract_epi16(bin, 7)], 7);
    lo = _mm_add_epi32(lo, _mm_cvtepi16_epi32(v));
    // The sign extension reads the lower four entries, so the upper four are first moved down.
    hi = _mm_add_epi32(hi, _mm_cvtepi16_epi32(_mm_unpackhi_epi64(v, v)));
}

// As row_diffs8, with the widening load of SSE4.1 (one instruction a point).
template <int32_t kKind>
__attribute__((target("sse4.1"))) inline __m128i row_diffs8_sse41(const int32_t* off, const uint8_t* px) {
    // Starts from point 0 instead of a zero vector, so the adding loop begins at 1. A kind has at
    // least one added point, which makes this load valid for all four.
    __m128i d = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px + off[0])));
    for (int32_t j = 1; j < kKind; ++j)
        d = _mm_add_epi16(d, _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px + off[j]))));
    for (int32_t j = kKind; j < 2 * kKind; ++j)
        d = _mm_sub_epi16(d, _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px + off[j]))));
    return d;
}

// The SSE4.1 row pass computes what the SSE2 one does; single instructions replace the composed
// multiply and the sign extensions.
template <int32_t kKind>
__attribute__((target("sse4.1"))) void kind_sum_row8_sse41(const qzLUTHidSparseStage* st, const int32_t*& off,
                                                           __m128i inv_lo, __m128i inv_hi, const uint8_t* px,
                                                           int32_t& f, __m128i& acc_lo, __m128i& acc_hi) {
    const int32_t n = st->ai32KindNum[kKind - 1];
    const qzLutParam* param = st->pi32LutParam + f;
    const int16_t* lut = st->pi16Lut + int64_t(f) * QZ_LUT_BINS;
    const __m128i round = _mm_set1_epi32(0x100000), top = _mm_set1_epi16(QZ_LUT_BINS - 1);
    for (int32_t i = 0; i < n; ++i, off += 2 * kKind, lut += QZ_LUT_BINS) {
        const __m128i d = row_diffs8_sse41<kKind>(off, px);
        const __m128i o = _mm_set1_epi32(param[i].i32LutOffset), sc = _mm_set1_epi32(param[i].i32LutScale);
        const __m128i d_lo = _mm_cvtepi16_epi32(d);
        // Windows 4 to 7 are moved to the lower half, where the widening instruction reads its
        // input.
        const __m128i d_hi = _mm_cvtepi16_epi32(_mm_unpackhi_epi64(d, d));
        const __m128i t_lo = _mm_srai_epi32(_mm_add_epi32(o, _mm_mullo_epi32(d_lo, inv_lo)), 14);
        const __m128i t_hi = _mm_srai_epi32(_mm_add_epi32(o, _mm_mullo_epi32(d_hi, inv_hi)), 14);
        const __m128i b_lo = _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(sc, t_lo), round), 21);
        const __m128i b_hi = _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(sc, t_hi), round), 21);
        // After the shift by 21 the bins have eleven significant bits, so packing them to 16 loses
        // nothing, and the clamp can be done on eight lanes at once.
        const __m128i bin = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(b_lo, b_hi), _mm_setzero_si128()), top);
        add_entries8_sse41(lut, bin, acc_lo, acc_hi);
    }
    f += n;
}

// May be called only after kHaveSse41 has been tested, as its callers do. Writes all eight sums.
__attribute__((target("sse4.1"))) void stage_sum32_row8_sse41(const qzLUTHidSparseStage* st, const int32_t* off,
                                                              const int32_t* inv, const uint8_t* px, int32_t* sums) {
    const __m128i inv_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inv));
    const __m128i inv_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inv + 4));
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    int32_t f = 0;
    kind_sum_row8_sse41<1>(st, off, inv_lo, inv_hi, px, f, lo, hi);
    kind_sum_row8_sse41<2>(st, off, inv_lo, inv_hi, px, f, lo, hi);
    kind_sum_row8_sse41<3>(st, off, inv_lo, inv_hi, px, f, lo, hi);
    kind_sum_row8_sse41<4>(st, off, inv_lo, inv_hi, px, f, lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4), hi);
}


// AVX2: the eight windows' bins in one vector, and their table entries without scalar reads. A
// feature's 48 entries are three 32-byte thirds of eight entry pairs each; bin / 2 picks the pair
// within every third at once (the permute reads the low three bits), bits 4 and 5 of the bin pick
// the third, and its low bit the half of the pair.
__attribute__((target("avx2"))) inline __m256i lut_entries8_avx2(const int16_t* lut, __m256i bin) {
    // The bins must be clamped to 0 to 47 already. Bin 37 gives pair 18, whose low three bits are
    // 2; bit 5 selects the last third, where pair 2 holds entries 36 and 37, and the odd bin takes
    // the upper one.
    const __m256i pair = _mm256_srli_epi32(bin, 1);
    const __m256 a = _mm256_castsi256_ps(
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lut)), pair));
    const __m256 b = _mm256_castsi256_ps(
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lut + 16)), pair));
    const __m256 c = _mm256_castsi256_ps(
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lut + 32)), pair));
    // Bins 16..31 have bit 4 set, 32..47 bit 5 and not bit 4: the blends read the top bit.
    __m256 v = _mm256_blendv_ps(a, b, _mm256_castsi256_ps(_mm256_slli_epi32(bin, 27)));
    v = _mm256_blendv_ps(v, c, _mm256_castsi256_ps(_mm256_slli_epi32(bin, 26)));
    // An even bin's entry is the low half: moved up first, then the arithmetic shift sign-extends.
    const __m256i up = _mm256_andnot_si256(_mm256_slli_epi32(bin, 4), _mm256_set1_epi32(16));
    // An odd bin is shifted up by 0 and an even one by 16, so the wanted entry is in the upper
    // half when the arithmetic shift brings it down.
    return _mm256_srai_epi32(_mm256_sllv_epi32(_mm256_castps_si256(v), up), 16);
}

// lut_bin of eight windows' point differences (32-bit lanes).
__attribute__((target("avx2"))) inline __m256i bins8_avx2(__m256i d, __m256i inv, __m256i offset, __m256i scale) {
    // Products and sums wrap in 32 bits as in the narrower forms, so the bins agree lane by lane.
    const __m256i t = _mm256_srai_epi32(_mm256_add_epi32(offset, _mm256_mullo_epi32(d, inv)), 14);
    const __m256i bin =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(scale, t), _mm256_set1_epi32(0x100000)), 21);
    // The clamp is also what lut_entries8_avx2 depends on: a bin of 48 or more would have both
    // selecting bits set.
    return _mm256_min_epi32(_mm256_max_epi32(bin, _mm256_setzero_si256()), _mm256_set1_epi32(QZ_LUT_BINS - 1));
}

// Sixteen neighbouring windows' point differences in 16-bit lanes, one 16-byte load a point.
template <int32_t kKind>
__attribute__((target("avx2"))) inline __m256i row_diffs16_avx2(const int32_t* off, const uint8_t* px) {
    // Sixteen bytes are read from each point's offset on, so all sixteen windows must lie inside
    // the level image.
    __m256i d = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + off[0])));
    for (int32_t j = 1; j < kKind; ++j)
        d = _mm256_add_epi16(d, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + off[j]))));
    for (int32_t j = kKind; j < 2 * kKind; ++j)
        d = _mm256_sub_epi16(d, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + off[j]))));
    return d;
}

// kGroups eight-window groups side by side (8 or 16 windows from px on).
template <int32_t kKind, int32_t kGroups>
__attribute__((target("avx2"), always_inline)) inline void kind_sum_row_avx2(const qzLUTHidSparseStage* st, const int32_t*& off,
                                                       const __m256i* inv, const uint8_t* px, int32_t& f,
                                                       __m256i* acc) {
    // As in the other row passes, the offsets and f are references and go on from kind to kind.
    const int32_t n = st->ai32KindNum[kKind - 1];
    const qzLutParam* param = st->pi32LutParam + f;
    const int16_t* lut = st->pi16Lut + int64_t(f) * QZ_LUT_BINS;
    for (int32_t i = 0; i < n; ++i, off += 2 * kKind, lut += QZ_LUT_BINS) {
        const __m256i o = _mm256_set1_epi32(param[i].i32LutOffset), sc = _mm256_set1_epi32(param[i].i32LutScale);
        // kGroups is a template constant, so the branch is decided at compile time and costs
        // nothing per feature.
        if (kGroups == 1) {
            // The single group uses the eight-byte loads, which keeps it from reading pixels to
            // the right of the eighth window's points.
            const __m256i d = _mm256_cvtepi16_epi32(row_diffs8_sse41<kKind>(off, px));
            acc[0] = _mm256_add_epi32(acc[0], lut_entries8_avx2(lut, bins8_avx2(d, inv[0], o, sc)));
        } else {
            const __m256i d = row_diffs16_avx2<kKind>(off, px);
            // The lower half holds windows 0 to 7 and the upper half windows 8 to 15, matching
            // inv[0] and inv[1].
            const __m256i d0 = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(d));
            const __m256i d1 = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(d, 1));
            acc[0] = _mm256_add_epi32(acc[0], lut_entries8_avx2(lut, bins8_avx2(d0, inv[0], o, sc)));
            acc[1] = _mm256_add_epi32(acc[1], lut_entries8_avx2(lut, bins8_avx2(d1, inv[1], o, sc)));
        }
    }
    f += n;
}

// Stage sums of 8 or 16 neighbouring windows. The arrays inv and sums must hold 8 * kGroups
// entries, and all of those sums are written.
template <int32_t kGroups>
__attribute__((target("avx2"))) void stage_sum32_row_avx2(const qzLUTHidSparseStage* st, const int32_t* off,
                                                          const int32_t* inv, const uint8_t* px, int32_t* sums) {
    __m256i vinv[kGroups], acc[kGroups];
    for (int32_t g = 0; g < kGroups; ++g) {
        vinv[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inv + 8 * g));
        acc[g] = _mm256_setzero_si256();
    }
    int32_t f = 0;
    kind_sum_row_avx2<1, kGroups>(st, off, vinv, px, f, acc);
    kind_sum_row_avx2<2, kGroups>(st, off, vinv, px, f, acc);
    kind_sum_row_avx2<3, kGroups>(st, off, vinv, px, f, acc);
    kind_sum_row_avx2<4, kGroups>(st, off, vinv, px, f, acc);
    for (int32_t g = 0; g < kGroups; ++g) _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + 8 * g), acc[g]);
}

// Tested before any AVX2 function is called. These functions also use the SSE4.1 helper
// row_diffs8_sse41, which is fine because a processor with AVX2 has SSE4.1 as well.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

// sparse_run_stages_row8 with the stage sums inline: no call and no set-up per stage, the
// threshold test on all eight lanes at once.
__attribute__((target("avx2"))) void run_stages_row8_avx2(const qzLUTHidSparseStage* st, int32_t n, int32_t r,
                                                          const int32_t* inv, const uint8_t* px, uint32_t alive,
                                                          int32_t* results) {
    // The mask must have no bits above lane 7: the pass mask has eight bits, so a higher bit would
    // count as failed and write beyond the eight results. sparse_run_stages_row8 clears them
    // first.
    const __m256i vinv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inv));
    // Stops as soon as no lane is left. Sums are computed for all eight lanes until then, as
    // dropping single lanes would save no work.
    for (int32_t k = 0; k < n && alive; ++k) {
        const qzLUTHidSparseStage* s = st + k;
        const int32_t* off = s->pi32Offset[r];
        __m256i acc = _mm256_setzero_si256();
        int32_t f = 0;
        kind_sum_row_avx2<1, 1>(s, off, &vinv, px, f, &acc);
        kind_sum_row_avx2<2, 1>(s, off, &vinv, px, f, &acc);
        kind_sum_row_avx2<3, 1>(s, off, &vinv, px, f, &acc);
        kind_sum_row_avx2<4, 1>(s, off, &vinv, px, f, &acc);
        // A lane fails where sum - threshold is below 1: sum <= threshold.
        const uint32_t pass = uint32_t(_mm256_movemask_ps(
            _mm256_castsi256_ps(_mm256_cmpgt_epi32(acc, _mm256_set1_epi32(s->i32Threshold)))));
        // Goes through the set bits from the lowest up, clearing one each time. With lanes 1, 2, 4
        // alive and 1, 2 passing, only lane 4 gets -k, and lanes that failed earlier keep their
        // own stage.
        for (uint32_t failed = alive & ~pass; failed; failed &= failed - 1) results[__builtin_ctz(failed)] = -k;
        alive &= pass;
    }
    // What is still alive passed every stage. With n = 0 that is every lane asked for.
    for (; alive; alive &= alive - 1) results[__builtin_ctz(alive)] = 1;
}

// sparse_run_stages_row8 over sixteen neighbouring windows: the point offsets and table entries
// of a feature read once for the sixteen.
__attribute__((target("avx2"))) void run_stages_row16_avx2(const qzLUTHidSparseStage* st, int32_t n, int32_t r,
                                                           const int32_t* inv, const uint8_t* px, uint32_t alive,
                                                           int32_t* results) {
    // Follows the eight-lane form with two vectors; the mask must be limited to sixteen bits for
    // the same reason as there.
    const __m256i vinv[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(inv)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inv + 8))};
    for (int32_t k = 0; k < n && alive; ++k) {
        const qzLUTHidSparseStage* s = st + k;
        const int32_t* off = s->pi32Offset[r];
        __m256i acc[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
        int32_t f = 0;
        kind_sum_row_avx2<1, 2>(s, off, vinv, px, f, acc);
        kind_sum_row_avx2<2, 2>(s, off, vinv, px, f, acc);
        kind_sum_row_avx2<3, 2>(s, off, vinv, px, f, acc);
        kind_sum_row_avx2<4, 2>(s, off, vinv, px, f, acc);
        const __m256i t = _mm256_set1_epi32(s->i32Threshold);
        // The second vector's eight bits move up by 8, so bit w belongs to window w over all
        // sixteen.
        const uint32_t pass =
            uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(acc[0], t)))) |
            uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(acc[1], t)))) << 8;
        for (uint32_t failed = alive & ~pass; failed; failed &= failed - 1) results[__builtin_ctz(failed)] = -k;
        alive &= pass;
    }
    for (; alive; alive &= alive - 1) results[__builtin_ctz(alive)] = 1;
}

// The four-window pass with the AVX2 table reads (the upper four lanes unused).
template <int32_t kKind>
__attribute__((target("avx2"))) void kind_sum4_avx2(const qzLUTHidSparseStage* st, const int32_t*& off, __m128i vinv,
                                                    const uint8_t* const* px, int32_t& f, __m128i& acc) {
    // Unlike the row passes, the four windows here may lie anywhere, so their pixels are gathered
    // one at a time by diffs4 and only the arithmetic and table reads are in vectors.
    const int32_t n = st->ai32KindNum[kKind - 1];
    const qzLutParam* param = st->pi32LutParam + f;
    const int16_t* lut = st->pi16Lut + int64_t(f) * QZ_LUT_BINS;
    alignas(16) int32_t d[4];
    for (int32_t i = 0; i < n; ++i, off += 2 * kKind, lut += QZ_LUT_BINS) {
        diffs4<kKind>(off, px, d);
        // An aligned load, which relies on the alignment given to d above.
        const __m128i dv = _mm_load_si128(reinterpret_cast<const __m128i*>(d));
        const __m128i t =
            _mm_srai_epi32(_mm_add_epi32(_mm_set1_epi32(param[i].i32LutOffset), _mm_mullo_epi32(dv, vinv)), 14);
        __m128i bin = _mm_srai_epi32(
            _mm_add_epi32(_mm_mullo_epi32(_mm_set1_epi32(param[i].i32LutScale), t), _mm_set1_epi32(0x100000)), 21);
        bin = _mm_min_epi32(_mm_max_epi32(bin, _mm_setzero_si128()), _mm_set1_epi32(QZ_LUT_BINS - 1));
        // The bins are extended with zeros, so the upper four lanes look up bin 0, a valid index,
        // and the cast then drops them. The table is read whole, all 48 entries, whatever the bins
        // are.
        acc = _mm_add_epi32(acc, _mm256_castsi256_si128(lut_entries8_avx2(lut, _mm256_zextsi128_si256(bin))));
    }
    f += n;
}

// Takes four inverse deviations and four pixel pointers. The sums are written and not added to,
// unlike in the SSE4.1 form, so the caller has nothing to clear.
__attribute__((target("avx2"))) void stage_sum32_x4_avx2(const qzLUTHidSparseStage* st, const int32_t* off,
                                                         const int32_t* inv, const uint8_t* const* px, int32_t* sums) {
    const __m128i vinv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inv));
    __m128i acc = _mm_setzero_si128();
    int32_t f = 0;
    kind_sum4_avx2<1>(st, off, vinv, px, f, acc);
    kind_sum4_avx2<2>(st, off, vinv, px, f, acc);
    kind_sum4_avx2<3>(st, off, vinv, px, f, acc);
    kind_sum4_avx2<4>(st, off, vinv, px, f, acc);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), acc);
}

#endif

#else

void stage_sum32_row8_vector(const qzLUTHidSparseStage* st, const int32_t* off, const int32_t* inv, const uint8_t* px,
                             int32_t* sums) {
    // Neighbouring windows differ by one byte in their pixel pointer, so lane w is the plain sum
    // at px + w.
    for (int32_t w = 0; w < 8; ++w) sums[w] = sparse_stage_sum32_plain(st, off, inv[w], px + w);
}

#endif

}  // namespace

// The reference result for a stage, and the form used for short stages. The four calls share the
// offsets and f, so their order has to follow the storage order of the kinds.
int32_t sparse_stage_sum32_plain(const qzLUTHidSparseStage* st, const int32_t* off, int32_t inv, const uint8_t* px) {
    static_assert(QZ_SPARSE_KINDS == 4, "one kind_sum_plain per kind");
    int32_t f = 0;
    uint32_t sum = kind_sum_plain<1>(st, off, inv, px, f);
    sum += kind_sum_plain<2>(st, off, inv, px, f);
    sum += kind_sum_plain<3>(st, off, inv, px, f);
    sum += kind_sum_plain<4>(st, off, inv, px, f);
    return int32_t(sum);
}

int32_t sparse_stage_sum32(const qzLUTHidSparseStage* st, const int32_t* off, int32_t inv, const uint8_t* px) {
    // Short stages (the first ones, run on every window) gain nothing from the split.
    const int32_t* kn = st->ai32KindNum;
    // The counts are added in 64 bits so that the sum cannot overflow.
    if (int64_t(kn[0]) + kn[1] + kn[2] + kn[3] < kSplitFrom) return sparse_stage_sum32_plain(st, off, inv, px);
    int32_t d[kChunk];
    // filled counts the differences waiting in d, and f the features already looked up, so the
    // first waiting one is always feature f.
    int32_t filled = 0, f = 0;
    uint32_t sum = 0;
    const qzLutParam* param = st->pi32LutParam;
    const int16_t* lut = st->pi16Lut;
    // Looks up the waiting differences and empties the buffer. Parameters and tables are found
    // from f alone, so a chunk may mix features of different kinds.
    auto flush = [&]() {
        sum += lut_sum_best(d, filled, param + f, lut + int64_t(f) * QZ_LUT_BINS, inv);
        f += filled;
        filled = 0;
    };
    for (int32_t kind = 1; kind <= QZ_SPARSE_KINDS; ++kind) {
        int32_t n = st->ai32KindNum[kind - 1];
        while (n > 0) {
            // Takes what is left of the kind or what still fits. With 40 features of kind 1 and 50
            // of kind 2, the second kind first adds 24 to reach 64, and its other 26 go into the
            // next chunk.
            const int32_t take = n < kChunk - filled ? n : kChunk - filled;
            switch (kind) {
                case 1: point_diffs<1>(off, px, d + filled, take); break;
                case 2: point_diffs<2>(off, px, d + filled, take); break;
                case 3: point_diffs<3>(off, px, d + filled, take); break;
                default: point_diffs<4>(off, px, d + filled, take); break;
            }
            // point_diffs works on a copy of the pointer, so the points it has used are skipped
            // here, 2 * kind for each feature.
            off += int64_t(2) * kind * take;
            filled += take;
            n -= take;
            // A full buffer has to be emptied at once; otherwise the next take would be 0 and the
            // loop would not end.
            if (filled == kChunk) flush();
        }
    }
    // The last chunk is usually only partly full.
    if (filled) flush();
    return int32_t(sum);
}

// Gives the table pass alone, on ready differences, in the form chosen at run time. Its two
// neighbours below fix the form to the baseline vector pass and to the plain loop, and all three
// return the same bits.
int32_t sparse_lut_sum(const int32_t* d, int32_t n, const qzLutParam* param, const int16_t* lut, int32_t inv) {
    return int32_t(lut_sum_best(d, n, param, lut, inv));
}

int32_t sparse_lut_sum_base(const int32_t* d, int32_t n, const qzLutParam* param, const int16_t* lut, int32_t inv) {
    return int32_t(lut_sum_vector(d, n, param, lut, inv));
}

int32_t sparse_lut_sum_plain(const int32_t* d, int32_t n, const qzLutParam* param, const int16_t* lut,
                             int32_t inv) {
    return int32_t(lut_sum_plain(d, n, param, lut, inv));
}

}  // namespace zvt_face

namespace zvt_face {

// Stage sums for four windows at any positions, by the widest form the processor has. AVX2 is
// tested first because such a processor passes the SSE4.1 test as well.
void sparse_stage_sum32_x4(const qzLUTHidSparseStage* st, const int32_t* off, const int32_t* inv,
                           const uint8_t* const* px, int32_t* sums) {
#if defined(ZVT_FACE_SSE41)
    if (kHaveAvx2) {
        stage_sum32_x4_avx2(st, off, inv, px, sums);
        return;
    }
    if (kHaveSse41) {
        // The SSE4.1 pass adds to its output, so it works on a cleared local array and the
        // caller's sums need no preparation.
        uint32_t s[4] = {0, 0, 0, 0};
        stage_sum32_x4_sse41(st, off, inv, px, s);
        for (int32_t w = 0; w < 4; ++w) sums[w] = int32_t(s[w]);
        return;
    }
#endif
    sparse_stage_sum32_x4_base(st, off, inv, px, sums);
}

// The form without run-time selection: NEON, SSE2 or plain, depending on the Lanes4 the build
// provides.
void sparse_stage_sum32_x4_base(const qzLUTHidSparseStage* st, const int32_t* off, const int32_t* inv,
                                const uint8_t* const* px, int32_t* sums) {
    uint32_t s[4] = {0, 0, 0, 0};
    const Lanes4 lanes(inv);
    int32_t f = 0;
    kind_sum4<1>(st, off, lanes, px, f, s);
    kind_sum4<2>(st, off, lanes, px, f, s);
    kind_sum4<3>(st, off, lanes, px, f, s);
    kind_sum4<4>(st, off, lanes, px, f, s);
    // The sums are kept unsigned while adding, so that a wrap is well defined, and become signed
    // at the end.
    for (int32_t w = 0; w < 4; ++w) sums[w] = int32_t(s[w]);
}

}  // namespace zvt_face

namespace zvt_face {

// Stage sums for eight neighbouring windows from px on. All eight are read and written, so the
// caller must make sure that they lie inside the level image.
void sparse_stage_sum32_row8(const qzLUTHidSparseStage* st, const int32_t* off, const int32_t* inv,
                             const uint8_t* px, int32_t* sums) {
#if defined(ZVT_FACE_SSE41)
    if (kHaveAvx2) {
        stage_sum32_row_avx2<1>(st, off, inv, px, sums);
        return;
    }
    if (kHaveSse41) {
        stage_sum32_row8_sse41(st, off, inv, px, sums);
        return;
    }
#endif
    stage_sum32_row8_vector(st, off, inv, px, sums);
}

void sparse_stage_sum32_row8_base(const qzLUTHidSparseStage* st, const int32_t* off, const int32_t* inv,
                                  const uint8_t* px, int32_t* sums) {
    stage_sum32_row8_vector(st, off, inv, px, sums);
}

// Runs one named form in place of the best one. Returns false, with sums untouched, when the
// processor lacks it or the build does not contain it.
bool sparse_stage_sum32_row8_form(int32_t form, const qzLUTHidSparseStage* st, const int32_t* off,
                                   const int32_t* inv, const uint8_t* px, int32_t* sums) {
    switch (form) {
        case kSparseFormBase: stage_sum32_row8_vector(st, off, inv, px, sums); return true;
#if defined(ZVT_FACE_SSE41)
        case kSparseFormSse41:
            if (!kHaveSse41) return false;
            stage_sum32_row8_sse41(st, off, inv, px, sums);
            return true;
        case kSparseFormAvx2:
            if (!kHaveAvx2) return false;
            stage_sum32_row_avx2<1>(st, off, inv, px, sums);
            return true;
#endif
        default: return false;
    }
}

// Sixteen windows in one pass with AVX2, otherwise two runs of eight.
void sparse_stage_sum32_row16(const qzLUTHidSparseStage* st, const int32_t* off, const int32_t* inv,
                              const uint8_t* px, int32_t* sums) {
#if defined(ZVT_FACE_SSE41)
    if (kHaveAvx2) {
        stage_sum32_row_avx2<2>(st, off, inv, px, sums);
        return;
    }
#endif
    sparse_stage_sum32_row8(st, off, inv, px, sums);
    // The second half starts eight pixels to the right; the point offsets are relative to the
    // window and stay the same.
    sparse_stage_sum32_row8(st, off, inv + 8, px + 8, sums + 8);
}

// Tells whether sixteen windows really run in one pass. sparse_run_windows looks for
// sixteen-column groups only then, and also lowers its minimum group size.
bool sparse_row16_native() {
#if defined(ZVT_FACE_SSE41)
    return kHaveAvx2;
#else
    return false;
#endif
}

// The four-window counterpart of sparse_stage_sum32_row8_form, with the same rule for its return
// value.
bool sparse_stage_sum32_x4_form(int32_t form, const qzLUTHidSparseStage* st, const int32_t* off, const int32_t* inv,
                                const uint8_t* const* px, int32_t* sums) {
    switch (form) {
        case kSparseFormBase: sparse_stage_sum32_x4_base(st, off, inv, px, sums); return true;
#if defined(ZVT_FACE_SSE41)
        case kSparseFormSse41: {
            if (!kHaveSse41) return false;
            // Cleared on every call, because the SSE4.1 pass adds to it.
            uint32_t s[4] = {0, 0, 0, 0};
            stage_sum32_x4_sse41(st, off, inv, px, s);
            for (int32_t w = 0; w < 4; ++w) sums[w] = int32_t(s[w]);
            return true;
        }
        case kSparseFormAvx2:
            if (!kHaveAvx2) return false;
            stage_sum32_x4_avx2(st, off, inv, px, sums);
            return true;
#endif
        default: return false;
    }
}

// Runs the stages on eight neighbouring windows and clears a lane's bit when it fails. A lane that
// fails at stage k gets -k, one that passes them all gets 1, and lanes not set at the start are
// left alone.
void sparse_run_stages_row8_base(const qzLUTHidSparseStage* st, int32_t n, int32_t r, const int32_t* inv,
                                 const uint8_t* px, uint32_t alive, int32_t* results) {
    for (int32_t k = 0; k < n && alive; ++k) {
        int32_t sums[8];
        // The sums of failed lanes are computed again at each stage but ignored by the mask test
        // below.
        stage_sum32_row8_vector(&st[k], st[k].pi32Offset[r], inv, px, sums);
        for (int32_t w = 0; w < 8; ++w)
            if ((alive >> w & 1u) && int64_t(sums[w]) - st[k].i32Threshold < 1) {
                results[w] = -k;
                // Clearing the bit keeps later stages from overwriting the result, and ends the
                // outer loop once no lane is left.
                alive &= ~(1u << w);
            }
    }
    for (int32_t w = 0; w < 8; ++w)
        if (alive >> w & 1u) results[w] = 1;
}

void sparse_run_stages_row8(const qzLUTHidSparseStage* st, int32_t n, int32_t r, const int32_t* inv,
                            const uint8_t* px, uint32_t alive, int32_t* results) {
    // The AVX2 form writes a result for every set bit, so bits above lane 7 have to go before it
    // is called.
    alive &= 0xFFu;
#if defined(ZVT_FACE_SSE41)
    if (kHaveAvx2) {
        run_stages_row8_avx2(st, n, r, inv, px, alive, results);
        return;
    }
    if (kHaveSse41) {
        // Same loop as in the base form, with the SSE4.1 stage sums and the same 64-bit margin
        // test.
        for (int32_t k = 0; k < n && alive; ++k) {
            int32_t sums[8];
            stage_sum32_row8_sse41(&st[k], st[k].pi32Offset[r], inv, px, sums);
            for (int32_t w = 0; w < 8; ++w)
                if ((alive >> w & 1u) && int64_t(sums[w]) - st[k].i32Threshold < 1) {
                    results[w] = -k;
                    alive &= ~(1u << w);
                }
        }
        for (int32_t w = 0; w < 8; ++w)
            if (alive >> w & 1u) results[w] = 1;
        return;
    }
#endif
    sparse_run_stages_row8_base(st, n, r, inv, px, alive, results);
}

void sparse_run_stages_row16(const qzLUTHidSparseStage* st, int32_t n, int32_t r, const int32_t* inv,
                             const uint8_t* px, uint32_t alive, int32_t* results) {
    // Cleared to sixteen lanes for the same reason as in the eight-lane form.
    alive &= 0xFFFFu;
#if defined(ZVT_FACE_SSE41)
    if (kHaveAvx2) {
        run_stages_row16_avx2(st, n, r, inv, px, alive, results);
        return;
    }
#endif
    // Without AVX2 the halves run independently, so one may stop at an early stage while the other
    // goes on.
    sparse_run_stages_row8(st, n, r, inv, px, alive & 0xFFu, results);
    // Lanes 8 to 15 become lanes 0 to 7 of the second call, with the inverses, pixels and results
    // all moved by eight to match.
    sparse_run_stages_row8(st, n, r, inv + 8, px + 8, alive >> 8, results + 8);
}

}  // namespace zvt_face
