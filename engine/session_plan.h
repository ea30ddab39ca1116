// Capture session planning: track size, capture count and spacing, the split of the host's block,
// and the threshold file. Pure computations, so that QRB_Init and QRB_UserConfig plan alike.
#ifndef ZVT_ENGINE_SESSION_PLAN_H
#define ZVT_ENGINE_SESSION_PLAN_H

#include <cstdint>

#include "zvt_engine.h"

namespace zvt::engine {

// Track area above which the preview is scaled down.
constexpr int32_t kMaxTrackArea = 82944;
// Gaps between the slices of the host's block; the plan must leave this much unused.
constexpr int64_t kSliceGap = 0x100;
constexpr int64_t kPlanReserve = 0x600;
constexpr int64_t kFaceSliceSize = 10485760;
// Room the engine manager needs beside the stitch block: the engine record, thumbnails, task pool.
constexpr int64_t kEngineReserve = 2 * 1024 * 1024;

struct TrackSize {
    int32_t width;
    int32_t height;
    int32_t factor;
};

// Preview sides below 1 give false.
bool plan_track_size(int32_t previewWidth, int32_t previewHeight, TrackSize* out);

// Mode flags of a host sweep mode; unknown values pass unchanged as raw flags.
uint32_t mode_flags_of(int32_t sweepMode);

struct CapturePlanInput {
    int32_t srcWidth, srcHeight;   // full frames
    int32_t resultLength;          // full pixels along the sweep
    int32_t thumbHeight;
    int32_t trackWidth, trackHeight;
    int32_t orientation;           // 0, 90, 180, 270
    uint32_t srcPixelFormat;
    int64_t memBlockSize;
};

// Sizes are 64-bit: at large frames they pass the i32 range, and then the plan cannot fit.
struct CapturePlan {
    int32_t captureCount;          // 2n + 1
    int32_t stepX, stepY;          // thumbnail pixels
    int64_t stitchBlockSize;       // Bs
    int64_t lumidorSize;           // Ls
    int64_t trackSize;             // Ts
    int64_t stitchSliceSize;       // Ss
    int64_t faceSize;              // Fs
    int64_t sum() const { return lumidorSize + trackSize + stitchSliceSize + faceSize; }
    // What the block must exceed for this plan to fit.
    int64_t needed() const { return sum() + kPlanReserve + stitchBlockSize; }
};

// Captures per side before any is given up (n of 2n + 1); false for a bad orientation or size.
bool captures_per_side(const CapturePlanInput& in, int32_t* n, int32_t* half);
// One pass with k captures per side given up; false when the count falls below 1.
bool plan_pass(const CapturePlanInput& in, int32_t k, CapturePlan* out);
// Gives up captures until the plan fits the block: MERR_NONE or MERR_INVALID_PARAM.
int32_t plan_capture(const CapturePlanInput& in, CapturePlan* out);

// Reads "lumidor_threshold.txt" in the working directory into g_nparallaxThreshold.
void read_threshold_file();

}  // namespace zvt::engine

#endif
