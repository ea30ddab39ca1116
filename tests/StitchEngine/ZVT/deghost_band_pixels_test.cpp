// Band pixels per format: windows at the map border, mask rules of the load, the q12 write-back,
// chroma of an odd band-row count, and the far-side copy with its mask and parity rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "StitchEngine/ZVT/deghost_fixture.h"

namespace {

using namespace dbm_test;

struct PixCtx {
    Engine e;
    Picture a, b;
    Mask ma, mb;
    DBMDeghostBlendCtx c{};
    std::vector<uint16_t> path;
    std::vector<int32_t> ext;
    PixCtx(uint32_t fmt, int32_t W, int32_t H, int32_t h, int32_t first, const std::vector<uint16_t>& cols,
           int32_t dst = 0)
        : e(fmt), a(fmt, W, H), b(fmt, W, H), ma(W, H, true), mb(W, H, true) {
        setup_ctx(&c, e, a, ma, b, mb, dst, W, H);
        path = make_path(H, first, cols);
        c.pu16SeamPath = path.data();
        c.i32HalfWidth = h;
        c.i32BandWidth = 2 * h;
        c.i32BandRows = int32_t(cols.size());
        ext.assign(2 * cols.size(), 0);
        c.pi32RowExtents = ext.data();
        EXPECT_EQ(DBMAllocPyramid(0, &c), MERR_NONE);
        EXPECT_EQ(DBMAllocPyramid(1, &c), MERR_NONE);
        EXPECT_EQ(DBMAllocPyramid(2, &c), MERR_NONE);
    }
    ~PixCtx() {
        DBMFreeAllPyramids(&c);
        c.pu16SeamPath = nullptr;
        c.pi32RowExtents = nullptr;
    }
};

TEST(DeghostBandPixels, LoadWindowAndMaskRules) {
    PixCtx k(QIMR_PAF_I420, 32, 4, 8, 0, {3, 10, 10, 10});
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            k.a.y(x, y) = uint8_t(x);
            k.b.y(x, y) = uint8_t(100 + x);
        }
    k.ma.set(12, 1, false);  // B only
    k.ma.set(13, 1, false);  // neither
    k.mb.set(13, 1, false);
    k.mb.set(14, 1, false);  // A only
    k.c.i32Channel = 0;
    DBMLoadBandChannel(&k.c);
    const int16_t* A = k.c.ppi16PyramidA[0];
    const int16_t* B = k.c.ppi16PyramidB[0];
    // Row 0: the window starts at map column 0 = band cell 5.
    for (int32_t j = 0; j < 5; ++j) EXPECT_EQ(A[j], 0) << j;
    EXPECT_EQ(A[5], 0);
    EXPECT_EQ(B[5], 100);
    EXPECT_EQ(A[15], 10);
    // Row 1, seam 10: cell j is column 2 + j.
    EXPECT_EQ(A[16 + 10], 12 - 0 + 100);
    EXPECT_EQ(B[16 + 10], 112);
    EXPECT_EQ(A[16 + 11], 255);
    EXPECT_EQ(B[16 + 11], 255);
    EXPECT_EQ(A[16 + 12], 14);
    EXPECT_EQ(B[16 + 12], 14);
    EXPECT_EQ(A[16 + 9], 11);
    EXPECT_EQ(B[16 + 9], 111);
}

TEST(DeghostBandPixels, WriteBackShiftsAndClamps) {
    PixCtx k(QIMR_PAF_NV12, 32, 2, 8, 0, {10, 10});
    k.mb.set(6, 1, false);
    for (int32_t x = 0; x < 32; ++x) k.b.y(x, 1) = 77;
    int32_t* w = k.c.ppi32Weights[0];
    const int32_t vals[] = {-1, 255 * 4096 + 4095, 2 * 4096 - 1, 256 * 4096};
    for (int32_t j = 0; j < 16; ++j) w[16 + j] = vals[j % 4];
    k.c.i32Channel = 0;
    DBMWriteBandChannel(&k.c);
    const uint8_t expect[] = {0, 255, 1, 255};
    for (int32_t x = 2; x < 18; ++x) {
        if (x == 6) {
            EXPECT_EQ(k.b.y(x, 1), 77);  // destination mask clear: untouched
            continue;
        }
        EXPECT_EQ(k.b.y(x, 1), expect[(x - 2) % 4]) << x;
    }
    EXPECT_EQ(k.b.y(18, 1), 77);
    EXPECT_EQ(k.b.y(1, 1), 77);
}

// Five band rows: level 1 has two chroma rows, so band row 4 keeps the destination's own chroma.
TEST(DeghostBandPixels, OddBandRowCountLeavesTheLastChromaRow) {
    for (uint32_t fmt : {uint32_t(QIMR_PAF_I420), uint32_t(QIMR_PAF_NV21)}) {
        PixCtx k(fmt, 32, 6, 8, 0, {10, 10, 10, 10, 10});
        for (auto& p : k.b.planes[1]) p = 9;
        for (auto& p : k.b.planes[2]) p = 9;
        for (int32_t ch = 1; ch <= 2; ++ch) {
            k.c.i32Channel = ch;
            DBMLoadBandChannel(&k.c);
            for (int32_t i = 0; i < 8 * 2; ++i) k.c.ppi32Weights[1][i] = 200 << 12;
            DBMWriteBandChannel(&k.c);
        }
        const int32_t pitch = k.b.im.pi32Pitch[1];
        EXPECT_EQ(k.b.planes[1][0 * pitch + (fmt == QIMR_PAF_I420 ? 5 : 10)], 200);
        EXPECT_EQ(k.b.planes[1][1 * pitch + (fmt == QIMR_PAF_I420 ? 5 : 10)], 200);
        for (int32_t x = 0; x < pitch; ++x) EXPECT_EQ(k.b.planes[1][2 * pitch + x], 9) << fmt << " " << x;
    }
}

