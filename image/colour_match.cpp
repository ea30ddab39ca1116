// Brightness matching of overlapping images: a luma table fitted rank by rank between the two luma
// distributions of one overlap (a straight line through the matched ranks), applied along a
// sequence of images; and the levelling of a sequence or ring by luminance-curve strengths chosen
// from the mean luma differences of the overlaps.
#include <algorithm>
#include <cstring>

#include "image/luma_formats.h"
#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

using zvt::img::has_table_luma_plane;
using zvt::img::is_packed_422;
using zvt::img::packed_luma_at_odd_bytes;

// Makes overlapping images agree in brightness, in two separate ways. In the first,
// LuminanceHistogram counts the luma of an overlap in both images, fit_table turns the counts into
// a table, and ColorChange applies it to the second image; MPL_ColorAdjust repeats this along a
// sequence, where order matters because each corrected image is the model for the next. In the
// second, MPL_ArrayLuminaceAdjust measures the overlaps before it changes a pixel, adds their
// differences up to one offset per image and turns the offsets into curve strengths. Both describe
// an overlap by a pair of rectangles, one in each image's own coordinates.
int64_t rect_w(const QimrRect& r) { return int64_t(r.right) - r.left; }
int64_t rect_h(const QimrRect& r) { return int64_t(r.bottom) - r.top; }

// A w x h region from the rectangle's corner lies inside the image.
bool region_inside(const QimrImage* img, const QimrRect& r, int64_t w, int64_t h) {
    // w and h are passed apart from the rectangle because callers compare a size common to two
    // rectangles. Being 64-bit, they also keep the sums from overflowing.
    return r.left >= 0 && r.top >= 0 && r.left + w <= img->i32Width && r.top + h <= img->i32Height;
}

bool check_not_empty(int64_t w, int64_t h) {
    if (w > 0 && h > 0) return true;
    ZVT_LOGE("The value should be true.\n");
    return false;
}

// The two histograms of one overlap, each zeroed and of 256 counts.
struct Histograms {
    MMemMgr hMem;
    uint32_t* h1 = nullptr;
    uint32_t* h2 = nullptr;
    // Covers the early returns: if the second allocation fails, the first block is still given
    // back.
    ~Histograms() { release(); }
    // May run twice. ColorChange calls it by hand to fix the order of frees, and the nulled
    // pointers leave the destructor nothing to do.
    void release() {
        if (h1) MMemFree(hMem, h1);
        if (h2) MMemFree(hMem, h2);
        h1 = h2 = nullptr;
    }
    // Call it once per object, since a second call would overwrite pointers that are still owned.
    // The zeroing matters because LuminanceHistogram adds to whatever the arrays hold.
    uint32_t allocate() {
        h1 = static_cast<uint32_t*>(MMemAlloc(hMem, 256 * sizeof(uint32_t)));
        if (!h1) {
            ZVT_LOGE("MMemAlloc phist1 error.\n");
            return MERR_NO_MEMORY;
        }
        std::memset(h1, 0, 256 * sizeof(uint32_t));
        h2 = static_cast<uint32_t*>(MMemAlloc(hMem, 256 * sizeof(uint32_t)));
        if (!h2) {
            ZVT_LOGE("MMemAlloc phist2 error.\n");
            return MERR_NO_MEMORY;
        }
        std::memset(h2, 0, 256 * sizeof(uint32_t));
        return MERR_NONE;
    }
};

void identity_table(uint8_t* table) {
    for (int v = 0; v < 256; ++v) table[v] = uint8_t(v);
}

