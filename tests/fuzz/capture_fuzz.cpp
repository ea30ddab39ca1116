// Capture: the session calls a camera app makes, in an order the input chooses. QRB_UserConfig
// plans a session, QRB_Init opens it (C heap or a caller block, fuzzer sizes, formats, modes and
// orientations), then a sequence of QRB_Prepare, QRB_Process (any status, any outputs left null),
// QRB_Capture (stills of the session's size or not), QRB_SetFilePath, and QRB_Uninit, sometimes
// followed by a new session; each call through its QRB_ or JQV_ name. Frames are small previews of
// a texture moving by fuzzer steps. After every input the session is closed, the lock is free and
// the stitch block pointer is cleared; the sensor layer runs without service (no polling waits).
#include <pthread.h>

#include "fuzz_support.h"
#include "platform/zvt_log.h"
#include "zvt_engine.h"
#include "zvt_platform.h"
#include "zvt_stitch_engine.h"

using namespace zvt_fuzz;

namespace {

// Caller blocks of every size the plan can ask for up to this one; allocated once.
constexpr size_t kBlockBytes = size_t(96) << 20;
uint8_t* host_block() {
    static uint8_t* b = static_cast<uint8_t*>(std::malloc(kBlockBytes));
    return b;
}

constexpr uint32_t kSrcFormats[] = {QIMR_PAF_NV21, QIMR_PAF_NV21, QIMR_PAF_NV12, QIMR_PAF_YUYV,
                                    QIMR_PAF_LPI422H, QIMR_PAF_LPI422H2, QIMR_PAF_I420, 0x999u};
constexpr uint32_t kThumbFormats[] = {QIMR_PAF_NV21, QIMR_PAF_NV21, QIMR_PAF_NV12, QIMR_PAF_YUYV, QIMR_PAF_RGB888,
                                      QIMR_PAF_I420, QIMR_PAF_GRAY, 0x999u};
constexpr int32_t kModes[] = {LUMIDOR_MODE_TWO_SIDES, LUMIDOR_MODE_ONE_SIDE_1, LUMIDOR_MODE_ONE_SIDE_0,
                              LUMIDOR_MODE_STILL_CAPTURE, 3, 0x1040};
constexpr int32_t kOrientations[] = {0, 0, 90, 180, 270, 45};
constexpr int32_t kStatuses[] = {LUMIDOR_STATUS_SELECT, LUMIDOR_STATUS_SELECT, LUMIDOR_STATUS_SELECT,
                                 LUMIDOR_STATUS_SELECT, LUMIDOR_STATUS_STITCH,  LUMIDOR_STATUS_STOP,
                                 LUMIDOR_STATUS_STOP_STITCH, 4, 5, -1, 0x7fffffff};

bool lock_is_free() {
    if (pthread_mutex_trylock(&synQRBVariable) != 0) return false;
    pthread_mutex_unlock(&synQRBVariable);
    return true;
}

// A frame owning its pixels: each plane of shape_of()'s rows and bytes with a pitch a little above
// them; the first plane holds a texture of cells seen from (ox, oy), the others fuzzer bytes.
struct Frame {
    std::vector<uint8_t> planes[3];
    QimrImage img{};
    void build(Input& in, const uint8_t cells[64], int32_t cell, uint32_t format, int32_t w, int32_t h, int32_t ox,
               int32_t oy) {
        img = QimrImage{};
        img.u32PixelFormat = format;
        img.i32Width = w;
        img.i32Height = h;
        PlaneShape s = shape_of(format, w, h);
        if (s.planes == 0) {
            s.planes = 1;
            s.rows[0] = std::max(h, 0);
            s.bytes[0] = std::max(w, 0);
        }
        const int32_t extra = in.range(0, 3) * 2;
        for (int k = 0; k < s.planes; ++k) {
            const int32_t bytes = std::max(s.bytes[k], 0), rows = std::max(s.rows[k], 0);
            const int32_t pitch = bytes + extra;
            planes[k].assign(size_t(pitch) * size_t(rows) + 1, 0x80);
            if (k == 0) {
                for (int32_t y = 0; y < rows; ++y)
                    for (int32_t x = 0; x < bytes; ++x) {
                        const int32_t cx = ((x + ox) / cell) & 7, cy = ((y + oy) / cell) & 7;
                        planes[0][size_t(y) * pitch + x] = cells[cy * 8 + cx];
                    }
            } else {
                in.fill(planes[k].data(), std::min<size_t>(planes[k].size(), 32));
            }
            img.ppu8Plane[k] = planes[k].data();
            img.pi32Pitch[k] = pitch;
        }
        if (in.range(0, 31) == 31) img.ppu8Plane[in.range(0, 2)] = nullptr;
    }
};

struct Session {
    QRBHandle h = nullptr;
    QRBInitParam p{};
    uint8_t cells[64];
    int32_t cell = 4;
    int32_t ox = 0, oy = 0;  // preview pixels
};

// Plans with QRB_UserConfig (and the length helper) and opens a session with what it gives or with
// fuzzer values.
void open(Input& in, Session& s) {
    const bool jqv = in.flag();
    // Most inputs plan a session a camera app would open; the rest take any value anywhere.
    const bool sane = in.range(0, 3) != 3;  // an exhausted input plans a sane one
    const int32_t orientation = sane ? in.pick(kOrientations) % 360 / 90 * 90 : in.pick(kOrientations);
    const int32_t srcW = sane ? in.range(64, 128) & ~3 : in.range(-2, 200);
    const int32_t srcH = sane ? in.range(48, 96) & ~1 : in.range(-2, 150);
    const float viewAngle = sane ? in.real(40.0f, 80.0f) : in.real(-5.0f, 200.0f);
    const bool vert = orientation == 90 || orientation == 270;
    const int32_t viewType = sane ? (vert ? LUMIDOR_ANGLE_HEIGHT : LUMIDOR_ANGLE_WIDTH) : in.range(-1, 3);
    const int32_t resultType = sane ? viewType : in.range(-1, 3);
    const float resultAngle = sane ? in.real(100.0f, 200.0f) : in.real(-10.0f, 400.0f);
    float outAngle = 0;
    int32_t count = 0, length = 0, memory = 0;
    const int32_t maxCount = sane ? in.range(3, 9) : in.range(-1, 12);
    const int32_t flip = in.range(-1, 3);
    const int32_t ru = QRB_UserConfig(srcW, srcH, viewAngle, viewType, resultAngle, resultType, orientation, maxCount,
                                      flip, in.flag() ? &outAngle : nullptr, in.flag() ? &count : nullptr, &length,
                                      &memory);
    const int32_t rl = (jqv ? JQV_CalcResultLength : QRB_CalcResultLength)(srcW, srcH, viewAngle, viewType,
                                                                            resultAngle, resultType, orientation);
    ZVT_FUZZ_TRACE("UserConfig %dx%d angle %.2f/%d -> %.2f/%d orient %d: 0x%x length %d memory %d (helper %d)\n", srcW,
                   srcH, double(viewAngle), viewType, double(resultAngle), resultType, orientation, unsigned(ru),
                   length, memory, rl);
    QRBInitParam& p = s.p;
    p = QRBInitParam{};
    p.i32SweepMode = sane ? in.pick(kModes) % 5 : in.pick(kModes);
    p.fViewAngleH = sane || in.flag() ? viewAngle : in.real(-5.0f, 200.0f);
    p.fViewAngleV = sane ? viewAngle * 0.6f : in.real(-5.0f, 120.0f);
    p.u32SrcPixelFormat = in.pick(kSrcFormats);
    if (sane && !KVNE_CanHandOverFormat(p.u32SrcPixelFormat)) p.u32SrcPixelFormat = QIMR_PAF_NV21;
    p.i32SrcWidth = srcW;
    p.i32SrcHeight = srcH;
    p.u32ThumbPixelFormat = sane ? QIMR_PAF_NV21 : in.pick(kThumbFormats);
    // The preview is the full frame, or half of it; now and then any size.
    const int32_t previewKind = in.range(0, 3);
    p.i32PreviewWidth = previewKind == 1 ? srcW / 2 : previewKind == 2 && !sane ? in.range(-2, 200) : srcW;
    p.i32PreviewHeight = previewKind == 1 ? srcH / 2 : previewKind == 2 && !sane ? in.range(-2, 150) : srcH;
    p.i32ResultLength = ru == MERR_NONE && (sane || in.range(0, 3) != 0) ? length : in.range(-10, 2000);
    p.i32ThumbHeight = sane ? in.range(16, 96) & ~1 : in.range(-2, 300);
    p.i32GuideStopBarThumbHeight = in.range(-2, 40);
    p.i32GuideStableBarThumbHeight = in.range(-2, 20);
    p.fAbnormalMargin = sane ? 0.2f : in.real(-0.5f, 1.5f);
    p.i32DirectionFlipDistance = in.range(-5, 100);
    p.i32DeviceOrientation = !sane && in.range(0, 7) == 7 ? in.pick(kOrientations) : orientation;
    // The block: none (C heap, any size), the planned size, or a fuzzer size, in the caller's block.
    const int blockKind = in.range(0, 3);
    if (blockKind == 0 || (sane && blockKind == 1)) {
        p.i32MemBlockSize = 0x7fffffff;
    } else if (blockKind == 1) {
        p.i32MemBlockSize = in.range(-1, 0x7fffffff);
    } else {
        const int32_t size = (blockKind == 2 || sane) && memory > 0 ? memory : in.range(0, int32_t(kBlockBytes));
        if (size > 0 && size_t(size) <= kBlockBytes && host_block()) {
            p.pu8MemBlock = host_block();
            p.i32MemBlockSize = size;
        } else {
            p.i32MemBlockSize = size;
        }
    }
    s.cell = in.range(2, 12);
    in.fill(s.cells, sizeof s.cells);
    s.ox = s.oy = 0;
    QRBHandle h = reinterpret_cast<QRBHandle>(&s);  // left alone on failure
    const int32_t r = (jqv ? JQV_Init : QRB_Init)(&p, &h);
    ZVT_FUZZ_TRACE("QRB_Init mode %d src %x %dx%d thumb %x preview %dx%d length %d thumbH %d orient %d block %d%s: 0x%x\n",
                   p.i32SweepMode, p.u32SrcPixelFormat, p.i32SrcWidth, p.i32SrcHeight, p.u32ThumbPixelFormat,
                   p.i32PreviewWidth, p.i32PreviewHeight, p.i32ResultLength, p.i32ThumbHeight,
                   p.i32DeviceOrientation, p.i32MemBlockSize, p.pu8MemBlock ? " (caller's)" : "", unsigned(r));
    if (r == MERR_NONE) {
        ZVT_FUZZ_CHECK(h != nullptr && h != reinterpret_cast<QRBHandle>(&s));
        s.h = h;
        // One session at a time.
        QRBHandle other = nullptr;
        if (in.range(0, 7) == 7) ZVT_FUZZ_CHECK(QRB_Init(&p, &other) != MERR_NONE && other == nullptr);
    } else {
        ZVT_FUZZ_CHECK(h == reinterpret_cast<QRBHandle>(&s));
    }
    ZVT_FUZZ_CHECK(lock_is_free());
}

// A preview of the session's size and format mostly, moved along by a fuzzer step.
void preview(Input& in, Session& s, Frame* f) {
    s.ox += in.range(-4, 24);
    s.oy += in.range(-3, 3);
    const bool same = in.range(0, 7) != 7;
    const uint32_t format = same ? s.p.u32SrcPixelFormat : in.pick(kThumbFormats);
    const int32_t w = same ? s.p.i32SrcWidth : in.range(0, 200);
    const int32_t h = same ? s.p.i32SrcHeight : in.range(0, 150);
    f->build(in, s.cells, s.cell, format, std::min(w, 400), std::min(h, 300), s.ox, s.oy);
}

void step(Input& in, Session& s) {
    const bool jqv = in.flag();
    QRBHandle* ph = in.range(0, 31) == 31 ? nullptr : &s.h;
    // (Zeros: a frame through QRB_Process.)
    switch (in.range(0, 9)) {
        case 9: {
            Frame f;
            preview(in, s, &f);
            const int32_t r = (jqv ? JQV_Prepare : QRB_Prepare)(ph, in.range(0, 15) == 15 ? nullptr : &f.img);
            ZVT_FUZZ_TRACE("QRB_Prepare: 0x%x\n", unsigned(r));
            break;
        }
        case 8: {
            Frame f;
            preview(in, s, &f);
            const int32_t r = (jqv ? JQV_Capture : QRB_Capture)(ph, in.range(0, 15) == 15 ? nullptr : &f.img);
            ZVT_FUZZ_TRACE("QRB_Capture: 0x%x\n", unsigned(r));
            break;
        }
        case 7: {
            char path[300], stamp[40];
            const size_t n = size_t(in.range(0, int32_t(sizeof path) - 1));
            for (size_t k = 0; k < n; ++k) path[k] = char(in.range(1, 255));
            path[n] = '\0';
            std::snprintf(stamp, sizeof stamp, "%u/", unsigned(in.u16()));
            QRB_SetFilePath(in.flag() ? path : nullptr, in.flag() ? stamp : nullptr);
            ZVT_FUZZ_CHECK(std::strlen(g_curr_path_db) < sizeof g_curr_path_db);
            break;
        }
        case 6: {
            const int32_t r = (jqv ? JQV_Uninit : QRB_Uninit)(ph);
            ZVT_FUZZ_TRACE("QRB_Uninit: 0x%x\n", unsigned(r));
            if (ph) ZVT_FUZZ_CHECK(s.h == nullptr);
            break;
        }
        case 5:
            if (!s.h) open(in, s);
            break;
        default: {
            Frame f;
            preview(in, s, &f);
            const int32_t status = in.pick(kStatuses);
            const uint16_t nulls = in.range(0, 3) == 3 ? in.u16() : 0;
            QimrImage reserved{};
            QimrImage* thumb = reinterpret_cast<QimrImage*>(&reserved);
            QimrImage* result = reinterpret_cast<QimrImage*>(&reserved);
            QimrRect rect{};
            QimrPoint offset{}, offsetCapture{};
            QRBProjectGuide guide{};
            int32_t capture = 0, direction = 0, progress = 0;
            auto out = [&](int bit, auto* p) { return (nulls >> bit) & 1 ? nullptr : p; };
            const int32_t r = (jqv ? JQV_Process : QRB_Process)(
                ph, out(0, &f.img), out(1, &reserved), status, out(2, &thumb), out(3, &rect), out(4, &offset),
                out(5, &offsetCapture), out(6, &guide), out(7, &capture), out(8, &result), out(9, &direction),
                out(10, &progress));
            ZVT_FUZZ_TRACE("QRB_Process status %d nulls %x: 0x%x progress %d direction %d\n", status, nulls,
                           unsigned(r), progress, direction);
            if (r == MERR_NONE && s.h && !((nulls >> 10) & 1)) ZVT_FUZZ_CHECK(progress >= 0 && progress <= 100);
            // Handed-out images are readable: their last pixel row.
            for (QimrImage* img : {thumb, result}) {
                if (img == &reserved || !img || !img->ppu8Plane[0] || img->i32Width <= 0 || img->i32Height <= 0)
                    continue;
                volatile uint8_t last =
                    img->ppu8Plane[0][ptrdiff_t(img->i32Height - 1) * img->pi32Pitch[0] + img->i32Width - 1];
                (void)last;
            }
            break;
        }
    }
    ZVT_FUZZ_CHECK(lock_is_free());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        ZVTSensorFeed_Configure(0, 1, 1);
        // Every record is still formatted; none is written (the session logs every step).
        if (!tracing()) zvt_log_set_sink([](int, const char*, const char*, void*) {}, nullptr);
        return true;
    }();
    (void)once;
    Input in(data, size);
    Session s;
    open(in, s);
    const int steps = in.range(0, 16);
    for (int k = 0; k < steps && in.left() > 0; ++k) step(in, s);
    if (s.h) ZVT_FUZZ_CHECK(QRB_Uninit(&s.h) == MERR_NONE && s.h == nullptr);
    ZVT_FUZZ_CHECK(pu8NimbrelBuffer == nullptr);
    ZVT_FUZZ_CHECK(lock_is_free());
    QRB_SetFilePath("", "");
    return 0;
}
