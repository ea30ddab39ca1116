// Row and column projections against plain sums for every luma group, alignments and pitches, the
// rectangle rule, the word-boundary start of the column window, and the local binarisation
// against a brute-force window mean.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/layout_images.h"
#include "support/log_capture.h"
#include "zvt_image.h"

namespace {

using zvt_test::LayoutImage;
using zvt_test::LogCapture;
using zvt_test::TestHeap;

// Checks the projection and binarisation calls against values recomputed with plain loops or
// worked out by hand. The projection tests build an image, run the call and compare its sums with
// direct pixel reads, where luma_byte turns a pixel column into its byte offset in plane 0. The
// binarisation tests take their expected picture from binarise_reference or from constants.
// Statuses are checked as well: 0 is success, 2 a rejected argument, 3 a pixel format the call
// does not take, and 4 a failed allocation.
int32_t luma_byte(uint32_t f, int32_t x) {
    // Four bytes hold two pixels with both lumas first, so pixel 3 is at 4 * 1 + 1 = byte 5.
    if (f == QIMR_PAF_YYUV) return 4 * (x / 2) + (x & 1);
    // This range test relies on the packed format constants being consecutive.
    if (f >= QIMR_PAF_YUYV && f <= QIMR_PAF_VYUY2) {
        const bool odd = f == QIMR_PAF_UYVY || f == QIMR_PAF_VYUY || f == QIMR_PAF_UYVY2 ||
                         f == QIMR_PAF_VYUY2;
        return 2 * x + (odd ? 1 : 0);
    }
    return x;
}

TEST(Projections, MatchPlainSumsForEveryGroup) {
    std::mt19937 rng(131);
    for (uint32_t f : {QIMR_PAF_GRAY, QIMR_PAF_I420, QIMR_PAF_NV21, QIMR_PAF_LPI422H2, QIMR_PAF_YUYV,
                       QIMR_PAF_VYUY, QIMR_PAF_YVYU2, QIMR_PAF_UYVY2, QIMR_PAF_YYUV}) {
        for (int trial = 0; trial < 6; ++trial) {
            // Small sizes that are mostly not multiples of four or eight, so the leftover pixels
            // at row ends are covered too.
            const int32_t W = 40 + int32_t(rng() % 20), H = 12 + int32_t(rng() % 6);
            const bool packed = f >= QIMR_PAF_YUYV && f <= QIMR_PAF_YYUV;
            const int32_t pitch = (packed ? 2 * W : W) + int32_t(rng() % 5);
            LayoutImage img(f, W, H, pitch);
            img.randomise(rng());
            // The modulus keeps the rectangle at least 8 x 8 and inside the image: the largest
            // remainder, W - l - 8, puts the right edge exactly at W.
            const int32_t l = int32_t(rng() % 9), t = int32_t(rng() % 4);
            const QimrRect r{l, t, l + 8 + int32_t(rng() % uint32_t(W - l - 7)),
                             t + 8 + int32_t(rng() % uint32_t(H - t - 7))};
            // Primed with 7 so that a call which adds to the old contents instead of clearing them
            // gives wrong sums.
            std::vector<uint32_t> rows(size_t(r.bottom - r.top), 7), cols(size_t(r.right - r.left), 7);
            ASSERT_EQ(MPL_ProjectSingle_Vert(&img.img, &r, rows.data()), 0u);
            ASSERT_EQ(MPL_ProjectSingle_Hori(&img.img, &r, cols.data()), 0u);
            // Only the column sums move to the rounded-down start; the row sums keep r.left. With
            // left = 7 the columns begin at 6 for packed formats and at 4 for planar ones, and the
            // count stays right - left, so the last columns of the rectangle are left out.
            const int32_t x0 = packed ? (r.left & ~1) : (r.left & ~3);
            for (int32_t y = r.top; y < r.bottom; ++y) {
                uint32_t s = 0;
                for (int32_t x = r.left; x < r.right; ++x) s += img.at(0, luma_byte(f, x), y);
                EXPECT_EQ(rows[size_t(y - r.top)], s) << std::hex << f;
            }
            for (int32_t c = 0; c < r.right - r.left; ++c) {
                uint32_t s = 0;
                for (int32_t y = r.top; y < r.bottom; ++y) s += img.at(0, luma_byte(f, x0 + c), y);
                EXPECT_EQ(cols[size_t(c)], s) << std::hex << f << " column " << c;
            }
        }
    }
}

TEST(Projections, FullRowsOnEveryAlignmentAndPitch) {
    for (int32_t shift = 0; shift < 4; ++shift)
        for (int32_t pitch : {1004, 1005, 1007}) {
            // The padding is 255 as well, so a read past pixel 999 raises the sum. A row total of
            // 1000 * 255 = 255,000 does not fit in 16 bits, which catches a narrow accumulator
            // that is not widened in time. With the odd pitches the alignment also changes from
            // row to row.
            std::vector<uint8_t> buf(size_t(pitch) * 9 + 8, 255);
            QimrImage img{};
            img.u32PixelFormat = QIMR_PAF_GRAY;
            img.i32Width = 1000;
            img.i32Height = 9;
            img.ppu8Plane[0] = buf.data() + shift;
            img.pi32Pitch[0] = pitch;
            std::vector<uint32_t> rows(9);
            ASSERT_EQ(MPL_ProjectSingle_Vert(&img, nullptr, rows.data()), 0u);
            EXPECT_EQ(rows, std::vector<uint32_t>(9, 255000u));
        }
    // YYUV with Y0 = 10, Y1 = 20 and chroma 128: 15 per pixel.
    LayoutImage yyuv(QIMR_PAF_YYUV, 16, 8, 40);
    yyuv.fill(0, [](int32_t b, int32_t) { return uint8_t(b % 4 == 0 ? 10 : b % 4 == 1 ? 20 : 128); });
    std::vector<uint32_t> rows(8);
    ASSERT_EQ(MPL_ProjectSingle_Vert(&yyuv.img, nullptr, rows.data()), 0u);
    // Eight pairs of 10 + 20 give 240 per row; any chroma byte taken for luma would add 128.
    EXPECT_EQ(rows, std::vector<uint32_t>(8, 15u * 16));
}

TEST(Projections, ColumnWindowStartsOnTheWordBoundary) {
    LayoutImage img(QIMR_PAF_GRAY, 32, 8);
    img.fill(0, [](int32_t x, int32_t) { return uint8_t(x); });
    std::vector<uint32_t> a(16), b(16);
    // Both windows cover columns 4 to 19, since 5 rounds down to 4 and the width stays 16.
    // Starting at 5 would give 40 in the first entry instead of 32.
    const QimrRect r5{5, 0, 21, 8}, r4{4, 0, 20, 8};
    ASSERT_EQ(MPL_ProjectSingle_Hori(&img.img, &r5, a.data()), 0u);
    ASSERT_EQ(MPL_ProjectSingle_Hori(&img.img, &r4, b.data()), 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], 4u * 8);
    EXPECT_EQ(a[15], 19u * 8);
    // The swapped-pair formats give their columns pair-swapped.
    LayoutImage y2(QIMR_PAF_YUYV2, 16, 8);
    y2.fill(0, [](int32_t b, int32_t) { return uint8_t(b % 4 == 0 ? 60 : b % 4 == 2 ? 30 : 128); });
    std::vector<uint32_t> c(16);
    ASSERT_EQ(MPL_ProjectSingle_Hori(&y2.img, nullptr, c.data()), 0u);
    EXPECT_EQ(c[0], 60u * 8);  // byte 0: the luma of pixel 1
    EXPECT_EQ(c[1], 30u * 8);
    // Without clearing, the worker adds.
    ASSERT_EQ(ProjectPlus_Hori(&y2.img, nullptr, c.data()), 0u);
    EXPECT_EQ(c[0], 2 * 60u * 8);
}

