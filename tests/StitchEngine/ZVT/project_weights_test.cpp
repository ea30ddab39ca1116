// The person in the panorama: small helpers, the city-block transform against brute force, body
// rectangles by sweep and orientation, rasterised body cells against the spans, weight maps and
// their cap, the per-capture calculate and release, and every allocation failure in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "support/log_capture.h"
#include "support/test_pool.h"
#include "zvt_compositing.h"
#include "zvt_face_detect.h"

namespace {

using zvt_test::TestPool;

constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

bool same_rect(const QimrRect& a, const QimrRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Left and right come out even, while top and bottom are cut off at the whole number. At scale 2 a
// right edge of 11 gives 4, not 5, and a bottom of 13 gives 6; at scale 4 a right edge of 13 gives
// 2, not 3.
TEST(ProjectWeightsHelpers, RectDownsampleAndQ12Truncation) {
    const struct {
        QimrRect in;
        int32_t s;
        QimrRect out;
    } rects[] = {
        {{3, 5, 11, 13}, 2, {2, 2, 4, 6}},
        {{0, 0, 200, 100}, 2, {0, 0, 100, 50}},
        {{4, 8, 13, 17}, 4, {0, 2, 2, 4}},
    };
    for (const auto& c : rects) {
        QimrRect out{};
        YRN_HJTRectDownsample(&c.in, &out, c.s);
        EXPECT_TRUE(same_rect(out, c.out)) << out.left << " " << out.top << " " << out.right << " " << out.bottom;
    }
    // The conversion cuts towards zero rather than rounding or flooring: 0.99999 * 4096 is 4095.96
    // and gives 4095, its negative gives -4095, and -1.5 / 4096 gives -1, not -2.
    const double m[9] = {1.0, -1.0, 0.99999, -0.99999, 0.5 / 4096, -1.5 / 4096, 2.75, -2.75, 0};
    const int32_t want[9] = {4096, -4096, 4095, -4095, 0, -1, 11264, -11264, 0};
    int32_t q[9];
    HJTMatrixToQ12(q, m);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(q[i], want[i]) << i;
}

// Compares the dispatching functions with a direct call of the transform they should pick, in both
// directions.
TEST(ProjectWeightsHelpers, ByModePicksTheTransformsAndSpheresAnswerOne) {
    int32_t m[9];
    HJTMatrixToQ12(m, kIdentity);
    // Coordinates and focal length are in Q12 like the matrix: the point (30, -20) at focal length
    // 400.
    const PTMPoint in{4096 * 30, 4096 * -20, 4096 * 400};
    // The cylinder rows pair each mode with the flag of the other direction, so a choice made by
    // the flag would pick the wrong function there. For mode 2 the flag is what decides between
    // the two spheres.
    const struct {
        int32_t mode, vert;
        PTMTransformFunc fwd, back;
    } cases[] = {
        {YRN_PROJMODE_HORZ_CYLINDER, 1, YRN_PTMFilm2Picture_Horz_Cylinder_FP, YRN_PTMPicture2Film_Horz_Cylinder_FP},
        {YRN_PROJMODE_VERT_CYLINDER, 0, YRN_PTMFilm2Picture_Vert_Cylinder_FP, YRN_PTMPicture2Film_Vert_Cylinder_FP},
        {2, 1, YRN_PTMFilm2Picture_Vert_Sphere_FP, YRN_PTMPicture2Film_Vert_Sphere_FP},
        {2, 0, YRN_PTMFilm2Picture_Horz_Sphere_FP, YRN_PTMPicture2Film_Horz_Sphere_FP},
    };
    for (const auto& c : cases) {
        PTMPoint a{0, 0, in.f}, b{0, 0, in.f};
        const int32_t ra = HJTMapFilm2PictureByMode(&a, &in, m, c.mode, 7, c.vert);
        const int32_t rb = c.fwd(&b, &in, m);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        // For a cylinder the transform's own result is passed on. For a sphere the answer is 1
        // whatever the transform returned.
        EXPECT_EQ(ra, c.mode <= 1 ? rb : 1);
        PTMPoint p{0, 0, in.f}, q{0, 0, in.f};
        // The way back starts from the point the way forward produced, so its input is one that
        // really occurs.
        const int32_t rp = HJTMapPicture2FilmByMode(&p, &a, m, c.mode, 7, c.vert);
        const int32_t rq = c.back(&q, &a, m);
        EXPECT_EQ(p.x, q.x);
        EXPECT_EQ(p.y, q.y);
        EXPECT_EQ(rp, c.mode <= 1 ? rq : 1);
    }
}

TEST(ManhattanDist, TablesAndMapsWithoutFeature) {
    // The last argument is the value that marks a feature. The cell that holds it becomes 0, the
    // others their distance to it, and the farthest one, 4 cells away, is the return value.
    std::vector<int16_t> row = {1, 0, 0, 0, 0};
    EXPECT_EQ(manhattan_dist(row.data(), 5, 5, 1, 1), 4);
    EXPECT_EQ(row, (std::vector<int16_t>{0, 1, 2, 3, 4}));
    std::vector<int16_t> none(7 * 3, 5);
    // Without a feature there is no distance to give, so each cell and the result hold width plus
    // height, 7 + 3 = 10.
    EXPECT_EQ(manhattan_dist(none.data(), 7, 7, 3, 1), 10);
    for (int16_t v : none) EXPECT_EQ(v, 10);
    // A missing map or a width of 0 answers 0 and must not write, as there is no cell to write to.
    EXPECT_EQ(manhattan_dist(nullptr, 5, 5, 1, 1), 0);
    EXPECT_EQ(manhattan_dist(row.data(), 5, 0, 1, 1), 0);
}

// Checks the transform against a search over all features for each cell. The seed is fixed and the
// numbers come straight from the generator, so a failure can be repeated.
TEST(ManhattanDist, EqualsBruteForceOnRandomMaps) {
    std::mt19937 rng(24);
    // Covers the single cell, a single row and a narrow map besides the larger ones, since such
    // maps have cells with neighbours on some sides only or on none.
    const int32_t sizes[][2] = {{1, 1}, {2, 7}, {17, 1}, {40, 33}, {300, 200}, {123, 77}};
    for (const auto& s : sizes) {
        const int32_t w = s[0], h = s[1], pitch = w + 3;
        for (int density : {1, 20, 500}) {
            // The cost grows with cells times features. 300 x 200 at density 20 comes to 1200000
            // and is skipped, while 40 x 33 at density 500 comes to 660000 and runs.
            if (int64_t(w) * h * density > 1000000) continue;  // brute force stays fast
            // The three extra columns of each row hold -7 and must still do so at the end, which
            // catches a transform that uses the width where the pitch belongs, or the reverse.
            std::vector<int16_t> map(size_t(pitch) * h, -7);
            std::vector<std::pair<int32_t, int32_t>> feats;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if (int(rng() % 1000) < density) {
                        map[size_t(y) * pitch + x] = 1;
                        feats.emplace_back(x, y);
                    } else {
                        // Cells that are no feature hold 0 or 2, so neither a zero nor some other
                        // non-zero value may be taken for one.
                        map[size_t(y) * pitch + x] = int16_t(rng() % 3 == 0 ? 0 : 2);
                    }
            // The transform works in place, so the padding has to be saved before the call.
            std::vector<int16_t> pad(map);
            const int16_t largest = manhattan_dist(map.data(), pitch, w, h, 1);
            int32_t want = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // Starts at the value of a map without features. A real distance is at most w
                    // + h - 2, so any feature lowers it.
                    int32_t d = w + h;
                    for (auto [fx, fy] : feats) d = std::min(d, std::abs(fx - x) + std::abs(fy - y));
                    ASSERT_EQ(map[size_t(y) * pitch + x], d) << w << "x" << h << " at " << x << "," << y;
                    want = std::max(want, d);
                }
            EXPECT_EQ(largest, want);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = w; x < pitch; ++x) EXPECT_EQ(map[size_t(y) * pitch + x], pad[size_t(y) * pitch + x]);
        }
    }
}

