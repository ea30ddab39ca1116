// Pyramid match of two 320x180 track images and of two thumbnail-size (212x120) images, levels
// 0..3 of 2x2 pyramids, dev 2, dir 0: building both pyramids and matching, and the match alone,
// on one thread and on a four-worker pool. Next to it OpenCV (one thread): cv::pyrDown for the
// levels and cv::matchTemplate (TM_SQDIFF) over the same candidate counts per level. Also the
// block cost kernel alone against cv::norm (NORM_L1).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"

#if defined(ZVT_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kLevels = 4;

// The match logs a few lines per call; keep them off the terminal (they are still formatted).
void quiet_sink(int, const char*, const char*, void*) {}

// Smooth texture (value noise, three octaves) so that the match has structure at every level.
std::vector<uint8_t> texture(int w, int h, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<float> acc(size_t(w) * h, 128.0f);
    for (int cell : {32, 8, 4}) {
        const int gw = w / cell + 2, gh = h / cell + 2;
        std::vector<float> g(size_t(gw) * gh);
        for (auto& v : g) v = float(gen() % 200) - 100.0f;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int gx = x / cell, gy = y / cell;
                const float fx = float(x % cell) / cell, fy = float(y % cell) / cell;
                const float t = g[gy * gw + gx] * (1 - fx) + g[gy * gw + gx + 1] * fx;
                const float b = g[(gy + 1) * gw + gx] * (1 - fx) + g[(gy + 1) * gw + gx + 1] * fx;
                acc[size_t(y) * w + x] += (t * (1 - fy) + b * fy) * (cell == 32 ? 0.9f : 0.4f);
            }
    }
    std::vector<uint8_t> out(acc.size());
    for (size_t i = 0; i < acc.size(); ++i) out[i] = uint8_t(acc[i] < 0 ? 0 : acc[i] > 255 ? 255 : acc[i]);
    return out;
}

// Two crops of one texture, the second moved by (dx, dy).
struct Pictures {
    int w, h;
    std::vector<uint8_t> a, b;
    Pictures(int w_, int h_, int dx, int dy) : w(w_), h(h_) {
        const int m = 32, tw = w + 2 * m, th = h + 2 * m;
        const auto t = texture(tw, th, 7);
        a.resize(size_t(w) * h), b.resize(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                a[size_t(y) * w + x] = t[size_t(y + m) * tw + x + m];
                b[size_t(y) * w + x] = t[size_t(y + m + dy) * tw + x + m + dx];
            }
    }
};

struct Pyramids {
    QimrImage* p1[kLevels] = {};
    QimrImage* p2[kLevels] = {};
    QimrImage s1{}, s2{};
    Pyramids(Pictures& pic) {
        MPL_AllocPyramid2x2(p1, pic.w, pic.h, pic.w, 0, kLevels - 1, QIMR_PAF_GRAY, 4, 2, 4, nullptr);
        MPL_AllocPyramid2x2(p2, pic.w, pic.h, pic.w, 0, kLevels - 1, QIMR_PAF_GRAY, 4, 2, 4, nullptr);
        s1 = wrap(pic.w, pic.h, pic.a.data());
        s2 = wrap(pic.w, pic.h, pic.b.data());
        build();
    }
    ~Pyramids() {
        MPL_ReleasePyramid(nullptr, p1, 0, kLevels - 1);
        MPL_ReleasePyramid(nullptr, p2, 0, kLevels - 1);
    }
    static QimrImage wrap(int w, int h, uint8_t* p) {
        QimrImage i{};
        i.u32PixelFormat = QIMR_PAF_GRAY;
        i.i32Width = w, i.i32Height = h, i.ppu8Plane[0] = p, i.pi32Pitch[0] = w;
        return i;
    }
    void build() {
        MPL_InitializePyramid2x2(&s1, p1, 0, kLevels - 1, nullptr);
        MPL_InitializePyramid2x2(&s2, p2, 0, kLevels - 1, nullptr);
    }
};

