// Coarse-to-fine displacement between two grey pyramids: an exhaustive search of the top level
// over gradient maps, then small searches around the doubled estimate inside a central window of
// every finer level, the candidates on the caller's task pool when the pictures are large.
#include <cstdint>

#include "image/displacement_search.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

using zvt::img::SearchWindow;

constexpr uint32_t kGradientFloor = 20;     // gradients at or below this are flat
constexpr uint32_t kMinGradientSum = 1000;  // less structure than this: no match
constexpr int64_t kPoolPixels = 57600;      // level first from this size runs on the pool

// Extents per axis that are handed to search_near_zero, in pixels of the level being searched.
struct Ranges {
    int32_t x, y;
};

// Shift amounts of the coarse ranges (A, B) and the range of the finer levels (C).
struct Deviation {
    // A bigger shift gives a smaller range: a applies to the sweep axis, b to the axis across it,
    // and c is used unshifted.
    int32_t a, b, c;
};

// Any dev other than 2 or 3 takes the last row, so no value is rejected.
Deviation deviation_of(int32_t dev) {
    if (dev == 3) return {1, 5, 2};
    if (dev == 2) return {2, 6, 2};
    return {2, 7, 1};
}

// A dir outside 0 to 3 satisfies neither predicate: central_window then keeps the whole level, and
// level 0 gets the doubled estimate without a search.
bool along_width(int32_t dir) { return dir == 0 || dir == 1; }
bool along_height(int32_t dir) { return dir == 2 || dir == 3; }

// Milliseconds between the stamps around one step; steps that did not run stay 0.
struct StepTimer {
    uint32_t start = 0;
    int32_t ms = 0;
    void begin() { start = gettime(); }
    // Needs a begin before it; with start still 0 the result would be the raw clock reading.
    void end() { ms = int32_t(gettime() - start); }
};

struct Timings {
    StepTimer grad, smooth, match1, exposure, match2, match3;
};

// Levels first..last of both pyramids must exist, have pixels and agree in size and pitch: the
// searches address both planes of a level with one pitch and one window.
bool levels_agree(QimrPyramid p1, QimrPyramid p2, int32_t first, int32_t last) {
    // Tested before the loop because a negative first would index in front of the pyramid arrays.
    if (first < 0 || first > last) return false;
    for (int32_t l = first; l <= last; ++l) {
        const QimrImage* a = p1[l];
        const QimrImage* b = p2[l];
        if (!a || !b || !a->ppu8Plane[0] || !b->ppu8Plane[0]) return false;
        if (a->i32Width < 1 || a->i32Height < 1) return false;
        if (a->i32Width != b->i32Width || a->i32Height != b->i32Height ||
            a->pi32Pitch[0] != b->pi32Pitch[0])
            return false;
    }
    return true;
}

// The central window of a level for the sweep direction, placed alike in both pyramids.
SearchWindow central_window(const QimrImage* a, const QimrImage* b, int32_t dir) {
    const int32_t w = a->i32Width, h = a->i32Height, p = a->pi32Pitch[0];
    int32_t left = 0, top = 0;
    // The sweep axis loses a quarter on each side and the other axis a sixteenth. For 640x480 and
    // dir 0, left is 160 and top is 30, leaving 320x420; for dir 2 they are 40 and 120, leaving
    // 560x240.
    if (along_width(dir)) left = w >> 2, top = h >> 4;
    if (along_height(dir)) left = w >> 4, top = h >> 2;
    // Widened before multiplying so that a large plane cannot overflow 32-bit arithmetic.
    const ptrdiff_t off = ptrdiff_t(top) * p + left;
    return {a->ppu8Plane[0] + off, b->ppu8Plane[0] + off, w - 2 * left, h - 2 * top, p};
}

// Holds what differs between the two public matches, so that run_match can serve both.
struct MatchPlan {
    bool flatnessTest;
    bool poolThreshold;
    Ranges coarse;       // at the top level
    int32_t fineRange;   // levels last - 1 .. max(first, 1)
    int32_t* exposure;   // may be null
};