// A body region over rect whose row r covers [spans[r].a, spans[r].b].
SRMScanRegion make_region(TestPool& pool, const QimrRect& rect, const std::vector<SRMSpan>& spans) {
    // The span arrays come from the pool, so the caller has to release the region into the same
    // pool. The row spans are then overwritten, while the column spans stay as the creation left
    // them. spans needs one entry for each row of rect.
    SRMScanRegion r{};
    r.rcRect = rect;
    EXPECT_EQ(YRN_SRMCreateScanRegion(&r, &rect, pool.get()), MERR_NONE);
    for (int32_t i = 0; i < rect.bottom - rect.top; ++i) r.pRowSpans[i] = spans[size_t(i)];
    return r;
}

// Draws random frames, regions and spans, moves the region by a whole turn, and requires the same
// cells as for the region that was not moved. That is what lets a body match a frame across the
// seam of the panorama.
TEST(RasterizeBodyRegions, CellsEqualHalfResolutionCellsTouchingTheSpans) {
    TestPool pool(1 << 20);
    std::mt19937 rng(7);
    // Chosen so that a whole turn is 1000 pixels, a multiple of 4 like the corners, which keeps
    // the moved rectangles on the same grid.
    const double radius = 1000.0 / (2 * 3.14159265358979323846);  // circumference 1000
    for (int32_t vert : {0, 1}) {
        for (int32_t turn : {0, 1, -1}) {
            for (int trial = 0; trial < 6; ++trial) {
                // Corners of frame and region are multiples of 4, so halving them is exact and the
                // rounding of the edges plays no part in this test.
                const QimrRect frame{4 * int32_t(rng() % 20), 4 * int32_t(rng() % 20), 0, 0};
                QimrRect fr = frame;
                fr.right = fr.left + 4 * int32_t(20 + rng() % 30);
                fr.bottom = fr.top + 4 * int32_t(20 + rng() % 30);
                // The region in the frame's turn, then moved a whole turn away.
                QimrRect rr{fr.left + 4 * int32_t(rng() % 10) - 16, fr.top + 4 * int32_t(rng() % 10) - 16, 0, 0};
                // The random offset can reach 16 pixels above or left of the origin; the clamp
                // keeps the reference coordinates from going negative.
                rr.left = std::max(rr.left, 0);
                rr.top = std::max(rr.top, 0);
                rr.right = rr.left + 4 * int32_t(5 + rng() % 20);
                rr.bottom = rr.top + 4 * int32_t(5 + rng() % 20);
                std::vector<SRMSpan> spans;
                for (int32_t y = rr.top; y < rr.bottom; ++y) {
                    if (rng() % 5 == 0) {
                        // A start greater than the end marks a row the body does not touch. About
                        // one row in five is like that.
                        spans.push_back({INT32_MAX, INT32_MIN + 1});
                        continue;
                    }
                    // Both ends are inclusive and stay inside the rectangle: a runs from left to
                    // right - 1 and b from a to right - 1.
                    const int32_t a = rr.left + int32_t(rng() % uint32_t(rr.right - rr.left));
                    const int32_t b = a + int32_t(rng() % uint32_t(rr.right - a));
                    spans.push_back({a, b});
                }
                QimrRect moved = rr;
                std::vector<SRMSpan> movedSpans = spans;
                const int32_t d = 1000 * turn;
                // The turn runs along the sweep. A height sweep moves the rows, and the spans keep
                // their values because they hold columns; a width sweep moves the spans along with
                // the rectangle.
                if (vert) {
                    moved.top += d;
                    moved.bottom += d;
                } else {
                    moved.left += d;
                    moved.right += d;
                    // Empty rows must stay as they are: adding 1000 to INT32_MAX would overflow.
                    for (auto& s : movedSpans)
                        if (s.a <= s.b) s.a += d, s.b += d;
                }
                SRMScanRegion reg = make_region(pool, moved, movedSpans);
                const int32_t w = (fr.right - fr.left) / 2, h = (fr.bottom - fr.top) / 2;
                std::vector<int16_t> map(size_t(w) * h, 0);
                QimrRect out{};
                HJTRasterizeBodyRegions(map.data(), w, w, h, &fr, &reg, 1, &out, vert, 0, radius);
                // Reference in the frame's turn: cell (x, y) is marked when one of its two
                // full-resolution pixels on row 2y lies in that row's span, strictly right of both
                // left edges and inside both rectangles.
                const int32_t fl = fr.left / 2, ft = fr.top / 2, frr = fr.right / 2, fb = fr.bottom / 2;
                const int32_t rl = rr.left / 2, rt = rr.top / 2, rrt = rr.right / 2, rb = rr.bottom / 2;
                for (int32_t cy = 0; cy < h; ++cy)
                    for (int32_t cx = 0; cx < w; ++cx) {
                        const int32_t x = fl + cx, y = ft + cy;
                        bool want = y >= std::max(ft, rt) && y < std::min(fb, rb) && x > std::max(fl, rl) &&
                                    x < std::min(frr, rrt);
                        if (want) {
                            // Cell row y stands for full-resolution row 2y, counted from the
                            // region's top: with a top of 8, cell row 5 is row 10 and uses
                            // spans[2].
                            const SRMSpan s = spans[size_t(2 * y - rr.top)];
                            // The cell covers columns 2x and 2x + 1, so it is touched when the
                            // span starts no later than the second and ends no earlier than the
                            // first.
                            want = s.a <= s.b && s.a <= 2 * x + 1 && 2 * x <= s.b;
                        }
                        ASSERT_EQ(map[size_t(cy) * w + cx], want ? 1 : 0)
                            << "vert " << vert << " turn " << turn << " cell " << cx << "," << cy;
                    }
                const QimrRect ov{std::max(fr.left, rr.left), std::max(fr.top, rr.top), std::min(fr.right, rr.right),
                                  std::min(fr.bottom, rr.bottom)};
                // The overlap comes back in the frame's turn, not the moved one. When the two
                // rectangles do not meet, the output is left unchecked.
                if (ov.left < ov.right && ov.top < ov.bottom) {
                    EXPECT_TRUE(same_rect(out, ov));
                }
                YRN_SRMReleaseScanRegion(&reg, pool.get());
            }
        }
    }
    EXPECT_TRUE(pool.all_free());
}

