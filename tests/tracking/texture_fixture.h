// Deterministic natural-looking test textures: multi-octave value noise with smooth (cubic
// Hermite) interpolation, evaluated at continuous coordinates so that sub-pixel shifts are exact,
// plus 8-bit "photographs" of it with a few soft blobs, cropped and shifted by bicubic resampling.
#ifndef ZVT_TESTS_TRACKING_TEXTURE_FIXTURE_H
#define ZVT_TESTS_TRACKING_TEXTURE_FIXTURE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zvt_test {

inline uint32_t hash3(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

// Value noise in [0, 1) at (x, y) for one lattice period.
inline double value_noise(double x, double y, double period, uint32_t seed) {
    const double fx = x / period, fy = y / period;
    const double x0 = std::floor(fx), y0 = std::floor(fy);
    const double tx = fx - x0, ty = fy - y0;
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    auto v = [&](int dx, int dy) {
        return (hash3(int32_t(x0) + dx, int32_t(y0) + dy, seed) >> 8) / double(1 << 24);
    };
    const double top = v(0, 0) + (v(1, 0) - v(0, 0)) * sx;
    const double bot = v(0, 1) + (v(1, 1) - v(0, 1)) * sx;
    return top + (bot - top) * sy;
}

// Sparse Gaussian convolution noise: two signed impulses per 4x4 cell blurred by a Gaussian of
// the given sigma; rich in gradients of every direction at the scale of a tracking window.
inline double speckle(double x, double y, uint32_t seed, double sigma) {
    const int cell = 4;
    const int cx = int(std::floor(x / cell)), cy = int(std::floor(y / cell));
    const int reach = int(std::ceil(3 * sigma / cell));
    double sum = 0;
    for (int j = cy - reach; j <= cy + reach; ++j)
        for (int i = cx - reach; i <= cx + reach; ++i)
            for (uint32_t k = 0; k < 2; ++k) {
                const uint32_t h1 = hash3(i, j, seed + 31u * k), h2 = hash3(j, i, seed + 57u * k + 1u);
                const double px = (i + (h1 & 0xFFFF) / 65536.0) * cell, py = (j + (h2 & 0xFFFF) / 65536.0) * cell;
                const double amp = (h1 >> 31) ? 1.0 : -1.0;
                const double d2 = (x - px) * (x - px) + (y - py) * (y - py);
                sum += amp * std::exp(-d2 / (2 * sigma * sigma));
            }
    return sum;
}

// Grey level in about [20, 235]: fine speckle over two octaves of value noise.
inline double texture_value(double x, double y, uint32_t seed, double base = 24.0, int octaves = 2) {
    double sum = 0, norm = 0, amp = 1, period = base;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * value_noise(x, y, period, seed + 977u * uint32_t(o));
        norm += amp;
        amp *= 0.5;
        period *= 0.5;
    }
    const double v = 40.0 + 175.0 * sum / norm + 45.0 * speckle(x, y, seed ^ 0xABCDu, 1.6);
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

inline uint8_t to_u8(double v) {
    const double r = std::floor(v + 0.5);
    return uint8_t(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// Image whose pixel p is the texture at p - shift: content moves by +shift.
inline std::vector<uint8_t> shifted_texture(int w, int h, double sx, double sy, uint32_t seed) {
    std::vector<uint8_t> img(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[size_t(y) * w + x] = to_u8(texture_value(x - sx, y - sy, seed));
    return img;
}

// A soft blob of the "photograph": amp * exp(-d^2 / r^2) around (x, y).
struct Blob {
    double x, y, r, amp;
};

// The photograph's twelve blobs over a w x h frame, bright and dark, radii 6 to 23.
inline std::vector<Blob> photo_blobs(int w, int h, uint32_t seed) {
    std::vector<Blob> blobs;
    for (int i = 0; i < 12; ++i) {
        const uint32_t a = hash3(i, 1, seed), b = hash3(i, 2, seed), c = hash3(i, 3, seed);
        blobs.push_back({double(a % uint32_t(w)), double(b % uint32_t(h)), 6.0 + double(c % 18u),
                         (c & 1u) ? 60.0 : -60.0});
    }
    return blobs;
}

// An 8-bit "photograph": smoother octaves with a few soft bright and dark blobs over them.
inline std::vector<uint8_t> photo(int w, int h, uint32_t seed) {
    std::vector<uint8_t> img(size_t(w) * h);
    const std::vector<Blob> blobs = photo_blobs(w, h, seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double v = texture_value(x, y, seed, 40.0, 2);
            for (const Blob& bl : blobs) {
                const double d2 = ((x - bl.x) * (x - bl.x) + (y - bl.y) * (y - bl.y)) / (bl.r * bl.r);
                v += bl.amp * std::exp(-d2);
            }
            img[size_t(y) * w + x] = to_u8(v);
        }
    }
    return img;
}

inline double cubic_weight(double t) {
    // Keys kernel, a = -0.5.
    t = std::fabs(t);
    if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
    if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
    return 0;
}

// Bicubic sample of an 8-bit image with clamped taps.
inline double bicubic(const std::vector<uint8_t>& img, int w, int h, double x, double y) {
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    double sum = 0;
    for (int j = -1; j <= 2; ++j) {
        const int yy = std::min(std::max(y0 + j, 0), h - 1);
        const double wy = cubic_weight(y - (y0 + j));
        for (int i = -1; i <= 2; ++i) {
            const int xx = std::min(std::max(x0 + i, 0), w - 1);
            sum += wy * cubic_weight(x - (x0 + i)) * img[size_t(yy) * w + xx];
        }
    }
    return sum;
}

// A w x h crop of the photograph at (ox, oy), its content moved by +shift (bicubic).
inline std::vector<uint8_t> photo_crop(const std::vector<uint8_t>& photo_img, int pw, int ph, int ox,
                                       int oy, int w, int h, double sx, double sy) {
    std::vector<uint8_t> img(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img[size_t(y) * w + x] = to_u8(bicubic(photo_img, pw, ph, ox + x - sx, oy + y - sy));
    return img;
}

}  // namespace zvt_test

#endif
