// The outline tracker's handle of two trackers: creation over a model, release, the search over a
// face set, and the assignment of faces to the two trackers in the tracking modes.
#include <cstring>

#include "face/outline/outline_internal.h"
#include "zvt_platform.h"

namespace {

using namespace zvt::fot;

// The tracking modes assign faces through a list of this many entries; later faces get no fit.
constexpr int32_t kMaxAssigned = 21;

// No constructor runs, so callers fill the memory themselves. The byte count is cut to 32 bits,
// which suits the small fixed counts used here.
template <typename T>
T* take(MMemMgr mgr, size_t count) {
    return static_cast<T*>(MMemAlloc(mgr, uint32_t(sizeof(T) * count)));
}

// Makes a tracker forget its face, so that map_faces no longer takes a box from its old shape.
void reset(FotTracker* t) {
    if (!t) return;
    t->bTracked = 0;
    std::memset(t->pfImageShape, 0, sizeof(QimrPointF) * kPoints);
}

}  // namespace

namespace zvt::fot {

// Builds one tracker, or returns null after releasing what was already allocated. The model must
// outlive the tracker: its address, stage pointers and score weights are kept, while the mean
// shape is copied.
FotTracker* create_one(MMemMgr mgr, const FotModel& model) {
    FotTracker* t = take<FotTracker>(mgr, 1);
    if (!t) return nullptr;
    // Zeroing comes before the first allocation so that fot_release_one finds null, not garbage,
    // in fields a failed creation did not reach.
    std::memset(t, 0, sizeof *t);
    t->i32PatchSize = kPatch;
    t->i32StageNum = kStages;
    t->i32FeatureLen = kFeatureLen;
    t->i32PointNum = kPoints;
    t->i32DescLen = kDescLen;
    t->i32WinSize = 16;
    t->pModel = &model;
    // The chain stops at the first failure, and each pointer is stored in the record before it is
    // tested, so the cleanup below can find it.
    bool ok = (t->pPatch = CreateImage(mgr, kPatch, kPatch, FOT_IMAGE_U8)) &&
              (t->pPatchTmp = CreateImage(mgr, kPatch, kPatch, FOT_IMAGE_U8)) &&
              (t->pMag = CreateImage(mgr, kPatch, kPatch, FOT_IMAGE_32)) &&
              (t->pOri = CreateImage(mgr, kPatch, kPatch, FOT_IMAGE_32));
    const int16_t** stages = ok ? take<const int16_t*>(mgr, kStages) : nullptr;
    t->pStageMatrix = stages;
    // The offset block has one 64-bit slot more than the 74 values need, which leaves room to move
    // its start up to an aligned address.
    ok = ok && stages && (t->pi32Feature = take<int32_t>(mgr, kFeatureLen)) &&
         (t->pi32Desc = take<int32_t>(mgr, kDescLen)) && (t->pfOffset = take<float>(mgr, 2 * kPoints)) &&
         (t->pOffsetBlock = MMemAlloc(mgr, uint32_t(sizeof(int64_t) * (2 * kPoints + 1)))) &&
         (t->pfMeanShapes = take<QimrPointF>(mgr, 9 * kPoints)) && (t->pfRotMat = take<float>(mgr, 6));
    if (!ok) {
        FotTracker* dead = t;
        fot_release_one(mgr, &dead);
        return nullptr;
    }
    for (int s = 0; s < kStages; ++s) stages[s] = model.stage[s];
    // Manager blocks are 4-aligned on the 32-bit target: step up to the 64-bit boundary.
    const uintptr_t raw = reinterpret_cast<uintptr_t>(t->pOffsetBlock);
    // A block at 0x1004 becomes 0x100B after adding 7 and 0x1008 after masking; an aligned address
    // stays put.
    t->pi64Offset = reinterpret_cast<int64_t*>((raw + 7) & ~uintptr_t(7));
    // The five working shapes are slices of the pfMeanShapes block, one behind the other. The
    // memset below relies on pfImageShape being first, and none of them may be freed alone.
    t->pfImageShape = t->pfMeanShapes + 4 * kPoints;
    t->pfShape = t->pfImageShape + kPoints;
    t->pfPrevImageShape = t->pfShape + kPoints;
    t->pfMeanShape = t->pfPrevImageShape + kPoints;
    t->pfUprightShape = t->pfMeanShape + kPoints;
    std::memset(t->pfImageShape, 0, sizeof(QimrPointF) * 5 * kPoints);
    const float S = float(kPatch);
    // Stores the mean shape at four orientations: as given, two opposite quarter turns and a half
    // turn. In the 200-pixel patch the point (50, 80) becomes (80, 150), (120, 50) and (150, 120).
    for (int i = 0; i < kPoints; ++i) {
        const float x = model.meanShape[2 * i], y = model.meanShape[2 * i + 1];
        t->pfMeanShapes[i] = {x, y};
        t->pfMeanShapes[kPoints + i] = {y, S - x};
        t->pfMeanShapes[2 * kPoints + i] = {S - y, x};
        t->pfMeanShapes[3 * kPoints + i] = {S - x, S - y};
        t->pfMeanShape[i] = {x, y};
    }
    t->pi32ScoreWeight = model.scoreWeights;
    t->pi16OriTable = &tables().ori[0][0];
    std::memset(t->pfRotMat, 0, sizeof(float) * 6);
    return t;
}

FotHandle create(MMemMgr mgr, const FotModel& model) {
    FotHandle h = take<FotTracker*>(mgr, 2);
    if (!h) return nullptr;
    // Both entries must be null before the first creation, because fot_release walks both when
    // either one fails.
    h[0] = h[1] = nullptr;
    if (!(h[0] = create_one(mgr, model)) || !(h[1] = create_one(mgr, model))) {
        fot_release(mgr, &h);
        return nullptr;
    }
    return h;
}

}  // namespace zvt::fot

