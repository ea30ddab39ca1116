// mcvResize of a 1080p NV21 preview frame into the track image (320x180) and the thumbnail source
// (640x360), next to OpenCV (INTER_LINEAR, one thread, luma and the interleaved chroma plane) and
// libyuv (NV12Scale, bilinear) on the same buffers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_images.h"
#include "zvt_image.h"
#include "zvt_platform.h"

#if defined(ZVT_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if defined(ZVT_HAVE_LIBYUV)
#include <libyuv/scale.h>
#endif

namespace {

constexpr int kSrcW = 1920;
constexpr int kSrcH = 1080;

using zvt_bench::Frame;

Frame make_frame(int w, int h, uint32_t seed) {
    Frame f = zvt_bench::make_frame(QIMR_PAF_NV21, w, h);
    zvt_bench::fill_mt(f.buf, seed);
    return f;
}

void set_counters(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * kSrcW * kSrcH * 3 / 2);
}

void BM_mcvResize_NV21(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    Frame src = make_frame(kSrcW, kSrcH, 1);
    Frame dst = make_frame(w, h, 2);
    // The capture engine resizes out of its own manager: the scratch comes from a block.
    std::vector<uint8_t> block(1 << 20);
    MMemMgr mgr = MMemMgrCreate(block.data(), uint32_t(block.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(mcvResize(&src.img, nullptr, &dst.img, nullptr, mgr));
        benchmark::ClobberMemory();
    }
    MMemMgrDestroy(mgr);
    set_counters(state);
}
BENCHMARK(BM_mcvResize_NV21)->Args({320, 180})->Args({640, 360});

#if defined(ZVT_HAVE_OPENCV)
void BM_OpenCV_NV21(benchmark::State& state) {
    cv::setNumThreads(1);
    const int w = int(state.range(0)), h = int(state.range(1));
    Frame src = make_frame(kSrcW, kSrcH, 1);
    Frame dst = make_frame(w, h, 2);
    const cv::Mat sy(kSrcH, kSrcW, CV_8UC1, src.y(), kSrcW);
    const cv::Mat suv(kSrcH / 2, kSrcW / 2, CV_8UC2, src.vu(), kSrcW);
    cv::Mat dy(h, w, CV_8UC1, dst.y(), w);
    cv::Mat duv(h / 2, w / 2, CV_8UC2, dst.vu(), w);
    for (auto _ : state) {
        cv::resize(sy, dy, dy.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(suv, duv, duv.size(), 0, 0, cv::INTER_LINEAR);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_OpenCV_NV21)->Args({320, 180})->Args({640, 360});
#endif

#if defined(ZVT_HAVE_LIBYUV)
void BM_libyuv_NV12Scale(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    Frame src = make_frame(kSrcW, kSrcH, 1);
    Frame dst = make_frame(w, h, 2);
    for (auto _ : state) {
        // Pair order does not matter to the scaler: NV21 goes through as NV12.
        benchmark::DoNotOptimize(libyuv::NV12Scale(src.y(), kSrcW, src.vu(), kSrcW, kSrcW, kSrcH,
                                                   dst.y(), w, dst.vu(), w, w, h,
                                                   libyuv::kFilterBilinear));
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_libyuv_NV12Scale)->Args({320, 180})->Args({640, 360});
#endif

}  // namespace

BENCHMARK_MAIN();
