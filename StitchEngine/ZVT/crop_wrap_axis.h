// The crop search with the axis the panorama wraps along named: a closed ring is cut to one
// circumference along x (a sweep along the frame's width) or y (along its height).
// SBMCalcCropRect is this with the wrap along x.
#ifndef ZVT_STITCHENGINE_ZVT_CROP_WRAP_AXIS_H
#define ZVT_STITCHENGINE_ZVT_CROP_WRAP_AXIS_H

#include <cstdint>

#include "zvt_compositing.h"

namespace zvt::stitch {

QimrRect* calc_crop_rect(QimrRect* out, const MMBitMask* mask, const QimrRect* rect, int32_t circumference,
                         int32_t cropFlag, bool wrapAlongY);

}  // namespace zvt::stitch

#endif
