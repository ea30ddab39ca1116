// The gyroscope reader driven through the library's own sensor service: samples are pushed with
// chosen stamps and rates, and each poll is a rendezvous with the reader's thread.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

constexpr int64_t kMs = 1000000;  // ns

// Each thread of the process has one numeric entry in /proc/self/task, so counting entries that do
// not start with a dot skips "." and "..". A directory that cannot be opened gives -1.
int thread_count() {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// googletest builds a new fixture object for each test, so sums, count and stamps start afresh
// there. Tests that loop over cases inside one object have to stop, replace reader_ and call SetUp
// again themselves.
class GyroReader : public ::testing::Test {
protected:
    void SetUp() override {
        ZVTSensorFeed_Reset();
        state_.i32Lead = 1;
        // Starting from UNKNOWN lets a test tell "no verdict was given" from a STILL or MOVING
        // verdict.
        state_.i32StateCode = SENSOR_STATE_UNKNOWN;
        state_.fReserved = 1.0f;
        reader_.i32Period = 10;
        reader_.pState = &state_;
    }
    void TearDown() override {
        // The reader's thread works on reader_ and state_, so it has to end before the fixture is
        // destroyed. Tests that have already stopped it send a harmless second stop.
        run_thread_sensor(&reader_, GYRO_CMD_STOP);
        ZVTSensorFeed_Reset();
    }
    // The queue is not guaranteed to exist when the start command returns, hence the wait. A
    // failed ASSERT here leaves this helper but not the calling test.
    void start() {
        run_thread_sensor(&reader_, GYRO_CMD_START);
        ASSERT_EQ(ZVTSensorFeed_WaitQueue(5000), 1);
    }
    void gyro(float x, float y, float z) {
        // Advancing before the push keeps stamp_ equal to the newest event's stamp, which the
        // tests compare against. The 10 ms step is also the integration gap, 0.01 s.
        stamp_ += 10 * kMs;
        ASSERT_EQ(ZVTSensorFeed_Push(ZVT_SENSOR_GYROSCOPE, stamp_, x, y, z), 1);
    }
    void accel() {
        stamp_ += 10 * kMs;
        ASSERT_EQ(ZVTSensorFeed_Push(ZVT_SENSOR_ACCELEROMETER, stamp_, 0.0f, 0.0f, 9.81f), 1);
    }
    // The first 30 events only feed the warm-up count. Their rates of 1.0 lie far outside the dead
    // band, so sums that stay zero show the events were skipped and not filtered as noise.
    void warm_up() {
        for (int i = 0; i < 30; ++i) gyro(1.0f, 1.0f, 1.0f);
        poll();
    }
    void poll() { run_thread_sensor(&reader_, GYRO_CMD_POLL); }

    zvt_test::LogCapture log_;  // each poll logs its cost
    // Declared before reader_, which points to it, so it is destroyed after reader_.
    SensorState state_{};
    NDKSensor reader_{};
    // One second in nanoseconds. It must not be zero, because a zero stamp is treated as a special
    // case.
    int64_t stamp_ = 1000 * kMs;
};

TEST_F(GyroReader, WarmUpEventsChangeNoAngle) {
    start();
    warm_up();
    EXPECT_EQ(reader_.i32EventCount, 30);
    EXPECT_EQ(reader_.fSumThetaX, 0.0f);
    EXPECT_EQ(reader_.fSumThetaY, 0.0f);
    EXPECT_EQ(reader_.fSumThetaZ, 0.0f);
    // Warm-up events still record their stamps, so the first integrated event sees a gap of 10 ms
    // and not one reaching back to the start.
    EXPECT_EQ(reader_.i64LastGyroTime, stamp_);
    // No accelerometer event was pushed, yet this stamp has moved too: warm-up gyroscope events
    // set both.
    EXPECT_EQ(reader_.i64LastAccTime, stamp_);
}

TEST_F(GyroReader, RatesOutsideTheDeadBandAreIntegratedOverTheStampGap) {
    struct Case {
        float x, y, z;
        float sx, sy, sz;  // expected sums after one 10 ms event
    };
    // -0.06 * 0.01 * 180 / pi = -0.0343775 degrees; 0.05 on x/y and 0.03 on z add nothing.
    auto deg = [](float r) {
        // The sums are compared exactly, so the order of float and double steps matters here. 1e7f
        // is the gap in nanoseconds and 1e9f turns it into seconds; a positive rate lowers the
        // angle.
        float a = (-r * 1e7f) / 1e9f;
        return static_cast<float>(0.0f + static_cast<double>(a * 180.0f) / M_PI);
    };
    // The first two rows sit exactly on the limits. In the last row 0.04 is inside the x and y
    // band but outside the narrower z band, so z alone moves.
    const Case cases[] = {
        {0.05f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {-0.05f, 0.05f, 0.03f, 0.0f, 0.0f, 0.0f},
        {0.06f, 0.0f, 0.0f, deg(0.06f), 0.0f, 0.0f},
        {0.0f, -0.06f, 0.0f, 0.0f, deg(-0.06f), 0.0f},
        {0.04f, 0.04f, 0.04f, 0.0f, 0.0f, deg(0.04f)},
    };
    // Checks the helper against a number worked out by hand, so that a mistake in it cannot pass
    // unnoticed.
    EXPECT_NEAR(deg(0.06f), -0.0344f, 5e-5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
        SetUp();
        start();
        warm_up();
        gyro(c.x, c.y, c.z);
        poll();
        EXPECT_EQ(reader_.fSumThetaX, c.sx);
        EXPECT_EQ(reader_.fSumThetaY, c.sy);
        EXPECT_EQ(reader_.fSumThetaZ, c.sz);
        // The thread must be gone before reader_ is overwritten, or its handle would be lost while
        // it still uses the record. The fresh record is needed because sums and warm-up count
        // outlive a stop.
        run_thread_sensor(&reader_, GYRO_CMD_STOP);
        reader_ = NDKSensor{};
    }
}

// The stamp 2^32 ns later equals the previous one in its low 32 bits and counts as a repeat. A
// full 64-bit gap would be about 4.29 s, and 0.5 rad/s over it would add some 123 degrees.
TEST_F(GyroReader, RepeatedStampsAndZeroStampsAddNothing) {
    start();
    warm_up();
    gyro(0.5f, 0.0f, 0.0f);
    poll();
    float once = reader_.fSumThetaX;
    ASSERT_NE(once, 0.0f);
    // Same low 32 bits as the latest gyroscope stamp, then a zero stamp.
    ASSERT_EQ(ZVTSensorFeed_Push(ZVT_SENSOR_GYROSCOPE, stamp_ + (int64_t(1) << 32), 0.5f, 0.0f, 0.0f), 1);
    ASSERT_EQ(ZVTSensorFeed_Push(ZVT_SENSOR_GYROSCOPE, 0, 0.5f, 0.0f, 0.0f), 1);
    poll();
    EXPECT_EQ(reader_.fSumThetaX, once);
    // The repeated stamp is stored although it added no angle, while the zero stamp after it is
    // not stored.
    EXPECT_EQ(reader_.i64LastGyroTime, stamp_ + (int64_t(1) << 32));
}

// Each row is judged on the events since the previous poll. The last row follows a STILL verdict,
// so it also shows that a poll without gyroscope events does not keep the old one.
TEST_F(GyroReader, StillnessVerdictPerDispatch) {
    struct Case {
        int still, moving, accelOnly;
        int32_t code;
    };
    const Case cases[] = {
        {6, 4, 0, SENSOR_STATE_STILL},   // 60/10 = 6 > 5
        {5, 5, 0, SENSOR_STATE_MOVING},  // 50/10 = 5
        {1, 0, 0, SENSOR_STATE_STILL},   // 10/1 = 10
        {0, 0, 3, SENSOR_STATE_MOVING},  // no gyroscope event
    };
    start();
    warm_up();
    for (const Case& c : cases) {
        // The z rate of 0.5 does not stop these events from counting as still; the small x and y
        // rates decide.
        for (int i = 0; i < c.still; ++i) gyro(0.01f, -0.01f, 0.5f);
        for (int i = 0; i < c.moving; ++i) gyro(0.2f, 0.0f, 0.0f);
        for (int i = 0; i < c.accelOnly; ++i) accel();
        poll();
        EXPECT_EQ(state_.i32StateCode, c.code) << c.still << "/" << c.still + c.moving;
    }
}

TEST_F(GyroReader, AccelerometerEventsKeepTheirValuesAndStamps) {
    start();
    warm_up();
    // Set by the last warm-up gyroscope event; the accelerometer event then moves it into
    // i64PrevAccTime.
    int64_t before = reader_.i64LastAccTime;
    accel();
    poll();
    EXPECT_EQ(reader_.i64PrevAccTime, before);
    EXPECT_EQ(reader_.i64LastAccTime, stamp_);
    EXPECT_EQ(reader_.fAccZ, 9.81f);
    EXPECT_EQ(reader_.fSumThetaX, 0.0f);
}

TEST_F(GyroReader, EventRatesAtEnableAndBeforeDisable) {
    start();
    ZVTSensorFeedStatus st;
    ZVTSensorFeed_GetStatus(&st);
    EXPECT_EQ(st.i32QueueCount, 1);
    EXPECT_EQ(st.bGyroscopeEnabled, 1);
    EXPECT_EQ(st.bAccelerometerEnabled, 1);
    // The period of 10 becomes 10 * 1000 microseconds. Stopping first slows both sensors to
    // 400000, and the feed still reports that rate after the queue is gone.
    EXPECT_EQ(st.i32GyroscopeRateUs, 10000);
    EXPECT_EQ(st.i32AccelerometerRateUs, 10000);
    EXPECT_NE(reader_.sensorEventQueue, nullptr);
    EXPECT_EQ(pSensor, &reader_);
    run_thread_sensor(&reader_, GYRO_CMD_STOP);
    ZVTSensorFeed_GetStatus(&st);
    EXPECT_EQ(st.i32QueueCount, 0);
    EXPECT_EQ(st.i32GyroscopeRateUs, 400000);
    EXPECT_EQ(st.i32AccelerometerRateUs, 400000);
    EXPECT_EQ(reader_.sensorEventQueue, nullptr);
    EXPECT_EQ(reader_.hThread, 0u);
    EXPECT_EQ(pSensor, nullptr);
}

TEST_F(GyroReader, MissingServiceOrSensorAnswersCommandsWithoutSums) {
    struct Case {
        int service, gyroscope, accelerometer;
    };
    const Case cases[] = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.service << c.gyroscope << c.accelerometer);
        SetUp();
        // Has to follow SetUp, whose reset would undo it, and precede the start, which looks for
        // the sensors.
        ZVTSensorFeed_Configure(c.service, c.gyroscope, c.accelerometer);
        run_thread_sensor(&reader_, GYRO_CMD_START);
        // Without the service no queue appears and the wait would fail; with one sensor missing
        // the queue is still created.
        if (c.service) {
            ASSERT_EQ(ZVTSensorFeed_WaitQueue(5000), 1);
        }
        // Forty events would pass the warm-up of 30 and start integrating if any were delivered.
        // The push result is ignored because a push may be refused in these setups.
        for (int i = 0; i < 40; ++i) {
            stamp_ += 10 * kMs;
            ZVTSensorFeed_Push(ZVT_SENSOR_GYROSCOPE, stamp_, 1.0f, 1.0f, 1.0f);
        }
        poll();
        poll();
        EXPECT_EQ(reader_.fSumThetaX, 0.0f);
        EXPECT_EQ(reader_.i32EventCount, 0);
        EXPECT_EQ(state_.i32StateCode, SENSOR_STATE_UNKNOWN);
        run_thread_sensor(&reader_, GYRO_CMD_STOP);
        EXPECT_EQ(reader_.hThread, 0u);
        EXPECT_EQ(pSensor, nullptr);
        reader_ = NDKSensor{};
        ZVTSensorFeed_Reset();
    }
}

