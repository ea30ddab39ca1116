/*
 * Stands in for the stitch engine, the face engine and the outline tracker, and puts a counting
 * layer over allocation and thread creation. The entry points and both hooks share the one
 * CaptureFakes object: they write down the call under its mutex, then answer from the codes and
 * scripts the test put there. Lists of scripts are indexed by the number of calls already
 * recorded, so a test calls reset() first, fills in the scripts, runs the capture engine and then
 * reads the records. Engines and trackers are small heap objects whose live counters show whether
 * each create was matched by a release.
 */
#include "support/capture_fakes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

namespace {

// Handles the fakes hand out: distinct addresses, never dereferenced by the capture engine.
struct FakeStitchEngine {
    // Ordinal of the YRN_Init call that made the engine, counted from 1 since the last reset;
    // refused calls use up a number too.
    int32_t tag;
};
struct FakeFaceEngine {
    // The handle given out is the address of this member. It must stay first, because
    // HVX_UninitialFaceEngine casts the handle straight back to FakeFaceEngine to delete it.
    HVX_EngineRecord record;
};

// Built on first use, so an allocation made during another file's static initialisation already
// finds it. It has no lock of its own: callers hold the mutex of capture_fakes().
std::set<void*>& tracked_allocs() {
    static std::set<void*> s;
    return s;
}

// Bytes of one row and number of rows of plane p, for the layouts the capture engine hands over.
bool plane_shape(const QimrImage& im, int p, int32_t* rowBytes, int32_t* rows) {
    // Halves round down, so a 5 x 5 I420 image has chroma planes of 2 x 2 bytes. On false the
    // outputs are left as they were.
    const int32_t w = im.i32Width, h = im.i32Height;
    switch (im.u32PixelFormat) {
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21:
            // Chroma is interleaved: two bytes for every second column make a chroma row as long
            // as a luma row. A 640 x 480 frame gives 640 x 480 and 640 x 240.
            if (p > 1) return false;
            *rowBytes = w;
            *rows = p == 0 ? h : h / 2;
            return true;
        case QIMR_PAF_I420:
        case QIMR_PAF_YV12:
            *rowBytes = p == 0 ? w : w / 2;
            *rows = p == 0 ? h : h / 2;
            return true;
        case QIMR_PAF_GRAY:
            if (p > 0) return false;
            *rowBytes = w;
            *rows = h;
            return true;
        case QIMR_PAF_YUYV:
            if (p > 0) return false;
            *rowBytes = 2 * w;
            *rows = h;
            return true;
        default:
            return false;
    }
}

// Planes that the format lacks, or whose pointer is null, leave their vector empty, so a test can
// tell them from copied ones.
void copy_planes(const QimrImage& im, std::vector<uint8_t> out[3]) {
    if (im.i32Width <= 0 || im.i32Height <= 0) return;
    for (int p = 0; p < 3; ++p) {
        int32_t rowBytes = 0, rows = 0;
        if (!plane_shape(im, p, &rowBytes, &rows) || !im.ppu8Plane[p]) continue;
        out[p].resize(size_t(rowBytes) * size_t(rows));
        // Row by row, because the source pitch may exceed the row. Padding is neither read nor
        // kept, and the signed offset also serves a negative pitch.
        for (int32_t y = 0; y < rows; ++y) {
            std::memcpy(out[p].data() + size_t(y) * size_t(rowBytes),
                        im.ppu8Plane[p] + ptrdiff_t(y) * im.pi32Pitch[p], size_t(rowBytes));
        }
    }
}

}  // namespace

namespace zvt_test {

CaptureFakes& capture_fakes() {
    static CaptureFakes f;
    return f;
}

// Call it when no fake engine or tracker is live: the live counters restart at 0, so a later
// release of an older handle would take them to -1.
void CaptureFakes::reset() {
    std::lock_guard<std::mutex> l(mutex);
    yrnInitCode = yrnAddCode = yrnStitchCode = 0;
    stitchWidth = stitchHeight = stitchPitch = 0;
    hvxInitCode = 0;
    faceScripts.clear();
    fotCreateFails = false;
    outlineScripts.clear();
    fotTrackingCode = 0;
    allocFailAt = threadFailAt = 0;
    inits.clear();
    adds.clear();
    stitchCalls = units = liveStitchEngines = 0;
    hvxInits = hvxUninits = liveFaceEngines = 0;
    lastHvxInitManager = lastHvxUninitManager = nullptr;
    lastHvxPriority = lastHvxScale = lastHvxMaxFaces = 0;
    detects.clear();
    fotCreates = fotReleases = liveFots = 0;
    searches.clear();
    fotTrackings = 0;
    allocCalls = threadCalls = 0;
    // Only forgets the blocks. One that is still held can be freed later, since erasing an unknown
    // address does nothing.
    tracked_allocs().clear();
    stitchResult = QimrImage{};
    stitchPixels.clear();
}

size_t CaptureFakes::live_allocs() {
    std::lock_guard<std::mutex> l(mutex);
    return tracked_allocs().size();
}

}  // namespace zvt_test

