// Sparse cascade evaluation: per candidate window the inverse standard deviation from the level
// integral, then per stage signed sums of single level-image pixels, normalised and looked up in
// 48-bin tables, from a given start stage on.
#include <cstring>

#include "face/detect/detector_variance.h"
#include "face/detect/sparse_kernels.h"
#include "platform/fixed_point.h"
#include "zvt_face_detect.h"

namespace {

using zvt_face::inv_std;
using zvt_face::load32;
using zvt_face::load64;
using zvt_face::lut_bin;

// Rotations 1 to 4 select offset sets 0 to 3. Anything else counts as 4, so 2 gives 1 while 0 and
// 7 both give 3, and the index always stays within the four sets.
int32_t rot_index(int32_t rotation) { return (rotation >= 1 && rotation <= 4 ? rotation : 4) - 1; }

// The element type sits in the low five bits of u32Type, and higher bits are ignored. A type other
// than QZ_TYPE_64S makes the readers step through the squares as 32-bit entries.
bool sq_is_64(const qzMat& m) { return (m.u32Type & 31u) == QZ_TYPE_64S; }

// A matrix without data gives a null corner, which the entry points below test for before reading.
// The column and row must lie inside the matrix.
uint8_t* corner(const qzMat& m, int32_t col, int32_t row, int32_t esz) {
    if (!m.pData) return nullptr;
    // The step counts bytes while the column counts entries of esz bytes. Both products are taken
    // in 64 bits so that a large matrix cannot overflow them.
    return m.pData + int64_t(row) * m.i32Step + int64_t(col) * esz;
}

// Sum of squares over the window from the four corners (top left, top right, bottom left, bottom
// right), all read at the same entry index q. The corners are untyped because the entry width
// depends on the matrix, so q is scaled by 8 or 4 bytes here.
int64_t sq_sum(void* const* c, bool is64, int64_t q) {
    if (is64) {
        auto at = [&](int32_t i) { return load64(static_cast<const uint8_t*>(c[i]) + 8 * q); };
        return int64_t(at(0) - at(1) - at(2) + at(3));
    }
    auto at = [&](int32_t i) { return load32(static_cast<const uint8_t*>(c[i]) + 4 * q); };
    // The 32-bit integral may have wrapped; reducing modulo 2^32 still gives the true sum as long
    // as that is below 2^32. Corners 0xFFFFFF00, 0xFFFFFF80, 0xFFFFFFC0 and 0x80 give 64.
    return int64_t(uint32_t(at(0) - at(1) - at(2) + at(3)));
}

// Window sum from wrapped 16-bit entries in two halves (10 and 8 rows), each below 65536.
int32_t half_sums(uint16_t* const* c, int64_t p, int64_t m) {
    // Index m is half a window height below p, so the two top corners read at m form the dividing
    // line. The mask undoes the wrap: 65000 - 65500 + 2000 - 65100 is -63600, which becomes 1936.
    const uint32_t upper = (uint32_t(c[0][p]) - c[1][p] + c[1][m] - c[0][m]) & 0xFFFFu;
    // The lower half takes the dividing line with the opposite signs. The halves are masked
    // separately and then added as plain integers, so the total may pass 65535, which one mask
    // over the whole window would lose.
    const uint32_t lower = (uint32_t(c[3][p]) - c[2][p] + c[0][m] - c[1][m]) & 0xFFFFu;
    return int32_t(upper + lower);
}

// The same with two 16-bit offsets per word.
int32_t stage_sum16(const qzLUTHidSparseStage* st, const uint32_t* w, int32_t inv, const uint8_t* px) {
    // f runs on across the kinds: parameters and table rows are stored for kind 1 first, then kind
    // 2 and so on, in the same order as the offsets.
    int32_t sum = 0, f = 0;
    for (int32_t kind = 1; kind <= QZ_SPARSE_KINDS; ++kind)
        for (int32_t i = 0; i < st->ai32KindNum[kind - 1]; ++i, ++f) {
            // Points 0..k-1 are added, k..2k-1 subtracted; point j is half j & 1 of word j >> 1.
            int32_t d = 0;
            for (int32_t j = 0; j < 2 * kind; ++j) {
                // A kind 2 feature has four points in two words: points 0 and 1 are the low and
                // high half of the first and are added, points 2 and 3 come from the second and
                // are subtracted.
                const uint32_t word = w[j >> 1];
                const int32_t v = px[(j & 1) ? (word >> 16) : (word & 0xFFFFu)];
                d += j < kind ? v : -v;
            }
            // A feature of this kind has 2 * kind points, two to a word, hence kind words.
            w += kind;
            sum += st->pi16Lut[f * QZ_LUT_BINS + lut_bin(st->pi32LutParam[f], inv, d)];
        }
    return sum;
}

// Runs the stages from first on and stops at the first rejection. The result is 1 when every stage
// passes and -k when stage k rejects, so a rejection at stage 0 gives 0 and only a positive value
// means acceptance. kPacked must match the offsets' layout, two 16-bit halves per word or one
// 32-bit value each.
template <bool kPacked>
int32_t run_stages(const qzLUTHidSparseCascade* c, const uint8_t* px, int32_t inv, int32_t r, int32_t first,
                   int32_t divisor_all, int32_t* score, bool use_second_set) {
    const int32_t n = c->i32StageNum;
    int32_t total = 0, result = 1;
    for (int32_t k = first; k < n; ++k) {
        const qzLUTHidSparseStage* st = &c->pStages[k];
        const int32_t* off = use_second_set ? st->pi32Offset2[r] : st->pi32Offset[r];
        const int32_t s = kPacked ? stage_sum16(st, reinterpret_cast<const uint32_t*>(off), inv, px)
                                  : zvt_face::sparse_stage_sum32(st, off, inv, px);
        // Taken in 64 bits because the difference of two 32-bit values may not fit in 32. The sum
        // has to exceed the threshold; equality rejects.
        const int64_t margin = int64_t(s) - st->i32Threshold;
        if (margin < 1) {
            result = -k;
            break;
        }
        // Only passed stages count towards the score. The margin is at least 1 here, so 5000 adds
        // 4 and anything below 1024 adds 0.
        total += int32_t(margin >> 10);
    }
    // With 10 stages, first = 3 and a total of 70, the score is 7 when dividing by all stages and
    // 10 when dividing by those from first on. A rejected window is divided the same way, not by
    // the stages it reached.
    const int32_t div = divisor_all ? n : n - first;
    if (score) *score = div > 0 ? total / div : 0;
    return result;
}

// Evaluates one window given by column and row, using the second level image and the second offset
// set. With exact_root the whole 64-bit variance goes to inv_std; otherwise the root is taken of
// its low 32 bits.
int32_t run_at_xy(qzLUTHidSparseCascade* c, int32_t x, int32_t y, int32_t rotation, int32_t* score, bool exact_root) {
    auto fail = [&]() {
        if (score) *score = 0;
        return 0;
    };
    // Testing corner 0 is enough for a matrix, because qzSetImagesForSparseClassifierCascade sets
    // its four corners from the same data pointer, all null or none.
    if (!c || c->i32StageNum < 1 || !c->pSumCorner[0] || !c->pSqSumCorner[0] || !c->pLevelImage2[0] ||
        !c->pLevelImage2[0]->pu8Data)
        return fail();
    const bool is64 = sq_is_64(c->matSqSum);
    // An entry index, not a byte offset: it fits the corner pointers when rows are exactly i32Cols
    // entries apart.
    const int64_t p = x + int64_t(y) * c->matSum.i32Cols;
    const int64_t m = p + int64_t(c->i32WinHeight >> 1) * c->matSum.i32Cols;
    const int32_t sum = half_sums(c->pSumCorner, p, m);
    // The squares' matrix has its own column count, so the index into the sums cannot be reused.
    const int64_t q = x + int64_t(y) * c->matSqSum.i32Cols;
    // Area times the sum of squares minus the squared sum is the variance times the squared area.
    // Four pixels 1, 1, 3, 3 give 4 * 20 - 64 = 16, that is 16 times a variance of 1. The area is
    // that of the last scale.
    const int64_t variance = int64_t(c->pi32WinArea[c->i32ScaleNum - 1]) * sq_sum(c->pSqSumCorner, is64, q) -
                             int64_t(sum) * sum;
    int32_t inv;
    if (exact_root) {
        if (variance == 0) return fail();
        inv = inv_std(variance);
    } else {
        if (variance <= 0) return fail();
        const int32_t root = qzISqrt32(int32_t(uint32_t(uint64_t(variance))));
        if (root == 0) return fail();  // a variance of k * 2^32 has a zero low word
        // The inverse deviation carries 28 fractional bits: a root of 1000 gives 268435.
        inv = 0x10000000 / root;
    }
    const qzImage* lv = c->pLevelImage2[0];
    const uint8_t* px = lv->pu8Data + int64_t(y) * lv->i32Pitch + x;
    return run_stages<true>(c, px, inv, rot_index(rotation), 0, 1, score, true);
}

}  // namespace