TEST_F(GyroReader, StopWithoutStartAndSecondStartDoNothing) {
    run_thread_sensor(&reader_, GYRO_CMD_STOP);
    run_thread_sensor(&reader_, GYRO_CMD_POLL);
    // 7 is not a known command and must leave the reader without a thread, like the stop and poll
    // before it.
    run_thread_sensor(&reader_, 7);
    EXPECT_EQ(reader_.hThread, 0u);
    start();
    MThread first = reader_.hThread;
    run_thread_sensor(&reader_, GYRO_CMD_START);
    EXPECT_EQ(reader_.hThread, first);
    ZVTSensorFeedStatus st;
    ZVTSensorFeed_GetStatus(&st);
    EXPECT_EQ(st.i32QueueCount, 1);
}

TEST_F(GyroReader, StartStopCyclesLeaveNoThreadAndKeepTheSums) {
    int before = -1;
    for (int cycle = 0; cycle < 20; ++cycle) {
        // Counted after the first cycle: a sanitizer or an emulator may start a helper thread of
        // its own with the first thread the process creates.
        if (cycle == 1) before = thread_count();
        start();
        // Just the first cycle warms up and integrates; later cycles must leave its sum and count
        // alone.
        if (cycle == 0) {
            warm_up();
            gyro(0.5f, 0.0f, 0.0f);
            poll();
        }
        poll();
        run_thread_sensor(&reader_, GYRO_CMD_STOP);
        EXPECT_EQ(reader_.hThread, 0u);
    }
    // Under an emulator the process holds threads of the emulator's own that come and go, so
    // the count may only not grow.
    int after = thread_count();
    // A thread that has ended may stay listed for a moment, so the count gets up to 200 * 10 ms,
    // or 2 s, to settle.
    for (int i = 0; i < 200 && after > before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = thread_count();
    }
    EXPECT_LE(after, before);
    // A later start builds everything again but the sums run on for the reader's life.
    EXPECT_NE(reader_.fSumThetaX, 0.0f);
    // 31 gyroscope events were pushed, so the count stops at 30, and 19 restarts have not set it
    // back.
    EXPECT_EQ(reader_.i32EventCount, 30);
}

TEST_F(GyroReader, PollBeforeTheQueueExistsReturnsAtOnce) {
    ZVTSensorFeed_Configure(0, 1, 1);
    run_thread_sensor(&reader_, GYRO_CMD_START);
    run_thread_sensor(&reader_, GYRO_CMD_POLL);  // no queue: no rendezvous, no hang
    EXPECT_EQ(reader_.sensorEventQueue, nullptr);
}

}  // namespace
