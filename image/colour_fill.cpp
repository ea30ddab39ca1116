// One-colour fill of an image or a rectangle of it, with the chroma bytes placed by format.
#include "image/pixel_layout.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

using zvt::img::Family;
using zvt::img::family_of;

// Fills a rectangle of a YUV image with one colour by writing bytes straight into its planes.
// MPL_InitializeColor checks the rectangle and the format, puts the chroma bytes in memory order,
// moves the plane pointers to the rectangle's corner and picks a fill by pixel format. The
// exported fills know nothing of rectangles: they take pointers already at the corner, and repeat
// the null and size checks through check_worker because they can be called directly. The packed
// and interleaved ones build one pattern row in scratch memory from hMem and free it before
// returning.
bool valid_subsampling(int32_t xSub, int32_t ySub) {
    return (xSub == 1 || xSub == 2) && (ySub == 1 || ySub == 2);
}

// Shared checks of the fill workers; *empty tells that there is nothing to fill.
uint32_t check_worker(uint8_t* const* planes, int nPlanes, int32_t width, int32_t height,
                      const int32_t* pitches, const uint8_t* c, bool* empty) {
    *empty = false;
    if (!planes || !pitches || !c) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // Just the first nPlanes pointers are read, so a packed-format caller may pass an array of
    // one.
    for (int k = 0; k < nPlanes; ++k) {
        if (!planes[k]) {
            ZVT_LOGE("The value should not be null.\n");
            return MERR_INVALID_PARAM;
        }
    }
    // A negative size is an error, while a zero size returns MERR_NONE with *empty set. Callers
    // have to look at both results before they write rows.
    if (width < 0 || height < 0) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    *empty = width == 0 || height == 0;
    return MERR_NONE;
}

// Packed 4:2:2 rows: a pattern row of 2*width bytes of the 4-byte group, copied into every row.
uint32_t fill_chunky(uint8_t** planes, int32_t width, int32_t height, const int32_t* pitches,
                     const uint8_t group[4], MMemMgr hMem) {
    // Two bytes per pixel, so an odd width ends in half a group: width 3 gives 6 bytes, one whole
    // group and the first two bytes of the next. The product fits because chunky_worker has
    // already bounded 2 * width.
    const uint32_t rowBytes = 2u * static_cast<uint32_t>(width);
    uint8_t* row = static_cast<uint8_t*>(MMemAlloc(hMem, rowBytes));
    if (!row) {
        ZVT_LOGE("No memory !\n");
        return MERR_NO_MEMORY;
    }
    // The group restarts at every fourth byte from the start of the row, so planes[0] has to point
    // at a group boundary for luma and chroma to land in their places.
    for (uint32_t i = 0; i < rowBytes; ++i) row[i] = group[i & 3];
    uint8_t* dst = planes[0];
    for (int32_t y = 0; y < height; ++y, dst += pitches[0]) MMemCpy(dst, row, rowBytes);
    MMemFree(hMem, row);
    return MERR_NONE;
}

// yyuv puts the two luma bytes side by side instead of alternating them with chroma, and lumaFirst
// tells which kind leads. For c = {16, 100, 200} the alternating groups are 16 100 16 200 or 100
// 16 200 16, and the side-by-side ones 16 16 100 200 or 100 200 16 16.
uint32_t chunky_worker(bool yyuv, uint8_t** planes, int32_t width, int32_t height,
                       const int32_t* pitches, int32_t lumaFirst, const uint8_t* c, MMemMgr hMem) {
    bool empty = false;
    uint32_t res = check_worker(planes, 1, width, height, pitches, c, &empty);
    if (res != MERR_NONE || empty) return res;
    // Widened before doubling: a width of 1200000000 would overflow 32 bits in the very test meant
    // to refuse it.
    if (int64_t{width} * 2 > INT32_MAX) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    uint8_t group[4];
    if (!yyuv) {
        if (lumaFirst)
            group[0] = c[0], group[1] = c[1], group[2] = c[0], group[3] = c[2];
        else
            group[0] = c[1], group[1] = c[0], group[2] = c[2], group[3] = c[0];
    } else {
        if (lumaFirst)
            group[0] = c[0], group[1] = c[0], group[2] = c[1], group[3] = c[2];
        else
            group[0] = c[1], group[1] = c[2], group[2] = c[0], group[3] = c[0];
    }
    return fill_chunky(planes, width, height, pitches, group, hMem);
}

}  // namespace

