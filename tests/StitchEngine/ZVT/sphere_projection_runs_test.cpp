// Sphere projection runs on one panorama row through an identity rotation, where each pixel's exact
// source position follows from the ray formula: which pixels are sampled exactly, where the tail
// starts, the interpolation weights, the coverage ranges, the coarse count; and the edge band.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "zvt_compositing.h"
#include "zvt_projection.h"

namespace {

// Checks the horizontal and vertical sphere runs and the edge band against source positions worked
// out in the test itself. `Source` supplies a small NV12 frame, `exact_pos` gives the expected
// source coordinate of a column, and `Row` or `Band` owns the planes, mask bits and position lines
// that the routine under test fills. The tests then compare recorded positions, coverage bits and
// samples. Positions are fixed point with 12 fraction bits, so a right shift by 12 gives the
// source cell.
constexpr int32_t kW = 64, kH = 48;
constexpr int32_t kR = 64 * 4096;  // radius and focal length: about one source pixel per panorama pixel
constexpr int32_t kF = 64 * 4096;
// 4096 stands for 1.0, so a product with an entry, shifted right by 12, gives the other factor
// back. Runs keep this address, hence the namespace scope.
const int32_t kIdentity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};

struct Source {
    std::vector<uint8_t> luma = std::vector<uint8_t>(kW * kH), chroma = std::vector<uint8_t>(kW * kH / 2);
    QimrImage img{};
    Source() {
        // Neighbouring columns differ by 3 and the row term grows quadratically. Sums wrap at 256:
        // x = 63, y = 47 gives 189 + 552 = 741, stored as 229.
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) luma[size_t(y * kW + x)] = uint8_t(3 * x + (y * y) / 4);
        // The pattern stays within 60 to 156, and its period of 97 does not divide the 64-byte
        // pitch, so a row differs from the one above.
        for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = uint8_t(60 + i % 97);
        img.u32PixelFormat = QIMR_PAF_NV12;
        img.i32Width = kW;
        img.i32Height = kH;
        img.ppu8Plane[0] = luma.data();
        img.ppu8Plane[1] = chroma.data();
        img.pi32Pitch[0] = img.pi32Pitch[1] = kW;
    }
};

// The exact source position of panorama column p on the row of latitude 0 (identity rotation).
struct Pos {
    bool depth;
    int32_t sx, sy;
};
// With this radius q is 64 p, so the angle b is p / 64 radians. Column 0 gives sx = 63 * 2048 =
// 129024, cell 31; column -29 lands at about 0.34, cell 0. The truncations matter because the
// tests compare for equality, not within a tolerance.
Pos exact_pos(int32_t p) {
    const int32_t q = int32_t((int64_t(p) << 24) / kR);
    const double b = q / 4096.0;
    const int64_t u = int64_t(std::trunc(std::sin(b) * double(kR))), v = int64_t(std::trunc(-std::cos(b) * double(kR)));
    const int64_t px = (4096 * u) >> 12, pz = (4096 * v) >> 12;
    // Avoids a division by zero. The tests read sx without looking at `depth`, which holds because
    // their columns stay within one radian of the centre, where the cosine is positive.
    if (pz == 0) return {false, 0, 0};
    return {true, int32_t((kW - 1) * 2048 - (int64_t(kF) * px) / pz), (kH - 1) * 2048};
}

