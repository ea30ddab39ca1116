// The end of every preview call: the outputs the host asked for, the still-capture request, the
// reported direction, and the one public code made from the selection and stitch results.
#include <cstdint>
#include <cstring>

#include "platform/zvt_log.h"
#include "zvt_engine.h"

namespace {

// Closes a preview call by copying engine state to the outputs the host gave pointers for, then
// folding the selection and stitch codes into one. KVNE_CalcOutputParameter drives it, and the
// order matters because the steps share state in the engine. refresh_target stores the next
// target, capture_request compares the current offset with it and may mark a unit as done, and
// reported_direction then reads the target and those marks. The outputs are filled even when the
// returned code reports an error.
unsigned ptr_bits(const void* p) { return unsigned(reinterpret_cast<uintptr_t>(p)); }

// The stable bar's dead zone on the cross-sweep coordinate: 0 inside s, a ramp from s/2 to 2s, the
// identity beyond.
int32_t dead_zone(int32_t c, int32_t s) {
    // In 64 bits, so that negating the lowest int or doubling s cannot overflow.
    const int64_t c64 = c, s64 = s;
    const int64_t a = c64 < 0 ? -c64 : c64;
    if (a < s64) return 0;
    // With s 10: c 10 gives 0 + 5 = 5, c 16 gives 6 + 8 = 14, and c 20 gives 10 + 10 = 20. The
    // ramp thus meets the identity at 2s without a jump.
    if (c64 > 0 && c64 <= 2 * s64) return int32_t(c64 - s64 + (s64 * c64) / (2 * s64));
    // The mirror image: the product is negative here, so -16 gives -6 - 8 = -14.
    if (c64 < 0 && c64 >= -2 * s64) return int32_t(c64 + s64 + (s64 * c64) / (2 * s64));
    return c;
}

// Works on a copy. The engine keeps the raw offset, which capture_request and direction_flip go on
// using.
QimrPoint dead_zoned(const KVNEEngine& e) {
    QimrPoint o = e.ptProgressBarThumbOffset;
    const int32_t s = e.i32GuideStableBarThumbHeight;
    if (s != 0) {
        // Landscape sweeps along x, so y is damped; portrait is the reverse. A height of 0 turns
        // the damping off.
        if (e.i32DeviceMode == LUMIDOR_LANSCAPE) o.y = dead_zone(o.y, s);
        else if (e.i32DeviceMode == LUMIDOR_PORTRAIT) o.x = dead_zone(o.x, s);
    }
    return o;
}

// False without a parameter block, so it also guards the dereference at the top of refresh_target
// and capture_request.
bool still_capture(const KVNEEngine& e) {
    return e.pLumidorParam && (e.pLumidorParam->u32ModeFlags & KVNE_MODE_STILL_CAPTURE);
}

// Step 5: the next capture target from the unit of the current direction, then the other one.
void refresh_target(KVNEEngine& e) {
    KVNELumidorParameter& L = *e.pLumidorParam;
    // Once every capture has been selected, the last target stays in place.
    if (L.i32SelectCount >= L.i32CaptureCount) return;
    // On failure the output is left alone, which lets the callers below try one unit and then the
    // other on the same variable.
    auto next = [](const KVNELumidorUnit& u, QimrPoint* out) {
        if (u.i32TargetIndex >= u.i32TargetCount || !u.pptTargets || u.i32TargetIndex < 0) return false;
        *out = u.pptTargets[u.i32TargetIndex];
        return true;
    };
    const int32_t d = L.i32CurDirection;
    QimrPoint t{0, 0};
    // X_NEG and Y_POS belong to stUnit1, X_POS and Y_NEG to stUnit2. The other unit serves when
    // the first has no targets left.
    if (d == KVNE_DIR_X_NEG || d == KVNE_DIR_Y_POS) {
        if (!next(L.stUnit1, &t)) next(L.stUnit2, &t);
    } else if (d == KVNE_DIR_X_POS || d == KVNE_DIR_Y_NEG) {
        if (!next(L.stUnit2, &t)) next(L.stUnit1, &t);
    }
    // With an unknown direction, or with both units used up, this stores [0 0].
    e.ptProgressBarThumbOffsetCapture = t;
}

// Step 6: ask for a still on the first call and whenever the steady view reaches the next target.
int32_t capture_request(KVNEEngine& e) {
    KVNELumidorParameter& L = *e.pLumidorParam;
    ZVT_LOGE("QRB_Process stable count = %d \n", L.i32StableCount);
    int32_t ask = 0;
    // The first still is taken where the sweep starts, without waiting for a steady view. It
    // raises the select count but uses no unit's target.
    if (L.i32SelectCount == 0) {
        ask = 1;
        e.ptCaptureRequestOffset = {0, 0};
        L.i32SelectCount = 1;
    } else if (L.i32SelectCount < L.i32CaptureCount && L.i32CurDirection != KVNE_DIR_UNKNOWN &&
               L.i32StableCount >= 3) {
        // Both are in thumbnail coordinates, and the offset is the raw one, before the dead zone.
        const QimrPoint o = e.ptProgressBarThumbOffset, t = e.ptProgressBarThumbOffsetCapture;
        // Subtracted in 64 bits, as two far-apart ints of opposite sign could overflow.
        const int64_t dx = o.x > t.x ? int64_t(o.x) - t.x : int64_t(t.x) - o.x;
        const int64_t dy = o.y > t.y ? int64_t(o.y) - t.y : int64_t(t.y) - o.y;
        // The tolerance is a twentieth of the width and a tenth of the height: 32 and 48 for a 640
        // x 480 source. Both axes must be within it.
        const int32_t thx = e.ThumbSrcImage.i32Width / 20, thy = e.ThumbSrcImage.i32Height / 10;
        ZVT_LOGE("QRB_Process ptProgressBarThumbOffset [%d %d], ptProgressBarThumbOffsetCapture [%d %d], stable count = "
                 "%d \n",
                 o.x, o.y, t.x, t.y, L.i32StableCount);
        if (dy <= thy && dx <= thx) {
            ask = 1;
            // The request names the planned target, not the slightly different place where the
            // view stands.
            e.ptCaptureRequestOffset = t;
            const int32_t d = L.i32CurDirection;
            KVNELumidorUnit& u = (d == KVNE_DIR_X_NEG || d == KVNE_DIR_Y_POS) ? L.stUnit1 : L.stUnit2;
            // Moving the index on makes the next refresh_target choose a later target, so the same
            // one is not asked for twice.
            u.i32TargetIndex += 1;
            u.i32CapturedCount += 1;
            L.i32SelectCount += 1;
            ZVT_LOGE("QRB_Process *pbCapture = MTrue, offset[%d %d],  dx dy [%d %d], thx thy [%d %d], count [%d] \n",
                     o.x, o.y, int32_t(dx), int32_t(dy), thx, thy, L.i32SelectCount);
        }
        // Checked on each steady call, whether or not a still was asked for. A unit with no
        // targets is done at once, since 0 equals 0.
        if (L.stUnit1.i32CapturedCount == L.stUnit1.i32TargetCount) L.stUnit1.bTargetDone = 1;
        if (L.stUnit2.i32CapturedCount == L.stUnit2.i32TargetCount) L.stUnit2.bTargetDone = 1;
    }
    ZVT_LOGE("QRB_Process output pbCapture=%d, select count=%d, finished capture count=%d \n", ask, L.i32SelectCount,
             L.nFinishCaptureCount);
    return ask;
}

// Two-sided sweeps: moving back by the flip distance before half way ends the first side.
void direction_flip(KVNEEngine& e) {
    // Example for landscape, direction 0, flip distance 50 and a furthest x of 200: at 170 the
    // view is 30 back and nothing changes, while at 150 it is 50 back, so stUnit1 is marked done
    // and the direction becomes 1.
    KVNELumidorParameter& L = *e.pLumidorParam;
    const QimrPoint o = e.ptProgressBarThumbOffset;
    QimrPoint& prev = e.ptLastThumbOffset;
    const int32_t dir = e.i32OutputDirection;
    const bool landscape = e.i32DeviceMode == LUMIDOR_LANSCAPE, portrait = e.i32DeviceMode == LUMIDOR_PORTRAIT;
    const bool u0 = L.stUnit1.bTargetDone != 0, u1 = L.stUnit2.bTargetDone != 0;
    if (dir == KVNE_DIR_UNKNOWN || (!landscape && !portrait)) {
        // Follows the view while no direction is known, so that moving back is later measured from
        // the latest place.
        prev = o;
    } else if (e.i32Progress <= 49 && !u0 && !u1) {
        const int64_t d = landscape ? int64_t(o.x) - prev.x : int64_t(o.y) - prev.y;
        // The forward sense: +d for landscape 0 and portrait 1, -d for landscape 1 and portrait 0.
        const bool plus = (landscape && dir == 0) || (portrait && dir == 1);
        const int64_t forward = plus ? d : -d;
        if (forward >= 0) {
            // Moving on or standing still raises the mark. It is not lowered on a small step back,
            // so several small steps add up to the flip distance.
            prev = o;
        } else if (-forward >= int64_t(e.i32DirectionFlipDistance)) {
            // The side being left is closed before the direction turns. With one side done, the
            // branch condition fails, so no second flip can happen before half way.
            if (dir == 0) L.stUnit1.bTargetDone = 1;
            else L.stUnit2.bTargetDone = 1;
            e.i32OutputDirection = dir == 0 ? 1 : 0;
            prev = o;
        }  // back by less than D: prev holds the furthest point reached
    } else if (e.i32Progress >= 50) {
        // From half way on, the direction points to the side that is still open. If both or
        // neither are done, it stays as it is.
        if (u0 && !u1) e.i32OutputDirection = 1;
        else if (u1 && !u0) e.i32OutputDirection = 0;
        prev = o;
    } else {
        // One side is done but half way is not reached: only the mark follows.
        prev = o;
    }
}

// Step 8.
void reported_direction(KVNEEngine& e) {
    // Compared as a pair of bits: still capture with two sides takes the direction from the
    // target, two sides alone from the motion. In any other mode the stored direction goes out
    // unchanged.
    const uint32_t f = e.pLumidorParam->u32ModeFlags & (KVNE_MODE_STILL_CAPTURE | KVNE_MODE_TWO_SIDES);
    if (f == (KVNE_MODE_STILL_CAPTURE | KVNE_MODE_TWO_SIDES)) {
        const QimrPoint t = e.ptProgressBarThumbOffsetCapture;
        if (e.i32DeviceMode == LUMIDOR_LANSCAPE) {
            // The signs match the forward sense in direction_flip: direction 0 is +x in landscape
            // and -y in portrait. A target on the start line changes nothing.
            if (t.x > 0) e.i32OutputDirection = 0;
            else if (t.x < 0) e.i32OutputDirection = 1;
        } else if (e.i32DeviceMode == LUMIDOR_PORTRAIT) {
            if (t.y < 0) e.i32OutputDirection = 0;
            else if (t.y > 0) e.i32OutputDirection = 1;
        }
    } else if (f == KVNE_MODE_TWO_SIDES) {
        direction_flip(e);
    }
}

// Selection codes win over stitch codes: MOVE_TOO_FAST together with MERR_NO_MEMORY from the
// stitch returns MOVE_TOO_FAST. Codes that no case names end as MERR_NONE.
int32_t public_code(const KVNEEngine& e, int32_t resSelect, int32_t resStitch) {
    ZVT_LOGE("CalcOutputParameter exit, resSelect = 0x%x !\n", unsigned(resSelect));
    switch (resSelect) {
        case EXTERN_THRESHOLD:
            ZVT_LOGE("CalcOutputParameter exit, extern threshold 0x%x !\n", unsigned(resSelect));
            return EXTERN_THRESHOLD;
        case ABNORMAL_OFFSET:
            ZVT_LOGE("CalcOutputParameter exit, abnormal offset 0x%x !\n", unsigned(resSelect));
            return ABNORMAL_OFFSET;
        case FACE_TOO_CLOSE:
        case FACE_NEAR_BORDER:
            ZVT_LOGE("CalcOutputParameter exit, face too close 0x%x !\n", unsigned(resSelect));
            return resSelect;
        default: break;
    }
    // Kept out of the switches because the log line reads pTrackParam. Without a track parameter
    // this code is passed over and the stitch result decides.
    if (resSelect == DEVICE_ROTATE && e.pTrackParam) {
        ZVT_LOGE("CalcOutputParameter exit, device rotate 0x%x, thetaZ = %.1f !\n", unsigned(resSelect),
                 double(e.pTrackParam->fSumThetaZ));
        return DEVICE_ROTATE;
    }
    switch (resSelect) {
        case MOVE_TO_UP:
            ZVT_LOGE("CalcOutputParameter exit, move to up 0x%x, dx=%d!\n", unsigned(resSelect),
                     e.ptProgressBarThumbOffset.x);
            return MOVE_TO_UP;
        case MOVE_TO_DOWN:
            ZVT_LOGE("CalcOutputParameter exit, move to down 0x%x, dx=%d !\n", unsigned(resSelect),
                     e.ptProgressBarThumbOffset.x);
            return MOVE_TO_DOWN;
        case MOVE_TOO_FAST:
            ZVT_LOGE("CalcOutputParameter exit, too fast error 0x%x!\n", unsigned(resSelect));
            return MOVE_TOO_FAST;
        case DIRECTION_ERROR:
            ZVT_LOGE("CalcOutputParameter exit, direction error 0x%x!\n", unsigned(resSelect));
            return DIRECTION_ERROR;
        default: break;
    }
    // Reached only when selection had nothing to report. Two of the stitch codes are renamed for
    // the host; the two MERR codes pass as they are.
    switch (resStitch) {
        case MERR_ALIGN_FAILED:
            ZVT_LOGE("CalcOutputParameter exit, BLURRED_IMAGE error 0x%x!\n", unsigned(resStitch));
            return BLURRED_IMAGE;
        case KVNE_STITCH_PARALLAX:
            ZVT_LOGE("CalcOutputParameter exit, PARALLAX_OVERFLOW error 0x%x!\n", unsigned(resStitch));
            return PARALLAX_OVERFLOW;
        case MERR_NO_MEMORY:
            ZVT_LOGE("CalcOutputParameter exit, MERR_NO_MEMORY error 0x%x!\n", unsigned(resStitch));
            return MERR_NO_MEMORY;
        case MERR_INVALID_PARAM:
            ZVT_LOGE("CalcOutputParameter exit, MERR_INVALID_PARAM error 0x%x!\n", unsigned(resStitch));
            return MERR_INVALID_PARAM;
        default: break;
    }
    ZVT_LOGE("CalcOutputParameter return res = 0x%x !\n", unsigned(MERR_NONE));
    return MERR_NONE;
}

}  // namespace

