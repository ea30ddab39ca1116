// Seam search: the dynamic-programming core against a brute-force minimum and the tie rules, the
// image searches top to bottom and left to right, masks and avoid rectangles (clipped to the
// overlap), and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "image/layout_images.h"
#include "image/seam_search.h"
#include "support/log_capture.h"

namespace {

using zvt_test::LayoutImage;
using zvt_test::LogCapture;
using zvt_test::TestHeap;

// One call's outcome: the status, the chosen column of each row, and the smallest and largest of
// those columns, which the random test compares with the path itself.
struct PathResult {
    uint32_t res;
    std::vector<int32_t> path;
    int32_t lo, hi;
};

// Fills the path and both bounds with -7 before the call. No column can be -7, so an entry the
// core leaves unwritten shows as a mismatch instead of passing for column 0. The last argument,
// the heap manager, is null here; the allocation failure is tested with a direct call.
PathResult find_path(const std::vector<uint8_t>& m, int32_t w, int32_t h) {
    PathResult r{0, std::vector<int32_t>(size_t(h), -7), -7, -7};
    r.res = FindBlendPath_T2B(m.data(), w, h, r.path.data(), &r.lo, &r.hi, nullptr);
    return r;
}

// Smallest total cost over every 8-connected top-to-bottom path, by enumeration.
uint32_t brute_min_cost(const std::vector<uint8_t>& m, int32_t w, int32_t h) {
    uint32_t best = UINT32_MAX;
    std::vector<int32_t> col(size_t(h), 0);
    // walk(y, acc) picks the column of row y, with acc the cost of rows 0 to y - 1. It reads col[y
    // - 1], so a column must be stored before the call for the next row. With h = 1 it ends at
    // once and the result is the smallest entry. The work is at most w * 3^(h - 1) paths: 5 * 243
    // = 1215 for the largest random matrix below.
    std::function<void(int32_t, uint32_t)> walk = [&](int32_t y, uint32_t acc) {
        if (y == h) {
            best = std::min(best, acc);
            return;
        }
        for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t x = col[size_t(y - 1)] + dx;
            if (x < 0 || x >= w) continue;
            col[size_t(y)] = x;
            walk(y + 1, acc + m[size_t(y * w + x)]);
        }
    };
    for (int32_t x = 0; x < w; ++x) {
        col[0] = x;
        walk(1, m[size_t(x)]);
    }
    return best;
}

// Does not check the columns it indexes with, so the caller has to make sure first that they lie
// in 0 to w - 1.
uint32_t path_cost(const std::vector<uint8_t>& m, int32_t w, const std::vector<int32_t>& path) {
    uint32_t c = 0;
    for (size_t y = 0; y < path.size(); ++y) c += m[y * size_t(w) + size_t(path[y])];
    return c;
}

// The last-row totals are all equal, so the search ends at the first, column 0. Going up, column 0
// takes the upper right on a tie, and from column 1 the equal straight step wins in the rows
// above. For 3 by 5 the path is 1, 1, 1, 1, 0.
TEST(FindBlendPath, ConstantMatrixTakesTheUpperRightTieAtColumnZero) {
    for (auto [w, h] : {std::pair{2, 2}, {3, 5}, {7, 4}, {16, 9}}) {
        const auto r = find_path(std::vector<uint8_t>(size_t(w * h), 9), w, h);
        ASSERT_EQ(r.res, 0u);
        for (int32_t y = 0; y < h - 1; ++y) EXPECT_EQ(r.path[size_t(y)], 1) << w << "x" << h;
        EXPECT_EQ(r.path[size_t(h - 1)], 0);
        EXPECT_EQ(r.lo, 0);
        EXPECT_EQ(r.hi, 1);
    }
}