// A destination row of n pixels whose index 0 is panorama column x0.
struct Row {
    int32_t n;
    std::vector<uint8_t> luma, chroma, bits;
    std::vector<int32_t> px, py;
    std::vector<int16_t> offsets;
    MMBitMask mask{};
    PMMSphereRun run{};
    // The run and mask point into this object's own members, so use a Row in place: a copy's run
    // would still write to the original. The Source must outlive it. Line constants stay zero,
    // which is latitude 0. Chroma has one spare byte for odd n: with n = 17, pixel 16 uses bytes
    // 16 and 17.
    explicit Row(int32_t n_, const Source& s)
        : n(n_), luma(size_t(n_), 0), chroma(size_t(n_ + 1), 128), bits(size_t((n_ + 7) / 8), 0), px(size_t(n_), 0),
          py(size_t(n_), 0), offsets(size_t(n_), 0) {
        mask.i32Width = n;
        mask.i32Height = 1;
        mask.i32Pitch = int32_t(bits.size());
        mask.pu8Bits = bits.data();
        run.pu8Luma = luma.data();
        run.pu8Chroma = chroma.data();
        run.i32Pitch = n;
        run.pMask = &mask;
        run.pi32Rotation = kIdentity;
        run.fLineFactor = double(kR);
        run.pSource = &s.img;
        run.i32Focal = kF;
        run.i32Radius = kR;
        run.pi16Offsets = offsets.data();
        run.pi32PosX = px.data();
        run.pi32PosY = py.data();
    }
    // Bits are stored lowest first: index 10 is bit 2 of byte 1.
    bool covered(int32_t d) const { return (bits[size_t(d >> 3)] >> (d & 7)) & 1; }
    // Both ends are inclusive and column p lands at index p - p0 + d0, so d0 + p1 - p0 must stay
    // below n.
    void span(int32_t p0, int32_t p1, int32_t d0) {
        run.i32First = p0;
        run.i32Last = p1;
        run.i32FirstIndex = d0;
    }
};

// Panorama column whose exact source integer part x0 is `want` (the first from the left).
int32_t column_with_x0(int32_t want) {
    // The shift rounds down, so a position just left of the frame is cell -1 and is not mistaken
    // for cell 0. For cell 0 the search finds column -29.
    for (int32_t p = -60; p < 60; ++p)
        if ((exact_pos(p).sx >> 12) == want) return p;
    ADD_FAILURE() << "no column with x0 " << want;
    return 0;
}

TEST(SphereRuns, OnePixelMakesOneExactSample) {
    Source s;
    // Column -50 maps to about -32, left of the frame, so the coarse run reports one uncovered
    // pixel. Its position is still recorded.
    for (int32_t p : {0, -50}) {  // covered, uncovered
        Row r(8, s);
        r.span(p, p, 3);
        EXPECT_EQ(PMMSphereHorzCoarseRow(&r.run), p == 0 ? 0 : 1);
        const Pos e = exact_pos(p);
        EXPECT_EQ(r.px[3], e.sx);
        EXPECT_EQ(r.py[3], e.sy);
        EXPECT_EQ(r.covered(3), p == 0);
        for (int32_t d = 0; d < 8; ++d)
            if (d != 3) {
                EXPECT_EQ(r.px[size_t(d)], 0) << d;
            }
        // With a single pixel there is nothing to interpolate, so the fine run has to leave the
        // same bits and positions.
        Row f(8, s);
        f.span(p, p, 3);
        PMMSphereHorzFineRun(&f.run);
        EXPECT_EQ(f.bits, r.bits);
        EXPECT_EQ(f.px, r.px);
    }
}

