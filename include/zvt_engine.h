/* Capture engine: the session records behind a QRBHandle, the planning helpers a host calls before a
 * session, and the version records. Plain C. */
#ifndef ZVT_ENGINE_H
#define ZVT_ENGINE_H

#include "zvt_face_detect.h"
#include "zvt_face_outline.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"
#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* The stitch engine's handle; opaque here. */
struct YRN_Engine;

/* Sweep directions, also the point tracker's direction word. */
#define KVNE_DIR_UNKNOWN (-1)
#define KVNE_DIR_X_POS 0 /* along the width, total offset growing in +x */
#define KVNE_DIR_X_NEG 1
#define KVNE_DIR_Y_NEG 2 /* along the height, total offset growing in -y */
#define KVNE_DIR_Y_POS 3

/* Internal result codes, below the public guidance codes. */
#define KVNE_ERR_NO_FEATURE 0x7102
#define KVNE_ERR_TRACK_FAILED 0x7103
#define KVNE_ERR_TOO_FAST 0x7104
#define KVNE_ERR_MATCH_DIRECTION 0x7106
#define KVNE_ERR_SIZE 0x7107

/* Guidance codes of the processing and preparation calls, raised by frame selection, the face
 * checks and the stitch. DEVICE_MOVE_FRONT_OR_BACK is defined for hosts; no public call returns it. */
#define DIRECTION_ERROR 0x7001
#define ABNORMAL_OFFSET 0x7003
#define MOVE_TOO_FAST 0x7004
#define BLURRED_IMAGE 0x7005
#define PARALLAX_OVERFLOW 0x7006
#define EXTERN_THRESHOLD 0x7007
#define MOVE_TO_UP 0x8001
#define MOVE_TO_DOWN 0x8002
#define DEVICE_ROTATE 0x8010
#define DEVICE_MOVE_FRONT_OR_BACK 0x8020
#define FACE_TOO_CLOSE 0x8040
#define FACE_NEAR_BORDER 0x8080

/* Host sweep modes (QRBInitParam.i32SweepMode). */
#define LUMIDOR_MODE_TWO_SIDES 0
#define LUMIDOR_MODE_ONE_SIDE_1 1
#define LUMIDOR_MODE_ONE_SIDE_0 2
#define LUMIDOR_MODE_STILL_CAPTURE 4

/* Internal mode flags (u32ModeFlags). */
#define KVNE_MODE_ONE_SIDE_1 0x10u
#define KVNE_MODE_ONE_SIDE_0 0x20u
#define KVNE_MODE_TWO_SIDES 0x40u
#define KVNE_MODE_STILL_CAPTURE 0x1000u

/* QRB_Process statuses, decoded by bits: 2 stops the gyroscope, 1 stitches; 4 and above only
 * refresh the outputs. */
#define LUMIDOR_STATUS_SELECT 0
#define LUMIDOR_STATUS_STITCH 1
#define LUMIDOR_STATUS_STOP 2
#define LUMIDOR_STATUS_STOP_STITCH 3

/* Sweep type: landscape sweeps run along the frame width, portrait ones along its height. */
#define LUMIDOR_LANSCAPE 2
#define LUMIDOR_PORTRAIT 3

/* Angle types of the planning helpers. */
#define LUMIDOR_ANGLE_WIDTH 0
#define LUMIDOR_ANGLE_HEIGHT 1
#define LUMIDOR_ANGLE_DIAGONAL 2

/* Flip applied to every frame handed to the stitch engine. */
#define LUMIDOR_FLIP_NONE 0
#define LUMIDOR_FLIP_X 1
#define LUMIDOR_FLIP_Y 2

/* Perspective guide corners lt, rt, lb, rb as (x, y) in thumbnail pixels. */
typedef struct QRBProjectGuide {
    int32_t i32LtX, i32LtY;
    int32_t i32RtX, i32RtY;
    int32_t i32LbX, i32LbY;
    int32_t i32RbX, i32RbY;
} QRBProjectGuide;

/* The host's parameter block for QRB_Init: 72 bytes on the 32-bit target. */
typedef struct QRBInitParam {
    uint8_t* pu8MemBlock;      /* null: the session uses the C heap */
    int32_t i32MemBlockSize;   /* also checked against the plan when the block is null */
    int32_t i32SweepMode;      /* LUMIDOR_MODE_* */
    float fViewAngleH;         /* degrees, along the frame width */
    float fViewAngleV;         /* degrees, along the frame height */
    uint32_t u32SrcPixelFormat;
    int32_t i32SrcWidth;
    int32_t i32SrcHeight;
    uint32_t u32ThumbPixelFormat;
    int32_t i32PreviewWidth;
    int32_t i32PreviewHeight;
    int32_t i32ResultLength;   /* full pixels along the sweep */
    int32_t i32ThumbHeight;    /* thumbnail pixels across the sweep */
    int32_t i32GuideStopBarThumbHeight;
    int32_t i32GuideStableBarThumbHeight;
    float fAbnormalMargin;     /* fraction of the track size, in [0, 1) */
    int32_t i32DirectionFlipDistance;
    int32_t i32DeviceOrientation; /* 0, 90, 180 or 270 */
} QRBInitParam;

