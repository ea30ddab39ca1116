// Render worker against recording projections (linked with --wrap): which capture each job renders
// with which projection and progress range, where the list ends, what is skipped, and the signal.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render_worker_fixture.h"

namespace {

enum Which { kCylHorz, kCylVert, kSphHorz, kSphVert };
// One recorded projection call. The block is kept for comparing its address with a slot's; k is
// the capture index, start and end the progress range.
struct Call {
    Which which;
    SBMImageAndMaskBlock* block;
    int32_t k, start, end;
};
// The log and the counter are plain globals without a lock, so these tests run the worker on the
// test's own thread.
std::vector<Call> g_calls;
int32_t g_signals = 0;
// Indexed by capture, so the address a slot ends up with tells which capture was rendered into it.
MMBitMask g_masks[DRML_MAX_CAPTURES];

int32_t record(Which w, SBMImageAndMaskBlock* b, MMBitMask** mask, int32_t k, int32_t s, int32_t e) {
    g_calls.push_back({w, b, k, s, e});
    *mask = &g_masks[k];
    return MERR_NONE;
}

}  // namespace

extern "C" {
// The linker's --wrap sends calls of the named function to its __wrap_ version and keeps the
// original reachable as __real_. This works on exact symbol names, hence extern "C".
int32_t __wrap_YRN_PMMProject2CylinderHorzForMT(SBMImageAndMaskBlock* b, MMBitMask** m, const QimrImage*,
                                                const DRML_FrameRecord*, MLMLayoutCtx*, int32_t k, int32_t s, int32_t e) {
    return record(kCylHorz, b, m, k, s, e);
}
int32_t __wrap_YRN_PMMProject2CylinderVertForMT(SBMImageAndMaskBlock* b, MMBitMask** m, const QimrImage*,
                                                const DRML_FrameRecord*, MLMLayoutCtx*, int32_t k, int32_t s, int32_t e) {
    return record(kCylVert, b, m, k, s, e);
}
int32_t __wrap_YRN_PMMProject2SphereHorzForMT(SBMImageAndMaskBlock* b, MMBitMask** m, const QimrImage*,
                                              const DRML_FrameRecord*, MLMLayoutCtx*, int32_t k, int32_t s, int32_t e) {
    return record(kSphHorz, b, m, k, s, e);
}
int32_t __wrap_YRN_PMMProject2SphereVertForMT(SBMImageAndMaskBlock* b, MMBitMask** m, const QimrImage*,
                                              const DRML_FrameRecord*, MLMLayoutCtx*, int32_t k, int32_t s, int32_t e) {
    return record(kSphVert, b, m, k, s, e);
}
int32_t __real_YRN_MEventSignal(MEvent e);
// Counts the signal and still passes it on, so the event is really set.
int32_t __wrap_YRN_MEventSignal(MEvent e) {
    ++g_signals;
    __real_YRN_MEventSignal(e);
    return 7;  // the worker hands back whatever the signal answers
}
}

namespace {

class RenderWorker : public ::testing::Test {
protected:
    // The globals outlive a test, so each one starts by clearing them. The masks need no reset, as
    // only their addresses are compared.
    void SetUp() override {
        g_calls.clear();
        g_signals = 0;
    }
};

// Has to be set for the worker to hand out a range other than 0, 0; the recording projections do
// not call it.
int32_t progress_cb(int32_t, void*) { return 0; }

TEST_F(RenderWorker, NegativeFirstJobEndsAtOnceAndSignals) {
    worker_test::Captures c(3);
    c.set_jobs({});
    PMMRenderThreadArg a = c.arg();
    EXPECT_EQ(RenderProjectThread(&a), 7);
    EXPECT_EQ(g_signals, 1);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(c.ctx->i32NextRenderJob, 0) << "the end marker stays for the other workers";
    EXPECT_EQ(c.slots[0].pMask, nullptr);
}

// With four captures, jobs 0, 1 and 3 mean captures 3, 2 and 0. Capture 2 has zero width, so job 1
// is passed over and the worker goes on to job 3.
TEST_F(RenderWorker, RendersEachJobsCaptureIntoItsSlotAndSkipsEmptyRectangles) {
    worker_test::Captures c(4);
    c.set_rect(2, {5, 5, 5, 9});  // slot 1's capture: empty
    c.set_jobs({0, 1, 3});
    PMMRenderThreadArg a = c.arg();
    EXPECT_EQ(RenderProjectThread(&a), 7);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].k, 3);
    EXPECT_EQ(g_calls[0].block, c.slots[0].pBlock);
    EXPECT_EQ(g_calls[1].k, 0);
    EXPECT_EQ(g_calls[1].block, c.slots[3].pBlock);
    EXPECT_EQ(c.slots[0].pMask, &g_masks[3]);
    EXPECT_EQ(c.slots[1].pMask, nullptr) << "skipped capture leaves its slot";
    EXPECT_EQ(c.slots[3].pMask, &g_masks[0]);
    EXPECT_EQ(g_signals, 1);
}

