// Return-to-start detection: the current point set is tracked from the last frame into the
// sweep's first track image with the same forward-backward step as every frame; enough matched
// pairs mean the view has come back, and their mean displacement is the shift to the start.
#include <cstdint>

#include "tracking/point_tracker_internal.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

constexpr int32_t kFoundAbove = 9;  // matched pairs needed, exclusive

}  // namespace

extern "C" {

int32_t TKLR_360Detection(TKLRTracker* tracker, const uint8_t* firstLuma, float* pX, float* pY,
                          int32_t* pFound, MMemMgr hMemMgr, McvParallelEngine* pool) {
    if (!tracker || !firstLuma || !pX || !pY || !pFound) return CM_ERR_NULL;
    TKLRTracker* t = tracker;
    // The first frame stands in as the current one. Modes 1 and 2 own their grey buffer, which
    // is put back afterwards; in modes 4 and 8 the next frame's call wraps its own plane again.
    uint8_t* own = t->pGrey->pu8Data;
    uint8_t* own_origin = t->pGrey->pu8DataOrigin;
    const bool owns = !(t->i32ImageMode == 4 || t->i32ImageMode == 8);
    t->pGrey->pu8Data = const_cast<uint8_t*>(firstLuma);  // only read
    t->pGrey->pu8DataOrigin = t->pGrey->pu8Data;

    TKLRFlowRun run = TKLR_RunForwardBackward(hMemMgr, t, pool);
    if (run.tracked) {
        const int32_t W = t->pGrey->i32Width, H = t->pGrey->i32Height;
        const QimrPointF* p0 = t->pPoints[0];
        const QimrPointF* p1 = t->pPoints[1];
        const QimrPointF* p2 = t->pPoints[2];
        const int32_t n = t->i32PointCount < TKLR_MAX_POINTS ? t->i32PointCount : TKLR_MAX_POINTS;
        float sx = 0.0f, sy = 0.0f;
        int32_t matched = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (!TKLR_PairMatches(p0[i], p1[i], p2[i], run.forward[i], run.backward[i], W, H)) continue;
            sx += p1[i].x - p0[i].x;
            sy += p1[i].y - p0[i].y;
            ++matched;
        }
        *pX = matched > 0 ? sx / float(matched) : 0.0f;
        *pY = matched > 0 ? sy / float(matched) : 0.0f;
        if (matched > kFoundAbove) *pFound = 1;
    }
    TKLR_ReleaseFlowRun(hMemMgr, &run);
    if (owns) {
        t->pGrey->pu8Data = own;
        t->pGrey->pu8DataOrigin = own_origin;
    }
    return 0;
}

}  // extern "C"
