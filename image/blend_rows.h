// Row kernels of the linear blend: the Q22 vertical ramp (two weights per row), the Q23
// horizontal ramp (a weight table per plane) and the plain mean. Products of a weight and a byte
// come near 2^31, so every sum is unsigned.
#ifndef ZVT_IMAGE_BLEND_ROWS_H
#define ZVT_IMAGE_BLEND_ROWS_H

#include <cstdint>

namespace zvt::img {

constexpr uint32_t kOneQ22 = 1u << 22;
constexpr uint32_t kOneQ23 = 1u << 23;

// out[x] = (w1 * a[x] + w2 * b[x] + 2^21) >> 22, w1 + w2 = 1.0 in Q22.
void ramp_row_q22(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t n, uint32_t w1,
                  uint32_t w2);
// out[x] = (t[x] * b[x] + t[w - 1 - x] * a[x] + 2^22) >> 23 for the n = w columns of a plane.
void ramp_row_q23(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t n, const uint32_t* t);
// The first `count` columns of that ramp over w columns (a plane whose rows hold fewer).
void ramp_row_q23_head(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t count, int32_t w,
                       const uint32_t* t);
// out[x] = (a[x] + b[x]) >> 1.
void mean_row(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t n);

// Weight for image 2 at column x of a w-wide Q23 ramp: x * (2^23 / (w - 1)); w >= 2.
inline uint32_t q23_step(int32_t w) { return kOneQ23 / uint32_t(w - 1); }
inline uint32_t q22_step(int32_t h) { return kOneQ22 / uint32_t(h - 1); }

}  // namespace zvt::img

#endif
