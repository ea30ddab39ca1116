// Track images for the point tracker's tests: frames of the synthetic texture or crops of the
// stand-in photograph whose content moved by a known sub-pixel shift, and a memory manager over
// a test-owned buffer that reports whether every block came back. The texture is multi-octave
// value noise over the fixture's lattice hash with the lattice values computed once, and crops
// use the fixture's Keys weights once per frame, so that frames are cheap enough for the
// emulator.
#ifndef ZVT_TESTS_TRACKING_TRACK_FRAMES_H
#define ZVT_TESTS_TRACKING_TRACK_FRAMES_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/test_heap.h"
#include "tests/tracking/texture_fixture.h"
#include "zvt_platform.h"

namespace zvt_test {

using Frame = std::vector<uint8_t>;

// Value noise in about [20, 235]: octaves of periods base, base / 2, ... with halving
// amplitudes and cubic Hermite interpolation, over a window of the plane (lattice cached).
class CachedTexture {
public:
    CachedTexture(uint32_t seed, double base, int octaves, double x0, double y0, double x1, double y1) {
        double period = base;
        for (int o = 0; o < octaves; ++o) {
            Octave oc;
            oc.period = period;
            oc.i0 = int32_t(std::floor(x0 / period)) - 1;
            oc.j0 = int32_t(std::floor(y0 / period)) - 1;
            oc.ni = int32_t(std::floor(x1 / period)) + 3 - oc.i0;
            oc.nj = int32_t(std::floor(y1 / period)) + 3 - oc.j0;
            oc.v.resize(size_t(oc.ni) * oc.nj);
            const uint32_t s = seed + 977u * uint32_t(o);
            for (int32_t j = 0; j < oc.nj; ++j)
                for (int32_t i = 0; i < oc.ni; ++i)
                    oc.v[size_t(j) * oc.ni + i] = (hash3(oc.i0 + i, oc.j0 + j, s) >> 8) / double(1 << 24);
            octaves_.push_back(std::move(oc));
            period *= 0.5;
        }
    }

    double value(double x, double y) const {
        double sum = 0, norm = 0, amp = 1;
        for (const Octave& oc : octaves_) {
            const double fx = x / oc.period, fy = y / oc.period;
            const double x0 = std::floor(fx), y0 = std::floor(fy);
            const double tx = fx - x0, ty = fy - y0;
            const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
            const size_t base = size_t(int32_t(y0) - oc.j0) * oc.ni + size_t(int32_t(x0) - oc.i0);
            const double v00 = oc.v[base], v10 = oc.v[base + 1];
            const double v01 = oc.v[base + oc.ni], v11 = oc.v[base + oc.ni + 1];
            const double top = v00 + (v10 - v00) * sx;
            const double bot = v01 + (v11 - v01) * sx;
            sum += amp * (top + (bot - top) * sy);
            norm += amp;
            amp *= 0.5;
        }
        return 20.0 + 215.0 * sum / norm;
    }

private:
    struct Octave {
        double period;
        int32_t i0, j0, ni, nj;
        std::vector<double> v;
    };
    std::vector<Octave> octaves_;
};

// Frames of the texture of seed 21 (base 24, four octaves; fine: base 12 for frames of half the
// size), shifts up to 200 px.
inline Frame texture_frame(int w, int h, double sx, double sy, bool fine = false) {
    static const CachedTexture coarse_tex(21, 24.0, 4, -200.0, -200.0, 1200.0, 1200.0);
    static const CachedTexture fine_tex(21, 12.0, 4, -200.0, -200.0, 1200.0, 1200.0);
    const CachedTexture& tex = fine ? fine_tex : coarse_tex;
    Frame img(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[size_t(y) * w + x] = to_u8(tex.value(x - sx, y - sy));
    return img;
}

// The stand-in photograph (as the fixture's photo: five octaves with soft bright and dark
// blobs) and bicubic crops of it, 80 px in from its corner so that shifts up to 80 stay inside.
class PhotoSource {
public:
    PhotoSource(int w, int h, uint32_t seed) : pw(w + 160), ph(h + 160), img(size_t(pw) * ph) {
        const CachedTexture tex(seed, 24.0, 5, 0.0, 0.0, double(pw), double(ph));
        const std::vector<Blob> blobs = photo_blobs(pw, ph, seed);
        for (int y = 0; y < ph; ++y) {
            for (int x = 0; x < pw; ++x) {
                double v = tex.value(x, y);
                for (const Blob& bl : blobs) {
                    const double d2 = ((x - bl.x) * (x - bl.x) + (y - bl.y) * (y - bl.y)) / (bl.r * bl.r);
                    if (d2 < 24.0) v += bl.amp * std::exp(-d2);  // beyond: below 1e-8 of a level
                }
                img[size_t(y) * pw + x] = to_u8(v);
            }
        }
    }

    // w x h crop whose content moved by +(sx, sy); one set of Keys weights per frame.
    Frame crop(int w, int h, double sx, double sy) const {
        const double fx = -sx, fy = -sy;
        const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
        double wx[4], wy[4];
        for (int k = 0; k < 4; ++k) {
            wx[k] = cubic_weight(fx - (ix + k - 1));
            wy[k] = cubic_weight(fy - (iy + k - 1));
        }
        auto clampi = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
        // Rows first: horizontal taps into a float row per source row needed.
        const int rows = h + 3;
        std::vector<double> tmp(size_t(rows) * w);
        for (int r = 0; r < rows; ++r) {
            const int yy = clampi(kMargin + iy - 1 + r, ph - 1);
            for (int x = 0; x < w; ++x) {
                double s = 0;
                for (int k = 0; k < 4; ++k) s += wx[k] * img[size_t(yy) * pw + clampi(kMargin + x + ix + k - 1, pw - 1)];
                tmp[size_t(r) * w + x] = s;
            }
        }
        Frame out(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double s = 0;
                for (int k = 0; k < 4; ++k) s += wy[k] * tmp[size_t(y + k) * w + x];
                out[size_t(y) * w + x] = to_u8(s);
            }
        return out;
    }

private:
    static constexpr int kMargin = 80;
    int pw, ph;
    Frame img;
};

// Packed 24-bit frame of a grey frame (R = G = B), rows 4-byte aligned.
inline std::vector<uint8_t> packed_rgb(const Frame& grey, int w, int h) {
    const int stride = ((24 * w + 31) / 32) * 4;
    std::vector<uint8_t> out(size_t(stride) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) out[size_t(y) * stride + 3 * x + c] = grey[size_t(y) * w + x];
    return out;
}

struct TestManager : TestHeap {
    using TestHeap::TestHeap;
    // True when the manager is back to one free block of its first size.
    bool all_returned() const { return all_free(); }
};

}  // namespace zvt_test

#endif
