// Module-internal operations of the rotation model, reached by the module's own files and tests.
#ifndef ZVT_STITCHENGINE_ZVT_ROTATION_MODEL_INTERNAL_H
#define ZVT_STITCHENGINE_ZVT_ROTATION_MODEL_INTERNAL_H

#include <cstdint>

#include "zvt_registration.h"
#include "zvt_stitch.h"

extern "C" {

// ---- Motion estimation ----

// R = U V^T of the correlation of the pairs: 1, or 0 (R untouched) when the workspace cannot be
// allocated, the decomposition fails or the fit is a reflection.
int32_t MEMRotationFromVectorPairs(MTMMatrix3* R, int32_t n, MTMVector3** a, MTMVector3** b,
                                   PoolHeader* pool);
// 1 with the third smallest residual |R b_i - a_i|^2 in *out; 0 when its buffer cannot be allocated.
int32_t MEMRotationResidualThirdSmallest(double* out, const MTMMatrix3* R, int32_t n, MTMVector3** a,
                                         MTMVector3** b, PoolHeader* pool);
void MEMMeanSquaredRotationResidual(double* out, const MTMMatrix3* R, int32_t n, MTMVector3** a,
                                    MTMVector3** b);
void MEMInitialRotationGuess(MTMMatrix3* out, int32_t aboutY, DRML_Context* ctx);

// ---- RANSAC ----

// min(trunc((cxA + 1) / 40 * 16), 128): the squared pixel distance an inlier stays below.
double RMMRansacThreshold(double cxA);
int32_t RMMEstimateFromSample(RMMRansacCtx* ctx, int32_t k, MatchPoint** entries);
// The next draw of the context's 48-bit stream (the lrand48 sequence of its state).
int32_t RMMNextRandom(RMMRansacCtx* ctx);

}  // extern "C"

#endif
