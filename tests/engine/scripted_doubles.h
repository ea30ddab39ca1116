// Scripted stand-ins for the point tracker's frame step and return-to-start search, and for the face
// detector and outline tracker, as seen from the capture engine. Included by exactly one source of
// each test executable named *_scripted_test (cmake/ZvtTests.cmake links those with --wrap for these
// names). By default every call reaches the real function; a test scripts what it needs and reads
// what the engine handed over.
#ifndef ZVT_TESTS_ENGINE_SCRIPTED_DOUBLES_H
#define ZVT_TESTS_ENGINE_SCRIPTED_DOUBLES_H

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "zvt_engine.h"

namespace zvt_test {

struct FlowStep {
    int32_t code;
    float x, y;  // the tracker's mean shift (the engine negates x)
};

struct FaceScript {
    std::vector<HVX_FaceRect> rects;
    std::vector<int32_t> orients;
    int32_t count = -1;  // written as the face count; -1: rects.size(); -2: write nothing at all
};

struct ScriptedDoubles {
    // Tracker frame step: scripted results are taken in order; when none is left the real step runs.
    std::deque<FlowStep> flow;
    std::vector<std::vector<uint8_t>> flowPlanes;  // W x H bytes the step was handed, per call
    int32_t flowCalls = 0;
    // Point count: -1 asks the real tracker.
    int32_t pointCount = -1;
    // Return-to-start: scripted (when set) or real.
    bool scripted360 = false;
    float x360 = 0.0f, y360 = 0.0f;
    int32_t found360 = 0;
    int32_t calls360 = 0;
    std::vector<uint8_t> plane360;
    // Face detector.
    FaceScript faces;
    int32_t detectCalls = 0;
    QimrImage detectImage{};  // the descriptor as the detector received it
    // Outline tracker: the outline written by each mode for every face.
    FotOutline outline[2]{};  // [0] mode 0, [1] mode 2
    int32_t fotCode0 = 0;
    std::vector<int32_t> fotModes;
    std::vector<int32_t> fotBoxes, fotRotations;
    FotInputImage fotImage{};

    void reset() { *this = ScriptedDoubles{}; }
};

inline ScriptedDoubles& scripted_doubles() {
    static ScriptedDoubles f;
    return f;
}

}  // namespace zvt_test

extern "C" {

int32_t __real_TKLR_GlobalMatching(TKLRTracker*, const uint8_t*, const float*, const float*, float*, float*, MMemMgr,
                                   McvParallelEngine*);
int32_t __real_TKLR_GetTrackPointCount(const TKLRTracker*);
int32_t __real_TKLR_360Detection(TKLRTracker*, const uint8_t*, float*, float*, int32_t*, MMemMgr, McvParallelEngine*);
int32_t __real_HVX_StillImageFaceDetection(MMemMgr, HVX_EngineHandle, QimrImage*, HVX_FaceResult*, HVX_FaceCallback,
                                           void*);
int32_t __real_fot_search(MMemMgr, FotHandle, const FotInputImage*, const FotFaceSet*, int32_t, FotOutline*);

int32_t __wrap_TKLR_GlobalMatching(TKLRTracker* t, const uint8_t* frame, const float* sx, const float* sy, float* ox,
                                   float* oy, MMemMgr mem, McvParallelEngine* pool) {
    auto& f = zvt_test::scripted_doubles();
    ++f.flowCalls;
    if (t && frame && t->pGrey) {
        const size_t n = size_t(t->pGrey->i32Width) * size_t(t->pGrey->i32Height);
        f.flowPlanes.emplace_back(frame, frame + n);
    }
    if (f.flow.empty()) return __real_TKLR_GlobalMatching(t, frame, sx, sy, ox, oy, mem, pool);
    const zvt_test::FlowStep s = f.flow.front();
    f.flow.pop_front();
    *ox = s.x;
    *oy = s.y;
    return s.code;
}

int32_t __wrap_TKLR_GetTrackPointCount(const TKLRTracker* t) {
    auto& f = zvt_test::scripted_doubles();
    return f.pointCount >= 0 ? f.pointCount : __real_TKLR_GetTrackPointCount(t);
}

int32_t __wrap_TKLR_360Detection(TKLRTracker* t, const uint8_t* first, float* px, float* py, int32_t* found,
                                 MMemMgr mem, McvParallelEngine* pool) {
    auto& f = zvt_test::scripted_doubles();
    ++f.calls360;
    if (t && first && t->pGrey) {
        const size_t n = size_t(t->pGrey->i32Width) * size_t(t->pGrey->i32Height);
        f.plane360.assign(first, first + n);
    }
    if (!f.scripted360) return __real_TKLR_360Detection(t, first, px, py, found, mem, pool);
    *px = f.x360;
    *py = f.y360;
    if (f.found360) *found = 1;
    return 0;
}

int32_t __wrap_HVX_StillImageFaceDetection(MMemMgr, HVX_EngineHandle h, QimrImage* image, HVX_FaceResult* result,
                                           HVX_FaceCallback, void*) {
    auto& f = zvt_test::scripted_doubles();
    ++f.detectCalls;
    if (!h || !image || !result) return MERR_INVALID_PARAM;
    f.detectImage = *image;
    // What the detector does to the descriptor it is given.
    image->i32Width &= ~1;
    image->i32Height &= ~1;
    if (f.faces.count == -2) return 0;
    const size_t n = f.faces.rects.size();
    for (size_t i = 0; i < n; ++i) {
        result->pFaceRect[i] = f.faces.rects[i];
        result->pi32FaceOrient[i] = i < f.faces.orients.size() ? f.faces.orients[i] : HVX_ORIENT_0;
    }
    result->i32FaceNum = f.faces.count >= 0 ? f.faces.count : int32_t(n);
    return 0;
}

int32_t __wrap_fot_search(MMemMgr, FotHandle h, const FotInputImage* image, const FotFaceSet* faces, int32_t mode,
                          FotOutline* out) {
    auto& f = zvt_test::scripted_doubles();
    if (!h || !image || !faces || !out) return MERR_INVALID_PARAM;
    f.fotModes.push_back(mode);
    f.fotImage = *image;
    if (mode == 0) {
        f.fotBoxes.assign(faces->pFaceBox, faces->pFaceBox + 4 * faces->i32FaceNum);
        f.fotRotations.assign(faces->pi32Rotation, faces->pi32Rotation + faces->i32FaceNum);
        if (f.fotCode0 != 0) return f.fotCode0;
    }
    for (int32_t i = 0; i < faces->i32FaceNum; ++i) {
        out[i] = f.outline[mode == 0 ? 0 : 1];
        // Each face's outline moved by its index, so that a face reading another's shows.
        for (QimrPoint& p : out[i].points) p.x += 100 * i;
    }
    return 0;
}

}  // extern "C"

#endif
