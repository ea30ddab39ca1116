// Release-and-allocate round trips with 10, 100 and 1000 blocks held: the manager's first-fit walk
// grows with the number of blocks, the C heap's does not.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include "zvt_platform.h"

namespace {

struct Step {
    uint32_t index;
    uint32_t size;
};

// The same replacement sequence for both heaps: which held block goes, and the size of the new one.
std::vector<Step> steps(uint32_t live) {
    std::mt19937 rng(live);
    std::vector<Step> out(4096);
    for (auto& s : out) s = {static_cast<uint32_t>(rng() % live), 16 + static_cast<uint32_t>(rng() % 240)};
    return out;
}

template <class Alloc, class Free>
void round_trips(benchmark::State& state, Alloc alloc, Free release) {
    const auto live = static_cast<uint32_t>(state.range(0));
    const auto seq = steps(live);
    std::mt19937 rng(1);
    std::vector<void*> held(live);
    for (auto& p : held) p = alloc(16 + static_cast<uint32_t>(rng() % 240));
    size_t k = 0;
    int64_t failed = 0;
    for (auto _ : state) {
        const Step& s = seq[k++ & 4095];
        release(held[s.index]);
        held[s.index] = alloc(s.size);
        failed += held[s.index] == nullptr;
        benchmark::DoNotOptimize(held[s.index]);
    }
    for (void* p : held) release(p);
    state.counters["failed"] = static_cast<double>(failed);
    state.SetItemsProcessed(state.iterations());
}

void BM_MMemAllocFree(benchmark::State& state) {
    // Room for every held block at its largest plus slack, so fragmentation never starves it.
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)) * 600 + 65536);
    MMemMgr h = MMemMgrCreate(buffer.data(), static_cast<uint32_t>(buffer.size()));
    round_trips(
        state, [h](uint32_t n) { return MMemAlloc(h, n); }, [h](void* p) { MMemFree(h, p); });
    MMemMgrDestroy(h);
}

void BM_MallocFree(benchmark::State& state) {
    round_trips(
        state, [](uint32_t n) { return malloc(n); }, [](void* p) { free(p); });
}

BENCHMARK(BM_MMemAllocFree)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_MallocFree)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
