// Row groups of the scan's pre-pass: candidates i, i + 1, ... of one row that lie within eight
// columns, as lanes of one eight-window run. The plain form and the vector form (the same groups).
#ifndef ZVT_FACE_DETECT_ROW_GROUPS_H
#define ZVT_FACE_DETECT_ROW_GROUPS_H

#include <cstdint>

namespace zvt_face {

struct RowGroup {
    uint32_t base;    // packed position of lane 0
    uint32_t lanes;   // lanes holding a candidate
    int32_t end;      // one past the last candidate taken
    int32_t inv[8];   // each lane's inverse deviation, 0 where no candidate
    int32_t lane[8];  // lane of candidate i + k, k < end - i
};

// Candidates (packed position, inverse deviation) i, i + 1, ... in the eight columns from i's
// (moved left so that they end at xmax at most), up to the first one outside them, one repeating
// a lane with another deviation, or the eighth. False when fewer than min_lanes lanes fill (g is
// then left undefined); min_lanes is 1 to 8.
bool row_group_plain(const int32_t* cand, int32_t i, int32_t count, int32_t xmax, int32_t min_lanes, RowGroup* g);
bool row_group(const int32_t* cand, int32_t i, int32_t count, int32_t xmax, int32_t min_lanes, RowGroup* g);

}  // namespace zvt_face

#endif
