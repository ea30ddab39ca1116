// Cylinder projection of one frame, on small scenes whose source positions are known exactly: the
// coverage rule at the frame's edges, luma with its clamped offset, nearest-pair chroma of every
// format, the four-pixel groups against the exact path, the blend of two rotations, progress, the
// calling order of the layout, and the rays the literal arithmetic would misplace.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cylinder_projection_fixture.h"
#include "support/test_pool.h"

namespace {

using cyl_test::Block;
using cyl_test::Frame;
using cyl_test::Out;
using cyl_test::Scene;

constexpr int32_t kW = 16, kH = 12;
constexpr SRMSpan kEmptySpan{0x7fffffff, static_cast<int32_t>(0x80000001u)};

uint8_t grad_luma(int32_t x, int32_t y) { return uint8_t(10 * x + y); }
uint8_t grad_chroma(int32_t x, int32_t y, int c) { return uint8_t((c ? 150 : 20) + (x >> 1) + 10 * (y >> 1)); }

Frame grad_frame(uint32_t fmt, int32_t pad = 6) { return cyl_test::make_frame(fmt, kW, kH, pad, grad_luma, grad_chroma); }

const uint32_t kFormats[] = {QIMR_PAF_NV12, QIMR_PAF_NV21, QIMR_PAF_I420, QIMR_PAF_YUYV, QIMR_PAF_YVYU};

// Runs one of the four operations; plain results are copied out and freed.
struct Render {
    std::vector<uint8_t> luma, c0, c1, bits;
    int32_t w = 0, h = 0, result = -1;
    bool guard = true;
    bool covered(int32_t dx, int32_t dy) const { return bits[size_t(dy) * w + dx] != 0; }
};

enum Op { kVertForMT, kHorzForMT, kVert, kHorz };

Render render(Scene& s, const QimrImage& src, Op op, int32_t start = 10, int32_t end = 20) {
    Render r;
    const QimrRect rc = s.rect();
    r.w = rc.right - rc.left;
    r.h = rc.bottom - rc.top;
    Out o;
    zvt_test::TestPool pool(1 << 22);
    s.ctx->pEnginePool = pool.get();
    std::unique_ptr<Block> block;
    QimrImage* im = nullptr;
    MMBitMask* mask = nullptr;
    if (op == kVertForMT || op == kHorzForMT) {
        block = std::make_unique<Block>(rc, src.u32PixelFormat, op == kHorzForMT);
        r.result = (op == kVertForMT ? YRN_PMMProject2CylinderVertForMT : YRN_PMMProject2CylinderHorzForMT)(
            block->get(), &mask, &src, s.rec.get(), s.layout.get(), s.k, start, end);
        im = &block->get()->sImage;
    } else {
        r.result = (op == kVert ? YRN_PMMProject2CylinderVert : YRN_PMMProject2CylinderHorz)(
            &im, &mask, &src, s.rec.get(), s.layout.get(), s.k, start, end);
    }
    if (mask && im) {
        o.img = im;
        o.mask = mask;
        for (int32_t y = 0; y < r.h; ++y)
            for (int32_t x = 0; x < r.w; ++x) {
                r.luma.push_back(o.luma(x, y));
                r.c0.push_back(o.chroma(x, y, 0));
                r.c1.push_back(o.chroma(x, y, 1));
                r.bits.push_back(o.covered(x, y));
            }
    }
    if (block) r.guard = block->guard_intact();
    if (op == kVert || op == kHorz) {
        if (im) {
            MMemFree_EX(pool.get(), im->ppu8Plane[0]);
            MMemFree_EX(pool.get(), im);
        }
        if (mask) {
            YRN_MMReleaseMask(pool.get(), mask);
            MMemFree_EX(pool.get(), mask);
        }
        EXPECT_TRUE(pool.all_free());
    }
    s.ctx->pEnginePool = nullptr;
    return r;
}

bool same(const Render& a, const Render& b) {
    return a.result == b.result && a.luma == b.luma && a.c0 == b.c0 && a.c1 == b.c1 && a.bits == b.bits;
}

// Focal length equal to the radius: on line 0 panorama pixel u lands on the frame at centre + u
// along the line, and at the centre across it.
struct LineScene : Scene {
    explicit LineScene(bool vert) : Scene(100.0, 100.0) {
        if (vert) {
            set_rect({-8, 0, 12, 2});
            rows[1] = kEmptySpan;
        } else {
            set_rect({0, -8, 2, 12});
            cols[1] = kEmptySpan;
        }
    }
};

TEST(CylinderProjection, EdgesLumaOffsetAndChromaOfEveryFormat) {
    for (const bool vert : {true, false}) {
        for (const uint32_t fmt : kFormats) {
            const Frame src = grad_frame(fmt);
            for (const int32_t offset : {0, 7, -300, 300}) {
                LineScene s(vert);
                s.rec->i32LumaOffset = offset;
                for (const Op op : vert ? std::vector<Op>{kVertForMT, kVert} : std::vector<Op>{kHorzForMT, kHorz}) {
                    SCOPED_TRACE(testing::Message() << "vert " << vert << " fmt " << std::hex << fmt << std::dec
                                                    << " offset " << offset << " op " << op);
                    const Render r = render(s, src.img, op);
                    ASSERT_EQ(r.result, 0);
                    ASSERT_TRUE(r.guard);
                    for (int32_t u = -8; u < 12; ++u) {
                        const int32_t dx = vert ? u + 8 : 0, dy = vert ? 0 : u + 8;
                        const size_t i = size_t(dy) * r.w + dx;
                        // Source positions 7.5 + u across the width, 5.5 + u down the height.
                        const int32_t x0 = vert ? 7 + u : 7, y0 = vert ? 5 : 5 + u;
                        const bool in = vert ? (u >= -7 && u <= 7) : (u >= -5 && u <= 5);
                        EXPECT_EQ(r.covered(dx, dy), in) << u;
                        const bool packed = fmt == QIMR_PAF_YUYV || fmt == QIMR_PAF_YVYU;
                        if (!in) {
                            EXPECT_EQ(r.luma[i], 0) << u;
                            if (packed) {
                                EXPECT_EQ(r.c0[i], 128) << u;
                            }
                            continue;
                        }
                        const int32_t v = 10 * x0 + y0 + 5 + offset;
                        EXPECT_EQ(r.luma[i], v < 0 ? 0 : (v > 255 ? 255 : v)) << u;
                        if (packed) {
                            EXPECT_EQ(r.c0[i], grad_chroma(x0, y0, dx & 1)) << u;
                        }
                    }
                    // Nearest pair: of two covered pixels sharing a slot the second one decides; a slot
                    // with neither keeps 128.
                    if (fmt == QIMR_PAF_NV12 || fmt == QIMR_PAF_NV21 || fmt == QIMR_PAF_I420) {
                        for (int32_t u = -8; u < 12; u += 2) {
                            const int32_t dx = vert ? u + 8 : 0, dy = vert ? 0 : u + 8;
                            const size_t i = size_t(dy) * r.w + dx;
                            const int32_t second = u + 1;
                            const bool in2 = vert ? (second >= -7 && second <= 7) : (second >= -5 && second <= 5);
                            const bool in1 = vert ? (u >= -7 && u <= 7) : (u >= -5 && u <= 5);
                            const int32_t x0 = vert ? 7 + (in2 ? second : u) : 7, y0 = vert ? 5 : 5 + (in2 ? second : u);
                            if (!in1 && !in2) {
                                EXPECT_EQ(r.c0[i], 128) << u;
                                EXPECT_EQ(r.c1[i], 128) << u;
                            } else {
                                EXPECT_EQ(r.c0[i], grad_chroma(x0, y0, 0)) << u;
                                EXPECT_EQ(r.c1[i], grad_chroma(x0, y0, 1)) << u;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Rotation about the cylinder axis by a small angle with a fractional focal length: the groups'
// single-precision quotients then differ from the exact ones in the last bits.
struct SpanScene : Scene {
    explicit SpanScene(bool vert, const std::vector<int32_t>& lengths) : Scene(123.37, 97.61) {
        const double c = std::cos(0.05), sn = std::sin(0.05), cr = std::cos(0.03), sr = std::sin(0.03);
        // Y(0.05) X(0.03): a turn about both axes, so both quotients vary along a span.
        const double m[9] = {c, sn * sr, sn * cr, 0, cr, -sr, -sn, c * sr, c * cr};
        set_rotation(m, rec->ai32FixedRotation);
        const int32_t n = int32_t(lengths.size()) * 2;
        if (vert) {
            set_rect({-10, -n / 2, 10, n - n / 2});
            for (size_t j = 0; j < rows.size(); ++j) rows[j] = {-4, -4 + lengths[j / 2] - 1};
        } else {
            set_rect({-n / 2, -10, n - n / 2, 10});
            for (size_t j = 0; j < cols.size(); ++j) cols[j] = {-4, -4 + lengths[j / 2] - 1};
        }
    }
};

TEST(CylinderProjection, GroupsOfFourAgainstTheExactPath) {
    const Frame src = cyl_test::make_frame(
        QIMR_PAF_NV21, 40, 30, 0, [](int32_t x, int32_t y) { return uint8_t(37 * x + 91 * y + (x * y) % 7); },
        grad_chroma);
    for (const bool vert : {true, false}) {
        // Spans of up to four pixels go through the exact tail alone.
        SpanScene a(vert, {1, 2, 3, 4});
        const Render fa = render(a, src.img, vert ? kVertForMT : kHorzForMT);
        const Render pa = render(a, src.img, vert ? kVert : kHorz);
        EXPECT_TRUE(same(fa, pa)) << vert;
        int32_t covered = 0;
        for (uint8_t b : fa.bits) covered += b;
        EXPECT_EQ(covered, 2 * (1 + 2 + 3 + 4));
        // Five: one group and one tail pixel; nine: two groups and one; longer spans within 1.
        SpanScene b(vert, {5, 9, 13});
        const Render fb = render(b, src.img, vert ? kVertForMT : kHorzForMT);
        const Render pb = render(b, src.img, vert ? kVert : kHorz);
        ASSERT_EQ(fb.bits, pb.bits);
        for (size_t i = 0; i < fb.luma.size(); ++i) {
            EXPECT_LE(std::abs(int32_t(fb.luma[i]) - int32_t(pb.luma[i])), 1) << i;
        }
        // The tail pixel of each span is exact.
        const int32_t lines = int32_t(vert ? b.rows.size() : b.cols.size());
        for (int32_t j = 0; j < lines; ++j) {
            const int32_t len = j / 2 == 0 ? 5 : (j / 2 == 1 ? 9 : 13);
            const int32_t along = 6 + len - 1;  // spans start at -4, the rectangle at -10
            const size_t i = vert ? size_t(j) * fb.w + along : size_t(along) * fb.w + j;
            EXPECT_EQ(fb.luma[i], pb.luma[i]) << j;
            EXPECT_TRUE(fb.bits[i]) << j;
        }
    }
}

// Weight maps: t = map / norm on half-resolution cells, last row and column repeated.
TEST(CylinderProjection, BlendOfTwoRotationsByTheWeightMap) {
    const Frame src = cyl_test::make_frame(
        QIMR_PAF_NV12, 64, 48, 2, [](int32_t x, int32_t y) { return uint8_t(5 * x + 3 * y); }, grad_chroma);
    auto scene = [] {
        auto s = std::make_unique<Scene>(60.0, 55.0);
        const double c = std::cos(0.02), sn = std::sin(0.02);
        const double m[9] = {1, 0, 0, 0, c, -sn, 0, sn, c};
        const double g[9] = {c, 0, sn, 0, 1, 0, -sn, 0, c};
        s->set_rotation(m, s->rec->ai32FixedRotation);
        s->set_rotation(g, s->rec->ai32FixedForegroundRotation);
        s->set_rect({-24, -16, 24, 16});
        return s;
    };
    auto base = scene();
    const Render own = render(*base, src.img, kVertForMT);
    auto fgs = scene();
    std::memcpy(fgs->rec->ai32FixedRotation, fgs->rec->ai32FixedForegroundRotation, sizeof(int32_t) * 9);
    const Render fg = render(*fgs, src.img, kVertForMT);
    ASSERT_NE(own.luma, fg.luma);

    int16_t full[24 * 16], zero[24 * 16] = {};
    for (int16_t& v : full) v = 9;
    int16_t empty[1] = {9};
    const struct {
        int16_t* map;
        int32_t w, h, norm;
        const Render* want;
    } cases[] = {
        {full, 24, 16, 9, &own},  {zero, 24, 16, 9, &fg},     {full, 24, 16, 0, &own}, {zero, 24, 16, 0, &own},
        {nullptr, 24, 16, 9, &own}, {empty, 0, 16, 9, &own}, {empty, 24, 0, 9, &own},
    };
    for (const auto& c : cases) {
        auto s = scene();
        s->add_weights(s->k + 1, zero, 24, 16, 9);  // another frame's entry is not read
        s->add_weights(s->k, c.map, c.w, c.h, c.norm);
        s->add_weights(s->k, zero, 24, 16, 9);  // only the first entry of the frame counts
        const Render r = render(*s, src.img, kVertForMT);
        EXPECT_TRUE(same(r, *c.want)) << (c.map == full) << " " << c.w << " " << c.h << " " << c.norm;
    }
    // A 3 x 2 map over 24 x 16 cells: cells beyond it take its last column and row.
    int16_t small[6] = {9, 0, 9, 0, 9, 0};
    auto s = scene();
    s->add_weights(s->k, small, 3, 2, 9);
    const Render r = render(*s, src.img, kVertForMT);
    for (int32_t dy = 0; dy < r.h; ++dy)
        for (int32_t dx = 0; dx < r.w; ++dx) {
            const int16_t t = small[std::min(dy >> 1, 1) * 3 + std::min(dx >> 1, 2)];
            const Render& want = t ? own : fg;
            const size_t i = size_t(dy) * r.w + dx;
            ASSERT_EQ(r.bits[i], want.bits[i]) << dx << " " << dy;
            ASSERT_EQ(r.luma[i], want.luma[i]) << dx << " " << dy;
            ASSERT_EQ(r.c0[i], want.c0[i]) << dx << " " << dy;
        }
    // The other operations render the frame's own rotation alone.
    auto h = scene();
    h->add_weights(h->k, zero, 24, 16, 9);
    EXPECT_TRUE(same(render(*h, src.img, kVert), render(*base, src.img, kVert)));
}

TEST(CylinderProjection, PlainOperationsReportProgress) {
    struct Log {
        std::vector<int32_t> values;
        int32_t stopAt = -1, answer = 0;
    };
    auto cb = [](int32_t v, void* u) -> int32_t {
        Log* l = static_cast<Log*>(u);
        l->values.push_back(v);
        return v == l->stopAt ? l->answer : 0;
    };
    for (const bool vert : {true, false}) {
        for (const uint32_t fmt : {QIMR_PAF_YUYV, QIMR_PAF_NV21}) {
            const Frame src = grad_frame(fmt);
            Scene s(100.0, 100.0);
            const bool nv = fmt == QIMR_PAF_NV21;
            // Five lines (ten for the 4:2:0 format, which needs even sides).
            const int32_t lines = nv ? 10 : 5;
            s.set_rect(vert ? QimrRect{-4, 0, 4, lines} : QimrRect{0, -4, lines, 4});
            Log log;
            s.ctx->fnProgress = cb;
            s.ctx->pUserData = &log;
            const Render r = render(s, src.img, vert ? kVert : kHorz, 10, 20);
            EXPECT_EQ(r.result, 0);
            const std::vector<int32_t> want5 = {10, 10, 12, 14, 16, 18, 20};
            const std::vector<int32_t> want10 = {10, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
            EXPECT_EQ(log.values, nv ? want10 : want5);
            // A non-zero answer stops at once.
            log = Log{{}, 14, 77};
            EXPECT_EQ(render(s, src.img, vert ? kVert : kHorz, 10, 20).result, 77);
            EXPECT_EQ(log.values.back(), 14);
            log = Log{{}, 10, 5};
            EXPECT_EQ(render(s, src.img, vert ? kVert : kHorz, 10, 20).result, 5);
            EXPECT_EQ(log.values.size(), 1u);
            // The last report's answer, except the horizontal NV12/NV21 operation.
            log = Log{{}, 20, 9};
            EXPECT_EQ(render(s, src.img, vert ? kVert : kHorz, 10, 20).result, (!vert && nv) ? 0 : 9);
            // 0 and 100 are never reported.
            log = Log{};
            render(s, src.img, vert ? kVert : kHorz, 0, 100);
            for (int32_t v : log.values) EXPECT_TRUE(v != 0 && v != 100) << v;
            EXPECT_FALSE(log.values.empty());
            // The ForMT operations report nothing.
            log = Log{};
            render(s, src.img, vert ? kVertForMT : kHorzForMT, 10, 20);
            EXPECT_TRUE(log.values.empty());
        }
    }
}

TEST(CylinderProjection, FormatAndLayoutCodesComeBeforeAnyPixel) {
    const Frame grey = cyl_test::make_frame(QIMR_PAF_NV21, kW, kH, 0, grad_luma, grad_chroma);
    QimrImage g = grey.img;
    g.u32PixelFormat = QIMR_PAF_GRAY;
    for (const bool vert : {true, false}) {
        LineScene s(vert);
        Block b(s.rect(), QIMR_PAF_NV21, !vert);
        MMBitMask* mask = reinterpret_cast<MMBitMask*>(uintptr_t(0x10));
        auto forMT = vert ? YRN_PMMProject2CylinderVertForMT : YRN_PMMProject2CylinderHorzForMT;
        auto plain = vert ? YRN_PMMProject2CylinderVert : YRN_PMMProject2CylinderHorz;
        EXPECT_EQ(forMT(b.get(), &mask, &g, s.rec.get(), s.layout.get(), s.k, 10, 20), MERR_NONE);
        EXPECT_EQ(mask, reinterpret_cast<MMBitMask*>(uintptr_t(0x10)));
        for (size_t i = 0; i < b.size; ++i) ASSERT_EQ(b.bytes()[i], 0xA5) << i;
        QimrImage* im = nullptr;
        int32_t calls = 0;
        s.ctx->fnProgress = [](int32_t, void* u) -> int32_t { return ++*static_cast<int32_t*>(u), 0; };
        s.ctx->pUserData = &calls;
        EXPECT_EQ(plain(&im, &mask, &g, s.rec.get(), s.layout.get(), s.k, 10, 20), MERR_NONE);
        EXPECT_EQ(im, nullptr);
        EXPECT_EQ(calls, 0);
        // An empty rectangle: the layout's 4.
        s.set_rect({0, 0, 0, 4});
        EXPECT_EQ(forMT(b.get(), &mask, &grey.img, s.rec.get(), s.layout.get(), s.k, 10, 20), MERR_NO_MEMORY);
        zvt_test::TestPool pool(1 << 16);
        s.ctx->pEnginePool = pool.get();
        EXPECT_EQ(plain(&im, &mask, &grey.img, s.rec.get(), s.layout.get(), s.k, 10, 20), MERR_NO_MEMORY);
        EXPECT_EQ(calls, 1);  // the start only
        // Odd sides of a 4:2:0 format are refused by the layout before anything is drawn.
        s.set_rect({0, 0, 6, 3});
        EXPECT_EQ(forMT(b.get(), &mask, &grey.img, s.rec.get(), s.layout.get(), s.k, 10, 20), MERR_INVALID_PARAM);
        // No memory in the pool.
        zvt_test::TestPool tiny(256);
        s.ctx->pEnginePool = tiny.get();
        s.set_rect({0, 0, 64, 64});
        EXPECT_EQ(plain(&im, &mask, &grey.img, s.rec.get(), s.layout.get(), s.k, 10, 20), MERR_NO_MEMORY);
        EXPECT_TRUE(tiny.all_free());
        s.ctx->pEnginePool = nullptr;
        // Null arguments.
        EXPECT_EQ(forMT(nullptr, &mask, &grey.img, s.rec.get(), s.layout.get(), s.k, 0, 0), MERR_INVALID_PARAM);
        EXPECT_EQ(forMT(b.get(), &mask, nullptr, s.rec.get(), s.layout.get(), s.k, 0, 0), MERR_INVALID_PARAM);
        EXPECT_EQ(plain(&im, &mask, &grey.img, nullptr, s.layout.get(), s.k, 0, 0), MERR_INVALID_PARAM);
        EXPECT_EQ(plain(&im, &mask, &grey.img, s.rec.get(), s.layout.get(), DRML_MAX_CAPTURES, 0, 0),
                  MERR_INVALID_PARAM);
    }
}

// A quotient of 2^32 + 2^16 would keep only 2^16 in 32 bits and land inside the frame.
TEST(CylinderProjection, QuotientBeyondTheRangeLeavesThePixelUncovered) {
    const Frame src = cyl_test::make_frame(QIMR_PAF_NV21, 64, 64, 0, grad_luma, grad_chroma);
    for (const Op op : {kVertForMT, kVert}) {
        Scene s(16.0, 1.0);  // f = 2^16, r = 4096: depth -1 on line 0
        const int32_t m[9] = {4096, 0, 0, 0, 0, 0, -1, 0, 4096};
        std::memcpy(s.rec->ai32FixedRotation, m, sizeof m);
        s.set_rect({0, 0, 24, 2});
        s.rows[1] = kEmptySpan;
        s.rows[0] = {16, 16};
        Render r = render(s, src.img, op);
        EXPECT_FALSE(r.covered(16, 0)) << op;
        // Pixel 0: quotient -2^16, source column 31.5 + 16.
        s.rows[0] = {0, 0};
        r = render(s, src.img, op);
        EXPECT_TRUE(r.covered(0, 0)) << op;
        // In a group: pixels 13 to 21, the lanes out of range too.
        s.rows[0] = {13, 21};
        r = render(s, src.img, op);
        for (int32_t x = 13; x <= 21; ++x) EXPECT_FALSE(r.covered(x, 0)) << op << " " << x;
    }
}

// The camera looks along -z: a ray behind it must not land on the frame's mirror image.
TEST(CylinderProjection, RaysBehindTheCameraStayUncovered) {
    const Frame src = grad_frame(QIMR_PAF_NV21);
    for (const bool vert : {true, false}) {
        // Lines around half a turn (pi times the radius) look backwards through the identity.
        Scene s(100.0, 100.0);
        s.set_rect(vert ? QimrRect{-8, 310, 12, 320} : QimrRect{310, -8, 320, 12});
        for (const Op op : vert ? std::vector<Op>{kVertForMT, kVert} : std::vector<Op>{kHorzForMT, kHorz}) {
            const Render r = render(s, src.img, op);
            for (uint8_t b : r.bits) ASSERT_EQ(b, 0) << vert << " " << op;
        }
        // In front the same lines are covered once the frame is turned round.
        Scene t(100.0, 100.0);
        const double m[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};   // half a turn about y
        const double mx[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};  // about x
        t.set_rotation(vert ? mx : m, t.rec->ai32FixedRotation);
        t.set_rect(vert ? QimrRect{-8, 310, 12, 320} : QimrRect{310, -8, 320, 12});
        int32_t covered = 0;
        for (uint8_t b : render(t, src.img, vert ? kVert : kHorz).bits) covered += b;
        EXPECT_GT(covered, 20) << vert;
    }
    // The blend: either rotation behind the camera leaves the pixel uncovered.
    Scene a(100.0, 100.0);
    const double back[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    a.set_rect({-8, 310, 12, 320});
    int16_t map[10 * 5];
    for (int16_t& v : map) v = 1;
    a.add_weights(a.k, map, 10, 5, 2);  // t = 1/2
    a.set_rotation(back, a.rec->ai32FixedRotation);  // own rotation in front, foreground behind
    Render r = render(a, src.img, kVertForMT);
    for (uint8_t b : r.bits) ASSERT_EQ(b, 0);
    a.set_identity();
    a.set_rotation(back, a.rec->ai32FixedForegroundRotation);  // the other way round
    r = render(a, src.img, kVertForMT);
    for (uint8_t b : r.bits) ASSERT_EQ(b, 0);
    a.set_rotation(back, a.rec->ai32FixedRotation);  // both in front
    r = render(a, src.img, kVertForMT);
    int32_t covered = 0;
    for (uint8_t b : r.bits) covered += b;
    EXPECT_GT(covered, 20);
}

}  // namespace
