// Filling grey pyramid levels: level 0 from the source image, every later level from the level
// below it by 2x2 box means (byte kernel and a word kernel of four means per step) or through the
// resize front end.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/luma_formats.h"
#include "image/pyramid_levels.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word kernel packs little-endian");

namespace {

inline bool aligned4(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3u) == 0; }

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Sums of the horizontal byte pairs of a word: pixels (0, 1) in bits 0-15, (2, 3) in 16-31.
inline uint32_t pair_sums(uint32_t w) { return (w & 0x00FF00FFu) + ((w >> 8) & 0x00FF00FFu); }

// Four 2x2 means from eight bytes of each of two rows. Each 16-bit lane holds a sum of four bytes
// (at most 1020), so one shift of the whole word keeps the lanes apart once masked.
inline uint32_t mean4(uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1) {
    const uint32_t lo = ((pair_sums(a0) + pair_sums(b0)) >> 2) & 0x00FF00FFu;
    const uint32_t hi = ((pair_sums(a1) + pair_sums(b1)) >> 2) & 0x00FF00FFu;
    return (lo & 0xFFu) | ((lo >> 8) & 0xFF00u) | ((hi & 0xFFu) << 16) | ((hi << 8) & 0xFF000000u);
}

// Level 0 from the source: its format when unset, then the source's top-left window. A level of
// the source's size and pitch is copied in one block.
void take_level0(const QimrImage* src, QimrImage* l0) {
    if (l0->u32PixelFormat == 0)
        l0->u32PixelFormat = l0->ppu8Plane[0] == src->ppu8Plane[0] ? src->u32PixelFormat : QIMR_PAF_GRAY;
    uint8_t* to = l0->ppu8Plane[0];
    const uint8_t* from = src->ppu8Plane[0];
    if (!to || !from || to == from) return;
    if (l0->i32Width == src->i32Width && l0->i32Height == src->i32Height &&
        l0->pi32Pitch[0] == src->pi32Pitch[0]) {
        const int64_t bytes = int64_t(l0->pi32Pitch[0]) * l0->i32Height;
        if (bytes > 0) MMemCpy(to, from, uint32_t(bytes));
        return;
    }
    // Only the part the source has: a larger level keeps its former bytes beyond it.
    const int32_t rows = std::min(l0->i32Height, src->i32Height);
    const int32_t cols = std::min(l0->i32Width, src->i32Width);
    if (cols <= 0) return;
    for (int32_t r = 0; r < rows; ++r)
        MMemCpy(to + ptrdiff_t(r) * l0->pi32Pitch[0], from + ptrdiff_t(r) * src->pi32Pitch[0],
                uint32_t(cols));
}

enum class Form { TwoByTwo, Resize };

uint32_t resize_into(const QimrImage* from, QimrImage* level, MMemMgr hMem) {
    const int32_t r = mcvResize(from, nullptr, level, nullptr, hMem);
    if (r != 0) ZVT_LOGE("mcvResize return error !\n");
    return uint32_t(r);
}

uint32_t mean_into(const QimrImage* below, QimrImage* level) {
    const uint8_t* s = below->ppu8Plane[0];
    uint8_t* d = level->ppu8Plane[0];
    const int32_t sp = below->pi32Pitch[0], dp = level->pi32Pitch[0];
    if (aligned4(s) && aligned4(d) && (sp & 3) == 0 && (dp & 3) == 0) {
        // Columns past the last multiple of 4 keep their former bytes.
        return MeanFilter_2X2_Optimization(d, s, s + sp, level->i32Width & ~3, level->i32Height, dp,
                                           sp);
    }
    const uint32_t r = MeanFilter_2X2(d, s, s + sp, level->i32Width, level->i32Height, dp, sp);
    if (r != MERR_NONE) ZVT_LOGE("MeanFilter_2X2 error.\n");
    return r;
}

