// Byte layout of a projected image-and-mask block, shared by its allocator and its size function.
#ifndef ZVT_STITCHENGINE_ZVT_IMAGE_MASK_BLOCK_LAYOUT_H
#define ZVT_STITCHENGINE_ZVT_IMAGE_MASK_BLOCK_LAYOUT_H

#include <cstdint>

#include "zvt_compositing.h"

namespace zvt::stitch {

struct SBMBlockLayout {
    int64_t luma;        // bytes of plane 0 (the whole plane for packed formats)
    int64_t chroma1;     // plane 1
    int64_t chroma2;     // plane 2 (I420)
    int64_t maskHeader;  // offset of the MMBitMask header from the block start
    int64_t maskPitch;
    int64_t end;         // first byte after the mask bits
    bool pixelRoom;      // the format gets pixels
};

// 4:2:0 formats whose chroma needs even sides.
constexpr bool sbm_is_420(uint32_t f) {
    return f == QIMR_PAF_I420 || f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21;
}

// Layout for a w x h rectangle (both >= 0).
inline SBMBlockLayout sbm_block_layout(int64_t w, int64_t h, uint32_t f) {
    SBMBlockLayout l{};
    const int64_t n = w * h;
    switch (f) {
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21: l.luma = n; l.chroma1 = n / 2; l.pixelRoom = true; break;
        case QIMR_PAF_I420: l.luma = n; l.chroma1 = n / 4; l.chroma2 = n / 4; l.pixelRoom = true; break;
        case QIMR_PAF_YUYV:
        case QIMR_PAF_YVYU: l.luma = 2 * n; l.pixelRoom = true; break;
        default: break;
    }
    const int64_t pixelsEnd = int64_t(sizeof(QimrImage)) + l.luma + l.chroma1 + l.chroma2;
    constexpr int64_t a = alignof(MMBitMask);
    l.maskHeader = (pixelsEnd + a - 1) / a * a;
    l.maskPitch = ((w + 31) / 32) * 4;
    l.end = l.maskHeader + int64_t(sizeof(MMBitMask)) + l.maskPitch * h;
    return l;
}

// Where a sphere projection keeps its two position lines in its block: after the layout the block
// would have with packed pixels (2 w h bytes), whatever the format.
inline int64_t sbm_position_lines_offset(int64_t w, int64_t h) { return sbm_block_layout(w, h, QIMR_PAF_YUYV).end; }

}  // namespace zvt::stitch

#endif