namespace zvt_face {

namespace {

// Fewest windows of a row group that run side by side rather than four at a time. With AVX2's
// table reads a group of eight columns costs about three windows of the four-window pass, one of
// sixteen about five (fewer measured more instructions or no faster).
constexpr int32_t kRowMin = 4, kRowMinWide = 3, kRowMinWide16 = 5;

// The first column of a row group of `span` windows starting at position p, moved left so the
// last window stays at most at xmax + span - 1.
int32_t row_start(uint32_t p, int32_t xmax) {
    // The packed position holds the column in its low nine bits and the row above them. With xmax
    // = 100 a window at column 103 starts the group at 100 and takes lane 3. A negative xmax comes
    // through as a negative start, which row_group refuses.
    const int32_t x = int32_t(p & 511u);
    return x > xmax ? xmax : x;
}

// How many alive windows from alive[i] on form a row group of `span` columns: the same row,
// within the span from row_start, in rising columns; 0 where fewer than `least` or no group fits.
int32_t row_group(const int32_t* cand, const int32_t* alive, int32_t i, int32_t m, int32_t xmax, int32_t ymax,
                  int32_t span, int32_t least) {
    const uint32_t p = uint32_t(cand[2 * alive[i]]);
    const int32_t y = int32_t(p >> 9), x0 = row_start(p, xmax);
    // The count is tested before the look-ahead below, which reads alive[i + least - 1].
    if (x0 < 0 || y > ymax || i + least > m) return 0;
    // Rising columns in scan order: too few within reach if the least-th is past it.
    const uint32_t last_needed = uint32_t(cand[2 * alive[i + least - 1]]);
    if (int32_t(last_needed >> 9) != y || int32_t(last_needed & 511u) > x0 + span - 1) return 0;
    // Columns 10, 12, 15, 17, 20 of one row with a span of 8 give n = 4, since 20 lies past column
    // 17. A repeated column also ends the group, because a lane holds one window.
    int32_t n = 1, last = int32_t(p & 511u);
    for (int32_t j = i + 1; j < m && n < span; ++j, ++n) {
        const uint32_t q = uint32_t(cand[2 * alive[j]]);
        const int32_t x = int32_t(q & 511u);
        if (int32_t(q >> 9) != y || x <= last || x > x0 + span - 1) break;
        last = x;
    }
    return n < least ? 0 : n;
}

}  // namespace

// Evaluates n candidates block by block and stage by stage, dropping rejected windows after each
// stage. Results and scores agree with one runSparseClassifier_32shift call per candidate,
// whichever kernel computes the sums.
void sparse_run_windows(qzLUTHidSparseCascade* c, const int32_t* cand, int32_t n, int32_t rotation, int32_t first,
                        int32_t* results, int32_t* scores) {
    if (n <= 0 || !results || !scores) return;
    const bool usable = c && cand && c->pLevelImage[0] && c->pLevelImage[0]->pu8Data;
    if (first < 0) first = 0;
    // The usable test comes first because it covers a null cascade. With no stage left to run, a
    // usable cascade accepts every window with score 0.
    if (!usable || first >= c->i32StageNum) {
        for (int32_t i = 0; i < n; ++i) results[i] = usable ? 1 : 0, scores[i] = 0;
        return;
    }
    constexpr int32_t kBlock = 64;
    const qzImage* lv = c->pLevelImage[0];
    // Side-by-side windows must all lie inside the level image: their pixels are read.
    const int32_t xmax = lv->i32Width - c->i32WinWidth - 7, ymax = lv->i32Height - c->i32WinHeight;
    // Sixteen windows start up to 15 columns after the first, eight more than the eight-window run
    // allows for.
    const int32_t xmax16 = xmax - 8;
    const bool wide = sparse_row16_native();
    const int32_t least = wide ? kRowMinWide : kRowMin;
    const int32_t r = rot_index(rotation), stages = c->i32StageNum;
    for (int32_t b = 0; b < n; b += kBlock) {
        const int32_t m0 = n - b < kBlock ? n - b : kBlock;
        const uint8_t* px[kBlock];
        int32_t inv[kBlock], total[kBlock], alive[kBlock], sums[kBlock];
        for (int32_t i = 0; i < m0; ++i) {
            const uint32_t p = uint32_t(cand[2 * (b + i)]);
            px[i] = lv->pu8Data + int64_t(p >> 9) * lv->i32Pitch + (p & 511u);
            inv[i] = cand[2 * (b + i) + 1];
            total[i] = 0;
            alive[i] = i;
            // Acceptance is written in advance, so later only rejections touch the results.
            results[b + i] = 1;
        }
        int32_t m = m0;
        for (int32_t k = first; k < stages && m > 0; ++k) {
            const qzLUTHidSparseStage* st = &c->pStages[k];
            const int32_t* off = st->pi32Offset[r];
            // Windows of one row within eight (or with AVX2 sixteen) columns run side by side where
            // enough are left; the rest (indices into alive) four at a time.
            int32_t rest[kBlock], nrest = 0;
            for (int32_t i = 0; i < m;) {
                // The indices in alive count from the start of the block, hence the shifted
                // candidate pointer.
                int32_t span = 8, ng = row_group(cand + 2 * b, alive, i, m, xmax, ymax, 8, least);
                if (wide) {
                    // Sixteen columns where they hold more windows than the eight do.
                    const int32_t n16 = row_group(cand + 2 * b, alive, i, m, xmax16, ymax, 16, kRowMinWide16);
                    if (n16 > ng) span = 16, ng = n16;
                }
                if (ng == 0) {
                    // What is stored is the place in alive, not the window number, because sums is
                    // indexed by that place.
                    rest[nrest++] = i++;
                    continue;
                }
                const uint32_t p0 = uint32_t(cand[2 * (b + alive[i])]);
                const int32_t x0 = row_start(p0, span == 8 ? xmax : xmax16);
                // Lanes without a window keep an inverse of 0. Their sums are computed too but are
                // not read back.
                int32_t gi[16] = {}, gs[16];
                for (int32_t j = i; j < i + ng; ++j) gi[int32_t(uint32_t(cand[2 * (b + alive[j])]) & 511u) - x0] = inv[alive[j]];
                // Moves from the first window's pixel back to lane 0: column 103 with a start of
                // 100 steps three bytes to the left.
                const uint8_t* g0 = px[alive[i]] - (int32_t(p0 & 511u) - x0);
                if (span == 8)
                    sparse_stage_sum32_row8(st, off, gi, g0, gs);
                else
                    sparse_stage_sum32_row16(st, off, gi, g0, gs);
                for (int32_t j = i; j < i + ng; ++j) sums[j] = gs[int32_t(uint32_t(cand[2 * (b + alive[j])]) & 511u) - x0];
                i += ng;
            }
            int32_t i = 0;
            // Four windows share each offset read; a last group of three is filled with its last window.
            for (; i + 3 <= nrest; i += 4) {
                const int32_t a[4] = {rest[i], rest[i + 1], rest[i + 2], rest[i + (i + 3 < nrest ? 3 : 2)]};
                const int32_t w[4] = {alive[a[0]], alive[a[1]], alive[a[2]], alive[a[3]]};
                const uint8_t* const gp[4] = {px[w[0]], px[w[1]], px[w[2]], px[w[3]]};
                const int32_t gi[4] = {inv[w[0]], inv[w[1]], inv[w[2]], inv[w[3]]};
                int32_t gs[4];
                sparse_stage_sum32_x4(st, off, gi, gp, gs);
                for (int32_t j = 0; j < 4 && i + j < nrest; ++j) sums[rest[i + j]] = gs[j];
            }
            // One or two windows are left at most. After a filled group of three, i is already
            // past nrest and this loop does nothing.
            for (; i < nrest; ++i) sums[rest[i]] = sparse_stage_sum32(st, off, inv[alive[rest[i]]], px[alive[rest[i]]]);
            int32_t kept = 0;
            // Compacts alive in place: kept never passes j, so no unread entry is overwritten. The
            // survivors keep their order, on which row_group relies for rising columns.
            for (int32_t j = 0; j < m; ++j) {
                const int32_t w = alive[j];
                const int64_t margin = int64_t(sums[j]) - st->i32Threshold;
                if (margin < 1) {
                    results[b + w] = -k;
                    continue;
                }
                total[w] += int32_t(margin >> 10);
                alive[kept++] = w;
            }
            m = kept;
        }
        const int32_t div = stages - first;
        // A rejected window's score still holds the margins of the stages it passed.
        for (int32_t i = 0; i < m0; ++i) scores[b + i] = div > 0 ? total[i] / div : 0;
    }
}

void sparse_run_row8(qzLUTHidSparseCascade* c, uint32_t p0, const int32_t* inv, uint32_t lanes, int32_t rotation,
                     int32_t* results) {
    // Bits above the eight lanes are dropped before the empty test. Only lanes set in the mask get
    // a result; the other entries stay as they were.
    lanes &= 0xFFu;
    if (!lanes || !results || !inv) return;
    const bool usable = c && c->pLevelImage[0] && c->pLevelImage[0]->pu8Data;
    if (!usable || c->i32StageNum <= 0) {
        for (int32_t w = 0; w < 8; ++w)
            if (lanes >> w & 1u) results[w] = usable ? 1 : 0;
        return;
    }
    const qzImage* lv = c->pLevelImage[0];
    // The last lane starts seven columns after p0, and all eight windows are read even if their
    // lanes are not asked for.
    if (int32_t(p0 & 511u) + 7 + c->i32WinWidth > lv->i32Width || int32_t(p0 >> 9) + c->i32WinHeight > lv->i32Height) {
        // Not all eight inside the level image: only the asked-for windows are read, one by one.
        for (int32_t w = 0; w < 8; ++w)
            if (lanes >> w & 1u) {
                // Adding w to the packed position moves the column only, as long as it stays
                // within its nine bits.
                const int32_t one[2] = {int32_t(p0 + uint32_t(w)), inv[w]};
                int32_t score = 0;
                results[w] = runSparseClassifier_32shift(c, one, rotation, &score, 0);
            }
        return;
    }
    const uint8_t* px = lv->pu8Data + int64_t(p0 >> 9) * lv->i32Pitch + (p0 & 511u);
    sparse_run_stages_row8(c->pStages, c->i32StageNum, rot_index(rotation), inv, px, lanes, results);
}

void sparse_run_row16(qzLUTHidSparseCascade* c, uint32_t p0, const int32_t* inv, uint32_t lanes, int32_t rotation,
                      int32_t* results) {
    lanes &= 0xFFFFu;
    if (!lanes || !results || !inv) return;
    const bool usable = c && c->pLevelImage[0] && c->pLevelImage[0]->pu8Data;
    const qzImage* lv = usable ? c->pLevelImage[0] : nullptr;
    // Where sixteen windows do not fit, the run is split into two of eight, each of which does its
    // own bounds test, so the left half can still run side by side. A null cascade also goes this
    // way and gives 0 results.
    if (!usable || c->i32StageNum <= 0 || int32_t(p0 & 511u) + 15 + c->i32WinWidth > lv->i32Width ||
        int32_t(p0 >> 9) + c->i32WinHeight > lv->i32Height) {
        sparse_run_row8(c, p0, inv, lanes & 0xFFu, rotation, results);
        sparse_run_row8(c, p0 + 8u, inv + 8, lanes >> 8, rotation, results + 8);
        return;
    }
    const uint8_t* px = lv->pu8Data + int64_t(p0 >> 9) * lv->i32Pitch + (p0 & 511u);
    sparse_run_stages_row16(c->pStages, c->i32StageNum, rot_index(rotation), inv, px, lanes, results);
}

}  // namespace zvt_face

