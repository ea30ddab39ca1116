// The pooled searches: the same displacement as on the calling thread, the 57,600-pixel threshold
// of the pyramid match and the coarse ranges (counted through the pool's task ids with one
// candidate per task), runs of candidates per task by default with small searches kept on the
// calling thread, ids refused by a full pool run on the calling thread, and failed task-record
// allocations passed up.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "image/template_match_internal.h"
#include "support/log_capture.h"
#include "tests/image/grey_test_images.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::PyramidPair;
using zvt_test::random_high_bytes;
using zvt_test::TestHeap;
using zvt_test::TestPyramid;

class Pool {
public:
    explicit Pool(uint32_t threads) : pool_(mcvParallelInit(nullptr, threads)) {}
    ~Pool() {
        if (pool_) mcvParallelUninit(pool_);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    McvParallelEngine* get() const { return pool_; }

    // The id the next task receives: ids count every task queued since the pool started.
    int32_t next_id() {
        const int32_t id = mcvAddTask(pool_, [](void*) {}, nullptr);
        if (id >= 0) mcvWaitTask(pool_, id);
        return id;
    }

private:
    McvParallelEngine* pool_;
};

// One candidate per task while it lives (by default a task gathers candidates up to a pixel count).
class OneCandidatePerTask {
public:
    OneCandidatePerTask() { zvt::img::set_pooled_task_pixels(1); }
    ~OneCandidatePerTask() { zvt::img::set_pooled_task_pixels(0); }
    OneCandidatePerTask(const OneCandidatePerTask&) = delete;
    OneCandidatePerTask& operator=(const OneCandidatePerTask&) = delete;
};

TEST(PooledPyramidMatch, SameResultAsTheCallingThread) {
    OneCandidatePerTask perCandidate;
    Pool pool(3);
    ASSERT_NE(pool.get(), nullptr);
    struct Case {
        int dx, dy, dir, dev, first, last;
    };
    // Level first of 320 x 180 holds exactly 57,600 pixels, the smallest size that uses the pool;
    // the last case matches levels 1..4 of 640 x 360 pictures as the capture engine does. Level
    // 0 is refined across the sweep only, so the shift along it is even (both for other dirs).
    const Case cases[] = {{14, 3, 0, 2, 0, 3},   {-10, -3, 1, 3, 0, 3}, {3, 18, 2, 2, 0, 3},
                          {-3, -12, 3, 0, 0, 3}, {8, 2, 5, 2, 0, 3},    {12, -4, 0, 2, 1, 4}};
    uint32_t seed = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy << " dir " << c.dir << " dev " << c.dev);
        const int scale = c.first == 0 ? 1 : 2;
        PyramidPair p(320 * scale, 180 * scale, c.dx, c.dy, c.last, seed++);
        int32_t sx = 0, sy = 0, px = 0, py = 0, se = 0, pe = 0;
        ASSERT_EQ(MPL_PyramidMatch(p.p1.get(), p.p2.get(), c.first, c.last, &sx, &sy, c.dir, &se,
                                   c.dev, nullptr, nullptr),
                  0u);
        const int32_t before = pool.next_id();
        ASSERT_EQ(MPL_PyramidMatch(p.p1.get(), p.p2.get(), c.first, c.last, &px, &py, c.dir, &pe,
                                   c.dev, nullptr, pool.get()),
                  0u);
        EXPECT_EQ(px, sx);
        EXPECT_EQ(py, sy);
        EXPECT_EQ(pe, se);
        EXPECT_EQ(sx, c.dx / scale);
        EXPECT_EQ(sy, c.dy / scale);
        EXPECT_GT(pool.next_id(), before + 1) << "the pool was not used";
    }
    // The match with given ranges uses the pool whenever it is given.
    PyramidPair q(128, 96, 10, 6, 3, 90);
    int32_t sx = 0, sy = 0, px = 0, py = 0;
    ASSERT_EQ(MPL_PyramidMatch2(q.p1.get(), q.p2.get(), 0, 3, &sx, &sy, 4, 4, 0, 0, 2, nullptr, nullptr), 0u);
    const int32_t before = pool.next_id();
    ASSERT_EQ(MPL_PyramidMatch2(q.p1.get(), q.p2.get(), 0, 3, &px, &py, 4, 4, 0, 0, 2, nullptr, pool.get()), 0u);
    EXPECT_EQ(px, sx);
    EXPECT_EQ(py, sy);
    EXPECT_GT(pool.next_id(), before + 1);
}

