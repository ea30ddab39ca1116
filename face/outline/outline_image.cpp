// The tracker's own image type: creation over a memory manager, headers laid over caller blocks,
// the one-dimensional filter and the blur built on it, three smoothings and three resizers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "face/outline/outline_internal.h"
#include "platform/fixed_point.h"
#include "zvt_platform.h"

namespace {

// Codes other than 1, 2 and 3 count as one byte per pixel, so a new wide type must be added here
// or CreateImage reserves too little.
size_t pixel_bytes(int32_t type) {
    if (type == 1) return 2;
    if (type == 2 || type == 3) return 4;
    return 1;
}

// Pixels start right behind the header in the same block, which is why freeing the header pointer
// frees the pixels too.
uint8_t* header_end(void* block) { return static_cast<uint8_t*>(block) + sizeof(FotImage); }

bool has_pixels(const FotImage* im) { return im && im->pData && im->i32Width > 0 && im->i32Height > 0; }

// Rows are packed without padding and a pixel is taken as one byte, so this does not suit 16-bit
// or 32-bit images. The caller keeps y within the height.
uint8_t* row8(const FotImage* im, int32_t y) {
    return static_cast<uint8_t*>(im->pData) + size_t(y) * size_t(im->i32Width);
}

// A null block is still stored in *pp, so the caller sees a null image instead of a stale pointer.
// Sizes are not checked here: the block must hold the header plus the pixels, and the pixel bytes
// keep what they held.
void lay_header(FotImage** pp, void* block, int32_t w, int32_t h) {
    if (!pp) return;
    *pp = static_cast<FotImage*>(block);
    if (!block) return;
    FotImage* im = *pp;
    im->i32Width = w;
    im->i32Height = h;
    im->pData = header_end(block);
}

// GBK bytes of the blur's three messages.
constexpr char kBadFilter[] =
    "\xca\xe4\xc8\xeb\xb5\xc4\xc2\xcb\xb2\xa8\xc6\xf7\xd3\xd0\xce\xf3\xa3\xac\xc7\xeb\xbc\xec\xb2\xe9!";
constexpr char kBadInput[] = "\xca\xe4\xc8\xeb\xcd\xbc\xcf\xf1\xd3\xd0\xce\xf3\xa3\xac\xc7\xeb\xbc\xec\xb2\xe9!";
constexpr char kBadOutput[] = "\xca\xe4\xb3\xf6\xcd\xbc\xcf\xf1\xd3\xd0\xce\xf3\xa3\xac\xc7\xeb\xbc\xec\xb2\xe9!";

void print_line(const char* s) {
    std::fputs(s, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A destination with a zero side passes: the resizers then write no pixel and report success.
bool bad_resize_args(const FotImage* dst, const FotImage* src) {
    if (!src || !dst || !src->pData || !dst->pData) return true;
    if (src->i32Width < 0 || src->i32Height < 0 || dst->i32Width < 0 || dst->i32Height < 0) return true;
    // An empty source has no pixel to pick for a non-empty destination.
    if ((src->i32Width == 0 || src->i32Height == 0) && dst->i32Width > 0 && dst->i32Height > 0) return true;
    return false;
}

}  // namespace

extern "C" {

FotImage* CreateImage(MMemMgr hMemMgr, int32_t w, int32_t h, int32_t type) {
    if (w <= 0 || h <= 0 || type < 0) return nullptr;
    // Even two sides of 2^31 - 1 at four bytes a pixel stay just under 2^64, so the product cannot
    // wrap before the check below.
    const uint64_t pixels = uint64_t(w) * uint64_t(h) * pixel_bytes(type);
    const uint64_t total = pixels + sizeof(FotImage);
    // MMemAlloc is given a 32-bit size, and the cast would cut a larger total down: 40000 x 40000
    // at four bytes is 6.4e9 bytes and yields null.
    if (total > 0xFFFFFFFFu) return nullptr;
    void* block = MMemAlloc(hMemMgr, uint32_t(total));
    if (!block) return nullptr;
    FotImage* im = nullptr;
    lay_header(&im, block, w, h);
    // The filters leave the margins of their target unwritten; zeroing gives those pixels a
    // defined value.
    std::memset(im->pData, 0, size_t(pixels));
    return im;
}

// Leaves the caller's pointer as it is, unlike ReleaseImageChar, which nulls it and so turns a
// second call into a no-op.
void ReleaseImage(MMemMgr hMemMgr, FotImage* pImage) {
    if (pImage) MMemFree(hMemMgr, pImage);
}

void ReleaseImageChar(MMemMgr hMemMgr, FotImage** ppImage) {
    if (!ppImage || !*ppImage) return;
    MMemFree(hMemMgr, *ppImage);
    *ppImage = nullptr;
}

void setImageChar(FotImage** ppImage, void* pBlock, int32_t w, int32_t h) { lay_header(ppImage, pBlock, w, h); }

void setImage(FotImage** ppImage, void* pBlock, int32_t w, int32_t h) { lay_header(ppImage, pBlock, w, h); }

// A dir of 0 filters along rows, any other value along columns. Both images must be 8-bit and of
// equal size, and must not share pixels, since later pixels would read neighbours already
// overwritten. Bad arguments return silently with pDst unchanged.
void Filter1D(FotImage* pDst, const FotImage* pSrc, const int32_t* k, int32_t n, int32_t dir) {
    if (!k || n < 0 || !has_pixels(pSrc) || !pDst || !pDst->pData || pDst->i32Width <= 0 ||
        pDst->i32Height <= 0)
        return;
    if (pDst->i32Width != pSrc->i32Width || pDst->i32Height != pSrc->i32Height) return;
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += k[i];
    if (sum == 0) return;  // the kernel must not sum to 0
    // The window starts half pixels before x, so half pixels at both ends of a line are skipped
    // and keep their old value. For n = 3 and n = 4 half is 1, and the longer window reaches one
    // pixel further right.
    const int32_t w = pSrc->i32Width, h = pSrc->i32Height, half = (n - 1) / 2;
    if (dir == 0) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* s = row8(pSrc, y);
            uint8_t* d = row8(pDst, y);
            for (int32_t x = half; x < w - half; ++x) {
                int64_t acc = 0;
                // The bound on w matters for an even n: at the last x the final tap would fall on
                // column w. The divisor stays the full kernel sum.
                for (int32_t i = 0; i < n && x - half + i < w; ++i) acc += int64_t(k[i]) * s[x - half + i];
                // Integer division drops the fraction: the kernel 1, 3, 1 over 10, 20, 40 gives
                // 110 / 5 = 22.
                d[x] = uint8_t(acc / sum);
            }
        }
    } else {
        for (int32_t y = half; y < h - half; ++y) {
            uint8_t* d = row8(pDst, y);
            for (int32_t x = 0; x < w; ++x) {
                int64_t acc = 0;
                for (int32_t i = 0; i < n && y - half + i < h; ++i)
                    acc += int64_t(k[i]) * row8(pSrc, y - half + i)[x];
                d[x] = uint8_t(acc / sum);
            }
        }
    }
}

void GaussBlur(FotImage* pDst, const FotImage* pSrc, const int32_t* k, int32_t n) {
    if (!k || n < 0) return print_line(kBadFilter);
    if (!has_pixels(pSrc)) return print_line(kBadInput);
    if (!pDst || pDst->i32Width <= 0 || pDst->i32Height <= 0 || pDst->i32Width != pSrc->i32Width ||
        pDst->i32Height != pSrc->i32Height)
        return print_line(kBadOutput);
    // Going through a third image keeps the second pass from reading its own output, and lets pDst
    // and pSrc be the same image. Columns skipped by the first pass are 0 in it.
    FotImage* tmp = CreateImage(nullptr, pSrc->i32Width, pSrc->i32Height, FOT_IMAGE_U8);
    if (!tmp) return;
    Filter1D(tmp, pSrc, k, n, 0);
    Filter1D(pDst, tmp, k, n, 1);
    ReleaseImage(nullptr, tmp);
}

int32_t smooth_img(FotImage* pDst, FotImage* pSrc, int32_t mode) {
    if (!has_pixels(pDst) || !has_pixels(pSrc)) return FOT_ERR_IMAGE;
    // A size mismatch is reported as success, with neither image touched.
    if (pDst->i32Width != pSrc->i32Width || pDst->i32Height != pSrc->i32Height) return FOT_OK;
    const int32_t w = pSrc->i32Width, h = pSrc->i32Height;
    // Modes 1 and 2 take the mean and the median of the 3 x 3 neighbourhood; the one-pixel border
    // of pDst is not written.
    if (mode == 1 || mode == 2) {
        for (int32_t y = 1; y < h - 1; ++y)
            for (int32_t x = 1; x < w - 1; ++x) {
                uint8_t v[9];
                int32_t sum = 0, i = 0;
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx) sum += v[i++] = row8(pSrc, y + dy)[x + dx];
                if (mode == 1) {
                    row8(pDst, y)[x] = uint8_t(sum / 9);
                } else {
                    // Only the fifth smallest of the nine values has to land in place, so a
                    // partial sort is enough for the median.
                    std::nth_element(v, v + 4, v + 9);
                    row8(pDst, y)[x] = v[4];
                }
            }
    } else if (mode == 3) {
        // The result of mode 3 ends in pSrc, while pDst holds the row pass. That pass skips the
        // first and last column of pDst, and the second one reads them, so what the caller left
        // there matters.
        Filter1D(pDst, pSrc, zvt::fot::kSmoothKernel, 3, 0);
        Filter1D(pSrc, pDst, zvt::fot::kSmoothKernel, 3, 1);
    }
    return FOT_OK;
}

