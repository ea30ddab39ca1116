/* Image library: the image descriptor and everything done to images in any pixel format. Plain C. */
#ifndef ZVT_IMAGE_H
#define ZVT_IMAGE_H

#include "zvt_platform.h"
#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* ---- descriptor ---- */

/* Sets up a descriptor; with allocate 1 and a null plane 0 it gets one pixel block from hMem.
 * colour is null or three bytes (luma, U, V). */
ZVT_API uint32_t MPL_InitializeMatrix(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                                      int32_t pitch, const uint8_t* colour, int32_t allocate,
                                      int32_t resetPlanes, MMemMgr hMem);
/* A new descriptor with its own pixel block, null on failure; reserved is not read. */
ZVT_API QimrImage* MPL_CreateMatrix(uint32_t format, int32_t width, int32_t height, int32_t pitch,
                                    int32_t reserved, MMemMgr hMem);
ZVT_API uint32_t MPL_ReleasePixelBuffer(QimrImage* image, MMemMgr hMem);
ZVT_API uint32_t MPL_ReleaseMatrix(QimrImage** pImage, MMemMgr hMem);
/* Wraps caller buffers; pitches and planes are in the order of the descriptor's fields. */
ZVT_API uint32_t MPL_ResetMatrix(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                                 const int32_t* pitches, uint8_t* const* planes);
ZVT_API uint32_t MPL_InitializeMatrixSize(QimrImage* image, uint32_t format, int32_t width,
                                          int32_t height);
ZVT_API uint32_t MPL_GetPixelBufferSize(const QimrImage* image, int32_t* size);
ZVT_API uint32_t MPL_GetMatrixParameter(const QimrImage* image, uint32_t* format, uint8_t** planes,
                                        int32_t* width, int32_t* height, int32_t* pitches);
/* Both move plane pointers that a release would free: narrow a copy of the descriptor. */
ZVT_API uint32_t MPL_ResetPixelStartPointer(QimrImage* image, int32_t x, int32_t y);
ZVT_API uint32_t MPL_ResetMatrixByRect(QimrImage* image, const QimrRect* rect);
ZVT_API uint32_t MPL_InitializeColor(QimrImage* image, const QimrRect* rect, const uint8_t* colour,
                                     MMemMgr hMem);

ZVT_API uint32_t InitialMatrix_Gray(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                                    int32_t pitch, const uint8_t* colour, int32_t allocate,
                                    int32_t resetPlanes, MMemMgr hMem);
ZVT_API uint32_t InitialMatrix_411Plana(QimrImage* image, uint32_t format, int32_t width,
                                        int32_t height, int32_t pitch, const uint8_t* colour,
                                        int32_t allocate, int32_t resetPlanes, MMemMgr hMem);
ZVT_API uint32_t InitialMatrix_4X0Plana(QimrImage* image, uint32_t format, int32_t width,
                                        int32_t height, int32_t pitch, const uint8_t* colour,
                                        int32_t allocate, int32_t resetPlanes, MMemMgr hMem);
ZVT_API uint32_t InitialMatrix_422Chunky(QimrImage* image, uint32_t format, int32_t width,
                                         int32_t height, int32_t pitch, const uint8_t* colour,
                                         int32_t allocate, int32_t resetPlanes, MMemMgr hMem);
ZVT_API uint32_t InitialMatrix_422Plana(QimrImage* image, uint32_t format, int32_t width,
                                        int32_t height, int32_t pitch, const uint8_t* colour,
                                        int32_t allocate, int32_t resetPlanes, MMemMgr hMem);
ZVT_API uint32_t InitialMatrix_444Plana(QimrImage* image, uint32_t format, int32_t width,
                                        int32_t height, int32_t pitch, const uint8_t* colour,
                                        int32_t allocate, int32_t resetPlanes, MMemMgr hMem);
ZVT_API uint32_t InitialMatrix_RGB16(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                                     int32_t pitch, const uint8_t* colour, int32_t allocate,
                                     int32_t resetPlanes, MMemMgr hMem);
ZVT_API uint32_t InitialMatrix_RGB24(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                                     int32_t pitch, const uint8_t* colour, int32_t allocate,
                                     int32_t resetPlanes, MMemMgr hMem);
ZVT_API uint32_t InitialMatrix_SP16UNIT(QimrImage* image, uint32_t format, int32_t width,
                                        int32_t height, int32_t pitch, const uint8_t* colour,
                                        int32_t allocate, int32_t resetPlanes, MMemMgr hMem);

ZVT_API uint32_t ResetMatrix_Gray(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                                  const int32_t* pitches, uint8_t* const* planes);
ZVT_API uint32_t ResetMatrix_411Plana(QimrImage* image, uint32_t format, int32_t width,
                                      int32_t height, const int32_t* pitches, uint8_t* const* planes);
ZVT_API uint32_t ResetMatrix_4X0Plana(QimrImage* image, uint32_t format, int32_t width,
                                      int32_t height, const int32_t* pitches, uint8_t* const* planes);
ZVT_API uint32_t ResetMatrix_422Chunky(QimrImage* image, uint32_t format, int32_t width,
                                       int32_t height, const int32_t* pitches, uint8_t* const* planes);
ZVT_API uint32_t ResetMatrix_422Plana(QimrImage* image, uint32_t format, int32_t width,
                                      int32_t height, const int32_t* pitches, uint8_t* const* planes);
ZVT_API uint32_t ResetMatrix_444Plana(QimrImage* image, uint32_t format, int32_t width,
                                      int32_t height, const int32_t* pitches, uint8_t* const* planes);
ZVT_API uint32_t ResetMatrix_SP16unit(QimrImage* image, uint32_t format, int32_t width,
                                      int32_t height, const int32_t* pitches, uint8_t* const* planes);
ZVT_API uint32_t ResetMatrix_RGB16(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                                   const int32_t* pitches, uint8_t* const* planes);
ZVT_API uint32_t ResetMatrix_RGB24(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                                   const int32_t* pitches, uint8_t* const* planes);

/* Fill workers: width x height pixels from the given plane starts; c is already in the order of
 * the chroma positions. */
ZVT_API uint32_t InitializeColor_422Chunky(uint8_t** planes, int32_t width, int32_t height,
                                           const int32_t* pitches, int32_t lumaFirst,
                                           const uint8_t* c, MMemMgr hMem);
ZVT_API uint32_t InitializeColor_422Chunky2(uint8_t** planes, int32_t width, int32_t height,
                                            const int32_t* pitches, int32_t lumaFirst,
                                            const uint8_t* c, MMemMgr hMem);
