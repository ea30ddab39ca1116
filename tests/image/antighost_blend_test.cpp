// Anti-ghost blend: dispatch and checks, the smoothed seam difference (c = 6, 8, 9, 9, 10 at the
// ends of a uniform step), the luma and chroma ramps, the margin rule (the whole overlap is
// searched below 18), the packed cross-fade band, the odd last column of the stacked NV blend, the
// rectangle-avoiding blend and the release of working storage on every failure.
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

constexpr int32_t kKernel[9] = {1, 8, 28, 56, 70, 56, 28, 8, 1};

// Half the binomially smoothed seam difference of line i when every line differs by d (zero
// padding beyond the n lines); differences above 50 count as 0.
int32_t smoothed_half(int32_t d, int32_t i, int32_t n) {
    if (d > 50 || d < -50) d = 0;
    int32_t s = 0;
    for (int t = 0; t < 9; ++t) {
        const int32_t j = i + t - 4;
        if (j >= 0 && j < n) s += kKernel[t] * d;
    }
    return s >> 9;
}

// Blend map value at position p of a line whose seam is at s, for the value v and ramp (L, k).
int32_t map_at(int32_t v, int32_t s, int32_t p, int32_t L, int32_t k) {
    if (p == s) return -v;
    const int32_t j = p < s ? s - p : p - s;
    if (j > L) return 0;
    return p < s ? (v * (L - j + 1)) >> k : (-v * (L - j + 1)) >> k;
}

uint8_t clamp8(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

QimrRect whole(const LayoutImage& img) { return {0, 0, img.img.i32Width, img.img.i32Height}; }

// Index of the first column of row y whose result byte comes from image 2 (image 1 and 2 differ
// everywhere by more than the map can bridge).
int32_t split_of_row(const LayoutImage& out, const LayoutImage& a, int32_t y, int32_t W) {
    for (int32_t x = 0; x < W; ++x)
        if (out.at(0, x, y) != a.at(0, x, y)) return x;
    return W;
}

TEST(AntiGhostBlend, ChecksAndDispatch) {
    LayoutImage a(QIMR_PAF_GRAY, 20, 10), b(QIMR_PAF_GRAY, 20, 10), r(QIMR_PAF_GRAY, 20, 10);
    LayoutImage n(QIMR_PAF_NV21, 20, 10);
    const QimrRect rc = whole(a);
    LogCapture log;
    EXPECT_EQ(MPL_AntiGhostBlend(nullptr, &b.img, &rc, &rc, &r.img, 0, nullptr, 0, nullptr), 2u);
    EXPECT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &rc, nullptr, &r.img, 0, nullptr, 0, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
    log.clear();
    EXPECT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &rc, &rc, &n.img, 0, nullptr, 0, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should be true.\n"));
    log.clear();
    EXPECT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &rc, &rc, &r.img, 4, nullptr, 0, nullptr), 2u);
    EXPECT_TRUE(log.contains("MPL_AntiGhostBlend direction error !\n"));

    LayoutImage u1(QIMR_PAF_UYVY, 20, 10), u2(QIMR_PAF_UYVY, 20, 10), ur(QIMR_PAF_UYVY, 20, 10);
    u1.randomise(1);
    u2.randomise(2);
    ur.fill(0, [](int32_t, int32_t) { return uint8_t(0xCD); });
    const auto before = ur.plane_bytes(0);
    EXPECT_EQ(MPL_AntiGhostBlend(&u1.img, &u2.img, &rc, &rc, &ur.img, 1, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(ur.plane_bytes(0), before);
    log.clear();
    EXPECT_EQ(MPL_AntiGhostBlend(&u1.img, &u2.img, &rc, &rc, &ur.img, 3, nullptr, 0, nullptr), 3u);
    EXPECT_TRUE(log.contains("MPL_AntiGhostBlend vertical blend not support this format !\n"));

    // A direct call of the semi-planar worker with another format writes nothing.
    log.clear();
    EXPECT_EQ(LinearBlend2_4X0Plane_H(&a.img, &b.img, &rc, &rc, &r.img, nullptr, 0, nullptr), 3u);
    EXPECT_TRUE(log.contains("CalcBlendResult_4X0Plane_H error.\n"));
    // A caller-prepared result smaller than the overlap is refused.
    LayoutImage small(QIMR_PAF_GRAY, 19, 10);
    EXPECT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &rc, &rc, &small.img, 0, nullptr, 0, nullptr), 2u);
    EXPECT_TRUE(small.guards_intact());
}

