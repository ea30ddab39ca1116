// Frame outlines on the panorama and their scan lines: point order and count, the seam rule, the
// identity outline and its rectangle, span rules for neighbouring and distant points, the
// rectangle variant's clamp, spans against the true footprint of rotated frames, and a full turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/image_outline_layout.h"
#include "support/log_capture.h"
#include "support/test_pool.h"
#include "zvt_compositing.h"
#include "zvt_registration.h"

namespace {

using zvt_test::TestPool;
constexpr double kPi = 3.14159265358979323846;

// Row-major rotation by a radians about one coordinate axis. For axis 0, i = 1 and j = 2, so the
// cosines go to m[4] and m[8], the sines to m[5] and m[7], and m[0] is 1.
MTMMatrix3 rot(int axis, double a) {
    MTMMatrix3 R{};
    const double c = std::cos(a), s = std::sin(a);
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    R.m[4 * axis] = 1;
    R.m[3 * i + i] = c;
    R.m[3 * i + j] = -s;
    R.m[3 * j + i] = s;
    R.m[3 * j + j] = c;
    return R;
}

// Row-major product A * B: applied to a column vector, B acts first. D starts at zero because the
// inner loop adds into it.
MTMMatrix3 mul(const MTMMatrix3& A, const MTMMatrix3& B) {
    MTMMatrix3 D{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) D.m[3 * i + j] += A.m[3 * i + k] * B.m[3 * k + j];
    return D;
}

// pts holds count points as interleaved x, y pairs. It comes from the pool, and the test that
// asked for the outline frees it.
struct Outline {
    QimrRect rect{};
    QimrPoint centre{};
    int32_t* pts = nullptr;
    int32_t count = 0;
};

Outline outline(TestPool& pool, int32_t w, int32_t h, double f, const MTMMatrix3& R, int32_t mode) {
    Outline o;
    // A non-fatal check, because a fatal one cannot be used in a function that returns a value.
    EXPECT_EQ(YRN_MLMCalculateEdgeLinkInDst_oneImg(w, h, f, &R, &o.rect, &o.centre, &o.pts, &o.count, 1, mode, 0, 0,
                                                   pool.get()),
              MERR_NONE);
    return o;
}

TEST(FrameOutline, BorderOrderAndCount) {
    TestPool pool(1 << 16);
    MTMMatrix3 I{};
    YRN_MTMMatrixIdentity(&I);
    const int32_t w = 40, h = 30;
    Outline o = outline(pool, w, h, 50.0, I, YRN_PROJMODE_HORZ_CYLINDER);
    // Each edge includes both of its ends, so every corner is counted twice: 40 + 30 + 40 + 30 =
    // 140 points.
    ASSERT_EQ(o.count, 2 * (w + h));
    // First and last: pixel (0, 0); corner (w - 1, 0) ends the top edge and starts the right one.
    EXPECT_EQ(o.pts[0], o.pts[2 * (o.count - 1)]);
    EXPECT_EQ(o.pts[1], o.pts[2 * (o.count - 1) + 1]);
    // The top edge fills points 0 to 39 and the right edge starts at point 40, so the shared
    // corner shows up as two equal neighbours.
    EXPECT_EQ(o.pts[2 * (w - 1)], o.pts[2 * w]);
    EXPECT_EQ(o.pts[2 * (w - 1) + 1], o.pts[2 * w + 1]);
    EXPECT_EQ(o.centre.x, 0);
    EXPECT_EQ(o.centre.y, 0);
    MMemFree_EX(pool.get(), o.pts);
    EXPECT_TRUE(pool.all_free());
}

TEST(FrameOutline, SeamKeepsNeighboursWithinHalfATurn) {
    const int32_t C = 1000;
    // With a turn of 1000, a first value beyond 500 either way is brought back by one turn, as 501
    // becomes -499, while 500 itself stays. Later values move by a turn when that brings them
    // within 500 of the one before: after 10, 980 becomes -20, and the next 20 stays.
    const struct {
        std::vector<int32_t> in, out;
    } cases[] = {
        {{C / 2 - 1, -C / 2 + 1}, {C / 2 - 1, C / 2 + 1}},
        {{C / 2, -C / 2 + 3}, {C / 2, C / 2 + 3}},
        {{-C / 2, C / 2 - 3}, {-C / 2, -C / 2 - 3}},
        {{C / 2 + 1, 0}, {-C / 2 + 1, 0}},
        {{-C / 2 - 1}, {C / 2 - 1}},
        {{10, 980, 20}, {10, -20, 20}},
        {{C / 2 - 1, -C / 2 + 1, -C / 2 + 5, C / 2 - 2}, {C / 2 - 1, C / 2 + 1, C / 2 + 5, C / 2 - 2}},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> xy;
        for (int32_t u : c.in) xy.push_back(7), xy.push_back(u);
        // Starts at the second value of each pair with a step of 2. The 7s in between stand for
        // the other coordinate and must come back unchanged.
        zvt::stitch::mlm_unwrap_outline(xy.data() + 1, 2, int32_t(c.in.size()), C);
        for (size_t i = 0; i < c.in.size(); ++i) {
            EXPECT_EQ(xy[2 * i + 1], c.out[i]) << i;
            EXPECT_EQ(xy[2 * i], 7);
        }
    }
}

TEST(FrameOutline, IdentityOutlineIsSymmetricWithAnEvenRectangle) {
    TestPool pool(1 << 16);
    MTMMatrix3 I{};
    YRN_MTMMatrixIdentity(&I);
    const int32_t w = 64, h = 48;
    for (int32_t mode : {YRN_PROJMODE_HORZ_CYLINDER, YRN_PROJMODE_VERT_CYLINDER}) {
        Outline o = outline(pool, w, h, 60.0, I, mode);
        int32_t maxX = INT32_MIN, maxY = INT32_MIN, minX = INT32_MAX, minY = INT32_MAX;
        for (int32_t i = 0; i < o.count; ++i) {
            maxX = std::max(maxX, o.pts[2 * i]);
            minX = std::min(minX, o.pts[2 * i]);
            maxY = std::max(maxY, o.pts[2 * i + 1]);
            minY = std::min(minY, o.pts[2 * i + 1]);
        }
        // Top edge: x and w - 1 - x land symmetric about the centre column (rounding of halves aside).
        for (int32_t x = 0; x < w; ++x) {
            // The sum of a mirrored pair would be 0 exactly; 1 is allowed because halves may round
            // the same way on both sides.
            EXPECT_LE(std::abs(o.pts[2 * x] + o.pts[2 * (w - 1 - x)]), 1) << x;
            EXPECT_EQ(o.pts[2 * x + 1], o.pts[2 * (w - 1 - x) + 1]) << x;
        }
        EXPECT_LE(std::abs(minX + maxX), 1);
        EXPECT_LE(std::abs(minY + maxY), 1);
        // The lowest bit also tells even from odd for the negative coordinates left of the centre.
        EXPECT_EQ(o.rect.left & 1, 0);
        EXPECT_EQ(o.rect.top & 1, 0);
        // Right and bottom are exclusive, as the checks below show. For points from -29 to 29, a
        // rectangle from -30 to 30 would pass: even start, width 60, right above 29 and at most
        // 33.
        EXPECT_EQ((o.rect.right - o.rect.left) % 4, 0);
        EXPECT_EQ((o.rect.bottom - o.rect.top) % 4, 0);
        EXPECT_LE(o.rect.left, minX);
        EXPECT_LE(o.rect.top, minY);
        EXPECT_GT(o.rect.right, maxX);
        EXPECT_GT(o.rect.bottom, maxY);
        EXPECT_LE(o.rect.right, maxX + 4);
        MMemFree_EX(pool.get(), o.pts);
    }
    EXPECT_TRUE(pool.all_free());
}

TEST(ScanLines, NeighbouringPointsAddOnlyTheirOwnRowAndColumn) {
    TestPool pool(1 << 14);
    // A closed outline in steps of at most one pixel.
    const int32_t pts[] = {2, 2, 3, 2, 4, 3, 4, 4, 3, 5, 2, 4, 2, 3};
    SRMScanRegion region{};
    // The rectangle is an input and has to be set before the call. The span arrays are indexed
    // from its left and top.
    region.rcRect = QimrRect{0, 0, 8, 8};
    ASSERT_EQ(YRN_MLMScanLines_oneimg(pts, 7, &region, pool.get()), MERR_NONE);
    // The first value is the largest int32_t and the second lies near the smallest, so a row or
    // column that no point touches reads as first greater than second.
    const SRMSpan empty{INT32_MAX, INT32_MIN + 1};
    // Row 3 holds the points (4, 3) and (2, 3), hence {2, 4}. Row 5 holds only (3, 5), hence {3,
    // 3}.
    const SRMSpan rows[8] = {empty, empty, {2, 3}, {2, 4}, {2, 4}, {3, 3}, empty, empty};
    // Column 3 holds (3, 2) and (3, 5), hence {2, 5}; column 4 holds (4, 3) and (4, 4), hence {3,
    // 4}.
    const SRMSpan cols[8] = {empty, empty, {2, 4}, {2, 5}, {3, 4}, empty, empty, empty};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(region.pRowSpans[i].a, rows[i].a) << "row " << i;
        EXPECT_EQ(region.pRowSpans[i].b, rows[i].b) << "row " << i;
        EXPECT_EQ(region.pColSpans[i].a, cols[i].a) << "col " << i;
        EXPECT_EQ(region.pColSpans[i].b, cols[i].b) << "col " << i;
    }
    YRN_SRMReleaseScanRegion(&region, pool.get());
    // A segment from (0, 0) to (5, 3): columns 1..4 and rows 1..2 get its far corners.
    const int32_t seg[] = {0, 0, 5, 3};
    region.rcRect = QimrRect{0, 0, 8, 8};
    ASSERT_EQ(YRN_MLMScanLines_oneimg(seg, 2, &region, pool.get()), MERR_NONE);
    for (int x = 1; x <= 4; ++x) {
        // The first value is the 3 of the end (5, 3) and the second the 0 of the end (0, 0). The
        // first is then the greater one, a state that the footprint tests below skip as no span.
        EXPECT_EQ(region.pColSpans[x].a, 3) << x;
        EXPECT_EQ(region.pColSpans[x].b, 0) << x;
    }
    for (int y = 1; y <= 2; ++y) {
        EXPECT_EQ(region.pRowSpans[y].a, 5) << y;
        EXPECT_EQ(region.pRowSpans[y].b, 0) << y;
    }
    // Column 6 and row 5 lie beyond the segment and keep the empty marker.
    EXPECT_EQ(region.pColSpans[6].a, INT32_MAX);
    EXPECT_EQ(region.pRowSpans[5].a, INT32_MAX);
    YRN_SRMReleaseScanRegion(&region, pool.get());
    // An empty rectangle makes no spans.
    region = SRMScanRegion{};
    region.rcRect = QimrRect{4, 4, 4, 9};
    EXPECT_EQ(YRN_MLMScanLines_oneimg(pts, 7, &region, pool.get()), MERR_NONE);
    // No arrays were made, so there is nothing to release before the pool is checked.
    EXPECT_EQ(region.pRowSpans, nullptr);
    EXPECT_TRUE(pool.all_free());
}

