// Recording fakes behind the stitch engine's later stages, the face engines and the locked pool's
// allocation. Linked into test executables whose name holds "_fakes" (see cmake/ZvtTests.cmake):
// those link with --wrap for every name below, so a call from the library reaches the fake here
// whatever the library itself defines. Scripted per test through stitch_fakes().
#ifndef ZVT_TESTS_STITCH_FAKES_H
#define ZVT_TESTS_STITCH_FAKES_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "zvt_platform.h"

struct DRML_Context;

namespace zvt_test {

struct StitchFakes {
    // Alignment: the code for capture k (0 when not listed); the capture that sets the
    // align-failed flag (-1 for none).
    std::vector<int32_t> alignCodes;
    int32_t alignFailedAt = -1;
    // Projection: marks slot k projected unless listed in skipProject; the code for capture k.
    bool projectionBuilt = true;
    std::vector<int32_t> projectCodes;
    std::vector<int32_t> skipProject;
    int32_t relationsCode = 0;
    int32_t lumaOffset = 0;  // written into every record by the relations fake
    int32_t blendCode = 0;
    // Runs inside the blend fake before it returns blendCode (a failed blend's leftovers).
    std::function<void(DRML_Context*)> blendEffect;
    // Face engines.
    int32_t faceInitCode = 0;
    bool trackerCreateFails = false;

    // Threads and events: the worker thread cannot start; the eventFailAt-th event cannot be made.
    std::atomic<bool> threadCreateFails{false};
    std::atomic<int32_t> events{0};
    std::atomic<int32_t> eventFailAt{0};

    // What happened.
    std::mutex mutex;
    std::vector<int32_t> aligned;    // capture index of each alignment call
    std::vector<int32_t> projected;  // capture index of each projection call
    int32_t relationsCalls = 0;
    int32_t blendCalls = 0;
    int32_t faceInits = 0;
    int32_t faceUninits = 0;
    int32_t trackerCreates = 0;
    int32_t trackerReleases = 0;
    int32_t lastInitPriority = 0, lastInitScale = 0, lastInitFaces = 0;
    MMemMgr lastInitManager = nullptr;
    const QimrImage* lastDetectImage = nullptr;

    // Alignment gate: while closed, an alignment call waits (the worker is then busy).
    std::condition_variable gateCv;
    bool gateClosed = false;
    int32_t gateWaiting = 0;
    void close_gate();
    void open_gate();
    // Waits until some alignment call waits at the closed gate.
    void wait_at_gate();

    // Allocation faults on one pool: the failAt-th allocation (1-based) fails; live counts what
    // was allocated from that pool and not yet freed.
    std::atomic<PoolHeader*> watchPool{nullptr};
    std::atomic<int32_t> allocs{0};
    std::atomic<int32_t> failAt{0};
    std::atomic<int32_t> live{0};

    void reset();
};

StitchFakes& stitch_fakes();

}  // namespace zvt_test

#endif
