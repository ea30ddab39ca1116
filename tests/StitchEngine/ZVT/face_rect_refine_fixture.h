// Face-rectangle refinement tests: scripted face engines and carried rectangles (linked in front of
// the library by --wrap, see cmake/ZvtTests.cmake), and a stitch context with projected captures.
// Include once per test program.
#ifndef ZVT_TESTS_FACE_RECT_REFINE_FIXTURE_H
#define ZVT_TESTS_FACE_RECT_REFINE_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/face_rect_refine.h"
#include "support/test_pool.h"
#include "zvt_face_outline.h"
#include "zvt_stitch_engine.h"

namespace refine_test {

// One face with its orientation. It serves both as a scripted detector answer and as a face of a
// frame in Stitch::add_capture; in both uses the two fields go into parallel arrays at the same
// index.
struct Detection {
    HVX_FaceRect rect;
    int32_t orient;
};

// What the fakes answer and what they saw. Answers depend only on the call's input, so two
// workers get the same answers in any order.
struct Script {
    // Guards the records and counters, because several workers may call the fakes at once. The
    // flag real is read before the lock is taken, so it has to be set before any worker starts.
    std::mutex mu;
    bool real = false;  // pass everything to the library
    // Detection: fixed detections (crop coordinates), or, when derive is set, one face in the
    // middle half of the crop.
    int32_t detectResult = 0;
    // The detector fake copies all of these without a bound, so a test may list no more than the
    // result block was created for.
    std::vector<Detection> detections;
    bool derive = false;
    // Tracker: mode-0 answer; fixed landmarks 1, 3, 15 for every face, or derived from each box.
    int32_t fitResult = 0;
    bool fixedPoints = false;
    QimrPoint p1{}, p3{}, p15{};
    // Second engines.
    bool failCreateDetector = false, failCreateTracker = false;
    // Detectors and trackers are counted together, so one second engine of each kind adds 2 to
    // either counter. A creation that is made to fail is not counted.
    int32_t created = 0, released = 0;
    // Seen.
    std::vector<QimrRect> crops;  // width, height in right, bottom
    // With the x + y luma of Stitch::add_capture this tells where a crop was taken: one copied
    // unscaled from (40, 30) starts with 70.
    std::vector<uint8_t> cropFirstLuma;
    // The tracker fake adds one entry per call to this and the next two lists, so equal indices
    // belong to the same call.
    std::vector<int32_t> modes;
    std::vector<std::vector<int32_t>> rotations;
    // Four values per face: left, top, width and height.
    std::vector<std::vector<int32_t>> boxes;
    // The script outlives each test, so a test calls this before it sets its own answers. The
    // three fixed points keep their old values; they are read only while fixedPoints is on and
    // should be set together with it.
    void reset() {
        std::lock_guard<std::mutex> g(mu);
        real = false;
        detectResult = 0;
        detections.clear();
        derive = false;
        fitResult = 0;
        fixedPoints = false;
        failCreateDetector = failCreateTracker = false;
        created = released = 0;
        crops.clear();
        cropFirstLuma.clear();
        modes.clear();
        rotations.clear();
        boxes.clear();
    }
};

inline Script& script() {
    // Being a static of an inline function, this is one object for the whole program, and its
    // first use may come from any thread.
    static Script s;
    return s;
}

}  // namespace refine_test

