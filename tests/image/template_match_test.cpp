// The displacement search: overlaps, the near-zero tie rule against a reference search written
// from the rule, empty overlaps that must never win, task records and the exposure measure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/log_capture.h"
#include "tests/image/grey_test_images.h"
#include "zvt_image.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::random_high_bytes;
using zvt_test::TestHeap;
using zvt_test::wrap_plane;

// Mean |p1(x + dx, y + dy) - p2(x, y)| over the overlap, in the same single-precision steps.
bool ref_cost(const std::vector<uint8_t>& p1, const std::vector<uint8_t>& p2, int w, int h, int pitch,
              int dx, int dy, float* cost) {
    const int ow = w - std::abs(dx), oh = h - std::abs(dy);
    if (ow <= 0 || oh <= 0) return false;
    uint32_t s = 0;
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x)
            s += uint32_t(std::abs(p1[(y + std::max(dy, 0)) * pitch + x + std::max(dx, 0)] -
                                   p2[(y + std::max(-dy, 0)) * pitch + x + std::max(-dx, 0)]));
    *cost = float(int32_t(s)) / float(ow * oh);
    return true;
}

struct Found {
    int dx, dy;
    float best;
};

Found ref_search(const std::vector<uint8_t>& p1, const std::vector<uint8_t>& p2, int w, int h,
                 int pitch, int cx, int cy, int xr, int yr) {
    Found f{cx, cy, 256.0f};
    for (int dy = cy - yr; dy <= cy + yr; ++dy)
        for (int dx = cx - xr; dx <= cx + xr; ++dx) {
            float c;
            if (!ref_cost(p1, p2, w, h, pitch, dx, dy, &c)) continue;
            const bool nearer = std::abs(dx) + std::abs(dy) < std::abs(f.dx) + std::abs(f.dy);
            if (c < f.best || (std::fabs(double(c) - double(f.best)) < 0.001 && nearer))
                f = {dx, dy, c};
        }
    return f;
}

TEST(DisplacementSearch, NearTieWithinAThousandthGoesNearerZero) {
    // p1 all 1 but a 2 in its top-right pixel, p2 all 0: the cost is 1 where that pixel is
    // outside the overlap (dx < 0) and 1 + 1/area (less than 0.001 more) where it is inside.
    const int w = 103, h = 10;
    std::vector<uint8_t> p1(w * h, 1), p2(w * h, 0);
    p1[w - 1] = 2;
    int dx = 0, dy = 0;
    const int32_t r = AccurateMatch1_sthread(p1.data(), p2.data(), w, h, w, &dx, &dy, 3, 0, nullptr);
    // -3, -2, -1 cost 1.0 (each nearer zero at an equal cost), then (0, 0) at 1.00097 is within
    // 0.001 and nearer still; (1, 0) at 1.00098 is not nearer.
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    EXPECT_EQ(r, 1);
    // The 2 in the top-left pixel instead: a strictly lower cost wins even farther from zero.
    p1[w - 1] = 1, p1[0] = 2;
    dx = dy = 0;
    AccurateMatch1_sthread(p1.data(), p2.data(), w, h, w, &dx, &dy, 3, 0, nullptr);
    EXPECT_EQ(dx, 1);
}

TEST(DisplacementSearch, EqualCostsKeepTheNearestThenTheFirst) {
    // Columns of period 4: displacements -12, -8 and -4 all cost 0.
    const int w = 40, h = 6;
    std::vector<uint8_t> p(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * w + x] = uint8_t((x % 4) * 50);
    int dx = -8, dy = 0;
    EXPECT_EQ(AccurateMatch1_sthread(p.data(), p.data(), w, h, w, &dx, &dy, 5, 0, nullptr), 0);
    EXPECT_EQ(dx, -4);
    // Equal cost and equal |dx| + |dy|: the first in scan order (smaller dy, then smaller dx).
    std::vector<uint8_t> flat(w * h, 7);
    dx = dy = 0;
    EXPECT_EQ(AccurateMatch1_sthread(flat.data(), flat.data(), w, h, w, &dx, &dy, 2, 2, nullptr), 0);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    dx = 3, dy = 3;  // centre (3, 3), range 1: (2, 2) is the first with the smallest sum
    AccurateMatch1_sthread(flat.data(), flat.data(), w, h, w, &dx, &dy, 1, 1, nullptr);
    EXPECT_EQ(dx, 2);
    EXPECT_EQ(dy, 2);
}

TEST(DisplacementSearch, MatchesReferenceOnNearTieRichImages) {
    // Sparse ones on zero: many costs differ by a fraction of a thousandth.
    const int w = 48, h = 40, pitch = 52;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        auto r1 = random_high_bytes(size_t(pitch) * h, seed);
        auto r2 = random_high_bytes(size_t(pitch) * h, seed + 100);
        std::vector<uint8_t> p1(r1.size()), p2(r2.size());
        for (size_t i = 0; i < r1.size(); ++i) p1[i] = r1[i] < 20, p2[i] = r2[i] < 20;
        for (int cx : {0, 5}) {
            const Found want = ref_search(p1, p2, w, h, pitch, cx, -2, 6, 4);
            int dx = cx, dy = -2;
            const int32_t r = AccurateMatch1_sthread(p1.data(), p2.data(), w, h, pitch, &dx, &dy, 6, 4, nullptr);
            EXPECT_EQ(dx, want.dx) << seed;
            EXPECT_EQ(dy, want.dy) << seed;
            EXPECT_EQ(r, int32_t(want.best + 0.5));
            // Without a pool the pooled entry is the same search.
            int mdx = cx, mdy = -2;
            EXPECT_EQ(AccurateMatch1_mthread(p1.data(), p2.data(), w, h, pitch, &mdx, &mdy, 6, 4, nullptr,
                                             nullptr),
                      r);
            EXPECT_EQ(mdx, want.dx);
            EXPECT_EQ(mdy, want.dy);
        }
    }
}

