// Self-correlation, gradient and difference maps and the packed 4:2:2 Gaussian reduction, checked
// against references written from the neighbourhood rules, with planes sized exactly so that the
// address sanitizer catches any read outside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "support/log_capture.h"
#include "tests/image/grey_test_images.h"
#include "zvt_image.h"

namespace {

using zvt_test::LogCapture;

using zvt_test::random_high_bytes;

QimrImage wrap(uint32_t fmt, int w, int h, int pitch, uint8_t* p) {
    return zvt_test::wrap_plane(fmt, w, h, pitch, p);
}

// ---- self-correlation ----

std::vector<int16_t> ref_self(const std::vector<uint8_t>& p, int w, int h, int pitch) {
    // The map uses the image's pitch, counted in 16-bit entries. The fill value stays in the
    // padding columns, so comparing whole maps also checks that the library leaves them alone.
    std::vector<int16_t> out(size_t(pitch) * h, 0x5555);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Only neighbours inside the image are summed and counted, so away from the borders
            // the mean is over 9 pixels, on an edge over 6 and in a corner over 4. Padding columns
            // never count as neighbours.
            int sum = 0, n = 0;
            for (int yy = y - 1; yy <= y + 1; ++yy)
                for (int xx = x - 1; xx <= x + 1; ++xx)
                    if (xx >= 0 && xx < w && yy >= 0 && yy < h) sum += p[yy * pitch + xx], ++n;
            out[y * pitch + x] = int16_t(p[y * pitch + x] - sum / n);
        }
    return out;
}

TEST(SelfCorrelationMap, WorkedExamples) {
    const int w = 7, h = 6;
    std::vector<uint8_t> p(w * h, 0);
    // Filled with a value no pixel difference can reach, so an entry that was not written cannot
    // pass for a zero.
    std::vector<int16_t> map(w * h, 0x5555);
    p[3 * w + 3] = 90;
    QimrImage img = wrap(QIMR_PAF_GRAY, w, h, w, p.data());
    ASSERT_EQ(MPL_LuminanceSelfCorrelationMatrix(&img, map.data()), 0u);
    // The lone 90 gives a window mean of 90 / 9 = 10, hence 90 - 10 = 80 here and 0 - 10 = -10 at
    // its eight neighbours, whose windows also lie fully inside the image.
    EXPECT_EQ(map[3 * w + 3], 80);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) {
                EXPECT_EQ(map[(3 + dy) * w + 3 + dx], -10);
            }
    EXPECT_EQ(map[0], 0);

    std::fill(p.begin(), p.end(), 0);
    p[0] = 90;
    ASSERT_EQ(MPL_LuminanceSelfCorrelationMatrix(&img, map.data()), 0u);
    // A corner window holds four pixels, so the mean is 90 / 4 = 22 after truncation and the entry
    // is 68.
    EXPECT_EQ(map[0], 90 - (90 >> 2));

    std::fill(p.begin(), p.end(), 77);
    ASSERT_EQ(MPL_LuminanceSelfCorrelationMatrix(&img, map.data()), 0u);
    EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](int16_t v) { return v == 0; }));
}

TEST(SelfCorrelationMap, MatchesReferenceWithPitchAndEveryLumaFormat) {
    const int w = 13, h = 9, pitch = 16;
    const auto p = random_high_bytes(size_t(pitch) * h, 11);
    const auto want = ref_self(p, w, h, pitch);
    // The same bytes are wrapped under each format and must give one and the same map, since only
    // the luma plane counts.
    for (uint32_t fmt : {QIMR_PAF_GRAY, QIMR_PAF_I420, QIMR_PAF_YV24, QIMR_PAF_NV21, QIMR_PAF_LPI422H2}) {
        std::vector<int16_t> map(size_t(pitch) * h, 0x5555);
        QimrImage img = wrap(fmt, w, h, pitch, const_cast<uint8_t*>(p.data()));
        ASSERT_EQ(MPL_LuminanceSelfCorrelationMatrix(&img, map.data()), 0u);
        EXPECT_EQ(map, want) << zvt_test::hex(fmt);
    }
}

