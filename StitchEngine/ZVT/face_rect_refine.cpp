// Face rectangles refined on the projected pixels.
#include "StitchEngine/ZVT/face_rect_refine.h"

extern "C" {
int32_t YRN_RefinFaceRect(MLMLayoutCtx* /*layout*/, int32_t /*k*/) { return MERR_NONE; }
void SBMRefinFaceRectTask(void* /*jobList*/) {}
int32_t SBMSmallRectFD_MT(MLMLayoutCtx* /*layout*/, const int32_t* /*captureIds*/, int32_t /*n*/) { return MERR_NONE; }
}
