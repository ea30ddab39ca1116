// Selected frames of a session opened by QRB_Init reach the (fake) stitch engine: which, with which
// offsets and pixels, in which layout; the unit image follows the scene; closing leaves nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/session_param.h"
#include "support/capture_fakes.h"
#include "support/log_capture.h"
#include "support/test_images.h"
#include "zvt_engine.h"
#include "zvt_image.h"
#include "zvt_vision.h"

namespace {

using zvt_test::capture_fakes;
using zvt_test::OwnedImage;

constexpr int32_t kW = 640, kH = 360;  // full frames; the track image is 320 x 180

QRBInitParam param(uint32_t format, int32_t mode) {
    QRBInitParam p = zvt_test::session_param(kW, kH, kW, kH, 1400, mode);
    p.u32SrcPixelFormat = format;
    return p;
}

// A smooth, non-periodic grey scene (value noise over a seeded grid).
std::vector<uint8_t> scene(int32_t w, int32_t h, uint32_t seed) {
    const int32_t gw = w / 8 + 2;
    const std::vector<uint8_t> grid = zvt_test::random_bytes(size_t(gw) * (h / 8 + 2), seed);
    std::vector<uint8_t> out(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t ix = x / 8, iy = y / 8, ax = x % 8, ay = y % 8;
            const int32_t a = grid[size_t(iy) * gw + ix], b = grid[size_t(iy) * gw + ix + 1];
            const int32_t c = grid[size_t(iy + 1) * gw + ix], d = grid[size_t(iy + 1) * gw + ix + 1];
            out[size_t(y) * w + x] = uint8_t(((a * (8 - ax) + b * ax) * (8 - ay) + (c * (8 - ax) + d * ax) * ay) / 64);
        }
    return out;
}

class HandOverSession : public ::testing::Test {
protected:
    void SetUp() override {
        capture_fakes().reset();
        ZVTSensorFeed_Reset();
    }
    void TearDown() override {
        if (h_) QRB_Uninit(&h_);
        EXPECT_EQ(capture_fakes().live_allocs(), 0u);
        capture_fakes().reset();
        ZVTSensorFeed_Reset();
    }
    // One selected frame, as frame selection would leave the track part: total and step offsets.
    int32_t select(QimrImage* track, QimrImage* full, QimrPoint total, QimrPoint step) {
        h_->pTrackParam->ptTotalOffset = total;
        h_->pTrackParam->ptSelectOffset = step;
        QimrRect crop = {0, 0, track->i32Width, track->i32Height};
        progress_ = 0;
        return KVNE_AddImage(h_, track, full, &crop, &h_->TrackSizeResultImage, &progress_);
    }
    QRBHandle h_ = nullptr;
    int32_t progress_ = 0;
};

TEST_F(HandOverSession, OneSidedSweepHandsStepSpacedFramesAsTheyAre) {
    QRBInitParam p = param(QIMR_PAF_NV21, LUMIDOR_MODE_ONE_SIDE_1);
    ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE);
    KVNELumidorParameter* lp = h_->pLumidorParam;
    ASSERT_EQ(h_->i32TrackWidth, 320);
    ASSERT_EQ(lp->i32CurDirection, KVNE_DIR_X_POS);
    const int32_t sx = lp->i32StepX, count = lp->stUnit2.i32TargetCount;
    const int32_t length = h_->TrackSizeResultImage.i32Width, step = 8;
    ASSERT_GT(sx, step);
    const std::vector<uint8_t> sc = scene(length, 180, 9);
    lp->bStartUnit = 1;
    std::vector<OwnedImage> fulls;
    std::vector<int32_t> handedFrames, xs;
    // Every 8 pixels, and a last frame at the scene's end.
    for (int32_t x = 0; x < length - 320; x += step) xs.push_back(x);
    xs.push_back(length - 320);
    for (size_t k = 0; k < xs.size(); ++k) {
        OwnedImage track = zvt_test::random_nv21(320, 180, 320, 1);
        for (int32_t y = 0; y < 180; ++y) std::memcpy(&track.buf[size_t(y) * 320], &sc[size_t(y) * length + xs[k]], 320);
        OwnedImage full = zvt_test::random_nv21(kW, kH, kW + 32, 100 + uint32_t(k));  // padded rows
        const size_t before = capture_fakes().adds.size();
        ASSERT_EQ(select(&track.img, &full.img, {xs[k], 0}, {k ? xs[k] - xs[k - 1] : 0, 0}), MERR_NONE) << k;
        if (capture_fakes().adds.size() > before) handedFrames.push_back(int32_t(k));
        fulls.push_back(std::move(full));
    }
    EXPECT_EQ(progress_, 100);
    EXPECT_EQ(lp->stUnit2.bTargetDone, 1);
    // The first frame at the origin, then the first frame past each target.
    const auto& adds = capture_fakes().adds;
    ASSERT_EQ(int32_t(adds.size()), 1 + count);
    ASSERT_EQ(handedFrames.size(), adds.size());
    EXPECT_EQ(handedFrames[0], 0);
    for (size_t i = 0; i < adds.size(); ++i) {
        const int32_t k = handedFrames[i];
        if (i > 0) {
            EXPECT_GT(xs[size_t(k)], int32_t(i) * sx) << i;  // the first frame strictly past the target
            EXPECT_LE(xs[size_t(k - 1)], int32_t(i) * sx) << i;
        }
        EXPECT_EQ(adds[i].i32OffsetX, int32_t(std::lrint(float(xs[size_t(k)]) * h_->fFullScale)));
        EXPECT_EQ(adds[i].i32OffsetY, 0);
        EXPECT_EQ(adds[i].frame.u32PixelFormat, QIMR_PAF_NV21);
        // As they are: the host's rows, pitch and all.
        EXPECT_EQ(adds[i].frame.ppu8Plane[0], fulls[size_t(k)].img.ppu8Plane[0]);
        EXPECT_EQ(adds[i].frame.pi32Pitch[0], kW + 32);
    }
    // The unit image is the scene.
    const QimrImage* U = lp->stUnit2.pUnitImage;
    ASSERT_NE(U, nullptr);
    ASSERT_EQ(U->i32Width, length);
    double se = 0.0;
    for (int32_t y = 0; y < 180; ++y)
        for (int32_t x = 0; x < length; ++x) {
            const double d = double(U->ppu8Plane[0][size_t(y) * U->pi32Pitch[0] + x]) - double(sc[size_t(y) * length + x]);
            se += d * d;
        }
    const double mse = se / (double(length) * 180);
    EXPECT_TRUE(mse == 0.0 || 10.0 * std::log10(255.0 * 255.0 / mse) > 40.0) << mse;
    // Every target taken: the side's end hands nothing more, its pending frame goes.
    ASSERT_EQ(KVNE_Stitch(h_), MERR_NONE);
    EXPECT_EQ(int32_t(adds.size()), 1 + count);
    EXPECT_EQ(lp->stUnit2.i32PendingCount, 0);
    ASSERT_EQ(QRB_Uninit(&h_), MERR_NONE);
}

