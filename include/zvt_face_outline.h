/* Face outline tracker: 37 landmarks fitted to each detected face, and followed from frame to
 * frame by up to two trackers per handle. Plain C.
 *
 * Landmarks: 0 left cheek, 1 chin, 2 right cheek; 3-10 left eye (3 outer corner, 7 inner corner);
 * 11-18 right eye (11 inner corner, 15 outer corner); 19, 20 nose wings; 21-28 outer lip contour;
 * 29-36 inner lip contour. Left and right are as seen in the image. */
#ifndef ZVT_FACE_OUTLINE_H
#define ZVT_FACE_OUTLINE_H

#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* Result codes of the tracker. */
#define FOT_OK 0
#define FOT_ERR_NULL_TRACKER MERR_INVALID_PARAM /* 2; also a face square of side below 1 */
#define FOT_ERR_NULL_OUTPUT 3
#define FOT_ERR_NO_START_POINTS 5 /* mode 2 without usable start points */
#define FOT_ERR_IMAGE 7           /* null input image or unsupported pixel format */
#define FOT_ERR_TRACK_LOST 8      /* mode 1 only */

#define FOT_POINT_NUM 37
#define FOT_PATCH_SIZE 200

/* Fit modes. */
#define FOT_MODE_FIT 0   /* fresh fit inside a square around the rectangle */
#define FOT_MODE_TRACK 1 /* follow the last shape, with a confidence test */
#define FOT_MODE_REFIT 2 /* refit from the start points carried in the output */

/* Rotation codes: 1 upright; 2 face top towards the image's left; 3 towards the right; 4 upside
 * down. Any other value counts as 1. */
#define FOT_ROT_UP 1
#define FOT_ROT_TOP_LEFT 2
#define FOT_ROT_TOP_RIGHT 3
#define FOT_ROT_DOWN 4

/* The tracker's own minimal image: header followed, when made by CreateImage, by the pixels row
 * after row (row step = width). The pixel type is fixed at creation and not stored. */
typedef struct FotImage {
    int32_t i32Width;
    int32_t i32Height;
    void* pData;
} FotImage;

/* Pixel types of CreateImage: 0 (and any code above 3) 8-bit, 1 16-bit, 2 and 3 32-bit. */
#define FOT_IMAGE_U8 0
#define FOT_IMAGE_16 1
#define FOT_IMAGE_32 2

/* The caller's input image; only the first plane is read. */
typedef struct FotInputImage {
    uint32_t u32PixelFormat;
    uint8_t* pu8Plane;
    int32_t i32Width;
    int32_t i32Height;
    int32_t i32Pitch;
} FotInputImage;

/* Faces to fit: rectangles as left, top, width, height (four i32 each), one rotation code each. */
typedef struct FotFaceSet {
    int32_t* pFaceBox;
    int32_t i32FaceNum;
    int32_t* pi32Rotation;
} FotFaceSet;

/* 37 points in input-image pixels; all (0, 0) when no fit was made. */
typedef struct FotOutline {
    QimrPoint points[FOT_POINT_NUM];
} FotOutline;

typedef struct FotTracker FotTracker;
/* Two trackers, tracker 0 and tracker 1, in one block. */
typedef FotTracker** FotHandle;

/* The operands of one matrix product as one task argument: C (rows x N) = A (rows x K) * B (K x N). */
typedef struct FotGemmTask {
    const int16_t* A;
    const int32_t* B;
    int64_t* C;
    int32_t i32Rows;
    int32_t i32K;
    int32_t i32N;
} FotGemmTask;

/* ---- Interface ---- */
ZVT_API FotHandle fot_create(MMemMgr hMemMgr);
ZVT_API void fot_release(MMemMgr hMemMgr, FotHandle* phHandle);
ZVT_API FotTracker* fot_create_one(MMemMgr hMemMgr);
ZVT_API void fot_release_one(MMemMgr hMemMgr, FotTracker** ppTracker);
ZVT_API int32_t fot_search(MMemMgr hMemMgr, FotHandle hHandle, const FotInputImage* pImage,
                           const FotFaceSet* pFaces, int32_t i32Mode, FotOutline* pOutlines);
