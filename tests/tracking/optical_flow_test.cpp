// Pyramidal Lucas-Kanade flow: the q14 window sampler, recovery of known sub-pixel shifts on
// synthetic textures and photograph crops at every level count, agreement with a floating-point
// Lucas-Kanade written here, lost points, pyramid buffers and the argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/tracking/pyramid_reference.h"
#include "tests/tracking/texture_fixture.h"
#include "tracking/lk_internal.h"
#include "zvt_tracking.h"

namespace {

using Image = std::vector<uint8_t>;

// Limits v to the range lo to hi, both inclusive. The samplers below use it on tap coordinates, so
// a column of -3 reads column 0 and the edge pixel repeats outwards.
int clampi(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// A kit image over caller rows.
struct Wrap {
    // Borrows px and copies nothing: the vector must outlive the Wrap and must not be resized
    // while im is in use.
    Wrap(Image& px, int w, int h) {
        ZVT_cmInitImageHeader(&im, cmSize{w, h}, CM_IMG_DEPTH_8U, 1, 0, 4);
        // Rows exactly as wide as the image, whatever the width.
        im.i32WidthStep = w;
        // Has to follow the hand-set row step, since the header was initialised with a row
        // alignment of 4 and a width of 13 would otherwise not match its 13-byte rows.
        im.i32ImageSize = w * h;
        im.pu8Data = im.pu8DataOrigin = px.data();
    }
    cmImage im;
};

const cmTermCriteria kPrecise{CMTERM_ITER | CMTERM_EPS, 30, 0.001f};
// Half sizes: the floating-point comparison passes hw = 5 for the same window, which makes 2 * 5 +
// 1 = 11 pixels a side.
const cmSize kWindow{5, 5};

struct Flow {
    int32_t code;
    std::vector<QimrPointF> pts;
    std::vector<uint8_t> status;
    std::vector<float> err;
};

// Runs one call without pyramid buffers or flags. The outputs start at values the tests can
// recognise (-1 for points and residuals, 9 for status), so an entry the library left alone still
// shows afterwards.
Flow run_flow(Image& a, Image& b, int w, int h, const std::vector<QimrPointF>& p0, int levels,
              cmTermCriteria crit = kPrecise, cmSize win = kWindow) {
    Wrap wa(a, w, h), wb(b, w, h);
    Flow f;
    f.pts.assign(p0.size(), QimrPointF{-1, -1});
    f.status.assign(p0.size(), 9);
    f.err.assign(p0.size(), -1.0f);
    f.code = ZVT_cmCalcOpticalFlowPyrLK(&wa.im, &wb.im, nullptr, nullptr, p0.data(), f.pts.data(),
                                        int32_t(p0.size()), win, levels, f.status.data(), f.err.data(),
                                        crit, 0, nullptr);
    return f;
}

// Spreads nx by ny points row by row inside the margin. Both counts must be at least 2, because
// the spacing divides by nx - 1 and ny - 1. The division is integer, so points lie on whole
// pixels: width 128, margin 20 and nx = 6 put the second column at 20 + 88 / 5 = 37.
std::vector<QimrPointF> grid(int w, int h, int margin, int nx, int ny) {
    std::vector<QimrPointF> p;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            p.push_back({float(margin + (w - 2 * margin) * i / (nx - 1)), float(margin + (h - 2 * margin) * j / (ny - 1))});
    return p;
}

// ---- floating-point reference -------------------------------------------------------------

struct Pyr {
    // Entry 0 is the base image and entry l the l-th reduction, with rows packed to exactly w[l]
    // bytes.
    std::vector<Image> lv;
    std::vector<int> w, h;
};

Pyr build(const Image& img, int w, int h, int levels) {
    Pyr p{{img}, {w}, {h}};
    for (int l = 1; l <= levels; ++l) {
        // Reads the sizes of the level above, so it must run before the halved sizes are pushed.
        // Halving rounds up: a height of 21 becomes 11, then 6.
        p.lv.push_back(zvt_test::pyr_down_reference(p.lv.back(), p.w.back(), p.h.back()));
        p.w.push_back((p.w.back() + 1) / 2);
        p.h.push_back((p.h.back() + 1) / 2);
    }
    return p;
}

// Uses floor rather than a cast so that the fractions stay in [0, 1) for negative positions too.
// At x = -0.25 the taps are columns -1 and 0 with fx = 0.75; both clamp to column 0 and give the
// edge pixel.
double bilinear(const Image& im, int w, int h, double x, double y) {
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int xx, int yy) { return double(im[size_t(clampi(yy, 0, h - 1)) * w + clampi(xx, 0, w - 1)]); };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) + fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// Lucas-Kanade in double: derivatives of the first window with 3/32 10/32 3/32 smoothing across
// the central difference, Newton steps until they fall below 1e-5 pixel.
bool float_lk(const Pyr& A, const Pyr& B, QimrPointF p, int levels, int hw, double* ox, double* oy) {
    const int n = 2 * hw + 1;
    // The search begins at the point's own position on the coarsest level, meaning zero motion: x
    // = 64 with two levels starts at 16.
    double vx = p.x / std::ldexp(1.0, levels), vy = p.y / std::ldexp(1.0, levels);
    for (int l = levels; l >= 0; --l) {
        // A position found one level up is worth twice as much here, so 16.5 on level 2 becomes 33
        // on level 1. The coarsest level skips this because its start is already in its own scale.
        if (l < levels) {
            vx *= 2;
            vy *= 2;
        }
        const double s = std::ldexp(1.0, -l), ux = p.x * s, uy = p.y * s;
        // One extra ring of samples around the window lets the derivatives be taken at its
        // outermost pixels as well. With hw = 5 that is 13 x 13 samples for an 11 x 11 window.
        std::vector<double> I(size_t(n + 2) * (n + 2));
        for (int y = 0; y < n + 2; ++y)
            for (int x = 0; x < n + 2; ++x)
                I[size_t(y) * (n + 2) + x] = bilinear(A.lv[l], A.w[l], A.h[l], ux + x - hw - 1, uy + y - hw - 1);
        // Shifts the indices past the ring, so at(0, 0) is the window's first pixel and
        // coordinates from -1 to n are valid.
        auto at = [&](int x, int y) { return I[size_t(y + 1) * (n + 2) + x + 1]; };
        std::vector<double> ix(size_t(n) * n), iy(size_t(n) * n);
        double gxx = 0, gxy = 0, gyy = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // The weights add up to 16 / 32 = 1/2, which cancels the two-pixel span of the
                // central difference: a ramp of one grey level per pixel gives a derivative of
                // exactly 1.
                auto sm_v = [&](int xx) { return (3 * at(xx, y - 1) + 10 * at(xx, y) + 3 * at(xx, y + 1)) / 32.0; };
                auto sm_h = [&](int yy) { return (3 * at(x - 1, yy) + 10 * at(x, yy) + 3 * at(x + 1, yy)) / 32.0; };
                const double dx = sm_v(x + 1) - sm_v(x - 1), dy = sm_h(y + 1) - sm_h(y - 1);
                ix[size_t(y) * n + x] = dx;
                iy[size_t(y) * n + x] = dy;
                // The 2 x 2 normal matrix depends on the first image alone, so it is summed once
                // per level and reused by every step below.
                gxx += dx * dx;
                gxy += dx * dy;
                gyy += dy * dy;
            }
        const double det = gxx * gyy - gxy * gxy;
        // A window without texture, or with gradients in a single direction only, has a
        // determinant near zero. Leaving here keeps the division in the step below from blowing
        // up.
        if (det < 1e-6) return false;
        for (int it = 0; it < 100; ++it) {
            double bx = 0, by = 0;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    // Only the second image is sampled again in each step, at the current
                    // estimate. The window of the first image stays fixed.
                    const double d = at(x, y) - bilinear(B.lv[l], B.w[l], B.h[l], vx + x - hw, vy + y - hw);
                    bx += d * ix[size_t(y) * n + x];
                    by += d * iy[size_t(y) * n + x];
                }
            // Solves the 2 x 2 system by Cramer's rule. In one dimension, a ramp of slope 1 moved
            // right by 0.5 leaves d = 0.5 at every pixel, and the step comes out as +0.5.
            const double dx = (gyy * bx - gxy * by) / det, dy = (gxx * by - gxy * bx) / det;
            vx += dx;
            vy += dy;
            // Compares squared lengths, hence 1e-10 for a step of 1e-5. The test comes after the
            // update, so the last small step is still included.
            if (dx * dx + dy * dy < 1e-10) break;
        }
    }
    *ox = vx;
    *oy = vy;
    return true;
}

