/* Face detector kit: aligned and bump memory, storages and sequences, detector images and integral
 * images, model-table cascades and their evaluation, the work-image zoom and the face engine's
 * public records. Plain C. Byte sizes quoted in comments are those of the 32-bit target. */
#ifndef ZVT_FACE_DETECT_H
#define ZVT_FACE_DETECT_H

#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* ---- Aligned blocks and bump memory ---- */

/* Largest request of the aligned allocator. */
#define QZ_ALLOC_MAX 0x40000000u

/* A piece the bump manager had to take from the aligned allocator because its pool was short;
 * kept on a list so that destroying the manager frees it. */
typedef struct qzMemFallback {
    struct qzMemFallback* pNext;
} qzMemFallback;

/* Bump manager: 4-byte pieces (pointer-size pieces on wider hosts) of a pool right behind the
 * header. */
typedef struct qzMemManager {
    uint8_t* pu8Base;
    MMemMgr hMemMgr;
    int32_t i32Used;
    int32_t i32Size;
    qzMemFallback* pFallback;
} qzMemManager;

ZVT_API void* fpqz_qzAlloc(uint32_t u32Size, MMemMgr hMemMgr);
ZVT_API void fpqz_qzFree(void* ppv, MMemMgr hMemMgr); /* ppv: address of the pointer */
ZVT_API qzMemManager* fpqz_qzCreateMemManager(int32_t i32Size, MMemMgr hMemMgr);
ZVT_API void* fpqz_qzAllocMem(uint32_t u32Size, qzMemManager* pMgr);
ZVT_API void fpqz_qzRewindMemManager(qzMemManager* pMgr);
ZVT_API void fpqz_qzDestroyMemManager(qzMemManager** ppMgr);

/* ---- Block storage and sequences ---- */

#define QZ_STORAGE_SIGNATURE 0x42890000u
#define QZ_SEQ_SIGNATURE 0x42990000u
#define QZ_STORAGE_BLOCK_DEFAULT 8064

typedef struct qzMemBlock {
    struct qzMemBlock* pPrev;
    struct qzMemBlock* pNext;
} qzMemBlock;

typedef struct qzMemStorage {
    uint32_t u32Signature;
    qzMemBlock* pBottom;
    qzMemBlock* pTop;
    struct qzMemStorage* pParent;
    int32_t i32BlockSize; /* bytes per block including its header, a multiple of 8 */
    int32_t i32FreeSpace; /* bytes still free at the end of pTop, a multiple of 8 */
} qzMemStorage;

typedef struct qzSeqBlock {
    struct qzSeqBlock* pPrev;
    struct qzSeqBlock* pNext;
    int32_t i32StartIndex;
    int32_t i32Count; /* elements; bytes of space while the block is on the free list */
    uint8_t* pData;
} qzSeqBlock;

typedef struct qzSeq {
    uint32_t u32Flags;
    int32_t i32HeaderSize;
    struct qzSeq* pHPrev;
    struct qzSeq* pHNext;
    struct qzSeq* pVPrev;
    struct qzSeq* pVNext;
    int32_t i32Total;
    int32_t i32ElemSize;
    uint8_t* pBlockMax;
    uint8_t* pPtr;
    int32_t i32DeltaElems;
    qzMemStorage* pStorage;
    qzSeqBlock* pFreeBlocks;
    qzSeqBlock* pFirst;
} qzSeq;

/* Non-zero when a and b belong to one class. */
typedef int32_t (*qzSeqPredicate)(const void* a, const void* b, void* pUserData);

ZVT_API qzMemStorage* fpqz_qzCreateMemStorage(int32_t i32BlockSize, MMemMgr hMemMgr);
ZVT_API qzMemStorage* fpqz_qzCreateChildMemStorage(qzMemStorage* pParent, MMemMgr hMemMgr);
ZVT_API void fpqz_qzClearMemStorage(qzMemStorage* pStorage, MMemMgr hMemMgr);
ZVT_API void fpqz_qzReleaseMemStorage(qzMemStorage** ppStorage, MMemMgr hMemMgr);
/* i32HeaderSize is at least sizeof(qzSeq) (56 on the 32-bit target). */
ZVT_API qzSeq* fpqz_qzCreateSeq(int32_t i32Flags, int32_t i32HeaderSize, int32_t i32ElemSize,
                                qzMemStorage* pStorage, MMemMgr hMemMgr);
