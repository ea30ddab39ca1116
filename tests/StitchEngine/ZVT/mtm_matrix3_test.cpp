// 3x3 rotation maths: the element-wise family on a table of fixed matrices, the cofactor inverse
// with its singular band, the relaxation to a rotation, and pixels through a rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "zvt_stitch.h"

namespace {

// Checks the row-major 3x3 matrix and 3-vector routines against hand-worked values, a plain
// triple-loop product and the pixel formula written out again. The rotation builders feed the
// relaxation and pixel tests, and two fixed matrices feed the element-wise and inverse ones.
// Matrix results are compared by their largest entry difference: exactly 0.0 where the arithmetic
// does not round, a small bound where it divides or uses sines. The tests share only constants, so
// they can run in any order.
MTMMatrix3 rot_y(double a) { return {{std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)}}; }
MTMMatrix3 rot_x(double a) { return {{1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)}}; }
MTMMatrix3 rot_z(double a) { return {{std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}}; }

// Plain row-by-column reference product.
MTMMatrix3 mul(const MTMMatrix3& a, const MTMMatrix3& b) {
    // The empty braces zero all nine sums, which the += in the inner loop relies on.
    MTMMatrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.m[i * 3 + j] += a.m[i * 3 + k] * b.m[k * 3 + j];
    return r;
}

// Takes the largest entry difference and not a sum, so a limit such as 1e-12 applies per entry.
double max_diff(const MTMMatrix3& a, const MTMMatrix3& b) {
    double d = 0;
    for (int i = 0; i < 9; ++i) d = std::fmax(d, std::fabs(a.m[i] - b.m[i]));
    return d;
}

// The last entry is 10 and not 9, which makes the determinant -3; with 9 the rows would be
// dependent and the matrix could not serve the inverse test.
const MTMMatrix3 kA{{1, 2, 3, 4, 5, 6, 7, 8, 10}};
// Small integers and halves are exact in binary, so sums and products with kA do not round and can
// be compared with EXPECT_EQ.
const MTMMatrix3 kB{{-1, 0.5, 2, 3, -2, 1, 0, 4, -3}};

TEST(MatrixFamily, ElementWiseAndProducts) {
    MTMMatrix3 d;
    YRN_MTMMatrixAdd(&d, &kA, &kB);
    EXPECT_EQ(d.m[0], 0.0);
    EXPECT_EQ(d.m[8], 7.0);
    // Each entry is 2 * A - B: entry 1 gives 2 * 2 - 0.5 = 3.5 and entry 7 gives 2 * 8 - 4 = 12.
    YRN_MTMMatrixLinear(&d, &kA, 2.0, &kB, -1.0);
    EXPECT_EQ(d.m[1], 3.5);
    EXPECT_EQ(d.m[7], 12.0);
    YRN_MTMMatrixMultiple(&d, &kA, &kB);
    EXPECT_EQ(max_diff(d, mul(kA, kB)), 0.0);
    d = kA;  // the output may be an input
    // Entry 0 becomes 5 while entries 1 and 2 still need the old value 1, so the routine must not
    // read its input after overwriting it.
    YRN_MTMMatrixMultiple(&d, &d, &kB);
    EXPECT_EQ(max_diff(d, mul(kA, kB)), 0.0);
    YRN_MTMMatrixTranspose(&d, &kA);
    EXPECT_EQ(d.m[1], 4.0);
    EXPECT_EQ(d.m[5], 8.0);
    MTMMatrix3 e;
    YRN_MTMMatrixEvaluateAndTranspose(&e, &kA);
    EXPECT_EQ(max_diff(d, e), 0.0);
    double arr[9];
    YRN_MTMMatrixToArray(arr, &kB);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(arr[i], kB.m[i]);
    YRN_MTMMatrixInitial(&d);
    for (double v : d.m) EXPECT_EQ(v, 0.0);
    YRN_MTMMatrixIdentity(&d);
    EXPECT_EQ(max_diff(d, MTMMatrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}}), 0.0);
}

TEST(MatrixFamily, InverseNegatesTheTransposeOffTheDiagonal) {
    MTMMatrix3 m = kA;
    // This is not the algebraic inverse: entries swap across the diagonal and change sign, while
    // 1, 5 and 10 on the diagonal stay as they are.
    YRN_MTMMatrixInverse(&m);
    EXPECT_EQ(max_diff(m, MTMMatrix3{{1, -4, -7, -2, 5, -8, -3, -6, 10}}), 0.0);
}

