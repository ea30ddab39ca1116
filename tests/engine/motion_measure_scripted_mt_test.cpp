// Motion measurement with its threads: gyroscope offsets fed through the sensor layer to flat frames
// (no features: the gyroscope decides), and the real tracker on the engine's pool or on its own
// short-lived threads measuring a texture sweep alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/fixed_point.h"
#include "support/log_capture.h"
#include "tests/engine/capture_engine.h"
#include "tests/engine/scripted_doubles.h"
#include "tests/tracking/track_frames.h"
#include "zvt_engine.h"

namespace {

constexpr int64_t kMs = 1000000;

QimrImage nv21(std::vector<uint8_t>& px, int w, int h) {
    QimrImage img{};
    img.u32PixelFormat = QIMR_PAF_NV21;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = px.data();
    img.ppu8Plane[1] = px.data() + size_t(w) * h;
    img.pi32Pitch[0] = img.pi32Pitch[1] = w;
    return img;
}

struct Frame {
    int32_t res, select, dir;
    QimrPoint offset, last;
};

Frame select(zvt_test::CaptureEngine& ce, QimrImage* img) {
    KVNEEngine* e = ce.e;
    Frame f{};
    QimrRect crop{};
    f.res = KVNE_SelectFrames(e, img, e->i32FrameNumber, 0, &f.offset, &f.select, &crop, &f.dir);
    f.last = e->pTrackParam->ptFrameOffset;
    ++e->i32FrameNumber;
    if (f.select) {
        e->pLumidorParam->bStartUnit = 0;
        e->pTrackParam->ptSelectOffset = QimrPoint{0, 0};
    }
    return f;
}

class GyroscopeFeed : public ::testing::Test {
protected:
    void SetUp() override {
        zvt_test::scripted_doubles().reset();
        ZVTSensorFeed_Reset();
    }
    void TearDown() override { ZVTSensorFeed_Reset(); }
    void gyro(float x, float y, float z) {
        stamp_ += 10 * kMs;
        ASSERT_EQ(ZVTSensorFeed_Push(ZVT_SENSOR_GYROSCOPE, stamp_, x, y, z), 1);
    }
    zvt_test::LogCapture log_;
    int64_t stamp_ = 1000 * kMs;
};

// The offset is the change of the summed angles times the focal lengths, in the f32 steps as written.
TEST_F(GyroscopeFeed, FlatFramesMoveByTheGyroscopesOffset) {
    zvt_test::CaptureEngine ce;
    ASSERT_EQ(ZVTSensorFeed_WaitQueue(5000), 1);
    KVNETrackParameter* T = ce.T();
    std::vector<uint8_t> px(320 * 270, 0x60);
    QimrImage img = nv21(px, 320, 180);
    for (int i = 0; i < 30; ++i) gyro(1.0f, 1.0f, 1.0f);  // the reader's warm-up
    float warm[2] = {0.0f, 0.0f};
    ASSERT_EQ(KVNE_CalculateSensorOffset(T, warm, 300.0f, 300.0f), MERR_NONE);
    EXPECT_EQ(warm[0], 0.0f);
    for (int k = 0; k < 3; ++k) gyro(-1.5f, 0.5f, 0.0f);
    Frame f0 = select(ce, &img);
    ASSERT_NE(T->fLastSensorAngleX, 0.0f);  // measured ...
    EXPECT_EQ(f0.last.x, 0);                // ... and dropped on the first frame
    EXPECT_EQ(f0.last.y, 0);
    EXPECT_EQ(T->fptSensorTotal.x, 0.0f);
    EXPECT_EQ(T->fptSensorTotal.y, 0.0f);
    const float fH = ce.e->fFocalLengthH, fV = ce.e->fFocalLengthV;
    float carryX = T->fptOffsetCarry.x, carryY = T->fptOffsetCarry.y, totalX = 0.0f, totalY = 0.0f;
    const float rates[][3] = {{-0.9f, 0.3f, 0.1f}, {-1.4f, -0.2f, 0.0f}, {-0.6f, 0.0f, -0.5f}, {-2.0f, 0.4f, 0.2f}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r[0]);
        const float lastX = T->fLastSensorAngleX, lastY = T->fLastSensorAngleY;
        for (int k = 0; k < 3; ++k) gyro(r[0], r[1], r[2]);
        const Frame f = select(ce, &img);
        EXPECT_EQ(T->NDKSensor.pState->i32StateCode, SENSOR_STATE_MOVING);
        const float dX = T->NDKSensor.fSumThetaX - lastX, dY = T->NDKSensor.fSumThetaY - lastY;
        ASSERT_NE(dX, 0.0f);
        const float sx = fH * float(double(dX) * M_PI / 180.0);
        const float sy = -(fV * float(double(dY) * M_PI / 180.0));  // selection negates y
        const float vx = sx + carryX, vy = sy + carryY;
        const int32_t ox = zvt::sat_i32(vx) & ~1, oy = zvt::sat_i32(vy) & ~1;
        carryX = vx - float(ox);
        carryY = vy - float(oy);
        totalX += sx;
        totalY += sy;
        EXPECT_EQ(f.last.x, ox);
        EXPECT_EQ(f.last.y, oy);
        EXPECT_EQ(T->fptOffsetCarry.x, carryX);
        EXPECT_EQ(T->fptOffsetCarry.y, carryY);
        EXPECT_EQ(T->fptSensorTotal.x, totalX);
        EXPECT_EQ(T->fptSensorTotal.y, totalY);
        EXPECT_EQ(T->fSumThetaZ, T->NDKSensor.fSumThetaZ);
        EXPECT_EQ(T->bUseSensor, 1);
    }
    EXPECT_TRUE(log_.contains("KVNE_SelectFrames no feature !\n"));
    EXPECT_GT(T->ptTotalOffset.x, 20);  // a sweep toward +x
}