// ---- tests --------------------------------------------------------------------------------

TEST(SubPixWindow, EqualsBilinearWithClampedTaps) {
    const int w = 13, h = 9;
    std::mt19937 rng(5);
    Image img(size_t(w) * h);
    for (auto& v : img) v = uint8_t(rng());
    // Reaches far beyond the 13 x 9 image on both sides, so many windows lie partly or wholly
    // outside and depend on clamped taps.
    std::uniform_real_distribution<float> pos(-20.0f, 30.0f);
    const int ww = 7, wh = 5;
    // Rows are one element wider than the window. The step passed below is therefore not the
    // window width, and a sampler that ignored it would put row 1 in the wrong place.
    std::vector<int32_t> got(size_t(ww + 1) * wh);
    for (int t = 0; t < 3000; ++t) {
        const float cx = pos(rng), cy = pos(rng) * 0.6f;
        ASSERT_EQ(icmGetRectSubPix_8u_C1R(img.data(), w, cmSize{w, h}, got.data(), (ww + 1) * 4, ww, wh, cx, cy), 0);
        // Moves from the centre to the top-left pixel of the window: 3 columns left and 2 rows up
        // for 7 x 5.
        const float fx = cx - float((ww - 1) >> 1), fy = cy - float((wh - 1) >> 1);
        // The cast truncates toward zero, so negative positions get negative fractions: fx = -2.25
        // gives ix = -2 and a = -4096. The expected values depend on this, and floor would not
        // reproduce them.
        const int ix = int(fx), iy = int(fy);
        const int a = int((fx - float(ix)) * 16384.0f), b = int((fy - float(iy)) * 16384.0f);
        const int64_t ab = int64_t(a) * b;
        // Rounds the product down for negative values as well, where plain division would round
        // toward zero: ab = -1 gives -1, not 0.
        const int w11 = int(ab >= 0 ? ab / 16384 : -((-ab + 16383) / 16384));
        // Deriving the other weights from w11 makes the four add up to exactly 16384 whatever was
        // rounded. For a = 8192 and b = 4096 they are w11 = 2048, w01 = 6144, w10 = 2048 and w00 =
        // 6144.
        const int w01 = a - w11, w10 = b - w11, w00 = (16384 - b) - w01;
        auto s = [&](int x, int y) { return int(img[size_t(clampi(y, 0, h - 1)) * w + clampi(x, 0, w - 1)]); };
        for (int y = 0; y < wh; ++y)
            for (int x = 0; x < ww; ++x) {
                const int X = ix + x, Y = iy + y;
                // No shift back: results keep the q14 scale, so a flat area of 255 reads 255 *
                // 16384 = 4177920 when the weights sum to one.
                const int ref = w00 * s(X, Y) + w01 * s(X + 1, Y) + w10 * s(X, Y + 1) + w11 * s(X + 1, Y + 1);
                ASSERT_EQ(got[size_t(y) * (ww + 1) + x], ref) << cx << "," << cy << " at " << x << "," << y;
            }
    }
}

