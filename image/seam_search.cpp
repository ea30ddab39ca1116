// Minimum-difference seam search: dynamic programming over a byte cost matrix, top to bottom, with
// two rows of accumulated costs and one signed byte of direction per pixel. The left-to-right
// searches run the same core on the matrix turned by a quarter.
#include "image/seam_search.h"

#include <algorithm>
#include <cstring>

#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

// Allocation of n bytes when n fits the manager's 32-bit size, else null.
void* alloc_bytes(MMemMgr hMem, int64_t n) {
    if (n <= 0 || n > int64_t(UINT32_MAX)) return nullptr;
    return MMemAlloc(hMem, uint32_t(n));
}

struct Extent {
    int32_t w, h;
};

int32_t rect_or_image_width(const QimrImage* img, const QimrRect* r) {
    if (!r) return img->i32Width;
    const int64_t w = int64_t(r->right) - r->left;
    return zvt::clamp_i32(w);
}

int32_t rect_or_image_height(const QimrImage* img, const QimrRect* r) {
    if (!r) return img->i32Height;
    const int64_t h = int64_t(r->bottom) - r->top;
    return zvt::clamp_i32(h);
}

Extent common_extent(const QimrImage* a, const QimrImage* b, const QimrRect* ra,
                     const QimrRect* rb) {
    return {std::min(rect_or_image_width(a, ra), rect_or_image_width(b, rb)),
            std::min(rect_or_image_height(a, ra), rect_or_image_height(b, rb))};
}

// The W x H difference matrix of the overlap, zeroed first so that images the measure skips
// (formats it does not read) give a flat cost instead of stale bytes.
uint32_t fill_differences(const QimrImage* image1, const QimrImage* image2, const QimrRect* rect1,
                          const QimrRect* rect2, Extent e, uint8_t* d, MMemMgr hMem) {
    std::memset(d, 0, size_t(e.w) * size_t(e.h));
    const uint32_t res = MPL_LuminanceDifferenceMatrix(image1, image2, rect1, rect2,
                                                       image1->pi32Pitch[0], image2->pi32Pitch[0],
                                                       d, hMem);
    if (res != MERR_NONE) ZVT_LOGE("MPL_LuminanceDifferenceMatrix error.\n");
    return res;
}

// ORs the mask's plane-0 bytes into the matrix from its top-left corner, over the part of the mask
// that lies inside the matrix.
void apply_mask(const QimrImage* mask, Extent e, uint8_t* d) {
    if (!mask || !mask->ppu8Plane[0]) return;
    const int32_t rows = std::min(mask->i32Height, e.h), cols = std::min(mask->i32Width, e.w);
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* m = mask->ppu8Plane[0] + ptrdiff_t(y) * mask->pi32Pitch[0];
        uint8_t* row = d + ptrdiff_t(y) * e.w;
        for (int32_t x = 0; x < cols; ++x) row[x] |= m[x];
    }
}

// Sets every pixel of the rectangles (clipped to the matrix) to the highest cost.
void apply_avoid_rects(const QimrRect* avoid, int32_t count, Extent e, uint8_t* d) {
    if (!avoid) return;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t l = std::max(avoid[k].left, 0), t = std::max(avoid[k].top, 0);
        const int32_t r = std::min(avoid[k].right, e.w), b = std::min(avoid[k].bottom, e.h);
        if (r <= l) continue;
        for (int32_t y = t; y < b; ++y) std::memset(d + ptrdiff_t(y) * e.w + l, 255, size_t(r - l));
    }
}

// Checks shared by the three image searches.
uint32_t check_search(const QimrImage* image1, const QimrImage* image2, const int32_t* path,
                      const int32_t* lo, const int32_t* hi, Extent e) {
    if (!image1 || !image2 || !path || !lo || !hi) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (e.w < 1 || e.h < 1) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    return MERR_NONE;
}

enum class Costs { Mask, Rects };

// Left-to-right search: the difference matrix D turned so that row x of T holds column x of D read
// from the bottom up; the top-to-bottom path through T gives one image row per column.
uint32_t min_path_l2r(const QimrImage* image1, const QimrImage* image2, const QimrRect* rect1,
                      const QimrRect* rect2, Costs costs, const QimrImage* mask,
                      const QimrRect* avoid, int32_t avoidCount, int32_t* path, int32_t* minRow,
                      int32_t* maxRow, MMemMgr hMem) {
    const Extent e = image1 && image2 ? common_extent(image1, image2, rect1, rect2) : Extent{0, 0};
    if (const uint32_t bad = check_search(image1, image2, path, minRow, maxRow, e)) return bad;
    const int64_t n = int64_t(e.w) * e.h;
    uint8_t* d = static_cast<uint8_t*>(alloc_bytes(hMem, n));
    uint8_t* t = d ? static_cast<uint8_t*>(alloc_bytes(hMem, n)) : nullptr;
    if (!t) {
        ZVT_LOGE("Alloc memory error. \n");
        if (d) MMemFree(hMem, d);
        return MERR_NO_MEMORY;
    }
    uint32_t res = fill_differences(image1, image2, rect1, rect2, e, d, hMem);
    if (res == MERR_NONE) {
        if (costs == Costs::Mask)
            apply_mask(mask, e, d);
        else
            apply_avoid_rects(avoid, avoidCount, e, d);
        for (int32_t x = 0; x < e.w; ++x) {
            uint8_t* row = t + ptrdiff_t(x) * e.h;
            for (int32_t i = 0; i < e.h; ++i) row[i] = d[ptrdiff_t(e.h - 1 - i) * e.w + x];
        }
        int32_t lo = 0, hi = 0;
        res = FindBlendPath_T2B(t, e.h, e.w, path, &lo, &hi, hMem);
        if (res != MERR_NONE) {
            ZVT_LOGE("FindBlendPath_T2B error.\n");
        } else {
            for (int32_t x = 0; x < e.w; ++x) path[x] = (e.h - 1) - path[x];
            *minRow = (e.h - 1) - hi;
            *maxRow = (e.h - 1) - lo;
        }
    }
    MMemFree(hMem, t);
    MMemFree(hMem, d);
    return res;
}

}  // namespace

