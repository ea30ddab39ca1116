// The point tracker's per-frame call: frame intake, forward-backward tracking of the set, the
// sensor check, the global shift as the mean displacement, the border and ignore filters, the
// corner top-up and the end-of-frame exchange of images, pyramids and point sets.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/zvt_log.h"
#include "tracking/point_tracker_internal.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

constexpr int32_t kStartOverCount = 15;  // a set of this size or less is replaced next frame
constexpr float kSensorHint = 2.0f;     // expected shift beyond which opposing points go
constexpr float kSensorSlack = 0.5f;

// The eight phase stamps of a frame; a phase whose stamps were not both taken lasts 0 ms.
struct Stamps {
    uint32_t t[9] = {};
    bool taken[9] = {};
    void take(int i) {
        get_time_stamp(&t[i]);
        taken[i] = true;
    }
    int32_t phase(int i) const { return taken[i] && taken[i + 1] ? int32_t(t[i + 1] - t[i]) : 0; }
};

bool wraps_plane(const TKLRTracker* t) { return t->i32ImageMode == 4 || t->i32ImageMode == 8; }

void wrap_plane(cmImage* img, const uint8_t* plane) {
    // The flow and the corner search only read it.
    img->pu8Data = const_cast<uint8_t*>(plane);
    img->pu8DataOrigin = img->pu8Data;
}

// Start over: a fresh set into pPoints[1]. Returns the search's code.
int32_t start_over(MMemMgr mem, TKLRTracker* t) {
    t->i32PointCount = 0;
    const int32_t code = ExtractSparseCorner2(mem, t->pGrey, t->pPoints[1], &t->i32PointCount,
                                              t->i32Direction, &t->rcIgnore);
    if (code != 0) {
        t->i32TrackPointCount = 0;
        t->i32PointCount = 0;
        t->i32MatchCount = 0;
        return code;
    }
    t->bNeedCorners = t->i32PointCount <= kStartOverCount ? 1 : 0;
    t->i32FlowFlags = 0;
    return 0;
}

void keep_matches(TKLRTracker* t) {
    const size_t bytes = size_t(std::clamp(t->i32MatchCount, 0, int32_t(TKLR_MAX_POINTS))) * sizeof(QimrPointF);
    std::memcpy(t->ptMatchPrev, t->pPoints[0], bytes);
    std::memcpy(t->ptMatchCur, t->pPoints[1], bytes);
}

void keep_track_points(TKLRTracker* t) {
    const int32_t n = std::clamp(t->i32PointCount, 0, int32_t(TKLR_MAX_POINTS));
    std::memcpy(t->ptTrackPoints, t->pPoints[0], size_t(n) * sizeof(QimrPointF));
    t->i32TrackPointCount = n;
    t->i32MatchCount = 0;
}

// Drops the points whose displacement runs against a clear expected shift.
void CM_RemovePointWithSensorOffset(TKLRTracker* t, float sx, float sy) {
    ZVT_LOGE("CM_RemovePointWithSensorOffset, sensor x=%3f, y=%3f, count=%d\n", double(sx), double(sy),
             t->i32PointCount);
    QimrPointF* p0 = t->pPoints[0];
    QimrPointF* p1 = t->pPoints[1];
    int32_t kept = 0;
    for (int32_t i = 0; i < t->i32PointCount; ++i) {
        const float dx = p1[i].x - p0[i].x, dy = p1[i].y - p0[i].y;
        bool drop = false;
        if ((sx > kSensorHint && dx > kSensorSlack) || (sx < -kSensorHint && dx < -kSensorSlack)) {
            ZVT_LOGE("CM_RemovePointWithSensorOffset, remove offset x=%3f\n", double(dx));
            drop = true;
        }
        if ((sy > kSensorHint && dy > kSensorSlack) || (sy < -kSensorHint && dy < -kSensorSlack)) {
            ZVT_LOGE("CM_RemovePointWithSensorOffset, y remove offset y=%3f\n", double(dy));
            drop = true;
        }
        if (drop) continue;
        p0[kept] = p0[i];
        p1[kept] = p1[i];
        ++kept;
    }
    t->i32PointCount = kept;
    ZVT_LOGE("CM_RemovePointWithSensorOffset, after remove, count=%d\n", kept);
}

// Border band, ignore rectangle, then the corner top-up. Returns the search's code.
int32_t filter_and_top_up(MMemMgr mem, TKLRTracker* t, Stamps* st) {
    RemovePointsByDirection(t);
    if (st) st->take(6);
    RemovePointsInIgnoreRect(t);
    if (st) st->take(7);
    ZVT_LOGE("Remove point, count=%d\n", t->i32PointCount);
    // The set never exceeds TKLR_MAX_POINTS, so the top-up always runs.
    const int32_t code = ExtractSparseCorner2(mem, t->pGrey, t->pPoints[1], &t->i32PointCount,
                                              t->i32Direction, &t->rcIgnore);
    if (code != 0) return code;
    if (st) st->take(8);
    ZVT_LOGE("Extract point, count=%d\n", t->i32PointCount);
    t->bNeedCorners = t->i32PointCount <= kStartOverCount ? 1 : 0;
    ZVT_LOGE("After tracing need=%d\n", t->bNeedCorners);
    t->i32FlowFlags = 0;
    return 0;
}