TEST(SelfCorrelationMap, RefusesNullAndNonLumaFormats) {
    LogCapture log;
    uint8_t px[4] = {};
    int16_t map[4];
    QimrImage img = wrap(QIMR_PAF_YUYV, 2, 2, 2, px);
    EXPECT_EQ(MPL_LuminanceSelfCorrelationMatrix(nullptr, map), 2u);
    // The image has a refused format as well, so getting 2 here shows that null pointers are
    // checked before the format.
    EXPECT_EQ(MPL_LuminanceSelfCorrelationMatrix(&img, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n", "libVideoZVT", 6));
    EXPECT_EQ(MPL_LuminanceSelfCorrelationMatrix(&img, map), 3u);
    EXPECT_TRUE(log.contains("Protect color format error.\n"));
}

// ---- gradient ----

// The rules written out: a missing neighbour column is the pixel's own column, a missing row its
// own row.
std::vector<uint8_t> ref_gradient(const std::vector<uint8_t>& p, int w, int h, int pitch) {
    // The output rows are packed to the width, whatever the source pitch.
    std::vector<uint8_t> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Repeating the pixel's own column or row at a border keeps each read inside the
            // plane. In an image one column wide both neighbours are the pixel itself and gx is 0;
            // with one row, gy is 0.
            const int xl = x == 0 ? x : x - 1, xr = x == w - 1 ? x : x + 1;
            const int yt = y == 0 ? y : y - 1, yb = y == h - 1 ? y : y + 1;
            auto P = [&](int xx, int yy) { return int(p[yy * pitch + xx]); };
            const int gx = (P(xr, yt) + 2 * P(xr, y) + P(xr, yb)) - (P(xl, yt) + 2 * P(xl, y) + P(xl, yb));
            const int gy = (P(xl, yb) + 2 * P(x, yb) + P(xr, yb)) - (P(xl, yt) + 2 * P(x, yt) + P(xr, yt));
            // Half the sum of both magnitudes, capped at 254, so 255 never appears in the map. A
            // full step from 0 to 255 gives gx = 4 * 255 = 1020, halved to 510 and then capped.
            out[y * w + x] = uint8_t(std::min((std::abs(gx) + std::abs(gy)) >> 1, 254));
        }
    return out;
}

TEST(GradientMap, ConstantAndStep) {
    const int w = 8, h = 5;
    std::vector<uint8_t> p(w * h, 42), map(w * h, 0xAA);
    QimrImage img = wrap(QIMR_PAF_GRAY, w, h, w, p.data());
    ASSERT_EQ(MPL_LuminanceGradientMatrix(&img, map.data()), 0u);
    EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](uint8_t v) { return v == 0; }));
    // The step lies between columns 3 and 4, and both of these see it in their neighbourhood.
    // Columns 0 and 7 have only equal neighbours, so they also check that repeating the border
    // column creates no false edge.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * w + x] = x < 4 ? 0 : 255;
    ASSERT_EQ(MPL_LuminanceGradientMatrix(&img, map.data()), 0u);
    for (int y = 0; y < h; ++y) {
        EXPECT_EQ(map[y * w + 3], 254);
        EXPECT_EQ(map[y * w + 4], 254);
        EXPECT_EQ(map[y * w + 0], 0);
        EXPECT_EQ(map[y * w + 7], 0);
    }
}

TEST(GradientMap, MatchesReferenceIncludingCornersAndThinImages) {
    struct Size {
        int w, h, pitch;
    };
    // The 12 x 5 case has a pitch of 15, which tells a map packed by width from one that follows
    // the pitch. The last two sizes have a single column and a single row, where both neighbours
    // on one axis are missing.
    for (Size s : {Size{9, 7, 9}, Size{12, 5, 15}, Size{2, 2, 2}, Size{1, 4, 1}, Size{5, 1, 5}}) {
        // Exactly pitch * h bytes: no read outside the plane goes unnoticed.
        const auto p = random_high_bytes(size_t(s.pitch) * s.h, 12 + s.w);
        std::vector<uint8_t> map(size_t(s.w) * s.h);
        QimrImage img = wrap(QIMR_PAF_NV12, s.w, s.h, s.pitch, const_cast<uint8_t*>(p.data()));
        ASSERT_EQ(MPL_LuminanceGradientMatrix(&img, map.data()), 0u);
        EXPECT_EQ(map, ref_gradient(p, s.w, s.h, s.pitch)) << s.w << "x" << s.h;
    }
}

