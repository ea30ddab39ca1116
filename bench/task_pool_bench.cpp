// One task's round trip through the pool (add, run on a worker, wait) against starting and
// joining a thread for the same work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "zvt_platform.h"

namespace {

void touch(void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1, std::memory_order_relaxed); }

void BM_TaskPoolAddWait(benchmark::State& state) {
    McvParallelEngine* pool = mcvParallelInit(nullptr, uint32_t(state.range(0)));
    if (!pool) {
        state.SkipWithError("mcvParallelInit failed");
        return;
    }
    std::atomic<int> counter{0};
    for (auto _ : state) {
        int32_t id = mcvAddTask(pool, touch, &counter);
        mcvWaitTask(pool, id);
    }
    mcvParallelUninit(pool);
    benchmark::DoNotOptimize(counter.load());
}
BENCHMARK(BM_TaskPoolAddWait)->Arg(1)->Arg(4)->UseRealTime();

// A batch of tasks queued together and then waited for, as the image copy and the matcher do.
void BM_TaskPoolBatchOf8(benchmark::State& state) {
    McvParallelEngine* pool = mcvParallelInit(nullptr, 4);
    if (!pool) {
        state.SkipWithError("mcvParallelInit failed");
        return;
    }
    std::atomic<int> counter{0};
    int32_t ids[8];
    for (auto _ : state) {
        for (int32_t& id : ids) id = mcvAddTask(pool, touch, &counter);
        for (int32_t id : ids) mcvWaitTask(pool, id);
    }
    mcvParallelUninit(pool);
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_TaskPoolBatchOf8)->UseRealTime();

void BM_StdThreadStartJoin(benchmark::State& state) {
    std::atomic<int> counter{0};
    for (auto _ : state) {
        std::thread t(touch, &counter);
        t.join();
    }
    benchmark::DoNotOptimize(counter.load());
}
BENCHMARK(BM_StdThreadStartJoin)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
