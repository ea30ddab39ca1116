// In-place mirror of a rectangle of an NV12/NV21 image, left to right or top to bottom.
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/pixel_layout.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

constexpr uint32_t kMirrorLeftRight = 1;
constexpr uint32_t kMirrorTopBottom = 2;

// Reverses the order of the whole U,V pairs of a chroma row, each pair staying together. An odd
// width leaves the last, half-covered pair alone rather than splitting pairs.
void mirror_pairs_plain(uint8_t* row, int32_t pairs) {
    for (int32_t k = 0; k < pairs / 2; ++k) {
        uint8_t* a = row + 2 * k;
        uint8_t* b = row + 2 * (pairs - 1 - k);
        std::swap(a[0], b[0]);
        std::swap(a[1], b[1]);
    }
}

void mirror_bytes_plain(uint8_t* row, int32_t w) {
    for (int32_t i = 0; i < w / 2; ++i) std::swap(row[i], row[w - 1 - i]);
}

#if defined(__SSE2__)
// The 16 bytes of x in reverse order, or (kPairs) its 8 two-byte units in reverse order.
template <bool kPairs> inline __m128i reversed(__m128i x) {
    x = _mm_shuffle_epi32(x, 0x1B);
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
    if (!kPairs) x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    return x;
}

// Mirrors a row of `units` units of kUnit bytes: 16 bytes from each end a step while the ends are
// 32 bytes or more apart, then the middle plainly; each unit lands where the plain swaps put it.
template <int kUnit> void mirror_sse2(uint8_t* row, int32_t units) {
    int32_t i = 0, j = units * kUnit;
    for (; j - i >= 32; i += 16, j -= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), reversed<kUnit == 2>(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + j - 16), reversed<kUnit == 2>(a));
    }
    if (kUnit == 2)
        mirror_pairs_plain(row + i, (j - i) / 2);
    else
        mirror_bytes_plain(row + i, j - i);
}
#endif

void mirror_pairs(uint8_t* row, int32_t pairs) {
#if defined(__SSE2__)
    mirror_sse2<2>(row, pairs);
#else
    mirror_pairs_plain(row, pairs);
#endif
}

void mirror_bytes(uint8_t* row, int32_t w) {
#if defined(__SSE2__)
    mirror_sse2<1>(row, w);
#else
    mirror_bytes_plain(row, w);
#endif
}

void swap_rows(uint8_t* a, uint8_t* b, uint8_t* scratch, uint32_t bytes) {
    MMemCpy(scratch, a, bytes);
    MMemCpy(a, b, bytes);
    MMemCpy(b, scratch, bytes);
}

// The checks the dispatcher and the worker share: an image, and NV12 or NV21.
uint32_t check_image(const QimrImage* img) {
    if (!img) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (!zvt::img::is_semi_planar_420(img->u32PixelFormat)) {
        ZVT_LOGE("MPL_FilpMatrix source image pixel format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    return MERR_NONE;
}

}  // namespace

extern "C" {

uint32_t FilpMatrix_420Plana(QimrImage* img, const QimrRect* rect, uint32_t mode, MMemMgr hMem) {
    if (const uint32_t bad = check_image(img)) return bad;
    if (rect && (rect->right < rect->left || rect->bottom < rect->top)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    if (mode != kMirrorLeftRight && mode != kMirrorTopBottom) return MERR_NONE;
    if (!img->ppu8Plane[0] || !img->ppu8Plane[1]) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const int64_t left = rect ? rect->left : 0, top = rect ? rect->top : 0;
    const int64_t w64 = rect ? int64_t{rect->right} - rect->left : img->i32Width;
    const int64_t h64 = rect ? int64_t{rect->bottom} - rect->top : img->i32Height;
    if (w64 < 0 || h64 < 0 || w64 > INT32_MAX || h64 > INT32_MAX) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    const int32_t w = static_cast<int32_t>(w64), h = static_cast<int32_t>(h64);
    if (w == 0 || h == 0) return MERR_NONE;
    const int64_t p0 = img->pi32Pitch[0], p1 = img->pi32Pitch[1];
    uint8_t* luma = img->ppu8Plane[0] + top * p0 + left;
    uint8_t* chroma = img->ppu8Plane[1] + (top >> 1) * p1 + (left & ~int64_t{1});

    if (mode == kMirrorLeftRight) {
        for (int32_t y = 0; y < h; ++y) mirror_bytes(luma + y * p0, w);
        for (int32_t y = 0; y < h / 2; ++y) mirror_pairs(chroma + y * p1, w / 2);
        return MERR_NONE;
    }

    uint8_t* scratch = static_cast<uint8_t*>(MMemAlloc(hMem, static_cast<uint32_t>(w)));
    if (!scratch) {
        ZVT_LOGE("Alloc memory error. \n");
        return MERR_NO_MEMORY;
    }
    const uint32_t bytes = static_cast<uint32_t>(w);
    for (int32_t i = 0; i < h / 2; ++i)
        swap_rows(luma + i * p0, luma + (h - 1 - i) * p0, scratch, bytes);
    // Chroma rows (top>>1)+i and ((bottom-1)>>1)-i, counted from the first chroma row.
    const int64_t lastChroma = ((top + h - 1) >> 1) - (top >> 1);
    for (int32_t i = 0; i < (h / 2) / 2; ++i)
        swap_rows(chroma + i * p1, chroma + (lastChroma - i) * p1, scratch, bytes);
    MMemFree(hMem, scratch);
    return MERR_NONE;
}

uint32_t MPL_FilpMatrix(QimrImage* img, const QimrRect* rect, uint32_t mode, MMemMgr hMem) {
    if (const uint32_t bad = check_image(img)) return bad;
    uint32_t res = FilpMatrix_420Plana(img, rect, mode, hMem);
    if (res != MERR_NONE) ZVT_LOGE("MPL_FilpMatrix return error.\n");
    return res;
}

}  // extern "C"
