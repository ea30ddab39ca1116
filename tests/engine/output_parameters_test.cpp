// The outputs of a preview call: the dead zone, the code table, the still-capture request, the
// direction flip, and the call that stitches.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zvt_engine.h"

namespace {

// Calls KVNE_CalcOutputParameter with most output pointers null, so that each test sees what a
// single output computes and what it changes in the engine. Session owns an engine and the
// parameter blocks it points to; a test sets fields, calls one of the helpers, then checks the
// returned value and the state left behind. That state carries over between calls: the select
// count, the target indexes, the last offset and the output direction all feed the next call, so
// the order of calls inside a test matters. The closing tests request no outputs at all, and then
// nearly all of them with the parameter blocks absent.
struct Session {
    KVNEEngine e{};
    KVNELumidorParameter L{};
    KVNETrackParameter T{};
    std::vector<QimrPoint> targets1, targets2;
    Session() {
        // The raw clears have to come before the assignments below, which they would otherwise
        // wipe.
        std::memset(&e, 0, sizeof e);
        std::memset(&L, 0, sizeof L);
        std::memset(&T, 0, sizeof T);
        e.i32TrackWidth = 320;
        e.i32TrackHeight = 240;
        e.fThumbScale = 0.5f;
        e.fAbnormalMargin = 0.1f;
        e.i32GuideStopBarThumbHeight = 40;
        e.ThumbSrcImage.i32Width = 160;
        e.ThumbSrcImage.i32Height = 120;
        e.i32DeviceMode = LUMIDOR_LANSCAPE;
        // Zero is a real direction in these tests, so the cleared value must be replaced to mean
        // that no direction is known yet.
        e.i32OutputDirection = KVNE_DIR_UNKNOWN;
        L.i32DeviceMode = LUMIDOR_LANSCAPE;
        L.i32CurDirection = KVNE_DIR_UNKNOWN;
        // The engine now points into this same object. A copied Session would still point at the
        // members of the one it was copied from, so tests build each Session in place.
        e.pLumidorParam = &L;
        e.pTrackParam = &T;
    }
    // Gives each side two targets at mirrored x positions. A count of 5 fits one first still plus
    // the two targets of both sides.
    void still(int32_t count) {
        L.u32ModeFlags = KVNE_MODE_STILL_CAPTURE | KVNE_MODE_TWO_SIDES;
        L.i32CaptureCount = count;
        targets1 = {{-40, 0}, {-80, 0}};
        targets2 = {{40, 0}, {80, 0}};
        // The parameter block borrows the vector's storage, so the pointer is taken after the
        // assignment, which may reallocate. Changing the vector later would leave it dangling.
        L.stUnit1.pptTargets = targets1.data();
        L.stUnit1.i32TargetCount = 2;
        L.stUnit2.pptTargets = targets2.data();
        L.stUnit2.i32TargetCount = 2;
    }
    // With no output pointers, the return value is the single result.
    int32_t code(int32_t sel, int32_t st) {
        return KVNE_CalcOutputParameter(&e, sel, st, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    }
    QimrPoint offset_out() {
        QimrPoint o{};
        KVNE_CalcOutputParameter(&e, 0, 0, nullptr, nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        return o;
    }
    // The seed of -5 tells an unwritten output from the real answers 0 and 1. A target point is
    // requested along with the count, but the tests read the chosen target from the engine's
    // ptProgressBarThumbOffsetCapture.
    int32_t capture() {
        int32_t c = -5;
        QimrPoint t{};
        KVNE_CalcOutputParameter(&e, 0, 0, nullptr, nullptr, nullptr, &t, nullptr, &c, nullptr, nullptr, nullptr);
        return c;
    }
    int32_t direction() {
        // Seeded like the capture count: -5 is neither of the directions 0 and 1 that the tests
        // expect.
        int32_t d = -5;
        KVNE_CalcOutputParameter(&e, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &d, nullptr);
        return d;
    }
};

// For a bar height of 6, an offset of 5 becomes 0, 6 becomes 3, 7 becomes 4, and from 12, twice
// the height, the value passes unchanged. Negative offsets mirror this, and a height of 0 switches
// the limit off.
TEST(OutputParameters, StableBarDeadZoneOnTheCrossSweepCoordinate) {
    struct Case {
        int32_t s, c, out;
    } cases[] = {{6, 5, 0},  {6, -5, 0},  {6, 6, 3},   {6, -6, -3}, {6, -7, -4}, {6, 7, 4},
                 {6, 12, 12}, {6, 13, 13}, {6, -12, -12}, {6, -13, -13}, {0, 5, 5}, {0, -3, -3}};
    for (const Case& c : cases) {
        Session s;
        s.e.i32GuideStableBarThumbHeight = c.s;
        s.e.ptProgressBarThumbOffset = {17, c.c};
        const QimrPoint o = s.offset_out();
        EXPECT_EQ(o.y, c.out) << "s " << c.s << " c " << c.c;
        EXPECT_EQ(o.x, 17) << "landscape leaves x";
        EXPECT_EQ(s.e.ptProgressBarThumbOffset.y, c.c) << "the engine keeps the raw offset";
        // Portrait limits x.
        s.e.i32DeviceMode = LUMIDOR_PORTRAIT;
        // The same session runs again with the coordinates swapped: 17 now lies on the sweep axis
        // and must pass untouched.
        s.e.ptProgressBarThumbOffset = {c.c, 17};
        const QimrPoint p = s.offset_out();
        EXPECT_EQ(p.x, c.out);
        EXPECT_EQ(p.y, 17);
    }
}

// The expected guide comes from calling CalcProjectGuide directly on a second session with the
// offset limited by hand. A call that used the raw y of 7 would give a different guide.
TEST(OutputParameters, GuideTakesTheDeadZonedOffsetWithoutTheOffsetOutput) {
    Session s, ref;
    s.e.i32GuideStableBarThumbHeight = ref.e.i32GuideStableBarThumbHeight = 6;
    s.e.ptProgressBarThumbOffset = {10, 7};  // y dead-zoned to 4
    QRBProjectGuide g{}, want{};
    KVNE_CalcOutputParameter(&s.e, 0, 0, nullptr, nullptr, nullptr, nullptr, &g, nullptr, nullptr, nullptr, nullptr);
    const QimrPoint limited{10, 4};
    // The 0.1f repeats the margin that Session stores in the engine, because the direct call takes
    // it as an argument.
    CalcProjectGuide(&ref.e, LUMIDOR_LANSCAPE, &limited, 0.1f, &want);
    EXPECT_EQ(std::memcmp(&g, &want, sizeof g), 0);
    EXPECT_EQ(std::memcmp(&s.e.stProjectGuide, &want, sizeof want), 0);
}

// A recognised guidance code in sel wins over the status in st, even when st reports a failure.
// Other sel values, such as KVNE_ERR_NO_FEATURE, are dropped. With sel at 0 the status decides:
// some values are translated, some returned as they are, and MERR_UNSUPPORTED_FORMAT comes back as
// MERR_NONE.
TEST(OutputParameters, CodeTable) {
    struct Case {
        int32_t sel, st;
        bool track;
        int32_t code;
    } cases[] = {
        {EXTERN_THRESHOLD, MERR_ALIGN_FAILED, true, EXTERN_THRESHOLD},
        {ABNORMAL_OFFSET, 0, true, ABNORMAL_OFFSET},
        {FACE_TOO_CLOSE, 0, true, FACE_TOO_CLOSE},
        {FACE_NEAR_BORDER, 0, true, FACE_NEAR_BORDER},
        {DEVICE_ROTATE, 0, true, DEVICE_ROTATE},
        {DEVICE_ROTATE, 0, false, MERR_NONE},
        {DEVICE_ROTATE, MERR_ALIGN_FAILED, false, BLURRED_IMAGE},
        {MOVE_TO_UP, 0, true, MOVE_TO_UP},
        {MOVE_TO_DOWN, 0, true, MOVE_TO_DOWN},
        {MOVE_TOO_FAST, MERR_ALIGN_FAILED, true, MOVE_TOO_FAST},
        {DIRECTION_ERROR, 0, true, DIRECTION_ERROR},
        {KVNE_ERR_NO_FEATURE, 0, true, MERR_NONE},
        {KVNE_ERR_TOO_FAST, 0, true, MERR_NONE},
        {MERR_NO_MEMORY, 0, true, MERR_NONE},
        {0, MERR_ALIGN_FAILED, true, BLURRED_IMAGE},
        {0, KVNE_STITCH_PARALLAX, true, PARALLAX_OVERFLOW},
        {0, MERR_NO_MEMORY, true, MERR_NO_MEMORY},
        {0, MERR_INVALID_PARAM, true, MERR_INVALID_PARAM},
        {0, MERR_UNSUPPORTED_FORMAT, true, MERR_NONE},
        {0, 0, true, MERR_NONE},
    };
    for (const Case& c : cases) {
        Session s;
        // DEVICE_ROTATE counts just when track parameters exist. Without them the result falls
        // back to the status, which is why that code appears with both settings.
        if (!c.track) s.e.pTrackParam = nullptr;
        EXPECT_EQ(s.code(c.sel, c.st), c.code) << std::hex << c.sel << " " << c.st;
    }
    EXPECT_EQ(KVNE_CalcOutputParameter(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr),
              MERR_INVALID_PARAM);
}

// While the select count is 0, a still is requested whatever the offset, stable count or
// direction: here the view is far from every target and the stable count is 0.
TEST(OutputParameters, FirstCallAsksForAStill) {
    Session s;
    s.still(5);
    s.e.ptProgressBarThumbOffset = {300, 50};  // anywhere
    EXPECT_EQ(s.capture(), 1);
    EXPECT_EQ(s.L.i32SelectCount, 1);
    // The first request is recorded at the origin, not at the current offset of 300, 50.
    EXPECT_EQ(s.e.ptCaptureRequestOffset.x, 0);
    EXPECT_EQ(s.e.ptCaptureRequestOffset.y, 0);
}

TEST(OutputParameters, LaterStillsNeedASteadyViewNearTheTarget) {
    // Thumbnail source 160x120: thx 8, thy 12. Direction 0 takes the second unit's target (40, 0).
    struct Case {
        // Three stable frames are enough, two are not, and a larger count such as 7 still
        // qualifies.
        int32_t stable;
        // The limits are inclusive: x of 48 is 8 away from 40 and passes, 49 fails; y of 12
        // passes, 13 fails.
        QimrPoint offset;
        int32_t ask;
    } cases[] = {
        {3, {40, 0}, 1}, {2, {40, 0}, 0},  {3, {48, 0}, 1},  {3, {32, 12}, 1},
        {3, {49, 0}, 0}, {3, {40, 13}, 0}, {7, {40, -12}, 1},
    };
    for (const Case& c : cases) {
        Session s;
        s.still(5);
        // One still already taken skips the unconditional first request.
        s.L.i32SelectCount = 1;
        s.L.i32CurDirection = KVNE_DIR_X_POS;
        s.L.i32StableCount = c.stable;
        s.e.ptProgressBarThumbOffset = c.offset;
        EXPECT_EQ(s.capture(), c.ask) << c.stable << " " << c.offset.x << "," << c.offset.y;
        // The target is published even when the view does not qualify, so the caller can be guided
        // towards it.
        EXPECT_EQ(s.e.ptProgressBarThumbOffsetCapture.x, 40);
        // A granted request moves the target index, the captured count and the select count
        // together, so ask serves as the expected step for all three.
        EXPECT_EQ(s.L.stUnit2.i32TargetIndex, c.ask);
        EXPECT_EQ(s.L.stUnit2.i32CapturedCount, c.ask);
        EXPECT_EQ(s.L.i32SelectCount, 1 + c.ask);
        if (c.ask) {
            // The request records the target's own position, not where the view was: an offset of
            // 48 still gives 40.
            EXPECT_EQ(s.e.ptCaptureRequestOffset.x, 40);
        }
    }
}

TEST(OutputParameters, StillsWalkTheTargetsAndFinishASide) {
    Session s;
    s.still(5);
    s.L.i32SelectCount = 1;
    s.L.i32CurDirection = KVNE_DIR_X_POS;
    s.L.i32StableCount = 3;
    s.e.ptProgressBarThumbOffset = {40, 0};
    ASSERT_EQ(s.capture(), 1);
    // One of the two targets is used up, so the side stays open until the next request takes the
    // last one.
    EXPECT_EQ(s.L.stUnit2.bTargetDone, 0);
    s.e.ptProgressBarThumbOffset = {80, 0};
    ASSERT_EQ(s.capture(), 1);
    EXPECT_EQ(s.e.ptProgressBarThumbOffsetCapture.x, 80);
    EXPECT_EQ(s.L.stUnit2.bTargetDone, 1);
    // The second unit exhausted: the first unit's next target.
    s.e.ptProgressBarThumbOffset = {0, 0};
    // The view at 0 is 40 away from the new target at -40, beyond the limit of 8, so the target
    // changes but no still is requested.
    EXPECT_EQ(s.capture(), 0);
    EXPECT_EQ(s.e.ptProgressBarThumbOffsetCapture.x, -40);
    // All captures requested: nothing more.
    s.L.i32SelectCount = 5;
    // The view sits exactly on the target, so the refusal can come from nothing but the full
    // select count.
    s.e.ptProgressBarThumbOffset = {-40, 0};
    EXPECT_EQ(s.capture(), 0);
    // Without the still-capture flag nothing is written.
    Session t;
    t.L.i32SelectCount = 0;
    // The seed survives, which shows the output was left unwritten rather than set to 0.
    EXPECT_EQ(t.capture(), -5);
}

// Moving forward from 100 to 120 drags the reference offset along. Falling back to 90 is 10 short
// of the reference, under the flip distance of 20, so nothing changes. Falling back to 80 reaches
// the distance: the direction flips, the reference becomes 80 and the first unit is marked done.
TEST(OutputParameters, TwoSidedDirectionFlip) {
    struct Case {
        int32_t x;
        int32_t dir, prevX, done1;
    } cases[] = {{90, 0, 100, 0}, {80, 1, 80, 1}, {120, 0, 120, 0}, {100, 0, 100, 0}};
    for (const Case& c : cases) {
        Session s;
        s.L.u32ModeFlags = KVNE_MODE_TWO_SIDES;
        s.e.i32DirectionFlipDistance = 20;
        s.e.i32Progress = 30;
        s.e.i32OutputDirection = 0;
        s.e.ptLastThumbOffset = {100, 0};
        s.e.ptProgressBarThumbOffset = {c.x, 0};
        EXPECT_EQ(s.direction(), c.dir) << c.x;
        EXPECT_EQ(s.e.ptLastThumbOffset.x, c.prevX) << c.x;
        EXPECT_EQ(s.L.stUnit1.bTargetDone, c.done1) << c.x;
        EXPECT_EQ(s.L.stUnit2.bTargetDone, 0);
    }
    // Past half way the side that is done decides.
    Session s;
    s.L.u32ModeFlags = KVNE_MODE_TWO_SIDES;
    s.e.i32Progress = 60;
    s.e.i32OutputDirection = 0;
    s.L.stUnit1.bTargetDone = 1;
    // The offset moves forward from 0 to 7, which would not flip the direction in the cases above,
    // so the done flag must be what turns it.
    s.e.ptProgressBarThumbOffset = {7, 0};
    EXPECT_EQ(s.direction(), 1);
    EXPECT_EQ(s.e.ptLastThumbOffset.x, 7);
}

TEST(OutputParameters, StillCaptureDirectionFollowsTheTarget) {
    Session s;
    s.still(5);
    s.e.i32OutputDirection = KVNE_DIR_UNKNOWN;
    // Set by hand, because direction() requests no target. Positive x gives 0 and negative gives
    // 1.
    s.e.ptProgressBarThumbOffsetCapture = {40, 0};
    EXPECT_EQ(s.direction(), 0);
    s.e.ptProgressBarThumbOffsetCapture = {-40, 0};
    EXPECT_EQ(s.direction(), 1);
    s.e.ptProgressBarThumbOffsetCapture = {0, 30};
    EXPECT_EQ(s.direction(), 1) << "a zero coordinate keeps it";
}

TEST(OutputParameters, NoOutputsComputeOnlyTheCode) {
    Session s;
    s.L.u32ModeFlags = KVNE_MODE_TWO_SIDES;
    s.e.i32OutputDirection = 0;
    s.e.i32DirectionFlipDistance = 20;
    // An offset of 50 against a reference of 100 would flip the direction if that output were
    // requested, so unchanged state proves the step was skipped.
    s.e.ptLastThumbOffset = {100, 0};
    s.e.ptProgressBarThumbOffset = {50, 0};
    s.e.i32GuideStableBarThumbHeight = 6;
    KVNEEngine before;
    // A byte copy carries the padding too, which keeps the memcmp below exact.
    std::memcpy(&before, &s.e, sizeof before);
    const KVNELumidorParameter lBefore = s.L;
    EXPECT_EQ(s.code(MOVE_TOO_FAST, 0), MOVE_TOO_FAST);
    EXPECT_EQ(std::memcmp(&before, &s.e, sizeof before), 0);
    EXPECT_EQ(std::memcmp(&lBefore, &s.L, sizeof lBefore), 0);
}

TEST(OutputParameters, TheStitchCallLeavesTargetCaptureAndDirection) {
    Session s;
    // On the stitch path the parts are gone.
    s.e.pLumidorParam = nullptr;
    s.e.pTrackParam = nullptr;
    s.e.i32Progress = 100;
    s.e.ptProgressBarThumbOffset = {12, 0};
    QimrImage result{};
    s.e.pFullResultImage = &result;
    // A marker that is not null and must not be dereferenced; it shows that the call really stores
    // null.
    QimrImage* thumb = reinterpret_cast<QimrImage*>(1);
    QimrImage* res = nullptr;
    QimrRect rc{9, 9, 9, 9};
    QimrPoint off{}, target{-3, -3};
    QRBProjectGuide g;
    // The fill pattern makes a guide left unwritten show up in the check of its left edge.
    std::memset(&g, 0x55, sizeof g);
    int32_t cap = -3, dir = -3, prog = -3;
    EXPECT_EQ(KVNE_CalcOutputParameter(&s.e, 0, MERR_ALIGN_FAILED, &thumb, &rc, &off, &target, &g, &cap, &res, &dir,
                                       &prog),
              BLURRED_IMAGE);
    EXPECT_EQ(target.x, -3);
    EXPECT_EQ(cap, -3);
    EXPECT_EQ(dir, -3);
    EXPECT_EQ(off.x, 12);
    // 80 is half the thumbnail source width of 160. The offset of 12 is not limited because the
    // bar height is 0.
    EXPECT_EQ(g.i32LtX, 12 - 80) << "the guide is handed out";
    EXPECT_EQ(thumb, nullptr) << "the last thumbnail (none yet)";
    EXPECT_EQ(rc.left, 0);
    EXPECT_EQ(res, &result);
    EXPECT_EQ(prog, 100);
}

}  // namespace