// Fits image 1's luma on image 2's over the ranks of the two cumulative histograms and writes the
// table: offset b in luma steps and slope a in 16.16.
void fit_table(const uint32_t* hist1, const uint32_t* hist2, uint8_t* table) {
    // c1[v] and c2[v] are the numbers of pixels with luma v or less, so they never fall as v
    // grows.
    uint32_t c1[256], c2[256];
    uint32_t run1 = 0, run2 = 0;
    for (int v = 0; v < 256; ++v) {
        run1 += hist1[v];
        run2 += hist2[v];
        c1[v] = run1;
        c2[v] = run2;
    }
    // Every pixel counted is a rank, so the walk never runs past entry 255.
    const uint32_t n = std::min(c1[255], c2[255]);
    uint64_t si = 0, sj = 0, sjj = 0, sij = 0;
    int32_t i = 0, j = 0;
    // For rank k, i and j become the luma of the pixel at that place when each image's pixels are
    // sorted from dark to bright. If image 1 has two pixels at 10 and image 2 has one at 20 and
    // one at 30, the pairs are 10 with 20 and 10 with 30. Both indices only move up, so the
    // histograms are scanned once.
    for (uint32_t k = 0; k < n; ++k) {
        while (c1[i] <= k) ++i;
        while (c2[j] <= k) ++j;
        si += uint64_t(i);
        sj += uint64_t(j);
        sjj += uint64_t(j) * uint64_t(j);
        sij += uint64_t(i) * uint64_t(j);
    }
    // No ranks, or an image 2 that is black in all of them, would make the slope's divisor zero.
    if (n == 0 || sjj == 0) return identity_table(table);
    const double A = double(sjj) / 100000.0, B = double(sj) / 100000.0, D = double(n) / 100000.0;
    const double det = D * A - B * B;
    // det is n squared times the variance of image 2's matched luma, divided by 1e10. A flat
    // overlap gives zero and has no slope to find; a tiny one can fall under the limit too: with
    // variance 4, ten ranks give 4e-8 and the identity table, a hundred give 4e-6 and a fit.
    if (!(det > 1e-7 || det < -1e-7)) return identity_table(table);
    // The least-squares offset of image 1's luma over image 2's. Ten pixels each at 30 and 50 in
    // image 1 against 20 and 40 in image 2 solve to offset 10 and slope 1.
    const int32_t b = zvt::sat_i32((A * (double(si) / 100000.0) - (double(sij) / 100000.0) * B) / det);
    // Solved again with b already an integer, so the slope makes up for the fraction b lost. A
    // slope of 1 is 65536.
    const int32_t a = zvt::sat_i32((double(sij) - double(b) * double(sj)) * 65536.0 / double(sjj));
    // P_v = v x a as a running 32-bit sum, shifted arithmetically.
    int32_t p = 0;
    for (int v = 0; v < 256; ++v) {
        // The index is image 2's luma and the entry its matched value. With b = 10 and a = 65536,
        // entry 100 is 110, and entry 250 is clamped from 260 to 255.
        table[v] = uint8_t(std::clamp<int64_t>(int64_t(b) + (p >> 16), 0, 255));
        p = zvt::wrap_add(p, a);
    }
}

// Writes the table only after the counting has succeeded; hist returns both blocks on each way
// out.
uint32_t color_table(const QimrImage* image1, const QimrImage* image2, const QimrRect* rect1,
                     const QimrRect* rect2, uint8_t* table, MMemMgr hMem) {
    Histograms hist{hMem};
    if (const uint32_t res = hist.allocate()) return res;
    const int32_t res = LuminanceHistogram(image1, image2, rect1, rect2, hist.h1, hist.h2);
    if (res != MERR_NONE) {
        ZVT_LOGE("HistY_2Img error.\n");
        return uint32_t(res);
    }
    fit_table(hist.h1, hist.h2, table);
    return MERR_NONE;
}

uint32_t check_pair(const QimrImage* image1, const QimrImage* image2, const QimrRect* rect1,
                    const QimrRect* rect2) {
    if (!image1 || !image2 || !rect1 || !rect2) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // The rectangles may differ in size, but neither may be empty. Planes, formats and bounds are
    // left to LuminanceHistogram.
    if (!check_not_empty(std::min(rect_w(*rect1), rect_w(*rect2)),
                         std::min(rect_h(*rect1), rect_h(*rect2))))
        return MERR_INVALID_PARAM;
    return MERR_NONE;
}

