// One TKLR_GlobalMatching call per 320x180 track image (corner top-up, pyramids, forward and
// backward flow of up to 20 points, filters), on the task pool and on the short-lived threads,
// next to OpenCV's goodFeaturesToTrack and calcOpticalFlowPyrLK forward and backward on the same
// frames on one thread. The frames sweep 3 px per frame out and back, so every frame is tracked;
// the counters give the share of measured frames and the mean error of the measured shift. The
// tracker's log lines are dropped (a sink that does nothing) so that the stream is not timed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/zvt_log.h"
#include "tests/tracking/track_frames.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

#ifdef ZVT_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#endif

namespace {

constexpr int kW = 320, kH = 180, kFrames = 8;
constexpr double kStepX = 3.0, kStepY = 0.45;

// Shifts 0, 3, ... 12, 9, ... 3: every step, the wrap-around included, is 3 px along x.
double shift_of(int k, double step) { return step * double(k <= kFrames / 2 ? k : kFrames - k); }

struct Frames {
    Frames() {
        for (int k = 0; k < kFrames; ++k)
            frames.push_back(zvt_test::texture_frame(kW, kH, shift_of(k, kStepX), shift_of(k, kStepY)));
    }
    std::vector<zvt_test::Frame> frames;
};

const Frames& frames() {
    static const Frames f;
    return f;
}

// Expected shift from frame k - 1 to frame k.
void truth(int k, double* x, double* y) {
    const int p = (k + kFrames - 1) % kFrames;
    *x = shift_of(k, kStepX) - shift_of(p, kStepX);
    *y = shift_of(k, kStepY) - shift_of(p, kStepY);
}

void drop_log(int, const char*, const char*, void*) {}

void run_tracker(benchmark::State& state, McvParallelEngine* pool) {
    zvt_log_set_sink(drop_log, nullptr);
    const Frames& f = frames();
    TKLRTracker* t = nullptr;
    TKLR_CreateTracker(&t, kW, kH, 4, 0, 0, nullptr);
    float dx, dy;
    // Two rounds to settle: the first frame only extracts corners.
    for (int k = 0; k < 2 * kFrames; ++k)
        TKLR_GlobalMatching(t, f.frames[k % kFrames].data(), nullptr, nullptr, &dx, &dy, nullptr, pool);
    int k = 0;
    int64_t calls = 0, measured = 0;
    double err = 0;
    for (auto _ : state) {
        const int32_t rc = TKLR_GlobalMatching(t, f.frames[k].data(), nullptr, nullptr, &dx, &dy, nullptr, pool);
        if (rc == 0) {
            double tx, ty;
            truth(k, &tx, &ty);
            err += std::hypot(dx - tx, dy - ty);
            ++measured;
        }
        ++calls;
        k = (k + 1) % kFrames;
    }
    TKLR_DestroyTracker(&t, nullptr);
    zvt_log_set_sink(nullptr, nullptr);
    state.counters["measured"] = calls ? double(measured) / double(calls) : 0;
    state.counters["mean_err_px"] = measured ? err / double(measured) : -1;
}

void BM_GlobalMatchingPool(benchmark::State& state) {
    McvParallelEngine* pool = mcvParallelInit(nullptr, 4);
    run_tracker(state, pool);
    mcvParallelUninit(pool);
}
BENCHMARK(BM_GlobalMatchingPool)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GlobalMatchingThreads(benchmark::State& state) { run_tracker(state, nullptr); }
BENCHMARK(BM_GlobalMatchingThreads)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef ZVT_HAVE_OPENCV
// Same work per frame on one thread: 20 corners of the previous frame (quality 0.1), both
// pyramids built once, then forward and backward flow with 11x11 windows, 3 levels and
// {10 iterations, 0.1 px}.
void BM_OpenCvCornersAndFlow(benchmark::State& state) {
    cv::setNumThreads(1);
    const Frames& f = frames();
    std::vector<cv::Mat> mats;
    for (const zvt_test::Frame& fr : f.frames) mats.emplace_back(kH, kW, CV_8UC1, const_cast<uint8_t*>(fr.data()));
    const cv::TermCriteria crit(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.1);
    std::vector<cv::Point2f> p0, p1, back;
    std::vector<cv::Mat> pyr_prev, pyr_cur;
    std::vector<uint8_t> st1, st2;
    std::vector<float> e1, e2;
    int k = 1;
    int64_t calls = 0, measured = 0;
    double err = 0;
    for (auto _ : state) {
        const cv::Mat& prev = mats[(k + kFrames - 1) % kFrames];
        const cv::Mat& cur = mats[k];
        cv::goodFeaturesToTrack(prev, p0, 20, 0.1, 10);
        cv::buildOpticalFlowPyramid(prev, pyr_prev, cv::Size(11, 11), 3);
        cv::buildOpticalFlowPyramid(cur, pyr_cur, cv::Size(11, 11), 3);
        cv::calcOpticalFlowPyrLK(pyr_prev, pyr_cur, p0, p1, st1, e1, cv::Size(11, 11), 3, crit);
        cv::calcOpticalFlowPyrLK(pyr_cur, pyr_prev, p1, back, st2, e2, cv::Size(11, 11), 3, crit);
        double sx = 0, sy = 0;
        int n = 0;
        for (size_t i = 0; i < p0.size(); ++i) {
            if (!st1[i] || !st2[i] || std::fabs(back[i].x - p0[i].x) >= 5 || std::fabs(back[i].y - p0[i].y) >= 5)
                continue;
            sx += p1[i].x - p0[i].x;
            sy += p1[i].y - p0[i].y;
            ++n;
        }
        if (n > 6) {
            double tx, ty;
            truth(k, &tx, &ty);
            err += std::hypot(sx / n - tx, sy / n - ty);
            ++measured;
        }
        ++calls;
        k = (k + 1) % kFrames;
    }
    state.counters["measured"] = calls ? double(measured) / double(calls) : 0;
    state.counters["mean_err_px"] = measured ? err / double(measured) : -1;
}
BENCHMARK(BM_OpenCvCornersAndFlow)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
