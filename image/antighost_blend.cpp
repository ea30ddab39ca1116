// Anti-ghost seam blend: the overlap is cut along its minimum-difference seam, image 1 on one side
// and image 2 on the other, and the luma step across the seam is hidden by a blend map that
// spreads half the smoothed seam difference over a power-of-two ramp on each side. Differences
// above a threshold (something moving across the seam) are not spread.
#include <algorithm>
#include <cstring>

#include "image/luma_formats.h"
#include "image/seam_search.h"
#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

// Binomial smoothing of the seam differences; the sum 256 folds into the shift by 9 that also
// halves the difference.
constexpr int32_t kSmooth[9] = {1, 8, 28, 56, 70, 56, 28, 8, 1};
constexpr int32_t kSmoothShift = 9;
constexpr int32_t kLumaLimit = 50;
constexpr int32_t kChromaLimit = 15;
// The seam keeps 8 pixels from either edge once the overlap leaves it at least 2 pixels to run in.
constexpr int32_t kMargin = 8;
constexpr int32_t kMarginFrom = 2 * kMargin + 2;

enum class Layout { SideBySide, Stacked };

const char* const kNoMemory = "Alloc memory error. \n";

void* alloc_zeroed(MMemMgr hMem, int64_t n) {
    if (n <= 0 || n > int64_t(UINT32_MAX)) return nullptr;
    void* p = MMemAlloc(hMem, uint32_t(n));
    if (p) std::memset(p, 0, size_t(n));
    return p;
}

using zvt::clamp_i32;

// One image's side of the overlap: its descriptor and the rectangle's top-left corner.
struct View {
    const QimrImage* img;
    int32_t left, top;

    const uint8_t* row0(int32_t y) const {
        return img->ppu8Plane[0] + ptrdiff_t(top + y) * img->pi32Pitch[0];
    }
    // Byte x of luma row y for one sample per byte (step 1) or packed 4:2:2 (step 2, byte 2x).
    uint8_t luma(int32_t x, int32_t y, int32_t step) const {
        return row0(y)[ptrdiff_t(left + x) * step];
    }
};

struct Overlap {
    View v[2];
    const QimrRect* rect[2];
    int32_t W, H;
};

Overlap overlap_of(const QimrImage* a, const QimrImage* b, const QimrRect* ra, const QimrRect* rb) {
    const int32_t W = std::min(clamp_i32(int64_t(ra->right) - ra->left),
                               clamp_i32(int64_t(rb->right) - rb->left));
    const int32_t H = std::min(clamp_i32(int64_t(ra->bottom) - ra->top),
                               clamp_i32(int64_t(rb->bottom) - rb->top));
    return {{{a, ra->left, ra->top}, {b, rb->left, rb->top}}, {ra, rb}, W, H};
}

// The seam and its ramp: path has one entry per row (side by side) or column (stacked).
struct Seam {
    int32_t* path = nullptr;
    int32_t lines = 0;   // entries of path
    int32_t extent = 0;  // overlap size across the seam
    int32_t lo = 0, hi = 0;
    int32_t L = 0, k = 0;  // ramp half-length and log2 of it
};

// Where the seam may go: a mask for the plain searches, rectangles for the stacked NV blend.
struct SeamCosts {
    const QimrImage* mask = nullptr;
    bool rects = false;
    const QimrRect* avoid = nullptr;
    int32_t avoidCount = 0;
};

void set_ramp(Seam* s) {
    const int32_t m = std::min(s->extent - 1 - s->hi, s->lo);
    s->L = m;
    s->k = 0;
    if (m > 1) {
        s->L = 1;
        while (s->L <= m / 2) {
            s->L *= 2;
            ++s->k;
        }
    }
}