ZVT_API uint32_t InitializeColor_4X0Plana(uint8_t** planes, int32_t width, int32_t height,
                                          const int32_t* pitches, int32_t xSub, int32_t ySub,
                                          const uint8_t* c, MMemMgr hMem);
ZVT_API uint32_t InitializeColor_4XXPlana(uint8_t** planes, int32_t width, int32_t height,
                                          const int32_t* pitches, int32_t xSub, int32_t ySub,
                                          const uint8_t* c, MMemMgr hMem);

/* ---- copy ---- */

/* One row job of the NV12/NV21 copy: rows x rowBytes bytes, each pointer stepping by its pitch. */
typedef struct MemLineCopyJob {
    const uint8_t* pu8Src;
    int32_t i32SrcPitch;
    uint8_t* pu8Dst;
    int32_t i32DstPitch;
    int32_t i32RowBytes;
    int32_t i32Rows;
    int32_t i32TaskId; /* pool path only; negative when the pool refused the job */
} MemLineCopyJob;

/* Argument of one copy thread; the jobs, counter and lock belong to the calling function. */
typedef struct MemLineCopyThreadArg {
    MemLineCopyJob* pJobs;
    int32_t i32JobCount;
    int32_t* pi32NextJob; /* guarded by pLock */
    SynVariable* pLock;
    MEvent hDone;
} MemLineCopyThreadArg;

/* Copies the common size of two rectangles (null = the whole image) between images of one layout;
 * pool may be null and serves NV12/NV21 only. */
ZVT_API uint32_t MPL_ScanMatrixToMatrix(const QimrImage* src, const QimrRect* srcRect, QimrImage* dst,
                                        const QimrRect* dstRect, McvParallelEngine* pool);
ZVT_API uint32_t ScanMatrixToMatrix_Gray(const QimrImage* src, const QimrRect* srcRect,
                                         QimrImage* dst, const QimrRect* dstRect);
ZVT_API uint32_t ScanMatrixToMatrix_411Plana(const QimrImage* src, const QimrRect* srcRect,
                                             QimrImage* dst, const QimrRect* dstRect);
ZVT_API uint32_t ScanMatrixToMatrix_420Plana(const QimrImage* src, const QimrRect* srcRect,
                                             QimrImage* dst, const QimrRect* dstRect,
                                             McvParallelEngine* pool);
ZVT_API uint32_t ScanMatrixToMatrix_422Plana(const QimrImage* src, const QimrRect* srcRect,
                                             QimrImage* dst, const QimrRect* dstRect);
ZVT_API uint32_t ScanMatrixToMatrix_LPI422H(const QimrImage* src, const QimrRect* srcRect,
                                            QimrImage* dst, const QimrRect* dstRect);
ZVT_API uint32_t ScanMatrixToMatrix_444Plana(const QimrImage* src, const QimrRect* srcRect,
                                             QimrImage* dst, const QimrRect* dstRect);
ZVT_API uint32_t ScanMatrixToMatrix_422Chunky(const QimrImage* src, const QimrRect* srcRect,
                                              QimrImage* dst, const QimrRect* dstRect);
ZVT_API uint32_t ScanMatrixToMatrix_SP16UNIT(const QimrImage* src, const QimrRect* srcRect,
                                             QimrImage* dst, const QimrRect* dstRect);
ZVT_API uint32_t task_MemLineCopy(MemLineCopyJob* job);
ZVT_API uint32_t thread_MemLineCopy(MemLineCopyThreadArg* arg);

/* 16x16-pixel tiles of 512 bytes: 256 luma bytes, then 16 rows of 8 U,V pairs. */
ZVT_API uint32_t sp16_block_y_get(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow);
ZVT_API uint32_t sp16_block_u_get(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow);
ZVT_API uint32_t sp16_block_v_get(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow);
ZVT_API void sp16_block_y_set(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow,
                              uint8_t value);
ZVT_API void sp16_block_u_set(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow,
                              uint8_t value);
ZVT_API void sp16_block_v_set(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow,
                              uint8_t value);
ZVT_API void sp16_block_yuv_get(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow,
                                uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v);
ZVT_API void sp16_block_yuv_set(uint8_t* plane, uint32_t x, uint32_t y, uint32_t tilesPerRow,
                                uint8_t y0, uint8_t y1, uint8_t u, uint8_t v);

/* Repacks img into buffer (which may be img's own plane 0): rows back to back, planes in order. */
ZVT_API uint32_t MPL_ContinuousMemory(QimrImage* img, uint8_t* buffer);
ZVT_API uint32_t ContinuousMemory_Gray(QimrImage* img, uint8_t* buffer);
ZVT_API uint32_t ContinuousMemory_411Plana(QimrImage* img, uint8_t* buffer);
ZVT_API uint32_t ContinuousMemory_420Plana(QimrImage* img, uint8_t* buffer);
ZVT_API uint32_t ContinuousMemory_422Plana(QimrImage* img, uint8_t* buffer);
ZVT_API uint32_t ContinuousMemory_440Plana(QimrImage* img, uint8_t* buffer);
ZVT_API uint32_t ContinuousMemory_444Plana(QimrImage* img, uint8_t* buffer);
ZVT_API uint32_t ContinuousMemory_Chunky(QimrImage* img, int32_t bytesPerPixel, uint8_t* buffer);

/* ---- crop_flip_merge ---- */

/* Cuts rect (null = the whole image) out of src into dst with packed rows, allocating dst's pixel
 * block from hMem when dst's plane 0 is null. */
ZVT_API uint32_t MPL_CropMatrix(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                                MMemMgr hMem);
ZVT_API uint32_t CropMatrix_Gray(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                                 MMemMgr hMem);
ZVT_API uint32_t CropMatrix_411Plana(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                                     MMemMgr hMem);
ZVT_API uint32_t CropMatrix_422Plana(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                                     MMemMgr hMem);
ZVT_API uint32_t CropMatrix_444Plana(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                                     MMemMgr hMem);
ZVT_API uint32_t CropMatrix_420Plana(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                                     MMemMgr hMem);
ZVT_API uint32_t CropMatrix_440Plana(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                                     MMemMgr hMem);
ZVT_API uint32_t CropMatrix_422Chunky(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                                      MMemMgr hMem);
ZVT_API uint32_t CropMatrix_RGB24(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                                  MMemMgr hMem);
ZVT_API uint32_t CropMatrix_SP16UNIT(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                                     MMemMgr hMem);