// The render reads pixel (X, Y) of the frame rect from cell ((X - left) / 2, (Y - top) / 2): a
// frame rect at 2 modulo 4 and a region starting on an odd row must not move the body by a cell.
TEST(RasterizeBodyRegions, CellsFollowTheFrameOriginAtTwoModuloFour) {
    TestPool pool(1 << 16);
    const QimrRect fr{2, 2, 42, 42};
    const QimrRect rr{10, 11, 20, 21};
    SRMScanRegion reg = make_region(pool, rr, std::vector<SRMSpan>(10, SRMSpan{10, 19}));
    std::vector<int16_t> map(20 * 20, 0);
    // The output rectangle may be null when the caller does not need the overlap.
    HJTRasterizeBodyRegions(map.data(), 20, 20, 20, &fr, &reg, 1, nullptr, 0, 0, 1000.0);
    for (int32_t cy = 0; cy < 20; ++cy)
        for (int32_t cx = 0; cx < 20; ++cx) {
            const int32_t X = fr.left + 2 * cx, Y = fr.top + 2 * cy;
            // Column 4 covers pixels 10 and 11 and column 8 covers 18 and 19, so columns 4 to 8
            // are marked. Row 5 reads pixel row 12 and row 9 reads 20, the last one above the
            // bottom edge of 21.
            const bool want = Y >= rr.top && Y < rr.bottom && X + 1 >= 10 && X <= 19;
            EXPECT_EQ(map[size_t(cy) * 20 + cx], want ? 1 : 0) << cx << "," << cy;
        }
    YRN_SRMReleaseScanRegion(&reg, pool.get());
    EXPECT_TRUE(pool.all_free());
}