TEST(AntiGhostBlend, IdenticalImagesGiveTheOverlap) {
    struct Case {
        uint32_t format;
        uint32_t direction;
    };
    const Case cases[] = {{QIMR_PAF_GRAY, 0},    {QIMR_PAF_GRAY, 2},    {QIMR_PAF_I420, 1},
                          {QIMR_PAF_YV12, 0},    {QIMR_PAF_NV12, 0},    {QIMR_PAF_NV21, 3},
                          {QIMR_PAF_LPI422H, 1}, {QIMR_PAF_YUYV, 0},    {QIMR_PAF_YVYU2, 2}};
    for (const Case& c : cases) {
        const bool packed = c.format >= QIMR_PAF_YUYV && c.format <= QIMR_PAF_YYUV;
        const bool planar = c.format == QIMR_PAF_I420 || c.format == QIMR_PAF_YV12;
        for (auto [W, left] : {std::pair{10, 2}, {24, 2}, {9, 3}}) {
            const int32_t H = 22, top = 4;
            // Image 1 is larger; the overlap starts at (left, 4) in it and at (0, 0) in image 2.
            // A semi-planar overlap with an odd left edge starts at its first chroma pair.
            LayoutImage a(c.format, W + 4, H + 6), b(c.format, W, H);
            a.randomise(7);
            for (int k = 0; k < b.plane_count(); ++k) {
                const bool fullRows = k == 0 || packed || c.format == QIMR_PAF_LPI422H;
                const int32_t dy = fullRows ? top : top / 2;
                const int32_t dx = k == 0 ? (packed ? 2 * left : left)
                                          : (planar ? left / 2 : (left & ~1));
                b.fill(k, [&](int32_t x, int32_t y) {
                    return x + dx < a.pitch(k) ? a.at(k, x + dx, y + dy) : uint8_t(0);
                });
            }
            const QimrRect r1{left, top, left + W, top + H}, r2 = whole(b);
            QimrImage out{};
            out.u32PixelFormat = c.format;
            ASSERT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &r1, &r2, &out, c.direction, nullptr, 1,
                                         nullptr),
                      0u)
                << std::hex << c.format;
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < (packed ? 2 * W : W); ++x)
                    ASSERT_EQ(out.ppu8Plane[0][y * out.pi32Pitch[0] + x], b.at(0, x, y))
                        << std::hex << c.format << std::dec << " luma " << x << "," << y;
            if (planar) {
                for (int k = 1; k < 3; ++k)
                    for (int32_t y = 0; y < H / 2; ++y)
                        for (int32_t x = 0; x < W / 2; ++x)
                            ASSERT_EQ(out.ppu8Plane[k][y * out.pi32Pitch[k] + x], b.at(k, x, y));
            } else if (!packed && c.format != QIMR_PAF_GRAY) {
                const int32_t rows = c.format == QIMR_PAF_LPI422H ? H : H / 2;
                for (int32_t y = 0; y < rows; ++y)
                    for (int32_t x = 0; x < W; ++x)
                        ASSERT_EQ(out.ppu8Plane[1][y * out.pi32Pitch[1] + x], b.at(1, x, y))
                            << std::hex << c.format << std::dec << " chroma " << x << "," << y;
            }
            EXPECT_EQ(MPL_ReleasePixelBuffer(&out, nullptr), 0u);
        }
    }
}

