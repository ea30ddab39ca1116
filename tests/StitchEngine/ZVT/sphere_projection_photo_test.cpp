// Sphere projection of photo frames against a double-precision renderer of the same sphere,
// rotation and focal length, both sweeps, frames turned off the sweep's equator: luma of the covered
// pixels, nothing written past the block's position lines, the position lines left zeroed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/image_mask_block_layout.h"
#include "support/photo_sweep.h"
#include "zvt_compositing.h"
#include "zvt_projection.h"

namespace {

using zvt_test::PhotoSweep;
using zvt_test::Rotation;

constexpr bool kSmall = UINTPTR_MAX == 0xFFFFFFFFu;  // shorter frames under emulation

struct Frame {
    int32_t W, H;
    double F;
    std::vector<uint8_t> nv21;
    QimrImage img{};
};

const Frame* photo_frame() {
    static Frame* f = [] {
        zvt_test::SweepOptions o;
        o.width = kSmall ? 320 : 1280;
        o.height = kSmall ? 180 : 720;
        PhotoSweep sweep(o);
        if (!sweep.ok()) return static_cast<Frame*>(nullptr);
        auto* fr = new Frame{o.width, o.height, sweep.focal(), sweep.render_nv21(zvt_test::camera_rotation(0, 0, 0))};
        const size_t n = size_t(fr->W) * fr->H;
        fr->img = {QIMR_PAF_NV21, fr->W, fr->H, {fr->nv21.data(), fr->nv21.data() + n, nullptr, nullptr},
                   {fr->W, fr->W, 0, 0}};
        return fr;
    }();
    return f;
}

// Panorama coordinates (x, y) of a panorama ray on the sphere of radius rho.
void sphere_coords(const double d[3], double rho, bool vert, double* x, double* y) {
    const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!vert) {
        *y = rho * std::asin(d[1] / n);
        *x = rho * std::atan2(d[0], -d[2]);
    } else {
        *x = rho * std::asin(d[0] / n);
        *y = rho * std::atan2(d[1], -d[2]);
    }
}

struct Reference {
    bool covered = false;
    double luma = 0;
};

// Double-precision sphere renderer: the source position of panorama pixel (x, y), bilinear luma.
Reference reference(const Frame& fr, const Rotation& R, double rho, bool vert, int32_t x, int32_t y) {
    // Angles in the sphere's own Q12 steps (1/4096 rad): the reference measures the rendering, not
    // the angle grid.
    const int64_t r = int64_t(std::trunc(rho * 4096.0));
    auto q12 = [r](int64_t p) { return double(int32_t((p << 24) / r)) / 4096.0; };
    const double a = q12(vert ? x : y), b = q12(vert ? y : x);
    double t[3];
    if (!vert) {
        t[0] = std::cos(a) * std::sin(b);
        t[1] = std::sin(a);
        t[2] = -std::cos(a) * std::cos(b);
    } else {
        t[0] = std::sin(a);
        t[1] = std::cos(a) * std::sin(b);
        t[2] = -std::cos(a) * std::cos(b);
    }
    double c[3];
    for (int i = 0; i < 3; ++i) c[i] = R.m[0 * 3 + i] * t[0] + R.m[1 * 3 + i] * t[1] + R.m[2 * 3 + i] * t[2];
    Reference out;
    if (c[2] >= -1e-9) return out;
    const double sx = (fr.W - 1) / 2.0 - fr.F * c[0] / c[2], sy = (fr.H - 1) / 2.0 - fr.F * c[1] / c[2];
    const double fx0 = std::floor(sx), fy0 = std::floor(sy);
    if (fx0 < 1 || fx0 > fr.W - 3 || fy0 < 1 || fy0 > fr.H - 3) return out;  // well inside only
    const int32_t x0 = int32_t(fx0), y0 = int32_t(fy0);
    const double fx = sx - fx0, fy = sy - fy0;
    const uint8_t* p = fr.nv21.data() + size_t(y0) * fr.W + x0;
    out.luma = (1 - fy) * ((1 - fx) * p[0] + fx * p[1]) + fy * ((1 - fx) * p[fr.W] + fx * p[fr.W + 1]);
    out.covered = true;
    return out;
}

