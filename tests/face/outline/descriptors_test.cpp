// Descriptors: the rule tables, gradients from the tables, the histogram of one window with its
// cell and bin interpolation, the Q20 normalisation with clipping, the feature vector, and the
// operations that clear gradient magnitudes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/face/outline/outline_fixtures.h"

namespace {

using fot_test::Img32;
using fot_test::Img8;
using zvt::fot::tables;

TEST(FotTables, AngleTableIsExactWhereTheAngleIsWhole) {
    const auto& T = tables();
    EXPECT_EQ(T.ori[0][255], 0);
    EXPECT_EQ(T.ori[0][0], 180);    // a = 0, g = -255
    EXPECT_EQ(T.ori[7][255], 90);   // g = 0
    for (int a = 1; a < 256; ++a) {
        EXPECT_EQ(T.ori[a][a + 255], 45) << a;
        EXPECT_EQ(T.ori[a][255 - a], 135) << a;
    }
    // Every entry t satisfies t <= atan2(a, g) < t + 1 in degrees, checked in long double.
    for (int a = 0; a < 256; ++a)
        for (int g = -255; g <= 255; ++g) {
            // The slack is on the lower side only: a whole angle such as 45 may come out a hair
            // too small in floating point, while the table must already hold 45.
            const long double deg = std::atan2((long double)a, (long double)g) * 180.0L / 3.14159265358979323846264L;
            const int t = T.ori[a][g + 255];
            ASSERT_TRUE(deg >= t - 1e-12L && deg < t + 1) << a << "," << g;
        }
}

TEST(FotTables, MagnitudeAndBinningRules) {
    const auto& T = tables();
    // Lengths are rounded to the nearest integer, not cut: 1.414 becomes 1, 3.606 becomes 4 and
    // 360.6 becomes 361.
    EXPECT_EQ(T.mag[3][4], 5);
    EXPECT_EQ(T.mag[1][1], 1);
    EXPECT_EQ(T.mag[2][3], 4);  // 3.606
    EXPECT_EQ(T.mag[255][255], 361);
    EXPECT_EQ(T.mag[100][0], 100);
    // Entry i holds, for pixel offset i in the 16-pixel window, the lower of the two cells it
    // falls between and that cell's weight out of 8; the next cell gets the rest. Offset 6 gives 7
    // to cell 1 and 1 to cell 2. Offset 0 gives 3 to cell -1, which is dropped, and 5 to cell 0.
    const int8_t pos[16][2] = {{-1, 3}, {-1, 1}, {0, 7}, {0, 5}, {0, 3}, {0, 1}, {1, 7}, {1, 5},
                               {1, 3},  {1, 1},  {2, 7}, {2, 5}, {2, 3}, {2, 1}, {3, 7}, {3, 5}};
    EXPECT_EQ(0, std::memcmp(T.pos, pos, sizeof pos));
    // Bin centres lie at 22.5 + 45 k degrees, and the pair is the lower bin with its weight in
    // half degrees, out of 90. Angle 0 is 22.5 past the centre of bin -1, so 90 - 45 = 45; angle
    // 23 is 0.5 past bin 0, so 90 - 1 = 89; angle 359 is 21.5 past bin 7, so 90 - 43 = 47.
    EXPECT_EQ(T.orient[0][0], -1);
    EXPECT_EQ(T.orient[0][1], 45);
    EXPECT_EQ(T.orient[22][0], -1);
    EXPECT_EQ(T.orient[22][1], 1);
    EXPECT_EQ(T.orient[23][0], 0);
    EXPECT_EQ(T.orient[23][1], 89);
    EXPECT_EQ(T.orient[359][0], 7);
    EXPECT_EQ(T.orient[359][1], 47);
    // The index is the bin plus one, so -1 maps to 7 and 8 maps to 0. Both ends are needed: lower
    // bins start at -1, and the upper neighbour of bin 7 is 8.
    const int8_t wrap[10] = {7, 0, 1, 2, 3, 4, 5, 6, 7, 0};
    EXPECT_EQ(0, std::memcmp(T.wrap, wrap, sizeof wrap));
    // locate_bin over the bounds gives the lower bin from 22.5 degrees on.
    for (int t = 23; t < 360; ++t) EXPECT_EQ(locate_bin(t, T.bounds, 8), T.orient[t][0]) << t;
    // -1 is an ordinary answer for angles below 22.5 and means the bin before 0, as in T.orient;
    // bad arguments give -2 instead.
    EXPECT_EQ(locate_bin(22, T.bounds, 8), -1);
    EXPECT_EQ(locate_bin(10, nullptr, 8), -2);
    EXPECT_EQ(locate_bin(10, T.bounds, 0), -2);
}

TEST(FotCalGradient, AngleAndLengthFromTheTables) {
    // (gx, gy) = (100, 0): angle 0; (10, -1): table angle 5, stored 355; (0, 20): 90; (-6, -6): 225.
    struct Case {
        int gx, gy, mag, angle;
    } cases[] = {{100, 0, 100, 0}, {10, -1, 10, 355}, {0, 20, 20, 90}, {-6, -6, 8, 225}, {-8, 0, 8, 180}};
    for (const auto& c : cases) {
        Img8 p(5, 5);
        // I[y][x] at the centre's four neighbours decides the gradient at (2, 2).
        std::memset(p.px(), 128, 25);
        p.at(3, 2) = uint8_t(128 + c.gx);
        p.at(2, 3) = uint8_t(128 + c.gy);
        Img32 mag(5, 5), ori(5, 5);
        // The table covers only gy >= 0. For a negative gy the angle is 360 minus the entry for
        // its absolute value: (-6, -6) reads 135 and stores 225.
        cal_gradient(p.im, mag.im, ori.im, &tables().ori[0][0]);
        EXPECT_EQ(mag.at(2, 2), c.mag) << c.gx << "," << c.gy;
        EXPECT_EQ(ori.at(2, 2), c.angle) << c.gx << "," << c.gy;
        EXPECT_EQ(mag.at(0, 0), 0);  // borders are never written
    }
    testing::internal::CaptureStdout();
    cal_gradient(nullptr, nullptr, nullptr, &tables().ori[0][0]);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "input image_fot error...\n");
}