extern "C" {
// With --wrap, the linker sends calls of X to __wrap_X and resolves __real_X to the library's own
// X. C linkage keeps the symbol names plain, so that they match the names given to the linker.
int32_t __real_YRN_ZVT_HVX_StillImageFaceDetection(FaceEngineWrapper*, QimrImage*, HVX_FaceResult*, void*, void*);
int32_t __real_YRN_ZVT_fot_search(FaceEngineWrapper*, FotInputImage*, FotFaceSet*, int32_t, FotOutline*);
FaceEngineWrapper* __real_YRN_ZVT_HVX_CreateFaceDetection(PoolHeader*, int32_t, int32_t);
void __real_YRN_ZVT_HVX_FreeFaceDetection(FaceEngineWrapper**);
FaceEngineWrapper* __real_YRN_ZVT_fot_Create(PoolHeader*);
void __real_YRN_ZVT_fot_release(FaceEngineWrapper**);
QimrRect* __real_YRN_HJTProjectFaceRect(QimrRect*, MLMLayoutCtx*, const QimrRect*, int32_t);

// The carried rectangle is the frame's own, so the tests state P directly.
QimrRect* __wrap_YRN_HJTProjectFaceRect(QimrRect* out, MLMLayoutCtx* layout, const QimrRect* face, int32_t k) {
    // In scripted mode neither the layout nor the capture index is looked at.
    if (refine_test::script().real) return __real_YRN_HJTProjectFaceRect(out, layout, face, k);
    *out = *face;
    return out;
}

// Records the crop, then answers in a fixed order: a scripted error first, then the derived face,
// then the listed detections. The record comes first so that failing calls are seen as well.
int32_t __wrap_YRN_ZVT_HVX_StillImageFaceDetection(FaceEngineWrapper* w, QimrImage* img, HVX_FaceResult* res, void* cb,
                                                   void* user) {
    auto& s = refine_test::script();
    if (s.real) return __real_YRN_ZVT_HVX_StillImageFaceDetection(w, img, res, cb, user);
    std::lock_guard<std::mutex> g(s.mu);
    s.crops.push_back({0, 0, img->i32Width, img->i32Height});
    // Reads the first pixel, so a crop must have a luma plane and be at least 1 x 1.
    s.cropFirstLuma.push_back(img->ppu8Plane[0][0]);
    if (s.detectResult) return s.detectResult;
    res->i32FaceNum = 0;
    if (s.derive) {
        const int32_t w = img->i32Width, h = img->i32Height;
        // A crop of 80 x 40 gives {20, 10, 60, 30}. The answer depends on the crop size alone, so
        // the order in which workers arrive does not matter.
        res->pFaceRect[0] = {w / 4, h / 4, 3 * w / 4, 3 * h / 4};
        res->pi32FaceOrient[0] = 1;
        res->i32FaceNum = 1;
        return 0;
    }
    for (const auto& d : s.detections) {
        res->pFaceRect[res->i32FaceNum] = d.rect;
        res->pi32FaceOrient[res->i32FaceNum] = d.orient;
        ++res->i32FaceNum;
    }
    return 0;
}

// Stores mode, rotations and boxes of the call, then writes landmarks 1, 3 and 15 for each face.
// The other landmarks keep what the caller had in them, so code under test must not depend on them
// here.
int32_t __wrap_YRN_ZVT_fot_search(FaceEngineWrapper* w, FotInputImage* img, FotFaceSet* faces, int32_t mode,
                                  FotOutline* out) {
    auto& s = refine_test::script();
    if (s.real) return __real_YRN_ZVT_fot_search(w, img, faces, mode, out);
    std::lock_guard<std::mutex> g(s.mu);
    s.modes.push_back(mode);
    // Copied by value, as the arrays belong to the caller and may be gone or reused after the
    // call.
    s.rotations.emplace_back(faces->pi32Rotation, faces->pi32Rotation + faces->i32FaceNum);
    s.boxes.emplace_back(faces->pFaceBox, faces->pFaceBox + 4 * faces->i32FaceNum);
    // A scripted error applies to mode 0 alone; calls in other modes still succeed and write their
    // points.
    if (mode == 0 && s.fitResult) return s.fitResult;
    for (int32_t i = 0; i < faces->i32FaceNum; ++i) {
        const int32_t* b = faces->pFaceBox + 4 * i;
        if (s.fixedPoints) {
            out[i].points[1] = s.p1;
            out[i].points[3] = s.p3;
            out[i].points[15] = s.p15;
        } else {  // an upright face: chin at the bottom middle, the temples a quarter down
            // For a box of {10, 20, 40, 80} the chin is at (30, 100) and the temples are at (10,
            // 40) and (50, 40).
            out[i].points[1] = {b[0] + b[2] / 2, b[1] + b[3]};
            out[i].points[3] = {b[0], b[1] + b[3] / 4};
            out[i].points[15] = {b[0] + b[2], b[1] + b[3] / 4};
        }
    }
    return 0;
}

FaceEngineWrapper* __wrap_YRN_ZVT_HVX_CreateFaceDetection(PoolHeader* p, int32_t scale, int32_t n) {
    auto& s = refine_test::script();
    if (s.real) return __real_YRN_ZVT_HVX_CreateFaceDetection(p, scale, n);
    std::lock_guard<std::mutex> g(s.mu);
    if (s.failCreateDetector) return nullptr;
    ++s.created;
    // A made-up non-null handle that must never be dereferenced. It differs from the handles that
    // Stitch puts into the context, so second engines can be told from the first ones.
    return reinterpret_cast<FaceEngineWrapper*>(uintptr_t(0x1000));
}
void __wrap_YRN_ZVT_HVX_FreeFaceDetection(FaceEngineWrapper** w) {
    auto& s = refine_test::script();
    if (s.real) return __real_YRN_ZVT_HVX_FreeFaceDetection(w);
    std::lock_guard<std::mutex> g(s.mu);
    // The caller's pointer is nulled here too, as the library's own release does.
    ++s.released;
    *w = nullptr;
}
FaceEngineWrapper* __wrap_YRN_ZVT_fot_Create(PoolHeader* p) {
    auto& s = refine_test::script();
    if (s.real) return __real_YRN_ZVT_fot_Create(p);
    std::lock_guard<std::mutex> g(s.mu);
    // Has its own switch, so a test can let the detector succeed and the tracker fail, and then
    // check that the detector is released.
    if (s.failCreateTracker) return nullptr;
    ++s.created;
    return reinterpret_cast<FaceEngineWrapper*>(uintptr_t(0x2000));
}
void __wrap_YRN_ZVT_fot_release(FaceEngineWrapper** w) {
    auto& s = refine_test::script();
    if (s.real) return __real_YRN_ZVT_fot_release(w);
    std::lock_guard<std::mutex> g(s.mu);
    ++s.released;
    *w = nullptr;
}
}

