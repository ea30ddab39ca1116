// The stitch engine's roads with recording fakes behind the later stages (alignment, projection,
// relations, blend), the face engines and the engine pool's allocation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "StitchEngine/ZVT/stitch_engine_internal.h"
#include "support/log_capture.h"
#include "support/stitch_fakes.h"
#include "support/test_images.h"
#include "zvt_stitch_engine.h"

namespace {

using zvt_test::stitch_fakes;

using Frame = zvt_test::OwnedImage;
constexpr auto nv21 = zvt_test::random_nv21;

// Whole frame bytes as the engine's contiguous copy holds them.
std::vector<uint8_t> packed(const QimrImage& f) {
    // Row padding is dropped: the height's worth of luma rows comes first, then half as many
    // interleaved chroma rows of the same byte width. A 64x48 frame gives 3072 + 1536 = 4608
    // bytes, which can be compared directly with width * height * 3 / 2 bytes of a result.
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < f.i32Height; ++y)
        out.insert(out.end(), f.ppu8Plane[0] + y * f.pi32Pitch[0], f.ppu8Plane[0] + y * f.pi32Pitch[0] + f.i32Width);
    for (int32_t y = 0; y < f.i32Height / 2; ++y)
        out.insert(out.end(), f.ppu8Plane[1] + y * f.pi32Pitch[1], f.ppu8Plane[1] + y * f.pi32Pitch[1] + f.i32Width);
    return out;
}

class StitchFakesTest : public ::testing::Test {
protected:
    void SetUp() override { stitch_fakes().reset(); }
    void TearDown() override {
        // Tests that have already released their engine leave a null handle here, and releasing
        // that does nothing.
        YRN_Unit(&engine);
        stitch_fakes().reset();
    }
    // Engine over a caller block (pool mode) or on the heap.
    void init(bool pool, int32_t w = 64, int32_t h = 48, int32_t n = 5) {
        // assign zeroes the whole block again, so an engine made through init never starts over
        // bytes of an earlier one. It may also move the block, so the previous engine must be
        // released first.
        if (pool) buffer.assign(size_t(24) << 17, 0);  // 24 MiB
        ASSERT_EQ(YRN_Init(&engine, pool ? buffer.data() : nullptr, pool ? int32_t(buffer.size() * 8) : 0, 0, 60.0f,
                           45.0f, w, h, QIMR_PAF_NV21, 0, n),
                  MERR_NONE);
        // offer and the pixel comparisons take the frame size from here, so it has to match what
        // the engine was made with.
        width = w;
        height = h;
    }
    int32_t offer(int32_t i) {
        // The seed gives each index its own pixels, which lets a test tell which frame came back.
        // Refused frames stay in the vector too, so an index into frames counts offers, not
        // captures. Tests that compare with frames later reserve room first, so that growth does
        // not move them.
        frames.push_back(nv21(width, height, width, 100 + i));
        return YRN_AddImage(engine, &frames.back().img, i * 10, 0);
    }
    std::vector<uint64_t> buffer;
    YRN_Engine* engine = nullptr;
    std::vector<Frame> frames;
    int32_t width = 0, height = 0;
};

TEST_F(StitchFakesTest, OneFrameComesBackWithItsLength) {
    for (bool pool : {true, false}) {
        SCOPED_TRACE(pool ? "pool" : "heap");
        stitch_fakes().reset();
        init(pool);
        frames.clear();
        frames.reserve(4);
        ASSERT_EQ(offer(0), MERR_NONE);
        QimrImage* r = nullptr;
        ASSERT_EQ(YRN_Stitch(engine, &r), MERR_NONE);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->i32Width, width);
        EXPECT_EQ(r->i32Height, height);
        // One contiguous read of width * height * 3 / 2 bytes works only because the result has no
        // row padding; the next check confirms that chroma follows luma directly.
        EXPECT_EQ(std::vector<uint8_t>(r->ppu8Plane[0], r->ppu8Plane[0] + width * height * 3 / 2), packed(frames[0].img));
        EXPECT_EQ(r->ppu8Plane[1], r->ppu8Plane[0] + width * height);
        // For a width of 64 and 60 degrees, f is 64 / (2 * tan 30) = 55.43. The full circle is 2 *
        // pi * f = 348.25, and adding 0.5 before the cut to an integer gives a length of 348.
        const double f = 64.0 / (2.0 * std::tan(60.0 * 3.14159265358979323846 / 180.0 / 2.0));
        EXPECT_EQ(engine->i32LengthOut, int32_t(2.0 * 3.14159265358979323846 * f + 0.5));
        EXPECT_EQ(stitch_fakes().aligned, std::vector<int32_t>{0});
        EXPECT_EQ(stitch_fakes().projected, std::vector<int32_t>{0});
        // The relations stage runs even for a single capture, while the blend is skipped and the
        // frame itself is the result.
        EXPECT_EQ(stitch_fakes().relationsCalls, 1);
        EXPECT_EQ(stitch_fakes().blendCalls, 0);
        // The next round overwrites both the handle and the block, so this engine has to go first.
        YRN_Unit(&engine);
    }
}

