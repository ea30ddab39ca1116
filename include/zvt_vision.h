/* Vision kit: colour conversion, resizing and warping, integral, gradient and motion maps. Plain C. */
#ifndef ZVT_VISION_H
#define ZVT_VISION_H

#include "zvt_platform.h"
#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* ---- rgb_to_yuv ---- */

/* ---- yuv_layouts ---- */

/* ---- colour_dispatch ---- */

/* ---- yuv_to_rgb ---- */

/* YUV to packed RGB. Chroma terms in q5 from U' = U - 128, V' = V - 128, each product floored on its
 * own: R = Y + (45V' >> 5), G = Y - ((11U' >> 5) + (23V' >> 5)), B = Y + (57U' >> 5), saturated.
 * Byte orders in memory: RGB888 B,G,R; BGR888 R,G,B; RGBA8888 and BGRA8888 B,G,R,A; RGBA8888_2
 * R,G,B,A. Results: 0, MCV_ERR_NULL, MCV_ERR_PARAM (wrong format, raw size below the minimum, or
 * the descriptor that does not give the size smaller than the conversion); nothing is written on
 * failure. Descriptor members convert row pairs (an odd last row and an odd last column are left
 * as they were), except the LPI422H members, which convert every row. */

/* Raw packed YUYV (2w bytes a row) to packed B,G,R rows; width >= 2, height >= 1. An odd last
 * column is left as it was. */
ZVT_API int32_t mcvColorYUYVtoRGB888u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                       int32_t i32Height);
/* Raw YV12: Y (w*h), then V, then U, each chroma plane ceil(w/2) x ceil(h/2) bytes packed (for even
 * sizes U starts at w*h + w*h/4). Every pixel is converted; width and height >= 2. */
ZVT_API int32_t mcvColorYV12toRGB888u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                       int32_t i32Height);
/* Sizes from the destination; source pitches and the destination's plane-0 pitch honoured. */
ZVT_API int32_t mcvColorI420toRGB888u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorNV21toBGR888u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorNV21toRGB888u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorNV21toRGBA8888u8(const QimrImage* pSrc, QimrImage* pDst, uint8_t u8Alpha);
ZVT_API int32_t mcvColorNV12toRGBA8888u8(const QimrImage* pSrc, QimrImage* pDst, uint8_t u8Alpha);
ZVT_API int32_t mcvColorI420toRGBA8888u8(const QimrImage* pSrc, QimrImage* pDst, uint8_t u8Alpha);
/* Sizes from the destination; every plane taken as packed rows (w bytes luma and chroma, 4w out). */
ZVT_API int32_t mcvColorLPI422HtoBGRA8888u8(const QimrImage* pSrc, QimrImage* pDst,
                                            uint8_t u8Alpha);
/* Sizes from the source; every pitch honoured. */
ZVT_API int32_t mcvColorLPI422HtoRGBA8888u8(const QimrImage* pSrc, QimrImage* pDst,
                                            uint8_t u8Alpha);

/* ---- hsl ---- */

/* To 3-byte H,S,L pixels (hue 0..212: red 0, green 85, blue 170; greys H 170, S 0). Pitches in
 * bytes. Results: 0, MCV_ERR_NULL for any null buffer, MCV_ERR_PARAM for a width or height below 3;
 * nothing is written on failure. Note the height comes before the width in the first three. */
/* Source bytes B, G, R. */
ZVT_API int32_t mcvColorBGR888toHSL888u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Height,
                                         int32_t i32Width, int32_t i32SrcPitch,
                                         int32_t i32DstPitch);
/* Little-endian words: red bits 15-11, green 10-5, blue 4-0; widened by shifting only. */
ZVT_API int32_t mcvColorBGR565toHSL888u8(const uint16_t* pu16Src, uint8_t* pu8Dst,
                                         int32_t i32Height, int32_t i32Width, int32_t i32SrcPitch,
                                         int32_t i32DstPitch);
