// Frame intake on the host's thread: the offered rotation becomes angles and a place on the
// capture-target rings, the frame is queued to the worker (started by the first one), and a
// refused frame's selection is taken back.
#include <cmath>
#include <cstring>

#include "StitchEngine/ZVT/stitch_engine_internal.h"
#include "StitchEngine/ZVT/stitch_log.h"

namespace {

constexpr const char* kModule = "StitchEngine/ZVT/ZVTEngine";

// P * M * P with P = [[0, 1, 0], [1, 0, 0], [0, 0, -1]]: the engine's axes from the interface's.
MTMMatrix3 swap_axes(const MTMMatrix3& M) {
    const double* m = M.m;
    // P is its own inverse and has determinant 1, so a rotation stays a rotation, the identity
    // maps to itself and a second call restores the input. Rows and columns 0 and 1 trade places
    // and axis 2 flips sign: entry (0,2) becomes -m[5], while (2,2) is negated twice and stays
    // m[8].
    return MTMMatrix3{{m[4], m[3], -m[5], m[1], m[0], -m[2], -m[7], -m[6], m[8]}};
}

MTMMatrix3 widen(const float R[9]) {
    MTMMatrix3 d{};
    for (int i = 0; i < 9; ++i) d.m[i] = double(R[i]);
    return d;
}

// Holds the lock for the enclosing scope, so early returns release it too.
struct Guard {
    explicit Guard(SynVariable* l) : lock(l) { LockSynVariable(lock); }
    ~Guard() { UnLockSynVariable(lock); }
    SynVariable* lock;
};

}  // namespace