TEST_F(StitchFakesTest, StitchCodesByWhatTheStagesDid) {
    struct Case {
        const char* what;
        int32_t blendCode;
        // Index of the capture whose alignment fails; -1 means that none does.
        int32_t alignFailedAt;
        bool projectNone;
        int32_t relationsCode;
        int32_t code;
        // True when the stitch must hand back capture 0 although it returns an error.
        bool firstFrame;
        const char* line;
    };
    const Case cases[] = {
        {"blend done", 0, -1, false, 0, MERR_NONE, false, nullptr},
        {"blend out of memory", MERR_NO_MEMORY, -1, false, 0, MERR_NO_MEMORY, true, "no memory reture the 1st image"},
        {"blend other failure", 7, -1, false, 0, 7, false, "stitch"},
        {"align failed", 0, 1, false, 0, MERR_ALIGN_FAILED, false, nullptr},
        {"none projected", 0, -1, true, 0, MERR_INVALID_PARAM, false, "no source image"},
        {"relations failed", 0, -1, false, 9, 9, false, "align fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stitch_fakes().reset();
        // The fakes are set up before the first frame is offered, since the worker may start
        // aligning and projecting as soon as it has one.
        stitch_fakes().blendCode = c.blendCode;
        stitch_fakes().alignFailedAt = c.alignFailedAt;
        stitch_fakes().relationsCode = c.relationsCode;
        if (c.projectNone) stitch_fakes().skipProject = {0, 1, 2};
        init(true);
        frames.clear();
        frames.reserve(4);
        for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(offer(i), MERR_NONE);
        // The capture starts after the frames are offered, so a line logged during init or while
        // offering cannot satisfy the check below.
        zvt_test::LogCapture log;
        QimrImage* r = nullptr;
        // Codes 7 and 9 come from the fake blend and the fake relations stage and must pass
        // through unchanged. With nothing projected, the stitch gives MERR_INVALID_PARAM of its
        // own.
        EXPECT_EQ(YRN_Stitch(engine, &r), c.code);
        if (c.firstFrame) {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(r->ppu8Plane[0], r->ppu8Plane[0] + width * height * 3 / 2),
                      packed(frames[0].img));
        }
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line));
        }
        // An alignment failure keeps later captures unprojected.
        if (c.alignFailedAt >= 0) {
            // The failure is at capture 1: capture 0 was projected before it, while 1 and 2 are
            // not projected.
            EXPECT_EQ(stitch_fakes().projected, std::vector<int32_t>{0});
        }
        YRN_Unit(&engine);
    }
}

