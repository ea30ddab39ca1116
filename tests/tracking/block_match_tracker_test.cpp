// Block-match tracker handle: regions and ranges by direction and frame shape, the shift
// convention on moved frames, key-frame and frame-to-frame references, the brightness check and
// the error paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/log_capture.h"
#include "support/test_images.h"
#include "tracking/track_frames.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

using zvt_test::TestManager;

// Non-fatal checks, so a wrong rectangle reports each edge that differs, with the case's label
// beside it.
void expect_rect(const QimrRect& r, int l, int t, int rt, int b, const char* what) {
    EXPECT_EQ(r.left, l) << what;
    EXPECT_EQ(r.top, t) << what;
    EXPECT_EQ(r.right, rt) << what;
    EXPECT_EQ(r.bottom, b) << what;
}

TEST(BlockMatchTracker, RegionsAndRangesFollowTheDirectionAndShape) {
    struct Case {
        int w, h, direction;
        // Expected edges are left, top, right, bottom, with right and bottom exclusive. Widths in
        // the table are multiples of four: two thirds of 1280 is 853 and gives 852 (212 to 1064),
        // and 322 gives 320.
        QimrRect hori, vert;
        // Search ranges, which in this table equal an eighth of the frame along the motion and a
        // smaller share across it, cut to whole entries: 1280 x 720 has 1280 / 8 = 160 and 720 /
        // 18 = 40 along the width, 1280 / 24 = 53 and 720 / 8 = 90 along the height. Undetermined
        // uses an eighth on both axes.
        int rx, ry;
    } cases[] = {
        // 16:9 along the width: three quarters of the width; vertical band 320 wide, 3/4 high.
        {1280, 720, 0, {160, 0, 1120, 720}, {480, 90, 800, 630}, 160, 40},
        {1280, 720, 1, {160, 0, 1120, 720}, {480, 90, 800, 630}, 160, 40},
        // 16:9 along the height: centred at two thirds of the width.
        {1280, 720, 2, {212, 270, 1064, 450}, {424, 0, 1276, 720}, 53, 90},
        {1280, 720, 3, {212, 270, 1064, 450}, {424, 0, 1276, 720}, 53, 90},
        // Undetermined: up to 204800 pixels the whole frame, else 9/16 of a 16:9 width.
        {640, 320, -1, {0, 0, 640, 320}, {0, 0, 640, 320}, 80, 40},
        {1280, 720, -1, {280, 0, 1000, 720}, {280, 0, 1000, 720}, 160, 90},
        {800, 600, -1, {100, 0, 700, 600}, {100, 0, 700, 600}, 100, 75},
        // 4:3: the whole width and a 200 px band; the height rules' other widths; odd height.
        {640, 480, 0, {0, 0, 640, 480}, {220, 60, 420, 420}, 80, 26},
        {640, 480, 2, {80, 165, 560, 315}, {104, 0, 640, 480}, 26, 60},
        {322, 241, 0, {0, 0, 320, 240}, {60, 30, 260, 210}, 40, 13},
    };
    for (const Case& c : cases) {
        BMTracker* t = nullptr;
        ASSERT_EQ(BMTrack_CreateTracker(&t, c.w, c.h, c.direction, nullptr), 0);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " dir " + std::to_string(c.direction);
        expect_rect(t->rcHoriCompare, c.hori.left, c.hori.top, c.hori.right, c.hori.bottom, (what + " hori").c_str());
        expect_rect(t->rcVertCompare, c.vert.left, c.vert.top, c.vert.right, c.vert.bottom, (what + " vert").c_str());
        EXPECT_EQ(t->i32MaxOffsetX, c.rx) << what;
        EXPECT_EQ(t->i32MaxOffsetY, c.ry) << what;
        // The size depends on the full frame, not on the direction or the compare regions: 1280 x
        // 720 gives 100 + 10240 + 5760 + 10240 = 26340.
        EXPECT_EQ(t->i32MemSize, 100 + 8 * c.w + 8 * c.h + 8 * std::max(c.w, c.h)) << what;
        EXPECT_EQ(t->bFirstFrame, 1);
        EXPECT_EQ(BMTrack_DestroyTracker(&t), 0);
        EXPECT_EQ(t, nullptr);
    }
}

