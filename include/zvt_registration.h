/* Registration: point correspondences, pair overlaps, pyramid depth, sweep angles, fixed-point
 * rotations and the binary features. Plain C. */
#ifndef ZVT_REGISTRATION_H
#define ZVT_REGISTRATION_H

#include "zvt_platform.h"
#include "zvt_stitch.h"
#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* ---- Correspondences, overlaps, pyramid depth, sweep angle, Q12 rotation ---- */

#define MATCH_POINT_LIST_MAX 20

/* Point (xA, yA) of capture A matches (xB, yB) of capture B, in pixels of the pyramid level the list
 * was made on. Writers stop appending at MATCH_POINT_LIST_MAX. */
typedef struct MatchPoint {
    int32_t xA, yA, xB, yB;
} MatchPoint;

typedef struct MatchPointList {
    int32_t i32Count;
    MatchPoint aPoints[MATCH_POINT_LIST_MAX];
} MatchPointList;

/* Overlap of A = (0, 0, wA, hA) and B = (0, 0, wB, hB) moved by (dx, dy), in each image, stored in the
 * record's rect pair of direction dir (1: first pair, 0: second). */
ZVT_API void RMMSetOverlapRects(DRML_FrameRecord* record, int32_t dx, int32_t dy, int32_t wA,
                                int32_t hA, int32_t wB, int32_t hB, int32_t dir);
/* Smallest level count L with width * height / 4^L <= 3072. */
ZVT_API void YRN_SAMCalcPyramidLayer(int32_t* levels, int32_t width, int32_t height);
/* Clears the feature pair table; feature level 2, pair count 0. */
ZVT_API void YRN_SAMCalcFASTLayer(DRML_Context* ctx);
/* Angle of R's optical axis along the sweep: -atan2(v.y, v.z) when vert, else -atan2(v.x, v.z),
 * v = R (0, 0, f). */
ZVT_API double YRN_CalTheta(const double R[9], double f, int32_t vert);
/* out[i] = R[i] * 4096, truncated toward zero (Q12). */
ZVT_API void YRN_CTMMatrixFixedPoint(int32_t out[9], const MTMMatrix3* R);

/* ---- end of correspondences block ---- */

/* ==== Binary features: FAST-9 corners, BRIEF-32 and ORB descriptors, Hamming matcher ==== */

/* Results of the BRIEF and matcher operations (ORB answers MERR_NONE, MERR_INVALID_PARAM,
 * MERR_UNSUPPORTED_FORMAT or MERR_NO_MEMORY). */
#define YRN_FEAT_OK 0
#define YRN_FEAT_ERR_NULL (-1)      /* null argument or unusable context */
#define YRN_FEAT_ERR_NO_MEMORY (-2)
#define YRN_FEAT_ERR_EMPTY (-4)     /* a descriptor set has no entry */
#define YRN_FEAT_ERR_SINGULAR (-1)  /* inverseMatrix: determinant within FLT_EPSILON of 0 */

/* Each feature module takes all its memory from one process-wide pool (null: the C heap), set by
 * the caller around each use: one thread at a time runs a module. */
extern ZVT_API_VAR PoolHeader* g_FastMemHeader;
extern ZVT_API_VAR PoolHeader* g_BriefMemHeader;
extern ZVT_API_VAR PoolHeader* g_BruteForceMemHeader;

/* ---- FAST-9 corners ---- */

ZVT_API void setFastMemHeader(PoolHeader* pool);
ZVT_API void releaseFastMemHeader(void);
/* Byte offsets of the 16 circle positions (radius 3, ring order starting below the centre). */
ZVT_API void fast9_make_offsets(int32_t offsets[16], int32_t stride);
/* All corners in raster order, 5 pixels clear of every side; the list comes from g_FastMemHeader
 * and the caller frees it there (also when *count is 0). Null with *count 0 when memory runs out. */
ZVT_API QimrPoint* fast9_detect(const uint8_t* image, int32_t width, int32_t height, int32_t stride,
                                int32_t threshold, int32_t* count);
/* Per corner the largest threshold (threshold..254) at which it still passes. */
ZVT_API int32_t* fast9_score(const uint8_t* image, int32_t stride, const QimrPoint* corners, int32_t count,
                             int32_t threshold);
/* Corners that no 8-neighbour corner equals or beats in score, in raster order (a list of 0 when all
 * are suppressed); null with *count 0 when no corner is found or memory runs out. */
ZVT_API QimrPoint* fast9_detect_nonmax(const uint8_t* image, int32_t width, int32_t height, int32_t stride,
                                       int32_t threshold, int32_t* count);
