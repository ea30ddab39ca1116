// The gyroscope log of a rendered sweep: body rates, as a phone's gyroscope measures them, that
// carry the camera from one pose to the next.
//
// A gyroscope measures the turn in the camera's own axes. Differences of yaw, pitch and roll are
// not that once the camera is pitched or rolled: with the hand's 2 degrees of roll, a yaw sweep
// also turns the view across the frame (about 1 px a preview frame at 45 degrees a second), and
// rates written as angle differences would compose to a pose up to degrees away from the rendered
// one. So each interval's rate is the axis-angle of the relative rotation R_a^T R_b over the
// interval, in camera axes (x right, y down the frame, z against the view).
//
// The host's axes, as the sensor layer and the capture engine read them (the capture host's
// built-in sweep has the same signs): the engine sums -w dt per axis, x's sum is the view's turn
// along the frame width (yaw), y's along its height (pitch), z's the roll. camera_rotation's yaw
// turns about -y and its pitch and roll about +x and +z, so
//   wx = +phi_y / dt, wy = -phi_x / dt, wz = -phi_z / dt.
#ifndef ZVT_TOOLS_ZVT_EVAL_GYRO_LOG_H
#define ZVT_TOOLS_ZVT_EVAL_GYRO_LOG_H

#include <cmath>

#include "support/photo_sweep.h"

namespace zvt_eval {

struct GyroRates {
    double wx = 0, wy = 0, wz = 0;  // rad/s, the host's axes
};

// The rotation vector (axis times angle, radians) of r.
inline void rotation_vector(const zvt_test::Rotation& r, double phi[3]) {
    const double v[3] = {r.m[7] - r.m[5], r.m[2] - r.m[6], r.m[3] - r.m[1]};  // 2 sin(angle) axis
    const double s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / 2;
    const double c = (r.m[0] + r.m[4] + r.m[8] - 1) / 2;
    const double angle = std::atan2(s, c);
    const double k = s > 1e-15 ? angle / (2 * s) : 0.5;
    for (int i = 0; i < 3; ++i) phi[i] = k * v[i];
}

// The rotation of the rotation vector phi (Rodrigues).
inline zvt_test::Rotation rotation_of(const double phi[3]) {
    const double angle = std::sqrt(phi[0] * phi[0] + phi[1] * phi[1] + phi[2] * phi[2]);
    // sin(angle) / angle and (1 - cos(angle)) / angle^2, by their series near 0.
    const double a = angle > 1e-6 ? std::sin(angle) / angle : 1 - angle * angle / 6;
    const double b = angle > 1e-6 ? (1 - std::cos(angle)) / (angle * angle) : 0.5 - angle * angle / 24;
    const double x = phi[0], y = phi[1], z = phi[2];
    return zvt_test::Rotation{{1 - b * (y * y + z * z), -a * z + b * x * y, a * y + b * x * z,  //
                               a * z + b * x * y, 1 - b * (x * x + z * z), -a * x + b * y * z,  //
                               -a * y + b * x * z, a * x + b * y * z, 1 - b * (x * x + y * y)}};
}

// The rates that turn the camera from rotation `from` to rotation `to` (camera_rotation's) in dt seconds.
inline GyroRates body_rates(const zvt_test::Rotation& from, const zvt_test::Rotation& to, double dt) {
    double phi[3];
    rotation_vector(zvt_test::relative_rotation(from, to), phi);
    return GyroRates{phi[1] / dt, -phi[0] / dt, -phi[2] / dt};
}

// The turn the rates make over dt, as a rotation in camera axes: R_to = R_from * turn.
inline zvt_test::Rotation turn_of(const GyroRates& w, double dt) {
    const double phi[3] = {-w.wy * dt, w.wx * dt, -w.wz * dt};
    return rotation_of(phi);
}

}  // namespace zvt_eval

#endif
