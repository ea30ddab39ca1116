// Brightness correction: one integer luma offset per capture, so that linked captures agree where
// they overlap. Measured on the coarsest pyramid level, relaxed over the link graph.
#ifndef ZVT_STITCHENGINE_ZVT_BRIGHTNESS_CORRECTION_H
#define ZVT_STITCHENGINE_ZVT_BRIGHTNESS_CORRECTION_H

#include <cstdint>

#include "StitchEngine/ZVT/drml_context.h"

extern "C" {

// Fills every capture's luma offset (record i32LumaOffset); returns the mean removed in the last
// relaxation pass (0 when none was). Never fails.
ZVT_API int32_t YRN_BCMBrightnessCorrectRun(DRML_Context* ctx);

// Measures capture j against capture i on the coarsest level and stores the luma difference and
// the two overlap rectangles in j's slot: slot A (index 0) when dir is 1, slot B when dir is 0.
ZVT_API void BCMCalcPairLumaDiff(int32_t i, int32_t j, int32_t dir, DRML_Context* ctx);

// Overlap of two W x H captures from their global rotations: rectB is the part of capture j that
// overlaps capture i, rectA the matching part of i. 1 when rectB is not empty, else 0.
ZVT_API int32_t BCMCalcOverlapRects(const MTMMatrix3* Ri, const MTMMatrix3* Rj, int32_t W, int32_t H,
                                    double f, QimrRect* rectA, QimrRect* rectB);

}  // extern "C"

#endif