namespace refine_test {

// Captures with projected NV21 blocks (luma x + y, fully covered), frame faces, and a layout whose
// carried face rectangles are the frame's own (identity rotation, scan rect at the panorama origin).
struct Stitch {
    // The context and the layout hold raw pointers into the vectors below, so none of those
    // vectors may be resized once the constructor has run.
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::unique_ptr<MLMLayoutCtx> layout = std::make_unique<MLMLayoutCtx>();
    std::unique_ptr<DRML_FrameRecord[]> records = std::make_unique<DRML_FrameRecord[]>(DRML_MAX_CAPTURES);
    std::vector<ProjectedImageSlot> slots = std::vector<ProjectedImageSlot>(DRML_MAX_CAPTURES);
    std::vector<SRMScanRegion> regions = std::vector<SRMScanRegion>(DRML_MAX_CAPTURES);
    std::vector<HVX_FaceResult> outFaces = std::vector<HVX_FaceResult>(DRML_MAX_CAPTURES);
    // One flat array with 8 places per capture; capture k owns the places from k * 8 on.
    std::vector<HVX_FaceRect> outRects = std::vector<HVX_FaceRect>(DRML_MAX_CAPTURES * 8);
    std::vector<int32_t> outOrients = std::vector<int32_t>(DRML_MAX_CAPTURES * 8);
    std::vector<HVX_FaceResult> frameFaces = std::vector<HVX_FaceResult>(DRML_MAX_CAPTURES);
    std::vector<HVX_FaceRect> frameRects = std::vector<HVX_FaceRect>(DRML_MAX_CAPTURES * 8);
    std::vector<int32_t> frameOrients = std::vector<int32_t>(DRML_MAX_CAPTURES * 8);
    // Built from 64-bit words so that the image blocks placed in them start on an 8-byte boundary.
    std::vector<std::vector<uint64_t>> blocks = std::vector<std::vector<uint64_t>>(DRML_MAX_CAPTURES);
    std::unique_ptr<zvt_test::TestPool> work, engine;
    int32_t w, h;

