// Outline tracker: one face of a 640x480 NV21 frame fitted in mode 0, and in mode 0 then mode 2
// (what the stitch side runs per face); and the 34 descriptors of one regression stage (gradient
// images of the 200 x 200 patch, then the descriptors) next to OpenCV's SIFT::compute on the same
// patch at the same 34 keypoints, each with a 16-pixel window and angle 0.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/bench_images.h"
#include "face/outline/outline_internal.h"
#include "zvt_face_outline.h"

#if defined(ZVT_HAVE_OPENCV_FEATURES2D)
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

namespace {

using zvt::fot::kMeanShape;

// A smooth picture with a face-sized bright oval, dark eyes and mouth over seeded noise.
zvt_bench::Frame face_frame() {
    zvt_bench::Frame f = zvt_bench::make_frame(QIMR_PAF_NV21, 640, 480);
    std::mt19937 gen(5);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const double dx = (x - 320) / 80.0, dy = (y - 240) / 100.0;
            int v = dx * dx + dy * dy < 1 ? 190 : 90;
            const double ex = (std::abs(x - 320) - 32) / 16.0, ey = (y - 215) / 9.0;
            if (ex * ex + ey * ey < 1) v = 40;
            const double mx = (x - 320) / 30.0, my = (y - 290) / 10.0;
            if (mx * mx + my * my < 1) v = 60;
            f.y()[y * 640 + x] = uint8_t(v + int(gen() % 16));
        }
    for (int i = 0; i < 640 * 240; ++i) f.vu()[i] = 128;
    return f;
}

FotInputImage input_of(zvt_bench::Frame& f) {
    return FotInputImage{QIMR_PAF_NV21, f.y(), 640, 480, 640};
}

void BM_FitMode0(benchmark::State& state) {
    zvt_bench::Frame f = face_frame();
    FotInputImage in = input_of(f);
    FotTracker* t = fot_create_one(nullptr);
    FotOutline out;
    for (auto _ : state) {
        fot_tracking(nullptr, t, &in, 240, 140, 160, 190, 1, FOT_MODE_FIT, &out);
        benchmark::DoNotOptimize(out);
    }
    fot_release_one(nullptr, &t);
}
BENCHMARK(BM_FitMode0);

void BM_FitMode0ThenRefit(benchmark::State& state) {
    zvt_bench::Frame f = face_frame();
    FotInputImage in = input_of(f);
    FotHandle h = fot_create(nullptr);
    int32_t box[4] = {240, 140, 160, 190}, rot[1] = {1};
    FotFaceSet faces{box, 1, rot};
    FotOutline out;
    for (auto _ : state) {
        fot_search(nullptr, h, &in, &faces, FOT_MODE_FIT, &out);
        fot_search(nullptr, h, &in, &faces, FOT_MODE_REFIT, &out);
        benchmark::DoNotOptimize(out);
    }
    fot_release(nullptr, &h);
}
BENCHMARK(BM_FitMode0ThenRefit);

// The patch of the frame's face and the 34 regressed landmarks of the mean shape.
struct Patch {
    std::vector<uint64_t> block[3];
    FotImage *patch = nullptr, *mag = nullptr, *ori = nullptr;
    std::vector<float> pts;
    Patch() {
        for (auto& b : block) b.assign((sizeof(FotImage) + 4 * 40000) / 8 + 1, 0);
        setImageChar(&patch, block[0].data(), 200, 200);
        setImage(&mag, block[1].data(), 200, 200);
        setImage(&ori, block[2].data(), 200, 200);
        zvt_bench::Frame f = face_frame();
        FotInputImage in = input_of(f);
        int32_t sq[4], crop[4];
        float scale;
        norm_face(patch, &in, 240, 140, 160, 190, 200, sq, &scale, 0, 1, crop);
        pts.assign(kMeanShape + 6, kMeanShape + 2 * 37);
    }
};

void BM_Descriptors34(benchmark::State& state) {
    Patch p;
    std::vector<int32_t> feat(34 * 128 + 1), scratch(128);
    const int16_t* ori = &zvt::fot::tables().ori[0][0];
    for (auto _ : state) {
        cal_gradient(p.patch, p.mag, p.ori, ori);
        extract_sifts(p.pts.data(), 34, p.mag, p.ori, feat.data(), scratch.data());
        benchmark::DoNotOptimize(feat.data());
    }
}
BENCHMARK(BM_Descriptors34);

#if defined(ZVT_HAVE_OPENCV_FEATURES2D)
void BM_OpenCvSiftCompute34(benchmark::State& state) {
    Patch p;
    cv::Mat img(200, 200, CV_8UC1, p.patch->pData);
    std::vector<cv::KeyPoint> kps;
    // SIFT's window is 4 cells of 3 * size / 2 pixels: size 8/3 gives a 16-pixel window.
    for (int i = 0; i < 34; ++i) kps.emplace_back(p.pts[2 * i], p.pts[2 * i + 1], 8.0f / 3.0f, 0.0f);
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
    cv::Mat desc;
    for (auto _ : state) {
        std::vector<cv::KeyPoint> k = kps;
        sift->compute(img, k, desc);
        benchmark::DoNotOptimize(desc.data);
    }
}
BENCHMARK(BM_OpenCvSiftCompute34);
#endif

}  // namespace

BENCHMARK_MAIN();
