// Photo sweep: camera frames rendered, in double precision, from a real photograph for known camera
// rotations, so registration tests can compare what they find with the truth.
//
// Conventions (the stitch engine's):
// - The camera ray of pixel (x, y) of a w x h frame with focal length f is
//   (x - (w - 1) / 2, y - (h - 1) / 2, -f): x along the width, y down the height, looking along -z.
// - A camera's rotation R maps its camera rays to panorama rays; the relative rotation of a pair
//   (A, B) is R_A^T R_B and maps B's camera rays into A's camera.
// - camera_rotation(yaw, pitch, roll) = Y(yaw) X(pitch) Z(roll): positive yaw turns the optical axis
//   toward +x, positive pitch toward +y (down the frame), positive roll turns the frame's x axis
//   toward its y axis, all in degrees.
// - The offset the capture engine reports for frame k is its view's move from the first frame in the
//   first frame's pixels: dx = f (yaw_k - yaw_0), dy = f (pitch_k - pitch_0), angles in radians,
//   rounded to the nearest integer; content at x in the first frame lies near x - dx in frame k.
//
// Scene models: the photograph is either the picture of a pinhole camera looking along -z with
// identity rotation (horizontal view photoFovDeg), or wrapped around a cylinder whose axis is the
// frame's y axis (a sweep along the width) or x axis (a sweep along the height), mirrored after one
// photo width so that it closes a full turn without a seam.
//
// The photograph is "Path" of the Debian package plasma-workspace-wallpapers, decoded with stb_image
// once per build (cached next to the build's tests) and held once per process.
#ifndef ZVT_TESTS_PHOTO_SWEEP_H
#define ZVT_TESTS_PHOTO_SWEEP_H

#include <cstdint>
#include <string>
#include <vector>

namespace zvt_test {

// Full-resolution Y, U and V planes (BT.601 full range) of the photograph.
struct Photo {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> y, u, v;
};

// Null when the photograph cannot be read (the message says why).
const Photo* sweep_photo(std::string* error = nullptr);
// Decodes another JPEG or PNG photograph the same way (uncached); false with a message.
bool decode_photo(const std::string& path, Photo* out, std::string* error);

struct Rotation {
    double m[9];  // row-major
};

Rotation camera_rotation(double yawDeg, double pitchDeg, double rollDeg);
Rotation relative_rotation(const Rotation& a, const Rotation& b);  // R_a^T R_b
Rotation multiply(const Rotation& a, const Rotation& b);

struct CaptureOffset {
    int32_t dx;
    int32_t dy;
};

enum class SceneModel { Pinhole, CylinderAboutY, CylinderAboutX };

struct SweepOptions {
    int32_t width = 1280;
    int32_t height = 720;
    double hfovDeg = 54.8;     // the frame's horizontal view
    SceneModel model = SceneModel::Pinhole;
    double photoFovDeg = 110;  // pinhole model: horizontal view of the photograph
    const Photo* photo = nullptr;  // null: the fixture's photograph; else held by the caller
};

// One camera pose of a sweep, in degrees.
struct Pose {
    double yaw = 0, pitch = 0, roll = 0;
    Rotation rotation() const { return camera_rotation(yaw, pitch, roll); }
};

class PhotoSweep {
public:
    explicit PhotoSweep(const SweepOptions& options = SweepOptions());
    bool ok() const { return photo_ != nullptr; }
    const std::string& error() const { return error_; }
    const SweepOptions& options() const { return opt_; }
    double focal() const { return focal_; }  // of the full-size frame

    // Luma of the frame at pyramid level `level` ((width >> level) x (height >> level), stride = its
    // width): each pixel is the mean of the 2^level x 2^level full-size pixels it covers, every one
    // sampled bilinearly from the photograph at its ray, rounded to the nearest integer at the end.
    std::vector<uint8_t> render_luma(const Rotation& r, int32_t level = 0) const;
    // Full-size NV21 frame: luma plane, then interleaved V, U at half size (means of 2 x 2 pixels).
    std::vector<uint8_t> render_nv21(const Rotation& r) const;

    CaptureOffset offset(const Pose& first, const Pose& frame) const;

    // Where the true rotations send pixel (xb, yb) of frame B at `level` in frame A at that level;
    // false when the ray leaves A's half-space in front of the camera.
    bool map_point(const Rotation& a, const Rotation& b, double xb, double yb, int32_t level, double* xa,
                   double* ya) const;

    // The scene (plane 0 Y, 1 U, 2 V) seen along a panorama ray, as the renderers sample it.
    double sample_ray(const double d[3], int plane) const { return photo_ ? sample(d, plane) : 0.0; }

private:
    // Photograph sample (plane 0 Y, 1 U, 2 V) seen along a panorama ray.
    double sample(const double d[3], int plane) const;

    SweepOptions opt_;
    const Photo* photo_ = nullptr;
    std::string error_;
    double focal_ = 0;
    double photoFocal_ = 0;
};

}  // namespace zvt_test

#endif
