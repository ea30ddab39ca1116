// The worker thread beside the host's calls: frames offered while it runs, the stitch and the
// release at any point of its life, and many engines in a row.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "StitchEngine/ZVT/stitch_engine_internal.h"
#include "support/stitch_fakes.h"
#include "support/test_images.h"
#include "zvt_stitch_engine.h"

namespace {

using zvt_test::stitch_fakes;

struct Frame {
    std::vector<uint8_t> buf;
    QimrImage img{};
};

// A 64x48 frame takes 4608 bytes: 3072 of luma, then 1536 of interleaved chroma starting at offset
// 3072. The plane pointers point into buf. Moving a Frame keeps them valid, but a copy's planes
// would still point into the source's buffer.
Frame nv21(uint32_t seed) {
    Frame f;
    f.buf = zvt_test::random_bytes(64 * 48 * 3 / 2, seed);
    f.img.u32PixelFormat = QIMR_PAF_NV21;
    f.img.i32Width = 64;
    f.img.i32Height = 48;
    f.img.ppu8Plane[0] = f.buf.data();
    f.img.ppu8Plane[1] = f.buf.data() + 64 * 48;
    f.img.pi32Pitch[0] = f.img.pi32Pitch[1] = 64;
    return f;
}

// Polls about once a millisecond, up to 10000 times, so a worker that never gets there shows up as
// false after ten seconds or more instead of a hang.
template <typename F>
bool eventually(F done) {
    for (int i = 0; i < 10000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class WorkerMT : public ::testing::Test {
public:
    void SetUp() override {
        stitch_fakes().reset();
        // 24 << 17 is 3145728 words of 8 bytes, which is 24 MiB. Words rather than bytes keep the
        // block 8-byte aligned for the PoolHeader read at its start.
        buffer.assign(size_t(24) << 17, 0);
        pool = reinterpret_cast<PoolHeader*>(buffer.data());
        stitch_fakes().watchPool = pool;
        frame = nv21(9);
    }
    void TearDown() override {
        // The release has to come before the count: live may reach 0 only once the engine has
        // given back its blocks. The fakes are reset last, when no worker uses them.
        YRN_Unit(&engine);
        EXPECT_EQ(stitch_fakes().live, 0);
        stitch_fakes().reset();
    }
    void init(int32_t n, bool heap = false) {
        ASSERT_EQ(YRN_Init(&engine, heap ? nullptr : buffer.data(), heap ? 0 : int32_t(buffer.size() * 8), 0, 60, 45,
                           64, 48, QIMR_PAF_NV21, 0, n),
                  MERR_NONE);
    }
    std::vector<uint64_t> buffer;
    PoolHeader* pool = nullptr;
    YRN_Engine* engine = nullptr;
    Frame frame;
};

TEST_F(WorkerMT, TwentyNineFramesWhileTheWorkerRuns) {
    init(29);
    // The offsets run from 3 to 87 and are never (0, 0), because a repeated zero offset is
    // answered with MERR_NONE without adding a frame.
    for (int32_t i = 0; i < 29; ++i) ASSERT_EQ(YRN_AddImage(engine, &frame.img, 3 * (i + 1), i % 5), MERR_NONE) << i;
    EXPECT_EQ(YRN_AddImage(engine, &frame.img, 200, 0), MERR_INVALID_PARAM);  // capacity
    QimrImage* r = nullptr;
    EXPECT_EQ(YRN_Stitch(engine, &r), MERR_NONE);
    EXPECT_NE(r, nullptr);
    std::vector<int32_t> order(29);
    for (int32_t i = 0; i < 29; ++i) order[size_t(i)] = i;
    std::lock_guard<std::mutex> l(stitch_fakes().mutex);
    EXPECT_EQ(stitch_fakes().aligned, order);
    EXPECT_EQ(stitch_fakes().projected, order);
    EXPECT_EQ(stitch_fakes().blendCalls, 1);
}

// finish: 0 stitch, 1 unit. point: 0 worker unstarted, 1 waiting for frames, 2 busy aligning.
class WorkerAnyPoint : public WorkerMT, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(WorkerAnyPoint, StitchOrUnitEndsTheWorker) {
    const auto [finish, point] = GetParam();
    init(5);
    auto& fakes = stitch_fakes();
    std::thread opener;
    if (point >= 1) {
        ASSERT_EQ(YRN_AddImage(engine, &frame.img, 0, 0), MERR_NONE);
        ASSERT_EQ(YRN_AddImage(engine, &frame.img, 5, 0), MERR_NONE);
        DRML_Context* ctx = engine->pContext;
        // With both frames processed and nothing queued, the worker has only new frames to wait
        // for.
        ASSERT_TRUE(eventually([&] { return ctx->i32Processed == 2; }));
    }
    if (point == 2) {
        // The gate closes before the frames are offered, otherwise capture 2 could be through its
        // alignment before anyone waits for it.
        fakes.close_gate();
        ASSERT_EQ(YRN_AddImage(engine, &frame.img, 10, 0), MERR_NONE);
        ASSERT_EQ(YRN_AddImage(engine, &frame.img, 15, 0), MERR_NONE);
        fakes.wait_at_gate();
        // The finishing call waits for the worker, which is held at the gate, so this thread
        // cannot open it and a second one must. The 20 ms give the call time to start waiting.
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            fakes.open_gate();
        });
    }
    if (finish == 0) {
        QimrImage* r = nullptr;
        const int32_t code = YRN_Stitch(engine, &r);
        EXPECT_EQ(code, point == 0 ? MERR_INVALID_PARAM : MERR_NONE);
        EXPECT_EQ(r == nullptr, point == 0);
        // What was queued was handled before the worker ended.
        std::lock_guard<std::mutex> l(fakes.mutex);
        EXPECT_EQ(fakes.aligned.size(), size_t(point == 0 ? 0 : point == 1 ? 2 : 4));
    }
    YRN_Unit(&engine);
    EXPECT_EQ(engine, nullptr);
    // The opener uses locals of this test by reference, and destroying a joinable std::thread ends
    // the process.
    if (opener.joinable()) opener.join();
}

INSTANTIATE_TEST_SUITE_P(Points, WorkerAnyPoint,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1, 2)));

// Even rounds stitch before the release and odd rounds release with the worker still alive, so
// both ways of ending it are repeated. Checking live in each round names the round that left
// something behind.
void engines_in_a_row(WorkerMT* t, int32_t rounds, bool heap) {
    for (int round = 0; round < rounds; ++round) {
        t->init(3, heap);
        for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(YRN_AddImage(t->engine, &t->frame.img, 4 * i, 0), MERR_NONE);
        if (round % 2 == 0) {
            QimrImage* r = nullptr;
            ASSERT_EQ(YRN_Stitch(t->engine, &r), MERR_NONE);
        }
        YRN_Unit(&t->engine);
        ASSERT_EQ(stitch_fakes().live, 0) << round;
    }
}

TEST_F(WorkerMT, TwoHundredEnginesInARowOverTheCallerBlock) { engines_in_a_row(this, 200, false); }

// The leak checker of the native build sees what heap mode leaves. Under qemu the 32-bit
// sanitizer runtime runs out of address space after some fifty sessions of 11 MiB face-engine
// blocks, so the 32-bit build makes fewer.
TEST_F(WorkerMT, EnginesInARowOnTheHeap) { engines_in_a_row(this, UINTPTR_MAX == 0xFFFFFFFFu ? 10 : 200, true); }

}  // namespace
