// Pending: refinement of a projected capture's face rectangles.
#ifndef ZVT_STITCHENGINE_ZVT_PENDING_FACE_REFINE_H
#define ZVT_STITCHENGINE_ZVT_PENDING_FACE_REFINE_H

#include "StitchEngine/ZVT/drml_context.h"

extern "C" ZVT_API int32_t YRN_RefinFaceRect(MLMLayoutCtx* layout, int32_t k);

#endif
