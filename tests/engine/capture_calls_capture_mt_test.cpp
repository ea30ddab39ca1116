// The per-frame calls from several host threads at once, with the gyroscope fed from another: the
// session lock serialises them, so the sweep runs to its stitch and every still goes over whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/session_param.h"
#include "support/capture_fakes.h"
#include "tests/tracking/track_frames.h"
#include "zvt_engine.h"
#include "zvt_platform.h"

namespace {

using zvt_test::capture_fakes;

constexpr int32_t kW = 640, kH = 360;

// Preview and full-frame sizes are both 640 x 360, so one NV21 layout serves the preview calls and
// the stills.
QRBInitParam still_param() {
    return zvt_test::session_param(kW, kH, kW, kH, 960, LUMIDOR_MODE_STILL_CAPTURE);
}

// The image only borrows the vector's memory, so px must outlive it and not be resized. The
// interleaved chroma starts at byte 640 * 360 = 230400 and shares the luma's pitch.
QimrImage nv21(std::vector<uint8_t>& px) {
    QimrImage img{};
    img.u32PixelFormat = QIMR_PAF_NV21;
    img.i32Width = kW;
    img.i32Height = kH;
    img.ppu8Plane[0] = px.data();
    img.ppu8Plane[1] = px.data() + size_t(kW) * kH;
    img.pi32Pitch[0] = img.pi32Pitch[1] = kW;
    return img;
}

TEST(CaptureCallsThreads, ConcurrentCallsAreSerialised) {
    capture_fakes().reset();
    ZVTSensorFeed_Reset();
    const QRBInitParam p = still_param();
    QRBHandle h = nullptr;
    ASSERT_EQ(QRB_Init(&p, &h), MERR_NONE);
    // Fatal assertions stay ahead of the threads: returning from the test with a joinable
    // std::thread would terminate the process.
    ASSERT_EQ(ZVTSensorFeed_WaitQueue(5000), 1);
    constexpr int kFrames = 12, kStills = 8;
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < kFrames; ++i) {
        const zvt_test::Frame luma = zvt_test::texture_frame(kW, kH, -10.0 * i, 0.0);
        std::vector<uint8_t> px(size_t(kW) * kH * 3 / 2, 0x80);
        // Luma fills the first 230400 of 345600 bytes; the rest keeps 0x80, neutral chroma.
        std::memcpy(px.data(), luma.data(), luma.size());
        frames.push_back(std::move(px));
    }
    std::vector<uint8_t> stillPx(size_t(kW) * kH * 3 / 2, 0x41);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        int64_t stamp = 1000000000;
        while (!done.load()) {
            // Stamps are synthetic and advance 10 ms per push, however fast the loop spins.
            stamp += 10000000;
            ZVTSensorFeed_Push(ZVT_SENSOR_GYROSCOPE, stamp, 0.2f, 0.0f, 0.0f);
            std::this_thread::yield();
        }
    });
    std::thread preview([&] {
        QimrImage reserved{};
        for (int i = 0; i < kFrames; ++i) {
            QimrImage img = nv21(frames[size_t(i)]);
            int32_t capture = 0, progress = 0, direction = 0;
            QimrPoint offset{};
            QimrImage* thumb = nullptr;
            QRB_Process(&h, &img, &reserved, LUMIDOR_STATUS_SELECT, &thumb, nullptr, &offset, nullptr, nullptr,
                        &capture, nullptr, &direction, &progress);
        }
    });
    std::thread stills([&] {
        QimrImage img = nv21(stillPx);
        for (int i = 0; i < kStills; ++i) {
            EXPECT_EQ(QRB_Capture(&h, &img), MERR_NONE);
            // No face is scripted in the fakes, so a plain success is expected.
            EXPECT_EQ(QRB_Prepare(&h, &img), MERR_NONE);
        }
    });
    preview.join();
    stills.join();
    // The feeder runs until both callers have finished, and its loop ends only on this flag, so it
    // must be set before the join.
    done.store(true);
    feeder.join();
    QimrImage* result = nullptr;
    EXPECT_EQ(QRB_Process(&h, nullptr, nullptr, LUMIDOR_STATUS_STOP_STITCH, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, &result, nullptr, nullptr),
              0);
    auto& f = capture_fakes();
    // Preview frames add nothing in still mode, so the count is exactly the eight stills.
    EXPECT_EQ(f.adds.size(), size_t(kStills));
    for (const auto& a : f.adds) {
        ASSERT_EQ(a.planes[0].size(), size_t(kW) * kH);
        // Byte 115200 starts row 180, mid-picture, and must still hold the stills' fill value.
        EXPECT_EQ(a.planes[0][size_t(kW) * kH / 2], 0x41);
    }
    EXPECT_EQ(f.stitchCalls, 1);
    EXPECT_EQ(QRB_Uninit(&h), MERR_NONE);
    // Counted after QRB_Uninit, which releases what the session still holds.
    EXPECT_EQ(f.live_allocs(), 0u);
    EXPECT_EQ(f.liveStitchEngines, 0);
    capture_fakes().reset();
    ZVTSensorFeed_Reset();
}

}  // namespace
