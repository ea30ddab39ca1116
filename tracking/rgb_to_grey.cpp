// Packed 24-bit colour rows to grey for trackers that are not fed a luma plane:
// grey = (306 R + 601 G + 117 B + 512) >> 10, weights in q10.
#include <cstdint>

#include "zvt_tracking.h"

namespace {

template <bool kBgr>
void grey_row(const uint8_t* s, uint8_t* d, int32_t width) {
    for (int32_t x = 0; x < width; ++x, s += 3) {
        const int32_t r = kBgr ? s[2] : s[0];
        const int32_t g = s[1];
        const int32_t b = kBgr ? s[0] : s[2];
        d[x] = uint8_t((306 * r + 601 * g + 117 * b + 512) >> 10);
    }
}

}  // namespace

extern "C" {

int32_t cmRGB24ToGrey(const uint8_t* src, int32_t width, int32_t height, cmImage* dst,
                      int32_t bgr) {
    if (!src || !dst) return CM_ERR_NULL;
    if (dst->i32Width != width || dst->i32Height != height) return CM_ERR_SIZE_MISMATCH;
    // The grey rows must fit dst's rows: one byte per pixel.
    if (width < 0 || height < 0 || dst->i32WidthStep < width) return CM_ERR_SIZE_MISMATCH;
    if (height > 0 && width > 0 && !dst->pu8Data) return CM_ERR_NULL;
    // Source rows are padded to whole 32-bit words.
    const int64_t src_step = (int64_t(24) * width + 31) / 32 * 4;
    auto row = bgr ? grey_row<true> : grey_row<false>;
    for (int32_t y = 0; y < height; ++y) {
        row(src + y * src_step, dst->pu8Data + int64_t(y) * dst->i32WidthStep, width);
    }
    return 0;
}

}  // extern "C"
