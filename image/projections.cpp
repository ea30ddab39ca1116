// Luma projections of a rectangle: one total per row and one total per column, for the row and
// column profiles of the one-dimensional block matcher. Exact u32 sums; the column window starts
// at the rectangle's left edge moved back to the 4-byte boundary of its row.
#include <algorithm>
#include <cstring>

#include "image/luma_formats.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

using zvt::img::LumaGroup;

// Byte offset of pixel x's luma in its row.
ptrdiff_t luma_byte(LumaGroup g, int32_t x) {
    switch (g) {
        case LumaGroup::PackedEven: return 2 * ptrdiff_t(x);
        case LumaGroup::PackedOdd: return 2 * ptrdiff_t(x) + 1;
        case LumaGroup::Yyuv: return 4 * ptrdiff_t(x >> 1) + (x & 1);
        default: return x;
    }
}

// Sum of the luma of pixels x0 .. x0 + n - 1 of one row.
uint32_t row_total(const uint8_t* row, LumaGroup g, int32_t x0, int32_t n) {
    uint32_t s = 0;
    if (g == LumaGroup::Plane) {
        for (int32_t x = 0; x < n; ++x) s += row[x0 + x];
        return s;
    }
    for (int32_t x = x0; x < x0 + n; ++x) s += row[luma_byte(g, x)];
    return s;
}

// At least 8 x 8 pixels inside the image (null: the whole image).
bool valid_roi(const QimrImage* img, const QimrRect* rc, QimrRect* out) {
    const QimrRect r = rc ? *rc : QimrRect{0, 0, img->i32Width, img->i32Height};
    if (r.left < 0 || r.top < 0 || r.right > img->i32Width || r.bottom > img->i32Height) return false;
    if (int64_t(r.right) <= int64_t(r.left) + 7 || int64_t(r.bottom) <= int64_t(r.top) + 7)
        return false;
    *out = r;
    return true;
}

const uint8_t* row_of(const QimrImage* img, int32_t y) {
    return img->ppu8Plane[0] + ptrdiff_t(y) * img->pi32Pitch[0];
}

}  // namespace

uint32_t MPL_ProjectSingle_Vert(const QimrImage* image, const QimrRect* rcROI, uint32_t* rowSums) {
    if (!image || !rowSums || !image->ppu8Plane[0]) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    QimrRect r;
    if (!valid_roi(image, rcROI, &r)) {
        ZVT_LOGE("rcROI is invalid.\n");
        return MERR_INVALID_PARAM;
    }
    const int32_t rows = r.bottom - r.top, cols = r.right - r.left;
    std::memset(rowSums, 0, size_t(rows) * sizeof(uint32_t));
    const LumaGroup g = zvt::img::luma_group(image->u32PixelFormat);
    if (g == LumaGroup::None) {
        ZVT_LOGE("MPL_ProjectSingle_Vert pixel format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    for (int32_t k = 0; k < rows; ++k) rowSums[k] = row_total(row_of(image, r.top + k), g, r.left, cols);
    return MERR_NONE;
}

uint32_t ProjectPlus_Hori(const QimrImage* image, const QimrRect* rect, uint32_t* columnSums) {
    if (!image || !columnSums || !image->ppu8Plane[0]) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const LumaGroup g = zvt::img::luma_group(image->u32PixelFormat);
    if (g == LumaGroup::None) {
        ZVT_LOGE("ProjectPlus_Hori pixel format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    QimrRect r;
    if (!valid_roi(image, rect, &r)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    // The window keeps its width from the word boundary, so it may end before the right edge.
    const int32_t x0 = g == LumaGroup::Plane ? (r.left & ~3) : (r.left & ~1);
    const int32_t cols = r.right - r.left;
    if (g == LumaGroup::Plane) {
        const uintptr_t first = reinterpret_cast<uintptr_t>(row_of(image, r.top) + x0);
        if ((first & 3u) == 0 && (image->pi32Pitch[0] & 3) == 0)
            ZVT_LOGE("optimized s_HoriProjectSingle_BQE_gray \n");
    }
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint8_t* row = row_of(image, y);
        for (int32_t c = 0; c < cols; ++c) columnSums[c] += row[luma_byte(g, x0 + c)];
    }
    return MERR_NONE;
}

uint32_t MPL_ProjectSingle_Hori(const QimrImage* image, const QimrRect* rcROI, uint32_t* columnSums) {
    if (!image || !columnSums || !image->ppu8Plane[0]) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    QimrRect r;
    if (!valid_roi(image, rcROI, &r)) {
        ZVT_LOGE("MPL_ProjectSingle_Hori invalid rcROI.\n");
        return MERR_INVALID_PARAM;
    }
    std::memset(columnSums, 0, size_t(r.right - r.left) * sizeof(uint32_t));
    const uint32_t res = ProjectPlus_Hori(image, &r, columnSums);
    if (res != MERR_NONE) ZVT_LOGE("ProjectPlus_Hori return error.\n");
    return res;
}
