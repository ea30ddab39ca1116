// Crop: a rectangle of an image into a destination of the same format with packed rows, whose
// pixel block is allocated here when the caller gives none.
#include "image/packed_pair_shift.h"
#include "image/pixel_layout.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

using zvt::img::Family;

// The area to copy in source pixels, filled in by begin_crop. The right and bottom edges of the
// caller's rectangle are exclusive: left 10 and right 20 give w = 10, columns 10 to 19. Neither w
// nor h is negative, but either may be 0.
struct CropBox {
    int32_t left, top, w, h;
};

// One chroma plane of the crop: where it starts in the source, its rows and bytes row by row, and
// its size when the source rows are already packed at the crop width.
struct CropPlane {
    // Index into the plane and pitch arrays of both source and destination.
    int plane;
    int64_t srcOffset;
    int64_t rows;
    int64_t rowBytes;
    // Read only when the plane goes over in a single copy; rows and rowBytes are then ignored.
    int64_t onePieceBytes;
};

// The offset applies to the source alone: destination rows are written from the start of the plane
// at the destination's own pitch.
void copy_plane(const QimrImage* src, QimrImage* dst, const CropPlane& c, bool onePiece) {
    const uint8_t* s = src->ppu8Plane[c.plane] + c.srcOffset;
    uint8_t* d = dst->ppu8Plane[c.plane];
    if (onePiece) {
        // The size can be 0, as for a crop one row high whose chroma has h / 2 rows.
        if (c.onePieceBytes > 0) MMemCpy(d, s, static_cast<uint32_t>(c.onePieceBytes));
        return;
    }
    // A crop one pixel wide has w / 2 = 0 chroma bytes per row in the layouts that halve chroma
    // across.
    if (c.rowBytes <= 0) return;
    const int64_t ps = src->pi32Pitch[c.plane], pd = dst->pi32Pitch[c.plane];
    for (int64_t r = 0; r < c.rows; ++r)
        MMemCpy(d + r * pd, s + r * ps, static_cast<uint32_t>(c.rowBytes));
}

// Kept in 64 bits so that begin_crop can compare it with INT32_MAX before narrowing it.
int64_t packed_pitch(Family fam, int64_t w) { return w * zvt::img::plane0_bytes_per_pixel(fam); }