// Step 1: the zeroed path and the seam search, narrowed by the margin when the overlap allows.
uint32_t find_seam(const Overlap& ov, Layout lay, const SeamCosts& costs, MMemMgr hMem,
                   Seam* s) {
    const char* msg =
        lay == Layout::SideBySide ? "GetOverlapMinPath_T2B error.\n" : "GetOverlapMinPath_L2R error.\n";
    s->lines = std::max(lay == Layout::SideBySide ? ov.H : ov.W, 0);
    s->extent = lay == Layout::SideBySide ? ov.W : ov.H;
    // A seam search over an empty overlap fails with its own code; give it a path to refuse.
    s->path = static_cast<int32_t*>(alloc_zeroed(hMem, int64_t(std::max(s->lines, 1)) * 4));
    if (!s->path) {
        ZVT_LOGE("%s", kNoMemory);
        return MERR_NO_MEMORY;
    }
    QimrRect r1 = *ov.rect[0], r2 = *ov.rect[1];
    const bool margin = s->extent >= kMarginFrom;
    if (margin) {
        for (QimrRect* r : {&r1, &r2}) {
            if (lay == Layout::SideBySide) {
                r->left += kMargin;
                r->right -= kMargin;
            } else {
                r->top += kMargin;
                r->bottom -= kMargin;
            }
        }
    }
    const QimrImage* a = ov.v[0].img;
    const QimrImage* b = ov.v[1].img;
    uint32_t res;
    if (lay == Layout::SideBySide)
        res = GetOverlapMinPath_T2B(a, b, &r1, &r2, costs.mask, s->path, &s->lo, &s->hi, hMem);
    else if (costs.rects)
        res = GetOverlapMinPathRects_L2R(a, b, &r1, &r2, costs.avoid, costs.avoidCount, s->path,
                                         &s->lo, &s->hi, hMem);
    else
        res = GetOverlapMinPath_L2R(a, b, &r1, &r2, costs.mask, s->path, &s->lo, &s->hi, hMem);
    if (res != MERR_NONE) {
        ZVT_LOGE("%s", msg);
        return res;
    }
    if (margin) {
        for (int32_t i = 0; i < s->lines; ++i) s->path[i] += kMargin;
        s->lo += kMargin;
        s->hi += kMargin;
    }
    set_ramp(s);
    return MERR_NONE;
}

// Writes -v at the seam position s, v * (L - j + 1) >> shift at s - j and its negation at s + j,
// j = 1 .. len, along one line of extent positions (positions outside are skipped).
template <class Put>
void ramp_line(int32_t v, int32_t s, int32_t len, int32_t shift, int32_t extent, Put put) {
    if (s < 0 || s >= extent) return;
    put(s, -v);
    for (int32_t j = 1; j <= len; ++j) {
        const int64_t w = int64_t(len) - j + 1;
        if (s - j >= 0) put(s - j, int32_t((int64_t(v) * w) >> shift));
        if (s + j < extent) put(s + j, int32_t((-int64_t(v) * w) >> shift));
    }
}

int32_t limited(int32_t d, int32_t limit) { return d > limit || d < -limit ? 0 : d; }

// Overlap coordinates of seam point i: (x, y) of line i at path position p.
struct Pos {
    int32_t x, y;
};
Pos at_line(Layout lay, int32_t i, int32_t p) {
    return lay == Layout::SideBySide ? Pos{p, i} : Pos{i, p};
}

// Steps 3 to 6 for luma: seam differences, smoothed and halved (c), spread into the map along
// every line. The map byte of overlap (x, y) is map[y * mapPitch + x * mapStep].
uint32_t luma_map(const Overlap& ov, Layout lay, const Seam& s, int32_t step, int8_t* map,
                  int32_t mapPitch, int32_t mapStep, const char* mapMsg, MMemMgr hMem) {
    const int32_t n = s.lines;
    int16_t* d = static_cast<int16_t*>(alloc_zeroed(hMem, int64_t(n) * 2));
    int16_t* padded = d ? static_cast<int16_t*>(alloc_zeroed(hMem, (int64_t(n) + 8) * 2)) : nullptr;
    if (!padded) {
        ZVT_LOGE("%s", kNoMemory);
        ZVT_LOGE("%s", mapMsg);
        if (d) MMemFree(hMem, d);
        return MERR_NO_MEMORY;
    }
    for (int32_t i = 0; i < n; ++i) {
        const Pos q = at_line(lay, i, s.path[i]);
        const int32_t diff =
            int32_t(ov.v[1].luma(q.x, q.y, step)) - int32_t(ov.v[0].luma(q.x, q.y, step));
        padded[i + 4] = int16_t(limited(diff, kLumaLimit));
    }
    for (int32_t i = 0; i < n; ++i) {
        int32_t sum = 0;
        for (int t = 0; t < 9; ++t) sum += kSmooth[t] * padded[i + t];
        d[i] = int16_t(int16_t(sum) >> kSmoothShift);
    }
    for (int32_t i = 0; i < n; ++i) {
        ramp_line(d[i], s.path[i], s.L, s.k, s.extent, [&](int32_t p, int32_t v) {
            const Pos q = at_line(lay, i, p);
            map[ptrdiff_t(q.y) * mapPitch + ptrdiff_t(q.x) * mapStep] = int8_t(v);
        });
    }
    MMemFree(hMem, padded);
    MMemFree(hMem, d);
    return MERR_NONE;
}

