// Colour and luminance adjustment: the sharpen against a whole-image reference of the blur and
// boost for every packed luma layout, the dim (saturating gains, odd sizes inside the planes), the
// table replacement and the linear table ramps against their formulas, and the luminance curve's
// worked values.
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

// Byte of the luma of pixel x inside a packed row, per format.
int32_t packed_luma_byte(uint32_t f, int32_t x) {
    // Two pixels share a group of four bytes, so x / 2 picks the group and the low bit picks the
    // luma within it. For UYVY, pixel 5 gives group 8 and offset 3, hence byte 11.
    const int32_t group = 4 * (x / 2), odd = x & 1;
    switch (f) {
        case QIMR_PAF_YUYV:
        case QIMR_PAF_YVYU: return group + (odd ? 2 : 0);
        case QIMR_PAF_UYVY:
        case QIMR_PAF_VYUY: return group + (odd ? 3 : 1);
        // In the layouts ending in 2 the pair is swapped: the even pixel has the higher luma byte
        // and the odd pixel the lower one.
        case QIMR_PAF_YUYV2:
        case QIMR_PAF_YVYU2: return group + (odd ? 0 : 2);
        case QIMR_PAF_UYVY2:
        case QIMR_PAF_VYUY2: return group + (odd ? 1 : 3);
        case QIMR_PAF_YYUV: return group + odd;
        // No byte offset inside a region equals -1, so an unlisted format would match nothing in
        // the comparison loop. It must not be used to index a row.
        default: return -1;
    }
}

// Expected luma of a sharpened w x h region (luma L, row-major) for a strength.
std::vector<int32_t> sharpen_reference(const std::vector<int32_t>& L, int32_t w, int32_t h,
                                       int32_t strength) {
    // The output starts as a copy, so the two outer rows and columns keep their input. The outer
    // columns of bh stay zero, which is harmless because the second pass skips the same columns.
    std::vector<int32_t> bh(L.size(), 0), out = L;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 2; x < w - 2; ++x) {
            const int32_t* l = &L[size_t(y * w)];
            // The weights 1, 4, 6, 4, 1 add up to 16, so the shift by 4 normalises. Each pass
            // truncates by itself, so swapping the horizontal and vertical passes could change the
            // result. Every row is blurred here because the vertical pass reads two rows above and
            // below.
            bh[size_t(y * w + x)] = (l[x - 2] + 4 * l[x - 1] + 6 * l[x] + 4 * l[x + 1] + l[x + 2]) >> 4;
        }
    // The dead zone narrows as strength grows: 40 gives 3, 100 gives 0, and -30 gives 5 because
    // -30 / 25 truncates to -1.
    const int32_t t = 4 - strength / 25;
    for (int32_t y = 2; y < h - 2; ++y)
        for (int32_t x = 2; x < w - 2; ++x) {
            auto b = [&](int32_t yy) { return bh[size_t(yy * w + x)]; };
            const int32_t v = (b(y - 2) + 4 * b(y - 1) + 6 * b(y) + 4 * b(y + 1) + b(y + 2)) >> 4;
            const int32_t d = L[size_t(y * w + x)] - v;
            // Both comparisons are strict, so a difference of exactly t leaves the pixel alone.
            if (d > t || d < -t) {
                // With strength 40 and d = 10 the boost is 4000 >> 8 = 15. With strength -30 it is
                // -3000 >> 8 = -12, as the shift rounds down; a negative strength pulls the pixel
                // towards the blur.
                const int64_t boost = (int64_t(10) * strength * d) >> 8;
                out[size_t(y * w + x)] =
                    int32_t(std::clamp<int64_t>(L[size_t(y * w + x)] + boost, 0, 255));
            }
        }
    return out;
}

