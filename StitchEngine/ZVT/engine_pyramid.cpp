// The engine's grey pyramids and whole-factor luma reduction, over locked pools. The 2x2 means and
// the block reductions run on the image library's row kernels.
#include <cstdint>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "StitchEngine/ZVT/engine_formats.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_stitch.h"

namespace {

// Allocates, fills, resizes and releases grey pyramids, arrays of image descriptors in which each
// level halves the one below, and shrinks luma by whole factors. The plain and Save_0 entry points
// share one allocator and one releaser and differ in who owns the pixels of level 0, so a pyramid
// must be released with the variant that matches its allocation. YRN_MPL_InitPyr then computes the
// levels in ascending order, each row by vector code first and a library kernel for the rest.
constexpr const char* kModule = "StitchEngine/ZVT/MPL_Pyramid";

using zvt::stitch::shr;

bool aligned4(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3u) == 0; }

// Pixel bytes of a level, or -1 when they do not fit an i32.
int64_t level_bytes(int32_t h, int32_t pitch) {
    const int64_t n = int64_t(h) * pitch;
    return (n < 0 || n > INT32_MAX) ? -1 : n;
}

// Takes the array entry by reference so that it becomes null in the caller's pyramid.
void release_level(PoolHeader* pool, QimrImage*& level, bool withPixels) {
    if (!level) return;
    if (withPixels && level->ppu8Plane[0]) MMemFree_EX(pool, level->ppu8Plane[0]);
    MMemFree_EX(pool, level);
    level = nullptr;
}

// Width and height are those of level 0, but the pitch is that of level `first`. With width 640,
// pitch 320 and first = 1, level 1 is 320 wide with pitch 320 and level 2 is 160 wide with pitch
// 160.
int32_t alloc_pyramid(QimrPyramid pyr, int32_t width, int32_t height, int32_t pitch, int32_t first, int32_t last,
                      uint32_t format, PoolHeader* pool, bool saveLevel0) {
    if (!pyr || first < 0) {
        if (saveLevel0) YRN_LOG_AT(kModule, "Null pointer!");
        return MERR_INVALID_PARAM;
    }
    if (format != QIMR_PAF_GRAY) {
        if (saveLevel0) YRN_LOG_AT(kModule, "Wrong format!");
        return MERR_UNSUPPORTED_FORMAT;
    }
    for (int32_t l = first; l <= last; ++l) {
        const int32_t w = shr(width, l), h = shr(height, l), p = shr(pitch, l - first);
        // With saveLevel0, level 0 gets a descriptor without pixels, and its plane pointer stays
        // null.
        const bool pixels = !(saveLevel0 && l == 0);
        const int64_t bytes = pixels ? level_bytes(h, p) : 0;
        auto* img = static_cast<QimrImage*>(MMemAlloc_EX(pool, uint32_t(sizeof(QimrImage))));
        uint8_t* px = nullptr;
        if (img && bytes > 0) px = static_cast<uint8_t*>(MMemAlloc_EX(pool, uint32_t(bytes)));
        // A level of zero bytes is allowed and gets no pixels; -1 from level_bytes ends the call
        // like a failed allocation.
        if (!img || bytes < 0 || (bytes > 0 && !px)) {
            if (saveLevel0) YRN_LOG_AT(kModule, "no memory [%d]!", int(img ? bytes : int64_t(sizeof(QimrImage))));
            if (img) MMemFree_EX(pool, img);
            // Nothing of this call stays behind.
            for (int32_t k = first; k < l; ++k) release_level(pool, pyr[k], !(saveLevel0 && k == 0));
            return MERR_NO_MEMORY;
        }
        MMemSet(img, 0, uint32_t(sizeof(QimrImage)));
        if (px) MMemSet(px, 0, uint32_t(bytes));
        img->u32PixelFormat = QIMR_PAF_GRAY;
        img->i32Width = w;
        img->i32Height = h;
        img->pi32Pitch[0] = p;
        img->ppu8Plane[0] = px;
        pyr[l] = img;
    }
    return MERR_NONE;
}

