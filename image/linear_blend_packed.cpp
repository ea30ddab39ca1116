// Linear blend of packed 4:2:2 images, one 4-byte group (two pixels) at a time: the two luma bytes
// follow the ramp, the two chroma bytes are averaged. Groups of two images whose left edges differ
// in parity are out of phase by one pixel; for the plain orders the chroma bytes are then paired
// with their namesakes in the other image's group.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/blend_rows.h"
#include "image/linear_blend_internal.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

struct PackedLayout {
    int luma[2];    // byte of the first and second luma sample of a group
    int chroma[2];  // the two chroma bytes
    bool swapped;   // 0x505-0x508: the first luma byte holds the group's second pixel
};

PackedLayout layout_of(uint32_t f) {
    switch (f) {
        case QIMR_PAF_YUYV:
        case QIMR_PAF_YVYU: return {{0, 2}, {1, 3}, false};
        case QIMR_PAF_YUYV2:
        case QIMR_PAF_YVYU2: return {{0, 2}, {1, 3}, true};
        case QIMR_PAF_UYVY:
        case QIMR_PAF_VYUY: return {{1, 3}, {0, 2}, false};
        case QIMR_PAF_UYVY2:
        case QIMR_PAF_VYUY2: return {{1, 3}, {0, 2}, true};
        default: return {{0, 1}, {2, 3}, false};  // YYUV
    }
}

}  // namespace

namespace zvt::img {

uint32_t blend_packed_422(const QimrImage* image1, const QimrImage* image2, const QimrRect* rect1,
                          const QimrRect* rect2, QimrImage* dst, bool vertical, int32_t init,
                          MMemMgr hMem) {
    const uint32_t f = image1->u32PixelFormat;
    if (!blend_fits(image1, image2, rect1, rect2, dst, init)) return MERR_INVALID_PARAM;
    const int32_t w = std::min(rect1->right - rect1->left, rect2->right - rect2->left);
    const int32_t h = std::min(rect1->bottom - rect1->top, rect2->bottom - rect2->top);
    if (w == 0 || (w & 1)) {
        ZVT_LOGE(vertical ? "LinearBlend422Chunky_Vertical i32Width error.\n"
                          : "LinearBlend4x0Plane_Horizontal i32Width error.\n");
        // Half a pixel pair cannot be blended: an odd width is an error, an empty one is not.
        return w == 0 ? MERR_NONE : MERR_INVALID_PARAM;
    }
    if (h == 0) {
        if (vertical) ZVT_LOGE("LinearBlend422Chunky_Vertical i32Height==0 error.\n");
        return MERR_NONE;  // no rows: nothing to read, and the planes may be empty
    }
    const bool inPhase = ((rect1->left ^ rect2->left) & 1) == 0;
    const bool singleRow = vertical && h == 1;  // every byte is the plain mean, whatever it holds
    if (!inPhase && !singleRow) {
        if (f >= QIMR_PAF_YUYV2 && f <= QIMR_PAF_VYUY2) {
            ZVT_LOGE("Not support no aligned 422chunky2 format");
            return MERR_UNSUPPORTED_FORMAT;
        }
        if (f == QIMR_PAF_YYUV) {
            ZVT_LOGE("Not support no aligned YYUV format");
            return MERR_UNSUPPORTED_FORMAT;
        }
    }
    if (init) {
        const uint32_t r = reinit_blend_destination(dst, w, h, 2 * w, hMem);
        if (r != MERR_NONE) return r;
    }
    if (!image1->ppu8Plane[0] || !image2->ppu8Plane[0] || !dst->ppu8Plane[0]) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const uint8_t* a = image1->ppu8Plane[0] + ptrdiff_t(rect1->top) * image1->pi32Pitch[0] + 2 * ptrdiff_t(rect1->left);
    const uint8_t* b = image2->ppu8Plane[0] + ptrdiff_t(rect2->top) * image2->pi32Pitch[0] + 2 * ptrdiff_t(rect2->left);
    uint8_t* out = dst->ppu8Plane[0];
    const int32_t pa = image1->pi32Pitch[0], pb = image2->pi32Pitch[0], po = dst->pi32Pitch[0];
    if (singleRow) {
        mean_row(a, b, out, 2 * w);
        return MERR_NONE;
    }
    uint32_t* t = nullptr;
    if (!vertical && !(t = alloc_q23_table(w, hMem))) return MERR_NO_MEMORY;

    const PackedLayout lay = layout_of(f);
    const uint32_t step = vertical ? q22_step(h) : 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* ra = a + ptrdiff_t(y) * pa;
        const uint8_t* rb = b + ptrdiff_t(y) * pb;
        uint8_t* ro = out + ptrdiff_t(y) * po;
        const uint32_t w2 = uint32_t(y) * step, w1 = kOneQ22 - w2;
        for (int32_t k = 0; k < w / 2; ++k) {
            // Read both groups whole first: the destination may be one of the inputs.
            uint8_t ga[4], gb[4], go[4];
            std::memcpy(ga, ra + 4 * k, 4);
            std::memcpy(gb, rb + 4 * k, 4);
            for (int j = 0; j < 2; ++j) {
                const int at = lay.luma[j];
                if (vertical) {
                    go[at] = uint8_t((w1 * ga[at] + w2 * gb[at] + (kOneQ22 >> 1)) >> 22);
                } else {
                    const int32_t c = 2 * k + (lay.swapped ? 1 - j : j);
                    go[at] = uint8_t((t[c] * gb[at] + t[w - 1 - c] * ga[at] + (kOneQ23 >> 1)) >> 23);
                }
            }
            const int c0 = lay.chroma[0], c1 = lay.chroma[1];
            if (inPhase) {
                go[c0] = uint8_t((ga[c0] + gb[c0]) >> 1);
                go[c1] = uint8_t((ga[c1] + gb[c1]) >> 1);
            } else {
                go[c0] = uint8_t((gb[c1] + ga[c0]) >> 1);
                go[c1] = uint8_t((gb[c0] + ga[c1]) >> 1);
            }
            std::memcpy(ro + 4 * k, go, 4);
        }
    }
    if (t) MMemFree(hMem, t);
    return MERR_NONE;
}

}  // namespace zvt::img