TEST(SphereRuns, SeventeenPixelsInterpolateWithoutTail) {
    Source s;
    Row r(17, s);
    // A nonzero offset and a halving tone table make the luma depend on both, so the comparison
    // below fails if the run drops either one.
    r.offsets.assign(17, 5);
    std::vector<uint8_t> tone(256);
    for (int i = 0; i < 256; ++i) tone[size_t(i)] = uint8_t(i / 2);
    r.run.pu8Tone = tone.data();
    // Indices 0 and 16 are the exact samples. The second is also the last pixel, which leaves
    // nothing for a tail.
    r.span(-8, 8, 0);
    PMMSphereHorzFineRun(&r.run);
    const Pos a = exact_pos(-8), b = exact_pos(8);
    EXPECT_EQ(r.px[0], a.sx);
    EXPECT_EQ(r.px[16], b.sx);
    for (int32_t i = 1; i < 16; ++i) {
        // The weights sum to 16, hence the shift by 4: pixel 4 takes 12 parts of the left sample
        // and 4 of the right.
        const int64_t wx = int64_t(a.sx) * (16 - i) + int64_t(b.sx) * i;
        EXPECT_EQ(r.px[size_t(i)], int32_t(wx >> 4)) << "weights " << 16 - i << ":" << i;
        // The end samples lie symmetrically about the centre, so the midpoint equals the exact
        // position and cannot tell the two methods apart.
        if (i != 8) {
            EXPECT_NE(r.px[size_t(i)], exact_pos(-8 + i).sx) << "interpolated, not exact: " << i;
        }
        EXPECT_TRUE(r.covered(i));
        int32_t v;
        uint8_t* c;
        PMMSampleLumaLutHorz(&v, &c, &s.img, r.px[size_t(i)], r.py[size_t(i)], r.px[size_t(i)] >> 12,
                             r.py[size_t(i)] >> 12, r.offsets.data(), i, 0, tone.data());
        EXPECT_EQ(r.luma[size_t(i)], v);
        if (i & 1) {
            EXPECT_EQ(r.chroma[size_t(i & ~1)], c[0]) << "pair written last by its odd pixel";
        }
    }
}

TEST(SphereRuns, CoarseProbeTailStartsSixteenBeforeAndCountsFirstTwice) {
    Source s;
    const int32_t p0 = column_with_x0(0);  // outside the probe's 1 .. W - 3
    // Makes p0 the only column in cell 0, so coverage has to begin at the very next pixel.
    ASSERT_GE(exact_pos(p0 + 1).sx >> 12, 1);
    Row r(40, s);
    r.span(p0, p0 + 9, 20);
    int32_t expected = 1;  // the lone exact sample
    // Columns -45 to -29 are uncovered, 17 in all, and the first sample was counted already, so
    // the run returns 18.
    for (int32_t p = p0 - 16; p <= p0 + 9; ++p) expected += (exact_pos(p).sx >> 12) < 1;
    EXPECT_EQ(PMMSphereHorzCoarseRow(&r.run), expected);
    for (int32_t d = 0; d < 4; ++d) EXPECT_EQ(r.px[size_t(d)], 0) << "before the tail: " << d;
    for (int32_t d = 4; d < 30; ++d) {
        EXPECT_EQ(r.px[size_t(d)], exact_pos(p0 - 20 + d).sx) << d;
        EXPECT_EQ(r.covered(d), (exact_pos(p0 - 20 + d).sx >> 12) >= 1) << d;
    }
    for (int32_t d = 30; d < 40; ++d) EXPECT_EQ(r.px[size_t(d)], 0);
    // The tail is clamped to the line's first pixel.
    Row e(16, s);
    // Only four pixels precede index 4, so the tail starts at index 0 instead of sixteen back.
    // Columns -33 to -29 are uncovered: 1 + 5 = 6.
    e.span(p0, p0 + 9, 4);
    int32_t ex = 1;
    for (int32_t p = p0 - 4; p <= p0 + 9; ++p) ex += (exact_pos(p).sx >> 12) < 1;
    EXPECT_EQ(PMMSphereHorzCoarseRow(&e.run), ex);
}

TEST(SphereRuns, FineRunCoversExactZeroButNotInterpolatedZero) {
    Source s;
    const int32_t pz = column_with_x0(0);
    Row r(4, s);
    r.span(pz, pz, 0);
    PMMSphereHorzFineRun(&r.run);
    EXPECT_TRUE(r.covered(0)) << "exact sample at x0 = 0";
    Row c(4, s);
    c.span(pz, pz, 0);
    EXPECT_EQ(PMMSphereHorzCoarseRow(&c.run), 1) << "the probe needs x0 >= 1";

    // A segment from x0 < 0 to well inside: interpolated pixels with x0 = 0 stay uncovered.
    Row g(17, s);
    // The segment goes from about -3.46 to 15.16, so pixel 3 interpolates to about 0.03, which is
    // cell 0.
    const int32_t p0 = pz - 3;
    ASSERT_LT(exact_pos(p0).sx, 0);
    g.span(p0, p0 + 16, 0);
    PMMSphereHorzFineRun(&g.run);
    int zeros = 0;
    for (int32_t i = 1; i < 16; ++i) {
        const int32_t x0 = g.px[size_t(i)] >> 12;
        zeros += x0 == 0;
        EXPECT_EQ(g.covered(i), x0 >= 1) << i;
    }
    // Without a pixel in cell 0 the loop above would not have tested the boundary.
    EXPECT_GT(zeros, 0);
}

