// Colour matching: the rank-matched line fit (b = 19, a = 66034 on the worked overlap), identity
// cases, packed luma, rectangles of different sizes and empty ones, applying the table to image 2,
// the corrected chain of a sequence, and the levelling strengths of sequences and rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/layout_images.h"
#include "support/log_capture.h"
#include "zvt_image.h"

namespace {

using zvt_test::LayoutImage;
using zvt_test::LogCapture;
using zvt_test::TestHeap;

// Builds the expected table of a line with offset b and a slope a in 1/65536 units, so a = 65536
// with b = 0 is the identity. The product is shifted down before b is added, and the sum is
// clamped to a byte. For b = 19 and a = 66034, input 199 gives 200 + 19 = 219.
std::vector<uint8_t> line_table(int32_t b, int32_t a) {
    std::vector<uint8_t> t(256);
    for (int32_t v = 0; v < 256; ++v) t[size_t(v)] = uint8_t(std::clamp(b + ((v * a) >> 16), 0, 255));
    return t;
}

// The worked overlap: image 2's luma at (x, y) is (3x + y) mod 200, image 1's is 20 more.
void fill_worked(LayoutImage& one, LayoutImage& two, int32_t x0, int32_t y0) {
    const bool packed = one.img.u32PixelFormat >= QIMR_PAF_YUYV &&
                        one.img.u32PixelFormat <= QIMR_PAF_YYUV;
    // Luma sits on odd bytes for UYVY and is taken to sit on even ones otherwise. Another packed
    // format with luma on odd bytes would need its own case here.
    const int32_t off = one.img.u32PixelFormat == QIMR_PAF_UYVY ? 1 : 0;
    auto luma = [](int32_t x, int32_t y) { return uint8_t((3 * x + y) % 200); };
    one.fill(0, [&](int32_t b, int32_t y) {
        // Chroma bytes get a constant 128, so a histogram that counted them by mistake would gain
        // a large peak and miss the expected table.
        if (packed && (b & 1) != off) return uint8_t(128);
        // Image 1 is shifted so that its pixel (x0, y0) matches pixel (0, 0) of image 2. Pixels
        // left of or above that point repeat the nearest column or row of the pattern. The largest
        // value is 199 + 20 = 219, so the byte cannot overflow.
        const int32_t x = (packed ? b / 2 : b) - x0;
        return uint8_t(luma(x < 0 ? 0 : x, y - y0 < 0 ? 0 : y - y0) + 20);
    });
    two.fill(0, [&](int32_t b, int32_t y) {
        if (packed && (b & 1) != off) return uint8_t(128);
        return luma(packed ? b / 2 : b, y);
    });
}

TEST(CalcColorTable, WorkedOverlapGivesOffset19Slope66034) {
    for (uint32_t f : {QIMR_PAF_GRAY, QIMR_PAF_NV21, QIMR_PAF_YUYV, QIMR_PAF_UYVY}) {
        // Image 1 is larger than image 2, so its overlap starts at (4, 2) and its border pixels
        // must stay out of the histogram.
        LayoutImage one(f, 70, 20), two(f, 64, 16);
        fill_worked(one, two, 4, 2);
        const QimrRect r1{4, 2, 68, 18}, r2{0, 0, 64, 16};
        uint8_t table[256];
        ASSERT_EQ(MPL_CalcColorTable(&one.img, &two.img, &r1, &r2, table, nullptr), 0)
            << std::hex << f;
        EXPECT_EQ(std::vector<uint8_t>(table, table + 256), line_table(19, 66034)) << std::hex << f;
        // The fitted line need not hit the true shift of 20 everywhere: input 0 gives 19 and input
        // 1 gives 20, while 199, the top of the pattern, gives exactly 219.
        EXPECT_EQ(table[0], 19);
        EXPECT_EQ(table[1], 20);
        EXPECT_EQ(table[199], 219);
        EXPECT_EQ(table[234], 254);
        // Input 235 gives 236 + 19 = 255, the first value to reach the top, and the inputs above
        // it are clamped there.
        for (int v = 235; v < 256; ++v) EXPECT_EQ(table[v], 255);
    }
}

TEST(CalcColorTable, IdentityCases) {
    LayoutImage a(QIMR_PAF_GRAY, 16, 8), flat(QIMR_PAF_GRAY, 16, 8);
    a.randomise(2);
    flat.fill(0, [](int32_t, int32_t) { return uint8_t(77); });
    const QimrRect r{0, 0, 16, 8};
    uint8_t table[256];
    const auto identity = line_table(0, 65536);
    ASSERT_EQ(MPL_CalcColorTable(&a.img, &a.img, &r, &r, table, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(table, table + 256), identity);
    // Image 2 holds the single luma 77, and one input value fixes no slope, so the expected result
    // is the identity table and not an error.
    ASSERT_EQ(MPL_CalcColorTable(&a.img, &flat.img, &r, &r, table, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(table, table + 256), identity);
}

TEST(CalcColorTable, RanksAreThePixelsCounted) {
    // Rectangles of different sizes: the ranks are those of the common 32 x 16 region, so the
    // table equals the one of two 32 x 16 rectangles.
    LayoutImage one(QIMR_PAF_GRAY, 70, 20), two(QIMR_PAF_GRAY, 64, 16);
    fill_worked(one, two, 4, 2);
    // The first rectangle is 64 wide and the second 32. The common region is measured from the top
    // left corner of each, so `same` begins at (4, 2) like `wide` but ends at 36.
    const QimrRect wide{4, 2, 68, 18}, narrow{0, 0, 32, 16}, same{4, 2, 36, 18};
    uint8_t got[256], want[256];
    ASSERT_EQ(MPL_CalcColorTable(&one.img, &two.img, &wide, &narrow, got, nullptr), 0);
    ASSERT_EQ(MPL_CalcColorTable(&one.img, &two.img, &same, &narrow, want, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 256), std::vector<uint8_t>(want, want + 256));
}

TEST(CalcColorTable, Failures) {
    LayoutImage g(QIMR_PAF_GRAY, 16, 8), n(QIMR_PAF_NV21, 16, 8), y(QIMR_PAF_YYUV, 16, 8);
    const QimrRect r{0, 0, 16, 8}, empty{3, 0, 3, 8}, outside{8, 0, 24, 8};
    uint8_t table[256];
    // The marker byte shows at the end that no failing call wrote to the table.
    std::fill_n(table, 256, uint8_t(0xAB));
    LogCapture log;
    // Two different formats give 2, whereas a matching pair in a format the histogram does not
    // take gives 3. Both log the same text, so the log is cleared between them.
    EXPECT_EQ(MPL_CalcColorTable(&g.img, &n.img, &r, &r, table, nullptr), 2);
    EXPECT_TRUE(log.contains("HistY_2Img error.\n"));
    log.clear();
    EXPECT_EQ(MPL_CalcColorTable(&y.img, &y.img, &r, &r, table, nullptr), 3);
    EXPECT_TRUE(log.contains("HistY_2Img error.\n"));
    EXPECT_EQ(MPL_CalcColorTable(&g.img, &g.img, &empty, &r, table, nullptr), 2);
    EXPECT_EQ(MPL_CalcColorTable(&g.img, &g.img, &r, &outside, table, nullptr), 2);
    EXPECT_EQ(MPL_CalcColorTable(nullptr, &g.img, &r, &r, table, nullptr), 2);
    EXPECT_EQ(table[0], 0xAB);
    {
        TestHeap heap(64);  // no room for the second histogram
        log.clear();
        EXPECT_EQ(MPL_CalcColorTable(&g.img, &g.img, &r, &r, table, heap.mgr), 4);
        EXPECT_TRUE(log.contains("MMemAlloc phist1 error.\n"));
        EXPECT_TRUE(heap.all_free());
    }
    {
        // A histogram is 256 counts of four bytes, 1024 bytes in all. This heap holds one, and the
        // 64 bytes left cannot hold another. The first must be given back when the second request
        // fails.
        TestHeap heap(16 + 1024 + 8 + 64);
        log.clear();
        EXPECT_EQ(MPL_CalcColorTable(&g.img, &g.img, &r, &r, table, heap.mgr), 4);
        EXPECT_TRUE(log.contains("MMemAlloc phist2 error.\n"));
        EXPECT_TRUE(heap.all_free());
    }
    EXPECT_EQ(table[0], 0xAB);
    uint32_t h1[256] = {}, h2[256] = {};
    EXPECT_EQ(LuminanceHistogram(&g.img, &n.img, &r, &r, h1, h2), 2);
    // Called directly, the histogram accepts an empty rectangle and counts nothing, while
    // MPL_CalcColorTable returns 2 for the same input.
    EXPECT_EQ(LuminanceHistogram(&g.img, &g.img, &empty, &r, h1, h2), 0);
    EXPECT_EQ(*std::max_element(h1, h1 + 256), 0u);
}

TEST(ColorChange, AppliesTheTableToImageTwo) {
    const auto table = line_table(19, 66034);
    // mode 1: every luma of image 2 through the table.
    {
        LayoutImage one(QIMR_PAF_GRAY, 70, 20), two(QIMR_PAF_GRAY, 64, 16);
        fill_worked(one, two, 4, 2);
        // ColorChange works on image 2 in place, so the source pixels have to be kept for the
        // comparison.
        const LayoutImage before(two);
        const QimrRect r1{4, 2, 68, 18}, r2{0, 0, 64, 16};
        ASSERT_EQ(ColorChange(&one.img, &two.img, &r1, &r2, 1, 0, 0, 1, nullptr), 0);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 64; ++x)
                ASSERT_EQ(two.at(0, x, y), table[before.at(0, x, y)]);
    }
    // mode 2, image 2 to the right (rect1.left > rect2.left): full at its left edge.
    {
        LayoutImage one(QIMR_PAF_GRAY, 70, 20), two(QIMR_PAF_GRAY, 64, 16);
        fill_worked(one, two, 4, 2);
        const LayoutImage before(two);
        const QimrRect r1{4, 2, 68, 18}, r2{0, 0, 64, 16};
        ASSERT_EQ(ColorChange(&one.img, &two.img, &r1, &r2, 1, 0, 0, 2, nullptr), 0);
        // The expected image is made by running LinearColorChange on the untouched copy with
        // direction 0. Together with the next check this tests that ColorChange picks the right
        // direction and table.
        LayoutImage ref(before);
        uint8_t t[256];
        std::copy(table.begin(), table.end(), t);
        ASSERT_EQ(LinearColorChange(&ref.img, nullptr, t, 0), 0);
        EXPECT_EQ(two.plane_bytes(0), ref.plane_bytes(0));
        // At x = 0 the blend has its full weight, so the pixel equals the plain table value.
        EXPECT_EQ(two.at(0, 0, 5), table[before.at(0, 0, 5)]);
    }
    // mode 2 down the height with image 2 above (rect1.top <= rect2.top): full at the bottom.
    {
        LayoutImage one(QIMR_PAF_GRAY, 70, 20), two(QIMR_PAF_GRAY, 64, 16);
        fill_worked(one, two, 4, 2);
        const LayoutImage before(two);
        // Both tops are 0, so this is the equal case of the comparison, which must count as image
        // 2 lying above.
        const QimrRect r1{4, 0, 68, 16}, r2{0, 0, 64, 16};
        ASSERT_EQ(ColorChange(&one.img, &two.img, &r1, &r2, 0, 0, 0, 2, nullptr), 0);
        uint8_t t[256];
        // Moving the first rectangle up two rows changes the histogram, so the worked table no
        // longer applies. The new one is computed from the saved copy because image 2 has already
        // been changed by now.
        ASSERT_EQ(MPL_CalcColorTable(&one.img, &before.img, &r1, &r2, t, nullptr), 0);
        LayoutImage ref(before);
        ASSERT_EQ(LinearColorChange(&ref.img, nullptr, t, 3), 0);
        EXPECT_EQ(two.plane_bytes(0), ref.plane_bytes(0));
    }
    // Other modes build the table and change nothing.
    LayoutImage one(QIMR_PAF_GRAY, 70, 20), two(QIMR_PAF_GRAY, 64, 16);
    fill_worked(one, two, 4, 2);
    const LayoutImage before(two);
    const QimrRect r1{4, 2, 68, 18}, r2{0, 0, 64, 16};
    EXPECT_EQ(ColorChange(&one.img, &two.img, &r1, &r2, 1, 0, 0, 3, nullptr), 0);
    EXPECT_EQ(two.plane_bytes(0), before.plane_bytes(0));
    // The table cannot be had: 4, nothing changed, everything back.
    TestHeap heap(16 + 2 * (1024 + 8) + 8);
    LogCapture log;
    EXPECT_EQ(ColorChange(&one.img, &two.img, &r1, &r2, 1, 0, 0, 1, heap.mgr), 4);
    EXPECT_TRUE(log.contains("MMemAlloc pColor error.\n"));
    EXPECT_TRUE(heap.all_free());
    EXPECT_EQ(two.plane_bytes(0), before.plane_bytes(0));
}

TEST(ColorAdjust, EachImageIsMatchedToItsCorrectedPredecessor) {
    std::vector<LayoutImage> imgs;
    for (int k = 0; k < 3; ++k) {
        imgs.emplace_back(QIMR_PAF_GRAY, 40, 12);
        imgs.back().fill(0, [k](int32_t x, int32_t y) {
            // Each image is 25 darker than the one before, and the third also brightens by 1 every
            // 8 columns, so a plain shift does not describe it. The clamp matters: in the third
            // image the sum can fall to 40 - 50 = -10.
            return uint8_t(std::clamp((5 * x + 3 * y) % 180 + 40 - 25 * k + (k == 2 ? x / 8 : 0), 0, 255));
        });
    }
    std::vector<LayoutImage> ref(imgs.begin(), imgs.end());
    // The addresses are taken only after the vector has stopped growing, since emplace_back may
    // move its elements.
    QimrImage* ptrs[3] = {&imgs[0].img, &imgs[1].img, &imgs[2].img};
    // Entry k pairs the right half of image k with the left half of image k + 1, so three images
    // need two entries.
    const QimrRect pairs[2][2] = {{{20, 0, 40, 12}, {0, 0, 20, 12}}, {{20, 0, 40, 12}, {0, 0, 20, 12}}};
    ASSERT_EQ(MPL_ColorAdjust(ptrs, pairs, 3, 0, 1, 0, 0, 0, nullptr, 1, nullptr), 0);
    for (int k = 0; k < 2; ++k) {
        uint8_t t[256];
        // The order of the steps is the point: ref[k] was already corrected in the previous round
        // when the table for image k + 1 is measured against it. Computing both tables first would
        // match image 2 to the uncorrected image 1. Image 0 has no predecessor and stays as it
        // was.
        ASSERT_EQ(MPL_CalcColorTable(&ref[size_t(k)].img, &ref[size_t(k + 1)].img, &pairs[k][0],
                                     &pairs[k][1], t, nullptr),
                  0);
        ASSERT_EQ(ColorReplace(&ref[size_t(k + 1)].img, t), 0);
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(imgs[size_t(k)].plane_bytes(0), ref[size_t(k)].plane_bytes(0)) << k;

    // One image or a mode other than 1 and 2: nothing happens.
    EXPECT_EQ(MPL_ColorAdjust(ptrs, pairs, 1, 0, 1, 0, 0, 0, nullptr, 1, nullptr), 0);
    EXPECT_EQ(MPL_ColorAdjust(ptrs, pairs, 3, 0, 1, 0, 0, 0, nullptr, 3, nullptr), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(imgs[size_t(k)].plane_bytes(0), ref[size_t(k)].plane_bytes(0));
}

TEST(ArrayLuminanceAdjust, StrengthsFromTheOverlapDifferences) {
    struct Case {
        const char* what;
        std::vector<int32_t> darkerBy;  // how much darker image k's overlap is than image k - 1's
        int32_t ring;
        std::vector<double> strengths;
    };
    // The brightest image keeps strength 0.0 and darker ones get a negative value: 30 below it
    // gives -1.1, both 60 and 70 give -1.3, and 120 gives -1.7. A difference of 5 leaves both
    // images alone. With a negative darkerBy it is image 0 that is the darker one.
    const Case cases[] = {
        {"ring of two, image 1 60 darker", {60}, 1, {0.0, -1.3}},
        {"open, 30 then 90 darker", {30, 90}, 0, {0.0, -1.1, -1.7}},
        {"open, image 1 70 brighter", {-70}, 0, {-1.3, 0.0}},
        {"open, 5 darker", {5}, 0, {0.0, 0.0}},
    };
    for (const Case& c : cases) {
        const int32_t n = int32_t(c.darkerBy.size()) + 1;
        std::vector<LayoutImage> imgs;
        int32_t level = 150;
        for (int32_t k = 0; k < n; ++k) {
            // Differences add up along the sequence: 30 then 90 gives levels 150, 120 and 30.
            if (k) level -= c.darkerBy[size_t(k - 1)];
            imgs.emplace_back(QIMR_PAF_GRAY, 20, 6);
            // The small ripple adds 1.0 on average in the right half and 0.9 in the left, so it
            // hardly moves the overlap difference. The highest value is 220 + 2, which still fits
            // a byte.
            imgs.back().fill(0, [level](int32_t x, int32_t) { return uint8_t(level + (x % 3)); });
        }
        std::vector<LayoutImage> ref(imgs.begin(), imgs.end());
        std::vector<QimrImage*> ptrs;
        for (auto& i : imgs) ptrs.push_back(&i.img);
        std::vector<QimrRect> flat;
        // There is a pair for the last image too, joining it to image 0. A ring has a use for it;
        // an open sequence has n - 1 joints.
        for (int32_t k = 0; k < n; ++k) {
            flat.push_back({10, 0, 20, 6});  // right half of image k
            flat.push_back({0, 0, 10, 6});   // left half of the next one
        }
        const auto* pairs = reinterpret_cast<const QimrRect(*)[2]>(flat.data());
        // Starting from 99.0 shows that every strength is written, including those that come out
        // as 0.0.
        std::vector<double> strengths(size_t(n), 99.0);
        ASSERT_EQ(MPL_ArrayLuminaceAdjust(ptrs.data(), pairs, n, strengths.data(), c.ring, nullptr),
                  0)
            << c.what;
        // The doubles are compared exactly, so a strength reached through different rounding would
        // fail.
        EXPECT_EQ(strengths, c.strengths) << c.what;
        for (int32_t k = 0; k < n; ++k) {
            // The images must also have been changed, by the same amount as MPL_LuminanceChange
            // gives for the expected strength, with 0.0 included.
            ASSERT_EQ(MPL_LuminanceChange(&ref[size_t(k)].img, c.strengths[size_t(k)], nullptr), 0);
            EXPECT_EQ(imgs[size_t(k)].plane_bytes(0), ref[size_t(k)].plane_bytes(0)) << c.what << k;
        }
    }
}

TEST(ArrayLuminanceAdjust, Failures) {
    LayoutImage a(QIMR_PAF_GRAY, 20, 6), b(QIMR_PAF_GRAY, 20, 6);
    a.fill(0, [](int32_t, int32_t) { return uint8_t(150); });
    // The levels are 120 apart, so a successful run would have to alter image b; its being
    // unchanged at the end therefore means something.
    b.fill(0, [](int32_t, int32_t) { return uint8_t(30); });
    const LayoutImage before(b);
    QimrImage* ptrs[2] = {&a.img, &b.img};
    const QimrRect pairs[2][2] = {{{10, 0, 20, 6}, {0, 0, 10, 6}}, {{10, 0, 20, 6}, {0, 0, 10, 6}}};
    // The first rectangle has zero width, which is refused here. In `outside` the right edge 25
    // lies past the width of 20.
    const QimrRect empty[1][2] = {{{10, 0, 10, 6}, {0, 0, 10, 6}}};
    const QimrRect outside[1][2] = {{{10, 0, 20, 6}, {15, 0, 25, 6}}};
    double s[2];
    EXPECT_EQ(MPL_ArrayLuminaceAdjust(ptrs, pairs, 1, s, 0, nullptr), 0);
    EXPECT_EQ(MPL_ArrayLuminaceAdjust(ptrs, empty, 2, s, 0, nullptr), 2);
    EXPECT_EQ(MPL_ArrayLuminaceAdjust(ptrs, outside, 2, s, 0, nullptr), 2);
    // The ring flag takes 0 or 1; 2 is an error.
    EXPECT_EQ(MPL_ArrayLuminaceAdjust(ptrs, pairs, 2, s, 2, nullptr), 2);
    EXPECT_EQ(MPL_ArrayLuminaceAdjust(ptrs, pairs, 2, nullptr, 0, nullptr), 2);
    TestHeap heap(16 + 8 + 8 + 8);  // the pair differences only
    LogCapture log;
    EXPECT_EQ(MPL_ArrayLuminaceAdjust(ptrs, pairs, 2, s, 1, heap.mgr), 4);
    EXPECT_TRUE(log.contains("Alloc memory error. \n"));
    EXPECT_TRUE(heap.all_free());
    EXPECT_EQ(b.plane_bytes(0), before.plane_bytes(0));
}

}  // namespace