ZVT_API void* fpqz_qzSeqPush(qzSeq* pSeq, const void* pElem, MMemMgr hMemMgr);
ZVT_API void* fpqz_qzGetSeqElem(const qzSeq* pSeq, int32_t i32Index, qzSeqBlock** ppBlock);
ZVT_API void fpqz_qzClearSeq(qzSeq* pSeq);
ZVT_API int32_t fpqz_qzPartitionSeq(MMemMgr hMemMgr, qzSeq* pSeq, qzMemStorage* pStorage, qzSeq** ppLabels,
                                    qzSeqPredicate fnPredicate, void* pUserData, int32_t bSetFlag);

/* ---- Detector images, matrix views and integral images ---- */

#define QZ_IMAGE_TAG 28 /* i32Size of every qzImage, also on wider hosts */
#define QZ_DEPTH_8U 8u
#define QZ_DEPTH_SIGN 0x80000000u
#define QZ_DEPTH_16S 0x80000010u
#define QZ_DEPTH_32S 0x80000020u
#define QZ_DEPTH_64S 0x80000040u

typedef struct qzImage {
    int32_t i32Size; /* QZ_IMAGE_TAG */
    int32_t i32Width;
    int32_t i32Height;
    uint32_t u32Depth; /* bits per channel, top bit for signed values */
    int32_t i32Channels;
    int32_t i32Pitch; /* row bits rounded up to 32, in bytes */
    uint8_t* pu8Data;
} qzImage;

#define QZ_MAT_MAGIC 0x42420000u
#define QZ_MAT_CONTINUOUS 512u
#define QZ_TYPE_8U 0
#define QZ_TYPE_8S 1
#define QZ_TYPE_16S 2
#define QZ_TYPE_32S 3
#define QZ_TYPE_32F 4
#define QZ_TYPE_64F 5
#define QZ_TYPE_64S 6

typedef struct qzMat {
    uint32_t u32Type; /* QZ_MAT_MAGIC | element type (bits 0-4) | QZ_MAT_CONTINUOUS */
    int32_t i32Step;  /* row pitch in bytes */
    int32_t* pi32RefCount;
    uint8_t* pData;
    int32_t i32Rows;
    int32_t i32Cols;
} qzMat;

/* Element type by (depth & 255) / 4 (+1 for signed depths); -1 unsupported. */
extern ZVT_API_VAR const int8_t fpqz_cvDepthToType[18];
/* Bytes per element by type code (bits 0-2) and channel count (bits 3-4). */
extern ZVT_API_VAR const int32_t fpqz_cvPixSize[32];
/* trunc(2^20 * ln(i + 1)). */
extern ZVT_API_VAR const int32_t fpqz_qzLogTab[256];
/* i * i. */
extern ZVT_API_VAR const int32_t fpqz_qz8x32fSqrTab[256];
/* floor(16 * sqrt(i)) for i < 256; the rest 0. */
extern ZVT_API_VAR const int32_t qzSquareRootTable[292];

/* A view of a qzImage or qzMat: the output view, the matrix itself, or null for anything else
 * (no pixels, a non-positive size, an unsupported depth or channel count, a pitch shorter than a
 * row). *pi32Coi, when given, is set to 0. */
ZVT_API qzMat* fpqz_qzGetMat(const void* pArr, qzMat* pMat, int32_t* pi32Coi);

ZVT_API qzImage* fpqz_qzCreateImageHeader(int32_t i32Width, int32_t i32Height, uint32_t u32Depth,
                                          int32_t i32Channels, uint8_t* pu8Data, qzMemManager* pMgr);
ZVT_API qzImage* fpqz_qzCreateImage(int32_t i32Width, int32_t i32Height, uint32_t u32Depth, int32_t i32Channels,
                                    qzMemManager* pMgr);

/* Integral (w+1) x (h+1) of an 8-bit image; sum 32-bit, square sum (optional) 32-bit (or 64-bit
 * for fpqz_qzIntegral). A mismatch leaves the destinations untouched. */
ZVT_API void fpqz_qzIntegral_smallrect(const void* pSrc, void* pSum, void* pSqSum);
ZVT_API void fpqz_qzIntegral(const void* pSrc, void* pSum, void* pSqSum);

