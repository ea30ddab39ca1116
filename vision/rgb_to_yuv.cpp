// RGB to YUV: raw B,G,R buffers to packed YUV layouts, and 4-byte RGB descriptors to NV21, NV12,
// I420 and LPI422H. Every member checks null pointers, then formats, then sizes, and writes
// nothing on failure. Chroma comes from the left pixel of each pair (4:2:0: of the even rows of
// the call), so an odd last column has luma but no chroma of its own, except in the raw planar
// 4:2:0 output whose chroma rows are ceil(w/2) samples long.
#include <cstddef>
#include <cstdint>

#include "vision/rgb_to_yuv_rows.h"
#include "zvt_vision.h"

#if defined(__ARM_NEON)
#include "vision/colour_rgba_nv21_neon.h"
#endif

namespace {

using namespace zvt::rgb_yuv;

// Luma and chroma rows: the NEON or x86 vector forms where built (same bytes), else the plain ones.
#if defined(__ARM_NEON)
namespace rows = zvt::rgb_yuv::neon;
#else
namespace rows {
template <RgbIn kIn> inline void luma_row(const uint8_t* s, uint8_t* y, int32_t w) { luma_row_fast<kIn>(s, y, w); }
using zvt::rgb_yuv::chroma_planar_row;
template <RgbIn kIn, Scale kS, bool kVFirst>
inline void luma_chroma_pairs_row(const uint8_t* s, uint8_t* y, uint8_t* uv, int32_t w) {
    luma_row_fast<kIn>(s, y, w);
    chroma_pairs_row_fast<kIn, kS, kVFirst>(s, uv, w >> 1);
}
}  // namespace rows
#endif

inline const uint8_t* at(const uint8_t* base, int32_t row, ptrdiff_t pitch) { return base + row * pitch; }
inline uint8_t* at(uint8_t* base, int32_t row, ptrdiff_t pitch) { return base + row * pitch; }

inline size_t area(int32_t w, int32_t h) { return size_t(w) * size_t(h); }

// Raw 4:2:0 outputs: Y plane w x h, then either one interleaved chroma area of w-byte rows or two
// chroma planes. Both hold ceil(h/2) rows, so an odd height's last chroma row stays inside its
// plane; for even sizes the planes sit at w*h and w*h + w*h/4.
template <bool kVFirst>
int32_t raw_to_semi_planar(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h) {
    if (!src || !dst) return MCV_ERR_NULL;
    if (w < 2 || h < 2) return MCV_ERR_PARAM;
    uint8_t* uv = dst + area(w, h);
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* s = at(src, r, ptrdiff_t(3) * w);
        if (r & 1) rows::luma_row<RgbIn::kBGR>(s, at(dst, r, w), w);
        else rows::luma_chroma_pairs_row<RgbIn::kBGR, Scale::kQ3, kVFirst>(s, at(dst, r, w), at(uv, r >> 1, w), w);
    }
    return MCV_OK;
}

template <Packed422Order kO>
int32_t raw_to_packed422(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h) {
    if (!src || !dst) return MCV_ERR_NULL;
    if (w < 2 || h < 1) return MCV_ERR_PARAM;
    // Whole pixel pairs; rows stay 3w and 2w bytes apart for an odd width.
    for (int32_t r = 0; r < h; ++r)
        packed422_row<RgbIn::kBGR, kO>(at(src, r, ptrdiff_t(3) * w), at(dst, r, ptrdiff_t(2) * w), w >> 1);
    return MCV_OK;
}

// Descriptor members take their size from the source; the destination must hold it.
inline bool holds(const QimrImage* img, int32_t w, int32_t h) {
    return img->i32Width >= w && img->i32Height >= h;
}

enum class Out420 { kNV21, kNV12, kI420 };

