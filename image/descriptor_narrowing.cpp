// Narrowing a descriptor: moving its plane pointers to a pixel, or to a rectangle with its size.
#include "image/pixel_layout.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

bool narrowable(uint32_t f) {
    switch (zvt::img::family_of(f)) {
        case zvt::img::Family::Gray:
        case zvt::img::Family::Plana411:
        case zvt::img::Family::Plana4X0:
        case zvt::img::Family::Chunky422:
        case zvt::img::Family::RGB16:
        case zvt::img::Family::RGB24:
        case zvt::img::Family::Plana422: return true;
        default: return false;
    }
}

void advance(uint8_t*& plane, int64_t bytes) {
    // A plane that is not set stays unset.
    if (plane) plane += static_cast<ptrdiff_t>(bytes);
}

// Moves the planes of a format that narrowable() accepts to pixel (x, y); halving truncates.
void move_planes(QimrImage* img, int64_t x, int64_t y) {
    const int64_t p0 = img->pi32Pitch[0], p1 = img->pi32Pitch[1], p2 = img->pi32Pitch[2];
    uint8_t** pl = img->ppu8Plane;
    switch (img->u32PixelFormat) {
        case QIMR_PAF_GRAY: advance(pl[0], x + y * p0); break;
        case QIMR_PAF_I420:
        case QIMR_PAF_YV12:
            advance(pl[0], x + y * p0);
            advance(pl[1], x / 2 + (y / 2) * p1);
            advance(pl[2], x / 2 + (y / 2) * p2);
            break;
        case QIMR_PAF_I422H:
        case QIMR_PAF_YV16H:
            advance(pl[0], x + y * p0);
            advance(pl[1], x / 2 + y * p1);
            advance(pl[2], x / 2 + y * p2);
            break;
        case QIMR_PAF_I422V:
        case QIMR_PAF_YV16V:
            advance(pl[0], x + y * p0);
            advance(pl[1], x + (y / 2) * p1);
            advance(pl[2], x + (y / 2) * p2);
            break;
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21:
            advance(pl[0], x + y * p0);
            advance(pl[1], 2 * (x / 2) + (y / 2) * p1);
            break;
        case QIMR_PAF_LPI422H:
            advance(pl[0], x + y * p0);
            advance(pl[1], 2 * (x / 2) + y * p1);
            break;
        case QIMR_PAF_YYUV:
            // The luma byte of pixel x: Y0 Y1 U V per pair.
            advance(pl[0], 2 * x - (x % 2 != 0 ? 1 : 0) + y * p0);
            break;
        case QIMR_PAF_BGR888:
        case QIMR_PAF_RGB888: advance(pl[0], 3 * x + y * p0); break;
        default: advance(pl[0], 2 * x + y * p0); break;  // packed 4:2:2 orders, RGB16
    }
}

}  // namespace

extern "C" {

uint32_t MPL_ResetPixelStartPointer(QimrImage* image, int32_t x, int32_t y) {
    if (!image) {
        ZVT_LOGE("Protect error.\n");
        return MERR_INVALID_PARAM;
    }
    if (!narrowable(image->u32PixelFormat)) {
        ZVT_LOGE("Protect color format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    move_planes(image, x, y);
    return MERR_NONE;
}

uint32_t MPL_ResetMatrixByRect(QimrImage* image, const QimrRect* rect) {
    if (!image) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (!rect) return MERR_NONE;
    // The format is checked before anything is written: a refused call leaves the descriptor whole.
    if (!narrowable(image->u32PixelFormat)) {
        ZVT_LOGE("Protect color format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    // Differences wrap as the 32-bit fields do; the caller guarantees the rectangle lies inside.
    image->i32Width = static_cast<int32_t>(static_cast<uint32_t>(rect->right) -
                                           static_cast<uint32_t>(rect->left));
    image->i32Height = static_cast<int32_t>(static_cast<uint32_t>(rect->bottom) -
                                            static_cast<uint32_t>(rect->top));
    move_planes(image, rect->left, rect->top);
    return MERR_NONE;
}

}  // extern "C"
