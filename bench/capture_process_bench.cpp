// QRB_Process per 1080p NV21 preview on one core: every output asked for, the sensor layer without
// its service (no poll waits), and a stitch engine that copies nothing (the YRN_ calls are wrapped
// here), so the time is the capture engine's own. Beside it, OpenCV doing the same work (see
// BM_OpenCvSameWork1080p: resizes, LK forth and back, corner top-up, progress thumbnail, and on the
// frames the engine keeps the band match, strip blend and the full frame's copy). BM_SlicePeak sweeps once and
// reports each slice's peak use against its plan (per cent), counting every MMemAlloc of the run.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "bench/bench_session.h"
#include "engine/session_plan.h"
#include "platform/zvt_log.h"
#include "zvt_engine.h"
#include "zvt_platform.h"
#include "zvt_stitch_engine.h"

#if ZVT_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#endif

// ---- The stitch engine that copies nothing ----
namespace {
int g_fakeEngine;
}
extern "C" {
int32_t __wrap_YRN_Init(YRN_Engine** ph, void*, int32_t, int32_t, float, float, int32_t, int32_t, uint32_t, int32_t,
                        int32_t) {
    if (!ph) return MERR_INVALID_PARAM;
    *ph = reinterpret_cast<YRN_Engine*>(&g_fakeEngine);
    return MERR_NONE;
}
int32_t __wrap_YRN_AddImage(YRN_Engine*, QimrImage*, int32_t, int32_t) { return MERR_NONE; }
int32_t __wrap_YRN_Stitch(YRN_Engine*, QimrImage** pp) {
    if (pp) *pp = nullptr;
    return MERR_NONE;
}
void __wrap_YRN_Unit(YRN_Engine** ph) {
    if (ph) *ph = nullptr;
}

// ---- Peak use per manager, while counting is on ----
void* __real_MMemAlloc(MMemMgr, uint32_t);
void __real_MMemFree(MMemMgr, void*);
}

namespace {

struct Counting {
    std::mutex m;
    bool on = false;
    std::map<void*, std::pair<MMemMgr, uint32_t>> blocks;
    std::map<MMemMgr, std::pair<int64_t, int64_t>> use;  // live, peak
};
Counting& counting() {
    static Counting c;
    return c;
}

}  // namespace

extern "C" {
void* __wrap_MMemAlloc(MMemMgr mgr, uint32_t size) {
    void* p = __real_MMemAlloc(mgr, size);
    Counting& c = counting();
    if (p && mgr) {
        std::lock_guard<std::mutex> l(c.m);
        if (c.on) {
            c.blocks[p] = {mgr, size};
            auto& u = c.use[mgr];
            u.first += size;
            u.second = std::max(u.second, u.first);
        }
    }
    return p;
}
void __wrap_MMemFree(MMemMgr mgr, void* p) {
    Counting& c = counting();
    if (p && mgr) {
        std::lock_guard<std::mutex> l(c.m);
        auto it = c.blocks.find(p);
        if (it != c.blocks.end()) {
            c.use[it->second.first].first -= it->second.second;
            c.blocks.erase(it);
        }
    }
    __real_MMemFree(mgr, p);
}
}

