// Transition band around the seam and the three-level Laplacian blend of the band, per channel.
// Pixel pyramids are i16, the weight pyramid i32 in q12 (4096: A only); the weight pyramid holds the
// mixed values while a channel is collapsed and A's pyramid keeps the weights meanwhile.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "StitchEngine/ZVT/deghost_internal.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "platform/fixed_point.h"

namespace {

// Exactly 40 passes both tests in DBMBuildBand: a seam cell of 40 takes the whole window, and a
// neighbour of 40 still lets a narrow band grow.
constexpr int32_t kBandThreshold = 40;
// Level 0 is the band itself, levels 1 and 2 are successive halvings. DBMCollapsePyramid starts at
// level 1 because level 2 is the coarsest, and blend_channels also uses this count to allocate its
// three pyramids, so both depend on the value being 3.
constexpr int32_t kLevels = 3;

// Reflects i into 0 .. n - 1 (x(-k) = x(k), x(n - 1 + k) = x(n - 1 - k)).
inline int32_t mirror(int32_t i, int32_t n) {
    if (n <= 1) return 0;
    // Loops because a very short row can need more than one reflection: with n = 2, index 3
    // becomes -1 and then 1. With n = 6 a single turn takes -2 to 2 and 7 to 3.
    while (i < 0 || i >= n) {
        if (i < 0) i = -i;
        if (i >= n) i = 2 * (n - 1) - i;
    }
    return i;
}

// Rows of a level cached by source row index in five slots; any five consecutive indices map to
// distinct slots.
struct RowCache {
    int32_t* rows;
    int32_t width;
    // Source row held by each slot. -1 marks an empty slot, which cannot clash with a real row
    // because mirror returns indices from 0 up.
    int32_t tag[5];
    int32_t* slot(int32_t r) { return rows + size_t(r % 5) * size_t(width); }
};

template <typename T, typename RowFn>
const int32_t* cached_row(RowCache& rc, int32_t r, RowFn fill) {
    // The pointer is good until another row with the same remainder modulo 5 is filled. Reflected
    // indices fall back inside the current five-row window, or inside a level of at most five
    // rows, so the rows gathered for one output never evict each other.
    int32_t* p = rc.slot(r);
    if (rc.tag[r % 5] != r) {
        fill(p, r);
        rc.tag[r % 5] = r;
    }
    return p;
}

template <typename T>
void reduce_row(int32_t* out, const T* in, int32_t w, const int32_t* k) {
    // When w is odd the last sample is left out, and reflection happens at 2 * cw - 1 rather than
    // at w - 1.
    const int32_t cw = w >> 1, n = 2 * cw;
    auto at = [&](int32_t i, auto tap) {
        const int32_t x = 2 * i;
        // The sums are left undivided; with the kernel {8, 5, 1} a constant row of 100 gives 2000.
        // The caller divides once, after the column pass, so rounding happens a single time.
        out[i] = k[0] * int32_t(in[x]) + k[1] * (int32_t(in[tap(x - 1)]) + int32_t(in[tap(x + 1)])) +
                 k[2] * (int32_t(in[tap(x - 2)]) + int32_t(in[tap(x + 2)]));
    };
    auto reflect = [n](int32_t x) { return mirror(x, n); };
    auto direct = [](int32_t x) { return x; };
    // Outputs whose taps 2i - 2 .. 2i + 2 all lie in the row need no reflection.
    const int32_t lo = std::min(1, cw), hi = std::max(lo, (n - 3) / 2 + 1);
    // For w = 10, cw is 5 and n is 10: output 0 reads samples -1 and -2 as 1 and 2, outputs 1 to 3
    // read directly, and output 4 reads sample 10 as 8.
    for (int32_t i = 0; i < lo; ++i) at(i, reflect);
    for (int32_t i = lo; i < std::min(hi, cw); ++i) at(i, direct);
    for (int32_t i = std::max(lo, std::min(hi, cw)); i < cw; ++i) at(i, reflect);
}

template <typename T>
void expand_row(int32_t* out, const T* in, int32_t cw, const int32_t* k) {
    auto at = [&](int32_t i, auto tap) {
        // The 64-bit operands keep the products from overflowing for the i32 pyramid, whose values
        // carry the extra 12 bits of the weights. The result is narrowed only after summing.
        const int64_t c = in[i], l1 = in[tap(i - 1)], r1 = in[tap(i + 1)];
        const int64_t l2 = in[tap(i - 2)], r2 = in[tap(i + 2)];
        // Output 2i sits on input i and uses the even taps, output 2i + 1 lies halfway to input i
        // + 1 and uses the odd ones. With {8, 8, 5, 2, 1} both gain 20: 8 + 2 * 5 + 2 * 1 and 2 *
        // 8 + 2 * 2.
        out[2 * i] = int32_t(k[0] * c + k[2] * (l1 + r1) + k[4] * (l2 + r2));
        out[2 * i + 1] = int32_t(k[1] * (c + r1) + k[3] * (l1 + r2));
    };
    auto reflect = [cw](int32_t x) { return mirror(x, cw); };
    auto direct = [](int32_t x) { return x; };
    // Inputs i - 2 .. i + 2 inside the row for 2 <= i < cw - 2.
    const int32_t lo = std::min(2, cw), hi = std::max(lo, cw - 2);
    for (int32_t i = 0; i < lo; ++i) at(i, reflect);
    for (int32_t i = lo; i < hi; ++i) at(i, direct);
    for (int32_t i = hi; i < cw; ++i) at(i, reflect);
}

// Vertical counterpart of expand_row: rows[2] is coarse row i, and the odd output lies between
// rows[2] and rows[3], so rows[0] does not take part in it.
int64_t expand_column(const int32_t* const rows[5], int32_t x, int32_t odd, const int32_t* k) {
    const int64_t e0 = rows[0][x], e1 = rows[1][x], e2 = rows[2][x], e3 = rows[3][x], e4 = rows[4][x];
    const int64_t v = odd ? k[1] * (e2 + e3) + k[3] * (e1 + e4) : k[0] * e2 + k[2] * (e1 + e3) + k[4] * (e0 + e4);
    // Removes the gain of both passes, 20 * 20, truncating toward zero. A kernel with another sum
    // would need another divisor, here and in the 32-bit branches.
    return v / 400;
}

// An i16 level filtered by a kernel of absolute row sum g reaches at most g * g * 32768 before the
// division: below 2^31 (g < 256) the column sums and their quotients are exact in 32 bits, which
// spares the 64-bit products and, on 32-bit processors, the 64-bit division call.
inline bool int32_sums_exact(int64_t g) { return g < 256; }

template <typename T>
int32_t reduce_level(T* coarse, const T* fine, int32_t w, int32_t h, DBMDeghostBlendCtx* c) {
    if (!coarse || !fine) return MERR_INVALID_PARAM;
    const int32_t cw = w >> 1, ch = h >> 1, n = 2 * ch;
    // A level too small to halve is not an error; coarse keeps what it held, which is zero after
    // alloc_table.
    if (cw < 1 || ch < 1) return MERR_NONE;
    RowCache rc{static_cast<int32_t*>(dbm_alloc(c, uint32_t(sizeof(int32_t) * 5 * size_t(cw)))), cw, {-1, -1, -1, -1, -1}};
    if (!rc.rows) return MERR_NO_MEMORY;
    const int32_t* k = c->ai32ReduceKernel;
    // Only i16 input qualifies. The kernel {8, 5, 1} has g = 8 + 10 + 2 = 20, so sums stay within
    // 20 * 20 * 32768 = 13107200 and the 32-bit loop is taken.
    const bool narrow = sizeof(T) == 2 && int32_sums_exact(std::abs(int64_t(k[0])) + 2 * std::abs(int64_t(k[1])) +
                                                           2 * std::abs(int64_t(k[2])));
    auto fill = [&](int32_t* out, int32_t r) { reduce_row<T>(out, fine + size_t(r) * w, w, k); };
    for (int32_t i = 0; i < ch; ++i) {
        const int32_t* r[5];
        // The window moves down two source rows per output row, so three of the five filtered rows
        // come from the cache and two are computed.
        for (int32_t t = 0; t < 5; ++t) r[t] = cached_row<T>(rc, mirror(2 * i - 2 + t, n), fill);
        T* out = coarse + size_t(i) * cw;
        if (narrow) {
            for (int32_t x = 0; x < cw; ++x)
                out[x] = T((k[0] * r[2][x] + k[1] * (r[1][x] + r[3][x]) + k[2] * (r[0][x] + r[4][x])) / 400);
            continue;
        }
        for (int32_t x = 0; x < cw; ++x) {
            const int64_t v = int64_t(k[0]) * r[2][x] + int64_t(k[1]) * (int64_t(r[1][x]) + r[3][x]) +
                              int64_t(k[2]) * (int64_t(r[0][x]) + r[4][x]);
            out[x] = T(v / 400);
        }
    }
    dbm_free(c, rc.rows);
    return MERR_NONE;
}

// fine(x, y) = fine - expansion (sign -1) or fine + expansion (sign 1) over the first 2cw x 2ch.
template <typename T>
int32_t expand_into(T* fine, const T* coarse, int32_t w, int32_t h, int32_t sign, DBMDeghostBlendCtx* c,
                    int32_t missing) {
    if (!coarse || !fine) return missing;
    // An odd last column or row of fine lies outside 2cw x 2ch and is left unchanged, both when
    // subtracting and when adding. The stride of fine remains w.
    const int32_t cw = w >> 1, ch = h >> 1, fw = 2 * cw;
    if (cw < 1 || ch < 1) return MERR_NONE;
    RowCache rc{static_cast<int32_t*>(dbm_alloc(c, uint32_t(sizeof(int32_t) * 5 * size_t(fw)))), fw, {-1, -1, -1, -1, -1}};
    if (!rc.rows) return MERR_NO_MEMORY;
    const int32_t* k = c->ai32ExpandKernel;
    // Even and odd outputs use different taps, so the larger of the two absolute sums decides
    // whether 32 bits are enough.
    const int64_t even = std::abs(int64_t(k[0])) + 2 * std::abs(int64_t(k[2])) + 2 * std::abs(int64_t(k[4]));
    const int64_t oddSum = 2 * std::abs(int64_t(k[1])) + 2 * std::abs(int64_t(k[3]));
    const bool narrow = sizeof(T) == 2 && int32_sums_exact(std::max(even, oddSum));
    auto fill = [&](int32_t* out, int32_t r) { expand_row<T>(out, coarse + size_t(r) * cw, cw, k); };
    for (int32_t i = 0; i < ch; ++i) {
        const int32_t* r[5];
        // The window moves one coarse row for every two fine rows, so away from the edges only one
        // new row is expanded per step.
        for (int32_t t = 0; t < 5; ++t) r[t] = cached_row<T>(rc, mirror(i - 2 + t, ch), fill);
        for (int32_t odd = 0; odd < 2; ++odd) {
            T* out = fine + size_t(2 * i + odd) * w;
            if (narrow) {
                const int32_t *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3], *r4 = r[4];
                const int32_t k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4];
                const int32_t sg = sign < 0 ? -1 : 1;
                if (odd)
                    for (int32_t x = 0; x < fw; ++x)
                        out[x] = T(int32_t(out[x]) + sg * ((k1 * (r2[x] + r3[x]) + k3 * (r1[x] + r4[x])) / 400));
                else
                    for (int32_t x = 0; x < fw; ++x)
                        out[x] = T(int32_t(out[x]) +
                                   sg * ((k0 * r2[x] + k2 * (r1[x] + r3[x]) + k4 * (r0[x] + r4[x])) / 400));
                continue;
            }
            for (int32_t x = 0; x < fw; ++x) {
                const int64_t e = expand_column(r, x, odd, k);
                out[x] = T(sign < 0 ? int64_t(out[x]) - e : int64_t(out[x]) + e);
            }
        }
    }
    dbm_free(c, rc.rows);
    return MERR_NONE;
}