ZVT_API int32_t fot_tracking(MMemMgr hMemMgr, FotTracker* pTracker, const FotInputImage* pImage,
                             int32_t i32Left, int32_t i32Top, int32_t i32Width, int32_t i32Height,
                             int32_t i32Rotation, int32_t i32Mode, FotOutline* pOutline);
ZVT_API int32_t map_faces(const FotFaceSet* pFaces, FotHandle hHandle, int32_t* pi32Assign);
ZVT_API int32_t is_same_rct(int32_t l1, int32_t t1, int32_t w1, int32_t h1, int32_t l2, int32_t t2,
                            int32_t w2, int32_t h2);

/* ---- Face patch ---- */
ZVT_API int32_t norm_face(FotImage* pPatch, const FotInputImage* pImage, int32_t i32Left, int32_t i32Top,
                          int32_t i32Width, int32_t i32Height, int32_t i32PatchSize, int32_t* pi32Square,
                          float* pfScale, int32_t bTracked, int32_t i32Rotation, int32_t* pi32Crop);
ZVT_API int32_t rota_img(FotImage* pDst, const FotImage* pSrc, int32_t i32Code);
ZVT_API int32_t rota_shape(QimrPointF* pDst, const QimrPointF* pSrc, int32_t n, int32_t W, int32_t H,
                           int32_t i32Code);
ZVT_API int32_t get_rotamat(float fAngle, int32_t i32Width, int32_t i32Height, float* pfMat);
ZVT_API int32_t affine_image(FotImage* pDst, const FotImage* pSrc, const float* pfMat);
ZVT_API int32_t affine_shape(QimrPointF* pDst, const QimrPointF* pSrc, int32_t n, const float* pfMat);
ZVT_API int32_t norm_points(const QimrPointF* pPatchPts, QimrPointF* pImagePts, int32_t n, int32_t i32Left,
                            int32_t i32Top, float fScale);
ZVT_API int32_t norm_pointsback(const QimrPointF* pImagePts, QimrPointF* pPatchPts, int32_t n,
                                int32_t i32Left, int32_t i32Top, float fScale);
ZVT_API void init_points(QimrPointF* pDst, const QimrPointF* pSrc, int32_t n);
ZVT_API int32_t bgr2gray(FotImage* pDst, const FotInputImage* pSrc);
ZVT_API void ClipImageROI(FotImage* pDst, const FotImage* pSrc, int32_t x0, int32_t y0);

/* ---- Descriptors (Q20: 1.0 = 2^20) ---- */
ZVT_API void cal_gradient(const FotImage* pPatch, FotImage* pMag, FotImage* pOri, const int16_t* pi16OriTable);
ZVT_API int32_t smooth_grad_y(FotImage* pMag, int32_t i32Row);
ZVT_API int32_t smooth_grad_x(FotImage* pMag, int32_t x0, int32_t x1);
ZVT_API int32_t smooth_grad_xy(FotImage* pMag, int32_t x0, int32_t x1, int32_t y0, int32_t y1);
ZVT_API int32_t zero2edge(FotImage* pMag, const float* pfQuad);
ZVT_API int32_t set_line(FotImage* pMag, float x0, float y0, float x1, float y1);
ZVT_API int32_t affine_bound(float* pfQuad, const float* pfMat, const int32_t* pi32Rect);
ZVT_API int32_t get_featrct(float x, float y, int32_t i32Win, int32_t* pi32Rect, int32_t i32Width,
                            int32_t i32Height);
ZVT_API int32_t get2d_hist(const FotImage* pOri, const FotImage* pMag, const void* pTab0, const void* pTab1,
                           const void* pTab2, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t* pi32Hist);
ZVT_API int32_t compute_sift(float x, float y, const FotImage* pMag, const FotImage* pOri, int32_t* pi32Desc);
ZVT_API int32_t extract_sifts(const float* pfPoints, int32_t n, const FotImage* pMag, const FotImage* pOri,
                              int32_t* pi32Feature, int32_t* pi32Scratch);
