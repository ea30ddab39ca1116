// 5x5 Gaussian pyramid-down (taps 1 4 6 4 1 in both directions, one rounding per pixel) with
// borders mirrored without repeating the edge pixel. The main pass works on the even-cropped
// source with a ring of six rows of horizontal sums; the border pass redoes the last columns and
// rows from the full source, so that an odd last column or row is included.
#include <algorithm>
#include <cstdint>

#include "tracking/pyramid_down_rows.h"
#include "zvt_tracking.h"

namespace {

using zvt::pyr::kTaps;
using zvt::pyr::mirror;

constexpr int kRingRows = 6;

// One destination pixel straight from the full source.
uint8_t pixel(const uint8_t* src, int32_t srcStep, int32_t width, int32_t height, int32_t x,
              int32_t y) {
    int32_t cols[5];
    for (int i = 0; i < 5; ++i) cols[i] = mirror(2 * x + i - 2, width);
    int32_t sum = 0;
    for (int j = 0; j < 5; ++j) {
        const uint8_t* row = src + int64_t(mirror(2 * y + j - 2, height)) * srcStep;
        int32_t h = 0;
        for (int i = 0; i < 5; ++i) h += kTaps[i] * row[cols[i]];
        sum += kTaps[j] * h;
    }
    return uint8_t((sum + 128) >> 8);
}

}  // namespace

extern "C" {

int32_t ZVT_icmPyrDownGetBufSize_Gauss5x5_C1R(int32_t width, int32_t height, int32_t dataType,
                                              int32_t* size) {
    if (!size) return CM_ERR_NULL;
    if (width < 0 || (width & 1)) return CM_ERR_SIZE;
    int64_t per;
    switch (dataType) {
        case 1:
        case 2:
        case 9:
            per = 48;
            break;
        case 14:
            per = 96;
            break;
        default:
            *size = 0;
            return CM_ERR_BAD_ARG;
    }
    const int64_t bytes = int64_t(std::max(width, height)) * per;
    // A size the 32-bit result cannot hold is refused like an unusable width.
    if (bytes > INT32_MAX) return CM_ERR_SIZE;
    *size = int32_t(bytes);
    return 0;
}

int32_t ZVT_icmPyrDown_Gauss5x5_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                       int32_t dstStep, cmSize evenSize, int32_t* buffer) {
    const int32_t we = evenSize.i32Width & ~1, he = evenSize.i32Height & ~1;
    if (he < 1 || we < 1) return 0;
    if (!src || !dst || !buffer) return CM_ERR_NULL;
    const int32_t wd = we >> 1, hd = he >> 1;
    // Rows of horizontal sums, tagged by source row; the rows one destination row needs lie
    // within five consecutive source rows even after mirroring, so six slots never collide.
    int32_t tags[kRingRows];
    for (int32_t& t : tags) t = -1;
    const zvt::pyr::RingSum* rows[5];
    zvt::pyr::RingSum* const sums = reinterpret_cast<zvt::pyr::RingSum*>(buffer);
    for (int32_t y = 0; y < hd; ++y) {
        for (int j = 0; j < 5; ++j) {
            const int32_t r = mirror(2 * y + j - 2, he);
            const int slot = r % kRingRows;
            zvt::pyr::RingSum* ring = sums + int64_t(slot) * wd;
            if (tags[slot] != r) {
                zvt::pyr::horizontal_row(src + int64_t(r) * srcStep, we, wd, ring);
                tags[slot] = r;
            }
            rows[j] = ring;
        }
        zvt::pyr::vertical_row(rows, dst + int64_t(y) * dstStep, wd);
    }
    return 0;
}

int32_t ZVT_icmPyrDownBorder_8u_C1R(const uint8_t* src, int32_t srcStep, cmSize srcSize,
                                    uint8_t* dst, int32_t dstStep, cmSize dstSize,
                                    int32_t* buffer) {
    (void)buffer;  // the few border pixels are computed directly from the source
    const int32_t w = srcSize.i32Width, h = srcSize.i32Height;
    const int32_t wd = dstSize.i32Width, hd = dstSize.i32Height;
    if (w < 1 || h < 1 || wd < 1 || hd < 1) return 0;
    if (!src || !dst) return CM_ERR_NULL;
    const int32_t cols = std::min(wd, (w & 1) + (2 * int64_t(wd) > w ? 1 : 0));
    const int32_t rows = std::min(hd, (h & 1) + (2 * int64_t(hd) > h ? 1 : 0));
    for (int32_t y = 0; y < hd; ++y) {
        uint8_t* d = dst + int64_t(y) * dstStep;
        const int32_t x0 = y >= hd - rows ? 0 : wd - cols;
        for (int32_t x = x0; x < wd; ++x) d[x] = pixel(src, srcStep, w, h, x, y);
    }
    return 0;
}

}  // extern "C"