/* Level integrals: 16-bit sums (mod 65536) with a 32-bit running row behind row h, 32-bit square
 * sums; pitches in bytes. SPARSE_FT sums pixels, FT and FD halved pixels; FD keeps a 64-bit
 * running square row behind row h. */
ZVT_API void iqzIntegralImage_8u16u_32s_C1R_SPARSE_FT(const uint8_t* pu8Src, int32_t i32SrcPitch, uint16_t* pu16Sum,
                                                      int32_t i32SumPitch, uint32_t* pu32SqSum, int32_t i32SqPitch,
                                                      int32_t i32Width, int32_t i32Height);
ZVT_API void iqzIntegralImage_8u16u_32s_C1R_FT(const uint8_t* pu8Src, int32_t i32SrcPitch, uint16_t* pu16Sum,
                                               int32_t i32SumPitch, uint32_t* pu32SqSum, int32_t i32SqPitch,
                                               int32_t i32Width, int32_t i32Height);
ZVT_API void iqzIntegralImage_8u16u_32s_C1R_FD(const uint8_t* pu8Src, int32_t i32SrcPitch, uint16_t* pu16Sum,
                                               int32_t i32SumPitch, uint32_t* pu32SqSum, int32_t i32SqPitch,
                                               int32_t i32Width, int32_t i32Height);
/* The scan's variant: pixels summed as they are, 64-bit running square row. */
ZVT_API void iqzIntegralImage_8u16u_32s_C1R_Sparse_32shift(const uint8_t* pu8Src, int32_t i32SrcPitch,
                                                          uint16_t* pu16Sum, int32_t i32SumPitch, uint32_t* pu32SqSum,
                                                          int32_t i32SqPitch, int32_t i32Width, int32_t i32Height);

/* Level image of 2^level boxes (level 0 to 4) from a 16-bit level integral. */
ZVT_API void fpqz_ComputeimgpyramidbasedonIntegral(qzImage* pDst, const qzImage* pSum16, int32_t i32Width,
                                                   int32_t i32Height, int32_t i32Level, int32_t i32X0, int32_t i32Y0);

ZVT_API int32_t qzISqrt32(int32_t i32Value);
ZVT_API uint32_t qzISqrt64(uint32_t u32Low, uint32_t u32High);

/* ---- Model tables and cascades ---- */

/* Entries of every feature lookup table. */
#define QZ_LUT_BINS 48
#define QZ_LUT_KINDS 11
#define QZ_SPARSE_KINDS 4

/* A rectangle of a table feature in pixels of the 20 x 20 window. */
typedef struct qzLUTHidRect {
    uint8_t x;
    uint8_t y;
    uint8_t width;
    uint8_t height;
} qzLUTHidRect;

typedef struct qzLUTHidFeature {
    qzLUTHidRect rcRect[3]; /* whole feature, sub-rectangle, second sub-rectangle (kind 5) */
} qzLUTHidFeature;

typedef struct qzLutParam {
    int32_t i32LutOffset;
    int32_t i32LutScale;
} qzLutParam;

typedef struct qzLUTHidStage {
    int32_t i32Threshold;
    int32_t i32FeatureNum;
    int32_t ai32KindNum[QZ_LUT_KINDS];
    qzLUTHidFeature* pFeatures;
    int32_t** ppi32Offset[4];      /* per rotation: per scale index, the stage's offset words */
    uint32_t** ppu32PackedRect[4]; /* per rotation: cell holding the stage's packed words (scale 1.0) */
    qzLutParam* pi32LutParam;
    const int16_t* pi16LutOwn;    /* kind-1 then kind-5 tables, always the stage's own table */
    const int16_t* pi16LutShared; /* the other kinds; the partner's for a mirrored table */
} qzLUTHidStage;

typedef struct qzLUTHidCascade {
    int32_t i32StageNum;
    int32_t i32ScaleNum;
    int32_t i32WinWidth;
    int32_t i32WinHeight;
    int32_t* pi32WinArea; /* per scale index, 0 the largest scale */
    qzLUTHidStage* pStages;
    qzMat matSum;
    qzMat matSqSum;
    qzMat matSum16;
    void* pSqSumCorner[4]; /* top-left, top-right, bottom-left, bottom-right */
    int32_t* pSumCorner[4];
    uint16_t* pSum16Corner[4];
} qzLUTHidCascade;

