// Band resizers against a reference written from the band rules: origin o = trunc(start * sh / dh)
// in double; row k of the band at y = k * ((sh << 16) / dh) from o, no in-place clamp; a row whose
// upper sample o + (y >> 16) reaches the last source row reproduces the last source row (nearest:
// the row above it); columns as the whole-image members (clamped in place); NV21 chroma of pair m
// from source chroma row (o >> 1) + floor(sl / 2), sl the lowered row of the pair's first row.
#include "vision/resize_bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/bilinear_reference.h"
#include "tests/vision/band_images.h"
#include "zvt_vision.h"

namespace {

using zvt_test::chroma_scratch_bytes;
using zvt_test::ref_index;
using zvt_test::ref_positions;
using zvt_test::ref_weight;
using zvt_test::TestImage;

// Fills destinations before a call, in both the real and the expected image, so a byte written
// outside the band shows up as a difference.
constexpr uint8_t kSentinel = 0xCD;

// ---- reference ----

int32_t floor_div2(int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// What one destination row takes from the source, as worked out by ref_row and used by ref_band
// for luma and chroma alike.
struct RefRow {
    bool bottom;    // on or past the last source row
    int32_t upper;  // bilinear pair (upper, upper + 1) when not at the bottom
    // Weight of the upper row in 1/256 units, from 0 to 256; the lower row gets 256 - wy.
    int32_t wy;
    // Source chroma row, which ref_band reads for even k alone, since two luma rows share one
    // chroma row.
    int32_t chromaRow;
};

// k counts from the start of the band, not from row 0 of the image. Example 37 rows to 14 with
// start 4 and k = 1: the origin is trunc(10.57) = 10, the step 173202, so sl = 2 and the pair is
// rows 12 and 13 with weights 91 and 165.
RefRow ref_row(int32_t sh, int32_t dh, int32_t start, int32_t k) {
    // The fraction of the origin is dropped here and never added back. In the 37 to 14 example,
    // row 5 lies at 12.64 in a band starting at row 4, but at 13.21 when counted from row 0, so
    // band results depend on where the band starts.
    const int32_t o = int32_t(double(start) * (double(sh) / double(dh)));
    const int64_t y = int64_t(k) * ((int64_t(sh) * 65536) / dh);
    const int32_t sl = int32_t(y / 65536);
    RefRow r{};
    r.bottom = o + sl >= sh - 1;
    // At the bottom this value matters to the nearest resizer alone; the bilinear branch of
    // ref_band reads row sh - 1 directly.
    r.upper = r.bottom ? sh - 2 : o + sl;
    r.wy = r.bottom ? 0 : int32_t(((int64_t(sl) + 1) * 65536 - y) / 256);
    const int32_t lowered = r.bottom ? sl - 1 : sl;
    // Floor division matters once lowered is negative. For 4 rows to 16 with start 14, the origin
    // is 3, already the last row, so lowered is -1 and the chroma row is 1 - 1 = 0; truncating
    // division would give 1. For 2 rows to 8 with start 6 the sum is 0 - 1 = -1, and the clamp
    // brings it to 0.
    r.chromaRow = std::clamp(o / 2 + floor_div2(lowered), 0, (sh - 1) / 2);
    return r;
}

// Horizontal 8.8 value of source row `row` at destination column j.
int32_t ref_h(const TestImage& s, const std::vector<int32_t>& xs, int32_t row, int32_t j) {
    // The two weights sum to 256, so the result is at most 255 * 256 = 65280. A second weighting
    // by rows in ref_band still fits in 32 bits and is undone by the shift of 16. Column i + 1 is
    // read even when its weight is 0, so the positions must leave room for it.
    const int32_t i = ref_index(xs[j]), w = ref_weight(xs[j]);
    return s.y(i, row) * w + s.y(i + 1, row) * (256 - w);
}

// Selects the member under test. run, min_scratch, format_of and ref_band each branch on it, so a
// further kind needs an answer in all four.
enum class Kind { kGrey, kNV21Bilinear, kNV21Nearest };

// The expected destination: rows [start, end) and their chroma rows, everything else kSentinel.
void ref_band(Kind kind, const TestImage& s, TestImage& e, int32_t start, int32_t end) {
    // e must arrive filled with kSentinel, because nothing outside the band is written here.
    const int32_t sh = s.h(), dw = e.w(), dh = e.h();
    const auto xs = ref_positions(s.w(), dw);
    for (int32_t k = 0; start + k < end; ++k) {
        const RefRow r = ref_row(sh, dh, start, k);
        uint8_t* d = &e.luma[size_t(start + k) * dw];
        for (int32_t j = 0; j < dw; ++j) {
            // Nearest takes the upper row with no vertical mixing; at the bottom that is row sh -
            // 2, one above the row the bilinear kinds repeat.
            if (kind == Kind::kNV21Nearest)
                d[j] = s.y(ref_index(xs[j]), r.upper);
            else if (r.bottom)
                d[j] = uint8_t(ref_h(s, xs, sh - 1, j) >> 8);
            else
                d[j] = uint8_t((ref_h(s, xs, r.upper, j) * r.wy +
                                ref_h(s, xs, r.upper + 1, j) * (256 - r.wy)) >>
                               16);
        }
        // Chroma is written once per row pair, at its first row. This pairing holds when start is
        // even, as it is in the cases given to NV21. A band of odd length still writes chroma for
        // its last row: rows 2 to 6 give chroma rows 1, 2 and 3.
        if (kind == Kind::kGrey || (k & 1)) continue;
        uint8_t* c = &e.chroma[size_t(start / 2 + k / 2) * dw];
        // Whole pairs only: with dw = 7 the loop fills bytes 0 to 5, and byte 6 of the chroma row
        // keeps the sentinel.
        for (int32_t p = 0; p < dw / 2; ++p) {
            // Clearing the low bit moves to the first byte of a pair, so index 5 reads bytes 4 and
            // 5 and the two chroma components are never swapped.
            const int32_t b = ref_index(xs[2 * p]) & ~1;
            c[2 * p] = s.c(b, r.chromaRow);
            c[2 * p + 1] = s.c(b + 1, r.chromaRow);
        }
    }
}

// Gives the three members one call shape. bytes is passed apart from the vector so that a test can
// state the exact minimum even where the vector was rounded up.
int32_t run(Kind kind, std::vector<uint16_t>& scratch, uint32_t bytes, const QimrImage* src,
            QimrImage* dst, int32_t start, int32_t end) {
    switch (kind) {
        case Kind::kGrey:
            return mcvResizeSingleComponentBilinearByRows(scratch.data(), bytes, src, dst, start,
                                                          end);
        case Kind::kNV21Bilinear:
            return mcvResizeNV21BilinearByRows(scratch.data(), bytes, src, dst, start, end);
        case Kind::kNV21Nearest:
            return mcvResizeNV21NearestByRows(scratch.data(), bytes, src, dst, start, end);
    }
    // Not reached for the three named kinds; the number differs from 0, so a stray kind would fail
    // the callers' assertions.
    return -100;
}

// Result in bytes, taken from the destination width: grey needs 8 per column, so 40 columns need
// 320.
uint32_t min_scratch(Kind kind, int32_t w) {
    return kind == Kind::kGrey ? uint32_t(8 * w) : chroma_scratch_bytes(w);
}

uint32_t format_of(Kind kind) { return kind == Kind::kGrey ? QIMR_PAF_GRAY : QIMR_PAF_NV21; }

// A scratch of exactly the minimum, in 16-bit units.
std::vector<uint16_t> scratch_for(Kind kind, int32_t w) {
    // The byte count is rounded up to whole 16-bit units, so an odd minimum such as 321 gets 161
    // units.
    return std::vector<uint16_t>((min_scratch(kind, w) + 1) / 2);
}

// The band is half open: start is its first destination row, end is one past its last.
struct BandCase {
    int32_t sw, sh, dw, dh, start, end;
    const char* what;
};

const BandCase kBandCases[] = {
    {40, 30, 40, 30, 0, 30, "same size, whole image"},
    {40, 30, 40, 30, 10, 30, "same size, band ending on the last row"},
    {64, 48, 32, 24, 6, 14, "halving"},
    {45, 37, 20, 14, 4, 10, "reduction by 37/14, odd origin"},
    {10, 4, 14, 10, 0, 10, "enlarging: rows past the last source row"},
    {10, 4, 14, 16, 14, 16, "enlarging: band origin on the last source row"},
    {6, 2, 6, 8, 6, 8, "two source rows, origin on the last"},
    {17, 9, 30, 22, 8, 22, "enlarging by 22/9"},
    {33, 21, 12, 8, 2, 7, "odd band length"},
    {23, 19, 7, 6, 0, 6, "odd destination width"},
};

// Carries nothing but the kind, so each test body runs once per member with its own images and
// scratch.
class BandResize : public testing::TestWithParam<Kind> {};

TEST_P(BandResize, MatchesTheBandReferenceAndWritesOnlyItsRows) {
    const Kind kind = GetParam();
    for (const BandCase& c : kBandCases) {
        SCOPED_TRACE(c.what);
        const uint32_t f = format_of(kind);
        TestImage src(f, c.sw, c.sh, 0);
        src.randomise(uint32_t(c.sw * 131 + c.sh));
        TestImage dst(f, c.dw, c.dh, kSentinel), expected(f, c.dw, c.dh, kSentinel);
        auto scratch = scratch_for(kind, c.dw);
        ASSERT_EQ(run(kind, scratch, min_scratch(kind, c.dw), &src.img, &dst.img, c.start, c.end),
                  0);
        ref_band(kind, src, expected, c.start, c.end);
        // Whole planes are compared, not just the band, so rows before start and from end on must
        // still hold the sentinel.
        EXPECT_EQ(dst.luma, expected.luma);
        EXPECT_EQ(dst.chroma, expected.chroma);
    }
}

// Whole-number reductions: any split into bands with even starts gives the whole-image bytes.
TEST_P(BandResize, WholeNumberReductionsGiveTheWholeImageBytes) {
    const Kind kind = GetParam();
    // Only the height ratios are whole numbers (2, 3, 4 and 3). Then start * sh / dh has no
    // fraction to lose: for 60 to 20, start 6 gives origin 18 exactly. Widths may have a
    // remainder, as 90 to 31 does, because columns do not depend on the band.
    const struct {
        int32_t sw, sh, dw, dh;
    } cases[] = {{64, 48, 32, 24}, {90, 60, 31, 20}, {96, 64, 24, 16}, {50, 42, 50, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
        const uint32_t f = format_of(kind);
        TestImage src(f, c.sw, c.sh, 0);
        src.randomise(uint32_t(c.dw * 7 + c.dh));
        TestImage whole(f, c.dw, c.dh, kSentinel), bands(f, c.dw, c.dh, kSentinel);
        auto scratch = scratch_for(kind, c.dw);
        const uint32_t bytes = min_scratch(kind, c.dw);
        if (kind == Kind::kGrey)
            ASSERT_EQ(
                mcvResizeSingleComponentBilinear(scratch.data(), bytes, src.luma.data(), c.sw, c.sh,
                                                 c.sw, whole.luma.data(), c.dw, c.dh, c.dw),
                0);
        else if (kind == Kind::kNV21Bilinear)
            ASSERT_EQ(mcvResizeNV21Bilinear(scratch.data(), bytes, &src.img, &whole.img), 0);
        else
            ASSERT_EQ(mcvResizeNV21Nearest(scratch.data(), bytes, &src.img, &whole.img), 0);
        // Cuts are even, as NV21 requires, and join without gaps: 24 rows split at 2, 6 and 20,
        // and 14 rows at 2, 6 and 10. Shorter images would need other cuts to stay in rising
        // order.
        const int32_t cuts[] = {0, 2, 6, c.dh - 4, c.dh};
        for (int32_t b = 0; b + 1 < 5; ++b)
            ASSERT_EQ(run(kind, scratch, bytes, &src.img, &bands.img, cuts[b], cuts[b + 1]), 0);
        EXPECT_EQ(bands.luma, whole.luma);
        EXPECT_EQ(bands.chroma, whole.chroma);
    }
}

INSTANTIATE_TEST_SUITE_P(Members, BandResize,
                         testing::Values(Kind::kGrey, Kind::kNV21Bilinear, Kind::kNV21Nearest),
                         [](const testing::TestParamInfo<Kind>& i) {
                             // googletest appends these strings to the test names, so they must be
                             // unique and free of spaces and punctuation.
                             return i.param == Kind::kGrey           ? std::string("Grey")
                                    : i.param == Kind::kNV21Bilinear ? std::string("NV21Bilinear")
                                                                     : std::string("NV21Nearest");
                         });

// At an equal size the band gives the last source row where the whole-image member repeats row
// n - 2 (its used position (n - 1) << 16 is clamped back); every other row is a copy.
TEST(BandResizeRows, EqualSizeEndsOnTheLastSourceRow) {
    TestImage src(QIMR_PAF_GRAY, 12, 6, 0);
    src.randomise(5);
    TestImage dst(QIMR_PAF_GRAY, 12, 6, kSentinel);
    std::vector<uint16_t> scratch(48);
    ASSERT_EQ(mcvResizeSingleComponentBilinearByRows(scratch.data(), 96, &src.img, &dst.img, 0, 6),
              0);
    // Column 11 is left out: columns, unlike band rows, are clamped in place, so the last one does
    // not simply copy its source.
    for (int32_t r = 0; r < 6; ++r)
        for (int32_t x = 0; x < 11; ++x) EXPECT_EQ(dst.y(x, r), src.y(x, r)) << x << "," << r;
}

// Enlarging 4 rows to 10: rows 8 and 9 lie at 3.2 and 3.6 rows, past the last source row. The
// literal weight there, (3 << 16 - y) >> 8, is -52 and -154; the band repeats the last row.
TEST(BandResizeRows, RowsPastTheLastSourceRowRepeatIt) {
    TestImage src(QIMR_PAF_GRAY, 2, 4, 0);
    // Both columns of a row are equal, so mixing across columns changes nothing and the results
    // show the row weights alone.
    src.luma = {10, 10, 50, 50, 90, 90, 200, 200};
    TestImage dst(QIMR_PAF_GRAY, 2, 10, kSentinel);
    std::vector<uint16_t> scratch(8);
    ASSERT_EQ(mcvResizeSingleComponentBilinearByRows(scratch.data(), 16, &src.img, &dst.img, 0, 10),
              0);
    // Rows at 0, 0.4, 0.8, 1.2, 1.6, 2.0, 2.4, 2.8 (stepY 26214 = 0.39999), then the bottom.
    const uint8_t col0[10] = {10, 26, 42, 58, 74, 90, 134, 178, 200, 200};
    // Row 1 lies at 26214, so the upper weight is (65536 - 26214) / 256 = 153, and (10 * 153 + 50
    // * 103) / 256 gives 26. Row 7 weighs 90 and 200 by 51 and 205, which gives 178.
    for (int32_t r = 0; r < 10; ++r) EXPECT_EQ(dst.y(0, r), col0[r]) << "row " << r;
}

TEST(BandResizeRows, ChecksComeFirstAndWriteNothing) {
    TestImage src(QIMR_PAF_NV21, 16, 12, 0);
    src.randomise(9);
    TestImage dst(QIMR_PAF_NV21, 8, 6, kSentinel);
    std::vector<uint16_t> scratch(64);
    const uint32_t nv21 = chroma_scratch_bytes(8), grey = 64;
    // These copies of the image records still point at the planes of src and dst, so each can be
    // spoiled in one field while a stray write would still land in the buffers checked below.
    QimrImage noLuma = src.img, noChroma = dst.img, oddH = dst.img, bigW = dst.img;
    noLuma.ppu8Plane[0] = nullptr;
    noChroma.ppu8Plane[1] = nullptr;
    // Rows 0 to 4 fit in a height of 5, so the odd height itself is the reason for the refusal.
    oddH.i32Height = 5;
    bigW.i32Width = 40000;
    struct {
        const char* what;
        // Marks rules that come from chroma: grey has no second plane and no row pairs, so it
        // skips these cases.
        bool nv21Only;
        uint16_t* scratch;
        uint32_t bytes;  // 0: the member's minimum
        const QimrImage* s;
        QimrImage* d;
        int32_t start, end, rc;
    } cases[] = {
        {"null scratch", false, nullptr, 0, &src.img, &dst.img, 0, 6, MCV_ERR_NULL},
        {"null source", false, scratch.data(), 0, nullptr, &dst.img, 0, 6, MCV_ERR_NULL},
        {"null source luma", false, scratch.data(), 0, &noLuma, &dst.img, 0, 6, MCV_ERR_NULL},
        {"null destination chroma", true, scratch.data(), 0, &src.img, &noChroma, 0, 6,
         MCV_ERR_NULL},
        {"scratch one byte short", false, scratch.data(), 1, &src.img, &dst.img, 0, 6,
         MCV_ERR_PARAM},
        {"band below row 0", false, scratch.data(), 0, &src.img, &dst.img, -2, 4, MCV_ERR_PARAM},
        {"band past the last row", false, scratch.data(), 0, &src.img, &dst.img, 2, 8,
         MCV_ERR_PARAM},
        {"odd start row", true, scratch.data(), 0, &src.img, &dst.img, 1, 4, MCV_ERR_PARAM},
        {"odd destination height", true, scratch.data(), 0, &src.img, &oddH, 0, 4, MCV_ERR_PARAM},
        {"side beyond 32767", false, scratch.data(), 0, &src.img, &bigW, 0, 2, MCV_ERR_PARAM},
    };
    for (Kind kind : {Kind::kGrey, Kind::kNV21Bilinear, Kind::kNV21Nearest}) {
        for (const auto& c : cases) {
            if (c.nv21Only && kind == Kind::kGrey) continue;
            SCOPED_TRACE(testing::Message() << c.what << ", kind " << int(kind));
            const uint32_t minimum = kind == Kind::kGrey ? grey : nv21;
            // A non-zero c.bytes is a shortfall, not a size: 1 makes the grey member receive 63
            // bytes instead of 64.
            const uint32_t bytes = c.bytes == 0 ? minimum : minimum - c.bytes;
            // Starts at a value no case expects, so a call that was left out could not pass.
            int32_t rc = -100;
            if (kind == Kind::kGrey)
                rc = mcvResizeSingleComponentBilinearByRows(c.scratch, bytes, c.s, c.d, c.start,
                                                            c.end);
            else if (kind == Kind::kNV21Bilinear)
                rc = mcvResizeNV21BilinearByRows(c.scratch, bytes, c.s, c.d, c.start, c.end);
            else
                rc = mcvResizeNV21NearestByRows(c.scratch, bytes, c.s, c.d, c.start, c.end);
            EXPECT_EQ(rc, c.rc);
            EXPECT_TRUE(std::all_of(dst.luma.begin(), dst.luma.end(),
                                    [](uint8_t b) { return b == kSentinel; }));
            EXPECT_TRUE(std::all_of(dst.chroma.begin(), dst.chroma.end(),
                                    [](uint8_t b) { return b == kSentinel; }));
        }
    }
    // An empty band is no error and writes nothing.
    EXPECT_EQ(mcvResizeNV21BilinearByRows(scratch.data(), nv21, &src.img, &dst.img, 4, 4), 0);
    EXPECT_TRUE(
        std::all_of(dst.luma.begin(), dst.luma.end(), [](uint8_t b) { return b == kSentinel; }));
}

// The band tasks bring their own scratch and leave the band resizer's result in the record.
TEST(BandResizeTasks, RunTheirBandAndReportItsResult) {
    TestImage src(QIMR_PAF_NV21, 20, 16, 0);
    src.randomise(3);
    TestImage dst(QIMR_PAF_NV21, 10, 8, kSentinel), expected(QIMR_PAF_NV21, 10, 8, kSentinel);
    std::vector<uint16_t> scratch((chroma_scratch_bytes(10) + 1) / 2);
    ASSERT_EQ(mcvResizeNV21BilinearByRows(scratch.data(), chroma_scratch_bytes(10), &src.img,
                                          &expected.img, 2, 6),
              0);

    // The result field starts at -100, so finding 0 afterwards proves that the task stored its
    // outcome there.
    McvSliceArg band{&src.img, &dst.img, 2, 6, nullptr, -100};
    mcvResizeNV21BilinearTask(&band);
    EXPECT_EQ(band.result, 0);
    EXPECT_EQ(dst.luma, expected.luma);
    EXPECT_EQ(dst.chroma, expected.chroma);

    QimrImage noPlane = dst.img;
    noPlane.ppu8Plane[0] = nullptr;
    McvSliceArg failing{&src.img, &noPlane, 0, 8, nullptr, -100};
    mcvResizeNV21NearestTask(&failing);
    EXPECT_EQ(failing.result, MCV_ERR_NULL);
    // The scratch minimum depends on the destination width, which cannot be had from a null
    // destination; the task must still report the null error.
    McvSliceArg noDst{&src.img, nullptr, 0, 8, nullptr, -100};
    mcvResizeSingleComponentBilinearTask(&noDst);
    EXPECT_EQ(noDst.result, MCV_ERR_NULL);
    // A width of 0 would ask for no scratch at all; the record must then carry the parameter error
    // and not the null error.
    QimrImage zeroW = dst.img;
    zeroW.i32Width = 0;
    McvSliceArg empty{&src.img, &zeroW, 0, 8, nullptr, -100};
    mcvResizeSingleComponentBilinearTask(&empty);
    EXPECT_EQ(empty.result, MCV_ERR_PARAM);
    mcvResizeSingleComponentBilinearTask(nullptr);  // nothing to do, no crash
}

}  // namespace
