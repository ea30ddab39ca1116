// The 200 x 200 grey face patch: cut from the input image in 16.16 steps with a 3 x 3 box mean,
// turned by quarter turns and by the roll angle, and the point maps between patch and image.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "face/outline/outline_internal.h"
#include "platform/fixed_point.h"

namespace {

// Moves pixels and points between the input image, the patch and its turned copies. norm_face gets
// its square from patch_square, resamples it and reports the square and scale that norm_points and
// norm_pointsback need to convert coordinates. rota_img and rota_shape handle quarter turns by
// code; get_rotamat supplies the matrix that affine_image and affine_shape share for arbitrary
// angles. FotImage rows are packed at their width, while input images carry their own pitch. State
// passes only through arguments.
bool has_pixels(const FotImage* im) { return im && im->pData && im->i32Width > 0 && im->i32Height > 0; }

uint8_t* row8(const FotImage* im, int32_t y) {
    return static_cast<uint8_t*>(im->pData) + size_t(y) * size_t(im->i32Width);
}

[[maybe_unused]] int32_t clamp_i32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Grey value of a pixel in one of the readable formats.
template <int kFormat>
inline int grey_at(const uint8_t* row, int64_t x) {
    // The weights add up to 1024, so the shift by 10 keeps white at 255. Bytes are read in the
    // order blue, green, red.
    if constexpr (kFormat == QIMR_PAF_BGR888)
        return (117 * row[3 * x] + 601 * row[3 * x + 1] + 306 * row[3 * x + 2]) >> 10;
    else if constexpr (kFormat == QIMR_PAF_YUYV)
        return row[2 * x];
    else
        return row[x];
}

// Source start and step are in 16.16 pixels; the d fields are patch pixels, with dx0, dy0 matching
// the source start.
struct Resample {
    const FotInputImage* img;
    FotImage* patch;
    int64_t sx0, sy0, stepx, stepy;
    int32_t dx0, dy0, dx1, dy1;
};

template <int kFormat>
void resample(const Resample& r) {
    const int64_t W = r.img->i32Width, H = r.img->i32Height, pitch = r.img->i32Pitch;
    // Rows and columns end at dy1 - 2 and dx1 - 2 inclusive, the same limits norm_face reports as
    // the crop.
    for (int32_t y = r.dy0; y <= r.dy1 - 2; ++y) {
        // Adding 0x8000 rounds to the nearest source pixel. With a start of 10 and a step of 1.5,
        // the third step lands on 14.5 and reads pixel 15.
        const int64_t ys = (r.sy0 + 0x8000 + int64_t(y - r.dy0) * r.stepy) >> 16;
        uint8_t* d = row8(r.patch, y);
        for (int32_t x = r.dx0; x <= r.dx1 - 2; ++x) {
            const int64_t xs = (r.sx0 + 0x8000 + int64_t(x - r.dx0) * r.stepx) >> 16;
            // The 3 x 3 mean needs a neighbour on every side, so centres on the image border give
            // 0.
            if (xs < 1 || xs > W - 2 || ys < 1 || ys > H - 2) {
                d[x] = 0;
                continue;
            }
            int sum = 0;
            for (int64_t j = -1; j <= 1; ++j) {
                const uint8_t* s = r.img->pu8Plane + (ys + j) * pitch;
                sum += grey_at<kFormat>(s, xs - 1) + grey_at<kFormat>(s, xs) + grey_at<kFormat>(s, xs + 1);
            }
            d[x] = zvt::clamp_u8(sum / 9);
        }
    }
}

}  // namespace

