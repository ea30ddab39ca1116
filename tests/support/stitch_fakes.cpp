/*
 * Replaces wrapped platform, stitch and face engine functions at link time: a call to a wrapped
 * name lands in its __wrap_ function, and __real_ reaches the function it stands before. The
 * scripts and records live in one process-wide StitchFakes object, so a test calls reset(), sets
 * its codes, runs the library and reads the counters. Its mutex guards the plain fields against a
 * worker thread; the allocation, thread and event wrappers use atomics and take no lock. The
 * projection fake allocates blocks from the engine pool and a successful blend frees them, so the
 * live count can balance over a run.
 */
#include "support/stitch_fakes.h"

#include <algorithm>
#include <cstring>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/face_engine_calls.h"

namespace zvt_test {

StitchFakes& stitch_fakes() {
    static StitchFakes f;
    return f;
}

// Call this while no alignment call is waiting: it opens the gate without a notify and zeroes
// gateWaiting, which a call still waiting would later decrement to -1.
void StitchFakes::reset() {
    std::lock_guard<std::mutex> l(mutex);
    alignCodes.clear();
    alignFailedAt = -1;
    projectionBuilt = true;
    projectCodes.clear();
    skipProject.clear();
    relationsCode = 0;
    lumaOffset = 0;
    blendCode = 0;
    blendEffect = nullptr;
    faceInitCode = 0;
    trackerCreateFails = false;
    aligned.clear();
    projected.clear();
    relationsCalls = blendCalls = faceInits = faceUninits = trackerCreates = trackerReleases = 0;
    lastInitPriority = lastInitScale = lastInitFaces = 0;
    lastInitManager = nullptr;
    lastDetectImage = nullptr;
    gateClosed = false;
    gateWaiting = 0;
    threadCreateFails = false;
    events = 0;
    eventFailAt = 0;
    // Watching stops before the counters are zeroed, so a late free in the old pool cannot take
    // live below 0.
    watchPool = nullptr;
    allocs = 0;
    failAt = 0;
    live = 0;
}

void StitchFakes::close_gate() {
    std::lock_guard<std::mutex> l(mutex);
    gateClosed = true;
}

void StitchFakes::open_gate() {
    {
        std::lock_guard<std::mutex> l(mutex);
        gateClosed = false;
    }
    // Notified after the lock is released, so a woken alignment call can take the mutex at once.
    gateCv.notify_all();
}

void StitchFakes::wait_at_gate() {
    std::unique_lock<std::mutex> l(mutex);
    // The predicate also covers a call that reached the gate before this wait began. Without any
    // alignment call this blocks for good.
    gateCv.wait(l, [&] { return gateWaiting > 0; });
}

}  // namespace zvt_test

namespace {

// An index outside the list means success: with codes {0, 5}, k = 1 gives 5, while k = 2 and k =
// -1 give 0. The sign test comes first because size_t(-1) would be huge.
int32_t scripted(const std::vector<int32_t>& codes, int32_t k) {
    return k >= 0 && size_t(k) < codes.size() ? codes[size_t(k)] : 0;
}

// A projected block as the projection lays it out: descriptor, NV21 pixels, mask header, bits.
constexpr int32_t kBlockW = 8, kBlockH = 4;

}  // namespace

using zvt_test::stitch_fakes;

