// Grey test images for the feature detectors and descriptors: seeded textures with structure at
// several scales (blurred noise), so that corners and descriptor tests see real gradients.
#ifndef ZVT_TESTS_REGISTRATION_FEATURE_IMAGES_H
#define ZVT_TESTS_REGISTRATION_FEATURE_IMAGES_H

#include <cstdint>
#include <random>
#include <vector>

namespace zvt_test {

struct GreyImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> pixels;
    uint8_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * stride + x]; }
    uint8_t& at(int32_t x, int32_t y) { return pixels[size_t(y) * stride + x]; }
};

// Noise blurred by a 3x3 box (blur passes), mixed with a little fresh noise; pad columns hold junk.
inline GreyImage textured_image(int32_t w, int32_t h, uint32_t seed, int32_t pad = 0, int32_t blur = 2) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(0, 255);
    std::vector<int> a(size_t(w) * h);
    for (int& v : a) v = d(gen);
    for (int pass = 0; pass < blur; ++pass) {
        std::vector<int> b(a.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int s = 0, n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                        s += a[size_t(yy) * w + xx];
                        ++n;
                    }
                b[size_t(y) * w + x] = s / n;
            }
        a.swap(b);
    }
    GreyImage img;
    img.width = w;
    img.height = h;
    img.stride = w + pad;
    img.pixels.assign(size_t(img.stride) * h, 0xA5);
    std::uniform_int_distribution<int> jitter(-6, 6);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = (a[size_t(y) * w + x] - 128) * 3 + 128 + jitter(gen);
            img.at(x, y) = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    return img;
}

inline GreyImage flat_image(int32_t w, int32_t h, uint8_t value) {
    GreyImage img;
    img.width = w;
    img.height = h;
    img.stride = w;
    img.pixels.assign(size_t(w) * h, value);
    return img;
}

}  // namespace zvt_test

#endif