TEST(AntiGhostBlend, UniformStepIsSplitAcrossTheSeam) {
    // Grey side by side, image 2 brighter by 20: the flat cost puts the seam at column 9 (8 in the
    // last row) after the margin, the ramp is L = 8, and c falls off at the ends of the seam.
    const int32_t W = 24, H = 12;
    LayoutImage a(QIMR_PAF_GRAY, W, H), b(QIMR_PAF_GRAY, W, H), out(QIMR_PAF_GRAY, W, H);
    a.fill(0, [](int32_t x, int32_t y) { return uint8_t(60 + 3 * x + 5 * y); });
    b.fill(0, [&](int32_t x, int32_t y) { return uint8_t(a.at(0, x, y) + 20); });
    const QimrRect rc = whole(a);
    ASSERT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &rc, &rc, &out.img, 0, nullptr, 0, nullptr), 0u);
    const int32_t c[H] = {6, 8, 9, 9, 10, 10, 10, 10, 9, 9, 8, 6};
    for (int32_t y = 0; y < H; ++y) {
        ASSERT_EQ(smoothed_half(20, y, H), c[y]);
        const int32_t s = y == H - 1 ? 8 : 9;
        EXPECT_EQ(out.at(0, s, y), b.at(0, s, y) - c[y]) << y;
        EXPECT_EQ(out.at(0, s - 1, y), a.at(0, s - 1, y) + c[y]) << y;
        for (int32_t x = 0; x < W; ++x) {
            const uint8_t src = x < s ? a.at(0, x, y) : b.at(0, x, y);
            ASSERT_EQ(out.at(0, x, y), clamp8(src + map_at(c[y], s, x, 8, 3))) << x << "," << y;
        }
    }
    EXPECT_TRUE(out.guards_intact());

    // Stacked, the same step down the rows: the seam is row H - 10 (H - 9 in the last column).
    const int32_t W2 = 12, H2 = 24;
    LayoutImage a2(QIMR_PAF_GRAY, W2, H2), b2(QIMR_PAF_GRAY, W2, H2), out2(QIMR_PAF_GRAY, W2, H2);
    a2.fill(0, [](int32_t x, int32_t y) { return uint8_t(70 + 2 * x + 3 * y); });
    b2.fill(0, [&](int32_t x, int32_t y) { return uint8_t(a2.at(0, x, y) + 20); });
    const QimrRect rc2 = whole(a2);
    ASSERT_EQ(MPL_AntiGhostBlend(&a2.img, &b2.img, &rc2, &rc2, &out2.img, 2, nullptr, 0, nullptr),
              0u);
    for (int32_t x = 0; x < W2; ++x) {
        const int32_t s = x == W2 - 1 ? H2 - 9 : H2 - 10;
        const int32_t cx = smoothed_half(20, x, W2);
        for (int32_t y = 0; y < H2; ++y) {
            const uint8_t src = y < s ? a2.at(0, x, y) : b2.at(0, x, y);
            ASSERT_EQ(out2.at(0, x, y), clamp8(src + map_at(cx, s, y, 8, 3))) << x << "," << y;
        }
    }
}

TEST(AntiGhostBlend, DifferencesAboveFiftyAreNotSpread) {
    // Every row differs by 30 except row 5, which differs by 50 (counted) or 51 (counted as 0).
    const int32_t W = 24, H = 12;
    for (int32_t big : {50, 51}) {
        LayoutImage a(QIMR_PAF_GRAY, W, H), b(QIMR_PAF_GRAY, W, H), out(QIMR_PAF_GRAY, W, H);
        a.fill(0, [](int32_t x, int32_t) { return uint8_t(100 + x); });
        b.fill(0, [&](int32_t x, int32_t y) { return uint8_t(100 + x + (y == 5 ? big : 30)); });
        const QimrRect rc = whole(a);
        ASSERT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &rc, &rc, &out.img, 1, nullptr, 0, nullptr),
                  0u);
        for (int32_t y = 0; y < H; ++y) {
            int32_t sum = 0;
            for (int t = 0; t < 9; ++t) {
                const int32_t j = y + t - 4;
                if (j < 0 || j >= H) continue;
                const int32_t d = j == 5 ? big : 30;
                sum += kKernel[t] * (d > 50 ? 0 : d);
            }
            const int32_t cy = sum >> 9, s = y == H - 1 ? 8 : 9;
            EXPECT_EQ(out.at(0, s, y), b.at(0, s, y) - cy) << big << " row " << y;
        }
    }
}

