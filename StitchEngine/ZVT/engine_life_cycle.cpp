// Engine life cycle: the context with its per-capture tables, the memory plan (work block and
// work pool inside the engine pool, the face engines beside it), and the release of all of it.
#include <cmath>
#include <cstring>

#include "StitchEngine/ZVT/face_engine_calls.h"
#include "StitchEngine/ZVT/stitch_engine_internal.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "StitchEngine/ZVT/stitch_stages.h"
#include "platform/fixed_point.h"
#include "zvt_registration.h"

namespace {

// Builds and tears down the engine context on which the tables, records, pools and face helpers
// hang. DRML_Initial checks its input, then allocates step by step; DRML_Uninitial and a failed
// set-up both go through release_context, which copes with a half-built context because its tables
// start zeroed. Long-lived tables come from the engine pool, while pyramids and face results sit
// in a work pool laid over one block of it, so work-pool contents must be released before that
// pool and then its block. Single captures can be given back earlier, and their pointers are
// cleared so the final release skips them.
constexpr const char* kModule = "StitchEngine/ZVT/ZVTEngine";
constexpr double kPi = 3.14159265358979323846;
// Capacity of both arrays in each layout face entry; they are allocated with the same count.
constexpr int32_t kFacesPerEntry = 8;

// Returns null for a count of zero or a byte size beyond 32 bits, which the callers report as out
// of memory. No constructor runs, so this suits types for which all-zero bytes are a valid start.
template <typename T>
T* alloc_zeroed(PoolHeader* pool, size_t n) {
    if (n == 0 || n > UINT32_MAX / sizeof(T)) return nullptr;
    auto* p = static_cast<T*>(MMemAlloc_EX(pool, uint32_t(n * sizeof(T))));
    if (p) std::memset(static_cast<void*>(p), 0, n * sizeof(T));
    return p;
}

// Skipping null lets the tear-down name every pointer, made or not.
void release(PoolHeader* pool, void* p) {
    if (p) MMemFree_EX(pool, p);
}

bool plane0_is_luma(uint32_t f) {
    switch (f) {
    case QIMR_PAF_GRAY:
    case QIMR_PAF_I420:
    case QIMR_PAF_NV12:
    case QIMR_PAF_NV21:
    case QIMR_PAF_LPI422H:
    case QIMR_PAF_I422H:
    case QIMR_PAF_I422V:
    case QIMR_PAF_I444:
    case QIMR_PAF_YV12:
    case QIMR_PAF_YV16H:
    case QIMR_PAF_YV16V:
    case QIMR_PAF_YV24:
        return true;
    default:
        return false;
    }
}

bool engine_format(uint32_t f) { return f == QIMR_PAF_I420 || f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21; }

// The pixel pointer is read from the descriptor, so the descriptor goes last.
void free_image(PoolHeader* pool, QimrImage* img) {
    if (!img) return;
    release(pool, img->ppu8Plane[0]);
    release(pool, img);
}

// Everything the context holds, each release skipped for what was never made.
void release_context(DRML_Context* ctx) {
    PoolHeader* ep = ctx->pEnginePool;
    // Memory of a work pool that is gone went with it, so the releases into that pool are skipped
    // below while those into the engine pool still run.
    const bool workGone = zvt::stitch::work_pool_gone(ctx);
    PoolHeader* wp = ctx->pWorkPool;
    const int32_t n = ctx->nMaxImageCount;

    if (ctx->pSlots) {
        for (int32_t k = 0; k < DRML_MAX_CAPTURES; ++k) release(ep, ctx->pSlots[k].pBlock);
        release(ep, ctx->pSlots);
        // Cleared because release_capture_alignment, called for each record further down, would
        // otherwise reach into the freed slots.
        ctx->pSlots = nullptr;
    }
    if (MLMLayoutCtx* m = ctx->pLayout) {
        if (m->pFaces) {
            for (int32_t k = 0; k < DRML_MAX_CAPTURES; ++k) {
                release(ep, m->pFaces[k].pi32FaceOrient);
                release(ep, m->pFaces[k].pFaceRect);
            }
            release(ep, m->pFaces);
        }
    }
    ProjectWeightsList& pw = ctx->projectWeights;
    // The 32 maps belong to the work pool but the array of pointers to the engine pool, so the
    // array is released even when the maps are already gone.
    if (pw.ppi16Maps && !workGone)
        for (int32_t i = 0; i < 32; ++i) release(wp, pw.ppi16Maps[i]);
    release(ep, pw.ppi16Maps);
    release(ep, pw.pi32Norms);
    release(ep, pw.pi32Widths);
    release(ep, pw.pi32Heights);
    pw.ppi16Maps = nullptr;
    pw.pi32Norms = pw.pi32Widths = pw.pi32Heights = nullptr;
    if (MLMLayoutCtx* m = ctx->pLayout) {
        // This call takes the layout as an argument, so it runs before the region array and the
        // layout are freed.
        if (!workGone) YRN_ReleaseBodyScanRegionForEachImage(ctx, m, wp);
        release(ep, m->pScanRegions);
        zvt::stitch::pool_free_aligned(ep, m);
        ctx->pLayout = nullptr;
    }
    if (PSMTargetState* t = ctx->pTargetState) {
        // The bound includes i32Count itself, so entry 0 is visited even with a count of zero; 31
        // entries are the limit.
        for (int32_t k = 0; k <= ctx->i32Count && k < 31; ++k) {
            release(ep, t->apPreviewGrids[k]);
            t->apPreviewGrids[k] = nullptr;
        }
    }
    // The lists were allocated as one n by n block hung on entry 0, so this single release covers
    // them.
    if (ctx->ppi32RowLists) release(ep, ctx->ppi32RowLists[0]);
    release(ep, ctx->ppi32RowLists);
    release(ep, ctx->pi32RowCounts);
    release(ep, ctx->pi32RowStarts);
    ctx->ppi32RowLists = nullptr;
    ctx->pi32RowCounts = ctx->pi32RowStarts = nullptr;
    zvt::stitch::pool_free_aligned(ep, ctx->pFrameInfos);
    ctx->pFrameInfos = nullptr;
    if (ctx->pRecords) {
        for (int32_t k = 0; k < n; ++k) {
            DRML_FrameRecord& r = ctx->pRecords[k];
            if (!workGone) {
                zvt::stitch::release_capture_alignment(ctx, k);
            }
            // The offset grid and the second face result come from the engine pool, so they are
            // released whether or not the work pool still exists.
            free_image(ep, r.offsetGrid.pImage);
            release(ep, r.offsetGrid.pi16Grid);
            release(ep, r.offsetGrid.pi16Line);
            release(ep, r.pSecondFaceResult);
        }
        zvt::stitch::pool_free_aligned(ep, ctx->pRecords);
        ctx->pRecords = nullptr;
    }
    YRN_PSMFreeTargetPointCircle(ep, &ctx->targetRings);
    if (!workGone) YRN_GAT_ReleaseGlobalAlignment(&ctx->pAlignmentStore);
    // The feature object of a session that never reached the stitch (it lives in the work pool).
    if (!workGone) GAT_ReleaseORB(&ctx->pFeatureObject);
    ctx->pFeatureObject = nullptr;
    YRN_ZVT_HVX_FreeFaceDetection(&ctx->pFaceDetector);
    // The tracker may have been created inside the work pool, so it has to go before that pool is
    // destroyed.
    YRN_ZVT_fot_release(&ctx->pOutlineTracker);
    release(ep, pw.pi32Ids);
    pw.pi32Ids = nullptr;
    // Capture copies the stitch did not consume (a session aborted, frames never stitched).
    for (int32_t k = 0; k < DRML_MAX_CAPTURES; ++k) DRML_ReleaseCaptureImage(ctx, k);
    // Has to follow every release into the work pool and precede the release of pWorkBlock, the
    // memory the pool manages.
    if (ctx->pWorkPool) MMemMgrDestroy_EX(ctx->pWorkPool);
    ctx->pWorkPool = nullptr;
    // The result pixels can be the work block itself; the comparison keeps that block from being
    // freed twice.
    if (ctx->pu8ResultPixels && ctx->pu8ResultPixels != ctx->pWorkBlock) release(ep, ctx->pu8ResultPixels);
    ctx->pu8ResultPixels = nullptr;
    release(ep, ctx->pWorkBlock);
    ctx->pWorkBlock = nullptr;
    if (ctx->pImageEvent) YRN_MEventDestroy(ctx->pImageEvent);
    ctx->pImageEvent = nullptr;
}

// Plans a 4:2:0 result one image high and (n + 1) / 2 + 1 images wide. For 640x480 and n = 5 that
// is 4 images, 307200 * 4 * 3 / 2 = 1843200 bytes.
int64_t planned_result_bytes(int32_t width, int32_t height, int32_t n) {
    return int64_t(height) * width * ((int64_t(n) + 1) / 2 + 1) * 3 / 2;
}

}  // namespace

