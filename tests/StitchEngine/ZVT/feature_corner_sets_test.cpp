// Corner sets of the feature path: the per-half cap of 400 with the threshold steps, odd extents,
// the person region beside the face, and the removal of face and body corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "StitchEngine/ZVT/pair_match_fixture.h"
#include "zvt_registration.h"

namespace {

using namespace zvt_test;

// Single-pixel dots on a flat 104 background: each is one FAST corner at thresholds below its
// contrast.
void dots(GreyPlane& g, int x0, int y0, int x1, int y1, int count, int contrast, int spacing = 7) {
    int placed = 0;
    for (int y = y0; y < y1 && placed < count; y += spacing)
        for (int x = x0; x < x1 && placed < count; x += spacing) {
            g.at(x, y) = uint8_t(104 + contrast);
            ++placed;
        }
    ASSERT_EQ(placed, count);
}

std::vector<QimrPoint> adaptive(GreyPlane& g, int dir, int restrict, QimrRect region, int32_t* count) {
    QimrImage img = view_of(g);
    QimrPoint* list = RMMFastDetectAdaptive(&img, count, dir, restrict, region, nullptr);
    std::vector<QimrPoint> v;
    if (list) v.assign(list, list + *count);
    MMemFree_EX(nullptr, list);
    return v;
}

TEST(CornerSets, EachHalfKeepsAtMost400AndRaisesItsThresholdBy10) {
    struct Case {
        int weakTop, strongTop, bottom, want;
    } cases[] = {
        {400, 0, 30, 430},   // exactly 400 at threshold 10 stay
        {401, 0, 30, 30},    // 401 at 10: the half runs again at 20, where the weak dots vanish
        {450, 100, 30, 130},  // the strong ones remain at 20
    };
    for (const Case& c : cases) {
        GreyPlane g = flat_plane(420, 300);
        dots(g, 8, 8, 412, 140, c.weakTop, 15);
        if (c.strongTop) dots(g, 11, 11, 412, 140, c.strongTop, 100, 14);
        dots(g, 8, 160, 412, 290, c.bottom, 100);
        int32_t n = -1;
        const std::vector<QimrPoint> v = adaptive(g, 1, 0, QimrRect{0, 0, 0, 0}, &n);
        EXPECT_EQ(n, c.want) << c.weakTop;
        // The first half's corners come first, the second's carry its offset.
        ASSERT_EQ(int(v.size()), n);
        EXPECT_TRUE(std::is_partitioned(v.begin(), v.end(), [](const QimrPoint& p) { return p.y < 150; }));
    }
    // Left and right halves for dir 0.
    GreyPlane g = flat_plane(420, 300);
    dots(g, 8, 8, 200, 290, 30, 100);
    dots(g, 220, 8, 412, 290, 20, 100);
    int32_t n = 0;
    const std::vector<QimrPoint> v = adaptive(g, 0, 0, QimrRect{0, 0, 0, 0}, &n);
    EXPECT_EQ(n, 50);
    EXPECT_TRUE(std::all_of(v.begin(), v.begin() + 30, [](const QimrPoint& p) { return p.x < 210; }));
    EXPECT_TRUE(std::all_of(v.begin() + 30, v.end(), [](const QimrPoint& p) { return p.x >= 210; }));
}

TEST(CornerSets, RestrictedRegionOfOddHeightMissesItsLastRow) {
    // With 302 rows the second half covers rows 151..301 and finds the dot in row 296; with 301 it
    // covers 150..299 and FAST's border stops at row 294.
    for (int rows : {301, 302}) {
        GreyPlane g = flat_plane(200, 330);
        g.at(100, 296) = 230;
        g.at(60, 40) = 230;
        int32_t n = 0;
        const std::vector<QimrPoint> v = adaptive(g, 1, 1, QimrRect{10, 0, 190, rows}, &n);
        ASSERT_EQ(n, rows == 302 ? 2 : 1) << rows;
        // Relative to the region's corner.
        EXPECT_EQ(v[0].x, 50);
        EXPECT_EQ(v[0].y, 40);
        if (rows == 302) {
            EXPECT_EQ(v[1].x, 90);
            EXPECT_EQ(v[1].y, 296);
        }
    }
}

TEST(CornerSets, PersonRegionBesideTheFace) {
    GreyPlane g = flat_plane(320, 240);
    // One dot in each band of 20 rows.
    for (int y = 10; y < 240; y += 20) g.at(160, y) = 230;
    QimrImage img = view_of(g);
    auto rows_found = [&](const HVX_FaceResult* own, int bigger, int order, const HVX_FaceResult* other,
                          QimrRect r) {
        int32_t n = -1;
        QimrPoint* list = RMMFastDetectBesideFace(&img, own, &n, 1, bigger, order, other, r.left, r.top, r.right,
                                                  r.bottom, 1, nullptr);
        std::vector<int> ys;
        for (int i = 0; i < n; ++i) ys.push_back(list[i].y);
        MMemFree_EX(nullptr, list);
        return ys;
    };
    // Own face (full resolution, level 1 halves it) upright: the body lies below its bottom (120).
    Faces own({{200, 100, 300, 240}}, HVX_ORIENT_0);
    EXPECT_EQ(rows_found(&own.result, 1, 1, nullptr, {0, 0, 320, 240}),
              (std::vector<int>{130, 150, 170, 190, 210, 230}));
    // Upside down: the region above its top (50).
    Faces up({{200, 100, 300, 240}}, HVX_ORIENT_180);
    EXPECT_EQ(rows_found(&up.result, 1, 1, nullptr, {0, 0, 320, 240}), (std::vector<int>{10, 30}));
    // The other capture's face: the lower half of the region.
    EXPECT_EQ(rows_found(nullptr, 0, 2, &own.result, {0, 40, 320, 200}), (std::vector<int>{130, 150, 170, 190}));
    // Face below the region with the body below: a negative height, no corners.
    Faces low({{0, 420, 60, 470}}, HVX_ORIENT_30);
    EXPECT_TRUE(rows_found(&low.result, 1, 1, nullptr, {0, 0, 320, 200}).empty());
    // Of two faces the chosen one is the first larger than the first: the second here.
    Faces two({{0, 0, 20, 20}, {200, 100, 300, 240}, {0, 0, 400, 400}}, HVX_ORIENT_0);
    EXPECT_EQ(rows_found(&two.result, 1, 1, nullptr, {0, 0, 320, 240}).size(), 6u);
}

std::vector<QimrPoint> grid_corners(int x0, int y0, int step, int nx, int ny) {
    std::vector<QimrPoint> v;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) v.push_back({x0 + i * step, y0 + j * step});
    return v;
}

