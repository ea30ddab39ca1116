// Absent stage: sphere projection into a block; renders nothing, lays out no mask, MERR_NONE.
#include "StitchEngine/ZVT/pending_sphere_projection.h"

int32_t YRN_PMMProject2SphereVertForMT(SBMImageAndMaskBlock*, MMBitMask**, const QimrImage*, const DRML_FrameRecord*,
                                       MLMLayoutCtx*, int32_t, int32_t, int32_t) {
    return MERR_NONE;
}
int32_t YRN_PMMProject2SphereHorzForMT(SBMImageAndMaskBlock*, MMBitMask**, const QimrImage*, const DRML_FrameRecord*,
                                       MLMLayoutCtx*, int32_t, int32_t, int32_t) {
    return MERR_NONE;
}