int32_t ResizeImageChar(FotImage* pDst, const FotImage* pSrc) {
    if (bad_resize_args(pDst, pSrc)) return -1;
    const float rx = float(pSrc->i32Width) / float(pDst->i32Width);
    const float ry = float(pSrc->i32Height) / float(pDst->i32Height);
    for (int32_t y = 0; y < pDst->i32Height; ++y) {
        // Rounding to the nearest pixel can land one past the last one when enlarging.
        const int32_t ys = std::min(zvt::sat_i32(std::floor(double(float(y) * ry) + 0.5)), pSrc->i32Height - 1);
        uint8_t* d = row8(pDst, y);
        const uint8_t* s = row8(pSrc, ys);
        for (int32_t x = 0; x < pDst->i32Width; ++x) {
            // Enlarging 2 columns to 4 gives rx = 0.5 and picks columns 0, 1, 1, 1; the last x
            // computes 2 and is clamped.
            const int32_t xs = std::min(zvt::sat_i32(std::floor(double(float(x) * rx) + 0.5)), pSrc->i32Width - 1);
            d[x] = s[xs];
        }
    }
    return 0;
}

// Copies 4-byte pixels whole, rounding the source position down: 2 columns enlarged to 4 pick 0,
// 0, 1, 1.
int32_t ResizeImage(FotImage* pDst, const FotImage* pSrc) {
    if (bad_resize_args(pDst, pSrc)) return -1;
    const float rx = float(pSrc->i32Width) / float(pDst->i32Width);
    const float ry = float(pSrc->i32Height) / float(pDst->i32Height);
    const uint32_t* s = static_cast<const uint32_t*>(pSrc->pData);
    uint32_t* d = static_cast<uint32_t*>(pDst->pData);
    for (int32_t y = 0; y < pDst->i32Height; ++y) {
        const int32_t ys = std::min(zvt::sat_i32(std::floor(float(y) * ry)), pSrc->i32Height - 1);
        for (int32_t x = 0; x < pDst->i32Width; ++x) {
            const int32_t xs = std::min(zvt::sat_i32(std::floor(float(x) * rx)), pSrc->i32Width - 1);
            d[size_t(y) * size_t(pDst->i32Width) + size_t(x)] = s[size_t(ys) * size_t(pSrc->i32Width) + size_t(xs)];
        }
    }
    return 0;
}

