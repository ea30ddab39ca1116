// The person's body on projected photo frames: a scripted face in capture 0 of a sweep, its body
// regions against the double-precision projection of the face and of the frame edge, the weight
// maps of the capture itself and of its neighbour against a breadth-first distance, and the
// vertical cylinder render turning from the foreground rotation at the body to the global one far
// from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "cylinder_projection_fixture.h"
#include "StitchEngine/ZVT/drml_context.h"
#include "support/photo_sweep.h"
#include "support/test_pool.h"
#include "zvt_compositing.h"
#include "zvt_face_detect.h"
#include "zvt_projection.h"

namespace {

using cyl_test::Block;
using cyl_test::Out;
using zvt_test::Rotation;
using zvt_test::TestPool;

// Smaller frames on the 32-bit target (run under emulation).
constexpr bool kSmall = UINTPTR_MAX == 0xFFFFFFFFu;
constexpr int32_t kCaptures = 5;

struct Source {
    std::vector<uint8_t> nv21;
    QimrImage img{};
    int32_t W = 0, H = 0;
    double F = 0;
};

const Source* photo_source() {
    static std::unique_ptr<Source> cached;
    if (cached) return cached.get();
    zvt_test::SweepOptions o;
    o.width = kSmall ? 320 : 640;
    o.height = kSmall ? 180 : 360;
    zvt_test::PhotoSweep sweep(o);
    if (!sweep.ok()) return nullptr;
    auto s = std::make_unique<Source>();
    s->W = o.width;
    s->H = o.height;
    s->F = sweep.focal();
    s->nv21 = sweep.render_nv21(zvt_test::camera_rotation(0, 0, 0));
    const size_t n = size_t(s->W) * s->H;
    s->img = {QIMR_PAF_NV21, s->W, s->H, {s->nv21.data(), s->nv21.data() + n, nullptr, nullptr}, {s->W, s->W, 0, 0}};
    cached = std::move(s);
    return cached.get();
}

Rotation pose(bool vert, double sweepDeg, double crossDeg, double rollDeg) {
    if (!vert) return zvt_test::camera_rotation(sweepDeg, crossDeg, rollDeg);
    return zvt_test::multiply(zvt_test::camera_rotation(0, sweepDeg, 0), zvt_test::camera_rotation(crossDeg, 0, rollDeg));
}

// Panorama position of frame pixel (x, y) through R on the cylinder of radius r, in double.
void to_panorama(const Rotation& R, bool vert, double r, double f, int32_t W, int32_t H, double x, double y,
                 double* px, double* py) {
    const double c[3] = {x - (W - 1) / 2.0, y - (H - 1) / 2.0, -f};
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = R.m[3 * k] * c[0] + R.m[3 * k + 1] * c[1] + R.m[3 * k + 2] * c[2];
    if (vert) {
        *px = r * d[0] / std::hypot(d[1], d[2]);
        *py = r * std::atan2(d[1], -d[2]);
    } else {
        *px = r * std::atan2(d[0], -d[2]);
        *py = r * d[1] / std::hypot(d[0], d[2]);
    }
}

// One capture of the sweep: global and foreground rotation, the scan rect around its footprint
// (even left and top, sides multiples of 4, as the layout makes them) with full spans.
struct Capture {
    Rotation G{}, FG{};
    std::vector<SRMSpan> rows, cols;
};

struct Sweep {
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::vector<DRML_FrameRecord> records = std::vector<DRML_FrameRecord>(DRML_MAX_CAPTURES);
    std::vector<SRMScanRegion> scan = std::vector<SRMScanRegion>(DRML_MAX_CAPTURES);
    std::unique_ptr<MLMLayoutCtx> layout = std::make_unique<MLMLayoutCtx>();
    std::vector<Capture> caps = std::vector<Capture>(kCaptures);
    int32_t ids[kCaptures] = {};
    int16_t* maps[32] = {};
    int32_t norms[32] = {}, widths[32] = {}, heights[32] = {};
    HVX_FaceRect face{};
    int32_t orient = HVX_ORIENT_0;
    HVX_FaceResult faces{&face, 1, &orient};
    const Source& src;
    bool vert;
    TestPool pool{1 << 22};

