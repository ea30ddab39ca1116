// Render worker: takes queued captures off the context's job list, one at a time under the
// context's lock, and renders each into its own slot's block. Several workers may share a list.
#include <cstdint>

#include "StitchEngine/ZVT/cylinder_projection.h"
#include "StitchEngine/ZVT/drml_context.h"

namespace {

constexpr int32_t kSurfaceCylinder = 1;
constexpr int32_t kSurfaceSphere = 2;

using ProjectForMT = int32_t (*)(SBMImageAndMaskBlock*, MMBitMask**, const QimrImage*, const DRML_FrameRecord*,
                                 MLMLayoutCtx*, int32_t, int32_t, int32_t);

ProjectForMT projection_of(const DRML_Context* ctx) {
    if (ctx->i32Surface == kSurfaceCylinder) {
        if (ctx->i32ProjectionMode == YRN_PROJMODE_HORZ_CYLINDER) return YRN_PMMProject2CylinderHorzForMT;
        if (ctx->i32ProjectionMode == YRN_PROJMODE_VERT_CYLINDER) return YRN_PMMProject2CylinderVertForMT;
        return nullptr;
    }
    if (ctx->i32Surface == kSurfaceSphere)
        return ctx->i32VerticalFlag ? YRN_PMMProject2SphereVertForMT : YRN_PMMProject2SphereHorzForMT;
    return nullptr;
}

int32_t next_job(DRML_Context* ctx, int32_t* position) {
    // The end marker stays where it is, so every worker sharing the list stops at it instead of
    // reading past the list's end.
    LockSynVariable(&ctx->lock);
    const int32_t i = ctx->i32NextRenderJob;
    const int32_t job = ctx->pi32RenderJobs[i];
    if (job >= 0) ctx->i32NextRenderJob = i + 1;
    *position = ctx->pi32RenderPositions ? ctx->pi32RenderPositions[i] : -1;
    UnLockSynVariable(&ctx->lock);
    return job;
}

}  // namespace

int32_t RenderProjectThread(void* arg) {
    auto* a = static_cast<PMMRenderThreadArg*>(arg);
    if (!a) return MERR_INVALID_PARAM;
    MLMLayoutCtx* layout = a->pLayout;
    DRML_Context* ctx = layout ? layout->pContext : nullptr;
    if (ctx && ctx->pi32RenderJobs && ctx->pSlots && a->pi32SlotCaptures) {
        int32_t start = 0, end = 0;
        for (;;) {
            int32_t p = -1;
            const int32_t slot = next_job(ctx, &p);
            if (slot < 0) break;
            ProjectedImageSlot& s = ctx->pSlots[slot];
            if (!s.pBlock) break;
            const int32_t k = a->pi32SlotCaptures[slot];
            if (k < 0 || k >= DRML_MAX_CAPTURES) continue;
            const int32_t n = ctx->i32Count.load();
            if (ctx->fnProgress && p >= 0) {
                // A single capture has no steps between captures: its range stays empty.
                if (n > 1) {
                    start = 100 * (p - 1) / (n - 1);
                    end = start + 9 * (100 * p / (n - 1) - start) / 10;
                } else {
                    start = end = 0;
                }
            }
            if (!layout->pScanRegions || YRN_SRMIsRectEmpty(&layout->pScanRegions[k].rcRect)) continue;
            const ProjectForMT project = projection_of(ctx);
            if (!project) continue;
            MMBitMask* mask = nullptr;
            project(s.pBlock, &mask, ctx->apImages[k], ctx->pRecords ? &ctx->pRecords[k] : nullptr, layout, k, start,
                    end);
            s.pMask = mask;
        }
    }
    return a->pDoneEvent ? YRN_MEventSignal(*a->pDoneEvent) : MERR_INVALID_PARAM;
}
