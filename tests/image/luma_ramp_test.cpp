// Linear luma ramp: table entries by direction (truncating division), clamping, the luma bytes of
// planar, packed and YYUV rows, and the refusals.
#include <gtest/gtest.h>

#include <vector>

#include "image/image_buffers.h"
#include "support/log_capture.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::SmallHeap;
using zvt_test::TestImage;

// A plain copy of the image keeps plane pointers into the bytes of t, so each non-null plane is
// pointed at the same offset in the clone's own bytes. Without this the reference would write into
// the image under test and the comparison would prove nothing.
TestImage clone(const TestImage& t) {
    TestImage c = t;
    for (int k = 0; k < 3; ++k)
        if (t.img.ppu8Plane[k]) c.img.ppu8Plane[k] = c.bytes.data() + t.offsets[k];
    return c;
}

// Directions 0 and 1 run along columns, 2 and 3 down rows; the even ones start at the full delta
// and fall, the odd ones start at 0 and rise. With delta 40 and n 4, direction 0 gives 40, 30, 20,
// 10 and direction 1 gives 0, 10, 20, 30. Multiplying before dividing matters, and so does
// truncation toward zero: delta -3, n 7, k 1 in direction 0 is -18 / 7 = -2. The divisor must not
// be zero.
int entry(int delta, int dir, int k, int n, int m) {
    switch (dir) {
        case 0: return delta * (n - k) / n;
        case 1: return delta * k / n;
        case 2: return delta * (m - k) / m;
        default: return delta * k / m;
    }
}

uint8_t clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Byte of the luma of column x in a row, by format.
int luma_byte(uint32_t f, int x) {
    // Two luma bytes lead each four-byte group, so column 5 is byte 4 * 2 + 1 = 9.
    if (f == QIMR_PAF_YYUV) return 4 * (x / 2) + (x & 1);
    if (f >= QIMR_PAF_YUYV && f <= QIMR_PAF_VYUY2) {
        const bool odd =
            f == QIMR_PAF_UYVY || f == QIMR_PAF_VYUY || f == QIMR_PAF_UYVY2 || f == QIMR_PAF_VYUY2;
        return 2 * x + (odd ? 1 : 0);
    }
    return x;
}

void reference_ramp(TestImage& t, QimrRect r, int delta, int dir) {
    const uint32_t f = t.img.u32PixelFormat;
    if (f == QIMR_PAF_YYUV) {
        // The left edge moves first because it changes the width's parity: columns 3 to 10 become
        // 2 to 10, already even, so the right edge stays.
        if (r.left & 1) --r.left;
        if ((r.right - r.left) & 1) ++r.right;
    }
    const int n = r.right - r.left, m = r.bottom - r.top;
    for (int y = 0; y < m; ++y) {
        for (int x = 0; x < n; ++x) {
            uint8_t& b =
                t.img.ppu8Plane[0][(r.top + y) * t.img.pi32Pitch[0] + luma_byte(f, r.left + x)];
            // The sum is an int, so it can pass 255 or go below 0 before it is clamped. The ramp
            // position counts from the rectangle's corner, not the image's.
            b = clamp(b + entry(delta, dir, dir < 2 ? x : y, n, m));
        }
    }
}

TEST(LumaRamp, FourColumnsOfTheEdgeCase) {
    TestImage t(QIMR_PAF_GRAY, 4, 1, {4}, {1});
    for (int x = 0; x < 4; ++x) t.plane(0)[x] = 100;
    ASSERT_EQ(MPL_LinearAddY(&t.img, nullptr, 40, 0, nullptr), 0u);
    EXPECT_EQ(t.at(0, 0, 0), 140);
    EXPECT_EQ(t.at(0, 1, 0), 130);
    EXPECT_EQ(t.at(0, 2, 0), 120);
    EXPECT_EQ(t.at(0, 3, 0), 110);
    // This call works on the result of the first one: the rising 0, 10, 20, 30 fills up 140, 130,
    // 120, 110 to a flat 140.
    ASSERT_EQ(MPL_LinearAddY(&t.img, nullptr, 40, 1, nullptr), 0u);
    EXPECT_EQ(t.at(0, 0, 0), 140);
    EXPECT_EQ(t.at(0, 1, 0), 140);
    EXPECT_EQ(t.at(0, 2, 0), 140);
    EXPECT_EQ(t.at(0, 3, 0), 140);
}

