// Point tracker handle: creation and its failures, the pyramid-level rule, the getters of a
// fresh tracker, the ignore rectangle and border band removals, and destruction of a tracker
// that wraps the caller's plane; the debug marking.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/log_capture.h"
#include "support/test_images.h"
#include "tracking/point_tracker_internal.h"
#include "tracking/track_frames.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

using zvt_test::TestManager;

TEST(PointTracker, PyramidLevelFollowsTheAreaRule) {
    // The cases sit on both sides of the limits. 120 x 120 = 14400 pixels still gets level 2 while
    // 14520 gets 3; 320 x 180 = 57600, four times the first limit, stays at 3 while 76800 gets 4.
    struct Case {
        int w, h, level;
    } cases[] = {{120, 120, 2}, {121, 120, 3}, {160, 120, 3}, {320, 180, 3}, {320, 240, 4}, {16, 8, 2},
                 {640, 480, 5}};
    for (const Case& c : cases) {
        TKLRTracker* t = nullptr;
        ASSERT_EQ(TKLR_CreateTracker(&t, c.w, c.h, 4, 0, 0, nullptr), 0);
        EXPECT_EQ(t->i32PyramidLevel, c.level) << c.w << "x" << c.h;
        TKLR_DestroyTracker(&t, nullptr);
        EXPECT_EQ(t, nullptr);
    }
}

TEST(PointTracker, FreshTrackerReportsNothing) {
    // Mode 3 is no single bit like the others and is accepted all the same, so creation cannot be
    // relied on to reject a mode.
    for (int mode : {1, 2, 4, 8, 3}) {
        TKLRTracker* t = nullptr;
        ASSERT_EQ(TKLR_CreateTracker(&t, 64, 48, mode, 7, 9, nullptr), 0);
        EXPECT_EQ(t->i32ImageMode, mode) << "stored without a check";
        EXPECT_EQ(TKLR_GetDirection(t), -1);
        EXPECT_EQ(TKLR_GetTrackPointCount(t), 0);
        EXPECT_EQ(TKLR_GetMatchPointCount(t), 0);
        EXPECT_EQ(t->bNeedCorners, 1);
        EXPECT_EQ(t->i32FlowFlags, 0);
        // The bitwise or is zero only if all four edges are zero.
        EXPECT_EQ(t->rcIgnore.left | t->rcIgnore.top | t->rcIgnore.right | t->rcIgnore.bottom, 0);
        QimrPointF a[TKLR_MAX_POINTS], b[TKLR_MAX_POINTS];
        // Starts at -1 so that the 0 checked below must have been written by the getter.
        int32_t n = -1;
        EXPECT_EQ(TKLR_GetTrackPoint(t, a, &n), 0);
        EXPECT_EQ(n, 0);
        n = -1;
        EXPECT_EQ(TKLR_GetMatchPoint(t, a, &n), 0);
        EXPECT_EQ(n, 0);
        n = -1;
        EXPECT_EQ(TKLR_GetMatchPointPairs(t, a, b, &n), 0);
        EXPECT_EQ(n, 0);
        // Modes 4 and 8 wrap the caller's plane: the current image has no data of its own.
        EXPECT_EQ(t->pGrey->pu8Data == nullptr, mode == 4 || mode == 8);
        // The previous image has its own storage in every mode tried here, including the two that
        // borrow the current plane.
        ASSERT_NE(t->pPrevGrey->pu8Data, nullptr);
        // Full width and half height, the same shape the optical flow tests use for their pyramid
        // buffers.
        EXPECT_EQ(t->pPyramid->i32Width, 64);
        EXPECT_EQ(t->pPyramid->i32Height, 24);
        TKLR_SetDirection(t, 2);
        EXPECT_EQ(TKLR_GetDirection(t), 2);
        TKLR_DestroyTracker(&t, nullptr);
    }
}