TEST(PyrLK, RecoversSubPixelShiftsOfSyntheticTextures) {
    const int w = 128, h = 96;
    const auto p0 = grid(w, h, 24, 5, 4);
    // min_levels is the pyramid depth from which a shift is expected to be found. Each level
    // halves the motion, so 9.3 pixels shrink to about 1.16 on level 3, within reach of a window
    // that starts from zero motion.
    struct Shift {
        double x, y;
        int min_levels;
    } shifts[] = {{1.3, -0.7, 0}, {-0.45, 0.8, 0}, {3.6, -2.2, 1}, {-6.4, 4.7, 2}, {9.3, 7.6, 3}};
    for (int levels = 0; levels <= 3; ++levels) {
        for (const Shift& s : shifts) {
            if (levels < s.min_levels) continue;
            // Both images use seed 17 and so show the same texture. Only then is p0 + s the right
            // answer for every point.
            Image a = zvt_test::shifted_texture(w, h, 0, 0, 17), b = zvt_test::shifted_texture(w, h, s.x, s.y, 17);
            const Flow f = run_flow(a, b, w, h, p0, levels);
            ASSERT_EQ(f.code, 0);
            for (size_t i = 0; i < p0.size(); ++i) {
                EXPECT_EQ(f.status[i], 1);
                EXPECT_NEAR(f.pts[i].x, p0[i].x + s.x, 0.05) << "levels " << levels << " point " << i;
                EXPECT_NEAR(f.pts[i].y, p0[i].y + s.y, 0.05) << "levels " << levels << " point " << i;
            }
        }
    }
}

