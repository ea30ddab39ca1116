// YRN_AddImage of a 1920x1080 NV21 frame at pitch 1984 (offset rule, rotation, selection, the
// row copy into engine memory and the hand-over to the worker) next to a memcpy of the frame's
// bytes. Goal: within 1.2x of the memcpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "zvt_stitch_engine.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080, kPitch = 1984, kCaptures = 29;

struct PitchedFrame {
    std::vector<uint8_t> buf = std::vector<uint8_t>(size_t(kPitch) * kH * 3 / 2);
    QimrImage img{};
    PitchedFrame() {
        uint32_t s = 12345;
        for (auto& b : buf) b = uint8_t((s = s * 1664525u + 1013904223u) >> 24);
        img.u32PixelFormat = QIMR_PAF_NV21;
        img.i32Width = kW;
        img.i32Height = kH;
        img.ppu8Plane[0] = buf.data();
        img.ppu8Plane[1] = buf.data() + size_t(kPitch) * kH;
        img.pi32Pitch[0] = img.pi32Pitch[1] = kPitch;
    }
};

void set_bytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3 / 2); }

void BM_AddImage(benchmark::State& state) {
    PitchedFrame frame;
    // A caller block: engine pool, work block, face engines and 29 frame copies.
    std::vector<uint64_t> block(size_t(200) << 17);
    YRN_Engine* engine = nullptr;
    int32_t taken = kCaptures;
    for (auto _ : state) {
        if (taken == kCaptures) {
            state.PauseTiming();
            YRN_Unit(&engine);
            if (YRN_Init(&engine, block.data(), int32_t(block.size() * 8), 0, 60.0f, 45.0f, kW, kH, QIMR_PAF_NV21, 0,
                         kCaptures) != MERR_NONE) {
                state.SkipWithError("init failed");
                break;
            }
            taken = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(YRN_AddImage(engine, &frame.img, 8 * (taken + 1), 0));
        ++taken;
    }
    YRN_Unit(&engine);
    set_bytes(state);
}
BENCHMARK(BM_AddImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyOfTheFrame(benchmark::State& state) {
    PitchedFrame frame;
    std::vector<uint8_t> dst(size_t(kW) * kH * 3 / 2);
    for (auto _ : state) {
        std::memcpy(dst.data(), frame.buf.data(), dst.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}
BENCHMARK(BM_MemcpyOfTheFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes into 29 destinations in turn, as the engine's copies are: the destination is not
// in the cache.
void BM_MemcpyInto29Copies(benchmark::State& state) {
    PitchedFrame frame;
    const size_t bytes = size_t(kW) * kH * 3 / 2;
    std::vector<uint8_t> dst(bytes * kCaptures, 1);
    int32_t k = 0;
    for (auto _ : state) {
        std::memcpy(dst.data() + bytes * size_t(k), frame.buf.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        k = (k + 1) % kCaptures;
    }
    set_bytes(state);
}
BENCHMARK(BM_MemcpyInto29Copies)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
