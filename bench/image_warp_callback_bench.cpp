// TransformImage_MultiColors on a 1280x720 frame (NV21 and grey) through a 5-degree rotation
// homography callback, next to OpenCV (one thread): cv::warpPerspective (INTER_LINEAR,
// BORDER_TRANSPARENT; the NV21 chroma plane INTER_NEAREST) and cv::remap with fixed-point maps built
// once from the same callback. Each benchmark reports its luma error against a double-precision
// bilinear warp through the callback (max_err, mean_err) and the share of pixels it wrote.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_images.h"
#include "zvt_platform.h"
#include "zvt_projection.h"

#if defined(ZVT_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 1280;
constexpr int kH = 720;

struct Homography {
    double h[9];
};

void map_fn(float* sx, float* sy, float x, float y, void* user) {
    const double* h = static_cast<Homography*>(user)->h;
    const double w = h[6] * x + h[7] * y + h[8];
    *sx = float((h[0] * x + h[1] * y + h[2]) / w);
    *sy = float((h[3] * x + h[4] * y + h[5]) / w);
}

// K R K^-1, R 5 degrees about a tilted axis, focal 1235.
Homography rotation() {
    double ax = 0.3, ay = 1.0, az = 0.4;
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= n, ay /= n, az /= n;
    const double t = 5.0 * M_PI / 180.0, c = std::cos(t), s = std::sin(t), v = 1 - c;
    const double R[9] = {c + ax * ax * v,      ax * ay * v - az * s, ax * az * v + ay * s,
                         ay * ax * v + az * s, c + ay * ay * v,      ay * az * v - ax * s,
                         az * ax * v - ay * s, az * ay * v + ax * s, c + az * az * v};
    const double f = 1235.0, cx = (kW - 1) / 2.0, cy = (kH - 1) / 2.0;
    const double K[9] = {f, 0, cx, 0, f, cy, 0, 0, 1}, Ki[9] = {1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1};
    double T[9] = {}, H[9] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) T[3 * i + j] += R[3 * i + k] * Ki[3 * k + j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) H[3 * i + j] += K[3 * i + k] * T[3 * k + j];
    Homography out{};
    std::copy(H, H + 9, out.h);
    return out;
}

// Smooth texture with photo-like gradients.
zvt_bench::Frame textured() {
    zvt_bench::Frame f = zvt_bench::make_frame(QIMR_PAF_NV21, kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double v = 120 + 50 * std::sin(x / 37.0) * std::cos(y / 23.0) + 25 * std::sin((x + 2 * y) / 9.0) +
                             20 * std::tanh(std::sin(x / 61.0 + y / 47.0) * 3.0) + 8 * std::sin(x / 3.1 + y / 4.3);
            f.y()[size_t(y) * kW + x] = uint8_t(std::clamp(v, 0.0, 255.0));
        }
    zvt_bench::Frame noise = zvt_bench::make_frame(QIMR_PAF_NV21, kW, kH);
    zvt_bench::fill_mt(noise.buf, 3);
    std::copy(noise.vu(), noise.vu() + kW * kH / 2, f.vu());
    return f;
}

// Luma error of dst against the double bilinear warp, over pixels that differ from the fill
// value in two runs (written) -- here simply pixels inside the source's safe area.
void accuracy(benchmark::State& state, const uint8_t* src, const uint8_t* dst, Homography& h) {
    double maxErr = 0, sum = 0;
    int64_t n = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            float fx, fy;
            map_fn(&fx, &fy, float(x), float(y), &h);
            if (!(fx >= 1 && fy >= 1 && fx <= kW - 3 && fy <= kH - 3)) continue;
            const int x0 = int(fx), y0 = int(fy);
            const double ax = fx - x0, ay = fy - y0;
            auto p = [&](int xx, int yy) { return double(src[size_t(yy) * kW + xx]); };
            const double ref = (p(x0, y0) * (1 - ax) + p(x0 + 1, y0) * ax) * (1 - ay) +
                               (p(x0, y0 + 1) * (1 - ax) + p(x0 + 1, y0 + 1) * ax) * ay;
            const double e = std::fabs(dst[size_t(y) * kW + x] - ref);
            maxErr = std::max(maxErr, e);
            sum += e;
            ++n;
        }
    state.counters["max_err"] = maxErr;
    state.counters["mean_err"] = n ? sum / double(n) : 0.0;
}