TEST(Projections, RectangleRuleAndFailures) {
    LayoutImage big(QIMR_PAF_GRAY, 640, 480);
    // Needs room for the larger of the two directions: one entry per row for Vert, one per column
    // for Hori, here up to 640.
    std::vector<uint32_t> sums(700, 9);
    LogCapture log;
    // The least accepted size is 8 in each direction; thin is one column short, and wide ends one
    // column past the image.
    const QimrRect ok{0, 0, 8, 8}, thin{0, 0, 7, 8}, wide{600, 0, 641, 100};
    EXPECT_EQ(MPL_ProjectSingle_Vert(&big.img, &ok, sums.data()), 0u);
    EXPECT_EQ(MPL_ProjectSingle_Vert(&big.img, &thin, sums.data()), 2u);
    EXPECT_TRUE(log.contains("rcROI is invalid.\n"));
    EXPECT_EQ(MPL_ProjectSingle_Hori(&big.img, &thin, sums.data()), 2u);
    EXPECT_TRUE(log.contains("MPL_ProjectSingle_Hori invalid rcROI.\n"));
    EXPECT_EQ(MPL_ProjectSingle_Vert(&big.img, &wide, sums.data()), 2u);
    EXPECT_EQ(ProjectPlus_Hori(&big.img, &wide, sums.data()), 2u);
    // Without a rectangle the whole image is used, and the minimum of 8 applies to it too.
    LayoutImage narrow(QIMR_PAF_GRAY, 7, 100);
    EXPECT_EQ(MPL_ProjectSingle_Vert(&narrow.img, nullptr, sums.data()), 2u);
    EXPECT_EQ(MPL_ProjectSingle_Vert(nullptr, nullptr, sums.data()), 2u);
    EXPECT_EQ(MPL_ProjectSingle_Hori(&big.img, nullptr, nullptr), 2u);

    LayoutImage rgb(QIMR_PAF_BGR888, 16, 16);
    log.clear();
    EXPECT_EQ(MPL_ProjectSingle_Vert(&rgb.img, nullptr, sums.data()), 3u);
    EXPECT_TRUE(log.contains("MPL_ProjectSingle_Vert pixel format error.\n"));
    // The sums are already cleared when the format is refused, so a caller loses its old contents
    // even on failure.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(sums[size_t(i)], 0u);
    log.clear();
    EXPECT_EQ(MPL_ProjectSingle_Hori(&rgb.img, nullptr, sums.data()), 3u);
    // Two messages for one failure: the worker reports the format, then its caller reports the
    // worker's error.
    EXPECT_TRUE(log.contains("ProjectPlus_Hori pixel format error.\n"));
    EXPECT_TRUE(log.contains("ProjectPlus_Hori return error.\n"));
}

