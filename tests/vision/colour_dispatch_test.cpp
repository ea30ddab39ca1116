/*
 * Checks how a pair of pixel formats maps to a converter id, how that id leads to a conversion,
 * and how an image height is cut into row bands. The table from id_cases() drives both the lookup
 * test and the conversion test, so a new id needs a row there to be covered. For conversions, one
 * source goes through mcvColorCvt and through the converter called directly, and the two outputs
 * must agree byte for byte. Refused conversions must give an error code and leave the destination
 * as it was. The band tests exercise split_bands alone and need no images.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/vision/colour_test_images.h"
#include "vision/colour_dispatch_internal.h"
#include "zvt_vision.h"

namespace {

using colour_test::id_cases;
using colour_test::IdCase;
using colour_test::TestImage;
using zvt::colour::Band;

// Size and planes keep their initial values, so a lookup on such an image has to be answered from
// the two formats alone.
QimrImage of_format(uint32_t f) {
    QimrImage img{};
    img.u32PixelFormat = f;
    return img;
}

TEST(ColourDispatch, EveryPairHasItsIdAndOtherPairsNone) {
    for (const IdCase& c : id_cases()) {
        const QimrImage s = of_format(c.src), d = of_format(c.dst);
        EXPECT_EQ(mcvColorCvtFunc(&s, &d), c.id);
    }
    // Neither swapping the chroma order, nor copying a format to itself, nor exchanging the two
    // chroma planes has an id. LPI422H pairs with RGBA8888_2 in the id table, not with RGBA8888.
    const uint32_t none[][2] = {{QIMR_PAF_NV12, QIMR_PAF_NV21},
                                {QIMR_PAF_LPI422H, QIMR_PAF_RGBA8888},
                                {QIMR_PAF_NV21, QIMR_PAF_NV21},
                                {QIMR_PAF_I420, QIMR_PAF_YV12}};
    for (const auto& p : none) {
        const QimrImage s = of_format(p[0]), d = of_format(p[1]);
        EXPECT_EQ(mcvColorCvtFunc(&s, &d), -1) << std::hex << p[0] << " " << p[1];
    }
    const QimrImage s = of_format(QIMR_PAF_NV21);
    EXPECT_EQ(mcvColorCvtFunc(nullptr, &s), -1);
    EXPECT_EQ(mcvColorCvtFunc(&s, nullptr), -1);
}

// Empty bands are kept as 0, so the result has n entries and can be compared position by position.
std::vector<int32_t> band_rows(const Band* b, int32_t n) {
    std::vector<int32_t> rows;
    for (int32_t k = 0; k < n; ++k) rows.push_back(b[k].end - b[k].start);
    return rows;
}

// Bands tile [0, h) in order from even rows.
void expect_tiling(const Band* b, int32_t n, int32_t h) {
    int32_t at = 0;
    for (int32_t k = 0; k < n; ++k) {
        EXPECT_EQ(b[k].start, at) << "band " << k;
        // Where chroma has half the rows, two luma rows share one chroma row. An odd start would
        // split such a pair between two bands.
        EXPECT_EQ(b[k].start % 2, 0) << "band " << k;
        EXPECT_GE(b[k].end, b[k].start) << "band " << k;
        at = b[k].end;
    }
    EXPECT_EQ(at, h);
}

TEST(ColourDispatch, BandSplitExamples) {
    Band b[zvt::colour::kMaxBands];
    ASSERT_EQ(zvt::colour::split_bands(100, 16, 1, b), 16);
    // 100 / 16 gives 6 rows a band, or 96 in total. The 4 rows left over go two each to the last
    // two bands: 14 * 6 + 2 * 8 = 100.
    std::vector<int32_t> want(14, 6);
    want.push_back(8);
    want.push_back(8);
    EXPECT_EQ(band_rows(b, 16), want);
    expect_tiling(b, 16, 100);

    ASSERT_EQ(zvt::colour::split_bands(7, 4, 1, b), 4);
    // Starts must stay even, so the odd row can go only to the last band: the bands are [0, 0),
    // [0, 2), [2, 4) and [4, 7).
    EXPECT_EQ(band_rows(b, 4), (std::vector<int32_t>{0, 2, 2, 3}));
    expect_tiling(b, 4, 7);

    ASSERT_EQ(zvt::colour::split_bands(2, 16, 1, b), 16);
    EXPECT_EQ(b[15].start, 0);
    EXPECT_EQ(b[15].end, 2);
    expect_tiling(b, 16, 2);

    // Forty rows in sixteen bands: twelve bands of two rows.
    ASSERT_EQ(zvt::colour::split_bands(40, 16, 1, b), 16);
    int twoRow = 0;
    for (int32_t r : band_rows(b, 16)) twoRow += r == 2;
    // Twelve bands of two rows take 24 of the 40 rows, which leaves 16 for the other four bands.
    EXPECT_EQ(twoRow, 12);
}

// A converter that refuses bands below three rows gets fewer, longer bands covering every row.
TEST(ColourDispatch, BandsShorterThanTheMinimumAreMerged) {
    Band b[zvt::colour::kMaxBands];
    for (int32_t h : {3, 4, 5, 7, 9, 40, 41, 63, 100}) {
        for (int32_t n : {4, 16}) {
            SCOPED_TRACE(testing::Message() << h << " rows, " << n << " bands");
            const int32_t got = zvt::colour::split_bands(h, n, 3, b);
            ASSERT_GE(got, 1);
            ASSERT_LE(got, n);
            expect_tiling(b, got, h);
            // Empty bands pass, since there is nothing in them for a converter to refuse.
            for (int32_t r : band_rows(b, got)) EXPECT_TRUE(r == 0 || r >= 3) << r;
        }
    }
    // With even starts and 40 rows, band lengths are even, so a band that is not empty and has at
    // least three rows has four or more. 40 / 4 = 10 is therefore the largest possible count.
    EXPECT_EQ(zvt::colour::split_bands(40, 16, 3, b), 10);
    // Three rows: fifteen empty bands and one of all three rows, as without a minimum.
    ASSERT_EQ(zvt::colour::split_bands(3, 16, 3, b), 16);
    EXPECT_EQ(b[15].start, 0);
    EXPECT_EQ(b[15].end, 3);
}

TEST(ColourDispatch, CvtRunsTheDirectConverterOfIdsUpTo27) {
    for (const IdCase& c : id_cases()) {
        SCOPED_TRACE(c.id);
        // The odd height makes formats with halved chroma rows use a last chroma row that serves a
        // single luma row, and 18 columns leave two beyond a multiple of 16.
        const int w = 18, h = 7;
        TestImage src(c.src, w, h, true, uint32_t(c.id + 1));
        // The copy owns its planes and starts with the same bytes, so afterwards the two outputs
        // can differ only through what the two calls wrote.
        TestImage viaCvt(c.dst, w, h, false, 0), direct = viaCvt;
        const TestImage untouched = viaCvt;
        const int32_t rc = mcvColorCvt(&src.img, &viaCvt.img, 0x80);
        if (c.id >= 28) {
            // LPI422H to or from a 4-byte RGB layout: multi-threaded front end only.
            EXPECT_EQ(rc, MCV_ERR_PARAM);
            EXPECT_TRUE(viaCvt.same_bytes(untouched));
            continue;
        }
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(c.direct(&src.img, &direct.img, 0x80), 0);
        EXPECT_TRUE(viaCvt.same_bytes(direct));
        // Without this check, two calls that both returned 0 and wrote nothing would pass as
        // equal.
        EXPECT_FALSE(viaCvt.same_bytes(untouched));
    }
}

TEST(ColourDispatch, CvtRefusesSmallSizesOtherPairsAndNulls) {
    TestImage src(QIMR_PAF_I420, 16, 6, true, 1);
    TestImage dst(QIMR_PAF_NV21, 16, 6, false, 0);
    const TestImage untouched = dst;
    EXPECT_EQ(mcvColorCvt(nullptr, &dst.img, 0), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorCvt(&src.img, nullptr, 0), MCV_ERR_NULL);
    // I420 to NV21 accepts two columns on its own, not through the dispatcher.
    TestImage scratch(QIMR_PAF_NV21, 16, 6, false, 0);
    QimrImage narrow = scratch.img;
    narrow.i32Width = 2;
    EXPECT_EQ(mcvColorI420toNV21u8(&src.img, &narrow), 0);
    narrow = dst.img;
    narrow.i32Width = 2;
    EXPECT_EQ(mcvColorCvt(&src.img, &narrow, 0), MCV_ERR_PARAM);
    QimrImage low = dst.img;
    low.i32Height = 2;
    EXPECT_EQ(mcvColorCvt(&src.img, &low, 0), MCV_ERR_PARAM);
    QimrImage lowSrc = src.img;
    lowSrc.i32Height = 2;
    EXPECT_EQ(mcvColorCvt(&lowSrc, &dst.img, 0), MCV_ERR_PARAM);
    QimrImage other = dst.img;
    other.u32PixelFormat = QIMR_PAF_YV12;
    EXPECT_EQ(mcvColorCvt(&src.img, &other, 0), MCV_ERR_PARAM);
    EXPECT_TRUE(dst.same_bytes(untouched));
}

TEST(ColourDispatch, CvtToRgba8888WritesTheAlphaByte) {
    for (uint32_t f : {QIMR_PAF_NV21, QIMR_PAF_NV12, QIMR_PAF_I420}) {
        TestImage src(f, 16, 4, true, f);
        TestImage dst(QIMR_PAF_RGBA8888, 16, 4, false, 0);
        ASSERT_EQ(mcvColorCvt(&src.img, &dst.img, 0x80), 0);
        // The destination pitch is 4 * 16 + 3 = 67 bytes, so the alpha of pixel 2 in row 1 is at
        // 67 + 8 + 3 = 78.
        for (int r = 0; r < 4; ++r)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(dst.planes[0][size_t(r) * dst.img.pi32Pitch[0] + 4 * x + 3], 0x80) << r << "," << x;
    }
}

TEST(ColourDispatch, ProcessDoesNothing) { mcvColorCvtProcess(); }

}  // namespace