typedef struct qzLUTHidSparseStage {
    int32_t i32Threshold;
    int32_t i32FeatureNum;
    const uint16_t* pu16Point; /* point words in the table: two points each */
    int32_t ai32KindNum[QZ_SPARSE_KINDS];
    int32_t* pi32Offset[4];  /* per rotation: one offset per point, or packed pairs (16-bit variant) */
    int32_t* pi32Offset2[4]; /* per rotation: packed pairs into the second level-image set */
    const qzLutParam* pi32LutParam;
    const int16_t* pi16Lut;
} qzLUTHidSparseStage;

typedef struct qzLUTHidSparseCascade {
    int32_t i32StageNum;
    int32_t i32ScaleNum;
    int32_t i32WinWidth;
    int32_t i32WinHeight;
    int32_t* pi32WinArea;
    qzLUTHidSparseStage* pStages;
    qzMat matSum;
    qzMat matSqSum;
    qzMat matSum16;
    qzImage* pLevelImage[4];
    qzImage* pLevelImage2[4];
    void* pSqSumCorner[4];
    uint16_t* pSumCorner[4];
    uint16_t* pSum16Corner[4];
} qzLUTHidSparseCascade;

/* Loaders: pTable points at the table's bytes (4-byte aligned, little-endian words). A non-null
 * partner marks a mirrored table. Null when memory runs out or the table's walk does not hold
 * together (kind counts, no stages, end short of or past the size word, stages unlike the
 * partner's, kind-7 rectangles of equal widths). */
ZVT_API qzLUTHidCascade* fpqz_LoadLUTHidCascade(MMemMgr hMemMgr, const qzLUTHidCascade* pPartner,
                                                const void* pTable, int32_t i32ScaleNum);
ZVT_API qzLUTHidSparseCascade* fpqz_LoadLUTHidSparseCascade(MMemMgr hMemMgr, const qzLUTHidSparseCascade* pPartner,
                                                            const void* pTable, int32_t i32ScaleNum);
/* Free what the loaders took; borrowed tables and partner data stay. Set the pointer to null. */
ZVT_API void ReleaseLUTHidCascade(MMemMgr hMemMgr, qzLUTHidCascade** ppCascade);
ZVT_API void ReleaseLUTHidSparseCascade(MMemMgr hMemMgr, qzLUTHidSparseCascade** ppCascade);

/* Binds the three images and fills the 32-bit point offsets for the four rotations. */
ZVT_API void qzInitialSparseCascade_32shift(qzLUTHidSparseCascade* pCascade, const void* pSum, const void* pSqSum,
                                            const void* pSum16, qzImage* const* ppLevel, const void* pUnused);
/* The same with 16-bit packed offset pairs for two level-image sets. */
ZVT_API void fpqz_InitialSparseCascade(qzLUTHidSparseCascade* pCascade, const void* pSum, const void* pSqSum,
                                       const void* pSum16, qzImage* const* ppLevel, qzImage* const* ppLevel2);

/* Binds the three images (patch integral, square sums, 16-bit sums) and precomputes every
 * feature's offset words for each scale and rotation and its packed words at scale 1.0. */
ZVT_API void fpqz_qzInitialCascade(qzLUTHidCascade* pCascade, const void* pSum, const void* pSqSum,
                                   const void* pSum16);

/* ---- LUT Haar evaluation ---- */

/* Corner pointers of the inner window (the window less a one-pixel border) at this scale. */
ZVT_API void qzSetImagesForHaarClassifierCascade(qzLUTHidCascade* pCascade, int32_t i32Unused, double dScale);
/* Window at (x, y) of the patch integral, rotation 1 to 4 (others run as 4), scale index as bound.
 * 1 passed (score written), 0 no variance or rejected by the first stage, -k rejected by stage k. */
ZVT_API int32_t qzRunLUTHaarClassifierCascade(qzLUTHidCascade* pCascade, int32_t i32X, int32_t i32Y,
                                              int32_t i32Rotation, int32_t i32ScaleIndex, int32_t* pi32Score);
