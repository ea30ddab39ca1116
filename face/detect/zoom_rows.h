// Bilinear 16.16 zoom of one 8-bit plane into the work image or a level image: the plain rows and
// the vector form (the same bytes), which the zoom takes where the processor has it.
#ifndef ZVT_FACE_DETECT_ZOOM_ROWS_H
#define ZVT_FACE_DETECT_ZOOM_ROWS_H

#include <cstdint>

namespace zvt_face {

// dw x dh samples at 16.16 positions (step >> 1) - 32768 + i * step of a sw x sh plane, taps
// clamped to the plane.
void zoom_plane_plain(uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, const uint8_t* src, int32_t src_pitch,
                      int32_t sw, int32_t sh, int32_t step);
void zoom_plane(uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, const uint8_t* src, int32_t src_pitch,
                int32_t sw, int32_t sh, int32_t step);

}  // namespace zvt_face

#endif
