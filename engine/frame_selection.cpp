// The per-frame decision of the capture engine: motion since the last frame, running offsets, sweep
// direction and reversal, whether the frame is kept, and the guidance code for the user.
#include <cmath>
#include <cstdlib>

#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_engine.h"

namespace {

// Toward zero to an even number.
int32_t even(int32_t v) { return (v / 2) * 2; }

// Both limits are exclusive, so exactly 20 fails. That matches the tail of KVNE_SelectFrames,
// which reports DEVICE_ROTATE from 20 upwards.
bool rotation_ok(float z) { return -20.0f < z && z < 20.0f; }

// Marks the frame as not kept and empties the crop, so no rectangle from an earlier frame stays
// next to a cleared flag.
void clear_selection(int32_t* pbSelect, QimrRect* prcCrop) {
    *pbSelect = 0;
    *prcCrop = QimrRect{0, 0, 0, 0};
}

// The unit a direction fills: stUnit2 for 0 and 2, stUnit1 for 1 and 3.
KVNELumidorUnit* unit_of(KVNELumidorParameter* L, int32_t dir) {
    // An unknown direction would fall through to stUnit1, so callers make sure first that a
    // direction is set.
    return (dir == KVNE_DIR_X_POS || dir == KVNE_DIR_Y_NEG) ? &L->stUnit2 : &L->stUnit1;
}

// Still capture: the total offset must lie on the span before the unit's next target.
bool on_next_target(const KVNELumidorParameter* L, const KVNELumidorUnit* u, int32_t dir, const QimrPoint& total) {
    // Shifts the total back by the k targets already reached and checks that the rest lies within
    // one step. For X_POS with cx = 200 and k = 2, a total of 450 leaves 50 and passes, while 610
    // leaves 210 and fails.
    const int32_t k = u->i32TargetIndex, cx = L->i32StepX, cy = L->i32StepY;
    float f = 0.0f, lo = 0.0f, hi = 0.0f;
    switch (dir) {
        case KVNE_DIR_X_POS: f = float(total.x - cx * k); hi = float(cx); break;
        case KVNE_DIR_X_NEG: f = float(total.x + cx * k); lo = -float(cx); break;
        case KVNE_DIR_Y_NEG: f = float(total.y + cy * k); lo = -float(cy); break;
        default: f = float(total.y - cy * k); hi = float(cy); break;
    }
    // Both ends count as inside, so a total exactly on a target is accepted. For the negative
    // directions the span runs from minus one step up to 0.
    return lo <= f && f <= hi;
}

}  // namespace

