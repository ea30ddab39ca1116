// Global matching: the first frame, the measured shift on sequences of shifted track images,
// the forward-backward and displacement filters, the sensor check, the result codes by matched
// pairs, the thread split, the cell-by-cell corner search and the image modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/log_capture.h"
#include "tracking/point_tracker_internal.h"
#include "tracking/track_frames.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

using zvt_test::Frame;
using zvt_test::TestManager;

// Four pyramid levels at 320 x 240 follow steps of 40 px (three, at 320 x 180, do not).
constexpr int W = 320, H = 240;

// Position of the image content in pixels, relative to the sequence origin and not to the frame
// before.
struct Shift {
    double x, y;
};

// Offsets measured over a sequence of frames of absolute shifts (the first frame gives none).
struct Measured {
    std::vector<int32_t> codes;
    std::vector<float> dx, dy;
};

// Feeds every frame to one tracker, so entry i measures the move from frame i - 1 to frame i. The
// frame maker is a parameter so that different image sources can share the same sequence.
template <class MakeFrame>
Measured run_sequence(const std::vector<Shift>& shifts, MakeFrame make, MMemMgr mem, McvParallelEngine* pool) {
    TKLRTracker* t = nullptr;
    EXPECT_EQ(TKLR_CreateTracker(&t, W, H, 4, 0, 0, mem), 0);
    Measured m;
    for (const Shift& s : shifts) {
        const Frame f = make(s.x, s.y);
        // A value no sequence produces, so an output that was left unwritten fails the comparison.
        float dx = -99, dy = -99;
        m.codes.push_back(TKLR_GlobalMatching(t, f.data(), nullptr, nullptr, &dx, &dy, mem, pool));
        m.dx.push_back(dx);
        m.dy.push_back(dy);
    }
    TKLR_DestroyTracker(&t, mem);
    return m;
}

// Absolute shifts whose steps run from 0 to 40 px with sub-pixel parts, along and across.
const std::vector<Shift> kSteps = {{0, 0},      {0.0, 0.0},      {0.37, -0.21}, {6.0, 1.1},
                                   {-6.5, 13.4}, {13.75, 3.05},  {-26.2, 3.3},  {-25.9, -36.7},
                                   {2.35, -64.8}};

// Turns absolute shifts into steps before comparing. From (13.75, 3.05) to (-26.2, 3.3) the
// expected offset is (-39.95, 0.25).
void expect_steps_measured(const Measured& m, const std::vector<Shift>& shifts, const char* what) {
    // Stops here on a length mismatch, because the loop below indexes both lists.
    ASSERT_EQ(m.codes.size(), shifts.size());
    // The first frame has nothing to be matched with, so it gives -110 and a zero offset.
    EXPECT_EQ(m.codes[0], -110) << what;
    EXPECT_EQ(m.dx[0], 0.0f);
    EXPECT_EQ(m.dy[0], 0.0f);
    for (size_t i = 1; i < shifts.size(); ++i) {
        const double tx = shifts[i].x - shifts[i - 1].x, ty = shifts[i].y - shifts[i - 1].y;
        EXPECT_EQ(m.codes[i], 0) << what << " frame " << i;
        EXPECT_NEAR(m.dx[i], tx, 0.25) << what << " frame " << i;
        EXPECT_NEAR(m.dy[i], ty, 0.25) << what << " frame " << i;
    }
}

TEST(GlobalMatching, MeasuresShiftsOfTheSyntheticTexture) {
    const Measured m = run_sequence(
        kSteps, [](double x, double y) { return zvt_test::texture_frame(W, H, x, y); }, nullptr, nullptr);
    expect_steps_measured(m, kSteps, "texture");
}

TEST(GlobalMatching, MeasuresShiftsOfPhotographCrops) {
    // Built once and captured by reference, so all frames are cut from the same source and differ
    // by their shift.
    const zvt_test::PhotoSource photo(W, H, 5);
    const Measured m = run_sequence(
        kSteps, [&](double x, double y) { return photo.crop(W, H, x, y); }, nullptr, nullptr);
    expect_steps_measured(m, kSteps, "photo");
}

