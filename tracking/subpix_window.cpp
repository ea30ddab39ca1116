// The flow's window sampler: bilinear q14 samples of an 8-bit image, with bands of replicated
// border pixels where the window leaves the image.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/fixed_point.h"
#include "tracking/lk_internal.h"
#include "tracking/lk_sample_rows.h"
#include "zvt_tracking.h"

namespace {

constexpr int32_t kOne = 16384;  // 1.0 in q14

}  // namespace

extern "C" {

int32_t icmGetRectSubPix_8u_C1R(const uint8_t* src, int32_t srcStep, cmSize srcSize, int32_t* dst,
                                int32_t dstStepBytes, int32_t winW, int32_t winH, float cx,
                                float cy) {
    const int32_t width = srcSize.i32Width, height = srcSize.i32Height;
    if (!src || !dst || width < 1 || height < 1 || winW < 1 || winH < 1) return CM_ERR_NULL;
    const float fx = cx - float((winW - 1) >> 1);
    const float fy = cy - float((winH - 1) >> 1);
    const int32_t ix = zvt::sat_i32(fx), iy = zvt::sat_i32(fy);
    // q14 fractions toward zero: negative for a corner in (-1, 0).
    const int32_t a = zvt::sat_i32((fx - float(ix)) * float(kOne));
    const int32_t b = zvt::sat_i32((fy - float(iy)) * float(kOne));
    const int32_t w11 = ZVT_QJ_Mul(a, b);
    const int32_t w01 = a - w11;
    const int32_t w10 = b - w11;
    const int32_t w00 = (kOne - b) - w01;
    auto drow = [&](int32_t y) {
        return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(dst) + int64_t(y) * dstStepBytes);
    };
    auto srow = [&](int64_t y) { return src + y * srcStep; };

    const int64_t x0 = ix, y0 = iy;
    if (x0 >= 0 && x0 + winW < width && y0 >= 0 && y0 + winH < height) {
        // The destination step is whole samples wherever the flow calls this.
        if (dstStepBytes % int32_t(sizeof(int32_t)) == 0) {
            zvt::lk::sample_rows(srow(y0) + x0, srcStep, dst, dstStepBytes / int32_t(sizeof(int32_t)), winW, winH,
                                 zvt::lk::BilinearWeights{w00, w01, w10, w11});
            return 0;
        }
        for (int32_t y = 0; y < winH; ++y) {
            const uint8_t* s0 = srow(y0 + y) + x0;
            zvt::lk::sample_row_c(s0, s0 + srcStep, drow(y), winW, zvt::lk::BilinearWeights{w00, w01, w10, w11});
        }
        return 0;
    }

    // Bands: columns [0, rx) repeat column 0, [rw, winW) column width - 1; rows [0, ry) repeat
    // row 0, rows from rh on row height - 1; the middle is bilinear.
    const int32_t rx = x0 < 0 ? int32_t(std::min<int64_t>(-x0, winW)) : 0;
    const int32_t rw = x0 + winW >= width ? int32_t(std::max<int64_t>(0, width - 1 - x0)) : winW;
    const int32_t ry = y0 < 0 ? int32_t(std::min<int64_t>(-y0, winH)) : 0;
    const int32_t rh = y0 + winH >= height ? int32_t(std::max<int64_t>(0, height - 1 - y0)) : winH;
    const int32_t last_col = width - 1;

    // A band row samples one source row, interpolating along x only.
    auto band_row = [&](const uint8_t* s, int32_t* d) {
        for (int32_t x = 0; x < rx; ++x) d[x] = int32_t(s[0]) << 14;
        for (int32_t x = rx; x < rw; ++x) {
            const uint8_t* p = s + x0 + x;
            d[x] = ZVT_QJ_Mul(int32_t(p[0]) << 14, w00 + w10) + ZVT_QJ_Mul(int32_t(p[1]) << 14, w01 + w11);
        }
        for (int32_t x = std::max(rw, rx); x < winW; ++x) d[x] = int32_t(s[last_col]) << 14;
    };
    const size_t row_bytes = sizeof(int32_t) * size_t(winW);

    for (int32_t y = 0; y < ry; ++y) {
        if (y == 0) {
            band_row(srow(0), drow(0));
        } else {
            std::memcpy(drow(y), drow(y - 1), row_bytes);
        }
    }
    // The middle block's columns read the image only: the window rows' sampler when the
    // destination rows are whole samples apart.
    const bool middle_rows = dstStepBytes % int32_t(sizeof(int32_t)) == 0 && rw > rx;
    for (int32_t y = ry; y < rh; ++y) {
        const uint8_t* s0 = srow(y0 + y);
        const uint8_t* s1 = s0 + srcStep;
        int32_t* d = drow(y);
        for (int32_t x = 0; x < rx; ++x) d[x] = (kOne - b) * s0[0] + b * s1[0];
        if (!middle_rows) {
            for (int32_t x = rx; x < rw; ++x) {
                const int64_t c = x0 + x;
                d[x] = w00 * s0[c] + w01 * s0[c + 1] + w10 * s1[c] + w11 * s1[c + 1];
            }
        }
        for (int32_t x = std::max(rw, rx); x < winW; ++x) {
            d[x] = (kOne - b) * s0[last_col] + b * s1[last_col];
        }
    }
    if (middle_rows && rh > ry) {
        zvt::lk::sample_rows(srow(y0 + ry) + x0 + rx, srcStep, drow(ry) + rx, dstStepBytes / int32_t(sizeof(int32_t)),
                             rw - rx, rh - ry, zvt::lk::BilinearWeights{w00, w01, w10, w11});
    }
    const int32_t bottom = std::max(rh, ry);
    for (int32_t y = bottom; y < winH; ++y) {
        if (y == bottom) {
            band_row(srow(height - 1), drow(y));
        } else {
            std::memcpy(drow(y), drow(y - 1), row_bytes);
        }
    }
    return 0;
}

}  // extern "C"