/* Stage sums over 32-bit integral entries from offset words, rotations 1 to 4. */
ZVT_API int32_t qzComputeStageSum(const qzLUTHidStage* pStage, const int32_t* pi32Offset, int32_t i32InvStd,
                                  const int32_t* pi32Window);
ZVT_API int32_t qzComputeStageSum2(const qzLUTHidStage* pStage, const int32_t* pi32Offset, int32_t i32InvStd,
                                   const int32_t* pi32Window);
ZVT_API int32_t qzComputeStageSum3(const qzLUTHidStage* pStage, const int32_t* pi32Offset, int32_t i32InvStd,
                                   const int32_t* pi32Window);
ZVT_API int32_t qzComputeStageSum4(const qzLUTHidStage* pStage, const int32_t* pi32Offset, int32_t i32InvStd,
                                   const int32_t* pi32Window);
/* Stage sums over 16-bit integral entries from packed words; row stride 256 (_8) or 512 (_9). */
ZVT_API int32_t qzComputeShortStageSum_8(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                         const uint16_t* pu16Window);
ZVT_API int32_t qzComputeShortStageSum2_8(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                          const uint16_t* pu16Window);
ZVT_API int32_t qzComputeShortStageSum3_8(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                          const uint16_t* pu16Window);
ZVT_API int32_t qzComputeShortStageSum4_8(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                          const uint16_t* pu16Window);
ZVT_API int32_t qzComputeShortStageSum_9(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                         const uint16_t* pu16Window);
ZVT_API int32_t qzComputeShortStageSum2_9(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                          const uint16_t* pu16Window);
ZVT_API int32_t qzComputeShortStageSum3_9(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                          const uint16_t* pu16Window);
ZVT_API int32_t qzComputeShortStageSum4_9(const qzLUTHidStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                          const uint16_t* pu16Window);
/* Candidate: {window offset in the 16-bit integral, invStd}. 1 passed, -k rejected by stage k;
 * the score is written either way. */
ZVT_API int32_t runClassifier_9(qzLUTHidCascade* pCascade, const int32_t* pi32Candidate, int32_t i32ScaleIndex,
                                int32_t i32Rotation, int32_t* pi32Score, int32_t i32FirstStage);
ZVT_API int32_t runClassifier_8(qzLUTHidCascade* pCascade, const int32_t* pi32Candidate, int32_t i32ScaleIndex,
                                int32_t i32Rotation, int32_t* pi32Score, int32_t i32FirstStage);
/* invStd of candidate pairs {position, invStd}; FT positions are x | y << 8. */
ZVT_API void ComputeInvVar_FT(qzLUTHidCascade* pCascade, int32_t i32Unused, int32_t* pi32Candidates,
                              int32_t i32Count);
ZVT_API void ComputeInvVar_FD(qzLUTHidCascade* pCascade, int32_t i32Unused, int32_t* pi32Candidates,
                              int32_t i32Count);

/* ---- Sparse cascade evaluation ---- */

/* Candidates are pairs {position, invStd}; the scan's positions are x | (y << 9). */
ZVT_API void qzSetImagesForSparseClassifierCascade(qzLUTHidSparseCascade* pCascade, double dScale);
ZVT_API void fpqz_ComputeSparseInvVar_32shift(qzLUTHidSparseCascade* pCascade, int32_t i32ScaleIndex,
                                              int32_t* pi32Candidates, int32_t i32Count);
/* Rotation 1 to 4 (others run as 4), stages from i32FirstStage on: 1 all passed, otherwise -k for
 * the rejecting stage k; the score (mean margin >> 10 over the stages run) is written either way. */
ZVT_API int32_t runSparseClassifier_32shift(qzLUTHidSparseCascade* pCascade, const int32_t* pi32Candidate,
                                            int32_t i32Rotation, int32_t* pi32Score, int32_t i32FirstStage);
ZVT_API int32_t qzSparseStageSum16(const qzLUTHidSparseStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                   const uint8_t* pu8Pixels);
/* Variants for 256-wide images (positions x | (y << 8)) and 16-bit packed offsets. */
ZVT_API int32_t fpqz_runSparseClassifier(qzLUTHidSparseCascade* pCascade, const int32_t* pi32Candidate,
                                         int32_t i32Rotation, int32_t* pi32Score, int32_t i32FirstStage);