// 4-byte B,G,R,A source to a 4:2:0 destination; every plane taken as packed rows.
template <Out420 kOut>
int32_t rgba_to_420(const QimrImage* src, QimrImage* dst, uint32_t dstFormat) {
    if (!src || !dst) return MCV_ERR_NULL;
    if (src->u32PixelFormat != QIMR_PAF_RGBA8888 || dst->u32PixelFormat != dstFormat) return MCV_ERR_PARAM;
    const int32_t w = src->i32Width, h = src->i32Height;
    if (h < 1 || w < 1) return MCV_OK;
    if (!holds(dst, w, h)) return MCV_ERR_PARAM;
    constexpr bool kPlanar = kOut == Out420::kI420;
    if (!src->ppu8Plane[0] || !dst->ppu8Plane[0] || !dst->ppu8Plane[1] || (kPlanar && !dst->ppu8Plane[2]))
        return MCV_ERR_NULL;
    const int32_t pairs = w >> 1;
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* s = at(src->ppu8Plane[0], r, ptrdiff_t(4) * w);
        uint8_t* y = at(dst->ppu8Plane[0], r, w);
        if (r & 1) {
            rows::luma_row<RgbIn::kBGRX>(s, y, w);
        } else if constexpr (kPlanar) {
            rows::luma_row<RgbIn::kBGRX>(s, y, w);
            rows::chroma_planar_row<RgbIn::kBGRX, Scale::kQ3>(s, at(dst->ppu8Plane[1], r >> 1, pairs),
                                                        at(dst->ppu8Plane[2], r >> 1, pairs), pairs);
        } else {
            rows::luma_chroma_pairs_row<RgbIn::kBGRX, Scale::kQ3, kOut == Out420::kNV21>(
                s, y, at(dst->ppu8Plane[1], r >> 1, w), w);
        }
    }
    return MCV_OK;
}

// 4-byte source to LPI422H (U,V pairs, one chroma row per image row). kPitched: the source's
// plane-0 and the destination's plane-0 and plane-1 pitches locate the rows; else packed rows.
template <RgbIn kIn, Scale kS, bool kPitched>
int32_t rgba_to_lpi422h(const QimrImage* src, QimrImage* dst, uint32_t srcFormat) {
    if (!src || !dst) return MCV_ERR_NULL;
    if (src->u32PixelFormat != srcFormat || dst->u32PixelFormat != QIMR_PAF_LPI422H) return MCV_ERR_PARAM;
    const int32_t w = src->i32Width, h = src->i32Height;
    if (h < 1 || w < 1) return MCV_OK;
    if (!holds(dst, w, h)) return MCV_ERR_PARAM;
    if (!src->ppu8Plane[0] || !dst->ppu8Plane[0] || !dst->ppu8Plane[1]) return MCV_ERR_NULL;
    const ptrdiff_t sp = kPitched ? src->pi32Pitch[0] : ptrdiff_t(4) * w;
    const ptrdiff_t yp = kPitched ? dst->pi32Pitch[0] : w;
    const ptrdiff_t cp = kPitched ? dst->pi32Pitch[1] : w;
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* s = at(src->ppu8Plane[0], r, sp);
        rows::luma_chroma_pairs_row<kIn, kS, false>(s, at(dst->ppu8Plane[0], r, yp), at(dst->ppu8Plane[1], r, cp), w);
    }
    return MCV_OK;
}

}  // namespace

int32_t mcvColorRGB888toYUV420u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    if (!pu8Src || !pu8Dst) return MCV_ERR_NULL;
    if (i32Width < 2 || i32Height < 2) return MCV_ERR_PARAM;
    const int32_t w = i32Width, h = i32Height;
    const int32_t cw = (w + 1) >> 1, ch = (h + 1) >> 1;
    uint8_t* u = pu8Dst + area(w, h);
    uint8_t* v = u + area(cw, ch);
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* s = at(pu8Src, r, ptrdiff_t(3) * w);
        rows::luma_row<RgbIn::kBGR>(s, at(pu8Dst, r, w), w);
        if ((r & 1) == 0)
            rows::chroma_planar_row<RgbIn::kBGR, Scale::kQ3>(s, at(u, r >> 1, cw), at(v, r >> 1, cw), cw);
    }
    return MCV_OK;
}

