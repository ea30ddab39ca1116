// A closed full turn through the public capture calls: the camera pitches once around (the device
// at 90 degrees), the capture engine selects the frames and the stitch engine aligns and blends the
// ring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "e2e/e2e_sweep.h"

namespace {

using namespace e2e;

// The capture engine steps about half a frame height between selected frames; at this view angle
// that is about 18 degrees, the spacing of the stitch engine's middle ring along the height.
constexpr double kTurnViewH = 48.3;

const zvt_test::PhotoSweep& turn_scene() {
    static const zvt_test::PhotoSweep s([] {
        zvt_test::SweepOptions so = sweep_options();
        so.model = zvt_test::SceneModel::CylinderAboutX;
        so.hfovDeg = kTurnViewH;
        return so;
    }());
    return s;
}

struct Turn {
    double F = turn_scene().focal();
    int32_t C = int32_t(2 * kPi * F);  // the circumference in pixels
    Session s{[this] {
        // A result length of the circumference and most of a frame plans 21 captures.
        QRBInitParam p = session_param(90, C + 380);
        p.fViewAngleH = float(kTurnViewH);
        p.fViewAngleV = float(2 * std::atan((kH / 2.0) / F) * 180 / kPi);
        return p;
    }()};
    int32_t progress = 0;
    double pitchLast = 0;
    QimrImage* result = nullptr;
    int32_t code = -1;
    Turn() {
        if (s.init != MERR_NONE) return;
        const int32_t maxFrames = int32_t(420 / kHeightStepDeg);
        for (int32_t i = 0; i < maxFrames && progress < 100; ++i) {
            pitchLast = kHeightStepDeg * i;
            Nv21 f(turn_scene().render_nv21(zvt_test::Pose{0, pitchLast, 0}.rotation()));
            EXPECT_EQ(s.process(&f, LUMIDOR_STATUS_SELECT, nullptr, &progress), 0) << i;
        }
        code = s.process(nullptr, LUMIDOR_STATUS_STOP_STITCH, &result);
    }
};

// Measured (1.5 degree preview steps): 21 frames handed over 376 degrees, all 21 aligned and blended,
// panorama 592 x 4656 against C = 4484: the ring's ends overlap and the panorama is not cut to one
// turn. The transform sets the crop flag only for exactly the middle ring's 20 captures, and the
// capture engine plans an odd count (2 n + 1: 19 or 21 at this view angle); with 19 the ring does not
// close, and the stitch engine's bundle adjustment at its 20th capture needs that capture to close it.
TEST(E2eFullTurn, WholeTurnBecomesOnePanorama) {
    if (kSmall) GTEST_SKIP() << "a whole turn of preview frames takes minutes under the emulator";
    ASSERT_TRUE(turn_scene().ok()) << turn_scene().error();
    Turn t;
    ASSERT_EQ(t.s.init, MERR_NONE);
    EXPECT_EQ(t.progress, 100);
    EXPECT_GE(t.pitchLast, 360.0);
    EXPECT_EQ(t.s.handed(), 21);
    ASSERT_EQ(t.code, 0);
    ASSERT_NE(t.result, nullptr);
    std::printf("full turn panorama %d x %d, C %d, %d frames\n", t.result->i32Width, t.result->i32Height, t.C,
                t.s.handed());
    EXPECT_EQ(t.result->u32PixelFormat, uint32_t(QIMR_PAF_NV21));
    EXPECT_EQ(t.result->i32Width % 4, 0);
    EXPECT_EQ(t.result->i32Height % 4, 0);
    EXPECT_GE(t.result->i32Width, kW * 3 / 4);
    EXPECT_LE(t.result->i32Width, kW);
    // The whole turn is in the panorama.
    EXPECT_GE(t.result->i32Height, t.C);
}

// The goal: the closed turn is cropped to at most one circumference.
TEST(E2eFullTurn, DISABLED_ClosedTurnIsCroppedToTheCircumference) {
    ASSERT_TRUE(turn_scene().ok()) << turn_scene().error();
    Turn t;
    ASSERT_EQ(t.code, 0);
    ASSERT_NE(t.result, nullptr);
    EXPECT_LE(t.result->i32Height, t.C);
}

}  // namespace
