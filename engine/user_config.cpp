// Planning helpers a host calls before a session, the dump folder and the version records. No lock:
// they touch only gFlipType and g_curr_path_db.
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/session_plan.h"
#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_engine.h"
#include "zvt_stitch_engine.h"

ZVT_API_VAR int32_t gFlipType = LUMIDOR_FLIP_NONE;

namespace {

using zvt::sat_i32;

constexpr double kPi = 3.14159265358979323846;

int32_t fill_version(QRBVersion* v, const char* text) {
    if (!v) return MERR_INVALID_PARAM;
    v->i32Codebase = 1;
    v->i32Major = 0;
    v->i32Minor = 0;
    v->i32Build = 337;
    std::memset(v->szVersion, 0, sizeof v->szVersion);
    std::strncpy(v->szVersion, text, sizeof v->szVersion - 1);
    std::memset(v->szBuildDate, 0, sizeof v->szBuildDate);
    std::strncpy(v->szBuildDate, "12/10/2014", sizeof v->szBuildDate - 1);
    std::memset(v->szNotice, 0, sizeof v->szNotice);
    std::strncpy(v->szNotice, "Copyright (c) libVideoZVT developers", sizeof v->szNotice - 1);
    return MERR_NONE;
}

float radians(float degrees) { return float(double(degrees / 180.0f) * kPi); }

// Rounds up to a multiple of 16 inside the i32 range.
int32_t round_up16(int64_t t) {
    int64_t up = (t + 15) & ~int64_t(15);
    if (up > std::numeric_limits<int32_t>::max()) up = std::numeric_limits<int32_t>::max() & ~15;
    return zvt::clamp_i32(up);
}

bool known_orientation(int32_t o) { return o == 0 || o == 90 || o == 180 || o == 270; }
bool portrait(int32_t o) { return o == 90 || o == 270; }

// Focal length in pixels; 0 for an unknown angle type.
float focal_length(int32_t w, int32_t h, float a, int32_t type) {
    const double t = 2.0 * std::tan(double(a) / 2.0);
    switch (type) {
        case LUMIDOR_ANGLE_WIDTH: return float(double(w) / t);
        case LUMIDOR_ANGLE_HEIGHT: return float(double(h) / t);
        case LUMIDOR_ANGLE_DIAGONAL: return float(std::sqrt(double(w) * w + double(h) * h) / t);
        default: return 0.0f;
    }
}

struct Length {
    float f;       // focal length, pixels
    int32_t len;   // multiple of 16
    bool valid;    // false: no real length (f = 0, or a diagonal shorter than the frame)
};

// Raw length along the sweep, the margin factor, rounding up to 16. A result type other than the
// three known ones gives length 0 (still valid).
Length result_length(int32_t w, int32_t h, float viewAngle, int32_t viewType, float resultAngle, int32_t resultType,
                     int32_t o, bool withFactor) {
    Length r{focal_length(w, h, radians(viewAngle), viewType), 0, true};
    const float b = radians(resultAngle);
    float raw;
    if (resultType == LUMIDOR_ANGLE_WIDTH || resultType == LUMIDOR_ANGLE_HEIGHT) {
        raw = b * r.f;
    } else if (resultType == LUMIDOR_ANGLE_DIAGONAL) {
        const double f = r.f;
        const double d = 2.0 * f * std::tan(double(b) / 2.0);
        const double c = portrait(o) ? w : h;
        raw = float(2.0 * f * std::atan(std::sqrt(d * d - c * c) * 0.5 / f));
    } else {
        return r;
    }
    if (!(r.f != 0.0f) || !std::isfinite(raw)) {
        r.valid = false;
        return r;
    }
    float scaled = raw;
    if (withFactor && known_orientation(o)) scaled = float(double(raw) * (portrait(o) ? 1.06 : 1.11));
    r.len = round_up16(zvt::saturate_cast<int64_t>(scaled));
    return r;
}

}  // namespace