TEST(GradientMap, RefusesNullAndNonLumaFormats) {
    LogCapture log;
    uint8_t px[4] = {}, map[4];
    QimrImage img = wrap(QIMR_PAF_RGB888, 2, 2, 2, px);
    // The format is wrong too, so the null map must be noticed first.
    EXPECT_EQ(MPL_LuminanceGradientMatrix(&img, nullptr), 2u);
    EXPECT_EQ(MPL_LuminanceGradientMatrix(&img, map), 3u);
    EXPECT_TRUE(log.contains("MPL_LuminanceGradientMatrix pixel format error.\n"));
}

// ---- difference matrix ----

TEST(DifferenceMatrix, CommonSizeOfTwoRectangles) {
    const int w = 16, h = 12;
    const auto p1 = random_high_bytes(w * h, 13), p2 = random_high_bytes(w * h, 14);
    QimrImage a = wrap(QIMR_PAF_GRAY, w, h, w, const_cast<uint8_t*>(p1.data()));
    QimrImage b = wrap(QIMR_PAF_GRAY, w, h, w, const_cast<uint8_t*>(p2.data()));
    const QimrRect r1{2, 1, 12, 7}, r2{5, 3, 13, 12};  // 10 x 6 and 8 x 9
    // The compared area is the smaller width by the smaller height, 8 x 6, which fills 48 entries.
    // The buffer has room for all 60 pixels of the first rectangle, and the 12 left over must keep
    // their fill value.
    std::vector<uint8_t> m(60, 0xEE);
    ASSERT_EQ(MPL_LuminanceDifferenceMatrix(&a, &b, &r1, &r2, w, w, m.data(), nullptr), 0u);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(m[y * 8 + x], std::abs(p1[(1 + y) * w + 2 + x] - p2[(3 + y) * w + 5 + x]));
    for (int i = 48; i < 60; ++i) EXPECT_EQ(m[i], 0xEE);
}

TEST(DifferenceMatrix, PackedSamplesInStorageOrder) {
    // Two 4-pixel rows of each packed group; region left 1 in image 1, 0 in image 2.
    uint8_t a[8] = {10, 20, 30, 40, 50, 60, 70, 80}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        uint32_t fmt;
        int left1;
        int offA[2];  // byte offsets of samples 0 and 1 in image 1
        int offB[2];
    };
    // A left edge of 1 skips one two-byte pixel, so YUYV samples sit at bytes 2 and 4 and UYVY
    // samples at 3 and 5. The YYUV case starts on a group boundary, where the two luma bytes are
    // adjacent.
    const Case cases[] = {
        {QIMR_PAF_YUYV, 1, {2, 4}, {0, 2}},
        {QIMR_PAF_YVYU2, 1, {2, 4}, {0, 2}},
        {QIMR_PAF_UYVY, 1, {3, 5}, {1, 3}},
        {QIMR_PAF_VYUY2, 1, {3, 5}, {1, 3}},
        {QIMR_PAF_YYUV, 0, {0, 1}, {0, 1}},
    };
    for (const Case& c : cases) {
        QimrImage ia = wrap(c.fmt, 4, 1, 8, a), ib = wrap(c.fmt, 4, 1, 8, b);
        const QimrRect r1{c.left1, 0, c.left1 + 2, 1}, r2{0, 0, 2, 1};
        uint8_t m[2];
        ASSERT_EQ(MPL_LuminanceDifferenceMatrix(&ia, &ib, &r1, &r2, 8, 8, m, nullptr), 0u);
        // No absolute value is needed because each sample used from image 1 is larger than its
        // partner: for YUYV the results are 30 - 1 = 29 and 50 - 3 = 47.
        EXPECT_EQ(m[0], a[c.offA[0]] - b[c.offB[0]]) << zvt_test::hex(c.fmt);
        EXPECT_EQ(m[1], a[c.offA[1]] - b[c.offB[1]]) << zvt_test::hex(c.fmt);
    }
}

