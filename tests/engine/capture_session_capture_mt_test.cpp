// Session calls from several threads: the one lock lets exactly one session open at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/session_param.h"
#include "support/capture_fakes.h"
#include "zvt_engine.h"
#include "zvt_platform.h"

namespace {

using zvt_test::capture_fakes;

// Races four threads into QRB_Init, three rounds in a row, and checks that one wins while the
// others are refused with their handles still null. The winner's session stays open until the
// results are counted, so a late thread finds it taken. A further thread then closes it, which the
// next round depends on: a session left open would refuse all four.
QRBInitParam heap_param() {
    return zvt_test::session_param(640, 480, 640, 480, 1296);
}

TEST(CaptureSessionThreads, OneOfConcurrentInitsOpensTheSession) {
    capture_fakes().reset();
    ZVTSensorFeed_Reset();
    const QRBInitParam p = heap_param();
    constexpr int kThreads = 4;
    for (int round = 0; round < 3; ++round) {
        std::vector<QRBHandle> handles(kThreads, nullptr);
        std::vector<int32_t> results(kThreads, -1);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // Threads wait here until all four have arrived, so the QRB_Init calls really
                // overlap instead of running one after another.
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                // A thread writes just its own two elements, and they are read after the join, so
                // the vectors need no lock.
                results[size_t(i)] = QRB_Init(&p, &handles[size_t(i)]);
                // Closing without a handle is refused and leaves the session alone.
                QRBHandle none = nullptr;
                EXPECT_EQ(QRB_Uninit(&none), MERR_INVALID_PARAM);
            });
        }
        for (std::thread& t : threads) t.join();
        int opened = -1, refused = 0;
        for (int i = 0; i < kThreads; ++i) {
            if (results[size_t(i)] == MERR_NONE) {
                // A second winner would find the index already set and fail here.
                EXPECT_EQ(opened, -1) << round;
                opened = i;
            } else {
                EXPECT_EQ(results[size_t(i)], MERR_INVALID_PARAM);
                EXPECT_EQ(handles[size_t(i)], nullptr);
                ++refused;
            }
        }
        ASSERT_GE(opened, 0) << round;
        EXPECT_EQ(refused, kThreads - 1);
        // Closed from another thread than the one that opened it.
        std::thread closer([&] { EXPECT_EQ(QRB_Uninit(&handles[size_t(opened)]), MERR_NONE); });
        closer.join();
        EXPECT_EQ(handles[size_t(opened)], nullptr);
    }
    EXPECT_EQ(capture_fakes().liveStitchEngines, 0);
    EXPECT_EQ(capture_fakes().liveFaceEngines, 0);
    capture_fakes().reset();
    ZVTSensorFeed_Reset();
}

}  // namespace
