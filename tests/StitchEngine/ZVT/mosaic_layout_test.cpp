// Whole-mosaic layout run: point wrapping and the cross-frame unwrap, then the run over small
// contexts (footprint beyond three quarters of a turn, progress, unlinked frames, cap frames,
// canvas rounding, failures) and a three-ring sphere sweep against the per-frame outlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "support/photo_sweep.h"
#include "support/test_pool.h"
#include "zvt_compositing.h"
#include "zvt_projection.h"
#include "zvt_registration.h"

namespace {

using zvt_test::TestPool;
// The turn, in radians, is the base of every expected width and pole position here.
constexpr double kPi = 3.14159265358979323846;
// Start values for a running minimum and maximum: the first point replaces both.
constexpr int32_t kLo = INT32_MAX, kHi = INT32_MIN + 1;

// A rotation without roll, angles in degrees, copied element by element into the engine's matrix
// type.
MTMMatrix3 pose(double yawDeg, double pitchDeg) {
    const zvt_test::Rotation r = zvt_test::camera_rotation(yawDeg, pitchDeg, 0);
    MTMMatrix3 m{};
    for (int i = 0; i < 9; ++i) m.m[i] = r.m[i];
    return m;
}

// A context after the relations: frames with rotations and rings, rows of ids, the rings' counts.
struct Mosaic {
    // The pool comes first so that it is destroyed last. The context holds raw pointers into the
    // vectors below, so these must not be resized after construction, and a copied Mosaic would
    // still refer to the first one's data.
    TestPool pool;
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::vector<DRML_FrameRecord> recs = std::vector<DRML_FrameRecord>(DRML_MAX_CAPTURES);
    std::vector<DRML_FrameInfo> infos = std::vector<DRML_FrameInfo>(DRML_MAX_CAPTURES);
    std::vector<SRMScanRegion> regions = std::vector<SRMScanRegion>(DRML_MAX_CAPTURES);
    std::vector<std::vector<int32_t>> rows;
    std::vector<int32_t*> rowPtrs;
    std::vector<int32_t> rowCounts, rowStarts;
    // The target count of each ring. The context points at this array, so a test may change it
    // until the run starts.
    int32_t ringCounts[8] = {1, 8, 8, 8, 8, 8, 1, 1};
    QimrRect canvas{};

