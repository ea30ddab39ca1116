// Calls the rotation warps make into the debug writers and the callback warp (zvt_projection.h).
// Until the debug writers are in the library, weak stand-ins (registration_outside_weak.cpp) keep it
// linking.
#ifndef ZVT_STITCHENGINE_ZVT_REGISTRATION_OUTSIDE_CALLS_H
#define ZVT_STITCHENGINE_ZVT_REGISTRATION_OUTSIDE_CALLS_H

#include <cstdint>

#include "zvt_platform.h"
#include "zvt_projection.h"
#include "zvt_types.h"

extern "C" {

// Above 0: debug images are written.
extern ZVT_API_VAR int32_t g_bDumpImage;
ZVT_API int32_t SaveRawData(const QimrImage* pImage, int32_t i32Index, const char* pszName);

}  // extern "C"

#endif
