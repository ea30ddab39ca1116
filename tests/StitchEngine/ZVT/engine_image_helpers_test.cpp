// The engine image kit's descriptors, colour fill and luma analyses against per-pixel references,
// with the empty-area and outside-rect cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/test_images.h"
#include "support/test_pool.h"
#include "zvt_stitch.h"

namespace {

using zvt_test::random_bytes;
using zvt_test::TestPool;
using zvt_test::wrap_plane;

// The expected sizes follow from pitch and height, not from the width of 13: one plane of 40 x 10
// gives 400, 4:2:0 chroma adds half for 600, 4:2:2 doubles it to 800 and 4:4:4 triples it to 1200.
// Packed formats stay at 400 because their pitch already counts bytes.
TEST(EngineImage, PixelSizesAndParametersPerFormat) {
    struct Case {
        uint32_t f;
        int32_t size;  // for pitch 40, height 10
        bool threePlanes;
    };
    // threePlanes only decides whether plane 1 is expected back, so the semi-planar NV21 and
    // LPI422H rows carry true as well.
    const Case cases[] = {{QIMR_PAF_GRAY, 400, false},    {QIMR_PAF_YUYV, 400, false}, {QIMR_PAF_RGB888, 400, false},
                          {QIMR_PAF_I420, 600, true},     {QIMR_PAF_NV21, 600, true},  {QIMR_PAF_LPI422H, 800, true},
                          {QIMR_PAF_I422H, 800, true},    {QIMR_PAF_YV16V, 800, true}, {QIMR_PAF_I444, 1200, true}};
    // Single bytes serve as plane addresses. They cannot back a 40 x 10 image, so both queries
    // have to work from the descriptor alone.
    uint8_t a = 0, b = 0, c = 0;
    for (const Case& k : cases) {
        QimrImage img{};
        img.u32PixelFormat = k.f;
        img.i32Width = 13;
        img.i32Height = 10;
        img.pi32Pitch[0] = 40;
        img.ppu8Plane[0] = &a;
        // Planes 1 and 2 are set for single-plane formats too, so the nullptr expected below shows
        // that the format decides which pointers are handed out, not the descriptor's content.
        img.ppu8Plane[1] = &b;
        img.ppu8Plane[2] = &c;
        int32_t size = -1;
        EXPECT_EQ(YRN_MPL_GetPixSize(&img, &size), MERR_NONE) << k.f;
        EXPECT_EQ(size, k.size) << k.f;
        uint32_t f = 0;
        int32_t w = 0, p = 0;
        uint8_t* planes[3] = {};
        // The height output is passed as null here: a caller may leave out values it does not
        // need.
        EXPECT_EQ(YRN_MPL_GetMatPara(&img, &f, &w, nullptr, &p, planes), MERR_NONE);
        EXPECT_EQ(f, k.f);
        EXPECT_EQ(w, 13);
        EXPECT_EQ(p, 40);
        EXPECT_EQ(planes[0], &a);
        EXPECT_EQ(planes[1], k.threePlanes ? &b : nullptr) << k.f;
    }
    QimrImage tiles{};
    tiles.u32PixelFormat = QIMR_PAF_SP16UNIT;
    int32_t size;
    EXPECT_EQ(YRN_MPL_GetPixSize(&tiles, &size), MERR_UNSUPPORTED_FORMAT);
    // With every output null the tiled format is still what gets reported, while a null image in
    // the next check is an invalid parameter.
    EXPECT_EQ(YRN_MPL_GetMatPara(&tiles, nullptr, nullptr, nullptr, nullptr, nullptr), MERR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(YRN_MPL_GetPixSize(nullptr, &size), MERR_INVALID_PARAM);
}

TEST(EngineImage, InitMatLaysThePlanesBehindPlaneZeroAndInitColorFills) {
    TestPool pool(1 << 16);
    QimrImage img{};
    // Luma takes 16 x 8 = 128 bytes and each chroma plane 8 x 4 = 32, all in one block, which
    // gives the plane offsets checked below.
    ASSERT_EQ(YRN_MPL_InitMat(&img, QIMR_PAF_I420, 16, 8, 16, 1, pool.get()), MERR_NONE);
    EXPECT_EQ(img.pi32Pitch[1], 8);
    EXPECT_EQ(img.ppu8Plane[1], img.ppu8Plane[0] + 128);
    EXPECT_EQ(img.ppu8Plane[2], img.ppu8Plane[1] + 32);
    const uint8_t colour[3] = {200, 10, 90};
    ASSERT_EQ(YRN_MPL_InitColor(&img, colour, pool.get()), MERR_NONE);
    // Index 127 is the last luma byte and 31 the last of each chroma plane, so a fill that stops
    // short of a plane's end fails here.
    EXPECT_EQ(img.ppu8Plane[0][127], 200);
    EXPECT_EQ(img.ppu8Plane[1][31], 10);
    EXPECT_EQ(img.ppu8Plane[2][31], 90);
    EXPECT_EQ(YRN_MPL_ReleasePix(&img, pool.get()), MERR_NONE);
    EXPECT_EQ(img.ppu8Plane[1], nullptr);

    // 0x803 pairs U first, NV21 pairs V first.
    for (uint32_t f : {uint32_t(QIMR_PAF_LPI422H), uint32_t(QIMR_PAF_NV21)}) {
        QimrImage s{};
        ASSERT_EQ(YRN_MPL_InitMat(&s, f, 8, 4, 8, 1, pool.get()), MERR_NONE);
        ASSERT_EQ(YRN_MPL_InitColor(&s, colour, pool.get()), MERR_NONE);
        // The colour is given as Y, U, V whatever the format, so the fill has to swap the last two
        // for NV21: its first pair reads 90, 10 instead of 10, 90.
        EXPECT_EQ(s.ppu8Plane[1][0], f == QIMR_PAF_NV21 ? 90 : 10) << f;
        EXPECT_EQ(s.ppu8Plane[1][1], f == QIMR_PAF_NV21 ? 10 : 90) << f;
        YRN_MPL_ReleasePix(&s, pool.get());
    }
    QimrImage grey{};
    // The requested pitch of 2 is less than the 5 bytes of a row and is raised to 5.
    ASSERT_EQ(YRN_MPL_InitMat(&grey, QIMR_PAF_GRAY, 5, 3, 2, 1, pool.get()), MERR_NONE);
    EXPECT_EQ(grey.pi32Pitch[0], 5);  // rows never overlap
    ASSERT_EQ(YRN_MPL_InitColor(&grey, colour, pool.get()), MERR_NONE);
    // Last pixel of the 5 x 3 image: 2 * 5 + 4 = 14.
    EXPECT_EQ(grey.ppu8Plane[0][14], 200);
    YRN_MPL_ReleasePix(&grey, pool.get());
    QimrImage rgb{};
    // The 0 asks for the descriptor only: plane 0 stays null, so there is nothing to release. The
    // pitch becomes 5 * 3 = 15 and is not rounded up to a multiple of the 4 passed in.
    ASSERT_EQ(YRN_MPL_InitMat(&rgb, QIMR_PAF_RGB888, 5, 3, 4, 0, pool.get()), MERR_NONE);
    EXPECT_EQ(rgb.pi32Pitch[0], 15);
    EXPECT_EQ(rgb.ppu8Plane[0], nullptr);
    EXPECT_EQ(YRN_MPL_InitColor(&rgb, colour, pool.get()), MERR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(YRN_MPL_InitMat(&rgb, QIMR_PAF_SP16UNIT, 5, 3, 4, 0, pool.get()), MERR_UNSUPPORTED_FORMAT);
    EXPECT_TRUE(pool.all_free());
}

TEST(EngineImage, LumaDifferenceOverTheSmallerArea) {
    std::vector<uint8_t> a = random_bytes(2 * 20 * 9, 1), b = random_bytes(2 * 24 * 12, 2);
    for (uint32_t f : {uint32_t(QIMR_PAF_GRAY), uint32_t(QIMR_PAF_UYVY)}) {
        // UYVY keeps luma in the odd bytes, hence two bytes per pixel and an offset of 1.
        const int step = f == QIMR_PAF_GRAY ? 1 : 2, d = f == QIMR_PAF_GRAY ? 0 : 1;
        QimrImage ia = wrap_plane(f, 20, 9, 40, a.data()), ib = wrap_plane(f, 24, 12, 48, b.data());
        const QimrRect ra{2, 1, 19, 9}, rb{5, 3, 20, 12};  // 17 x 8 and 15 x 9: area 15 x 8
        // The output is packed at the common width of 15 without padding. The one extra byte is a
        // guard against writing past 15 * 8 = 120.
        std::vector<uint8_t> out(15 * 8 + 1, 0xEE);
        ASSERT_EQ(YRN_MPL_DiffMatY(&ia, &ib, &ra, &rb, out.data()), MERR_NONE);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 15; ++x)
                ASSERT_EQ(out[y * 15 + x], std::abs(a[(1 + y) * 40 + (2 + x) * step + d] - b[(3 + y) * 48 + (5 + x) * step + d]))
                    << f << " " << x << "," << y;
        EXPECT_EQ(out[120], 0xEE);
        // A rect reaching outside its image writes nothing.
        const QimrRect outside{10, 0, 25, 9};
        std::fill(out.begin(), out.end(), uint8_t(0xEE));
        // The right edge 25 exceeds the width of 20. The call still returns MERR_NONE, so the
        // untouched output is the only sign that nothing was computed.
        EXPECT_EQ(YRN_MPL_DiffMatY(&ia, &ib, &outside, &rb, out.data()), MERR_NONE);
        EXPECT_EQ(out[0], 0xEE);
    }
    // Both formats hold plain luma in plane 0, yet differing formats are not compared: again
    // success is returned and nothing written.
    QimrImage g = wrap_plane(QIMR_PAF_GRAY, 20, 9, 20, a.data()), n = wrap_plane(QIMR_PAF_NV21, 20, 9, 20, a.data());
    std::vector<uint8_t> out(200, 0xEE);
    EXPECT_EQ(YRN_MPL_DiffMatY(&g, &n, nullptr, nullptr, out.data()), MERR_NONE);
    EXPECT_EQ(out[0], 0xEE);
}

TEST(EngineImage, MeanAbsoluteDifferenceAndTheEmptyArea) {
    // Rows are 3 wide with pitch 4 in a and 3 in b. The 99s and the last 50 of b lie outside the
    // area and would change the mean if they were read.
    const uint8_t a[] = {10, 20, 30, 99, 40, 50, 60, 99}, b[] = {12, 17, 30, 50, 50, 50, 50};
    EXPECT_FLOAT_EQ(YRN_MPL_AvgMatDiffY_Pln_Float(a, b, 3, 2, 4, 3), (2 + 3 + 0 + 10 + 0 + 10) / 6.0f);
    // An empty or negative extent gives 0 instead of a division by a zero pixel count.
    EXPECT_EQ(YRN_MPL_AvgMatDiffY_Pln_Float(a, b, 3, 0, 4, 3), 0.0f);
    EXPECT_EQ(YRN_MPL_AvgMatDiffY_Pln_Float(a, b, 0, 2, 4, 3), 0.0f);
    EXPECT_EQ(YRN_MPL_AvgMatDiffY_Pln_Float(a, b, 3, -1, 4, 3), 0.0f);
}

TEST(EngineImage, SobelMagnitudeOfTheInnerPixels) {
    const int w = 13, h = 9, p = 16;
    std::vector<uint8_t> luma = random_bytes(p * h, 8);
    QimrImage img = wrap_plane(QIMR_PAF_NV12, w, h, p, luma.data());
    std::vector<uint8_t> out(w * h, 0xEE);
    ASSERT_EQ(YRN_MPL_GradMatY(&img, out.data()), MERR_NONE);
    auto at = [&](int x, int y) { return int(luma[y * p + x]); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Border pixels lack a full 3 x 3 neighbourhood and are left as they were, so a caller
            // has to initialise them.
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                ASSERT_EQ(out[y * w + x], 0xEE);
                continue;
            }
            const int gx = at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x - 1, y) -
                           at(x - 1, y + 1);
            const int gy = at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x, y - 1) -
                           at(x + 1, y - 1);
            // Half the gradient sum is capped at 254, so 255 never appears: a vertical edge from 0
            // to 255 gives gx = 1020, halved to 510, stored as 254.
            ASSERT_EQ(out[y * w + x], std::min((std::abs(gx) + std::abs(gy)) >> 1, 254)) << x << "," << y;
        }
    // The descriptor claims 32 bytes a row over a buffer with 16, so the format must be refused
    // before any pixel is read.
    QimrImage packed = wrap_plane(QIMR_PAF_YUYV, w, h, 2 * p, luma.data());
    EXPECT_EQ(YRN_MPL_GradMatY(&packed, out.data()), MERR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(YRN_MPL_SelfCorrelMatY(&packed, nullptr), MERR_INVALID_PARAM);
}