// ---- small frames: 160 x 120 (the texture at half scale), three pyramid levels, band
// 0.15 x 160 = 24 px ----

constexpr int SW = 160, SH = 120;

Frame small_frame(double x, double y) { return zvt_test::texture_frame(SW, SH, x, y, true); }

// A tracker that has taken its first frame (shift 0) and holds a full set.
TKLRTracker* primed(MMemMgr mem = nullptr, int mode = 4) {
    // The caller owns the returned tracker and must destroy it with the same manager that was
    // passed here.
    TKLRTracker* t = nullptr;
    EXPECT_EQ(TKLR_CreateTracker(&t, SW, SH, mode, 0, 0, mem), 0);
    const Frame f = small_frame(0, 0);
    float dx = 5, dy = 5;
    // The code -110 is the normal answer for a first frame; the corners it extracts are what the
    // next frame tracks.
    EXPECT_EQ(TKLR_GlobalMatching(t, f.data(), nullptr, nullptr, &dx, &dy, mem, nullptr), -110);
    EXPECT_EQ(TKLR_GetTrackPointCount(t), TKLR_MAX_POINTS);
    EXPECT_EQ(t->bNeedCorners, 0);
    return t;
}

TEST(GlobalMatching, FirstFrameExtractsCornersAndReportsNoPairs) {
    TKLRTracker* t = nullptr;
    ASSERT_EQ(TKLR_CreateTracker(&t, SW, SH, 4, 0, 0, nullptr), 0);
    const Frame f0 = small_frame(0, 0), f1 = small_frame(1.5, -2.25);
    float dx = 7, dy = 7;
    zvt_test::LogCapture log;
    EXPECT_EQ(TKLR_GlobalMatching(t, f0.data(), nullptr, nullptr, &dx, &dy, nullptr, nullptr), -110);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(dy, 0.0f);
    EXPECT_EQ(TKLR_GetTrackPointCount(t), 20);
    EXPECT_EQ(TKLR_GetMatchPointCount(t), 0);
    EXPECT_TRUE(log.contains("Initial tracking point, count=20, need=0\n"));
    QimrPointF pts[TKLR_MAX_POINTS], first[TKLR_MAX_POINTS];
    int32_t n = -1;
    // The getter reports the set the last frame started from, not the new corners. After the first
    // frame it gives 0 although the tracker already holds 20.
    TKLR_GetTrackPoint(t, pts, &n);
    EXPECT_EQ(n, 0) << "the first frame started from an empty set";
    // Copied now because the next call replaces the current set; the copy is compared with what
    // the getter then reports.
    std::memcpy(first, t->pPoints[0], sizeof(first));

    EXPECT_EQ(TKLR_GlobalMatching(t, f1.data(), nullptr, nullptr, &dx, &dy, nullptr, nullptr), 0);
    TKLR_GetTrackPoint(t, pts, &n);
    ASSERT_EQ(n, 20);
    EXPECT_EQ(std::memcmp(pts, first, sizeof(first)), 0) << "the set the frame started from";
    QimrPointF cur[TKLR_MAX_POINTS], prev[TKLR_MAX_POINTS];
    TKLR_GetMatchPoint(t, cur, &n);
    ASSERT_EQ(n, TKLR_GetMatchPointCount(t));
    // Seven pairs is the smallest number that gives code 0, which the call above returned.
    ASSERT_GE(n, 7);
    TKLR_GetMatchPointPairs(t, prev, cur, &n);
    for (int i = 0; i < n; ++i) {
        // The tolerance for a single point is a little wider than the 0.25 used elsewhere for the
        // offset of the whole frame.
        EXPECT_NEAR(cur[i].x - prev[i].x, 1.5, 0.3);
        EXPECT_NEAR(cur[i].y - prev[i].y, -2.25, 0.3);
    }
    EXPECT_TRUE(log.contains("Tracking point, match=20, count=20\n"));
    TKLR_DestroyTracker(&t, nullptr);
}

