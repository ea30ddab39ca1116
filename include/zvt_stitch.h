/* Stitch engine core: 3x3 rotation maths, rectangles and scan regions, one-bit masks, capture-target
 * rings, angle smoothing and the engine's grey pyramid and image helpers. Plain C. The engine's
 * context and per-capture records are opaque here. */
#ifndef ZVT_STITCH_H
#define ZVT_STITCH_H

#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* Opaque records of the stitch engine (one context per capture session). */
typedef struct DRML_Context DRML_Context;
typedef struct DRML_FrameRecord DRML_FrameRecord;
typedef struct PSMTargetState PSMTargetState;
typedef struct PSMTargetPointersCircle PSMTargetPointersCircle;

/* Progress of a long stage: percent of the range the caller handed down, never 0 or 100. 0 goes on;
 * any other value aborts the stage, which returns it. */
typedef int32_t (*YRN_ProgressCallback)(int32_t i32Percent, void* pUserData);

/* ---- 3x3 matrices and vectors (double, row-major: m[i * 3 + j] is row i, column j) ---- */

typedef struct MTMMatrix3 {
    double m[9];
} MTMMatrix3;

typedef struct MTMVector3 {
    double v[3];
} MTMVector3;

/* Outputs may be one of the inputs. Null pointers do nothing. */
ZVT_API void YRN_MTMMatrixInitial(MTMMatrix3* M);
ZVT_API void YRN_MTMMatrixIdentity(MTMMatrix3* M);
ZVT_API void YRN_MTMMatrixTranspose(MTMMatrix3* D, const MTMMatrix3* S);
ZVT_API void YRN_MTMMatrixEvaluateAndTranspose(MTMMatrix3* D, const MTMMatrix3* S);
ZVT_API void YRN_MTMMatrixToArray(double D[9], const MTMMatrix3* S);
/* D = S^-1 by cofactors: 0, or -1 with D untouched when |det| < 4.94065645841247e-300. */
ZVT_API int32_t YRN_MTMMatrixInverte3x3(MTMMatrix3* D, const MTMMatrix3* S);
/* In place: the diagonal stays, every off-diagonal pair (Mij, Mji) becomes (-Mji, -Mij). */
ZVT_API void YRN_MTMMatrixInverse(MTMMatrix3* M);
ZVT_API void YRN_MTMMatrixMultipleVector(MTMVector3* d, const MTMMatrix3* M, const MTMVector3* v);
ZVT_API void YRN_MTMMatrixAdd(MTMMatrix3* D, const MTMMatrix3* A, const MTMMatrix3* B);
ZVT_API void YRN_MTMMatrixMultiple(MTMMatrix3* D, const MTMMatrix3* A, const MTMMatrix3* B);
/* D = a A + b B. */
ZVT_API void YRN_MTMMatrixLinear(MTMMatrix3* D, const MTMMatrix3* A, double a, const MTMMatrix3* B,
                                 double b);
/* Clamps every element to [-1, 1]. */
ZVT_API void YRN_MTMMatrixVerify(MTMMatrix3* M);
/* D gets the columns a, b, c. */
ZVT_API void YRN_MTMVectorToArray(MTMMatrix3* D, const MTMVector3* a, const MTMVector3* b,
                                  const MTMVector3* c);
ZVT_API void YRN_MTMCrossProduct(MTMVector3* d, const MTMVector3* a, const MTMVector3* b);
ZVT_API void YRN_MTMVectorInverse(MTMVector3* v);
/* Unit length; unchanged when the norm is below 1e-8. */
ZVT_API void YRN_MTMArrayNormalize(MTMVector3* v);
/* The rotation nearest a nearly orthonormal M (20 relaxation rounds, then re-orthogonalised). */
ZVT_API void YRN_MTMMatrixNormalize(MTMMatrix3* M);
/* Pixel (x, y) of a source centred at (cxSrc, cySrc) through M onto a destination centred at
 * (cxDst, cyDst), focal length f; a ray with no depth lands at the saturated far edge. */
ZVT_API void YRN_MTMRotatePoint(int32_t out[2], const MTMMatrix3* M, double f, int32_t x, int32_t y,
                                double cxDst, double cyDst, double cxSrc, double cySrc);

/* ---- Rectangles (right and bottom exclusive) and scan regions ---- */

/* A span {a, b} covers a to b inclusive; an empty span is {0x7fffffff, 0x80000001}. */
typedef struct SRMSpan {
    int32_t a;
    int32_t b;
} SRMSpan;

/* A footprint: its rectangle, one span per row (height entries), one per column (width entries) and
 * 2 x width doubles for the sphere projection, all three in one zeroed block. */
typedef struct SRMScanRegion {
    QimrRect rcRect;
    SRMSpan* pRowSpans;
    SRMSpan* pColSpans;
    double* pfColumnValues;
} SRMScanRegion;

