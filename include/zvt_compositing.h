/* Compositing: the blend of the projected captures into the panorama. Plain C. */
#ifndef ZVT_COMPOSITING_H
#define ZVT_COMPOSITING_H

#include "zvt_face_detect.h"
#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_stitch.h"
#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* ==== De-ghosting blend of one overlap ==================================================== */

/* One overlap of two pictures: A starts first across the seam (left of B in a horizontal sweep,
 * above it otherwise); the blend writes into one of them, the destination. Owned by the caller,
 * filled by a create call, run once, released. */
typedef struct DBMDeghostBlendCtx {
    QimrImage* pImageA;
    QimrImage* pImageB;
    MMBitMask* pMaskA;
    MMBitMask* pMaskB;
    DRML_Context* pContext;
    uint16_t* pu16SeamPath; /* [0] entries in use (rows + 2), [1] last row, [2 + j] column of row last - j */
    QimrRect rcOverlapA;
    QimrRect rcOverlapB;
    int16_t** ppi16PyramidA;
    int16_t** ppi16PyramidB;
    int32_t** ppi32Weights; /* q12 weights (4096: A only); mixed values while a channel collapses */
    int32_t bHorzSweep;     /* 1: the seam runs top to bottom; 0: left to right (map transposed) */
    int32_t i32Levels;
    int32_t i32Channel;
    int32_t i32BandWidth;
    int32_t i32BandRows;
    int32_t* pi32BandMap;
    int32_t* pi32RowExtents; /* L, R per band row */
    int32_t i32MapWidth;
    int32_t i32MapHeight;
    int32_t i32HalfWidth;
    int32_t ai32ReduceKernel[5];
    int32_t ai32ExpandKernel[5];
    int32_t i32ReduceTaps;
    int32_t i32ExpandTaps;
    int32_t i32DstSel; /* 0: B is the destination, 1: A */
    uint32_t u32MeanDiff;
    HVX_FaceResult* pFacesA;
    HVX_FaceResult* pFacesB;
    int32_t bUseFaces;
    QimrRect* prcUnion;
    int32_t i32IndexA;
    int32_t i32IndexB;
    QimrRect rcSeam;
} DBMDeghostBlendCtx;

/* Block of the Laplacian task: a pyramid selector of 1 takes A's pyramid, anything else B's. */
typedef struct DBMLaplaceTaskBlock {
    DBMDeghostBlendCtx* pCtx;
    int32_t i32Pyramid;
    int32_t i32Reserved;
    int32_t i32Result;
} DBMLaplaceTaskBlock;

ZVT_API void YRN_DBMCreateDeghostBlend_Face(DBMDeghostBlendCtx* ctx, DRML_Context* engine,
                                            QimrImage* imageA, MMBitMask* maskA, QimrImage* imageB,
                                            MMBitMask* maskB, int32_t dstSel, HVX_FaceResult* facesA,
                                            HVX_FaceResult* facesB, QimrRect* unionRect,
                                            int32_t indexA, int32_t indexB);
ZVT_API void YRN_DBMCreateDeghostBlend(DBMDeghostBlendCtx* ctx, DRML_Context* engine,
                                       QimrImage* imageA, MMBitMask* maskA, QimrImage* imageB,
                                       MMBitMask* maskB, int32_t dstSel);
/* Frees what a run left (normally nothing) into pool. */
ZVT_API void YRN_DBMReleaseDeghostBlend(DBMDeghostBlendCtx* ctx, PoolHeader* pool);
ZVT_API void testFuc(void);

/* Blends one overlap; overlap, rectA and rectB in panorama coordinates (rectA / rectB: where pixel
 * (0, 0) of A / B sits). MERR_NONE (also when the overlap gets no seam), MERR_UNSUPPORTED_FORMAT,
 * MERR_NO_MEMORY, or the progress callback's non-zero answer. */
ZVT_API int32_t YRN_DBMDeghostBlendRun(DBMDeghostBlendCtx* ctx, const QimrRect* overlap,
                                       const QimrRect* rectA, const QimrRect* rectB,
                                       int32_t bHorzSweep, int32_t progressStart,
                                       int32_t progressEnd);
ZVT_API int32_t YRN_DBMDeghostBlendRun_MiddlePath(DBMDeghostBlendCtx* ctx, const QimrRect* overlap,
                                                  const QimrRect* rectA, const QimrRect* rectB,
                                                  int32_t bHorzSweep, int32_t progressStart,
                                                  int32_t progressEnd);
ZVT_API int32_t DBMDeghostBlendRun_Wider(DBMDeghostBlendCtx* ctx, const QimrRect* overlap,
                                         const QimrRect* rectA, const QimrRect* rectB,
                                         int32_t bHorzSweep, int32_t progressStart,
                                         int32_t progressEnd);
ZVT_API int32_t DBMDeghostBlendRun_Linear(DBMDeghostBlendCtx* ctx, const QimrRect* overlap,
                                          const QimrRect* rectA, const QimrRect* rectB,
                                          int32_t bHorzSweep, int32_t progressStart,
                                          int32_t progressEnd);
/* Task entry (a DBMLaplaceTaskBlock*): the Laplacian step of one pyramid for the current channel;
 * MERR_NONE or MERR_NO_MEMORY in the block's result. */
ZVT_API void DBMStartupLaplacePyramid_MT_run(void* block);

/* ==== end of the de-ghosting blend ======================================================== */

ZVT_EXTERN_C_END

#endif
