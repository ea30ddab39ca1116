// Block costs (grey and packed 4:2:2) and the correlation score, against references written from
// the formulas: sums of absolute or signed differences, IEEE quotients for empty blocks, and the
// per-pixel correlation rule with its luma threshold of 27.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "image/luminance_rows.h"
#include "support/guarded_buffer.h"
#include "tests/image/grey_test_images.h"
#include "zvt_image.h"

namespace {

using zvt_test::random_high_bytes;

// Reference for GreyDiff and the row and block kernels. The bytes are promoted to int before the
// subtraction, so 3 - 200 is -197 and abs gives 197 instead of wrapping at eight bits. The
// unsigned sum wraps modulo 2^32, and a width or height of zero or less leaves it at 0.
uint32_t ref_sad(const uint8_t* a, const uint8_t* b, int w, int h, int pa, int pb) {
    uint32_t s = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s += uint32_t(std::abs(a[y * pa + x] - b[y * pb + x]));
    return s;
}

TEST(GreyBlockCost, WorkedExamples) {
    std::vector<uint8_t> tens(64, 10), thirteens(64, 13), same = random_high_bytes(64, 1);
    MMemMgr anything = reinterpret_cast<MMemMgr>(uintptr_t(0xDEADBEEF));  // never read
    EXPECT_EQ(MPL_LuminanceAverageDifferenceABS_Grey(same.data(), same.data(), 8, 8, 8, 8, anything),
              0.0f);
    // The sum is 64 x 3 = 192, and 192 / 64 is exactly 3 in single precision, so plain equality is
    // enough.
    EXPECT_EQ(MPL_LuminanceAverageDifferenceABS_Grey(tens.data(), thirteens.data(), 8, 8, 8, 8,
                                                     nullptr),
              3.0f);
    // The signed variant subtracts the second block from the first: 64 x (10 - 13) = -192, divided
    // by 64. Swapping the arguments flips the sign, which the absolute variant cannot show.
    EXPECT_EQ(MPL_LuminanceAverageDifference_Grey(tens.data(), thirteens.data(), 8, 8, 8, 8), -3.0f);
    EXPECT_EQ(MPL_LuminanceAverageDifference_Grey(thirteens.data(), tens.data(), 8, 8, 8, 8), 3.0f);

    std::vector<uint8_t> a(33 * 3), b(33 * 3);
    // The remainder keeps a at 199 or less, so adding 1 cannot wrap to 0. Each pixel pair then
    // differs by exactly 1 and the cost equals the pixel count: 17 x 1 = 17 and 33 x 3 = 99. Both
    // widths are one more than a multiple of 16, which leaves a single pixel after 16-byte steps.
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 7 % 200), b[i] = uint8_t(a[i] + 1);
    EXPECT_EQ(GreyDiff(a.data(), b.data(), 17, 1, 17, 17), 17u);
    EXPECT_EQ(GreyDiff(a.data(), b.data(), 33, 3, 33, 33), 99u);
}

