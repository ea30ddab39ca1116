// Weak stand-ins for the debug writers: no dumps. The real definitions replace them.
#include "StitchEngine/ZVT/registration_outside_calls.h"

extern "C" {

__attribute__((weak)) int32_t g_bDumpImage = 0;

__attribute__((weak)) int32_t SaveRawData(const QimrImage* /*pImage*/, int32_t /*i32Index*/,
                                          const char* /*pszName*/) {
    return MERR_NONE;
}

}  // extern "C"