    // Modes 0 and 1 get surface 1, modes from 2 up get surface 2. The pool size is a parameter so
    // that tests can make allocations fail.
    Mosaic(int32_t mode, int32_t w, int32_t h, double f, uint32_t bytes = 1u << 22) : pool(bytes) {
        DRML_Context& c = *ctx;
        c.pEnginePool = pool.get();
        c.pRecords = recs.data();
        c.pFrameInfos = infos.data();
        c.i32ProjectionMode = mode;
        c.i32Surface = mode >= 2 ? 2 : 1;
        c.i32Width = w;
        c.i32Height = h;
        c.fFocalLength = f;
        c.targetRings.i32RingCount = 3;
        c.targetRings.i32MiddleRing = 1;
        c.targetRings.pi32Counts = ringCounts;
        // -1 means no link; the zero left by value initialisation would name frame 0.
        for (auto& r : recs) std::fill(std::begin(r.ai32LinkIds), std::end(r.ai32LinkIds), -1);
    }
    // Stores the rotation in the fixed-point form that the run reads. The frame count follows the
    // highest id, so frames may be added in any order but should leave no gaps.
    void frame(int32_t k, const MTMMatrix3& R, int32_t ring) {
        YRN_CTMMatrixFixedPoint(recs[size_t(k)].ai32FixedRotation, &R);
        infos[size_t(k)].i32Ring = ring;
        ctx->i32Count = std::max<int32_t>(ctx->i32Count, k + 1);
        ctx->nMaxImageCount = ctx->i32Count;
    }
    // Sets the links of frame k alone; the neighbours need their own calls if the link is to go
    // both ways.
    void link(int32_t k, int32_t first, int32_t second) {
        recs[size_t(k)].ai32LinkIds[0] = first;
        recs[size_t(k)].ai32LinkIds[1] = second;
    }
    // The lists are moved into the member before any address is taken, because the context keeps
    // pointers to the rows themselves. ref is the index of the reference row, and without starts
    // each row begins at its first entry.
    void set_rows(std::vector<std::vector<int32_t>> r, int32_t ref, std::vector<int32_t> starts = {}) {
        rows = std::move(r);
        rowPtrs.clear();
        rowCounts.clear();
        for (auto& row : rows) {
            rowPtrs.push_back(row.data());
            rowCounts.push_back(int32_t(row.size()));
        }
        rowStarts = starts.empty() ? std::vector<int32_t>(rows.size(), 0) : starts;
        ctx->ppi32RowLists = rowPtrs.data();
        ctx->pi32RowCounts = rowCounts.data();
        ctx->pi32RowStarts = rowStarts.data();
        // The index of the last row, not the number of rows.
        ctx->i32LastRow = int32_t(rows.size()) - 1;
        ctx->i32StartRow = ref;
    }
    int32_t run(int32_t s = 0) { return YRN_MLMMosaicLayoutRun(regions.data(), &canvas, s, ctx.get()); }
    // One full turn in pixels at level s, rounded to nearest: focal length 150 at level 0 gives
    // 942.48, so 942.
    int32_t C(int32_t s = 0) const { return int32_t(2 * kPi * ctx->fFocalLength / double(1 << s) + 0.5); }
    // Returns the row data of every region to the pool. Tests call it before they check the pool,
    // and the destructor calls it again, so a region may be released twice.
    void release() {
        for (auto& r : regions) YRN_SRMReleaseScanRegion(&r, pool.get());
    }
    // The destructor body runs before the members are destroyed, so the regions go back while the
    // pool still exists.
    ~Mosaic() { release(); }
};

// Rectangles are half-open, so equal edges already mean no pixels.
bool empty(const QimrRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Even origin, and a size that is a multiple of 16. The size is computed in 64 bits so that
// extreme edges cannot overflow the difference.
void expect_canvas_rounded(const QimrRect& c) {
    EXPECT_EQ(c.left & 1, 0);
    EXPECT_EQ(c.top & 1, 0);
    EXPECT_EQ((int64_t(c.right) - c.left) % 16, 0);
    EXPECT_EQ((int64_t(c.bottom) - c.top) % 16, 0);
}

void expect_contains(const QimrRect& outer, const QimrRect& inner) {
    EXPECT_LE(outer.left, inner.left);
    EXPECT_LE(outer.top, inner.top);
    EXPECT_GE(outer.right, inner.right);
    EXPECT_GE(outer.bottom, inner.bottom);
}

TEST(MosaicLayoutPoints, WrapRoundsTakesRemainderAndClamps) {
    DRML_Context ctx{};
    MLMLayoutRunParams p{};
    // A turn of 1000 pixels keeps the expected remainders easy to read; the coordinates going in
    // are Q12, 4096 per pixel.
    p.i32Circumference = 1000;
    p.i32ClampLow = -50;
    p.i32ClampHigh = 50;
    p.pContext = &ctx;
    const struct {
        int32_t mode, vflag, x, y;
        int32_t px, py;
    } cases[] = {
        {0, 0, 2047, 2048, 0, 1},               // rounding half up
        {0, 0, 1234 * 4096, 10 * 4096, 234, 10},  // wrap x modulo C
        {0, 0, -1234 * 4096, 0, -234, 0},       // a negative coordinate stays negative
        {0, 0, 5 * 4096, -80 * 4096, 5, -50},   // the other coordinate clamped
        {0, 0, 5 * 4096, 80 * 4096, 5, 50},
        {1, 0, 80 * 4096, 2000 * 4096, 50, 0},  // vertical cylinder wraps y
        {2, 1, -70 * 4096, -1500 * 4096, -50, -500},  // vertical sphere too
        {2, 0, 1500 * 4096, 70 * 4096, 500, 50},
    };
    for (const auto& t : cases) {
        ctx.i32ProjectionMode = t.mode;
        ctx.i32VerticalFlag = t.vflag;
        // With these start values one point must set both bounds, so the checks below see exactly
        // the wrapped coordinate.
        int32_t lo = kLo, hi = kHi, out[2] = {7, 7};
        MLMWrapLayoutPoint(&lo, &hi, out, t.x, t.y, 0, &p);
        EXPECT_EQ(out[0], t.px) << t.x;
        EXPECT_EQ(out[1], t.py) << t.y;
        // The bounds follow the coordinate that goes round the turn: y for the vertical cylinder
        // and for the vertical flag, x otherwise.
        const int32_t w = (t.mode == 1 || t.vflag) ? t.py : t.px;
        EXPECT_EQ(lo, w);
        EXPECT_EQ(hi, w);
    }
    // A point at 5 lies inside the existing range 3 to 9 and must not narrow it.
    int32_t lo = 3, hi = 9, out[2];
    ctx.i32ProjectionMode = 0;
    ctx.i32VerticalFlag = 0;
    MLMWrapLayoutPoint(&lo, &hi, out, 5 * 4096, 0, 0, &p);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 9);
}

TEST(MosaicLayoutPoints, UnwrapMovesByATurnBeyondHalfOfIt) {
    const int32_t C = 1000;
    const struct {
        int32_t aMin, aMax;
        std::vector<int32_t> bx;
        int32_t shift;
    } cases[] = {
        {900, 990, {-10, 80, 30}, 1000},   // a's min - b's max = 820 > 500
        {-100, 0, {450, 600, 500}, -1000},  // b's min - a's max = 450: no
        {-100, 0, {501, 600, 550}, -1000},  // 501 > 500
        {0, 100, {601, 700}, 0},            // 501 - 100 = 501... see below
        {0, 100, {600, 700}, 0},            // 500 is not beyond half a turn
        {100, 200, {-300, -250}, 0},        // 350
    };
    for (const auto& t : cases) {
        std::vector<int32_t> pts;
        for (int32_t x : t.bx) {
            pts.push_back(x);
            pts.push_back(7);
        }
        const int32_t n = int32_t(t.bx.size());
        // Minimum and maximum of frame a, then of frame b. The first two arguments of the call
        // select these pairs, and the points are those of frame b.
        int32_t mm[4] = {t.aMin, t.aMax, *std::min_element(t.bx.begin(), t.bx.end()),
                         *std::max_element(t.bx.begin(), t.bx.end())};
        int64_t expectShift = t.shift;
        if (int64_t(t.aMin) - mm[3] > C / 2)
            expectShift = C;
        else if (int64_t(mm[2]) - t.aMax > C / 2)
            expectShift = -C;
        else
            expectShift = 0;
        const int32_t oldMin = mm[2], oldMax = mm[3];
        // Moves frame b and its pair in place while frame a stays. In the first case the gap is
        // 900 - 80 = 820, more than 500, so -10, 80 and 30 become 990, 1080 and 1030.
        MLMUnwrapImagePointsX(0, 1, C, pts.data(), n, mm);
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(pts[size_t(2 * i)], t.bx[size_t(i)] + expectShift);
            EXPECT_EQ(pts[size_t(2 * i + 1)], 7);
        }
        EXPECT_EQ(mm[2], oldMin + expectShift);
        EXPECT_EQ(mm[3], oldMax + expectShift);
        EXPECT_EQ(mm[0], t.aMin);
    }
    // The literal cases: 820 and 501 move, 450, 500 and 350 do not.
    std::vector<int32_t> y = {3, 610, 3, 700};
    int32_t mm[4] = {0, 100, 610, 700};
    // The same rule on the second coordinate: the gap 610 - 100 = 510 exceeds 500, so 610 and 700
    // move down by 1000 and the x values stay 3.
    MLMUnwrapImagePointsY(0, 1, C, y.data(), 2, mm);
    EXPECT_EQ(y[1], -390);
    EXPECT_EQ(y[3], -300);
    EXPECT_EQ(mm[2], -390);
    EXPECT_EQ(mm[3], -300);
    EXPECT_EQ(y[0], 3);
}

