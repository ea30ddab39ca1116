/* Motion tracking: matrix and image kit, filters, corners, optical flow, point tracker, block-match tracker, gyroscope reader. Plain C. */
#ifndef ZVT_TRACKING_H
#define ZVT_TRACKING_H

#include <semaphore.h>

#include "zvt_platform.h"
#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* ---- result codes ---- */

/* Results of the tracking kit and the point tracker: 0 or one of these negative codes. (The
 * block-match tracker answers the MERR_* codes instead.) */
#define CM_OK 0
/* Width, window or kernel size out of range, an odd pyramid width, a row step not positive. */
#define CM_ERR_SIZE (-1)
/* Null pointer, not a kit array, missing data; ZVT_cmCreateData also for no memory. */
#define CM_ERR_NULL (-2)
#define CM_ERR_NO_MEMORY (-3)
/* Box filter state whose scale is not 1. */
#define CM_ERR_SCALE (-4)
/* Unknown flag bit or criteria type, a ready flag without pyramid data. */
#define CM_ERR_FLAG (-9)
/* Count, levels, anchor or derivative order out of range. */
#define CM_ERR_RANGE (-11)
/* Corner search on an image that is not 8-bit single-channel. */
#define CM_ERR_NOT_GREY (-12)
/* An argument the call cannot use: pyramid buffer too small, wanted count below 1, a header
 * that already has data or is of neither kind, unknown kernel order or data type. */
#define CM_ERR_BAD_ARG (-14)
/* Filter channel count outside 1..4. */
#define CM_ERR_CHANNELS (-102)
/* Element types or channel counts unsupported or different; unknown tracker image mode. */
#define CM_ERR_FORMAT (-104)
/* Sizes or row steps differ; a packed frame not of the tracker's size. */
#define CM_ERR_SIZE_MISMATCH (-105)
/* Data type or element depth unsupported or different. */
#define CM_ERR_DEPTH (-108)
/* Three or fewer matched pairs: no shift measured (also every start-over frame). */
#define CM_ERR_NO_PAIRS (-110)
/* Four to six matched pairs. */
#define CM_ERR_FEW_PAIRS (-111)

/* ---- kit_records ---- */

/* Element type of a matrix (5 bits): bits 0-2 depth code, bits 3-4 channel count minus one. */
#define CM_8U 0
#define CM_8S 1
#define CM_16U 2
#define CM_16S 3
#define CM_32S 4
#define CM_32F 5
#define CM_64F 6
#define CM_MAKETYPE(depth, channels) ((depth) + (((channels) - 1) << 3))

/* Upper 16 bits of a matrix header's first word; 0x200 marks rows without gaps. */
#define CM_MAT_MAGIC 0x42420000u
#define CM_MAT_MAGIC_MASK 0xFFFF0000u
#define CM_MAT_CONT_FLAG 0x200u
/* First word of every image header. */
#define CM_IMAGE_HEADER_SIZE 40

/* Image depths: bits per channel, the sign bit marking signed integers. */
#define CM_IMG_DEPTH_SIGN ((int32_t)0x80000000u)
#define CM_IMG_DEPTH_1U 1
#define CM_IMG_DEPTH_8U 8
#define CM_IMG_DEPTH_16U 16
#define CM_IMG_DEPTH_32F 32
#define CM_IMG_DEPTH_8S ((int32_t)(0x80000000u | 8u))
#define CM_IMG_DEPTH_16S ((int32_t)(0x80000000u | 16u))
#define CM_IMG_DEPTH_32S ((int32_t)(0x80000000u | 32u))

/* Matrix view: 24 bytes on the 32-bit target. */
typedef struct cmMat {
    uint32_t u32Type;      /* CM_MAT_MAGIC | CM_MAT_CONT_FLAG? | element type */
    int32_t i32Step;       /* bytes per row, 0 for a single row */
    int32_t* pi32RefCount; /* head of the data block made by ZVT_cmCreateData, or null */
    uint8_t* pu8Data;
    int32_t i32Rows;
    int32_t i32Cols;
} cmMat;

