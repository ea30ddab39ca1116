// Seam through the overlap: predecessor ties, valid rows and trimming, gap seams and the repair of a
// stuck row, costs past a million, face shaping (corridors, main face, packed formats) and the retry
// without faces.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "StitchEngine/ZVT/deghost_fixture.h"

namespace {

using namespace dbm_test;
constexpr uint16_t X = 65535;

struct MapCtx {
    Engine e{QIMR_PAF_I420};
    Picture a{QIMR_PAF_I420, 2, 2}, b{QIMR_PAF_I420, 2, 2};
    Mask ma{2, 2, true}, mb{2, 2, true};
    DBMDeghostBlendCtx c{};
    MapCtx(int32_t W, int32_t H) { setup_ctx(&c, e, a, ma, b, mb, 0, W, H); }
    ~MapCtx() { dbm_free_seam(&c); }
};

TEST(DeghostSeam, PredecessorTies) {
    struct Case {
        std::vector<uint16_t> above;
        int32_t reachable;  // the one reachable cell of the second row
        int32_t expected;   // column chosen in the first row
    } cases[] = {
        {{9, 9, 5, 5, 5, 9, 9, 9}, 3, 3},  // equal upper neighbours: straight
        {{9, 9, 5, 7, 5, 9, 9, 9}, 3, 2},  // left and right equal, middle dearer: left
        {{5, 5, 9, 9, 9, 9, 9, 9}, 0, 1},  // column 0 on a tie: column 1
        {{9, 9, 6, 7, 5, 9, 9, 9}, 3, 4},  // strictly cheaper right
    };
    for (const Case& k : cases) {
        MapCtx m(8, 2);
        std::vector<uint16_t> map = k.above;
        for (int32_t x = 0; x < 8; ++x) map.push_back(x == k.reachable ? 0 : X);
        ASSERT_EQ(DBMFindSeamPath(&m.c, map.data()), MERR_NONE);
        ASSERT_EQ(m.c.pu16SeamPath[0], 4);
        EXPECT_EQ(col(&m.c, 1), k.reachable);
        EXPECT_EQ(col(&m.c, 0), k.expected) << k.reachable;
    }
}

TEST(DeghostSeam, ValidRegionNarrowerThanAnEighthGivesNoSeam) {
    const int32_t W = 64, H = 40;
    for (int32_t valid : {7, 8}) {
        MapCtx m(W, H);
        std::vector<uint16_t> map(size_t(W) * H, X);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 20; x < 20 + valid; ++x) map[size_t(y) * W + x] = 3;
        ASSERT_EQ(DBMFindSeamPath(&m.c, map.data()), MERR_NONE);
        ASSERT_NE(m.c.pu16SeamPath, nullptr);
        EXPECT_EQ(m.c.pu16SeamPath[0], valid == 7 ? 0 : H + 2) << valid;
    }
}

TEST(DeghostSeam, InvalidRowTrimsTheNearerEnd) {
    const int32_t W = 8, H = 20;
    struct Case {
        int32_t invalidRow, first, last;
    } cases[] = {{3, 4, 19}, {15, 0, 14}};
    for (const Case& k : cases) {
        MapCtx m(W, H);
        std::vector<uint16_t> map(size_t(W) * H, 1);
        for (int32_t x = 0; x < W; ++x) map[size_t(k.invalidRow) * W + x] = X;
        ASSERT_EQ(DBMFindSeamPath(&m.c, map.data()), MERR_NONE);
        EXPECT_EQ(m.c.pu16SeamPath[0], k.last - k.first + 3);
        EXPECT_EQ(m.c.pu16SeamPath[1], k.last);
        EXPECT_EQ(m.c.rcSeam.top, k.first);
        EXPECT_EQ(m.c.rcSeam.bottom, k.last);
    }
}

