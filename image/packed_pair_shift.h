// Rebuilding a packed 4:2:2 row whose pixel pairs start one pixel off those of the other image:
// each 4-byte group of the source goes to a 4-byte group of the destination in a new byte order.
#ifndef ZVT_IMAGE_PACKED_PAIR_SHIFT_H
#define ZVT_IMAGE_PACKED_PAIR_SHIFT_H

#include <cstdint>

#include "zvt_types.h"

namespace zvt::img {

// groups groups of 4 bytes, both pointers stepping 4 bytes per group. For YYUV both rows start at
// pair starts: srcLeftOdd picks whether the source (else the destination) begins at the second luma
// of its first pair, and the group reaches one byte into the next group of that side.
inline void shift_packed_pairs(uint32_t dstFormat, bool srcLeftOdd, const uint8_t* s, uint8_t* d,
                               int32_t groups) {
    switch (dstFormat) {
        case QIMR_PAF_YUYV:
        case QIMR_PAF_YVYU:
            for (int32_t g = 0; g < groups; ++g, s += 4, d += 4)
                d[0] = s[0], d[1] = s[3], d[2] = s[2], d[3] = s[1];
            break;
        case QIMR_PAF_UYVY:
        case QIMR_PAF_VYUY:
            for (int32_t g = 0; g < groups; ++g, s += 4, d += 4)
                d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
            break;
        case QIMR_PAF_YYUV:
            if (srcLeftOdd) {
                for (int32_t g = 0; g < groups; ++g, s += 4, d += 4)
                    d[0] = s[1], d[1] = s[4], d[2] = s[2], d[3] = s[3];
            } else {
                for (int32_t g = 0; g < groups; ++g, s += 4, d += 4)
                    d[1] = s[0], d[2] = s[2], d[3] = s[3], d[4] = s[1];
            }
            break;
        default:  // 0x505-0x508
            for (int32_t g = 0; g < groups; ++g, s += 4, d += 4)
                d[0] = s[2], d[1] = s[3], d[2] = s[0], d[3] = s[1];
            break;
    }
}

}  // namespace zvt::img

#endif
