// In-place colour and luminance adjustments: an unsharp mask on packed 4:2:2 luma, a three-gain
// dim of semi-planar 4:2:0 images, luma tables applied at once or faded in across a rectangle, and
// a logistic luminance curve. Rectangles are clipped to their image.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/luma_formats.h"
#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

using zvt::img::has_table_luma_plane;
using zvt::img::is_packed_422;

// A rectangle (null: the whole image) cut to the image; w or h is 0 when nothing is left.
struct Region {
    int32_t left, top, w, h;
};

Region clip_to_image(const QimrImage* img, const QimrRect* rect) {
    if (!rect) return {0, 0, std::max(img->i32Width, 0), std::max(img->i32Height, 0)};
    const int32_t l = std::max(rect->left, 0), t = std::max(rect->top, 0);
    const int32_t r = std::min(rect->right, img->i32Width), b = std::min(rect->bottom, img->i32Height);
    return {l, t, std::max(r - l, 0), std::max(b - t, 0)};
}

// Luma access of one row for the table operations: one byte per pixel, or every second byte.
struct LumaRow {
    uint8_t* p;
    int32_t step;
    uint8_t& operator[](int32_t x) const { return p[ptrdiff_t(x) * step]; }
};

LumaRow luma_row(QimrImage* img, int32_t x0, int32_t y) {
    uint8_t* row = img->ppu8Plane[0] + ptrdiff_t(y) * img->pi32Pitch[0];
    // Packed luma at the even bytes, or at the odd bytes for the U/V-first orders.
    const uint32_t f = img->u32PixelFormat;
    if (is_packed_422(f))
        return {row + ptrdiff_t(x0) * 2 + (zvt::img::packed_luma_at_odd_bytes(f) ? 1 : 0), 2};
    return {row + x0, 1};
}

uint32_t check_table_args(const QimrImage* image, const uint8_t* table) {
    if (!image || !table || !image->ppu8Plane[0]) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    return MERR_NONE;
}

uint32_t format_protect() {
    ZVT_LOGE("Color format protect!\n");
    return MERR_UNSUPPORTED_FORMAT;
}

void replace_rows(QimrImage* image, const uint8_t* table) {
    for (int32_t y = 0; y < image->i32Height; ++y) {
        const LumaRow r = luma_row(image, 0, y);
        for (int32_t x = 0; x < image->i32Width; ++x) r[x] = table[r[x]];
    }
}

// Ramp of a table across the region: the weight of a column (modes 0, 1) or a row (modes 2, 3) is
// its index times s = 2^23 / extent, a Q23 fraction. Modes 0 and 2 start at the table value,
// 1 and 3 at the unchanged luma.
void linear_rows(QimrImage* image, const Region& g, const uint8_t* table, int32_t mode) {
    const bool across = mode == 0 || mode == 1;
    const bool fromTable = mode == 0 || mode == 2;
    const uint32_t s = (1u << 23) / uint32_t(across ? g.w : g.h);
    const int32_t body = g.w & ~3;
    for (int32_t y = 0; y < g.h; ++y) {
        const LumaRow r = luma_row(image, g.left, g.top + y);
        for (int32_t x = 0; x < g.w; ++x) {
            const int64_t Y = r[x], T = table[r[x]];
            if (across && x >= body) {
                // The columns after the last group of four: the unsigned form, which can round
                // one below the signed one.
                const uint64_t near = uint64_t(fromTable ? T : Y), far = uint64_t(fromTable ? Y : T);
                const uint64_t mix = uint64_t(x) * far + uint64_t(g.w - x) * near;
                r[x] = uint8_t((mix * s) >> 23);
                continue;
            }
            const int64_t w = int64_t(across ? x : y) * s;
            r[x] = fromTable ? uint8_t(T + ((w * (Y - T)) >> 23)) : uint8_t(Y + ((w * (T - Y)) >> 23));
        }
    }
}

// Luma positions of the two pixels of a 4-byte group for the sharpen's (step, offset, order), or
// false for a combination no format uses.
bool pair_positions(int32_t step, int32_t offset, int32_t order, int32_t* first, int32_t* second) {
    const bool known = (step == 2 && (offset == 0 || offset == 1) && (order == 1 || order == 2)) ||
                       (step == 1 && offset == 0 && order == 1);
    if (!known) return false;
    *first = order == 1 ? offset : offset + step;
    *second = order == 1 ? offset + step : offset;
    return true;
}

bool aligned4(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3u) == 0; }

