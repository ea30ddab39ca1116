// When a row of captures closes the full circle of its ring: one capture per target at least. The
// capture engine plans an odd count (a middle capture and n per side), so a closed turn through its
// calls holds one capture more than the ring's even target count. A ring of one target closes only
// with exactly one capture.
#ifndef ZVT_STITCHENGINE_ZVT_RING_CLOSING_H
#define ZVT_STITCHENGINE_ZVT_RING_CLOSING_H

#include <cstdint>

namespace zvt::stitch {

inline bool closes_ring(int32_t count, int32_t targets) {
    return count == targets || (targets > 1 && count > targets);
}

}  // namespace zvt::stitch

#endif