TEST(DeghostBandPixels, FarSideCopyRespectsTheSourceMask) {
    PixCtx k(QIMR_PAF_I420, 32, 4, 8, 1, {12, 12});  // seam rows 1..2
    k.ext = {3, 2, 3, 2};
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            k.a.y(x, y) = 50;
            k.b.y(x, y) = 200;
            k.mb.set(x, y, false);
        }
    k.ma.set(4, 1, false);
    DBMCopySeamSide_IntoB(&k.c);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            const int32_t edge = (y == 1 || y == 2) ? 12 - 3 : 12;  // left of the band, or of the seam
            const bool copied = x < edge && !(x == 4 && y == 1);
            EXPECT_EQ(k.b.y(x, y), copied ? 50 : 200) << x << "," << y;
            EXPECT_EQ(k.mb.get(x, y), copied) << x << "," << y;
        }
    // Into A: B's side, right of the band.
    PixCtx m(QIMR_PAF_NV21, 32, 4, 8, 1, {12, 12}, 1);
    m.ext = {3, 2, 3, 2};
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            m.a.y(x, y) = 50;
            m.b.y(x, y) = 200;
        }
    DBMCopySeamSide_Vert(&m.c);
    EXPECT_EQ(m.a.y(11, 0), 50);
    EXPECT_EQ(m.a.y(12, 0), 200);
    EXPECT_EQ(m.a.y(14, 1), 50);
    EXPECT_EQ(m.a.y(15, 1), 200);
    EXPECT_EQ(m.a.y(31, 3), 200);
}

// Rows with no seam column copy nothing.
TEST(DeghostBandPixels, RowWithoutColumnIsSkipped) {
    PixCtx k(QIMR_PAF_I420, 32, 3, 8, 0, {12, kDbmNoColumn, 12});
    for (int32_t x = 0; x < 32; ++x) {
        k.a.y(x, 1) = 50;
        k.b.y(x, 1) = 200;
    }
    k.c.i32Channel = 0;
    DBMLoadBandChannel(&k.c);
    for (int32_t j = 0; j < 16; ++j) EXPECT_EQ(k.c.ppi16PyramidA[0][16 + j], 0);
    for (int32_t j = 0; j < 16; ++j) k.c.ppi32Weights[0][16 + j] = 9 << 12;
    DBMWriteBandChannel(&k.c);
    DBMCopySeamSide_IntoB(&k.c);
    for (int32_t x = 0; x < 32; ++x) EXPECT_EQ(k.b.y(x, 1), 200) << x;
}

// YUYV with origins of different parity: each copied pixel gets the chroma byte its own position
// expects (U at even columns, V at odd ones).
TEST(DeghostBandPixels, PackedCopyKeepsChromaParity) {
    const int32_t W = 16, H = 2;
    Engine e(QIMR_PAF_YUYV);
    Picture a(QIMR_PAF_YUYV, W + 2, H), b(QIMR_PAF_YUYV, W, H);
    Mask ma(W + 2, H, true), mb(W, H, false);
    for (int32_t x = 0; x < W + 2; ++x)
        for (int32_t y = 0; y < H; ++y) {
            uint8_t* p = &a.planes[0][size_t(y) * a.im.pi32Pitch[0] + 2 * x];
            p[0] = uint8_t(x);
            p[1] = uint8_t(x & 1 ? 200 + x : 100 + x);  // V bytes at odd, U bytes at even columns
        }
    DBMDeghostBlendCtx c{};
    setup_ctx(&c, e, a, ma, b, mb, 0, W, H);
    c.rcOverlapA = QimrRect{1, 0, W + 1, H};  // A's origin one pixel off B's
    std::vector<uint16_t> path = make_path(H, 0, {12, 12});
    std::vector<int32_t> ext = {0, 0, 0, 0};
    c.pu16SeamPath = path.data();
    c.pi32RowExtents = ext.data();
    c.i32HalfWidth = 4;
    DBMCopySeamSide_IntoB(&c);
    for (int32_t x = 0; x < 12; ++x) {
        const uint8_t* d = &b.planes[0][2 * x];
        const int32_t sx = x + 1;
        EXPECT_EQ(d[0], sx);
        // Destination even: U of the source pair (source column odd: byte 2sx - 1).
        const int32_t pairU = (sx & ~1), pairV = pairU + 1;
        EXPECT_EQ(d[1], (x & 1) ? 200 + pairV : 100 + pairU) << x;
        EXPECT_TRUE(mb.get(x, 0));
    }
    EXPECT_FALSE(mb.get(12, 0));
}

}  // namespace
