// The point tracker's handle: creation with its images, pyramid buffers and point sets, the
// pyramid-level rule, the direction word and ignore rectangle that steer where points survive,
// the getters and the two removal steps.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "tracking/point_tracker_internal.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

// Holds one tracker handle from creation to destruction and thins its live point set in between.
// Creation zeroes the handle, builds images and then point arrays, and publishes the pointer only
// once everything exists; its failure paths and destruction share one release routine. The image
// mode chosen at creation decides whether the grey image owns its pixels, so it must not change
// afterwards. Both removal steps run through one in-place compaction that keeps pPoints[0] and
// pPoints[1] paired by index and updates i32PointCount. The setters only store the direction and
// rectangle; points go when a removal step runs.
constexpr int64_t kLevelArea = 14400;  // the coarsest level the flow needs is no larger than this
constexpr int32_t kIgnoreMarginX = 20;
constexpr int32_t kIgnoreMarginY = 30;

bool wraps_plane(const TKLRTracker* t) { return t->i32ImageMode == 4 || t->i32ImageMode == 8; }

// 2 levels up to 14400 pixels, one more for every halving of both sides needed to get there.
int32_t pyramid_level(int32_t width, int32_t height) {
    // 64-bit sides keep the product from overflowing. For 640x480 the loop passes 320x240 and
    // 160x120 and stops at 80x60 = 4800, giving level 5; 160x90 is exactly 14400 and stays at 2.
    int64_t w = width, h = height;
    int32_t level = 2;
    while (w * h > kLevelArea) {
        w >>= 1;
        h >>= 1;
        ++level;
    }
    return level;
}

// Keeps the low 32 bits of an address to match the %x in the log lines; on a 64-bit platform the
// upper half is dropped, so use it for logging only.
inline uint32_t ptr_word(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// Frees what the handle owns but not the handle itself; callers free that afterwards. It also runs
// on a partly built tracker, whose missing members are still null from the memset in creation.
void release_members(TKLRTracker* t, MMemMgr mem) {
    for (QimrPointF*& p : t->pPoints) {
        void* raw = p;
        ZVT_cmFree(mem, &raw);
        p = nullptr;
    }
    ZVT_cmReleaseImage(mem, &t->pPrevPyramid);
    ZVT_cmReleaseImage(mem, &t->pPyramid);
    ZVT_cmReleaseImage(mem, &t->pPrevGrey);
    if (t->pGrey && wraps_plane(t)) {
        // Only the header is ours: the data is the caller's plane.
        t->pGrey->pu8Data = nullptr;
        t->pGrey->pu8DataOrigin = nullptr;
        ZVT_cmReleaseImageHeader(mem, &t->pGrey);
    } else {
        ZVT_cmReleaseImage(mem, &t->pGrey);
    }
}

// Keeps entry i of pPoints[1] and pPoints[0] where keep(pPoints[1][i]) holds, in order.
template <class Keep>
void compact_found(TKLRTracker* t, Keep keep) {
    QimrPointF* prev = t->pPoints[0];
    QimrPointF* cur = t->pPoints[1];
    int32_t kept = 0;
    // Since kept never passes i, a write cannot destroy an entry still to be read. If entries 1
    // and 3 of five fail, 0, 2 and 4 move to 0, 1 and 2 and the count becomes 3. pPoints[2] and
    // pPoints[3] are not touched.
    for (int32_t i = 0; i < t->i32PointCount; ++i) {
        if (!keep(cur[i])) continue;
        prev[kept] = prev[i];
        cur[kept] = cur[i];
        ++kept;
    }
    t->i32PointCount = kept;
}

using zvt::clamp_i32;

}  // namespace

int32_t RemovePointsByDirection(TKLRTracker* t) {
    const int32_t W = t->pGrey->i32Width, H = t->pGrey->i32Height;
    // Integer division sets the border: 640x480 gives left 64, right 576, top 40 and bottom 440. A
    // point exactly on a limit is kept.
    const float left = float(W / 10), right = float(W - W / 10);
    const float top = float(H / 12), bottom = float(H - H / 12);
    switch (t->i32Direction) {
        case 0:
            compact_found(t, [&](const QimrPointF& p) { return !(p.x < left); });
            break;
        case 1:
            compact_found(t, [&](const QimrPointF& p) { return !(p.x > right); });
            break;
        case 2:
            compact_found(t, [&](const QimrPointF& p) { return !(p.y < top); });
            break;
        case 3:
            compact_found(t, [&](const QimrPointF& p) { return !(p.y > bottom); });
            break;
        // Any other direction, including the initial -1, removes nothing.
        default:
            break;
    }
    return 0;
}

