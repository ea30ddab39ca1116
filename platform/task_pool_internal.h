// Test hooks of the task pool: not part of the library's interface.
#ifndef ZVT_PLATFORM_TASK_POOL_INTERNAL_H
#define ZVT_PLATFORM_TASK_POOL_INTERNAL_H

#include <cstdint>

#include "zvt_platform.h"

namespace zvt {

// Sets the id the next queued task receives, so tests reach the wrap after 0x7FFFFFFE quickly.
void task_pool_set_next_id(McvParallelEngine* pool, int32_t id);

// True once a stop of the pool has begun (its stop flag is set).
bool task_pool_is_stopping(McvParallelEngine* pool);

}  // namespace zvt

#endif
