// What follows from a fitted shape: the 24 selected landmarks, the cheek points predicted from
// them, the yaw, the roll angle from the eyes, the face rectangle and box of a shape, the
// confidence score, and the clean-up of the output (crossed lips, points outside the image).
#include <algorithm>
#include <cmath>

#include "face/outline/outline_internal.h"
#include "platform/fixed_point.h"

namespace zvt::fot {

// Derives values from landmark arrays stored as x, y pairs, with no state kept between calls.
// change_pnts packs the selected landmarks, and that packed set is the input form for
// predict_cheek and for predict_yaw, which passes the built-in weights to predict_yaw_with.
// get_rotagl and get_rect choose point groups and weights by the number of points, so the count
// also names the landmark layout. check_mouth_pnt and bound_output edit their array in place.
// Return codes differ between functions: change_pnts and check_mouth_pnt return 0 even when they
// reject the input.
float predict_yaw_with(const float* p, int32_t n, const float* Y) {
    if (!p || !Y || n < 1 || n > kSelected) return 0.0f;
    float mx = 0, my = 0;
    for (int32_t i = 0; i < n; ++i) {
        mx += p[2 * i];
        my += p[2 * i + 1];
    }
    mx /= float(n);
    my /= float(n);
    float c[2 * kSelected];
    float ss = 0;
    for (int32_t i = 0; i < n; ++i) {
        c[2 * i] = p[2 * i] - mx;
        c[2 * i + 1] = p[2 * i + 1] - my;
        ss += c[2 * i] * c[2 * i];
        ss += c[2 * i + 1] * c[2 * i + 1];
    }
    // Centring removes position and dividing by L removes size, so doubling the coordinates
    // doubles both c and L and leaves the yaw unchanged.
    const float L = float(std::sqrt(double(ss)));
    if (!(L > 0.0f)) return 0.0f;  // every point at the mean: no direction to weigh
    float yaw = 0;
    for (int32_t i = 0; i < n; ++i) yaw += (c[2 * i] / L) * Y[2 * i] + (c[2 * i + 1] / L) * Y[2 * i + 1];
    return yaw;
}

}  // namespace zvt::fot

