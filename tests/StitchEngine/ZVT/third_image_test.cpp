// Third images and face rectangles in the panorama: the chained foreground rotation against double
// precision, the band map on either side of the person, the full list, allocation failures, and the
// face rect through the global rotation, the blend search and a map without norm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "support/log_capture.h"
#include "support/test_pool.h"
#include "zvt_compositing.h"
#include "zvt_face_detect.h"

namespace {

using zvt_test::TestPool;

// Rotation about the y axis, stored row by row. Seen through double_projection below, a positive
// angle moves a point left: with f = 500, yaw(0.3) takes the image centre to x = -150. That is why
// the captures at 0.6 and 0.3 come before capture 0 in the angle order.
MTMMatrix3 yaw(double a) {
    MTMMatrix3 R{};
    const double c = std::cos(a), s = std::sin(a);
    const double m[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    std::copy(m, m + 9, R.m);
    return R;
}

MTMMatrix3 mul(const MTMMatrix3& A, const MTMMatrix3& B) {
    // The zero initialisation matters, because the loop below only adds into D.
    MTMMatrix3 D{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) D.m[3 * i + j] += A.m[3 * i + k] * B.m[3 * k + j];
    return D;
}

MTMMatrix3 transposed(const MTMMatrix3& A) {
    // For a rotation the transpose is the inverse, which is what the chained expectation in the
    // band map test uses it for.
    MTMMatrix3 D{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) D.m[3 * i + j] = A.m[3 * j + i];
    return D;
}

// Five captures along the width in angle order 3, 1, 0, 2, 4; the person's neighbours 1 and 2 are
// in the list; capture 0 has a face turned left.
struct Sweep {
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::vector<DRML_FrameRecord> records = std::vector<DRML_FrameRecord>(DRML_MAX_CAPTURES);
    std::vector<SRMScanRegion> scan = std::vector<SRMScanRegion>(DRML_MAX_CAPTURES);
    std::unique_ptr<MLMLayoutCtx> layout = std::make_unique<MLMLayoutCtx>();
    std::vector<int32_t> ids = std::vector<int32_t>(5);
    std::vector<int16_t*> maps = std::vector<int16_t*>(32);
    std::vector<int32_t> norms = std::vector<int32_t>(32);
    std::vector<int32_t> widths = std::vector<int32_t>(32);
    std::vector<int32_t> heights = std::vector<int32_t>(32);
    HVX_FaceRect face{200, 100, 259, 179};
    int32_t orient = HVX_ORIENT_270;
    // Points at face and orient in this same object, so they must be declared before it and the
    // fixture has to stay where it was built.
    HVX_FaceResult faces{&face, 1, &orient};
    PoolHeader* pool;

    explicit Sweep(PoolHeader* p) : pool(p) {
        ctx->pRecords = records.data();
        ctx->fFocalLength = 500.0;
        ctx->nMaxImageCount = 5;
        ctx->i32Width = 640;
        ctx->i32Height = 480;
        ctx->pWorkPool = p;
        ctx->pEnginePool = p;
        ctx->pLayout = layout.get();
        layout->pScanRegions = scan.data();
        layout->pContext = ctx.get();
        const double a[5] = {0, 0.3, -0.3, 0.6, -0.6};
        for (int i = 0; i < 5; ++i) {
            records[size_t(i)].mGlobalRotation = yaw(a[i]);
            // The foreground runs ahead of the global rotation by 0.01 per index. Each capture
            // thus has its own offset, and a chain through the wrong neighbour gives a visibly
            // different matrix.
            records[size_t(i)].mForegroundRotation = yaw(a[i] + 0.01 * i);
        }
        records[0].pFaceResult = &faces;
        // The list borrows the vectors above and starts with two entries, for captures 1 and 2,
        // whose maps are null and norms 0. ids has one place per capture, five in all, while the
        // other columns have 32.
        ctx->projectWeights = ProjectWeightsList{ids.data(), 2, maps.data(), norms.data(), widths.data(), heights.data()};
        ids[0] = 1;
        ids[1] = 2;
        scan[0].rcRect = QimrRect{0, 0, 400, 400};
        for (int k : {3, 4}) {
            const QimrRect r{40, 0, 440, 400};
            scan[size_t(k)].rcRect = r;
            // In a pool that is too small the region stays without row spans. The allocation test
            // looks for that and skips such sizes.
            if (YRN_SRMCreateScanRegion(&scan[size_t(k)], &r, p) != MERR_NONE) continue;
            // Spans include their last column, while the rect's right edge is exclusive: columns
            // 40 to 439 fill a rect that ends at 440.
            for (int y = 0; y < 400; ++y) scan[size_t(k)].pRowSpans[y] = SRMSpan{40, 439};
        }
    }
    ~Sweep() {
        // Entries from index 2 on were appended by the library with maps from the pool. The first
        // two belong to the test, and one test points maps[0] at a vector, so they must not be
        // freed here.
        for (int i = 2; i < ctx->projectWeights.i32Count; ++i)
            if (maps[size_t(i)]) MMemFree_EX(pool, maps[size_t(i)]);
        for (auto& s : scan) YRN_SRMReleaseScanRegion(&s, pool);
    }
};

TEST(ThirdImage, NothingForTheSecondCapture) {
    TestPool pool(1 << 20);
    {
        Sweep s(pool.get());
        // Both outputs start with junk, a 7 and a non-null pointer, so the checks below prove that
        // the call resets them even when it has nothing to do.
        int32_t handled = 7;
        int16_t* map = reinterpret_cast<int16_t*>(&s);
        ASSERT_EQ(YRN_ThirdImgProWeight(s.ctx.get(), 1, &handled, &map, pool.get()), MERR_NONE);
        EXPECT_EQ(handled, 0);
        EXPECT_EQ(map, nullptr);
        EXPECT_EQ(s.ctx->projectWeights.i32Count, 2);
    }
    // Checked outside the inner block, because the fixture returns its regions and the appended
    // maps to the pool only in its destructor.
    EXPECT_TRUE(pool.all_free());
}

TEST(ThirdImage, BothSidesChainTheForegroundAndAppendABandMap) {
    TestPool pool(1 << 21);
    {
        Sweep s(pool.get());
        const struct {
            int32_t k, q, row;
        } sides[] = {{3, 1, 199}, {4, 2, 1}};
        for (const auto& c : sides) {
            int32_t handled = 0;
            int16_t* map = nullptr;
            ASSERT_EQ(YRN_ThirdImgProWeight(s.ctx.get(), c.k, &handled, &map, pool.get()), MERR_NONE) << c.k;
            EXPECT_EQ(handled, 1) << c.k;
            ASSERT_NE(map, nullptr);
            const ProjectWeightsList& l = s.ctx->projectWeights;
            // Both sides run on one fixture, so the list grows from 2 to 3 to 4 and the newest
            // entry is the last one.
            const int32_t e = l.i32Count - 1;
            EXPECT_EQ(l.pi32Ids[e], c.k);
            EXPECT_EQ(l.ppi16Maps[e], map);
            // Downsampled rect (20, 0, 220, 200): 200 x 200 cells, clamped to the height.
            EXPECT_EQ(l.pi32Widths[e], 200);
            EXPECT_EQ(l.pi32Heights[e], 200);
            EXPECT_EQ(l.pi32Norms[e], 200);
            // Band (100 - 20) / 3 = 26 beside the left edge; column 0 lies outside it.
            EXPECT_EQ(map[c.row * 200 + 1], 0) << c.k;
            EXPECT_EQ(map[c.row * 200 + 0], 1) << c.k;
            // Cells read 0 inside the band, 1 just outside it at column 0, and more than 100 at
            // the far edge, column 199.
            EXPECT_GT(map[c.row * 200 + 199], 100) << c.k;
            // The neighbour's foreground offset is carried over to capture k: F(q) * G(q)^T *
            // G(k). For k = 3 and q = 1 that is yaw(0.31 - 0.3 + 0.6) = yaw(0.61). The fixture had
            // set yaw(0.63), so a foreground left untouched fails the comparison.
            const MTMMatrix3 want =
                mul(mul(s.records[size_t(c.q)].mForegroundRotation, transposed(s.records[size_t(c.q)].mGlobalRotation)),
                    s.records[size_t(c.k)].mGlobalRotation);
            for (int i = 0; i < 9; ++i) {
                EXPECT_NEAR(s.records[size_t(c.k)].mForegroundRotation.m[i], want.m[i], 1e-12);
                // The Q12 copy is cut towards zero, not floored. For capture 3, entry 6 is
                // -sin(0.61) * 4096 = -2346.46 and must be stored as -2346.
                EXPECT_EQ(s.records[size_t(c.k)].ai32FixedForegroundRotation[i],
                          int32_t(std::trunc(s.records[size_t(c.k)].mForegroundRotation.m[i] * 4096.0)));
            }
        }
        EXPECT_EQ(s.ctx->projectWeights.i32Count, 4);
    }
    EXPECT_TRUE(pool.all_free());
}

TEST(ThirdImage, AFullListAppendsNothing) {
    TestPool pool(1 << 21);
    {
        Sweep s(pool.get());
        // Room for min(5 captures, 32) entries, all taken.
        s.ctx->projectWeights.i32Count = 5;
        // None of the filler ids is 3, so capture 3 is turned away for lack of room and not
        // because it is already listed.
        s.ids[2] = 7;
        s.ids[3] = 8;
        s.ids[4] = 9;
        int32_t handled = 1;
        int16_t* map = nullptr;
        ASSERT_EQ(YRN_ThirdImgProWeight(s.ctx.get(), 3, &handled, &map, pool.get()), MERR_NONE);
        EXPECT_EQ(handled, 0);
        EXPECT_EQ(map, nullptr);
        EXPECT_EQ(s.ctx->projectWeights.i32Count, 5);
        s.ctx->projectWeights.i32Count = 2;
    }
    EXPECT_TRUE(pool.all_free());
}

TEST(ThirdImage, AllocationFailuresGiveFourAndAppendNothing) {
    bool done = false;
    // The pool grows in steps of 512 bytes until the call succeeds, so that memory runs out at
    // different points of the call along the way.
    for (uint32_t bytes = 16 * 1024; bytes < (1u << 20) && !done; bytes += 512) {
        TestPool pool(bytes);
        {
            Sweep s(pool.get());
            if (!s.scan[3].pRowSpans) continue;
            // Created after the fixture, so that a message from the fixture's own region
            // allocations is not taken for one from the call under test.
            zvt_test::LogCapture log;
            int32_t handled = 1;
            int16_t* map = nullptr;
            const int32_t rc = YRN_ThirdImgProWeight(s.ctx.get(), 3, &handled, &map, pool.get());
            if (rc == MERR_NONE) {
                done = true;
                EXPECT_EQ(handled, 1);
            } else {
                EXPECT_EQ(rc, MERR_NO_MEMORY);
                EXPECT_EQ(handled, 0);
                EXPECT_EQ(map, nullptr);
                EXPECT_EQ(s.ctx->projectWeights.i32Count, 2);
                EXPECT_TRUE(log.contains("no memory"));
            }
        }
        EXPECT_TRUE(pool.all_free()) << bytes;
    }
    // Without this the test would pass even if the loop had skipped each size or never reached a
    // successful call.
    EXPECT_TRUE(done);
}

TEST(ThirdImage, AfterTheSweepBothSidesFromTheFinalOrder) {
    TestPool pool(1 << 21);
    {
        Sweep s(pool.get());
        // The final order as a single row of five. Captures 3 and 4 are its two ends, each one
        // step beyond a neighbour of the person in capture 0.
        int32_t order[5] = {3, 1, 0, 2, 4};
        int32_t* rows[1] = {order};
        int32_t counts[1] = {5};
        s.ctx->ppi32RowLists = rows;
        s.ctx->pi32RowCounts = counts;
        // The second face results count here, the first not at all.
        s.records[0].pSecondFaceResult = &s.faces;
        s.records[0].pFaceResult = nullptr;
        EXPECT_EQ(YRN_GetThirdImgForeRotation(s.layout.get()), MERR_NONE);
        const ProjectWeightsList& l = s.ctx->projectWeights;
        ASSERT_EQ(l.i32Count, 4);
        EXPECT_EQ(l.pi32Ids[2], 3);
        EXPECT_EQ(l.pi32Ids[3], 4);
        s.records[0].pSecondFaceResult = nullptr;
        // Without faces nothing more is built.
        EXPECT_EQ(YRN_GetThirdImgForeRotation(s.layout.get()), MERR_NONE);
        EXPECT_EQ(l.i32Count, 4);
        // The order, row and count arrays are destroyed before s, so the context must not keep
        // pointers to them.
        s.ctx->ppi32RowLists = nullptr;
        s.ctx->pi32RowCounts = nullptr;
    }
    EXPECT_TRUE(pool.all_free());
}

// Corners of face through R on the horizontal cylinder in double precision, relative to S.
QimrRect double_projection(const MTMMatrix3& R, const QimrRect& face, double f, int W, int H, const QimrRect& S) {
    const double cs[4][2] = {{double(face.left), double(face.top)},
                             {double(face.right), double(face.top)},
                             {double(face.right), double(face.bottom)},
                             {double(face.left), double(face.bottom)}};
    double l = 1e30, t = 1e30, r = -1e30, b = -1e30;
    for (const auto& c : cs) {
        // Offsets are taken from the centre between pixels, (319.5, 239.5) for 640 x 480, and the
        // view direction is -z.
        const double v[3] = {c[0] - (W - 1) / 2.0, c[1] - (H - 1) / 2.0, -f};
        double p[3];
        for (int i = 0; i < 3; ++i) p[i] = R.m[3 * i] * v[0] + R.m[3 * i + 1] * v[1] + R.m[3 * i + 2] * v[2];
        // x is arc length on a cylinder of radius f, y the height where the ray meets it.
        // Unrotated, corner (300, 200) gives about (-19.49, -39.47).
        const double x = f * std::atan2(p[0], -p[2]), y = f * p[1] / std::hypot(p[0], p[2]);
        l = std::min(l, x);
        r = std::max(r, x);
        t = std::min(t, y);
        b = std::max(b, y);
    }
    // Rounding comes before the shift by S. With S starting at (-100, -300), the corner above ends
    // up at (81, 261).
    return QimrRect{int32_t(std::lround(l)) - S.left, int32_t(std::lround(t)) - S.top,
                    int32_t(std::lround(r)) - S.left, int32_t(std::lround(b)) - S.top};
}

void expect_near(const QimrRect& a, const QimrRect& b, int tol) {
    EXPECT_LE(std::abs(a.left - b.left), tol) << a.left << " vs " << b.left;
    EXPECT_LE(std::abs(a.top - b.top), tol) << a.top << " vs " << b.top;
    EXPECT_LE(std::abs(a.right - b.right), tol) << a.right << " vs " << b.right;
    EXPECT_LE(std::abs(a.bottom - b.bottom), tol) << a.bottom << " vs " << b.bottom;
}

TEST(FaceRectProjection, WithoutEntryMatchesTheDoubleCorners) {
    TestPool pool(1 << 20);
    Sweep s(pool.get());
    const QimrRect face{300, 200, 360, 270};
    const QimrRect S{-100, -300, 700, 300};
    s.scan[1].rcRect = S;
    // The fixture lists capture 1 at index 0, so the count is set to 0 to leave it without an
    // entry.
    s.ctx->projectWeights.i32Count = 0;
    for (double a : {0.05, -0.05, 0.2}) {
        s.records[1].mGlobalRotation = yaw(a);
        // Assigning the matrix does not change its fixed-point copy, so the copy is rebuilt for
        // each angle.
        HJTMatrixToQ12(s.records[1].ai32FixedRotation, s.records[1].mGlobalRotation.m);
        QimrRect out{};
        EXPECT_EQ(YRN_HJTProjectFaceRect(&out, s.layout.get(), &face, 1), &out);
        expect_near(out, double_projection(s.records[1].mGlobalRotation, face, 500.0, 640, 480, S), 1);
    }
    s.ctx->projectWeights.i32Count = 2;
}

TEST(FaceRectProjection, WithEntryInvertsTheBlend) {
    TestPool pool(1 << 20);
    Sweep s(pool.get());
    const QimrRect face{300, 200, 340, 250};
    const QimrRect S{-100, -300, 700, 300};
    s.scan[1].rcRect = S;
    DRML_FrameRecord& rec = s.records[1];
    rec.mGlobalRotation = yaw(0.05);
    // The two rotations differ by 0.03, which is 15 pixels along the cylinder at f = 500. With a
    // tolerance of 1 the result can match only one of them.
    rec.mForegroundRotation = yaw(0.08);
    HJTMatrixToQ12(rec.ai32FixedRotation, rec.mGlobalRotation.m);
    HJTMatrixToQ12(rec.ai32FixedForegroundRotation, rec.mForegroundRotation.m);
    // Half the size of S, which is 800 x 600, as the maps are kept at half resolution.
    const int32_t mw = 400, mh = 300;
    std::vector<int16_t> cells(size_t(mw) * mh);
    s.ctx->projectWeights.i32Count = 1;
    s.ids[0] = 1;
    s.maps[0] = cells.data();
    s.widths[0] = mw;
    s.heights[0] = mh;
    const QimrRect viaGlobal = double_projection(rec.mGlobalRotation, face, 500.0, 640, 480, S);
    const QimrRect viaForeground = double_projection(rec.mForegroundRotation, face, 500.0, 640, 480, S);
    QimrRect out{};
    // Constant N: t = 1, the global rotation governs.
    std::fill(cells.begin(), cells.end(), int16_t(40));
    s.norms[0] = 40;
    YRN_HJTProjectFaceRect(&out, s.layout.get(), &face, 1);
    expect_near(out, viaGlobal, 1);
    // All 0: the foreground rotation governs.
    std::fill(cells.begin(), cells.end(), int16_t(0));
    // Only the cells changed and the norm is still 40, so the weight drops from 40 / 40 to 0 / 40.
    YRN_HJTProjectFaceRect(&out, s.layout.get(), &face, 1);
    expect_near(out, viaForeground, 1);
    // Norm 0 is no entry: the corners go through the global rotation alone.
    s.norms[0] = 0;
    QimrRect none{};
    // The cells are still 0, so if this entry were used as a blend, the foreground result would be
    // expected instead of the global one.
    YRN_HJTProjectFaceRect(&out, s.layout.get(), &face, 1);
    s.ctx->projectWeights.i32Count = 0;
    YRN_HJTProjectFaceRect(&none, s.layout.get(), &face, 1);
    // Compared exactly, without tolerance: an entry with norm 0 has to give the same rect as an
    // empty list.
    EXPECT_EQ(out.left, none.left);
    EXPECT_EQ(out.top, none.top);
    EXPECT_EQ(out.right, none.right);
    EXPECT_EQ(out.bottom, none.bottom);
    expect_near(out, viaGlobal, 1);
    // cells is destroyed before s, so the list must not keep pointing at it.
    s.maps[0] = nullptr;
    s.ids[0] = 1;
    s.ctx->projectWeights.i32Count = 2;
}

}  // namespace