// A blend that runs out of memory leaves the result as a view into its buffer (pool mode) or a
// buffer sized for its canvas (heap mode); capture 0 must land in the buffer, never past it.
TEST_F(StitchFakesTest, FirstFrameAfterAFailedBlendStaysInsideTheResultBuffer) {
    struct Case {
        const char* what;
        bool pool;
        int32_t bufferBytes;  // the capacity the failed blend leaves; 0 keeps the engine's
        int32_t code;
        bool firstFrame;
    };
    const Case cases[] = {
        {"pool, result left as a view", true, 0, MERR_NO_MEMORY, true},
        {"pool, buffer smaller than the frame", true, 100, MERR_NO_MEMORY, false},
        {"heap, canvas buffer smaller than the frame", false, 100, MERR_NO_MEMORY, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stitch_fakes().reset();
        stitch_fakes().blendCode = MERR_NO_MEMORY;
        uint8_t* base = nullptr;
        // Runs inside the fake blend and leaves the context as a blend that gave up halfway would.
        // It holds c and base by reference, so both must live until the stitch returns.
        stitch_fakes().blendEffect = [&](DRML_Context* ctx) {
            if (!c.pool) {
                // In heap mode the context gets a real block of 100 bytes, so writing a 4608-byte
                // frame into it would run past its end.
                ctx->pu8ResultPixels = static_cast<uint8_t*>(MMemAlloc(nullptr, uint32_t(c.bufferBytes)));
                ctx->i32ResultBytes = c.bufferBytes;
            } else if (c.bufferBytes > 0) {
                // In pool mode only the recorded capacity shrinks and the memory stays as it was.
                // The engine has to go by this number to refuse the 4608-byte frame.
                ctx->i32ResultBytes = c.bufferBytes;
            }
            base = ctx->pu8ResultPixels;
            // The plane now starts 64 bytes into the buffer. A frame copied to this pointer would
            // end 64 bytes later than one copied to the base, which is why the result is expected
            // at base again.
            ctx->pResult->ppu8Plane[0] = base + 64;  // a crop view
        };
        init(c.pool);
        frames.clear();
        frames.reserve(4);
        for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(offer(i), MERR_NONE);
        QimrImage* r = nullptr;
        EXPECT_EQ(YRN_Stitch(engine, &r), c.code);
        if (c.firstFrame) {
            ASSERT_NE(r, nullptr);
            // The address is compared in pool mode only: in heap mode the 100-byte block cannot
            // hold the frame, so the pixels have to be elsewhere.
            if (c.pool) {
                EXPECT_EQ(r->ppu8Plane[0], base);
            }
            EXPECT_EQ(r->i32Width, width);
            EXPECT_EQ(std::vector<uint8_t>(r->ppu8Plane[0], r->ppu8Plane[0] + width * height * 3 / 2),
                      packed(frames[0].img));
        } else {
            // The code is MERR_NO_MEMORY in all three cases, so the caller can tell whether there
            // is a picture only from the pointer.
            EXPECT_EQ(r, nullptr);  // an empty result
        }
        YRN_Unit(&engine);
    }
}

TEST_F(StitchFakesTest, LumaOffsetsGoInsideTheMasksBeforeTheBlend) {
    stitch_fakes().lumaOffset = 200;  // 100 + 200 clamps to 255
    stitch_fakes().blendCode = 7;     // keeps the blocks for inspection
    init(true);
    for (int32_t i = 0; i < 2; ++i) ASSERT_EQ(offer(i), MERR_NONE);
    QimrImage* r = nullptr;
    EXPECT_EQ(YRN_Stitch(engine, &r), 7);
    for (int32_t k = 0; k < 2; ++k) {
        // A slot's block begins with the image header, whose plane pointers lead to the projected
        // pixels.
        auto* img = reinterpret_cast<QimrImage*>(engine->pContext->pSlots[k].pBlock);
        ASSERT_NE(img, nullptr);
        // Bytes 8 to 11 lie inside the mask and take the offset: 100 + 200 = 300, held at 255.
        // Bytes 12 to 15 lie outside and keep 100.
        for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(img->ppu8Plane[0][8 + x], x < 4 ? 255 : 100) << x;
    }
}

TEST_F(StitchFakesTest, StitchBeforeAnyFrame) {
    init(true);
    // The pointer starts as a non-null dummy, so finding it null afterwards proves that the stitch
    // wrote it even on failure.
    QimrImage* r = reinterpret_cast<QimrImage*>(this);
    EXPECT_EQ(YRN_Stitch(engine, &r), MERR_INVALID_PARAM);
    EXPECT_EQ(r, nullptr);
    EXPECT_TRUE(stitch_fakes().aligned.empty());
}

TEST_F(StitchFakesTest, WorkerErrorIsWhatLaterFramesReturn) {
    // One code per alignment in order: capture 0 succeeds and capture 1 fails on the worker.
    stitch_fakes().alignCodes = {0, MERR_NO_MEMORY};
    init(true);
    ASSERT_EQ(offer(0), MERR_NONE);
    // This frame is still accepted because its alignment happens later on the worker. The error
    // can reach the host only through a following call.
    ASSERT_EQ(offer(1), MERR_NONE);
    // The worker reaches capture 1 and stores its error.
    for (int i = 0; i < 2000 && engine->pContext->i32WorkerError == 0; ++i) usleep(1000);
    ASSERT_EQ(engine->pContext->i32WorkerError, MERR_NO_MEMORY);
    EXPECT_EQ(offer(2), MERR_NO_MEMORY);
    EXPECT_EQ(offer(3), MERR_NO_MEMORY);
    QimrImage* r = nullptr;
    EXPECT_EQ(YRN_Stitch(engine, &r), MERR_NONE);  // capture 0 was projected
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->i32Width, width);
}

