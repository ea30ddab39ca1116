// Reference for the bilinear resizers, written from their rules: 16.16 positions from 0 stepping
// by (n << 16) / d, clamped in place to (n - 2) << 16 once they reach (n - 1) << 16; 8-bit weight
// ((i + 1) << 16 - x) >> 8; rows s0 * w + s1 * (256 - w); result (a * wy + b * (256 - wy)) >> 16
// truncated.
#ifndef ZVT_TESTS_BILINEAR_REFERENCE_H
#define ZVT_TESTS_BILINEAR_REFERENCE_H

#include <cstdint>
#include <vector>

namespace zvt_test {

inline std::vector<int32_t> ref_positions(int32_t n, int32_t d) {
    const int64_t step = (int64_t(n) * 65536) / d;
    const int64_t limit = int64_t(n - 1) * 65536;
    int64_t acc = 0;
    std::vector<int32_t> out;
    for (int32_t j = 0; j < d; ++j) {
        if (acc >= limit) acc = int64_t(n - 2) * 65536;
        out.push_back(int32_t(acc));
        acc += step;
    }
    return out;
}

inline int32_t ref_index(int32_t x) { return x / 65536; }
inline int32_t ref_weight(int32_t x) { return ((ref_index(x) + 1) * 65536 - x) / 256; }

// Bilinear value from sample(row, index) at 16.16 position (x, y).
template <class Sample>
uint8_t ref_bilinear(Sample sample, int32_t x, int32_t y) {
    const int32_t i = ref_index(x), wx = ref_weight(x);
    const int32_t sl = ref_index(y), wy = ref_weight(y);
    auto h = [&](int32_t r) { return sample(r, i) * wx + sample(r, i + 1) * (256 - wx); };
    return uint8_t((h(sl) * wy + h(sl + 1) * (256 - wy)) >> 16);
}

}  // namespace zvt_test

#endif