/* The same survivors ordered by descending score. */
ZVT_API QimrPoint* fast9_detect_nonmax_sort(const uint8_t* image, int32_t width, int32_t height,
                                            int32_t stride, int32_t threshold, int32_t* count);
/* Sorts pointers by descending pointed-to score. */
ZVT_API void icmSortFeatures_fast(int32_t** scores, int32_t count);

/* ---- BRIEF-32 descriptors ---- */

/* Test 8k + j of a 32-byte binary descriptor is bit 7 - j of byte k (BRIEF and ORB alike). */
typedef struct BriefDescriptor {
    uint8_t bytes[32];
} BriefDescriptor;

typedef struct BriefContext {
    int32_t i32Count;
    QimrPoint* pCorners;
    uint8_t** ppu8Descriptors; /* one caller-owned 32-byte buffer per corner */
    int32_t i32Computed;
    int32_t* pi32Integral;     /* owned: (width + 2) x (height + 1) */
    int32_t i32Width;
    int32_t i32Height;
    int32_t i32Length;         /* 32 */
} BriefContext;

ZVT_API void setBriefMemHeader(PoolHeader* pool);
ZVT_API void releaseBriefMemHeader(void);
/* Keeps, in order, the corners with border <= x <= width - border and border <= y <= height - border;
 * nothing changes for border 0 or 2 * border not below both sides. */
ZVT_API void eraseKeyPoint(QimrPoint* corners, int32_t* count, int32_t width, int32_t height, int32_t border);
ZVT_API int32_t initBrief(BriefContext* ctx, int32_t width, int32_t height, QimrPoint* corners, int32_t count,
                          uint8_t** descriptors);
/* Integral image of interleaved channels: dst row 0 and column 0 are 0, dst[(y + 1) * stride +
 * (x + 1) * channels + c] is the sum of channel c over columns <= x and rows <= y. Strides in
 * elements for dst, bytes for src. */
ZVT_API void integral(const uint8_t* src, int32_t srcStride, int32_t* dst, int32_t dstStride, int32_t width,
                      int32_t height, int32_t channels);
/* Sum of the 9 x 9 pixels centred dy rows and dx columns from the corner. */
ZVT_API int32_t smoothedSum(const int32_t* integralImage, int32_t integralStride, const QimrPoint* corner,
                            int32_t dy, int32_t dx);
/* Descriptors of the context's corners (filtered with border 28) on an image of row stride width. */
ZVT_API int32_t extractBriefDescriptor(const uint8_t* image, int32_t width, int32_t height, BriefContext* ctx);
ZVT_API int32_t uninitialBrief(BriefContext* ctx);

/* ---- ORB descriptors ---- */

#define ORB_MATRIX_I32 1
#define ORB_MATRIX_U8 2
#define ORB_MATRIX_F32 3
#define ORB_MATRIX_F64 4
#define ORB_ROTATIONS 30

typedef struct Matrix2D {
    void* pData; /* row-major, zeroed at creation */
    int32_t i32Type;
    int32_t i32Rows;
    int32_t i32Cols;
} Matrix2D;

/* The 256 tests turned to 30 orientations, for one integral stride. */
typedef struct ORBPatternSet {
    Matrix2D** ppOffsets; /* 30 matrices of 512 x 4: box corner offsets per sample point */
    Matrix2D** ppPoints;  /* 30 matrices of 512 x 2: rotated sample points (x, y) */
    int32_t i32Stride;
} ORBPatternSet;

typedef struct ORBObject {
    PoolHeader* pool;
    int32_t i32BoxSize;
    float f32ScaleFactor;
    int32_t i32Levels;
    int32_t i32FirstLevel;
    int32_t i32Border;
    int32_t i32Bytes;
    int32_t i32HalfPatch;
    Matrix2D** ppRowMoment;   /* per level: offsets of the row sums of the orientation moment */
    Matrix2D** ppColMoment;   /* per level: offsets of the column sums */
    int32_t* pi32Stride;      /* per level: stride the tables were built for, 0 none */
    int32_t* pi32Features;    /* per level: feature budget */
    int32_t* pi32UMax;        /* half patch + 1 entries */
    ORBPatternSet** ppPatterns;
} ORBObject;

/* 256 tests (x1, y1, x2, y2) of the 31-pixel patch pattern. */
extern ZVT_API_VAR const int32_t OrbPatterns_bit_pattern_31_[256 * 4];