TEST(MosaicLayoutRun, FootprintBeyondThreeQuartersNextToReferenceIsEmptiedAndLeftOut) {
    // Cylinder and sphere: a frame looking straight up spans the whole turn.
    for (int32_t mode : {0, 2}) {
        Mosaic m(mode, 160, 120, 150.0);
        m.frame(0, pose(-20, 0), 1);
        m.frame(1, pose(0, -90), 1);
        m.frame(2, pose(20, 0), 1);
        // All three frames share the reference row, so the wide frame falls under the rule that
        // empties it.
        m.set_rows({{0, 1, 2}}, 0);
        ASSERT_EQ(m.run(), MERR_NONE) << mode;
        const QimrRect& e = m.regions[1].rcRect;
        EXPECT_TRUE(empty(e)) << mode;
        EXPECT_EQ(m.regions[1].pRowSpans, nullptr);
        EXPECT_EQ(m.recs[1].rcProjected.right, m.recs[1].rcProjected.left);
        // The canvas must hold the two remaining frames and exceed them by less than 16 pixels
        // each way, which is no more than rounding needs. A leftover from the emptied frame would
        // make it wider.
        QimrRect both{};
        YRN_SRMUnionRect(&both, &m.regions[0].rcRect, &m.regions[2].rcRect);
        expect_contains(m.canvas, both);
        expect_canvas_rounded(m.canvas);
        EXPECT_LT(m.canvas.right - m.canvas.left, both.right - both.left + 16) << mode;
        EXPECT_LT(m.canvas.bottom - m.canvas.top, both.bottom - both.top + 16) << mode;
        EXPECT_LT(both.right - both.left, (3 * m.C()) / 4);
    }
    // Two rows from the reference the same frame keeps its region.
    Mosaic m(0, 160, 120, 150.0);
    m.frame(0, pose(0, 0), 1);
    m.frame(1, pose(40, 0), 1);
    m.frame(2, pose(0, -90), 1);
    m.frame(3, pose(80, 0), 1);
    // Rows are counted from the reference row 0, so frame 2 in the third row is two away although
    // its id is lower than that of frame 3.
    m.set_rows({{0, 1}, {3}, {2}}, 0);
    ASSERT_EQ(m.run(), MERR_NONE);
    EXPECT_FALSE(empty(m.regions[2].rcRect));
    expect_contains(m.canvas, m.regions[2].rcRect);
}

