// Test hooks and the band split of the multi-threaded resize front end. Not exported.
#ifndef ZVT_VISION_RESIZE_MULTITHREAD_INTERNAL_H
#define ZVT_VISION_RESIZE_MULTITHREAD_INTERNAL_H

#include <cstdint>

namespace zvt::resize {

struct Band {
    int32_t start;
    int32_t end;  // exclusive
};

// Band k of `bands` over a destination of dstHeight rows: bands of (dstHeight / bands) & ~1 rows,
// the last one ending at dstHeight.
Band mt_band(int32_t dstHeight, int32_t bands, int32_t k);

// Replaces the allocation of the front end's handle; null restores the C heap.
void set_mt_handle_allocator(void* (*alloc)(uint32_t size));

}  // namespace zvt::resize

#endif
