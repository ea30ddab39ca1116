/*
 * Tests summed-area tables, in which entry (x, y) holds the sum of all source pixels left of x and
 * above y, giving one row and one column more than the source. box_sum computes that sum directly
 * and serves both the whole-plane routine and the rectangle one. Outputs are mostly prefilled with
 * kJunk, so the tests can separate zeros that were written from memory left alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/test_images.h"
#include "zvt_vision.h"

namespace {

constexpr uint32_t kJunk = 0xDEADBEEF;

std::vector<uint8_t> random_plane(int h, int pitch, uint32_t seed) {
    return zvt_test::random_bytes(size_t(pitch) * h, seed);
}

// Sum over columns [l, x) and rows [t, y) by brute force.
uint32_t box_sum(const std::vector<uint8_t>& p, int pitch, int l, int t, int x, int y) {
    // An empty range sums to 0, which gives the zero first row and first column.
    uint32_t s = 0;
    for (int r = t; r < y; ++r)
        for (int c = l; c < x; ++c) s += p[size_t(r) * pitch + c];
    return s;
}

}  // namespace

TEST(Integral, MatchesTheDefinitionAcrossBlockWidths) {
    // Widths on and around multiples of 8, plus 1 and 33.
    for (int w : {1, 7, 8, 9, 15, 16, 17, 33}) {
        // The two extra words per output row must keep kJunk.
        const int h = 5, sp = w + 3, op = (w + 1) * 4 + 8;  // output pitch in bytes, with padding
        const auto src = random_plane(h, sp, uint32_t(w));
        std::vector<uint32_t> out(size_t(op / 4) * (h + 1), kJunk);
        ASSERT_EQ(mcvIntegral(src.data(), w, h, sp, out.data(), op), 0);
        for (int y = 0; y <= h; ++y) {
            for (int x = 0; x <= w; ++x) ASSERT_EQ(out[y * (op / 4) + x], box_sum(src, sp, 0, 0, x, y)) << w << ":" << x << "," << y;
            for (int x = w + 1; x < op / 4; ++x) ASSERT_EQ(out[y * (op / 4) + x], kJunk);  // padding untouched
        }
    }
}

TEST(Integral, SmallAndEmptyPlanes) {
    const uint8_t one = 200;
    std::vector<uint32_t> out(4, kJunk);
    // One pixel gives a 2x2 table; only the last entry has a pixel above and to its left.
    ASSERT_EQ(mcvIntegral(&one, 1, 1, 1, out.data(), 8), 0);
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 0, 0, 200}));

    // Width 0: one zero per row.
    std::vector<uint32_t> w0(3 * 2, kJunk);
    // The pitch of 8 bytes is two words, so the second word of each row is padding.
    ASSERT_EQ(mcvIntegral(&one, 0, 2, 1, w0.data(), 8), 0);
    EXPECT_EQ(w0, (std::vector<uint32_t>{0, kJunk, 0, kJunk, 0, kJunk}));

    // Height 0: only row 0 is written.
    std::vector<uint32_t> h0(8, kJunk);
    // A height of 0 still has the zero row on top, w + 1 = 4 entries long.
    ASSERT_EQ(mcvIntegral(&one, 3, 0, 3, h0.data(), 16), 0);
    EXPECT_EQ(h0, (std::vector<uint32_t>{0, 0, 0, 0, kJunk, kJunk, kJunk, kJunk}));
}

TEST(Integral, RectangleKeepsOnlyItsOwnPixels) {
    const int w = 7, h = 4;
    std::vector<uint8_t> ones(w * h, 1);
    std::vector<uint32_t> out((w + 1) * (h + 1), kJunk);
    const QimrRect r{2, 1, 4, 2};  // inclusive
    // Arguments are ordered differently from mcvIntegral: each pitch follows its buffer and the
    // size comes after both.
    ASSERT_EQ(mcvIntegralWithRect(ones.data(), w, out.data(), (w + 1) * 4, w, h, &r), 0);
    std::vector<uint32_t> want((w + 1) * (h + 1), 0);
    // Columns 2..4 and rows 1..2 fill table columns 3..5 and rows 2..3, counting from the
    // rectangle's own corner. Entries right of or below it are 0 and do not carry the sum on.
    const uint32_t row2[] = {1, 2, 3}, row3[] = {2, 4, 6};
    for (int k = 0; k < 3; ++k) {
        want[2 * (w + 1) + 3 + k] = row2[k];
        want[3 * (w + 1) + 3 + k] = row3[k];
    }
    EXPECT_EQ(out, want);
}

TEST(Integral, RectangleVariantAgreesWithTheDefinition) {
    const int w = 19, h = 11, sp = 24, op = (w + 1) * 4;
    const auto src = random_plane(h, sp, 77);
    // The whole plane, an inner part, a single pixel and a single row of 16.
    const QimrRect rects[] = {{0, 0, w - 1, h - 1}, {3, 2, 17, 9}, {5, 5, 5, 5}, {0, 4, 15, 4}};
    for (const QimrRect& r : rects) {
        std::vector<uint32_t> out((w + 1) * (h + 1), kJunk);
        ASSERT_EQ(mcvIntegralWithRect(src.data(), sp, out.data(), op, w, h, &r), 0);
        for (int y = 0; y <= h; ++y)
            for (int x = 0; x <= w; ++x) {
                // The table is offset by one from the pixels, so inclusive edges left..right
                // become entries left + 1..right + 1.
                const bool in = x > r.left && x <= r.right + 1 && y > r.top && y <= r.bottom + 1;
                ASSERT_EQ(out[y * (w + 1) + x], in ? box_sum(src, sp, r.left, r.top, x, y) : 0u) << x << "," << y;
            }
    }
}

TEST(Integral, NullRectangleEqualsTheWholePlane) {
    const int w = 13, h = 6;
    const auto src = random_plane(h, w, 5);
    // The two fills differ, so an entry neither call writes cannot compare equal.
    std::vector<uint32_t> a((w + 1) * (h + 1), kJunk), b((w + 1) * (h + 1), 1);
    ASSERT_EQ(mcvIntegral(src.data(), w, h, w, a.data(), (w + 1) * 4), 0);
    ASSERT_EQ(mcvIntegralWithRect(src.data(), w, b.data(), (w + 1) * 4, w, h, nullptr), 0);
    EXPECT_EQ(a, b);
}

TEST(Integral, EmptyRectangleClearsAndNullsAreRefused) {
    const int w = 5, h = 3;
    std::vector<uint8_t> src(w * h, 9);
    std::vector<uint32_t> out((w + 1) * (h + 1), kJunk);
    // Bottom 1 lies above top 2, so no pixel is selected. The call still succeeds and clears the
    // table.
    const QimrRect r{1, 2, 3, 1};
    ASSERT_EQ(mcvIntegralWithRect(src.data(), w, out.data(), (w + 1) * 4, w, h, &r), 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint32_t v) { return v == 0; }));

    std::fill(out.begin(), out.end(), kJunk);
    EXPECT_EQ(mcvIntegral(nullptr, w, h, w, out.data(), 24), MCV_ERR_NULL);
    EXPECT_EQ(mcvIntegral(src.data(), w, h, w, nullptr, 24), MCV_ERR_NULL);
    EXPECT_EQ(mcvIntegralWithRect(nullptr, w, out.data(), 24, w, h, nullptr), MCV_ERR_NULL);
    EXPECT_EQ(mcvIntegralWithRect(src.data(), w, nullptr, 24, w, h, nullptr), MCV_ERR_NULL);
    // A refused call must not clear anything, unlike the empty rectangle above.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint32_t v) { return v == kJunk; }));
}
