// What the worker hands the stitch, on photo sweeps through YRN_Init, YRN_AddImage and YRN_Stitch with
// the real stages: the luma offsets are still 0 whenever the worker renders a capture (the render
// adds the record's offset and the stitch adds each offset again after the brightness run), frames
// still queued when the sweep stops are aligned and projected by the worker before the stitch, and
// frames no worker took are aligned by the stitch, not projected and not in the panorama.
//
// The cylinder renders, the projection of one capture and the worker's thread start are wrapped
// (cmake/ZvtTests.cmake); each wrap passes the call on to the library.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "StitchEngine/ZVT/engine_sweep.h"
#include "StitchEngine/ZVT/stitch_stages.h"
#include "zvt_platform.h"
#include "zvt_projection.h"

namespace {

using namespace align_test;

// What the wraps saw.
struct Seen {
    std::mutex m;
    int32_t renders = 0;
    int32_t rendersOffThread = 0;         // renders not on the worker
    int32_t rendersWithOffset = 0;        // renders while any record's luma offset was not 0
    std::vector<int32_t> projectedOnWorker;
    std::vector<int32_t> projectedOnHost;
};
Seen g_seen;
std::atomic<pthread_t> g_worker{};
std::atomic<bool> g_workerStarted{false};

// Hold the worker in the projection of this capture until the finish is requested (-1: never).
std::atomic<int32_t> g_holdAt{-1};
std::atomic<bool> g_held{false};
// Start a worker that takes no frame: it only waits for the finish request and reports done.
std::atomic<bool> g_idleWorker{false};

bool on_worker() { return g_workerStarted && pthread_equal(pthread_self(), g_worker.load()) != 0; }

void reset_seen() {
    std::lock_guard<std::mutex> lock(g_seen.m);
    g_seen.renders = g_seen.rendersOffThread = g_seen.rendersWithOffset = 0;
    g_seen.projectedOnWorker.clear();
    g_seen.projectedOnHost.clear();
    g_workerStarted = false;
    g_holdAt = -1;
    g_held = false;
    g_idleWorker = false;
}

void note_render(const DRML_FrameRecord* rec, const MLMLayoutCtx* layout) {
    const DRML_Context* ctx = layout ? layout->pContext : nullptr;
    bool offset = rec && rec->i32LumaOffset != 0;
    if (ctx)
        for (int32_t k = 0; k < ctx->nMaxImageCount; ++k) offset = offset || ctx->pRecords[k].i32LumaOffset != 0;
    std::lock_guard<std::mutex> lock(g_seen.m);
    g_seen.renders += 1;
    g_seen.rendersOffThread += on_worker() ? 0 : 1;
    g_seen.rendersWithOffset += offset ? 1 : 0;
}

// A worker that takes no frame: it waits for the finish request, then reports done without the
// finished mark, as when no worker handled the queue.
void* idle_worker(void* p) {
    auto* arg = static_cast<DRML_WorkerArg*>(p);
    DRML_Context* ctx = arg->pContext;
    while (ctx->i32State != 16) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    YRN_MEventSignal(arg->pDoneEvent);
    return nullptr;
}

}  // namespace

