// Planning helpers before a session: result length, capture count, memory size, flip type, versions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/session_plan.h"
#include "zvt_engine.h"
#include "zvt_stitch_engine.h"

namespace {

// The -1 presets show whether a call wrote an output, because no successful plan produces them
// here.
struct ConfigOut {
    float angle = -1.0f;
    int32_t count = -1, length = -1, memory = -1;
};

int32_t config(int32_t w, int32_t h, float view, int32_t viewType, float result, int32_t resultType, int32_t o,
               int32_t maxCount, ConfigOut* out, int32_t flip = LUMIDOR_FLIP_NONE) {
    return QRB_UserConfig(w, h, view, viewType, result, resultType, o, maxCount, flip, &out->angle, &out->count,
                          &out->length, &out->memory);
}

TEST(ResultLength, WidthAngleOnACylinder) {
    // The focal length is 1280 / (2 * tan 30) = 1108.5 pixels, and 120 degrees on that cylinder
    // are 2321.7 pixels of arc. The margin of 1.11 makes 2577.0, rounded up to a multiple of 16:
    // 2592.
    EXPECT_EQ(QRB_CalcResultLength(1280, 720, 60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, LUMIDOR_ANGLE_WIDTH, 0), 2592);
    EXPECT_EQ(JQV_CalcResultLength(1280, 720, 60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, LUMIDOR_ANGLE_WIDTH, 0), 2592);
    // 90 and 270 take the smaller margin, an unknown orientation none.
    const int32_t l90 = QRB_CalcResultLength(1280, 720, 60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, LUMIDOR_ANGLE_HEIGHT, 90);
    const int32_t lNone = QRB_CalcResultLength(1280, 720, 60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, LUMIDOR_ANGLE_WIDTH, 45);
    EXPECT_EQ(l90 % 16, 0);
    EXPECT_EQ(lNone, 2336);  // 2321.7 rounded up to 16
    EXPECT_EQ(l90, 2464);    // 2321.7 * 1.06 = 2461.0
}

TEST(ResultLength, UnplannableInputsGiveZero) {
    // This function has no error code, so callers must treat a length of 0 as a refusal.
    struct Case { float view; int32_t viewType; float result; int32_t resultType; int32_t o; };
    const Case cases[] = {
        {60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, 3, 0},                       // unknown result type
        {60.0f, 3, 120.0f, LUMIDOR_ANGLE_WIDTH, 0},                       // unknown view type: f = 0
        {60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, LUMIDOR_ANGLE_DIAGONAL, 45}, // diagonal needs an orientation
        {60.0f, LUMIDOR_ANGLE_WIDTH, 10.0f, LUMIDOR_ANGLE_DIAGONAL, 0},   // diagonal shorter than the frame
        {60.0f, 3, 120.0f, LUMIDOR_ANGLE_DIAGONAL, 0},                    // diagonal with f = 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QRB_CalcResultLength(1280, 720, c.view, c.viewType, c.result, c.resultType, c.o), 0)
            << c.viewType << " " << c.resultType << " " << c.o;
    }
}

TEST(UserConfig, PlansCountLengthAndMemory) {
    ConfigOut out;
    // The length sets the count: (2592 - 1280) / 2 = 656, and 656 / 512 = 1.28 gives two captures
    // per side and five in all, well under the maximum of 30.
    ASSERT_EQ(config(1280, 720, 60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, LUMIDOR_ANGLE_WIDTH, 0, 30, &out), MERR_NONE);
    EXPECT_EQ(out.length, 2592);
    EXPECT_EQ(out.count, 5);
    EXPECT_EQ(out.memory, 61061120);
    EXPECT_FLOAT_EQ(out.angle, 120.0f);
}

TEST(UserConfig, MaximumCountRecomputesTheAngle) {
    ConfigOut out;
    ASSERT_EQ(config(1280, 720, 60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, LUMIDOR_ANGLE_WIDTH, 0, 3, &out), MERR_NONE);
    EXPECT_EQ(out.count, 3);
    // One capture per side could cover 2 * 768 * 1 + 1280 = 2816. The fitted length replaces the
    // planned one only when it is shorter, so 2592 stays.
    EXPECT_EQ(out.length, 2592);  // the fitted 2816 is not shorter
    // Two captures fewer save 6912000 bytes against the five-capture plan.
    EXPECT_EQ(out.memory, 54149120);
    const double f = 1280.0 / (2.0 * std::tan(double(float(double(60.0f / 180.0f) * M_PI)) / 2.0));
    // The angle is worked back from the final length: 2592 / 1.11 = 2335.1 pixels of arc over a
    // focal length of 1108.5 give about 120.7 degrees. It exceeds the requested 120 because the
    // length was rounded up to 16. The casts through float copy the precision of the calculation
    // under test.
    const double expected = double(float(double(2592) / 1.11)) / f / M_PI * 180.0;
    EXPECT_NEAR(out.angle, expected, 1e-3);
    EXPECT_GT(out.angle, 120.0f);
}

TEST(UserConfig, FittedLengthShortensALongSweep) {
    ConfigOut out;
    // 300 degrees: 5 captures per side, cut to 5 captures in all: len' = 2 * 768 * 2 + 1280 = 4352.
    ASSERT_EQ(config(1280, 720, 60.0f, LUMIDOR_ANGLE_WIDTH, 300.0f, LUMIDOR_ANGLE_WIDTH, 0, 5, &out), MERR_NONE);
    EXPECT_EQ(out.count, 5);
    // The full 300 degrees would need about 6448 pixels, so this time the fitted length is the
    // shorter one and wins.
    EXPECT_EQ(out.length, 4352);
}

TEST(UserConfig, RefusalsStillSetTheFlipType) {
    ConfigOut out;
    // gFlipType is a global that outlives the call, so it is set to a known value before each
    // check.
    gFlipType = LUMIDOR_FLIP_NONE;
    EXPECT_EQ(config(1280, 720, 60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, LUMIDOR_ANGLE_WIDTH, 90, 30, &out, LUMIDOR_FLIP_Y),
              MERR_INVALID_PARAM);
    // The flip type is stored before the other parameters are examined, so a refused call still
    // changes it.
    EXPECT_EQ(gFlipType, LUMIDOR_FLIP_Y);
    EXPECT_EQ(out.count, -1);  // nothing written
    // The first four rows, like the call above, are result types that do not suit the orientation.
    // QRB_CalcResultLength accepts a width angle at 45 degrees, but planning a session with it is
    // refused.
    struct Case { int32_t w, h; int32_t viewType, resultType, o, max; float result; };
    const Case cases[] = {
        {1280, 720, LUMIDOR_ANGLE_WIDTH, LUMIDOR_ANGLE_HEIGHT, 0, 30, 120.0f},
        {1280, 720, LUMIDOR_ANGLE_WIDTH, LUMIDOR_ANGLE_HEIGHT, 180, 30, 120.0f},
        {1280, 720, LUMIDOR_ANGLE_WIDTH, LUMIDOR_ANGLE_WIDTH, 270, 30, 120.0f},
        {1280, 720, LUMIDOR_ANGLE_WIDTH, LUMIDOR_ANGLE_WIDTH, 45, 30, 120.0f},
        {1280, 720, LUMIDOR_ANGLE_WIDTH, LUMIDOR_ANGLE_DIAGONAL, 45, 30, 120.0f},
        {1280, 720, 3, LUMIDOR_ANGLE_WIDTH, 0, 30, 120.0f},          // f = 0
        {1280, 720, LUMIDOR_ANGLE_WIDTH, LUMIDOR_ANGLE_DIAGONAL, 0, 30, 10.0f},  // NaN length
        {0, 720, LUMIDOR_ANGLE_WIDTH, LUMIDOR_ANGLE_WIDTH, 0, 30, 120.0f},
        {1280, 720, LUMIDOR_ANGLE_WIDTH, LUMIDOR_ANGLE_WIDTH, 0, 0, 120.0f},
        {20000, 20000, LUMIDOR_ANGLE_WIDTH, LUMIDOR_ANGLE_WIDTH, 0, 30, 120.0f},  // memory past i32
    };
    for (const Case& c : cases) {
        // Resetting for each case proves that this very call stored the flip type, not the one
        // before it.
        gFlipType = LUMIDOR_FLIP_NONE;
        EXPECT_EQ(config(c.w, c.h, 60.0f, c.viewType, c.result, c.resultType, c.o, c.max, &out, LUMIDOR_FLIP_X),
                  MERR_INVALID_PARAM)
            << c.w << "x" << c.h << " " << c.viewType << " " << c.resultType << " " << c.o;
        EXPECT_EQ(gFlipType, LUMIDOR_FLIP_X);
    }
}

TEST(UserConfig, UnknownResultTypeAndNullOutputs) {
    // An unknown result type counts as success with length 0, unlike an unknown view type, which
    // is refused above. Each output pointer may be null.
    EXPECT_EQ(QRB_UserConfig(1280, 720, 60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, 3, 0, 30, 0, nullptr, nullptr, nullptr,
                             nullptr),
              MERR_NONE);
    ConfigOut out;
    ASSERT_EQ(config(1280, 720, 60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, 3, 0, 30, &out), MERR_NONE);
    EXPECT_EQ(out.length, 0);
}

TEST(UserConfig, PortraitDiagonalPlansAlongTheHeight) {
    ConfigOut out;
    // At orientation 90 the sweep runs along the 720 side, so that is the shortest length a plan
    // can have.
    ASSERT_EQ(config(1280, 720, 70.0f, LUMIDOR_ANGLE_DIAGONAL, 150.0f, LUMIDOR_ANGLE_DIAGONAL, 90, 30, &out),
              MERR_NONE);
    EXPECT_EQ(out.length % 16, 0);
    EXPECT_GT(out.length, 720);
    // The count is odd because captures are added in pairs around the centre one.
    EXPECT_EQ(out.count % 2, 1);
    ASSERT_EQ(config(1280, 720, 70.0f, LUMIDOR_ANGLE_DIAGONAL, 150.0f, LUMIDOR_ANGLE_DIAGONAL, 90, 1, &out),
              MERR_NONE);
    // A maximum of 1 leaves no captures on either side, so the length falls back to the bare frame
    // height. The recomputed angle must still be a finite number.
    EXPECT_EQ(out.count, 1);
    EXPECT_EQ(out.length, 720);  // 2 * 432 * 0 + 720
    EXPECT_TRUE(std::isfinite(out.angle));
}

// Small frames: the reported memory must pass the session plan's fit test at the reported count;
// the formula alone (34,334,720 at 640x480) is below the stitch block by itself (42,977,280).
TEST(UserConfig, SmallFrameMemoryFitsTheSessionPlan) {
    struct Case { int32_t w, h; float result; };
    const Case cases[] = {{640, 480, 120.0f}, {640, 480, 200.0f}, {320, 240, 120.0f}, {800, 600, 150.0f}};
    for (const Case& c : cases) {
        ConfigOut out;
        ASSERT_EQ(config(c.w, c.h, 60.0f, LUMIDOR_ANGLE_WIDTH, c.result, LUMIDOR_ANGLE_WIDTH, 0, 30, &out),
                  MERR_NONE);
        zvt::engine::TrackSize ts;
        ASSERT_TRUE(zvt::engine::plan_track_size(c.w, c.h, &ts));
        // The reported length and memory are fed straight into the session plan, as a host would
        // do, with the track size planned for the same frame.
        zvt::engine::CapturePlanInput in{c.w, c.h, out.length, 96, ts.width, ts.height, 0, QIMR_PAF_NV21,
                                         out.memory};
        zvt::engine::CapturePlan plan;
        ASSERT_EQ(zvt::engine::plan_capture(in, &plan), MERR_NONE) << c.w << "x" << c.h;
        // plan_capture drops captures in pairs when the block is too small, so equal counts mean
        // that the reported memory was enough.
        EXPECT_EQ(plan.captureCount, out.count) << c.w << "x" << c.h;
        // Fitting the plan is not sufficient: the engine's own reserve must also remain after the
        // plan's needs are met.
        EXPECT_GE(out.memory - plan.needed(), zvt::engine::kEngineReserve);
    }
    ConfigOut out;
    ASSERT_EQ(config(640, 480, 60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, LUMIDOR_ANGLE_WIDTH, 0, 30, &out), MERR_NONE);
    EXPECT_GT(out.memory, 42977280);
}

TEST(Version, RecordsOfBothFamilies) {
    QRBVersion v;
    // The fill makes the padding check below meaningful, because the bytes after each terminator
    // are zero only if the call clears them.
    std::memset(&v, 0x5a, sizeof v);
    ASSERT_EQ(QRB_GetVersionInfo(&v), MERR_NONE);
    EXPECT_EQ(v.i32Codebase, 1);
    EXPECT_EQ(v.i32Major, 0);
    EXPECT_EQ(v.i32Minor, 0);
    EXPECT_EQ(v.i32Build, 337);
    EXPECT_STREQ(v.szVersion, "Velkor_Lumidor_1.0.0.337");
    EXPECT_STREQ(v.szBuildDate, "12/10/2014");
    EXPECT_LE(std::strlen(v.szNotice), 49u);
    EXPECT_GT(std::strlen(v.szNotice), 0u);
    for (size_t i = std::strlen(v.szVersion); i < sizeof v.szVersion; ++i) EXPECT_EQ(v.szVersion[i], 0);
    // The same record is reused, so the second family's text has to replace the first one
    // completely.
    ASSERT_EQ(JQV_GetVersionInfo(&v), MERR_NONE);
    EXPECT_STREQ(v.szVersion, "Velkor_Tindrel_1.0.0.337");
    EXPECT_EQ(v.i32Build, 337);
    EXPECT_EQ(QRB_GetVersionInfo(nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(JQV_GetVersionInfo(nullptr), MERR_INVALID_PARAM);
}

}  // namespace

namespace {

TEST(DumpFolder, PathAndStampJoinOnlyWhenTheyFit) {
    // The joined path lives in a global, and each later check builds on the value left by the
    // calls before it.
    QRB_SetFilePath("/sdcard/pano/", "20261227");
    EXPECT_STREQ(g_curr_path_db, "/sdcard/pano/20261227");
    QRB_SetFilePath("/other/", nullptr);  // a null time stamp keeps the path
    EXPECT_STREQ(g_curr_path_db, "/sdcard/pano/20261227");
    // A null folder likewise leaves the path unchanged.
    QRB_SetFilePath(nullptr, "x");
    EXPECT_STREQ(g_curr_path_db, "/sdcard/pano/20261227");
    // Cut to 255 characters the path would name another folder: refused.
    const std::string folder(250, 'a');
    // 250 + 6 = 256 characters is one too many, so the old path stays whole. Dropping one letter
    // below gives 255, the longest path that is accepted.
    QRB_SetFilePath(folder.c_str(), "/stamp");
    EXPECT_STREQ(g_curr_path_db, "/sdcard/pano/20261227");
    QRB_SetFilePath(folder.c_str(), "/stam");  // 255 characters fit
    EXPECT_EQ(std::string(g_curr_path_db), folder + "/stam");
    // The current path may be an argument.
    QRB_SetFilePath("/d/", "1");
    // The source is the very buffer that gets rewritten, so the new path has to be complete before
    // the old one is overwritten: "/d/1" and "/2" become "/d/1/2".
    QRB_SetFilePath(g_curr_path_db, "/2");
    EXPECT_STREQ(g_curr_path_db, "/d/1/2");
    QRB_SetFilePath("", "");
    EXPECT_STREQ(g_curr_path_db, "");
}

}  // namespace