TEST(BlockMatchTracker, CreationFailuresLeaveNothing) {
    zvt_test::LogCapture log;
    // A non-null marker, so that the null found after a refused creation must have been written by
    // the call.
    BMTracker* t = reinterpret_cast<BMTracker*>(1);
    EXPECT_EQ(BMTrack_CreateTracker(nullptr, 64, 48, 0, nullptr), 2);
    {
        // Ample room for a 64 x 48 tracker, so the refusals in this block come from the arguments
        // and not from memory.
        TestManager m(1 << 16);
        EXPECT_EQ(BMTrack_CreateTracker(&t, 64, 48, 4, m.mgr), 2);
        EXPECT_EQ(t, nullptr);
        EXPECT_TRUE(log.contains("Direction is error !\n"));
        EXPECT_TRUE(m.all_returned());
        EXPECT_EQ(BMTrack_CreateTracker(&t, 0, 48, 0, m.mgr), 2);
        EXPECT_EQ(BMTrack_CreateTracker(&t, 64, -1, 0, m.mgr), 2);
    }
    // Managers that run out at the record and at each of the six arrays.
    int failures = 0;
    // The size expression checked above gives 1508 for 64 x 48, so the sweep starts far too small
    // and its limit leaves room for a success. Small steps let the failure point wander through
    // the successive allocations; the first success ends the loop.
    for (uint32_t bytes = 64; bytes < 4000; bytes += 37) {
        TestManager m(bytes);
        t = reinterpret_cast<BMTracker*>(1);
        const int32_t rc = BMTrack_CreateTracker(&t, 64, 48, 0, m.mgr);
        if (rc == 0) {
            BMTrack_DestroyTracker(&t);
            EXPECT_TRUE(m.all_returned());
            break;
        }
        ++failures;
        EXPECT_EQ(rc, 4) << bytes;
        EXPECT_EQ(t, nullptr);
        // Whatever was allocated before the failing request must have gone back to the manager.
        EXPECT_TRUE(m.all_returned()) << bytes;
    }
    // One record and six arrays make seven places to run out, hence at least seven failing sizes.
    EXPECT_GE(failures, 7);
    EXPECT_TRUE(log.contains("Alloc memory error. \n"));
    TestManager m(1 << 16);
    ASSERT_EQ(BMTrack_CreateTracker(&t, 64, 48, 0, m.mgr), 0);
    EXPECT_EQ(BMTrack_DestroyTracker(&t), 0);
    EXPECT_TRUE(m.all_returned());
    // The first destroy set the handle to null, so a repeated destroy is refused instead of
    // freeing twice.
    EXPECT_EQ(BMTrack_DestroyTracker(&t), 2);
    EXPECT_EQ(BMTrack_DestroyTracker(nullptr), 2);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
}

// A textured grey picture together with the image that points into its pixels. Writing to the
// pixels later changes what the tracker sees, and a copy of the struct would still point at the
// source's buffer.
struct GreyFrame {
    GreyFrame(int w, int h, double sx, double sy)
        : pixels(zvt_test::texture_frame(w, h, sx, sy, true)),
          img(zvt_test::wrap_plane(QIMR_PAF_GRAY, w, h, w, pixels.data())) {}
    // Must stay declared before the image: members are initialised in declaration order, and the
    // image takes this buffer's address.
    std::vector<uint8_t> pixels;
    QimrImage img;
};

TEST(BlockMatchTracker, MeasuresMovedFramesWithTheSignConvention) {
    // A picture moved by (+mx, +my) reports (-mx, my). Shifts of exactly one entry read as flat.
    struct Case {
        int direction;
        // The shifts fit the search ranges: by the ratios in the region table, 320 x 180 allows 40
        // and 10 along the width, 13 and 22 along the height, and 40 and 22 when undetermined.
        int mx, my;
    } cases[] = {{0, 12, 3}, {1, -7, -4}, {0, 0, 0}, {2, 5, -15}, {3, -9, 11}, {-1, 17, -6}, {-1, -3, 20}};
    const int w = 320, h = 180;
    const GreyFrame ref(w, h, 0, 0);
    for (const Case& c : cases) {
        BMTracker* t = nullptr;
        ASSERT_EQ(BMTrack_CreateTracker(&t, w, h, c.direction, nullptr), 0);
        float out[2] = {9, 9};
        // The first frame has nothing to be compared with: it becomes the reference and overwrites
        // the nines with zeros.
        ASSERT_EQ(BMTrack_Run(t, const_cast<QimrImage*>(&ref.img), out, 1), 0);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(out[1], 0.0f);
        EXPECT_EQ(t->bFirstFrame, 0);
        GreyFrame moved(w, h, c.mx, c.my);
        ASSERT_EQ(BMTrack_Run(t, &moved.img, out, 1), 0);
        EXPECT_EQ(out[0], float(-c.mx)) << "dir " << c.direction;
        EXPECT_EQ(out[1], float(c.my)) << "dir " << c.direction;
        EXPECT_EQ(t->i32OffsetX, -c.mx);
        // The handle keeps y with the opposite sign to the output. A picture moved by (12, 3)
        // reports (-12, 3) but stores (-12, -3).
        EXPECT_EQ(t->i32OffsetY, -c.my);
        BMTrack_DestroyTracker(&t);
    }
}

