// Thresholds on 32-bit elements and packed 24-bit colour to grey.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "zvt_tracking.h"

namespace {

TEST(Threshold, KeepsOnlyValuesAboveTheThreshold) {
    // Rows with a gap: only the row's elements are touched.
    std::vector<int32_t> src = {5, 6, -7, 99, 4, 2147483647, -2147483647 - 1, 100},
                         dst(8, 77);
    // A step of 16 bytes holds four words but a row has three elements, so 99 and 100 lie in the
    // gap and the 77s opposite them must survive.
    cmMat s, d;
    ASSERT_NE(ZVT_cmInitMatHeader(&s, 2, 3, CM_32S, src.data(), 16), nullptr);
    ASSERT_NE(ZVT_cmInitMatHeader(&d, 2, 3, CM_32S, dst.data(), 16), nullptr);
    ASSERT_EQ(ZVT_cmThreshold(&s, &d, 5), 0);
    // The comparison is strict and signed: 5 is not above 5 and becomes 0, while 6 is kept.
    EXPECT_EQ(dst, (std::vector<int32_t>{0, 6, 0, 77, 0, 2147483647, 0, 77}));
    // In place on a float-typed image holding integers, as the corner strengths are.
    cmImage im;
    ASSERT_NE(ZVT_cmInitImageHeader(&im, cmSize{3, 1}, CM_IMG_DEPTH_32F, 1, 0, 4), nullptr);
    int32_t vals[3] = {10, 11, -3};
    im.pu8Data = reinterpret_cast<uint8_t*>(vals);
    // The words are compared as integers despite the 32F depth. Read as a float, the bits of 11
    // would be a tiny denormal below 10 and would be cleared.
    ASSERT_EQ(ZVT_cmThreshold(&im, &im, 10), 0);
    EXPECT_EQ(vals[0], 0);
    EXPECT_EQ(vals[1], 11);
    EXPECT_EQ(vals[2], 0);
}

// With s fixed as a 2x2 single-channel 32S matrix, a destination of another depth gives -108,
// another channel count -104 and another size -105.
TEST(Threshold, Mismatches) {
    int32_t a[16] = {}, b[16] = {};
    cmMat s, d, other;
    ZVT_cmInitMatHeader(&s, 2, 2, CM_32S, a, 0);
    ZVT_cmInitMatHeader(&d, 2, 2, CM_32F, b, 0);
    EXPECT_EQ(ZVT_cmThreshold(&s, &d, 0), -108);
    ZVT_cmInitMatHeader(&d, 2, 2, CM_MAKETYPE(CM_32S, 2), b, 0);
    EXPECT_EQ(ZVT_cmThreshold(&s, &d, 0), -104);
    ZVT_cmInitMatHeader(&d, 2, 3, CM_32S, b, 0);
    EXPECT_EQ(ZVT_cmThreshold(&s, &d, 0), -105);
    EXPECT_EQ(ZVT_cmThreshold(nullptr, &d, 0), -2);
    uint32_t junk[12] = {1};
    EXPECT_EQ(ZVT_cmThreshold(&s, junk, 0), -2);
    // 8-bit elements would be read as words past their rows.
    ZVT_cmInitMatHeader(&other, 2, 2, CM_8U, a, 0);
    EXPECT_EQ(ZVT_cmThreshold(&other, &other, 0), -108);
}

TEST(Threshold, WithMaskSkipsMaskedElements) {
    int32_t src[4] = {9, 9, 1, 9}, dst[4] = {};
    const uint8_t mask[] = {7, 7, 0, 1, 0, 0};  // rows of two, origin row 1
    cmMat s, d;
    ZVT_cmInitMatHeader(&s, 2, 2, CM_32S, src, 0);
    ZVT_cmInitMatHeader(&d, 2, 2, CM_32S, dst, 0);
    // Origin row 1 skips the pair 7, 7, so the mask rows in use are 0, 1 and 0, 0. The x of 5 is
    // not added to the column, as that would index past the six mask bytes.
    const QimrPoint origin{5, 1};
    ASSERT_EQ(cmThresholdWithMask(&s, &d, 2, mask, &origin), 0);
    EXPECT_EQ(dst[0], 9);
    EXPECT_EQ(dst[1], 0);
    EXPECT_EQ(dst[2], 0);
    EXPECT_EQ(dst[3], 9);
}

TEST(RgbToGrey, FormulaRoundingAndByteOrder) {
    struct Case {
        uint8_t r, g, b, grey;
    } cases[] = {
        {0, 0, 0, 0},     {255, 255, 255, 255}, {1, 0, 0, 0},   {2, 0, 0, 1},
        {0, 1, 0, 1},     {0, 0, 4, 0},         {0, 0, 5, 1},   {255, 0, 0, 76},
        {0, 255, 0, 150}, {0, 0, 255, 29},      {10, 20, 30, 18},
    };
    for (const Case& c : cases) {
        // The weights add up to 1024, so white stays 255. The 512 rounds to nearest: red 1 gives
        // 818 >> 10 = 0, red 2 gives 1124 >> 10 = 1.
        EXPECT_EQ((306 * c.r + 601 * c.g + 117 * c.b + 512) >> 10, c.grey);
        for (int bgr : {0, 1}) {
            const uint8_t px[4] = {bgr ? c.b : c.r, c.g, bgr ? c.r : c.b, 0};
            uint8_t out[4] = {};
            cmImage dst;
            ZVT_cmInitImageHeader(&dst, cmSize{1, 1}, CM_IMG_DEPTH_8U, 1, 0, 4);
            dst.pu8Data = out;
            ASSERT_EQ(cmRGB24ToGrey(px, 1, 1, &dst, bgr), 0);
            EXPECT_EQ(out[0], c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b) << " bgr " << bgr;
        }
    }
}

TEST(RgbToGrey, SourceRowsArePaddedToWords) {
    // Width 3: 9 bytes of pixels and 3 fill bytes per row.
    std::vector<uint8_t> src(24, 0xEE);
    // Rows start 12 bytes apart. A converter stepping by 9 would take fill bytes as the second
    // row's first pixel.
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i) src[size_t(y) * 12 + i] = uint8_t(y * 100 + i * 10);
    cmImage* dst = ZVT_cmCreateImage(nullptr, cmSize{3, 2}, CM_IMG_DEPTH_8U, 1);
    ASSERT_NE(dst, nullptr);
    ASSERT_EQ(cmRGB24ToGrey(src.data(), 3, 2, dst, 0), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const uint8_t* p = &src[size_t(y) * 12 + 3 * x];
            EXPECT_EQ(dst->pu8Data[y * dst->i32WidthStep + x], (306 * p[0] + 601 * p[1] + 117 * p[2] + 512) >> 10);
        }
    // Four pixels also take 12 bytes per row, so the source is large enough and only the size
    // difference is refused.
    EXPECT_EQ(cmRGB24ToGrey(src.data(), 4, 2, dst, 0), -105);
    EXPECT_EQ(cmRGB24ToGrey(src.data(), 3, 1, dst, 0), -105);
    ZVT_cmReleaseImage(nullptr, &dst);
}

}  // namespace