ZVT_API int32_t GAT_CreateORB(ORBObject** orb, PoolHeader* pool);
ZVT_API void GAT_ReleaseORB(ORBObject** orb);
/* One zeroed block: count pointers, then count descriptors of bytes each (pointer i to descriptor i). */
ZVT_API uint8_t** GAT_CreateORBDescriptor(ORBObject* orb, int32_t count, int32_t bytes);
ZVT_API void GAT_ReleaseORBDescriptor(ORBObject* orb, uint8_t** block);
/* Keeps the corners 20 pixels clear of every side (in place, *count updated) and writes descriptor i
 * 32 * i bytes after descriptors[0]; luma of GRAY, NV12, NV21, YUYV and YVYU images. */
ZVT_API int32_t GAT_ORBRun(ORBObject* orb, const QimrImage* image, uint32_t reserved, QimrPoint* corners,
                           int32_t* count, uint8_t** descriptors, int32_t bytes);
ZVT_API int32_t CreateMatrix2D(Matrix2D** out, int32_t rows, int32_t cols, PoolHeader* pool);
ZVT_API void ReleaseMatrix2D(Matrix2D** m, PoolHeader* pool);
ZVT_API void ReleaseORBPatterns(ORBPatternSet** slot, PoolHeader* pool);
/* Integral of every step-th byte of each row: (width + 1) x (height + 1), stride in elements. */
ZVT_API void ORBIntegral(const uint8_t* src, int32_t srcPitch, int32_t* dst, int32_t dstStride, int32_t width,
                         int32_t height, int32_t step);
/* Angle of (x, y) in degrees, 0 to 360. */
ZVT_API float ORBFastAtan2(float y, float x);
/* 1 << bit when the first 5 x 5 box of the test at offsets[first..first + 7] sums below the second. */
ZVT_API int32_t ORBBoxTest(const int32_t* integralAtCorner, const int32_t* offsets, int32_t first, int32_t bit);

/* ---- Hamming matcher and small matrix helpers ---- */

typedef struct MatchRecord {
    int32_t i32Index1;
    int32_t i32Index2;
    int32_t i32Distance;
} MatchRecord;

/* Zeroed by the caller before initialMatcher. */
typedef struct MatcherContext {
    uint8_t** ppu8Matrix; /* N1 rows, released by uninitialMatcher */
    int32_t* pi32Distance;
    int32_t* pi32Index;
    QimrPoint* pCorners1;
    QimrPoint* pCorners2;
    uint8_t** ppu8Desc1;
    uint8_t** ppu8Desc2;
    int32_t i32N1;
    int32_t i32N2;
    MatchRecord* pMatches;
    int32_t i32MatchCount;
    QimrPoint* pWindow; /* per descriptor of set 2, or null */
} MatcherContext;

ZVT_API void setBruteForceMemHeader(PoolHeader* pool);
ZVT_API void releaseBruteForceMemHeader(void);
ZVT_API int32_t initialMatcher(MatcherContext* ctx, QimrPoint* corners1, QimrPoint* corners2, uint8_t** desc1,
                               uint8_t** desc2, int32_t n1, int32_t n2, QimrPoint* window);
/* Without window: one record {i, best j} per descriptor of set 1. With window: per entry j of set 2 the
 * best i among the set-1 corners within 24 pixels on each axis of its window point. Ties: lower index. */
ZVT_API int32_t runMatch(MatcherContext* ctx);
ZVT_API int32_t uninitialMatcher(MatcherContext* ctx);
ZVT_API uint32_t hammingDistance(const uint8_t* a, const uint8_t* b);
/* C = A * B, row-major 3 x 3; C must not overlap A or B. */
ZVT_API void vecMul(const float A[9], const float B[9], float C[9]);
/* Writes the cofactors over the determinant: dst read as columns is the inverse. */
ZVT_API int32_t inverseMatrix(float* src[3], float* dst[3]);
ZVT_API int32_t** create2dMatrixInt(int32_t rows, int32_t cols, PoolHeader* pool);
ZVT_API uint8_t** create2dMatrixUChar(int32_t rows, int32_t cols, PoolHeader* pool);
ZVT_API float** create2dMatrixF(int32_t rows, int32_t cols, PoolHeader* pool);
ZVT_API void release2dMatrixInt(int32_t** m, int32_t rows, PoolHeader* pool);
ZVT_API void release2dMatrixUChar(uint8_t** m, int32_t rows, PoolHeader* pool);
ZVT_API void release2dMatrixF(float** m, int32_t rows, PoolHeader* pool);

/* ==== end of binary features ==== */