TEST(Projections, WordAlignedGreyLogsTheFastPath) {
    LayoutImage img(QIMR_PAF_GRAY, 32, 8, 32);
    std::vector<uint32_t> c(32);
    LogCapture log;
    ASSERT_EQ(MPL_ProjectSingle_Hori(&img.img, nullptr, c.data()), 0u);
    EXPECT_TRUE(log.contains("optimized s_HoriProjectSingle_BQE_gray \n"));
    // A pitch of 34 is not a multiple of four, so later rows lose word alignment and the general
    // path must be taken.
    LayoutImage odd(QIMR_PAF_GRAY, 32, 8, 34);
    // Drops the first call's message, which would otherwise still be found below.
    log.clear();
    ASSERT_EQ(MPL_ProjectSingle_Hori(&odd.img, nullptr, c.data()), 0u);
    EXPECT_FALSE(log.contains("optimized s_HoriProjectSingle_BQE_gray \n"));
}

// Brute-force reference: the clipped window mean from plain sums.
std::vector<uint8_t> binarise_reference(const LayoutImage& src, int32_t W, int32_t H) {
    // The window reaches s pixels to each side: 10 up to a height of 439, 11 at 440, 15 at 600.
    // The width plays no part.
    const int32_t s = H < 440 ? 10 : H / 40;
    std::vector<uint8_t> out(size_t(W * H));
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            double sum = 0;
            int32_t n = 0;
            for (int32_t yy = std::max(y - s, 0); yy <= std::min(y + s, H - 1); ++yy)
                for (int32_t xx = std::max(x - s, 0); xx <= std::min(x + s, W - 1); ++xx) {
                    sum += src.at(0, xx, yy);
                    // Counting the pixels really visited gives clipped windows their true mean; a
                    // corner with s = 10 has 11 * 11 = 121 pixels, not 441.
                    ++n;
                }
            // The comparison is strict, so a pixel exactly at 95 % of the mean becomes 0.
            out[size_t(y * W + x)] = src.at(0, x, y) > (sum / n) * 0.95 ? 255 : 0;
        }
    return out;
}

TEST(LocalBinarize, MatchesTheWindowMeans) {
    struct Case {
        uint32_t format;
        int32_t W, H, srcPitch, dstPitch;
    };
    // The first case has windows that fit entirely inside the image, the second has padded rows on
    // both sides, and the third has a window of 31 across a width of 8, clipped left and right at
    // every pixel.
    for (const Case c : {Case{QIMR_PAF_GRAY, 60, 50, 60, 60}, Case{QIMR_PAF_NV21, 33, 27, 40, 36},
                         Case{QIMR_PAF_I420, 8, 600, 8, 8}}) {
        LayoutImage src(c.format, c.W, c.H, c.srcPitch), dst(QIMR_PAF_GRAY, c.W, c.H, c.dstPitch);
        std::mt19937 rng(uint32_t(c.W * c.H));
        // Values stay within 80 to 178, so nothing wraps in the byte and pixels fall on both sides
        // of the threshold.
        src.fill(0, [&](int32_t x, int32_t y) { return uint8_t(80 + (x * 7 + y * 3) % 60 + rng() % 40); });
        ASSERT_EQ(MPL_LuminanceLocalBinarize(&src.img, &dst.img, 0, nullptr), 0u);
        const auto want = binarise_reference(src, c.W, c.H);
        for (int32_t y = 0; y < c.H; ++y)
            for (int32_t x = 0; x < c.W; ++x)
                ASSERT_EQ(dst.at(0, x, y), want[size_t(y * c.W + x)]) << c.W << "x" << c.H << " " << x
                                                                      << "," << y;
        EXPECT_TRUE(dst.guards_intact());
    }
}

