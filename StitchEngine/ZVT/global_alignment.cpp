// Per-capture global alignment: prediction, the nearest earlier captures on either side, faces, the
// pairwise matches that pass the plausibility checks, the global and foreground estimates from all
// kept matches, and bundle adjustment once the middle ring is complete.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/face_engine_calls.h"
#include "StitchEngine/ZVT/mtm_values.h"
#include "StitchEngine/ZVT/pool_aligned.h"
#include "StitchEngine/ZVT/robust_match.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "zvt_registration.h"
#include "zvt_stitch.h"
#include "zvt_stitch_engine.h"

namespace {

constexpr const char* kModule = "StitchEngine/ZVT/ZVTGloabalAlignment";
// sin(15 degrees): the largest change of the roll term a pair may show.
constexpr double kRollLimit = 0.25881904078887363;
// Bounds both the capacity asked for in the face result and the loop that adjusts the rectangles,
// so the two must stay equal.
constexpr int32_t kMaxFaces = 8;
constexpr float kPiF = 3.14159265f;
constexpr int32_t kListScale = 4;  // match lists are made at a quarter of the frame size

using zvt::stitch::mul;
using zvt::stitch::transpose;

// Nine doubles in row order: element (r, c) sits at m[3 * r + c]. The pointer is not tested, so
// callers reject null first.
MTMMatrix3 from_array(const double m[9]) {
    MTMMatrix3 d;
    std::memcpy(d.m, m, sizeof d.m);
    return d;
}

MTMVector3 apply(const MTMMatrix3& M, double x, double y, double z) {
    const MTMVector3 v{{x, y, z}};
    MTMVector3 d;
    YRN_MTMMatrixMultipleVector(&d, &M, &v);
    return d;
}

// With rows stored one after another, column c is found at c, 3 + c and 6 + c.
double column_norm(const MTMMatrix3& M, int c) {
    return std::sqrt(M.m[c] * M.m[c] + M.m[3 + c] * M.m[3 + c] + M.m[6 + c] * M.m[6 + c]);
}

// M[r][c] over the length of column c; 0 for a zero column.
double scaled(const MTMMatrix3& M, int r, int c) {
    // Dividing by the column's length makes the term behave as a sine even when the matrix is
    // slightly off a pure rotation.
    const double n = column_norm(M, c);
    return n > 0 ? M.m[3 * r + c] / n : 0.0;
}

// There is no range test here; k has to be a valid index into pFrameInfos before the call.
int32_t ring_of(const DRML_Context* ctx, int32_t k) { return ctx->pFrameInfos[k].i32Ring; }

// Number of captures planned for the middle ring. A missing count array or a ring index out of
// range gives 0, which GATCountRingImages takes as "not complete".
int32_t middle_count(const DRML_Context* ctx) {
    const PSMTargetPointersCircle& r = ctx->targetRings;
    if (!r.pi32Counts || r.i32MiddleRing < 0 || r.i32MiddleRing >= r.i32RingCount) return 0;
    return r.pi32Counts[r.i32MiddleRing];
}

// A capture without an image falls back to the frame size shared by the whole context.
int32_t image_width(const DRML_Context* ctx, int32_t k) {
    return ctx->apImages[k] ? ctx->apImages[k]->i32Width : ctx->i32Width;
}

int32_t image_height(const DRML_Context* ctx, int32_t k) {
    return ctx->apImages[k] ? ctx->apImages[k]->i32Height : ctx->i32Height;
}

// Ray pairs of an estimate, in one pool block.
struct RayPairs {
    // Both pointer arrays and the vectors they point to live in block, so freeing block ends the
    // life of all of them.
    MTMVector3** p = nullptr;
    MTMVector3** q = nullptr;
    void* block = nullptr;
    // Pairs filled so far, not the capacity; alloc_rays leaves it at 0 and add_entry_rays advances
    // it.
    int32_t n = 0;
};

// Lays out 2n vectors followed by 2n pointers in one block. The vectors alternate p0, q0, p1, q1,
// while the pointer arrays give the estimator two separate lists. On failure r is left as it was.
bool alloc_rays(RayPairs& r, int32_t n, PoolHeader* pool) {
    // The size is worked out in 64 bits so that a large n cannot wrap, and the limit keeps the
    // cast to int in the log below exact. With three doubles to a vector and 8-byte pointers, a
    // pair takes 48 + 16 = 64 bytes.
    const uint64_t bytes = uint64_t(n) * (2 * sizeof(MTMVector3) + 2 * sizeof(MTMVector3*));
    if (bytes > 0x7fffffff) {
        YRN_LOG_AT(kModule, "no memory [%d]", -1);
        return false;
    }
    r.block = zvt::pool_alloc_aligned(pool, bytes);
    if (!r.block) {
        YRN_LOG_AT(kModule, "no memory [%d]", int(bytes));
        return false;
    }
    auto* vec = static_cast<MTMVector3*>(r.block);
    // The pointers start right behind the last vector, which is at index 2n - 1.
    auto** ptr = reinterpret_cast<MTMVector3**>(vec + 2 * size_t(n));
    r.p = ptr;
    r.q = ptr + n;
    for (int32_t i = 0; i < n; ++i) {
        r.p[i] = vec + 2 * size_t(i);
        r.q[i] = vec + 2 * size_t(i) + 1;
    }
    return true;
}

void release_rays(RayPairs& r, PoolHeader* pool) {
    zvt::pool_free_aligned(pool, r.block);
    // Resetting the struct leaves no pointers into the freed block.
    r = RayPairs{};
}

// Direction through a pixel of a camera that looks along negative z. Pixel indices run from 0 to w
// - 1, so the centre is (w - 1) / 2: for w = 640 it is 319.5, and x = 319.5 gives no sideways
// component.
MTMVector3 unit_ray(double x, double y, int32_t w, int32_t h, double f) {
    MTMVector3 v{{x - (w - 1) / 2.0, y - (h - 1) / 2.0, -f}};
    YRN_MTMArrayNormalize(&v);
    return v;
}

// Appends the ray pairs of one entry's list: p in the panorama through the neighbour's rotation,
// q in this capture's camera.
void add_entry_rays(RayPairs& r, const GAT_MatchedListEntry& e, const MatchPointList* list, const GAT_ImageInfo& N,
                    const GAT_ImageInfo& C) {
    if (!list) return;
    // Same upper bound as the count made in estimate, so the rays written cannot outgrow the block
    // allocated there.
    for (int32_t i = 0; i < list->i32Count && i < MATCH_POINT_LIST_MAX; ++i) {
        // The scale brings list coordinates back to frame pixels, the unit of the focal length: xA
        // = 100 becomes 400.
        const MatchPoint& m = list->aPoints[i];
        const double xa = kListScale * double(m.xA), ya = kListScale * double(m.yA);
        const double xb = kListScale * double(m.xB), yb = kListScale * double(m.yB);
        // Side 2 means this capture is B of the pair, so the A points belong to the neighbour.
        // Mixing up the sides would send each point through the other camera.
        const bool thisIsB = e.i32Side == 2;
        const MTMVector3 pn = thisIsB ? unit_ray(xa, ya, N.i32Width, N.i32Height, N.fFocal)
                                      : unit_ray(xb, yb, N.i32Width, N.i32Height, N.fFocal);
        const MTMVector3 qc = thisIsB ? unit_ray(xb, yb, C.i32Width, C.i32Height, C.fFocal)
                                      : unit_ray(xa, ya, C.i32Width, C.i32Height, C.fFocal);
        // The neighbour's ray is turned into the panorama and this capture's ray is not, so the
        // rotation that takes q onto p is this capture's own global rotation.
        YRN_MTMMatrixMultipleVector(r.p[r.n], &N.mGlobalRotation, &pn);
        *r.q[r.n] = qc;
        ++r.n;
    }
}

// Takes a position in the store, which is what entries keep as their neighbour, and not a capture
// id; info_of is the lookup by id.
GAT_ImageInfo* info_at(GAT_Handle* h, int32_t position) {
    if (position < 0 || position >= h->pImages->i32Count) return nullptr;
    return h->pImages->apInfos[position];
}

GAT_ImageInfo* info_of(GAT_Handle* h, int32_t id) {
    GAT_ImageInfoList* l = h->pImages;
    // While captures are stored in id order without gaps, the id is also the position. The scan
    // below covers the other cases.
    if (id >= 0 && id < l->i32Count && l->apInfos[id] && l->apInfos[id]->i32Id == id) return l->apInfos[id];
    for (int32_t i = 0; i < l->i32Count; ++i)
        if (l->apInfos[i] && l->apInfos[i]->i32Id == id) return l->apInfos[i];
    return nullptr;
}

// Fits the capture's rotation to the points of the chosen entries (all when chosen is null), from
// list A or the foreground list B. 1 with R set.
int32_t estimate(GAT_Handle* h, GAT_ImageInfo& C, const uint8_t* chosen, bool foreground, MTMMatrix3* R) {
    // First pass: an upper bound on the number of pairs, to size the block. Negative counts add
    // nothing and oversized ones are cut to MATCH_POINT_LIST_MAX.
    int32_t n = 0;
    for (int32_t e = 0; e < C.i32EntryCount; ++e) {
        if (chosen && !chosen[e]) continue;
        const MatchPointList* l = foreground ? C.aEntries[e].pListB : C.aEntries[e].pListA;
        if (l) n += l->i32Count < MATCH_POINT_LIST_MAX ? (l->i32Count > 0 ? l->i32Count : 0) : MATCH_POINT_LIST_MAX;
    }
    if (n == 0) return 0;
    RayPairs rays;
    if (!alloc_rays(rays, n, h->pool)) return 0;
    for (int32_t e = 0; e < C.i32EntryCount; ++e) {
        if (chosen && !chosen[e]) continue;
        const GAT_MatchedListEntry& entry = C.aEntries[e];
        const GAT_ImageInfo* N = info_at(h, entry.i32Neighbour);
        // A skipped neighbour leaves rays.n below n, so the fit must be given rays.n and not the
        // allocated number.
        if (!N) continue;
        add_entry_rays(rays, entry, foreground ? entry.pListB : entry.pListA, *N, C);
    }
    int32_t ok = 0;
    if (rays.n > 0) ok = YRN_MEMRobustEstimation(R, rays.n, rays.p, rays.q, h->pool);
    // Reached whether or not the fit succeeded, so the block goes back to the pool either way.
    release_rays(rays, h->pool);
    return ok;
}

// Shared body of the global and the foreground fit. On failure neither out nor the stored rotation
// changes, so a caller that passes its current rotation as out keeps it. The foreground fit uses
// other points, but still places them through the neighbours' global rotations.
int32_t full_estimate(GAT_Handle* h, int32_t id, double out[9], bool foreground) {
    if (!h || !h->pPairs) {
        YRN_LOG_AT(kModule, "Null pointer!");
        return 0;
    }
    if (!h->pImages || !out) return 0;
    GAT_ImageInfo* C = info_of(h, id);
    if (!C || C->i32EntryCount <= 0) return 0;
    MTMMatrix3 R;
    if (!estimate(h, *C, nullptr, foreground, &R)) return 0;
    std::memcpy(out, R.m, sizeof R.m);
    // The store needs the new value too: later captures read their neighbours' rotations from it
    // and not from the frame records.
    if (foreground) C->mForegroundRotation = R; else C->mGlobalRotation = R;
    return 1;
}

// Links two captures by their current global rotations instead of by points. With A turned 10
// degrees and k turned 30 about the same axis, the relative rotation is 20. The lists are empty,
// so the store records the pair but adds no entries, and the pair has no pull on later fits.
void forced_pair(GAT_Handle* h, const DRML_Context* ctx, int32_t A, int32_t k) {
    const MTMMatrix3 R = mul(transpose(ctx->pRecords[A].mGlobalRotation), ctx->pRecords[k].mGlobalRotation);
    MatchPointList empty;
    empty.i32Count = 0;
    const double value = 0.0;
    YRN_GAT_AddMatchedFeatureList(h, A, k, GAT_KIND_SAME_RING, R.m, &value, &empty, &empty);
}

// Sideways faces come out of the detector taller than the face: trim a twentieth at each end, then
// keep every face inside the image.
void detect_faces(DRML_Context* ctx, int32_t k) {
    DRML_FrameRecord& rec = ctx->pRecords[k];
    // Running the same index again would otherwise lose the earlier result without returning it to
    // the pool.
    if (rec.pFaceResult) YRN_HVX_ReleaseFaceResult(&rec.pFaceResult, ctx->pWorkPool);
    if (YRN_HVX_CreateFaceResult(&rec.pFaceResult, kMaxFaces, ctx->pWorkPool) != MERR_NONE || !rec.pFaceResult) {
        rec.pFaceResult = nullptr;
        return;
    }
    QimrImage* image = ctx->apImages[k];
    // A failed detection does not stop the alignment: the function just returns, with the new
    // result still attached to the record.
    if (YRN_ZVT_HVX_StillImageFaceDetection(ctx->pFaceDetector, image, rec.pFaceResult, nullptr, nullptr) != 0) {
        YRN_LOG_AT(kModule, "fd fails");
        return;
    }
    HVX_FaceResult* r = rec.pFaceResult;
    const int32_t n = r->i32FaceNum < 0 ? 0 : (r->i32FaceNum > kMaxFaces ? kMaxFaces : r->i32FaceNum);
    for (int32_t i = 0; i < n; ++i) {
        HVX_FaceRect& f = r->pFaceRect[i];
        const int32_t o = r->pi32FaceOrient ? r->pi32FaceOrient[i] : HVX_ORIENT_0;
        if (o == HVX_ORIENT_90 || o == HVX_ORIENT_60 || o == HVX_ORIENT_120 || o == HVX_ORIENT_270 ||
            o == HVX_ORIENT_240 || o == HVX_ORIENT_300) {
            // Integer division: a height of 200 loses 10 at each end and becomes 180, and one
            // below 20 is left alone. The trim comes before the clamping, so it is measured on the
            // full rectangle.
            const int32_t d = (f.bottom - f.top) / 20;
            f.top += d;
            f.bottom -= d;
        }
        if (f.left < 0) f.left = 0;
        if (f.top < 0) f.top = 0;
        if (image && f.right > image->i32Width) f.right = image->i32Width;
        if (image && f.bottom > image->i32Height) f.bottom = image->i32Height;
    }
}

// Foreground rotation of a capture next to capture 0: it must stay close to the global one.
bool foreground_agrees(const DRML_Context* ctx, int32_t k, const MTMMatrix3& FG) {
    // The comparison applies to vertical sweeps; in other sweeps the foreground rotation is
    // accepted as it is.
    if (!ctx->bVert) return true;
    const MTMMatrix3& G = ctx->pRecords[k].mGlobalRotation;
    const double f = ctx->fFocalLength;
    const int32_t wk = image_width(ctx, k), hk = image_height(ctx, k);
    // Where each rotation sends the optical axis, at the distance of the focal length, so that the
    // differences can be compared in pixels.
    MTMVector3 a = apply(FG, 0, 0, -f), b = apply(G, 0, 0, -f);
    // The limit across the sweep is a fifth of the width: 200 pixels for a width of 1000.
    if (std::fabs(b.v[0] - a.v[0]) > double(wk / 5)) return false;
    // The middles of the upper and lower frame edges, which must agree along the sweep to within a
    // fifth of the height.
    for (const int32_t half : {-(ctx->i32Height / 2), ctx->i32Height / 2}) {
        a = apply(FG, 0, half, -f);
        b = apply(G, 0, half, -f);
        if (std::fabs(b.v[1] - a.v[1]) > double(hk / 5)) return false;
    }
    // Here the change between the two rotations is limited; the last test limits the foreground
    // roll itself to 30 degrees.
    if (std::fabs(scaled(G, 0, 1) - scaled(FG, 0, 1)) > kRollLimit) return false;
    return GAT_CheckRotationMX_angle(FG.m, 1, 30.0) != 0;
}

// Picks up to two earlier captures: the closest one at a larger sweep angle and the closest at a
// smaller or equal angle. The positive side is written first, and count tells how many slots of
// out are valid. The capture's predicted global rotation must already be set.
void neighbours_of(const DRML_Context* ctx, int32_t k, int32_t out[2], int32_t* count) {
    const MTMMatrix3& Gk = ctx->pRecords[k].mGlobalRotation;
    const int32_t vert = ctx->bVert ? 1 : 0;
    const float ak = float(GATRotatedCenterAngle(Gk.m, 0, ctx->fInitialFocalLength, vert));
    const MTMMatrix3 GkT = transpose(Gk);
    int32_t pos = -1, neg = -1;
    float dPos = 0, dNeg = 0;
    for (int32_t i = 0; i < k; ++i) {
        // The other capture's optical axis seen from this camera. An offset of a full frame or
        // more across the tested direction rules the capture out.
        const MTMVector3 v = apply(mul(GkT, ctx->pRecords[i].mGlobalRotation), 0, 0, -ctx->fFocalLength);
        // A capture looking away from this one (its axis behind the camera) shows none of it, however
        // small its offset across the sweep.
        const bool candidate =
            v.v[2] < 0 && (vert ? std::fabs(v.v[1]) < ctx->i32Height : std::fabs(v.v[0]) < ctx->i32Width);
        if (!candidate) continue;
        float d =
            float(GATRotatedCenterAngle(ctx->pRecords[i].mGlobalRotation.m, 0, ctx->fInitialFocalLength, vert)) - ak;
        // Sweep angles wrap at half a turn: a full turn puts its neighbours across the seam.
        if (d > kPiF) d -= 2 * kPiF;
        // Together the two corrections bring d into the range above -pi up to pi. With angles 3.0
        // and -3.0, d starts at 6.0 and becomes about -0.28, a close neighbour on the negative
        // side.
        if (d <= -kPiF) d += 2 * kPiF;
        // Comparisons are strict, so of two captures at the same angle the earlier one is kept. A
        // difference of exactly 0 counts as the negative side.
        if (d > 0) {
            if (pos < 0 || d < dPos) pos = i, dPos = d;
        } else if (neg < 0 || d > dNeg) {
            neg = i, dNeg = d;
        }
    }
    *count = 0;
    if (pos >= 0) out[(*count)++] = pos;
    if (neg >= 0) out[(*count)++] = neg;
}

}  // namespace

