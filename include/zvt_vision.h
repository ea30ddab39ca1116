/* Vision kit: colour conversion, resizing and warping, integral, gradient and motion maps. Plain C. */
#ifndef ZVT_VISION_H
#define ZVT_VISION_H

#include "zvt_platform.h"
#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* ---- rgb_to_yuv ---- */

/* RGB to YUV. Y = (19R + 38G + 7B) >> 6; U = clamp((1024 + 4(B - Y)) >> 3) and
 * V = clamp((1024 + 7(R - Y)) >> 3) with floor shifts (q5 for the 0x305 member:
 * U = clamp((4096 + 18(B - Y)) >> 5), V = clamp((4096 + 23(R - Y)) >> 5)). Chroma is the left
 * pixel's of each pair, for 4:2:0 outputs of the even rows of the call (ceil(h/2) chroma rows).
 * Source byte orders: raw RGB888 and QIMR_PAF_RGBA8888/BGRA8888 B,G,R(,A); QIMR_PAF_RGBA8888_2
 * R,G,B,A; alpha is never read. An odd last column gets luma only (whole pixel pairs in packed
 * 4:2:2 rows). Results: 0, MCV_ERR_NULL, MCV_ERR_PARAM (wrong format, raw size below the minimum,
 * or a destination smaller than the source); nothing is written on failure. */

/* Raw packed B,G,R rows (3w bytes) in. YUV420: Y, then U and V planes of ceil(w/2) x ceil(h/2)
 * (for even sizes at w*h and w*h + w*h/4); NV21/NV12: chroma rows of w bytes at w*h, ceil(h/2) of
 * them; these three need w, h >= 2. */
ZVT_API int32_t mcvColorRGB888toYUV420u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                         int32_t i32Height);
ZVT_API int32_t mcvColorRGB888toNV21u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                       int32_t i32Height);
ZVT_API int32_t mcvColorRGB888toNV12u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                       int32_t i32Height);
/* Packed 4:2:2 rows of 2w bytes (pairs Y0 U Y1 V, Y0 V Y1 U, U Y0 V Y1, V Y0 U Y1); w >= 2, h >= 1. */
ZVT_API int32_t mcvColorRGB888toYUYVu8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                       int32_t i32Height);
ZVT_API int32_t mcvColorRGB888toYVYUu8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                       int32_t i32Height);
ZVT_API int32_t mcvColorRGB888toUYVYu8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                       int32_t i32Height);
ZVT_API int32_t mcvColorRGB888toVYUYu8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                       int32_t i32Height);
/* Y w x h, U at w*h and V at w*h + h*(w >> 1), chroma rows w >> 1 bytes; w >= 2, h >= 1. */
ZVT_API int32_t mcvColorRGB888toI422Hu8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                        int32_t i32Height);
/* Three full planes Y, U, V at 0, w*h, 2*w*h; w, h >= 1. */
ZVT_API int32_t mcvColorRGB888toYV24u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                       int32_t i32Height);
/* Descriptors: the size is the source's; every plane taken as packed rows from its plane start,
 * except mcvColorRGBA8888toLPI422Hu8, which honours the source's plane-0 and the destination's
 * plane-0 and plane-1 pitches. A source height below 1 returns 0. */
ZVT_API int32_t mcvColorRGBA8888toNV21u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorRGBA8888toNV12u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorRGBA8888toI420u8(const QimrImage* pSrc, QimrImage* pDst);
/* LPI422H output holds U,V pairs, one chroma row per image row. */
ZVT_API int32_t mcvColorBGRA8888toLPI422Hu8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorRGBA8888toLPI422Hu8(const QimrImage* pSrc, QimrImage* pDst);
/* RGB repacking of raw packed buffers. 5-6-5 words are little-endian and keep the top bits of each
 * component: RGB565 from B,G,R pixels puts R in bits 15-11 (w, h >= 1); the two BGR565 members
 * compute the same bits, the first memory byte in bits 15-11 (w, h >= 2). */
ZVT_API int32_t mcvColorRGB888toRGB565u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                         int32_t i32Height);
ZVT_API int32_t mcvColorRGB888toBGR565u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                         int32_t i32Height);
ZVT_API int32_t mcvColorBGR888toRGB565u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                         int32_t i32Height);
/* Byte order reversed per pixel (w, h >= 1). */
ZVT_API int32_t mcvColorRGB888toBGR888u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                         int32_t i32Height);
/* Bytes b2, b1, b0, 255 per pixel (w, h >= 1). */
ZVT_API int32_t mcvColorBGR888toARGB8888u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                           int32_t i32Height);

/* ---- yuv_layouts ---- */

