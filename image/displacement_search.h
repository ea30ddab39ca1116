// The displacement searches shared by the pyramid match and the direction-biased searches: the
// overlap of a candidate, its cost, and the search that prefers displacements near zero, with a
// result code apart from the best cost so that failures can be passed up.
#ifndef ZVT_IMAGE_DISPLACEMENT_SEARCH_H
#define ZVT_IMAGE_DISPLACEMENT_SEARCH_H

#include <cstdint>

#include "zvt_image.h"

namespace zvt::img {

// Two equally sized windows of w x h pixels over planes of one pitch.
struct SearchWindow {
    const uint8_t* p1;
    const uint8_t* p2;
    int32_t w, h, pitch;
};

// Under (dx, dy) pixel (x + dx, y + dy) of window 1 meets pixel (x, y) of window 2. False when the
// overlap has no pixel: its cost would be the -0.0 or NaN of an empty block, below or beside
// every real cost, so searches skip it.
bool overlap_cost(const SearchWindow& win, int32_t dx, int32_t dy, MMemMgr hMem, float* cost);

// Searches (*dx, *dy) +- (xRange, yRange), taking a lower cost, or one within 0.001 whose
// displacement is strictly nearer to zero. With a pool, runs of candidates go to it as tasks
// (refused ones, and a search small enough for one task, on the calling thread). Returns 0 with the best displacement and cost stored, 4 when the task
// records cannot be allocated (nothing stored).
uint32_t search_near_zero(const SearchWindow& win, int32_t* dx, int32_t* dy, int32_t xRange,
                          int32_t yRange, MMemMgr hMem, McvParallelEngine* pool, float* best);

// (i32)(cost + 0.5), the rounded cost the searches return.
int32_t rounded_cost(float cost);

}  // namespace zvt::img

#endif