// Costs beyond 10^6 are real: a tall map covered by faces still follows its cheapest column.
TEST(DeghostSeam, CostsPastAMillionStillTraceTheCheapestPath) {
    const int32_t W = 8, H = 1100;
    MapCtx m(W, H);
    std::vector<uint16_t> map(size_t(W) * H, kDbmFace);
    for (int32_t y = 0; y < H; ++y) map[size_t(y) * W + 5] = 1000;
    ASSERT_EQ(DBMFindSeamPath(&m.c, map.data()), MERR_NONE);
    ASSERT_EQ(m.c.pu16SeamPath[0], H + 2);
    for (int32_t y = 0; y < H; ++y) ASSERT_EQ(col(&m.c, y), 5) << y;
    // A first row of 65535 and thousands of rows of 255 likewise.
    const int32_t H2 = 3800;
    MapCtx m2(W, H2);
    std::vector<uint16_t> map2(size_t(W) * H2, 255);
    for (int32_t x = 0; x < W; ++x) map2[x] = X;
    map2[6] = 60000;
    for (int32_t y = 1; y < H2; ++y) map2[size_t(y) * W + 6] = 254;
    ASSERT_EQ(DBMFindSeamPath(&m2.c, map2.data()), MERR_NONE);
    for (int32_t y = 0; y < H2; ++y) ASSERT_EQ(col(&m2.c, y), 6) << y;
}

int32_t tri(int32_t base, int32_t y) { return base + (y % 4 == 0 ? 2 : (y % 4 == 2 ? 0 : 1)); }

// Rows 0..19 reach columns 1..5, rows 20..39 columns 10..15: the forward search stops at row 20 and
// the backward part is found from the bottom; each row keeps the column found for it.
TEST(DeghostSeam, GapSeamGetsBothPartsAligned) {
    const int32_t W = 16, H = 40;
    MapCtx m(W, H);
    std::vector<uint16_t> map(size_t(W) * H, X);
    for (int32_t y = 0; y < H; ++y) {
        const bool top = y < 20;
        for (int32_t x = top ? 1 : 10; x <= (top ? 5 : 15); ++x) map[size_t(y) * W + x] = 50;
        map[size_t(y) * W + (top ? tri(2, y) : tri(11, y))] = 0;
    }
    ASSERT_EQ(DBMFindSeamPath(&m.c, map.data()), MERR_NONE);
    ASSERT_EQ(m.c.pu16SeamPath[0], H + 2);
    for (int32_t y = 0; y < 20; ++y) EXPECT_EQ(col(&m.c, y), tri(2, y)) << y;
    EXPECT_EQ(col(&m.c, 20), kDbmNoColumn);
    for (int32_t y = 21; y < H; ++y) EXPECT_EQ(col(&m.c, y), tri(11, y)) << y;
    EXPECT_EQ(m.c.rcSeam.left, 2);
    EXPECT_EQ(m.c.rcSeam.right, 13);

    // The row without a column gets no band and nothing around it.
    m.c.i32HalfWidth = 4;
    m.c.i32BandWidth = 8;
    m.c.i32BandRows = H;
    ASSERT_EQ(DBMBuildBand(map.data(), &m.c), MERR_NONE);
    EXPECT_EQ(m.c.pi32RowExtents[40], 0);
    EXPECT_EQ(m.c.pi32RowExtents[41], 0);
    for (int32_t j = 0; j < 8; ++j) EXPECT_EQ(m.c.pi32BandMap[20 * 8 + j], 0);
    EXPECT_EQ(m.c.pi32BandMap[21 * 8 + 4], 1);
}

// A gap of twelve rows leaves the seam straight through uncovered cells: the bottom row of the gap
// is the stuck row; its run takes the middle of the last window above it and the seam is
// straightened from there to both ends.
TEST(DeghostSeam, StuckRowIsRepaired) {
    const int32_t W = 16, H = 50;
    MapCtx m(W, H);
    std::vector<uint16_t> map(size_t(W) * H, X);
    for (int32_t y = 0; y < H; ++y) {
        uint16_t* row = map.data() + size_t(y) * W;
        if (y < 20) {
            for (int32_t x = 0; x <= 5; ++x) row[x] = 50;
            row[3] = 0;
        } else if (y < 32) {
            row[8] = row[9] = 7;  // isolated: unreachable from either side
        } else {
            for (int32_t x = 12; x < W; ++x) row[x] = 50;
            row[14] = 0;
        }
    }
    ASSERT_EQ(DBMFindSeamPath(&m.c, map.data()), MERR_NONE);
    ASSERT_EQ(m.c.pu16SeamPath[0], H + 2);
    for (int32_t y = 0; y <= 31; ++y) EXPECT_EQ(col(&m.c, y), 3) << y;
    for (int32_t k = 0; k < 49 - 31; ++k) EXPECT_EQ(col(&m.c, 31 + k), 3 + k * 11 / 18) << k;
    EXPECT_EQ(col(&m.c, 49), 14);
}