// An empty block reads nothing and keeps the single-precision quotient of a zero sum.
TEST(GreyBlockCost, EmptyBlocksGiveIeeeQuotients) {
    // One byte stands in for blocks whose stated sides reach 8, so a loop that ran on an empty
    // block would read past it.
    const uint8_t px[1] = {0};
    struct Case {
        int w, h;
        int kind;  // 0 NaN, 1 -0.0, 2 +0.0
    };
    // The divisor is the product w x h with its sign kept. 8 x 0 gives 0 / 0, a NaN; 4 x -2 gives
    // 0 / -8, which is -0.0; -4 x -2 gives 0 / 8, which is +0.0. A negative side must therefore
    // not be clamped to zero before the division.
    const Case cases[] = {{8, 0, 0}, {0, 8, 0}, {0, 0, 0}, {4, -2, 1}, {-4, 2, 1}, {-4, -2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ(GreyDiff(px, px, c.w, c.h, 1, 1), 0u);
        for (float v : {MPL_LuminanceAverageDifferenceABS_Grey(px, px, c.w, c.h, 1, 1, nullptr),
                        MPL_LuminanceAverageDifference_Grey(px, px, c.w, c.h, 1, 1)}) {
            if (c.kind == 0) {
                EXPECT_TRUE(std::isnan(v));
            } else {
                // -0.0 compares equal to 0.0, so the sign bit needs its own check.
                EXPECT_EQ(v, 0.0f);
                EXPECT_EQ(std::signbit(v), c.kind == 1);
            }
        }
    }
}

TEST(GreyBlockCost, MatchesReferenceAcrossWidthsAndPitches) {
    const auto a = random_high_bytes(64 * 7, 2), b = random_high_bytes(64 * 7, 3);
    for (int w = 1; w <= 40; ++w) {
        for (int h : {1, 3, 7}) {
            // The first pitch runs from 41 to 44, above the widest row of 40, and never equals the
            // second. Swapping the two pitches, or using one for both blocks, would pair the wrong
            // rows as soon as h exceeds 1.
            const int pa = 41 + (w & 3), pb = 47;
            const uint32_t s = ref_sad(a.data(), b.data(), w, h, pa, pb);
            EXPECT_EQ(GreyDiff(a.data(), b.data(), w, h, pa, pb), s) << w << "x" << h;
            EXPECT_EQ(MPL_LuminanceAverageDifferenceABS_Grey(a.data(), b.data(), w, h, pa, pb, nullptr),
                      float(s) / float(w * h));
            // The signed sum needs a signed accumulator because positive and negative differences
            // cancel. At most 40 x 7 x 255 = 71,400 in magnitude, it converts to float exactly, so
            // the division is the only rounding and the results can be compared for equality.
            int32_t sd = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) sd += a[y * pa + x] - b[y * pb + x];
            EXPECT_EQ(MPL_LuminanceAverageDifference_Grey(a.data(), b.data(), w, h, pa, pb),
                      float(sd) / float(w * h));
        }
    }
}

TEST(GreyBlockCost, RowKernelsAgreeWithReference) {
    // Long enough rows to pass the 16-bit lane widening of a vector kernel, all 255 apart.
    std::vector<uint8_t> zeros(5000, 0), full(5000, 255);
    EXPECT_EQ(zvt::img::sad_row(zeros.data(), full.data(), 5000), 5000u * 255u);
    const auto a = random_high_bytes(300, 4), b = random_high_bytes(300, 5);
    // Each length from 0 to 40 is tried, then steps of 37 from 77 up to 299. The short lengths
    // cover the possible remainders after 8- or 16-byte steps, and length 0 must return 0.
    for (int n = 0; n <= 300; n += (n < 40 ? 1 : 37)) {
        // With a single row y stays 0, so the pitches passed here have no effect.
        const uint32_t ref = ref_sad(a.data(), b.data(), n, 1, n, n);
        EXPECT_EQ(zvt::img::sad_row_c(a.data(), b.data(), n), ref) << n;
        EXPECT_EQ(zvt::img::sad_row(a.data(), b.data(), n), ref) << n;
#if defined(__ARM_NEON)
        // The vector kernel is also called by name, so it is checked whichever kernel sad_row
        // picks.
        EXPECT_EQ(zvt::img::sad_row_neon(a.data(), b.data(), n), ref) << n;
#elif defined(__SSE2__)
        EXPECT_EQ(zvt::img::sad_row_sse2(a.data(), b.data(), n), ref) << n;
#endif
    }
}

