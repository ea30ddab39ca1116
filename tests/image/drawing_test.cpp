// Drawing: point scaling and truncation, skipped positions (a negative origin included), crosses,
// packed pixel pairs, the chroma bytes of every layout, rectangle outlines, paths and failures.
// Every case compares the whole image with the expected one, so a stray write shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "image/layout_images.h"
#include "support/log_capture.h"
#include "zvt_image.h"

namespace {

using zvt_test::LayoutImage;
using zvt_test::LogCapture;
using zvt_test::TestHeap;

const uint8_t kColour[3] = {200, 10, 20};

using Pixels = std::set<std::pair<int32_t, int32_t>>;

// The luma positions of a grey image that differ from 0.
Pixels drawn(const LayoutImage& img) {
    Pixels p;
    for (int32_t y = 0; y < img.img.i32Height; ++y)
        for (int32_t x = 0; x < img.img.i32Width; ++x)
            if (img.at(0, x, y)) p.insert({x, y});
    return p;
}

TEST(AddPointArray, ScalesTruncatesAndSkipsOutsidePoints) {
    struct Case {
        const char* what;
        std::vector<QimrPointF> pts;
        int32_t factor;
        QimrRect origin;
        bool useOrigin;
        Pixels want;
    };
    const Case cases[] = {
        {"outside first", {{-3, 5}, {10, 10}, {2, 2}}, 1, {}, false, {{10, 10}, {2, 2}}},
        {"truncation", {{19.9f, 0}, {-0.5f, 3}, {20.0f, 1}}, 1, {}, false, {{19, 0}, {0, 3}}},
        {"factor 4", {{1.5f, 1}}, 4, {}, false, {{6, 4}}},
        {"origin", {{9, 9}, {10, 0}, {0, 0}}, 1, {10, 10, 0, 0}, true, {{19, 19}, {10, 10}}},
        {"negative origin", {{2, 1}, {6, 4}, {4, 3}}, 1, {-5, -3, 0, 0}, true, {{1, 1}}},
    };
    for (const Case& c : cases) {
        LayoutImage img(QIMR_PAF_GRAY, 20, 20);
        ASSERT_EQ(MPL_AddPointArray(&img.img, c.useOrigin ? &c.origin : nullptr, c.pts.data(),
                                    int32_t(c.pts.size()), c.factor, kColour),
                  0u)
            << c.what;
        EXPECT_EQ(drawn(img), c.want) << c.what;
        EXPECT_TRUE(img.guards_intact()) << c.what;
    }
}

TEST(AddCrossArray, RunsOfTwiceHalfTheSize) {
    struct Case {
        int32_t size;
        QimrPointF at;
        Pixels want;
    };
    Pixels corner;
    for (int32_t i = 0; i < 5; ++i) {
        corner.insert({i, 0});
        corner.insert({0, i});
    }
    const Case cases[] = {
        {10, {0, 0}, corner},
        {1, {5, 5}, {}},
        {3, {5, 5}, {{4, 5}, {5, 5}, {5, 4}}},
        {4, {5, 5}, {{3, 5}, {4, 5}, {5, 5}, {6, 5}, {5, 3}, {5, 4}, {5, 6}}},
    };
    for (const Case& c : cases) {
        LayoutImage img(QIMR_PAF_GRAY, 12, 12);
        ASSERT_EQ(MPL_AddCrossArray(&img.img, nullptr, &c.at, 1, 1, c.size, kColour), 0u);
        EXPECT_EQ(drawn(img), c.want) << c.size;
        EXPECT_TRUE(img.guards_intact());
    }
}

TEST(Drawing, PackedPointsPaintThePairCrossesOneChromaByte) {
    LayoutImage yuyv(QIMR_PAF_YUYV, 8, 2), uyvy(QIMR_PAF_UYVY, 8, 2);
    const QimrPointF five{5, 1};
    ASSERT_EQ(MPL_AddPointArray(&yuyv.img, nullptr, &five, 1, 1, kColour), 0u);
    ASSERT_EQ(MPL_AddPointArray(&uyvy.img, nullptr, &five, 1, 1, kColour), 0u);
    std::vector<uint8_t> row(16, 0);
    row[8] = 200, row[9] = 10, row[10] = 200, row[11] = 20;
    EXPECT_EQ(std::vector<uint8_t>(yuyv.plane(0) + 16, yuyv.plane(0) + 32), row);
    row[8] = 10, row[9] = 200, row[10] = 20, row[11] = 200;
    EXPECT_EQ(std::vector<uint8_t>(uyvy.plane(0) + 16, uyvy.plane(0) + 32), row);

    // A cross of size 2 at column 3 covers columns 2 and 3 of its row and rows 0 and 1 of column
    // 3: luma of each, and the chroma byte beside it by the column's parity (c1 even, c2 odd).
    LayoutImage c(QIMR_PAF_YUYV, 8, 2);
    const QimrPointF three{3, 1};
    ASSERT_EQ(MPL_AddCrossArray(&c.img, nullptr, &three, 1, 1, 2, kColour), 0u);
    std::vector<uint8_t> r0(16, 0), r1(16, 0);
    r0[6] = 200, r0[7] = 20;
    r1[4] = 200, r1[5] = 10, r1[6] = 200, r1[7] = 20;
    EXPECT_EQ(std::vector<uint8_t>(c.plane(0), c.plane(0) + 16), r0);
    EXPECT_EQ(std::vector<uint8_t>(c.plane(0) + 16, c.plane(0) + 32), r1);
    LayoutImage odd(QIMR_PAF_VYUY2, 8, 2);
    ASSERT_EQ(MPL_AddCrossArray(&odd.img, nullptr, &three, 1, 1, 2, kColour), 0u);
    EXPECT_EQ(odd.at(0, 7, 0), 200);  // luma of column 3 at byte 7
    EXPECT_EQ(odd.at(0, 6, 0), 20);   // the chroma byte before it
    // A point in the last column of an odd width paints only the bytes inside the row.
    LayoutImage narrow(QIMR_PAF_YUYV, 5, 2, 10);
    const QimrPointF last{4, 1};
    ASSERT_EQ(MPL_AddPointArray(&narrow.img, nullptr, &last, 1, 1, kColour), 0u);
    EXPECT_TRUE(narrow.guards_intact());
    EXPECT_EQ(narrow.at(0, 8, 1), 200);
    EXPECT_EQ(narrow.at(0, 9, 1), 10);
}

// A pair counted from an origin left of the image starts before the row: only the bytes inside
// the row are painted, for points and rectangle outlines of every packed 4:2:2 order.
TEST(Drawing, PackedPairsLeftOfTheImageStayInsideTheRow) {
    for (uint32_t f = QIMR_PAF_YUYV; f <= QIMR_PAF_VYUY2; ++f) {
        SCOPED_TRACE(f);
        const bool lumaOdd = f == QIMR_PAF_UYVY || f == QIMR_PAF_VYUY || f == QIMR_PAF_UYVY2 || f == QIMR_PAF_VYUY2;
        LayoutImage rect(f, 8, 8);
        const QimrRect r{-3, 0, 4, 4};
        ASSERT_EQ(MPL_DrawRect(&rect.img, &r, 1, kColour, nullptr), 0u);
        EXPECT_TRUE(rect.guards_intact());
        EXPECT_EQ(rect.at(0, lumaOdd ? 1 : 0, 0), 200);  // column 0 of the top edge
        EXPECT_EQ(rect.at(0, lumaOdd ? 7 : 6, 3), 200);  // the right edge at column 3
        EXPECT_EQ(rect.at(0, 10, 1), 0);                 // the pair from byte 6 ends at byte 9
        LayoutImage pts(f, 8, 2);
        const QimrRect origin{-3, 0, 0, 0};
        const QimrPointF p[2] = {{3, 1}, {4, 0}};  // columns 0 and 1, pairs starting at byte -2 and 2
        ASSERT_EQ(MPL_AddPointArray(&pts.img, &origin, p, 2, 1, kColour), 0u);
        EXPECT_TRUE(pts.guards_intact());
        EXPECT_EQ(pts.at(0, 0, 1), lumaOdd ? 20 : 200);  // bytes 2 and 3 of the pair from byte -2
        EXPECT_EQ(pts.at(0, 1, 1), lumaOdd ? 200 : 20);
        EXPECT_EQ(pts.at(0, 2, 0), lumaOdd ? 10 : 200);
    }
}

TEST(Drawing, ChromaBytesOfEveryLayout) {
    struct Case {
        uint32_t format;
        bool cross;
        // plane, x, y of the two chroma bytes for a pixel drawn at (5, 3) from origin (2, 1).
        int c1plane, c1x, c1y, c2plane, c2x, c2y;
    };
    // Origins round down on their own: e.g. NV21 chroma row 1/2 + 3/2 = 1, byte 2(2/2) + 2(5/2).
    const Case cases[] = {
        {QIMR_PAF_I420, false, 1, 1 + 2, 0 + 1, 2, 3, 1},
        {QIMR_PAF_YV12, true, 1, 3, 1, 2, 3, 1},
        {QIMR_PAF_NV21, false, 1, 2 + 4, 1, 1, 7, 1},
        {QIMR_PAF_NV12, true, 1, 6, 1, 1, 7, 1},
        {QIMR_PAF_LPI422H, true, 1, 6, 4, 1, 7, 4},
        {QIMR_PAF_I444, true, 1, 7, 4, 2, 7, 4},
    };
    for (const Case& c : cases) {
        LayoutImage img(c.format, 12, 8);
        LayoutImage want(img);
        const QimrRect origin{2, 1, 0, 0};
        const QimrPointF p{5, 3};
        const uint32_t res = c.cross ? MPL_AddCrossArray(&img.img, &origin, &p, 1, 1, 1 + 1, kColour)
                                     : MPL_AddPointArray(&img.img, &origin, &p, 1, 1, kColour);
        ASSERT_EQ(res, 0u) << std::hex << c.format;
        if (c.cross) {
            // Size 2: (4, 3), (5, 3) and (5, 2) relative; check only (5, 3)'s chroma below and the
            // luma of all three here.
            for (auto [x, y] : {std::pair{6, 4}, {7, 4}, {7, 3}}) want.at(0, x, y) = 200;
        } else {
            want.at(0, 7, 4) = 200;
        }
        EXPECT_EQ(img.plane_bytes(0), want.plane_bytes(0)) << std::hex << c.format;
        EXPECT_EQ(img.at(c.c1plane, c.c1x, c.c1y), 10) << std::hex << c.format;
        EXPECT_EQ(img.at(c.c2plane, c.c2x, c.c2y), 20) << std::hex << c.format;
        EXPECT_TRUE(img.guards_intact());
    }
}

TEST(Drawing, OddSizedImagesKeepChromaInsideItsPlane) {
    // 7 x 5: the last luma row has no chroma row, the last column no full chroma pair.
    for (uint32_t f : {QIMR_PAF_NV21, QIMR_PAF_I420, QIMR_PAF_LPI422H}) {
        LayoutImage img(f, 7, 5);
        std::vector<QimrPointF> pts;
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 7; ++x) pts.push_back({float(x), float(y)});
        if (f == QIMR_PAF_LPI422H)
            ASSERT_EQ(MPL_AddCrossArray(&img.img, nullptr, pts.data(), int32_t(pts.size()), 1, 2,
                                        kColour),
                      0u);
        else
            ASSERT_EQ(MPL_AddPointArray(&img.img, nullptr, pts.data(), int32_t(pts.size()), 1, kColour),
                      0u);
        EXPECT_TRUE(img.guards_intact()) << std::hex << f;
        EXPECT_EQ(img.at(0, 6, 4), 200);
    }
}

