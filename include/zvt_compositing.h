/* Compositing: frame outlines and scan lines in the panorama, and the projected image-and-mask
 * blocks with their masked copy and sub-image views. Plain C. */
#ifndef ZVT_COMPOSITING_H
#define ZVT_COMPOSITING_H

#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_projection.h"
#include "zvt_stitch.h"
#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* ---- Outline and scan lines in the panorama ---- */

/* Maps the 2 (width + height) border pixels of a frame through rotation onto the panorama surface
 * of the mode (radius focal / scale), keeps the outline continuous across the seam, and gives its
 * bounding rectangle (left, top even; width, height multiples of 4) and the mapped frame centre.
 * *pPoints (x, y pairs, 2 * *pCount values) comes from pool; the caller frees it. surface is not
 * read. In a full turn the wrap coordinates are taken modulo the circumference.
 * MERR_INVALID_PARAM for null outputs, sides below 1 or a scale below 1; MERR_NO_MEMORY when the
 * point buffer cannot be allocated (outputs then 0); else MERR_NONE. */
ZVT_API int32_t YRN_MLMCalculateEdgeLinkInDst_oneImg(int32_t width, int32_t height, double focal,
                                                     const MTMMatrix3* rotation, QimrRect* rectOut,
                                                     QimrPoint* centreOut, int32_t** pPoints,
                                                     int32_t* pCount, int32_t scale, int32_t mode,
                                                     int32_t surface, int32_t vert, PoolHeader* pool);
/* Rasterises the closed outline into region's row and column spans (created for region->rcRect);
 * points outside the rectangle are clamped into it. MERR_NONE (also for an empty rectangle, when no
 * spans are made), MERR_INVALID_PARAM for null arguments, or the code of YRN_SRMCreateScanRegion. */
ZVT_API int32_t YRN_MLMScanLines_oneimg(const int32_t* points, int32_t count, SRMScanRegion* region,
                                        PoolHeader* pool);
/* The same for rect, which becomes region's rectangle; MERR_INVALID_PARAM for an empty rect. */
ZVT_API int32_t YRN_MLMScanLines_OneRect(const int32_t* points, int32_t count, const QimrRect* rect,
                                         SRMScanRegion* region, PoolHeader* pool);
/* Widens the spans of the columns and rows strictly between two outline points. */
ZVT_API void MLMAccumulateSegmentSpans(SRMSpan* rowSpans, SRMSpan* colSpans, int32_t x1, int32_t y1,
                                       int32_t x2, int32_t y2, const QimrRect* rect);
/* Film2Picture of the mode: 0 horizontal cylinder, 1 vertical cylinder, else the sphere (vertical
 * when vert is set). surface is not read. Returns the transform's result. */
ZVT_API int32_t MLMFilm2PictureByMode(PTMPoint* out, const PTMPoint* in, const int32_t* m, int32_t mode,
                                      int32_t surface, int32_t vert);

/* ---- Projected image and mask blocks ---- */

/* One caller-owned block: this descriptor, the pixels, an MMBitMask header aligned for its type, the
 * mask bits right after the header, then free room. */
typedef struct SBMImageAndMaskBlock {
    QimrImage sImage;
} SBMImageAndMaskBlock;

/* Bytes a block needs for rect in format: the projection's budget h * maskPitch + pixels +
 * (horizontal sweep ? 4 * ((h + 1) >> 1) : 0) + 16 w, pixels (3 w h) / 2 + 40 for 0x601, 0x801,
 * 0x802 and 2 (w h + 20) otherwise, raised where the layout needs more. 0 when the allocator would
 * refuse the rectangle (null, a side below 1, odd 4:2:0 sides) or the size exceeds 31 bits. */
ZVT_API int32_t SBMImageAndMaskBlockSize(const QimrRect* rect, uint32_t format, int32_t bHorzSweep);

/* Lays out the block for rect (luma 0, chroma 128, mask bits 0) and sets *maskOut to its header.
 * reserved is not read. MERR_NONE; MERR_UNSUPPORTED_FORMAT for a format without pixel room (the
 * mask then follows the descriptor); MERR_NO_MEMORY for a width or height of 0 (header zeroed);
 * MERR_INVALID_PARAM for null arguments, a misaligned block or odd sides in 0x601, 0x801, 0x802
 * (nothing laid out). The block must hold SBMImageAndMaskBlockSize bytes. */
ZVT_API int32_t SBMAllocImageAndMaskForMT(void* block, MMBitMask** maskOut, const QimrRect* rect,
                                          int32_t reserved, uint32_t format);
/* Descriptor, pixels, mask header and bits from pool, cleared as above; formats 0x601, 0x501,
 * 0x502, 0x701, 0x801, 0x802. MERR_UNSUPPORTED_FORMAT for another format; MERR_INVALID_PARAM for
 * null arguments or odd 4:2:0 sides; MERR_NO_MEMORY when a side is below 1 or an allocation fails.
 * On failure everything is freed and both outputs are null. The caller frees descriptor, plane 0,
 * mask bits and mask header. */
ZVT_API int32_t YRN_SBMAllocImageAndMask(QimrImage** imageOut, MMBitMask** maskOut, const QimrRect* rect,
                                         PoolHeader* pool, uint32_t format);
/* For every panorama pixel of region whose source-mask bit is set, copies the pixel from src
 * (placed at srcOrigin's left, top) to dst (at dstOrigin's) and sets the destination bit. The
 * region is clipped to both images and both masks. I420 chroma on even panorama rows; NV12/NV21
 * chroma pairs with every copied pixel, the last one wins. */
ZVT_API void SBMCopyMaskedPixels(QimrImage* dst, MMBitMask* dstMask, const QimrImage* src,
                                 const MMBitMask* srcMask, uint32_t format, const QimrRect* region,
                                 const QimrRect* srcOrigin, const QimrRect* dstOrigin);
/* Makes dst (src itself allowed) a view of rect inside src. MERR_INVALID_PARAM for null arguments,
 * differing formats, a rect not inside src or an odd left or top; MERR_UNSUPPORTED_FORMAT for
 * formats other than 0x601, 0x501, 0x502, 0x801, 0x802. */
ZVT_API int32_t SBMGetSubImage(QimrImage* dst, const QimrImage* src, const QimrRect* rect);

ZVT_EXTERN_C_END

#endif
