// What the stitch engine calls of the face detector and the outline tracker.
#ifndef ZVT_STITCHENGINE_ZVT_FACE_ENGINE_CALLS_H
#define ZVT_STITCHENGINE_ZVT_FACE_ENGINE_CALLS_H

#include <cstdint>

#include "zvt_types.h"

#include "zvt_face_detect.h"
#include "zvt_face_outline.h"

#endif
