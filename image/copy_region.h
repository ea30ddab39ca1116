// The region an image copy works on: the common size of a source and a destination rectangle,
// each of which must lie inside its image.
#ifndef ZVT_IMAGE_COPY_REGION_H
#define ZVT_IMAGE_COPY_REGION_H

#include <algorithm>
#include <cstdint>

#include "image/pixel_layout.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace zvt::img {

struct CopyRegion {
    int32_t sx, sy;  // origin in the source
    int32_t dx, dy;  // origin in the destination
    int32_t w, h;    // common size
};

// Layout classes of the copy: formats of one class share plane geometry and row addressing.
constexpr int copy_layout(uint32_t f) {
    switch (family_of(f)) {
        case Family::Gray: return 1;
        case Family::Plana411: return 2;
        case Family::Plana4X0: return f == QIMR_PAF_LPI422H ? 4 : 3;
        case Family::Plana422: return is_horizontal_422(f) ? 5 : 6;
        case Family::Plana444: return 7;
        case Family::Chunky422: return f == QIMR_PAF_YYUV ? 9 : 8;
        case Family::SP16Unit: return 10;
        default: return 0;
    }
}

// A null rectangle is the whole image; a given one must lie inside the bounds, with right >= left
// and bottom >= top.
inline bool rect_inside(const QimrRect* r, int32_t boundW, int32_t boundH) {
    if (boundW < 0 || boundH < 0) return false;
    if (!r) return true;
    return r->left >= 0 && r->top >= 0 && r->right <= boundW && r->bottom <= boundH &&
           r->right >= r->left && r->bottom >= r->top;
}

inline int32_t rect_w(const QimrRect* r, const QimrImage* img) {
    return r ? r->right - r->left : img->i32Width;
}
inline int32_t rect_h(const QimrRect* r, const QimrImage* img) {
    return r ? r->bottom - r->top : img->i32Height;
}

// Checks shared by the copy workers, in order: rectangles inside their images (2), a destination
// of the source's layout (3), the planes the layout needs (2). Fills the common size.
inline uint32_t prepare_copy(const QimrImage* src, const QimrRect* srcRect, const QimrImage* dst,
                             const QimrRect* dstRect, int planes, CopyRegion* out) {
    if (!src || !dst) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (!rect_inside(srcRect, src->i32Width, src->i32Height) ||
        !rect_inside(dstRect, dst->i32Width, dst->i32Height)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    if (copy_layout(dst->u32PixelFormat) != copy_layout(src->u32PixelFormat)) {
        ZVT_LOGE("Protect format !\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    for (int k = 0; k < planes; ++k) {
        if (!src->ppu8Plane[k] || !dst->ppu8Plane[k]) {
            ZVT_LOGE("The value should not be null.\n");
            return MERR_INVALID_PARAM;
        }
    }
    out->sx = srcRect ? srcRect->left : 0;
    out->sy = srcRect ? srcRect->top : 0;
    out->dx = dstRect ? dstRect->left : 0;
    out->dy = dstRect ? dstRect->top : 0;
    out->w = std::min(rect_w(srcRect, src), rect_w(dstRect, dst));
    out->h = std::min(rect_h(srcRect, src), rect_h(dstRect, dst));
    return MERR_NONE;
}

// Chroma bytes per row, kept inside both rows: a row never runs past its pitch, which only matters
// for odd widths in layouts whose pitch has no room for the last pair.
inline int32_t clamp_row_bytes(int64_t bytes, int64_t srcPitch, int64_t srcX, int64_t dstPitch,
                               int64_t dstX) {
    int64_t n = std::min({bytes, srcPitch - srcX, dstPitch - dstX});
    return static_cast<int32_t>(std::max<int64_t>(0, n));
}

// rows rows of bytes bytes, one copy per row.
inline void copy_rows(uint8_t* dst, int64_t dstPitch, const uint8_t* src, int64_t srcPitch,
                      int32_t bytes, int64_t rows) {
    if (bytes <= 0) return;
    for (int64_t r = 0; r < rows; ++r)
        MMemCpy(dst + r * dstPitch, src + r * srcPitch, static_cast<uint32_t>(bytes));
}

}  // namespace zvt::img

#endif
