// Capture-target rings: a middle ring of targets along the sweep with single-target rings above and
// below it. Each capture is placed on the nearest ring and target; the open targets beside the
// taken ones become the next targets.
#include <cmath>
#include <cstdint>

#include "StitchEngine/ZVT/drml_context.h"
#include "platform/fixed_point.h"
#include "zvt_platform.h"
#include "zvt_stitch.h"

namespace {

// Builds rings of capture targets around a sweep and tracks which of them are taken. One call lays
// out the angles, points and states; a later call per frame turns the device angles into a ring
// and a target, records that placement and, for a selected or already taken target, rebuilds the
// list of next targets from its two neighbours. That list is split: the pairs live in the rings,
// while the points, the count and the matched index live in the target state, so both objects must
// travel together. The layout has to be built before frames are placed, and the free call ends its
// life.
constexpr float kTwoPi = 6.2831855f;
constexpr double kPi = 3.14159265358979323846;
// Bounds the wrapping loops: a value this many turns out is no direction any more.
constexpr int kMaxTurns = 64;

// The middle ring covers a full turn, so spacing times middleCount is 2 pi, and the other rings
// hold one target each: 16 + 6 = 22 for the width sweep, 20 + 4 = 24 for the height sweep. A
// change to one field needs the others adjusted with it.
struct RingLayout {
    float spacing;
    int32_t middleCount, ringCount, middleRing, totalTargets;
};

constexpr RingLayout kWidthSweep{0.39269909f, 16, 7, 3, 22};
constexpr RingLayout kHeightSweep{0.31415927f, 20, 5, 2, 24};

// Returns null on failure. The zero fill matters for the pointer arrays: when a later allocation
// fails, the clean-up sees null for rings that were not built yet.
template <typename T>
T* alloc_zeroed(PoolHeader* pool, int32_t n) {
    const uint32_t bytes = uint32_t(sizeof(T)) * uint32_t(n);
    void* p = MMemAlloc_EX(pool, bytes);
    if (p) MMemSet(p, 0, bytes);
    return static_cast<T*>(p);
}

void release(PoolHeader* pool, void* p) {
    if (p) MMemFree_EX(pool, p);
}

// Fills ring i with n targets; false when an array cannot be allocated.
bool make_ring(PoolHeader* pool, PSMTargetPointersCircle* c, int32_t i, int32_t n, float spacing, int32_t bVert) {
    c->pi32Counts[i] = n;
    c->pfSpacings[i] = spacing;
    c->ppAngles[i] = alloc_zeroed<PSMVec3f>(pool, n);
    c->ppPoints[i] = alloc_zeroed<PSMVec3f>(pool, n);
    c->ppu8States[i] = alloc_zeroed<uint8_t>(pool, n);
    // Arrays already allocated stay in c for the caller to free.
    if (!c->ppAngles[i] || !c->ppPoints[i] || !c->ppu8States[i]) return false;
    // Relies on the middle ring, ring step and radius being set beforehand; rings below the middle
    // index get negative angles.
    const float across = float(i - c->i32MiddleRing) * c->fRingStep;
    for (int32_t j = 0; j < n; ++j) {
        const float along = float(j) * spacing;
        PSMVec3f& ab = c->ppAngles[i][j];
        ab = bVert ? PSMVec3f{across, along, 0.0f} : PSMVec3f{along, across, 0.0f};
        float pt[3];
        PSMSphereToCartesian(c->fRadius, ab.x, ab.y, 0.0f, bVert, pt);
        c->ppPoints[i][j] = PSMVec3f{pt[0], pt[1], pt[2]};
    }
    return true;
}

PSMVec3d point_of(const PSMTargetPointersCircle* c, PSMTargetPair p) {
    const PSMVec3f& f = c->ppPoints[p.i32Ring][p.i32Target];
    return PSMVec3d{f.x, f.y, f.z};
}

// A full list drops the pair silently. Pair and point share one index, so they are written
// together.
void append_next(PSMTargetState* t, PSMTargetPointersCircle* c, PSMTargetPair p) {
    if (t->i32NextCount >= PSM_MAX_NEXT) return;
    c->aNextPairs[t->i32NextCount] = p;
    t->aNextPoints[t->i32NextCount] = point_of(c, p);
    ++t->i32NextCount;
}

// The candidate becomes the matched next target, appended when it is not one yet and there is room.
void match_candidate(PSMTargetState* t, PSMTargetPointersCircle* c, PSMTargetPair p) {
    for (int32_t i = 0; i < t->i32NextCount; ++i) {
        if (c->aNextPairs[i].i32Target == p.i32Target && c->aNextPairs[i].i32Ring == p.i32Ring) {
            t->i32Matched = i;
            return;
        }
    }
    // With a full list i32Matched keeps the value the caller gave it, which is -1 in this file.
    if (t->i32NextCount >= PSM_MAX_NEXT) return;
    append_next(t, c, p);
    t->i32Matched = t->i32NextCount - 1;
}

// Adds or subtracts whole turns until x lies in [lo, hi]. NaN fails both comparisons and comes
// back unchanged.
float wrap(float x, double lo, double hi) {
    for (int n = 0; n < kMaxTurns && double(x) < lo; ++n) x += kTwoPi;
    for (int n = 0; n < kMaxTurns && double(x) > hi; ++n) x -= kTwoPi;
    return x;
}

}  // namespace

