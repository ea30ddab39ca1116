// Shared pieces of both cascade kinds: the inverse standard deviation of a window and the
// 48-bin lookup of a normalised feature value.
#ifndef ZVT_FACE_DETECT_DETECTOR_VARIANCE_H
#define ZVT_FACE_DETECT_DETECTOR_VARIANCE_H

#include <cstdint>
#include <cstring>

#include "zvt_face_detect.h"

namespace zvt_face {

// 0x10000000 / isqrt(variance); the table root while it fits in 31 bits, the exact one above.
inline int32_t inv_std(int64_t variance) {
    const uint64_t v = uint64_t(variance);
    const uint32_t root = v < 0x80000000u ? uint32_t(qzISqrt32(int32_t(v))) : qzISqrt64(uint32_t(v), uint32_t(v >> 32));
    return int32_t(0x10000000 / int32_t(root ? root : 1));
}

// Bin of a feature value; the products wrap in 32 bits, shifts are arithmetic.
inline int32_t lut_bin(const qzLutParam& p, int32_t inv_std_q, int32_t value) {
    const int32_t t = int32_t(uint32_t(p.i32LutOffset) + uint32_t(inv_std_q) * uint32_t(value)) >> 14;
    const int32_t bin = int32_t(uint32_t(p.i32LutScale) * uint32_t(t) + 0x100000u) >> 21;
    return bin < 0 ? 0 : (bin >= QZ_LUT_BINS ? QZ_LUT_BINS - 1 : bin);
}

inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace zvt_face

#endif