int32_t mcvColorRGB888toNV21u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    return raw_to_semi_planar<true>(pu8Src, pu8Dst, i32Width, i32Height);
}

int32_t mcvColorRGB888toNV12u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    return raw_to_semi_planar<false>(pu8Src, pu8Dst, i32Width, i32Height);
}

int32_t mcvColorRGB888toYUYVu8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    return raw_to_packed422<kYUYV>(pu8Src, pu8Dst, i32Width, i32Height);
}

int32_t mcvColorRGB888toYVYUu8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    return raw_to_packed422<kYVYU>(pu8Src, pu8Dst, i32Width, i32Height);
}

int32_t mcvColorRGB888toUYVYu8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    return raw_to_packed422<kUYVY>(pu8Src, pu8Dst, i32Width, i32Height);
}

int32_t mcvColorRGB888toVYUYu8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    return raw_to_packed422<kVYUY>(pu8Src, pu8Dst, i32Width, i32Height);
}

int32_t mcvColorRGB888toI422Hu8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    if (!pu8Src || !pu8Dst) return MCV_ERR_NULL;
    if (i32Width < 2 || i32Height < 1) return MCV_ERR_PARAM;
    const int32_t w = i32Width, h = i32Height, cw = w >> 1;
    uint8_t* u = pu8Dst + area(w, h);
    uint8_t* v = u + area(cw, h);
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* s = at(pu8Src, r, ptrdiff_t(3) * w);
        rows::luma_row<RgbIn::kBGR>(s, at(pu8Dst, r, w), w);
        rows::chroma_planar_row<RgbIn::kBGR, Scale::kQ3>(s, at(u, r, cw), at(v, r, cw), cw);
    }
    return MCV_OK;
}

int32_t mcvColorRGB888toYV24u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    if (!pu8Src || !pu8Dst) return MCV_ERR_NULL;
    if (i32Width < 1 || i32Height < 1) return MCV_ERR_PARAM;
    const int32_t w = i32Width, h = i32Height;
    uint8_t* u = pu8Dst + area(w, h);
    uint8_t* v = u + area(w, h);
    for (int32_t r = 0; r < h; ++r)
        yuv444_row<RgbIn::kBGR>(at(pu8Src, r, ptrdiff_t(3) * w), at(pu8Dst, r, w), at(u, r, w), at(v, r, w), w);
    return MCV_OK;
}

int32_t mcvColorRGBA8888toNV21u8(const QimrImage* pSrc, QimrImage* pDst) {
    return rgba_to_420<Out420::kNV21>(pSrc, pDst, QIMR_PAF_NV21);
}

int32_t mcvColorRGBA8888toNV12u8(const QimrImage* pSrc, QimrImage* pDst) {
    return rgba_to_420<Out420::kNV12>(pSrc, pDst, QIMR_PAF_NV12);
}

int32_t mcvColorRGBA8888toI420u8(const QimrImage* pSrc, QimrImage* pDst) {
    return rgba_to_420<Out420::kI420>(pSrc, pDst, QIMR_PAF_I420);
}

int32_t mcvColorBGRA8888toLPI422Hu8(const QimrImage* pSrc, QimrImage* pDst) {
    return rgba_to_lpi422h<RgbIn::kBGRX, Scale::kQ3, false>(pSrc, pDst, QIMR_PAF_BGRA8888);
}

int32_t mcvColorRGBA8888toLPI422Hu8(const QimrImage* pSrc, QimrImage* pDst) {
    return rgba_to_lpi422h<RgbIn::kRGBX, Scale::kQ5, true>(pSrc, pDst, QIMR_PAF_RGBA8888_2);
}
