// Session planning: track size, capture count and spacing, the block split and the threshold file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "engine/session_plan.h"
#include "support/temp_dir.h"
#include "zvt_engine.h"

namespace {

using zvt::engine::CapturePlan;
using zvt::engine::CapturePlanInput;
using zvt::engine::TrackSize;

TEST(TrackSize, PreviewAreasPickTheirFactor) {
    // The track size is the preview divided by the factor and rounded down to a multiple of 4: 800
    // / 3 = 266 becomes 264, and 3000 / 8 = 375 becomes 372. At factor 1 the size is taken as it
    // is, so 321 stays odd.
    struct Case { int32_t w, h, tw, th, factor; };
    const Case cases[] = {
        {1920, 1080, 320, 180, 6}, {1280, 720, 320, 180, 4}, {640, 480, 160, 120, 4}, {800, 600, 264, 200, 3},
        {320, 240, 320, 240, 1},   {321, 240, 321, 240, 1},  {1600, 1200, 264, 200, 6},  // 1,920,000
        {1024, 768, 256, 192, 4},  {4000, 3000, 500, 372, 8}, {288, 288, 288, 288, 1},
    };
    for (const Case& c : cases) {
        TrackSize ts;
        ASSERT_TRUE(zvt::engine::plan_track_size(c.w, c.h, &ts));
        EXPECT_EQ(ts.width, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(ts.height, c.th) << c.w << "x" << c.h;
        EXPECT_EQ(ts.factor, c.factor) << c.w << "x" << c.h;
    }
    TrackSize ts;
    // A zero or negative side is reported through the return value, so callers must check it
    // before using ts.
    EXPECT_FALSE(zvt::engine::plan_track_size(0, 480, &ts));
    EXPECT_FALSE(zvt::engine::plan_track_size(640, -1, &ts));
}

TEST(ModeFlags, HostModesMapToFlags) {
    EXPECT_EQ(zvt::engine::mode_flags_of(LUMIDOR_MODE_ONE_SIDE_1), KVNE_MODE_ONE_SIDE_1);
    EXPECT_EQ(zvt::engine::mode_flags_of(LUMIDOR_MODE_ONE_SIDE_0), KVNE_MODE_ONE_SIDE_0);
    EXPECT_EQ(zvt::engine::mode_flags_of(LUMIDOR_MODE_TWO_SIDES), KVNE_MODE_TWO_SIDES);
    EXPECT_EQ(zvt::engine::mode_flags_of(LUMIDOR_MODE_STILL_CAPTURE), KVNE_MODE_TWO_SIDES | KVNE_MODE_STILL_CAPTURE);
    // A value that is no known host mode passes through unchanged instead of being refused.
    EXPECT_EQ(zvt::engine::mode_flags_of(0x30), 0x30u);
}

// A 1280x720 NV21 sweep at orientation 0. The 96 scales capture distances into steps: a distance
// in frame pixels is multiplied by 96 and divided by the frame side across the sweep, 720 here and
// 1280 for a vertical sweep.
CapturePlanInput landscape(int32_t length, int64_t block) {
    return CapturePlanInput{1280, 720, length, 96, 320, 180, 0, QIMR_PAF_NV21, block};
}

TEST(CapturePlan, CountAndSpacingFollowTheLength) {
    // The count is 2n + 1: a centre capture and n on each side. For length 3000 the half is (3000
    // - 1280) / 2 = 860, and 860 / 512 = 1.68 gives n = 2, so captures lie 860 / 2 = 430 apart.
    // Steps are rounded to whole numbers and then down to even ones, which is how 1300 ends with
    // three captures and a step of 0: 10 * 96 / 720 + 0.5 = 1.8, then 1, then 0.
    struct Case { int32_t length, orientation, count, stepX, stepY; };
    const Case cases[] = {
        {3000, 0, 5, 56, 0},    // q = 1.68; stepX = 430 * 96 / 720 + 0.5 = 57, even: 56
        {2356, 0, 3, 72, 0},    // q = 1.05 keeps n = 1: 538 * 96 / 720 = 71.7
        {2508, 0, 5, 40, 0},    // q = 1.2 gives n = 2: 307 * 96 / 720 = 40.9
        {1280, 0, 1, 0, 0},     // half 0: one capture, no spacing
        {1300, 180, 3, 0, 0},   // just longer than a frame: at least one capture per side; 10 * 96 / 720
        {2000, 90, 5, 0, 18},   // half 640, q = 640 / 360 = 1.78; 320 * 96 / 1280 = 24.5 -> 24
    };
    for (const Case& c : cases) {
        // The largest block keeps memory out of the decision, so the count follows from the length
        // alone.
        CapturePlanInput in = landscape(c.length, INT32_MAX);
        in.orientation = c.orientation;
        CapturePlan p;
        ASSERT_EQ(zvt::engine::plan_capture(in, &p), MERR_NONE) << c.length;
        EXPECT_EQ(p.captureCount, c.count) << c.length;
        EXPECT_EQ(p.stepX, c.stepX) << c.length;
        if (c.orientation == 90) {
            EXPECT_EQ(p.stepY, 24) << c.length;
        } else {
            EXPECT_EQ(p.stepY, c.stepY) << c.length;
        }
    }
}

TEST(CapturePlan, SlicesOfAHdSweep) {
    CapturePlan p;
    // Length 2592 and block 61061120 are what QRB_UserConfig is expected to report for a 120
    // degree sweep in user_config_test.cpp. The session must reach the same five captures from
    // them, so change both tests together.
    ASSERT_EQ(zvt::engine::plan_capture(landscape(2592, 61061120), &p), MERR_NONE);
    EXPECT_EQ(p.captureCount, 5);
    EXPECT_EQ(p.lumidorSize, 2043760);
    EXPECT_EQ(p.trackSize, 826000);
    EXPECT_EQ(p.stitchSliceSize, 311440);
    EXPECT_EQ(p.faceSize, 10485760);
    EXPECT_EQ(p.stitchBlockSize, 45045760);
    EXPECT_LT(p.needed(), 61061120);
}

TEST(CapturePlan, SliceFactorsFollowThePixelFormat) {
    // Each size is a multiple of the track pixels plus a multiple of the frame pixels plus 400000.
    // The factors are 1 and 1 for grey, 1.5 and 1.5 for I420, 2 and 3.5 for the 4:2:2 formats, 3
    // and 4.5 for RGB888. NV21 matches I420: the sum is the 2043760 of the test above.
    struct Case { uint32_t format; int64_t lumidor; };
    // aT = 174,240 track pixels, W * H = 921,600.
    const Case cases[] = {
        {QIMR_PAF_GRAY, 174240 + 921600 + 400000},
        {QIMR_PAF_I420, 261360 + 1382400 + 400000},
        {QIMR_PAF_YUYV, 348480 + 3225600 + 400000},
        {QIMR_PAF_I422H, 348480 + 3225600 + 400000},
        {QIMR_PAF_RGB888, 522720 + 4147200 + 400000},
    };
    for (const Case& c : cases) {
        CapturePlanInput in = landscape(2592, INT32_MAX);
        in.srcPixelFormat = c.format;
        CapturePlan p;
        ASSERT_EQ(zvt::engine::plan_capture(in, &p), MERR_NONE);
        EXPECT_EQ(p.lumidorSize, c.lumidor) << std::hex << c.format;
    }
}

TEST(CapturePlan, SmallBlocksGiveUpCapturesInPairs) {
    CapturePlan full;
    // The unrestricted plan supplies the exact size needed for five captures, which the next two
    // calls approach from both sides.
    ASSERT_EQ(zvt::engine::plan_capture(landscape(3000, INT32_MAX), &full), MERR_NONE);
    ASSERT_EQ(full.captureCount, 5);
    CapturePlan p;
    ASSERT_EQ(zvt::engine::plan_capture(landscape(3000, full.needed()), &p), MERR_NONE);  // not strictly above
    EXPECT_EQ(p.captureCount, 3);
    // With one capture per side the whole half of 860 is a single step: 114.7 + 0.5 gives 115,
    // made even as 114.
    EXPECT_EQ(p.stepX, 114);  // 860 / 1 * 96 / 720 = 114.7
    // A single byte more than needed is enough to keep all five captures.
    ASSERT_EQ(zvt::engine::plan_capture(landscape(3000, full.needed() + 1), &p), MERR_NONE);
    EXPECT_EQ(p.captureCount, 5);
    // Small frames add 20 MiB to the stitch block.
    CapturePlanInput vga{640, 480, 1280, 96, 160, 120, 0, QIMR_PAF_NV21, INT32_MAX};
    ASSERT_EQ(zvt::engine::plan_capture(vga, &p), MERR_NONE);
    // 20971520 of these bytes are the addition for small frames.
    EXPECT_EQ(p.stitchBlockSize, 42977280);
}

TEST(CapturePlan, RefusedPlans) {
    CapturePlan p;
    EXPECT_EQ(zvt::engine::plan_capture(landscape(3000, 0), &p), MERR_INVALID_PARAM);  // no block, size 0
    CapturePlanInput in = landscape(3000, INT32_MAX);
    in.orientation = 45;
    EXPECT_EQ(zvt::engine::plan_capture(in, &p), MERR_INVALID_PARAM);
    in = landscape(3000, INT32_MAX);
    in.srcWidth = 2;  // no capture step
    EXPECT_EQ(zvt::engine::plan_capture(in, &p), MERR_INVALID_PARAM);
    // Frames whose stitch block passes the i32 range never fit.
    CapturePlanInput big{12000, 9000, 13000, 96, 500, 372, 0, QIMR_PAF_NV21, INT32_MAX};
    EXPECT_EQ(zvt::engine::plan_capture(big, &p), MERR_INVALID_PARAM);
    CapturePlan one;
    // plan_capture refuses this frame, so the single pass is asked directly in order to read its
    // sizes. They are held in 64 bits, which lets the stitch block exceed INT32_MAX without
    // wrapping.
    ASSERT_TRUE(zvt::engine::plan_pass(big, 0, &one));
    EXPECT_GT(one.stitchBlockSize, int64_t(INT32_MAX));
}

// read_threshold_file takes no path, so the fixture makes a temporary directory the current one.
// The current directory belongs to the whole process and must be restored after each test.
class ThresholdFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The old directory has to be saved before chdir. getcwd returns null when the path does
        // not fit the buffer, and the assertion then ends SetUp before anything has changed.
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    // TearDown runs before the fixture's members are destroyed, so the process has left the
    // directory by the time dir_ goes away.
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
    int32_t read(const std::string& content) {
        zvt_test::write_file(dir_.file("lumidor_threshold.txt"), content);
        // The preset of 80 tells a file without the key, which leaves the value alone, from a key
        // without digits, which sets 0.
        g_nparallaxThreshold = 80;
        zvt::engine::read_threshold_file();
        return g_nparallaxThreshold;
    }
    zvt_test::TempDir dir_;
    char old_[4096];
};

TEST_F(ThresholdFile, LastDigitRunOfTheLastKeyLineWins) {
    // Only digits after the key count, and a later run replaces an earlier one: "12 pixels 34"
    // gives 34. A minus sign is not part of a run, so "=-25" gives 25.
    struct Case { const char* content; int32_t value; };
    const Case cases[] = {
        {"parallax_threshold = 40\n", 40},
        {"parallax_threshold 12 pixels 34\r\n", 34},
        {"parallax_threshold\n", 0},
        {"other 55\n\n", 80},
        {"parallax_threshold 5\nparallax_threshold 7\n", 7},
        {"12 parallax_threshold 9", 9},                         // digits before the key are not read
        {"parallax_threshold=-25\n", 25},
        {"parallax_threshold 99999999999999999999\n", INT32_MAX},  // saturates
        {"\r\n\r\nparallax_threshold 3\r\r\n", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.content), c.value) << c.content;
}

TEST_F(ThresholdFile, MissingFileGivesTenThousand) {
    g_nparallaxThreshold = 80;
    // GoogleTest builds a new fixture for each test, so the directory holds no threshold file
    // here. A missing file overwrites the 80, whereas a file without the key keeps it.
    zvt::engine::read_threshold_file();
    EXPECT_EQ(g_nparallaxThreshold, 10000);
}

TEST_F(ThresholdFile, LongLinesAreReadInPieces) {
    // The key beyond the first 1023 characters still sits in a later piece.
    EXPECT_EQ(read(std::string(1500, 'x') + " parallax_threshold 21\n"), 21);
}

}  // namespace
