// Looking into the tracking while a host is developed against the library: a raw dump of a track
// image and the tracker's points at full size. Nothing in the library calls these; they take no lock.
#include <cmath>
#include <cstring>

#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_engine.h"
#include "zvt_platform.h"
#include "zvt_stitch_engine.h"

namespace {

static_assert(sizeof(QRBTrackInfo::fptTrackPoints) / sizeof(QimrPointF) == TKLR_MAX_POINTS, "room for every point");
static_assert(sizeof(QRBTrackInfo::fptMatchPoints) / sizeof(QimrPointF) == TKLR_MAX_POINTS, "room for every point");

constexpr char kDefaultFolder[] = "/mnt/sdcard/panorama/";

// lrint(v * s), kept as a float.
void scale_points(QimrPointF* p, int32_t n, float s) {
    for (int32_t i = 0; i < n; ++i) {
        p[i].x = float(zvt::sat_i32(std::nearbyint(p[i].x * s)));
        p[i].y = float(zvt::sat_i32(std::nearbyint(p[i].y * s)));
    }
}

}  // namespace

extern "C" {

ZVT_API int32_t dbgSaveTrackImageToFile(QimrImage* pImage, void* pReserved) {
    if (!pImage || !pReserved) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // The session's dump folder once the host has set one.
    const char* folder = g_curr_path_db[0] ? g_curr_path_db : kDefaultFolder;
    file_io_rawdata(folder, "track_image", "grey", pImage->u32PixelFormat, pImage->ppu8Plane, pImage->i32Width,
                    pImage->i32Height, pImage->pi32Pitch, 1, ZVT_FILE_MODE_APPEND);
    return MERR_NONE;
}

ZVT_API int32_t dbgGetQRBTrackInfo(KVNEEngine* pEngine, QRBTrackInfo* pInfo) {
    if (!pEngine || !pInfo) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    std::memset(pInfo, 0, sizeof *pInfo);
    // After the stitch the track part is gone, before the first frame there is no tracker.
    const TKLRTracker* tracker = pEngine->pTrackParam ? pEngine->pTrackParam->pTracker : nullptr;
    if (!tracker) return MERR_NONE;
    const float s = pEngine->fFullScale;
    if (TKLR_GetTrackPoint(tracker, pInfo->fptTrackPoints, &pInfo->i32TrackPointCount) != 0)
        pInfo->i32TrackPointCount = 0;
    scale_points(pInfo->fptTrackPoints, pInfo->i32TrackPointCount, s);
    if (TKLR_GetMatchPoint(tracker, pInfo->fptMatchPoints, &pInfo->i32MatchPointCount) != 0)
        pInfo->i32MatchPointCount = 0;
    scale_points(pInfo->fptMatchPoints, pInfo->i32MatchPointCount, s);
    return MERR_NONE;
}

}  // extern "C"