TEST(Sharpen, MatchesTheReferenceForEveryPackedLayout) {
    for (uint32_t f : {QIMR_PAF_YUYV, QIMR_PAF_VYUY, QIMR_PAF_YUYV2, QIMR_PAF_UYVY2, QIMR_PAF_YYUV}) {
        for (int32_t strength : {40, 100, -30}) {
            const int32_t W = 30, H = 11;
            // From pixel 4 (byte 8, a 4-byte boundary), 14 wide: sharpened over 12 pixels.
            const QimrRect r{4, 1, 4 + 14, 1 + 9};
            // The width is cut down to a multiple of four, so 14 becomes 12 and the last two
            // columns of the rectangle must come back unchanged.
            const int32_t w = 12, h = 9;
            LayoutImage img(f, W, H, 64);
            img.randomise(f + uint32_t(strength + 50));
            const LayoutImage before(img);
            // The reference sees only the region, so the expected blur takes nothing from pixels
            // outside it. Region pixel 0 must start a four-byte group for packed_luma_byte to
            // apply, which the even left edge ensures.
            std::vector<int32_t> L(size_t(w * h));
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    L[size_t(y * w + x)] = before.at(0, 2 * r.left + packed_luma_byte(f, x), r.top + y);
            const auto want = sharpen_reference(L, w, h, strength);
            ASSERT_EQ(MPL_Sharppen(&img.img, &r, strength, nullptr), 0);
            // The loop covers the full 64-byte pitch, not just the 60 bytes of pixels, so writes
            // to chroma, to row padding or outside the rectangle are caught as well.
            for (int32_t y = 0; y < H; ++y)
                for (int32_t b = 0; b < 64; ++b) {
                    int32_t expect = before.at(0, b, y);
                    const int32_t rel = b - 2 * r.left, ry = y - r.top;
                    // A byte expects the sharpened value only if it is the luma of some region
                    // pixel; any other byte keeps its value from the copy.
                    if (rel >= 0 && rel < 2 * w && ry >= 0 && ry < h)
                        for (int32_t x = 0; x < w; ++x)
                            if (packed_luma_byte(f, x) == rel) expect = want[size_t(ry * w + x)];
                    ASSERT_EQ(img.at(0, b, y), expect)
                        << std::hex << f << std::dec << " s" << strength << " byte " << b << "," << y;
                }
        }
    }
}

