// 2:1 reduction of packed 4:2:2 luma into a grey image with the 3x3 binomial kernel
// [1 2 1] x [1 2 1] / 16, rounded (+8, >> 4).
#include <cstdint>

#include "image/luma_formats.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

uint32_t MPL_PyrDown_Gauss3x3_422CtoGray(const QimrImage* source, const QimrPoint* origin,
                                         QimrImage* destination) {
    if (!source || !destination) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (destination->u32PixelFormat != QIMR_PAF_GRAY) {
        ZVT_LOGE("pDstImage pixel format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    const int32_t w = destination->i32Width, h = destination->i32Height;
    if (int64_t(source->i32Width) < 2 * int64_t(w) || int64_t(source->i32Height) < 2 * int64_t(h)) {
        ZVT_LOGE("Image size error.\n");
        return MERR_INVALID_PARAM;
    }
    const uint32_t sf = source->u32PixelFormat;
    if (sf < QIMR_PAF_YUYV || sf > QIMR_PAF_VYUY) {
        ZVT_LOGE("pSrcImage pixel format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    // A destination without columns forms nothing (the last-column rule would still read one).
    if (w < 1 || h < 1) return MERR_NONE;

    const int32_t ox = origin ? origin->x : 0, oy = origin ? origin->y : 0;
    const int32_t pitch = source->pi32Pitch[0];
    const uint8_t* base = source->ppu8Plane[0] + ptrdiff_t(oy) * pitch + 2 * ptrdiff_t(ox) +
                          (zvt::img::packed_luma_at_odd_bytes(sf) ? 1 : 0);
    auto row = [&](int32_t j) { return base + ptrdiff_t(j) * pitch; };
    uint8_t* out = destination->ppu8Plane[0];
    for (int32_t r = 0; r < h; ++r) {
        // The last row folds its lower neighbour onto its upper one (weights 2, 2). A single row
        // reads row 2 as it is, where the source window has one.
        int32_t below = 2 * r + 2;
        if (r == h - 1 && (h >= 2 || oy + 2 >= source->i32Height)) below = 2 * r;
        const uint8_t* r0 = row(2 * r);
        const uint8_t* r1 = row(2 * r + 1);
        const uint8_t* r2 = row(below);
        for (int32_t c = 0; c < w; ++c) {
            const int32_t c0 = 2 * c, c1 = 2 * c + 1, c2 = c == w - 1 ? 2 * c : 2 * c + 2;
            auto col = [&](const uint8_t* p, int32_t i) { return int32_t(p[2 * i]); };
            auto h3 = [&](const uint8_t* p) { return col(p, c0) + 2 * col(p, c1) + col(p, c2); };
            out[c] = uint8_t((h3(r0) + 2 * h3(r1) + h3(r2) + 8) >> 4);
        }
        out += w;  // packed rows: the destination's pitch is not consulted
    }
    return MERR_NONE;
}