TEST(EngineImage, LumaMinusTheMeanOfItsNeighbourhood) {
    const int w = 7, h = 5, p = 9;
    std::vector<uint8_t> luma = random_bytes(p * h, 9);
    QimrImage img = wrap_plane(QIMR_PAF_GRAY, w, h, p, luma.data());
    // Unlike the gradient output, this one keeps the pitch of the input, counted in 16-bit
    // elements.
    std::vector<uint16_t> out(p * h, 0xBEEF);
    ASSERT_EQ(YRN_MPL_SelfCorrelMatY(&img, out.data()), MERR_NONE);
    auto at = [&](int x, int y) { return int(luma[y * p + x]); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0, n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h) sum += at(x + dx, y + dy), ++n;
            // The neighbourhood is cut at the border: 9 cells inside, 6 along an edge, 4 in a
            // corner. Each mean is truncated before it is subtracted.
            const int mean = n == 9 ? sum / 9 : (n == 6 ? sum / 6 : sum >> 2);
            // Negative differences wrap into 16 bits: a luma of 3 with a mean of 5 is stored as
            // 65534.
            ASSERT_EQ(out[y * p + x], uint16_t(at(x, y) - mean)) << x << "," << y;
        }
    EXPECT_EQ(out[p - 1], 0xBEEF);  // the padding column stays
}

