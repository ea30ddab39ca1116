// YUV to packed RGB: raw YUYV and YV12 buffers, and NV21, NV12, I420 and LPI422H descriptors.
// Every member checks null pointers, then formats, then sizes, and writes nothing on failure;
// the work is a loop over rows of one shared kernel from yuv_to_rgb_rows.h.
#include <cstddef>
#include <cstdint>

#include "platform/pixel_rows.h"
#include "vision/yuv_to_rgb_rows.h"
#include "zvt_vision.h"

namespace {

using zvt::yuv_rgb::Chroma;
using zvt::yuv_rgb::RgbOut;
using zvt::yuv_rgb::OutLayout;

using zvt::row_at;

// The band tasks hand over sub-descriptors with the same widths and equal heights, so a size check
// against the descriptor that gives the size never refuses a band of a valid image.
inline bool covers(const QimrImage* img, int32_t w, int32_t h) {
    return img->i32Width >= w && img->i32Height >= h;
}

// 4:2:0 sources (NV21, NV12, I420) into 3- or 4-byte pixels, by row pairs. Sizes come from the
// destination; source plane pitches and the destination's plane-0 pitch are honoured. An odd last
// row and an odd last column are left as they were, so only floor(h/2) chroma rows are read.
template <RgbOut kOut, Chroma kCh>
int32_t convert_420(const QimrImage* src, QimrImage* dst, uint32_t srcFormat, uint32_t dstFormat,
                    uint8_t alpha) {
    if (!src || !dst) return MCV_ERR_NULL;
    if (src->u32PixelFormat != srcFormat || dst->u32PixelFormat != dstFormat) return MCV_ERR_PARAM;
    const int32_t w = dst->i32Width, h = dst->i32Height;
    if (h < 2) return MCV_OK;
    if (!covers(src, w, h)) return MCV_ERR_PARAM;
    constexpr bool kPlanar = kCh == Chroma::kPlanar;
    if (!src->ppu8Plane[0] || !src->ppu8Plane[1] || (kPlanar && !src->ppu8Plane[2]) ||
        !dst->ppu8Plane[0])
        return MCV_ERR_NULL;

    const int32_t yp = src->pi32Pitch[0], c0p = src->pi32Pitch[1], c1p = src->pi32Pitch[2];
    const int32_t dp = dst->pi32Pitch[0];
    for (int32_t k = 0; k < h / 2; ++k) {
        const uint8_t* c0 = row_at(src->ppu8Plane[1], k, c0p);
        const uint8_t* c1 = kPlanar ? row_at(src->ppu8Plane[2], k, c1p) : nullptr;
        zvt::yuv_rgb::rgb_rows<kOut, kCh>(row_at(src->ppu8Plane[0], 2 * k, yp),
                                          row_at(src->ppu8Plane[0], 2 * k + 1, yp), c0, c1,
                                          row_at(dst->ppu8Plane[0], 2 * k, dp),
                                          row_at(dst->ppu8Plane[0], 2 * k + 1, dp), w, alpha);
    }
    return MCV_OK;
}

}  // namespace

int32_t mcvColorYUYVtoRGB888u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                               int32_t i32Height) {
    if (!pu8Src || !pu8Dst) return MCV_ERR_NULL;
    if (i32Width < 2 || i32Height < 1) return MCV_ERR_PARAM;
    // Whole pixel pairs; rows stay 2w and 3w bytes apart even for an odd width.
    for (int32_t r = 0; r < i32Height; ++r)
        zvt::yuv_rgb::yuyv_row<RgbOut::kBGR>(row_at(pu8Src, r, 2 * i32Width),
                                             row_at(pu8Dst, r, 3 * i32Width), i32Width, 0);
    return MCV_OK;
}

int32_t mcvColorYV12toRGB888u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                               int32_t i32Height) {
    if (!pu8Src || !pu8Dst) return MCV_ERR_NULL;
    if (i32Width < 2 || i32Height < 2) return MCV_ERR_PARAM;
    // Chroma planes of ceil(w/2) x ceil(h/2): an odd last row or column has its own chroma sample
    // and the V plane never runs into the U plane. For even sizes U sits at w*h + (w*h >> 2).
    const int32_t cw = (i32Width + 1) >> 1, ch = (i32Height + 1) >> 1;
    const uint8_t* vPlane = pu8Src + size_t(i32Width) * size_t(i32Height);
    const uint8_t* uPlane = vPlane + size_t(cw) * size_t(ch);
    using Out = OutLayout<RgbOut::kBGR>;
    for (int32_t r = 0; r < i32Height; ++r) {
        const uint8_t* yRow = row_at(pu8Src, r, i32Width);
        const uint8_t* uRow = row_at(uPlane, r >> 1, cw);
        const uint8_t* vRow = row_at(vPlane, r >> 1, cw);
        uint8_t* dRow = row_at(pu8Dst, r, 3 * i32Width);
        zvt::yuv_rgb::rgb_rows<RgbOut::kBGR, Chroma::kPlanar>(yRow, nullptr, uRow, vRow, dRow,
                                                              nullptr, i32Width, 0);
        if (i32Width & 1) {
            const int32_t x = i32Width - 1;
            const auto t = zvt::yuv_rgb::chroma_terms(uRow[x >> 1], vRow[x >> 1]);
            zvt::yuv_rgb::put_pixel<RgbOut::kBGR>(dRow + ptrdiff_t(x) * Out::kBpp, yRow[x], t, 0);
        }
    }
    return MCV_OK;
}

