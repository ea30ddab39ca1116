// Set-up of the alignment run: pyramid depth, the feature level, and the sweep angle of a capture.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "StitchEngine/ZVT/drml_context.h"
#include "zvt_registration.h"

namespace {

// Pyramids stop once a level holds at most this many pixels.
constexpr int64_t kSmallestLevelPixels = 3072;
constexpr int32_t kFeatureLevel = 2;

}  // namespace

extern "C" {

void YRN_SAMCalcPyramidLayer(int32_t* levels, int32_t width, int32_t height) {
    if (!levels) return;
    int64_t p = int64_t(width) * height;
    int32_t n = 0;
    while (p > kSmallestLevelPixels) {
        p >>= 2;
        ++n;
    }
    *levels = n;
}

void YRN_SAMCalcFASTLayer(DRML_Context* ctx) {
    if (!ctx) return;
    std::memset(ctx->aFeaturePairs, 0, sizeof ctx->aFeaturePairs);
    ctx->i32FeaturePairCount = 0;
    ctx->i32FeatureLevel = kFeatureLevel;
}

double YRN_CalTheta(const double R[9], double f, int32_t vert) {
    if (!R) return 0.0;
    // R (0, 0, f): the third column scaled by f.
    const double vx = R[2] * f, vy = R[5] * f, vz = R[8] * f;
    return vert ? -std::atan2(vy, vz) : -std::atan2(vx, vz);
}

}  // extern "C"
