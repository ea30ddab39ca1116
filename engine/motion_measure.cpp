// Frame offset of each track image: point-tracker flow and gyroscope, arbitrated, handed out as even
// integers with the fraction carried to the next frame; plus return-to-start detection against the
// sweep's first track image.
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/motion_luma.h"
#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_engine.h"
#include "zvt_image.h"

namespace {

// Turns each track image into an even integer preview offset and detects when the sweep is back at
// its start. KVNE_CalculateSmallImageOffset drives a frame: KVNE_Opticalflow matches a luma plane
// in the tracker, the gyroscope offset may replace the result, and KVNE_AdjustPreviewOffset rounds
// it and keeps the fraction. KVNETrackParameter holds what lasts between frames: the tracker,
// bUseSensor, the last gyroscope angles, the carry and the reference image.
// KVNE_AutoMiddleDetection depends on the direction the flow step stored in the tracker.
constexpr double kPi = 3.14159265358979323846;

// Toward zero, then an odd value one lower: 3.7 -> 2, -3.7 -> -4, -0.5 -> 0.
int32_t even_down(float v) { return zvt::sat_i32(v) & ~1; }

// Rounded to nearest (as lrint, in the current mode), then toward zero to even.
float nearest_even_toward_zero(float v) {
    // Halving an int truncates toward zero, so the sign does not matter here: 3.6 -> 4 -> 4, and
    // -3.4 -> -3 -> -2, where even_down would give -4.
    const int32_t r = zvt::sat_i32(std::nearbyint(v));
    return float((r / 2) * 2);
}

// A zero side marks FirstTrackImage as not yet taken.
bool is_empty(const QimrImage& img) { return img.i32Width == 0 || img.i32Height == 0; }

// Luma of one packed 4:2:2 row: from every 8 source bytes, the four at start + order[k].
void pack422_row(const uint8_t* src, uint8_t* dst, int32_t width, int32_t start, const int32_t order[4]) {
    // Four pixels at a time; the division drops a last group of fewer than four, and
    // KVNE_Opticalflow admits only widths that are multiples of 4.
    for (int32_t g = 0; g < width / 4; ++g) {
        const uint8_t* s = src + 8 * g + start;
        uint8_t* d = dst + 4 * g;
        d[0] = s[order[0]];
        d[1] = s[order[1]];
        d[2] = s[order[2]];
        d[3] = s[order[3]];
    }
}

}  // namespace

