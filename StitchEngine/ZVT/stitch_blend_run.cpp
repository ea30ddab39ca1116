// Absent stage: the blend run. Blends nothing.
#include "StitchEngine/ZVT/stitch_stages.h"

extern "C" int32_t YRN_SBMStitchBlendRun(DRML_Context* /*ctx*/) { return MERR_NONE; }
