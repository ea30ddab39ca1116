// Helpers shared by the tracking kit's files: telling the two header kinds apart, element sizes,
// and the request size of the aligned allocator.
#ifndef ZVT_TRACKING_KIT_INTERNAL_H
#define ZVT_TRACKING_KIT_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "zvt_tracking.h"

namespace zvt::kit {

// The first word decides: a cmImage starts with its header size, a cmMat with the magic.
inline uint32_t first_word(const void* arr) {
    uint32_t w;
    std::memcpy(&w, arr, sizeof(w));
    return w;
}

inline bool is_mat(const void* arr) {
    return arr && (first_word(arr) & CM_MAT_MAGIC_MASK) == CM_MAT_MAGIC;
}

inline bool is_image(const void* arr) {
    return arr && first_word(arr) == uint32_t(CM_IMAGE_HEADER_SIZE);
}

inline int32_t mat_type(const cmMat* m) { return int32_t(m->u32Type & 31u); }
inline int32_t mat_depth(const cmMat* m) { return int32_t(m->u32Type & 7u); }
inline int32_t mat_channels(const cmMat* m) { return int32_t((m->u32Type >> 3) & 3u) + 1; }
inline int32_t elem_size(int32_t type) { return icmInt32PixSize[type & 31]; }

// Bytes between rows: a single-row matrix stores step 0 and is as long as its row.
inline int64_t effective_step(const cmMat* m) {
    return m->i32Step != 0 ? int64_t(m->i32Step) : int64_t(m->i32Cols) * elem_size(mat_type(m));
}

// Largest block the aligned allocator serves.
inline constexpr uint32_t kMaxAllocBytes = 0x40000000u;

// Bytes asked of the memory manager for a kit block of size bytes: room for the raw pointer and
// the 32-byte alignment, twice that slack from 4096 bytes on. False above kMaxAllocBytes.
inline bool alloc_request_size(uint32_t size, uint32_t* request) {
    if (size > kMaxAllocBytes) return false;
    *request = size + 4u + (size < 4096u ? 32u : 64u);
    return true;
}

}  // namespace zvt::kit

#endif