TEST(PyrLK, RecoversShiftsOfPhotographCrops) {
    // The crop begins at (60, 50) and leaves room on all sides, so even the largest shift, 7.05 by
    // -4.8, takes its pixels from within the photograph.
    const int pw = 256, ph = 200, w = 128, h = 96;
    const Image photo = zvt_test::photo(pw, ph, 23);
    const auto p0 = grid(w, h, 22, 5, 4);
    for (int levels = 0; levels <= 3; ++levels) {
        // Shifts grow with the depth but stay small on the coarsest level: 2.35 / 2 and 4.7 / 4
        // are both 1.175, and 7.05 / 8 is about 0.88.
        const double sx = levels == 0 ? 0.65 : 2.35 * levels, sy = levels == 0 ? -0.4 : -1.6 * levels;
        Image a = zvt_test::photo_crop(photo, pw, ph, 60, 50, w, h, 0, 0);
        Image b = zvt_test::photo_crop(photo, pw, ph, 60, 50, w, h, sx, sy);
        const Flow f = run_flow(a, b, w, h, p0, levels);
        ASSERT_EQ(f.code, 0);
        int tracked = 0;
        for (size_t i = 0; i < p0.size(); ++i) {
            if (!f.status[i]) continue;  // smooth blobs can leave a window without texture
            ++tracked;
            EXPECT_NEAR(f.pts[i].x, p0[i].x + sx, 0.05) << "levels " << levels << " point " << i;
            EXPECT_NEAR(f.pts[i].y, p0[i].y + sy, 0.05) << "levels " << levels << " point " << i;
        }
        // Keeps the skip above from hiding a failure: of the 20 grid points at most two may be
        // lost.
        EXPECT_GE(tracked, 18);
    }
}

TEST(PyrLK, AgreesWithFloatingPointLucasKanade) {
    const int w = 128, h = 96, levels = 2;
    // A slight rotation and zoom besides the shift: the answer is each algorithm's own fixed point.
    const double ang = 0.03, zoom = 1.02, cx = 64, cy = 48;
    Image a = zvt_test::shifted_texture(w, h, 0, 0, 31), b(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Maps backwards, from each pixel of b to its place in the texture, so that b has no
            // holes. The centre (64, 48) lands at (66.7, 46.1), where dx and dy are both zero.
            const double dx = (x - cx - 2.7) / zoom, dy = (y - cy + 1.9) / zoom;
            const double sx = std::cos(ang) * dx + std::sin(ang) * dy + cx;
            const double sy = -std::sin(ang) * dx + std::cos(ang) * dy + cy;
            b[size_t(y) * w + x] = zvt_test::to_u8(zvt_test::texture_value(sx, sy, 31));
        }
    const auto p0 = grid(w, h, 20, 6, 5);
    const Flow f = run_flow(a, b, w, h, p0, levels);
    ASSERT_EQ(f.code, 0);
    const Pyr A = build(a, w, h, levels), B = build(b, w, h, levels);
    for (size_t i = 0; i < p0.size(); ++i) {
        double rx, ry;
        // Must succeed before rx and ry are read, as a false return leaves them unset.
        ASSERT_TRUE(float_lk(A, B, p0[i], levels, 5, &rx, &ry));
        ASSERT_EQ(f.status[i], 1);
        EXPECT_NEAR(f.pts[i].x, rx, 0.03) << i;
        EXPECT_NEAR(f.pts[i].y, ry, 0.03) << i;
    }
}

TEST(PyrLK, FlatWindowsAreLostAndKeepTheirStart) {
    const int w = 64, h = 48;
    // Left half flat, right half textured.
    Image a = zvt_test::shifted_texture(w, h, 0, 0, 3), b = zvt_test::shifted_texture(w, h, 1.25, 0.5, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 28; ++x) a[size_t(y) * w + x] = b[size_t(y) * w + x] = 90;
    const std::vector<QimrPointF> p0 = {{10, 20}, {46, 24}};
    // At level 0 the first point's window spans columns 5 to 15, all flat. At level 2 it is
    // centred on 2.5 and reaches 7.5, past the flat edge at 28 / 4 = 7, so the exact start
    // expected below must hold even if a coarser level saw some texture.
    for (int levels : {0, 2}) {
        const Flow f = run_flow(a, b, w, h, p0, levels);
        ASSERT_EQ(f.code, 0);
        EXPECT_EQ(f.status[0], 0);
        EXPECT_EQ(f.pts[0].x, 10.0f);
        EXPECT_EQ(f.pts[0].y, 20.0f);
        EXPECT_EQ(f.err[0], -1.0f);  // no residual for a lost point
        EXPECT_EQ(f.status[1], 1);
        EXPECT_NEAR(f.pts[1].x, 47.25, 0.05);
    }
    // With initial guesses a lost point keeps its guess.
    Image flat(size_t(w) * h, 77);
    Wrap wf(flat, w, h);
    // Differs from the start point on purpose, so that a kept guess can be told from a reset to
    // the start.
    QimrPointF guess[1] = {{30.5f, 12.25f}};
    const QimrPointF start[1] = {{30, 12}};
    uint8_t st = 9;
    ASSERT_EQ(ZVT_cmCalcOpticalFlowPyrLK(&wf.im, &wf.im, nullptr, nullptr, start, guess, 1, kWindow, 1, &st,
                                         nullptr, kPrecise, CMFLOW_INITIAL_GUESSES, nullptr),
              0);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(guess[0].x, 30.5f);
    EXPECT_EQ(guess[0].y, 12.25f);
}