// A patch whose gradient is (4, 0) everywhere inside: a horizontal ramp of 2 per pixel.
struct RampPatch {
    // Only columns 60 to 180 slope, which keeps the ramp within 0 to 240; outside them the patch
    // is flat, and the joins at 60 and 180 have gradient 2. A window that should see the full 4
    // must stay between them.
    Img8 patch{200, 200};
    Img32 mag{200, 200}, ori{200, 200};
    RampPatch() {
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x) patch.at(x, y) = uint8_t(x < 60 ? 0 : (x > 180 ? 240 : 2 * (x - 60)));
        cal_gradient(patch.im, mag.im, ori.im, &tables().ori[0][0]);
    }
};

TEST(FotDescriptor, VerticalEdgeSplitsEquallyBetweenBinsSevenAndZero) {
    RampPatch r;
    int32_t hist[128];
    ASSERT_EQ(get2d_hist(r.ori.im, r.mag.im, nullptr, nullptr, nullptr, 100, 100, 16, 16, hist), 1);
    // Cell totals of the position weights: 28, 32, 32, 28 (of 8 per pixel, parts outside dropped).
    const int cell[4] = {28, 32, 32, 28};
    for (int rr = 0; rr < 4; ++rr)
        for (int c = 0; c < 4; ++c) {
            const int base = (rr * 4 + c) * 8;
            // Angle 0 lies halfway between bins 7 and 0, so each gets weight 45 of 90. The entry
            // is that weight times the magnitude 4 times the row and column totals: 45 * 4 * 28 *
            // 28 = 141120 in a corner cell.
            EXPECT_EQ(hist[base + 7], 45 * 4 * cell[rr] * cell[c]) << rr << "," << c;
            EXPECT_EQ(hist[base + 0], 45 * 4 * cell[rr] * cell[c]) << rr << "," << c;
            for (int b = 1; b < 7; ++b) EXPECT_EQ(hist[base + b], 0);
        }
}

TEST(FotDescriptor, WindowOverTheCornerCountsOnlyImagePixels) {
    RampPatch r;
    int32_t rect[4];
    ASSERT_EQ(get_featrct(3.2f, 3.2f, 16, rect, 200, 200), 1);
    EXPECT_EQ(rect[0], -3);
    EXPECT_EQ(rect[1], -3);
    // Put gradient near the corner only.
    Img8 p(200, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) p.at(x, y) = uint8_t(x < 12 ? 3 * x : 33);
    Img32 mag(200, 200), ori(200, 200);
    cal_gradient(p.im, mag.im, ori.im, &tables().ori[0][0]);
    int32_t hist[128], desc[128];
    get2d_hist(ori.im, mag.im, nullptr, nullptr, nullptr, -3, -3, 16, 16, hist);
    // Row cell 0 from image rows 1 and 2 (offsets 4, 5: weights 3, 1; row 0 is a border without
    // gradient); column cell 1 from columns 1..6 (offsets 4..9: weights 5, 7, 7, 5, 3, 1), m = 6.
    EXPECT_EQ(hist[(0 * 4 + 1) * 8 + 0], 45 * 6 * (3 + 1) * (5 + 7 + 7 + 5 + 3 + 1));
    // Mind the argument order: compute_sift takes magnitude before orientation, get2d_hist
    // orientation before magnitude. Both have the same type, so a swap compiles. The result must
    // equal the histogram at the corner from get_featrct, followed by norm_sift.
    ASSERT_EQ(compute_sift(3.2f, 3.2f, mag.im, ori.im, desc), 1);
    std::vector<int32_t> want(hist, hist + 128);
    norm_sift(want.data(), 128);
    EXPECT_EQ(std::vector<int32_t>(desc, desc + 128), want);
}