// Copies the width luma bytes of one packed row into dst in pixel order.
int32_t ExtractY_422Chunky(const uint8_t* src, int32_t width, uint8_t* dst, int32_t lumaStep,
                           int32_t lumaOffset, int32_t pairOrder) {
    if (!aligned4(src) || !aligned4(dst) || (width & 3)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    int32_t first, second;
    if (!pair_positions(lumaStep, lumaOffset, pairOrder, &first, &second)) return MERR_NONE;
    for (int32_t k = 0; k < width / 2; ++k) {
        dst[2 * k] = src[4 * k + first];
        dst[2 * k + 1] = src[4 * k + second];
    }
    return MERR_NONE;
}

// [1 4 6 4 1] / 16 over x = 2 .. width - 3.
void blur_row(const uint8_t* l, uint8_t* b, int32_t width) {
    if (width <= 4) return;
    for (int32_t x = 2; x < width - 2; ++x)
        b[x] = uint8_t((l[x - 2] + 4 * l[x - 1] + 6 * l[x] + 4 * l[x + 1] + l[x + 2]) >> 4);
}

struct SharpenFormat {
    int32_t step, offset, order;
};

bool sharpen_format(uint32_t f, SharpenFormat* p) {
    switch (f) {
        case QIMR_PAF_YUYV:
        case QIMR_PAF_YVYU: *p = {2, 0, 1}; return true;
        case QIMR_PAF_UYVY:
        case QIMR_PAF_VYUY: *p = {2, 1, 1}; return true;
        case QIMR_PAF_YUYV2:
        case QIMR_PAF_YVYU2: *p = {2, 0, 2}; return true;
        case QIMR_PAF_UYVY2:
        case QIMR_PAF_VYUY2: *p = {2, 1, 2}; return true;
        case QIMR_PAF_YYUV: *p = {1, 0, 1}; return true;
        default: return false;
    }
}

// A sample times its gain in single precision, truncated and saturated to a byte.
uint8_t dim_sample(uint8_t v, float gain) { return zvt::saturate_cast<uint8_t>(float(v) * gain); }

}  // namespace