TEST(MatrixFamily, VectorsAndColumns) {
    const MTMVector3 a{{1, 2, 3}}, b{{-2, 0.5, 4}}, c{{0, 0, 1}};
    MTMVector3 d;
    YRN_MTMCrossProduct(&d, &a, &b);
    EXPECT_EQ(d.v[0], 2 * 4 - 3 * 0.5);
    EXPECT_EQ(d.v[1], 3 * -2 - 1 * 4);
    EXPECT_EQ(d.v[2], 1 * 0.5 - 2 * -2);
    MTMMatrix3 m;
    // The vectors become columns, not rows: a = (1, 2, 3) lands in entries 0, 3 and 6.
    YRN_MTMVectorToArray(&m, &a, &b, &c);
    EXPECT_EQ(max_diff(m, MTMMatrix3{{1, -2, 0, 2, 0.5, 0, 3, 4, 1}}), 0.0);
    YRN_MTMMatrixMultipleVector(&d, &kA, &a);
    EXPECT_EQ(d.v[0], 14.0);
    EXPECT_EQ(d.v[2], 7 + 16 + 30.0);
    d = a;
    YRN_MTMVectorInverse(&d);
    EXPECT_EQ(d.v[1], -2.0);
    // A vector of length 1e-9 is left as it is instead of being divided by a nearly zero length;
    // (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
    MTMVector3 tiny{{0, 0, 1e-9}}, v{{3, 0, 4}};
    YRN_MTMArrayNormalize(&tiny);
    EXPECT_EQ(tiny.v[2], 1e-9);
    YRN_MTMArrayNormalize(&v);
    EXPECT_DOUBLE_EQ(v.v[0], 0.6);
    EXPECT_EQ(v.v[1], 0.0);
    EXPECT_DOUBLE_EQ(v.v[2], 0.8);
}

TEST(MatrixFamily, VerifyClampsToUnitRange) {
    MTMMatrix3 m{{1.5, -3, 0.3, 1, -1, 0, 2, -0.999, 7}};
    YRN_MTMMatrixVerify(&m);
    EXPECT_EQ(max_diff(m, MTMMatrix3{{1, -1, 0.3, 1, -1, 0, 1, -0.999, 1}}), 0.0);
}

TEST(MatrixInverse, CofactorInverseAndSingularBand) {
    MTMMatrix3 inv;
    ASSERT_EQ(YRN_MTMMatrixInverte3x3(&inv, &kA), 0);
    MTMMatrix3 id;
    YRN_MTMMatrixIdentity(&id);
    // Multiplying back by kA tests all nine entries without a hand-written inverse; the division
    // by -3 rounds, hence a bound and not equality.
    EXPECT_LT(max_diff(mul(kA, inv), id), 1e-12);

    struct Case {
        double diag2;
        int32_t result;
    };
    // det = 1e-200 * diag2: inside (-4.94065645841247e-300, 4.94065645841247e-300) counts singular.
    const Case cases[] = {{4.9e-100, -1}, {-4.9e-100, -1}, {0.0, -1}, {5.0e-100, 0}, {-5.0e-100, 0}};
    for (const Case& c : cases) {
        // A diagonal matrix makes the determinant the product of its entries: 4.9e-100 gives
        // 4.9e-300, just inside the band, and 5.0e-100 gives 5.0e-300, just outside. The pairs of
        // opposite sign show that the band applies to the magnitude.
        const MTMMatrix3 s{{1e-100, 0, 0, 0, 1e-100, 0, 0, 0, c.diag2}};
        // Nines fill the output so that any write on the singular path shows up.
        MTMMatrix3 d{{9, 9, 9, 9, 9, 9, 9, 9, 9}};
        EXPECT_EQ(YRN_MTMMatrixInverte3x3(&d, &s), c.result) << c.diag2;
        if (c.result != 0) {
            for (double v : d.m) EXPECT_EQ(v, 9.0);  // untouched
        } else {
            EXPECT_DOUBLE_EQ(d.m[8], 1.0 / c.diag2);
        }
    }
    // Row 1 is twice row 0, so the determinant is exactly 0 although the entries are of ordinary
    // size.
    const MTMMatrix3 singular{{1, 2, 3, 2, 4, 6, 0, 1, 1}};
    MTMMatrix3 d = kB;
    EXPECT_EQ(YRN_MTMMatrixInverte3x3(&d, &singular), -1);
    EXPECT_EQ(max_diff(d, kB), 0.0);
}

TEST(MatrixNormalize, RotationStaysAndScaledColumnIsRestored) {
    const MTMMatrix3 r = mul(rot_y(0.4), mul(rot_x(-0.2), rot_z(1.1)));
    MTMMatrix3 m = r;
    YRN_MTMMatrixNormalize(&m);
    EXPECT_LT(max_diff(m, r), 1e-14);
    m = r;
    // Doubles the middle column only: its direction is still right, so restoring unit length must
    // give back the original rotation.
    for (int i = 0; i < 3; ++i) m.m[i * 3 + 1] *= 2.0;
    YRN_MTMMatrixNormalize(&m);
    EXPECT_LT(max_diff(m, r), 1e-14);
}

