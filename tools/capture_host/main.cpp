// zvt_capture: runs one capture session over preview frames the way a camera app does and writes
// the panorama, the last progress-bar thumbnail and a record of every frame.
//
// Exit code: 0 panorama written; 1 the session gave no panorama or a file could not be written;
// 2 bad command line or unreadable input.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/capture_host/capture_io.h"
#include "zvt_engine.h"
#include "zvt_platform.h"

namespace {

using namespace zvt_host;

constexpr float kViewAngleH = 54.8f;  // the library's default view; the built-in sweep is rendered with it
constexpr int32_t kMaxCaptureCount = 9;

bool make_folder(const std::string& path, std::string* error) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = part + ": " + strerror(errno);
            return false;
        }
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = path + ": not a folder";
        return false;
    }
    return true;
}

std::unique_ptr<FrameSource> open_input(const Options& o, std::string* error) {
    switch (input_kind(o)) {
    case InputKind::Builtin: return open_builtin_sweep(o.fps);
    case InputKind::Folder: return open_image_folder(o.input, error);
    case InputKind::Y4m: return open_y4m_file(o.input, error);
    case InputKind::Raw: return open_raw_nv21(o.input, o.width, o.height, error);
    case InputKind::Video: return open_video(o.input, error);
    }
    return nullptr;
}

QimrImage view_of(Nv21Frame& f) {
    QimrImage img{};
    img.u32PixelFormat = QIMR_PAF_NV21;
    img.i32Width = f.width;
    img.i32Height = f.height;
    img.ppu8Plane[0] = f.data.data();
    img.ppu8Plane[1] = f.data.data() + size_t(f.width) * size_t(f.height);
    img.pi32Pitch[0] = img.pi32Pitch[1] = f.width;
    return img;
}

// Hands the sensor layer every sample up to a frame's time; stamps start at 1 s (0 means none).
class GyroFeed {
public:
    explicit GyroFeed(bool on) : on_(on) {}
    void push(const std::vector<GyroSample>& samples) {
        if (!on_) return;
        for (const GyroSample& s : samples)
            ZVTSensorFeed_Push(ZVT_SENSOR_GYROSCOPE, int64_t((s.t + 1.0) * 1e9 + 0.5), s.wx, s.wy, s.wz);
    }
    void push_log_until(const std::vector<GyroSample>& log, double t) {
        std::vector<GyroSample> due;
        while (next_ < log.size() && log[next_].t <= t + 1e-9) due.push_back(log[next_++]);
        push(due);
    }

private:
    bool on_;
    size_t next_ = 0;
};

// An NV21 picture the engine hands out, cut to even sizes, read where the engine keeps it: the host
// writes it out before ending the session instead of holding a copy of its own.
struct Nv21View {
    int32_t width = 0, height = 0;
    const uint8_t* y = nullptr;
    const uint8_t* vu = nullptr;
    int32_t yPitch = 0, vuPitch = 0;
    bool take(const QimrImage* img) {
        if (!img || img->u32PixelFormat != QIMR_PAF_NV21 || img->i32Width < 2 || img->i32Height < 2 ||
            !img->ppu8Plane[0] || !img->ppu8Plane[1])
            return false;
        width = img->i32Width & ~1;
        height = img->i32Height & ~1;
        y = img->ppu8Plane[0];
        vu = img->ppu8Plane[1];
        yPitch = img->pi32Pitch[0];
        vuPitch = img->pi32Pitch[1];
        return true;
    }
};

// The engine block comes straight from the kernel, so its pages become resident only when the
// engine first writes them: the resident pages after the session are the block's high-water mark,
// whatever was freed since, and measuring it makes no page resident.
struct EngineBlock {
    uint8_t* data = nullptr;
    size_t size = 0;
    explicit EngineBlock(size_t bytes) {
        if (bytes == 0) return;
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        data = static_cast<uint8_t*>(p);
        size = bytes;
    }
    ~EngineBlock() {
        if (data) munmap(data, size);
    }
    EngineBlock(const EngineBlock&) = delete;
    EngineBlock& operator=(const EngineBlock&) = delete;
    // Bytes of the resident pages; -1 where the kernel does not tell.
    long long resident_bytes() const {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> in((size + page - 1) / page);
        if (mincore(data, size, in.data()) != 0) return -1;
        long long n = 0;
        for (unsigned char v : in) n += v & 1;
        return n * (long long)page;
    }
};