// Up to three pairs give -110, four to six give -111, and seven or more give 0.
TEST(GlobalMatching, ResultFollowsTheNumberOfMatchedPairs) {
    struct Case {
        int points;
        int32_t rc;
    } cases[] = {{0, -110}, {1, -110}, {3, -110}, {4, -111}, {6, -111}, {7, 0}, {12, 0}};
    const Frame next = small_frame(2.5, -1.5);
    for (const Case& c : cases) {
        TKLRTracker* t = primed();
        // Writing the count directly shortens the set without a new corner search, so the next
        // frame tracks exactly this many points.
        t->i32PointCount = c.points;  // keep only the first points of the set
        float dx = 9, dy = 9;
        EXPECT_EQ(TKLR_GlobalMatching(t, next.data(), nullptr, nullptr, &dx, &dy, nullptr, nullptr), c.rc)
            << c.points;
        EXPECT_EQ(TKLR_GetMatchPointCount(t), c.points) << "every point tracked";
        // The offset is filled in even when the code is negative: a single pair gives -110 and
        // still measures the shift. Only with no pair is it zero.
        if (c.points > 0) {
            EXPECT_NEAR(dx, 2.5, 0.25);
            EXPECT_NEAR(dy, -1.5, 0.25);
        } else {
            EXPECT_EQ(dx, 0.0f);
            EXPECT_EQ(dy, 0.0f);
        }
        TKLR_DestroyTracker(&t, nullptr);
    }
}

// The vertical cases show that the width sets the band on both axes. A vertical move of 22.4 px
// passes although 0.15 x 120 would be only 18 px.
TEST(GlobalMatching, PointsMovingBeyondTheWidthBandAreDropped) {
    // 0.16 x 160 = 25.6 px is beyond the band of 24 px; 0.14 x 160 = 22.4 px is inside it.
    struct Case {
        double sx, sy;
        int32_t rc;
    } cases[] = {{25.6, 0, -110}, {0, 25.6, -110}, {22.4, 0, 0}, {0, 22.4, 0}};
    for (const Case& c : cases) {
        TKLRTracker* t = primed();
        const Frame f = small_frame(c.sx, c.sy);
        float dx = 9, dy = 9;
        EXPECT_EQ(TKLR_GlobalMatching(t, f.data(), nullptr, nullptr, &dx, &dy, nullptr, nullptr), c.rc)
            << c.sx << "," << c.sy;
        if (c.rc == 0) {
            EXPECT_NEAR(dx, c.sx, 0.25);
            EXPECT_NEAR(dy, c.sy, 0.25);
        } else {
            // All points move together here, so a shift beyond the band removes every pair and not
            // just some of them.
            EXPECT_EQ(TKLR_GetMatchPointCount(t), 0);
            EXPECT_EQ(dx, 0.0f);
        }
        TKLR_DestroyTracker(&t, nullptr);
    }
}