    Sweep(const Source& s, bool v) : src(s), vert(v) {
        ctx->pRecords = records.data();
        ctx->nMaxImageCount = kCaptures;
        ctx->i32Width = s.W;
        ctx->i32Height = s.H;
        ctx->fFocalLength = s.F;
        ctx->i32ProjectionMode = v ? YRN_PROJMODE_VERT_CYLINDER : YRN_PROJMODE_HORZ_CYLINDER;
        ctx->i32Surface = 1;
        ctx->i32VerticalFlag = v ? 1 : 0;
        ctx->pEnginePool = pool.get();
        ctx->pLayout = layout.get();
        ProjectWeightsList& l = ctx->projectWeights;
        l.pi32Ids = ids;
        l.ppi16Maps = maps;
        l.pi32Norms = norms;
        l.pi32Widths = widths;
        l.pi32Heights = heights;
        // The body regions and weights take the focal length as the radius: the render uses the same.
        layout->fRadius = s.F;
        layout->pScanRegions = scan.data();
        layout->pContext = ctx.get();
    }
    ~Sweep() { YRN_ReleaseBodyScanRegionForEachImage(ctx.get(), layout.get(), pool.get()); }

    void set_capture(int32_t k, const Rotation& G, const Rotation& FG, int32_t shiftLeft) {
        Capture& c = caps[size_t(k)];
        c.G = G;
        c.FG = FG;
        DRML_FrameRecord& rec = records[size_t(k)];
        std::memcpy(rec.mGlobalRotation.m, G.m, sizeof G.m);
        std::memcpy(rec.mForegroundRotation.m, FG.m, sizeof FG.m);
        HJTMatrixToQ12(rec.ai32FixedRotation, G.m);
        HJTMatrixToQ12(rec.ai32FixedForegroundRotation, FG.m);
        rec.i32DeviationWord = 50;
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        for (int32_t i = 0; i <= 2 * (src.W + src.H); i += 4) {
            double x, y;
            if (i < src.W) {
                x = i, y = 0;
            } else if (i < src.W + src.H) {
                x = src.W - 1, y = i - src.W;
            } else if (i < 2 * src.W + src.H) {
                x = 2 * src.W + src.H - i, y = src.H - 1;
            } else {
                x = 0, y = 2 * (src.W + src.H) - i;
            }
            double p[2];
            to_panorama(G, vert, src.F, src.F, src.W, src.H, std::min<double>(x, src.W - 1),
                        std::min<double>(y, src.H - 1), &p[0], &p[1]);
            for (int a = 0; a < 2; ++a) {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        }
        // shiftLeft 2 starts the rect two pixels earlier on both axes: left and top then are 2
        // modulo 4, half of what the layout makes.
        QimrRect rc;
        rc.left = ((int32_t(std::floor(lo[0])) - 4) & ~3) - shiftLeft;
        rc.top = ((int32_t(std::floor(lo[1])) - 4) & ~3) - shiftLeft;
        rc.right = rc.left + ((int32_t(std::ceil(hi[0])) + 4 - rc.left + 3) & ~3);
        rc.bottom = rc.top + ((int32_t(std::ceil(hi[1])) + 4 - rc.top + 3) & ~3);
        c.rows.assign(size_t(rc.bottom - rc.top), SRMSpan{rc.left, rc.right - 1});
        c.cols.assign(size_t(rc.right - rc.left), SRMSpan{rc.top, rc.bottom - 1});
        scan[size_t(k)] = SRMScanRegion{rc, c.rows.data(), c.cols.data(), nullptr};
    }
    QimrRect rect(int32_t k) const { return scan[size_t(k)].rcRect; }
};

// The scripted face of capture 0: size and place scale with the frame.
HVX_FaceRect scripted_face(const Source& s) {
    const int32_t u = s.W / 64;  // 10 at 640
    return HVX_FaceRect{20 * u, 12 * u, 28 * u - 1, 22 * u - 1};
}

// Whether panorama point (x, y), or one of its neighbours, lies in one of the regions.
bool in_regions(const SRMScanRegion* regs, int32_t n, double x, double y) {
    const int32_t xi = int32_t(std::lround(x)), yi = int32_t(std::lround(y));
    for (int32_t i = 0; i < n; ++i) {
        const SRMScanRegion& r = regs[i];
        if (!r.pRowSpans) continue;
        for (int32_t dy = -1; dy <= 1; ++dy) {
            const int32_t row = yi + dy;
            if (row < r.rcRect.top || row >= r.rcRect.bottom) continue;
            const SRMSpan s = r.pRowSpans[row - r.rcRect.top];
            if (s.a <= s.b && s.a - 1 <= xi && xi <= s.b + 1) return true;
        }
    }
    return false;
}

struct Sweeps : testing::Test {
    void SetUp() override {
        src_ = photo_source();
        if (!src_) GTEST_SKIP() << "photo not available";
    }
    // Capture 0 with the person and captures 1 and 2, its neighbours on either side along the
    // sweep, overlapping the body.
    std::unique_ptr<Sweep> make(bool vert, int32_t shiftLeft) const {
        auto s = std::make_unique<Sweep>(*src_, vert);
        s->set_capture(0, pose(vert, 60, 5, -3), pose(vert, 61.5, 6, -2), shiftLeft);
        s->set_capture(1, pose(vert, 68, 4, -1), pose(vert, 69, 5.5, -2), shiftLeft);
        s->set_capture(2, pose(vert, 52, 6, -4), pose(vert, 53.5, 7, -3), shiftLeft);
        s->face = scripted_face(*src_);
        s->orient = vert ? HVX_ORIENT_90 : HVX_ORIENT_0;
        s->records[0].pSecondFaceResult = &s->faces;
        return s;
    }
    const Source* src_ = nullptr;
};

TEST_F(Sweeps, BodyRegionsCoverTheProjectedFaceAndReachTheFrameEdge) {
    // Per sweep the two sides the body can take: below and above the face, right and left of it.
    const struct {
        bool vert;
        int32_t orient;
        int32_t side;  // +1 towards the frame's last row or column, -1 towards its first
    } cases[] = {{false, HVX_ORIENT_0, 1}, {false, HVX_ORIENT_180, -1}, {true, HVX_ORIENT_90, 1},
                 {true, HVX_ORIENT_270, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.vert ? "vertical" : "horizontal") << " sweep, code " << c.orient);
        const bool vert = c.vert;
        auto s = make(vert, 0);
        s->orient = c.orient;
        ASSERT_EQ(YRN_CalCulateBodyScanRegionForEachImage(s->ctx.get(), s->layout.get()), MERR_NONE);
        const SRMScanRegion* regs = s->layout->apBodyRegions[0];
        const int32_t n = s->layout->ai32BodyRegionCounts[0];
        ASSERT_NE(regs, nullptr);
        ASSERT_EQ(n, vert ? 1 : 2);
        EXPECT_EQ(s->layout->apBodyRegions[1], nullptr);
        const HVX_FaceRect& F = s->face;
        const int32_t W = src_->W, H = src_->H;
        const double f = src_->F;
        const Rotation& G = s->caps[0].G;
        auto in = [&](double x, double y) {
            double px, py;
            to_panorama(G, vert, f, f, W, H, x, y, &px, &py);
            return in_regions(regs, n, px, py);
        };
        // The face's projected rectangle (relative to the scan rect) as the refinement gets it:
        // the bounding box of the four corners.
        const QimrRect fr{F.left, F.top, F.right, F.bottom};
        QimrRect pf{};
        YRN_HJTProjectFaceRect(&pf, s->layout.get(), &fr, 0);
        const QimrRect S = s->rect(0);
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        for (const auto& p : {std::pair{F.left, F.top}, {F.right, F.top}, {F.right, F.bottom}, {F.left, F.bottom}}) {
            double q[2];
            to_panorama(G, vert, f, f, W, H, p.first, p.second, &q[0], &q[1]);
            for (int a = 0; a < 2; ++a) {
                lo[a] = std::min(lo[a], q[a]);
                hi[a] = std::max(hi[a], q[a]);
            }
        }
        EXPECT_NEAR(pf.left + S.left, lo[0], 1.5);
        EXPECT_NEAR(pf.top + S.top, lo[1], 1.5);
        EXPECT_NEAR(pf.right + S.left, hi[0], 1.5);
        EXPECT_NEAR(pf.bottom + S.top, hi[1], 1.5);
        // Horizontal sweep: every face pixel, projected in double precision, lies in the regions
        // (the face is body too), but for the face's last row and column: a region ends before
        // its outline's largest row and column. Vertical: the face's column on the body's side
        // and 8 more, over the face's height and a sixth of it beyond on each end.
        const int32_t d = (F.bottom + 1 - F.top) / 6;
        const int32_t near = c.side > 0 ? F.right : F.left;
        const int32_t x0 = vert ? (c.side > 0 ? near : near - 8) : F.left;
        const int32_t x1 = vert ? (c.side > 0 ? near + 8 : near) : F.right - 1;
        const int32_t y0 = vert ? F.top - d + 1 : F.top, y1 = vert ? F.bottom + d - 1 : F.bottom - 1;
        int64_t missed = 0, checked = 0;
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x, ++checked) missed += !in(x, y);
        EXPECT_GT(checked, 500);
        EXPECT_EQ(missed, 0);
        QimrRect uni = regs[0].rcRect;
        for (int32_t i = 1; i < n; ++i)
            uni = QimrRect{std::min(uni.left, regs[i].rcRect.left), std::min(uni.top, regs[i].rcRect.top),
                           std::max(uni.right, regs[i].rcRect.right), std::max(uni.bottom, regs[i].rcRect.bottom)};
        EXPECT_LE(uni.top, pf.top + S.top);
        EXPECT_GE(uni.bottom, pf.bottom + S.top);
        if (!vert || c.side < 0) {
            EXPECT_LE(uni.left, pf.left + S.left);
        }
        if (!vert || c.side > 0) {
            EXPECT_GE(uni.right, pf.right + S.left);
        }
        // The frame's edge on the body's side (the first or last row or column the clamped rect
        // keeps), projected in double precision, lies in the regions.
        missed = checked = 0;
        if (!vert) {
            const double y = c.side > 0 ? H - 2 : 1;
            for (int32_t x = F.left + 1; x < F.right; ++x, ++checked) missed += !in(x, y);
        } else {
            const double x = c.side > 0 ? W - 2 : 1;
            for (int32_t y = F.top - d + 1; y < F.bottom + d; ++y, ++checked) missed += !in(x, y);
        }
        EXPECT_GT(checked, 30);
        EXPECT_EQ(missed, 0);
        // The side away from the body stays out.
        if (!vert)
            EXPECT_FALSE(in((F.left + F.right) / 2.0, c.side > 0 ? F.top - 6 : F.bottom + 6));
        else
            EXPECT_FALSE(in(c.side > 0 ? F.left - 6 : F.right + 6, (F.top + F.bottom) / 2.0));
    }
}