TEST_F(HandOverSession, PendingFrameOfAnUnfinishedSideGoesAtTheEnd) {
    QRBInitParam p = param(QIMR_PAF_NV21, LUMIDOR_MODE_ONE_SIDE_1);
    ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE);
    KVNELumidorParameter* lp = h_->pLumidorParam;
    const int32_t sx = lp->i32StepX;
    const std::vector<uint8_t> sc = scene(h_->TrackSizeResultImage.i32Width, 180, 4);
    lp->bStartUnit = 1;
    OwnedImage last;
    // Up to just past the first target plus a twentieth of a step: the first frame and that one.
    const int32_t stop = sx + sx / 20 + 2;
    for (int32_t x = 0, k = 0; x <= stop; x += 2, ++k) {
        OwnedImage track = zvt_test::random_nv21(320, 180, 320, 1);
        for (int32_t y = 0; y < 180; ++y)
            std::memcpy(&track.buf[size_t(y) * 320], &sc[size_t(y) * h_->TrackSizeResultImage.i32Width + x], 320);
        last = zvt_test::random_nv21(kW, kH, kW, 50 + uint32_t(k));
        ASSERT_EQ(select(&track.img, &last.img, {x, 0}, {k ? 2 : 0, 0}), MERR_NONE);
    }
    ASSERT_EQ(capture_fakes().adds.size(), 2u);
    ASSERT_EQ(lp->stUnit2.i32PendingCount, 1);
    ASSERT_EQ(KVNE_Stitch(h_), MERR_NONE);
    const auto& adds = capture_fakes().adds;
    ASSERT_EQ(adds.size(), 3u);
    // The kept copy, at the unit's own offset, not the host's buffer.
    EXPECT_NE(adds[2].frame.ppu8Plane[0], last.img.ppu8Plane[0]);
    EXPECT_EQ(adds[2].planes[0], std::vector<uint8_t>(last.buf.begin(), last.buf.begin() + kW * kH));
    EXPECT_EQ(adds[2].i32OffsetX, int32_t(std::lrint(float(lp->stUnit2.ptAllOffset.x) * h_->fFullScale)));
    EXPECT_EQ(lp->stUnit2.i32PendingCount, 0);
    EXPECT_EQ(h_->bCaptureLive, 0);
}