TEST(SphereRuns, UncoveredLastSampleGetsTailFromSampleBefore) {
    Source s;
    // Last sample beyond the right edge: the tail runs exactly from the sample before it to the
    // end; the segment up to the last sample is then interpolated over it again.
    int32_t pr = 0;
    // Stops at column 30, which maps to about 63.9; column 29 is still in cell 62, the last one
    // the fine run covers.
    for (int32_t p = 0; p < 60; ++p)
        if ((exact_pos(p).sx >> 12) > kW - 2) {
            pr = p;
            break;
        }
    ASSERT_GT(pr, 20);
    Row r(40, s);
    // Going back 32 columns puts the exact samples at -2, 14 and 30, so the last sample is the
    // first column off the frame and two pixels follow it.
    const int32_t p0 = pr - 32;
    r.span(p0, pr + 2, 0);
    PMMSphereHorzFineRun(&r.run);
    for (int32_t p : {p0, p0 + 16, pr, pr + 1, pr + 2}) EXPECT_EQ(r.px[size_t(p - p0)], exact_pos(p).sx) << p;
    for (int32_t p = pr; p <= pr + 2; ++p) EXPECT_FALSE(r.covered(p - p0)) << p;
    const int32_t a = exact_pos(p0 + 16).sx, b = exact_pos(pr).sx;
    for (int32_t i = 1; i < 16; ++i) {
        const int32_t v = int32_t((int64_t(a) * (16 - i) + int64_t(b) * i) >> 4);
        EXPECT_EQ(r.px[size_t(16 + i)], v) << i;
        // Writing a pixel again does not clear its mask bit, so it counts as covered if either the
        // exact tail or the later interpolation covered it.
        EXPECT_EQ(r.covered(16 + i), (v >> 12) <= kW - 2 || (exact_pos(p0 + 16 + i).sx >> 12) <= kW - 2) << i;
    }
    // The first segment has covered samples at both ends and is plainly interpolated; its midpoint
    // has weights 8:8.
    EXPECT_EQ(r.px[8], int32_t((int64_t(exact_pos(p0).sx) * 8 + int64_t(exact_pos(p0 + 16).sx) * 8) >> 4));
}

TEST(SphereRuns, VerticalRunsStepByPitch) {
    Source s;
    // A column of 17 destination rows inside a 3-column image: column 1.
    constexpr int32_t n = 17, w = 3;
    std::vector<uint8_t> luma(size_t(n * w), 0), chroma(size_t(((n + 1) / 2) * w), 128), bits(size_t(n), 0);
    std::vector<int32_t> px(n, 0), py(n, 0);
    MMBitMask m{};
    m.i32Width = w;
    m.i32Height = n;
    m.i32Pitch = 1;
    m.pu8Bits = bits.data();
    PMMSphereRun run{};
    // Luma starts at column 1, but chroma starts at byte 0 because columns 0 and 1 share one pair.
    run.pu8Luma = luma.data() + 1;
    run.pu8Chroma = chroma.data() + 0;
    run.i32Pitch = w;
    run.pMask = &m;
    run.pi32Rotation = kIdentity;  // column run: m3..m5 with the line constants m0 k .. m2 k (all 0)
    run.fLineFactor = double(kR);
    run.pSource = &s.img;
    run.i32Focal = kF;
    run.i32Radius = kR;
    run.i32First = -8;
    run.i32Last = 8;
    // Selects the mask column: bit 1 of each row's byte, which is why the bytes are compared with
    // 2.
    run.i32Line = 1;
    run.pi32PosX = px.data();
    run.pi32PosY = py.data();
    EXPECT_EQ(PMMSphereVertCoarseColumn(&run), 0);
    // (u, v) enter as (y, z): the source x stays at the centre, y moves.
    for (int32_t d = 0; d < n; ++d) {
        EXPECT_EQ(px[size_t(d)], (kW - 1) * 2048) << d;
        EXPECT_EQ(bits[size_t(d)], 2) << d;
        EXPECT_NE(luma[size_t(d * w + 1)], 0);
        EXPECT_EQ(luma[size_t(d * w)], 0);
    }
    // The vertical displacement equals the horizontal one of column -8, so it is moved from the
    // centre in x to the centre in y.
    EXPECT_EQ(py[0], exact_pos(-8).sx - (kW - 1) * 2048 + (kH - 1) * 2048);
}

