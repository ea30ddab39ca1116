// The stitch engine's public calls: create an engine per session, offer frames with their pixel
// offsets (turned into a camera rotation and copied into engine memory), release everything.
// The stitch itself is in stitch_driver.cpp.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "StitchEngine/ZVT/stitch_engine_internal.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "platform/zvt_log.h"

extern "C" {
// Builds one engine handle, feeds it frames and tears it down. YRN_Init checks its arguments, sets
// up the memory pool or runs without one, places the record and lets DRML_Initial finish the
// set-up. YRN_AddImage turns an offset into a rotation, asks DRML_SelectFrames whether to keep the
// frame, then hands a slot copy to DRML_AddImage. The image count in the handle ties these steps
// together: selection updates it, the slot index comes from it, and a refused frame undoes it.
// YRN_Unit and a failed YRN_Init share release_engine.
ZVT_API_VAR int32_t g_bDumpImage = 0;
}

namespace {

constexpr const char* kModule = "StitchEngine/ZVT/ZVTEngine";
// 29 captures are accepted and 30 refused, so the log text prints this value plus one as its "less
// than" bound.
constexpr int32_t kMaxCaptures = 29;

// All three layouts carry 4:2:0 chroma, which lets copy_into_slot size its block as three halves
// of the luma area.
bool engine_format(uint32_t f) { return f == QIMR_PAF_I420 || f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21; }

void fill_version(YRN_Version* v) {
    *v = YRN_Version{};
    v->i32Codebase = 1;
    v->i32Major = 4;
    v->i32Minor = 12012;
    v->i32Build = 90;
    std::strcpy(v->szDate, "10/30/2014");
    std::strcpy(v->szVersion, "Velkor_Lumidor_Nimbrel_1.4.12012.90");
    std::strcpy(v->szNotice, "Panorama stitch engine");
}

// Row-major 3x3 product in single precision.
void multiply3x3f(float d[9], const float a[9], const float b[9]) {
    // The product is built in a local array, so d may be the same array as a or b.
    float t[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    std::memcpy(d, t, sizeof t);
}

}  // namespace

namespace zvt::stitch {

// The camera rotation of a frame offset by (offsetX, offsetY) pixels from the first frame.
void offset_to_rotation(float R[9], int32_t width, int32_t height, float fViewAngleH, int32_t bVert, int32_t offsetX,
                        int32_t offsetY) {
    const float half = fViewAngleH * 3.1415925f / 180.0f / 2.0f;
    // Pinhole focal length in pixels; the longer side is paired with fViewAngleH whichever way the
    // frame is held. For 1280x720 and 60 degrees: 1280 / (2 * tan 30) is about 1108.5.
    const float f = float(width > height ? width : height) / (2.0f * float(std::tan(double(half))));
    const float a = float(-offsetX) / f;
    // With bVert the offset is read as an arc (offset / f), otherwise as a distance on the flat
    // image (atan). For offset 100 and f 1108.5 that is 0.0902 against 0.0900 rad.
    const float b = bVert ? float(offsetY) / f : float(std::atan2(double(offsetY), double(f)));
    const float ca = float(std::cos(double(a))), sa = float(std::sin(double(a)));
    const float cb = float(std::cos(double(b))), sb = float(std::sin(double(b)));
    const float rx[9] = {1, 0, 0, 0, ca, -sa, 0, sa, ca};
    const float ry[9] = {cb, 0, sb, 0, 1, 0, -sb, 0, cb};
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float t[9];
    // The result is rx * ry: a column vector is turned about y first, then about x.
    multiply3x3f(t, ry, id);
    multiply3x3f(R, rx, t);
}

}  // namespace zvt::stitch

namespace {

// Plane pointers and pitches that hold a whole frame of the engine's size.
bool has_pixels(const QimrImage* f) {
    const int32_t w = f->i32Width;
    if (!f->ppu8Plane[0] || f->pi32Pitch[0] < w) return false;
    if (f->u32PixelFormat == QIMR_PAF_I420)
        return f->ppu8Plane[1] && f->ppu8Plane[2] && f->pi32Pitch[1] >= w / 2 && f->pi32Pitch[2] >= w / 2;
    // NV12 and NV21 interleave both chroma channels in one plane, so a chroma row takes as many
    // bytes as a luma row.
    return f->ppu8Plane[1] && f->pi32Pitch[1] >= w;
}

// Copies row by row because the two pitches may differ; padding behind the first `bytes` of a
// source row is not read.
void copy_rows(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t bytes, int32_t rows) {
    for (int32_t y = 0; y < rows; ++y)
        std::memcpy(dst + ptrdiff_t(y) * dstPitch, src + ptrdiff_t(y) * srcPitch, size_t(bytes));
}

// Slot k's copy of the frame (allocated on first use); null when the frame has no pixels or memory
// runs out.
QimrImage* copy_into_slot(YRN_Engine* e, int32_t k, const QimrImage* frame) {
    if (!has_pixels(frame)) return nullptr;
    const int32_t w = frame->i32Width, h = frame->i32Height;
    PoolHeader* pool = e->pEnginePool;
    QimrImage* img = e->ppImageSlots[k];
    // A filled slot is reused without a size check. That holds because YRN_AddImage sends only
    // frames of the engine's own size and format here.
    if (!img) {
        // Computed in 64 bits so that large sizes cannot wrap before the limit test. 1920x1080
        // needs 3110400 bytes.
        const int64_t bytes = int64_t(3) * w * h / 2;
        if (bytes > INT32_MAX) return nullptr;
        img = static_cast<QimrImage*>(MMemAlloc_EX(pool, sizeof(QimrImage)));
        if (!img) return nullptr;
        *img = QimrImage{};
        // One block holds all planes; planes 1 and 2 point into it, so only plane 0 is ever freed.
        img->ppu8Plane[0] = static_cast<uint8_t*>(MMemAlloc_EX(pool, uint32_t(bytes)));
        if (!img->ppu8Plane[0]) {
            MMemFree_EX(pool, img);
            return nullptr;
        }
        img->u32PixelFormat = frame->u32PixelFormat;
        img->i32Width = w;
        img->i32Height = h;
        uint8_t* y = img->ppu8Plane[0];
        if (frame->u32PixelFormat == QIMR_PAF_I420) {
            img->ppu8Plane[1] = y + ptrdiff_t(w) * h;
            img->ppu8Plane[2] = img->ppu8Plane[1] + ptrdiff_t(w) * h / 4;
            img->pi32Pitch[0] = w;
            img->pi32Pitch[1] = img->pi32Pitch[2] = w / 2;
        } else {
            img->ppu8Plane[1] = y + ptrdiff_t(w) * h;
            img->pi32Pitch[0] = img->pi32Pitch[1] = w;
        }
        // The slot is set only once descriptor and pixels both exist, so release_engine can free
        // both without testing them.
        e->ppImageSlots[k] = img;
    }
    copy_rows(img->ppu8Plane[0], img->pi32Pitch[0], frame->ppu8Plane[0], frame->pi32Pitch[0], w, h);
    if (frame->u32PixelFormat == QIMR_PAF_I420) {
        copy_rows(img->ppu8Plane[1], img->pi32Pitch[1], frame->ppu8Plane[1], frame->pi32Pitch[1], w / 2, h / 2);
        copy_rows(img->ppu8Plane[2], img->pi32Pitch[2], frame->ppu8Plane[2], frame->pi32Pitch[2], w / 2, h / 2);
    } else {
        copy_rows(img->ppu8Plane[1], img->pi32Pitch[1], frame->ppu8Plane[1], frame->pi32Pitch[1], w, h / 2);
    }
    return img;
}

void release_engine(YRN_Engine* e) {
    // Kept in a local because the record holding it is freed before the pool is destroyed.
    PoolHeader* pool = e->pEnginePool;
    // The context goes first, while the slots, the record and the pool still exist. It may be null
    // when YRN_Init failed early.
    if (e->pContext) DRML_Uninitial(&e->pContext);
    if (e->ppImageSlots) {
        // Copies the context never took (frames it refused).
        for (int32_t k = 0; k < e->nMaxImageCount; ++k) {
            if (QimrImage* img = e->ppImageSlots[k]) {
                MMemFree_EX(pool, img->ppu8Plane[0]);
                MMemFree_EX(pool, img);
            }
        }
        MMemFree_EX(pool, e->ppImageSlots);
    }
    if (e->pResult) MMemFree_EX(pool, e->pResult);
    // The record was made with placement new, so its destructor is called by hand before the
    // memory goes back.
    e->~YRN_Engine();
    zvt::stitch::pool_free_aligned(pool, e);
    if (pool) MMemMgrDestroy_EX(pool);
}

}  // namespace

extern "C" {

// Once ph is known to be valid, a failure leaves *ph null; the handle is published only after
// DRML_Initial succeeds. A null pBuffer selects dynamic memory, and i32BufferSize is then not
// checked.
int32_t YRN_Init(YRN_Engine** ph, void* pBuffer, int32_t i32BufferSize, int32_t bVert, float fViewAngleH,
                 float fViewAngleV, int32_t i32Width, int32_t i32Height, uint32_t u32PixelFormat, int32_t bOneSided,
                 int32_t nMaxImageCount) {
    YRN_Version version;
    fill_version(&version);
    zvt_log_print(ZVT_LOG_INFO, ZVT_TAG_CORE, "build No. %d", int(version.i32Build));
    if (!ph) return MERR_INVALID_PARAM;
    *ph = nullptr;
    if (nMaxImageCount > kMaxCaptures) {
        YRN_LOG_AT(kModule, "nMaxImageCount should be less than %d!", kMaxCaptures + 1);
        return MERR_INVALID_PARAM;
    }
    // Everything is checked before anything is made.
    if (nMaxImageCount < 1 || i32Width < 1 || i32Height < 1) return MERR_INVALID_PARAM;
    // Written as "not inside the range" so that a NaN angle is refused too.
    if (!(fViewAngleH > 0.0f && fViewAngleH < 180.0f) || !(fViewAngleV > 0.0f && fViewAngleV < 180.0f))
        return MERR_INVALID_PARAM;
    if (!engine_format(u32PixelFormat)) return MERR_UNSUPPORTED_FORMAT;
    if (pBuffer && i32BufferSize < 1) return MERR_INVALID_PARAM;

    PoolHeader* pool = nullptr;
    if (pBuffer) {
        pool = MMemMgrCreate_EX(pBuffer, uint32_t(i32BufferSize));
        if (!pool) return MERR_NO_MEMORY;
    } else {
        YRN_LOG_AT(kModule, "run in dynamic mem mode");
    }
    void* block = zvt::stitch::pool_alloc_aligned(pool, kEngineRecordBytes);
    if (!block) {
        if (pool) MMemMgrDestroy_EX(pool);
        return MERR_NO_MEMORY;
    }
    // Clears the whole allocation, including bytes past sizeof(YRN_Engine) that the constructor
    // does not reach.
    std::memset(block, 0, kEngineRecordBytes);
    auto* e = new (block) YRN_Engine{};
    e->pBuffer = pBuffer;
    e->i32BufferSize = i32BufferSize;
    e->pEnginePool = pool;
    e->params = YRN_EngineParams{pool, u32PixelFormat, i32Width, i32Height, i32Width, i32Height, 2, bOneSided};
    e->fnProgress = DefaultProgressCallback;
    e->pUserData = nullptr;
    e->nMaxImageCount = nMaxImageCount;
    e->ppImageSlots = static_cast<QimrImage**>(MMemAlloc_EX(pool, uint32_t(sizeof(QimrImage*)) * uint32_t(nMaxImageCount)));
    // Null marks a slot without memory; copy_into_slot and release_engine both rely on it.
    if (e->ppImageSlots) std::memset(e->ppImageSlots, 0, sizeof(QimrImage*) * size_t(nMaxImageCount));
    e->pResult = e->ppImageSlots ? static_cast<QimrImage*>(MMemAlloc_EX(pool, sizeof(QimrImage))) : nullptr;
    // One test covers both allocations, since the result is not attempted without the slot array.
    if (!e->pResult) {
        release_engine(e);
        YRN_LOG_AT(kModule, "int fails. buffer size:%d\n", int(i32BufferSize));
        return MERR_NO_MEMORY;
    }
    *e->pResult = QimrImage{};
    e->pResult->u32PixelFormat = u32PixelFormat;
    // These two limits are repeated as literals in the DRML_Initial call below; change them
    // together.
    e->i32FirstDeviationLimit = 120;
    e->i32SecondDeviationLimit = 100;
    e->bVert = bVert;
    e->fViewAngleH = fViewAngleH;
    e->fViewAngleV = fViewAngleV;
    zvt::stitch::start_dump_session();

    YRN_LOG_AT(kModule, "int ok. buffer size:%d \n", int(i32BufferSize));
    const int32_t code = DRML_Initial(&e->params, bVert, double(fViewAngleH), double(fViewAngleV), 120, 100,
                                      nMaxImageCount, &e->i32Circumference, &e->i32ResultBytes, e);
    if (code != MERR_NONE) {
        release_engine(e);
        return code;
    }
    *ph = e;
    return MERR_NONE;
}

// MERR_NONE does not mean the frame was kept: it is also returned for a stopped engine, too much
// drift, a repeated zero offset, or a frame not selected while the worker has no error.
int32_t YRN_AddImage(YRN_Engine* e, QimrImage* frame, int32_t offsetX, int32_t offsetY) {
    if (!e || !frame) return MERR_INVALID_PARAM;
    if (e->bStitched) return MERR_INVALID_PARAM;
    if (e->i32StopFlag) return MERR_NONE;
    // Drift is measured across the sweep: x with bVert, y without. It is widened first because
    // INT32_MIN has no positive 32-bit counterpart. At height 720 without bVert, 360 passes and
    // 361 stops.
    const int64_t drift = e->bVert ? std::llabs(int64_t(offsetX)) : std::llabs(int64_t(offsetY));
    const int32_t limit = (e->bVert ? e->params.i32Width : e->params.i32Height) / 2;
    if (drift > limit) {
        // The stop is latched: this frame and later ones are ignored, and nothing in this function
        // clears the flag.
        e->i32StopFlag = 1;
        return MERR_NONE;
    }
    // Dumping comes before the count, format and selection tests, so frames that are then turned
    // down can be dumped too.
    if (g_bDumpImage > 0 && frame->i32Width > 0 && frame->i32Height > 0 && has_pixels(frame))
        zvt::stitch::dump_frame(frame, offsetX, offsetY, e->fViewAngleH, e->fViewAngleV);
    if (e->i32ImageCount >= 1 && offsetX == 0 && offsetY == 0) return MERR_NONE;
    if (e->i32ImageCount >= e->nMaxImageCount) {
        YRN_LOG_AT(kModule, "too much images");
        return MERR_INVALID_PARAM;
    }
    if (!engine_format(frame->u32PixelFormat)) return MERR_UNSUPPORTED_FORMAT;

    float R[9];
    zvt::stitch::offset_to_rotation(R, e->params.i32Width, e->params.i32Height, e->fViewAngleH, e->bVert, offsetX,
                                    offsetY);
    DRML_Context* ctx = e->pContext;
    int32_t selected = 0;
    const int32_t sel = DRML_SelectFrames(ctx, 0, R, &selected, &e->i32ImageCount, &e->targetState);
    if (sel != MERR_NONE) return sel;
    // Not selected once the worker failed: its error is what the host hears.
    if (!selected) return ctx->i32WorkerError;

    // The count already includes this frame: the first one selected gives count 1 and slot 0.
    const int32_t k = e->i32ImageCount - 1;
    QimrImage* handed = frame;
    // A frame of another size or format goes on as the host's own pointer; a matching one goes on
    // as its copy, or as null when no copy could be made. DRML_AddImage's code decides the
    // outcome.
    if (frame->i32Width == e->params.i32Width && frame->i32Height == e->params.i32Height &&
        frame->u32PixelFormat == e->params.u32PixelFormat)
        handed = (k >= 0 && k < e->nMaxImageCount) ? copy_into_slot(e, k, frame) : nullptr;
    const int32_t offsets[2] = {offsetX, offsetY};
    const int32_t code = DRML_AddImage(ctx, handed, R, offsets);
    // Takes the selection back, so the next selected frame gets the same slot number and its
    // memory.
    if (code != MERR_NONE) DRML_SelectUndo(ctx, &e->i32ImageCount);
    return code;
}

// Clears the caller's handle, so a second call does nothing.
void YRN_Unit(YRN_Engine** ph) {
    if (!ph || !*ph) return;
    release_engine(*ph);
    *ph = nullptr;
}

int32_t YRN_GetVersion(YRN_Version* pVersion) {
    if (pVersion) fill_version(pVersion);
    return MERR_NONE;
}

// YRN_Init installs this, so fnProgress is callable before a host sets its own.
int32_t DefaultProgressCallback(int32_t /*i32Percent*/, void* /*pUserData*/) { return 0; }

}  // extern "C"