TEST(PyrLK, PointsWhoseWindowsLeaveTheImageAreTracked) {
    const int w = 96, h = 64;
    Image a = zvt_test::shifted_texture(w, h, 0, 0, 8), b = zvt_test::shifted_texture(w, h, 0.8, -0.6, 8);
    // Each point is within 3 pixels of an edge, closer than the half window of 5: the first one
    // needs columns -3 to 7.
    const std::vector<QimrPointF> p0 = {{2, 3}, {93, 60}, {1, 40}, {50, 1}};
    const Flow f = run_flow(a, b, w, h, p0, 2);
    ASSERT_EQ(f.code, 0);
    for (size_t i = 0; i < p0.size(); ++i) {
        EXPECT_EQ(f.status[i], 1) << i;
        // Replicated borders bias a clipped window a little; it still lands near the shift.
        EXPECT_NEAR(f.pts[i].x, p0[i].x + 0.8, 0.5) << i;
        EXPECT_NEAR(f.pts[i].y, p0[i].y - 0.6, 0.5) << i;
    }
}

TEST(PyrLK, ResidualOfAnExactMatchIsSmall) {
    const int w = 80, h = 64;
    Image a = zvt_test::shifted_texture(w, h, 0, 0, 12), b = zvt_test::shifted_texture(w, h, 2, 1, 12);
    Image c = zvt_test::shifted_texture(w, h, 0.5, 0.5, 99);  // unrelated content
    const std::vector<QimrPointF> p0 = {{40, 32}};
    const Flow f = run_flow(a, b, w, h, p0, 1);
    ASSERT_EQ(f.code, 0);
    EXPECT_EQ(f.status[0], 1);
    EXPECT_LT(f.err[0], 0.5f);
    const Flow g = run_flow(a, c, w, h, p0, 1);
    // Unrelated content may be reported as lost or as tracked. If it is tracked, the residual has
    // to give the mismatch away.
    if (g.status[0]) {
        EXPECT_GT(g.err[0], 20.0f);
    }
}

TEST(PyrLK, CriteriaTypes) {
    const int w = 64, h = 48;
    Image a = zvt_test::shifted_texture(w, h, 0, 0, 4), b = zvt_test::shifted_texture(w, h, 0.7, 0.3, 4);
    const std::vector<QimrPointF> p0 = {{32, 24}};
    // No iterations: the start stays.
    Flow f = run_flow(a, b, w, h, p0, 0, cmTermCriteria{CMTERM_ITER, 0, 5.0f});
    ASSERT_EQ(f.code, 0);
    EXPECT_EQ(f.pts[0].x, 32.0f);
    EXPECT_EQ(f.status[0], 1);
    // The residual was preset to -1, so this shows it is computed even when no step is taken.
    EXPECT_GE(f.err[0], 0.0f);
    // Epsilon only: up to 100 iterations.
    f = run_flow(a, b, w, h, p0, 1, cmTermCriteria{CMTERM_EPS, 0, 0.001f});
    EXPECT_NEAR(f.pts[0].x, 32.7, 0.05);
    // Iterations only: the epsilon is ignored.
    f = run_flow(a, b, w, h, p0, 1, cmTermCriteria{CMTERM_ITER, 20, 100.0f});
    EXPECT_NEAR(f.pts[0].x, 32.7, 0.05);
    f = run_flow(a, b, w, h, p0, 1, cmTermCriteria{0, 10, 0.1f});
    EXPECT_EQ(f.code, -9);
}