int32_t RemovePointsInIgnoreRect(TKLRTracker* t) {
    const QimrRect& r = t->rcIgnore;
    const float l = float(r.left), rt = float(r.right), tp = float(r.top), b = float(r.bottom);
    // Left and top are inside, right and bottom outside, so the all-zero rectangle of a new
    // tracker removes no point.
    compact_found(t, [&](const QimrPointF& p) { return !(l <= p.x && p.x < rt && tp <= p.y && p.y < b); });
    return 0;
}

extern "C" {

int32_t TKLR_CreateTracker(TKLRTracker** phTracker, int32_t width, int32_t height, int32_t mode,
                           int32_t, int32_t, MMemMgr hMemMgr) {
    if (!phTracker) return CM_ERR_NULL;
    auto* t = static_cast<TKLRTracker*>(ZVT_cmAlloc(hMemMgr, sizeof(TKLRTracker)));
    if (!t) return CM_ERR_NO_MEMORY;
    // Must come before the first allocation: the failure paths below hand every member to
    // release_members.
    std::memset(t, 0, sizeof(TKLRTracker));
    t->i32ImageMode = mode;

    const cmSize full = {width, height};
    // Half the image area covers the pyramid levels: ZVT_cmCalcOpticalFlowPyrLK refuses a buffer
    // below about a third. For 640x480 this gives 640 x 240 = 153600 bytes against the 102400
    // required.
    const cmSize half = {width, height / 2};
    t->pGrey = wraps_plane(t) ? ZVT_cmCreateImageHeader(hMemMgr, full, CM_IMG_DEPTH_8U, 1)
                              : ZVT_cmCreateImage(hMemMgr, full, CM_IMG_DEPTH_8U, 1);
    t->pPrevGrey = ZVT_cmCreateImage(hMemMgr, full, CM_IMG_DEPTH_8U, 1);
    t->pPyramid = ZVT_cmCreateImage(hMemMgr, half, CM_IMG_DEPTH_8U, 1);
    t->pPrevPyramid = ZVT_cmCreateImage(hMemMgr, half, CM_IMG_DEPTH_8U, 1);
    if (!t->pGrey || !t->pPrevGrey || !t->pPyramid || !t->pPrevPyramid) {
        ZVT_LOGE("imgSize.width=%d, imgSize.height=%d \n", width, height / 2);
        ZVT_LOGE("pTracker->pGrey=0x%x, pTracker->pPrevGrey=0x%x, pTracker->pPyramid=0x%x, "
                 "pTracker->pPrevPyramid=0x%x\n",
                 ptr_word(t->pGrey), ptr_word(t->pPrevGrey), ptr_word(t->pPyramid),
                 ptr_word(t->pPrevPyramid));
        release_members(t, hMemMgr);
        void* raw = t;
        ZVT_cmFree(hMemMgr, &raw);
        return CM_ERR_NO_MEMORY;
    }
    for (QimrPointF*& p : t->pPoints) {
        p = static_cast<QimrPointF*>(ZVT_cmAlloc(hMemMgr, TKLR_MAX_POINTS * sizeof(QimrPointF)));
    }
    if (!t->pPoints[0] || !t->pPoints[1] || !t->pPoints[2] || !t->pPoints[3]) {
        ZVT_LOGE("pTracker->pPoints[0]=0x%x, pTracker->pPoints[1]=0x%x, pTracker->pPoints[2]=0x%x, "
                 "pTracker->pPoints[3]=0x%x\n",
                 ptr_word(t->pPoints[0]), ptr_word(t->pPoints[1]), ptr_word(t->pPoints[2]),
                 ptr_word(t->pPoints[3]));
        release_members(t, hMemMgr);
        void* raw = t;
        ZVT_cmFree(hMemMgr, &raw);
        return CM_ERR_NO_MEMORY;
    }
    for (QimrPointF* p : t->pPoints) std::memset(p, 0, TKLR_MAX_POINTS * sizeof(QimrPointF));
    t->i32Direction = -1;
    t->bNeedCorners = 1;
    t->i32FlowFlags = 0;
    t->i32PyramidLevel = pyramid_level(width, height);
    *phTracker = t;
    return 0;
}

int32_t TKLR_DestroyTracker(TKLRTracker** phTracker, MMemMgr hMemMgr) {
    // A null or already destroyed handle counts as success; clearing the caller's pointer below
    // makes a repeated call end here.
    if (!phTracker || !*phTracker) return 0;
    TKLRTracker* t = *phTracker;
    release_members(t, hMemMgr);
    void* raw = t;
    ZVT_cmFree(hMemMgr, &raw);
    *phTracker = nullptr;
    return 0;
}

int32_t TKLR_SetDirection(TKLRTracker* tracker, int32_t direction) {
    if (!tracker) return CM_ERR_NULL;
    tracker->i32Direction = direction;
    return 0;
}

// A null tracker gives -1, the same value as a tracker whose direction was never set.
int32_t TKLR_GetDirection(const TKLRTracker* tracker) { return tracker ? tracker->i32Direction : -1; }

int32_t TKLR_SetIgnoreRect(TKLRTracker* tracker, const QimrRect* rect) {
    if (!tracker || !rect) return CM_ERR_NULL;
    // The margins are applied in 64 bits so that extreme edges cannot overflow before clamping.
    // They also widen an empty rectangle: all zeros becomes -20, -30, 20, 30, which does remove
    // points.
    tracker->rcIgnore = QimrRect{clamp_i32(int64_t(rect->left) - kIgnoreMarginX),
                                 clamp_i32(int64_t(rect->top) - kIgnoreMarginY),
                                 clamp_i32(int64_t(rect->right) + kIgnoreMarginX),
                                 clamp_i32(int64_t(rect->bottom) + kIgnoreMarginY)};
    return 0;
}

int32_t TKLR_GetTrackPointCount(const TKLRTracker* tracker) { return tracker ? tracker->i32PointCount : 0; }

int32_t TKLR_GetTrackPoint(const TKLRTracker* tracker, QimrPointF* out, int32_t* count) {
    if (!tracker || !out || !count) return CM_ERR_NULL;
    // The clamp bounds the copy to the array size. The incoming value of count is not read, so out
    // needs room for up to TKLR_MAX_POINTS entries.
    const int32_t n = std::clamp(tracker->i32TrackPointCount, 0, int32_t(TKLR_MAX_POINTS));
    std::memcpy(out, tracker->ptTrackPoints, size_t(n) * sizeof(QimrPointF));
    *count = n;
    return 0;
}

int32_t TKLR_GetMatchPointCount(const TKLRTracker* tracker) { return tracker ? tracker->i32MatchCount : 0; }

int32_t TKLR_GetMatchPoint(const TKLRTracker* tracker, QimrPointF* out, int32_t* count) {
    if (!tracker || !out || !count) return CM_ERR_NULL;
    const int32_t n = std::clamp(tracker->i32MatchCount, 0, int32_t(TKLR_MAX_POINTS));
    std::memcpy(out, tracker->ptMatchCur, size_t(n) * sizeof(QimrPointF));
    *count = n;
    return 0;
}

int32_t TKLR_GetMatchPointPairs(const TKLRTracker* tracker, QimrPointF* prevOut, QimrPointF* curOut,
                                int32_t* count) {
    if (!tracker || !prevOut || !curOut || !count) return CM_ERR_NULL;
    const int32_t n = std::clamp(tracker->i32MatchCount, 0, int32_t(TKLR_MAX_POINTS));
    // Both copies use the same n, so prevOut[i] and curOut[i] belong to the same match.
    std::memcpy(prevOut, tracker->ptMatchPrev, size_t(n) * sizeof(QimrPointF));
    std::memcpy(curOut, tracker->ptMatchCur, size_t(n) * sizeof(QimrPointF));
    *count = n;
    return 0;
}

}  // extern "C"