TEST(CornerSets, SixCornersOutsideTheFacesKeepTheSetSevenRemoveThem) {
    // Face (level 0) 100..140 x 50..90, upright; width 320, height 240.
    Faces f({{100, 50, 140, 90}}, HVX_ORIENT_0);
    for (int outside : {6, 7}) {
        std::vector<QimrPoint> c = grid_corners(105, 55, 10, 3, 3);  // 9 inside the face
        for (int i = 0; i < outside; ++i) c.push_back({10 + 5 * i, 200});
        int32_t n = int32_t(c.size());
        std::vector<QimrPoint> dropped(c.size()), body(c.size());
        int32_t nd = -1, nb = -1;
        RMMDropBodyPoints(c.data(), &n, dropped.data(), &nd, body.data(), &nb, &f.result, 0, 320, 240, 1, 0);
        if (outside == 6) {
            EXPECT_EQ(n, 15);
            EXPECT_EQ(nd, 0);
            EXPECT_EQ(nb, 0);
        } else {
            EXPECT_EQ(n, 7);
            EXPECT_EQ(nd, 9);
            EXPECT_EQ(nb, 0);
            EXPECT_EQ(c[0].x, 10);
        }
    }
}

TEST(CornerSets, FaceAndBodyBoxesByGroupWithExclusiveBounds) {
    // Upright face 100..130 x 60..90 (wf = hf = 30): face box y from 57, body box x 80..150, y 90..150.
    Faces f({{100, 60, 130, 90}}, HVX_ORIENT_0);
    std::vector<QimrPoint> c = {{110, 70},  {110, 58}, {110, 57},  // face box (57 is its bound)
                                {85, 120},  {80, 120},            // body box (80 is its bound)
                                {149, 149}, {150, 120},           // inside, and on the bound
                                {5, 5},     {6, 5},    {7, 5},    {8, 5}, {9, 5}, {10, 5}};
    int32_t n = int32_t(c.size());
    std::vector<QimrPoint> dropped(c.size()), body(c.size());
    int32_t nd = 0, nb = 0;
    RMMDropBodyPoints(c.data(), &n, dropped.data(), &nd, body.data(), &nb, &f.result, 0, 320, 240, 1, 0);
    EXPECT_EQ(nd, 4);
    EXPECT_EQ(nb, 2);
    EXPECT_EQ(body[0].x, 85);
    EXPECT_EQ(body[1].x, 149);
    ASSERT_EQ(n, 9);
    EXPECT_EQ(c[0].y, 57);
    EXPECT_EQ(c[1].x, 80);
    EXPECT_EQ(c[2].x, 150);
    // Every face with bAllFaces: no body list, both faces' boxes.
    Faces two({{100, 60, 130, 90}, {200, 60, 230, 90}}, HVX_ORIENT_0);
    std::vector<QimrPoint> d = {{110, 70}, {210, 70}, {5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}, {10, 5}, {11, 5}};
    n = int32_t(d.size());
    nb = -1;
    RMMDropBodyPoints(d.data(), &n, dropped.data(), &nd, body.data(), &nb, &two.result, 0, 320, 240, 1, 1);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(nd, 2);
    EXPECT_EQ(nb, 0);
    // Horizontal sweep, body to the left: everything left of the face goes.
    Faces left({{100, 60, 140, 100}}, HVX_ORIENT_270);
    std::vector<QimrPoint> e = {{50, 200}, {95, 80}, {200, 10}, {201, 10}, {202, 10}, {203, 10}, {204, 10}, {205, 10}, {206, 10}};
    n = int32_t(e.size());
    RMMDropBodyPoints(e.data(), &n, nullptr, nullptr, nullptr, nullptr, &left.result, 0, 320, 240, 0, 0);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(e[0].x, 200);
    // No faces: untouched; no corners: counts cleared.
    Faces none({}, HVX_ORIENT_0);
    nd = 5;
    RMMDropBodyPoints(e.data(), &n, dropped.data(), &nd, nullptr, nullptr, &none.result, 0, 320, 240, 0, 0);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(nd, 5);
    n = 0;
    RMMDropBodyPoints(e.data(), &n, dropped.data(), &nd, body.data(), &nb, &left.result, 0, 320, 240, 0, 0);
    EXPECT_EQ(nd, 0);
}

}  // namespace