/* Between YUV layouts: every output byte is a copy of one input byte. Chroma is chosen, never
 * averaged: the even row of a row pair and the even column of a pixel pair. Whole pixel pairs
 * are converted; an odd last column is left as it was. Results: 0, MCV_ERR_NULL, MCV_ERR_PARAM
 * (wrong format, size below the minimum, or a source smaller than the destination); nothing is
 * written on failure. LPI422H chroma pairs are U first, NV21 V first, NV12 U first. */

/* Raw packed buffers, w and h >= 2. YUYV rows are 2w bytes; NV21/NV12 chroma rows of w bytes at
 * w*h, ceil(h/2) of them; YUV420 and YV12 chroma planes are ceil(w/2) x ceil(h/2), the first at
 * w*h (U for YUV420, V for YV12). YUYVtoYUV420 writes row pairs only (an odd last row is left). */
ZVT_API int32_t mcvColorYUYVtoNV21u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                     int32_t i32Height);
ZVT_API int32_t mcvColorYUYVtoNV12u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                     int32_t i32Height);
ZVT_API int32_t mcvColorYUYVtoYUV420u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                       int32_t i32Height);
ZVT_API int32_t mcvColorYV12toNV21u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width,
                                     int32_t i32Height);
/* Descriptors: the size is the destination's. Row-pair members (I420, NV21, NV12, I422V and I444
 * sources, except I444toLPI422H) leave an odd last row as it was; the others convert every row.
 * These five honour every pitch and return 0 for a destination height below 2 (no other size
 * rule); the rest need destination width and height and source height above 2. */
ZVT_API int32_t mcvColorI420toYUYVu8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorI420toNV21u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorNV12toI420u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorNV12toNV21u8(const QimrImage* pSrc, QimrImage* pDst);
/* Every pitch honoured; the size rule above 2. */
ZVT_API int32_t mcvColorNV21toI420u8(const QimrImage* pSrc, QimrImage* pDst);
/* Every plane packed (chroma rows w/2 for I422H and I420, w for NV21, NV12 and LPI422H, 2w for
 * YUYV); every row converted, 4:2:0 chroma from the even rows. */
ZVT_API int32_t mcvColorI422HtoI420u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorI422HtoNV21u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorI422HtoNV12u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorI422HtoYUYVu8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorI422HtoLPI422Hu8(const QimrImage* pSrc, QimrImage* pDst);
/* Plane-0 pitches honoured, chroma planes packed (the LPI422H member honours the destination's
 * chroma pitch too); row pairs. */
ZVT_API int32_t mcvColorI422VtoI420u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorI422VtoNV21u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorI422VtoNV12u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorI422VtoYUYVu8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorI422VtoLPI422Hu8(const QimrImage* pSrc, QimrImage* pDst);
/* Plane-0 pitches honoured, chroma planes packed; row pairs taking the top-left sample of every
 * 2x2 block. I444toLPI422H: every plane packed, every row with its own chroma. */
ZVT_API int32_t mcvColorI444toI420u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorI444toNV21u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorI444toNV12u8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorI444toYUYVu8(const QimrImage* pSrc, QimrImage* pDst);
ZVT_API int32_t mcvColorI444toLPI422Hu8(const QimrImage* pSrc, QimrImage* pDst);

/* ---- colour_dispatch ---- */

/* Colour conversion between two descriptors by pair of format codes. Converter ids:
 *  0 NV21>RGBA8888*  1 NV21>RGB888   2 NV21>BGR888   3 NV21>I420      4 NV12>I420
 *  5 NV12>RGBA8888*  6 I420>RGBA8888* 7 I420>RGB888  8 I420>NV21      9 I420>YUYV
 * 10 RGBA8888>NV21  11 RGBA8888>NV12 12 RGBA8888>I420 13-17 I422H>I420, NV21, NV12, YUYV, LPI422H
 * 18-22 I422V>(as 13-17)  23-27 I444>(as 13-17)  28 BGRA8888>LPI422H  29 LPI422H>BGRA8888*
 * 30 RGBA8888_2>LPI422H  31 LPI422H>RGBA8888_2*       (* takes an alpha byte) */

/* The record a row-band task receives: rows [startRow, endRow) of the whole images, startRow
 * even. `result` is written by the task: its converter's result for the band. */
typedef struct McvSliceArg {
    const QimrImage* src;
    QimrImage* dst;
    int32_t startRow;
    int32_t endRow;
    const uint8_t* alpha; /* read by the tasks of the alpha converters only */
    int32_t result;
} McvSliceArg;

/* Handle of the multi-threaded front end, from the C heap. */
typedef struct McvColorCvtMTHandle {
    McvParallelEngine* engine;    /* its own task pool */
    uint32_t initialised;         /* 1 once complete */
    int32_t sliceCount;           /* row bands per conversion: 4 per worker */
    McvTaskFunc taskFuncs[32];    /* row-band task of every id */
} McvColorCvtMTHandle;