// Candidates go to the pool from 57,600 pixels at level first on; the task ids tell how many.
TEST(PooledPyramidMatch, PixelThresholdAndCoarseRanges) {
    OneCandidatePerTask perCandidate;
    struct Case {
        int w, h, dir, dev;
        int tasks;  // 0: every search on the calling thread
    };
    const Case cases[] = {
        {240, 200, 0, 2, 0},    // 48,000 pixels
        {320, 176, 0, 2, 0},    // 56,320
        {240, 240, 0, 2, 17 * 5 + 50 + 3},  // 57,600: top 28 x 30, coarse ranges 8 and 2
        // Top 40 x 30: coarse ranges, then 25 per finer level and 3 at level 0 where searched.
        {320, 240, 0, 2, 23 * 5 + 50 + 3},
        {320, 240, 2, 2, 3 * 17 + 50 + 3},
        {320, 240, 0, 3, 43 * 5 + 50 + 3},
        {320, 240, 7, 0, 23 * 3 + 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " dir " << c.dir << " dev " << c.dev);
        Pool pool(2);
        ASSERT_NE(pool.get(), nullptr);
        const auto tex = zvt_test::texture(c.w, c.h, 91);
        TestPyramid p1(tex.data(), c.w, c.h, c.w, 3), p2(tex.data(), c.w, c.h, c.w, 3);
        int32_t dx = 9, dy = 9;
        ASSERT_EQ(MPL_PyramidMatch(p1.get(), p2.get(), 0, 3, &dx, &dy, c.dir, nullptr, c.dev, nullptr,
                                   pool.get()),
                  0u);
        EXPECT_EQ(dx, 0);
        EXPECT_EQ(dy, 0);
        EXPECT_EQ(pool.next_id(), c.tasks);
    }
}

// Tasks of another caller that block the pool's only worker and fill its ring.
class BlockedPool {
public:
    BlockedPool() : pool_(1) {
        for (int i = 0; i < 32; ++i) ids_.push_back(mcvAddTask(pool_.get(), &BlockedPool::block, this));
    }
    ~BlockedPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
        for (int32_t id : ids_)
            if (id >= 0) mcvWaitTask(pool_.get(), id);
    }
    McvParallelEngine* get() const { return pool_.get(); }
    bool full() const {
        for (int32_t id : ids_)
            if (id < 0) return false;
        return true;
    }

private:
    static void block(void* arg) {
        auto* self = static_cast<BlockedPool*>(arg);
        std::unique_lock<std::mutex> lock(self->mutex_);
        self->cv_.wait(lock, [self] { return self->open_; });
    }
    Pool pool_;
    std::vector<int32_t> ids_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST(PooledSearch, RefusedTasksRunOnTheCallingThread) {
    OneCandidatePerTask perCandidate;
    BlockedPool blocked;
    ASSERT_TRUE(blocked.full());
    // Every add is refused; waiting on such an id would never return.
    const auto p1 = random_high_bytes(40 * 30, 92), p2 = random_high_bytes(40 * 30, 93);
    int32_t sdx = 1, sdy = -1, mdx = 1, mdy = -1;
    const int32_t cost = AccurateMatch1_sthread(p1.data(), p2.data(), 40, 30, 40, &sdx, &sdy, 4, 3, nullptr);
    EXPECT_EQ(AccurateMatch1_mthread(p1.data(), p2.data(), 40, 30, 40, &mdx, &mdy, 4, 3, nullptr,
                                     blocked.get()),
              0);
    EXPECT_EQ(mdx, sdx);
    EXPECT_EQ(mdy, sdy);
    EXPECT_GE(cost, 0);

    PyramidPair p(320, 180, 12, -6, 3, 94);
    int32_t dx = 0, dy = 0;
    ASSERT_EQ(MPL_PyramidMatch(p.p1.get(), p.p2.get(), 0, 3, &dx, &dy, 0, nullptr, 2, nullptr, blocked.get()), 0u);
    EXPECT_EQ(dx, 12);
    EXPECT_EQ(dy, -6);
}

TEST(PooledSearch, ManyBatchesAndEmptyOverlapsMatchTheCallingThread) {
    OneCandidatePerTask perCandidate;
    Pool pool(3);
    ASSERT_NE(pool.get(), nullptr);
    const int w = 36, h = 20, pitch = 40;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        // Sparse ones: many near ties, so the scan order of the records matters.
        auto r1 = random_high_bytes(size_t(pitch) * h, seed);
        auto r2 = random_high_bytes(size_t(pitch) * h, seed + 10);
        for (auto& v : r1) v = v < 25;
        for (auto& v : r2) v = v < 25;
        // Ranges of 40 x 22: 81 x 45 candidates in 114 batches, the outer ones without overlap.
        int32_t sdx = 2, sdy = 1, mdx = 2, mdy = 1;
        AccurateMatch1_sthread(r1.data(), r2.data(), w, h, pitch, &sdx, &sdy, 40, 22, nullptr);
        ASSERT_EQ(AccurateMatch1_mthread(r1.data(), r2.data(), w, h, pitch, &mdx, &mdy, 40, 22, nullptr,
                                         pool.get()),
                  0);
        EXPECT_EQ(mdx, sdx) << seed;
        EXPECT_EQ(mdy, sdy) << seed;
    }
}