namespace zvt_engine {

// Picks one of three ways by format: borrow plane 0, copy it without row padding, or gather luma
// bytes out of packed groups or tiles.
int32_t BuildTrackLuma(const QimrImage* img, MMemMgr hMem, TrackLuma* out) {
    // Cleared before any check, so that every early return leaves a pair ReleaseTrackLuma can
    // take.
    out->plane = nullptr;
    out->buffer = nullptr;
    const int32_t W = img->i32Width, H = img->i32Height;
    const uint32_t fmt = img->u32PixelFormat;
    const uint8_t* src = img->ppu8Plane[0];
    const int32_t pitch = img->pi32Pitch[0];
    const bool planar = fmt == QIMR_PAF_GRAY || (fmt >= 0x601 && fmt <= 0x608) || (fmt >= 0x801 && fmt <= 0x804);
    const bool packed = fmt >= 0x501 && fmt <= 0x509;
    const bool tiled = fmt == QIMR_PAF_SP16UNIT;
    if (!planar && !packed && !tiled) {
        ZVT_LOGE("Protect color format error!");
        return MERR_UNSUPPORTED_FORMAT;
    }
    if (!src) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // The tracker reads W x H bytes in rows of W: a plane with packed rows is used in place.
    if (planar && pitch == W) {
        // The buffer stays null, which marks the plane as borrowed: ReleaseTrackLuma frees
        // nothing, and the image must outlive the luma.
        out->plane = src;
        return MERR_NONE;
    }
    const uint32_t bytes = uint32_t(W) * uint32_t(H);
    auto* buf = static_cast<uint8_t*>(MMemAlloc(hMem, bytes));
    if (!buf) {
        ZVT_LOGE("Alloc memory error. \n");
        return MERR_NO_MEMORY;
    }
    if (planar) {
        // Row by row, to drop the padding: with W 640 and pitch 704, row 2 moves from byte 1408 to
        // byte 1280.
        for (int32_t y = 0; y < H; ++y) std::memcpy(buf + size_t(y) * W, src + size_t(y) * pitch, size_t(W));
    } else if (packed) {
        static const int32_t kOrderEven[4] = {0, 2, 4, 6};
        static const int32_t kOrderSwapped[4] = {2, 0, 6, 4};
        static const int32_t kOrderPairs[4] = {0, 1, 4, 5};
        int32_t start = 0;
        const int32_t* order = kOrderEven;
        // Start and order combine: 0x507 has start 1 with the swapped order, so its four luma
        // bytes are 3, 1, 7 and 5 of each group. The range test above leaves only 0x509 for the
        // default.
        switch (fmt) {
            case 0x501: case 0x502: break;
            case 0x503: case 0x504: start = 1; break;
            case 0x505: case 0x506: order = kOrderSwapped; break;
            case 0x507: case 0x508: start = 1; order = kOrderSwapped; break;
            default: order = kOrderPairs; break;  // 0x509
        }
        for (int32_t y = 0; y < H; ++y) pack422_row(src + size_t(y) * pitch, buf + size_t(y) * W, W, start, order);
    } else {
        // Rows and columns that no whole tile covers have no luma in the tiles: zero.
        std::memset(buf, 0, bytes);
        // Each tile takes 512 bytes, of which the first 256 are read as 16 x 16 luma. A row of
        // tiles therefore spans 32 x pitch bytes: at pitch 640 that is 20480, or 40 tiles.
        for (int32_t k = 0; k < H / 16; ++k) {
            const uint8_t* row = src + size_t(32) * size_t(k) * size_t(pitch);
            for (int32_t t = 0; t < W / 16; ++t) {
                const uint8_t* tile = row + size_t(512) * size_t(t);
                for (int32_t r = 0; r < 16; ++r) {
                    // Row r of tile (k, t) lands in output row 16k + r at column 16t: k 1, r 2, t
                    // 3 goes to row 18, column 48.
                    std::memcpy(buf + size_t(16 * k + r) * W + size_t(16 * t), tile + 16 * r, 16);
                }
            }
        }
    }
    out->plane = buf;
    out->buffer = buf;
    return MERR_NONE;
}

// Needs the manager that BuildTrackLuma allocated from. Both pointers are cleared, so a second
// call does nothing.
void ReleaseTrackLuma(TrackLuma* luma, MMemMgr hMem) {
    if (luma->buffer) MMemFree(hMem, luma->buffer);
    luma->buffer = nullptr;
    luma->plane = nullptr;
}

}  // namespace zvt_engine