// Records every reported value. failAt is the number of the call, counted from 1, that returns
// answer; at -1 no call does.
struct ProgressLog {
    std::vector<int32_t> values;
    int32_t failAt = -1;
    int32_t answer = 0;
};

int32_t progress(int32_t v, void* user) {
    auto* log = static_cast<ProgressLog*>(user);
    log->values.push_back(v);
    // The value is stored before the test, so the size is already the number of the current call.
    return int32_t(log->values.size()) == log->failAt ? log->answer : 0;
}

TEST(MosaicLayoutRun, ProgressBelowTenInStepsOfTenOverNAndItsAnswerEndsTheRun) {
    for (int32_t n : {1, 3, 7, 12}) {
        Mosaic m(0, 96, 64, 100.0);
        std::vector<int32_t> row;
        for (int32_t k = 0; k < n; ++k) {
            m.frame(k, pose(25.0 * k, 0), 1);
            row.push_back(k);
        }
        m.set_rows({row}, 0);
        ProgressLog log;
        m.ctx->fnProgress = progress;
        m.ctx->pUserData = &log;
        ASSERT_EQ(m.run(), MERR_NONE);
        ASSERT_EQ(int32_t(log.values.size()), n);
        for (int32_t j = 0; j < n; ++j) {
            // Integer division: three frames report 0, 3, 6, and twelve frames report 0, 0, 1, 2,
            // 3, 4, 5, 5, 6, 7, 8, 9. The value comes from the frames done so far, so it never
            // reaches 10.
            EXPECT_EQ(log.values[size_t(j)], (10 * j) / n);
            EXPECT_LT(log.values[size_t(j)], 10);
        }
    }
    Mosaic m(0, 96, 64, 100.0);
    for (int32_t k = 0; k < 4; ++k) m.frame(k, pose(25.0 * k, 0), 1);
    m.set_rows({{0, 1, 2, 3}}, 0);
    // The second call answers 77. The run must return that very value and make no third call.
    ProgressLog log{{}, 2, 77};
    m.ctx->fnProgress = progress;
    m.ctx->pUserData = &log;
    EXPECT_EQ(m.run(), 77);
    EXPECT_EQ(log.values.size(), 2u);
    // The pool is checked without a release by the test, so the stopped run itself must have given
    // back all it took.
    for (auto& r : m.regions) EXPECT_EQ(r.pRowSpans, nullptr);
    EXPECT_TRUE(m.pool.all_free());
}

