// LUT Haar evaluation: variance-normalised Haar-like features of a window of the verification
// patch, mapped through 48-bin tables and summed per stage, with early rejection and a score.
// The 32-bit path reads the patch integral through precomputed offset words; the 16-bit path reads
// a 16-bit level integral through packed rectangle words.
#include <cstring>
#include <utility>

#include "face/detect/detector_variance.h"
#include "platform/fixed_point.h"
#include "zvt_face_detect.h"

namespace {

using zvt_face::inv_std;
using zvt_face::lut_bin;

// Positions and steps count integral entries, relative to the window's origin; v and v2 are
// already multiplied by the row stride. Callers may negate both steps of a pair, which makes the
// anchor the rectangle's bottom-right corner.
struct Geom {
    int32_t o1, u, v, o2, u2, v2;
};

// Rectangle sums. The 32-bit reader wraps; the 16-bit reader reduces the area's sum modulo 65536
// and keeps the sign that a single negated step gives.
struct Int32Reader {
    const int32_t* s;
    // With positive steps c is the top-left corner. Negating both steps makes it the bottom-right
    // corner and keeps the sum positive, while negating one step returns the sum with its sign
    // turned. Unsigned arithmetic keeps the difference right when the integral itself has wrapped;
    // signed overflow would be undefined.
    int32_t R(int32_t c, int32_t a, int32_t b) const {
        return int32_t(uint32_t(s[c]) - uint32_t(s[c + a]) - uint32_t(s[c + b]) + uint32_t(s[c + a + b]));
    }
};

struct Int16Reader {
    const uint16_t* s;
    int32_t R(int32_t c, int32_t a, int32_t b) const {
        // Only the low 16 bits of raw carry meaning, and the area is exact while its true sum is
        // below 65536. With one negated step raw is minus the area, so it is turned before
        // masking: an area of 300 gives 300 after the turn and -300 on return, whereas masking
        // first would give 65236.
        const uint32_t raw = uint32_t(s[c]) - s[c + a] - s[c + b] + s[c + a + b];
        const bool neg = (a < 0) != (b < 0);
        const int32_t area = int32_t((neg ? 0u - raw : raw) & 0xFFFFu);
        return neg ? -area : area;
    }
};

// Feature templates over anchor o1 (and o2) with steps a, b. Short forms take whole areas as one
// rectangle, which is what the 16-bit path reads.
template <class Rd, bool kShort>
struct Templates {
    // Held by reference, so the reader must outlive this object; stage_sum keeps both within one
    // call.
    const Rd& rd;
    int32_t P(int32_t o, int32_t a, int32_t b) const {
        // First cell minus the cell beside it. The whole is the sum of both, so cells of 50 and 30
        // give 50 - 30 or 2 * 50 - 80, which is 20 either way. In 16 bits the forms agree only
        // while the whole area's sum fits too.
        return kShort ? 2 * rd.R(o, a, b) - rd.R(o, 2 * a, b) : rd.R(o, a, b) - rd.R(o + a, a, b);
    }
    int32_t Q(int32_t o, int32_t a, int32_t b) const {
        return kShort ? 2 * rd.R(o, a, b) - rd.R(o, a, 2 * b) : rd.R(o, a, b) - rd.R(o + b, a, b);
    }
    // Taking the whole from three times the middle leaves 2 * middle minus the two outer cells, so
    // a flat area gives 0.
    int32_t L(int32_t o, int32_t a, int32_t b) const { return 3 * rd.R(o + a, a, b) - rd.R(o, 3 * a, b); }
    int32_t M(int32_t o, int32_t a, int32_t b) const { return 3 * rd.R(o + b, a, b) - rd.R(o, a, 3 * b); }
    int32_t C(int32_t o, int32_t a, int32_t b) const {
        // The two cells on the diagonal are counted twice and the whole is taken off once, which
        // leaves them at +1 and the other two at -1.
        if (kShort) return 2 * rd.R(o, a, b) + 2 * rd.R(o + a + b, a, b) - rd.R(o, 2 * a, 2 * b);
        return rd.R(o, a, b) - rd.R(o + a, a, b) - rd.R(o + b, a, b) + rd.R(o + a + b, a, b);
    }
    int32_t D(const Geom& g, int32_t a, int32_t b) const { return rd.R(g.o2, a, b) - rd.R(g.o1, a, b); }
    int32_t D2(const Geom& g, int32_t a, int32_t b, int32_t a2, int32_t b2) const {
        return rd.R(g.o2, a2, b2) - rd.R(g.o1, a, b);
    }
    // The o1 area is three cells long and the o2 cell weighs 3, so flat input cancels wherever the
    // cell lies relative to the area. G and H do the same with four.
    int32_t E(const Geom& g, int32_t a, int32_t b) const { return 3 * rd.R(g.o2, a, b) - rd.R(g.o1, 3 * a, b); }
    int32_t F(const Geom& g, int32_t a, int32_t b) const { return 3 * rd.R(g.o2, a, b) - rd.R(g.o1, a, 3 * b); }
    int32_t G(const Geom& g, int32_t a, int32_t b) const { return 4 * rd.R(g.o2, a, b) - rd.R(g.o1, 4 * a, b); }
    int32_t H(const Geom& g, int32_t a, int32_t b) const { return 4 * rd.R(g.o2, a, b) - rd.R(g.o1, a, 4 * b); }
};

// Value of a kind-k feature for rotation 1 (0 degrees), 2 (90), 3 (270) or 4 (180).
template <int kRot, class T>
int32_t feature_value(const T& t, int32_t kind, const Geom& g) {
    const int32_t u = g.u, v = g.v, o = g.o1;
    switch (kind) {
        case 1:
            // A quarter turn exchanges columns and rows, so P becomes Q, and the sign of the steps
            // says which end holds the first cell. At 90 degrees the upright left half lands at
            // the bottom, so Q starts at the bottom-right corner and steps back. corner_of in the
            // offset code picks the matching anchors, so both must change together.
            if (kRot == 1) return t.P(o, u, v);
            if (kRot == 2) return t.Q(o, -u, -v);
            if (kRot == 3) return t.Q(o, u, v);
            return t.P(o, -u, -v);
        case 2:
            if (kRot == 1) return t.Q(o, u, v);
            if (kRot == 2) return t.P(o, u, v);
            if (kRot == 3) return t.P(o, -u, -v);
            return t.Q(o, -u, -v);
        case 3:
            if (kRot == 1) return t.L(o, u, v);
            if (kRot == 4) return t.L(o, -u, -v);
            // Three cells in a row look the same from either end, so both quarter turns can step
            // forward from the top-left corner.
            return t.M(o, u, v);
        case 4:
            if (kRot == 1) return t.M(o, u, v);
            if (kRot == 4) return t.M(o, -u, -v);
            return t.L(o, u, v);
        case 5:
            if (kRot == 1) return t.C(o, u, v);
            if (kRot == 4) return t.C(o, -u, -v);
            // A quarter turn exchanges the diagonals. The anchor is the top-right corner and only
            // the column step is negated, so each rectangle sum comes out negative; the leading
            // minus makes the top-right and bottom-left cells count as positive.
            return -t.C(o, -u, v);
        case 6: return kRot == 4 ? t.D(g, -u, -v) : t.D(g, u, v);
        case 7: return kRot == 4 ? t.D2(g, -u, -v, -g.u2, -g.v2) : t.D2(g, u, v, g.u2, g.v2);
        case 8:
        case 10:
            if (kRot == 1) return t.E(g, u, v);
            if (kRot == 4) return t.E(g, -u, -v);
            return t.F(g, u, v);
        case 9:
            if (kRot == 1) return t.F(g, u, v);
            if (kRot == 4) return t.F(g, -u, -v);
            return t.E(g, u, v);
        default:
            // Kinds above 10 land here: one cell against an area of four, stacked vertically when
            // upright and side by side after a quarter turn.
            if (kRot == 1) return t.H(g, u, v);
            if (kRot == 4) return t.H(g, -u, -v);
            return t.G(g, u, v);
    }
}

// Offset words of the 32-bit path.
struct WordSource {
    // A cursor that only moves forward, so features must be read in the order they were stored.
    const int32_t* w;
    Geom next(int32_t kind) {
        // The word counts per kind (3, 6 or 4) must match words_of in the offset code; a wrong
        // step would shift all later features of the stage.
        Geom g{w[0], w[1], w[2], 0, 0, 0};
        if (kind <= 5) {
            w += 3;
        } else if (kind == 7) {
            g.o2 = w[3];
            g.u2 = w[4];
            g.v2 = w[5];
            w += 6;
        } else {
            g.o2 = w[3];
            w += 4;
        }
        return g;
    }
};

// Packed words of the 16-bit path, for an integral row stride of `stride` entries.
struct PackedSource {
    const uint32_t* p;
    int32_t stride;
    Geom next(int32_t kind) {
        // Each feature takes exactly one word whatever its kind. The fields are pixel coordinates
        // and cell sides rather than offsets, so the stride is applied here.
        const uint32_t w = *p++;
        const int32_t x1 = int32_t(w & 31u), x2 = int32_t((w >> 5) & 31u), y1 = int32_t((w >> 10) & 31u),
                      y2 = int32_t((w >> 15) & 31u), cw = int32_t((w >> 20) & 31u), ch = int32_t((w >> 25) & 31u);
        // u2 and v2 are the cell's sides exchanged, because the second rectangle of kind 7 is the
        // first one lying on its side. Fields x1 = 3, y1 = 4, cw = 5, ch = 6 at stride 256 give o1
        // = 1027, u = 5, v = 1536, u2 = 6 and v2 = 1280.
        Geom g{x1 + y1 * stride, cw, ch * stride, x2 + y2 * stride, ch, cw * stride};
        (void)kind;
        return g;
    }
};

// One kind's features: the kind is a constant, so its geometry is chosen at compile time.
template <int kRot, int kKind, class T, class Src>
inline void kind_sum(const T& t, int32_t n, Src& src, int32_t inv, const qzLutParam*& par, const int16_t*& lut,
                     int32_t& sum) {
    for (int32_t i = 0; i < n; ++i) {
        // Geometry, parameter and table advance in step, one of each per feature. All three
        // cursors are references, so the next kind carries on where this one stops.
        const Geom g = src.next(kKind);
        const int32_t bin = lut_bin(*par++, inv, feature_value<kRot>(t, kKind, g));
        sum += lut[bin];
        lut += QZ_LUT_BINS;
    }
}

// src is a copy, so each call starts at the stage's first word. The fold runs the kinds in rising
// order, which is the order fpqz_qzInitialCascade stores them in. The conditional yields a
// reference to own or shared, so a kind advances only the run of tables it reads.
template <int kRot, bool kShort, class Src, class Rd>
int32_t stage_sum(const qzLUTHidStage* st, Src src, int32_t inv, const Rd& rd) {
    if (!st) return 0;
    const Templates<Rd, kShort> t{rd};
    const qzLutParam* par = st->pi32LutParam;
    const int16_t* own = st->pi16LutOwn;
    const int16_t* shared = st->pi16LutShared;
    int32_t sum = 0;
    // Kinds 1 and 5 have tables of their own, the others share one run of tables.
    [&]<int... K>(std::integer_sequence<int, K...>) {
        (kind_sum<kRot, K + 1>(t, st->ai32KindNum[K], src, inv, par, (K + 1 == 1 || K + 1 == 5) ? own : shared, sum),
         ...);
    }(std::make_integer_sequence<int, QZ_LUT_KINDS>{});
    return sum;
}

// Without offset words or a window the sum is 0, which the cascade loop compares with the
// threshold like any other sum.
template <int kRot>
int32_t sum32(const qzLUTHidStage* st, const int32_t* off, int32_t inv, const int32_t* win) {
    if (!off || !win) return 0;
    return stage_sum<kRot, false>(st, WordSource{off}, inv, Int32Reader{win});
}

// kStride must equal the row pitch of the 16-bit integral in entries, because the packed words
// carry no pitch of their own.
template <int kRot, int kStride>
int32_t sum16(const qzLUTHidStage* st, const uint32_t* packed, int32_t inv, const uint16_t* win) {
    if (!packed || !win) return 0;
    return stage_sum<kRot, true>(st, PackedSource{packed, kStride}, inv, Int16Reader{win});
}

// Row and column are widened to 64 bits before multiplying, so large images do not overflow. An
// image without data gives null, which later calls test for on corner 0.
uint8_t* corner(const qzMat& m, int32_t col, int32_t row, int32_t esz) {
    if (!m.pData) return nullptr;
    return m.pData + int64_t(row) * m.i32Step + int64_t(col) * esz;
}

// The step is in bytes; without a positive one the rows count as packed. fpqz_qzInitialCascade
// derives its stride by the same rule, and the two must agree because window positions and offset
// words are added together.
int32_t elems_per_row(const qzMat& m, int32_t esz) { return m.i32Step > 0 ? m.i32Step / esz : m.i32Cols; }

bool sq_is_64(const qzMat& m) { return (m.u32Type & 31u) == QZ_TYPE_64S; }

// Square sum of the inner window at element index q of the square-sum image.
int64_t inner_sq_sum(void* const* c, bool is64, int64_t q) {
    if (is64) {
        const int64_t e = 8 * q;
        auto at = [&](int32_t i) { return zvt_face::load64(static_cast<const uint8_t*>(c[i]) + e); };
        return int64_t(at(0) - at(1) - at(2) + at(3));
    }
    // The difference is taken modulo 2^32, so wrapped entries still give the exact result while
    // the inner window's own square sum fits in 32 bits. The unsigned cast keeps values of 2^31
    // and above from turning negative when widened.
    const int64_t e = 4 * q;
    auto at = [&](int32_t i) { return zvt_face::load32(static_cast<const uint8_t*>(c[i]) + e); };
    return int64_t(uint32_t(at(0) - at(1) - at(2) + at(3)));
}

// cand is a pair: the window's entry index in the 16-bit integral and its inverse deviation, which
// inv_var_16 must have filled in. The result is 1 when all stages run here pass, otherwise minus
// the failing stage's index. A failure in stage 0 therefore gives 0, the same as missing input.
template <int kStride>
int32_t run_short(qzLUTHidCascade* c, const int32_t* cand, int32_t rotation, int32_t* score, int32_t first) {
    if (!c || !cand || !c->matSum16.pData) return 0;
    const int32_t n = c->i32StageNum;
    if (first < 0) first = 0;
    // With no stage left to reject it, the window passes with score 0. This return also ensures
    // that n is at least 1 below, so the score division cannot be by zero.
    if (first >= n) {
        if (score) *score = 0;
        return 1;
    }
    const int32_t r = rotation >= 1 && rotation <= 3 ? rotation : 4;
    const uint16_t* win = reinterpret_cast<const uint16_t*>(c->matSum16.pData) + cand[0];
    const int32_t inv = cand[1];
    int32_t total = 0, result = 1;
    for (int32_t k = first; k < n; ++k) {
        const qzLUTHidStage* st = &c->pStages[k];
        const uint32_t* packed = *st->ppu32PackedRect[r - 1];
        int32_t s;
        switch (r) {
            case 1: s = sum16<1, kStride>(st, packed, inv, win); break;
            case 2: s = sum16<2, kStride>(st, packed, inv, win); break;
            case 3: s = sum16<3, kStride>(st, packed, inv, win); break;
            default: s = sum16<4, kStride>(st, packed, inv, win); break;
        }
        // Widened before subtracting so that it cannot overflow. A sum equal to the threshold is
        // rejected. A sum of 5000 against a threshold of 900 leaves 4100 and adds 4100 >> 10 = 4
        // to the total.
        const int64_t margin = int64_t(s) - st->i32Threshold;
        if (margin < 1) {
            result = -k;
            break;
        }
        total += int32_t(margin >> 10);
    }
    // Written on rejection as well, from the stages passed so far. The divisor is the full stage
    // count even when first skips some, so scores compare only between runs with the same first.
    if (score) *score = total / n;
    return result;
}

// Needs the corner pointers from qzSetImagesForHaarClassifierCascade; without them the pairs stay
// as they were.
void inv_var_16(qzLUTHidCascade* c, int32_t* cand, int32_t count, bool xy_form) {
    if (!c || !cand || count <= 0 || !c->pSum16Corner[0] || !c->pSqSumCorner[0]) return;
    const bool is64 = sq_is_64(c->matSqSum);
    const int32_t sq_cols = c->matSqSum.i32Cols;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t p = cand[2 * i];
        uint16_t* const* s = c->pSum16Corner;
        const int32_t sum = int32_t((uint32_t(s[0][p]) + s[3][p] + 0x10000u - s[1][p] - s[2][p]) & 0xFFFFu);
        // In the xy form p is x + 256 * y, which indexes the 16-bit sums directly but must be
        // rebuilt for the square sums' row length: p = 517 is x = 5, y = 2, so q = 5 + 2 *
        // sq_cols. Otherwise one index serves both images, so their rows must be equally long.
        const int64_t q = xy_form ? int64_t(p & 255) + int64_t(p >> 8) * sq_cols : p;
        // The factor 324 stands where the 32-bit path uses pi32WinArea.
        const int64_t variance = inner_sq_sum(c->pSqSumCorner, is64, q) * 324 - int64_t(sum) * sum;
        // A flat window gets 0 and stays in the list, while the 32-bit path rejects it at once.
        cand[2 * i + 1] = variance == 0 ? 0 : inv_std(variance);
    }
}

}  // namespace

