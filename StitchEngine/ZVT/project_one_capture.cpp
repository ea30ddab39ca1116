// Projection of one aligned capture on the worker: its footprint in the panorama, the body regions
// of its largest face, its weight map, the render into one block from the engine pool, the face
// refinement, and the release of what later captures no longer need (its full image, capture 0's
// image once half the captures are projected, the face engines after the last capture).
#include <algorithm>
#include <cstdint>

#include "StitchEngine/ZVT/cylinder_projection.h"
#include "StitchEngine/ZVT/face_rect_refine.h"
#include "StitchEngine/ZVT/stitch_engine_internal.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "StitchEngine/ZVT/stitch_stages.h"
#include "zvt_compositing.h"
#include "zvt_face_detect.h"
#include "zvt_registration.h"
#include "zvt_stitch_engine.h"

namespace {

constexpr const char* kModule = "StitchEngine/ZVT/ZVTGloabalAlignment";
constexpr int32_t kMaxFaces = 8;
constexpr int32_t kWeightEntries = 32;

// Orientation code of the face with the largest area; the first wins ties.
int32_t largest_face_orientation(const HVX_FaceResult& fr, int32_t count) {
    int64_t best = 0;
    int32_t code = fr.pi32FaceOrient ? fr.pi32FaceOrient[0] : HVX_ORIENT_UNKNOWN;
    for (int32_t i = 0; i < count; ++i) {
        const HVX_FaceRect& f = fr.pFaceRect[i];
        const int64_t area = (int64_t(f.right) - f.left) * (int64_t(f.bottom) - f.top);
        if (i == 0 || area > best) {
            best = area;
            code = fr.pi32FaceOrient ? fr.pi32FaceOrient[i] : HVX_ORIENT_UNKNOWN;
        }
    }
    return code;
}

// Entries of the project-weights list in use, within the room of its arrays.
int32_t weight_entries(const DRML_Context* ctx) {
    const ProjectWeightsList& pw = ctx->projectWeights;
    if (!pw.pi32Ids || !pw.ppi16Maps) return 0;
    return std::clamp(pw.i32Count, 0, std::clamp(ctx->nMaxImageCount, 0, kWeightEntries));
}

// What one projection holds in the work pool until it ends: the outline points, the region's spans
// and the weight map (also the map pointers of the capture's project-weights entries).
struct Held {
    DRML_Context* ctx;
    int32_t k;
    int32_t* points = nullptr;
    int16_t* map = nullptr;

    void release() {
        PoolHeader* wp = ctx->pWorkPool;
        if (map) {
            MMemFree_EX(wp, map);
            ProjectWeightsList& pw = ctx->projectWeights;
            for (int32_t i = 0, n = weight_entries(ctx); i < n; ++i)
                if (pw.pi32Ids[i] == k) pw.ppi16Maps[i] = nullptr;
            map = nullptr;
        }
        YRN_SRMReleaseScanRegion(&ctx->pLayout->pScanRegions[k], wp);
        if (points) MMemFree_EX(wp, points);
        points = nullptr;
    }
};

}  // namespace