/* Rectangle kit: 1 on success; null arguments give 0 and change nothing. */
ZVT_API int32_t YRN_SRMSetRect(QimrRect* r, int32_t left, int32_t top, int32_t right, int32_t bottom);
ZVT_API int32_t YRN_SRMSetRectEmpty(QimrRect* r);
ZVT_API int32_t YRN_SRMCopyRect(QimrRect* dst, const QimrRect* src);
ZVT_API int32_t YRN_SRMInflateRect(QimrRect* r, int32_t dx, int32_t dy);
ZVT_API int32_t YRN_SRMOffsetRect(QimrRect* r, int32_t dx, int32_t dy);
/* 1 for a null or empty rectangle. */
ZVT_API int32_t YRN_SRMIsRectEmpty(const QimrRect* r);
ZVT_API int32_t YRN_SRMEqualRect(const QimrRect* a, const QimrRect* b);
ZVT_API int32_t YRN_SRMPtInRect(const QimrRect* r, int32_t x, int32_t y);
/* Bounding rectangle: 1 when not empty. */
ZVT_API int32_t YRN_SRMUnionRect(QimrRect* dst, const QimrRect* a, const QimrRect* b);
/* 0 with dst untouched for an empty operand, 0 with dst zeroed for no overlap, else 1. */
ZVT_API int32_t YRN_SRMIntersectRect(QimrRect* dst, const QimrRect* a, const QimrRect* b);
/* a without b where b covers a whole side of a; 1 when dst is not empty (or a, b disjoint). */
ZVT_API int32_t YRN_SRMSubtractRect(QimrRect* dst, const QimrRect* a, const QimrRect* b);

/* MERR_NONE; MERR_INVALID_PARAM for a null argument or an empty rect; MERR_NO_MEMORY when the
 * arrays cannot be allocated or do not fit 32 bits. */
ZVT_API int32_t YRN_SRMCreateScanRegion(SRMScanRegion* region, const QimrRect* rect, PoolHeader* pool);
/* Frees the arrays and clears their pointers; the rectangle stays. */
ZVT_API void YRN_SRMReleaseScanRegion(SRMScanRegion* region, PoolHeader* pool);

/* ---- One-bit masks ---- */

/* Pixel (row y, column x) is bit x % 8 (least significant first) of byte y * pitch + x / 8; rows are
 * padded to 32 bits. The header is 36 bytes on the 32-bit target. */
typedef struct MMBitMask {
    int32_t i32Width;
    int32_t i32Height;
    int32_t i32Pitch;
    int32_t i32Size;
    uint8_t au8Reserved[16];
    uint8_t* pu8Bits;
} MMBitMask;

/* 1, or 0 for a null mask, a size below 1, a size beyond 32 bits or no memory. */
ZVT_API int32_t YRN_MMCreateMask(MMBitMask* mask, int32_t width, int32_t height, PoolHeader* pool);
/* Lays the header at *pMask and the zeroed bits sizeof(MMBitMask) behind it (pointer-aligned). */
ZVT_API int32_t MMCreateMaskForMT(MMBitMask** pMask, int32_t width, int32_t height, int32_t reserved);
ZVT_API void YRN_MMReleaseMask(PoolHeader* pool, MMBitMask* mask);
ZVT_API void YRN_MMClearMask(MMBitMask* mask);
/* Copies src's bits into dst, at most dst's size. */
ZVT_API void YRN_MMCloneMask(MMBitMask* dst, const MMBitMask* src);
/* Pixels outside the mask read 0 and ignore writes. */
ZVT_API int32_t YRN_MMGetPixel(const MMBitMask* mask, int32_t y, int32_t x);
ZVT_API uint32_t YRN_MMIsMask(const MMBitMask* mask, int32_t y, int32_t x);
ZVT_API void YRN_MMSetPixel(MMBitMask* mask, int32_t y, int32_t x, int32_t value);
/* ORs src bit (y - srcOrigin.y, x - srcOrigin.x) into dst bit (y - dstOrigin.y, x - dstOrigin.x) for
 * every (x, y) of rect that lies inside both masks. */
ZVT_API void YRN_MMCopySubMask(MMBitMask* dst, const MMBitMask* src, const QimrRect* rect,
                               const QimrPoint* srcOrigin, const QimrPoint* dstOrigin);

/* ---- Capture-target rings ---- */

/* MERR_NONE, or MERR_NO_MEMORY for a null out or a failed allocation. Angles in radians. */
ZVT_API int32_t YRN_PSMCalcTargetPointersCircle(PoolHeader* pool, int32_t bVert, float crossAngle,
                                                float sweepAngle, float radius,
                                                PSMTargetPointersCircle* out);
/* Places capture ctx->count on the nearest ring and target; MERR_NO_MEMORY for null rings. */
ZVT_API int32_t YRN_PSMGetTargetPointers(PSMTargetState* targets, PSMTargetPointersCircle* rings,
                                         int32_t selected, const float angles[3], DRML_Context* ctx);
ZVT_API int32_t YRN_PSMFreeTargetPointCircle(PoolHeader* pool, PSMTargetPointersCircle* rings);
ZVT_API void PSMSphereToCartesian(float radius, float a, float b, float c, int32_t bVert,
                                  float out[3]);
/* Preview helpers. */
ZVT_API int32_t YRN_PSMOutputCartCoords(PSMTargetState* targets, int32_t flag, int32_t reserved,
                                        DRML_Context* ctx);