void BM_PyramidMatch(benchmark::State& state) {
    zvt_log_set_sink(quiet_sink, nullptr);
    const int w = int(state.range(0)), h = int(state.range(1));
    const bool withBuild = state.range(2) != 0;
    const uint32_t threads = uint32_t(state.range(3));
    Pictures pic(w, h, 12, 4);
    Pyramids pyr(pic);
    McvParallelEngine* pool = threads ? mcvParallelInit(nullptr, threads) : nullptr;
    int32_t dx = 0, dy = 0;
    for (auto _ : state) {
        if (withBuild) pyr.build();
        MPL_PyramidMatch(pyr.p1, pyr.p2, 0, kLevels - 1, &dx, &dy, 0, nullptr, 2, nullptr, pool);
        benchmark::DoNotOptimize(dx);
    }
    if (pool) mcvParallelUninit(pool);
    zvt_log_set_sink(nullptr, nullptr);
    if (dx != 12 || dy != 4) state.SkipWithError("wrong displacement");
}
// Arguments: width, height, build the pyramids too, pool workers (0: calling thread).
BENCHMARK(BM_PyramidMatch)
    ->Args({320, 180, 1, 0})
    ->Args({320, 180, 0, 0})
    ->Args({320, 180, 1, 4})
    ->Args({320, 180, 0, 4})
    ->Args({1280, 720, 0, 0})
    ->Args({1280, 720, 0, 4})
    ->Args({212, 120, 1, 0})
    ->Args({212, 120, 0, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_BlockCost(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    Pictures pic(w, h, 3, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            MPL_LuminanceAverageDifferenceABS_Grey(pic.a.data(), pic.b.data(), w, h, w, w, nullptr));
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 2);
}
BENCHMARK(BM_BlockCost)->Args({160, 158})->Args({40, 22})->Args({320, 180});

#if defined(ZVT_HAVE_OPENCV)

// The candidates of one level: an exhaustive search of +-(rx, ry) around the centre, the template
// being the central part of picture 2 and the image the part of picture 1 it can move over.
void cv_search(const cv::Mat& l1, const cv::Mat& l2, cv::Rect win, int rx, int ry, cv::Mat& result) {
    const cv::Rect templ(win.x + rx, win.y + ry, win.width - 2 * rx, win.height - 2 * ry);
    cv::matchTemplate(l1(win), l2(templ), result, cv::TM_SQDIFF);
}

void BM_OpenCV_PyrDownMatchTemplate(benchmark::State& state) {
    cv::setNumThreads(1);
    const int w = int(state.range(0)), h = int(state.range(1));
    const bool withBuild = state.range(2) != 0;
    Pictures pic(w, h, 12, 4);
    const cv::Mat a(h, w, CV_8UC1, pic.a.data()), b(h, w, CV_8UC1, pic.b.data());
    cv::Mat la[kLevels], lb[kLevels], result;
    auto build = [&] {
        la[0] = a, lb[0] = b;
        for (int l = 1; l < kLevels; ++l) cv::pyrDown(la[l - 1], la[l]), cv::pyrDown(lb[l - 1], lb[l]);
    };
    build();
    const cv::Size top = la[kLevels - 1].size();
    // Candidate counts of the dir 0, dev 2 match: top (w >> 2) + 1 by (h >> 6) + 2, then 5 x 5
    // in the central window of each finer level, then 1 x 3 at level 0.
    const int rx = (top.width >> 2) + 1, ry = (top.height >> 6) + 2;
    for (auto _ : state) {
        if (withBuild) build();
        cv_search(la[kLevels - 1], lb[kLevels - 1], cv::Rect(0, 0, top.width, top.height), rx, ry, result);
        benchmark::DoNotOptimize(result.data);
        for (int l = kLevels - 2; l >= 0; --l) {
            const cv::Size s = la[l].size();
            const cv::Rect win(s.width >> 2, s.height >> 4, s.width - 2 * (s.width >> 2),
                               s.height - 2 * (s.height >> 4));
            if (l > 0)
                cv_search(la[l], lb[l], win, 2, 2, result);
            else
                cv_search(la[l], lb[l], win, 0, 1, result);
            benchmark::DoNotOptimize(result.data);
        }
    }
}
BENCHMARK(BM_OpenCV_PyrDownMatchTemplate)
    ->Args({320, 180, 1})
    ->Args({320, 180, 0})
    ->Args({212, 120, 1})
    ->Args({212, 120, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_OpenCV_NormL1(benchmark::State& state) {
    cv::setNumThreads(1);
    const int w = int(state.range(0)), h = int(state.range(1));
    Pictures pic(w, h, 3, 1);
    const cv::Mat a(h, w, CV_8UC1, pic.a.data()), b(h, w, CV_8UC1, pic.b.data());
    for (auto _ : state) benchmark::DoNotOptimize(cv::norm(a, b, cv::NORM_L1) / double(w * h));
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 2);
}
BENCHMARK(BM_OpenCV_NormL1)->Args({160, 158})->Args({40, 22})->Args({320, 180});

#endif

}  // namespace

BENCHMARK_MAIN();