namespace {

constexpr int32_t kW = 1920, kH = 1080;
constexpr int32_t kStep = 12;    // full pixels a frame: 2 track pixels at 1/6
constexpr int32_t kFrames = 90;  // frames a session, then a new one (untimed)
constexpr int32_t kSceneW = kW + kStep * kFrames;

// A wide NV21 scene of cells with smooth edges; frame k is the window kStep * k pixels right.
struct Scene {
    std::vector<uint8_t> y, uv;
    Scene() : y(size_t(kSceneW) * kH), uv(size_t(kSceneW) * kH / 2, 128) {
        uint32_t s = 12345;
        std::vector<uint8_t> cells(size_t(kSceneW / 24 + 2) * (kH / 24 + 2));
        for (auto& c : cells) {
            s = s * 1664525u + 1013904223u;
            c = uint8_t(40 + (s >> 24) % 176);
        }
        const int32_t cw = kSceneW / 24 + 2;
        for (int32_t r = 0; r < kH; ++r)
            for (int32_t x = 0; x < kSceneW; ++x) {
                const float fx = float(x) / 24.0f, fy = float(r) / 24.0f;
                const int32_t ix = int32_t(fx), iy = int32_t(fy);
                const float ax = fx - float(ix), ay = fy - float(iy);
                auto at = [&](int32_t cx, int32_t cy) { return float(cells[size_t(cy) * cw + size_t(cx)]); };
                const float v = (1 - ay) * ((1 - ax) * at(ix, iy) + ax * at(ix + 1, iy)) +
                                ay * ((1 - ax) * at(ix, iy + 1) + ax * at(ix + 1, iy + 1));
                y[size_t(r) * kSceneW + size_t(x)] = uint8_t(v);
            }
    }
    QimrImage frame(int32_t k) const {
        QimrImage f{};
        f.u32PixelFormat = QIMR_PAF_NV21;
        f.i32Width = kW;
        f.i32Height = kH;
        f.ppu8Plane[0] = const_cast<uint8_t*>(y.data()) + size_t(kStep) * size_t(k);
        f.ppu8Plane[1] = const_cast<uint8_t*>(uv.data()) + size_t(kStep) * size_t(k);
        f.pi32Pitch[0] = f.pi32Pitch[1] = kSceneW;
        return f;
    }
};
const Scene& scene() {
    static const Scene s;
    return s;
}

QRBInitParam session_param(uint8_t* block, int32_t size) { return zvt_bench::session_param(block, size, kW, kH); }

int32_t memory_size() {
    int32_t memory = 0;
    QRB_UserConfig(kW, kH, 60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, LUMIDOR_ANGLE_WIDTH, 0, 29, 0, nullptr, nullptr, nullptr,
                   &memory);
    return memory;
}

struct Outputs {
    QimrImage* thumb = nullptr;
    QimrRect rect{};
    QimrPoint offset{}, offsetCapture{};
    QRBProjectGuide guide{};
    int32_t capture = 0, direction = 0, progress = 0;
    QimrImage* result = nullptr;
};

int32_t process(QRBHandle* h, QimrImage* f, Outputs* o) {
    static QimrImage reserved{};
    return QRB_Process(h, f, &reserved, LUMIDOR_STATUS_SELECT, &o->thumb, &o->rect, &o->offset, &o->offsetCapture,
                       &o->guide, &o->capture, &o->result, &o->direction, &o->progress);
}

// One session over the caller's block; frame 0 (face check, first track image) is not timed.
class Session {
public:
    Session() : size_(memory_size()), storage_((size_t(size_) + 7) / 8) {}
    bool open() {
        ZVTSensorFeed_Reset();
        ZVTSensorFeed_Configure(0, 1, 1);
        p_ = session_param(reinterpret_cast<uint8_t*>(storage_.data()), size_);
        if (QRB_Init(&p_, &h_) != MERR_NONE) return false;
        QimrImage f = scene().frame(0);
        Outputs o;
        process(&h_, &f, &o);
        next_ = 1;
        return true;
    }
    void close() {
        if (h_) QRB_Uninit(&h_);
    }
    bool full() const { return next_ >= kFrames; }
    int32_t step(Outputs* o) {
        QimrImage f = scene().frame(next_++);
        return process(&h_, &f, o);
    }
    QRBHandle handle() const { return h_; }
    int32_t size() const { return size_; }
    const QRBInitParam& param() const { return p_; }

private:
    int32_t size_;
    std::vector<uint64_t> storage_;
    QRBInitParam p_{};
    QRBHandle h_ = nullptr;
    int32_t next_ = 0;
};

void BM_QRBProcess1080p(benchmark::State& state) {
    Session s;
    if (!s.open()) {
        state.SkipWithError("QRB_Init failed");
        return;
    }
    int64_t selected = 0, frames = 0;
    for (auto _ : state) {
        if (s.full()) {
            state.PauseTiming();
            s.close();
            if (!s.open()) {
                state.SkipWithError("QRB_Init failed");
                return;
            }
            state.ResumeTiming();
        }
        Outputs o;
        benchmark::DoNotOptimize(s.step(&o));
        ++frames;
        selected += o.capture;
    }
    s.close();
    state.counters["frames"] = double(frames);
}
BENCHMARK(BM_QRBProcess1080p)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Each slice's peak during one session of kFrames previews, per cent of its plan.
void BM_SlicePeak(benchmark::State& state) {
    Session s;
    zvt::engine::TrackSize ts;
    zvt::engine::plan_track_size(kW, kH, &ts);
    double peak[5] = {}, planned[5] = {};
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> l(counting().m);
            counting().on = true;
            counting().blocks.clear();
            counting().use.clear();
        }
        if (!s.open()) {
            state.SkipWithError("QRB_Init failed");
            return;
        }
        const QRBInitParam& p = s.param();
        zvt::engine::CapturePlanInput in{kW, kH, p.i32ResultLength, p.i32ThumbHeight, ts.width, ts.height, 0,
                                         p.u32SrcPixelFormat, s.size()};
        zvt::engine::CapturePlan plan;
        if (zvt::engine::plan_capture(in, &plan) != MERR_NONE) {
            state.SkipWithError("no plan");
            return;
        }
        const double plans[5] = {double(plan.lumidorSize), double(plan.trackSize), double(plan.stitchSliceSize),
                                 double(plan.faceSize), double(int64_t(s.size()) - 0x600 - plan.sum())};
        KVNEEngine* e = s.handle();
        const MMemMgr mgrs[5] = {e->pLumidorParam->hLumidorBuffer, e->pTrackParam->hTrackBuffer,
                                 e->pStitchParam->hStitchBuffer, e->pFaceCheckParam->hFaceBuffer, e->hEngineBuffer};
        while (!s.full()) {
            Outputs o;
            s.step(&o);
        }
        {
            std::lock_guard<std::mutex> l(counting().m);
            for (int i = 0; i < 5; ++i) {
                planned[i] = plans[i];
                peak[i] = double(counting().use[mgrs[i]].second);
            }
            counting().on = false;
        }
        s.close();
    }
    static const char* const kNames[5] = {"lumidor%", "track%", "stitch%", "face%", "engine%"};
    for (int i = 0; i < 5; ++i) state.counters[kNames[i]] = 100.0 * peak[i] / planned[i];
}
BENCHMARK(BM_SlicePeak)->Unit(benchmark::kMillisecond)->Iterations(1);

