// The tracking step on the task pool, on short-lived threads, and on a one-worker pool gives
// the same offsets and point sets, frame after frame, for global matching and for the
// return-to-start detection; the pool gets the point ranges, not one task per point, and none
// when the caller and its workers share one core. Run under the thread sanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "support/one_core.h"
#include "platform/task_pool_internal.h"
#include "tracking/track_frames.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

using zvt_test::Frame;
using zvt_test::TestManager;

constexpr int W = 160, H = 120;

Frame frame_at(double x, double y) { return zvt_test::texture_frame(W, H, x, y, true); }

struct Record {
    std::vector<int32_t> codes;
    std::vector<float> offsets;  // x, y per frame, then the detection's x, y and flag
    std::vector<QimrPointF> sets;
};

// A sweep out and back with a detection against the first frame after every frame.
Record run(McvParallelEngine* pool, MMemMgr mem) {
    const double path[][2] = {{0, 0},     {3.3, -1.2}, {9.7, 0.6},  {17.2, 2.25}, {24.9, -3.1},
                              {15.4, 0.2}, {6.05, 1.7}, {1.45, 0.3}, {-4.6, -0.9}};
    const Frame first = frame_at(0, 0);
    Record r;
    TKLRTracker* t = nullptr;
    EXPECT_EQ(TKLR_CreateTracker(&t, W, H, 4, 0, 0, mem), 0);
    for (const auto& p : path) {
        const Frame f = frame_at(p[0], p[1]);
        float dx = -1, dy = -1;
        r.codes.push_back(TKLR_GlobalMatching(t, f.data(), nullptr, nullptr, &dx, &dy, mem, pool));
        r.offsets.push_back(dx);
        r.offsets.push_back(dy);
        r.sets.insert(r.sets.end(), t->pPoints[0], t->pPoints[0] + t->i32PointCount);
        float x = -1, y = -1;
        int32_t found = 0;
        r.codes.push_back(TKLR_360Detection(t, first.data(), &x, &y, &found, mem, pool));
        r.offsets.push_back(x);
        r.offsets.push_back(y);
        r.offsets.push_back(float(found));
    }
    TKLR_DestroyTracker(&t, mem);
    return r;
}

void expect_same(const Record& a, const Record& b, const char* what) {
    EXPECT_EQ(a.codes, b.codes) << what;
    ASSERT_EQ(a.offsets.size(), b.offsets.size()) << what;
    for (size_t i = 0; i < a.offsets.size(); ++i) EXPECT_EQ(a.offsets[i], b.offsets[i]) << what << " " << i;
    ASSERT_EQ(a.sets.size(), b.sets.size()) << what;
    EXPECT_EQ(std::memcmp(a.sets.data(), b.sets.data(), a.sets.size() * sizeof(QimrPointF)), 0) << what;
}

TEST(GlobalMatchingThreads, PoolThreadsAndOneWorkerGiveIdenticalResults) {
    const Record threads = run(nullptr, nullptr);
    // The sweep was measured at all: most frames matched and the return was seen.
    int measured = 0;
    for (size_t i = 0; i < threads.codes.size(); i += 2) measured += threads.codes[i] == 0;
    EXPECT_GE(measured, 6);
    EXPECT_EQ(threads.offsets.back(), 1.0f);

    McvParallelEngine* pool = mcvParallelInit(nullptr, 4);
    ASSERT_NE(pool, nullptr);
    expect_same(threads, run(pool, nullptr), "pool of 4");
    EXPECT_EQ(mcvParallelUninit(pool), 0);

    McvParallelEngine* one = mcvParallelInit(nullptr, 1);
    ASSERT_NE(one, nullptr);
    expect_same(threads, run(one, nullptr), "pool of 1");
    EXPECT_EQ(mcvParallelUninit(one), 0);
}

TEST(GlobalMatchingThreads, JobSlicesServeEveryPathFromOneManager) {
    const Record heap = run(nullptr, nullptr);
    for (bool with_pool : {false, true}) {
        TestManager m(1 << 21);
        McvParallelEngine* pool = with_pool ? mcvParallelInit(nullptr, 4) : nullptr;
        expect_same(heap, run(pool, m.mgr), with_pool ? "pool, manager" : "threads, manager");
        if (pool) {
            EXPECT_EQ(mcvParallelUninit(pool), 0);
        }
        EXPECT_TRUE(m.all_returned());
    }
}

// Ids are handed out in sequence: those consumed between two probe tasks around a frame count the
// tasks its tracking gave the pool. Three ranges go to the pool and the fourth runs on the calling
// thread, whatever the number of points; on one core (caller and workers pinned to it) none go.
TEST(GlobalMatchingThreads, PoolGetsThreeRangesNotOneTaskPerPoint) {
    for (const bool oneCore : {false, true}) {
        SCOPED_TRACE(oneCore ? "one core" : "every core");
        if (!oneCore && zvt_test::allowed_cores() < 2) continue;  // the host gives one core only
        std::unique_ptr<zvt_test::OneCore> pin;
        if (oneCore) {
            pin = std::make_unique<zvt_test::OneCore>();
            ASSERT_TRUE(pin->pinned());
        }
        McvParallelEngine* pool = mcvParallelInit(nullptr, 4);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(zvt::task_pool_runs_beside_caller(pool), !oneCore);
        auto probe = [pool] {
            const int32_t id = mcvAddTask(pool, [](void*) {}, nullptr);
            EXPECT_GE(id, 0);
            EXPECT_EQ(mcvWaitTask(pool, id), 0);
            return id;
        };
        TKLRTracker* t = nullptr;
        ASSERT_EQ(TKLR_CreateTracker(&t, W, H, 4, 0, 0, nullptr), 0);
        int32_t tracked = 0;
        for (double x : {0.0, 2.5, 5.1, 7.4, 9.9}) {
            const Frame f = frame_at(x, 0.4 * x);
            const int32_t points = t->i32PointCount;
            const int32_t before = probe();
            float dx = -1, dy = -1;
            TKLR_GlobalMatching(t, f.data(), nullptr, nullptr, &dx, &dy, nullptr, pool);
            const int32_t tasks = probe() - before - 1;
            SCOPED_TRACE(::testing::Message() << "x " << x << ", " << points << " points");
            if (points >= 12) {
                EXPECT_EQ(tasks, oneCore ? 0 : 3);
                ++tracked;
            }
        }
        EXPECT_GE(tracked, 3);
        TKLR_DestroyTracker(&t, nullptr);
        EXPECT_EQ(mcvParallelUninit(pool), 0);
    }
}

// Caller and workers on one core: every range runs on the calling thread, with the same results
// as the short-lived threads and the pool on every core.
TEST(GlobalMatchingThreads, OneCoreRunsEveryRangeOnTheCallerWithTheSameResults) {
    const Record threads = run(nullptr, nullptr);
    zvt_test::OneCore pin;
    ASSERT_TRUE(pin.pinned());
    McvParallelEngine* pool = mcvParallelInit(nullptr, 4);
    ASSERT_NE(pool, nullptr);
    TestManager m(1 << 21);
    expect_same(threads, run(pool, m.mgr), "pool of 4 on one core");
    EXPECT_TRUE(m.all_returned());
    EXPECT_EQ(mcvParallelUninit(pool), 0);
}

}  // namespace
