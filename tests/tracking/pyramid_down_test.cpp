// Pyramid-down: the even-crop pass plus the border pass equal the formula with mirrored borders
// at every size; buffer-size queries.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/test_images.h"
#include "tests/tracking/pyramid_reference.h"
#include "zvt_tracking.h"

namespace {

// Compares the 5x5 Gaussian pyramid-down with a brute-force reference and with weights worked out
// by hand. The image tests share pyr_down, which copies the source into padded rows, takes the
// working buffer's size from the size query, runs the even-crop pass, then the border pass unless
// told not to, and returns the rows without padding. Both passes write into one destination and
// share one working buffer, in that order. The last test checks the size query's codes and results
// alone.
std::vector<uint8_t> random_image(int w, int h, uint32_t seed) {
    return zvt_test::random_bytes(size_t(w) * h, seed);
}

// Runs the pair as the flow does, with padded rows on both sides to catch stray writes.
std::vector<uint8_t> pyr_down(const std::vector<uint8_t>& src, int w, int h, bool border = true) {
    const int wd = (w + 1) / 2, hd = (h + 1) / 2;
    const int src_step = w + 3, dst_step = wd + 5;
    std::vector<uint8_t> s(size_t(src_step) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s[size_t(y) * src_step + x] = src[size_t(y) * w + x];
    // Pixels that no pass writes stay 0xCD and are returned so; with border off a caller must
    // compare the crop's part alone.
    std::vector<uint8_t> d(size_t(dst_step) * hd, 0xCD);
    int32_t bytes = 0;
    const int even_w = w & ~1;
    EXPECT_EQ(ZVT_icmPyrDownGetBufSize_Gauss5x5_C1R(even_w, h, 1, &bytes), 0);
    // The size is in bytes; the extra element keeps the buffer non-empty when the query reports 0.
    std::vector<int32_t> buf(size_t(bytes) / 4 + 1);
    EXPECT_EQ(ZVT_icmPyrDown_Gauss5x5_8u_C1R(s.data(), src_step, d.data(), dst_step,
                                             cmSize{w & ~1, h & ~1}, buf.data()),
              0);
    if (border) {
        EXPECT_EQ(ZVT_icmPyrDownBorder_8u_C1R(s.data(), src_step, cmSize{w, h}, d.data(), dst_step,
                                              cmSize{wd, hd}, buf.data()),
                  0);
    }
    std::vector<uint8_t> out(size_t(wd) * hd);
    for (int y = 0; y < hd; ++y) {
        for (int x = 0; x < wd; ++x) out[size_t(y) * wd + x] = d[size_t(y) * dst_step + x];
        for (int x = wd; x < dst_step; ++x) EXPECT_EQ(d[size_t(y) * dst_step + x], 0xCD);
    }
    return out;
}

TEST(PyrDown, PairEqualsReferenceAtOddAndEvenSizes) {
    const int sizes[][2] = {{1, 1},  {1, 2},  {2, 1},  {2, 2},   {3, 3},   {5, 5},  {4, 7},  {7, 4},
                            {8, 6},  {6, 9},  {9, 6},  {16, 9},  {33, 17}, {17, 33}, {40, 40}, {65, 3},
                            {3, 65}, {2, 30}, {30, 2}, {64, 48}};
    uint32_t seed = 1;
    for (const auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        const auto src = random_image(w, h, seed++);
        EXPECT_EQ(pyr_down(src, w, h), zvt_test::pyr_down_reference(src, w, h)) << w << "x" << h;
    }
}

TEST(PyrDown, EvenCropPassAloneEqualsReferenceOfTheCrop) {
    for (const auto& sz : {std::pair{9, 7}, std::pair{12, 10}, std::pair{21, 15}}) {
        const int w = sz.first, h = sz.second, we = w & ~1, he = h & ~1;
        const auto src = random_image(w, h, 99);
        std::vector<uint8_t> crop(size_t(we) * he);
        for (int y = 0; y < he; ++y)
            for (int x = 0; x < we; ++x) crop[size_t(y) * we + x] = src[size_t(y) * w + x];
        const auto got = pyr_down(src, w, h, /*border=*/false);
        // The mirror is at the crop's edge, not the image's: for width 9 the crop is 8 wide, and
        // the tap at column 8 for output 3 reads column 6 although the source has a column 8.
        const auto ref = zvt_test::pyr_down_reference(crop, we, he);
        const int wd = (w + 1) / 2;
        for (int y = 0; y < he / 2; ++y)
            for (int x = 0; x < we / 2; ++x)
                ASSERT_EQ(got[size_t(y) * wd + x], ref[size_t(y) * (we / 2) + x]) << x << "," << y;
    }
}

TEST(PyrDown, ConstantImagesStayConstant) {
    for (const auto& sz : {std::pair{7, 5}, std::pair{1, 9}, std::pair{10, 3}}) {
        const std::vector<uint8_t> src(size_t(sz.first) * sz.second, 201);
        // The weights sum to 256, so (201 * 256 + 128) >> 8 gives 201 back.
        for (uint8_t v : pyr_down(src, sz.first, sz.second)) ASSERT_EQ(v, 201);
    }
}

TEST(PyrDown, MirroredWeightsAtTheOddCorner) {
    const auto s = random_image(5, 5, 5);
    auto at = [&](int x, int y) { return int(s[size_t(y) * 5 + x]); };
    // Output (2, 2) is centred on (4, 4); taps 5 and 6 fold back to 3 and 2, so 4, 3 and 2 weigh
    // 6, 8 and 2 per axis, and the products sum to 256.
    const int expect = (36 * at(4, 4) + 48 * at(3, 4) + 48 * at(4, 3) + 64 * at(3, 3) + 12 * at(2, 4) +
                        12 * at(4, 2) + 16 * at(2, 3) + 16 * at(3, 2) + 4 * at(2, 2) + 128) >> 8;
    EXPECT_EQ(pyr_down(s, 5, 5)[2 * 3 + 2], expect);
    // Width 3: 6 8 2 and 2 8 6 horizontally; height 1 keeps the row as it is.
    const std::vector<uint8_t> row = {10, 100, 200};
    const auto d = pyr_down(row, 3, 1);
    EXPECT_EQ(d[0], (16 * (6 * 10 + 8 * 100 + 2 * 200) + 128) >> 8);
    EXPECT_EQ(d[1], (16 * (2 * 10 + 8 * 100 + 6 * 200) + 128) >> 8);
    // Height 2: (r0 + r1 + 16) >> 5 after the horizontal pass of a width-1 column: 16 s0.
    const std::vector<uint8_t> col = {3, 250};
    // Row 0 collects 1 + 6 + 1 and row 1 collects 4 + 4; the common 8 turns 128 and >> 8 into 16
    // and >> 5: (48 + 4000 + 16) >> 5 = 127.
    EXPECT_EQ(pyr_down(col, 1, 2)[0], (16 * 3 + 16 * 250 + 16) >> 5);
}

TEST(PyrDown, BufferSizeQueries) {
    struct Case {
        int32_t w, h, type, code, size;
    } cases[] = {
        {7, 5, 1, -1, 12345}, {8, 5, 1, 0, 384},   {8, 20, 2, 0, 960},  {8, 5, 9, 0, 384},
        {8, 5, 14, 0, 768},   {8, 5, 3, -14, 0},   {-2, 5, 1, -1, 12345}, {0, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // The preset shows whether a refusal writes: an odd or negative width leaves 12345, the
        // refused type 3 stores 0.
        int32_t size = 12345;
        EXPECT_EQ(ZVT_icmPyrDownGetBufSize_Gauss5x5_C1R(c.w, c.h, c.type, &size), c.code) << c.w;
        EXPECT_EQ(size, c.size) << c.w;
    }
    EXPECT_EQ(ZVT_icmPyrDownGetBufSize_Gauss5x5_C1R(8, 8, 1, nullptr), -2);
}

}  // namespace
