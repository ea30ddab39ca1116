// The NV21 copy of a 1920x1080 frame as 18 row jobs, on a task pool of four workers, of one
// worker and on its own five threads, next to a plain memcpy of the two planes (and libyuv's
// CopyPlane when it is installed) on the same buffers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_images.h"
#include "zvt_image.h"
#include "zvt_platform.h"

#if defined(ZVT_HAVE_LIBYUV)
#include <libyuv.h>
#endif

namespace {

// Measures the throughput of one NV21 frame copy by several routes, each between two separate
// buffers filled before timing starts. All routes report the same bytes per pass, so their rates
// compare directly.
constexpr int kW = 1920, kH = 1080;

using zvt_bench::Frame;

Frame nv21(uint32_t seed) {
    Frame f = zvt_bench::make_frame(QIMR_PAF_NV21, kW, kH);
    zvt_bench::fill_lcg(f.buf, seed);
    return f;
}

void set_bytes(benchmark::State& state) {
    // A frame is 1920 * 1080 * 3 / 2 = 3110400 bytes. The count is widened first because 691
    // frames already exceed a 32-bit int.
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3 / 2);
}

// The pool is created and destroyed outside the timed loop, so its start-up cost is not counted. A
// null pool must stop the run: the copy would accept it and take the route that
// BM_NV21Copy_OwnThreads measures.
void copy_on_pool(benchmark::State& state, uint32_t workers) {
    Frame src = nv21(1), dst = nv21(2);
    McvParallelEngine* pool = mcvParallelInit(nullptr, workers);
    if (!pool) {
        state.SkipWithError("no task pool");
        return;
    }
    for (auto _ : state) {
        MPL_ScanMatrixToMatrix(&src.img, nullptr, &dst.img, nullptr, pool);
        benchmark::DoNotOptimize(dst.buf.data());
    }
    mcvParallelUninit(pool);
    set_bytes(state);
}

void BM_NV21Copy_Pool4(benchmark::State& state) { copy_on_pool(state, 4); }
void BM_NV21Copy_Pool1(benchmark::State& state) { copy_on_pool(state, 1); }

void BM_NV21Copy_OwnThreads(benchmark::State& state) {
    Frame src = nv21(1), dst = nv21(2);
    for (auto _ : state) {
        MPL_ScanMatrixToMatrix(&src.img, nullptr, &dst.img, nullptr, nullptr);
        benchmark::DoNotOptimize(dst.buf.data());
    }
    set_bytes(state);
}

void BM_NV21Copy_MemcpyPlanes(benchmark::State& state) {
    Frame src = nv21(1), dst = nv21(2);
    for (auto _ : state) {
        // One memcpy per plane is enough because rows are packed, with the pitch equal to the
        // width.
        std::memcpy(dst.img.ppu8Plane[0], src.img.ppu8Plane[0], size_t(kW) * kH);
        std::memcpy(dst.img.ppu8Plane[1], src.img.ppu8Plane[1], size_t(kW) * kH / 2);
        benchmark::DoNotOptimize(dst.buf.data());
    }
    set_bytes(state);
}

// Wall time is the basis of the rate, since worker threads do the copying while the calling thread
// may wait.
BENCHMARK(BM_NV21Copy_Pool4)->UseRealTime();
BENCHMARK(BM_NV21Copy_Pool1)->UseRealTime();
BENCHMARK(BM_NV21Copy_OwnThreads)->UseRealTime();
BENCHMARK(BM_NV21Copy_MemcpyPlanes)->UseRealTime();

#if defined(ZVT_HAVE_LIBYUV)
void BM_NV21Copy_LibyuvCopyPlane(benchmark::State& state) {
    Frame src = nv21(1), dst = nv21(2);
    for (auto _ : state) {
        libyuv::CopyPlane(src.img.ppu8Plane[0], kW, dst.img.ppu8Plane[0], kW, kW, kH);
        // The interleaved chroma plane is 960 two-byte pairs wide, hence kW bytes per row, over
        // 540 rows.
        libyuv::CopyPlane(src.img.ppu8Plane[1], kW, dst.img.ppu8Plane[1], kW, kW, kH / 2);
        benchmark::DoNotOptimize(dst.buf.data());
    }
    set_bytes(state);
}
BENCHMARK(BM_NV21Copy_LibyuvCopyPlane)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
