/* Stitch engine: the public calls a host makes for one panorama session, the engine behind them,
 * its face-engine wrappers and the debug writers. Plain C. */
#ifndef ZVT_STITCH_ENGINE_H
#define ZVT_STITCH_ENGINE_H

#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_stitch.h"
#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* One stitch engine per capture session; opaque. */
typedef struct YRN_Engine YRN_Engine;

/* Records of the face detector and the outline tracker, reached through pointers here. */
typedef struct HVX_FaceResult HVX_FaceResult;
typedef struct FotInputImage FotInputImage;
typedef struct FotFaceSet FotFaceSet;
typedef struct FotOutline FotOutline;
typedef struct FaceEngineWrapper FaceEngineWrapper;
typedef struct DRML_WorkerArg DRML_WorkerArg;

typedef struct YRN_Version {
    int32_t i32Codebase;
    int32_t i32Major;
    int32_t i32Minor;
    int32_t i32Build;
    char szDate[20];
    char szVersion[50];
    char szNotice[50];
} YRN_Version;

/* ---- Public calls (one host thread, one call at a time) ---- */

/* Frame formats QIMR_PAF_I420, QIMR_PAF_NV12, QIMR_PAF_NV21. On failure *phStitchEngine is null and
 * nothing stays allocated. nMaxImageCount 1 to 29; view angles in degrees, inside (0, 180). */
ZVT_API int32_t YRN_Init(YRN_Engine** phStitchEngine, void* pBuffer, int32_t i32BufferSize, int32_t bVert,
                         float fViewAngleH, float fViewAngleV, int32_t i32Width, int32_t i32Height,
                         uint32_t u32PixelFormat, int32_t bOneSided, int32_t nMaxImageCount);
/* A frame with its offset in pixels from the first frame. */
ZVT_API int32_t YRN_AddImage(YRN_Engine* hEngine, QimrImage* pFrame, int32_t i32OffsetX, int32_t i32OffsetY);
/* The panorama, owned by the engine until YRN_Unit; *ppResult is null when there is none. Once only. */
ZVT_API int32_t YRN_Stitch(YRN_Engine* hEngine, QimrImage** ppResult);
ZVT_API void YRN_Unit(YRN_Engine** phEngine);
ZVT_API int32_t YRN_GetVersion(YRN_Version* pVersion);
/* Sets the frame-dump folder; a path of 256 bytes or more is refused (the folder stays). */
ZVT_API char* SetCurrTimeStamp_db(const char* pszPath);
ZVT_API int32_t DefaultProgressCallback(int32_t i32Percent, void* pUserData);

/* Above 0: every offered frame is dumped with its offsets. */
extern ZVT_API_VAR int32_t g_bDumpImage;
/* Folder of the frame dumps; empty: the dump root followed by the session's time stamp. */
extern ZVT_API_VAR char g_curr_path_db[256];

/* ---- Engine behind the public calls ---- */

ZVT_API int32_t DRML_Initial(void* pParams, int32_t bVert, double fAngleH, double fAngleV, int32_t i32Limit1,
                             int32_t i32Limit2, int32_t n, int32_t* pi32Circumference, int32_t* pi32ResultBytes,
                             YRN_Engine* pEngine);
ZVT_API int32_t DRML_SelectFrames(DRML_Context* ctx, int32_t i32SelectFlag, const float R[9], int32_t* pSelected,
                                  int32_t* pCount, PSMTargetState* pTargets);
ZVT_API int32_t DRML_AddImage(DRML_Context* ctx, QimrImage* pFrame, const float R[9], const int32_t ai32Offsets[2]);
ZVT_API int32_t DRML_SelectUndo(DRML_Context* ctx, int32_t* pCount);
ZVT_API int32_t DRML_Stitch(DRML_Context* ctx, QimrImage* pResult, int32_t* pLength, void* pRect16,
                            YRN_ProgressCallback fnProgress, void* pUserData);
ZVT_API int32_t DRML_Uninitial(DRML_Context** ph);
ZVT_API void* AddImageLoopThread(void* pArg);
ZVT_API int32_t WaitForDestroyAddImageThread(DRML_Context* ctx);