/* Little-endian words: blue bits 15-11, green 10-5, red 4-0; widened by shifting only. */
ZVT_API int32_t mcvColorRGB565toHSL888u8(const uint16_t* pu16Src, uint8_t* pu8Dst,
                                         int32_t i32Height, int32_t i32Width, int32_t i32SrcPitch,
                                         int32_t i32DstPitch);
/* I420 planes, U and V sharing one pitch; q14 YUV to RGB with one rounding. Works on 2x2 chroma
 * blocks: an odd last row uses chroma row h/2 (ceil(h/2) chroma rows are read), an odd last column
 * is left as it was (chroma rows hold w/2 samples). */
ZVT_API int32_t mcvColorI420toHSL888u8(const uint8_t* pu8Y, const uint8_t* pu8U, const uint8_t* pu8V,
                                       int32_t i32Width, int32_t i32Height, uint8_t* pu8Dst,
                                       int32_t i32YPitch, int32_t i32UVPitch, int32_t i32DstPitch);

/* ---- resize_bilinear ---- */

/* Bilinear and nearest resizers. Source positions are 16.16 from 0 with no half-pixel offset,
 * weights 8-bit (0..256), horizontally interpolated rows 8.8; results truncate. Every member works
 * in the caller's scratch (word-aligned, its size in bytes); w below is the destination width:
 * 8w single plane; 16w YUYV to YUYV; 12w YUYV to Y; 10w YUYV to LPI422H; 2w RGBA nearest region;
 * 16w RGB888; 20w RGBA8888 and its region member; (4w + w/2)*2 every other member.
 * Sides: source (and region) sides 2..32767, destination sides 1..32767; the NV21, NV12 and I420
 * members also need an even destination height. Results: 0, MCV_ERR_NULL, MCV_ERR_PARAM; nothing is
 * written on failure. Raw NV12 and I420 buffers hold their chroma behind the luma rows: NV12 at
 * buffer + height*pitch (pitch unchanged); I420 U there and V a quarter plane later (pitch >> 1). */
ZVT_API int32_t mcvResizeSingleComponentBilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                                 const uint8_t* pu8Src, int32_t i32SrcWidth,
                                                 int32_t i32SrcHeight, int32_t i32SrcPitch,
                                                 uint8_t* pu8Dst, int32_t i32DstWidth,
                                                 int32_t i32DstHeight, int32_t i32DstPitch);
ZVT_API int32_t mcvResizeYUYVToYUYVBilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                            const uint8_t* pu8Src, int32_t i32SrcWidth,
                                            int32_t i32SrcHeight, int32_t i32SrcPitch,
                                            uint8_t* pu8Dst, int32_t i32DstWidth,
                                            int32_t i32DstHeight, int32_t i32DstPitch);
ZVT_API int32_t mcvResizeYUYVToYBilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                         const uint8_t* pu8Src, int32_t i32SrcWidth,
                                         int32_t i32SrcHeight, int32_t i32SrcPitch, uint8_t* pu8Dst,
                                         int32_t i32DstWidth, int32_t i32DstHeight,
                                         int32_t i32DstPitch);
/* Source QIMR_PAF_YUYV, destination QIMR_PAF_LPI422H with U first in each chroma pair. */
ZVT_API int32_t mcvResizeYUYVToLPI422HBilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                               const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvResizeYUYVToI422HBilinearY(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                              const uint8_t* pu8Src, int32_t i32SrcWidth,
                                              int32_t i32SrcHeight, int32_t i32SrcPitch,
                                              uint8_t* pu8DstY, uint8_t* pu8DstU, uint8_t* pu8DstV,
                                              int32_t i32DstWidth, int32_t i32DstHeight,
                                              int32_t i32DstPitchY, int32_t i32DstPitchU,
                                              int32_t i32DstPitchV);
