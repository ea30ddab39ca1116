// 3x3 rotation maths in double. Every operation works on a local copy first, so an output may be
// one of its inputs.
#include <cmath>
#include <cstdint>

#include "platform/fixed_point.h"
#include "zvt_stitch.h"

namespace {

// Determinants this close to zero count as singular.
constexpr double kSingularDet = 4.94065645841247e-300;
// Vectors shorter than this keep their length instead of being divided by almost zero, so a
// normalised vector is not guaranteed to be a unit vector.
constexpr double kMinNorm = 1e-8;
constexpr int kNormalizeRounds = 20;

// Matrices are stored row by row, so a column is read with a stride of three.
MTMVector3 column(const MTMMatrix3& M, int j) { return {{M.m[j], M.m[3 + j], M.m[6 + j]}}; }

MTMVector3 cross(const MTMVector3& a, const MTMVector3& b) {
    return {{a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2],
             a.v[0] * b.v[1] - a.v[1] * b.v[0]}};
}

void normalize(MTMVector3& v) {
    const double n = std::sqrt(v.v[0] * v.v[0] + v.v[1] * v.v[1] + v.v[2] * v.v[2]);
    if (n < kMinNorm) return;
    for (double& e : v.v) e /= n;
}

// Moves c a fifth of the way towards t and rescales; the small step lets the three columns settle
// together in YRN_MTMMatrixNormalize.
MTMVector3 blend(const MTMVector3& t, const MTMVector3& c) {
    MTMVector3 r{{0.2 * t.v[0] + 0.8 * c.v[0], 0.2 * t.v[1] + 0.8 * c.v[1], 0.2 * t.v[2] + 0.8 * c.v[2]}};
    normalize(r);
    return r;
}

double dot3(const double* row, const double p[3]) { return row[0] * p[0] + row[1] * p[1] + row[2] * p[2]; }

// c - f * n / d + 0.5, truncated and saturated; without depth the ray leaves the image for good.
int32_t project(double c, double f, double n, double d) {
    // n = 0 counts as positive here, so a zero depth still yields one of the two extremes and no
    // division takes place.
    if (d == 0.0) return (f * (n >= 0.0 ? 1.0 : -1.0)) > 0.0 ? INT32_MIN : INT32_MAX;
    // With c = 320, f = 500, n = 20 and d = -400, this is 320 + 25 + 0.5, which gives 345. The
    // minus sign cancels the negative depth of points ahead.
    return zvt::sat_i32(c - f * n / d + 0.5);
}

}  // namespace

extern "C" {

void YRN_MTMMatrixInitial(MTMMatrix3* M) {
    if (!M) return;
    for (double& e : M->m) e = 0.0;
}

// Indices 0, 4 and 8 are the diagonal.
void YRN_MTMMatrixIdentity(MTMMatrix3* M) {
    if (!M) return;
    for (int i = 0; i < 9; ++i) M->m[i] = (i % 4 == 0) ? 1.0 : 0.0;
}

// For a pure rotation this is also the inverse, which is how the motion estimate uses it.
void YRN_MTMMatrixTranspose(MTMMatrix3* D, const MTMMatrix3* S) {
    if (!D || !S) return;
    const MTMMatrix3 s = *S;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) D->m[i * 3 + j] = s.m[j * 3 + i];
}

void YRN_MTMMatrixEvaluateAndTranspose(MTMMatrix3* D, const MTMMatrix3* S) { YRN_MTMMatrixTranspose(D, S); }

void YRN_MTMMatrixToArray(double D[9], const MTMMatrix3* S) {
    if (!D || !S) return;
    const MTMMatrix3 s = *S;
    for (int i = 0; i < 9; ++i) D[i] = s.m[i];
}

// Adjugate divided by the determinant. Unlike the estimators, it returns 0 for success and -1 for
// a null pointer or a singular matrix, and D is then left unchanged.
int32_t YRN_MTMMatrixInverte3x3(MTMMatrix3* D, const MTMMatrix3* S) {
    if (!D || !S) return -1;
    const double* s = S->m;
    const double det = s[0] * (s[4] * s[8] - s[5] * s[7]) - s[1] * (s[3] * s[8] - s[5] * s[6]) +
                       s[2] * (s[3] * s[7] - s[4] * s[6]);
    if (det > -kSingularDet && det < kSingularDet) return -1;
    const double k = 1.0 / det;
    const MTMMatrix3 r{{(s[4] * s[8] - s[5] * s[7]) * k, (s[2] * s[7] - s[1] * s[8]) * k,
                        (s[1] * s[5] - s[2] * s[4]) * k, (s[5] * s[6] - s[3] * s[8]) * k,
                        (s[0] * s[8] - s[2] * s[6]) * k, (s[2] * s[3] - s[0] * s[5]) * k,
                        (s[3] * s[7] - s[4] * s[6]) * k, (s[1] * s[6] - s[0] * s[7]) * k,
                        (s[0] * s[4] - s[1] * s[3]) * k}};
    *D = r;
    return 0;
}