/* 168 bytes on every target. */
typedef struct QRBVersion {
    int32_t i32Codebase;
    int32_t i32Major;
    int32_t i32Minor;
    int32_t i32Build;
    char szVersion[50];
    char szBuildDate[50];
    char szNotice[50];
} QRBVersion;

/* One side of the sweep. */
typedef struct KVNELumidorUnit {
    MMemMgr hUnitBuffer;
    int32_t i32UnitDirection; /* -1 before the unit starts */
    QimrImage* pUnitImage;    /* track scale */
    int32_t bTargetDone;
    QimrRect rcUnitFrame;
    QimrRect rcUnit;
    QimrPoint ptAllOffset;    /* track pixels */
    QimrImage PendingImage;   /* full frame waiting for the stitch engine */
    QimrPoint ptPendingOffset; /* full pixels */
    int32_t i32PendingIndex;
    int32_t i32PendingCount;
    int32_t i32TargetCount;
    int32_t i32TargetIndex;
    int32_t i32CapturedCount;
    QimrPoint* pptTargets;    /* thumbnail pixels, relative to the start */
} KVNELumidorUnit;

/* Sweep state. */
typedef struct KVNELumidorParameter {
    MMemMgr hLumidorBuffer;
    int32_t i32DeviceMode;
    uint32_t u32ModeFlags;
    int32_t bStartUnit;
    int32_t bSecondSide;
    int32_t i32FirstDirection;
    int32_t i32CurDirection;
    int32_t i32CaptureCount;  /* 2n + 1 */
    int32_t i32SelectCount;
    int32_t nFinishCaptureCount;
    int32_t i32StepX, i32StepY; /* track pixels */
    int32_t i32StableCount;
    KVNELumidorUnit stUnit1;  /* directions 1 and 3 */
    KVNELumidorUnit stUnit2;  /* directions 0 and 2 */
} KVNELumidorParameter;

/* Track part. */
typedef struct KVNETrackParameter {
    MMemMgr hTrackBuffer;
    uint32_t u32TrackFlags;
    QimrImage TrackImage;
    QimrImage FirstTrackImage;
    QimrPointF fptMiddlePoint;
    QimrPoint ptFrameOffset;
    QimrPoint ptSelectOffset;
    QimrPoint ptTotalOffset;
    QimrPointF fptOffsetCarry;
    QimrPointF fptSensorTotal;
    TKLRTracker* pTracker;
    int32_t i32SensorOrientation;
    struct NDKSensor NDKSensor; /* the gyroscope reader */
    float fLastSensorAngleX, fLastSensorAngleY;
    float fSumThetaZ;
    float fThetaZDiff, fThetaZFirst; /* kept, not read */
    int32_t bUseSensor;
} KVNETrackParameter;

/* Stitch part: the middle-image buffer. */
typedef struct KVNEStitchParameter {
    MMemMgr hStitchBuffer;
    int32_t i32TrackWidth, i32TrackHeight;
    int32_t i32Direction;
    int32_t i32MarginY;    /* (tH / 40) * 16 */
    int32_t i32MarginX;    /* (tW / 40) * 16 */
    int32_t i32MatchBandY; /* max(32, (tH / 448) * 32) */
    int32_t i32MatchBandX; /* max(32, (tW / 640) * 32) */
    int32_t i32BlendWidth, i32BlendHeight;
    QimrRect rcFrame, rcBuffer, rcCopied;
} KVNEStitchParameter;

/* Face-check part. */
typedef struct KVNEFaceCheckParameter {
    MMemMgr hFaceBuffer;
    HVX_EngineHandle hFaceEngine;
    HVX_FaceResult stFaceResult, stFaceResult2;
    MMemMgr hFotBuffer; /* copy of hFaceBuffer */
    FotHandle hFot;
    FotOutline stFaceOutline1[5], stFaceOutline2[5];
    int32_t i32MaxCanthus, i32MaxCanthus2;
    int32_t i32FaceStateCode;
    int32_t i32FaceStateFrame;
} KVNEFaceCheckParameter;

