// The perspective guide: the rectangle on the sweep line, the kept guide outside the stop bar.
#include <gtest/gtest.h>

#include <cstring>

#include "zvt_engine.h"

namespace {

// Track 320x240 at thumbnail scale 0.5, thumbnail source 160x120, stop bar 40.
KVNEEngine guide_engine() {
    // Zeroing the whole record also zeroes stProjectGuide, the guide the engine keeps between
    // calls. ZeroBeforeAnyRecomputation depends on this.
    KVNEEngine e;
    std::memset(&e, 0, sizeof e);
    e.i32TrackWidth = 320;
    e.i32TrackHeight = 240;
    e.fThumbScale = 0.5f;
    // Offsets in the tests are measured against this bar on the axis across the sweep: y for
    // landscape, x for portrait. A distance of exactly 40 already counts as outside.
    e.i32GuideStopBarThumbHeight = 40;
    e.ThumbSrcImage.i32Width = 160;
    e.ThumbSrcImage.i32Height = 120;
    return e;
}

// Flattens the corners in the order left-top, right-top, left-bottom, right-bottom, x before y.
// The expected lists below use the same order.
std::vector<int32_t> values(const QRBProjectGuide& g) {
    return {g.i32LtX, g.i32LtY, g.i32RtX, g.i32RtY, g.i32LbX, g.i32LbY, g.i32RbX, g.i32RbY};
}

TEST(ProjectGuide, OnTheSweepLineIsTheCutPreviewRectangle) {
    // Coordinates are relative to the centre. The margin of 0.1 cuts only the side across the
    // sweep: landscape keeps 160 (-80 to 80) and cuts 120 to 108 (-54 to 54), while portrait cuts
    // 160 to 144 (-72 to 72) and keeps 120 (-60 to 60).
    struct Case {
        int32_t mode;
        std::vector<int32_t> guide;
    } cases[] = {
        {LUMIDOR_LANSCAPE, {-80, -54, 80, -54, -80, 54, 80, 54}},
        {LUMIDOR_PORTRAIT, {-72, -60, 72, -60, -72, 60, 72, 60}},
    };
    for (const Case& c : cases) {
        KVNEEngine e = guide_engine();
        QRBProjectGuide g;
        // A non-zero fill makes a corner that the call failed to write show up in the comparison.
        std::memset(&g, 0x55, sizeof g);
        const QimrPoint o{0, 0};
        ASSERT_EQ(CalcProjectGuide(&e, c.mode, &o, 0.1f, &g), MERR_NONE);
        EXPECT_EQ(values(g), c.guide) << "mode " << c.mode;
        EXPECT_EQ(values(e.stProjectGuide), c.guide) << "the engine keeps it";
    }
}

TEST(ProjectGuide, DriftTurnsItIntoATrapezoidAndMovesWithTheOffset) {
    KVNEEngine e = guide_engine();
    QRBProjectGuide flat, down, up;
    // Both drifts of 20 lie inside the stop bar of 40, so each call recomputes the guide instead
    // of returning the kept one.
    const QimrPoint o0{0, 0}, o1{30, 20}, o2{30, -20};
    CalcProjectGuide(&e, LUMIDOR_LANSCAPE, &o0, 0.1f, &flat);
    CalcProjectGuide(&e, LUMIDOR_LANSCAPE, &o1, 0.1f, &down);
    CalcProjectGuide(&e, LUMIDOR_LANSCAPE, &o2, 0.1f, &up);
    // Top and bottom edges differ in length once the phone drifts; the guide follows o.x.
    EXPECT_NE(down.i32RtX - down.i32LtX, down.i32RbX - down.i32LbX);
    // Corners are whole pixels, so the middle of the top edge may miss o.x = 30 by up to one.
    EXPECT_NEAR((down.i32LtX + down.i32RtX) / 2.0, 30.0, 1.0);
    // Drifting down moves the top edge below its flat position of -54, and drifting up lifts the
    // bottom edge above 54.
    EXPECT_GT(down.i32LtY, flat.i32LtY);
    EXPECT_LT(up.i32LbY, flat.i32LbY);
}

TEST(ProjectGuide, OutsideTheStopBarOrUnknownModeKeepsTheLastGuide) {
    KVNEEngine e = guide_engine();
    QRBProjectGuide g;
    const QimrPoint o{0, 0};
    CalcProjectGuide(&e, LUMIDOR_LANSCAPE, &o, 0.1f, &g);
    const std::vector<int32_t> last = values(g);
    // The first two offsets sit exactly on the bar, one on each side, and the third lies far
    // beyond it. Clearing g before each call proves that the kept guide is written out again, not
    // merely left in the caller's record.
    for (const QimrPoint far : {QimrPoint{0, 40}, QimrPoint{0, -40}, QimrPoint{5, 400}}) {
        std::memset(&g, 0, sizeof g);
        ASSERT_EQ(CalcProjectGuide(&e, LUMIDOR_LANSCAPE, &far, 0.1f, &g), MERR_NONE);
        EXPECT_EQ(values(g), last) << far.x << "," << far.y;
    }
    // Portrait decides on x: (40, 0) is beyond its stop bar.
    const QimrPoint side{40, 0};
    CalcProjectGuide(&e, LUMIDOR_PORTRAIT, &side, 0.1f, &g);
    EXPECT_EQ(values(g), last);
    // The offset is back on the sweep line here, so the unknown mode alone must be what keeps the
    // guide.
    CalcProjectGuide(&e, 7, &o, 0.1f, &g);
    EXPECT_EQ(values(g), last);
}

TEST(ProjectGuide, ZeroBeforeAnyRecomputation) {
    KVNEEngine e = guide_engine();
    QRBProjectGuide g;
    std::memset(&g, 0x55, sizeof g);
    // With y = 50 beyond the bar of 40, the first call has nothing to compute and hands out the
    // zeroed guide of a new engine, overwriting the 0x55 fill.
    const QimrPoint far{0, 50};
    CalcProjectGuide(&e, LUMIDOR_LANSCAPE, &far, 0.1f, &g);
    EXPECT_EQ(values(g), std::vector<int32_t>(8, 0));
}

TEST(ProjectGuide, AnEmptyCutRectangleKeepsTheLastGuide) {
    // A margin of 1 leaves no rows (landscape) or columns (portrait) to project.
    for (const int32_t mode : {LUMIDOR_LANSCAPE, LUMIDOR_PORTRAIT}) {
        KVNEEngine e = guide_engine();
        QRBProjectGuide g;
        const QimrPoint o{0, 0};
        CalcProjectGuide(&e, mode, &o, 0.1f, &g);
        const std::vector<int32_t> last = values(g);
        // 120 * (1 - 1.0) = 0 rows in landscape. An empty rectangle is not an error: the call
        // returns MERR_NONE with the earlier guide.
        ASSERT_EQ(CalcProjectGuide(&e, mode, &o, 1.0f, &g), MERR_NONE);
        EXPECT_EQ(values(g), last);
        // A thumbnail too small to halve.
        e.fThumbScale = 0.001f;
        ASSERT_EQ(CalcProjectGuide(&e, mode, &o, 0.1f, &g), MERR_NONE);
        EXPECT_EQ(values(g), last);
    }
}

TEST(ProjectGuide, NullPointersAreRefused) {
    KVNEEngine e = guide_engine();
    QRBProjectGuide g;
    const QimrPoint o{0, 0};
    // One pointer is null per call and the others are valid, so each refusal belongs to that
    // pointer.
    EXPECT_EQ(CalcProjectGuide(nullptr, LUMIDOR_LANSCAPE, &o, 0.1f, &g), MERR_INVALID_PARAM);
    EXPECT_EQ(CalcProjectGuide(&e, LUMIDOR_LANSCAPE, nullptr, 0.1f, &g), MERR_INVALID_PARAM);
    EXPECT_EQ(CalcProjectGuide(&e, LUMIDOR_LANSCAPE, &o, 0.1f, nullptr), MERR_INVALID_PARAM);
}

TEST(ProjectGuide, RecordSizesOfThe32BitTarget) {
    if (sizeof(void*) != 4) GTEST_SKIP() << "32-bit layout";
    EXPECT_EQ(sizeof(QRBProjectGuide), 32u);
    EXPECT_EQ(sizeof(QRBTrackInfo), 328u);
}

}  // namespace