TEST(GlobalMatching, PairCheckBoundsTheMoveAndTheBackwardError) {
    constexpr int32_t w = 320, h = 240;  // band 48 px on both axes
    // The start point is shared by the table, where p1 is the forward result and p2 the position
    // tracked back from it.
    const QimrPointF p0{100, 100};
    struct Case {
        QimrPointF p1, p2;
        uint8_t fwd, bwd;
        bool ok;
    } cases[] = {
        {{103, 101}, {100.2f, 99.9f}, 1, 1, true},
        {{100 + 0.16f * w, 100}, {100, 100}, 1, 1, false},
        {{100, 100 + 0.16f * w}, {100, 100}, 1, 1, false},
        {{147.9f, 100}, {100, 100}, 1, 1, true},
        {{148.0f, 100}, {100, 100}, 1, 1, false},
        {{100, 147.9f}, {100, 100}, 1, 1, true},  // beyond 0.15 x H: the width bounds both axes
        {{101, 101}, {105, 100}, 1, 1, false},
        {{101, 101}, {95, 100}, 1, 1, false},
        {{101, 101}, {100, 105}, 1, 1, false},
        {{101, 101}, {104.99f, 95.01f}, 1, 1, true},
        {{101, 101}, {100, 100}, 0, 1, false},
        {{101, 101}, {100, 100}, 1, 0, false},
        {{320, 101}, {100, 100}, 1, 1, false},
        {{101, 240}, {100, 100}, 1, 1, false},
        {{101, -0.01f}, {100, 100}, 1, 1, false},
    };
    for (const Case& c : cases) {
        // The move must be below 48 px: 47.9 passes and 48 fails. The way back is judged on each
        // axis by itself, with 5 px already too much: errors of 4.99 on both axes pass, although
        // the distance is about 7.06. Both status flags must be set.
        EXPECT_EQ(TKLR_PairMatches(p0, c.p1, c.p2, c.fwd, c.bwd, w, h), c.ok) << c.p1.x << "," << c.p1.y
                                                                            << " back " << c.p2.x << "," << c.p2.y;
    }
    // The move and the backward error are small in these two cases, so the start point outside the
    // frame is the reason for the refusal. A coordinate equal to the height counts as outside.
    EXPECT_FALSE(TKLR_PairMatches(QimrPointF{-0.01f, 10}, QimrPointF{1, 10}, QimrPointF{0, 10}, 1, 1, w, h));
    EXPECT_FALSE(TKLR_PairMatches(QimrPointF{10, 240}, QimrPointF{10, 239}, QimrPointF{10, 240}, 1, 1, w, h));
    // With a width of 640 the band grows to 96 px while the height stays the same: 95.9 passes and
    // 96 fails.
    EXPECT_TRUE(TKLR_PairMatches(QimrPointF{0, 0}, QimrPointF{95.9f, 40}, QimrPointF{0, 0}, 1, 1, 640, h));
    EXPECT_FALSE(TKLR_PairMatches(QimrPointF{0, 0}, QimrPointF{96.0f, 40}, QimrPointF{0, 0}, 1, 1, 640, h));
}

// In these cases the points go when the hint is beyond 2 px and has the same sign as the measured
// shift on that axis. For a shift of 3, hint 3 drops them, while 2.0 and -3 keep them.
TEST(GlobalMatching, SensorHintDropsOpposingPointsBeforeTheMean) {
    struct Case {
        double sx, sy;     // frame shift
        float hx, hy;      // hint
        bool drops;
    } cases[] = {
        {3, 0, 3.0f, 0.0f, true},   {3, 0, 1.9f, 0.0f, false}, {3, 0, 2.0f, 0.0f, false},
        {3, 0, -3.0f, 0.0f, false}, {-3, 0, -3.0f, 0.0f, true}, {0, 3, 0.0f, 3.0f, true},
        {0, 3, 0.0f, 1.9f, false},  {0, -3, 0.0f, -2.5f, true}, {0, 3, 0.0f, -3.0f, false},
    };
    zvt_test::LogCapture log;
    for (const Case& c : cases) {
        TKLRTracker* t = primed();
        const Frame f = small_frame(c.sx, c.sy);
        float dx = 9, dy = 9;
        // Removes the messages of earlier cases and of the priming frame, so the checks below see
        // this call alone.
        log.clear();
        // The code stays 0 even when the hint removes every point, because it follows the 20 pairs
        // counted before that step.
        EXPECT_EQ(TKLR_GlobalMatching(t, f.data(), &c.hx, &c.hy, &dx, &dy, nullptr, nullptr), 0);
        EXPECT_EQ(TKLR_GetMatchPointCount(t), 20) << "pairs are counted before the sensor check";
        if (c.drops) {
            EXPECT_EQ(dx, 0.0f) << c.hx << "," << c.hy;
            EXPECT_EQ(dy, 0.0f);
            EXPECT_TRUE(log.contains("CM_RemovePointWithSensorOffset, after remove, count=0\n"));
        } else {
            EXPECT_NEAR(dx, c.sx, 0.25) << c.hx << "," << c.hy;
            EXPECT_NEAR(dy, c.sy, 0.25);
            EXPECT_TRUE(log.contains("CM_RemovePointWithSensorOffset, after remove, count=20\n"));
        }
        TKLR_DestroyTracker(&t, nullptr);
    }
    // Only one of the pair: no check.
    TKLRTracker* t = primed();
    const Frame f = small_frame(3, 0);
    const float hx = 3.0f;
    float dx = 0, dy = 0;
    log.clear();
    EXPECT_EQ(TKLR_GlobalMatching(t, f.data(), &hx, nullptr, &dx, &dy, nullptr, nullptr), 0);
    EXPECT_NEAR(dx, 3.0, 0.25);
    for (const std::string& s : log.texts()) EXPECT_EQ(s.find("CM_RemovePointWithSensorOffset"), std::string::npos);
    TKLR_DestroyTracker(&t, nullptr);
}

