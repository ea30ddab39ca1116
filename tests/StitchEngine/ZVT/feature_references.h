// Plain references of the binary features, written from their definitions: the FAST-9 ring rule
// with thresholds scanned upward and a pairwise suppression, BRIEF bits from 9x9 sums of the pixels,
// ORB moments as sums over the circular patch with the pattern rotated and boxes summed directly.
#ifndef ZVT_TESTS_REGISTRATION_FEATURE_REFERENCES_H
#define ZVT_TESTS_REGISTRATION_FEATURE_REFERENCES_H

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "StitchEngine/FAST/orb_internal.h"
#include "StitchEngine/ZVT/feature_images.h"
#include "zvt_registration.h"

namespace zvt_ref {

using zvt_test::GreyImage;

constexpr int kDx[16] = {0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1};
constexpr int kDy[16] = {3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3};

// The rule itself: some 9 ring-consecutive circle pixels all above c + t, or all below c - t.
inline bool reference_corner(const GreyImage& img, int x, int y, int t) {
    const int c = img.at(x, y);
    for (int sign : {1, -1}) {
        for (int start = 0; start < 16; ++start) {
            int run = 0;
            while (run < 9) {
                const int k = (start + run) % 16;
                const int v = img.at(x + kDx[k], y + kDy[k]);
                if (!(sign > 0 ? v > c + t : v < c - t)) break;
                ++run;
            }
            if (run == 9) return true;
        }
    }
    return false;
}

// Largest threshold at which the corner still passes, scanned upward from t until it fails (a
// pixel that passes at b passes at every lower threshold).
inline int reference_score(const GreyImage& img, int x, int y, int t) {
    int s = t;
    for (int b = t + 1; b <= 254 && reference_corner(img, x, y, b); ++b) s = b;
    return s;
}

struct RefCorner {
    int x, y, score;
};

inline std::vector<RefCorner> reference_detect(const GreyImage& img, int t) {
    std::vector<RefCorner> out;
    for (int y = 5; y < img.height - 5; ++y)
        for (int x = 5; x < img.width - 5; ++x)
            if (reference_corner(img, x, y, t)) out.push_back({x, y, reference_score(img, x, y, t)});
    return out;
}

// O(n^2) suppression: dropped when any 8-neighbour corner scores at least as much.
inline std::vector<RefCorner> reference_nonmax(const std::vector<RefCorner>& all) {
    std::vector<RefCorner> out;
    for (const RefCorner& a : all) {
        bool drop = false;
        for (const RefCorner& b : all)
            if (&a != &b && std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && b.score >= a.score) drop = true;
        if (!drop) out.push_back(a);
    }
    return out;
}

// A test pair: first sample (dy1, dx1), second (dy2, dx2).
struct Pair {
    int dy1, dx1, dy2, dx2;
};

// 9x9 sum centred on (x, y), taken straight from the pixels; pixels outside the image count 0
// (the box clipped at the image edge).
inline int box9(const GreyImage& img, int x, int y) {
    int s = 0;
    for (int yy = y - 4; yy <= y + 4; ++yy)
        for (int xx = x - 4; xx <= x + 4; ++xx)
            if (xx >= 0 && yy >= 0 && xx < img.width && yy < img.height) s += img.at(xx, yy);
    return s;
}

inline std::vector<uint8_t> reference_descriptor(const GreyImage& img, QimrPoint c, const std::vector<Pair>& pairs) {
    std::vector<uint8_t> d(32, 0);
    for (int t = 0; t < 256; ++t) {
        const Pair& p = pairs[size_t(t)];
        if (box9(img, c.x + p.dx1, c.y + p.dy1) < box9(img, c.x + p.dx2, c.y + p.dy2)) d[size_t(t / 8)] |= uint8_t(0x80 >> (t % 8));
    }
    return d;
}

// The 256 pairs in test order, kept apart from the library's table.
inline const std::vector<Pair>& brief_pairs() {
    static const std::vector<Pair> p = [] {
        std::vector<Pair> v;
#include "StitchEngine/ZVT/brief_pairs.inc"
        return v;
    }();
    return p;
}

// The rule for the orientation table: b / 30 in f32, 2 pi times it rounded to f32, cos and sin in f64
// rounded to f32.
inline void rule_cos_sin(int b, float* c, float* s) {
    const float q = float(b) / 30.0f;
    const float theta = float(2.0 * M_PI * double(q));
    *c = float(std::cos(double(theta)));
    *s = float(std::sin(double(theta)));
}

inline constexpr int kUMax[17] = {16, 16, 16, 16, 15, 15, 15, 14, 14, 13, 12, 12, 11, 9, 8, 6, 3};

// Reference descriptor: moments as direct sums over the circular patch, the pattern rotated and each
// 5x5 box summed from the pixels.
inline std::vector<uint8_t> reference_orb(const GreyImage& img, QimrPoint c) {
    int64_t m01 = 0, m10 = 0;
    for (int dy = -16; dy <= 16; ++dy) {
        const int u = kUMax[std::abs(dy)];
        for (int dx = -u; dx <= u; ++dx) {
            const int v = img.at(c.x + dx, c.y + dy);
            m01 += int64_t(dy) * v;
            m10 += int64_t(dx) * v;
        }
    }
    const float angle = ORBFastAtan2(float(m01), float(m10));
    const int bin = zvt::stitch::orb_rotation_bin(angle);
    float cs, sn;
    rule_cos_sin(bin, &cs, &sn);
    auto box = [&](int px, int py) {
        int s = 0;
        for (int y = py - 2; y <= py + 2; ++y)
            for (int x = px - 2; x <= px + 2; ++x) s += img.at(c.x + x, c.y + y);
        return s;
    };
    auto rotated = [&](int i, int* px, int* py) {
        const float x = float(OrbPatterns_bit_pattern_31_[2 * i]), y = float(OrbPatterns_bit_pattern_31_[2 * i + 1]);
        const float rx = x * cs - y * sn, ry = x * sn + y * cs;
        *px = int(std::trunc(rx));
        *py = int(std::trunc(ry));
    };
    std::vector<uint8_t> d(32, 0);
    for (int t = 0; t < 256; ++t) {
        int x1, y1, x2, y2;
        rotated(2 * t, &x1, &y1);
        rotated(2 * t + 1, &x2, &y2);
        if (box(x1, y1) < box(x2, y2)) d[size_t(t / 8)] |= uint8_t(0x80 >> (t % 8));
    }
    return d;
}

}  // namespace zvt_ref

#endif
