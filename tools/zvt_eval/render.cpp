// The sweep table and its renderer: preview frames at 30 frames a second, the gyroscope log that
// matches them and the truth file the scores read.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "support/photo_sweep.h"
#include "tools/zvt_eval/gyro_log.h"
#include "tools/zvt_eval/zvt_eval.h"

namespace zvt_eval {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr int32_t kFps = 30;
// Frames 0 to 3 show angle 0. sweep_angle starts the motion at the time of frame 3, 0.1 s, so
// frame 4 is the first one turned, by 1.5 degrees.
constexpr int32_t kStillFrames = 4;     // before the sweep starts, as a hand holds still
constexpr double kStepDeg = 1.5;        // per preview frame: 45 degrees a second
constexpr double kJitterDeg = 2.0;      // pitch/roll (or yaw/roll) amplitude
constexpr int32_t kGyroPerFrame = 8;    // 240 Hz: the samples end exactly on every frame's time
constexpr double kKeyStepOfView = 0.65; // key frames at most this share of the view apart (>= 35 % overlap)

}  // namespace

// Built once, on first use, and never changed, so the pointers that find_sweep hands out stay
// valid until the program ends. The entries are positional: name, text, vertical, span in degrees,
// closed, exposure, moving. The compiler would not notice two flags being swapped.
const std::vector<SweepSpec>& sweep_table() {
    static const std::vector<SweepSpec> table = {
        {"width-120", "width sweep, 120 degrees", false, 120, false, false, false},
        {"width-half", "width sweep, half turn", false, 180, false, false, false},
        {"height-half", "height sweep, half turn", true, 180, false, false, false},
        {"full-turn", "width sweep, closed full turn", false, 360, true, false, false},
        {"width-exposure", "width sweep, 120 degrees, exposure steps", false, 120, false, true, false},
        {"width-moving", "width sweep, 120 degrees, a moving patch", false, 120, false, false, true},
        // Not in the table: a few frames for the tool's own test.
        {"tiny", "width sweep, 6 degrees (the tool's test; not in the table)", false, 6, false, false, false},
    };
    return table;
}

// Exact match only; nullptr for an unknown name. It also finds "tiny", which cmd_run leaves out
// unless it is asked for.
const SweepSpec* find_sweep(const std::string& name) {
    for (const SweepSpec& s : sweep_table())
        if (s.name == name) return &s;
    return nullptr;
}

// Writes one "key value" line per item, in the form read_truth takes apart; a change here needs
// the same change there. %.17g is enough digits for a double to read back as exactly the same
// value, so the scores work with the very poses that were rendered.
bool write_truth(const std::string& path, const Truth& t, std::string* error) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    fprintf(f, "# zvt_eval truth: the photograph wrapped on a cylinder of radius focal (pixels)\n");
    fprintf(f, "# along = focal * angle about the cylinder axis, across = height on the cylinder (pixels)\n");
    fprintf(f, "sweep %s\nphoto %s\n", t.sweep.c_str(), t.photo.c_str());
    fprintf(f, "size %d %d\nhfov %.17g\nfocal %.17g\nfps %d\n", t.width, t.height, t.hfovDeg, t.focal, t.fps);
    fprintf(f, "axis %s\nclosed %d\n", t.vertical ? "x" : "y", t.closed ? 1 : 0);
    fprintf(f, "patch %d %.17g %.17g %.17g %.17g\n", t.moving ? 1 : 0, t.patchAlong, t.patchAcross, t.patchSpeed,
            t.patchHalf);
    fprintf(f, "truth %.17g %.17g %d %d\n", t.along0, t.across0, t.alongN, t.acrossN);
    fprintf(f, "# frame: index t yaw pitch roll (degrees; camera_rotation = Y(yaw) X(pitch) Z(roll)) gain key\n");
    // The count precedes the frames so that read_truth can tell a file that was cut short from a
    // complete one.
    fprintf(f, "frames %zu\n", t.frames.size());
    for (size_t i = 0; i < t.frames.size(); ++i) {
        const FramePose& p = t.frames[i];
        fprintf(f, "frame %zu %.17g %.17g %.17g %.17g %.17g %d\n", i, p.t, p.yaw, p.pitch, p.roll, p.gain, p.key);
    }
    if (fclose(f) != 0) {
        *error = path + ": write error";
        return false;
    }
    return true;
}

