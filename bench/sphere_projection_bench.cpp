// Sphere projection of one 1280x720 NV21 frame (F = 1235, one thread) in both sweeps, next to
// OpenCV's spherical warper with the same K and R: buildMaps plus remap (INTER_LINEAR,
// BORDER_CONSTANT) of Y and of the interleaved chroma at half size. The render worker takes eight
// such captures with one and with two workers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "bench/bench_images.h"
#include "zvt_compositing.h"
#include "zvt_projection.h"

#if defined(ZVT_HAVE_OPENCV_STITCHING)
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/warpers.hpp>
#endif

namespace {

constexpr int32_t kW = 1280, kH = 720;
constexpr double kF = 1235.0;
constexpr int32_t kJobs = 8;

// Yaw 12, pitch 20 degrees (camera rays to panorama rays).
void rotation(double R[9]) {
    const double a = 12 * std::numbers::pi / 180, p = 20 * std::numbers::pi / 180;
    const double Y[9] = {std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a)};
    const double X[9] = {1, 0, 0, 0, std::cos(p), -std::sin(p), 0, std::sin(p), std::cos(p)};
    // R = Y * X, so a camera ray is pitched first and then turned by the yaw.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[3 * i + j] = Y[3 * i] * X[j] + Y[3 * i + 1] * X[3 + j] + Y[3 * i + 2] * X[6 + j];
}

// Luma stays within 38 to 218 and chroma within 88 to 168, so no byte wraps. A chroma row is kW
// bytes long, since two interleaved samples cover two pixels, and there are half as many rows.
void fill_smooth(zvt_bench::Frame& f) {
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            f.y()[size_t(y) * kW + x] = uint8_t(128 + 50 * std::sin(x * 0.11) + 40 * std::cos(y * 0.13));
    for (int32_t y = 0; y < kH / 2; ++y)
        for (int32_t x = 0; x < kW; ++x) f.vu()[size_t(y) * kW + x] = uint8_t(128 + 40 * std::sin(x * 0.07 + y * 0.09));
}

// Owns the inputs that the projection calls reach through raw pointers: pool memory, context,
// layout, records and output blocks. It has to outlive each call and each worker thread that uses
// them.
struct Scene {
    zvt_bench::Frame frame = zvt_bench::make_frame(QIMR_PAF_NV21, kW, kH);
    std::vector<uint64_t> poolBytes = std::vector<uint64_t>((64u << 20) / 8);
    PoolHeader* pool = nullptr;
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::unique_ptr<MLMLayoutCtx> layout = std::make_unique<MLMLayoutCtx>();
    std::vector<DRML_FrameRecord> recs = std::vector<DRML_FrameRecord>(kJobs);
    std::vector<SRMScanRegion> regions = std::vector<SRMScanRegion>(DRML_MAX_CAPTURES);
    std::vector<std::vector<int16_t>> lines;
    std::vector<std::vector<uint64_t>> blocks;
    std::vector<ProjectedImageSlot> slots = std::vector<ProjectedImageSlot>(kJobs);
    std::vector<int32_t> jobs, captures;
    double gamma[DRML_MAX_CAPTURES];
    // Set at the very end of the constructor. An early return leaves it false, and the benchmarks
    // check it before rendering.
    bool ok = false;

    explicit Scene(bool vert) {
        fill_smooth(frame);
        pool = MMemMgrCreate_EX(poolBytes.data(), uint32_t(poolBytes.size() * 8));
        ctx->fFocalLength = kF;
        ctx->pEnginePool = pool;
        ctx->i32Surface = 2;
        ctx->i32ProjectionMode = 2;
        ctx->i32VerticalFlag = vert;
        ctx->i32Count = kJobs;
        for (double& g : gamma) g = 1.0;
        ctx->pfGammaValues = gamma;
        InitSynVariable(&ctx->lock);
        layout->pContext = ctx.get();
        layout->pScanRegions = regions.data();
        // Rounds to the nearest integer and then down to a multiple of 4: 2 pi * 1235 is 7759.73,
        // which gives 7760. The radius is derived back from that, about 1235.04, so that a full
        // turn is exactly the circumference.
        layout->i32Circumference = int32_t(0.5 + 2 * std::numbers::pi * kF) & ~3;
        layout->fRadius = double(layout->i32Circumference) / (2 * std::numbers::pi);
        MTMMatrix3 R{};
        rotation(R.m);
        QimrRect rc{};
        QimrPoint centre{};
        int32_t* pts = nullptr;
        int32_t count = 0;
        if (YRN_MLMCalculateEdgeLinkInDst_oneImg(kW, kH, kF, &R, &rc, &centre, &pts, &count, 1, 2, 2, vert, pool)) return;
        if (YRN_MLMScanLines_OneRect(pts, count, &rc, &regions[0], pool)) return;
        // The edge points are needed just until the scan lines are built from them.
        MMemFree_EX(pool, pts);
        const int32_t size = SBMImageAndMaskBlockSizeForSurface(&rc, QIMR_PAF_NV21, vert ? 0 : 1, 2);
        for (int32_t k = 0; k < kJobs; ++k) {
            regions[size_t(k)] = regions[0];  // shared spans, read only
            // Fixed point with 12 fractional bits, truncated towards zero: the first entry, cos 12
            // degrees = 0.97815, becomes 4006.
            for (int i = 0; i < 9; ++i) recs[size_t(k)].ai32FixedRotation[i] = int32_t(std::trunc(R.m[i] * 4096));
            // One zero offset per row or column. Taking the longer side of the rectangle makes the
            // table long enough for either sweep.
            lines.emplace_back(size_t(std::max(rc.right - rc.left, rc.bottom - rc.top)), int16_t(0));
            // Stays valid while lines grows, because reallocating the outer vector moves the inner
            // ones without moving their elements.
            recs[size_t(k)].offsetGrid.pi16Line = lines.back().data();
            ctx->apImages[k] = &frame.img;
            // Size in 64-bit words for alignment; the extra word covers the remainder of the
            // division.
            blocks.emplace_back(size_t(size) / 8 + 1);
            slots[size_t(k)].pBlock = reinterpret_cast<SBMImageAndMaskBlock*>(blocks.back().data());
            jobs.push_back(k);
            captures.push_back(k);
        }
        // Ends the job list. It has to be appended before jobs.data() is stored below, since
        // growing the vector could move its elements.
        jobs.push_back(-1);
        ctx->pRecords = recs.data();
        ctx->pSlots = slots.data();
        ctx->pi32RenderJobs = jobs.data();
        ok = size > 0;
    }
    // The region goes back to the pool before the pool is destroyed. Regions 1 to 7 are copies
    // sharing the spans of region 0, so releasing them too would free the same memory twice.
    ~Scene() {
        YRN_SRMReleaseScanRegion(&regions[0], pool);
        UnSynVariable(&ctx->lock);
        MMemMgrDestroy_EX(pool);
    }
    // The flag must equal the one given to the constructor, because the scan lines and the block
    // size were made for that sweep.
    int32_t render(bool vert) {
        MMBitMask* mask = nullptr;
        return (vert ? YRN_PMMProject2SphereVertForMT : YRN_PMMProject2SphereHorzForMT)(
            slots[0].pBlock, &mask, &frame.img, &recs[0], layout.get(), 0, 0, 0);
    }
};

