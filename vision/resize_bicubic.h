// Internal helpers of the bicubic resizers, shared with their tests.
#ifndef ZVT_VISION_RESIZE_BICUBIC_H
#define ZVT_VISION_RESIZE_BICUBIC_H

#include <cstdint>

// Keys kernel (a = -0.5) in q10: entry i = {k(i/1024), k(1 + i/1024)}.
struct McvBicubicWeights {
    int32_t w[1025][2];
};
extern const McvBicubicWeights mcvBicubicWeightTable;

// One destination column: source column ix (clamped to [-2, srcWidth]) and weight index 0..1024.
struct McvBicubicColumn {
    int32_t ix;
    int32_t w;
};

// Luma of every bicubic member. Columns [firstInterior, lastFit) read their four taps without
// clamping; rows holds four row buffers of dstWidth q10 values.
void mcvResizeBicubicCore(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, int32_t srcPitch,
                          uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight, int32_t dstPitch,
                          int32_t firstInterior, int32_t lastFit, const McvBicubicColumn* columns,
                          int32_t* const rows[4]);

#endif
