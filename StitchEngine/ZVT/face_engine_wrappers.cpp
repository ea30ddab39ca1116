// Face-engine wrappers: neither face engine locks or takes memory from a locked pool, while the
// stitch engine runs two threads on locked pools. Each wrapper carves a private area out of a
// stitch pool, runs its engine on a plain manager over it and serialises every call.
#include <cstring>
#include <type_traits>

#include "StitchEngine/ZVT/face_engine_calls.h"
#include "StitchEngine/ZVT/stitch_engine_internal.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "platform/memory_manager.h"

namespace {

// Each wrapper is one block of the caller's pool: a FaceEngineWrapper header, then the area from
// which its engine takes its memory. The detector and the tracker share create and release, with
// Kind choosing sizes and engine calls; the exported functions only forward to these or run one
// engine call under the wrapper's lock. The face-result functions at the end are separate: they
// allocate straight from the given pool and touch no wrapper.
constexpr const char* kModule = "StitchEngine/ZVT/facedetectionwarpper";
constexpr int32_t kOrientPriorityAllQuarterTurns = 8;

// The private area starts right behind the header.
constexpr uint32_t kHeaderBytes = zvt::round_up_to_granule(uint32_t(sizeof(FaceEngineWrapper)));
// Block and area sizes are separate constants, so a header that grows could push the private area
// past the block's end; these checks stop the build instead.
static_assert(kHeaderBytes + kFaceDetectorAreaBytes <= kFaceDetectorBlockBytes, "detector area fits");
static_assert(kHeaderBytes + kOutlineTrackerAreaBytes <= kOutlineTrackerBlockBytes, "tracker area fits");

enum class Kind { Detector, Tracker };

// Builds in the order block, private manager, engine, lock, and undoes the finished steps in
// reverse on failure. The caller gets either a complete wrapper or null, which is why release can
// tear down the lock unconditionally.
FaceEngineWrapper* create(PoolHeader* parent, Kind kind, int32_t scale, int32_t maxFaces) {
    const uint32_t blockBytes = kind == Kind::Detector ? kFaceDetectorBlockBytes : kOutlineTrackerBlockBytes;
    const uint32_t areaBytes = kind == Kind::Detector ? kFaceDetectorAreaBytes : kOutlineTrackerAreaBytes;
    auto* block = static_cast<uint8_t*>(MMemAlloc_EX(parent, blockBytes));
    if (!block) return nullptr;
    // Only the header is cleared; the area behind it goes to the private manager as it is.
    std::memset(block, 0, kHeaderBytes);
    auto* w = reinterpret_cast<FaceEngineWrapper*>(block);
    w->pParent = parent;
    w->hPrivate = MMemMgrCreate_ORG(block + kHeaderBytes, areaBytes);
    if (!w->hPrivate) {
        MMemFree_EX(parent, block);
        return nullptr;
    }
    void* engine = nullptr;
    bool ok = false;
    if (kind == Kind::Detector) {
        HVX_EngineHandle h = nullptr;
        ok = HVX_InitialFaceEngine(w->hPrivate, &h, kOrientPriorityAllQuarterTurns, scale, maxFaces) == MERR_NONE;
        engine = h;
    } else {
        FotHandle h = fot_create(w->hPrivate);
        ok = h != nullptr;
        engine = h;
    }
    // The lock comes last, so its failure must shut down an engine that already started, while the
    // private manager still exists.
    if (ok && InitSynVariable(&w->lock) != 0) {
        if (kind == Kind::Detector) {
            if (engine) HVX_UninitialFaceEngine(w->hPrivate, static_cast<HVX_EngineHandle>(engine));
        } else {
            FotHandle h = static_cast<FotHandle>(engine);
            fot_release(w->hPrivate, &h);
        }
        ok = false;
    }
    if (!ok) {
        MMemMgrDestroy_ORG(w->hPrivate);
        MMemFree_EX(parent, block);
        return nullptr;
    }
    w->hEngine = engine;
    return w;
}

// The kind is not read from the wrapper, so it must match the one given to create. The lock is
// destroyed without being taken: no engine call may still be running on this wrapper.
void release(FaceEngineWrapper** pw, Kind kind) {
    if (!pw || !*pw) return;
    FaceEngineWrapper* w = *pw;
    UnSynVariable(&w->lock);
    if (w->hPrivate) {
        if (w->hEngine) {
            if (kind == Kind::Detector) {
                HVX_UninitialFaceEngine(w->hPrivate, static_cast<HVX_EngineHandle>(w->hEngine));
            } else {
                FotHandle h = static_cast<FotHandle>(w->hEngine);
                fot_release(w->hPrivate, &h);
            }
            w->hEngine = nullptr;
        }
        // The manager's area lies inside the block, so the order is engine, manager, block.
        // Freeing the block earlier would pull the memory from under both.
        MMemMgrDestroy_ORG(w->hPrivate);
    }
    MMemFree_EX(w->pParent, w);
    *pw = nullptr;
}

}  // namespace

