// Cylinder projection of photo frames against a double-precision renderer of the same cylinder,
// rotation and focal length: luma, the covered set, the four-pixel groups against the exact path,
// the blend maps at their ends, guard bytes behind the block, and a frame looking nearly straight
// up, whose rays behind the camera must not paint a mirrored copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "cylinder_projection_fixture.h"
#include "support/photo_sweep.h"
#include "support/test_pool.h"

namespace {

using cyl_test::Block;
using cyl_test::Out;
using cyl_test::Scene;
using zvt_test::PhotoSweep;
using zvt_test::Rotation;

// Short frames on the 32-bit target (run under emulation).
constexpr bool kSmall = UINTPTR_MAX == 0xFFFFFFFFu;

// Both images point into the vectors beside them, so a Source is filled in place on the heap and
// not copied afterwards.
struct Source {
    std::vector<uint8_t> nv21, i420;
    QimrImage nv{}, i4{};
    int32_t W = 0, H = 0;
    double F = 0;
};

// Renders one unrotated photo frame per size and keeps it for the whole run. The returned pointer
// stays valid when the cache grows, since the vector moves its unique_ptrs and not the sources. A
// failed sweep returns null and is not cached, so a later call tries again.
const Source* photo_source(int32_t W, int32_t H) {
    static std::vector<std::unique_ptr<Source>> cache;
    for (auto& s : cache)
        if (s->W == W && s->H == H) return s.get();
    zvt_test::SweepOptions o;
    o.width = W;
    o.height = H;
    PhotoSweep sweep(o);
    if (!sweep.ok()) return nullptr;
    auto s = std::make_unique<Source>();
    s->W = W;
    s->H = H;
    s->F = sweep.focal();
    s->nv21 = sweep.render_nv21(zvt_test::camera_rotation(0, 0, 0));
    const size_t n = size_t(W) * H;
    s->i420.resize(n + n / 2);
    std::memcpy(s->i420.data(), s->nv21.data(), n);
    // NV21 stores V before U, while I420 has the whole U plane first. At 1280 x 720, n is 921600
    // and the loop splits 230400 pairs, with U starting at byte 921600 and V at 1152000.
    for (size_t i = 0; i < n / 4; ++i) {
        s->i420[n + i] = s->nv21[n + 2 * i + 1];          // U
        s->i420[n + n / 4 + i] = s->nv21[n + 2 * i];      // V
    }
    s->nv = {QIMR_PAF_NV21, W, H, {s->nv21.data(), s->nv21.data() + n, nullptr, nullptr}, {W, W, 0, 0}};
    s->i4 = {QIMR_PAF_I420, W, H, {s->i420.data(), s->i420.data() + n, s->i420.data() + n + n / 4, nullptr},
             {W, W / 2, W / 2, 0}};
    cache.push_back(std::move(s));
    return cache.back().get();
}

Rotation pose(bool vert, double sweepDeg, double crossDeg, double rollDeg) {
    // Horizontal sweep: about the frame's y axis; vertical: about its x axis.
    if (!vert) return zvt_test::camera_rotation(sweepDeg, crossDeg, rollDeg);
    return zvt_test::multiply(zvt_test::camera_rotation(0, sweepDeg, 0), zvt_test::camera_rotation(crossDeg, 0, rollDeg));
}

// The double-precision renderer: the Q12 rotation, radius and focal length the operation reads.
struct Reference {
    // Values are cut to Q12 before use, so a difference from the operation's output is not just
    // the rounding of its inputs. The centre lies between pixels for even sizes: 639.5 for a width
    // of 1280.
    double m[9], rho, f, cx, cy;
    int32_t W, H;
    bool vert;
    Reference(const Scene& s, const QimrImage& src, bool v) : vert(v) {
        for (int i = 0; i < 9; ++i) m[i] = s.rec->ai32FixedRotation[i] / 4096.0;
        rho = std::trunc(s.layout->fRadius * 4096.0) / 4096.0;
        f = std::trunc(s.ctx->fFocalLength * 4096.0) / 4096.0;
        W = src.i32Width;
        H = src.i32Height;
        cx = (W - 1) / 2.0;
        cy = (H - 1) / 2.0;
    }
    // Panorama lines sit at whole Q12 radians (1/4096 rad, a third of a pixel at this radius): the
    // line's angle is part of the surface, not of the rendering.
    double line_angle(int32_t line) const {
        return double((int64_t(line) << 24) / int64_t(std::trunc(rho * 4096.0))) / 4096.0;
    }
    // Frame position of panorama pixel (x, y); false behind the camera.
    bool position(int32_t x, int32_t y, double* u, double* v, double* depth = nullptr) const {
        double d[3];
        if (vert) {
            const double th = line_angle(y);
            d[0] = x;
            d[1] = rho * std::sin(th);
            d[2] = -rho * std::cos(th);
        } else {
            const double th = line_angle(x);
            d[0] = rho * std::sin(th);
            d[1] = y;
            d[2] = -rho * std::cos(th);
        }
        // This multiplies by the transposed matrix, which for a rotation is the inverse: it takes
        // a panorama direction into the camera, whereas footprint uses the rows to go the other
        // way.
        const double c0 = m[0] * d[0] + m[3] * d[1] + m[6] * d[2];
        const double c1 = m[1] * d[0] + m[4] * d[1] + m[7] * d[2];
        const double c2 = m[2] * d[0] + m[5] * d[1] + m[8] * d[2];
        if (depth) *depth = c2;
        // The camera looks along negative z, so a depth of zero or more is not in front of it.
        // Returning here also avoids dividing by zero; u and v stay untouched, while depth has
        // already been stored.
        if (c2 >= 0) return false;
        *u = cx - f * c0 / c2;
        *v = cy - f * c1 / c2;
        return true;
    }
    // Bilinear sampling needs a right or lower neighbour. With n = 1280, 1278.9 is inside, but
    // 1279.0 is not, although it hits the last pixel exactly.
    static bool inside(double u, int32_t n) { return u >= 0 && std::floor(u) <= n - 2; }
    // Within 1 px of where coverage changes.
    static bool near_edge(double u, int32_t n) { return std::fabs(u) < 1 || std::fabs(u - (n - 1)) < 1; }
    // Both coordinates must have passed inside first, because the sample reads one pixel to the
    // right and one row down.
    double luma(const QimrImage& src, double u, double v) const {
        const int32_t x0 = int32_t(std::floor(u)), y0 = int32_t(std::floor(v));
        const double fx = u - x0, fy = v - y0;
        const uint8_t* p = src.ppu8Plane[0] + ptrdiff_t(y0) * src.pi32Pitch[0] + x0;
        const int32_t pt = src.pi32Pitch[0];
        return (1 - fy) * ((1 - fx) * p[0] + fx * p[1]) + fy * ((1 - fx) * p[pt] + fx * p[pt + 1]);
    }
};

// Panorama rectangle around the frame's footprint: even left and top, sides multiples of 4.
QimrRect footprint(const Reference& r, const Rotation& R) {
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    double centre = 0;
    const int32_t W = r.W, H = r.H;
    // The first pass projects just the frame centre to get a reference angle and breaks out. The
    // second walks the border in steps of 8 pixels and grows the box, measuring angles relative to
    // that centre.
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i <= 2 * (W + H); i += 8) {
            double x, y;
            if (pass == 0) {
                x = (W - 1) / 2.0;
                y = (H - 1) / 2.0;
            } else if (i < W) {
                x = i, y = 0;
            } else if (i < W + H) {
                x = W - 1, y = i - W;
            } else if (i < 2 * W + H) {
                x = 2 * W + H - i, y = H - 1;
            } else {
                x = 0, y = 2 * (W + H) - i;
            }
            // The ray of a frame pixel has depth -f, which matches position: feeding it back there
            // without rotation returns the same x and y.
            const double c[3] = {x - r.cx, y - r.cy, -r.f};
            double d[3];
            for (int k = 0; k < 3; ++k) d[k] = R.m[3 * k] * c[0] + R.m[3 * k + 1] * c[1] + R.m[3 * k + 2] * c[2];
            const double along = r.vert ? std::atan2(d[1], -d[2]) : std::atan2(d[0], -d[2]);
            const double across = r.rho * (r.vert ? d[0] / std::hypot(d[1], d[2]) : d[1] / std::hypot(d[0], d[2]));
            if (pass == 0) {
                centre = along;
                break;
            }
            // Angles are unwrapped to within half a turn of the centre. With the centre at 170
            // degrees, a corner at -175 becomes 185, so a frame lying across the seam does not get
            // a box nearly as wide as the whole cylinder.
            double a = along;
            while (a - centre > std::numbers::pi) a -= 2 * std::numbers::pi;
            while (a - centre < -std::numbers::pi) a += 2 * std::numbers::pi;
            const double p[2] = {r.vert ? across : r.rho * a, r.vert ? r.rho * a : across};
            for (int k = 0; k < 2; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
    }
    QimrRect rc;
    rc.left = int32_t(std::floor(lo[0])) - 4;
    rc.top = int32_t(std::floor(lo[1])) - 4;
    // Clearing the low bit rounds down for negative values too: -7 becomes -8, so the box can only
    // grow to the left and top.
    rc.left &= ~1;
    rc.top &= ~1;
    // The side is rounded up from the already aligned left edge. With left = 10 and a highest
    // point of 1003.2, the width 998 becomes 1000 and right is 1010.
    rc.right = rc.left + ((int32_t(std::ceil(hi[0])) + 4 - rc.left + 3) & ~3);
    rc.bottom = rc.top + ((int32_t(std::ceil(hi[1])) + 4 - rc.top + 3) & ~3);
    return rc;
}

struct Image {
    std::vector<uint8_t> luma, bits;
    std::vector<uint8_t> chroma;  // slot bytes per pixel, both
    int32_t w = 0, h = 0;
    bool guard = true;
    int32_t result = -1;
};

// Renders through either the caller-block or the pool entry point and copies the result pixel by
// pixel, so the Image outlives the block or pool it came from. Both paths fill the vectors in the
// same row order, which lets tests compare them directly.
Image run(Scene& s, const QimrImage& src, bool vert, bool forMT) {
    Image im;
    const QimrRect rc = s.rect();
    im.w = rc.right - rc.left;
    im.h = rc.bottom - rc.top;
    Out o;
    if (forMT) {
        Block b(rc, src.u32PixelFormat, !vert);
        MMBitMask* mask = nullptr;
        im.result = (vert ? YRN_PMMProject2CylinderVertForMT : YRN_PMMProject2CylinderHorzForMT)(
            b.get(), &mask, &src, s.rec.get(), s.layout.get(), s.k, 10, 20);
        o = {&b.get()->sImage, mask};
        for (int32_t y = 0; y < im.h; ++y)
            for (int32_t x = 0; x < im.w; ++x) {
                im.luma.push_back(o.luma(x, y));
                im.bits.push_back(o.covered(x, y));
                im.chroma.push_back(o.chroma(x, y, 0));
                im.chroma.push_back(o.chroma(x, y, 1));
            }
        im.guard = b.guard_intact();
        return im;
    }
    // The pool allows two bytes per pixel for the image, a mask row of w / 8 + 8 bytes, and 64 KiB
    // on top. For 1000 x 800 that is 1600000 + 106400 + 65536 bytes.
    const size_t bytes = size_t(im.w) * im.h * 2 + (size_t(im.w) / 8 + 8) * im.h + (1 << 16);
    zvt_test::TestPool pool{uint32_t(bytes)};
    s.ctx->pEnginePool = pool.get();
    QimrImage* out = nullptr;
    MMBitMask* mask = nullptr;
    im.result = (vert ? YRN_PMMProject2CylinderVert : YRN_PMMProject2CylinderHorz)(
        &out, &mask, &src, s.rec.get(), s.layout.get(), s.k, 10, 20);
    // After a failure the vectors stay empty and guard stays true, so callers have to check result
    // before indexing pixels.
    if (im.result == 0) {
        o = {out, mask};
        for (int32_t y = 0; y < im.h; ++y)
            for (int32_t x = 0; x < im.w; ++x) {
                im.luma.push_back(o.luma(x, y));
                im.bits.push_back(o.covered(x, y));
                im.chroma.push_back(o.chroma(x, y, 0));
                im.chroma.push_back(o.chroma(x, y, 1));
            }
        // The pixels are released before the image struct and the mask's contents before the mask
        // struct, since each inner pointer is read from the outer object.
        MMemFree_EX(pool.get(), out->ppu8Plane[0]);
        MMemFree_EX(pool.get(), out);
        YRN_MMReleaseMask(pool.get(), mask);
        MMemFree_EX(pool.get(), mask);
    }
    // The pool is a local that ends with this function, so the context must not keep pointing at
    // it.
    s.ctx->pEnginePool = nullptr;
    return im;
}

// The radius is chosen so that the circumference is a multiple of 4: a focal length of 1000 gives
// 6283, cut to 6280, and a radius of about 999.49. The rotation must be set before Reference is
// built, because Reference copies it, and the rectangle comes last because it depends on both.
std::unique_ptr<Scene> make_scene(const Source& src, const Rotation& R, bool vert) {
    const double circumference = double(int32_t(0.5 + 2 * std::numbers::pi * src.F) & ~3);
    auto s = std::make_unique<Scene>(src.F, circumference / (2 * std::numbers::pi));
    s->set_rotation(R.m, s->rec->ai32FixedRotation);
    const Reference ref(*s, src.nv, vert);
    s->set_rect(footprint(ref, R));
    return s;
}

// Disagreements about coverage are counted just where they are clear of the frame's edge; close
// counts the shared pixels whose luma is within one level.
struct Compare {
    int64_t both = 0, close = 0, onlyOurs = 0, onlyRef = 0;
};

Compare compare(const Scene& s, const QimrImage& src, bool vert, const Image& im, int32_t offset) {
    Compare c;
    const Reference ref(s, src, vert);
    const QimrRect rc = s.rect();
    for (int32_t dy = 0; dy < im.h; ++dy)
        for (int32_t dx = 0; dx < im.w; ++dx) {
            double u = 0, v = 0;
            const bool front = ref.position(dx + rc.left, dy + rc.top, &u, &v);
            const bool in = front && Reference::inside(u, ref.W) && Reference::inside(v, ref.H);
            const bool ours = im.bits[size_t(dy) * im.w + dx] != 0;
            // A pixel behind the camera is not an edge pixel, so painting one counts in onlyOurs
            // and is not excused as rounding.
            const bool edge = front && (Reference::near_edge(u, ref.W) || Reference::near_edge(v, ref.H));
            if (ours != in) {
                if (!edge) ++(ours ? c.onlyOurs : c.onlyRef);
                continue;
            }
            if (!in) continue;
            ++c.both;
            // The offset is added to the rounded sample and the sum is then clamped: 254.6 with
            // offset 3 goes to 258 and ends at 255.
            const double want = std::clamp(std::round(ref.luma(src, u, v)) + offset, 0.0, 255.0);
            c.close += std::fabs(im.luma[size_t(dy) * im.w + dx] - want) <= 1;
        }
    return c;
}

class CylinderProjectionPhoto : public testing::Test {
protected:
    void SetUp() override {
        src_ = photo_source(kSmall ? 320 : 1280, kSmall ? 180 : 720);
        if (!src_) GTEST_SKIP() << "photo not available";
    }
    const Source* src_ = nullptr;
};

TEST_F(CylinderProjectionPhoto, MatchesTheDoubleRendererInBothSweeps) {
    const struct {
        double sweep, cross, roll;
        int32_t offset;
    } poses[] = {{0, 0, 0, 0}, {95, 20, -10, 3}, {190, -20, 10, 0}, {341, 8, 4, -2}};
    for (const bool vert : {false, true}) {
        for (const auto& p : poses) {
            const Rotation R = pose(vert, p.sweep, p.cross, p.roll);
            for (const QimrImage* src : {&src_->nv, &src_->i4}) {
                auto s = make_scene(*src_, R, vert);
                s->rec->i32LumaOffset = p.offset;
                for (const bool forMT : {true, false}) {
                    if (!forMT && src == &src_->i4) continue;  // the same exact path as ForMT
                    SCOPED_TRACE(testing::Message() << "vert " << vert << " sweep " << p.sweep << " fmt "
                                                    << src->u32PixelFormat << " forMT " << forMT);
                    const Image im = run(*s, *src, vert, forMT);
                    ASSERT_EQ(im.result, 0);
                    EXPECT_TRUE(im.guard);
                    const Compare c = compare(*s, *src, vert, im, p.offset);
                    // At least 85 percent of the frame's pixel count must be covered by both,
                    // 783360 for 1280 x 720. Without this floor a nearly empty render could pass
                    // the ratio below.
                    EXPECT_GT(c.both, int64_t(src->i32Width) * src->i32Height * 17 / 20);
                    EXPECT_GE(double(c.close), 0.999 * double(c.both)) << c.close << " of " << c.both;
                    EXPECT_EQ(c.onlyOurs, 0);
                    EXPECT_EQ(c.onlyRef, 0);
                }
            }
        }
    }
}

TEST_F(CylinderProjectionPhoto, GroupsAgreeWithTheExactPath) {
    for (const bool vert : {false, true}) {
        auto s = make_scene(*src_, pose(vert, 30, -12, 7), vert);
        const Image a = run(*s, src_->nv, vert, true);
        const Image b = run(*s, src_->nv, vert, false);
        ASSERT_EQ(a.result, 0);
        ASSERT_EQ(b.result, 0);
        const Reference ref(*s, src_->nv, vert);
        const QimrRect rc = s->rect();
        int64_t both = 0;
        for (int32_t dy = 0; dy < a.h; ++dy)
            for (int32_t dx = 0; dx < a.w; ++dx) {
                const size_t i = size_t(dy) * a.w + dx;
                // The two paths may differ in coverage within a pixel of the frame's edge.
                // Position must succeed first, as u and v carry no meaning for a ray behind the
                // camera.
                if (a.bits[i] != b.bits[i]) {
                    double u = 0, v = 0;
                    ASSERT_TRUE(ref.position(dx + rc.left, dy + rc.top, &u, &v));
                    ASSERT_TRUE(Reference::near_edge(u, ref.W) || Reference::near_edge(v, ref.H)) << dx << " " << dy;
                    continue;
                }
                if (!a.bits[i]) continue;
                ++both;
                ASSERT_LE(std::abs(int32_t(a.luma[i]) - int32_t(b.luma[i])), 1) << dx << " " << dy;
            }
        EXPECT_GT(both, 0);
    }
}

TEST_F(CylinderProjectionPhoto, BlendMapsAtTheirEnds) {
    const Rotation R = pose(true, 60, 5, -3);
    const Rotation G = pose(true, 61.5, 6, -2);
    auto own = make_scene(*src_, R, true);
    auto fg = make_scene(*src_, R, true);
    // The foreground rotation goes into the main slot here while the rectangle still comes from R,
    // so the pixels of both reference renders line up with the blended one.
    fg->set_rotation(G.m, fg->rec->ai32FixedRotation);
    const Image ownIm = run(*own, src_->nv, true, true);
    const Image fgIm = run(*fg, src_->nv, true, true);
    const QimrRect rc = own->rect();
    // The maps have half the resolution of the rectangle, one weight for 2 x 2 pixels; footprint
    // makes the sides multiples of 4, so the halves are exact.
    const int32_t mw = (rc.right - rc.left) / 2, mh = (rc.bottom - rc.top) / 2;
    std::vector<int16_t> full(size_t(mw) * mh, 37), zero(size_t(mw) * mh, 0);
    for (auto* map : {&full, &zero}) {
        auto s = make_scene(*src_, R, true);
        s->set_rotation(G.m, s->rec->ai32FixedForegroundRotation);
        s->add_weights(s->k, map->data(), mw, mh, 37);
        const Image im = run(*s, src_->nv, true, true);
        // A weight equal to the norm of 37 has to give the frame's own rotation byte for byte, and
        // a weight of zero the foreground rotation, in coverage and chroma as well as luma.
        const Image& want = map == &full ? ownIm : fgIm;
        EXPECT_EQ(im.bits, want.bits);
        EXPECT_EQ(im.luma, want.luma);
        EXPECT_EQ(im.chroma, want.chroma);
    }
}

// The camera looks 80 degrees up: its footprint runs all round the cylinder, and the rays opposite
// the frame pass behind the camera.
TEST_F(CylinderProjectionPhoto, NoMirroredCopyOfAFrameLookingUp) {
    const Source* small = photo_source(kSmall ? 160 : 320, kSmall ? 90 : 180);
    ASSERT_NE(small, nullptr);
    const Rotation R = zvt_test::camera_rotation(0, -80, 0);
    for (const bool mirrorSide : {false, true}) {
        auto s = make_scene(*small, R, false);
        const double rho = s->layout->fRadius;
        // Rounding comes before the mask because the radius was derived by dividing by 2 pi: a
        // product a hair under 6280 would otherwise be cut to 6276.
        const int32_t circ = int32_t(std::lround(2 * std::numbers::pi * rho)) & ~3;
        // The frame's own band above the horizon, and the band below it where the rays behind the
        // camera would land on the frame's mirror image.
        const int32_t top = (mirrorSide ? int32_t(1.5 * rho) : int32_t(-6 * rho)) & ~1;
        // This replaces the footprint with a full turn of the cylinder. For a radius of 300 the
        // bands run from row -1800 to -452 and, on the mirror side, from 450 to 1798.
        s->set_rect({0, top, circ, top + (int32_t(4.5 * rho) & ~3)});
        for (const bool forMT : {true, false}) {
            const Image im = run(*s, small->nv, false, forMT);
            ASSERT_EQ(im.result, 0);
            const Reference ref(*s, small->nv, false);
            const QimrRect rc = s->rect();
            int64_t covered = 0, behind = 0, wrong = 0;
            for (int32_t dy = 0; dy < im.h; ++dy)
                for (int32_t dx = 0; dx < im.w; ++dx) {
                    if (!im.bits[size_t(dy) * im.w + dx]) continue;
                    ++covered;
                    double u = 0, v = 0, depth = 0;
                    if (!ref.position(dx + rc.left, dy + rc.top, &u, &v, &depth)) {
                        ++behind;
                        continue;
                    }
                    // One pixel of slack around the frame allows for edge rounding; a covered
                    // pixel that maps farther out counts as wrong.
                    wrong += !(u > -1 && u < ref.W && v > -1 && v < ref.H);
                }
            if (mirrorSide) {
                EXPECT_EQ(covered, 0) << forMT;
            } else {
                // The frame's own band must show at least a quarter of the frame's pixel count,
                // 14400 for 320 x 180, so that the zero counts below are not met by an empty
                // render.
                EXPECT_GT(covered, int64_t(small->W) * small->H / 4) << forMT;
            }
            EXPECT_EQ(behind, 0) << forMT;
            EXPECT_EQ(wrong, 0) << forMT;
        }
    }
}

}  // namespace
