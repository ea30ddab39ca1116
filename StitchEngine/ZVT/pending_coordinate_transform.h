// Pending: coordinate transform of the related captures.
#ifndef ZVT_STITCHENGINE_ZVT_PENDING_COORDINATE_TRANSFORM_H
#define ZVT_STITCHENGINE_ZVT_PENDING_COORDINATE_TRANSFORM_H

#include "StitchEngine/ZVT/drml_context.h"

extern "C" ZVT_API int32_t YRN_CTMCoordinateTransformRun(DRML_Context* ctx);

#endif