TEST(GreyBlockCost, BlockKernelMatchesReferenceUpToTheGuardPage) {
    // Widths around 8 and 16 (the masked last step), tight and loose pitches, bytes between rows
    // that differ between the blocks, and the last row of each block ending at an inaccessible page.
    for (int w = 0; w <= 50; ++w) {
        for (int h : {1, 2, 5}) {
            for (int extra : {0, 3}) {
                // With extra = 0 and an even width both blocks are tight. Otherwise the second
                // pitch is the larger one: w = 5 with extra = 3 gives 8 and 12.
                const int pa = w + extra, pb = w + 2 * extra + (w & 1);
                // The last row is counted without its padding, so the buffer ends right after the
                // last pixel. For w = 5, h = 2 and pitch 8 that is 8 + 5 = 13 bytes; allocating
                // pitch x h would leave slack that hides an overread.
                const size_t na = size_t(pa) * size_t(h - 1) + size_t(w);
                const size_t nb = size_t(pb) * size_t(h - 1) + size_t(w);
                // The seeds run from 7 to 57 for the first block and from 91 to 145 for the
                // second, so the two never share one.
                const zvt_test::GuardedBuffer<uint8_t> a(random_high_bytes(na, uint32_t(7 + w))),
                    b(random_high_bytes(nb, uint32_t(90 + w + h)));
                const uint32_t ref = ref_sad(a.data(), b.data(), w, h, pa, pb);
                EXPECT_EQ(GreyDiff(a.data(), b.data(), w, h, pa, pb), ref) << w << "x" << h << " +" << extra;
#if defined(__SSE2__) && !defined(__ARM_NEON)
                EXPECT_EQ(zvt::img::sad_block_sse2(a.data(), b.data(), w, h, pa, pb), ref)
                    << w << "x" << h << " +" << extra;
#endif
            }
        }
    }
}

TEST(GreyBlockCost, BlockSumWrapsInThirtyTwoBits) {
    // One row read 4200 times (pitch 0): 4095 x 4200 x 255 passes 2^32 and wraps as the plain sum.
    std::vector<uint8_t> zeros(4095, 0), full(4095, 255);
    // The product is formed in 64 bits and then cut to 32: 4,385,745,000 - 4,294,967,296 =
    // 90,777,704. Both argument orders must give it, since the differences are absolute.
    const uint32_t wrapped = uint32_t(uint64_t(4095) * 4200u * 255u);
    EXPECT_EQ(GreyDiff(zeros.data(), full.data(), 4095, 4200, 0, 0), wrapped);
    EXPECT_EQ(GreyDiff(full.data(), zeros.data(), 4095, 4200, 0, 0), wrapped);
}

// Layout C (YYUV): luma of pixel 2k at byte 4k, of 2k + 1 at byte 4k + 1.
TEST(PackedBlockCost, YyuvShiftsPickTheDocumentedPairs) {
    // The lumas are 10, 20, 30, 40, 50, 99 in a and 10, 20, 30, 40, 77, 77 in b. Four pixels are
    // compared, but shifts 1 and 2 also reach the fifth, hence the third group of bytes. The
    // chroma bytes differ by 128, so reading one as luma would change the cost.
    uint8_t a[12] = {10, 20, 128, 128, 30, 40, 128, 128, 50, 99, 128, 128};
    uint8_t b[12] = {10, 20, 0, 0, 30, 40, 0, 0, 77, 77, 0, 0};
    // Shift 0 pairs a's x + 1 with b's x: (20, 10), (30, 20), (40, 30), (50, 40), giving 40 / 4 =
    // 10. Shift 3 pairs equal positions, where the first four lumas agree.
    EXPECT_EQ(MPL_LuminanceAverageDifference_422C_3(a, b, 4, 1, 12, 12, 0), 10.0f);
    EXPECT_EQ(MPL_LuminanceAverageDifference_422C_3(a, b, 4, 1, 12, 12, 3), 0.0f);
    // A shift outside 0 to 3 compares nothing and leaves a zero sum over the usual divisor.
    EXPECT_EQ(MPL_LuminanceAverageDifference_422C_3(a, b, 4, 1, 12, 12, 7), 0.0f);
    // shift 1: a's x with b's x + 1: (10, 20), (20, 30), (30, 40), (40, 77).
    EXPECT_EQ(MPL_LuminanceAverageDifference_422C_3(a, b, 4, 1, 12, 12, 1), (10 + 10 + 10 + 37) / 4.0f);
    // shift 2: both at x + 1: (20, 20), (30, 30), (40, 40), (50, 77).
    EXPECT_EQ(MPL_LuminanceAverageDifference_422C_3(a, b, 4, 1, 12, 12, 2), 27 / 4.0f);
}

