/*
 * Runs the same thread and event tests over two sets of functions, each reached through a table of
 * function pointers that the fixture takes as its parameter. The fixture makes one event per test,
 * and most event tests end by showing that an infinite wait blocks again, which proves that an
 * earlier signal was used up. A ping-pong test then passes a plain counter between two threads,
 * ordered by events alone. The last tests cover the lock: four threads add to one unprotected
 * long, and null locks have to be refused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

#include "zvt_platform.h"

namespace {

// Both families behave alike; every case runs over each of them.
struct Family {
    const char* name;
    MThread (*threadCreate)(MThreadProc, void*);
    // Returns only after the thread's entry has finished: the tests read the entry's plain results
    // directly after it.
    uint32_t (*threadExit)(MThread);
    uint32_t (*threadDestroy)(MThread);
    MEvent (*eventCreate)(uint32_t);
    int32_t (*eventSignal)(MEvent);
    // Only -1 waits for a signal; other time-outs return 0 at once, signalled or not.
    int32_t (*eventWait)(MEvent, int32_t);
    uint32_t (*eventDestroy)(MEvent);
};

// The initialisers follow the field order of Family. Exit and destroy share a signature, so
// swapping them would still compile.
const Family kCapture{"Capture",       ZVTMThreadCreate, ZVTMThreadExit,  ZVTMThreadDestory,
                      ZVTMEventCreate, ZVTMEventSignal,  ZVTMEventWait,   ZVTMEventDestroy};
const Family kStitch{"Stitch",          YRN_MThreadCreate, YRN_MThreadExit, YRN_MThreadDestory,
                     YRN_MEventCreate,  YRN_MEventSignal,  YRN_MEventWait,  YRN_MEventDestroy};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Family's namespace;
// without it a parameter is printed as raw bytes.
void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

class SyncFamily : public testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        f = GetParam();
        e = f.eventCreate(0);
        ASSERT_NE(e, nullptr);
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp has failed, and e is null then.
        if (e) {
            EXPECT_EQ(f.eventDestroy(e), 0u);
        }
    }

    // An infinite wait started now must still be blocked a while later and return 0 once signalled.
    void ExpectInfiniteWaitBlocksUntilSignal() {
        // -100 is a marker none of the expected wait results equals, so it means that the wait
        // hasn't returned yet.
        std::atomic<int> result{-100};
        std::thread waiter([&] { result = f.eventWait(e, -1); });
        // A waiter that starts late can't cause a false failure: the marker is still in place, and
        // the signal sent afterwards is kept for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(result.load(), -100) << "wait returned without a signal";
        EXPECT_EQ(f.eventSignal(e), 0);
        waiter.join();
        EXPECT_EQ(result.load(), 0);
    }

    Family f{};
    MEvent e = nullptr;
};

struct ThreadArg {
    std::atomic<int> runs{0};
    int value = 0;
};

void* bump(void* p) {
    auto* a = static_cast<ThreadArg*>(p);
    // The delay makes a create or exit call that doesn't wait visible, since value would still be
    // 0 when the test reads it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    a->value = 42;
    a->runs++;
    return nullptr;
}

TEST_P(SyncFamily, ThreadRunsEntryWithArgAndJoinWaitsForIt) {
    ThreadArg arg;
    MThread t = f.threadCreate(bump, &arg);
    ASSERT_NE(t, 0u);
    EXPECT_EQ(f.threadExit(t), 0u);
    // Visible without further synchronisation: the join orders it.
    EXPECT_EQ(arg.value, 42);
    EXPECT_EQ(arg.runs.load(), 1);

    ThreadArg arg2;
    MThread t2 = f.threadCreate(bump, &arg2);
    ASSERT_NE(t2, 0u);
    EXPECT_EQ(f.threadDestroy(t2), 0u);
    EXPECT_EQ(arg2.value, 42);
}

TEST_P(SyncFamily, NullEntryStartsNothingAndJoiningZeroReturns) {
    EXPECT_EQ(f.threadCreate(nullptr, nullptr), 0u);
    EXPECT_EQ(f.threadExit(0), 0u);
    EXPECT_EQ(f.threadDestroy(0), 0u);
}

TEST_P(SyncFamily, SignalBeforeWaitIsKeptAndConsumedOnce) {
    EXPECT_EQ(f.eventSignal(e), 0);
    EXPECT_EQ(f.eventWait(e, -1), 0);  // returns at once
    ExpectInfiniteWaitBlocksUntilSignal();
}

TEST_P(SyncFamily, TwoSignalsCountAsOne) {
    EXPECT_EQ(f.eventSignal(e), 0);
    EXPECT_EQ(f.eventSignal(e), 0);
    EXPECT_EQ(f.eventWait(e, -1), 0);
    ExpectInfiniteWaitBlocksUntilSignal();
}

TEST_P(SyncFamily, FiniteTimeoutNeverBlocks) {
    // -2 shows that not every negative value means infinite, and INT32_MAX that even the longest
    // time-out returns immediately.
    for (int32_t timeout : {0, 1, 1000, -2, INT32_MAX}) {
        SCOPED_TRACE(timeout);
        EXPECT_EQ(f.eventWait(e, timeout), 0);
    }
}

TEST_P(SyncFamily, FiniteTimeoutConsumesAPendingSignal) {
    EXPECT_EQ(f.eventSignal(e), 0);
    // The result is 0 with or without a signal, so only the blocking wait that follows proves that
    // this one consumed it.
    EXPECT_EQ(f.eventWait(e, 0), 0);
    ExpectInfiniteWaitBlocksUntilSignal();
}

TEST_P(SyncFamily, NullEventIsRefusedByEveryCall) {
    EXPECT_EQ(f.eventSignal(nullptr), 2);
    EXPECT_EQ(f.eventWait(nullptr, -1), 2);
    EXPECT_EQ(f.eventWait(nullptr, 0), 2);
    EXPECT_EQ(f.eventDestroy(nullptr), 2u);
}

// Shared by both sides and kept on the test's stack, so the thread has to be joined before the
// test returns.
struct PingPong {
    const Family* f;
    MEvent ping;
    MEvent pong;
    int rounds;
    int counter;  // handed back and forth; the events order every access
};

void* pong_side(void* p) {
    auto* pp = static_cast<PingPong*>(p);
    for (int i = 0; i < pp->rounds; ++i) {
        // This side waits first and the test signals first, so exactly one of them owns counter at
        // a time.
        pp->f->eventWait(pp->ping, -1);
        pp->counter++;
        pp->f->eventSignal(pp->pong);
    }
    return nullptr;
}

// The hand-over the stitch worker does: each side signals the other and waits for its answer.
TEST_P(SyncFamily, PingPongHandOverOrdersSharedData) {
    PingPong pp{&f, f.eventCreate(0), f.eventCreate(0), 2000, 0};
    ASSERT_NE(pp.ping, nullptr);
    ASSERT_NE(pp.pong, nullptr);
    MThread t = f.threadCreate(pong_side, &pp);
    ASSERT_NE(t, 0u);
    for (int i = 0; i < pp.rounds; ++i) {
        pp.counter++;
        ASSERT_EQ(f.eventSignal(pp.ping), 0);
        ASSERT_EQ(f.eventWait(pp.pong, -1), 0);
    }
    // The join comes before the events are destroyed, because the other thread may still be inside
    // its last signal call.
    EXPECT_EQ(f.threadExit(t), 0u);
    // Each round adds one on either side, so 2000 rounds give 4000; a lost hand-over would leave
    // the sum short or hang.
    EXPECT_EQ(pp.counter, 2 * pp.rounds);
    EXPECT_EQ(f.eventDestroy(pp.ping), 0u);
    EXPECT_EQ(f.eventDestroy(pp.pong), 0u);
}

// The name becomes part of the test name, so it has to be unique within the suite and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Families, SyncFamily, testing::Values(kCapture, kStitch),
                         [](const testing::TestParamInfo<Family>& i) { return i.param.name; });

struct Counter {
    SynVariable lock;
    long value = 0;
};

void* add_many(void* p) {
    auto* c = static_cast<Counter*>(p);
    for (int i = 0; i < 10000; ++i) {
        LockSynVariable(&c->lock);
        // The increment is a separate read and write, so without the lock concurrent threads would
        // overwrite each other's updates and the total would fall below 40000.
        c->value++;
        UnLockSynVariable(&c->lock);
    }
    return nullptr;
}

TEST(SynVariable, SerialisesConcurrentUpdates) {
    Counter c;
    ASSERT_EQ(InitSynVariable(&c.lock), 0);
    MThread t[4];
    for (MThread& th : t) {
        th = ZVTMThreadCreate(add_many, &c);
        ASSERT_NE(th, 0u);
    }
    // All threads are joined before value is read and the lock is torn down, as either would
    // otherwise race with add_many.
    for (MThread th : t) ZVTMThreadExit(th);
    EXPECT_EQ(c.value, 40000);
    EXPECT_EQ(UnSynVariable(&c.lock), 0);
}

TEST(SynVariable, NullLockIsRefused) {
    EXPECT_NE(InitSynVariable(nullptr), 0);
    EXPECT_NE(LockSynVariable(nullptr), 0);
    EXPECT_NE(UnLockSynVariable(nullptr), 0);
    EXPECT_NE(UnSynVariable(nullptr), 0);
}

}  // namespace
