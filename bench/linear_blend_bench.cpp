// MPL_LinearBlend of two 640x360 NV21 images over their whole overlap, across the width (Q23
// ramp) and down the height (Q22 ramp), next to cv::blendLinear (one thread) on the luma plane
// with the same ramp and on the interleaved chroma plane with weights 0.5 and 0.5.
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

namespace {

constexpr int kW = 640;
constexpr int kH = 360;

using zvt_bench::Frame;

Frame nv21(uint32_t seed) {
    Frame f = zvt_bench::make_frame(QIMR_PAF_NV21, kW, kH);
    zvt_bench::fill_mt(f.buf, seed);
    return f;
}

void BM_LinearBlend_NV21(benchmark::State& state) {
    const uint32_t dir = uint32_t(state.range(0));
    Frame a = nv21(1), b = nv21(2), d = nv21(3);
    const QimrRect r{0, 0, kW, kH};
    std::vector<uint8_t> block(64 * 1024);
    MMemMgr mgr = MMemMgrCreate(block.data(), uint32_t(block.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(MPL_LinearBlend(&a.img, &b.img, &r, &r, &d.img, dir, 0, mgr));
        benchmark::ClobberMemory();
    }
    MMemMgrDestroy(mgr);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3 / 2 * 2);
}
// dir 0: across the width; dir 2: down the height.
BENCHMARK(BM_LinearBlend_NV21)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

#if defined(ZVT_HAVE_OPENCV)

void BM_OpenCV_BlendLinear_NV21(benchmark::State& state) {
    cv::setNumThreads(1);
    const bool vertical = state.range(0) == 2;
    Frame a = nv21(1), b = nv21(2), d = nv21(3);
    const cv::Mat ya(kH, kW, CV_8UC1, a.buf.data()), yb(kH, kW, CV_8UC1, b.buf.data());
    cv::Mat yd(kH, kW, CV_8UC1, d.buf.data());
    const cv::Mat ca(kH / 2, kW, CV_8UC1, a.buf.data() + kW * kH), cb(kH / 2, kW, CV_8UC1, b.buf.data() + kW * kH);
    cv::Mat cd(kH / 2, kW, CV_8UC1, d.buf.data() + kW * kH);
    // Weights prepared once, as the blend's own table is part of its cost but cheap.
    cv::Mat w1(kH, kW, CV_32FC1), w2(kH, kW, CV_32FC1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float t = vertical ? float(y) / (kH - 1) : float(x) / (kW - 1);
            w2.at<float>(y, x) = t, w1.at<float>(y, x) = 1.0f - t;
        }
    const cv::Mat half(kH / 2, kW, CV_32FC1, cv::Scalar(0.5f));
    for (auto _ : state) {
        cv::blendLinear(ya, yb, w1, w2, yd);
        cv::blendLinear(ca, cb, half, half, cd);
        benchmark::DoNotOptimize(yd.data);
        benchmark::DoNotOptimize(cd.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3 / 2 * 2);
}
BENCHMARK(BM_OpenCV_BlendLinear_NV21)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

#endif

}  // namespace

BENCHMARK_MAIN();