extern "C" {

FotHandle fot_create(MMemMgr hMemMgr) { return create(hMemMgr, builtin_model()); }

FotTracker* fot_create_one(MMemMgr hMemMgr) { return create_one(hMemMgr, builtin_model()); }

// Needs the manager the tracker was created with. The score weights and the orientation table are
// borrowed, so they are not freed here.
void fot_release_one(MMemMgr mgr, FotTracker** pp) {
    if (!pp || !*pp) return;
    FotTracker* t = *pp;
    ReleaseImage(mgr, t->pPatch);
    ReleaseImage(mgr, t->pPatchTmp);
    ReleaseImage(mgr, t->pMag);
    ReleaseImage(mgr, t->pOri);
    MMemFree(mgr, t->pi32Feature);
    MMemFree(mgr, t->pi32Desc);
    MMemFree(mgr, t->pfOffset);
    // The block itself is freed, not pi64Offset, which may point a few bytes past its start.
    MMemFree(mgr, t->pOffsetBlock);
    MMemFree(mgr, t->pStageMatrix);
    MMemFree(mgr, t->pfMeanShapes);
    MMemFree(mgr, t->pfRotMat);
    MMemFree(mgr, t);
}

void fot_release(MMemMgr mgr, FotHandle* ph) {
    if (!ph || !*ph) return;
    FotHandle h = *ph;
    fot_release_one(mgr, &h[0]);
    fot_release_one(mgr, &h[1]);
    MMemFree(mgr, h);
    *ph = nullptr;
}

// Tells whether two boxes (left, top, width, height) cover the same face: near centres with
// similar size, one centre in the other's middle, or one box strictly inside the other.
int32_t is_same_rct(int32_t l1, int32_t t1, int32_t w1, int32_t h1, int32_t l2, int32_t t2, int32_t w2, int32_t h2) {
    // An untracked tracker has an all-zero box in map_faces, and this keeps it from matching a
    // face.
    if (w1 == 0 || w2 == 0) return 0;
    // Widened first so that sums of large coordinates cannot overflow 32 bits.
    const int64_t L1 = l1, T1 = t1, W1 = w1, H1 = h1, L2 = l2, T2 = t2, W2 = w2, H2 = h2;
    const int64_t c1x = L1 + W1 / 2, c1y = T1 + H1 / 2, c2x = L2 + W2 / 2, c2y = T2 + H2 / 2;
    // This is half the average side. Two 100 x 100 boxes give 50, so centres 40 apart on both axes
    // still pass.
    const int64_t d = (W1 + H1 + W2 + H2) / 8;
    auto abs64 = [](int64_t v) { return v < 0 ? -v : v; };
    if (abs64(c1x - c2x) < d && abs64(c1y - c2y) < d) {
        // The first box is divided by the second, so argument order matters: sides of 160 against
        // 100 give 1.6 and fail, while 100 against 160 gives 0.625 and passes. A failed ratio
        // still leaves the tests below.
        const float r = float(W1 + H1) / float(W2 + H2);
        if (r > 0.5f && r < 1.5f) return 1;
    }
    auto inside_middle = [](int64_t cx, int64_t cy, int64_t l, int64_t t, int64_t w, int64_t h) {
        return l + w / 4 < cx && cx < l + 3 * w / 4 && t + h / 4 < cy && cy < t + 3 * h / 4;
    };
    if (inside_middle(c1x, c1y, L2, T2, W2, H2)) return 1;
    if (inside_middle(c2x, c2y, L1, T1, W1, H1)) return 1;
    if (L2 < L1) {
        if (L1 + W1 < L2 + W2 && T2 < T1 && T1 + H1 < T2 + H2) return 1;
    } else if (L1 < L2) {
        if (L2 + W2 < L1 + W1 && T1 < T2 && T2 + H2 < T1 + H1) return 1;
    }
    return 0;
}

// Writes a tracker index or -1 for each face, so assign needs i32FaceNum entries. Faces matching a
// tracked shape are served first, and the rest get the free trackers in list order: with nothing
// tracked, three faces receive 0, 1 and -1.
int32_t map_faces(const FotFaceSet* faces, FotHandle h, int32_t* assign) {
    if (!faces || !h || !assign || (faces->i32FaceNum > 0 && !faces->pFaceBox)) return 0;
    int32_t box[2][4] = {};
    bool taken[2] = {false, false};
    for (int k = 0; k < 2; ++k)
        if (h[k] && h[k]->bTracked) get_shape_bound(reinterpret_cast<const float*>(h[k]->pfImageShape), kPoints, box[k]);
    const int32_t n = faces->i32FaceNum;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t* f = faces->pFaceBox + 4 * size_t(i);
        assign[i] = -1;
        for (int k = 0; k < 2; ++k)
            if (h[k] && is_same_rct(box[k][0], box[k][1], box[k][2], box[k][3], f[0], f[1], f[2], f[3]) && !taken[k]) {
                assign[i] = k;
                taken[k] = true;
            }
    }
    int k = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (assign[i] != -1) continue;
        while (k < 2 && (taken[k] || !h[k])) ++k;
        if (k == 2) break;
        // A newly assigned face must not inherit the shape of the face this tracker followed
        // before.
        reset(h[k]);
        assign[i] = k;
        taken[k] = true;
    }
    // A tracker whose face is gone is reset as well, so its old box cannot claim a face on the
    // next call.
    for (int j = 0; j < 2; ++j)
        if (!taken[j]) reset(h[j]);
    return 0;
}

