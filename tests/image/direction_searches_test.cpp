// The direction-biased search (its windows, exact ties), the template search, the coarse
// correlation search over its six range modes, and the overlap limiter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/log_capture.h"
#include "tests/image/grey_test_images.h"
#include "zvt_image.h"

namespace {

using zvt_test::LogCapture;

// A texture and two windows into it: window 2 starts (sx, sy) from window 1, so that the
// displacement (sx, sy) has cost 0 and every other one a higher cost.
struct TextureWindows {
    static constexpr int kTw = 96, kTh = 80, kM = 24;
    std::vector<uint8_t> t = zvt_test::texture(kTw, kTh, 201);
    const uint8_t* at(int x, int y) const { return t.data() + (kM + y) * kTw + kM + x; }
};

struct Window {
    int x0, x1, y0, y1;
    bool holds(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

TEST(AccurateMatch2, EachDirectionShortensItsSide) {
    const TextureWindows tw;
    // Centre (10, 0), ranges 4 and 5; halves round toward zero.
    struct Case {
        int dir;
        Window win;
    };
    const Case cases[] = {{0, {8, 14, -5, 5}}, {1, {6, 12, -5, 5}}, {2, {6, 14, -5, 2}},
                          {3, {6, 14, -2, 5}}, {7, {6, 14, -5, 5}}, {-1, {6, 14, -5, 5}}};
    for (const Case& c : cases) {
        for (int sy = -6; sy <= 6; ++sy)
            for (int sx = 5; sx <= 15; ++sx) {
                int dx = 10, dy = 0;
                const int32_t r = AccurateMatch2(tw.at(0, 0), tw.at(sx, sy), 32, 24, TextureWindows::kTw,
                                                 &dx, &dy, 4, 5, c.dir, nullptr);
                const bool inside = c.win.holds(sx, sy);
                EXPECT_EQ(dx == sx && dy == sy, inside) << "dir " << c.dir << " shift " << sx << "," << sy;
                if (inside) {
                    EXPECT_EQ(r, 0);
                }
            }
    }
}

TEST(AccurateMatch2, OnlyExactTiesGoNearerZero) {
    // Costs 1.0 at dx < 0 and 1 + 1/area (about 0.001 above) at dx >= 0: no tie, so the last
    // of the equal 1.0 costs nearest zero, dx = -1, stays.
    const int w = 103, h = 10;
    std::vector<uint8_t> p1(w * h, 1), p2(w * h, 0);
    p1[w - 1] = 2;
    int dx = 0, dy = 0;
    EXPECT_EQ(AccurateMatch2(p1.data(), p2.data(), w, h, w, &dx, &dy, 3, 0, 9, nullptr), 1);
    EXPECT_EQ(dx, -1);
    // A window without any overlap: (0, 0), not the centre, and 256.
    dx = 200, dy = 0;
    EXPECT_EQ(AccurateMatch2(p1.data(), p2.data(), w, h, w, &dx, &dy, 2, 0, 0, nullptr), 256);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
}

TEST(MaskMatch, FindsTheTemplateWithDyCountingUpwards) {
    const TextureWindows tw;
    // The template is the image 2 rows below and 3 columns right of the nominal position.
    std::vector<uint8_t> templ(16 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) templ[y * 16 + x] = *tw.at(x + 3, y + 2);
    int dx = 9, dy = 9;
    EXPECT_EQ(MPL_MaskMatch(tw.at(0, 0), templ.data(), 32, 32, TextureWindows::kTw, 16, 16, 16, &dx, &dy,
                            4, 4, nullptr),
              0);
    EXPECT_EQ(dx, 3);
    EXPECT_EQ(dy, -2);
}

TEST(MaskMatch, RefusalsAndEmptyRanges) {
    std::vector<uint8_t> img(64 * 64, 5), templ(16 * 16, 5);
    int dx = 9, dy = 9;
    // 16 + 2 x 4 > 23: nothing written.
    EXPECT_EQ(MPL_MaskMatch(img.data() + 20 * 64 + 20, templ.data(), 23, 24, 64, 16, 16, 16, &dx, &dy,
                            4, 4, nullptr),
              256);
    EXPECT_EQ(dx, 9);
    EXPECT_EQ(MPL_MaskMatch(img.data() + 20 * 64 + 20, templ.data(), 24, 23, 64, 16, 16, 16, &dx, &dy,
                            4, 4, nullptr),
              256);
    EXPECT_EQ(dy, 9);
    EXPECT_EQ(MPL_MaskMatch(img.data() + 20 * 64 + 20, templ.data(), 24, 24, 64, 16, 16, 16, &dx, &dy,
                            4, -1, nullptr),
              256);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    // Equal costs everywhere: exact ties keep the one nearest zero.
    dx = dy = 9;
    EXPECT_EQ(MPL_MaskMatch(img.data() + 20 * 64 + 20, templ.data(), 24, 24, 64, 16, 16, 16, &dx, &dy,
                            4, 4, nullptr),
              0);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
}

// ---- coarse correlation search ----

struct CorrPair {
    std::vector<uint8_t> l1, l2;
    std::vector<int16_t> m1, m2;
};

// Image 2 (w2 x h2) is the texture moved so that at displacement (dx, dy) it coincides with image
// 1 (w x h): image 1's pixel (x, y) meets image 2's pixel (x - dx, y - dy).
CorrPair corr_pair(int w, int h, int w2, int h2, int dx, int dy) {
    const int m = 80, tw = std::max(w, w2) + 2 * m, th = std::max(h, h2) + 2 * m;
    auto t = zvt_test::texture(tw, th, 202);
    for (auto& v : t) v = uint8_t(40 + v * 180 / 255);  // all bright enough to count
    CorrPair p{std::vector<uint8_t>(size_t(w) * h), std::vector<uint8_t>(size_t(w2) * h2), {}, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.l1[y * w + x] = t[(m + y) * tw + m + x];
    for (int y = 0; y < h2; ++y)
        for (int x = 0; x < w2; ++x) p.l2[y * w2 + x] = t[(m + y + dy) * tw + m + x + dx];
    p.m1.resize(p.l1.size());
    p.m2.resize(p.l2.size());
    QimrImage i1 = zvt_test::wrap_plane(QIMR_PAF_GRAY, w, h, w, p.l1.data());
    QimrImage i2 = zvt_test::wrap_plane(QIMR_PAF_GRAY, w2, h2, w2, p.l2.data());
    EXPECT_EQ(MPL_LuminanceSelfCorrelationMatrix(&i1, p.m1.data()), 0u);
    EXPECT_EQ(MPL_LuminanceSelfCorrelationMatrix(&i2, p.m2.data()), 0u);
    return p;
}

TEST(CoarseMatch, EveryModeSearchesItsRangesAndNegatesDy) {
    struct Case {
        int vertical, wide, shifted, off;
        int w, h, w2, h2;
        int dx, dy;    // true displacement
        bool inside;   // within the mode's ranges
    };
    const Case cases[] = {
        // vertical, wide: dx -(W/10)..W/10, dy -(H>>1)..(3H)>>2 with W = 40, H = 30: -4..4, -15..22.
        {1, 1, 0, 0, 40, 30, 40, 30, 4, 22, true},
        {5, 1, 1, 0, 40, 30, 40, 30, -4, -15, true},
        {1, 1, 0, 0, 40, 30, 40, 30, 5, 3, false},
        // vertical, narrow, H = 96: 7H/16 = 42, H/6 = 16, dy 38..70; dx -(W/8)..W/8 = -5..5.
        {1, 0, 0, 0, 40, 96, 40, 96, 3, 50, true},
        {1, 2, 1, 0, 40, 96, 40, 96, -5, 38, true},
        {1, 0, 0, 0, 40, 96, 40, 96, 0, 37, false},
        {1, 0, 0, 4, 40, 96, 40, 96, 2, 74, true},   // offset moves the dy range to 42..74
        // horizontal, wide, shifted: dx W - w2 .. W >> 1 = 10..20, dy off -+ H/6 = -5..5.
        {0, 1, 1, 0, 40, 30, 30, 30, 10, 5, true},
        {0, 1, 1, 0, 40, 30, 30, 30, 20, -5, true},
        {0, 1, 1, 0, 40, 30, 30, 30, 21, 0, false},
        // horizontal, narrow, shifted: dx 0..W/4 = 0..10, dy off -+ (H - 6H/8) = off -+ 8.
        {0, 0, 1, 2, 40, 30, 40, 30, 10, 10, true},
        {0, 0, 1, 2, 40, 30, 40, 30, 6, -6, true},
        {0, 0, 1, 2, 40, 30, 40, 30, 11, 0, false},
        // horizontal, wide: dx -(W>>1)..(3W)>>2 = -20..30, dy -(H/10)..H/10 = -3..3.
        {0, 1, 0, 0, 40, 30, 40, 30, 30, -3, true},
        {0, 1, 0, 0, 40, 30, 40, 30, -20, 3, true},
        {0, 1, 0, 0, 40, 30, 40, 30, 7, 4, false},
        // horizontal, narrow: dx max(W - W/2 - W/6, 0)..min(W - W/2 + W/6, W) = 14..26, dy -+8.
        {0, 0, 0, 0, 40, 30, 40, 30, 14, -8, true},
        {0, 0, 0, 0, 40, 30, 40, 30, 26, 8, true},
        {0, 0, 0, 0, 40, 30, 40, 30, 13, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "v" << c.vertical << " w" << c.wide << " s" << c.shifted
                                          << " shift " << c.dx << "," << c.dy);
        const CorrPair p = corr_pair(c.w, c.h, c.w2, c.h2, c.dx, c.dy);
        int32_t dx = 99, dy = 99;
        MPL_CoarseMatch(p.l1.data(), p.l2.data(), p.m1.data(), p.m2.data(), c.w, c.h, c.w2, c.h2, &dx,
                        &dy, c.vertical, c.wide, c.shifted, c.off);
        EXPECT_EQ(dx == c.dx && dy == -c.dy, c.inside) << "found " << dx << "," << dy;
    }
}

TEST(CoarseMatch, WideModesLetZeroWinWithinFivePercent) {
    // Identical pictures: (0, 0) is skipped in the scan, scores 256000 and so beats any best.
    const CorrPair same = corr_pair(40, 30, 40, 30, 0, 0);
    int32_t dx = 99, dy = 99;
    MPL_CoarseMatch(same.l1.data(), same.l2.data(), same.m1.data(), same.m2.data(), 40, 30, 40, 30, &dx,
                    &dy, 0, 1, 0, 0);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    // The narrow modes have no such rule: (0, 0) is just another candidate of the vertical one.
    const CorrPair shifted = corr_pair(40, 30, 40, 30, 6, 2);
    MPL_CoarseMatch(shifted.l1.data(), shifted.l2.data(), shifted.m1.data(), shifted.m2.data(), 40, 30,
                    40, 30, &dx, &dy, 0, 1, 0, 0);
    EXPECT_EQ(dx, 6);
    EXPECT_EQ(dy, -2);
    // Wide shifted with a second picture less than half as wide: nothing is scored, (0, 0).
    const CorrPair narrow = corr_pair(40, 30, 16, 30, 0, 0);
    dx = dy = 99;
    MPL_CoarseMatch(narrow.l1.data(), narrow.l2.data(), narrow.m1.data(), narrow.m2.data(), 40, 30, 16,
                    30, &dx, &dy, 0, 1, 1, 0);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
}

// ---- overlap limiter ----

TEST(LimitOverlapRect, NarrowsWideOverlaps) {
    QimrRect pairs[4] = {{10, 0, 110, 50}, {30, 5, 130, 55}, {0, 0, 80, 10}, {1, 1, 81, 11}};
    QimrRect rects[2] = {{0, 0, 200, 60}, {5, 5, 90, 20}};
    ASSERT_EQ(MPL_LimitOverlapRect(pairs, rects, 2, 80), 0u);
    EXPECT_EQ(pairs[0].left, 30);
    EXPECT_EQ(pairs[0].right, 110);
    EXPECT_EQ(pairs[1].left, 50);
    EXPECT_EQ(pairs[1].right, 130);
    EXPECT_EQ(rects[0].right, 220);
    EXPECT_EQ(rects[0].left, 0);
    EXPECT_EQ(pairs[2].left, 0);  // 80 wide: left alone
    EXPECT_EQ(pairs[3].left, 1);
    EXPECT_EQ(rects[1].right, 90);
}

TEST(LimitOverlapRect, Refusals) {
    LogCapture log;
    QimrRect pairs[2] = {{0, 0, 100, 1}, {0, 0, 100, 1}}, rects[1] = {{0, 0, 100, 1}};
    EXPECT_EQ(MPL_LimitOverlapRect(nullptr, rects, 1, 80), 2u);
    EXPECT_EQ(MPL_LimitOverlapRect(pairs, nullptr, 1, 80), 2u);
    EXPECT_EQ(MPL_LimitOverlapRect(pairs, rects, 0, 80), 2u);
    EXPECT_EQ(MPL_LimitOverlapRect(pairs, rects, 1, 0), 2u);
    EXPECT_TRUE(log.contains("Protect error.\n"));
    EXPECT_EQ(MPL_LimitOverlapRect(pairs, rects, -3, 80), 0u);
    EXPECT_EQ(pairs[0].left, 0);
    EXPECT_EQ(rects[0].right, 100);
}

}  // namespace