extern "C" {

// A null engine is the only case that returns before any output is written. Each other pointer may
// be null, and its output is then skipped.
ZVT_API int32_t KVNE_CalcOutputParameter(KVNEEngine* pEngine, int32_t resSelect, int32_t resStitch,
                                         QimrImage** ppProgressBarThumbImage, QimrRect* pProgressBarThumbRect,
                                         QimrPoint* pptProgressBarThumbOffset,
                                         QimrPoint* pptProgressBarThumbOffsetCapture, QRBProjectGuide* pProjectGuide,
                                         int32_t* pbCapture, QimrImage** ppResultImage, int32_t* pi32Direction,
                                         int32_t* pi32Progress) {
    if (!pEngine) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    KVNEEngine& e = *pEngine;
    // The guide takes the dead-zoned offset whether or not the host asked for the offset itself.
    const QimrPoint limited = dead_zoned(e);
    if (pptProgressBarThumbOffset) {
        ZVT_LOGE("pptProgressBarThumbOffset 0x%x \n", ptr_bits(pptProgressBarThumbOffset));
        *pptProgressBarThumbOffset = e.ptProgressBarThumbOffset;
        ZVT_LOGE("QRB_Process output pptProgressBarThumbOffset [%d %d] \n", e.ptProgressBarThumbOffset.x,
                 e.ptProgressBarThumbOffset.y);
        if (e.i32GuideStableBarThumbHeight != 0) {
            *pptProgressBarThumbOffset = limited;
            ZVT_LOGE("QRB_Process output pptProgressBarThumbOffset after limit [%d %d] \n", limited.x, limited.y);
        }
    }
    if (pProjectGuide) {
        ZVT_LOGE("pProjectGuide 0x%x \n", ptr_bits(pProjectGuide));
        if (e.pTrackParam)
            ZVT_LOGE("CalcProjectGuide focal length[%.2f], scale[%.1f], offset[%d %d], zratate[%f] !\n",
                     double(e.fFocalLengthH), double(e.fThumbScale), limited.x, limited.y,
                     double(e.pTrackParam->fSumThetaZ));
        CalcProjectGuide(pEngine, e.i32DeviceMode, &limited, e.fAbnormalMargin, pProjectGuide);
    }
    if (ppProgressBarThumbImage) {
        ZVT_LOGE("ppProgressBarThumbImage 0x%x \n", ptr_bits(ppProgressBarThumbImage));
        ZVT_LOGE("ProgressBarThumbImage src[%d %d], resInternal[%d %d] !\n", e.ThumbSrcImage.i32Width,
                 e.ThumbSrcImage.i32Height, e.ThumbResultImage.i32Width, e.ThumbResultImage.i32Height);
        // Has to run before the image pointer and the rectangle are read below, so that changes it
        // makes to the engine reach the host in this call. It is handed the host's rectangle,
        // which may be null.
        if (e.bPreviewLive == 1) KVNE_UpdateUIImage(pEngine, pProgressBarThumbRect);
        *ppProgressBarThumbImage = e.pProgressBarThumbImage;
        if (e.pProgressBarThumbImage)
            ZVT_LOGE("QRB_Process output ppProgressBarThumbImage [%d %d] \n", e.pProgressBarThumbImage->i32Width,
                     e.pProgressBarThumbImage->i32Height);
    }
    if (pProgressBarThumbRect) {
        ZVT_LOGE("pProgressBarThumbRect 0x%x \n", ptr_bits(pProgressBarThumbRect));
        // Written after KVNE_UpdateUIImage, so the engine's rectangle is what the host finally
        // sees.
        std::memcpy(pProgressBarThumbRect, &e.rcProgressBarThumb, sizeof(QimrRect));
    }
    if (pptProgressBarThumbOffsetCapture && still_capture(e)) {
        ZVT_LOGE("pptProgressBarThumbOffsetCapture 0x%x \n", ptr_bits(pptProgressBarThumbOffsetCapture));
        // Must come before capture_request, which measures the distance to the target stored here.
        refresh_target(e);
        *pptProgressBarThumbOffsetCapture = e.ptProgressBarThumbOffsetCapture;
        ZVT_LOGE("QRB_Process output pptProgressBarThumbOffsetCapture [%d %d] \n", e.ptProgressBarThumbOffsetCapture.x,
                 e.ptProgressBarThumbOffsetCapture.y);
    }
    // Outside still-capture mode *pbCapture is not written, so the host keeps the value it put
    // there.
    if (pbCapture && still_capture(e)) *pbCapture = capture_request(e);
    if (ppResultImage) {
        ZVT_LOGE("ppResultImage 0x%x \n", ptr_bits(ppResultImage));
        *ppResultImage = e.pFullResultImage;
    }
    if (pi32Direction && e.pLumidorParam) {
        ZVT_LOGE("pi32Direction 0x%x \n", ptr_bits(pi32Direction));
        // Runs after capture_request so that it sees units finished in this very call. The turning
        // point in direction_flip moves only in calls that ask for the direction.
        reported_direction(e);
        *pi32Direction = e.i32OutputDirection;
        ZVT_LOGE("QRB_Process output pi32Direction [%d] \n", e.i32OutputDirection);
    }
    if (pi32Progress) {
        ZVT_LOGE("pi32Progress 0x%x \n", ptr_bits(pi32Progress));
        *pi32Progress = e.i32Progress;
        ZVT_LOGE("CalcOutputParameter exit, *pi32Progress = %d !\n", e.i32Progress);
    }
    // Comes last, so an error code does not stop the outputs above from being filled.
    return public_code(e, resSelect, resStitch);
}

}  // extern "C"
