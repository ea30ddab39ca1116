// Pool blocks are only as aligned as the memory manager's granule (4 bytes on the 32-bit target);
// records holding doubles are laid out from an 8-aligned address inside a slightly larger block,
// with the block's own address kept just in front.
#ifndef ZVT_STITCHENGINE_ZVT_POOL_ALIGNED_H
#define ZVT_STITCHENGINE_ZVT_POOL_ALIGNED_H

#include <cstdint>
#include <cstring>

#include "zvt_platform.h"

namespace zvt {

constexpr uint32_t kPoolAlignSlack = 8 + sizeof(void*);

// Null when the pool has no room or the size does not fit 32 bits.
inline void* pool_alloc_aligned(PoolHeader* pool, uint64_t bytes) {
    if (bytes > UINT32_MAX - kPoolAlignSlack) return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(MMemAlloc_EX(pool, uint32_t(bytes) + kPoolAlignSlack));
    if (!raw) return nullptr;
    uintptr_t p = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + 7) & ~uintptr_t(7);
    uint8_t* aligned = reinterpret_cast<uint8_t*>(p);
    std::memcpy(aligned - sizeof(void*), &raw, sizeof raw);
    return aligned;
}

inline void* pool_calloc_aligned(PoolHeader* pool, uint64_t bytes) {
    void* p = pool_alloc_aligned(pool, bytes);
    if (p) std::memset(p, 0, size_t(bytes));
    return p;
}

inline void pool_free_aligned(PoolHeader* pool, void* p) {
    if (!p) return;
    void* raw;
    std::memcpy(&raw, static_cast<uint8_t*>(p) - sizeof(void*), sizeof raw);
    MMemFree_EX(pool, raw);
}

}  // namespace zvt

#endif
