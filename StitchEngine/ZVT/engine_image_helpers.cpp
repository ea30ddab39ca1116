// The engine's image kit beyond the pyramid: descriptors and their pixel blocks, colour fill, and
// the luma analyses (differences, gradients, local contrast, map correlation).
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "StitchEngine/ZVT/engine_formats.h"
#include "image/luma_local_mean.h"
#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_stitch.h"

namespace {

using zvt::stitch::is_kit_format;
using zvt::stitch::is_packed_422;
using zvt::stitch::is_plane_luma;

// Planes of a format: count, and per chroma plane its pitch divisor and row divisor.
struct Planes {
    // Count of planes that exist. NV12 and NV21 have two because U and V share one interleaved
    // plane.
    int n;
    int pitchDiv, rowDiv;  // of planes 1 and 2
    // A fraction keeps the arithmetic in integers: 4:2:0 takes 3/2 of the luma bytes, 4:2:2 twice
    // and 4:4:4 three times.
    int32_t sizeNum, sizeDen;  // pixel bytes = pitch0 * height * num / den
};

// Grey, packed 4:2:2 and RGB fall to the default of one plane with ratio 1, since their pitch
// already counts every byte of a pixel.
Planes planes_of(uint32_t f) {
    switch (f) {
        case QIMR_PAF_I420:
        case QIMR_PAF_YV12: return {3, 2, 2, 3, 2};
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21: return {2, 1, 2, 3, 2};
        case QIMR_PAF_LPI422H: return {2, 1, 1, 2, 1};
        case QIMR_PAF_I422H:
        case QIMR_PAF_YV16H: return {3, 2, 1, 2, 1};
        case QIMR_PAF_I422V:
        case QIMR_PAF_YV16V: return {3, 1, 2, 2, 1};
        case QIMR_PAF_I444:
        case QIMR_PAF_YV24: return {3, 1, 1, 3, 1};
        default: return {1, 1, 1, 1, 1};
    }
}

// Multiplies in 64 bits before dividing, so callers can test the result against INT32_MAX. I420
// with pitch 640 and height 480 gives 640 * 480 * 3 / 2 = 460800, which is 307200 of luma plus two
// planes of 76800.
int64_t pixel_bytes(uint32_t f, int32_t pitch0, int32_t height) {
    const Planes p = planes_of(f);
    return int64_t(pitch0) * height * p.sizeNum / p.sizeDen;
}

uint8_t luma_at(const uint8_t* row, int32_t x, int32_t step, int32_t d) { return row[ptrdiff_t(x) * step + d]; }

// In the UYVY and VYUY orders a chroma byte comes first, so luma sits at bytes 1, 3, 5 of the row;
// otherwise it sits at 0, 2, 4.
int32_t luma_offset(uint32_t f) {
    return (f == QIMR_PAF_UYVY || f == QIMR_PAF_VYUY || f == QIMR_PAF_UYVY2 || f == QIMR_PAF_VYUY2) ? 1 : 0;
}

// Region of an image: the rect when it lies inside, the whole image without one; false otherwise.
bool region_of(const QimrImage* img, const QimrRect* rect, QimrRect* out) {
    if (!rect) {
        *out = QimrRect{0, 0, img->i32Width, img->i32Height};
        return img->i32Width >= 0 && img->i32Height >= 0;
    }
    *out = *rect;
    // An empty rectangle passes and makes the caller's loops run zero times. The output is written
    // before this test, so it means something only when the result is true.
    return rect->left >= 0 && rect->top >= 0 && rect->right <= img->i32Width && rect->bottom <= img->i32Height &&
           rect->right >= rect->left && rect->bottom >= rect->top;
}

}  // namespace

