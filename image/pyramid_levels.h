// Level sizes of the grey pyramids, the scales that take the 2x2 form and the level-range check
// shared by the pyramid operations.
#ifndef ZVT_IMAGE_PYRAMID_LEVELS_H
#define ZVT_IMAGE_PYRAMID_LEVELS_H

#include <cstdint>

namespace zvt::img {

struct LevelSize {
    int32_t w, h, pitch;
};

// Arithmetic shift that stays defined for any count.
constexpr int32_t shr(int32_t v, int32_t n) {
    return n >= 31 ? (v < 0 ? -1 : 0) : (n <= 0 ? v : v >> n);
}

// a * (v / a), and the pitch rounded up to a multiple of a when the width would not fit.
constexpr int32_t align_down(int32_t v, int32_t a) { return a * (v / a); }
constexpr int32_t align_up(int64_t v, int32_t a) { return int32_t(a * ((v + a - 1) / a)); }

// Scales within 0.25 of 2 (bounds exclusive) take the 2x2 form.
constexpr bool is_2x2_scale(float scale) {
    const double d = double(scale) - 2.0;
    return d > -0.25 && d < 0.25;
}

// 2x2 form: level f straight from the base, every later level from the one before.
constexpr LevelSize level_2x2(int32_t w, int32_t h, int32_t pitch, int32_t shift, int32_t aW,
                              int32_t aH, int32_t aP) {
    LevelSize s{align_down(shr(w, shift), aW), align_down(shr(h, shift), aH), 0};
    const int32_t q = shr(pitch, shift);
    s.pitch = align_down(q, aP);
    if (s.w > s.pitch) s.pitch = align_up(q, aP);
    return s;
}

// A range first..last that names entries below the array start.
constexpr bool range_below_zero(int32_t first, int32_t last) { return first < 0 && first <= last; }

}  // namespace zvt::img

#endif
