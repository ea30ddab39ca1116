// Small helpers of the luminance, pyramid, match and blend tests: format codes as text, textures
// and pyramids (seeded bytes, plane descriptors and the test heap come from tests/support).
#ifndef ZVT_TESTS_IMAGE_GREY_TEST_IMAGES_H
#define ZVT_TESTS_IMAGE_GREY_TEST_IMAGES_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/test_heap.h"
#include "support/test_images.h"
#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_types.h"

namespace zvt_test {

// Hex text of a format code (stream manipulators trip the ARM sanitizer build on Thumb addresses).
inline std::string hex(uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    do s.insert(s.begin(), digits[v & 15]), v >>= 4;
    while (v);
    return "0x" + s;
}

// Textured grey picture: value noise of four octaves (cells of 32, 16, 8 and 4 pixels), so that
// every pyramid level keeps structure and a displacement has one clear minimum.
inline std::vector<uint8_t> texture(int32_t w, int32_t h, uint32_t seed) {
    std::vector<float> acc(size_t(w) * h, 0.0f);
    std::mt19937 gen(seed);
    const int32_t cells[4] = {32, 16, 8, 4};
    const float amps[4] = {90.0f, 60.0f, 40.0f, 25.0f};
    for (int o = 0; o < 4; ++o) {
        const int32_t c = cells[o], gw = w / c + 2, gh = h / c + 2;
        std::vector<float> grid(size_t(gw) * gh);
        for (auto& v : grid) v = float(gen() % 1000) / 999.0f - 0.5f;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const int32_t gx = x / c, gy = y / c;
                const float fx = float(x % c) / float(c), fy = float(y % c) / float(c);
                const float top = grid[gy * gw + gx] * (1 - fx) + grid[gy * gw + gx + 1] * fx;
                const float bot = grid[(gy + 1) * gw + gx] * (1 - fx) + grid[(gy + 1) * gw + gx + 1] * fx;
                acc[size_t(y) * w + x] += amps[o] * (top * (1 - fy) + bot * fy);
            }
    }
    std::vector<uint8_t> out(acc.size());
    for (size_t i = 0; i < acc.size(); ++i) {
        const float v = 128.0f + acc[i];
        out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : int(v));
    }
    return out;
}

// A grey pyramid of levels 0..last over a w x h picture, built as the library's callers do (2x2
// form, alignments 4, 2, 4); released with the object.
class TestPyramid {
public:
    TestPyramid(const uint8_t* pixels, int32_t w, int32_t h, int32_t pitch, int32_t last)
        : last_(last), levels_(size_t(last) + 1, nullptr) {
        QimrImage src = wrap_plane(QIMR_PAF_GRAY, w, h, pitch, const_cast<uint8_t*>(pixels));
        ok_ = MPL_AllocPyramid2x2(levels_.data(), w, h, w, 0, last, QIMR_PAF_GRAY, 4, 2, 4, nullptr) == 0 &&
              MPL_InitializePyramid2x2(&src, levels_.data(), 0, last, nullptr) == 0;
    }
    ~TestPyramid() { MPL_ReleasePyramid(nullptr, levels_.data(), 0, last_); }
    TestPyramid(const TestPyramid&) = delete;
    TestPyramid& operator=(const TestPyramid&) = delete;
    bool ok() const { return ok_; }
    QimrPyramid get() { return levels_.data(); }
    QimrImage* level(int32_t l) { return levels_[size_t(l)]; }

private:
    int32_t last_;
    std::vector<QimrImage*> levels_;
    bool ok_ = false;
};

// Two w x h crops of one texture, the second's origin (dx, dy) from the first's: under (dx, dy)
// pixel (x + dx, y + dy) of the first meets pixel (x, y) of the second.
struct ShiftedPair {
    std::vector<uint8_t> a, b;
};

inline ShiftedPair shifted_pair(int32_t w, int32_t h, int32_t dx, int32_t dy, uint32_t seed,
                                int32_t margin = 96) {
    const int32_t tw = w + 2 * margin, th = h + 2 * margin;
    const auto t = texture(tw, th, seed);
    ShiftedPair p{std::vector<uint8_t>(size_t(w) * h), std::vector<uint8_t>(size_t(w) * h)};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            p.a[size_t(y) * w + x] = t[size_t(y + margin) * tw + x + margin];
            p.b[size_t(y) * w + x] = t[size_t(y + margin + dy) * tw + x + margin + dx];
        }
    return p;
}

// A shifted pair and the grey pyramids of levels 0..last over its two pictures.
struct PyramidPair {
    ShiftedPair px;
    TestPyramid p1, p2;
    PyramidPair(int w, int h, int dx, int dy, int last, uint32_t seed)
        : px(shifted_pair(w, h, dx, dy, seed)),
          p1(px.a.data(), w, h, w, last),
          p2(px.b.data(), w, h, w, last) {}
};

}  // namespace zvt_test

#endif
