// The de-ghosting blend's per-pixel rules against references written one pixel at a time: the
// difference map and the far-side copy of NV images, with overlaps away from the image origin,
// masks narrower or shorter than their images, random mask bits, both map orientations and every
// copy direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/deghost_fixture.h"

namespace {

using namespace dbm_test;

struct Case {
    const char* name;
    uint32_t fmt;
    int32_t W, H;           // map
    int32_t horz;           // map rows are image rows
    QimrRect ovA, ovB;      // only left and top are used
    int32_t maskCutA, maskCutB;  // columns and rows the mask lacks at its image's far sides
    int density;            // percent of set mask bits
};

const Case kCases[] = {
    {"nv21_rows", QIMR_PAF_NV21, 37, 12, 1, {3, 2, 0, 0}, {0, 5, 0, 0}, 0, 0, 80},
    {"nv12_rows_cut_masks", QIMR_PAF_NV12, 41, 9, 1, {6, 1, 0, 0}, {2, 0, 0, 0}, 5, 3, 70},
    {"nv21_columns", QIMR_PAF_NV21, 30, 14, 0, {1, 4, 0, 0}, {5, 3, 0, 0}, 0, 0, 85},
    {"nv12_columns_cut_masks", QIMR_PAF_NV12, 33, 11, 0, {4, 7, 0, 0}, {0, 2, 0, 0}, 4, 6, 60},
    {"nv21_rows_full", QIMR_PAF_NV21, 24, 8, 1, {0, 0, 0, 0}, {8, 3, 0, 0}, 0, 2, 100},
    // Wide rows of whole mask runs (the difference map takes sixteen columns at once).
    {"nv12_rows_wide_full", QIMR_PAF_NV12, 70, 6, 1, {5, 1, 0, 0}, {3, 2, 0, 0}, 0, 0, 100},
    {"nv21_rows_wide_dense", QIMR_PAF_NV21, 71, 7, 1, {2, 3, 0, 0}, {9, 0, 0, 0}, 3, 0, 99},
    {"nv21_columns_wide_full", QIMR_PAF_NV21, 66, 9, 0, {1, 2, 0, 0}, {4, 1, 0, 0}, 0, 5, 100},
};

// Two pictures and masks large enough for the overlaps plus a margin, filled from a seed.
struct Scene {
    int32_t iwA, ihA, iwB, ihB;
    Engine e;
    Picture a, b;
    Mask ma, mb;
    DBMDeghostBlendCtx c{};
    std::vector<uint16_t> path;
    std::vector<int32_t> ext;

    static int32_t img_w(const Case& k, const QimrRect& ov) { return ov.left + (k.horz ? k.W : k.H) + 3; }
    static int32_t img_h(const Case& k, const QimrRect& ov) { return ov.top + (k.horz ? k.H : k.W) + 2; }

    Scene(const Case& k, uint32_t seed)
        : iwA(img_w(k, k.ovA)), ihA(img_h(k, k.ovA)), iwB(img_w(k, k.ovB)), ihB(img_h(k, k.ovB)), e(k.fmt),
          a(k.fmt, iwA, ihA), b(k.fmt, iwB, ihB), ma(iwA - k.maskCutA, ihA - k.maskCutA, false),
          mb(iwB - k.maskCutB, ihB - k.maskCutB, false) {
        std::mt19937 gen(seed);
        for (auto* p : {&a, &b})
            for (auto& plane : p->planes)
                for (auto& v : plane) v = uint8_t(gen());
        for (auto* m : {&ma, &mb})
            for (int32_t y = 0; y < m->m.i32Height; ++y)
                for (int32_t x = 0; x < m->m.i32Width; ++x) m->set(x, y, int(gen() % 100) < k.density);
        setup_ctx(&c, e, a, ma, b, mb, 0, k.W, k.H, k.horz);
        c.rcOverlapA = QimrRect{k.ovA.left, k.ovA.top, k.ovA.left + (k.horz ? k.W : k.H),
                                k.ovA.top + (k.horz ? k.H : k.W)};
        c.rcOverlapB = QimrRect{k.ovB.left, k.ovB.top, k.ovB.left + (k.horz ? k.W : k.H),
                                k.ovB.top + (k.horz ? k.H : k.W)};
        // A wandering seam over the middle rows, with band extents on both sides.
        const int32_t first = 2, rows = k.H - 4;
        std::vector<uint16_t> cols;
        for (int32_t r = 0; r < rows; ++r) cols.push_back(uint16_t(k.W / 2 + int32_t(gen() % 7) - 3));
        path = make_path(k.H, first, cols);
        c.pu16SeamPath = path.data();
        ext.resize(2 * size_t(rows));
        for (auto& v : ext) v = int32_t(gen() % 4);
        c.pi32RowExtents = ext.data();
    }
    ~Scene() {
        c.pu16SeamPath = nullptr;
        c.pi32RowExtents = nullptr;
    }
};

bool bit(const Mask& m, int32_t x, int32_t y) { return m.get(x, y); }

// Image position of map (mx, my).
void at(bool rows, const QimrRect& ov, int32_t mx, int32_t my, int32_t* x, int32_t* y) {
    *x = rows ? ov.left + mx : ov.left + my;
    *y = rows ? ov.top + my : ov.top + mx;
}

class DeghostPixelRules : public ::testing::TestWithParam<Case> {};

TEST_P(DeghostPixelRules, DifferenceMapMatchesAPerPixelReference) {
    const Case& k = GetParam();
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        Scene s(k, seed);
        std::vector<uint16_t> map(size_t(k.W) * k.H, 7);
        ASSERT_EQ(DBMCalcDiffMapTraced(&s.c, map.data(), nullptr), MERR_NONE);
        uint64_t sum = 0, count = 0;
        for (int32_t y = 0; y < k.H; ++y)
            for (int32_t x = 0; x < k.W; ++x) {
                // The map is laid out over overlap rows and columns as they stand.
                const int32_t xa = s.c.rcOverlapA.left + x, ya = s.c.rcOverlapA.top + y;
                const int32_t xb = s.c.rcOverlapB.left + x, yb = s.c.rcOverlapB.top + y;
                uint16_t want = kDbmInvalid;
                if (bit(s.ma, xa, ya) && bit(s.mb, xb, yb)) {
                    want = uint16_t(std::abs(int(s.a.y(xa, ya)) - int(s.b.y(xb, yb))));
                    sum += want;
                    ++count;
                }
                ASSERT_EQ(map[size_t(y) * k.W + x], want) << x << "," << y << " seed " << seed;
            }
        if (count) {
            EXPECT_EQ(s.c.u32MeanDiff, uint32_t(sum / count));
        }
    }
}

