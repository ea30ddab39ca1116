// The four-pixel projection groups: the vector form against the plain reference on rays built the
// way a projection line builds them (exact Q12 numerators, single-precision lanes), across frame
// widths and heights around the vector size, both line directions from odd and even starts, the
// foreground blend, luma offsets past a byte, rays leaving the frame and rays behind the camera or
// on its plane; one to three groups and odd and even counts (x86 takes two groups a step where it
// can, the last odd one four lanes wide). Source and destination planes end at an inaccessible page.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/cylinder_projection_lanes.h"
#include "support/guarded_buffer.h"

namespace {

using zvt::stitch::ProjLanes;
using zvt::stitch::ProjLine;
using zvt_test::GuardedBuffer;

// Lanes of a line whose pixel i has numerators N + i E (as the projection's exact rays), i from 0.
ProjLanes lanes_of(int64_t nx, int64_t ny, int64_t nz, int64_t ex, int64_t ey, int64_t ez) {
    ProjLanes l{};
    for (int j = 0; j < 4; ++j) {
        l.nx[j] = float(nx + j * ex);
        l.ny[j] = float(ny + j * ey);
        l.nz[j] = float(nz + j * ez);
    }
    l.sx = float(4 * ex);
    l.sy = float(4 * ey);
    l.sz = float(4 * ez);
    return l;
}

enum Rays {
    kInside,     // quotients land in the frame, with a little perspective
    kStraddle,   // they run out of the frame on both sides
    kCrossZero,  // the denominator crosses zero along the line (behind the camera, infinities)
    kOnPlane,    // zero numerators and denominators: NaN lanes
    kHuge,       // quotients beyond the limit
};

struct Case {
    const char* name;
    int32_t W, H;   // frame
    int64_t groups;
    bool vert;      // line along a destination row
    bool blend;
    int32_t offset;
    Rays rays;
};

const Case kCases[] = {
    {"tiny_frame_vert", 2, 2, 1, true, false, 0, kInside},
    {"one_group_horz", 9, 9, 1, false, false, 0, kInside},
    {"two_groups_horz", 9, 9, 2, false, false, 3, kInside},
    {"three_groups_blend", 12, 7, 3, true, true, 0, kInside},
    {"two_groups_blend", 12, 7, 2, true, true, -4, kStraddle},
    {"tiny_frame_horz", 3, 2, 2, false, false, 0, kInside},
    {"w7_h3", 7, 3, 3, true, false, 5, kStraddle},
    {"w8_h5", 8, 5, 4, false, false, -7, kInside},
    {"w9_h9", 9, 9, 5, true, true, 0, kInside},
    {"w15_h17", 15, 17, 7, false, false, 300, kStraddle},
    {"w16_h16", 16, 16, 8, true, false, -300, kInside},
    {"w17_h5", 17, 5, 9, true, true, 12, kStraddle},
    {"w33_h17", 33, 17, 16, false, false, 0, kCrossZero},
    {"w33_h17_blend", 33, 17, 16, true, true, 0, kCrossZero},
    {"w40_h21", 40, 21, 12, true, false, 0, kOnPlane},
    {"w40_h21_blend", 40, 21, 12, true, true, 0, kOnPlane},
    {"w64_h33", 64, 33, 20, false, false, 1 << 30, kHuge},
    {"w64_h33_blend", 64, 33, 20, true, true, -(1 << 30), kHuge},
    {"w131_h67", 131, 67, 40, true, false, 77, kInside},
    {"w131_h67_horz", 131, 67, 40, false, false, -77, kStraddle},
    {"w131_h67_blend", 131, 67, 40, true, true, 3, kStraddle},
    // Wider than a 16-bit offset product: the source offsets go the 64-bit way.
    {"w33000_h3", 33000, 3, 6, true, false, 0, kInside},
    {"w33000_h5_horz", 33000, 5, 6, false, false, 0, kStraddle},
};

struct Output {
    std::vector<uint8_t> luma, chroma, mask;
};

class Scene {
public:
    Scene(const Case& c, uint32_t seed)
        : c_(c),
          gen_(seed),
          start_(3 + int32_t(seed & 1)),
          src0_(size_t(c.W) * c.H),
          src1_(size_t(c.W) * ((c.H + 1) / 2)),
          dw_(c.vert ? int32_t(4 * c.groups + 6) : 10),
          dh_(c.vert ? 7 : int32_t(4 * c.groups + 5)),
          mp_((dw_ + 31) / 32 * 4),
          wmw_((dw_ + 1) / 2),
          wmh_((dh_ + 1) / 2) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (size_t i = 0; i < size_t(c.W) * c.H; ++i) src0_.data()[i] = uint8_t(byte(gen_));
        for (size_t i = 0; i < size_t(c.W) * ((c.H + 1) / 2); ++i) src1_.data()[i] = uint8_t(byte(gen_));
        init0_.resize(size_t(dw_) * dh_);
        init1_.resize(size_t(dw_) * ((dh_ + 1) / 2));
        initm_.resize(size_t(mp_) * dh_);
        for (auto& b : init0_) b = uint8_t(byte(gen_));
        for (auto& b : init1_) b = uint8_t(byte(gen_));
        for (auto& b : initm_) b = uint8_t(byte(gen_) & 0x11);
        norm_ = 1000;
        std::uniform_int_distribution<int> wt(0, norm_);
        weights_.resize(size_t(wmw_) * wmh_);
        for (auto& w : weights_) w = int16_t(wt(gen_));
        m_ = make_lanes();
        g_ = make_lanes();
    }

