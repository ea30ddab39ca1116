// The image library's entry to the vision kit's resizers: narrows copies of both descriptors to
// their rectangles, picks the resizer for the format pair and lends it a scratch buffer from the
// caller's memory manager for the length of the call.
#include "image/luma_formats.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_vision.h"
#include "vision/resize_bilinear_rows.h"

namespace {

enum class Route {
    LumaToGrey,    // plane 0 of a luma-plane format
    PackedToGrey,  // even bytes of YUYV/YVYU
    I420,          // I420 and YV12: both chroma planes are treated alike
    NV12,
    NV21,
    Packed422,     // YUYV and YVYU keep their byte positions
    GreyUnsupported,
    SameUnsupported,
};

Route choose_route(uint32_t src, uint32_t dst) {
    if (dst == QIMR_PAF_GRAY) {
        if (zvt::img::has_luma_plane0(src)) return Route::LumaToGrey;
        if (src == QIMR_PAF_YUYV || src == QIMR_PAF_YVYU) return Route::PackedToGrey;
        return Route::GreyUnsupported;
    }
    // Every other destination needs the source's own format.
    if (src != dst) return Route::SameUnsupported;
    switch (dst) {
    case QIMR_PAF_I420:
    case QIMR_PAF_YV12:
        return Route::I420;
    case QIMR_PAF_NV12:
        return Route::NV12;
    case QIMR_PAF_NV21:
        return Route::NV21;
    case QIMR_PAF_YUYV:
    case QIMR_PAF_YVYU:
        return Route::Packed422;
    default:
        return Route::SameUnsupported;
    }
}

// These formats are resized as whole images (the packed one as one plane; the planar ones take
// their chroma planes from the descriptor).
bool needs_whole_image(Route r) {
    return r == Route::I420 || r == Route::NV12 || r == Route::Packed422;
}

bool is_whole_image(const QimrImage& img, const QimrRect* rc) {
    return !rc || (rc->left == 0 && rc->top == 0 && rc->right == img.i32Width &&
                   rc->bottom == img.i32Height);
}

uint32_t scratch_bytes(Route r, int32_t dstWidth) {
    // A width outside the resizers' range is refused by the resizer itself (-2); size the
    // scratch for one column so that the refusal, not an overflow, decides.
    const uint32_t w = (dstWidth >= 1 && dstWidth <= 32767) ? uint32_t(dstWidth) : 1u;
    switch (r) {
    case Route::LumaToGrey:
        return 8 * w;
    case Route::PackedToGrey:
        return 12 * w + 10000;
    case Route::Packed422:
        return 16 * w;
    default:
        return (4 * w + w / 2) * 2;
    }
}

// The resizers that take plane 0 of both images, and the line logged when one fails (none for
// the packed one).
struct PlaneResizer {
    int32_t (*fn)(uint16_t*, uint32_t, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*,
                  int32_t, int32_t, int32_t);
    const char* failed;
};

PlaneResizer plane_resizer(Route r) {
    switch (r) {
    case Route::LumaToGrey:
        return {mcvResizeSingleComponentBilinear,
                "mcvResizeSingleComponentBilinear in mcvResize return error !\n"};
    case Route::PackedToGrey:
        return {mcvResizeYUYVToYBilinear, "mcvResizeYUYVToYBilinear in mcvResize return error !\n"};
    case Route::I420:
        return {mcvResizeI420Bilinear, "mcvResizeI420Bilinear in mcvResize return error !\n"};
    case Route::NV12:
        return {mcvResizeNV12Bilinear, "mcvResizeNV12Bilinear in mcvResize return error !\n"};
    default:
        return {mcvResizeYUYVToYUYVBilinear, nullptr};
    }
}

}  // namespace

int32_t mcvResize(const QimrImage* src, const QimrRect* SrcImageROI, QimrImage* dst,
                  const QimrRect* DstImageROI, MMemMgr hMem) {
    if (!src || !dst) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    QimrImage s = *src;
    QimrImage d = *dst;
    uint32_t res = MPL_ResetMatrixByRect(&s, SrcImageROI);
    if (res != MERR_NONE) {
        ZVT_LOGE("MPL_ResetMatrixByRect for SrcImageROI in mcvResize return error !\n");
        return int32_t(res);
    }
    res = MPL_ResetMatrixByRect(&d, DstImageROI);
    if (res != MERR_NONE) {
        ZVT_LOGE("MPL_ResetMatrixByRect for DstImageROI in mcvResize return error !\n");
        return int32_t(res);
    }

    const Route route = choose_route(s.u32PixelFormat, d.u32PixelFormat);
    if (route == Route::GreyUnsupported) {
        ZVT_LOGE("mcvResize to QIMR_PAF_GRAY not support this format !\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    if (route == Route::SameUnsupported) {
        ZVT_LOGE("mcvResize to same type not support this format !\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    if (needs_whole_image(route) &&
        (!is_whole_image(*src, SrcImageROI) || !is_whole_image(*dst, DstImageROI))) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }

    const uint32_t size = scratch_bytes(route, d.i32Width);
    uint16_t* scratch = static_cast<uint16_t*>(MMemAlloc(hMem, size));
    if (!scratch) {
        ZVT_LOGE("Alloc memory error. \n");
        return MERR_NO_MEMORY;
    }

    int32_t rc = 0;
    const char* failed = nullptr;
    if (route == Route::NV21) {
        rc = mcvResizeNV21Bilinear(scratch, size, &s, &d);
        failed = "mcvResizeNV21Bilinear in mcvResize return error !\n";
    } else if (route == Route::I420 || route == Route::NV12) {
        // The raw members would look for the chroma behind plane 0; a caller's descriptor may
        // hold its planes anywhere, so they go in as the descriptor has them.
        rc = zvt::resize::resize_420_images(scratch, size, &s, &d, route == Route::I420);
        failed = plane_resizer(route).failed;
    } else {
        const PlaneResizer r = plane_resizer(route);
        rc = r.fn(scratch, size, s.ppu8Plane[0], s.i32Width, s.i32Height, s.pi32Pitch[0],
                  d.ppu8Plane[0], d.i32Width, d.i32Height, d.pi32Pitch[0]);
        failed = r.failed;
    }
    if (rc != 0 && failed) ZVT_LOGE("%s", failed);
    MMemFree(hMem, scratch);
    return rc;
}

int32_t CalcSuitableSize(int32_t width, int32_t height, const QimrRect* rect, int32_t* outWidth,
                         int32_t* outHeight) {
    if (!outWidth || !outHeight) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (!rect) {
        *outWidth = width;
        *outHeight = height;
        return MERR_NONE;
    }
    // 64-bit differences: a rectangle spanning the whole i32 range must not wrap.
    const int64_t rw = int64_t(rect->right) - rect->left;
    const int64_t rh = int64_t(rect->bottom) - rect->top;
    if (rw > width || rh > height) {
        ZVT_LOGE("Rect error.\n");
        return MERR_INVALID_PARAM;
    }
    *outWidth = int32_t(rw < width ? rw : width);
    *outHeight = int32_t(rh < height ? rh : height);
    return MERR_NONE;
}
