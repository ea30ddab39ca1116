// Minimum-difference seams through the overlap of two images (internal to the image library; the
// anti-ghost blends are the callers). Costs are luma differences, 8-connected paths, ties broken
// toward straight on, then toward the upper-right neighbour.
#ifndef ZVT_IMAGE_SEAM_SEARCH_H
#define ZVT_IMAGE_SEAM_SEARCH_H

#include <cstdint>

#include "zvt_types.h"

// Cheapest top-to-bottom path through a width x height byte matrix (rows of width bytes): one
// column per row in path[0 .. height - 1], with its smallest and largest column. A matrix one
// column wide gives column 0 everywhere. Returns 0, 2 (null argument, empty matrix) or 4.
uint32_t FindBlendPath_T2B(const uint8_t* cost, int32_t width, int32_t height, int32_t* path,
                           int32_t* minColumn, int32_t* maxColumn, MMemMgr hMem);

// Seam for images side by side: path[y] is a column of the W x H overlap (W, H: the common size of
// the two rectangles, null meaning the whole image). mask (grey, may be null) is OR-ed into the
// differences from the overlap's top-left corner, clipped to the overlap.
uint32_t GetOverlapMinPath_T2B(const QimrImage* image1, const QimrImage* image2,
                               const QimrRect* rect1, const QimrRect* rect2, const QimrImage* mask,
                               int32_t* path, int32_t* minColumn, int32_t* maxColumn, MMemMgr hMem);

// Seam for images above each other: path[x] is a row of the overlap (W entries).
uint32_t GetOverlapMinPath_L2R(const QimrImage* image1, const QimrImage* image2,
                               const QimrRect* rect1, const QimrRect* rect2, const QimrImage* mask,
                               int32_t* path, int32_t* minRow, int32_t* maxRow, MMemMgr hMem);

// As GetOverlapMinPath_L2R, with rectangles (overlap coordinates, clipped to it) that the seam
// avoids: their pixels cost 255.
uint32_t GetOverlapMinPathRects_L2R(const QimrImage* image1, const QimrImage* image2,
                                    const QimrRect* rect1, const QimrRect* rect2,
                                    const QimrRect* avoid, int32_t avoidCount, int32_t* path,
                                    int32_t* minRow, int32_t* maxRow, MMemMgr hMem);

#endif
