// Re-projection of NV12/NV21 frames onto a cylinder around the camera: every destination pixel is
// turned into a ray (an angle around the cylinder and a position along its axis), rotated back
// into the frame by a Q12 rotation and sampled there, luma bilinearly with 8-bit fractions and
// chroma from the nearest pair, into a new image and a grey coverage mask.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

constexpr int64_t kQ12 = 4096;

// Products and sums of the ray arithmetic wrap instead of overflowing: a sane rotation and focal
// length never come near 2^63, and an absurd one only sends its pixels outside the frame.
int64_t mulw(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
int64_t addw(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }

// Nine f64 values to Q12, each truncated toward zero.
void MatrixToFixedQ12(int32_t* out, const double* in) {
    for (int k = 0; k < 9; ++k) out[k] = zvt::sat_i32(in[k] * 4096.0);
}

void release(QimrImage** img, MMemMgr hMem) {
    if (!*img) return;
    if ((*img)->ppu8Plane[0]) MMemFree(hMem, (*img)->ppu8Plane[0]);
    MMemFree(hMem, *img);
    *img = nullptr;
}

QimrImage* new_descriptor(uint32_t format, int32_t w, int32_t h, MMemMgr hMem) {
    QimrImage* d = static_cast<QimrImage*>(MMemAlloc(hMem, sizeof(QimrImage)));
    if (!d) return nullptr;
    std::memset(d, 0, sizeof(QimrImage));
    d->u32PixelFormat = format;
    d->i32Width = w;
    d->i32Height = h;
    return d;
}

// The output image (S luma bytes of 0, then S / 2 chroma bytes of 128, S the size rounded up to
// multiples of 4 both ways) and the mask (S bytes of 0), each a descriptor and a block of its own.
uint32_t CreateCylinderImages(QimrImage** ppDst, QimrImage** ppMask, int32_t W, int32_t H,
                              MMemMgr hMem, uint32_t format) {
    *ppDst = nullptr;
    *ppMask = nullptr;
    if (format != QIMR_PAF_NV12 && format != QIMR_PAF_NV21) return MERR_UNSUPPORTED_FORMAT;
    const int64_t S = ((int64_t(W) + 3) & ~int64_t(3)) * ((int64_t(H) + 3) & ~int64_t(3));
    if (S * 3 / 2 > int64_t(UINT32_MAX)) return MERR_NO_MEMORY;
    QimrImage* dst = new_descriptor(format, W, H, hMem);
    if (dst) dst->ppu8Plane[0] = static_cast<uint8_t*>(MMemAlloc(hMem, uint32_t(S * 3 / 2)));
    QimrImage* mask = dst && dst->ppu8Plane[0] ? new_descriptor(QIMR_PAF_GRAY, W, H, hMem) : nullptr;
    if (mask) mask->ppu8Plane[0] = static_cast<uint8_t*>(MMemAlloc(hMem, uint32_t(S)));
    if (!mask || !mask->ppu8Plane[0]) {
        release(&mask, hMem);
        release(&dst, hMem);
        return MERR_NO_MEMORY;
    }
    std::memset(dst->ppu8Plane[0], 0, size_t(S));
    std::memset(dst->ppu8Plane[0] + S, 128, size_t(S / 2));
    dst->ppu8Plane[1] = dst->ppu8Plane[0] + S;
    dst->pi32Pitch[0] = dst->pi32Pitch[1] = W;
    std::memset(mask->ppu8Plane[0], 0, size_t(S));
    mask->pi32Pitch[0] = W;
    *ppDst = dst;
    *ppMask = mask;
    return MERR_NONE;
}

struct Frame {
    const QimrImage* src;
    QimrImage* dst;
    QimrImage* mask;
    int32_t W, H;
    int64_t F;  // focal length, Q12
};

// Samples the frame for one destination pixel whose ray is (X, Y, Z) and writes it at (col, row).
void sample(const Frame& fr, int64_t X, int64_t Y, int64_t Z, int32_t col, int32_t row) {
    if (Z == 0) return;
    const int64_t nx = -mulw(fr.F, X), ny = -mulw(fr.F, Y);
    if (Z == -1 && (nx == INT64_MIN || ny == INT64_MIN)) return;
    // Q12 source position around the frame's centre ((W - 1) / 2, (H - 1) / 2).
    const int64_t xq = addw(int64_t(fr.W - 1) * 2048, nx / Z);
    const int64_t yq = addw(int64_t(fr.H - 1) * 2048, ny / Z);
    const int64_t x0 = xq >> 12, y0 = yq >> 12;
    if (x0 < 0 || x0 > fr.W - 2 || y0 < 0 || y0 > fr.H - 2) return;
    const int32_t fx = int32_t((xq >> 4) - 256 * x0), fy = int32_t((yq >> 4) - 256 * y0);
    const int32_t p0 = fr.src->pi32Pitch[0], p1 = fr.src->pi32Pitch[1];
    const uint8_t* l0 = fr.src->ppu8Plane[0] + ptrdiff_t(y0) * p0 + x0;
    const uint8_t* l1 = l0 + p0;
    const int32_t top = (256 - fx) * l0[0] + fx * l0[1], bottom = (256 - fx) * l1[0] + fx * l1[1];
    const int32_t v = ((256 - fy) * top + fy * bottom) >> 16;
    fr.dst->ppu8Plane[0][ptrdiff_t(row) * fr.W + col] = zvt::clamp_u8(v);
    const uint8_t* c = fr.src->ppu8Plane[1] + ptrdiff_t(y0 >> 1) * p1 + 2 * (x0 >> 1);
    uint8_t* out = fr.dst->ppu8Plane[1] + ptrdiff_t(row >> 1) * fr.W + 2 * (col >> 1);
    out[0] = c[0];
    out[1] = c[1];
    fr.mask->ppu8Plane[0][ptrdiff_t(row) * fr.W + col] = 255;
}

// Angle of cylinder position j (pixels from the centre) and its ray components F sin, -F cos.
void cylinder_angle(int64_t j, int64_t F, int64_t* A, int64_t* B) {
    const int64_t t = (j * kQ12 * kQ12) / F;
    const double theta = double(t) / 4096.0;
    *A = zvt::saturate_cast<int64_t>(double(F) * std::sin(theta));
    *B = zvt::saturate_cast<int64_t>(-double(F) * std::cos(theta));
}

enum class Axis { AlongWidth, AlongHeight };

// Checks and set-up shared by both variants; on success the outputs exist and fr is filled.
uint32_t begin_projection(QimrImage** ppDst, QimrImage** ppMask, const QimrImage* src,
                          const double* R, double f, MMemMgr hMem, Frame* fr, int32_t m[9]) {
    if (!ppDst || !ppMask || !src || !R) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (src->u32PixelFormat != QIMR_PAF_NV12 && src->u32PixelFormat != QIMR_PAF_NV21)
        return MERR_UNSUPPORTED_FORMAT;
    const int64_t F = zvt::sat_i32(f * 4096.0);
    if (F < 1 || src->i32Width < 1 || src->i32Height < 1 || !src->ppu8Plane[0] ||
        !src->ppu8Plane[1]) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    if (const uint32_t res = CreateCylinderImages(ppDst, ppMask, src->i32Width, src->i32Height,
                                                  hMem, src->u32PixelFormat))
        return res;
    MatrixToFixedQ12(m, R);
    *fr = {src, *ppDst, *ppMask, src->i32Width, src->i32Height, F};
    return MERR_NONE;
}

void project(const Frame& fr, const int32_t m[9], Axis axis) {
    // Destination lines around the cylinder (rows, or columns for a sweep along the width) and
    // the pixels along its axis; an odd count of lines leaves the last one untouched.
    const bool rows = axis == Axis::AlongHeight;
    const int32_t lines = rows ? fr.H : fr.W, along = rows ? fr.W : fr.H;
    const int32_t half = lines / 2;
    const int64_t U = -int64_t(along / 2) * kQ12 - 1;
    // Which matrix column multiplies the axis position and which the angle's sine.
    const int ax = rows ? 0 : 3, an = rows ? 3 : 0;
    for (int32_t line = 0; line < 2 * half; ++line) {
        int64_t A, B;
        cylinder_angle(int64_t(line) - half, fr.F, &A, &B);
        int64_t base[3];
        for (int k = 0; k < 3; ++k)
            base[k] = addw(addw(mulw(m[ax + k], U), mulw(m[an + k], A)), mulw(m[6 + k], B)) >> 12;
        for (int32_t p = 0; p < along; ++p) {
            const int64_t step = int64_t(p) + 1;
            const int64_t X = addw(base[0], mulw(m[ax], step));
            const int64_t Y = addw(base[1], mulw(m[ax + 1], step));
            const int64_t Z = addw(base[2], mulw(m[ax + 2], step));
            if (rows)
                sample(fr, X, Y, Z, p, line);
            else
                sample(fr, X, Y, Z, line, p);
        }
    }
}

}  // namespace

int32_t MPL_Project2CylinderVertNVnn(QimrImage** ppDst, QimrImage** ppMask, const QimrImage* src,
                                     const double* R, double f, MMemMgr hMem) {
    const uint32_t start = gettime();
    Frame fr;
    int32_t m[9];
    if (const uint32_t res = begin_projection(ppDst, ppMask, src, R, f, hMem, &fr, m))
        return int32_t(res);
    project(fr, m, Axis::AlongHeight);
    const uint32_t end = gettime();
    ZVT_LOGE("MPL_Project2CylinderVertNVnn cost %d ms", int32_t(end - start));
    return MERR_NONE;
}

int32_t MPL_Project2CylinderHorzNVnn(QimrImage** ppDst, QimrImage** ppMask, const QimrImage* src,
                                     const double* R, double f, MMemMgr hMem) {
    Frame fr;
    int32_t m[9];
    if (const uint32_t res = begin_projection(ppDst, ppMask, src, R, f, hMem, &fr, m))
        return int32_t(res);
    project(fr, m, Axis::AlongWidth);
    return MERR_NONE;
}