extern "C" {

int32_t change_pnts(const float* src, float* dst, int32_t n) {
    if (!src || !dst || n != zvt::fot::kRegressed) return 0;
    for (int i = 0; i < zvt::fot::kSelected; ++i) {
        // The source starts at landmark 3, because landmarks 0 to 2 are the cheek points, while
        // kSelectedLandmarks counts from 0 in the full shape. Landmark 3 is therefore source point
        // 0.
        const int j = zvt::fot::kSelectedLandmarks[i] - 3;
        dst[2 * i] = src[2 * j];
        dst[2 * i + 1] = src[2 * j + 1];
    }
    return 0;
}

int32_t predict_cheek(const float* in, float* out, int32_t m, int32_t K, const float* coef) {
    if (!in || !out || !coef || m <= 0 || K < 1) return 1;
    for (int32_t k = 0; k < K; ++k)
        for (int axis = 0; axis < 2; ++axis) {
            // Coefficients lie in rows of 2 * m floats, one row per cheek point and axis. With m =
            // 24, k = 1 and axis = 1 the row is 3 and starts at float 144.
            const float* C = coef + (size_t(k) * 2 + size_t(axis)) * size_t(m) * 2;
            float s = 0;
            for (int32_t i = 0; i < m; ++i) {
                s += in[2 * i] * C[2 * i];
                s += in[2 * i + 1] * C[2 * i + 1];
            }
            out[2 * k + axis] = s;
        }
    return 0;
}

float predict_yaw(const float* p, int32_t n) {
    return zvt::fot::predict_yaw_with(p, n, zvt::fot::builtin_model().yawWeights);
}

// The angle is the direction from point group a to point group b. A count without a known layout
// yields angle 0 and still returns 0.
int32_t get_rotagl(const float* p, int32_t n, float* pfAngle) {
    if (!p || n <= 0) {
        if (pfAngle) *pfAngle = 0.0f;
        return -1;
    }
    if (!pfAngle) return -2;
    int a0, b0, cnt;
    switch (n) {
        case 37: a0 = 3; b0 = 11; cnt = 8; break;
        case 16:
        case 24: a0 = 0; b0 = 4; cnt = 4; break;
        case 21: a0 = 5; b0 = 9; cnt = 4; break;
        case 27: a0 = 3; b0 = 7; cnt = 4; break;
        case 76: a0 = 20; b0 = 32; cnt = 12; break;
        default: *pfAngle = 0.0f; return 0;
    }
    float ax = 0, ay = 0, bx = 0, by = 0;
    // Both groups have cnt points, so the sums can stand in for the means: the common factor
    // cancels in atan2.
    for (int i = 0; i < cnt; ++i) {
        ax += p[2 * (a0 + i)];
        ay += p[2 * (a0 + i) + 1];
        bx += p[2 * (b0 + i)];
        by += p[2 * (b0 + i) + 1];
    }
    *pfAngle = float(std::atan2(double(by - ay), double(bx - ax)));
    return 0;
}

int32_t get_rect(const float* S, const float* M, int32_t n, int32_t W, int32_t H, int32_t* rect) {
    if (!S || !M || !rect || n <= 3 || W < 0 || H < 0) return -1;
    float wts[76];
    int32_t flags[76];
    const float* pw = nullptr;
    const int32_t* pf = nullptr;
    int32_t first = 0, last = n - 1;
    // For 24 points the first eight weigh double, for 21 points those from index 5 on do. With 37
    // points the weights are equal, but the fit starts at 3 and so leaves out the cheeks.
    if (n == 37 || n == 21 || n == 24) {
        for (int32_t i = 0; i < n; ++i) {
            flags[i] = 1;
            wts[i] = (n == 21) ? (i < 5 ? 1.0f : 2.0f) : (n == 24 ? (i < 8 ? 2.0f : 1.0f) : 1.0f);
        }
        pw = wts;
        pf = flags;
        if (n == 37) first = 3;
    }
    float prm[4];
    GetAffine4Param_fot(S, M, pw, pf, prm, first, last);
    const float a = prm[0], b = prm[1], tx = prm[2], ty = prm[3];
    const float s = float(std::sqrt(double(a * a + b * b)));
    if (s < 1e-5f) return -1;
    float k = 1.0f / s;
    // A scale within about five percent of 1 is snapped, so the size stays exactly W by H. With s
    // = 1.03, k is 0.971 and becomes 1, and W = 200 gives width 200 instead of 206.
    if (double(k) > 0.95 && double(k) < 1.05) k = 1.0f;
    const float fw = float(W);
    const float cx[4] = {0, 0, fw, fw}, cy[4] = {0, fw, 0, fw};
    float minx = 100000, miny = 100000, maxx = -100000, maxy = -100000;
    for (int i = 0; i < 4; ++i) {
        const float x = a * cx[i] - b * cy[i] + tx, y = b * cx[i] + a * cy[i] + ty;
        minx = std::min(minx, x);
        maxx = std::max(maxx, x);
        miny = std::min(miny, y);
        maxy = std::max(maxy, y);
    }
    const int32_t height = zvt::sat_i32(float(H) / k), width = zvt::sat_i32(float(W) / k);
    // This centres the rectangle on the mapped corners: minx = 10, maxx = 110 and width = 80 give
    // left = 20.
    rect[0] = zvt::sat_i32(double((minx + maxx) - float(width)) * 0.5);
    rect[1] = zvt::sat_i32(double((miny + maxy) - float(height)) * 0.5);
    rect[2] = width;
    rect[3] = height;
    return 0;
}

int32_t get_shape_bound(const float* p, int32_t n, int32_t* rect) {
    if (!p || !rect || n <= 2) return 1;
    int32_t minx = 65535, miny = 65535, maxx = -1048575, maxy = -65535;
    for (int32_t i = 0; i < n; ++i) {
        const float x = p[2 * i], y = p[2 * i + 1];
        if (x < float(minx)) minx = zvt::sat_i32(x);
        if (y < float(miny)) miny = zvt::sat_i32(y);
        if (x > float(maxx)) maxx = zvt::sat_i32(x);
        if (y > float(maxy)) maxy = zvt::sat_i32(y);
    }
    rect[0] = minx;
    rect[1] = miny;
    // Width and height are differences of the extremes, not pixel counts: integer extremes of 10
    // and 30 give 20.
    rect[2] = int32_t(int64_t(maxx) - minx);
    rect[3] = int32_t(int64_t(maxy) - miny);
    return 0;
}

int32_t get_pnts_ratio(const float* p, int32_t n, float* mean, float* pw, float* ph) {
    if (!p || !mean || !pw || !ph || n < 4) return -1;
    float sx = 0, sy = 0, minx = 100000, miny = 100000, maxx = -100000, maxy = -100000;
    for (int32_t i = 0; i < n; ++i) {
        const float x = p[2 * i], y = p[2 * i + 1];
        sx += x;
        sy += y;
        minx = std::min(minx, x);
        maxx = std::max(maxx, x);
        miny = std::min(miny, y);
        maxy = std::max(maxy, y);
    }
    mean[0] = sx / float(n);
    mean[1] = sy / float(n);
    *pw = maxx - minx;
    *ph = maxy - miny;
    return 0;
}

// Returns 1 at the first non-zero coordinate; a null, empty or all-zero array gives 0.
int32_t check_pnts_in(const int32_t* p, int32_t n) {
    if (!p) return 0;
    for (int32_t i = 0; i < 2 * n; ++i)
        if (p[i] != 0) return 1;
    return 0;
}

int32_t check_mouth_pnt(float* p, int32_t n) {
    if (!p || n != zvt::fot::kPoints) return 0;
    // The pairs are 30 with 36, 31 with 35 and 32 with 34. Since y grows downwards, an upper point
    // with the larger y has crossed, and the lower point is moved onto it.
    for (int i = 0; i < 3; ++i)
        if (p[2 * (30 + i) + 1] > p[2 * (36 - i) + 1]) {
            p[2 * (36 - i)] = p[2 * (30 + i)];
            p[2 * (36 - i) + 1] = p[2 * (30 + i) + 1];
        }
    return 0;
}

int32_t bound_output(int32_t* p, int32_t n, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (!p || n <= 0) return 1;
    for (int32_t i = 0; i < n; ++i) {
        // The lower bound is applied first, so the upper one wins if they conflict. Both are
        // inclusive: with 0 and 199, -5 becomes 0 and 250 becomes 199.
        const int32_t x = std::max(p[2 * i], x0), y = std::max(p[2 * i + 1], y0);
        p[2 * i] = x >= x1 ? x1 : x;
        p[2 * i + 1] = y >= y1 ? y1 : y;
    }
    return 0;
}

// The score is a fixed-point dot product scaled by 2^-33, so a sum of 2^33 gives 1.0. Adding in
// unsigned form makes an overflowing sum wrap instead of being undefined.
int32_t get_socre(const int32_t* f, const int32_t* w, int32_t n, float* score) {
    if (!f || !w || !score || n <= 0) return -1;
    uint64_t sum = 0;  // 64-bit products: weights of 2048 and above overflow 32 bits
    for (int32_t j = 0; j < n; ++j) sum += uint64_t(int64_t(f[j]) * int64_t(w[j]));
    *score = float(int64_t(sum)) * 0x1p-33f;
    return 0;
}

}  // extern "C"
