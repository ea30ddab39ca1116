// Opening and closing the capture session against the fake stitch and face engines: what is
// refused, what the stitch engine is handed, and that a failure or a close leaves nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "support/session_param.h"
#include "support/capture_fakes.h"
#include "support/log_capture.h"
#include "zvt_engine.h"
#include "zvt_platform.h"

namespace {

using zvt_test::capture_fakes;

// 1280 x 720 frames, 60 degrees along the width, 120 degrees of panorama: length 2592, 5 captures.
constexpr int32_t kHdBlockSize = 61061120;

// Lists the kernel's directory of this process's threads, one entry per thread including the
// caller. Names that start with a dot are the directory's own entries and are skipped. If the
// directory cannot be opened the result is 0.
int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A joined thread can linger in the task list for a moment.
int settled_thread_count(int expected) {
    int n = thread_count();
    // Waits at most 200 * 10 ms = 2 s. The last count is returned even if it never matched, so the
    // caller's comparison shows the real number.
    for (int i = 0; i < 200 && n != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = thread_count();
    }
    return n;
}

uint8_t* host_block(size_t bytes) {
    // Kept for the whole run and only ever enlarged, so the large block is not allocated anew per
    // test. The 64-bit elements align it to 8 bytes. Growing may move the storage, so a pointer
    // from an earlier call must not be used after asking for more, and old contents remain when it
    // is reused.
    static std::vector<uint64_t> storage;
    if (storage.size() * 8 < bytes) storage.assign((bytes + 7) / 8, 0);
    return reinterpret_cast<uint8_t*>(storage.data());
}

// With a null block the size is still passed on, but the session then takes its memory from the C
// heap.
QRBInitParam hd_param(uint8_t* block, int32_t size) {
    QRBInitParam p = zvt_test::session_param(1280, 720, 1280, 720, 2592);
    p.pu8MemBlock = block;
    p.i32MemBlockSize = size;
    return p;
}

// A recognisable non-null value that is compared but never followed. If it is still there after a
// refused open, the call did not write to the caller's handle; starting from null could not tell
// that from a handle set to null.
QRBHandle sentinel() { return reinterpret_cast<QRBHandle>(uintptr_t(0x5a5a5a50)); }

// Gives a test clean fakes, an empty sensor feed and a thread count to return to. Tests that
// expect an open session keep it in h_, so that it is closed even when an assertion ends the test
// early; refused opens mostly use a local handle holding the sentinel.
class CaptureSession : public ::testing::Test {
protected:
    void SetUp() override {
        capture_fakes().reset();
        ZVTSensorFeed_Reset();
        // Taken before a session exists, so threads that were already running are not counted as
        // left over.
        threads_ = thread_count();
    }
    void TearDown() override {
        // The session is closed before the fakes are reset, while their counts still belong to it.
        // Since one session can be open at a time, one left behind would make the following tests
        // fail too.
        if (h_) QRB_Uninit(&h_);
        capture_fakes().reset();
        ZVTSensorFeed_Reset();
    }
    // Nothing of a session is left: allocations, threads, engines, the stitch block.
    void expect_nothing_left(const char* what) {
        auto& f = capture_fakes();
        EXPECT_EQ(f.live_allocs(), 0u) << what;
        EXPECT_EQ(f.liveStitchEngines, 0) << what;
        EXPECT_EQ(f.liveFaceEngines, 0) << what;
        EXPECT_EQ(pu8NimbrelBuffer, nullptr) << what;
        EXPECT_EQ(settled_thread_count(threads_), threads_) << what;
    }
    QRBHandle h_ = nullptr;
    int threads_ = 0;
};

TEST_F(CaptureSession, RefusedParametersMakeNothing) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*edit)(QRBInitParam&);
    };
    const Case cases[] = {
        {"source width 0", [](QRBInitParam& p) { p.i32SrcWidth = 0; }},
        {"source height 0", [](QRBInitParam& p) { p.i32SrcHeight = 0; }},
        {"thumbnail height 0", [](QRBInitParam& p) { p.i32ThumbHeight = 0; }},
        {"preview width 0", [](QRBInitParam& p) { p.i32PreviewWidth = 0; }},
        {"preview height -1", [](QRBInitParam& p) { p.i32PreviewHeight = -1; }},
        {"orientation 45", [](QRBInitParam& p) { p.i32DeviceOrientation = 45; }},
        {"block of size 0", [](QRBInitParam& p) { p.pu8MemBlock = nullptr, p.i32MemBlockSize = 0; }},
        {"margin 1", [](QRBInitParam& p) { p.fAbnormalMargin = 1.0f; }},
        // Used at factor 1: the tracker needs a width that is a multiple of 4 and an even height.
        {"preview 321 x 240", [](QRBInitParam& p) { p.i32PreviewWidth = 321, p.i32PreviewHeight = 240; }},
        {"preview 322 x 240", [](QRBInitParam& p) { p.i32PreviewWidth = 322, p.i32PreviewHeight = 240; }},
        {"preview 320 x 239", [](QRBInitParam& p) { p.i32PreviewWidth = 320, p.i32PreviewHeight = 239; }},
    };
    for (const Case& c : cases) {
        // Every case starts again from valid parameters, so its one edit is the sole reason for
        // the refusal.
        QRBInitParam p = hd_param(nullptr, kHdBlockSize);
        c.edit(p);
        QRBHandle h = sentinel();
        EXPECT_EQ(QRB_Init(&p, &h), MERR_INVALID_PARAM) << c.what;
        EXPECT_EQ(h, sentinel()) << c.what;
        // An empty list means the refusal came before the stitch engine was called at all.
        EXPECT_TRUE(capture_fakes().inits.empty()) << c.what;
        expect_nothing_left(c.what);
    }
    // A source the hand-over cannot make NV21 would never reach the stitch engine.
    for (const uint32_t format : {uint32_t(QIMR_PAF_I420), uint32_t(QIMR_PAF_RGBA8888), 0u}) {
        QRBInitParam p = hd_param(nullptr, kHdBlockSize);
        p.u32SrcPixelFormat = format;
        QRBHandle h = sentinel();
        EXPECT_EQ(QRB_Init(&p, &h), MERR_UNSUPPORTED_FORMAT) << format;
        EXPECT_EQ(h, sentinel());
        EXPECT_TRUE(capture_fakes().inits.empty());
        expect_nothing_left("source format");
    }
    QRBInitParam p = hd_param(nullptr, kHdBlockSize);
    QRBHandle h = sentinel();
    EXPECT_EQ(QRB_Init(nullptr, &h), MERR_INVALID_PARAM);
    EXPECT_EQ(h, sentinel());
    EXPECT_EQ(QRB_Init(&p, nullptr), MERR_INVALID_PARAM);
}

