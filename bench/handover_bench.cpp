// KVNE_AddImage per selected 1080p NV21 frame of a one-sided sweep (320x180 track image, 8 track
// pixels per frame): the hand-over (to a stitch engine that copies nothing), the pending frame and
// the thumbnail panorama's band match, blend strip and copy. Beside it, the same work done with
// OpenCV (one thread): the half-resolution band reduced and matched with matchTemplate, an 8-px
// addWeighted strip, copyTo of the frame's new part and copyTo of the full frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_images.h"
#include "zvt_engine.h"
#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_stitch_engine.h"

#if defined(ZVT_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

// The stitch engine copies nothing here.
extern "C" int32_t __wrap_YRN_AddImage(YRN_Engine*, QimrImage* pFrame, int32_t dx, int32_t dy) {
    benchmark::DoNotOptimize(pFrame);
    benchmark::DoNotOptimize(dx + dy);
    return 0;
}

namespace {

constexpr int kTW = 320, kTH = 180, kFW = 1920, kFH = 1080, kStep = 8, kLength = 1280;

using zvt_bench::Frame;

// A smooth grey scene the track frames are cut from, so that the band match has structure.
std::vector<uint8_t> scene() {
    std::vector<uint8_t> grid((kLength / 8 + 2) * (kTH / 8 + 2));
    std::mt19937 gen(5);
    for (auto& g : grid) g = uint8_t(gen());
    const int gw = kLength / 8 + 2;
    std::vector<uint8_t> out(size_t(kLength) * kTH);
    for (int y = 0; y < kTH; ++y)
        for (int x = 0; x < kLength; ++x) {
            const int ix = x / 8, iy = y / 8, ax = x % 8, ay = y % 8;
            const int a = grid[iy * gw + ix], b = grid[iy * gw + ix + 1], c = grid[(iy + 1) * gw + ix],
                      d = grid[(iy + 1) * gw + ix + 1];
            out[size_t(y) * kLength + x] = uint8_t(((a * (8 - ax) + b * ax) * (8 - ay) + (c * (8 - ax) + d * ax) * ay) / 64);
        }
    return out;
}

struct Sweep {
    KVNEEngine e{};
    KVNELumidorParameter lp{};
    KVNETrackParameter tp{};
    KVNEStitchParameter sp{};
    std::vector<uint8_t> sc = scene();
    Frame full = zvt_bench::make_frame(QIMR_PAF_NV21, kFW, kFH);
    Frame track = zvt_bench::make_frame(QIMR_PAF_NV21, kTW, kTH);
    int k = 0;

