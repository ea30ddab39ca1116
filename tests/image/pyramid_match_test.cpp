// The pyramid match on the calling thread: known shifts of textured pictures for every direction
// and deviation code, flat pictures, level ranges, the exposure step, the refusals (unequal
// pyramids, null arguments), failures passed up, the match with given ranges and image alignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "support/log_capture.h"
#include "tests/image/grey_test_images.h"
#include "zvt_image.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::PyramidPair;
using zvt_test::ShiftedPair;
using zvt_test::shifted_pair;
using zvt_test::TestHeap;
using zvt_test::TestPyramid;
using zvt_test::wrap_plane;

struct ShiftCase {
    int dir, dev;
    int dx, dy;  // in level-1 pixels (the capture engine's levels 1..n-1)
};

// As the capture engine matches: levels 1..3 of 2x2 pyramids over 160 x 96 pictures.
TEST(PyramidMatch, RecoversKnownShiftsForEveryDirectionAndDeviation) {
    const ShiftCase cases[] = {
        {0, 2, 13, -3}, {1, 2, -21, 2},  {0, 3, 30, 1}, {1, 3, -5, -4}, {0, 0, 9, 3},
        {2, 2, 3, -17}, {3, 2, -2, 11},  {2, 3, 1, 7},  {3, 0, -3, -9}, {7, 2, 14, 1},
        {-1, 3, -8, 0}, {0, 2, 0, 0},    {2, 2, 0, 0},  {0, 2, 1, 0},   {2, 3, 0, -1},
    };
    uint32_t seed = 50;
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "dir " << c.dir << " dev " << c.dev << " shift " << c.dx
                                          << "," << c.dy);
        PyramidPair p(160, 96, 2 * c.dx, 2 * c.dy, 3, seed++);
        ASSERT_TRUE(p.p1.ok() && p.p2.ok());
        int32_t dx = 77, dy = 77;
        ASSERT_EQ(MPL_PyramidMatch(p.p1.get(), p.p2.get(), 1, 3, &dx, &dy, c.dir, nullptr, c.dev,
                                   nullptr, nullptr),
                  0u);
        EXPECT_EQ(dx, c.dx);
        EXPECT_EQ(dy, c.dy);
    }
}

TEST(PyramidMatch, LevelZeroIsRefinedAcrossTheSweepOnly) {
    // Levels 0..3: with dir 1 level 0 is searched in y by +-1 around the doubled estimate, so an
    // odd y shift comes out exactly; with dir 6 the doubled estimate of level 1 stands (even).
    {
        PyramidPair p(160, 96, 12, 5, 3, 61);
        int32_t dx = 0, dy = 0;
        ASSERT_EQ(MPL_PyramidMatch(p.p1.get(), p.p2.get(), 0, 3, &dx, &dy, 1, nullptr, 2, nullptr, nullptr), 0u);
        EXPECT_EQ(dx, 12);
        EXPECT_EQ(dy, 5);
        ASSERT_EQ(MPL_PyramidMatch(p.p1.get(), p.p2.get(), 0, 3, &dx, &dy, 6, nullptr, 2, nullptr, nullptr), 0u);
        EXPECT_EQ(dx, 12);
        EXPECT_EQ(std::abs(dy - 5), 1);
        EXPECT_EQ(dy % 2, 0);
    }
    {
        // dir 2: level 0 searched in x only.
        PyramidPair p(96, 160, 7, 10, 3, 62);
        int32_t dx = 0, dy = 0;
        ASSERT_EQ(MPL_PyramidMatch(p.p1.get(), p.p2.get(), 0, 3, &dx, &dy, 2, nullptr, 2, nullptr, nullptr), 0u);
        EXPECT_EQ(dx, 7);
        EXPECT_EQ(dy, 10);
    }
}

TEST(PyramidMatch, SingleLevelRangesSearchOnlyTheCoarseLevel) {
    // first = last: the result is in pixels of that level.
    PyramidPair p(160, 96, 24, -8, 3, 63);
    int32_t dx = 0, dy = 0;
    ASSERT_EQ(MPL_PyramidMatch(p.p1.get(), p.p2.get(), 2, 2, &dx, &dy, 0, nullptr, 2, nullptr, nullptr), 0u);
    EXPECT_EQ(dx, 6);
    EXPECT_EQ(dy, -2);
    PyramidPair q(64, 48, 5, 1, 0, 64);
    ASSERT_EQ(MPL_PyramidMatch(q.p1.get(), q.p2.get(), 0, 0, &dx, &dy, 0, nullptr, 3, nullptr, nullptr), 0u);
    EXPECT_EQ(dx, 5);
    EXPECT_EQ(dy, 1);
}