TEST(ScanLines, RectangleVariantClampsIntoTheRectangle) {
    TestPool pool(1 << 14);
    const QimrRect r{10, 20, 18, 26};
    // Left of the rectangle -> left + 1; right of it -> right - 1; above -> top + 1; below -> bottom - 1.
    const int32_t pts[] = {3, 22, 30, 23, 14, 2, 15, 40};
    SRMScanRegion region{};
    // The rectangle is passed separately here and the call stores it in the region, unlike
    // YRN_MLMScanLines_oneimg, which reads it from there.
    ASSERT_EQ(YRN_MLMScanLines_OneRect(pts, 4, &r, &region, pool.get()), MERR_NONE);
    EXPECT_EQ(region.rcRect.left, 10);
    // Point (3, 22) is clamped to x = 11. The index is relative to the top, so row 22 is entry 2.
    EXPECT_EQ(region.pRowSpans[22 - 20].a, 11);
    EXPECT_EQ(region.pRowSpans[23 - 20].b, 17);
    EXPECT_EQ(region.pColSpans[14 - 10].a, 21);
    EXPECT_EQ(region.pColSpans[15 - 10].b, 25);
    // The clamp goes to left + 1, so none of these points reaches column 10 and its entry stays
    // empty.
    EXPECT_EQ(region.pColSpans[0].a, INT32_MAX);
    YRN_SRMReleaseScanRegion(&region, pool.get());
    const QimrRect empty{10, 20, 10, 26};
    // An empty rectangle is an error in this variant, while YRN_MLMScanLines_oneimg accepts it and
    // makes no spans.
    EXPECT_EQ(YRN_MLMScanLines_OneRect(pts, 4, &empty, &region, pool.get()), MERR_INVALID_PARAM);
    EXPECT_TRUE(pool.all_free());
}

