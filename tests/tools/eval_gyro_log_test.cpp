// The evaluation's gyroscope log: its rates, read back the way a gyroscope's are, must give the
// rendered poses, and the sensor layer's per-axis sums the view's move between preview frames.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "tools/zvt_eval/gyro_log.h"

namespace {

using zvt_eval::body_rates;
using zvt_eval::GyroRates;
using zvt_eval::turn_of;
using zvt_test::camera_rotation;
using zvt_test::Rotation;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180;
constexpr double kFps = 30;
constexpr int kPerFrame = 8;  // 240 Hz, as the evaluation writes
constexpr double kDt = 1 / (kFps * kPerFrame);
constexpr double kFocal = 1234.685;

struct Pose {
    double yaw, pitch, roll;  // degrees
};

struct Motion {
    const char* name;
    std::function<Pose(double)> at;
};

// The evaluation's hand: a turn at 45 degrees a second and two slow sines of 2 degrees.
double jitter1(double t) { return 2 * std::sin(2 * kPi * t / 2.7); }
double jitter2(double t) { return 2 * std::sin(2 * kPi * t / 3.9); }

const std::vector<Motion>& motions() {
    static const std::vector<Motion> m = {
        {"width sweep with jitter", [](double t) { return Pose{45 * t, jitter1(t), jitter2(t)}; }},
        {"height sweep with jitter", [](double t) { return Pose{jitter1(t), 45 * t, jitter2(t)}; }},
        {"width sweep rolled 10 degrees", [](double t) { return Pose{45 * t, 3, 10}; }},
        {"all three at once", [](double t) { return Pose{30 * t, -20 * t, 15 * std::sin(t)}; }},
    };
    return m;
}

Rotation rotation_at(const Motion& m, double t) {
    const Pose p = m.at(t);
    return camera_rotation(p.yaw, p.pitch, p.roll);
}

// Rates as gyro.csv holds them (nine decimals).
GyroRates as_written(const GyroRates& w) {
    char line[128];
    snprintf(line, sizeof line, "%.9f,%.9f,%.9f", w.wx, w.wy, w.wz);
    GyroRates r;
    char* p = line;
    r.wx = strtod(p, &p);
    r.wy = strtod(p + 1, &p);
    r.wz = strtod(p + 1, &p);
    return r;
}

// The angle (degrees) of the rotation between a and b.
double angle_between(const Rotation& a, const Rotation& b) {
    const Rotation d = zvt_test::relative_rotation(a, b);
    const double c = (d.m[0] + d.m[4] + d.m[8] - 1) / 2;
    return std::acos(std::fmin(1.0, std::fmax(-1.0, c))) / kDeg;
}

// Composed sample by sample, as a gyroscope's rates are, the log ends on every rendered pose (angle
// differences as rates end 2.5 degrees off in the width sweep and 6.3 in the height sweep).
TEST(EvalGyroLog, RatesComposeToTheRenderedPoses) {
    for (const Motion& m : motions()) {
        Rotation r = rotation_at(m, 0);
        double worst = 0;
        for (int j = 1; j <= 4 * int(kFps) * kPerFrame; ++j) {
            const GyroRates w = as_written(body_rates(rotation_at(m, (j - 1) * kDt), rotation_at(m, j * kDt), kDt));
            r = zvt_test::multiply(r, turn_of(w, kDt));
            if (j % kPerFrame == 0) worst = std::fmax(worst, angle_between(r, rotation_at(m, j * kDt)));
        }
        EXPECT_LT(worst, 1e-5) << m.name;
    }
}

// One axis at a time the rates are the angle's rate with the signs the capture engine reads: it sums
// -w dt, x along the frame width (yaw), y along its height (pitch), z the roll.
TEST(EvalGyroLog, SingleAxisTurnsKeepTheEnginesSigns) {
    struct Case {
        const char* name;
        Pose from, to;
        GyroRates want;  // rad/s over kDt
    };
    const double d = 0.2;  // degrees in one interval
    const double rate = d * kDeg / kDt;
    const Case cases[] = {
        {"yaw", {10, 0, 0}, {10 + d, 0, 0}, {-rate, 0, 0}},
        {"pitch", {0, -5, 0}, {0, -5 + d, 0}, {0, -rate, 0}},
        {"roll", {0, 0, 7}, {0, 0, 7 - d}, {0, 0, rate}},
    };
    for (const Case& c : cases) {
        const GyroRates w = body_rates(camera_rotation(c.from.yaw, c.from.pitch, c.from.roll),
                                       camera_rotation(c.to.yaw, c.to.pitch, c.to.roll), kDt);
        EXPECT_NEAR(w.wx, c.want.wx, 1e-9) << c.name;
        EXPECT_NEAR(w.wy, c.want.wy, 1e-9) << c.name;
        EXPECT_NEAR(w.wz, c.want.wz, 1e-9) << c.name;
    }
}

// Summed per axis over a preview frame's samples, as the sensor layer sums them, and scaled by the
// focal length, as the capture engine turns them into an offset, the log gives the view's move
// between two frames: where the centre of frame k lies in frame k - 1, in pixels, to within the
// sums' second-order terms (0.18 px at most here). Angle differences miss the roll's share across
// the frame (1.1 px a frame in the width sweep) and, pitched far up, take yaw for a turn along the
// width (6.7 px a frame in the height sweep).
TEST(EvalGyroLog, SensorSumsGiveTheViewsMoveBetweenFrames) {
    for (const Motion& m : motions()) {
        double worstAlong = 0, worstAcross = 0;
        for (int k = 1; k <= 4 * int(kFps); ++k) {
            double sumX = 0, sumY = 0;  // degrees
            for (int j = (k - 1) * kPerFrame + 1; j <= k * kPerFrame; ++j) {
                const GyroRates w =
                    as_written(body_rates(rotation_at(m, (j - 1) * kDt), rotation_at(m, j * kDt), kDt));
                sumX += -w.wx * kDt / kDeg;
                sumY += -w.wy * kDt / kDeg;
            }
            const Rotation rel = zvt_test::relative_rotation(rotation_at(m, (k - 1) / kFps), rotation_at(m, k / kFps));
            // Frame k's optical axis (-z) in frame k - 1's camera axes.
            const double c[3] = {-rel.m[2], -rel.m[5], -rel.m[8]};
            const double dx = kFocal * c[0] / -c[2], dy = kFocal * c[1] / -c[2];
            worstAlong = std::fmax(worstAlong, std::fabs(kFocal * sumX * kDeg - dx));
            worstAcross = std::fmax(worstAcross, std::fabs(kFocal * sumY * kDeg - dy));
        }
        EXPECT_LT(worstAlong, 0.2) << m.name;
        EXPECT_LT(worstAcross, 0.2) << m.name;
    }
}

}  // namespace