template <typename T>
int32_t alloc_table(DBMDeghostBlendCtx* c, T*** table) {
    T** t = static_cast<T**>(dbm_alloc(c, uint32_t(sizeof(T*) * kLevels)));
    if (!t) return MERR_NO_MEMORY;
    // The pointers are cleared and the table is stored in the context before the first level is
    // allocated. If a level then fails, DBMFreeAllPyramids can still reach the levels obtained so
    // far and meets no uninitialised pointer.
    for (int32_t l = 0; l < kLevels; ++l) t[l] = nullptr;
    *table = t;
    for (int32_t l = 0; l < kLevels; ++l) {
        int32_t w, h;
        dbm_level_size(c, l, &w, &h);
        // At least one element is requested even if halving has brought a dimension down to 0.
        const size_t bytes = sizeof(T) * size_t(std::max(w, 1)) * size_t(std::max(h, 1));
        t[l] = static_cast<T*>(dbm_alloc(c, uint32_t(bytes)));
        if (!t[l]) return MERR_NO_MEMORY;
        std::memset(t[l], 0, bytes);
    }
    return MERR_NONE;
}

template <typename T>
void free_table(DBMDeghostBlendCtx* c, T*** table) {
    // A pyramid that was never allocated, or was already freed, is skipped; that is why the table
    // pointer is cleared below.
    if (!*table) return;
    for (int32_t l = 0; l < kLevels; ++l) dbm_free(c, (*table)[l]);
    dbm_free(c, *table);
    *table = nullptr;
}

}  // namespace

