// Per-pixel luma maps: luma less its local 3x3 mean, Sobel gradient magnitude, and the absolute
// difference of two images over their common overlap. Only plane 0 is read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "image/luma_formats.h"
#include "image/luma_local_mean.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

using zvt::img::has_luma_plane0;
using zvt::img::LumaGroup;

// Luma of the nearest image pixel: outside the image a pixel's own row or column stands in,
// which is what clamping the index does.
struct ClampedPlane {
    // Width and height must be at least 1, as std::clamp needs an upper bound not below 0; the
    // gradient loops call at() only for pixels that exist, which ensures it.
    const uint8_t* p;
    int32_t pitch, w, h;
    int32_t at(int32_t x, int32_t y) const {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return p[ptrdiff_t(y) * pitch + x];
    }
};

// Byte offset of luma sample x of a region whose left edge is pixel column `left`.
inline ptrdiff_t sample_offset(LumaGroup group, int32_t left, int32_t x) {
    // For left 3 and x 2 a plane gives 5, even-byte packing 10 and odd-byte packing 11. The
    // default case steps 4 bytes per pixel pair, with both lumas in the first two.
    switch (group) {
        case LumaGroup::Plane: return ptrdiff_t(left) + x;
        case LumaGroup::PackedEven: return 2 * (ptrdiff_t(left) + x);
        case LumaGroup::PackedOdd: return 2 * (ptrdiff_t(left) + x) + 1;
        default: return 2 * ptrdiff_t(left) + 4 * ptrdiff_t(x >> 1) + (x & 1);
    }
}

// A rectangle in pixels as origin and size; region_of does not check it, so it can be empty or
// reach outside the image until the caller tests it.
struct Region {
    int32_t left, top, w, h;
};

Region region_of(const QimrImage* img, const QimrRect* rc) {
    if (!rc) return {0, 0, img->i32Width, img->i32Height};
    return {rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top};
}

}  // namespace

namespace zvt::img {

// Sums the neighbourhood afresh for each pixel, the pixel itself included. The map is spaced by
// the image's pitch, so it needs pitch entries per row, and those from w up to pitch are left
// unwritten.
void luma_minus_local_mean(const uint8_t* p, int32_t w, int32_t h, int32_t pitch, int16_t* map) {
    for (int32_t y = 0; y < h; ++y) {
        const int32_t y0 = std::max(y - 1, 0), y1 = std::min(y + 1, h - 1);
        for (int32_t x = 0; x < w; ++x) {
            // The neighbourhood clipped to the image: 4 pixels at a corner, 6 on an edge, 9 inside.
            const int32_t x0 = std::max(x - 1, 0), x1 = std::min(x + 1, w - 1);
            int32_t sum = 0;
            for (int32_t yy = y0; yy <= y1; ++yy)
                for (int32_t xx = x0; xx <= x1; ++xx) sum += p[ptrdiff_t(yy) * pitch + xx];
            // Counting from the clipped bounds also covers images one pixel wide or high: inside a
            // single row n is 3, and a 1x1 image has n = 1 and yields 0.
            const int32_t n = (x1 - x0 + 1) * (y1 - y0 + 1);
            // The mean is truncated: a corner pixel of 100 with three neighbours of 10 has sum
            // 130, mean 32 and entry 68. Results stay within -255 to 255.
            map[ptrdiff_t(y) * pitch + x] = int16_t(p[ptrdiff_t(y) * pitch + x] - sum / n);
        }
    }
}

}  // namespace zvt::img