#if ZVT_HAVE_OPENCV
// Frames of one session (index k of scene().frame(k)) on which the engine kept the full frame: the
// pending frame of a unit took a new offset or a unit got its first pending frame.
std::vector<bool> kept_frames() {
    std::vector<bool> kept(kFrames, false);
    Session s;
    if (!s.open()) return kept;
    auto pending = [&] {
        const KVNELumidorParameter* lp = s.handle()->pLumidorParam;
        const KVNELumidorUnit* u[2] = {&lp->stUnit1, &lp->stUnit2};
        std::vector<int32_t> v;
        for (const KVNELumidorUnit* x : u) v.insert(v.end(), {x->i32PendingCount, x->ptPendingOffset.x, x->ptPendingOffset.y});
        return v;
    };
    std::vector<int32_t> before = pending();
    for (int32_t k = 1; !s.full(); ++k) {
        Outputs o;
        s.step(&o);
        const std::vector<int32_t> now = pending();
        kept[size_t(k)] = now != before;
        before = now;
    }
    s.close();
    return kept;
}

// The same work with OpenCV at the engine's sizes. Every frame: the resizes to the track image and
// the thumbnail source (luma and chroma), LK forth and back on the same 20 points, the corner top-up
// on two cells of the engine's 8 x 4 grid, and the progress thumbnail (the unit image resized to the
// thumbnail's height, the preview pasted into it, the result flipped). On the frames the engine keeps
// (the same frames): the band match, the strip blend and copy into the unit image, and the copy of
// the whole full frame.
void BM_OpenCvSameWork1080p(benchmark::State& state) {
    cv::setNumThreads(1);
    // The sizes the engine works at.
    Session s;
    if (!s.open()) {
        state.SkipWithError("QRB_Init failed");
        return;
    }
    const cv::Size track(s.handle()->i32TrackWidth, s.handle()->i32TrackHeight);
    const cv::Size thumb(s.handle()->ThumbSrcImage.i32Width, s.handle()->ThumbSrcImage.i32Height);
    const KVNELumidorUnit& unit2 = s.handle()->pLumidorParam->stUnit2;
    const cv::Size unitSize = unit2.pUnitImage ? cv::Size(unit2.pUnitImage->i32Width, unit2.pUnitImage->i32Height)
                                               : cv::Size(track.width * 3 / 2, track.height);
    s.close();
    const std::vector<bool> kept = kept_frames();
    const Scene& sc = scene();
    auto y_of = [&](int32_t k) {
        return cv::Mat(kH, kW, CV_8UC1, const_cast<uint8_t*>(sc.y.data()) + size_t(kStep) * k, size_t(kSceneW));
    };
    auto uv_of = [&](int32_t k) {
        return cv::Mat(kH / 2, kW / 2, CV_8UC2, const_cast<uint8_t*>(sc.uv.data()) + size_t(kStep) * k,
                       size_t(kSceneW));
    };
    cv::Mat prevTrack, curTrack, trackUv, thumbY, thumbUv;
    cv::Mat unitY(unitSize, CV_8UC1, cv::Scalar(0)), unitUv(unitSize / 2, CV_8UC2, cv::Scalar(128, 128));
    const cv::Size uiSize(((unitSize.width * thumb.height / unitSize.height) + 1) & ~1, thumb.height);
    cv::Mat uiY, uiUv, flippedY, flippedUv;
    cv::Mat keptY(kH, kW, CV_8UC1), keptUv(kH / 2, kW / 2, CV_8UC2);
    cv::resize(y_of(0), prevTrack, track, 0, 0, cv::INTER_LINEAR);
    // The same 20 points: a 5 x 4 grid inside the track image.
    std::vector<cv::Point2f> pts, fwd, back, corners;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 5; ++i)
            pts.emplace_back(float(track.width) * (0.15f + 0.175f * float(i)), float(track.height) * (0.2f + 0.2f * float(j)));
    // The engine's corner cells: margins of a tenth and a twelfth, 8 x 4 cells, two corners each.
    const int mx = track.width / 10, my = track.height / 12;
    const int cw = (track.width - 2 * mx) / 8, ch = (track.height - 2 * my) / 4;
    std::vector<uint8_t> st;
    std::vector<float> err;
    const cv::TermCriteria crit(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.1);
    cv::Mat match;
    int32_t k = 1, cell = 0;
    for (auto _ : state) {
        const cv::Mat y = y_of(k), uv = uv_of(k);
        const bool keep = kept[size_t(k)];
        k = k + 1 < kFrames ? k + 1 : 1;
        cv::resize(y, curTrack, track, 0, 0, cv::INTER_LINEAR);
        cv::resize(uv, trackUv, cv::Size(track.width / 2, track.height / 2), 0, 0, cv::INTER_LINEAR);
        cv::resize(y, thumbY, thumb, 0, 0, cv::INTER_LINEAR);
        cv::resize(uv, thumbUv, cv::Size(thumb.width / 2, thumb.height / 2), 0, 0, cv::INTER_LINEAR);
        cv::calcOpticalFlowPyrLK(prevTrack, curTrack, pts, fwd, st, err, cv::Size(11, 11), 2, crit);
        cv::calcOpticalFlowPyrLK(curTrack, prevTrack, fwd, back, st, err, cv::Size(11, 11), 2, crit);
        for (int c = 0; c < 2; ++c, cell = (cell + 1) % 32) {
            const cv::Rect r(mx + (cell % 8) * cw, my + (cell / 8) * ch, cw, ch);
            cv::goodFeaturesToTrack(curTrack(r), corners, 2, 0.1, std::min(cw, ch) / 2);
        }
        if (keep) {
            // Band match: a 32-column band of the frame searched over the buffer's band +-8 pixels.
            const cv::Mat band = curTrack(cv::Rect(track.width / 2 - 16, 8, 32, track.height - 16));
            const cv::Mat area = prevTrack(cv::Rect(track.width / 2 - 24, 0, 48, track.height));
            cv::matchTemplate(area, band, match, cv::TM_SQDIFF);
            double mn, mx2;
            cv::Point at;
            cv::minMaxLoc(match, &mn, &mx2, &at);
            benchmark::DoNotOptimize(at);
            // Strip blend of 32 columns and the copy of the new strip into the unit image.
            cv::Mat dst = unitY(cv::Rect(0, 0, 32, track.height));
            cv::addWeighted(curTrack(cv::Rect(0, 0, 32, track.height)), 0.5, dst, 0.5, 0.0, dst);
            curTrack(cv::Rect(32, 0, 16, track.height)).copyTo(unitY(cv::Rect(32, 0, 16, track.height)));
            y.copyTo(keptY);
            uv.copyTo(keptUv);
        }
        cv::resize(unitY, uiY, uiSize, 0, 0, cv::INTER_LINEAR);
        cv::resize(unitUv, uiUv, uiSize / 2, 0, 0, cv::INTER_LINEAR);
        const int px = std::max(0, uiSize.width - thumb.width);
        thumbY.copyTo(uiY(cv::Rect(px, 0, std::min(thumb.width, uiSize.width), thumb.height)));
        thumbUv.copyTo(uiUv(cv::Rect(px / 2, 0, std::min(thumb.width, uiSize.width) / 2, thumb.height / 2)));
        cv::flip(uiY, flippedY, 1);
        cv::flip(uiUv, flippedUv, 1);
        std::swap(prevTrack, curTrack);
    }
    state.counters["kept"] = double(std::count(kept.begin(), kept.end(), true));
}
BENCHMARK(BM_OpenCvSameWork1080p)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

}  // namespace

// One core for every thread of the run (the engine's pool and the gyroscope thread included).
int main(int argc, char** argv) {
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (!CPU_ISSET(c, &all)) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(c, &one);
            sched_setaffinity(0, sizeof one, &one);
            break;
        }
    }
    // Records are formatted as always and dropped, as a release log would drop them.
    zvt_log_set_sink([](int, const char*, const char*, void*) {}, nullptr);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
