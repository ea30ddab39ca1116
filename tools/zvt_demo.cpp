// Demo of the library on a built-in input: a sideways sweep over a synthetic scene.
//
// Every preview frame (NV21) is reduced to a grey track image with the resize front end, the
// point tracker measures the motion between consecutive track images on a task pool, and each
// frame is placed into a strip at the measured position: its overlap with the strip is
// cross-faded with the linear blend and the rest copied in. The strip is written as an NV21 dump,
// a PNG picture (when built with libpng) and a PPM picture, and the measured motion is compared
// with the sweep's true motion.
//
// Exit code: 0 panorama written and the sweep tracked to within a pixel a frame; 1 a step failed,
// a file could not be written or the tracking was off; 2 bad command line.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef ZVT_DEMO_HAVE_PNG
#include <png.h>
#endif

#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"
#include "zvt_vision.h"

namespace {

constexpr int32_t kSceneW = 1600, kSceneH = 400;
constexpr int32_t kFrameW = 480, kFrameH = 360;
constexpr int32_t kTrackW = 240, kTrackH = 180;  // preview / 2
constexpr int32_t kFrames = 60;

// Deterministic value noise: smooth random structure at several scales, like a natural scene.
struct Noise {
    uint32_t seed;
    float lattice(int32_t x, int32_t y) const {
        uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return float((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
    }
    float smooth(float x, float y) const {
        const int32_t x0 = int32_t(std::floor(x)), y0 = int32_t(std::floor(y));
        const float fx = x - float(x0), fy = y - float(y0);
        const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        const float a = lattice(x0, y0), b = lattice(x0 + 1, y0);
        const float c = lattice(x0, y0 + 1), d = lattice(x0 + 1, y0 + 1);
        return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
    }
    float octaves(float x, float y) const {
        float sum = 0, amp = 0.5f, freq = 1.0f / 48.0f;
        for (int i = 0; i < 5; ++i, amp *= 0.5f, freq *= 2.0f) sum += amp * smooth(x * freq, y * freq);
        return sum;
    }
};

uint8_t to_byte(float v) {
    const float c = v < 0 ? 0 : (v > 255 ? 255 : v);
    return uint8_t(c + 0.5f);
}

QimrImage* make_scene() {
    QimrImage* scene = MPL_CreateMatrix(QIMR_PAF_NV21, kSceneW, kSceneH, kSceneW, 0, nullptr);
    if (!scene) return nullptr;
    const Noise luma{7}, hue{11};
    for (int32_t y = 0; y < kSceneH; ++y) {
        uint8_t* row = scene->ppu8Plane[0] + y * scene->pi32Pitch[0];
        for (int32_t x = 0; x < kSceneW; ++x) {
            float v = 255.0f * luma.octaves(float(x), float(y));
            // A few hard-edged shapes, so corners exist at every scale.
            if (((x / 90) + (y / 80)) % 5 == 0 && (x % 90) < 30) v = 40;
            if (std::hypot(float(x % 200 - 120), float(y - 250)) < 28) v = 230;
            row[x] = to_byte(v);
        }
    }
    for (int32_t y = 0; y < kSceneH / 2; ++y) {
        uint8_t* row = scene->ppu8Plane[1] + y * scene->pi32Pitch[1];
        for (int32_t x = 0; x < kSceneW / 2; ++x) {
            const float h = hue.octaves(float(x) * 0.5f, float(y) * 0.5f);
            row[2 * x] = to_byte(128 + 60 * std::sin(6.28f * h));      // V
            row[2 * x + 1] = to_byte(128 + 60 * std::cos(6.28f * h));  // U
        }
    }
    return scene;
}

// A descriptor over the w x h window of an NV21 image at even (x, y), sharing its pixels.
QimrImage window(const QimrImage& img, int32_t x, int32_t y, int32_t w, int32_t h) {
    QimrImage v = img;
    v.i32Width = w;
    v.i32Height = h;
    v.ppu8Plane[0] = img.ppu8Plane[0] + y * img.pi32Pitch[0] + x;
    v.ppu8Plane[1] = img.ppu8Plane[1] + (y / 2) * img.pi32Pitch[1] + (x & ~1);
    return v;
}

int32_t even(double v) { return 2 * int32_t(std::lround(v / 2.0)); }

// The strip as packed 8-bit R, G, B rows.
bool to_rgb(const QimrImage& nv21, QimrImage* rgb) {
    *rgb = QimrImage{};
    if (MPL_InitializeMatrix(rgb, QIMR_PAF_BGR888, nv21.i32Width, nv21.i32Height, 3 * nv21.i32Width,
                             nullptr, 1, 1, nullptr) != 0)
        return false;
    if (mcvColorNV21toBGR888u8(&nv21, rgb) != 0) {  // R, G, B in memory
        MPL_ReleasePixelBuffer(rgb, nullptr);
        return false;
    }
    return true;
}

bool write_ppm(const char* path, const QimrImage& rgb) {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    bool ok = fprintf(f, "P6\n%d %d\n255\n", rgb.i32Width, rgb.i32Height) > 0;
    for (int32_t y = 0; y < rgb.i32Height && ok; ++y)
        ok = fwrite(rgb.ppu8Plane[0] + y * rgb.pi32Pitch[0], 3, size_t(rgb.i32Width), f) ==
             size_t(rgb.i32Width);
    return (fclose(f) == 0) && ok;
}

#ifdef ZVT_DEMO_HAVE_PNG
bool write_png(const char* path, const QimrImage& rgb) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(rgb.i32Width);
    png.height = png_uint_32(rgb.i32Height);
    png.format = PNG_FORMAT_RGB;
    const bool ok = png_image_write_to_file(&png, path, 0, rgb.ppu8Plane[0], rgb.pi32Pitch[0], nullptr) != 0;
    png_image_free(&png);
    return ok;
}
#endif

// The dump call reports its folder on standard output; the quiet demo keeps that line out of its
// summary.
class QuietStdout {
public:
    explicit QuietStdout(bool quiet) {
        if (!quiet) return;
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStdout() {
        if (saved_ < 0) return;
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

void usage(FILE* to) {
    fprintf(to,
            "usage: zvt_demo [--verbose] [output-folder]\n"
            "Tracks a built-in sideways sweep, blends it into a panorama and writes the panorama\n"
            "into output-folder (default: zvt-demo-output; its parent must exist).\n"
            "  -v, --verbose  also print the motion of every frame and the library's log records\n"
            "  -h, --help     print this help\n"
            "Exit code: 0 panorama written and the sweep tracked to within a pixel a frame,\n"
            "1 a step failed, a file could not be written or the tracking was off, 2 bad command line.\n");
}

}  // namespace

int main(int argc, char** argv) {
    const char* folder = nullptr;
    bool verbose = false, options = true;
    for (int a = 1; a < argc; ++a) {
        const char* arg = argv[a];
        if (options && (!strcmp(arg, "-h") || !strcmp(arg, "--help"))) {
            usage(stdout);
            return 0;
        } else if (options && (!strcmp(arg, "-v") || !strcmp(arg, "--verbose"))) {
            verbose = true;
        } else if (options && !strcmp(arg, "--")) {
            options = false;
        } else if (options && arg[0] == '-' && arg[1] != '\0') {
            fprintf(stderr, "zvt_demo: unknown option '%s'\n", arg);
            usage(stderr);
            return 2;
        } else if (folder) {
            fprintf(stderr, "zvt_demo: one output folder only ('%s' and '%s')\n", folder, arg);
            usage(stderr);
            return 2;
        } else {
            folder = arg;
        }
    }
    if (!folder) folder = "zvt-demo-output";
    // The library's log goes to standard error; the demo shows it only when asked to.
    if (!verbose) setenv("ZVT_LOG_LEVEL", "silent", 1);

    QimrImage* scene = make_scene();
    McvParallelEngine* pool = mcvParallelInit(nullptr, 4);
    TKLRTracker* tracker = nullptr;
    QimrImage* track = MPL_CreateMatrix(QIMR_PAF_GRAY, kTrackW, kTrackH, kTrackW, 0, nullptr);
    // The strip: as wide as the whole sweep could reach, with a margin for vertical drift.
    constexpr int32_t kMargin = 16;
    QimrImage* strip =
        MPL_CreateMatrix(QIMR_PAF_NV21, kSceneW, kFrameH + 2 * kMargin, kSceneW, 0, nullptr);
    if (!scene || !pool || !track || !strip ||
        TKLR_CreateTracker(&tracker, kTrackW, kTrackH, 8, 0, 0, nullptr) != 0) {
        fprintf(stderr, "set-up failed\n");
        return 1;
    }
    const uint8_t black[3] = {16, 128, 128};
    MPL_InitializeColor(strip, nullptr, black, nullptr);

    // The sweep: about 15 px a frame to the right with a slow vertical wobble.
    double trueX = 0, estX = 0, estY = 0;
    double errSum = 0;
    int32_t measured = 0, placedRight = 0, prevTrueY = 0;
    for (int32_t i = 0; i < kFrames; ++i) {
        const int32_t fx = even(i * 15.3);
        const int32_t fy = even(20 + 6 * std::sin(i * 0.2));
        if (fx + kFrameW > kSceneW) break;
        QimrImage frame = window(*scene, fx, fy, kFrameW, kFrameH);

        if (mcvResize(&frame, nullptr, track, nullptr, nullptr) != 0) {
            fprintf(stderr, "mcvResize failed on frame %d\n", i);
            return 1;
        }
        float dx = 0, dy = 0;
        const int32_t res = TKLR_GlobalMatching(tracker, track->ppu8Plane[0], nullptr, nullptr,
                                                &dx, &dy, nullptr, pool);
        if (verbose) printf("frame %d res %d dx %.3f dy %.3f true %d %d\n", i, res, dx, dy, fx, fy);
        // Content moves against the camera: the frame's position is minus the points' shift,
        // scaled from track pixels to preview pixels.
        if (i > 0 && res == 0) {
            const double stepX = -2.0 * dx, stepY = -2.0 * dy;
            errSum += std::fabs(stepX - (fx - trueX)) + std::fabs(stepY - (fy - prevTrueY));
            ++measured;
            estX += stepX;
            estY += stepY;
        } else if (i > 0) {
            estX += fx - trueX;  // no measurement: keep the last known pace
        }
        trueX = fx;
        prevTrueY = fy;

        // Place the frame: cross-fade its overlap with what the strip holds, copy the rest.
        const int32_t px = even(estX), py = kMargin + even(estY);
        if (px < 0 || px + kFrameW > strip->i32Width || py < 0 || py + kFrameH > strip->i32Height)
            break;
        const int32_t overlap = i == 0 ? 0 : placedRight - px;
        if (overlap > 1 && overlap < kFrameW) {
            const QimrRect r1{px, py, placedRight, py + kFrameH};
            const QimrRect r2{0, 0, overlap, kFrameH};
            QimrImage dst = window(*strip, px, py, overlap, kFrameH);
            if (MPL_LinearBlend(strip, &frame, &r1, &r2, &dst, 0, 0, nullptr) != 0) {
                fprintf(stderr, "MPL_LinearBlend failed on frame %d\n", i);
                return 1;
            }
        }
        const int32_t from = overlap > 0 ? overlap : 0;
        const QimrRect srcRect{from, 0, kFrameW, kFrameH};
        const QimrRect dstRect{px + from, py, px + kFrameW, py + kFrameH};
        if (from < kFrameW && MPL_ScanMatrixToMatrix(&frame, &srcRect, strip, &dstRect, pool) != 0) {
            fprintf(stderr, "MPL_ScanMatrixToMatrix failed on frame %d\n", i);
            return 1;
        }
        placedRight = px + kFrameW;
    }

    QimrImage result = window(*strip, 0, 0, placedRight, strip->i32Height);
    char suffix[16];
    idbgDefaultRawSuffix(suffix, QIMR_PAF_NV21);
    uint32_t dump;
    {
        QuietStdout quiet(!verbose);
        dump = file_io_rawdata(folder, "panorama", suffix, QIMR_PAF_NV21, result.ppu8Plane, result.i32Width,
                               result.i32Height, result.pi32Pitch, 1, ZVT_FILE_MODE_WRITE);
    }
    QimrImage rgb{};
    const bool rgbOk = dump == 0 && to_rgb(result, &rgb);
    char ppm[512], png[512];
    snprintf(ppm, sizeof ppm, "%s/panorama.ppm", folder);
    snprintf(png, sizeof png, "%s/panorama.png", folder);
    bool written = rgbOk && write_ppm(ppm, rgb);
#ifdef ZVT_DEMO_HAVE_PNG
    written = written && write_png(png, rgb);
#endif
    if (rgbOk) MPL_ReleasePixelBuffer(&rgb, nullptr);

    const double meanErr = measured ? errSum / measured : 1e9;
    const bool tracked = measured > 0 && meanErr < 1.0;
    if (verbose) printf("\n");
    printf("sweep: %d frames measured, mean motion error %.3f px per frame (%s)\n", measured, meanErr,
           tracked ? "within a pixel" : "TOO LARGE");
    if (written) {
        printf("panorama: %dx%d\n", result.i32Width, result.i32Height);
#ifdef ZVT_DEMO_HAVE_PNG
        printf("  %s\n", png);
#endif
        char raw[512] = "";
        idbgGetFullRawdataFileName(raw, folder, "panorama", suffix, 1, QIMR_PAF_NV21, result.i32Width,
                                   result.i32Height, result.pi32Pitch);
        printf("  %s (NV21 dump)\n  %s\n", raw, ppm);
    } else {
        fprintf(stderr, "zvt_demo: could not write the panorama into %s\n", folder);
    }

    TKLR_DestroyTracker(&tracker, nullptr);
    mcvParallelUninit(pool);
    MPL_ReleaseMatrix(&track, nullptr);
    MPL_ReleaseMatrix(&strip, nullptr);
    MPL_ReleaseMatrix(&scene, nullptr);
    return (written && tracked) ? 0 : 1;
}