// The least a weights or body call needs: a context, its records and a layout that refers back to
// it. The context and the layout hold raw pointers into the two vectors, so these must not be
// resized once the constructor has run.
struct Engine {
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::vector<DRML_FrameRecord> records = std::vector<DRML_FrameRecord>(DRML_MAX_CAPTURES);
    std::vector<SRMScanRegion> scan = std::vector<SRMScanRegion>(DRML_MAX_CAPTURES);
    std::unique_ptr<MLMLayoutCtx> layout = std::make_unique<MLMLayoutCtx>();
    Engine() {
        ctx->pRecords = records.data();
        // Focal length, frame size and the identity rotation repeat what expected_regions uses. A
        // change to one has to be made in the other, or the comparison of regions breaks.
        ctx->fFocalLength = 500.0;
        ctx->nMaxImageCount = 5;
        ctx->i32Width = 640;
        ctx->i32Height = 480;
        layout->pScanRegions = scan.data();
        layout->pContext = ctx.get();
        for (auto& r : records) YRN_MTMMatrixIdentity(&r.mGlobalRotation);
    }
};

// Capture 0 has no body regions, so there is no distance to measure and all pixels weigh the same.
// The rectangle starts away from the origin to show that the map follows its size, 200 by 100
// giving 100 by 50 cells.
TEST(ProjectWeights, WithoutBodyAllOneWithNormOne) {
    TestPool pool(1 << 16);
    Engine e;
    e.scan[2].rcRect = QimrRect{40, 20, 240, 120};
    int16_t* map = nullptr;
    int32_t w = 0, h = 0, norm = 0;
    ASSERT_EQ(YRN_CalculateProjectWeights(e.layout.get(), 2, 0, &map, &w, &h, &norm, pool.get()), MERR_NONE);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
    EXPECT_EQ(norm, 1);
    for (int32_t i = 0; i < w * h; ++i) ASSERT_EQ(map[i], 1) << i;
    // The map belongs to the caller, who returns it to the pool that was passed in.
    MMemFree_EX(pool.get(), map);
    EXPECT_TRUE(pool.all_free());
}

// Three quarters of the largest distance, 500 * 3 / 4 = 375, is the cap. Up to a deviation of 100,
// negative ones included, it is lowered to 300; at 101 it stays at 375.
TEST(ProjectWeights, CapIsThreeQuartersAndAtMost300ForSmallDeviation) {
    TestPool pool(1 << 18);
    const struct {
        int32_t deviation, cap;
    } cases[] = {{100, 300}, {101, 375}, {-5, 300}};
    for (const auto& c : cases) {
        Engine e;
        // 502 x 2 cells; the body marks column 1 of both rows, so the far end is 500 away.
        e.scan[1].rcRect = QimrRect{0, 0, 1004, 4};
        e.records[1].i32DeviationWord = c.deviation;
        // The array itself has to come from the pool as well, since the release at the end of the
        // loop gives back both the spans and the array.
        SRMScanRegion* body = static_cast<SRMScanRegion*>(MMemAlloc_EX(pool.get(), sizeof(SRMScanRegion)));
        *body = make_region(pool, QimrRect{2, 0, 4, 4}, {{2, 3}, {2, 3}, {2, 3}, {2, 3}});
        e.layout->apBodyRegions[0] = body;
        e.layout->ai32BodyRegionCounts[0] = 1;
        int16_t* map = nullptr;
        int32_t w = 0, h = 0, norm = 0;
        ASSERT_EQ(YRN_CalculateProjectWeights(e.layout.get(), 1, 0, &map, &w, &h, &norm, pool.get()), MERR_NONE);
        ASSERT_EQ(w, 502);
        ASSERT_EQ(h, 2);
        // The norm is the cap, which is also the largest weight in the map.
        EXPECT_EQ(norm, c.cap);
        // The weight grows by one per column away from the body: 1 in column 0, 0 in column 1, 299
        // in column 300, and from there on the cap takes effect.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) ASSERT_EQ(map[y * w + x], std::min(std::abs(x - 1), c.cap)) << x;
        // The twin reads capture 1's rect and the body from one array.
        SRMScanRegion both[2] = {*body, e.scan[1]};
        // This variant takes no pool argument and allocates from the context's pool.
        e.ctx->pEnginePool = pool.get();
        int16_t* map2 = nullptr;
        int32_t w2 = 0, h2 = 0, norm2 = 0;
        ASSERT_EQ(YRN_CalculateProjectWeights_MT(e.ctx.get(), both, 1, 1, 9, &map2, &w2, &h2, &norm2), MERR_NONE);
        EXPECT_EQ(w2, w);
        EXPECT_EQ(h2, h);
        EXPECT_EQ(norm2, norm);
        // The maps are equal cell by cell but are separate allocations, so both are freed.
        EXPECT_TRUE(std::equal(map, map + w * h, map2));
        MMemFree_EX(pool.get(), map);
        MMemFree_EX(pool.get(), map2);
        YRN_ReleaseBodyScanRegionForEachImage(e.ctx.get(), e.layout.get(), pool.get());
        EXPECT_EQ(e.layout->apBodyRegions[0], nullptr);
        EXPECT_TRUE(pool.all_free());
    }
}