TEST_F(CaptureSession, OddPreviewAtFactorOneIsRefusedByTheParts) {
    // Must exist before QRB_Init to catch its messages. The return code is the same as for a bad
    // parameter found early, so the log line is what shows how far the open came.
    zvt_test::LogCapture log;
    QRBInitParam p = hd_param(nullptr, kHdBlockSize);
    p.i32PreviewWidth = 322;
    p.i32PreviewHeight = 240;
    EXPECT_EQ(QRB_Init(&p, &h_), MERR_INVALID_PARAM);
    EXPECT_TRUE(log.contains("Protect input error.\n"));
    // The height stays at 240, so the width alone decides: 322 is not a multiple of 4, while 320
    // is.
    p.i32PreviewWidth = 320;
    ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE);
    EXPECT_EQ(h_->i32TrackWidth, 320);
}

TEST_F(CaptureSession, ThirtyOneCapturesAreRefusedByTheStitchEngine) {
    // The announced size is the largest a signed 32-bit value holds, so the capture count is the
    // reason for the refusal and not a lack of memory.
    QRBInitParam p = hd_param(nullptr, 0x7fffffff);
    p.i32ResultLength = 16640;  // half 7680, 15 steps of 512 each side: 31 captures
    QRBHandle h = sentinel();
    EXPECT_EQ(QRB_Init(&p, &h), MERR_INVALID_PARAM);
    EXPECT_EQ(h, sentinel());
    // Here the stitch engine was reached before the refusal, so the parts made earlier had to be
    // taken down again.
    ASSERT_EQ(capture_fakes().inits.size(), 1u);
    EXPECT_EQ(capture_fakes().inits[0].nMaxImageCount, 31);
    expect_nothing_left("31 captures");
    // (15616 - 1280) / 2 = 7168, which is 14 steps of 512 on each side, and with the middle frame
    // 2 * 14 + 1 = 29.
    p.i32ResultLength = 15616;  // 29 captures
    ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE);
    // The record was not reset after the refused open, so this one is the second entry.
    EXPECT_EQ(capture_fakes().inits[1].nMaxImageCount, 29);
}

