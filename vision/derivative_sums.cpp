// Window sums of a translational gradient alignment step: Bx, By (gradient-weighted q8
// differences between the template and the bilinearly sampled image) and Gxx, Gxy, Gyy. The
// sums wrap mod 2^32, so they are accumulated unsigned.
#include <cstddef>
#include <cstdint>

#include "zvt_vision.h"

namespace {

struct Sums {
    uint32_t bx = 0, by = 0, gxx = 0, gxy = 0, gyy = 0;
};

inline uint32_t wrap_mul(int32_t a, int32_t b) { return uint32_t(a) * uint32_t(b); }

// Image column c of rows y (r0) and y + 1 (r1) interpolated vertically: q8, fy weights r0.
// 64-bit so that weights outside 0..256 cannot overflow.
inline int64_t vertical(const uint8_t* r0, const uint8_t* r1, int32_t c, int32_t fy) {
    return (int64_t(r1[c]) << 8) + int64_t(fy) * (int32_t(r0[c]) - int32_t(r1[c]));
}

template <bool Moments>
Sums accumulate(const uint8_t* tmpl, const uint8_t* image, int32_t pitch, int32_t width, uint32_t height,
                const int32_t* grad, int32_t gradPitch, int32_t fx, int32_t fy) {
    Sums s;
    if (width <= 0) return s;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* t = tmpl + ptrdiff_t(y) * pitch;
        const uint8_t* r0 = image + ptrdiff_t(y) * pitch;
        const uint8_t* r1 = r0 + pitch;
        const int32_t* g = grad + ptrdiff_t(y) * gradPitch;
        int64_t left = vertical(r0, r1, 0, fy);
        for (int32_t x = 0; x < width; ++x) {
            const int64_t right = vertical(r0, r1, x + 1, fy);
            const int64_t h = right + ((int64_t(fx) * (left - right)) >> 8);  // floor
            const int32_t e = int32_t(uint32_t((int64_t(t[x]) << 8) - h));
            const int32_t g0 = g[2 * x], g1 = g[2 * x + 1];
            s.bx += wrap_mul(g0, e);
            s.by += wrap_mul(g1, e);
            if constexpr (Moments) {
                s.gxx += wrap_mul(g0, g0);
                s.gxy += wrap_mul(g0, g1);
                s.gyy += wrap_mul(g1, g1);
            }
            left = right;
        }
    }
    return s;
}

}  // namespace

int32_t mcvICmCalc_Bx_By(const uint8_t* tmpl, const uint8_t* image, int32_t pitch, int32_t width, uint32_t height,
                         const int32_t* grad, int32_t gradPitch, int32_t fx, int32_t fy, int32_t* bx, int32_t* by) {
    if (!tmpl || !image || !grad || !bx || !by) return MCV_ERR_NULL;
    const Sums s = accumulate<false>(tmpl, image, pitch, width, height, grad, gradPitch, fx, fy);
    *bx = int32_t(s.bx);
    *by = int32_t(s.by);
    return MCV_OK;
}

int32_t mcvIcmCalc_Bx_By_Gxx_Gxy_Gyy(const uint8_t* tmpl, const uint8_t* image, int32_t pitch, int32_t width,
                                    uint32_t height, const int32_t* grad, int32_t gradPitch, int32_t fx, int32_t fy,
                                    int32_t* bx, int32_t* by, int32_t* gxx, int32_t* gxy, int32_t* gyy) {
    if (!tmpl || !image || !grad || !bx || !by || !gxx || !gxy || !gyy) return MCV_ERR_NULL;
    const Sums s = accumulate<true>(tmpl, image, pitch, width, height, grad, gradPitch, fx, fy);
    *bx = int32_t(s.bx);
    *by = int32_t(s.by);
    *gxx = int32_t(s.gxx);
    *gxy = int32_t(s.gxy);
    *gyy = int32_t(s.gyy);
    return MCV_OK;
}