ZVT_API int32_t fpqz_ComputeSparseInvVar(qzLUTHidSparseCascade* pCascade, int32_t i32ScaleIndex,
                                         int32_t* pi32Candidates, int32_t i32Count);
ZVT_API int32_t fpqz_qzRunLUTSparseClassifierCascade(qzLUTHidSparseCascade* pCascade, int32_t i32X, int32_t i32Y,
                                                     int32_t i32Rotation, int32_t* pi32Score);
ZVT_API int32_t fpqz_qzRunLUTSparseClassifierCascade_32shift(qzLUTHidSparseCascade* pCascade, int32_t i32X,
                                                             int32_t i32Y, int32_t i32Rotation, int32_t* pi32Score);

/* ---- Face engine records ---- */

/* Orientation codes of detected faces: the angle by which the face is turned in the image, 90
 * with the top of the head toward the image's left edge. */
#define HVX_ORIENT_UNKNOWN 0
#define HVX_ORIENT_0 1
#define HVX_ORIENT_90 2
#define HVX_ORIENT_270 3
#define HVX_ORIENT_180 4
#define HVX_ORIENT_30 5
#define HVX_ORIENT_60 6
#define HVX_ORIENT_120 7
#define HVX_ORIENT_150 8
#define HVX_ORIENT_210 9
#define HVX_ORIENT_240 10
#define HVX_ORIENT_300 11
#define HVX_ORIENT_330 12

/* Face rectangle; right and bottom are inclusive (right = left + size - 1), unlike QimrRect. */
typedef struct HVX_FaceRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} HVX_FaceRect;

/* Result of a detection call; the caller provides both arrays for its maximum face count. */
typedef struct HVX_FaceResult {
    HVX_FaceRect* pFaceRect;
    int32_t i32FaceNum;
    int32_t* pi32FaceOrient;
} HVX_FaceResult;

struct HVX_Engine;
struct HVX_FaceList;

/* What a face engine handle addresses: the engine, its face list and its own result record. */
typedef struct HVX_EngineRecord {
    struct HVX_Engine* pEngine;
    struct HVX_FaceList* pFaceList;
    HVX_FaceResult* pResult;
} HVX_EngineRecord;
typedef HVX_EngineRecord* HVX_EngineHandle;

/* Orientation code of an internal view code (16 * rotation + cascade index, 16 * rotation - 1
 * for a frontal group); HVX_ORIENT_UNKNOWN for any other value. */
ZVT_API int32_t HVX_OrientFromViewCode(int32_t i32ViewCode);

typedef struct HVX_Version {
    int32_t i32Major;
    int32_t i32Minor;
    int32_t i32Revision;
    int32_t i32Build;
    const char* pszVersion;
    const char* pszDate;
    const char* pszCopyright;
} HVX_Version;

extern ZVT_API_VAR const HVX_Version pfqzFD_Version;

/* ---- Work-image zoom and resizers ---- */

/* bZoomInput non-zero: zooms the engine's source image into the work image and draws the chroma
 * search mask; zero: rescales the work image into level image 0 at fLevelScale. MERR_NONE, or
 * MERR_UNSUPPORTED_FORMAT (nothing drawn) for a source format it cannot draw, MERR_INVALID_PARAM
 * for missing images. pFaceList is not read. */
ZVT_API int32_t ZoomFDAndToGray_YUV422(struct HVX_Engine* pFaceEngine, struct HVX_FaceList* pFaceList,
                                       int32_t bZoomInput);
/* The 24-bit branch of the input zoom; 16.16 step. */
ZVT_API void B8G8R8ToYUV420_Bistretch(uint8_t* pu8Dst, int32_t i32DstPitch, int32_t i32DstWidth, int32_t i32DstHeight,
                                      const uint8_t* pu8Src, int32_t i32SrcPitch, int32_t i32SrcWidth,
                                      int32_t i32SrcHeight, qzImage* pMask, int32_t i32Step);
/* Bilinear zoom of the square region of fScale source pixels per destination pixel about the
 * centre (Q10); destination pixels outside the clipped range keep their values. */
ZVT_API void ZoomFDYUV420Y_bilinear_rect(uint8_t* pu8Dst, int32_t i32DstPitch, const uint8_t* pu8Src,
                                         int32_t i32SrcPitch, int32_t i32SrcWidth, int32_t i32SrcHeight,
                                         int32_t i32DstWidth, int32_t i32DstHeight, float fScale, int32_t i32CenterX,
                                         int32_t i32CenterY);
