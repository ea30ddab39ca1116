// Shared numeric helpers: one saturating float-to-integer conversion (x86 and ARM disagree on
// out-of-range values, so nothing converts with a bare cast) and rounding shifts.
#ifndef ZVT_PLATFORM_FIXED_POINT_H
#define ZVT_PLATFORM_FIXED_POINT_H

#include <cmath>
#include <cstdint>
#include <limits>

namespace zvt {

// Truncates toward zero and saturates to T's range; NaN gives 0. This is what the target's
// float-to-integer instruction does, so results match on every host.
template <typename T, typename F>
constexpr T saturate_cast(F v) {
    static_assert(std::numeric_limits<T>::is_integer, "integer target");
    if (v != v) return T(0);
    constexpr F lo = F(std::numeric_limits<T>::min());
    // max() may not be exactly representable in F: compare against the power of two above it.
    constexpr F hi_excl = F(2) * F(std::numeric_limits<T>::max() / 2 + 1);
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi_excl) return std::numeric_limits<T>::max();
    return T(v);
}

inline int32_t sat_i32(float v) { return saturate_cast<int32_t>(v); }
inline int32_t sat_i32(double v) { return saturate_cast<int32_t>(v); }
inline uint32_t sat_u32(float v) { return saturate_cast<uint32_t>(v); }
inline uint32_t sat_u32(double v) { return saturate_cast<uint32_t>(v); }

// Clamps an integer into [0, 255].
constexpr uint8_t clamp_u8(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Clamps a 64-bit integer (a sum or difference of two int32_t) into the int32_t range.
constexpr int32_t clamp_i32(int64_t v) {
    constexpr int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    return int32_t(v < lo ? lo : (v > hi ? hi : v));
}

// Arithmetic right shift with rounding half up: (v + 2^(s-1)) >> s, computed without overflow.
constexpr int32_t round_shift(int32_t v, int s) {
    return int32_t((int64_t(v) + (int64_t(1) << (s - 1))) >> s);
}

// Wrapping 32-bit sum, defined where the signed sum would overflow.
constexpr int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

}  // namespace zvt

#endif
