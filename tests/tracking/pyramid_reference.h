// Brute-force 5x5 Gaussian pyramid-down straight from the formula, for comparisons.
#ifndef ZVT_TESTS_TRACKING_PYRAMID_REFERENCE_H
#define ZVT_TESTS_TRACKING_PYRAMID_REFERENCE_H

#include <cstdint>
#include <vector>

namespace zvt_test {

// Reflection without repeating the edge, applied until the index lies inside.
inline int reflect101(int i, int n) {
    if (n == 1) return 0;
    for (;;) {
        if (i < 0) {
            i = -i;
        } else if (i >= n) {
            i = 2 * (n - 1) - i;
        } else {
            return i;
        }
    }
}

// dst(x, y) = (sum k(i) k(j) src(2x + i - 2, 2y + j - 2) + 128) >> 8, k = 1 4 6 4 1.
inline std::vector<uint8_t> pyr_down_reference(const std::vector<uint8_t>& src, int w, int h) {
    static const int k[5] = {1, 4, 6, 4, 1};
    const int wd = (w + 1) / 2, hd = (h + 1) / 2;
    std::vector<uint8_t> dst(size_t(wd) * hd);
    for (int y = 0; y < hd; ++y) {
        for (int x = 0; x < wd; ++x) {
            int sum = 0;
            for (int j = 0; j < 5; ++j)
                for (int i = 0; i < 5; ++i)
                    sum += k[i] * k[j] *
                           src[size_t(reflect101(2 * y + j - 2, h)) * w + reflect101(2 * x + i - 2, w)];
            dst[size_t(y) * wd + x] = uint8_t((sum + 128) >> 8);
        }
    }
    return dst;
}

}  // namespace zvt_test

#endif
