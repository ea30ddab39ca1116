// The engine's parts (sweep state, track part, stitch part) and the release of the parts and the
// engine. Each part is allocated from its own manager, which its release destroys.
#include <atomic>
#include <cstring>

#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_engine.h"
#include "zvt_face_detect.h"
#include "zvt_image.h"

namespace {

// A null manager stands for the C heap, so there is nothing to destroy. Whatever was allocated
// from the manager must be freed before this call, the record that holds the handle included.
void destroy_manager(MMemMgr mgr) {
    if (mgr) MMemMgrDestroy(mgr);
}

// Capture targets of both units; MERR_NO_MEMORY when an array cannot be had.
int32_t init_target_points(KVNELumidorParameter* p, int32_t c, int32_t sx, int32_t sy, MMemMgr mgr) {
    // Any other mode is refused before an array is allocated, so the code below can treat "not
    // landscape" as portrait.
    if (p->i32DeviceMode != LUMIDOR_LANSCAPE && p->i32DeviceMode != LUMIDOR_PORTRAIT) {
        ZVT_LOGE("i32DeviceMode error !\n");
        return MERR_INVALID_PARAM;
    }
    const bool landscape = p->i32DeviceMode == LUMIDOR_LANSCAPE;
    // Returns a zeroed array, or null both for a count below 1 and for a failed allocation.
    // Callers therefore test the count first, so that an empty list is not taken for a lack of
    // memory.
    auto alloc = [mgr](int32_t n) -> QimrPoint* {
        if (n < 1) return nullptr;
        void* m = MMemAlloc(mgr, uint32_t(n) * uint32_t(sizeof(QimrPoint)));
        if (m) std::memset(m, 0, size_t(n) * sizeof(QimrPoint));
        return static_cast<QimrPoint*>(m);
    };
    KVNELumidorUnit* u1 = &p->stUnit1;
    KVNELumidorUnit* u2 = &p->stUnit2;
    // Two sides wins over the one-side flags when several are set. With none of the three flags no
    // array is made, and the units keep the zero counts their caller gave them.
    if (p->u32ModeFlags & KVNE_MODE_TWO_SIDES) {
        const int32_t half = c / 2;
        u1->i32TargetCount = u2->i32TargetCount = half;
        if (half > 0) {
            u1->pptTargets = alloc(half);
            u2->pptTargets = alloc(half);
            if (!u1->pptTargets || !u2->pptTargets) {
                ZVT_LOGE("Alloc memory error. \n");
                return MERR_NO_MEMORY;
            }
        }
        // Targets run outward from the start, which has no entry of its own. With c = 7 and sx =
        // 100, half is 3: in landscape unit 1 gets x = 100, 200, 300 and unit 2 gets -100, -200,
        // -300, both with the same y. In portrait the units share x and differ in the sign of y.
        for (int32_t k = 1; k <= half; ++k) {
            if (landscape) {
                u1->pptTargets[k - 1] = {k * sx, k * sy};
                u2->pptTargets[k - 1] = {-k * sx, k * sy};
            } else {
                u1->pptTargets[k - 1] = {k * sx, -k * sy};
                u2->pptTargets[k - 1] = {k * sx, k * sy};
            }
        }
    } else if (p->u32ModeFlags & (KVNE_MODE_ONE_SIDE_0 | KVNE_MODE_ONE_SIDE_1)) {
        // One sweep over the whole range has c - 1 targets, numbered from 1 - h. With c = 8, h is
        // 4 and the step factors run from -3 to 3, with zero in the middle. With c = 7, h is 3 and
        // they run from -2 to 3.
        const int32_t n = c - 1, h = c / 2;
        u1->i32TargetCount = n;
        if (n > 0) {
            u1->pptTargets = alloc(n);
            if (!u1->pptTargets) {
                ZVT_LOGE("Alloc memory error. \n");
                return MERR_NO_MEMORY;
            }
        }
        // KVNE_MODE_ONE_SIDE_0 is tested first and so decides when both one-side flags are set. It
        // fills unit 1 alone and leaves unit 2 without targets.
        if (p->u32ModeFlags & KVNE_MODE_ONE_SIDE_0) {
            for (int32_t k = 0; k < n; ++k) {
                // In portrait y runs against x: h - 1 - k is the negative of k + 1 - h.
                u1->pptTargets[k] = landscape ? QimrPoint{(k + 1 - h) * sx, (k + 1 - h) * sy}
                                              : QimrPoint{(k + 1 - h) * sx, (h - 1 - k) * sy};
            }
        } else {
            // On this side unit 2 receives the targets. Unit 1 keeps an array of the same count,
            // whose points stay at the zeros written by alloc.
            u2->i32TargetCount = n;
            if (n > 0) {
                u2->pptTargets = alloc(n);
                // The array of unit 1 stays allocated on this return. The caller frees it through
                // free_targets.
                if (!u2->pptTargets) {
                    ZVT_LOGE("Alloc memory error. \n");
                    return MERR_NO_MEMORY;
                }
            }
            for (int32_t k = 0; k < n; ++k) {
                // Here landscape is the case with opposed axes: x falls from h - 1 while y rises
                // from 1 - h. With c = 8 the first point is (3 * sx, -3 * sy) and the last is (-3
                // * sx, 3 * sy).
                u2->pptTargets[k] = landscape ? QimrPoint{(h - 1 - k) * sx, (k + 1 - h) * sy}
                                              : QimrPoint{(k + 1 - h) * sx, (k + 1 - h) * sy};
            }
        }
    }
    return MERR_NONE;
}

// Frees through hLumidorBuffer, so the arrays must have come from that same manager. Clearing the
// pointers lets it run twice on one record, which happens when the setup fails and KVNE_Release
// then releases the part. The target counts are left as they were.
void free_targets(KVNELumidorParameter* p) {
    KVNELumidorUnit* units[] = {&p->stUnit1, &p->stUnit2};
    for (KVNELumidorUnit* u : units) {
        if (u->pptTargets) MMemFree(p->hLumidorBuffer, u->pptTargets);
        u->pptTargets = nullptr;
    }
}

}  // namespace