// Frame position of panorama pixel (u, v) in double, or false when behind the camera.
bool to_frame(const MTMMatrix3& R, double f, int32_t mode, int32_t w, int32_t h, double u, double v, double* x, double* y) {
    // First the panorama pixel becomes a point on a cylinder of radius f. The coordinate along the
    // turn is an arc length, so u / f or v / f is its angle, and angle 0 looks along negative z.
    double t[3];
    if (mode == YRN_PROJMODE_HORZ_CYLINDER) {
        const double th = u / f;
        t[0] = f * std::sin(th), t[1] = v, t[2] = -f * std::cos(th);
    } else {
        const double th = v / f;
        t[0] = u, t[1] = f * std::sin(th), t[2] = -f * std::cos(th);
    }
    double c[3];
    // Takes the matrix by columns, which multiplies by its transpose. For a rotation that is the
    // inverse, leading from the panorama back to the camera.
    for (int i = 0; i < 3; ++i) c[i] = R.m[i] * t[0] + R.m[3 + i] * t[1] + R.m[6 + i] * t[2];
    // The camera looks along negative z, so z >= 0 has no image point. Leaving here also avoids a
    // division by zero in the projection.
    if (c[2] >= 0) return false;
    *x = -c[0] * f / c[2] + (w - 1) / 2.0;
    *y = -c[1] * f / c[2] + (h - 1) / 2.0;
    // With the identity, pixel (0, 0) gives the point (0, 0, -f) and so the frame centre, x = 79.5
    // for a width of 160.
    return true;
}