TEST_F(CaptureSession, StitchAndFaceEnginesGetThePlan) {
    auto& f = capture_fakes();
    uint8_t* block = host_block(kHdBlockSize);
    // Set beforehand so that the check after the open can show that QRB_Init turns it off.
    g_bDumpImage = 1;
    QRBInitParam p = hd_param(block, kHdBlockSize);
    ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE);
    ASSERT_NE(h_, nullptr);
    EXPECT_EQ(g_bDumpImage, 0);
    ASSERT_EQ(f.inits.size(), 1u);
    const zvt_test::YrnInitCall& c = f.inits[0];
    // The stitch engine gets the address of the field in the engine record itself, so its handle
    // lands there directly.
    EXPECT_EQ(c.phStitchEngine, &h_->hStitchEngine);
    EXPECT_NE(h_->hStitchEngine, nullptr);
    EXPECT_EQ(c.pBuffer, pu8NimbrelBuffer);
    ASSERT_NE(c.pBuffer, nullptr);
    EXPECT_GE(static_cast<uint8_t*>(c.pBuffer), block);
    // Together with the line above, this places the whole stitch buffer inside the host's block,
    // its end included.
    EXPECT_LE(static_cast<uint8_t*>(c.pBuffer) + c.i32BufferSize, block + kHdBlockSize);
    EXPECT_EQ(c.i32BufferSize, 45045760);
    EXPECT_EQ(c.bVert, 0);
    EXPECT_EQ(c.fViewAngleH, 60.0f);
    EXPECT_EQ(c.fViewAngleV, 36.0f);
    EXPECT_EQ(c.i32Width, 1280);
    EXPECT_EQ(c.i32Height, 720);
    EXPECT_EQ(c.u32PixelFormat, uint32_t(QIMR_PAF_NV21));
    EXPECT_EQ(c.bOneSided, 0);
    EXPECT_EQ(c.nMaxImageCount, 5);

    // Four parts, each on its own slice of the host's block, in the order sweep, track, stitch, face.
    ASSERT_NE(h_->pLumidorParam, nullptr);
    ASSERT_NE(h_->pTrackParam, nullptr);
    ASSERT_NE(h_->pStitchParam, nullptr);
    ASSERT_NE(h_->pFaceCheckParam, nullptr);
    // The fifth entry is the engine record, which lies above the four parts. The comparison is
    // strict, so two parts at one address would fail as well.
    const uint8_t* parts[] = {reinterpret_cast<uint8_t*>(h_->pLumidorParam), reinterpret_cast<uint8_t*>(h_->pTrackParam),
                              reinterpret_cast<uint8_t*>(h_->pStitchParam),
                              reinterpret_cast<uint8_t*>(h_->pFaceCheckParam), reinterpret_cast<uint8_t*>(h_)};
    for (int i = 0; i < 5; ++i) {
        EXPECT_GE(parts[i], block) << i;
        EXPECT_LT(parts[i], block + kHdBlockSize) << i;
        if (i > 0) {
            EXPECT_LT(parts[i - 1], parts[i]) << i;
        }
    }
    EXPECT_EQ(h_->pLumidorParam->i32CaptureCount, 5);
    // Beyond the first frame (2592 - 1280) / 2 = 656 pixels remain on each side. One step of 512
    // is too short, so there are two targets a side and 2 + 1 + 2 = 5 captures.
    EXPECT_EQ(h_->pLumidorParam->stUnit1.i32TargetCount, 2);
    EXPECT_EQ(h_->pTrackParam->TrackImage.i32Width, 320);
    EXPECT_EQ(h_->pStitchParam->i32MarginY, 64);
    EXPECT_NE(h_->pTrackParam->NDKSensor.hThread, MThread{});
    const KVNEFaceCheckParameter* face = h_->pFaceCheckParam;
    EXPECT_EQ(f.hvxInits, 1);
    EXPECT_EQ(f.lastHvxInitManager, face->hFaceBuffer);
    EXPECT_NE(face->hFaceBuffer, nullptr);
    EXPECT_EQ(face->hFotBuffer, face->hFaceBuffer);
    EXPECT_EQ((std::vector<int32_t>{f.lastHvxPriority, f.lastHvxScale, f.lastHvxMaxFaces}),
              (std::vector<int32_t>{8, 8, 5}));
    EXPECT_NE(face->hFaceEngine, nullptr);
    EXPECT_EQ(face->i32MaxCanthus, -1);
    EXPECT_EQ(face->i32MaxCanthus2, -1);

    // Saved now because the face part is gone after the close, and the face engine has to be
    // closed with the same memory manager it was opened with.
    const MMemMgr faceMgr = face->hFaceBuffer;
    EXPECT_EQ(QRB_Uninit(&h_), MERR_NONE);
    EXPECT_EQ(h_, nullptr);
    EXPECT_EQ(f.units, 1);
    EXPECT_EQ(f.hvxUninits, 1);
    EXPECT_EQ(f.lastHvxUninitManager, faceMgr);
    expect_nothing_left("after QRB_Uninit");
}

