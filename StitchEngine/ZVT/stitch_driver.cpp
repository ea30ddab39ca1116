// The stitch, on the host's thread: stop the worker, align what it left, relate the captures,
// release the alignment data, then make the result from the projected captures (one capture is
// copied, more are brightness-corrected and blended; a blend out of memory gives the first one).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "StitchEngine/ZVT/stitch_engine_internal.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "StitchEngine/ZVT/stitch_stages.h"
#include "platform/fixed_point.h"
#include "zvt_compositing.h"

namespace {

constexpr const char* kModule = "StitchEngine/ZVT/ZVTEngine";
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kStateDone = 17;
constexpr int32_t kStateClosed = 18;

int32_t panorama_length(const DRML_Context* ctx) { return zvt::sat_i32(2.0 * kPi * ctx->fFocalLength + 0.5); }

// The result becomes a copy of capture 0 (its format, size and first two pitches).
int32_t result_from_first_capture(DRML_Context* ctx, QimrImage* result) {
    const QimrImage* src = ctx->apImages[0];
    if (!src || !src->ppu8Plane[0]) return MERR_INVALID_PARAM;
    const int64_t bytes = int64_t(3) * src->pi32Pitch[0] * src->i32Height / 2;
    if (bytes <= 0 || bytes > INT32_MAX) return MERR_NO_MEMORY;
    // The copy starts at the buffer's base: after a failed blend the result may be a view into it.
    uint8_t* base = ctx->pu8ResultPixels;
    if (base && base != ctx->pWorkBlock && bytes > ctx->i32ResultBytes) {
        // A heap-mode buffer the blend sized for its canvas: too small for the whole frame.
        MMemFree(nullptr, base);
        base = ctx->pu8ResultPixels = nullptr;
    }
    if (!base) {
        // No work block (heap mode): the result gets its own pixels.
        base = static_cast<uint8_t*>(MMemAlloc(nullptr, uint32_t(bytes)));
        if (!base) return MERR_NO_MEMORY;
        ctx->pu8ResultPixels = base;
        ctx->i32ResultBytes = int32_t(bytes);
    } else if (bytes > ctx->i32ResultBytes) {
        // The engine's result buffer cannot hold the frame: an empty result, nothing written.
        *result = QimrImage{};
        result->u32PixelFormat = src->u32PixelFormat;
        result->ppu8Plane[0] = base;
        return MERR_NO_MEMORY;
    }
    *result = QimrImage{};
    result->u32PixelFormat = src->u32PixelFormat;
    result->i32Width = src->i32Width;
    result->i32Height = src->i32Height;
    result->pi32Pitch[0] = src->pi32Pitch[0];
    result->pi32Pitch[1] = src->pi32Pitch[1];
    result->ppu8Plane[0] = base;
    std::memcpy(result->ppu8Plane[0], src->ppu8Plane[0], size_t(bytes));
    result->ppu8Plane[1] = result->ppu8Plane[0] + ptrdiff_t(src->pi32Pitch[0]) * src->i32Height;
    ctx->i32LengthOut = panorama_length(ctx);
    return MERR_NONE;
}

// Each projected capture's luma offset, inside its mask.
void apply_luma_offsets(DRML_Context* ctx, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const ProjectedImageSlot& slot = ctx->pSlots[k];
        QimrImage* img = &slot.pBlock->sImage;
        if (img->u32PixelFormat != QIMR_PAF_NV21 && img->u32PixelFormat != QIMR_PAF_NV12) {
            YRN_LOG_AT(kModule, "umsupported color format!");
            return;
        }
        const int32_t offset = ctx->pRecords[k].i32LumaOffset;
        const MMBitMask* m = slot.pMask;
        // Offset 0 changes no pixel; outside the mask (or without one) nothing changes either.
        if (offset == 0 || !m || !m->pu8Bits) continue;
        uint8_t shifted[256];
        for (int32_t v = 0; v < 256; ++v) shifted[v] = zvt::clamp_u8(zvt::clamp_i32(int64_t(v) + offset));
        const int32_t h = std::min(img->i32Height, m->i32Height), w = std::min(img->i32Width, m->i32Width);
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = img->ppu8Plane[0] + ptrdiff_t(y) * img->pi32Pitch[0];
            const uint8_t* bits = m->pu8Bits + ptrdiff_t(y) * m->i32Pitch;
            for (int32_t x = 0; x < w; ++x)
                if ((bits[x >> 3] >> (x & 7)) & 1) row[x] = shifted[row[x]];
        }
    }
}