    enum Form { kPlain, kVector, kEntry, kSse2 };
    Output run(Form form) {
        GuardedBuffer<uint8_t> d0(init0_), d1(init1_), mk(initm_);
        GuardedBuffer<int16_t> wm(weights_);
        ProjLine L{};
        L.s0 = src0_.data();
        L.s1 = src1_.data();
        L.sp = c_.W;
        L.W = c_.W;
        L.H = c_.H;
        L.offset = c_.offset;
        L.d0 = d0.data();
        L.d1 = d1.data();
        L.dp = dw_;
        L.mask = mk.data();
        L.mp = mp_;
        L.cx = (c_.W - 1) * 2048;
        L.cy = (c_.H - 1) * 2048;
        // Odd and even starts: the chroma pairs and mask bytes a group shares differ.
        L.dx0 = c_.vert ? start_ : 5;
        L.dy0 = c_.vert ? 5 : start_;
        L.ddx = c_.vert ? 1 : 0;
        L.ddy = c_.vert ? 0 : 1;
        L.wmap = c_.blend ? wm.data() : nullptr;
        L.mw = wmw_;
        L.mh = wmh_;
        L.norm = norm_;
        const ProjLanes* g = c_.blend ? &g_ : nullptr;
        if (form == kVector)
            zvt::stitch::project_nv_groups_vector(L, m_, g, c_.groups);
        else if (form == kEntry)
            zvt::stitch::project_nv_groups(L, m_, g, c_.groups);
#if !defined(__ARM_NEON) && defined(__SSE2__)
        else if (form == kSse2)
            zvt::stitch::project_nv_groups_sse2(L, m_, g, c_.groups);
#endif
        else
            zvt::stitch::project_nv_groups_plain(L, m_, g, c_.groups);
        return Output{d0.vec(), d1.vec(), mk.vec()};
    }

    const std::vector<uint8_t>& initial_mask() const { return initm_; }

private:
    // A line whose quotient starts at q0 (Q12, relative to the frame centre) and moves dq a pixel,
    // over a denominator z0 changing by dz a pixel.
    ProjLanes make_lanes() {
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        const double spanX = 4096.0 * c_.W, spanY = 4096.0 * c_.H;
        const double reach = c_.rays == kStraddle ? 0.9 : 0.3;
        const double qx0 = u(gen_) * spanX * reach, qy0 = u(gen_) * spanY * reach;
        const double n = double(4 * c_.groups);
        double dqx = c_.rays == kStraddle ? -2.0 * qx0 / n + u(gen_) * 2048.0 : u(gen_) * 0.5 * spanX * reach / n;
        double dqy = u(gen_) * 0.5 * spanY * reach / n;
        if (c_.vert) dqy *= 0.2; else dqx *= 0.2;
        int64_t z0 = -int64_t(1 << 22) - int64_t(u(gen_) * (1 << 20));
        int64_t dz = int64_t(u(gen_) * 64.0);
        if (c_.rays == kCrossZero) dz = -z0 / int64_t(2 * c_.groups) * 2 + 7;  // reaches zero about half way
        if (c_.rays == kOnPlane) {
            // Every other lane at zero: 0 / 0 and x / 0.
            ProjLanes l = lanes_of(0, 0, 0, 0, 0, 0);
            for (int j = 0; j < 4; ++j) {
                l.nz[j] = (j & 1) ? float(z0) : 0.0f;
                l.nx[j] = (j == 2) ? 12345.0f : float(qx0 * (j & 1 ? double(z0) : 0.0));
                l.ny[j] = float(qy0 * double(j & 1 ? z0 : 0));
            }
            l.sx = float(int64_t(dqx * double(z0)) * 4);
            l.sy = 0.0f;
            l.sz = float(4 * dz);
            return l;
        }
        const double scale = c_.rays == kHuge ? 65536.0 : 1.0;
        const int64_t nx = int64_t(qx0 * scale * double(z0)), ny = int64_t(qy0 * scale * double(z0));
        const int64_t ex = int64_t(dqx * scale * double(z0)), ey = int64_t(dqy * scale * double(z0));
        return lanes_of(nx, ny, z0, ex, ey, dz);
    }

    Case c_;
    std::mt19937 gen_;
    int32_t start_;  // first pixel along the line
    GuardedBuffer<uint8_t> src0_, src1_;
    int32_t dw_, dh_, mp_, wmw_, wmh_;
    std::vector<uint8_t> init0_, init1_, initm_;
    std::vector<int16_t> weights_;
    int32_t norm_ = 1;
    ProjLanes m_{}, g_{};
};

class ProjectionLanes : public ::testing::TestWithParam<Case> {};

TEST_P(ProjectionLanes, VectorFormWritesThePlainBytes) {
    const Case& c = GetParam();
    bool anyCovered = false;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        Scene s(c, seed * 7919u + uint32_t(c.W));
        const Output plain = s.run(Scene::kPlain);
        std::vector<Scene::Form> forms{Scene::kVector, Scene::kEntry};
#if !defined(__ARM_NEON) && defined(__SSE2__)
        forms.push_back(Scene::kSse2);  // the vector form may take AVX2 steps here
#endif
        for (const Scene::Form f : forms) {
            const Output vec = s.run(f);
            ASSERT_EQ(plain.luma, vec.luma) << "seed " << seed << " form " << int(f);
            ASSERT_EQ(plain.chroma, vec.chroma) << "seed " << seed << " form " << int(f);
            ASSERT_EQ(plain.mask, vec.mask) << "seed " << seed << " form " << int(f);
        }
        anyCovered = anyCovered || plain.mask != s.initial_mask();
    }
    // Cases meant to land in the frame must actually draw, or the comparison says nothing.
    if (c.rays == kInside || c.rays == kStraddle || c.rays == kCrossZero) {
        EXPECT_TRUE(anyCovered);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ProjectionLanes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
