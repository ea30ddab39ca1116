// Stand-in until the ORB descriptors are linked in: weak, so their definition takes over.
#include "StitchEngine/ZVT/stitch_stages.h"

extern "C" __attribute__((weak)) void GAT_ReleaseORB(ORBObject** orb) {
    if (orb) *orb = nullptr;
}