TEST(EngineImage, CrossCorrelationOfTwoMaps) {
    // 6 x 14 maps, A and B the same size, no shift: x 1..4, y 1..12, of which the 11 rows 1..11
    // about the middle are visited: 44 pixels.
    const int w = 6, h = 14;
    std::vector<uint8_t> ma(w * h, 30), mb(w * h, 30);
    std::vector<int16_t> pa(w * h, 5), pb(w * h, 5);
    // Each pixel scores 512 * p * q / (p * p + q * q), here 512 * 25 / 50 = 256, the maximum. The
    // result is the mean score times 1000.
    EXPECT_EQ(YRN_MPL_CrossCorrel(ma.data(), mb.data(), pa.data(), pb.data(), w, h, w, h, 0, 0), 1000 * 256);
    for (int i = 0; i < w * h; ++i) pb[i] = -5;
    EXPECT_EQ(YRN_MPL_CrossCorrel(ma.data(), mb.data(), pa.data(), pb.data(), w, h, w, h, 0, 0), -1000 * 256);
    // p = 1, q = 2: 512 * 2 / 5 = 204 per pixel.
    for (int i = 0; i < w * h; ++i) pa[i] = 1, pb[i] = 2;
    // 204.8 is cut to 204 for each pixel, before averaging; rounding only at the end would give
    // 204800.
    EXPECT_EQ(YRN_MPL_CrossCorrel(ma.data(), mb.data(), pa.data(), pb.data(), w, h, w, h, 0, 0), 1000 * 204);
    // Row 1 of B invalid (A valid there): 4 of the 44 pixels give -256.
    for (int x = 0; x < w; ++x) mb[1 * w + x] = 26;
    // The sum is 8160 - 1024 = 7136, and 7136000 / 44 is truncated to 162181. The scaling by 1000
    // comes before the division, which keeps the fraction.
    EXPECT_EQ(YRN_MPL_CrossCorrel(ma.data(), mb.data(), pa.data(), pb.data(), w, h, w, h, 0, 0),
              int32_t(1000LL * (40 * 204 - 4 * 256) / 44));
    // Both invalid: not counted.
    for (int x = 0; x < w; ++x) ma[1 * w + x] = 0;
    // The four pixels leave the divisor as well as the sum, so the mean over the remaining 40 is
    // back at 204.
    EXPECT_EQ(YRN_MPL_CrossCorrel(ma.data(), mb.data(), pa.data(), pb.data(), w, h, w, h, 0, 0), 1000 * 204);
    std::fill(ma.begin(), ma.end(), 0);
    std::fill(mb.begin(), mb.end(), 0);
    // With no pixel counted the result is 0, not a division by zero.
    EXPECT_EQ(YRN_MPL_CrossCorrel(ma.data(), mb.data(), pa.data(), pb.data(), w, h, w, h, 0, 0), 0);
}

