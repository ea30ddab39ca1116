/*
 * Checks a two-frame and a three-frame motion detector byte by byte against arithmetic done in the
 * test. Output buffers start at a marker value, so the comparisons also prove that row padding
 * stays untouched and that refused calls write nothing. Widths lie on both sides of 16 to exercise
 * full blocks and leftovers. Whole-plane three-frame results are held to diff3, and the plain
 * three-frame call then serves as reference for the rectangle variant called without a rectangle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/test_images.h"
#include "zvt_vision.h"

namespace {

using zvt_test::random_bytes;

// The operands promote to int, so the differences keep their sign until std::abs. The third frame
// must differ from both others to score high; the first two are not compared with each other.
uint8_t diff3(uint8_t f0, uint8_t f1, uint8_t f2) { return uint8_t(std::min(std::abs(f2 - f0), std::abs(f2 - f1))); }

}  // namespace

TEST(MotionCue, AbsoluteDifferenceAcrossBlockWidths) {
    for (int w : {1, 15, 16, 17, 40}) {
        const int h = 3, p = w + 5;
        const auto a = random_bytes(p * h, 1), b = random_bytes(p * h, 2);
        std::vector<uint8_t> out(p * h, 0xEE);
        ASSERT_EQ(mcvGetMotionCue(a.data(), b.data(), w, h, p, out.data()), 0);
        // x runs to the pitch, not the width: for w = 16 the pitch is 21, and columns 16 to 20
        // must still hold 0xEE.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < p; ++x)
                ASSERT_EQ(out[y * p + x], x < w ? std::abs(a[y * p + x] - b[y * p + x]) : 0xEE) << w << ":" << x;
    }
}

TEST(MotionCue, NullBuffersAreRefused) {
    std::vector<uint8_t> a(16, 1), out(16, 7);
    EXPECT_EQ(mcvGetMotionCue(nullptr, a.data(), 4, 4, 4, out.data()), MCV_ERR_NULL);
    EXPECT_EQ(mcvGetMotionCue(a.data(), nullptr, 4, 4, 4, out.data()), MCV_ERR_NULL);
    EXPECT_EQ(mcvGetMotionCue(a.data(), a.data(), 4, 4, 4, nullptr), MCV_ERR_NULL);  // would write through null
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 7; }));
    // With equal inputs a stray write would store 0, which the 7s in out would reveal. The
    // three-frame call differs here: it answers height 0 with MCV_ERR_PARAM.
    EXPECT_EQ(mcvGetMotionCue(a.data(), a.data(), 4, 0, 4, out.data()), 0);  // height 0 writes nothing
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 7; }));
}

TEST(ThreeFrameDiff, MinimumOfBothDifferences) {
    const uint8_t f0 = 10, f1 = 250, f2 = 100;
    uint8_t out = 0;
    // |100 - 10| = 90 and |100 - 250| = 150, so the smaller one, 90, is expected.
    ASSERT_EQ(mcvDetectMotion3FrameDiffY(&f0, 1, &f1, 1, &f2, 1, 1, 1, &out, 1), 0);
    EXPECT_EQ(out, 90);
}

TEST(ThreeFrameDiff, WholePlaneAcrossBlockWidthsWithOwnPitches) {
    for (int w : {15, 16, 17, 33}) {
        // Four different pitches (16, 19, 32 and 17 for w = 16) make a mixed-up row step show from
        // the second row on.
        const int h = 4, p0 = w, p1 = w + 3, p2 = w + 16, po = w + 1;
        const auto a = random_bytes(p0 * h, 3), b = random_bytes(p1 * h, 4), c = random_bytes(p2 * h, 5);
        std::vector<uint8_t> out(po * h, 0xEE);
        ASSERT_EQ(mcvDetectMotion3FrameDiffY(a.data(), p0, b.data(), p1, c.data(), p2, w, h, out.data(), po), 0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(out[y * po + x], diff3(a[y * p0 + x], b[y * p1 + x], c[y * p2 + x])) << w << ":" << x;
            EXPECT_EQ(out[y * po + w], 0xEE);
        }
    }
}

TEST(ThreeFrameDiff, ChecksComeFirst) {
    std::vector<uint8_t> a(16, 1), out(16, 7);
    struct Case {
        bool f0, f1, f2, o;
        int w, h;
        int32_t rc;
    };
    const Case cases[] = {{false, true, true, true, 4, 4, MCV_ERR_NULL}, {true, false, true, true, 4, 4, MCV_ERR_NULL},
                          {true, true, false, true, 4, 4, MCV_ERR_NULL}, {true, true, true, false, 4, 4, MCV_ERR_NULL},
                          {true, true, true, true, 0, 4, MCV_ERR_PARAM}, {true, true, true, true, 4, 0, MCV_ERR_PARAM},
                          {true, true, true, true, -1, 4, MCV_ERR_PARAM}};
    for (const Case& c : cases) {
        // One buffer serves as all three frames, so a call that went ahead would write 0 over the
        // 7s checked at the end.
        auto p = [&](bool on) { return on ? a.data() : nullptr; };
        EXPECT_EQ(mcvDetectMotion3FrameDiffY(p(c.f0), 4, p(c.f1), 4, p(c.f2), 4, c.w, c.h, c.o ? out.data() : nullptr, 4),
                  c.rc);
        if (c.rc == MCV_ERR_NULL) {
            EXPECT_EQ(mcvDetectMotion3FrameDiffYWithRect(p(c.f0), 4, p(c.f1), 4, p(c.f2), 4, c.w, c.h,
                                                         c.o ? out.data() : nullptr, 4, nullptr),
                      c.rc);
        }
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 7; }));
}

TEST(ThreeFrameDiff, RectangleVariantClearsOutside) {
    const int w = 21, h = 7, po = 24;
    const auto a = random_bytes(w * h, 6), b = random_bytes(w * h, 7), c = random_bytes(w * h, 8);
    // Edges are inclusive: the first rectangle covers 17 by 5 pixels and the third a single one.
    // The last has top 4 below bottom 2, so it contains nothing and the whole plane must become 0.
    const QimrRect rects[] = {{2, 1, 18, 5}, {0, 0, w - 1, h - 1}, {4, 3, 4, 3}, {3, 4, 9, 2}};
    for (const QimrRect& r : rects) {
        std::vector<uint8_t> out(po * h, 0xEE);
        ASSERT_EQ(mcvDetectMotion3FrameDiffYWithRect(a.data(), w, b.data(), w, c.data(), w, w, h, out.data(), po, &r), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < po; ++x) {
                const bool in = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
                // Padding keeps its marker, while pixels of the plane outside the rectangle are
                // actively set to 0.
                const uint8_t want = x >= w ? 0xEE : in ? diff3(a[y * w + x], b[y * w + x], c[y * w + x]) : 0;
                ASSERT_EQ(out[y * po + x], want) << x << "," << y;
            }
    }
    std::vector<uint8_t> whole(w * h), rect(w * h, 0xEE);
    ASSERT_EQ(mcvDetectMotion3FrameDiffY(a.data(), w, b.data(), w, c.data(), w, w, h, whole.data(), w), 0);
    // A null rectangle means the whole plane; starting from 0xEE shows that each byte was written.
    ASSERT_EQ(mcvDetectMotion3FrameDiffYWithRect(a.data(), w, b.data(), w, c.data(), w, w, h, rect.data(), w, nullptr), 0);
    EXPECT_EQ(whole, rect);
}
