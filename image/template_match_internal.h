// Test hook of the pooled displacement search: not part of the library's interface.
#ifndef ZVT_IMAGE_TEMPLATE_MATCH_INTERNAL_H
#define ZVT_IMAGE_TEMPLATE_MATCH_INTERNAL_H

#include <cstdint>

namespace zvt::img {

// Overlap pixels one task of a pooled search gathers (its candidates in scan order) before the
// next task starts; a search that makes a single task runs on the calling thread. 0 restores the
// default. Tests set 1, one candidate per task, to see every candidate go through the pool.
void set_pooled_task_pixels(uint32_t pixels);

}  // namespace zvt::img

#endif
