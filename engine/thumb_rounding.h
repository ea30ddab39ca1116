// Roundings of the thumbnail's rectangles: every edge lands on an even pixel so that the 4:2:0
// chroma of the thumbnail stays aligned.
#ifndef ZVT_ENGINE_THUMB_ROUNDING_H
#define ZVT_ENGINE_THUMB_ROUNDING_H

#include <cstdint>

#include "platform/fixed_point.h"

namespace zvt::thumb {

// Even toward zero (an odd value moves one step toward 0).
constexpr int32_t even(int32_t v) { return (v / 2) * 2; }
// ((v + 1) / 2) * 2, the division truncating: the next even value above an odd positive one.
constexpr int32_t up_even(int32_t v) { return int32_t((int64_t(v) + 1) / 2 * 2); }
// Truncated toward zero, then even toward zero.
inline int32_t even_t(double v) { return even(sat_i32(v)); }
// The smallest even integer not below v for positive v; less than 0.001 above an integer counts as
// that integer.
inline int32_t even_up(double v) { return up_even(sat_i32(v + 0.999)); }

}  // namespace zvt::thumb

#endif
