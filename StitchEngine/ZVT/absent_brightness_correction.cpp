// Absent stage: brightness correction. Every luma offset stays as it is; no mean removed.
#include "StitchEngine/ZVT/pending_brightness_correction.h"

extern "C" int32_t YRN_BCMBrightnessCorrectRun(DRML_Context*) { return 0; }