extern "C" {

// Places the corners of the inner window, which leaves out one scaled pixel on each side. Call it
// after fpqz_qzInitialCascade, and again whenever the images or the scale change, because the
// results point straight into the image data.
ZVT_API void qzSetImagesForHaarClassifierCascade(qzLUTHidCascade* pCascade, int32_t i32Unused, double dScale) {
    (void)i32Unused;
    // The negated comparison also turns away a NaN scale.
    if (!pCascade || !(dScale > 0.0)) return;
    // Values round to nearest: a window 20 wide at scale 1.2 gives b = 1 and ew = 22, so the
    // corner columns are 1 and 23. The order top left, top right, bottom left, bottom right is
    // what the corner sums rely on for their signs.
    const int32_t b = zvt::sat_i32(dScale + 0.5);
    const int32_t ew = zvt::sat_i32(double(pCascade->i32WinWidth - 2) * dScale + 0.5);
    const int32_t eh = zvt::sat_i32(double(pCascade->i32WinHeight - 2) * dScale + 0.5);
    const int32_t xs[4] = {b, b + ew, b, b + ew}, ys[4] = {b, b, b + eh, b + eh};
    const int32_t sq_esz = sq_is_64(pCascade->matSqSum) ? 8 : 4;
    for (int32_t i = 0; i < 4; ++i) {
        pCascade->pSumCorner[i] = reinterpret_cast<int32_t*>(corner(pCascade->matSum, xs[i], ys[i], 4));
        pCascade->pSum16Corner[i] = reinterpret_cast<uint16_t*>(corner(pCascade->matSum16, xs[i], ys[i], 2));
        pCascade->pSqSumCorner[i] = corner(pCascade->matSqSum, xs[i], ys[i], sq_esz);
    }
}

// Returns 1 for a pass, minus the stage index for a rejection, and 0 for unusable input, a flat
// window or a failure in stage 0. A stage rejection leaves pi32Score untouched, so read it only
// after a 1. i32ScaleIndex must match the scale last given to qzSetImagesForHaarClassifierCascade,
// which placed the corners.
ZVT_API int32_t qzRunLUTHaarClassifierCascade(qzLUTHidCascade* pCascade, int32_t i32X, int32_t i32Y,
                                              int32_t i32Rotation, int32_t i32ScaleIndex, int32_t* pi32Score) {
    if (!pCascade || !pCascade->pSumCorner[0] || !pCascade->pSqSumCorner[0] || i32ScaleIndex < 0 ||
        i32ScaleIndex >= pCascade->i32ScaleNum || pCascade->i32StageNum < 1) {
        if (pi32Score) *pi32Score = 0;
        return 0;
    }
    const qzLUTHidCascade* c = pCascade;
    const bool is64 = sq_is_64(c->matSqSum);
    // The corner pointers already include the inner window's position, so only the window's origin
    // is added. The square sums get an index of their own because their rows may differ in length.
    const int64_t p = i32X + int64_t(i32Y) * elems_per_row(c->matSum, 4);
    int32_t* const* s = c->pSumCorner;
    const int32_t sum = int32_t(uint32_t(s[0][p]) - uint32_t(s[1][p]) - uint32_t(s[2][p]) + uint32_t(s[3][p]));
    const int64_t q = i32X + int64_t(i32Y) * elems_per_row(c->matSqSum, is64 ? 8 : 4);
    const int64_t variance = inner_sq_sum(c->pSqSumCorner, is64, q) * c->pi32WinArea[i32ScaleIndex] - int64_t(sum) * sum;
    if (variance <= 0) {
        if (pi32Score) *pi32Score = 0;
        return 0;
    }
    const int32_t inv = inv_std(variance);
    // Features are placed relative to the full scaled window, so this starts from the image's
    // first entry and not from an inner corner.
    const int32_t* win = reinterpret_cast<const int32_t*>(c->matSum.pData) + p;
    const int32_t r = i32Rotation >= 1 && i32Rotation <= 3 ? i32Rotation : 4;
    int32_t total = 0;
    for (int32_t k = 0; k < c->i32StageNum; ++k) {
        const qzLUTHidStage* st = &c->pStages[k];
        const int32_t* off = st->ppi32Offset[r - 1][i32ScaleIndex];
        int32_t sum_k;
        switch (r) {
            case 1: sum_k = sum32<1>(st, off, inv, win); break;
            case 2: sum_k = sum32<2>(st, off, inv, win); break;
            case 3: sum_k = sum32<3>(st, off, inv, win); break;
            default: sum_k = sum32<4>(st, off, inv, win); break;
        }
        const int64_t margin = int64_t(sum_k) - st->i32Threshold;
        if (margin < 1) return -k;
        total += int32_t(margin >> 10);
    }
    if (pi32Score) *pi32Score = total / c->i32StageNum;
    return 1;
}

// Evaluates a single stage at rotation 1; the next three exports do so for rotations 2 to 4. The
// offset words must belong to the same rotation, since both the anchors and the step signs depend
// on it.
ZVT_API int32_t qzComputeStageSum(const qzLUTHidStage* pStage, const int32_t* pi32Offset, int32_t i32InvStd,
                                  const int32_t* pi32Window) {
    return sum32<1>(pStage, pi32Offset, i32InvStd, pi32Window);
}
ZVT_API int32_t qzComputeStageSum2(const qzLUTHidStage* pStage, const int32_t* pi32Offset, int32_t i32InvStd,
                                   const int32_t* pi32Window) {
    return sum32<2>(pStage, pi32Offset, i32InvStd, pi32Window);
}
ZVT_API int32_t qzComputeStageSum3(const qzLUTHidStage* pStage, const int32_t* pi32Offset, int32_t i32InvStd,
                                   const int32_t* pi32Window) {
    return sum32<3>(pStage, pi32Offset, i32InvStd, pi32Window);
}
ZVT_API int32_t qzComputeStageSum4(const qzLUTHidStage* pStage, const int32_t* pi32Offset, int32_t i32InvStd,
                                   const int32_t* pi32Window) {
    return sum32<4>(pStage, pi32Offset, i32InvStd, pi32Window);
}

// The _8 exports expect a 16-bit integral with rows of 256 entries, 1 << 8.
ZVT_API int32_t qzComputeShortStageSum_8(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                         const uint16_t* pu16Window) {
    return sum16<1, 256>(pStage, pu32Packed, i32InvStd, pu16Window);
}
ZVT_API int32_t qzComputeShortStageSum2_8(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                          const uint16_t* pu16Window) {
    return sum16<2, 256>(pStage, pu32Packed, i32InvStd, pu16Window);
}
ZVT_API int32_t qzComputeShortStageSum3_8(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                          const uint16_t* pu16Window) {
    return sum16<3, 256>(pStage, pu32Packed, i32InvStd, pu16Window);
}
ZVT_API int32_t qzComputeShortStageSum4_8(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                          const uint16_t* pu16Window) {
    return sum16<4, 256>(pStage, pu32Packed, i32InvStd, pu16Window);
}
// The _9 exports expect rows of 512 entries, 1 << 9.
ZVT_API int32_t qzComputeShortStageSum_9(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                         const uint16_t* pu16Window) {
    return sum16<1, 512>(pStage, pu32Packed, i32InvStd, pu16Window);
}
ZVT_API int32_t qzComputeShortStageSum2_9(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                          const uint16_t* pu16Window) {
    return sum16<2, 512>(pStage, pu32Packed, i32InvStd, pu16Window);
}
ZVT_API int32_t qzComputeShortStageSum3_9(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                          const uint16_t* pu16Window) {
    return sum16<3, 512>(pStage, pu32Packed, i32InvStd, pu16Window);
}
ZVT_API int32_t qzComputeShortStageSum4_9(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                          const uint16_t* pu16Window) {
    return sum16<4, 512>(pStage, pu32Packed, i32InvStd, pu16Window);
}

ZVT_API int32_t runClassifier_9(qzLUTHidCascade* pCascade, const int32_t* pi32Candidate, int32_t i32ScaleIndex,
                                int32_t i32Rotation, int32_t* pi32Score, int32_t i32FirstStage) {
    (void)i32ScaleIndex;  // packed words exist for scale 1.0 only
    return run_short<512>(pCascade, pi32Candidate, i32Rotation, pi32Score, i32FirstStage);
}

ZVT_API int32_t runClassifier_8(qzLUTHidCascade* pCascade, const int32_t* pi32Candidate, int32_t i32ScaleIndex,
                                int32_t i32Rotation, int32_t* pi32Score, int32_t i32FirstStage) {
    (void)i32ScaleIndex;
    return run_short<256>(pCascade, pi32Candidate, i32Rotation, pi32Score, i32FirstStage);
}

// Takes indices of the form x + 256 * y, which fits the row length that runClassifier_8 reads
// with.
ZVT_API void ComputeInvVar_FT(qzLUTHidCascade* pCascade, int32_t i32Unused, int32_t* pi32Candidates,
                              int32_t i32Count) {
    (void)i32Unused;
    inv_var_16(pCascade, pi32Candidates, i32Count, true);
}

// Uses each index unchanged in both the 16-bit sums and the square sums.
ZVT_API void ComputeInvVar_FD(qzLUTHidCascade* pCascade, int32_t i32Unused, int32_t* pi32Candidates,
                              int32_t i32Count) {
    (void)i32Unused;
    inv_var_16(pCascade, pi32Candidates, i32Count, false);
}

}  // extern "C"