// An overlap without pixels would cost -0.0 (a negative dimension) or NaN; neither may win.
TEST(DisplacementSearch, EmptyOverlapsNeverWin) {
    const int w = 32;
    const auto tex = zvt_test::texture(w + 8, 1, 3);
    std::vector<uint8_t> p1(tex.begin(), tex.begin() + w), p2(tex.begin() + 3, tex.begin() + 3 + w);
    // A single row searched +-2 rows: rows -2 and 2 have height -1, rows -1 and 1 height 0.
    int dx = 0, dy = 0;
    AccurateMatch1_sthread(p1.data(), p2.data(), w, 1, w, &dx, &dy, 5, 2, nullptr);
    EXPECT_EQ(dx, 3);
    EXPECT_EQ(dy, 0);
    // A range beyond the window: every candidate is empty and the centre stands.
    dx = 40, dy = 0;
    EXPECT_EQ(AccurateMatch1_sthread(p1.data(), p2.data(), w, 1, w, &dx, &dy, 2, 0, nullptr), 256);
    EXPECT_EQ(dx, 40);
    // No candidate at all.
    dx = 1, dy = 1;
    EXPECT_EQ(AccurateMatch1_sthread(p1.data(), p2.data(), w, 1, w, &dx, &dy, -1, 0, nullptr), 256);
    EXPECT_EQ(dx, 1);
}

TEST(DisplacementSearch, TaskRecordCostsItsWindows) {
    const auto p1 = random_high_bytes(20 * 10, 41), p2 = random_high_bytes(20 * 10, 42);
    MplTemplateMatchTask t{};
    t.pu8Plane1 = p1.data();
    t.rcWindow1 = {3, 2, 20, 10};
    t.i32Pitch1 = 20;
    t.pu8Plane2 = p2.data();
    t.rcWindow2 = {0, 0, 17, 8};
    t.i32Pitch2 = 20;
    float want;
    ASSERT_TRUE(ref_cost(p1, p2, 20, 10, 20, 3, 2, &want));
    EXPECT_EQ(taskTemplateMatch(&t), want);
    EXPECT_EQ(t.fCost, want);
}

TEST(ExposureDetect, RoundsHalfAwayFromZeroOverFlatPixels) {
    uint8_t a[2] = {100, 100}, b[2] = {103, 104}, g[2] = {0, 20};
    QimrImage ia = wrap_plane(QIMR_PAF_GRAY, 2, 1, 2, a), ib = wrap_plane(QIMR_PAF_GRAY, 2, 1, 2, b);
    int32_t out = 99;
    MPL_ExposureDetect(&ia, &ib, g, g, 2, 2, 1, 1, 0, 0, &out);
    EXPECT_EQ(out, 4);  // 7 / 2 = 3.5
    MPL_ExposureDetect(&ib, &ia, g, g, 2, 2, 1, 1, 0, 0, &out);
    EXPECT_EQ(out, -4);
    uint8_t steep[2] = {21, 0};  // pixel 0 is not flat in map 2: only pixel 1 (+4) counts
    MPL_ExposureDetect(&ia, &ib, g, steep, 2, 2, 1, 1, 0, 0, &out);
    EXPECT_EQ(out, 4);
    uint8_t rough[2] = {30, 30};
    out = 99;
    MPL_ExposureDetect(&ia, &ib, rough, g, 2, 2, 1, 1, 0, 0, &out);
    EXPECT_EQ(out, 0);
    out = 99;
    MPL_ExposureDetect(&ia, &ib, g, g, 2, 2, 1, 1, 0, 1, &out);  // no overlapping row
    EXPECT_EQ(out, 0);
    MPL_ExposureDetect(&ia, &ib, g, g, 2, 2, 1, 1, 0, 0, nullptr);  // nothing to write
}

TEST(ExposureDetect, UsesTheDisplacedOverlap) {
    // Under (2, 1) pixel (x + 2, y + 1) of image 1 meets (x, y) of image 2, which is 6 brighter
    // there; the pixels of image 2 outside the overlap are far darker and must not count.
    const int w = 12, h = 8;
    auto a = random_high_bytes(size_t(w) * h, 43);
    for (auto& v : a) v = uint8_t(v / 2 + 20);
    std::vector<uint8_t> b(w * h, 0), g(w * h, 0);
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 2 < w; ++x) b[y * w + x] = uint8_t(a[(y + 1) * w + x + 2] + 6);
    QimrImage ia = wrap_plane(QIMR_PAF_GRAY, w, h, w, a.data());
    QimrImage ib = wrap_plane(QIMR_PAF_GRAY, w, h, w, b.data());
    int32_t out = 0;
    MPL_ExposureDetect(&ia, &ib, g.data(), g.data(), w, w, h, h, 2, 1, &out);
    EXPECT_EQ(out, 6);
}

}  // namespace
