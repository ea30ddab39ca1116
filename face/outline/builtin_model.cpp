// The model compiled into the library. No trained coefficients exist for this layout, so it is a
// stand-in that places the mean shape in the face square: the four stage matrices are zero (one
// zero-initialised block), the cheek map is rank one so that the mean shape yields the mean
// cheeks, and the yaw and score weights are zero. It cannot follow eyes, lips or a turned head,
// and every score is 0.
#include "face/outline/outline_internal.h"

namespace zvt::fot {

const float kMeanShape[kPoints * 2] = {
    50.10f,  107.41f, 101.54f, 160.29f, 152.49f, 105.47f, 68.35f,  68.93f,  73.48f,  65.48f,
    77.03f,  64.87f,  80.72f,  65.35f,  85.88f,  69.22f,  80.25f,  70.80f,  76.96f,  71.13f,
    73.66f,  70.92f,  114.32f, 68.56f,  119.41f, 64.47f,  123.11f, 63.87f,  126.67f, 64.38f,
    131.78f, 67.69f,  126.59f, 69.82f,  123.32f, 70.13f,  120.05f, 69.91f,  88.48f,  101.92f,
    112.38f, 101.58f, 82.01f,  122.05f, 93.20f,  114.88f, 100.71f, 114.96f, 108.25f, 114.55f,
    120.15f, 121.12f, 109.22f, 131.33f, 101.01f, 132.92f, 92.91f,  131.54f, 84.10f,  122.06f,
    92.10f,  120.10f, 100.83f, 119.93f, 109.86f, 119.72f, 118.13f, 121.26f, 110.05f, 123.86f,
    100.93f, 125.32f, 92.08f,  124.23f,
};

namespace {

int16_t g_stages[kStages][kStageRows * kStageCols];  // zero: static storage
const int32_t g_scoreWeights[kScoreLen] = {};
const float g_yawWeights[kSelected * 2] = {};

// C[k][axis][i][in] = cheek(k, axis) * m[i][in] / |m|^2 over the 24 selected mean-shape points m,
// so that the mean shape maps onto the mean cheeks.
struct Cheek {
    float c[kCheekCoefs];
    Cheek() {
        double norm2 = 0;
        for (int i = 0; i < kSelected; ++i)
            for (int in = 0; in < 2; ++in) {
                const double v = kMeanShape[2 * kSelectedLandmarks[i] + in];
                norm2 += v * v;
            }
        for (int k = 0; k < 3; ++k)
            for (int axis = 0; axis < 2; ++axis)
                for (int i = 0; i < kSelected; ++i)
                    for (int in = 0; in < 2; ++in)
                        c[((k * 2 + axis) * kSelected + i) * 2 + in] =
                            float(kMeanShape[2 * k + axis] * kMeanShape[2 * kSelectedLandmarks[i] + in] / norm2);
    }
};

}  // namespace

const FotModel& builtin_model() {
    static const Cheek cheek;
    static const FotModel model{
        {g_stages[0], g_stages[1], g_stages[2], g_stages[3]}, cheek.c, kMeanShape, g_scoreWeights, g_yawWeights};
    return model;
}

}  // namespace zvt::fot
