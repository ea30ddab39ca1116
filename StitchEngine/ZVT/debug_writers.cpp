// Debug writers: the frame dump of YRN_AddImage and the exported raw, mask, rectangle and timing
// writers. Failures never stop the engine. Names are formatted with bounds: a name that would be
// cut, or that holds '/' or "..", is refused rather than written somewhere else.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "StitchEngine/ZVT/stitch_engine_internal.h"
#include "platform/zvt_log.h"

extern "C" {
// While this is empty, dump_frame builds its folder from the frame root and g_timeStamp; any other
// content is taken as the complete folder path.
ZVT_API_VAR char g_curr_path_db[256] = {0};
}

namespace {

// Counts the terminating zero, so the longest accepted path or prefix has 255 characters.
constexpr size_t kPathBytes = 256;
constexpr int32_t kOpenFailed = 0x1008;      // 4104
constexpr int32_t kGreyOpenFailed = 0x1007;  // 4103

// The root and the prefix are joined to what follows without a separator, so a folder must bring
// its own trailing slash: "d:/temp/" with name "a", index 3 and 640x480 gives
// "d:/temp/a_3_640x480.NV21".
struct Locations {
    char frameRoot[kPathBytes] = "/mnt/sdcard/panorama/";
    char writerPrefix[kPathBytes] = "d:/temp/";
    char timeFile[kPathBytes] = "/storage/sdcard0/Nimbrel/time.txt";
};
Locations g_locations;

// One for the whole library, rewritten by every YRN_Init.
char g_timeStamp[kPathBytes] = {0};
// Number shared by the info file and the image file of one frame. It restarts at 1 with each
// session.
int32_t g_dumpCounter = 1;

#define CORE_LOG(...) zvt_log_print(ZVT_LOG_INFO, ZVT_TAG_CORE, __VA_ARGS__)

// vsnprintf returns the length the full text would need, so 256 or more means the text was cut. A
// cut text is still zero-terminated, which lets dump_frame log it after a refusal.
__attribute__((format(printf, 2, 3))) bool format_path(char (&out)[kPathBytes], const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out, kPathBytes, fmt, ap);
    va_end(ap);
    return n >= 0 && size_t(n) < kPathBytes;
}

// A single file-name part: no folder separator, no parent reference.
bool name_ok(const char* name) { return !name || (!std::strchr(name, '/') && !std::strstr(name, "..")); }

// Null selects the fallback, while an empty string is accepted as it is. The length is checked
// before the copy, so a refused value leaves dst unchanged.
bool set_location(char (&dst)[kPathBytes], const char* value, const char* fallback) {
    const char* v = value ? value : fallback;
    const size_t n = std::strlen(v);
    if (n >= kPathBytes) return false;
    std::memcpy(dst, v, n + 1);
    return true;
}

bool is_nv(uint32_t f) { return f == QIMR_PAF_NV21 || f == QIMR_PAF_NV12; }

// Writes rowBytes of each row and steps by pitch, so padding stays out of the file unless the
// caller passes the pitch as rowBytes. Stops at the first short write.
bool write_rows(FILE* f, const uint8_t* p, int32_t pitch, int32_t rowBytes, int32_t rows) {
    for (int32_t y = 0; y < rows; ++y)
        if (std::fwrite(p + ptrdiff_t(y) * pitch, 1, size_t(rowBytes), f) != size_t(rowBytes)) return false;
    return true;
}

// Checks the size and the first `planes` pointers only; pitches are taken as given. Callers run it
// before they touch pixel data.
bool has_planes(const QimrImage* img, int32_t planes) {
    if (!img || img->i32Width < 1 || img->i32Height < 1) return false;
    for (int32_t i = 0; i < planes; ++i)
        if (!img->ppu8Plane[i]) return false;
    return true;
}

// NV21/NV12 planes as width-byte rows: luma, then height / 2 chroma rows.
bool write_nv_rows(FILE* f, const QimrImage* img) {
    const int32_t w = img->i32Width, h = img->i32Height;
    // A chroma row also has w bytes, because its two components are interleaved at half the
    // horizontal resolution. A failed luma write skips the chroma.
    return write_rows(f, img->ppu8Plane[0], img->pi32Pitch[0], w, h) &&
           write_rows(f, img->ppu8Plane[1], img->pi32Pitch[1], w, h / 2);
}