TEST(PointTracker, NullArgumentsAreRefusedOrIgnored) {
    EXPECT_EQ(TKLR_CreateTracker(nullptr, 64, 48, 4, 0, 0, nullptr), -2);
    TKLRTracker* none = nullptr;
    // Destroying nothing succeeds, so cleanup code may call it without checking whether creation
    // worked.
    EXPECT_EQ(TKLR_DestroyTracker(&none, nullptr), 0);
    EXPECT_EQ(TKLR_DestroyTracker(nullptr, nullptr), 0);
    EXPECT_EQ(TKLR_SetDirection(nullptr, 1), -2);
    // These getters have no error code to return; a null handle answers just like a fresh tracker.
    EXPECT_EQ(TKLR_GetDirection(nullptr), -1);
    EXPECT_EQ(TKLR_GetTrackPointCount(nullptr), 0);
    EXPECT_EQ(TKLR_GetMatchPointCount(nullptr), 0);
    QimrPointF p[TKLR_MAX_POINTS];
    int32_t n = 0;
    EXPECT_EQ(TKLR_GetTrackPoint(nullptr, p, &n), -2);
    EXPECT_EQ(TKLR_GetMatchPoint(nullptr, p, &n), -2);
    EXPECT_EQ(TKLR_GetMatchPointPairs(nullptr, p, p, &n), -2);
    EXPECT_EQ(TKLR_SetIgnoreRect(nullptr, nullptr), -2);
}

TEST(PointTracker, FailedCreationLogsAndLeavesNothingAllocated) {
    // Managers too small at each stage: the handle, the images, the point arrays.
    zvt_test::LogCapture log;
    bool saw_images = false, saw_points = false;
    // Grows the budget in steps small enough to run out at different stages. The first size that
    // suffices ends the sweep, after checking that destruction returns every block.
    for (uint32_t bytes = 64; bytes < 40000; bytes += 97) {
        TestManager m(bytes);
        TKLRTracker* t = nullptr;
        const int32_t rc = TKLR_CreateTracker(&t, 64, 48, 1, 0, 0, m.mgr);
        if (rc == 0) {
            TKLR_DestroyTracker(&t, m.mgr);
            EXPECT_TRUE(m.all_returned());
            break;
        }
        EXPECT_EQ(rc, -3);
        // A failed creation must leave the caller's handle null as well as release whatever was
        // allocated before the failure.
        EXPECT_EQ(t, nullptr);
        EXPECT_TRUE(m.all_returned()) << bytes;
    }
    for (const std::string& s : log.texts()) {
        if (s == "imgSize.width=64, imgSize.height=24 \n") saw_images = true;
        // Matches only the beginning of the message, since the pointer value after it changes from
        // run to run.
        if (s.rfind("pTracker->pPoints[0]=0x", 0) == 0) saw_points = true;
    }
    // Together these show that the sweep really failed at both stages. Without them, a step that
    // jumped over one would go unnoticed.
    EXPECT_TRUE(saw_images);
    EXPECT_TRUE(saw_points);
}

TEST(PointTracker, IgnoreRectIsWidenedAndDropsThePointsInside) {
    TKLRTracker* t = nullptr;
    ASSERT_EQ(TKLR_CreateTracker(&t, 320, 240, 4, 0, 0, nullptr), 0);
    const QimrRect r{100, 100, 200, 150};
    ASSERT_EQ(TKLR_SetIgnoreRect(t, &r), 0);
    // Widened by 20 columns and 30 rows on each side: 100 - 20 = 80 and 100 - 30 = 70, then 200 +
    // 20 = 220 and 150 + 30 = 180.
    EXPECT_EQ(t->rcIgnore.left, 80);
    EXPECT_EQ(t->rcIgnore.top, 70);
    EXPECT_EQ(t->rcIgnore.right, 220);
    EXPECT_EQ(t->rcIgnore.bottom, 180);

    // Points chosen around the edges show a half-open rectangle: left and top belong to it, right
    // and bottom do not. So (80, 70) is dropped, while x = 220 and y = 180 are kept.
    const QimrPointF cur[] = {{220.0f, 100.0f}, {219.5f, 100.0f}, {80.0f, 70.0f}, {79.9f, 100.0f},
                              {150.0f, 180.0f}, {150.0f, 179.9f}, {5.0f, 5.0f}};
    const bool kept[] = {true, false, false, true, true, false, true};
    const int n = int(sizeof(cur) / sizeof(cur[0]));
    for (int i = 0; i < n; ++i) {
        t->pPoints[1][i] = cur[i];
        t->pPoints[0][i] = QimrPointF{float(i), -float(i)};  // tags the pairing
    }
    t->i32PointCount = n;
    EXPECT_EQ(RemovePointsInIgnoreRect(t), 0);
    int j = 0;
    // Walks the input and the compacted result side by side, which also requires the survivors to
    // keep their order.
    for (int i = 0; i < n; ++i) {
        if (!kept[i]) continue;
        ASSERT_LT(j, t->i32PointCount);
        EXPECT_EQ(t->pPoints[1][j].x, cur[i].x);
        EXPECT_EQ(t->pPoints[1][j].y, cur[i].y);
        EXPECT_EQ(t->pPoints[0][j].x, float(i)) << "pairs stay together";
        ++j;
    }
    EXPECT_EQ(t->i32PointCount, j);
    TKLR_DestroyTracker(&t, nullptr);
}