ZVT_API void norm_sift(int32_t* pi32Desc, int32_t n);
ZVT_API int32_t locate_bin(int32_t i32Value, const int32_t* pi32Bounds, int32_t n);

/* ---- Shape regression ---- */
ZVT_API void Gemm(const int16_t* A, const int32_t* B, int64_t* C, int32_t i32Rows, int32_t i32K, int32_t i32N);
ZVT_API void cal_offsets(const int16_t* pi16Stage, const int32_t* pi32Feature, int64_t* pi64Out, int32_t n);
ZVT_API void cal_off_parallel(void* pArg); /* pArg: a FotGemmTask */
ZVT_API int32_t update_points(float* pfPoints, const float* pfOffsets, int32_t n);
ZVT_API void GetAffine4Param_fot(const float* pfP, const float* pfQ, const float* pfWeights,
                                 const int32_t* pi32Flags, float* pfParam, int32_t i32First, int32_t i32Last);
ZVT_API int32_t affine_pnts_xy(float* pfS, const float* pfT, int32_t n, const int32_t* pi32Flags);
ZVT_API int32_t avg2pnts(const float* pfPrev, const float* pfNew, int32_t n, float* pfOut, float fThreshold,
                         int32_t i32Rotation);

/* ---- Cheek, yaw, angle and score ---- */
ZVT_API int32_t change_pnts(const float* pfSrc, float* pfDst, int32_t n);
ZVT_API int32_t predict_cheek(const float* pfIn, float* pfOut, int32_t i32InNum, int32_t i32OutNum,
                              const float* pfCoef);
ZVT_API float predict_yaw(const float* pfPoints, int32_t n);
ZVT_API int32_t get_rotagl(const float* pfPoints, int32_t n, float* pfAngle);
ZVT_API int32_t get_rect(const float* pfShape, const float* pfMean, int32_t n, int32_t W, int32_t H,
                         int32_t* pi32Rect);
ZVT_API int32_t get_shape_bound(const float* pfPoints, int32_t n, int32_t* pi32Rect);
ZVT_API int32_t get_pnts_ratio(const float* pfPoints, int32_t n, float* pfMean, float* pfWidth, float* pfHeight);
ZVT_API int32_t check_pnts_in(const int32_t* pi32Points, int32_t n);
ZVT_API int32_t check_mouth_pnt(float* pfPoints, int32_t n);
ZVT_API int32_t bound_output(int32_t* pi32Points, int32_t n, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
ZVT_API int32_t get_socre(const int32_t* pi32Feature, const int32_t* pi32Weight, int32_t n, float* pfScore);

/* ---- Image helpers ---- */
ZVT_API FotImage* CreateImage(MMemMgr hMemMgr, int32_t i32Width, int32_t i32Height, int32_t i32Type);
ZVT_API void ReleaseImage(MMemMgr hMemMgr, FotImage* pImage);
ZVT_API void ReleaseImageChar(MMemMgr hMemMgr, FotImage** ppImage);
ZVT_API void setImageChar(FotImage** ppImage, void* pBlock, int32_t i32Width, int32_t i32Height);
ZVT_API void setImage(FotImage** ppImage, void* pBlock, int32_t i32Width, int32_t i32Height);
ZVT_API void Filter1D(FotImage* pDst, const FotImage* pSrc, const int32_t* pi32Kernel, int32_t i32Len,
                      int32_t i32Direction);
ZVT_API void GaussBlur(FotImage* pDst, const FotImage* pSrc, const int32_t* pi32Kernel, int32_t i32Len);
ZVT_API int32_t smooth_img(FotImage* pDst, FotImage* pSrc, int32_t i32Mode);
ZVT_API int32_t ResizeImageChar(FotImage* pDst, const FotImage* pSrc);
ZVT_API int32_t ResizeImage(FotImage* pDst, const FotImage* pSrc);
ZVT_API int32_t ResizeImageBili(FotImage* pDst, const FotImage* pSrc);

ZVT_EXTERN_C_END

#endif
