// The later stages the engine's worker and stitch reach: alignment of one capture, the global
// alignment store's release and removals, projection of one capture, relations between captures,
// release of the feature object, the blend run and the body regions' release; each lives in its
// own file, and the tests' fakes wrap these names.
#ifndef ZVT_STITCHENGINE_ZVT_STITCH_STAGES_H
#define ZVT_STITCHENGINE_ZVT_STITCH_STAGES_H

#include <cstdint>

#include "StitchEngine/ZVT/drml_context.h"

extern "C" {

// Aligns capture ctx->i32Processed: 0, or the first failure (the align-failed flag marks a capture
// that could not be placed).
ZVT_API int32_t YRN_SAMStitchAlignOneRun(DRML_Context* ctx);
ZVT_API void YRN_GAT_ReleaseGlobalAlignment(GAT_Handle** ph);
ZVT_API void YRN_GAT_RemoveMatchedFeatureList(GAT_Handle* h, int32_t id);
ZVT_API void YRN_GAT_RemoveImageInfo(GAT_Handle* h, int32_t id);
// Renders capture k into slot k (block and mask) and frees its full-size copy.
ZVT_API int32_t YRN_GAT_ProjectOneImg(DRML_Context* ctx, int32_t k);
ZVT_API int32_t YRN_SAMSetRelations(DRML_Context* ctx);
ZVT_API void GAT_ReleaseORB(ORBObject** orb);
ZVT_API int32_t YRN_SBMStitchBlendRun(DRML_Context* ctx);
ZVT_API void YRN_ReleaseBodyScanRegionForEachImage(DRML_Context* ctx, MLMLayoutCtx* layout, PoolHeader* pool);

// 1: the library renders captures. The tests' fakes answer 0 to make the stitch take capture 0 as
// the one projected capture.
ZVT_API int32_t DRML_ProjectionBuilt(void);

}  // extern "C"

#endif