// Each range takes n / 4 points, rounded up, until none are left. For n = 9 that is 3, 3, 3 and 0;
// for n = 5 it is 2, 2, 1 and 0.
TEST(GlobalMatching, ThreadJobsSplitThePointsInFourRanges) {
    struct Case {
        int n;
        int first[4], count[4];
    } cases[] = {
        {5, {0, 2, 4, 6}, {2, 2, 1, 0}},     {20, {0, 5, 10, 15}, {5, 5, 5, 5}}, {1, {0, 1, 2, 3}, {1, 0, 0, 0}},
        {7, {0, 2, 4, 6}, {2, 2, 2, 1}},     {4, {0, 1, 2, 3}, {1, 1, 1, 1}},    {9, {0, 3, 6, 9}, {3, 3, 3, 0}},
        {0, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        int32_t first[4], count[4];
        TKLR_ThreadRanges(c.n, first, count);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(count[k], c.count[k]) << "n " << c.n << " job " << k;
            // The start of an empty range is not compared, since no point is read from it.
            if (c.count[k] > 0) {
                EXPECT_EQ(first[k], c.first[k]) << "n " << c.n << " job " << k;
            }
        }
    }
}

TEST(GlobalMatching, PackedColourModesMatchTheLumaMode) {
    const Frame f0 = small_frame(0, 0), f1 = small_frame(-3.4, 2.2), f2 = small_frame(-1.1, 7.9);
    float ref[3][2];
    // Mode 4 must come first: its offsets fill ref, which the other modes are compared with.
    for (int mode : {4, 8, 1, 2}) {
        TKLRTracker* t = nullptr;
        ASSERT_EQ(TKLR_CreateTracker(&t, SW, SH, mode, 0, 0, nullptr), 0);
        int k = 0;
        for (const Frame* f : {&f0, &f1, &f2}) {
            // Modes 1 and 2 get the same picture as packed colour; modes 4 and 8 get the frame
            // bytes as they are.
            const std::vector<uint8_t> in = mode <= 2 ? zvt_test::packed_rgb(*f, SW, SH) : *f;
            float dx = 9, dy = 9;
            EXPECT_EQ(TKLR_GlobalMatching(t, in.data(), nullptr, nullptr, &dx, &dy, nullptr, nullptr), k ? 0 : -110);
            if (mode == 4) {
                ref[k][0] = dx, ref[k][1] = dy;
            } else {
                // Exact equality and no tolerance: even a small difference in the grey image could
                // move an offset.
                EXPECT_EQ(dx, ref[k][0]) << "mode " << mode;
                EXPECT_EQ(dy, ref[k][1]) << "mode " << mode;
            }
            ++k;
        }
        TKLR_DestroyTracker(&t, nullptr);
    }
}