// A cap of 0 would make every weight and the norm zero. The result falls back to the one without a
// body instead: norm 1 and a map of ones.
TEST(ProjectWeights, BodyCoveringEveryCellGivesAllOne) {
    TestPool pool(1 << 16);
    Engine e;
    // Eight by four pixels make 4 by 2 cells. Column 0 stays unmarked and lies one cell from the
    // body, hence the largest distance of 1.
    e.scan[1].rcRect = QimrRect{0, 0, 8, 4};
    // Cells right of column 0 all marked: cap 3 * 1 / 4 = 0.
    SRMScanRegion* body = static_cast<SRMScanRegion*>(MMemAlloc_EX(pool.get(), sizeof(SRMScanRegion)));
    *body = make_region(pool, QimrRect{0, 0, 8, 4}, {{0, 7}, {0, 7}, {0, 7}, {0, 7}});
    e.layout->apBodyRegions[0] = body;
    e.layout->ai32BodyRegionCounts[0] = 1;
    int16_t* map = nullptr;
    int32_t w = 0, h = 0, norm = 0;
    ASSERT_EQ(YRN_CalculateProjectWeights(e.layout.get(), 1, 0, &map, &w, &h, &norm, pool.get()), MERR_NONE);
    EXPECT_EQ(norm, 1);
    for (int32_t i = 0; i < w * h; ++i) EXPECT_EQ(map[i], 1);
    MMemFree_EX(pool.get(), map);
    YRN_ReleaseBodyScanRegionForEachImage(e.ctx.get(), e.layout.get(), pool.get());
    EXPECT_TRUE(pool.all_free());
}

// The regions the body rectangles must give: each projected on its own.
std::vector<SRMScanRegion> expected_regions(TestPool& pool, const std::vector<QimrRect>& rects, int32_t mode,
                                            int32_t vert) {
    std::vector<SRMScanRegion> out;
    // Each rectangle is projected by a call of its own, so the result does not depend on how the
    // tested function goes through its list. The caller releases the regions into the same pool.
    for (const QimrRect& r : rects) {
        SRMScanRegion reg{};
        QimrRect bound;
        int32_t centre[2];
        EXPECT_EQ(MLMCalculateProjectedRectInDst_oneImg(640, 480, 500.0, kIdentity, &bound, centre, 1, &r, &reg, mode,
                                                        0, vert, pool.get()),
                  MERR_NONE);
        EXPECT_TRUE(same_rect(bound, reg.rcRect));
        out.push_back(reg);
    }
    return out;
}

void expect_same_regions(const SRMScanRegion* got, const std::vector<SRMScanRegion>& want) {
    for (size_t i = 0; i < want.size(); ++i) {
        // The rectangles are compared first and end the function if they differ, because the loops
        // below take their row and column counts from the expected one and would read past a
        // smaller region.
        ASSERT_TRUE(same_rect(got[i].rcRect, want[i].rcRect)) << i;
        const int32_t rows = want[i].rcRect.bottom - want[i].rcRect.top;
        const int32_t cols = want[i].rcRect.right - want[i].rcRect.left;
        for (int32_t r = 0; r < rows; ++r) {
            EXPECT_EQ(got[i].pRowSpans[r].a, want[i].pRowSpans[r].a);
            EXPECT_EQ(got[i].pRowSpans[r].b, want[i].pRowSpans[r].b);
        }
        for (int32_t c = 0; c < cols; ++c) {
            EXPECT_EQ(got[i].pColSpans[c].a, want[i].pColSpans[c].a);
            EXPECT_EQ(got[i].pColSpans[c].b, want[i].pColSpans[c].b);
        }
    }
}