// Step 7: the result as a W x H image of its own format, when the caller asks for it. Only a
// result without pixels is laid out here: planes re-laid over a caller's buffer (plane 1 at
// plane 0 + W x H) would land wherever that buffer ends, so such a result is used as it stands
// and checked like one the caller prepared.
uint32_t prepare_result(QimrImage* result, const Overlap& ov, int32_t prepare, const char* msg,
                        MMemMgr hMem) {
    if (!prepare || result->ppu8Plane[0]) return MERR_NONE;
    const uint32_t res = MPL_InitializeMatrix(result, result->u32PixelFormat, ov.W, ov.H, ov.W,
                                              nullptr, 1, 1, hMem);
    if (res != MERR_NONE) ZVT_LOGE("%s", msg);
    return res;
}

// A result the caller prepared must describe at least W x H pixels with the planes the blend
// writes; nothing else guards the writes.
bool caller_result_fits(const QimrImage* r, const Overlap& ov, int32_t bytesPerPixel, int planes) {
    if (r->i32Width < ov.W || r->i32Height < ov.H) return false;
    if (int64_t(r->pi32Pitch[0]) < int64_t(ov.W) * bytesPerPixel) return false;
    for (int k = 0; k < planes; ++k)
        if (!r->ppu8Plane[k]) return false;
    return true;
}

// The result check of every worker: one the call lays out itself always passes.
uint32_t check_result(const QimrImage* r, const Overlap& ov, int32_t prepare, int32_t bytesPerPixel,
                      int planes) {
    if ((prepare && !r->ppu8Plane[0]) || caller_result_fits(r, ov, bytesPerPixel, planes)) return MERR_NONE;
    ZVT_LOGE("The value should be true.\n");
    return MERR_INVALID_PARAM;
}

uint8_t* result_row(QimrImage* r, int plane, int32_t y) {
    return r->ppu8Plane[plane] + ptrdiff_t(y) * r->pi32Pitch[plane];
}

// Step 8 for one byte per luma sample: the supplier's luma plus the map, clamped.
void luma_result(const Overlap& ov, Layout lay, const Seam& s, const int8_t* map, QimrImage* r) {
    for (int32_t y = 0; y < ov.H; ++y) {
        uint8_t* out = result_row(r, 0, y);
        const uint8_t* a = ov.v[0].row0(y) + ov.v[0].left;
        const uint8_t* b = ov.v[1].row0(y) + ov.v[1].left;
        const int8_t* m = map + ptrdiff_t(y) * ov.W;
        for (int32_t x = 0; x < ov.W; ++x) {
            const bool first = lay == Layout::SideBySide ? x < s.path[y] : y < s.path[x];
            out[x] = zvt::clamp_u8(m[x] + (first ? a[x] : b[x]));
        }
    }
}

// Frees the seam's path and the map on every way out of a worker.
struct Scratch {
    MMemMgr hMem;
    Seam seam;
    int8_t* map = nullptr;
    ~Scratch() {
        if (map) MMemFree(hMem, map);
        if (seam.path) MMemFree(hMem, seam.path);
    }
};

struct Messages {
    const char* map;
    const char* prepare;
};