extern "C" {

// Takes the change of the summed angles since the previous call, in radians, times the focal
// length, as the image shift. The small angle stands in for its tangent.
ZVT_API int32_t KVNE_CalculateSensorOffset(KVNETrackParameter* pTrack, float* pfOffset, float fFocalLengthH,
                                           float fFocalLengthV) {
    if (!pTrack || !pfOffset) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // Cleared even when there is no queue, so a choice made for an earlier frame does not carry
    // over.
    pTrack->bUseSensor = 0;
    NDKSensor* s = &pTrack->NDKSensor;
    // The gyroscope thread sets the queue; read it as the reader itself does.
    ASensorEventQueue* queue = std::atomic_ref<ASensorEventQueue*>(s->sensorEventQueue).load();
    ZVT_LOGE("pTrackParameter->NDKSensor.sensorEventQueue = 0x%x !\n", unsigned(reinterpret_cast<uintptr_t>(queue)));
    ZVT_LOGE("fFocalLength in CalculateSensorOffset = %3f %3f", double(fFocalLengthH), double(fFocalLengthV));
    // Success with pfOffset and the last angles untouched: the caller must have set pfOffset
    // beforehand.
    if (!queue) return MERR_NONE;
    // The poll has to come before the sums are read, or the difference would be taken from the
    // state before it.
    run_thread_sensor(s, GYRO_CMD_POLL);
    const float sx = s->fSumThetaX, sy = s->fSumThetaY, sz = s->fSumThetaZ;
    ZVT_LOGE("sum sensor degree (x,y,z) : (%5f, %5f, %5f)\n", double(sx), double(sy), double(sz));
    const float dX = sx - pTrack->fLastSensorAngleX;
    const float dY = sy - pTrack->fLastSensorAngleY;
    // The z angle is stored as the running sum, unlike x and y, which are used as differences.
    pTrack->fSumThetaZ = sz;
    pTrack->fLastSensorAngleX = sx;
    pTrack->fLastSensorAngleY = sy;
    ZVT_LOGE("sum degree (x,y,z) : (%5f, %5f, %5f)\n", double(dX), double(dY), double(sz));
    const float rx = float(double(dX) * kPi / 180.0);
    const float ry = float(double(dY) * kPi / 180.0);
    // One degree at a focal length of 500 gives 500 x 0.01745, about 8.7, in the unit of the focal
    // length.
    pfOffset[0] = fFocalLengthH * rx;
    pfOffset[1] = fFocalLengthV * ry;
    return MERR_NONE;
}

// Replaces both axes or neither; the two sources are not blended.
ZVT_API int32_t KVNE_AdjustAlgorithmOffsetBySensorOffset(KVNETrackParameter* pTrack, float* pfAlgorithm,
                                                         const float* pfSensor) {
    if (!pTrack || !pfAlgorithm || !pfSensor) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (pTrack->bUseSensor == 1) {
        ZVT_LOGE("Use sensor data !\n");
        pfAlgorithm[0] = pfSensor[0];
        pfAlgorithm[1] = pfSensor[1];
    }
    return MERR_NONE;
}

// Adds the fraction left from the last frame, so rounding errors do not build up over a sweep.
// Steps of 3.7 from an empty carry give 2 with 1.7 left, then 5.4, which gives 4 with 1.4 left.
// Within the int range the carry stays above -1 and below 2. pfOffset also changes: it returns the
// sum before rounding.
ZVT_API void KVNE_AdjustPreviewOffset(QimrPoint* pptOut, float* pfOffset, float* pfCarry) {
    if (!pptOut || !pfOffset || !pfCarry) return;
    const float vx = pfOffset[0] + pfCarry[0];
    const float vy = pfOffset[1] + pfCarry[1];
    pfOffset[0] = vx;
    pfOffset[1] = vy;
    pptOut->x = even_down(vx);
    pptOut->y = even_down(vy);
    pfCarry[0] = vx - float(pptOut->x);
    pfCarry[1] = vy - float(pptOut->y);
}

// Runs one matching step and translates the matcher's codes. Errors travel in res rather than by
// early return, so after the null check every path reaches the sign change at the end.
ZVT_API int32_t KVNE_Opticalflow(TKLRTracker** phTracker, QimrImage* pImage, float* pfptSensorOffset,
                                 float* pfOffset, int32_t i32DeviceMode, MMemMgr hMem, McvParallelEngine* pool) {
    if (!phTracker || !pImage || !pfOffset) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    int32_t res = MERR_NONE;
    const int32_t W = pImage->i32Width, H = pImage->i32Height;
    zvt_engine::TrackLuma luma{};
    // Width must be a multiple of 4 and height even: 642 x 480 is refused because 642 & 3 is 2.
    if (W < 4 || H < 2 || (W & 3) != 0 || (H & 1) != 0) {
        ZVT_LOGE("The value should be true.\n");
        res = MERR_INVALID_PARAM;
    } else if (!*phTracker) {
        // Made once, from the first accepted image, and kept in *phTracker for the calls that
        // follow.
        res = TKLR_CreateTracker(phTracker, W, H, 4, 0, 0, hMem);
        if (res != 0) ZVT_LOGE("TKLR_CreateTracker return error!");
    }
    // The tracker was made for one size and reads that many bytes of every plane.
    if (res == MERR_NONE && (!(*phTracker)->pGrey || (*phTracker)->pGrey->i32Width != W ||
                             (*phTracker)->pGrey->i32Height != H)) {
        ZVT_LOGE("The value should be true.\n");
        res = MERR_INVALID_PARAM;
    }
    if (res == MERR_NONE) res = zvt_engine::BuildTrackLuma(pImage, hMem, &luma);
    if (res == MERR_NONE) {
        if (!pfptSensorOffset) {
            res = TKLR_GlobalMatching(*phTracker, luma.plane, nullptr, nullptr, &pfOffset[0], &pfOffset[1], hMem,
                                      pool);
            if (res != 0) ZVT_LOGE("dbgTKLR_GlobalMatching return error!");
        } else {
            const float sx = pfptSensorOffset[0];
            // Portrait turns the sign of the sensor's y for the matcher only; the caller's array
            // keeps its value.
            const float sy = i32DeviceMode == LUMIDOR_PORTRAIT ? -pfptSensorOffset[1] : pfptSensorOffset[1];
            res = TKLR_GlobalMatching(*phTracker, luma.plane, &sx, &sy, &pfOffset[0], &pfOffset[1], hMem, pool);
            if (res != 0) ZVT_LOGE("dbgTKLR_GlobalMatching pfptSensorOffset!=MNull return error!");
        }
        // Both matching branches meet here, so a failed match also gives the buffer back.
        zvt_engine::ReleaseTrackLuma(&luma, hMem);
        // Only codes from the matcher are translated; errors from the checks above skip this block
        // and pass through as they are. KVNE_ERR_NO_FEATURE matters most, since
        // KVNE_CalculateSmallImageOffset goes on after it and stops on the others.
        switch (res) {
            case 0: break;
            case CM_ERR_NO_PAIRS: res = KVNE_ERR_NO_FEATURE; break;
            case CM_ERR_FEW_PAIRS: res = KVNE_ERR_TRACK_FAILED; break;
            case -16: res = KVNE_ERR_TOO_FAST; break;
            case CM_ERR_SIZE: case CM_ERR_NULL: res = MERR_INVALID_PARAM; break;
            case -100: res = MERR_UNSUPPORTED_FORMAT; break;
            case CM_ERR_NO_MEMORY: res = MERR_NO_MEMORY; break;
            default: break;
        }
    }
    // Only x changes sign; KVNE_AutoMiddleDetection does the same with its point.
    pfOffset[0] = -pfOffset[0];
    return res;
}

// Order decides here: flow first, then the gyroscope if flow cannot be relied on, then zero if the
// sensor state is still, and rounding last. An error return leaves the carry and *pptOffset as
// they were.
ZVT_API int32_t KVNE_CalculateSmallImageOffset(KVNETrackParameter* pTrack, QimrImage* pTrackImage,
                                               float* pfSensorOffset, QimrPoint* pptOffset, int32_t i32DeviceMode,
                                               int32_t i32Direction, McvParallelEngine* pool) {
    if (!pTrack || !pptOffset) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // Stays zero when the flags do not ask for flow, unless the sensor offset replaces it.
    float f[2] = {0.0f, 0.0f};
    if (pTrack->u32TrackFlags == 2) {
        const int32_t res =
            KVNE_Opticalflow(&pTrack->pTracker, pTrackImage, nullptr, f, i32DeviceMode, pTrack->hTrackBuffer, pool);
        if (res == KVNE_ERR_NO_FEATURE) {
            ZVT_LOGE("KVNE_SelectFrames no feature !\n");
            // A view without features is no failure: the frame goes on, and the sensor offset
            // takes over if the caller gave one.
            pTrack->bUseSensor = 1;
        } else if (res == MERR_NONE) {
            pTrack->bUseSensor = 0;
        } else {
            pTrack->bUseSensor = 0;
            ZVT_LOGE("dbgOpticalflow return error !\n");
            return res;
        }
        // The direction comes from the sign of the flow, before the sensor can replace it, and
        // only on the axis of i32Direction. Zero motion counts as X_NEG on one axis and Y_POS on
        // the other.
        if (i32Direction == KVNE_DIR_X_POS || i32Direction == KVNE_DIR_X_NEG) {
            TKLR_SetDirection(pTrack->pTracker, f[0] > 0.0f ? KVNE_DIR_X_POS : KVNE_DIR_X_NEG);
        } else if (i32Direction == KVNE_DIR_Y_NEG || i32Direction == KVNE_DIR_Y_POS) {
            TKLR_SetDirection(pTrack->pTracker, f[1] < 0.0f ? KVNE_DIR_Y_NEG : KVNE_DIR_Y_POS);
        }
    }
    if (!pfSensorOffset) {
        ZVT_LOGE("KVNE_SelectFrames offset small algorithm [%5f %5f]\n", double(f[0]), double(f[1]));
    } else {
        // A sensor shift of a third of the image height or more, on either axis, overrules the
        // flow. For height 240 the limit is 80.
        const float T = float(pTrack->TrackImage.i32Height / 3);
        if (std::fabs(pfSensorOffset[0]) >= T || std::fabs(pfSensorOffset[1]) >= T) pTrack->bUseSensor = 1;
        ZVT_LOGE("KVNE_SelectFrames offset small sensor [%5f %5f]\n", double(pfSensorOffset[0]),
                 double(pfSensorOffset[1]));
        ZVT_LOGE("KVNE_SelectFrames offset small algorithm [%5f %5f]\n", double(f[0]), double(f[1]));
        ZVT_LOGE("KVNE_SelectFrames width sensor data !\n");
        const int32_t res = KVNE_AdjustAlgorithmOffsetBySensorOffset(pTrack, f, pfSensorOffset);
        if (res != MERR_NONE) {
            ZVT_LOGE("AdjustOffsetBySensor return error !\n");
            return res;
        }
    }
    if (const SensorState* st = pTrack->NDKSensor.pState) {
        ZVT_LOGE("i32StateCode is %d !\n", st->i32StateCode);
        if (st->i32StateCode == SENSOR_STATE_STILL) {
            ZVT_LOGE("Sensor check stable !\n");
            // Comes after the arbitration, so it overrides both sources. The carry alone always
            // rounds to 0, so a still frame reports [0 0] and keeps its fraction.
            f[0] = f[1] = 0.0f;
        }
    }
    float carry[2] = {pTrack->fptOffsetCarry.x, pTrack->fptOffsetCarry.y};
    KVNE_AdjustPreviewOffset(pptOffset, f, carry);
    pTrack->fptOffsetCarry = QimrPointF{carry[0], carry[1]};
    ZVT_LOGE("KVNE_SelectFrames offset SmallImageOffset [%5d %5d]\n", pptOffset->x, pptOffset->y);
    return MERR_NONE;
}

// Both elements of pfPoint are rounded and x is negated on every call past the null check, even
// when no search ran, so the caller must set them first. Failures inside are logged or skipped and
// the result is still MERR_NONE.
ZVT_API int32_t KVNE_AutoMiddleDetection(KVNETrackParameter* pTrack, QimrImage* pTrackImage, int32_t i32DeviceMode,
                                         float* pfPoint, int32_t i32Direction, int32_t* pbFound,
                                         McvParallelEngine* pool) {
    if (!pTrack || !pTrackImage || !pfPoint || !pbFound) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const uint32_t t0 = gettime();
    const int32_t W = pTrackImage->i32Width, H = pTrackImage->i32Height;
    const MMemMgr mem = pTrack->hTrackBuffer;
    // Also tells whether the reference step went well: once false, no search runs in this call.
    bool logCost = true;
    // The reference is taken once, from the first image at which the tracker holds at least ten
    // points.
    if (is_empty(pTrack->FirstTrackImage) && TKLR_GetTrackPointCount(pTrack->pTracker) > 9) {
        QimrImage* first = &pTrack->FirstTrackImage;
        const uint32_t r =
            MPL_InitializeMatrix(first, pTrackImage->u32PixelFormat, W, H, W, nullptr, 1, 1, mem);
        if (r != MERR_NONE) {
            ZVT_LOGE("Initial down sample FirstTrackImage return error !\n");
            logCost = false;
        } else {
            ZVT_LOGE("InitialTrackParameter 3_1 res = %d. \n", int32_t(r));
            if (MPL_CropMatrix(pTrackImage, nullptr, first, mem) != MERR_NONE) {
                ZVT_LOGE("MPL_CropMatrix FirstTrackImage return error !\n");
                logCost = false;
            }
        }
    }
    // KVNE_CalculateSmallImageOffset sets the tracker's direction from the flow, so a search runs
    // only when the latest motion disagrees with i32Direction.
    if (logCost && !is_empty(pTrack->FirstTrackImage) && i32Direction != KVNE_DIR_UNKNOWN &&
        TKLR_GetDirection(pTrack->pTracker) != i32Direction) {
        const QimrPoint& total = pTrack->ptTotalOffset;
        // Only near the start of the sweep: at 640 x 480, a total offset below 64 in landscape or
        // below 60 in portrait. Any other device mode never searches.
        const bool near = (i32DeviceMode == LUMIDOR_LANSCAPE && std::abs(total.x) < W / 10) ||
                          (i32DeviceMode == LUMIDOR_PORTRAIT && std::abs(total.y) < H / 8);
        if (near) {
            // The tracker reads a luma plane of its own width step, whatever the frame format.
            zvt_engine::TrackLuma luma{};
            if (zvt_engine::BuildTrackLuma(&pTrack->FirstTrackImage, mem, &luma) == MERR_NONE) {
                TKLR_360Detection(pTrack->pTracker, luma.plane, &pfPoint[0], &pfPoint[1], pbFound, mem, pool);
                zvt_engine::ReleaseTrackLuma(&luma, mem);
            }
        }
    }
    if (logCost) ZVT_LOGE("dbgAutoMiddleDetection cost %d ms. \n", int32_t(gettime() - t0));
    pfPoint[0] = nearest_even_toward_zero(-pfPoint[0]);
    pfPoint[1] = nearest_even_toward_zero(pfPoint[1]);
    return MERR_NONE;
}

}  // extern "C"