using zvt_test::capture_fakes;

extern "C" {

// ---- Failure hooks ----

void* __real_MMemAlloc(MMemMgr hMemMgr, uint32_t size);
void __real_MMemFree(MMemMgr hMemMgr, void* p);
MThread __real_ZVTMThreadCreate(MThreadProc entry, void* arg);

// The linker's --wrap sends calls of MMemAlloc here and binds the __real_ name to the library's
// own function.
void* __wrap_MMemAlloc(MMemMgr hMemMgr, uint32_t size) {
    auto& f = capture_fakes();
    {
        std::lock_guard<std::mutex> l(f.mutex);
        ++f.allocCalls;
        // The counter has already moved, so allocFailAt 3 fails the third call alone and the
        // fourth goes through. A failed call is counted but never tracked.
        if (f.allocFailAt > 0 && f.allocCalls == f.allocFailAt) return nullptr;
    }
    void* p = __real_MMemAlloc(hMemMgr, size);
    if (p) {
        std::lock_guard<std::mutex> l(f.mutex);
        tracked_allocs().insert(p);
    }
    return p;
}

void __wrap_MMemFree(MMemMgr hMemMgr, void* p) {
    if (p) {
        auto& f = capture_fakes();
        std::lock_guard<std::mutex> l(f.mutex);
        // Must come before the real free. Afterwards another thread could be given the same
        // address, and this erase would remove its new entry.
        tracked_allocs().erase(p);
    }
    __real_MMemFree(hMemMgr, p);
}

MThread __wrap_ZVTMThreadCreate(MThreadProc entry, void* arg) {
    auto& f = capture_fakes();
    {
        std::lock_guard<std::mutex> l(f.mutex);
        ++f.threadCalls;
        if (f.threadFailAt > 0 && f.threadCalls == f.threadFailAt) return 0;
    }
    // Called with the mutex released: if thread creation allocates through MMemAlloc, the hook
    // there takes the same non-recursive mutex and would deadlock.
    return __real_ZVTMThreadCreate(entry, arg);
}

// ---- Stitch engine ----

ZVT_API_VAR int32_t g_bDumpImage = 0;
ZVT_API_VAR char g_curr_path_db[256] = "";

int32_t YRN_Init(YRN_Engine** phStitchEngine, void* pBuffer, int32_t i32BufferSize, int32_t bVert,
                 float fViewAngleH, float fViewAngleV, int32_t i32Width, int32_t i32Height,
                 uint32_t u32PixelFormat, int32_t bOneSided, int32_t nMaxImageCount) {
    auto& f = capture_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    // Recorded before any check, so refused calls show up in inits as well.
    f.inits.push_back({phStitchEngine, pBuffer, i32BufferSize, bVert, fViewAngleH, fViewAngleV, i32Width,
                       i32Height, u32PixelFormat, bOneSided, nMaxImageCount});
    if (!phStitchEngine) return MERR_INVALID_PARAM;
    *phStitchEngine = nullptr;
    // The block must really be as large as announced: touch both ends (the address sanitizer
    // reports a short one).
    if (pBuffer && i32BufferSize > 0) {
        // volatile keeps the compiler from dropping writes that nothing reads back.
        static_cast<volatile uint8_t*>(pBuffer)[0] = 0x5a;
        static_cast<volatile uint8_t*>(pBuffer)[i32BufferSize - 1] = 0x5a;
    }
    // As the stitch engine: at most 29 captures.
    if (nMaxImageCount > 29) return MERR_INVALID_PARAM;
    // A scripted failure comes after the buffer was touched and leaves the caller's handle null,
    // with no engine to release.
    if (f.yrnInitCode != MERR_NONE) return f.yrnInitCode;
    *phStitchEngine = reinterpret_cast<YRN_Engine*>(new FakeStitchEngine{int32_t(f.inits.size())});
    ++f.liveStitchEngines;
    return MERR_NONE;
}

int32_t YRN_AddImage(YRN_Engine* hEngine, QimrImage* pFrame, int32_t i32OffsetX, int32_t i32OffsetY) {
    auto& f = capture_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    zvt_test::YrnAddCall c{};
    c.hEngine = hEngine;
    if (pFrame) {
        // Copies the descriptor only; its plane pointers still lead to the caller's memory. Tests
        // compare pixels through c.planes, which stay valid when the caller reuses the frame.
        c.frame = *pFrame;
        copy_planes(*pFrame, c.planes);
    }
    c.i32OffsetX = i32OffsetX;
    c.i32OffsetY = i32OffsetY;
    f.adds.push_back(std::move(c));
    return f.yrnAddCode;
}

int32_t YRN_Stitch(YRN_Engine* hEngine, QimrImage** ppResult) {
    auto& f = capture_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    ++f.stitchCalls;
    if (!hEngine || !ppResult) return MERR_INVALID_PARAM;
    *ppResult = nullptr;
    if (f.stitchWidth > 0 && f.stitchHeight > 0) {
        // A scripted pitch below the width, 0 included, is raised to the width.
        const int32_t pitch = std::max(f.stitchPitch, f.stitchWidth);
        const size_t luma = size_t(pitch) * size_t(f.stitchHeight);
        // Chroma rows round up: width 5, height 3 and pitch 8 give 24 luma bytes and 16 chroma
        // bytes.
        f.stitchPixels.assign(luma + size_t(pitch) * size_t((f.stitchHeight + 1) / 2), 0);
        // Gives 3, 10, 17 and so on, wrapping from 255 at byte 36 to 6 at byte 37. Padding gets
        // the pattern too, and it repeats only after 256 bytes, so a copy with a wrong offset or
        // pitch usually shows.
        for (size_t i = 0; i < f.stitchPixels.size(); ++i) f.stitchPixels[i] = uint8_t(i * 7 + 3);
        QimrImage& r = f.stitchResult;
        r = QimrImage{};
        r.u32PixelFormat = QIMR_PAF_NV21;
        r.i32Width = f.stitchWidth;
        r.i32Height = f.stitchHeight;
        r.ppu8Plane[0] = f.stitchPixels.data();
        r.ppu8Plane[1] = f.stitchPixels.data() + luma;
        r.pi32Pitch[0] = r.pi32Pitch[1] = pitch;
        *ppResult = &r;
    }
    // Returned after the result is set, so a test can script a failure code together with an
    // image.
    return f.yrnStitchCode;
}

void YRN_Unit(YRN_Engine** phEngine) {
    // The handle is nulled below, which makes a second call a no-op that units does not count.
    if (!phEngine || !*phEngine) return;
    auto& f = capture_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    delete reinterpret_cast<FakeStitchEngine*>(*phEngine);
    *phEngine = nullptr;
    ++f.units;
    --f.liveStitchEngines;
}

// ---- Face engine ----

int32_t HVX_InitialFaceEngine(MMemMgr hMemMgr, HVX_EngineHandle* phFaceEngine, int32_t i32OrientPriority,
                              int32_t i32Scale, int32_t i32MaxFaceNum) {
    auto& f = capture_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    ++f.hvxInits;
    f.lastHvxInitManager = hMemMgr;
    f.lastHvxPriority = i32OrientPriority;
    f.lastHvxScale = i32Scale;
    f.lastHvxMaxFaces = i32MaxFaceNum;
    if (!phFaceEngine) return MERR_INVALID_PARAM;
    // Unlike YRN_Init, a failure leaves *phFaceEngine as the caller had it.
    if (f.hvxInitCode != MERR_NONE) return f.hvxInitCode;
    *phFaceEngine = &(new FakeFaceEngine{})->record;
    ++f.liveFaceEngines;
    return MERR_NONE;
}

int32_t HVX_StillImageFaceDetection(MMemMgr hMemMgr, HVX_EngineHandle hFaceEngine, QimrImage* pInputImage,
                                    HVX_FaceResult* pFaceResult, HVX_FaceCallback fnFaceCallback, void* pUserData) {
    auto& f = capture_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    // Taken before the call is recorded, so it is this call's index from 0. Calls with bad
    // arguments use up a script entry too.
    const size_t k = f.detects.size();
    zvt_test::HvxDetectCall c{};
    c.hMemMgr = hMemMgr;
    c.hFaceEngine = hFaceEngine;
    if (pInputImage) c.image = *pInputImage;
    c.pFaceResult = pFaceResult;
    c.fnFaceCallback = reinterpret_cast<void*>(fnFaceCallback);
    c.pUserData = pUserData;
    f.detects.push_back(c);
    if (!hFaceEngine || !pInputImage || !pFaceResult) return MERR_INVALID_PARAM;
    const zvt_test::FaceScript s = k < f.faceScripts.size() ? f.faceScripts[k] : zvt_test::FaceScript{};
    pFaceResult->i32FaceNum = 0;
    if (s.code != MERR_NONE) return s.code;
    for (const zvt_test::FakeFace& face : s.faces) {
        // The count grows even when the caller passed no arrays, so i32FaceNum always matches the
        // script on success.
        const int32_t i = pFaceResult->i32FaceNum++;
        if (pFaceResult->pFaceRect) pFaceResult->pFaceRect[i] = face.rect;
        if (pFaceResult->pi32FaceOrient) pFaceResult->pi32FaceOrient[i] = face.i32Orient;
    }
    return MERR_NONE;
}

int32_t HVX_UninitialFaceEngine(MMemMgr hMemMgr, HVX_EngineHandle hFaceEngine) {
    auto& f = capture_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    ++f.hvxUninits;
    f.lastHvxUninitManager = hMemMgr;
    // The handle comes by value and cannot be nulled here, so each one may be passed only once. A
    // null handle counts in hvxUninits but not in the live counter.
    if (hFaceEngine) {
        delete reinterpret_cast<FakeFaceEngine*>(hFaceEngine);
        --f.liveFaceEngines;
    }
    return MERR_NONE;
}

// ---- Outline tracker ----

FotHandle fot_create(MMemMgr) {
    auto& f = capture_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    ++f.fotCreates;
    if (f.fotCreateFails) return nullptr;
    ++f.liveFots;
    // The handle is itself an array of two tracker pointers, hence the delete[] in fot_release.
    return new FotTracker*[2]{nullptr, nullptr};
}

void fot_release(MMemMgr, FotHandle* phHandle) {
    if (!phHandle || !*phHandle) return;
    auto& f = capture_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    delete[] *phHandle;
    *phHandle = nullptr;
    ++f.fotReleases;
    --f.liveFots;
}

int32_t fot_search(MMemMgr hMemMgr, FotHandle hHandle, const FotInputImage* pImage, const FotFaceSet* pFaces,
                   int32_t i32Mode, FotOutline* pOutlines) {
    auto& f = capture_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    const size_t k = f.searches.size();
    zvt_test::FotSearchCall c{};
    c.hMemMgr = hMemMgr;
    c.hHandle = hHandle;
    if (pImage) c.image = *pImage;
    if (pFaces && pFaces->i32FaceNum > 0) {
        // Copied by value, four numbers per face: 3 faces give 12.
        if (pFaces->pFaceBox) c.faceBoxes.assign(pFaces->pFaceBox, pFaces->pFaceBox + 4 * pFaces->i32FaceNum);
        if (pFaces->pi32Rotation) c.rotations.assign(pFaces->pi32Rotation, pFaces->pi32Rotation + pFaces->i32FaceNum);
    }
    c.i32Mode = i32Mode;
    f.searches.push_back(std::move(c));
    if (!hHandle || !pImage || !pFaces || !pOutlines) return MERR_INVALID_PARAM;
    const zvt_test::OutlineScript s = k < f.outlineScripts.size() ? f.outlineScripts[k] : zvt_test::OutlineScript{};
    if (s.code != MERR_NONE) return s.code;
    // Writes the whole script, so pOutlines needs room for as many entries as the test listed.
    for (size_t i = 0; i < s.outlines.size(); ++i) pOutlines[i] = s.outlines[i];
    return MERR_NONE;
}

int32_t fot_tracking(MMemMgr, FotTracker*, const FotInputImage*, int32_t, int32_t, int32_t, int32_t, int32_t,
                     int32_t, FotOutline*) {
    auto& f = capture_fakes();
    std::lock_guard<std::mutex> l(f.mutex);
    ++f.fotTrackings;
    return f.fotTrackingCode;
}

}  // extern "C"