TEST(LocalBinarize, ConstantImagesAndTheExactThreshold) {
    for (uint8_t v : {uint8_t(0), uint8_t(1), uint8_t(200)}) {
        LayoutImage src(QIMR_PAF_GRAY, 24, 16), dst(QIMR_PAF_GRAY, 24, 16);
        src.fill(0, [v](int32_t, int32_t) { return v; });
        ASSERT_EQ(MPL_LuminanceLocalBinarize(&src.img, &dst.img, 0, nullptr), 0u);
        // Zero gives 0 > 0, which is false, so a black image stays black; 1 > 0.95 and 200 > 190
        // both give 255.
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 24; ++x) EXPECT_EQ(dst.at(0, x, y), v ? 255 : 0);
    }
    // One row of 11: the window of pixel 0 covers all of it. Mean 20, pixel 19 = 0.95 x 20: not
    // above the threshold.
    LayoutImage src(QIMR_PAF_GRAY, 11, 1), dst(QIMR_PAF_GRAY, 11, 1);
    // The sum is 19 + 21 + 9 * 20 = 220 over 11 pixels. Pixel 1 sees the same window, and its 21
    // is above 19.
    src.fill(0, [](int32_t x, int32_t) { return uint8_t(x == 0 ? 19 : (x == 1 ? 21 : 20)); });
    ASSERT_EQ(MPL_LuminanceLocalBinarize(&src.img, &dst.img, 0, nullptr), 0u);
    EXPECT_EQ(dst.at(0, 0, 0), 0);
    EXPECT_EQ(dst.at(0, 1, 0), 255);
}

TEST(LocalBinarize, Failures) {
    LayoutImage src(QIMR_PAF_GRAY, 20, 10), dst(QIMR_PAF_GRAY, 20, 10), yuyv(QIMR_PAF_YUYV, 20, 10);
    LayoutImage smaller(QIMR_PAF_GRAY, 16, 10), taller(QIMR_PAF_GRAY, 20, 12);
    LogCapture log;
    EXPECT_EQ(MPL_LuminanceLocalBinarize(nullptr, &dst.img, 0, nullptr), 2u);
    EXPECT_EQ(MPL_LuminanceLocalBinarize(&yuyv.img, &dst.img, 0, nullptr), 3u);
    EXPECT_TRUE(log.contains("LuminanceLocalBinarize_Plana pixel format error.\n"));
    // A source of another size than the destination.
    EXPECT_EQ(MPL_LuminanceLocalBinarize(&smaller.img, &dst.img, 0, nullptr), 2u);
    EXPECT_EQ(MPL_LuminanceLocalBinarize(&src.img, &taller.img, 0, nullptr), 2u);
    EXPECT_TRUE(taller.guards_intact());
    // The integral image does not fit.
    TestHeap heap(1024);
    log.clear();
    EXPECT_EQ(MPL_LuminanceLocalBinarize(&src.img, &dst.img, 0, heap.mgr), 4u);
    EXPECT_TRUE(log.contains("Alloc memory error. \n"));
    EXPECT_TRUE(log.contains("LuminanceLocalBinarize_Plana return error.\n"));
    // The failure path must hand back whatever it took from the heap.
    EXPECT_TRUE(heap.all_free());
    // The worker on contiguous planes, and its null destination.
    std::vector<uint8_t> in(20 * 10, 50), out(20 * 10, 7);
    EXPECT_EQ(LuminanceLocalBinarize_Plana(in.data(), out.data(), 20, 10, 20, 8, nullptr), 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(200, 255));
    EXPECT_EQ(LuminanceLocalBinarize_Plana(in.data(), nullptr, 20, 10, 20, 8, nullptr), 2u);
    // A height of zero counts as success, unlike the null destination.
    EXPECT_EQ(LuminanceLocalBinarize_Plana(in.data(), out.data(), 20, 0, 20, 8, nullptr), 0u);
}

}  // namespace