// Swaps each pair across the diagonal and negates both, leaving the diagonal alone: entries 2 and
// 5 become -5 and -2. No determinant is involved.
void YRN_MTMMatrixInverse(MTMMatrix3* M) {
    if (!M) return;
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            const double a = M->m[i * 3 + j], b = M->m[j * 3 + i];
            M->m[i * 3 + j] = -b;
            M->m[j * 3 + i] = -a;
        }
}

void YRN_MTMMatrixMultipleVector(MTMVector3* d, const MTMMatrix3* M, const MTMVector3* v) {
    if (!d || !M || !v) return;
    const MTMVector3 x = *v;
    const MTMMatrix3 m = *M;
    for (int i = 0; i < 3; ++i) d->v[i] = dot3(m.m + 3 * i, x.v);
}

void YRN_MTMMatrixAdd(MTMMatrix3* D, const MTMMatrix3* A, const MTMMatrix3* B) {
    if (!D || !A || !B) return;
    for (int i = 0; i < 9; ++i) D->m[i] = A->m[i] + B->m[i];
}

// D = A * B, so applied to a vector, B acts first.
void YRN_MTMMatrixMultiple(MTMMatrix3* D, const MTMMatrix3* A, const MTMMatrix3* B) {
    if (!D || !A || !B) return;
    const MTMMatrix3 a = *A, b = *B;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            D->m[i * 3 + j] = a.m[i * 3] * b.m[j] + a.m[i * 3 + 1] * b.m[3 + j] + a.m[i * 3 + 2] * b.m[6 + j];
}

// A weighted sum of two rotations is in general no rotation; YRN_MTMMatrixNormalize can bring it
// back to one.
void YRN_MTMMatrixLinear(MTMMatrix3* D, const MTMMatrix3* A, double a, const MTMMatrix3* B, double b) {
    if (!D || !A || !B) return;
    for (int i = 0; i < 9; ++i) D->m[i] = a * A->m[i] + b * B->m[i];
}

// Limits each element to [-1, 1], for instance before an arc cosine. It does not restore
// orthogonality, and NaN passes through.
void YRN_MTMMatrixVerify(MTMMatrix3* M) {
    if (!M) return;
    for (double& e : M->m) e = e > 1.0 ? 1.0 : (e < -1.0 ? -1.0 : e);
}

// The vectors become the columns of D, the reverse of column().
void YRN_MTMVectorToArray(MTMMatrix3* D, const MTMVector3* a, const MTMVector3* b, const MTMVector3* c) {
    if (!D || !a || !b || !c) return;
    const MTMVector3 col[3] = {*a, *b, *c};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) D->m[i * 3 + j] = col[j].v[i];
}

void YRN_MTMCrossProduct(MTMVector3* d, const MTMVector3* a, const MTMVector3* b) {
    if (!d || !a || !b) return;
    *d = cross(*a, *b);
}

void YRN_MTMVectorInverse(MTMVector3* v) {
    if (!v) return;
    for (double& e : v->v) e = -e;
}

void YRN_MTMArrayNormalize(MTMVector3* v) {
    if (v) normalize(*v);
}

// Turns a nearly orthogonal matrix into a rotation by nudging each column towards the cross
// product of the other two. This spreads the correction over all three columns instead of
// favouring the first. A small skew e between two columns shrinks to about 0.6 e per round, or
// roughly 4e-5 e after 20.
void YRN_MTMMatrixNormalize(MTMMatrix3* M) {
    if (!M) return;
    MTMVector3 c0 = column(*M, 0), c1 = column(*M, 1), c2 = column(*M, 2);
    normalize(c0);
    normalize(c1);
    normalize(c2);
    for (int round = 0; round < kNormalizeRounds; ++round) {
        // All three products are taken from the old columns before any is changed, which keeps the
        // treatment symmetric.
        MTMVector3 t0 = cross(c1, c2), t1 = cross(c2, c0), t2 = cross(c0, c1);
        normalize(t0);
        normalize(t1);
        normalize(t2);
        c0 = blend(t0, c0);
        c1 = blend(t1, c1);
        c2 = blend(t2, c2);
    }
    // Removes what skew is left: c0 stays, and the other two are rebuilt at right angles to it,
    // giving a right-handed set. They are not rescaled, so this relies on c0 and c1 being almost
    // perpendicular unit vectors by now.
    c2 = cross(c0, c1);
    c1 = cross(c2, c0);
    YRN_MTMVectorToArray(M, &c0, &c1, &c2);
}

// Sends a source pixel through M and projects it into the destination image, using one focal
// length for both.
void YRN_MTMRotatePoint(int32_t out[2], const MTMMatrix3* M, double f, int32_t x, int32_t y, double cxDst,
                        double cyDst, double cxSrc, double cySrc) {
    if (!out || !M) return;
    const double p[3] = {double(x) - cxSrc, double(y) - cySrc, -f};
    // Both coordinates share this depth. With the identity and f = 500, a pixel 10 right of the
    // source centre gives d = -500 and lands 10 right of cxDst.
    const double d = dot3(M->m + 6, p);
    out[0] = project(cxDst, f, dot3(M->m, p), d);
    out[1] = project(cyDst, f, dot3(M->m + 3, p), d);
}

}  // extern "C"