TEST(BlockMatchTracker, ReferenceMovesOnlyWhenAsked) {
    const int w = 320, h = 180;
    BMTracker* t = nullptr;
    ASSERT_EQ(BMTrack_CreateTracker(&t, w, h, 0, nullptr), 0);
    struct Step {
        // Each expected value is the reference's position minus the frame's. The reference stays
        // at 0 through 6 and 10, moves to 10 when the second 10 asks for it, then to 14 (10 - 14 =
        // -4). Frame 17 gives -3 without moving it, so 20 is measured from 14 and gives -6.
        int mx, update, expected;
    } steps[] = {{0, 1, 0}, {6, 0, -6}, {10, 0, -10}, {10, 1, -10}, {14, 1, -4}, {17, 0, -3}, {20, 1, -6}};
    for (const Step& s : steps) {
        GreyFrame f(w, h, s.mx, 2);
        float out[2];
        ASSERT_EQ(BMTrack_Run(t, &f.img, out, s.update), 0);
        EXPECT_EQ(out[0], float(s.expected)) << s.mx;
        EXPECT_EQ(out[1], 0.0f) << s.mx;
    }
    // A new direction waits for a first frame again.
    EXPECT_EQ(BMTrack_ResetTracker(t, w, h, 2), 0);
    EXPECT_EQ(t->bFirstFrame, 1);
    GreyFrame f(w, h, 40, 2);
    float out[2] = {5, 5};
    // A first frame is accepted without an output array.
    EXPECT_EQ(BMTrack_Run(t, &f.img, nullptr, 0), 0);
    EXPECT_EQ(BMTrack_Run(t, &f.img, out, 0), 0);
    // The reference from before the reset lay at 20, so using it would have shown a shift of 20
    // here.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    BMTrack_DestroyTracker(&t);
}

