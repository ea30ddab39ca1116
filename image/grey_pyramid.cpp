// Grey pyramids: allocation of the levels in the 2x2 and the general form, release,
// re-description and the one-call creation that chooses the levels from pixel counts.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "image/pyramid_levels.h"
#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

using zvt::img::LevelSize;

// Checks of the level allocators: a pyramid, and for a range that holds levels, levels from 0 and
// alignments from 1. An empty range (first > last) passes and allocates nothing.
uint32_t check_alloc(QimrPyramid pyramid, int32_t first, int32_t last, int32_t aW, int32_t aH,
                     int32_t aP) {
    if (!pyramid) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (first > last) return MERR_NONE;
    if (zvt::img::range_below_zero(first, last) || aW < 1 || aH < 1 || aP < 1) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    return MERR_NONE;
}

// Checks of release and re-description: a pyramid and no level below 0.
uint32_t check_levels(QimrPyramid pyramid, int32_t first, int32_t last) {
    if (!pyramid) {
        ZVT_LOGE("Protect error.\n");
        return MERR_INVALID_PARAM;
    }
    if (zvt::img::range_below_zero(first, last)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    return MERR_NONE;
}

// One level: a cleared descriptor (new when the entry is empty) with a grey block of its size.
uint32_t alloc_level(QimrPyramid pyramid, int32_t l, const LevelSize& s, bool clearPixels,
                     MMemMgr hMem) {
    // An entry that already has a descriptor keeps it and only its content is replaced.
    if (!pyramid[l]) {
        pyramid[l] = static_cast<QimrImage*>(MMemAlloc(hMem, sizeof(QimrImage)));
        if (!pyramid[l]) {
            ZVT_LOGE("Alloc memory error. \n");
            return MERR_NO_MEMORY;
        }
    }
    QimrImage* img = pyramid[l];
    // Clears memory fresh from the allocator, and also wipes the plane pointers of a reused
    // descriptor, so a level that still owns pixels must be released before it is allocated again.
    std::memset(img, 0, sizeof(QimrImage));
    const uint32_t r =
        MPL_InitializeMatrix(img, QIMR_PAF_GRAY, s.w, s.h, s.pitch, nullptr, 1, 1, hMem);
    // On failure the descriptor stays in its entry, without being freed here; the caller's release
    // of the range picks it up.
    if (r != MERR_NONE) {
        ZVT_LOGE("MPL_InitializeMatrix return error !\n");
        return r;
    }
    if (clearPixels && img->ppu8Plane[0])
        MMemSet(img->ppu8Plane[0], 0, uint32_t(int64_t(s.pitch) * s.h));
    return MERR_NONE;
}

}  // namespace

// Only the first level is computed from the base size; each later one is computed from the size
// and pitch of the level before it, so whatever rounding did to one level carries on to the next.
// A failure returns at once and leaves the levels made so far in the pyramid for the caller to
// release.
uint32_t AllocPyr2x2Mem_Y(QimrPyramid pyramid, int32_t width, int32_t height, int32_t pitch,
                          int32_t first, int32_t last, int32_t alignW, int32_t alignH,
                          int32_t alignPitch, MMemMgr hMem) {
    if (const uint32_t bad = check_alloc(pyramid, first, last, alignW, alignH, alignPitch))
        return bad;
    // check_alloc also reports success for an empty range, so the test is needed again before a
    // level size is computed.
    if (first > last) return MERR_NONE;
    LevelSize s = zvt::img::level_2x2(width, height, pitch, first, alignW, alignH, alignPitch);
    for (int32_t l = first; l <= last; ++l) {
        if (l > first) s = zvt::img::level_2x2(s.w, s.h, s.pitch, 1, alignW, alignH, alignPitch);
        const uint32_t r = alloc_level(pyramid, l, s, true, hMem);
        if (r != MERR_NONE) return r;
    }
    return MERR_NONE;
}

// Every level is computed directly from the base size, so rounding does not add up from level to
// level as it does in AllocPyr2x2Mem_Y. The pixels are left uncleared. A failure leaves the
// earlier levels allocated.
uint32_t AllocPyrMem_Y(QimrPyramid pyramid, int32_t width, int32_t height, int32_t pitch,
                       int32_t first, int32_t last, float scale, int32_t alignW, int32_t alignH,
                       int32_t alignPitch, MMemMgr hMem) {
    if (const uint32_t bad = check_alloc(pyramid, first, last, alignW, alignH, alignPitch))
        return bad;
    if (first > last) return MERR_NONE;
    const float r = 1.0f / scale;
    for (int32_t l = first; l <= last; ++l) {
        // (1/scale)^l in double, then single precision like every product with it.
        const float f = float(std::pow(double(r), double(l)));
        LevelSize s;
        s.w = zvt::img::align_down(zvt::sat_i32(std::floor(float(width) * f)), alignW);
        s.h = zvt::img::align_down(zvt::sat_i32(std::floor(float(height) * f)), alignH);
        const int32_t q = zvt::sat_i32(std::floor(float(pitch) * f));
        // Example: width and pitch 1000, scale 1.5, alignW 2, alignPitch 8. At level 1 q is 666,
        // which rounds down to 664, less than the level's width of 666; as 1000 > 664 the pitch
        // becomes 672. At level 0 q is 1000, already a multiple of 8, and stays.
        s.pitch = zvt::img::align_down(q, alignPitch);
        // The base width decides, so every level above 0 gets its pitch rounded up.
        if (width > s.pitch) s.pitch = zvt::img::align_up(q, alignPitch);
        const uint32_t e = alloc_level(pyramid, l, s, false, hMem);
        if (e != MERR_NONE) return e;
    }
    return MERR_NONE;
}