uint32_t FindBlendPath_T2B(const uint8_t* cost, int32_t width, int32_t height, int32_t* path,
                           int32_t* minColumn, int32_t* maxColumn, MMemMgr hMem) {
    if (!cost || !path || !minColumn || !maxColumn) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (width < 1 || height < 1) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    uint32_t* rows = static_cast<uint32_t*>(alloc_bytes(hMem, int64_t(width) * 8));
    int8_t* dir = rows ? static_cast<int8_t*>(alloc_bytes(hMem, int64_t(width) * height))
                       : nullptr;
    if (!dir) {
        ZVT_LOGE("Alloc memory error. \n");
        if (rows) MMemFree(hMem, rows);
        return MERR_NO_MEMORY;
    }
    uint32_t* prev = rows;
    uint32_t* cur = rows + width;
    for (int32_t x = 0; x < width; ++x) prev[x] = cost[x];
    for (int32_t y = 1; y < height; ++y) {
        const uint8_t* c = cost + ptrdiff_t(y) * width;
        int8_t* dy = dir + ptrdiff_t(y) * width;
        if (width == 1) {
            // No neighbours: the path can only go straight down.
            dy[0] = 0;
            cur[0] = c[0] + prev[0];
        } else {
            dy[0] = prev[0] < prev[1] ? 0 : 1;
            for (int32_t x = 1; x < width - 1; ++x) {
                const uint32_t a = prev[x - 1], b = prev[x], r = prev[x + 1];
                if (a < b)
                    dy[x] = a < r ? -1 : 1;
                else
                    dy[x] = b <= r ? 0 : 1;
            }
            dy[width - 1] = prev[width - 2] < prev[width - 1] ? -1 : 0;
            for (int32_t x = 0; x < width; ++x) cur[x] = c[x] + prev[x + dy[x]];
        }
        std::swap(prev, cur);
    }
    // Lowest column wins a tie: the running minimum moves only on a strictly smaller cost.
    uint32_t best = 100000000u;
    int32_t end = 0;
    for (int32_t x = 0; x < width; ++x)
        if (prev[x] < best) {
            best = prev[x];
            end = x;
        }
    path[height - 1] = end;
    for (int32_t y = height - 2; y >= 0; --y) {
        const int32_t next = path[y + 1];
        path[y] = next + dir[ptrdiff_t(y + 1) * width + next];
    }
    int32_t lo = path[0], hi = path[0];
    for (int32_t y = 1; y < height; ++y) {
        lo = std::min(lo, path[y]);
        hi = std::max(hi, path[y]);
    }
    *minColumn = lo;
    *maxColumn = hi;
    MMemFree(hMem, dir);
    MMemFree(hMem, rows);
    return MERR_NONE;
}

uint32_t GetOverlapMinPath_T2B(const QimrImage* image1, const QimrImage* image2,
                               const QimrRect* rect1, const QimrRect* rect2, const QimrImage* mask,
                               int32_t* path, int32_t* minColumn, int32_t* maxColumn, MMemMgr hMem) {
    const Extent e = image1 && image2 ? common_extent(image1, image2, rect1, rect2) : Extent{0, 0};
    if (const uint32_t bad = check_search(image1, image2, path, minColumn, maxColumn, e))
        return bad;
    uint8_t* d = static_cast<uint8_t*>(alloc_bytes(hMem, int64_t(e.w) * e.h));
    if (!d) {
        ZVT_LOGE("Alloc memory error. \n");
        return MERR_NO_MEMORY;
    }
    uint32_t res = fill_differences(image1, image2, rect1, rect2, e, d, hMem);
    if (res == MERR_NONE) {
        apply_mask(mask, e, d);
        res = FindBlendPath_T2B(d, e.w, e.h, path, minColumn, maxColumn, hMem);
        if (res != MERR_NONE) ZVT_LOGE("FindBlendPath_T2B error.\n");
    }
    MMemFree(hMem, d);
    return res;
}

uint32_t GetOverlapMinPath_L2R(const QimrImage* image1, const QimrImage* image2,
                               const QimrRect* rect1, const QimrRect* rect2, const QimrImage* mask,
                               int32_t* path, int32_t* minRow, int32_t* maxRow, MMemMgr hMem) {
    return min_path_l2r(image1, image2, rect1, rect2, Costs::Mask, mask, nullptr, 0, path, minRow,
                        maxRow, hMem);
}

uint32_t GetOverlapMinPathRects_L2R(const QimrImage* image1, const QimrImage* image2,
                                    const QimrRect* rect1, const QimrRect* rect2,
                                    const QimrRect* avoid, int32_t avoidCount, int32_t* path,
                                    int32_t* minRow, int32_t* maxRow, MMemMgr hMem) {
    return min_path_l2r(image1, image2, rect1, rect2, Costs::Rects, nullptr, avoid, avoidCount,
                        path, minRow, maxRow, hMem);
}
