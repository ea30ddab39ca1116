// Whole capture sessions through the public calls with the real capture and stitch engines: preview
// frames rendered from a photograph for known yaws or pitches (no gyroscope), the stitch status, and
// the NV21 panorama scored against the cylinder the photograph is wrapped on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "e2e/e2e_sweep.h"

namespace {

using namespace e2e;

constexpr double kJumpDeg = 150.0;

TEST(E2eWidthSweep, PreviewFramesBecomeAPanoramaOfTheCylinder) {
    ASSERT_TRUE(scene().ok()) << scene().error();
    Session s;
    ASSERT_EQ(s.init, MERR_NONE);
    const double stepDeg = kStepDeg;
    const int32_t maxFrames = int32_t(240 / kStepDeg);
    int32_t progress = 0;
    double yawLast = 0;
    for (int32_t i = 0; i < maxFrames && progress < 100; ++i) {
        const double yaw = stepDeg * i;
        Nv21 f(scene().render_nv21(zvt_test::Pose{yaw, 0, 0}.rotation()));
        const int32_t code = s.process(&f, LUMIDOR_STATUS_SELECT, nullptr, &progress);
        EXPECT_EQ(code, 0) << i;
        yawLast = yaw;
    }
    EXPECT_EQ(progress, 100);
    EXPECT_GE(s.handed(), 5);
    EXPECT_LE(s.handed(), 8);
    QimrImage* r = nullptr;
    ASSERT_EQ(s.process(nullptr, LUMIDOR_STATUS_STOP_STITCH, &r), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->u32PixelFormat, uint32_t(QIMR_PAF_NV21));
    std::printf("panorama %d x %d from %d frames\n", r->i32Width, r->i32Height, s.handed());
    // The crop: wider than a frame, within what the yaws span on the cylinder, most of the height.
    const double F = scene().focal();
    EXPECT_GT(r->i32Width, int32_t(yawLast * kPi / 180 * F));
    EXPECT_LE(r->i32Width, int32_t(yawLast * kPi / 180 * F + 2 * F * std::atan(kW / 2.0 / F)) + 1);
    EXPECT_GE(r->i32Height, kH * 3 / 4);
    EXPECT_LE(r->i32Height, kH);
    EXPECT_GE(r->pi32Pitch[0], r->i32Width);
    EXPECT_EQ(r->i32Width % 4, 0);
    EXPECT_EQ(r->i32Height % 4, 0);
    const Score sc = score(*r, 0, yawLast);
    std::printf("luma PSNR %.2f dB at (%d, %d), holes %lld\n", sc.psnr, sc.ox, sc.oy, (long long)sc.holes);
    // Measured: 23.0 dB (1.5 degree steps), 24.5 dB (4.5 degree steps), bound with a margin.
    EXPECT_GE(sc.psnr, 21.0);
    EXPECT_EQ(sc.holes, 0);
}

TEST(E2eWidthSweep, OneSelectedFrameIsThePanorama) {
    ASSERT_TRUE(scene().ok()) << scene().error();
    Session s;
    ASSERT_EQ(s.init, MERR_NONE);
    Nv21 f(scene().render_nv21(zvt_test::Pose{0, 0, 0}.rotation()));
    ASSERT_EQ(s.process(&f, LUMIDOR_STATUS_SELECT), 0);
    ASSERT_EQ(s.handed(), 1);
    QimrImage* r = nullptr;
    ASSERT_EQ(s.process(nullptr, LUMIDOR_STATUS_STOP_STITCH, &r), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->u32PixelFormat, uint32_t(QIMR_PAF_NV21));
    ASSERT_EQ(r->i32Width, kW);
    ASSERT_EQ(r->i32Height, kH);
    for (int32_t y = 0; y < kH; ++y)
        ASSERT_EQ(std::memcmp(r->ppu8Plane[0] + ptrdiff_t(y) * r->pi32Pitch[0], f.px.data() + size_t(y) * kW, kW), 0)
            << y;
    for (int32_t y = 0; y < kH / 2; ++y)
        ASSERT_EQ(std::memcmp(r->ppu8Plane[1] + ptrdiff_t(y) * r->pi32Pitch[1],
                              f.px.data() + size_t(kW) * kH + size_t(y) * kW, kW),
                  0)
            << y;
}

TEST(E2eWidthSweep, UnrelatedFramesAreReportedBlurred) {
    ASSERT_TRUE(scene().ok()) << scene().error();
    Session s;
    ASSERT_EQ(s.init, MERR_NONE);
    // A smooth sweep whose view jumps to an unrelated part of the scene halfway.
    std::vector<int32_t> codes;
    const int32_t n = int32_t(135 / kStepDeg);
    for (int32_t i = 0; i < n; ++i) {
        const double yaw = kStepDeg * i + (i >= n / 2 ? kJumpDeg : 0.0);
        Nv21 f(scene().render_nv21(zvt_test::Pose{yaw, 0, 0}.rotation()));
        codes.push_back(s.process(&f, LUMIDOR_STATUS_SELECT));
    }
    ASSERT_GE(s.handed(), 3);
    QimrImage* r = nullptr;
    EXPECT_EQ(s.process(nullptr, LUMIDOR_STATUS_STOP_STITCH, &r), BLURRED_IMAGE);
    // The stitch engine's own code was the failed alignment.
    EXPECT_TRUE(s.logged("BLURRED_IMAGE error 0x7002"));
}

// A sweep along the frame height (the device held at 90 degrees, the camera pitching).
TEST(E2eHeightSweep, PreviewFramesBecomeATallPanorama) {
    ASSERT_TRUE(tall_scene().ok()) << tall_scene().error();
    Session s(90);
    ASSERT_EQ(s.init, MERR_NONE);
    int32_t progress = 0;
    double pitchLast = 0;
    const int32_t maxFrames = int32_t(200 / kHeightStepDeg);
    for (int32_t i = 0; i < maxFrames && progress < 100; ++i) {
        pitchLast = kHeightStepDeg * i;
        Nv21 f(tall_scene().render_nv21(zvt_test::Pose{0, pitchLast, 0}.rotation()));
        EXPECT_EQ(s.process(&f, LUMIDOR_STATUS_SELECT, nullptr, &progress), 0) << i;
    }
    EXPECT_EQ(progress, 100);
    EXPECT_GE(s.handed(), 5);
    EXPECT_LE(s.handed(), 8);
    QimrImage* r = nullptr;
    ASSERT_EQ(s.process(nullptr, LUMIDOR_STATUS_STOP_STITCH, &r), 0);
    ASSERT_NE(r, nullptr);
    std::printf("height panorama %d x %d\n", r->i32Width, r->i32Height);
    const double F = tall_scene().focal();
    EXPECT_GT(r->i32Height, int32_t(pitchLast * kPi / 180 * F));
    EXPECT_LE(r->i32Height, int32_t(pitchLast * kPi / 180 * F + 2 * F * std::atan(kH / 2.0 / F)) + 1);
    EXPECT_GE(r->i32Width, kW * 3 / 4);
    EXPECT_LE(r->i32Width, kW);
    EXPECT_EQ(r->i32Width % 4, 0);
    EXPECT_EQ(r->i32Height % 4, 0);
    const Score sc = score(*r, 0, pitchLast, true);
    std::printf("height: luma PSNR %.2f dB at (%d, %d), holes %lld\n", sc.psnr, sc.ox, sc.oy, (long long)sc.holes);
    // Measured: 24.7 dB, bound with a margin.
    EXPECT_GE(sc.psnr, 22.0);
    EXPECT_EQ(sc.holes, 0);
}

}  // namespace
