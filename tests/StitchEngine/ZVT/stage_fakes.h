// Recording fakes behind what the projection of one capture and the relations call, for test
// executables named *_stagefakes*_test (cmake/ZvtTests.cmake links them with --wrap for each name
// below). Every call is logged by name; a test sets a hook to script the answer, else the call goes
// on to the library's own function. The renders lay the block out for the capture's scan rect and
// cover its first row unless a hook says otherwise; refinement, coordinate transform and brightness
// only record. Include in one translation unit per executable.
#ifndef ZVT_TESTS_STITCHENGINE_ZVT_STAGE_FAKES_H
#define ZVT_TESTS_STITCHENGINE_ZVT_STAGE_FAKES_H

#include <functional>
#include <string>
#include <vector>

#include "StitchEngine/ZVT/capture_relations.h"
#include "StitchEngine/ZVT/brightness_correction.h"
#include "zvt_registration.h"
#include "StitchEngine/ZVT/cylinder_projection.h"
#include "StitchEngine/ZVT/face_rect_refine.h"
#include "StitchEngine/ZVT/stitch_stages.h"
#include "zvt_compositing.h"
#include "zvt_stitch_engine.h"

namespace stage_test {

using RenderFn = std::function<int32_t(SBMImageAndMaskBlock*, MMBitMask**, const QimrImage*, const DRML_FrameRecord*,
                                       MLMLayoutCtx*, int32_t, int32_t, int32_t)>;

// Scripts and records the calls that the wrappers below intercept. A call to a wrapped function
// lands in its `__wrap_` version, which appends a short name to `calls` and then asks the matching
// hook. If the hook is empty, the call goes to the `__real_` function, to `lay_out_block` for the
// renders, or gets a fixed success answer. The state is one object per executable, so `reset` has
// to run between tests or hooks and log entries carry over. Nothing locks it, so wrapped calls
// must not overlap across threads.
struct Hooks {
    std::vector<std::string> calls;
    // This is a plain answer rather than a hook: the wrapper does not consult the library
    // whichever value is set.
    bool projectionBuilt = true;
    // A hook replaces the call completely, so it must fill the outputs its caller goes on to read:
    // rectangle, centre, point list and count. The caller's pool is passed along for allocations.
    std::function<int32_t(int32_t, int32_t, double, const MTMMatrix3*, QimrRect*, QimrPoint*, int32_t**, int32_t*,
                          int32_t, int32_t, int32_t, int32_t, PoolHeader*)>
        outline;
    std::function<int32_t(const int32_t*, int32_t, SRMScanRegion*, PoolHeader*)> scanLines;
    // The region array and its count are passed by address, so a hook can change both.
    std::function<int32_t(SRMScanRegion**, int32_t*, int32_t, int32_t, const QimrRect*, int32_t, int32_t,
                          const double*, double, int32_t, int32_t, int32_t, PoolHeader*)>
        bodies;
    std::function<int32_t(DRML_Context*, int32_t, int32_t*, int16_t**, PoolHeader*)> thirdImage;
    // Map, size and normalisation come back through pointers; the return value carries only the
    // status.
    std::function<int32_t(MLMLayoutCtx*, int32_t, int32_t, int16_t**, int32_t*, int32_t*, int32_t*, PoolHeader*)>
        weights;
    // Setting one of these skips the default layout, so the hook must lay out the block and set
    // the mask itself, for instance by calling `lay_out_block`.
    RenderFn renderHorz, renderVert;
    std::function<int32_t(MLMLayoutCtx*, int32_t)> refine;
    // When set, the library's release does not run, so the hook decides what happens to the
    // wrapper object and the caller's pointer.
    std::function<void(FaceEngineWrapper**)> freeDetector, freeTracker;
    std::function<int32_t(DRML_Context*)> transform;
    std::function<int32_t(DRML_Context*)> brightness;