TEST_F(CaptureSession, SweepTypeAndModeReachTheStitchEngine) {
    struct Case {
        int32_t orientation, mode;
        float angleH, angleV;
        int32_t bVert, bOneSided, fixedDirection;
        // The angles the stitch engine should receive. One angle of 0 is enough to replace both
        // with 54.8 and 30.6: the third case gives 60 and 0, and its 60 is dropped too.
        float wantH, wantV;
    };
    const Case cases[] = {
        {90, LUMIDOR_MODE_ONE_SIDE_1, 60.0f, 36.0f, 1, 1, KVNE_DIR_Y_NEG, 60.0f, 36.0f},
        {270, LUMIDOR_MODE_ONE_SIDE_0, 60.0f, 36.0f, 1, 1, KVNE_DIR_Y_POS, 60.0f, 36.0f},
        {0, LUMIDOR_MODE_ONE_SIDE_0, 60.0f, 0.0f, 0, 1, KVNE_DIR_X_NEG, 54.8f, 30.6f},
        {180, LUMIDOR_MODE_STILL_CAPTURE, 0.0f, 36.0f, 0, 0, KVNE_DIR_UNKNOWN, 54.8f, 30.6f},
    };
    for (const Case& c : cases) {
        // Clears the earlier cases' calls, so entry 0 belongs to this one.
        capture_fakes().reset();
        QRBInitParam p = hd_param(nullptr, 0x7fffffff);
        p.i32DeviceOrientation = c.orientation;
        p.i32SweepMode = c.mode;
        p.fViewAngleH = c.angleH;
        p.fViewAngleV = c.angleV;
        // A vertical sweep runs along the 720-pixel side, so its length is 2.5 * 720 = 1800
        // instead of the landscape 2592.
        if (c.orientation == 90 || c.orientation == 270) p.i32ResultLength = 1800;
        ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE) << c.orientation;
        ASSERT_EQ(capture_fakes().inits.size(), 1u);
        const zvt_test::YrnInitCall& y = capture_fakes().inits[0];
        EXPECT_EQ(y.bVert, c.bVert) << c.orientation;
        EXPECT_EQ(y.bOneSided, c.bOneSided) << c.orientation;
        // An exact comparison of floats: the angles have to arrive unrounded and unconverted.
        EXPECT_EQ(y.fViewAngleH, c.wantH) << c.orientation;
        EXPECT_EQ(y.fViewAngleV, c.wantV) << c.orientation;
        EXPECT_EQ(y.pBuffer, nullptr);  // the C heap
        EXPECT_EQ(h_->pLumidorParam->i32FirstDirection, c.fixedDirection) << c.orientation;
        EXPECT_EQ(h_->pStitchParam->i32Direction, c.fixedDirection) << c.orientation;
        EXPECT_EQ(h_->hEngineBuffer, nullptr);
        EXPECT_EQ(h_->pFaceCheckParam->hFaceBuffer, nullptr);
        // A fatal check, because the next case could not open while this session is still there.
        ASSERT_EQ(QRB_Uninit(&h_), MERR_NONE);
    }
}

