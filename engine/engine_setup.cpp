// Fills the engine record of a new session: sweep type, track size, scales, focal lengths, the
// thumbnail images and the guide settings.
#include <cmath>
#include <cstring>

#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_engine.h"
#include "zvt_image.h"

namespace {

using zvt::sat_i32;

constexpr double kPi = 3.14159265358979323846;
// View angles used when the host gives none.
constexpr float kDefaultViewAngleH = 54.8f;
// Both defaults are taken together, so a given angle is never paired with a default one.
constexpr float kDefaultViewAngleV = 30.6f;

int32_t round_half_up(double x) { return sat_i32(x + 0.5); }
// Toward zero to an even number.
int32_t even(int32_t v) { return (v / 2) * 2; }

// Pinhole model: half the image size over the tangent of half the view angle, giving the focal
// length in pixels. A size of 1280 at 90 degrees gives 1280 / (2 * 1) = 640. An angle of 0 would
// divide by zero, so the caller replaces it first.
float focal_length(int32_t size, float degrees) {
    const double a = double(degrees) * kPi / 180.0;
    return float(double(size) / (2.0 * std::tan(a / 2.0)));
}

}  // namespace

extern "C" {

// Derives one scale from the thumbnail height and sizes all images from it, so that thumbnail and
// track-size result cover the same stretch of the sweep. A failure returns at once and leaves the
// images made before it allocated; the owner has to release them.
ZVT_API int32_t InitLumidorImage(QimrImage* pTrackSizeResultImage, uint32_t u32SrcPixelFormat, QimrImage* pThumbSrcImage,
                                 QimrImage* pThumbResultImage, QimrImage* pMaskThumbImage, QimrImage* pOutputThumbImage,
                                 uint32_t u32ThumbPixelFormat, int32_t i32TrackWidth, int32_t i32TrackHeight,
                                 int32_t i32ResultLengthTrack, int32_t i32ThumbHeight, int32_t i32Direction,
                                 const uint8_t* pColor, float* pfThumbScale, MMemMgr hMem) {
    if (!pTrackSizeResultImage || !pThumbSrcImage || !pThumbResultImage || !pMaskThumbImage || !pOutputThumbImage ||
        !pfThumbScale || i32TrackWidth < 1 || i32TrackHeight < 1 || i32ThumbHeight < 1) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    bool landscape;
    // An unknown direction is settled by the shape of the track image: the sweep is taken to run
    // along the shorter side. A square image gives no answer and ends in the error branch.
    if (i32Direction == KVNE_DIR_X_POS || i32Direction == KVNE_DIR_X_NEG ||
        (i32Direction == KVNE_DIR_UNKNOWN && i32TrackWidth < i32TrackHeight)) {
        landscape = true;
    } else if (i32Direction == KVNE_DIR_Y_NEG || i32Direction == KVNE_DIR_Y_POS ||
               (i32Direction == KVNE_DIR_UNKNOWN && i32TrackWidth > i32TrackHeight)) {
        landscape = false;
    } else {
        ZVT_LOGE("Direction error in dbgInitLumidorImage");
        return MERR_INVALID_PARAM;
    }
    // "Across" is the side the thumbnail height maps to, and "along" is the side that grows during
    // the sweep.
    const int32_t across = landscape ? i32TrackHeight : i32TrackWidth;
    const int32_t along = landscape ? i32TrackWidth : i32TrackHeight;
    const float s = float(i32ThumbHeight) / float(across);
    *pfThumbScale = s;
    // Length of one track frame in the thumbnail. For a 640 x 480 landscape track and a thumbnail
    // height of 120, the scale is 0.25 and this is 160.
    const int32_t src = even(round_half_up(double(s * float(along))));
    // Room on each side of one frame, halved and doubled again so that it is even. Continuing with
    // a result length of 1910: (477.5 - 160) / 2 rounds to 159, m / 2 is 79, and len is 160 + 4 *
    // 79 = 476.
    const int32_t m = round_half_up(double((s * float(i32ResultLengthTrack) - float(src)) * 0.5f));
    const int32_t len = src + 4 * (m / 2);
    // The full-size length is computed back from the rounded thumbnail length rather than taken
    // from the request, so the two keep matching. In the example 476 / 0.25 gives 1904, not 1910.
    const int32_t resultAlong = even(round_half_up(double(float(len) / s)));
    const int32_t T = i32ThumbHeight;

    uint32_t res = landscape ? MPL_InitializeMatrix(pTrackSizeResultImage, u32SrcPixelFormat, resultAlong,
                                                    i32TrackHeight, resultAlong, nullptr, 0, 1, hMem)
                             : MPL_InitializeMatrix(pTrackSizeResultImage, u32SrcPixelFormat, i32TrackWidth,
                                                    resultAlong, i32TrackWidth, nullptr, 0, 1, hMem);
    if (res != MERR_NONE) {
        ZVT_LOGE("dbgMPL_InitializeMatrix full result image return error !\n");
        return int32_t(res);
    }
    const int32_t tw = landscape ? len : T, th = landscape ? T : len;
    static const char* const kErrors[] = {
        "dbgMPL_InitializeMatrix thumbnail result image return error !\n",
        "dbgMPL_InitializeMatrix mask thumbnail result image return error !\n",
        "dbgMPL_InitializeMatrix output thumbnail result image return error !\n",
    };
    // The result, mask and output thumbnails share one size, so a position in one is valid in the
    // others. The order must match kErrors, which is indexed by the same counter.
    QimrImage* const thumbs[] = {pThumbResultImage, pMaskThumbImage, pOutputThumbImage};
    for (int i = 0; i < 3; ++i) {
        res = MPL_InitializeMatrix(thumbs[i], u32ThumbPixelFormat, tw, th, tw, pColor, 1, 1, hMem);
        if (res != MERR_NONE) {
            ZVT_LOGE("%s", kErrors[i]);
            return int32_t(res);
        }
    }
    // The source thumbnail holds a single frame, so it uses src and not len: 160 x 120 in the
    // example.
    const int32_t sw = landscape ? src : T, sh = landscape ? T : src;
    res = MPL_InitializeMatrix(pThumbSrcImage, u32ThumbPixelFormat, sw, sh, sw, nullptr, 1, 1, hMem);
    if (res != MERR_NONE) {
        ZVT_LOGE("dbgMPL_InitializeMatrix thumbnail src image return error !\n");
        return int32_t(res);
    }
    return MERR_NONE;
}

// Fills the record in an order where later values depend on earlier ones: full scale, result
// length, images, thumbnail scale, origins. The early returns leave the record partly filled. A
// failed image setup does not return early; its code is returned at the end, and the images
// already made are left for the release.
ZVT_API int32_t KVNE_InitialEngine(KVNEEngine* pEngine, const QRBInitParam* pCopy, MMemMgr hEngineBuffer) {
    int32_t res = MERR_NONE;
    ZVT_LOGE("dbgInitialEngine 1 res = %d. \n", res);
    if (!pEngine || !pCopy) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // Only the four right angles are accepted; any other value is refused before the record is
    // written.
    const int32_t o = pCopy->i32DeviceOrientation;
    if (o == 90 || o == 270) {
        pEngine->i32DeviceMode = LUMIDOR_PORTRAIT;
    } else if (o == 0 || o == 180) {
        pEngine->i32DeviceMode = LUMIDOR_LANSCAPE;
    } else {
        ZVT_LOGE("dbgInitialEngine i32DeviceOrientation is error !\n");
        return MERR_INVALID_PARAM;
    }
    // A margin of the whole track size or more leaves the guide no room (it would divide by zero
    // and flag every frame).
    if (!(pCopy->fAbnormalMargin < 1.0f)) {
        // The negated comparison also sends a NaN margin here, which a plain "at least 1" test
        // would let through.
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    pEngine->u32ModeFlags = uint32_t(pCopy->i32SweepMode);
    const int32_t tW = pCopy->i32PreviewWidth, tH = pCopy->i32PreviewHeight;
    pEngine->i32TrackWidth = tW;
    pEngine->i32TrackHeight = tH;
    pEngine->hEngineBuffer = hEngineBuffer;
    pEngine->bCaptureLive = 1;
    pEngine->bPreviewLive = 1;
    pEngine->i32SrcWidth = pCopy->i32SrcWidth;
    pEngine->i32SrcHeight = pCopy->i32SrcHeight;
    pEngine->u32SrcPixelFormat = pCopy->u32SrcPixelFormat;
    // The sizes are checked before the ratios below divide by the track size.
    if (tW < 1 || tH < 1 || pCopy->i32SrcWidth < 1 || pCopy->i32SrcHeight < 1) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    const float sx = float(pCopy->i32SrcWidth) / float(tW), sy = float(pCopy->i32SrcHeight) / float(tH);
    // The smaller ratio is the one both axes can supply. A 4000 x 2250 source with a 640 x 480
    // track gives 6.25 and 4.6875, and 4.6875 is kept.
    pEngine->fFullScale = sx < sy ? sx : sy;
    pEngine->i32TrackWidthTenth = tW / 10;
    pEngine->i32TrackHeightTenth = tH / 10;
    pEngine->i32FrameNumber = 0;

    float angleH = pCopy->fViewAngleH, angleV = pCopy->fViewAngleV;
    // One zero angle is enough to replace both, because a focal length cannot be computed from it.
    if (angleH == 0.0f || angleV == 0.0f) {
        angleH = kDefaultViewAngleH;
        angleV = kDefaultViewAngleV;
    }
    pEngine->fFocalLengthH = focal_length(tW, angleH);
    pEngine->fFocalLengthV = focal_length(tH, angleV);

    // The requested length is in source pixels and is brought to track pixels here. Clearing the
    // lowest bit makes it even: 12005 / 6.25 is 1920.8, which rounds to 1921 and becomes 1920.
    const int32_t lengthTrack =
        sat_i32(std::nearbyint(double(float(pCopy->i32ResultLength) / pEngine->fFullScale))) & ~1;
    static const uint8_t kFill[3] = {0x00, 0x80, 0x80};
    // The direction passed on comes from the device mode, so the sweep axis here does not depend
    // on the shape of the preview, and a square preview is accepted.
    const bool landscape = pEngine->i32DeviceMode == LUMIDOR_LANSCAPE;
    res = InitLumidorImage(&pEngine->TrackSizeResultImage, pCopy->u32SrcPixelFormat, &pEngine->ThumbSrcImage,
                           &pEngine->ThumbResultImage, &pEngine->MaskThumbImage, &pEngine->OutputThumbImage,
                           pCopy->u32ThumbPixelFormat, tW, tH, lengthTrack, pCopy->i32ThumbHeight,
                           landscape ? KVNE_DIR_X_POS : KVNE_DIR_Y_NEG, kFill, &pEngine->fThumbScale,
                           hEngineBuffer);

    pEngine->fThumbOriginX = 0.0f;
    pEngine->fThumbOriginY = 0.0f;
    // Stays -1 unless a one-side flag is set below.
    pEngine->i32OutputDirection = -1;
    const uint32_t flags = pEngine->u32ModeFlags;
    if (flags & (KVNE_MODE_ONE_SIDE_0 | KVNE_MODE_ONE_SIDE_1)) {
        const float thumbAlong =
            float(landscape ? pEngine->OutputThumbImage.i32Width : pEngine->OutputThumbImage.i32Height);
        // Distance from the centred position of a frame to the end of the strip. With an output
        // thumbnail 480 wide and a frame of 640 * 0.25 = 160, v is 160.
        const float v = (thumbAlong - float(landscape ? tW : tH) * pEngine->fThumbScale) * 0.5f;
        const bool side0 = (flags & KVNE_MODE_ONE_SIDE_0) != 0;
        // Side 0 starts at the negative end in landscape but at the positive end in portrait, so
        // the signs differ between the branches. In the example fThumbOriginX is -160 for side 0
        // and 160 for side 1. Side 0 wins if both flags are set.
        if (landscape) {
            pEngine->fThumbOriginX = side0 ? -v : v;
        } else {
            pEngine->fThumbOriginY = side0 ? v : -v;
        }
        pEngine->i32OutputDirection = side0 ? 0 : 1;
    }

    pEngine->fAbnormalMargin = pCopy->fAbnormalMargin;
    const int32_t T = pCopy->i32ThumbHeight;
    // A value below 1 means the host gave none, and a share of the thumbnail height is used: 120 /
    // 3 = 40 here and 120 / 30 = 4 for the stable bar.
    pEngine->i32GuideStopBarThumbHeight =
        pCopy->i32GuideStopBarThumbHeight >= 1 ? pCopy->i32GuideStopBarThumbHeight : T / 3;
    // Logs the host's value, so a 0 in the log means that the default was taken.
    ZVT_LOGE("i32GuideStopBarThumbHeight  %d. \n", pCopy->i32GuideStopBarThumbHeight);
    pEngine->i32GuideStableBarThumbHeight =
        pCopy->i32GuideStableBarThumbHeight >= 1 ? pCopy->i32GuideStableBarThumbHeight : T / 30;
    ZVT_LOGE("i32GuideStableBarThumbHeight  %d. \n", pCopy->i32GuideStableBarThumbHeight);
    pEngine->i32DirectionFlipDistance = pCopy->i32DirectionFlipDistance >= 1 ? pCopy->i32DirectionFlipDistance : 20;
    pEngine->bUnitUpdated = 0;
    pEngine->bStitched = 0;

    pEngine->pParallelEngine = mcvParallelInit(hEngineBuffer, 4);
    get_present_time(pEngine->szTimeStamp);
    ZVT_LOGE("system timestamp %s\n", pEngine->szTimeStamp);
    ZVT_LOGE("dbgInitialEngine 3 res = %d. \n", res);
    // Carries the result of InitLumidorImage, the last step that can set it.
    return res;
}

}  // extern "C"