// Expects an offset below the highest one, so zero or less. The limits are strict: -10 gives 0.0,
// -11 gives -1.1, -100 gives -1.5 and -101 gives -1.7.
double strength_of(int32_t offset) {
    if (offset < -100) return -1.7;
    if (offset < -80) return -1.5;
    if (offset < -50) return -1.3;
    if (offset < -10) return -1.1;
    return 0.0;
}

// Mean of plane-0 bytes of a, of b and of |a - b| over w x h pixels from the two corners.
struct PairMeans {
    int32_t a, b, diff;
};

PairMeans pair_means(const QimrImage* ia, const QimrRect& ra, const QimrImage* ib,
                     const QimrRect& rb, int32_t w, int32_t h) {
    int64_t sa = 0, sb = 0, sd = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* pa = ia->ppu8Plane[0] + ptrdiff_t(ra.top + y) * ia->pi32Pitch[0] + ra.left;
        const uint8_t* pb = ib->ppu8Plane[0] + ptrdiff_t(rb.top + y) * ib->pi32Pitch[0] + rb.left;
        for (int32_t x = 0; x < w; ++x) {
            sa += pa[x];
            sb += pb[x];
            // Absolute differences do not cancel, so their mean can exceed the gap between the two
            // means: 10 and 30 against 30 and 10 have equal means of 20 but a difference of 20.
            sd += pa[x] > pb[x] ? pa[x] - pb[x] : pb[x] - pa[x];
        }
    }
    // Divides the sums below, so callers must have refused an empty area.
    const int64_t n = int64_t(w) * h;
    return {int32_t(sa / n), int32_t(sb / n), int32_t(sd / n)};
}

}  // namespace

int32_t LuminanceHistogram(const QimrImage* image1, const QimrImage* image2, const QimrRect* rect1,
                           const QimrRect* rect2, uint32_t hist1[256], uint32_t hist2[256]) {
    if (!image1 || !image2 || !rect1 || !rect2 || !hist1 || !hist2) return MERR_INVALID_PARAM;
    const uint32_t f = image1->u32PixelFormat;
    if (image2->u32PixelFormat != f) return MERR_INVALID_PARAM;
    const bool packed = is_packed_422(f);
    if (!packed && !has_table_luma_plane(f)) return MERR_UNSUPPORTED_FORMAT;
    const int64_t w = std::min(rect_w(*rect1), rect_w(*rect2));
    const int64_t h = std::min(rect_h(*rect1), rect_h(*rect2));
    // An empty overlap counts nothing and succeeds before planes and bounds are looked at.
    if (h < 1 || w < 1) return MERR_NONE;
    if (!image1->ppu8Plane[0] || !image2->ppu8Plane[0] || !region_inside(image1, *rect1, w, h) ||
        !region_inside(image2, *rect2, w, h))
        return MERR_INVALID_PARAM;
    // In packed rows luma is every second byte. Column 3 with luma at odd bytes is byte 3 * 2 + 1
    // = 7.
    const int32_t step = packed ? 2 : 1, off = packed && packed_luma_at_odd_bytes(f) ? 1 : 0;
    const QimrImage* imgs[2] = {image1, image2};
    const QimrRect* rects[2] = {rect1, rect2};
    uint32_t* hists[2] = {hist1, hist2};
    for (int k = 0; k < 2; ++k) {
        for (int64_t y = 0; y < h; ++y) {
            const uint8_t* row = imgs[k]->ppu8Plane[0] +
                                 ptrdiff_t(rects[k]->top + y) * imgs[k]->pi32Pitch[0] +
                                 ptrdiff_t(rects[k]->left) * step + off;
            for (int64_t x = 0; x < w; ++x) ++hists[k][row[x * step]];
        }
    }
    return MERR_NONE;
}