TEST_F(CaptureSession, OneSessionAtATime) {
    QRBInitParam p = hd_param(nullptr, 0x7fffffff);
    ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE);
    QRBHandle second = sentinel();
    EXPECT_EQ(QRB_Init(&p, &second), MERR_INVALID_PARAM);
    EXPECT_EQ(second, sentinel());
    // Still the one call from the first open: the second was turned away before it reached the
    // stitch engine.
    EXPECT_EQ(capture_fakes().inits.size(), 1u);
    EXPECT_EQ(JQV_Init(&p, &second), MERR_INVALID_PARAM);
    // A handle that is not the session's is not released.
    KVNEEngine other;
    // A zeroed record at a valid address, so the refusal rests on its not being the open session
    // and not on a null handle.
    std::memset(&other, 0, sizeof other);
    QRBHandle foreign = &other;
    EXPECT_EQ(QRB_Uninit(&foreign), MERR_INVALID_PARAM);
    EXPECT_EQ(foreign, &other);
    EXPECT_EQ(JQV_Uninit(&h_), MERR_NONE);  // the same entries
    EXPECT_EQ(h_, nullptr);
    ASSERT_EQ(JQV_Init(&p, &h_), MERR_NONE);
    EXPECT_EQ(QRB_Uninit(&h_), MERR_NONE);
}

TEST_F(CaptureSession, UninitWithoutSessionGivesTwoAndKeepsTheLockUsable) {
    EXPECT_EQ(QRB_Uninit(nullptr), MERR_INVALID_PARAM);
    QRBHandle none = nullptr;
    EXPECT_EQ(QRB_Uninit(&none), MERR_INVALID_PARAM);
    // The lock was neither left held nor destroyed.
    EXPECT_EQ(pthread_mutex_trylock(&synQRBVariable), 0);
    // Given back at once, so that the session calls below find the lock free.
    pthread_mutex_unlock(&synQRBVariable);
    QRBInitParam p = hd_param(nullptr, 0x7fffffff);
    ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE);
    EXPECT_EQ(QRB_Uninit(&h_), MERR_NONE);
    EXPECT_EQ(QRB_Uninit(&h_), MERR_INVALID_PARAM);  // closed already
}

TEST_F(CaptureSession, EachAllocationFailingInTurnLeavesNothing) {
    auto& f = capture_fakes();
    for (bool withBlock : {true, false}) {
        // The host's block and the C heap are separate ways to get memory, so the whole series
        // runs once for each.
        uint8_t* block = withBlock ? host_block(kHdBlockSize) : nullptr;
        int32_t failed = 0;
        // k is the number of the allocation that fails. The loop ends at the first k an open does
        // not reach: if an open made 20 allocations, k = 21 would leave allocCalls at 20 and stop
        // it. The 500 is just an upper bound.
        for (int32_t k = 1; k < 500; ++k) {
            // The call count starts over, so k refers to the allocations of this open alone.
            f.reset();
            f.allocFailAt = k;
            QRBInitParam p = hd_param(block, kHdBlockSize);
            QRBHandle h = sentinel();
            const int32_t res = QRB_Init(&p, &h);
            if (f.allocCalls < k) {  // every allocation passed
                ASSERT_EQ(res, MERR_NONE);
                EXPECT_EQ(QRB_Uninit(&h), MERR_NONE);
                break;
            }
            // The task pool is optional: without its memory the session runs on the host's thread.
            if (res == MERR_NONE) {
                EXPECT_EQ(h->pParallelEngine, nullptr) << "allocation " << k;
                EXPECT_EQ(QRB_Uninit(&h), MERR_NONE);
            } else {
                ++failed;
                EXPECT_EQ(res, MERR_NO_MEMORY) << "allocation " << k;
                EXPECT_EQ(h, sentinel()) << "allocation " << k;
            }
            expect_nothing_left(("allocation " + std::to_string(k)).c_str());
        }
        // Guards the test itself: if the failure hook never fired, the first round would succeed
        // and the loop would end with nothing tried.
        EXPECT_GE(failed, 8) << (withBlock ? "host block" : "C heap");
    }
}

