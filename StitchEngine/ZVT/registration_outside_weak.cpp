// Weak stand-ins for the debug writers and the callback warp: no dumps, and a warp that leaves the
// destination as it is. The real definitions replace them.
#include "StitchEngine/ZVT/registration_outside_calls.h"

extern "C" {

__attribute__((weak)) int32_t g_bDumpImage = 0;

__attribute__((weak)) int32_t SaveRawData(const QimrImage* /*pImage*/, int32_t /*i32Index*/,
                                          const char* /*pszName*/) {
    return MERR_NONE;
}

__attribute__((weak)) int32_t TransformImage_MultiColors(TransformImageMapFunc /*fn*/, void* /*user*/,
                                                         const QimrImage* /*src*/, QimrImage* /*dst*/,
                                                         const QimrRect* /*rect*/, PoolHeader* /*pool*/) {
    return MERR_NONE;
}

}  // extern "C"
