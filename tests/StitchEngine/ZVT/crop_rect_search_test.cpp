// Crop rectangle search: the four greedy searches and the aligned result on full and edited masks,
// the alignment that never reaches past the mask, the sampled refinement, and ragged footprints of
// tilted sweeps against the exact largest covered rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "StitchEngine/ZVT/crop_mask_fixture.h"
#include "StitchEngine/ZVT/crop_wrap_axis.h"
#include "zvt_compositing.h"

namespace {

using crop_test::Mask;
using crop_test::area;

bool eq(const QimrRect& a, const QimrRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string str(const QimrRect& r) {
    return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + "}";
}

QimrRect crop(const Mask& m, int32_t circ, int32_t flag) {
    const QimrRect where{100, 50, 100 + m.m.i32Width, 50 + m.m.i32Height};
    QimrRect out{-1, -1, -1, -1};
    EXPECT_EQ(SBMCalcCropRect(&out, &m.m, &where, circ, flag), &out);
    return out;
}

QimrRect rows(const Mask& m, int32_t g) {
    const QimrRect where{0, 0, m.m.i32Width, m.m.i32Height};
    QimrRect out;
    SBMCropSearchRowsFirst(&out, &m.m, &where, 0, 0, g);
    return out;
}

QimrRect cols(const Mask& m, int32_t g) {
    const QimrRect where{0, 0, m.m.i32Width, m.m.i32Height};
    QimrRect out;
    SBMCropSearchColumnsFirst(&out, &m.m, &where, 0, 0, g);
    return out;
}

TEST(CropRectSearch, FullMaskWithAndWithoutTheCropFlag) {
    Mask m(800, 600, true);
    for (int32_t g : {5, 10}) {
        EXPECT_TRUE(eq(rows(m, g), {0, 1, 800, 600})) << g << str(rows(m, g));
        EXPECT_TRUE(eq(cols(m, g), {0, 0, 800, 600})) << g << str(cols(m, g));
    }
    EXPECT_TRUE(eq(crop(m, 0, 0), {0, 0, 800, 592})) << str(crop(m, 0, 0));
    EXPECT_TRUE(eq(crop(m, 700, 1), {0, 0, 700, 600})) << str(crop(m, 700, 1));
    EXPECT_TRUE(eq(crop(m, 5000, 1), {0, 0, 800, 600}));
}

TEST(CropRectSearch, FirstRowClear) {
    Mask m(800, 600, true);
    m.fill(0, 0, 800, 1, false);
    EXPECT_TRUE(eq(rows(m, 5), {0, 2, 800, 600})) << str(rows(m, 5));
    EXPECT_TRUE(eq(cols(m, 5), {0, 1, 800, 600})) << str(cols(m, 5));
    EXPECT_TRUE(eq(crop(m, 0, 0), {0, 4, 800, 596})) << str(crop(m, 0, 0));
}

TEST(CropRectSearch, ColumnWithAHoleIsPassedOver) {
    // One clear pixel keeps the counts above 99 % but splits the columns into two runs.
    Mask m(800, 600, true);
    m.set(0, 300, false);
    m.set(1, 300, false);
    EXPECT_TRUE(eq(cols(m, 5), {2, 0, 800, 600})) << str(cols(m, 5));
    const QimrRect r = crop(m, 0, 0);
    EXPECT_EQ(m.holes(r), 0) << str(r);
    EXPECT_GE(area(r), 780 * 580);
}

TEST(CropRectSearch, NullMaskGivesTheRectangle) {
    const QimrRect where{5, 6, 100, 200};
    QimrRect out{};
    SBMCalcCropRect(&out, nullptr, &where, 0, 0);
    EXPECT_TRUE(eq(out, where));
    SBMCalcCropRect(&out, nullptr, &where, 700, 1);
    EXPECT_TRUE(eq(out, where));
}

// Width and height are taken after left and top move: the rectangle stays inside the mask (it
// would end up to 3 px, or 1 px with the crop flag, past it otherwise).
TEST(CropRectSearch, AlignmentNeverReachesPastTheMask) {
    const struct {
        int32_t w, h;
        QimrRect clear;  // cleared part of the full mask
        int32_t flag;
        QimrRect want;
    } cases[] = {
        {35, 40, {0, 0, 1, 40}, 0, {4, 0, 20, 32}},
        {33, 40, {0, 0, 1, 40}, 1, {2, 0, 30, 40}},
        {40, 35, {0, 0, 40, 1}, 0, {0, 4, 32, 20}},
        {40, 33, {0, 0, 40, 1}, 1, {0, 2, 40, 30}},
        {99, 67, {0, 0, 3, 67}, 0, {4, 0, 84, 64}},
    };
    for (const auto& c : cases) {
        Mask m(c.w, c.h, true);
        m.fill(c.clear.left, c.clear.top, c.clear.right, c.clear.bottom, false);
        const QimrRect r = crop(m, 10000, c.flag);
        EXPECT_TRUE(eq(r, c.want)) << c.w << "x" << c.h << " flag " << c.flag << " " << str(r);
        EXPECT_LE(r.right, c.w);
        EXPECT_LE(r.bottom, c.h);
        EXPECT_EQ(m.holes(r), 0);
    }
}

// With the crop flag a closed ring is cut to one circumference along the axis it wraps: x for a
// sweep along the frame's width (the public search), y along its height; the other side keeps the
// flag's alignment only, and the cut keeps the near edge.
TEST(CropRectSearch, TheCircumferenceCapsTheWrapAxis) {
    const struct {
        int32_t w, h;
        int32_t clearTop;  // rows cleared from the top
        int32_t circ, flag;
        bool alongY;
        QimrRect want;
    } cases[] = {
        {800, 600, 0, 700, 1, false, {0, 0, 700, 600}},
        {600, 800, 0, 700, 1, false, {0, 0, 600, 800}},  // along x a tall mask is not cut
        {600, 800, 0, 700, 1, true, {0, 0, 600, 700}},
        {800, 600, 0, 500, 1, true, {0, 0, 800, 500}},   // the width stays whole along y
        {600, 800, 0, 5000, 1, true, {0, 0, 600, 800}},  // within one turn: nothing to cut
        {600, 800, 0, 700, 0, true, {0, 0, 592, 800}},   // no flag, no cap
        {600, 800, 10, 700, 1, true, {0, 10, 600, 710}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " top " << c.clearTop << " C " << c.circ << " flag "
                                        << c.flag << (c.alongY ? " along y" : " along x"));
        Mask m(c.w, c.h, true);
        if (c.clearTop) m.fill(0, 0, c.w, c.clearTop, false);
        const QimrRect where{100, 50, 100 + c.w, 50 + c.h};
        QimrRect r{-1, -1, -1, -1};
        EXPECT_EQ(zvt::stitch::calc_crop_rect(&r, &m.m, &where, c.circ, c.flag, c.alongY), &r);
        EXPECT_TRUE(eq(r, c.want)) << str(r);
        EXPECT_EQ(m.holes(r), 0);
        if (!c.alongY) {
            EXPECT_TRUE(eq(crop(m, c.circ, c.flag), r));
        }
    }
    // A null mask still gives the rectangle itself.
    const QimrRect where{5, 6, 100, 200};
    QimrRect out{};
    zvt::stitch::calc_crop_rect(&out, nullptr, &where, 50, 1, true);
    EXPECT_TRUE(eq(out, where));
}

TEST(CropRectSearch, TinyAndEmptyMasksCollapseInsideThemselves) {
    for (int32_t w : {1, 3, 15, 17})
        for (int32_t h : {1, 2, 16, 19})
            for (bool set : {false, true})
                for (int32_t flag : {0, 1}) {
                    Mask m(w, h, set);
                    const QimrRect r = crop(m, 12, flag);
                    EXPECT_GE(r.left, 0);
                    EXPECT_GE(r.top, 0);
                    EXPECT_LE(r.left, r.right);
                    EXPECT_LE(r.top, r.bottom);
                    EXPECT_LE(r.right, w) << w << "x" << h << " " << set << flag << str(r);
                    EXPECT_LE(r.bottom, h) << w << "x" << h << " " << set << flag << str(r);
                    if (!flag) {
                        EXPECT_EQ((r.right - r.left) % 16, 0);
                        EXPECT_EQ((r.bottom - r.top) % 16, 0);
                    }
                }
}

TEST(CropRectSearch, SampledRefinementOnAWindowWithARaggedEdge) {
    // Inside the window the top rows and the left columns are cut by a diagonal.
    Mask m(200, 100, true);
    for (int32_t y = 0; y < 20; ++y) m.fill(0, y, 20 - y, y + 1, false);
    const QimrRect win{0, 0, 200, 100};
    QimrRect s0, s1;
    SBMCropSearchSampled(&s0, &m.m, &win, 0);
    SBMCropSearchSampled(&s1, &m.m, &win, 1);
    // Rows first: top is the first single-run row as full as row 20 (row 20); then the first fully
    // set column over [20, 100) is column 0.
    EXPECT_TRUE(eq(s0, {0, 20, 200, 100})) << str(s0);
    // Columns first: the first column as full as column 40 is column 20; its rows are all set.
    EXPECT_TRUE(eq(s1, {20, 0, 200, 100})) << str(s1);
    EXPECT_EQ(m.holes(s0), 0);
    EXPECT_EQ(m.holes(s1), 0);
}

// Union footprints of sweeps with random pitch and roll per frame on the cylinder: the crop never
// takes in an uncovered pixel and keeps most of the exact largest covered rectangle.
TEST(CropRectSearch, RaggedSweepFootprintsAgainstTheLargestCoveredRectangle) {
    std::mt19937 rng(20261227);
    std::uniform_real_distribution<double> jitter(-3.0, 3.0);
    const int32_t fw = 480, fh = 360;
    const double f = (fw / 2.0) / std::tan(54.8 / 2 * 3.14159265358979 / 180);
    double worst = 1.0;
    for (int32_t trial = 0; trial < 8; ++trial) {
        const int32_t frames = 4 + trial % 4;
        const double step = 30.0 + 2.0 * trial;  // degrees of yaw between frames
        const double span = (frames - 1) * step * 3.14159265358979 / 180 * f + fw + 40;
        Mask m(int32_t(span), fh + 40);
        const double ou = -(fw / 2.0 + 20), ov = -(fh / 2.0 + 20);
        for (int32_t k = 0; k < frames; ++k) {
            const double pitch = jitter(rng), roll = jitter(rng);  // in this order on every target
            const zvt_test::Rotation R = zvt_test::camera_rotation(k * step, pitch, roll);
            crop_test::add_cylinder_footprint(m, R, fw, fh, f, ou, ov);
        }
        const int64_t best = crop_test::largest_full_rect(m);
        for (int32_t flag : {0, 1}) {
            const QimrRect r = crop(m, 100000, flag);
            ASSERT_LE(r.right, m.m.i32Width);
            ASSERT_LE(r.bottom, m.m.i32Height);
            EXPECT_EQ(m.holes(r), 0) << trial << " " << str(r);
            const double ratio = double(area(r)) / double(best);
            worst = std::min(worst, ratio);
            // Measured worst: 0.928 with the 16-pixel alignment, 0.983 with the crop flag's 4.
            EXPECT_GE(ratio, flag ? 0.975 : 0.92) << trial << " flag " << flag << " " << str(r) << " best " << best;
        }
    }
    RecordProperty("worst_area_ratio", std::to_string(worst));
    std::printf("worst crop / largest covered rectangle: %.4f\n", worst);
}

}  // namespace
