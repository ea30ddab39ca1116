// Frame selection over scripted frame offsets: direction, reversal, the selection rules, the guidance
// codes of the tail and their precedence.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/log_capture.h"
#include "tests/engine/capture_engine.h"
#include "tests/engine/scripted_doubles.h"
#include "zvt_engine.h"

namespace {

using zvt_test::scripted_doubles;

// Outputs of one KVNE_SelectFrames call. offset is the engine's total offset with both signs
// turned: a total of (18, 0) comes back as x = -18.
struct Out {
    int32_t res;
    QimrPoint offset;
    int32_t select;
    QimrRect crop;
    int32_t dir;
};

// Tests call open() before anything else, because ce_ is null until then and L(), T() and E()
// dereference it. SetUp clears the scripted doubles, which open() leaves as they are, so a script
// queued before a second open() in the same test is still there.
class FrameSelection : public ::testing::Test {
protected:
    void SetUp() override {
        scripted_doubles().reset();
        scripted_doubles().pointCount = 0;  // no return-to-start copy
        ZVTSensorFeed_Reset();
        // No gyroscope is configured, so the motion comes from the scripted flow alone.
        ZVTSensorFeed_Configure(0, 1, 1);
    }
    void TearDown() override {
        ce_.reset();
        ZVTSensorFeed_Reset();
    }
    // Builds a fresh engine and a flat NV21 track image. Calling it again inside a loop drops the
    // sweep state of the previous case.
    void open(zvt_test::CaptureEngineConfig c = {}) {
        ce_.reset();  // one track part at a time
        ce_ = std::make_unique<zvt_test::CaptureEngine>(c);
        const int32_t w = c.trackW, h = c.trackH;
        // NV21 takes w * h luma bytes plus half as many chroma bytes: 57600 + 28800 for 320x180.
        // The plane pointers below are set after this assign because it may move the buffer. The
        // grey value does not matter, as the offsets are scripted.
        pixels_.assign(size_t(w) * h * 3 / 2, 0x50);
        img_ = QimrImage{};
        img_.u32PixelFormat = QIMR_PAF_NV21;
        img_.i32Width = w;
        img_.i32Height = h;
        img_.ppu8Plane[0] = pixels_.data();
        img_.ppu8Plane[1] = pixels_.data() + size_t(w) * h;
        img_.pi32Pitch[0] = img_.pi32Pitch[1] = w;
    }
    // One frame whose engine offset is (dx, dy) (the tracker's x is the negation), as QRB_Process
    // runs it; a selected frame is then taken as KVNE_AddImage takes it.
    Out frame(int32_t dx, int32_t dy, int32_t code = 0) {
        // The entry must be queued before the call that consumes it. frame(2, 0) queues x = -2 and
        // the engine's total grows by 2.
        scripted_doubles().flow.push_back({code, float(-dx), float(dy)});
        Out o{};
        KVNEEngine* e = ce_->e;
        o.res = KVNE_SelectFrames(e, &img_, e->i32FrameNumber, 0, &o.offset, &o.select, &o.crop, &o.dir);
        // The fixture calls KVNE_SelectFrames directly, so it has to advance the frame number
        // itself.
        ++e->i32FrameNumber;
        // ptSelectOffset gathers the motion since the last selected frame. Clearing it only on
        // selection lets small moves add up to a step: nine moves of 2 make 18. An unselected
        // frame must therefore leave it alone.
        if (o.select) {
            e->pLumidorParam->bStartUnit = 0;
            e->pTrackParam->ptSelectOffset = QimrPoint{0, 0};
        }
        return o;
    }
    KVNELumidorParameter* L() { return ce_->L(); }
    KVNETrackParameter* T() { return ce_->T(); }
    KVNEEngine* E() { return ce_->e; }
    // Past the first frame with the direction set.
    void sweeping(int32_t dir, bool secondSide = true) {
        // The first frame is played here so that the face check and the whole-frame selection are
        // over. With bSecondSide set, a total lying against the sweep is reported as
        // DIRECTION_ERROR and does not trigger a reversal.
        frame(0, 0);
        L()->i32CurDirection = L()->i32FirstDirection = dir;
        L()->bSecondSide = secondSide ? 1 : 0;
    }

