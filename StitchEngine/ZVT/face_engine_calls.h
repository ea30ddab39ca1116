// What the stitch engine calls of the face detector and the outline tracker.
#ifndef ZVT_STITCHENGINE_ZVT_FACE_ENGINE_CALLS_H
#define ZVT_STITCHENGINE_ZVT_FACE_ENGINE_CALLS_H

#include <cstdint>

#include "zvt_types.h"

#if __has_include("zvt_face_detect.h")
#include "zvt_face_detect.h"
#else
extern "C" {
typedef struct HVX_FaceRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} HVX_FaceRect;
typedef struct HVX_FaceResult {
    HVX_FaceRect* pFaceRect;
    int32_t i32FaceNum;
    int32_t* pi32FaceOrient;
} HVX_FaceResult;
struct HVX_Engine;
struct HVX_FaceList;
typedef struct HVX_EngineRecord {
    struct HVX_Engine* pEngine;
    struct HVX_FaceList* pFaceList;
    HVX_FaceResult* pResult;
} HVX_EngineRecord;
typedef HVX_EngineRecord* HVX_EngineHandle;
}
#endif

#if __has_include("zvt_face_outline.h")
#include "zvt_face_outline.h"
#else
extern "C" {
typedef struct FotInputImage {
    uint32_t u32PixelFormat;
    uint8_t* pu8Plane;
    int32_t i32Width;
    int32_t i32Height;
    int32_t i32Pitch;
} FotInputImage;
typedef struct FotFaceSet {
    int32_t* pFaceBox;
    int32_t i32FaceNum;
    int32_t* pi32Rotation;
} FotFaceSet;
typedef struct FotOutline {
    QimrPoint points[37];
} FotOutline;
typedef struct FotTracker FotTracker;
typedef FotTracker** FotHandle;
ZVT_API FotHandle fot_create(MMemMgr hMemMgr);
ZVT_API void fot_release(MMemMgr hMemMgr, FotHandle* phHandle);
ZVT_API int32_t fot_search(MMemMgr hMemMgr, FotHandle hHandle, const FotInputImage* pImage,
                           const FotFaceSet* pFaces, int32_t i32Mode, FotOutline* pOutlines);
}
#endif

extern "C" {
// The face engine's calls; the stitch engine passes no progress callback.
ZVT_API int32_t HVX_InitialFaceEngine(MMemMgr hMemMgr, HVX_EngineHandle* phEngine, int32_t i32OrientPriority,
                                      int32_t i32Scale, int32_t i32MaxFaceNum);
ZVT_API int32_t HVX_StillImageFaceDetection(MMemMgr hMemMgr, HVX_EngineHandle hEngine, QimrImage* pImage,
                                            HVX_FaceResult* pResult, void* fnCallback, void* pUserData);
ZVT_API int32_t HVX_UninitialFaceEngine(MMemMgr hMemMgr, HVX_EngineHandle hEngine);
}

#endif