// A width sweep gives the face and a strip of its width from the face to the frame's edge: below
// it from 120 - 1 to 479, or above it from 0 to 50 + 1 when upside down. A height sweep gives one
// strip beside the face, ten rows taller at each end: 60 to 120 becomes 50 to 130.
TEST(BodyRegions, RectanglesBySweepAndOrientation) {
    const QimrRect upright{100, 50, 160, 120};
    const QimrRect side{100, 60, 160, 120};
    // The flag bad tells whether a message is expected. In a width sweep an unfit code is reported
    // and treated as upright; in a height sweep code 77 ends in the left strip without a message.
    const struct {
        int32_t vert, mode, orient;
        std::vector<QimrRect> faces;
        std::vector<QimrRect> rects;
        bool bad;
    } cases[] = {
        {0, YRN_PROJMODE_HORZ_CYLINDER, HVX_ORIENT_0, {upright}, {upright, {100, 119, 160, 479}}, false},
        {0, YRN_PROJMODE_HORZ_CYLINDER, HVX_ORIENT_330, {upright}, {upright, {100, 119, 160, 479}}, false},
        {0, YRN_PROJMODE_HORZ_CYLINDER, HVX_ORIENT_180, {upright}, {upright, {100, 0, 160, 51}}, false},
        {0, YRN_PROJMODE_HORZ_CYLINDER, HVX_ORIENT_90, {upright}, {upright, {100, 119, 160, 479}}, true},
        {0, YRN_PROJMODE_HORZ_CYLINDER, 77, {upright}, {upright, {100, 119, 160, 479}}, true},
        {1, YRN_PROJMODE_VERT_CYLINDER, HVX_ORIENT_90, {side}, {{159, 50, 639, 130}}, false},
        {1, YRN_PROJMODE_VERT_CYLINDER, HVX_ORIENT_120, {side}, {{159, 50, 639, 130}}, false},
        {1, YRN_PROJMODE_VERT_CYLINDER, HVX_ORIENT_270, {side}, {{0, 50, 101, 130}}, false},
        {1, YRN_PROJMODE_VERT_CYLINDER, 77, {side}, {{0, 50, 101, 130}}, false},
        // Ties: the first of equally wide (horizontal) or tall (vertical) faces is the reference.
        {0, YRN_PROJMODE_HORZ_CYLINDER, HVX_ORIENT_0, {upright, {300, 10, 360, 300}}, {upright, {100, 119, 160, 479}},
         false},
        {1, YRN_PROJMODE_VERT_CYLINDER, HVX_ORIENT_90, {side, {300, 200, 500, 260}}, {{159, 50, 639, 130}}, false},
        // The taller face wins in a vertical sweep.
        {1, YRN_PROJMODE_VERT_CYLINDER, HVX_ORIENT_90, {{10, 10, 20, 16}, side}, {{159, 50, 639, 130}}, false},
    };
    for (const auto& c : cases) {
        TestPool pool(1 << 20);
        // One capture per case, so a message from an earlier case cannot satisfy a later one.
        zvt_test::LogCapture log;
        SRMScanRegion* regions = nullptr;
        int32_t count = -1;
        ASSERT_EQ(YRN_MLMGetScanRegionOfBodies(&regions, &count, 640, 480, c.faces.data(), int32_t(c.faces.size()),
                                               c.orient, kIdentity, 500.0, c.mode, 0, c.vert, pool.get()),
                  MERR_NONE);
        EXPECT_EQ(log.contains("bad face orientation"), c.bad) << c.orient;
        // Comes before the comparison, which walks over as many regions as are expected and relies
        // on that many being there.
        ASSERT_EQ(count, int32_t(c.rects.size()));
        std::vector<SRMScanRegion> want = expected_regions(pool, c.rects, c.mode, c.vert);
        expect_same_regions(regions, want);
        for (auto& r : want) YRN_SRMReleaseScanRegion(&r, pool.get());
        // The spans go before the array, as the array holds the pointers to them.
        for (int32_t i = 0; i < count; ++i) YRN_SRMReleaseScanRegion(&regions[i], pool.get());
        MMemFree_EX(pool.get(), regions);
        EXPECT_TRUE(pool.all_free());
    }
}

TEST(BodyRegions, NoFacesLeavesOutputsAndEmptyRectsStayZeroed) {
    TestPool pool(1 << 20);
    // A recognisable address and the count 42 show that the call without faces writes to neither
    // output.
    SRMScanRegion sentinel{};
    SRMScanRegion* regions = &sentinel;
    int32_t count = 42;
    EXPECT_EQ(YRN_MLMGetScanRegionOfBodies(&regions, &count, 640, 480, nullptr, 0, HVX_ORIENT_0, kIdentity, 500.0, 0,
                                           0, 0, pool.get()),
              MERR_NONE);
    EXPECT_EQ(regions, &sentinel);
    EXPECT_EQ(count, 42);
    // A face on the bottom edge: the body below clamps to nothing and its region stays zeroed.
    const QimrRect face{100, 400, 160, 480};
    ASSERT_EQ(YRN_MLMGetScanRegionOfBodies(&regions, &count, 640, 480, &face, 1, HVX_ORIENT_0, kIdentity, 500.0, 0, 0,
                                           0, pool.get()),
              MERR_NONE);
    ASSERT_EQ(count, 2);
    EXPECT_NE(regions[0].pRowSpans, nullptr);
    // The count still says two, so whoever walks the regions has to expect one with null spans and
    // a zero rectangle.
    EXPECT_EQ(regions[1].pRowSpans, nullptr);
    EXPECT_EQ(regions[1].rcRect.right, 0);
    // The second region owns no memory, so releasing the first one and the array is enough.
    YRN_SRMReleaseScanRegion(&regions[0], pool.get());
    MMemFree_EX(pool.get(), regions);
    EXPECT_TRUE(pool.all_free());
}