namespace zvt::fot {

void patch_square(int32_t l, int32_t t, int32_t w, int32_t h, int32_t bTracked, int32_t code, int32_t sq[4]) {
    const int32_t s = clamp_i32((int64_t(w) + int64_t(h)) / 2);
    int32_t left = l, top = t, side = s;
    if (!bTracked && code >= 1 && code <= 4) {
        // The side grows by 1.6 and the corner moves back by o to make room around the face. For s
        // = 150, s / 4 is 37 in integers, o becomes 39 and the side 240. The code only varies one
        // axis of the shift, by 0.9 or 1.1.
        const int32_t o = zvt::sat_i32(double(float(s / 4) * 1.6f) / 1.5);
        switch (code) {
            case 1: left = clamp_i32(int64_t(l) - o); top = zvt::sat_i32(t + -0.9 * o); break;
            case 4: left = clamp_i32(int64_t(l) - o); top = zvt::sat_i32(t + -1.1 * o); break;
            case 2: left = zvt::sat_i32(l + -0.9 * o); top = clamp_i32(int64_t(t) - o); break;
            default: left = zvt::sat_i32(l + -1.1 * o); top = clamp_i32(int64_t(t) - o); break;
        }
        side = zvt::sat_i32(float(s) * 1.6f);
    }
    sq[0] = left;
    sq[1] = top;
    sq[2] = side;
    sq[3] = side;
}

}  // namespace zvt::fot