// Creates one level only, so the parent must exist. The result of mkdir is not needed: the second
// stat decides, which also accepts a folder that something else created in between.
bool make_folder(const char* folder) {
    struct stat st;
    if (stat(folder, &st) == 0) return S_ISDIR(st.st_mode);
    mkdir(folder, 0700);
    return stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes row by row and so works for any luma or chroma pitch. NV12 input gets the NV21 suffix
// too, with its chroma bytes in their stored order. The return code reports bad arguments or a
// failed open, not a short write.
int32_t save_nv_with_pitch(const QimrImage* img, int32_t index, const char* name) {
    if (!img || !is_nv(img->u32PixelFormat)) return MERR_INVALID_PARAM;
    if (!name_ok(name) || !has_planes(img, 2)) return MERR_INVALID_PARAM;
    char path[kPathBytes];
    if (!format_path(path, "%s%s_%d_%dx%d.NV21", g_locations.writerPrefix, name ? name : "", int(index),
                     int(img->i32Width), int(img->i32Height)))
        return MERR_INVALID_PARAM;
    FILE* f = std::fopen(path, "wb");
    if (!f) return kOpenFailed;
    write_nv_rows(f, img);
    std::fclose(f);
    return MERR_NONE;
}

// A heap copy of an NV image: luma rows, then height / 2 chroma rows, width bytes each.
std::vector<uint8_t> nv_copy(const QimrImage* img) {
    const int32_t w = img->i32Width, h = img->i32Height;
    // The copy has no padding, so the markers can address it with the width as pitch. For 640x480
    // that is 307200 luma bytes plus 153600 chroma bytes.
    std::vector<uint8_t> buf(size_t(w) * size_t(h) + size_t(w) * size_t(h / 2));
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(buf.data() + size_t(y) * w, img->ppu8Plane[0] + ptrdiff_t(y) * img->pi32Pitch[0], size_t(w));
    for (int32_t y = 0; y < h / 2; ++y)
        std::memcpy(buf.data() + size_t(w) * h + size_t(y) * w, img->ppu8Plane[1] + ptrdiff_t(y) * img->pi32Pitch[1],
                    size_t(w));
    return buf;
}

// buf must be the nv_copy of the same img: the file name takes its size from img, and the single
// write relies on the rows being tight.
int32_t write_marked(const QimrImage* img, const std::vector<uint8_t>& buf, const char* name, int32_t index) {
    char path[kPathBytes];
    if (!format_path(path, "%s%s_%d_%dx%d.NV21", g_locations.writerPrefix, name ? name : "", int(index),
                     int(img->i32Width), int(img->i32Height)))
        return MERR_INVALID_PARAM;
    FILE* f = std::fopen(path, "wb");
    if (!f) return kOpenFailed;
    std::fwrite(buf.data(), 1, buf.size(), f);
    std::fclose(f);
    return MERR_NONE;
}

}  // namespace