// Undo through the engine calls while the worker aligns the capture being undone.
TEST_F(StitchFakesTest, UndoDuringAlignmentRealignsTheIndex) {
    init(true);
    DRML_Context* ctx = engine->pContext;
    auto& fakes = stitch_fakes();
    for (int32_t i = 0; i < 2; ++i) ASSERT_EQ(offer(i), MERR_NONE);
    // Captures 0 and 1 must be finished before the gate closes, or the worker would stop at one of
    // them instead of capture 2.
    for (int i = 0; i < 5000 && ctx->i32Processed != 2; ++i) usleep(1000);
    fakes.close_gate();
    ASSERT_EQ(offer(2), MERR_NONE);
    fakes.wait_at_gate();  // the worker is inside capture 2's alignment
    // The undo lowers this local count from 3 to 2. The engine's own count stays at 3 until the
    // test writes it back below.
    int32_t count = engine->i32ImageCount;
    // The gate is still closed and only this thread opens it, so the undo must return without
    // waiting for the running alignment. It takes the capture off the queue at once and leaves a
    // pending undo for the worker.
    ASSERT_EQ(DRML_SelectUndo(ctx, &count), MERR_NONE);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ctx->i32Queued, 2);
    fakes.open_gate();
    for (int i = 0; i < 5000; ++i) {
        // The pending count is read under the lock that the worker shares. It falls to 0 when the
        // worker has come out of the alignment and dropped the capture.
        LockSynVariable(&ctx->lock);
        const bool dropped = ctx->i32UndoCount == 0;
        UnLockSynVariable(&ctx->lock);
        if (dropped) break;
        usleep(1000);
    }
    // Taking the lock once more waits out any locked section the worker is still in before its
    // results are read.
    LockSynVariable(&ctx->lock);
    UnLockSynVariable(&ctx->lock);
    EXPECT_EQ(ctx->i32Processed, 2);
    // Its projected block went with the alignment data.
    EXPECT_EQ(ctx->pSlots[2].pBlock, nullptr);
    // With the count back at 2, the next frame takes index 2 again.
    engine->i32ImageCount = count;
    ASSERT_EQ(offer(3), MERR_NONE);
    EXPECT_EQ(ctx->i32Queued, 3);
    EXPECT_EQ(ctx->i32Count, 3);
    QimrImage* r = nullptr;
    EXPECT_EQ(YRN_Stitch(engine, &r), MERR_NONE);
    std::lock_guard<std::mutex> l(fakes.mutex);
    // Index 2 appears twice: once for the capture that was undone during its alignment and once
    // for the frame that replaced it.
    EXPECT_EQ(fakes.aligned, (std::vector<int32_t>{0, 1, 2, 2}));
}

TEST_F(StitchFakesTest, UndoOfTheOnlyCaptureMakesTheNextFrameTheReference) {
    init(true);
    DRML_Context* ctx = engine->pContext;
    // At 66 pixels the frame is two wider than the engine was made for.
    frames.push_back(nv21(width + 2, height, width + 2, 1));
    // A frame of another size is refused and its selection undone.
    EXPECT_EQ(YRN_AddImage(engine, &frames.back().img, 0, 0), MERR_INVALID_PARAM);
    EXPECT_EQ(engine->i32ImageCount, 0);
    EXPECT_EQ(ctx->i32SelectCalls, 0);
    const int32_t m = ctx->targetRings.i32MiddleRing;
    // The first target on the middle ring is offered again, as it was before the refused frame
    // took it.
    EXPECT_EQ(ctx->targetRings.ppu8States[m][0], PSM_TARGET_NEXT);
    ASSERT_EQ(offer(3), MERR_NONE);  // offset (30, 0): the new first frame
    EXPECT_EQ(engine->i32ImageCount, 1);
    // Indices 0, 4 and 8 are the diagonal, so this is the identity. The offset of 30 does not turn
    // the frame, because the first accepted capture defines the reference.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(ctx->pRecords[0].mInputRotation.m[i], (i % 4 == 0) ? 1.0 : 0.0);
    EXPECT_EQ(engine->targetState.aPlacements[0].i32Target, 0);
    EXPECT_EQ(engine->targetState.aPlacements[0].i32Ring, m);
}