TEST(MatrixNormalize, NoisyRotationsBecomeOrthonormal) {
    std::mt19937 gen(7);
    // The fixed seed repeats the same sequence of draws on each run, and noise of up to 0.001 per
    // entry leaves every matrix close to a rotation.
    std::uniform_real_distribution<double> angle(-3.1, 3.1), noise(-1e-3, 1e-3);
    for (int t = 0; t < 200; ++t) {
        MTMMatrix3 m = mul(rot_y(angle(gen)), mul(rot_x(angle(gen)), rot_z(angle(gen))));
        for (double& e : m.m) e += noise(gen);
        YRN_MTMMatrixNormalize(&m);
        MTMMatrix3 mt;
        YRN_MTMMatrixTranspose(&mt, &m);
        MTMMatrix3 id;
        YRN_MTMMatrixIdentity(&id);
        // Entries of the transpose times the matrix are dot products of its columns: 1 on the
        // diagonal for unit length, 0 elsewhere for right angles.
        ASSERT_LT(max_diff(mul(mt, m), id), 1e-12) << t;
        // Orthonormal columns also allow a determinant of -1, a reflection, so the sign needs its
        // own check.
        const double det = m.m[0] * (m.m[4] * m.m[8] - m.m[5] * m.m[7]) -
                           m.m[1] * (m.m[3] * m.m[8] - m.m[5] * m.m[6]) +
                           m.m[2] * (m.m[3] * m.m[7] - m.m[4] * m.m[6]);
        ASSERT_NEAR(det, 1.0, 1e-12) << t;
    }
}

TEST(RotatePoint, IdentityKeepsThePixelAndRotationMatchesTheFormula) {
    MTMMatrix3 id;
    YRN_MTMMatrixIdentity(&id);
    int32_t out[2];
    // With equal centres the formula gives 319.5 - 302.5 + 0.5 = 17.5, which truncates to 17; the
    // added half does the rounding.
    YRN_MTMRotatePoint(out, &id, 800.0, 17, 5, 319.5, 239.5, 319.5, 239.5);
    EXPECT_EQ(out[0], 17);
    EXPECT_EQ(out[1], 5);
    const MTMMatrix3 r = rot_y(0.1);
    YRN_MTMRotatePoint(out, &r, 800.0, 100, 50, 400.0, 300.0, 319.5, 239.5);
    // The source centre is subtracted from the pixel and the third coordinate is minus the focal
    // length, so the depth d is negative for ordinary pixels and the minus sign in the formula
    // belongs with it.
    const double p[3] = {100 - 319.5, 50 - 239.5, -800.0};
    const double d = r.m[6] * p[0] + r.m[7] * p[1] + r.m[8] * p[2];
    // Here the depth is about -774.1 and the row 0 product about -298.3, so x is 400 - 308.25 +
    // 0.5 = 92.25, cut to 92.
    EXPECT_EQ(out[0], int32_t(400.0 - 800.0 * (r.m[0] * p[0] + r.m[1] * p[1] + r.m[2] * p[2]) / d + 0.5));
    EXPECT_EQ(out[1], int32_t(300.0 - 800.0 * (r.m[3] * p[0] + r.m[4] * p[1] + r.m[5] * p[2]) / d + 0.5));
}

TEST(RotatePoint, ZeroDepthGivesAFarAwayPixel) {
    // Row 2 of M is (1, 0, 0): a pixel on the source's centre column has no depth.
    const MTMMatrix3 m{{0, 1, 0, 0, 0, -1, 1, 0, 0}};
    // The start value 7 differs from both integer limits, so the checks also show that the outputs
    // were written.
    int32_t out[2] = {7, 7};
    // Row 0 . p = 10 > 0, row 1 . p = 100 > 0: far out to the negative side on both axes.
    YRN_MTMRotatePoint(out, &m, 100.0, 50, 60, 0.0, 0.0, 50.0, 50.0);
    EXPECT_EQ(out[0], INT32_MIN);
    EXPECT_EQ(out[1], INT32_MIN);
    // Row 0 . p = -10 < 0: the positive side.
    YRN_MTMRotatePoint(out, &m, 100.0, 50, 40, 0.0, 0.0, 50.0, 50.0);
    EXPECT_EQ(out[0], INT32_MAX);
    // 0 / 0 is no pixel near the centre either.
    const MTMMatrix3 flat{{0, 0, 0, 0, 0, 0, 1, 0, 0}};
    YRN_MTMRotatePoint(out, &flat, 100.0, 50, 40, 0.0, 0.0, 50.0, 50.0);
    // Both numerators are 0 too, and the undefined quotient must end at the same limit as a far
    // negative pixel.
    EXPECT_EQ(out[0], INT32_MIN);
    EXPECT_EQ(out[1], INT32_MIN);
}

}  // namespace
