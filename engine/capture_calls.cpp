// The per-frame calls of the capture session: face checks before the sweep, one processing call per
// preview frame, and the stills of still-capture mode. Each runs under the session lock and unlocks
// on every exit once it has taken it.
#include <cmath>
#include <cstring>

#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_engine.h"
#include "zvt_image.h"
#include "zvt_stitch_engine.h"

namespace {

// On a 64-bit build only the low 32 bits of the address are kept, enough to compare pointers
// within a log but not to recover one.
unsigned hex(const void* p) { return unsigned(reinterpret_cast<uintptr_t>(p)); }

// An f32 value rounded to the nearest integer through double, saturated.
int32_t round_i32(float v) { return zvt::sat_i32(std::nearbyint(double(v))); }

// The lock for the scope of a call body.
class SessionLock {
public:
    // The mutex is a default, non-recursive one, so a body holding this lock must not call another
    // QRB_ or JQV_ session entry: the thread would wait on itself.
    SessionLock() { LockSynVariable(&synQRBVariable); }
    ~SessionLock() { UnLockSynVariable(&synQRBVariable); }
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;
};

// Returns the held face code, not this frame's own result, so callers see a code that does not
// flicker. The caller holds the session lock and has checked the handle. A session without a face
// part reports no error.
int32_t prepare_locked(KVNEEngine* e, QimrImage* pPreview) {
    KVNEFaceCheckParameter* face = e->pFaceCheckParam;
    if (!face) return MERR_NONE;
    face->i32MaxCanthus = -1;
    // A failed resize returns before the counter is touched, so such a frame counts neither as
    // good nor as failing.
    const int32_t rr = mcvResize(pPreview, nullptr, &e->ThumbSrcImage, nullptr, e->hEngineBuffer);
    if (rr != MERR_NONE) {
        ZVT_LOGE("dbgmcvResize for ThumbSrcImage in dbgQRB_Process return error !\n");
        return rr;
    }
    const int32_t r = KVNE_CheckFirstFace(face, &e->ThumbSrcImage, e->i32DeviceMode, e->szTimeStamp, 0, 0, 0);
    ZVT_LOGE("KVNE_CheckBigFace in QRB_Prepare res 0x%x!\n", r);
    // A face code is reported after three failing frames and cleared after three good ones.
    if (r != 0) {
        // The counter stays within 0 to 3 and need not see failures in a row. From 0, the frames
        // bad, bad, good, bad, bad give 1, 2, 1, 2, 3, and the code is set at the fifth. Once at
        // 3, each further bad frame replaces the code with its own.
        if (e->i32CheckErrorCount != 3) ++e->i32CheckErrorCount;
        if (e->i32CheckErrorCount == 3) e->i32FaceCheckCode = r;
    } else {
        // While the counter steps down through 2 and 1 the old code is still returned, although
        // these frames passed the check.
        if (e->i32CheckErrorCount != 0) --e->i32CheckErrorCount;
        if (e->i32CheckErrorCount == 0) e->i32FaceCheckCode = 0;
    }
    ZVT_LOGE("pEngine->i32CheckErrorCount %d!\n", e->i32CheckErrorCount);
    return e->i32FaceCheckCode;
}

bool is_packed_422(uint32_t format) { return format >= 0x501 && format <= 0x508; }

// Status 0: track, select, hand over. *pSelect gets the selection result.
void select_step(KVNEEngine* e, QimrImage* pPreview, QimrImage* pReservedImage, int32_t status,
                 int32_t* pSelect) {
    // A null image leaves *pSelect as the caller set it, so QRB_Process goes on with MERR_NONE.
    // pReservedImage is only tested here, its content is not read.
    if (!pPreview || !pReservedImage) {
        ZVT_LOGE("The value should not be null.\n");
        return;
    }
    ZVT_LOGE("dbgProcessSelect status = 0x%x", unsigned(status));
    int32_t r = mcvResize(pPreview, nullptr, &e->ThumbSrcImage, nullptr, e->hEngineBuffer);
    if (r != MERR_NONE) {
        ZVT_LOGE("dbgmcvResize for ThumbSrcImage in dbgQRB_Process return error !\n");
        *pSelect = r;
        return;
    }
    QimrImage* track = pPreview;
    // Up to a scale of about 1.01 the preview itself is tracked. At 1.005 the test sees 0.995 and
    // skips the resize; at 1.5 it sees 1.49 and the preview is resized into TrackImage.
    if (double(e->fFullScale) - 0.01 > 1.0) {
        // Without a track part there is no target image; the error code set here also keeps the
        // line that takes TrackImage from following a null pointer.
        r = e->pTrackParam ? mcvResize(pPreview, nullptr, &e->pTrackParam->TrackImage, nullptr, e->hEngineBuffer)
                           : MERR_INVALID_PARAM;
        if (r != MERR_NONE) {
            ZVT_LOGE("dbgmcvResize for TrackSrcImage in dbgQRB_Process return error !\n");
            *pSelect = r;
            return;
        }
        track = &e->pTrackParam->TrackImage;
    }
    QimrPoint offset = {0, 0};
    int32_t bSelect = 0;
    QimrRect crop = {0, 0, 0, 0};
    int32_t direction = 0;
    // The result is not checked before the outputs are used below, which is why all four are
    // zeroed first: a call that fails early still leaves defined values.
    const int32_t rs = KVNE_SelectFrames(e, track, e->i32FrameNumber, 0, &offset, &bSelect, &crop, &direction);
    ZVT_LOGE("KVNE_SelectFrames res = 0x%x", unsigned(rs));
    // The first direction other than -1 is kept; later frames do not change it here.
    if (e->i32OutputDirection == -1) e->i32OutputDirection = direction;

    QimrPoint thumb;
    // Maps the track offset into the thumbnail. With scale 0.25 and origin 10, an offset of 101
    // gives 35.25 and is stored as 35.
    thumb.x = round_i32(float(offset.x) * e->fThumbScale + e->fThumbOriginX);
    thumb.y = round_i32(float(offset.y) * e->fThumbScale + e->fThumbOriginY);
    if (is_packed_422(e->ThumbResultImage.u32PixelFormat)) {
        // Packed 4:2:2 shares chroma between two neighbouring pixels, so an odd x would split a
        // pair. Clearing the low bit rounds down on both sides of zero: 5 becomes 4 and -3 becomes
        // -4.
        thumb.x &= ~1;
        thumb.y &= ~1;
    }
    e->ptProgressBarThumbOffset = thumb;

    const KVNELumidorParameter* lp = e->pLumidorParam;
    const bool still = lp && (lp->u32ModeFlags & KVNE_MODE_STILL_CAPTURE);
    int32_t ra = MERR_NONE;
    bool added = false;
    // A selected frame is handed over only until progress reaches 100; after that, tracking and
    // the thumbnail offset go on but no more images are added.
    if (bSelect == 1 && e->i32Progress < 100) {
        int32_t progress = 0;
        ra = KVNE_AddImage(e, track, pPreview, &crop, &e->TrackSizeResultImage, &progress);
        added = true;
        // In still mode the progress from KVNE_AddImage is dropped, because the finished stills
        // decide it below.
        if (!still) e->i32Progress = progress;
    }
    // The test for 0 guards the division. Multiplying first keeps the fraction: 3 of 8 stills give
    // 300 / 8 = 37, where 3 / 8 would already be 0.
    if (still && lp->i32CaptureCount != 0) {
        e->i32Progress = lp->nFinishCaptureCount * 100 / lp->i32CaptureCount;
    }
    *pSelect = rs != 0 ? rs : (added ? ra : 0);
}

// The panorama of the session: the stitch engine's, or a copy of this preview when no frame reached
// the stitch engine. Returns the stitch result.
int32_t stitch_step(KVNEEngine* e, QimrImage* pPreview) {
    // The session is stitched once. A repeated stitch status returns MERR_NONE and leaves the
    // first result image in place.
    if (e->bStitched) return MERR_NONE;
    const int32_t rk = KVNE_Stitch(e);
    // Must be read before KVNE_Release, which is handed the part that holds this count.
    const int32_t finished = e->pLumidorParam ? e->pLumidorParam->nFinishCaptureCount : 0;
    ZVT_LOGE("nFinishCaptureCount before %d YRN_Stitch !\n", finished);
    int32_t res;
    if (finished < 1) {
        KVNE_Release(&e->pLumidorParam, &e->pTrackParam, &e->pStitchParam, &e->pFaceCheckParam);
        ZVT_LOGE("nFinishCaptureCount = 0");
        res = rk;
        if (pPreview) {
            QimrImage* copy = MPL_CreateMatrix(pPreview->u32PixelFormat, pPreview->i32Width, pPreview->i32Height,
                                               pPreview->i32Width, 0, e->hEngineBuffer);
            // Starts as the out-of-memory code, so a matrix that could not be created is reported
            // without a branch of its own.
            uint32_t rc = MERR_NO_MEMORY;
            if (copy) {
                rc = MPL_CropMatrix(pPreview, nullptr, copy, e->hEngineBuffer);
                // A failed copy is no panorama: hand out nothing rather than stale pixels.
                if (rc != MERR_NONE) MPL_ReleaseMatrix(&copy, e->hEngineBuffer);
            }
            // Tested again because the copy may just have been released; this and the lines below
            // count on MPL_ReleaseMatrix having cleared the pointer.
            if (copy) {
                ZVT_LOGE("pFullResultImage->ppu8Plane[0] = 0x%x, size [%d %d]", hex(copy->ppu8Plane[0]),
                         copy->i32Width, copy->i32Height);
            }
            e->pFullResultImage = copy;
            // Tells release_session to free this image with MPL_ReleaseMatrix. The stitch engine's
            // result gets 0 in the other branch, so the session only drops that pointer.
            e->bOwnResultImage = copy ? 1 : 0;
            if (rc != MERR_NONE) res = int32_t(rc);
        }
    } else {
        // YRN_Stitch works from the engine handle alone, so the parts can go first. Code that runs
        // later, such as prepare_locked and QRB_Capture, has to test its part for null.
        KVNE_Release(&e->pLumidorParam, &e->pTrackParam, &e->pStitchParam, &e->pFaceCheckParam);
        ZVT_LOGE("YRN_Stitch 1 !\n");
        const uint32_t t0 = gettime();
        QimrImage* result = nullptr;
        res = YRN_Stitch(e->hStitchEngine, &result);
        ZVT_LOGE("YRN_Stitch 2 !\n");
        ZVT_LOGE("YRN_Stitch exit, return 0x%d!\n", res);
        ZVT_LOGE("pFullResultImage [0x%x].", hex(result));
        if (result) {
            ZVT_LOGE("pFullResultImage after YRN_Stitch[%d %d 0x%x 0x%x].\n", result->i32Width, result->i32Height,
                     hex(result->ppu8Plane[0]), hex(result->ppu8Plane[1]));
            // Both sides are cut down to a multiple of 4, losing at most three columns and rows:
            // 4099 becomes 4096. A side below 4 becomes 0, and the repacking is then skipped.
            result->i32Width &= ~3;
            result->i32Height &= ~3;
            if (result->ppu8Plane[0] && result->i32Width && result->i32Height) {
                MPL_ContinuousMemory(result, result->ppu8Plane[0]);
            }
            ZVT_LOGE("YRN_Stitch 3 !\n");
            ZVT_LOGE("QRB_Process stitch performance, YRN_Stitch[%dms].", int32_t(gettime() - t0));
        }
        e->pFullResultImage = result;
        e->bOwnResultImage = 0;
    }
    // Set after a failure too, so a failed stitch is not tried again and its code is returned by
    // this one call only.
    e->bStitched = 1;
    return res;
}

}  // namespace