int32_t MPL_CalcColorTable(const QimrImage* image1, const QimrImage* image2, const QimrRect* rect1,
                           const QimrRect* rect2, uint8_t table[256], MMemMgr hMem) {
    if (const uint32_t bad = check_pair(image1, image2, rect1, rect2)) return int32_t(bad);
    if (!table) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    uint8_t fitted[256];
    if (const uint32_t res = color_table(image1, image2, rect1, rect2, fitted, hMem))
        return int32_t(res);
    std::memcpy(table, fitted, 256);
    return MERR_NONE;
}

int32_t ColorChange(const QimrImage* image1, QimrImage* image2, const QimrRect* rect1,
                    const QimrRect* rect2, int32_t direction, int32_t /*reserved1*/,
                    int32_t /*reserved2*/, int32_t mode, MMemMgr hMem) {
    if (const uint32_t bad = check_pair(image1, image2, rect1, rect2)) return int32_t(bad);
    Histograms hist{hMem};
    if (const uint32_t res = hist.allocate()) return int32_t(res);
    uint8_t* table = static_cast<uint8_t*>(MMemAlloc(hMem, 256));
    if (!table) {
        ZVT_LOGE("MMemAlloc pColor error.\n");
        return MERR_NO_MEMORY;
    }
    std::memset(table, 0, 256);
    // No early return from here on: table is a plain block without an owning object, so each path
    // has to reach the frees at the end.
    int32_t res = LuminanceHistogram(image1, image2, rect1, rect2, hist.h1, hist.h2);
    if (res != MERR_NONE) {
        ZVT_LOGE("HistY_2Img error.\n");
    } else {
        fit_table(hist.h1, hist.h2, table);
        // Mode 1 uses the table alone, while mode 2 also needs the edge. For direction 1, an
        // overlap at left 500 in image 1 and left 0 in image 2 means image 2 continues to the
        // right, which selects edge 0. Any other mode leaves image 2 as it is.
        if (mode == 1) {
            res = ColorReplace(image2, table);
        } else if (mode == 2) {
            // The table acts fully on the edge of image 2 that faces image 1 and fades out.
            if (direction == 1)
                res = rect1->left > rect2->left ? LinearColorChange(image2, nullptr, table, 0)
                                                : LinearColorChange(image2, nullptr, table, 1);
            else
                res = rect1->top > rect2->top ? LinearColorChange(image2, nullptr, table, 2)
                                              : LinearColorChange(image2, nullptr, table, 3);
        }
        if (res != MERR_NONE) ZVT_LOGE("LinearColorChange error.\n");
    }
    // Histograms first, then the table, as they were taken.
    hist.release();
    MMemFree(hMem, table);
    return res;
}

int32_t MPL_ColorAdjust(QimrImage* images[], const QimrRect pairs[][2], int32_t count,
                        int32_t /*reserved4*/, int32_t direction, int32_t /*reserved6*/,
                        int32_t /*reserved7*/, int32_t /*reserved8*/,
                        const QimrRect* /*reserved9*/, int32_t mode, MMemMgr hMem) {
    // Tested before the pointers, so a short sequence or another mode succeeds even with null
    // arrays.
    if (count < 2 || (mode != 1 && mode != 2)) return MERR_NONE;
    if (!images || !pairs) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    int32_t res = MERR_NONE;
    // Each image is matched to its corrected predecessor; a failing pair does not stop the run.
    for (int32_t k = 0; k + 1 < count; ++k)
        res = ColorChange(images[k], images[k + 1], &pairs[k][0], &pairs[k][1], direction, 0, 0,
                          mode, hMem);
    if (res != MERR_NONE) ZVT_LOGE("ColorChange error !\n");
    return res;
}

