// Pending: cylinder projection of one frame into a caller's block.
#ifndef ZVT_STITCHENGINE_ZVT_PENDING_CYLINDER_PROJECTION_H
#define ZVT_STITCHENGINE_ZVT_PENDING_CYLINDER_PROJECTION_H

#include "StitchEngine/ZVT/drml_context.h"
#include "zvt_compositing.h"

extern "C" {
// Declares the two cylinder renderers YRN_GAT_ProjectOneImg chooses between, this one for a
// nonzero projection mode, each drawing capture k into a block that function has already allocated
// to fit the scan region's rectangle.
ZVT_API int32_t YRN_PMMProject2CylinderVertForMT(SBMImageAndMaskBlock* block, MMBitMask** maskOut,
                                                 const QimrImage* src, DRML_FrameRecord* record,
                                                 MLMLayoutCtx* layout, int32_t k, int32_t progressStart,
                                                 int32_t progressEnd);
// Chosen when the projection mode is 0; the caller stores the mask in the capture's slot only
// after MERR_NONE.
ZVT_API int32_t YRN_PMMProject2CylinderHorzForMT(SBMImageAndMaskBlock* block, MMBitMask** maskOut,
                                                 const QimrImage* src, DRML_FrameRecord* record,
                                                 MLMLayoutCtx* layout, int32_t k, int32_t progressStart,
                                                 int32_t progressEnd);
}

#endif
