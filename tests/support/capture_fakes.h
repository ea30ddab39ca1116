// Test doubles of the stitch engine (YRN_*), the face engine (HVX_*) and the outline tracker
// (fot_*) as the capture engine sees them. Linked, as objects, into the tests named
// *_capture_test.cpp, which link the library without its face and stitch objects (see
// cmake/ZvtTests.cmake): the capture engine's calls land here, so a test sees exactly what is
// handed over. The stitch fake records every argument and keeps a deep copy of every frame handed
// to it; the face fakes answer from a script, one entry per call.
//
// Those tests also reach every MMemAlloc and ZVTMThreadCreate of the library through the wrappers
// here (--wrap), to fail them one at a time.
#ifndef ZVT_TESTS_CAPTURE_FAKES_H
#define ZVT_TESTS_CAPTURE_FAKES_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "zvt_face_detect.h"
#include "zvt_face_outline.h"
#include "zvt_image.h"
#include "zvt_stitch_engine.h"

namespace zvt_test {

// One YRN_Init call.
struct YrnInitCall {
    YRN_Engine** phStitchEngine;
    void* pBuffer;
    int32_t i32BufferSize;
    int32_t bVert;
    float fViewAngleH, fViewAngleV;
    int32_t i32Width, i32Height;
    uint32_t u32PixelFormat;
    int32_t bOneSided;
    int32_t nMaxImageCount;
};

// One YRN_AddImage call: the descriptor as handed over, and its pixels, plane by plane, rows
// packed (pitch = bytes of a row). Formats without a known layout keep no pixels.
struct YrnAddCall {
    YRN_Engine* hEngine;
    QimrImage frame;
    int32_t i32OffsetX, i32OffsetY;
    std::vector<uint8_t> planes[3];
};

// One face in a scripted detection result.
struct FakeFace {
    HVX_FaceRect rect;
    int32_t i32Orient;
};

// What one HVX_StillImageFaceDetection call answers: its code and, when the code is 0, its faces
// (cut to the caller's room, which the fake does not know: the test keeps the list short).
struct FaceScript {
    int32_t code = 0;
    std::vector<FakeFace> faces;
};

// One HVX_StillImageFaceDetection call.
struct HvxDetectCall {
    MMemMgr hMemMgr;
    HVX_EngineHandle hFaceEngine;
    QimrImage image;
    HVX_FaceResult* pFaceResult;
    void* fnFaceCallback;
    void* pUserData;
};

// What one fot_search call answers: its code and, when 0, the outlines written (one per face).
struct OutlineScript {
    int32_t code = 0;
    std::vector<FotOutline> outlines;
};

struct FotSearchCall {
    MMemMgr hMemMgr;
    FotHandle hHandle;
    FotInputImage image;
    std::vector<int32_t> faceBoxes;  // four per face
    std::vector<int32_t> rotations;
    int32_t i32Mode;
};

struct CaptureFakes {
    // ---- Scripts ----
    // 0: *phStitchEngine gets a live fake engine. Like the stitch engine, more than 29 captures
    // give MERR_INVALID_PARAM whatever the script says.
    int32_t yrnInitCode = 0;
    int32_t yrnAddCode = 0;
    int32_t yrnStitchCode = 0;
    // The panorama YRN_Stitch hands out (owned by the fake until reset); none when its width is 0.
    int32_t stitchWidth = 0, stitchHeight = 0, stitchPitch = 0;
    int32_t hvxInitCode = 0;            // 0: *phFaceEngine gets a live fake engine
    std::vector<FaceScript> faceScripts;  // call k answers entry k; past the list: 0, no face
    bool fotCreateFails = false;
    std::vector<OutlineScript> outlineScripts;  // fot_search call k answers entry k; past it: 0
    int32_t fotTrackingCode = 0;

    // Failure hooks: the failAt-th call (1-based, counted from the last reset) fails; 0: never.
    int32_t allocFailAt = 0;            // MMemAlloc, any manager (null returned)
    int32_t threadFailAt = 0;           // ZVTMThreadCreate (0 returned)

    // ---- What happened ----
    std::vector<YrnInitCall> inits;
    std::vector<YrnAddCall> adds;
    int32_t stitchCalls = 0;
    int32_t units = 0;                  // YRN_Unit calls with a live engine
    int32_t liveStitchEngines = 0;
    int32_t hvxInits = 0, hvxUninits = 0, liveFaceEngines = 0;
    MMemMgr lastHvxInitManager = nullptr;
    int32_t lastHvxPriority = 0, lastHvxScale = 0, lastHvxMaxFaces = 0;
    MMemMgr lastHvxUninitManager = nullptr;
    std::vector<HvxDetectCall> detects;
    int32_t fotCreates = 0, fotReleases = 0, liveFots = 0;
    std::vector<FotSearchCall> searches;
    int32_t fotTrackings = 0;
    int32_t allocCalls = 0;             // MMemAlloc calls since the last reset
    int32_t threadCalls = 0;

    // The result image of YRN_Stitch, when scripted.
    QimrImage stitchResult{};
    std::vector<uint8_t> stitchPixels;

    std::mutex mutex;  // the library may call from its own threads
    // Clears scripts and records; frees what the fake handed out.
    void reset();
    // Blocks MMemAlloc gave since the last reset and MMemFree has not taken back.
    size_t live_allocs();
};

CaptureFakes& capture_fakes();

}  // namespace zvt_test

#endif
