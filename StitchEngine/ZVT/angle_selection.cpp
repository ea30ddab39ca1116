// Frame selection by angle: places a capture at the nominal position of its target, continuous
// with the captures on the neighbouring targets, and derives its pixel offsets.
#include <cmath>
#include <cstdint>

#include "StitchEngine/ZVT/drml_context.h"
#include "platform/fixed_point.h"
#include "zvt_stitch.h"

namespace {

// Turns a capture's target and viewing angles into a pixel position on an unrolled sphere.
// YRN_SFMSelectFrameRun_Angle expects the ring and target index in the capture's info slot, finds
// earlier captures on that or a neighbouring target and measures the step from one of them. With
// flag zero it stops there, as a probe. Otherwise SFMRefineOffsets replaces the measured position
// with the target's nominal one, which is stored as the count advances. The first committed
// capture becomes the origin.
constexpr float kTwoPi = 6.2831855f;
constexpr double kPi = 3.14159265358979323846;
// Bounds the unwrapping loops, which would otherwise never end for an infinite value.
constexpr int kMaxTurns = 64;

// Sphere radius at the second (focal-length) capture size.
double radius_of(const DRML_Context* ctx) {
    // The focal length scaled to the second size: 1000 at width 4000 becomes 250 at width 1000.
    // i32Width must not be zero.
    return ctx->fInitialFocalLength * double(ctx->i32SecondWidth) / double(ctx->i32Width);
}

// Respects both the allocated count and the compile-time limit, which also sizes the local list of
// neighbours.
int32_t capacity_of(const DRML_Context* ctx) {
    return ctx->nMaxImageCount < DRML_MAX_CAPTURES ? ctx->nMaxImageCount : DRML_MAX_CAPTURES;
}

// Half away from zero by the sign of `by`.
int32_t round_by_sign(float v, float by) { return zvt::sat_i32(by > 0.0f ? v + 0.5f : v - 0.5f); }

// Checks the ring and index ranges itself, so callers may pass values that do not exist and get
// false.
bool taken(const PSMTargetPointersCircle& rings, int32_t r, int32_t j) {
    if (!rings.pi32Counts || !rings.ppu8States || r < 0 || r >= rings.i32RingCount) return false;
    if (j < 0 || j >= rings.pi32Counts[r]) return false;
    return rings.ppu8States[r][j] == PSM_TARGET_TAKEN;
}

void identity(MTMMatrix3* m) { YRN_MTMMatrixIdentity(m); }

// P M P with P = [[0, 1, 0], [1, 0, 0], [0, 0, -1]]: x and y exchanged, z negated.
MTMMatrix3 swap_axes(const MTMMatrix3& M) {
    // P is its own inverse, so P M P is a change of axes and a rotation stays a rotation. The
    // second multiply writes to one of its own inputs.
    const MTMMatrix3 P{{0, 1, 0, 1, 0, 0, 0, 0, -1}};
    MTMMatrix3 r;
    YRN_MTMMatrixMultiple(&r, &P, &M);
    YRN_MTMMatrixMultiple(&r, &r, &P);
    return r;
}

// Steps by limit, so the result lies in -limit to limit: 2.5 times the limit becomes 0.5 times.
float wrap_into(float x, float limit) {
    for (int n = 0; n < kMaxTurns && x > limit; ++n) x -= limit;
    for (int n = 0; n < kMaxTurns && x < -limit; ++n) x += limit;
    return x;
}

}  // namespace