TEST(DifferenceMatrix, MismatchedOrUnknownFormatsWriteNothing) {
    LogCapture log;
    uint8_t px[16] = {}, m[16];
    std::fill(std::begin(m), std::end(m), 0xEE);
    // The two formats differ only in chroma order, yet they count as a mismatch. Such a call
    // returns 0 without writing or logging, so a caller cannot tell from the result that no map
    // was made.
    QimrImage a = wrap(QIMR_PAF_NV21, 4, 4, 4, px), b = wrap(QIMR_PAF_NV12, 4, 4, 4, px);
    EXPECT_EQ(MPL_LuminanceDifferenceMatrix(&a, &b, nullptr, nullptr, 4, 4, m, nullptr), 0u);
    a.u32PixelFormat = b.u32PixelFormat = QIMR_PAF_RGB888;
    EXPECT_EQ(MPL_LuminanceDifferenceMatrix(&a, &b, nullptr, nullptr, 4, 4, m, nullptr), 0u);
    a.u32PixelFormat = b.u32PixelFormat = QIMR_PAF_GRAY;
    b.i32Height = 0;
    EXPECT_EQ(MPL_LuminanceDifferenceMatrix(&a, &b, nullptr, nullptr, 4, 4, m, nullptr), 0u);
    EXPECT_TRUE(std::all_of(std::begin(m), std::end(m), [](uint8_t v) { return v == 0xEE; }));
    // This has to come before the null calls below, which do log.
    EXPECT_TRUE(log.records().empty());
    EXPECT_EQ(MPL_LuminanceDifferenceMatrix(&a, nullptr, nullptr, nullptr, 4, 4, m, nullptr), 2u);
    EXPECT_EQ(MPL_LuminanceDifferenceMatrix(&a, &b, nullptr, nullptr, 4, 4, nullptr, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
}

// An empty image of the library's own has no plane: a 0 x 60 overlap reads nothing and succeeds;
// a rectangle reaching outside its image is refused with nothing written.
TEST(DifferenceMatrix, EmptyImagesAndRectanglesOutsideTouchNoPlane) {
    LogCapture log;
    QimrImage* e = MPL_CreateMatrix(QIMR_PAF_GRAY, 0, 60, 0, 0, nullptr);
    ASSERT_NE(e, nullptr);
    uint8_t m[64];
    std::fill(std::begin(m), std::end(m), 0xEE);
    EXPECT_EQ(MPL_LuminanceDifferenceMatrix(e, e, nullptr, nullptr, 0, 0, m, nullptr), 0u);
    MPL_ReleaseMatrix(&e, nullptr);
    uint8_t px[16] = {};
    QimrImage a = wrap(QIMR_PAF_GRAY, 4, 4, 4, px);
    // All three rectangles are 2 x 2, so only their position can cause the refusal: one passes the
    // right edge of a 4-pixel row, the other starts a row above the image. Each is tried in a
    // different argument slot, so both rectangles must be checked.
    const QimrRect in{0, 0, 2, 2}, right{3, 0, 5, 2}, above{0, -1, 2, 1};
    EXPECT_EQ(MPL_LuminanceDifferenceMatrix(&a, &a, &in, &right, 4, 4, m, nullptr), 2u);
    EXPECT_EQ(MPL_LuminanceDifferenceMatrix(&a, &a, &above, &in, 4, 4, m, nullptr), 2u);
    EXPECT_TRUE(std::all_of(std::begin(m), std::end(m), [](uint8_t v) { return v == 0xEE; }));
    EXPECT_TRUE(log.contains("The value should be true.\n"));
}

// ---- Gaussian reduction of packed luma ----

// Reference: luma sample s(i, j), kernel [1 2 1] x [1 2 1] / 16 with the last column folding its
// right neighbour onto the left one, and the last row (of two or more) its lower one.
std::vector<uint8_t> ref_pyrdown(const std::vector<uint8_t>& src, int pitch, int lumaOff, int ox,
                                 int oy, int w, int h) {
    // The origin counts in pixels of two bytes each, and lumaOff then picks the luma byte within
    // the pixel.
    auto s = [&](int i, int j) { return int(src[(oy + j) * pitch + 2 * (ox + i) + lumaOff]); };
    std::vector<uint8_t> out(size_t(w) * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Destination row r covers source rows 2r to 2r + 2, centred on 2r + 1. In the last
            // row the outer weight goes back to row 2r, so 15 rows over a source of 30 read rows
            // 28, 29, 28 and never row 30. A destination of one row does read its third source row
            // here, so callers of this helper must provide one.
            const int rows[3] = {2 * r, 2 * r + 1, (r == h - 1 && h >= 2) ? 2 * r : 2 * r + 2};
            // The last column folds even when it is the only one: with width 1 the columns read
            // are 0, 1, 0.
            const int cols[3] = {2 * c, 2 * c + 1, c == w - 1 ? 2 * c : 2 * c + 2};
            const int k[3] = {1, 2, 1};
            int sum = 0;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) sum += k[a] * k[b] * s(cols[b], rows[a]);
            // The weights add up to 16, so adding 8 before the shift rounds to nearest. The
            // largest sum, 16 * 255 + 8 = 4088, still shifts down to 255, so the cast loses
            // nothing.
            out[r * w + c] = uint8_t((sum + 8) >> 4);
        }
    return out;
}

TEST(PackedGaussReduction, ConstantLumaStaysConstant) {
    const int sw = 64, sh = 48, pitch = 2 * sw;
    std::vector<uint8_t> src(size_t(pitch) * sh);
    // Chroma is set to a different value from luma, so a kernel that touched any chroma byte would
    // give more than 100.
    for (size_t i = 0; i < src.size(); ++i) src[i] = (i & 1) ? 200 : 100;  // YUYV: luma 100
    std::vector<uint8_t> dst(32 * 24, 0);
    QimrImage s = wrap(QIMR_PAF_YUYV, sw, sh, pitch, src.data());
    QimrImage d = wrap(QIMR_PAF_GRAY, 32, 24, 32, dst.data());
    ASSERT_EQ(MPL_PyrDown_Gauss3x3_422CtoGray(&s, nullptr, &d), 0u);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 100; }));
}