TEST_F(CaptureSession, FailingEnginesLeaveNothing) {
    auto& f = capture_fakes();
    uint8_t* block = host_block(kHdBlockSize);
    QRBInitParam p = hd_param(block, kHdBlockSize);
    QRBHandle h = sentinel();
    // The face engine's own code comes back from QRB_Init unchanged. No stitch call is recorded,
    // which shows that the face engine is opened first.
    f.hvxInitCode = 1;  // a model table that does not load
    EXPECT_EQ(QRB_Init(&p, &h), 1);
    EXPECT_EQ(h, sentinel());
    EXPECT_TRUE(f.inits.empty());
    expect_nothing_left("face engine");
    f.reset();
    f.yrnInitCode = MERR_NO_MEMORY;
    EXPECT_EQ(QRB_Init(&p, &h), MERR_NO_MEMORY);
    EXPECT_EQ(h, sentinel());
    // By the time the stitch engine fails the face engine is open, so it has to be closed exactly
    // once on the way out.
    EXPECT_EQ(f.hvxUninits, 1);
    expect_nothing_left("stitch engine");
    // Without its gyroscope thread the session still opens (motion then comes from the flow).
    f.reset();
    // Counts thread starts from 1, as allocFailAt does for allocations. The handle then stays
    // empty, and the close has to cope with a thread that never ran.
    f.threadFailAt = 1;
    ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE);
    EXPECT_EQ(h_->pTrackParam->NDKSensor.hThread, MThread{});
    EXPECT_EQ(QRB_Uninit(&h_), MERR_NONE);
    expect_nothing_left("gyroscope thread");
}

TEST_F(CaptureSession, RepeatedSessionsOnOneBlockDoNotGrow) {
    auto& f = capture_fakes();
    uint8_t* block = host_block(kHdBlockSize);
    QRBInitParam p = hd_param(block, kHdBlockSize);
    // A stale stitch block pointer is not the session's: it is neither used nor freed.
    uint8_t stale[16];
    void* firstBuffer = nullptr;
    for (int round = 0; round < 4; ++round) {
        // Set again before every open, since the close leaves the pointer null.
        pu8NimbrelBuffer = stale;
        ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE) << round;
        const zvt_test::YrnInitCall& c = f.inits.back();
        EXPECT_NE(c.pBuffer, static_cast<void*>(stale));
        if (round == 0) firstBuffer = c.pBuffer;
        // The same address in every round means the closed session gave its space back. A
        // remainder left in the block could push the next buffer elsewhere or use the block up.
        EXPECT_EQ(c.pBuffer, firstBuffer) << round;
        ASSERT_EQ(QRB_Uninit(&h_), MERR_NONE);
        EXPECT_EQ(f.live_allocs(), 0u) << round;
        EXPECT_EQ(pu8NimbrelBuffer, nullptr);
    }
    EXPECT_EQ(f.inits.size(), 4u);
}

