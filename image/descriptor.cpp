// Life cycle of the image descriptor: initialisation with an optional pixel block and fill,
// creation and release, wrapping caller buffers, sizes and parameters.
#include <algorithm>
#include <cstring>

#include "image/pixel_layout.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
// Format, width and height, four pitches and four plane pointers of 4 bytes each make 12 + 16 + 16
// = 44. A field added to the structure stops the 32-bit build here.
static_assert(sizeof(QimrImage) == 44, "QimrImage is 44 bytes on the 32-bit target");
#endif

namespace {

using zvt::img::Family;
using zvt::img::family_of;
using zvt::img::fits_i32_size;

// Counts the planes beyond plane 0, so callers loop from 1 up to and including the result. Grey,
// packed and tiled layouts give 0, and so does an unknown family.
int chroma_plane_count(Family fam) {
    switch (fam) {
        case Family::Plana411:
        case Family::Plana422:
        case Family::Plana444: return 2;
        // The single chroma plane holds both components as interleaved pairs.
        case Family::Plana4X0: return 1;
        default: return 0;
    }
}

// Also the number of planes, since each plane has one pitch; reset_matrix uses it for both arrays.
int pitch_count(Family fam) { return 1 + chroma_plane_count(fam); }

// Pitches a family derives from the pitch argument p >= 0 and the call's own width w.
void derive_pitches(Family fam, uint32_t format, int64_t w, int64_t p, int64_t out[3]) {
    // Planar families take the pitch as given, while the packed and tiled ones treat it as a
    // minimum. A pitch of 0 therefore asks for tight rows there, but stays 0 for grey and planar
    // images. Entries a family does not use are not written.
    switch (fam) {
        case Family::Plana411: out[0] = p, out[1] = out[2] = p >> 1; break;
        case Family::Plana422:
            out[0] = p;
            out[1] = out[2] = zvt::img::is_horizontal_422(format) ? (p >> 1) : p;
            break;
        case Family::Plana444: out[0] = out[1] = out[2] = p; break;
        case Family::Plana4X0: out[0] = out[1] = p; break;
        case Family::Chunky422:
        // Two bytes per pixel: a width of 100 gives 200 for a pitch argument of 0 and 256 for one
        // of 256.
        case Family::RGB16: out[0] = std::max(2 * w, p); break;
        case Family::RGB24: out[0] = std::max(3 * w, p); break;
        case Family::SP16Unit: out[0] = std::max(w, p); break;
        default: out[0] = p; break;
    }
}

// True for the layouts whose chroma planes hold one row per two luma rows.
bool halves_rows(Family fam, uint32_t format) {
    switch (fam) {
        case Family::Plana411: return true;
        case Family::Plana422: return zvt::img::is_vertical_422(format);
        // QIMR_PAF_LPI422H is the member of this family that has a chroma row for every luma row.
        case Family::Plana4X0: return format != QIMR_PAF_LPI422H;
        default: return false;
    }
}

// Rows of each chroma plane in the library's layout (plane offsets and initialisation fills).
// An odd height keeps ceil(h/2) rows: the converters write that many, and with h/2 the last U row
// of a three-plane layout would be the first V row.
int64_t chroma_rows(Family fam, uint32_t format, int64_t h) {
    // A height of 5 gives (5 + 1) >> 1 = 3 rows where rows are halved.
    return halves_rows(fam, format) ? ((h + 1) >> 1) : h;
}

// The fewest bytes a chroma row needs, used to check the pitches before allocating. Full-width
// planes and interleaved pairs both take w bytes.
int64_t chroma_row_bytes(Family fam, uint32_t format, int64_t w) {
    switch (fam) {
        case Family::Plana411: return w >> 1;
        case Family::Plana422: return zvt::img::is_horizontal_422(format) ? (w >> 1) : w;
        default: return w;
    }
}

// Bytes the allocated block must hold: the table size, and at least the end of the last plane as
// the pitches place it (they may be old values when the call left them unchanged), the last plane
// with ceil(h/2) rows where rows are halved, as converters write that many for an odd height.
int64_t required_block(Family fam, uint32_t format, int64_t h, const int64_t p[3]) {
    // The table size depends on the format, the height and plane 0's pitch only; the chroma
    // pitches enter through the sum below.
    int64_t size = zvt::img::block_bytes(format, h, p[0]);
    int n = chroma_plane_count(fam);
    if (n == 0) return size;
    const int64_t rows = chroma_rows(fam, format, h);
    // With halved rows, a height of 5 and pitches of 8, 4 and 4, the planes end at 8 * 5 + 4 * 3 +
    // 4 * 3 = 64 bytes.
    int64_t end = p[0] * h + p[1] * rows;
    if (n == 2) end += p[2] * rows;
    return std::max(size, end);
}

// The whole-row fill of initialisation: one value per plane, pitch bytes per row.
// Colours go in the order given: plane 1 of YV12 gets colour[1], both bytes of a pair colour[1].
void fill_planes(QimrImage* img, Family fam, const uint8_t* colour, const int64_t bytes[3]) {
    // The caller has already checked the byte counts and the plane pointers. Padding at the end of
    // each row is filled along with the pixels.
    int n = chroma_plane_count(fam);
    MMemSet(img->ppu8Plane[0], colour[0], static_cast<uint32_t>(bytes[0]));
    for (int k = 1; k <= n; ++k)
        MMemSet(img->ppu8Plane[k], colour[k], static_cast<uint32_t>(bytes[k]));
}

// A negative width, height or pitch leaves the stored value in place. Parameter errors are found
// before the first write, so such a refusal leaves the descriptor as it was; a failed allocation
// or packed fill comes later, when the new format and sizes are already stored. The steps then run
// in a fixed order: fields, block, chroma pointers, fill, each relying on the one before.
uint32_t initial_matrix(Family fam, QimrImage* img, uint32_t format, int32_t width, int32_t height,
                        int32_t pitch, const uint8_t* colour, int32_t allocate, int32_t resetPlanes,
                        MMemMgr hMem) {
    if (!img) {
        ZVT_LOGE("Protect error.\n");
        return MERR_INVALID_PARAM;
    }
    if (family_of(format) != fam) {
        ZVT_LOGE("Protect color format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    const int np = pitch_count(fam);
    const int nc = chroma_plane_count(fam);

    // Stage the fields as they will stand, check, and only then write.
    const int64_t w = width >= 0 ? width : img->i32Width;
    // From here on w and h are the sizes that will be in force, whether they come from the call or
    // from the descriptor.
    const int64_t h = height >= 0 ? height : img->i32Height;
    int64_t p[3] = {img->pi32Pitch[0], img->pi32Pitch[1], img->pi32Pitch[2]};
    if (pitch >= 0) {
        int64_t derived[3] = {0, 0, 0};
        // The width argument goes in even when it is negative and will not be stored; the maximum
        // then keeps the pitch argument, as in max(2 * -1, 400) = 400.
        derive_pitches(fam, format, width, pitch, derived);
        for (int k = 0; k < np; ++k) p[k] = derived[k];
        // Testing plane 0 is enough, because no derived chroma pitch is larger.
        if (!fits_i32_size(p[0])) {
            ZVT_LOGE("The value should be true.\n");
            return MERR_INVALID_PARAM;
        }
    }
    // Both sizes must be given as positive in this very call; stored ones do not trigger an
    // allocation. A block already in plane 0 is kept, so it must be large enough for the new
    // layout.
    const bool allocating = width > 0 && height > 0 && allocate == 1 && !img->ppu8Plane[0];
    int64_t blockBytes = 0;
    if (allocating) {
        // A block narrower than its rows or larger than a 32-bit size cannot be laid out.
        bool ok = p[0] >= w * zvt::img::plane0_bytes_per_pixel(fam);
        // A pitch of 0 fails here for planar images, since only the packed and tiled families
        // widen it to a full row.
        for (int k = 1; k <= nc; ++k) ok = ok && p[k] >= chroma_row_bytes(fam, format, w);
        blockBytes = required_block(fam, format, h, p);
        if (!ok || blockBytes <= 0 || !fits_i32_size(blockBytes)) {
            ZVT_LOGE("The value should be true.\n");
            return MERR_INVALID_PARAM;
        }
    }
    int64_t fillBytes[3] = {0, 0, 0};
    // Sizes are staged just for the families that fill_planes serves, grey and those with chroma
    // planes. The others are filled through MPL_InitializeColor.
    const bool planeFill =
        colour && (allocating || img->ppu8Plane[0]) && (fam == Family::Gray || nc > 0);
    if (planeFill) {
        // A negative stored height or pitch counts as nothing to fill; converted to the unsigned
        // size of the fill it would become a huge count.
        fillBytes[0] = std::max<int64_t>(0, h * p[0]);
        for (int k = 1; k <= nc; ++k)
            fillBytes[k] = std::max<int64_t>(0, chroma_rows(fam, format, h) * p[k]);
        for (int k = 0; k <= nc; ++k) {
            if (!fits_i32_size(fillBytes[k])) {
                ZVT_LOGE("The value should be true.\n");
                return MERR_INVALID_PARAM;
            }
        }
    }

    // The checks are done, and the descriptor is changed from here on.
    img->u32PixelFormat = format;
    if (width >= 0) img->i32Width = width;
    if (height >= 0) img->i32Height = height;
    // Pitches beyond those the family uses keep their old values.
    if (pitch >= 0)
        for (int k = 0; k < np; ++k) img->pi32Pitch[k] = static_cast<int32_t>(p[k]);

    if (allocating) {
        img->ppu8Plane[0] =
            static_cast<uint8_t*>(MMemAlloc(hMem, static_cast<uint32_t>(blockBytes)));
        // Plane 0 is still null here, so releasing the descriptor afterwards frees no pixel block.
        if (!img->ppu8Plane[0]) {
            ZVT_LOGE("Alloc memory error. \n");
            return MERR_NO_MEMORY;
        }
    }

    uint8_t* const base = img->ppu8Plane[0];
    if (base && nc > 0) {
        const int64_t h2 = img->i32Height;
        // With resetPlanes other than 1, a chroma pointer that is already set stays, which lets
        // planes live outside plane 0's block; a null one is filled in. For a pitch of 640 and a
        // height of 480, plane 1 starts at byte 307200.
        if (resetPlanes == 1 || !img->ppu8Plane[1])
            img->ppu8Plane[1] = base + static_cast<ptrdiff_t>(int64_t{img->pi32Pitch[0]} * h2);
        // Plane 2 is placed from plane 1's pointer, so plane 1 has to be settled first. With a
        // chroma pitch of 320 and 240 rows it lies 76800 bytes further on.
        if (nc == 2 && (resetPlanes == 1 || !img->ppu8Plane[2]))
            img->ppu8Plane[2] =
                img->ppu8Plane[1] +
                static_cast<ptrdiff_t>(int64_t{img->pi32Pitch[1]} * chroma_rows(fam, format, h2));
    }

    // Without a colour the pixels of a new block are left as the allocator returned them.
    if (!colour || !base) return MERR_NONE;
    for (int k = 1; k <= nc; ++k)
        if (!img->ppu8Plane[k]) return MERR_NONE;
    switch (fam) {
        case Family::Chunky422:
            // The packed fill needs a pattern row; when that fails the call fails with it.
            return MPL_InitializeColor(img, nullptr, colour, hMem);
        // The result of the fill is dropped for these two families, so the call succeeds whether
        // or not the colour was written.
        case Family::RGB16:
        case Family::RGB24: (void)MPL_InitializeColor(img, nullptr, colour, hMem); return MERR_NONE;
        case Family::SP16Unit:
            // Whatever error the fill reports, the caller sees MERR_UNSUPPORTED_FORMAT.
            if (MPL_InitializeColor(img, nullptr, colour, hMem) != MERR_NONE) {
                ZVT_LOGE("MPL_InitializeColor return error !\n");
                return MERR_UNSUPPORTED_FORMAT;
            }
            return MERR_NONE;
        default: fill_planes(img, fam, colour, fillBytes); return MERR_NONE;
    }
}

// Points the descriptor at memory the caller supplies; no pixels are copied and nothing is
// allocated. The old plane 0 pointer is overwritten without being freed, so a block the descriptor
// owns has to be released first. Sizes and pitches are stored as given.
uint32_t reset_matrix(Family fam, QimrImage* img, uint32_t format, int32_t width, int32_t height,
                      const int32_t* pitches, uint8_t* const* planes) {
    if (!img || !pitches || !planes) {
        ZVT_LOGE("Protect error.\n");
        return MERR_INVALID_PARAM;
    }
    if (family_of(format) != fam) {
        ZVT_LOGE("Protect color format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    img->u32PixelFormat = format;
    img->i32Width = width;
    img->i32Height = height;
    // Reads one entry of each array per plane, so a grey image needs one and a three-plane image
    // three. Slots beyond that keep their old contents.
    for (int k = 0; k < pitch_count(fam); ++k) {
        img->ppu8Plane[k] = planes[k];
        img->pi32Pitch[k] = pitches[k];
    }
    return MERR_NONE;
}

// The 32-bit RGB family counts as having a layout here, although MPL_InitializeMatrix and
// MPL_ResetMatrix do no work for it.
bool has_layout(uint32_t format) {
    Family fam = family_of(format);
    return fam != Family::Unknown;
}

}  // namespace

extern "C" {

// The nine entries from here on each fix one family, and initial_matrix refuses a format that
// belongs to another. MPL_InitializeMatrix takes the family from the format instead.
uint32_t InitialMatrix_Gray(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                            int32_t pitch, const uint8_t* colour, int32_t allocate,
                            int32_t resetPlanes, MMemMgr hMem) {
    return initial_matrix(Family::Gray, image, format, width, height, pitch, colour, allocate,
                          resetPlanes, hMem);
}
uint32_t InitialMatrix_411Plana(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                                int32_t pitch, const uint8_t* colour, int32_t allocate,
                                int32_t resetPlanes, MMemMgr hMem) {
    return initial_matrix(Family::Plana411, image, format, width, height, pitch, colour, allocate,
                          resetPlanes, hMem);
}
uint32_t InitialMatrix_4X0Plana(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                                int32_t pitch, const uint8_t* colour, int32_t allocate,
                                int32_t resetPlanes, MMemMgr hMem) {
    return initial_matrix(Family::Plana4X0, image, format, width, height, pitch, colour, allocate,
                          resetPlanes, hMem);
}
uint32_t InitialMatrix_422Chunky(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                                 int32_t pitch, const uint8_t* colour, int32_t allocate,
                                 int32_t resetPlanes, MMemMgr hMem) {
    return initial_matrix(Family::Chunky422, image, format, width, height, pitch, colour, allocate,
                          resetPlanes, hMem);
}
uint32_t InitialMatrix_422Plana(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                                int32_t pitch, const uint8_t* colour, int32_t allocate,
                                int32_t resetPlanes, MMemMgr hMem) {
    return initial_matrix(Family::Plana422, image, format, width, height, pitch, colour, allocate,
                          resetPlanes, hMem);
}
uint32_t InitialMatrix_444Plana(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                                int32_t pitch, const uint8_t* colour, int32_t allocate,
                                int32_t resetPlanes, MMemMgr hMem) {
    return initial_matrix(Family::Plana444, image, format, width, height, pitch, colour, allocate,
                          resetPlanes, hMem);
}
uint32_t InitialMatrix_RGB16(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                             int32_t pitch, const uint8_t* colour, int32_t allocate,
                             int32_t resetPlanes, MMemMgr hMem) {
    return initial_matrix(Family::RGB16, image, format, width, height, pitch, colour, allocate,
                          resetPlanes, hMem);
}
uint32_t InitialMatrix_RGB24(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                             int32_t pitch, const uint8_t* colour, int32_t allocate,
                             int32_t resetPlanes, MMemMgr hMem) {
    return initial_matrix(Family::RGB24, image, format, width, height, pitch, colour, allocate,
                          resetPlanes, hMem);
}
uint32_t InitialMatrix_SP16UNIT(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                                int32_t pitch, const uint8_t* colour, int32_t allocate,
                                int32_t resetPlanes, MMemMgr hMem) {
    return initial_matrix(Family::SP16Unit, image, format, width, height, pitch, colour, allocate,
                          resetPlanes, hMem);
}

uint32_t MPL_InitializeMatrix(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                              int32_t pitch, const uint8_t* colour, int32_t allocate,
                              int32_t resetPlanes, MMemMgr hMem) {
    if (!image) {
        ZVT_LOGE("Protect error.\n");
        return MERR_INVALID_PARAM;
    }
    Family fam = family_of(format);
    // Reports success without touching the descriptor: no field is stored and no block is
    // allocated.
    if (fam == Family::RGB32) return MERR_NONE;
    if (fam == Family::Unknown) {
        ZVT_LOGE("Protect color format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    uint32_t res = initial_matrix(fam, image, format, width, height, pitch, colour, allocate,
                                  resetPlanes, hMem);
    if (res != MERR_NONE) ZVT_LOGE("InitialImage error.\n");
    return res;
}

// The descriptor and its pixel block are two allocations from hMem, so both go back through
// MPL_ReleaseMatrix with the same manager. A width or height of zero or less yields a descriptor
// without a block.
QimrImage* MPL_CreateMatrix(uint32_t format, int32_t width, int32_t height, int32_t pitch,
                            int32_t /*reserved*/, MMemMgr hMem) {
    QimrImage* img = static_cast<QimrImage*>(MMemAlloc(hMem, sizeof(QimrImage)));
    if (!img) {
        ZVT_LOGE("No memory !\n");
        return nullptr;
    }
    // The zeros are needed twice: a null plane 0 lets the initialiser allocate, and a format of 0
    // lets MPL_ReleaseMatrix accept the descriptor if the initialiser refuses the requested
    // format.
    MMemSet(img, 0, sizeof(QimrImage));
    if (MPL_InitializeMatrix(img, format, width, height, pitch, nullptr, 1, 1, hMem) != MERR_NONE) {
        ZVT_LOGE("MPL_InitializeMatrix return error !\n");
        MPL_ReleaseMatrix(&img, hMem);
        return nullptr;
    }
    return img;
}

// Frees the pixels but keeps the descriptor with its format, sizes and pitches, so it can be given
// a new block later.
uint32_t MPL_ReleasePixelBuffer(QimrImage* image, MMemMgr hMem) {
    if (!image) {
        ZVT_LOGE("Protect error.\n");
        return MERR_INVALID_PARAM;
    }
    if (!has_layout(image->u32PixelFormat)) {
        ZVT_LOGE("Protect color format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    // Having no block counts as success, so calling this twice does no harm.
    if (!image->ppu8Plane[0]) return MERR_NONE;
    MMemFree(hMem, image->ppu8Plane[0]);
    // Chroma planes laid out by the initialiser lie inside the freed block, so their pointers are
    // dropped with it. The null plane 0 also allows a later initialisation to allocate again.
    image->ppu8Plane[0] = image->ppu8Plane[1] = image->ppu8Plane[2] = nullptr;
    return MERR_NONE;
}

uint32_t MPL_ReleaseMatrix(QimrImage** pImage, MMemMgr hMem) {
    // *pImage is set to null after a release, so a second call through the same pointer stops here
    // with an error and frees nothing twice.
    if (!pImage || !*pImage) {
        ZVT_LOGE("Protect error.\n");
        return MERR_INVALID_PARAM;
    }
    QimrImage* img = *pImage;
    // A format of 0 marks a zeroed descriptor whose initialisation never got as far as storing
    // one, the state MPL_CreateMatrix has to clean up. Any other format without a layout is
    // refused, and then nothing is freed.
    if (img->u32PixelFormat != 0 && !has_layout(img->u32PixelFormat)) {
        ZVT_LOGE("Protect color format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    // One call frees all the planes of a block laid out here. It must precede freeing the
    // descriptor, which holds the pointer.
    if (img->ppu8Plane[0]) MMemFree(hMem, img->ppu8Plane[0]);
    MMemFree(hMem, img);
    *pImage = nullptr;
    return MERR_NONE;
}

// The entries from here to ResetMatrix_RGB24 each fix one family for reset_matrix, which refuses a
// format from another.
uint32_t ResetMatrix_Gray(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                          const int32_t* pitches, uint8_t* const* planes) {
    return reset_matrix(Family::Gray, image, format, width, height, pitches, planes);
}
uint32_t ResetMatrix_411Plana(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                              const int32_t* pitches, uint8_t* const* planes) {
    return reset_matrix(Family::Plana411, image, format, width, height, pitches, planes);
}
uint32_t ResetMatrix_4X0Plana(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                              const int32_t* pitches, uint8_t* const* planes) {
    return reset_matrix(Family::Plana4X0, image, format, width, height, pitches, planes);
}
uint32_t ResetMatrix_422Chunky(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                               const int32_t* pitches, uint8_t* const* planes) {
    return reset_matrix(Family::Chunky422, image, format, width, height, pitches, planes);
}
uint32_t ResetMatrix_422Plana(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                              const int32_t* pitches, uint8_t* const* planes) {
    return reset_matrix(Family::Plana422, image, format, width, height, pitches, planes);
}
uint32_t ResetMatrix_444Plana(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                              const int32_t* pitches, uint8_t* const* planes) {
    return reset_matrix(Family::Plana444, image, format, width, height, pitches, planes);
}
uint32_t ResetMatrix_SP16unit(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                              const int32_t* pitches, uint8_t* const* planes) {
    return reset_matrix(Family::SP16Unit, image, format, width, height, pitches, planes);
}
uint32_t ResetMatrix_RGB16(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                           const int32_t* pitches, uint8_t* const* planes) {
    return reset_matrix(Family::RGB16, image, format, width, height, pitches, planes);
}
uint32_t ResetMatrix_RGB24(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                           const int32_t* pitches, uint8_t* const* planes) {
    return reset_matrix(Family::RGB24, image, format, width, height, pitches, planes);
}

uint32_t MPL_ResetMatrix(QimrImage* image, uint32_t format, int32_t width, int32_t height,
                         const int32_t* pitches, uint8_t* const* planes) {
    // These checks precede the look at the format, so a null array is an error even for a format
    // that would store nothing.
    if (!image || !pitches || !planes) {
        ZVT_LOGE("Protect error.\n");
        return MERR_INVALID_PARAM;
    }
    Family fam = family_of(format);
    // As in MPL_InitializeMatrix, this family returns success and the descriptor keeps its
    // previous contents.
    if (fam == Family::RGB32) return MERR_NONE;
    if (fam == Family::Unknown) {
        ZVT_LOGE("Protect color format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    return reset_matrix(fam, image, format, width, height, pitches, planes);
}

// Stores the width, the height and pitches without padding. The format serves only to choose the
// pitches and is not written to the image, and the plane pointers stay as they are.
uint32_t MPL_InitializeMatrixSize(QimrImage* image, uint32_t format, int32_t width,
                                  int32_t height) {
    if (!image) {
        ZVT_LOGE("Protect error.\n");
        return MERR_INVALID_PARAM;
    }
    // Widened so that 3 * w cannot overflow before the range check.
    const int64_t w = width;
    int64_t p[3] = {0, 0, 0};
    // The number of pitches to store; those past it keep their old values.
    int n = 1;
    switch (family_of(format)) {
        case Family::Gray:
        case Family::SP16Unit: p[0] = w; break;
        // A width of 100 gives pitches of 100, 50 and 50.
        case Family::Plana411: p[0] = w, p[1] = p[2] = w >> 1, n = 3; break;
        case Family::Plana422:
            p[0] = w;
            p[1] = p[2] = zvt::img::is_horizontal_422(format) ? (w >> 1) : w;
            n = 3;
            break;
        case Family::Plana444: p[0] = p[1] = p[2] = w, n = 3; break;
        case Family::Plana4X0: p[0] = p[1] = w, n = 2; break;
        case Family::Chunky422:
        case Family::RGB16:
        case Family::RGB32: p[0] = 2 * w; break;
        case Family::RGB24: p[0] = 3 * w; break;
        default: ZVT_LOGE("Protect color format error.\n"); return MERR_UNSUPPORTED_FORMAT;
    }
    // Chroma pitches never exceed plane 0's for a positive width, so one test covers them. Nothing
    // has been written to the image yet.
    if (p[0] > INT32_MAX) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    image->i32Width = width;
    image->i32Height = height;
    for (int k = 0; k < n; ++k) image->pi32Pitch[k] = static_cast<int32_t>(p[k]);
    return MERR_NONE;
}

// Works the size out from the stored format, height and plane 0 pitch; chroma pitches and the
// block itself play no part, so it also answers for an image without pixels. *size is written only
// on success.
uint32_t MPL_GetPixelBufferSize(const QimrImage* image, int32_t* size) {
    if (!image || !size) {
        ZVT_LOGE("Protect error.\n");
        return MERR_INVALID_PARAM;
    }
    if (!has_layout(image->u32PixelFormat)) {
        ZVT_LOGE("Protect color format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    int64_t bytes =
        zvt::img::block_bytes(image->u32PixelFormat, image->i32Height, image->pi32Pitch[0]);
    // The result is handed out as a 32-bit integer, so a larger size is an error instead of a
    // truncated number.
    if (!fits_i32_size(bytes)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    *size = static_cast<int32_t>(bytes);
    return MERR_NONE;
}

// Hands out the plane pointers themselves, so the caller sees the image's own pixels and the
// descriptor's ownership does not change.
uint32_t MPL_GetMatrixParameter(const QimrImage* image, uint32_t* format, uint8_t** planes,
                                int32_t* width, int32_t* height, int32_t* pitches) {
    if (!image || !format || !planes || !width || !height || !pitches) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    *format = image->u32PixelFormat;
    *width = image->i32Width;
    *height = image->i32Height;
    // All four slots are copied whatever the format, so both arrays need room for four entries.
    // Slots the format does not use come through as they stand.
    for (int k = 0; k < 4; ++k) {
        planes[k] = image->ppu8Plane[k];
        pitches[k] = image->pi32Pitch[k];
    }
    return MERR_NONE;
}

}  // extern "C"