    explicit Sweep(McvParallelEngine* pool) {
        zvt_bench::fill_mt(full.buf, 3);
        KVNEModuleParam m{};
        m.i32DeviceMode = LUMIDOR_LANSCAPE;
        m.u32ModeFlags = KVNE_MODE_ONE_SIDE_1;
        m.i32FixedDirection = KVNE_DIR_X_POS;
        m.u32SrcPixelFormat = QIMR_PAF_NV21;
        m.i32TrackWidth = kTW;
        m.i32TrackHeight = kTH;
        m.fThumbScale = 0.5f;
        KVNE_InitialLumidorParameter(&lp, &m, 21, 20, 20, nullptr);
        KVNE_InitialStitchParameter(&sp, &m);
        e.pLumidorParam = &lp;
        e.pTrackParam = &tp;
        e.pStitchParam = &sp;
        e.bCaptureLive = e.bPreviewLive = 1;
        e.i32DeviceMode = LUMIDOR_LANSCAPE;
        e.u32ModeFlags = m.u32ModeFlags;
        e.fFullScale = 6.0f;
        e.i32SrcWidth = kFW;
        e.i32SrcHeight = kFH;
        e.u32SrcPixelFormat = QIMR_PAF_NV21;
        e.pParallelEngine = pool;
        MPL_InitializeMatrix(&e.TrackSizeResultImage, QIMR_PAF_NV21, kLength, kTH, kLength, nullptr, 0, 1, nullptr);
        restart();
    }
    ~Sweep() {
        ReleaseLumidorUnits(&lp.stUnit1);
        ReleaseLumidorUnits(&lp.stUnit2);
        if (lp.stUnit1.pptTargets) MMemFree(nullptr, lp.stUnit1.pptTargets);
        if (lp.stUnit2.pptTargets) MMemFree(nullptr, lp.stUnit2.pptTargets);
    }
    void restart() {
        ReleaseLumidorUnits(&lp.stUnit2);
        const MMemMgr mgr = lp.stUnit2.hUnitBuffer;
        QimrPoint* targets = lp.stUnit2.pptTargets;
        const int32_t count = lp.stUnit2.i32TargetCount;
        std::memset(&lp.stUnit2, 0, sizeof lp.stUnit2);
        lp.stUnit2.hUnitBuffer = mgr;
        lp.stUnit2.pptTargets = targets;
        lp.stUnit2.i32TargetCount = count;
        lp.nFinishCaptureCount = 0;
        lp.bStartUnit = 1;
        k = 0;
        add();
    }
    void add() {
        for (int y = 0; y < kTH; ++y) std::memcpy(track.y() + y * kTW, &sc[size_t(y) * kLength + kStep * k], kTW);
        tp.ptTotalOffset = {kStep * k, 0};
        tp.ptSelectOffset = {k == 0 ? 0 : kStep, 0};
        QimrRect crop = {0, 0, kTW, kTH};
        int32_t progress = 0;
        benchmark::DoNotOptimize(KVNE_AddImage(&e, &track.img, &full.img, &crop, &e.TrackSizeResultImage, &progress));
        ++k;
    }
};

void run(benchmark::State& state, McvParallelEngine* pool) {
    Sweep s(pool);
    for (auto _ : state) {
        if (s.lp.stUnit2.bTargetDone) {
            state.PauseTiming();
            s.restart();
            state.ResumeTiming();
        }
        s.add();
    }
}

void BM_AddImage_1080p(benchmark::State& state) {
    if (state.range(0) == 0) {
        run(state, nullptr);
        return;
    }
    McvParallelEngine* pool = mcvParallelInit(nullptr, 4);
    run(state, pool);
    mcvParallelUninit(pool);
}
// 0: no pool (the copies start short-lived threads of their own); 1: the engine's pool of 4.
BENCHMARK(BM_AddImage_1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

#if defined(ZVT_HAVE_OPENCV)

void BM_OpenCV_AddImageWork_1080p(benchmark::State& state) {
    cv::setNumThreads(1);
    Sweep s(nullptr);  // only for its frames
    cv::Mat unitY(kTH, kLength, CV_8UC1, cv::Scalar(0)), unitC(kTH / 2, kLength, CV_8UC1, cv::Scalar(128));
    cv::Mat pending(kFH * 3 / 2, kFW, CV_8UC1);
    const cv::Mat fullM(kFH * 3 / 2, kFW, CV_8UC1, s.full.buf.data());
    cv::Mat trackY(kTH, kTW, CV_8UC1, s.track.y()), trackC(kTH / 2, kTW, CV_8UC1, s.track.vu());
    cv::Mat halfA, halfB, score, strip;
    const int bandW = 32, m = (kTW - kStep) / 2, x0 = m - bandW / 2;
    int pos = kTW;
    for (auto _ : state) {
        // Half-resolution bands of the buffer and the frame; the frame's band searched around.
        cv::resize(unitY(cv::Rect(pos - kTW + kStep + x0 - 8, 0, bandW + 16, kTH)), halfA, cv::Size(), 0.5, 0.5,
                   cv::INTER_AREA);
        cv::resize(trackY(cv::Rect(x0, 0, bandW, kTH)), halfB, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
        cv::matchTemplate(halfA, halfB(cv::Rect(0, 4, bandW / 2, kTH / 2 - 8)), score, cv::TM_CCORR_NORMED);
        benchmark::DoNotOptimize(score.data);
        // The 8-px blend strip into the frame, luma and chroma.
        cv::Mat fy = trackY(cv::Rect(m - 4, 0, 8, kTH)), fc = trackC(cv::Rect(m - 4, 0, 8, kTH / 2));
        cv::addWeighted(unitY(cv::Rect(pos - kTW + kStep + m - 4, 0, 8, kTH)), 0.5, fy, 0.5, 0.0, fy);
        cv::addWeighted(unitC(cv::Rect(pos - kTW + kStep + m - 4, 0, 8, kTH / 2)), 0.5, fc, 0.5, 0.0, fc);
        // The frame's new part into the unit, and the full frame into the pending slot.
        const int from = m - 4, n = kTW - from;
        if (pos + kStep + n > kLength) pos = kTW;
        trackY(cv::Rect(from, 0, n, kTH)).copyTo(unitY(cv::Rect(pos - kTW + kStep + from, 0, n, kTH)));
        trackC(cv::Rect(from, 0, n, kTH / 2)).copyTo(unitC(cv::Rect(pos - kTW + kStep + from, 0, n, kTH / 2)));
        fullM.copyTo(pending);
        benchmark::ClobberMemory();
        pos += kStep;
    }
}
BENCHMARK(BM_OpenCV_AddImageWork_1080p)->Unit(benchmark::kMicrosecond);

#endif

}  // namespace

BENCHMARK_MAIN();
