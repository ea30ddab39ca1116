// zvt_eval: sweeps with known camera rotations rendered from a photograph wrapped on a cylinder of
// radius F (the focal length in pixels), and scores of any panorama against that cylinder.
//
// Coordinates of the truth: "along" is F times the angle about the cylinder's axis (the sweep
// direction), "across" is the height on the cylinder along its axis, both in pixels at focal F.
// A width sweep turns about the camera's y axis (yaw), a height sweep about its x axis (pitch).
#ifndef ZVT_TOOLS_ZVT_EVAL_H
#define ZVT_TOOLS_ZVT_EVAL_H

#include <cstdint>
#include <string>
#include <vector>

namespace zvt_test {
struct Photo;
struct SweepOptions;
}  // namespace zvt_test

namespace zvt_eval {

// One frame of a rendered sweep: its time and true pose (degrees), exposure gain, and whether it
// is one of the key frames (30-50 % overlap) also written as PNG for other stitchers.
struct FramePose {
    double t = 0;
    double yaw = 0, pitch = 0, roll = 0;
    double gain = 1;
    int32_t key = -1;  // index among the key frames, -1 for the preview frames between them
};

struct SweepSpec {
    std::string name;
    std::string what;
    bool vertical = false;  // height sweep (pitch) instead of width sweep (yaw)
    double spanDeg = 120;   // turn from the first to the last frame
    bool closed = false;    // a full turn: the last frame sees the first one's view again
    bool exposure = false;  // exposure steps between thirds of the sweep
    bool moving = false;    // a patch that moves across the scene while the sweep runs
};

const std::vector<SweepSpec>& sweep_table();
const SweepSpec* find_sweep(const std::string& name);

// What `render` writes into truth.txt and `score` reads back.
struct Truth {
    std::string sweep;
    std::string photo;
    int32_t width = 1280, height = 720;
    double hfovDeg = 54.8;
    double focal = 0;
    int32_t fps = 30;
    bool vertical = false;
    bool closed = false;
    bool moving = false;
    // Moving patch: centre along/across (px) at t = 0, speed along (px/s), half size (px).
    double patchAlong = 0, patchAcross = 0, patchSpeed = 0, patchHalf = 0;
    // The truth image: along [along0, along0 + alongN), across [across0, across0 + acrossN).
    double along0 = 0, across0 = 0;
    int32_t alongN = 0, acrossN = 0;
    std::vector<FramePose> frames;
};

bool write_truth(const std::string& path, const Truth& t, std::string* error);
bool read_truth(const std::string& path, Truth* t, std::string* error);

// The renderer's options for a sweep's truth: its frame size and view, the cylinder its sweep
// turns about, the photograph (held by the caller).
zvt_test::SweepOptions scene_options(const Truth& t, const zvt_test::Photo& photo);

// Renders DIR/frames.y4m, DIR/gyro.csv, DIR/frames/NNN.png (the key frames) and DIR/truth.txt.
bool render_sweep(const SweepSpec& spec, const std::string& photo, const std::string& dir, int32_t threads,
                  std::string* error);

// The truth luma over the first key frame's footprint as a grey PNG: a panorama that scores ~0 px.
bool write_truth_picture(const std::string& dir, const std::string& png, std::string* error);

struct Scores {
    std::string label;
    std::string sweep;
    bool ok = false;          // a similarity was fitted
    std::string note;         // why not, or what limited the score
    int32_t panoW = 0, panoH = 0;
    double scale = 0, rotationDeg = 0, shiftX = 0, shiftY = 0;  // panorama -> truth
    int32_t matches = 0;      // dense patch matches used for the geometric error
    double matchedFraction = 0;  // of the patches tried
    double p50 = 0, p95 = 0;  // geometric error, truth px
    double psnr = 0, ssim = 0;
    double coverage = 0;
    double holes = 0;         // share of the panorama's pixels that are pure black (0, 0, 0): no content
    int32_t seams = 0;
    double seamStep = 0;      // mean luma step added across the seams
    double seamGradient = 0;  // mean excess gradient on seam pixels
};

// Scores a panorama picture (PNG or JPEG, grey or colour) against a rendered sweep; writes the
// panorama with the seams drawn to `seamPng` when that is not empty, scaled down to at most
// `seamWidth` pixels wide when that is above 0.
Scores score_panorama(const std::string& dir, const std::string& panorama, const std::string& label,
                      const std::string& seamPng, int32_t seamWidth = 0);

std::string markdown_header();
std::string markdown_row(const Scores& s);
std::string csv_header();
std::string csv_row(const Scores& s);

}  // namespace zvt_eval

#endif