namespace zvt::stitch {

void start_dump_session() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The fixed two-digit
    // fields make folder names sort by time.
    std::snprintf(g_timeStamp, sizeof g_timeStamp, "%d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    // The stamp and the counter change together, so a new folder starts at frame 1. While
    // g_curr_path_db is set the folder stays the same, and a new session reuses its file numbers.
    g_dumpCounter = 1;
}

void dump_frame(const QimrImage* frame, int32_t offsetX, int32_t offsetY, float angleH, float angleV) {
    if (!frame) return;
    char folder[kPathBytes];
    // The explicit folder wins over the time-stamped one and is used whole, without the frame
    // root.
    bool ok = g_curr_path_db[0] ? format_path(folder, "%s", g_curr_path_db)
                                : format_path(folder, "%s%s", g_locations.frameRoot, g_timeStamp);
    if (!ok) {
        CORE_LOG("can't open %s", folder);
        return;
    }
    // Only logged: the opens below fail by themselves if the folder is missing.
    if (!make_folder(folder)) CORE_LOG("can't open %s", folder);

    char path[kPathBytes];
    // Written before the pixel format is checked, so a frame whose image cannot be dumped still
    // leaves its offsets and angles.
    if (format_path(path, "%s/%d_info.txt", folder, int(g_dumpCounter))) {
        if (FILE* f = std::fopen(path, "wb")) {
            std::fprintf(f, "OFFSETX: %d\n", int(offsetX));
            std::fprintf(f, "OFFSETY: %d\n", int(offsetY));
            std::fprintf(f, "CAMERA_ANGLE_HORZ: %f\n", double(angleH));
            std::fprintf(f, "CAMERA_ANGLE_VERT: %f\n", double(angleV));
            std::fclose(f);
        }
    }
    // Advanced even if the info file failed or the image is skipped below, so a gap in the image
    // numbers marks a frame without an image. The image uses the old value, the same as the info
    // file.
    const int32_t counter = g_dumpCounter++;
    if (!is_nv(frame->u32PixelFormat) || !has_planes(frame, 2)) return;
    if (!format_path(path, "%s/%d_%dx%d.NV21", folder, int(counter), int(frame->i32Width), int(frame->i32Height))) {
        CORE_LOG("can't open %s", path);
        return;
    }
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        CORE_LOG("can't open %s", path);
        return;
    }
    const int32_t w = frame->i32Width, h = frame->i32Height;
    // The luma pitch decides for both planes: the block writes in the other branch also take the
    // chroma rows to be tight.
    if (frame->pi32Pitch[0] != w) {
        write_nv_rows(f, frame);
    } else {
        std::fwrite(frame->ppu8Plane[0], 1, size_t(w) * size_t(h), f);
        std::fwrite(frame->ppu8Plane[1], 1, size_t(w) * size_t(h) / 2, f);
    }
    std::fclose(f);
}

}  // namespace zvt::stitch

