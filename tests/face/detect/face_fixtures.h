// Test photographs of the face detector (grey PGM fixtures beside this file), 50x50 patches cut from
// them, and the verification step's scales and window grid on such a patch.
#ifndef ZVT_TESTS_FACE_FIXTURES_H
#define ZVT_TESTS_FACE_FIXTURES_H

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace zvt_test {

// The fixtures sit beside this header (CMake compiles the tests by their absolute paths).
inline const std::string& face_fixture_dir() {
    static const std::string dir = [] {
        std::string f = __FILE__;
        return f.substr(0, f.find_last_of('/') + 1) + "fixtures/";
    }();
    return dir;
}

struct Grey {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    uint8_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

inline Grey read_pgm(const std::string& path) {
    Grey g;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> g.w >> g.h >> maxval;
    in.get();
    if (!in || magic != "P5" || maxval != 255 || g.w <= 0 || g.h <= 0) return Grey{};
    g.px.resize(size_t(g.w) * size_t(g.h));
    in.read(reinterpret_cast<char*>(g.px.data()), std::streamsize(g.px.size()));
    if (!in) return Grey{};
    return g;
}

inline const char* const kFacePhotos[] = {"camera", "coffee", "chelsea", "rocket", "hubble_deep_field", "brick",
                                          "grass",  "gravel", "coins",   "retina", "clock_motion",      "ihc"};

constexpr int kPatch = 50;

struct Patch {
    uint8_t px[kPatch][kPatch];
};

// Every whole 50x50 tile of every fixture photograph, optionally mirrored left to right. An
// unreadable photograph gives no tiles (callers check the count).
inline std::vector<Patch> fixture_patches(bool mirrored) {
    std::vector<Patch> out;
    for (const char* name : kFacePhotos) {
        Grey g = read_pgm(face_fixture_dir() + name + ".pgm");
        for (int y0 = 0; y0 + kPatch <= g.h; y0 += kPatch) {
            for (int x0 = 0; x0 + kPatch <= g.w; x0 += kPatch) {
                Patch p;
                for (int y = 0; y < kPatch; ++y)
                    for (int x = 0; x < kPatch; ++x) p.px[y][x] = g.at(x0 + (mirrored ? kPatch - 1 - x : x), y0 + y);
                out.push_back(p);
            }
        }
    }
    return out;
}

// The patch shown the way detector rotation r (1 upright, 2 top of the head to the left, 3 to the
// right, 4 upside down) finds it; a window at (x, y) of side w moves to turned_window().
inline Patch turn(const Patch& p, int r) {
    Patch t;
    for (int y = 0; y < kPatch; ++y)
        for (int x = 0; x < kPatch; ++x) {
            int tx = x, ty = y;
            if (r == 2) tx = y, ty = kPatch - 1 - x;
            if (r == 3) tx = kPatch - 1 - y, ty = x;
            if (r == 4) tx = kPatch - 1 - x, ty = kPatch - 1 - y;
            t.px[ty][tx] = p.px[y][x];
        }
    return t;
}

struct Pos {
    int x, y;
};

inline Pos turned_window(int x, int y, int w, int r) {
    switch (r) {
        case 2: return {y, kPatch - x - w};
        case 3: return {kPatch - y - w, x};
        case 4: return {kPatch - x - w, kPatch - y - w};
        default: return {x, y};
    }
}

// Bilinear reduction of a grey image by a factor (pixel centres aligned).
inline Grey reduce(const Grey& g, double f) {
    Grey o;
    o.w = int(g.w / f), o.h = int(g.h / f);
    o.px.resize(size_t(o.w) * size_t(o.h));
    for (int y = 0; y < o.h; ++y) {
        for (int x = 0; x < o.w; ++x) {
            double sx = std::clamp((x + 0.5) * f - 0.5, 0.0, g.w - 1.0),
                   sy = std::clamp((y + 0.5) * f - 0.5, 0.0, g.h - 1.0);
            int x0 = int(sx), y0 = int(sy), x1 = std::min(x0 + 1, g.w - 1), y1 = std::min(y0 + 1, g.h - 1);
            double ax = sx - x0, ay = sy - y0;
            double v = (1 - ay) * ((1 - ax) * g.at(x0, y0) + ax * g.at(x1, y0)) +
                       ay * ((1 - ax) * g.at(x0, y1) + ax * g.at(x1, y1));
            o.px[size_t(y) * size_t(o.w) + size_t(x)] = uint8_t(v + 0.5);
        }
    }
    return o;
}

// The 50x50 patch centred on (cx, cy), edges repeated.
inline Patch patch_at(const Grey& g, int cx, int cy) {
    Patch p;
    for (int y = 0; y < kPatch; ++y)
        for (int x = 0; x < kPatch; ++x)
            p.px[y][x] = g.at(std::clamp(cx - 25 + x, 0, g.w - 1), std::clamp(cy - 25 + y, 0, g.h - 1));
    return p;
}

// The verification step's scales, in its order.
struct VerifyScale {
    int index;     // cascade scale index, 0 the largest
    double value;  // the scale
    int S, W;      // trunc(1024 * scale) and the window side trunc(20 * scale + 0.5)
};

inline const VerifyScale kVerifyScales[] = {{2, 1.44, 1474, 29}, {1, 1.728, 1769, 35}, {3, 1.2, 1228, 24},
                                            {0, 2.0736, 2123, 41}, {4, 1.0, 1024, 20}};

// The verification windows of one scale on a 50x50 patch, in the verifier's order.
template <class F>
void for_each_verify_window(const VerifyScale& sc, F&& f) {
    int ws = int(20 * sc.value + 0.5);
    int lo = std::max(25 - (ws >> 2) - (ws >> 1) + 1, 0);
    int hi = std::min((ws >> 2) + 25 - (ws >> 1), kPatch - ws);
    int step = sc.index <= 1 ? 1536 : 1024;
    for (int y = lo * 1024; y < hi * 1024; y += step)
        for (int x = lo * 1024; x < hi * 1024; x += step) f((x + 512) >> 10, (y + 512) >> 10);
}

// The inner window (the window less its border) at a scale: first entry and side.
struct InnerWindow {
    int b, e, area;
};

inline InnerWindow inner_window(double scale) {
    int b = int(scale + 0.5), e = int(18 * scale + 0.5);
    return {b, e, e * e};
}

}  // namespace zvt_test

#endif