// The alignment data, the weights, the body regions, the capture copies 1.. and the work pool.
void release_alignment_data(DRML_Context* ctx) {
    YRN_GAT_ReleaseGlobalAlignment(&ctx->pAlignmentStore);
    ProjectWeightsList& pw = ctx->projectWeights;
    MMemFree_EX(ctx->pEnginePool, pw.pi32Ids);
    pw.pi32Ids = nullptr;
    if (pw.ppi16Maps)
        for (int32_t i = 0; i < 32; ++i)
            if (pw.ppi16Maps[i]) MMemFree_EX(ctx->pWorkPool, pw.ppi16Maps[i]);
    for (void* p : {static_cast<void*>(pw.ppi16Maps), static_cast<void*>(pw.pi32Norms),
                    static_cast<void*>(pw.pi32Widths), static_cast<void*>(pw.pi32Heights)})
        if (p) MMemFree_EX(ctx->pEnginePool, p);
    pw.ppi16Maps = nullptr;
    pw.pi32Norms = pw.pi32Widths = pw.pi32Heights = nullptr;
    pw.i32Count = 0;
    YRN_ReleaseBodyScanRegionForEachImage(ctx, ctx->pLayout, ctx->pWorkPool);
    const int32_t processed = ctx->i32Processed;
    for (int32_t k = 1; k < processed; ++k) DRML_ReleaseCaptureImage(ctx, k);
    for (int32_t k = 0; k < processed && k < ctx->nMaxImageCount; ++k) {
        DRML_FrameRecord& r = ctx->pRecords[k];
        YRN_HVX_ReleaseFaceResult(&r.pFaceResult, ctx->pWorkPool);
        if (r.pPyramid) {
            if (ctx->i32PyramidLevels > 0)
                YRN_MPL_ReleasePyrMem_Y_Save_0(ctx->pWorkPool, r.pPyramid, 0, ctx->i32PyramidLevels - 1);
            MMemFree_EX(ctx->pWorkPool, r.pPyramid);
            r.pPyramid = nullptr;
        }
    }
    if (ctx->pWorkPool) MMemMgrDestroy_EX(ctx->pWorkPool);
    ctx->pWorkPool = nullptr;
}

}  // namespace