TEST(ScanLines, SpansOfRotatedFramesLieWithinTheTrueFootprint) {
    TestPool pool(1 << 20);
    std::mt19937 gen(3);
    // Radians: a full range of turns, tilts up to about 29 degrees and rolls up to about 17.
    std::uniform_real_distribution<double> yawD(-kPi, kPi), tilt(-0.5, 0.5), roll(-0.3, 0.3);
    const int32_t w = 160, h = 120;
    const double f = 150.0;
    int checked = 0;
    for (int rep = 0; rep < 24; ++rep) {
        const int32_t mode = rep & 1 ? YRN_PROJMODE_VERT_CYLINDER : YRN_PROJMODE_HORZ_CYLINDER;
        const int wrapAxis = mode == YRN_PROJMODE_HORZ_CYLINDER ? 1 : 0;
        // The roll acts on a vector first, then the tilt, and the turn about the cylinder's axis
        // last. The turn therefore only shifts the outline along the wrapped direction and can
        // carry it over the seam.
        const MTMMatrix3 R = mul(mul(rot(wrapAxis, yawD(gen)), rot(1 - wrapAxis, tilt(gen))), rot(2, roll(gen)));
        Outline o = outline(pool, w, h, f, R, mode);
        SRMScanRegion region{};
        region.rcRect = o.rect;
        ASSERT_EQ(YRN_MLMScanLines_oneimg(o.pts, o.count, &region, pool.get()), MERR_NONE);
        // Pixel (u, v) is in the true footprint when it maps onto the frame's pixel area; a span end
        // passes when it lies within one pixel (either axis) of the footprint. (Between its ends a
        // span may cross a dent of the curved outline: spans are hulls per row and column.)
        auto inside = [&](int32_t u, int32_t v) {
            double x, y;
            // Pixel centres are whole numbers, so the area of a 160 pixel wide frame runs from
            // -0.5 to 159.5.
            return to_frame(R, f, mode, w, h, u, v, &x, &y) && x >= -0.5 && y >= -0.5 && x <= w - 0.5 && y <= h - 0.5;
        };
        auto near = [&](int32_t u, int32_t v) {
            // Tries the pixel and its eight neighbours, which leaves room for the rounding of the
            // outline's points.
            for (int du = -1; du <= 1; ++du)
                for (int dv = -1; dv <= 1; ++dv)
                    if (inside(u + du, v + dv)) return true;
            return false;
        };
        const QimrRect& r = o.rect;
        for (int32_t v = r.top; v < r.bottom; ++v) {
            const SRMSpan s = region.pRowSpans[v - r.top];
            // Covers untouched rows as well as inverted spans; neither has ends to compare with
            // the footprint.
            if (s.a > s.b) continue;
            EXPECT_TRUE(near(s.a, v) && near(s.b, v)) << "row " << v << " span " << s.a << ".." << s.b << " rep " << rep;
            ++checked;
        }
        for (int32_t u = r.left; u < r.right; ++u) {
            const SRMSpan s = region.pColSpans[u - r.left];
            if (s.a > s.b) continue;
            EXPECT_TRUE(near(u, s.a) && near(u, s.b)) << "col " << u << " span " << s.a << ".." << s.b << " rep " << rep;
            ++checked;
        }
        YRN_SRMReleaseScanRegion(&region, pool.get());
        MMemFree_EX(pool.get(), o.pts);
    }
    // Requires more than 200 spans per frame on average, so skipped rows and columns cannot let
    // the test pass with little checked.
    EXPECT_GT(checked, 24 * 200);
    EXPECT_TRUE(pool.all_free());
}

