// Building an I420/YV12 or NV12/NV21 image from plane buffers that the caller holds.
#include <initializer_list>

#include "image/pixel_layout.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

// Copies only the given bytes of each row, so padding in the destination keeps its old content.
// The pitches are 64-bit so that r * pitch is not computed in 32 bits; zero rows copy nothing.
void copy_rows(uint8_t* dst, int64_t dstPitch, const uint8_t* src, int64_t srcPitch, int32_t bytes,
               int64_t rows) {
    for (int64_t r = 0; r < rows; ++r)
        MMemCpy(dst + r * dstPitch, src + r * srcPitch, static_cast<uint32_t>(bytes));
}

// Zero passes. A negative size must stop here, because the byte counts are later cast to uint32_t
// and would turn into huge lengths.
bool valid_size(int32_t width, int32_t height) { return width >= 0 && height >= 0; }

// Checks only the sign: a pitch smaller than the row it carries is accepted, so the caller has to
// pass pitches that fit the width.
bool valid_pitches(std::initializer_list<int32_t> pitches) {
    for (int32_t p : pitches)
        if (p < 0) return false;
    return true;
}

}  // namespace

extern "C" {

// Copies three separate planes, with chroma at half the width and half the rows. The pitches alone
// decide between one block copy per plane and a copy row by row.
uint32_t MergeRawdata_411Plana(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t dstPitchY,
                               int32_t dstPitchU, int32_t dstPitchV, const uint8_t* srcY,
                               const uint8_t* srcU, const uint8_t* srcV, int32_t srcPitchY,
                               int32_t srcPitchU, int32_t srcPitchV, int32_t width,
                               int32_t height) {
    if (!dstY || !dstU || !dstV || !srcY || !srcU || !srcV) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (!valid_size(width, height) ||
        !valid_pitches({dstPitchY, dstPitchU, dstPitchV, srcPitchY, srcPitchU, srcPitchV})) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    // 64-bit so that the chroma pitch times h2 is also a 64-bit product.
    const int64_t h2 = height / 2;
    // All three pairs of pitches must agree; a single difference sends every plane to the row
    // copies. The block copies take the padding too, so both sides must hold pitch * rows bytes:
    // pitches 640 and 320 at height 480 give 307200 bytes of Y and 76800 of each chroma plane.
    if (srcPitchY == dstPitchY && srcPitchU == dstPitchU && srcPitchV == dstPitchV) {
        MMemCpy(dstY, srcY, static_cast<uint32_t>(int64_t{srcPitchY} * height));
        MMemCpy(dstU, srcU, static_cast<uint32_t>(srcPitchU * h2));
        MMemCpy(dstV, srcV, static_cast<uint32_t>(srcPitchV * h2));
        return MERR_NONE;
    }
    copy_rows(dstY, dstPitchY, srcY, srcPitchY, width, 2 * h2);
    copy_rows(dstU, dstPitchU, srcU, srcPitchU, width / 2, h2);
    copy_rows(dstV, dstPitchV, srcV, srcPitchV, width / 2, h2);
    return MERR_NONE;
}

// The two-plane counterpart: the second plane holds interleaved chroma pairs and is copied without
// reordering them.
uint32_t MergeRawdata_420Plana(uint8_t* dstY, uint8_t* dstUV, int32_t dstPitchY, int32_t dstPitchUV,
                               const uint8_t* srcY, const uint8_t* srcUV, int32_t srcPitchY,
                               int32_t srcPitchUV, int32_t width, int32_t height) {
    if (!dstY || !dstUV || !srcY || !srcUV) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (!valid_size(width, height) ||
        !valid_pitches({dstPitchY, dstPitchUV, srcPitchY, srcPitchUV})) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    const int64_t h2 = height / 2;
    if (srcPitchY == dstPitchY && srcPitchUV == dstPitchUV) {
        MMemCpy(dstY, srcY, static_cast<uint32_t>(int64_t{srcPitchY} * height));
        MMemCpy(dstUV, srcUV, static_cast<uint32_t>(srcPitchUV * h2));
        return MERR_NONE;
    }
    copy_rows(dstY, dstPitchY, srcY, srcPitchY, width, 2 * h2);
    // A chroma row has width / 2 pairs of two bytes, hence width bytes, not half of it.
    copy_rows(dstUV, dstPitchUV, srcUV, srcPitchUV, width, h2);
    return MERR_NONE;
}

// The caller sets the pixel format in img beforehand; it selects the layout. Chroma is never
// swapped, so for YV12 data1 must be the V plane. data2 is used only by the three-plane formats.
uint32_t MPL_MergeRawdata(QimrImage* img, const uint8_t* data0, const uint8_t* data1,
                          const uint8_t* data2, int32_t width, int32_t height, int32_t pitch0,
                          int32_t pitch1, int32_t /*reserved*/, int32_t keepPitch, MMemMgr hMem) {
    if (!img || !data0) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // Even sizes make the halvings in the merge functions exact, so no row or column is lost.
    if ((width & 1) || (height & 1) || !valid_size(width, height)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    const uint32_t f = img->u32PixelFormat;
    // With keepPitch equal to 1 the image is requested with the source's pitch0, which can allow
    // the block copy; otherwise rows are requested width bytes apart, without source padding.
    uint32_t res = MPL_InitializeMatrix(img, f, width, height, keepPitch == 1 ? pitch0 : width,
                                        nullptr, img->ppu8Plane[0] ? 0 : 1, 1, hMem);
    if (res != MERR_NONE) {
        if (keepPitch == 1)
            ZVT_LOGE("MPL_InitializeMatrix save all return error.\n");
        else
            ZVT_LOGE("MPL_InitializeMatrix return error.\n");
        return res;
    }
    if (f == QIMR_PAF_I420 || f == QIMR_PAF_YV12) {
        // pitch1 serves both chroma planes, so data1 and data2 must share one pitch. A null data1
        // or data2 is caught by the callee's check.
        res = MergeRawdata_411Plana(img->ppu8Plane[0], img->ppu8Plane[1], img->ppu8Plane[2],
                                    img->pi32Pitch[0], img->pi32Pitch[1], img->pi32Pitch[2], data0,
                                    data1, data2, pitch0, pitch1, pitch1, width, height);
    } else if (zvt::img::is_semi_planar_420(f)) {
        res = MergeRawdata_420Plana(img->ppu8Plane[0], img->ppu8Plane[1], img->pi32Pitch[0],
                                    img->pi32Pitch[1], data0, data1, pitch0, pitch1, width, height);
    } else {
        ZVT_LOGE("MPL_MergeRawdata source image pixel format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    if (res != MERR_NONE) ZVT_LOGE("MPL_MergeRawdata return error.\n");
    return res;
}

}  // extern "C"
