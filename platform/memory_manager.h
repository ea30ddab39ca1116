// Internal constants of the memory manager, shared with the locked pools that lay a manager behind
// their header.
#ifndef ZVT_PLATFORM_MEMORY_MANAGER_H
#define ZVT_PLATFORM_MEMORY_MANAGER_H

#include <stdint.h>

namespace zvt {

// Alignment of every header and payload and the unit of every block size: 4 bytes on the 32-bit
// target; 8 on 64-bit hosts so that pointers and doubles placed in a block stay aligned.
inline constexpr uint32_t kMemGranule = (UINTPTR_MAX == 0xFFFFFFFFu) ? 4u : 8u;

constexpr uint32_t round_up_to_granule(uint32_t v) {
    return (v + (kMemGranule - 1)) & ~(kMemGranule - 1);
}

}  // namespace zvt

#endif