/* The engine record behind a QRBHandle. */
typedef struct KVNEEngine {
    MMemMgr hEngineBuffer; /* null: C heap */
    struct YRN_Engine* hStitchEngine;
    KVNELumidorParameter* pLumidorParam;
    KVNETrackParameter* pTrackParam;
    KVNEStitchParameter* pStitchParam;
    KVNEFaceCheckParameter* pFaceCheckParam;
    QimrImage* pProgressBarThumbImage;
    QimrRect rcProgressBarThumb;
    QimrPoint ptProgressBarThumbOffset;
    QimrPoint ptLastThumbOffset;
    QimrPoint ptProgressBarThumbOffsetCapture;
    QimrPoint ptCaptureRequestOffset;
    QRBProjectGuide stProjectGuide;
    QimrImage* pFullResultImage;
    int32_t i32OutputDirection;
    int32_t i32Progress;
    int32_t i32FaceCheckCode;
    int32_t i32DeviceMode;
    uint32_t u32ModeFlags;
    int32_t bCaptureLive;
    int32_t bPreviewLive;
    int32_t i32CheckErrorCount;
    int32_t i32TrackWidth, i32TrackHeight;
    int32_t i32TrackWidthTenth, i32TrackHeightTenth;
    int32_t i32FrameNumber;
    float fFocalLengthH, fFocalLengthV; /* track pixels */
    float fThumbScale;                  /* thumbnail pixels per track pixel */
    float fFullScale;                   /* full-frame pixels per track pixel */
    float fThumbOriginX, fThumbOriginY;
    QimrImage TrackSizeResultImage;     /* descriptor only */
    QimrImage ThumbSrcImage;
    QimrImage ThumbResultImage;
    QimrImage MaskThumbImage;
    QimrImage OutputThumbImage;
    QimrImage OutputCropThumbImage;
    int32_t i32GuideStopBarThumbHeight;
    int32_t i32GuideStableBarThumbHeight;
    float fAbnormalMargin;
    int32_t i32DirectionFlipDistance;
    int32_t bStitched;
    int32_t bUnitUpdated;
    McvParallelEngine* pParallelEngine;
    char szTimeStamp[256];
    uint32_t u32LastSelectStamp; /* ms */
    /* The session's full frames: only frames of this size and layout are handed over or kept. */
    int32_t i32SrcWidth, i32SrcHeight;
    uint32_t u32SrcPixelFormat;
    /* 1: pFullResultImage is the session's own copy of a preview, freed when the session closes. */
    int32_t bOwnResultImage;
} KVNEEngine;

/* Built by QRB_Init, read by the part initialisers. */
typedef struct KVNEModuleParam {
    int32_t i32DeviceMode;
    uint32_t u32ModeFlags;
    uint8_t* pu8LumidorBuffer;
    int32_t i32LumidorBufferSize;
    uint8_t* pu8TrackBuffer;
    int32_t i32TrackBufferSize;
    uint8_t* pu8StitchBuffer;
    int32_t i32StitchBufferSize;
    uint8_t* pu8FaceBuffer;
    int32_t i32FaceBufferSize;
    int32_t i32MaxTrackArea; /* 82944 */
    int32_t i32FixedDirection;
    uint32_t u32SrcPixelFormat;
    int32_t i32TrackWidth;
    int32_t i32TrackHeight;
    float fThumbScale;
    int32_t i32SensorOrientation; /* 0 */
} KVNEModuleParam;

typedef KVNEEngine* QRBHandle;

/* ---- Configuration helpers and version records (no session, no lock) ---- */

/* Flip type set by QRB_UserConfig, applied by every frame hand-over (LUMIDOR_FLIP_*). */
extern ZVT_API_VAR int32_t gFlipType;

ZVT_API int32_t QRB_GetVersionInfo(QRBVersion* pVersion);
ZVT_API int32_t JQV_GetVersionInfo(QRBVersion* pVersion);
/* Panorama length in full pixels along the sweep, a multiple of 16; 0 when it cannot be planned. */
ZVT_API int32_t QRB_CalcResultLength(int32_t i32Width, int32_t i32Height, float fViewAngle, int32_t i32ViewAngleType,
                                     float fResultAngle, int32_t i32ResultAngleType, int32_t i32Orientation);
ZVT_API int32_t JQV_CalcResultLength(int32_t i32Width, int32_t i32Height, float fViewAngle, int32_t i32ViewAngleType,
                                     float fResultAngle, int32_t i32ResultAngleType, int32_t i32Orientation);
/* Plans a session: result angle, capture count, length and a memory size that QRB_Init accepts.
 * Sets gFlipType first. Any output pointer may be null. 0, or MERR_INVALID_PARAM. */
ZVT_API int32_t QRB_UserConfig(int32_t i32Width, int32_t i32Height, float fViewAngle, int32_t i32ViewAngleType,
                               float fResultAngle, int32_t i32ResultAngleType, int32_t i32Orientation,
                               int32_t i32MaxCaptureCount, int32_t i32FlipType, float* pfResultAngle,
                               int32_t* pi32CaptureCount, int32_t* pi32ResultLength, int32_t* pi32MemorySize);

/* ---- Session set-up ---- */

/* Fills the scalar fields and thumbnail images of a new engine from QRB_Init's copy of the host's
 * parameters (mode flags in i32SweepMode, the track size in the preview size). 0, 2, or the image
 * library's code of the thumbnails (the remaining fields are filled anyway). */
