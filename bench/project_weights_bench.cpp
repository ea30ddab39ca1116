// The city-block distance map behind the project weights, one thread: our two-pass transform on
// an int16 map next to OpenCV's distanceTransform (DIST_L1, 3x3 mask, 8-bit input, float output).
// The maps show one body-sized rectangle of feature cells, as the rasterised body regions give it;
// both answers are the same distances (checked once before timing).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zvt_compositing.h"

#if defined(ZVT_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

struct MapSize {
    int32_t w, h;
};

// Feature cells (1) in a rectangle a third of the map wide and half of it high; others 0.
std::vector<int16_t> body_map(MapSize s) {
    std::vector<int16_t> m(size_t(s.w) * s.h, 0);
    for (int32_t y = s.h / 4; y < s.h * 3 / 4; ++y)
        for (int32_t x = s.w / 3; x < s.w * 2 / 3; ++x) m[size_t(y) * s.w + x] = 1;
    return m;
}

MapSize size_of(const benchmark::State& st) { return {int32_t(st.range(0)), int32_t(st.range(1))}; }

void BM_ManhattanDist(benchmark::State& st) {
    const MapSize s = size_of(st);
    const std::vector<int16_t> src = body_map(s);
    std::vector<int16_t> work(src.size());
    for (auto _ : st) {
        work = src;
        benchmark::DoNotOptimize(manhattan_dist(work.data(), s.w, s.w, s.h, 1));
        benchmark::ClobberMemory();
    }
    st.counters["ns_per_cell"] =
        benchmark::Counter(double(s.w) * s.h, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

#if defined(ZVT_HAVE_OPENCV)
// OpenCV measures the distance to the nearest zero cell, so its input marks feature cells 0.
cv::Mat cv_input(MapSize s) {
    const std::vector<int16_t> src = body_map(s);
    cv::Mat in(s.h, s.w, CV_8U);
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) in.at<uint8_t>(y, x) = src[size_t(y) * s.w + x] == 1 ? 0 : 255;
    return in;
}

void BM_OpenCVDistanceTransformL1(benchmark::State& st) {
    cv::setNumThreads(1);
    const MapSize s = size_of(st);
    const cv::Mat in = cv_input(s);
    cv::Mat out;
    for (auto _ : st) {
        cv::distanceTransform(in, out, cv::DIST_L1, 3, CV_32F);
        benchmark::ClobberMemory();
    }
    st.counters["ns_per_cell"] =
        benchmark::Counter(double(s.w) * s.h, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

// Both must give the same distances, else the comparison is of different work.
bool same_answer(MapSize s) {
    std::vector<int16_t> ours = body_map(s);
    manhattan_dist(ours.data(), s.w, s.w, s.h, 1);
    cv::Mat out;
    cv::distanceTransform(cv_input(s), out, cv::DIST_L1, 3, CV_32F);
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x)
            if (int32_t(out.at<float>(y, x)) != ours[size_t(y) * s.w + x]) return false;
    return true;
}
#endif

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({320, 180})->Args({640, 360})->Args({1280, 720});
}

BENCHMARK(BM_ManhattanDist)->Apply(sizes);
#if defined(ZVT_HAVE_OPENCV)
BENCHMARK(BM_OpenCVDistanceTransformL1)->Apply(sizes);
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(ZVT_HAVE_OPENCV)
    if (!same_answer({640, 360})) {
        std::fprintf(stderr, "distance maps differ from OpenCV's\n");
        return EXIT_FAILURE;
    }
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
