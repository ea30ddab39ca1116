// Q20 angle and magnitude tables of the gradient maps, built once from their rules on first use.
#ifndef ZVT_VISION_GRADIENT_TABLES_H
#define ZVT_VISION_GRADIENT_TABLES_H

#include <cstdint>

constexpr int32_t kAtanTableQ20Size = 65536;
constexpr int32_t kSqrtTableQ20Size = 32896;
constexpr int32_t kPiQ20 = 3294199;       // pi in q20
constexpr int32_t kHalfBinQ20 = 524288;   // 0.5 in q20

// Entry a * 256 + b (a, b in 0..255) is atan2(a, b) in q20, rounded half up.
const int32_t* mcvAtanTableQ20();
// Entry M * (M + 1) / 2 + m (0 <= m <= M <= 255) is sqrt(M^2 + m^2) in q20, rounded half up.
const int32_t* mcvSqrtTableQ20();

#endif