extern "C" {

// Both angles at zero give (0, 0, -radius). With bVert, b turns in the x-z plane and a lifts along
// y; otherwise a turns in the y-z plane and b shifts along x.
void PSMSphereToCartesian(float radius, float a, float b, float /*c*/, int32_t bVert, float out[3]) {
    if (!out) return;
    const double r = radius, sa = std::sin(double(a)), ca = std::cos(double(a)), sb = std::sin(double(b)),
                 cb = std::cos(double(b));
    if (bVert) {
        out[0] = float(r * ca * sb);
        out[1] = float(r * sa);
        out[2] = float(-r * ca * cb);
    } else {
        out[0] = float(r * sb);
        out[1] = float(r * cb * sa);
        out[2] = float(-r * cb * ca);
    }
}

// Accepts a partly built layout, because null arrays are skipped. The pointers are cleared at the
// end, so a second call frees nothing.
int32_t YRN_PSMFreeTargetPointCircle(PoolHeader* pool, PSMTargetPointersCircle* rings) {
    if (!rings) return MERR_NONE;
    for (int32_t i = 0; i < rings->i32RingCount; ++i) {
        if (rings->ppAngles) release(pool, rings->ppAngles[i]);
        if (rings->ppPoints) release(pool, rings->ppPoints[i]);
        if (rings->ppu8States) release(pool, rings->ppu8States[i]);
    }
    release(pool, rings->ppAngles);
    release(pool, rings->ppPoints);
    release(pool, rings->ppu8States);
    release(pool, rings->pi32Counts);
    release(pool, rings->pfSpacings);
    rings->ppAngles = nullptr;
    rings->ppPoints = nullptr;
    rings->ppu8States = nullptr;
    rings->pi32Counts = nullptr;
    rings->pfSpacings = nullptr;
    return MERR_NONE;
}

int32_t YRN_PSMCalcTargetPointersCircle(PoolHeader* pool, int32_t bVert, float crossAngle, float sweepAngle,
                                        float radius, PSMTargetPointersCircle* out) {
    if (!out) return MERR_NO_MEMORY;
    const RingLayout& L = bVert ? kHeightSweep : kWidthSweep;
    // Built in a local so that the caller's struct stays untouched when an allocation fails.
    PSMTargetPointersCircle c{};
    c.fMiddleSpacing = L.spacing;
    c.fRingStep = bVert ? sweepAngle / 2.0f : crossAngle / 3.0f;
    c.fRadius = radius;
    c.i32MiddleCount = L.middleCount;
    c.i32RingCount = L.ringCount;
    c.i32MiddleRing = L.middleRing;
    c.i32TotalTargets = L.totalTargets;
    c.pi32Counts = alloc_zeroed<int32_t>(pool, L.ringCount);
    c.pfSpacings = alloc_zeroed<float>(pool, L.ringCount);
    c.ppAngles = alloc_zeroed<PSMVec3f*>(pool, L.ringCount);
    c.ppPoints = alloc_zeroed<PSMVec3f*>(pool, L.ringCount);
    c.ppu8States = alloc_zeroed<uint8_t*>(pool, L.ringCount);
    bool ok = c.pi32Counts && c.pfSpacings && c.ppAngles && c.ppPoints && c.ppu8States;
    const int32_t m = L.middleRing;
    // Outer rings are made in mirrored pairs, for m = 3 as 0 and 6, 1 and 5, 2 and 4. Their 2 pi
    // spacing makes the one target cover the whole turn.
    for (int32_t i = 0; ok && i < m; ++i)
        ok = make_ring(pool, &c, i, 1, kTwoPi, bVert) && make_ring(pool, &c, 2 * m - i, 1, kTwoPi, bVert);
    ok = ok && make_ring(pool, &c, m, L.middleCount, L.spacing, bVert);
    if (!ok) {
        YRN_PSMFreeTargetPointCircle(pool, &c);
        return MERR_NO_MEMORY;
    }
    // The first capture takes target 0; its two neighbours are next.
    c.ppu8States[m][0] = PSM_TARGET_TAKEN;
    c.ppu8States[m][1] = PSM_TARGET_NEXT;
    c.ppu8States[m][L.middleCount - 1] = PSM_TARGET_NEXT;
    // Lets a selected first capture with i32Matched 0 resolve to target 0 of the middle ring.
    c.aNextPairs[0] = PSMTargetPair{0, m};
    *out = c;
    return MERR_NONE;
}

int32_t YRN_PSMGetTargetPointers(PSMTargetState* targets, PSMTargetPointersCircle* rings, int32_t selected,
                                 const float angles[3], DRML_Context* ctx) {
    if (!rings) return MERR_NO_MEMORY;
    if (!targets || !angles || !ctx || !rings->pi32Counts || !rings->ppu8States) return MERR_INVALID_PARAM;
    const int32_t k = ctx->i32Count;
    // Only captures with a record and a placement slot are placed.
    const int32_t capacity = ctx->nMaxImageCount < DRML_MAX_CAPTURES ? ctx->nMaxImageCount : DRML_MAX_CAPTURES;
    if (k < 0 || k >= capacity) {
        targets->i32Matched = -1;
        targets->i32NextCount = 0;
        return MERR_NONE;
    }
    const int32_t m = rings->i32MiddleRing;
    // u is the angle across the sweep and picks the ring; v runs along it and picks the target.
    float u = ctx->bVert ? angles[0] : -angles[1];
    float v = ctx->bVert ? angles[1] : angles[0];
    u = wrap(u, -kPi, kPi);
    v = wrap(v, 0.0, 2.0 * kPi);

    int32_t r = m;
    if (u < 0.0f) r = m - zvt::sat_i32(-u / rings->fRingStep + 0.5f);
    if (u > 0.0f) r = m + zvt::sat_i32(u / rings->fRingStep + 0.5f);
    r = r < 0 ? 0 : (r > rings->i32RingCount - 1 ? rings->i32RingCount - 1 : r);
    const int32_t count = rings->pi32Counts[r];
    const float t = v / rings->pfSpacings[r];
    int32_t j = zvt::sat_i32(t + 0.5f);
    // A direction just short of a full turn belongs to target 0: in the width sweep v = 6.2 gives
    // t = 15.79, which rounds to 16.
    if (j >= count || j < 0) j = 0;

    // A selected capture takes the target matched by the previous call, even if the angles have
    // drifted nearer to another one.
    if (selected && targets->i32Matched >= 0 && targets->i32Matched < PSM_MAX_NEXT) {
        j = rings->aNextPairs[targets->i32Matched].i32Target;
        r = rings->aNextPairs[targets->i32Matched].i32Ring;
    }
    if (DRML_FrameInfo* info = ctx->pFrameInfos ? ctx->pFrameInfos + k : nullptr) {
        info->i32TargetIndex = j;
        info->i32Ring = r;
        // Keeps the next list as it was before this capture; the code below overwrites it.
        if (selected && k > 0) {
            for (int32_t i = 0; i < PSM_MAX_NEXT; ++i) {
                info->aNextTargets[i] = targets->aNextPoints[i];
                info->aNextPairs[i] = rings->aNextPairs[i];
            }
            info->i32NextCount = targets->i32NextCount;
        }
    }
    targets->aPlacements[k] = PSMTargetPair{j, r};
    targets->i32Matched = -1;

    uint8_t* states = rings->ppu8States[r];
    const int32_t n = rings->pi32Counts[r];
    const uint8_t s = states[j];
    // An unselected frame changes no state: on a next target it reports the match, on an open one
    // it leaves no match, and on a taken one it goes on to refresh the next list.
    if (!selected && s == PSM_TARGET_NEXT) {
        match_candidate(targets, rings, PSMTargetPair{j, r});
        return MERR_NONE;
    }
    if (!selected && s != PSM_TARGET_TAKEN) return MERR_NONE;

    states[j] = PSM_TARGET_TAKEN;
    // Neighbours wrap around the ring. On a single-target ring both are the target itself, which
    // is taken by now, so nothing is appended.
    const int32_t right = j + 1 < n ? j + 1 : 0;
    const int32_t left = j > 0 ? j - 1 : n - 1;
    if (states[right] == PSM_TARGET_OPEN) states[right] = PSM_TARGET_NEXT;
    if (states[left] == PSM_TARGET_OPEN) states[left] = PSM_TARGET_NEXT;
    targets->i32NextCount = 0;
    if (states[right] == PSM_TARGET_NEXT) append_next(targets, rings, PSMTargetPair{right, r});
    if (states[left] == PSM_TARGET_NEXT) append_next(targets, rings, PSMTargetPair{left, r});
    // Offset from the nearest target in spacings, measured against the unwrapped rounding so the
    // sign holds at the seam: t = 15.8 gives -0.2 and points left to target 15, although j is 0.
    // Within 0.1 the frame still counts as being on the taken target and no neighbour is matched.
    const float frac = t - float(zvt::sat_i32(t + 0.5f));
    if (std::fabs(double(frac)) <= 0.1) return MERR_NONE;
    if (double(frac) < -0.1 && states[left] == PSM_TARGET_NEXT) {
        match_candidate(targets, rings, PSMTargetPair{left, r});
    } else if (double(frac) > 0.1 && states[right] == PSM_TARGET_NEXT) {
        match_candidate(targets, rings, PSMTargetPair{right, r});
    }
    return MERR_NONE;
}

}  // extern "C"
