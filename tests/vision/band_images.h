// Grey and NV21 test images over buffers of exactly their size (pitch = width), so that a read
// or write past a plane is caught by the address sanitizer.
#ifndef ZVT_TESTS_VISION_BAND_IMAGES_H
#define ZVT_TESTS_VISION_BAND_IMAGES_H

#include <cstdint>
#include <random>
#include <vector>

#include "support/test_images.h"
#include "zvt_types.h"

namespace zvt_test {

struct TestImage {
    std::vector<uint8_t> luma;
    std::vector<uint8_t> chroma;  // NV21 only: ceil(h/2) rows of V,U pairs at the luma pitch
    QimrImage img{};

    TestImage(uint32_t format, int32_t w, int32_t h, uint8_t fill)
        : luma(size_t(w) * size_t(h), fill),
          chroma(format == QIMR_PAF_NV21 ? size_t(w) * size_t((h + 1) / 2) : 0, fill) {
        img.u32PixelFormat = format;
        img.i32Width = w;
        img.i32Height = h;
        img.ppu8Plane[0] = luma.data();
        img.pi32Pitch[0] = w;
        if (!chroma.empty()) {
            img.ppu8Plane[1] = chroma.data();
            img.pi32Pitch[1] = w;
        }
    }
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    void randomise(uint32_t seed) {
        std::mt19937 gen(seed);
        fill_high_bytes(gen, luma);
        fill_high_bytes(gen, chroma);
    }
    int32_t w() const { return img.i32Width; }
    int32_t h() const { return img.i32Height; }
    uint8_t y(int32_t x, int32_t r) const { return luma[size_t(r) * size_t(w()) + size_t(x)]; }
    uint8_t c(int32_t byte, int32_t r) const {
        return chroma[size_t(r) * size_t(w()) + size_t(byte)];
    }
};

inline uint32_t chroma_scratch_bytes(int32_t w) { return uint32_t(4 * w + w / 2) * 2u; }

}  // namespace zvt_test

#endif
