// Stand-in face engine until the detector is built: weak, finds no faces.
#include "StitchEngine/ZVT/face_engine_calls.h"

extern "C" {

__attribute__((weak)) int32_t HVX_InitialFaceEngine(MMemMgr /*hMemMgr*/, HVX_EngineHandle* phEngine,
                                                    int32_t /*i32OrientPriority*/, int32_t /*i32Scale*/,
                                                    int32_t i32MaxFaceNum) {
    if (!phEngine || i32MaxFaceNum < 1) return MERR_INVALID_PARAM;
    *phEngine = nullptr;
    return MERR_NONE;
}

__attribute__((weak)) int32_t HVX_StillImageFaceDetection(MMemMgr /*hMemMgr*/, HVX_EngineHandle /*hEngine*/,
                                                          QimrImage* pImage, HVX_FaceResult* pResult,
                                                          void* /*fnCallback*/, void* /*pUserData*/) {
    return (pImage && pResult) ? MERR_NONE : MERR_INVALID_PARAM;
}

__attribute__((weak)) int32_t HVX_UninitialFaceEngine(MMemMgr /*hMemMgr*/, HVX_EngineHandle /*hEngine*/) {
    return MERR_NONE;
}

}  // extern "C"