extern "C" {

ZVT_API int32_t QRB_GetVersionInfo(QRBVersion* pVersion) { return fill_version(pVersion, "Velkor_Lumidor_1.0.0.337"); }

ZVT_API int32_t JQV_GetVersionInfo(QRBVersion* pVersion) { return fill_version(pVersion, "Velkor_Tindrel_1.0.0.337"); }

ZVT_API int32_t QRB_CalcResultLength(int32_t i32Width, int32_t i32Height, float fViewAngle, int32_t i32ViewAngleType,
                                     float fResultAngle, int32_t i32ResultAngleType, int32_t i32Orientation) {
    ZVT_LOGE("QRB_CalcResultLength w[%d], h[%d], view angle[%5f] type[%d], result angle[%5f] type[%d], dir[%d]. \n",
             i32Width, i32Height, double(fViewAngle), i32ViewAngleType, double(fResultAngle), i32ResultAngleType,
             i32Orientation);
    if (i32ResultAngleType == LUMIDOR_ANGLE_DIAGONAL && !known_orientation(i32Orientation)) return 0;
    const Length r = result_length(i32Width, i32Height, fViewAngle, i32ViewAngleType, fResultAngle,
                                   i32ResultAngleType, i32Orientation, true);
    return r.valid ? r.len : 0;
}

ZVT_API int32_t JQV_CalcResultLength(int32_t i32Width, int32_t i32Height, float fViewAngle, int32_t i32ViewAngleType,
                                     float fResultAngle, int32_t i32ResultAngleType, int32_t i32Orientation) {
    return QRB_CalcResultLength(i32Width, i32Height, fViewAngle, i32ViewAngleType, fResultAngle, i32ResultAngleType,
                                i32Orientation);
}

ZVT_API int32_t QRB_UserConfig(int32_t i32Width, int32_t i32Height, float fViewAngle, int32_t i32ViewAngleType,
                               float fResultAngle, int32_t i32ResultAngleType, int32_t i32Orientation,
                               int32_t i32MaxCaptureCount, int32_t i32FlipType, float* pfResultAngle,
                               int32_t* pi32CaptureCount, int32_t* pi32ResultLength, int32_t* pi32MemorySize) {
    gFlipType = i32FlipType;
    if (!known_orientation(i32Orientation)) return MERR_INVALID_PARAM;
    const bool vert = portrait(i32Orientation);
    if ((!vert && i32ResultAngleType == LUMIDOR_ANGLE_HEIGHT) || (vert && i32ResultAngleType == LUMIDOR_ANGLE_WIDTH))
        return MERR_INVALID_PARAM;
    // Frames too small for one capture step, and a maximum below one capture, cannot be planned.
    if (i32Width < 3 || i32Height < 2 || i32MaxCaptureCount < 1) return MERR_INVALID_PARAM;

    const Length r = result_length(i32Width, i32Height, fViewAngle, i32ViewAngleType, fResultAngle,
                                   i32ResultAngleType, i32Orientation, true);
    if (!r.valid) return MERR_INVALID_PARAM;
    int32_t len = r.len;

    zvt::engine::CapturePlanInput in{};
    in.srcWidth = i32Width;
    in.srcHeight = i32Height;
    in.resultLength = len;
    in.orientation = i32Orientation;
    int32_t sessionN, half;
    if (!zvt::engine::captures_per_side(in, &sessionN, &half)) return MERR_INVALID_PARAM;
    // Unlike the session plan, no minimum of one capture per side.
    const int32_t along = vert ? i32Height : i32Width;
    int32_t n;
    {
        const int32_t unit = vert ? i32Height / 2 : (2 * i32Width) / 5;
        const float q = float(half) / float(unit);
        n = sat_i32(q);
        if (std::fabs(double(q - float(n))) > 0.1) n = n < std::numeric_limits<int32_t>::max() ? n + 1 : n;
    }
    int64_t count = 2 * int64_t(n) + 1;

    float b = radians(fResultAngle);
    if (count > i32MaxCaptureCount) {
        const int32_t m = i32MaxCaptureCount;
        count = m;
        const float fitted = 2.0f * float((3 * int64_t(along)) / 5) * float(m / 2) + float(along);
        const int32_t lp = round_up16(zvt::saturate_cast<int64_t>(fitted));
        if (lp <= len) len = lp;
        const float raw = float(double(len) / (vert ? 1.06 : 1.11));
        const double f = r.f;
        if (i32ResultAngleType == LUMIDOR_ANGLE_DIAGONAL) {
            const double c = vert ? i32Width : i32Height;
            const double d = 2.0 * f * std::tan(double(raw) / (2.0 * f));
            b = float(2.0 * std::atan(std::sqrt(d * d + c * c) / (2.0 * f)));
        } else {
            b = float(double(raw) / f);
        }
    }

    const int64_t frame = (int64_t(i32Width) * i32Height * 3) / 2;
    int64_t memory = (count < 4 ? frame * 24 : (count * 5 + 4) * frame) + 20971520;
    // Below 921,600 pixels the formula above is smaller than the block QRB_Init asks for: report
    // what its fit test needs, with room for the engine's own images, planned for the worst format
    // with the preview at full size.
    if (int64_t(i32Width) * i32Height < 921600) {
        zvt::engine::TrackSize ts;
        if (zvt::engine::plan_track_size(i32Width, i32Height, &ts)) {
            in.trackWidth = ts.width;
            in.trackHeight = ts.height;
            in.srcPixelFormat = 0;  // any other format: the largest slice factors
            zvt::engine::CapturePlan p;
            // The session plan of the same length, with at least as many captures as reported.
            in.resultLength = len;
            int32_t planN = sessionN, planHalf;
            if (!zvt::engine::captures_per_side(in, &planN, &planHalf)) planN = sessionN;
            const int64_t k = (2 * int64_t(planN) + 1 - count) / 2;
            if (zvt::engine::plan_pass(in, int32_t(k < 0 ? 0 : k), &p)) {
                const int64_t need = (p.needed() + 1 + zvt::engine::kEngineReserve + 15) & ~int64_t(15);
                if (need > memory) memory = need;
            }
        }
    }
    if (memory > std::numeric_limits<int32_t>::max()) return MERR_INVALID_PARAM;

    if (pfResultAngle) *pfResultAngle = float(double(b) / kPi * 180.0);
    if (pi32CaptureCount) *pi32CaptureCount = int32_t(count);
    if (pi32ResultLength) *pi32ResultLength = len;
    if (pi32MemorySize) *pi32MemorySize = int32_t(memory);
    return MERR_NONE;
}

ZVT_API void QRB_SetFilePath(const char* filePath, const char* timeStamp) {
    ZVT_LOGE("dbgQRB_SetFilePath filePath=0x%x, timeStamp=0x%x\n", unsigned(reinterpret_cast<uintptr_t>(filePath)),
             unsigned(reinterpret_cast<uintptr_t>(timeStamp)));
    // A path cut short would name another folder: one that does not fit is refused.
    if (!filePath || !timeStamp || std::strlen(filePath) + std::strlen(timeStamp) >= sizeof g_curr_path_db) {
        ZVT_LOGE("g_curr_path_db use old %s\n", g_curr_path_db);
        return;
    }
    // Built aside: either argument may point into the current path.
    char path[sizeof g_curr_path_db];
    const size_t n = std::strlen(filePath);
    std::memcpy(path, filePath, n);
    std::memcpy(path + n, timeStamp, std::strlen(timeStamp) + 1);
    std::memcpy(g_curr_path_db, path, sizeof path);
    ZVT_LOGE("set g_curr_path_db %s\n", g_curr_path_db);
}

}  // extern "C"
