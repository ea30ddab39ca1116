// Internals of the ORB descriptor shared with its tests.
#ifndef ZVT_STITCH_ORB_INTERNAL_H
#define ZVT_STITCH_ORB_INTERNAL_H

#include <cstdint>

namespace zvt::stitch {

// (cos, sin) of the 30 pattern orientations, 12 degrees apart.
extern const float kOrbRotationCosSin[30][2];

// Orientation bin of an angle in degrees: floor(angle / 12), 29 for an angle that rounds to 360.
int32_t orb_rotation_bin(float angle);

}  // namespace zvt::stitch

#endif