TEST(Sharpen, SmallRegionsAndChecks) {
    LayoutImage img(QIMR_PAF_YUYV, 16, 16);
    img.randomise(3);
    const LayoutImage before(img);
    // The five-tap blur leaves a border of two on each side, so four columns or four rows have no
    // inner pixel. Such regions succeed without a change.
    const QimrRect narrow{0, 0, 7, 16}, low{0, 0, 16, 4};
    EXPECT_EQ(MPL_Sharppen(&img.img, &narrow, 50, nullptr), 0);  // 4 pixels after rounding
    EXPECT_EQ(MPL_Sharppen(&img.img, &low, 50, nullptr), 0);
    EXPECT_EQ(img.plane_bytes(0), before.plane_bytes(0));

    LogCapture log;
    // Strength 0 returns success before the image is looked at, so even a null image passes; the
    // next call shows null refused once there is work to do.
    EXPECT_EQ(MPL_Sharppen(nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(MPL_Sharppen(nullptr, nullptr, 5, nullptr), 2);
    EXPECT_TRUE(log.contains("Protect error.\n"));
    LayoutImage nv(QIMR_PAF_NV21, 16, 16);
    EXPECT_EQ(MPL_Sharppen(&nv.img, nullptr, 5, nullptr), 3);
    EXPECT_TRUE(log.contains("unsupport pixel format for sharpen\n"));

    // A pitch that is not a multiple of 4 is found on the second row, before anything is written.
    LayoutImage odd(QIMR_PAF_YUYV, 16, 16, 34);
    odd.randomise(4);
    const LayoutImage oddBefore(odd);
    // Clearing first makes sure the message matched below comes from this call.
    log.clear();
    EXPECT_EQ(MPL_Sharppen(&odd.img, nullptr, 60, nullptr), 2);
    EXPECT_TRUE(log.contains("The value should be true.\n"));
    EXPECT_EQ(odd.plane_bytes(0), oddBefore.plane_bytes(0));

    // Scratch blocks that cannot be had: 4, image unchanged, both blocks back.
    for (uint32_t bytes : {64u, 120u}) {
        TestHeap heap(bytes);
        EXPECT_EQ(MPL_Sharppen(&img.img, nullptr, 50, heap.mgr), 4);
        EXPECT_TRUE(heap.all_free());
        // The earlier calls left img as it was, so the first copy still serves as the reference.
        EXPECT_EQ(img.plane_bytes(0), before.plane_bytes(0));
    }
}

TEST(DimAdjust, HalvesLumaOfTheRectangleOnly) {
    LayoutImage img(QIMR_PAF_NV21, 12, 8);
    img.randomise(8);
    const LayoutImage before(img);
    // The first gain scales luma, the other two the alternating chroma bytes. Gains of 1 must
    // leave the chroma plane identical.
    const float gains[3] = {0.5f, 1.0f, 1.0f};
    const QimrRect r{2, 2, 9, 7};
    ASSERT_EQ(MPL_DimAdjust(&img.img, &r, gains, nullptr), 0);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            const bool in = x >= 2 && x < 9 && y >= 2 && y < 7;
            EXPECT_EQ(img.at(0, x, y), in ? before.at(0, x, y) / 2 : before.at(0, x, y));
        }
    EXPECT_EQ(img.plane_bytes(1), before.plane_bytes(1));

    LayoutImage i420(QIMR_PAF_I420, 12, 8);
    i420.randomise(9);
    const LayoutImage i420Before(i420);
    // A planar I420 image is accepted with 0, yet its luma stays as it was despite the gain of
    // 0.5.
    EXPECT_EQ(MPL_DimAdjust(&i420.img, nullptr, gains, nullptr), 0);
    EXPECT_EQ(i420.plane_bytes(0), i420Before.plane_bytes(0));
    LogCapture log;
    EXPECT_EQ(MPL_DimAdjust(nullptr, nullptr, gains, nullptr), 2);
    EXPECT_EQ(MPL_DimAdjust(&img.img, nullptr, nullptr, nullptr), 2);
}

TEST(DimAdjust, ChromaPairsOfOddRectanglesAndSaturatingGains) {
    // Rectangle 5 wide from column 2: chroma bytes 2 .. 7 (the last pair's second byte too),
    // scaled by gains 1 and 2 alternately; 4 rows give chroma rows 1 and 2.
    LayoutImage img(QIMR_PAF_NV12, 12, 8);
    img.fill(0, [](int32_t, int32_t) { return uint8_t(200); });
    img.fill(1, [](int32_t x, int32_t) { return uint8_t(100 + x); });
    // The gains differ in each position, so using one for the wrong byte would show up in the
    // expected values.
    const float gains[3] = {2.0f, 0.5f, 3.0f};
    const QimrRect r{2, 2, 7, 6};
    ASSERT_EQ(MPL_DimAdjust(&img.img, &r, gains, nullptr), 0);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            const bool in = x >= 2 && x < 7 && y >= 2 && y < 6;
            EXPECT_EQ(img.at(0, x, y), in ? 255 : 200) << x << "," << y;  // 400 saturates
        }
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            const int32_t v = 100 + x;
            // The right edge 7 falls inside the pair at bytes 6 and 7, so the range runs to 8.
            // Luma rows 2 to 5 halve to chroma rows 1 and 2.
            const bool in = x >= 2 && x < 8 && (y == 1 || y == 2);
            // Even bytes take gain 0.5 and odd bytes gain 3: byte 2 goes from 102 to 51, while
            // byte 3 would be 309 and saturates at 255.
            const int32_t want = !in ? v : ((x & 1) ? std::min(3 * v, 255) : v / 2);
            EXPECT_EQ(img.at(1, x, y), want) << x << "," << y;
        }
}

