// Frames for the benchmarks: planes packed back to back in one block, rows without padding, with
// seeded content.
#ifndef ZVT_BENCH_BENCH_IMAGES_H
#define ZVT_BENCH_BENCH_IMAGES_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "zvt_types.h"

namespace zvt_bench {

struct Frame {
    std::vector<uint8_t> buf;
    QimrImage img{};
    uint8_t* y() { return img.ppu8Plane[0]; }
    uint8_t* vu() { return img.ppu8Plane[1]; }
};

// YUYV, RGBA8888, NV21 (V, U pairs at the luma pitch) or I420; the bytes start zeroed. Moving the
// frame keeps the planes where they are.
inline Frame make_frame(uint32_t format, int w, int h) {
    Frame f;
    const size_t luma = size_t(w) * h;
    size_t bytes = 0;
    switch (format) {
        case QIMR_PAF_YUYV: bytes = 2 * luma; break;
        case QIMR_PAF_RGBA8888: bytes = 4 * luma; break;
        case QIMR_PAF_NV21:
        case QIMR_PAF_I420: bytes = luma + luma / 2; break;
        default: break;
    }
    f.buf.resize(bytes);
    f.img.u32PixelFormat = format;
    f.img.i32Width = w;
    f.img.i32Height = h;
    uint8_t* p = f.buf.data();
    f.img.ppu8Plane[0] = p;
    switch (format) {
        case QIMR_PAF_YUYV: f.img.pi32Pitch[0] = 2 * w; break;
        case QIMR_PAF_RGBA8888: f.img.pi32Pitch[0] = 4 * w; break;
        case QIMR_PAF_NV21:
            f.img.pi32Pitch[0] = f.img.pi32Pitch[1] = w;
            f.img.ppu8Plane[1] = p + luma;
            break;
        case QIMR_PAF_I420:
            f.img.pi32Pitch[0] = w;
            f.img.pi32Pitch[1] = f.img.pi32Pitch[2] = w / 2;
            f.img.ppu8Plane[1] = p + luma;
            f.img.ppu8Plane[2] = p + luma + luma / 4;
            break;
        default: break;
    }
    return f;
}

// Linear congruential bytes: bits 16..23 of each step.
inline void fill_lcg(std::vector<uint8_t>& buf, uint32_t seed) {
    for (auto& b : buf) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
}

// Top byte of each Mersenne Twister draw.
inline void fill_mt(std::vector<uint8_t>& buf, uint32_t seed) {
    std::mt19937 gen(seed);
    for (auto& b : buf) b = uint8_t(gen() >> 24);
}

}  // namespace zvt_bench

#endif