// Edge band over a frame rectangle of w x h at panorama (left, top).
struct Band {
    Source s;
    DRML_Context ctx{};
    MLMLayoutCtx layout{};
    DRML_FrameRecord rec{};
    std::vector<SRMScanRegion> regions = std::vector<SRMScanRegion>(DRML_MAX_CAPTURES);
    int32_t w, h;
    std::vector<uint8_t> luma, chroma, bits;
    std::vector<int32_t> px, py;
    QimrImage img{};
    MMBitMask mask{};
    QimrImage* pimg = &img;
    MMBitMask* pmask = &mask;
    // The context, layout, image and mask are linked by pointers into this object, so a Band must
    // stay where it was built. Right and bottom are exclusive: {-40, -3, 40, 5} is 80 by 8. The
    // rectangle goes into region 2, the index that `pass` hands over. The position lines hold one
    // row and are reused.
    Band(QimrRect rc) : w(rc.right - rc.left), h(rc.bottom - rc.top) {
        ctx.fFocalLength = 64.0;
        layout.fRadius = 64.0;
        layout.pScanRegions = regions.data();
        layout.pContext = &ctx;
        regions[2].rcRect = rc;
        std::memcpy(rec.ai32FixedRotation, kIdentity, sizeof kIdentity);
        luma.assign(size_t(w * h), 0);
        chroma.assign(size_t(w * ((h + 1) / 2)), 128);
        img.u32PixelFormat = QIMR_PAF_NV12;
        img.i32Width = w;
        img.i32Height = h;
        img.ppu8Plane[0] = luma.data();
        img.ppu8Plane[1] = chroma.data();
        img.pi32Pitch[0] = img.pi32Pitch[1] = w;
        mask.i32Width = w;
        mask.i32Height = h;
        mask.i32Pitch = (w + 7) / 8;
        bits.assign(size_t(mask.i32Pitch * h), 0);
        mask.pu8Bits = bits.data();
        px.assign(size_t(w), 0);
        py.assign(size_t(w), 0);
    }
    // The limit d is a row index counted from the rectangle's top for both bands: the top band
    // reaches from row 0 to d, the bottom band from d to the last row.
    void pass(int32_t d, int32_t top) {
        PMMSphereHorzEdgeRowPass(&pimg, &pmask, &s.img, &rec, &layout, 2, d, top, px.data(), py.data(), nullptr);
    }
    bool covered(int32_t j, int32_t i) const { return (bits[size_t(i * mask.i32Pitch + (j >> 3))] >> (j & 7)) & 1; }
    uint8_t L(int32_t j, int32_t i) const { return luma[size_t(i * w + j)]; }
    int rows_covered(int32_t i) const {
        int c = 0;
        for (int32_t j = 0; j < w; ++j) c += covered(j, i);
        return c;
    }
};