extern "C" int32_t YRN_GAT_ProjectOneImg(DRML_Context* ctx, int32_t k) {
    if (!ctx || !ctx->pRecords || !ctx->pSlots || !ctx->pLayout || !ctx->pLayout->pScanRegions || k < 0 ||
        k >= ctx->nMaxImageCount || k >= DRML_MAX_CAPTURES || !ctx->apImages[k])
        return MERR_INVALID_PARAM;
    // Until the library renders, every capture stays whole: the stitch then stands on capture 0.
    if (!DRML_ProjectionBuilt()) return MERR_NONE;

    DRML_FrameRecord& rec = ctx->pRecords[k];
    MLMLayoutCtx* layout = ctx->pLayout;
    PoolHeader* wp = ctx->pWorkPool;
    const int32_t n = ctx->nMaxImageCount;

    // The cylinder, whatever the initialisation stored.
    const int32_t vert = ctx->bVert ? 1 : 0;
    ctx->i32ProjectionMode = vert;
    ctx->i32HorizontalFlag = 1 - vert;
    ctx->i32VerticalFlag = vert;
    ctx->i32Surface = 1;
    const int32_t mode = ctx->i32ProjectionMode;

    YRN_CTMMatrixFixedPoint(rec.ai32FixedForegroundRotation, &rec.mForegroundRotation);
    YRN_CTMMatrixFixedPoint(rec.ai32FixedRotation, &rec.mGlobalRotation);

    Held held{ctx, k};
    const auto fail = [&](int32_t code) {
        held.release();
        return code;
    };

    // Footprint.
    SRMScanRegion& region = layout->pScanRegions[k];
    QimrRect rect{};
    QimrPoint centre{};
    int32_t pointCount = 0;
    int32_t rc = YRN_MLMCalculateEdgeLinkInDst_oneImg(ctx->i32Width, ctx->i32Height, ctx->fFocalLength,
                                                      &rec.mGlobalRotation, &rect, &centre, &held.points,
                                                      &pointCount, 1, mode, ctx->i32Surface, ctx->i32VerticalFlag, wp);
    if (rc != MERR_NONE) return fail(rc);
    YRN_SRMReleaseScanRegion(&region, wp);
    region.rcRect = rect;
    rec.rcProjected = rect;
    rc = YRN_MLMScanLines_oneimg(held.points, pointCount, &region, wp);
    if (rc != MERR_NONE) return fail(rc);

    // Body regions of the largest face.
    const HVX_FaceResult* fr = rec.pFaceResult;
    if (fr && fr->pFaceRect && fr->i32FaceNum > 0) {
        const int32_t count = fr->i32FaceNum < kMaxFaces ? fr->i32FaceNum : kMaxFaces;
        // Detector rectangles are inclusive, the body code's exclusive.
        QimrRect faces[kMaxFaces];
        for (int32_t i = 0; i < count; ++i) {
            const HVX_FaceRect& f = fr->pFaceRect[i];
            faces[i] = QimrRect{f.left, f.top, f.right + 1, f.bottom + 1};
        }
        rc = YRN_MLMGetScanRegionOfBodies(&layout->apBodyRegions[k], &layout->ai32BodyRegionCounts[k], ctx->i32Width,
                                          ctx->i32Height, faces, count, largest_face_orientation(*fr, count),
                                          rec.mGlobalRotation.m, ctx->fFocalLength, mode, ctx->i32Surface,
                                          ctx->i32VerticalFlag, wp);
        if (rc != MERR_NONE) return fail(rc);
    }

    // Weights: a third image brings its own map; otherwise from capture 0's body regions.
    int32_t handled = 0;
    YRN_ThirdImgProWeight(ctx, k, &handled, &held.map, wp);
    if (!handled && !held.map) {
        int32_t mw = 0, mh = 0, norm = 0;
        rc = YRN_CalculateProjectWeights(layout, k, 0, &held.map, &mw, &mh, &norm, wp);
        if (rc != MERR_NONE) return fail(rc);
        ProjectWeightsList& pw = ctx->projectWeights;
        for (int32_t i = 0, m = weight_entries(ctx); i < m; ++i) {
            if (pw.pi32Ids[i] != k) continue;
            pw.ppi16Maps[i] = held.map;
            if (pw.pi32Norms) pw.pi32Norms[i] = norm;
            if (pw.pi32Widths) pw.pi32Widths[i] = mw;
            if (pw.pi32Heights) pw.pi32Heights[i] = mh;
        }
    }

    // What later captures no longer need.
    if (k >= (n + 1) / 2 && ctx->apImages[0]) DRML_ReleaseCaptureImage(ctx, 0);
    if (k == n - 1) {
        YRN_ZVT_HVX_FreeFaceDetection(&ctx->pFaceDetector);
        YRN_ZVT_fot_release(&ctx->pOutlineTracker);
    }

    // An empty footprint is a bad capture, not a shortage of memory.
    if (YRN_SRMIsRectEmpty(&region.rcRect)) return fail(MERR_INVALID_PARAM);

    QimrImage* image = ctx->apImages[k];
    if (!image) return fail(MERR_INVALID_PARAM);
    ProjectedImageSlot& slot = ctx->pSlots[k];
    if (slot.pBlock) MMemFree_EX(ctx->pEnginePool, slot.pBlock);
    slot = ProjectedImageSlot{};
    const int32_t size = SBMImageAndMaskBlockSize(&region.rcRect, image->u32PixelFormat, ctx->i32HorizontalFlag);
    void* block = size > 0 ? MMemAlloc_EX(ctx->pEnginePool, uint32_t(size)) : nullptr;
    if (!block) {
        YRN_LOG_AT(kModule, "no memory!");
        return fail(MERR_NO_MEMORY);
    }
    slot.pBlock = static_cast<SBMImageAndMaskBlock*>(block);
    slot.i32BlockSize = size;

    MMBitMask* mask = nullptr;
    rc = mode == 0 ? YRN_PMMProject2CylinderHorzForMT(slot.pBlock, &mask, image, &rec, layout, k, 10, 20)
                   : YRN_PMMProject2CylinderVertForMT(slot.pBlock, &mask, image, &rec, layout, k, 10, 20);
    if (rc != MERR_NONE) return fail(rc);
    slot.pMask = mask;
    YRN_RefinFaceRect(layout, k);

    held.release();
    if (k >= 1) DRML_ReleaseCaptureImage(ctx, k);
    return MERR_NONE;
}
