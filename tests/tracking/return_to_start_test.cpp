// Return-to-start detection: found when the view is back over the first track image and not
// while it is away, the ten-point threshold, untouched outputs without points, and no effect on
// the tracking of the next frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tracking/track_frames.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

using zvt_test::Frame;
using zvt_test::TestManager;

// Moves a view over a synthetic texture and checks when TKLR_360Detection reports that it is back
// over the first frame. Where an answer is expected, a frame goes through TKLR_GlobalMatching
// first, since the detection works on the track points this leaves in the tracker and writes
// nothing without them. The expected shift is the one from the last frame back to the first, so a
// view at x must give about -x.
constexpr int W = 160, H = 120;  // band 0.15 x 160 = 24 px

Frame frame_at(double x, double y) { return zvt_test::texture_frame(W, H, x, y, true); }

struct Detection {
    int32_t rc;
    int32_t found;
    float x, y;
};

// The presets tell an unwritten output apart: -99 lies far outside the shifts tested here. found
// has to start at 0, because the call sets the flag but does not clear it.
Detection detect(TKLRTracker* t, const Frame& first, MMemMgr mem = nullptr) {
    Detection d{0, 0, -99.0f, -99.0f};
    d.rc = TKLR_360Detection(t, first.data(), &d.x, &d.y, &d.found, mem, nullptr);
    return d;
}

TEST(ReturnToStart, FoundWhenTheViewComesBackAndNotBefore) {
    const Frame first = frame_at(0, 0);
    // Out along +x and back; the view is at the first image again only at the end.
    const double path[] = {0, 15, 30, 45, 60, 45, 30, 15, 3.5, 0.75};
    TKLRTracker* t = nullptr;
    ASSERT_EQ(TKLR_CreateTracker(&t, W, H, 4, 0, 0, nullptr), 0);
    for (double x : path) {
        const Frame f = frame_at(x, 0.4);
        float dx, dy;
        TKLR_GlobalMatching(t, f.data(), nullptr, nullptr, &dx, &dy, nullptr, nullptr);
        // With ten points or more the outcome hangs on the shift alone.
        ASSERT_GE(TKLR_GetTrackPointCount(t), 10) << x;
        const Detection d = detect(t, first);
        EXPECT_EQ(d.rc, 0);
        // From the last frame back to the first, content moves by -x.
        if (x < 24) {
            EXPECT_EQ(d.found, 1) << "at " << x;
            EXPECT_NEAR(d.x, -x, 0.25) << "at " << x;
            EXPECT_NEAR(d.y, -0.4, 0.25) << "at " << x;
        } else {
            // 30 is the nearest step outside the 24 px band and 15 the nearest inside, so small
            // errors in the measured shift cannot tip the result.
            EXPECT_EQ(d.found, 0) << "at " << x;
        }
    }
    TKLR_DestroyTracker(&t, nullptr);
}

TEST(ReturnToStart, TenMatchedPointsAreFoundNineAreNot) {
    const Frame first = frame_at(0, 0), last = frame_at(-2.5, 1.25);
    for (int points : {9, 10, 20}) {
        TKLRTracker* t = nullptr;
        ASSERT_EQ(TKLR_CreateTracker(&t, W, H, 4, 0, 0, nullptr), 0);
        float dx, dy;
        TKLR_GlobalMatching(t, last.data(), nullptr, nullptr, &dx, &dy, nullptr, nullptr);
        ASSERT_EQ(TKLR_GetTrackPointCount(t), 20);
        // Lowering the count hides the later points without tracking again, so the same frame
        // serves both sides of the threshold.
        t->i32PointCount = points;
        const Detection d = detect(t, first);
        EXPECT_EQ(d.rc, 0);
        EXPECT_EQ(d.found, points >= 10 ? 1 : 0) << points;
        EXPECT_NEAR(d.x, 2.5, 0.25) << "the mean shift is written either way";
        EXPECT_NEAR(d.y, -1.25, 0.25);
        // A found flag is never cleared.
        int32_t found = 1;
        // Three points are too few, yet found keeps the 1 it came with; a caller has to reset it
        // before the call to read a fresh answer.
        t->i32PointCount = 3;
        float x = 0, y = 0;
        EXPECT_EQ(TKLR_360Detection(t, first.data(), &x, &y, &found, nullptr, nullptr), 0);
        EXPECT_EQ(found, 1);
        TKLR_DestroyTracker(&t, nullptr);
    }
}