int32_t MPL_ArrayLuminaceAdjust(QimrImage* images[], const QimrRect pairs[][2], int32_t count,
                                double strengths[], int32_t ring, MMemMgr hMem) {
    if (count < 2) return MERR_NONE;
    if (!images || !pairs || !strengths) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (ring != 0 && ring != 1) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    // The number of overlaps: four images have three in an open sequence and four in a ring, where
    // the last joins image 3 to image 0. Hence ring must be exactly 0 or 1.
    const int32_t P = count - 1 + ring;
    // All pairs are checked before anything is allocated or changed. The size comes from the first
    // rectangle of a pair; the second gives only its corner.
    for (int32_t k = 0; k < P; ++k) {
        const QimrImage* a = images[k];
        const QimrImage* b = images[k + 1 < count ? k + 1 : 0];
        if (!a || !b || !a->ppu8Plane[0] || !b->ppu8Plane[0]) {
            ZVT_LOGE("The value should not be null.\n");
            return MERR_INVALID_PARAM;
        }
        const int64_t w = rect_w(pairs[k][0]), h = rect_h(pairs[k][0]);
        if (!check_not_empty(w, h)) return MERR_INVALID_PARAM;
        if (!region_inside(a, pairs[k][0], w, h) || !region_inside(b, pairs[k][1], w, h)) {
            ZVT_LOGE("The value should be true.\n");
            return MERR_INVALID_PARAM;
        }
    }
    // Scratch: the signed difference of every pair, its two means, the offset of every image.
    int32_t* diff = static_cast<int32_t*>(MMemAlloc(hMem, uint32_t(P) * 4));
    // Each allocation is tried only if the one before worked, so a null offset stands for a
    // failure of any of the three.
    int32_t* means = diff ? static_cast<int32_t*>(MMemAlloc(hMem, uint32_t(P) * 8)) : nullptr;
    int32_t* offset = means ? static_cast<int32_t*>(MMemAlloc(hMem, uint32_t(count) * 4)) : nullptr;
    if (!offset) {
        ZVT_LOGE("Alloc memory error. \n");
        if (means) MMemFree(hMem, means);
        if (diff) MMemFree(hMem, diff);
        return MERR_NO_MEMORY;
    }
    std::memset(diff, 0, size_t(P) * 4);
    std::memset(means, 0, size_t(P) * 8);
    std::memset(offset, 0, size_t(count) * 4);
    for (int32_t k = 0; k < P; ++k) {
        const QimrImage* a = images[k];
        const QimrImage* b = images[k + 1 < count ? k + 1 : 0];
        const PairMeans m = pair_means(a, pairs[k][0], b, pairs[k][1],
                                       int32_t(rect_w(pairs[k][0])), int32_t(rect_h(pairs[k][0])));
        means[2 * k] = m.a;
        means[2 * k + 1] = m.b;
        // Positive when the earlier image is at least as bright as the later one.
        diff[k] = m.a < m.b ? -m.diff : m.diff;
    }
    // Offsets along the chain; image 0 is the reference of an open sequence.
    int64_t acc = 0;
    for (int32_t m = 1; m < count; ++m) {
        acc += diff[m - 1];
        // A darker image gets a lower offset: differences 30 and -10 give offsets 0, -30 and -20.
        // Clamping to half the range keeps offset[m] - top within 32 bits.
        offset[m] = int32_t(std::clamp<int64_t>(-acc, INT32_MIN / 2, INT32_MAX / 2));
    }
    // In a ring image 0 takes the negated sum of the whole loop, that is, the mismatch left on
    // coming back to it.
    if (ring) offset[0] = int32_t(std::clamp<int64_t>(-(acc + diff[count - 1]), INT32_MIN / 2, INT32_MAX / 2));
    // At least 0, so what strength_of receives is never positive.
    int32_t top = std::max(offset[0], 0);
    for (int32_t m = 1; m < count; ++m) top = std::max(top, offset[m]);
    // Completed before the first image changes, so the caller has every strength even if a change
    // fails below.
    for (int32_t m = 0; m < count; ++m) strengths[m] = strength_of(offset[m] - top);
    int32_t res = MERR_NONE;
    for (int32_t m = 0; m < count; ++m) {
        res = MPL_LuminanceChange(images[m], strengths[m], hMem);
        if (res != MERR_NONE) {
            ZVT_LOGE("MPL_LuminanceChange return error.\n");
            break;
        }
    }
    MMemFree(hMem, offset);
    MMemFree(hMem, means);
    MMemFree(hMem, diff);
    return res;
}
