// Face rectangles refined on the projection (zvt_compositing.h).
#ifndef ZVT_STITCHENGINE_ZVT_FACE_RECT_REFINE_H
#define ZVT_STITCHENGINE_ZVT_FACE_RECT_REFINE_H

#include "zvt_compositing.h"

#endif
