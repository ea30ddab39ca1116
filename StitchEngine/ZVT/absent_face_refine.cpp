// Absent stage: face-rectangle refinement. Refines nothing.
#include "StitchEngine/ZVT/pending_face_refine.h"

extern "C" int32_t YRN_RefinFaceRect(MLMLayoutCtx*, int32_t) { return MERR_NONE; }