// By default a task gathers candidates in scan order up to 256K overlap pixels, and a search that
// makes only one task stays on the calling thread: the pool costs no more than it gives.
TEST(PooledSearch, TasksGatherCandidatesAndSmallSearchesStayOnTheCallingThread) {
    Pool pool(4);
    ASSERT_NE(pool.get(), nullptr);
    struct Case {
        int w, h, xr, yr;
        int tasks;
    };
    const Case cases[] = {
        {40, 30, 4, 3, 0},       // 63 small candidates
        {160, 158, 0, 1, 0},     // the 320 x 180 level-0 refinement: 3 x 25,280 pixels
        {400, 300, 2, 2, 9},     // 25 of about 119,000 pixels: runs of 3, the last of 1
        {640, 480, 1, 1, 9},     // every candidate above 262,144 pixels: one task each
        {600, 300, 3, 0, 4},     // 7 of about 179,000: runs of 2, 2, 2 and 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " ranges " << c.xr << "," << c.yr);
        const auto p1 = random_high_bytes(size_t(c.w) * c.h, 97), p2 = random_high_bytes(size_t(c.w) * c.h, 98);
        int32_t sdx = 1, sdy = 0, mdx = 1, mdy = 0;
        AccurateMatch1_sthread(p1.data(), p2.data(), c.w, c.h, c.w, &sdx, &sdy, c.xr, c.yr, nullptr);
        const int32_t before = pool.next_id();
        ASSERT_EQ(AccurateMatch1_mthread(p1.data(), p2.data(), c.w, c.h, c.w, &mdx, &mdy, c.xr, c.yr, nullptr,
                                         pool.get()),
                  0);
        EXPECT_EQ(pool.next_id() - before - 1, c.tasks);
        EXPECT_EQ(mdx, sdx);
        EXPECT_EQ(mdy, sdy);
    }
    // A search kept on the calling thread needs no task records.
    const auto p1 = random_high_bytes(40 * 30, 99), p2 = random_high_bytes(40 * 30, 100);
    TestHeap tiny(512);
    int32_t sdx = 0, sdy = 0, mdx = 0, mdy = 0;
    AccurateMatch1_sthread(p1.data(), p2.data(), 40, 30, 40, &sdx, &sdy, 4, 3, nullptr);
    EXPECT_EQ(AccurateMatch1_mthread(p1.data(), p2.data(), 40, 30, 40, &mdx, &mdy, 4, 3, tiny.get(), pool.get()), 0);
    EXPECT_EQ(mdx, sdx);
    EXPECT_EQ(mdy, sdy);
    EXPECT_TRUE(tiny.all_free());
}

// Records are needed once a search goes to the pool: with one candidate per task, every search.
TEST(PooledSearch, RecordsThatCannotBeAllocatedArePassedUp) {
    OneCandidatePerTask perCandidate;
    Pool pool(2);
    ASSERT_NE(pool.get(), nullptr);
    LogCapture log;
    const auto p1 = random_high_bytes(40 * 30, 95);
    TestHeap tiny(512);
    int32_t dx = 3, dy = 4;
    EXPECT_EQ(AccurateMatch1_mthread(p1.data(), p1.data(), 40, 30, 40, &dx, &dy, 4, 3, tiny.get(), pool.get()), 4);
    EXPECT_EQ(dx, 3);
    EXPECT_EQ(dy, 4);
    EXPECT_TRUE(log.contains("Alloc memory error. \n"));

    // Room for the two 40 x 22 gradient maps but not for the 115 coarse records.
    PyramidPair p(320, 180, 4, 2, 3, 96);
    TestHeap small(4096);
    dx = 5, dy = 6;
    EXPECT_EQ(MPL_PyramidMatch(p.p1.get(), p.p2.get(), 0, 3, &dx, &dy, 0, nullptr, 2, small.get(), pool.get()), 4u);
    EXPECT_EQ(dx, 5);
    EXPECT_EQ(dy, 6);
    EXPECT_TRUE(small.all_free());
    EXPECT_EQ(pool.next_id(), 0);
}

}  // namespace
