// Absent stage: alignment of one capture. Aligns nothing.
#include "StitchEngine/ZVT/stitch_stages.h"

extern "C" int32_t YRN_SAMStitchAlignOneRun(DRML_Context* /*ctx*/) { return MERR_NONE; }
