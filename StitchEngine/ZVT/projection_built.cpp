// Whether the library renders captures: it does; the stitch blends the projected captures.
#include "StitchEngine/ZVT/stitch_stages.h"

extern "C" int32_t DRML_ProjectionBuilt(void) { return 1; }