    zvt_test::LogCapture log_;
    std::unique_ptr<zvt_test::CaptureEngine> ce_;
    // Owns the bytes that the planes of img_ point into.
    std::vector<uint8_t> pixels_;
    QimrImage img_{};
};

TEST_F(FrameSelection, FirstFrameIsSelectedWholeAndReportsTheFaceCheck) {
    open();
    scripted_doubles().faces.rects = {{20, 10, 200, 100}};
    // A stale value, to show that the first frame puts it back to -1.
    E()->pFaceCheckParam->i32MaxCanthus = 33;
    const Out o = frame(0, 70);  // a frame move that alone would raise EXTERN_THRESHOLD
    EXPECT_EQ(o.res, FACE_TOO_CLOSE);
    EXPECT_EQ(o.select, 1);
    EXPECT_EQ(o.crop.right, 320);
    EXPECT_EQ(o.crop.bottom, 180);
    EXPECT_EQ(o.crop.left, 0);
    EXPECT_EQ(o.dir, -1);
    EXPECT_EQ(L()->bStartUnit, 0);  // taken by the hand-over
    EXPECT_EQ(E()->pFaceCheckParam->i32MaxCanthus, -1);
    EXPECT_EQ(scripted_doubles().detectCalls, 1);
    EXPECT_EQ(o.offset.y, -70);
    // Moving back by 70 brings the total to 0, so the code can only come from the size of this
    // single move.
    const Out o2 = frame(0, -70);
    EXPECT_EQ(o2.res, EXTERN_THRESHOLD);  // later frames: no face check
    EXPECT_EQ(scripted_doubles().detectCalls, 1);
}

// The limit is the integer 320 / 18 = 17 and must be exceeded: a total of 16 leaves the direction
// at -1, 18 sets it. The same frame is already selected because its step since the first frame is
// 18, well above W/80 = 4.
TEST_F(FrameSelection, DirectionIsFoundPastAnEighteenthOfTheWidth) {
    open();
    frame(0, 0);
    for (int i = 1; i <= 8; ++i) {
        const Out o = frame(2, 0);  // totals 2 .. 16: W/18 = 17 not passed
        EXPECT_EQ(o.select, 0) << i;
        EXPECT_EQ(o.dir, -1);
        EXPECT_EQ(L()->i32CurDirection, -1);
    }
    const Out o = frame(2, 0);
    EXPECT_EQ(L()->i32CurDirection, KVNE_DIR_X_POS);
    EXPECT_EQ(L()->i32FirstDirection, KVNE_DIR_X_POS);
    EXPECT_EQ(o.dir, 1);
    EXPECT_EQ(o.select, 1);
    EXPECT_EQ(o.offset.x, -18);
    EXPECT_EQ(o.res, 0);
}

// On a height sweep the limit is H/10 = 32, again exclusive: -32 is not enough, -34 is.
// KVNE_DIR_Y_NEG is reported as 1, as KVNE_DIR_X_POS is.
TEST_F(FrameSelection, PortraitDirectionAndReport) {
    zvt_test::CaptureEngineConfig c;
    c.trackW = 180;
    c.trackH = 320;
    c.orientation = 90;
    open(c);
    frame(0, 0);
    EXPECT_EQ(frame(0, -32).dir, -1);  // H/10 = 32 not passed
    const Out o = frame(0, -2);
    EXPECT_EQ(L()->i32CurDirection, KVNE_DIR_Y_NEG);
    EXPECT_EQ(o.dir, 1);
    EXPECT_EQ(o.select, 1);
    EXPECT_EQ(o.offset.y, 34);
}

// Calls KVNE_UpdateCommonParameter directly, so step, total and rotation are set freely. A frame
// is selected when its step along the sweep reaches the lower limit and stays below the upper one,
// the drift across and the rotation stay below theirs, and the direction's unit is not done. For
// direction 0 that is a step of 4 to 105, |total.y| under 36 and |z| under 20.
TEST_F(FrameSelection, SelectionRulesOfBothAxes) {
    open();
    struct Case {
        int32_t dir;
        QimrPoint step, total;
        float z;
        int32_t done;  // bTargetDone of the direction's unit
        int32_t want;
    };
    // W 320, H 180: W/80 = 4, H/5 = 36, W/3 = 106; H/60 = 3, W/5 = 64, H/3 = 60.
    const Case cases[] = {
        {0, {4, 0}, {40, 0}, 0.0f, 0, 1},    {0, {3, 0}, {40, 0}, 0.0f, 0, 0},   {0, {105, 0}, {40, 0}, 0.0f, 0, 1},
        {0, {106, 0}, {40, 0}, 0.0f, 0, 0},  {0, {4, 0}, {40, 35}, 0.0f, 0, 1},  {0, {4, 0}, {40, -36}, 0.0f, 0, 0},
        {0, {4, 0}, {40, 0}, 19.9f, 0, 1},   {0, {4, 0}, {40, 0}, 20.0f, 0, 0},  {0, {4, 0}, {40, 0}, -20.0f, 0, 0},
        {0, {4, 0}, {40, 0}, 0.0f, 1, 0},    {1, {-4, 0}, {-40, 0}, 0.0f, 0, 1}, {1, {-3, 0}, {-40, 0}, 0.0f, 0, 0},
        {1, {4, 0}, {-40, 0}, 0.0f, 0, 0},   {2, {0, -3}, {0, -9}, 0.0f, 0, 1},  {2, {0, -2}, {0, -9}, 0.0f, 0, 0},
        {2, {0, -3}, {64, -9}, 0.0f, 0, 0},  {2, {0, -3}, {63, -9}, 0.0f, 0, 1}, {2, {0, -60}, {0, -9}, 0.0f, 0, 0},
        {3, {0, 3}, {0, 9}, 0.0f, 0, 1},     {3, {0, 3}, {0, 9}, 0.0f, 1, 0},    {3, {0, 59}, {0, 9}, 0.0f, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dir << " step " << c.step.x << "," << c.step.y << " total " << c.total.x
                                        << "," << c.total.y << " z " << c.z);
        L()->i32CurDirection = c.dir;
        // Directions 0 and 2 fill stUnit2, 1 and 3 fill stUnit1; a done flag on the wrong unit
        // would not block the selection.
        const bool second = c.dir == 0 || c.dir == 2;
        (second ? L()->stUnit2 : L()->stUnit1).bTargetDone = c.done;
        T()->fSumThetaZ = c.z;
        QimrPoint step = c.step, total = c.total;
        // Values the function would not produce, so a missed write shows up in the checks, also
        // when the frame is not selected.
        int32_t sel = 7, dir = 9;
        QimrRect crop{1, 1, 1, 1};
        ASSERT_EQ(KVNE_UpdateCommonParameter(E(), &img_, &step, &total, 0, &sel, &crop, &dir), MERR_NONE);
        EXPECT_EQ(sel, c.want);
        // This level returns the direction itself. The reporting as 0 or 1 is done in
        // KVNE_SelectFrames.
        EXPECT_EQ(dir, c.dir);
        EXPECT_EQ(crop.right, c.want ? 320 : 0);
        EXPECT_EQ(crop.bottom, c.want ? 180 : 0);
        // All cases share one engine, so a done flag left over would block the cases after it.
        L()->stUnit1.bTargetDone = L()->stUnit2.bTargetDone = 0;
    }
}

// Besides the ordinary step rule, the total along the sweep must lie between k and k + 1 target
// steps, both ends included. With a step of 50 and k = 1, totals 50 and 100 are selected, 49 and
// 101 are not; with k = 0 and a step of 30, 30 is and 31 is not.
TEST_F(FrameSelection, StillCaptureSelectsOnlyOnTheSpanBeforeTheNextTarget) {
    zvt_test::CaptureEngineConfig c;
    c.modeFlags = KVNE_MODE_TWO_SIDES | KVNE_MODE_STILL_CAPTURE;
    open(c);
    L()->i32StepX = 50;
    L()->i32StepY = 30;
    struct Case {
        int32_t dir, k;
        QimrPoint total;
        int32_t want;
    };
    const Case cases[] = {
        {0, 1, {50, 0}, 1},  {0, 1, {100, 0}, 1},  {0, 1, {49, 0}, 0},   {0, 1, {101, 0}, 0},
        {1, 2, {-100, 0}, 1}, {1, 2, {-150, 0}, 1}, {1, 2, {-99, 0}, 0}, {2, 1, {0, -30}, 1},
        {2, 1, {0, -61}, 0}, {3, 0, {0, 30}, 1},   {3, 0, {0, 31}, 0},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << cs.dir << " " << cs.k << " " << cs.total.x << "," << cs.total.y);
        L()->i32CurDirection = cs.dir;
        // Both units get the same index, so the case need not know which unit its direction uses.
        L()->stUnit1.i32TargetIndex = L()->stUnit2.i32TargetIndex = cs.k;
        // A step of 8 along the sweep passes the ordinary limits on both axes, which leaves the
        // span as the only thing that decides.
        QimrPoint step = {cs.dir == 0 ? 8 : (cs.dir == 1 ? -8 : 0), cs.dir == 2 ? -8 : (cs.dir == 3 ? 8 : 0)};
        QimrPoint total = cs.total;
        if (cs.dir >= 2) total.x = 0;
        int32_t sel = 0, dir = 0;
        QimrRect crop{};
        ASSERT_EQ(KVNE_UpdateCommonParameter(E(), &img_, &step, &total, 0, &sel, &crop, &dir), MERR_NONE);
        EXPECT_EQ(sel, cs.want);
    }
}