namespace zvt::stitch {

// Gives back the pyramid, face result and projected block of one capture. All pointers are
// cleared, even when the work pool is gone, so a repeated call for the same capture finds nothing
// to free.
void release_capture_alignment(DRML_Context* ctx, int32_t k) {
    if (!ctx || k < 0 || k >= ctx->nMaxImageCount || !ctx->pRecords) return;
    DRML_FrameRecord& r = ctx->pRecords[k];
    if (!work_pool_gone(ctx)) {
        if (r.pPyramid) {
            // This release variant leaves the pixels of level 0 alone and frees just its
            // descriptor; the array of levels is freed afterwards.
            if (ctx->i32PyramidLevels > 0)
                YRN_MPL_ReleasePyrMem_Y_Save_0(ctx->pWorkPool, r.pPyramid, 0, ctx->i32PyramidLevels - 1);
            release(ctx->pWorkPool, r.pPyramid);
        }
        YRN_HVX_ReleaseFaceResult(&r.pFaceResult, ctx->pWorkPool);
    }
    r.pPyramid = nullptr;
    r.pFaceResult = nullptr;
    // The projected block lives in the engine pool, so it is handled outside the work-pool test.
    if (ctx->pSlots && k < DRML_MAX_CAPTURES) {
        release(ctx->pEnginePool, ctx->pSlots[k].pBlock);
        ctx->pSlots[k] = ProjectedImageSlot{};
    }
}

}  // namespace zvt::stitch