extern "C" {

int32_t norm_face(FotImage* pPatch, const FotInputImage* pImage, int32_t l, int32_t t, int32_t w, int32_t h,
                  int32_t, int32_t* pi32Square, float* pfScale, int32_t bTracked, int32_t code, int32_t* pi32Crop) {
    if (!pImage) return FOT_ERR_IMAGE;
    if (!has_pixels(pPatch) || !pi32Square || !pfScale || !pi32Crop) return FOT_ERR_NULL_TRACKER;
    int32_t sq[4];
    zvt::fot::patch_square(l, t, w, h, bTracked, code, sq);
    // A square of no pixels has no scale.
    if (sq[2] < 1) return FOT_ERR_NULL_TRACKER;
    const int32_t Wp = pPatch->i32Width, Hp = pPatch->i32Height;
    const int32_t left = sq[0], top = sq[1], side = sq[2];
    // Parts of the square outside the image are not visited by the resampler, so they keep this 0.
    std::memset(pPatch->pData, 0, size_t(Wp) * size_t(Hp));
    Resample r{};
    r.img = pImage;
    r.patch = pPatch;
    r.stepx = (int64_t(side) << 16) / Wp;
    r.stepy = (int64_t(side) << 16) / Hp;
    // Square, scale and crop are written before the plane and format are checked, so they can be
    // filled even when FOT_ERR_IMAGE is returned.
    std::memcpy(pi32Square, sq, sizeof sq);
    const float scale = float(Wp) / float(side);
    *pfScale = scale;

    const int64_t ex = std::min<int64_t>(side, int64_t(pImage->i32Width) - left);
    const int64_t ey = std::min<int64_t>(side, int64_t(pImage->i32Height) - top);
    // A square that starts left of or above the image reads from source 0 and begins further into
    // the patch instead. With left = -40, side = 400 and Wp = 200 the scale is 0.5 and dx0 is 20.
    r.sx0 = left >= 0 ? int64_t(left) << 16 : 0;
    r.sy0 = top >= 0 ? int64_t(top) << 16 : 0;
    r.dx0 = zvt::sat_i32(std::floor(scale * float(std::max<int64_t>(-int64_t(left), 0))));
    r.dy0 = zvt::sat_i32(std::floor(scale * float(std::max<int64_t>(-int64_t(top), 0))));
    r.dx1 = std::min(zvt::sat_i32(std::floor(scale * float(ex) + 0.5f)), Wp);
    r.dy1 = std::min(zvt::sat_i32(std::floor(scale * float(ey) + 0.5f)), Hp);
    pi32Crop[0] = r.dx0;
    pi32Crop[1] = r.dy0;
    pi32Crop[2] = r.dx1 - 2;
    pi32Crop[3] = r.dy1 - 2;
    if (!pImage->pu8Plane) return FOT_ERR_IMAGE;
    switch (pImage->u32PixelFormat) {
        case QIMR_PAF_BGR888: resample<QIMR_PAF_BGR888>(r); break;
        case QIMR_PAF_YUYV: resample<QIMR_PAF_YUYV>(r); break;
        // These formats begin with a full-size plane of one brightness byte per pixel, so they can
        // share the grey reader.
        case QIMR_PAF_I420:
        case QIMR_PAF_YV12:
        case QIMR_PAF_GRAY:
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21: resample<QIMR_PAF_GRAY>(r); break;
        default: return FOT_ERR_IMAGE;
    }
    return FOT_OK;
}

// Code 2 turns clockwise, 3 anticlockwise and 4 by half a turn; another code leaves pDst as it
// was. The two images must not share pixels, since sources would be overwritten before they are
// read.
int32_t rota_img(FotImage* pDst, const FotImage* pSrc, int32_t code) {
    if (!has_pixels(pDst) || !has_pixels(pSrc)) return 0;
    const int32_t n = pSrc->i32Width;
    // Square images of one side only.
    if (pSrc->i32Height != n || pDst->i32Width != n || pDst->i32Height != n) return 0;
    for (int32_t y = 0; y < n; ++y) {
        uint8_t* d = row8(pDst, y);
        for (int32_t x = 0; x < n; ++x) {
            switch (code) {
                case 2: d[x] = row8(pSrc, n - 1 - x)[y]; break;
                case 3: d[x] = row8(pSrc, x)[n - 1 - y]; break;
                case 4: d[x] = row8(pSrc, n - 1 - y)[n - 1 - x]; break;
                default: return 0;
            }
        }
    }
    return 0;
}

int32_t rota_shape(QimrPointF* pDst, const QimrPointF* pSrc, int32_t n, int32_t W, int32_t H, int32_t code) {
    if (!pDst || !pSrc || n < 1) return FOT_ERR_NO_START_POINTS;
    const float fw = float(W), fh = float(H);
    for (int32_t i = 0; i < n; ++i) {
        // The copy lets pDst and pSrc be the same array. Turns run opposite to rota_img for the
        // same code: with W = 200, code 2 takes (30, 50) to (50, 170).
        const QimrPointF p = pSrc[i];
        switch (code) {
            case 2: pDst[i] = {p.y, fw - p.x}; break;
            case 3: pDst[i] = {fh - p.y, p.x}; break;
            case 4: pDst[i] = {fw - p.x, fh - p.y}; break;
            default: return 0;
        }
    }
    return 0;
}

int32_t get_rotamat(float a, int32_t w, int32_t h, float* m) {
    if (!m) return -1;
    const float c = float(std::cos(double(a))), s = float(std::sin(double(a)));
    const float fw = float(w), fh = float(h);
    m[0] = c;
    m[1] = -s;
    // The offsets keep the centre (w / 2, h / 2) fixed, so the image turns about its middle rather
    // than its corner.
    m[2] = (fw + (-c * fw + fh * s)) * 0.5f;
    m[3] = s;
    m[4] = c;
    m[5] = (fh + (-c * fh - s * fw)) * 0.5f;
    return 0;
}

int32_t affine_image(FotImage* pDst, const FotImage* pSrc, const float* m) {
    if (!pDst || !pDst->pData || !pSrc || !pSrc->pData || !m) return -1;
    // The matrix maps destination to source positions. Only m[0], m[1], m[2] and m[5] are read,
    // which relies on the form get_rotamat builds, where m[4] = m[0] and m[3] = -m[1].
    const int64_t C = zvt::saturate_cast<int32_t>(m[0] * 65536.0f);
    const int64_t S = zvt::saturate_cast<int32_t>(m[1] * -65536.0f);
    const int64_t X0 = zvt::saturate_cast<int32_t>(m[2] * 65536.0f);
    const int64_t Y0 = zvt::saturate_cast<int32_t>(m[5] * 65536.0f);
    const int64_t sw = pSrc->i32Width, sh = pSrc->i32Height;
    for (int32_t y = 0; y < pDst->i32Height; ++y) {
        uint8_t* d = row8(pDst, y);
        int64_t sx = X0 - S * y, sy = Y0 + C * y;
        for (int32_t x = 0; x < pDst->i32Width; ++x, sx += C, sy += S) {
            const int64_t xi = sx >> 16, yi = sy >> 16;
            // Interpolation also reads the next column and row, so positions in the last ones
            // count as outside and give 0.
            if (sx < 0 || sy < 0 || xi >= sw - 1 || yi >= sh - 1) {
                d[x] = 0;
                continue;
            }
            const int64_t fx = sx - (xi << 16), fy = sy - (yi << 16);
            const uint8_t* r0 = row8(pSrc, int32_t(yi)) + xi;
            const uint8_t* r1 = r0 + sw;
            const int64_t top = (65536 - fx) * r0[0] + fx * r0[1];
            const int64_t bottom = (65536 - fx) * r1[0] + fx * r1[1];
            // Two 16-bit weights multiply, hence the shift by 32. Halfway between 10, 20 above and
            // 30, 40 below the result is 25.
            d[x] = uint8_t(std::clamp<int64_t>(((65536 - fy) * top + fy * bottom) >> 32, 0, 255));
        }
    }
    return 0;
}

// With the matrix given to affine_image, this takes points on the turned image back to the source
// image.
int32_t affine_shape(QimrPointF* pDst, const QimrPointF* pSrc, int32_t n, const float* m) {
    if (!pDst || !pSrc || !m || n <= 0) return -1;
    for (int32_t i = 0; i < n; ++i) {
        const QimrPointF p = pSrc[i];
        pDst[i] = {m[0] * p.x + m[1] * p.y + m[2], m[3] * p.x + m[4] * p.y + m[5]};
    }
    return 0;
}

// The scale is patch pixels per image pixel and must not be 0. With scale 0.5 and left 100, patch
// x = 40 becomes 180.
int32_t norm_points(const QimrPointF* pPatchPts, QimrPointF* pImagePts, int32_t n, int32_t left, int32_t top,
                    float scale) {
    if (!pPatchPts || !pImagePts || n < 1) return 1;
    const float fl = float(left), ft = float(top);
    for (int32_t i = 0; i < n; ++i) {
        const QimrPointF p = pPatchPts[i];
        pImagePts[i] = {p.x / scale + fl, p.y / scale + ft};
    }
    return 0;
}

// This is the inverse of norm_points for the same left, top and scale: image x = 180 returns to
// 40.
int32_t norm_pointsback(const QimrPointF* pImagePts, QimrPointF* pPatchPts, int32_t n, int32_t left, int32_t top,
                        float scale) {
    if (!pImagePts || !pPatchPts || n < 1) return 1;
    const float fl = float(left), ft = float(top);
    for (int32_t i = 0; i < n; ++i) {
        const QimrPointF q = pImagePts[i];
        pPatchPts[i] = {(q.x - fl) * scale, (q.y - ft) * scale};
    }
    return 0;
}

void init_points(QimrPointF* pDst, const QimrPointF* pSrc, int32_t n) {
    // memmove allows the two arrays to overlap; bad arguments leave pDst unchanged.
    if (pDst && pSrc && n >= 1) std::memmove(pDst, pSrc, sizeof(QimrPointF) * size_t(n));
}

int32_t bgr2gray(FotImage* pDst, const FotInputImage* pSrc) {
    if (!pDst || !pDst->pData || !pSrc || !pSrc->pu8Plane) return -1;
    if (pSrc->u32PixelFormat != QIMR_PAF_BGR888) return -2;
    // The loops follow the size of pDst, so pSrc must be at least as wide and high.
    for (int32_t y = 0; y < pDst->i32Height; ++y) {
        const uint8_t* s = pSrc->pu8Plane + int64_t(y) * pSrc->i32Pitch;
        uint8_t* d = row8(pDst, y);
        for (int32_t x = 0; x < pDst->i32Width; ++x) d[x] = uint8_t(grey_at<QIMR_PAF_BGR888>(s, x));
    }
    return 0;
}

void ClipImageROI(FotImage* pDst, const FotImage* pSrc, int32_t x0, int32_t y0) {
    if (!pDst || !pSrc || !pDst->pData || !pSrc->pData) {
        std::fputs("Images are not correct when clipping...\n", stdout);
        std::fflush(stdout);
        return;
    }
    for (int32_t r = 0; r < pDst->i32Height; ++r) {
        uint8_t* d = row8(pDst, r);
        // Offsets may be negative or run past the source; such pixels become 0. With x0 = -3 the
        // first three columns are 0, and 64-bit sums keep large offsets from overflowing.
        const int64_t y = int64_t(y0) + r;
        for (int32_t c = 0; c < pDst->i32Width; ++c) {
            const int64_t x = int64_t(x0) + c;
            d[c] = (x >= 0 && x < pSrc->i32Width && y >= 0 && y < pSrc->i32Height) ? row8(pSrc, int32_t(y))[x] : 0;
        }
    }
}

}  // extern "C"