extern "C" {

// Each output pointer is optional; a null one is skipped.
int32_t YRN_MPL_GetMatPara(const QimrImage* image, uint32_t* format, int32_t* width, int32_t* height,
                           int32_t* pitch0, uint8_t* planes[3]) {
    if (!image) return MERR_INVALID_PARAM;
    const uint32_t f = image->u32PixelFormat;
    if (!is_kit_format(f)) return MERR_UNSUPPORTED_FORMAT;
    if (format) *format = f;
    if (width) *width = image->i32Width;
    if (height) *height = image->i32Height;
    if (pitch0) *pitch0 = image->pi32Pitch[0];
    if (planes) {
        // Single-plane formats report null for planes 1 and 2 whatever the descriptor holds,
        // because YRN_MPL_InitMat leaves those two entries untouched for them.
        const bool multi = is_plane_luma(f) && f != QIMR_PAF_GRAY;
        for (int k = 0; k < 3; ++k) planes[k] = (k == 0 || multi) ? image->ppu8Plane[k] : nullptr;
    }
    return MERR_NONE;
}

// The size comes from the pitch, not the width, so row padding is included and the result matches
// what YRN_MPL_InitMat allocates.
int32_t YRN_MPL_GetPixSize(const QimrImage* image, int32_t* size) {
    if (!image || !size) return MERR_INVALID_PARAM;
    if (!is_kit_format(image->u32PixelFormat)) return MERR_UNSUPPORTED_FORMAT;
    const int64_t n = pixel_bytes(image->u32PixelFormat, image->pi32Pitch[0], image->i32Height);
    if (n < 0 || n > INT32_MAX) return MERR_INVALID_PARAM;
    *size = int32_t(n);
    return MERR_NONE;
}

// Frees the pixels but keeps the descriptor with its format, size and pitches. Planes 1 and 2
// point into the block of plane 0, so one free covers them.
int32_t YRN_MPL_ReleasePix(QimrImage* image, PoolHeader* pool) {
    if (!image) return MERR_INVALID_PARAM;
    if (!is_kit_format(image->u32PixelFormat)) return MERR_UNSUPPORTED_FORMAT;
    if (image->ppu8Plane[0]) MMemFree_EX(pool, image->ppu8Plane[0]);
    // Clearing all three stops the chroma pointers from outliving the block, and makes a second
    // call free nothing.
    for (int k = 0; k < 3; ++k) image->ppu8Plane[k] = nullptr;
    return MERR_NONE;
}

// Describes an image and, on request, gives it pixels. A negative width or height keeps the value
// already in the descriptor, and an existing plane 0 is kept without being resized, so its buffer
// must already fit the new layout.
int32_t YRN_MPL_InitMat(QimrImage* image, uint32_t format, int32_t width, int32_t height, int32_t pitch,
                        int32_t allocate, PoolHeader* pool) {
    if (!image) return MERR_INVALID_PARAM;
    if (!is_kit_format(format)) return MERR_UNSUPPORTED_FORMAT;
    image->u32PixelFormat = format;
    if (width >= 0) image->i32Width = width;
    if (height >= 0) image->i32Height = height;
    // A row never overlaps the next one.
    const int64_t rowBytes = int64_t(image->i32Width) * zvt::stitch::plane0_bytes_per_pixel(format);
    if (rowBytes > INT32_MAX) return MERR_INVALID_PARAM;
    // The given pitch is a wish, raised to the row size when too small: YUYV of width 100 with
    // pitch 0 gets 200.
    const int32_t p0 = std::max<int32_t>(pitch, int32_t(rowBytes));
    const Planes pl = planes_of(format);
    image->pi32Pitch[0] = p0;
    // A pitch of 640 gives 320 and 320 for I420, but 640 and 0 for NV12, whose chroma row holds U
    // and V together.
    for (int k = 1; k < 3; ++k) image->pi32Pitch[k] = k < pl.n ? p0 / pl.pitchDiv : 0;
    image->pi32Pitch[3] = 0;
    const int64_t bytes = pixel_bytes(format, p0, image->i32Height);
    if (allocate == 1 && image->i32Width > 0 && image->i32Height > 0 && !image->ppu8Plane[0]) {
        if (bytes > INT32_MAX) return MERR_NO_MEMORY;
        image->ppu8Plane[0] = static_cast<uint8_t*>(MMemAlloc_EX(pool, uint32_t(bytes)));
        if (!image->ppu8Plane[0]) return MERR_NO_MEMORY;
    }
    // Chroma planes follow luma in the same block. For I420 at 640x480, plane 1 starts at 307200
    // and plane 2 at 307200 + 320 * 240 = 384000. This also runs for a plane 0 supplied by the
    // caller.
    if (image->ppu8Plane[0] && pl.n > 1) {
        image->ppu8Plane[1] = image->ppu8Plane[0] + ptrdiff_t(p0) * image->i32Height;
        image->ppu8Plane[2] = pl.n > 2 ? image->ppu8Plane[1] + ptrdiff_t(image->pi32Pitch[1]) *
                                                                   (image->i32Height / pl.rowDiv)
                                       : nullptr;
    }
    return MERR_NONE;
}

int32_t YRN_MPL_InitColor(QimrImage* image, const uint8_t colour[3], PoolHeader* /*pool*/) {
    if (!image || !colour) return MERR_INVALID_PARAM;
    const uint32_t f = image->u32PixelFormat;
    if (f == QIMR_PAF_GRAY) {
        // Grey is filled row by row over the width, so padding bytes between width and pitch keep
        // their values.
        if (!image->ppu8Plane[0] || image->i32Width < 0 || image->i32Height < 0) return MERR_INVALID_PARAM;
        for (int32_t y = 0; y < image->i32Height; ++y)
            MMemSet(image->ppu8Plane[0] + ptrdiff_t(y) * image->pi32Pitch[0], colour[0], uint32_t(image->i32Width));
        return MERR_NONE;
    }
    if (!is_plane_luma(f) && !is_packed_422(f)) return MERR_UNSUPPORTED_FORMAT;
    // This kit writes the pairs of 0x803 U first; the image library's fill writes them V first.
    const uint8_t c[3] = {colour[0], f == QIMR_PAF_LPI422H ? colour[2] : colour[1],
                          f == QIMR_PAF_LPI422H ? colour[1] : colour[2]};
    return int32_t(MPL_InitializeColor(image, nullptr, c, nullptr));
}

// Writes absolute luma differences. The return value is MERR_NONE on every path, so a caller
// cannot tell refused input, which leaves the output unwritten, from a finished map.
int32_t YRN_MPL_DiffMatY(const QimrImage* a, const QimrImage* b, const QimrRect* rectA, const QimrRect* rectB,
                         uint8_t* out) {
    if (!a || !b || !out || a->u32PixelFormat != b->u32PixelFormat) return MERR_NONE;
    const uint32_t f = a->u32PixelFormat;
    if (!is_plane_luma(f) && !is_packed_422(f)) return MERR_NONE;
    QimrRect ra, rb;
    if (!region_of(a, rectA, &ra) || !region_of(b, rectB, &rb)) return MERR_NONE;
    // Regions of different size are compared over their common part from the top left. Widths of
    // 100 and 80 give 80, which is also the output's row stride, so the output needs w * h bytes.
    const int32_t w = std::min(ra.right - ra.left, rb.right - rb.left);
    const int32_t h = std::min(ra.bottom - ra.top, rb.bottom - rb.top);
    const int32_t step = is_packed_422(f) ? 2 : 1, d = is_packed_422(f) ? luma_offset(f) : 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* pa = a->ppu8Plane[0] + ptrdiff_t(ra.top + y) * a->pi32Pitch[0];
        const uint8_t* pb = b->ppu8Plane[0] + ptrdiff_t(rb.top + y) * b->pi32Pitch[0];
        uint8_t* o = out + ptrdiff_t(y) * w;
        for (int32_t x = 0; x < w; ++x)
            o[x] = uint8_t(std::abs(luma_at(pa, ra.left + x, step, d) - luma_at(pb, rb.left + x, step, d)));
    }
    return MERR_NONE;
}