    // Matches the short logged names, such as "renderHorz", exactly. A misspelt name gives 0,
    // which a test expecting no calls would accept.
    size_t count(const std::string& name) const {
        size_t n = 0;
        for (const auto& c : calls) n += c == name;
        return n;
    }
};

// The function-local static is created on first use and shared by the tests and the wrappers.
inline Hooks& hooks() {
    static Hooks h;
    return h;
}
// Assigning a fresh object destroys the stored functions, so do not call this from inside a
// running hook.
inline void reset() { hooks() = Hooks{}; }

// What a render does to its block before any pixel: the layout for the capture's scan rect in the
// source's format; then the first row of the mask is covered.
inline int32_t lay_out_block(SBMImageAndMaskBlock* block, MMBitMask** maskOut, const QimrImage* src,
                             MLMLayoutCtx* layout, int32_t k) {
    // The region must be set for index k before a render is called, since the block's size comes
    // from its rectangle.
    const QimrRect& r = layout->pScanRegions[k].rcRect;
    const int32_t rc = SBMAllocImageAndMaskForMT(block, maskOut, &r, 0, src->u32PixelFormat);
    // Returns before the mask is touched, because a failed layout need not have set it.
    if (rc != MERR_NONE) return rc;
    // Fills whole bytes up to the pitch, so padding bits past the width are set too: a pitch of 5
    // sets 40 bits. The pixel planes are not written.
    for (int32_t i = 0; i < (*maskOut)->i32Pitch; ++i) (*maskOut)->pu8Bits[i] = 0xff;
    return MERR_NONE;
}

}  // namespace stage_test

