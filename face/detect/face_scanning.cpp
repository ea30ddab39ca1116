// Scanning of one pyramid level: candidate windows under the search mask, the two sparse scan
// loops with their pre-passes and carried windows, the detection push with its neighbour probe,
// and the verification of new faces on the 50 x 50 patch with the LUT Haar cascades.
#include <cstring>

#include "face/detect/face_engine_internal.h"
#include "face/detect/face_engine_records.h"
#include "face/detect/row_groups.h"
#include "face/detect/sparse_kernels.h"
#include "platform/fixed_point.h"
#include "zvt_face_detect.h"

namespace {

// The cast holds because the sequences read through this helper are filled with qzDetection
// records; a sequence of another element type must not be passed.
qzDetection* at(const qzSeq* s, int32_t i) { return static_cast<qzDetection*>(fpqz_qzGetSeqElem(s, i, nullptr)); }

// A window at level position (x, y) lies inside the level.
bool window_in_level(const HVX_Engine* e, uint32_t p) {
    // The position packs x in the low nine bits and y above them. The shift is on an unsigned
    // value, so a negative row turns into a very large y and fails the height test.
    const int32_t x = int32_t(p & 511u), y = int32_t(p >> 9);
    return x <= e->i32LevelWidth - 20 && y <= e->i32LevelHeight - 20;
}

// Runs the cascade on a single candidate from stage `first`. The callers take a result of 1 as a
// pass; other values feed the skip rule in pre_pass.
int32_t run_full(qzLUTHidSparseCascade* c, const int32_t* cand, int32_t r, int32_t* score, int32_t first) {
    return runSparseClassifier_32shift(c, cand, r, score, first);
}

// Maps a level position to work image coordinates with the Q10 scale and pushes a square
// detection. With a scale of 1229 (about 1.2), x 100 gives (122900 + 512) >> 10 = 120 and the
// 20-pixel side gives 24. False means that nothing was added, either because the clipped square is
// too small or because the push failed.
bool push_at(MMemMgr mem, uint32_t p, qzSeq* seq, int32_t score, int32_t k, int32_t r, const HVX_Engine* e) {
    const int32_t xl = int32_t(p & 511u), yl = int32_t(p >> 9), m = e->i32ScaleQ10;
    qzDetection d{};
    int32_t x, y, size;
    if (!zvt_face::level_bordered(e)) {
        x = int32_t((int64_t(m) * xl + 512) >> 10);
        y = int32_t((int64_t(m) * yl + 512) >> 10);
        size = int32_t((int64_t(m) * 20 + 512) >> 10);
    } else {
        // In a bordered level the picture starts 10 pixels in, so the border is taken off before
        // scaling and the result may be negative or reach past the work image.
        const int32_t x0 = int32_t((int64_t(m) * (xl - 10) + 512) >> 10);
        const int32_t y0 = int32_t((int64_t(m) * (yl - 10) + 512) >> 10);
        const int32_t s0 = int32_t((int64_t(m) * 20 + 512) >> 10);
        x = x0 > 0 ? x0 : 0;
        y = y0 > 0 ? y0 : 0;
        // The far edge is clipped first and the already clipped origin subtracted after, so a
        // square hanging over the left edge loses the part outside: x0 = -5 with s0 = 24 leaves
        // 19.
        const int32_t sx = (x0 + s0 < e->i32WorkWidth ? x0 + s0 : e->i32WorkWidth - 1) - x;
        const int32_t sy = (y0 + s0 < e->i32WorkHeight ? y0 + s0 : e->i32WorkHeight - 1) - y;
        size = sx < sy ? sx : sy;
        // The smaller of the two clipped sides keeps the detection square; below 20 it is dropped,
        // so the -5 example above is not pushed.
        if (size < 20) return false;
    }
    // The view code packs rotation and cascade index as 16 * r + k. FDVerifyNewFaces takes it
    // apart by subtracting 16 * r, so both places must change together.
    d = {score, 16 * r + k, x, y, size, size, 1};
    return fpqz_qzSeqPush(seq, &d, mem) != nullptr;
}

// Push, then probe the window to the right (or below) so a true face gets two detections.
void push_with_probe(MMemMgr mem, const int32_t* cand, const int32_t* next, qzLUTHidSparseCascade* c, qzSeq* seq,
                     int32_t score, int32_t k, int32_t r, HVX_Engine* e) {
    const uint32_t p = uint32_t(cand[0]);
    // When the window itself was not added, its neighbours are not tried either.
    if (!push_at(mem, p, seq, score, k, r, e)) return;
    // In the packed form adding 1 moves one column right and adding 512 moves one row down.
    const uint32_t right = p + 1, below = p + 512;
    auto probe = [&](uint32_t q) {
        // At x 511 adding 1 carries into the row bits and gives x 0 of the next row. The column
        // comparison catches that wrap.
        if (!window_in_level(e, q) || (q & 511u) < (p & 511u)) return false;
        const int32_t pc[2] = {int32_t(q), cand[1]};
        int32_t s = 0;
        if (run_full(c, pc, r, &s, 0) != 1) return false;
        // The neighbour is recorded with the first window's score; `s` only receives the output of
        // the run.
        push_at(mem, q, seq, score, k, r, e);
        return true;
    };
    // If the right neighbour is the next list entry it is left to its own turn, and probing it
    // here would add it twice. Otherwise the window below is tried only when the right one fails,
    // so one call adds at most two detections.
    if (next && uint32_t(next[0]) == right) {
        probe(below);
    } else if (!probe(right)) {
        probe(below);
    }
}

// The face rectangles of one scan call read out of their sequence once: the test runs on every
// candidate of every cascade.
class FaceRects {
public:
    explicit FaceRects(const qzSeq* s) : seq_(s) {
        n_ = s ? s->i32Total : 0;
        if (n_ > kMax) return;  // beyond the copy: asked of the sequence itself
        // The window at (x, y) has its centre (x + 10, y + 10) strictly inside a rectangle when x
        // lies in [left - 9, right - 11] and y in [top - 9, bottom - 11]. Positions keep x below 512
        // and |y| below 2^23, so bounds clamped to +-2^24 give the same answers without overflow.
        auto bound = [](int64_t v) {
            constexpr int64_t kFar = int64_t(1) << 24;
            return int32_t(v < -kFar ? -kFar : (v > kFar ? kFar : v));
        };
        for (int32_t i = 0; i < n_; ++i) {
            const qzDetection& d = *at(s, i);
            // A rectangle at x 40 with width 30 gives the range 31 to 59: the centres then run
            // from 41 to 69, strictly between 40 and 70.
            const int32_t x0 = bound(int64_t(d.i32X) - 9), x1 = bound(int64_t(d.i32X) + d.i32Width - 11);
            const int32_t y0 = bound(int64_t(d.i32Y) - 9), y1 = bound(int64_t(d.i32Y) + d.i32Height - 11);
            // A rectangle too narrow to hold a centre gets span 0, which would still match one
            // column, so `any` marks it as matching nothing.
            r_[i] = {x0, y0, x1 >= x0 ? uint32_t(x1 - x0) : 0u, y1 >= y0 ? uint32_t(y1 - y0) : 0u,
                     x1 >= x0 && y1 >= y0};
        }
    }
    bool empty() const { return n_ <= 0; }
    bool contains(int32_t p) const {
        if (n_ <= 0) return false;
        // The fallback applies the same strict centre test, so the answer does not depend on which
        // side of kMax the count falls.
        if (n_ > kMax) return IsPositionInFaceRects(seq_, p) != 0;
        const int32_t x = p & 511, y = p >> 9;
        // The unsigned subtraction checks both ends at once: a position before x0 wraps to a huge
        // number and exceeds the span.
        for (int32_t i = 0; i < n_; ++i)
            if (uint32_t(x - r_[i].x0) <= r_[i].xspan && uint32_t(y - r_[i].y0) <= r_[i].yspan && r_[i].any)
                return true;
        return false;
    }

private:
    struct Range {
        int32_t x0, y0;
        uint32_t xspan, yspan;
        bool any;
    };
    static constexpr int32_t kMax = 32;
    // Not owned. The sequence must outlive this object and stay unchanged during the scan, because
    // the copied ranges are not refreshed while the fallback reads the sequence live.
    const qzSeq* seq_;
    int32_t n_ = 0;
    Range r_[kMax];
};

// Windows of a list run together from one stage, a block at a time; the loops that use the results
// keep their own order.
constexpr int32_t kBatch = 64;

// Entry j belongs to the j-th window handed to the run, not to its index in the full list, and
// holds only until the next block is run.
struct BatchRuns {
    int32_t res[kBatch];
    int32_t score[kBatch];
};

// Number of carried windows stored ahead of the list for (r, k). The lists lie back to back,
// ordered by rotation and then by cascade index: with 3 windows for (1, 0) and 2 for (1, 1), the
// list for (1, 2) starts at 5.
int32_t carried_before(const HVX_Engine* e, int32_t r, int32_t k) {
    int32_t n = 0;
    for (int32_t rr = 1; rr <= 4; ++rr)
        for (int32_t kk = 0; kk < HVX_CASCADE_NUM; ++kk) {
            if (rr == r && kk == k) return n;
            n += e->ai32SurvivorNum[rr][kk];
        }
    return n;
}

// Shortens a cascade for the length of a scope and restores it at the end, also on an early exit.
// The cascade object itself is altered, so anything else running it in the meantime sees the short
// count.
struct StageCap {
    StageCap(qzLUTHidSparseCascade* c, int32_t n) : cascade(c), saved(c->i32StageNum) {
        // The count is only ever lowered, so a cascade with fewer stages than the cap runs as it
        // is.
        if (n < c->i32StageNum) c->i32StageNum = n;
    }
    ~StageCap() { cascade->i32StageNum = saved; }
    qzLUTHidSparseCascade* cascade;
    int32_t saved;
};

// Rotation indexes engine arrays from 1 to 4, hence the range test. The cascade index is not
// covered here; the scan functions check it themselves.
bool args_ok(qzLUTHidSparseCascade* c, const int32_t* cand, int32_t r, qzSeq* seq, const HVX_Engine* e) {
    return c && cand && seq && e && r >= 1 && r <= 4 && c->i32StageNum > 0;
}

// The pre-pass's results a row group ahead: the candidates of one row within eight columns run
// side by side (each point's pixels read once for the eight) when there are at least three. Every
// such candidate is run, also one the skip rule will pass over: a result depends only on its own
// window, so the one-by-one scan reads the same results.
class RowAhead {
public:
    RowAhead(qzLUTHidSparseCascade* c, const int32_t* cand, int32_t count, int32_t r, const HVX_Engine* e)
        : c_(c), cand_(cand), count_(count), r_(r) {
        // The last column a window may start in: 20 pixels before the right edge, and never beyond
        // what nine bits can hold.
        const int32_t w = e->i32LevelWidth - 20;
        xmax_ = w < 511 ? w : 511;
    }