TEST(SphereEdgeBand, TopBandLimitZeroAndOne) {
    Band b0({-40, -3, 40, 5});
    b0.pass(0, 1);
    // Only about 60 of the 80 columns map into the frame, so a full row cannot be expected.
    EXPECT_GT(b0.rows_covered(0), 40);
    for (int32_t i = 1; i < 8; ++i) EXPECT_EQ(b0.rows_covered(i), 0) << i;
    for (int32_t x : b0.px) EXPECT_EQ(x, 0) << "position lines zeroed after the row";

    Band b1({-40, -3, 40, 5});
    b1.pass(1, 1);
    // The limit ends at row 1, so there is no rendered row below to average with, and row 0 is
    // repeated.
    EXPECT_EQ(b1.rows_covered(1), b1.rows_covered(0)) << "row 1 from row 0 alone";
    for (int32_t j = 0; j < b1.w; ++j) {
        EXPECT_EQ(b1.covered(j, 1), b1.covered(j, 0));
        if (b1.covered(j, 0)) {
            EXPECT_EQ(b1.L(j, 1), b1.L(j, 0)) << j;
        }
    }
    EXPECT_EQ(b1.chroma, std::vector<uint8_t>(b1.chroma)) ;
    for (int32_t i = 2; i < 8; ++i) EXPECT_EQ(b1.rows_covered(i), 0) << i;
}

TEST(SphereEdgeBand, FilledRowIsTruncatedMean) {
    Band b({-40, -3, 40, 5});
    b.pass(2, 1);
    int odd = 0;
    for (int32_t j = 0; j < b.w; ++j) {
        // The mean needs both neighbours; pixels covered in only one of them are left out of the
        // check.
        if (!b.covered(j, 0) || !b.covered(j, 2)) continue;
        EXPECT_EQ(b.L(j, 1), (b.L(j, 0) + b.L(j, 2)) >> 1) << j;
        // Truncation shows only on odd sums: 101 and 104 give 102, where rounding up would give
        // 103.
        odd += ((b.L(j, 0) + b.L(j, 2)) & 1);
    }
    EXPECT_GT(odd, 0) << "some sums are odd, so truncation shows";
    EXPECT_EQ(b.rows_covered(3), 0);
}

TEST(SphereEdgeBand, BottomBandAndLimitsClampedToRectangle) {
    Band b({-40, -3, 40, 5});
    b.pass(5, 0);  // rows 7, 5 rendered; 6 filled
    EXPECT_GT(b.rows_covered(7), 0);
    EXPECT_GT(b.rows_covered(5), 0);
    EXPECT_GT(b.rows_covered(6), 0);
    EXPECT_EQ(b.rows_covered(4), 0);
    // Limits past the rectangle neither render nor fill outside it (ASan watches the planes).
    // Top: rows 0, 2, 4, 6 rendered, 1, 3, 5 filled; row 7 has no lower neighbour.
    Band t({-40, -3, 40, 5});
    t.pass(1000, 1);
    for (int32_t i = 0; i < 7; ++i) EXPECT_GT(t.rows_covered(i), 0) << i;
    EXPECT_EQ(t.rows_covered(7), 0);
    Band u({-40, -3, 40, 5});
    // Mirrored from the bottom: rows 7, 5, 3 and 1 are rendered and 6, 4 and 2 filled, while row 0
    // has no upper neighbour.
    u.pass(-1000, 0);
    for (int32_t i = 1; i < 8; ++i) EXPECT_GT(u.rows_covered(i), 0) << i;
    EXPECT_EQ(u.rows_covered(0), 0);
    Band none({-40, -3, 40, 5});
    // A top limit above the first row and a bottom limit below the last one both describe an empty
    // band.
    none.pass(-1, 1);
    none.pass(8, 0);
    EXPECT_EQ(none.bits, std::vector<uint8_t>(none.bits.size(), 0));
}

TEST(SphereEdgeBand, BlockMemberRendersTheBlocksImage) {
    Band plain({-40, -3, 40, 5}), block({-40, -3, 40, 5});
    plain.pass(3, 1);
    SBMImageAndMaskBlock blk{};
    // Copies the plane pointers, not the pixels, so the render still lands in the vectors of
    // `block`.
    blk.sImage = block.img;
    PMMSphereHorzEdgeRowPassForMT(&blk, &block.pmask, &block.s.img, &block.rec, &block.layout, 2, 3, 1,
                                  block.px.data(), block.py.data(), nullptr);
    EXPECT_EQ(block.luma, plain.luma);
    EXPECT_EQ(block.chroma, plain.chroma);
    EXPECT_EQ(block.bits, plain.bits);
    // Keeps the comparisons above from passing on two empty results.
    EXPECT_GT(block.rows_covered(3), 0);
}