// The two fit modes run the faces one after another through tracker 0, without a limit. Other
// modes keep a tracker per face through map_faces; an empty set still goes there and resets both
// trackers. outs needs one entry per face.
int32_t fot_search(MMemMgr mgr, FotHandle h, const FotInputImage* img, const FotFaceSet* faces, int32_t mode,
                   FotOutline* outs) {
    if (!h || !img || !faces || !outs) return 0;
    const int32_t n = faces->i32FaceNum;
    if (n > 0 && (!faces->pFaceBox || !faces->pi32Rotation)) return 0;
    if (mode == FOT_MODE_FIT || mode == FOT_MODE_REFIT) {
        for (int32_t i = 0; i < n; ++i) {
            const int32_t* f = faces->pFaceBox + 4 * size_t(i);
            fot_tracking(mgr, h[0], img, f[0], f[1], f[2], f[3], faces->pi32Rotation[i], mode, &outs[i]);
        }
        return 0;
    }
    // The limit is applied to a copy, so map_faces stays within assign and the caller's set keeps
    // its count.
    FotFaceSet listed = *faces;
    if (listed.i32FaceNum > kMaxAssigned) listed.i32FaceNum = kMaxAssigned;
    int32_t assign[kMaxAssigned];
    map_faces(&listed, h, assign);
    for (int32_t i = 0; i < n; ++i) {
        // The index test must come first, since assign ends at kMaxAssigned. Faces without a
        // tracker get zeroed points, and the other fields of their outline are left alone.
        if (i >= kMaxAssigned || assign[i] == -1) {
            std::memset(outs[i].points, 0, sizeof outs[i].points);
            continue;
        }
        const int32_t* f = faces->pFaceBox + 4 * size_t(i);
        fot_tracking(mgr, h[assign[i]], img, f[0], f[1], f[2], f[3], faces->pi32Rotation[i], mode, &outs[i]);
    }
    return 0;
}

}  // extern "C"