// Level-0 weights from the row extents: 2048 at the seam, ramps of 2L + 1 and 2R + 1 steps.
void DBMLevel0Weights(DBMDeghostBlendCtx* c) {
    int32_t* w = c->ppi32Weights[0];
    const int32_t h = c->i32HalfWidth, bw = c->i32BandWidth;
    for (int32_t r = 0; r < c->i32BandRows; ++r) {
        // Extents are the numbers of band columns left and right of the seam, as DBMBuildBand
        // counted them. With both 0 the row switches hard from 4096 through 2048 to 0.
        const int32_t L = c->pi32RowExtents[2 * r], R = c->pi32RowExtents[2 * r + 1];
        const double stepL = 1.0 / double(2 * L + 1), stepR = 1.0 / double(2 * R + 1);
        int32_t* row = w + size_t(r) * bw;
        for (int32_t j = 0; j < bw; ++j) {
            if (j == h) {
                row[j] = 2048;
            } else if (j < h) {
                const int32_t k = h - j;
                // For L = 2 the step is 1/5, so the weights going left are 0.7 and 0.9 of 4096,
                // then 4096. The right side mirrors this with 0.3, 0.1 and 0.
                row[j] = k <= L ? zvt::sat_i32((0.5 + k * stepL) * 4096.0) : 4096;
            } else {
                const int32_t k = j - h;
                row[j] = k <= R ? zvt::sat_i32((0.5 - k * stepR) * 4096.0) : 0;
            }
        }
    }
}

