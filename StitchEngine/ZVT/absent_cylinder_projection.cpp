// Absent stage: cylinder projection of one frame. Renders nothing and lays out no mask.
#include "StitchEngine/ZVT/pending_cylinder_projection.h"

extern "C" {
int32_t YRN_PMMProject2CylinderVertForMT(SBMImageAndMaskBlock*, MMBitMask**, const QimrImage*, DRML_FrameRecord*,
                                         MLMLayoutCtx*, int32_t, int32_t, int32_t) {
    return MERR_NONE;
}
int32_t YRN_PMMProject2CylinderHorzForMT(SBMImageAndMaskBlock*, MMBitMask**, const QimrImage*, DRML_FrameRecord*,
                                         MLMLayoutCtx*, int32_t, int32_t, int32_t) {
    return MERR_NONE;
}
}