extern "C" {

ZVT_API int32_t QRB_Prepare(QRBHandle* phEngine, QimrImage* pPreview) {
    if (!phEngine || !pPreview) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    int32_t res;
    {
        // The handle is read only under the lock, because QRB_Init and QRB_Uninit change it while
        // holding the same lock.
        SessionLock lock;
        if (!*phEngine) {
            ZVT_LOGE("The value should not be null.\n");
            return MERR_INVALID_PARAM;
        }
        // The result is either a resize error or the held face code, both through the same return
        // value.
        res = prepare_locked(*phEngine, pPreview);
    }
    ZVT_LOGE("QRB_Prepare final exit, res 0x%x!\n", unsigned(res));
    return res;
}

// One call per preview frame. The status picks the steps, each step keeps its own result, and
// KVNE_CalcOutputParameter turns both results into the host's outputs and the return value.
ZVT_API int32_t QRB_Process(QRBHandle* phEngine, QimrImage* pPreview, QimrImage* pReservedImage, int32_t i32Status,
                            QimrImage** ppProgressBarThumbImage, QimrRect* pProgressBarThumbRect,
                            QimrPoint* pptProgressBarThumbOffset, QimrPoint* pptProgressBarThumbOffsetCapture,
                            QRBProjectGuide* pProjectGuide, int32_t* pbCapture, QimrImage** ppResultImage,
                            int32_t* pi32Direction, int32_t* pi32Progress) {
    if (!phEngine) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    int32_t res;
    {
        SessionLock lock;
        KVNEEngine* e = *phEngine;
        if (!e) {
            ZVT_LOGE("The value should not be null.\n");
            return MERR_INVALID_PARAM;
        }
        ZVT_LOGE("dbgQRB_Process status = 0x%x \n", unsigned(i32Status));
        ZVT_LOGE("check flip preview %d.\n", gFlipType);
        int32_t resSelect = MERR_NONE, resStitch = MERR_NONE;
        // Decoded by bits: 2 stops, 1 stitches, 3 (and -1) both; 4 and above only refresh the outputs.
        const bool low = i32Status <= 3;
        // Negative values pass the upper limit too and are read by their low two bits: -2 only
        // stops, -3 only stitches, -4 does neither.
        const bool stop = low && (uint32_t(i32Status) & 2u);
        const bool stitch = low && (uint32_t(i32Status) & 1u);
        // Both flags are cleared by a stitch, so select frames that arrive afterwards only refresh
        // the outputs.
        if (i32Status == LUMIDOR_STATUS_SELECT && e->bCaptureLive == 1 && e->bPreviewLive == 1) {
            select_step(e, pPreview, pReservedImage, i32Status, &resSelect);
        }
        if (stop) {
            ZVT_LOGE("dbgProcessStop status = 0x%x\n", unsigned(i32Status));
            ZVT_LOGE("pEngine->pTrackParam pointer = 0x%x\n", hex(e->pTrackParam));
            // Has to come before the stitch: stitch_step releases the track part that holds the
            // sensor, and status 3 runs both steps in one call.
            if (e->pTrackParam) run_thread_sensor(&e->pTrackParam->NDKSensor, 3);
        }
        if (stitch) {
            if (e->pParallelEngine) {
                mcvParallelUninit(e->pParallelEngine);
                // Cleared so that a second stitch status does not shut the pool down twice.
                e->pParallelEngine = nullptr;
            }
            ZVT_LOGE("dbgProcessStitch status = 0x%x\n", unsigned(i32Status));
            if (e->bCaptureLive == 1 || e->bPreviewLive == 1) {
                e->bCaptureLive = 0;
                e->bPreviewLive = 0;
            }
            resStitch = stitch_step(e, pPreview);
        }
        ZVT_LOGE("QRB_Process exit 1!\n");
        // Runs for every status and after failed steps as well, so the outputs are refreshed on
        // each call with a valid handle.
        res = KVNE_CalcOutputParameter(e, resSelect, resStitch, ppProgressBarThumbImage, pProgressBarThumbRect,
                                       pptProgressBarThumbOffset, pptProgressBarThumbOffsetCapture, pProjectGuide,
                                       pbCapture, ppResultImage, pi32Direction, pi32Progress);
        // Counts calls, whatever their status or result, not selected frames; select_step passes
        // this number to KVNE_SelectFrames.
        ++e->i32FrameNumber;
    }
    ZVT_LOGE("QRB_Process final exit, res 0x%x!\n", unsigned(res));
    return res;
}

ZVT_API int32_t QRB_Capture(QRBHandle* phEngine, QimrImage* pFullSrcImage) {
    ZVT_LOGE("QRB_Capture in \n ");
    ZVT_LOGE("check flip capture %d.\n", gFlipType);
    if (!phEngine || !pFullSrcImage) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    int32_t res = MERR_NONE;
    {
        SessionLock lock;
        KVNEEngine* e = *phEngine;
        if (!e) {
            ZVT_LOGE("The value should not be null.\n");
            return MERR_INVALID_PARAM;
        }
        ZVT_LOGE("QRB_Capture start \n ");
        KVNELumidorParameter* lp = e->pLumidorParam;
        // A still that arrives after the stitch is ignored and reported as success, since the
        // stitch clears bCaptureLive.
        if (!e->bCaptureLive || !lp) {
            ZVT_LOGE("Engine has stop, can't capture !");
            return MERR_NONE;
        }
        // The stitch engine reads every still at the session's frame size and layout.
        if (pFullSrcImage->i32Width != e->i32SrcWidth || pFullSrcImage->i32Height != e->i32SrcHeight ||
            pFullSrcImage->u32PixelFormat != e->u32SrcPixelFormat) {
            ZVT_LOGE("Protect size error.\n");
            return MERR_INVALID_PARAM;
        }
        QimrPoint offset = {0, 0};
        // The first still lies at the origin; later ones take the tracker's total offset at the
        // time of this call.
        if (lp->nFinishCaptureCount != 0 && e->pTrackParam) {
            // Toward zero to an even number, either side of zero.
            const int32_t x = e->pTrackParam->ptTotalOffset.x, y = e->pTrackParam->ptTotalOffset.y;
            // The remainder has the sign of x, so 7 becomes 6 and -7 becomes -6. Masking the low
            // bit would turn -7 into -8.
            offset.x = x - x % 2;
            offset.y = y - y % 2;
        }
        ZVT_LOGE("dbgQRB_Capture full image %dx%d !\n", pFullSrcImage->i32Width, pFullSrcImage->i32Height);
        if (lp->u32ModeFlags & KVNE_MODE_STILL_CAPTURE) {
            // Takes the offset from track size to full size: -6 at a scale of 4 becomes -24.
            const int32_t dx = round_i32(float(offset.x) * e->fFullScale);
            const int32_t dy = round_i32(float(offset.y) * e->fFullScale);
            KVNE_LumidorAddNimbrelImage(e->hStitchEngine, pFullSrcImage, dx, dy, lp->hLumidorBuffer);
            // This count drives the progress in select_step, lets stitch_step choose the stitch
            // engine over a preview copy, and ends the zero offset of the first still.
            ++lp->nFinishCaptureCount;
        }
        ZVT_LOGE("QRB_Capture add count %d \n ", lp->i32SelectCount);
    }
    ZVT_LOGE("QRB_Capture end, res = %d \n ", res);
    return res;
}

// The second family: the same entries.
ZVT_API int32_t JQV_Prepare(QRBHandle* phEngine, QimrImage* pPreview) __attribute__((alias("QRB_Prepare")));
// An alias is a second name for the same function, so a change to QRB_Process changes this entry
// too. The target must be defined in this source file under its unmangled name, and the two
// parameter lists have to be kept equal by hand.
ZVT_API int32_t JQV_Process(QRBHandle* phEngine, QimrImage* pPreview, QimrImage* pReservedImage, int32_t i32Status,
                            QimrImage** ppProgressBarThumbImage, QimrRect* pProgressBarThumbRect,
                            QimrPoint* pptProgressBarThumbOffset, QimrPoint* pptProgressBarThumbOffsetCapture,
                            QRBProjectGuide* pProjectGuide, int32_t* pbCapture, QimrImage** ppResultImage,
                            int32_t* pi32Direction, int32_t* pi32Progress) __attribute__((alias("QRB_Process")));
ZVT_API int32_t JQV_Capture(QRBHandle* phEngine, QimrImage* pFullSrcImage) __attribute__((alias("QRB_Capture")));

}  // extern "C"