uint32_t MPL_LuminanceSelfCorrelationMatrix(const QimrImage* image, int16_t* map) {
    if (!image || !map) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // Packed formats are refused because the mean reads one luma byte per pixel, which would mix
    // chroma into the sums.
    if (!has_luma_plane0(image->u32PixelFormat)) {
        ZVT_LOGE("Protect color format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    zvt::img::luma_minus_local_mean(image->ppu8Plane[0], image->i32Width, image->i32Height,
                                    image->pi32Pitch[0], map);
    return MERR_NONE;
}

// Writes half of |gx| + |gy| from the 3x3 Sobel kernels, one byte per pixel. Unlike the
// self-correlation map, its rows are packed at the image width, so the map needs width x height
// bytes whatever the pitch.
uint32_t MPL_LuminanceGradientMatrix(const QimrImage* image, uint8_t* map) {
    if (!image || !map) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (!has_luma_plane0(image->u32PixelFormat)) {
        ZVT_LOGE("MPL_LuminanceGradientMatrix pixel format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    const int32_t w = image->i32Width, h = image->i32Height;
    const ClampedPlane c{image->ppu8Plane[0], image->pi32Pitch[0], w, h};
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* out = map + ptrdiff_t(y) * w;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t tl = c.at(x - 1, y - 1), t = c.at(x, y - 1), tr = c.at(x + 1, y - 1);
            const int32_t l = c.at(x - 1, y), r = c.at(x + 1, y);
            const int32_t bl = c.at(x - 1, y + 1), b = c.at(x, y + 1), br = c.at(x + 1, y + 1);
            // Each gradient can reach 4 x 255 = 1020, hence the cap before narrowing to a byte. A
            // vertical edge from 0 to 100 gives gx 400 and entry 200; one from 0 to 150 would give
            // 300 and is stored as 254, so 255 never occurs.
            const int32_t gx = (tr + 2 * r + br) - (tl + 2 * l + bl);
            const int32_t gy = (bl + 2 * b + br) - (tl + 2 * t + tr);
            out[x] = uint8_t(std::min((std::abs(gx) + std::abs(gy)) >> 1, 254));
        }
    }
    return MERR_NONE;
}

// Compares the two regions from their top-left corners and takes packed formats too. The row steps
// come from the images, not from the pitch arguments.
uint32_t MPL_LuminanceDifferenceMatrix(const QimrImage* image1, const QimrImage* image2,
                                       const QimrRect* rect1, const QimrRect* rect2,
                                       int32_t /*pitch1*/, int32_t /*pitch2*/, uint8_t* matrix,
                                       MMemMgr /*hMem*/) {
    if (!image1 || !image2 || !matrix) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // Differing formats, like formats without a known luma position, return success with the
    // matrix untouched, so the return code alone does not tell whether it was filled.
    if (image1->u32PixelFormat != image2->u32PixelFormat) return MERR_NONE;
    const LumaGroup group = zvt::img::luma_group(image1->u32PixelFormat);
    if (group == LumaGroup::None) return MERR_NONE;
    const Region r1 = region_of(image1, rect1), r2 = region_of(image2, rect2);
    // Regions of 100x50 and 80x60 are compared over 80x50. The caller must work out the same width
    // to read the matrix, whose rows are packed at w bytes.
    const int32_t w = std::min(r1.w, r2.w), h = std::min(r1.h, r2.h);
    // An empty overlap reads nothing: an empty image has no plane to count rows from.
    if (w <= 0 || h <= 0) return MERR_NONE;
    auto inside = [](const Region& r, const QimrImage* m) {
        // Subtracting the already non-negative origin from the image size avoids the overflow that
        // left + w could cause.
        return r.left >= 0 && r.top >= 0 && r.w <= m->i32Width - r.left && r.h <= m->i32Height - r.top;
    };
    // Each region is tested whole, not just the common part, so one that overruns its image is
    // refused even if the overlap would fit.
    if (!inside(r1, image1) || !inside(r2, image2) || !image1->ppu8Plane[0] || !image2->ppu8Plane[0]) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    const int32_t p1 = image1->pi32Pitch[0], p2 = image2->pi32Pitch[0];
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s1 = image1->ppu8Plane[0] + ptrdiff_t(r1.top + y) * p1;
        const uint8_t* s2 = image2->ppu8Plane[0] + ptrdiff_t(r2.top + y) * p2;
        uint8_t* out = matrix + ptrdiff_t(y) * w;
        for (int32_t x = 0; x < w; ++x)
            out[x] = uint8_t(std::abs(int32_t(s1[sample_offset(group, r1.left, x)]) -
                                      int32_t(s2[sample_offset(group, r2.left, x)])));
    }
    return MERR_NONE;
}