// Faces for the shaping tests: list entries in the caller's arrays.
struct Faces {
    std::vector<HVX_FaceRect> rects;
    std::vector<int32_t> orient;
    HVX_FaceResult r{};
    void add(int32_t l, int32_t t, int32_t rr, int32_t b, int32_t o = 1) {
        rects.push_back({l, t, rr, b});
        orient.push_back(o);
        r.pFaceRect = rects.data();
        r.pi32FaceOrient = orient.data();
        r.i32FaceNum = int32_t(rects.size());
    }
};

struct ShapeCtx {
    Engine e;
    Picture a, b;
    Mask ma, mb;
    DBMDeghostBlendCtx c{};
    std::vector<uint16_t> map;
    DbmShapeTrace trace{};
    ShapeCtx(uint32_t fmt, int32_t W, int32_t H)
        : e(fmt), a(fmt, W, H), b(fmt, W, H), ma(W, H, true), mb(W, H, true), map(size_t(W) * H) {
        setup_ctx(&c, e, a, ma, b, mb, 0, W, H);
        c.bUseFaces = 1;
    }
    void shape(Faces* fa, Faces* fb, int32_t ia, int32_t ib) {
        c.pFacesA = fa ? &fa->r : nullptr;
        c.pFacesB = fb ? &fb->r : nullptr;
        c.i32IndexA = ia;
        c.i32IndexB = ib;
        ASSERT_EQ(DBMCalcDiffMapTraced(&c, map.data(), &trace), MERR_NONE);
    }
    uint16_t at(int32_t x, int32_t y) const { return map[size_t(y) * c.i32MapWidth + x]; }
};

// m = 5 for a 64-wide overlap; each face grows by a tenth of its width toward the other first.
TEST(DeghostSeam, CorridorBetweenFacesUpTo2mApart) {
    for (int32_t gap : {9, 10, 11}) {
        ShapeCtx s(QIMR_PAF_I420, 64, 40);
        Faces fa;
        fa.add(10, 5, 20, 25);
        fa.add(20 + gap + 2, 5, 30 + gap + 2, 25);
        s.shape(&fa, nullptr, 1, 2);
        ASSERT_EQ(s.trace.i32Entries, 2);
        EXPECT_EQ(s.trace.arcClipped[0].right, 21);
        EXPECT_EQ(s.trace.arcClipped[1].left, 21 + gap);
        if (gap > 10) {
            EXPECT_EQ(s.trace.i32Corridors, 0) << gap;
            continue;
        }
        ASSERT_EQ(s.trace.i32Corridors, 1) << gap;
        const QimrRect r = s.trace.arcCorridors[0];
        const int32_t cc = (21 + 21 + gap) / 2;
        EXPECT_EQ(r.left, cc - 5);
        EXPECT_EQ(r.right, cc + 5);
        EXPECT_EQ(r.top, 3);
        EXPECT_EQ(r.bottom, 27);
        // Spared cells of the first face inside the corridor when the gap is odd.
        EXPECT_EQ(s.at(20, 20), gap == 9 ? 0 : kDbmFace) << gap;
    }
}