// Breadth-first city-block distance of every cell to the nearest 0 cell.
std::vector<int32_t> bfs_distance(const int16_t* map, int32_t w, int32_t h) {
    std::vector<int32_t> dist(size_t(w) * h, -1);
    std::deque<int32_t> q;
    for (int32_t i = 0; i < w * h; ++i)
        if (map[i] == 0) {
            dist[size_t(i)] = 0;
            q.push_back(i);
        }
    while (!q.empty()) {
        const int32_t i = q.front();
        q.pop_front();
        const int32_t x = i % w, y = i / w;
        const int32_t nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& p : nb) {
            if (p[0] < 0 || p[0] >= w || p[1] < 0 || p[1] >= h) continue;
            const int32_t j = p[1] * w + p[0];
            if (dist[size_t(j)] >= 0) continue;
            dist[size_t(j)] = dist[size_t(i)] + 1;
            q.push_back(j);
        }
    }
    return dist;
}

struct WeightMap {
    int16_t* map = nullptr;
    int32_t w = 0, h = 0, norm = 0;
};

// The cells the body marks as the render reads the map: cell (cx, cy) holds the panorama pixels
// (left + 2 cx .. + 1, top + 2 cy .. + 1). 1 when the cell's rows and the row below have spans
// holding its columns and one more on each side, 0 when none of them has a span within one pixel
// of them, -1 in between (the edges of a region, where it comes down to rounding).
bool span_of(const SRMScanRegion* regs, int32_t n, int32_t y, int32_t x0, int32_t x1, bool whole) {
    for (int32_t i = 0; i < n; ++i) {
        const SRMScanRegion& r = regs[i];
        if (!r.pRowSpans || y < r.rcRect.top || y >= r.rcRect.bottom) continue;
        const SRMSpan s = r.pRowSpans[y - r.rcRect.top];
        if (s.a > s.b) continue;
        // Cells start strictly right of the region's first half-resolution column.
        if (whole ? s.a <= x0 && x1 <= s.b && x0 >= r.rcRect.left + 2 : x1 >= s.a && x0 <= s.b) return true;
    }
    return false;
}

