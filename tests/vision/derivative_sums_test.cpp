/*
 * Tests the two routines that accumulate gradient-weighted differences between a template and an
 * interpolated image window, one of which also returns the gradient products. Random windows go
 * through run_both, which calls both routines and requires the sums they share to agree. The
 * result is then compared with ref_sums, a 64-bit evaluation of the same formula cut to 32 bits.
 * Further cases cover overflow, a template that matches the sampled image exactly, zero height and
 * null pointers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "support/test_images.h"
#include "zvt_vision.h"

namespace {

struct Sums {
    int32_t bx, by, gxx, gxy, gyy;
    bool operator==(const Sums&) const = default;
};

// Template and image share one pitch in bytes. The gradient pitch counts int32_t elements, with
// two elements per pixel.
struct Window {
    int w, h, pitch, gradPitch;
    std::vector<uint8_t> tmpl, image;
    std::vector<int32_t> grad;
};

Window random_window(int w, int h, int gradPitch, int32_t gradRange, uint32_t seed) {
    std::mt19937 rng(seed);
    Window win{w, h, w + 3, gradPitch, {}, {}, {}};
    // Interpolation reads column x + 1 and row y + 1, so the window needs one row beyond h. The
    // extra column comes from the pitch of w + 3.
    win.tmpl.resize(size_t(win.pitch) * (h + 1));
    win.image.resize(size_t(win.pitch) * (h + 1));
    win.grad.resize(std::max<size_t>(1, size_t(gradPitch) * h));  // never empty: data() stays non-null
    zvt_test::fill_low_bytes(rng, win.tmpl);
    zvt_test::fill_low_bytes(rng, win.image);
    std::uniform_int_distribution<int32_t> g(-gradRange, gradRange);
    for (auto& v : win.grad) v = g(rng);
    return win;
}

// Exact sums in 64 bits reduced mod 2^32, from the interpolation as defined: q8, floor shift.
Sums ref_sums(const Window& win, int fx, int fy) {
    int64_t bx = 0, by = 0, gxx = 0, gxy = 0, gyy = 0;
    auto I = [&](int x, int y) { return int64_t(win.image[size_t(y) * win.pitch + x]); };
    for (int y = 0; y < win.h; ++y)
        for (int x = 0; x < win.w; ++x) {
            // Equals fy * I(c, y) + (256 - fy) * I(c, y + 1): a weight of 256 selects row y and 0
            // selects the row below. The horizontal step weights columns x and x + 1 in the same
            // way.
            auto v = [&](int c) { return (I(c, y + 1) << 8) + fy * (I(c, y) - I(c, y + 1)); };
            const int64_t num = fx * v(x) + (256 - fx) * v(x + 1);
            // Division in C++ truncates toward zero, so negative values need their own branch to
            // round down: -1 gives -((1 + 255) / 256) = -1, not 0. Weights from 0 to 256 keep num
            // at zero or above.
            const int64_t h = num >= 0 ? num / 256 : -((-num + 255) / 256);
            // Both terms are scaled by 256, so the difference lies within 255 * 256 = 65280 either
            // way.
            const int64_t e = (int64_t(win.tmpl[size_t(y) * win.pitch + x]) << 8) - h;
            // The two gradient components of a pixel are stored side by side, so pixel x starts at
            // element 2 * x of its row.
            const int64_t g0 = win.grad[size_t(y) * win.gradPitch + 2 * x], g1 = win.grad[size_t(y) * win.gradPitch + 2 * x + 1];
            bx += g0 * e;
            by += g1 * e;
            gxx += g0 * g0;
            gxy += g0 * g1;
            gyy += g1 * g1;
        }
    // Going through unsigned types keeps the low 32 bits: 2^32 + 5 becomes 5, and 2^31 becomes
    // INT32_MIN.
    auto low32 = [](int64_t v) { return int32_t(uint32_t(uint64_t(v))); };
    return {low32(bx), low32(by), low32(gxx), low32(gxy), low32(gyy)};
}

// Returns the sums of the five-output routine; the two-output one is checked here against its bx
// and by.
Sums run_both(const Window& win, int fx, int fy) {
    Sums s{};
    int32_t bx2 = 0, by2 = 0;
    EXPECT_EQ(mcvIcmCalc_Bx_By_Gxx_Gxy_Gyy(win.tmpl.data(), win.image.data(), win.pitch, win.w, uint32_t(win.h),
                                           win.grad.data(), win.gradPitch, fx, fy, &s.bx, &s.by, &s.gxx, &s.gxy, &s.gyy),
              0);
    EXPECT_EQ(mcvICmCalc_Bx_By(win.tmpl.data(), win.image.data(), win.pitch, win.w, uint32_t(win.h), win.grad.data(),
                               win.gradPitch, fx, fy, &bx2, &by2),
              0);
    EXPECT_EQ(bx2, s.bx);
    EXPECT_EQ(by2, s.by);
    return s;
}

}  // namespace

TEST(DerivativeSums, MatchTheDefinitionAcrossBlockWidthsAndWeights) {
    // Widths on both sides of 8 and 16 cover whole blocks, leftover columns and no columns at all.
    // The second gradient pitch adds five unused elements a row, which exposes code that assumes
    // packed rows.
    for (int w : {0, 1, 7, 8, 9, 15, 16, 23}) {
        for (int gp : {2 * w, 2 * w + 5}) {
            const Window win = random_window(w, 6, gp, 500, uint32_t(w * 31 + gp));
            // The weights 0 and 256 are the ends of the range, and 256 does not fit in a uint8_t.
            for (auto [fx, fy] : {std::pair{0, 0}, {256, 256}, {77, 200}, {128, 3}, {255, 1}})
                EXPECT_EQ(run_both(win, fx, fy), ref_sums(win, fx, fy)) << w << " pitch " << gp << " " << fx << "," << fy;
        }
    }
}

// Large gradients overflow 32 bits; the sums wrap instead of being undefined.
TEST(DerivativeSums, SumsWrapModulo2To32) {
    const Window win = random_window(16, 8, 32, 1 << 24, 99);
    const Sums s = run_both(win, 100, 60);
    EXPECT_EQ(s, ref_sums(win, 100, 60));
    // Repeats the first product sum in 64 bits to prove that the input exceeds the 32-bit range;
    // with smaller gradients the test would pass without any wrapping.
    int64_t exactGxx = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) exactGxx += int64_t(win.grad[y * 32 + 2 * x]) * win.grad[y * 32 + 2 * x];
    EXPECT_GT(exactGxx, int64_t(INT32_MAX));  // the case really overflows
}

TEST(DerivativeSums, SampledTemplateGivesZeroRightHandSide) {
    const int w = 9, h = 5;
    // Weights of 256 select image pixel (x, y) itself and weights of 0 select (x + 1, y + 1),
    // hence the offsets 0 and 1. The difference is then zero at each pixel, whatever the gradients
    // are.
    for (auto [fx, fy, dx, dy] : {std::tuple{256, 256, 0, 0}, {0, 0, 1, 1}}) {
        Window win = random_window(w, h, 2 * w, 40, 5);
        // Template pixel (x, y) = image (x + dx, y + dy): what full weights select.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) win.tmpl[y * win.pitch + x] = win.image[(y + dy) * win.pitch + x + dx];
        const Sums s = run_both(win, fx, fy);
        EXPECT_EQ(s.bx, 0);
        EXPECT_EQ(s.by, 0);
        // Plain 32-bit sums suffice here: 45 pixels with components up to 40 give at most 45 *
        // 1600 = 72000.
        int32_t gxx = 0, gxy = 0, gyy = 0;
        // One running index works because the gradient pitch is exactly 2 * w, with no gap between
        // rows.
        for (int k = 0; k < w * h; ++k) {
            gxx += win.grad[2 * k] * win.grad[2 * k];
            gxy += win.grad[2 * k] * win.grad[2 * k + 1];
            gyy += win.grad[2 * k + 1] * win.grad[2 * k + 1];
        }
        EXPECT_EQ(s.gxx, gxx);
        EXPECT_EQ(s.gxy, gxy);
        EXPECT_EQ(s.gyy, gyy);
    }
}

TEST(DerivativeSums, HeightZeroWritesZerosAndNullsAreRefused) {
    const Window win = random_window(8, 2, 16, 50, 1);
    // Nonzero starting values show that a call with no rows stores zeros instead of leaving the
    // outputs alone.
    Sums s{1, 2, 3, 4, 5};
    ASSERT_EQ(mcvIcmCalc_Bx_By_Gxx_Gxy_Gyy(win.tmpl.data(), win.image.data(), win.pitch, 8, 0, win.grad.data(), 16, 10,
                                           10, &s.bx, &s.by, &s.gxx, &s.gxy, &s.gyy),
              0);
    EXPECT_EQ(s, (Sums{0, 0, 0, 0, 0}));

    s = {1, 2, 3, 4, 5};
    const uint8_t* t = win.tmpl.data();
    const uint8_t* im = win.image.data();
    const int32_t* g = win.grad.data();
    EXPECT_EQ(mcvICmCalc_Bx_By(nullptr, im, 11, 8, 2, g, 16, 1, 1, &s.bx, &s.by), MCV_ERR_NULL);
    EXPECT_EQ(mcvICmCalc_Bx_By(t, nullptr, 11, 8, 2, g, 16, 1, 1, &s.bx, &s.by), MCV_ERR_NULL);
    EXPECT_EQ(mcvICmCalc_Bx_By(t, im, 11, 8, 2, nullptr, 16, 1, 1, &s.bx, &s.by), MCV_ERR_NULL);
    EXPECT_EQ(mcvICmCalc_Bx_By(t, im, 11, 8, 2, g, 16, 1, 1, &s.bx, nullptr), MCV_ERR_NULL);
    EXPECT_EQ(mcvIcmCalc_Bx_By_Gxx_Gxy_Gyy(t, im, 11, 8, 2, g, 16, 1, 1, &s.bx, &s.by, &s.gxx, nullptr, &s.gyy),
              MCV_ERR_NULL);
    // The outputs still hold their starting values, so the null checks must come before the first
    // store, even when just one of the output pointers is null.
    EXPECT_EQ(s, (Sums{1, 2, 3, 4, 5}));
}