ZVT_API int32_t KVNE_InitialEngine(KVNEEngine* pEngine, const QRBInitParam* pCopy, MMemMgr hEngineBuffer);
/* The thumbnail images for a sweep of i32ResultLengthTrack track pixels; *pfThumbScale is thumbnail
 * pixels per track pixel. TrackSizeResultImage gets no pixel block. */
ZVT_API int32_t InitLumidorImage(QimrImage* pTrackSizeResultImage, uint32_t u32SrcPixelFormat, QimrImage* pThumbSrcImage,
                                 QimrImage* pThumbResultImage, QimrImage* pMaskThumbImage, QimrImage* pOutputThumbImage,
                                 uint32_t u32ThumbPixelFormat, int32_t i32TrackWidth, int32_t i32TrackHeight,
                                 int32_t i32ResultLengthTrack, int32_t i32ThumbHeight, int32_t i32Direction,
                                 const uint8_t* pColor, float* pfThumbScale, MMemMgr hMem);

/* ---- Engine parts and their release ---- */

/* Tracker glue: forwarded to TKLR_GetTrackPoint, TKLR_SetDirection, TKLR_DestroyTracker. */
ZVT_API int32_t KVNE_GetOpticalflowPoint(const TKLRTracker* pTracker, QimrPointF* pOut, int32_t* pCount);
ZVT_API int32_t KVNE_SetOpticalflowDirection(TKLRTracker* pTracker, int32_t i32Direction);
ZVT_API int32_t KVNE_DestroyOpticalflow(TKLRTracker** phTracker, MMemMgr hMemMgr);

/* Parts come zeroed with their manager in the first field; steps in thumbnail pixels. */
ZVT_API int32_t KVNE_InitialLumidorParameter(KVNELumidorParameter* pLumidor, KVNEModuleParam* pParam,
                                             int32_t i32CaptureCount, int32_t i32StepX, int32_t i32StepY,
                                             MMemMgr hMem);
/* Starts the gyroscope thread. */
ZVT_API int32_t KVNE_InitialTrackParameter(KVNETrackParameter* pTrack, KVNEModuleParam* pParam);
ZVT_API int32_t KVNE_InitialStitchParameter(KVNEStitchParameter* pStitch, KVNEModuleParam* pParam);
/* Creates the face detector over the part's manager. */
ZVT_API int32_t KVNE_InitialFaceCheckParameter(KVNEFaceCheckParameter* pFace, KVNEModuleParam* pParam);
/* Creates the parts in the order sweep state, track (starting the gyroscope thread), stitch and
 * face-check, each over its own slice (the C heap without one); ppFace may be null (no face-check
 * part). A track width that is not a multiple of 4 or an odd height is refused with 2. On failure
 * nothing stays and the out pointers are null. 0, 2, 4 or a part's code. */
ZVT_API int32_t KVNE_InitialModule(KVNEModuleParam* pParam, int32_t i32CaptureCount, int32_t i32StepX,
                                   int32_t i32StepY, KVNELumidorParameter** ppLumidor, KVNETrackParameter** ppTrack,
                                   KVNEStitchParameter** ppStitch, KVNEFaceCheckParameter** ppFace);
/* Each frees its part and destroys the part's manager; a null part is left alone. */
ZVT_API void ReleaseLumidorUnits(KVNELumidorUnit* pUnit);
ZVT_API int32_t KVNE_ReleaseLumidorParameter(KVNELumidorParameter** ppLumidor);
/* Stops and joins the gyroscope thread first. */
ZVT_API int32_t KVNE_ReleaseTrackParameter(KVNETrackParameter** ppTrack);
ZVT_API int32_t KVNE_ReleaseStitchParameter(KVNEStitchParameter** ppStitch);
ZVT_API int32_t KVNE_ReleaseFaceCheckParameter(KVNEFaceCheckParameter** ppFace);
/* Releases the parts that exist, in creation order. 2 when an address is null. */
ZVT_API int32_t KVNE_Release(KVNELumidorParameter** ppLumidor, KVNETrackParameter** ppTrack,
                             KVNEStitchParameter** ppStitch, KVNEFaceCheckParameter** ppFace);
/* Task pool and image blocks of the engine; all are released, the first failure is returned. */
ZVT_API int32_t ReleaseEngineBuffer(KVNEEngine* pEngine);
/* Frees the record and destroys its manager; *phEngine becomes null. */
ZVT_API int32_t KVNE_ReleaseEngine(QRBHandle* phEngine);

/* ---- The capture session ---- */

/* Serialises the session calls; usable from program start and never destroyed. */
extern ZVT_API_VAR SynVariable synQRBVariable;
/* The open session's stitch-engine block (null on the C heap or without a session). */
extern ZVT_API_VAR uint8_t* pu8NimbrelBuffer;

/* Opens the capture session. One session at a time: while one is open the call gives 2. On failure
 * nothing stays allocated and *phEngine is unchanged. 0, 2, 4 or a step's code. */