TEST(PackedGaussReduction, MatchesReferenceForEveryOrderAndOrigin) {
    const int sw = 40, sh = 30, pitch = 2 * sw + 6;
    const auto src = random_high_bytes(size_t(pitch) * sh, 15);
    struct Case {
        uint32_t fmt;
        int lumaOff;
        int ox, oy, w, h;
        int dstPitch;
    };
    // The cases at origin 0, 0 with 20 x 15 use the whole 40 x 30 source, so folding is what keeps
    // them inside it. The 1 x 1 case has further source rows below it and reads a real third row,
    // while the two-row case folds only its second row.
    const Case cases[] = {
        {QIMR_PAF_YUYV, 0, 0, 0, 20, 15, 20},  {QIMR_PAF_YVYU, 0, 3, 2, 15, 12, 40},
        {QIMR_PAF_UYVY, 1, 0, 0, 20, 15, 20},  {QIMR_PAF_VYUY, 1, 5, 1, 17, 14, 17},
        {QIMR_PAF_YUYV, 0, 1, 1, 1, 1, 1},     {QIMR_PAF_UYVY, 1, 0, 0, 20, 2, 20},
    };
    for (const Case& c : cases) {
        // The buffer is sized by width, not by destination pitch. The case of width 15 and pitch
        // 40 has 15 * 12 + 8 = 188 bytes, so output spaced by the pitch would run past the end.
        // The eight extra bytes keep the fill value that is checked below.
        std::vector<uint8_t> dst(size_t(c.w) * c.h + 8, 0xEE);
        QimrImage s = wrap(c.fmt, sw, sh, pitch, const_cast<uint8_t*>(src.data()));
        QimrImage d = wrap(QIMR_PAF_GRAY, c.w, c.h, c.dstPitch, dst.data());
        const QimrPoint o{c.ox, c.oy};
        ASSERT_EQ(MPL_PyrDown_Gauss3x3_422CtoGray(&s, &o, &d), 0u);
        const auto want = ref_pyrdown(src, pitch, c.lumaOff, c.ox, c.oy, c.w, c.h);
        // Packed rows of the destination width whatever its pitch; nothing past them.
        EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin())) << zvt_test::hex(c.fmt);
        EXPECT_EQ(dst[want.size()], 0xEE);
    }
}

