// The context of one de-ghosting blend: create, release, and the helpers every stage uses.
#include <cstring>

#include "StitchEngine/ZVT/deghost_internal.h"
#include "zvt_platform.h"

// Sets up and tears down the context of a blend, and supplies its stages with pool memory, a pixel
// format check and progress reporting. Creation only records the caller's pointers and settings
// and allocates nothing, so the images, masks and face results have to outlive the context. The
// seam path, band map and row extents are the buffers freed here. Both dbm_free_seam and the
// release call null them after freeing, so either may follow the other.
void* dbm_alloc(DBMDeghostBlendCtx* ctx, uint32_t bytes) { return MMemAlloc_EX(dbm_pool(ctx), bytes); }

void dbm_free(DBMDeghostBlendCtx* ctx, void* p) {
    if (p) MMemFree_EX(dbm_pool(ctx), p);
}

bool dbm_format_supported(uint32_t format) {
    switch (format) {
    case QIMR_PAF_YUYV:
    case QIMR_PAF_YVYU:
    case QIMR_PAF_I420:
    case QIMR_PAF_NV12:
    case QIMR_PAF_NV21:
        return true;
    default:
        return false;
    }
}

// Percent 0 and 100 are swallowed and never reach the callback. For other values the callback's
// own result is returned, so a non-zero code from it reaches the caller.
int32_t dbm_report(DBMDeghostBlendCtx* ctx, int32_t percent) {
    const DRML_Context* e = ctx->pContext;
    if (!e->fnProgress || percent == 0 || percent == 100) return MERR_NONE;
    return e->fnProgress(percent, e->pUserData);
}

void dbm_free_seam(DBMDeghostBlendCtx* ctx) {
    dbm_free(ctx, ctx->pu16SeamPath);
    dbm_free(ctx, ctx->pi32BandMap);
    dbm_free(ctx, ctx->pi32RowExtents);
    ctx->pu16SeamPath = nullptr;
    ctx->pi32BandMap = nullptr;
    ctx->pi32RowExtents = nullptr;
}

extern "C" {

void YRN_DBMCreateDeghostBlend_Face(DBMDeghostBlendCtx* ctx, DRML_Context* engine, QimrImage* imageA,
                                    MMBitMask* maskA, QimrImage* imageB, MMBitMask* maskB,
                                    int32_t dstSel, HVX_FaceResult* facesA, HVX_FaceResult* facesB,
                                    QimrRect* unionRect, int32_t indexA, int32_t indexB) {
    if (!ctx) return;
    // Clearing first leaves the buffer pointers null, which the freeing helpers rely on to skip
    // buffers that were never allocated.
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->pImageA = imageA;
    ctx->pImageB = imageB;
    ctx->pMaskA = maskA;
    ctx->pMaskB = maskB;
    ctx->pContext = engine;
    ctx->i32DstSel = dstSel;
    ctx->pFacesA = facesA;
    ctx->pFacesB = facesB;
    ctx->prcUnion = unionRect;
    ctx->i32IndexA = indexA;
    ctx->i32IndexB = indexB;
    ctx->i32Levels = 3;
}

void YRN_DBMCreateDeghostBlend(DBMDeghostBlendCtx* ctx, DRML_Context* engine, QimrImage* imageA,
                               MMBitMask* maskA, QimrImage* imageB, MMBitMask* maskB, int32_t dstSel) {
    YRN_DBMCreateDeghostBlend_Face(ctx, engine, imageA, maskA, imageB, maskB, dstSel, nullptr, nullptr,
                                   nullptr, 0, 0);
}

// The pool is passed in rather than looked up through dbm_pool, and must be the one the buffers
// came from. The context struct itself is not freed.
void YRN_DBMReleaseDeghostBlend(DBMDeghostBlendCtx* ctx, PoolHeader* pool) {
    if (!ctx) return;
    if (ctx->pu16SeamPath) MMemFree_EX(pool, ctx->pu16SeamPath);
    if (ctx->pi32BandMap) MMemFree_EX(pool, ctx->pi32BandMap);
    if (ctx->pi32RowExtents) MMemFree_EX(pool, ctx->pi32RowExtents);
    ctx->pu16SeamPath = nullptr;
    ctx->pi32BandMap = nullptr;
    ctx->pi32RowExtents = nullptr;
}

void testFuc(void) {}

}  // extern "C"