ZVT_API int32_t QRB_Init(const QRBInitParam* pParam, QRBHandle* phEngine);
ZVT_API int32_t JQV_Init(const QRBInitParam* pParam, QRBHandle* phEngine);
/* Closes the session: stitch engine, its block, the parts and the engine; *phEngine becomes null.
 * 2 for a null handle or one that is not the open session's. */
ZVT_API int32_t QRB_Uninit(QRBHandle* phEngine);
ZVT_API int32_t JQV_Uninit(QRBHandle* phEngine);
/* Optional face check of a preview frame before the sweep: 0, FACE_TOO_CLOSE or FACE_NEAR_BORDER
 * (reported from the third failing frame until three good ones), 2 or a step's code. */
ZVT_API int32_t QRB_Prepare(QRBHandle* phEngine, QimrImage* pPreview);
ZVT_API int32_t JQV_Prepare(QRBHandle* phEngine, QimrImage* pPreview);
/* One preview frame (status 0) or the end of the sweep (LUMIDOR_STATUS_*). Any of the nine outputs
 * may be null. Returns the public code of the frame, or 2 without a session. */
ZVT_API int32_t QRB_Process(QRBHandle* phEngine, QimrImage* pPreview, QimrImage* pReservedImage, int32_t i32Status,
                            QimrImage** ppProgressBarThumbImage, QimrRect* pProgressBarThumbRect,
                            QimrPoint* pptProgressBarThumbOffset, QimrPoint* pptProgressBarThumbOffsetCapture,
                            QRBProjectGuide* pProjectGuide, int32_t* pbCapture, QimrImage** ppResultImage,
                            int32_t* pi32Direction, int32_t* pi32Progress);
ZVT_API int32_t JQV_Process(QRBHandle* phEngine, QimrImage* pPreview, QimrImage* pReservedImage, int32_t i32Status,
                            QimrImage** ppProgressBarThumbImage, QimrRect* pProgressBarThumbRect,
                            QimrPoint* pptProgressBarThumbOffset, QimrPoint* pptProgressBarThumbOffsetCapture,
                            QRBProjectGuide* pProjectGuide, int32_t* pbCapture, QimrImage** ppResultImage,
                            int32_t* pi32Direction, int32_t* pi32Progress);
/* Still-capture mode: hands one full still (the session's frame size and format, else 2) to the
 * stitch engine; other modes hand nothing over. 0 or 2. */
ZVT_API int32_t QRB_Capture(QRBHandle* phEngine, QimrImage* pFullSrcImage);
ZVT_API int32_t JQV_Capture(QRBHandle* phEngine, QimrImage* pFullSrcImage);
/* The stitch engine's dump folder := filePath followed by timeStamp. Kept as it was when either is
 * null or the two do not fit in 255 characters. */
ZVT_API void QRB_SetFilePath(const char* filePath, const char* timeStamp);

/* ---- Motion measurement ---- */

/* Polls the gyroscope once; pfOffset (x, y) gets the change of its angles in track pixels. Without a
 * running gyroscope the output is left as it was. 0 or MERR_INVALID_PARAM. */
ZVT_API int32_t KVNE_CalculateSensorOffset(KVNETrackParameter* pTrack, float* pfOffset, float fFocalLengthH,
                                           float fFocalLengthV);
/* The frame offset of one track image in even track pixels, the fraction carried in fptOffsetCarry.
 * pfSensorOffset (x, y) may be null. */
ZVT_API int32_t KVNE_CalculateSmallImageOffset(KVNETrackParameter* pTrack, QimrImage* pTrackImage,
                                               float* pfSensorOffset, QimrPoint* pptOffset, int32_t i32DeviceMode,
                                               int32_t i32Direction, McvParallelEngine* pool);
/* One tracker step; the tracker is made on the first call for the image's size, and an image of
 * another size is refused (2). pfOffset (x, y) gets the engine's offset (x negated). */
ZVT_API int32_t KVNE_Opticalflow(TKLRTracker** phTracker, QimrImage* pImage, float* pfptSensorOffset,
                                 float* pfOffset, int32_t i32DeviceMode, MMemMgr hMem, McvParallelEngine* pool);
ZVT_API int32_t KVNE_AdjustAlgorithmOffsetBySensorOffset(KVNETrackParameter* pTrack, float* pfAlgorithm,
                                                         const float* pfSensor);
/* Per axis: v = offset + carry; out = v toward zero with the lowest bit cleared; carry = v - out. */
ZVT_API void KVNE_AdjustPreviewOffset(QimrPoint* pptOut, float* pfOffset, float* pfCarry);
/* Return-to-start detection against FirstTrackImage; pfPoint (x, y) is handed back with x negated,
 * rounded to even. 0, or MERR_INVALID_PARAM for a null argument. */
ZVT_API int32_t KVNE_AutoMiddleDetection(KVNETrackParameter* pTrack, QimrImage* pTrackImage, int32_t i32DeviceMode,
                                         float* pfPoint, int32_t i32Direction, int32_t* pbFound,
                                         McvParallelEngine* pool);

