// Stand-in outline tracker until the tracker is linked in: weak, fits nothing.
#include "StitchEngine/ZVT/face_engine_calls.h"

namespace {
FotTracker* g_noTrackers[2] = {nullptr, nullptr};
}

extern "C" {

__attribute__((weak)) FotHandle fot_create(MMemMgr /*hMemMgr*/) { return g_noTrackers; }

__attribute__((weak)) void fot_release(MMemMgr /*hMemMgr*/, FotHandle* phHandle) {
    if (phHandle) *phHandle = nullptr;
}

__attribute__((weak)) int32_t fot_search(MMemMgr /*hMemMgr*/, FotHandle hHandle, const FotInputImage* /*pImage*/,
                                         const FotFaceSet* /*pFaces*/, int32_t /*i32Mode*/, FotOutline* pOutlines) {
    if (!hHandle) return MERR_INVALID_PARAM;
    return pOutlines ? MERR_NONE : 3;
}

}  // extern "C"