TEST_F(HandOverSession, PaddedYuyvFramesReachTheStitchEngineAsNV21) {
    QRBInitParam p = param(QIMR_PAF_YUYV, LUMIDOR_MODE_ONE_SIDE_1);
    ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE);
    KVNELumidorParameter* lp = h_->pLumidorParam;
    lp->bStartUnit = 1;
    const int32_t pitch = 2 * kW + 64;
    std::vector<uint8_t> packed = zvt_test::random_bytes(size_t(2 * kW) * kH, 7);
    std::vector<uint8_t> padded(size_t(pitch) * kH, 0xcd);
    for (int32_t y = 0; y < kH; ++y)
        std::memcpy(&padded[size_t(y) * pitch], &packed[size_t(y) * 2 * kW], size_t(2 * kW));
    QimrImage full = zvt_test::wrap_plane(QIMR_PAF_YUYV, kW, kH, pitch, padded.data());
    std::vector<uint8_t> trackBuf = zvt_test::random_bytes(size_t(2 * 320) * 180, 8);
    QimrImage track = zvt_test::wrap_plane(QIMR_PAF_YUYV, 320, 180, 640, trackBuf.data());
    ASSERT_EQ(select(&track, &full, {0, 0}, {0, 0}), MERR_NONE);
    ASSERT_EQ(capture_fakes().adds.size(), 1u);
    const auto& a = capture_fakes().adds[0];
    EXPECT_EQ(a.frame.u32PixelFormat, QIMR_PAF_NV21);
    EXPECT_EQ(a.frame.pi32Pitch[0], kW);
    std::vector<uint8_t> expected(size_t(kW) * kH * 3 / 2);
    mcvColorYUYVtoNV21u8(packed.data(), expected.data(), kW, kH);
    EXPECT_EQ(a.planes[0], std::vector<uint8_t>(expected.begin(), expected.begin() + kW * kH));
    EXPECT_EQ(a.planes[1], std::vector<uint8_t>(expected.begin() + kW * kH, expected.end()));
    ASSERT_NE(lp->stUnit2.pUnitImage, nullptr);
    EXPECT_EQ(lp->stUnit2.pUnitImage->u32PixelFormat, QIMR_PAF_YUYV);
    // A frame of the preview's size is no frame of the session.
    zvt_test::LogCapture log;
    QimrImage small = zvt_test::wrap_plane(QIMR_PAF_YUYV, 320, 180, 640, trackBuf.data());
    ASSERT_EQ(select(&track, &small, {400, 0}, {8, 0}), MERR_NONE);
    EXPECT_TRUE(log.contains("Protect size error.\n"));
    EXPECT_EQ(capture_fakes().adds.size(), 1u);
}

}  // namespace