/* ---- Face checks ---- */

/* Face too close or near the border: 0, FACE_TOO_CLOSE, FACE_NEAR_BORDER, 2 or 4. The last four
 * arguments are not read. */
ZVT_API int32_t KVNE_CheckFirstFace(KVNEFaceCheckParameter* pFace, QimrImage* pImage, int32_t i32DeviceMode,
                                    const char* szTimeStamp, int32_t i32Reserved1, int32_t i32Reserved2,
                                    int32_t i32Reserved3);
/* DEVICE_MOVE_FRONT_OR_BACK when the two checks' canthus distances differ by more than an eighth. */
ZVT_API int32_t KVNE_CheckSecondFace(KVNEFaceCheckParameter* pFace, QimrImage* pImage, int32_t i32DeviceMode);
/* Fits the outlines of pFaces (at most 5) and refines their rectangles; 0, 2 or 4. */
ZVT_API int32_t QRB_FaceOutLine(FotHandle hFot, FotOutline* pOutlines, int32_t i32DeviceMode, QimrImage* pImage,
                                HVX_FaceResult* pFaces, int32_t* pi32MaxCanthus, MMemMgr hMem);

/* ---- Frame selection ---- */

/* The per-frame decision: *pptOffset the negated total offset, *pbSelect, the crop rectangle and
 * the reported direction (-1, 0 or 1); returns the guidance or error code. */
ZVT_API int32_t KVNE_SelectFrames(KVNEEngine* pEngine, QimrImage* pTrackImage, int32_t i32FrameNo, int32_t reserved,
                                  QimrPoint* pptOffset, int32_t* pbSelect, QimrRect* prcCrop,
                                  int32_t* pi32Direction);
ZVT_API void KVNE_DetermineDirection(int32_t* pi32Direction, const QimrPoint* pptTotal, int32_t width, int32_t height,
                                     int32_t i32DeviceMode);
/* 1 when the sweep reversed (direction changed), else 0. */
ZVT_API int32_t KVNE_DetermineDirectionLumidor(int32_t* pi32Direction, const QimrPoint* pptTotal, int32_t width,
                                               int32_t height);
ZVT_API int32_t KVNE_UpdateCommonParameter(KVNEEngine* pEngine, QimrImage* pTrackImage, QimrPoint* pptStep,
                                           QimrPoint* pptTotal, int32_t bStartUnit, int32_t* pbSelect,
                                           QimrRect* prcCrop, int32_t* pi32Direction);
ZVT_API int32_t UpdateCommonParameter_FirstHead(KVNEEngine* pEngine, QimrImage* pTrackImage, QimrPoint* pptStep,
                                                int32_t* pbSelect, QimrRect* prcCrop);
ZVT_API int32_t UpdateCommonParameter_Unknown(KVNEEngine* pEngine, QimrPoint* pptStep, int32_t* pbSelect,
                                              QimrRect* prcCrop);
ZVT_API int32_t UpdateCommonParameter_Horizon(KVNEEngine* pEngine, QimrImage* pTrackImage, QimrPoint* pptStep,
                                              QimrPoint* pptTotal, int32_t bStartUnit, int32_t* pbSelect,
                                              QimrRect* prcCrop);
ZVT_API int32_t UpdateCommonParameter_Vert(KVNEEngine* pEngine, QimrImage* pTrackImage, QimrPoint* pptStep,
                                           QimrPoint* pptTotal, int32_t bStartUnit, int32_t* pbSelect,
                                           QimrRect* prcCrop);
ZVT_API int32_t SetCropRect_Horizon(QimrRect* prc, int32_t width, int32_t height, int32_t stepX, int32_t stepY,
                                    int32_t direction);
ZVT_API int32_t SetCropRect_Vert(QimrRect* prc, int32_t width, int32_t height, int32_t stepX, int32_t stepY,
                                 int32_t direction);
/* KVNE_ERR_TOO_FAST when the last frame moved beyond the limit in the sweep sense, else 0. */
ZVT_API int32_t KVNE_CheckSpeedError(const QimrPoint* pptLast, int32_t limitX, int32_t limitY, int32_t direction);

/* ---- Thumbnail panorama buffer (track scale, one unit image per sweep side) ---- */

/* Adds a selected frame to the unit of pStitch->i32Direction: keeps the full frame as the unit's
 * pending frame (outside still-capture mode), matches, blends and copies the track image into the
 * unit image. 0, KVNE_ERR_SIZE, KVNE_ERR_TOO_FAST, KVNE_ERR_MATCH_DIRECTION, 2 (also for a unit
 * without image), 4 or the image library's code. */
ZVT_API int32_t KVNE_AddMiddleImageToBuffer(KVNEStitchParameter* pStitch, KVNELumidorParameter* pLumidor,
                                            QimrImage* pTrackImage, QimrRect* prcCrop, QimrPoint* pptStep,
                                            QimrImage* pFullFrame, float fScale, McvParallelEngine* pool);
