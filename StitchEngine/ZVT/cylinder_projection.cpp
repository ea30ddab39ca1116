// Cylinder projection of one frame.
#include "StitchEngine/ZVT/cylinder_projection.h"

extern "C" {
int32_t YRN_PMMProject2CylinderVertForMT(SBMImageAndMaskBlock*, MMBitMask**, const QimrImage*,
                                         const DRML_FrameRecord*, MLMLayoutCtx*, int32_t, int32_t, int32_t) {
    return MERR_NONE;
}
int32_t YRN_PMMProject2CylinderHorzForMT(SBMImageAndMaskBlock*, MMBitMask**, const QimrImage*,
                                         const DRML_FrameRecord*, MLMLayoutCtx*, int32_t, int32_t, int32_t) {
    return MERR_NONE;
}
int32_t YRN_PMMProject2CylinderVert(QimrImage**, MMBitMask**, const QimrImage*, const DRML_FrameRecord*,
                                    MLMLayoutCtx*, int32_t, int32_t, int32_t) {
    return MERR_NONE;
}
int32_t YRN_PMMProject2CylinderHorz(QimrImage**, MMBitMask**, const QimrImage*, const DRML_FrameRecord*,
                                    MLMLayoutCtx*, int32_t, int32_t, int32_t) {
    return MERR_NONE;
}
}