TEST(BlockMatchTracker, ResetAndRunRefuseBadArguments) {
    zvt_test::LogCapture log;
    BMTracker* t = nullptr;
    ASSERT_EQ(BMTrack_CreateTracker(&t, 160, 120, 0, nullptr), 0);
    EXPECT_EQ(BMTrack_ResetTracker(nullptr, 160, 120, 0), 2);
    // A reset keeps the size given at creation; even one extra row is refused.
    EXPECT_EQ(BMTrack_ResetTracker(t, 160, 121, 0), 2);
    EXPECT_TRUE(log.contains("The value should be true.\n"));
    EXPECT_EQ(BMTrack_SetMaxOffet(nullptr, 1, 1), 2);
    EXPECT_EQ(BMTrack_SetMaxOffet(t, 7, 9), 0);
    EXPECT_EQ(t->i32MaxOffsetX, 7);
    EXPECT_EQ(t->i32MaxOffsetY, 9);

    GreyFrame f(160, 120, 0, 0), g(160, 120, 4, 0), other(161, 120, 0, 0);
    float out[2] = {3, 3};
    EXPECT_EQ(BMTrack_Run(nullptr, &f.img, out, 1), 2);
    EXPECT_EQ(BMTrack_Run(t, nullptr, out, 1), 2);
    // One column wider than the tracker, so it is refused before the output is touched.
    EXPECT_EQ(BMTrack_Run(t, &other.img, out, 1), 2);
    EXPECT_EQ(out[0], 3.0f) << "refused calls write nothing";

    // Direction 5: refused, but the tracker waits for a first frame and then reports nothing.
    log.clear();
    EXPECT_EQ(BMTrack_ResetTracker(t, 160, 120, 5), 2);
    EXPECT_TRUE(log.contains("Direction is error !\n"));
    EXPECT_EQ(t->bFirstFrame, 1);
    // The bad direction is stored although the call fails, so later runs work under it until
    // another reset.
    EXPECT_EQ(t->i32Direction, 5);
    EXPECT_EQ(BMTrack_Run(t, &f.img, out, 1), 0);
    EXPECT_EQ(t->bFirstFrame, 0);
    out[0] = out[1] = 3;
    // This frame is moved by 4, so the zeros come from the unknown direction and not from equal
    // pictures.
    EXPECT_EQ(BMTrack_Run(t, &g.img, out, 1), 0);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);

    // A frame the projections refuse: the first-frame messages, and the flag stays.
    ASSERT_EQ(BMTrack_ResetTracker(t, 160, 120, 0), 0);
    GreyFrame bad(160, 120, 0, 0);
    // The size still matches, so the frame passes the argument checks and fails only in the
    // projection.
    bad.img.ppu8Plane[0] = nullptr;
    log.clear();
    EXPECT_EQ(BMTrack_Run(t, &bad.img, out, 1), 2);
    EXPECT_TRUE(log.contains("MPL_ProjectSingle_Hori return error.\n"));
    EXPECT_TRUE(log.contains("PreparePreProject return error.\n"));
    EXPECT_EQ(t->bFirstFrame, 1);
    // Since the flag stayed set, this good frame becomes the reference and the next bad one
    // reaches the tracking path.
    EXPECT_EQ(BMTrack_Run(t, &f.img, out, 1), 0);
    log.clear();
    out[0] = 3;
    EXPECT_EQ(BMTrack_Run(t, &bad.img, out, 1), 2);
    EXPECT_TRUE(log.contains("MPL_ProjectSingle_Hori return error for horizontal tracking.\n"));
    EXPECT_TRUE(log.contains("RunHorizontalTrack return error.\n"));
    // Unlike a refused argument, a failure during tracking comes after the output was cleared.
    EXPECT_EQ(out[0], 0.0f);
    ASSERT_EQ(BMTrack_ResetTracker(t, 160, 120, 3), 0);
    EXPECT_EQ(BMTrack_Run(t, &f.img, out, 1), 0);
    log.clear();
    EXPECT_EQ(BMTrack_Run(t, &bad.img, out, 1), 2);
    EXPECT_TRUE(log.contains("MPL_ProjectSingle_Vert return error for vertical tracking.\n"));
    EXPECT_TRUE(log.contains("RunVerticalTrack return error.\n"));
    BMTrack_DestroyTracker(&t);
}

TEST(BlockMatchTracker, CheckFlagsDarkReferenceFrames) {
    zvt_test::LogCapture log;
    EXPECT_EQ(BMTrack_Check(nullptr), 2);
    struct Case {
        uint8_t level;
        // 1 means too dark and is a finding, not an error code. The limit lies between 34 and 35.
        int32_t rc;
    } cases[] = {{34, 1}, {35, 0}, {0, 1}, {200, 0}};
    for (const Case& c : cases) {
        BMTracker* t = nullptr;
        ASSERT_EQ(BMTrack_CreateTracker(&t, 160, 120, 0, nullptr), 0);
        GreyFrame f(160, 120, 0, 0);
        std::memset(f.pixels.data(), c.level, f.pixels.size());
        // The check judges the stored reference, so a frame has to be run first.
        ASSERT_EQ(BMTrack_Run(t, &f.img, nullptr, 1), 0);
        log.clear();
        EXPECT_EQ(BMTrack_Check(t), c.rc) << int(c.level);
        EXPECT_EQ(log.contains("Too black scene !\n"), c.rc == 1);
        BMTrack_DestroyTracker(&t);
    }
    // 320 x 180 along the width: columns 40..279 for x, 60..259 for y. Bright outer columns
    // lift the first region's mean to 50; the second stays at 10.
    BMTracker* t = nullptr;
    ASSERT_EQ(BMTrack_CreateTracker(&t, 320, 180, 0, nullptr), 0);
    GreyFrame f(320, 180, 0, 0);
    // The first region holds 40 bright and 200 dark columns: (40 x 250 + 200 x 10) / 240 = 50. The
    // second holds dark columns only.
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) f.pixels[size_t(y) * 320 + x] = (x < 60 || x >= 260) ? 250 : 10;
    ASSERT_EQ(BMTrack_Run(t, &f.img, nullptr, 1), 0);
    // One dark region is enough to flag the frame, even though the other is above the limit.
    EXPECT_EQ(BMTrack_Check(t), 1);
    BMTrack_DestroyTracker(&t);
}

}  // namespace