/* Image with aligned rows: 40 bytes on the 32-bit target. */
typedef struct cmImage {
    int32_t i32HeaderSize; /* always CM_IMAGE_HEADER_SIZE */
    int32_t i32Channels;
    int32_t i32Depth;      /* CM_IMG_DEPTH_* */
    int32_t i32Origin;
    int32_t i32Width;
    int32_t i32Height;
    int32_t i32ImageSize;  /* i32Height * i32WidthStep */
    uint8_t* pu8Data;
    int32_t i32WidthStep;
    uint8_t* pu8DataOrigin; /* start of the allocated block */
} cmImage;

typedef struct cmSize {
    int32_t i32Width;
    int32_t i32Height;
} cmSize;

/* A kit array: a cmMat or a cmImage, told apart by the first word. */
typedef void cmArr;

/* Bytes per element by full 5-bit element type. */
ZVT_API_VAR extern const int32_t icmInt32PixSize[32];
/* Image depth to matrix depth code at ((depth & 255) >> 2) + (1 for signed); -1 where none. */
ZVT_API_VAR extern const int8_t icmInt8DepthToType[18];
/* q14 central difference and q14 3/32, 10/32, 3/32 smoothing taps. */
ZVT_API_VAR extern const int32_t ZVT_kerX[3];
ZVT_API_VAR extern const int32_t ZVT_kerY[3];
/* Entry i is i in q14. */
ZVT_API_VAR extern const int32_t icmf8x32fpTab[256];

/* floor(a * b / 16384) for q14 operands, without a 64-bit product (wraps in 32 bits). */
ZVT_API int32_t ZVT_QJ_Mul(int32_t a, int32_t b);

/* 32-byte aligned block; only ZVT_cmFree releases it. Null above 0x40000000 bytes. */
ZVT_API void* ZVT_cmAlloc(MMemMgr hMemMgr, uint32_t size);
ZVT_API void ZVT_cmFree(MMemMgr hMemMgr, void** pp);

ZVT_API cmMat* ZVT_cmInitMatHeader(cmMat* mat, int32_t rows, int32_t cols, int32_t type, void* data,
                                   int32_t step);
ZVT_API cmMat* ZVT_cmCreateMatHeader(MMemMgr hMemMgr, int32_t rows, int32_t cols, int32_t type);
ZVT_API cmMat* ZVT_cmCreateMat(MMemMgr hMemMgr, int32_t rows, int32_t cols, int32_t type);
ZVT_API cmImage* ZVT_cmInitImageHeader(cmImage* image, cmSize size, int32_t depth, int32_t channels,
                                       int32_t origin, int32_t align);
ZVT_API cmImage* ZVT_cmCreateImageHeader(MMemMgr hMemMgr, cmSize size, int32_t depth,
                                         int32_t channels);
ZVT_API cmImage* ZVT_cmCreateImage(MMemMgr hMemMgr, cmSize size, int32_t depth, int32_t channels);
/* 0, CM_ERR_BAD_ARG for a header that is neither kind or already has data, CM_ERR_NULL for no
 * memory. */
ZVT_API int32_t ZVT_cmCreateData(MMemMgr hMemMgr, cmArr* arr);
ZVT_API void cmDecRefData(MMemMgr hMemMgr, cmMat* mat);
ZVT_API void ZVT_cmReleaseData(MMemMgr hMemMgr, cmArr* arr);
ZVT_API void ZVT_cmReleaseImageHeader(MMemMgr hMemMgr, cmImage** pp);
ZVT_API void ZVT_cmReleaseImage(MMemMgr hMemMgr, cmImage** pp);
ZVT_API void ZVT_cmReleaseMat(MMemMgr hMemMgr, cmMat** pp);
/* A matrix itself, or a view of an image through the caller's header (not owning the data). */
ZVT_API cmMat* ZVT_cmGetMat(const cmArr* arr, cmMat* header);
ZVT_API cmSize ZVT_cmGetSize(const cmArr* arr);

/* ---- filters ---- */

/* Data types of the filter states (element sizes 1, 2, 4, 4). */
#define ICM_DATA_8U 1
#define ICM_DATA_16S 4
#define ICM_DATA_32S 7
#define ICM_DATA_32F 9

