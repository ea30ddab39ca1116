// The track part owns the gyroscope thread from its creation to its release.
#include <gtest/gtest.h>

#include <cstring>

#include "zvt_engine.h"
#include "zvt_platform.h"

namespace {

TEST(TrackPart, StartsAndStopsTheGyroscopeThread) {
    ZVTSensorFeed_Reset();
    KVNEModuleParam m;
    std::memset(&m, 0, sizeof m);
    m.u32SrcPixelFormat = QIMR_PAF_NV21;
    m.i32TrackWidth = 320;
    m.i32TrackHeight = 180;
    // Repeating the cycle shows that a released track part leaves nothing behind that stops the
    // next one from starting.
    for (int round = 0; round < 3; ++round) {
        // The record comes from MMemAlloc because the release call takes over the pointer and sets
        // it to null.
        auto* t = static_cast<KVNETrackParameter*>(MMemAlloc(nullptr, sizeof(KVNETrackParameter)));
        std::memset(t, 0, sizeof *t);
        ASSERT_EQ(KVNE_InitialTrackParameter(t, &m), MERR_NONE);
        // The thread opens its sensor queue in its own time, so the test waits for it before
        // checking and releasing the part.
        EXPECT_EQ(ZVTSensorFeed_WaitQueue(5000), 1);
        EXPECT_EQ(t->u32TrackFlags, 2u);
        EXPECT_EQ(t->NDKSensor.i32Period, 10);
        ASSERT_NE(t->NDKSensor.pState, nullptr);
        EXPECT_EQ(t->NDKSensor.pState->i32Lead, 1);
        EXPECT_EQ(t->NDKSensor.pState->i32StateCode, SENSOR_STATE_UNKNOWN);
        EXPECT_EQ(t->TrackImage.i32Width, 320);
        EXPECT_NE(t->TrackImage.ppu8Plane[0], nullptr);
        EXPECT_EQ(KVNE_ReleaseTrackParameter(&t), MERR_NONE);
        EXPECT_EQ(t, nullptr);
        ZVTSensorFeedStatus st;
        ZVTSensorFeed_GetStatus(&st);
        // The queue must already be gone when the release returns, so the release has to wait for
        // the thread.
        EXPECT_EQ(st.i32QueueCount, 0);
        // t is null by now. Releasing a null record succeeds, while a null address of the pointer
        // is refused below.
        EXPECT_EQ(KVNE_ReleaseTrackParameter(&t), MERR_NONE);
    }
    EXPECT_EQ(KVNE_ReleaseTrackParameter(nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(KVNE_InitialTrackParameter(nullptr, &m), MERR_INVALID_PARAM);
    ZVTSensorFeed_Reset();
}

TEST(TrackPart, RefusedTrackImageStartsNoThread) {
    ZVTSensorFeed_Reset();
    KVNEModuleParam m;
    std::memset(&m, 0, sizeof m);
    m.u32SrcPixelFormat = 0x9999;
    m.i32TrackWidth = 320;
    m.i32TrackHeight = 180;
    KVNETrackParameter t;
    std::memset(&t, 0, sizeof t);
    EXPECT_NE(KVNE_InitialTrackParameter(&t, &m), MERR_NONE);
    // Both fields keep the zeros of the memset, so the image has to be created before any sensor
    // state or thread.
    EXPECT_EQ(t.NDKSensor.pState, nullptr);
    EXPECT_EQ(t.NDKSensor.hThread, MThread{});
}

}  // namespace