uint32_t fill_levels(const QimrImage* src, QimrPyramid pyramid, int32_t first, int32_t last,
                     MMemMgr hMem, Form form) {
    if (!src || !pyramid) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (first > last) return MERR_NONE;
    if (zvt::img::range_below_zero(first, last)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    for (int32_t l = first; l <= last; ++l)
        if (!pyramid[l]) {
            ZVT_LOGE("The value should not be null.\n");
            return MERR_INVALID_PARAM;
        }
    int32_t start = first;
    if (first == 0) {
        take_level0(src, pyramid[0]);
        start = 1;
    }
    for (int32_t l = start; l <= last; ++l) {
        QimrImage* level = pyramid[l];
        const int64_t bytes = int64_t(level->i32Height) * level->pi32Pitch[0];
        if (bytes <= 0 || level->i32Width <= 0) continue;  // an empty level has nothing to fill
        if (!level->ppu8Plane[0]) {
            level->ppu8Plane[0] = static_cast<uint8_t*>(
                bytes <= INT32_MAX ? MMemAlloc(hMem, uint32_t(bytes)) : nullptr);
            if (!level->ppu8Plane[0]) {
                ZVT_LOGE("Alloc memory error. \n");
                return MERR_NO_MEMORY;
            }
        }
        const QimrImage* below = pyramid[l - 1];
        uint32_t r;
        if (!below) {
            // Level first - 1 was never made (a creation that starts above level 0): the level
            // is resized from the source in either form.
            r = resize_into(src, level, hMem);
        } else if (form == Form::Resize) {
            r = resize_into(below, level, hMem);
        } else {
            // The means read rows 2y, 2y + 1 and columns 2x, 2x + 1 of the level below.
            if (!below->ppu8Plane[0] || 2 * int64_t(level->i32Width) > below->i32Width ||
                2 * int64_t(level->i32Height) > below->i32Height) {
                ZVT_LOGE("The value should be true.\n");
                return MERR_INVALID_PARAM;
            }
            r = mean_into(below, level);
        }
        if (r != MERR_NONE) return r;
    }
    return MERR_NONE;
}

// Checks of both public fills: a source with a luma plane 0 and a pyramid.
uint32_t check_fill_args(const QimrImage* source, QimrPyramid pyramid) {
    if (!source || !pyramid) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (!zvt::img::has_luma_plane0(source->u32PixelFormat)) {
        ZVT_LOGE("Protect color format in MPL_InitializePyramid error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    return MERR_NONE;
}

}  // namespace

uint32_t MeanFilter_2X2(uint8_t* dst, const uint8_t* src, const uint8_t* src2, int32_t width,
                        int32_t height, int32_t dstPitch, int32_t srcPitch) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* a = src + 2 * ptrdiff_t(y) * srcPitch;
        const uint8_t* b = y == 0 ? src2 : a + srcPitch;
        uint8_t* out = dst + ptrdiff_t(y) * dstPitch;
        for (int32_t x = 0; x < width; ++x)
            out[x] = uint8_t((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
    }
    return MERR_NONE;
}

uint32_t MeanFilter_2X2_Optimization(uint8_t* dst, const uint8_t* src, const uint8_t* src2,
                                     int32_t width, int32_t height, int32_t dstPitch,
                                     int32_t srcPitch) {
    if (!aligned4(dst) || !aligned4(src) || !aligned4(src2) || (width & 3) || (dstPitch & 3) ||
        (srcPitch & 3)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* a = src + 2 * ptrdiff_t(y) * srcPitch;
        const uint8_t* b = src2 + 2 * ptrdiff_t(y) * srcPitch;
        uint8_t* out = dst + ptrdiff_t(y) * dstPitch;
        for (int32_t x = 0; x < width; x += 4) {
            const uint32_t v = mean4(load32(a + 2 * x), load32(a + 2 * x + 4), load32(b + 2 * x),
                                     load32(b + 2 * x + 4));
            std::memcpy(out + x, &v, 4);
        }
    }
    return MERR_NONE;
}

uint32_t InitPyr2x2_Y(const QimrImage* source, QimrPyramid pyramid, int32_t first, int32_t last,
                      MMemMgr hMem) {
    return fill_levels(source, pyramid, first, last, hMem, Form::TwoByTwo);
}

uint32_t InitPyr_Y(const QimrImage* source, QimrPyramid pyramid, int32_t first, int32_t last,
                   MMemMgr hMem) {
    return fill_levels(source, pyramid, first, last, hMem, Form::Resize);
}

uint32_t MPL_InitializePyramid(const QimrImage* source, QimrPyramid pyramid, int32_t first,
                               int32_t last, float scale, MMemMgr hMem) {
    if (const uint32_t bad = check_fill_args(source, pyramid)) return bad;
    uint32_t r;
    if (zvt::img::is_2x2_scale(scale)) {
        r = InitPyr2x2_Y(source, pyramid, first, last, hMem);
        if (r != MERR_NONE) ZVT_LOGE("InitPyr2x2_Y return error !\n");
    } else {
        r = InitPyr_Y(source, pyramid, first, last, hMem);
        if (r != MERR_NONE) ZVT_LOGE("InitPyr_Y return error !\n");
    }
    return r;
}

uint32_t MPL_InitializePyramid2x2(const QimrImage* source, QimrPyramid pyramid, int32_t first,
                                  int32_t last, MMemMgr hMem) {
    if (const uint32_t bad = check_fill_args(source, pyramid)) return bad;
    const uint32_t r = InitPyr2x2_Y(source, pyramid, first, last, hMem);
    if (r != MERR_NONE) ZVT_LOGE("InitPyr_Y in MPL_InitializePyramid return error !\n");
    return r;
}
