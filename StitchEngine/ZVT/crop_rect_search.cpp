// Crop rectangle search: four greedy edge searches over a coverage mask, the largest kept, an edge
// test with two sampled refinements when an edge is not fully covered, then alignment for the pixel
// formats. Row counts use popcounts; column counts stop as soon as their answer is known.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "StitchEngine/ZVT/crop_wrap_axis.h"
#include "zvt_compositing.h"
#include "zvt_stitch.h"

namespace {

// The mask as the searches see it: W x H, bounded by both the mask and the caller's rectangle.
struct View {
    const MMBitMask* m;
    int32_t W, H;
    bool bit(int32_t x, int32_t y) const {
        return (m->pu8Bits[ptrdiff_t(y) * m->i32Pitch + (x >> 3)] >> (x & 7)) & 1;
    }
    // Set bits of column x over rows [a, b), clipped to the mask.
    int32_t col(int32_t x, int32_t a, int32_t b) const {
        if (x < 0 || x >= W) return 0;
        a = std::max(a, 0);
        b = std::min(b, H);
        int32_t n = 0;
        for (int32_t y = a; y < b; ++y) n += bit(x, y);
        return n;
    }
    // Set bits of row y over columns [a, b), clipped to the mask.
    int32_t row(int32_t y, int32_t a, int32_t b) const {
        if (y < 0 || y >= H) return 0;
        a = std::max(a, 0);
        b = std::min(b, W);
        if (a >= b) return 0;
        const uint8_t* r = m->pu8Bits + ptrdiff_t(y) * m->i32Pitch;
        int32_t n = 0;
        int32_t x = a;
        for (; x < b && (x & 7); ++x) n += bit(x, y);
        for (; x + 8 <= b; x += 8) n += std::popcount(unsigned(r[x >> 3]));
        for (; x < b; ++x) n += bit(x, y);
        return n;
    }
    // Every bit of column x over [a, b) set (an empty range is; a reversed one is not).
    bool col_full(int32_t x, int32_t a, int32_t b) const {
        if (b < a) return false;
        if (a == b) return true;
        if (x < 0 || x >= W || a < 0 || b > H) return false;
        for (int32_t y = a; y < b; ++y)
            if (!bit(x, y)) return false;
        return true;
    }
    bool row_full(int32_t y, int32_t a, int32_t b) const {
        if (b < a) return false;
        if (a == b) return true;
        if (y < 0 || y >= H || a < 0 || b > W) return false;
        return row(y, a, b) == b - a;
    }
    // Set bits of column x over [a, b) form at most one run.
    bool col_single(int32_t x, int32_t a, int32_t b) const {
        if (x < 0 || x >= W) return true;
        a = std::max(a, 0);
        b = std::min(b, H);
        int state = 0;  // 0 before a run, 1 inside, 2 after
        for (int32_t y = a; y < b; ++y) {
            const bool s = bit(x, y);
            if (s && state == 2) return false;
            if (s) state = 1;
            else if (state == 1) state = 2;
        }
        return true;
    }
    bool row_single(int32_t y, int32_t a, int32_t b) const {
        if (y < 0 || y >= H) return true;
        a = std::max(a, 0);
        b = std::min(b, W);
        int state = 0;
        for (int32_t x = a; x < b; ++x) {
            const bool s = bit(x, y);
            if (s && state == 2) return false;
            if (s) state = 1;
            else if (state == 1) state = 2;
        }
        return true;
    }
};

// p% of n, truncated.
int32_t pct(int32_t p, int32_t n) { return int32_t(int64_t(p) * n / 100); }

int64_t area(const QimrRect& r) { return (int64_t(r.right) - r.left) * (int64_t(r.bottom) - r.top); }

bool make_view(View* v, const MMBitMask* mask, const QimrRect* rect) {
    if (!mask || !mask->pu8Bits || mask->i32Pitch < 1) return false;
    int64_t w = mask->i32Width, h = mask->i32Height;
    if (rect) {
        w = std::min<int64_t>(w, int64_t(rect->right) - rect->left);
        h = std::min<int64_t>(h, int64_t(rect->bottom) - rect->top);
    }
    // Rows past the mask's bits are not there to read.
    h = std::min<int64_t>(h, mask->i32Size / mask->i32Pitch);
    w = std::min<int64_t>(w, int64_t(mask->i32Pitch) * 8);
    if (w < 1 || h < 1) return false;
    *v = View{mask, int32_t(w), int32_t(h)};
    return true;
}

void columns_first(QimrRect* out, const View& v, int32_t g) {
    const int32_t W = v.W, H = v.H;
    const int32_t xL = W / g, xR = int32_t(int64_t(g - 1) * W / g);
    const int32_t yT = H / g, yB = int32_t(int64_t(g - 1) * H / g);
    int32_t left = xL;
    int32_t thr = pct(99, v.col(xL, 0, H));
    for (int32_t x = 0; x < xL; ++x)
        if (v.col(x, 0, H) >= thr && v.col_single(x, 0, H)) {
            left = x;
            break;
        }
    int32_t right = std::min(xR + 1, W);
    thr = pct(99, v.col(xR, 0, H));
    for (int32_t x = W - 1; x > xR; --x)
        if (v.col(x, 0, H) >= thr && v.col_single(x, 0, H)) {
            right = x + 1;
            break;
        }
    thr = pct(98, right - left);
    int32_t top = yB;
    for (int32_t y = 0; y < yB; ++y)
        if (v.row(y, left, right) >= thr) {
            top = y;
            break;
        }
    int32_t bottom = std::min(yT + 1, H);
    for (int32_t y = H - 1; y > yT; --y)
        if (v.row(y, left, right) >= thr) {
            bottom = y + 1;
            break;
        }
    if (left < xL) {
        thr = pct(99, bottom - top);
        int32_t x = left;
        for (; x < xL; ++x)
            if (v.col(x, top, bottom) >= thr) break;
        left = x;
    }
    for (int32_t x = left - 1; x >= 0; --x)
        if (!v.col_full(x, top, bottom)) {
            left = x + 1;
            break;
        }
    for (int32_t x = right; x < W; ++x)
        if (!v.col_full(x, top, bottom)) {
            right = x;
            break;
        }
    *out = QimrRect{left, top, right, bottom};
}

void rows_first(QimrRect* out, const View& v, int32_t g) {
    const int32_t W = v.W, H = v.H;
    const int32_t yT = H / g, yB = int32_t(int64_t(g - 1) * H / g);
    int32_t top = yT > 0 ? yT : 0;
    int32_t thr = pct(99, v.row(yT, 0, W));
    for (int32_t y = 0; y < yT; ++y)
        if (v.row(y, 0, W) >= thr && v.row_single(y, 0, W)) {
            top = y;
            break;
        }
    const int32_t ref = v.row(yB, 0, W) < W / 100 ? 2 * H / 3 : yB;
    thr = pct(99, v.row(ref, 0, W));
    int32_t bottom = std::min(ref + 1, H);
    for (int32_t y = H - 1; y > ref; --y)
        if (v.row(y, 0, W) >= thr && v.row_single(y, 0, W)) {
            bottom = y + 1;
            break;
        }
    thr = pct(98, bottom - top);
    int32_t left = W;
    for (int32_t x = 0; x < W; ++x)
        if (v.col(x, top, bottom) >= thr) {
            left = x;
            break;
        }
    int32_t right = left < W / 2 ? left + 1 : W / 2 + 1;
    for (int32_t x = W - 1; x > left; --x)
        if (v.col(x, top, bottom) >= thr) {
            right = x + 1;
            break;
        }
    if (top < yT) {
        thr = pct(99, right - left);
        int32_t y = top;
        for (; y < yT; ++y)
            if (v.row(y, left, right) >= thr) break;
        top = y;
    }
    // Top: rows above that are fully set are taken in, up to a row that is not (row 0 excepted);
    // otherwise top moves down to the first fully set row below it.
    int32_t y = top - 1;
    while (y >= 0 && v.row_full(y, left, right)) --y;
    if (y < top - 1 && y > 0) {
        top = y + 1;
    } else {
        if (y == 0) top = 1;
        for (int32_t t = top + 1; t < bottom; ++t)
            if (v.row_full(t, left, right)) {
                top = t;
                break;
            }
    }
    // Bottom: rows below that are fully set are taken in; when the first row below is not, bottom
    // moves up to just past the lowest fully set row.
    y = bottom;
    while (y < H && v.row_full(y, left, right)) ++y;
    if (y < H && y > bottom) {
        bottom = y;
    } else if (y < H) {
        for (int32_t b = bottom - 1; b > top; --b)
            if (v.row_full(b, left, right)) {
                bottom = b + 1;
                break;
            }
    }
    *out = QimrRect{left, top, right, bottom};
}

void sampled(QimrRect* out, const View& v, const QimrRect& win, int32_t mode) {
    const int32_t l = win.left, t = win.top, r = win.right, b = win.bottom;
    const int32_t w = r - l, h = b - t;
    int32_t left, top, right, bottom;
    if (mode == 0) {
        const int32_t y0 = t + h / 5, y1 = t + 4 * h / 5;
        int32_t ref = v.row(y0, l, r);
        top = y0;
        for (int32_t y = t; y < y0; ++y)
            if (v.row(y, l, r) >= ref && v.row_single(y, l, r)) {
                top = y;
                break;
            }
        ref = v.row(y1, l, r);
        bottom = y1 + 1;
        for (int32_t y = b - 1; y > y1; --y)
            if (v.row(y, l, r) >= ref && v.row_single(y, l, r)) {
                bottom = y + 1;
                break;
            }
        left = l + 4 * w / 5;
        for (int32_t x = l; x < l + 4 * w / 5; ++x)
            if (v.col_full(x, top, bottom)) {
                left = x;
                break;
            }
        right = l + w / 5 + 1;
        for (int32_t x = r - 1; x > l + w / 5; --x)
            if (v.col_full(x, top, bottom)) {
                right = x + 1;
                break;
            }
    } else {
        const int32_t x0 = l + w / 5, x1 = l + 4 * w / 5;
        int32_t ref = v.col(x0, t, b);
        left = x0;
        for (int32_t x = l; x < x0; ++x)
            if (v.col(x, t, b) >= ref && v.col_single(x, t, b)) {
                left = x;
                break;
            }
        ref = v.col(x1, t, b);
        right = x1 + 1;
        for (int32_t x = r - 1; x > x1; --x)
            if (v.col(x, t, b) >= ref && v.col_single(x, t, b)) {
                right = x + 1;
                break;
            }
        top = t + 4 * h / 5;
        for (int32_t y = t; y < t + 4 * h / 5; ++y)
            if (v.row_full(y, left, right)) {
                top = y;
                break;
            }
        bottom = t + h / 5 + 1;
        for (int32_t y = b - 1; y > t + h / 5; --y)
            if (v.row_full(y, left, right)) {
                bottom = y + 1;
                break;
            }
    }
    *out = QimrRect{left, top, right, bottom};
}

bool edges_covered(const View& v, const QimrRect& r) {
    return v.col_full(r.left, r.top, r.bottom) && v.row_full(r.top, r.left, r.right) &&
           v.col_full(r.right - 1, r.top, r.bottom) && v.row_full(r.bottom - 1, r.left, r.right);
}

// Rounds v up to a multiple of the power of two m.
int32_t round_up(int32_t v, int32_t m) { return int32_t((int64_t(v) + m - 1) & ~int64_t(m - 1)); }

}  // namespace

