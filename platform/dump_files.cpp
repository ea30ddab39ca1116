// Debug dumps: raw image planes and texts written to (or read from) files named after folder,
// name, size and a suffix that follows from the pixel format.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>

#include "platform/zvt_log.h"
#include "zvt_platform.h"

namespace {

// Size of the path buffers here, terminator included, so the longest path that passes has 255
// characters.
constexpr size_t kNameSize = 256;

struct SuffixEntry {
    uint32_t format;
    const char* suffix;
};

// Searched from the top by suffix_of. A format without a row, such as QIMR_PAF_YV12, gets
// kDefaultSuffix. Suffixes may have at most 7 characters, as "lpi422h" has, because
// idbgGetFullRawdataFileName copies them into an 8-byte buffer.
constexpr SuffixEntry kSuffixes[] = {
    {QIMR_PAF_GRAY, "grey"},      {QIMR_PAF_I420, "i420"},       {QIMR_PAF_I422V, "i422v"},
    {QIMR_PAF_I422H, "i422h"},    {QIMR_PAF_I444, "i444"},       {QIMR_PAF_YV16V, "yv16v"},
    {QIMR_PAF_YV16H, "yv16h"},    {QIMR_PAF_YV24, "yv24"},       {QIMR_PAF_NV12, "nv12"},
    {QIMR_PAF_NV21, "nv21"},      {QIMR_PAF_LPI422H, "lpi422h"}, {QIMR_PAF_YUYV, "yuyv"},
    {QIMR_PAF_YVYU, "yvyu"},      {QIMR_PAF_UYVY, "uyvy"},       {QIMR_PAF_VYUY, "vyuy"},
    {QIMR_PAF_YUYV2, "yuyv2"},    {QIMR_PAF_YVYU2, "yvyu2"},     {QIMR_PAF_UYVY2, "uyvy2"},
    {QIMR_PAF_VYUY2, "vyuy2"},    {QIMR_PAF_RGB16, "rgb16"},     {QIMR_PAF_RGB16_2, "rgb16"},
    {QIMR_PAF_BGR888, "rgb24"},   {QIMR_PAF_RGB888, "rgb24"},
};
constexpr const char* kDefaultSuffix = "yuv";

const char* suffix_of(uint32_t format) {
    for (const SuffixEntry& e : kSuffixes)
        if (e.format == format) return e.suffix;
    return kDefaultSuffix;
}

// One run of rows: `rows` rows of `bytes` bytes from plane `plane`.
struct RowRun {
    // Index into the caller's planes and pitches arrays alike.
    int plane;
    int32_t rows;
    // Bytes moved per row, which may be less than the pitch between rows in memory.
    int32_t bytes;
};

// The rows a dump moves for a format, plane after plane; 0 runs for a format without a layout.
int dump_layout(uint32_t format, int32_t w, int32_t h, RowRun runs[3]) {
    switch (format) {
        case QIMR_PAF_GRAY:
            runs[0] = {0, h, w};
            return 1;
        case QIMR_PAF_I420:
        case QIMR_PAF_YV12:
            runs[0] = {0, h, w};
            // A single row has h >> 1 == 0 chroma rows, so the layout ends after the first plane.
            if (h < 2) return 1;
            // Odd sizes round down: a 5x3 image gives 3 rows of 5 bytes, then 1 row of 2 bytes for
            // each chroma plane, 19 bytes in all.
            runs[1] = {1, h >> 1, w >> 1};
            runs[2] = {2, h >> 1, w >> 1};
            return 3;
        case QIMR_PAF_I422V:
        case QIMR_PAF_YV16V:
            runs[0] = {0, h, w};
            if (h < 2) return 1;
            // Chroma is halved in height only here, so its rows keep the full width.
            runs[1] = {1, h >> 1, w};
            runs[2] = {2, h >> 1, w};
            return 3;
        case QIMR_PAF_I422H:
        case QIMR_PAF_YV16H:
            runs[0] = {0, h, w};
            // Chroma is halved in width only and has as many rows as the first plane, so one-row
            // images need no early return.
            runs[1] = {1, h, w >> 1};
            runs[2] = {2, h, w >> 1};
            return 3;
        case QIMR_PAF_I444:
        case QIMR_PAF_YV24:
            runs[0] = {0, h, w};
            runs[1] = {1, h, w};
            runs[2] = {2, h, w};
            return 3;
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21:
            runs[0] = {0, h, w};
            if (h < 2) return 1;
            // Both chroma components share this plane as interleaved pairs, so half the samples at
            // two bytes each make w bytes again. A 4x4 image takes 16 + 8 = 24 bytes.
            runs[1] = {1, h >> 1, w};
            return 2;
        case QIMR_PAF_LPI422H:
            runs[0] = {0, h, w};
            runs[1] = {1, h, w};
            return 2;
        case QIMR_PAF_YUYV:
        case QIMR_PAF_YVYU:
        case QIMR_PAF_UYVY:
        case QIMR_PAF_VYUY:
        case QIMR_PAF_YUYV2:
        case QIMR_PAF_YVYU2:
        case QIMR_PAF_UYVY2:
        case QIMR_PAF_VYUY2:
        case QIMR_PAF_YYUV:
        case QIMR_PAF_SP16UNIT:
        case QIMR_PAF_RGB16:
        case QIMR_PAF_RGB16_2:
            // Packed into one plane at two bytes per pixel: a width of 640 gives rows of 1280
            // bytes.
            runs[0] = {0, h, 2 * w};
            return 1;
        case QIMR_PAF_BGR888:
        case QIMR_PAF_RGB888:
            runs[0] = {0, h, 3 * w};
            return 1;
        default:
            return 0;
    }
}

// Asks with a zero size because only the format decides: at h == 0 some planar cases return 1 run
// instead of 3 or 2, which is still not 0.
bool has_dump_layout(uint32_t format) {
    RowRun runs[3];
    return dump_layout(format, 0, 0, runs) != 0;
}

// "%s/%s.%s" of folder, name and suffix into a 256-byte buffer; false (buffer untouched) when it
// would not fit.
bool join_path(char* out, const char* folder, const char* name, const char* suffix) {
    char path[kNameSize];
    int len = std::snprintf(path, sizeof(path), "%s/%s.%s", folder, name, suffix);
    // snprintf returns the length the whole text needs, so 256 or more means it was cut, while 255
    // just fits with its terminator.
    if (len < 0 || size_t(len) >= sizeof(path)) return false;
    std::memcpy(out, path, size_t(len) + 1);
    return true;
}

// Gives the word for the log and, through fopenMode, the mode for fopen. An unknown mode yields a
// null fopenMode, which the callers turn into MERR_FILE_ERROR without calling fopen.
const char* action_word(int32_t mode, const char** fopenMode) {
    switch (mode) {
        case ZVT_FILE_MODE_READ:
            *fopenMode = "rb";
            return "Read";
        case ZVT_FILE_MODE_WRITE:
            *fopenMode = "wb";
            return "Write";
        case ZVT_FILE_MODE_APPEND:
            *fopenMode = "ab";
            return "Append";
        default:
            *fopenMode = nullptr;
            return "";
    }
}

void log_name_too_long() { ZVT_LOGE("File name too long !\n"); }

// The dump folder, made when missing; logs the failure.
uint32_t make_dump_folder(const char* folder) {
    const uint32_t res = mCreateDirectory(folder);
    if (res != MERR_NONE) ZVT_LOGE("mCreateDirectory return error !\n");
    return res;
}

// What the text members do before opening their file: null checks, the folder and the
// "%s/%s.%s" path (path untouched on failure).
uint32_t prepare_text_file(char* path, const char* folder, const char* name, const char* suffix,
                           const char* text) {
    if (!folder || !name || !suffix || !text) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // The folder is made before the path length is checked, so a name that is too long can still
    // leave a new folder behind.
    const uint32_t res = make_dump_folder(folder);
    if (res != MERR_NONE) return res;
    if (!join_path(path, folder, name, suffix)) {
        log_name_too_long();
        return MERR_INVALID_PARAM;
    }
    return MERR_NONE;
}

}  // namespace