TEST(MosaicLayoutRun, LinkedFrameFollowsItsNeighbourAcrossTheSeamAnUnlinkedOneStaysPut) {
    int32_t unlinkedLeft = 0;
    // The unlinked run comes first because the linked one compares its position with the one
    // recorded there.
    for (bool linked : {false, true}) {
        Mosaic m(0, 160, 120, 150.0);
        m.frame(0, pose(-60, 0), 2);
        m.frame(1, pose(40, 0), 2);  // the other side of the seam
        m.frame(2, pose(0, 0), 2);
        // One frame per row: the walk goes by links.
        if (linked) m.link(1, 0, -1);
        m.set_rows({{0}, {1}, {2}}, 1);
        ASSERT_EQ(m.run(), MERR_NONE);
        const QimrRect a = m.regions[0].rcRect, b = m.regions[1].rcRect;
        const int32_t C = m.C();
        ASSERT_FALSE(empty(a));
        ASSERT_FALSE(empty(b));
        // The yaws are 100 degrees apart, about 262 of 942 pixels. Across the seam the raw places
        // are about 680 apart, more than half a turn, until the link makes the frame follow by a
        // whole turn.
        if (linked)
            EXPECT_LT(std::abs((a.left + a.right) / 2 - (b.left + b.right) / 2), C / 2) << a.left << " " << b.left;
        else
            EXPECT_GT(std::abs((a.left + a.right) / 2 - (b.left + b.right) / 2), C / 2) << a.left << " " << b.left;
        // Unlinked, frame 1 keeps the place its own points give it: the same in both runs.
        EXPECT_EQ(b.left, linked ? unlinkedLeft + C : b.left);
        if (!linked) unlinkedLeft = b.left;
        expect_canvas_rounded(m.canvas);
    }
}