/* Nearest-neighbour resize of one 8-bit plane with one Q10 step for both axes. */
ZVT_API void NNResize_fixZoomLevel(uint8_t* pu8Dst, int32_t i32DstPitch, int32_t i32DstWidth, int32_t i32DstHeight,
                                   const uint8_t* pu8Src, int32_t i32SrcPitch, int32_t i32Step);
/* Nearest-neighbour packed Y0 U Y1 V to three planes; rows of the width rounded down to 4. */
ZVT_API void ZoomFDYUV_YUV422(uint8_t* pu8DstY, uint8_t* pu8DstU, uint8_t* pu8DstV, int32_t i32SrcPitch,
                              int32_t i32Step, int32_t i32DstPitch, const uint8_t* pu8Src, int32_t i32DstWidth,
                              int32_t i32DstHeight);
/* Area-average resizes through a 32-bit integral of the source; pi32Table holds 2n + 2 entries,
 * n the larger destination side. */
ZVT_API void qzResize_area_rect(int32_t* pi32Table, const qzImage* pSrc, qzImage* pDst, const qzImage* pIntegral,
                                int32_t i32SrcWidth, int32_t i32SrcHeight, int32_t i32DstWidth, int32_t i32DstHeight,
                                float fScale, int32_t i32CenterX, int32_t i32CenterY);
ZVT_API void qzResize_area(int32_t* pi32Table, const qzImage* pSrc, qzImage* pDst, const qzImage* pIntegral,
                           int32_t i32SrcWidth, int32_t i32SrcHeight, int32_t i32DstWidth, int32_t i32DstHeight);

/* ---- Detections, grouping, scanning, the driver and the face engine ---- */

/* Face engine results besides MERR_NONE, MERR_INVALID_PARAM and MERR_NO_MEMORY. */
#define HVX_ERR_MODEL_LOAD 1

/* One detection: 28 bytes. Inside the pairwise merge i32Height holds the group label. */
typedef struct qzDetection {
    int32_t i32Score;
    int32_t i32ViewCode; /* 16 * rotation + cascade index; a frontal group 16 * rotation - 1 */
    int32_t i32X;
    int32_t i32Y;
    int32_t i32Width;
    int32_t i32Height;
    int32_t i32Neighbours;
} qzDetection;

/* Called with the engine's own result record; its result is not read. */
typedef int32_t (*HVX_FaceCallback)(HVX_FaceResult* pResult, void* pUserData);

ZVT_API int32_t IsSameFaceCandidate(const qzDetection* pA, const qzDetection* pB);
ZVT_API void FDGroupCandidates(MMemMgr hMemMgr, qzSeq* pSrcSeq, qzSeq* pDstSeq, struct HVX_Engine* pEngine);
ZVT_API int32_t FDAssociateFaces(struct HVX_FaceList* pFaceList, struct HVX_Engine* pEngine, qzSeq* pGroupSeq,
                                 qzSeq* pScratchSeq, MMemMgr hMemMgr, HVX_FaceResult* pResult,
                                 HVX_FaceCallback fnFaceCallback, void* pUserData);
ZVT_API int32_t FDGroupSeqElement(MMemMgr hMemMgr, qzSeq* pSeq, struct HVX_Engine* pEngine, qzDetection* pOut);
ZVT_API void FDPurifyFaceSeqEle(MMemMgr hMemMgr, qzSeq* pSeq, qzSeq* pScratchSeq);
ZVT_API int32_t FDGroupSeqEleandDataAssociation(MMemMgr hMemMgr, qzSeq* pSeq, qzSeq* pGroupSeq, qzSeq* pScratchSeq,
                                                struct HVX_Engine* pEngine, struct HVX_FaceList* pFaceList,
                                                HVX_FaceResult* pResult, HVX_FaceCallback fnFaceCallback,
                                                void* pUserData);
ZVT_API int32_t CollectRemainRect(MMemMgr hMemMgr, struct HVX_Engine* pEngine);
ZVT_API void fpqz_qzFDExpSmooth(HVX_FaceResult* pResult, struct HVX_FaceList* pFaceList, struct HVX_Engine* pEngine);
ZVT_API void ResizeRectangle(HVX_FaceRect* pOut, int32_t i32Left, int32_t i32Top, int32_t i32Right,
                             int32_t i32Bottom, float fScale);

