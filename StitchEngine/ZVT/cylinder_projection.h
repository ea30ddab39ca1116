// Cylinder projection of one frame: the four exported operations (zvt_projection.h).
#ifndef ZVT_STITCHENGINE_ZVT_CYLINDER_PROJECTION_H
#define ZVT_STITCHENGINE_ZVT_CYLINDER_PROJECTION_H

#include "zvt_compositing.h"
#include "zvt_projection.h"

#endif
