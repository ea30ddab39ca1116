// Absent stage: body regions. None are made, so none are released.
#include "StitchEngine/ZVT/stitch_stages.h"

extern "C" void YRN_ReleaseBodyScanRegionForEachImage(DRML_Context* /*ctx*/, MLMLayoutCtx* /*layout*/,
                                                      PoolHeader* /*pool*/) {}