/* Limits in Q10: (level size - 20) << 10. The count never passes i32Capacity entries. */
ZVT_API void FDCollectCandidatePositions(struct HVX_Engine* pEngine, int32_t* pi32Candidates, int32_t* pi32Count,
                                         int32_t i32YLimit, int32_t i32Step, int32_t i32XLimit,
                                         int32_t i32Capacity);
ZVT_API int32_t FDScanSparseCascade(MMemMgr hMemMgr, struct HVX_FaceList* pFaceList,
                                    qzLUTHidSparseCascade* pCascade, int32_t* pi32Candidates, int32_t i32Rotation,
                                    int32_t i32Count, qzSeq* pDetectSeq, struct HVX_Engine* pEngine,
                                    int32_t i32SkipDistance, int32_t i32CascadeIndex);
ZVT_API int32_t FDScanSparseCascadeShort(MMemMgr hMemMgr, struct HVX_FaceList* pFaceList,
                                         qzLUTHidSparseCascade* pCascade, int32_t* pi32Candidates,
                                         int32_t i32Rotation, int32_t i32Count, qzSeq* pDetectSeq,
                                         struct HVX_Engine* pEngine, int32_t i32SkipDistance,
                                         int32_t i32CascadeIndex);
ZVT_API void FDPushDetection(MMemMgr hMemMgr, const int32_t* pi32Candidate, qzLUTHidSparseCascade* pCascade,
                             qzSeq* pDetectSeq, int32_t i32Score, int32_t i32CascadeIndex, int32_t i32Rotation,
                             struct HVX_Engine* pEngine);
ZVT_API int32_t IsPositionInFaceRects(const qzSeq* pRectSeq, int32_t i32Position);
ZVT_API void TransformFaceRectsToDetectionCoordinates(MMemMgr hMemMgr, struct HVX_FaceList* pFaceList,
                                                      qzSeq* pRectSeq, struct HVX_Engine* pEngine);
ZVT_API int32_t TransformImageCoordinatestoDetectionCoordinatesFD(int32_t i32X, int32_t i32Y, int32_t i32Size,
                                                                  struct HVX_Engine* pEngine, int32_t* pi32X,
                                                                  int32_t* pi32Y, int32_t* pi32Size);
ZVT_API void FDVerifyNewFaces(MMemMgr hMemMgr, struct HVX_FaceList* pFaceList, struct HVX_Engine* pEngine);
ZVT_API void fpqz_GetHaarEdgeSumMap(struct HVX_Engine* pEngine, int32_t i32Mode);

ZVT_API int32_t fpqz_qzHaarDetectObjects(MMemMgr hMemMgr, HVX_EngineHandle hFaceEngine, qzMemStorage* pStorage,
                                         HVX_FaceCallback fnFaceCallback, void* pUserData);
ZVT_API void UpdateMaxFaceFactor(struct HVX_Engine* pEngine, struct HVX_FaceList* pFaceList);

/* Face engine calls. i32OrientPriority 2 to 9 (others stored as 2), i32Scale sets the work size
 * 20 * scale (2 to 24), i32MaxFaceNum at least 1. */
ZVT_API int32_t HVX_InitialFaceEngine(MMemMgr hMemMgr, HVX_EngineHandle* phFaceEngine, int32_t i32OrientPriority,
                                      int32_t i32Scale, int32_t i32MaxFaceNum);
ZVT_API int32_t HVX_StillImageFaceDetection(MMemMgr hMemMgr, HVX_EngineHandle hFaceEngine, QimrImage* pInputImage,
                                            HVX_FaceResult* pFaceResult, HVX_FaceCallback fnFaceCallback,
                                            void* pUserData);
ZVT_API int32_t HVX_UninitialFaceEngine(MMemMgr hMemMgr, HVX_EngineHandle hFaceEngine);
ZVT_API int32_t HVX_SetFaceOutPriority(HVX_EngineHandle hFaceEngine, int32_t i32Priority);
ZVT_API const HVX_Version* Velkor_Face_Detection_GetVersion(void);

ZVT_EXTERN_C_END

#endif