// The caller's buffer must hold the longest suffix in the table and its terminator, 8 bytes.
// Returns that same buffer, or null when given null.
char* idbgDefaultRawSuffix(char* suffix, uint32_t format) {
    if (!suffix) return nullptr;
    const char* s = suffix_of(format);
    std::memcpy(suffix, s, std::strlen(s) + 1);
    return suffix;
}

// Builds the path only and touches no file. Folder "d", name "a" and a null suffix with
// QIMR_PAF_NV12 at 640 by 480 give "d/640X480_a.nv12", or "d/a.nv12" when withSize is 0. fileName
// must have room for up to 256 bytes and is left unchanged on failure.
uint32_t idbgGetFullRawdataFileName(char* fileName, const char* folder, const char* name,
                                    const char* suffix, uint32_t withSize, uint32_t format,
                                    int32_t width, int32_t height, const int32_t* /*pitches*/) {
    if (!fileName || !folder || !name) return MERR_INVALID_PARAM;
    char ownSuffix[8];
    // suffix may now point at ownSuffix, which lives until the function returns, long enough for
    // the snprintf below.
    if (!suffix) suffix = idbgDefaultRawSuffix(ownSuffix, format);
    // Checked even when the caller names a suffix, so a path is never returned for a format whose
    // rows dump_layout can't list.
    if (!has_dump_layout(format)) {
        ZVT_LOGE("Format error !\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    char path[kNameSize];
    int len = withSize ? std::snprintf(path, sizeof(path), "%s/%dX%d_%s.%s", folder, width, height,
                                       name, suffix)
                       : std::snprintf(path, sizeof(path), "%s/%s.%s", folder, name, suffix);
    // A cut name would dump into some other file: refuse it.
    if (len < 0 || size_t(len) >= sizeof(path)) {
        log_name_too_long();
        return MERR_INVALID_PARAM;
    }
    std::memcpy(fileName, path, size_t(len) + 1);
    return MERR_NONE;
}

uint32_t mCreateDirectory(const char* folder) {
    if (!folder) return MERR_INVALID_PARAM;
    struct stat st;
    // A folder that is already there counts as success, so each dump can call this first. Another
    // kind of file under that name fails the test and then makes mkdir fail too.
    if (stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::printf("%s exist!/n", folder);
        return MERR_NONE;
    }
    // One level only, owner-only: the dumps are debug data of the running process.
    if (mkdir(folder, 0700) == 0) {
        std::printf("%s created success!/n", folder);
        return MERR_NONE;
    }
    ZVT_LOGE("mkdir in mCreateDirectory return error !\n");
    return MERR_FILE_ERROR;
}

// Moves strlen(text) bytes between text and the file in the direction mode selects. When reading,
// the text already in the buffer sets how many bytes are wanted: "xxxx" asks for 4 and keeps its
// terminator, and a shorter file gives MERR_FILE_ERROR.
uint32_t file_io_txt(const char* folder, const char* name, const char* suffix, char* text,
                     int32_t mode) {
    const char* action = "";
    char path[kNameSize] = "";
    uint32_t res = MERR_NONE;
    // Runs once; each break leads to the single failure log below, where action and path are still
    // empty if the failure came before they were set.
    do {
        res = prepare_text_file(path, folder, name, suffix, text);
        if (res != MERR_NONE) break;
        const char* fopenMode;
        action = action_word(mode, &fopenMode);
        FILE* f = fopenMode ? std::fopen(path, fopenMode) : nullptr;
        if (!f) {
            ZVT_LOGE("Open file in file_io_txt return error !\n");
            res = MERR_FILE_ERROR;
            break;
        }
        const size_t len = std::strlen(text);
        size_t moved = mode == ZVT_FILE_MODE_READ ? std::fread(text, 1, len, f)
                                                  : std::fwrite(text, 1, len, f);
        // A write can also fail only when the buffer is flushed at close.
        bool ok = moved == len;
        // Closed even after a short transfer, so the stream is released on every path.
        if (std::fclose(f) != 0) ok = false;
        if (!ok) {
            res = MERR_FILE_ERROR;
            break;
        }
        ZVT_LOGE("%s data to file[%s] succeeded!!\n", action, path);
        return MERR_NONE;
    } while (false);
    ZVT_LOGE("%s data to file[%s] failed!!\n", action, path);
    return res;
}

// Moves an image between planes and one file, row by row as dump_layout lists them. Reading fills
// the caller's planes in place, so format, width and height must match those used for writing; the
// file itself stores none of them.
uint32_t file_io_rawdata(const char* folder, const char* name, const char* suffix, uint32_t format,
                         uint8_t** planes, int32_t width, int32_t height, const int32_t* pitches,
                         uint32_t withSize, int32_t mode) {
    const char* action = "";
    char path[kNameSize] = "";
    uint32_t res = MERR_NONE;
    do {
        if (!folder || !name || !suffix || !planes || !pitches) {
            ZVT_LOGE("The value should not be null.\n");
            res = MERR_INVALID_PARAM;
            break;
        }
        // Zero is allowed and moves no bytes, though the file is still opened. A negative size
        // would become a huge count in the size_t conversion further down.
        if (width < 0 || height < 0) {
            ZVT_LOGE("The value should be true.\n");
            res = MERR_INVALID_PARAM;
            break;
        }
        res = make_dump_folder(folder);
        if (res != MERR_NONE) break;
        const char* fopenMode;
        // Set before the path is built, so a failure to build it is logged with the right verb.
        action = action_word(mode, &fopenMode);
        res = idbgGetFullRawdataFileName(path, folder, name, suffix, withSize, format, width,
                                         height, pitches);
        if (res != MERR_NONE) {
            ZVT_LOGE("idbgGetFullRawdataFileName return error !\n");
            break;
        }
        RowRun runs[3];
        const int nRuns = dump_layout(format, width, height, runs);
        // Only planes that have bytes to move must be given: QIMR_PAF_GRAY needs just the first,
        // and a one-pixel-wide I420 image needs no chroma planes since w >> 1 is 0.
        bool planesGiven = true;
        for (int r = 0; r < nRuns; ++r)
            if (runs[r].rows > 0 && runs[r].bytes > 0 && !planes[runs[r].plane]) planesGiven = false;
        // Decided before fopen, because "wb" would already have emptied an existing file.
        if (!planesGiven) {
            ZVT_LOGE("The value should not be null.\n");
            res = MERR_INVALID_PARAM;
            break;
        }
        FILE* f = fopenMode ? std::fopen(path, fopenMode) : nullptr;
        if (!f) {
            ZVT_LOGE("Open file in file_io_rawdata error !\n");
            res = MERR_FILE_ERROR;
            break;
        }
        // Each row only its own bytes, whatever the pitch: the file holds the planes back to back.
        bool ok = true;
        for (int r = 0; r < nRuns; ++r) {
            const RowRun& run = runs[r];
            const size_t bytes = size_t(run.bytes);
            for (int32_t y = 0; y < run.rows; ++y) {
                // The offset is signed, so a negative pitch steps backwards through memory. With a
                // pitch of 64 and rows of 60 bytes, row 2 starts at byte 128 and the 4 bytes after
                // each row are neither written out nor overwritten.
                uint8_t* row = planes[run.plane] + ptrdiff_t(y) * pitches[run.plane];
                size_t moved = mode == ZVT_FILE_MODE_READ ? std::fread(row, 1, bytes, f)
                                                          : std::fwrite(row, 1, bytes, f);
                // A short row doesn't end the loop; the remaining rows are still tried and the
                // call then reports MERR_FILE_ERROR. After a failed read the planes may be partly
                // filled.
                if (moved != bytes) ok = false;
            }
        }
        if (std::fclose(f) != 0) ok = false;
        if (!ok) {
            res = MERR_FILE_ERROR;
            break;
        }
        ZVT_LOGE("%s YUV data to file[%s] succeeded!!\n", action, path);
        return MERR_NONE;
    } while (false);
    ZVT_LOGE("%s YUV data to file[%s] failed!!\n", action, path);
    return res;
}

// Appends text to a log file, creating it when missing. Opening and closing on each call hands the
// text to the system before returning, so earlier entries don't wait in a stdio buffer if the
// process later dies.
uint32_t file_dumplog(const char* folder, const char* name, const char* suffix, const char* text) {
    char path[kNameSize] = "";
    uint32_t res = MERR_NONE;
    do {
        res = prepare_text_file(path, folder, name, suffix, text);
        if (res != MERR_NONE) break;
        FILE* f = std::fopen(path, "ab");
        if (!f) {
            ZVT_LOGE("Open file in file_io_rawdata error !\n");
            res = MERR_FILE_ERROR;
            break;
        }
        // The text's characters as they are, never taken as a format.
        const size_t len = std::strlen(text);
        // An empty text writes 0 of 0 bytes and counts as success.
        bool ok = std::fwrite(text, 1, len, f) == len;
        if (std::fclose(f) != 0) ok = false;
        if (!ok) {
            res = MERR_FILE_ERROR;
            break;
        }
        ZVT_LOGE("Write log to file[%s] succeeded!!\n", path);
        return MERR_NONE;
    } while (false);
    ZVT_LOGE("Write log to file[%s] failed!!\n", path);
    return res;
}