TEST(AntiGhostBlend, WholeOverlapIsSearchedBelowEighteen) {
    // Images agree on column 2 only and differ by 60 (no map) elsewhere, so the result switches
    // to image 2 exactly at the seam. Up to 17 columns the seam may use column 2; from 18 on it
    // keeps 8 columns from either edge.
    struct Case {
        int32_t W;
        int32_t lo, hi;
    };
    // Column 2 is equal in both images, so a seam there shows as a switch at column 3.
    for (const Case c : {Case{16, 3, 3}, Case{17, 3, 3}, Case{18, 8, 9}, Case{40, 8, 31}}) {
        const int32_t H = 10;
        LayoutImage a(QIMR_PAF_GRAY, c.W, H), b(QIMR_PAF_GRAY, c.W, H), out(QIMR_PAF_GRAY, c.W, H);
        a.fill(0, [](int32_t x, int32_t y) { return uint8_t(40 + 2 * x + y); });
        b.fill(0, [&](int32_t x, int32_t y) { return uint8_t(a.at(0, x, y) + (x == 2 ? 0 : 60)); });
        const QimrRect rc = whole(a);
        ASSERT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &rc, &rc, &out.img, 0, nullptr, 0, nullptr),
                  0u)
            << c.W;
        for (int32_t y = 0; y < H; ++y) {
            const int32_t s = split_of_row(out, a, y, c.W);
            EXPECT_GE(s, c.lo) << c.W << " row " << y;
            EXPECT_LE(s, c.hi) << c.W << " row " << y;
        }
    }
    // Stacked, 17 rows: the seam may take the row the images agree on.
    const int32_t W = 6, H = 17;
    LayoutImage a(QIMR_PAF_GRAY, W, H), b(QIMR_PAF_GRAY, W, H), out(QIMR_PAF_GRAY, W, H);
    a.fill(0, [](int32_t x, int32_t y) { return uint8_t(40 + x + 2 * y); });
    b.fill(0, [&](int32_t x, int32_t y) { return uint8_t(a.at(0, x, y) + (y == 3 ? 0 : 60)); });
    const QimrRect rc = whole(a);
    ASSERT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &rc, &rc, &out.img, 2, nullptr, 0, nullptr), 0u);
    for (int32_t x = 0; x < W; ++x)
        for (int32_t y = 0; y < H; ++y)
            EXPECT_EQ(out.at(0, x, y), y <= 3 ? a.at(0, x, y) : b.at(0, x, y)) << x << "," << y;
}

TEST(AntiGhostBlend, PlanarChromaRampOfHalfLength) {
    // I420 side by side, luma equal, U of image 2 higher by 10: the seam is column 9 (chroma 4),
    // L = 8 and the chroma ramp runs over 4 chroma columns with shift 2.
    const int32_t W = 24, H = 8;
    LayoutImage a(QIMR_PAF_I420, W, H), b(QIMR_PAF_I420, W, H), out(QIMR_PAF_I420, W, H);
    a.randomise(3);
    for (int k = 0; k < 3; ++k)
        b.fill(k, [&](int32_t x, int32_t y) {
            return uint8_t(k == 1 ? std::min(a.at(k, x, y), uint8_t(200)) + 10 : a.at(k, x, y));
        });
    a.fill(1, [&](int32_t x, int32_t y) { return uint8_t(b.at(1, x, y) - 10); });
    const QimrRect rc = whole(a);
    ASSERT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &rc, &rc, &out.img, 0, nullptr, 0, nullptr), 0u);
    const int32_t expectU[12] = {2, 5, 7, 10, 0, 0, 2, 5, 7, 10, 10, 10};
    for (int32_t r = 0; r < H / 2; ++r)
        for (int32_t c = 0; c < W / 2; ++c) {
            EXPECT_EQ(out.at(1, c, r), a.at(1, c, r) + expectU[c]) << c << "," << r;
            EXPECT_EQ(out.at(2, c, r), a.at(2, c, r));
        }
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) EXPECT_EQ(out.at(0, x, y), a.at(0, x, y));
    EXPECT_TRUE(out.guards_intact());
}