ZVT_API int32_t YRN_PSMZoomOutPow2(int32_t* pAllocated, QimrImage* dst, int32_t width, int32_t height,
                                   const QimrImage* src, PoolHeader** ppPool);
ZVT_API int32_t YRN_PSMCopyImagePixels(QimrImage** pDst, const QimrRect* dstRect,
                                       const QimrImage* src, const QimrRect* srcRect,
                                       PoolHeader* pool);

/* ---- Angle unwrapping, smoothing and selection by angle ---- */

ZVT_API void YRN_SFMModifyAngleBorder(float out[3], const float prev[3], const float cur[3]);
ZVT_API void YRN_SFMSmoothInputAngle(DRML_Context* ctx, const float cur[3], const float ref[3],
                                     float out[3]);
/* floor(sqrt(x)) over the whole range. */
ZVT_API uint32_t YRN_SFMSqrt64(uint64_t x);
/* 0 when the frame is taken, -1 when not. */
ZVT_API int32_t YRN_SFMSelectFrameRun_Angle(int32_t* pCount, int32_t offsets[2], int32_t flag,
                                            const float angles[3], DRML_Context* ctx);
ZVT_API void SFMRefineOffsets(float acc[2], float second[2], int32_t refined[2], int32_t offsets[2],
                              const int32_t* list, int32_t n, int32_t j, int32_t r,
                              DRML_Context* ctx);
ZVT_API void YRN_SFMCalculateOffset_Angle(float out[2], MTMMatrix3* R, int32_t bVert, int32_t width,
                                          int32_t height, float a, float b, float c, float da,
                                          float db, float dc, double scale);

/* ---- Engine grey pyramid and image helpers (grey is QIMR_PAF_GRAY) ---- */

ZVT_API int32_t YRN_MPL_AllocPyrMem(QimrPyramid pyr, int32_t width, int32_t height, int32_t pitch,
                                    int32_t first, int32_t last, uint32_t format, PoolHeader* pool);
/* As above, but level 0 gets no pixels (it is pointed at the caller's luma). */
ZVT_API int32_t YRN_MPL_AllocPyrMem_Y_Save_0(QimrPyramid pyr, int32_t width, int32_t height,
                                             int32_t pitch, int32_t first, int32_t last,
                                             uint32_t format, PoolHeader* pool);
/* Levels 1..last by 2x2 means; level 0 from image unless keepLevel0. */
ZVT_API int32_t YRN_MPL_InitPyr(QimrImage* image, QimrPyramid pyr, int32_t keepLevel0, int32_t last,
                                PoolHeader* pool);
/* Luma of src (or of rect) reduced into the grey dst by the whole factor area width / dst width. */
ZVT_API int32_t YRN_MPL_ZoomMatY_Pow2(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                                      PoolHeader* pool);
ZVT_API int32_t YRN_MPL_ReleasePyrMem(PoolHeader* pool, QimrPyramid pyr, int32_t first, int32_t last);
ZVT_API int32_t YRN_MPL_ReleasePyrMem_Y_Save_0(PoolHeader* pool, QimrPyramid pyr, int32_t first,
                                               int32_t last);
ZVT_API int32_t YRN_MPL_ReleaseMat(QimrImage** pImage, PoolHeader* pool);
ZVT_API int32_t YRN_MPL_ResetPyr(QimrPyramid pyr, int32_t first, int32_t last, uint32_t format,
                                 int32_t width, int32_t height);
ZVT_API int32_t YRN_MPL_GetMatPara(const QimrImage* image, uint32_t* format, int32_t* width,
                                   int32_t* height, int32_t* pitch0, uint8_t* planes[3]);
ZVT_API int32_t YRN_MPL_GetPixSize(const QimrImage* image, int32_t* size);
ZVT_API int32_t YRN_MPL_ReleasePix(QimrImage* image, PoolHeader* pool);
ZVT_API int32_t YRN_MPL_InitMat(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                                int32_t pitch, int32_t allocate, PoolHeader* pool);
ZVT_API int32_t YRN_MPL_InitColor(QimrImage* image, const uint8_t colour[3], PoolHeader* pool);
ZVT_API int32_t YRN_MPL_DiffMatY(const QimrImage* a, const QimrImage* b, const QimrRect* rectA,
                                 const QimrRect* rectB, uint8_t* out);
ZVT_API float YRN_MPL_AvgMatDiffY_Pln_Float(const uint8_t* a, const uint8_t* b, int32_t width,
                                            int32_t height, int32_t pitchA, int32_t pitchB);
ZVT_API int32_t YRN_MPL_GradMatY(const QimrImage* image, uint8_t* out);
ZVT_API int32_t YRN_MPL_SelfCorrelMatY(const QimrImage* image, uint16_t* out);
ZVT_API int32_t YRN_MPL_CrossCorrel(const uint8_t* maskA, const uint8_t* maskB, const int16_t* mapA,
                                    const int16_t* mapB, int32_t widthA, int32_t heightA,
                                    int32_t widthB, int32_t heightB, int32_t dx, int32_t dy);

ZVT_EXTERN_C_END

#endif