/* ==== Rotation model: motion estimation, RANSAC, alignment store, bundle adjustment, rotation
 * warps and the template path ==== */

/* ---- Motion estimation (rays a_i ~ R b_i, unit MTMVector3 each) ---- */

/* A = U diag(w) V^T, 1-based arrays (row 0 and column 0 unused); a becomes U. 1 decomposed (also
 * for n < 1), 0 when m < n (nothing written) or a value does not converge in 30 passes. */
ZVT_API int32_t YRN_MEMSVDCompute(double** a, int32_t m, int32_t n, double** v, double* w, PoolHeader* pool,
                                  double* rv1);
/* The rotation whose third smallest residual is lowest among the fit on all pairs and the fits
 * leaving out one (n > 4) and two (n >= 6) pairs. 1 estimated, 0 failed (R untouched). */
ZVT_API int32_t YRN_MEMRobustEstimation(MTMMatrix3* R, int32_t n, MTMVector3** a, MTMVector3** b,
                                        PoolHeader* pool);
/* Relative rotation of the record's first (firstList != 0) or second list at pyramid level L, with
 * the input rotations as prior; 1 when the estimate was accepted. */
ZVT_API int32_t YRN_MEMCalcRotation_RealTime(DRML_FrameRecord* record, int32_t indexA, int32_t indexB,
                                             int32_t level, int32_t wA, int32_t hA, int32_t wB, int32_t hB,
                                             int32_t firstList, PoolHeader* pool, DRML_Context* ctx);
ZVT_API int32_t YRN_MEMCalcRotation(DRML_FrameRecord* record, int32_t level, int32_t wA, int32_t hA,
                                    int32_t wB, int32_t hB, int32_t firstList, PoolHeader* pool,
                                    DRML_Context* ctx);
/* Always 0. */
ZVT_API int32_t YRN_MEMMotionEstimateRun(int32_t level, DRML_Context* ctx);
/* 1 when its buffers were allocated; R is left as it was when the estimate fails. */
ZVT_API int32_t YRN_MEMCalcRotationCoarse(MTMMatrix3* R, const MatchPointList* list, int32_t wA, int32_t hA,
                                          int32_t wB, int32_t hB, int32_t scale, double focal,
                                          DRML_Context* ctx);

/* ---- RANSAC over correspondences under a camera rotation ---- */

typedef struct RMMRansacCtx {
    MTMMatrix3 model; /* a ~ model * b */
    double cxA, cyA, cxB, cyB;
    double f;
    MatchPoint** ppEntries; /* caller's */
    int32_t* pi32Indices;
    MTMVector3** ppRaysA;
    MTMVector3** ppRaysB;
    int32_t* pi32Inliers;
    int32_t i32Count;
    int32_t i32SampleSize;
    QimrPoint* pSampleA;
    QimrPoint* pSampleB;
    PoolHeader* pool;
    uint16_t au16Rand[3]; /* 48-bit draw state, low word first */
} RMMRansacCtx;

/* MERR_NONE; MERR_INVALID_PARAM for a null ctx or array; MERR_NO_MEMORY. */
ZVT_API int32_t YRN_RMMCreateRansacMatch(RMMRansacCtx* ctx, double cxA, double cyA, double cxB, double cyB,
                                         double f, int32_t n, int32_t sampleSize, MatchPoint** entries,
                                         PoolHeader* pool);
/* 1 a rotation was found and refitted on the inliers, else 0. The second argument is not read. */
ZVT_API int32_t YRN_RMMRansacMatchRun(RMMRansacCtx* ctx, int32_t unused, double threshold, double confidence,
                                      int32_t maxTrials);
ZVT_API int32_t YRN_RMMIsGoodPoint(const RMMRansacCtx* ctx, int32_t i);
ZVT_API void YRN_RMMReleaseRansacMatch(RMMRansacCtx* ctx);
/* 1 when every triple has twice its area at most 5 (fewer than 3 points count as collinear). */
ZVT_API int32_t YRN_RMMIsCoLine(int32_t count, const QimrPoint* points);
/* Keeps the inliers of one RANSAC run, dropping near duplicates; *n becomes their number. Non-zero
 * on success. */
ZVT_API int32_t RMMRansacFilter(MatchPoint* entries, int32_t* n, double cxA, double cyA, double cxB,
                                double cyB, double f, PoolHeader* pool);

/* ---- Global alignment store ---- */

#define GAT_MAX_PAIRS 800
#define GAT_MAX_IMAGES 100
#define GAT_MAX_ENTRIES 10
#define GAT_KIND_SAME_RING 1
#define GAT_KIND_CROSS_RING 2