int32_t Sharppen_422C(uint8_t* base, int32_t width, int32_t height, int32_t pitch, int32_t strength,
                      uint8_t* lumaRows[5], uint8_t* blurRows[5], int32_t lumaStep,
                      int32_t lumaOffset, int32_t pairOrder) {
    if (!base || !lumaRows || !blurRows) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    for (int k = 0; k < 5; ++k)
        if (!lumaRows[k] || !blurRows[k]) {
            ZVT_LOGE("The value should not be null.\n");
            return MERR_INVALID_PARAM;
        }
    int32_t first, second;
    if (!pair_positions(lumaStep, lumaOffset, pairOrder, &first, &second)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    if (height < 5 || width < 8) return MERR_NONE;
    auto row = [&](int32_t y) { return base + ptrdiff_t(y) * pitch; };
    auto load = [&](int32_t y) {
        const int32_t slot = y % 5;
        const int32_t res =
            ExtractY_422Chunky(row(y), width, lumaRows[slot], lumaStep, lumaOffset, pairOrder);
        if (res == MERR_NONE) blur_row(lumaRows[slot], blurRows[slot], width);
        return res;
    };
    for (int32_t y = 0; y < 4; ++y)
        if (const int32_t res = load(y)) return res;
    const int32_t t = 4 - strength / 25;
    for (int32_t y = 2; y < height - 2; ++y) {
        if (const int32_t res = load(y + 2)) return res;
        // The vertical blur goes over the slot of row y - 2, which no later row needs.
        uint8_t* v = blurRows[(y - 2) % 5];
        const uint8_t* b1 = blurRows[(y - 1) % 5];
        const uint8_t* b2 = blurRows[y % 5];
        const uint8_t* b3 = blurRows[(y + 1) % 5];
        const uint8_t* b4 = blurRows[(y + 2) % 5];
        for (int32_t x = 2; x < width - 2; ++x)
            v[x] = uint8_t((v[x] + 4 * b1[x] + 6 * b2[x] + 4 * b3[x] + b4[x]) >> 4);
        const uint8_t* l = lumaRows[y % 5];
        uint8_t* out = row(y);
        for (int32_t x = 2; x < width - 2; ++x) {
            const int32_t d = int32_t(l[x]) - int32_t(v[x]);
            if (d <= t && d >= -t) continue;
            // 10 x strength in 8-bit steps of the difference, floored.
            const int64_t boost = (int64_t(10) * strength * d) >> 8;
            const int64_t nv = std::clamp<int64_t>(l[x] + boost, 0, 255);
            out[4 * (x / 2) + ((x & 1) ? second : first)] = uint8_t(nv);
        }
    }
    return MERR_NONE;
}

int32_t MPL_Sharppen(QimrImage* image, const QimrRect* rect, int32_t strength, MMemMgr hMem) {
    if (strength == 0) return MERR_NONE;
    if (!image || !image->ppu8Plane[0]) {
        ZVT_LOGE("Protect error.\n");
        return MERR_INVALID_PARAM;
    }
    SharpenFormat sf;
    if (!sharpen_format(image->u32PixelFormat, &sf)) {
        ZVT_LOGE("unsupport pixel format for sharpen\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    const Region g = clip_to_image(image, rect);
    const int32_t w = g.w & ~3;
    if (g.h < 5 || w < 8) return MERR_NONE;
    uint8_t* blockL = static_cast<uint8_t*>(MMemAlloc(hMem, uint32_t(5 * w)));
    uint8_t* blockB = blockL ? static_cast<uint8_t*>(MMemAlloc(hMem, uint32_t(5 * w))) : nullptr;
    if (!blockB) {
        ZVT_LOGE("Alloc memory error. \n");
        if (blockL) MMemFree(hMem, blockL);
        return MERR_NO_MEMORY;
    }
    uint8_t* lumaRows[5];
    uint8_t* blurRows[5];
    for (int k = 0; k < 5; ++k) {
        lumaRows[k] = blockL + k * w;
        blurRows[k] = blockB + k * w;
    }
    uint8_t* base = image->ppu8Plane[0] + ptrdiff_t(g.top) * image->pi32Pitch[0] + 2 * ptrdiff_t(g.left);
    const int32_t res = Sharppen_422C(base, w, g.h, image->pi32Pitch[0], strength, lumaRows,
                                      blurRows, sf.step, sf.offset, sf.order);
    MMemFree(hMem, blockB);
    MMemFree(hMem, blockL);
    return res;
}

int32_t DimAdjust_420Plana(QimrImage* image, const QimrRect* rect, const float gains[3]) {
    if (!image || !gains) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const uint32_t f = image->u32PixelFormat;
    if (f != QIMR_PAF_NV12 && f != QIMR_PAF_NV21) return MERR_NONE;
    if (!image->ppu8Plane[0] || !image->ppu8Plane[1]) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const Region g = clip_to_image(image, rect);
    const int32_t p0 = image->pi32Pitch[0], p1 = image->pi32Pitch[1];
    uint8_t* luma = image->ppu8Plane[0] + ptrdiff_t(g.top) * p0 + g.left;
    const int32_t chromaCol = 2 * (g.left / 2);
    uint8_t* chroma = image->ppu8Plane[1] + ptrdiff_t(g.top / 2) * p1 + chromaCol;
    // The chroma plane holds height / 2 rows of width bytes: an odd width ends on a cut pair and
    // an odd height's last row has no chroma row.
    const int32_t chromaRows = image->i32Height / 2, rowBytes = image->i32Width;
    // An odd width also scales the pair of the last column, second byte included.
    const int32_t pairBytes = g.w + (g.w & 1);
    for (int32_t y = 0; y < g.h; y += 2) {
        for (int32_t r = y; r < std::min(y + 2, g.h); ++r) {
            uint8_t* l = luma + ptrdiff_t(r) * p0;
            for (int32_t x = 0; x < g.w; ++x) l[x] = dim_sample(l[x], gains[0]);
        }
        if (g.top / 2 + y / 2 >= chromaRows) continue;
        uint8_t* c = chroma + ptrdiff_t(y / 2) * p1;
        const int32_t bytes = std::min(pairBytes, rowBytes - chromaCol);
        for (int32_t x = 0; x < bytes; ++x) c[x] = dim_sample(c[x], gains[1 + (x & 1)]);
    }
    return MERR_NONE;
}

int32_t MPL_DimAdjust(QimrImage* image, const QimrRect* rect, const float gains[3],
                      MMemMgr /*hMem*/) {
    return DimAdjust_420Plana(image, rect, gains);
}

int32_t ColorReplace_Plana(QimrImage* image, const uint8_t table[256]) {
    if (const uint32_t bad = check_table_args(image, table)) return int32_t(bad);
    if (!has_table_luma_plane(image->u32PixelFormat)) return int32_t(format_protect());
    replace_rows(image, table);
    return MERR_NONE;
}

int32_t ColorReplace_422Chunky(QimrImage* image, const uint8_t table[256]) {
    if (const uint32_t bad = check_table_args(image, table)) return int32_t(bad);
    if (!is_packed_422(image->u32PixelFormat)) return int32_t(format_protect());
    replace_rows(image, table);
    return MERR_NONE;
}

int32_t ColorReplace(QimrImage* image, const uint8_t table[256]) {
    if (const uint32_t bad = check_table_args(image, table)) return int32_t(bad);
    if (has_table_luma_plane(image->u32PixelFormat)) return ColorReplace_Plana(image, table);
    if (is_packed_422(image->u32PixelFormat)) return ColorReplace_422Chunky(image, table);
    return int32_t(format_protect());
}

int32_t LinearColorChange_Plana(QimrImage* image, const QimrRect* rect, const uint8_t table[256],
                                int32_t mode) {
    if (const uint32_t bad = check_table_args(image, table)) return int32_t(bad);
    if (!has_table_luma_plane(image->u32PixelFormat)) return int32_t(format_protect());
    const Region g = clip_to_image(image, rect);
    if (mode < 0 || mode > 3 || g.w < 1 || g.h < 1) return MERR_NONE;
    linear_rows(image, g, table, mode);
    return MERR_NONE;
}

int32_t LinearColorChange_422Chunky(QimrImage* image, const QimrRect* rect,
                                    const uint8_t table[256], int32_t mode) {
    if (const uint32_t bad = check_table_args(image, table)) return int32_t(bad);
    if (!is_packed_422(image->u32PixelFormat)) return int32_t(format_protect());
    const Region g = clip_to_image(image, rect);
    if (mode < 0 || mode > 3 || g.w < 1 || g.h < 1) return MERR_NONE;
    linear_rows(image, g, table, mode);
    return MERR_NONE;
}

int32_t LinearColorChange(QimrImage* image, const QimrRect* rect, const uint8_t table[256],
                          int32_t mode) {
    if (const uint32_t bad = check_table_args(image, table)) return int32_t(bad);
    if (has_table_luma_plane(image->u32PixelFormat))
        return LinearColorChange_Plana(image, rect, table, mode);
    if (is_packed_422(image->u32PixelFormat))
        return LinearColorChange_422Chunky(image, rect, table, mode);
    return int32_t(format_protect());
}

int32_t MPL_LuminanceChange(QimrImage* image, double strength, MMemMgr /*hMem*/) {
    if (strength == 0.0) return MERR_NONE;
    if (!image || !image->ppu8Plane[0]) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // The curve's scale 1 / (1 - s) has no value at s = 1.
    if (strength == 1.0 || std::isnan(strength)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    // Q14 gains of the logistic curve f(x) = (u - s) / (1 - s), taken as f(x) / x.
    int32_t gain[256];
    const double A = 1.0 / (std::exp(-strength) + 1.0);
    const double B = 0.7310585786300049 - A;
    const double C = 1.0 / (1.0 - strength);
    for (int i = 6; i < 256; ++i) {
        const double x = i / 255.0;
        const double t = x * B + A;
        const double u = -std::log(1.0 / t - 1.0);
        gain[i] = zvt::sat_i32((u - strength) * C * 16384.0 / x + 0.5);
    }
    // The darkest entries are interpolated towards gain 1.0 at luma 0.
    gain[0] = 16384;
    gain[3] = int32_t((int64_t(gain[6]) + 16384 + 1) >> 1);
    gain[1] = int32_t((int64_t(gain[3]) + 32768 + 2) / 3);
    gain[2] = int32_t((2 * int64_t(gain[3]) + 16384 + 2) / 3);
    gain[4] = int32_t((2 * int64_t(gain[3]) + gain[6] + 2) / 3);
    gain[5] = int32_t((int64_t(gain[3]) + 2 * int64_t(gain[6]) + 2) / 3);
    uint8_t lut[256];
    for (int v = 0; v < 256; ++v) lut[v] = uint8_t(std::clamp<int64_t>((int64_t(gain[v]) * v) >> 14, 0, 255));
    const int64_t bytes = int64_t(std::max(image->pi32Pitch[0], 0)) * std::max(image->i32Height, 0);
    uint8_t* p = image->ppu8Plane[0];
    for (int64_t i = 0; i < bytes; ++i) p[i] = lut[p[i]];
    return MERR_NONE;
}
