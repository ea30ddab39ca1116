/*
 * Tests the ORB descriptor code from its constant tables and small helpers up to whole runs. In
 * most run tests grey_view wraps a synthetic image, run_orb passes it with a list of corners to
 * GAT_ORBRun, and the surviving corners and descriptors are compared with reference_orb, a
 * separate computation from the pixels. The OrbTest fixture gives each test its own object and
 * pool and checks at the end that the pool is empty. The memory tests use no fixture: they grow a
 * small pool step by step until the call succeeds, checking each failure on the way.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "StitchEngine/FAST/orb_internal.h"
#include "StitchEngine/ZVT/feature_images.h"
#include "StitchEngine/ZVT/feature_references.h"
#include "support/log_capture.h"
#include "support/test_pool.h"
#include "zvt_registration.h"

namespace {

using zvt_test::GreyImage;
using zvt_test::TestPool;
using namespace zvt_ref;

// The view points at the pixels of img without copying them, so img must outlive it. Only plane 0
// is set, whatever the format says.
QimrImage grey_view(GreyImage& img, uint32_t format = QIMR_PAF_GRAY) {
    QimrImage q{};
    q.u32PixelFormat = format;
    q.i32Width = img.width;
    q.i32Height = img.height;
    q.ppu8Plane[0] = img.pixels.data();
    q.pi32Pitch[0] = img.stride;
    return q;
}

struct OrbRun {
    int32_t rc;
    std::vector<QimrPoint> corners;
    std::vector<std::vector<uint8_t>> desc;
};

// Takes the corners by value because GAT_ORBRun packs the survivors to the front of the array and
// lowers the count; the caller's list stays as it was for comparison.
OrbRun run_orb(ORBObject* orb, const QimrImage& img, std::vector<QimrPoint> corners) {
    const int32_t n0 = int32_t(corners.size());
    // An empty corner list still asks for a block of one descriptor, so the creation call is never
    // tested here with a count of 0.
    uint8_t** block = GAT_CreateORBDescriptor(orb, n0 ? n0 : 1, 32);
    EXPECT_NE(block, nullptr);
    int32_t n = n0;
    OrbRun r;
    r.rc = GAT_ORBRun(orb, &img, 0, corners.data(), &n, block, 32);
    corners.resize(size_t(n));
    r.corners = corners;
    // Descriptors lie one after another from block[0], 32 bytes each, and are copied out before
    // the block is released.
    for (int i = 0; i < n; ++i) r.desc.emplace_back(block[0] + 32 * i, block[0] + 32 * (i + 1));
    GAT_ReleaseORBDescriptor(orb, block);
    return r;
}

// Creates an ORB object in a fresh 4 MiB pool for each test. Teardown fails if anything is still
// allocated, so a test has to release its descriptor blocks itself, while orb is still valid.
class OrbTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(GAT_CreateORB(&orb, pool.get()), MERR_NONE); }
    void TearDown() override {
        GAT_ReleaseORB(&orb);
        EXPECT_EQ(orb, nullptr);
        EXPECT_TRUE(pool.all_free());
    }
    TestPool pool{4 * 1024 * 1024};
    ORBObject* orb = nullptr;
};

}  // namespace

TEST(OrbPattern, TableIsTheLearnedThirtyOnePixelPattern) {
    // The table holds 256 tests of four numbers, two x, y points each, so test t starts at p[4 *
    // t] and the last one at p[1020].
    const int32_t* p = OrbPatterns_bit_pattern_31_;
    const int32_t first[3][4] = {{8, -3, 9, 5}, {4, 2, 7, -12}, {-11, 9, -8, 2}};
    for (int t = 0; t < 3; ++t)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(p[4 * t + k], first[t][k]);
    const int32_t last[4] = {-1, -6, 0, -11};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(p[4 * 255 + k], last[k]);
    for (int i = 0; i < 1024; ++i) {
        EXPECT_GE(p[i], -13);
        EXPECT_LE(p[i], 12);
    }
}

// The comparison has no tolerance: a difference in the last bit between the stored table and
// rule_cos_sin fails, and the failing bin is printed.
TEST(OrbPattern, RotationTableIsTheRuleOnThisMachine) {
    for (int b = 0; b < ORB_ROTATIONS; ++b) {
        float c, s;
        rule_cos_sin(b, &c, &s);
        EXPECT_EQ(zvt::stitch::kOrbRotationCosSin[b][0], c) << b;
        EXPECT_EQ(zvt::stitch::kOrbRotationCosSin[b][1], s) << b;
    }
}

TEST(OrbAngle, FastAtanIsWithinAThousandthOfADegree) {
    double worst = 0;
    // The 121 x 121 grid covers all four quadrants and both axes; the unequal steps in y and x
    // keep its diagonals off exact 45 degree angles.
    for (int iy = -60; iy <= 60; ++iy)
        for (int ix = -60; ix <= 60; ++ix) {
            const float y = float(iy) * 371.5f, x = float(ix) * 299.25f;
            const float a = ORBFastAtan2(y, x);
            ASSERT_GE(a, 0.0f);
            ASSERT_LE(a, 360.0f);
            // The origin has no direction. The function has to answer 0 there, and the point is
            // left out of the error measure.
            if (ix == 0 && iy == 0) {
                EXPECT_EQ(a, 0.0f);
                continue;
            }
            // std::atan2 answers between -180 and 180 degrees, so negative results are moved up by
            // a full turn to match the 0 to 360 range.
            double ref = std::atan2(double(y), double(x)) * 180.0 / M_PI;
            if (ref < 0) ref += 360.0;
            double diff = std::fabs(double(a) - ref);
            // Measured around the circle: 359.9995 against 0.0001 is an error of 0.0006, not
            // 359.9994.
            diff = std::min(diff, 360.0 - diff);
            worst = std::max(worst, diff);
        }
    EXPECT_LT(worst, 0.001);
    EXPECT_EQ(ORBFastAtan2(1.0f, 0.0f), 90.0f);
    EXPECT_EQ(ORBFastAtan2(-1.0f, 0.0f), 270.0f);
    EXPECT_EQ(ORBFastAtan2(0.0f, -1.0f), 180.0f);
}

// Dividing 360 by 12 gives 30, one past the last bin, so 360 has to be held in bin 29. The case is
// real, since ORBFastAtan2 can return exactly 360, as the last two checks show.
TEST(OrbAngle, BinsAreTwelveDegreesAndThreeSixtyFallsInTheLast) {
    struct Case {
        float angle;
        int bin;
    } cases[] = {{0.0f, 0}, {11.999f, 0}, {12.0f, 1}, {359.0f, 29}, {360.0f, 29}};
    for (const Case& k : cases) EXPECT_EQ(zvt::stitch::orb_rotation_bin(k.angle), k.bin) << k.angle;
    // An angle just below 0 rounds to 360.
    EXPECT_EQ(ORBFastAtan2(-1e-7f, 1.0f), 360.0f);
    EXPECT_EQ(zvt::stitch::orb_rotation_bin(ORBFastAtan2(-1e-7f, 1.0f)), 29);
}

TEST(OrbIntegralImage, SumsEveryStepthSampleOfTheRowsAbove) {
    for (int step : {1, 2}) {
        // Pitch and stride both exceed what a row needs and differ from each other, so confusing
        // them gives wrong sums. With step 2 the pitch is 31 bytes and the stride 17 entries.
        const int w = 13, h = 7, pitch = w * step + 5, stride = w + 4;
        GreyImage src = zvt_test::textured_image(pitch, h, uint32_t(step), 0, 0);
        // Filled with -5 so that a cell left unwritten shows up, above all in row 0 and column 0,
        // which must be set to 0.
        std::vector<int32_t> ii(size_t(stride) * (h + 1), -5);
        ORBIntegral(src.pixels.data(), pitch, ii.data(), stride, w, h, step);
        for (int r = 0; r <= h; ++r)
            for (int c = 0; c <= w; ++c) {
                // Entry (r, c) sums rows 0 to r - 1 and samples 0 to c - 1, with sample x read at
                // byte x * step. The result therefore has one row and one column more than the
                // samples.
                int32_t s = 0;
                for (int y = 0; y < r; ++y)
                    for (int x = 0; x < c; ++x) s += src.pixels[size_t(y) * pitch + x * step];
                ASSERT_EQ(ii[size_t(r) * stride + c], s) << step << ": " << r << "," << c;
            }
    }
}

TEST(OrbBox, EqualBoxesGiveZeroAndALowerFirstBoxTheBit) {
    // A 3 x 3 integral of a 2 x 2 image {1, 2; 3, 4}; offsets pick single pixels as boxes.
    const int32_t ii[9] = {0, 0, 0, 0, 1, 3, 0, 4, 10};
    // Box of pixel (0, 0): o0 = I(0,0), o1 = I(0,1), o2 = I(1,1), o3 = I(1,0).
    const int32_t px00[4] = {0, 1, 4, 3}, px11[4] = {4, 5, 8, 7};
    // The first four offsets are the corners of the first box, the last four those of the second.
    int32_t off[8];
    memcpy(off, px00, sizeof px00);
    memcpy(off + 4, px11, sizeof px11);
    // The second box is I(1,1) - I(1,2) + I(2,2) - I(2,1) = 1 - 3 + 10 - 4 = 4. The first box is 1
    // and so lower, which sets bit 5 and gives 32.
    EXPECT_EQ(ORBBoxTest(ii, off, 0, 5), 1 << 5);  // 1 < 4
    memcpy(off, px11, sizeof px11);
    memcpy(off + 4, px00, sizeof px00);
    EXPECT_EQ(ORBBoxTest(ii, off, 0, 5), 0);
    memcpy(off + 4, px11, sizeof px11);
    // Both boxes sum to 4; the comparison is strict, so the bit stays 0.
    EXPECT_EQ(ORBBoxTest(ii, off, 0, 7), 0);  // equal sums
}

TEST_F(OrbTest, CreationStoresTheParametersAndTheCircularPatch) {
    EXPECT_EQ(orb->pool, pool.get());
    EXPECT_EQ(orb->i32BoxSize, 5);
    EXPECT_EQ(orb->f32ScaleFactor, 1.0f);
    EXPECT_EQ(orb->i32Levels, 1);
    EXPECT_EQ(orb->i32FirstLevel, 0);
    EXPECT_EQ(orb->i32Border, 20);
    EXPECT_EQ(orb->i32Bytes, 32);
    EXPECT_EQ(orb->i32HalfPatch, 16);
    EXPECT_EQ(orb->pi32Features[0], 200);
    // Stride 0 and a null pattern set are the state before the first run: the tables that depend
    // on the image width are not built yet.
    EXPECT_EQ(orb->pi32Stride[0], 0);
    EXPECT_EQ(orb->ppPatterns[0], nullptr);
    for (int v = 0; v <= 16; ++v) EXPECT_EQ(orb->pi32UMax[v], kUMax[v]) << v;
    for (Matrix2D* m : {orb->ppRowMoment[0], orb->ppColMoment[0]}) {
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->i32Type, ORB_MATRIX_I32);
        EXPECT_EQ(m->i32Rows, 1);
        EXPECT_EQ(m->i32Cols, 128);
    }
}

TEST(OrbCreate, EveryAllocationFailureLeavesNothingAndAnswersNoMemory) {
    zvt_test::LogCapture log;
    bool created = false;
    // Growing the pool by 16 bytes a round moves the point of failure through the allocations
    // inside GAT_CreateORB. The loop stops at the first success, which has to come below 8192
    // bytes.
    for (uint32_t bytes = 64; bytes < 8192 && !created; bytes += 16) {
        TestPool pool(bytes);
        if (!pool.get()) continue;  // no room for the pool itself
        // A non-null value that is no ORB object; after a failed creation the null check below
        // then proves that the pointer was cleared, not merely left alone.
        ORBObject* orb = reinterpret_cast<ORBObject*>(&pool);
        const int32_t rc = GAT_CreateORB(&orb, pool.get());
        if (rc == MERR_NONE) {
            created = true;
            GAT_ReleaseORB(&orb);
        } else {
            EXPECT_EQ(rc, MERR_NO_MEMORY) << bytes;
            EXPECT_EQ(orb, nullptr);
        }
        EXPECT_TRUE(pool.all_free()) << bytes;
    }
    EXPECT_TRUE(created);
    EXPECT_TRUE(log.contains("no memory"));
    // This message shows that the sweep also hit a failure while a matrix was being created, when
    // earlier allocations had to be given back.
    EXPECT_TRUE(log.contains("CreateMatrix2D fails"));
}

TEST_F(OrbTest, DescriptorBlockHoldsPointersThenContiguousDescriptors) {
    uint8_t** block = GAT_CreateORBDescriptor(orb, 5, 32);
    ASSERT_NE(block, nullptr);
    // The first descriptor starts directly behind the five pointers, in the same allocation;
    // run_orb relies on the descriptors being contiguous when it indexes from block[0].
    const uint8_t* first = reinterpret_cast<const uint8_t*>(block + 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(block[i], first + 32 * i);
    for (int i = 0; i < 5 * 32; ++i) ASSERT_EQ(first[i], 0);
    GAT_ReleaseORBDescriptor(orb, block);
    // Releasing a null block has to do nothing, with or without an object.
    GAT_ReleaseORBDescriptor(orb, nullptr);
    GAT_ReleaseORBDescriptor(nullptr, nullptr);
    zvt_test::LogCapture log;
    EXPECT_EQ(GAT_CreateORBDescriptor(nullptr, 5, 32), nullptr);
    EXPECT_TRUE(log.contains("null pointer"));
}

TEST_F(OrbTest, DescriptorsAreTheRotatedPatternSummedFromThePixels) {
    for (uint32_t seed : {31u, 32u, 33u}) {
        GreyImage img = zvt_test::textured_image(90, 75, seed, 3, int32_t(seed % 3));
        std::vector<QimrPoint> corners;
        // The grid stays within the limits of the border filter, 21 to 69 in x and 21 to 54 in y,
        // so no corner is dropped and r.desc[i] belongs to corners[i].
        for (int y = 21; y < 75 - 20; y += 4)
            for (int x = 21; x < 90 - 20; x += 3) corners.push_back({x, y});
        OrbRun r = run_orb(orb, grey_view(img), corners);
        ASSERT_EQ(r.rc, MERR_NONE);
        ASSERT_EQ(r.corners.size(), corners.size());
        for (size_t i = 0; i < corners.size(); ++i)
            ASSERT_EQ(r.desc[i], reference_orb(img, corners[i])) << seed << ": " << corners[i].x << "," << corners[i].y;
    }
}

// A corner survives when 20 < x < width - 20, and likewise for y. In this 80 x 70 image that
// leaves x from 21 to 59 and y from 21 to 49, and the list has points on both sides of each limit.
TEST_F(OrbTest, BorderFilterKeepsCornersStrictlyInsideTwenty) {
    GreyImage img = zvt_test::textured_image(80, 70, 41, 0, 1);
    const std::vector<QimrPoint> in = {{20, 30}, {21, 30}, {40, 20}, {40, 21}, {59, 30}, {60, 30},
                                       {40, 49}, {40, 50}, {-3, 30}, {21, 21}};
    // Survivors keep their input order, so descriptor i belongs to keep[i] and not to in[i].
    const std::vector<QimrPoint> keep = {{21, 30}, {40, 21}, {59, 30}, {40, 49}, {21, 21}};
    OrbRun r = run_orb(orb, grey_view(img), in);
    ASSERT_EQ(r.rc, MERR_NONE);
    ASSERT_EQ(r.corners.size(), keep.size());
    for (size_t i = 0; i < keep.size(); ++i) {
        EXPECT_TRUE(r.corners[i].x == keep[i].x && r.corners[i].y == keep[i].y) << i;
        EXPECT_EQ(r.desc[i], reference_orb(img, keep[i])) << i;
    }
    // No survivor: count 0, result 0.
    OrbRun none = run_orb(orb, grey_view(img), {{20, 20}, {5, 5}});
    EXPECT_EQ(none.rc, MERR_NONE);
    EXPECT_TRUE(none.corners.empty());
}

TEST_F(OrbTest, FlatPatchHasAngleZeroAndAZeroDescriptor) {
    GreyImage img = zvt_test::flat_image(64, 64, 90);
    OrbRun r = run_orb(orb, grey_view(img), {{32, 32}});
    ASSERT_EQ(r.rc, MERR_NONE);
    // A bit is set only when the first box is strictly lower than the second; with equal pixels
    // that never happens, so all 256 bits are 0.
    EXPECT_EQ(r.desc[0], std::vector<uint8_t>(32, 0));
    EXPECT_EQ(ORBFastAtan2(0.0f, 0.0f), 0.0f);
}

TEST_F(OrbTest, LumaOfEveryPlanarAndPackedFormatGivesTheSameDescriptors) {
    GreyImage img = zvt_test::textured_image(70, 60, 51, 0, 1);
    const std::vector<QimrPoint> corners = {{30, 30}, {35, 28}, {44, 33}};
    OrbRun grey = run_orb(orb, grey_view(img), corners);
    ASSERT_EQ(grey.rc, MERR_NONE);
    for (uint32_t fmt : {uint32_t(QIMR_PAF_NV12), uint32_t(QIMR_PAF_NV21)}) {
        // These views carry a null chroma plane, so the run has to manage with plane 0 alone.
        OrbRun r = run_orb(orb, grey_view(img, fmt), corners);
        EXPECT_EQ(r.rc, MERR_NONE);
        EXPECT_EQ(r.desc, grey.desc) << fmt;
    }
    GreyImage packed;
    packed.width = 2 * img.width;
    packed.height = img.height;
    packed.stride = 2 * img.width + 6;
    packed.pixels.assign(size_t(packed.stride) * img.height, 0);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            // Luma goes to the even bytes. The odd bytes get a ramp in x, so that reading them by
            // mistake would disturb the sums.
            packed.at(2 * x, y) = img.at(x, y);
            packed.at(2 * x + 1, y) = uint8_t(255 - x);
        }
    for (uint32_t fmt : {uint32_t(QIMR_PAF_YUYV), uint32_t(QIMR_PAF_YVYU)}) {
        QimrImage q = grey_view(packed, fmt);
        // The view took over the width of packed, which counts bytes; the run expects pixels, half
        // as many, while the pitch stays in bytes.
        q.i32Width = img.width;
        OrbRun r = run_orb(orb, q, corners);
        EXPECT_EQ(r.rc, MERR_NONE);
        EXPECT_EQ(r.desc, grey.desc) << fmt;
    }
}

// A format without a supported luma plane is refused before anything is written (it used to give
// all-zero descriptors with result 0).
TEST_F(OrbTest, UnsupportedFormatIsRefusedAndNothingIsWritten) {
    GreyImage img = zvt_test::textured_image(80, 80, 61, 0, 1);
    for (uint32_t fmt : {uint32_t(QIMR_PAF_I420), uint32_t(QIMR_PAF_RGB888), uint32_t(QIMR_PAF_UYVY), 0u}) {
        SCOPED_TRACE(fmt);
        // A completed run would drop (10, 10) as too close to the edge. That n is still 2 and the
        // corner still first shows the refusal came before the filter.
        std::vector<QimrPoint> corners = {{10, 10}, {40, 40}};
        int32_t n = 2;
        uint8_t** block = GAT_CreateORBDescriptor(orb, 2, 32);
        // Filled with 0xEE because a fresh block is already zero, so zeros written by the run
        // would otherwise go unnoticed.
        memset(block[0], 0xEE, 64);
        QimrImage q = grey_view(img, fmt);
        zvt_test::LogCapture log;
        EXPECT_EQ(GAT_ORBRun(orb, &q, 0, corners.data(), &n, block, 32), MERR_UNSUPPORTED_FORMAT);
        EXPECT_EQ(n, 2);
        EXPECT_EQ(corners[0].x, 10);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(block[0][i], 0xEE) << i;
        EXPECT_EQ(orb->pi32Stride[0], 0);
        EXPECT_TRUE(log.contains("unsupported [" + std::to_string(fmt) + "]"));
        GAT_ReleaseORBDescriptor(orb, block);
    }
}

TEST_F(OrbTest, WrongArgumentsChangeNothing) {
    GreyImage img = zvt_test::textured_image(80, 80, 62, 0, 1);
    QimrImage q = grey_view(img);
    QimrImage noPlane = q;
    noPlane.ppu8Plane[0] = nullptr;
    std::vector<QimrPoint> corners = {{40, 40}};
    int32_t n = 1;
    uint8_t** block = GAT_CreateORBDescriptor(orb, 1, 32);
    memset(block[0], 0xEE, 32);
    zvt_test::LogCapture log;
    // Each call has one bad argument and the rest valid, so each check in GAT_ORBRun is reached on
    // its own.
    EXPECT_EQ(GAT_ORBRun(nullptr, &q, 0, corners.data(), &n, block, 32), MERR_INVALID_PARAM);
    EXPECT_EQ(GAT_ORBRun(orb, nullptr, 0, corners.data(), &n, block, 32), MERR_INVALID_PARAM);
    EXPECT_EQ(GAT_ORBRun(orb, &noPlane, 0, corners.data(), &n, block, 32), MERR_INVALID_PARAM);
    EXPECT_EQ(GAT_ORBRun(orb, &q, 0, nullptr, &n, block, 32), MERR_INVALID_PARAM);
    EXPECT_EQ(GAT_ORBRun(orb, &q, 0, corners.data(), nullptr, block, 32), MERR_INVALID_PARAM);
    EXPECT_EQ(GAT_ORBRun(orb, &q, 0, corners.data(), &n, nullptr, 32), MERR_INVALID_PARAM);
    EXPECT_TRUE(log.contains("null pointer", "YRN_", 4));
    // A descriptor length of 64 is answered with the format error, not the parameter error, and
    // the length appears in the message.
    EXPECT_EQ(GAT_ORBRun(orb, &q, 0, corners.data(), &n, block, 64), MERR_UNSUPPORTED_FORMAT);
    EXPECT_TRUE(log.contains("unsupported [64]"));
    EXPECT_EQ(n, 1);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(block[0][i], 0xEE);
    EXPECT_EQ(orb->pi32Stride[0], 0);
    EXPECT_EQ(orb->ppPatterns[0], nullptr);
    GAT_ReleaseORBDescriptor(orb, block);
}

TEST_F(OrbTest, TablesAreRebuiltOnANewWidthAndReusedOnTheSame) {
    GreyImage a = zvt_test::textured_image(80, 60, 71, 0, 1);
    GreyImage b = zvt_test::textured_image(96, 60, 72, 0, 1);
    ASSERT_EQ(run_orb(orb, grey_view(a), {{40, 30}}).rc, MERR_NONE);
    // The integral image has one column more than the picture, so width 80 gives stride 81 and
    // width 96 gives 97.
    EXPECT_EQ(orb->pi32Stride[0], 81);
    ASSERT_NE(orb->ppPatterns[0], nullptr);
    EXPECT_EQ(orb->ppPatterns[0]->i32Stride, 81);
    const ORBPatternSet* set = orb->ppPatterns[0];
    // Baseline for the next run: at the same width it must keep the same pattern set and leave
    // this reading unchanged.
    const uint32_t freeAfterFirst = GetMaxAllocMemSize(pool.get()->hMemMgr);
    ASSERT_EQ(run_orb(orb, grey_view(a), {{41, 30}}).rc, MERR_NONE);
    EXPECT_EQ(orb->ppPatterns[0], set);
    EXPECT_EQ(GetMaxAllocMemSize(pool.get()->hMemMgr), freeAfterFirst);
    OrbRun rb = run_orb(orb, grey_view(b), {{50, 30}});
    ASSERT_EQ(rb.rc, MERR_NONE);
    EXPECT_EQ(orb->pi32Stride[0], 97);
    EXPECT_EQ(orb->ppPatterns[0]->i32Stride, 97);
    EXPECT_EQ(rb.desc[0], reference_orb(b, {50, 30}));
    // Row-moment offsets for the new stride: radius 1 is (0, U+1) with U = 16.
    EXPECT_EQ(static_cast<int32_t*>(orb->ppRowMoment[0]->pData)[0], 17);
    // One row up is one stride back: -97 + 17 = -80.
    EXPECT_EQ(static_cast<int32_t*>(orb->ppRowMoment[0]->pData)[1], -97 + 17);
    // Box offsets of rotation 0 follow the unrotated first point (8, -3).
    const int32_t* off = static_cast<int32_t*>(orb->ppPatterns[0]->ppOffsets[0]->pData);
    // The point's offset from the corner pixel is 8 - 291 = -283. Its 5 x 5 box runs from 2 before
    // to 3 after on both axes, the far side being exclusive in an integral image; off[0] is then
    // -283 - 2 - 194 = -479.
    const int32_t base = 8 - 3 * 97;
    EXPECT_EQ(off[0], base - 2 - 2 * 97);
    EXPECT_EQ(off[1], base + 3 - 2 * 97);
    EXPECT_EQ(off[2], base + 3 + 3 * 97);
    EXPECT_EQ(off[3], base - 2 + 3 * 97);
}

TEST(OrbRunMemory, EveryAllocationFailureAnswersNoMemoryAndLeavesTheTablesUnbuilt) {
    zvt_test::LogCapture log;
    GreyImage img = zvt_test::textured_image(64, 48, 81, 0, 1);
    QimrImage q = grey_view(img);
    bool succeeded = false;
    // The pool grows by 2048 bytes a round until a whole run succeeds. Rounds too small for the
    // object or the descriptor block are passed over, so the failures checked here come from
    // GAT_ORBRun itself.
    for (uint32_t bytes = 2048; bytes < 512 * 1024 && !succeeded; bytes += 2048) {
        TestPool pool(bytes);
        ORBObject* orb = nullptr;
        if (GAT_CreateORB(&orb, pool.get()) != MERR_NONE) continue;
        uint8_t** block = GAT_CreateORBDescriptor(orb, 1, 32);
        if (block) {
            std::vector<QimrPoint> corners = {{30, 24}};
            int32_t n = 1;
            const int32_t rc = GAT_ORBRun(orb, &q, 0, corners.data(), &n, block, 32);
            if (rc == MERR_NONE) {
                succeeded = true;
                // The smallest pool size that lets the run finish must also give the right
                // descriptor, not just a success code.
                EXPECT_EQ(std::vector<uint8_t>(block[0], block[0] + 32), reference_orb(img, {30, 24}));
            } else {
                EXPECT_EQ(rc, MERR_NO_MEMORY) << bytes;
                EXPECT_EQ(orb->pi32Stride[0], 0) << bytes;  // tables count as not built
                EXPECT_EQ(n, 1);
            }
            GAT_ReleaseORBDescriptor(orb, block);
        }
        GAT_ReleaseORB(&orb);
        EXPECT_TRUE(pool.all_free()) << bytes;
    }
    EXPECT_TRUE(succeeded);
    EXPECT_TRUE(log.contains("fails"));
}

TEST(OrbMatrix, CreateAndRelease) {
    TestPool pool(4096);
    Matrix2D* m = nullptr;
    ASSERT_EQ(CreateMatrix2D(&m, 3, 5, pool.get()), MERR_NONE);
    EXPECT_EQ(m->i32Rows, 3);
    EXPECT_EQ(m->i32Cols, 5);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(static_cast<int32_t*>(m->pData)[i], 0);
    ReleaseMatrix2D(&m, pool.get());
    EXPECT_EQ(m, nullptr);
    // The pointer is already null here, and a second release has to accept that.
    ReleaseMatrix2D(&m, pool.get());
    zvt_test::LogCapture log;
    // 100 x 100 entries of 4 bytes need 40000 bytes, far more than the 4096-byte pool. The header
    // may have been allocated by then, so the all_free check below shows that nothing is left
    // behind.
    EXPECT_EQ(CreateMatrix2D(&m, 100, 100, pool.get()), MERR_NO_MEMORY);
    EXPECT_EQ(m, nullptr);
    EXPECT_TRUE(log.contains("no memory [100, 100]"));
    EXPECT_TRUE(pool.all_free());
}

TEST(OrbLayout, RecordsOfTheTarget) {
    // The expected sizes hold only with 4-byte pointers, so other builds skip the test.
    if (sizeof(void*) != 4) GTEST_SKIP() << "32-bit layout";
    EXPECT_EQ(sizeof(Matrix2D), 16u);
    EXPECT_EQ(sizeof(ORBPatternSet), 12u);
    EXPECT_EQ(sizeof(ORBObject), 56u);
}
