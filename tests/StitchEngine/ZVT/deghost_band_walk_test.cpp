// Band load, write-back and far-side copy against a pixel-by-pixel reference (every pixel mapped
// and its masks checked on its own) on random scenes: every format, both map orientations, all
// three channels, overlaps reaching past the masks on every side, masks smaller than their images,
// rows without a seam column, band windows clipped at the map border.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/deghost_fixture.h"

namespace {

using namespace dbm_test;

namespace ref {

struct Pixel {
    int32_t x, y;
};

// Maps a map cell to an image pixel. With the overlap at left 5, top 2, cell (10, 3) is pixel (15,
// 5) when map rows are image rows, and (8, 12) when the map is transposed.
Pixel to_image(bool rowsAreRows, const QimrRect& ov, int32_t mx, int32_t my) {
    return rowsAreRows ? Pixel{ov.left + mx, ov.top + my} : Pixel{ov.left + my, ov.top + mx};
}

bool packed(uint32_t f) { return f == QIMR_PAF_YUYV || f == QIMR_PAF_YVYU; }

// Bits run from the lowest up: x = 10 is bit 2 of byte 1. A null mask or a pixel outside it reads
// as clear, so a true answer also proves the pixel lies inside the mask.
bool mask_bit(const MMBitMask* m, Pixel p) {
    if (!m || !m->pu8Bits || p.x < 0 || p.y < 0 || p.x >= m->i32Width || p.y >= m->i32Height) return false;
    return (m->pu8Bits[ptrdiff_t(p.y) * m->i32Pitch + (p.x >> 3)] >> (p.x & 7)) & 1;
}

void set_mask_bit(MMBitMask* m, Pixel p) {
    if (!m || !m->pu8Bits || p.x < 0 || p.y < 0 || p.x >= m->i32Width || p.y >= m->i32Height) return;
    m->pu8Bits[ptrdiff_t(p.y) * m->i32Pitch + (p.x >> 3)] |= uint8_t(1u << (p.x & 7));
}

// No bounds check here. Callers either test a mask bit first, and Scene's masks are never larger
// than its images, or rely on Scene's overlap origins.
uint8_t* luma(const QimrImage* im, uint32_t f, Pixel p) {
    return im->ppu8Plane[0] + ptrdiff_t(p.y) * im->pi32Pitch[0] + (packed(f) ? 2 * p.x : p.x);
}

// Channel c is 1 or 2. I420 keeps each in its own plane; the other formats sent here interleave
// both in plane 1, where c - 1 picks the byte. Pixel (5, 3) is column 2 of row 1 in I420 and byte
// 4 + (c - 1) of row 1 otherwise.
uint8_t* chroma(const QimrImage* im, uint32_t f, Pixel p, int32_t c) {
    if (f == QIMR_PAF_I420) return im->ppu8Plane[c] + ptrdiff_t(p.y >> 1) * im->pi32Pitch[c] + (p.x >> 1);
    return im->ppu8Plane[1] + ptrdiff_t(p.y >> 1) * im->pi32Pitch[1] + (p.x >> 1) * 2 + (c - 1);
}

// Gives the seam column and the half-open column range [lo, hi) of the band in map row y. The clip
// at the right is MapWidth - 1, so the last map column is never in the band: seam 30 with half
// width 8 on a 32 wide map gives 22 to 30.
bool window(const DBMDeghostBlendCtx* c, int32_t y, int32_t* s, int32_t* lo, int32_t* hi) {
    *s = dbm_path_col(c->pu16SeamPath, y);
    // lo and hi stay unset here, so callers must skip the row on false.
    if (*s == kDbmNoColumn) return false;
    *lo = std::max(*s - c->i32HalfWidth, 0);
    *hi = std::min(*s + c->i32HalfWidth, c->i32MapWidth - 1);
    return true;
}

// The shift rounds down before the clamp: -1 gives 0, 8191 gives 1, and 256 * 4096 gives 255.
uint8_t clamp_q12(int32_t v) {
    const int32_t x = v >> 12;
    return uint8_t(x < 0 ? 0 : (x > 255 ? 255 : x));
}

void load(DBMDeghostBlendCtx* c) {
    const uint32_t f = c->pContext->u32PixelFormat;
    const int32_t first = dbm_path_first(c->pu16SeamPath), h = c->i32HalfWidth;
    const bool rows = c->bHorzSweep != 0;
    const int32_t ch = c->i32Channel;
    const int32_t level = ch == 0 ? 0 : 1;
    const int32_t cw = ch == 0 ? c->i32BandWidth : c->i32BandWidth >> 1;
    const int32_t nr = ch == 0 ? c->i32BandRows : c->i32BandRows >> 1;
    int16_t* pa = c->ppi16PyramidA[level];
    int16_t* pb = c->ppi16PyramidB[level];
    // Cells outside the clipped window and rows without a seam column are never visited below, so
    // they keep this zero.
    std::fill(pa, pa + size_t(cw) * nr, int16_t(0));
    std::fill(pb, pb + size_t(cw) * nr, int16_t(0));
    // Packed formats get no chroma band; both channels stay zero here, and write returns early for
    // them as well.
    if (ch != 0 && packed(f)) return;
    const int32_t step = ch == 0 ? 1 : 2;
    // Chroma takes every second band row, and nr is already halved. Five band rows give nr = 2, so
    // r runs over 0 and 2 and row 4 is left out.
    for (int32_t r = 0; ch == 0 ? r < nr : (r >> 1) < nr; r += step) {
        int32_t s, lo, hi;
        if (!window(c, first + r, &s, &lo, &hi)) continue;
        for (int32_t x = lo; x < hi; x += step) {
            const Pixel qa = to_image(rows, c->rcOverlapA, x, first + r);
            const Pixel qb = to_image(rows, c->rcOverlapB, x, first + r);
            const bool ma = mask_bit(c->pMaskA, qa), mb = mask_bit(c->pMaskB, qb);
            const int16_t a = ma ? (ch == 0 ? *luma(c->pImageA, f, qa) : *chroma(c->pImageA, f, qa, ch)) : 255;
            const int16_t b = mb ? (ch == 0 ? *luma(c->pImageB, f, qb) : *chroma(c->pImageB, f, qb, ch)) : 255;
            // The cell counts from the unclipped window start s - h, so a clipped window still
            // lands in the right place. Seam 3 with half width 8 starts at -5: map column 0 is
            // luma cell 5 and chroma cell 2.
            const size_t j = ch == 0 ? size_t(r) * cw + size_t(x - (s - h)) : size_t(r >> 1) * cw + size_t((x - (s - h)) >> 1);
            // A side whose mask is clear borrows the other side's value, so the two agree there.
            // With both clear, a and b are 255 already.
            pa[j] = ma ? a : b;
            pb[j] = mb ? b : a;
        }
    }
}

void write(DBMDeghostBlendCtx* c) {
    const uint32_t f = c->pContext->u32PixelFormat;
    const int32_t first = dbm_path_first(c->pu16SeamPath), h = c->i32HalfWidth;
    // A nonzero i32DstSel writes into A, zero into B; the mask and overlap must follow the same
    // choice.
    QimrImage* D = c->i32DstSel ? c->pImageA : c->pImageB;
    const MMBitMask* mD = c->i32DstSel ? c->pMaskA : c->pMaskB;
    const QimrRect& ovD = c->i32DstSel ? c->rcOverlapA : c->rcOverlapB;
    const int32_t ch = c->i32Channel;
    if (ch != 0 && packed(f)) return;
    const int32_t* w = c->ppi32Weights[ch == 0 ? 0 : 1];
    const int32_t cw = ch == 0 ? c->i32BandWidth : c->i32BandWidth >> 1;
    const int32_t nr = ch == 0 ? c->i32BandRows : c->i32BandRows >> 1;
    const int32_t step = ch == 0 ? 1 : 2;
    for (int32_t r = 0; ch == 0 ? r < nr : (r >> 1) < nr; r += step) {
        int32_t s, lo, hi;
        if (!window(c, first + r, &s, &lo, &hi)) continue;
        for (int32_t x = lo; x < hi; x += step) {
            const Pixel q = to_image(c->bHorzSweep != 0, ovD, x, first + r);
            // The mask test also bounds the write: Scene lets overlaps start up to 3 pixels before
            // the image, and such pixels read as clear.
            if (!mask_bit(mD, q)) continue;
            const size_t j = ch == 0 ? size_t(r) * cw + size_t(x - (s - h)) : size_t(r >> 1) * cw + size_t((x - (s - h)) >> 1);
            *(ch == 0 ? luma(D, f, q) : chroma(D, f, q, ch)) = clamp_q12(w[j]);
        }
    }
}

// The far-side copy, every format through the one pixel rule.
void copy_far_side(DBMDeghostBlendCtx* c, bool intoA, bool rowsAreRows) {
    const uint32_t f = c->pContext->u32PixelFormat;
    // make_path puts the number of columns plus 2 in the first word, so 0 there means no path at
    // all.
    if (!c->pu16SeamPath || c->pu16SeamPath[0] == 0) return;
    const QimrImage* S = intoA ? c->pImageB : c->pImageA;
    QimrImage* D = intoA ? c->pImageA : c->pImageB;
    const MMBitMask* mS = intoA ? c->pMaskB : c->pMaskA;
    MMBitMask* mD = intoA ? c->pMaskA : c->pMaskB;
    const QimrRect& ovS = intoA ? c->rcOverlapB : c->rcOverlapA;
    const QimrRect& ovD = intoA ? c->rcOverlapA : c->rcOverlapB;
    // A supplies the pixels left of the seam and B those right of it, whichever picture is
    // written.
    const bool sIsA = !intoA;
    uint16_t* path = c->pu16SeamPath;
    const int32_t first = dbm_path_first(path), last = dbm_path_last(path);
    const int32_t Wm = c->i32MapWidth;
    // Copies one map cell if the source mask has it, luma first, then whatever chroma the format
    // ties to that pixel.
    auto copy_pixel = [&](int32_t mx, int32_t my) {
        const Pixel ps = to_image(rowsAreRows, ovS, mx, my);
        if (!mask_bit(mS, ps)) return;
        // The destination pixel is not tested against any mask, so the overlap itself must keep it
        // inside the image; this is why the copy test builds its scenes with origins of 0 or more.
        const Pixel pd = to_image(rowsAreRows, ovD, mx, my);
        *luma(D, f, pd) = *luma(S, f, ps);
        // A copied pixel becomes valid in the destination. Past the edge of a smaller mask this
        // does nothing, though the pixel itself was still written.
        set_mask_bit(mD, pd);
        if (packed(f)) {
            const uint8_t* srow = S->ppu8Plane[0] + ptrdiff_t(ps.y) * S->pi32Pitch[0];
            int32_t from = 2 * ps.x + 1;
            // When the column parities differ, the chroma byte comes from the other pixel of the
            // source pair. Source 1 to destination 0 reads byte 1, the pair's first chroma byte;
            // source 2 to destination 1 reads byte 7, the second of pair 2 and 3.
            if ((ps.x & 1) != (pd.x & 1)) from = (ps.x & 1) ? 2 * ps.x - 1 : 2 * ps.x + 3;
            D->ppu8Plane[0][ptrdiff_t(pd.y) * D->pi32Pitch[0] + 2 * pd.x + 1] = srow[from];
        } else if (f == QIMR_PAF_I420) {
            // The column test uses A's pixel in both directions: A is the destination when intoA
            // is set and the source otherwise. The row test always uses the destination.
            const int32_t parityX = intoA ? pd.x : ps.x;
            if ((pd.y & 1) == 0 && (parityX & 1) == 0) {
                *chroma(D, f, pd, 1) = *chroma(S, f, ps, 1);
                *chroma(D, f, pd, 2) = *chroma(S, f, ps, 2);
            }
        } else if ((pd.y & 1) == 0) {
            // Here the byte column equals the pixel column, so each pixel moves one chroma byte
            // and a whole pair takes two neighbouring pixels.
            D->ppu8Plane[1][ptrdiff_t(pd.y >> 1) * D->pi32Pitch[1] + pd.x] =
                S->ppu8Plane[1][ptrdiff_t(ps.y >> 1) * S->pi32Pitch[1] + ps.x];
        }
    };
    // Clips to the map, so callers may pass a negative end or a start past the width; an empty
    // range copies nothing.
    auto span = [&](int32_t my, int32_t x0, int32_t x1) {
        for (int32_t x = std::max(x0, 0); x < std::min(x1, Wm); ++x) copy_pixel(x, my);
    };
    // Rows above and below the path have no band, so the side is copied right up to column s.
    auto outside_rows = [&](int32_t y0, int32_t y1, int32_t s) {
        for (int32_t y = y0; y < y1; ++y) sIsA ? span(y, 0, s) : span(y, s, Wm);
    };
    // The first and last path rows lend their columns to the rows outside, so both must have a
    // real column. Scene fills them in if it drew none.
    outside_rows(0, first, dbm_path_col(path, first));
    for (int32_t y = first; y <= last; ++y) {
        const int32_t s = dbm_path_col(path, y);
        if (s == kDbmNoColumn) continue;
        // Two extents per path row, left then right, indexed from the first path row. Seam 12 with
        // extents 3 and 2 copies A up to column 8 and B from column 15. B's start is capped at Wm
        // - 1, so the last column is always a candidate.
        const int32_t* ext = c->pi32RowExtents + 2 * (y - first);
        if (sIsA)
            span(y, 0, s - ext[0]);
        else
            span(y, std::min(s + ext[1] + 1, Wm - 1), Wm);
    }
    outside_rows(last + 1, c->i32MapHeight, dbm_path_col(path, last));
}

}  // namespace ref

// Two images, their masks and a seam over a Wm x Hm map, everything drawn from one seed.
struct Scene {
    uint32_t fmt;
    bool rows;
    // Declared before the pictures and masks, whose initialisers read them. The 7 spare pixels
    // hold any origin up to 5, while a mask may be 5 smaller than its image: a 20 wide map gives a
    // 27 wide image and a mask as narrow as 22, so origin 5 reaches column 24, past the mask but
    // inside the image.
    int32_t Wm, Hm, IW, IH;
    Engine e;
    Picture a, b;
    Mask ma, mb;
    DBMDeghostBlendCtx c{};
    std::vector<uint16_t> path;
    std::vector<int32_t> ext;