TEST(DimAdjust, OddImageSizesStayInsideThePlanes) {
    // 7 x 5: the last luma row has no chroma row and the last column's pair is cut short.
    LayoutImage img(QIMR_PAF_NV21, 7, 5);
    img.fill(0, [](int32_t, int32_t) { return uint8_t(80); });
    img.fill(1, [](int32_t, int32_t) { return uint8_t(80); });
    const float gains[3] = {0.5f, 0.5f, 0.5f};
    ASSERT_EQ(MPL_DimAdjust(&img.img, nullptr, gains, nullptr), 0);
    EXPECT_TRUE(img.guards_intact());
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(img.at(0, x, y), 40);
    // Five luma rows give only two chroma rows. Byte 6 is the first half of a pair whose second
    // half lies past the width, and it must still be scaled.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(img.at(1, x, y), 40);
    // A rectangle reaching outside the image is cut to it.
    const QimrRect far{-4, -3, 20, 30};
    ASSERT_EQ(MPL_DimAdjust(&img.img, &far, gains, nullptr), 0);
    EXPECT_TRUE(img.guards_intact());
    // The bottom right luma pixel has now been halved twice, from 80 to 40 to 20, so the clipped
    // rectangle still reaches the last row and column.
    EXPECT_EQ(img.at(0, 6, 4), 20);
}

TEST(ColorReplace, ChangesOnlyLuma) {
    uint8_t invert[256], identity[256];
    for (int v = 0; v < 256; ++v) {
        invert[v] = uint8_t(255 - v);
        identity[v] = uint8_t(v);
    }
    for (uint32_t f : {QIMR_PAF_GRAY, QIMR_PAF_I420, QIMR_PAF_NV21, QIMR_PAF_I444, QIMR_PAF_YUYV,
                       QIMR_PAF_UYVY, QIMR_PAF_VYUY2}) {
        // The odd width 9 ends in the middle of a packed pair and of a chroma pair; 12 does not.
        for (int32_t W : {9, 12}) {
            LayoutImage img(f, W, 6, 32);
            img.randomise(f);
            const LayoutImage before(img);
            // The identity table runs first and must change nothing, so the inversion afterwards
            // still starts from the bytes held in before.
            ASSERT_EQ(ColorReplace(&img.img, identity), 0);
            EXPECT_EQ(img.plane_bytes(0), before.plane_bytes(0));
            ASSERT_EQ(ColorReplace(&img.img, invert), 0);
            // This range test relies on the packed format constants lying together between these
            // two values.
            const bool packed = f >= QIMR_PAF_YUYV && f <= QIMR_PAF_YYUV;
            // Only the parity of the luma byte matters here, because one table serves both pixels
            // of a pair; their order within the group makes no difference.
            const int32_t odd = f == QIMR_PAF_UYVY || f == QIMR_PAF_VYUY2;
            for (int32_t y = 0; y < 6; ++y)
                for (int32_t b = 0; b < 32; ++b) {
                    const bool luma = packed ? (b < 2 * W && (b & 1) == odd) : b < W;
                    EXPECT_EQ(img.at(0, b, y), luma ? 255 - before.at(0, b, y) : before.at(0, b, y))
                        << std::hex << f << std::dec << " " << b << "," << y;
                }
            for (int k = 1; k < img.plane_count(); ++k)
                EXPECT_EQ(img.plane_bytes(k), before.plane_bytes(k));
        }
    }
    LayoutImage yyuv(QIMR_PAF_YYUV, 8, 4);
    LogCapture log;
    EXPECT_EQ(ColorReplace(&yyuv.img, invert), 3);
    EXPECT_TRUE(log.contains("Color format protect!\n"));
    EXPECT_EQ(ColorReplace(nullptr, invert), 2);
    // The result is 2 rather than 3 although the format is unsupported too, so the null check on
    // the table comes before the format check.
    EXPECT_EQ(ColorReplace(&yyuv.img, nullptr), 2);
}

