// The flow work of the ARM counts, for our tracker and its peer alike: two 320x180 track images of
// one texture, the second moved by (3.4, -2.1), and 20 points on a 5 x 4 grid (as the x86 bench).
#ifndef ZVT_BENCH_ARM_FLOW_SCENE_H
#define ZVT_BENCH_ARM_FLOW_SCENE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/tracking/texture_fixture.h"

namespace zvt_bench {

// Rendering the two images takes far more instructions than the flow, and under the counting
// emulator that is minutes: when $ZVT_ARM_FLOW_SCENE names a file that write() made, the images
// are read from it instead.
struct FlowScene {
    static constexpr int kW = 320, kH = 180, kLevels = 3, kPoints = 20, kHalfWin = 5;
    FlowScene() {
        const size_t n = size_t(kW) * kH;
        const char* path = std::getenv("ZVT_ARM_FLOW_SCENE");
        if (FILE* f = path ? std::fopen(path, "rb") : nullptr) {
            a.resize(n), b.resize(n);
            const bool ok = std::fread(a.data(), 1, n, f) == n && std::fread(b.data(), 1, n, f) == n;
            std::fclose(f);
            if (!ok) a.clear(), b.clear();
        }
        if (a.empty()) {
            a = zvt_test::shifted_texture(kW, kH, 0, 0, 77);
            b = zvt_test::shifted_texture(kW, kH, 3.4, -2.1, 77);
        }
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 5; ++i) x.push_back(float(40 + 60 * i)), y.push_back(float(30 + 40 * j));
    }
    bool write(const char* path) const {
        FILE* f = std::fopen(path, "wb");
        if (!f) return false;
        bool ok = std::fwrite(a.data(), 1, a.size(), f) == a.size() && std::fwrite(b.data(), 1, b.size(), f) == b.size();
        if (std::fclose(f) != 0) ok = false;
        return ok;
    }
    std::vector<uint8_t> a, b;
    std::vector<float> x, y;
};

}  // namespace zvt_bench

#endif