    // before: overlaps may start before the images (the load and write check every pixel against
    // the masks; the copy writes where the overlap says).
    Scene(uint32_t f, bool horz, uint32_t seed, bool before, std::mt19937 g = std::mt19937())
        : fmt(f),
          rows(horz),
          Wm(pick(seed, 0, 3, 37)),
          Hm(pick(seed, 1, 2, 23)),
          IW((horz ? Wm : Hm) + 7),
          IH((horz ? Hm : Wm) + 7),
          e(f),
          a(f, IW, IH),
          b(f, IW, IH),
          ma(IW - pick(seed, 2, 0, 5), IH - pick(seed, 3, 0, 5), false),
          mb(IW - pick(seed, 4, 0, 5), IH - pick(seed, 5, 0, 5), false) {
        // All later draws come from this one stream, so two scenes with the same arguments are
        // identical. The order of the draws is part of that.
        g.seed(seed);
        std::uniform_int_distribution<int> byte(0, 255);
        for (Picture* p : {&a, &b})
            for (auto& plane : p->planes)
                for (auto& v : plane) v = uint8_t(byte(g));
        // Masks mostly set, with holes and whole empty bytes.
        for (Mask* m : {&ma, &mb})
            for (auto& v : m->bits) {
                // Of eight kinds, 0 is an empty byte, 1 to 3 are full, and 4 to 7 are random bits.
                const int kind = byte(g) & 7;
                v = kind == 0 ? 0 : kind < 4 ? 0xFF : uint8_t(byte(g));
            }
        // Odd seeds write back into A, even ones into B.
        const int32_t dst = int32_t(seed & 1);
        setup_ctx(&c, e, a, ma, b, mb, dst, Wm, Hm, horz ? 1 : 0);
        // Overlaps from a few pixels before the image to a few past the masks.
        const int32_t o = before ? -3 : 0;
        // Only left and top are drawn. The reference takes its extent from the map size and never
        // reads right or bottom.
        c.rcOverlapA = QimrRect{pick(seed, 6, o, 5), pick(seed, 7, o, 5), 0, 0};
        c.rcOverlapB = QimrRect{pick(seed, 8, o, 5), pick(seed, 9, o, 5), 0, 0};
        // Odd half widths are wanted too: the chroma band is then an odd number of cells wide.
        c.i32HalfWidth = pick(seed, 10, 1, 9);
        c.i32BandWidth = 2 * c.i32HalfWidth;
        // Each end gives up at most a third of the map, so at least one row always remains, even
        // with Hm = 2.
        const int32_t first = pick(seed, 11, 0, Hm / 3), last = Hm - 1 - pick(seed, 12, 0, Hm / 3);
        std::vector<uint16_t> cols;
        std::uniform_int_distribution<int> col(0, Wm - 1);
        // About one row in sixteen has no seam column.
        for (int32_t y = first; y <= last; ++y) cols.push_back((byte(g) & 15) == 0 ? kDbmNoColumn : uint16_t(col(g)));
        if (cols.front() == kDbmNoColumn) cols.front() = uint16_t(col(g));
        if (cols.back() == kDbmNoColumn) cols.back() = uint16_t(col(g));
        path = make_path(Hm, first, cols);
        c.pu16SeamPath = path.data();
        c.i32BandRows = int32_t(cols.size());
        std::uniform_int_distribution<int> e3(0, 3);
        for (size_t i = 0; i < 2 * cols.size(); ++i) ext.push_back(e3(g));
        c.pi32RowExtents = ext.data();
        EXPECT_EQ(DBMAllocPyramid(0, &c), MERR_NONE);
        EXPECT_EQ(DBMAllocPyramid(1, &c), MERR_NONE);
        EXPECT_EQ(DBMAllocPyramid(2, &c), MERR_NONE);
        const size_t n0 = size_t(c.i32BandWidth) * c.i32BandRows;
        // After the shift by 12 these run from -1 to 260, so both ends of the clamp are exercised.
        std::uniform_int_distribution<int32_t> wq(-4096, 260 * 4096);
        for (size_t i = 0; i < n0; ++i) c.ppi32Weights[0][i] = wq(g);
        const size_t n1 = size_t(c.i32BandWidth >> 1) * size_t(c.i32BandRows >> 1);
        for (size_t i = 0; i < n1; ++i) c.ppi32Weights[1][i] = wq(g);
    }
    ~Scene() {
        DBMFreeAllPyramids(&c);
        // path and ext own this memory; c only borrowed the pointers.
        c.pu16SeamPath = nullptr;
        c.pi32RowExtents = nullptr;
    }
    // A value in [lo, hi] fixed by the seed and a slot.
    static int32_t pick(uint32_t seed, uint32_t slot, int32_t lo, int32_t hi) {
        // A fresh generator per slot lets the initialiser list call this before g is seeded. Slots
        // stay below 131, so no two pairs of seed and slot share a generator seed here.
        std::mt19937 g(seed * 131u + slot);
        return std::uniform_int_distribution<int32_t>(lo, hi)(g);
    }
    // Both pictures and both masks are included, so a write to the wrong one shows up as a
    // difference.
    std::vector<uint8_t> state() const {
        std::vector<uint8_t> s = a.bytes();
        const std::vector<uint8_t> sb = b.bytes();
        s.insert(s.end(), sb.begin(), sb.end());
        s.insert(s.end(), ma.bits.begin(), ma.bits.end());
        s.insert(s.end(), mb.bits.begin(), mb.bits.end());
        return s;
    }
};

struct FormatCase {
    const char* name;
    uint32_t fmt;
};

const FormatCase kFormats[] = {
    {"nv21", QIMR_PAF_NV21}, {"nv12", QIMR_PAF_NV12}, {"i420", QIMR_PAF_I420}, {"yuyv", QIMR_PAF_YUYV}};

class BandWalk : public ::testing::TestWithParam<FormatCase> {};

TEST_P(BandWalk, LoadAndWriteMatchThePixelRule) {
    for (uint32_t seed = 1; seed <= 40; ++seed)
        for (const bool horz : {true, false})
            for (int32_t ch = 0; ch < 3; ++ch) {
                // Twin scenes from one seed: the engine works on got, the reference on want.
                Scene got(GetParam().fmt, horz, seed, true), want(GetParam().fmt, horz, seed, true);
                got.c.i32Channel = want.c.i32Channel = ch;
                DBMLoadBandChannel(&got.c);
                ref::load(&want.c);
                const int32_t level = ch == 0 ? 0 : 1;
                const size_t n = ch == 0 ? size_t(got.c.i32BandWidth) * got.c.i32BandRows
                                         : size_t(got.c.i32BandWidth >> 1) * (got.c.i32BandRows >> 1);
                const std::vector<int16_t> ga(got.c.ppi16PyramidA[level], got.c.ppi16PyramidA[level] + n);
                const std::vector<int16_t> wa(want.c.ppi16PyramidA[level], want.c.ppi16PyramidA[level] + n);
                const std::vector<int16_t> gb(got.c.ppi16PyramidB[level], got.c.ppi16PyramidB[level] + n);
                const std::vector<int16_t> wb(want.c.ppi16PyramidB[level], want.c.ppi16PyramidB[level] + n);
                ASSERT_EQ(ga, wa) << "seed " << seed << " horz " << horz << " channel " << ch;
                ASSERT_EQ(gb, wb) << "seed " << seed << " horz " << horz << " channel " << ch;
                // The weights were drawn by Scene and do not come from the bands just loaded, so
                // this checks the write on its own.
                DBMWriteBandChannel(&got.c);
                ref::write(&want.c);
                ASSERT_EQ(got.state(), want.state()) << "seed " << seed << " horz " << horz << " channel " << ch;
            }
}

TEST_P(BandWalk, FarSideCopyMatchesThePixelRule) {
    for (uint32_t seed = 1; seed <= 40; ++seed)
        for (const bool horz : {true, false})
            for (const bool intoA : {true, false}) {
                Scene got(GetParam().fmt, horz, seed, false), want(GetParam().fmt, horz, seed, false);
                const std::vector<uint8_t> before = got.state();
                // Copying into B has one entry point for both orientations. Into A there are two,
                // and the one named Vert goes with horz set.
                if (!intoA)
                    DBMCopySeamSide_IntoB(&got.c);
                else if (horz)
                    DBMCopySeamSide_Vert(&got.c);
                else
                    DBMCopySeamSide_Horz(&got.c);
                ref::copy_far_side(&want.c, intoA, horz);
                ASSERT_EQ(got.state(), want.state()) << "seed " << seed << " horz " << horz << " intoA " << intoA;
                // Two copies that both did nothing would also match, so one seed must show a real
                // change.
                if (seed == 1) {
                    EXPECT_NE(got.state(), before);
                }
            }
}

// The name becomes the test suffix, so each entry in kFormats needs a unique one made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, BandWalk, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

}  // namespace
