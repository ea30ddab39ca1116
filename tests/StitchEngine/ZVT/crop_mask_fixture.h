// Coverage masks for the crop search and blend run tests: an owned MMBitMask, the exact largest
// fully set rectangle (histogram reference) and cylinder footprints of a tilted sweep.
#ifndef ZVT_TESTS_STITCHENGINE_ZVT_CROP_MASK_FIXTURE_H
#define ZVT_TESTS_STITCHENGINE_ZVT_CROP_MASK_FIXTURE_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/photo_sweep.h"
#include "zvt_stitch.h"

namespace crop_test {

struct Mask {
    MMBitMask m{};
    std::vector<uint8_t> bits;
    Mask(int32_t w, int32_t h, bool set = false) {
        m.i32Width = w;
        m.i32Height = h;
        m.i32Pitch = (w + 31) / 32 * 4;
        m.i32Size = m.i32Pitch * h;
        bits.assign(size_t(m.i32Size), 0);
        m.pu8Bits = bits.data();
        if (set) fill(0, 0, w, h, true);
    }
    Mask(const Mask&) = delete;
    void set(int32_t x, int32_t y, bool v) { YRN_MMSetPixel(&m, y, x, v ? 1 : 0); }
    bool get(int32_t x, int32_t y) const { return YRN_MMGetPixel(&m, y, x) != 0; }
    void fill(int32_t l, int32_t t, int32_t r, int32_t b, bool v) {
        for (int32_t y = t; y < b; ++y)
            for (int32_t x = l; x < r; ++x) set(x, y, v);
    }
    // Clear pixels inside r (mask coordinates); r must lie inside the mask.
    int64_t holes(const QimrRect& r) const {
        int64_t n = 0;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) n += !get(x, y);
        return n;
    }
};

inline int64_t area(const QimrRect& r) { return (int64_t(r.right) - r.left) * (int64_t(r.bottom) - r.top); }

// Area of the largest rectangle of set pixels: per row the column heights of set runs, then the
// largest rectangle under that histogram with a stack.
inline int64_t largest_full_rect(const Mask& mask) {
    const int32_t W = mask.m.i32Width, H = mask.m.i32Height;
    std::vector<int32_t> height(size_t(W) + 1, 0), stack;
    int64_t best = 0;
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) height[x] = mask.get(x, y) ? height[x] + 1 : 0;
        stack.clear();
        for (int32_t x = 0; x <= W; ++x) {
            while (!stack.empty() && height[stack.back()] >= height[x]) {
                const int32_t hgt = height[stack.back()];
                stack.pop_back();
                const int32_t left = stack.empty() ? 0 : stack.back() + 1;
                best = std::max<int64_t>(best, int64_t(hgt) * (x - left));
            }
            stack.push_back(x);
        }
    }
    return best;
}

// Footprint of a w x h frame with focal f and rotation R (camera rays to panorama rays) on the
// cylinder about the y axis, unrolled at radius f; panorama pixel (u, v) is the ray
// (sin(u / f), v / f, -cos(u / f)) with u, v measured from the mask's origin (ou, ov).
inline void add_cylinder_footprint(Mask& mask, const zvt_test::Rotation& R, int32_t w, int32_t h, double f,
                                   double ou, double ov) {
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    std::vector<double> s(size_t(mask.m.i32Width)), c(size_t(mask.m.i32Width));
    for (int32_t x = 0; x < mask.m.i32Width; ++x) {
        s[x] = std::sin((x + ou) / f);
        c[x] = std::cos((x + ou) / f);
    }
    for (int32_t y = 0; y < mask.m.i32Height; ++y)
        for (int32_t x = 0; x < mask.m.i32Width; ++x) {
            const double d[3] = {s[x], (y + ov) / f, -c[x]};
            // Camera ray: R^T d.
            const double r[3] = {R.m[0] * d[0] + R.m[3] * d[1] + R.m[6] * d[2],
                                 R.m[1] * d[0] + R.m[4] * d[1] + R.m[7] * d[2],
                                 R.m[2] * d[0] + R.m[5] * d[1] + R.m[8] * d[2]};
            if (r[2] >= 0) continue;
            const double px = cx + f * r[0] / -r[2], py = cy + f * r[1] / -r[2];
            if (px >= 0 && py >= 0 && px <= w - 1 && py <= h - 1) mask.set(x, y, true);
        }
}

}  // namespace crop_test

#endif