int32_t ResizeImageBili(FotImage* pDst, const FotImage* pSrc) {
    if (bad_resize_args(pDst, pSrc)) return -1;
    const float rx = float(pSrc->i32Width) / float(pDst->i32Width);
    const float ry = float(pSrc->i32Height) / float(pDst->i32Height);
    const float* S = static_cast<const float*>(pSrc->pData);
    float* D = static_cast<float*>(pDst->pData);
    const int32_t sw = pSrc->i32Width, sh = pSrc->i32Height;
    auto at = [&](int32_t yy, int32_t xx) { return double(S[size_t(yy) * size_t(sw) + size_t(xx)]); };
    for (int32_t y = 0; y < pDst->i32Height; ++y) {
        const float fy = float(y) * ry;
        const int32_t y0 = std::min(zvt::sat_i32(std::floor(fy)), sh - 1);
        // On the last row the lower neighbour is the row itself, which keeps the read inside the
        // image and makes the blend return that row's value.
        const int32_t y1 = y0 < sh - 1 ? y0 + 1 : y0;
        const double a = double(fy) - double(y0);
        for (int32_t x = 0; x < pDst->i32Width; ++x) {
            const float fx = float(x) * rx;
            const int32_t x0 = std::min(zvt::sat_i32(std::floor(fx)), sw - 1);
            const int32_t x1 = x0 < sw - 1 ? x0 + 1 : x0;
            const double b = double(fx) - double(x0);
            // Blends vertically by a in both columns, then horizontally by b. Between 10 and 20 on
            // one row, b = 0.5 gives 15.
            const double v = (1 - b) * ((1 - a) * at(y0, x0) + a * at(y1, x0)) + b * ((1 - a) * at(y0, x1) + a * at(y1, x1));
            D[size_t(y) * size_t(pDst->i32Width) + size_t(x)] = float(v);
        }
    }
    return 0;
}

}  // extern "C"