// Mean absolute difference per pixel. Null or empty input gives 0, the same value as two identical
// images.
float YRN_MPL_AvgMatDiffY_Pln_Float(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height,
                                    int32_t pitchA, int32_t pitchB) {
    if (!a || !b || width < 1 || height < 1) return 0.0f;
    // A 32-bit sum could overflow beyond 16843009 pixels that each differ by 255.
    uint64_t sum = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* ra = a + ptrdiff_t(y) * pitchA;
        const uint8_t* rb = b + ptrdiff_t(y) * pitchB;
        for (int32_t x = 0; x < width; ++x) sum += uint32_t(std::abs(ra[x] - rb[x]));
    }
    return float(sum) / float(int64_t(width) * height);
}

// Sobel gradient per pixel. The output uses the width as its stride, not the image pitch, and its
// outermost rows and columns are not written because the 3x3 window would leave the image there.
int32_t YRN_MPL_GradMatY(const QimrImage* image, uint8_t* out) {
    if (!image || !out || !image->ppu8Plane[0]) return MERR_INVALID_PARAM;
    if (!is_plane_luma(image->u32PixelFormat)) return MERR_UNSUPPORTED_FORMAT;
    const int32_t w = image->i32Width, h = image->i32Height, p = image->pi32Pitch[0];
    const uint8_t* s = image->ppu8Plane[0];
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* t = s + ptrdiff_t(y - 1) * p;
        const uint8_t* m = t + p;
        const uint8_t* u = m + p;
        for (int32_t x = 1; x < w - 1; ++x) {
            const int32_t gx = (t[x + 1] + 2 * m[x + 1] + u[x + 1]) - (t[x - 1] + 2 * m[x - 1] + u[x - 1]);
            const int32_t gy = (u[x - 1] + 2 * u[x] + u[x + 1]) - (t[x - 1] + 2 * t[x] + t[x + 1]);
            // Half of |gx| + |gy|, capped so that 255 does not occur: gx 200 and gy -100 give 150,
            // while a full black-to-white vertical edge gives 1020 / 2 = 510 and is stored as 254.
            out[ptrdiff_t(y) * w + x] = uint8_t(std::min((std::abs(gx) + std::abs(gy)) >> 1, 254));
        }
    }
    return MERR_NONE;
}