namespace {

// Turns level k - 1 into its difference from the expanded level k. Level k must still hold its
// reduced picture, so callers go through k in ascending order and only after all reductions are
// finished.
int32_t laplace_pyramid(DBMDeghostBlendCtx* c, int16_t** pyr, int32_t k) {
    int32_t w, h;
    dbm_level_size(c, k - 1, &w, &h);
    const int32_t rc = DBMLaplaceLevel(pyr[k - 1], pyr[k], w, h, c);
    return rc == MERR_NONE ? MERR_NONE : MERR_NO_MEMORY;
}

}  // namespace

void dbm_level_size(const DBMDeghostBlendCtx* c, int32_t level, int32_t* w, int32_t* h) {
    // Each halving rounds down: a band of 64 x 101 gives 32 x 50 and 16 x 25.
    int32_t a = c->i32BandWidth, b = c->i32BandRows;
    for (int32_t l = 0; l < level; ++l) {
        a >>= 1;
        b >>= 1;
    }
    *w = a;
    *h = b;
}

void DBMReduceRow16(int32_t* out, const int16_t* in, int32_t w, const int32_t* k) { reduce_row(out, in, w, k); }
void DBMReduceRow32(int32_t* out, const int32_t* in, int32_t w, const int32_t* k) { reduce_row(out, in, w, k); }
void DBMExpandRow16(int32_t* out, const int16_t* in, int32_t cw, const int32_t* k) { expand_row(out, in, cw, k); }
void DBMExpandRow32(int32_t* out, const int32_t* in, int32_t cw, const int32_t* k) { expand_row(out, in, cw, k); }
int16_t DBMExpandColumn16(const int32_t* const rows[5], int32_t x, int32_t odd, const int32_t* k) {
    return int16_t(expand_column(rows, x, odd, k));
}
int32_t DBMExpandColumn32(const int32_t* const rows[5], int32_t x, int32_t odd, const int32_t* k) {
    return int32_t(expand_column(rows, x, odd, k));
}