// Steps 1 to 7 shared by the map-based workers: seam, zeroed map of mapBytes, luma map, result.
uint32_t seam_and_luma_map(const Overlap& ov, Layout lay, const SeamCosts& costs, int32_t step,
                           int64_t mapBytes, int32_t mapPitch, int32_t mapStep, const Messages& msg,
                           Scratch* sc) {
    if (const uint32_t res = find_seam(ov, lay, costs, sc->hMem, &sc->seam)) return res;
    sc->map = static_cast<int8_t*>(alloc_zeroed(sc->hMem, mapBytes));
    if (!sc->map) {
        ZVT_LOGE("%s", kNoMemory);
        return MERR_NO_MEMORY;
    }
    return luma_map(ov, lay, sc->seam, step, sc->map, mapPitch, mapStep, msg.map, sc->hMem);
}

bool is_nv(uint32_t f) { return f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21; }

// Chroma plane 1 of a semi-planar image at the overlap's first chroma pair: the left edge taken
// down to its pair so that the bytes keep their order.
const uint8_t* nv_chroma(const View& v, int32_t row, bool fullHeight) {
    const int32_t crow = fullHeight ? v.top + row : v.top / 2 + row;
    return v.img->ppu8Plane[1] + ptrdiff_t(crow) * v.img->pi32Pitch[1] + (v.left & ~1);
}

// Grey, either layout: steps 1 to 8.
uint32_t blend_grey(const Overlap& ov, Layout lay, const SeamCosts& costs, QimrImage* result,
                    int32_t prepare, MMemMgr hMem) {
    const bool side = lay == Layout::SideBySide;
    const Messages msg = side ? Messages{"CalcBlendMap_4XXPlane_H error.\n", "MPL_InitializeMatrix error.\n"}
                              : Messages{"CalcBlendMap_Grey_V error.\n",
                                         "MPL_InitializeMatrix return error !\n"};
    if (const uint32_t bad = check_result(result, ov, prepare, 1, 1)) return bad;
    Scratch sc{hMem, {}};
    const int64_t n = int64_t(ov.W) * std::max(ov.H, 0);
    if (const uint32_t res = seam_and_luma_map(ov, lay, costs, 1, n, ov.W, 1, msg, &sc)) return res;
    if (const uint32_t res = prepare_result(result, ov, prepare, msg.prepare, hMem)) return res;
    if (side) {
        QimrRect r1 = *ov.rect[0], r2 = *ov.rect[1];
        const uint32_t res = CalcBlendResult_Grey_H(ov.v[0].img, ov.v[1].img, &r1, &r2, result,
                                                    sc.seam.path, sc.map);
        if (res != MERR_NONE) ZVT_LOGE("CalcBlendResult_4XXPlane_H error.\n");
        return res;
    }
    luma_result(ov, lay, sc.seam, sc.map, result);
    return MERR_NONE;
}

