// The level integral the scan builds on every level (16-bit sums, 32-bit square sums, exact
// running rows behind row h): the plain rows and the form the scan takes (vector where the
// processor has it, the same entries).
#ifndef ZVT_FACE_DETECT_LEVEL_ROWS_H
#define ZVT_FACE_DETECT_LEVEL_ROWS_H

#include <cstdint>

namespace zvt_face {

void level_integral_sparse_plain(const uint8_t* src, int32_t src_pitch, uint16_t* sum, int32_t sum_pitch,
                                 uint32_t* sq, int32_t sq_pitch, int32_t w, int32_t h);
void level_integral_sparse(const uint8_t* src, int32_t src_pitch, uint16_t* sum, int32_t sum_pitch, uint32_t* sq,
                           int32_t sq_pitch, int32_t w, int32_t h);

}  // namespace zvt_face

#endif
