// Direction changes since the first frame, kept continuous across the +-pi border, and the 64-bit
// integer square root of the point transforms.
#include <cmath>
#include <cstdint>

#include "StitchEngine/ZVT/drml_context.h"
#include "platform/fixed_point.h"
#include "zvt_stitch.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr double kPi = 3.14159265358979323846;

// Digit-by-digit root over bit pairs, exact below 2^48.
uint32_t isqrt48(uint64_t x) {
    uint64_t root = 0, rem = x;
    for (int b = 46; b >= 0; b -= 2) {
        const uint64_t bit = uint64_t(1) << b;
        if (rem >= root + bit) {
            rem -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    return uint32_t(root);
}

}  // namespace

extern "C" {

void YRN_SFMModifyAngleBorder(float out[3], const float prev[3], const float cur[3]) {
    if (!out || !prev || !cur) return;
    const float p[3] = {prev[0], prev[1], prev[2]}, c[3] = {cur[0], cur[1], cur[2]};
    for (int i = 0; i < 2; ++i) {
        const float d = p[i] - c[i];
        out[i] = c[i];
        if (double(d) > kPi) {
            out[i] = c[i] + kTwoPi;
        } else if (double(d) < -kPi) {
            out[i] = c[i] - kTwoPi;
        }
    }
    out[2] = c[2];
}

void YRN_SFMSmoothInputAngle(DRML_Context* ctx, const float cur[3], const float ref[3], float out[3]) {
    if (!ctx || !cur || !ref || !out) return;
    const float d[3] = {cur[0] - ref[0], cur[1] - ref[1], cur[2] - ref[2]};
    YRN_SFMModifyAngleBorder(ctx->afCurrentDelta, ctx->afPreviousDelta, d);
    for (int i = 0; i < 3; ++i) {
        ctx->afPreviousDelta[i] = ctx->afCurrentDelta[i];
        out[i] = ctx->afCurrentDelta[i];
    }
}

uint32_t YRN_SFMSqrt64(uint64_t x) {
    if ((x >> 48) == 0) return isqrt48(x);
    // The double estimate is within one of the root; step it onto floor(sqrt(x)).
    uint64_t r = zvt::sat_u32(std::sqrt(double(x)));
    while (r * r > x) --r;
    while (r < UINT32_MAX && (r + 1) * (r + 1) <= x) ++r;
    return uint32_t(r);
}

}  // extern "C"