TEST(ScanLines, FullTurnStaysInsideItsSpanArrays) {
    // Pitched 80 degrees up, the frame sees round the cylinder's axis.
    TestPool pool(1 << 22);
    const int32_t w = 320, h = 180;
    const double f = 308.75;
    for (int32_t mode : {YRN_PROJMODE_HORZ_CYLINDER, YRN_PROJMODE_VERT_CYLINDER})
        for (double pitch : {80.0, -80.0}) {
            // In the horizontal mode half the frame height spans atan(90 / 308.75), about 16
            // degrees, so a pitch of 80 degrees reaches past 90 and takes in the axis.
            const int axis = mode == YRN_PROJMODE_HORZ_CYLINDER ? 0 : 1;
            const MTMMatrix3 R = rot(axis, pitch * kPi / 180.0);
            Outline o = outline(pool, w, h, f, R, mode);
            // 2 * pi * 308.75 is about 1939.9, which rounds to 1940. Clearing the lowest bit keeps
            // the turn even and changes nothing for this value.
            const int32_t C = int32_t(std::lround(2 * kPi * f)) & ~1;
            const bool wrapY = mode == YRN_PROJMODE_VERT_CYLINDER;
            const int32_t wl = wrapY ? o.rect.top : o.rect.left, wr = wrapY ? o.rect.bottom : o.rect.right;
            // A frame that covers the whole turn gets a range starting at 0, not one centred on
            // the frame like the identity outline.
            EXPECT_EQ(wl, 0);
            EXPECT_GE(wr, C);
            for (int32_t i = 0; i < o.count; ++i) {
                const int32_t u = o.pts[2 * i + (wrapY ? 1 : 0)];
                // The points must lie in one turn, from 0 to 1939; a value outside the rectangle
                // would give an index outside the span arrays.
                ASSERT_GE(u, 0);
                ASSERT_LT(u, C);
            }
            SRMScanRegion region{};
            region.rcRect = o.rect;
            ASSERT_EQ(YRN_MLMScanLines_oneimg(o.pts, o.count, &region, pool.get()), MERR_NONE);
            // Points beyond the quarter-turn bound were clamped: every span value lies in the rectangle.
            const QimrRect& r = o.rect;
            for (int32_t y = 0; y < r.bottom - r.top; ++y) {
                const SRMSpan s = region.pRowSpans[y];
                if (s.a > s.b) continue;
                // Together with the skip above, which leaves only spans whose first value is not
                // the greater, these two checks bound both ends.
                EXPECT_GE(s.a, r.left);
                EXPECT_LT(s.b, r.right);
            }
            int32_t crossed = 0;
            for (int32_t x = 0; x < r.right - r.left; ++x) {
                const SRMSpan s = region.pColSpans[x];
                if (s.a > s.b) continue;
                ++crossed;
                EXPECT_GE(s.a, r.top);
                EXPECT_LT(s.b, r.bottom);
            }
            if (!wrapY) {
                // In the horizontal mode the columns run along the turn, so nearly each of the
                // 1940 must be crossed, with 2 allowed to be missed.
                EXPECT_GE(crossed, C - 2);
            }
            YRN_SRMReleaseScanRegion(&region, pool.get());
            MMemFree_EX(pool.get(), o.pts);
        }
    EXPECT_TRUE(pool.all_free());
}