// Owns the two gradient maps and borrows the pyramids and the memory manager, which must outlive
// it. gradients has to succeed before gradient_sum, exposure_at or coarse, since these read the
// maps; refine works on the level planes alone.
class Matcher {
public:
    Matcher(QimrPyramid p1, QimrPyramid p2, int32_t last, int32_t dir, MMemMgr hMem)
        : p1_(p1), p2_(p2), last_(last), dir_(dir), hMem_(hMem) {}
    // Covers every early return of run_match, including the case where only the first map could be
    // allocated.
    ~Matcher() {
        if (g1_) MMemFree(hMem_, g1_);
        if (g2_) MMemFree(hMem_, g2_);
    }
    // A copy would free the same maps a second time.
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    // Gradient maps of the top level of both pyramids.
    uint32_t gradients(Timings& t) {
        const QimrImage* top = p1_[last_];
        // One byte per pixel without row padding, which is why coarse passes the width as the
        // pitch of the maps.
        const uint32_t bytes = uint32_t(int64_t(top->i32Width) * top->i32Height);
        g1_ = static_cast<uint8_t*>(MMemAlloc(hMem_, bytes));
        // Tried only once the first map exists; if this one fails, the first is left to the
        // destructor.
        g2_ = g1_ ? static_cast<uint8_t*>(MMemAlloc(hMem_, bytes)) : nullptr;
        if (!g1_ || !g2_) {
            ZVT_LOGE("Alloc memory error. \n");
            return MERR_NO_MEMORY;
        }
        t.grad.begin();
        uint32_t r = MPL_LuminanceGradientMatrix(top, g1_);
        // Skipped after a failure, so r keeps the first error.
        if (r == MERR_NONE) r = MPL_LuminanceGradientMatrix(p2_[last_], g2_);
        t.grad.end();
        if (r != MERR_NONE) ZVT_LOGE("MPL_LuminanceGradientMatrix return error !\n");
        return r;
    }

    // Looks at pyramid 1 only. A value above the floor counts in full, not just its excess: 20
    // adds nothing, 21 adds 21, so 48 pixels of 21 give 1008 and pass the minimum while 47 give
    // 987 and do not.
    uint32_t gradient_sum() const {
        const QimrImage* top = p1_[last_];
        const int64_t n = int64_t(top->i32Width) * top->i32Height;
        uint32_t sum = 0;
        for (int64_t i = 0; i < n; ++i)
            if (g1_[i] > kGradientFloor) sum += g1_[i];
        return sum;
    }

    // The displacement is in top-level pixels, so this must be called before run_match starts
    // doubling it.
    void exposure_at(int32_t dx, int32_t dy, int32_t* out) const {
        const QimrImage* top1 = p1_[last_];
        const QimrImage* top2 = p2_[last_];
        MPL_ExposureDetect(top1, top2, g1_, g2_, top1->i32Width, top2->i32Width, top1->i32Height,
                           top2->i32Height, dx, dy, out);
    }

    // Compares gradient maps over the full top level, unlike refine, which compares grey pixels in
    // a central window.
    uint32_t coarse(const Ranges& r, McvParallelEngine* pool, int32_t* dx, int32_t* dy) {
        const QimrImage* top = p1_[last_];
        const SearchWindow win{g1_, g2_, top->i32Width, top->i32Height, top->i32Width};
        float best;
        return zvt::img::search_near_zero(win, dx, dy, r.x, r.y, hMem_, pool, &best);
    }

    // On entry dx and dy hold the estimate already scaled to level l; the search updates them in
    // place.
    uint32_t refine(int32_t l, Ranges r, McvParallelEngine* pool, int32_t* dx, int32_t* dy) {
        const SearchWindow win = central_window(p1_[l], p2_[l], dir_);
        // Required by the call; the score itself is not used.
        float best;
        return zvt::img::search_near_zero(win, dx, dy, r.x, r.y, hMem_, pool, &best);
    }

private:
    QimrPyramid p1_, p2_;
    int32_t last_, dir_;
    MMemMgr hMem_;
    uint8_t* g1_ = nullptr;
    uint8_t* g2_ = nullptr;
};

