// Per 1080p NV21 preview frame: mcvResize to the 320x180 track image plus KVNE_SelectFrames (gyroscope
// poll skipped: no sensor service; the point tracker on the engine's pool), next to OpenCV on one
// thread: cv::resize of both planes, 20 corners and calcOpticalFlowPyrLK forward and backward. The
// frames sweep a texture 16 full pixels (about 2.7 track pixels) per frame out and back. Run pinned to one
// core (taskset -c N) to compare per-core cost. Log lines go to a sink that drops them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_images.h"
#include "platform/zvt_log.h"
#include "tests/tracking/track_frames.h"
#include "zvt_engine.h"
#include "zvt_image.h"
#include "zvt_platform.h"

#ifdef ZVT_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#endif

namespace {

// Times how long one preview frame takes to be shrunk and tested for selection, in the engine and
// with OpenCV. Both benchmarks walk the same eight prepared frames in a ring, so building them
// stays outside the timed loops. The engine handle carries its state from one iteration to the
// next; the OpenCV loop keeps the previous luma image instead.
constexpr int kSrcW = 1920, kSrcH = 1080, kTrackW = 320, kTrackH = 180, kFrames = 8;

// Triangle wave: k = 0..4 gives 0, 16, 32, 48, 64 and k = 5..7 gives 48, 32, 16. The wrap from 7
// back to 0 is also 16 pixels, so the ring has no jump.
double shift_of(int k) { return 16.0 * double(k <= kFrames / 2 ? k : kFrames - k); }

struct Frames {
    Frames() {
        for (int k = 0; k < kFrames; ++k) {
            zvt_bench::Frame f = zvt_bench::make_frame(QIMR_PAF_NV21, kSrcW, kSrcH);
            const zvt_test::Frame luma = zvt_test::texture_frame(kSrcW, kSrcH, -shift_of(k), 0.0);
            std::memcpy(f.y(), luma.data(), luma.size());
            // NV21 chroma takes half as many bytes as luma; 0x80 in each makes the frame neutral
            // grey.
            std::memset(f.vu(), 0x80, size_t(kSrcW) * kSrcH / 2);
            frames.push_back(std::move(f));
        }
    }
    std::vector<zvt_bench::Frame> frames;
};

// Built on the first call and kept, since the library may run a benchmark function several times
// while it settles the iteration count.
Frames& frames() {
    static Frames f;
    return f;
}

void drop_log(int, const char*, const char*, void*) {}

void BM_ResizeAndSelectFrames(benchmark::State& state) {
    zvt_log_set_sink(drop_log, nullptr);
    ZVTSensorFeed_Configure(0, 1, 1);
    Frames& f = frames();
    QRBInitParam p;
    std::memset(&p, 0, sizeof p);
    p.i32MemBlockSize = 0x7fffffff;
    p.i32SweepMode = LUMIDOR_MODE_TWO_SIDES;
    p.fViewAngleH = 60.0f;
    p.fViewAngleV = 36.0f;
    p.u32SrcPixelFormat = QIMR_PAF_NV21;
    p.i32SrcWidth = kSrcW;
    p.i32SrcHeight = kSrcH;
    p.u32ThumbPixelFormat = QIMR_PAF_NV21;
    p.i32PreviewWidth = kTrackW;
    p.i32PreviewHeight = kTrackH;
    p.i32ResultLength = 4 * kSrcW;
    p.i32ThumbHeight = 96;
    p.fAbnormalMargin = 0.2f;
    QRBHandle h = nullptr;
    // The loop resizes into a fixed 320x180 image, so an engine that settled on another track size
    // can't be measured. The handle is read only after QRB_Init succeeds.
    if (QRB_Init(&p, &h) != MERR_NONE || h->i32TrackWidth != kTrackW || h->i32TrackHeight != kTrackH) {
        state.SkipWithError("QRB_Init");
        if (h) QRB_Uninit(&h);
        zvt_log_set_sink(nullptr, nullptr);
        return;
    }
    zvt_bench::Frame track = zvt_bench::make_frame(QIMR_PAF_NV21, kTrackW, kTrackH);
    std::vector<uint8_t> block(1 << 20);
    MMemMgr mgr = MMemMgrCreate(block.data(), uint32_t(block.size()));
    int k = 0;
    int64_t selected = 0;
    for (auto _ : state) {
        mcvResize(&f.frames[k].img, nullptr, &track.img, nullptr, mgr);
        QimrPoint off{};
        int32_t sel = 0, dir = 0;
        QimrRect crop{};
        // The frame number passed here keeps rising while k wraps at 8, so the engine sees one
        // long stream.
        benchmark::DoNotOptimize(KVNE_SelectFrames(h, &track.img, h->i32FrameNumber, 0, &off, &sel, &crop, &dir));
        ++h->i32FrameNumber;
        if (sel) {
            // As the hand-over takes a selected frame.
            h->pLumidorParam->bStartUnit = 0;
            h->pTrackParam->ptSelectOffset = QimrPoint{0, 0};
            ++selected;
        }
        k = (k + 1) % kFrames;
    }
    // The manager works inside block, so it goes first, while that memory still exists.
    MMemMgrDestroy(mgr);
    QRB_Uninit(&h);
    ZVTSensorFeed_Reset();
    zvt_log_set_sink(nullptr, nullptr);
    state.counters["selected"] = state.iterations() ? double(selected) / double(state.iterations()) : 0;
}
// Wall time, because work done on the pool's threads would not show in the main thread's CPU time.
BENCHMARK(BM_ResizeAndSelectFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef ZVT_HAVE_OPENCV
void BM_OpenCvResizeAndFlow(benchmark::State& state) {
    cv::setNumThreads(1);
    Frames& f = frames();
    const cv::TermCriteria crit(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.1);
    cv::Mat prevY, curY, uv;
    std::vector<cv::Point2f> p0, p1, back;
    std::vector<cv::Mat> pyrPrev, pyrCur;
    std::vector<uint8_t> st1, st2;
    std::vector<float> e1, e2;
    int k = 0;
    for (auto _ : state) {
        zvt_bench::Frame& fr = f.frames[k];
        const cv::Mat sy(kSrcH, kSrcW, CV_8UC1, fr.y(), kSrcW);
        const cv::Mat suv(kSrcH / 2, kSrcW / 2, CV_8UC2, fr.vu(), kSrcW);
        cv::resize(sy, curY, cv::Size(kTrackW, kTrackH), 0, 0, cv::INTER_LINEAR);
        cv::resize(suv, uv, cv::Size(kTrackW / 2, kTrackH / 2), 0, 0, cv::INTER_LINEAR);
        // The first pass has no previous image and only resizes. Later passes build each pyramid
        // once and use it for both flow directions.
        if (!prevY.empty()) {
            cv::goodFeaturesToTrack(prevY, p0, 20, 0.1, 10);
            cv::buildOpticalFlowPyramid(prevY, pyrPrev, cv::Size(11, 11), 3);
            cv::buildOpticalFlowPyramid(curY, pyrCur, cv::Size(11, 11), 3);
            if (!p0.empty()) {
                cv::calcOpticalFlowPyrLK(pyrPrev, pyrCur, p0, p1, st1, e1, cv::Size(11, 11), 3, crit);
                cv::calcOpticalFlowPyrLK(pyrCur, pyrPrev, p1, back, st2, e2, cv::Size(11, 11), 3, crit);
            }
        }
        // The current luma becomes the previous one without a copy, and the next resize reuses the
        // other buffer, whose size already fits.
        std::swap(prevY, curY);
        benchmark::ClobberMemory();
        k = (k + 1) % kFrames;
    }
}
BENCHMARK(BM_OpenCvResizeAndFlow)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