extern "C" {

// Null only queries, an empty string returns to the time-stamped folder, and a path of 256 or more
// characters leaves the current one in place. The result points at the global buffer itself, so
// later calls change what the caller sees.
char* SetCurrTimeStamp_db(const char* pszPath) {
    if (pszPath) {
        const size_t n = strnlen(pszPath, kPathBytes);
        if (n < kPathBytes) std::memcpy(g_curr_path_db, pszPath, n + 1);
    }
    return g_curr_path_db;
}

int32_t YRN_SetDumpLocations(const char* pszFrameRoot, const char* pszWriterPrefix, const char* pszTimeFile) {
    // Works on a copy, so one path that is too long leaves the three current locations as they
    // were. A null argument restores that location's default instead of keeping its present value.
    Locations next = g_locations;
    if (!set_location(next.frameRoot, pszFrameRoot, "/mnt/sdcard/panorama/") ||
        !set_location(next.writerPrefix, pszWriterPrefix, "d:/temp/") ||
        !set_location(next.timeFile, pszTimeFile, "/storage/sdcard0/Nimbrel/time.txt"))
        return MERR_INVALID_PARAM;
    g_locations = next;
    return MERR_NONE;
}

int32_t SaveNVxxRawDataWithPitch(const QimrImage* pImage, int32_t i32Index, const char* pszName) {
    return save_nv_with_pitch(pImage, i32Index, pszName);
}

// The first switch picks suffix, plane count and failure code and rejects other formats before a
// file is created; the second writes the rows.
int32_t SaveRawData(const QimrImage* img, int32_t index, const char* name) {
    if (!img) return MERR_INVALID_PARAM;
    if (!name_ok(name)) return MERR_INVALID_PARAM;
    const uint32_t fmt = img->u32PixelFormat;
    const int32_t w = img->i32Width, h = img->i32Height;
    const char* suffix = nullptr;
    int32_t failCode = kOpenFailed;
    int32_t planes = 1;
    switch (fmt) {
    case QIMR_PAF_NV21:
    case QIMR_PAF_NV12:
        // Padded NV images take the row writer's naming, which keeps the underscore when name is
        // null: "_3_640x480.NV21" there, "3_640x480.NV21" here.
        if (img->pi32Pitch[0] != w) return save_nv_with_pitch(img, index, name);
        suffix = "NV21";
        planes = 2;
        break;
    case QIMR_PAF_YUYV:
    case QIMR_PAF_YVYU:
        suffix = "YUYV";
        break;
    case QIMR_PAF_I420:
        suffix = "I420";
        planes = 3;
        break;
    case QIMR_PAF_GRAY:
        suffix = "grey";
        failCode = kGreyOpenFailed;
        break;
    default:
        return MERR_UNSUPPORTED_FORMAT;
    }
    // Has to follow the switch, since the number of planes needed depends on the format.
    if (!has_planes(img, planes)) return MERR_INVALID_PARAM;
    char path[kPathBytes];
    const bool fits = (name || !is_nv(fmt))
                          ? format_path(path, "%s%s_%d_%dx%d.%s", g_locations.writerPrefix, name ? name : "",
                                        int(index), int(w), int(h), suffix)
                          : format_path(path, "%s%d_%dx%d.NV21", g_locations.writerPrefix, int(index), int(w), int(h));
    if (!fits) return MERR_INVALID_PARAM;
    FILE* f = std::fopen(path, "wb");
    if (!f) return failCode;
    switch (fmt) {
    case QIMR_PAF_NV21:
    case QIMR_PAF_NV12:
        write_nv_rows(f, img);
        break;
    case QIMR_PAF_YUYV:
    case QIMR_PAF_YVYU:
        // Packed rows are written at full pitch, padding included. The name gives the width in
        // pixels, so a reader must know the pitch to find the rows.
        write_rows(f, img->ppu8Plane[0], img->pi32Pitch[0], img->pi32Pitch[0], h);
        break;
    case QIMR_PAF_I420:
        write_rows(f, img->ppu8Plane[0], img->pi32Pitch[0], w, h);
        // Halves round down: a 641x481 image gets chroma planes of 320x240.
        write_rows(f, img->ppu8Plane[1], img->pi32Pitch[1], w / 2, h / 2);
        write_rows(f, img->ppu8Plane[2], img->pi32Pitch[2], w / 2, h / 2);
        break;
    // Only grey arrives here; the first switch has returned for unknown formats.
    default:
        write_rows(f, img->ppu8Plane[0], img->pi32Pitch[0], w, h);
        break;
    }
    std::fclose(f);
    return MERR_NONE;
}

int32_t SaveNVxxPanoramaData(const QimrImage* img, const char* name) {
    if (!img || !is_nv(img->u32PixelFormat)) return MERR_INVALID_PARAM;
    // A padded image leaves here for a file with index 0 in its name, which is rewritten by each
    // call instead of extended.
    if (img->pi32Pitch[0] != img->i32Width) return save_nv_with_pitch(img, 0, name);
    if (!name_ok(name) || !has_planes(img, 2)) return MERR_INVALID_PARAM;
    char path[kPathBytes];
    if (!format_path(path, "%s%s_%dx%d.NV21", g_locations.writerPrefix, name ? name : "", int(img->i32Width),
                     int(img->i32Height)))
        return MERR_INVALID_PARAM;
    // Append mode: repeated calls with the same name and size collect their images one after
    // another in one file.
    FILE* f = std::fopen(path, "ab");
    if (!f) return kOpenFailed;
    write_nv_rows(f, img);
    std::fclose(f);
    return MERR_NONE;
}

// Expects tight rows, as there is no pitch argument. a and b appear only in the file name.
int32_t SaveGreyImage(const uint8_t* pixels, int32_t width, int32_t height, int32_t a, int32_t b) {
    if (!pixels || width < 1 || height < 1) return MERR_INVALID_PARAM;
    char path[kPathBytes];
    if (!format_path(path, "%s%dx%d_%d_%d.grey", g_locations.writerPrefix, int(width), int(height), int(a), int(b)))
        return MERR_INVALID_PARAM;
    FILE* f = std::fopen(path, "wb");
    if (!f) return kGreyOpenFailed;
    std::fwrite(pixels, 1, size_t(width) * size_t(height), f);
    std::fclose(f);
    return MERR_NONE;
}

int32_t SaveMMMask(const MMBitMask* mask, int32_t index, const char* name) {
    // A missing or empty mask counts as nothing to write, not as an error.
    if (!mask || !mask->pu8Bits || mask->i32Width < 1 || mask->i32Height < 1) return MERR_NONE;
    if (!name_ok(name)) return MERR_INVALID_PARAM;
    char path[kPathBytes];
    if (!format_path(path, "%s%s_%d_%dx%d.grey", g_locations.writerPrefix, name ? name : "", int(index),
                     int(mask->i32Width), int(mask->i32Height)))
        return MERR_INVALID_PARAM;
    FILE* f = std::fopen(path, "wb");
    if (!f) return kGreyOpenFailed;
    std::vector<uint8_t> row(size_t(mask->i32Width));
    for (int32_t y = 0; y < mask->i32Height; ++y) {
        // YRN_MMIsMask takes the row before the column. Each mask bit becomes a full byte, 255 or
        // 0, so the file can be viewed as a grey image.
        for (int32_t x = 0; x < mask->i32Width; ++x) row[size_t(x)] = YRN_MMIsMask(mask, y, x) ? 255 : 0;
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
    return MERR_NONE;
}

// Takes a complete path: the writer prefix and the name check do not apply here.
void SaveLum16(const char* path, const int16_t* values, int32_t width, int32_t height) {
    if (!path || !values || width < 1 || height < 1) return;
    const size_t n = size_t(width) * size_t(height);
    auto* buf = static_cast<uint8_t*>(std::malloc(n));
    if (!buf) return;
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = values[i];
        // Keeps the low byte of the magnitude, so values wrap instead of saturating: -200 gives
        // 200, 256 gives 0 and -300 gives 44. The 32-bit v lets -32768 be negated without
        // overflow.
        buf[i] = uint8_t((v < 0 ? -v : v) & 0xff);
    }
    if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(buf, 1, n, f);
        std::fclose(f);
    }
    std::free(buf);
}

