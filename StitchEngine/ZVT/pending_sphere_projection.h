// Sphere projection of one frame, the block-rendering members (not built yet).
#ifndef ZVT_STITCHENGINE_ZVT_PENDING_SPHERE_PROJECTION_H
#define ZVT_STITCHENGINE_ZVT_PENDING_SPHERE_PROJECTION_H

#include "zvt_compositing.h"
#include "zvt_projection.h"

extern "C" {
// Declares the sphere counterparts of the two cylinder block renderers, with the same parameter
// order but a const frame record, which therefore cannot be updated through that pointer.
ZVT_API int32_t YRN_PMMProject2SphereVertForMT(struct SBMImageAndMaskBlock* block, MMBitMask** maskOut,
                                               const QimrImage* src, const struct DRML_FrameRecord* rec,
                                               struct MLMLayoutCtx* layout, int32_t k, int32_t progressStart,
                                               int32_t progressEnd);
// Takes the same arguments as the vertical form, so a caller can switch on direction alone.
ZVT_API int32_t YRN_PMMProject2SphereHorzForMT(struct SBMImageAndMaskBlock* block, MMBitMask** maskOut,
                                               const QimrImage* src, const struct DRML_FrameRecord* rec,
                                               struct MLMLayoutCtx* layout, int32_t k, int32_t progressStart,
                                               int32_t progressEnd);
}

#endif