int32_t release_pyramid(PoolHeader* pool, QimrPyramid pyr, int32_t first, int32_t last, bool saveLevel0) {
    if (!pyr || first < 0) return MERR_INVALID_PARAM;
    if (first > last) return MERR_NONE;
    // All levels are checked before the first is freed, so a gap leaves the pyramid untouched.
    for (int32_t l = first; l <= last; ++l)
        if (!pyr[l]) return MERR_INVALID_PARAM;
    if (pyr[first]->u32PixelFormat != QIMR_PAF_GRAY) return MERR_UNSUPPORTED_FORMAT;
    for (int32_t l = first; l <= last; ++l) release_level(pool, pyr[l], !(saveLevel0 && l == 0));
    return MERR_NONE;
}

// 16 truncated 2x2 means of rows a and b per step; returns the outputs done. The rest of the row
// goes to the image library's kernel, so every width gives the same bytes.
int32_t mean_2x2_vector(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t w) {
    int32_t x = 0;
#if defined(__ARM_NEON)
    for (; x + 16 <= w; x += 16) {
        // Adjacent bytes are added into 16-bit lanes, then row b is added on top. Four bytes sum
        // to at most 1020, so nothing overflows, and the shift truncates: 10, 11, 12 and 14 sum to
        // 47 and give 11.
        uint16x8_t lo = vpaddlq_u8(vld1q_u8(a + 2 * x));
        uint16x8_t hi = vpaddlq_u8(vld1q_u8(a + 2 * x + 16));
        lo = vpadalq_u8(lo, vld1q_u8(b + 2 * x));
        hi = vpadalq_u8(hi, vld1q_u8(b + 2 * x + 16));
        vst1q_u8(out + x, vcombine_u8(vshrn_n_u16(lo, 2), vshrn_n_u16(hi, 2)));
    }
#elif defined(__SSE2__)
    const __m128i even = _mm_set1_epi16(0x00FF);
    // Splits each 16-bit lane into its low byte, by mask, and its high byte, by shift, and adds
    // the two.
    auto pair_sums = [&](const uint8_t* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_add_epi16(_mm_and_si128(v, even), _mm_srli_epi16(v, 8));
    };
    for (; x + 16 <= w; x += 16) {
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(pair_sums(a + 2 * x), pair_sums(b + 2 * x)), 2);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(pair_sums(a + 2 * x + 16), pair_sums(b + 2 * x + 16)), 2);
        // Each mean is at most 255, so the saturating pack changes no value.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
    }
#else
    (void)a;
    (void)b;
    (void)out;
    (void)w;
#endif
    // A multiple of 16, or 0 without vector support: width 40 yields 32 and leaves 8 for the
    // kernels.
    return x;
}

// Level `to` from level `from` by truncated 2x2 means.
void mean_2x2(const QimrImage* from, QimrImage* to) {
    // The target's size rules, and the source must offer twice that in both directions. An odd
    // last column or row is ignored: width 5 gives 2 means from columns 0 to 3.
    const int32_t w = to->i32Width, h = to->i32Height;
    if (w < 1 || h < 1) return;
    const uint8_t* src = from->ppu8Plane[0];
    uint8_t* dst = to->ppu8Plane[0];
    const int32_t sp = from->pi32Pitch[0], dp = to->pi32Pitch[0];
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* a = src + 2 * ptrdiff_t(y) * sp;
        uint8_t* out = dst + ptrdiff_t(y) * dp;
        const int32_t x = mean_2x2_vector(a, a + sp, out, w);
        if (x == w) continue;
        // The optimised kernel is chosen only when both pointers, the remaining width and both
        // pitches are multiples of 4; the plain one takes the other cases.
        if (aligned4(a + 2 * x) && aligned4(out + x) && ((w - x) & 3) == 0 && (sp & 3) == 0 && (dp & 3) == 0) {
            MeanFilter_2X2_Optimization(out + x, a + 2 * x, a + sp + 2 * x, w - x, 1, dp, sp);
        } else {
            MeanFilter_2X2(out + x, a + 2 * x, a + sp + 2 * x, w - x, 1, dp, sp);
        }
    }
}

}  // namespace

