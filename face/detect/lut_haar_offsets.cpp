// LUT Haar offset precomputation: every feature's rectangles scaled by fixed per-kind rounding
// rules and turned inside the scaled square window, stored as integral-image offset words per
// scale and rotation, plus packed rectangle words at scale 1.0.
#include <cstring>
#include <initializer_list>

#include "platform/fixed_point.h"
#include "zvt_face_detect.h"

namespace {

// Pixels of the scaled window. The edges x + w and y + h are exclusive, so they are also the
// integral entries that close the rectangle.
struct Box {
    int32_t x, y, w, h;
};

enum Corner { kTL, kTR, kBL, kBR };

struct Scale {
    int32_t s;  // trunc(1024 * scale)
    int32_t W;  // side of the scaled window
    // Rounds to nearest: at scale 1.2 s is 1228, and sc(10) = (12280 + 512) >> 10 = 12.
    int32_t sc(int32_t v) const { return (s * v + 512) >> 10; }
    static int32_t half(int32_t len) { return (len + 1) >> 1; }
    // A third rounded to nearest through 1365 / 4096, so 7 gives 2 and 8 gives 3. Three such cells
    // can be longer than the input, 9 against 8.
    static int32_t third(int32_t len) { return (len * 1365 + 2048) >> 12; }
    // Scales and divides by four in one shift. The added 512 is an eighth of the divisor, so only
    // a fraction of 7/8 or more rounds up.
    int32_t quarter(int32_t v) const { return (s * v + 512) >> 12; }
    // Scales the doubled side and halves it rounding up, which can differ from sc(v): at s = 1228
    // a side of 7 gives (17 + 1) >> 1 = 9, while sc(7) is 8.
    int32_t kind6_side(int32_t v) const { return (sc(2 * v) + 1) >> 1; }
};

// Rotation-0 rectangles and steps of one feature.
struct Layout {
    int32_t count = 1;  // 1 or 2 rectangles
    Box a{}, b{};
    // Steps of one cell, not sides of the box: a kind 1 box is 2 * col_a wide.
    int32_t col_a = 0, row_a = 0, col_b = 0, row_b = 0;
};

// Cells are rounded first and divided boxes are built from whole cells, so the parts a feature
// compares keep matching sizes at each scale. r[2] is read for kind 5 only.
Layout layout_of(int32_t kind, const qzLUTHidRect* r, const Scale& sc) {
    const int32_t x1 = r[0].x, y1 = r[0].y, w1 = r[0].width, h1 = r[0].height;
    const int32_t x2 = r[1].x, y2 = r[1].y, w2 = r[1].width, h2 = r[1].height;
    Layout L;
    switch (kind) {
        case 1: {
            const int32_t hw = Scale::half(sc.sc(w1));
            // The scaled split line is the fixed point and half a width goes to each side. With x1
            // = 2, w1 = 6, w2 = 3 and s = 1228, hw is 4 and the split is at 6, so the box starts
            // at 2 and is 8 wide.
            L.a = {sc.sc(x1 + w2) - hw, sc.sc(y1), 2 * hw, sc.sc(h1)};
            L.col_a = hw;
            L.row_a = sc.sc(h1);
            break;
        }
        case 2: {
            const int32_t hh = Scale::half(sc.sc(h1));
            L.a = {sc.sc(x1), sc.sc(y1 + h2) - hh, sc.sc(w1), 2 * hh};
            L.col_a = sc.sc(w1);
            L.row_a = hh;
            break;
        }
        case 3: {
            const int32_t t = Scale::third(sc.sc(w1));
            L.a = {sc.sc(x2) - t, sc.sc(y2), 3 * t, sc.sc(h1)};
            L.col_a = t;
            L.row_a = sc.sc(h1);
            break;
        }
        case 4: {
            const int32_t t = Scale::third(sc.sc(h1));
            L.a = {sc.sc(x2), sc.sc(y2) - t, sc.sc(w2), 3 * t};
            L.col_a = sc.sc(w2);
            L.row_a = t;
            break;
        }
        case 5: {
            const int32_t hw = Scale::half(sc.sc(w1)), hh = Scale::half(sc.sc(h1));
            L.a = {sc.sc(r[2].x) - hw, sc.sc(r[2].y) - hh, 2 * hw, 2 * hh};
            L.col_a = hw;
            L.row_a = hh;
            break;
        }
        case 6: {
            const int32_t wd = sc.kind6_side(w1), hd = sc.kind6_side(h1);
            L.count = 2;
            if (x1 == x2 || y1 == y2) {
                L.a = {sc.sc(x1), sc.sc(y1), wd, hd};
                L.b = x1 == x2 ? Box{sc.sc(x1), sc.sc(y2), wd, hd} : Box{sc.sc(x2), sc.sc(y1), wd, hd};
            } else if (y2 - y1 == (h1 >> 1)) {
                L.a = {sc.sc(x1), sc.sc(y1), wd, hd};
                L.b = {sc.sc(x2), sc.sc(y2), wd, hd};
            } else if (x1 < x2) {
                // Diagonal pairs are tied to one shared corner instead of being scaled separately,
                // since separate rounding could open a gap or an overlap between them.
                L.b = {sc.sc(x2), sc.sc(y2), wd, hd};
                L.a = {L.b.x - wd, L.b.y - hd, wd, hd};
            } else {
                L.a = {sc.sc(x2 + w1), sc.sc(y2) - hd, wd, hd};
                L.b = {L.a.x - wd, sc.sc(y2), wd, hd};
            }
            L.col_a = L.col_b = wd;
            L.row_a = L.row_b = hd;
            break;
        }
        case 7: {
            const int32_t W1 = sc.sc(w1), H1 = sc.sc(h1);
            L.count = 2;
            if (x1 < x2) {
                // The second box takes the first one's sides exchanged, not w2 and h2. The packed
                // word stores one pair of sides and relies on this.
                L.b = {sc.sc(x2), sc.sc(y2), H1, W1};
                L.a = {L.b.x - W1, L.b.y - H1, W1, H1};
            } else {
                L.a = {sc.sc(x2 + w2), sc.sc(y2) - H1, W1, H1};
                L.b = {L.a.x - H1, sc.sc(y2), H1, W1};
            }
            L.col_a = W1;
            L.row_a = H1;
            L.col_b = H1;
            L.row_b = W1;
            break;
        }
        case 8: {
            const int32_t t = Scale::third(sc.sc(w1)), H = sc.sc(h1);
            L.count = 2;
            L.a = {sc.sc(x1), sc.sc(y1), 3 * t, H};
            L.b = {sc.sc(x2), sc.sc(y1), t, H};
            L.col_a = L.col_b = t;
            L.row_a = L.row_b = H;
            break;
        }
        case 9: {
            const int32_t t = Scale::third(sc.sc(h1)), wd = sc.sc(w2);
            L.count = 2;
            L.a = {sc.sc(x1), sc.sc(y1), wd, 3 * t};
            L.b = {sc.sc(x1), sc.sc(y2), wd, t};
            L.col_a = L.col_b = wd;
            L.row_a = L.row_b = t;
            break;
        }
        case 10: {
            const int32_t q = sc.quarter(w1), H = sc.sc(h1);
            L.count = 2;
            // If both source rectangles start at the same x, the single cell comes first and the
            // three-cell area follows it.
            if (x2 != x1) {
                L.a = {sc.sc(x1), sc.sc(y1), 3 * q, H};
                L.b = {sc.sc(x2), sc.sc(y1), q, H};
            } else {
                L.a = {sc.sc(x1) + q, sc.sc(y1), 3 * q, H};
                L.b = {sc.sc(x1), sc.sc(y1), q, H};
            }
            L.col_a = L.col_b = q;
            L.row_a = L.row_b = H;
            break;
        }
        default: {
            const int32_t q = sc.quarter(h1), wd = sc.sc(w1);
            L.count = 2;
            L.a = {sc.sc(x1), sc.sc(y1), wd, 4 * q};
            L.b = y2 == y1 ? Box{sc.sc(x1), sc.sc(y1), wd, q} : Box{sc.sc(x1), sc.sc(y2), wd, q};
            L.col_a = L.col_b = wd;
            L.row_a = L.row_b = q;
            break;
        }
    }
    // Halves, thirds and checkerboards round their cells up, so a feature spanning the window can
    // start at -1, before the window. Moved to 0 it would end one past the window side, and at the
    // last verification window one past the patch integral: its cells give up that pixel instead,
    // keeping the split between them.
    if (L.count == 1) {
        if (L.a.x < 0 && L.col_a > -L.a.x) {
            // The cell count comes from the old width and step, so this line must run before col_a
            // and x change. With x = -1, w = 8 and col_a = 4, each of the two cells loses a pixel:
            // w = 6, col_a = 3, x = 0, and the split stays at 3.
            L.a.w -= (L.a.w / L.col_a) * -L.a.x;
            L.col_a += L.a.x;
            L.a.x = 0;
        }
        if (L.a.y < 0 && L.row_a > -L.a.y) {
            L.a.h -= (L.a.h / L.row_a) * -L.a.y;
            L.row_a += L.a.y;
            L.a.y = 0;
        }
    }
    // A diagonal placement may land at -1, before the integral's first entry: start it at 0.
    for (Box* b : {&L.a, &L.b}) {
        if (b->x < 0) b->x = 0;
        if (b->y < 0) b->y = 0;
    }
    return L;
}

// Turns a box inside a square of side W: r = 1 moves the left edge to the bottom, r = 2 moves it
// to the top, and r = 3 is a half turn. With W = 20, {2, 3, 6, 4} becomes {3, 12, 4, 6} for r = 1.
// A box that reached past W would start below 0, hence the clamps.
Box turn(const Box& b, int32_t r, int32_t W) {
    Box t = b;
    switch (r) {
        case 1: t = {b.y, W - b.x - b.w, b.h, b.w}; break;
        case 2: t = {W - b.y - b.h, b.x, b.h, b.w}; break;
        case 3: t = {W - b.x - b.w, W - b.y - b.h, b.w, b.h}; break;
        default: break;
    }
    if (t.x < 0) t.x = 0;
    if (t.y < 0) t.y = 0;
    return t;
}

// The anchor must suit the step signs in feature_value: bottom right where both steps are negated,
// top right where only the column step is.
Corner corner_of(int32_t kind, int32_t r) {
    static const Corner k1[4] = {kTL, kBR, kTL, kBR};
    static const Corner k2[4] = {kTL, kTL, kBR, kBR};
    static const Corner k5[4] = {kTL, kTR, kTR, kBR};
    static const Corner other[4] = {kTL, kTL, kTL, kBR};
    if (kind == 1) return k1[r];
    if (kind == 2) return k2[r];
    if (kind == 5) return k5[r];
    return other[r];
}

void corner_xy(const Box& b, Corner c, int32_t* x, int32_t* y) {
    *x = (c == kTR || c == kBR) ? b.x + b.w : b.x;
    *y = (c == kBL || c == kBR) ? b.y + b.h : b.y;
}

// WordSource::next must advance by these same counts.
int32_t words_of(int32_t kind) { return kind <= 5 ? 3 : (kind == 7 ? 6 : 4); }

}  // namespace