extern "C" {

void* __real_MMemAlloc_EX(PoolHeader* pool, uint32_t size);
void __real_MMemFree_EX(PoolHeader* pool, void* p);

void* __wrap_MMemAlloc_EX(PoolHeader* pool, uint32_t size) {
    auto& f = stitch_fakes();
    const bool watched = pool && pool == f.watchPool.load();
    if (watched) {
        const int32_t n = ++f.allocs;
        // The count starts at 1, so failAt = 0 fails nothing. With failAt = 3 the third request
        // returns null and the fourth goes through again.
        if (n == f.failAt.load()) return nullptr;
    }
    void* p = __real_MMemAlloc_EX(pool, size);
    // Failed requests count in allocs but not in live, since nothing will be freed for them.
    if (watched && p) ++f.live;
    return p;
}

void __wrap_MMemFree_EX(PoolHeader* pool, void* p) {
    auto& f = stitch_fakes();
    if (p && pool && pool == f.watchPool.load()) --f.live;
    __real_MMemFree_EX(pool, p);
}

MThread __real_YRN_MThreadCreate(MThreadProc entry, void* arg);
MEvent __real_YRN_MEventCreate(uint32_t reserved);

MThread __wrap_YRN_MThreadCreate(MThreadProc entry, void* arg) {
    // The entry function does not run and 0 is returned as the handle.
    if (stitch_fakes().threadCreateFails) return 0;
    return __real_YRN_MThreadCreate(entry, arg);
}

MEvent __wrap_YRN_MEventCreate(uint32_t reserved) {
    auto& f = stitch_fakes();
    if (++f.events == f.eventFailAt.load()) return nullptr;
    return __real_YRN_MEventCreate(reserved);
}

int32_t __wrap_YRN_SAMStitchAlignOneRun(DRML_Context* ctx) {
    auto& f = stitch_fakes();
    const int32_t k = ctx->i32Processed;
    std::unique_lock<std::mutex> l(f.mutex);
    // Recorded before the gate, so a test can see which capture is being held there.
    f.aligned.push_back(k);
    if (f.gateClosed) {
        ++f.gateWaiting;
        // Wakes wait_at_gate(), which shares this condition variable. The wait below gives up the
        // mutex, so the test can inspect the fakes and open the gate.
        f.gateCv.notify_all();
        f.gateCv.wait(l, [&] { return !f.gateClosed; });
        --f.gateWaiting;
    }
    // The flag is independent of the returned code: a capture can set it and still return 0.
    if (k == f.alignFailedAt) ctx->i32AlignFailed = 1;
    return scripted(f.alignCodes, k);
}

int32_t __wrap_YRN_GAT_ProjectOneImg(DRML_Context* ctx, int32_t k) {
    auto& f = stitch_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    f.projected.push_back(k);
    const int32_t code = scripted(f.projectCodes, k);
    // A nonzero code or a skipped capture leaves the slot untouched; a skipped one still returns
    // 0, so the caller sees success without a block.
    if (code != 0 || std::find(f.skipProject.begin(), f.skipProject.end(), k) != f.skipProject.end()) return code;
    const uint32_t maskPitch = 4;
    // Pixels take 32 luma and 16 chroma bytes, the mask bits 4 x 4 = 16. The first extra 8 leaves
    // room to align the mask header.
    const uint32_t bytes = uint32_t(sizeof(QimrImage) + kBlockW * kBlockH * 3 / 2 + 8 + sizeof(MMBitMask) +
                                    maskPitch * kBlockH + 8);
    auto* block = static_cast<uint8_t*>(MMemAlloc_EX(ctx->pEnginePool, bytes));
    if (!block) return MERR_NO_MEMORY;
    std::memset(block, 0, bytes);
    auto* img = reinterpret_cast<QimrImage*>(block);
    img->u32PixelFormat = ctx->u32PixelFormat;
    img->i32Width = kBlockW;
    img->i32Height = kBlockH;
    img->ppu8Plane[0] = block + sizeof(QimrImage);
    img->ppu8Plane[1] = img->ppu8Plane[0] + kBlockW * kBlockH;
    img->pi32Pitch[0] = img->pi32Pitch[1] = kBlockW;
    std::memset(img->ppu8Plane[0], 100, kBlockW * kBlockH);
    uint8_t* maskAt = img->ppu8Plane[1] + kBlockW * kBlockH / 2;
    // Rounds up to a multiple of 8: a remainder of 5 adds 3, and the outer modulo makes an aligned
    // address add 0.
    maskAt += (8 - reinterpret_cast<uintptr_t>(maskAt) % 8) % 8;
    auto* mask = reinterpret_cast<MMBitMask*>(maskAt);
    mask->i32Width = kBlockW;
    mask->i32Height = kBlockH;
    mask->i32Pitch = int32_t(maskPitch);
    mask->i32Size = int32_t(maskPitch) * kBlockH;
    mask->pu8Bits = maskAt + sizeof(MMBitMask);
    for (int32_t y = 0; y < kBlockH; ++y) mask->pu8Bits[y * maskPitch] = 0x0f;  // columns 0..3 covered
    // The mask lies inside the block, so freeing pBlock releases both.
    ctx->pSlots[k] = ProjectedImageSlot{reinterpret_cast<SBMImageAndMaskBlock*>(block), int32_t(bytes), mask};
    return 0;
}

int32_t __wrap_DRML_ProjectionBuilt(void) { return stitch_fakes().projectionBuilt ? 1 : 0; }

int32_t __wrap_YRN_SAMSetRelations(DRML_Context* ctx) {
    auto& f = stitch_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    ++f.relationsCalls;
    // The offsets are written even when relationsCode reports a failure.
    for (int32_t k = 0; k < ctx->nMaxImageCount; ++k) ctx->pRecords[k].i32LumaOffset = f.lumaOffset;
    return f.relationsCode;
}

int32_t __wrap_YRN_SBMStitchBlendRun(DRML_Context* ctx) {
    auto& f = stitch_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    ++f.blendCalls;
    // Runs with the mutex held, so the effect must not call reset(), the gate functions or a fake
    // that locks.
    if (f.blendEffect) f.blendEffect(ctx);
    // A failed blend keeps the slots and their blocks, leaving their release to the caller.
    if (f.blendCode != 0) return f.blendCode;
    // The panorama: the projected captures side by side is beyond a fake; it reports capture 0's
    // block size so that the result is not empty.
    QimrImage* r = ctx->pResult;
    r->i32Width = kBlockW;
    r->i32Height = kBlockH;
    r->pi32Pitch[0] = r->pi32Pitch[1] = kBlockW;
    if (r->ppu8Plane[0]) r->ppu8Plane[1] = r->ppu8Plane[0] + kBlockW * kBlockH;
    for (int32_t k = 0; k < ctx->i32Count; ++k) {
        if (ctx->pSlots[k].pBlock) MMemFree_EX(ctx->pEnginePool, ctx->pSlots[k].pBlock);
        // Clearing the slot keeps a later cleanup from freeing the same block again.
        ctx->pSlots[k] = ProjectedImageSlot{};
    }
    return 0;
}

int32_t __wrap_HVX_InitialFaceEngine(MMemMgr mgr, HVX_EngineHandle* ph, int32_t priority, int32_t scale,
                                     int32_t faces) {
    auto& f = stitch_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    ++f.faceInits;
    f.lastInitManager = mgr;
    f.lastInitPriority = priority;
    f.lastInitScale = scale;
    f.lastInitFaces = faces;
    if (f.faceInitCode != 0) return f.faceInitCode;
    // One static record serves all successful calls, so they hand out the same handle. On failure
    // *ph is left as it was.
    static HVX_EngineRecord record{};
    *ph = &record;
    return 0;
}

int32_t __wrap_HVX_StillImageFaceDetection(MMemMgr, HVX_EngineHandle h, QimrImage* image, HVX_FaceResult* result,
                                           void*, void*) {
    auto& f = stitch_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    f.lastDetectImage = image;
    if (!h || !image || !result) return MERR_INVALID_PARAM;
    // What the detector does to the descriptor it is given.
    image->i32Width &= ~1;
    // Clearing bit 0 rounds down to even, 641 to 640, in the caller's own descriptor.
    image->i32Height &= ~1;
    result->i32FaceNum = 1;
    result->pFaceRect[0] = {10, 20, 30, 40};
    result->pi32FaceOrient[0] = 1;
    return 0;
}

int32_t __wrap_HVX_UninitialFaceEngine(MMemMgr, HVX_EngineHandle) {
    auto& f = stitch_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    ++f.faceUninits;
    return 0;
}

FotHandle __wrap_fot_create(MMemMgr) {
    auto& f = stitch_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    ++f.trackerCreates;
    // A non-null handle over two null trackers: enough to pass a null check, with nothing behind
    // it to use.
    static FotTracker* trackers[2] = {nullptr, nullptr};
    return f.trackerCreateFails ? nullptr : trackers;
}

void __wrap_fot_release(MMemMgr, FotHandle* ph) {
    auto& f = stitch_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    ++f.trackerReleases;
    if (ph) *ph = nullptr;
}

int32_t __wrap_fot_search(MMemMgr, FotHandle h, const FotInputImage*, const FotFaceSet*, int32_t, FotOutline*) {
    // Success leaves the outline unwritten.
    return h ? 0 : MERR_INVALID_PARAM;
}

}  // extern "C"