TEST(PointTracker, AllZeroIgnoreRectDropsNothing) {
    TKLRTracker* t = nullptr;
    ASSERT_EQ(TKLR_CreateTracker(&t, 64, 48, 4, 0, 0, nullptr), 0);
    // An empty half-open rectangle contains no point, not even (0, 0). The rectangle is the one
    // creation left, as no call sets or widens it here.
    const QimrPointF cur[] = {{0.0f, 0.0f}, {-1.0f, -1.0f}, {10.0f, 0.0f}, {63.0f, 47.0f}};
    for (int i = 0; i < 4; ++i) t->pPoints[1][i] = cur[i];
    t->i32PointCount = 4;
    RemovePointsInIgnoreRect(t);
    EXPECT_EQ(t->i32PointCount, 4);
    TKLR_DestroyTracker(&t, nullptr);
}

TEST(PointTracker, BorderBandOfTheDirectionIsDropped) {
    // 320 x 240: bands of 320 / 10 = 32 columns and 240 / 12 = 20 rows.
    struct Case {
        int direction;
        QimrPointF p;
        bool kept;
    } cases[] = {
        {0, {31.9f, 100}, false}, {0, {32.0f, 100}, true},   {0, {300, 100}, true},
        {1, {288.0f, 100}, true}, {1, {288.1f, 100}, false}, {1, {10, 100}, true},
        {2, {100, 19.9f}, false}, {2, {100, 20.0f}, true},   {2, {100, 239}, true},
        {3, {100, 220.0f}, true}, {3, {100, 220.1f}, false}, {3, {100, 0}, true},
        {-1, {0, 0}, true},       {7, {319, 239}, true},
    };
    for (const Case& c : cases) {
        TKLRTracker* t = nullptr;
        ASSERT_EQ(TKLR_CreateTracker(&t, 320, 240, 4, 0, 0, nullptr), 0);
        TKLR_SetDirection(t, c.direction);
        t->pPoints[1][0] = QimrPointF{160, 120};
        // The point under test sits between two central ones, so removing it forces the last pair
        // to move down in both arrays.
        t->pPoints[1][1] = c.p;
        t->pPoints[1][2] = QimrPointF{161, 121};
        for (int i = 0; i < 3; ++i) t->pPoints[0][i] = QimrPointF{float(i), 0};
        t->i32PointCount = 3;
        EXPECT_EQ(RemovePointsByDirection(t), 0);
        EXPECT_EQ(t->i32PointCount, c.kept ? 3 : 2) << c.direction << " " << c.p.x << "," << c.p.y;
        EXPECT_EQ(t->pPoints[0][t->i32PointCount - 1].x, 2.0f) << "the last pair moved down";
        EXPECT_EQ(t->pPoints[1][t->i32PointCount - 1].x, 161.0f);
        TKLR_DestroyTracker(&t, nullptr);
    }
}