extern "C" {

void SBMCropSearchColumnsFirst(QimrRect* out, const MMBitMask* mask, const QimrRect* rect, int32_t /*circumference*/,
                               int32_t /*cropFlag*/, int32_t g) {
    if (!out) return;
    View v;
    if (g < 1 || !make_view(&v, mask, rect)) {
        *out = QimrRect{};
        return;
    }
    columns_first(out, v, g);
}

void SBMCropSearchRowsFirst(QimrRect* out, const MMBitMask* mask, const QimrRect* rect, int32_t /*circumference*/,
                            int32_t /*cropFlag*/, int32_t g) {
    if (!out) return;
    View v;
    if (g < 1 || !make_view(&v, mask, rect)) {
        *out = QimrRect{};
        return;
    }
    rows_first(out, v, g);
}

void SBMCropSearchSampled(QimrRect* out, const MMBitMask* mask, const QimrRect* window, int32_t mode) {
    if (!out) return;
    View v;
    if (!window || !make_view(&v, mask, nullptr)) {
        *out = QimrRect{};
        return;
    }
    sampled(out, v, *window, mode);
}

QimrRect* SBMCalcCropRect(QimrRect* out, const MMBitMask* mask, const QimrRect* rect, int32_t circumference,
                          int32_t cropFlag) {
    return zvt::stitch::calc_crop_rect(out, mask, rect, circumference, cropFlag, false);
}

}  // extern "C"