void exchange_sets(TKLRTracker* t) {
    std::swap(t->pPyramid, t->pPrevPyramid);
    std::swap(t->pPoints[0], t->pPoints[1]);
}

// The current luma plane becomes the previous frame.
void copy_to_previous(TKLRTracker* t, const uint8_t* plane) {
    if (t->pGrey->i32Width == t->pPrevGrey->i32Width && t->pGrey->i32Height == t->pPrevGrey->i32Height) {
        std::memcpy(t->pPrevGrey->pu8Data, plane,
                    size_t(t->pPrevGrey->i32Height) * size_t(t->pPrevGrey->i32WidthStep));
    }
}

int32_t pair_result(const TKLRTracker* t, int32_t so_far) {
    if (t->i32MatchCount <= 3) return CM_ERR_NO_PAIRS;
    if (t->i32MatchCount <= 6) return CM_ERR_FEW_PAIRS;
    return so_far;
}

}  // namespace

extern "C" {

int32_t TKLR_GlobalMatching(TKLRTracker* tracker, const uint8_t* frame, const float* pSensorX,
                            const float* pSensorY, float* pOffsetX, float* pOffsetY, MMemMgr hMemMgr,
                            McvParallelEngine* pool) {
    if (!tracker || !frame || !pOffsetX || !pOffsetY) return CM_ERR_NULL;
    TKLRTracker* t = tracker;
    Stamps st;
    st.take(0);
    *pOffsetX = 0.0f;
    *pOffsetY = 0.0f;
    const int32_t W = t->pGrey->i32Width, H = t->pGrey->i32Height;

    int32_t intake = 0;
    switch (t->i32ImageMode) {
        case 4:
        case 8:
            wrap_plane(t->pGrey, frame);
            break;
        case 1:
        case 2:
            if (cmRGB24ToGrey(frame, W, H, t->pGrey, t->i32ImageMode == 2 ? 1 : 0) != 0) {
                intake = CM_ERR_SIZE_MISMATCH;
            }
            break;
        default:
            intake = CM_ERR_FORMAT;
            break;
    }

    int32_t result = 0;
    if (intake == 0) {
        keep_track_points(t);
        st.take(1);
        if (t->bNeedCorners == 1) {
            st.take(2);
            result = start_over(hMemMgr, t);
            if (result == 0) {
                ZVT_LOGE("Initial tracking point, count=%d, need=%d\n", t->i32PointCount, t->bNeedCorners);
                st.take(3);
            }
        } else if (t->i32PointCount >= 1) {
            st.take(2);
            result = TKLR_TrackingStep(hMemMgr, t, pool);
            st.take(3);
            keep_matches(t);
            st.take(4);
            ZVT_LOGE("Tracking point, match=%d, count=%d\n", t->i32MatchCount, t->i32PointCount);
            if (pSensorX && pSensorY) CM_RemovePointWithSensorOffset(t, *pSensorX, *pSensorY);
            if (t->i32PointCount > 0) {
                float sx = 0.0f, sy = 0.0f;
                for (int32_t i = 0; i < t->i32PointCount; ++i) {
                    sx += t->pPoints[1][i].x - t->pPoints[0][i].x;
                    sy += t->pPoints[1][i].y - t->pPoints[0][i].y;
                }
                *pOffsetX = sx / float(t->i32PointCount);
                *pOffsetY = sy / float(t->i32PointCount);
            }
            st.take(5);
            result = filter_and_top_up(hMemMgr, t, &st);
        }
    }

    // End of frame: the current frame becomes the previous one.
    if (wraps_plane(t)) {
        copy_to_previous(t, frame);
    } else {
        std::swap(t->pGrey, t->pPrevGrey);
    }
    exchange_sets(t);
    if (intake == 0) result = pair_result(t, result);
    ZVT_LOGE("HONQ_SelectFrames Tracking performance %dx%d step1 [%dms], step2 [%dms], step3 [%dms], "
             "step4 [%dms], step5 [%dms], step6 [%dms], step7 [%dms], step8 [%dms]\n",
             W, H, st.phase(0), st.phase(1), st.phase(2), st.phase(3), st.phase(4), st.phase(5),
             st.phase(6), st.phase(7));
    return intake != 0 ? intake : result;
}

int32_t TKLR_PointTracking(TKLRTracker* tracker, const uint8_t* luma, MMemMgr hMemMgr) {
    if (!tracker || !luma) return CM_ERR_NULL;
    TKLRTracker* t = tracker;
    // Modes 1 and 2 own their grey buffer: it is set aside while the plane is wrapped.
    uint8_t* own = t->pGrey->pu8Data;
    uint8_t* own_origin = t->pGrey->pu8DataOrigin;
    wrap_plane(t->pGrey, luma);
    keep_track_points(t);
    int32_t result = 0;
    if (t->bNeedCorners == 1) {
        result = start_over(hMemMgr, t);
    } else {
        result = CM_TrackingPoint_MutilThread(hMemMgr, t);
        keep_matches(t);
        result = filter_and_top_up(hMemMgr, t, nullptr);
    }
    copy_to_previous(t, luma);
    if (!wraps_plane(t)) {
        t->pGrey->pu8Data = own;
        t->pGrey->pu8DataOrigin = own_origin;
    }
    exchange_sets(t);
    return pair_result(t, result);
}

}  // extern "C"