    Stitch(int32_t width, int32_t height, bool vert, uint32_t workBytes = 1 << 22)
        : work(std::make_unique<zvt_test::TestPool>(workBytes)),
          engine(std::make_unique<zvt_test::TestPool>(1 << 20)), w(width), h(height) {
        ctx->pRecords = records.get();
        ctx->pSlots = slots.data();
        ctx->nMaxImageCount = DRML_MAX_CAPTURES;
        ctx->pWorkPool = work->get();
        ctx->pEnginePool = engine->get();
        ctx->bVert = vert ? 1 : 0;
        ctx->pLayout = layout.get();
        // Stand-alone marker addresses, not engines: they work as long as the script is not set to
        // real, when the library would receive them.
        ctx->pFaceDetector = reinterpret_cast<FaceEngineWrapper*>(uintptr_t(0x3000));
        ctx->pOutlineTracker = reinterpret_cast<FaceEngineWrapper*>(uintptr_t(0x4000));
        ctx->fFocalLength = 1000;
        // Context and layout refer to each other, so both must exist before either is used.
        layout->pContext = ctx.get();
        layout->pScanRegions = regions.data();
        layout->pFaces = outFaces.data();
        layout->fRadius = 1000;
        // An identity rotation in fixed point, where 4096 stands for 1.
        const int32_t id[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
        for (int32_t k = 0; k < DRML_MAX_CAPTURES; ++k) {
            // Both results start with no faces but already point at their own 8 places for
            // rectangles and orientations.
            outFaces[size_t(k)] = {&outRects[size_t(k) * 8], 0, &outOrients[size_t(k) * 8]};
            frameFaces[size_t(k)] = {&frameRects[size_t(k) * 8], 0, &frameOrients[size_t(k) * 8]};
            records[size_t(k)].pFaceResult = &frameFaces[size_t(k)];
            std::memcpy(records[size_t(k)].ai32FixedRotation, id, sizeof id);
        }
    }
    // Capture k projected over rect with the given frame faces.
    void add_capture(int32_t k, QimrRect rect, const std::vector<Detection>& faces) {
        // k must be below DRML_MAX_CAPTURES, and faces may hold at most 8 entries, the share of
        // one capture in the flat arrays.
        regions[size_t(k)].rcRect = rect;
        const int32_t size = SBMImageAndMaskBlockSize(&rect, QIMR_PAF_NV21, 0);
        // Dividing by 8 and adding 1 rounds up to whole words: 100 bytes take 13 words, or 104
        // bytes. Calling again for the same k replaces the block, so pointers taken from the
        // earlier one become invalid.
        blocks[size_t(k)].assign(size_t(size) / 8 + 1, 0);
        auto* b = reinterpret_cast<SBMImageAndMaskBlock*>(blocks[size_t(k)].data());
        MMBitMask* mask = nullptr;
        // A failed assertion leaves this helper but not the calling test, and the slot then stays
        // unset.
        ASSERT_EQ(SBMAllocImageAndMaskForMT(b, &mask, &rect, 0, QIMR_PAF_NV21), 0);
        QimrImage& im = b->sImage;
        // The sum wraps at 256: x = 200 and y = 100 store 300 - 256 = 44.
        for (int32_t y = 0; y < im.i32Height; ++y)
            for (int32_t x = 0; x < im.i32Width; ++x) im.ppu8Plane[0][y * im.pi32Pitch[0] + x] = uint8_t(x + y);
        std::memset(mask->pu8Bits, 0xff, size_t(mask->i32Pitch) * mask->i32Height);
        // The slot borrows the block, which stays owned by blocks.
        slots[size_t(k)] = {b, size, mask};
        HVX_FaceResult& f = frameFaces[size_t(k)];
        f.i32FaceNum = int32_t(faces.size());
        for (size_t j = 0; j < faces.size(); ++j) {
            f.pFaceRect[j] = faces[j].rect;
            f.pi32FaceOrient[j] = faces[j].orient;
        }
    }
    const HVX_FaceResult& out(int32_t k) const { return outFaces[size_t(k)]; }
};

// Exact comparison of all four edges, with no tolerance.
inline bool same_rect(const HVX_FaceRect& a, const HVX_FaceRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace refine_test

#endif
