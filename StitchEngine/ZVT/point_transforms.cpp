// Fixed-point point transforms between a frame's image plane and the panorama's cylinder or sphere.
// Products of Q12 values are 64-bit and wrap like the hardware's (computed unsigned); angles go
// through double only for the trigonometry.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "platform/fixed_point.h"
#include "zvt_projection.h"
#include "zvt_stitch.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

using u64 = uint64_t;

// Sum of three 64-bit products, wrapping, arithmetic-shifted right by 12, low 32 bits kept.
int32_t dot_q12(int32_t a0, int32_t b0, int32_t a1, int32_t b1, int32_t a2, int32_t b2) {
    const u64 s = u64(int64_t(a0) * b0) + u64(int64_t(a1) * b1) + u64(int64_t(a2) * b2);
    return int32_t(int64_t(s) >> 12);
}

// (a * b) / d in 64 bits; false when d is 0 or the quotient leaves i32.
bool muldiv_fits(int32_t a, int32_t b, int64_t d, int32_t* q) {
    if (d == 0) return false;
    const int64_t v = (int64_t(a) * b) / d;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *q = int32_t(v);
    return true;
}

// The same, keeping the low 32 bits (the sphere transforms' arithmetic); d must not be 0.
int32_t muldiv_wrap(int32_t a, int32_t b, int64_t d) { return int32_t((int64_t(a) * b) / d); }

int32_t neg32(int32_t v) { return int32_t(0u - uint32_t(v)); }

// Q12 angle a = (u << 12) / g as radians; false when g is 0 or a leaves i32.
bool angle_of(int32_t u, int32_t g, double* theta) {
    if (g == 0) return false;
    const int64_t a = (int64_t(u) * 4096) / g;
    if (a < INT32_MIN || a > INT32_MAX) return false;
    *theta = double(int32_t(a)) * (1.0 / 4096.0);
    return true;
}

double angle_of_wrap(int32_t u, int32_t g) {
    return g == 0 ? 0.0 : double(int32_t((int64_t(u) * 4096) / g)) * (1.0 / 4096.0);
}

int32_t trunc_i32(double v) { return zvt::sat_i32(v); }

// Surface angle in [0, 2 pi) of the direction (side, -depth) given its length n; cosines computed
// beyond +-1 are clamped, and a zero length is the forward direction.
double wrap_angle(int32_t side, int32_t depth, uint32_t n) {
    if (n == 0) return 0.0;
    double c = -double(depth) / double(n);
    if (double(n) < std::fabs(double(depth))) c = c > 0.0 ? 1.0 : -1.0;
    const double a = std::acos(c);
    return side >= 0 ? a : kTwoPi - a;
}

// trunc(theta * 4096) times scale, bits 12 to 43 of the signed product.
int32_t scale_angle(double theta, int32_t scale) {
    return int32_t((int64_t(trunc_i32(theta * 4096.0)) * scale) >> 12);
}

uint32_t isqrt2(int32_t a, int32_t b) { return YRN_SFMSqrt64(u64(int64_t(a) * a) + u64(int64_t(b) * b)); }

uint32_t isqrt3(int32_t a, int32_t b, int32_t c) {
    return YRN_SFMSqrt64(u64(int64_t(a) * a) + u64(int64_t(b) * b) + u64(int64_t(c) * c));
}

// Rotated ray of a camera point: P = R (x, y, -g).
void rotate_film(const int32_t* m, const PTMPoint* in, int32_t P[3]) {
    const int32_t ng = neg32(in->f);
    for (int i = 0; i < 3; ++i) P[i] = dot_q12(m[3 * i], in->x, m[3 * i + 1], in->y, m[3 * i + 2], ng);
}

// P = R^T t.
void rotate_back(const int32_t* m, const int32_t t[3], int32_t P[3]) {
    for (int i = 0; i < 3; ++i) P[i] = dot_q12(m[i], t[0], m[3 + i], t[1], m[6 + i], t[2]);
}

// Cylinder projection of P onto the image plane of focal h.
int32_t cylinder_to_film(PTMPoint* out, const int32_t P[3], int32_t h) {
    if (P[2] == 0) return 0;
    int32_t x, y;
    if (!muldiv_fits(neg32(P[0]), h, P[2], &x) || !muldiv_fits(neg32(P[1]), h, P[2], &y)) return 0;
    out->x = x;
    out->y = y;
    return 1;
}

int32_t sphere_to_film(PTMPoint* out, const int32_t P[3], int32_t h) {
    if (P[2] == 0) return 0;
    out->x = muldiv_wrap(neg32(P[0]), h, P[2]);
    out->y = muldiv_wrap(neg32(P[1]), h, P[2]);
    return 1;
}

