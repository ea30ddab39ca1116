// Internals of the pyramidal flow shared by its files: the q14 window sampler and the layout
// and building of pyramid levels.
#ifndef ZVT_TRACKING_LK_INTERNAL_H
#define ZVT_TRACKING_LK_INTERNAL_H

#include <cstdint>

#include "zvt_tracking.h"

extern "C" {
// (winW x winH) window of q14 samples whose centre is (cx, cy); samples outside the image repeat
// its border pixels.
int32_t icmGetRectSubPix_8u_C1R(const uint8_t* src, int32_t srcStep, cmSize srcSize, int32_t* dst,
                                int32_t dstStepBytes, int32_t winW, int32_t winH, float cx,
                                float cy);
}

namespace zvt::lk {

struct Level {
    int32_t width;
    int32_t height;
    int32_t step;    // (width + 7) & ~7 above level 0
    int64_t offset;  // bytes into the pyramid buffer (levels 1 and up)
};

// Level sizes 0..levels of a width x height image into out (levels + 1 entries, or null);
// returns the bytes levels 1..levels take in one buffer.
int64_t pyramid_layout(int32_t width, int32_t height, int32_t step0, int32_t levels, Level* out);

// Builds levels 1..levels of src into buffer (laid out as pyramid_layout says) with scratch from
// the pyramid-down size query. Returns the last pyramid-down code; a negative one stops the build.
int32_t build_pyramid(const uint8_t* src, const Level* layout, int32_t levels, uint8_t* buffer,
                      int32_t* scratch);

}  // namespace zvt::lk

#endif