TEST(PyrLK, ArgumentChecksComeFirstAndTouchNothing) {
    const int w = 16, h = 12;
    Image pa(size_t(w) * h, 1), pb(size_t(w) * h, 2), small(size_t(w) * 4);
    Wrap a(pa, w, h), b(pb, w, h);
    cmImage wide, sixteen, nodata, tiny, pyr_nodata;
    ZVT_cmInitImageHeader(&wide, cmSize{w + 2, h}, CM_IMG_DEPTH_8U, 1, 0, 4);
    // This header describes more pixels than pa holds, as does the 16-bit one below. That is
    // harmless only while the calls are refused before any pixel is read.
    wide.pu8Data = pa.data();
    ZVT_cmInitImageHeader(&sixteen, cmSize{w, h}, CM_IMG_DEPTH_16S, 1, 0, 4);
    sixteen.pu8Data = pa.data();
    ZVT_cmInitImageHeader(&nodata, cmSize{w, h}, CM_IMG_DEPTH_8U, 1, 0, 4);
    ZVT_cmInitImageHeader(&tiny, cmSize{w, 3}, CM_IMG_DEPTH_8U, 1, 0, 4);  // 48 < 16 * 12 / 3
    tiny.pu8Data = small.data();
    ZVT_cmInitImageHeader(&pyr_nodata, cmSize{w, h / 2}, CM_IMG_DEPTH_8U, 1, 0, 4);
    uint32_t junk[12] = {5};
    const QimrPointF p0[2] = {{8, 6}, {5, 5}};
    const cmTermCriteria crit{3, 10, 0.1f};
    // Each row spoils one aspect of an otherwise valid call. The images and pyramids are untyped
    // so that junk can be passed as a header, and pts1 says whether the output array is supplied
    // or null.
    struct Case {
        const char* what;
        const void *first, *second;
        void *pyr1, *pyr2;
        const QimrPointF* pts0;
        bool pts1;
        int32_t count;
        cmSize win;
        int32_t levels;
        cmTermCriteria crit;
        int32_t flags;
        int32_t code;
    } cases[] = {
        {"null first", nullptr, &b.im, nullptr, nullptr, p0, true, 2, kWindow, 1, crit, 0, -2},
        {"junk second", &a.im, junk, nullptr, nullptr, p0, true, 2, kWindow, 1, crit, 0, -2},
        {"16-bit", &sixteen, &sixteen, nullptr, nullptr, p0, true, 2, kWindow, 1, crit, 0, -104},
        {"sizes", &a.im, &wide, nullptr, nullptr, p0, true, 2, kWindow, 1, crit, 0, -105},
        {"junk pyramid", &a.im, &b.im, junk, nullptr, p0, true, 2, kWindow, 1, crit, 0, -2},
        {"small pyramid", &a.im, &b.im, nullptr, &tiny, p0, true, 2, kWindow, 1, crit, 0, -14},
        {"null points", &a.im, &b.im, nullptr, nullptr, nullptr, true, 2, kWindow, 1, crit, 0, -2},
        {"null second points", &a.im, &b.im, nullptr, nullptr, p0, false, 2, kWindow, 1, crit, 0, -2},
        {"window", &a.im, &b.im, nullptr, nullptr, p0, true, 2, cmSize{1, 5}, 1, crit, 0, -1},
        {"flag", &a.im, &b.im, nullptr, nullptr, p0, true, 2, kWindow, 1, crit, 8, -9},
        {"count 0", &a.im, &b.im, nullptr, nullptr, p0, true, 0, kWindow, 1, crit, 0, -11},
        {"no data", &nodata, &nodata, nullptr, nullptr, p0, true, 2, kWindow, 1, crit, 0, -2},
        {"ready without buffer", &a.im, &b.im, nullptr, nullptr, p0, true, 2, kWindow, 1, crit, 1, -9},
        {"ready without data", &a.im, &b.im, nullptr, &pyr_nodata, p0, true, 2, kWindow, 1, crit, 2, -9},
        {"levels", &a.im, &b.im, nullptr, nullptr, p0, true, 2, kWindow, -1, crit, 0, -11},
        {"criteria", &a.im, &b.im, nullptr, nullptr, p0, true, 2, kWindow, 1, cmTermCriteria{4, 1, 1}, 0, -9},
    };
    for (const Case& c : cases) {
        // Refilled for every case, so an output written by one refused call cannot hide behind
        // another.
        QimrPointF p1[2] = {{-3, -3}, {-3, -3}};
        uint8_t st[2] = {7, 7};
        float err[2] = {-4, -4};
        EXPECT_EQ(ZVT_cmCalcOpticalFlowPyrLK(c.first, c.second, c.pyr1, c.pyr2, c.pts0, c.pts1 ? p1 : nullptr,
                                             c.count, c.win, c.levels, st, err, c.crit, c.flags, nullptr),
                  c.code)
            << c.what;
        EXPECT_EQ(st[0], 7) << c.what;
        EXPECT_EQ(p1[0].x, -3.0f) << c.what;
        EXPECT_EQ(err[0], -4.0f) << c.what;
    }
}

