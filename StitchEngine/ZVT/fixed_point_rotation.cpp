// Q12 form of a rotation, the one the per-pixel projection loops consume.
#include <cstdint>

#include "platform/fixed_point.h"
#include "zvt_registration.h"

extern "C" void YRN_CTMMatrixFixedPoint(int32_t out[9], const MTMMatrix3* R) {
    if (!out || !R) return;
    for (int i = 0; i < 9; ++i) out[i] = zvt::sat_i32(R->m[i] * 4096.0);
}