/* Mirrors rect of an NV12/NV21 image in place: mode 1 left to right, mode 2 top to bottom. */
ZVT_API uint32_t MPL_FilpMatrix(QimrImage* img, const QimrRect* rect, uint32_t mode, MMemMgr hMem);
ZVT_API uint32_t FilpMatrix_420Plana(QimrImage* img, const QimrRect* rect, uint32_t mode,
                                     MMemMgr hMem);

/* Builds an I420/YV12 or NV12/NV21 image (img's format, set by the caller) from caller planes. */
ZVT_API uint32_t MPL_MergeRawdata(QimrImage* img, const uint8_t* data0, const uint8_t* data1,
                                  const uint8_t* data2, int32_t width, int32_t height, int32_t pitch0,
                                  int32_t pitch1, int32_t reserved, int32_t keepPitch, MMemMgr hMem);
ZVT_API uint32_t MergeRawdata_411Plana(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t dstPitchY,
                                       int32_t dstPitchU, int32_t dstPitchV, const uint8_t* srcY,
                                       const uint8_t* srcU, const uint8_t* srcV, int32_t srcPitchY,
                                       int32_t srcPitchU, int32_t srcPitchV, int32_t width,
                                       int32_t height);
ZVT_API uint32_t MergeRawdata_420Plana(uint8_t* dstY, uint8_t* dstUV, int32_t dstPitchY,
                                       int32_t dstPitchUV, const uint8_t* srcY, const uint8_t* srcUV,
                                       int32_t srcPitchY, int32_t srcPitchUV, int32_t width,
                                       int32_t height);

/* Adds a luma ramp from delta at one edge of rect to 0 at the other; direction 0-3 as for blends. */
ZVT_API uint32_t MPL_LinearAddY(QimrImage* img, const QimrRect* rect, int32_t delta,
                                int32_t direction, MMemMgr hMem);
ZVT_API uint32_t AddY_plane(QimrImage* img, const QimrRect* rect, int32_t delta, int32_t direction,
                            MMemMgr hMem);
ZVT_API uint32_t AddY_422chunky(QimrImage* img, const QimrRect* rect, int32_t delta,
                                int32_t direction, MMemMgr hMem);
ZVT_API uint32_t AddY_422yyuv(QimrImage* img, const QimrRect* rect, int32_t delta, int32_t direction,
                              MMemMgr hMem);

/* ---- pyramids ---- */

/* A grey pyramid: an array of image pointers indexed by absolute level (level l + 1 is the next
 * smaller image). Operations touch only the entries first..last; the caller owns the array. */
typedef QimrImage** QimrPyramid;

/* Allocate levels first..last (each a descriptor and one grey pixel block from hMem): in the 2x2
 * form when scale is within 0.25 of 2, else in the general form (level l scaled by (1/scale)^l). */
ZVT_API uint32_t MPL_AllocPyramid(QimrPyramid pyramid, int32_t width, int32_t height, int32_t pitch,
                                  int32_t first, int32_t last, uint32_t format, int32_t alignW,
                                  int32_t alignH, int32_t alignPitch, float scale, MMemMgr hMem);
ZVT_API uint32_t MPL_AllocPyramid2x2(QimrPyramid pyramid, int32_t width, int32_t height,
                                     int32_t pitch, int32_t first, int32_t last, uint32_t format,
                                     int32_t alignW, int32_t alignH, int32_t alignPitch,
                                     MMemMgr hMem);
ZVT_API uint32_t AllocPyr2x2Mem_Y(QimrPyramid pyramid, int32_t width, int32_t height, int32_t pitch,
                                  int32_t first, int32_t last, int32_t alignW, int32_t alignH,
                                  int32_t alignPitch, MMemMgr hMem);
ZVT_API uint32_t AllocPyrMem_Y(QimrPyramid pyramid, int32_t width, int32_t height, int32_t pitch,
                               int32_t first, int32_t last, float scale, int32_t alignW,
                               int32_t alignH, int32_t alignPitch, MMemMgr hMem);
/* Fill levels first..last from the level below (level 0 from source when first is 0): by 2x2 box
 * means, or by resizing when scale is not within 0.25 of 2. */
ZVT_API uint32_t MPL_InitializePyramid(const QimrImage* source, QimrPyramid pyramid, int32_t first,
                                       int32_t last, float scale, MMemMgr hMem);
ZVT_API uint32_t MPL_InitializePyramid2x2(const QimrImage* source, QimrPyramid pyramid,
                                          int32_t first, int32_t last, MMemMgr hMem);
ZVT_API uint32_t InitPyr2x2_Y(const QimrImage* source, QimrPyramid pyramid, int32_t first,
                              int32_t last, MMemMgr hMem);
ZVT_API uint32_t InitPyr_Y(const QimrImage* source, QimrPyramid pyramid, int32_t first,
                           int32_t last, MMemMgr hMem);
/* Releases every non-null level first..last and nulls its entry; the array stays the caller's. */
ZVT_API uint32_t MPL_ReleasePyramid(MMemMgr hMem, QimrPyramid pyramid, int32_t first, int32_t last);
/* Re-describes existing levels as width >> l by height >> l; pixel blocks stay. */
ZVT_API uint32_t MPL_ResetPyramid(QimrPyramid pyramid, int32_t first, int32_t last, uint32_t format,
                                  int32_t width, int32_t height);
ZVT_API uint32_t ResetPyr_Y(QimrPyramid pyramid, int32_t first, int32_t last, uint32_t format,
                            int32_t width, int32_t height);
/* Chooses the levels between maxPixels and minPixels (at least 1024), allocates a new array of
 * last + 1 entries from hMem and builds the levels. Needs scale > 1; more than 64 levels are
 * refused with 2. The array, first and last are stored on every exit; the caller frees the array. */
ZVT_API uint32_t MPL_CreatePyramid(const QimrImage* source, const QimrRect* rect,
                                   QimrPyramid* pyramidOut, int32_t* firstOut, int32_t* lastOut,
                                   int32_t minPixels, int32_t maxPixels, float scale, MMemMgr hMem);
/* 2x2 box mean, rounded down: out[x] = (a[2x] + a[2x+1] + b[2x] + b[2x+1]) >> 2 for width columns
 * and height rows; src2 is the second source row of the first output row. */
ZVT_API uint32_t MeanFilter_2X2(uint8_t* dst, const uint8_t* src, const uint8_t* src2,
                                int32_t width, int32_t height, int32_t dstPitch, int32_t srcPitch);
