// A closed full turn through the public capture calls: the camera turns once around, pitching (the
// device at 90 degrees) or yawing (the device at 0 degrees); the capture engine selects the frames
// and the stitch engine aligns, closes and blends the ring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/stitch_engine_internal.h"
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

// What one turn through the public calls gave; the session is closed before the next one opens
// (one capture session at a time in a process).
struct TurnResult {
    bool vert = false;
    bool sceneOk = false;
    int32_t C = 0;        // the circumference in pixels
    int32_t layoutC = 0;  // the stitch engine's, which the crop caps at
    int32_t init = -1;
    int32_t progress = 0;
    double last = 0;  // the last frame's pitch (yaw along the width), degrees
    int32_t handed = 0;
    int32_t code = -1;
    bool result = false;
    uint32_t format = 0;
    int32_t width = 0, height = 0;
    int32_t cropFlag = -1;
    Score score;
    int32_t along() const { return vert ? height : width; }
    int32_t across() const { return vert ? width : height; }
};

TurnResult run_turn(bool vert) {
    TurnResult t;
    t.vert = vert;
    const zvt_test::PhotoSweep& scene = vert ? turn_scene() : e2e::scene();
    t.sceneOk = scene.ok();
    if (!t.sceneOk) return t;
    const double F = scene.focal();
    t.C = int32_t(2 * kPi * F);
    // Along the height a result length of the circumference and most of a frame plans 21 captures
    // (2 n + 1, n = 10), about 17.5 degrees apart; along the width the capture engine steps 2/5 of a
    // frame width (26.6 degrees at a 60 degree view), and the circumference and two frame widths
    // plan 17 (n = 8), 425 degrees in all.
    QRBInitParam p = session_param(vert ? 90 : 0, vert ? t.C + 380 : t.C + 2 * kW);
    if (vert) {
        p.fViewAngleH = float(kTurnViewH);
        p.fViewAngleV = float(2 * std::atan((kH / 2.0) / F) * 180 / kPi);
    }
    Session s(p);
    t.init = s.init;
    if (s.init != MERR_NONE) return t;
    const double step = vert ? kHeightStepDeg : kStepDeg;
    const int32_t maxFrames = int32_t((vert ? 420 : 480) / step);
    for (int32_t i = 0; i < maxFrames && t.progress < 100; ++i) {
        t.last = step * i;
        const zvt_test::Pose pose = vert ? zvt_test::Pose{0, t.last, 0} : zvt_test::Pose{t.last, 0, 0};
        Nv21 f(scene.render_nv21(pose.rotation()));
        EXPECT_EQ(s.process(&f, LUMIDOR_STATUS_SELECT, nullptr, &t.progress), 0) << i;
    }
    QimrImage* r = nullptr;
    t.code = s.process(nullptr, LUMIDOR_STATUS_STOP_STITCH, &r);
    t.handed = s.handed();
    if (r) {
        t.result = true;
        t.format = r->u32PixelFormat;
        t.width = r->i32Width;
        t.height = r->i32Height;
        t.score = e2e::score(*r, 0, t.last, vert, &scene);
    }
    // The stitch engine lives until the session ends; its context tells whether the ring closed.
    if (s.h && s.h->hStitchEngine && s.h->hStitchEngine->pContext) {
        const DRML_Context* ctx = s.h->hStitchEngine->pContext;
        t.cropFlag = ctx->i32CropFlag;
        if (ctx->pLayout) t.layoutC = ctx->pLayout->i32Circumference;
    }
    return t;
}

// The turn along the height, run once for both tests when they share a process.
const TurnResult& height_turn() {
    static const TurnResult t = run_turn(true);
    return t;
}

// Measured (1.5 degree preview steps, x86-64): 21 frames handed over 366 degrees, all 21 aligned
// and blended, panorama 580 x 4484 against C = 4484: the whole turn is in it, once (4688 high
// before the crop cut the height).
TEST(E2eFullTurn, WholeTurnBecomesOnePanorama) {
    if (kSmall) GTEST_SKIP() << "a whole turn of preview frames takes minutes under the emulator";
    const TurnResult& t = height_turn();
    ASSERT_TRUE(t.sceneOk) << turn_scene().error();
    ASSERT_EQ(t.init, MERR_NONE);
    EXPECT_EQ(t.progress, 100);
    EXPECT_GE(t.last, 360.0);
    EXPECT_EQ(t.handed, 21);
    ASSERT_EQ(t.code, 0);
    ASSERT_TRUE(t.result);
    std::printf("full turn panorama %d x %d, C %d, %d frames\n", t.width, t.height, t.C, t.handed);
    EXPECT_EQ(t.format, uint32_t(QIMR_PAF_NV21));
    EXPECT_EQ(t.width % 4, 0);
    EXPECT_EQ(t.height % 4, 0);
    EXPECT_GE(t.width, kW * 3 / 4);
    EXPECT_LE(t.width, kW);
    // The whole turn is in the panorama.
    EXPECT_GE(t.height, t.C - 64);
}

// The capture engine plans an odd count (2 n + 1), one more than the stitch engine's middle ring
// has targets (16 along the width, 20 along the height): the closed ring still sets the crop flag,
// and the crop cuts the turn to one circumference along the axis the panorama wraps: the width of
// a width turn, the height of a height turn (measured: 17 frames over 396 degrees, 3480 x 444
// against C = 3482, 3616 wide before; 21 frames over 366 degrees, 580 x 4484 against C = 4484,
// 4688 high before).
TEST(E2eFullTurn, ClosedTurnIsCroppedToTheCircumference) {
    if (kSmall) GTEST_SKIP() << "a whole turn of preview frames takes minutes under the emulator";
    for (bool vert : {true, false}) {
        SCOPED_TRACE(vert ? "along the height" : "along the width");
        TurnResult width;
        if (!vert) width = run_turn(false);
        const TurnResult& t = vert ? height_turn() : width;
        ASSERT_TRUE(t.sceneOk);
        ASSERT_EQ(t.init, MERR_NONE);
        EXPECT_EQ(t.progress, 100);
        EXPECT_GE(t.last, 360.0);
        EXPECT_EQ(t.handed, vert ? 21 : 17);
        ASSERT_EQ(t.code, 0);
        ASSERT_TRUE(t.result);
        std::printf("%s turn panorama %d x %d, C %d, %d frames over %.1f degrees, luma PSNR %.2f dB, holes %lld\n",
                    vert ? "height" : "width", t.width, t.height, t.C, t.handed, t.last, t.score.psnr,
                    (long long)t.score.holes);
        EXPECT_EQ(t.cropFlag, 1);
        EXPECT_LE(t.width, t.C);
        // Both turns reach past the circumference; the crop leaves one, less at most a few
        // ragged pixels.
        ASSERT_GT(t.layoutC, 0);
        EXPECT_LE(t.layoutC, t.C + 1);
        EXPECT_LE(t.along(), t.layoutC);
        EXPECT_GE(t.along(), t.C - 64);
        EXPECT_GE(t.across(), (vert ? kW : kH) * 3 / 4);
        // Cropped with the flag set: both sides multiples of 4.
        EXPECT_EQ(t.width % 4, 0);
        EXPECT_EQ(t.height % 4, 0);
        // Measured: 18.99 dB along the height, 19.12 dB along the width (one offset fitted over a whole
        // turn; 18.99 and 18.85 dB before the ring closed), bound with a margin.
        EXPECT_GE(t.score.psnr, 17.5);
        EXPECT_EQ(t.score.holes, 0);
    }
}

}  // namespace