/* Kernel-type word: bits 0-7 x kernel type, bits 8-15 y kernel type, and these flags. */
#define ICM_KERNEL_SEPARABLE 0x10000
#define ICM_KERNEL_MASK 0x20000

/* Stripe stages of the striped filters; 0 filters a whole image in one call. */
#define ICM_STAGE_START 1
#define ICM_STAGE_END 2
#define ICM_STAGE_MIDDLE 4

/* State of a striped filter: kernel, ring of input rows and the rows held between stripes. */
typedef struct icmFilterState icmFilterState;

/* 5x5 Gaussian pyramid-down (taps 1 4 6 4 1, mirrored borders). size: bytes of i32 scratch. */
ZVT_API int32_t ZVT_icmPyrDownGetBufSize_Gauss5x5_C1R(int32_t width, int32_t height,
                                                      int32_t dataType, int32_t* size);
/* Destination of the even-cropped source (evenSize = width & ~1, height & ~1). */
ZVT_API int32_t ZVT_icmPyrDown_Gauss5x5_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                               int32_t dstStep, cmSize evenSize, int32_t* buffer);
/* Recomputes the last destination columns and rows from the full source (odd sizes). */
ZVT_API int32_t ZVT_icmPyrDownBorder_8u_C1R(const uint8_t* src, int32_t srcStep, cmSize srcSize,
                                            uint8_t* dst, int32_t dstStep, cmSize dstSize,
                                            int32_t* buffer);

ZVT_API int32_t ZVT_icmFilterInitAlloc(MMemMgr hMemMgr, int32_t width, int32_t dataType,
                                       int32_t channels, int32_t kernelW, int32_t kernelH,
                                       int32_t anchorX, int32_t anchorY, const void* kernel,
                                       int32_t kernelType, icmFilterState** state);
/* aperture -1 is the 3x3 Scharr kernel. */
ZVT_API int32_t ZVT_icmSobelInitAlloc(MMemMgr hMemMgr, int32_t width, int32_t dataType,
                                      int32_t aperture, int32_t orderX, int32_t orderY,
                                      icmFilterState** state);
ZVT_API int32_t ZVT_icmBlurInitAlloc(MMemMgr hMemMgr, int32_t width, int32_t dataType,
                                     int32_t channels, int32_t ksize, icmFilterState** state);
ZVT_API int32_t ZVT_icmFilterFree(MMemMgr hMemMgr, icmFilterState** state);
/* Writes size entries (the array has room for size + 1); returns the kernel type or
 * CM_ERR_BAD_ARG. */
ZVT_API int32_t icmCalcSobelKernel(int32_t* kernel, int32_t order, int32_t size, int32_t dataType);
/* A call on h rows writes h - 1 rows (start), h (middle), h + 1 (end) or h (whole image) and
 * stores that count in size->i32Height. */
ZVT_API int32_t ZVT_icmSobel_8u16s_C1R(const uint8_t* src, int32_t srcStep, int16_t* dst,
                                       int32_t dstStep, cmSize* size, icmFilterState* state,
                                       int32_t stage);
/* 3x3 box sum over three interleaved i32 channels; src and dst may be the same rows. */
ZVT_API int32_t ZVT_icmBlur_32s_CnR(const int32_t* src, int32_t srcStep, int32_t* dst,
                                    int32_t dstStep, cmSize* size, icmFilterState* state,
                                    int32_t stage);

/* 32-bit elements above threshold (signed) are kept, the others become 0. */
ZVT_API int32_t ZVT_cmThreshold(const cmArr* src, cmArr* dst, int32_t threshold);
ZVT_API int32_t cmThresholdWithMask(const cmMat* src, cmMat* dst, int32_t threshold,
                                    const uint8_t* mask, const QimrPoint* origin);
/* Packed 24-bit rows (4-byte aligned) to grey; bgr 0 reads R, G, B. */
ZVT_API int32_t cmRGB24ToGrey(const uint8_t* src, int32_t width, int32_t height, cmImage* dst,
                              int32_t bgr);

/* ---- corners ---- */