/* The same means four at a time; addresses, width and pitches must be multiples of 4. */
ZVT_API uint32_t MeanFilter_2X2_Optimization(uint8_t* dst, const uint8_t* src, const uint8_t* src2,
                                             int32_t width, int32_t height, int32_t dstPitch,
                                             int32_t srcPitch);
/* Nearest-neighbour resize of plane 0 (no half-pixel centring). */
ZVT_API uint32_t ResizeNN_Y(const QimrImage* source, QimrImage* destination);

/* ---- linear_blend ---- */

/* Cross-fades the overlap of two images of one format into dst: along the width (dir 0, 1: image
 * 1 at the left) or the height (dir 2, 3: image 1 at the top). Luma follows a Q22 (vertical) or
 * Q23 (horizontal) ramp; chroma is ramped in planar formats and averaged in semi-planar and packed
 * ones. With init non-zero dst is first re-initialised to the blend size (a block of its own when
 * it has none; an existing block keeps its pitch). */
ZVT_API uint32_t MPL_LinearBlend(const QimrImage* image1, const QimrImage* image2,
                                 const QimrRect* rect1, const QimrRect* rect2, QimrImage* dst,
                                 uint32_t dir, int32_t init, MMemMgr hMem);
ZVT_API uint32_t LinearBlend4xxPlane_Vertical(const QimrImage* image1, const QimrImage* image2,
                                              const QimrRect* rect1, const QimrRect* rect2,
                                              QimrImage* dst, int32_t plane, int32_t init,
                                              MMemMgr hMem);
ZVT_API uint32_t LinearBlend4xxPlane_Horizontal(const QimrImage* image1, const QimrImage* image2,
                                                const QimrRect* rect1, const QimrRect* rect2,
                                                QimrImage* dst, int32_t plane, int32_t init,
                                                MMemMgr hMem);
ZVT_API uint32_t LinearBlend4x0Plane_Vertical(const QimrImage* image1, const QimrImage* image2,
                                              const QimrRect* rect1, const QimrRect* rect2,
                                              QimrImage* dst, int32_t plane, int32_t init,
                                              MMemMgr hMem);
ZVT_API uint32_t LinearBlend4x0Plane_Horizontal(const QimrImage* image1, const QimrImage* image2,
                                                const QimrRect* rect1, const QimrRect* rect2,
                                                QimrImage* dst, int32_t plane, int32_t init,
                                                MMemMgr hMem);
/* 1 when starts a, b and c reach a multiple of 4 after the same lead (stored in *lead) and both
 * pitches are multiples of 4; else 0. */
ZVT_API int32_t CalcCommonAlign4(const uint8_t* a, const uint8_t* b, const uint8_t* c,
                                 uint32_t* lead, int32_t unused, int32_t pitchA, int32_t pitchB);
/* Byte-wise (a + b) >> 1 of pairs chroma pairs per row over rows rows; the three give the same
 * bytes (word steps on common alignment, after a lead, or bytes only). */
ZVT_API void AverageUVRow_Opt(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int32_t pairs,
                              int32_t rows, int32_t pitch1, int32_t pitch2, int32_t dstPitch);
ZVT_API void AverageUVRow_Unaligned(const uint8_t* src1, const uint8_t* src2, uint8_t* dst,
                                    int32_t pairs, int32_t rows, int32_t pitch1, int32_t pitch2,
                                    int32_t dstPitch);
ZVT_API void AverageUVRow(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int32_t pairs,
                          int32_t rows, int32_t pitch1, int32_t pitch2, int32_t dstPitch);

/* ---- template_match ---- */

/* One candidate displacement of a pooled search; the task writes only fCost. Windows have right
 * and bottom exclusive. */
typedef struct MplTemplateMatchTask {
    int32_t i32TaskId; /* the record's index until the pool's id replaces it */
    const uint8_t* pu8Plane1;
    QimrRect rcWindow1;
    int32_t i32Pitch1;
    const uint8_t* pu8Plane2;
    QimrRect rcWindow2;
    int32_t i32Pitch2;
    int32_t i32Dx;
    int32_t i32Dy;
    float fCost;
    MMemMgr hMem;
} MplTemplateMatchTask;

/* Displacement of pyramid 2 against pyramid 1, in pixels of level first: an exhaustive search of
 * level last over gradient maps, refined level by level. Under (dx, dy) pixel (x + dx, y + dy) of
 * picture 1 meets pixel (x, y) of picture 2. Both pyramids must have equal levels. dev picks the
 * coarse range shifts; exposure may be null; pool (may be null) is used from 57,600 pixels at
 * level first and must hold no other caller's tasks. */
ZVT_API uint32_t MPL_PyramidMatch(QimrPyramid pyramid1, QimrPyramid pyramid2, int32_t first,
                                  int32_t last, int32_t* dx, int32_t* dy, int32_t dir,
                                  int32_t* exposure, int32_t dev, MMemMgr hMem,
                                  McvParallelEngine* pool);
/* The same with coarse ranges w / xDivisor + 1 and h / yDivisor + 2, finer ranges 1, no flatness
 * test and no exposure; the pool is used whenever given. unused is not read, dev only logged. */
ZVT_API uint32_t MPL_PyramidMatch2(QimrPyramid pyramid1, QimrPyramid pyramid2, int32_t first,
                                   int32_t last, int32_t* dx, int32_t* dy, int32_t xDivisor,
                                   int32_t yDivisor, int32_t dir, int32_t unused, int32_t dev,
                                   MMemMgr hMem, McvParallelEngine* pool);
/* Builds two 2x2 pyramids of levelCount levels from the rectangles and, when transform is given
 * and bit 0 of flags is set, stores the displacement in transform[2] and transform[5]. */
ZVT_API uint32_t MPL_ImageAlign(const QimrImage* image1, const QimrRect* rect1,
                                const QimrImage* image2, const QimrRect* rect2, int32_t xDivisor,
                                int32_t yDivisor, int32_t dir, int32_t levelCount, double* transform,
                                int32_t unused1, int32_t flags, int32_t unused2, MMemMgr hMem,
                                McvParallelEngine* pool);
/* Searches (*dx, *dy) +- (xRange, yRange) in a width x height window of two planes of one pitch;
 * ties within 0.001 go to the displacement nearest zero. Without a pool returns the best cost
 * rounded; with one returns 0, or 4 when the task records cannot be allocated. */
ZVT_API int32_t AccurateMatch1_mthread(const uint8_t* plane1, const uint8_t* plane2, int32_t width,
                                       int32_t height, int32_t pitch, int32_t* dx, int32_t* dy,
                                       int32_t xRange, int32_t yRange, MMemMgr hMem,
                                       McvParallelEngine* pool);