// A still phone: the gyroscope says so and the motion is zero.
TEST_F(GyroscopeFeed, AStillPhoneStopsTheOffset) {
    zvt_test::CaptureEngine ce;
    ASSERT_EQ(ZVTSensorFeed_WaitQueue(5000), 1);
    std::vector<uint8_t> px(320 * 270, 0x60);
    QimrImage img = nv21(px, 320, 180);
    for (int i = 0; i < 30; ++i) gyro(1.0f, 1.0f, 1.0f);
    select(ce, &img);
    for (int k = 0; k < 3; ++k) gyro(0.01f, 0.0f, 0.0f);
    const Frame f = select(ce, &img);
    EXPECT_EQ(ce.T()->NDKSensor.pState->i32StateCode, SENSOR_STATE_STILL);
    EXPECT_EQ(f.last.x, 0);
    EXPECT_TRUE(log_.contains("Sensor check stable !\n"));
}

// Forward 5 track px per frame, then back past the start: the pool and the short-lived threads
// measure the same, close to the truth.
TEST(TrackerThreads, PoolAndNoPoolMeasureTheSweepAlike) {
    zvt_test::scripted_doubles().reset();
    ZVTSensorFeed_Reset();
    ZVTSensorFeed_Configure(0, 1, 1);
    const int W = 320, H = 180;
    std::vector<double> truth;
    for (int i = 0; i <= 14; ++i) truth.push_back(5.0 * i);
    for (int i = 1; i <= 20; ++i) truth.push_back(70.0 - 5.0 * i);
    std::vector<std::vector<Frame>> runs;
    for (const bool pool : {true, false}) {
        zvt_test::CaptureEngineConfig c;
        c.pool = pool;
        zvt_test::CaptureEngine ce(c);
        EXPECT_EQ(ce.e->pParallelEngine != nullptr, pool);
        std::vector<Frame> run;
        for (const double t : truth) {
            const zvt_test::Frame luma = zvt_test::texture_frame(W, H, -t, 0.0);
            std::vector<uint8_t> px(size_t(W) * H * 3 / 2, 0x80);
            std::memcpy(px.data(), luma.data(), luma.size());
            QimrImage img = nv21(px, W, H);
            run.push_back(select(ce, &img));
        }
        EXPECT_EQ(ce.L()->bSecondSide, 1);
        EXPECT_EQ(ce.L()->i32FirstDirection, KVNE_DIR_X_POS);
        EXPECT_EQ(ce.L()->i32CurDirection, KVNE_DIR_X_NEG);
        EXPECT_EQ(ce.L()->stUnit2.bTargetDone, 1);
        runs.push_back(run);
        ZVTSensorFeed_Reset();
        ZVTSensorFeed_Configure(0, 1, 1);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    int32_t selected = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[0][i].offset.x, runs[1][i].offset.x);
        EXPECT_EQ(runs[0][i].offset.y, runs[1][i].offset.y);
        EXPECT_EQ(runs[0][i].select, runs[1][i].select);
        EXPECT_EQ(runs[0][i].res, runs[1][i].res);
        // The reported offset is the negated total; even hand-outs stay within 2 px of the truth
        // plus the flow's drift.
        EXPECT_NEAR(-runs[0][i].offset.x, truth[i], 4.0);
        EXPECT_LE(std::abs(runs[0][i].offset.y), 2);
        selected += runs[0][i].select;
    }
    EXPECT_GE(selected, 8);
    ZVTSensorFeed_Reset();
}

}  // namespace