TEST(SphereEdgeBand, CoarseProbeKeepsBandPixelsFineRunOverwrites) {
    Band b({-40, -3, 40, 5});
    b.pass(2, 1);
    const std::vector<uint8_t> band(b.luma.begin() + b.w, b.luma.begin() + 2 * b.w);
    // An offset of 40 on each column makes newly written samples differ from the band's, which
    // were rendered without one.
    std::vector<int16_t> plus(size_t(b.w), 40);
    PMMSphereRun run{};
    // Row 1 is panorama row -2, so q = -128 and the angle is -2 / 64 radian.
    const int32_t q = int32_t((int64_t(-3 + 1) << 24) / kR);
    const double alpha = q / 4096.0;
    const int64_t k = int64_t(std::trunc(double(kR) * std::sin(alpha)));
    run.pu8Luma = b.luma.data() + b.w;
    // Rows 0 and 1 share the first chroma row, so this pointer does not advance with luma.
    run.pu8Chroma = b.chroma.data();
    run.i32Pitch = b.w;
    run.pMask = &b.mask;
    run.pi32Rotation = kIdentity;
    run.fLineFactor = std::cos(alpha) * double(kR);
    // With the identity only the middle matrix entry contributes to the line constants; the other
    // two stay zero.
    run.ai64LineConst[1] = 4096 * k;
    run.pSource = &b.s.img;
    run.i32Focal = kF;
    run.i32Radius = kR;
    run.i32First = -40;
    run.i32Last = 39;
    run.i32Line = 1;
    run.pi16Offsets = plus.data();
    run.pi32PosX = b.px.data();
    run.pi32PosY = b.py.data();
    PMMSphereHorzCoarseRow(&run);
    // Samples at -40, -24, .., 24; the tail 24 .. 39 is exact and written again.
    int kept = 0;
    for (int32_t j = 0; j < 64; ++j) {
        if (!b.covered(j, 1) || band[size_t(j)] == 0) continue;
        if (j % 16 == 0) continue;  // exact samples are written again
        EXPECT_EQ(b.L(j, 1), band[size_t(j)]) << j;
        ++kept;
    }
    EXPECT_GT(kept, 30);
    // The probe leaves its positions in the shared lines. They go back to zero, the state the band
    // pass leaves them in.
    std::fill(b.px.begin(), b.px.end(), 0);
    std::fill(b.py.begin(), b.py.end(), 0);
    PMMSphereHorzFineRun(&run);
    int changed = 0;
    for (int32_t j = 1; j < b.w; ++j)
        if (j % 16 && band[size_t(j)] != 0 && b.L(j, 1) != band[size_t(j)]) ++changed;
    EXPECT_GT(changed, 30) << "the fine run writes its own values over the band's";
}

TEST(SphereRuns, BadArgumentsRenderNothing) {
    Source s;
    Row r(8, s);
    r.span(0, 7, 0);
    r.run.i32Radius = 0;
    EXPECT_EQ(PMMSphereHorzCoarseRow(&r.run), 0);
    // Restores the radius so that the next call can fail only because of the pixel format.
    r.run.i32Radius = kR;
    // The run holds a pointer to this image, so the change reaches it without rebuilding the row.
    s.img.u32PixelFormat = QIMR_PAF_I420;
    EXPECT_EQ(PMMSphereHorzCoarseRow(&r.run), 0);
    EXPECT_EQ(PMMSphereVertCoarseColumn(nullptr), 0);
    PMMSphereHorzFineRun(nullptr);
    EXPECT_EQ(r.bits, std::vector<uint8_t>(1, 0));
}

}  // namespace