ZVT_API int32_t mcvResizeYUYVToI420BilinearY(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                             const uint8_t* pu8Src, int32_t i32SrcWidth,
                                             int32_t i32SrcHeight, int32_t i32SrcPitch,
                                             uint8_t* pu8DstY, uint8_t* pu8DstU, uint8_t* pu8DstV,
                                             int32_t i32DstWidth, int32_t i32DstHeight,
                                             int32_t i32DstPitchY, int32_t i32DstPitchU,
                                             int32_t i32DstPitchV);
/* Formats are not read; chroma pairs V, U in, U, V out. */
ZVT_API int32_t mcvResizeNV21ToLPI422HBilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                               const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvResizeNV21ToI420Bilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                            const uint8_t* pu8SrcY, int32_t i32SrcPitchY,
                                            const uint8_t* pu8SrcChroma, int32_t i32SrcPitchChroma,
                                            int32_t i32SrcWidth, int32_t i32SrcHeight,
                                            uint8_t* pu8DstY, int32_t i32DstPitchY,
                                            uint8_t* pu8DstU, int32_t i32DstPitchU,
                                            uint8_t* pu8DstV, int32_t i32DstPitchV,
                                            int32_t i32DstWidth, int32_t i32DstHeight);
ZVT_API int32_t mcvResizeLPI422HToI420Bilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                               const uint8_t* pu8SrcY, int32_t i32SrcPitchY,
                                               const uint8_t* pu8SrcChroma,
                                               int32_t i32SrcPitchChroma, int32_t i32SrcWidth,
                                               int32_t i32SrcHeight, uint8_t* pu8DstY,
                                               int32_t i32DstPitchY, uint8_t* pu8DstU,
                                               int32_t i32DstPitchU, uint8_t* pu8DstV,
                                               int32_t i32DstPitchV, int32_t i32DstWidth,
                                               int32_t i32DstHeight);
/* Both chroma planes are addressed with the luma pitch (pi32Pitch[0]) of their descriptor. */
ZVT_API int32_t mcvResizeNV21Nearest(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                     const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvResizeNV21Bilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                      const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvResizeNV12Bilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                      const uint8_t* pu8Src, int32_t i32SrcWidth,
                                      int32_t i32SrcHeight, int32_t i32SrcPitch, uint8_t* pu8Dst,
                                      int32_t i32DstWidth, int32_t i32DstHeight,
                                      int32_t i32DstPitch);
ZVT_API int32_t mcvResizeI420Bilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                      const uint8_t* pu8Src, int32_t i32SrcWidth,
                                      int32_t i32SrcHeight, int32_t i32SrcPitch, uint8_t* pu8Dst,
                                      int32_t i32DstWidth, int32_t i32DstHeight,
                                      int32_t i32DstPitch);
/* The region (origin and size in pixels) is resized into the whole destination. */
ZVT_API int32_t mcvResizeRGBA8888NearestFromRegion(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                                   const uint8_t* pu8Src, int32_t i32SrcWidth,
                                                   int32_t i32SrcHeight, int32_t i32SrcPitch,
                                                   uint8_t* pu8Dst, int32_t i32DstWidth,
                                                   int32_t i32DstHeight, int32_t i32DstPitch,
                                                   int32_t i32Left, int32_t i32Top,
                                                   int32_t i32RegionWidth, int32_t i32RegionHeight);
/* 3- and 4-byte pixels: every byte is its own channel, whatever the colour order. */
ZVT_API int32_t mcvResizeRGB888Bilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                        const uint8_t* pu8Src, int32_t i32SrcWidth,
                                        int32_t i32SrcHeight, int32_t i32SrcPitch, uint8_t* pu8Dst,
                                        int32_t i32DstWidth, int32_t i32DstHeight,
                                        int32_t i32DstPitch);
ZVT_API int32_t mcvResizeRGBA8888Bilinear(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                          const uint8_t* pu8Src, int32_t i32SrcWidth,
                                          int32_t i32SrcHeight, int32_t i32SrcPitch,
                                          uint8_t* pu8Dst, int32_t i32DstWidth,
                                          int32_t i32DstHeight, int32_t i32DstPitch);
