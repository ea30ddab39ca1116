// Row addressing of byte planes: row r of a plane whose rows are pitch bytes apart. The offset
// is computed in ptrdiff_t so that large frames and negative pitches do not overflow 32 bits.
#ifndef ZVT_PLATFORM_PIXEL_ROWS_H
#define ZVT_PLATFORM_PIXEL_ROWS_H

#include <cstddef>
#include <cstdint>

namespace zvt {

inline uint8_t* row_at(uint8_t* plane, int32_t row, int32_t pitch) { return plane + ptrdiff_t(row) * pitch; }
inline const uint8_t* row_at(const uint8_t* plane, int32_t row, int32_t pitch) {
    return plane + ptrdiff_t(row) * pitch;
}

}  // namespace zvt

#endif
