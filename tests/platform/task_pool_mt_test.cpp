#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "platform/cpu_sysfs.h"
#include "support/one_core.h"
#include "platform/task_pool_internal.h"
#include "zvt_platform.h"

namespace {

// Holds tasks until it is opened, so a test decides what is running, pending or finished.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> l(m_);
        open_ = true;
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct GatedJob {
    Gate* gate;
    std::atomic<int>* started;
    std::atomic<int> runs{0};
};

void gated_task(void* p) {
    auto* j = static_cast<GatedJob*>(p);
    if (j->started) (*j->started)++;
    j->gate->pass();
    j->runs++;
}

void count_task(void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }

void wait_until(const std::function<bool()>& cond) {
    while (!cond()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class TaskPool : public testing::Test {
protected:
    void SetUp() override { zvt::cpu_set_counts(4, 4); }
    void TearDown() override { zvt::cpu_set_counts(-1, -1); }
};

TEST_F(TaskPool, RunsEveryTaskOnceAndWaitsReturnInAnyOrder) {
    McvParallelEngine* pool = mcvParallelInit(nullptr, 4);
    ASSERT_NE(pool, nullptr);
    std::vector<std::atomic<int>> runs(32);
    std::vector<int32_t> ids;
    for (auto& r : runs) {
        int32_t id = mcvAddTask(pool, count_task, &r);
        ASSERT_GE(id, 0);
        ids.push_back(id);
    }
    std::mt19937 rng(7);
    std::shuffle(ids.begin(), ids.end(), rng);
    for (int32_t id : ids) EXPECT_EQ(mcvWaitTask(pool, id), 0) << id;
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(mcvParallelUninit(pool), 0);
}

// Waiters that start before their task finishes, in an order other than the completion order.
TEST_F(TaskPool, WaitersBlockedBeforeCompletionAllReturn) {
    McvParallelEngine* pool = mcvParallelInit(nullptr, 4);
    ASSERT_NE(pool, nullptr);
    Gate gates[4];
    std::vector<GatedJob> jobs(4);
    int32_t ids[4];
    for (int k = 0; k < 4; ++k) {
        jobs[k].gate = &gates[k];
        jobs[k].started = nullptr;
        ids[k] = mcvAddTask(pool, gated_task, &jobs[k]);
        ASSERT_GE(ids[k], 0);
    }
    std::atomic<int> returned{0};
    std::vector<std::thread> waiters;
    for (int k : {1, 3, 0, 2}) {
        waiters.emplace_back([&, k] {
            EXPECT_EQ(mcvWaitTask(pool, ids[k]), 0);
            returned++;
        });
    }
    for (int k : {2, 0, 3, 1}) gates[k].open();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(returned.load(), 4);
    for (auto& j : jobs) EXPECT_EQ(j.runs.load(), 1);
    EXPECT_EQ(mcvParallelUninit(pool), 0);
}

// Tasks that note the thread they ran on and their place in the order of runs.
struct TracedJob {
    std::mutex* m;
    std::vector<int>* order;
    int tag;
    std::thread::id ranOn;
};

void traced_task(void* p) {
    auto* j = static_cast<TracedJob*>(p);
    std::lock_guard<std::mutex> l(*j->m);
    j->ranOn = std::this_thread::get_id();
    j->order->push_back(j->tag);
}

// A wait whose task no worker has started runs that task on the waiting thread at once (it does
// not sleep until a worker is free); the other pending tasks run once each.
TEST_F(TaskPool, AWaitRunsItsStillPendingTaskItself) {
    McvParallelEngine* pool = mcvParallelInit(nullptr, 1);
    ASSERT_NE(pool, nullptr);
    Gate gate;
    std::atomic<int> started{0};
    GatedJob blocker;
    blocker.gate = &gate;
    blocker.started = &started;
    const int32_t blockerId = mcvAddTask(pool, gated_task, &blocker);
    ASSERT_GE(blockerId, 0);
    wait_until([&] { return started.load() == 1; });  // the only worker is held

    std::mutex m;
    std::vector<int> order;
    std::vector<TracedJob> jobs(5);
    std::vector<int32_t> ids;
    for (int k = 0; k < 5; ++k) {
        jobs[size_t(k)] = TracedJob{&m, &order, k, {}};
        ids.push_back(mcvAddTask(pool, traced_task, &jobs[size_t(k)]));
        ASSERT_GE(ids.back(), 0);
    }
    EXPECT_EQ(mcvWaitTask(pool, ids[3]), 0);
    EXPECT_EQ(mcvWaitTask(pool, ids[1]), 0);
    {
        std::lock_guard<std::mutex> l(m);
        EXPECT_EQ(order, (std::vector<int>{3, 1}));
        EXPECT_EQ(jobs[3].ranOn, std::this_thread::get_id());
        EXPECT_EQ(jobs[1].ranOn, std::this_thread::get_id());
    }
    // Their places are free again: 32 outstanding are the blocker, three pending and 28 more.
    std::atomic<int> extra{0};
    std::vector<int32_t> more;
    for (int k = 0; k < 28; ++k) {
        more.push_back(mcvAddTask(pool, count_task, &extra));
        ASSERT_GE(more.back(), 0);
    }
    EXPECT_EQ(mcvAddTask(pool, count_task, &extra), MCV_ERR_QUEUE_FULL);

    gate.open();
    EXPECT_EQ(mcvWaitTask(pool, blockerId), 0);
    for (int k : {0, 2, 4}) EXPECT_EQ(mcvWaitTask(pool, ids[size_t(k)]), 0);
    for (int32_t id : more) EXPECT_EQ(mcvWaitTask(pool, id), 0);
    EXPECT_EQ(extra.load(), 28);
    {
        std::lock_guard<std::mutex> l(m);
        // The rest ran once each, on the worker or on this thread.
        std::vector<int> rest(order.begin() + 2, order.end());
        std::sort(rest.begin(), rest.end());
        EXPECT_EQ(rest, (std::vector<int>{0, 2, 4}));
    }
    EXPECT_EQ(blocker.runs.load(), 1);
    EXPECT_EQ(mcvParallelUninit(pool), 0);
}

TEST_F(TaskPool, IdsWrapToZeroAfterLastId) {
    McvParallelEngine* pool = mcvParallelInit(nullptr, 2);
    ASSERT_NE(pool, nullptr);
    zvt::task_pool_set_next_id(pool, 0x7FFFFFFD);
    std::atomic<int> runs{0};
    std::vector<int32_t> ids;
    for (int k = 0; k < 4; ++k) ids.push_back(mcvAddTask(pool, count_task, &runs));
    EXPECT_EQ(ids, (std::vector<int32_t>{0x7FFFFFFD, 0x7FFFFFFE, 0, 1}));
    for (int32_t id : ids) EXPECT_EQ(mcvWaitTask(pool, id), 0);
    EXPECT_EQ(runs.load(), 4);
    EXPECT_EQ(mcvParallelUninit(pool), 0);
}

// Pending, running and finished-but-unclaimed tasks all count against the 32 places: the 33rd
// add is refused before a finished id could ever be dropped.
TEST_F(TaskPool, ThirtyThirdOutstandingTaskIsRefused) {
    McvParallelEngine* pool = mcvParallelInit(nullptr, 2);
    ASSERT_NE(pool, nullptr);
    Gate gate;
    std::atomic<int> started{0};
    std::vector<GatedJob> jobs(32);
    std::vector<int32_t> ids;
    for (auto& j : jobs) {
        j.gate = &gate;
        j.started = &started;
        ids.push_back(mcvAddTask(pool, gated_task, &j));
        ASSERT_GE(ids.back(), 0);
    }
    wait_until([&] { return started.load() == 2; });  // both workers hold a task
    std::atomic<int> extra{0};
    EXPECT_EQ(mcvAddTask(pool, count_task, &extra), MCV_ERR_QUEUE_FULL);

    // All finished, none claimed: still full.
    gate.open();
    wait_until([&] {
        return std::all_of(jobs.begin(), jobs.end(), [](const GatedJob& j) { return j.runs == 1; });
    });
    EXPECT_EQ(mcvAddTask(pool, count_task, &extra), MCV_ERR_QUEUE_FULL);

    // Claiming one frees one place.
    EXPECT_EQ(mcvWaitTask(pool, ids[5]), 0);
    int32_t id = mcvAddTask(pool, count_task, &extra);
    EXPECT_GE(id, 0);
    EXPECT_EQ(mcvAddTask(pool, count_task, &extra), MCV_ERR_QUEUE_FULL);

    testing::internal::CaptureStdout();
    for (size_t k = 0; k < ids.size(); ++k)
        if (k != 5) {
            EXPECT_EQ(mcvWaitTask(pool, ids[k]), 0);
        }
    EXPECT_EQ(mcvWaitTask(pool, id), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no "Task lost"
    EXPECT_EQ(extra.load(), 1);
    EXPECT_EQ(mcvParallelUninit(pool), 0);
}

struct CoresCase {
    int32_t configured;
    int32_t online;
    uint32_t threads;
    uint32_t workers;
};

TEST_F(TaskPool, WorkerCountFollowsThreadsAndCores) {
    const CoresCase cases[] = {
        {2, 2, 4, 2},     // never more than the configured cores
        {8, 3, 0, 3},     // 0: one per online core
        {2, 2, 0, 2},
        {8, 3, 4, 4},     // an explicit count may exceed the online cores
        {8, 8, 1, 1},
        {32, 32, 0, 16},  // at most 16
        {32, 32, 20, 16},
        {0, 0, 4, 1},     // unknown counts still give one worker
        {0, 0, 0, 1},
    };
    for (const CoresCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.configured << "/" << c.online << " threads " << c.threads);
        zvt::cpu_set_counts(c.configured, c.online);
        McvParallelEngine* pool = mcvParallelInit(nullptr, c.threads);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(mcvParallelEngineCores(pool), c.workers);
        // Every worker takes part: as many blocked tasks as workers all start.
        Gate gate;
        std::atomic<int> started{0};
        std::vector<GatedJob> jobs(c.workers);
        std::vector<int32_t> ids;
        for (auto& j : jobs) {
            j.gate = &gate;
            j.started = &started;
            ids.push_back(mcvAddTask(pool, gated_task, &j));
        }
        wait_until([&] { return started.load() == int(c.workers); });
        gate.open();
        for (int32_t id : ids) EXPECT_EQ(mcvWaitTask(pool, id), 0);
        EXPECT_EQ(mcvParallelUninit(pool), 0);
    }
}

TEST_F(TaskPool, RepeatedStartAndStopIsClean) {
    for (int round = 0; round < 20; ++round) {
        McvParallelEngine* pool = mcvParallelInit(nullptr, uint32_t(round % 5));
        ASSERT_NE(pool, nullptr);
        std::atomic<int> runs{0};
        if (round % 2) {
            int32_t id = mcvAddTask(pool, count_task, &runs);
            EXPECT_EQ(mcvWaitTask(pool, id), 0);
            EXPECT_EQ(runs.load(), 1);
        }
        EXPECT_EQ(mcvParallelUninit(pool), 0);
    }
}

// While one stop waits for a busy worker, a second stop is refused; tasks still pending never run.
TEST_F(TaskPool, OverlappingUninitIsRefusedAndPendingTasksAreDropped) {
    McvParallelEngine* pool = mcvParallelInit(nullptr, 1);
    ASSERT_NE(pool, nullptr);
    Gate gate;
    std::atomic<int> started{0};
    GatedJob job;
    job.gate = &gate;
    job.started = &started;
    ASSERT_GE(mcvAddTask(pool, gated_task, &job), 0);
    wait_until([&] { return started.load() == 1; });
    std::atomic<int> pendingRuns{0};
    for (int k = 0; k < 5; ++k) ASSERT_GE(mcvAddTask(pool, count_task, &pendingRuns), 0);

    std::atomic<int32_t> first{-100};
    std::thread stopper([&] { first = mcvParallelUninit(pool); });
    wait_until([&] { return zvt::task_pool_is_stopping(pool); });
    EXPECT_EQ(mcvParallelUninit(pool), MCV_ERR_STOPPING);
    gate.open();
    stopper.join();
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(job.runs.load(), 1);
    EXPECT_EQ(pendingRuns.load(), 0);
}

TEST_F(TaskPool, NullPoolAndBadArgumentsAreRefused) {
    std::atomic<int> runs{0};
    EXPECT_EQ(mcvAddTask(nullptr, count_task, &runs), MCV_ERR_NULL);
    EXPECT_EQ(mcvWaitTask(nullptr, 0), MCV_ERR_NULL);
    EXPECT_EQ(mcvParallelUninit(nullptr), MCV_ERR_NULL);
    EXPECT_EQ(mcvParallelEngineCores(nullptr), 0u);
    mcvTryFireCpu(nullptr);
    mcvTryRestoreCpu(nullptr);

    McvParallelEngine* pool = mcvParallelInit(nullptr, 1);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(mcvAddTask(pool, nullptr, &runs), MCV_ERR_NULL);
    // A failed add's code passed on to a wait returns instead of hanging.
    EXPECT_EQ(mcvWaitTask(pool, MCV_ERR_QUEUE_FULL), MCV_ERR_PARAM);
    EXPECT_EQ(mcvParallelUninit(pool), 0);
}

// Whether workers can run beside the caller follows the caller's affinity, read at each call: a
// caller pinned to one core (its workers started there too) is told to run the work itself, and
// tasks added and awaited there still all run once.
TEST_F(TaskPool, RunsBesideTheCallerOnlyWhenTheCallerHasMoreThanOneCore) {
    EXPECT_FALSE(zvt::task_pool_runs_beside_caller(nullptr));
    const int cores = zvt_test::allowed_cores();
    {
        zvt_test::OneCore pin;
        ASSERT_TRUE(pin.pinned());
        McvParallelEngine* pool = mcvParallelInit(nullptr, 4);
        ASSERT_NE(pool, nullptr);
        EXPECT_FALSE(zvt::task_pool_runs_beside_caller(pool));
        std::atomic<int> runs{0};
        std::vector<int32_t> ids;
        for (int k = 0; k < 8; ++k) ids.push_back(mcvAddTask(pool, count_task, &runs));
        for (int32_t id : ids) EXPECT_EQ(mcvWaitTask(pool, id), 0);
        EXPECT_EQ(runs.load(), 8);
        EXPECT_EQ(mcvParallelUninit(pool), 0);
    }
    McvParallelEngine* pool = mcvParallelInit(nullptr, 4);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(zvt::task_pool_runs_beside_caller(pool), cores != 1);
    EXPECT_EQ(mcvParallelUninit(pool), 0);
}

// The pool takes all of its storage from the caller's manager and gives all of it back; a manager
// too small for any part of it fails the start cleanly, at every size.
TEST_F(TaskPool, UsesTheCallersManagerAndFailsCleanlyWhenItIsTooSmall) {
    std::vector<uint8_t> buffer(8192);
    bool started = false;
    for (uint32_t size = 32; size <= buffer.size() && !started; size += 8) {
        SCOPED_TRACE(size);
        MMemMgr mem = MMemMgrCreate(buffer.data(), size);
        ASSERT_NE(mem, nullptr);
        const uint32_t freeBefore = GetMaxAllocMemSize(mem);
        McvParallelEngine* pool = mcvParallelInit(mem, 4);
        if (pool) {
            started = true;
            EXPECT_EQ(mcvParallelEngineCores(pool), 4u);
            std::atomic<int> runs{0};
            int32_t id = mcvAddTask(pool, count_task, &runs);
            EXPECT_EQ(mcvWaitTask(pool, id), 0);
            EXPECT_EQ(runs.load(), 1);
            EXPECT_EQ(mcvParallelUninit(pool), 0);
        }
        EXPECT_EQ(GetMaxAllocMemSize(mem), freeBefore);
    }
    EXPECT_TRUE(started);
}

TEST(McvMem, NullManagerUsesTheHeapAndAManagerItsBuffer) {
    void* p = mcvMemAlloc(nullptr, 100);
    ASSERT_NE(p, nullptr);
    mcvMemFree(nullptr, p);

    alignas(8) uint8_t buffer[512];
    MMemMgr mem = MMemMgrCreate(buffer, sizeof(buffer));
    ASSERT_NE(mem, nullptr);
    const uint32_t freeBefore = GetMaxAllocMemSize(mem);
    uint8_t* q = static_cast<uint8_t*>(mcvMemAlloc(mem, 64));
    ASSERT_NE(q, nullptr);
    EXPECT_GE(q, buffer);
    EXPECT_LE(q + 64, buffer + sizeof(buffer));
    mcvMemFree(mem, q);
    EXPECT_EQ(GetMaxAllocMemSize(mem), freeBefore);
}

}  // namespace
