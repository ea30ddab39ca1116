/*
 * Tests the replacement of each pixel by the low byte of a histogram entry chosen from its Y, U
 * and V, written to plane 3 of the same image. ref_lookup states the index rule, and the tests
 * apply it per 2x2 block for the plain routine and per pixel for the rectangle one. Image gives
 * plane 3 a wider pitch, an extra row and a 0xEE fill, so the tests can tell cleared bytes from
 * untouched ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "support/test_images.h"
#include "zvt_vision.h"

namespace {

using zvt_test::random_bytes;

std::vector<uint32_t> random_hist(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> h(8192);
    for (auto& e : h) e = rng();  // only the low byte counts
    return h;
}

// 8 luma levels by 32 U by 32 V levels, with V varying fastest; the largest index is 7168 + 992 +
// 31 = 8191. The entry is cut to a byte, not saturated.
uint8_t ref_lookup(const std::vector<uint32_t>& h, int y, int u, int v) {
    return uint8_t(h[(y / 32) * 1024 + (u / 8) * 32 + v / 8] & 0xFF);
}

// An I422H image with a plane 3 of `outRows` rows (sentinel 0xEE) so writes past it show.
struct Image {
    int w, h, pitch, outRows;
    std::vector<uint8_t> y, u, v, out;
    QimrImage img;
    Image(int width, int height, uint32_t seed, int extraRows = 1)
        : w(width), h(height), pitch(width + 4), outRows(height + extraRows),
          y(random_bytes(size_t(width) * height, seed)), u(random_bytes(size_t(width / 2) * height, seed + 1)),
          v(random_bytes(size_t(width / 2) * height, seed + 2)), out(size_t(pitch) * outRows, 0xEE) {
        // img refers to this object's vectors, so it is valid only while they live unmoved. A copy
        // of img alone shares the same buffers.
        img = QimrImage{QIMR_PAF_I422H, w, h, {y.data(), u.data(), v.data(), out.data()}, {w, w / 2, w / 2, pitch}};
    }
    uint8_t o(int x, int r) const { return out[size_t(r) * pitch + x]; }
};

}  // namespace

TEST(HistBackProject, EntryIndexAndLowByte) {
    std::vector<uint32_t> hist(8192, 0);
    // 255 / 32 = 7, 0 / 8 = 0 and 255 / 8 = 31 select this entry, and 300 & 0xFF = 44.
    hist[7 * 1024 + 0 + 31] = 300;  // index 7199
    Image im(2, 2, 1);
    std::fill(im.y.begin(), im.y.end(), 255);
    std::fill(im.u.begin(), im.u.end(), 0);
    std::fill(im.v.begin(), im.v.end(), 255);
    ASSERT_EQ(mcvCalcHistBackProject_I422H(&im.img, hist.data()), 0);
    EXPECT_EQ(im.o(0, 0), 44);
    EXPECT_EQ(im.o(1, 1), 44);
    ASSERT_EQ(mcvCalcHistBackProject_I422HWithRect(&im.img, hist.data(), nullptr), 0);
    EXPECT_EQ(im.o(0, 0), 44);
    EXPECT_EQ(im.o(1, 1), 44);
}

TEST(HistBackProject, TwoByTwoBlocksDecidedByTheirTopLeftSample) {
    const auto hist = random_hist(3);
    for (auto [w, h] : {std::pair{4, 2}, {9, 6}, {16, 4}, {34, 8}}) {
        Image im(w, h, uint32_t(w + h));
        ASSERT_EQ(mcvCalcHistBackProject_I422H(&im.img, hist.data()), 0);
        for (int r = 0; r < im.outRows; ++r)
            for (int x = 0; x < im.pitch; ++x) {
                uint8_t want = 0xEE;
                // An odd last column belongs to no block and keeps the sentinel: width 9 is
                // written up to x = 7.
                if (r < h && x < w / 2 * 2) {
                    // Pixel (5, 3) takes luma from (4, 2) and chroma from column 2 of row 2.
                    // Chroma has full height, so its row is r0, not r0 / 2.
                    const int r0 = r & ~1, c = x / 2;
                    want = ref_lookup(hist, im.y[r0 * w + 2 * c], im.u[r0 * (w / 2) + c], im.v[r0 * (w / 2) + c]);
                }
                ASSERT_EQ(im.o(x, r), want) << w << "x" << h << " at " << x << "," << r;
            }
    }
}

// The last row of an odd height has no partner: nothing is written below plane 3.
TEST(HistBackProject, OddHeightStopsAtTheLastRow) {
    const auto hist = random_hist(4);
    Image im(6, 3, 9);
    ASSERT_EQ(mcvCalcHistBackProject_I422H(&im.img, hist.data()), 0);
    for (int x = 0; x < im.pitch; ++x) EXPECT_EQ(im.o(x, 3), 0xEE) << x;
    // Row 2 starts a block of its own, so it uses its own samples.
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(im.o(x, 2), ref_lookup(hist, im.y[2 * 6 + (x & ~1)], im.u[2 * 3 + x / 2], im.v[2 * 3 + x / 2]));
}

TEST(HistBackProject, RectangleVariantWorksPerPixelAndClearsTheRest) {
    const auto hist = random_hist(5);
    const int w = 14, h = 7;
    // Edges are inclusive: the whole image, a part with an odd left edge, a single pixel, and one
    // with bottom above top, which selects nothing.
    const QimrRect rects[] = {{0, 0, w - 1, h - 1}, {3, 1, 10, 5}, {6, 4, 6, 4}, {2, 5, 9, 3}};
    for (const QimrRect& r : rects) {
        Image im(w, h, 21);
        ASSERT_EQ(mcvCalcHistBackProject_I422HWithRect(&im.img, hist.data(), &r), 0);
        for (int row = 0; row < im.outRows; ++row)
            for (int x = 0; x < im.pitch; ++x) {
                // Clearing covers the padding of the image rows too, but stops at the image
                // height.
                uint8_t want = row >= h ? 0xEE : 0;
                if (x >= r.left && x <= r.right && row >= r.top && row <= r.bottom)
                    want = ref_lookup(hist, im.y[row * w + x], im.u[row * (w / 2) + x / 2], im.v[row * (w / 2) + x / 2]);
                ASSERT_EQ(im.o(x, row), want) << x << "," << row;
            }
    }
}

TEST(HistBackProject, ChecksRefuseAndWriteNothing) {
    const auto hist = random_hist(6);
    Image im(4, 2, 1);
    QimrImage bad = im.img;
    // The pointers stay valid, so the format alone causes the refusal, reported with the same code
    // as a null.
    bad.u32PixelFormat = QIMR_PAF_I420;
    EXPECT_EQ(mcvCalcHistBackProject_I422H(&bad, hist.data()), MCV_ERR_NULL);
    EXPECT_EQ(mcvCalcHistBackProject_I422HWithRect(&bad, hist.data(), nullptr), MCV_ERR_NULL);
    EXPECT_EQ(mcvCalcHistBackProject_I422H(nullptr, hist.data()), MCV_ERR_NULL);
    EXPECT_EQ(mcvCalcHistBackProject_I422H(&im.img, nullptr), MCV_ERR_NULL);
    EXPECT_EQ(mcvCalcHistBackProject_I422HWithRect(&im.img, nullptr, nullptr), MCV_ERR_NULL);
    // Plane 3 is the output; the other three are inputs.
    for (int k = 0; k < 4; ++k) {
        QimrImage missing = im.img;
        missing.ppu8Plane[k] = nullptr;
        EXPECT_EQ(mcvCalcHistBackProject_I422H(&missing, hist.data()), MCV_ERR_NULL) << k;
        EXPECT_EQ(mcvCalcHistBackProject_I422HWithRect(&missing, hist.data(), nullptr), MCV_ERR_NULL) << k;
    }
    EXPECT_TRUE(std::all_of(im.out.begin(), im.out.end(), [](uint8_t b) { return b == 0xEE; }));
}