// In two-sided mode the start flag selects the first frame while the direction is still unknown;
// in one-sided mode it does so once the direction is set.
TEST_F(FrameSelection, DispatcherByStartFlagModeAndDirection) {
    struct Case {
        uint32_t flags;
        int32_t start, dir;
        int32_t sel, outDir;  // outDir: 99 when the caller's value stays
    };
    const Case cases[] = {
        {KVNE_MODE_TWO_SIDES, 1, -1, 1, -1},  // first head
        {KVNE_MODE_TWO_SIDES, 1, 0, 0, 0},    // the rule: step 2 is too short
        {KVNE_MODE_TWO_SIDES, 0, -1, 0, -1},  // unknown
        {KVNE_MODE_ONE_SIDE_1, 1, -1, 0, -1}, // nothing: the outputs keep the caller's values
        {KVNE_MODE_ONE_SIDE_1, 1, 0, 1, 0},   // first head
        {KVNE_MODE_ONE_SIDE_0, 0, 1, 0, 1},   // the rule
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.start << " " << c.dir);
        zvt_test::CaptureEngineConfig cfg;
        cfg.modeFlags = c.flags;
        open(cfg);
        L()->i32CurDirection = c.dir;
        // A step of 2 is below W/80 = 4, so a selected row got there through the start flag and
        // not through the step rule.
        QimrPoint step = {2, 0}, total = {2, 0};
        int32_t sel = 0, dir = 0;
        QimrRect crop{};
        ASSERT_EQ(KVNE_UpdateCommonParameter(E(), &img_, &step, &total, c.start, &sel, &crop, &dir), MERR_NONE);
        EXPECT_EQ(sel, c.sel);
        EXPECT_EQ(dir, c.outDir);
        if (c.sel) {
            EXPECT_EQ(crop.right, 320);
        }
    }
    // A null engine is refused although the other pointers are null too.
    EXPECT_EQ(KVNE_UpdateCommonParameter(nullptr, &img_, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
              MERR_INVALID_PARAM);
}