ZVT_API int32_t AccurateMatch1_sthread(const uint8_t* plane1, const uint8_t* plane2, int32_t width,
                                       int32_t height, int32_t pitch, int32_t* dx, int32_t* dy,
                                       int32_t xRange, int32_t yRange, MMemMgr hMem);
/* Cost of one task record, also stored in it. */
ZVT_API float taskTemplateMatch(MplTemplateMatchTask* task);
/* Mean luma difference (image 2 minus image 1, rounded half away from zero) over the flat pixels
 * (gradient <= 20 in both maps) of the overlap at (dx, dy); 0 without flat pixels. */
ZVT_API void MPL_ExposureDetect(const QimrImage* image1, const QimrImage* image2,
                                const uint8_t* gradient1, const uint8_t* gradient2,
                                int32_t gradientStride1, int32_t gradientStride2, int32_t unused1,
                                int32_t unused2, int32_t dx, int32_t dy, int32_t* out);

/* ---- searches ---- */

/* The search of AccurateMatch1_sthread with a window reaching half as far on one side: dir 0 the
 * left, 1 the right, 2 the bottom, 3 the top; any other dir searches the symmetric window. Exact
 * ties only; starts from (0, 0) and 256. */
ZVT_API int32_t AccurateMatch2(const uint8_t* plane1, const uint8_t* plane2, int32_t width,
                               int32_t height, int32_t pitch, int32_t* dx, int32_t* dy,
                               int32_t xRange, int32_t yRange, int32_t dir, MMemMgr hMem);
/* Searches a template around imagePos (dx to the right, dy upwards); 256 with nothing written when
 * the template and ranges do not fit the region. */
ZVT_API int32_t MPL_MaskMatch(const uint8_t* imagePos, const uint8_t* templ, int32_t regionWidth,
                              int32_t regionHeight, int32_t imagePitch, int32_t templWidth,
                              int32_t templHeight, int32_t templPitch, int32_t* dx, int32_t* dy,
                              int32_t xRange, int32_t yRange, MMemMgr hMem);
/* Maximises MPL_CrossCorrelation over ranges chosen by the switches (vertical when non-zero, wide
 * and shifted when 1); the reported dy is the negated searched one. */
ZVT_API void MPL_CoarseMatch(const uint8_t* luma1, const uint8_t* luma2, const int16_t* map1,
                             const int16_t* map2, int32_t width1, int32_t height1, int32_t width2,
                             int32_t height2, int32_t* dx, int32_t* dy, int32_t vertical,
                             int32_t wide, int32_t shifted, int32_t yOffset);
/* pairs holds two rectangles per entry (the first is the overlap); an overlap wider than maxWidth
 * moves both lefts and rects[i].right right by the excess. */
ZVT_API uint32_t MPL_LimitOverlapRect(QimrRect* pairs, QimrRect* rects, int32_t count,
                                      int32_t maxWidth);

/* ---- antighost_blend ---- */

/* Joins two images over their overlap (rect1 in image 1, rect2 in image 2, same overlap; W x H =
 * the smaller width and height) along the least-different seam into result, hiding the luma step
 * with a blend map. direction 0/1: side by side (grey, I420/YV12, NV12/NV21/LPI422H,
 * YUYV/YVYU/YUYV2/YVYU2), 2/3: stacked (grey, NV12/NV21, the same packed formats). mask (grey, may
 * be null) raises the seam cost from the searched area's top-left corner. prepareResult non-zero
 * sets a result without a buffer up as a W x H image of its format from hMem; a result with a
 * buffer is used as it stands and must hold W x H pixels (else 2). */
ZVT_API uint32_t MPL_AntiGhostBlend(const QimrImage* image1, const QimrImage* image2,
                                    const QimrRect* rect1, const QimrRect* rect2, QimrImage* result,
                                    uint32_t direction, const QimrImage* mask,
                                    int32_t prepareResult, MMemMgr hMem);
/* The stacked NV12/NV21 blend with a seam that avoids avoidCount rectangles (coordinates of the
 * searched area); other formats return 0 untouched. reserved has no effect. */
ZVT_API uint32_t MPL_AntiGhostBlend2(const QimrImage* image1, const QimrImage* image2,
                                     const QimrRect* rect1, const QimrRect* rect2,
                                     QimrImage* result, int32_t reserved, const QimrRect* avoid,
                                     int32_t avoidCount, int32_t prepareResult, MMemMgr hMem);
/* The side-by-side blend of NV12, NV21 and LPI422H images (chroma copied, not corrected). */
ZVT_API uint32_t LinearBlend2_4X0Plane_H(const QimrImage* image1, const QimrImage* image2,
                                         const QimrRect* rect1, const QimrRect* rect2,
                                         QimrImage* result, const QimrImage* mask,
                                         int32_t prepareResult, MMemMgr hMem);
/* Result step of the grey side-by-side blend: image 1 left of path[y], image 2 from it, plus the
 * W x H map (rows of W signed bytes), clamped. */
ZVT_API uint32_t CalcBlendResult_Grey_H(const QimrImage* image1, const QimrImage* image2,
                                        const QimrRect* rect1, const QimrRect* rect2,
                                        QimrImage* result, const int32_t* path, const int8_t* map);

/* ---- colour_adjust ---- */

/* Unsharp mask of the luma of packed 4:2:2 images (YUYV orders and YYUV) in place, over rect (null:
 * the whole image; cut to the image) rounded down to a multiple of 4 pixels wide; the two outer
 * rows and columns keep their values. Strength 0 changes nothing. */
ZVT_API int32_t MPL_Sharppen(QimrImage* image, const QimrRect* rect, int32_t strength, MMemMgr hMem);
/* Worker: base is the region's first byte (4-byte aligned, as the pitch), width a multiple of 4;
 * lumaRows and blurRows are five row slots of width bytes each. (lumaStep, lumaOffset, pairOrder)
 * place the two luma bytes of a 4-byte group: (2, 0, 1) YUYV, (2, 1, 1) UYVY, (2, 0, 2) YUYV2,
 * (2, 1, 2) UYVY2, (1, 0, 1) YYUV. */
ZVT_API int32_t Sharppen_422C(uint8_t* base, int32_t width, int32_t height, int32_t pitch,
                              int32_t strength, uint8_t* lumaRows[5], uint8_t* blurRows[5],
                              int32_t lumaStep, int32_t lumaOffset, int32_t pairOrder);