extern "C" {

int32_t DRML_Stitch(DRML_Context* ctx, QimrImage* result, int32_t* pLength, void* pRect16,
                    YRN_ProgressCallback fnProgress, void* pUserData) {
    if (!ctx) return MERR_INVALID_PARAM;
    const int32_t remembered = ctx->i32Count;
    WaitForDestroyAddImageThread(ctx);
    YRN_ZVT_HVX_FreeFaceDetection(&ctx->pFaceDetector);
    YRN_ZVT_fot_release(&ctx->pOutlineTracker);

    int32_t code = MERR_NONE;
    int32_t n = 0;
    if (!result || !pLength || !pRect16 || remembered > DRML_MAX_CAPTURES) {
        n = remembered < ctx->nMaxImageCount ? remembered : ctx->nMaxImageCount;
        code = MERR_INVALID_PARAM;
    } else {
        if (ctx->pWorkBlock) result->ppu8Plane[0] = static_cast<uint8_t*>(ctx->pWorkBlock);
        ctx->i32Count = ctx->i32ProjectedCount.load();
        ctx->pResult = result;
        ctx->pu8ResultPixels = result->ppu8Plane[0];
        result->u32PixelFormat = ctx->u32PixelFormat;
        ctx->fnProgress = fnProgress;
        ctx->pUserData = pUserData;
        if (PSMTargetState* t = ctx->pTargetState) {
            for (int32_t k = 0; k <= remembered && k < 31; ++k) {
                if (t->apPreviewGrids[k]) MMemFree_EX(ctx->pEnginePool, t->apPreviewGrids[k]);
                t->apPreviewGrids[k] = nullptr;
            }
        }

        // Without a worker that finished, whatever was queued is aligned here (not projected).
        if (ctx->i32WorkerFinished != 1) {
            const int32_t queued = ctx->i32Queued;
            ctx->i32Processed = 0;
            for (int32_t k = 0; k < queued; ++k) {
                if (YRN_SAMStitchAlignOneRun(ctx) != MERR_NONE) break;
                ctx->i32Processed += 1;
            }
            ctx->i32State = kStateDone;
        }
        GAT_ReleaseORB(&ctx->pFeatureObject);

        const int32_t count = ctx->i32Count;
        while (n < count && n < DRML_MAX_CAPTURES && ctx->pSlots[n].pBlock && ctx->pSlots[n].pMask) ++n;
        // Until captures can be rendered, the first aligned capture stands as the one projected.
        if (!DRML_ProjectionBuilt() && n == 0 && ctx->i32Processed >= 1 && ctx->apImages[0]) n = 1;
        ctx->i32Count = n;
        ctx->i32State = kStateDone;
        YRN_LOG_AT(kModule, "stitch start, image count: %d", int(n));

        code = YRN_SAMSetRelations(ctx);
        if (code != MERR_NONE) {
            YRN_LOG_AT(kModule, "align fail");
        } else {
            release_alignment_data(ctx);
            if (n == 0) {
                YRN_LOG_AT(kModule, "no source image");
                code = MERR_INVALID_PARAM;
            } else if (n == 1) {
                YRN_LOG_AT(kModule, "only one image");
                code = result_from_first_capture(ctx, result);
                if (code == MERR_NONE) {
                    DRML_ReleaseCaptureImage(ctx, 0);
                    YRN_LOG_AT(kModule, "only one image");
                }
            } else {
                apply_luma_offsets(ctx, n);
                code = YRN_SBMStitchBlendRun(ctx);
                if (code == MERR_NONE) {
                    for (int32_t k = 0; k < ctx->i32Count && k < DRML_MAX_CAPTURES; ++k) DRML_ReleaseCaptureImage(ctx, k);
                } else if (code == MERR_NO_MEMORY && ctx->apImages[0]) {
                    YRN_LOG_AT(kModule, "stitch");
                    const int32_t copied = result_from_first_capture(ctx, result);
                    YRN_LOG_AT(kModule, "no memory reture the 1st image");
                    if (copied != MERR_NONE) code = copied;
                } else {
                    YRN_LOG_AT(kModule, "stitch");
                }
            }
        }
    }

    for (int32_t k = 0; k < n && k < ctx->nMaxImageCount; ++k) {
        DRML_FrameRecord& r = ctx->pRecords[k];
        if (r.pSecondFaceResult) MMemFree_EX(ctx->pEnginePool, r.pSecondFaceResult);
        r.pSecondFaceResult = nullptr;
    }
    ctx->i32State = kStateClosed;
    if (pLength) *pLength = ctx->i32LengthOut;
    if (pRect16) std::memset(pRect16, 0, 16);
    return ctx->i32AlignFailed ? MERR_ALIGN_FAILED : code;
}

int32_t YRN_Stitch(YRN_Engine* engine, QimrImage** ppResult) {
    if (!ppResult) return MERR_INVALID_PARAM;
    *ppResult = nullptr;
    if (!engine || !engine->pContext || engine->bStitched) return MERR_INVALID_PARAM;
    // The stitch consumes the frame copies: the engine takes no frame and no stitch after it.
    engine->bStitched = 1;
    const int32_t code = DRML_Stitch(engine->pContext, engine->pResult, &engine->i32LengthOut,
                                     &engine->rcRectangleOut, engine->fnProgress, engine->pUserData);
    QimrImage* r = engine->pResult;
    *ppResult = r;
    if (r->i32Width == 0 || r->i32Height == 0 || !r->ppu8Plane[0]) {
        YRN_LOG_AT(kModule, "empty result image");
        *ppResult = nullptr;
    }
    YRN_LOG_AT(kModule, "stitch end");
    return code;
}

}  // extern "C"