extern "C" {

int32_t DRML_SelectFrames(DRML_Context* ctx, int32_t i32SelectFlag, const float R[9], int32_t* pSelected,
                          int32_t* pCount, PSMTargetState* targets) {
    if (!ctx || !R || !pSelected || !pCount || !targets) {
        YRN_LOG_AT(kModule, "Null pointer");
        return MERR_INVALID_PARAM;
    }
    // A worker failure is not reported here: the call succeeds with nothing selected and leaves
    // *pCount alone. DRML_AddImage is the one that returns the error.
    if (ctx->i32WorkerError != MERR_NONE) {
        *pSelected = 0;
        return MERR_NONE;
    }
    ctx->i32SelectFlag = i32SelectFlag;
    // The pointer is kept, not the contents: DRML_SelectUndo writes through it later, so the
    // caller's target state must outlive this call.
    ctx->pTargetState = targets;
    std::memcpy(ctx->afInputRotation, R, sizeof ctx->afInputRotation);
    *pSelected = 1;

    float triple[3];
    // bVert decides which matrix entries the three angles are read from. For an identity R the
    // first angle is -pi/2 without bVert and zero with it, so angles from the two modes must not
    // be mixed.
    if (!ctx->bVert) {
        triple[0] = float(std::atan2(-double(R[4]), double(R[1])));
        triple[1] = float(std::atan2(double(R[6]), double(R[8])));
        triple[2] = float(std::asin(double(R[7])));
    } else {
        triple[0] = float(std::atan2(-double(R[7]), double(R[8])));
        triple[1] = float(std::atan2(-double(R[3]), double(R[0])));
        triple[2] = float(std::asin(double(R[6])));
    }
    // The first selection, or the first after an undo back to zero frames, makes this R the
    // reference that later frames are measured against.
    if (ctx->i32SelectCalls == 0) {
        {
            Guard g(&ctx->lock);
            ctx->i32Count = 0;
        }
        *pCount = 0;
        targets->i32Matched = 0;
        ctx->afOffsetAccumulators[0] = ctx->afOffsetAccumulators[1] = 0.0f;
        const MTMMatrix3 Rd = widen(R);
        // A rotation's transpose is its inverse, so the product below is the identity for the
        // reference frame itself.
        YRN_MTMMatrixTranspose(&ctx->mReferenceInverse, &Rd);
        std::memcpy(ctx->afReferenceAngles, triple, sizeof triple);
        for (int i = 0; i < 3; ++i) ctx->afCurrentDelta[i] = ctx->afPreviousDelta[i] = 0.0f;
    }
    ctx->i32SelectCalls += 1;
    const MTMMatrix3 Rd = widen(R);
    YRN_MTMMatrixMultiple(&ctx->mCurrentRelativeRotation, &ctx->mReferenceInverse, &Rd);

    float delta[3];
    YRN_SFMSmoothInputAngle(ctx, triple, ctx->afReferenceAngles, delta);
    // Once frame infos exist, the angles are taken relative to those stored for frame 0.
    if (ctx->pFrameInfos)
        for (int i = 0; i < 3; ++i) delta[i] -= ctx->pFrameInfos[0].afAngles[i];
    YRN_PSMGetTargetPointers(targets, &ctx->targetRings, *pSelected, delta, ctx);

    // The count rises only after the target search, so during that search i32Count is still the
    // zero-based slot of this frame. DRML_AddImage relies on this numbering and fills slot
    // i32Count - 1.
    Guard g(&ctx->lock);
    ctx->i32Count += 1;
    *pCount = ctx->i32Count;
    return MERR_NONE;
}

int32_t DRML_AddImage(DRML_Context* ctx, QimrImage* frame, const float R[9], const int32_t offsets[2]) {
    if (!ctx || !frame || !R || !offsets) {
        YRN_LOG_AT(kModule, "Null pointer!");
        return MERR_INVALID_PARAM;
    }
    if (const int32_t err = ctx->i32WorkerError; err != MERR_NONE) return err;
    const int32_t count = ctx->i32Count;
    // A frame is taken only if a selection is still waiting for it. With count 3 and 2 queued it
    // goes to slot 2; with 3 queued it is ignored, yet the call returns MERR_NONE. Count 0 stops
    // here as well, which keeps the slot index below from becoming -1.
    if (ctx->i32Queued >= count || count > DRML_MAX_CAPTURES - 1 || count > ctx->nMaxImageCount) {
        YRN_LOG_AT(kModule, "value [%d, %d, %d]", int(ctx->i32Queued), int(count), DRML_MAX_CAPTURES);
        return MERR_NONE;
    }
    if (!ctx->pImageEvent) {
        ctx->pImageEvent = YRN_MEventCreate(0);
        if (!ctx->pImageEvent) {
            YRN_LOG_AT(kModule, "Fails to create event!");
            return 5;
        }
    }
    // State 1 covers the intake and becomes 2 once the frame is queued. The old value is kept so
    // that a refusal can put it back.
    const int32_t previousState = ctx->i32State.exchange(1);
    if (frame->i32Width != ctx->i32Width || frame->i32Height != ctx->i32Height ||
        frame->u32PixelFormat != ctx->u32PixelFormat || !frame->ppu8Plane[0]) {
        YRN_LOG_AT(kModule, "Wrong format!");
        YRN_LOG_AT(kModule, "value [%d]", MERR_INVALID_PARAM);
        ctx->i32State = previousState;
        return MERR_INVALID_PARAM;
    }
    const int32_t k = count - 1;
    // Only the pointer is stored, so the image must stay valid after this call returns.
    ctx->apImages[k] = frame;
    const MTMMatrix3 Rd = widen(R);
    MTMMatrix3 rel;
    YRN_MTMMatrixMultiple(&rel, &ctx->mReferenceInverse, &Rd);
    // This rotation comes from the R passed here, whereas the record below uses the one computed
    // at selection, or an exact identity for frame 0.
    ctx->pFrameInfos[k].mInputRotation = swap_axes(rel);
    if (k == 0) {
        YRN_MTMMatrixIdentity(&ctx->pRecords[k].mInputRotation);
    } else {
        ctx->pRecords[k].mInputRotation = swap_axes(ctx->mCurrentRelativeRotation);
    }
    ctx->aOffsets[k] = DRML_Offset{offsets[0], offsets[1]};

    const bool first = ctx->hWorkerThread == 0;
    // Slot k is filled before the counter rises and the event is signalled; a worker already
    // running could otherwise meet a half-written slot.
    ctx->i32Queued += 1;
    ctx->i32State = 2;
    YRN_MEventSignal(ctx->pImageEvent);
    if (!first) return MERR_NONE;

    auto* arg = static_cast<DRML_WorkerArg*>(MMemAlloc_EX(ctx->pWorkPool, sizeof(DRML_WorkerArg)));
    MEvent done = arg ? YRN_MEventCreate(0) : nullptr;
    // Without the argument block or its event no worker can start, so the counter, state and image
    // pointer return to their values from before the frame was queued.
    if (!arg || !done) {
        if (arg) MMemFree_EX(ctx->pWorkPool, arg);
        // The frame is not queued: the selection is undone by the caller.
        ctx->i32Queued -= 1;
        ctx->i32State = previousState;
        ctx->apImages[k] = nullptr;
        if (!arg) {
            YRN_LOG_AT(kModule, "No memory [%d]!", int(sizeof(DRML_WorkerArg)));
            return MERR_NO_MEMORY;
        }
        YRN_LOG_AT(kModule, "Fails to create event!");
        return 5;
    }
    *arg = DRML_WorkerArg{ctx, done, ctx->pImageEvent};
    ctx->pWorkerArg = arg;
    // A nonzero handle makes later calls return right after signalling, so one worker serves the
    // following frames.
    ctx->hWorkerThread = YRN_MThreadCreate(AddImageLoopThread, arg);
    if (ctx->hWorkerThread == 0) {
        // The frame stays queued: the next frame tries to start the worker again, and whatever no
        // worker takes is aligned by the stitch.
        YRN_LOG_AT(kModule, "Fails to create thread!");
        YRN_MEventDestroy(done);
        MMemFree_EX(ctx->pWorkPool, arg);
        ctx->pWorkerArg = nullptr;
    }
    return MERR_NONE;
}

// Takes back the latest selection, whether or not its image was queued. With three frames
// selected, k is 2 and the count drops to 2.
int32_t DRML_SelectUndo(DRML_Context* ctx, int32_t* pCount) {
    if (!ctx || !pCount) return MERR_INVALID_PARAM;
    if (ctx->i32Count <= 0) return 5;
    int32_t k;
    {
        Guard g(&ctx->lock);
        k = ctx->i32Count - 1;
        ctx->i32Count = k;
        *pCount = k;
        PSMTargetPointersCircle& rings = ctx->targetRings;
        PSMTargetState* t = ctx->pTargetState;
        // Frees a target for selection again. Pairs outside the rings are ignored, and states
        // other than next or taken are left as they are.
        const auto reopen = [&](PSMTargetPair p) {
            if (!rings.ppu8States || p.i32Ring < 0 || p.i32Ring >= rings.i32RingCount || p.i32Target < 0 ||
                p.i32Target >= rings.pi32Counts[p.i32Ring])
                return;
            uint8_t& s = rings.ppu8States[p.i32Ring][p.i32Target];
            if (s == PSM_TARGET_NEXT || s == PSM_TARGET_TAKEN) s = PSM_TARGET_OPEN;
        };
        if (t && k < DRML_MAX_CAPTURES) {
            reopen(t->aPlacements[k]);
            // This must run before the list is overwritten below, since i32NextCount and
            // aNextPairs still describe the candidates of the selection being undone.
            for (int32_t i = 0; i < t->i32NextCount && i < PSM_MAX_NEXT; ++i) reopen(rings.aNextPairs[i]);
            DRML_FrameInfo& info = ctx->pFrameInfos[k];
            if (k > 0) {
                for (int32_t i = 0; i < PSM_MAX_NEXT; ++i) {
                    t->aNextPoints[i] = info.aNextTargets[i];
                    rings.aNextPairs[i] = info.aNextPairs[i];
                }
                t->i32NextCount = info.i32NextCount;
            } else {
                for (int32_t i = 0; i < PSM_MAX_NEXT; ++i) {
                    t->aNextPoints[i] = PSMVec3d{};
                    rings.aNextPairs[i] = PSMTargetPair{};
                }
                t->i32NextCount = 0;
                // With no frame left, target 0 of the middle ring becomes the starting candidate
                // again.
                rings.aNextPairs[0] = PSMTargetPair{0, rings.i32MiddleRing};
                if (rings.ppu8States) rings.ppu8States[rings.i32MiddleRing][0] = PSM_TARGET_NEXT;
            }
            t->i32Matched = -1;
            info.i32NextCount = 0;
        }
        const int32_t queued = ctx->i32Queued;
        // If the undone frame was already queued, its index goes on the undo list and the queue
        // shrinks to k. With 3 queued and k = 2, index 2 is listed and 2 remain; with only 2
        // queued there is nothing to withdraw.
        if (k <= queued - 1) {
            for (int32_t i = queued - 1; i >= k && ctx->i32UndoCount < DRML_MAX_CAPTURES; --i)
                ctx->ai32UndoList[ctx->i32UndoCount++] = i;
            ctx->i32Queued = k;
        }
    }
    // Makes the next DRML_SelectFrames call start over with a new reference rotation.
    if (k == 0) ctx->i32SelectCalls = 0;
    return MERR_NONE;
}

}  // extern "C"
