// Repacking an image into one buffer: each plane's rows back to back at a pitch of its row length,
// the planes one after the other, the descriptor re-pointed to them. The buffer may be the image's
// own plane 0; rows then move toward the start of the block, first row first.
#include "image/pixel_layout.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

// Closes the gaps in an image's planes by moving their rows into one buffer and then re-pointing
// the descriptor. MPL_ContinuousMemory picks an exported variant by pixel format; each variant
// only turns width and height into a list of row lengths and row counts, and repack does the plane
// checks and the moves. Nothing is allocated or freed, so the caller owns the buffer and must make
// it large enough for the sum of the planes. Packing in place relies on the planes lying in the
// block in ascending order.
struct PackedPlane {
    int64_t rowBytes;
    int64_t rows;
};

// Checks the planes, then repacks unless the image already lies packed in buffer.
uint32_t repack(QimrImage* img, uint8_t* buffer, int count, const PackedPlane* planes) {
    // Also reports a null image for the exported variants, which pass it on with no planes because
    // they cannot read its size.
    if (!img || !buffer) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // The whole list is checked before the first move, so a refused image keeps its pixels and
    // descriptor. The size limit applies to each plane, not to their sum.
    for (int k = 0; k < count; ++k) {
        if (!img->ppu8Plane[k]) {
            ZVT_LOGE("The value should not be null.\n");
            return MERR_INVALID_PARAM;
        }
        if (planes[k].rowBytes < 0 || planes[k].rows < 0 || img->pi32Pitch[k] < 0 ||
            planes[k].rowBytes * planes[k].rows > INT32_MAX) {
            ZVT_LOGE("The value should be true.\n");
            return MERR_INVALID_PARAM;
        }
    }
    bool packed = img->ppu8Plane[0] == buffer;
    int64_t offset = 0;
    for (int k = 0; k < count && packed; ++k) {
        // Compares each plane with its place in the packed layout. For a 4 by 4 image with halved
        // chroma these are offsets 0, 16 and 20 with pitches 4, 2 and 2.
        packed = img->pi32Pitch[k] == planes[k].rowBytes && img->ppu8Plane[k] == buffer + offset;
        offset += planes[k].rowBytes * planes[k].rows;
    }
    if (packed) return MERR_NONE;

    // Moves tolerate overlap: in place, each row goes to a place no later than its own.
    uint8_t* out = buffer;
    for (int k = 0; k < count; ++k) {
        // Pointer and pitch are read before the end of this turn overwrites them in the
        // descriptor.
        const uint8_t* row = img->ppu8Plane[k];
        const int64_t pitch = img->pi32Pitch[k];
        const uint32_t bytes = static_cast<uint32_t>(planes[k].rowBytes);
        // Kept aside because out runs on through the rows and ends where the next plane begins. In
        // place, with width 4 and pitch 6, row 1 moves from byte 6 to byte 4 and overlaps itself
        // by two bytes, hence a move and not a copy.
        uint8_t* start = out;
        for (int64_t r = 0; r < planes[k].rows; ++r, row += pitch, out += bytes)
            if (bytes) MMemMove(out, row, bytes);
        img->ppu8Plane[k] = start;
        img->pi32Pitch[k] = static_cast<int32_t>(planes[k].rowBytes);
    }
    return MERR_NONE;
}

bool odd(int32_t v) { return (v & 1) != 0; }

uint32_t refuse_odd() {
    ZVT_LOGE("The value should be true.\n");
    return MERR_INVALID_PARAM;
}

}  // namespace

