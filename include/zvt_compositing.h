/* Compositing: frame outlines and scan lines in the panorama, the projected image-and-mask blocks
 * with their masked copy and sub-image views, and the de-ghosting blend of one overlap. Plain C. */
#ifndef ZVT_COMPOSITING_H
#define ZVT_COMPOSITING_H

#include "zvt_face_detect.h"
#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_projection.h"
#include "zvt_stitch.h"
#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* ---- Outline and scan lines in the panorama ---- */

/* Maps the 2 (width + height) border pixels of a frame through rotation onto the panorama surface
 * of the mode (radius focal / scale), keeps the outline continuous across the seam, and gives its
 * bounding rectangle (left, top even; width, height multiples of 4) and the mapped frame centre.
 * *pPoints (x, y pairs, 2 * *pCount values) comes from pool; the caller frees it. surface is not
 * read. In a full turn the wrap coordinates are taken modulo the circumference.
 * MERR_INVALID_PARAM for null outputs, sides below 1 or a scale below 1; MERR_NO_MEMORY when the
 * point buffer cannot be allocated (outputs then 0); else MERR_NONE. */
ZVT_API int32_t YRN_MLMCalculateEdgeLinkInDst_oneImg(int32_t width, int32_t height, double focal,
                                                     const MTMMatrix3* rotation, QimrRect* rectOut,
                                                     QimrPoint* centreOut, int32_t** pPoints,
                                                     int32_t* pCount, int32_t scale, int32_t mode,
                                                     int32_t surface, int32_t vert, PoolHeader* pool);
/* Rasterises the closed outline into region's row and column spans (created for region->rcRect);
 * points outside the rectangle are clamped into it. MERR_NONE (also for an empty rectangle, when no
 * spans are made), MERR_INVALID_PARAM for null arguments, or the code of YRN_SRMCreateScanRegion. */
ZVT_API int32_t YRN_MLMScanLines_oneimg(const int32_t* points, int32_t count, SRMScanRegion* region,
                                        PoolHeader* pool);
/* The same for rect, which becomes region's rectangle; MERR_INVALID_PARAM for an empty rect. */
ZVT_API int32_t YRN_MLMScanLines_OneRect(const int32_t* points, int32_t count, const QimrRect* rect,
                                         SRMScanRegion* region, PoolHeader* pool);
/* Widens the spans of the columns and rows strictly between two outline points. */
ZVT_API void MLMAccumulateSegmentSpans(SRMSpan* rowSpans, SRMSpan* colSpans, int32_t x1, int32_t y1,
                                       int32_t x2, int32_t y2, const QimrRect* rect);
/* Film2Picture of the mode: 0 horizontal cylinder, 1 vertical cylinder, else the sphere (vertical
 * when vert is set). surface is not read. Returns the transform's result. */
ZVT_API int32_t MLMFilm2PictureByMode(PTMPoint* out, const PTMPoint* in, const int32_t* m, int32_t mode,
                                      int32_t surface, int32_t vert);

/* ---- Projected image and mask blocks ---- */

/* One caller-owned block: this descriptor, the pixels, an MMBitMask header aligned for its type, the
 * mask bits right after the header, then free room. */
typedef struct SBMImageAndMaskBlock {
    QimrImage sImage;
} SBMImageAndMaskBlock;

/* Bytes a block needs for rect in format: the projection's budget h * maskPitch + pixels +
 * (horizontal sweep ? 4 * ((h + 1) >> 1) : 0) + 16 w, pixels (3 w h) / 2 + 40 for 0x601, 0x801,
 * 0x802 and 2 (w h + 20) otherwise, counted with a 44-byte descriptor and a 36-byte mask header:
 * larger records (64-bit) and the mask header's alignment padding are added, and the layout's own
 * end is the floor. 0 when the allocator would refuse the rectangle (null, a side below 1, odd 4:2:0
 * sides) or the size exceeds 31 bits. */
ZVT_API int32_t SBMImageAndMaskBlockSize(const QimrRect* rect, uint32_t format, int32_t bHorzSweep);
/* The same for a projection onto surface (1 cylinder, 2 sphere): a sphere block also holds the
 * sphere projection's two position lines, 4 bytes per pixel of a line each (w for the horizontal
 * sweep, h for the vertical), after the layout the block would have for packed pixels. */
