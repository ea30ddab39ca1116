// Seeded random content for test planes and a descriptor over one caller-owned plane.
#ifndef ZVT_TESTS_TEST_IMAGES_H
#define ZVT_TESTS_TEST_IMAGES_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "zvt_types.h"

namespace zvt_test {

// Each byte the low eight bits of one draw.
inline void fill_low_bytes(std::mt19937& gen, std::vector<uint8_t>& v) {
    for (auto& b : v) b = uint8_t(gen());
}

// Each byte the top eight bits of one draw.
inline void fill_high_bytes(std::mt19937& gen, std::vector<uint8_t>& v) {
    for (auto& b : v) b = uint8_t(gen() >> 24);
}

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    fill_low_bytes(gen, v);
    return v;
}

inline std::vector<uint8_t> random_high_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    fill_high_bytes(gen, v);
    return v;
}

// Plane 0 only; the other planes stay null.
inline QimrImage wrap_plane(uint32_t fmt, int32_t w, int32_t h, int32_t pitch, uint8_t* p) {
    QimrImage img{};
    img.u32PixelFormat = fmt;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = p;
    img.pi32Pitch[0] = pitch;
    return img;
}

// An image that owns its bytes.
struct OwnedImage {
    std::vector<uint8_t> buf;
    QimrImage img{};
};

// NV21 of seeded random bytes, both planes at `pitch`, the chroma rows right after the luma rows.
inline OwnedImage random_nv21(int32_t w, int32_t h, int32_t pitch, uint32_t seed) {
    OwnedImage f;
    f.buf = random_bytes(size_t(pitch) * h * 3 / 2, seed);
    f.img.u32PixelFormat = QIMR_PAF_NV21;
    f.img.i32Width = w;
    f.img.i32Height = h;
    f.img.ppu8Plane[0] = f.buf.data();
    f.img.ppu8Plane[1] = f.buf.data() + size_t(pitch) * h;
    f.img.pi32Pitch[0] = f.img.pi32Pitch[1] = pitch;
    return f;
}

}  // namespace zvt_test

#endif