ZVT_API int32_t LumidorBlend_L2R(KVNEStitchParameter* pStitch, KVNELumidorUnit* pUnit, QimrImage* pTrackImage,
                                 QimrRect* prcCrop, QimrPoint* pptStep, QimrImage* pUnitImage,
                                 McvParallelEngine* pool);
/* Narrow both rectangles to the match band around the overlap's middle; *pi32Level 1 means no search.
 * i32UnitWidth is not read. */
ZVT_API int32_t SetMatchRectWidthAndPyrLevel(QimrRect* prcBuffer, QimrRect* prcFrame, int32_t i32UnitWidth,
                                             int32_t* pi32Level, int32_t i32Width, int32_t i32StepX,
                                             int32_t i32Band, int32_t i32Direction);
ZVT_API int32_t SetMatchRectHeightAndPyrLevel(QimrRect* prcBuffer, QimrRect* prcFrame, int32_t* pi32Level,
                                              int32_t i32Height, int32_t i32StepY, int32_t i32Band,
                                              int32_t i32Direction);
/* The correction (dx, dy) of the frame band against the buffer band, in track pixels. Buffer
 * rectangles of directions 1 and 3 count from the unit image's far end (pStitch->i32Direction). */
ZVT_API int32_t AlignResultAndFrame(KVNEStitchParameter* pStitch, QimrImage* pUnitImage, QimrRect* prcBuffer,
                                    QimrImage* pTrackImage, QimrRect* prcFrame, int32_t i32Level, int32_t* pdx,
                                    int32_t* pdy, McvParallelEngine* pool);
/* 0, KVNE_ERR_TOO_FAST or KVNE_ERR_MATCH_DIRECTION; prcLimit is the buffer filled so far. */
ZVT_API int32_t AdjustRectByDxDy(QimrRect* prcBuffer, QimrRect* prcFrame, const QimrRect* prcLimit,
                                 int32_t i32Width, int32_t i32Height, int32_t dx, int32_t dy,
                                 int32_t i32Direction);
/* 0 or KVNE_ERR_SIZE. */
ZVT_API int32_t SetBlendRectAndProtect(QimrRect* prcFrame, QimrRect* prcBuffer, int32_t i32BlendSize,
                                       int32_t i32Direction, int32_t i32MinSize, int32_t i32UnitExtent);
/* Blends into the frame's rectangle of the track image; the frame is the second image for
 * directions 0 and 2, the first for 1 and 3. */
ZVT_API int32_t BlendResultAndFrame(QimrImage* pFirst, QimrRect* prcFirst, QimrImage* pSecond, QimrRect* prcSecond,
                                    int32_t i32Reserved, int32_t i32Direction, MMemMgr hMem);
ZVT_API int32_t CopyFrame(QimrImage* pTrackImage, QimrRect* prcCrop, QimrRect* prcFrame, QimrImage* pUnitImage,
                          QimrRect* prcBuffer, QimrRect* prcCopied, int32_t i32Direction, int32_t i32MinSize,
                          McvParallelEngine* pool);
ZVT_API int32_t UpdateResultImage_Horizon(QimrImage* pTrackImage, QimrRect* prcFrame, QimrImage* pUnitImage,
                                          QimrRect* prcBuffer, QimrRect* prcCopied, int32_t i32Direction,
                                          McvParallelEngine* pool);
ZVT_API int32_t UpdateResultImage_Vert(QimrImage* pTrackImage, QimrRect* prcFrame, QimrImage* pUnitImage,
                                       QimrRect* prcBuffer, QimrRect* prcCopied, int32_t i32Direction,
                                       McvParallelEngine* pool);
/* Share of the current side's unit image filled so far (0 for a unit without image). */
ZVT_API int32_t KVNE_UpdateOutputProgress(KVNELumidorParameter* pLumidor, int32_t* pi32Progress);
/* Keeps the full frame as the unit's pending frame; a frame of another size or layout than the one
 * kept before is refused (2). */
ZVT_API int32_t KVNE_LumidorAddFrameToBuffer(QimrImage* pFullSrcImage, KVNELumidorUnit* pUnit, float fFullScale);

/* ---- Frame hand-over to the stitch engine ---- */

/* 1 when frames of this layout can be handed to the stitch engine (NV21, NV12, YUYV, LPI422H,
 * LPI422H2); a session of any other source format cannot hand frames over. */
ZVT_API int32_t KVNE_CanHandOverFormat(uint32_t u32PixelFormat);
/* A selected frame: hand-over when due, unit start, thumbnail panorama; returns the progress call's
 * result. */
ZVT_API int32_t KVNE_AddImage(KVNEEngine* pEngine, QimrImage* pTrackImage, QimrImage* pFullSrcImage,
                              QimrRect* prcCrop, QimrImage* pTrackSizeResultImage, int32_t* pi32Progress);