extern "C" {

ZVT_API void qzSetImagesForSparseClassifierCascade(qzLUTHidSparseCascade* pCascade, double dScale) {
    // Written as a negated comparison so that a NaN scale is refused too.
    if (!pCascade || !(dScale > 0.0)) return;
    const int32_t b = zvt::sat_i32(dScale + 0.5);
    // One scaled pixel is left out on every side: the corners start at b and span the window size
    // less 2, times the scale.
    const int32_t x2 = zvt::sat_i32(double(pCascade->i32WinWidth - 2) * dScale + 0.5) + b;
    const int32_t y2 = zvt::sat_i32(double(pCascade->i32WinHeight - 2) * dScale + 0.5) + b;
    // The order is top left, top right, bottom left, bottom right; half_sums and sq_sum take their
    // signs from it.
    const int32_t xs[4] = {b, x2, b, x2}, ys[4] = {b, b, y2, y2};
    const int32_t sq_esz = sq_is_64(pCascade->matSqSum) ? 8 : 4;
    for (int32_t i = 0; i < 4; ++i) {
        // The pointers are stored in the cascade, so this has to run again whenever a matrix gets
        // new data or the scale changes, and before any variance is computed.
        pCascade->pSumCorner[i] = reinterpret_cast<uint16_t*>(corner(pCascade->matSum, xs[i], ys[i], 2));
        pCascade->pSum16Corner[i] = reinterpret_cast<uint16_t*>(corner(pCascade->matSum16, xs[i], ys[i], 2));
        pCascade->pSqSumCorner[i] = corner(pCascade->matSqSum, xs[i], ys[i], sq_esz);
    }
}

// Writes each candidate's inverse deviation into the second integer of its pair, in place. On
// missing input or a scale out of range nothing is written.
ZVT_API void fpqz_ComputeSparseInvVar_32shift(qzLUTHidSparseCascade* pCascade, int32_t i32ScaleIndex,
                                              int32_t* pi32Candidates, int32_t i32Count) {
    qzLUTHidSparseCascade* c = pCascade;
    if (!c || !pi32Candidates || i32Count <= 0 || !c->pSum16Corner[0] || !c->pSqSumCorner[0]) return;
    if (i32ScaleIndex < 0 || i32ScaleIndex >= c->i32ScaleNum) return;
    const int64_t area = c->pi32WinArea[i32ScaleIndex];
    const bool is64 = sq_is_64(c->matSqSum);
    for (int32_t i = 0; i < i32Count; ++i) {
        const int64_t p = pi32Candidates[2 * i];
        // The packed position serves directly as the entry index, so both corner tables must have
        // 512 entries per row. For a window height of 20 the middle lies 10 * 512 = 5120 entries
        // further on.
        const int64_t m = p + (int64_t(c->i32WinHeight >> 1) << 9);
        const int32_t sum = half_sums(c->pSum16Corner, p, m);
        const int64_t variance = area * sq_sum(c->pSqSumCorner, is64, p) - int64_t(sum) * sum;
        // A flat window has no deviation to invert and is marked with 0.
        pi32Candidates[2 * i + 1] = variance == 0 ? 0 : inv_std(variance);
    }
}

// Runs one candidate on the first level image with 32-bit offsets. Returns 0 without usable input,
// 1 on acceptance and -k for a rejection at stage k; the score pointer may be null.
ZVT_API int32_t runSparseClassifier_32shift(qzLUTHidSparseCascade* pCascade, const int32_t* pi32Candidate,
                                            int32_t i32Rotation, int32_t* pi32Score, int32_t i32FirstStage) {
    if (!pCascade || !pi32Candidate || !pCascade->pLevelImage[0] || !pCascade->pLevelImage[0]->pu8Data) {
        if (pi32Score) *pi32Score = 0;
        return 0;
    }
    if (i32FirstStage < 0) i32FirstStage = 0;
    // A start beyond the last stage accepts the window without reading a pixel.
    if (i32FirstStage >= pCascade->i32StageNum) {
        if (pi32Score) *pi32Score = 0;
        return 1;
    }
    const uint32_t p = uint32_t(pi32Candidate[0]);
    const qzImage* lv = pCascade->pLevelImage[0];
    const uint8_t* px = lv->pu8Data + int64_t(p >> 9) * lv->i32Pitch + (p & 511u);
    return run_stages<false>(pCascade, px, pi32Candidate[1], rot_index(i32Rotation), i32FirstStage, 0, pi32Score,
                             false);
}

ZVT_API int32_t qzSparseStageSum16(const qzLUTHidSparseStage* pStage, const uint32_t* pu32Packed, int32_t i32InvStd,
                                   const uint8_t* pu8Pixels) {
    if (!pStage || !pu32Packed || !pu8Pixels) return 0;
    return stage_sum16(pStage, pu32Packed, i32InvStd, pu8Pixels);
}

// Differs from runSparseClassifier_32shift in three ways: the column has eight bits instead of
// nine, the offsets are packed in pairs, and the score is divided by the count of all stages.
ZVT_API int32_t fpqz_runSparseClassifier(qzLUTHidSparseCascade* pCascade, const int32_t* pi32Candidate,
                                         int32_t i32Rotation, int32_t* pi32Score, int32_t i32FirstStage) {
    if (!pCascade || !pi32Candidate || !pCascade->pLevelImage[0] || !pCascade->pLevelImage[0]->pu8Data) {
        if (pi32Score) *pi32Score = 0;
        return 0;
    }
    if (i32FirstStage < 0) i32FirstStage = 0;
    if (i32FirstStage >= pCascade->i32StageNum) {
        if (pi32Score) *pi32Score = 0;
        return 1;
    }
    const uint32_t p = uint32_t(pi32Candidate[0]);
    const qzImage* lv = pCascade->pLevelImage[0];
    // 0x0305 means row 3, column 5 here; the nine-bit form would read it as row 1, column 261.
    const uint8_t* px = lv->pu8Data + int64_t(p >> 8) * lv->i32Pitch + (p & 255u);
    return run_stages<true>(pCascade, px, pi32Candidate[1], rot_index(i32Rotation), i32FirstStage, 1, pi32Score,
                            false);
}

ZVT_API int32_t fpqz_ComputeSparseInvVar(qzLUTHidSparseCascade* pCascade, int32_t i32ScaleIndex,
                                         int32_t* pi32Candidates, int32_t i32Count) {
    qzLUTHidSparseCascade* c = pCascade;
    if (!c || i32ScaleIndex < 0 || i32ScaleIndex >= c->i32ScaleNum) return 0;
    const int32_t area = c->pi32WinArea[i32ScaleIndex];
    // A call without candidates just asks for the window area, which needs no images.
    if (!pi32Candidates || i32Count <= 0) return area;
    if (!c->pSum16Corner[0] || !c->pSqSumCorner[0]) return int32_t(0x80000000u);
    const bool is64 = sq_is_64(c->matSqSum);
    // Returned unchanged when every window is flat, the same value as for missing corners.
    int32_t last = int32_t(0x80000000u);
    for (int32_t i = 0; i < i32Count; ++i) {
        const int64_t p = pi32Candidates[2 * i];
        const int64_t m = p + (int64_t(c->i32WinHeight >> 1) << 8);
        const int32_t sum = half_sums(c->pSum16Corner, p, m);
        // The sums have 256 entries per row, so p indexes them directly; for the squares the row
        // and column are taken apart and combined with that matrix's own width.
        const int64_t q = (p >> 8) * c->matSqSum.i32Cols + (p & 255);
        const int64_t variance = int64_t(area) * sq_sum(c->pSqSumCorner, is64, q) - int64_t(sum) * sum;
        const int32_t inv = variance == 0 ? 0 : inv_std(variance);
        pi32Candidates[2 * i + 1] = inv;
        if (inv != 0) last = inv;
    }
    return last;
}

ZVT_API int32_t fpqz_qzRunLUTSparseClassifierCascade(qzLUTHidSparseCascade* pCascade, int32_t i32X, int32_t i32Y,
                                                     int32_t i32Rotation, int32_t* pi32Score) {
    // This form takes the root of the variance's low word and refuses a variance of zero or less.
    return run_at_xy(pCascade, i32X, i32Y, i32Rotation, pi32Score, false);
}

ZVT_API int32_t fpqz_qzRunLUTSparseClassifierCascade_32shift(qzLUTHidSparseCascade* pCascade, int32_t i32X,
                                                             int32_t i32Y, int32_t i32Rotation, int32_t* pi32Score) {
    // Same window path as the form above, but with inv_std on the full variance.
    return run_at_xy(pCascade, i32X, i32Y, i32Rotation, pi32Score, true);
}

}  // extern "C"