// I420 and YV12 side by side: luma by the map, each chroma plane with a map of its own built from
// the unsmoothed chroma difference of every second row.
uint32_t LinearBlend2_4XXPlane_H(const QimrImage* image1, const QimrImage* image2,
                                 const QimrRect* rect1, const QimrRect* rect2, QimrImage* result,
                                 const QimrImage* mask, int32_t prepare, MMemMgr hMem) {
    const Overlap ov = overlap_of(image1, image2, rect1, rect2);
    const Messages msg{"CalcBlendMap_4XXPlane_H error.\n", "MPL_InitializeMatrix error.\n"};
    if (const uint32_t bad = check_result(result, ov, prepare, 1, 3)) return bad;
    const int32_t cw = std::max(ov.W, 0) / 2, ch = std::max(ov.H, 0) / 2;
    const int64_t lumaBytes = int64_t(ov.W) * std::max(ov.H, 0), chromaBytes = int64_t(cw) * ch;
    Scratch sc{hMem, {}};
    SeamCosts costs;
    costs.mask = mask;
    if (const uint32_t res = seam_and_luma_map(ov, Layout::SideBySide, costs, 1,
                                               lumaBytes + 2 * chromaBytes, ov.W, 1, msg, &sc))
        return res;
    const Seam& s = sc.seam;
    int8_t* cmap[2] = {sc.map + lumaBytes, sc.map + lumaBytes + chromaBytes};
    auto chroma = [&](const View& v, int plane, int32_t crow) {
        const int32_t p = v.img->pi32Pitch[plane];
        return v.img->ppu8Plane[plane] + v.left / 2 + ptrdiff_t(v.top / 2 + crow) * p;
    };
    // Chroma ramps are half as long: shift k - 1 over L / 2 positions.
    const int32_t clen = s.L / 2, cshift = clen > 0 ? s.k - 1 : 0;
    for (int q = 0; q < 2; ++q) {
        for (int32_t r = 0; r < ch; ++r) {
            const int32_t sc2 = s.path[2 * r] / 2;
            const int32_t d = limited(int32_t(chroma(ov.v[1], q + 1, r)[sc2]) -
                                          int32_t(chroma(ov.v[0], q + 1, r)[sc2]),
                                      kChromaLimit);
            int8_t* row = cmap[q] + ptrdiff_t(r) * cw;
            ramp_line(d, sc2, clen, cshift, cw, [&](int32_t c, int32_t v) { row[c] = int8_t(v); });
        }
    }
    if (const uint32_t res = prepare_result(result, ov, prepare, msg.prepare, hMem)) return res;
    luma_result(ov, Layout::SideBySide, s, sc.map, result);
    for (int q = 0; q < 2; ++q) {
        for (int32_t r = 0; r < ch; ++r) {
            const int32_t split = s.path[2 * r] / 2;
            const uint8_t* a = chroma(ov.v[0], q + 1, r);
            const uint8_t* b = chroma(ov.v[1], q + 1, r);
            const int8_t* m = cmap[q] + ptrdiff_t(r) * cw;
            uint8_t* out = result_row(result, q + 1, r);
            for (int32_t c = 0; c < cw; ++c) out[c] = zvt::clamp_u8(m[c] + (c < split ? a[c] : b[c]));
        }
    }
    return MERR_NONE;
}

// NV12 and NV21 stacked (also the rectangle-avoiding blend): luma by the map; columns in pairs
// that take luma and their chroma pair from the image the pair's first column's seam chooses.
// An odd last column is a pair cut short: its luma and the first byte of its chroma pair.
uint32_t blend_nv_stacked(const Overlap& ov, const SeamCosts& costs, QimrImage* result,
                          int32_t prepare, MMemMgr hMem) {
    const Messages msg{"CalcBlendMap_4X0Plane_V error.\n", "MPL_InitializeMatrix error.\n"};
    if (const uint32_t bad = check_result(result, ov, prepare, 1, 2)) return bad;
    Scratch sc{hMem, {}};
    const int64_t n = int64_t(ov.W) * std::max(ov.H, 0);
    if (const uint32_t res = seam_and_luma_map(ov, Layout::Stacked, costs, 1, n, ov.W, 1, msg, &sc))
        return res;
    if (const uint32_t res = prepare_result(result, ov, prepare, msg.prepare, hMem)) return res;
    const int32_t* path = sc.seam.path;
    const int32_t chromaRows = ov.H / 2;
    for (int32_t y = 0; y < ov.H; ++y) {
        uint8_t* out = result_row(result, 0, y);
        const uint8_t* src[2] = {ov.v[0].row0(y) + ov.v[0].left, ov.v[1].row0(y) + ov.v[1].left};
        const int8_t* m = sc.map + ptrdiff_t(y) * ov.W;
        const bool chromaRow = (y & 1) == 0 && y / 2 < chromaRows;
        uint8_t* cout = chromaRow ? result_row(result, 1, y / 2) : nullptr;
        for (int32_t x = 0; x < ov.W; x += 2) {
            const int which = y < path[x] ? 0 : 1;
            const int32_t cols = std::min(2, ov.W - x);
            for (int32_t c = x; c < x + cols; ++c) out[c] = zvt::clamp_u8(m[c] + src[which][c]);
            if (cout) {
                const uint8_t* cin = nv_chroma(ov.v[which], y / 2, false);
                for (int32_t c = x; c < x + cols; ++c) cout[c] = cin[c];
            }
        }
    }
    return MERR_NONE;
}