// Layout B: pixel 2k at byte 4k + 2, pixel 2k + 1 at byte 4k.
TEST(PackedBlockCost, LayoutBShiftZeroReadsPixelOneOfAAndPixelZeroOfB) {
    uint8_t a[8] = {0, 0, 0, 0, 0, 0, 0, 0}, b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    a[0] = 100;  // a's pixel 1
    b[2] = 60;   // b's pixel 0
    // W = 2: pairs (a1, b0) and (a2, b1); a2 sits at byte 6.
    EXPECT_EQ(MPL_LuminanceAverageDifference_422C_2(a, b, 2, 1, 8, 8, 0), 40.0f / 2.0f);
    // Shift 3 pairs equal positions: |0 - 60| for pixel 0 and |100 - 0| for pixel 1, which makes
    // 160.
    EXPECT_EQ(MPL_LuminanceAverageDifference_422C_2(a, b, 2, 1, 8, 8, 3), 160.0f / 2.0f);
}

// Reference: luma byte offsets of each layout, W rounded down to even, divisor H x W'.
int off(int layout, int x) {
    // Two pixels share a group of four bytes: g is the start of the group and o the pixel's place
    // in it. Pixel 3 is at byte 6 in layout 0, byte 4 in layout 1 and byte 5 in layout 2.
    const int g = 4 * (x >> 1), o = x & 1;
    if (layout == 0) return g + 2 * o;
    if (layout == 1) return g + 2 * (1 - o);
    return g + o;
}

TEST(PackedBlockCost, MatchesReferenceForEveryLayoutAndShift) {
    const auto a = random_high_bytes(4 * 64 * 4, 6), b = random_high_bytes(4 * 64 * 4, 7);
    const int pitch = 4 * 64;
    for (int w : {2, 3, 4, 9, 17, 30}) {
        for (int h : {1, 4}) {
            const int w2 = w & ~1;
            for (int shift = 0; shift < 5; ++shift) {
                for (int layout = 0; layout < 3; ++layout) {
                    // The layout 0 function takes no shift argument and compares equal positions,
                    // so it is matched with the reference for shift 3 alone.
                    if (layout == 0 && shift != 3) continue;
                    // Pixel offsets added to x in a and in b, indexed by shift. Shift 4 has no
                    // entry, so the guard below must skip the loops; the expected cost is then 0.
                    static const int sa[4] = {1, 0, 1, 0}, sb[4] = {0, 1, 1, 0};
                    uint32_t s = 0;
                    if (shift < 4)
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w2; ++x)
                                s += uint32_t(std::abs(a[y * pitch + off(layout, x + sa[shift])] -
                                                       b[y * pitch + off(layout, x + sb[shift])]));
                    const float want = float(s) / float(h * w2);
                    float got;
                    if (layout == 0)
                        got = MPL_LuminanceAverageDifference_422C_1(a.data(), b.data(), w, h, pitch, pitch);
                    else if (layout == 1)
                        got = MPL_LuminanceAverageDifference_422C_2(a.data(), b.data(), w, h, pitch, pitch, shift);
                    else
                        got = MPL_LuminanceAverageDifference_422C_3(a.data(), b.data(), w, h, pitch, pitch, shift);
                    EXPECT_EQ(got, want) << "layout " << layout << " shift " << shift << " w " << w;
                }
            }
        }
    }
}

