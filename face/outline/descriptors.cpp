// Gradient-histogram descriptors around landmarks of the upright patch (4 x 4 cells of 4 x 4
// pixels, 8 orientation bins, Q20 after normalisation), the rule tables they read, and the
// operations that clear misleading gradient magnitudes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "face/outline/outline_internal.h"
#include "platform/fixed_point.h"

namespace {

// Turns an 8-bit patch into integer magnitude and orientation images, then into one histogram
// block per landmark. cal_gradient must run first; the smooth_grad functions and zero2edge may
// then zero magnitudes in place, leaving orientations untouched, before extract_sifts reads both
// images. For a point, compute_sift takes the window from get_featrct, fills the histogram with
// get2d_hist and scales it with norm_sift. The lookup tables are shared, built on first use and
// only read afterwards.
constexpr int kDesc = zvt::fot::kDescLen;

// Integer degrees of atan2(a, g) for a >= 0. The angles whose tangent a / g is rational and whose
// degree value is a whole number are 0, 45, 90, 135 and 180: those are set exactly, the rest are
// far enough from a whole degree for the double result to truncate right.
int16_t angle_degrees(int a, int g) {
    // A flat pixel has a = g = 0 and gets 0 degrees; its magnitude is 0 too, so it adds nothing to
    // a histogram.
    if (a == 0) return int16_t(g >= 0 ? 0 : 180);
    if (g == 0) return 90;
    if (a == g) return 45;
    if (a == -g) return 135;
    return int16_t(zvt::sat_i32(std::floor(std::atan2(double(a), double(g)) * 180.0 / 3.14159265358979323846)));
}

// Plain division truncates towards zero, which would put offsets left of the first cell centre
// into cell 0. Here -3 / 8 gives -(10 / 8) = -1. The divisor must be positive.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

void build(zvt::fot::Tables& t) {
    // Rows are |gy| and columns are gx shifted by 255, so a row has 511 entries. cal_gradient
    // indexes the table flat with the same layout.
    for (int a = 0; a < 256; ++a)
        for (int g = -255; g <= 255; ++g) t.ori[a][g + 255] = angle_degrees(a, g);
    // Magnitudes are rounded to the nearest integer: gx = 3, gy = 4 gives 5, and the largest, 255
    // by 255, gives 361.
    for (int gx = 0; gx < 256; ++gx)
        for (int gy = 0; gy < 256; ++gy)
            t.mag[gx][gy] = int16_t(zvt::sat_i32(std::floor(std::sqrt(double(gx * gx + gy * gy)) + 0.5)));
    // Cell centres are 4 pixels apart, the first at offset 1.5, so v counts half pixels from it.
    // The entry is the lower cell and its weight out of 8; the next cell gets the rest. Offset 5
    // gives v = 7, cell 0 with weight 1, and so cell 1 with weight 7. Offset 0 gives cell -1 with
    // weight 3.
    for (int d = 0; d < 16; ++d) {
        const int v = 2 * d - 3, cell = floor_div(v, 8);
        t.pos[d][0] = int8_t(cell);
        t.pos[d][1] = int8_t(8 - (v - 8 * cell));
    }
    // Bin centres lie at 22.5 + 45k degrees, and doubled angles keep this in integers. The entry
    // is the lower bin and its weight out of 90. For 100 degrees v = 245 and q = 2, so bin 1 gets
    // 25 and bin 2 gets 65. Below 22.5 degrees the lower bin is -1.
    for (int a = 0; a < 360; ++a) {
        const int v = 2 * a + 45, q = v / 90;
        t.orient[a][0] = int8_t(q - 1);
        t.orient[a][1] = int8_t(90 - (v - 90 * q));
    }
    // The index is the bin plus one, so bin -1 reads 7 and bin 8 reads 0, closing the circle.
    const int8_t wrap[10] = {7, 0, 1, 2, 3, 4, 5, 6, 7, 0};
    std::memcpy(t.wrap, wrap, sizeof wrap);
    // These are the bin centres in doubled degrees, the unit in which locate_bin compares.
    for (int k = 0; k < 8; ++k) t.bounds[k] = 45 + 90 * k;
}

bool has_pixels(const FotImage* im) { return im && im->pData && im->i32Width > 0 && im->i32Height > 0; }

int64_t sum_squares(const int32_t* d, int32_t n) {
    uint64_t s = 0;  // wraps (defined) only for inputs far outside a descriptor's range
    for (int32_t i = 0; i < n; ++i) s += uint64_t(int64_t(d[i]) * int64_t(d[i]));
    return int64_t(s);
}

}  // namespace