extern "C" {

// Binds the images and writes the offset words for each scale and rotation. The words contain the
// first image's row stride, so a change of pitch needs a new call. The corner pointers are not
// touched here.
ZVT_API void fpqz_qzInitialCascade(qzLUTHidCascade* pCascade, const void* pSum, const void* pSqSum,
                                   const void* pSum16) {
    if (!pCascade) return;
    qzMat m{};
    // Cleared first, so an image that is absent or cannot be read leaves a null pData for later
    // calls to detect.
    std::memset(&pCascade->matSum, 0, sizeof(qzMat));
    std::memset(&pCascade->matSqSum, 0, sizeof(qzMat));
    std::memset(&pCascade->matSum16, 0, sizeof(qzMat));
    if (pSum && fpqz_qzGetMat(pSum, &m, nullptr)) pCascade->matSum = m;
    if (pSqSum && fpqz_qzGetMat(pSqSum, &m, nullptr)) pCascade->matSqSum = m;
    if (pSum16 && fpqz_qzGetMat(pSum16, &m, nullptr)) pCascade->matSum16 = m;
    if (!pCascade->matSum.pData) return;
    // Rows of the first image in elements: its pitch, which is 4 * width for the patch integral.
    const int32_t stride = pCascade->matSum.i32Step > 0 ? pCascade->matSum.i32Step / 4 : pCascade->matSum.i32Cols;

    const int32_t n = pCascade->i32ScaleNum;
    double scale = 1.0;
    // Scales run from largest to smallest: with n = 3, indices 0, 1 and 2 hold 1.44, 1.2 and 1.0.
    for (int32_t i = 1; i < n; ++i) scale *= 1.2;
    const double inv = 1.0 / 1.2;
    for (int32_t si = 0; si < n; ++si) {
        Scale sc{zvt::sat_i32(1024.0 * scale), zvt::sat_i32(double(pCascade->i32WinWidth) * scale + 0.5)};
        const bool packed = si == n - 1;
        for (int32_t k = 0; k < pCascade->i32StageNum; ++k) {
            qzLUTHidStage& st = pCascade->pStages[k];
            // f counts features across all kinds of the stage, while word counts offset words,
            // which vary by kind. The packed list is indexed by f, the offset list by word.
            int32_t f = 0, word = 0;
            for (int32_t kind = 1; kind <= QZ_LUT_KINDS; ++kind) {
                for (int32_t i = 0; i < st.ai32KindNum[kind - 1]; ++i, ++f) {
                    const Layout L = layout_of(kind, st.pFeatures[f].rcRect, sc);
                    for (int32_t r = 0; r < 4; ++r) {
                        // Both quarter turns exchange the column and row steps.
                        const bool swap = r == 1 || r == 2;
                        const Corner c = corner_of(kind, r);
                        const Box a = turn(L.a, r, sc.W);
                        int32_t ax, ay;
                        corner_xy(a, c, &ax, &ay);
                        const int32_t col_a = swap ? L.row_a : L.col_a, row_a = swap ? L.col_a : L.row_a;
                        int32_t* w = st.ppi32Offset[r][si] + word;
                        w[0] = stride * ay + ax;
                        w[1] = col_a;
                        // Row steps are stored already multiplied by the stride, so evaluation
                        // only adds.
                        w[2] = row_a * stride;
                        uint32_t pw = 0;
                        if (L.count == 1) {
                            // A single rectangle has 10 bits per coordinate, but PackedSource
                            // reads the low five of each, so anchors must stay below 32.
                            pw = (uint32_t(ax) & 1023u) | (uint32_t(ay) & 1023u) << 10;
                        } else {
                            const Box b = turn(L.b, r, sc.W);
                            int32_t bx, by;
                            corner_xy(b, c, &bx, &by);
                            w[3] = stride * by + bx;
                            if (kind == 7) {
                                w[4] = swap ? L.row_b : L.col_b;
                                w[5] = (swap ? L.col_b : L.row_b) * stride;
                            }
                            pw = (uint32_t(ax) & 31u) | (uint32_t(bx) & 31u) << 5 | (uint32_t(ay) & 31u) << 10 |
                                 (uint32_t(by) & 31u) << 15;
                        }
                        pw |= (uint32_t(col_a) & 31u) << 20 | (uint32_t(row_a) & 127u) << 25;
                        // Only the last scale index writes these, one word per feature and
                        // rotation.
                        if (packed) (*st.ppu32PackedRect[r])[f] = pw;
                    }
                    word += words_of(kind);
                }
            }
        }
        scale *= inv;
        if (!(scale > 0.99)) break;
    }
}

}  // extern "C"