TEST_F(FrameSelection, ReversalFinishesTheFirstSideOnce) {
    open();
    frame(0, 0);
    // The direction is found on the way, when the total reaches -18.
    for (int i = 0; i < 25; ++i) frame(-2, 0);  // to -50
    ASSERT_EQ(L()->i32CurDirection, KVNE_DIR_X_NEG);
    ASSERT_EQ(T()->ptTotalOffset.x, -50);
    // Back past the start by more than W/80 = 4 (re-based totals may be odd).
    T()->ptTotalOffset.x = 5;
    // The frame brings no motion of its own, so the change comes from the total set above.
    const Out o = frame(0, 0);
    EXPECT_TRUE(log_.contains("change direction !\n"));
    EXPECT_EQ(L()->i32CurDirection, KVNE_DIR_X_POS);
    // Direction 1 was filling stUnit1, so that is the unit closed by the reversal; stUnit2 stays
    // open for the way back.
    EXPECT_EQ(L()->stUnit1.bTargetDone, 1);
    EXPECT_EQ(L()->stUnit2.bTargetDone, 0);
    EXPECT_EQ(L()->bSecondSide, 1);
    EXPECT_EQ(L()->i32SelectCount, L()->stUnit1.i32TargetCount + 1);
    EXPECT_EQ(L()->nFinishCaptureCount, L()->stUnit1.i32TargetCount + 1);
    EXPECT_EQ(o.select, 1);  // step = 4: the second side starts with this frame
    EXPECT_EQ(o.dir, 1);
    // The first direction is kept while the current one flips, so the two differ from here on.
    EXPECT_EQ(L()->i32FirstDirection, KVNE_DIR_X_NEG);
    // Back toward -x again: no second change, the total now lies against the sweep.
    for (int i = 0; i < 4; ++i) frame(-4, 0);
    const Out back = frame(-2, 0);
    EXPECT_EQ(L()->i32CurDirection, KVNE_DIR_X_POS);
    EXPECT_EQ(back.res, DIRECTION_ERROR);
    EXPECT_EQ(back.select, 0);
}