namespace zvt::fot {

const Tables& tables() {
    // A local static is initialised once even if several threads arrive together, so no caller
    // sees a half-built table.
    static const Tables* t = [] {
        static Tables storage;
        build(storage);
        return &storage;
    }();
    return *t;
}

}  // namespace zvt::fot

using zvt::fot::tables;

extern "C" {

// pMag and pOri hold 32-bit integers, unlike the 8-bit patch. Their outermost one-pixel border
// within the patch is not written, since it lacks a neighbour for the central difference; whatever
// the caller left there stays.
void cal_gradient(const FotImage* pPatch, FotImage* pMag, FotImage* pOri, const int16_t* pi16OriTable) {
    if (!has_pixels(pPatch) || !has_pixels(pMag) || !has_pixels(pOri) || !pi16OriTable) {
        std::fputs("input image_fot error...\n", stdout);
        std::fflush(stdout);
        return;
    }
    const int32_t w = pPatch->i32Width, h = pPatch->i32Height;
    if (h < 3 || w < 3) return;
    // The gradient images must cover the patch.
    if (pMag->i32Width < w || pMag->i32Height < h || pOri->i32Width < w || pOri->i32Height < h) return;
    const auto& mag = tables().mag;
    const uint8_t* I = static_cast<const uint8_t*>(pPatch->pData);
    for (int32_t y = 1; y < h - 1; ++y) {
        // Rows are packed with no padding. The patch and the two outputs use their own widths as
        // stride, so the outputs may be larger than the patch.
        const uint8_t* r = I + size_t(y) * size_t(w);
        int32_t* m = static_cast<int32_t*>(pMag->pData) + size_t(y) * size_t(pMag->i32Width);
        int32_t* o = static_cast<int32_t*>(pOri->pData) + size_t(y) * size_t(pOri->i32Width);
        for (int32_t x = 1; x < w - 1; ++x) {
            const int gx = int(r[x + 1]) - int(r[x - 1]);
            const int gy = int(r[x + w]) - int(r[x - w]);
            const int ax = std::abs(gx), ay = std::abs(gy);
            int angle = pi16OriTable[ay * 511 + gx + 255];
            // The table covers only the half circle for |gy|, so upward gradients are mirrored: gx
            // = 0, gy = -10 reads 90 and becomes 270. Angle 0 stays 0, because 360 would lie
            // outside the orientation table.
            if (gy < 0 && angle != 0) angle = 360 - angle;
            m[x] = mag[ax][ay];
            o[x] = angle;
        }
    }
}

// From this row to the bottom, magnitudes above 10 are zeroed and weaker ones are kept.
int32_t smooth_grad_y(FotImage* pMag, int32_t row) {
    if (!has_pixels(pMag) || row < 0 || row > pMag->i32Height - 1) return 1;
    for (int32_t y = row; y < pMag->i32Height; ++y) {
        int32_t* m = static_cast<int32_t*>(pMag->pData) + size_t(y) * size_t(pMag->i32Width);
        for (int32_t x = 0; x < pMag->i32Width; ++x)
            if (m[x] > 10) m[x] = 0;
    }
    return 0;
}

// The column x1 is exclusive yet must itself be inside the image: 10 and 20 clear columns 10 to
// 19, and the last column cannot be reached.
int32_t smooth_grad_x(FotImage* pMag, int32_t x0, int32_t x1) {
    if (!has_pixels(pMag)) return 1;
    const int32_t w = pMag->i32Width;
    if (x0 < 0 || x0 > w - 1 || x1 < 0 || x1 > w - 1) return 1;
    for (int32_t y = 0; y < pMag->i32Height; ++y) {
        int32_t* m = static_cast<int32_t*>(pMag->pData) + size_t(y) * size_t(w);
        for (int32_t x = x0; x < x1; ++x)
            if (m[x] > 25) m[x] = 0;
    }
    return 0;
}

// The same threshold of 25 applies inside a box whose x1 and y1 are exclusive; an empty range
// changes nothing and still returns 0.
int32_t smooth_grad_xy(FotImage* pMag, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    if (!has_pixels(pMag)) return 1;
    const int32_t w = pMag->i32Width, h = pMag->i32Height;
    if (x0 < 0 || x0 > w - 1 || x1 < 0 || x1 > w - 1 || y0 < 0 || y0 > h - 1 || y1 < 0 || y1 > h - 1) return 1;
    for (int32_t y = y0; y < y1; ++y) {
        int32_t* m = static_cast<int32_t*>(pMag->pData) + size_t(y) * size_t(w);
        for (int32_t x = x0; x < x1; ++x)
            if (m[x] > 25) m[x] = 0;
    }
    return 0;
}

int32_t set_line(FotImage* pMag, float x0, float y0, float x1, float y1) {
    if (!has_pixels(pMag)) return 1;
    const int32_t w = pMag->i32Width, h = pMag->i32Height;
    int32_t* M = static_cast<int32_t*>(pMag->pData);
    const bool steep = std::fabs(y0 - y1) > std::fabs(x0 - x1);
    // Step along the long axis u; the 7-pixel band lies across it, on the other axis v.
    float us = steep ? y0 : x0, ue = steep ? y1 : x1;
    float vs = steep ? x0 : y0, ve = steep ? x1 : y1;
    // The loop only counts upwards, so the ends are swapped together to keep the same line.
    if (ue < us) {
        std::swap(us, ue);
        std::swap(vs, ve);
    }
    // The slope is the 16.16 change of v for one step of u, at most 1 in size because u is the
    // longer axis.
    const int64_t slope = zvt::sat_i32((ve - vs) * 65536.0f / (ue - us));
    int64_t V = zvt::sat_i32(vs * 65536.0f);
    const int32_t uLimit = steep ? h : w, vLimit = steep ? w : h;
    // Steps outside the image clear nothing: skip them, advancing the band's position alike.
    int64_t u = zvt::sat_i32(us);
    if (u < 0) {
        V += slope * -u;
        u = 0;
    }
    // The step at ue itself is left out: a line from 20 to 50 clears steps 20 to 49 when the image
    // is large enough.
    const int64_t uEnd = std::min<int64_t>(int64_t(zvt::sat_i32(ue)) - 1, uLimit - 1);
    for (; u <= uEnd; ++u) {
        const int64_t vi = V / 65536;
        // The band runs from vi - 2 to vi + 4. Near a border the whole step is skipped rather than
        // clipped: with vLimit = 200, vi may be 7 to 193, which touches 5 to 197.
        if (vi > 6 && vi <= vLimit - 7)
            for (int64_t v = vi - 2; v <= vi + 4; ++v) {
                if (steep)
                    M[size_t(u) * size_t(w) + size_t(v)] = 0;
                else
                    M[size_t(v) * size_t(w) + size_t(u)] = 0;
            }
        V += slope;
    }
    return 0;
}

int32_t zero2edge(FotImage* pMag, const float* q) {
    if (!has_pixels(pMag) || !q) return 1;
    for (int i = 0; i < 4; ++i) {
        // The modulo joins the last corner to the first, so the corners must come in ring order,
        // as affine_bound writes them.
        const int j = (i + 1) % 4;
        set_line(pMag, q[2 * i], q[2 * i + 1], q[2 * j], q[2 * j + 1]);
    }
    return 0;
}

int32_t affine_bound(float* pfQuad, const float* m, const int32_t* r) {
    if (!pfQuad || !m || !r) return 1;
    const float cx[4] = {float(r[0]), float(r[2]), float(r[2]), float(r[0])};
    const float cy[4] = {float(r[1]), float(r[1]), float(r[3]), float(r[3])};
    float px[4], py[4];
    // m is a row-major 2 x 3 matrix applied to the corners of r, which holds left, top, right,
    // bottom.
    for (int i = 0; i < 4; ++i) {
        px[i] = m[0] * cx[i] + m[1] * cy[i] + m[2];
        py[i] = m[3] * cx[i] + m[4] * cy[i] + m[5];
    }
    bool used[4] = {false, false, false, false};
    auto pick = [&](auto better, float start, bool onX) {
        int best = -1;
        float run = start;
        for (int i = 0; i < 4; ++i) {
            if (used[i]) continue;
            const float v = onX ? px[i] : py[i];
            if (better(v, run)) {
                run = v;
                best = i;
            }
        }
        if (best < 0)  // every remaining corner beyond the running start: take the first left
            for (int i = 0; i < 4 && best < 0; ++i)
                if (!used[i]) best = i;
        used[best] = true;
        return best;
    };
    // The order of picks settles ties, because a used corner is not offered again. With an
    // identity matrix and r = 10, 20, 50, 60 the picks are (50, 20), (50, 60), (10, 20) and the
    // remaining (10, 60), which written as p0 to p3 go round the rectangle.
    const int p1 = pick([](float v, float run) { return v > run; }, -1000.0f, true);
    const int p2 = pick([](float v, float run) { return v > run; }, -1000.0f, false);
    const int p0 = pick([](float v, float run) { return v < run; }, 1000.0f, false);
    const int p3 = pick([](float, float) { return true; }, 0.0f, false);
    const int order[4] = {p0, p1, p2, p3};
    for (int i = 0; i < 4; ++i) {
        pfQuad[2 * i] = px[order[i]];
        pfQuad[2 * i + 1] = py[order[i]];
    }
    return 0;
}

int32_t get_featrct(float x, float y, int32_t, int32_t* pi32Rect, int32_t w, int32_t h) {
    if (!pi32Rect) return 0;
    if (x < 0.0f || y < 0.0f || x > float(w - 1) || y > float(h - 1)) return 0;
    // The window starts 7 pixels before the point, so x = 100 covers 93 to 108. It may hang over
    // the border; get2d_hist clips it.
    pi32Rect[0] = zvt::sat_i32(x - 7.0f);
    pi32Rect[1] = zvt::sat_i32(y - 7.0f);
    pi32Rect[2] = 16;
    pi32Rect[3] = 16;
    return 1;
}

int32_t get2d_hist(const FotImage* pOri, const FotImage* pMag, const void*, const void*, const void*, int32_t x0,
                   int32_t y0, int32_t w, int32_t h, int32_t* hist) {
    if (!has_pixels(pOri) || !has_pixels(pMag) || !hist) return 0;
    std::memset(hist, 0, sizeof(int32_t) * kDesc);
    const auto& T = tables();
    // The position table covers a 16-pixel window; the magnitudes must cover the orientations.
    w = std::min(w, 16);
    h = std::min(h, 16);
    const int32_t W = std::min(pOri->i32Width, pMag->i32Width), H = std::min(pOri->i32Height, pMag->i32Height);
    // Clipping limits the pixels visited, but offsets are still measured from x0. With x0 = -5,
    // columns 0 to 10 are read at offsets 5 to 15, so their cell weights do not change.
    const int64_t xa = std::max<int64_t>(x0, 0), xb = std::min<int64_t>(int64_t(x0) + w, W);
    const int64_t ya = std::max<int64_t>(y0, 0), yb = std::min<int64_t>(int64_t(y0) + h, H);
    int64_t acc[kDesc] = {};
    for (int64_t y = ya; y < yb; ++y) {
        const int32_t* o = static_cast<const int32_t*>(pOri->pData) + size_t(y) * size_t(pOri->i32Width);
        const int32_t* m = static_cast<const int32_t*>(pMag->pData) + size_t(y) * size_t(pMag->i32Width);
        const int e = int(y - y0);
        const int rc = T.pos[e][0], wr = T.pos[e][1];
        for (int64_t x = xa; x < xb; ++x) {
            const int32_t angle = o[x];
            if (angle < 0 || angle > 359) continue;  // not an orientation of cal_gradient
            const int d = int(x - x0);
            const int cc = T.pos[d][0], wc = T.pos[d][1];
            const int b = T.orient[angle][0], wo = T.orient[angle][1];
            const int lo = T.wrap[b + 1], hi = T.wrap[b + 2];
            // A pixel is shared between two rows, two columns and two orientation bins. Shares for
            // cells outside the 4 x 4 grid are dropped, not moved to the border cell.
            for (int rr = 0; rr < 2; ++rr) {
                const int r = rc + rr, rw = rr ? 8 - wr : wr;
                if (r < 0 || r > 3) continue;
                for (int ci = 0; ci < 2; ++ci) {
                    const int c = cc + ci, cw = ci ? 8 - wc : wc;
                    if (c < 0 || c > 3) continue;
                    const int64_t v = int64_t(m[x]) * rw * cw;
                    // Cells are stored row by row with 8 bins each: row 1, column 2, bin 3 is
                    // entry 51.
                    acc[(r * 4 + c) * 8 + lo] += wo * v;
                    acc[(r * 4 + c) * 8 + hi] += (90 - wo) * v;
                }
            }
        }
    }
    for (int i = 0; i < kDesc; ++i)
        hist[i] = int32_t(std::clamp<int64_t>(acc[i], INT32_MIN, INT32_MAX));
    return 1;
}

void norm_sift(int32_t* d, int32_t n) {
    if (!d || n <= 0) {
        std::fputs("normlization input error...\n", stdout);
        std::fflush(stdout);
        return;
    }
    int64_t s = sum_squares(d, n);
    if (double(s) < 0.1) return;
    int64_t N = zvt::saturate_cast<int64_t>(std::sqrt(double(s)));
    if (N <= 0) return;
    // 0x33333 is 0.2 in Q20, which limits the influence of a single strong gradient. Values 3 and
    // 4 alone have N = 5, become 629145 and 838860, and are both capped to 209715.
    for (int32_t i = 0; i < n; ++i) d[i] = int32_t(std::min<int64_t>(int64_t(d[i]) * (1 << 20) / N, 0x33333));
    // Capping shortens the vector, so it is scaled to unit length again; the two capped values
    // above end near 0.707 in Q20.
    s = sum_squares(d, n);
    N = zvt::saturate_cast<int64_t>(std::sqrt(double(s)));
    if (N <= 0) return;
    for (int32_t i = 0; i < n; ++i) d[i] = int32_t(int64_t(d[i]) * (1 << 20) / N);
}

int32_t compute_sift(float x, float y, const FotImage* pMag, const FotImage* pOri, int32_t* pDesc) {
    if (!has_pixels(pMag) || !has_pixels(pOri) || !pDesc) return 0;
    // Clearing first means that a point outside the image leaves a zero descriptor along with the
    // return value 0.
    std::memset(pDesc, 0, sizeof(int32_t) * kDesc);
    int32_t r[4];
    if (!get_featrct(x, y, 16, r, pOri->i32Width, pOri->i32Height)) return 0;
    get2d_hist(pOri, pMag, nullptr, nullptr, nullptr, r[0], r[1], r[2], r[3], pDesc);
    norm_sift(pDesc, kDesc);
    return 1;
}

int32_t extract_sifts(const float* pts, int32_t n, const FotImage* pMag, const FotImage* pOri, int32_t* feat,
                      int32_t* scratch) {
    if (!pts || n <= 0 || !pMag || !pOri || !feat || !scratch) return 0;
    for (int32_t i = 0; i < n; ++i) {
        // The result is not checked, so a point outside the image keeps its slot as zeros and
        // later descriptors do not shift.
        compute_sift(pts[2 * i], pts[2 * i + 1], pMag, pOri, scratch);
        std::memcpy(feat + size_t(i) * kDesc, scratch, sizeof(int32_t) * kDesc);
    }
    // A constant 1.0 in Q20 follows the last descriptor, so feat needs n * kDescLen + 1 entries.
    feat[size_t(n) * kDesc] = 1 << 20;
    return 1;
}

// With the bounds from tables(), 10 degrees doubles to 20 and gives -1, 50 gives bin 0 and 350
// gives bin 7, matching the lower bin in the orient table. The bounds must ascend.
int32_t locate_bin(int32_t value, const int32_t* bounds, int32_t n) {
    if (!bounds || n <= 0) return -2;
    const int64_t u = 2 * int64_t(value);
    if (u < bounds[0]) return -1;
    for (int32_t i = 0; i + 1 < n; ++i)
        if (bounds[i] <= u && u < bounds[i + 1]) return i;
    return n - 1;
}

}  // extern "C"