TEST(AntiGhostBlend, PackedSideBySideCrossFadesAroundTheSeam) {
    // YUYV, 50 pixels wide, the luma agreeing at pixel 40 only: seam 40, L = min(9, 40) -> 8.
    const int32_t W = 50, H = 6;
    LayoutImage a(QIMR_PAF_YUYV, W, H), b(QIMR_PAF_YUYV, W, H), out(QIMR_PAF_YUYV, W, H);
    a.fill(0, [](int32_t x, int32_t y) { return uint8_t(30 + x + 7 * y); });
    b.fill(0, [&](int32_t x, int32_t y) {
        return uint8_t(a.at(0, x, y) + (x == 80 ? 0 : 40 + (x & 1) * 3));
    });
    const QimrRect rc = whole(a);
    ASSERT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &rc, &rc, &out.img, 0, nullptr, 0, nullptr), 0u);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            for (int32_t byte = 2 * x; byte < 2 * x + 2; ++byte) {
                const int32_t p = a.at(0, byte, y), q = b.at(0, byte, y);
                int32_t want = x < 32 ? p : (x >= 48 ? q : (p * (16 - (x - 32)) + q * (x - 32)) >> 4);
                ASSERT_EQ(out.at(0, byte, y), want) << x << "," << y;
            }
    EXPECT_EQ(out.at(0, 80, 0), (a.at(0, 80, 0) * 8 + b.at(0, 80, 0) * 8) >> 4);
}

TEST(AntiGhostBlend, PackedStackedRampsLumaAndChroma) {
    // YUYV stacked, image 2 higher by 20 in luma and 10 in chroma: seam row 10 (11 in the last
    // column), L = 8; chroma ramps are unsmoothed.
    const int32_t W = 12, H = 20;
    LayoutImage a(QIMR_PAF_YUYV, W, H), b(QIMR_PAF_YUYV, W, H), out(QIMR_PAF_YUYV, W, H);
    a.fill(0, [](int32_t x, int32_t y) { return uint8_t(50 + x + 4 * y); });
    b.fill(0, [&](int32_t x, int32_t y) { return uint8_t(a.at(0, x, y) + (x & 1 ? 10 : 20)); });
    const QimrRect rc = whole(a);
    ASSERT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &rc, &rc, &out.img, 3, nullptr, 0, nullptr), 0u);
    for (int32_t x = 0; x < W; ++x) {
        const int32_t s = x == W - 1 ? 11 : 10;
        const int32_t cx = smoothed_half(20, x, W);
        for (int32_t y = 0; y < H; ++y) {
            const LayoutImage& src = y < s ? a : b;
            EXPECT_EQ(out.at(0, 2 * x, y), clamp8(src.at(0, 2 * x, y) + map_at(cx, s, y, 8, 3)))
                << x << "," << y;
            EXPECT_EQ(out.at(0, 2 * x + 1, y),
                      clamp8(src.at(0, 2 * x + 1, y) + map_at(10, s, y, 8, 3)))
                << x << "," << y;
        }
    }
}

TEST(AntiGhostBlend, StackedNvWritesTheOddLastColumn) {
    // NV12 stacked, 7 columns, image 2 higher by 60 (no map): pairs (0,1), (2,3), (4,5) and the
    // single last column take luma and chroma from image 1 above their seam row.
    const int32_t W = 7, H = 20;
    LayoutImage a(QIMR_PAF_NV12, W, H), b(QIMR_PAF_NV12, W, H), out(QIMR_PAF_NV12, W, H);
    a.fill(0, [](int32_t x, int32_t y) { return uint8_t(20 + x + 3 * y); });
    a.fill(1, [](int32_t x, int32_t y) { return uint8_t(90 + x + 5 * y); });
    b.fill(0, [&](int32_t x, int32_t y) { return uint8_t(a.at(0, x, y) + 60); });
    b.fill(1, [&](int32_t x, int32_t y) { return uint8_t(a.at(1, x, y) + 60); });
    out.fill(0, [](int32_t, int32_t) { return uint8_t(0xCD); });
    out.fill(1, [](int32_t, int32_t) { return uint8_t(0xCD); });
    const QimrRect rc = whole(a);
    ASSERT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &rc, &rc, &out.img, 2, nullptr, 0, nullptr), 0u);
    // Seam rows after the margin: 10 for columns 0 .. 5, 11 for column 6.
    for (int32_t x = 0; x < W; ++x) {
        const int32_t s = x == W - 1 ? 11 : 10;
        for (int32_t y = 0; y < H; ++y) {
            EXPECT_EQ(out.at(0, x, y), (y < s ? a : b).at(0, x, y)) << x << "," << y;
            if ((y & 1) == 0) {
                EXPECT_EQ(out.at(1, x, y / 2), (y < s ? a : b).at(1, x, y / 2)) << x << "," << y;
            }
        }
    }
    EXPECT_TRUE(out.guards_intact());
}

