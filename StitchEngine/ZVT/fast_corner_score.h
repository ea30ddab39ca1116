// FAST-9 corner score: the largest threshold b (t <= b <= 254) at which the pixel p still passes
// the segment test on its circle (offsets o). The plain form is the reference; the vector form
// (SSE2, NEON) gives the same values.
#ifndef ZVT_STITCHENGINE_ZVT_FAST_CORNER_SCORE_H
#define ZVT_STITCHENGINE_ZVT_FAST_CORNER_SCORE_H

#include <cstdint>

namespace zvt::stitch {

int32_t fast9_corner_score_plain(const uint8_t* p, const int32_t* o, int32_t t);
// The vector form this build has (the plain one where there is none).
int32_t fast9_corner_score_vector(const uint8_t* p, const int32_t* o, int32_t t);

}  // namespace zvt::stitch

#endif
