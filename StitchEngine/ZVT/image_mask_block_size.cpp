// Size of a projected image-and-mask block: the projection's budget for it, counted with a 44-byte
// descriptor and a 36-byte mask header. Where those records are larger (64-bit builds) or the mask
// header needs alignment padding, the difference is added, so the room left after the mask bits is
// the same on every target; the layout's own end is the floor (tiny rectangles).
#include <algorithm>
#include <cstdint>

#include "StitchEngine/ZVT/image_mask_block_layout.h"
#include "zvt_compositing.h"

namespace {

constexpr int64_t kBudgetImageBytes = 44;
constexpr int64_t kBudgetMaskBytes = 36;

}  // namespace

extern "C" int32_t SBMImageAndMaskBlockSize(const QimrRect* rect, uint32_t format, int32_t bHorzSweep) {
    if (!rect) return 0;
    const int64_t w = int64_t(rect->right) - rect->left, h = int64_t(rect->bottom) - rect->top;
    if (w < 1 || h < 1) return 0;
    if (zvt::stitch::sbm_is_420(format) && ((w | h) & 1)) return 0;
    const int64_t maskPitch = ((w + 31) >> 5) * 4;
    const bool yuv420 = zvt::stitch::sbm_is_420(format);
    const int64_t pixels = yuv420 ? ((3 * w * h) >> 1) + 40 : 2 * (w * h + 20);
    const int64_t budget = h * maskPitch + pixels + (bHorzSweep ? 4 * ((h + 1) >> 1) : 0) + 16 * w;
    const zvt::stitch::SBMBlockLayout l = zvt::stitch::sbm_block_layout(w, h, format);
    const int64_t pixelsEnd = int64_t(sizeof(QimrImage)) + l.luma + l.chroma1 + l.chroma2;
    const int64_t growth = (int64_t(sizeof(QimrImage)) - kBudgetImageBytes) +
                           (int64_t(sizeof(MMBitMask)) - kBudgetMaskBytes) + (l.maskHeader - pixelsEnd);
    const int64_t size = std::max(budget + growth, l.end);
    return size > INT32_MAX ? 0 : int32_t(size);
}

extern "C" int32_t SBMImageAndMaskBlockSizeForSurface(const QimrRect* rect, uint32_t format, int32_t bHorzSweep,
                                                      int32_t surface) {
    const int32_t base = SBMImageAndMaskBlockSize(rect, format, bHorzSweep);
    if (base == 0 || surface != 2) return base;
    // The sphere keeps both position lines (one i32 per pixel of a line) beyond the layout.
    const int64_t w = int64_t(rect->right) - rect->left, h = int64_t(rect->bottom) - rect->top;
    const int64_t lines = 2 * int64_t(sizeof(int32_t)) * (bHorzSweep ? w : h);
    const int64_t size = std::max(int64_t(base), zvt::stitch::sbm_position_lines_offset(w, h) + lines);
    return size > INT32_MAX ? 0 : int32_t(size);
}
