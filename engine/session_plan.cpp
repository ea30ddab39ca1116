// Session planning: how big the track image is, how many captures the sweep takes and how the host's
// block is split between the parts, the engine and the stitch engine.
#include "engine/session_plan.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/fixed_point.h"
#include "platform/zvt_log.h"

// Turns frame sizes, the sweep length and the host's block size into a plan that fits the block.
// plan_capture drives it: it calls plan_pass with 0, 1, 2 and so on captures given up per side,
// and plan_pass takes the starting number from captures_per_side and derives spacing and slice
// sizes from it. The track size in the input has to be set beforehand, for which plan_track_size
// gives a suitable pair. The planning functions keep no state between calls; read_threshold_file
// stands apart and overwrites the global threshold.
ZVT_API_VAR int32_t g_nparallaxThreshold = 80;

namespace zvt::engine {

namespace {

// Adding 15 and clearing the low four bits leaves multiples alone: 32 stays 32, 33 becomes 48.
constexpr int64_t round_up16(int64_t v) { return (v + 15) & ~int64_t(15); }

// k1 and k2 of the sweep-state slice, in halves: the unit images at track scale and the pending frame.
void slice_factors_x2(uint32_t format, int64_t* k1x2, int64_t* k2x2) {
    // Halves keep 1.5 and 3.5 as the integers 3 and 7. The default has the largest pair, so a
    // format not named here gets the biggest slice.
    switch (format) {
        case QIMR_PAF_GRAY: *k1x2 = 2; *k2x2 = 2; return;
        case QIMR_PAF_I420: case QIMR_PAF_YV12: case QIMR_PAF_NV12: case QIMR_PAF_NV21:
            *k1x2 = 3; *k2x2 = 3; return;
        case QIMR_PAF_I422V: case QIMR_PAF_I422H: case QIMR_PAF_YV16V: case QIMR_PAF_YV16H:
        case QIMR_PAF_LPI422H: case QIMR_PAF_LPI422H2:
        case QIMR_PAF_YUYV: case QIMR_PAF_YVYU: case QIMR_PAF_UYVY: case QIMR_PAF_VYUY:
        case QIMR_PAF_YUYV2: case QIMR_PAF_YVYU2: case QIMR_PAF_UYVY2: case QIMR_PAF_VYUY2:
            *k1x2 = 4; *k2x2 = 7; return;
        default: *k1x2 = 6; *k2x2 = 9; return;
    }
}

}  // namespace

bool plan_track_size(int32_t previewWidth, int32_t previewHeight, TrackSize* out) {
    if (previewWidth < 1 || previewHeight < 1) return false;
    const int64_t area = int64_t(previewWidth) * previewHeight;
    int32_t s;
    if (area <= kMaxTrackArea) {
        *out = {previewWidth, previewHeight, 1};
    } else {
        // These areas get a fixed divisor instead of the search below, which would stop earlier
        // for some of them: 2073600 / 25 is exactly 82944, so it would pick 5, not 6.
        if (area == 2073600 || area == 1920000) {
            s = 6;
        } else if (area == 921600 || area == 307200) {
            s = 4;
        } else {
            // 8 stands when none of 2 to 7 brings the area down to the limit. For 1280x960, 3
            // leaves 136533 and 4 leaves 76800, so the track is 320x240; the sides are also cut
            // down to multiples of 4.
            s = 8;
            for (int32_t c = 2; c <= 7; ++c) {
                if (area / (int64_t(c) * c) <= kMaxTrackArea) { s = c; break; }
            }
        }
        *out = {(previewWidth / s) & ~3, (previewHeight / s) & ~3, s};
    }
    ZVT_LOGE("Track image size[%d %d], scale=%d. \n", out->width, out->height, out->factor);
    return true;
}

uint32_t mode_flags_of(int32_t sweepMode) {
    switch (sweepMode) {
        case LUMIDOR_MODE_ONE_SIDE_1: return KVNE_MODE_ONE_SIDE_1;
        case LUMIDOR_MODE_ONE_SIDE_0: return KVNE_MODE_ONE_SIDE_0;
        case LUMIDOR_MODE_TWO_SIDES: return KVNE_MODE_TWO_SIDES;
        case LUMIDOR_MODE_STILL_CAPTURE: return KVNE_MODE_TWO_SIDES | KVNE_MODE_STILL_CAPTURE;
        default: return uint32_t(sweepMode);
    }
}

// Divides the overhang on one side of the first frame by the capture step, half the height in
// portrait or two fifths of the width in landscape. The outputs are written only on success.
bool captures_per_side(const CapturePlanInput& in, int32_t* pn, int32_t* phalf) {
    const bool portrait = in.orientation == 90 || in.orientation == 270;
    if (!portrait && in.orientation != 0 && in.orientation != 180) {
        ZVT_LOGE("i32DeviceOrientation error !\n");
        ZVT_LOGE("dbgCalcCaptureParam return error !\n");
        return false;
    }
    const int32_t along = portrait ? in.srcHeight : in.srcWidth;
    const int32_t unit = portrait ? in.srcHeight / 2 : (2 * in.srcWidth) / 5;
    // A frame too small for one capture step cannot be planned (the quotient would be infinite).
    if (along < 1 || unit < 1) {
        ZVT_LOGE("dbgCalcCaptureParam return error !\n");
        return false;
    }
    // The subtraction is done in 64 bits so that extreme lengths cannot overflow. A result shorter
    // than the frame makes half negative.
    const int32_t half = int32_t((int64_t(in.resultLength) - along) / 2);
    const float q = float(half) / float(unit);
    int32_t n = sat_i32(q);
    // A remainder above a tenth of a step earns one more capture. At width 1920 the step is 768: a
    // length of 5000 gives 1540 / 768 = 2.005 and n = 2, while 5200 gives 2.135 and n = 3.
    if (std::fabs(double(q - float(n))) > 0.1) n = n < std::numeric_limits<int32_t>::max() ? n + 1 : n;
    if (in.resultLength > along && n < 1) n = 1;
    *pn = n;
    *phalf = half;
    return true;
}

bool plan_pass(const CapturePlanInput& in, int32_t k, CapturePlan* out) {
    int32_t n0, half;
    if (!captures_per_side(in, &n0, &half)) return false;
    // Captures go in pairs, one from each side, so the count stays odd and the sweep symmetric
    // about the first frame.
    const int64_t n = int64_t(n0) - k;
    const int64_t count = 2 * n + 1;
    if (count < 1 || count > std::numeric_limits<int32_t>::max()) {
        ZVT_LOGE("The value should be true.\n");
        ZVT_LOGE("dbgCalcBufferSize return error !\n");
        return false;
    }
    const bool portrait = in.orientation == 90 || in.orientation == 270;
    const int64_t W = in.srcWidth, H = in.srcHeight, L = in.resultLength;
    CapturePlan p{};
    p.captureCount = int32_t(count);
    // One capture (n = 0) has no spacing.
    int32_t step = 0;
    // Spreads the overhang evenly over n captures and scales it to the thumbnail, so fewer
    // captures mean wider spacing. With half 1640, n = 3, thumbHeight 120 and height 1080, v is
    // 60.7, which rounds to 61 and then down to the even 60.
    if (n > 0) {
        const float across = float(portrait ? in.srcWidth : in.srcHeight);
        const float v = float(half) / float(n) * float(in.thumbHeight) / across;
        step = sat_i32(double(v) + 0.5) & ~1;
    }
    p.stepX = portrait ? 0 : step;
    p.stepY = portrait ? step : 0;

    // This is the one size that depends on the capture count, so it alone shrinks as plan_capture
    // gives up captures. Counts 3 and 1 are both sized as 4 and cost the same.
    const int64_t c = count < 4 ? 4 : count;
    p.stitchBlockSize = ((((W * 3 * H) / 2) * c * 5 + 10485760) & ~int64_t(15)) + (W * H < 921600 ? 20971520 : 0);

    // The area covers the result plus one more frame along the sweep; r scales one side to the
    // track, hence it is applied twice.
    const int64_t a = portrait ? (H + L) * W : (W + L) * H;
    const float r = float(in.trackHeight) / float(in.srcHeight);
    const int64_t aT = saturate_cast<int64_t>(double(float(a) * r * r) + 0.5);
    int64_t k1x2, k2x2;
    slice_factors_x2(in.srcPixelFormat, &k1x2, &k2x2);
    p.lumidorSize = round_up16((aT * k1x2) / 2) + (W * H * k2x2) / 2 + 400000;

    const int64_t tW = in.trackWidth, tH = in.trackHeight;
    const int64_t trackArea = tW * tH;
    p.trackSize = 10 * (trackArea < kMaxTrackArea ? trackArea : kMaxTrackArea) + 250000;
    // The band grows by 32 pixels per whole 448 track rows, or 640 columns, and is never below 32:
    // 1000 rows give 64. The slice takes the costlier of the two sweep directions.
    const int64_t bandY = (tH / 448) * 32 > 32 ? (tH / 448) * 32 : 32;
    const int64_t bandX = (tW / 640) * 32 > 32 ? (tW / 640) * 32 : 32;
    const int64_t rows = tH * bandY, cols = tW * bandX;
    p.stitchSliceSize = 6 * (rows > cols ? rows : cols) + 250000;
    p.faceSize = kFaceSliceSize;
    *out = p;
    return true;
}

// The loop ends because n drops by one per pass until the count falls below 1 and plan_pass fails.
// Nothing is written to out in that case.
int32_t plan_capture(const CapturePlanInput& in, CapturePlan* out) {
    for (int32_t k = 0;; ++k) {
        CapturePlan p;
        if (!plan_pass(in, k, &p)) return MERR_INVALID_PARAM;
        ZVT_LOGE("i32CaptureCount[%d], buffer size[%lld %lld %lld %lld %lld], sys buffer[%lld]. \n", p.captureCount,
                 (long long)p.stitchBlockSize, (long long)p.lumidorSize, (long long)p.trackSize,
                 (long long)p.stitchSliceSize, (long long)p.faceSize, (long long)in.memBlockSize);
        // The block must be strictly larger than the need; an exact match gives up another pair.
        if (p.needed() < in.memBlockSize) {
            *out = p;
            return MERR_NONE;
        }
    }
}

void read_threshold_file() {
    std::FILE* f = std::fopen("lumidor_threshold.txt", "rb");
    if (!f) {
        // A missing file does not keep the present threshold but sets 10000. A file without the
        // key leaves it as it was.
        g_nparallaxThreshold = 10000;
        return;
    }
    static const char kKey[] = "parallax_threshold";
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        size_t len = std::strlen(line);
        while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n')) line[--len] = '\0';
        std::printf("%s\n\n", line);
        if (len == 0) continue;
        const char* p = std::strstr(line, kKey);
        if (!p) continue;
        int32_t value = 0;
        // The scan overwrites value at each digit run, so the last number on the line wins:
        // "parallax_threshold 12 34" gives 34. Signs are skipped like other text, and a key
        // without digits gives 0. Among several matching lines, the last one decides.
        while (*p) {
            if (*p < '0' || *p > '9') { ++p; continue; }
            // Long digit runs saturate instead of overflowing.
            int64_t v = 0;
            for (; *p >= '0' && *p <= '9'; ++p) {
                if (v < std::numeric_limits<int32_t>::max()) v = v * 10 + (*p - '0');
            }
            value = v > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : int32_t(v);
        }
        g_nparallaxThreshold = value;
    }
    std::fclose(f);
}

}  // namespace zvt::engine