TEST(FrameOutline, RefusalsAndNoMemory) {
    MTMMatrix3 I{};
    YRN_MTMMatrixIdentity(&I);
    // The outputs start with non-zero values, so the zeros and the null checked after the failure
    // must have been written by the call.
    QimrRect r{1, 1, 1, 1};
    QimrPoint c{1, 1};
    int32_t* pts = reinterpret_cast<int32_t*>(8);
    int32_t n = 5;
    // The outline of a 64 x 48 frame has 2 * 112 = 224 points of 8 bytes. These 1792 bytes cannot
    // fit in a pool of 512.
    TestPool small(512);
    // Has to exist before the failing call, whose messages it collects.
    zvt_test::LogCapture log;
    EXPECT_EQ(YRN_MLMCalculateEdgeLinkInDst_oneImg(64, 48, 60.0, &I, &r, &c, &pts, &n, 1, 0, 0, 0, small.get()),
              MERR_NO_MEMORY);
    EXPECT_TRUE(log.contains("no memory!", "YRN_", 4));
    // The logged location is compared as fixed text, so changing that text makes this test fail.
    EXPECT_TRUE(log.contains("--- line 1897 in StitchEngine/ZVT/ZVTMosaicLayout", "YRN_", 4));
    EXPECT_EQ(pts, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(r.right, 0);
    EXPECT_EQ(c.x, 0);
    EXPECT_TRUE(small.all_free());
    EXPECT_EQ(YRN_MLMCalculateEdgeLinkInDst_oneImg(0, 48, 60.0, &I, &r, &c, &pts, &n, 1, 0, 0, 0, small.get()),
              MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_MLMCalculateEdgeLinkInDst_oneImg(64, 48, 60.0, &I, &r, &c, &pts, &n, 0, 0, 0, 0, small.get()),
              MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_MLMCalculateEdgeLinkInDst_oneImg(64, 48, 60.0, nullptr, &r, &c, &pts, &n, 1, 0, 0, 0, small.get()),
              MERR_INVALID_PARAM);
    SRMScanRegion region{};
    region.rcRect = QimrRect{0, 0, 4, 4};
    EXPECT_EQ(YRN_MLMScanLines_oneimg(nullptr, 3, &region, small.get()), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_MLMScanLines_oneimg(nullptr, 3, nullptr, small.get()), MERR_INVALID_PARAM);
}

TEST(FrameOutline, Film2PictureByModeSelectsTheSurface) {
    // One off-centre point with a tilt; each mode must agree with its own transform.
    const MTMMatrix3 R = mul(rot(0, 0.2), rot(1, 0.3));
    int32_t m[9];
    YRN_CTMMatrixFixedPoint(m, &R);
    // Both the coordinates and the output's preset depth are multiples of 4096, so 40 is passed as
    // 163840.
    const PTMPoint in{40 * 4096, -25 * 4096, 100 * 4096};
    // Mode 0 gives the horizontal cylinder whatever the vert flag is, and mode 2 lets the flag
    // choose between the two spheres. Mode 7 shows that a value outside 0 to 2 ends at the
    // horizontal sphere when the flag is 0.
    const struct {
        int32_t mode, vert;
        PTMTransformFunc fn;
    } cases[] = {{0, 0, YRN_PTMFilm2Picture_Horz_Cylinder_FP}, {0, 1, YRN_PTMFilm2Picture_Horz_Cylinder_FP},
                 {1, 0, YRN_PTMFilm2Picture_Vert_Cylinder_FP}, {2, 1, YRN_PTMFilm2Picture_Vert_Sphere_FP},
                 {2, 0, YRN_PTMFilm2Picture_Horz_Sphere_FP},   {7, 0, YRN_PTMFilm2Picture_Horz_Sphere_FP}};
    for (const auto& c : cases) {
        // Both outputs start from the same values, so a transform that reads its output point gets
        // the same input through either path.
        PTMPoint a{0, 0, 100 * 4096}, b{0, 0, 100 * 4096};
        MLMFilm2PictureByMode(&a, &in, m, c.mode, 0, c.vert);
        c.fn(&b, &in, m);
        EXPECT_EQ(a.x, b.x) << c.mode << c.vert;
        EXPECT_EQ(a.y, b.y) << c.mode << c.vert;
    }
}

}  // namespace