extern "C" {
int32_t __real_YRN_PMMProject2CylinderHorzForMT(SBMImageAndMaskBlock* b, MMBitMask** m, const QimrImage* src,
                                                const DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k,
                                                int32_t s, int32_t e);
int32_t __real_YRN_PMMProject2CylinderVertForMT(SBMImageAndMaskBlock* b, MMBitMask** m, const QimrImage* src,
                                                const DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k,
                                                int32_t s, int32_t e);
int32_t __real_YRN_GAT_ProjectOneImg(DRML_Context* ctx, int32_t k);
MThread __real_YRN_MThreadCreate(MThreadProc entry, void* arg);

int32_t __wrap_YRN_PMMProject2CylinderHorzForMT(SBMImageAndMaskBlock* b, MMBitMask** m, const QimrImage* src,
                                                const DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k,
                                                int32_t s, int32_t e) {
    note_render(rec, layout);
    return __real_YRN_PMMProject2CylinderHorzForMT(b, m, src, rec, layout, k, s, e);
}
int32_t __wrap_YRN_PMMProject2CylinderVertForMT(SBMImageAndMaskBlock* b, MMBitMask** m, const QimrImage* src,
                                                const DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k,
                                                int32_t s, int32_t e) {
    note_render(rec, layout);
    return __real_YRN_PMMProject2CylinderVertForMT(b, m, src, rec, layout, k, s, e);
}

int32_t __wrap_YRN_GAT_ProjectOneImg(DRML_Context* ctx, int32_t k) {
    {
        std::lock_guard<std::mutex> lock(g_seen.m);
        (on_worker() ? g_seen.projectedOnWorker : g_seen.projectedOnHost).push_back(k);
    }
    if (k == g_holdAt) {
        g_held = true;
        for (int i = 0; i < 120000 && ctx->i32State != 16; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return __real_YRN_GAT_ProjectOneImg(ctx, k);
}

MThread __wrap_YRN_MThreadCreate(MThreadProc entry, void* arg) {
    const bool idle = g_idleWorker.load();
    // The thread records its own id before it runs the worker, so the first render already knows it.
    struct Start {
        MThreadProc entry;
        void* arg;
    };
    auto* start = new Start{idle ? idle_worker : entry, arg};
    return __real_YRN_MThreadCreate(
        [](void* p) -> void* {
            Start s = *static_cast<Start*>(p);
            delete static_cast<Start*>(p);
            g_worker = pthread_self();
            g_workerStarted = true;
            return s.entry(s.arg);
        },
        start);
}
}  // extern "C"

namespace {

#if defined(__arm__)
constexpr int32_t kFrames = 3;
#else
constexpr int32_t kFrames = 5;
#endif
constexpr double kStepDeg = 12.0;

// Exposure steps: every other frame 14 luma levels brighter, so the brightness run has work to do.
std::vector<uint8_t> exposed(const Sweep& s, const Pose& p, int32_t k) {
    std::vector<uint8_t> f = s.photo->render_nv21(p.rotation());
    if (k % 2 == 1)
        for (size_t i = 0; i < size_t(s.width) * size_t(s.height); ++i) f[i] = uint8_t(std::min(255, f[i] + 14));
    return f;
}

Pose pose(int32_t k) { return Pose{kStepDeg * k, 0.4 * std::sin(1.3 * k), 0.3 * std::cos(0.9 * k)}; }

struct Panorama {
    int32_t code = -1;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> luma;
};

Panorama stitch(Sweep& s) {
    Panorama p;
    QimrImage* r = nullptr;
    p.code = YRN_Stitch(s.engine, &r);
    if (r && r->ppu8Plane[0] && r->i32Width > 0 && r->i32Height > 0) {
        p.width = r->i32Width;
        p.height = r->i32Height;
        for (int32_t y = 0; y < r->i32Height; ++y) {
            const uint8_t* row = r->ppu8Plane[0] + ptrdiff_t(y) * r->pi32Pitch[0];
            p.luma.insert(p.luma.end(), row, row + r->i32Width);
        }
    }
    return p;
}

// A whole sweep of `frames` captures; with `drain` every capture is handled before the next is offered.
Panorama run_sweep(Sweep& s, int32_t frames, bool drain) {
    EXPECT_EQ(s.init(kFrames), 0);
    for (int32_t k = 0; k < frames; ++k) {
        const std::vector<uint8_t> f = exposed(s, pose(k), k);
        EXPECT_EQ(s.offer(pose(k), &f), 0) << k;
        if (drain) {
            EXPECT_TRUE(s.drained()) << k;
        }
    }
    return stitch(s);
}

class StitchWorkerHandoff : public ::testing::Test {
protected:
    void SetUp() override { reset_seen(); }
    void TearDown() override { reset_seen(); }
};

TEST_F(StitchWorkerHandoff, LumaOffsetsAreZeroWheneverTheWorkerRenders) {
    Sweep s(false);
    ASSERT_TRUE(s.photo->ok()) << s.photo->error();
    const Panorama p = run_sweep(s, kFrames, true);
    ASSERT_EQ(p.code, MERR_NONE);
    EXPECT_GT(p.width, s.width);
    DRML_Context* ctx = s.ctx();
    std::lock_guard<std::mutex> lock(g_seen.m);
    EXPECT_EQ(g_seen.renders, kFrames);
    EXPECT_EQ(g_seen.rendersOffThread, 0);
    EXPECT_EQ(g_seen.rendersWithOffset, 0);
    // The brightness run at the stitch did find the exposure steps: had it run before a render,
    // that capture would have been corrected twice.
    int32_t nonZero = 0;
    for (int32_t k = 0; k < kFrames; ++k) nonZero += ctx->pRecords[k].i32LumaOffset != 0;
    EXPECT_GE(nonZero, kFrames / 2);
    // Brighter and darker captures are pulled towards each other.
    EXPECT_LT(ctx->pRecords[1].i32LumaOffset, ctx->pRecords[0].i32LumaOffset);
}

TEST_F(StitchWorkerHandoff, HeightSweepRendersWithZeroOffsetsToo) {
    Sweep s(true);
    ASSERT_TRUE(s.photo->ok()) << s.photo->error();
    ASSERT_EQ(s.init(kFrames), 0);
    for (int32_t k = 0; k < kFrames; ++k) {
        const Pose q{0.4 * std::sin(1.3 * k), kStepDeg * k, 0.3 * std::cos(0.9 * k)};
        const std::vector<uint8_t> f = exposed(s, q, k);
        ASSERT_EQ(s.offer(q, &f), 0) << k;
        ASSERT_TRUE(s.drained()) << k;
    }
    const Panorama p = stitch(s);
    ASSERT_EQ(p.code, MERR_NONE);
    std::lock_guard<std::mutex> lock(g_seen.m);
    EXPECT_EQ(g_seen.renders, kFrames);
    EXPECT_EQ(g_seen.rendersWithOffset, 0);
    int32_t nonZero = 0;
    for (int32_t k = 0; k < kFrames; ++k) nonZero += s.ctx()->pRecords[k].i32LumaOffset != 0;
    EXPECT_GE(nonZero, kFrames / 2);
}

TEST_F(StitchWorkerHandoff, FramesQueuedWhenTheSweepStopsAreProjectedByTheWorker) {
    Panorama reference;
    {
        Sweep s(false);
        ASSERT_TRUE(s.photo->ok()) << s.photo->error();
        reference = run_sweep(s, kFrames, true);
        ASSERT_EQ(reference.code, MERR_NONE);
    }
    reset_seen();
    // The worker stays in capture 1's projection until the finish is requested: captures 2.. are
    // still queued when the stitch starts.
    g_holdAt = 1;
    Sweep s(false);
    const Panorama p = run_sweep(s, kFrames, false);
    EXPECT_TRUE(g_held.load());
    ASSERT_EQ(p.code, MERR_NONE);
    DRML_Context* ctx = s.ctx();
    EXPECT_EQ(ctx->i32WorkerFinished, 1);
    EXPECT_EQ(ctx->i32Count, kFrames);
    {
        std::lock_guard<std::mutex> lock(g_seen.m);
        std::vector<int32_t> all(kFrames);
        for (int32_t k = 0; k < kFrames; ++k) all[size_t(k)] = k;
        EXPECT_EQ(g_seen.projectedOnWorker, all);
        EXPECT_TRUE(g_seen.projectedOnHost.empty());
        EXPECT_EQ(g_seen.rendersWithOffset, 0);
    }
    // The same captures, the same panorama as when every capture was handled at once.
    EXPECT_EQ(p.width, reference.width);
    EXPECT_EQ(p.height, reference.height);
    EXPECT_TRUE(p.luma == reference.luma);
}

TEST_F(StitchWorkerHandoff, FramesNoWorkerTookAreAlignedNotProjectedNotInThePanorama) {
    g_idleWorker = true;
    Sweep s(false);
    ASSERT_TRUE(s.photo->ok()) << s.photo->error();
    const Panorama p = run_sweep(s, kFrames, false);
    DRML_Context* ctx = s.ctx();
    // Every queued capture was aligned by the stitch itself...
    EXPECT_EQ(ctx->i32WorkerFinished, 0);
    EXPECT_EQ(ctx->i32Processed, kFrames);
    EXPECT_EQ(ctx->i32WorkerError, 0);
    EXPECT_EQ(ctx->i32AlignFailed, 0);
    for (int32_t k = 1; k < kFrames; ++k)
        EXPECT_LT(angle_between(ctx->pRecords[k].mGlobalRotation, s.truth(k)), 0.6) << k;
    // ... none was projected or rendered, and no panorama is made of them.
    {
        std::lock_guard<std::mutex> lock(g_seen.m);
        EXPECT_TRUE(g_seen.projectedOnWorker.empty());
        EXPECT_TRUE(g_seen.projectedOnHost.empty());
        EXPECT_EQ(g_seen.renders, 0);
    }
    EXPECT_EQ(ctx->i32ProjectedCount, 0);
    for (int32_t k = 0; k < kFrames; ++k) EXPECT_EQ(ctx->pSlots[k].pBlock, nullptr) << k;
    EXPECT_EQ(p.code, MERR_INVALID_PARAM);
    EXPECT_TRUE(p.luma.empty());
}

}  // namespace