int32_t body_cell(const SRMScanRegion* regs, int32_t n, const QimrRect& S, int32_t cx, int32_t cy) {
    const int32_t x = S.left + 2 * cx, y = S.top + 2 * cy;
    bool all = true, any = false;
    for (int32_t row = y - 1; row <= y + 2; ++row) {
        all = all && span_of(regs, n, row, x - 1, x + 2, true);
        any = any || span_of(regs, n, row, x - 1, x + 2, false);
    }
    return all ? 1 : any ? -1 : 0;
}

TEST_F(Sweeps, WeightMapIsZeroOnTheBodyAndGrowsByOnePerCellUpToTheCap) {
    for (const bool vert : {false, true}) {
        for (const int32_t shiftLeft : {0, 2}) {
            auto s = make(vert, shiftLeft);
            ASSERT_EQ(YRN_CalCulateBodyScanRegionForEachImage(s->ctx.get(), s->layout.get()), MERR_NONE);
            const SRMScanRegion* regs = s->layout->apBodyRegions[0];
            const int32_t n = s->layout->ai32BodyRegionCounts[0];
            for (const int32_t k : {0, 1, 2}) {
                SCOPED_TRACE(testing::Message() << "vert " << vert << " capture " << k << " rect shifted "
                                                << shiftLeft);
                WeightMap m;
                ASSERT_EQ(YRN_CalculateProjectWeights(s->layout.get(), k, 0, &m.map, &m.w, &m.h, &m.norm,
                                                      s->pool.get()),
                          MERR_NONE);
                const QimrRect S = s->rect(k);
                ASSERT_EQ(m.w, (S.right - S.left) / 2);
                ASSERT_EQ(m.h, (S.bottom - S.top) / 2);
                const std::vector<int32_t> dist = bfs_distance(m.map, m.w, m.h);
                const int32_t D = *std::max_element(dist.begin(), dist.end());
                // Deviation 50: three quarters of the largest distance, at most 300.
                EXPECT_EQ(m.norm, std::min(3 * D / 4, 300));
                EXPECT_GT(m.norm, 20);
                int64_t body = 0, bad = 0, wrongBody = 0;
                for (int32_t cy = 0; cy < m.h; ++cy)
                    for (int32_t cx = 0; cx < m.w; ++cx) {
                        const size_t i = size_t(cy) * m.w + cx;
                        bad += m.map[i] != std::min(dist[i], m.norm);
                        const int32_t want = body_cell(regs, n, S, cx, cy);
                        // The map's first column is never body: cells strictly right of the rect's start.
                        if (want < 0 || cx == 0) continue;
                        body += want;
                        wrongBody += (m.map[i] == 0) != (want == 1);
                    }
                EXPECT_EQ(bad, 0);
                EXPECT_GT(body, 100);
                EXPECT_EQ(wrongBody, 0) << "of " << body << " body cells";
                MMemFree_EX(s->pool.get(), m.map);
            }
        }
    }
}