    // Gives the result for candidate i from the first group, from the second one, or by forming a
    // new group at i; failing that, the window is run alone. Only the latest groups are kept, so
    // the saving comes from asking in rising order, but another order would still give the right
    // results.
    int32_t result(int32_t i) {
        if (i >= from_ && i < to_) return res_[g_.lane[i - from_]];
        if (i >= to_ && i < to2_) return res_[8 + g2_.lane[i - to_]];
        // The new group starts at i itself, so its result is in the lane of the first member.
        if (group(i)) return res_[g_.lane[0]];
        int32_t score = 0;
        return run_full(c_, cand_ + 2 * i, r_, &score, 0);
    }

private:
    static constexpr int32_t kMin = 3;

    // Candidates i, i + 1, ... of i's row within eight columns; an excluded one takes a lane too
    // (its result is never asked for).
    bool group(int32_t i) {
        // Clearing the ranges first means that after a failed attempt no index matches an old
        // group and its stale results.
        from_ = to_ = to2_ = 0;
        if (!zvt_face::row_group(cand_, i, count_, xmax_, kMin, &g_)) return false;
        from_ = i;
        to_ = g_.end;
        // The next eight columns too, in one sixteen-window run, where they follow on.
        // (All sixteen columns in the row and within xmax: base + 8 is then no next row's position.)
        if (wide_ && g_.end < count_ && int32_t(g_.base & 511u) + 15 <= xmax_ &&
            uint32_t(cand_[2 * g_.end]) == g_.base + 8u &&
            zvt_face::row_group(cand_, g_.end, count_, xmax_, 1, &g2_) && g2_.base == g_.base + 8u) {
            // The second group takes lanes 8 to 15: its inverse table goes in the upper half and
            // its lane bits move up by eight, so lanes 0x07 and 0x03 combine to 0x0307. This is
            // why result() reads the second group from res_[8] on.
            int32_t inv[16];
            for (int32_t k = 0; k < 8; ++k) {
                inv[k] = g_.inv[k];
                inv[8 + k] = g2_.inv[k];
            }
            zvt_face::sparse_run_row16(c_, g_.base, inv, g_.lanes | g2_.lanes << 8, r_, res_);
            to2_ = g2_.end;
            return true;
        }
        // to2_ is still 0 here, so the second range in result() stays empty and the old contents
        // of g2_ are not used.
        zvt_face::sparse_run_row8(c_, g_.base, g_.inv, g_.lanes, r_, res_);
        return true;
    }

