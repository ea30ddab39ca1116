// Still-capture marks on the mask thumbnail: the dimmed band, the black beyond the target and on
// the wrong side of the start.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zvt_engine.h"
#include "zvt_image.h"

namespace {

// The value must be even and non-zero, so that its half, 100, is exact and differs from both the
// untouched luma and black.
constexpr uint8_t kLuma = 200;

// An NV21 image with luma kLuma and chroma 100.
struct Nv21 {
    // The image owns its pixel buffer, which the destructor releases, so the helpers take Nv21 by
    // reference.
    QimrImage img{};
    Nv21(int32_t w, int32_t h) {
        const uint8_t c[3] = {kLuma, 100, 100};
        // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor,
        // hence EXPECT.
        EXPECT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_NV21, w, h, w, c, 1, 1, nullptr), 0u);
    }
    ~Nv21() { MPL_ReleasePixelBuffer(&img, nullptr); }
    uint8_t y(int32_t x, int32_t r) const { return img.ppu8Plane[0][r * img.pi32Pitch[0] + x]; }
    // NV21 stores one V,U pair for each 2x2 block of pixels. Halving the row and clearing the
    // lowest bit of x lands on the V byte: pixel (79, 81) reads byte 78 of chroma row 40.
    uint8_t v(int32_t x, int32_t r) const { return img.ppu8Plane[1][(r / 2) * img.pi32Pitch[1] + (x & ~1)]; }
};

enum Kind { kKept, kDimmed, kBlack };

// Dimming is recognised by luma alone, while black also needs the neutral chroma 0x80. Other
// values become Kind(-1), which equals no expected kind, so a half-finished fill fails the
// comparison.
Kind kind_at(const Nv21& m, int32_t x, int32_t r) {
    if (m.y(x, r) == kLuma) return kKept;
    if (m.y(x, r) == kLuma / 2) return kDimmed;
    return m.y(x, r) == 0 && m.v(x, r) == 0x80 ? kBlack : Kind(-1);
}

// The mask's columns by kind at row r (horizontal sweeps).
std::vector<Kind> row_kinds(const Nv21& m, int32_t r) {
    std::vector<Kind> k;
    for (int32_t x = 0; x < m.img.i32Width; ++x) k.push_back(kind_at(m, x, r));
    return k;
}

// Builds the row a test expects: everything kept, then the spans painted in order, a later one
// over an earlier one. Right and bottom are exclusive. Spans must lie within w, because the
// columns are indexed without a check.
std::vector<Kind> expected(int32_t w, std::initializer_list<std::pair<QimrRect, Kind>> spans, int32_t r) {
    std::vector<Kind> k(size_t(w), kKept);
    for (const auto& [rc, kind] : spans)
        if (r >= rc.top && r < rc.bottom)
            for (int32_t x = rc.left; x < rc.right; ++x) k[size_t(x)] = kind;
    return k;
}

// The start frame is src centred in the mask: (400 - 100) / 2 = 150, so it covers columns 150 to
// 249. Its height of 80 limits the dimmed band, while black areas run through all 120 rows.
struct Fixture {
    Nv21 ui{400, 120}, mask{400, 120}, src{100, 80};
};

TEST(TargetDimMask, BandToTheTargetDimmedAndBeyondItBlack) {
    Fixture f;
    // The band starts at the frame's right edge, 250, and ends at the target, 250 + 60 = 310. The
    // last two numbers are the flags for the same and the opposite side.
    ASSERT_EQ(UIImageAddTargetDimMask(&f.ui.img, &f.mask.img, &f.src.img, 0, 0, {60, 0}, {0, 0}, KVNE_DIR_X_POS, 0, 1,
                                      nullptr),
              MERR_NONE);
    // Rows 79 and 80 straddle the band's lower edge. At 80 the dimming has ended, but the black
    // beyond column 310 goes on.
    for (const int32_t r : {0, 79, 80, 119})
        EXPECT_EQ(row_kinds(f.mask, r),
                  expected(400, {{{250, 0, 310, 80}, kDimmed}, {{310, 0, 400, 120}, kBlack}}, r))
            << "row " << r;
    EXPECT_EQ(kind_at(f.ui, 300, 0), kKept) << "only the mask thumbnail changes";
}

TEST(TargetDimMask, ATargetPastTheEdgeLeavesNothingBeyond) {
    Fixture f;
    // The target would be at 250 + 200 = 450, past the width of 400, so the band is cut at the
    // edge and no column is left to blacken.
    ASSERT_EQ(UIImageAddTargetDimMask(&f.ui.img, &f.mask.img, &f.src.img, 0, 0, {200, 0}, {0, 0}, KVNE_DIR_X_POS, 0, 1,
                                      nullptr),
              MERR_NONE);
    EXPECT_EQ(row_kinds(f.mask, 10), expected(400, {{{250, 0, 400, 80}, kDimmed}}, 10));
    EXPECT_EQ(row_kinds(f.mask, 100), expected(400, {}, 100));
}

