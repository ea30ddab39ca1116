// Face engine records: the view-code map, the version record and the 32-bit record layouts.
#include <gtest/gtest.h>

#include <cstring>

#include "face/detect/face_engine_records.h"
#include "zvt_face_detect.h"

namespace {

// The checks run both ways: every listed code must give its orientation, and no other code in the
// scanned range may give one.
TEST(ViewCodes, MapToOrientationCodes) {
    struct Case {
        int32_t orient;
        int32_t codes[3];
    } cases[] = {
        {HVX_ORIENT_0, {15, 17, 18}},   {HVX_ORIENT_90, {31, 33, 34}},  {HVX_ORIENT_270, {47, 49, 50}},
        {HVX_ORIENT_180, {63, 65, 66}}, {HVX_ORIENT_30, {19, 21, 24}},  {HVX_ORIENT_60, {36, 38, 39}},
        {HVX_ORIENT_120, {35, 37, 40}}, {HVX_ORIENT_150, {68, 70, 71}}, {HVX_ORIENT_210, {67, 69, 72}},
        {HVX_ORIENT_240, {52, 54, 55}}, {HVX_ORIENT_300, {51, 53, 56}}, {HVX_ORIENT_330, {20, 22, 23}},
    };
    // Counts the codes that map to a known orientation.
    int32_t mapped = 0;
    for (const Case& c : cases)
        for (int32_t code : c.codes) EXPECT_EQ(HVX_OrientFromViewCode(code), c.orient) << code;
    // The comparison binds tighter than +=, so each code adds 0 or 1; the range runs past both
    // ends of the table, whose codes span 15 to 72.
    for (int32_t code = -5; code < 100; ++code) mapped += HVX_OrientFromViewCode(code) != HVX_ORIENT_UNKNOWN;
    // 12 orientations with 3 distinct codes each give 36, so a stray extra mapping raises the
    // count and fails here.
    EXPECT_EQ(mapped, 36);
    EXPECT_EQ(HVX_OrientFromViewCode(16), HVX_ORIENT_UNKNOWN);
}

TEST(FaceEngineVersion, Record) {
    EXPECT_EQ(pfqzFD_Version.i32Major, 3);
    EXPECT_EQ(pfqzFD_Version.i32Minor, 0);
    EXPECT_EQ(pfqzFD_Version.i32Revision, 0);
    EXPECT_EQ(pfqzFD_Version.i32Build, 77);
    // The text repeats the four numbers checked above, so a version change must update both.
    EXPECT_STREQ(pfqzFD_Version.pszVersion, "Velkor_FaceDetection_3.0.0.77");
    EXPECT_STREQ(pfqzFD_Version.pszDate, "08/12/2014");
    ASSERT_NE(pfqzFD_Version.pszCopyright, nullptr);
}

TEST(DetectorRecords, ThirtyTwoBitLayouts) {
    // Pointers widen on 64-bit builds and change these sizes, so the test ends here.
    if (sizeof(void*) != 4) GTEST_SKIP() << "layouts of the 32-bit target";
    EXPECT_EQ(sizeof(qzMemStorage), 24u);
    EXPECT_EQ(sizeof(qzMemBlock), 8u);
    EXPECT_EQ(sizeof(qzSeq), 56u);
    EXPECT_EQ(sizeof(qzSeqBlock), 20u);
    EXPECT_EQ(sizeof(qzImage), 28u);
    EXPECT_EQ(sizeof(qzMat), 24u);
    EXPECT_EQ(sizeof(HVX_EngineRecord), 12u);
    // Rectangle pointer, face count and code pointer: 3 x 4 = 12 bytes.
    EXPECT_EQ(sizeof(HVX_FaceResult), 12u);
    EXPECT_EQ(sizeof(qzLUTHidFeature), 12u);
    // The bump manager's header carries one more field than the original four: its fallback list.
    EXPECT_EQ(sizeof(qzMemManager), 20u);
}

}  // namespace