TEST(PyramidMatch, FlatPicturesGiveZeroAndTheirExposure) {
    const int w = 160, h = 96;
    std::vector<uint8_t> a(w * h, 90), b(w * h, 97);
    TestPyramid p1(a.data(), w, h, w, 3), p2(b.data(), w, h, w, 3);
    LogCapture log;
    int32_t dx = 5, dy = 5, exposure = 0;
    ASSERT_EQ(MPL_PyramidMatch(p1.get(), p2.get(), 1, 3, &dx, &dy, 0, &exposure, 2, nullptr, nullptr), 0u);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    EXPECT_EQ(exposure, 7);
    EXPECT_TRUE(log.contains("u32SumGrad1 = 0, size[20 12], threshold=20.\n"));
    EXPECT_TRUE(log.contains("dx-min dy-min before [0 0]\n"));
    EXPECT_FALSE(log.contains("dx-min dy-min end [0 0]\n"));  // no search ran
    bool closing = false;
    for (const auto& t : log.texts())
        closing |= t.rfind("Performance MPL_PyramidMatch 80x48 dir[0] dev[2]: grad [", 0) == 0;
    EXPECT_TRUE(closing);
}

TEST(PyramidMatch, ExposureAtTheCoarseResult) {
    // A shift of (8, 8) is exactly (1, 1) at the top level; picture 2 is 10 brighter, and a flat
    // band on the left gives the measure its flat pixels.
    const int w = 160, h = 96;
    ShiftedPair px = shifted_pair(w, h, 8, 8, 65);
    for (auto* v : {&px.a, &px.b})
        for (auto& x : *v) x = uint8_t(x * 4 / 5);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < 60; ++x) px.a[y * w + x] = 100;
        for (int x = 0; x < 52; ++x) px.b[y * w + x] = 100;
    }
    for (auto& v : px.b) v = uint8_t(v + 10);
    TestPyramid p1(px.a.data(), w, h, w, 3), p2(px.b.data(), w, h, w, 3);
    LogCapture log;
    int32_t dx = 0, dy = 0, exposure = 0;
    ASSERT_EQ(MPL_PyramidMatch(p1.get(), p2.get(), 1, 3, &dx, &dy, 0, &exposure, 2, nullptr, nullptr), 0u);
    EXPECT_EQ(dx, 4);
    EXPECT_EQ(dy, 4);
    EXPECT_EQ(exposure, 10);
    EXPECT_TRUE(log.contains("dx-min dy-min end [1 1]\n"));
}

// A top level of one row: candidates one and two rows off have no overlapping rows. Taken at
// their -0.0 cost they would beat every real position.
TEST(PyramidMatch, EmptyTopLevelOverlapsAreSkipped) {
    const int w = 512, h = 8;
    ShiftedPair px = shifted_pair(w, h, 16, 0, 66);
    std::vector<QimrImage*> l1(4, nullptr), l2(4, nullptr);
    QimrImage s1 = wrap_plane(QIMR_PAF_GRAY, w, h, w, px.a.data());
    QimrImage s2 = wrap_plane(QIMR_PAF_GRAY, w, h, w, px.b.data());
    ASSERT_EQ(MPL_AllocPyramid2x2(l1.data(), w, h, w, 0, 3, QIMR_PAF_GRAY, 4, 1, 4, nullptr), 0u);
    ASSERT_EQ(MPL_AllocPyramid2x2(l2.data(), w, h, w, 0, 3, QIMR_PAF_GRAY, 4, 1, 4, nullptr), 0u);
    ASSERT_EQ(MPL_InitializePyramid2x2(&s1, l1.data(), 0, 3, nullptr), 0u);
    ASSERT_EQ(MPL_InitializePyramid2x2(&s2, l2.data(), 0, 3, nullptr), 0u);
    ASSERT_EQ(l1[3]->i32Height, 1);
    int32_t dx = 0, dy = 0;
    ASSERT_EQ(MPL_PyramidMatch(l1.data(), l2.data(), 0, 3, &dx, &dy, 0, nullptr, 2, nullptr, nullptr), 0u);
    EXPECT_EQ(dx, 16);
    EXPECT_EQ(dy, 0);
    MPL_ReleasePyramid(nullptr, l1.data(), 0, 3);
    MPL_ReleasePyramid(nullptr, l2.data(), 0, 3);
}