/* Scales luma by gains[0] and the two bytes of each chroma pair by gains[1] and gains[2] in rect
 * (null: the whole image; cut to the image) of an NV12/NV21 image, saturating at 255; other
 * formats are left unchanged. hMem is not used. */
ZVT_API int32_t MPL_DimAdjust(QimrImage* image, const QimrRect* rect, const float gains[3],
                              MMemMgr hMem);
ZVT_API int32_t DimAdjust_420Plana(QimrImage* image, const QimrRect* rect, const float gains[3]);
/* Replaces every luma v of the image by table[v] (plane-luma formats and packed 4:2:2 but YYUV). */
ZVT_API int32_t ColorReplace(QimrImage* image, const uint8_t table[256]);
ZVT_API int32_t ColorReplace_Plana(QimrImage* image, const uint8_t table[256]);
ZVT_API int32_t ColorReplace_422Chunky(QimrImage* image, const uint8_t table[256]);
/* Fades the table in across rect (null: the whole image; cut to the image) with Q23 weights: mode 0
 * full at the left edge, 1 at the right, 2 at the top, 3 at the bottom; other modes change
 * nothing. */
ZVT_API int32_t LinearColorChange(QimrImage* image, const QimrRect* rect, const uint8_t table[256],
                                  int32_t mode);
ZVT_API int32_t LinearColorChange_Plana(QimrImage* image, const QimrRect* rect,
                                        const uint8_t table[256], int32_t mode);
ZVT_API int32_t LinearColorChange_422Chunky(QimrImage* image, const QimrRect* rect,
                                            const uint8_t table[256], int32_t mode);
/* Logistic luminance curve of the strength (0.0: no change; 1.0 is refused) over every byte of
 * plane 0, pitch 0 x height bytes. hMem is not used. */
ZVT_API int32_t MPL_LuminanceChange(QimrImage* image, double strength, MMemMgr hMem);

/* ---- recorder ---- */

/* Frame recorder record, owned and zero-initialised by the caller (4880 bytes on the 32-bit
 * target). The caller sets hMem, i32SaveMemorySize, the points, i32PointNum (at most 600 are
 * written), i32NameMode and i32Direction; the recorder keeps the rest. A write or release frees
 * the frame block but leaves i32FrameNum and the points. */
typedef struct SaveImageTool {
    MMemMgr hMem;
    int32_t i32SaveMemorySize; /* budget of the frame block in bytes */
    uint8_t* pSaveMemory;      /* recorded frames back to back; null when none */
    QimrPoint ptPoint[600];
    QimrImage FrameImage; /* format, size and packed pitches of the recorded frames */
    int32_t i32SaveFrameSize;
    int32_t i32MaxFrameNum;
    int32_t i32FrameNum;
    int32_t i32PointNum;
    int32_t i32NameMode; /* 1: "WN_Dir%d_%dx%d_time_%s", else "BC_Dir%d_%dx%d_time_%s" */
    int32_t i32Direction;
} SaveImageTool;

/* mode 1 records image (its planes one block from plane 0; every frame of the first one's size),
 * 2 writes the recording to new files in the debug folder and releases it, 3 appends to existing
 * files, any other mode releases it. name (null: the local time) ends the file names and may not
 * hold '/' or "..". */
ZVT_API int32_t MPL_SaveContinuousImageToMemory(const QimrImage* image,
                                                SaveImageTool* pSaveImageTool, const char* name,
                                                int32_t mode);
/* Internal to the library (not exported): the folder the recorder writes to, by default
 * "/mnt/sdcard/panorama/"; the capture engine sets it from its debug path. */
uint32_t MPL_SetRecorderFolder(const char* folder);

/* ---- colour_match ---- */

/* Adds the luma of the common w x h size of the two rectangles (from each one's corner) to the
 * histograms (not cleared first). 2: formats differ or a region leaves its image; 3: a format
 * without luma in plane 0 or packed 4:2:2. */
ZVT_API int32_t LuminanceHistogram(const QimrImage* image1, const QimrImage* image2,
                                   const QimrRect* rect1, const QimrRect* rect2,
                                   uint32_t hist1[256], uint32_t hist2[256]);
/* The luma table that maps image 2's luma onto image 1's over one overlap (rect1 in image 1, rect2
 * in image 2): table[v] = clamp(b + ((v x a) >> 16)) from a rank-by-rank line fit. Empty
 * rectangles give 2. */
ZVT_API int32_t MPL_CalcColorTable(const QimrImage* image1, const QimrImage* image2,
                                   const QimrRect* rect1, const QimrRect* rect2, uint8_t table[256],
                                   MMemMgr hMem);
/* Builds the table and applies it to image 2: mode 1 at once, mode 2 faded in from the edge that
 * faces image 1 (direction 1: across the width, otherwise down the height); other modes change
 * nothing. The reserved parameters have no effect. */
ZVT_API int32_t ColorChange(const QimrImage* image1, QimrImage* image2, const QimrRect* rect1,
                            const QimrRect* rect2, int32_t direction, int32_t reserved1,
                            int32_t reserved2, int32_t mode, MMemMgr hMem);
/* ColorChange along images[0 .. count - 1], pairs[k] being the overlap of images k and k + 1;
 * each image is matched to its corrected predecessor. Parameters 4 and 6 to 9 have no effect. */
ZVT_API int32_t MPL_ColorAdjust(QimrImage* images[], const QimrRect pairs[][2], int32_t count,
                                int32_t reserved4, int32_t direction, int32_t reserved6,
                                int32_t reserved7, int32_t reserved8, const QimrRect* reserved9,
                                int32_t mode, MMemMgr hMem);
/* Levels an open sequence (ring 0: count - 1 pairs, image 0 the reference) or a closed ring
 * (ring 1: count pairs, the last one of images count - 1 and 0) by luminance-curve strengths
 * chosen from the mean luma differences of the overlaps, written to strengths[0 .. count - 1]
 * and applied. Each pair's regions have the size of its first rectangle. */
ZVT_API int32_t MPL_ArrayLuminaceAdjust(QimrImage* images[], const QimrRect pairs[][2],
                                        int32_t count, double strengths[], int32_t ring,
                                        MMemMgr hMem);

/* ---- seam_search ---- */

/* ---- luminance ---- */

/* Block costs over W x H pixels of two blocks (address of the first luma byte, pitch in bytes).
 * Nothing is checked: an empty block gives 0 (GreyDiff) or the IEEE quotient 0 / area (NaN for a
 * zero area, -0.0 or +0.0 for negative dimensions). */
