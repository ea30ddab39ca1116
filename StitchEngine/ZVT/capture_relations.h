// Relations between captures after the sweep: one row in angle order, neighbour links with their
// relative rotations, the closed circle, then brightness and the release of the pyramids.
#ifndef ZVT_STITCHENGINE_ZVT_CAPTURE_RELATIONS_H
#define ZVT_STITCHENGINE_ZVT_CAPTURE_RELATIONS_H

#include <cstdint>

#include "StitchEngine/ZVT/drml_context.h"

extern "C" {

// Row 0 = the captures ordered by sweep angle (equal angles: lower id first), each capture's index in
// ring = its rank, one row, the cylinder of the sweep. Without room for the sort nothing changes.
ZVT_API void SortOneColunm(DRML_Context* ctx);
// 1 when enabled, a and b lie on one ring and their indices in it are neighbours on that ring.
ZVT_API int32_t SAMCheckPrevID(const DRML_FrameInfo* infos, PSMTargetPointersCircle rings, int32_t b, int32_t a,
                               int32_t bHorizontal, int32_t enable);
// Links the row's first capture back to its last one when the store matched them (the wrap link and
// the sweep direction's link) and sets the crop flag on the middle ring. MERR_INVALID_PARAM when the
// two lie on different rings (or for a row that is not there).
ZVT_API int32_t SAMCloseRowLoop(DRML_Context* ctx, int32_t count, const int32_t* row, int32_t bHorizontal);
// Sorts ids ascending by their infos' position x (axis 0) or y (any other axis), equal values kept
// in order.
ZVT_API void SAMSortIdsByOffset(int32_t* ids, const DRML_FrameInfo* infos, int32_t count, int32_t axis);

}  // extern "C"

#endif