extern "C" {

// Sweep angle of a rotation as YRN_CalTheta gives it; the second argument has no influence.
double GATRotatedCenterAngle(const double R[9], int32_t /*unused*/, double f, int32_t vert) {
    return YRN_CalTheta(R, f, vert);
}

// Returns 1 when the roll term, taken as a sine, is below the sine of deg. For 30 degrees the
// limit is about 0.5, so a term of 0.4 passes and 0.6 does not. Vertical sweeps read row 0 of
// column 1, the others row 1 of column 0. A null matrix or a zero column fails.
int32_t GAT_CheckRotationMX_angle(const double R[9], int32_t vert, double deg) {
    if (!R) return 0;
    const MTMMatrix3 M = from_array(R);
    const int c = vert ? 1 : 0;
    if (column_norm(M, c) <= 0) return 0;
    const double v = vert ? scaled(M, 0, 1) : scaled(M, 1, 0);
    return std::fabs(v) < std::sin(deg * 3.1415926 / 180.0) ? 1 : 0;
}

// Despite the name this is a yes or no: 1 when capture k lies on the middle ring and brings that
// ring exactly to its planned count. With 12 planned and all captures on the ring, k = 11 gives 1,
// while k = 10 and k = 12 give 0.
int32_t GATCountRingImages(int32_t k, DRML_Context* ctx) {
    if (!ctx || !ctx->pFrameInfos || k < 0 || k >= ctx->nMaxImageCount) return 0;
    const int32_t m = ctx->targetRings.i32MiddleRing, t = middle_count(ctx);
    // Captures 0 to k are k + 1 in number, so below t - 1 they cannot fill the ring and the count
    // is spared.
    if (t <= 0 || ring_of(ctx, k) != m || k < t - 1) return 0;
    int32_t on = 0;
    for (int32_t i = 0; i <= k; ++i)
        if (ring_of(ctx, i) == m) ++on;
    return on == t ? 1 : 0;
}

// Tests a matched rotation against the input rotations of both captures; 1 means plausible. A and
// B are used as indices without a range test, so the caller must supply valid ones.
int32_t GATCheckRelativeRotation(DRML_Context* ctx, const double R[9], int32_t A, int32_t B) {
    if (!ctx || !R || !ctx->pRecords || !ctx->pFrameInfos) return 0;
    const MTMMatrix3& RA = ctx->pRecords[A].mInputRotation;
    const MTMMatrix3& RB = ctx->pRecords[B].mInputRotation;
    const MTMMatrix3 Rm = from_array(R);
    MTMMatrix3 inv;
    if (YRN_MTMMatrixInverte3x3(&inv, &Rm) != 0) return 0;
    // A pair satisfies B = A * R, hence A = B * inverse(R). M is therefore the rotation A should
    // have if the match is right, and it is compared with A's input rotation.
    const MTMMatrix3 M = mul(RB, inv);
    const double f = ctx->fFocalLength;
    const MTMVector3 a = apply(M, 0, 0, -f), b = apply(RA, 0, 0, -f);
    const int32_t vert = ctx->bVert ? 1 : 0;
    // Drift and roll are limited across the sweep. Movement along the sweep is not judged, since
    // that is what the match is meant to measure.
    if (vert) {
        if (std::fabs(b.v[0] - a.v[0]) > double(image_width(ctx, B) / 5)) return 0;
        if (std::fabs(scaled(RA, 0, 1) - scaled(M, 0, 1)) > kRollLimit) return 0;
    } else {
        if (std::fabs(b.v[1] - a.v[1]) > image_height(ctx, B) / 5.0) return 0;
        if (std::fabs(scaled(RA, 1, 0) - scaled(M, 1, 0)) > kRollLimit) return 0;
    }
    const int32_t d = ring_of(ctx, B) - ctx->targetRings.i32MiddleRing;
    // A capture directly above or below the middle ring must also pass an absolute roll limit; for
    // the others the relative tests are enough.
    if (d != 1 && d != -1) return 1;
    return GAT_CheckRotationMX_angle(mul(RA, Rm).m, vert, 30.0);
}

// Fits the rotation to list A of all the capture's entries. The last argument is ignored.
int32_t YRN_GAT_CalcGloableRotation(GAT_Handle* h, int32_t id, double out[9], int32_t /*mode*/) {
    return full_estimate(h, id, out, false);
}

// The same fit on list B, with the result kept apart from the global rotation.
int32_t GAT_CalcGloableRotationForeGround(GAT_Handle* h, int32_t id, double out[9], int32_t /*mode*/) {
    return full_estimate(h, id, out, true);
}

// Fits a capture against part of its neighbours: selection 1 takes those on higher-numbered rings,
// selection 2 those on lower-numbered ones, and refId is taken with either. When nothing is
// picked, the rotation is derived from the reference capture. Returns 1 when out was written.
int32_t YRN_GAT_CalcGloableRotation_PartialImg(GAT_Handle* h, const DRML_FrameInfo* infos,
                                               const double (*rotations)[9], int32_t id, double out[9],
                                               int32_t /*mode*/, int32_t selection, const double reference[9],
                                               int32_t refId) {
    if (!h || !h->pPairs) {
        YRN_LOG_AT(kModule, "Null pointer!");
        return 0;
    }
    if (!h->pImages || !out) return 0;
    GAT_ImageInfo* C = info_of(h, id);
    if (!C) return 0;
    uint8_t* chosen = nullptr;
    int32_t picked = 0;
    if (C->i32EntryCount > 0) {
        chosen = static_cast<uint8_t*>(MMemAlloc_EX(h->pool, uint32_t(C->i32EntryCount)));
        if (!chosen) {
            YRN_LOG_AT(kModule, "no memory [%d]", int(C->i32EntryCount));
            return 0;
        }
        for (int32_t e = 0; e < C->i32EntryCount; ++e) {
            const GAT_ImageInfo* N = info_at(h, C->aEntries[e].i32Neighbour);
            bool take = false;
            if (N && (selection == 1 || selection == 2)) {
                // The reference is tested first, so it is taken whatever its ring. Stored ids
                // serve as indices into infos, which must therefore cover all of them.
                if (refId != -1 && N->i32Id == refId) take = true;
                else if (infos && selection == 1) take = infos[N->i32Id].i32Ring > infos[id].i32Ring;
                else if (infos) take = infos[N->i32Id].i32Ring < infos[id].i32Ring;
            }
            chosen[e] = take ? 1 : 0;
            picked += take ? 1 : 0;
        }
    }
    if (picked == 0) {
        if (chosen) MMemFree_EX(h->pool, chosen);
        // No reference either: nothing to combine.
        if (refId == -1 || !reference || !rotations) return 0;
        // Carries the reference's known rotation over by the relative turn between the two given
        // rotations. About one axis, a reference of 50 degrees with inputs of 40 and 65 gives 50 -
        // 40 + 65 = 75. This path fills out and leaves the stored rotation alone.
        const MTMMatrix3 M =
            mul(mul(from_array(reference), transpose(from_array(rotations[refId]))), from_array(rotations[id]));
        std::memcpy(out, M.m, sizeof M.m);
        return 1;
    }
    MTMMatrix3 R;
    const int32_t ok = estimate(h, *C, chosen, false, &R);
    MMemFree_EX(h->pool, chosen);
    if (!ok) return 0;
    std::memcpy(out, R.m, sizeof R.m);
    C->mGlobalRotation = R;
    return 1;
}

namespace {

// The ring's closing pair (capture 0 and the last capture) holds matched points.
bool ring_closed(GAT_Handle* h, int32_t last) {
    // Forced pairs have empty lists and are skipped, since they hold no measurement that could
    // close the loop.
    for (int32_t i = 0; i < YRN_GAT_GetNumOfMatchedPairs(h); ++i) {
        const GAT_MatchedPair* p = YRN_GAT_GetMatchedPair(h, i);
        if (!p || !p->pListA || p->pListA->i32Count <= 0) continue;
        if ((p->i32IdA == 0 && p->i32IdB == last) || (p->i32IdA == last && p->i32IdB == 0)) return true;
    }
    return false;
}

}  // namespace

// Aligns the capture at i32Processed, which it does not advance. The steps depend on each other:
// the prediction picks the neighbours, the capture must be in the store before pairs can name it,
// and the fit needs those pairs. On an error return, the work done so far stays in the record and
// the store.
int32_t YRN_SAMStitchAlignOneRun_GlobalAlign(DRML_Context* ctx) {
    if (!ctx || !ctx->pRecords || !ctx->pFrameInfos) return MERR_INVALID_PARAM;
    const int32_t k = ctx->i32Processed;
    if (k < 0 || k >= ctx->nMaxImageCount || k >= DRML_MAX_CAPTURES) return MERR_INVALID_PARAM;
    DRML_FrameRecord* recs = ctx->pRecords;
    DRML_FrameRecord& rec = recs[k];
    DRML_FrameInfo& info = ctx->pFrameInfos[k];
    // Set before any ring test, because GATCountRingImages and the pair checks below read it.
    info.i32Ring = 2;

    int32_t nb[2] = {-1, -1}, nbCount = 0;
    if (k == 0) {
        // Capture 0 defines the panorama's axes, and the state of a sweep is reset along with it.
        YRN_MTMMatrixIdentity(&rec.mGlobalRotation);
        YRN_MTMMatrixIdentity(&rec.mForegroundRotation);
        ctx->i32BundleAdjusted = 0;
        ctx->i32AlignFailed = 0;
        ctx->projectWeights.i32Count = 0;
    } else {
        // Prediction: the previous global rotation plus the turn between the two input rotations.
        // About one axis, 22 degrees with inputs of 20 and 50 gives 52.
        rec.mGlobalRotation =
            mul(mul(recs[k - 1].mGlobalRotation, transpose(recs[k - 1].mInputRotation)), rec.mInputRotation);
        neighbours_of(ctx, k, nb, &nbCount);
    }

    detect_faces(ctx, k);

    // Created with the first capture that finds none and kept in the context, so later captures
    // can match against earlier ones.
    if (!ctx->pAlignmentStore) {
        ctx->pAlignmentStore = YRN_GAT_CreateGlobalAlignment(ctx->pWorkPool);
        if (!ctx->pAlignmentStore) {
            YRN_LOG_AT(kModule, "fails");
            return MERR_NO_MEMORY;
        }
    }
    GAT_Handle* h = ctx->pAlignmentStore;
    // The store copies both rotations, so from here on the record and the store are separate and
    // the fits below write to both.
    YRN_GAT_AddImageInfo(h, ctx->apImages[k], ctx->i32Width, ctx->i32Height, ctx->fFocalLength, info.i32TargetIndex,
                         2, k, &rec.mGlobalRotation, &rec.mInputRotation);

    const int32_t dir = ctx->bVert ? 0 : 1;
    const int32_t middle = ctx->targetRings.i32MiddleRing;
    bool accepted = false;
    // A neighbour whose last fall-back fails raises the flag inside the pair match; it stands only
    // when no other neighbour takes the capture (capture 0 can be a candidate of a capture that
    // cannot overlap it, through offsets that do not wrap with the turn).
    const int32_t failedBefore = ctx->i32AlignFailed;
    for (int32_t n = 0; n < nbCount; ++n) {
        const int32_t A = nb[n];
        MatchPointList list, fg;
        list.i32Count = 0;
        fg.i32Count = 0;
        MTMMatrix3 R;
        YRN_MTMMatrixIdentity(&R);
        double value = 0.0;
        int32_t found = 0;
        // A nonzero return is an error and ends the run for this capture; a pair that merely does
        // not match is reported through found.
        const int32_t res = YRN_RMMOneRobustMatchRun_GlobalAlign(ctx, A, k, dir, &list, &fg, &R, &value, &found);
        if (res != 0) {
            YRN_LOG_AT(kModule, "RMMOneRobustMatchRun_GlobalAlign() return %d", int(res));
            return res;
        }
        const int32_t T = GATCountRingImages(k, ctx);
        // At the capture that completes the ring, each neighbour without a match gets a forced
        // link, and a match that was found skips the plausibility check.
        if (T && !found) {
            forced_pair(h, ctx, A, k);
            accepted = true;
        } else if (found && list.i32Count >= 1 && (T || GATCheckRelativeRotation(ctx, R.m, A, k))) {
            YRN_GAT_AddMatchedFeatureList(h, A, k, GAT_KIND_SAME_RING, R.m, &value, &list, &fg);
            accepted = true;
        } else if (!accepted && ring_of(ctx, A) == middle && ring_of(ctx, k) == middle &&
                   (ctx->pFrameInfos[A].i32TargetIndex - info.i32TargetIndex == 1 ||
                    info.i32TargetIndex - ctx->pFrameInfos[A].i32TargetIndex == 1)) {
            // Fall-back for direct neighbours in the ring, such as target indices 4 and 5, as long
            // as no earlier neighbour was accepted.
            forced_pair(h, ctx, A, k);
            accepted = true;
        }
    }
    // This restore has to come before the next line, which raises the flag again when every
    // neighbour was refused.
    if (accepted) ctx->i32AlignFailed = failedBefore;
    if (nbCount > 0 && !accepted) ctx->i32AlignFailed = 1;
    // Keeps a recorded link to the previous capture. Its relative rotation is built from the
    // prediction, because the fit has not run yet.
    if (k > 0 && !accepted) forced_pair(h, ctx, k - 1, k);
    // With no points to fit, the call leaves the matrix alone and the prediction stands as the
    // result.
    if (k > 0) YRN_GAT_CalcGloableRotation(h, k, rec.mGlobalRotation.m, 0);

    for (int32_t n = 0; n < nbCount; ++n) {
        if (nb[n] != 0) continue;
        // Works on a copy, so a failed fit does not disturb the record.
        MTMMatrix3 FG = rec.mForegroundRotation;
        if (!GAT_CalcGloableRotationForeGround(h, k, FG.m, 0)) continue;
        rec.mForegroundRotation = FG;
        if (!foreground_agrees(ctx, k, FG)) continue;
        // The rotation is already stored by now; the checks decide whether the capture also joins
        // the projection list, which must not grow beyond nMaxImageCount ids.
        ProjectWeightsList& pw = ctx->projectWeights;
        if (!ctx->bOneSided && pw.pi32Ids && pw.i32Count >= 0 && pw.i32Count < ctx->nMaxImageCount)
            pw.pi32Ids[pw.i32Count++] = k;
    }

    // Without a matched pair between the ring's ends the ray cost has no loop to close and keeps
    // falling as the focal length grows: leave the chained rotations as they are.
    if (GATCountRingImages(k, ctx) && k == middle_count(ctx) - 1 && ring_closed(h, k)) {
        // The adjusted rotations and focal length are left in the store, so they are copied back
        // to the records and the context below. Otherwise the next prediction would start from the
        // old values.
        YRN_GAT_BundleAdjust_run(h);
        for (int32_t i = 0; i <= k; ++i) {
            GAT_ImageInfo* gi = info_of(h, i);
            if (!gi) continue;
            recs[i].mGlobalRotation = gi->mGlobalRotation;
            if (i == 0) {
                ctx->i32BundleAdjusted = 1;
                // The focal length is read from capture 0, and captures added later enter the
                // store with it.
                ctx->fFocalLength = gi->fFocal;
            }
        }
    }
    return MERR_NONE;
}

// Counts rather than prepares: 0 while the ring is incomplete at k, otherwise the middle-ring
// captures among the first i32Count, capped at the planned number. An i32Count of 0 or less gives
// 1.
int32_t GAT_PrepareForBundleAdjust(int32_t /*unused*/, int32_t k, DRML_Context* ctx) {
    if (!GATCountRingImages(k, ctx)) return 0;
    const int32_t n = ctx->i32Count, t = middle_count(ctx), m = ctx->targetRings.i32MiddleRing;
    if (n <= 0) return 1;
    int32_t on = 0;
    for (int32_t i = 0; i < n && i < ctx->nMaxImageCount && on < t; ++i)
        if (ring_of(ctx, i) == m) ++on;
    return on;
}

// Replaces the capture's rotation by a weighted blend of predictions, one from each listed
// capture. An id in both lists counts twice. The frame record changes and the store does not.
void GAT_ModifyMXFASTFAIL(DRML_Context* ctx, int32_t k, const int32_t* firstIds, int32_t firstCount,
                          const int32_t* secondIds, int32_t secondCount) {
    if (!ctx || !ctx->pRecords || k < 1 || k >= ctx->nMaxImageCount) return;
    const DRML_FrameRecord* recs = ctx->pRecords;
    auto prediction = [&](int32_t j) {
        return mul(mul(recs[j].mGlobalRotation, transpose(recs[j].mInputRotation)), recs[k].mInputRotation);
    };
    MTMMatrix3 sum;
    YRN_MTMMatrixInitial(&sum);
    bool previousListed = false;
    auto add = [&](const int32_t* ids, int32_t count, double weight) {
        for (int32_t i = 0; ids && i < count; ++i) {
            const int32_t j = ids[i];
            if (j < 0 || j >= ctx->nMaxImageCount) continue;
            const MTMMatrix3 M = prediction(j);
            // Weights are 1 for the first list and 2 for the second, plus 3 for the previous
            // capture. For k = 5, ids 3 in the first list and 4 in the second weigh 1 and 5.
            const double w = weight + (j == k - 1 ? 3.0 : 0.0);
            previousListed = previousListed || j == k - 1;
            YRN_MTMMatrixLinear(&sum, &sum, 1.0, &M, w);
        }
    };
    add(firstIds, firstCount, 1.0);
    add(secondIds, secondCount, 2.0);
    // An unlisted previous capture is added with 8 and dominates short lists: for k = 6 the same
    // two ids weigh 1 and 2 against 8.
    if (!previousListed) {
        const MTMMatrix3 M = prediction(k - 1);
        YRN_MTMMatrixLinear(&sum, &sum, 1.0, &M, 8.0);
    }
    // The weights do not add up to 1 and a sum of rotations is not itself a rotation, so it is
    // normalized before it is stored.
    YRN_MTMMatrixNormalize(&sum);
    ctx->pRecords[k].mGlobalRotation = sum;
}

// Writes the directions of the four frame corners of captures 0 to last, that capture included,
// four lines per capture. One file uses the global rotations and the other the input rotations, so
// the two can be compared.
void YRN_GAT_ScanRotate2Txt(DRML_Context* ctx, int32_t last) {
    if (!ctx || !ctx->pRecords) return;
    const char* names[2] = {"d:/temp/3D_Coordinate_est.txt", "d:/temp/3D_Coordinate_gyro.txt"};
    const double f = ctx->fFocalLength;
    const int32_t hw = ctx->i32Width / 2, hh = ctx->i32Height / 2;
    const double corners[4][2] = {{double(-hw), double(-hh)}, {double(hw), double(-hh)},
                                  {double(-hw), double(hh)},  {double(hw), double(hh)}};
    for (int32_t file = 0; file < 2; ++file) {
        FILE* out = std::fopen(names[file], "w");
        // A path that cannot be opened is skipped and the other file is still attempted.
        if (!out) continue;
        for (int32_t i = 0; i <= last && i < ctx->nMaxImageCount; ++i) {
            const MTMMatrix3& R = file == 0 ? ctx->pRecords[i].mGlobalRotation : ctx->pRecords[i].mInputRotation;
            for (const auto& c : corners) {
                MTMVector3 v = apply(R, c[0], c[1], -f);
                YRN_MTMArrayNormalize(&v);
                std::fprintf(out, "%f, %f, %f\n", v.v[0], v.v[1], v.v[2]);
            }
        }
        std::fclose(out);
    }
}

}  // extern "C"