    qzLUTHidSparseCascade* c_;
    const int32_t* cand_;
    int32_t count_, r_, xmax_;
    int32_t from_ = 0, to_ = 0, to2_ = 0;
    // Asked once per scan; without a native sixteen-window kernel the groups stay at eight.
    bool wide_ = zvt_face::sparse_row16_native();
    zvt_face::RowGroup g_{}, g2_{};
    int32_t res_[16] = {};
};

// The pre-pass over the collected candidates: the skip rule passes over a window within the skip
// distance of the last one run unless that one's result lets it run (the full scan: a pass; the
// short one: anything but 0 and -1); passing windows go to the list. With no face rectangles (the
// usual case) the face test drops out of the loop.
template <bool kFull, bool kRects>
int32_t pre_pass(RowAhead& ahead, const FaceRects& rects, const int32_t* cand, int32_t count, int32_t skip,
                 int32_t* list, int32_t room) {
    int32_t survivors = 0, last_pos = -1, last_res = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t* c = cand + 2 * i;
        // A zero second word, which is what FDCollectCandidatePositions writes, keeps a window out
        // of the full scan. The short scan ignores that word.
        if (kFull && c[1] == 0) continue;
        // Windows on known faces leave before the skip rule, so they do not move last_pos or
        // change last_res.
        if (kRects && rects.contains(c[0])) continue;
        const bool again = kFull ? last_res == 1 : (last_res != 0 && last_res != -1);
        // Packed positions are subtracted directly. Within a row the difference is the column
        // distance; one row down at the same column it is 512, so the distance hardly matters
        // between rows. A window passed over here does not become the new reference point.
        if (!(c[0] - last_pos >= skip || again)) continue;
        last_pos = c[0];
        last_res = ahead.result(i);
        if (last_res != 1) continue;
        // Tested before the write, so a room of zero or less stores nothing and ends the scan at
        // the first pass.
        if (survivors >= room) break;
        list[2 * survivors] = c[0];
        list[2 * survivors + 1] = c[1];
        ++survivors;
    }
    return survivors;
}

}  // namespace

namespace zvt_face {

// Candidates left from the start of rotation r's part to the end of the shared buffer, which
// begins at apCandidate[1]. A candidate takes two int32 values, hence the halving: an offset of
// 2000 values with a capacity of 5000 leaves 4000.
int32_t candidate_room(const HVX_Engine* e, int32_t r) {
    if (!e->apCandidate[1] || !e->apCandidate[r]) return 0;
    return e->i32CandidateCapacity - int32_t((e->apCandidate[r] - e->apCandidate[1]) / 2);
}

// True when the work image, reduced by the level's scale, has a side under 36 pixels. A side of
// 100 at scale 3 is about 33, so that level is treated as having a 10-pixel border. Collection and
// push_at both ask here and must agree, or detections shift by the border.
bool level_bordered(const HVX_Engine* e) {
    return zvt::sat_i32(double(e->i32WorkWidth) / e->dScale) < 36 ||
           zvt::sat_i32(double(e->i32WorkHeight) / e->dScale) < 36;
}

}  // namespace zvt_face