extern "C" {

uint32_t ContinuousMemory_Gray(QimrImage* img, uint8_t* buffer) {
    if (!img) return repack(img, buffer, 0, nullptr);
    const PackedPlane p[1] = {{img->i32Width, img->i32Height}};
    return repack(img, buffer, 1, p);
}

uint32_t ContinuousMemory_411Plana(QimrImage* img, uint8_t* buffer) {
    if (!img) return repack(img, buffer, 0, nullptr);
    const int64_t w = img->i32Width, h = img->i32Height;
    if (odd(img->i32Width) || odd(img->i32Height)) return refuse_odd();
    // The halves are exact once odd sizes are refused: 640 by 480 gives 307200 bytes and twice
    // 76800.
    const PackedPlane p[3] = {{w, h}, {w / 2, h / 2}, {w / 2, h / 2}};
    return repack(img, buffer, 3, p);
}

uint32_t ContinuousMemory_420Plana(QimrImage* img, uint8_t* buffer) {
    if (!img) return repack(img, buffer, 0, nullptr);
    const int64_t w = img->i32Width, h = img->i32Height;
    if (odd(img->i32Width) || odd(img->i32Height)) return refuse_odd();
    // A chroma row holds w / 2 pairs of two bytes, so it is as long as a luma row, with half as
    // many rows.
    const PackedPlane p[2] = {{w, h}, {w, h / 2}};
    return repack(img, buffer, 2, p);
}

uint32_t ContinuousMemory_422Plana(QimrImage* img, uint8_t* buffer) {
    if (!img) return repack(img, buffer, 0, nullptr);
    const int64_t w = img->i32Width, h = img->i32Height;
    // Only the halved direction has to be even: the width here, the height in the layout below.
    if (zvt::img::is_horizontal_422(img->u32PixelFormat)) {
        if (odd(img->i32Width)) return refuse_odd();
        const PackedPlane p[3] = {{w, h}, {w / 2, h}, {w / 2, h}};
        return repack(img, buffer, 3, p);
    }
    if (odd(img->i32Height)) return refuse_odd();
    const PackedPlane p[3] = {{w, h}, {w, h / 2}, {w, h / 2}};
    return repack(img, buffer, 3, p);
}

uint32_t ContinuousMemory_440Plana(QimrImage* img, uint8_t* buffer) {
    if (!img) return repack(img, buffer, 0, nullptr);
    const int64_t w = img->i32Width, h = img->i32Height;
    if (odd(img->i32Width)) return refuse_odd();
    // Pairs again fill w bytes, but chroma keeps the full height, so an odd height is allowed.
    const PackedPlane p[2] = {{w, h}, {w, h}};
    return repack(img, buffer, 2, p);
}

uint32_t ContinuousMemory_444Plana(QimrImage* img, uint8_t* buffer) {
    if (!img) return repack(img, buffer, 0, nullptr);
    const int64_t w = img->i32Width, h = img->i32Height;
    const PackedPlane p[3] = {{w, h}, {w, h}, {w, h}};
    return repack(img, buffer, 3, p);
}

uint32_t ContinuousMemory_Chunky(QimrImage* img, int32_t bytesPerPixel, uint8_t* buffer) {
    if (!img) return repack(img, buffer, 0, nullptr);
    // The even width is required of every format sent here, RGB16 and RGB24 included.
    if (odd(img->i32Width) || bytesPerPixel < 0) return refuse_odd();
    const PackedPlane p[1] = {{int64_t{bytesPerPixel} * img->i32Width, img->i32Height}};
    return repack(img, buffer, 1, p);
}

uint32_t MPL_ContinuousMemory(QimrImage* img, uint8_t* buffer) {
    if (!img || !buffer) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // With one byte per pixel, a pitch no shorter than the width means that in-place rows move
    // only toward the start.
    if (img->i32Width < 0 || img->i32Width > img->pi32Pitch[0] || img->i32Height < 0) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    uint32_t res;
    const uint32_t f = img->u32PixelFormat;
    switch (zvt::img::family_of(f)) {
        case zvt::img::Family::Gray: res = ContinuousMemory_Gray(img, buffer); break;
        case zvt::img::Family::Plana411: res = ContinuousMemory_411Plana(img, buffer); break;
        case zvt::img::Family::Plana422: res = ContinuousMemory_422Plana(img, buffer); break;
        case zvt::img::Family::Plana444: res = ContinuousMemory_444Plana(img, buffer); break;
        case zvt::img::Family::Plana4X0:
            // Both layouts have two planes and differ in chroma rows: h for QIMR_PAF_LPI422H, h /
            // 2 for the others.
            res = f == QIMR_PAF_LPI422H ? ContinuousMemory_440Plana(img, buffer)
                                        : ContinuousMemory_420Plana(img, buffer);
            break;
        case zvt::img::Family::Chunky422:
        case zvt::img::Family::RGB16: res = ContinuousMemory_Chunky(img, 2, buffer); break;
        case zvt::img::Family::RGB24: res = ContinuousMemory_Chunky(img, 3, buffer); break;
        // Returns at once, so the general message below is not logged as well.
        default:
            ZVT_LOGE("MPL_ContinuousMemory source image pixel format error.\n");
            return MERR_UNSUPPORTED_FORMAT;
    }
    if (res != MERR_NONE) ZVT_LOGE("MPL_ContinuousMemory return error.\n");
    return res;
}

}  // extern "C"