typedef struct GAT_MatchedPair {
    MatchPointList* pListA;
    int32_t i32Kind;
    int32_t i32IdA;
    int32_t i32IdB;
    int32_t i32PositionA;
    int32_t i32PositionB;
    MatchPointList* pListB;
} GAT_MatchedPair;

typedef struct GAT_PairStore {
    GAT_MatchedPair aPairs[GAT_MAX_PAIRS];
    int32_t i32Count;
    PoolHeader* pool;
} GAT_PairStore;

typedef struct GAT_MatchedListEntry {
    MatchPointList* pListA;
    MatchPointList* pListB;
    int32_t i32Kind;
    int32_t i32Side;      /* 1 first capture of the pair, 2 second */
    int32_t i32Neighbour; /* image-list position of the other capture */
    MTMMatrix3 mRelative; /* the pair's rotation (side 1) or its transpose (side 2) */
    double fMatchValue;
} GAT_MatchedListEntry;

typedef struct GAT_ImageInfo {
    QimrImage* pImage; /* not owned */
    GAT_MatchedListEntry aEntries[GAT_MAX_ENTRIES];
    int32_t i32EntryCount;
    int32_t i32IndexInRing;
    int32_t i32Ring;
    int32_t i32Id;
    MTMMatrix3 mGlobalRotation;
    MTMMatrix3 mForegroundRotation;
    MTMMatrix3 mInputRotation;
    int32_t i32Width;
    int32_t i32Height;
    double fFocal;
} GAT_ImageInfo;

typedef struct GAT_ImageInfoList {
    GAT_ImageInfo* apInfos[GAT_MAX_IMAGES];
    int32_t i32Count;
    PoolHeader* pool;
} GAT_ImageInfoList;

typedef struct GAT_Handle {
    GAT_PairStore* pPairs;
    GAT_ImageInfoList* pImages;
    PoolHeader* pool;
} GAT_Handle;

ZVT_API GAT_Handle* YRN_GAT_CreateGlobalAlignment(PoolHeader* pool);
ZVT_API void YRN_GAT_ReleaseGlobalAlignment(GAT_Handle** handle);
ZVT_API int32_t YRN_GAT_AddImageInfo(GAT_Handle* h, QimrImage* image, int32_t width, int32_t height,
                                     double focal, int32_t indexInRing, int32_t ring, int32_t id,
                                     const MTMMatrix3* globalRotation, const MTMMatrix3* inputRotation);
ZVT_API void YRN_GAT_AddMatchedFeatureList(GAT_Handle* h, int32_t idA, int32_t idB, int32_t kind,
                                           const double relative[9], const double* matchValue,
                                           const MatchPointList* listA, const MatchPointList* listB);
ZVT_API void GATAddMatchedListEntry(GAT_Handle* h, int32_t position, MatchPointList* listA,
                                    MatchPointList* listB, int32_t kind, const double rotation[9],
                                    const double* matchValue, int32_t side, int32_t neighbour);
ZVT_API int32_t YRN_GAT_GetNumOfMatchedPairs(const GAT_Handle* h);
ZVT_API GAT_MatchedPair* YRN_GAT_GetMatchedPair(GAT_Handle* h, int32_t index);
ZVT_API int32_t YRN_GAT_GetNumOfImageInfo(const GAT_Handle* h);
ZVT_API GAT_ImageInfo* YRN_GAT_GetImageInfoFromId(GAT_Handle* h, int32_t id);
ZVT_API GAT_ImageInfo* YRN_GAT_GetImageInfoFromIndex(GAT_Handle* h, int32_t position);
ZVT_API int32_t YRN_GAT_SearchPair(GAT_Handle* h, int32_t* entryIndex, int32_t id, int32_t neighbour);
ZVT_API void YRN_GAT_RemoveMatchedFeatureList(GAT_Handle* h, int32_t id);
ZVT_API void YRN_GAT_RemoveImageInfo(GAT_Handle* h, int32_t id);

/* ---- Bundle adjustment (row-major doubles) ---- */

ZVT_API void YRN_GAT_BundleAdjust_run(GAT_Handle* h);
ZVT_API void GATMat3MulVec(const double M[9], const double v[3], double out[3]);
ZVT_API void GATMat3Mul(const double A[9], const double B[9], double out[9]);
ZVT_API void GATMat3Copy(const double src[9], double dst[9]);
ZVT_API void GATMat3x4TransMulVec(const double J[12], const double r[3], double out[4]);
ZVT_API void GATMat3xNTransMul(const double* A, const double* B, int32_t k, double* out);
ZVT_API void GATRodrigues(double out[9], const double w[3]);
ZVT_API void GATAddBlock4(double* M, int32_t rows, int32_t cols, const double* block, int32_t blockCols,
                          int32_t row0, int32_t col0);