int32_t DBMReduceLevel(int16_t* coarse, const int16_t* fine, int32_t w, int32_t h, DBMDeghostBlendCtx* c) {
    return reduce_level(coarse, fine, w, h, c);
}
int32_t DBMReduceLevel32(int32_t* coarse, const int32_t* fine, int32_t w, int32_t h, DBMDeghostBlendCtx* c) {
    return reduce_level(coarse, fine, w, h, c);
}
int32_t DBMLaplaceLevel(int16_t* fine, const int16_t* coarse, int32_t w, int32_t h, DBMDeghostBlendCtx* c) {
    return expand_into(fine, coarse, w, h, -1, c, MERR_UNSUPPORTED_FORMAT);
}
int32_t DBMExpandAddLevel32(int32_t* fine, const int32_t* coarse, int32_t w, int32_t h, DBMDeghostBlendCtx* c) {
    return expand_into(fine, coarse, w, h, 1, c, MERR_UNSUPPORTED_FORMAT);
}

int32_t DBMAllocPyramid(int32_t which, DBMDeghostBlendCtx* c) {
    if (which == 0) return alloc_table(c, &c->ppi16PyramidA);
    if (which == 1) return alloc_table(c, &c->ppi16PyramidB);
    return alloc_table(c, &c->ppi32Weights);
}

void DBMFreePyramid(int32_t which, DBMDeghostBlendCtx* c) {
    if (which == 0) free_table(c, &c->ppi16PyramidA);
    else if (which == 1) free_table(c, &c->ppi16PyramidB);
    else free_table(c, &c->ppi32Weights);
}

void DBMFreeAllPyramids(DBMDeghostBlendCtx* c) {
    for (int32_t i = 0; i < 3; ++i) DBMFreePyramid(i, c);
}

int32_t DBMBuildBand(const uint16_t* map, DBMDeghostBlendCtx* c) {
    const int32_t rows = c->i32BandRows, bw = c->i32BandWidth, h = c->i32HalfWidth, Wm = c->i32MapWidth;
    // Row r of the band map stands for map row first + r, and its column h for the seam column s,
    // so map column x lands at x - (s - h). The caller must have set the band sizes and the seam
    // path.
    c->pi32BandMap = static_cast<int32_t*>(dbm_alloc(c, uint32_t(sizeof(int32_t) * size_t(rows) * size_t(bw))));
    c->pi32RowExtents = static_cast<int32_t*>(dbm_alloc(c, uint32_t(sizeof(int32_t) * 2 * size_t(rows))));
    if (!c->pi32BandMap || !c->pi32RowExtents) {
        YRN_LOG_AT(kDeghostModule, "no memory");
        dbm_free(c, c->pi32BandMap);
        dbm_free(c, c->pi32RowExtents);
        // The pointers are cleared because run calls dbm_free_seam on failure too.
        c->pi32BandMap = nullptr;
        c->pi32RowExtents = nullptr;
        return MERR_NO_MEMORY;
    }
    std::memset(c->pi32BandMap, 0, sizeof(int32_t) * size_t(rows) * size_t(bw));
    const int32_t first = dbm_path_first(c->pu16SeamPath);
    for (int32_t r = 0; r < rows; ++r) {
        int32_t* ext = c->pi32RowExtents + 2 * r;
        const int32_t y = first + r;
        const int32_t s = dbm_path_col(c->pu16SeamPath, y);
        ext[0] = ext[1] = 0;
        // A row the seam search left without a column gets no band.
        if (s == kDbmNoColumn) continue;
        int32_t* band = c->pi32BandMap + size_t(r) * bw;
        const uint16_t* mrow = map + size_t(y) * Wm;
        // The window is s - h up to but not including s + h, cut to the map. With h = 32 and s =
        // 10, lo is 0 and the band row starts at column 22.
        const int32_t lo = std::max(s - h, 0);
        const int32_t hi = s + h < Wm ? s + h : Wm - 1;  // the map's last column never joins the band
        band[h] = 1;
        // Where the images differ at the seam itself, the widest possible transition is used. With
        // h = 32, s = 100 and a map 200 wide, columns 68 to 131 join and the extents are 32 and
        // 31.
        if (mrow[s] >= kBandThreshold) {
            for (int32_t x = lo; x < hi; ++x) band[x - (s - h)] = 1;
            ext[0] = s - lo;
            ext[1] = hi - s - 1;
        } else {
            int32_t x = s - 1;
            // Otherwise the band grows outward only while the images agree; face cells (1024) and
            // uncovered cells (65535) stop it too. If s - 6 is the first cell above the threshold,
            // x ends there and the extent is 5.
            for (; x >= lo && mrow[x] <= kBandThreshold; --x) band[x - (s - h)] = 1;
            ext[0] = s - 1 - x;
            x = s + 1;
            for (; x < hi && mrow[x] <= kBandThreshold; ++x) band[x - (s - h)] = 1;
            ext[1] = x - s - 1;
        }
    }
    return MERR_NONE;
}