TEST(LumaRamp, EveryLayoutAndDirectionMatchesTheReference) {
    const QimrRect rects[] = {{0, 0, 14, 9}, {3, 2, 10, 7}, {2, 1, 9, 9}, {5, 0, 12, 4}};
    const int deltas[] = {40, -77, 300, -3};
    for (uint32_t f :
         {QIMR_PAF_GRAY, QIMR_PAF_NV21, QIMR_PAF_I420, QIMR_PAF_LPI422H2, QIMR_PAF_YUYV,
          QIMR_PAF_UYVY, QIMR_PAF_YVYU2, QIMR_PAF_VYUY2, QIMR_PAF_YYUV}) {
        const bool packed = f >= QIMR_PAF_YUYV && f <= QIMR_PAF_YYUV;
        for (int dir = 0; dir < 4; ++dir) {
            for (int ri = 0; ri < 4; ++ri) {
                SCOPED_TRACE(testing::Message() << f << " dir " << dir << " rect " << ri);
                TestImage t = packed ? TestImage(f, 14, 9, {30}, {9})
                                     : TestImage(f, 14, 9, {16, 16, 16}, {9, 5, 5});
                t.randomise(f + dir + ri);
                // Cloned after the random fill and before the call, so both ramps start from equal
                // bytes.
                TestImage expect = clone(t);
                reference_ramp(expect, rects[ri], deltas[ri], dir);
                // The first rectangle is the full image, so passing null must give the same result
                // as naming it.
                ASSERT_EQ(MPL_LinearAddY(&t.img, ri == 0 ? nullptr : &rects[ri], deltas[ri], dir,
                                         nullptr),
                          0u);
                // Comparing the whole storage also proves that chroma and row padding stay
                // untouched.
                EXPECT_EQ(t.bytes, expect.bytes);
            }
        }
    }
}

TEST(LumaRamp, RefusalsChangeNothing) {
    TestImage t(QIMR_PAF_GRAY, 8, 4, {8}, {4});
    t.randomise(4);
    const auto before = t.bytes;
    LogCapture log;
    SmallHeap heap(24);  // no table of 8 entries
    // The heap is already too small here, yet the result is 2 and not 4, so the direction is
    // refused before the table is allocated.
    EXPECT_EQ(MPL_LinearAddY(&t.img, nullptr, 10, 4, heap.mgr), 2u);
    EXPECT_EQ(MPL_LinearAddY(&t.img, nullptr, 10, -1, heap.mgr), 2u);
    EXPECT_TRUE(log.contains("AddY_plane diretion is error !\n"));
    EXPECT_TRUE(log.contains("MPL_ScanMatrixToMatrix return error.\n"));
    EXPECT_EQ(MPL_LinearAddY(&t.img, nullptr, 10, 0, heap.mgr), 4u);
    EXPECT_TRUE(log.contains("Alloc memory error. \n"));
    for (const QimrRect& bad : {QimrRect{5, 0, 2, 4}, QimrRect{0, 3, 8, 1}}) {
        EXPECT_EQ(MPL_LinearAddY(&t.img, &bad, 10, 0, nullptr), 2u);
    }
    EXPECT_TRUE(log.contains("The value should be true.\n"));
    // Equal left and right edges make an empty region, which succeeds even on the heap that just
    // failed the full-width call; inverted edges are an error instead.
    const QimrRect empty = {2, 2, 2, 4};
    EXPECT_EQ(MPL_LinearAddY(&t.img, &empty, 10, 0, heap.mgr), 0u);
    TestImage rgb(QIMR_PAF_RGB888, 4, 4, {12}, {4});
    EXPECT_EQ(MPL_LinearAddY(&rgb.img, nullptr, 10, 0, nullptr), 3u);
    EXPECT_TRUE(log.contains("MPL_ScanMatrixToMatrix source image pixel format error.\n"));
    EXPECT_EQ(MPL_LinearAddY(nullptr, nullptr, 10, 0, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
    EXPECT_EQ(t.bytes, before);
}

}  // namespace