ZVT_API int32_t SBMImageAndMaskBlockSizeForSurface(const QimrRect* rect, uint32_t format, int32_t bHorzSweep,
                                                   int32_t surface);

/* Lays out the block for rect (luma 0, chroma 128, mask bits 0) and sets *maskOut to its header.
 * reserved is not read. MERR_NONE; MERR_UNSUPPORTED_FORMAT for a format without pixel room (the
 * mask then follows the descriptor); MERR_NO_MEMORY for a width or height of 0 (header zeroed);
 * MERR_INVALID_PARAM for null arguments, a misaligned block or odd sides in 0x601, 0x801, 0x802
 * (nothing laid out). The block must hold SBMImageAndMaskBlockSize bytes. */
ZVT_API int32_t SBMAllocImageAndMaskForMT(void* block, MMBitMask** maskOut, const QimrRect* rect,
                                          int32_t reserved, uint32_t format);
/* Descriptor, pixels, mask header and bits from pool, cleared as above; formats 0x601, 0x501,
 * 0x502, 0x701, 0x801, 0x802. MERR_UNSUPPORTED_FORMAT for another format; MERR_INVALID_PARAM for
 * null arguments or odd 4:2:0 sides; MERR_NO_MEMORY when a side is below 1 or an allocation fails.
 * On failure everything is freed and both outputs are null. The caller frees descriptor, plane 0,
 * mask bits and mask header. */
ZVT_API int32_t YRN_SBMAllocImageAndMask(QimrImage** imageOut, MMBitMask** maskOut, const QimrRect* rect,
                                         PoolHeader* pool, uint32_t format);
/* For every panorama pixel of region whose source-mask bit is set, copies the pixel from src
 * (placed at srcOrigin's left, top) to dst (at dstOrigin's) and sets the destination bit. The
 * region is clipped to both images and both masks. I420 chroma on even panorama rows; NV12/NV21
 * chroma pairs with every copied pixel, the last one wins. */
ZVT_API void SBMCopyMaskedPixels(QimrImage* dst, MMBitMask* dstMask, const QimrImage* src,
                                 const MMBitMask* srcMask, uint32_t format, const QimrRect* region,
                                 const QimrRect* srcOrigin, const QimrRect* dstOrigin);
/* Makes dst (src itself allowed) a view of rect inside src. MERR_INVALID_PARAM for null arguments,
 * differing formats, a rect not inside src or an odd left or top; MERR_UNSUPPORTED_FORMAT for
 * formats other than 0x601, 0x501, 0x502, 0x801, 0x802. */
ZVT_API int32_t SBMGetSubImage(QimrImage* dst, const QimrImage* src, const QimrRect* rect);

/* ---- Crop rectangle search ---- */

/* A large rectangle inside mask that is fully covered, aligned for the image formats (cropFlag set:
 * left, top even, width and height multiples of 4, width at most circumference; otherwise left, top
 * multiples of 4, width and height multiples of 16), always inside the mask. rect is the mask's
 * place in the panorama (its width and height bound the search); the result is relative to its
 * top-left corner. A null mask gives rect itself. Returns out. */
ZVT_API QimrRect* SBMCalcCropRect(QimrRect* out, const MMBitMask* mask, const QimrRect* rect,
                                  int32_t circumference, int32_t cropFlag);
/* Greedy edge searches at granularity g (5 or 10); circumference and cropFlag are not read. */
ZVT_API void SBMCropSearchRowsFirst(QimrRect* out, const MMBitMask* mask, const QimrRect* rect,
                                    int32_t circumference, int32_t cropFlag, int32_t g);
ZVT_API void SBMCropSearchColumnsFirst(QimrRect* out, const MMBitMask* mask, const QimrRect* rect,
                                       int32_t circumference, int32_t cropFlag, int32_t g);
/* Refinement inside window (mask coordinates): mode 0 rows first, 1 columns first. */
ZVT_API void SBMCropSearchSampled(QimrRect* out, const MMBitMask* mask, const QimrRect* window, int32_t mode);


/* ---- Body regions and project weights ---- */

typedef struct MLMLayoutCtx MLMLayoutCtx;

/* ---- Stitch blend run's fall-back result ---- */