extern "C" {

// The matrix uses the angles a, b, c and the offset uses the differences da and db; either output
// may be null. bVert exchanges the roles of a and b.
void YRN_SFMCalculateOffset_Angle(float out[2], MTMMatrix3* R, int32_t bVert, int32_t /*width*/,
                                  int32_t /*height*/, float a, float b, float c, float da, float db,
                                  float /*dc*/, double scale) {
    if (R) {
        const double p = bVert ? a : b, q = bVert ? b : a;
        const double s = std::sin(p), cp = std::cos(p), sq = std::sin(q), cq = std::cos(q);
        const double sc = std::sin(double(c)), cc = std::cos(double(c));
        const MTMMatrix3 m{{cc * cp, sc, -cc * s, sq * s - sc * cq * cp, cc * cq, sq * cp + sc * cq * s,
                            cq * s + sc * sq * cp, -sq * cc, cq * cp - sq * sc * s}};
        *R = m;
    }
    if (!out) return;
    // Image offsets run against the horizontal angle: da = 0.1 at scale 250 gives -25 pixels. The
    // second component changes sign with bVert.
    out[0] = float(-(double(da) * scale));
    out[1] = bVert ? float(double(db) * scale) : float(-(double(db) * scale));
}

// Computes the nominal position P of target j on ring r and shifts it by whole turns to lie near
// the neighbours in list. Q is the same position without the ring's narrowing and is unwrapped
// separately. With an empty list there is no shift and refined keeps the caller's values.
void SFMRefineOffsets(float acc[2], float second[2], int32_t refined[2], int32_t offsets[2], const int32_t* list,
                      int32_t n, int32_t j, int32_t r, DRML_Context* ctx) {
    if (!acc || !second || !refined || !offsets || !ctx) return;
    const PSMTargetPointersCircle& rings = ctx->targetRings;
    const double rho = radius_of(ctx);
    const float e = float(rings.i32MiddleRing - r) * rings.fRingStep;
    const float spacing = (rings.pfSpacings && r >= 0 && r < rings.i32RingCount) ? rings.pfSpacings[r] : 0.0f;
    const float phi = float(j) * spacing;
    const double ce = std::cos(double(e));
    // H is half the circumference of this ring, which narrows by cos(e); H1 is half that of the
    // full circle.
    const double H = kPi * rho * ce, H1 = kPi * rho;
    float P[2], Q[2];
    if (ctx->bVert) {
        P[0] = float(rho * e);
        P[1] = float(rho * phi * ce);
        Q[0] = float(rho * e);
        Q[1] = float(rho * phi);
    } else {
        P[0] = float(-rho * phi * ce);
        P[1] = float(rho * e);
        Q[0] = float(-rho * phi);
        Q[1] = float(rho * e);
    }
    // The outermost rings tolerate a gap of one and a half times H before a turn is applied.
    const double t = (r == 0 || r == rings.i32RingCount - 1) ? 1.5 * H : H;
    const int32_t q = ctx->bVert ? 1 : 0;  // the component of Q along the wrapping axis
    for (int32_t i = 0; list && ctx->pFrameInfos && i < n; ++i) {
        const int32_t m = list[i];
        if (m < 0 || m >= capacity_of(ctx)) continue;
        const DRML_FrameInfo& info = ctx->pFrameInfos[m];
        bool moved = false;
        for (int c = 0; c < 2; ++c) {
            refined[c] = zvt::sat_i32(P[c] - float(info.ai32Position[c]));
            // More than t away means the neighbour lies across the seam. With radius 250, e = 0,
            // target 11 of 12 has P[0] = -1439.9; against a neighbour at 0 that is below -785.4,
            // so adding 1570.8 gives 130.9.
            if (double(refined[c]) > t) {
                P[c] = float(double(P[c]) - 2.0 * H);
                moved = true;
            } else if (double(refined[c]) < -t) {
                P[c] = float(double(P[c]) + 2.0 * H);
                moved = true;
            }
            // Measured again because P may have moved; in the example refined becomes 130.
            refined[c] = zvt::sat_i32(P[c] - float(info.ai32Position[c]));
        }
        const int32_t dq = zvt::sat_i32(Q[q] - float(info.ai32SecondPosition[q]));
        if (double(dq) > H1) {
            Q[q] = float(double(Q[q]) - 2.0 * H1);
        } else if (double(dq) < -H1) {
            Q[q] = float(double(Q[q]) + 2.0 * H1);
        }
        // One turn settles P; testing further neighbours could shift it back.
        if (moved) break;
    }
    acc[0] = P[0];
    acc[1] = P[1];
    second[0] = Q[0];
    second[1] = Q[1];
    offsets[0] = round_by_sign(P[0], P[0]);
    offsets[1] = round_by_sign(P[1], P[1]);
}

// Returns 0 only when a capture was committed, and -1 for a probe or unusable input. Even a probe
// updates offsets, the accumulators, the selection rotation and the previous angles once a
// neighbour is found.
int32_t YRN_SFMSelectFrameRun_Angle(int32_t* pCount, int32_t offsets[2], int32_t flag, const float angles[3],
                                    DRML_Context* ctx) {
    if (!pCount || !offsets || !angles || !ctx || !ctx->pFrameInfos) return -1;
    const int32_t k = ctx->i32Count;
    // A capture without an info slot is never taken.
    if (k < 0 || k >= capacity_of(ctx)) return -1;
    DRML_FrameInfo* infos = ctx->pFrameInfos;
    const int32_t sw = ctx->i32SecondWidth, sh = ctx->i32SecondHeight;

    if (k == 0 && flag != 0) {
        DRML_FrameInfo& i0 = infos[0];
        i0 = DRML_FrameInfo{};
        i0.i32TargetIndex = 0;
        i0.i32Ring = ctx->targetRings.i32MiddleRing;
        i0.i32MatchedCapture = -1;
        identity(&i0.mInputRotation);
        for (int c = 0; c < 3; ++c) i0.afAngles[c] = angles[c];
        i0.rcPanorama = QimrRect{0, 0, sw, sh};
        identity(&ctx->mSelectionRotation);
        for (int c = 0; c < 3; ++c) ctx->afPreviousAngles[c] = angles[c];
        if (ctx->pRecords) identity(&ctx->pRecords[0].mInputRotation);
        ctx->i32Count = 1;
        *pCount = 1;
        offsets[0] = offsets[1] = 0;
        return 0;
    }

    const PSMTargetPointersCircle& rings = ctx->targetRings;
    const int32_t r = infos[k].i32Ring, j = infos[k].i32TargetIndex;
    const int32_t T = (rings.pi32Counts && r >= 0 && r < rings.i32RingCount) ? rings.pi32Counts[r] : 0;
    int32_t list[DRML_MAX_CAPTURES];
    int32_t n = 0;
    // The second capture is measured from the first, whatever their targets.
    if (k == 1) {
        list[n++] = 0;
    } else if (k > 1) {
        int32_t cand[3];
        int32_t nc = 0;
        // A probe on a taken target compares with captures of that same target; otherwise the
        // targets on either side are used.
        if (flag == 0 && taken(rings, r, j)) {
            cand[nc++] = j;
        } else {
            if (j > 0 && taken(rings, r, j - 1)) cand[nc++] = j - 1;
            if (j < T - 1 && taken(rings, r, j + 1)) cand[nc++] = j + 1;
            // Closes the ring: the last target borders target 0, which is tried if the one before
            // it is not taken.
            if (nc == 0 && j == T - 1 && taken(rings, r, 0)) cand[nc++] = 0;
        }
        // Walks back from the newest capture, so list[0] is the latest one on the first candidate.
        for (int32_t c = 0; c < nc; ++c)
            for (int32_t m = k - 1; m >= 0 && n < DRML_MAX_CAPTURES; --m)
                if (infos[m].i32TargetIndex == cand[c] && infos[m].i32Ring == r) list[n++] = m;
    }

    int32_t matched = -1;
    int32_t refined[2] = {0, 0};
    if (n > 0) {
        const int32_t b = matched = list[0];
        const double rho = radius_of(ctx);
        const float* a0 = infos[0].afAngles;
        const float* ab = infos[b].afAngles;
        float d[2];
        MTMMatrix3 scratch;
        // Only d is used from here; it is the pixel step since capture b, while the matrix is
        // discarded.
        YRN_SFMCalculateOffset_Angle(d, &scratch, ctx->bVert, sw, sh, angles[0] - a0[0], angles[1] - a0[1],
                                     angles[2] - a0[2], angles[0] - ab[0], angles[1] - ab[1], angles[2] - ab[2],
                                     rho);
        ctx->mSelectionRotation = swap_axes(ctx->mCurrentRelativeRotation);
        const float L = float(2.0 * kPi * rho);
        for (int c = 0; c < 2; ++c)
            ctx->afOffsetAccumulators[c] = wrap_into(float(infos[b].ai32Position[c]) + d[c], L);
        for (int c = 0; c < 3; ++c) ctx->afPreviousAngles[c] = angles[c];
        offsets[0] = round_by_sign(ctx->afOffsetAccumulators[0], ctx->afOffsetAccumulators[0]);
        offsets[1] = round_by_sign(ctx->afOffsetAccumulators[1], ctx->afOffsetAccumulators[0]);
        refined[0] = zvt::sat_i32(d[0]);
        refined[1] = zvt::sat_i32(d[1]);
    }

    DRML_FrameInfo& info = infos[k];
    // A probe reports the measured step and leaves the count as it was.
    if (flag == 0) {
        info.ai32RefinedOffsets[0] = refined[0];
        info.ai32RefinedOffsets[1] = refined[1];
        info.i32MatchedCapture = matched;
        return -1;
    }

    float second[2];
    // Overwrites the accumulators and offsets measured above with the nominal position, so
    // measuring errors do not add up over captures.
    SFMRefineOffsets(ctx->afOffsetAccumulators, second, refined, offsets, list, n, j, r, ctx);
    for (int c = 0; c < 3; ++c) info.afAngles[c] = angles[c];
    for (int c = 0; c < 2; ++c) {
        float w = angles[c];
        for (int t = 0; t < kMaxTurns && w > kTwoPi; ++t) w -= kTwoPi;
        for (int t = 0; t < kMaxTurns && w < -kTwoPi; ++t) w += kTwoPi;
        info.afWrappedAngles[c] = w;
    }
    info.afWrappedAngles[2] = angles[2];
    info.mInputRotation = ctx->mSelectionRotation;
    // The rectangle moves against the offset: offsets[0] = -131 and width 1000 span 131 to 1131.
    info.rcPanorama = QimrRect{-offsets[0], -offsets[1], sw - offsets[0], sh - offsets[1]};
    info.ai32SecondPosition[0] = zvt::sat_i32(second[0]);
    info.ai32SecondPosition[1] = zvt::sat_i32(second[1]);
    info.ai32Position[0] = offsets[0];
    info.ai32Position[1] = offsets[1];
    info.ai32RefinedOffsets[0] = refined[0];
    info.ai32RefinedOffsets[1] = refined[1];
    info.i32MatchedCapture = matched;
    info.i32SelectCount = ctx->i32SelectCalls;
    ctx->i32Count = k + 1;
    *pCount = k + 1;
    return 0;
}

}  // extern "C"