TEST(AntiGhostBlend, OddHeightStaysInsideTheChromaPlanes) {
    // An odd overlap height: the last luma row has no chroma row of its own in NV12 or I420.
    for (uint32_t f : {QIMR_PAF_NV21, QIMR_PAF_I420}) {
        for (uint32_t dir : {0u, 2u}) {
            if (f == QIMR_PAF_I420 && dir == 2) continue;
            const int32_t W = 9, H = 21;
            LayoutImage a(f, W, H), b(f, W, H), out(f, W, H);
            a.randomise(11);
            b.randomise(12);
            const QimrRect rc = whole(a);
            ASSERT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &rc, &rc, &out.img, dir, nullptr, 0,
                                         nullptr),
                      0u);
            EXPECT_TRUE(out.guards_intact()) << std::hex << f << " " << dir;
        }
    }
}

// Preparation asked for a result the caller wrapped around buffers of its own: the planes stay
// where the caller put them (re-laying plane 1 at plane 0 + W x H ran past the luma buffer), and
// a wrapped result smaller than the overlap is refused as with preparation off.
TEST(AntiGhostBlend, PreparationLeavesCallerPlanesWhereTheyAre) {
    for (uint32_t f : {QIMR_PAF_NV21, QIMR_PAF_I420, QIMR_PAF_GRAY}) {
        for (uint32_t dir : {0u, 2u}) {
            if (f == QIMR_PAF_I420 && dir == 2) continue;
            SCOPED_TRACE(::testing::Message() << "format " << f << " dir " << dir);
            const int32_t W = 16, H = 8;
            LayoutImage a(f, W, H), b(f, W, H);
            a.randomise(21);
            b.randomise(22);
            const QimrRect rc = whole(a);
            const bool planar = f == QIMR_PAF_I420;
            // Luma and chroma in separate buffers of exactly their rows; pitches wider than W.
            std::vector<uint8_t> y(size_t(W + 4) * H), c1(size_t(planar ? W / 2 + 2 : W + 4) * (H / 2)), c2(c1);
            const int32_t pitches[3] = {W + 4, planar ? W / 2 + 2 : W + 4, W / 2 + 2};
            uint8_t* planes[3] = {y.data(), c1.data(), c2.data()};
            QimrImage out{};
            ASSERT_EQ(MPL_ResetMatrix(&out, f, W, H, pitches, planes), 0u);
            ASSERT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &rc, &rc, &out, dir, nullptr, 1, nullptr), 0u);
            EXPECT_EQ(out.ppu8Plane[0], y.data());
            if (f != QIMR_PAF_GRAY) {
                EXPECT_EQ(out.ppu8Plane[1], c1.data());
            }
            QimrImage small{};
            ASSERT_EQ(MPL_ResetMatrix(&small, f, W, H - 2, pitches, planes), 0u);
            EXPECT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &rc, &rc, &small, dir, nullptr, 1, nullptr), 2u);
        }
    }
}

// Rectangles reaching outside their images are refused before a sample is read, for every
// layout and both seams.
TEST(AntiGhostBlend, RectanglesOutsideTheImagesAreRefused) {
    for (uint32_t f : {QIMR_PAF_GRAY, QIMR_PAF_I420, QIMR_PAF_NV21, QIMR_PAF_YUYV2, QIMR_PAF_YUYV}) {
        for (uint32_t dir : {0u, 3u}) {
            if (f == QIMR_PAF_I420 && dir == 3) continue;
            SCOPED_TRACE(::testing::Message() << "format " << f << " dir " << dir);
            LayoutImage a(f, 24, 16), b(f, 24, 16);
            a.randomise(31);
            b.randomise(32);
            const QimrRect in{0, 0, 12, 8}, above{9, -3, 21, 5}, right{16, 0, 28, 8}, flipped{8, 0, 4, 8};
            for (const QimrRect* r : {&above, &right, &flipped}) {
                QimrImage out{};
                out.u32PixelFormat = f;
                EXPECT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, r, &in, &out, dir, nullptr, 1, nullptr), 2u);
                EXPECT_EQ(MPL_AntiGhostBlend(&a.img, &b.img, &in, r, &out, dir, nullptr, 1, nullptr), 2u);
                EXPECT_EQ(out.ppu8Plane[0], nullptr);
            }
        }
    }
}

