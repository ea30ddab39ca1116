// Projection of one capture against recording fakes of its stages (the outline, scan lines, body
// regions and weights pass on to the library's own): the call order and arguments in both sweeps,
// the reference face, what the slot, the weights list and the images hold afterwards, the release
// schedule of capture 0 and the face engines, the empty footprint, failing steps, and the switch
// that keeps captures whole while the library renders nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "StitchEngine/ZVT/projection_fixture.h"
#include "StitchEngine/ZVT/stage_fakes.h"
#include "support/log_capture.h"

namespace {

using proj_test::Engine;
using Calls = std::vector<std::string>;

// The stage hooks are one shared object, so each test starts from a reset and leaves one behind.
// Without the second reset, lambdas that hold references to a finished test's locals would stay
// installed for the next caller.
class ProjectOneCapture : public ::testing::Test {
protected:
    void SetUp() override { stage_test::reset(); }
    void TearDown() override { stage_test::reset(); }
};

// What the stages saw of the context when they were called.
struct Seen {
    // outline
    int32_t w = -1, h = -1, scale = -1, mode = -1, surface = -1, vert = -1;
    // Like the -1 and null defaults around it, 0 is a value the test does not expect, so a stage
    // that was never called cannot pass for one called with the right arguments.
    double focal = 0;
    const MTMMatrix3* rotation = nullptr;
    PoolHeader* outlinePool = nullptr;
    int32_t* points = nullptr;
    int32_t pointCount = 0;
    // scan lines
    const int32_t* scanPoints = nullptr;
    int32_t scanCount = -1;
    SRMScanRegion* scanRegion = nullptr;
    // A copy made on entry to the scan line stage. It tells whether the rectangle was already in
    // the region when that stage began, which a look at the region afterwards could not.
    QimrRect scanRect{};
    // bodies
    SRMScanRegion** bodyRegions = nullptr;
    int32_t* bodyCount = nullptr;
    // Copied by value, because the checks run after the projection has returned and the array
    // handed to the stage may be gone by then.
    std::vector<QimrRect> bodyFaces;
    int32_t orientation = -1;
    // Kept as an address: the check is that the stage reads the record's own matrix, not that the
    // numbers agree.
    const double* G = nullptr;
    int32_t bodyMode = -1, bodyVert = -1;
    // weights
    int32_t weightsK = -1, weightsSource = -1;
    PoolHeader* weightsPool = nullptr;
    int16_t* map = nullptr;
    // render
    SBMImageAndMaskBlock* block = nullptr;
    MMBitMask** maskOut = nullptr;
    const QimrImage* src = nullptr;
    const DRML_FrameRecord* record = nullptr;
    MLMLayoutCtx* layout = nullptr;
    int32_t renderK = -1, start = -1, end = -1, slotSize = -1;
    // Both are sampled while the render runs, since the slot and the region look different once
    // the projection has returned.
    bool slotMaskClear = false, spansThere = false;
    MMBitMask* mask = nullptr;
    // refine
    int32_t refineK = -1;
    // The slot's mask as the refinement finds it. It equals the render's mask only if the
    // projection stored that mask before calling on.
    MMBitMask* slotMaskAtRefine = nullptr;
};

// Installs hooks that note their arguments in s and then pass on to the library's own stage, so
// later stages work on real data. The render and the refinement do not pass on. The lambdas keep
// references to s and e and read slot and region k, so both objects must outlive the projection
// call.
void watch(Seen& s, Engine& e, int32_t k) {
    auto& h = stage_test::hooks();
    h.outline = [&s](int32_t w, int32_t hh, double f, const MTMMatrix3* R, QimrRect* rect, QimrPoint* c, int32_t** p,
                     int32_t* n, int32_t scale, int32_t mode, int32_t surface, int32_t vert, PoolHeader* pool) {
        s.w = w, s.h = hh, s.focal = f, s.rotation = R, s.scale = scale, s.mode = mode, s.surface = surface;
        s.vert = vert, s.outlinePool = pool;
        // The points and their count are outputs, so they are noted after the real call; before it
        // they hold nothing of use.
        const int32_t rc = __real_YRN_MLMCalculateEdgeLinkInDst_oneImg(w, hh, f, R, rect, c, p, n, scale, mode,
                                                                       surface, vert, pool);
        s.points = *p, s.pointCount = *n;
        return rc;
    };
    h.scanLines = [&s](const int32_t* p, int32_t n, SRMScanRegion* r, PoolHeader* pool) {
        // The rectangle is read before the real stage runs, to catch its state on entry.
        s.scanPoints = p, s.scanCount = n, s.scanRegion = r, s.scanRect = r->rcRect;
        return __real_YRN_MLMScanLines_oneimg(p, n, r, pool);
    };
    h.bodies = [&s](SRMScanRegion** r, int32_t* n, int32_t W, int32_t H, const QimrRect* f, int32_t fn, int32_t o,
                    const double* G, double focal, int32_t mode, int32_t surface, int32_t vert, PoolHeader* pool) {
        s.bodyRegions = r, s.bodyCount = n, s.bodyFaces.assign(f, f + fn), s.orientation = o, s.G = G;
        s.bodyMode = mode, s.bodyVert = vert;
        return __real_YRN_MLMGetScanRegionOfBodies(r, n, W, H, f, fn, o, G, focal, mode, surface, vert, pool);
    };
    h.weights = [&s](MLMLayoutCtx* m, int32_t i, int32_t src, int16_t** map, int32_t* w, int32_t* hh, int32_t* norm,
                     PoolHeader* pool) {
        s.weightsK = i, s.weightsSource = src, s.weightsPool = pool;
        // As with the outline, the map pointer exists only once the real stage has returned.
        const int32_t rc = __real_YRN_CalculateProjectWeights(m, i, src, map, w, hh, norm, pool);
        s.map = *map;
        return rc;
    };
    // One lambda serves both sweeps. Which of the two render entries ran is told by the recorded
    // call names, not by this function.
    stage_test::RenderFn render = [&s, &e, k](SBMImageAndMaskBlock* b, MMBitMask** mo, const QimrImage* src,
                                              const DRML_FrameRecord* rec, MLMLayoutCtx* m, int32_t i, int32_t a,
                                              int32_t z) {
        s.block = b, s.maskOut = mo, s.src = src, s.record = rec, s.layout = m, s.renderK = i, s.start = a, s.end = z;
        s.slotSize = e.slots[size_t(k)].i32BlockSize;
        // By the time of the render the slot must already own the block being filled, while its
        // mask is still null: the mask becomes known only when the render hands it back.
        s.slotMaskClear = e.slots[size_t(k)].pMask == nullptr && e.slots[size_t(k)].pBlock == b;
        s.spansThere = e.regions[size_t(k)].pRowSpans != nullptr;
        // Stands in for the pixel work: it lays out the block and gives out a mask, so the
        // projection has something to store in the slot.
        const int32_t rc = stage_test::lay_out_block(b, mo, src, m, i);
        s.mask = *mo;
        return rc;
    };
    h.renderHorz = render;
    h.renderVert = render;
    // Does no refining and reports success; what counts is the state of the slot at this moment.
    h.refine = [&s, &e, k](MLMLayoutCtx*, int32_t i) {
        s.refineK = i;
        s.slotMaskAtRefine = e.slots[size_t(k)].pMask;
        return MERR_NONE;
    };
}

// Runs one projection for each sweep and compares what the stages saw with what the context holds
// afterwards. Capture 1 is used because capture 0 follows another release rule, and because
// weights taken from capture 0 can then be told apart from weights taken from the capture itself.
TEST_F(ProjectOneCapture, CallsInOrderWithTheirArgumentsInBothSweeps) {
    for (bool vert : {false, true}) {
        SCOPED_TRACE(vert ? "height sweep" : "width sweep");
        // The fixture resets once per test, not per sweep. Without this the exact comparison of
        // the call list would see the first sweep's calls in front of the second's.
        stage_test::reset();
        Seen s;
        {
            Engine e(4, vert);
            const int32_t k = 1;
            // The corners are inclusive: 40 to 79 and 30 to 69 make a face of 40 by 40 pixels.
            e.add_face(k, {40, 30, 79, 69}, HVX_ORIENT_0);
            // The weights list names capture 3 first and this capture second, so entry 1 must
            // receive the map and sizes while entry 0 belongs to someone else.
            e.ids[0] = 3;
            e.ids[1] = k;
            e.ctx->projectWeights.i32Count = 2;
            // Fetched beforehand, since a successful projection clears this pointer in the
            // context.
            const QimrImage* image = e.ctx->apImages[k];
            watch(s, e, k);
            ASSERT_EQ(YRN_GAT_ProjectOneImg(e.ctx.get(), k), MERR_NONE);

            const std::string render = vert ? "renderVert" : "renderHorz";
            // The whole list is compared, so an extra, missing or swapped call fails. The weights
            // follow the third-image stage because that stage supplied no map of its own here.
            EXPECT_EQ(stage_test::hooks().calls,
                      (Calls{"built", "outline", "scanlines", "bodies", "third", "weights", render, "refine"}));
            const int32_t mode = vert ? 1 : 0;
            EXPECT_EQ(e.ctx->i32ProjectionMode, mode);
            EXPECT_EQ(e.ctx->i32Surface, 1);
            // The two flags are complements: 0 and 1 in the width sweep, 1 and 0 in the height
            // sweep.
            EXPECT_EQ(e.ctx->i32VerticalFlag, mode);
            EXPECT_EQ(e.ctx->i32HorizontalFlag, 1 - mode);
            // Footprint of the frame through its global rotation, scale 1, into the work pool.
            EXPECT_EQ(s.w, 160);
            EXPECT_EQ(s.h, 120);
            EXPECT_EQ(s.focal, 150.0);
            EXPECT_EQ(s.rotation, &e.records[1].mGlobalRotation);
            EXPECT_EQ(s.scale, 1);
            EXPECT_EQ(s.mode, mode);
            EXPECT_EQ(s.surface, 1);
            EXPECT_EQ(s.vert, mode);
            EXPECT_EQ(s.outlinePool, e.workPool.get());
            // The scan lines work on the outline's own buffer. Just the pointer values are
            // compared; the points themselves have been given back to the pool by now.
            EXPECT_EQ(s.scanPoints, s.points);
            EXPECT_EQ(s.scanCount, s.pointCount);
            EXPECT_EQ(s.scanRegion, &e.regions[1]);
            const QimrRect rect = e.regions[1].rcRect;
            // Equality with the final rectangle shows both that it was complete before the scan
            // lines ran and that no later stage changed it.
            EXPECT_EQ(std::memcmp(&s.scanRect, &rect, sizeof rect), 0);
            EXPECT_FALSE(YRN_SRMIsRectEmpty(&rect));
            EXPECT_EQ(std::memcmp(&e.records[1].rcProjected, &rect, sizeof rect), 0);
            // Body regions in the capture's slots, from the frame's (inclusive) face rect.
            EXPECT_EQ(s.bodyRegions, &e.layout->apBodyRegions[1]);
            EXPECT_EQ(s.bodyCount, &e.layout->ai32BodyRegionCounts[1]);
            ASSERT_EQ(s.bodyFaces.size(), 1u);
            EXPECT_EQ(s.bodyFaces[0].left, 40);
            // The inclusive corner turns exclusive on the way: right 79 becomes 80 and bottom 69
            // becomes 70.
            EXPECT_EQ(s.bodyFaces[0].right, 80);
            EXPECT_EQ(s.bodyFaces[0].bottom, 70);
            EXPECT_EQ(s.orientation, HVX_ORIENT_0);
            EXPECT_EQ(s.G, e.records[1].mGlobalRotation.m);
            EXPECT_EQ(s.bodyMode, mode);
            EXPECT_GT(e.layout->ai32BodyRegionCounts[1], 0);
            // Weights from capture 0's body regions; the capture's entry got the map while it rendered.
            EXPECT_EQ(s.weightsK, 1);
            EXPECT_EQ(s.weightsSource, 0);
            EXPECT_EQ(s.weightsPool, e.workPool.get());
            EXPECT_EQ(e.maps[1], nullptr);  // freed and cleared after the render
            // Capture 0 was not projected in this test and has no body regions, so the weights
            // have nothing to measure a distance from and come out with norm 1.
            EXPECT_EQ(e.norms[1], 1);
            // One weight covers two pixels each way, rounded up: a width of 161 gives 81 cells and
            // a width of 160 gives 80.
            EXPECT_EQ(e.widths[1], (rect.right - rect.left + 1) >> 1);
            EXPECT_EQ(e.heights[1], (rect.bottom - rect.top + 1) >> 1);
            EXPECT_EQ(e.norms[0], 0);  // another capture's entry is not touched
            // The render: the block sized for the rect and the sweep, the capture's image and record.
            EXPECT_EQ(s.block, e.slots[1].pBlock);
            EXPECT_NE(s.maskOut, nullptr);
            EXPECT_EQ(s.src, image);
            EXPECT_EQ(s.record, &e.records[1]);
            EXPECT_EQ(s.layout, e.layout.get());
            EXPECT_EQ(s.renderK, 1);
            EXPECT_EQ(s.start, 10);
            EXPECT_EQ(s.end, 20);
            // The last argument runs opposite to the sweep flag: 1 for the width sweep, 0 for the
            // height sweep.
            EXPECT_EQ(s.slotSize, SBMImageAndMaskBlockSize(&rect, QIMR_PAF_NV21, vert ? 0 : 1));
            EXPECT_TRUE(s.slotMaskClear);
            EXPECT_TRUE(s.spansThere);
            // Refinement after the mask is stored; then spans gone, the rect kept.
            EXPECT_EQ(s.refineK, 1);
            // The refinement takes a layout and an index but no mask, so the mask has to be in the
            // slot before it is called.
            EXPECT_EQ(s.slotMaskAtRefine, s.mask);
            EXPECT_EQ(e.slots[1].pMask, s.mask);
            EXPECT_EQ(e.slots[1].i32BlockSize, s.slotSize);
            EXPECT_EQ(e.regions[1].pRowSpans, nullptr);
            EXPECT_EQ(std::memcmp(&e.regions[1].rcRect, &rect, sizeof rect), 0);
            // Q12 rotations.
            int32_t q[9];
            // The expected values come from the same conversion the library offers, so this checks
            // which matrix landed in which field, not the rounding. Swapped global and foreground
            // rotations would show here if the two differ.
            YRN_CTMMatrixFixedPoint(q, &e.records[1].mGlobalRotation);
            EXPECT_EQ(std::memcmp(q, e.records[1].ai32FixedRotation, sizeof q), 0);
            YRN_CTMMatrixFixedPoint(q, &e.records[1].mForegroundRotation);
            EXPECT_EQ(std::memcmp(q, e.records[1].ai32FixedForegroundRotation, sizeof q), 0);
            // The capture's image is gone; capture 0's stays until half the captures are projected.
            EXPECT_EQ(e.ctx->apImages[1], nullptr);
            EXPECT_NE(e.ctx->apImages[0], nullptr);
            // The work pool holds nothing but the body regions.
            YRN_ReleaseBodyScanRegionForEachImage(e.ctx.get(), e.layout.get(), e.workPool.get());
            EXPECT_TRUE(e.workPool.all_free());
            // Gives up what the engine itself still holds, so the final check covers its pools as
            // a whole.
            e.release();
            EXPECT_TRUE(e.all_free());
        }
    }
}

// Inclusive corners make the first two faces of the tie 41 by 41 each, and the first one counts.
// One more column, 42 by 41, is enough for the second to win. In the last case the middle face, 51
// by 51, beats 21 by 21 and 46 by 46, so neither position at the ends is favoured.
TEST_F(ProjectOneCapture, ReferenceFaceIsTheLargestAndTheFirstWinsTies) {
    const struct {
        std::vector<HVX_FaceRect> rects;
        std::vector<int32_t> orient;
        int32_t expect;  // -1: no body regions are made
    } cases[] = {
        {{}, {}, -1},
        {{{10, 10, 50, 50}, {60, 10, 100, 50}}, {HVX_ORIENT_180, HVX_ORIENT_0}, HVX_ORIENT_180},
        {{{10, 10, 50, 50}, {60, 10, 101, 50}}, {HVX_ORIENT_180, HVX_ORIENT_0}, HVX_ORIENT_0},
        {{{10, 10, 30, 30}, {40, 10, 90, 60}, {95, 5, 140, 50}}, {HVX_ORIENT_0, HVX_ORIENT_180, HVX_ORIENT_30},
         HVX_ORIENT_180},
    };
    for (const auto& c : cases) {
        stage_test::reset();
        Engine e(3, false);
        for (size_t i = 0; i < c.rects.size(); ++i) e.add_face(1, c.rects[i], c.orient[i]);
        // The start value -1 doubles as the expected result of the case without faces, where the
        // body stage is not called and nothing overwrites it.
        int32_t seen = -1, weightsSource = -1;
        stage_test::hooks().bodies = [&](SRMScanRegion** r, int32_t* n, int32_t W, int32_t H, const QimrRect* f,
                                         int32_t fn, int32_t o, const double* G, double focal, int32_t mode,
                                         int32_t surface, int32_t vert, PoolHeader* pool) {
            seen = o;
            // The stage still gets all the faces of the capture; the reference face contributes
            // its orientation code alone.
            EXPECT_EQ(fn, int32_t(c.rects.size()));
            return __real_YRN_MLMGetScanRegionOfBodies(r, n, W, H, f, fn, o, G, focal, mode, surface, vert, pool);
        };
        stage_test::hooks().weights = [&](MLMLayoutCtx* m, int32_t i, int32_t src, int16_t** map, int32_t* w,
                                          int32_t* h, int32_t* norm, PoolHeader* pool) {
            weightsSource = src;
            return __real_YRN_CalculateProjectWeights(m, i, src, map, w, h, norm, pool);
        };
        ASSERT_EQ(YRN_GAT_ProjectOneImg(e.ctx.get(), 1), MERR_NONE);
        EXPECT_EQ(seen, c.expect);
        EXPECT_EQ(stage_test::hooks().count("bodies"), c.expect < 0 ? 0u : 1u);
        // The weights are asked for capture 0's regions even when the projected capture has no
        // face at all.
        EXPECT_EQ(weightsSource, 0);
    }
}

// Projects an odd and an even number of captures one after the other and notes after which index
// each shared resource is gone. The captures have to be projected in rising order, as the releases
// depend on how far the sequence has come.
TEST_F(ProjectOneCapture, CaptureZeroGoesAtHalfTheCountAndTheFaceEnginesAfterTheLast) {
    for (int32_t n : {9, 10}) {
        SCOPED_TRACE(n);
        stage_test::reset();
        Engine e(n, false, QIMR_PAF_NV21, 1u << 22);
        // Stand-ins for the two wrappers: only their release is watched.
        FaceEngineWrapper* detector = reinterpret_cast<FaceEngineWrapper*>(&e);
        // Two distinct addresses are all that is needed, since the hooks below compare them and
        // never look behind them. A real release must not be run on either.
        FaceEngineWrapper* tracker = reinterpret_cast<FaceEngineWrapper*>(&n);
        e.ctx->pFaceDetector = detector;
        e.ctx->pOutlineTracker = tracker;
        int32_t detectorFreedAt = -1, trackerFreedAt = -1, current = -1;
        stage_test::hooks().freeDetector = [&](FaceEngineWrapper** pw) {
            EXPECT_EQ(*pw, detector);
            *pw = nullptr;
            // The index comes from the loop variable, so a release at the wrong capture is
            // recorded as such.
            detectorFreedAt = current;
        };
        stage_test::hooks().freeTracker = [&](FaceEngineWrapper** pw) {
            EXPECT_EQ(*pw, tracker);
            *pw = nullptr;
            trackerFreedAt = current;
        };
        int32_t zeroFreedAt = -1;
        for (int32_t k = 0; k < n; ++k) {
            current = k;
            ASSERT_EQ(YRN_GAT_ProjectOneImg(e.ctx.get(), k), MERR_NONE) << k;
            // Keeps the first index after which the image is missing; the test for a negative
            // value stops later rounds from overwriting it.
            if (zeroFreedAt < 0 && !e.ctx->apImages[0]) zeroFreedAt = k;
            ASSERT_NE(e.slots[size_t(k)].pMask, nullptr);
            // Capture 0 is left out, as its image stays in use for a while after its own
            // projection.
            if (k >= 1) {
                EXPECT_EQ(e.ctx->apImages[k], nullptr);
            }
        }
        // Five is half of 9 rounded up and half of 10. After index 4 five captures are done and
        // the image is still there; the call for index 5 lets it go.
        EXPECT_EQ(zeroFreedAt, 5);
        EXPECT_EQ(detectorFreedAt, n - 1);
        EXPECT_EQ(trackerFreedAt, n - 1);
        EXPECT_EQ(stage_test::hooks().count("freeDetector"), 1u);
        // The hook clears the pointer it was handed, so a null field here shows that the
        // projection passed the address of the context's own field and not that of a copy.
        EXPECT_EQ(e.ctx->pFaceDetector, nullptr);
        EXPECT_EQ(e.ctx->pOutlineTracker, nullptr);
    }
}

// A footprint without area is a bad capture (2), not a shortage of memory: no block is taken, no
// render runs, and the map and outline points come back.
TEST_F(ProjectOneCapture, EmptyFootprintIsInvalidAndTakesNoBlock) {
    // No faces are added, so no body regions are made and the work pool can be checked at the end
    // without releasing them first.
    Engine e(3, false);
    stage_test::hooks().outline = [](int32_t, int32_t, double, const MTMMatrix3*, QimrRect* rect, QimrPoint* c,
                                     int32_t** p, int32_t* n, int32_t, int32_t, int32_t, int32_t, PoolHeader* pool) {
        *rect = QimrRect{20, 20, 20, 60};
        *c = QimrPoint{20, 40};
        *p = static_cast<int32_t*>(MMemAlloc_EX(pool, 8 * sizeof(int32_t)));
        // Four points at two integers each fill the 8 allocated. They share x = 20, which agrees
        // with a rectangle 0 wide and 40 high.
        const int32_t pts[8] = {20, 20, 20, 40, 20, 59, 20, 30};
        std::memcpy(*p, pts, sizeof pts);
        *n = 4;
        return MERR_NONE;
    };
    // A third image brings its own map, so the weights do not look at the rect.
    stage_test::hooks().thirdImage = [&](DRML_Context*, int32_t, int32_t* handled, int16_t** map, PoolHeader* pool) {
        *map = static_cast<int16_t*>(MMemAlloc_EX(pool, 64));
        *handled = 1;
        // Reporting the capture as handled makes the projection skip its own weights and take over
        // the map, which it then has to free even though it fails later.
        return MERR_NONE;
    };
    EXPECT_EQ(YRN_GAT_ProjectOneImg(e.ctx.get(), 1), MERR_INVALID_PARAM);
    EXPECT_EQ(stage_test::hooks().count("renderHorz"), 0u);
    EXPECT_EQ(stage_test::hooks().count("weights"), 0u);
    EXPECT_EQ(e.slots[1].pBlock, nullptr);
    EXPECT_EQ(e.slots[1].i32BlockSize, 0);
    // A failed projection leaves the image with the context; it is given up on success alone.
    EXPECT_NE(e.ctx->apImages[1], nullptr);
    EXPECT_TRUE(e.workPool.all_free());
}

// A failing step returns its code at once; the outline, spans and map of the call come back, and a
// block already taken stays in the slot (without a mask) for the teardown. The third image's and the
// refinement's results do not matter.
TEST_F(ProjectOneCapture, FailingStepsReturnTheirCode) {
    enum Step { Outline, ScanLines, Bodies, Weights, Render, Third, Refine };
    // In the last two rows the returned code differs from the injected one, as those stages may
    // fail without failing the projection.
    const struct {
        Step step;
        int32_t code, expect;
        const char* last;  // last stage called
    } cases[] = {
        {Outline, MERR_NO_MEMORY, MERR_NO_MEMORY, "outline"},
        {ScanLines, MERR_NO_MEMORY, MERR_NO_MEMORY, "scanlines"},
        {Bodies, MERR_NO_MEMORY, MERR_NO_MEMORY, "bodies"},
        {Weights, MERR_NO_MEMORY, MERR_NO_MEMORY, "weights"},
        {Render, MERR_UNSUPPORTED_FORMAT, MERR_UNSUPPORTED_FORMAT, "renderHorz"},
        {Third, MERR_NO_MEMORY, MERR_NONE, "refine"},
        {Refine, MERR_INVALID_PARAM, MERR_NONE, "refine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        stage_test::reset();
        Engine e(3, false);
        e.add_face(1, {40, 30, 79, 69}, HVX_ORIENT_0);
        auto& h = stage_test::hooks();
        const int32_t code = c.code;
        switch (c.step) {
            case Outline:
                h.outline = [=](int32_t, int32_t, double, const MTMMatrix3*, QimrRect*, QimrPoint*, int32_t** p,
                                int32_t* n, int32_t, int32_t, int32_t, int32_t, PoolHeader*) {
                    *p = nullptr;
                    *n = 0;
                    // Nothing is handed out, so the caller has no points to free on this path.
                    return code;
                };
                break;
            // The outline before it is the real one here, so its points are allocated and must
            // come back although the scan lines failed.
            case ScanLines: h.scanLines = [=](const int32_t*, int32_t, SRMScanRegion*, PoolHeader*) { return code; }; break;
            case Bodies:
                h.bodies = [=](SRMScanRegion**, int32_t*, int32_t, int32_t, const QimrRect*, int32_t, int32_t,
                               const double*, double, int32_t, int32_t, int32_t, PoolHeader*) { return code; };
                break;
            case Weights:
                h.weights = [=](MLMLayoutCtx*, int32_t, int32_t, int16_t** map, int32_t*, int32_t*, int32_t*,
                                PoolHeader*) {
                    *map = nullptr;
                    return code;
                };
                break;
            case Render:
                // Fails without writing a mask, which is why the slot is expected to hold a block
                // and a null mask.
                h.renderHorz = [=](SBMImageAndMaskBlock*, MMBitMask**, const QimrImage*, const DRML_FrameRecord*,
                                   MLMLayoutCtx*, int32_t, int32_t, int32_t) { return code; };
                break;
            case Third:
                h.thirdImage = [=](DRML_Context*, int32_t, int32_t* handled, int16_t** map, PoolHeader*) {
                    *handled = 0;
                    *map = nullptr;
                    // With nothing handled and no map, the projection must work out the weights
                    // itself and run on to the refinement.
                    return code;
                };
                break;
            case Refine: h.refine = [=](MLMLayoutCtx*, int32_t) { return code; }; break;
        }
        EXPECT_EQ(YRN_GAT_ProjectOneImg(e.ctx.get(), 1), c.expect);
        // The last recorded name proves that nothing was called after the failing stage.
        EXPECT_EQ(h.calls.back(), c.last);
        EXPECT_EQ(e.regions[1].pRowSpans, nullptr);
        const bool ok = c.expect == MERR_NONE;
        // The block is taken after the weights and before the render, so a render failure is the
        // one failing case that leaves a block in the slot.
        EXPECT_EQ(e.slots[1].pBlock != nullptr, ok || c.step == Render);
        EXPECT_EQ(e.slots[1].pMask != nullptr, ok);
        EXPECT_EQ(e.ctx->apImages[1] == nullptr, ok);
        // Some cases stop before any region exists, so this call also has to cope with empty
        // entries.
        YRN_ReleaseBodyScanRegionForEachImage(e.ctx.get(), e.layout.get(), e.workPool.get());
        EXPECT_TRUE(e.workPool.all_free());
    }
}

// With the switch off each call returns success after asking the switch, and no stage runs.
// Images, slots and pool must then look as if the call had not been made.
TEST_F(ProjectOneCapture, NothingIsTouchedWhileTheLibraryRendersNothing) {
    Engine e(3, true);
    stage_test::hooks().projectionBuilt = false;
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(YRN_GAT_ProjectOneImg(e.ctx.get(), k), MERR_NONE);
    EXPECT_EQ(stage_test::hooks().calls, (Calls{"built", "built", "built"}));
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_NE(e.ctx->apImages[k], nullptr);
        EXPECT_EQ(e.slots[size_t(k)].pBlock, nullptr);
    }
    // A projection sets 0 or 1 here, so a 2 means the field was not written.
    EXPECT_EQ(e.ctx->i32ProjectionMode, 2);
    EXPECT_TRUE(e.workPool.all_free());
}

// The arguments are checked ahead of everything else: even the question whether the projection is
// built is not asked, hence the empty call list.
TEST_F(ProjectOneCapture, BadArgumentsAreRefused) {
    Engine e(3, false);
    EXPECT_EQ(YRN_GAT_ProjectOneImg(nullptr, 0), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_GAT_ProjectOneImg(e.ctx.get(), -1), MERR_INVALID_PARAM);
    // With three captures the valid indices are 0 to 2, so 3 is one past the end.
    EXPECT_EQ(YRN_GAT_ProjectOneImg(e.ctx.get(), 3), MERR_INVALID_PARAM);
    // An index in range is refused as well once its image has been released.
    DRML_ReleaseCaptureImage(e.ctx.get(), 2);
    EXPECT_EQ(YRN_GAT_ProjectOneImg(e.ctx.get(), 2), MERR_INVALID_PARAM);
    EXPECT_TRUE(stage_test::hooks().calls.empty());
}

// Packed 4:2:2 captures get 2 (w h + 20) pixel bytes in their block.
TEST_F(ProjectOneCapture, BlockOfAPacked422Capture) {
    Engine e(3, true, QIMR_PAF_YUYV);
    int32_t size = -1;
    stage_test::hooks().renderVert = [&](SBMImageAndMaskBlock* b, MMBitMask** mo, const QimrImage* src,
                                         const DRML_FrameRecord*, MLMLayoutCtx* m, int32_t i, int32_t, int32_t) {
        size = e.slots[size_t(i)].i32BlockSize;
        return stage_test::lay_out_block(b, mo, src, m, i);
    };
    ASSERT_EQ(YRN_GAT_ProjectOneImg(e.ctx.get(), 1), MERR_NONE);
    const QimrRect r = e.regions[1].rcRect;
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    // The formula counts 44 and 36 bytes for the two structures. This adds what they take beyond
    // that on the platform at hand.
    const int32_t growth = int32_t(sizeof(QimrImage) - 44 + sizeof(MMBitMask) - 36);
    // Mask rows are padded to 32 bits. For 100 by 50 pixels that is 16 bytes a row or 800, then 2
    // * (5000 + 20) = 10040 for the pixels and 16 * 100 = 1600, in all 12440 plus the growth.
    EXPECT_EQ(size, h * (((w + 31) >> 5) * 4) + 2 * (w * h + 20) + 16 * w + growth);
    EXPECT_NE(e.slots[1].pMask, nullptr);
}

}  // namespace