TEST(PointTracker, DestroyingALumaTrackerLeavesTheCallersPlane) {
    for (int mode : {4, 8}) {
        TestManager m(1 << 20);
        TKLRTracker* t = nullptr;
        ASSERT_EQ(TKLR_CreateTracker(&t, 64, 48, mode, 0, 0, m.mgr), 0);
        // The caller's plane lives in the same manager: freeing it by mistake would show.
        auto* plane = static_cast<uint8_t*>(MMemAlloc(m.mgr, 64 * 48));
        ASSERT_NE(plane, nullptr);
        std::memset(plane, 90, 64 * 48);
        float dx = 1, dy = 1;
        TKLR_GlobalMatching(t, plane, nullptr, nullptr, &dx, &dy, m.mgr, nullptr);
        // Confirms that the tracker now borrows the plane; otherwise destroying it would prove
        // nothing about ownership.
        ASSERT_EQ(t->pGrey->pu8Data, plane);
        TKLR_DestroyTracker(&t, m.mgr);
        // The manager keeps its block header directly in front of the memory it hands out, so the
        // state of the plane's block can be read from there.
        const auto* hdr = reinterpret_cast<const MMemBlockHeader*>(plane - sizeof(MMemBlockHeader));
        EXPECT_EQ(hdr->u32InUse, 1u) << "the plane's block is still the caller's";
        MMemFree(m.mgr, plane);
        // Holds only once the caller has freed the plane, which shows that the tracker returned
        // everything else and freed nothing twice.
        EXPECT_TRUE(m.all_returned());
    }
}

TEST(PointTracker, MarkingDrawsCrossesAtTrackAndMatchedPoints) {
    constexpr int w = 160, h = 120;
    TKLRTracker* t = nullptr;
    ASSERT_EQ(TKLR_CreateTracker(&t, w, h, 4, 0, 0, nullptr), 0);
    const zvt_test::Frame f0 = zvt_test::texture_frame(w, h, 0, 0, true);
    const zvt_test::Frame f1 = zvt_test::texture_frame(w, h, 3, 2, true);
    float dx, dy;
    // The first frame has no predecessor to match and its result is not checked. It supplies the
    // corners that the second frame, moved by (3, 2), is matched against.
    TKLR_GlobalMatching(t, f0.data(), nullptr, nullptr, &dx, &dy, nullptr, nullptr);
    ASSERT_EQ(TKLR_GlobalMatching(t, f1.data(), nullptr, nullptr, &dx, &dy, nullptr, nullptr), 0);

    // A uniform 200 makes the marks, drawn as 0, easy to tell from the background.
    std::vector<uint8_t> pixels(size_t(w) * h, 200);
    QimrImage img = zvt_test::wrap_plane(QIMR_PAF_GRAY, w, h, w, pixels.data());
    ASSERT_EQ(TKLR_MarkOpticalflowImage(t, &img), 0);
    auto at = [&](int x, int y) { return pixels[size_t(y) * w + x]; };
    QimrPointF pts[TKLR_MAX_POINTS];
    int32_t n = 0;
    TKLR_GetTrackPoint(t, pts, &n);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) {
        // Corners of the first frame lie on whole pixels, away from the border.
        const int x = int(pts[i].x), y = int(pts[i].y);
        EXPECT_EQ(at(x, y), 0);
        // Samples one horizontal and one vertical arm of the smaller cross. The matched points are
        // probed 12 pixels out instead.
        EXPECT_EQ(at(x - 4, y), 0);
        EXPECT_EQ(at(x, y + 3), 0);
    }
    TKLR_GetMatchPoint(t, pts, &n);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) {
        const int x = int(pts[i].x), y = int(pts[i].y);  // positions truncate
        // The larger cross can run off the image, so an arm is checked only where its pixel
        // exists.
        if (x + 12 < w) {
            EXPECT_EQ(at(x + 12, y), 0) << "the larger cross";
        }
        if (y - 12 >= 0) {
            EXPECT_EQ(at(x, y - 12), 0);
        }
    }
    int untouched = 0;
    for (uint8_t v : pixels) untouched += v == 200;
    // More than half of the 19200 pixels must keep their value, which rules out a call that simply
    // blackened the image.
    EXPECT_GT(untouched, w * h / 2);

    zvt_test::LogCapture log;
    EXPECT_EQ(TKLR_MarkOpticalflowImage(nullptr, &img), 2);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
    // An unknown pixel format makes the drawing step fail, and that failure must be both returned
    // and logged.
    img.u32PixelFormat = 0x999;
    EXPECT_NE(TKLR_MarkOpticalflowImage(t, &img), 0);
    EXPECT_TRUE(log.contains("MPL_AddCrossArray return error !\n"));
    TKLR_DestroyTracker(&t, nullptr);
}

}  // namespace