// Clears *t first, then fills it line by line. Comments, blank lines and unknown keys are skipped;
// the first malformed known line ends the loop. On false, *t may be half filled and should not be
// used.
bool read_truth(const std::string& path, Truth* t, std::string* error) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    *t = Truth{};
    char line[4096];
    bool ok = true;
    size_t expected = 0;
    bool haveTruth = false;
    while (ok && fgets(line, sizeof line, f)) {
        if (line[0] == '#' || line[0] == '\n') continue;
        char key[32] = {0};
        if (sscanf(line, "%31s", key) != 1) continue;
        const char* rest = line + strlen(key);
        while (*rest == ' ') ++rest;
        // Everything after the key up to the line end is the value, so a photo path with spaces
        // inside survives.
        std::string value(rest);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        const std::string k = key;
        if (k == "sweep") t->sweep = value;
        else if (k == "photo") t->photo = value;
        else if (k == "size") ok = sscanf(rest, "%d %d", &t->width, &t->height) == 2;
        else if (k == "hfov") ok = sscanf(rest, "%lf", &t->hfovDeg) == 1;
        else if (k == "focal") ok = sscanf(rest, "%lf", &t->focal) == 1;
        else if (k == "fps") ok = sscanf(rest, "%d", &t->fps) == 1;
        else if (k == "axis") t->vertical = value == "x";
        else if (k == "closed") t->closed = value == "1";
        else if (k == "patch") {
            // sscanf needs an int for %d, so the flag is read into one and then turned into the
            // bool.
            int on = 0;
            ok = sscanf(rest, "%d %lf %lf %lf %lf", &on, &t->patchAlong, &t->patchAcross, &t->patchSpeed,
                        &t->patchHalf) == 5;
            t->moving = on != 0;
        } else if (k == "truth") {
            ok = sscanf(rest, "%lf %lf %d %d", &t->along0, &t->across0, &t->alongN, &t->acrossN) == 4;
            haveTruth = ok;
        } else if (k == "frames") {
            ok = sscanf(rest, "%zu", &expected) == 1 && expected < 100000;
        } else if (k == "frame") {
            FramePose p;
            size_t index = 0;
            // The index has to equal the number of frames read so far, so a missing, repeated or
            // swapped frame line fails the file.
            ok = sscanf(rest, "%zu %lf %lf %lf %lf %lf %d", &index, &p.t, &p.yaw, &p.pitch, &p.roll, &p.gain, &p.key) ==
                     7 &&
                 index == t->frames.size();
            if (ok) t->frames.push_back(p);
        }
    }
    fclose(f);
    // Lines may come in any order, so completeness is judged only here. The limits also protect
    // the users of the result: a focal length of 0 would break the cylinder's angles, and 40000
    // bounds the size of the truth picture.
    if (ok && (!haveTruth || t->frames.empty() || t->frames.size() != expected || t->focal <= 0 || t->width < 2 ||
               t->height < 2 || t->alongN < 1 || t->acrossN < 1 || t->alongN > 40000 || t->acrossN > 40000))
        ok = false;
    if (!ok) *error = path + ": not a complete truth file";
    return ok;
}