ZVT_API int32_t mcvResizeRGBA8888BilinearFromRegion(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                                    const uint8_t* pu8Src, int32_t i32SrcWidth,
                                                    int32_t i32SrcHeight, int32_t i32SrcPitch,
                                                    uint8_t* pu8Dst, int32_t i32DstWidth,
                                                    int32_t i32DstHeight, int32_t i32DstPitch,
                                                    int32_t i32Left, int32_t i32Top,
                                                    int32_t i32RegionWidth,
                                                    int32_t i32RegionHeight);

/* ---- resize_bicubic_warp ---- */

/* Bicubic resizers: Keys cubic (a = -0.5) on luma with q10 weights, nearest-sample chroma. The
 * scratch is word-aligned, at least 24 bytes per destination column. Returns 0, -1 null, -2 a side
 * of 4 or less or a scratch that is too small. Same-size calls copy and need no scratch. */
ZVT_API int32_t mcvResizeSingleComponentBicubicu8(void* scratch, uint32_t scratchBytes, const uint8_t* src,
                                                  uint32_t srcWidth, uint32_t srcHeight, int32_t srcPitch,
                                                  uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight,
                                                  int32_t dstPitch);
ZVT_API int32_t mcvResizeNV21Bicubicu8(void* scratch, uint32_t scratchBytes, const uint8_t* srcY,
                                       int32_t srcPitchY, const uint8_t* srcVU, int32_t srcPitchVU,
                                       uint32_t srcWidth, uint32_t srcHeight, uint8_t* dstY, int32_t dstPitchY,
                                       uint8_t* dstVU, int32_t dstPitchVU, uint32_t dstWidth,
                                       uint32_t dstHeight);
ZVT_API int32_t mcvResizeI420Bicubicu8(void* scratch, uint32_t scratchBytes, const uint8_t* srcY,
                                       int32_t srcPitchY, const uint8_t* srcU, int32_t srcPitchU,
                                       const uint8_t* srcV, int32_t srcPitchV, uint32_t srcWidth,
                                       uint32_t srcHeight, uint8_t* dstY, int32_t dstPitchY, uint8_t* dstU,
                                       int32_t dstPitchU, uint8_t* dstV, int32_t dstPitchV, uint32_t dstWidth,
                                       uint32_t dstHeight);

/* Affine warps: m is the forward map source -> destination (xd = m0*xs + m1*ys + m2,
 * yd = m3*xs + m4*ys + m5); each destination pixel samples the source bilinearly in q11 through
 * the inverse, 0 outside. Returns 0, -1 null, -2 a side of 4 or less or a matrix whose q11
 * positions do not fit 32 bits. The NV21 and I420 members expect even sides. */
ZVT_API int32_t mcvWarpAffineSingleComponentu8(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                               int32_t srcPitch, uint8_t* dst, int32_t dstWidth,
                                               int32_t dstHeight, int32_t dstPitch, const float m[6]);
ZVT_API int32_t mcvWarpAffineRGBA8888u8(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                        int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                                        int32_t dstPitch, const float m[6]);
ZVT_API int32_t mcvWarpAffineNV21u8(const uint8_t* srcY, int32_t srcPitchY, const uint8_t* srcVU,
                                    int32_t srcPitchVU, int32_t srcWidth, int32_t srcHeight, uint8_t* dstY,
                                    int32_t dstPitchY, uint8_t* dstVU, int32_t dstPitchVU, int32_t dstWidth,
                                    int32_t dstHeight, const float m[6]);