extern "C" {

// Steps over the level in Q10 units and keeps the windows whose centre falls on an accepted mask
// pixel. The count is set to zero before the other arguments are checked, so a rejected call reads
// as an empty list.
ZVT_API void FDCollectCandidatePositions(HVX_Engine* pEngine, int32_t* pi32Candidates, int32_t* pi32Count,
                                         int32_t i32YLimit, int32_t i32Step, int32_t i32XLimit,
                                         int32_t i32Capacity) {
    if (!pi32Count) return;
    *pi32Count = 0;
    HVX_Engine* e = pEngine;
    if (!e || !pi32Candidates || i32Step <= 0 || !e->pSearchMask || !e->pSearchMask->pu8Data) return;
    const qzImage* M = e->pSearchMask;
    const int64_t m = e->i32ScaleQ10;
    const bool bordered = zvt_face::level_bordered(e);
    // Mask value 1 is accepted at any scale, value 0 only on levels with a scale above 2.
    const bool zero_ok = e->dScale > 2.0;
    // The columns are the same on every row: their mask columns worked out once (-1: none). Past
    // x 511 no column is taken, so the list ends there.
    constexpr int32_t kMaxColumns = 1024;
    int32_t xs[kMaxColumns], cols[kMaxColumns];
    int32_t ncols = 0;
    bool listed = true;
    // The counter is 64-bit so that adding the step near the top of the int32 range cannot
    // overflow.
    for (int64_t x = 0; x <= i32XLimit; x += i32Step) {
        const int32_t xi = int32_t((x + 512) >> 10);
        if ((bordered && xi + 10 >= e->i32LevelWidth - 10) || xi > 511) break;
        // A step of 512 yields at most 1023 columns up to x 511, so only finer steps can fill the
        // table. The rows then fall back to working out the columns one by one.
        if (ncols == kMaxColumns) {
            listed = false;
            break;
        }
        // The shift by 11 removes the Q10 scale and halves once more, as the mask has half the
        // work image's resolution. With scale 1229 and x 100 the centre is at 6 + 60 = 66. The two
        // terms are floored separately, so joining them could move a column by one; the fallback
        // loop below must keep the same formula.
        const int64_t col = bordered ? ((m * 10) >> 11) + ((m * (xi - 10)) >> 11) : ((m * 10) >> 11) + ((m * xi) >> 11);
        xs[ncols] = xi;
        cols[ncols++] = col < 0 || col >= M->i32Width ? -1 : int32_t(col);
    }
    int32_t n = 0;
    for (int64_t y = 0; y <= i32YLimit; y += i32Step) {
        const int32_t yi = int32_t((y + 512) >> 10);
        if (bordered && yi + 10 >= e->i32LevelHeight - 10) break;
        // The row of the window centre. In a bordered level the 10 pixels to the centre and the 10
        // of the border cancel out, leaving yi alone.
        const int64_t row = bordered ? (m * yi) >> 11 : (m * (yi + 10)) >> 11;
        if (row < 0 || row >= M->i32Height) continue;
        const uint8_t* mrow = M->pu8Data + row * M->i32Pitch;
        if (listed) {
            for (int32_t i = 0; i < ncols; ++i) {
                if (cols[i] < 0) continue;
                const uint8_t v = mrow[cols[i]];
                if (!(v == 1 || (v == 0 && zero_ok))) continue;
                // A full list ends the collection, and the count returned covers the entries
                // written so far.
                if (n >= i32Capacity) {
                    *pi32Count = n;
                    return;
                }
                // Column 100 in row 50 is stored as 50 * 512 + 100 = 25700.
                pi32Candidates[2 * n] = xs[i] | (yi << 9);
                pi32Candidates[2 * n + 1] = 0;
                ++n;
            }
            continue;
        }
        // The same selection and order as the table path, with the column recomputed for each
        // window.
        for (int64_t x = 0; x <= i32XLimit; x += i32Step) {
            const int32_t xi = int32_t((x + 512) >> 10);
            if (bordered && xi + 10 >= e->i32LevelWidth - 10) break;
            const int64_t col =
                bordered ? ((m * 10) >> 11) + ((m * (xi - 10)) >> 11) : ((m * 10) >> 11) + ((m * xi) >> 11);
            if (col < 0 || col >= M->i32Width || xi > 511) continue;
            const uint8_t v = mrow[col];
            if (!(v == 1 || (v == 0 && zero_ok))) continue;
            if (n >= i32Capacity) {
                *pi32Count = n;
                return;
            }
            pi32Candidates[2 * n] = xi | (yi << 9);
            pi32Candidates[2 * n + 1] = 0;
            ++n;
        }
    }
    *pi32Count = n;
}

// On an ordinary level the candidates pass a three-stage pre-pass, the survivors run the remaining
// stages, and the promising ones are stored for the next level. On a carry level the candidates
// are ignored and the stored windows are run instead. The return value is 0 in all cases; the
// results are the entries in pDetectSeq and the carried counts in the engine.
ZVT_API int32_t FDScanSparseCascade(MMemMgr hMemMgr, HVX_FaceList* pFaceList, qzLUTHidSparseCascade* pCascade,
                                    int32_t* pi32Candidates, int32_t i32Rotation, int32_t i32Count, qzSeq* pDetectSeq,
                                    HVX_Engine* pEngine, int32_t i32SkipDistance, int32_t i32CascadeIndex) {
    HVX_Engine* e = pEngine;
    const int32_t r = i32Rotation, k = i32CascadeIndex;
    if (i32Count <= 0 || !args_ok(pCascade, pi32Candidates, r, pDetectSeq, e) || k < 0 || k >= HVX_CASCADE_NUM)
        return 0;
    // The rectangles depend on the current level's scale, so they must be rebuilt before FaceRects
    // copies them.
    TransformFaceRectsToDetectionCoordinates(hMemMgr, pFaceList, e->pFaceRectSeq, e);
    const FaceRects rects(e->pFaceRectSeq);
    auto in_face = [&](int32_t p) { return rects.contains(p); };
    const int32_t room = zvt_face::candidate_room(e, 1) - (int32_t((pi32Candidates - e->apCandidate[1]) / 2));
    // The list lies behind the candidates and the carried lists of earlier pairs: 400 candidates
    // and 5 earlier windows put it at entry 405. The place is derived, not stored, so the carry
    // call needs the same candidate pointer and count as the call that filled it, and the pairs
    // must be scanned in the order carried_before counts them.
    const int32_t base_index = i32Count + carried_before(e, r, k);
    int32_t* list = pi32Candidates + 2 * int64_t(base_index);
    int32_t score = 0;
    if (e->bCarryLevel == 1) {
        const int32_t n = e->ai32SurvivorNum[r][k];
        // The number of stored windows, cut to what fits in the buffer and never below zero.
        const int32_t usable = room - base_index < n ? (room - base_index > 0 ? room - base_index : 0) : n;
        BatchRuns runs;
        int32_t pick[kBatch], picked[2 * kBatch];
        for (int32_t b = 0; b < usable; b += kBatch) {
            const int32_t end = usable - b < kBatch ? usable : b + kBatch;
            int32_t m = 0;
            for (int32_t i = b; i < end; ++i) {
                const int32_t* c = list + 2 * i;
                // Carried positions were scaled up from another level and may now lie outside this
                // one, and faces may have been found since, so both tests are made before the run.
                if (in_face(c[0]) || !window_in_level(e, uint32_t(c[0]))) continue;
                // Keeps the list index of each window that is run, so that its right-hand
                // neighbour can be looked up in the full list afterwards.
                pick[m] = i;
                picked[2 * m] = c[0];
                picked[2 * m + 1] = c[1];
                ++m;
            }
            // Starts at stage 3, since these windows were selected on the earlier level after
            // passing the first three stages there.
            zvt_face::sparse_run_windows(pCascade, picked, m, r, 3, runs.res, runs.score);
            for (int32_t j = 0; j < m; ++j) {
                const int32_t i = pick[j];
                if (runs.res[j] == 1)
                    push_with_probe(hMemMgr, list + 2 * i, i + 1 < n ? list + 2 * i + 2 : nullptr, pCascade,
                                    pDetectSeq, runs.score[j], k, r, e);
            }
        }
        return 0;
    }
    int32_t survivors = 0;
    {
        // The cap must be gone before the survivors are run from stage 3, so the pre-pass has a
        // scope of its own. The 3 here and the start stage below belong together.
        StageCap cap(pCascade, 3);
        RowAhead ahead(pCascade, pi32Candidates, i32Count, r, e);
        const int32_t left = room - base_index;
        survivors = rects.empty()
                        ? pre_pass<true, false>(ahead, rects, pi32Candidates, i32Count, i32SkipDistance, list, left)
                        : pre_pass<true, true>(ahead, rects, pi32Candidates, i32Count, i32SkipDistance, list, left);
    }
    int32_t carried = 0;
    BatchRuns runs;
    for (int32_t i = 0; i < survivors; ++i) {
        // The block is run before any of its entries is overwritten (carried stays at most i).
        if (i % kBatch == 0)
            zvt_face::sparse_run_windows(pCascade, list + 2 * i, survivors - i < kBatch ? survivors - i : kBatch, r, 3,
                                         runs.res, runs.score);
        // Copied out because the carried list is packed into the same memory, and slot i may be
        // overwritten in this very pass. Entry i + 1 is still intact, as carried never exceeds i.
        const int32_t cand[2] = {list[2 * i], list[2 * i + 1]};
        const int32_t res = runs.res[i % kBatch];
        score = runs.score[i % kBatch];
        if (res == 1)
            push_with_probe(hMemMgr, cand, i + 1 < survivors ? list + 2 * (i + 1) : nullptr, pCascade, pDetectSeq,
                            score, k, r, e);
        // Besides the passes, windows with a result below -5 are carried too: -6 is kept, -5 is
        // not.
        if (res == 1 || res < -5) {
            const int64_t x = cand[0] & 511, y = cand[0] >> 9;
            // 78643 / 65536 is 1.2, the step to the next level, rounded and moved by 2 pixels: x
            // 100 becomes 120 + 2 = 122 and y 50 becomes 60 + 2 = 62.
            const int64_t nx = ((78643 * x + 32768) >> 16) + 2, ny = ((78643 * y + 32768) >> 16) + 2;
            if (nx > 511) continue;  // beyond the packed range, so beyond any level
            list[2 * carried] = int32_t(nx | (ny << 9));
            list[2 * carried + 1] = cand[1];
            ++carried;
        }
    }
    // The count is added to, while the list is written from its start, so the entry must be 0 when
    // a collecting level begins; otherwise it would claim more windows than are stored.
    e->ai32SurvivorNum[r][k] += carried;
    return 0;
}

// The scan without carrying: a two-stage pre-pass and then the remaining stages for the survivors.
// It neither reads nor changes the carried counts, and its survivor list is scratch space that has
// no meaning after the return. The return value is 0 in all cases.
ZVT_API int32_t FDScanSparseCascadeShort(MMemMgr hMemMgr, HVX_FaceList* pFaceList, qzLUTHidSparseCascade* pCascade,
                                         int32_t* pi32Candidates, int32_t i32Rotation, int32_t i32Count,
                                         qzSeq* pDetectSeq, HVX_Engine* pEngine, int32_t i32SkipDistance,
                                         int32_t i32CascadeIndex) {
    HVX_Engine* e = pEngine;
    const int32_t r = i32Rotation, k = i32CascadeIndex;
    if (i32Count <= 0 || !args_ok(pCascade, pi32Candidates, r, pDetectSeq, e) || k < 0 || k >= HVX_CASCADE_NUM)
        return 0;
    TransformFaceRectsToDetectionCoordinates(hMemMgr, pFaceList, e->pFaceRectSeq, e);
    const FaceRects rects(e->pFaceRectSeq);
    // Room is measured from rotation r's own part of the buffer, so pi32Candidates has to be the
    // start of that part.
    const int32_t room = zvt_face::candidate_room(e, r) - i32Count;
    int32_t* list = pi32Candidates + 2 * int64_t(i32Count);
    int32_t survivors = 0;
    {
        // Two stages here match the start at stage 2 below; changing one alone would skip or
        // repeat a stage.
        StageCap cap(pCascade, 2);
        RowAhead ahead(pCascade, pi32Candidates, i32Count, r, e);
        survivors = rects.empty()
                        ? pre_pass<false, false>(ahead, rects, pi32Candidates, i32Count, i32SkipDistance, list, room)
                        : pre_pass<false, true>(ahead, rects, pi32Candidates, i32Count, i32SkipDistance, list, room);
    }
    BatchRuns runs;
    for (int32_t b = 0; b < survivors; b += kBatch) {
        const int32_t m = survivors - b < kBatch ? survivors - b : kBatch;
        zvt_face::sparse_run_windows(pCascade, list + 2 * b, m, r, 2, runs.res, runs.score);
        for (int32_t j = 0; j < m; ++j) {
            const int32_t* c = list + 2 * (b + j);
            // The neighbour is looked up against the whole survivor list, so the last window of a
            // block still sees the first one of the next.
            if (runs.res[j] == 1)
                push_with_probe(hMemMgr, c, b + j + 1 < survivors ? c + 2 : nullptr, pCascade, pDetectSeq,
                                runs.score[j], k, r, e);
        }
    }
    return 0;
}

// Pushes one window outside the scan loops. With no next entry given, the right neighbour is
// probed first and then the one below. The candidate must have both of its words, as the second is
// passed on to the probe.
ZVT_API void FDPushDetection(MMemMgr hMemMgr, const int32_t* pi32Candidate, qzLUTHidSparseCascade* pCascade,
                             qzSeq* pDetectSeq, int32_t i32Score, int32_t i32CascadeIndex, int32_t i32Rotation,
                             HVX_Engine* pEngine) {
    if (!args_ok(pCascade, pi32Candidate, i32Rotation, pDetectSeq, pEngine)) return;
    push_with_probe(hMemMgr, pi32Candidate, nullptr, pCascade, pDetectSeq, i32Score, i32CascadeIndex, i32Rotation,
                    pEngine);
}

// Tests whether the centre of the 20 x 20 window lies strictly inside a rectangle; a centre on an
// edge does not count. FaceRects::contains relies on the same rule, so both must change together.
ZVT_API int32_t IsPositionInFaceRects(const qzSeq* pRectSeq, int32_t i32Position) {
    if (!pRectSeq) return 0;
    const int32_t cx = (i32Position & 511) + 10, cy = (i32Position >> 9) + 10;
    for (int32_t i = 0; i < pRectSeq->i32Total; ++i) {
        const qzDetection& d = *at(pRectSeq, i);
        if (d.i32X < cx && cx < d.i32X + d.i32Width && d.i32Y < cy && cy < d.i32Y + d.i32Height) return 1;
    }
    return 0;
}

// Rebuilds the rectangles of the active faces in level coordinates. The sequence is cleared first,
// so a missing list or engine, or a scale that is not positive (NaN included), leaves it empty.
ZVT_API void TransformFaceRectsToDetectionCoordinates(MMemMgr hMemMgr, HVX_FaceList* pFaceList, qzSeq* pRectSeq,
                                                      HVX_Engine* pEngine) {
    if (!pRectSeq) return;
    fpqz_qzClearSeq(pRectSeq);
    if (!pFaceList || !pEngine || !(pEngine->fLevelScale > 0.0f)) return;
    const int64_t k = zvt::sat_i32(1024.0f / pEngine->fLevelScale);
    for (int32_t i = 0; i < pFaceList->i32FaceNum; ++i) {
        if (!pFaceList->pi32State[i]) continue;
        const HVX_FaceRect& r = pFaceList->prcFace[i];
        qzDetection d{};
        d.i32X = int32_t((k * r.left) >> 10);
        d.i32Y = int32_t((k * r.top) >> 10);
        // Right and bottom are inclusive, and the extra k adds the missing pixel. At scale 2, k is
        // 512: left 101 and right 140 cover 40 pixels and give x 50 and width (512 * 39 + 512) >>
        // 10 = 20.
        d.i32Width = int32_t((k * (int64_t(r.right) - r.left) + k) >> 10);
        d.i32Height = int32_t((k * (int64_t(r.bottom) - r.top) + k) >> 10);
        fpqz_qzSeqPush(pRectSeq, &d, hMemMgr);
    }
}

// Converts a square to level coordinates with rounding, unlike the flooring used for the face
// rectangles. The level y is also the return value. Without a usable scale the input y comes back
// and the outputs are left untouched; any of the three output pointers may be null.
ZVT_API int32_t TransformImageCoordinatestoDetectionCoordinatesFD(int32_t i32X, int32_t i32Y, int32_t i32Size,
                                                                  HVX_Engine* pEngine, int32_t* pi32X, int32_t* pi32Y,
                                                                  int32_t* pi32Size) {
    if (!pEngine || !(pEngine->fLevelScale > 0.0f)) return i32Y;
    const int64_t k = zvt::sat_i32(1024.0f / pEngine->fLevelScale + 0.5f);
    const int32_t x = int32_t((k * i32X + 512) >> 10), y = int32_t((k * i32Y + 512) >> 10);
    const int32_t s = int32_t((k * i32Size + 512) >> 10);
    if (pi32X) *pi32X = x;
    if (pi32Y) *pi32Y = y;
    if (pi32Size) *pi32Size = s;
    return y;
}

// Checks each active, unchecked face by zooming it into the patch and searching there with the
// cascade of its view. A confirmed face gets a refined rectangle and an unconfirmed one is
// emptied. The rotation's sequence serves as scratch space here, so detections still in it are
// lost.
ZVT_API void FDVerifyNewFaces(MMemMgr hMemMgr, HVX_FaceList* pFaceList, HVX_Engine* pEngine) {
    HVX_Engine* e = pEngine;
    HVX_FaceList* F = pFaceList;
    if (!e || !F || e->i32Rotation < 1 || e->i32Rotation > 4) return;
    const int32_t r = e->i32Rotation;
    qzSeq* seq = e->apRotationSeq[r];
    if (!seq || !e->pWorkImage || !e->pVerifyPatch || !e->pPatchSum || !e->pSqSumImage) return;
    fpqz_qzClearSeq(seq);
    // The two tables are parallel: the scale is 1.2 to the power of 4 minus the index. The search
    // starts at 1.44, whose 29-pixel window matches the size the face is zoomed to, and then
    // alternates between larger and smaller.
    static const int32_t kIndex[5] = {2, 1, 3, 0, 4};
    static const double kScale[5] = {1.44, 1.728, 1.2, 2.0736, 1.0};
    for (int32_t i = 0; i < F->i32FaceNum; ++i) {
        if (!F->pi32State[i] || F->pi32Checked[i]) continue;
        const int32_t code = F->pi32ViewCode[i];
        // Undoes the packing of push_at: code 35 under rotation 2 is view 3. Views -1 and 0 share
        // the first cascade. A code from another rotation, such as 19 under rotation 2, gives -13
        // and no cascade, so that face is rejected.
        const int32_t v = code - 16 * r;
        const int32_t idx = v <= 0 ? 0 : v;
        qzLUTHidCascade* c = (v >= -1 && v <= 4) ? e->apLUTCascade[idx] : nullptr;
        HVX_FaceRect& rc = F->prcFace[i];
        bool confirmed = false;
        if (c) {
            // The zoom brings the face width to 29 patch pixels: a width of 58 gives s = 2 and k =
            // 2048. Faces narrower than that are not enlarged.
            float s = float(rc.right + 1 - rc.left) / 29.0f;
            int32_t k = 1024;
            if (s < 1.0f) {
                s = 1.0f;
            } else {
                k = zvt::sat_i32(s * 1024.0f);
            }
            const int32_t cx = (rc.left + rc.right + 1) >> 1, cy = (rc.top + rc.bottom + 1) >> 1;
            ZoomFDYUV420Y_bilinear_rect(e->pVerifyPatch->pu8Data, e->pVerifyPatch->i32Pitch, e->pWorkImage->pu8Data,
                                        e->pWorkImage->i32Pitch, e->i32WorkWidth, e->i32WorkHeight, 50, 50, s, cx, cy);
            // The sums are taken from the patch, so this must follow the zoom and come before the
            // cascade runs.
            fpqz_qzIntegral_smallrect(e->pVerifyPatch, e->pPatchSum, e->pSqSumImage);
            e->i32NextLabel = 1;
            bool failed = false;
            for (int32_t si = 0; si < 5 && !confirmed && !failed; ++si) {
                const int32_t ws = zvt::sat_i32(20.0 * kScale[si] + 0.5);
                qzSetImagesForHaarClassifierCascade(c, 0, kScale[si]);
                // Keeps the window centre within about a quarter of its size from the patch
                // centre. For a 29-pixel window lo is 25 - 7 - 14 + 1 = 5 and hi is 7 + 25 - 14 =
                // 18. Rounding of half steps can reach hi itself, which still fits because hi is
                // at most 50 - ws.
                int32_t lo = 25 - (ws >> 2) - (ws >> 1) + 1, hi = (ws >> 2) + 25 - (ws >> 1);
                if (lo < 0) lo = 0;
                if (hi > 50 - ws) hi = 50 - ws;
                // The two largest windows move by 1.5 pixels, the others by 1.
                const int32_t step = kIndex[si] <= 1 ? 1536 : 1024;
                for (int32_t y = lo * 1024; y < hi * 1024 && !confirmed && !failed; y += step)
                    for (int32_t x = lo * 1024; x < hi * 1024 && !confirmed && !failed; x += step) {
                        const int32_t xw = (x + 512) >> 10, yw = (y + 512) >> 10;
                        int32_t score = 0;
                        if (qzRunLUTHaarClassifierCascade(c, xw, yw, r, kIndex[si], &score) != 1) continue;
                        qzDetection d{};
                        d.i32Score = score;
                        d.i32ViewCode = code;
                        // Patch point 25 corresponds to the face centre. With k = 2048, xw 12
                        // gives (-26624 + 512) >> 10 = -26, so the window starts 26 pixels left of
                        // cx.
                        d.i32X = cx + ((k * (xw - 25) + 512) >> 10);
                        d.i32Y = cy + ((k * (yw - 25) + 512) >> 10);
                        d.i32Width = (k * ws + 512) >> 10;
                        d.i32Height = 0;
                        d.i32Neighbours = 1;
                        if (d.i32X < 0) d.i32X = 0;
                        if (d.i32Y < 0) d.i32Y = 0;
                        // Width holds the side of the square while the height stays 0, so both the
                        // right and the bottom limit shorten the width.
                        if (d.i32X + d.i32Width >= e->i32WorkWidth) d.i32Width = e->i32WorkWidth - 1 - d.i32X;
                        if (d.i32Y + d.i32Width >= e->i32WorkHeight) d.i32Width = e->i32WorkHeight - 1 - d.i32Y;
                        if (!fpqz_qzSeqPush(seq, &d, hMemMgr)) {
                            // A failed push ends the search for this face, which then counts as
                            // unconfirmed.
                            failed = true;
                            break;
                        }
                        qzDetection merged{};
                        // Hits gather in the sequence across positions and scales, and the search
                        // ends at the first one after which the grouping yields a merged
                        // detection.
                        if (!FDGroupSeqElement(hMemMgr, seq, e, &merged)) continue;
                        zvt_face::clear_mask_under(e, merged);
                        // The side is rounded down to an even number, so 59 becomes 58.
                        const int32_t w2 = 2 * (merged.i32Width >> 1);
                        rc = {merged.i32X < 0 ? 0 : merged.i32X, merged.i32Y < 0 ? 0 : merged.i32Y, merged.i32X + w2,
                              merged.i32Y + w2};
                        if (e->pSrcImage) {
                            if (rc.right > e->pSrcImage->i32Width - 1) rc.right = e->pSrcImage->i32Width - 1;
                            if (rc.bottom > e->pSrcImage->i32Height - 1) rc.bottom = e->pSrcImage->i32Height - 1;
                        }
                        confirmed = true;
                    }
            }
        }
        // Cleared so that the hits of one face cannot be grouped with those of the next.
        fpqz_qzClearSeq(seq);
        // Set for rejected faces as well, so neither kind is verified again while the mark stands.
        F->pi32Checked[i] = 1;
        if (!confirmed) {
            F->pi32State[i] = HVX_FACE_EMPTY;
            rc = {0, 0, 0, 0};
        }
    }
}

// Builds a map of dark bands in the patch from its integral image, horizontal bands for modes
// below 2 and vertical ones otherwise, and then the map's own integral. The patch sums must be up
// to date when this is called.
ZVT_API void fpqz_GetHaarEdgeSumMap(HVX_Engine* pEngine, int32_t i32Mode) {
    if (!pEngine || !pEngine->pPatchSum || !pEngine->pPatchSum->pu8Data) return;
    qzImage* map = i32Mode < 2 ? pEngine->pBandMapRow : pEngine->pBandMapCol;
    qzImage* sum = i32Mode < 2 ? pEngine->pBandMapRowSum : pEngine->pBandMapColSum;
    if (!map || !map->pu8Data || !sum) return;
    const qzImage* I = pEngine->pPatchSum;
    // The pitch is in bytes and the sums are 32-bit, so it is divided to index by element.
    const int32_t sw = I->i32Width, sh = I->i32Height, ip = I->i32Pitch / 4;
    const auto* iv = reinterpret_cast<const int32_t*>(I->pu8Data);
    // Sum over rows r0 to r1 - 1 and columns c0 to c1 - 1 from the four corners. The corners r1
    // and c1 are read too, so both must be below the size of the integral image.
    auto B = [&](int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
        return int64_t(iv[int64_t(r1) * ip + c1]) - iv[int64_t(r0) * ip + c1] - iv[int64_t(r1) * ip + c0] +
               iv[int64_t(r0) * ip + c0];
    };
    // Cells that put() skips, because the response is negative or the position lies outside, keep
    // this zero.
    std::memset(map->pu8Data, 0, size_t(map->i32Height) * size_t(map->i32Pitch));
    auto put = [&](int32_t i, int32_t j, int64_t resp) {
        if (i >= map->i32Width || j >= map->i32Height || resp < 0) return;
        const int64_t v = resp >> 4;
        map->pu8Data[int64_t(j) * map->i32Pitch + i] = uint8_t(v > 255 ? 255 : v);
    };
    if (i32Mode < 2) {
        for (int32_t j = 0; 3 * j < sh - 7; ++j)
            for (int32_t i = 0; sw >= 6 && i <= (sw - 6) >> 1; ++i) {
                const int32_t c = 4 + 2 * i;
                if (c >= sw || 3 * j + 6 >= sh) continue;
                // A 6 x 4 box minus three times its middle two rows: flat areas cancel out, as 24
                // pixels stand against 3 * 8. With 100 around a band of 40 the result is 1920 -
                // 960 = 960, stored as 60.
                put(i, j, B(3 * j, 3 * j + 6, c - 4, c) - 3 * B(3 * j + 2, 3 * j + 4, c - 4, c));
            }
    } else {
        for (int32_t j = 0; 2 * j < sh - 5; ++j)
            for (int32_t i = 0; 3 * i < sw - 7; ++i) {
                // Here c is the left edge of the two middle columns in a box 2 rows high and 6
                // columns wide, and the weights cancel as 12 against 3 * 4.
                const int32_t c = 3 + 3 * i;
                if (c + 3 >= sw || 2 * j + 2 >= sh) continue;
                put(i, j, B(2 * j, 2 * j + 2, c - 3, c + 3) - 3 * B(2 * j, 2 * j + 2, c - 1, c + 1));
            }
    }
    fpqz_qzIntegral(map, sum, nullptr);
}

}  // extern "C"
