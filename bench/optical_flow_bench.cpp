// Pyramidal flow of 20 points between two 320x180 track images, 3 levels, 11x11 windows and
// {10 iterations, 0.1 px}, next to OpenCV's tracker with the same settings on one thread. The
// counters report each tracker's mean error against the known shift.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "tests/tracking/texture_fixture.h"
#include "zvt_tracking.h"

#ifdef ZVT_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>
#endif

namespace {

// Runs two Lucas-Kanade trackers on one synthetic image pair whose displacement is known. The
// scene is built on first use and shared, so both trackers see the same pixels and start points.
// Each benchmark times only the tracking call, then passes the last result to mean_error, which
// turns it into the reported accuracy.
constexpr int kW = 320, kH = 180, kLevels = 3, kPoints = 20;
constexpr double kShiftX = 3.4, kShiftY = -2.1;

struct Scene {
    Scene() : a(zvt_test::shifted_texture(kW, kH, 0, 0, 77)), b(zvt_test::shifted_texture(kW, kH, kShiftX, kShiftY, 77)) {
        // A 5 by 4 grid, x from 40 to 280 and y from 30 to 150; the count must equal kPoints,
        // which sizes the output arrays.
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 5; ++i) pts.push_back({float(40 + 60 * i), float(30 + 40 * j)});
    }
    std::vector<uint8_t> a, b;
    std::vector<QimrPointF> pts;
};

const Scene& scene() {
    static const Scene s;
    return s;
}

double mean_error(const std::vector<QimrPointF>& p0, const float* found, const uint8_t* status) {
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < p0.size(); ++i) {
        if (!status[i]) continue;
        // found holds x, y pairs. Start point (160, 70) should be found at (163.4, 67.9).
        sum += std::hypot(found[2 * i] - (p0[i].x + kShiftX), found[2 * i + 1] - (p0[i].y + kShiftY));
        ++n;
    }
    // Lost points are left out of the mean, and -1 marks a run in which no point was tracked.
    return n ? sum / n : -1;
}

void BM_ZvtPyrLK(benchmark::State& state) {
    const Scene& s = scene();
    // Private copies, because the image headers get writable pointers and the shared scene must
    // stay unchanged.
    std::vector<uint8_t> a = s.a, b = s.b;
    cmImage ia, ib;
    ZVT_cmInitImageHeader(&ia, cmSize{kW, kH}, CM_IMG_DEPTH_8U, 1, 0, 4);
    ZVT_cmInitImageHeader(&ib, cmSize{kW, kH}, CM_IMG_DEPTH_8U, 1, 0, 4);
    ia.pu8Data = a.data();
    ib.pu8Data = b.data();
    std::vector<QimrPointF> out(kPoints);
    std::vector<uint8_t> status(kPoints);
    for (auto _ : state) {
        // The window is given as a half size: 2 * 5 + 1 = 11, matching cv::Size(11, 11) below.
        const int32_t code = ZVT_cmCalcOpticalFlowPyrLK(&ia, &ib, nullptr, nullptr, s.pts.data(), out.data(), kPoints,
                                                        cmSize{5, 5}, kLevels, status.data(), nullptr,
                                                        cmTermCriteria{CMTERM_ITER | CMTERM_EPS, 10, 0.1f}, 0, nullptr);
        benchmark::DoNotOptimize(code);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["mean_err_px"] = mean_error(s.pts, &out[0].x, status.data());
}
BENCHMARK(BM_ZvtPyrLK);

#ifdef ZVT_HAVE_OPENCV
void BM_OpenCvPyrLK(benchmark::State& state) {
    cv::setNumThreads(1);
    const Scene& s = scene();
    // No step is given, so cv::Mat reads the rows as packed, 320 bytes each. The cast only
    // satisfies its constructor.
    const cv::Mat a(kH, kW, CV_8UC1, const_cast<uint8_t*>(s.a.data()));
    const cv::Mat b(kH, kW, CV_8UC1, const_cast<uint8_t*>(s.b.data()));
    std::vector<cv::Point2f> p0, p1;
    for (const QimrPointF& p : s.pts) p0.push_back({p.x, p.y});
    std::vector<uint8_t> status;
    std::vector<float> err;
    const cv::TermCriteria crit(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.1);
    for (auto _ : state) {
        cv::calcOpticalFlowPyrLK(a, b, p0, p1, status, err, cv::Size(11, 11), kLevels, crit);
        benchmark::DoNotOptimize(p1.data());
    }
    state.counters["mean_err_px"] = mean_error(s.pts, &p1[0].x, status.data());
}
BENCHMARK(BM_OpenCvPyrLK);
#endif

}  // namespace

BENCHMARK_MAIN();