ZVT_API void GATFixParameter(double* H, double* g, int32_t n, int32_t i);
ZVT_API void GATTieParameters(double* H, double* g, double* scratch, int32_t n, int32_t a, int32_t b);
/* 1 solved (solution in b, when given), 0 for a pivot below the smallest positive double. */
ZVT_API int32_t GATCholeskySolve(double* A, int32_t n, int32_t m, double* b);

/* ---- Rotation warps, focal search and direct alignment ---- */

extern ZVT_API_VAR const float kerX[3];
extern ZVT_API_VAR const float kerY[3];

/* Source position of destination (dstX, dstY) under the context's rotation homography. */
typedef struct GATPerspectMap {
    MTMMatrix3 R;
    double f;
    double c1x, c1y; /* destination ray centre */
    double c2x, c2y; /* source image centre */
} GATPerspectMap;

ZVT_API void GATPerspectMapPoint(float* srcX, float* srcY, float dstX, float dstY, void* ctx);
/* MERR_NONE, or MERR_UNSUPPORTED_FORMAT for a source other than grey, NV12, NV21. */
ZVT_API int32_t GAT_Warp_Nvnx2Gray_perspect_opt(QimrImage* dst, const QimrRect* rect, QimrImage* src,
                                                const MTMMatrix3* R, double f, PoolHeader* pool);
ZVT_API void GAT_EstimateOptimumFocalLength(GAT_Handle* h);
/* Mask pixels set, or MERR_UNSUPPORTED_FORMAT. */
ZVT_API int32_t GAT_Warp_Nvnx2Gray_perspect(QimrImage* dst, QimrImage* mask, const QimrRect* rect,
                                            const QimrImage* src, const MTMMatrix3* R, double f,
                                            const QimrImage* reference);
ZVT_API void GATFilter3x3Sep(const uint8_t* src, int32_t srcPitch, float* dst, int32_t dstPitch, int32_t w,
                             int32_t h, const float kH[3], const float kV[3], const QimrRect* rect);
/* MERR_NONE, or MERR_NO_MEMORY; *ok tells whether the alignment held. */
ZVT_API int32_t GAT_ESMAlign_run(const QimrImage* reference, const QimrRect* rect, const QimrImage* current,
                                 MTMMatrix3* R, double f, int32_t iterations, int32_t* ok, PoolHeader* pool);
ZVT_API void CalDiffMapBW_AAP(const QimrImage* a, const QimrImage* b, uint8_t* out, int32_t outPitch,
                              const QimrRect* rectA, const QimrPoint* originB);

/* ---- Template path ---- */

ZVT_API int32_t YRN_CDMCornerDetectRun(QimrPoint* out, QimrImage* image, const QimrRect* rect,
                                       int32_t maximum, PoolHeader* pool);
ZVT_API double YRN_TMMTemplateMatchRun(QimrPoint* point, QimrImage* image, const uint8_t tmpl[64],
                                       const QimrRect* rect, PoolHeader* pool);
ZVT_API int32_t RMMTemplateMatchCoarse(int32_t A, int32_t B, int32_t level, int32_t dir, PoolHeader* pool,
                                       DRML_Context* ctx);
ZVT_API int32_t RMMTemplateMatchByOffset(int32_t A, int32_t B, int32_t level, int32_t dir, PoolHeader* pool,
                                         DRML_Context* ctx);
ZVT_API int32_t RMMTemplateMatchRansac(int32_t A, int32_t B, int32_t level, int32_t dir, PoolHeader* pool,
                                       DRML_Context* ctx, int32_t* found);
ZVT_API void RMMDefaultTriplet(MatchPointList* list, const QimrRect* rect, int32_t dir, const QimrPoint* shift);
ZVT_API void RMMRotatedDefaultTriplet(MatchPointList* list, const QimrRect* rect, int32_t dir,
                                      const MTMMatrix3* R, double cxA, double cyA, double cxB, double cyB,
                                      double f);

/* ---- Per-capture global alignment ---- */

typedef struct DRML_FrameInfo DRML_FrameInfo;

/* Aligns capture k = the context's processed index: 0, MERR_NO_MEMORY (the store cannot be created)
 * or the code of a failed pairwise match. */