// Checks shared by every crop worker, then the destination's initialisation. *empty tells that
// nothing is to be copied.
uint32_t begin_crop(Family fam, const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                    MMemMgr hMem, CropBox* box, bool* empty) {
    *empty = true;
    if (!src || !dst) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // The workers are exported and can be called directly, so the family is checked here even
    // though MPL_CropMatrix has already chosen by it. Offsets worked out for another layout would
    // point at the wrong bytes.
    if (zvt::img::family_of(src->u32PixelFormat) != fam) {
        ZVT_LOGE("MPL_CropMatrix source image pixel format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    // A null rectangle means the whole image.
    if (rect) {
        // Equal edges pass: they give an empty crop, which still sets the destination's format,
        // size and pitch.
        if (rect->right < rect->left || rect->bottom < rect->top) {
            ZVT_LOGE("The value should be true.\n");
            return MERR_INVALID_PARAM;
        }
        // Two 32-bit edges can lie further apart than INT32_MAX, so the subtraction is done in 64
        // bits and the result checked before it is narrowed.
        const int64_t w = int64_t{rect->right} - rect->left, h = int64_t{rect->bottom} - rect->top;
        if (w > INT32_MAX || h > INT32_MAX) {
            ZVT_LOGE("The value should be true.\n");
            return MERR_INVALID_PARAM;
        }
        *box = {rect->left, rect->top, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    } else {
        if (src->i32Width < 0 || src->i32Height < 0) {
            ZVT_LOGE("The value should be true.\n");
            return MERR_INVALID_PARAM;
        }
        *box = {0, 0, src->i32Width, src->i32Height};
    }
    // Two neighbouring pixels share one set of chroma bytes, so the crop must consist of whole
    // pairs. Only the width has to be even; CropMatrix_422Chunky deals with an odd left.
    if (fam == Family::Chunky422 && (box->w & 1)) {
        ZVT_LOGE("Crop width is odd number.\n");
        return MERR_INVALID_PARAM;
    }
    // Pixels are stored in tiles of 16 by 16 that are copied whole, so each edge must be a
    // multiple of 16: 48 & 15 is 0 and passes, 50 & 15 is 2 and fails.
    if (fam == Family::SP16Unit && rect &&
        ((rect->left & 15) || (rect->right & 15) || (rect->top & 15) || (rect->bottom & 15))) {
        ZVT_LOGE("CropMatrix_SP16UNIT check rect error !\n");
        return MERR_INVALID_PARAM;
    }
    const int64_t pitch = packed_pitch(fam, box->w);
    if (pitch > INT32_MAX) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    // The number of source planes that must be present: luma with interleaved chroma, luma with
    // two separate chroma planes, or a single plane.
    const int planes =
        fam == Family::Plana4X0                                                           ? 2
        : (fam == Family::Plana411 || fam == Family::Plana422 || fam == Family::Plana444) ? 3
                                                                                          : 1;
    for (int k = 0; k < planes; ++k) {
        if (!src->ppu8Plane[k]) {
            ZVT_LOGE("The value should not be null.\n");
            return MERR_INVALID_PARAM;
        }
    }
    // Runs after the source checks, so a call they refuse leaves dst untouched. A block is
    // allocated only if dst brings no plane 0; one brought by the caller must already be large
    // enough for the crop. The reset argument of 1 recomputes the chroma pointers from plane 0, so
    // the caller's own chroma pointers are replaced and its planes must lie in one block.
    uint32_t res =
        MPL_InitializeMatrix(dst, src->u32PixelFormat, box->w, box->h, static_cast<int32_t>(pitch),
                             nullptr, dst->ppu8Plane[0] ? 0 : 1, 1, hMem);
    if (res != MERR_NONE) {
        ZVT_LOGE("MPL_InitializeMatrix error.\n");
        return res;
    }
    *empty = box->w == 0 || box->h == 0 || !dst->ppu8Plane[0];
    return MERR_NONE;
}

// Plane 0 of every worker but SP16 and the packed one with an odd left.
void crop_plane0(Family fam, const QimrImage* src, QimrImage* dst, const CropBox& b,
                 bool onePiece) {
    // The 64-bit pitch and pixel size keep the products below from wrapping. With a pitch of 300
    // and 3 bytes per pixel, left 10 and top 2 start at 2 * 300 + 10 * 3 = 630.
    const int64_t p0 = src->pi32Pitch[0];
    const int64_t bpp = zvt::img::plane0_bytes_per_pixel(fam);
    copy_plane(src, dst, {0, b.top * p0 + b.left * bpp, b.h, b.w * bpp, p0 * b.h}, onePiece);
}

// True when a source row is exactly as long as a crop row, so that the rows follow each other
// without gaps and one copy takes them all. A padded source, or a crop narrower than the pitch,
// goes row by row.
bool packed_source(Family fam, const QimrImage* src, const CropBox& b) {
    return src->pi32Pitch[0] == packed_pitch(fam, b.w);
}

uint32_t crop_three_plane(Family fam, const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                          MMemMgr hMem) {
    CropBox b;
    bool empty;
    uint32_t res = begin_crop(fam, src, rect, dst, hMem, &b, &empty);
    if (res != MERR_NONE || empty) return res;
    // Decided once from plane 0 and reused for the chroma planes, whose single-copy sizes are
    // derived from plane 0's pitch. Chroma rows therefore have to be packed whenever the luma rows
    // are.
    const bool onePiece = packed_source(fam, src, b);
    crop_plane0(fam, src, dst, b, onePiece);
    const int64_t P = src->pi32Pitch[0];
    const int64_t left = b.left, top = b.top, w = b.w, h = b.h;
    const uint32_t f = src->u32PixelFormat;
    // Source and destination share one format, so planes 1 and 2 keep their order whichever of
    // them holds U.
    for (int k = 1; k <= 2; ++k) {
        const int64_t pk = src->pi32Pitch[k];
        CropPlane c{k, 0, 0, 0, 0};
        if (fam == Family::Plana411) {
            // Chroma is halved both ways: left 10 and top 6 with a chroma pitch of 100 start at 3
            // * 100 + 5 = 305.
            c = {k, (top / 2) * pk + left / 2, h / 2, w / 2, (h / 2) * (P / 2)};
        } else if (fam == Family::Plana444) {
            c = {k, top * pk + left, h, w, P * h};
        } else if (zvt::img::is_horizontal_422(f)) {
            // Halved across only, so top counts in full: the same left, top and pitch start at 6 *
            // 100 + 5 = 605.
            c = {k, top * pk + left / 2, h, w / 2, h * (P / 2)};
        } else {
            // One chroma row per pair of luma rows, never a luma row past h; in one piece too,
            // so that an odd height gets its last chroma row either way.
            c = {k, (top / 2) * pk + left, (h + 1) / 2, w, P * ((h + 1) / 2)};
        }
        copy_plane(src, dst, c, onePiece);
    }
    return MERR_NONE;
}

// Layouts whose one plane holds whole pixels (grey, 24-bit RGB).
uint32_t crop_single_plane(Family fam, const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                           MMemMgr hMem) {
    CropBox b;
    bool empty;
    uint32_t res = begin_crop(fam, src, rect, dst, hMem, &b, &empty);
    if (res != MERR_NONE || empty) return res;
    crop_plane0(fam, src, dst, b, packed_source(fam, src, b));
    return MERR_NONE;
}

// Plane 1 holds a two-byte pair for every two pixels across, so a chroma row has as many bytes as
// a luma row and left serves as a byte offset without halving. halfRows tells whether a chroma row
// covers two luma rows or one.
uint32_t crop_semi_planar(const QimrImage* src, const QimrRect* rect, QimrImage* dst, MMemMgr hMem,
                          bool halfRows) {
    CropBox b;
    bool empty;
    uint32_t res = begin_crop(Family::Plana4X0, src, rect, dst, hMem, &b, &empty);
    if (res != MERR_NONE || empty) return res;
    const bool onePiece = packed_source(Family::Plana4X0, src, b);
    crop_plane0(Family::Plana4X0, src, dst, b, onePiece);
    const int64_t P = src->pi32Pitch[0], p1 = src->pi32Pitch[1];
    // Rounding down to even starts the copy on the first byte of a pair: left 5 reads from byte 4.
    // Starting at byte 5 would swap the two chroma components in the destination.
    const int64_t left = b.left & ~1, top = b.top, w = b.w, h = b.h;
    if (halfRows)
        copy_plane(src, dst, {1, (top / 2) * p1 + left, h / 2, w, P * (h / 2)}, onePiece);
    else
        copy_plane(src, dst, {1, top * p1 + left, h, w, P * h}, onePiece);
    return MERR_NONE;
}

}  // namespace

extern "C" {

uint32_t CropMatrix_Gray(const QimrImage* src, const QimrRect* rect, QimrImage* dst, MMemMgr hMem) {
    return crop_single_plane(Family::Gray, src, rect, dst, hMem);
}

uint32_t CropMatrix_RGB24(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                          MMemMgr hMem) {
    return crop_single_plane(Family::RGB24, src, rect, dst, hMem);
}

uint32_t CropMatrix_411Plana(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                             MMemMgr hMem) {
    return crop_three_plane(Family::Plana411, src, rect, dst, hMem);
}

uint32_t CropMatrix_422Plana(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                             MMemMgr hMem) {
    return crop_three_plane(Family::Plana422, src, rect, dst, hMem);
}

uint32_t CropMatrix_444Plana(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                             MMemMgr hMem) {
    return crop_three_plane(Family::Plana444, src, rect, dst, hMem);
}

uint32_t CropMatrix_420Plana(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                             MMemMgr hMem) {
    // begin_crop checks only the family, which QIMR_PAF_LPI422H shares; this test keeps that
    // format out of the path that halves rows. A null src goes on to begin_crop, which reports it.
    if (src && !zvt::img::is_semi_planar_420(src->u32PixelFormat)) {
        ZVT_LOGE("MPL_CropMatrix source image pixel format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    return crop_semi_planar(src, rect, dst, hMem, true);
}

uint32_t CropMatrix_440Plana(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                             MMemMgr hMem) {
    if (src && src->u32PixelFormat != QIMR_PAF_LPI422H) {
        ZVT_LOGE("MPL_CropMatrix source image pixel format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    return crop_semi_planar(src, rect, dst, hMem, false);
}

uint32_t CropMatrix_422Chunky(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                              MMemMgr hMem) {
    CropBox b;
    bool empty;
    uint32_t res = begin_crop(Family::Chunky422, src, rect, dst, hMem, &b, &empty);
    if (res != MERR_NONE || empty) return res;
    // An even left falls on a pair boundary, so the bytes can be copied as they stand.
    if ((b.left & 1) == 0) {
        crop_plane0(Family::Chunky422, src, dst, b, packed_source(Family::Chunky422, src, b));
        return MERR_NONE;
    }
    // An odd left: rebuild every row so that the destination's pairs start at the crop's first
    // pixel. YYUV rows start at the pair that holds left.
    const uint32_t f = src->u32PixelFormat;
    const int64_t ps = src->pi32Pitch[0], pd = dst->pi32Pitch[0];
    // For left 5, a YYUV row starts at the four-byte pair holding that pixel, 4 * (5 / 2) = 8; the
    // other orders start at the pixel itself, 2 * 5 = 10.
    const int64_t x = f == QIMR_PAF_YYUV ? 4 * (int64_t{b.left} / 2) : 2 * int64_t{b.left};
    const uint8_t* s = src->ppu8Plane[0] + int64_t{b.top} * ps + x;
    uint8_t* d = dst->ppu8Plane[0];
    // begin_crop has refused odd widths, so w / 2 drops no pixel.
    for (int32_t y = 0; y < b.h; ++y, s += ps, d += pd)
        zvt::img::shift_packed_pairs(f, true, s, d, b.w / 2);
    return MERR_NONE;
}

uint32_t CropMatrix_SP16UNIT(const QimrImage* src, const QimrRect* rect, QimrImage* dst,
                             MMemMgr hMem) {
    CropBox b;
    bool empty;
    uint32_t res = begin_crop(Family::SP16Unit, src, rect, dst, hMem, &b, &empty);
    if (res != MERR_NONE || empty) return res;
    // left/16 tiles of 512 bytes across, top/16 tile rows of 32*pitch bytes down.
    const int64_t p0 = src->pi32Pitch[0];
    // left * 32 equals left / 16 * 512, and top * 2 * pitch equals top / 16 * 32 * pitch. With a
    // pitch of 640, left 32 and top 16 give 1024 + 20480 = 21504.
    const uint8_t* s = src->ppu8Plane[0] + int64_t{b.left} * 32 + int64_t{b.top} * 2 * p0;
    uint8_t* d = dst->ppu8Plane[0];
    if (p0 == b.w) {
        MMemCpy(d, s, static_cast<uint32_t>(2 * p0 * b.h));
        return MERR_NONE;
    }
    const int64_t tileRowBytes = 32 * int64_t{b.w};
    // The source advances by its full tile row, the destination only by the tiles copied, so the
    // crop ends up without gaps.
    for (int32_t t = 0; t < b.h / 16; ++t, s += 32 * p0, d += tileRowBytes)
        MMemCpy(d, s, static_cast<uint32_t>(tileRowBytes));
    return MERR_NONE;
}

uint32_t MPL_CropMatrix(const QimrImage* src, const QimrRect* rect, QimrImage* dst, MMemMgr hMem) {
    if (!src || !dst) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    uint32_t res;
    const uint32_t f = src->u32PixelFormat;
    switch (zvt::img::family_of(f)) {
        case Family::Gray: res = CropMatrix_Gray(src, rect, dst, hMem); break;
        case Family::Plana411: res = CropMatrix_411Plana(src, rect, dst, hMem); break;
        case Family::Plana422: res = CropMatrix_422Plana(src, rect, dst, hMem); break;
        case Family::Plana444: res = CropMatrix_444Plana(src, rect, dst, hMem); break;
        // One family covers two chroma heights, so the format itself picks the worker.
        case Family::Plana4X0:
            res = f == QIMR_PAF_LPI422H ? CropMatrix_440Plana(src, rect, dst, hMem)
                                        : CropMatrix_420Plana(src, rect, dst, hMem);
            break;
        case Family::Chunky422: res = CropMatrix_422Chunky(src, rect, dst, hMem); break;
        case Family::RGB24: res = CropMatrix_RGB24(src, rect, dst, hMem); break;
        case Family::SP16Unit: res = CropMatrix_SP16UNIT(src, rect, dst, hMem); break;
        // The 16-bit and 32-bit RGB families have no crop worker and end here together with
        // unknown formats.
        default:
            ZVT_LOGE("MPL_CropMatrix source image pixel format error.\n");
            return MERR_UNSUPPORTED_FORMAT;
    }
    if (res != MERR_NONE) ZVT_LOGE("MPL_CropMatrix return error.\n");
    return res;
}

}  // extern "C"
