/* Registration: point correspondences, pair overlaps, pyramid depth, sweep angles, fixed-point
 * rotations and the binary features. Plain C. */
#ifndef ZVT_REGISTRATION_H
#define ZVT_REGISTRATION_H

#include "zvt_stitch.h"
#include "zvt_types.h"

ZVT_EXTERN_C_BEGIN

/* ---- Correspondences, overlaps, pyramid depth, sweep angle, Q12 rotation ---- */

#define MATCH_POINT_LIST_MAX 20

/* Point (xA, yA) of capture A matches (xB, yB) of capture B, in pixels of the pyramid level the list
 * was made on. Writers stop appending at MATCH_POINT_LIST_MAX. */
typedef struct MatchPoint {
    int32_t xA, yA, xB, yB;
} MatchPoint;

typedef struct MatchPointList {
    int32_t i32Count;
    MatchPoint aPoints[MATCH_POINT_LIST_MAX];
} MatchPointList;

/* Overlap of A = (0, 0, wA, hA) and B = (0, 0, wB, hB) moved by (dx, dy), in each image, stored in the
 * record's rect pair of direction dir (1: first pair, 0: second). */
ZVT_API void RMMSetOverlapRects(DRML_FrameRecord* record, int32_t dx, int32_t dy, int32_t wA,
                                int32_t hA, int32_t wB, int32_t hB, int32_t dir);
/* Smallest level count L with width * height / 4^L <= 3072. */
ZVT_API void YRN_SAMCalcPyramidLayer(int32_t* levels, int32_t width, int32_t height);
/* Clears the feature pair table; feature level 2, pair count 0. */
ZVT_API void YRN_SAMCalcFASTLayer(DRML_Context* ctx);
/* Angle of R's optical axis along the sweep: -atan2(v.y, v.z) when vert, else -atan2(v.x, v.z),
 * v = R (0, 0, f). */
ZVT_API double YRN_CalTheta(const double R[9], double f, int32_t vert);
/* out[i] = R[i] * 4096, truncated toward zero (Q12). */
ZVT_API void YRN_CTMMatrixFixedPoint(int32_t out[9], const MTMMatrix3* R);

/* ---- end of correspondences block ---- */

ZVT_EXTERN_C_END

#endif