TEST(TargetDimMask, WrongSideOfTheStartIsBlack) {
    struct Case {
        // x0 shifts the frame from its start. Sweeping right with x0 = -30 blackens 150 - 30 = 120
        // up to 150; sweeping left with x0 = 30 blackens 250 up to 280.
        int32_t dir, x0;
        QimrRect black;
    } cases[] = {
        {KVNE_DIR_X_POS, -30, {120, 0, 150, 120}},  // the start frame's left edge at 150
        {KVNE_DIR_X_NEG, 30, {250, 0, 280, 120}},
        {KVNE_DIR_X_POS, 30, {0, 0, 0, 0}},         // the right side: nothing
    };
    for (const Case& c : cases) {
        Fixture f;
        // With the flags swapped to 1 and 0 no band is expected, so black on the wrong side is the
        // only mark.
        ASSERT_EQ(UIImageAddTargetDimMask(&f.ui.img, &f.mask.img, &f.src.img, c.x0, 0, {60, 0}, {0, 0}, c.dir, 1, 0,
                                          nullptr),
                  MERR_NONE);
        for (const int32_t r : {0, 119})
            EXPECT_EQ(row_kinds(f.mask, r), expected(400, {{c.black, kBlack}}, r)) << "dir " << c.dir << " row " << r;
    }
}

TEST(TargetDimMask, VerticalSweepMarksRows) {
    // The roles of the axes are exchanged: the frame covers rows 150 to 249, the band is as wide
    // as src, columns 0 to 79, and the black from row 310 spans all 120 columns.
    Nv21 ui{120, 400}, mask{120, 400}, src{80, 100};
    // Direction 2: the band from row 250 (start frame's bottom) to 250 + pt1.y.
    ASSERT_EQ(UIImageAddTargetDimMask(&ui.img, &mask.img, &src.img, 0, 0, {0, 60}, {0, 0}, KVNE_DIR_Y_NEG, 0, 1, nullptr),
              MERR_NONE);
    EXPECT_EQ(kind_at(mask, 10, 249), kKept);
    EXPECT_EQ(kind_at(mask, 10, 250), kDimmed);
    EXPECT_EQ(kind_at(mask, 79, 309), kDimmed);
    EXPECT_EQ(kind_at(mask, 80, 309), kKept);
    EXPECT_EQ(kind_at(mask, 0, 310), kBlack);
    EXPECT_EQ(kind_at(mask, 119, 399), kBlack);
}

TEST(TargetDimMask, NothingWhenBothSidesAreDoneOrTheDirectionUnknown) {
    struct Case {
        int32_t dir, same, opposite;
    } cases[] = {{KVNE_DIR_X_POS, 1, 1}, {KVNE_DIR_UNKNOWN, 0, 0}, {KVNE_DIR_UNKNOWN, 1, 1}, {9, 0, 0}};
    for (const Case& c : cases) {
        Fixture f;
        // The offsets of -30 would count as the wrong side for KVNE_DIR_X_POS, so in the first
        // case the two flags alone suppress the marks.
        ASSERT_EQ(UIImageAddTargetDimMask(&f.ui.img, &f.mask.img, &f.src.img, -30, -30, {60, 0}, {0, 0}, c.dir, c.same,
                                          c.opposite, nullptr),
                  MERR_NONE);
        for (const int32_t r : {0, 60, 119}) EXPECT_EQ(row_kinds(f.mask, r), expected(400, {}, r));
    }
}

TEST(TargetDimMask, AFailingFillIsReturned) {
    Fixture f;
    // A grey mask: the dim leaves it alone, the fill of an unknown format fails.
    QimrImage odd = f.mask.img;
    // Only the copied descriptor gets the odd format. It shares its pixels with f.mask, whose own
    // descriptor stays intact for the release.
    odd.u32PixelFormat = 0x9999;
    EXPECT_NE(UIImageAddTargetDimMask(&f.ui.img, &odd, &f.src.img, 0, 0, {60, 0}, {0, 0}, KVNE_DIR_X_POS, 0, 1, nullptr),
              MERR_NONE);
    EXPECT_EQ(UIImageAddTargetDimMask(nullptr, &f.mask.img, &f.src.img, 0, 0, {60, 0}, {0, 0}, 0, 0, 0, nullptr),
              MERR_INVALID_PARAM);
}

}  // namespace
