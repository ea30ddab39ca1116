/*
 * Renders synthetic camera frames by casting a ray per pixel, turning it with the camera's
 * rotation and looking up the photograph along it. The default photograph is loaded once per
 * process, from a raw YUV cache if that still matches the source, else by decoding and rewriting
 * the cache. Frames, offsets and point mapping share one focal length and one pixel-centre
 * convention, so map_point gives the exact geometry of what the renderers draw. Without a
 * photograph the renderers return zero-filled buffers of the usual size, and error() holds the
 * reason.
 */
#include "support/photo_sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

// The decoder's SIMD paths could round differently per architecture; the plain ones agree.
#define STBI_NO_SIMD
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"

#ifndef ZVT_TEST_CACHE_DIR
#define ZVT_TEST_CACHE_DIR "/tmp"
#endif

namespace zvt_test {
namespace {

constexpr const char* kPhotoPath = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";
constexpr char kCacheMagic[8] = {'Z', 'V', 'T', 'P', 'H', 'O', 'T', '1'};

// Written and read as raw memory. The source's size and modification time tie the planes to one
// photograph, so replacing it makes the cache stale.
struct CacheHeader {
    char magic[8];
    int32_t width, height;
    int64_t sourceSize, sourceTime;
};

// Rounds halves up, then clamps before the cast, since converting an out-of-range double to
// uint8_t is undefined: 84.97 gives 85, 255.5 gives 256 and so 255.
uint8_t to_u8(double v) {
    const double r = std::floor(v + 0.5);
    return uint8_t(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// May leave partly filled planes when it returns false; decode_file then resizes and overwrites
// them.
bool read_cache(const std::string& path, const struct stat& src, Photo* p) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    CacheHeader h{};
    // The bounds are checked before the planes are sized, so a damaged header cannot ask for a
    // huge allocation.
    bool ok = fread(&h, sizeof h, 1, f) == 1 && memcmp(h.magic, kCacheMagic, 8) == 0 &&
              h.sourceSize == int64_t(src.st_size) && h.sourceTime == int64_t(src.st_mtime) && h.width > 0 &&
              h.height > 0 && h.width < 20000 && h.height < 20000;
    if (ok) {
        const size_t n = size_t(h.width) * h.height;
        p->width = h.width;
        p->height = h.height;
        p->y.resize(n);
        p->u.resize(n);
        p->v.resize(n);
        ok = fread(p->y.data(), 1, n, f) == n && fread(p->u.data(), 1, n, f) == n && fread(p->v.data(), 1, n, f) == n;
    }
    fclose(f);
    return ok;
}

// Failures are silent because the cache only saves time: the caller already holds the decoded
// planes.
void write_cache(const std::string& path, const struct stat& src, const Photo& p) {
    mkdir(ZVT_TEST_CACHE_DIR, 0755);
    // Tests run in parallel: write a private file, then rename it into place.
    const std::string tmp = path + "." + std::to_string(getpid());
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) return;
    CacheHeader h{};
    memcpy(h.magic, kCacheMagic, 8);
    h.width = p.width;
    h.height = p.height;
    h.sourceSize = int64_t(src.st_size);
    h.sourceTime = int64_t(src.st_mtime);
    const size_t n = size_t(p.width) * p.height;
    const bool ok = fwrite(&h, sizeof h, 1, f) == 1 && fwrite(p.y.data(), 1, n, f) == n &&
                    fwrite(p.u.data(), 1, n, f) == n && fwrite(p.v.data(), 1, n, f) == n;
    // fclose flushes buffered data, so its result counts as much as the writes; a short file must
    // not be renamed into place.
    if (fclose(f) != 0 || !ok) {
        unlink(tmp.c_str());
        return;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

bool decode_file(const char* path, Photo* p, std::string* error) {
    int w = 0, h = 0, comp = 0;
    // The final 3 makes the decoder deliver RGB whatever the file's own channel count.
    stbi_uc* rgb = stbi_load(path, &w, &h, &comp, 3);
    if (!rgb) {
        *error = std::string("cannot decode ") + path + ": " + stbi_failure_reason();
        return false;
    }
    p->width = w;
    p->height = h;
    const size_t n = size_t(w) * h;
    p->y.resize(n);
    p->u.resize(n);
    p->v.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        // Pure red (255, 0, 0) gives Y 76, U 85 and V 255.5, which to_u8 clamps to 255.
        p->y[i] = to_u8(0.299 * r + 0.587 * g + 0.114 * b);
        p->u[i] = to_u8(-0.168736 * r - 0.331264 * g + 0.5 * b + 128.0);
        p->v[i] = to_u8(0.5 * r - 0.418688 * g - 0.081312 * b + 128.0);
    }
    stbi_image_free(rgb);
    return true;
}

std::unique_ptr<Photo> load_photo(std::string* error) {
    struct stat st{};
    // The cache key comes from this stat, so the source must exist even when the cache is
    // complete.
    if (stat(kPhotoPath, &st) != 0) {
        *error = std::string("photograph missing: ") + kPhotoPath + " (package plasma-workspace-wallpapers)";
        return nullptr;
    }
    auto p = std::make_unique<Photo>();
    const std::string cache = std::string(ZVT_TEST_CACHE_DIR) + "/photo_sweep_path.yuv";
    if (read_cache(cache, st, p.get())) return p;
    if (!decode_file(kPhotoPath, p.get(), error)) return nullptr;
    write_cache(cache, st, *p);
    return p;
}

// Integer coordinates are pixel centres. Clamping comes before the integer casts, so far-off
// coordinates are fine.
double bilinear(const std::vector<uint8_t>& plane, int32_t w, int32_t h, double x, double y) {
    // Clamped to the photograph's edge pixels.
    x = std::fmin(std::fmax(x, 0.0), double(w - 1));
    y = std::fmin(std::fmax(y, 0.0), double(h - 1));
    const int32_t x0 = int32_t(x), y0 = int32_t(y);
    // In the last column or row the neighbour is the pixel itself, which keeps the read inside the
    // plane.
    const int32_t x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
    const double fx = x - x0, fy = y - y0;
    const uint8_t* r0 = plane.data() + size_t(y0) * w;
    const uint8_t* r1 = plane.data() + size_t(y1) * w;
    const double top = r0[x0] + (r0[x1] - r0[x0]) * fx;
    const double bottom = r1[x0] + (r1[x1] - r1[x0]) * fx;
    return top + (bottom - top) * fy;
}

void apply(const Rotation& r, const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = r.m[3 * i] * v[0] + r.m[3 * i + 1] * v[1] + r.m[3 * i + 2] * v[2];
}

constexpr double kDeg = M_PI / 180.0;

}  // namespace

const Photo* sweep_photo(std::string* error) {
    static std::once_flag once;
    static std::unique_ptr<Photo> photo;
    static std::string loadError;
    // A failed load is not retried: later calls get null and the same stored message.
    std::call_once(once, [] { photo = load_photo(&loadError); });
    if (!photo && error) *error = loadError;
    return photo.get();
}

bool decode_photo(const std::string& path, Photo* out, std::string* error) {
    // decode_file writes its message unconditionally, so a local string stands in for a null error
    // pointer.
    std::string message;
    const bool ok = decode_file(path.c_str(), out, &message);
    if (!ok && error) *error = message;
    return ok;
}

Rotation multiply(const Rotation& a, const Rotation& b) {
    Rotation c{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c.m[3 * r + k] = a.m[3 * r] * b.m[k] + a.m[3 * r + 1] * b.m[3 + k] + a.m[3 * r + 2] * b.m[6 + k];
    return c;
}

Rotation camera_rotation(double yawDeg, double pitchDeg, double rollDeg) {
    const double a = yawDeg * kDeg, p = pitchDeg * kDeg, q = rollDeg * kDeg;
    const Rotation Y{{std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a)}};
    const Rotation X{{1, 0, 0, 0, std::cos(p), -std::sin(p), 0, std::sin(p), std::cos(p)}};
    const Rotation Z{{std::cos(q), -std::sin(q), 0, std::sin(q), std::cos(q), 0, 0, 0, 1}};
    // Applied to a ray, the product rolls first, then pitches, then yaws.
    return multiply(multiply(Y, X), Z);
}

// The transpose is the inverse only for a pure rotation, so a must not carry scale or skew.
Rotation relative_rotation(const Rotation& a, const Rotation& b) {
    Rotation at{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) at.m[3 * r + c] = a.m[3 * c + r];
    return multiply(at, b);
}

PhotoSweep::PhotoSweep(const SweepOptions& options) : opt_(options) {
    photo_ = opt_.photo ? opt_.photo : sweep_photo(&error_);
    // Half the width over the tangent of half the view: 1280 pixels at 54.8 degrees give about
    // 1235.
    focal_ = (opt_.width / 2.0) / std::tan(opt_.hfovDeg * kDeg / 2.0);
    if (photo_) photoFocal_ = (photo_->width / 2.0) / std::tan(opt_.photoFovDeg * kDeg / 2.0);
}

// Needs a photograph. Only ratios of d's components matter, so d need not have unit length.
double PhotoSweep::sample(const double d[3], int plane) const {
    const Photo& ph = *photo_;
    const std::vector<uint8_t>& p = plane == 0 ? ph.y : (plane == 1 ? ph.u : ph.v);
    const double cx = (ph.width - 1) / 2.0, cy = (ph.height - 1) / 2.0;
    if (opt_.model == SceneModel::Pinhole) {
        // Rays behind the photograph's camera see its nearest edge.
        const double z = d[2] < -1e-9 ? -d[2] : 1e-9;
        return bilinear(p, ph.width, ph.height, cx + photoFocal_ * d[0] / z, cy + photoFocal_ * d[1] / z);
    }
    // Cylinder: the turn (2 pi) spans the photograph and its mirror image, 2 W pixels.
    const bool aboutY = opt_.model == SceneModel::CylinderAboutY;
    const double along = aboutY ? d[0] : d[1];  // across the axis
    const double axis = aboutY ? d[1] : d[0];   // along the axis
    // Half a turn covers one photograph width, so the photograph itself fills -90 to 90 degrees
    // and its mirror image the rest.
    const double fc = ph.width / M_PI;
    const double theta = std::atan2(along, -d[2]);
    const double radius = std::sqrt(along * along + d[2] * d[2]);
    double u = cx + fc * theta;
    const double period = 2.0 * ph.width;
    // The half-pixel shift puts the fold on the outer edge of the border pixels. With width 2560,
    // an angle of 135 degrees gives u = 3199.5, beyond 2559.5, and folds to 5119 - 3199.5 =
    // 1919.5. fmod keeps the sign, hence the added period.
    u = std::fmod(u + 0.5, period);
    if (u < 0) u += period;
    u -= 0.5;  // u in [-0.5, 2 W - 0.5)
    if (u > ph.width - 0.5) u = period - 1.0 - u;
    const double v = cy + fc * axis / (radius > 1e-12 ? radius : 1e-12);
    return bilinear(p, ph.width, ph.height, u, v);
}

std::vector<uint8_t> PhotoSweep::render_luma(const Rotation& r, int32_t level) const {
    const int32_t s = 1 << level;
    // The shift drops a remainder: 720 rows at level 5 give 22 rows, covering the first 704.
    const int32_t w = opt_.width >> level, h = opt_.height >> level;
    std::vector<uint8_t> out(size_t(w) * h);
    if (!photo_) return out;
    const double cx = (opt_.width - 1) / 2.0, cy = (opt_.height - 1) / 2.0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            double sum = 0;
            for (int32_t j = 0; j < s; ++j)
                for (int32_t i = 0; i < s; ++i) {
                    const double ray[3] = {x * s + i - cx, y * s + j - cy, -focal_};
                    double d[3];
                    apply(r, ray, d);
                    sum += sample(d, 0);
                }
            // Rounding happens once, on the mean, so a level differs slightly from one averaged
            // out of already rounded pixels.
            out[size_t(y) * w + x] = to_u8(sum / (s * s));
        }
    return out;
}

std::vector<uint8_t> PhotoSweep::render_nv21(const Rotation& r) const {
    const int32_t w = opt_.width, h = opt_.height;
    std::vector<uint8_t> out = render_luma(r, 0);
    // Growing the vector keeps the luma and zero-fills the chroma. The chroma rows below step by
    // w, so the width must be even.
    out.resize(size_t(w) * h + size_t(w / 2) * (h / 2) * 2);
    if (!photo_) return out;
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    uint8_t* vu = out.data() + size_t(w) * h;
    for (int32_t y = 0; y < h / 2; ++y)
        for (int32_t x = 0; x < w / 2; ++x) {
            double su = 0, sv = 0;
            for (int32_t j = 0; j < 2; ++j)
                for (int32_t i = 0; i < 2; ++i) {
                    const double ray[3] = {2 * x + i - cx, 2 * y + j - cy, -focal_};
                    double d[3];
                    apply(r, ray, d);
                    su += sample(d, 1);
                    sv += sample(d, 2);
                }
            // NV21 stores V before U.
            vu[size_t(y) * w + 2 * x] = to_u8(sv / 4);
            vu[size_t(y) * w + 2 * x + 1] = to_u8(su / 4);
        }
    return out;
}

// Linear in the angle, not its tangent, and roll is ignored: with the default options 5 degrees of
// yaw give dx = 108.
CaptureOffset PhotoSweep::offset(const Pose& first, const Pose& frame) const {
    return {int32_t(std::lround(focal_ * (frame.yaw - first.yaw) * kDeg)),
            int32_t(std::lround(focal_ * (frame.pitch - first.pitch) * kDeg))};
}

bool PhotoSweep::map_point(const Rotation& a, const Rotation& b, double xb, double yb, int32_t level, double* xa,
                           double* ya) const {
    const double s = double(1 << level);
    const double cx = (opt_.width - 1) / 2.0, cy = (opt_.height - 1) / 2.0;
    // Pixel centre of the level in full-size pixels.
    const double ray[3] = {(xb + 0.5) * s - 0.5 - cx, (yb + 0.5) * s - 0.5 - cy, -focal_};
    double d[3];
    apply(relative_rotation(a, b), ray, d);
    // Such a ray has no image in A, and the outputs stay untouched. A true result may still lie
    // outside A's frame, which callers must check themselves.
    if (d[2] >= -1e-9) return false;
    const double X = cx + focal_ * d[0] / -d[2];
    const double Y = cy + focal_ * d[1] / -d[2];
    *xa = (X + 0.5) / s - 0.5;
    *ya = (Y + 0.5) / s - 0.5;
    return true;
}

}  // namespace zvt_test