extern "C" {

int32_t YRN_MPL_AllocPyrMem(QimrPyramid pyr, int32_t width, int32_t height, int32_t pitch, int32_t first,
                            int32_t last, uint32_t format, PoolHeader* pool) {
    return alloc_pyramid(pyr, width, height, pitch, first, last, format, pool, false);
}

int32_t YRN_MPL_AllocPyrMem_Y_Save_0(QimrPyramid pyr, int32_t width, int32_t height, int32_t pitch, int32_t first,
                                     int32_t last, uint32_t format, PoolHeader* pool) {
    return alloc_pyramid(pyr, width, height, pitch, first, last, format, pool, true);
}

int32_t YRN_MPL_ReleasePyrMem(PoolHeader* pool, QimrPyramid pyr, int32_t first, int32_t last) {
    return release_pyramid(pool, pyr, first, last, false);
}

int32_t YRN_MPL_ReleasePyrMem_Y_Save_0(PoolHeader* pool, QimrPyramid pyr, int32_t first, int32_t last) {
    return release_pyramid(pool, pyr, first, last, true);
}

// Fills levels 1 to last from level 0. A non-zero keepLevel0 leaves an existing level 0 as it is,
// so the levels are then built from its pixels and not from the image.
int32_t YRN_MPL_InitPyr(QimrImage* image, QimrPyramid pyr, int32_t keepLevel0, int32_t last, PoolHeader* pool) {
    if (!image || !pyr) return MERR_INVALID_PARAM;
    if (image->u32PixelFormat != QIMR_PAF_GRAY) return MERR_UNSUPPORTED_FORMAT;
    // Every level above 0 needs its descriptor before anything is written.
    for (int32_t l = 1; l <= last; ++l)
        if (!pyr[l]) return MERR_INVALID_PARAM;
    if (!pyr[0]) {
        // The pyramid now refers to the caller's own descriptor, so image must outlive its use
        // here, and releasing level 0 through the pyramid would free the caller's image.
        pyr[0] = image;
    } else if (!keepLevel0 && pyr[0] != image) {
        // Saved first because the descriptor copy below overwrites the pointer.
        uint8_t* own = pyr[0]->ppu8Plane[0];
        *pyr[0] = *image;
        if (own && own != image->ppu8Plane[0]) {
            // Level 0 keeps its own buffer and receives a copy of the pixels, padding included, so
            // that buffer must hold height * pitch bytes of the image. Without a buffer of its
            // own, level 0 shares the image's pixels.
            pyr[0]->ppu8Plane[0] = own;
            const int64_t bytes = level_bytes(image->i32Height, image->pi32Pitch[0]);
            if (bytes > 0) MMemCpy(own, image->ppu8Plane[0], uint32_t(bytes));
        }
    }
    for (int32_t l = 1; l <= last; ++l) {
        const QimrImage* below = pyr[l - 1];
        QimrImage* level = pyr[l];
        level->u32PixelFormat = QIMR_PAF_GRAY;
        // Size and pitch are recomputed on each call, rounding down, so a width of 101 gives 50.
        level->i32Width = below->i32Width >> 1;
        level->i32Height = below->i32Height >> 1;
        level->pi32Pitch[0] = below->pi32Pitch[0] >> 1;
        // An existing buffer is reused without a size check, so it must fit the new height *
        // pitch.
        if (!level->ppu8Plane[0]) {
            const int64_t bytes = level_bytes(level->i32Height, level->pi32Pitch[0]);
            if (bytes < 0) return MERR_NO_MEMORY;
            if (bytes > 0) {
                level->ppu8Plane[0] = static_cast<uint8_t*>(MMemAlloc_EX(pool, uint32_t(bytes)));
                if (!level->ppu8Plane[0]) return MERR_NO_MEMORY;
            }
        }
        mean_2x2(below, level);
    }
    return MERR_NONE;
}

// Shrinks the luma of an area by a whole factor n taken from the widths. Missing target pixels are
// allocated here and belong to the caller on success.
int32_t YRN_MPL_ZoomMatY_Pow2(const QimrImage* src, const QimrRect* rect, QimrImage* dst, PoolHeader* pool) {
    if (!src || !dst) return MERR_INVALID_PARAM;
    const uint32_t f = src->u32PixelFormat;
    const bool plane = zvt::stitch::is_plane_luma(f), packed = zvt::stitch::is_packed_422(f);
    if (dst->u32PixelFormat != QIMR_PAF_GRAY || (!plane && !packed && f != QIMR_PAF_SP16UNIT))
        return MERR_UNSUPPORTED_FORMAT;
    if (f == QIMR_PAF_SP16UNIT) return MERR_NONE;
    const QimrRect area = rect ? *rect : QimrRect{0, 0, src->i32Width, src->i32Height};
    if (area.left < 0 || area.top < 0 || area.right > src->i32Width || area.bottom > src->i32Height ||
        dst->i32Width < 1 || dst->i32Height < 1 || dst->pi32Pitch[0] < dst->i32Width)
        return MERR_INVALID_PARAM;
    // Every n x n block must lie inside the area.
    const int32_t n = (area.right - area.left) / dst->i32Width;
    // The factor rounds down: an area 650 wide and a target 100 wide give n = 6, which covers 600
    // columns. The same n must fit vertically, so a target 80 high needs at least 480 rows.
    if (n < 1 || int64_t(n) * dst->i32Height > int64_t(area.bottom) - area.top) return MERR_INVALID_PARAM;
    bool allocated = false;
    if (!dst->ppu8Plane[0]) {
        const int64_t bytes = level_bytes(dst->i32Height, dst->pi32Pitch[0]);
        if (bytes < 0) return MERR_NO_MEMORY;
        dst->ppu8Plane[0] = static_cast<uint8_t*>(MMemAlloc_EX(pool, uint32_t(bytes)));
        if (!dst->ppu8Plane[0]) return MERR_NO_MEMORY;
        allocated = true;
    }
    const int32_t r = plane ? LuminanceScaleMatrix_Pow2_Plana(src, &area, dst, nullptr)
                            : LuminanceScaleMatrix_Pow2_422Chunky(src, &area, dst, nullptr);
    // Frees only a buffer this call made; one supplied by the caller stays in place.
    if (r != MERR_NONE && allocated) {
        MMemFree_EX(pool, dst->ppu8Plane[0]);
        dst->ppu8Plane[0] = nullptr;
    }
    return r;
}

// Rewrites the descriptors alone; the pixel buffers are neither touched nor resized.
int32_t YRN_MPL_ResetPyr(QimrPyramid pyr, int32_t first, int32_t last, uint32_t format, int32_t width,
                         int32_t height) {
    if (!pyr || first < 0) return MERR_INVALID_PARAM;
    if (format != QIMR_PAF_GRAY) return MERR_UNSUPPORTED_FORMAT;
    for (int32_t l = first; l <= last; ++l)
        if (!pyr[l]) return MERR_INVALID_PARAM;
    // Sizes start from level 0, and halving once per step equals shifting by l at once: 641 gives
    // 320, then 160.
    int32_t w = shr(width, first), h = shr(height, first);
    for (int32_t l = first; l <= last; ++l, w >>= 1, h >>= 1) {
        pyr[l]->u32PixelFormat = format;
        pyr[l]->i32Width = w;
        pyr[l]->i32Height = h;
        // Rows become tight, whatever pitch the level had when it was allocated.
        pyr[l]->pi32Pitch[0] = w;
    }
    return MERR_NONE;
}

// Unlike YRN_MPL_ReleasePix this frees the descriptor as well, so descriptor and pixels must both
// come from this pool.
int32_t YRN_MPL_ReleaseMat(QimrImage** pImage, PoolHeader* pool) {
    if (!pImage || !*pImage) return MERR_INVALID_PARAM;
    if (!zvt::stitch::is_kit_format((*pImage)->u32PixelFormat)) return MERR_UNSUPPORTED_FORMAT;
    if ((*pImage)->ppu8Plane[0]) MMemFree_EX(pool, (*pImage)->ppu8Plane[0]);
    MMemFree_EX(pool, *pImage);
    *pImage = nullptr;
    return MERR_NONE;
}

}  // extern "C"