TEST_F(CaptureSession, SmallFramesOpenOnTheSizeUserConfigReports) {
    // Below 921,600 pixels the reported memory size covers the stitch block QRB_Init plans.
    struct Case {
        int32_t w, h, orientation;
    };
    for (const Case& c : {Case{640, 480, 0}, Case{800, 600, 0}, Case{640, 480, 90}, Case{1280, 720, 0}}) {
        capture_fakes().reset();
        const bool vert = c.orientation == 90;
        float angle = 0.0f;
        int32_t count = 0, length = 0, memory = 0;
        // The field of view and the wanted panorama angle are both given along the sweep, so a
        // vertical sweep passes the height constant twice.
        ASSERT_EQ(QRB_UserConfig(c.w, c.h, 60.0f, vert ? LUMIDOR_ANGLE_HEIGHT : LUMIDOR_ANGLE_WIDTH, 120.0f,
                                 vert ? LUMIDOR_ANGLE_HEIGHT : LUMIDOR_ANGLE_WIDTH, c.orientation, 9, 0, &angle,
                                 &count, &length, &memory),
                  MERR_NONE);
        uint8_t* block = host_block(size_t(memory));
        // The announced size is the reported one, even if the shared storage is larger from an
        // earlier test, so the open has to manage with exactly that much.
        QRBInitParam p = hd_param(block, memory);
        p.i32SrcWidth = p.i32PreviewWidth = c.w;
        p.i32SrcHeight = p.i32PreviewHeight = c.h;
        p.i32ResultLength = length;
        p.i32DeviceOrientation = c.orientation;
        ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE) << c.w << "x" << c.h << " in " << memory;
        // QRB_UserConfig and QRB_Init work out the capture count separately, the latter from the
        // length it was given, and the two have to agree.
        EXPECT_EQ(capture_fakes().inits[0].nMaxImageCount, count) << c.w << "x" << c.h;
        ASSERT_EQ(QRB_Uninit(&h_), MERR_NONE);
    }
}

TEST_F(CaptureSession, PartsFailingMidwayAreAllReleased) {
    auto& f = capture_fakes();
    KVNEModuleParam m;
    // Fields that are not set below stay zero instead of holding stack contents.
    std::memset(&m, 0, sizeof m);
    m.i32DeviceMode = LUMIDOR_LANSCAPE;
    m.u32ModeFlags = KVNE_MODE_TWO_SIDES;
    m.i32FixedDirection = KVNE_DIR_UNKNOWN;
    m.u32SrcPixelFormat = QIMR_PAF_NV21;
    m.i32TrackWidth = 320;
    m.i32TrackHeight = 180;
    m.fThumbScale = 0.5f;
    KVNELumidorParameter* l = nullptr;
    KVNETrackParameter* t = nullptr;
    KVNEStitchParameter* s = nullptr;
    KVNEFaceCheckParameter* fc = nullptr;
    // The face part is made last, so its failure comes when the other three exist and have to be
    // released again.
    f.hvxInitCode = 1;
    EXPECT_EQ(KVNE_InitialModule(&m, 5, 56, 0, &l, &t, &s, &fc), 1);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(fc, nullptr);
    expect_nothing_left("face part");
    // Without a face-check address the other three parts are made.
    f.reset();
    ASSERT_EQ(KVNE_InitialModule(&m, 5, 56, 0, &l, &t, &s, nullptr), MERR_NONE);
    EXPECT_EQ(f.hvxInits, 0);
    EXPECT_EQ(KVNE_Release(&l, &t, &s, nullptr), MERR_INVALID_PARAM);
    // Accepted although fc holds null: a part that was never made is fine, while a null address
    // for it was refused just above.
    EXPECT_EQ(KVNE_Release(&l, &t, &s, &fc), MERR_NONE);
    EXPECT_EQ(KVNE_Release(&l, &t, &s, &fc), MERR_NONE);  // twice is harmless
    EXPECT_EQ(l, nullptr);
    expect_nothing_left("released parts");
    EXPECT_EQ(KVNE_InitialModule(nullptr, 5, 56, 0, &l, &t, &s, &fc), MERR_INVALID_PARAM);
    EXPECT_EQ(KVNE_InitialModule(&m, 5, 56, 0, &l, nullptr, &s, &fc), MERR_INVALID_PARAM);
    EXPECT_EQ(KVNE_ReleaseFaceCheckParameter(nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(KVNE_InitialFaceCheckParameter(nullptr, &m), MERR_INVALID_PARAM);
}

}  // namespace