TEST(DeghostSeam, MainFaceOfCaptureZeroReachesTheBorderOfItsSide) {
    struct Case {
        double theta0;
        int32_t left, right;
    } cases[] = {{0.0, 0, 45}, {5.0, 26, 63}};  // before widening by an eighth: [0, 40) or [30, 64)
    for (const Case& k : cases) {
        ShapeCtx s(QIMR_PAF_NV21, 64, 40);
        s.e.records[0].fTheta = k.theta0;
        Faces fa;
        fa.add(30, 5, 40, 20);
        s.shape(&fa, nullptr, 0, 1);
        ASSERT_EQ(s.trace.i32Main, 0);
        EXPECT_EQ(s.trace.arcClipped[0].left, k.left);
        EXPECT_EQ(s.trace.arcClipped[0].right, k.right);
        const int32_t probe = k.theta0 == 0.0 ? 2 : 60;
        EXPECT_EQ(s.at(probe, 15), kDbmFace);
        EXPECT_EQ(s.at(probe, 25), 0);
    }
}

TEST(DeghostSeam, PackedFormatsAreNeverShaped) {
    for (uint32_t fmt : {uint32_t(QIMR_PAF_YUYV), uint32_t(QIMR_PAF_YVYU)}) {
        ShapeCtx s(fmt, 64, 40);
        Faces fa;
        fa.add(20, 5, 40, 30);
        s.shape(&fa, nullptr, 0, 1);
        for (uint16_t v : s.map) ASSERT_NE(v, kDbmFace);
    }
    ShapeCtx s(QIMR_PAF_I420, 64, 40);
    Faces fa;
    fa.add(20, 5, 40, 30);
    s.shape(&fa, nullptr, 0, 1);
    EXPECT_EQ(s.at(30, 20), kDbmFace);
}

// With the face, rows 0..19 become valid and the invalid row 50 falls into the lower half: 20 rows.
// Without it the rows 51..90 remain: 40 rows, used.
TEST(DeghostSeam, ShortSeamWithFacesIsRetriedWithout) {
    const int32_t W = 64, H = 91;
    Engine e(QIMR_PAF_I420);
    e.track();
    Picture a(QIMR_PAF_I420, W, H), b(QIMR_PAF_I420, W, H);
    Mask ma(W, H, true), mb(W, H, true);
    for (int32_t y = 0; y < H; ++y)
        if (y < 20 || y == 29 || y == 50)
            for (int32_t x = 0; x < W; ++x) ma.set(x, y, false);
    DBMDeghostBlendCtx c{};
    setup_ctx(&c, e, a, ma, b, mb, 0, W, H);
    Faces fa;
    fa.add(0, 0, W, 20, 0);
    c.pFacesA = &fa.r;
    c.i32IndexA = 1;
    c.i32IndexB = 2;
    ASSERT_EQ(DBMPrepareSeam(&c, 10, 30, kDbmSeamMain), MERR_NONE);
    ASSERT_NE(c.pu16SeamPath, nullptr);
    EXPECT_EQ(c.pu16SeamPath[0], 42);
    EXPECT_EQ(c.pu16SeamPath[1], 90);
    EXPECT_EQ(c.bUseFaces, 0);
    EXPECT_EQ(c.i32HalfWidth, 31);
    EXPECT_EQ(c.i32BandRows, 40);
    EXPECT_EQ(e.progress, (std::vector<int32_t>{20, 30}));  // no second midpoint report
    dbm_free_seam(&c);

    // With the face pass checked alone: 20 rows.
    DBMDeghostBlendCtx c2{};
    setup_ctx(&c2, e, a, ma, b, mb, 0, W, H);
    c2.pFacesA = &fa.r;
    c2.i32IndexA = 1;
    c2.i32IndexB = 2;
    c2.bUseFaces = 1;
    std::vector<uint16_t> map(size_t(W) * H);
    DBMCalcDiffMap(&c2, map.data());
    ASSERT_EQ(DBMFindSeamPath(&c2, map.data()), MERR_NONE);
    EXPECT_EQ(c2.pu16SeamPath[0], 22);
    dbm_free_seam(&c2);
}

TEST(DeghostSeam, TransposeMovesCellsToColumnRow) {
    MapCtx m(3, 2);
    std::vector<uint16_t> map = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(DBMTransposeMap(&m.c, map.data()), MERR_NONE);
    EXPECT_EQ(map, (std::vector<uint16_t>{1, 4, 2, 5, 3, 6}));
}

}  // namespace
