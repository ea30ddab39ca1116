/* Types, pixel formats and result codes shared by every subsystem of libVideoZVT. Plain C. */
#ifndef ZVT_TYPES_H
#define ZVT_TYPES_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZVT_API __attribute__((visibility("default")))
#else
#define ZVT_API
#endif
/* Exported variables are declared with ZVT_API_VAR so the export check can find them. */
#define ZVT_API_VAR ZVT_API

#ifdef __cplusplus
#define ZVT_EXTERN_C_BEGIN extern "C" {
#define ZVT_EXTERN_C_END }
#else
#define ZVT_EXTERN_C_BEGIN
#define ZVT_EXTERN_C_END
#endif

ZVT_EXTERN_C_BEGIN

/* Result codes of the image library, capture engine, face code and stitch engine. */
#define MERR_NONE 0
#define MERR_INVALID_PARAM 2
#define MERR_UNSUPPORTED_FORMAT 3
#define MERR_NO_MEMORY 4
#define MERR_FILE_ERROR 0x1008
#define MERR_ALIGN_FAILED 0x7002

/* Vision kit and task pool results (negative). */
#define MCV_OK 0
#define MCV_ERR_NULL (-1)
#define MCV_ERR_PARAM (-2)
#define MCV_ERR_STOPPING (-3)
#define MCV_ERR_QUEUE_FULL (-4)
#define MCV_ERR_ENGINE_UNINIT (-6)

/* Pixel format codes (layouts: image descriptor operations). */
#define QIMR_PAF_RGB16 0x101
#define QIMR_PAF_RGB16_2 0x105
#define QIMR_PAF_BGR888 0x201
#define QIMR_PAF_RGB888 0x204
#define QIMR_PAF_RGB32_1 0x301
#define QIMR_PAF_BGRA8888 0x302
#define QIMR_PAF_RGB32_3 0x303
#define QIMR_PAF_RGBA8888 0x304
#define QIMR_PAF_RGBA8888_2 0x305
#define QIMR_PAF_YUYV 0x501
#define QIMR_PAF_YVYU 0x502
#define QIMR_PAF_UYVY 0x503
#define QIMR_PAF_VYUY 0x504
#define QIMR_PAF_YUYV2 0x505
#define QIMR_PAF_YVYU2 0x506
#define QIMR_PAF_UYVY2 0x507
#define QIMR_PAF_VYUY2 0x508
#define QIMR_PAF_YYUV 0x509
#define QIMR_PAF_I420 0x601
#define QIMR_PAF_I422V 0x602
#define QIMR_PAF_I422H 0x603
#define QIMR_PAF_I444 0x604
#define QIMR_PAF_YV12 0x605
#define QIMR_PAF_YV16V 0x606
#define QIMR_PAF_YV16H 0x607
#define QIMR_PAF_YV24 0x608
#define QIMR_PAF_GRAY 0x701
#define QIMR_PAF_NV12 0x801
#define QIMR_PAF_NV21 0x802
#define QIMR_PAF_LPI422H 0x803
#define QIMR_PAF_LPI422H2 0x804
#define QIMR_PAF_SP16UNIT 0xc01

/* Image descriptor: 44 bytes on the 32-bit target. */
typedef struct QimrImage {
    uint32_t u32PixelFormat;
    int32_t i32Width;
    int32_t i32Height;
    uint8_t* ppu8Plane[4];
    int32_t pi32Pitch[4];
} QimrImage;

/* right and bottom are exclusive in the image library, inclusive in the vision kit's *WithRect calls. */
typedef struct QimrRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} QimrRect;

typedef struct QimrPoint {
    int32_t x;
    int32_t y;
} QimrPoint;

typedef struct QimrPointF {
    float x;
    float y;
} QimrPointF;

/* Memory manager handle: the first block header inside the caller's buffer, or null for the C heap. */
typedef void* MMemMgr;

ZVT_EXTERN_C_END

#endif
