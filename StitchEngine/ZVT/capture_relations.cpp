// Relations between captures, once per stitch after the worker has stopped: the row in angle order,
// the coordinate transform, the links between neighbours with the rotation of each pair, the
// circle's closing pair, the brightness correction, and the release of every capture's pyramid.
#include "StitchEngine/ZVT/capture_relations.h"

#include <cstdlib>

#include "StitchEngine/ZVT/brightness_correction.h"
#include "StitchEngine/ZVT/pool_aligned.h"
#include "StitchEngine/ZVT/ring_closing.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "StitchEngine/ZVT/stitch_stages.h"
#include "zvt_registration.h"
#include "zvt_stitch.h"

namespace {

constexpr const char* kModule = "StitchEngine/ZVT/ZVTAlign";
constexpr int32_t kLinkA = 0;     // previous capture in a horizontal sweep
constexpr int32_t kLinkB = 1;     // previous capture in a vertical sweep
constexpr int32_t kLinkWrap = 2;  // the row's last capture, in its first one, when the circle closes

bool valid_id(const DRML_Context* ctx, int32_t id) {
    return id >= 0 && id < ctx->nMaxImageCount && id < DRML_MAX_CAPTURES;
}

int32_t middle_ring_targets(const PSMTargetPointersCircle& rings) {
    if (!rings.pi32Counts || rings.i32MiddleRing < 0 || rings.i32MiddleRing >= rings.i32RingCount)
        return rings.i32MiddleCount;
    return rings.pi32Counts[rings.i32MiddleRing];
}

// Insertion sort with a move only past a strictly greater key: equal keys keep their order, and a
// key that compares with nothing (NaN) cannot break it.
template <typename Key>
void sort_ids(int32_t* ids, int32_t count, Key key) {
    for (int32_t i = 1; i < count; ++i)
        for (int32_t j = i; j > 0 && key(ids[j - 1]) > key(ids[j]); --j) {
            const int32_t t = ids[j - 1];
            ids[j - 1] = ids[j];
            ids[j] = t;
        }
}

// B's rotation into A's camera: the store's pair rotation when B holds an entry toward A, else the
// one the global rotations give.
MTMMatrix3 relative_rotation(DRML_Context* ctx, int32_t a, int32_t b) {
    int32_t entry = -1;
    MTMMatrix3 R;
    if (ctx->pAlignmentStore && YRN_GAT_SearchPair(ctx->pAlignmentStore, &entry, b, a)) {
        const GAT_ImageInfo* info = YRN_GAT_GetImageInfoFromId(ctx->pAlignmentStore, b);
        if (info && entry >= 0 && entry < info->i32EntryCount) {
            YRN_MTMMatrixTranspose(&R, &info->aEntries[entry].mRelative);
            return R;
        }
    }
    MTMMatrix3 At;
    YRN_MTMMatrixTranspose(&At, &ctx->pRecords[a].mGlobalRotation);
    YRN_MTMMatrixMultiple(&R, &At, &ctx->pRecords[b].mGlobalRotation);
    return R;
}

}  // namespace