// The linear change from its formulas: Q23 weights, the signed form over groups of four and the
// unsigned form for the rest of the row in modes 0 and 1.
int32_t linear_reference(int32_t Y, int32_t T, int32_t x, int32_t y, int32_t w, int32_t h,
                         int32_t mode) {
    // Modes 0 and 1 ramp along x, modes 2 and 3 along y.
    const bool across = mode < 2;
    // The division truncates, so for a width of 5 the five steps add up to slightly less than one
    // in Q23.
    const int64_t s = (int64_t(1) << 23) / (across ? w : h);
    // Columns past the last full group of four use the unsigned form, which can round differently:
    // with w = 5, x = 4 and Y = T = 100 it gives 99, where the signed form gives 100. Merging the
    // two would break the exact comparison.
    if (across && x >= (w & ~3)) {
        const int64_t mix = mode == 0 ? int64_t(x) * Y + int64_t(w - x) * T
                                      : int64_t(x) * T + int64_t(w - x) * Y;
        return int32_t((mix * s) >> 23);
    }
    const int64_t wt = (across ? x : y) * s;
    // Even modes go from the table value T towards Y, odd modes from Y towards T. For mode 0 with
    // w = 4, x = 1, Y = 100 and T = 157, the weighted difference is -14.25, rounded down to -15,
    // giving 142.
    return mode % 2 == 0 ? int32_t(T + ((wt * (Y - T)) >> 23)) : int32_t(Y + ((wt * (T - Y)) >> 23));
}

TEST(LinearColorChange, FollowsTheRampFormulas) {
    uint8_t table[256];
    for (int v = 0; v < 256; ++v) table[v] = uint8_t(std::min(255, v * 3 / 2 + 7));
    for (uint32_t f : {QIMR_PAF_GRAY, QIMR_PAF_NV12, QIMR_PAF_YUYV, QIMR_PAF_UYVY2}) {
        for (int32_t mode = 0; mode < 4; ++mode) {
            // Width 4 has no leftover columns, 5 and 9 have one after one and two groups, and 7
            // has three.
            for (int32_t w : {4, 5, 7, 9}) {
                const int32_t W = 12, H = 7, h = 5;
                LayoutImage img(f, W, H);
                img.randomise(uint32_t(f + 31 * mode + w));
                const LayoutImage before(img);
                const QimrRect r{2, 1, 2 + w, 1 + h};
                ASSERT_EQ(LinearColorChange(&img.img, &r, table, mode), 0);
                const bool packed = f >= QIMR_PAF_YUYV && f <= QIMR_PAF_YYUV;
                const int32_t off = f == QIMR_PAF_UYVY2 ? 1 : 0;
                for (int32_t y = 0; y < H; ++y)
                    for (int32_t x = 0; x < W; ++x) {
                        const int32_t b = packed ? 2 * x + off : x;
                        const int32_t Y = before.at(0, b, y);
                        const bool in = x >= 2 && x < 2 + w && y >= 1 && y < 1 + h;
                        // The ramp is measured from the corner of the rectangle, so image
                        // coordinates are shifted by its left 2 and top 1.
                        const int32_t want =
                            in ? linear_reference(Y, table[Y], x - 2, y - 1, w, h, mode) : Y;
                        ASSERT_EQ(img.at(0, b, y), want)
                            << std::hex << f << std::dec << " mode " << mode << " w " << w << " "
                            << x << "," << y;
                    }
                // In mode 0 the first column has weight 0 for the original luma, so it must equal
                // the table entry exactly, whatever the rounding elsewhere.
                if (mode == 0)
                    for (int32_t y = 1; y < 1 + h; ++y) {
                        const int32_t b = packed ? 4 + off : 2;
                        EXPECT_EQ(img.at(0, b, y), table[before.at(0, b, y)]);
                    }
                // Mode 3 starts from the original luma, so the first row of the rectangle must be
                // unchanged.
                if (mode == 3)
                    for (int32_t x = 2; x < 2 + w; ++x) {
                        const int32_t b = packed ? 2 * x + off : x;
                        EXPECT_EQ(img.at(0, b, 1), before.at(0, b, 1));
                    }
            }
        }
    }
}

