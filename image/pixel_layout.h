// Pixel layouts of the image descriptor: which family a format code belongs to, its chroma order
// and the size of a pixel block of the library's own. Shared by the descriptor, copy and crop code.
#ifndef ZVT_IMAGE_PIXEL_LAYOUT_H
#define ZVT_IMAGE_PIXEL_LAYOUT_H

#include <cstdint>

#include "zvt_types.h"

namespace zvt::img {

enum class Family : uint8_t {
    Unknown,
    Gray,       // 0x701
    Plana411,   // 0x601, 0x605: three planes, chroma w/2 x h/2
    Plana4X0,   // 0x801, 0x802, 0x803: luma plane and one plane of interleaved pairs
    Chunky422,  // 0x501-0x509
    Plana422,   // 0x602, 0x603, 0x606, 0x607
    Plana444,   // 0x604, 0x608
    RGB16,      // 0x101, 0x105
    RGB24,      // 0x201, 0x204
    SP16Unit,   // 0xc01
    RGB32,      // 0x301-0x304: known codes without a layout of the descriptor's own
};

constexpr Family family_of(uint32_t f) {
    switch (f) {
        case QIMR_PAF_GRAY: return Family::Gray;
        case QIMR_PAF_I420:
        case QIMR_PAF_YV12: return Family::Plana411;
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21:
        case QIMR_PAF_LPI422H: return Family::Plana4X0;
        case QIMR_PAF_I422V:
        case QIMR_PAF_I422H:
        case QIMR_PAF_YV16V:
        case QIMR_PAF_YV16H: return Family::Plana422;
        case QIMR_PAF_I444:
        case QIMR_PAF_YV24: return Family::Plana444;
        case QIMR_PAF_RGB16:
        case QIMR_PAF_RGB16_2: return Family::RGB16;
        case QIMR_PAF_BGR888:
        case QIMR_PAF_RGB888: return Family::RGB24;
        case QIMR_PAF_SP16UNIT: return Family::SP16Unit;
        case QIMR_PAF_RGB32_1:
        case QIMR_PAF_BGRA8888:
        case QIMR_PAF_RGB32_3:
        case QIMR_PAF_RGBA8888: return Family::RGB32;
        default: break;
    }
    if (f >= QIMR_PAF_YUYV && f <= QIMR_PAF_YYUV) return Family::Chunky422;
    return Family::Unknown;
}

constexpr bool is_semi_planar_420(uint32_t f) { return f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21; }
constexpr bool is_vertical_422(uint32_t f) { return f == QIMR_PAF_I422V || f == QIMR_PAF_YV16V; }
constexpr bool is_horizontal_422(uint32_t f) { return f == QIMR_PAF_I422H || f == QIMR_PAF_YV16H; }

// Formats whose first chroma position (plane 1, or the first chroma byte of a group) holds V.
constexpr bool v_first(uint32_t f) {
    switch (f) {
        case QIMR_PAF_YV12:
        case QIMR_PAF_YV16V:
        case QIMR_PAF_YV16H:
        case QIMR_PAF_YV24:
        case QIMR_PAF_NV21:
        case QIMR_PAF_LPI422H:
        case QIMR_PAF_YVYU:
        case QIMR_PAF_VYUY:
        case QIMR_PAF_YVYU2:
        case QIMR_PAF_VYUY2: return true;
        default: return false;
    }
}

// Bytes per pixel of plane 0 rows (the luma plane or the only plane).
constexpr int64_t plane0_bytes_per_pixel(Family fam) {
    switch (fam) {
        case Family::Chunky422:
        case Family::RGB16: return 2;
        case Family::RGB24: return 3;
        default: return 1;
    }
}

// Bytes of a pixel block of the library's own for a descriptor of height h and pitch 0 p0, in 64
// bits. Layouts that halve the chroma rows reserve ceil(h/2) of them, as many as the converters
// write for an odd height (and for three planes plane 2 starts after that many U rows); even
// heights give the table sizes. -1 for a format without a block.
constexpr int64_t block_bytes(uint32_t f, int64_t h, int64_t p0) {
    const int64_t halfRows = (h + 1) / 2;
    switch (family_of(f)) {
        case Family::Gray:
        case Family::Chunky422:
        case Family::RGB16:
        case Family::RGB24:
        case Family::RGB32: return h * p0;
        case Family::Plana411: {
            const int64_t table = (3 * h * p0) / 2;
            const int64_t ceilRows = p0 * h + 2 * (p0 >> 1) * halfRows;
            return (h & 1) && ceilRows > table ? ceilRows : table;
        }
        case Family::Plana4X0:
            if (f == QIMR_PAF_LPI422H) return 2 * h * p0;
            return p0 * h + p0 * halfRows;
        case Family::Plana422:
            if (is_vertical_422(f) && (h & 1)) return p0 * h + 2 * p0 * halfRows;
            return 2 * h * p0;
        case Family::SP16Unit: return 2 * h * p0;
        case Family::Plana444: return 3 * h * p0;
        default: return -1;
    }
}

constexpr bool fits_i32_size(int64_t v) { return v >= 0 && v <= INT32_MAX; }

}  // namespace zvt::img

#endif