// Packed 4:2:2 with luma at the even bytes, stacked: a map of two bytes per pixel, the luma ramp
// from the smoothed seam difference and a chroma ramp from the pair's unsmoothed chroma
// differences (first chroma byte for even columns, second for odd ones).
uint32_t LinearBlend2_422Chunky_V(const QimrImage* image1, const QimrImage* image2,
                                  const QimrRect* rect1, const QimrRect* rect2, QimrImage* result,
                                  const QimrImage* mask, int32_t prepare, MMemMgr hMem) {
    const Overlap ov = overlap_of(image1, image2, rect1, rect2);
    const Messages msg{"CalcBlendMap_422Chunky_YUYV_V error.\n", "MPL_InitializeMatrix error.\n"};
    if (const uint32_t bad = check_result(result, ov, prepare, 2, 1)) return bad;
    Scratch sc{hMem, {}};
    SeamCosts costs;
    costs.mask = mask;
    const int32_t mapPitch = 2 * std::max(ov.W, 0);
    const int64_t n = int64_t(mapPitch) * std::max(ov.H, 0);
    if (const uint32_t res =
            seam_and_luma_map(ov, Layout::Stacked, costs, 2, n, mapPitch, 2, msg, &sc))
        return res;
    const Seam& s = sc.seam;
    int16_t* cd = static_cast<int16_t*>(alloc_zeroed(hMem, int64_t(std::max(ov.W, 1)) * 2));
    if (!cd) {
        ZVT_LOGE("%s", kNoMemory);
        ZVT_LOGE("%s", msg.map);
        return MERR_NO_MEMORY;
    }
    // Chroma difference of every pixel: pair byte 1 for an even column, pair byte 3 (the second
    // chroma byte, read on the even column's seam row) for the odd one beside it.
    for (int32_t x = 0; x + 1 <= ov.W; x += 2) {
        const int32_t row = s.path[x];
        const uint8_t* a = ov.v[0].row0(row) + ptrdiff_t(ov.v[0].left) * 2;
        const uint8_t* b = ov.v[1].row0(row) + ptrdiff_t(ov.v[1].left) * 2;
        cd[x] = int16_t(limited(int32_t(b[2 * x + 1]) - int32_t(a[2 * x + 1]), kChromaLimit));
        if (x + 1 < ov.W)
            cd[x + 1] =
                int16_t(limited(int32_t(b[2 * x + 3]) - int32_t(a[2 * x + 3]), kChromaLimit));
    }
    for (int32_t x = 0; x < ov.W; ++x) {
        ramp_line(cd[x], s.path[x], s.L, s.k, s.extent, [&](int32_t p, int32_t v) {
            sc.map[ptrdiff_t(p) * mapPitch + 2 * x + 1] = int8_t(v);
        });
    }
    MMemFree(hMem, cd);
    if (const uint32_t res = prepare_result(result, ov, prepare, msg.prepare, hMem)) return res;
    for (int32_t y = 0; y < ov.H; ++y) {
        uint8_t* out = result_row(result, 0, y);
        const uint8_t* src[2] = {ov.v[0].row0(y) + ptrdiff_t(ov.v[0].left) * 2,
                                 ov.v[1].row0(y) + ptrdiff_t(ov.v[1].left) * 2};
        const int8_t* m = sc.map + ptrdiff_t(y) * mapPitch;
        for (int32_t x = 0; x < ov.W; ++x) {
            const uint8_t* in = src[y < s.path[x] ? 0 : 1];
            out[2 * x] = zvt::clamp_u8(m[2 * x] + in[2 * x]);
            out[2 * x + 1] = zvt::clamp_u8(m[2 * x + 1] + in[2 * x + 1]);
        }
    }
    return MERR_NONE;
}

