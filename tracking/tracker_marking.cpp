// Debug drawing of the point tracker: crosses at the track points and larger ones at the
// current side of the matched pairs.
#include <cstdint>

#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_tracking.h"

extern "C" {

int32_t TKLR_MarkOpticalflowImage(TKLRTracker* tracker, QimrImage* image) {
    if (!tracker) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    static const uint8_t kBlack[3] = {0, 128, 128};  // luma 0, neutral chroma
    QimrPointF points[TKLR_MAX_POINTS];
    int32_t count = 0;
    TKLR_GetTrackPoint(tracker, points, &count);
    int32_t code = int32_t(MPL_AddCrossArray(image, nullptr, points, count, 1, 10, kBlack));
    if (code == 0) {
        TKLR_GetMatchPoint(tracker, points, &count);
        code = int32_t(MPL_AddCrossArray(image, nullptr, points, count, 1, 30, kBlack));
    }
    if (code != 0) ZVT_LOGE("MPL_AddCrossArray return error !\n");
    return code;
}

}  // extern "C"