// The 0 in the second row fixes the end column, and path[0] shows its predecessor. In a middle
// column, with a, b and c the costs at the upper left, straight above and upper right, b wins when
// it shares the minimum, and c wins over an equal a. For {5, 7, 5, 9, 0, 9} the end is column 1
// and a = c = 5 is below b = 7, so the path is {2, 1}.
TEST(FindBlendPath, TieRules) {
    // Two rows: the first row's costs decide which predecessor the second row's column takes.
    struct Case {
        const char* what;
        std::vector<uint8_t> m;
        int32_t w;
        std::vector<int32_t> path;
    };
    const Case cases[] = {
        // Middle column: the second row ends at column 1, so path[0] shows its predecessor.
        {"middle, three equal", {5, 5, 5, 9, 0, 9}, 3, {1, 1}},
        {"middle, b = c < a", {7, 5, 5, 9, 0, 9}, 3, {1, 1}},
        {"middle, a = c < b", {5, 7, 5, 9, 0, 9}, 3, {2, 1}},
        {"middle, a = b < c", {5, 5, 7, 9, 0, 9}, 3, {1, 1}},
        {"middle, a lowest", {3, 5, 7, 9, 0, 9}, 3, {0, 1}},
        {"middle, c lowest below a < b", {5, 7, 3, 9, 0, 9}, 3, {2, 1}},
        {"middle, c lowest below b <= a", {7, 5, 3, 9, 0, 9}, 3, {2, 1}},
        // Column 0 on a tie goes upper-right; the last column on a tie stays straight.
        {"column 0 tie", {4, 4, 0, 9}, 2, {1, 0}},
        {"column 0 strictly lower", {3, 4, 0, 9}, 2, {0, 0}},
        {"last column tie", {4, 4, 9, 0}, 2, {1, 1}},
        {"last column, left lower", {3, 4, 9, 0}, 2, {0, 1}},
    };
    for (const Case& c : cases) {
        const int32_t h = int32_t(c.m.size()) / c.w;
        const auto r = find_path(c.m, c.w, h);
        ASSERT_EQ(r.res, 0u) << c.what;
        EXPECT_EQ(r.path, c.path) << c.what;
    }
}

// The minimum 4 stands at columns 1 and 3, and the lower index wins.
TEST(FindBlendPath, SingleRowGivesItsFirstMinimum) {
    const auto r = find_path({9, 4, 7, 4, 8}, 5, 1);
    ASSERT_EQ(r.res, 0u);
    EXPECT_EQ(r.path, std::vector<int32_t>{1});
    EXPECT_EQ(r.lo, 1);
    EXPECT_EQ(r.hi, 1);
}