TEST(PyrLK, OddBaseWidthIsRefusedWhenLevelsAreBuilt) {
    const int w = 33, h = 24;
    Image a = zvt_test::shifted_texture(w, h, 0, 0, 2), b = zvt_test::shifted_texture(w, h, 0.5, 0.25, 2);
    const std::vector<QimrPointF> p0 = {{16, 12}};
    // The two calls differ only in the level count, which ties the refusal to building level 1
    // from a width of 33.
    EXPECT_EQ(run_flow(a, b, w, h, p0, 1).code, -1);
    const Flow f = run_flow(a, b, w, h, p0, 0);
    ASSERT_EQ(f.code, 0);
    EXPECT_NEAR(f.pts[0].x, 16.5, 0.05);
}

TEST(PyrLK, PyramidBuffersAreFilledAndReusedWhenReady) {
    const int w = 96, h = 64, levels = 3;
    Image a = zvt_test::shifted_texture(w, h, 0, 0, 6), b = zvt_test::shifted_texture(w, h, -2.2, 1.4, 6);
    Wrap wa(a, w, h), wb(b, w, h);
    // Holds 96 * 32 = 3072 bytes. The three levels need 48 * 32 + 24 * 16 + 16 * 8 = 2048, the
    // last one with its 12-pixel rows padded to 16.
    cmImage* pyr_a = ZVT_cmCreateImage(nullptr, cmSize{w, h / 2}, CM_IMG_DEPTH_8U, 1);
    cmImage* pyr_b = ZVT_cmCreateImage(nullptr, cmSize{w, h / 2}, CM_IMG_DEPTH_8U, 1);
    ASSERT_TRUE(pyr_a && pyr_b);
    const auto p0 = grid(w, h, 16, 4, 3);
    std::vector<QimrPointF> p1(p0.size()), p2(p0.size());
    std::vector<uint8_t> s1(p0.size()), s2(p0.size());
    ASSERT_EQ(ZVT_cmCalcOpticalFlowPyrLK(&wa.im, &wb.im, pyr_a, pyr_b, p0.data(), p1.data(), int32_t(p0.size()),
                                         kWindow, levels, s1.data(), nullptr, kPrecise, 0, nullptr),
              0);
    // The buffer holds levels 1..3 with rows of (w + 7) & ~7 bytes.
    const Pyr ref = build(a, w, h, levels);
    // Levels follow one another without gaps: level 2 starts at byte 1536 and level 3 at 1920.
    size_t off = 0;
    for (int l = 1; l <= levels; ++l) {
        const int lw = ref.w[l], lh = ref.h[l], step = (lw + 7) & ~7;
        for (int y = 0; y < lh; ++y)
            for (int x = 0; x < lw; ++x)
                ASSERT_EQ(pyr_a->pu8Data[off + size_t(y) * step + x], ref.lv[l][size_t(y) * lw + x]) << l;
        off += size_t(lh) * step;
    }
    // The same levels from the pyramid call.
    cmImage* again = ZVT_cmCreateImage(nullptr, cmSize{w, h / 2}, CM_IMG_DEPTH_8U, 1);
    ASSERT_EQ(cmCalcPyramid(nullptr, &wa.im, again, levels), 0);
    // Pixels only: the library never writes the row padding.
    size_t at = 0;
    for (int l = 1; l <= levels; ++l) {
        const int lw = ref.w[l], lh = ref.h[l], step = (lw + 7) & ~7;
        for (int y = 0; y < lh; ++y)
            EXPECT_EQ(std::memcmp(again->pu8Data + at + size_t(y) * step, pyr_a->pu8Data + at + size_t(y) * step,
                                  size_t(lw)),
                      0)
                << "level " << l << " row " << y;
        at += size_t(lh) * step;
    }
    // Ready pyramids are read, not rebuilt: the images themselves no longer matter above level 0.
    ASSERT_EQ(ZVT_cmCalcOpticalFlowPyrLK(&wa.im, &wb.im, pyr_a, pyr_b, p0.data(), p2.data(), int32_t(p0.size()),
                                         kWindow, levels, s2.data(), nullptr, kPrecise,
                                         CMFLOW_PYR_FIRST_READY | CMFLOW_PYR_SECOND_READY, nullptr),
              0);
    // Compared exactly, not within a tolerance: the same pyramid bytes must lead to the same
    // arithmetic.
    for (size_t i = 0; i < p0.size(); ++i) {
        EXPECT_EQ(s1[i], s2[i]);
        EXPECT_EQ(p1[i].x, p2[i].x);
        EXPECT_EQ(p1[i].y, p2[i].y);
        EXPECT_NEAR(p1[i].x, p0[i].x - 2.2, 0.05);
    }
    ZVT_cmReleaseImage(nullptr, &again);
    ZVT_cmReleaseImage(nullptr, &pyr_a);
    ZVT_cmReleaseImage(nullptr, &pyr_b);
}

