// Debug frame recorder: a run of equally sized frames kept back to back in one block within a byte
// budget, written out as one raw file (one row per frame) with a text file of point pairs, into the
// configured debug folder.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(SaveImageTool) == 4880, "the record's 32-bit layout");
#endif

namespace {

constexpr size_t kNameSize = 256;
constexpr int32_t kMaxPoints = 600;

std::mutex g_folderLock;
char g_folder[kNameSize] = "/mnt/sdcard/panorama/";

void copy_folder(char* out) {
    const std::lock_guard<std::mutex> hold(g_folderLock);
    std::memcpy(out, g_folder, kNameSize);
}

void release_recording(SaveImageTool* t) {
    if (t->pSaveMemory) MMemFree(t->hMem, t->pSaveMemory);
    t->pSaveMemory = nullptr;
}

int32_t refuse(const char* msg) {
    ZVT_LOGE("%s", msg);
    return MERR_INVALID_PARAM;
}

// The first frame fixes format, size and bytes per frame, and gets the block.
int32_t start_recording(const QimrImage* image, SaveImageTool* t) {
    t->FrameImage.u32PixelFormat = image->u32PixelFormat;
    uint32_t res = MPL_InitializeMatrixSize(&t->FrameImage, image->u32PixelFormat, image->i32Width,
                                            image->i32Height);
    if (res != MERR_NONE) {
        ZVT_LOGE("MPL_InitializeMatrixSize return error in MPL_SaveContinuousImageToMemory !\n");
        return int32_t(res);
    }
    int32_t frameSize = 0;
    res = MPL_GetPixelBufferSize(image, &frameSize);
    if (res != MERR_NONE) {
        ZVT_LOGE("MPL_GetPixelBufferSize return error in MPL_SaveContinuousImageToMemory !\n");
        return int32_t(res);
    }
    // An empty frame has no size to count the budget in; a budget below one frame holds nothing.
    if (frameSize <= 0 || t->i32SaveMemorySize < frameSize)
        return refuse("The value should be true.\n");
    t->i32SaveFrameSize = frameSize;
    t->i32MaxFrameNum = t->i32SaveMemorySize / frameSize;
    ZVT_LOGE("pSaveImageTool->pSaveMemory = 0x%x. \n",
             unsigned(reinterpret_cast<uintptr_t>(t->pSaveMemory)));
    const int32_t bytes = frameSize * t->i32MaxFrameNum;
    t->pSaveMemory = static_cast<uint8_t*>(MMemAlloc(t->hMem, uint32_t(bytes)));
    if (!t->pSaveMemory) {
        ZVT_LOGE("Alloc memory error. \n");
        return MERR_NO_MEMORY;
    }
    ZVT_LOGE("Alloc memory %d bytes OK. \n", bytes);
    return MERR_NONE;
}

int32_t record(const QimrImage* image, SaveImageTool* t) {
    if (!image || !image->ppu8Plane[0]) return refuse("The value should not be null.\n");
    if (!t->pSaveMemory) {
        if (const int32_t res = start_recording(image, t)) return res;
    } else {
        // Later frames are copied with the first frame's size: they must be of that size.
        int32_t frameSize = 0;
        if (MPL_GetPixelBufferSize(image, &frameSize) != MERR_NONE ||
            image->u32PixelFormat != t->FrameImage.u32PixelFormat ||
            image->i32Width != t->FrameImage.i32Width || image->i32Height != t->FrameImage.i32Height ||
            frameSize != t->i32SaveFrameSize)
            return refuse("The value should be true.\n");
    }
    if (t->i32FrameNum < 0) return refuse("The value should be true.\n");
    if (t->i32FrameNum >= t->i32MaxFrameNum) return MERR_NONE;
    MMemCpy(t->pSaveMemory + ptrdiff_t(t->i32FrameNum) * t->i32SaveFrameSize, image->ppu8Plane[0],
            uint32_t(t->i32SaveFrameSize));
    ZVT_LOGE("Finish copy number %d (total %d) image. \n", t->i32FrameNum, t->i32MaxFrameNum);
    ++t->i32FrameNum;
    return MERR_NONE;
}

// A caller's name becomes a file name inside the folder: no separators, no parent references.
bool safe_name(const char* name) {
    return !name || (!std::strchr(name, '/') && !std::strstr(name, ".."));
}

int32_t write_recording(SaveImageTool* t, const char* name, int32_t mode) {
    if (!safe_name(name)) return refuse("The value should be true.\n");
    if (!t->pSaveMemory) return refuse("The value should not be null.\n");
    char timeText[kNameSize] = {0};
    get_present_time(timeText);
    char fileName[kNameSize] = {0};
    const char* pattern = t->i32NameMode == 1 ? "WN_Dir%d_%dx%d_time_%s" : "BC_Dir%d_%dx%d_time_%s";
    std::snprintf(fileName, sizeof(fileName), pattern, t->i32Direction, t->FrameImage.i32Width,
                  t->FrameImage.i32Height, name ? name : timeText);
    char folder[kNameSize];
    copy_folder(folder);
    // The recording as one grey image of one row per frame: the frames back to back.
    const int32_t frames = std::clamp(t->i32FrameNum, 0, t->i32MaxFrameNum);
    uint8_t* planes[4] = {t->pSaveMemory, nullptr, nullptr, nullptr};
    const int32_t pitches[4] = {t->i32SaveFrameSize, 0, 0, 0};
    int32_t res = int32_t(file_io_rawdata(folder, fileName, "nv12", QIMR_PAF_GRAY, planes,
                                          t->i32SaveFrameSize, frames, pitches, 0, mode));
    if (res != MERR_NONE) {
        ZVT_LOGE("file_io_rawdata in MPL_SaveContinuousImageToMemory return error. \n");
    } else {
        const int32_t points = std::clamp(t->i32PointNum, 0, kMaxPoints);
        for (int32_t i = 0; i < points; ++i) {
            char line[64];
            std::snprintf(line, sizeof(line), "[%d, %d]\n", t->ptPoint[i].x, t->ptPoint[i].y);
            res = int32_t(file_io_txt(folder, fileName, "txt", line, ZVT_FILE_MODE_APPEND));
        }
        if (res == MERR_NONE) ZVT_LOGE("Save data success. \n");
    }
    release_recording(t);
    return res;
}

}  // namespace

uint32_t MPL_SetRecorderFolder(const char* folder) {
    if (!folder || !*folder || std::strlen(folder) >= kNameSize) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    const std::lock_guard<std::mutex> hold(g_folderLock);
    std::memset(g_folder, 0, sizeof(g_folder));
    std::memcpy(g_folder, folder, std::strlen(folder));
    return MERR_NONE;
}

int32_t MPL_SaveContinuousImageToMemory(const QimrImage* image, SaveImageTool* pSaveImageTool,
                                        const char* name, int32_t mode) {
    if (!pSaveImageTool) return refuse("The value should not be null.\n");
    switch (mode) {
        case 1: return record(image, pSaveImageTool);
        case 2:
        case 3: return write_recording(pSaveImageTool, name, mode);
        default:
            release_recording(pSaveImageTool);
            return MERR_NONE;
    }
}