TEST(PackedBlockCost, WidthBelowTwoReadsNothing) {
    const uint8_t px[1] = {0};  // a read past it would be caught by the address sanitizer
    // Width 1 rounds down to 0, so both sum and divisor are 0 and the quotient is a NaN.
    EXPECT_TRUE(std::isnan(MPL_LuminanceAverageDifference_422C_2(px, px, 1, 1, 4, 4, 0)));
    EXPECT_TRUE(std::isnan(MPL_LuminanceAverageDifference_422C_1(px, px, 1, 3, 4, 4)));
}

// ---- correlation ----

int64_t ref_correlation(const std::vector<uint8_t>& l1, const std::vector<uint8_t>& l2,
                        const std::vector<int16_t>& m1, const std::vector<int16_t>& m2, int w1,
                        int h1, int w2, int h2, int dx, int dy) {
    // Pixel x of the first image meets pixel x - dx of the second. The bounds keep both off their
    // one-pixel borders: for widths of 100 and dx = 10, x runs from 11 to 98, which is 1 to 88 in
    // the second image. If the overlap is too small the end falls below the start and nothing is
    // scored.
    const int xs = std::max(dx, 0) + 1, xe = std::min(w2 - 2 + dx, w1 - 2);
    const int ys = std::max(dy, 0) + 1, ye = std::min(h2 - 2 + dy, h1 - 2);
    int64_t s = 0, n = 0;
    for (int y = ys; y <= ye; ++y)
        for (int x = xs; x <= xe; ++x) {
            const int i1 = y * w1 + x, i2 = (y - dy) * w2 + (x - dx);
            const bool p1 = l1[i1] >= 27, p2 = l2[i2] >= 27;
            if (p1 && p2) {
                const int64_t a = m1[i1], b = m2[i2];
                int64_t v;
                // Equal values score 256, but two zeros score 0; taking them here also keeps 0 / 0
                // out of the formula below. Otherwise the quotient truncates toward zero: a = 3, b
                // = 1 gives 1536 / 10 = 153, and a = -3 gives -153.
                if (a == b) v = a ? 256 : 0;
                else if (a == -b) v = -256;
                else v = (512 * a * b) / (a * a + b * b);
                s += v, ++n;
            } else if (p1 || p2) {
                // A position bright in one image only counts as a full mismatch. One dark in both
                // adds to neither s nor n, so it does not dilute the mean.
                s -= 256, ++n;
            }
        }
    return n ? (1000 * s) / n : 0;
}

struct CorrImages {
    int w, h;
    std::vector<uint8_t> luma;
    std::vector<int16_t> map;
};

CorrImages corr_image(int w, int h, uint8_t luma, int16_t map) {
    return {w, h, std::vector<uint8_t>(size_t(w) * h, luma), std::vector<int16_t>(size_t(w) * h, map)};
}

TEST(CrossCorrelation, SelfNegatedAndDarkGiveTheExtremes) {
    CorrImages a = corr_image(24, 20, 100, 0);
    std::mt19937 gen(8);
    // A pair of zeros would score 0 and pull the self-correlation below 256000.
    for (auto& v : a.map) v = int16_t(int(gen() % 255) + 1);  // non-zero everywhere
    const int32_t self = MPL_CrossCorrelation(a.luma.data(), a.luma.data(), a.map.data(), a.map.data(),
                                              24, 20, 24, 20, 0, 0);
    EXPECT_EQ(self, 256000);
    std::vector<int16_t> neg(a.map);
    for (auto& v : neg) v = int16_t(-v);
    EXPECT_EQ(MPL_CrossCorrelation(a.luma.data(), a.luma.data(), a.map.data(), neg.data(), 24, 20, 24,
                                   20, 0, 0),
              -256000);
    // 26 is one below the threshold. Against the bright image each scored position costs -256;
    // with both images dark nothing is scored and the result is 0.
    std::vector<uint8_t> dark(a.luma.size(), 26);
    EXPECT_EQ(MPL_CrossCorrelation(a.luma.data(), dark.data(), a.map.data(), a.map.data(), 24, 20, 24,
                                   20, 0, 0),
              -256000);
    EXPECT_EQ(MPL_CrossCorrelation(dark.data(), dark.data(), a.map.data(), a.map.data(), 24, 20, 24,
                                   20, 0, 0),
              0);
}

