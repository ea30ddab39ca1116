// The library's own sensor service: queues on a per-thread looper, enable flags, rates, and a
// poll that dispatches at once when events wait and otherwise waits its time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sensor_service.h"
#include "zvt_platform.h"

namespace {

// The data pointer handed to the callback. queue has to be set before the owning thread polls,
// because on_events reads events from it.
struct Counter {
    std::atomic<int> calls{0};
    ASensorEventQueue* queue = nullptr;
    int events = 0;
};

int on_events(int, int, void* data) {
    auto* c = static_cast<Counter*>(data);
    ++c->calls;
    // Events are taken one at a time until the queue is empty, so calls counts dispatches while
    // events counts what they delivered.
    ASensorEvent e;
    while (ASensorEventQueue_getEvents(c->queue, &e, 1) > 0) ++c->events;
    // By the looper convention, 1 keeps the callback registered for later polls.
    return 1;
}

class SensorService : public ::testing::Test {
protected:
    // The feed's settings outlive a single test, so they are reset on both sides; otherwise a
    // sensor switched off in one test would be absent in the next.
    void SetUp() override { ZVTSensorFeed_Reset(); }
    void TearDown() override { ZVTSensorFeed_Reset(); }
};

TEST_F(SensorService, ConfiguredAbsencesHideServiceAndSensors) {
    ZVTSensorFeed_Configure(0, 1, 1);
    EXPECT_EQ(ASensorManager_getInstance(), nullptr);
    // With the second argument at 0 the service exists but the gyroscope lookup gives null, while
    // the accelerometer is still found.
    ZVTSensorFeed_Configure(1, 0, 1);
    ASensorManager* m = ASensorManager_getInstance();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ASensorManager_getDefaultSensor(m, ASENSOR_TYPE_GYROSCOPE), nullptr);
    EXPECT_NE(ASensorManager_getDefaultSensor(m, ASENSOR_TYPE_ACCELEROMETER), nullptr);
    EXPECT_EQ(ASensorManager_getDefaultSensor(m, 99), nullptr);
    EXPECT_EQ(ASensorManager_getDefaultSensor(nullptr, ASENSOR_TYPE_ACCELEROMETER), nullptr);
}

TEST_F(SensorService, OnlyEnabledSensorsReachTheQueueAndPollDispatchesThem) {
    // Loopers belong to threads, so a fresh thread is needed for the first ALooper_forThread call
    // to find none.
    std::thread t([] {
        ASensorManager* m = ASensorManager_getInstance();
        const ASensor* gyro = ASensorManager_getDefaultSensor(m, ASENSOR_TYPE_GYROSCOPE);
        EXPECT_EQ(ALooper_forThread(), nullptr);
        ALooper* looper = ALooper_prepare(ALOOPER_PREPARE_ALLOW_NON_CALLBACKS);
        EXPECT_EQ(ALooper_forThread(), looper);
        Counter c;
        c.queue = ASensorManager_createEventQueue(m, looper, 10, on_events, &c);
        ASSERT_NE(c.queue, nullptr);
        // The push result tells whether a queue took the event: 0 while the sensor is disabled, 1
        // once it is enabled.
        EXPECT_EQ(ZVTSensorFeed_Push(ZVT_SENSOR_GYROSCOPE, 1, 0, 0, 0), 0);  // not enabled yet
        EXPECT_EQ(ASensorEventQueue_enableSensor(c.queue, gyro), 0);
        EXPECT_EQ(ASensorEventQueue_setEventRate(c.queue, gyro, 10000), 0);
        EXPECT_EQ(ZVTSensorFeed_Push(ZVT_SENSOR_GYROSCOPE, 2, 0, 0, 0), 1);
        EXPECT_EQ(ZVTSensorFeed_Push(ZVT_SENSOR_GYROSCOPE, 3, 0, 0, 0), 1);
        EXPECT_EQ(ZVTSensorFeed_Push(ZVT_SENSOR_ACCELEROMETER, 4, 0, 0, 0), 0);
        EXPECT_EQ(ALooper_pollOnce(10, nullptr, nullptr, nullptr), ALOOPER_POLL_CALLBACK);
        // Two events were waiting but the callback ran once and drained both, which is why the
        // second poll finds nothing and times out.
        EXPECT_EQ(c.calls.load(), 1);
        EXPECT_EQ(c.events, 2);
        EXPECT_EQ(ALooper_pollOnce(10, nullptr, nullptr, nullptr), ALOOPER_POLL_TIMEOUT);
        EXPECT_EQ(c.calls.load(), 1);
        ZVTSensorFeedStatus st;
        ZVTSensorFeed_GetStatus(&st);
        EXPECT_EQ(st.i32GyroscopeRateUs, 10000);
        EXPECT_EQ(st.bGyroscopeEnabled, 1);
        EXPECT_EQ(st.bAccelerometerEnabled, 0);
        EXPECT_EQ(ASensorEventQueue_disableSensor(c.queue, gyro), 0);
        EXPECT_EQ(ZVTSensorFeed_Push(ZVT_SENSOR_GYROSCOPE, 5, 0, 0, 0), 0);
        EXPECT_EQ(ASensorManager_destroyEventQueue(m, c.queue), 0);
        // The first call has ended the queue's life, so the same handle is now refused with -1.
        EXPECT_EQ(ASensorManager_destroyEventQueue(m, c.queue), -1);
    });
    t.join();
}

