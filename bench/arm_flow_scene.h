// The flow work of the ARM counts, for our tracker and its peer alike: two 320x180 track images of
// one texture, the second moved by (3.4, -2.1), and 20 points on a 5 x 4 grid (as the x86 bench).
#ifndef ZVT_BENCH_ARM_FLOW_SCENE_H
#define ZVT_BENCH_ARM_FLOW_SCENE_H

#include <cstdint>
#include <vector>

#include "tests/tracking/texture_fixture.h"

namespace zvt_bench {

struct FlowScene {
    static constexpr int kW = 320, kH = 180, kLevels = 3, kPoints = 20, kHalfWin = 5;
    FlowScene()
        : a(zvt_test::shifted_texture(kW, kH, 0, 0, 77)), b(zvt_test::shifted_texture(kW, kH, 3.4, -2.1, 77)) {
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 5; ++i) x.push_back(float(40 + 60 * i)), y.push_back(float(30 + 40 * j));
    }
    std::vector<uint8_t> a, b;
    std::vector<float> x, y;
};

}  // namespace zvt_bench

#endif