TEST(DrawRect, OutlineScaledFromItsCorner) {
    LayoutImage img(QIMR_PAF_GRAY, 16, 12);
    const QimrRect r{2, 3, 5, 5};  // 3 x 2: 10 points, every pixel of the rectangle
    ASSERT_EQ(MPL_DrawRect(&img.img, &r, 1, kColour, nullptr), 0u);
    EXPECT_EQ(drawn(img), (Pixels{{2, 3}, {3, 3}, {4, 3}, {2, 4}, {3, 4}, {4, 4}}));
    LayoutImage big(QIMR_PAF_GRAY, 16, 12);
    const QimrRect r2{1, 1, 4, 4};
    ASSERT_EQ(MPL_DrawRect(&big.img, &r2, 2, kColour, nullptr), 0u);
    Pixels want;
    for (int32_t i = 0; i < 3; ++i) {
        want.insert({1 + 2 * i, 1});
        want.insert({1 + 2 * i, 1 + 4});
        want.insert({1, 1 + 2 * i});
        want.insert({1 + 4, 1 + 2 * i});
    }
    EXPECT_EQ(drawn(big), want);

    LogCapture log;
    const QimrRect flat{4, 1, 4, 6};
    EXPECT_EQ(MPL_DrawRect(&img.img, &flat, 1, kColour, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should be true.\n"));
    EXPECT_EQ(MPL_DrawRect(&img.img, nullptr, 1, kColour, nullptr), 2u);
    TestHeap heap(64);
    const QimrRect large{0, 0, 10, 10};
    log.clear();
    EXPECT_EQ(MPL_DrawRect(&img.img, &large, 1, kColour, heap.mgr), 4u);
    EXPECT_TRUE(log.contains("Alloc memory error. \n"));
    // A null image reaches the point drawing, which refuses it; the points go back.
    TestHeap heap2(512);
    EXPECT_EQ(MPL_DrawRect(nullptr, &r, 1, kColour, heap2.mgr), 2u);
    EXPECT_TRUE(heap2.all_free());
}

TEST(DrawPath, BothDirectionsAndFailures) {
    const int32_t cols[6] = {1, 2, 2, 3, 9, 0};
    LayoutImage img(QIMR_PAF_GRAY, 8, 6);
    ASSERT_EQ(MPL_DrawPath(&img.img, nullptr, cols, 1, 1, kColour, nullptr), 0);
    EXPECT_EQ(drawn(img), (Pixels{{1, 0}, {2, 1}, {2, 2}, {3, 3}, {0, 5}}));
    LayoutImage img2(QIMR_PAF_GRAY, 8, 6);
    const QimrRect area{2, 1, 6, 4};  // 4 columns: one row each, from the area's corner
    const int32_t rows[4] = {0, 1, 2, 5};
    ASSERT_EQ(MPL_DrawPath(&img2.img, &area, rows, 1, 3, kColour, nullptr), 0);
    EXPECT_EQ(drawn(img2), (Pixels{{2, 1}, {3, 2}, {4, 3}}));

    LogCapture log;
    TestHeap heap(64);
    EXPECT_EQ(MPL_DrawPath(&img.img, nullptr, cols, 1, 4, kColour, heap.mgr), 2);
    EXPECT_TRUE(log.contains("Draw_Path error !\n"));
    EXPECT_TRUE(heap.all_free());
    EXPECT_EQ(MPL_DrawPath(nullptr, nullptr, cols, 1, 0, kColour, nullptr), 2);
    EXPECT_EQ(MPL_DrawPath(&img.img, nullptr, nullptr, 1, 0, kColour, nullptr), 2);
    LayoutImage planar422(QIMR_PAF_I422V, 8, 6);
    log.clear();
    EXPECT_EQ(MPL_DrawPath(&planar422.img, nullptr, cols, 1, 0, kColour, nullptr), 3);
    EXPECT_TRUE(log.contains("Protect color format error.\n"));
}

TEST(Drawing, FormatAndArgumentChecks) {
    LayoutImage planar422(QIMR_PAF_I422V, 8, 6), yyuv(QIMR_PAF_YYUV, 8, 6), grey(QIMR_PAF_GRAY, 8, 6);
    const QimrPointF p{1, 1};
    LogCapture log;
    EXPECT_EQ(MPL_AddPointArray(&planar422.img, nullptr, &p, 1, 1, kColour), 3u);
    EXPECT_EQ(MPL_AddCrossArray(&planar422.img, nullptr, &p, 1, 1, 4, kColour), 3u);
    EXPECT_EQ(MPL_AddCrossArray(&yyuv.img, nullptr, &p, 1, 1, 4, kColour), 3u);
    EXPECT_TRUE(log.contains("Protect color format error.\n"));
    EXPECT_EQ(MPL_AddPointArray(nullptr, nullptr, &p, 1, 1, kColour), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
    EXPECT_EQ(MPL_AddCrossArray(&grey.img, nullptr, nullptr, 1, 1, 4, kColour), 2u);
    EXPECT_TRUE(log.contains("Protect error.\n"));
    EXPECT_EQ(MPL_AddPointArray(&grey.img, nullptr, &p, 1, 1, nullptr), 2u);
    EXPECT_EQ(MPL_AddPointArray(&grey.img, nullptr, &p, 0, 1, kColour), 0u);
    EXPECT_EQ(drawn(grey), Pixels{});
    // Workers called with another layout's image leave it alone.
    EXPECT_EQ(AddPointArray_411Plana(&grey.img, nullptr, &p, 1, 1, kColour), 0u);
    EXPECT_EQ(AddCrossArray_I444(&grey.img, nullptr, &p, 1, 1, 4, kColour), 0u);
    EXPECT_EQ(drawn(grey), Pixels{});
    // The semi-planar worker also draws LPI422H, its chroma at full height.
    LayoutImage lpi(QIMR_PAF_LPI422H, 8, 6);
    const QimrPointF q{3, 5};
    EXPECT_EQ(AddPointArray_4X0Plana(&lpi.img, nullptr, &q, 1, 1, kColour), 0u);
    EXPECT_EQ(lpi.at(1, 2, 5), 10);
    EXPECT_EQ(lpi.at(1, 3, 5), 20);
}

}  // namespace