int32_t SaveRawImageWidthPointMarker(const QimrImage* img, const QimrPoint* points, int32_t count,
                                     const QimrPoint* offset, const char* name, int32_t index) {
    if (!img || !is_nv(img->u32PixelFormat) || !has_planes(img, 2)) return MERR_INVALID_PARAM;
    if (!name_ok(name)) return MERR_INVALID_PARAM;
    const int32_t w = img->i32Width, h = img->i32Height;
    std::vector<uint8_t> buf = nv_copy(img);
    uint8_t* chroma = buf.data() + size_t(w) * h;
    // Sets the pixel's luma to 255 and clears the chroma pair of its 2x2 block, so neighbours in
    // that block change colour too. Pixel (7, 5) uses chroma row 2, bytes 6 and 7.
    auto mark = [&](int32_t x, int32_t y) {
        buf[size_t(y) * w + x] = 255;
        uint8_t* c = chroma + size_t(y / 2) * w + (x & ~1);
        c[0] = 0;
        c[1] = 0;
    };
    // Null points or a count of zero draws nothing, and the plain copy is still written.
    for (int32_t i = 0; points && i < count; ++i) {
        // Summed in 64 bits because point plus offset may exceed 32; after the range check below,
        // the narrowing is exact.
        const int64_t x = int64_t(points[i].x) + (offset ? offset->x : 0);
        const int64_t y = int64_t(points[i].y) + (offset ? offset->y : 0);
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        const int32_t px = int32_t(x), py = int32_t(y);
        const int32_t x0 = px - 5 > 0 ? px - 5 : 0;
        // The end is exclusive and rounded down to even. For px = 100 in a wide image the stroke
        // covers 95 to 103; near the left edge, px = 2 covers 0 to 5.
        const int32_t x1 = (px + 5 < w ? px + 5 : w) & ~1;
        for (int32_t xx = x0; xx < x1; ++xx) mark(xx, py);
        const int32_t y0 = py - 5 > 0 ? py - 5 : 0;
        const int32_t y1 = py + 5 < h ? py + 5 : h;
        // The vertical stroke has no such rounding: py = 100 covers rows 95 to 104.
        for (int32_t yy = y0; yy < y1; ++yy) mark(px, yy);
    }
    return write_marked(img, buf, name, index);
}