// The entries are bit patterns of signed values, so a reader must take them as int16_t: -3 is
// stored as 65533.
int32_t YRN_MPL_SelfCorrelMatY(const QimrImage* image, uint16_t* out) {
    if (!image || !out || !image->ppu8Plane[0]) return MERR_INVALID_PARAM;
    if (!is_plane_luma(image->u32PixelFormat)) return MERR_UNSUPPORTED_FORMAT;
    // Same bits as the image library's signed map: each entry wraps to 16 bits.
    zvt::img::luma_minus_local_mean(image->ppu8Plane[0], image->i32Width, image->i32Height,
                                    image->pi32Pitch[0], reinterpret_cast<int16_t*>(out));
    return MERR_NONE;
}

// Scores how well map B, shifted by (dx, dy), agrees with map A. Each counted pixel adds between
// -256 and 256, and the mean is scaled by 1000, so full agreement gives 256000. Zero also stands
// for null input or no counted pixel.
int32_t YRN_MPL_CrossCorrel(const uint8_t* maskA, const uint8_t* maskB, const int16_t* mapA, const int16_t* mapB,
                            int32_t widthA, int32_t heightA, int32_t widthB, int32_t heightB, int32_t dx,
                            int32_t dy) {
    if (!maskA || !maskB || !mapA || !mapB) return 0;
    constexpr uint8_t kValid = 27;
    constexpr int32_t kHalfRows = 5;  // the 11 rows about the middle of the range
    // Keeps a one-pixel border out of both images. With both 100 wide and dx 30, x runs from 31 to
    // 98, which is columns 1 to 68 of B. Without overlap the range is empty.
    const int32_t x0 = std::max(1, dx + 1), x1 = std::min(widthA - 2, widthB - 2 + dx);
    const int32_t ylo = std::max(1, dy + 1), yhi = std::min(heightA - 2, heightB - 2 + dy);
    const int32_t mid = ylo + (yhi - ylo) / 2;
    // Rows 1 to 98 have their middle at 49, so rows 44 to 54 are scored.
    const int32_t y0 = std::max(ylo, mid - kHalfRows), y1 = std::min(yhi, mid + kHalfRows);
    int64_t sum = 0, count = 0;
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            const ptrdiff_t ia = ptrdiff_t(y) * widthA + x, ib = ptrdiff_t(y - dy) * widthB + (x - dx);
            const bool va = maskA[ia] >= kValid, vb = maskB[ib] >= kValid;
            // Pixels masked out in both images do not count, while a pixel valid in just one
            // counts as full disagreement below.
            if (!va && !vb) continue;
            ++count;
            if (va != vb) {
                sum -= 256;
                continue;
            }
            const int32_t p = mapA[ia], q = mapB[ib];
            // Already counted, so two flat pixels pull the mean towards zero. Without this test
            // they would enter the next branch as a perfect match.
            if (p == 0 && q == 0) continue;
            if (p == q) {
                sum += 256;
            } else if (p == -q) {
                sum -= 256;
            } else {
                // 512pq / (p² + q²) reaches 256 when both are equal and drops as they differ: 100
                // and 50 give 2560000 / 12500 = 204. The products need 64 bits.
                sum += int64_t(512) * p * q / (int64_t(p) * p + int64_t(q) * q);
            }
        }
    }
    return count ? int32_t(1000 * sum / count) : 0;
}

}  // extern "C"