// Packed 4:2:2 side by side: no map; the 2L pixels around the seam are cross-faded byte by byte.
uint32_t blend_packed_crossfade(const Overlap& ov, const QimrImage* mask, QimrImage* result,
                                int32_t prepare, MMemMgr hMem) {
    if (const uint32_t bad = check_result(result, ov, prepare, 2, 1)) return bad;
    Scratch sc{hMem, {}};
    SeamCosts costs;
    costs.mask = mask;
    if (const uint32_t res = find_seam(ov, Layout::SideBySide, costs, hMem, &sc.seam)) return res;
    if (const uint32_t res = prepare_result(result, ov, prepare, "MPL_InitializeMatrix error.\n", hMem))
        return res;
    const int32_t L = std::max(sc.seam.L, 0);
    const int32_t band = 2 * L, shift = sc.seam.k + 1;
    for (int32_t y = 0; y < ov.H; ++y) {
        uint8_t* out = result_row(result, 0, y);
        const uint8_t* a = ov.v[0].row0(y) + ptrdiff_t(ov.v[0].left) * 2;
        const uint8_t* b = ov.v[1].row0(y) + ptrdiff_t(ov.v[1].left) * 2;
        const int32_t start = sc.seam.path[y] - L;
        for (int32_t x = 0; x < ov.W; ++x) {
            const int32_t i = x - start;
            for (int32_t byte = 2 * x; byte < 2 * x + 2; ++byte) {
                if (i < 0)
                    out[byte] = a[byte];
                else if (i >= band)
                    out[byte] = b[byte];
                else
                    out[byte] = uint8_t((a[byte] * (band - i) + b[byte] * i) >> shift);
            }
        }
    }
    return MERR_NONE;
}

// Every sample of the overlap is read from both images: the rectangles lie inside them.
uint32_t rects_inside(const QimrImage* image1, const QimrImage* image2, const QimrRect* rect1,
                      const QimrRect* rect2) {
    auto inside = [](const QimrRect* r, const QimrImage* m) {
        return r->left >= 0 && r->top >= 0 && r->right >= r->left && r->bottom >= r->top &&
               r->right <= m->i32Width && r->bottom <= m->i32Height;
    };
    if (inside(rect1, image1) && inside(rect2, image2)) return MERR_NONE;
    ZVT_LOGE("The value should be true.\n");
    return MERR_INVALID_PARAM;
}

uint32_t check_blend_args(const QimrImage* image1, const QimrImage* image2, const QimrRect* rect1,
                          const QimrRect* rect2, const QimrImage* result) {
    if (!image1 || !image2 || !rect1 || !rect2 || !result) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (image1->u32PixelFormat != result->u32PixelFormat ||
        image1->u32PixelFormat != image2->u32PixelFormat) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    return rects_inside(image1, image2, rect1, rect2);
}

}  // namespace

uint32_t CalcBlendResult_Grey_H(const QimrImage* image1, const QimrImage* image2,
                                const QimrRect* rect1, const QimrRect* rect2, QimrImage* result,
                                const int32_t* path, const int8_t* map) {
    if (!image1 || !image2 || !rect1 || !rect2 || !result || !path || !map) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const Overlap ov = overlap_of(image1, image2, rect1, rect2);
    Seam s;
    s.path = const_cast<int32_t*>(path);
    luma_result(ov, Layout::SideBySide, s, map, result);
    return MERR_NONE;
}