// 8,624 scored positions of +256 each: 1000 x S is far beyond 2^31.
TEST(CrossCorrelation, LargeInteriorDoesNotOverflow) {
    CorrImages a = corr_image(100, 100, 200, 37);
    // Mark the column just outside the interior (x = 10) and the border rows: scoring them would
    // lower the result.
    CorrImages b = corr_image(100, 100, 200, 37);
    // With dx = 10 the interior is columns 11 to 98 and rows 1 to 98, so 88 x 98 = 8,624
    // positions. Columns 10 and 99 lie directly beside it.
    for (int y = 0; y < 100; ++y) a.luma[y * 100 + 10] = 0, a.luma[y * 100 + 99] = 0;
    for (int x = 0; x < 100; ++x) a.luma[x] = 0, a.luma[99 * 100 + x] = 0;
    EXPECT_EQ(MPL_CrossCorrelation(a.luma.data(), b.luma.data(), a.map.data(), b.map.data(), 100, 100,
                                   100, 100, 10, 0),
              256000);
    // One mismatching position among 8,624: 1000 * (8623 * 256 - 256) / 8624.
    a.luma[50 * 100 + 50] = 0;
    // The darkened pixel changes one score from +256 to -256, which lowers the sum by 512 to 8622
    // x 256. The quotient truncates to 255940.
    EXPECT_EQ(MPL_CrossCorrelation(a.luma.data(), b.luma.data(), a.map.data(), b.map.data(), 100, 100,
                                   100, 100, 10, 0),
              int32_t(int64_t(1000) * (8622 * 256) / 8624));
}

// An interior of 3 rows scores those 3 rows only, never rows of a wider band around them.
TEST(CrossCorrelation, ShortInteriorScoresOnlyItsOwnRows) {
    CorrImages a = corr_image(20, 5, 200, 9), b = corr_image(20, 5, 200, 9);
    for (int x = 0; x < 20; ++x) b.luma[x] = 0, b.luma[4 * 20 + x] = 0;  // border rows disagree
    EXPECT_EQ(MPL_CrossCorrelation(a.luma.data(), b.luma.data(), a.map.data(), b.map.data(), 20, 5, 20,
                                   5, 0, 0),
              256000);
}

TEST(CrossCorrelation, MatchesReferenceOverDisplacements) {
    const int w1 = 30, h1 = 22, w2 = 26, h2 = 25;
    std::mt19937 gen(9);
    CorrImages a = corr_image(w1, h1, 0, 0), b = corr_image(w2, h2, 0, 0);
    for (auto* img : {&a, &b}) {
        for (auto& v : img->luma) v = uint8_t(gen() % 60);  // about half below 27
        for (auto& v : img->map) v = int16_t(int(gen() % 511) - 255);
        for (size_t i = 0; i < img->map.size(); i += 7) img->map[i] = 0;
    }
    // A few exact equalities and negations as well.
    for (size_t i = 0; i < 40; ++i) b.map[i * 5] = a.map[i * 5 + 3];
    // The outer values test the ends of the overlap. At dx = 27 just column 28 of the first image
    // remains; at dx = 28 the range would be 29 to 28. That empty range, like those at dx = -25
    // and at dy = -23, 20 and 21, must give 0.
    for (int dy : {-23, -9, -1, 0, 2, 7, 20, 21}) {
        for (int dx : {-25, -4, 0, 3, 11, 27, 28}) {
            EXPECT_EQ(MPL_CrossCorrelation(a.luma.data(), b.luma.data(), a.map.data(), b.map.data(), w1,
                                           h1, w2, h2, dx, dy),
                      ref_correlation(a.luma, b.luma, a.map, b.map, w1, h1, w2, h2, dx, dy))
                << dx << "," << dy;
        }
    }
}

}  // namespace