int32_t DBMCollapsePyramid(DBMDeghostBlendCtx* c, int32_t start, int32_t end) {
    // Channels 1 and 2 have no level 0 in this blend: their pyramids begin at level 1, half the
    // band size.
    const int32_t s0 = c->i32Channel == 0 ? 0 : 1;
    int32_t rc = dbm_report(c, start);
    if (rc) return rc;
    // Percent per step in 1/1024 units. From 20 to 30 it is 5120, so the first step reports 20 and
    // the second 25, with 30 reported after the loop.
    const int32_t stepC = ((end - start) * 1024) / 2;
    int32_t j = 0;
    // Runs from coarse to fine, because level k + 1 must already be complete when it is expanded
    // into level k.
    for (int32_t k = 1; k >= s0; --k, ++j) {
        int32_t w, h;
        dbm_level_size(c, k, &w, &h);
        if (DBMExpandAddLevel32(c->ppi32Weights[k], c->ppi32Weights[k + 1], w, h, c) != MERR_NONE)
            return MERR_NO_MEMORY;
        if ((rc = dbm_report(c, start + ((j * stepC) >> 10)))) return rc;
    }
    return dbm_report(c, end);
}

namespace {

int32_t blend_channels(DBMDeghostBlendCtx* c, int32_t start, int32_t end) {
    int32_t rc;
    for (int32_t l = 0; l < kLevels; ++l)
        if (DBMAllocPyramid(l, c) != MERR_NONE) return MERR_NO_MEMORY;
    if ((rc = dbm_report(c, start))) return rc;
    DBMLevel0Weights(c);
    // The weights need only the row extents. Clearing the pointer keeps dbm_free_seam from freeing
    // the map a second time.
    dbm_free(c, c->pi32BandMap);
    c->pi32BandMap = nullptr;
    // The weights are reduced with the same kernel as the pixels, so each level is mixed with a
    // transition as smooth as its own detail. This is done once for all three channels.
    for (int32_t k = 1; k < kLevels; ++k) {
        int32_t w, h;
        dbm_level_size(c, k - 1, &w, &h);
        if (DBMReduceLevel32(c->ppi32Weights[k], c->ppi32Weights[k - 1], w, h, c) != MERR_NONE)
            return MERR_NO_MEMORY;
    }
    int32_t begin = start;
    for (int32_t ch = 0; ch < 3; ++ch) {
        // Must be set before the collapse, which takes its finest level from it.
        c->i32Channel = ch;
        const int32_t s0 = ch == 0 ? 0 : 1;
        DBMLoadBandChannel(c);
        const int32_t pc = start + (end - start) * (ch + 1) / 3;
        // Percent per thirtieth of this channel's share, in 1/1024 units. For 10 to 100 the first
        // channel ends at 40, step is 1024, and the marks are 15, 20 and 35.
        const int32_t step = ((pc - begin) * 1024) / 30;
        const int32_t q5 = begin + ((step * 5) >> 10), q10 = begin + ((step * 10) >> 10);
        const int32_t q25 = begin + ((step * 25) >> 10);
        if ((rc = dbm_report(c, q5))) return rc;
        for (int32_t k = s0 + 1; k < kLevels; ++k) {
            int32_t w, h;
            dbm_level_size(c, k - 1, &w, &h);
            if (DBMReduceLevel(c->ppi16PyramidA[k], c->ppi16PyramidA[k - 1], w, h, c) != MERR_NONE ||
                DBMReduceLevel(c->ppi16PyramidB[k], c->ppi16PyramidB[k - 1], w, h, c) != MERR_NONE)
                return MERR_NO_MEMORY;
        }
        if ((rc = dbm_report(c, q10))) return rc;
        const int32_t stepL = ((q25 - q10) * 1024) / 2;
        for (int32_t k = s0 + 1; k < kLevels; ++k) {
            if (laplace_pyramid(c, c->ppi16PyramidA, k) != MERR_NONE ||
                laplace_pyramid(c, c->ppi16PyramidB, k) != MERR_NONE)
                return MERR_NO_MEMORY;
            if ((rc = dbm_report(c, q10 + (((k - 1) * stepL) >> 10)))) return rc;
        }
        if ((rc = dbm_report(c, q25))) return rc;
        for (int32_t k = s0; k < kLevels; ++k) {
            int32_t w, h;
            dbm_level_size(c, k, &w, &h);
            int32_t* wt = c->ppi32Weights[k];
            int16_t* a = c->ppi16PyramidA[k];
            const int16_t* b = c->ppi16PyramidB[k];
            for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
                // The mix stays scaled by 4096 through the collapse. With weight 1024, a = 200 and
                // b = 100 it is 100 * 3072 + 1024 * 200 = 512000, which is 125 * 4096. The weight,
                // at most 4096, fits the i16 cell of A, whose pixel value is no longer needed.
                const int32_t wi = wt[i];
                wt[i] = int32_t(b[i]) * (4096 - wi) + wi * int32_t(a[i]);
                a[i] = int16_t(wi);
            }
        }
        if ((rc = DBMCollapsePyramid(c, q25, pc))) return rc;
        DBMWriteBandChannel(c);
        // Puts the weights back for the next channel. This has to follow DBMWriteBandChannel,
        // since it overwrites the collapsed values; the last channel has no successor and skips
        // it.
        if (ch < 2) {
            for (int32_t k = 0; k < kLevels; ++k) {
                int32_t w, h;
                dbm_level_size(c, k, &w, &h);
                for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) c->ppi32Weights[k][i] = c->ppi16PyramidA[k][i];
            }
        }
        begin = pc;
    }
    // Runs once, after all channels have been written. The band blend covers only the strip around
    // the seam.
    if (c->i32DstSel == 0)
        DBMCopySeamSide_IntoB(c);
    else if (c->bHorzSweep)
        DBMCopySeamSide_Vert(c);
    else
        DBMCopySeamSide_Horz(c);
    return MERR_NONE;
}

}  // namespace