struct Scene {
    DRML_Context ctx{};
    MLMLayoutCtx layout{};
    DRML_FrameRecord rec{};
    std::vector<SRMScanRegion> regions = std::vector<SRMScanRegion>(DRML_MAX_CAPTURES);
    std::vector<SRMSpan> rows, cols;
    std::vector<int16_t> offsetLine;
    double gamma[DRML_MAX_CAPTURES];
};

struct Result {
    double share = 0;  // covered pixels within 2
    double share6 = 0;  // within 6
    double meanAbs = 0;
    int64_t covered = 0;
    bool guard = true, linesZero = true;
};

Result render_and_compare(const Frame& fr, const Rotation& exact, bool vert) {
    Scene s;
    // The renderer gets the rotation in Q12; the reference uses the same entries.
    Rotation R;
    for (int i = 0; i < 9; ++i) R.m[i] = std::trunc(exact.m[i] * 4096.0) / 4096.0;
    const double rho = fr.F;
    s.ctx.fFocalLength = fr.F;
    s.layout.fRadius = rho;
    s.layout.i32Circumference = int32_t(0.5 + 2 * std::numbers::pi * fr.F) & ~3;
    s.layout.pScanRegions = s.regions.data();
    s.layout.pContext = &s.ctx;
    for (double& g : s.gamma) g = 1.0;
    s.ctx.pfGammaValues = s.gamma;
    for (int i = 0; i < 9; ++i) s.rec.ai32FixedRotation[i] = int32_t(std::trunc(R.m[i] * 4096.0));
    // Footprint: the frame's border on the sphere, its bounding rectangle, and the scan lines of
    // the reference's covered set.
    double xmin = 1e18, xmax = -1e18, ymin = 1e18, ymax = -1e18;
    for (int32_t i = 0; i <= 400; ++i) {
        const double u = i / 400.0;
        const double pts[4][2] = {{u * (fr.W - 1), 0}, {u * (fr.W - 1), fr.H - 1.0}, {0, u * (fr.H - 1)}, {fr.W - 1.0, u * (fr.H - 1)}};
        for (const auto& p : pts) {
            const double c[3] = {p[0] - (fr.W - 1) / 2.0, p[1] - (fr.H - 1) / 2.0, -fr.F};
            double d[3];
            for (int r = 0; r < 3; ++r) d[r] = R.m[r * 3] * c[0] + R.m[r * 3 + 1] * c[1] + R.m[r * 3 + 2] * c[2];
            double x, y;
            sphere_coords(d, rho, vert, &x, &y);
            xmin = std::min(xmin, x), xmax = std::max(xmax, x), ymin = std::min(ymin, y), ymax = std::max(ymax, y);
        }
    }
    QimrRect rc{int32_t(std::floor(xmin)) - 2, int32_t(std::floor(ymin)) - 2, int32_t(std::ceil(xmax)) + 3,
                int32_t(std::ceil(ymax)) + 3};
    rc.right += (rc.right - rc.left) & 1;
    rc.bottom += (rc.bottom - rc.top) & 1;
    const int32_t w = rc.right - rc.left, h = rc.bottom - rc.top;
    std::vector<Reference> ref(size_t(w) * h);
    s.rows.assign(size_t(h), SRMSpan{0x7fffffff, int32_t(0x80000001u)});
    s.cols.assign(size_t(w), SRMSpan{0x7fffffff, int32_t(0x80000001u)});
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            Reference& r = ref[size_t(j) * w + i];
            r = reference(fr, R, rho, vert, rc.left + i, rc.top + j);
            // Spans over a slightly wider set than the reference's strict inside.
            if (!r.covered) continue;
            SRMSpan& row = s.rows[size_t(j)];
            row.a = std::min(row.a, rc.left + i);
            row.b = std::max(row.b, rc.left + i);
            SRMSpan& col = s.cols[size_t(i)];
            col.a = std::min(col.a, rc.top + j);
            col.b = std::max(col.b, rc.top + j);
        }
    s.regions[0].rcRect = rc;
    s.regions[0].pRowSpans = s.rows.data();
    s.regions[0].pColSpans = s.cols.data();
    s.offsetLine.assign(size_t(std::max(w, h)), 0);
    s.rec.offsetGrid.pi16Line = s.offsetLine.data();

    const int32_t size = SBMImageAndMaskBlockSizeForSurface(&rc, QIMR_PAF_NV21, vert ? 0 : 1, 2);
    EXPECT_GT(size, 0);
    constexpr size_t kGuard = 64;
    std::vector<uint64_t> storage((size_t(size) + kGuard + 7) / 8, 0xA5A5A5A5A5A5A5A5ull);
    auto* block = reinterpret_cast<SBMImageAndMaskBlock*>(storage.data());
    MMBitMask* mask = nullptr;
    const int32_t res = (vert ? YRN_PMMProject2SphereVertForMT : YRN_PMMProject2SphereHorzForMT)(
        block, &mask, &fr.img, &s.rec, &s.layout, 0, 10, 20);
    EXPECT_EQ(res, MERR_NONE);
    Result out;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(storage.data());
    for (size_t i = size_t(size); i < size_t(size) + kGuard; ++i) out.guard &= bytes[i] == 0xA5;
    const int32_t* lines = reinterpret_cast<const int32_t*>(bytes + zvt::stitch::sbm_position_lines_offset(w, h));
    for (int32_t i = 0; i < 2 * (vert ? h : w); ++i) out.linesZero &= lines[i] == 0;
    if (!mask) return out;
    const QimrImage& im = block->sImage;
    int64_t good = 0, good6 = 0;
    double sumAbs = 0;
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            const Reference& r = ref[size_t(j) * w + i];
            const bool c = (mask->pu8Bits[size_t(j) * mask->i32Pitch + (i >> 3)] >> (i & 7)) & 1;
            if (!c || !r.covered) continue;
            ++out.covered;
            const double e = std::fabs(im.ppu8Plane[0][size_t(j) * im.pi32Pitch[0] + i] - r.luma);
            good += e <= 2.0;
            good6 += e <= 6.0;
            sumAbs += e;
        }
    out.share = out.covered ? double(good) / double(out.covered) : 0;
    out.share6 = out.covered ? double(good6) / double(out.covered) : 0;
    out.meanAbs = out.covered ? sumAbs / double(out.covered) : 0;
    return out;
}