extern "C" {

uint32_t InitializeColor_422Chunky(uint8_t** planes, int32_t width, int32_t height,
                                   const int32_t* pitches, int32_t lumaFirst, const uint8_t* c,
                                   MMemMgr hMem) {
    return chunky_worker(false, planes, width, height, pitches, lumaFirst, c, hMem);
}

uint32_t InitializeColor_422Chunky2(uint8_t** planes, int32_t width, int32_t height,
                                    const int32_t* pitches, int32_t lumaFirst, const uint8_t* c,
                                    MMemMgr hMem) {
    return chunky_worker(true, planes, width, height, pitches, lumaFirst, c, hMem);
}

// Fills one luma plane and one plane of interleaved chroma. Each pair starts with c[1], so for the
// opposite order the caller swaps c[1] and c[2] beforehand.
uint32_t InitializeColor_4X0Plana(uint8_t** planes, int32_t width, int32_t height,
                                  const int32_t* pitches, int32_t xSub, int32_t ySub,
                                  const uint8_t* c, MMemMgr hMem) {
    bool empty = false;
    uint32_t res = check_worker(planes, 2, width, height, pitches, c, &empty);
    if (res != MERR_NONE) return res;
    if (!valid_subsampling(xSub, ySub)) {
        ZVT_LOGE("ySubsampled value error.\n");
        return MERR_INVALID_PARAM;
    }
    // Tested after the subsampling, so a bad xSub or ySub is reported for an empty area too.
    if (empty) return MERR_NONE;
    // Bytes in one interleaved chroma row. With xSub 2 this equals the width, so width 5 gives 5
    // bytes, and with xSub 1 it gives 10. The check above keeps the divisor from being zero.
    const int64_t n64 = 2 * int64_t{width} / xSub;
    if (n64 > INT32_MAX) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    const uint32_t n = static_cast<uint32_t>(n64);
    uint8_t* pattern = static_cast<uint8_t*>(MMemAlloc(hMem, n));
    if (!pattern) {
        ZVT_LOGE("No memory !\n");
        return MERR_NO_MEMORY;
    }
    for (uint32_t i = 0; i < n; ++i) pattern[i] = (i & 1) ? c[2] : c[1];
    uint8_t* luma = planes[0];
    uint8_t* chroma = planes[1];
    // Rows go in steps of ySub from the top; an odd last row still gets its chroma row.
    for (int64_t y = 0; y < height; y += ySub) {
        // Writes the luma rows that share one chroma row. For height 5 and ySub 2, y takes 0, 2
        // and 4, and the second condition stops the last turn after one luma row: five luma rows
        // and three chroma rows in all.
        for (int64_t k = 0; k < ySub && y + k < height; ++k, luma += pitches[0])
            MMemSet(luma, c[0], static_cast<uint32_t>(width));
        MMemCpy(chroma, pattern, n);
        chroma += pitches[1];
    }
    MMemFree(hMem, pattern);
    return MERR_NONE;
}

uint32_t InitializeColor_4XXPlana(uint8_t** planes, int32_t width, int32_t height,
                                  const int32_t* pitches, int32_t xSub, int32_t ySub,
                                  const uint8_t* c, MMemMgr /*hMem*/) {
    bool empty = false;
    uint32_t res = check_worker(planes, 3, width, height, pitches, c, &empty);
    if (res != MERR_NONE) return res;
    if (!valid_subsampling(xSub, ySub)) {
        ZVT_LOGE("ySubsampled value error.\n");
        return MERR_INVALID_PARAM;
    }
    if (empty) return MERR_NONE;
    const int32_t p0 = pitches[0];
    // Without padding after the luma rows, one set can run across row ends. A rectangle narrower
    // than the pitch fails the first test and goes to the row loop, which leaves the bytes beside
    // it alone.
    if (p0 == width && pitches[1] == p0 / 2 && pitches[2] == p0 / 2) {
        // Contiguous planes: one set per plane.
        const int64_t rows = ySub == 1 ? height : (height >> 1);
        // Computed in 64 bits because the set takes a 32-bit size: 50000 by 50000 is 2500000000
        // bytes and is refused before any plane is touched. The row loop needs no such bound, as
        // it sets one row at a time.
        const int64_t lumaBytes = int64_t{height} * p0;
        const int64_t chromaBytes = rows * pitches[1];
        if (lumaBytes > INT32_MAX || chromaBytes > INT32_MAX) {
            ZVT_LOGE("The value should be true.\n");
            return MERR_INVALID_PARAM;
        }
        MMemSet(planes[0], c[0], static_cast<uint32_t>(lumaBytes));
        MMemSet(planes[1], c[1], static_cast<uint32_t>(chromaBytes));
        MMemSet(planes[2], c[2], static_cast<uint32_t>(chromaBytes));
        return MERR_NONE;
    }
    const uint32_t chromaBytes = static_cast<uint32_t>(xSub == 2 ? (width >> 1) : width);
    uint8_t* luma = planes[0];
    uint8_t* u = planes[1];
    uint8_t* v = planes[2];
    for (int64_t y = 0; y < height; y += ySub) {
        for (int64_t k = 0; k < ySub && y + k < height; ++k, luma += p0)
            MMemSet(luma, c[0], static_cast<uint32_t>(width));
        MMemSet(u, c[1], chromaBytes);
        MMemSet(v, c[2], chromaBytes);
        u += pitches[1];
        v += pitches[2];
    }
    return MERR_NONE;
}

uint32_t MPL_InitializeColor(QimrImage* image, const QimrRect* rect, const uint8_t* colour,
                             MMemMgr hMem) {
    if (!image || !colour) {
        ZVT_LOGE("Protect error.\n");
        return MERR_INVALID_PARAM;
    }
    int32_t left = 0, top = 0, w = image->i32Width, h = image->i32Height;
    if (rect) {
        // right and bottom are exclusive, so they may equal the image size. Equal edges pass as
        // well and give an empty fill.
        if (rect->left < 0 || rect->top < 0 || rect->right > image->i32Width ||
            rect->bottom > image->i32Height || rect->right < rect->left ||
            rect->bottom < rect->top) {
            ZVT_LOGE("Fillin rect error.\n");
            return MERR_INVALID_PARAM;
        }
        left = rect->left;
        top = rect->top;
        w = rect->right - rect->left;
        h = rect->bottom - rect->top;
    }
    // Comes before the format and plane checks, so an empty area succeeds even when those would
    // fail.
    if (w == 0 || h == 0) return MERR_NONE;

    const uint32_t f = image->u32PixelFormat;
    const Family fam = family_of(f);
    // Has to precede the choice of nPlanes, which takes whatever is neither packed nor interleaved
    // to have three planes.
    if (fam != Family::Plana411 && fam != Family::Plana422 && fam != Family::Plana444 &&
        fam != Family::Plana4X0 && fam != Family::Chunky422) {
        ZVT_LOGE("Protect color format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    // Can be true only without a rectangle, when the size comes unchecked from the descriptor.
    if (w < 0 || h < 0) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }

    // The caller's order is the same for each format. After the swap c is in memory order, so {16,
    // 100, 200} becomes {16, 200, 100} for a format with V first, and the fills need no flag for
    // it.
    uint8_t c[3] = {colour[0], colour[1], colour[2]};
    if (zvt::img::v_first(f)) c[1] = colour[2], c[2] = colour[1];

    const int32_t* pitch = image->pi32Pitch;
    // A local copy, because the offsets below move these pointers while the descriptor has to keep
    // its own.
    uint8_t* planes[3] = {image->ppu8Plane[0], image->ppu8Plane[1], image->ppu8Plane[2]};
    const int nPlanes = fam == Family::Chunky422 ? 1 : (fam == Family::Plana4X0 ? 2 : 3);
    for (int k = 0; k < nPlanes; ++k) {
        if (!planes[k]) {
            ZVT_LOGE("The value should not be null.\n");
            return MERR_INVALID_PARAM;
        }
    }
    if (rect) {
        const int64_t y0 = int64_t{top} * pitch[0];
        if (fam == Family::Chunky422) {
            // Rounds down to the start of a 4-byte group, which keeps the pattern in phase: left 4
            // and left 5 both give byte 8.
            planes[0] += 4 * (left >> 1) + y0;
        } else {
            planes[0] += left + y0;
            // Byte and row offsets into the chroma planes, starting as for full-size chroma. For
            // left 5 and top 3, I420 gets 2 and 1, while NV12 gets 4 and 1, since its pairs take
            // two bytes for every two columns.
            int64_t cx = left, cy = top;
            switch (f) {
                case QIMR_PAF_I420:
                case QIMR_PAF_YV12: cx = left >> 1, cy = top >> 1; break;
                case QIMR_PAF_I422H:
                case QIMR_PAF_YV16H: cx = left >> 1; break;
                case QIMR_PAF_I422V:
                case QIMR_PAF_YV16V: cy = top >> 1; break;
                case QIMR_PAF_NV12:
                case QIMR_PAF_NV21: cx = left & ~1, cy = top >> 1; break;
                case QIMR_PAF_LPI422H: cx = left & ~1; break;
                default: break;
            }
            for (int k = 1; k < nPlanes; ++k) planes[k] += cx + cy * pitch[k];
        }
    }

    switch (f) {
        case QIMR_PAF_I420:
        case QIMR_PAF_YV12: return InitializeColor_4XXPlana(planes, w, h, pitch, 2, 2, c, hMem);
        case QIMR_PAF_I422H:
        case QIMR_PAF_YV16H: return InitializeColor_4XXPlana(planes, w, h, pitch, 2, 1, c, hMem);
        case QIMR_PAF_I422V:
        case QIMR_PAF_YV16V: return InitializeColor_4XXPlana(planes, w, h, pitch, 1, 2, c, hMem);
        case QIMR_PAF_I444:
        case QIMR_PAF_YV24: return InitializeColor_4XXPlana(planes, w, h, pitch, 1, 1, c, hMem);
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21: return InitializeColor_4X0Plana(planes, w, h, pitch, 2, 2, c, hMem);
        case QIMR_PAF_LPI422H: return InitializeColor_4X0Plana(planes, w, h, pitch, 2, 1, c, hMem);
        case QIMR_PAF_YUYV:
        case QIMR_PAF_YVYU:
        case QIMR_PAF_YUYV2:
        case QIMR_PAF_YVYU2: return InitializeColor_422Chunky(planes, w, h, pitch, 1, c, hMem);
        case QIMR_PAF_UYVY:
        case QIMR_PAF_VYUY:
        case QIMR_PAF_UYVY2:
        case QIMR_PAF_VYUY2: return InitializeColor_422Chunky(planes, w, h, pitch, 0, c, hMem);
        // Takes the accepted formats without a case above, such as QIMR_PAF_YYUV.
        default: return InitializeColor_422Chunky2(planes, w, h, pitch, 1, c, hMem);
    }
}

}  // extern "C"