// Film2Picture on a cylinder whose axis is component `axis` of the rotated ray (0: the panorama's
// x, vertical sweep; 1: its y, horizontal sweep). side is the other non-depth component.
int32_t film_to_cylinder(PTMPoint* out, const PTMPoint* in, const int32_t* m, int axis) {
    if (!out || !in || !m) return 0;
    const int32_t h = out->f;
    int32_t P[3];
    rotate_film(m, in, P);
    const int side = 1 - axis;
    int32_t s = P[side], d2;
    uint32_t r = isqrt2(P[side], P[2]);
    if (r < 1) {
        r = 1;
        s = 1;
        d2 = 0;
    } else if (!muldiv_fits(P[2], h, r, &d2)) {
        return 0;
    }
    int32_t along, s2;
    if (!muldiv_fits(h, P[axis], r, &along) || !muldiv_fits(h, s, r, &s2)) return 0;
    const uint32_t n = isqrt2(s2, d2);
    const int32_t around = scale_angle(wrap_angle(s2, d2, n), h);
    if (axis == 0) {
        out->x = along;
        out->y = around;
    } else {
        out->x = around;
        out->y = along;
    }
    return 1;
}

// Film2Picture on the sphere. vert: the wrap angle goes to y and the scale is h; otherwise to x and
// the scale is the length of the scaled ray.
int32_t film_to_sphere(PTMPoint* out, const PTMPoint* in, const int32_t* m, bool vert) {
    if (!out || !in || !m) return 0;
    const int32_t h = out->f;
    int32_t P[3];
    rotate_film(m, in, P);
    uint32_t r = isqrt3(P[0], P[1], P[2]);
    if (r < 1) r = 1;
    // vert: side P1, latitude P0; horizontal: side P0, latitude P1.
    const int32_t side = muldiv_wrap(vert ? P[1] : P[0], h, r);
    const int32_t lat = muldiv_wrap(h, vert ? P[0] : P[1], r);
    const int32_t d2 = muldiv_wrap(P[2], h, r);
    const uint32_t n = isqrt2(side, d2);
    const double theta = wrap_angle(side, d2, n);
    double phi;
    if (n == 0)
        phi = lat > 0 ? std::numbers::pi / 2 : (lat < 0 ? -std::numbers::pi / 2 : 0.0);
    else
        phi = std::atan(double(lat) / double(n));
    if (vert) {
        out->y = scale_angle(theta, h);
        out->x = scale_angle(phi, h);
    } else {
        const int32_t rho = int32_t(isqrt3(side, lat, d2));
        out->x = scale_angle(theta, rho);
        out->y = scale_angle(phi, rho);
    }
    return 1;
}

}  // namespace

extern "C" {

int32_t YRN_PTMPicture2Film_Vert_Cylinder_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m) {
    if (!out || !in || !m) return 0;
    const int32_t g = in->f;
    double theta;
    if (!angle_of(in->y, g, &theta)) return 0;
    const int32_t t[3] = {in->x, trunc_i32(double(g) * std::sin(theta)),
                          trunc_i32(-double(g) * std::cos(theta))};
    int32_t P[3];
    rotate_back(m, t, P);
    return cylinder_to_film(out, P, out->f);
}

int32_t YRN_PTMPicture2Film_Horz_Cylinder_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m) {
    if (!out || !in || !m) return 0;
    const int32_t g = in->f;
    double theta;
    if (!angle_of(in->x, g, &theta)) return 0;
    const int32_t t[3] = {trunc_i32(double(g) * std::sin(theta)), in->y,
                          trunc_i32(-double(g) * std::cos(theta))};
    int32_t P[3];
    rotate_back(m, t, P);
    return cylinder_to_film(out, P, out->f);
}

int32_t YRN_PTMPicture2Film_Vert_Sphere_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m) {
    if (!out || !in || !m) return 0;
    const double g = double(in->f);
    const double a = angle_of_wrap(in->x, in->f), b = angle_of_wrap(in->y, in->f);
    const int32_t t[3] = {trunc_i32(g * std::sin(a)), trunc_i32(g * std::cos(a) * std::sin(b)),
                          trunc_i32(std::cos(a) * (-g) * std::cos(b))};
    int32_t P[3];
    rotate_back(m, t, P);
    return sphere_to_film(out, P, out->f);
}

int32_t YRN_PTMPicture2Film_Horz_Sphere_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m) {
    if (!out || !in || !m) return 0;
    const double g = double(in->f);
    const double a = angle_of_wrap(in->y, in->f), b = angle_of_wrap(in->x, in->f);
    const int32_t t[3] = {trunc_i32(g * std::cos(a) * std::sin(b)), trunc_i32(g * std::sin(a)),
                          trunc_i32(std::cos(a) * (-g) * std::cos(b))};
    int32_t P[3];
    rotate_back(m, t, P);
    return sphere_to_film(out, P, out->f);
}

int32_t YRN_PTMFilm2Picture_Vert_Cylinder_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m) {
    return film_to_cylinder(out, in, m, 0);
}

int32_t YRN_PTMFilm2Picture_Horz_Cylinder_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m) {
    return film_to_cylinder(out, in, m, 1);
}

int32_t YRN_PTMFilm2Picture_Vert_Sphere_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m) {
    return film_to_sphere(out, in, m, true);
}

int32_t YRN_PTMFilm2Picture_Horz_Sphere_FP(PTMPoint* out, const PTMPoint* in, const int32_t* m) {
    return film_to_sphere(out, in, m, false);
}

}  // extern "C"