// The process's peak resident set (VmHWM) in kB, 0 where /proc does not tell.
long peak_resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string error;
    if (!parse_command_line(argc, argv, &o, &error)) {
        fprintf(stderr, "zvt_capture: %s\n%s", error.c_str(), usage_text());
        return 2;
    }
    if (o.help) {
        fputs(usage_text(), stdout);
        return 0;
    }
    // The library logs to standard error; shown only when asked for.
    if (!o.verbose) setenv("ZVT_LOG_LEVEL", "silent", 1);

    std::vector<GyroSample> gyroLog;
    if (!o.gyro.empty() && !read_gyro_csv(o.gyro, &gyroLog, &error)) {
        fprintf(stderr, "zvt_capture: %s\n", error.c_str());
        return 2;
    }
    std::unique_ptr<FrameSource> source = open_input(o, &error);
    if (!source) {
        fprintf(stderr, "zvt_capture: %s\n", error.c_str());
        return 2;
    }
    Nv21Frame frame;
    int got = source->next(&frame);
    if (got <= 0) {
        fprintf(stderr, "zvt_capture: %s\n", got < 0 ? source->error().c_str() : "the input holds no frame");
        return 2;
    }
    if (!make_folder(o.out, &error)) {
        fprintf(stderr, "zvt_capture: %s\n", error.c_str());
        return 1;
    }

    // Gyroscope: the built-in sweep's own rates or the given log through the library's stand-in
    // sensor service; otherwise no service, and the session measures the motion from the frames alone.
    const bool gyro = source->has_own_gyro() || !gyroLog.empty();
    ZVTSensorFeed_Reset();
    ZVTSensorFeed_Configure(gyro ? 1 : 0, 1, 1);

    float angle = 0;
    int32_t count = 0, length = 0, memory = 0;
    const int32_t w = frame.width, h = frame.height;
    // Wider than the default angle, the capture count follows the angle instead of the cap.
    const bool alongHeight = o.orientation == 90 || o.orientation == 270;
    const int32_t maxCaptures = o.resultAngle > 120.0f ? 64 : kMaxCaptureCount;
    if (QRB_UserConfig(w, h, kViewAngleH, LUMIDOR_ANGLE_WIDTH, o.resultAngle,
                       alongHeight ? LUMIDOR_ANGLE_HEIGHT : LUMIDOR_ANGLE_WIDTH, o.orientation, maxCaptures,
                       LUMIDOR_FLIP_NONE, &angle, &count, &length, &memory) != MERR_NONE) {
        fprintf(stderr, "zvt_capture: the session cannot be planned for %dx%d frames\n", w, h);
        return 1;
    }
    // The planned block, else the C heap.
    EngineBlock block(memory > 0 ? size_t(memory) : 0);
    QRBInitParam p{};
    p.pu8MemBlock = block.data;
    p.i32MemBlockSize = memory;
    p.i32SweepMode = o.mode == Mode::TwoSided  ? LUMIDOR_MODE_TWO_SIDES
                     : o.mode == Mode::OneSide ? LUMIDOR_MODE_ONE_SIDE_1
                                               : LUMIDOR_MODE_STILL_CAPTURE;
    p.fViewAngleH = kViewAngleH;
    p.fViewAngleV = float(2.0 * std::atan(std::tan(kViewAngleH / 2.0 * M_PI / 180.0) * h / w) * 180.0 / M_PI);
    p.u32SrcPixelFormat = QIMR_PAF_NV21;
    p.i32SrcWidth = p.i32PreviewWidth = w;
    p.i32SrcHeight = p.i32PreviewHeight = h;
    p.u32ThumbPixelFormat = QIMR_PAF_NV21;
    p.i32ResultLength = length;
    p.i32ThumbHeight = 96;
    p.fAbnormalMargin = 0.2f;
    p.i32DeviceOrientation = o.orientation;
    QRBHandle engine = nullptr;
    int32_t rc = QRB_Init(&p, &engine);
    if (rc != MERR_NONE) {
        fprintf(stderr, "zvt_capture: QRB_Init returned 0x%x (%s)\n", unsigned(rc), code_words(rc));
        return 1;
    }
    printf("session: %dx%d frames, %s, %.1f degrees, %d captures, result length %d\n", w, h,
           o.mode == Mode::TwoSided ? "two-sided" : o.mode == Mode::OneSide ? "one side" : "still capture",
           double(angle), count, length);
    if (gyro && ZVTSensorFeed_WaitQueue(5000) != 1)
        fprintf(stderr, "zvt_capture: the gyroscope reader did not start; going on without it\n");

    FILE* records = fopen((o.out + (o.json ? "/frames.json" : "/frames.csv")).c_str(), "w");
    if (!records) {
        fprintf(stderr, "zvt_capture: %s/frames.%s: %s\n", o.out.c_str(), o.json ? "json" : "csv", strerror(errno));
        QRB_Uninit(&engine);
        return 1;
    }
    if (!o.json) fputs(csv_header().c_str(), records);

    GyroFeed feed(gyro);
    int32_t index = 0;  // frames read so far minus one: the current frame's number
    auto feed_frame = [&]() {
        if (source->has_own_gyro()) feed.push(source->gyro_for_last_frame());
        else feed.push_log_until(gyroLog, double(index) / o.fps);
    };

    // Face check before the sweep, on preview frames, until it passes.
    feed_frame();
    bool inputOk = true;
    for (;;) {
        QimrImage preview = view_of(frame);
        const int32_t face = QRB_Prepare(&engine, &preview);
        if (face == MERR_NONE) break;
        printf("prepare %d: %s\n", index, code_words(face));
        got = source->next(&frame);
        if (got <= 0) {
            inputOk = got == 0;
            break;
        }
        ++index;
        feed_frame();
    }

    QimrImage* thumb = nullptr;
    QimrImage* result = nullptr;
    int32_t progress = 0, direction = -1, lastCode = 0;
    auto process = [&](QimrImage* preview, int32_t status, FrameRecord* r) {
        QimrRect rect{};
        QimrPoint off{}, offCap{};
        QRBProjectGuide guide{};
        int32_t capture = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t code = QRB_Process(&engine, preview, preview, status, &thumb, &rect, &off, &offCap, &guide,
                                         &capture, &result, &direction, &progress);
        r->ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        r->code = code;
        r->direction = direction;
        r->progress = progress;
        r->offsetX = off.x;
        r->offsetY = off.y;
        r->captureX = offCap.x;
        r->captureY = offCap.y;
        r->rect[0] = rect.left;
        r->rect[1] = rect.top;
        r->rect[2] = rect.right;
        r->rect[3] = rect.bottom;
        const int32_t g[8] = {guide.i32LtX, guide.i32LtY, guide.i32RtX, guide.i32RtY,
                              guide.i32LbX, guide.i32LbY, guide.i32RbX, guide.i32RbY};
        memcpy(r->guide, g, sizeof g);
        r->capture = capture;
        return code;
    };

    int32_t frames = 0, captures = 0;
    while (inputOk && got > 0) {
        QimrImage preview = view_of(frame);
        FrameRecord r;
        r.frame = index;
        lastCode = process(&preview, LUMIDOR_STATUS_SELECT, &r);
        ++frames;
        fputs((o.json ? json_line(r) : csv_line(r)).c_str(), records);
        printf("frame %d: progress %d%%, direction %d, %s%s\n", index, r.progress, r.direction, code_words(r.code),
               r.capture ? ", capture requested" : "");
        if (r.capture && o.mode == Mode::Still) {
            QRB_Capture(&engine, &preview);
            ++captures;
        }
        if (progress >= 100) break;
        got = source->next(&frame);
        if (got < 0) inputOk = false;
        if (got <= 0) break;
        ++index;
        feed_frame();
    }
    if (got == 0 && !source->finish()) inputOk = false;
    if (!inputOk) {
        fprintf(stderr, "zvt_capture: %s\n", source->error().c_str());
        fclose(records);
        QRB_Uninit(&engine);
        return 2;
    }

    // Stop the gyroscope, then stitch; the last preview goes with both calls.
    QimrImage last = view_of(frame);
    FrameRecord r;
    r.frame = -1;
    process(&last, LUMIDOR_STATUS_STOP, &r);
    const int32_t stitchCode = process(&last, LUMIDOR_STATUS_STITCH, &r);
    fputs((o.json ? json_line(r) : csv_line(r)).c_str(), records);
    const bool recordsOk = fclose(records) == 0;
    printf("stitch: %s\n", code_words(stitchCode));

    Nv21View panorama, thumbnail;
    const bool havePanorama = panorama.take(result);
    const bool haveThumb = thumbnail.take(thumb);
    // The stitch call is YRN_Stitch with the capture engine's stop of the sweep before it and the
    // result's contiguous layout after it.
    printf("stitch call: %.1f ms\n", r.ms);
    if (block.data) {
        printf("engine block: %d bytes, high-water mark %lld bytes\n", memory, block.resident_bytes());
    } else {
        printf("engine block: none (the C heap)\n");
    }

    bool written = recordsOk;
    std::string path;
    if (haveThumb) {
        written = write_picture(o.out + "/thumbnail", thumbnail.y, thumbnail.yPitch, thumbnail.vu, thumbnail.vuPitch,
                                thumbnail.width, thumbnail.height, &path) &&
                  written;
        printf("thumbnail %dx%d: %s\n", thumbnail.width, thumbnail.height, path.c_str());
    }
    if (havePanorama) {
        const bool ok = write_nv21(o.out + "/result.nv21", panorama.y, panorama.yPitch, panorama.vu, panorama.vuPitch,
                                   panorama.width, panorama.height) &&
                        write_picture(o.out + "/result", panorama.y, panorama.yPitch, panorama.vu, panorama.vuPitch,
                                      panorama.width, panorama.height, &path);
        written = written && ok;
        printf("panorama %dx%d: %s, %s/result.nv21\n", panorama.width, panorama.height, path.c_str(), o.out.c_str());
    }
    // The pictures lived in the session's memory; only now may it end.
    QRB_Uninit(&engine);
    ZVTSensorFeed_Reset();
    printf("%d frames, %d stills, progress %d%%, last code %s\n", frames, captures, progress, code_words(lastCode));
    printf("peak resident: %ld kB\n", peak_resident_kb());
    if (!havePanorama) {
        fprintf(stderr, "zvt_capture: the session gave no panorama\n");
        return 1;
    }
    if (!written) {
        fprintf(stderr, "zvt_capture: could not write into %s\n", o.out.c_str());
        return 1;
    }
    return 0;
}