TEST(PyrLK, BufferPassingTheThirdRuleButTooSmallForTheLevelsIsRefused) {
    // 8 x 2 image: a third of 2 x 8 is 5 bytes, but level 1 alone takes one 8-byte row.
    Image a(16, 10), b(16, 20), buf(5);
    Wrap wa(a, 8, 2), wb(b, 8, 2);
    cmMat small;
    ZVT_cmInitMatHeader(&small, 5, 1, CM_8U, buf.data(), 0);
    const QimrPointF p0[1] = {{4, 1}};
    QimrPointF p1[1];
    uint8_t st = 7;
    EXPECT_EQ(ZVT_cmCalcOpticalFlowPyrLK(&wa.im, &wb.im, &small, nullptr, p0, p1, 1, kWindow, 1, &st, nullptr,
                                         kPrecise, 0, nullptr),
              -14);
    EXPECT_EQ(st, 7);
    EXPECT_EQ(cmCalcPyramid(nullptr, &wa.im, &small, 1), -14);
}

TEST(CalcPyramid, LevelsAndChecks) {
    const int w = 30, h = 21;
    Image a = zvt_test::shifted_texture(w, h, 0, 0, 9);
    Wrap wa(a, w, h);
    const Pyr ref = build(a, w, h, 2);
    // Level 1 takes 11 rows of 16 bytes and level 2 takes 6 rows of 8, 224 bytes in all. The fill
    // value reveals any write by the zero-level call.
    Image dst(15 * 16 + 6 * 8 + 8, 0xAB);
    cmMat d;
    ZVT_cmInitMatHeader(&d, 1, int32_t(dst.size()), CM_8U, dst.data(), 0);
    ASSERT_EQ(cmCalcPyramid(nullptr, &wa.im, &d, 0), 0);
    EXPECT_EQ(dst[0], 0xAB);
    ASSERT_EQ(cmCalcPyramid(nullptr, &wa.im, &d, 2), 0);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 15; ++x) ASSERT_EQ(dst[size_t(y) * 16 + x], ref.lv[1][size_t(y) * 15 + x]);
    // Level 2 starts right after the 11 * 16 = 176 bytes of level 1.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(dst[176 + size_t(y) * 8 + x], ref.lv[2][size_t(y) * 8 + x]);
    cmMat no_data;
    ZVT_cmInitMatHeader(&no_data, 4, 4, CM_8U, nullptr, 0);
    // A destination without data counts as success with nothing to do, although its 4 x 4 bytes
    // could not hold the levels. The same header as a source is refused below.
    EXPECT_EQ(cmCalcPyramid(nullptr, &wa.im, &no_data, 2), 0);
    EXPECT_EQ(cmCalcPyramid(nullptr, &wa.im, &d, -1), -11);
    EXPECT_EQ(cmCalcPyramid(nullptr, &wa.im, nullptr, 1), -2);
    EXPECT_EQ(cmCalcPyramid(nullptr, &no_data, &d, 1), -2);
}

TEST(PyrLK, WindowsTooLargeToAllocateAreRefusedAsNoMemory) {
    const int w = 32, h = 24;
    Image a = zvt_test::shifted_texture(w, h, 0, 0, 3), b = zvt_test::shifted_texture(w, h, 0.5, 0, 3);
    Wrap wa(a, w, h), wb(b, w, h);
    const QimrPointF p0[1] = {{16, 12}};
    // These are half sizes, so the sides double before they are multiplied. Even {2, 1 << 28} asks
    // for 5 * 536870913 samples, more than a signed 32-bit count can hold, so size arithmetic that
    // wrapped could pass for a small request.
    const cmSize windows[] = {{1 << 30, 1 << 30}, {INT32_MAX, INT32_MAX}, {INT32_MAX, 2}, {2, 1 << 28}};
    for (cmSize win : windows) {
        QimrPointF p1[1] = {{-3, -3}};
        uint8_t st = 7;
        EXPECT_EQ(ZVT_cmCalcOpticalFlowPyrLK(&wa.im, &wb.im, nullptr, nullptr, p0, p1, 1, win, 1, &st, nullptr,
                                             kPrecise, 0, nullptr),
                  CM_ERR_NO_MEMORY)
            << win.i32Width << "x" << win.i32Height;
        EXPECT_EQ(st, 7);
        EXPECT_EQ(p1[0].x, -3.0f);
    }
}

}  // namespace