extern "C" {

void DRML_ReleaseCaptureImage(DRML_Context* ctx, int32_t k) {
    if (!ctx || k < 0 || k >= DRML_MAX_CAPTURES) return;
    QimrImage* img = ctx->apImages[k];
    if (!img) return;
    ctx->apImages[k] = nullptr;
    // The host's slot is cleared only while it still shows this image, so a slot the host has
    // since refilled keeps its content. The index is tested against nMaxImageCount because
    // release_context also calls this for higher indices.
    if (ctx->ppHostSlots && k < ctx->nMaxImageCount && ctx->ppHostSlots[k] == img) ctx->ppHostSlots[k] = nullptr;
    free_image(ctx->pEnginePool, img);
}

// On failure the context pointer is null and both outputs are zero, except when a required pointer
// is missing, where nothing is written. The caller owns the finished context and ends it with
// DRML_Uninitial.
int32_t DRML_Initial(void* pParams, int32_t bVert, double fAngleH, double fAngleV, int32_t i32Limit1,
                     int32_t i32Limit2, int32_t n, int32_t* pCircumference, int32_t* pResultBytes,
                     YRN_Engine* engine) {
    auto* params = static_cast<YRN_EngineParams*>(pParams);
    if (!params || !pCircumference || !pResultBytes || !engine) return MERR_INVALID_PARAM;
    *pCircumference = 0;
    *pResultBytes = 0;
    engine->pContext = nullptr;
    const int32_t w = params->i32Width, h = params->i32Height;
    // The second size must have exactly the same aspect ratio, tested by cross products: 4000x3000
    // and 800x600 both give 2400000.
    const int32_t sw = params->i32SecondWidth, sh = params->i32SecondHeight;
    // Everything is checked before anything is allocated.
    if (w < 1 || h < 1 || sw < 1 || sh < 1 || int64_t(w) * sh != int64_t(h) * sw) return MERR_INVALID_PARAM;
    // Staying below DRML_MAX_CAPTURES means each capture index also fits the fixed tables of that
    // length.
    if (n < 1 || n > DRML_MAX_CAPTURES - 1) return MERR_INVALID_PARAM;
    // Written as a negated range test so that a NaN angle is refused too.
    if (!(fAngleH > 0.0 && fAngleH < 180.0) || !(fAngleV > 0.0 && fAngleV < 180.0)) return MERR_INVALID_PARAM;
    if (!engine_format(params->u32PixelFormat)) return MERR_UNSUPPORTED_FORMAT;
    const int64_t resultBytes = bVert ? planned_result_bytes(h, w, n) : planned_result_bytes(w, h, n);
    // The later casts of this size to 32 bits, for the work block and its pool, rely on this
    // bound.
    if (resultBytes + kWorkBlockExtraBytes > INT32_MAX) return MERR_NO_MEMORY;

    PoolHeader* ep = params->pEnginePool;
    auto* ctx = zvt::stitch::pool_new_zeroed<DRML_Context>(ep);
    if (!ctx) return MERR_NO_MEMORY;
    ctx->pEnginePool = ep;
    ctx->i32Width = w;
    ctx->i32Height = h;
    ctx->i32SecondWidth = sw;
    ctx->i32SecondHeight = sh;
    ctx->u32PixelFormat = params->u32PixelFormat;
    ctx->bOneSided = params->bOneSided;
    ctx->i32ProjectionMode = params->i32SurfaceCode;
    // Any code other than 2 is treated as surface 1, while the raw code stays in
    // i32ProjectionMode.
    ctx->i32Surface = params->i32SurfaceCode == 2 ? 2 : 1;
    ctx->nMaxImageCount = n;
    ctx->ppHostSlots = engine->ppImageSlots;

    // For failures before the lock exists. The destructor is called by hand because the context
    // sits in pool memory, which is then freed separately.
    const auto fail = [&](int32_t code) {
        release_context(ctx);
        ctx->~DRML_Context();
        zvt::stitch::pool_free_aligned(ep, ctx);
        engine->pContext = nullptr;
        *pCircumference = 0;
        *pResultBytes = 0;
        return code;
    };

    ctx->pRecords = zvt::stitch::pool_new_zeroed<DRML_FrameRecord>(ep, size_t(n));
    if (!ctx->pRecords) return fail(MERR_NO_MEMORY);
    ctx->pFrameInfos = zvt::stitch::pool_new_zeroed<DRML_FrameInfo>(ep, size_t(n));
    if (!ctx->pFrameInfos) return fail(MERR_NO_MEMORY);
    ctx->ppi32RowLists = alloc_zeroed<int32_t*>(ep, size_t(n));
    if (!ctx->ppi32RowLists) return fail(MERR_NO_MEMORY);
    ctx->ppi32RowLists[0] = alloc_zeroed<int32_t>(ep, size_t(n) * size_t(n));
    if (!ctx->ppi32RowLists[0]) return fail(MERR_NO_MEMORY);
    ctx->pi32RowCounts = alloc_zeroed<int32_t>(ep, size_t(n));
    // Tried only when the counts were allocated, so the one test below covers both arrays.
    ctx->pi32RowStarts = ctx->pi32RowCounts ? alloc_zeroed<int32_t>(ep, size_t(n)) : nullptr;
    if (!ctx->pi32RowStarts) return fail(MERR_NO_MEMORY);

    ctx->fSweepAngle = fAngleH * kPi / 180.0;
    ctx->fCrossAngle = fAngleV * kPi / 180.0;
    // Focal length in pixels, from half the longer side over the tangent of half the angle: 4000
    // pixels at 90 degrees give 4000 / (2 * 1) = 2000.
    const double f = double(w > h ? w : h) / (2.0 * std::tan(ctx->fSweepAngle / 2.0));
    ctx->fFocalLength = f;
    ctx->fInitialFocalLength = f;
    ctx->i32LumaPlaneFlag = plane0_is_luma(ctx->u32PixelFormat) ? 1 : 0;
    ctx->bVert = bVert;
    // Must follow the focal length, which needs the original angle. An angle of 60 degrees becomes
    // (180 - 60 + 18) / 2 = 69.
    if (bVert) ctx->fSweepAngle = (kPi - ctx->fSweepAngle + 0.3141592653589793) / 2.0;

    // The rings are laid out at the scale of the second size: a focal length of 2000 at width 4000
    // becomes 400 at width 800.
    const int32_t rings = YRN_PSMCalcTargetPointersCircle(ep, bVert, float(ctx->fCrossAngle), float(ctx->fSweepAngle),
                                                          float(double(sw) * f / double(w)), &ctx->targetRings);
    if (rings != MERR_NONE) return fail(rings);

    int32_t levels = 0;
    YRN_SAMCalcPyramidLayer(&levels, w, h);
    ctx->i32PyramidLevels = levels;
    YRN_SAMCalcFASTLayer(ctx);

    ctx->i32ResultBytes = int32_t(resultBytes);
    *pResultBytes = int32_t(resultBytes);
    // Published before the remaining parts exist; a later failure sets it back to null.
    engine->pContext = ctx;
    *pCircumference = zvt::sat_i32(2.0 * kPi * f * double(sw) / double(w) + 0.5);

    if (InitSynVariable(&ctx->lock) != 0) return fail(MERR_NO_MEMORY);
    ProjectWeightsList& pw = ctx->projectWeights;
    pw.pi32Ids = alloc_zeroed<int32_t>(ep, size_t(n));
    if (!pw.pi32Ids) {
        // The same order that fail_locked uses, which is defined just below: the lock goes before
        // the context that contains it.
        UnSynVariable(&ctx->lock);
        return fail(MERR_NO_MEMORY);
    }
    const auto fail_locked = [&](int32_t code) {
        UnSynVariable(&ctx->lock);
        return fail(code);
    };

    auto* m = zvt::stitch::pool_new_zeroed<MLMLayoutCtx>(ep);
    if (!m) return fail_locked(MERR_NO_MEMORY);
    ctx->pLayout = m;
    m->pContext = ctx;
    m->i32LevelShift = 0;
    m->pScanRegions = alloc_zeroed<SRMScanRegion>(ep, DRML_MAX_CAPTURES);
    m->pFaces = m->pScanRegions ? alloc_zeroed<HVX_FaceResult>(ep, DRML_MAX_CAPTURES) : nullptr;
    if (!m->pFaces) return fail_locked(MERR_NO_MEMORY);
    using FaceRect = std::remove_pointer_t<decltype(HVX_FaceResult::pFaceRect)>;
    // These arrays are not zeroed; the face count of 0 marks their content as unset. The table
    // around them is zeroed, so stopping midway leaves null entries that release_context skips.
    for (int32_t k = 0; k < DRML_MAX_CAPTURES; ++k) {
        m->pFaces[k].pi32FaceOrient = static_cast<int32_t*>(MMemAlloc_EX(ep, kFacesPerEntry * sizeof(int32_t)));
        if (!m->pFaces[k].pi32FaceOrient) return fail_locked(MERR_NO_MEMORY);
        m->pFaces[k].pFaceRect = static_cast<FaceRect*>(MMemAlloc_EX(ep, kFacesPerEntry * sizeof(FaceRect)));
        if (!m->pFaces[k].pFaceRect) return fail_locked(MERR_NO_MEMORY);
        m->pFaces[k].i32FaceNum = 0;
    }
    // Rounded down to a multiple of 4: f = 2000 gives 12566 and then 12564.
    m->i32Circumference = zvt::sat_i32(0.5 + 2.0 * kPi * f) & ~3;
    // Derived from the rounded circumference so that both agree: 12564 gives about 1999.62 instead
    // of 2000.
    m->fRadius = double(m->i32Circumference) / (2.0 * kPi);

    ctx->pSlots = alloc_zeroed<ProjectedImageSlot>(ep, DRML_MAX_CAPTURES);
    if (!ctx->pSlots) return fail_locked(MERR_NO_MEMORY);
    // The length 32 has to match the loop over the maps in release_context.
    pw.ppi16Maps = alloc_zeroed<int16_t*>(ep, 32);
    pw.pi32Norms = pw.ppi16Maps ? alloc_zeroed<int32_t>(ep, 32) : nullptr;
    pw.pi32Widths = pw.pi32Norms ? alloc_zeroed<int32_t>(ep, 32) : nullptr;
    pw.pi32Heights = pw.pi32Widths ? alloc_zeroed<int32_t>(ep, 32) : nullptr;
    if (!pw.pi32Heights) return fail_locked(MERR_NO_MEMORY);

    // Without an engine pool there is no work block or work pool, and the context records a result
    // size of 0 although the caller still receives the planned one.
    if (ep) {
        ctx->pWorkBlock = MMemAlloc_EX(ep, uint32_t(resultBytes + kWorkBlockExtraBytes));
        if (!ctx->pWorkBlock) return fail_locked(MERR_NO_MEMORY);
        ctx->pWorkPool = MMemMgrCreate_EX(ctx->pWorkBlock, uint32_t(resultBytes + kWorkBlockExtraBytes));
        if (!ctx->pWorkPool) return fail_locked(MERR_NO_MEMORY);
    } else {
        ctx->pWorkPool = nullptr;
        ctx->i32ResultBytes = 0;
    }

    ctx->pFaceDetector = YRN_ZVT_HVX_CreateFaceDetection(ep, 24, 8);
    if (!ctx->pFaceDetector) return fail_locked(MERR_NO_MEMORY);
    // Small results keep the tracker in the engine pool; larger ones put it in the work pool,
    // which ties its release to that pool's lifetime.
    ctx->pOutlineTracker = YRN_ZVT_fot_Create(resultBytes < kTrackerInEnginePoolBelow ? ep : ctx->pWorkPool);
    if (!ctx->pOutlineTracker) return fail_locked(MERR_NO_MEMORY);

    ctx->i32FirstDeviationLimit = i32Limit1;
    ctx->i32SecondDeviationLimit = i32Limit2;
    return MERR_NONE;
}

// A null or already cleared handle counts as success, so calling this twice through the same
// pointer does no harm.
int32_t DRML_Uninitial(DRML_Context** ph) {
    if (!ph || !*ph) return MERR_NONE;
    DRML_Context* ctx = *ph;
    ctx->i32State = 18;
    // Has to come before release_context, since a thread still adding an image would use memory
    // that is freed there.
    WaitForDestroyAddImageThread(ctx);
    // Kept in a local because the context is destroyed before its own memory goes back to this
    // pool.
    PoolHeader* ep = ctx->pEnginePool;
    release_context(ctx);
    UnSynVariable(&ctx->lock);
    ctx->~DRML_Context();
    zvt::stitch::pool_free_aligned(ep, ctx);
    *ph = nullptr;
    return MERR_NONE;
}

}  // extern "C"