void BM_Ours(benchmark::State& state) {
    const bool vert = state.range(0) != 0;
    Scene s(vert);
    if (!s.ok) {
        state.SkipWithError("scene");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(s.render(vert));
}
BENCHMARK(BM_Ours)->ArgNames({"vert"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void* worker(void* arg) {
    RenderProjectThread(arg);
    return nullptr;
}

// Eight captures through the render worker, one or two workers.
void BM_RenderWorker(benchmark::State& state) {
    const int workers = int(state.range(0));
    Scene s(false);
    if (!s.ok) {
        state.SkipWithError("scene");
        return;
    }
    // Each worker signals its own event, while both share the same layout and through it the job
    // list.
    MEvent ev[2] = {YRN_MEventCreate(0), YRN_MEventCreate(0)};
    PMMRenderThreadArg args[2] = {{s.layout.get(), s.captures.data(), &ev[0]}, {s.layout.get(), s.captures.data(), &ev[1]}};
    for (auto _ : state) {
        // Puts the shared job index back to the start of the list before a thread runs, so each
        // iteration offers the eight jobs again.
        s.ctx->i32NextRenderJob = 0;
        MThread t[2] = {};
        for (int i = 0; i < workers; ++i) t[i] = YRN_MThreadCreate(worker, &args[i]);
        for (int i = 0; i < workers; ++i) {
            // Each started worker is waited for and closed inside the iteration, so thread start
            // and end count towards the time.
            YRN_MEventWait(ev[i], -1);
            YRN_MThreadExit(t[i]);
        }
    }
    YRN_MEventDestroy(ev[0]);
    YRN_MEventDestroy(ev[1]);
}
// The projection runs on other threads, so the CPU time of the calling thread would miss it; wall
// time is used instead.
BENCHMARK(BM_RenderWorker)->ArgNames({"workers"})->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(ZVT_HAVE_OPENCV_STITCHING)
void BM_OpenCV_BuildMapsRemap(benchmark::State& state) {
    cv::setNumThreads(1);
    zvt_bench::Frame f = zvt_bench::make_frame(QIMR_PAF_NV21, kW, kH);
    fill_smooth(f);
    // clone gives the Mats their own pixels. The chroma plane becomes 640 x 360 with two channels,
    // so remap interpolates the interleaved samples separately.
    const cv::Mat y = cv::Mat(kH, kW, CV_8UC1, f.y()).clone(), uv = cv::Mat(kH / 2, kW / 2, CV_8UC2, f.vu()).clone();
    double Rd[9];
    rotation(Rd);
    cv::Mat R(3, 3, CV_32F);
    for (int i = 0; i < 9; ++i) R.at<float>(i / 3, i % 3) = float(Rd[i]);
    const cv::Mat K = (cv::Mat_<float>(3, 3) << float(kF), 0, (kW - 1) / 2.0f, 0, float(kF), (kH - 1) / 2.0f, 0, 0, 1);
    // Half the focal length and the centre of the 640 x 360 grid, (319.5, 179.5), describe the
    // same camera for the chroma plane.
    const cv::Mat Kc =
        (cv::Mat_<float>(3, 3) << float(kF / 2), 0, (kW / 2 - 1) / 2.0f, 0, float(kF / 2), (kH / 2 - 1) / 2.0f, 0, 0, 1);
    // The scale is in pixels per radian, so the chroma sphere is half the size of the luma one.
    cv::detail::SphericalWarper w{float(kF)}, wc{float(kF / 2)};
    cv::Mat xm, ym, xc, yc, dy, duv;
    for (auto _ : state) {
        w.buildMaps(y.size(), K, R, xm, ym);
        cv::remap(y, dy, xm, ym, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        wc.buildMaps(uv.size(), Kc, R, xc, yc);
        cv::remap(uv, duv, xc, yc, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(dy.data);
        benchmark::DoNotOptimize(duv.data);
    }
}
BENCHMARK(BM_OpenCV_BuildMapsRemap)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
