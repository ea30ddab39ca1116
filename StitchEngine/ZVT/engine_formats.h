// Format families of the engine's image kit.
#ifndef ZVT_STITCHENGINE_ZVT_ENGINE_FORMATS_H
#define ZVT_STITCHENGINE_ZVT_ENGINE_FORMATS_H

#include <cstdint>

#include "zvt_types.h"

namespace zvt::stitch {

// Arithmetic shift that stays defined for any count.
constexpr int32_t shr(int32_t v, int32_t n) { return n >= 31 ? (v < 0 ? -1 : 0) : (n <= 0 ? v : v >> n); }

// Luma in plane 0, one byte per pixel.
constexpr bool is_plane_luma(uint32_t f) {
    return f == QIMR_PAF_GRAY || (f >= QIMR_PAF_I420 && f <= QIMR_PAF_YV24) ||
           (f >= QIMR_PAF_NV12 && f <= QIMR_PAF_LPI422H);
}

constexpr bool is_packed_422(uint32_t f) { return f >= QIMR_PAF_YUYV && f <= QIMR_PAF_VYUY2; }

constexpr bool is_rgb(uint32_t f) {
    return f == QIMR_PAF_RGB16 || f == QIMR_PAF_RGB16_2 || f == QIMR_PAF_BGR888 || f == QIMR_PAF_RGB888 ||
           f == QIMR_PAF_BGRA8888 || f == QIMR_PAF_RGBA8888 || f == QIMR_PAF_RGBA8888_2;
}

// Every format the kit describes and releases.
constexpr bool is_kit_format(uint32_t f) { return is_plane_luma(f) || is_packed_422(f) || is_rgb(f); }

// Bytes per pixel of plane 0.
constexpr int32_t plane0_bytes_per_pixel(uint32_t f) {
    if (is_packed_422(f) || f == QIMR_PAF_RGB16 || f == QIMR_PAF_RGB16_2) return 2;
    if (f == QIMR_PAF_BGR888 || f == QIMR_PAF_RGB888) return 3;
    if (f == QIMR_PAF_BGRA8888 || f == QIMR_PAF_RGBA8888 || f == QIMR_PAF_RGBA8888_2) return 4;
    return 1;
}

}  // namespace zvt::stitch

#endif