TEST(AntiGhostBlend2, AvoidsRectanglesAndIgnoresOtherFormats) {
    LayoutImage g(QIMR_PAF_GRAY, 20, 20), gr(QIMR_PAF_GRAY, 20, 20);
    gr.fill(0, [](int32_t, int32_t) { return uint8_t(0xCD); });
    const QimrRect rc = whole(g);
    EXPECT_EQ(MPL_AntiGhostBlend2(&g.img, &g.img, &rc, &rc, &gr.img, 0, nullptr, 0, 1, nullptr), 0u);
    EXPECT_EQ(gr.at(0, 3, 3), 0xCD);
    EXPECT_EQ(gr.img.i32Width, 20);

    // NV21, 20 rows (margin: searched rows 8 .. 11), difference 60 everywhere: the flat seam is
    // row 10; an avoid rectangle over searched rows 1 .. 3 of every column sends it to row 8.
    const int32_t W = 8, H = 20;
    LayoutImage a(QIMR_PAF_NV21, W, H), b(QIMR_PAF_NV21, W, H), out(QIMR_PAF_NV21, W, H);
    a.fill(0, [](int32_t x, int32_t y) { return uint8_t(20 + x + 3 * y); });
    b.fill(0, [&](int32_t x, int32_t y) { return uint8_t(a.at(0, x, y) + 60); });
    const QimrRect r = whole(a);
    const QimrRect avoid[] = {{-5, 1, 50, 4}};
    ASSERT_EQ(MPL_AntiGhostBlend2(&a.img, &b.img, &r, &r, &out.img, 99, avoid, 1, 0, nullptr), 0u);
    for (int32_t x = 0; x < W; x += 2)
        for (int32_t y = 0; y < H; ++y)
            EXPECT_EQ(out.at(0, x, y), (y < 8 ? a : b).at(0, x, y)) << x << "," << y;
}

TEST(AntiGhostBlend, FailuresReleaseEverything) {
    const int32_t W = 24, H = 20;
    struct Case {
        uint32_t format, direction;
    };
    for (const Case c : {Case{QIMR_PAF_GRAY, 0}, Case{QIMR_PAF_GRAY, 2}, Case{QIMR_PAF_I420, 0},
                         Case{QIMR_PAF_NV12, 1}, Case{QIMR_PAF_NV21, 2}, Case{QIMR_PAF_YUYV, 0},
                         Case{QIMR_PAF_YUYV, 2}}) {
        LayoutImage a(c.format, W, H), b(c.format, W, H), out(c.format, W, H);
        a.randomise(5);
        b.randomise(6);
        const QimrRect rc = whole(a);
        bool sawFailure = false, sawSuccess = false;
        for (uint32_t bytes = 64; bytes < 6000 && !sawSuccess; bytes += 24) {
            TestHeap heap(bytes);
            const uint32_t res = MPL_AntiGhostBlend(&a.img, &b.img, &rc, &rc, &out.img,
                                                    c.direction, nullptr, 0, heap.mgr);
            ASSERT_TRUE(res == 0u || res == 4u) << res;
            (res ? sawFailure : sawSuccess) = true;
            ASSERT_TRUE(heap.all_free()) << std::hex << c.format << std::dec << " " << bytes;
        }
        EXPECT_TRUE(sawFailure);
        EXPECT_TRUE(sawSuccess) << std::hex << c.format;
    }
    // An empty overlap fails in the seam search.
    LayoutImage a(QIMR_PAF_GRAY, 8, 8), out(QIMR_PAF_GRAY, 8, 8);
    const QimrRect empty{3, 0, 3, 8};
    LogCapture log;
    EXPECT_EQ(MPL_AntiGhostBlend(&a.img, &a.img, &empty, &empty, &out.img, 0, nullptr, 0, nullptr),
              2u);
    EXPECT_TRUE(log.contains("GetOverlapMinPath_T2B error.\n"));
}

}  // namespace
