// Displacement of two image rectangles: two 2x2 grey pyramids built from their luma and matched
// with caller-given coarse ranges.
#include <cstdint>
#include <cstring>

#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

// A cleared array of n entries with levels 0..n-1 allocated for a w x h base.
uint32_t make_pyramid(QimrPyramid* out, int32_t n, int32_t w, int32_t h, const char* allocLine,
                      MMemMgr hMem) {
    // The size is worked out in 64 bits because MMemAlloc takes a 32-bit count. With 8-byte
    // pointers, 2^29 levels need exactly 2^32 bytes, which would be cut to 0; here such a count
    // ends as out of memory.
    const uint64_t bytes = uint64_t(n) * sizeof(QimrImage*);
    *out = bytes <= UINT32_MAX ? static_cast<QimrPyramid>(MMemAlloc(hMem, uint32_t(bytes))) : nullptr;
    if (!*out) {
        ZVT_LOGE("Alloc memory error. \n");
        return MERR_NO_MEMORY;
    }
    // Cleared before any level is allocated, so that after a partial failure the entries not
    // reached hold null, not leftover bytes, when drop_pyramid runs over the array.
    std::memset(*out, 0, size_t(bytes));
    const uint32_t r = MPL_AllocPyramid2x2(*out, w, h, w, 0, n - 1, QIMR_PAF_GRAY, 4, 2, 4, hMem);
    if (r != MERR_NONE) ZVT_LOGE("%s", allocLine);
    // On failure the array stays in *out; the drop_pyramid calls at the end of MPL_ImageAlign free
    // it.
    return r;
}

void drop_pyramid(QimrPyramid p, int32_t n, MMemMgr hMem) {
    if (!p) return;
    // Levels go first, since their pointers live in the array freed next.
    MPL_ReleasePyramid(hMem, p, 0, n - 1);
    MMemFree(hMem, p);
}

}  // namespace

uint32_t MPL_ImageAlign(const QimrImage* image1, const QimrRect* rect1, const QimrImage* image2,
                        const QimrRect* rect2, int32_t xDivisor, int32_t yDivisor, int32_t dir,
                        int32_t levelCount, double* transform, int32_t /*unused1*/, int32_t flags,
                        int32_t /*unused2*/, MMemMgr hMem, McvParallelEngine* pool) {
    if (!image1 || !image2) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    int32_t w = rect1 ? rect1->right - rect1->left : image1->i32Width;
    int32_t h = rect1 ? rect1->bottom - rect1->top : image1->i32Height;
    const int32_t w2 = rect2 ? rect2->right - rect2->left : image2->i32Width;
    const int32_t h2 = rect2 ? rect2->bottom - rect2->top : image2->i32Height;
    // Both pyramids share the smaller extent per axis: 100x80 against 90x120 gives 90x80.
    if (w2 < w) w = w2;
    if (h2 < h) h = h2;
    // An empty overlap has nothing to align, and an empty image no plane to count rows from.
    if (w <= 0 || h <= 0) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    // At least one level, so that p1[0] and p2[0] exist.
    const int32_t n = levelCount < 1 ? 1 : levelCount;

    QimrPyramid p1 = nullptr, p2 = nullptr;
    uint32_t r = make_pyramid(&p1, n, w, h, "MPL_AllocPyrMem Pyr1 return error.\n", hMem);
    // From here each step runs only while r is MERR_NONE, so the first failure skips the rest and
    // falls through to the releases.
    if (r == MERR_NONE) r = make_pyramid(&p2, n, w, h, "MPL_AllocPyrMem Pyr2 return error.\n", hMem);
    if (r == MERR_NONE && (r = MPL_LuminanceScaleMatrix_Pow2(image1, rect1, p1[0], hMem)) != 0)
        ZVT_LOGE("MPL_LuminanceScaleMatrix_Pow2 ppPyr1 return error");
    if (r == MERR_NONE && (r = MPL_LuminanceScaleMatrix_Pow2(image2, rect2, p2[0], hMem)) != 0)
        ZVT_LOGE("MPL_LuminanceScaleMatrix_Pow2 ppPyr2 return error");
    // Level 0 must already hold the luma, as it is the source for levels 1 to n - 1. With a single
    // level that range is empty.
    if (r == MERR_NONE && (r = MPL_InitializePyramid2x2(p1[0], p1, 1, n - 1, hMem)) != 0)
        ZVT_LOGE("MPL_InitializePyramid Pyr1 return error.\n");
    if (r == MERR_NONE && (r = MPL_InitializePyramid2x2(p2[0], p2, 1, n - 1, hMem)) != 0)
        ZVT_LOGE("MPL_InitializePyramid Pyr2 return error.\n");
    // Without a transform or bit 0 of flags the call still succeeds, with no match made.
    if (r == MERR_NONE && transform && (flags & 1)) {
        int32_t dx = 0, dy = 0;
        r = MPL_PyramidMatch2(p1, p2, 0, n - 1, &dx, &dy, xDivisor, yDivisor, dir, 0, 1, hMem, pool);
        if (r != MERR_NONE) {
            ZVT_LOGE("MPL_PyramidMatch return error.\n");
        } else {
            // Only these two entries are written; a failed match leaves the transform untouched.
            transform[2] = double(dx);
            transform[5] = double(dy);
        }
    }
    drop_pyramid(p2, n, hMem);
    drop_pyramid(p1, n, hMem);
    return r;
}
