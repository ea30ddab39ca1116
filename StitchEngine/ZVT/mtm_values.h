// 3x3 products and transposes as values, for code that chains rotations in expressions.
#ifndef ZVT_STITCHENGINE_ZVT_MTM_VALUES_H
#define ZVT_STITCHENGINE_ZVT_MTM_VALUES_H

#include "zvt_stitch.h"

namespace zvt::stitch {

inline MTMMatrix3 mul(const MTMMatrix3& a, const MTMMatrix3& b) {
    MTMMatrix3 d;
    YRN_MTMMatrixMultiple(&d, &a, &b);
    return d;
}

inline MTMMatrix3 transpose(const MTMMatrix3& a) {
    MTMMatrix3 d;
    YRN_MTMMatrixTranspose(&d, &a);
    return d;
}

}  // namespace zvt::stitch

#endif