ZVT_API int32_t YRN_SAMStitchAlignOneRun_GlobalAlign(DRML_Context* ctx);
/* 1 with a new global rotation in out and in the capture's image info, else 0 (out untouched); mode
 * is not read. */
ZVT_API int32_t YRN_GAT_CalcGloableRotation(GAT_Handle* h, int32_t id, double out[9], int32_t mode);
/* The same over the foreground point lists, into the foreground rotation. */
ZVT_API int32_t GAT_CalcGloableRotationForeGround(GAT_Handle* h, int32_t id, double out[9], int32_t mode);
/* The same over the entries chosen by selection (1: toward higher rings, 2: toward lower ones, or the
 * reference capture); with none chosen out = reference * rotations[refId]^T * rotations[id], or 0 and
 * nothing written when refId is -1. */
ZVT_API int32_t YRN_GAT_CalcGloableRotation_PartialImg(GAT_Handle* h, const DRML_FrameInfo* infos,
                                                       const double (*rotations)[9], int32_t id, double out[9],
                                                       int32_t mode, int32_t selection, const double reference[9],
                                                       int32_t refId);
/* 1 when the rotation's tilt is below deg degrees. */
ZVT_API int32_t GAT_CheckRotationMX_angle(const double R[9], int32_t vert, double deg);
/* 1 when the pairwise rotation R of (A, B) agrees with the input rotations. */
ZVT_API int32_t GATCheckRelativeRotation(DRML_Context* ctx, const double R[9], int32_t idA, int32_t idB);
/* YRN_CalTheta of (R, f, vert); the second argument is not read. */
ZVT_API double GATRotatedCenterAngle(const double R[9], int32_t unused, double f, int32_t vert);
/* 1 when capture k completes the middle ring. */
ZVT_API int32_t GATCountRingImages(int32_t k, DRML_Context* ctx);
ZVT_API int32_t GAT_PrepareForBundleAdjust(int32_t unused, int32_t k, DRML_Context* ctx);
ZVT_API void GAT_ModifyMXFASTFAIL(DRML_Context* ctx, int32_t k, const int32_t* firstIds, int32_t firstCount,
                                  const int32_t* secondIds, int32_t secondCount);
ZVT_API void YRN_GAT_ScanRotate2Txt(DRML_Context* ctx, int32_t last);

/* ---- Coordinate transform after the sweep ---- */

/* 0; 2 when the rows do not fit the one-row modes or the middle rotation is singular; MERR_NO_MEMORY. */
ZVT_API int32_t YRN_CTMCoordinateTransformRun(DRML_Context* ctx);
/* Loop closure of the start row: 0; 2 when no closing capture with a same-ring match exists;
 * MERR_NO_MEMORY. */
ZVT_API int32_t CTMRechainMiddleRow(DRML_Context* ctx);
ZVT_API int32_t CTMTransformMultiRow(DRML_Context* ctx);

/* ==== end of rotation model ==== */

/* ==== Pairwise matching: corner sets and feature path, robust match drivers ==== */

typedef struct HVX_FaceResult HVX_FaceResult;

/* ---- Corner sets of the feature path (corners in pixels of the pyramid level) ---- */

/* FAST corners of the image (bRestrict 0) or of the region, by halves along the split axis (y when
 * dir is set), at most 400 per half. With bRestrict the corners are relative to the region's
 * top-left corner. The list comes from pool; null when it cannot be made. */
ZVT_API QimrPoint* RMMFastDetectAdaptive(QimrImage* image, int32_t* count, int32_t dir, int32_t bRestrict,
                                         QimrRect region, PoolHeader* pool);
/* FAST corners (at most 600) in the person's region beside the face, in image pixels. */
ZVT_API QimrPoint* RMMFastDetectBesideFace(QimrImage* image, const HVX_FaceResult* ownFaces, int32_t* count,
                                           int32_t dir, int32_t bOwnBigger, int32_t faceOrder,
                                           const HVX_FaceResult* otherFaces, int32_t left, int32_t top,
                                           int32_t right, int32_t bottom, int32_t level, PoolHeader* pool);
/* Removes the corners on the face and body boxes (in place, order kept); the removed corners go to
 * dropped, those of a body box (bAllFaces 0) also to body. */
ZVT_API void RMMDropBodyPoints(QimrPoint* corners, int32_t* count, QimrPoint* dropped, int32_t* droppedCount,
                               QimrPoint* body, int32_t* bodyCount, const HVX_FaceResult* faces, int32_t level,
                               int32_t width, int32_t height, int32_t dir, int32_t bAllFaces);

/* ---- Feature path of the pairwise match ---- */