ZVT_API int32_t mcvWarpAffineI420u8(const uint8_t* srcY, int32_t srcPitchY, const uint8_t* srcU,
                                    int32_t srcPitchU, const uint8_t* srcV, int32_t srcPitchV, int32_t srcWidth,
                                    int32_t srcHeight, uint8_t* dstY, int32_t dstPitchY, uint8_t* dstU,
                                    int32_t dstPitchU, uint8_t* dstV, int32_t dstPitchV, int32_t dstWidth,
                                    int32_t dstHeight, const float m[6]);

/* ---- resize_bands_rotation ---- */

/* ---- integral_motion ---- */

/* Integral image of an 8-bit plane: (height + 1) rows of (width + 1) u32, I(x, y) = sum of the
 * pixels left of x and above y, wrapping mod 2^32. The output pitch is in bytes. */
ZVT_API int32_t mcvIntegral(const uint8_t* src, uint32_t width, uint32_t height, int32_t srcPitch,
                            uint32_t* integral, int32_t integralPitch);
/* Integral of the rectangle's pixels only (right and bottom INCLUSIVE; null = whole plane), at
 * the positions of the whole plane's integral image; everything else is 0. */
ZVT_API int32_t mcvIntegralWithRect(const uint8_t* src, int32_t srcPitch, uint32_t* integral,
                                    int32_t integralPitch, int32_t width, int32_t height, const QimrRect* rect);
/* |first - second| per pixel; both frames and the output share one pitch. */
ZVT_API int32_t mcvGetMotionCue(const uint8_t* first, const uint8_t* second, uint32_t width, uint32_t height,
                                int32_t pitch, uint8_t* out);
/* min(|f2 - f0|, |f2 - f1|) per pixel, each plane with its own pitch; -2 for a side <= 0. */
ZVT_API int32_t mcvDetectMotion3FrameDiffY(const uint8_t* frame0, int32_t pitch0, const uint8_t* frame1,
                                           int32_t pitch1, const uint8_t* frame2, int32_t pitch2, int32_t width,
                                           int32_t height, uint8_t* out, int32_t outPitch);
/* As above inside the rectangle (INCLUSIVE; null = whole plane); the rest of the output is 0. */
ZVT_API int32_t mcvDetectMotion3FrameDiffYWithRect(const uint8_t* frame0, int32_t pitch0, const uint8_t* frame1,
                                                   int32_t pitch1, const uint8_t* frame2, int32_t pitch2,
                                                   int32_t width, int32_t height, uint8_t* out, int32_t outPitch,
                                                   const QimrRect* rect);

/* ---- gradient_maps ---- */

/* Orientation-histogram votes of the interior pixels: per pixel two bins (2 bytes, angle map)
 * and the magnitude split between them (2 u32 in q10, magnitude map). Orientation folds into
 * 0..pi over n bins (1..256); the border rows and columns are 0. Pitches are in bytes. The sign
 * of the horizontal derivative is +1 for a direction > 0, else -1; _left is +1, _right -1. */
ZVT_API int32_t mcvCalcGradientMagAngleFix_Gray(const uint8_t* src, int32_t srcPitch, uint32_t* mag,
                                                int32_t magPitch, uint8_t* bins, int32_t binPitch, int32_t width,
                                                int32_t height, int32_t n, int32_t direction);
ZVT_API int32_t mcvCalcGradientMagAngleFix_Gray_left(const uint8_t* src, int32_t srcPitch, uint32_t* mag,
                                                     int32_t magPitch, uint8_t* bins, int32_t binPitch,
                                                     int32_t width, int32_t height, int32_t n);
ZVT_API int32_t mcvCalcGradientMagAngleFix_Gray_right(const uint8_t* src, int32_t srcPitch, uint32_t* mag,
                                                      int32_t magPitch, uint8_t* bins, int32_t binPitch,
                                                      int32_t width, int32_t height, int32_t n);
/* I422H source (planes Y, U, V with their pitches): a pixel takes the stronger chroma gradient
 * when it beats its luma gradient. */