TEST(BodyRegions, ProjectedRectOfAFullTurnCoversTheCircle) {
    TestPool pool(1 << 20);
    // On a surface of a few pixels' radius half a turn is within 19 pixels of the circumference.
    const double f = 5.0;
    // 2 * pi * 5 is 31.4, which rounds to 31 pixels for the whole circle.
    const int32_t C = int32_t(2 * 3.14159265358979323846 * f + 0.5);
    SRMScanRegion reg{};
    QimrRect bound;
    int32_t centre[2];
    // The frame of 400 by 6 seen from a focal length of 5 spans about 177 degrees, some 15 of the
    // 31 pixels. Although that is half the circle, the result below covers all of it.
    ASSERT_EQ(MLMCalculateProjectedRectInDst_oneImg(400, 6, f, kIdentity, &bound, centre, 1, nullptr, &reg,
                                                    YRN_PROJMODE_HORZ_CYLINDER, 0, 0, pool.get()),
              MERR_NONE);
    EXPECT_EQ(bound.left, 0);
    EXPECT_EQ(bound.right, C);
    // The height runs to a quarter of the circumference, 31 / 4 = 7.
    EXPECT_EQ(bound.bottom, C / 4);
    EXPECT_EQ(centre[0], 0);
    EXPECT_EQ(centre[1], 0);
    YRN_SRMReleaseScanRegion(&reg, pool.get());
    EXPECT_TRUE(pool.all_free());
}

// Runs the version that goes through all captures and compares it with regions projected one by
// one. Captures 0 and 3 have faces and those between have none, so a result stored by running
// number instead of capture index would show.
TEST(BodyRegions, CalculateForEachImageMatchesTheDirectCallAndReleases) {
    TestPool pool(1 << 21);
    Engine e;
    e.ctx->pEnginePool = pool.get();
    e.ctx->i32VerticalFlag = 0;
    // Inclusive corners again: 100 to 159 and 50 to 119 are the rectangle {100, 50, 160, 120}
    // expected below.
    HVX_FaceRect rects0[2] = {{10, 10, 29, 29}, {100, 50, 159, 119}};
    int32_t orient0[2] = {HVX_ORIENT_0, HVX_ORIENT_180};
    HVX_FaceResult r0{rects0, 2, orient0};
    HVX_FaceRect rects3[1] = {{200, 100, 239, 139}};
    int32_t orient3[1] = {HVX_ORIENT_0};
    HVX_FaceResult r3{rects3, 1, orient3};
    e.records[0].pSecondFaceResult = &r0;
    e.records[3].pSecondFaceResult = &r3;
    ASSERT_EQ(YRN_CalCulateBodyScanRegionForEachImage(e.ctx.get(), e.layout.get()), MERR_NONE);
    // The largest face overall (capture 0's second, upside down) sets the code for every capture.
    ASSERT_EQ(e.layout->ai32BodyRegionCounts[0], 2);
    ASSERT_EQ(e.layout->ai32BodyRegionCounts[3], 2);
    EXPECT_EQ(e.layout->apBodyRegions[1], nullptr);
    std::vector<SRMScanRegion> want0 =
        expected_regions(pool, {{100, 50, 160, 120}, {100, 0, 160, 51}}, YRN_PROJMODE_HORZ_CYLINDER, 0);
    // Capture 3's own face is upright, yet its strip lies above the face, from 0 to 101. The
    // rectangle is its own, the direction comes from the largest face of all captures.
    std::vector<SRMScanRegion> want3 =
        expected_regions(pool, {{200, 100, 240, 140}, {200, 0, 240, 101}}, YRN_PROJMODE_HORZ_CYLINDER, 0);
    expect_same_regions(e.layout->apBodyRegions[0], want0);
    expect_same_regions(e.layout->apBodyRegions[3], want3);
    for (auto& r : want0) YRN_SRMReleaseScanRegion(&r, pool.get());
    for (auto& r : want3) YRN_SRMReleaseScanRegion(&r, pool.get());
    YRN_ReleaseBodyScanRegionForEachImage(e.ctx.get(), e.layout.get(), pool.get());
    // Pointer and count are cleared together, so a second release would find nothing left to free.
    for (int k = 0; k < DRML_MAX_CAPTURES; ++k) {
        EXPECT_EQ(e.layout->apBodyRegions[k], nullptr);
        EXPECT_EQ(e.layout->ai32BodyRegionCounts[k], 0);
    }
    EXPECT_TRUE(pool.all_free());
}