extern "C" {

ZVT_API int32_t KVNE_GetOpticalflowPoint(const TKLRTracker* pTracker, QimrPointF* pOut, int32_t* pCount) {
    return TKLR_GetTrackPoint(pTracker, pOut, pCount);
}

ZVT_API int32_t KVNE_SetOpticalflowDirection(TKLRTracker* pTracker, int32_t i32Direction) {
    return TKLR_SetDirection(pTracker, i32Direction);
}

ZVT_API int32_t KVNE_DestroyOpticalflow(TKLRTracker** phTracker, MMemMgr hMemMgr) {
    return TKLR_DestroyTracker(phTracker, hMemMgr);
}

// Expects a new record whose hLumidorBuffer is already set and equals hMem: the targets are
// allocated from hMem but freed through hLumidorBuffer. The units are cleared without releasing
// what they hold, so a record in use has to be released first.
ZVT_API int32_t KVNE_InitialLumidorParameter(KVNELumidorParameter* pLumidor, KVNEModuleParam* pParam,
                                             int32_t i32CaptureCount, int32_t i32StepX, int32_t i32StepY,
                                             MMemMgr hMem) {
    if (!pLumidor || !pParam) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    pLumidor->i32DeviceMode = pParam->i32DeviceMode;
    pLumidor->u32ModeFlags = pParam->u32ModeFlags;
    pLumidor->i32FirstDirection = pLumidor->i32CurDirection = pParam->i32FixedDirection;
    pLumidor->bStartUnit = pLumidor->bSecondSide = 0;
    std::memset(&pLumidor->stUnit1, 0, sizeof pLumidor->stUnit1);
    std::memset(&pLumidor->stUnit2, 0, sizeof pLumidor->stUnit2);
    // This has to follow the two memsets, which would wipe the handle. ReleaseLumidorUnits later
    // gives the unit images back through it.
    pLumidor->stUnit1.hUnitBuffer = pLumidor->stUnit2.hUnitBuffer = hMem;
    pLumidor->stUnit1.i32UnitDirection = pLumidor->stUnit2.i32UnitDirection = KVNE_DIR_UNKNOWN;
    pLumidor->i32CaptureCount = i32CaptureCount;
    pLumidor->i32SelectCount = pLumidor->nFinishCaptureCount = pLumidor->i32StableCount = 0;
    // Reads the device mode and the mode flags from the record, so both must be stored before this
    // call. The targets use the steps as passed in, not the scaled steps stored below.
    const int32_t res = init_target_points(pLumidor, i32CaptureCount, i32StepX, i32StepY, hMem);
    if (res != MERR_NONE) {
        ZVT_LOGE("dbgInitialLumidorParameter dbgInitTargetPointCapture return error !\n");
        // With two arrays to allocate, the first may exist when the second fails. Freeing here
        // leaves the record without targets.
        free_targets(pLumidor);
        return res;
    }
    // Dividing by the thumbnail scale turns a step in thumbnail pixels into one in track pixels: a
    // step of 30 at scale 0.25 is stored as 120. A scale of zero, below zero or NaN fails the
    // comparison and stores 0, so there is no division by zero.
    const float s = pParam->fThumbScale;
    pLumidor->i32StepX = s > 0.0f ? zvt::sat_i32(float(i32StepX) / s) : 0;
    pLumidor->i32StepY = s > 0.0f ? zvt::sat_i32(float(i32StepY) / s) : 0;
    return MERR_NONE;
}

// Gives back only the images of a unit. The unit is embedded in the sweep record and its target
// array belongs to free_targets, so neither is freed here.
ZVT_API void ReleaseLumidorUnits(KVNELumidorUnit* pUnit) {
    if (!pUnit) return;
    if (pUnit->pUnitImage) MPL_ReleaseMatrix(&pUnit->pUnitImage, pUnit->hUnitBuffer);
    // The pending image is released only when the count and the first plane agree that it holds
    // pixels. The count is then set to zero, so another call does not release it again.
    if (pUnit->i32PendingCount > 0 && pUnit->PendingImage.ppu8Plane[0]) {
        MPL_ReleasePixelBuffer(&pUnit->PendingImage, pUnit->hUnitBuffer);
    }
    pUnit->i32PendingCount = 0;
}

// A null handle behind a valid address counts as already released and succeeds. The caller's
// pointer is cleared at the end, so a repeated release does nothing.
ZVT_API int32_t KVNE_ReleaseLumidorParameter(KVNELumidorParameter** ppLumidor) {
    if (!ppLumidor) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    KVNELumidorParameter* p = *ppLumidor;
    if (!p) return MERR_NONE;
    // Unit images and target arrays go first, because both are reached through the record and live
    // in its manager.
    ReleaseLumidorUnits(&p->stUnit1);
    ReleaseLumidorUnits(&p->stUnit2);
    free_targets(p);
    // The handle is copied out because the record that stores it is freed on the next line. The
    // record is itself a block of this manager, so the order must stay: free the record, then
    // destroy the manager.
    const MMemMgr mgr = p->hLumidorBuffer;
    MMemFree(mgr, p);
    destroy_manager(mgr);
    *ppLumidor = nullptr;
    return MERR_NONE;
}

// Needs hTrackBuffer set and a zeroed record, since a non-null sensor state is taken as already
// allocated. On failure it returns with whatever it has obtained still in the record;
// KVNE_ReleaseTrackParameter then gives it back.
ZVT_API int32_t KVNE_InitialTrackParameter(KVNETrackParameter* pTrack, KVNEModuleParam* pParam) {
    if (!pTrack || !pParam) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    pTrack->ptFrameOffset = pTrack->ptSelectOffset = pTrack->ptTotalOffset = QimrPoint{0, 0};
    pTrack->fptOffsetCarry = QimrPointF{0.0f, 0.0f};
    const uint32_t res = MPL_InitializeMatrix(&pTrack->TrackImage, pParam->u32SrcPixelFormat, pParam->i32TrackWidth,
                                              pParam->i32TrackHeight, pParam->i32TrackWidth, nullptr, 1, 1,
                                              pTrack->hTrackBuffer);
    if (res != MERR_NONE) {
        ZVT_LOGE("Initial TrackImage return error !\n");
        return int32_t(res);
    }
    ZVT_LOGE("pTrackParameter->TrackImage[%d %d]. \n", pTrack->TrackImage.i32Width, pTrack->TrackImage.i32Height);
    pTrack->u32TrackFlags = 2;
    pTrack->NDKSensor.i32Period = 10;
    // A state block that is already present is reused. The memset below runs in both cases, so an
    // old block starts from the same values as a new one.
    if (!pTrack->NDKSensor.pState) {
        pTrack->NDKSensor.pState = static_cast<SensorState*>(MMemAlloc(pTrack->hTrackBuffer, SENSOR_STATE_BLOCK_SIZE));
        if (!pTrack->NDKSensor.pState) {
            ZVT_LOGE("Alloc memory error. \n");
            return MERR_NO_MEMORY;
        }
    }
    std::memset(pTrack->NDKSensor.pState, 0, SENSOR_STATE_BLOCK_SIZE);
    // The non-zero defaults must come after the memset. They are in place before the sensor thread
    // starts, so that it does not meet a half-filled state.
    pTrack->NDKSensor.pState->i32Lead = 1;
    pTrack->NDKSensor.pState->i32StateCode = SENSOR_STATE_UNKNOWN;
    pTrack->NDKSensor.pState->i32Reserved = 0;
    pTrack->NDKSensor.pState->fReserved = 1.0f;
    pTrack->i32SensorOrientation = pParam->i32SensorOrientation;
    const uint32_t start = gettime();
    // Started as the last step that changes the record: no later step can fail and return with the
    // thread running.
    run_thread_sensor(&pTrack->NDKSensor, GYRO_CMD_START);
    // The unsigned difference stays right when the millisecond counter wraps between the two
    // readings. It measures how long the start call took to return.
    ZVT_LOGE("Initial sensor time %d ms. \n", int32_t(gettime() - start));
    // The new thread may be setting the queue up right now: read it as the reader writes it.
    ASensorEventQueue* const queue = std::atomic_ref<ASensorEventQueue*>(pTrack->NDKSensor.sensorEventQueue).load();
    ZVT_LOGE("pTrackParameter->NDKSensor.sensorEventQueue = 0x%x !\n", unsigned(reinterpret_cast<uintptr_t>(queue)));
    return MERR_NONE;
}

// Also handles a record whose setup stopped halfway: each resource is tested before it is given
// back, which relies on the record having been zeroed when it was made.
ZVT_API int32_t KVNE_ReleaseTrackParameter(KVNETrackParameter** ppTrack) {
    if (!ppTrack) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    KVNETrackParameter* p = *ppTrack;
    if (!p) return MERR_NONE;
    const MMemMgr mgr = p->hTrackBuffer;
    // The stop must precede every free below, because the sensor was given the address of
    // NDKSensor inside this record and uses pState. It is also sent when the setup failed before
    // the start, so run_thread_sensor has to accept a stop without an earlier start.
    run_thread_sensor(&p->NDKSensor, GYRO_CMD_STOP);
    if (p->NDKSensor.pState) MMemFree(mgr, p->NDKSensor.pState);
    p->NDKSensor.pState = nullptr;
    if (p->TrackImage.ppu8Plane[0]) MPL_ReleasePixelBuffer(&p->TrackImage, mgr);
    if (p->FirstTrackImage.ppu8Plane[0]) MPL_ReleasePixelBuffer(&p->FirstTrackImage, mgr);
    // The tracker is destroyed with the part's manager, so this must happen while that manager
    // still exists.
    if (p->pTracker) KVNE_DestroyOpticalflow(&p->pTracker, mgr);
    MMemFree(mgr, p);
    destroy_manager(mgr);
    *ppTrack = nullptr;
    return MERR_NONE;
}

// Derives the stitch sizes from the track size alone and allocates nothing, which is why the
// matching release has only the record to free.
ZVT_API int32_t KVNE_InitialStitchParameter(KVNEStitchParameter* pStitch, KVNEModuleParam* pParam) {
    if (!pStitch || !pParam) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const int32_t tW = pParam->i32TrackWidth, tH = pParam->i32TrackHeight;
    pStitch->i32Direction = pParam->i32FixedDirection;
    pStitch->i32TrackWidth = tW;
    pStitch->i32TrackHeight = tH;
    // The division comes first on purpose of the result: margins are whole multiples of 16, near
    // two fifths of the side. A height of 480 gives 12 * 16 = 192, and so does 500. A side under
    // 40 gives a margin of 0.
    pStitch->i32MarginY = (tH / 40) * 16;
    pStitch->i32MarginX = (tW / 40) * 16;
    // The band grows in steps of 32 and never falls below 32. A height of 480 gives 1 * 32 = 32
    // and 960 gives 2 * 32 = 64; a height under 448 divides to 0 and takes the minimum.
    pStitch->i32MatchBandY = (tH / 448) * 32 > 32 ? (tH / 448) * 32 : 32;
    pStitch->i32MatchBandX = (tW / 640) * 32 > 32 ? (tW / 640) * 32 : 32;
    pStitch->i32BlendWidth = 8;
    pStitch->i32BlendHeight = 8;
    return MERR_NONE;
}

ZVT_API int32_t KVNE_ReleaseStitchParameter(KVNEStitchParameter** ppStitch) {
    if (!ppStitch) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    KVNEStitchParameter* p = *ppStitch;
    if (!p) return MERR_NONE;
    // As in the other parts, the handle is read before the record that contains it is freed.
    const MMemMgr mgr = p->hStitchBuffer;
    MMemFree(mgr, p);
    destroy_manager(mgr);
    *ppStitch = nullptr;
    return MERR_NONE;
}

// Needs hFaceBuffer set beforehand, since the face engine is created from that manager.
ZVT_API int32_t KVNE_InitialFaceCheckParameter(KVNEFaceCheckParameter* pFace, KVNEModuleParam* pParam) {
    if (!pFace || !pParam) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // The value -1 means that no distance has been measured. The outline fit stores a distance
    // only when it is larger than the current one, and a measured distance is at least 0, so the
    // first one replaces it.
    pFace->i32MaxCanthus = pFace->i32MaxCanthus2 = -1;
    pFace->i32FaceStateCode = 0;
    const int32_t res = HVX_InitialFaceEngine(pFace->hFaceBuffer, &pFace->hFaceEngine, 8, 8, 5);
    if (res != MERR_NONE) {
        ZVT_LOGE("dbgHVX_InitialFaceEngine return error !\n");
        // Clearing the handle keeps KVNE_ReleaseFaceCheckParameter from closing an engine whose
        // creation failed.
        pFace->hFaceEngine = nullptr;
        return res;
    }
    return MERR_NONE;
}

ZVT_API int32_t KVNE_ReleaseFaceCheckParameter(KVNEFaceCheckParameter** ppFace) {
    if (!ppFace) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    KVNEFaceCheckParameter* p = *ppFace;
    if (!p) return MERR_NONE;
    const MMemMgr mgr = p->hFaceBuffer;
    // The engine is closed before the record and the manager go, because it works with memory from
    // that manager.
    if (p->hFaceEngine) HVX_UninitialFaceEngine(mgr, p->hFaceEngine);
    p->hFaceEngine = nullptr;
    MMemFree(mgr, p);
    destroy_manager(mgr);
    *ppFace = nullptr;
    return MERR_NONE;
}

// All four addresses are required, even without a face part: such a caller passes the address of a
// null pointer. Null parts are skipped, which lets KVNE_InitialModule use this to undo a partial
// setup. The results of the single releases are not passed on.
ZVT_API int32_t KVNE_Release(KVNELumidorParameter** ppLumidor, KVNETrackParameter** ppTrack,
                             KVNEStitchParameter** ppStitch, KVNEFaceCheckParameter** ppFace) {
    if (!ppLumidor || !ppTrack || !ppStitch || !ppFace) {
        ZVT_LOGE("Protect handle error.");
        return MERR_INVALID_PARAM;
    }
    if (*ppLumidor) KVNE_ReleaseLumidorParameter(ppLumidor);
    if (*ppTrack) KVNE_ReleaseTrackParameter(ppTrack);
    if (*ppStitch) KVNE_ReleaseStitchParameter(ppStitch);
    if (*ppFace) KVNE_ReleaseFaceCheckParameter(ppFace);
    return MERR_NONE;
}

// Builds the sweep, track, stitch and face parts in that order, each only if the ones before
// succeeded. The parts are kept in locals and handed out together at the end, so the caller
// receives either a complete set or nulls.
ZVT_API int32_t KVNE_InitialModule(KVNEModuleParam* pParam, int32_t i32CaptureCount, int32_t i32StepX,
                                   int32_t i32StepY, KVNELumidorParameter** ppLumidor, KVNETrackParameter** ppTrack,
                                   KVNEStitchParameter** ppStitch, KVNEFaceCheckParameter** ppFace) {
    int32_t res = MERR_NONE;
    ZVT_LOGE("dbgKVNE_Initial 1, res = %d. \n", res);
    // A null ppFace is allowed and means that no face part is wanted.
    if (!pParam || !ppLumidor || !ppTrack || !ppStitch) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // The tracker takes widths that are multiples of 4 and even heights only; a preview used at
    // factor 1 can have any size, and every frame would then be refused.
    const int32_t tW = pParam->i32TrackWidth, tH = pParam->i32TrackHeight;
    // For example 642 x 480 is refused because 642 & 3 is 2, while 640 x 480 passes.
    if (tW < 1 || tH < 1 || (tW & 3) != 0 || (tH & 1) != 0) {
        ZVT_LOGE("dbgKVNE_Initial parameter buffer and size (0x%x, %d, 0x%x, %d, 0x%x, %d), image[%d %d]. \n",
                 unsigned(reinterpret_cast<uintptr_t>(pParam->pu8LumidorBuffer)), pParam->i32LumidorBufferSize,
                 unsigned(reinterpret_cast<uintptr_t>(pParam->pu8TrackBuffer)), pParam->i32TrackBufferSize,
                 unsigned(reinterpret_cast<uintptr_t>(pParam->pu8StitchBuffer)), pParam->i32StitchBufferSize, tW,
                 tH);
        ZVT_LOGE("Protect input error.\n");
        return MERR_INVALID_PARAM;
    }
    // These start as null so that the release on failure can tell which parts were made.
    KVNELumidorParameter* lumidor = nullptr;
    KVNETrackParameter* track = nullptr;
    KVNEStitchParameter* stitch = nullptr;
    KVNEFaceCheckParameter* face = nullptr;

    // A zeroed part from its own manager (the C heap without a slice), the manager in its first field.
    auto make_part = [&res](uint8_t* slice, int32_t size, uint32_t bytes, const char* dynamicText,
                            const char* mgrText) -> void* {
        MMemMgr mgr = nullptr;
        // Without a slice the manager stays null. That is a supported choice and not an error, so
        // only a message is logged.
        if (!slice) {
            ZVT_LOGE("%s", dynamicText);
        } else {
            // The size is tested before the cast, since a negative size would become a huge
            // unsigned one. A slice with no usable size ends as MERR_NO_MEMORY.
            mgr = size > 0 ? MMemMgrCreate(slice, uint32_t(size)) : nullptr;
            if (!mgr) {
                ZVT_LOGE("%s", mgrText);
                res = MERR_NO_MEMORY;
                return nullptr;
            }
        }
        void* part = MMemAlloc(mgr, bytes);
        if (!part) {
            ZVT_LOGE("Alloc memory error. \n");
            // The manager has to go here: the caller gets only a null part and so has no handle to
            // destroy it with.
            destroy_manager(mgr);
            res = MERR_NO_MEMORY;
            return nullptr;
        }
        // Zeroing comes before the handle is stored, which it would otherwise erase. The releases
        // depend on these zeros to recognise images, states and engines that were never created.
        std::memset(part, 0, bytes);
        *static_cast<MMemMgr*>(part) = mgr;
        return part;
    };

    lumidor = static_cast<KVNELumidorParameter*>(
        make_part(pParam->pu8LumidorBuffer, pParam->i32LumidorBufferSize, sizeof(KVNELumidorParameter),
                  "dbgKVNE_InitialModule pu8LumidorBuffer use dynamic memory !", "MgrCreate hLumidorBuffer memory error.\n"));
    // A null part needs no else branch, because make_part has already put the error into res,
    // which it captures by reference.
    if (lumidor) {
        res = KVNE_InitialLumidorParameter(lumidor, pParam, i32CaptureCount, i32StepX, i32StepY,
                                           lumidor->hLumidorBuffer);
        if (res != MERR_NONE) ZVT_LOGE("dbgInitialLumidorParameter error.\n");
    }
    if (res == MERR_NONE) {
        track = static_cast<KVNETrackParameter*>(
            make_part(pParam->pu8TrackBuffer, pParam->i32TrackBufferSize, sizeof(KVNETrackParameter),
                      "dbgKVNE_InitialModule hTrackBuffer use dynamic memory !", "MgrCreate hTrackBuffer memory error.\n"));
        if (track) {
            res = KVNE_InitialTrackParameter(track, pParam);
            if (res != MERR_NONE) ZVT_LOGE("dbgInitialTrackParameter error.\n");
        }
    }
    if (res == MERR_NONE) {
        stitch = static_cast<KVNEStitchParameter*>(
            make_part(pParam->pu8StitchBuffer, pParam->i32StitchBufferSize, sizeof(KVNEStitchParameter),
                      "dbgKVNE_InitialModule hStitchBuffer use dynamic memory !", "MgrCreate hStitchBuffer memory error.\n"));
        if (stitch) {
            res = KVNE_InitialStitchParameter(stitch, pParam);
            if (res != MERR_NONE) ZVT_LOGE("dbgInitialStitchParameter error.\n");
        }
    }
    // Skipped without an error when the caller did not ask for a face part.
    if (res == MERR_NONE && ppFace) {
        face = static_cast<KVNEFaceCheckParameter*>(
            make_part(pParam->pu8FaceBuffer, pParam->i32FaceBufferSize, sizeof(KVNEFaceCheckParameter),
                      "dbgKVNE_InitialModule hFaceBuffer use dynamic memory !", "MgrCreate hFaceBuffer memory error.\n"));
        if (face) {
            // Both fields name the same manager, so hFotBuffer must not be destroyed separately.
            // The outline tracker handle hFot stays null from the zeroing, and the face checks
            // skip the outline fit until it is set.
            face->hFotBuffer = face->hFaceBuffer;
            res = KVNE_InitialFaceCheckParameter(face, pParam);
            if (res != MERR_NONE) ZVT_LOGE("dbgInitialFaceCheckParameter error.\n");
        }
    }
    if (res != MERR_NONE) {
        // Nothing stays: the track part's release stops the gyroscope thread before it goes.
        KVNE_Release(&lumidor, &track, &stitch, &face);
        *ppLumidor = nullptr;
        *ppTrack = nullptr;
        *ppStitch = nullptr;
        if (ppFace) *ppFace = nullptr;
    } else {
        *ppLumidor = lumidor;
        *ppTrack = track;
        *ppStitch = stitch;
        if (ppFace) *ppFace = face;
    }
    ZVT_LOGE("dbgKVNE_Initial 14 res = %d. \n", res);
    return res;
}

// Releases everything even past a failure (stopping would leak the rest); the first failure is returned.
ZVT_API int32_t ReleaseEngineBuffer(KVNEEngine* pEngine) {
    if (!pEngine) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (pEngine->pParallelEngine) {
        mcvParallelUninit(pEngine->pParallelEngine);
        pEngine->pParallelEngine = nullptr;
    }
    QimrImage* images[] = {&pEngine->TrackSizeResultImage, &pEngine->ThumbSrcImage,  &pEngine->ThumbResultImage,
                           &pEngine->MaskThumbImage,       &pEngine->OutputThumbImage, &pEngine->OutputCropThumbImage};
    int32_t first = MERR_NONE;
    for (QimrImage* img : images) {
        // An image without a first plane was never allocated, or has been given back, and is
        // skipped.
        if (!img->ppu8Plane[0]) continue;
        const uint32_t r = MPL_ReleasePixelBuffer(img, pEngine->hEngineBuffer);
        if (r != MERR_NONE) {
            ZVT_LOGE("MPL_ReleasePixelBuffer return error !\n");
            // Later failures are logged but do not replace the first code.
            if (first == MERR_NONE) first = int32_t(r);
        }
    }
    return first;
}

// Releases the contents, then the record, then the manager. A failure while releasing an image
// does not stop this and is not returned, since the record goes in any case.
ZVT_API int32_t KVNE_ReleaseEngine(QRBHandle* phEngine) {
    if (!phEngine) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    KVNEEngine* e = *phEngine;
    if (!e) return MERR_NONE;
    ReleaseEngineBuffer(e);
    // Read before the free below, because the handle is a field of the record.
    const MMemMgr mgr = e->hEngineBuffer;
    MMemFree(mgr, e);
    destroy_manager(mgr);
    *phEngine = nullptr;
    return MERR_NONE;
}

}  // extern "C"