ZVT_API uint32_t GreyDiff(const uint8_t* a, const uint8_t* b, int32_t W, int32_t H, int32_t pitchA,
                          int32_t pitchB);
/* Mean |a - b|; hMem is not read (callers pass their manager). */
ZVT_API float MPL_LuminanceAverageDifferenceABS_Grey(const uint8_t* a, const uint8_t* b, int32_t W,
                                                     int32_t H, int32_t pitchA, int32_t pitchB,
                                                     MMemMgr hMem);
/* Mean of the signed difference a - b. */
ZVT_API float MPL_LuminanceAverageDifference_Grey(const uint8_t* a, const uint8_t* b, int32_t W,
                                                  int32_t H, int32_t pitchA, int32_t pitchB);
/* Packed 4:2:2 luma over the even width: layout A (luma at bytes 0 and 2 of each group). */
ZVT_API float MPL_LuminanceAverageDifference_422C_1(const uint8_t* a, const uint8_t* b, int32_t W,
                                                    int32_t H, int32_t pitchA, int32_t pitchB);
/* Layout B (pixel 2k at byte 2, 2k + 1 at byte 0) and layout C (bytes 0 and 1, YYUV). shift 0
 * compares a's pixel x + 1 with b's x, 1 a's x with b's x + 1, 2 both x + 1, 3 both x; any other
 * shift reads nothing and gives 0. */
ZVT_API float MPL_LuminanceAverageDifference_422C_2(const uint8_t* a, const uint8_t* b, int32_t W,
                                                    int32_t H, int32_t pitchA, int32_t pitchB,
                                                    int32_t shift);
ZVT_API float MPL_LuminanceAverageDifference_422C_3(const uint8_t* a, const uint8_t* b, int32_t W,
                                                    int32_t H, int32_t pitchA, int32_t pitchB,
                                                    int32_t shift);
/* Correlation of two self-correlation maps with image 2 placed at (dx, dy) in image 1, over the
 * overlap less a one-pixel border; 1000 x the mean per-pixel score, -256000 .. 256000. Plane and
 * map 1 use row stride w1, plane and map 2 row stride w2. */
ZVT_API int32_t MPL_CrossCorrelation(const uint8_t* luma1, const uint8_t* luma2, const int16_t* map1,
                                     const int16_t* map2, int32_t w1, int32_t h1, int32_t w2,
                                     int32_t h2, int32_t dx, int32_t dy);
/* Luma minus the floor of its clipped 3x3 mean, at y * pitch0 + x of map (pitch0 x H entries). */
ZVT_API uint32_t MPL_LuminanceSelfCorrelationMatrix(const QimrImage* image, int16_t* map);
/* Sobel |gx| + |gy| halved and clamped to 254, W x H bytes row after row. */
ZVT_API uint32_t MPL_LuminanceGradientMatrix(const QimrImage* image, uint8_t* map);
/* |luma1 - luma2| over the common size of two regions (null rectangle: the whole image), written
 * row after row with the common width as stride. pitch1, pitch2 and hMem are not read. */
ZVT_API uint32_t MPL_LuminanceDifferenceMatrix(const QimrImage* image1, const QimrImage* image2,
                                               const QimrRect* rect1, const QimrRect* rect2,
                                               int32_t pitch1, int32_t pitch2, uint8_t* matrix,
                                               MMemMgr hMem);
/* 3x3 binomial 2:1 reduction of YUYV/YVYU/UYVY/VYUY luma from origin (null: 0, 0) into a grey
 * image written as packed rows of its width. */
ZVT_API uint32_t MPL_PyrDown_Gauss3x3_422CtoGray(const QimrImage* source, const QimrPoint* origin,
                                                 QimrImage* destination);

/* ---- projections ---- */

/* Luma total of every row of rcROI (null: the whole image), which must lie inside the image and be
 * at least 8 x 8: rowSums[r] for image row top + r. Luma-plane formats, packed 4:2:2 and YYUV. */
ZVT_API uint32_t MPL_ProjectSingle_Vert(const QimrImage* image, const QimrRect* rcROI,
                                        uint32_t* rowSums);
/* Luma total of right - left columns from the rectangle's left edge moved back to its row's 4-byte
 * boundary (a multiple of 4 pixels for luma planes, of 2 for packed formats). */
ZVT_API uint32_t MPL_ProjectSingle_Hori(const QimrImage* image, const QimrRect* rcROI,
                                        uint32_t* columnSums);
/* Adds those column totals to columnSums without clearing it. */
ZVT_API uint32_t ProjectPlus_Hori(const QimrImage* image, const QimrRect* rect,
                                  uint32_t* columnSums);
/* 255 where a luma pixel exceeds 95 % of its window mean (half-size 10, or height / 40 from 440
 * rows), else 0, into destination's plane 0; source and destination of one size, each plane with
 * its own pitch. reserved is not read. */
ZVT_API uint32_t MPL_LuminanceLocalBinarize(const QimrImage* source, QimrImage* destination,
                                            uint32_t reserved, MMemMgr hMem);
/* Worker over two contiguous planes of width x height bytes; pitch and reserved are not read. */
ZVT_API uint32_t LuminanceLocalBinarize_Plana(const uint8_t* source, uint8_t* destination,
                                              int32_t width, int32_t height, int32_t pitch,
                                              int32_t reserved, MMemMgr hMem);

/* ---- pow2_reduction ---- */

/* Reduces the luma of src (or of rect, whose left and top give the origin) by the whole factor
 * f = (rect width or source width) / dst width into a grey dst, each output the truncated mean of
 * an f x f block. dst's plane 0 is allocated from hMem (H x pitch) when null. Refuses a dst width
 * below 1, an origin before the source and f x W columns or f x H rows beyond it with 2. */
ZVT_API uint32_t MPL_LuminanceScaleMatrix_Pow2(const QimrImage* src, const QimrRect* rect,
                                               QimrImage* dst, MMemMgr hMem);
ZVT_API int32_t LuminanceScaleMatrix_Pow2_Plana(const QimrImage* src, const QimrRect* rect,
                                                QimrImage* dst, MMemMgr hMem);
ZVT_API int32_t LuminanceScaleMatrix_Pow2_422Chunky(const QimrImage* src, const QimrRect* rect,
                                                    QimrImage* dst, MMemMgr hMem);
ZVT_API int32_t LuminanceScaleMatrix_Pow2_YYUV(const QimrImage* src, const QimrRect* rect,
                                               QimrImage* dst, MMemMgr hMem);