/* Exported task entry points and task-pool wrappers; the engine starts none of them. */
typedef struct ProjectOneImgJob {
    DRML_Context* pContext;
    int32_t i32Index;
    int32_t i32Result;
} ProjectOneImgJob;
typedef struct ZVT_McvParallel ZVT_McvParallel;
ZVT_API void ProjectOneImg_Thread_RUN(void* pJob);
ZVT_API ZVT_McvParallel* ZVT_mcvParallelInit(PoolHeader* pool, int32_t n);
ZVT_API void ZVT_mcvParallelUninit(ZVT_McvParallel* h);
ZVT_API int32_t ZVT_mcvAddTask(ZVT_McvParallel* h, McvTaskFunc fn, void* arg);
ZVT_API int32_t ZVT_mcvWaitTask(ZVT_McvParallel* h, int32_t id);

/* ---- Face-engine wrappers: a private memory area and one lock per engine ---- */

ZVT_API FaceEngineWrapper* YRN_ZVT_HVX_CreateFaceDetection(PoolHeader* parent, int32_t i32Scale, int32_t i32MaxFaces);
/* The detector works on a copy of the descriptor: the caller's image is not changed. */
ZVT_API int32_t YRN_ZVT_HVX_StillImageFaceDetection(FaceEngineWrapper* w, QimrImage* pImage, HVX_FaceResult* pResult,
                                                    void* fnCallback, void* pUserData);
ZVT_API void YRN_ZVT_HVX_FreeFaceDetection(FaceEngineWrapper** pw);
ZVT_API FaceEngineWrapper* YRN_ZVT_fot_Create(PoolHeader* parent);
ZVT_API int32_t YRN_ZVT_fot_search(FaceEngineWrapper* w, FotInputImage* pImage, FotFaceSet* pFaces, int32_t i32Mode,
                                   FotOutline* pOut);
ZVT_API void YRN_ZVT_fot_release(FaceEngineWrapper** pw);
/* One zeroed block: the record, n rectangles, n orientation codes. */
ZVT_API int32_t YRN_HVX_CreateFaceResult(HVX_FaceResult** pOut, int32_t n, PoolHeader* pool);
ZVT_API void YRN_HVX_ReleaseFaceResult(HVX_FaceResult** p, PoolHeader* pool);

/* ---- Debug writers ----
 * Names are single file-name parts: one holding '/' or "..", or a path that would not fit, is
 * refused with MERR_INVALID_PARAM. Files that cannot be opened give 0x1007 or 0x1008. */

/* Folders and files of the writers; null restores a default ("/mnt/sdcard/panorama/",
 * "d:/temp/", "/storage/sdcard0/Nimbrel/time.txt"). MERR_INVALID_PARAM for 256 bytes or more. */
ZVT_API int32_t YRN_SetDumpLocations(const char* pszFrameRoot, const char* pszWriterPrefix, const char* pszTimeFile);

ZVT_API int32_t SaveRawData(const QimrImage* pImage, int32_t i32Index, const char* pszName);
ZVT_API int32_t SaveNVxxRawDataWithPitch(const QimrImage* pImage, int32_t i32Index, const char* pszName);
ZVT_API int32_t SaveNVxxPanoramaData(const QimrImage* pImage, const char* pszName);
ZVT_API int32_t SaveGreyImage(const uint8_t* pu8Pixels, int32_t i32Width, int32_t i32Height, int32_t a, int32_t b);
ZVT_API int32_t SaveMMMask(const MMBitMask* pMask, int32_t i32Index, const char* pszName);
ZVT_API void SaveLum16(const char* pszPath, const int16_t* pi16Values, int32_t i32Width, int32_t i32Height);
ZVT_API int32_t SaveRawImageWidthPointMarker(const QimrImage* pImage, const QimrPoint* pPoints, int32_t i32Count,
                                             const QimrPoint* pOffset, const char* pszName, int32_t i32Index);
ZVT_API int32_t SaveRawImageWidthRectMarker(const QimrImage* pImage, QimrRect rect, const char* pszName,
                                            int32_t i32Index);
ZVT_API int32_t PrintRectToFile(const QimrRect* pRect, int32_t i32Index, const char* pszName);
ZVT_API int32_t GetRectFromFile(const char* pszPath, QimrRect* pOut);
ZVT_API int32_t YRN_SaveTimeStamp(const char* pszWhat, uint32_t u32Milliseconds);

ZVT_EXTERN_C_END

#endif
