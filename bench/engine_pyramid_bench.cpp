// The stitch engine's grey pyramid (1280x720 and 1920x1080 luma to five levels by 2x2 means) and
// its luma zoom by 4, next to OpenCV (INTER_AREA, halving chained, one thread) on the same buffers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_images.h"
#include "zvt_platform.h"
#include "zvt_stitch.h"

#if defined(ZVT_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Every benchmark here takes its source from luma_frame, prepares its buffers before the timing
// loop and repeats only the reduction inside it, so engine and OpenCV runs of one size start from
// equal input. Throughput counts the source luma, w * h bytes an iteration, whatever the output
// size. The OpenCV half is built only when ZVT_HAVE_OPENCV is defined.
constexpr int kLevels = 5;

using zvt_bench::Frame;

Frame luma_frame(int w, int h) {
    Frame f = zvt_bench::make_frame(QIMR_PAF_NV21, w, h);
    zvt_bench::fill_mt(f.buf, 7);
    // Only the format tag changes: the buffer was made as NV21, and its luma plane then serves as
    // a grey image.
    f.img.u32PixelFormat = QIMR_PAF_GRAY;
    return f;
}

void BM_YRN_MPL_InitPyr(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    Frame src = luma_frame(w, h);
    // Counted in 8-byte words: w * h bytes plus 512 KiB. At 1280x720 that is 115200 + 65536 words,
    // 1445888 bytes.
    std::vector<uint64_t> block(size_t(w) * h / 8 + (1 << 16));
    PoolHeader* pool = MMemMgrCreate_EX(block.data(), uint32_t(block.size() * 8));
    QimrImage* pyr[kLevels] = {};
    YRN_MPL_AllocPyrMem_Y_Save_0(pyr, w, h, w, 0, kLevels - 1, QIMR_PAF_GRAY, pool);
    // Level 0 borrows the source luma instead of holding a copy, so src has to outlive pyr. The
    // allocation above must come first, because it supplies pyr[0].
    pyr[0]->ppu8Plane[0] = src.y();
    for (auto _ : state) {
        benchmark::DoNotOptimize(YRN_MPL_InitPyr(&src.img, pyr, 1, kLevels - 1, pool));
        benchmark::ClobberMemory();
    }
    // The levels go back before their pool is destroyed; block, the memory under both, is freed
    // last.
    YRN_MPL_ReleasePyrMem_Y_Save_0(pool, pyr, 0, kLevels - 1);
    MMemMgrDestroy_EX(pool);
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_YRN_MPL_InitPyr)->Args({1280, 720})->Args({1920, 1080});

void BM_YRN_MPL_ZoomMatY_Pow2_By4(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    Frame src = luma_frame(w, h);
    std::vector<uint8_t> out(size_t(w / 4) * (h / 4));
    QimrImage dst{};
    dst.u32PixelFormat = QIMR_PAF_GRAY;
    dst.i32Width = w / 4;
    dst.i32Height = h / 4;
    dst.pi32Pitch[0] = w / 4;
    dst.ppu8Plane[0] = out.data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(YRN_MPL_ZoomMatY_Pow2(&src.img, nullptr, &dst, nullptr));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_YRN_MPL_ZoomMatY_Pow2_By4)->Args({1280, 720})->Args({1920, 1080});

#if defined(ZVT_HAVE_OPENCV)
void BM_OpenCV_AreaPyramid(benchmark::State& state) {
    cv::setNumThreads(1);
    const int w = int(state.range(0)), h = int(state.range(1));
    Frame src = luma_frame(w, h);
    std::vector<std::vector<uint8_t>> bufs;
    std::vector<cv::Mat> levels{cv::Mat(h, w, CV_8UC1, src.y(), w)};
    // Shifts drop odd remainders: 1920x1080 gives 240x135 at level 3 and 120x67 at level 4.
    for (int l = 1; l < kLevels; ++l) {
        const int lw = w >> l, lh = h >> l;
        // When bufs grows, its inner vectors are moved and keep their heap storage, so pointers
        // already held in levels stay valid.
        bufs.emplace_back(size_t(lw) * lh);
        levels.emplace_back(lh, lw, CV_8UC1, bufs.back().data(), lw);
    }
    for (auto _ : state) {
        // Each target already has the requested size and type, so cv::resize fills its buffer
        // without allocating.
        for (int l = 1; l < kLevels; ++l)
            cv::resize(levels[l - 1], levels[l], levels[l].size(), 0, 0, cv::INTER_AREA);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_OpenCV_AreaPyramid)->Args({1280, 720})->Args({1920, 1080});

void BM_OpenCV_AreaBy4(benchmark::State& state) {
    cv::setNumThreads(1);
    const int w = int(state.range(0)), h = int(state.range(1));
    Frame src = luma_frame(w, h);
    std::vector<uint8_t> out(size_t(w / 4) * (h / 4));
    const cv::Mat s(h, w, CV_8UC1, src.y(), w);
    cv::Mat d(h / 4, w / 4, CV_8UC1, out.data(), w / 4);
    for (auto _ : state) {
        cv::resize(s, d, d.size(), 0, 0, cv::INTER_AREA);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_OpenCV_AreaBy4)->Args({1280, 720})->Args({1920, 1080});
#endif

}  // namespace

BENCHMARK_MAIN();