/* Tiled source: factors 1, 2 and 4 only; cuts dst to the covered whole tiles. */
ZVT_API int32_t LuminanceScaleMatrix_Pow2_SP16UNIT(const QimrImage* src, const QimrRect* rect,
                                                   QimrImage* dst, MMemMgr hMem);
/* 4:1 means from 4-byte aligned rows: four 32-bit words per output pixel. */
ZVT_API void ScaleMatrix_4X4_Plana_Opt(const uint8_t* src, uint8_t* dst, uint32_t srcPitch,
                                       int32_t W, int32_t H, int32_t dstPitch);

/* ---- cylinder ---- */

/* Projects an NV12/NV21 frame onto a cylinder: R holds nine f64 values of a row-major rotation, f
 * the focal length in pixels (f x 4096 must be at least 1). *ppDst receives a new image of the
 * frame's format and size (pitches W, plane 1 behind the luma block of the size rounded up to
 * multiples of 4) and *ppMask a grey coverage mask (255 where a sample landed); the caller
 * releases both with MPL_ReleaseMatrix. The vertical variant maps destination rows to angles
 * (a sweep along the frame's height) and logs its time; the horizontal one maps columns. */
ZVT_API int32_t MPL_Project2CylinderVertNVnn(QimrImage** ppDst, QimrImage** ppMask,
                                             const QimrImage* src, const double* R, double f,
                                             MMemMgr hMem);
ZVT_API int32_t MPL_Project2CylinderHorzNVnn(QimrImage** ppDst, QimrImage** ppMask,
                                             const QimrImage* src, const double* R, double f,
                                             MMemMgr hMem);

/* ---- drawing ---- */

/* Draws colour (luma, first and second chroma byte in the format's order) in place at the points
 * scaled by factor (truncated toward zero), relative to origin's left and top (null: 0, 0);
 * positions outside the image are skipped. Grey, I420/YV12, NV12/NV21 and packed 4:2:2 (a point
 * paints its whole pixel pair there). */
ZVT_API uint32_t MPL_AddPointArray(QimrImage* img, const QimrRect* origin, const QimrPointF* points,
                                   int32_t n, int32_t factor, const uint8_t* colour);
/* Crosses of size / 2 pixels each way (2 x (size / 2) long, the centre in both runs); also
 * LPI422H/LPI422H2 and I444/YV24. */
ZVT_API uint32_t MPL_AddCrossArray(QimrImage* img, const QimrRect* origin, const QimrPointF* points,
                                   int32_t n, int32_t factor, int32_t size, const uint8_t* colour);
/* Outline of rect, its size and point spacing scaled by factor from its corner. */
ZVT_API uint32_t MPL_DrawRect(QimrImage* img, const QimrRect* rect, int32_t factor,
                              const uint8_t* colour, MMemMgr hMem);
/* A seam path over area (null: the whole image): direction 0/1 one column per row, 2/3 one row
 * per column. */
ZVT_API int32_t MPL_DrawPath(QimrImage* img, const QimrRect* area, const int32_t* path,
                             int32_t factor, uint32_t direction, const uint8_t* colour,
                             MMemMgr hMem);
/* Per-layout workers; each draws only its own formats and leaves other images untouched. */
ZVT_API uint32_t AddPointArray_Grey(QimrImage* img, const QimrRect* origin,
                                    const QimrPointF* points, int32_t n, int32_t factor,
                                    const uint8_t* colour);
ZVT_API uint32_t AddPointArray_411Plana(QimrImage* img, const QimrRect* origin,
                                        const QimrPointF* points, int32_t n, int32_t factor,
                                        const uint8_t* colour);
ZVT_API uint32_t AddPointArray_4X0Plana(QimrImage* img, const QimrRect* origin,
                                        const QimrPointF* points, int32_t n, int32_t factor,
                                        const uint8_t* colour);
ZVT_API uint32_t AddPointArray_422Chunky(QimrImage* img, const QimrRect* origin,
                                         const QimrPointF* points, int32_t n, int32_t factor,
                                         const uint8_t* colour);
ZVT_API uint32_t AddCrossArray_Gray(QimrImage* img, const QimrRect* origin,
                                    const QimrPointF* points, int32_t n, int32_t factor,
                                    int32_t size, const uint8_t* colour);
ZVT_API uint32_t AddCrossArray_I420(QimrImage* img, const QimrRect* origin,
                                    const QimrPointF* points, int32_t n, int32_t factor,
                                    int32_t size, const uint8_t* colour);
ZVT_API uint32_t AddCrossArray_NV21(QimrImage* img, const QimrRect* origin,
                                    const QimrPointF* points, int32_t n, int32_t factor,
                                    int32_t size, const uint8_t* colour);
ZVT_API uint32_t AddCrossArray_LPI422H(QimrImage* img, const QimrRect* origin,
                                       const QimrPointF* points, int32_t n, int32_t factor,
                                       int32_t size, const uint8_t* colour);
ZVT_API uint32_t AddCrossArray_I444(QimrImage* img, const QimrRect* origin,
                                    const QimrPointF* points, int32_t n, int32_t factor,
                                    int32_t size, const uint8_t* colour);
ZVT_API uint32_t AddCrossArray_422Chunky(QimrImage* img, const QimrRect* origin,
                                         const QimrPointF* points, int32_t n, int32_t factor,
                                         int32_t size, const uint8_t* colour);

/* ---- resize_front_end ---- */

/* Resizes a rectangle of src into a rectangle of dst (null: the whole image; right and bottom
 * exclusive): to QIMR_PAF_GRAY from any luma-plane format or YUYV/YVYU, and same-format for
 * I420/YV12, NV12, NV21 and YUYV/YVYU. I420/YV12, NV12 and YUYV/YVYU are resized as whole images
 * (each plane where the descriptor has it), so their rectangles must be null or the whole image.
 * The scratch comes from hMem and is freed before return. Returns 0, 2, 3, 4 or the resizer's
 * negative result. */
ZVT_API int32_t mcvResize(const QimrImage* src, const QimrRect* SrcImageROI, QimrImage* dst,
                          const QimrRect* DstImageROI, MMemMgr hMem);
/* The size of rect clipped to width x height (width x height without a rectangle); 2 when the
 * rectangle is wider or higher than the image. */
ZVT_API int32_t CalcSuitableSize(int32_t width, int32_t height, const QimrRect* rect,
                                 int32_t* outWidth, int32_t* outHeight);

ZVT_EXTERN_C_END

#endif
