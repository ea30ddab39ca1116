// Format groups of the luminance operations: which codes have a full-resolution 8-bit luma plane 0.
#ifndef ZVT_IMAGE_LUMA_FORMATS_H
#define ZVT_IMAGE_LUMA_FORMATS_H

#include <cstdint>

#include "zvt_types.h"

namespace zvt::img {

// Grey, the planar codes 0x601-0x608 and the semi-planar codes 0x801-0x804: plane 0 is luma.
constexpr bool has_luma_plane0(uint32_t f) {
    return f == QIMR_PAF_GRAY || (f >= QIMR_PAF_I420 && f <= QIMR_PAF_YV24) ||
           (f >= QIMR_PAF_NV12 && f <= QIMR_PAF_LPI422H2);
}

// The luma table and matching operations take the luma-plane codes but LPI422H2.
constexpr bool has_table_luma_plane(uint32_t f) {
    return has_luma_plane0(f) && f != QIMR_PAF_LPI422H2;
}

// Packed 4:2:2 in the four orders and both byte variants; YYUV is not one of them.
constexpr bool is_packed_422(uint32_t f) { return f >= QIMR_PAF_YUYV && f <= QIMR_PAF_VYUY2; }

// Packed 4:2:2 orders whose luma sits at the odd bytes (U Y V Y and V Y U Y, both byte variants).
constexpr bool packed_luma_at_odd_bytes(uint32_t f) {
    return f == QIMR_PAF_UYVY || f == QIMR_PAF_VYUY || f == QIMR_PAF_UYVY2 || f == QIMR_PAF_VYUY2;
}

// Packed 4:2:2 orders whose luma sits at the even bytes (Y U Y V and Y V Y U, both byte variants).
constexpr bool packed_luma_at_even_bytes(uint32_t f) {
    return f == QIMR_PAF_YUYV || f == QIMR_PAF_YVYU || f == QIMR_PAF_YUYV2 || f == QIMR_PAF_YVYU2;
}

// How a format keeps pixel x's luma in a row of plane 0.
enum class LumaGroup { None, Plane, PackedEven, PackedOdd, Yyuv };

constexpr LumaGroup luma_group(uint32_t f) {
    if (has_luma_plane0(f)) return LumaGroup::Plane;
    if (packed_luma_at_even_bytes(f)) return LumaGroup::PackedEven;
    if (packed_luma_at_odd_bytes(f)) return LumaGroup::PackedOdd;
    if (f == QIMR_PAF_YYUV) return LumaGroup::Yyuv;
    return LumaGroup::None;
}

}  // namespace zvt::img

#endif