TEST(FotDescriptor, NormalisationClipsAtPointTwoAndRenormalises) {
    int32_t one[128] = {};
    one[17] = 5;
    norm_sift(one, 128);
    EXPECT_EQ(one[17], 1 << 20);
    for (int i = 0; i < 128; ++i)
        if (i != 17) {
            EXPECT_EQ(one[i], 0);
        }
    int32_t d[128];
    // The norm is cut to an integer: sqrt(10127) = 100.63 counts as 100, so a 1 becomes 2^20 / 100
    // = 10485. After the second pass d[0] is 209715 * 2^20 / 240711 = 913552, well above the clip
    // limit, because clipping happens only once.
    d[0] = 100;
    for (int i = 1; i < 128; ++i) d[i] = 1;
    norm_sift(d, 128);
    // First pass: 2^20 clipped to 209715, the ones to 10485; second pass over N = 240711.
    EXPECT_EQ(d[0], 913552);
    EXPECT_EQ(d[127], 45674);
    int32_t zero[128] = {};
    norm_sift(zero, 128);
    EXPECT_EQ(zero[0], 0);
    testing::internal::CaptureStdout();
    norm_sift(nullptr, 128);
    norm_sift(d, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "normlization input error...\nnormlization input error...\n");
}

TEST(FotDescriptor, PointsOutsideGiveZeros) {
    RampPatch r;
    int32_t desc[128];
    for (auto pt : {std::pair<float, float>{199.5f, 100.0f}, {-0.5f, 100.0f}, {100.0f, 199.01f}}) {
        // The 77 shows that a refused point gets zeros written instead of keeping old contents.
        std::fill(desc, desc + 128, 77);
        EXPECT_EQ(compute_sift(pt.first, pt.second, r.mag.im, r.ori.im, desc), 0);
        for (int i = 0; i < 128; ++i) ASSERT_EQ(desc[i], 0);
    }
    // 199 is still accepted for a 200-pixel side; 199.01 above is already outside.
    EXPECT_EQ(compute_sift(199.0f, 100.0f, r.mag.im, r.ori.im, desc), 1);
    EXPECT_EQ(compute_sift(10, 10, nullptr, r.ori.im, desc), 0);
}

TEST(FotFeatureVector, DescriptorsInOrderThenTheBias) {
    RampPatch r;
    // The second point lies outside, so its block is 128 zeros; later blocks keep their places and
    // the call still succeeds.
    const float pts[6] = {70.0f, 70.0f, 199.5f, 3.0f, 120.3f, 90.8f};
    std::vector<int32_t> feat(3 * 128 + 1, -1), scratch(128);
    ASSERT_EQ(extract_sifts(pts, 3, r.mag.im, r.ori.im, feat.data(), scratch.data()), 1);
    for (int i = 0; i < 3; ++i) {
        int32_t d[128];
        compute_sift(pts[2 * i], pts[2 * i + 1], r.mag.im, r.ori.im, d);
        EXPECT_EQ(0, std::memcmp(feat.data() + 128 * i, d, sizeof d)) << i;
    }
    EXPECT_EQ(feat[128 + 5], 0);
    // The bias input is 1 in Q20, the same scale as the descriptors.
    EXPECT_EQ(feat[3 * 128], 1 << 20);
    EXPECT_EQ(extract_sifts(pts, 0, r.mag.im, r.ori.im, feat.data(), scratch.data()), 0);

    // A uniform patch: all zeros but the bias.
    Img8 flat(200, 200);
    std::memset(flat.px(), 90, 40000);
    Img32 mag(200, 200), ori(200, 200);
    cal_gradient(flat.im, mag.im, ori.im, &tables().ori[0][0]);
    ASSERT_EQ(extract_sifts(pts, 3, mag.im, ori.im, feat.data(), scratch.data()), 1);
    for (int i = 0; i < 3 * 128; ++i) ASSERT_EQ(feat[i], 0);
    EXPECT_EQ(feat[3 * 128], 1 << 20);
}