// The double-precision source position of the blended render: the global position at weight 1,
// the foreground one at 0, linear in between.
struct BlendReference {
    double g[9], fg[9], rho, f, cx, cy;
    int32_t W, H;
    BlendReference(const Sweep& s, int32_t k) {
        for (int i = 0; i < 9; ++i) {
            g[i] = s.records[size_t(k)].ai32FixedRotation[i] / 4096.0;
            fg[i] = s.records[size_t(k)].ai32FixedForegroundRotation[i] / 4096.0;
        }
        rho = std::trunc(s.layout->fRadius * 4096.0) / 4096.0;
        f = std::trunc(s.ctx->fFocalLength * 4096.0) / 4096.0;
        W = s.src.W;
        H = s.src.H;
        cx = (W - 1) / 2.0;
        cy = (H - 1) / 2.0;
    }
    // Panorama rows sit at whole Q12 radians.
    double line_angle(int32_t line) const {
        return double((int64_t(line) << 24) / int64_t(std::trunc(rho * 4096.0))) / 4096.0;
    }
    bool position(const double* m, int32_t x, int32_t y, double* u, double* v) const {
        const double th = line_angle(y);
        const double d[3] = {double(x), rho * std::sin(th), -rho * std::cos(th)};
        const double c0 = m[0] * d[0] + m[3] * d[1] + m[6] * d[2];
        const double c1 = m[1] * d[0] + m[4] * d[1] + m[7] * d[2];
        const double c2 = m[2] * d[0] + m[5] * d[1] + m[8] * d[2];
        if (c2 >= 0) return false;
        *u = cx - f * c0 / c2;
        *v = cy - f * c1 / c2;
        return true;
    }
    double luma(const QimrImage& src, double u, double v) const {
        const int32_t x0 = int32_t(std::floor(u)), y0 = int32_t(std::floor(v));
        const double fx = u - x0, fy = v - y0;
        const uint8_t* p = src.ppu8Plane[0] + ptrdiff_t(y0) * src.pi32Pitch[0] + x0;
        const int32_t pt = src.pi32Pitch[0];
        return (1 - fy) * ((1 - fx) * p[0] + fx * p[1]) + fy * ((1 - fx) * p[pt] + fx * p[pt + 1]);
    }
};