TEST(ReturnToStart, NoPointsOrBadArgumentsLeaveTheOutputsAlone) {
    const Frame first = frame_at(0, 0);
    TKLRTracker* t = nullptr;
    ASSERT_EQ(TKLR_CreateTracker(&t, W, H, 4, 0, 0, nullptr), 0);
    float x = 7, y = 8;
    int32_t found = 5;
    // A new tracker has no points: the call returns 0 and writes nothing, so the return code alone
    // does not tell that the shift is valid.
    EXPECT_EQ(TKLR_360Detection(t, first.data(), &x, &y, &found, nullptr, nullptr), 0);
    EXPECT_EQ(x, 7.0f);
    EXPECT_EQ(y, 8.0f);
    EXPECT_EQ(found, 5);
    // Tracker, frame and the three outputs are each required and give -2 when null; the memory
    // manager may be null, as in the call above.
    EXPECT_EQ(TKLR_360Detection(nullptr, first.data(), &x, &y, &found, nullptr, nullptr), -2);
    EXPECT_EQ(TKLR_360Detection(t, nullptr, &x, &y, &found, nullptr, nullptr), -2);
    EXPECT_EQ(TKLR_360Detection(t, first.data(), &x, &y, nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(TKLR_360Detection(t, first.data(), nullptr, &y, &found, nullptr, nullptr), -2);
    EXPECT_EQ(TKLR_360Detection(t, first.data(), &x, nullptr, &found, nullptr, nullptr), -2);
    TKLR_DestroyTracker(&t, nullptr);
}

TEST(ReturnToStart, NextFrameTracksAsWithoutTheDetection) {
    const Frame first = frame_at(0, 0);
    const double path[][2] = {{0, 0}, {6.5, 1.2}, {13.1, -2.3}, {19.8, 0.4}, {24.4, 6.6}, {30.2, 2.1}};
    for (int mode : {4, 1}) {
        TestManager m(1 << 21);
        TKLRTracker* plain = nullptr;
        TKLRTracker* probed = nullptr;
        ASSERT_EQ(TKLR_CreateTracker(&plain, W, H, mode, 0, 0, m.mgr), 0);
        ASSERT_EQ(TKLR_CreateTracker(&probed, W, H, mode, 0, 0, m.mgr), 0);
        for (const auto& p : path) {
            const Frame g = frame_at(p[0], p[1]);
            // Mode 1 takes packed colour and mode 4 grey, but the detection below gets the grey
            // first frame in both.
            const std::vector<uint8_t> f = mode == 1 ? zvt_test::packed_rgb(g, W, H) : g;
            float ax, ay, bx, by;
            const int32_t ra = TKLR_GlobalMatching(plain, f.data(), nullptr, nullptr, &ax, &ay, m.mgr, nullptr);
            const int32_t rb = TKLR_GlobalMatching(probed, f.data(), nullptr, nullptr, &bx, &by, m.mgr, nullptr);
            // Both trackers see the same frames; a trace that the detection leaves in one round
            // shows up here in the next.
            EXPECT_EQ(ra, rb);
            EXPECT_EQ(ax, bx);
            EXPECT_EQ(ay, by);
            ASSERT_EQ(plain->i32PointCount, probed->i32PointCount);
            EXPECT_EQ(std::memcmp(plain->pPoints[0], probed->pPoints[0], sizeof(QimrPointF) * plain->i32PointCount), 0);
            // The detection leaves the set, the lists and the counts as they were.
            const int32_t count = probed->i32PointCount, match = probed->i32MatchCount;
            const int32_t need = probed->bNeedCorners;
            QimrPointF set[TKLR_MAX_POINTS];
            // Copies the slots past the count too, so a write into the unused tail is noticed.
            std::memcpy(set, probed->pPoints[0], sizeof(set));
            // In mode 1 the tracker has a grey buffer of its own; the pointer is kept to see that
            // it is back after the call.
            uint8_t* own = probed->pGrey->pu8Data;
            detect(probed, first, m.mgr);
            EXPECT_EQ(probed->i32PointCount, count);
            EXPECT_EQ(probed->i32MatchCount, match);
            EXPECT_EQ(probed->bNeedCorners, need);
            EXPECT_EQ(std::memcmp(set, probed->pPoints[0], sizeof(set)), 0);
            if (mode == 1) {
                EXPECT_EQ(probed->pGrey->pu8Data, own) << "its own buffer is put back";
            }
        }
        TKLR_DestroyTracker(&plain, m.mgr);
        TKLR_DestroyTracker(&probed, m.mgr);
        EXPECT_TRUE(m.all_returned());
    }
}

}  // namespace