TEST(FotClearGradients, RowsColumnsAndBlocks) {
    Img32 m(200, 200);
    for (int i = 0; i < 40000; ++i) m.px()[i] = 30;
    // These calls return 0 for done and 1 for refused, the opposite of compute_sift and
    // extract_sifts.
    EXPECT_EQ(smooth_grad_y(m.im, 200), 1);
    EXPECT_EQ(smooth_grad_y(m.im, -1), 1);
    EXPECT_EQ(m.at(0, 199), 30);
    EXPECT_EQ(smooth_grad_y(m.im, 150), 0);
    EXPECT_EQ(m.at(5, 149), 30);
    EXPECT_EQ(m.at(5, 150), 0);
    // The end column is exclusive, yet it has to be a valid column itself: 200 is refused below.
    EXPECT_EQ(smooth_grad_x(m.im, 10, 20), 0);
    EXPECT_EQ(m.at(9, 0), 30);
    EXPECT_EQ(m.at(10, 0), 0);
    EXPECT_EQ(m.at(19, 100), 0);
    EXPECT_EQ(m.at(20, 100), 30);
    EXPECT_EQ(smooth_grad_x(m.im, -5, 20), 1);
    EXPECT_EQ(smooth_grad_x(m.im, 0, 200), 1);
    m.at(50, 50) = 25;  // not above 25
    EXPECT_EQ(smooth_grad_xy(m.im, 40, 60, 40, 60), 0);
    EXPECT_EQ(m.at(50, 50), 25);
    EXPECT_EQ(m.at(59, 59), 0);
    EXPECT_EQ(m.at(60, 59), 30);
    EXPECT_EQ(smooth_grad_xy(m.im, 70, 80, 60, 60), 0);
    EXPECT_EQ(m.at(75, 60), 30);
    EXPECT_EQ(smooth_grad_xy(m.im, 70, 80, 60, 300), 1);
    EXPECT_EQ(smooth_grad_y(nullptr, 0), 1);
}

TEST(FotClearGradients, LineBandAndQuadrilateral) {
    Img32 m(200, 200);
    for (int i = 0; i < 40000; ++i) m.px()[i] = 1;
    // Flat segment: columns 20..79, rows 48..54.
    ASSERT_EQ(set_line(m.im, 20.0f, 50.0f, 80.0f, 50.0f), 0);
    EXPECT_EQ(m.at(20, 48), 0);
    EXPECT_EQ(m.at(79, 54), 0);
    EXPECT_EQ(m.at(20, 47), 1);
    EXPECT_EQ(m.at(20, 55), 1);
    EXPECT_EQ(m.at(80, 50), 1);
    EXPECT_EQ(m.at(19, 50), 1);
    // Steep segment, given bottom first: rows 100..139, columns 148..154.
    ASSERT_EQ(set_line(m.im, 150.0f, 140.0f, 150.0f, 100.0f), 0);
    EXPECT_EQ(m.at(148, 100), 0);
    EXPECT_EQ(m.at(154, 139), 0);
    EXPECT_EQ(m.at(147, 120), 1);
    EXPECT_EQ(m.at(155, 120), 1);
    EXPECT_EQ(m.at(150, 140), 1);
    // Near the border (6 < v <= size - 7 only): nothing.
    ASSERT_EQ(set_line(m.im, 20.0f, 5.0f, 80.0f, 5.0f), 0);
    EXPECT_EQ(m.at(30, 5), 1);

    const float id[6] = {1, 0, 0, 0, 1, 0};
    // The rectangle is left, top, right, bottom, and its corners come out clockwise from the top
    // left.
    const int32_t rect[4] = {30, 40, 130, 160};
    float q[8];
    ASSERT_EQ(affine_bound(q, id, rect), 0);
    const float want[8] = {30, 40, 130, 40, 130, 160, 30, 160};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(q[i], want[i]) << i;
    for (int i = 0; i < 40000; ++i) m.px()[i] = 1;
    ASSERT_EQ(zero2edge(m.im, q), 0);
    EXPECT_EQ(m.at(80, 40), 0);   // top edge
    EXPECT_EQ(m.at(130, 100), 0);  // right edge
    EXPECT_EQ(m.at(80, 160), 0);  // bottom edge
    EXPECT_EQ(m.at(30, 100), 0);  // left edge
    EXPECT_EQ(m.at(80, 100), 1);  // inside
    EXPECT_EQ(affine_bound(nullptr, id, rect), 1);
    EXPECT_EQ(zero2edge(nullptr, q), 1);
    EXPECT_EQ(set_line(nullptr, 0, 0, 1, 1), 1);
}

}  // namespace