TEST_F(FrameSelection, ReversalStepIsTheTotalRoundedTowardZeroToEven) {
    open();
    frame(0, 0);
    for (int i = 0; i < 10; ++i) frame(2, 0);
    ASSERT_EQ(L()->i32CurDirection, KVNE_DIR_X_POS);
    // -7 is past -(W/80) = -4 and reverses the sweep. The new step is -6 and 2: each part is cut
    // toward zero to an even number, where rounding down would give -8.
    T()->ptTotalOffset = QimrPoint{-7, 3};
    // The call is made by hand because frame() would clear bStartUnit and ptSelectOffset after the
    // selection, and both are checked below. 11 is the next number after the first frame and ten
    // moves.
    scripted_doubles().flow.push_back({0, 0.0f, 0.0f});
    Out o{};
    o.res = KVNE_SelectFrames(E(), &img_, 11, 0, &o.offset, &o.select, &o.crop, &o.dir);
    EXPECT_EQ(L()->i32CurDirection, KVNE_DIR_X_NEG);
    EXPECT_EQ(L()->stUnit2.bTargetDone, 1);
    EXPECT_EQ(L()->stUnit1.bTargetDone, 0);
    EXPECT_EQ(L()->bStartUnit, 1);
    EXPECT_EQ(T()->ptSelectOffset.x, -6);
    EXPECT_EQ(T()->ptSelectOffset.y, 2);
    EXPECT_EQ(o.select, 1);
    EXPECT_EQ(o.dir, 0);
}

// The scripted code -111 comes back as KVNE_ERR_TRACK_FAILED. The outputs are still filled from
// the state before the failure: a total of -30 gives offset.x = 30.
TEST_F(FrameSelection, MeasurementFailureReportsTheSweepsOwnDirection) {
    open();
    frame(0, 0);
    // Unknown direction: reported -1, no direction error.
    Out o = frame(0, 0, -111);
    EXPECT_EQ(o.res, KVNE_ERR_TRACK_FAILED);
    EXPECT_EQ(o.dir, -1);
    EXPECT_EQ(o.select, 0);
    EXPECT_TRUE(log_.contains("CalculateFrameOffset return error !\n"));
    // Direction 1 with the total at -30: reported 0, and the total lies with the sweep.
    for (int i = 0; i < 15; ++i) frame(-2, 0);
    ASSERT_EQ(L()->i32CurDirection, KVNE_DIR_X_NEG);
    o = frame(0, 0, -111);
    EXPECT_EQ(o.res, KVNE_ERR_TRACK_FAILED);
    EXPECT_EQ(o.dir, 0);
    EXPECT_EQ(o.offset.x, 30);
}

