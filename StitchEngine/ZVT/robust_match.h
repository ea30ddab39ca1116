// The pairwise match of two captures as the global alignment calls it, and the lock every pair
// match holds around the feature modules' process-wide pool handles.
#ifndef ZVT_STITCHENGINE_ZVT_ROBUST_MATCH_H
#define ZVT_STITCHENGINE_ZVT_ROBUST_MATCH_H

#include <cstdint>
#include <mutex>

#include "StitchEngine/ZVT/drml_context.h"
#include "zvt_registration.h"

extern "C" {

// Matches capture A to capture B (B being aligned) for direction dir and hands back the list, the
// foreground list (when the pointer is not null), the relative rotation and its match value; found
// is 1 when the match held. B's match list and relative rotation of dir stay as they were. Always 0.
ZVT_API int32_t YRN_RMMOneRobustMatchRun_GlobalAlign(DRML_Context* ctx, int32_t A, int32_t B, int32_t dir,
                                                     MatchPointList* list, MatchPointList* foregroundList,
                                                     MTMMatrix3* rotation, double* matchValue, int32_t* found);

}  // extern "C"

namespace zvt::registration {

// Held by every pair match (and by the corner-set calls): FAST, BRIEF and the matcher take their
// memory from process-wide handles, so two engines must not interleave. Recursive: the match
// paths call each other.
std::recursive_mutex& feature_lock();

// True when both captures' pyramids hold `level` (frames of 49,152 pixels or fewer have no level 2).
bool pyramids_have_level(const DRML_Context* ctx, int32_t A, int32_t B, int32_t level);

// One full turn in offset pixels along the sweep: the offsets grow by the initial focal length per
// radian there. 0 when the context has no usable focal length.
double offset_turn(const DRML_Context* ctx);

// RMMFilterMatchesByShift with the sweep axis's difference between found and expected shift taken
// modulo `turn` (0: no wrap): the offsets of a closed ring keep growing past a full turn while the
// views of its last and first captures lie side by side.
void filter_matches_by_shift(MatchRecord* matches, int32_t* count, const QimrPoint* cornersA,
                             const QimrPoint* cornersB, int32_t offAx, int32_t offAy, int32_t offBx, int32_t offBy,
                             int32_t bVert, int32_t level, int32_t limY, int32_t limX, double turn);

}  // namespace zvt::registration

#endif