ZVT_API int32_t mcviCalcGradientMagAngle_I422H_FixPoint(uint8_t* const planes[3], const int32_t pitches[3],
                                                        uint32_t* mag, int32_t magPitch, uint8_t* bins,
                                                        int32_t binPitch, int32_t width, int32_t height,
                                                        int32_t n, int32_t direction);
ZVT_API int32_t mcviCalcGradientMagAngle_I422H_left(uint8_t* const planes[3], const int32_t pitches[3],
                                                    uint32_t* mag, int32_t magPitch, uint8_t* bins,
                                                    int32_t binPitch, int32_t width, int32_t height, int32_t n);
ZVT_API int32_t mcviCalcGradientMagAngle_I422H_right(uint8_t* const planes[3], const int32_t pitches[3],
                                                     uint32_t* mag, int32_t magPitch, uint8_t* bins,
                                                     int32_t binPitch, int32_t width, int32_t height, int32_t n);

/* ---- derivative_sums ---- */

/* Sums of a translational alignment step: template vs. the image sampled at the q8 offset
 * (fx, fy in 0..256), weighted by the template's gradient field (g0, g1 per pixel; pitch in
 * elements). The image is read over width + 1 columns and height + 1 rows. Sums wrap mod 2^32. */
ZVT_API int32_t mcvICmCalc_Bx_By(const uint8_t* tmpl, const uint8_t* image, int32_t pitch, int32_t width,
                                 uint32_t height, const int32_t* grad, int32_t gradPitch, int32_t fx, int32_t fy,
                                 int32_t* bx, int32_t* by);
ZVT_API int32_t mcvIcmCalc_Bx_By_Gxx_Gxy_Gyy(const uint8_t* tmpl, const uint8_t* image, int32_t pitch,
                                            int32_t width, uint32_t height, const int32_t* grad,
                                            int32_t gradPitch, int32_t fx, int32_t fy, int32_t* bx, int32_t* by,
                                            int32_t* gxx, int32_t* gxy, int32_t* gyy);

/* ---- yuyv_luma_histogram ---- */

/* Luma bytes (even offsets) of a packed 4:2:2 image into a grey plane; -2 for a width below 8. */
ZVT_API int32_t mcvExtract_Y_From_YUYV(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                       int32_t srcPitch, int32_t dstPitch);
/* YUYV halved by picking samples into three contiguous planes: height / 2 rows of 2n luma bytes
 * and n U and n V bytes, n units of 4 source pixels per row (4n <= width). `unused` is not read. */
ZVT_API int32_t mcvResizeYUYVtoI422HDownSampleby2(const uint8_t* src, int32_t srcPitch, int32_t width,
                                                  int32_t height, uint8_t* dstY, int32_t unused, uint8_t* dstU,
                                                  int32_t n, uint8_t* dstV);
/* One Y, U and V sample per unit of 4 source pixels and per even source row, over a rectangle of
 * units and output rows (INCLUSIVE; null = all; left is rounded down to even). */
ZVT_API int32_t mcvResizeYUYVtoI422HDownSampleby2WithRect(const uint8_t* src, int32_t srcPitch, int32_t width,
                                                          int32_t height, uint8_t* dstY, int32_t pitchY,
                                                          uint8_t* dstU, int32_t pitchU, uint8_t* dstV,
                                                          int32_t pitchV, const QimrRect* rect);
/* Back-projection of an I422H image through a Y/U/V histogram of 8 x 32 x 32 u32 entries into
 * plane 3 (low byte of each entry). The plain member decides each 2 x 2 block by its top-left
 * sample; the WithRect member (INCLUSIVE rectangle, null = all) works per pixel and clears the
 * rest of plane 3. */
ZVT_API int32_t mcvCalcHistBackProject_I422H(QimrImage* image, const uint32_t* hist);
ZVT_API int32_t mcvCalcHistBackProject_I422HWithRect(QimrImage* image, const uint32_t* hist, const QimrRect* rect);

ZVT_EXTERN_C_END

#endif