/* The id of the pair of format codes, or -1 (also for a null descriptor). */
ZVT_API int32_t mcvColorCvtFunc(const QimrImage* pSrc, const QimrImage* pDst);
/* Ids 0 to 27 on the calling thread. MCV_ERR_NULL; MCV_ERR_PARAM for a destination width or height
 * or a source height of 2 or less, or another pair; else the converter's result. */
ZVT_API int32_t mcvColorCvt(const QimrImage* pSrc, QimrImage* pDst, uint8_t u8Alpha);
/* Creates a handle with a pool of up to 4 workers and switches offline cores on; null on failure
 * (with the pool stopped and the cores restored). */
ZVT_API McvColorCvtMTHandle* mcvColorCvtInit_MultiThreads(void);
/* All 32 ids in row bands on the handle's pool; the bytes of one direct converter call. Bands that
 * would be shorter than a converter's minimum are merged. 0, MCV_ERR_NULL (also for a null alpha
 * with an alpha converter), MCV_ERR_PARAM (pair without an id, or the converter's size checks),
 * or the first band's error. */
ZVT_API int32_t mcvColorCvtProcess_MultiThreads(McvColorCvtMTHandle* h, const QimrImage* pSrc,
                                                QimrImage* pDst, const uint8_t* pu8Alpha);
/* Restores the cores, stops the pool and frees the handle: 0, MCV_ERR_NULL, or
 * MCV_ERR_ENGINE_UNINIT when the pool cannot be stopped (the handle is kept). */
ZVT_API int32_t mcvColorCvtUnInit_MultiThreads(McvColorCvtMTHandle* h);
/* Does nothing. */
ZVT_API void mcvColorCvtProcess(void);

/* Row-band tasks (argument: McvSliceArg*), one per id, named after their converters. */
ZVT_API void mcvColorNV21toRGBA8888Task(void* arg);
ZVT_API void mcvColorNV21toRGB888Task(void* arg);
ZVT_API void mcvColorNV21toBGR888Task(void* arg);
ZVT_API void mcvColorNV21toI420Task(void* arg);
ZVT_API void mcvColorNV12toI420Task(void* arg);
ZVT_API void mcvColorNV12toRGBA8888Task(void* arg);
ZVT_API void mcvColorI420toRGBA8888Task(void* arg);
ZVT_API void mcvColorI420toRGB888Task(void* arg);
ZVT_API void mcvColorI420toNV21Task(void* arg);
ZVT_API void mcvColorI420toYUYVTask(void* arg);
ZVT_API void mcvColorRGBA8888toNV21Task(void* arg);
ZVT_API void mcvColorRGBA8888toNV12Task(void* arg);
ZVT_API void mcvColorRGBA8888toI420Task(void* arg);
ZVT_API void mcvColorI422HtoI420Task(void* arg);
ZVT_API void mcvColorI422HtoNV21Task(void* arg);
ZVT_API void mcvColorI422HtoNV12Task(void* arg);
ZVT_API void mcvColorI422HtoYUYVTask(void* arg);
ZVT_API void mcvColorI422HtoLPI422HTask(void* arg);
ZVT_API void mcvColorI422VtoI420Task(void* arg);
ZVT_API void mcvColorI422VtoNV21Task(void* arg);
ZVT_API void mcvColorI422VtoNV12Task(void* arg);
ZVT_API void mcvColorI422VtoYUYVTask(void* arg);
ZVT_API void mcvColorI422VtoLPI422HTask(void* arg);
ZVT_API void mcvColorI444toI420Task(void* arg);
ZVT_API void mcvColorI444toNV21Task(void* arg);
ZVT_API void mcvColorI444toNV12Task(void* arg);
ZVT_API void mcvColorI444toYUYVTask(void* arg);
ZVT_API void mcvColorI444toLPI422HTask(void* arg);
ZVT_API void mcvColorBGRA8888toLPI422HTask(void* arg);
ZVT_API void mcvColorLPI422HtoBGRA8888Task(void* arg);
ZVT_API void mcvColorRGBA8888toLPI422HTask(void* arg);
ZVT_API void mcvColorLPI422HtoRGBA8888Task(void* arg);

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
 * of 4 or less or a scratch that is too small. Same-size calls copy and need no scratch. An odd
 * destination width leaves the chroma of its last column unwritten (there is no whole pair). */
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
 * positions do not fit 32 bits. The NV21 and I420 members refuse odd sides with -2. */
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

