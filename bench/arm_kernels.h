// What the two ARM counting drivers share: a named kernel run N times, and seeded frames.
#ifndef ZVT_BENCH_ARM_KERNELS_H
#define ZVT_BENCH_ARM_KERNELS_H

#include <cstdint>

#include "bench/bench_images.h"

namespace zvt_bench {

struct Kernel {
    const char* name;
    int (*run)(int calls);
};

inline Frame frame(uint32_t format, int w, int h, uint32_t seed) {
    Frame f = make_frame(format, w, h);
    fill_lcg(f.buf, seed);
    return f;
}

}  // namespace zvt_bench

#endif