int32_t mcvColorI420toRGB888u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_420<RgbOut::kBGR, Chroma::kPlanar>(pSrc, pDst, QIMR_PAF_I420, QIMR_PAF_RGB888,
                                                      0);
}

int32_t mcvColorNV21toBGR888u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_420<RgbOut::kRGB, Chroma::kVU>(pSrc, pDst, QIMR_PAF_NV21, QIMR_PAF_BGR888, 0);
}

int32_t mcvColorNV21toRGB888u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_420<RgbOut::kBGR, Chroma::kVU>(pSrc, pDst, QIMR_PAF_NV21, QIMR_PAF_RGB888, 0);
}

int32_t mcvColorNV21toRGBA8888u8(const QimrImage* pSrc, QimrImage* pDst, uint8_t u8Alpha) {
    return convert_420<RgbOut::kBGRA, Chroma::kVU>(pSrc, pDst, QIMR_PAF_NV21, QIMR_PAF_RGBA8888,
                                                   u8Alpha);
}

int32_t mcvColorNV12toRGBA8888u8(const QimrImage* pSrc, QimrImage* pDst, uint8_t u8Alpha) {
    return convert_420<RgbOut::kBGRA, Chroma::kUV>(pSrc, pDst, QIMR_PAF_NV12, QIMR_PAF_RGBA8888,
                                                   u8Alpha);
}

int32_t mcvColorI420toRGBA8888u8(const QimrImage* pSrc, QimrImage* pDst, uint8_t u8Alpha) {
    return convert_420<RgbOut::kBGRA, Chroma::kPlanar>(pSrc, pDst, QIMR_PAF_I420,
                                                       QIMR_PAF_RGBA8888, u8Alpha);
}

int32_t mcvColorLPI422HtoBGRA8888u8(const QimrImage* pSrc, QimrImage* pDst, uint8_t u8Alpha) {
    if (!pSrc || !pDst) return MCV_ERR_NULL;
    if (pSrc->u32PixelFormat != QIMR_PAF_LPI422H || pDst->u32PixelFormat != QIMR_PAF_BGRA8888)
        return MCV_ERR_PARAM;
    const int32_t w = pDst->i32Width, h = pDst->i32Height;
    if (h < 1) return MCV_OK;
    if (!covers(pSrc, w, h)) return MCV_ERR_PARAM;
    if (!pSrc->ppu8Plane[0] || !pSrc->ppu8Plane[1] || !pDst->ppu8Plane[0]) return MCV_ERR_NULL;
    // Pitches are not read: luma and chroma rows are w bytes apart, output rows 4w.
    for (int32_t r = 0; r < h; ++r)
        zvt::yuv_rgb::rgb_rows<RgbOut::kBGRA, Chroma::kUV>(
            row_at(pSrc->ppu8Plane[0], r, w), nullptr, row_at(pSrc->ppu8Plane[1], r, w), nullptr,
            row_at(pDst->ppu8Plane[0], r, 4 * w), nullptr, w, u8Alpha);
    return MCV_OK;
}

int32_t mcvColorLPI422HtoRGBA8888u8(const QimrImage* pSrc, QimrImage* pDst, uint8_t u8Alpha) {
    if (!pSrc || !pDst) return MCV_ERR_NULL;
    if (pSrc->u32PixelFormat != QIMR_PAF_LPI422H || pDst->u32PixelFormat != QIMR_PAF_RGBA8888_2)
        return MCV_ERR_PARAM;
    const int32_t w = pSrc->i32Width, h = pSrc->i32Height;
    if (h < 1) return MCV_OK;
    if (!covers(pDst, w, h)) return MCV_ERR_PARAM;
    if (!pSrc->ppu8Plane[0] || !pSrc->ppu8Plane[1] || !pDst->ppu8Plane[0]) return MCV_ERR_NULL;
    for (int32_t r = 0; r < h; ++r)
        zvt::yuv_rgb::rgb_rows<RgbOut::kRGBA, Chroma::kUV>(
            row_at(pSrc->ppu8Plane[0], r, pSrc->pi32Pitch[0]), nullptr,
            row_at(pSrc->ppu8Plane[1], r, pSrc->pi32Pitch[1]), nullptr,
            row_at(pDst->ppu8Plane[0], r, pDst->pi32Pitch[0]), nullptr, w, u8Alpha);
    return MCV_OK;
}