/* Band resizers: destination rows [startRow, endRow) of the bilinear (nearest) resize, planes and
 * pitches from the descriptors (NV21 chroma addressed with the luma pitch pi32Pitch[0]). The band
 * samples the source from origin row trunc(startRow * srcHeight / dstHeight), rows advancing by
 * (srcHeight << 16) / dstHeight without the in-place clamp; a band row on the last source row, or
 * past it when enlarging, reproduces the last source row (the nearest member takes the row above).
 * For whole-number reductions a band gives the bytes of the whole-image resizer. Scratch as the
 * whole-image members: 8w single plane, (4w + w/2)*2 NV21. NV21: even destination height and even
 * startRow; a pair's second row is written only when it lies inside the band. Results: 0,
 * MCV_ERR_NULL, MCV_ERR_PARAM (scratch, sides, or a band outside the destination); an empty band
 * writes nothing and returns 0. */
ZVT_API int32_t mcvResizeSingleComponentBilinearByRows(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                                       const QimrImage* pSrc, QimrImage* pDst,
                                                       int32_t i32StartRow, int32_t i32EndRow);
ZVT_API int32_t mcvResizeNV21BilinearByRows(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                            const QimrImage* pSrc, QimrImage* pDst,
                                            int32_t i32StartRow, int32_t i32EndRow);
ZVT_API int32_t mcvResizeNV21NearestByRows(uint16_t* pu16Scratch, uint32_t u32ScratchSize,
                                           const QimrImage* pSrc, QimrImage* pDst,
                                           int32_t i32StartRow, int32_t i32EndRow);

/* Multi-threaded resize front end (24 bytes on the 32-bit target, C heap). sliceCount is four
 * bands per pool worker, at most 32. taskFuncs: NV21 bilinear, NV21 nearest, single plane. */
typedef struct McvResizeMTHandle {
    McvParallelEngine* engine;
    uint32_t initialised;
    int32_t sliceCount;
    McvTaskFunc taskFuncs[3];
} McvResizeMTHandle;

/* A pool of one worker per online core, with the offline cores switched on until Uninit. */
ZVT_API McvResizeMTHandle* mcvResizeMultiThreadsInit(void);
/* QIMR_PAF_GRAY: single plane. QIMR_PAF_NV21: mode 0 bilinear, 1 nearest, other modes plane 0
 * alone. Bands of an even number of rows, the last band taking the rest. Returns 0, MCV_ERR_NULL,
 * MCV_ERR_PARAM (formats differ or are not handled), or the first failing band's result. One call
 * at a time per handle. */
ZVT_API int32_t mcvResizeMultiThreadsProcess(McvResizeMTHandle* pHandle, const QimrImage* pSrc,
                                             QimrImage* pDst, int32_t i32Mode);
/* 0, MCV_ERR_NULL, or MCV_ERR_ENGINE_UNINIT with the handle kept. */
ZVT_API int32_t mcvResizeMultiThreadsUninit(McvResizeMTHandle* pHandle);

/* NV21 (luma plane 0, V,U pairs in plane 1, each with its own pitch) to packed Y,U,Y,V rows in
 * plane 0, luma bilinear and chroma picked as mcvResizeNV21Bilinear. Images first, scratch of
 * (4w + w/2)*2 bytes last. Source sides even, 2..32767; destination width 1..32767, any height
 * up to 32767 (0 returns 0). Results: 0, MCV_ERR_NULL, MCV_ERR_PARAM. */
ZVT_API int32_t mcvResizeNV21toYUYVBilinear(const QimrImage* pSrc, QimrImage* pDst,
                                            uint16_t* pu16Scratch, uint32_t u32ScratchSize);

/* Clockwise rotation by 90, 180 or 270 of an 8-bit plane (src and dst must not overlap). For 90
 * and 270 the destination is srcHeight wide and srcWidth high, for 180 the same size; a null
 * plane, another angle, an empty source or a destination too small does nothing. */
ZVT_API void mcvRotateYRestrictAngle(int32_t i32Angle, const uint8_t* pu8Src, int32_t i32SrcPitch,
                                     int32_t i32SrcWidth, int32_t i32SrcHeight, uint8_t* pu8Dst,
                                     int32_t i32DstPitch, int32_t i32DstWidth, int32_t i32DstHeight);
/* The same for an interleaved chroma plane: widths in bytes, two per pair; pairs keep their
 * byte order. */
ZVT_API void mcvRotateUVRestrictAngle(int32_t i32Angle, const uint8_t* pu8Src, int32_t i32SrcPitch,
                                      int32_t i32SrcWidth, int32_t i32SrcHeight, uint8_t* pu8Dst,
                                      int32_t i32DstPitch, int32_t i32DstWidth,
                                      int32_t i32DstHeight);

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