TEST(MosaicLayoutRun, CapFrameContributesEveryPixel) {
    // A lone frame of ring 0 in row 0 looking at the pole: its pixels reach the pole, its border not.
    for (int32_t ring : {0, 1}) {
        // Both passes use the same view and differ in the ring number, so any difference comes
        // from treating ring 0 as a cap.
        Mosaic m(2, 64, 48, 60.0);
        m.ctx->targetRings.i32MiddleRing = 5;  // no cap stretching: only the points count
        m.frame(0, pose(0, -80), ring);
        m.frame(1, pose(0, 0), 1);
        m.frame(2, pose(40, 0), 1);
        // With reference row 3 both rows are at least two away from it, so the wide pole frame is
        // not emptied as in the footprint test.
        m.set_rows({{0}, {1, 2}}, 3);
        ProgressLog log;
        m.ctx->fnProgress = progress;
        m.ctx->pUserData = &log;
        ASSERT_EQ(m.run(), MERR_NONE);
        const QimrRect r = m.regions[0].rcRect;
        ASSERT_FALSE(empty(r));
        // The pole lies a quarter turn above the equator: 60 * pi / 2 = 94.2, so row -94.
        const int32_t pole = -int32_t(kPi / 2 * 60.0);
        // The cap reports no progress; both middle frames do.
        EXPECT_EQ(log.values.size(), ring == 0 ? 2u : 3u);
        if (ring == 0) {
            EXPECT_LE(r.top, pole + 2);
            // A pixel row reaches every column of the rectangle near the pole.
            EXPECT_GT(r.right - r.left, m.C() / 2);
        } else {
            // The view is tilted 80 degrees and reaches about 21.8 degrees up and down, atan(24 /
            // 60), so its nearest border passes the pole at about 11.8 degrees, some 12 pixels. A
            // result from border points alone stays clearly below the pole.
            EXPECT_GT(r.top, pole + 6);
        }
    }
    // W' x H' points at the reduced level: a pool that holds the border but not the pixels fails.
    Mosaic small(2, 64, 48, 60.0, 1u << 14);
    small.frame(0, pose(0, -70), 0);
    small.set_rows({{0}}, 3);
    EXPECT_EQ(small.run(1), MERR_NONE);  // 32 x 24 pixels
    EXPECT_EQ(small.run(0), MERR_NO_MEMORY);
    small.release();
    EXPECT_TRUE(small.pool.all_free());
}

