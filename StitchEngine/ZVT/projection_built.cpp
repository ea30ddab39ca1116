// Whether the library renders captures yet.
#include "StitchEngine/ZVT/stitch_stages.h"

extern "C" int32_t DRML_ProjectionBuilt(void) { return 0; }