/* The result image becomes capture 0's projection, cropped to its covered rectangle (the layout's
 * crop rectangles stay). MERR_NONE; MERR_INVALID_PARAM without a context, result image or capture 0
 * block; MERR_NO_MEMORY (empty result image, nothing copied) when the result buffer is smaller than
 * capture 0's pixels; else the sub-image step's code. */
ZVT_API int32_t SBMOutputPartialResult(MLMLayoutCtx* layout);


/* Each element times 4096, truncated toward zero. */
ZVT_API void HJTMatrixToQ12(int32_t out[9], const double in[9]);
/* left, top rounded up and right, bottom down to multiples of factor, divided by it, then made even. */
ZVT_API void YRN_HJTRectDownsample(const QimrRect* in, QimrRect* out, int32_t factor);
/* Film2Picture and Picture2Film of the mode: 0 horizontal cylinder, 1 vertical cylinder, else the
 * sphere (vertical when vert is set). surface is not read. The cylinders return the transform's
 * result, the spheres 1. */
ZVT_API int32_t HJTMapFilm2PictureByMode(PTMPoint* out, const PTMPoint* in, const int32_t* m, int32_t mode,
                                         int32_t surface, int32_t vert);
ZVT_API int32_t HJTMapPicture2FilmByMode(PTMPoint* out, const PTMPoint* in, const int32_t* m, int32_t mode,
                                         int32_t surface, int32_t vert);
/* City-block distance of every cell to the nearest cell equal to feature, in place (pitch in
 * cells); cells with no feature anywhere keep width + height (at most 32767). Returns the largest
 * distance, 0 for an empty map or null. */
ZVT_API int16_t manhattan_dist(int16_t* map, int32_t pitch, int32_t width, int32_t height, int16_t feature);

/* Projects rect (the whole width x height frame when null) through R onto the panorama surface
 * (radius focal / divisor), gives the bounding rectangle of its outline, the mapped frame centre,
 * and region made from the outline (pool). MERR_NONE, MERR_INVALID_PARAM for null outputs, an
 * empty rect or a divisor below 1, MERR_NO_MEMORY, or the scan-line code. */
ZVT_API int32_t MLMCalculateProjectedRectInDst_oneImg(int32_t width, int32_t height, double focal, const double R[9],
                                                      QimrRect* rectOut, int32_t centreOut[2], int32_t divisor,
                                                      const QimrRect* rect, SRMScanRegion* region, int32_t mode,
                                                      int32_t surface, int32_t vert, PoolHeader* pool);
/* The body of the person below (or beside) the reference face of faces, as panorama scan regions
 * of a width x height frame with global rotation G. With no faces MERR_NONE and the outputs are
 * untouched; else *pRegions (count entries, from pool; rects that clamp to nothing stay zeroed) and
 * *pCount. On any failure nothing is published (null, 0). MERR_INVALID_PARAM for null arguments. */
ZVT_API int32_t YRN_MLMGetScanRegionOfBodies(SRMScanRegion** pRegions, int32_t* pCount, int32_t width, int32_t height,
                                             const QimrRect* faces, int32_t faceCount, int32_t orientation,
                                             const double G[9], double focal, int32_t mode, int32_t surface,
                                             int32_t vert, PoolHeader* pool);
/* Sets the half-resolution cells of map (frameRect's origin, pitch in cells) that lie in the body
 * regions, each moved by whole circumferences (2 pi radius) onto the frame; *outRect gets the union
 * of the frame's full-resolution overlaps with them. */
ZVT_API void HJTRasterizeBodyRegions(int16_t* map, int32_t pitch, int32_t width, int32_t height, const QimrRect* frameRect,
                                     const SRMScanRegion* regions, int32_t count, QimrRect* outRect, int32_t vert,
                                     int32_t reserved, double radius);
/* The half-resolution weight map of capture k's scan rect (pitch = width, from pool): 0 on the body
 * regions of capture bodySource, growing by one per cell up to the cap, divided by *pNorm; all 1
 * with norm 1 when there is no body. MERR_NONE, MERR_INVALID_PARAM, MERR_NO_MEMORY (outputs null, 0). */