extern "C" {

void SortOneColunm(DRML_Context* ctx) {
    if (!ctx || !ctx->pRecords || !ctx->pFrameInfos || !ctx->ppi32RowLists || !ctx->ppi32RowLists[0] ||
        !ctx->pi32RowCounts)
        return;
    int32_t n = ctx->i32Count;
    if (n > ctx->nMaxImageCount) n = ctx->nMaxImageCount;
    if (n > DRML_MAX_CAPTURES) n = DRML_MAX_CAPTURES;
    if (n < 0) n = 0;
    PoolHeader* ep = ctx->pEnginePool;
    const int32_t vert = ctx->bVert ? 1 : 0;
    if (n > 0) {
        // Pool blocks are 4-aligned on the 32-bit target; the doubles need 8.
        auto* angles = static_cast<double*>(zvt::pool_alloc_aligned(ep, uint64_t(n) * sizeof(double)));
        auto* ids = angles ? static_cast<int32_t*>(MMemAlloc_EX(ep, uint32_t(n) * uint32_t(sizeof(int32_t)))) : nullptr;
        if (!ids) {
            zvt::pool_free_aligned(ep, angles);
            return;
        }
        for (int32_t i = 0; i < n; ++i) {
            DRML_FrameRecord& r = ctx->pRecords[i];
            angles[i] = YRN_CalTheta(r.mGlobalRotation.m, ctx->fFocalLength, vert);
            r.fTheta = angles[i];
            ids[i] = i;
        }
        sort_ids(ids, n, [&](int32_t id) { return angles[id]; });
        int32_t* row = ctx->ppi32RowLists[0];
        for (int32_t r = 0; r < n; ++r) {
            row[r] = ids[r];
            ctx->pFrameInfos[ids[r]].i32TargetIndex = r;
        }
        MMemFree_EX(ep, ids);
        zvt::pool_free_aligned(ep, angles);
    }
    ctx->i32VerticalFlag = vert;
    ctx->i32ProjectionMode = vert;
    ctx->i32HorizontalFlag = 1 - vert;
    ctx->i32Surface = 1;
    ctx->i32LastRow = 0;
    ctx->pi32RowCounts[0] = n;
}

int32_t SAMCheckPrevID(const DRML_FrameInfo* infos, PSMTargetPointersCircle rings, int32_t b, int32_t a,
                       int32_t /*bHorizontal*/, int32_t enable) {
    if (!enable || !infos || a < 0 || b < 0) return 0;
    const int32_t ring = infos[b].i32Ring;
    const int32_t t = rings.pi32Counts && ring >= 0 && ring < rings.i32RingCount ? rings.pi32Counts[ring] : 0;
    const int32_t d = std::abs(infos[b].i32TargetIndex - infos[a].i32TargetIndex);
    if (d != 1 && d != t - 1) return 0;
    return infos[a].i32Ring == infos[b].i32Ring ? 1 : 0;
}

int32_t SAMCloseRowLoop(DRML_Context* ctx, int32_t count, const int32_t* row, int32_t bHorizontal) {
    if (!ctx || !ctx->pRecords || !ctx->pFrameInfos || !row || count < 1) return MERR_INVALID_PARAM;
    const int32_t first = row[0], last = row[count - 1];
    if (!valid_id(ctx, first) || !valid_id(ctx, last)) return MERR_INVALID_PARAM;
    if (ctx->pFrameInfos[first].i32Ring != ctx->pFrameInfos[last].i32Ring) return MERR_INVALID_PARAM;
    DRML_FrameRecord& rec = ctx->pRecords[first];
    rec.ai32LinkIds[kLinkWrap] = -1;
    int32_t entry = -1;
    if (!ctx->pAlignmentStore || !YRN_GAT_SearchPair(ctx->pAlignmentStore, &entry, first, last)) return MERR_NONE;
    rec.ai32LinkIds[kLinkWrap] = last;
    rec.ai32LinkIds[bHorizontal ? kLinkA : kLinkB] = last;
    if (!ctx->i32CropFlag && ctx->pFrameInfos[first].i32Ring == ctx->targetRings.i32MiddleRing) ctx->i32CropFlag = 1;
    return MERR_NONE;
}

void SAMSortIdsByOffset(int32_t* ids, const DRML_FrameInfo* infos, int32_t count, int32_t axis) {
    if (!ids || !infos || count < 2) return;
    const int32_t c = axis ? 1 : 0;
    sort_ids(ids, count, [&](int32_t id) { return infos[id].ai32Position[c]; });
}

int32_t YRN_SAMSetRelations(DRML_Context* ctx) {
    if (!ctx || !ctx->pRecords || !ctx->pFrameInfos || !ctx->ppi32RowLists || !ctx->ppi32RowLists[0] ||
        !ctx->pi32RowCounts)
        return MERR_INVALID_PARAM;
    SortOneColunm(ctx);
    const int32_t rc = YRN_CTMCoordinateTransformRun(ctx);
    if (rc != MERR_NONE) {
        YRN_LOG_AT(kModule, "wrong");
        return rc;
    }

    const int32_t* row = ctx->ppi32RowLists[0];
    const int32_t count = ctx->pi32RowCounts[0];
    const int32_t horz = ctx->i32HorizontalFlag ? 1 : 0;
    const int32_t link = horz ? kLinkA : kLinkB, other = horz ? kLinkB : kLinkA;
    bool linkRow = true;
    if (count >= 1 && valid_id(ctx, row[0])) {
        ctx->pRecords[row[0]].ai32LinkIds[other] = -1;
        if (zvt::stitch::closes_ring(count, middle_ring_targets(ctx->targetRings)) &&
            SAMCloseRowLoop(ctx, count, row, horz) != MERR_NONE)
            linkRow = false;
    }
    if (linkRow) {
        for (int32_t i = 1; i < count; ++i) {
            const int32_t a = row[i - 1], b = row[i];
            if (!valid_id(ctx, a) || !valid_id(ctx, b)) continue;
            DRML_FrameRecord& rec = ctx->pRecords[b];
            if (rec.ai32LinkIds[link] == -1 && SAMCheckPrevID(ctx->pFrameInfos, ctx->targetRings, b, a, horz, 1)) {
                rec.ai32LinkIds[link] = a;
                rec.amRelativeRotation[link] = relative_rotation(ctx, a, b);
            }
            rec.ai32LinkIds[other] = -1;
        }
    }

    YRN_BCMBrightnessCorrectRun(ctx);

    // Level 0 is the capture's own luma: only the levels above it and the pointer array go.
    const int32_t processed = ctx->i32Processed;
    for (int32_t k = 0; k < processed && valid_id(ctx, k); ++k) {
        DRML_FrameRecord& r = ctx->pRecords[k];
        if (!r.pPyramid) continue;
        if (ctx->i32PyramidLevels > 0)
            YRN_MPL_ReleasePyrMem_Y_Save_0(ctx->pWorkPool, r.pPyramid, 0, ctx->i32PyramidLevels - 1);
        MMemFree_EX(ctx->pWorkPool, r.pPyramid);
        r.pPyramid = nullptr;
    }
    return MERR_NONE;
}

}  // extern "C"
