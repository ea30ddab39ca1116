// Shared pieces of the rotation-model tests: rotations, rays, correspondences of a known rotation.
#ifndef ZVT_TESTS_STITCHENGINE_ZVT_ROTATION_FIXTURES_H
#define ZVT_TESTS_STITCHENGINE_ZVT_ROTATION_FIXTURES_H

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "zvt_registration.h"
#include "zvt_stitch.h"

namespace zvt_test {

// Builds a row-major matrix with Rodrigues' formula for a turn of deg degrees about the axis. The
// axis may have any length except zero, because it is divided by its norm. For axis (0, 1, 0) and
// 180 degrees, c = -1 and C = 2 give diag(-1, 1, -1), which carries (0, 0, -1) to (0, 0, 1).
inline MTMMatrix3 axis_rotation(double ax, double ay, double az, double deg) {
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    const double x = ax / n, y = ay / n, z = az / n, t = deg * M_PI / 180.0;
    const double c = std::cos(t), s = std::sin(t), C = 1 - c;
    return {{c + x * x * C, x * y * C - z * s, x * z * C + y * s, y * x * C + z * s, c + y * y * C,
             y * z * C - x * s, z * x * C - y * s, z * y * C + x * s, c + z * z * C}};
}

inline MTMMatrix3 mul(const MTMMatrix3& a, const MTMMatrix3& b) {
    MTMMatrix3 r;
    YRN_MTMMatrixMultiple(&r, &a, &b);
    return r;
}

inline MTMVector3 apply(const MTMMatrix3& R, const MTMVector3& v) {
    MTMVector3 o;
    YRN_MTMMatrixMultipleVector(&o, &R, &v);
    return o;
}

// Angle of R_a^T R_b in degrees.
inline double angle_between(const MTMMatrix3& a, const MTMMatrix3& b) {
    MTMMatrix3 at;
    YRN_MTMMatrixTranspose(&at, &a);
    const MTMMatrix3 d = mul(at, b);
    // The trace of a rotation is 1 + 2 cos(angle), so this solves for the cosine.
    double c = (d.m[0] + d.m[4] + d.m[8] - 1) / 2;
    // Rounding can push the cosine of nearly equal rotations just past 1, where acos would return
    // NaN.
    c = c > 1 ? 1 : (c < -1 ? -1 : c);
    return std::acos(c) * 180.0 / M_PI;
}

// Angle in degrees between the optical axes (0, 0, -1) carried by a and b.
inline double axis_angle(const MTMMatrix3& a, const MTMMatrix3& b) {
    // A roll about the optical axis leaves this vector in place, so unlike angle_between the
    // result does not see roll.
    const MTMVector3 z{{0, 0, -1}};
    const MTMVector3 u = apply(a, z), v = apply(b, z);
    double c = u.v[0] * v.v[0] + u.v[1] * v.v[1] + u.v[2] * v.v[2];
    c = c > 1 ? 1 : (c < -1 ? -1 : c);
    return std::acos(c) * 180.0 / M_PI;
}

inline MTMVector3 unit(double x, double y, double z) {
    MTMVector3 v{{x, y, z}};
    YRN_MTMArrayNormalize(&v);
    return v;
}

// Ray pairs a = R b (+ noise on a) kept with their pointer arrays.
struct RaySet {
    std::vector<MTMVector3> a, b;
    std::vector<MTMVector3*> pa, pb;
    // Call this after the last change to a and b: the stored pointers go into the vectors'
    // buffers, and a push_back that reallocates would leave them dangling.
    void finish() {
        pa.clear();
        pb.clear();
        for (size_t i = 0; i < a.size(); ++i) {
            pa.push_back(&a[i]);
            pb.push_back(&b[i]);
        }
    }
    int32_t n() const { return int32_t(a.size()); }
};

inline RaySet make_rays(const MTMMatrix3& R, int n, double noise, uint32_t seed, double spread = 0.4) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-spread, spread);
    std::normal_distribution<double> g(0, noise > 0 ? noise : 1);
    RaySet s;
    for (int i = 0; i < n; ++i) {
        const MTMVector3 b = unit(u(rng), u(rng), -1);
        MTMVector3 a = apply(R, b);
        if (noise > 0) {
            for (double& e : a.v) e += g(rng);
            YRN_MTMArrayNormalize(&a);
        }
        s.a.push_back(a);
        s.b.push_back(b);
    }
    s.finish();
    return s;
}

}  // namespace zvt_test

#endif