TEST_F(SensorService, APollWaitingForEventsWakesWhenOneIsPushed) {
    std::atomic<int> result{0};
    Counter c;
    std::thread t([&] {
        ASensorManager* m = ASensorManager_getInstance();
        c.queue = ASensorManager_createEventQueue(m, ALooper_prepare(0), 10, on_events, &c);
        for (int type : {ASENSOR_TYPE_GYROSCOPE, ASENSOR_TYPE_ACCELEROMETER}) {
            const ASensor* sensor = ASensorManager_getDefaultSensor(m, type);
            ASensorEventQueue_enableSensor(c.queue, sensor);
            ASensorEventQueue_setEventRate(c.queue, sensor, 10000);
        }
        // -1 sets no time limit, so only a pushed event ends this poll and lets the join below
        // return.
        result = ALooper_pollOnce(-1, nullptr, nullptr, nullptr);
        ASensorManager_destroyEventQueue(m, c.queue);
    });
    // The push must not run ahead of the queue's creation, as an event without a taker isn't
    // delivered. Whether the poll has begun by then doesn't matter: a waiting event is dispatched
    // at once.
    EXPECT_EQ(ZVTSensorFeed_WaitQueue(5000), 1);
    EXPECT_EQ(ZVTSensorFeed_Push(ZVT_SENSOR_ACCELEROMETER, 7, 0, 0, 1), 1);
    t.join();
    EXPECT_EQ(result.load(), ALOOPER_POLL_CALLBACK);
    // A plain int is enough here because the join orders the callback's writes before this read.
    EXPECT_EQ(c.events, 1);
}

TEST_F(SensorService, WaitingForAQueueTimesOutWithoutOne) {
    EXPECT_EQ(ZVTSensorFeed_WaitQueue(20), 0);
    ZVTSensorFeedStatus st;
    ZVTSensorFeed_GetStatus(&st);
    EXPECT_EQ(st.i32QueueCount, 0);
    ZVTSensorFeed_GetStatus(nullptr);
}

TEST_F(SensorService, PollWithoutLooperTimesOut) {
    // Runs on a new thread that has never prepared a looper; the test's main thread might have one
    // from elsewhere.
    std::thread t([] { EXPECT_EQ(ALooper_pollOnce(0, nullptr, nullptr, nullptr), ALOOPER_POLL_TIMEOUT); });
    t.join();
}

}  // namespace