extern "C" {

FaceEngineWrapper* YRN_ZVT_HVX_CreateFaceDetection(PoolHeader* parent, int32_t i32Scale, int32_t i32MaxFaces) {
    return create(parent, Kind::Detector, i32Scale, i32MaxFaces);
}

int32_t YRN_ZVT_HVX_StillImageFaceDetection(FaceEngineWrapper* w, QimrImage* pImage, HVX_FaceResult* pResult,
                                            void* fnCallback, void* pUserData) {
    if (!w) return MERR_INVALID_PARAM;
    // The detector rounds the descriptor's sides down to even in place; the caller's descriptor
    // (a capture shared with the stitch) keeps its own.
    QimrImage local{};
    // Stays null for a null pImage, so the detector itself decides how to answer a missing image.
    QimrImage* image = nullptr;
    if (pImage) {
        local = *pImage;
        image = &local;
    }
    // The lock belongs to one wrapper: calls on the same wrapper wait for each other, calls on
    // different wrappers do not.
    LockSynVariable(&w->lock);
    const int32_t res =
        HVX_StillImageFaceDetection(w->hPrivate, static_cast<HVX_EngineHandle>(w->hEngine), image, pResult,
                                    fnCallback, pUserData);
    UnLockSynVariable(&w->lock);
    return res;
}

void YRN_ZVT_HVX_FreeFaceDetection(FaceEngineWrapper** pw) { release(pw, Kind::Detector); }

// The tracker branch of create reads neither scale nor face count, hence the zeros.
FaceEngineWrapper* YRN_ZVT_fot_Create(PoolHeader* parent) { return create(parent, Kind::Tracker, 0, 0); }

int32_t YRN_ZVT_fot_search(FaceEngineWrapper* w, FotInputImage* pImage, FotFaceSet* pFaces, int32_t i32Mode,
                           FotOutline* pOut) {
    if (!w) return MERR_INVALID_PARAM;
    auto h = static_cast<FotHandle>(w->hEngine);
    LockSynVariable(&w->lock);
    // The tracker does not read the manager argument; the handle goes in its place.
    const int32_t res = fot_search(static_cast<MMemMgr>(h), h, pImage, pFaces, i32Mode, pOut);
    UnLockSynVariable(&w->lock);
    return res;
}

void YRN_ZVT_fot_release(FaceEngineWrapper** pw) { release(pw, Kind::Tracker); }

// Clears *pOut before the remaining checks, so a failed call leaves null there and not a stale
// pointer.
int32_t YRN_HVX_CreateFaceResult(HVX_FaceResult** pOut, int32_t n, PoolHeader* pool) {
    if (!pOut) return MERR_INVALID_PARAM;
    *pOut = nullptr;
    // Zero is accepted and gives a header with two empty arrays. The upper bound keeps the 32-bit
    // size below from wrapping.
    if (n < 0 || n > 1 << 20) return MERR_INVALID_PARAM;
    using Rect = std::remove_pointer_t<decltype(HVX_FaceResult::pFaceRect)>;
    constexpr uint32_t kRect = sizeof(Rect);
    // One block holds the header, n rectangles, then n orientations. With n = 4 and a 16-byte
    // rectangle, for example, the orientations would start 64 bytes after the rectangles.
    const uint32_t bytes = uint32_t(sizeof(HVX_FaceResult)) + uint32_t(n) * (kRect + uint32_t(sizeof(int32_t)));
    auto* block = static_cast<uint8_t*>(MMemAlloc_EX(pool, bytes));
    if (!block) {
        YRN_LOG_AT(kModule, "no memory!");
        return MERR_NO_MEMORY;
    }
    std::memset(block, 0, bytes);
    auto* r = reinterpret_cast<HVX_FaceResult*>(block);
    r->pFaceRect = reinterpret_cast<Rect*>(block + sizeof(HVX_FaceResult));
    // The count starts at 0, not n: n is only the room available, and the caller has to remember
    // it.
    r->i32FaceNum = 0;
    r->pi32FaceOrient = reinterpret_cast<int32_t*>(block + sizeof(HVX_FaceResult) + size_t(n) * kRect);
    *pOut = r;
    return MERR_NONE;
}

// One free covers both arrays, as they share the header's block. The pool must be the one used at
// creation, because the result does not record it.
void YRN_HVX_ReleaseFaceResult(HVX_FaceResult** p, PoolHeader* pool) {
    if (!p || !*p) return;
    MMemFree_EX(pool, *p);
    *p = nullptr;
}

}  // extern "C"