TEST(SphereProjectionPhoto, LumaMatchesDoubleRendererOnBothSweeps) {
    const Frame* fr = photo_frame();
    if (!fr) GTEST_SKIP() << "photograph unavailable";
    for (const bool vert : {false, true})
        for (const double a : {0.0, 30.0, -30.0, 60.0, -60.0}) {
            // The off-equator angle is the pitch of the horizontal sweep, the yaw of the vertical one.
            const Rotation R = vert ? zvt_test::camera_rotation(a, 0, 0) : zvt_test::camera_rotation(10, a, 0);
            const Result r = render_and_compare(*fr, R, vert);
            EXPECT_GT(r.covered, int64_t(fr->W) * fr->H / 2) << vert << " " << a;
            // Measured on the 1280 x 720 frames: 0.90 .. 0.98 within 2, 0.990 .. 0.999 within 6, mean
            // 0.62 .. 0.95 (the luma is truncated, and the photograph changes by 20 and more per pixel,
            // where a few hundredths of a pixel of position make 2).
            EXPECT_GE(r.share, 0.88) << vert << " " << a;
            EXPECT_GE(r.share6, 0.985) << vert << " " << a;
            EXPECT_LE(r.meanAbs, 1.1) << vert << " " << a;
            EXPECT_TRUE(r.guard) << vert << " " << a;
            EXPECT_TRUE(r.linesZero) << vert << " " << a;
            std::printf("sweep %s angle %+.0f: %.4f within 2, %.4f within 6, mean %.3f, of %lld covered pixels\n",
                        vert ? "vert" : "horz", a, r.share, r.share6, r.meanAbs, static_cast<long long>(r.covered));
        }
}

}  // namespace