// Steps shared by both matches; dx and dy are written only on success.
uint32_t run_match(QimrPyramid p1, QimrPyramid p2, int32_t first, int32_t last, int32_t* dxOut,
                   int32_t* dyOut, int32_t dir, MMemMgr hMem, McvParallelEngine* pool,
                   const MatchPlan& plan, Timings& t) {
    // Must precede the Matcher calls, which dereference level last of both pyramids unchecked.
    if (!levels_agree(p1, p2, first, last)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    Matcher m(p1, p2, last, dir, hMem);
    uint32_t r = m.gradients(t);
    if (r != MERR_NONE) return r;
    ZVT_LOGE("dx-min dy-min before [%d %d]\n", 0, 0);

    if (plan.flatnessTest) {
        t.smooth.begin();
        const uint32_t sum = m.gradient_sum();
        t.smooth.end();
        const QimrImage* top = p1[last];
        ZVT_LOGE("u32SumGrad1 = %u, size[%d %d], threshold=%d.\n", sum, top->i32Width,
                 top->i32Height, int(kGradientFloor));
        // A flat picture is a success with zero displacement, and the exposure is still measured,
        // at no shift. A sum of exactly 1000 goes on to the search.
        if (sum < kMinGradientSum) {
            if (plan.exposure) m.exposure_at(0, 0, plan.exposure);
            *dxOut = *dyOut = 0;
            return MERR_NONE;
        }
    }
    // The size of level first decides, not that of the top level: 320x180 is exactly 57600 and
    // keeps the pool, 320x179 drops it for all searches, the coarse one included.
    if (plan.poolThreshold &&
        int64_t(p1[first]->i32Width) * p1[first]->i32Height < kPoolPixels)
        pool = nullptr;

    int32_t dx = 0, dy = 0;
    t.match1.begin();
    r = m.coarse(plan.coarse, pool, &dx, &dy);
    t.match1.end();
    if (r != MERR_NONE) return r;
    ZVT_LOGE("dx-min dy-min end [%d %d]\n", dx, dy);

    if (plan.exposure) {
        t.exposure.begin();
        m.exposure_at(dx, dy, plan.exposure);
        t.exposure.end();
    }

    t.match2.begin();
    // Each step down doubles the estimate, as a level is taken to be half the size of the one
    // below. With first 0 and last 3 this visits levels 2 and 1: a coarse dx of 5 becomes 10, is
    // refined to perhaps 11, then enters level 1 as 22. Level 0 has its own step, and with first
    // above 0 the result stays in pixels of level first.
    for (int32_t l = last - 1; l >= first && l >= 1; --l) {
        dx *= 2, dy *= 2;
        r = m.refine(l, {plan.fineRange, plan.fineRange}, pool, &dx, &dy);
        if (r != MERR_NONE) return r;
    }
    t.match2.end();

    // When last is 0 the coarse search has already run on level 0, so its result must not be
    // doubled.
    if (first == 0 && last > 0) {
        dx *= 2, dy *= 2;
        t.match3.begin();
        // At full size the range is 0 along the sweep and 1 across it.
        if (along_width(dir)) r = m.refine(0, {0, 1}, pool, &dx, &dy);
        if (along_height(dir)) r = m.refine(0, {1, 0}, pool, &dx, &dy);
        t.match3.end();
        if (r != MERR_NONE) return r;
    }
    *dxOut = dx, *dyOut = dy;
    return MERR_NONE;
}

// Level first of pyramid 1 when it can be read, for the closing line.
const QimrImage* base_level(QimrPyramid p1, int32_t first, int32_t last) {
    // Repeats the range checks because the closing line is also logged after a failed match; the
    // entry returned may itself be null.
    if (!p1 || first < 0 || first > last) return nullptr;
    return p1[first];
}

}  // namespace