TEST(MosaicLayoutRun, BadArgumentsAndEveryAllocationFailureFreeWhatTheRunTook) {
    Mosaic m(0, 96, 64, 100.0);
    for (int32_t k = 0; k < 3; ++k) m.frame(k, pose(25.0 * k, 0), 1);
    m.set_rows({{0, 1, 2}}, 0);
    EXPECT_EQ(YRN_MLMMosaicLayoutRun(nullptr, &m.canvas, 0, m.ctx.get()), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_MLMMosaicLayoutRun(m.regions.data(), nullptr, 0, m.ctx.get()), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_MLMMosaicLayoutRun(m.regions.data(), &m.canvas, 0, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(m.run(-1), MERR_INVALID_PARAM);
    EXPECT_EQ(m.run(7), MERR_INVALID_PARAM);  // 96 >> 7 leaves no pixel
    ASSERT_EQ(m.run(), MERR_NONE);
    // These copies share their row pointers with m.regions, so after the release below they must
    // not be followed; the rectangles are taken out first.
    const std::vector<SRMScanRegion> good(m.regions.begin(), m.regions.begin() + 3);
    std::vector<QimrRect> rects;
    for (const auto& r : good) rects.push_back(r.rcRect);
    m.release();
    bool reached = false;
    // The pool grows in small steps until a run succeeds, so the runs before that break off at
    // different allocations.
    for (uint32_t bytes = 1024; bytes < (1u << 18) && !reached; bytes += 512) {
        Mosaic t(0, 96, 64, 100.0, bytes);
        for (int32_t k = 0; k < 3; ++k) t.frame(k, pose(25.0 * k, 0), 1);
        t.set_rows({{0, 1, 2}}, 0);
        const int32_t rc = t.run();
        if (rc == MERR_NONE) {
            reached = true;
            // A run that just fits must give the same rectangles as the one with the large pool.
            for (int32_t k = 0; k < 3; ++k) EXPECT_TRUE(YRN_SRMEqualRect(&t.regions[size_t(k)].rcRect, &rects[size_t(k)]));
        } else {
            EXPECT_EQ(rc, MERR_NO_MEMORY);
        }
        // Released after success and failure alike; after that the pool must be empty.
        t.release();
        EXPECT_TRUE(t.pool.all_free()) << bytes;
    }
    EXPECT_TRUE(reached);
}

// Whether the outline of `one` passes within 2 px of (x, y): the 5 x 5 pixels around it hold
// pixels inside the region and pixels outside it.
bool near_outline(const SRMScanRegion& one, int32_t y, int32_t x) {
    const QimrRect& r = one.rcRect;
    auto inside = [&](int32_t yy, int32_t xx) {
        if (yy < r.top || yy >= r.bottom) return false;
        const SRMSpan s = one.pRowSpans[yy - r.top];
        return s.a <= xx && xx <= s.b;
    };
    bool in = false, out = false;
    // The conditional selects which flag to set, so 25 lookups end with both flags true exactly
    // when the window holds pixels of both kinds.
    for (int32_t dy = -2; dy <= 2; ++dy)
        for (int32_t dx = -2; dx <= 2; ++dx) (inside(y + dy, x + dx) ? in : out) = true;
    return in && out;
}

// Three rings of a sphere sweep at the photo fixture's focal length: a lone upper cap frame, the
// middle ring (reference), a lone lower cap frame.
struct ThreeRings {
    zvt_test::PhotoSweep sweep;
    std::unique_ptr<Mosaic> m;
    std::vector<zvt_test::Pose> poses;
    int32_t s = 2;
    ThreeRings() {
        const auto& o = sweep.options();
        // Built here rather than as a plain member because its size and focal length come from the
        // sweep.
        m = std::make_unique<Mosaic>(2, o.width, o.height, sweep.focal(), 1u << 24);
        m->ringCounts[0] = 1;
        m->ringCounts[1] = 8;
        m->ringCounts[2] = 1;
        // Frame 0 is the upper cap, frames 1 to 8 are the middle ring and frame 9 is the lower
        // cap. Frame k of the ring has yaw 45 * (k - 1), so frame 5 stands at 180 degrees like
        // both caps.
        poses.push_back({180, -45, 0});
        std::vector<int32_t> middle;
        for (int32_t k = 0; k < 8; ++k) {
            poses.push_back({45.0 * k, 0, 0});
            middle.push_back(k + 1);
        }
        poses.push_back({180, 45, 0});
        for (size_t k = 0; k < poses.size(); ++k) {
            const zvt_test::Rotation r = poses[k].rotation();
            MTMMatrix3 R{};
            for (int i = 0; i < 9; ++i) R.m[i] = r.m[i];
            const int32_t ring = k == 0 ? 0 : (k == poses.size() - 1 ? 2 : 1);
            m->frame(int32_t(k), R, ring);
        }
        // Closes the ring: frame 1 links to 8 and 2, frame 8 to 7 and 1.
        for (int32_t k = 1; k <= 8; ++k) m->link(k, k == 1 ? 8 : k - 1, k == 8 ? 1 : k + 1);
        m->link(0, 5, 5);  // the middle frame below (above) it, at the same yaw
        m->link(9, 5, 5);
        m->set_rows({{0}, middle, {9}}, 1);
    }
};

TEST(MosaicLayoutSphere, ThreeRingRegionsMatchFrameOutlinesAndCapsGetThirdValues) {
    ThreeRings t;
    Mosaic& m = *t.m;
    ASSERT_EQ(m.run(t.s), MERR_NONE);
    const int32_t C = m.C(t.s);
    expect_canvas_rounded(m.canvas);
    const double scale = double(1 << t.s);
    for (int32_t k = 1; k <= 8; ++k) {
        // The per-frame outline at the same level, shifted by whole turns onto the run's.
        const SRMScanRegion& run = m.regions[size_t(k)];
        ASSERT_NE(run.pRowSpans, nullptr) << k;
        MTMMatrix3 R{};
        const zvt_test::Rotation r = t.poses[size_t(k)].rotation();
        for (int i = 0; i < 9; ++i) R.m[i] = r.m[i];
        QimrRect rect{};
        QimrPoint centre{};
        int32_t* pts = nullptr;
        int32_t count = 0;
        ASSERT_EQ(YRN_MLMCalculateEdgeLinkInDst_oneImg(m.ctx->i32Width, m.ctx->i32Height, m.ctx->fFocalLength, &R,
                                                       &rect, &centre, &pts, &count, int32_t(scale), 2, 2, 0,
                                                       m.pool.get()),
                  MERR_NONE);
        SRMScanRegion one{};
        // The scan reads the rectangle from the region, so it is set before the call.
        one.rcRect = rect;
        ASSERT_EQ(YRN_MLMScanLines_oneimg(pts, count, &one, m.pool.get()), MERR_NONE);
        // The per-frame outline keeps its turn even.
        const int32_t turn = C & ~1;
        // The run may place a frame one or more turns away from its own outline. The loops bring
        // the two left edges within half a turn of each other before they are compared.
        int32_t shift = 0;
        while (rect.left + shift < run.rcRect.left - turn / 2) shift += turn;
        while (rect.left + shift > run.rcRect.left + turn / 2) shift -= turn;
        EXPECT_NEAR(rect.left + shift, run.rcRect.left, 2) << k;
        EXPECT_NEAR(rect.right + shift, run.rcRect.right, 6) << k;  // sides rounded up to 4
        EXPECT_NEAR(rect.top, run.rcRect.top, 2) << k;
        EXPECT_NEAR(rect.bottom, run.rcRect.bottom, 6) << k;
        int32_t compared = 0;
        for (int32_t y = std::max(rect.top, run.rcRect.top); y < std::min(rect.bottom, run.rcRect.bottom); ++y) {
            const SRMSpan a = one.pRowSpans[y - rect.top], b = run.pRowSpans[y - run.rcRect.top];
            // A row without pixels on either side has no ends to compare.
            if (a.a > a.b || b.a > b.b) continue;
            // The run's ends are moved back by the shift into the outline's own coordinates.
            EXPECT_TRUE(near_outline(one, y, b.a - shift)) << k << " row " << y << " " << b.a - shift;
            EXPECT_TRUE(near_outline(one, y, b.b - shift)) << k << " row " << y << " " << b.b - shift;
            ++compared;
        }
        // Guards against passing on too few rows: more than half of the reduced image height must
        // really have been compared.
        EXPECT_GT(compared, (m.ctx->i32Height >> t.s) / 2) << k;
        // The row data and the outline points are separate allocations, and the caller gives back
        // both.
        YRN_SRMReleaseScanRegion(&one, m.pool.get());
        MMemFree_EX(m.pool.get(), pts);
        expect_contains(m.canvas, run.rcRect);
    }
    // Caps: stretched toward the poles, their spans' final bounds in the third array.
    const int32_t M = 2 * (C >> 3);
    for (int32_t k : {0, 9}) {
        const SRMScanRegion& cap = m.regions[size_t(k)];
        ASSERT_NE(cap.pRowSpans, nullptr) << k;
        const QimrRect& q = cap.rcRect;
        const int32_t h = q.bottom - q.top;
        if (k == 0)
            EXPECT_LE(q.top, -M);
        else
            EXPECT_GE(q.bottom, M);
        double third[3];
        std::memcpy(third, cap.pfColumnValues, sizeof third);  // 4-byte aligned on a 32-bit pool
        // The first two values are the left and right bound of the stretched rows; the third is a
        // row number inside the region.
        EXPECT_LT(third[0], third[1]) << k;
        // The band limit: the first row the frame's own outline reaches, counted from the cap's side.
        if (k == 0) {
            EXPECT_GT(third[2], h / 15);
            EXPECT_LT(third[2], (2 * h) / 3);
        } else {
            EXPECT_GE(third[2], h / 3);
            EXPECT_GT(h - third[2], h / 15);
        }
        EXPECT_GE(third[0], q.left);
        EXPECT_LE(third[1], q.right);
        // The rows beyond the scanned range hold exactly those bounds.
        const SRMSpan edge = cap.pRowSpans[k == 0 ? 0 : h - 1];
        EXPECT_EQ(edge.a, int32_t(third[0]));
        EXPECT_EQ(edge.b, int32_t(third[1]));
        expect_contains(m.canvas, q);
        // The record keeps the final rectangle, stretched toward the pole, not the one of the
        // frame's own outline.
        EXPECT_TRUE(YRN_SRMEqualRect(&m.recs[size_t(k)].rcProjected, &q));
    }
}

}  // namespace