/* Each pair match holds one process-wide lock: the feature modules' pool handles are shared. */

/* Matches capture A to capture B on pyramid level `level` into B's match list of direction dir.
 * MERR_NONE (also when the views do not overlap), MERR_INVALID_PARAM (bad arguments, or a pyramid
 * without that level), MERR_NO_MEMORY, MERR_ALIGN_FAILED, or the feature object's creation code. */
ZVT_API int32_t RMMOrbMatchPair(int32_t A, int32_t B, int32_t level, int32_t dir, PoolHeader* pool,
                                DRML_Context* ctx, int32_t bWarp);
/* ORB match of two corner sets filtered by the capture offsets; on success *array (from the work
 * pool) holds *n RANSAC inliers and belongs to the caller. */
ZVT_API int32_t RMMOrbMatchFiltered(DRML_Context* ctx, MatchPoint** array, QimrPoint* cornersA, QimrPoint* cornersB,
                                    int32_t* nA, int32_t* nB, DRML_FrameRecord* recordA,
                                    DRML_FrameRecord* recordB, QimrImage* imageA, QimrImage* imageB,
                                    int32_t level, int32_t* n, int32_t A, int32_t B);
/* The same, filtered around the full-resolution displacement (dx0, dy0). */
ZVT_API int32_t RMMOrbMatch(DRML_Context* ctx, MatchPoint** array, QimrPoint* cornersA, QimrPoint* cornersB,
                            int32_t* nA, int32_t* nB, DRML_FrameRecord* recordA, DRML_FrameRecord* recordB,
                            QimrImage* imageA, QimrImage* imageB, int32_t level, int32_t* n, int32_t A, int32_t B,
                            int32_t dx0, int32_t dy0);
/* BRIEF match of the whole level images. MERR_NONE, MERR_INVALID_PARAM, MERR_NO_MEMORY,
 * RMM_LINK_DROPPED (B's wrap link to A was removed) or MERR_ALIGN_FAILED. */
#define RMM_LINK_DROPPED 5
ZVT_API int32_t RMMBriefMatchPair(int32_t A, int32_t B, int32_t level, int32_t dir, PoolHeader* pool,
                                  DRML_Context* ctx);
/* 1 when B's view overlaps A's (rects of the overlap in each), 0 when not. */
ZVT_API int32_t RMMOverlapFromRotation(const MTMMatrix3* RA, const MTMMatrix3* RB, int32_t w, int32_t h, double f,
                                       QimrRect* rectA, QimrRect* rectB);
/* *out: 0 no faces in either, 1 A's largest face is larger, else 2. */
ZVT_API void RMMCompareLargestFaces(const HVX_FaceResult* faceA, const HVX_FaceResult* faceB, int32_t* out);
ZVT_API void RMMFilterPointsInRect(QimrPoint* points, int32_t* count, const QimrRect* rect);
ZVT_API void RMMFilterMatchesByShift(MatchRecord* matches, int32_t* count, const QimrPoint* cornersA,
                                     const QimrPoint* cornersB, int32_t offAx, int32_t offAy, int32_t offBx,
                                     int32_t offBy, int32_t bVert, int32_t level, int32_t limY, int32_t limX);

/* ---- Robust match drivers ---- */

/* One pair match for the global alignment: the list, foreground list (may be null), relative rotation
 * and match value of the match into the outputs, *found 1 when it held; B's match list and relative
 * rotation of dir are left as they were. Always 0. */
ZVT_API int32_t YRN_RMMOneRobustMatchRun_GlobalAlign(DRML_Context* ctx, int32_t A, int32_t B, int32_t dir,
                                                     MatchPointList* list, MatchPointList* foregroundList,
                                                     MTMMatrix3* rotation, double* matchValue, int32_t* found);
/* Pair rule: 0 one warped match on level 0, 1 the feature match on the feature level. */
ZVT_API int32_t RMMPairRowTest(DRML_Context* ctx, int32_t A, int32_t B);
/* Coarse to fine over all levels into B's record (template path, BRIEF on the feature level). */
ZVT_API int32_t YRN_RMMOneRobustMatchRun(DRML_Context* ctx, int32_t A, int32_t B, int32_t dir);
/* Re-matches the linked captures of every row at one level. */
ZVT_API int32_t YRN_RMMRobustMatchRun(DRML_Context* ctx, int32_t bByOffset, int32_t level, int32_t progressStart,
                                      int32_t progressEnd);

/* ==== end of pairwise matching ==== */

ZVT_EXTERN_C_END

#endif