extern "C" {

// Picks the first direction of a sweep once the total offset leaves a dead band around the start.
// Inside the band, or in another device mode, the output keeps its old value.
ZVT_API void KVNE_DetermineDirection(int32_t* pi32Direction, const QimrPoint* pptTotal, int32_t width, int32_t height,
                                     int32_t i32DeviceMode) {
    if (!pi32Direction || !pptTotal) return;
    if (i32DeviceMode == LUMIDOR_LANSCAPE) {
        // At a width of 360 the band is 20 pixels, so 20 is still undecided and 21 sets X_POS.
        if (pptTotal->x > width / 18) {
            *pi32Direction = KVNE_DIR_X_POS;
        } else if (pptTotal->x < -(width / 18)) {
            *pi32Direction = KVNE_DIR_X_NEG;
        }
    } else if (i32DeviceMode == LUMIDOR_PORTRAIT) {
        // Vertical sweeps use a tenth of the height. A negative total y means Y_NEG, which is the
        // direction that fills stUnit2.
        if (pptTotal->y < -(height / 10)) {
            *pi32Direction = KVNE_DIR_Y_NEG;
        } else if (pptTotal->y > height / 10) {
            *pi32Direction = KVNE_DIR_Y_POS;
        }
    }
}

// Turns a known direction round when the total offset has gone past the starting point to the
// other side. Returns 1 if it changed the direction and 0 otherwise. A sweep keeps its axis, since
// each test asks for the opposite direction on the same axis.
ZVT_API int32_t KVNE_DetermineDirectionLumidor(int32_t* pi32Direction, const QimrPoint* pptTotal, int32_t width,
                                               int32_t height) {
    if (!pi32Direction || !pptTotal) return 0;
    // The bounds are much smaller than for the first decision. At a width of 320 bx is 4, so an
    // X_POS sweep turns at a total of -5 but not at -4.
    const int32_t d = *pi32Direction, bx = width / 80, by = height / 60;
    int32_t to = d;
    if (pptTotal->x > bx && d == KVNE_DIR_X_NEG) {
        to = KVNE_DIR_X_POS;
    } else if (pptTotal->x < -bx && d == KVNE_DIR_X_POS) {
        to = KVNE_DIR_X_NEG;
    } else if (pptTotal->y < -by && d == KVNE_DIR_Y_POS) {
        to = KVNE_DIR_Y_NEG;
    } else if (pptTotal->y > by && d == KVNE_DIR_Y_NEG) {
        to = KVNE_DIR_Y_POS;
    }
    if (to == d) return 0;
    *pi32Direction = to;
    return 1;
}

// Looks at the motion of one frame along the sweep and in its direction only. Fast motion
// backwards or across the sweep is not reported here, and neither is anything while the direction
// is unknown.
ZVT_API int32_t KVNE_CheckSpeedError(const QimrPoint* pptLast, int32_t limitX, int32_t limitY, int32_t direction) {
    if (!pptLast) return 0;
    bool fast = false;
    switch (direction) {
        case KVNE_DIR_X_POS: fast = pptLast->x > limitX; break;
        case KVNE_DIR_X_NEG: fast = pptLast->x < -limitX; break;
        case KVNE_DIR_Y_NEG: fast = pptLast->y < -limitY; break;
        case KVNE_DIR_Y_POS: fast = pptLast->y > limitY; break;
        default: break;
    }
    return fast ? KVNE_ERR_TOO_FAST : MERR_NONE;
}

// Sets the crop to the full image when the step agrees with the direction. Otherwise the rectangle
// is left as it was and the result is still MERR_NONE, so the caller has to check the step
// beforehand.
ZVT_API int32_t SetCropRect_Horizon(QimrRect* prc, int32_t width, int32_t height, int32_t stepX, int32_t stepY,
                                    int32_t direction) {
    (void)stepY;
    if (prc && ((stepX >= 0 && direction == KVNE_DIR_X_POS) || (stepX <= 0 && direction == KVNE_DIR_X_NEG))) {
        *prc = QimrRect{0, 0, width, height};
    }
    return MERR_NONE;
}

// Vertical counterpart of SetCropRect_Horizon, but without a test of the step: any vertical
// direction gets the full image.
ZVT_API int32_t SetCropRect_Vert(QimrRect* prc, int32_t width, int32_t height, int32_t stepX, int32_t stepY,
                                 int32_t direction) {
    (void)stepX;
    (void)stepY;
    if (prc && (direction == KVNE_DIR_Y_NEG || direction == KVNE_DIR_Y_POS)) *prc = QimrRect{0, 0, width, height};
    return MERR_NONE;
}

// Keeps the frame without looking at its motion. A unit that is just being started needs an image
// before there can be a step to judge.
ZVT_API int32_t UpdateCommonParameter_FirstHead(KVNEEngine* pEngine, QimrImage* pTrackImage, QimrPoint* pptStep,
                                                int32_t* pbSelect, QimrRect* prcCrop) {
    (void)pEngine;
    (void)pptStep;
    if (!pTrackImage || !pbSelect || !prcCrop) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    *prcCrop = QimrRect{0, 0, pTrackImage->i32Width, pTrackImage->i32Height};
    *pbSelect = 1;
    return MERR_NONE;
}

// While a two-sided sweep has no direction, no frame is kept. Nothing is reported as an error, so
// the caller goes on tracking.
ZVT_API int32_t UpdateCommonParameter_Unknown(KVNEEngine* pEngine, QimrPoint* pptStep, int32_t* pbSelect,
                                              QimrRect* prcCrop) {
    (void)pEngine;
    (void)pptStep;
    if (!pbSelect || !prcCrop) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    clear_selection(pbSelect, prcCrop);
    return MERR_NONE;
}

// Decides whether a frame of a horizontal sweep is kept. The step is the motion summed since the
// last taken frame, so slow movement adds up until it is large enough. A frame that is not kept
// still returns MERR_NONE.
ZVT_API int32_t UpdateCommonParameter_Horizon(KVNEEngine* pEngine, QimrImage* pTrackImage, QimrPoint* pptStep,
                                              QimrPoint* pptTotal, int32_t bStartUnit, int32_t* pbSelect,
                                              QimrRect* prcCrop) {
    (void)bStartUnit;
    if (!pEngine || !pEngine->pLumidorParam || !pEngine->pTrackParam || !pTrackImage || !pptStep || !pptTotal ||
        !pbSelect || !prcCrop) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    KVNELumidorParameter* L = pEngine->pLumidorParam;
    const int32_t W = pTrackImage->i32Width, H = pTrackImage->i32Height, dir = L->i32CurDirection;
    const QimrPoint step = *pptStep, total = *pptTotal;
    bool sel = false;
    if (dir == KVNE_DIR_X_POS || dir == KVNE_DIR_X_NEG) {
        const KVNELumidorUnit* u = unit_of(L, dir);
        // The step must go the way of the sweep and reach an eightieth of the width. At W = 640
        // that is 8, so three frames of 3 pixels together are enough where one is not.
        const bool stepOk = dir == KVNE_DIR_X_POS ? step.x >= W / 80 : step.x <= -(W / 80);
        // The unit must still be open, the total drift across the sweep small, the step short
        // enough to leave overlap, and the device level. At 640x480 that allows a drift below 96
        // and a step below 213.
        sel = u->bTargetDone == 0 && stepOk && std::abs(total.y) < H / 5 && std::abs(step.x) < W / 3 &&
              rotation_ok(pEngine->pTrackParam->fSumThetaZ);
        // Still capture adds a further condition on top of the others: the total must lie in the
        // span that belongs to the unit's next target.
        if (sel && (L->u32ModeFlags & KVNE_MODE_STILL_CAPTURE)) sel = on_next_target(L, u, dir, total);
    }
    if (!sel) {
        clear_selection(pbSelect, prcCrop);
        return MERR_NONE;
    }
    const int32_t res = SetCropRect_Horizon(prcCrop, W, H, step.x, step.y, dir);
    if (res != MERR_NONE) {
        ZVT_LOGE("SetCropRect_Horizon return error !\n");
        return res;
    }
    *pbSelect = 1;
    return MERR_NONE;
}

// The same decision for a vertical sweep, with the roles of the axes exchanged: progress is
// measured on y and drift on x.
ZVT_API int32_t UpdateCommonParameter_Vert(KVNEEngine* pEngine, QimrImage* pTrackImage, QimrPoint* pptStep,
                                           QimrPoint* pptTotal, int32_t bStartUnit, int32_t* pbSelect,
                                           QimrRect* prcCrop) {
    (void)bStartUnit;
    if (!pEngine || !pEngine->pLumidorParam || !pEngine->pTrackParam || !pTrackImage || !pptStep || !pptTotal ||
        !pbSelect || !prcCrop) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    KVNELumidorParameter* L = pEngine->pLumidorParam;
    const int32_t W = pTrackImage->i32Width, H = pTrackImage->i32Height, dir = L->i32CurDirection;
    const QimrPoint step = *pptStep, total = *pptTotal;
    bool sel = false;
    if (dir == KVNE_DIR_Y_NEG || dir == KVNE_DIR_Y_POS) {
        const KVNELumidorUnit* u = unit_of(L, dir);
        // Y_NEG moves towards negative y, so its limit is negative. At H = 480 the step must be -8
        // or less, or 8 or more for Y_POS.
        const bool stepOk = dir == KVNE_DIR_Y_NEG ? step.y <= -(H / 60) : step.y >= H / 60;
        // At 640x480 the sideways drift must stay below 128 and the step below 160, which is a
        // third of the height.
        sel = u->bTargetDone == 0 && stepOk && std::abs(total.x) < W / 5 && std::abs(step.y) < H / 3 &&
              rotation_ok(pEngine->pTrackParam->fSumThetaZ);
        if (sel && (L->u32ModeFlags & KVNE_MODE_STILL_CAPTURE)) sel = on_next_target(L, u, dir, total);
    }
    if (!sel) {
        clear_selection(pbSelect, prcCrop);
        return MERR_NONE;
    }
    const int32_t res = SetCropRect_Vert(prcCrop, W, H, step.x, step.y, dir);
    if (res != MERR_NONE) {
        ZVT_LOGE("SetCropRect_Vert return error !\n");
        return res;
    }
    *pbSelect = 1;
    return MERR_NONE;
}

// Chooses the rule for this frame from the start request, the sweep mode and the direction, then
// lets that rule fill the selection flag and the crop.
ZVT_API int32_t KVNE_UpdateCommonParameter(KVNEEngine* pEngine, QimrImage* pTrackImage, QimrPoint* pptStep,
                                           QimrPoint* pptTotal, int32_t bStartUnit, int32_t* pbSelect,
                                           QimrRect* prcCrop, int32_t* pi32Direction) {
    if (!pEngine || !pEngine->pLumidorParam || !pi32Direction) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const KVNELumidorParameter* L = pEngine->pLumidorParam;
    const int32_t dir = L->i32CurDirection;
    const bool twoSides = (L->u32ModeFlags & KVNE_MODE_TWO_SIDES) != 0;
    // The default is the motion rule. The other values cover frames for which no step along a
    // known direction can be judged yet.
    enum { kNone, kHead, kUnknown, kRule } which = kRule;
    if (bStartUnit == 1) {
        if (twoSides) {
            // A two-sided sweep starts twice. At the beginning the direction is unknown and the
            // frame is kept at once; after a reversal it is known and the frame must pass the
            // motion rule.
            which = dir == KVNE_DIR_UNKNOWN ? kHead : kRule;
        } else {
            // A one-sided sweep has to know its direction before its unit can be placed, so the
            // first frame is held back until then and kept as soon as the direction is set.
            which = dir == KVNE_DIR_UNKNOWN ? kNone : kHead;
        }
    } else if (twoSides && dir == KVNE_DIR_UNKNOWN) {
        which = kUnknown;
    }
    int32_t res = MERR_NONE;
    switch (which) {
        case kHead:
            res = UpdateCommonParameter_FirstHead(pEngine, pTrackImage, pptStep, pbSelect, prcCrop);
            if (res != MERR_NONE) ZVT_LOGE("UpdateCommonParameter_Head return error !\n");
            break;
        case kUnknown:
            res = UpdateCommonParameter_Unknown(pEngine, pptStep, pbSelect, prcCrop);
            if (res != MERR_NONE) ZVT_LOGE("UpdateCommonParameter_Unknown return error !\n");
            break;
        // With an unknown direction neither branch runs, so the flag and the crop keep what the
        // caller put in them. The same holds for kNone.
        case kRule:
            if (dir == KVNE_DIR_X_POS || dir == KVNE_DIR_X_NEG) {
                res = UpdateCommonParameter_Horizon(pEngine, pTrackImage, pptStep, pptTotal, bStartUnit, pbSelect,
                                                    prcCrop);
                if (res != MERR_NONE) ZVT_LOGE("UpdateCommonParameter_Horizon return error !\n");
            } else if (dir == KVNE_DIR_Y_NEG || dir == KVNE_DIR_Y_POS) {
                res = UpdateCommonParameter_Vert(pEngine, pTrackImage, pptStep, pptTotal, bStartUnit, pbSelect,
                                                 prcCrop);
                if (res != MERR_NONE) ZVT_LOGE("UpdateCommonParameter_Vert return error !\n");
            }
            break;
        case kNone:
            break;
    }
    if (res != MERR_NONE) return res;
    *pi32Direction = dir;
    return MERR_NONE;
}

ZVT_API int32_t KVNE_SelectFrames(KVNEEngine* pEngine, QimrImage* pTrackImage, int32_t i32FrameNo, int32_t reserved,
                                  QimrPoint* pptOffset, int32_t* pbSelect, QimrRect* prcCrop,
                                  int32_t* pi32Direction) {
    (void)i32FrameNo;
    (void)reserved;
    // The direction output is written by the tail on every path, so it is needed as much as the others.
    if (!pEngine || !pTrackImage || !pptOffset || !pbSelect || !prcCrop || !pi32Direction ||
        !pEngine->pLumidorParam || !pEngine->pTrackParam) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    KVNEEngine* e = pEngine;
    KVNELumidorParameter* L = e->pLumidorParam;
    KVNETrackParameter* T = e->pTrackParam;
    const int32_t W = pTrackImage->i32Width, H = pTrackImage->i32Height;
    const int32_t mode = L->i32DeviceMode;
    int32_t res = MERR_NONE;
    const uint32_t t0 = gettime();
    uint32_t tSensor = t0, tTrack = t0, t360 = t0, tMotion = t0;
    // These are references into the track parameters, so changes carry over to the next frame.
    // step grows until KVNE_AddImage clears it, while total runs through the whole sweep.
    QimrPoint& step = T->ptSelectOffset;
    QimrPoint& total = T->ptTotalOffset;

    // Runs once. The loop exists so that break can skip the rest of the work and still reach the
    // tail, which writes the outputs on each path.
    do {
        if (e->bCaptureLive == 0) {
            *pbSelect = 0;
            res = MERR_NONE;
            break;
        }
        ZVT_LOGE("fFocalLengthH = %3f, fFocalLengthV = %3f, scale[%d]", double(e->fFocalLengthH),
                 double(e->fFocalLengthV), 1);
        float s[2] = {0.0f, 0.0f};
        if (mode == LUMIDOR_LANSCAPE || mode == LUMIDOR_PORTRAIT) {
            KVNE_CalculateSensorOffset(T, s, e->fFocalLengthH, e->fFocalLengthV);
            // The sign of the vertical sensor offset is reversed before it goes to the image
            // tracker and into the sensor total.
            s[1] = -s[1];
        }
        // The first frame has no predecessor, so any sensor offset for it would be meaningless.
        if (e->i32FrameNumber <= 0) s[0] = s[1] = 0.0f;
        ZVT_LOGE("KVNE_SelectFrames offset sensor [%5f %5f]\n", double(s[0]), double(s[1]));
        tSensor = gettime();
        QimrPoint d = {0, 0};
        // On failure the step, the total and ptFrameOffset stay as the frame before left them, and
        // the tail works with those values.
        res = KVNE_CalculateSmallImageOffset(T, pTrackImage, s, &d, mode, L->i32CurDirection, e->pParallelEngine);
        if (res != MERR_NONE) {
            ZVT_LOGE("CalculateFrameOffset return error !\n");
            break;
        }
        step.x += d.x;
        step.y += d.y;
        T->ptFrameOffset = d;
        tTrack = gettime();

        // After KVNE_AddImage has changed a unit, the total is taken from the unit instead of the
        // summed motion, so small tracking errors do not pile up along the sweep.
        if (e->bUnitUpdated == 1) {
            const KVNELumidorUnit& first = L->stUnit1;
            const KVNELumidorUnit& second = L->stUnit2;
            switch (L->i32CurDirection) {
                // The far edge of the unit minus the image size is the position of the last image
                // in it. With W = 320 and right = 380 the total becomes 60; for X_NEG, left = -380
                // gives -60. A unit that has just been started gives 0.
                case KVNE_DIR_X_POS: total = QimrPoint{second.rcUnit.right - W, second.ptAllOffset.y}; break;
                case KVNE_DIR_X_NEG: total = QimrPoint{W + first.rcUnit.left, first.ptAllOffset.y}; break;
                case KVNE_DIR_Y_NEG: total = QimrPoint{second.ptAllOffset.x, H - second.rcUnit.bottom}; break;
                case KVNE_DIR_Y_POS: total = QimrPoint{first.ptAllOffset.x, -(H + first.rcUnit.top)}; break;
                default: break;
            }
            e->bUnitUpdated = 0;
        }
        // This has to follow the reset from the unit. Done before it, the motion of the current
        // frame would be overwritten.
        total.x += d.x;
        total.y += d.y;
        T->fptSensorTotal.x += s[0];
        T->fptSensorTotal.y += s[1];
        ZVT_LOGE("total offset algorithm [%d %d] !\n", total.x, total.y);
        ZVT_LOGE("total offset sensor [%d %d] !\n", zvt::sat_i32(T->fptSensorTotal.x),
                 zvt::sat_i32(T->fptSensorTotal.y));

        // Looks for the middle on the first side only, and only if bit 0x2 of the track flags is
        // set.
        if (L->bSecondSide == 0 && (T->u32TrackFlags & 0x2u)) {
            // The detector works on a plain float array, so the point is copied out and back. The
            // copy back happens before the error check, so a changed point is kept even when the
            // call fails.
            float p[2] = {T->fptMiddlePoint.x, T->fptMiddlePoint.y};
            int32_t found = 0;
            res = KVNE_AutoMiddleDetection(T, pTrackImage, mode, p, L->i32CurDirection, &found, e->pParallelEngine);
            T->fptMiddlePoint = QimrPointF{p[0], p[1]};
            if (res != MERR_NONE) {
                ZVT_LOGE("dbgAutoMiddleDetection return error !\n");
                break;
            }
            // A detected middle becomes the new reference: the total is replaced by the negated
            // point, whatever had been summed so far.
            if (found) total = QimrPoint{zvt::sat_i32(-p[0]), zvt::sat_i32(-p[1])};
        }
        // The first frame asks for a unit start. The request stays set over the following frames
        // until KVNE_AddImage has started the unit.
        if (e->i32FrameNumber == 0) L->bStartUnit = 1;

        if (L->i32CurDirection == KVNE_DIR_UNKNOWN) {
            KVNE_DetermineDirection(&L->i32CurDirection, &total, W, H, mode);
            // Remembered once, so that a later change of direction can be told apart from the side
            // the sweep began on.
            if (L->i32CurDirection != KVNE_DIR_UNKNOWN) L->i32FirstDirection = L->i32CurDirection;
        } else if ((L->u32ModeFlags & KVNE_MODE_TWO_SIDES) && L->bSecondSide == 0) {
            bool ask = true;
            if (L->u32ModeFlags & KVNE_MODE_STILL_CAPTURE) {
                const KVNELumidorUnit* u = unit_of(L, L->i32CurDirection);
                // In still capture the user may turn back only after the current side has captured
                // as many images as it has targets.
                ask = u->i32CapturedCount == u->i32TargetCount;
            }
            if (ask && KVNE_DetermineDirectionLumidor(&L->i32CurDirection, &total, W, H) == 1) {
                ZVT_LOGE("change direction !\n");
                // The step of the new side counts from the starting point, not from the last frame
                // kept on the old side. Rounding goes toward zero, so 7 becomes 6 and -7 becomes
                // -6.
                step = QimrPoint{even(total.x), even(total.y)};
                const int32_t nd = L->i32CurDirection;
                if (nd != L->i32FirstDirection && L->bSecondSide == 0) {
                    // The side that was left is done.
                    KVNELumidorUnit* left = (nd == KVNE_DIR_X_POS || nd == KVNE_DIR_Y_NEG) ? &L->stUnit1 : &L->stUnit2;
                    left->bTargetDone = 1;
                    // On the next hand-over this makes KVNE_LumidorStartUnit stop the side that
                    // was left and switch the direction of the other unit.
                    L->bStartUnit = 1;
                    // The totals are set as if the first side were complete: its targets plus the
                    // very first frame, so 5 for 4 targets, even if the user turned back early.
                    L->i32SelectCount = L->nFinishCaptureCount = left->i32TargetCount + 1;
                    // From here on the sweep can't reverse again, and the search for the middle is
                    // over as well.
                    L->bSecondSide = 1;
                    if (L->u32ModeFlags & KVNE_MODE_STILL_CAPTURE) left->i32CapturedCount = left->i32TargetCount;
                }
            }
        }
        t360 = gettime();

        res = KVNE_UpdateCommonParameter(e, pTrackImage, &step, &total, L->bStartUnit, pbSelect, prcCrop,
                                         pi32Direction);
        if (res != MERR_NONE) {
            ZVT_LOGE("UpdateCommonParameter return error !\n");
            break;
        }
        // Judges the motion of this frame alone, not the summed step. It runs after the selection,
        // so a frame can be kept and still be reported as too fast.
        res = KVNE_CheckSpeedError(&T->ptFrameOffset, e->i32TrackWidthTenth, e->i32TrackHeightTenth,
                                   L->i32CurDirection);
        if (res != MERR_NONE) ZVT_LOGE("CheckSpeedError return error !\n");
    } while (false);

    // Tail: runs on every return past the argument check; each step may replace the code.
    const uint32_t t1 = gettime();
    ZVT_LOGE("KVNE_SelectFrames performance %dx%d total cost [%dms]", W, H, int32_t(t1 - t0));
    ZVT_LOGE("KVNE_SelectFrames input frame performance or time stamp [%dms], res=0x%x !\n",
             int32_t(t0 - e->u32LastSelectStamp), unsigned(res));
    e->u32LastSelectStamp = t0;
    if (tMotion < t360) tMotion = t360;
    ZVT_LOGE("KVNE_SelectFrames performance %dx%d sensor [%dms], scale [%dms], track [%dms], 360 [%dms], motion "
             "[%dms], bSelect=%d, dir=%d\n",
             W, H, int32_t(tSensor - t0), 0, int32_t(tTrack - tSensor), int32_t(t360 - tTrack),
             int32_t(t1 - tMotion), *pbSelect, *pi32Direction);
    *pptOffset = total;

    if (mode == LUMIDOR_LANSCAPE || mode == LUMIDOR_PORTRAIT) {
        // From the sweep's own direction: the output holds the caller's 0 when the dispatcher did not run.
        switch (L->i32CurDirection) {
            // X_POS and Y_NEG, which fill stUnit2, are reported as 1 and the other two as 0.
            // DIRECTION_ERROR means the total lies on the wrong side of the start by more than the
            // reversal limit, which can happen where no reversal is allowed.
            case KVNE_DIR_X_POS:
                *pi32Direction = 1;
                if (total.x < -(W / 80)) res = DIRECTION_ERROR;
                break;
            case KVNE_DIR_X_NEG:
                *pi32Direction = 0;
                if (total.x > W / 80) res = DIRECTION_ERROR;
                break;
            case KVNE_DIR_Y_NEG:
                *pi32Direction = 1;
                if (total.y > H / 60) res = DIRECTION_ERROR;
                break;
            case KVNE_DIR_Y_POS:
                *pi32Direction = 0;
                if (total.y < -(H / 60)) res = DIRECTION_ERROR;
                break;
            // With no direction yet, the caller gets the KVNE_DIR_UNKNOWN value itself instead of
            // 0 or 1.
            default:
                *pi32Direction = L->i32CurDirection;
                break;
        }
    }
    *pptOffset = QimrPoint{-total.x, -total.y};
    ZVT_LOGE("KVNE_SelectFrames offset output [%d %d] dir=%d\n", pptOffset->x, pptOffset->y, *pi32Direction);

    const QimrPoint o = *pptOffset;
    bool drift = false;
    if (mode == LUMIDOR_LANSCAPE || mode == LUMIDOR_PORTRAIT) {
        // Drift is watched across the sweep: x in portrait, y in landscape. The value is the
        // negated total, so with H = 480 a landscape total.y of 49 gives -49 and asks for
        // MOVE_TO_UP.
        const int32_t v = mode == LUMIDOR_PORTRAIT ? o.x : o.y;
        if (v < -(H / 10)) {
            res = MOVE_TO_UP;
            drift = true;
        } else if (v > H / 10) {
            res = MOVE_TO_DOWN;
            drift = true;
        }
    }
    // A drift hint takes precedence over the speed warning. The masked comparison is true just
    // when all three bits of 0x8180 are set in the code.
    if (!drift && ((uint32_t(res) & 0x8180u) > 0x8100u || res == KVNE_ERR_TOO_FAST)) {
        ZVT_LOGE("KVNE_SelectFrames res = 0x%x, too fast !\n", unsigned(res));
        res = MOVE_TOO_FAST;
    }

    ZVT_LOGE("pTrackParameter->fSumThetaZ  %5f !\n", double(T->fSumThetaZ));
    // Rotation replaces both the drift hint and the speed warning, since the selection rules
    // refuse frames at this angle anyway.
    if (std::fabs(T->fSumThetaZ) >= 20.0f && L->i32CurDirection >= KVNE_DIR_UNKNOWN &&
        L->i32CurDirection <= KVNE_DIR_Y_POS) {
        res = DEVICE_ROTATE;
    }

    const QimrPoint last = T->ptFrameOffset;
    // Counts frames in a row that moved at most 2 pixels on both axes. One larger movement starts
    // the count again at 0.
    if (std::abs(last.x) <= 2 && std::abs(last.y) <= 2) {
        ++L->i32StableCount;
    } else {
        L->i32StableCount = 0;
    }
    // A third of the height is the limit on both axes. At H = 480 a frame that moved 160 pixels or
    // more in one go is reported here.
    if (std::abs(last.x) >= H / 3 || std::abs(last.y) >= H / 3) res = EXTERN_THRESHOLD;

    const QimrImage& R = e->TrackSizeResultImage;
    // The share of the image size that the drift may reach. A margin of 0.25 gives 0.75, so at H =
    // 480 a landscape sweep is abnormal from 360 pixels on.
    const float keep = 1.0f - e->fAbnormalMargin;
    const uint32_t flags = L->u32ModeFlags;
    if (mode == LUMIDOR_LANSCAPE) {
        if (float(std::abs(total.y)) >= float(H) * keep) {
            // Leaving the result area counts as abnormal too. With W = 320 and a result width of
            // 1000, a two-sided sweep may go 660 pixels either way and a one-sided one 1160.
            res = ABNORMAL_OFFSET;
        } else if ((flags & KVNE_MODE_TWO_SIDES) && std::abs(total.x) > (W + R.i32Width) / 2) {
            res = ABNORMAL_OFFSET;
        } else if ((flags & (KVNE_MODE_ONE_SIDE_0 | KVNE_MODE_ONE_SIDE_1)) && std::abs(total.x) > R.i32Width + W / 2) {
            res = ABNORMAL_OFFSET;
        }
    } else if (mode == LUMIDOR_PORTRAIT) {
        // The same limits for portrait, with x as the drift axis and the heights setting how far
        // the sweep may go.
        if (float(std::abs(total.x)) >= float(W) * keep) {
            res = ABNORMAL_OFFSET;
        } else if ((flags & KVNE_MODE_TWO_SIDES) && std::abs(total.y) > (H + R.i32Height) / 2) {
            res = ABNORMAL_OFFSET;
        } else if ((flags & (KVNE_MODE_ONE_SIDE_0 | KVNE_MODE_ONE_SIDE_1)) &&
                   std::abs(total.y) > R.i32Height + H / 2) {
            res = ABNORMAL_OFFSET;
        }
    }

    // For the first frame the code from the face check replaces whatever the steps above found, as
    // there is no motion yet to give guidance on.
    if (e->i32FrameNumber == 0) {
        if (e->pFaceCheckParam) e->pFaceCheckParam->i32MaxCanthus = -1;
        res = KVNE_CheckFirstFace(e->pFaceCheckParam, pTrackImage, mode, e->szTimeStamp, 0, 0, 1);
    }
    // Later checks overwrite earlier ones, so their order is their priority: an abnormal offset
    // hides a large jump, which hides rotation, which hides drift and speed. Moving a block
    // changes what the user is told.
    return res;
}

}  // extern "C"