// Unlike an empty rectangle, a missing block stops the loop: job 0 renders capture 2, job 1 is
// taken off the list and ends the worker, and job 2 stays there. The done signal is still sent, so
// a waiting caller does not hang.
TEST_F(RenderWorker, SlotWithoutBlockEndsTheWorker) {
    worker_test::Captures c(3);
    c.slots[1].pBlock = nullptr;
    c.set_jobs({0, 1, 2});
    PMMRenderThreadArg a = c.arg();
    RenderProjectThread(&a);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].k, 2);
    EXPECT_EQ(c.ctx->i32NextRenderJob, 2);
    EXPECT_EQ(g_signals, 1);
}

// Surface 1 chooses by projection mode and ignores the vertical flag; surface 2 chooses by the
// flag and ignores the mode. Other combinations in the table render nothing but still signal.
TEST_F(RenderWorker, SurfaceAndModeChooseTheProjection) {
    struct Case {
        int32_t surface, mode, vertical;
        int expected;  // -1: nothing rendered
    } cases[] = {
        {1, YRN_PROJMODE_HORZ_CYLINDER, 1, kCylHorz}, {1, YRN_PROJMODE_VERT_CYLINDER, 0, kCylVert},
        {2, 0, 0, kSphHorz},  {2, 7, 1, kSphVert}, {1, 2, 0, -1}, {3, 0, 0, -1}, {0, 0, 0, -1},
    };
    for (const Case& t : cases) {
        // The framework calls SetUp once per test, so each case clears the log and counter itself.
        SetUp();
        worker_test::Captures c(2);
        c.ctx->i32Surface = t.surface;
        c.ctx->i32ProjectionMode = t.mode;
        c.ctx->i32VerticalFlag = t.vertical;
        c.set_jobs({1});
        PMMRenderThreadArg a = c.arg();
        RenderProjectThread(&a);
        if (t.expected < 0) {
            EXPECT_TRUE(g_calls.empty()) << t.surface << " " << t.mode;
            EXPECT_EQ(c.slots[1].pMask, nullptr);
        } else {
            ASSERT_EQ(g_calls.size(), 1u) << t.surface << " " << t.mode;
            EXPECT_EQ(g_calls[0].which, t.expected);
            EXPECT_EQ(g_calls[0].k, 0);
        }
        EXPECT_EQ(g_signals, 1);
    }
}

// With five captures a position step moves the range by 25, and the end lies 22 after the start:
// position 1 gives 0 to 22, position 4 gives 75 to 97. Position 0 falls one step below zero,
// giving -25 to -3.
TEST_F(RenderWorker, ProgressRangeByBlendPosition) {
    worker_test::Captures c(5);
    c.ctx->fnProgress = progress_cb;
    // Positions 1, 4, none (keeps the previous range), 0.
    c.set_jobs({0, 1, 2, 3}, {1, 4, -1, 0});
    PMMRenderThreadArg a = c.arg();
    RenderProjectThread(&a);
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[0].start, 0);
    EXPECT_EQ(g_calls[0].end, 22);
    EXPECT_EQ(g_calls[1].start, 75);
    EXPECT_EQ(g_calls[1].end, 97);
    EXPECT_EQ(g_calls[2].start, 75);
    EXPECT_EQ(g_calls[2].end, 97);
    EXPECT_EQ(g_calls[3].start, -25);  // integer division toward zero
    EXPECT_EQ(g_calls[3].end, -3);
}

TEST_F(RenderWorker, WithoutCallbackTheRangeStaysEmpty) {
    worker_test::Captures c(5);
    c.set_jobs({0, 1}, {3, 4});
    PMMRenderThreadArg a = c.arg();
    RenderProjectThread(&a);
    ASSERT_EQ(g_calls.size(), 2u);
    // The bitwise or is zero only if both ends are zero.
    for (const Call& call : g_calls) EXPECT_EQ(call.start | call.end, 0);
}

// A single capture leaves no steps to divide the progress into, so the range is 0, 0 even with a
// callback, and the capture is still rendered.
TEST_F(RenderWorker, OneCaptureGetsRangeZeroZero) {
    worker_test::Captures c(1);
    c.ctx->fnProgress = progress_cb;
    c.set_jobs({0}, {0});
    PMMRenderThreadArg a = c.arg();
    RenderProjectThread(&a);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].start, 0);
    EXPECT_EQ(g_calls[0].end, 0);
    EXPECT_EQ(c.slots[0].pMask, &g_masks[0]);
}

// A null argument has no event to signal. Without slot captures the worker signals but leaves the
// list alone, so job 0 is still there for the last call. That call has no event: it renders job 0,
// then reports the invalid parameter.
TEST_F(RenderWorker, MissingArgumentsRenderNothing) {
    EXPECT_EQ(RenderProjectThread(nullptr), MERR_INVALID_PARAM);
    worker_test::Captures c(2);
    c.set_jobs({0});
    PMMRenderThreadArg a = c.arg();
    a.pi32SlotCaptures = nullptr;
    EXPECT_EQ(RenderProjectThread(&a), 7);
    a = c.arg();
    a.pDoneEvent = nullptr;
    EXPECT_EQ(RenderProjectThread(&a), MERR_INVALID_PARAM);
    EXPECT_EQ(g_calls.size(), 1u) << "without slot captures nothing is taken off the list";
    EXPECT_EQ(g_signals, 1);
}

}  // namespace