/* Strongest corners of an 8-bit single-channel image, at least the minimum distances apart.
 * *count: in the most wanted, out the number written. The two last arguments are not read. */
ZVT_API int32_t ZVT_cmGoodFeaturesToTrack(MMemMgr hMemMgr, const cmArr* image, QimrPointF* corners,
                                          int32_t* count, float quality, int32_t minDistX,
                                          int32_t minDistY, const QimrPointF* reservedPoints,
                                          int32_t reservedCount);

/* ---- optical_flow ---- */

#define CMTERM_ITER 1
#define CMTERM_EPS 2

#define CMFLOW_PYR_FIRST_READY 1
#define CMFLOW_PYR_SECOND_READY 2
#define CMFLOW_INITIAL_GUESSES 4

typedef struct cmTermCriteria {
    int32_t i32Type;
    int32_t i32MaxIter;
    float fEpsilon;
} cmTermCriteria;

/* Pyramidal Lucas-Kanade: window holds the half-sizes; status[i] 1 tracked, 0 lost. The memory
 * manager comes last. */
ZVT_API int32_t ZVT_cmCalcOpticalFlowPyrLK(const cmArr* first, const cmArr* second,
                                           cmArr* firstPyramid, cmArr* secondPyramid,
                                           const QimrPointF* firstPoints, QimrPointF* secondPoints,
                                           int32_t count, cmSize window, int32_t levels,
                                           uint8_t* status, float* error, cmTermCriteria criteria,
                                           int32_t flags, MMemMgr hMemMgr);
/* Levels 1..levels of source, one after the other in destination's data (rows (w + 7) & ~7). */
ZVT_API int32_t cmCalcPyramid(MMemMgr hMemMgr, const cmArr* source, cmArr* destination,
                              int32_t levels);

/* ---- point_tracker ---- */

/* Feature-point tracker: at most TKLR_MAX_POINTS points tracked from track image to track image.
 * Image modes: 1 packed 24-bit R,G,B, 2 packed B,G,R (converted to grey), 4 or 8 the caller's
 * 8-bit luma plane used in place. The handle has no lock: one thread at a time. */
#define TKLR_MAX_POINTS 20

typedef struct TKLRTracker {
    cmImage* pGrey;        /* current frame; modes 4 and 8 wrap the caller's plane */
    cmImage* pPrevGrey;    /* previous frame */
    cmImage* pPyramid;     /* pyramid buffers, width x (height / 2) */
    cmImage* pPrevPyramid;
    QimrPointF* pPoints[4]; /* [0] set to track, [1] found, [2] and [3] backward check */
    int32_t i32PointCount;
    int32_t i32ImageMode;
    int32_t i32FlowFlags; /* CMFLOW_* flags of every flow call */
    int32_t bNeedCorners; /* 1: the next frame starts over with fresh corners */
    int32_t i32Direction; /* sweep direction 0..3 (KVNE_DIR_*), -1 unknown */
    QimrRect rcIgnore;    /* no point is kept or extracted inside; all zero: none */
    int32_t i32PyramidLevel;
    QimrPointF ptTrackPoints[TKLR_MAX_POINTS]; /* the set as it stood at the start of the last frame */
    int32_t i32TrackPointCount;
    QimrPointF ptMatchPrev[TKLR_MAX_POINTS]; /* pairs of the last frame that passed the checks */
    QimrPointF ptMatchCur[TKLR_MAX_POINTS];
    int32_t i32MatchCount;
} TKLRTracker;

/* 0, CM_ERR_NULL (null handle pointer) or CM_ERR_NO_MEMORY (nothing stays allocated).
 * reserved1 and reserved2 are not read. The width should be a multiple of 4 and the height even. */
ZVT_API int32_t TKLR_CreateTracker(TKLRTracker** phTracker, int32_t width, int32_t height,
                                   int32_t mode, int32_t reserved1, int32_t reserved2,
                                   MMemMgr hMemMgr);
/* Never frees the caller's luma plane; clears *phTracker. Returns 0. */
ZVT_API int32_t TKLR_DestroyTracker(TKLRTracker** phTracker, MMemMgr hMemMgr);
/* Setters and getters: 0 (or the value read); a null tracker or output is ignored (CM_ERR_NULL,
 * or 0 and -1 for the counts and the direction). Output arrays hold TKLR_MAX_POINTS points. */