// An event cannot be made: the frame is refused with 5, its selection undone and nothing made for
// it stays; a later frame tries again.
TEST_F(StitchFakesTest, EventThatCannotBeMadeRefusesTheFrame) {
    for (int which = 1; which < 3; ++which) {
        SCOPED_TRACE(which);
        stitch_fakes().reset();
        init(true);
        frames.clear();
        frames.reserve(4);
        // eventFailAt picks the event creation that fails by its number, and 0 turns the failure
        // off again.
        if (which == 1) stitch_fakes().eventFailAt = 1;  // the image event
        if (which == 2) stitch_fakes().eventFailAt = 2;  // the done event
        EXPECT_EQ(offer(0), 5);
        DRML_Context* ctx = engine->pContext;
        EXPECT_EQ(engine->i32ImageCount, 0);
        EXPECT_EQ(ctx->i32Queued, 0);
        EXPECT_EQ(ctx->hWorkerThread, MThread(0));
        EXPECT_EQ(ctx->pWorkerArg, nullptr);
        stitch_fakes().eventFailAt = 0;
        // The refused frame used no index, so this one becomes capture 0 although it is the second
        // offered. That is why the result is compared with frames[1].
        ASSERT_EQ(offer(1), MERR_NONE);
        EXPECT_EQ(engine->i32ImageCount, 1);
        QimrImage* r = nullptr;
        EXPECT_EQ(YRN_Stitch(engine, &r), MERR_NONE);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(r->ppu8Plane[0], r->ppu8Plane[0] + width * height * 3 / 2), packed(frames[1].img));
        YRN_Unit(&engine);
    }
}

// The worker thread cannot start: every frame is still taken (0) and kept queued, each later frame
// tries to start the worker again, and what no worker took is aligned by the stitch, not projected.
TEST_F(StitchFakesTest, FramesWaitForTheStitchWhenTheWorkerCannotStart) {
    struct Case {
        const char* what;
        // The first so many frames find that no thread can be made. With 3 the worker never
        // exists; with 1 the second frame starts it, and it then takes frame 0 from the queue as
        // well.
        int32_t failing;  // frames whose worker start fails
        std::vector<int32_t> projected;
        int32_t code;
        const char* line;
    };
    const Case cases[] = {
        {"never starts", 3, {}, MERR_INVALID_PARAM, "no source image"},
        {"starts on the second frame", 1, {0, 1, 2}, MERR_NONE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stitch_fakes().reset();
        init(true);
        frames.clear();
        frames.reserve(4);
        zvt_test::LogCapture log;
        DRML_Context* ctx = engine->pContext;
        for (int32_t i = 0; i < 3; ++i) {
            // Set anew before each offer, because each frame that finds no worker tries to start
            // one.
            stitch_fakes().threadCreateFails = i < c.failing;
            EXPECT_EQ(offer(i), MERR_NONE) << i;
            EXPECT_EQ(engine->i32ImageCount, i + 1);
            EXPECT_EQ(ctx->i32Queued, i + 1);
            EXPECT_NE(ctx->apImages[i], nullptr);
            EXPECT_EQ(ctx->hWorkerThread == MThread(0), i < c.failing) << i;
            EXPECT_EQ(ctx->pWorkerArg == nullptr, i < c.failing) << i;
        }
        // Expected in both cases, since the start fails for at least the first frame in each.
        EXPECT_TRUE(log.contains("Fails to create thread!"));
        stitch_fakes().threadCreateFails = false;
        QimrImage* r = nullptr;
        EXPECT_EQ(YRN_Stitch(engine, &r), c.code);
        {
            std::lock_guard<std::mutex> l(stitch_fakes().mutex);
            // The aligned list is the same whether the worker or the stitch did the work. Only the
            // projected list shows the difference, and without a projected capture there is no
            // source image.
            EXPECT_EQ(stitch_fakes().aligned, (std::vector<int32_t>{0, 1, 2}));
            EXPECT_EQ(stitch_fakes().projected, c.projected);
        }
        EXPECT_EQ(stitch_fakes().relationsCalls, 1);
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line));
            EXPECT_EQ(r, nullptr);
        } else {
            EXPECT_NE(r, nullptr);
        }
        YRN_Unit(&engine);
    }
}