namespace zvt::stitch {

QimrRect* calc_crop_rect(QimrRect* out, const MMBitMask* mask, const QimrRect* rect, int32_t circumference,
                         int32_t cropFlag, bool wrapAlongY) {
    if (!out) return out;
    if (!mask) {
        if (rect) *out = *rect;
        return out;
    }
    View v;
    if (!rect || !make_view(&v, mask, rect)) {
        *out = QimrRect{};
        return out;
    }
    const int32_t W = v.W, H = v.H;
    QimrRect r5, r10, c5, c10;
    rows_first(&r5, v, 5);
    rows_first(&r10, v, 10);
    const QimrRect rowBest = area(r5) > area(r10) ? r5 : r10;
    columns_first(&c5, v, 5);
    columns_first(&c10, v, 10);
    const QimrRect colBest = area(c5) > area(c10) ? c5 : c10;
    QimrRect best = area(colBest) < area(rowBest) ? rowBest : colBest;

    if (!edges_covered(v, best)) {
        QimrRect s1, s0;
        sampled(&s1, v, best, 1);
        sampled(&s0, v, best, 0);
        best = area(s1) > area(s0) ? s1 : s0;
    }
    if (best.right <= best.left) {
        best.left = 0;
        best.right = W;
    }
    if (best.top >= best.bottom) {
        best.top = 0;
        best.bottom = H;
    }
    // Width and height are taken after left and top have moved, so that the aligned rectangle never
    // reaches past the mask.
    int32_t left, top, width, height;
    if (cropFlag) {
        left = round_up(best.left, 2);
        top = round_up(best.top, 2);
        width = std::max(best.right - left, 0) & ~3;
        height = std::max(best.bottom - top, 0) & ~3;
        // A closed ring repeats its start past one circumference along the axis it wraps.
        int32_t& along = wrapAlongY ? height : width;
        along = std::max(std::min(along, circumference), 0);
    } else {
        left = round_up(best.left, 4);
        top = round_up(best.top, 4);
        width = std::max(best.right - left, 0) & ~15;
        height = std::max(best.bottom - top, 0) & ~15;
        if (width == 0) left = 0;
        if (height == 0) top = 0;
    }
    if (left > W) left = W & ~1;
    if (top > H) top = H & ~1;
    *out = QimrRect{left, top, left + width, top + height};
    return out;
}

}  // namespace zvt::stitch