enum Direction { kIntoB, kIntoAVert, kIntoAHorz };

TEST_P(DeghostPixelRules, FarSideCopyMatchesAPerPixelReference) {
    const Case& k = GetParam();
    for (Direction d : {kIntoB, kIntoAVert, kIntoAHorz})
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            Scene s(k, seed * 31u);
            Scene want(k, seed * 31u);
            const bool intoA = d != kIntoB;
            const bool rows = d == kIntoB ? k.horz != 0 : d == kIntoAVert;
            // The copy's map positions only exist inside the images for the map's own orientation.
            if (rows != (k.horz != 0)) continue;
            if (d == kIntoB)
                DBMCopySeamSide_IntoB(&s.c);
            else if (d == kIntoAVert)
                DBMCopySeamSide_Vert(&s.c);
            else
                DBMCopySeamSide_Horz(&s.c);

            Picture& S = intoA ? want.b : want.a;
            Picture& D = intoA ? want.a : want.b;
            const Mask& mS = intoA ? want.mb : want.ma;
            Mask& mD = intoA ? want.ma : want.mb;
            const QimrRect ovS = intoA ? want.c.rcOverlapB : want.c.rcOverlapA;
            const QimrRect ovD = intoA ? want.c.rcOverlapA : want.c.rcOverlapB;
            const int32_t dpitch1 = D.im.pi32Pitch[1], spitch1 = S.im.pi32Pitch[1];
            auto copy = [&](int32_t mx, int32_t my) {
                int32_t sx, sy, dx, dy;
                at(rows, ovS, mx, my, &sx, &sy);
                at(rows, ovD, mx, my, &dx, &dy);
                if (!bit(mS, sx, sy)) return;
                D.y(dx, dy) = S.y(sx, sy);
                mD.set(dx, dy, true);
                if ((dy & 1) == 0) D.planes[1][size_t(dy >> 1) * dpitch1 + dx] = S.planes[1][size_t(sy >> 1) * spitch1 + sx];
            };
            // S's side of the seam: left of it (less the band's left extent) when S is A.
            const bool sIsA = !intoA;
            const int32_t first = 2, last = k.H - 3;
            for (int32_t my = 0; my < k.H; ++my) {
                const int32_t r = std::min(std::max(my, first), last);
                const int32_t col = dbm_path_col(want.path.data(), r);
                int32_t lo, hi;
                if (my < first || my > last) {
                    lo = sIsA ? 0 : col;
                    hi = sIsA ? col : k.W;
                } else {
                    const int32_t* e = want.ext.data() + 2 * (my - first);
                    lo = sIsA ? 0 : std::min(col + e[1] + 1, k.W - 1);
                    hi = sIsA ? col - e[0] : k.W;
                }
                for (int32_t mx = std::max(lo, 0); mx < std::min(hi, k.W); ++mx) copy(mx, my);
            }
            EXPECT_EQ(s.a.bytes(), want.a.bytes()) << "direction " << d << " seed " << seed;
            EXPECT_EQ(s.b.bytes(), want.b.bytes()) << "direction " << d << " seed " << seed;
            EXPECT_EQ(s.ma.bits, want.ma.bits) << "direction " << d << " seed " << seed;
            EXPECT_EQ(s.mb.bits, want.mb.bits) << "direction " << d << " seed " << seed;
        }
}

INSTANTIATE_TEST_SUITE_P(Overlaps, DeghostPixelRules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
