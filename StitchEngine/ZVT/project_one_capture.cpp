// Absent stage: projection of one capture. Renders nothing; the stitch then returns capture 0.
#include "StitchEngine/ZVT/stitch_stages.h"

extern "C" {
int32_t YRN_GAT_ProjectOneImg(DRML_Context* /*ctx*/, int32_t /*k*/) { return MERR_NONE; }
int32_t DRML_ProjectionBuilt(void) { return 0; }
}
