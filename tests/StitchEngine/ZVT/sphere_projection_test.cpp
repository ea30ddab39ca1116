// Sphere projection of one frame on a small scene through an identity rotation: the NV12 path's
// tone table and missing offset line, progress of the plain member, wrapped rows as two runs, the
// edge band by ring, the packed path, and the block size with the position lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/image_mask_block_layout.h"
#include "cylinder_projection_fixture.h"
#include "support/test_pool.h"
#include "zvt_compositing.h"
#include "zvt_projection.h"

namespace {

constexpr int32_t kW = 64, kH = 48;

struct Scene {
    DRML_Context ctx{};
    MLMLayoutCtx layout{};
    DRML_FrameRecord rec{};
    std::vector<SRMScanRegion> regions = std::vector<SRMScanRegion>(DRML_MAX_CAPTURES);
    std::vector<SRMSpan> rows, cols;
    std::vector<int16_t> offsetLine = std::vector<int16_t>(256, 0);
    double gamma[DRML_MAX_CAPTURES] = {};
    double third[3] = {0, 0, 0};
    DRML_FrameInfo infos[DRML_MAX_CAPTURES] = {};
    int32_t ringCounts[8] = {};
    cyl_test::Frame frame;
    QimrRect rc;
    Scene(uint32_t fmt = QIMR_PAF_NV12, QimrRect r = {-20, -4, 20, 4}) : rc(r) {
        ctx.fFocalLength = 64.0;
        layout.fRadius = 64.0;
        layout.i32Circumference = 400;
        layout.pScanRegions = regions.data();
        layout.pContext = &ctx;
        const int32_t id[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
        std::memcpy(rec.ai32FixedRotation, id, sizeof id);
        rec.offsetGrid.pi16Line = offsetLine.data();
        for (double& g : gamma) g = 1.0;
        ctx.pfGammaValues = gamma;
        ctx.pFrameInfos = infos;
        ctx.targetRings.i32RingCount = 3;
        ctx.targetRings.pi32Counts = ringCounts;
        for (int32_t& c : ringCounts) c = 8;
        infos[0].i32Ring = 1;  // a middle ring: no end frame, no band
        infos[0].i32TargetIndex = 3;
        frame = cyl_test::make_frame(
            fmt, kW, kH, 4, [](int32_t x, int32_t y) { return uint8_t(40 + 2 * x + y); },
            [](int32_t x, int32_t y, int c) { return uint8_t((c ? 150 : 70) + (x >> 1) + (y >> 1)); });
        set_spans(r.left, r.right - 1);
        regions[0].rcRect = r;
        regions[0].pfColumnValues = third;
    }
    void set_spans(int32_t a, int32_t b) {
        rows.assign(size_t(rc.bottom - rc.top), SRMSpan{a, b});
        cols.assign(size_t(rc.right - rc.left), SRMSpan{rc.top, rc.bottom - 1});
        regions[0].pRowSpans = rows.data();
        regions[0].pColSpans = cols.data();
    }
};

struct Out {
    std::vector<uint64_t> storage;
    MMBitMask* mask = nullptr;
    int32_t result = -1;
    int32_t size = 0;
    QimrImage& img() { return reinterpret_cast<SBMImageAndMaskBlock*>(storage.data())->sImage; }
    bool covered(int32_t x, int32_t y) const { return (mask->pu8Bits[y * mask->i32Pitch + (x >> 3)] >> (x & 7)) & 1; }
    uint8_t luma(int32_t x, int32_t y) {
        QimrImage& im = img();
        const bool packed = im.u32PixelFormat == QIMR_PAF_YUYV || im.u32PixelFormat == QIMR_PAF_YVYU;
        return im.ppu8Plane[0][y * im.pi32Pitch[0] + (packed ? 2 * x : x)];
    }
};

Out render_mt(Scene& s, bool vert = false) {
    Out o;
    o.size = SBMImageAndMaskBlockSizeForSurface(&s.rc, s.frame.img.u32PixelFormat, vert ? 0 : 1, 2);
    o.storage.assign(size_t(o.size) / 8 + 16, 0xA5A5A5A5A5A5A5A5ull);
    o.result = (vert ? YRN_PMMProject2SphereVertForMT : YRN_PMMProject2SphereHorzForMT)(
        reinterpret_cast<SBMImageAndMaskBlock*>(o.storage.data()), &o.mask, &s.frame.img, &s.rec, &s.layout, 0, 0, 0);
    return o;
}

TEST(SphereProjection, BlockSizeHoldsBothPositionLines) {
    const QimrRect rc{0, 0, 40, 8};
    for (int32_t horz : {0, 1}) {
        const int32_t base = SBMImageAndMaskBlockSize(&rc, QIMR_PAF_NV12, horz);
        EXPECT_EQ(SBMImageAndMaskBlockSizeForSurface(&rc, QIMR_PAF_NV12, horz, 1), base);
        const int64_t lines = zvt::stitch::sbm_position_lines_offset(40, 8) + 2 * 4 * (horz ? 40 : 8);
        EXPECT_EQ(SBMImageAndMaskBlockSizeForSurface(&rc, QIMR_PAF_NV12, horz, 2), std::max<int64_t>(base, lines));
        EXPECT_GE(SBMImageAndMaskBlockSizeForSurface(&rc, QIMR_PAF_NV12, horz, 2), lines);
    }
    EXPECT_EQ(SBMImageAndMaskBlockSizeForSurface(nullptr, QIMR_PAF_NV12, 1, 2), 0);
}

TEST(SphereProjection, WithoutOffsetLineResultIsFour) {
    for (bool vert : {false, true}) {
        Scene s;
        s.rec.offsetGrid.pi16Line = nullptr;
        EXPECT_EQ(render_mt(s, vert).result, MERR_NO_MEMORY);
    }
}

int32_t record_progress(int32_t v, void* user) {
    static_cast<std::vector<int32_t>*>(user)->push_back(v);
    return 0;
}

TEST(SphereProjection, PlainProgressStartEachRowEnd) {
    Scene s(QIMR_PAF_NV12, {-20, -5, 20, 5});  // 10 rows: a step of exactly 1
    std::vector<int32_t> seen;
    s.ctx.fnProgress = record_progress;
    s.ctx.pUserData = &seen;
    zvt_test::TestPool pool(1 << 20);
    s.ctx.pEnginePool = pool.get();
    QimrImage* im = nullptr;
    MMBitMask* m = nullptr;
    EXPECT_EQ(YRN_PMMProject2SphereHorz(&im, &m, &s.frame.img, &s.rec, &s.layout, 0, 10, 20), MERR_NONE);
    EXPECT_EQ(seen, (std::vector<int32_t>{10, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    ASSERT_NE(im, nullptr);
    EXPECT_TRUE(m && (m->pu8Bits[0] & 1));
    // Without the offset line only the start is reported.
    seen.clear();
    s.rec.offsetGrid.pi16Line = nullptr;
    EXPECT_EQ(YRN_PMMProject2SphereHorz(&im, &m, &s.frame.img, &s.rec, &s.layout, 0, 10, 20), MERR_NO_MEMORY);
    EXPECT_EQ(seen, std::vector<int32_t>{10});
}

TEST(SphereProjection, UnusableGammaGivesIdentityAndNoRecordOffset) {
    Scene ref;
    ref.rec.i32LumaOffset = 50;  // not used on the NV12 path
    Out a = render_mt(ref);
    ASSERT_EQ(a.result, MERR_NONE);
    // Identity: the centre pixel is the plain bilinear value of the gradient (exact cell there).
    EXPECT_TRUE(a.covered(20, 4));
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (double g : {0.0, -1.0, nan, inf}) {
        Scene s;
        s.gamma[0] = g;
        Out b = render_mt(s);
        ASSERT_EQ(b.result, MERR_NONE);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 40; ++x) EXPECT_EQ(b.luma(x, y), a.luma(x, y)) << g;
    }
    Scene none;
    none.ctx.pfGammaValues = nullptr;
    Out c = render_mt(none);
    EXPECT_EQ(c.luma(20, 4), a.luma(20, 4));
    Scene dark;
    dark.gamma[0] = 2.0;
    Out d = render_mt(dark);
    const int32_t v = a.luma(20, 4);
    EXPECT_EQ(d.luma(20, 4), int32_t(255.0 * std::pow(v / 255.0, 2.0)));
}

TEST(SphereProjection, LongRowOfNonEndFrameIsTwoRunsFromTheEdges) {
    Scene s;
    s.layout.i32Circumference = 60;  // C / 2 = 30 < the span's 30 .. (n = 38 - 8)
    s.set_spans(-12, 18);           // n = 30: not above C / 2, probed (a line of exactly C / 2)
    Out probed = render_mt(s);
    for (int32_t x = 8; x <= 38; ++x) EXPECT_TRUE(probed.covered(x, 2)) << x;
    s.set_spans(-12, 19);  // n = 31 > 30: wrapped, no probe; runs [left, -12] and [19, right - 1]
    Out o = render_mt(s);
    ASSERT_EQ(o.result, MERR_NONE);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 40; ++x) EXPECT_EQ(o.covered(x, y), x <= 8 || x >= 39) << x << " " << y;
}

// Column of the rectangle {0, -4, 40, 4} whose source cell is x0 = W - 2: only a fine run covers it.
int32_t fine_only_column() {
    for (int32_t x = 0; x < 40; ++x)
        if (int32_t(31.5 + 64.0 * std::tan(x / 64.0)) == kW - 2) return x;
    return -1;
}

TEST(SphereProjection, EndFrameAboveEightyFivePercentSplitsAtThirdArray) {
    const int32_t col = fine_only_column();
    ASSERT_GT(col, 12);
    struct Case {
        int32_t circumference;
        double a, b;
        bool fineCovers;
    } cases[] = {
        {44, 5.0, 12.9, true},     // n = 39 > 37: runs [0, 5] and [12, 39] after the probe
        {48, 5.0, 12.9, false},    // n = 39 is not above 40: split at the span's ends
        {44, -1e9, 1e9, false},    // ends held on the line: runs [0, 0] and [39, 39]
        {44, 1e9, -1e9, true},     // run one over the whole line
    };
    for (const Case& c : cases) {
        Scene s(QIMR_PAF_NV12, {0, -4, 40, 4});
        s.layout.i32Circumference = c.circumference;
        s.infos[0].i32Ring = 0;
        s.infos[0].i32TargetIndex = 0;  // an end frame: always probed
        s.third[0] = c.a;
        s.third[1] = c.b;
        Out o = render_mt(s);
        ASSERT_EQ(o.result, MERR_NONE);
        EXPECT_TRUE(o.covered(col - 1, 4)) << "the probe";
        EXPECT_EQ(o.covered(col, 4), c.fineCovers) << c.circumference << " " << c.a;
    }
}

TEST(SphereProjection, ProbeLeavingOverAQuarterUncoveredMeansWrapped) {
    // Columns left of about -29 fall off the frame: the probe of {-40, x1} leaves about 12 uncovered.
    struct Case {
        int32_t x1;
        bool wrapped;
    } cases[] = {{0, true}, {20, false}};  // 4 v = 48 > 40; 48 < 60
    for (const Case& c : cases) {
        Scene s(QIMR_PAF_NV12, {-40, -4, 40, 4});
        s.set_spans(-40, c.x1);
        Out o = render_mt(s);
        ASSERT_EQ(o.result, MERR_NONE);
        // Wrapped: the second run renders [x1, right - 1], reaching column 29 (source cell W - 2).
        EXPECT_EQ(o.covered(40 + 29, 4), c.wrapped) << c.x1;
        EXPECT_TRUE(o.covered(40 + c.x1, 4));
    }
}

TEST(SphereProjection, EdgeBandByRingAndLimit) {
    struct Case {
        int32_t rings, ring;
        double limit;
        int top;  // 1 top band, 0 bottom band, -1 none
    } cases[] = {{1, 0, 2.0, 1}, {3, 0, 2.0, 1}, {3, 2, 5.0, 0}, {3, 1, 2.0, -1}, {3, 0, 0.01, -1}};
    for (const Case& c : cases) {
        Scene s;
        s.ctx.targetRings.i32RingCount = c.rings;
        s.infos[0].i32Ring = c.ring;
        s.third[2] = c.limit;
        s.set_spans(0x7fffffff, int32_t(0x80000001u));  // no row has a span: only the band renders
        Out o = render_mt(s);
        ASSERT_EQ(o.result, MERR_NONE);
        for (int32_t y = 0; y < 8; ++y) {
            const bool band = c.top == 1 ? y <= 2 : (c.top == 0 ? y >= 5 : false);
            EXPECT_EQ(o.covered(20, y), band) << c.rings << " " << c.ring << " " << c.limit << " row " << y;
        }
    }
}

TEST(SphereProjection, PackedCoversCellAtWidthMinusTwo) {
    // A rectangle reaching past the frame's right edge: the packed path covers source cells up to
    // x0 = W - 2, the NV12 probe only up to W - 3.
    for (uint32_t fmt : {QIMR_PAF_YUYV, QIMR_PAF_NV12, QIMR_PAF_I420}) {
        Scene s(fmt, {0, -4, 40, 4});
        Out o = render_mt(s);
        ASSERT_EQ(o.result, MERR_NONE);
        int32_t last = -1;
        for (int32_t x = 0; x < 40; ++x)
            if (o.covered(x, 4)) last = x;
        // Source x of panorama column p at latitude ~0: cx + 64 tan(p / 64).
        const double sx = 31.5 + 64.0 * std::tan(double(last) / 64.0);
        const double sxn = 31.5 + 64.0 * std::tan(double(last + 1) / 64.0);
        if (fmt == QIMR_PAF_NV12) {
            EXPECT_EQ(int32_t(sx), kW - 3) << "probe";
            EXPECT_GE(int32_t(sxn), kW - 2);
        } else {
            EXPECT_EQ(int32_t(sx), kW - 2) << fmt;
            EXPECT_GE(int32_t(sxn), kW - 1);
        }
    }
}

}  // namespace