// A single column has no left or right neighbour, so the costs have no say in the path.
TEST(FindBlendPath, OneColumnMatrixGivesColumnZero) {
    const auto r = find_path({3, 200, 0, 17}, 1, 4);
    ASSERT_EQ(r.res, 0u);
    EXPECT_EQ(r.path, (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(r.lo, 0);
    EXPECT_EQ(r.hi, 0);
}

TEST(FindBlendPath, FollowsAZeroColumn) {
    const int32_t w = 9, h = 12;
    std::vector<uint8_t> m(size_t(w * h), 40);
    // A path that leaves column 6 pays at least one 40, so the total of 0 belongs to one path only
    // and no tie rule can influence the result.
    for (int32_t y = 0; y < h; ++y) m[size_t(y * w + 6)] = 0;
    const auto r = find_path(m, w, h);
    ASSERT_EQ(r.res, 0u);
    EXPECT_EQ(r.path, std::vector<int32_t>(size_t(h), 6));
}

// Compares totals, not paths: several paths can share the minimum, and the enumeration knows
// nothing of the tie rules. The fixed seed gives the same matrices on each run.
TEST(FindBlendPath, RandomMatricesReachTheBruteForceMinimum) {
    std::mt19937 rng(124);
    for (int trial = 0; trial < 60; ++trial) {
        const int32_t w = 2 + int32_t(rng() % 4), h = 1 + int32_t(rng() % 6);
        std::vector<uint8_t> m(size_t(w * h));
        for (auto& b : m) b = uint8_t(rng() % 8);  // small range: many ties
        const auto r = find_path(m, w, h);
        ASSERT_EQ(r.res, 0u);
        // These checks must come before path_cost, which indexes the matrix with the path. The
        // ASSERT macros leave the test on a column out of range or on a step of more than one
        // column between neighbouring rows.
        for (int32_t y = 0; y < h; ++y) {
            ASSERT_GE(r.path[size_t(y)], 0);
            ASSERT_LT(r.path[size_t(y)], w);
            if (y) {
                ASSERT_LE(std::abs(r.path[size_t(y)] - r.path[size_t(y - 1)]), 1);
            }
        }
        EXPECT_EQ(path_cost(m, w, r.path), brute_min_cost(m, w, h)) << "trial " << trial;
        EXPECT_EQ(r.lo, *std::min_element(r.path.begin(), r.path.end()));
        EXPECT_EQ(r.hi, *std::max_element(r.path.begin(), r.path.end()));
    }
}

TEST(FindBlendPath, Failures) {
    std::vector<uint8_t> m(16, 1);
    int32_t path[4], lo, hi;
    LogCapture log;
    EXPECT_EQ(FindBlendPath_T2B(nullptr, 4, 4, path, &lo, &hi, nullptr), 2u);
    EXPECT_EQ(FindBlendPath_T2B(m.data(), 4, 4, nullptr, &lo, &hi, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
    EXPECT_EQ(FindBlendPath_T2B(m.data(), 0, 4, path, &lo, &hi, nullptr), 2u);
    EXPECT_EQ(FindBlendPath_T2B(m.data(), 4, 0, path, &lo, &hi, nullptr), 2u);

    // 48 payload bytes: the cost rows (32) take the whole block, the direction table gets none.
    TestHeap heap(64);
    log.clear();
    // Marks the path, because a call that fails to allocate must leave the caller's array as it
    // was. The cost rows it did get have to be back in the heap as well, which all_free checks.
    path[0] = -5;
    EXPECT_EQ(FindBlendPath_T2B(m.data(), 4, 4, path, &lo, &hi, heap.mgr), 4u);
    EXPECT_TRUE(log.contains("Alloc memory error. \n"));
    EXPECT_EQ(path[0], -5);
    EXPECT_TRUE(heap.all_free());
}

LayoutImage grey(int32_t w, int32_t h, const std::function<uint8_t(int32_t, int32_t)>& f) {
    LayoutImage img(QIMR_PAF_GRAY, w, h);
    img.fill(0, f);
    return img;
}

TEST(OverlapMinPath, TopToBottomFollowsTheLeastDifferentColumnOfTheRectangles) {
    // Image 1 is read from (3, 2), image 2 from (0, 1): they agree on overlap column 4 only.
    const int32_t W = 10, H = 7;
    // The largest value is 10 * 15 + 11 = 161, and image 2 stays below 256 too, so nothing wraps
    // and the difference is exactly 30 outside overlap column 4.
    LayoutImage a = grey(16, 12, [](int32_t x, int32_t y) { return uint8_t(10 * x + y); });
    LayoutImage b = grey(12, 9, [&](int32_t x, int32_t y) {
        // Overlap pixel (ox, oy) is (ox + 3, oy + 2) in image 1 and (ox, oy + 1) in image 2. For
        // (4, 0), image 1 holds 10 * 7 + 2 = 72 at (7, 2) and image 2 holds the same 72 at (4, 1).
        const int32_t ox = x, oy = y - 1;  // overlap coordinates
        const uint8_t same = uint8_t(10 * (ox + 3) + (oy + 2));
        return ox == 4 ? same : uint8_t(same + 30);
    });
    // The right and bottom edges are exclusive: r1 is {3, 2, 13, 9}, 10 by 7, and r2 is {0, 1, 12,
    // 9}, 12 by 8. The path has just 7 entries, so the search has to work on the smaller size.
    const QimrRect r1{3, 2, 3 + W, 2 + H}, r2{0, 1, W + 2, 1 + H + 1};  // r2 one wider and higher
    std::vector<int32_t> path(size_t(H), -1);
    int32_t lo = -1, hi = -1;
    ASSERT_EQ(GetOverlapMinPath_T2B(&a.img, &b.img, &r1, &r2, nullptr, path.data(), &lo, &hi,
                                    nullptr),
              0u);
    EXPECT_EQ(path, std::vector<int32_t>(size_t(H), 4));
    EXPECT_EQ(lo, 4);
    EXPECT_EQ(hi, 4);
}

TEST(OverlapMinPath, LeftToRightOnAConstantDifference) {
    const int32_t W = 9, H = 6;
    LayoutImage a = grey(W, H, [](int32_t x, int32_t y) { return uint8_t(x + 7 * y); });
    LayoutImage b = grey(W, H, [](int32_t x, int32_t y) { return uint8_t(x + 7 * y + 12); });
    std::vector<int32_t> path(size_t(W), -1);
    int32_t lo = -1, hi = -1;
    ASSERT_EQ(GetOverlapMinPath_L2R(&a.img, &b.img, nullptr, nullptr, nullptr, path.data(), &lo,
                                    &hi, nullptr),
              0u);
    // The flat difference meets the same tie rules as the constant matrix, where the core gives 1,
    // ..., 1, 0. Here core column c appears as row H - 1 - c, so the rows are 4 up to the last
    // column, which gets 5.
    std::vector<int32_t> want(size_t(W), H - 2);
    want.back() = H - 1;
    EXPECT_EQ(path, want);
    EXPECT_EQ(lo, H - 2);
    EXPECT_EQ(hi, H - 1);
}

// The images are equal, so without a mask row 2 would take column 1 by the tie rules; column 6 can
// only come from the mask. The other rows are left unchecked, as they depend on ties.
TEST(OverlapMinPath, MaskForcesTheColumnAndIsClippedToTheOverlap) {
    const int32_t W = 8, H = 5;
    LayoutImage a = grey(W, H, [](int32_t, int32_t) { return uint8_t(50); });
    LayoutImage b = grey(W, H, [](int32_t, int32_t) { return uint8_t(50); });
    // The mask is larger than the overlap both ways; in row 2 it blocks every column but 6.
    LayoutImage mask = grey(W + 5, H + 4, [](int32_t x, int32_t y) {
        return uint8_t(y == 2 && x != 6 ? 255 : 0);
    });
    std::vector<int32_t> path(size_t(H), -1);
    int32_t lo, hi;
    ASSERT_EQ(GetOverlapMinPath_T2B(&a.img, &b.img, nullptr, nullptr, &mask.img, path.data(), &lo,
                                    &hi, nullptr),
              0u);
    EXPECT_EQ(path[2], 6);
    // Left to right: the same mask over a transposed layout blocks every row but 3 in column 2.
    LayoutImage mask2 = grey(W + 3, H + 6, [](int32_t x, int32_t y) {
        return uint8_t(x == 2 && y != 3 ? 255 : 0);
    });
    std::vector<int32_t> rows(size_t(W), -1);
    ASSERT_EQ(GetOverlapMinPath_L2R(&a.img, &b.img, nullptr, nullptr, &mask2.img, rows.data(), &lo,
                                    &hi, nullptr),
              0u);
    EXPECT_EQ(rows[2], 3);
}

// Clipped to the overlap, the first rectangle covers row 0 of column 4 and the second rows 2 to 5,
// which leaves row 1 open. The last two lie wholly outside and clip to nothing.
TEST(OverlapMinPath, AvoidRectanglesForceTheRowAndAreClipped) {
    const int32_t W = 10, H = 6;
    LayoutImage a = grey(W, H, [](int32_t x, int32_t y) { return uint8_t(3 * x + y); });
    LayoutImage b = grey(W, H, [](int32_t x, int32_t y) { return uint8_t(3 * x + y + 5); });
    // Column 4 is blocked everywhere but row 1; the rectangles reach far outside the overlap.
    const QimrRect avoid[] = {{4, -20, 5, 1}, {4, 2, 5, 40}, {-3, -3, 0, 0}, {50, 0, 60, 3}};
    std::vector<int32_t> path(size_t(W), -1);
    int32_t lo, hi;
    ASSERT_EQ(GetOverlapMinPathRects_L2R(&a.img, &b.img, nullptr, nullptr, avoid, 4, path.data(),
                                         &lo, &hi, nullptr),
              0u);
    EXPECT_EQ(path[4], 1);
    // Without rectangles the flat difference gives the second row from the bottom.
    ASSERT_EQ(GetOverlapMinPathRects_L2R(&a.img, &b.img, nullptr, nullptr, nullptr, 4,
                                         path.data(), &lo, &hi, nullptr),
              0u);
    // A null rectangle pointer counts as no rectangles even with a count of 4, and column 4 falls
    // back to row 6 - 2 = 4.
    EXPECT_EQ(path[4], H - 2);
}

TEST(OverlapMinPath, Failures) {
    LayoutImage a = grey(6, 4, [](int32_t, int32_t) { return uint8_t(1); });
    int32_t path[8], lo, hi;
    LogCapture log;
    EXPECT_EQ(GetOverlapMinPath_T2B(nullptr, &a.img, nullptr, nullptr, nullptr, path, &lo, &hi,
                                    nullptr),
              2u);
    EXPECT_EQ(GetOverlapMinPath_L2R(&a.img, &a.img, nullptr, nullptr, nullptr, nullptr, &lo, &hi,
                                    nullptr),
              2u);
    // Left equals right, so the rectangle is 0 wide although it is 2 high. An empty overlap gives
    // the same status 2 as a null argument.
    const QimrRect empty{2, 1, 2, 3};
    EXPECT_EQ(GetOverlapMinPath_T2B(&a.img, &a.img, &empty, nullptr, nullptr, path, &lo, &hi,
                                    nullptr),
              2u);
    // 48 payload bytes: D (24) takes the whole block, T gets none; D goes back.
    TestHeap heap(64);
    log.clear();
    EXPECT_EQ(GetOverlapMinPathRects_L2R(&a.img, &a.img, nullptr, nullptr, nullptr, 0, path, &lo,
                                         &hi, heap.mgr),
              4u);
    EXPECT_TRUE(log.contains("Alloc memory error. \n"));
    EXPECT_TRUE(heap.all_free());
    // 80 payload bytes: D splits off 24, T takes the remaining 48, the core's rows get none.
    TestHeap heap2(96);
    log.clear();
    EXPECT_EQ(GetOverlapMinPath_L2R(&a.img, &a.img, nullptr, nullptr, nullptr, path, &lo, &hi,
                                    heap2.mgr),
              4u);
    // The core's allocation failure reaches the caller as the same status 4, with this line added
    // by the image search. Both D and T must be released on this way out.
    EXPECT_TRUE(log.contains("FindBlendPath_T2B error.\n"));
    EXPECT_TRUE(heap2.all_free());
}

}  // namespace