extern "C" {

// The linker binds these names to the library's functions only where the matching `--wrap` option
// is given. C linkage does not encode parameter types, so a signature that drifts from the
// library's would still link.
int32_t __real_DRML_ProjectionBuilt(void);
int32_t __real_YRN_MLMCalculateEdgeLinkInDst_oneImg(int32_t, int32_t, double, const MTMMatrix3*, QimrRect*,
                                                    QimrPoint*, int32_t**, int32_t*, int32_t, int32_t, int32_t,
                                                    int32_t, PoolHeader*);
int32_t __real_YRN_MLMScanLines_oneimg(const int32_t*, int32_t, SRMScanRegion*, PoolHeader*);
int32_t __real_YRN_MLMGetScanRegionOfBodies(SRMScanRegion**, int32_t*, int32_t, int32_t, const QimrRect*, int32_t,
                                            int32_t, const double*, double, int32_t, int32_t, int32_t, PoolHeader*);
int32_t __real_YRN_ThirdImgProWeight(DRML_Context*, int32_t, int32_t*, int16_t**, PoolHeader*);
int32_t __real_YRN_CalculateProjectWeights(MLMLayoutCtx*, int32_t, int32_t, int16_t**, int32_t*, int32_t*,
                                           int32_t*, PoolHeader*);
void __real_YRN_ZVT_HVX_FreeFaceDetection(FaceEngineWrapper**);
void __real_YRN_ZVT_fot_release(FaceEngineWrapper**);

// Turns the flag into the 1 or 0 that the C interface returns.
int32_t __wrap_DRML_ProjectionBuilt(void) {
    stage_test::hooks().calls.push_back("built");
    return stage_test::hooks().projectionBuilt ? 1 : 0;
}

// The name is logged before the hook runs, so a scripted failure still counts as a call, and a
// hook can inspect the log up to and including itself.
int32_t __wrap_YRN_MLMCalculateEdgeLinkInDst_oneImg(int32_t w, int32_t h, double f, const MTMMatrix3* R,
                                                    QimrRect* rect, QimrPoint* centre, int32_t** points,
                                                    int32_t* count, int32_t scale, int32_t mode, int32_t surface,
                                                    int32_t vert, PoolHeader* pool) {
    auto& k = stage_test::hooks();
    k.calls.push_back("outline");
    if (k.outline) return k.outline(w, h, f, R, rect, centre, points, count, scale, mode, surface, vert, pool);
    return __real_YRN_MLMCalculateEdgeLinkInDst_oneImg(w, h, f, R, rect, centre, points, count, scale, mode, surface,
                                                       vert, pool);
}

int32_t __wrap_YRN_MLMScanLines_oneimg(const int32_t* points, int32_t count, SRMScanRegion* region, PoolHeader* pool) {
    auto& k = stage_test::hooks();
    k.calls.push_back("scanlines");
    if (k.scanLines) return k.scanLines(points, count, region, pool);
    return __real_YRN_MLMScanLines_oneimg(points, count, region, pool);
}

int32_t __wrap_YRN_MLMGetScanRegionOfBodies(SRMScanRegion** regions, int32_t* count, int32_t W, int32_t H,
                                            const QimrRect* faces, int32_t faceCount, int32_t orientation,
                                            const double* G, double focal, int32_t mode, int32_t surface,
                                            int32_t vert, PoolHeader* pool) {
    auto& k = stage_test::hooks();
    k.calls.push_back("bodies");
    if (k.bodies) return k.bodies(regions, count, W, H, faces, faceCount, orientation, G, focal, mode, surface, vert, pool);
    return __real_YRN_MLMGetScanRegionOfBodies(regions, count, W, H, faces, faceCount, orientation, G, focal, mode,
                                               surface, vert, pool);
}

// The hook's status is returned unchanged, while `handled` and `map` are left as the hook sets
// them.
int32_t __wrap_YRN_ThirdImgProWeight(DRML_Context* ctx, int32_t i, int32_t* handled, int16_t** map, PoolHeader* pool) {
    auto& k = stage_test::hooks();
    k.calls.push_back("third");
    if (k.thirdImage) return k.thirdImage(ctx, i, handled, map, pool);
    return __real_YRN_ThirdImgProWeight(ctx, i, handled, map, pool);
}

int32_t __wrap_YRN_CalculateProjectWeights(MLMLayoutCtx* m, int32_t i, int32_t src, int16_t** map, int32_t* w,
                                           int32_t* h, int32_t* norm, PoolHeader* pool) {
    auto& k = stage_test::hooks();
    k.calls.push_back("weights");
    if (k.weights) return k.weights(m, i, src, map, w, h, norm, pool);
    return __real_YRN_CalculateProjectWeights(m, i, src, map, w, h, norm, pool);
}

// By default the frame record and the last two arguments are ignored: the layout depends only on
// the source format and the scan rectangle.
int32_t __wrap_YRN_PMMProject2CylinderHorzForMT(SBMImageAndMaskBlock* block, MMBitMask** mask, const QimrImage* src,
                                                const DRML_FrameRecord* rec, MLMLayoutCtx* m, int32_t i, int32_t a,
                                                int32_t b) {
    auto& k = stage_test::hooks();
    k.calls.push_back("renderHorz");
    if (k.renderHorz) return k.renderHorz(block, mask, src, rec, m, i, a, b);
    return stage_test::lay_out_block(block, mask, src, m, i);
}

// Takes the same default layout as the horizontal render, so only the logged name shows which
// direction the caller chose.
int32_t __wrap_YRN_PMMProject2CylinderVertForMT(SBMImageAndMaskBlock* block, MMBitMask** mask, const QimrImage* src,
                                                const DRML_FrameRecord* rec, MLMLayoutCtx* m, int32_t i, int32_t a,
                                                int32_t b) {
    auto& k = stage_test::hooks();
    k.calls.push_back("renderVert");
    if (k.renderVert) return k.renderVert(block, mask, src, rec, m, i, a, b);
    return stage_test::lay_out_block(block, mask, src, m, i);
}

// There is no fallback to the library here: without a hook the call succeeds and leaves the layout
// as it was.
int32_t __wrap_YRN_RefinFaceRect(MLMLayoutCtx* m, int32_t i) {
    auto& k = stage_test::hooks();
    k.calls.push_back("refine");
    return k.refine ? k.refine(m, i) : MERR_NONE;
}

// Logged under a different name from the tracker's release, so the order of the two can be read
// from `calls`.
void __wrap_YRN_ZVT_HVX_FreeFaceDetection(FaceEngineWrapper** pw) {
    auto& k = stage_test::hooks();
    k.calls.push_back("freeDetector");
    if (k.freeDetector) return k.freeDetector(pw);
    __real_YRN_ZVT_HVX_FreeFaceDetection(pw);
}

void __wrap_YRN_ZVT_fot_release(FaceEngineWrapper** pw) {
    auto& k = stage_test::hooks();
    k.calls.push_back("freeTracker");
    if (k.freeTracker) return k.freeTracker(pw);
    __real_YRN_ZVT_fot_release(pw);
}

// Without a hook the context is left unchanged, so a test that needs transformed coordinates must
// write them in its hook.
int32_t __wrap_YRN_CTMCoordinateTransformRun(DRML_Context* ctx) {
    auto& k = stage_test::hooks();
    k.calls.push_back("transform");
    return k.transform ? k.transform(ctx) : MERR_NONE;
}

// Without a hook it reports 0 and leaves the context untouched; a hook can return another code to
// drive the caller's failure path.
int32_t __wrap_YRN_BCMBrightnessCorrectRun(DRML_Context* ctx) {
    auto& k = stage_test::hooks();
    k.calls.push_back("brightness");
    return k.brightness ? k.brightness(ctx) : 0;
}

}  // extern "C"

#endif