namespace {

// The sweep angle (degrees) at time t: still, then a constant speed up to the span.
double sweep_angle(double t, double spanDeg) {
    // With 4 still frames the start is 3 / 30 = 0.1 s. At t = 1 s the angle is 0.9 * 45 = 40.5
    // degrees; the clamp holds 0 before the start and the span after the end.
    const double start = double(kStillFrames - 1) / kFps;
    return std::clamp((t - start) * kStepDeg * kFps, 0.0, spanDeg);
}

// The pose depends on the sweep and the time alone. render_sweep calls this for the preview frames
// and again, between them, for the gyroscope samples, so both follow the same motion. Anything
// random or stateful here would pull the two apart.
FramePose pose_at(const SweepSpec& s, double t) {
    FramePose p;
    p.t = t;
    const double a = sweep_angle(t, s.spanDeg);
    // Jitter of the hand: two slow sines, 0 at the start, within +-2 degrees.
    const double j1 = kJitterDeg * std::sin(2 * kPi * t / 2.7);
    // The period differs from that of j1, so the roll does not move in step with the other jitter
    // axis.
    const double j2 = kJitterDeg * std::sin(2 * kPi * t / 3.9);
    if (s.vertical) {
        p.pitch = a;
        p.yaw = j1;
    } else {
        p.yaw = a;
        p.pitch = j1;
    }
    p.roll = j2;
    if (s.exposure) {
        // The share of the span covered so far, 0 to 1. Over 120 degrees the gain is 1.0 below 40,
        // 1.2 up to 80 and 0.85 from there on, each a sudden step between two frames.
        const double third = a / s.spanDeg;
        p.gain = third < 1.0 / 3 ? 1.0 : (third < 2.0 / 3 ? 1.2 : 0.85);
    }
    return p;
}

// Makes every directory along the path, as mkdir -p does: "a/b" makes "a", then "a/b". Starting at
// 1 skips the slash of an absolute path, and a part that already exists is no error.
bool make_dir(const std::string& path, std::string* error) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = part + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

// Rounds halves up and clamps before the cast, because converting a double outside 0 to 255 to
// uint8_t is undefined.
uint8_t to_u8(double v) {
    const double r = std::floor(v + 0.5);
    return uint8_t(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// The matrix is stored row by row. out must not be the same array as v, since out[0] is written
// while v[0] is still needed for the other rows.
void apply(const zvt_test::Rotation& r, const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = r.m[3 * i] * v[0] + r.m[3 * i + 1] * v[1] + r.m[3 * i + 2] * v[2];
}

// Along and across (pixels at focal F) of a panorama ray on the sweep's cylinder.
void cylinder_coords(const double d[3], bool vertical, double F, double* along, double* across) {
    // a is the component along the sweep and x the one along the cylinder's axis. The camera looks
    // along -z, so the ray (0, 0, -1) lands at along 0, across 0. Both results are ratios times F,
    // so the ray's length does not matter, and the small floor on r avoids a division by zero for
    // a ray along the axis.
    const double a = vertical ? d[1] : d[0];
    const double x = vertical ? d[0] : d[1];
    const double r = std::sqrt(a * a + d[2] * d[2]);
    *along = F * std::atan2(a, -d[2]);
    *across = F * x / (r > 1e-12 ? r : 1e-12);
}

// Exposure gain and the moving patch, applied to a rendered NV21 frame.
void finish_frame(const Truth& truth, const FramePose& p, std::vector<uint8_t>* nv21) {
    const int32_t w = truth.width, h = truth.height;
    uint8_t* y = nv21->data();
    // NV21 keeps the full-size luma first, then one V, U byte pair for each 2 x 2 block of pixels.
    uint8_t* vu = y + size_t(w) * h;
    if (truth.moving) {
        // The patch is drawn backwards: every pixel's ray is turned into the panorama and tested
        // against the patch there. That gives the patch the perspective of this frame's pose and
        // keeps it fixed to the cylinder apart from its own motion.
        const zvt_test::Rotation r = zvt_test::camera_rotation(p.yaw, p.pitch, p.roll);
        const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
        const double pa = truth.patchAlong + truth.patchSpeed * p.t, pc = truth.patchAcross;
        for (int32_t j = 0; j < h; ++j)
            for (int32_t i = 0; i < w; ++i) {
                const double ray[3] = {i - cx, j - cy, -truth.focal};
                double d[3], along, across;
                apply(r, ray, d);
                cylinder_coords(d, truth.vertical, truth.focal, &along, &across);
                const double da = along - pa, dc = across - pc;
                if (std::fabs(da) > truth.patchHalf || std::fabs(dc) > truth.patchHalf) continue;
                // A checkerboard, 24 px squares, that travels with the patch.
                const bool dark = ((int32_t(std::floor((da + 1000) / 24)) + int32_t(std::floor((dc + 1000) / 24))) & 1);
                y[size_t(j) * w + i] = dark ? 30 : 220;
                // One chroma pair serves four pixels, so it is set once, at the even pixel of an
                // even row; 128 in both is neutral grey.
                if ((i & 1) == 0 && (j & 1) == 0) {
                    vu[size_t(j / 2) * w + i] = 128;
                    vu[size_t(j / 2) * w + i + 1] = 128;
                }
            }
    }
    // Runs after the patch, so the patch is exposed like the rest of the frame. Chroma is scaled
    // about its neutral 128, which changes brightness without tinting greys. Bright values clip:
    // the patch's 220 at gain 1.2 would be 264 and becomes 255.
    if (p.gain != 1.0) {
        for (size_t i = 0; i < size_t(w) * h; ++i) y[i] = to_u8(y[i] * p.gain);
        for (size_t i = 0; i < size_t(w) * (h / 2); ++i) vu[i] = to_u8(128 + (vu[i] - 128.0) * p.gain);
    }
}

// Full-range BT.601, the same as the photograph's conversion.
cv::Mat nv21_to_bgr(const std::vector<uint8_t>& nv21, int32_t w, int32_t h) {
    cv::Mat out(h, w, CV_8UC3);
    const uint8_t* y = nv21.data();
    const uint8_t* vu = y + size_t(w) * h;
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* o = out.ptr<uint8_t>(j);
        for (int32_t i = 0; i < w; ++i) {
            const double Y = y[size_t(j) * w + i];
            // i & ~1 gives the column of the pair's V, and U follows it: pixels 6 and 7 both read
            // V at 6 and U at 7.
            const double V = vu[size_t(j / 2) * w + (i & ~1)] - 128.0;
            const double U = vu[size_t(j / 2) * w + (i & ~1) + 1] - 128.0;
            o[3 * i + 0] = to_u8(Y + 1.772 * U);
            o[3 * i + 1] = to_u8(Y - 0.344136 * U - 0.714136 * V);
            o[3 * i + 2] = to_u8(Y + 1.402 * V);
        }
    }
    return out;
}

// Splits the interleaved V, U pairs into two planes and writes Y, U, V, the order that y4m's 4:2:0
// expects; NV21 has V first, so mixing them up would swap red and blue. Width and height have to
// be even. A short write returns false, and the caller supplies the message.
bool write_y4m_frame(FILE* f, const std::vector<uint8_t>& nv21, int32_t w, int32_t h) {
    const uint8_t* vu = nv21.data() + size_t(w) * h;
    std::vector<uint8_t> u(size_t(w / 2) * (h / 2)), v(u.size());
    for (int32_t j = 0; j < h / 2; ++j)
        for (int32_t i = 0; i < w / 2; ++i) {
            v[size_t(j) * (w / 2) + i] = vu[size_t(j) * w + 2 * i];
            u[size_t(j) * (w / 2) + i] = vu[size_t(j) * w + 2 * i + 1];
        }
    return fputs("FRAME\n", f) >= 0 && fwrite(nv21.data(), 1, size_t(w) * h, f) == size_t(w) * h &&
           fwrite(u.data(), 1, u.size(), f) == u.size() && fwrite(v.data(), 1, v.size(), f) == v.size();
}

}  // namespace

// Reads only the size, the field of view and the axis, so render_sweep can call it before the
// focal length is known. The options keep a pointer to photo, which therefore has to outlive them
// and whatever uses them.
zvt_test::SweepOptions scene_options(const Truth& t, const zvt_test::Photo& photo) {
    zvt_test::SweepOptions so;
    so.width = t.width;
    so.height = t.height;
    so.hfovDeg = t.hfovDeg;
    so.model = t.vertical ? zvt_test::SceneModel::CylinderAboutX : zvt_test::SceneModel::CylinderAboutY;
    so.photo = &photo;
    return so;
}

// Plans all poses, key frames and truth geometry first, then renders the video with the key
// pictures, then derives the gyroscope log. truth.txt is written last, once everything it
// describes has succeeded. *error should arrive empty, because a failed video write fills it only
// if it is.
bool render_sweep(const SweepSpec& spec, const std::string& photoPath, const std::string& dir, int32_t threads,
                  std::string* error) {
    zvt_test::Photo photo;
    if (!zvt_test::decode_photo(photoPath, &photo, error)) return false;
    if (!make_dir(dir + "/frames", error)) return false;

    Truth truth;
    truth.sweep = spec.name;
    truth.photo = photoPath;
    truth.fps = kFps;
    truth.vertical = spec.vertical;
    truth.closed = spec.closed;
    const zvt_test::PhotoSweep scene(scene_options(truth, photo));
    truth.focal = scene.focal();
    const double F = truth.focal;
    const int32_t alongSize = spec.vertical ? truth.height : truth.width;
    const int32_t acrossSize = spec.vertical ? truth.width : truth.height;

    // Preview frames: a few still ones, the sweep, one more at its end.
    const int32_t sweepFrames = int32_t(std::ceil(spec.spanDeg / kStepDeg - 1e-9));
    // For 120 degrees: 80 steps of 1.5 give 85 frames. Frame 83 is the first at 120 degrees and
    // frame 84 repeats that angle.
    const int32_t n = kStillFrames + sweepFrames + 1;
    for (int32_t k = 0; k < n; ++k) truth.frames.push_back(pose_at(spec, double(k) / kFps));
    // Key frames: evenly spaced sweep angles, each the preview frame nearest to it.
    const double viewAlongDeg = 2 * std::atan(alongSize / 2.0 / F) / kDeg;
    // With a view of 54.8 degrees the largest step is 35.6, so 120 degrees need 4 intervals of 30.
    // Subtracting 1e-9 keeps rounding noise from adding an interval when the division comes out
    // whole.
    const int32_t intervals = int32_t(std::ceil(spec.spanDeg / (kKeyStepOfView * viewAlongDeg) - 1e-9));
    // On a closed turn a key at 360 degrees would show the same direction as key 0, so the last
    // one is dropped.
    const int32_t keys = spec.closed ? intervals : intervals + 1;
    for (int32_t i = 0; i < keys; ++i) {
        const double want = spec.spanDeg * i / intervals;
        // Key 0 becomes the last still frame, not the first, as the search starts there. A later
        // frame has to be nearer by more than 1e-9, so the repeated last angle goes to the earlier
        // frame: 83 for the key at 120 degrees.
        int32_t best = kStillFrames - 1;
        double bestD = 1e9;
        for (int32_t k = kStillFrames - 1; k < n; ++k) {
            const double d = std::fabs(sweep_angle(truth.frames[size_t(k)].t, spec.spanDeg) - want);
            if (d < bestD - 1e-9) bestD = d, best = k;
        }
        truth.frames[size_t(best)].key = i;
    }
    if (spec.moving) {
        truth.moving = true;
        // F times an angle in radians is a length on the cylinder. The patch is at 15 + 12 t
        // degrees and the view's centre at 45 (t - 0.1), so the sweep overtakes it after about 0.6
        // s, near 22 degrees.
        truth.patchAlong = F * 15 * kDeg;
        truth.patchAcross = -acrossSize / 8.0;
        truth.patchSpeed = F * 12 * kDeg;  // 12 degrees a second against the sweep's 45
        truth.patchHalf = 90;
    }
    // The truth image: every frame's footprint with a margin for the jitter.
    const double halfAlong = F * std::atan(alongSize / 2.0 / F);
    // Along 0 is the view's centre at sweep angle 0, so the picture starts at a negative
    // coordinate: half a view and 160 px before it. The 320 below is that margin at both ends. On
    // a closed turn the picture is longer than the circumference, so its two ends show the same
    // part of the scene.
    truth.along0 = std::floor(-halfAlong - 160);
    truth.alongN = int32_t(std::ceil(F * spec.spanDeg * kDeg + 2 * halfAlong + 320));
    truth.across0 = std::floor(-acrossSize / 2.0 - 160);
    truth.acrossN = acrossSize + 320;

    const std::string y4mPath = dir + "/frames.y4m";
    FILE* y4m = fopen(y4mPath.c_str(), "wb");
    if (!y4m) {
        *error = y4mPath + ": " + strerror(errno);
        return false;
    }
    fprintf(y4m, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", truth.width, truth.height, kFps);
    bool ok = true;
    // Frames are rendered in parallel but have to enter the video in order, so they go in batches:
    // render all, join, then write in sequence. Only one batch is kept in memory; with 6 threads
    // that is 12 frames.
    const int32_t batch = std::max<int32_t>(1, threads) * 2;
    std::vector<std::vector<uint8_t>> frames(static_cast<size_t>(batch));
    for (int32_t first = 0; ok && first < n; first += batch) {
        const int32_t count = std::min(batch, n - first);
        std::vector<std::thread> pool;
        // Hands each frame of the batch to exactly one worker. A worker writes only its own slot
        // of frames and merely reads truth and scene, so no lock is needed.
        std::atomic<int32_t> next{0};
        const int32_t workers = std::max<int32_t>(1, std::min(threads, count));
        for (int32_t w = 0; w < workers; ++w)
            pool.emplace_back([&] {
                for (int32_t i; (i = next++) < count;) {
                    const FramePose& p = truth.frames[size_t(first + i)];
                    frames[size_t(i)] = scene.render_nv21(zvt_test::camera_rotation(p.yaw, p.pitch, p.roll));
                    finish_frame(truth, p, &frames[size_t(i)]);
                }
            });
        // The workers hold references to this pass's locals, and the writing below needs finished
        // frames, so all of them are joined first.
        for (std::thread& t : pool) t.join();
        for (int32_t i = 0; ok && i < count; ++i) {
            ok = write_y4m_frame(y4m, frames[size_t(i)], truth.width, truth.height);
            const FramePose& p = truth.frames[size_t(first + i)];
            // The key picture is made from the same finished pixels as the video frame, gain and
            // patch included, so both show the same scene.
            if (ok && p.key >= 0) {
                char name[32];
                snprintf(name, sizeof name, "/frames/%03d.png", p.key);
                ok = cv::imwrite(dir + name, nv21_to_bgr(frames[size_t(i)], truth.width, truth.height));
                if (!ok) *error = dir + name + ": cannot write";
            }
        }
        // A failed key picture has already set its own message; this covers the video write.
        if (!ok && error->empty()) *error = y4mPath + ": write error";
    }
    // The video is closed on failure too, but a close error is reported only if nothing failed
    // before it.
    if (fclose(y4m) != 0 && ok) {
        *error = y4mPath + ": write error";
        ok = false;
    }
    if (!ok) return false;

    // Gyroscope: body rates, as a gyroscope measures the turn (gyro_log.h), in the axes and with
    // the signs the capture host hands to the sensor layer (x: the view's turn along the frame
    // width, y: along its height), 8 samples per frame interval ending exactly on every frame.
    const std::string gyroPath = dir + "/gyro.csv";
    FILE* g = fopen(gyroPath.c_str(), "w");
    if (!g) {
        *error = gyroPath + ": " + strerror(errno);
        return false;
    }
    fprintf(g, "t,wx,wy,wz\n");
    const double dt = 1.0 / (kFps * kGyroPerFrame);
    // Samples the motion itself at any time instead of interpolating between frames, so the jitter
    // within a frame interval reaches the log.
    auto rotation_at = [&](double t) {
        const FramePose p = pose_at(spec, t);
        return zvt_test::camera_rotation(p.yaw, p.pitch, p.roll);
    };
    zvt_test::Rotation prev = rotation_at(0);
    // Each row holds the mean rate over the interval that ends at its time, so there is no row for
    // t = 0 and frame k's pose is reached with row 8k. With 85 frames that makes 672 rows, the
    // last at 2.8 s, the time of the last frame.
    for (int32_t j = 1; j <= (n - 1) * kGyroPerFrame; ++j) {
        const double t = j * dt;
        const zvt_test::Rotation r = rotation_at(t);
        // Starting from the previous sample's rotation makes the turns chain: composed in order
        // they lead from the first pose to the last, up to the rounding of the printed digits.
        const GyroRates w = body_rates(prev, r, dt);
        fprintf(g, "%.9f,%.9f,%.9f,%.9f\n", t, w.wx, w.wy, w.wz);
        prev = r;
    }
    if (fclose(g) != 0) {
        *error = gyroPath + ": write error";
        return false;
    }
    return write_truth(dir + "/truth.txt", truth, error);
}

}  // namespace zvt_eval