int32_t SaveRawImageWidthRectMarker(const QimrImage* img, QimrRect rect, const char* name, int32_t index) {
    if (!img || !is_nv(img->u32PixelFormat) || !has_planes(img, 2)) return MERR_INVALID_PARAM;
    if (!name_ok(name)) return MERR_INVALID_PARAM;
    const int32_t w = img->i32Width, h = img->i32Height;
    std::vector<uint8_t> buf = nv_copy(img);
    // The spans are clipped to the image and exclude their ends, so the corner pixel at (right,
    // bottom) stays unpainted.
    const int32_t x0 = rect.left > 0 ? rect.left : 0, x1 = rect.right < w ? rect.right : w;
    const int32_t y0 = rect.top > 0 ? rect.top : 0, y1 = rect.bottom < h ? rect.bottom : h;
    // An edge outside the image is left out, not moved to the border: with height 480, bottom =
    // 480 draws no lower line. Only luma changes, so the lines keep the colour beneath.
    for (int32_t row : {rect.top, rect.bottom})
        if (row >= 0 && row < h)
            for (int32_t x = x0; x < x1; ++x) buf[size_t(row) * w + x] = 255;
    for (int32_t col : {rect.left, rect.right})
        if (col >= 0 && col < w)
            for (int32_t y = y0; y < y1; ++y) buf[size_t(y) * w + col] = 255;
    return write_marked(img, buf, name, index);
}

int32_t PrintRectToFile(const QimrRect* rect, int32_t index, const char* name) {
    if (!rect || !name_ok(name)) return MERR_INVALID_PARAM;
    char path[kPathBytes];
    if (!format_path(path, "%s%s_%d.txt", g_locations.writerPrefix, name ? name : "", int(index)))
        return MERR_INVALID_PARAM;
    FILE* f = std::fopen(path, "wb");
    if (!f) return kOpenFailed;
    // The order is left, right, top, bottom, and GetRectFromFile reads it back in that order;
    // change both together.
    std::fprintf(f, "RECT: %d, %d, %d, %d\n", int(rect->left), int(rect->right), int(rect->top), int(rect->bottom));
    std::fclose(f);
    return MERR_NONE;
}

// A file that cannot be opened, or that has no usable line, still returns MERR_NONE and leaves out
// untouched. Callers should preset out if they need to tell the difference.
int32_t GetRectFromFile(const char* path, QimrRect* out) {
    if (!path || !out) return MERR_INVALID_PARAM;
    FILE* f = std::fopen(path, "rb");
    if (!f) return MERR_NONE;
    char line[1026];
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        // Must be taken before the line end is stripped, as it tells a complete line from a cut
        // one. A last line without a newline also counts as cut, and the skip loop then ends at
        // once on EOF.
        const bool whole = n > 0 && line[n - 1] == '\n';
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        if (!whole) {  // longer than a line may be: drop the rest
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        if (std::strncmp(line, "RECT", 4) != 0) continue;
        const char* colon = std::strchr(line, ':');
        // A character must follow the colon, so that colon + 2 below is at worst the terminating
        // zero.
        if (!colon || !colon[1]) continue;
        int l, r, t, b;
        // Skips the colon and the one space PrintRectToFile puts after it. out changes only when
        // four numbers parse, and reading goes on, so the last valid RECT line wins.
        if (std::sscanf(colon + 2, "%d, %d, %d, %d", &l, &r, &t, &b) == 4) {
            out->left = l;
            out->right = r;
            out->top = t;
            out->bottom = b;
        }
    }
    std::fclose(f);
    return MERR_NONE;
}

int32_t YRN_SaveTimeStamp(const char* what, uint32_t milliseconds) {
    // Appends, so the timings of successive calls build up in one file.
    FILE* f = std::fopen(g_locations.timeFile, "at");
    if (!f) return kOpenFailed;
    std::fprintf(f, "---------------Nimbrel Engine: %s cost %u ms !\n", what ? what : "", unsigned(milliseconds));
    std::fclose(f);
    return MERR_NONE;
}

}  // extern "C"