TEST(GlobalMatching, BadArgumentsAndUnknownModes) {
    TKLRTracker* t = primed();
    const Frame f = small_frame(1, 1);
    float dx = 0, dy = 0;
    // Each call leaves out one required pointer. The two sensor hints are null throughout and are
    // not an error.
    EXPECT_EQ(TKLR_GlobalMatching(nullptr, f.data(), nullptr, nullptr, &dx, &dy, nullptr, nullptr), -2);
    EXPECT_EQ(TKLR_GlobalMatching(t, nullptr, nullptr, nullptr, &dx, &dy, nullptr, nullptr), -2);
    EXPECT_EQ(TKLR_GlobalMatching(t, f.data(), nullptr, nullptr, nullptr, &dy, nullptr, nullptr), -2);
    EXPECT_EQ(TKLR_GlobalMatching(t, f.data(), nullptr, nullptr, &dx, nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(TKLR_PointTracking(nullptr, f.data(), nullptr), -2);
    EXPECT_EQ(TKLR_PointTracking(t, nullptr, nullptr), -2);
    TKLR_DestroyTracker(&t, nullptr);

    // An unknown mode tracks nothing, but the frame still ends with the exchange.
    ASSERT_EQ(TKLR_CreateTracker(&t, SW, SH, 3, 0, 0, nullptr), 0);
    // The exchange swaps pointers and copies nothing, so the addresses saved here must turn up in
    // the other slots after the call.
    QimrPointF* set0 = t->pPoints[0];
    cmImage* grey = t->pGrey;
    dx = dy = 5;
    EXPECT_EQ(TKLR_GlobalMatching(t, f.data(), nullptr, nullptr, &dx, &dy, nullptr, nullptr), -104);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(t->pPoints[1], set0);
    EXPECT_EQ(t->pPrevGrey, grey);
    EXPECT_EQ(TKLR_GetTrackPointCount(t), 0);
    TKLR_DestroyTracker(&t, nullptr);
}

// Two trackers see the same frames, one through each entry point. Codes, match counts and the
// bytes of the point sets must agree after every frame, so the two entry points can't drift apart
// unnoticed.
TEST(GlobalMatching, PointTrackingKeepsTheSameSetsWithoutShift) {
    const std::vector<Shift> shifts = {{0, 0}, {1.3, -0.7}, {4.1, 2.2}, {-3.6, 9.5}};
    TKLRTracker* a = nullptr;
    TKLRTracker* b = nullptr;
    ASSERT_EQ(TKLR_CreateTracker(&a, SW, SH, 4, 0, 0, nullptr), 0);
    ASSERT_EQ(TKLR_CreateTracker(&b, SW, SH, 4, 0, 0, nullptr), 0);
    for (const Shift& s : shifts) {
        const Frame f = small_frame(s.x, s.y);
        float dx, dy;
        const int32_t ra = TKLR_GlobalMatching(a, f.data(), nullptr, nullptr, &dx, &dy, nullptr, nullptr);
        EXPECT_EQ(TKLR_PointTracking(b, f.data(), nullptr), ra);
        ASSERT_EQ(a->i32PointCount, b->i32PointCount);
        EXPECT_EQ(std::memcmp(a->pPoints[0], b->pPoints[0], sizeof(QimrPointF) * a->i32PointCount), 0);
        EXPECT_EQ(a->i32MatchCount, b->i32MatchCount);
    }
    TKLR_DestroyTracker(&a, nullptr);
    TKLR_DestroyTracker(&b, nullptr);
}

TEST(GlobalMatching, MemoryComesBackAndShortMemorySkipsTracking) {
    const Frame f0 = small_frame(0, 0), f1 = small_frame(2.2, 1.1), f2 = small_frame(4.4, 0.3);
    {
        TestManager m(1 << 20);
        TKLRTracker* t = primed(m.mgr);
        float dx, dy;
        // Uses the manager for the tracker and for each frame's work; everything has to be back
        // once the tracker is destroyed.
        EXPECT_EQ(TKLR_GlobalMatching(t, f1.data(), nullptr, nullptr, &dx, &dy, m.mgr, nullptr), 0);
        EXPECT_NEAR(dx, 2.2, 0.25);
        TKLR_DestroyTracker(&t, m.mgr);
        EXPECT_TRUE(m.all_returned());
    }
    // From too little memory for anything to enough for everything: never a stale set, and
    // everything comes back.
    int skipped = 0, measured = 0;
    // A new manager for each size, in steps small enough to meet both skipped and measured frames.
    for (uint32_t bytes = 60000; bytes <= 150000; bytes += 1500) {
        TestManager m(bytes);
        TKLRTracker* t = nullptr;
        // When creation fails there is no tracker to destroy, so the round ends here.
        if (TKLR_CreateTracker(&t, SW, SH, 4, 0, 0, m.mgr) != 0) continue;
        float dx, dy;
        for (const Frame* f : {&f0, &f1, &f2}) {
            const int32_t rc = TKLR_GlobalMatching(t, f->data(), nullptr, nullptr, &dx, &dy, m.mgr, nullptr);
            if (f == &f0) continue;
            if (rc == 0) {
                ++measured;
                // Both steps are 2.2 px wide: 0 to 2.2 and 2.2 to 4.4. If a skipped frame left the
                // older one in place as the reference, the next result would be 4.4 and fail here.
                EXPECT_NEAR(dx, 2.2, 0.25) << bytes;
            } else if (TKLR_GetMatchPointCount(t) == 0) {
                ++skipped;
                EXPECT_EQ(dx, 0.0f) << bytes;
                EXPECT_EQ(dy, 0.0f) << bytes;
            }
            // Whatever the frame's code, the points kept for the next one must lie within the
            // width.
            for (int i = 0; i < t->i32PointCount; ++i) {
                EXPECT_GE(t->pPoints[0][i].x, 0.0f);
                EXPECT_LT(t->pPoints[0][i].x, float(SW));
            }
        }
        TKLR_DestroyTracker(&t, m.mgr);
        EXPECT_TRUE(m.all_returned()) << bytes;
    }
    // Without both outcomes the sweep would prove nothing about short memory or about recovery.
    EXPECT_GT(skipped, 0);
    EXPECT_GT(measured, 0);
}

// ---- corner search ----

struct Grid {
    // Margins, cell size and minimum corner distance, in whole pixels.
    int mx, my, cw, ch, d;
};
// Integer division throughout. For 320 x 240 the margins are 32 and 20, the 8 x 4 cells measure 32
// x 50, and the distance is 32 / 2 = 16.
Grid grid_of(int w, int h) {
    const int mx = w / 10, my = h / 12, cw = (w - 2 * mx) / 8, ch = (h - 2 * my) / 4;
    return {mx, my, cw, ch, std::min(cw, ch) / 2};
}

// The header only borrows the frame's pixels, so the frame must outlive it and nothing here
// releases them.
cmImage* wrap(cmImage* hdr, const Frame& f, int w, int h) {
    ZVT_cmInitImageHeader(hdr, cmSize{w, h}, CM_IMG_DEPTH_8U, 1, 0, 4);
    hdr->pu8Data = const_cast<uint8_t*>(f.data());
    hdr->pu8DataOrigin = hdr->pu8Data;
    return hdr;
}

// Direction 0 starts in row 2 with cell pair 2, which is y from 120 up to 170 and x from 160 up to
// 224. Directions -1 and 9 share one start, so values outside 0 to 3 fall back to a common order.
TEST(SparseCorners, CellsAreVisitedInTheOrderOfTheDirection) {
    const Frame f = zvt_test::texture_frame(W, H, 0, 0);
    cmImage hdr;
    wrap(&hdr, f, W, H);
    const Grid g = grid_of(W, H);
    struct Case {
        int direction, row, pair;
    } cases[] = {{0, 2, 2}, {1, 2, 2}, {2, 3, 1}, {3, 0, 1}, {-1, 1, 1}, {9, 1, 1}};
    for (const Case& c : cases) {
        QimrPointF pts[TKLR_MAX_POINTS];
        // The count is also an input: it says how many points are already present, so it must be 0
        // for a search from nothing.
        int32_t n = 0;
        ASSERT_EQ(ExtractSparseCorner2(nullptr, &hdr, pts, &n, c.direction, nullptr), 0);
        ASSERT_EQ(n, 20);
        // The first corners come from the first entry's two cells.
        EXPECT_GE(pts[0].y, float(g.my + c.row * g.ch)) << c.direction;
        EXPECT_LT(pts[0].y, float(g.my + (c.row + 1) * g.ch)) << c.direction;
        EXPECT_GE(pts[0].x, float(g.mx + 2 * c.pair * g.cw)) << c.direction;
        EXPECT_LT(pts[0].x, float(g.mx + (2 * c.pair + 2) * g.cw)) << c.direction;
        for (int i = 0; i < n; ++i) {
            EXPECT_GE(pts[i].x, float(g.mx));
            EXPECT_LT(pts[i].x, float(W - g.mx));
            EXPECT_GE(pts[i].y, float(g.my));
            EXPECT_LT(pts[i].y, float(H - g.my));
            for (int j = 0; j < i; ++j) {
                // The differences are cut to whole pixels before squaring, and the squared
                // distance must reach 16 * 16 = 256.
                const int ddx = int(pts[i].x - pts[j].x), ddy = int(pts[i].y - pts[j].y);
                EXPECT_GE(ddx * ddx + ddy * ddy, g.d * g.d);
            }
        }
    }
}

TEST(SparseCorners, PresentPointsAndTheIgnoreRectangleKeepCornersOut) {
    const Frame f = zvt_test::texture_frame(W, H, 0, 0);
    cmImage hdr;
    wrap(&hdr, f, W, H);
    const Grid g = grid_of(W, H);
    QimrPointF all[TKLR_MAX_POINTS];
    int32_t n = 0;
    // This full result is the baseline: its first corner is the one the present point is later
    // placed beside.
    ASSERT_EQ(ExtractSparseCorner2(nullptr, &hdr, all, &n, 0, nullptr), 0);
    ASSERT_EQ(n, 20);

    // A full set gains nothing.
    QimrPointF pts[TKLR_MAX_POINTS];
    std::memcpy(pts, all, sizeof(pts));
    int32_t m = 20;
    EXPECT_EQ(ExtractSparseCorner2(nullptr, &hdr, pts, &m, 0, nullptr), 0);
    EXPECT_EQ(m, 20);
    EXPECT_EQ(std::memcmp(pts, all, sizeof(pts)), 0);

    // One present point d - 0.5 px left of the first corner: the difference truncates to d - 1,
    // so the corner stays out; d px left, it comes in.
    auto contains = [](const QimrPointF* p, int count, QimrPointF q) {
        // Exact comparison works because a repeated search of the same image gives the same
        // coordinates.
        for (int i = 0; i < count; ++i)
            if (p[i].x == q.x && p[i].y == q.y) return true;
        return false;
    };
    for (const float gap : {float(g.d) - 0.5f, float(g.d)}) {
        // With d = 16 the gaps are 15.5 and 16. The first is cut to 15, and 225 is below 256, so
        // the corner is refused; the second gives 256 and it is accepted.
        pts[0] = QimrPointF{all[0].x - gap, all[0].y};
        m = 1;
        EXPECT_EQ(ExtractSparseCorner2(nullptr, &hdr, pts, &m, 0, nullptr), 0);
        // The search starts at pts + 1 because the first slot holds the point placed by hand.
        EXPECT_EQ(contains(pts + 1, m - 1, all[0]), gap == float(g.d)) << gap;
    }

    // Every corner inside the ignore rectangle is skipped.
    const QimrRect everything{0, 0, W, H};
    m = 0;
    EXPECT_EQ(ExtractSparseCorner2(nullptr, &hdr, pts, &m, 0, &everything), 0);
    EXPECT_EQ(m, 0);
    const QimrRect left_half{0, 0, W / 2, H};
    m = 0;
    EXPECT_EQ(ExtractSparseCorner2(nullptr, &hdr, pts, &m, 0, &left_half), 0);
    // Needed because the loop below would pass on an empty set. A corner exactly at x = 160 is
    // allowed, so the right edge is not part of the rectangle.
    EXPECT_GT(m, 0);
    for (int i = 0; i < m; ++i) EXPECT_GE(pts[i].x, float(W / 2));

    EXPECT_EQ(ExtractSparseCorner2(nullptr, nullptr, pts, &m, 0, nullptr), -2);
    EXPECT_EQ(ExtractSparseCorner2(nullptr, &hdr, nullptr, &m, 0, nullptr), -2);
    EXPECT_EQ(ExtractSparseCorner2(nullptr, &hdr, pts, nullptr, 0, nullptr), -2);
}

}  // namespace