TEST_F(FrameSelection, NullArgumentsTouchNothing) {
    open();
    Out o{};
    // A marker that has to survive each refused call, which shows that the arguments are checked
    // before an output is written.
    o.dir = 5;
    EXPECT_EQ(KVNE_SelectFrames(E(), &img_, 0, 0, &o.offset, &o.select, &o.crop, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(KVNE_SelectFrames(nullptr, &img_, 0, 0, &o.offset, &o.select, &o.crop, &o.dir), MERR_INVALID_PARAM);
    EXPECT_EQ(KVNE_SelectFrames(E(), nullptr, 0, 0, &o.offset, &o.select, &o.crop, &o.dir), MERR_INVALID_PARAM);
    EXPECT_EQ(KVNE_SelectFrames(E(), &img_, 0, 0, nullptr, &o.select, &o.crop, &o.dir), MERR_INVALID_PARAM);
    EXPECT_EQ(o.dir, 5);
    EXPECT_EQ(scripted_doubles().flowCalls, 0);
    EXPECT_EQ(E()->u32LastSelectStamp, 0u);
}

TEST_F(FrameSelection, WithCaptureStoppedTheOutputsAreStillFilled) {
    open();
    sweeping(KVNE_DIR_X_POS);
    // For direction 0 a total of -10 is beyond -(W/80) = -4, so the guidance code is expected even
    // though no motion is measured.
    T()->ptTotalOffset = QimrPoint{-10, 4};
    E()->bCaptureLive = 0;
    Out o{};
    // Preset to 1, so the 0 expected below must have been written by the call.
    o.select = 1;
    o.res = KVNE_SelectFrames(E(), &img_, 5, 0, &o.offset, &o.select, &o.crop, &o.dir);
    EXPECT_EQ(scripted_doubles().flowCalls, 1);  // only the first frame's
    EXPECT_EQ(o.select, 0);
    EXPECT_EQ(o.offset.x, 10);
    EXPECT_EQ(o.offset.y, -4);
    EXPECT_EQ(o.dir, 1);
    EXPECT_EQ(o.res, DIRECTION_ERROR);
}

// Frames moving by no more than 2 on each axis add to the count and a move of 4 sets it back to 0.
// It is the single frame's move that counts, not the total.
TEST_F(FrameSelection, StableCountRunsAcrossFrames) {
    open();
    frame(0, 0);
    EXPECT_EQ(L()->i32StableCount, 1);
    frame(2, -2);
    EXPECT_EQ(L()->i32StableCount, 2);
    frame(4, 0);
    EXPECT_EQ(L()->i32StableCount, 0);
    frame(-2, 2);
    EXPECT_EQ(L()->i32StableCount, 1);
}

// The limit across the sweep is inclusive: 144 is abnormal, -143 is not. The limits along the
// sweep are exclusive, so the limit itself still passes and one pixel more does not.
TEST_F(FrameSelection, BandLimitsOfTheTotalOffset) {
    struct Case {
        uint32_t flags;
        int32_t orientation;
        QimrPoint total;  // before a still frame
        bool abnormal;
    };
    // Landscape 320x180, margin 0.2: |y| >= 180 * 0.8 = 144; R is the result at track scale.
    zvt_test::CaptureEngineConfig probe;
    open(probe);
    const int32_t R = E()->TrackSizeResultImage.i32Width;
    ASSERT_GT(R, 320);
    // The two-sided limit is half of track width plus result width, the one-sided limit the result
    // width plus half a track width. If R were 800, they would be 560 and 960.
    const int32_t two = (320 + R) / 2, one = R + 160;
    const Case cases[] = {
        {KVNE_MODE_TWO_SIDES, 0, {0, 144}, true},     {KVNE_MODE_TWO_SIDES, 0, {0, -143}, false},
        {KVNE_MODE_TWO_SIDES, 0, {two, 0}, false},    {KVNE_MODE_TWO_SIDES, 0, {-two - 1, 0}, true},
        {KVNE_MODE_ONE_SIDE_1, 0, {one, 0}, false},   {KVNE_MODE_ONE_SIDE_1, 0, {one + 1, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.total.x << "," << c.total.y);
        zvt_test::CaptureEngineConfig cfg;
        cfg.modeFlags = c.flags;
        open(cfg);
        // The direction follows the sign of the total, so the total lies with the sweep and the
        // band limit is what is tested.
        sweeping(c.total.x < 0 ? KVNE_DIR_X_NEG : KVNE_DIR_X_POS);
        T()->ptTotalOffset = c.total;
        const Out o = frame(0, 0);
        // Only the presence of ABNORMAL_OFFSET is compared, since a row inside the band, such as y
        // = -143, can still raise a drift code.
        EXPECT_EQ(o.res == ABNORMAL_OFFSET, c.abnormal) << o.res;
    }
}

// Which code wins when several apply: one scripted frame per row after the state it needs.
TEST_F(FrameSelection, PrecedenceOfTheGuidanceCodes) {
    // dir, total and z are the state before the frame; the frame's own move is added to total
    // before the codes are judged.
    struct Row {
        const char* name;
        bool firstFrame;
        int32_t dir;
        QimrPoint total;  // before the frame
        float z;
        int32_t dx, dy, code;  // the frame
        bool faceTooClose;
        int32_t want;
    };
    // The order tested is face check, abnormal offset, extern, rotation, drift, direction, speed.
    // "abnormal over extern" reaches 100 + 60 = 160, past the limit of 144. "direction over speed"
    // ends at 40 - 34 = 6, on the wrong side for direction 1, while 34 is also above the speed
    // limit of 32.
    const Row rows[] = {
        {"face check over everything", true, -1, {0, 150}, 25.0f, 0, 60, 0, true, FACE_TOO_CLOSE},
        {"abnormal over extern", false, 0, {0, 100}, 25.0f, 0, 60, 0, false, ABNORMAL_OFFSET},
        {"extern over rotate", false, 0, {0, 0}, 25.0f, 0, 60, 0, false, EXTERN_THRESHOLD},
        {"rotate over drift", false, 0, {0, 30}, 25.0f, 0, 0, 0, false, DEVICE_ROTATE},
        {"rotate while unknown", false, -1, {0, 0}, -20.0f, 0, 0, 0, false, DEVICE_ROTATE},
        {"drift over direction", false, 0, {-10, 30}, 0.0f, 0, 0, 0, false, MOVE_TO_UP},
        {"drift down", false, 0, {10, -30}, 0.0f, 0, 0, 0, false, MOVE_TO_DOWN},
        {"drift over speed", false, 0, {0, 20}, 0.0f, 34, 0, 0, false, MOVE_TO_UP},
        {"direction over speed", false, 1, {40, 0}, 0.0f, -34, 0, 0, false, DIRECTION_ERROR},
        {"direction at -(W/80) - 1", false, 0, {-5, 0}, 0.0f, 0, 0, 0, false, DIRECTION_ERROR},
        {"none at -(W/80)", false, 0, {-4, 0}, 0.0f, 0, 0, 0, false, 0},
        {"speed folded", false, 0, {0, 0}, 0.0f, 34, 0, 0, false, MOVE_TOO_FAST},
        {"speed limit itself", false, 0, {0, 0}, 0.0f, 32, 0, 0, false, 0},
        {"measurement code", false, 0, {0, 0}, 0.0f, 0, 0, -111, false, KVNE_ERR_TRACK_FAILED},
        {"measurement too fast folded", false, 0, {0, 0}, 0.0f, 0, 0, -16, false, MOVE_TOO_FAST},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        open();
        scripted_doubles().faces.rects.clear();
        if (r.faceTooClose) scripted_doubles().faces.rects = {{20, 10, 200, 100}};
        // sweeping() uses up the first frame with no face scripted. The face row skips it, so that
        // its own frame is the first one and runs the face check.
        if (!r.firstFrame) {
            sweeping(r.dir);
            scripted_doubles().faces.rects.clear();
        } else {
            L()->i32CurDirection = r.dir;
        }
        // Set after sweeping(), whose own frame would otherwise be judged with these values.
        T()->ptTotalOffset = r.total;
        T()->fSumThetaZ = r.z;
        const Out o = frame(r.dx, r.dy, r.code);
        EXPECT_EQ(o.res, r.want) << o.res;
    }
}

}  // namespace