TEST_F(StitchFakesTest, FaceEnginesAreMadeAndReleasedByTheEngine) {
    init(true);
    auto& fakes = stitch_fakes();
    EXPECT_EQ(fakes.faceInits, 1);
    EXPECT_EQ(fakes.lastInitPriority, 8);
    EXPECT_EQ(fakes.lastInitScale, 24);
    EXPECT_EQ(fakes.lastInitFaces, 8);
    EXPECT_EQ(fakes.trackerCreates, 1);
    QimrImage* r = nullptr;
    // No frame was offered, so the code is of no interest here: the face engines must be released
    // by the stitch even when it has nothing to join.
    YRN_Stitch(engine, &r);
    EXPECT_EQ(fakes.faceUninits, 1);
    EXPECT_EQ(fakes.trackerReleases, 1);
    YRN_Unit(&engine);
    // Still 1: the release must not free again what the stitch already did.
    EXPECT_EQ(fakes.faceUninits, 1);
}

TEST_F(StitchFakesTest, FaceEngineFailuresFailTheInit) {
    buffer.assign(size_t(24) << 17, 0);
    for (int which = 0; which < 2; ++which) {
        stitch_fakes().reset();
        if (which == 0) stitch_fakes().faceInitCode = 1;
        if (which == 1) stitch_fakes().trackerCreateFails = true;
        // With the pool watched, live counts what is still allocated from the caller's block, so a
        // failed init must bring it back to 0.
        stitch_fakes().watchPool = reinterpret_cast<PoolHeader*>(buffer.data());
        EXPECT_EQ(YRN_Init(&engine, buffer.data(), int32_t(buffer.size() * 8), 0, 60.0f, 45.0f, 64, 48, QIMR_PAF_NV21, 0, 5),
                  MERR_NO_MEMORY);
        EXPECT_EQ(engine, nullptr);
        EXPECT_EQ(stitch_fakes().live, 0);
    }
}

// The k-th engine-pool allocation fails, for every k of a whole session: every call returns a
// code and whatever was allocated from the pool comes back.
TEST_F(StitchFakesTest, EveryEnginePoolAllocationMayFail) {
    // The block is zeroed once for all sessions, so each later init starts over whatever the
    // session before left in it.
    buffer.assign(size_t(24) << 17, 0);
    auto* pool = reinterpret_cast<PoolHeader*>(buffer.data());
    // Runs one engine from init to release with the given allocation failing, 0 meaning none, and
    // returns how many allocations were counted.
    const auto session = [&](int32_t failAt) {
        stitch_fakes().reset();
        stitch_fakes().watchPool = pool;
        stitch_fakes().failAt = failAt;
        frames.clear();
        frames.reserve(5);
        const int32_t init =
            YRN_Init(&engine, buffer.data(), int32_t(buffer.size() * 8), 0, 60.0f, 45.0f, 64, 48, QIMR_PAF_NV21, 0, 5);
        EXPECT_TRUE(init == MERR_NONE || init == MERR_NO_MEMORY) << init;
        if (init == MERR_NONE) {
            for (int32_t i = 0; i < 5; ++i) {
                const int32_t c = offer(i);
                // A frame may be refused for lack of memory, as invalid, or with 5 when an event
                // cannot be made. The session goes on after a refusal, so later calls meet the
                // state it left.
                EXPECT_TRUE(c == MERR_NONE || c == MERR_INVALID_PARAM || c == MERR_NO_MEMORY || c == 5) << c;
            }
            QimrImage* r = nullptr;
            const int32_t s = YRN_Stitch(engine, &r);
            EXPECT_TRUE(s == MERR_NONE || s == MERR_INVALID_PARAM || s == MERR_NO_MEMORY) << s;
            YRN_Unit(&engine);
        } else {
            EXPECT_EQ(engine, nullptr);
        }
        EXPECT_EQ(stitch_fakes().live, 0) << "fail at " << failAt;
        return stitch_fakes().allocs.load();
    };
    // The run without failures gives the number of allocations, which sets the range for k.
    const int32_t total = session(0);
    // Guards the loop below: if the fakes counted few or no allocations, it would pass while
    // testing next to nothing.
    ASSERT_GT(total, 40);
    for (int32_t k = 1; k <= total; ++k) session(k);
}

}  // namespace