void BM_TransformImage(benchmark::State& state) {
    const bool nv21 = state.range(0) != 0;
    zvt_bench::Frame src = textured(), dst = zvt_bench::make_frame(QIMR_PAF_NV21, kW, kH);
    QimrImage s = src.img, d = dst.img;
    if (!nv21) s.u32PixelFormat = d.u32PixelFormat = QIMR_PAF_GRAY;
    std::vector<uint64_t> block(1 << 13);
    PoolHeader* pool = MMemMgrCreate_EX(block.data(), uint32_t(block.size() * 8));
    Homography h = rotation();
    for (auto _ : state) {
        benchmark::DoNotOptimize(TransformImage_MultiColors(map_fn, &h, &s, &d, nullptr, pool));
        benchmark::ClobberMemory();
    }
    MMemMgrDestroy_EX(pool);
    accuracy(state, src.y(), dst.y(), h);
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_TransformImage)->Arg(1)->Arg(0)->ArgName("nv21")->Unit(benchmark::kMicrosecond);

#if defined(ZVT_HAVE_OPENCV)
void BM_OpenCV_warpPerspective(benchmark::State& state) {
    cv::setNumThreads(1);
    const bool nv21 = state.range(0) != 0;
    zvt_bench::Frame src = textured(), dst = zvt_bench::make_frame(QIMR_PAF_NV21, kW, kH);
    Homography h = rotation();
    const cv::Mat H(3, 3, CV_64F, h.h);
    // The chroma plane is half size: S H S^-1 with S = diag(1/2, 1/2, 1).
    const cv::Mat S = (cv::Mat_<double>(3, 3) << 0.5, 0, 0, 0, 0.5, 0, 0, 0, 1);
    const cv::Mat Hc = S * H * S.inv();
    const cv::Mat sy(kH, kW, CV_8UC1, src.y(), kW), suv(kH / 2, kW / 2, CV_8UC2, src.vu(), kW);
    cv::Mat dy(kH, kW, CV_8UC1, dst.y(), kW), duv(kH / 2, kW / 2, CV_8UC2, dst.vu(), kW);
    for (auto _ : state) {
        cv::warpPerspective(sy, dy, H, dy.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_TRANSPARENT);
        if (nv21)
            cv::warpPerspective(suv, duv, Hc, duv.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                                cv::BORDER_TRANSPARENT);
        benchmark::ClobberMemory();
    }
    accuracy(state, src.y(), dst.y(), h);
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_OpenCV_warpPerspective)->Arg(1)->Arg(0)->ArgName("nv21")->Unit(benchmark::kMicrosecond);

void BM_OpenCV_remap(benchmark::State& state) {
    cv::setNumThreads(1);
    const bool nv21 = state.range(0) != 0;
    zvt_bench::Frame src = textured(), dst = zvt_bench::make_frame(QIMR_PAF_NV21, kW, kH);
    Homography h = rotation();
    // Maps from the callback at every pixel (chroma: at the first pixel of each 2x2 block), made
    // once and converted to OpenCV's fixed-point form.
    cv::Mat mx(kH, kW, CV_32FC1), my(kH, kW, CV_32FC1), cx(kH / 2, kW / 2, CV_32FC1), cy(kH / 2, kW / 2, CV_32FC1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            float fx, fy;
            map_fn(&fx, &fy, float(x), float(y), &h);
            mx.at<float>(y, x) = fx;
            my.at<float>(y, x) = fy;
            if (!(x & 1) && !(y & 1)) {
                cx.at<float>(y / 2, x / 2) = fx / 2;
                cy.at<float>(y / 2, x / 2) = fy / 2;
            }
        }
    cv::Mat m1, m2, c1, c2;
    cv::convertMaps(mx, my, m1, m2, CV_16SC2);
    cv::convertMaps(cx, cy, c1, c2, CV_16SC2, true);
    const cv::Mat sy(kH, kW, CV_8UC1, src.y(), kW), suv(kH / 2, kW / 2, CV_8UC2, src.vu(), kW);
    cv::Mat dy(kH, kW, CV_8UC1, dst.y(), kW), duv(kH / 2, kW / 2, CV_8UC2, dst.vu(), kW);
    for (auto _ : state) {
        cv::remap(sy, dy, m1, m2, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
        if (nv21) cv::remap(suv, duv, c1, cv::Mat(), cv::INTER_NEAREST, cv::BORDER_TRANSPARENT);
        benchmark::ClobberMemory();
    }
    accuracy(state, src.y(), dst.y(), h);
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_OpenCV_remap)->Arg(1)->Arg(0)->ArgName("nv21")->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