ZVT_API int32_t TKLR_SetDirection(TKLRTracker* tracker, int32_t direction);
ZVT_API int32_t TKLR_GetDirection(const TKLRTracker* tracker);
/* Stores the rectangle widened by 20 left and right and 30 above and below. */
ZVT_API int32_t TKLR_SetIgnoreRect(TKLRTracker* tracker, const QimrRect* rect);
/* Size of the set the next frame tracks. */
ZVT_API int32_t TKLR_GetTrackPointCount(const TKLRTracker* tracker);
/* The set the last frame started from. */
ZVT_API int32_t TKLR_GetTrackPoint(const TKLRTracker* tracker, QimrPointF* out, int32_t* count);
ZVT_API int32_t TKLR_GetMatchPointCount(const TKLRTracker* tracker);
/* Current-frame side of the last frame's matched pairs. */
ZVT_API int32_t TKLR_GetMatchPoint(const TKLRTracker* tracker, QimrPointF* out, int32_t* count);
ZVT_API int32_t TKLR_GetMatchPointPairs(const TKLRTracker* tracker, QimrPointF* prevOut,
                                        QimrPointF* curOut, int32_t* count);
/* Debug drawing: crosses of size 10 at the track points and of size 30 at the matched points,
 * black with neutral chroma. 0, MERR_INVALID_PARAM for a null tracker, or the drawing call's
 * code. */
ZVT_API int32_t TKLR_MarkOpticalflowImage(TKLRTracker* tracker, QimrImage* image);

/* ---- global_matching ---- */

/* Per-frame step: tracks the set into frame (the luma plane in modes 4 and 8, rows of the
 * tracker's width step; the packed frame in modes 1 and 2) forward and backward, drops
 * unreliable points, stores the mean shift in *pOffsetX, *pOffsetY (0 when none is measured)
 * and tops the set up with new corners. The
 * sensor pair (both or neither) is the shift the gyroscope expects, in track-image pixels.
 * Tracking runs on pool (null: three short-lived threads and the caller).
 * 0; CM_ERR_NULL null argument; CM_ERR_FORMAT unknown mode; CM_ERR_SIZE_MISMATCH conversion
 * failed; CM_ERR_NO_PAIRS three or fewer matched pairs (every first or start-over frame);
 * CM_ERR_FEW_PAIRS four to six; other negative codes from the flow or the corner search. */
ZVT_API int32_t TKLR_GlobalMatching(TKLRTracker* tracker, const uint8_t* frame,
                                    const float* pSensorX, const float* pSensorY,
                                    float* pOffsetX, float* pOffsetY, MMemMgr hMemMgr,
                                    McvParallelEngine* pool);
/* The same step on a luma plane without the sensor check and the shift, on threads. */
ZVT_API int32_t TKLR_PointTracking(TKLRTracker* tracker, const uint8_t* luma, MMemMgr hMemMgr);

/* ---- return_to_start ---- */

/* Tracks the current set from the last frame into firstLuma (the sweep's first track image, rows
 * of the tracker's width step) without changing the set. On a measurement *pX, *pY receive the
 * mean shift of the matched points and *pFound becomes 1 when more than 9 matched (it is never
 * cleared). 0, or CM_ERR_NULL for a null argument; an empty set or a failure inside leaves the
 * outputs. */
ZVT_API int32_t TKLR_360Detection(TKLRTracker* tracker, const uint8_t* firstLuma, float* pX,
                                  float* pY, int32_t* pFound, MMemMgr hMemMgr,
                                  McvParallelEngine* pool);

/* ---- gyroscope ---- */

/* ---- block_match ---- */

/* Shift between frames from 1-D brightness profiles: the column sums of rcHoriCompare (motion
 * along x) and the row sums of rcVertCompare (motion along y), each matched against a reference
 * frame's profile by the smallest sum of absolute differences. Directions are the capture
 * engine's: 0, 1 along the width, 2, 3 along the height, -1 undetermined. */