// The scale selects the allocator, and with it more than the sizes: the 2x2 form hands out zeroed
// pixels, the general form does not, so callers must not count on cleared levels.
uint32_t MPL_AllocPyramid(QimrPyramid pyramid, int32_t width, int32_t height, int32_t pitch,
                          int32_t first, int32_t last, uint32_t format, int32_t alignW,
                          int32_t alignH, int32_t alignPitch, float scale, MMemMgr hMem) {
    if (!pyramid) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (format != QIMR_PAF_GRAY) {
        ZVT_LOGE("Protect color format in MPL_AllocPyramid error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    uint32_t r;
    if (zvt::img::is_2x2_scale(scale)) {
        r = AllocPyr2x2Mem_Y(pyramid, width, height, pitch, first, last, alignW, alignH,
                             alignPitch, hMem);
        if (r != MERR_NONE) ZVT_LOGE("AllocPyr2x2Mem_Y return error !\n");
    } else {
        r = AllocPyrMem_Y(pyramid, width, height, pitch, first, last, scale, alignW, alignH,
                          alignPitch, hMem);
        if (r != MERR_NONE) ZVT_LOGE("AllocPyrMem_Y return error !\n");
    }
    return r;
}

uint32_t MPL_AllocPyramid2x2(QimrPyramid pyramid, int32_t width, int32_t height, int32_t pitch,
                             int32_t first, int32_t last, uint32_t format, int32_t alignW,
                             int32_t alignH, int32_t alignPitch, MMemMgr hMem) {
    if (!pyramid) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (format != QIMR_PAF_GRAY) {
        ZVT_LOGE("Protect color format in MPL_AllocPyramid2x2 error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    const uint32_t r = AllocPyr2x2Mem_Y(pyramid, width, height, pitch, first, last, alignW,
                                        alignH, alignPitch, hMem);
    if (r != MERR_NONE) ZVT_LOGE("AllocPyr2x2Mem_Y in MPL_AllocPyramid2x2 return error !\n");
    return r;
}

// Empty entries are skipped, so a pyramid whose allocation stopped halfway can be released over
// its full range, provided unused entries are null. The array of entries itself is not freed.
uint32_t MPL_ReleasePyramid(MMemMgr hMem, QimrPyramid pyramid, int32_t first, int32_t last) {
    if (const uint32_t bad = check_levels(pyramid, first, last)) return bad;
    for (int32_t l = first; l <= last; ++l)
        if (pyramid[l]) MPL_ReleaseMatrix(&pyramid[l], hMem);
    return MERR_NONE;
}

// Rewrites the descriptors only; the pixel blocks stay as they are, so the caller must pass a size
// whose levels fit them. Sizes come from shifting the base size by the level number, without the
// alignment or scale used at allocation: a width of 1001 gives 500 at level 1 and 250 at level 2.
uint32_t ResetPyr_Y(QimrPyramid pyramid, int32_t first, int32_t last, uint32_t format,
                    int32_t width, int32_t height) {
    if (const uint32_t bad = check_levels(pyramid, first, last)) return bad;
    for (int32_t l = first; l <= last; ++l) {
        QimrImage* img = pyramid[l];
        if (!img) continue;  // nothing to re-describe
        img->u32PixelFormat = format;
        img->i32Width = zvt::img::shr(width, l);
        // Rows are described as packed, with no padding; this reads the width just set, so it has
        // to follow that line.
        img->pi32Pitch[0] = img->i32Width;
        img->i32Height = zvt::img::shr(height, l);
    }
    return MERR_NONE;
}

uint32_t MPL_ResetPyramid(QimrPyramid pyramid, int32_t first, int32_t last, uint32_t format,
                          int32_t width, int32_t height) {
    if (!pyramid) {
        ZVT_LOGE("Protect error.\n");
        return MERR_INVALID_PARAM;
    }
    if (format != QIMR_PAF_GRAY) {
        ZVT_LOGE("Protect color format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    const uint32_t r = ResetPyr_Y(pyramid, first, last, format, width, height);
    if (r != MERR_NONE) ZVT_LOGE("ResetPyr error.\n");
    return r;
}

namespace {

// More levels than any useful pyramid has: a scale just above 1 (1.0000001) would otherwise
// plan millions of levels before an allocation failed.
constexpr int32_t kMaxPyramidLevels = 64;

// Smallest n >= 0 with area * q^n <= limit; false when q^n reaches 0 first or n would pass the
// level cap (no such pyramid).
bool levels_until(double area, float q, double limit, int32_t* n) {
    if (limit < 0.0 && area > limit) return false;  // q^n never takes a positive area below zero
    // Starting at 0 lets an area already within the limit answer 0, the unscaled size. The
    // caller's scale above 1 keeps q below 1, so the products fall as k grows and the first hit is
    // the smallest n.
    for (int32_t k = 0; k <= kMaxPyramidLevels; ++k) {
        const double qk = std::pow(double(q), double(k));
        if (area * qk <= limit) {
            *n = k;
            return true;
        }
        if (qk == 0.0) return false;
    }
    return false;
}

}  // namespace

// Turns the two pixel limits into a level range, allocates an array indexed by level number, then
// allocates and fills the levels in that range. The array belongs to the caller once handed out,
// even when a later step failed and its levels were released again.
uint32_t MPL_CreatePyramid(const QimrImage* source, const QimrRect* rect, QimrPyramid* pyramidOut,
                           int32_t* firstOut, int32_t* lastOut, int32_t minPixels,
                           int32_t maxPixels, float scale, MMemMgr hMem) {
    // Tests each pointer because the first refusal below calls it when one of them may be null.
    auto hand_out = [&](QimrPyramid p, int32_t first, int32_t last) {
        if (pyramidOut) *pyramidOut = p;
        if (firstOut) *firstOut = first;
        if (lastOut) *lastOut = last;
    };
    if (!source || !pyramidOut || !firstOut || !lastOut) {
        ZVT_LOGE("The value should not be null.\n");
        hand_out(nullptr, 0, 0);
        return MERR_INVALID_PARAM;
    }
    // A scale of 1 or less never shrinks the levels, so no level count would end the search.
    if (!(scale > 1.0f)) {
        // The negated comparison also brings a NaN scale here.
        ZVT_LOGE("The value should be true.\n");
        hand_out(nullptr, 0, 0);
        return MERR_INVALID_PARAM;
    }
    // Cropping changes this copy of the descriptor, so the caller's source keeps its own size and
    // plane pointers.
    QimrImage copy = *source;
    if (rect) MPL_ResetMatrixByRect(&copy, rect);
    // Multiplying as unsigned avoids undefined signed overflow; the count is exact up to
    // 2147483647 pixels.
    const double area = double(int32_t(uint32_t(copy.i32Width) * uint32_t(copy.i32Height)));
    const float r = 1.0f / scale;
    // The scale applies to both sides, so the area shrinks by its square: scale 2 gives r = 0.5
    // and q = 0.25.
    const float q = r * r;
    // Despite the parameter's name this is an upper limit for the last level, which may hold fewer
    // pixels; raising it to 1024 ends the pyramid earlier.
    const int32_t minimum = minPixels < 1024 ? 1024 : minPixels;
    int32_t first = 0, last = 0;
    // Example: 1920x1080 is 2073600 pixels. With scale 2 and a minimum of 1024, level 5 has 2025
    // and level 6 about 506, so last is 6; a maxPixels of 600000 makes first 1, with 518400. A
    // maxPixels below the minimum can put first above last, and then no level is allocated.
    if (!levels_until(area, q, double(minimum), &last) ||
        !levels_until(area, q, double(maxPixels), &first)) {
        ZVT_LOGE("The value should be true.\n");
        hand_out(nullptr, 0, 0);
        return MERR_INVALID_PARAM;
    }
    // Entries run from 0 to last, so those below first exist too but stay null.
    const uint64_t bytes = uint64_t(last + 1) * sizeof(QimrImage*);
    QimrPyramid pyr = bytes <= UINT32_MAX
                          ? static_cast<QimrPyramid>(MMemAlloc(hMem, uint32_t(bytes)))
                          : nullptr;
    if (!pyr) {
        ZVT_LOGE("Alloc memory error. \n");
        hand_out(nullptr, first, last);
        return MERR_NO_MEMORY;
    }
    // Must come before the allocation: alloc_level takes a non-null entry for an existing
    // descriptor, and the release after a failure skips null ones.
    std::memset(pyr, 0, size_t(bytes));
    uint32_t res = MPL_AllocPyramid(pyr, copy.i32Width, copy.i32Height, copy.i32Width, first, last,
                                    QIMR_PAF_GRAY, 2, 2, 2, scale, hMem);
    if (res != MERR_NONE) {
        ZVT_LOGE("MPL_AllocPyramid return error !\n");
    } else {
        res = MPL_InitializePyramid(&copy, pyr, first, last, scale, hMem);
        if (res != MERR_NONE) ZVT_LOGE("MPL_InitializePyramid return error !\n");
    }
    // Covers failures of both steps, including a range that was only partly allocated.
    if (res != MERR_NONE) MPL_ReleasePyramid(hMem, pyr, first, last);
    hand_out(pyr, first, last);
    return res;
}
