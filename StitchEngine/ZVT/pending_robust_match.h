// The pairwise match the global alignment calls, built elsewhere.
#ifndef ZVT_STITCHENGINE_ZVT_PENDING_ROBUST_MATCH_H
#define ZVT_STITCHENGINE_ZVT_PENDING_ROBUST_MATCH_H

#include <cstdint>

#include "StitchEngine/ZVT/drml_context.h"

// Declares one pairwise match whose returned status is separate from the found flag, so a caller
// has both to read; the lists, rotation and match value also travel through non-const pointers.
extern "C" ZVT_API int32_t YRN_RMMOneRobustMatchRun_GlobalAlign(DRML_Context* ctx, int32_t A, int32_t B, int32_t dir,
                                                                MatchPointList* list, MatchPointList* foreground,
                                                                MTMMatrix3* rotation, double* matchValue,
                                                                int32_t* found);

#endif