typedef struct BMTracker {
    MMemMgr hMemMgr;
    int32_t i32Direction;
    int32_t i32MemSize; /* bytes allocated: record (counted as 100) and the six arrays */
    int32_t i32Width;
    int32_t i32Height;
    uint32_t* pu32CurrHoriProject; /* i32Width entries */
    uint32_t* pu32PreHoriProject;
    uint32_t* pu32CurrVertProject; /* i32Height entries */
    uint32_t* pu32PreVertProject;
    uint32_t* pu32Buffer1; /* max(width, height) entries: coarse search levels */
    uint32_t* pu32Buffer2;
    QimrRect rcHoriCompare;
    QimrRect rcVertCompare;
    int32_t i32OffsetX;
    int32_t i32OffsetY;
    int32_t i32MaxOffsetX; /* search ranges, +- pixels */
    int32_t i32MaxOffsetY;
    int32_t bFirstFrame; /* the next run only records the reference profiles */
} BMTracker;

/* 0, MERR_INVALID_PARAM (null handle pointer, size below 1, unknown direction) or MERR_NO_MEMORY;
 * *phTracker is null on failure. */
ZVT_API int32_t BMTrack_CreateTracker(BMTracker** phTracker, int32_t width, int32_t height,
                                      int32_t direction, MMemMgr hMemMgr);
/* New direction with its regions and ranges; the size must be the tracker's. 0 or 2. */
ZVT_API int32_t BMTrack_ResetTracker(BMTracker* tracker, int32_t width, int32_t height,
                                     int32_t direction);
ZVT_API int32_t BMTrack_SetMaxOffet(BMTracker* tracker, int32_t maxOffsetX, int32_t maxOffsetY);
/* out (or null) = {dx, -dy}: a picture moved by (+mx, +my) gives {-mx, my}. bUpdateReference
 * makes this frame the reference of the next run. */
ZVT_API int32_t BMTrack_Run(BMTracker* tracker, QimrImage* image, float* out,
                            int32_t bUpdateReference);
/* 1 when the reference frame's mean brightness in either region is 34 or less, else 0; 2 null. */
ZVT_API int32_t BMTrack_Check(BMTracker* tracker);
ZVT_API int32_t BMTrack_DestroyTracker(BMTracker** phTracker);

/* Block-match result besides the MERR_* codes: no pair of windows to compare, or too little
 * texture. */
#define BMCORE_NO_MATCH 5

/* Shift s such that first[i] matches second[i - s], within +-maxOffset. *pOffset on entry
 * selects the windows (p > 0: first from index p; p < 0: second from index -p); on success it
 * holds the windows' shift. 0, MERR_INVALID_PARAM (null argument or work array), MERR_NO_MEMORY
 * (Match1D only) or BMCORE_NO_MATCH (window shorter than 2 x maxOffset, or too little texture:
 * then *pOffset is 0). The first profile is changed while matching and restored before the
 * return. */
ZVT_API int32_t BMCore_Match1D(uint32_t* pFirst, uint32_t* pSecond, int32_t length,
                               int32_t* pOffset, int32_t maxOffset, MMemMgr hMemMgr);
ZVT_API int32_t BMCore_Match1DBufferAllocated(uint32_t* pFirst, uint32_t* pSecond, int32_t length,
                                              int32_t* pOffset, int32_t maxOffset,
                                              uint32_t* pBuffer1, uint32_t* pBuffer2);
/* Levels 1: dense search; 2..5 (more counts as 5): coarse to fine over a profile pyramid built in
 * the work arrays (each at least length / 2 + length / 4 + ... entries). Adds the shift to
 * *pOffset. */
ZVT_API int32_t BMCore_Search1D(uint32_t* pFirst, uint32_t* pSecond, int32_t length,
                                int32_t* pOffset, int32_t maxOffset, int32_t i32Levels,
                                uint32_t* pBuffer1, uint32_t* pBuffer2);
/* The w x h box around (cx, cy) clamped to the frame, as rectangle B (bFromB) or A, trimmed so
 * that A = B + offset both lie in the frame. 0, MERR_INVALID_PARAM (null argument) or
 * BMCORE_NO_MATCH (no valid pair). */
