// Local binarisation of a luma plane: a pixel is white when it is brighter than 95 % of the mean of
// the square window around it (clipped to the image), every window sum taken in constant time from
// an f64 integral image, which keeps the sums exact for any image size.
#include <algorithm>

#include "image/luma_formats.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

using zvt::img::has_luma_plane0;

// Window half-size: 10 below 440 rows, else a fortieth of the height.
int32_t half_window(int32_t height) { return height < 440 ? 10 : height / 40; }

// The binarisation of width x height pixels, each plane stepping by its own stride.
uint32_t binarise(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                  int32_t width, int32_t height, MMemMgr hMem) {
    if (!src || !dst) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (width < 1 || height < 1) return MERR_NONE;
    const int64_t bytes = int64_t(width) * height * int64_t(sizeof(double));
    double* I = bytes <= int64_t(UINT32_MAX)
                    ? static_cast<double*>(MMemAlloc(hMem, uint32_t(bytes)))
                    : nullptr;
    if (!I) {
        ZVT_LOGE("Alloc memory error. \n");
        return MERR_NO_MEMORY;
    }
    auto at = [&](int32_t x, int32_t y) -> double& { return I[ptrdiff_t(y) * width + x]; };
    // Row 0, then column 0, then the rest from the three neighbours already summed.
    at(0, 0) = src[0];
    for (int32_t x = 1; x < width; ++x) at(x, 0) = at(x - 1, 0) + src[x];
    for (int32_t y = 1; y < height; ++y) at(0, y) = at(0, y - 1) + src[y * srcStride];
    for (int32_t y = 1; y < height; ++y) {
        const uint8_t* s = src + y * srcStride;
        for (int32_t x = 1; x < width; ++x)
            at(x, y) = at(x - 1, y) + at(x, y - 1) - at(x - 1, y - 1) + s[x];
    }
    const int32_t s = half_window(height);
    for (int32_t y = 0; y < height; ++y) {
        const int32_t y0 = std::max(y - s, 0), y1 = std::min(y + s, height - 1);
        const uint8_t* in = src + y * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t x0 = std::max(x - s, 0), x1 = std::min(x + s, width - 1);
            double sum = at(x1, y1);
            if (x0 > 0) sum -= at(x0 - 1, y1);
            if (y0 > 0) sum -= at(x1, y0 - 1);
            if (x0 > 0 && y0 > 0) sum += at(x0 - 1, y0 - 1);
            const double n = double(x1 - x0 + 1) * double(y1 - y0 + 1);
            const double threshold = (sum / n) * 0.95;
            out[x] = double(in[x]) > threshold ? 255 : 0;
        }
    }
    MMemFree(hMem, I);
    return MERR_NONE;
}

}  // namespace

uint32_t LuminanceLocalBinarize_Plana(const uint8_t* source, uint8_t* destination, int32_t width,
                                      int32_t height, int32_t /*pitch*/, int32_t /*reserved*/,
                                      MMemMgr hMem) {
    return binarise(source, width, destination, width, width, height, hMem);
}

uint32_t MPL_LuminanceLocalBinarize(const QimrImage* source, QimrImage* destination,
                                    uint32_t /*reserved*/, MMemMgr hMem) {
    if (!source || !destination) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (!has_luma_plane0(source->u32PixelFormat)) {
        ZVT_LOGE("LuminanceLocalBinarize_Plana pixel format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    // Both planes are read row by row with their own pitches, so they must cover the same size.
    const int32_t w = destination->i32Width, h = destination->i32Height;
    if (source->i32Width != w || source->i32Height != h ||
        (h > 0 && (source->pi32Pitch[0] < w || destination->pi32Pitch[0] < w))) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    const uint32_t res = binarise(source->ppu8Plane[0], source->pi32Pitch[0],
                                  destination->ppu8Plane[0], destination->pi32Pitch[0], w, h, hMem);
    if (res != MERR_NONE) ZVT_LOGE("LuminanceLocalBinarize_Plana return error.\n");
    return res;
}