// Tries pools that grow by 64 bytes. A small one fails at an early allocation, a larger one at a
// later one, until each of the three functions has succeeded once and is left out from then on.
TEST(ProjectWeightsFailures, EachAllocationFailureGivesFourAndPublishesNothing) {
    const QimrRect face{100, 50, 160, 120};
    bool bodyDone = false, weightsDone = false, eachDone = false;
    for (uint32_t bytes = 256; bytes < (1u << 20) && !(bodyDone && weightsDone && eachDone); bytes += 64) {
        if (!bodyDone) {
            TestPool pool(bytes);
            zvt_test::LogCapture log;
            SRMScanRegion* regions = nullptr;
            // Starts at -1 so that the 0 expected after a failure must have been written by the
            // call.
            int32_t count = -1;
            const int32_t rc = YRN_MLMGetScanRegionOfBodies(&regions, &count, 640, 480, &face, 1, HVX_ORIENT_0,
                                                            kIdentity, 500.0, 0, 0, 0, pool.get());
            if (rc == MERR_NONE) {
                bodyDone = true;
                for (int32_t i = 0; i < count; ++i) YRN_SRMReleaseScanRegion(&regions[i], pool.get());
                MMemFree_EX(pool.get(), regions);
            } else {
                EXPECT_EQ(rc, MERR_NO_MEMORY) << bytes;
                EXPECT_EQ(regions, nullptr);
                EXPECT_EQ(count, 0);
                EXPECT_TRUE(log.contains("no memory") || log.contains("no memory!")) << bytes;
            }
            // Checked after success and failure alike: whatever was allocated before the failing
            // step has to come back.
            EXPECT_TRUE(pool.all_free()) << bytes;
        }
        if (!weightsDone) {
            TestPool pool(bytes);
            zvt_test::LogCapture log;
            Engine e;
            e.scan[1].rcRect = QimrRect{0, 0, 200, 100};
            // An address that is not null, so the null expected after a failure cannot be left
            // over from the start. The pointer is never followed.
            int16_t* map = reinterpret_cast<int16_t*>(&e);
            int32_t w = -1, h = -1, norm = -1;
            const int32_t rc = YRN_CalculateProjectWeights(e.layout.get(), 1, 0, &map, &w, &h, &norm, pool.get());
            if (rc == MERR_NONE) {
                weightsDone = true;
                MMemFree_EX(pool.get(), map);
            } else {
                EXPECT_EQ(rc, MERR_NO_MEMORY);
                EXPECT_EQ(map, nullptr);
                EXPECT_EQ(w, 0);
                EXPECT_EQ(norm, 0);
                EXPECT_TRUE(log.contains("no memory"));
            }
            EXPECT_TRUE(pool.all_free());
        }
        if (!eachDone) {
            // Twice the size, as this call makes regions for two captures.
            TestPool pool(bytes * 2);
            Engine e;
            e.ctx->pEnginePool = pool.get();
            HVX_FaceRect fr[1] = {{100, 50, 159, 119}};
            int32_t orient[1] = {HVX_ORIENT_0};
            HVX_FaceResult res{fr, 1, orient};
            e.records[0].pSecondFaceResult = &res;
            // With faces in captures 0 and 2, memory can run out at the second one while the first
            // already has its regions.
            e.records[2].pSecondFaceResult = &res;
            const int32_t rc = YRN_CalCulateBodyScanRegionForEachImage(e.ctx.get(), e.layout.get());
            if (rc == MERR_NONE) {
                eachDone = true;
            } else {
                // Regions made before the failure may stay in the layout. They belong to the
                // caller, who releases them below whatever the result was.
                EXPECT_EQ(rc, MERR_NO_MEMORY);
            }
            // A capture either has all of its regions or none.
            for (int k = 0; k < DRML_MAX_CAPTURES; ++k)
                EXPECT_EQ(e.layout->apBodyRegions[k] == nullptr, e.layout->ai32BodyRegionCounts[k] == 0);
            YRN_ReleaseBodyScanRegionForEachImage(e.ctx.get(), e.layout.get(), pool.get());
            EXPECT_TRUE(pool.all_free());
        }
    }
    // Guards against a loop that reached its upper limit without a success, in which case the good
    // path would not have been tested.
    EXPECT_TRUE(bodyDone && weightsDone && eachDone);
}

TEST(ProjectWeightsFailures, NullArgumentsAreRefused) {
    int16_t* map = nullptr;
    int32_t w, h, n;
    EXPECT_EQ(YRN_CalculateProjectWeights(nullptr, 0, 0, &map, &w, &h, &n, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_CalculateProjectWeights_MT(nullptr, nullptr, 0, 0, 0, &map, &w, &h, &n), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_MLMGetScanRegionOfBodies(nullptr, nullptr, 640, 480, nullptr, 0, 0, kIdentity, 1, 0, 0, 0, nullptr),
              MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_CalCulateBodyScanRegionForEachImage(nullptr, nullptr), MERR_INVALID_PARAM);
    // This and the next call return nothing to compare; the test is that they come back without
    // touching the null pointers.
    YRN_ReleaseBodyScanRegionForEachImage(nullptr, nullptr, nullptr);
    HJTRasterizeBodyRegions(nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, 1.0);
}

}  // namespace