ZVT_API int32_t KVNE_LumidorStartUnit(struct YRN_Engine* hStitchEngine, KVNELumidorParameter* pParam,
                                      QimrImage* pTrackImage, QimrImage* pTrackSizeResultImage, float fFullScale,
                                      McvParallelEngine* pool);
/* Hands the unit's pending frame over when it lies past the next target, then drops it. */
ZVT_API int32_t KVNE_LumidorStoptUnit(struct YRN_Engine* hStitchEngine, KVNELumidorUnit* pUnit, int32_t i32StepX,
                                      int32_t i32StepY, int32_t i32Direction, uint32_t u32ModeFlags);
/* Flip, y negated, NV21 for the stitch engine (source pitches honoured). 0; 2 for a null frame or
 * odd size of a converted layout, 3 for a layout it cannot convert. */
ZVT_API int32_t KVNE_LumidorAddNimbrelImage(struct YRN_Engine* hStitchEngine, QimrImage* pFullSrcImage, int32_t dx,
                                            int32_t dy, MMemMgr hMem);
/* Ends the current side: hands its pending frame over when due. 0 or 2. */
ZVT_API int32_t KVNE_Stitch(KVNEEngine* pEngine);

/* Written from the threshold file when a session opens (80 until then); the library does not read it. */
extern ZVT_API_VAR int32_t g_nparallaxThreshold;

/* ---- Outputs of a preview frame ---- */

/* The stitch result meaning the parallax was too large (mapped to PARALLAX_OVERFLOW); the guidance
 * codes are with the result codes at the top of this header. */
#define KVNE_STITCH_PARALLAX 0x7001

/* The perspective guide around the position pptOffset (thumbnail pixels, cross-sweep coordinate
 * already through the stable-bar dead zone); fCutRatio is the abnormal margin. Recomputed only
 * while the drift is inside the stop bar (and the cut rectangle is not empty), else the last guide
 * is handed out. 0, or MERR_INVALID_PARAM for a null pointer. */
ZVT_API int32_t CalcProjectGuide(KVNEEngine* pEngine, int32_t i32DeviceMode, const QimrPoint* pptOffset,
                                 float fCutRatio, QRBProjectGuide* pGuide);
/* Still-capture marks on the mask thumbnail: the band from the last capture pt2 to the next target
 * pt1 dimmed, beyond the target and on the wrong side of the start blacked out. x0, y0 and the two
 * points are in the thumbnail's own axes (x negated). 0 or the failing image call's code. */
ZVT_API int32_t UIImageAddTargetDimMask(QimrImage* pUIImage, QimrImage* pMaskImage, QimrImage* pSrcImage, int32_t x0,
                                        int32_t y0, QimrPoint pt1, QimrPoint pt2, int32_t i32Direction,
                                        int32_t bSameDone, int32_t bOppositeDone, MMemMgr hMgr);
/* Rebuilds the progress-bar thumbnail (engine's pProgressBarThumbImage and rcProgressBarThumb).
 * With pProgressBarThumbRect the thumbnail is cut to the covered part and the rectangle written
 * there. Failures are logged; the last good thumbnail stays available. */
ZVT_API void KVNE_UpdateUIImage(KVNEEngine* pEngine, QimrRect* pProgressBarThumbRect);
/* Fills the outputs whose pointers are not null and returns the public code for the selection
 * result resSelect and the stitch result resStitch. MERR_INVALID_PARAM for a null engine. */
ZVT_API int32_t KVNE_CalcOutputParameter(KVNEEngine* pEngine, int32_t resSelect, int32_t resStitch,
                                         QimrImage** ppProgressBarThumbImage, QimrRect* pProgressBarThumbRect,
                                         QimrPoint* pptProgressBarThumbOffset,
                                         QimrPoint* pptProgressBarThumbOffsetCapture, QRBProjectGuide* pProjectGuide,
                                         int32_t* pbCapture, QimrImage** ppResultImage, int32_t* pi32Direction,
                                         int32_t* pi32Progress);

/* ---- Debug exports (no lock) ---- */

/* The point tracker's points of the last frame, in full-size pixels: 328 bytes on every target. */
typedef struct QRBTrackInfo {
    QimrPointF fptTrackPoints[20];
    int32_t i32TrackPointCount;
    QimrPointF fptMatchPoints[20];
    int32_t i32MatchPointCount;
} QRBTrackInfo;

/* Appends the image's planes to "track_image" in the dump folder (QRB_SetFilePath's, else
 * "/mnt/sdcard/panorama/"). pReserved is only tested for null. 0 or MERR_INVALID_PARAM. */
ZVT_API int32_t dbgSaveTrackImageToFile(QimrImage* pImage, void* pReserved);
/* pEngine is the session's engine (the value QRB_Init stored). Both counts are 0 without a track
 * part or tracker. 0 or MERR_INVALID_PARAM. */
ZVT_API int32_t dbgGetQRBTrackInfo(KVNEEngine* pEngine, QRBTrackInfo* pInfo);

ZVT_EXTERN_C_END

#endif