struct Render {
    std::vector<uint8_t> luma, bits, chroma;
    int32_t w = 0, h = 0;
};

Render render_vert(Sweep& s, int32_t k, const int32_t* rotation, const int32_t* foreground) {
    DRML_FrameRecord rec = s.records[size_t(k)];
    std::memcpy(rec.ai32FixedRotation, rotation, sizeof rec.ai32FixedRotation);
    std::memcpy(rec.ai32FixedForegroundRotation, foreground, sizeof rec.ai32FixedForegroundRotation);
    const QimrRect rc = s.rect(k);
    Render r;
    r.w = rc.right - rc.left;
    r.h = rc.bottom - rc.top;
    Block b(rc, s.src.img.u32PixelFormat, false);
    MMBitMask* mask = nullptr;
    EXPECT_EQ(YRN_PMMProject2CylinderVertForMT(b.get(), &mask, &s.src.img, &rec, s.layout.get(), k, 10, 20),
              MERR_NONE);
    EXPECT_TRUE(b.guard_intact());
    if (!mask) return r;
    const Out o{&b.get()->sImage, mask};
    for (int32_t y = 0; y < r.h; ++y)
        for (int32_t x = 0; x < r.w; ++x) {
            r.luma.push_back(o.luma(x, y));
            r.bits.push_back(o.covered(x, y));
            r.chroma.push_back(o.chroma(x, y, 0));
            r.chroma.push_back(o.chroma(x, y, 1));
        }
    return r;
}