// A one-row destination over a source of exactly two rows folds like a last row instead of
// reading a third row that is not there.
TEST(PackedGaussReduction, SingleRowOverTwoSourceRowsStaysInside) {
    const int sw = 8, pitch = 16;
    // Exactly two rows of storage, so reading a third row would leave the buffer.
    auto src = random_high_bytes(size_t(pitch) * 2, 16);
    uint8_t dst[4];
    QimrImage s = wrap(QIMR_PAF_YUYV, sw, 2, pitch, src.data());
    QimrImage d = wrap(QIMR_PAF_GRAY, 4, 1, 4, dst);
    ASSERT_EQ(MPL_PyrDown_Gauss3x3_422CtoGray(&s, nullptr, &d), 0u);
    // The expected values are worked out here because ref_pyrdown reads a third row when the
    // height is 1.
    for (int c = 0; c < 4; ++c) {
        auto sm = [&](int i, int j) { return int(src[j * pitch + 2 * i]); };
        const int c2 = c == 3 ? 2 * c : 2 * c + 2;
        auto row = [&](int j) { return sm(2 * c, j) + 2 * sm(2 * c + 1, j) + sm(c2, j); };
        // Row 0 takes the weight of the absent row 2 as well, so both rows weigh 2 and the total
        // is still 16.
        EXPECT_EQ(dst[c], (2 * row(0) + 2 * row(1) + 8) >> 4);
    }
}

TEST(PackedGaussReduction, ChecksInOrder) {
    LogCapture log;
    std::vector<uint8_t> src(64 * 48 * 2), dst(32 * 24);
    QimrImage s = wrap(QIMR_PAF_YUYV, 64, 48, 128, src.data());
    // Wrong in two ways at once, to show which check comes first: the format is not grey, and 33
    // columns would need 66 source columns where there are 64.
    QimrImage d = wrap(QIMR_PAF_NV21, 33, 24, 33, dst.data());
    EXPECT_EQ(MPL_PyrDown_Gauss3x3_422CtoGray(nullptr, nullptr, &d), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
    // Format first, then sizes.
    EXPECT_EQ(MPL_PyrDown_Gauss3x3_422CtoGray(&s, nullptr, &d), 3u);
    EXPECT_TRUE(log.contains("pDstImage pixel format error.\n"));
    d.u32PixelFormat = QIMR_PAF_GRAY;
    EXPECT_EQ(MPL_PyrDown_Gauss3x3_422CtoGray(&s, nullptr, &d), 2u);
    EXPECT_TRUE(log.contains("Image size error.\n"));
    // Now 32 columns need exactly the 64 available, so the source format is the only thing left to
    // refuse.
    d.i32Width = 32;
    s.u32PixelFormat = QIMR_PAF_YUYV2;
    EXPECT_EQ(MPL_PyrDown_Gauss3x3_422CtoGray(&s, nullptr, &d), 3u);
    EXPECT_TRUE(log.contains("pSrcImage pixel format error.\n"));
    // A destination without columns writes nothing.
    s.u32PixelFormat = QIMR_PAF_YUYV;
    d.i32Width = 0;
    std::fill(dst.begin(), dst.end(), 0xEE);
    EXPECT_EQ(MPL_PyrDown_Gauss3x3_422CtoGray(&s, nullptr, &d), 0u);
    EXPECT_EQ(dst[0], 0xEE);
}

}  // namespace