ZVT_API int32_t BMCore_CreateCompareRect(int32_t width, int32_t height, const QimrPoint* pptOffset,
                                         int32_t cx, int32_t cy, int32_t w, int32_t h,
                                         QimrRect* prcA, QimrRect* prcB, int32_t bFromB);

/* ---- gyroscope_reader ----
 * Sums the phone's rotation (degrees) from the gyroscope on a thread of its own, and judges whether
 * the phone is still. One reader is active per process. The host talks to it only through
 * run_thread_sensor: 1 starts the thread, 2 waits until waiting events were dispatched once,
 * 3 stops and joins it. */

struct ASensorManager;
struct ASensor;
struct ASensorEventQueue;
struct ALooper;

#define GYRO_CMD_START 1
#define GYRO_CMD_POLL 2
#define GYRO_CMD_STOP 3

#define SENSOR_STATE_UNKNOWN (-1)
#define SENSOR_STATE_STILL 0
#define SENSOR_STATE_MOVING 2

/* Block owned by the track part; only i32StateCode is read. */
#define SENSOR_STATE_BLOCK_SIZE 6064
typedef struct SensorState {
    int32_t i32Lead;      /* 1 */
    int32_t i32StateCode; /* SENSOR_STATE_* */
    int32_t i32Reserved;  /* 0 */
    float fReserved;      /* 1.0 */
} SensorState;

typedef struct NDKSensor {
    struct ASensorEventQueue* sensorEventQueue; /* null until the thread made it, null after release */
    struct ASensorManager* sensorManager;
    const struct ASensor* gyroscopeSensor;      /* null when absent */
    const struct ASensor* accelerometerSensor;
    struct ALooper* looper;                     /* of the gyroscope thread */
    int64_t i64PrevAccTime, i64LastAccTime;     /* event time stamps, ns */
    int64_t i64PrevGyroTime, i64LastGyroTime;
    float fAccX, fAccY, fAccZ;
    float fGyroX, fGyroY, fGyroZ;               /* rad/s */
    int32_t i32Period;                          /* ms: poll time-out; times 1000 the event rate in us */
    float fSumThetaX, fSumThetaY, fSumThetaZ;   /* degrees, from 0 */
    int32_t i32AccReleaseRate, i32GyroReleaseRate; /* ms, rate given just before disabling */
    int32_t i32EventCount;                      /* counted up to 30 */
    SensorState* pState;
    int32_t i32Command;                         /* GYRO_CMD_* */
    MThread hThread;
    MEvent hDoneEvent;
} NDKSensor;

ZVT_API_VAR extern NDKSensor* pSensor;
ZVT_API_VAR extern SynVariable synVariable;
ZVT_API_VAR extern int32_t bInCallback;
ZVT_API_VAR extern sem_t wait_start_signal;
ZVT_API_VAR extern sem_t wait_finish_signal;
/* Tuning constants kept for hosts that read them; the reader does not. */
ZVT_API_VAR extern const int32_t MAX_TILTANGLE;
ZVT_API_VAR extern const float MAX_MAGNITUDE;
ZVT_API_VAR extern const float RADIANS_TO_DEGREES;
ZVT_API_VAR extern const int32_t THRESHOLD_CNT_NOMOVE;
ZVT_API_VAR extern int32_t mFlat;
ZVT_API_VAR extern int32_t mCnt_noMove;

ZVT_API void run_thread_sensor(NDKSensor* pSensorState, int32_t command);
ZVT_API void* get_sensor_data_thread(void* arg);
ZVT_API void init_sensor(NDKSensor* pSensorState);
ZVT_API void init_sensorEventQueue(int32_t period);
ZVT_API int32_t enable_sensor(const struct ASensor* sensor, int32_t period);
ZVT_API int32_t disable_sensor(const struct ASensor* sensor, int32_t rate);
ZVT_API void release_sensor(void);
ZVT_API int get_sensor_events(int fd, int events, void* data);
ZVT_API void get_sensor_data(void);
ZVT_API void wrap_handle_sensor(void);

ZVT_EXTERN_C_END

#endif