TEST_F(Sweeps, VerticalCylinderTurnsFromTheForegroundToTheGlobalRotationAcrossTheMap) {
    for (const int32_t shiftLeft : {0, 2}) {
        auto s = make(true, shiftLeft);
        ASSERT_EQ(YRN_CalCulateBodyScanRegionForEachImage(s->ctx.get(), s->layout.get()), MERR_NONE);
        for (const int32_t k : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "capture " << k << " rect shifted " << shiftLeft);
            const DRML_FrameRecord& rec = s->records[size_t(k)];
            // Without an entry the render follows the global rotation alone; the foreground-only
            // render takes the foreground rotation as its own.
            const Render global = render_vert(*s, k, rec.ai32FixedRotation, rec.ai32FixedForegroundRotation);
            const Render fore = render_vert(*s, k, rec.ai32FixedForegroundRotation, rec.ai32FixedForegroundRotation);
            WeightMap m;
            ASSERT_EQ(YRN_CalculateProjectWeights(s->layout.get(), k, 0, &m.map, &m.w, &m.h, &m.norm, s->pool.get()),
                      MERR_NONE);
            s->ctx->projectWeights.i32Count = 1;
            s->ids[0] = k;
            s->maps[0] = m.map;
            s->norms[0] = m.norm;
            s->widths[0] = m.w;
            s->heights[0] = m.h;
            const Render blend = render_vert(*s, k, rec.ai32FixedRotation, rec.ai32FixedForegroundRotation);
            s->ctx->projectWeights.i32Count = 0;
            ASSERT_EQ(blend.luma.size(), global.luma.size());
            const BlendReference ref(*s, k);
            const QimrRect rc = s->rect(k);
            int64_t atBody = 0, atCap = 0, between = 0, close = 0, differs = 0, wrongEnds = 0;
            for (int32_t dy = 0; dy < blend.h; ++dy)
                for (int32_t dx = 0; dx < blend.w; ++dx) {
                    const size_t i = size_t(dy) * blend.w + dx;
                    const int16_t wgt = m.map[size_t(std::min(dy / 2, m.h - 1)) * m.w + std::min(dx / 2, m.w - 1)];
                    const Render* end = wgt == 0 ? &fore : wgt == m.norm ? &global : nullptr;
                    if (end) {
                        const bool same = blend.bits[i] == end->bits[i] && blend.luma[i] == end->luma[i] &&
                                          blend.chroma[2 * i] == end->chroma[2 * i] &&
                                          blend.chroma[2 * i + 1] == end->chroma[2 * i + 1];
                        wrongEnds += !same;
                        if (blend.bits[i]) ++(wgt == 0 ? atBody : atCap);
                        continue;
                    }
                    if (!blend.bits[i]) continue;
                    double ug, vg, uf, vf;
                    if (!ref.position(ref.g, dx + rc.left, dy + rc.top, &ug, &vg) ||
                        !ref.position(ref.fg, dx + rc.left, dy + rc.top, &uf, &vf))
                        continue;
                    const double t = double(wgt) / m.norm;
                    const double u = t * ug + (1 - t) * uf, v = t * vg + (1 - t) * vf;
                    if (u < 0 || v < 0 || std::floor(u) > ref.W - 2 || std::floor(v) > ref.H - 2) continue;
                    ++between;
                    close += std::fabs(blend.luma[i] - std::round(ref.luma(s->src.img, u, v))) <= 1;
                    differs += global.bits[i] && fore.bits[i] && global.luma[i] != fore.luma[i];
                }
            EXPECT_EQ(wrongEnds, 0);
            const int64_t frame = int64_t(s->src.W) * s->src.H;
            EXPECT_GT(atBody, frame / 200);
            EXPECT_GT(atCap, frame / 400);
            EXPECT_GT(between, frame / 20);
            EXPECT_GE(double(close), 0.999 * double(between)) << close << " of " << between;
            // The two rotations do differ where the blend is in between.
            EXPECT_GT(differs, between / 4);
            s->maps[0] = nullptr;
            MMemFree_EX(s->pool.get(), m.map);
        }
    }
}

// Along the sweep, away from the body, the blend moves monotonically from the foreground rotation
// to the global one: down every map column of the neighbour the weight never drops (the render
// test above shows the source position follows the weight).
TEST_F(Sweeps, BlendWeightGrowsMonotonicallyAwayFromTheBody) {
    auto s = make(true, 0);
    ASSERT_EQ(YRN_CalCulateBodyScanRegionForEachImage(s->ctx.get(), s->layout.get()), MERR_NONE);
    const int32_t k = 1;
    WeightMap m;
    ASSERT_EQ(YRN_CalculateProjectWeights(s->layout.get(), k, 0, &m.map, &m.w, &m.h, &m.norm, s->pool.get()),
              MERR_NONE);
    // The body lies across the top of capture 1 (it sits earlier along the sweep): going down a
    // column from its last body cell the weight never drops and never exceeds the cells counted
    // from that body cell (or the cap).
    int64_t columns = 0, broken = 0, reached = 0;
    for (int32_t cx = 0; cx < m.w; ++cx) {
        int32_t last = -1;
        for (int32_t cy = 0; cy < m.h; ++cy)
            if (m.map[size_t(cy) * m.w + cx] == 0) last = cy;
        if (last < 0 || last + 1 >= m.h) continue;
        ++columns;
        for (int32_t cy = last + 1; cy < m.h; ++cy) {
            const int32_t want = std::min(cy - last, m.norm);
            const int32_t got = m.map[size_t(cy) * m.w + cx];
            // Another body cell nearer along the row may shorten the distance, never lengthen it.
            broken += got > want || got < m.map[size_t(cy - 1) * m.w + cx];
            reached += got >= std::min<int32_t>(m.norm, 40);
        }
    }
    EXPECT_GT(columns, m.w / 8);
    EXPECT_EQ(broken, 0);
    EXPECT_GT(reached, 0);
    MMemFree_EX(s->pool.get(), m.map);
}

}  // namespace
