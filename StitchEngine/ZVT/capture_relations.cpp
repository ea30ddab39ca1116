// Absent stage: relations between captures. Relates nothing.
#include "StitchEngine/ZVT/stitch_stages.h"

extern "C" int32_t YRN_SAMSetRelations(DRML_Context* /*ctx*/) { return MERR_NONE; }