uint32_t MPL_PyramidMatch(QimrPyramid pyramid1, QimrPyramid pyramid2, int32_t first, int32_t last,
                          int32_t* dx, int32_t* dy, int32_t dir, int32_t* exposure, int32_t dev,
                          MMemMgr hMem, McvParallelEngine* pool) {
    Timings t;
    uint32_t r;
    if (!pyramid1 || !pyramid2 || !dx || !dy) {
        ZVT_LOGE("The value should not be null.\n");
        r = MERR_INVALID_PARAM;
    } else {
        const Deviation d = deviation_of(dev);
        // The top level's size is read only once the levels agree. Otherwise the sizes are 0 and
        // run_match, repeating the check, reports the error.
        const QimrImage* top = levels_agree(pyramid1, pyramid2, first, last) ? pyramid1[last] : nullptr;
        const int32_t w = top ? top->i32Width : 0, h = top ? top->i32Height : 0;
        // The added 1 or 2 keeps a range from becoming 0 on small levels. With a 160x120 top level
        // and dev 3, dir 0 gives x = 80 + 1 = 81 and y = 3 + 2 = 5, while dir 2 gives x = 5 + 1 =
        // 6 and y = 60 + 1 = 61.
        Ranges coarse{(w >> d.a) + 1, (h >> d.b) + 1};
        if (along_width(dir)) coarse = {(w >> d.a) + 1, (h >> d.b) + 2};
        if (along_height(dir)) coarse = {(w >> d.b) + 1, (h >> d.a) + 1};
        const MatchPlan plan{true, true, coarse, d.c, exposure};
        r = run_match(pyramid1, pyramid2, first, last, dx, dy, dir, hMem, pool, plan, t);
    }
    if (const QimrImage* base = base_level(pyramid1, first, last))
        ZVT_LOGE("Performance MPL_PyramidMatch %dx%d dir[%d] dev[%d]: grad [%dms], smooth [%dms], "
                 "match1 [%dms], exposure [%dms], match2 [%dms], match3 [%dms]\n",
                 base->i32Width, base->i32Height, dir, dev, t.grad.ms, t.smooth.ms, t.match1.ms,
                 t.exposure.ms, t.match2.ms, t.match3.ms);
    return r;
}

// Takes its coarse ranges from the divisors, with dev going only to the log. It has no flatness
// test or exposure step, and hands the pool on whatever the picture size.
uint32_t MPL_PyramidMatch2(QimrPyramid pyramid1, QimrPyramid pyramid2, int32_t first, int32_t last,
                           int32_t* dx, int32_t* dy, int32_t xDivisor, int32_t yDivisor,
                           int32_t dir, int32_t /*unused*/, int32_t dev, MMemMgr hMem,
                           McvParallelEngine* pool) {
    Timings t;
    uint32_t r;
    if (!pyramid1 || !pyramid2 || !dx || !dy) {
        ZVT_LOGE("The value should not be null.\n");
        r = MERR_INVALID_PARAM;
    } else if (xDivisor < 1 || yDivisor < 1) {
        ZVT_LOGE("The value should be true.\n");
        r = MERR_INVALID_PARAM;
    } else {
        const QimrImage* top = levels_agree(pyramid1, pyramid2, first, last) ? pyramid1[last] : nullptr;
        const int32_t w = top ? top->i32Width : 0, h = top ? top->i32Height : 0;
        // The check above keeps both divisors at 1 or more, so the divisions are defined. A
        // 160x120 top level with divisors 4 and 40 gives ranges 41 and 5.
        const MatchPlan plan{false, false, {w / xDivisor + 1, h / yDivisor + 2}, 1, nullptr};
        r = run_match(pyramid1, pyramid2, first, last, dx, dy, dir, hMem, pool, plan, t);
    }
    if (const QimrImage* base = base_level(pyramid1, first, last))
        ZVT_LOGE("Performance MPL_PyramidMatch %dx%d dir[%d] dev[%d]: grad [%dms], match1 [%dms], "
                 "match2 [%dms], match3 [%dms]\n",
                 base->i32Width, base->i32Height, dir, dev, t.grad.ms, t.match1.ms, t.match2.ms,
                 t.match3.ms);
    return r;
}