TEST(EngineImage, CrossCorrelationVisitsOnlyRowsOfItsRange) {
    // A 5-row range (heights 7): rows 1..5 only. The maps are exactly as large as their rows, so
    // rows about the middle beyond the range would read past them.
    const int w = 8, h = 7;
    // Eleven rows about the middle row 3 would run from -2 to 8, outside these seven-row maps.
    std::vector<uint8_t> ma(w * h, 40), mb(w * h, 40);
    std::vector<int16_t> pa(w * h, 3), pb(w * h, 3);
    // Row 0 and row 6 would disagree if they were visited.
    for (int x = 0; x < w; ++x) pb[x] = pb[6 * w + x] = -3;
    // One edge row counted by mistake would pull the mean from 256 down to about 170, as five rows
    // of 256 would meet one of -256.
    EXPECT_EQ(YRN_MPL_CrossCorrel(ma.data(), mb.data(), pa.data(), pb.data(), w, h, w, h, 0, 0), 1000 * 256);
    // Shifted by (2, 1): x 3..5, y 2..5 of A meet x 1..3, y 1..4 of B.
    EXPECT_EQ(YRN_MPL_CrossCorrel(ma.data(), mb.data(), pa.data(), pb.data(), w, h, w, h, 2, 1), 1000 * 256);
    // An empty range counts nothing.
    EXPECT_EQ(YRN_MPL_CrossCorrel(ma.data(), mb.data(), pa.data(), pb.data(), w, 2, w, 2, 0, 0), 0);
}

}  // namespace