ZVT_API int32_t YRN_CalculateProjectWeights(MLMLayoutCtx* layout, int32_t k, int32_t bodySource, int16_t** pMap,
                                            int32_t* pWidth, int32_t* pHeight, int32_t* pNorm, PoolHeader* pool);
/* The same with capture k's rect taken from regions[k], the first count regions as the body and the
 * context's engine pool. reserved is not read. */
ZVT_API int32_t YRN_CalculateProjectWeights_MT(DRML_Context* ctx, SRMScanRegion* regions, int32_t count, int32_t k,
                                               int32_t reserved, int16_t** pMap, int32_t* pWidth, int32_t* pHeight,
                                               int32_t* pNorm);
/* Releases every capture's body regions (region spans and arrays from pool) and clears the tables. */
ZVT_API void YRN_ReleaseBodyScanRegionForEachImage(DRML_Context* ctx, MLMLayoutCtx* layout, PoolHeader* pool);
/* Body regions of every capture with faces in its second face result, from the engine pool; the
 * first failure is returned. */
ZVT_API int32_t YRN_CalCulateBodyScanRegionForEachImage(DRML_Context* ctx, MLMLayoutCtx* layout);

/* Third image k (two places from capture 0 in angle order, its inner neighbour in the project-weights
 * list): stores FG_k = FG_q G_q^T G_k in record k and, when the band beside the person holds cells,
 * appends a weight map to the list (left side from pool, right side from the work pool) while the
 * list has room, then *handled = 1 and *pMap is the map. MERR_NONE, MERR_INVALID_PARAM,
 * MERR_NO_MEMORY (handled 0). */
ZVT_API int32_t YRN_ThirdImgProWeight(DRML_Context* ctx, int32_t k, int32_t* handled, int16_t** pMap, PoolHeader* pool);
/* The same for both sides after the sweep: the final angle order (row 0), the second face results,
 * maps from the work pool. Always MERR_NONE. */
ZVT_API int32_t YRN_GetThirdImgForeRotation(MLMLayoutCtx* layout);
/* face (frame pixels of capture k) in the panorama relative to capture k's scan rect: through the
 * global rotation, or, with a project-weights entry of non-zero norm, by inverting the blend of the
 * global and foreground rotations. Returns out. */
ZVT_API QimrRect* YRN_HJTProjectFaceRect(QimrRect* out, MLMLayoutCtx* layout, const QimrRect* face, int32_t k);

/* ---- Face rectangles refined on the projection ---- */

struct FaceEngineWrapper;

/* Carries capture k's faces (its frame record's face result) onto its projection, re-detects each
 * on a crop of the projected pixels and tightens it by the outline tracker's landmarks; the
 * layout's face result k gets the rectangles relative to the capture's scan rect, limited to the
 * projected image. MERR_NONE, or the detector's failure (faces after the failing one untouched). */
ZVT_API int32_t YRN_RefinFaceRect(MLMLayoutCtx* layout, int32_t k);

/* One face of one capture. */
typedef struct SBMRefinFaceRectJob {
    int32_t i32Capture;
    int32_t i32Face;
    SBMImageAndMaskBlock* pBlock;
    MMBitMask* pMask;
    DRML_FrameRecord* pRecord;
    MLMLayoutCtx* pLayout;
    HVX_FaceResult* pFaces; /* the layout's face result of the capture */
} SBMRefinFaceRectJob;

/* The jobs of one task with the face engines it uses; pLock serialises the working pool. */
typedef struct SBMRefinFaceRectJobList {
    SBMRefinFaceRectJob* pJobs;
    int32_t i32Count;
    struct FaceEngineWrapper* pDetector;
    struct FaceEngineWrapper* pTracker;
    SynVariable* pLock;
    int32_t i32Result; /* the first failure, else MERR_NONE */
} SBMRefinFaceRectJobList;

/* Task entry (an SBMRefinFaceRectJobList*): the refinement of every job's face. */
ZVT_API void SBMRefinFaceRectTask(void* jobList);
/* The refinement of the listed captures on two workers, the second with its own detector and
 * tracker. MERR_NONE, MERR_NO_MEMORY when those or the job list cannot be made, else the first
 * failure of the tasks. */
ZVT_API int32_t SBMSmallRectFD_MT(MLMLayoutCtx* layout, const int32_t* captureIds, int32_t n);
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