TEST(LinearColorChange, EmptyRegionsOtherModesAndFormats) {
    uint8_t table[256];
    // Halving alters any nonzero luma, so pixels touched by mistake would show in the comparison
    // below.
    for (int v = 0; v < 256; ++v) table[v] = uint8_t(v / 2);
    LayoutImage img(QIMR_PAF_GRAY, 10, 6);
    img.randomise(17);
    const LayoutImage before(img);
    // A right edge equal to or left of the left edge, or a bottom equal to the top, counts as an
    // empty region and succeeds without a change.
    const QimrRect noWidth{3, 0, 3, 6}, noHeight{0, 2, 10, 2}, inverted{6, 0, 2, 6};
    for (int32_t mode = 0; mode < 4; ++mode) {
        EXPECT_EQ(LinearColorChange(&img.img, &noWidth, table, mode), 0);
        EXPECT_EQ(LinearColorChange(&img.img, &noHeight, table, mode), 0);
        EXPECT_EQ(LinearColorChange(&img.img, &inverted, table, mode), 0);
    }
    // A mode outside 0 to 3 is no error: it returns 0 and leaves the image alone.
    EXPECT_EQ(LinearColorChange(&img.img, nullptr, table, 4), 0);
    EXPECT_EQ(img.plane_bytes(0), before.plane_bytes(0));
    LayoutImage yyuv(QIMR_PAF_YYUV, 8, 4);
    LogCapture log;
    EXPECT_EQ(LinearColorChange(&yyuv.img, nullptr, table, 0), 3);
    EXPECT_TRUE(log.contains("Color format protect!\n"));
    EXPECT_EQ(LinearColorChange(nullptr, nullptr, table, 0), 2);
}

TEST(LuminanceChange, CurveValues) {
    // One strength with the expected outputs for input luma 64, 128 and 192; the end points 0 and
    // 255 are fixed for each strength and checked separately.
    struct Case {
        double strength;
        int v64, v128, v192;
    };
    // A strength need not move all tones the same way: -1.3 lifts 64 to 72 but lowers 192 to 190,
    // while 0.5 lowers all three.
    const Case cases[] = {{-1.7, 80, 139, 194}, {-1.5, 76, 135, 192}, {-1.3, 72, 132, 190},
                          {-1.1, 69, 129, 188}, {0.5, 60, 122, 187}};
    for (const Case& c : cases) {
        // The image is rebuilt for each case because the curve is applied in place. The pitch of 6
        // exceeds the width of 4, and the luma array has one entry for each of those six bytes.
        LayoutImage img(QIMR_PAF_NV21, 4, 2, 6);
        const uint8_t luma[] = {0, 64, 128, 192, 255, 7};
        img.fill(0, [&](int32_t x, int32_t) { return luma[x]; });
        img.fill(1, [](int32_t, int32_t) { return uint8_t(128); });
        ASSERT_EQ(MPL_LuminanceChange(&img.img, c.strength, nullptr), 0);
        for (int32_t y = 0; y < 2; ++y) {
            EXPECT_EQ(img.at(0, 0, y), 0) << c.strength;
            EXPECT_EQ(img.at(0, 1, y), c.v64) << c.strength;
            EXPECT_EQ(img.at(0, 2, y), c.v128) << c.strength;
            EXPECT_EQ(img.at(0, 3, y), c.v192) << c.strength;
            EXPECT_EQ(img.at(0, 4, y), 255) << c.strength;  // past the width, still plane 0
        }
        EXPECT_EQ(img.at(1, 0, 0), 128);  // chroma untouched
        EXPECT_TRUE(img.guards_intact());
    }
}

TEST(LuminanceChange, ZeroOneAndNull) {
    LayoutImage img(QIMR_PAF_GRAY, 8, 3);
    img.randomise(21);
    const LayoutImage before(img);
    EXPECT_EQ(MPL_LuminanceChange(&img.img, 0.0, nullptr), 0);
    // Strength 0 succeeds even with a null image, so it is handled before the null check; the null
    // call with -1.1 below returns 2.
    EXPECT_EQ(MPL_LuminanceChange(nullptr, 0.0, nullptr), 0);
    LogCapture log;
    EXPECT_EQ(MPL_LuminanceChange(&img.img, 1.0, nullptr), 2);
    EXPECT_TRUE(log.contains("The value should be true.\n"));
    EXPECT_EQ(MPL_LuminanceChange(nullptr, -1.1, nullptr), 2);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
    // One comparison covers both calls on img: the strength of 0 and the refused strength of 1
    // must each leave it unchanged.
    EXPECT_EQ(img.plane_bytes(0), before.plane_bytes(0));
}

}  // namespace
