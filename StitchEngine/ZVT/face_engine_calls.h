// What the stitch engine calls of the face detector and the outline tracker.
#ifndef ZVT_STITCHENGINE_ZVT_FACE_ENGINE_CALLS_H
#define ZVT_STITCHENGINE_ZVT_FACE_ENGINE_CALLS_H

#include <cstdint>

#include "zvt_types.h"

#include "zvt_face_detect.h"
#include "zvt_face_outline.h"

extern "C" {
// The face engine's calls; the stitch engine passes no progress callback.
ZVT_API int32_t HVX_InitialFaceEngine(MMemMgr hMemMgr, HVX_EngineHandle* phEngine, int32_t i32OrientPriority,
                                      int32_t i32Scale, int32_t i32MaxFaceNum);
ZVT_API int32_t HVX_StillImageFaceDetection(MMemMgr hMemMgr, HVX_EngineHandle hEngine, QimrImage* pImage,
                                            HVX_FaceResult* pResult, void* fnCallback, void* pUserData);
ZVT_API int32_t HVX_UninitialFaceEngine(MMemMgr hMemMgr, HVX_EngineHandle hEngine);
}

#endif
