// Pending: brightness correction of the related captures.
#ifndef ZVT_STITCHENGINE_ZVT_PENDING_BRIGHTNESS_CORRECTION_H
#define ZVT_STITCHENGINE_ZVT_PENDING_BRIGHTNESS_CORRECTION_H

#include "StitchEngine/ZVT/drml_context.h"

extern "C" ZVT_API int32_t YRN_BCMBrightnessCorrectRun(DRML_Context* ctx);

#endif