uint32_t LinearBlend2_4X0Plane_H(const QimrImage* image1, const QimrImage* image2,
                                 const QimrRect* rect1, const QimrRect* rect2, QimrImage* result,
                                 const QimrImage* mask, int32_t prepareResult, MMemMgr hMem) {
    if (!image1 || !image2 || !rect1 || !rect2 || !result) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const uint32_t f = image1->u32PixelFormat;
    if ((!is_nv(f) && f != QIMR_PAF_LPI422H) || image2->u32PixelFormat != f ||
        result->u32PixelFormat != f) {
        ZVT_LOGE("CalcBlendResult_4X0Plane_H error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    if (const uint32_t bad = rects_inside(image1, image2, rect1, rect2)) return bad;
    const Overlap ov = overlap_of(image1, image2, rect1, rect2);
    const Messages msg{"CalcBlendMap_4X0Plane_H error.\n", "MPL_InitializeMatrix error.\n"};
    if (const uint32_t bad = check_result(result, ov, prepareResult, 1, 2)) return bad;
    Scratch sc{hMem, {}};
    SeamCosts costs;
    costs.mask = mask;
    const int64_t n = int64_t(ov.W) * std::max(ov.H, 0);
    if (const uint32_t res =
            seam_and_luma_map(ov, Layout::SideBySide, costs, 1, n, ov.W, 1, msg, &sc))
        return res;
    if (const uint32_t res = prepare_result(result, ov, prepareResult, msg.prepare, hMem))
        return res;
    const int32_t* path = sc.seam.path;
    luma_result(ov, Layout::SideBySide, sc.seam, sc.map, result);
    // Chroma is copied, uncorrected: pairs at even byte columns from the side of the seam they lie
    // on; an odd width ends with the first byte of a pair cut short.
    const bool fullHeight = f == QIMR_PAF_LPI422H;
    for (int32_t y = 0; y < ov.H; ++y) {
        if (!fullHeight && ((y & 1) || y / 2 >= ov.H / 2)) continue;
        const int32_t crow = fullHeight ? y : y / 2;
        uint8_t* out = result_row(result, 1, crow);
        const uint8_t* a = nv_chroma(ov.v[0], crow, fullHeight);
        const uint8_t* b = nv_chroma(ov.v[1], crow, fullHeight);
        for (int32_t c = 0; c < ov.W; c += 2) {
            const uint8_t* in = c < path[y] ? a : b;
            out[c] = in[c];
            if (c + 1 < ov.W) out[c + 1] = in[c + 1];
        }
    }
    return MERR_NONE;
}

uint32_t MPL_AntiGhostBlend(const QimrImage* image1, const QimrImage* image2, const QimrRect* rect1,
                            const QimrRect* rect2, QimrImage* result, uint32_t direction,
                            const QimrImage* mask, int32_t prepareResult, MMemMgr hMem) {
    if (const uint32_t bad = check_blend_args(image1, image2, rect1, rect2, result)) return bad;
    const uint32_t f = image1->u32PixelFormat;
    SeamCosts costs;
    costs.mask = mask;
    if (direction == 0 || direction == 1) {
        if (f == QIMR_PAF_GRAY)
            return blend_grey(overlap_of(image1, image2, rect1, rect2), Layout::SideBySide, costs,
                              result, prepareResult, hMem);
        if (f == QIMR_PAF_I420 || f == QIMR_PAF_YV12)
            return LinearBlend2_4XXPlane_H(image1, image2, rect1, rect2, result, mask,
                                           prepareResult, hMem);
        if (is_nv(f) || f == QIMR_PAF_LPI422H)
            return LinearBlend2_4X0Plane_H(image1, image2, rect1, rect2, result, mask,
                                           prepareResult, hMem);
        if (zvt::img::packed_luma_at_even_bytes(f))
            return blend_packed_crossfade(overlap_of(image1, image2, rect1, rect2), mask, result,
                                          prepareResult, hMem);
        return MERR_NONE;
    }
    if (direction == 2 || direction == 3) {
        if (f == QIMR_PAF_GRAY)
            return blend_grey(overlap_of(image1, image2, rect1, rect2), Layout::Stacked, costs,
                              result, prepareResult, hMem);
        if (is_nv(f))
            return blend_nv_stacked(overlap_of(image1, image2, rect1, rect2), costs, result,
                                    prepareResult, hMem);
        if (zvt::img::packed_luma_at_even_bytes(f))
            return LinearBlend2_422Chunky_V(image1, image2, rect1, rect2, result, mask,
                                            prepareResult, hMem);
        ZVT_LOGE("MPL_AntiGhostBlend vertical blend not support this format !\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    ZVT_LOGE("MPL_AntiGhostBlend direction error !\n");
    return MERR_INVALID_PARAM;
}

uint32_t MPL_AntiGhostBlend2(const QimrImage* image1, const QimrImage* image2,
                             const QimrRect* rect1, const QimrRect* rect2, QimrImage* result,
                             int32_t /*reserved*/, const QimrRect* avoid, int32_t avoidCount,
                             int32_t prepareResult, MMemMgr hMem) {
    if (const uint32_t bad = check_blend_args(image1, image2, rect1, rect2, result)) return bad;
    if (!is_nv(image1->u32PixelFormat)) return MERR_NONE;
    SeamCosts costs;
    costs.rects = true;
    costs.avoid = avoid;
    costs.avoidCount = avoidCount;
    return blend_nv_stacked(overlap_of(image1, image2, rect1, rect2), costs, result, prepareResult,
                            hMem);
}