TEST(PyramidMatch, RefusesUnequalPyramidsAndNullArguments) {
    const auto tex = zvt_test::texture(160, 96, 67);
    TestPyramid a(tex.data(), 160, 96, 160, 3), b(tex.data(), 160, 96, 160, 3);
    TestPyramid small(tex.data(), 156, 96, 160, 3);
    LogCapture log;
    int32_t dx = 5, dy = 6;
    // Every level of `small` is 4 pixels narrower.
    EXPECT_EQ(MPL_PyramidMatch(a.get(), small.get(), 1, 3, &dx, &dy, 0, nullptr, 2, nullptr, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should be true.\n"));
    // Equal sizes, different pitch at level 1.
    b.level(1)->pi32Pitch[0] += 4;
    EXPECT_EQ(MPL_PyramidMatch(a.get(), b.get(), 1, 3, &dx, &dy, 0, nullptr, 2, nullptr, nullptr), 2u);
    b.level(1)->pi32Pitch[0] -= 4;
    // A level missing from the second pyramid; a range upside down.
    QimrImage* saved = b.get()[2];
    b.get()[2] = nullptr;
    EXPECT_EQ(MPL_PyramidMatch2(a.get(), b.get(), 0, 3, &dx, &dy, 4, 4, 0, 0, 1, nullptr, nullptr), 2u);
    b.get()[2] = saved;
    EXPECT_EQ(MPL_PyramidMatch(a.get(), b.get(), 3, 1, &dx, &dy, 0, nullptr, 2, nullptr, nullptr), 2u);
    dx = 5, dy = 6;
    EXPECT_EQ(MPL_PyramidMatch(a.get(), b.get(), 1, 3, nullptr, &dy, 0, nullptr, 2, nullptr, nullptr), 2u);
    EXPECT_EQ(MPL_PyramidMatch(a.get(), nullptr, 1, 3, &dx, &dy, 0, nullptr, 2, nullptr, nullptr), 2u);
    EXPECT_EQ(MPL_PyramidMatch2(nullptr, b.get(), 1, 3, &dx, &dy, 4, 4, 0, 0, 1, nullptr, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
    EXPECT_EQ(dx, 5);
    EXPECT_EQ(dy, 6);
    // Divisors must be positive.
    EXPECT_EQ(MPL_PyramidMatch2(a.get(), b.get(), 1, 3, &dx, &dy, 0, 4, 0, 0, 1, nullptr, nullptr), 2u);
}

TEST(PyramidMatch, OutOfMemoryIsPassedUp) {
    PyramidPair p(160, 96, 8, 2, 3, 68);
    LogCapture log;
    TestHeap tiny(256);  // not even both gradient maps of the 20 x 12 top level
    int32_t dx = 5, dy = 6;
    EXPECT_EQ(MPL_PyramidMatch(p.p1.get(), p.p2.get(), 1, 3, &dx, &dy, 0, nullptr, 2, tiny.get(), nullptr), 4u);
    EXPECT_TRUE(log.contains("Alloc memory error. \n"));
    EXPECT_EQ(dx, 5);
    EXPECT_TRUE(tiny.all_free());
}

TEST(PyramidMatch2, GivenRangesAndDivisorsThatLeaveNoOverlap) {
    PyramidPair p(160, 96, 20, -6, 3, 69);
    int32_t dx = 0, dy = 0;
    ASSERT_EQ(MPL_PyramidMatch2(p.p1.get(), p.p2.get(), 0, 3, &dx, &dy, 4, 4, 0, 0, 3, nullptr, nullptr), 0u);
    EXPECT_EQ(dx, 20);
    EXPECT_EQ(dy, -6);
    // Divisor 1 gives top-level ranges of w + 1 and h + 2 (20 x 12 top level): the outermost
    // candidates have no overlap and must not be taken (their 0.0 would beat every real cost).
    LogCapture coarse;
    ASSERT_EQ(MPL_PyramidMatch2(p.p1.get(), p.p2.get(), 0, 3, &dx, &dy, 1, 1, 0, 0, 3, nullptr, nullptr), 0u);
    int tx = 99, ty = 99;
    for (const auto& t : coarse.texts()) std::sscanf(t.c_str(), "dx-min dy-min end [%d %d]", &tx, &ty);
    EXPECT_LT(std::abs(tx), 20);
    EXPECT_LT(std::abs(ty), 12);
    // No flatness test: flat pictures are searched and every cost ties at 0, so (0, 0) wins.
    std::vector<uint8_t> flat(160 * 96, 40);
    TestPyramid f1(flat.data(), 160, 96, 160, 3), f2(flat.data(), 160, 96, 160, 3);
    LogCapture log;
    ASSERT_EQ(MPL_PyramidMatch2(f1.get(), f2.get(), 0, 3, &dx, &dy, 4, 4, 2, 0, 1, nullptr, nullptr), 0u);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    EXPECT_TRUE(log.contains("dx-min dy-min end [0 0]\n"));
    bool closing = false;
    for (const auto& t : log.texts())
        closing |= t.rfind("Performance MPL_PyramidMatch 160x96 dir[2] dev[1]: grad [", 0) == 0 &&
                   t.find("smooth") == std::string::npos;
    EXPECT_TRUE(closing);
}

TEST(ImageAlign, BuildsMatchesAndReleases) {
    const int w = 200, h = 120;
    ShiftedPair px = shifted_pair(w, h, 10, 4, 70);
    QimrImage a = wrap_plane(QIMR_PAF_NV21, w, h, w, px.a.data());
    QimrImage b = wrap_plane(QIMR_PAF_GRAY, w, h, w, px.b.data());
    const QimrRect r1{20, 10, 180, 106}, r2{20, 10, 180, 106};  // 160 x 96
    TestHeap arena(512 * 1024);
    double t[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(MPL_ImageAlign(&a, &r1, &b, &r2, 4, 4, 0, 4, t, 0, 0, 0, arena.get(), nullptr), 0u);
    EXPECT_EQ(t[2], 3.0);  // flags 0: built and released, nothing written
    EXPECT_TRUE(arena.all_free());
    ASSERT_EQ(MPL_ImageAlign(&a, &r1, &b, &r2, 4, 4, 0, 4, t, 0, 1, 0, arena.get(), nullptr), 0u);
    EXPECT_EQ(t[2], 10.0);
    EXPECT_EQ(t[5], 4.0);
    EXPECT_EQ(t[0], 1.0);
    EXPECT_EQ(t[4], 5.0);
    EXPECT_TRUE(arena.all_free());
    // A manager too small for the second pyramid: its line and code, everything released.
    LogCapture log;
    TestHeap small(40 * 1024);
    EXPECT_EQ(MPL_ImageAlign(&a, &r1, &b, &r2, 4, 4, 0, 4, t, 0, 1, 0, small.get(), nullptr), 4u);
    EXPECT_TRUE(log.contains("MPL_AllocPyrMem Pyr2 return error.\n"));
    EXPECT_TRUE(small.all_free());
}

// Empty images, as the library's own descriptor has them (no plane at all), and origins before
// the image: refused before a plane is touched, everything released.
TEST(ImageAlign, EmptyOverlapsAndOriginsBeforeTheImageAreRefused) {
    LogCapture log;
    TestHeap arena(256 * 1024);
    double t[9] = {};
    for (auto [w, h] : {std::pair{57, 0}, std::pair{0, 60}}) {
        QimrImage* e = MPL_CreateMatrix(QIMR_PAF_GRAY, w, h, w, 0, arena.get());
        ASSERT_NE(e, nullptr) << w << "x" << h;
        EXPECT_EQ(MPL_ImageAlign(e, nullptr, e, nullptr, 1, 1, 0, 3, t, 0, 1, 0, arena.get(), nullptr), 2u);
        MPL_ReleaseMatrix(&e, arena.get());
    }
    std::vector<uint8_t> px(64 * 64, 7);
    QimrImage a = wrap_plane(QIMR_PAF_GRAY, 64, 64, 64, px.data());
    const QimrRect inside{0, 0, 48, 48}, before{-16, 0, 32, 48};
    EXPECT_EQ(MPL_ImageAlign(&a, &before, &a, &inside, 1, 1, 0, 3, t, 0, 1, 0, arena.get(), nullptr), 2u);
    EXPECT_TRUE(arena.all_free());
}

}  // namespace