int32_t DBMBlendPyramids(DBMDeghostBlendCtx* c, int32_t start, int32_t end) {
    // Both kernels gain 20 per pass: 8 + 2 * 5 + 2 * 1 when reducing, and the same for even
    // outputs when expanding. Two passes give the 400 that the level functions divide by, so flat
    // areas keep their value.
    static const int32_t kReduce[5] = {8, 5, 1, 0, 0};
    static const int32_t kExpand[5] = {8, 8, 5, 2, 1};
    std::memcpy(c->ai32ReduceKernel, kReduce, sizeof(kReduce));
    std::memcpy(c->ai32ExpandKernel, kExpand, sizeof(kExpand));
    c->i32ReduceTaps = 3;
    c->i32ExpandTaps = 5;
    const int32_t rc = blend_channels(c, start, end);
    // The single place where the pyramids are released, reached after success, failed allocation
    // and a stop requested by the progress callback alike.
    DBMFreeAllPyramids(c);
    return rc;
}

// Task form of the Laplacian step for one pyramid, reporting through i32Result. All levels of that
// pyramid must already be reduced and i32Channel set.
extern "C" void DBMStartupLaplacePyramid_MT_run(void* block) {
    DBMLaplaceTaskBlock* b = static_cast<DBMLaplaceTaskBlock*>(block);
    if (!b) return;
    DBMDeghostBlendCtx* c = b->pCtx;
    // Here 1 selects A and any other value B, unlike DBMAllocPyramid, where 0 is A and 1 is B.
    int16_t** pyr = c ? (b->i32Pyramid == 1 ? c->ppi16PyramidA : c->ppi16PyramidB) : nullptr;
    if (!pyr) {
        b->i32Result = MERR_NO_MEMORY;
        return;
    }
    const int32_t s0 = c->i32Channel == 0 ? 0 : 1;
    b->i32Result = MERR_NONE;
    for (int32_t k = s0 + 1; k < kLevels; ++k)
        if (laplace_pyramid(c, pyr, k) != MERR_NONE) {
            b->i32Result = MERR_NO_MEMORY;
            return;
        }
}
