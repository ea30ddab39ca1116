// Fidelity of the converted face model tables: the detector's fixed-point arithmetic (integer
// rectangle sums, table square root, LUT bins, stage thresholds) over the tables against the float
// stumps of the source cascades, on 50x50 patches cut from the fixture photographs.
//
// The evaluators here follow the detector's arithmetic at rotation 1 (upright) and are written from
// the table layout alone, so that the tables can be judged before and apart from the library's
// cascade code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "face/detect/fixtures/face_stumps.h"
#include "face/detect/model_walk.h"
#include "zvt_face_models.h"

namespace {

using namespace zvt_test;

// The fixtures sit beside this file (CMake compiles it by its absolute path).
const std::string kFixtureDir = [] {
    // Without a slash in the path, find_last_of gives npos, npos + 1 wraps to 0 and the result is
    // the relative "fixtures/".
    std::string f = __FILE__;
    return f.substr(0, f.find_last_of('/') + 1) + "fixtures/";
}();

// Rows are packed with no padding, so pixel (x, y) is at y * w + x. at() checks no bounds; callers
// clamp or stay inside.
struct Grey {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    uint8_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// Any failure gives the empty Grey with w = 0, which is what callers test. Header fields are read
// with plain extraction, so a PGM with a comment line in its header is refused.
Grey read_pgm(const std::string& path) {
    Grey g;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> g.w >> g.h >> maxval;
    // Exactly one whitespace byte separates maxval from the pixels. Left unread, it would become
    // pixel 0 and shift the whole image by one.
    in.get();
    // The sizes are checked before the resize below, where a negative one would turn into a huge
    // size_t.
    if (!in || magic != "P5" || maxval != 255 || g.w <= 0 || g.h <= 0) return Grey{};
    g.px.resize(size_t(g.w) * size_t(g.h));
    in.read(reinterpret_cast<char*>(g.px.data()), std::streamsize(g.px.size()));
    if (!in) return Grey{};
    return g;
}

const char* const kPhotos[] = {"camera", "coffee", "chelsea", "rocket", "hubble_deep_field", "brick",
                               "grass",  "gravel", "coins",   "retina", "clock_motion",      "ihc"};

constexpr int kPatch = 50;

struct Patch {
    uint8_t px[kPatch][kPatch];
};

// Every whole 50x50 tile of every fixture photograph.
std::vector<Patch> fixture_patches(bool mirrored) {
    // Both values of mirrored give the same tiles in the same order, so tests can pair patch i
    // with its mirror i. Strips too narrow for a tile are dropped: a width of 256 gives five tiles
    // and leaves 6 columns.
    std::vector<Patch> out;
    for (const char* name : kPhotos) {
        Grey g = read_pgm(kFixtureDir + name + ".pgm");
        EXPECT_GT(g.w, 0) << name;
        for (int y0 = 0; y0 + kPatch <= g.h; y0 += kPatch) {
            for (int x0 = 0; x0 + kPatch <= g.w; x0 += kPatch) {
                Patch p;
                // Mirroring is within the tile: column x takes source column 49 - x, so the tile
                // covers the same pixels either way.
                for (int y = 0; y < kPatch; ++y)
                    for (int x = 0; x < kPatch; ++x) p.px[y][x] = g.at(x0 + (mirrored ? kPatch - 1 - x : x), y0 + y);
                out.push_back(p);
            }
        }
    }
    return out;
}

// ---- the detector's integer pieces ----------------------------------------------------------------

// floor(16 * sqrt(i)) for i = 0..255.
const std::array<uint32_t, 256> kSqrtTable = [] {
    // An entry is the integer root of 256 * i, which is the root of i with four fraction bits. For
    // i = 2, 22 * 22 = 484 <= 512 < 529, so the entry is 22.
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = 0;
        while ((r + 1) * (r + 1) <= 256 * i) ++r;
        t[i] = r;
    }
    return t;
}();

// Approximate root from the top bits of v. For 1000, k = 4, the index is 1000 >> 2 = 250, the
// entry 252 and the result 252 >> 3 = 31. Larger inputs lose more: 1000000 gives 996, not 1000. A
// negative input gives -1.
int32_t isqrt32(int32_t v) {
    if (v < 0) return -1;
    if (v < 256) return int32_t(kSqrtTable[size_t(v)] >> 4);
    // k is half the position of the top bit, so shifting by 2k - 6 leaves an index of 64 to 255
    // and the table is read where it is most precise. Zero has returned above, as __builtin_clz is
    // undefined for it.
    int k = (31 - __builtin_clz(uint32_t(v))) / 2;
    uint32_t r = kSqrtTable[size_t(v >> (2 * k - 6))];
    // The root of the index times 2^(k - 3) is the root of v, and the entry already carries a
    // factor of 16, which leaves a shift of k - 7.
    return int32_t(k >= 7 ? r << (k - 7) : r >> (7 - k));
}

// The double estimate may be off by rounding, so the two loops move it until r * r <= v < (r + 1)
// * (r + 1). This root is exact, unlike isqrt32.
uint32_t isqrt64(uint64_t v) {
    uint64_t r = uint64_t(std::sqrt(double(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return uint32_t(r);
}

// Keeps the low 32 bits as a signed value, so that sums past the range wrap as 32-bit registers
// do: 2147483648 becomes -2147483648.
int32_t wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Turns a template value into one of 48 LUT bins. With root 1000, inv_std is 268435; value 100 and
// offset 8192 give 26851692 >> 14 = 1638, and scale 40000 then gives (65520000 + 1048576) >> 21 =
// 31. Products are unsigned so that they wrap instead of overflowing; values beyond the ends go to
// bin 0 or 47.
int bin_of(int32_t offset, int32_t scale, int32_t inv_std, int32_t value) {
    int32_t t = wrap32(int64_t(offset) + int64_t(uint32_t(inv_std) * uint32_t(value) & 0xffffffffu)) >> 14;
    int32_t b = wrap32(int64_t(uint32_t(scale) * uint32_t(t)) + 0x100000) >> 21;
    return b < 0 ? 0 : b > 47 ? 47 : b;
}

// 51x51 integral and square integral of a patch (square sums as the detector's 32-bit entries).
struct Integral {
    // Entry [y][x] covers the pixels above and to the left of (x, y), so row 0 and column 0 are
    // zero and a rectangle at the border needs no special case. The largest entry, 2500 * 255 *
    // 255 = 162562500, fits in 32 bits.
    uint32_t s[kPatch + 1][kPatch + 1];
    uint32_t q[kPatch + 1][kPatch + 1];
    explicit Integral(const Patch& p) {
        for (int x = 0; x <= kPatch; ++x) s[0][x] = q[0][x] = 0;
        for (int y = 0; y < kPatch; ++y) {
            uint32_t rs = 0, rq = 0;
            s[y + 1][0] = q[y + 1][0] = 0;
            for (int x = 0; x < kPatch; ++x) {
                // The running row sum plus the entry above gives the new entry, so the patch is
                // passed over once.
                rs += p.px[y][x];
                rq += uint32_t(p.px[y][x]) * p.px[y][x];
                s[y + 1][x + 1] = s[y][x + 1] + rs;
                q[y + 1][x + 1] = q[y][x + 1] + rq;
            }
        }
    }
    // A scaled cell of a feature on the window's border can reach one entry past the patch at the
    // largest scale; such reads are flagged and the window left out of the comparison.
    mutable bool outside = false;
    // Sum over x to x + w - 1 and y to y + h - 1. Outside the patch it returns 0 and sets the
    // flag, which stays set until the caller clears it, so it must be cleared before each window.
    int32_t rect(int x, int y, int w, int h) const {
        if (x < 0 || y < 0 || x + w > kPatch || y + h > kPatch) {
            outside = true;
            return 0;
        }
        // The unsigned differences may wrap below zero on the way, but the final sum is right
        // modulo 2^32 and fits in int32_t.
        return int32_t(s[y][x] - s[y][x + w] - s[y + h][x] + s[y + h][x + w]);
    }
    // No bounds check here: callers pass only the inner square of a window that lies inside the
    // patch.
    uint32_t sq(int x, int y, int w, int h) const { return q[y][x] - q[y][x + w] - q[y + h][x] + q[y + h][x + w]; }
};

// ---- scales and verification windows ---------------------------------------------------------

struct Scale {
    int index;      // cascade scale index, 0 the largest
    double value;   // the verifier's scale
    int S, W;       // trunc(1024 * scale) and the scaled window side
};

// In the verifier's order.
const Scale kScales[] = {{2, 1.44, 1474, 29}, {1, 1.728, 1769, 35}, {3, 1.2, 1228, 24},
                         {0, 2.0736, 2123, 41}, {4, 1.0, 1024, 20}};

// Visits window corners whose centres lie near the patch centre, within about a quarter of the
// window side. At scale 1.0 the side is 20, lo is 11 and hi 20, so x and y each run from 11 to 19:
// 81 windows.
template <class F>
void for_each_window(const Scale& sc, F&& f) {
    int ws = int(20 * sc.value + 0.5);
    int lo = std::max(25 - (ws >> 2) - (ws >> 1) + 1, 0);
    // hi is exclusive. The second term keeps big windows inside the patch: for side 41 it is 9,
    // below the 15 of the first term.
    int hi = std::min((ws >> 2) + 25 - (ws >> 1), kPatch - ws);
    // Positions are in 1/1024 pixel, so the two largest scales move by a pixel and a half. At
    // 2.0736 the starts 0, 1.5, 3, 4.5, 6 and 7.5 round to 0, 2, 3, 5, 6 and 8.
    int step = sc.index <= 1 ? 1536 : 1024;
    for (int y = lo * 1024; y < hi * 1024; y += step)
        for (int x = lo * 1024; x < hi * 1024; x += step) f((x + 512) >> 10, (y + 512) >> 10);
}

// The square used to normalise contrast: its offset b from the window corner, its side e and its
// pixel count.
struct InnerWindow {
    int b, e, area;
};

// Leaves out a border of one unscaled pixel. Scale 1.0 gives b = 1, e = 18, area = 324; scale
// 2.0736 gives 2, 37 and 1369.
InnerWindow inner(double scale) {
    int b = int(scale + 0.5), e = int(18 * scale + 0.5);
    return {b, e, e * e};
}

// ---- LUT Haar cascade over a walked table --------------------------------------------------

struct Cell {
    int x, y, u, v;  // anchor of the first cell and the cell size
};

// Scales a coordinate with rounding to nearest: 3 at S = 1769 is 5819 >> 10 = 5. At S = 1024 it
// returns v unchanged.
int sc(int S, int v) { return (S * v + 512) >> 10; }
// Rounds up, so two halves of an odd length are together one pixel longer than the whole.
int half(int l) { return (l + 1) >> 1; }
// 1365 / 4096 stands in for one third, rounded to nearest: 20 gives 29348 >> 12 = 7.
int third(int l) { return (l * 1365 + 2048) >> 12; }

// Scales the line between cells first and steps back by one cell, so rounding moves the outer edge
// and not the split. A kind-1 feature 20 wide, split at 10, has at S = 1769 a split at 17 and
// cells of 18, so it starts at -1, one pixel before the window.
Cell scaled_cell(const HaarFeature& f, int S) {
    const HaarRect &r1 = f.r[0], &r2 = f.r[1], &r3 = f.r[2];
    switch (f.kind) {
    case 1: {
        int hw = half(sc(S, r1.w));
        return {sc(S, r1.x + r2.w) - hw, sc(S, r1.y), hw, sc(S, r1.h)};
    }
    case 2: {
        int hh = half(sc(S, r1.h));
        return {sc(S, r1.x), sc(S, r1.y + r2.h) - hh, sc(S, r1.w), hh};
    }
    case 3: {
        // r2 is the middle third; the first cell begins one third to its left, and all three cells
        // get the same width.
        int t = third(sc(S, r1.w));
        return {sc(S, r2.x) - t, sc(S, r2.y), t, sc(S, r1.h)};
    }
    case 4: {
        int t = third(sc(S, r1.h));
        return {sc(S, r2.x), sc(S, r2.y) - t, sc(S, r2.w), t};
    }
    default: {
        // The top-left corner of r3 is the point where the four cells meet, so the anchor is one
        // cell up and left of it.
        int hw = half(sc(S, r1.w)), hh = half(sc(S, r1.h));
        return {sc(S, r3.x) - hw, sc(S, r3.y) - hh, hw, hh};
    }
    }
}

// The template value of a kind at rotation 1: halves left minus right and top minus bottom, three
// times the middle third minus the whole, the checkerboard's top-left and bottom-right minus the rest.
int32_t template_value(int kind, const Cell& c, const Integral& I, int ox, int oy) {
    // The cell is relative to the window; ox and oy move it into the patch. Positive and negative
    // weights balance in every kind, so an evenly lit area measures 0 and brightness alone has no
    // effect.
    int x = ox + c.x, y = oy + c.y, u = c.u, v = c.v;
    switch (kind) {
    case 1: return I.rect(x, y, u, v) - I.rect(x + u, y, u, v);
    case 2: return I.rect(x, y, u, v) - I.rect(x, y + v, u, v);
    case 3: return 3 * I.rect(x + u, y, u, v) - I.rect(x, y, 3 * u, v);
    case 4: return 3 * I.rect(x, y + v, u, v) - I.rect(x, y, u, 3 * v);
    default:
        return I.rect(x, y, u, v) - I.rect(x + u, y, u, v) - I.rect(x, y + v, u, v) + I.rect(x + u, y + v, u, v);
    }
}

// The lut pointers point into the model tables and are not owned, so the tables must outlive the
// cascade.
struct HaarCascade {
    struct Feature {
        HaarFeature f;
        const uint32_t* lut;
        int32_t offset;  // i32LutOffset = 8192 minus the table word
    };
    struct Stage {
        int32_t threshold;
        std::vector<Feature> features;
    };
    std::vector<Stage> stages;
};

// With a partner, a feature that has no LUT of its own borrows the one at the same stage and
// index. The partner must therefore have the same stages and feature counts, since the lookup
// checks no bounds.
HaarCascade haar_cascade(const uint32_t* table, const uint32_t* partner) {
    HaarTable t = walk_haar(table, partner != nullptr);
    HaarTable p = partner ? walk_haar(partner, false) : HaarTable{};
    EXPECT_TRUE(t.ok);
    HaarCascade c;
    for (size_t s = 0; s < t.stages.size(); ++s) {
        HaarCascade::Stage st{t.stages[s].threshold, {}};
        for (size_t i = 0; i < t.stages[s].features.size(); ++i) {
            const HaarFeature& f = t.stages[s].features[i];
            // The 8192 is half of 1 << 14, so the first shift in bin_of rounds to nearest instead
            // of down.
            st.features.push_back({f, f.lut ? f.lut : p.stages[s].features[i].lut, 8192 - f.offset_word});
        }
        c.stages.push_back(std::move(st));
    }
    return c;
}

// Stage 0 rejection is -0, the same number as for a flat window, so flat is needed to tell the two
// apart.
struct Outcome {
    int result;  // 1 passed, 0 flat or rejected by stage 0, -k rejected by stage k
    int32_t score;
    bool flat;
};

Outcome run_fixed(const HaarCascade& c, const Integral& I, int xw, int yw, const Scale& sc) {
    InnerWindow in = inner(sc.value);
    int32_t sum = I.rect(xw + in.b, yw + in.b, in.e, in.e);
    uint32_t sq = I.sq(xw + in.b, yw + in.b, in.e, in.e);
    // This is area squared times the variance. It needs 64 bits: at the largest scale sum * sum
    // alone can reach about 1.2e11.
    int64_t var = int64_t(sq) * in.area - int64_t(sum) * sum;
    // A window of one single grey has var 0; leaving here avoids dividing by a zero root below.
    if (var <= 0) return {0, 0, true};
    // The approximate table root serves values below 2^31 and the exact root those above. var is
    // at least 1 here, so the root is at least 1.
    int32_t root = var < (int64_t(1) << 31) ? isqrt32(int32_t(var)) : int32_t(isqrt64(uint64_t(var)));
    int32_t inv_std = 0x10000000 / root;
    int32_t total = 0;
    for (size_t k = 0; k < c.stages.size(); ++k) {
        const auto& st = c.stages[k];
        int32_t s = 0;
        for (const auto& f : st.features) {
            int32_t v = template_value(f.f.kind, scaled_cell(f.f, sc.S), I, xw, yw);
            s += lut_entry(f.lut, bin_of(f.offset, f.f.scale, inv_std, v));
        }
        int32_t margin = s - st.threshold;
        // A sum equal to the threshold is rejected, as the margin must be at least 1.
        if (margin < 1) return {-int(k), 0, false};
        // Each stage's margin loses its low ten bits before it is added, so a window can pass
        // every stage with a score of 0.
        total += margin >> 10;
    }
    return {1, total / int32_t(c.stages.size()), false};
}

// The source stumps on the same scaled geometry, in float: value / sqrt(area * sq - sum^2) against
// the stump threshold, leaf sums against the stage threshold. On a mirrored table's geometry the
// kind-1 and kind-5 templates measure minus the source value (their sub-rectangles stay on the left).
int run_float(const FaceStage* stages, int stage_num, const FaceStump* stumps, const HaarCascade& c,
              const Integral& I, int xw, int yw, const Scale& sc, bool mirrored_geometry = false) {
    InnerWindow in = inner(sc.value);
    double sum = I.rect(xw + in.b, yw + in.b, in.e, in.e);
    double sq = I.sq(xw + in.b, yw + in.b, in.e, in.e);
    // The norm is 0 for a flat window and the results below mean nothing, but Tally::add sets such
    // windows aside before it looks at them.
    double norm = std::sqrt(sq * in.area - sum * sum);
    // The stumps form one flat list over all stages, so i is not reset from stage to stage.
    size_t i = 0;
    for (int k = 0; k < stage_num; ++k) {
        double s = 0;
        for (int j = 0; j < stages[k].count; ++j, ++i) {
            const FaceStump& st = stumps[i];
            const HaarFeature& f = c.stages[size_t(k)].features[size_t(j)].f;
            // A left-right flip negates kinds 1 and 5 and leaves kinds 2, 3 and 4 as they are, so
            // only the former change sign.
            int sign = mirrored_geometry && (f.kind == 1 || f.kind == 5) ? -st.sign : st.sign;
            double value = sign * double(template_value(f.kind, scaled_cell(f, sc.S), I, xw, yw)) / norm;
            // A value equal to the stump threshold takes the right leaf.
            s += value < st.threshold ? st.left : st.right;
        }
        if (s < stages[k].threshold) return -k;
    }
    return 1;
}

// A window is counted once: as outside, as flat or in windows. Only the last enter the rate.
struct Tally {
    long windows = 0, agree = 0, fixed_only = 0, float_only = 0, flat = 0, passed = 0, above100 = 0, outside = 0;
    void add(const Outcome& fx, int fl, bool out = false) {
        if (out) {
            ++outside;
            return;
        }
        if (fx.flat) {
            ++flat;
            return;
        }
        ++windows;
        // Agreement means the same stage, so two rejections at different stages count as a
        // disagreement.
        agree += fx.result == fl;
        fixed_only += fx.result == 1 && fl != 1;
        float_only += fx.result != 1 && fl == 1;
        passed += fx.result == 1;
        above100 += fx.result == 1 && fx.score > 100;
    }
    // With no windows the rate is 0, so a test that compared nothing fails its lower bound.
    double rate() const { return windows ? double(agree) / double(windows) : 0; }
};

void print(const char* what, const Tally& t) {
    std::printf("%-28s %6ld windows, same stage %6.2f %%, passes fixed only %ld, float only %ld, "
                "passed %ld (score > 100: %ld), flat %ld, reading outside the patch %ld\n",
                what, t.windows, 100 * t.rate(), t.fixed_only, t.float_only, t.passed, t.above100, t.flat,
                t.outside);
}

struct View {
    const char* name;
    const uint32_t* table;
    const uint32_t* partner;
    const FaceStage* stages;
    int stage_num;
    const FaceStump* stumps;
    bool mirrored;  // a mirrored table, its float reference the partner's stumps on its own geometry
};

const View kViews[] = {
    {"frontal", qzFaceModelTable, nullptr, kFrontalStages, 22, kFrontalStumps, false},
    {"yaw60", qzFaceModelTableyaw60, nullptr, kProfileStages, 26, kProfileStumps, false},
    {"yawn60", qzFaceModelTableyawn60, qzFaceModelTableyaw60, kProfileStages, 26, kProfileStumps, true},
};

TEST(FaceModelFidelity, LutHaarRejectsAtTheSameStageAsTheFloatStumpsOnTheVerificationWindows) {
    std::vector<Patch> patches = fixture_patches(false);
    ASSERT_GT(patches.size(), 50u);
    for (const View& v : kViews) {
        HaarCascade c = haar_cascade(v.table, v.partner);
        Tally all;
        for (const Scale& sc : kScales) {
            Tally t;
            for (const Patch& patch : patches) {
                Integral I(patch);
                for_each_window(sc, [&](int x, int y) {
                    // The Integral is shared by all windows of the patch, so the flag of the
                    // previous one must be cleared. Reads of both evaluators then set it for this
                    // window.
                    I.outside = false;
                    Outcome fx = run_fixed(c, I, x, y, sc);
                    int fl = run_float(v.stages, v.stage_num, v.stumps, c, I, x, y, sc, v.mirrored);
                    t.add(fx, fl, I.outside);
                    all.add(fx, fl, I.outside);
                });
            }
            char label[64];
            std::snprintf(label, sizeof label, "%s scale %.4g", v.name, sc.value);
            print(label, t);
        }
        print(v.name, all);
        // The limit applies to all scales together; the tallies of single scales are only printed.
        EXPECT_GE(all.rate(), 0.99) << v.name;
    }
}

// At scale 1.0 the mirrored table on a patch is exactly its partner on the mirrored patch.
TEST(FaceModelFidelity, MirroredLutHaarTableIsItsPartnerOnTheMirroredPatchAtScaleOne) {
    std::vector<Patch> patches = fixture_patches(false), mirrored = fixture_patches(true);
    HaarCascade m = haar_cascade(qzFaceModelTableyawn60, qzFaceModelTableyaw60);
    HaarCascade p = haar_cascade(qzFaceModelTableyaw60, nullptr);
    const Scale& one = kScales[4];
    long windows = 0, differ = 0;
    for (size_t i = 0; i < patches.size(); ++i) {
        Integral I(patches[i]), M(mirrored[i]);
        for_each_window(one, [&](int x, int y) {
            // A window 20 wide starting at x starts at 50 - 20 - x in the mirror, so 11 maps to 19
            // and the range of starts maps onto itself.
            Outcome a = run_fixed(m, I, x, y, one), b = run_fixed(p, M, kPatch - 20 - x, y, one);
            ++windows;
            differ += a.result != b.result || a.score != b.score;
        });
    }
    // Guards against an empty run, in which differ would be 0 without any comparison.
    EXPECT_GT(windows, 1000);
    EXPECT_EQ(differ, 0);
}

// ---- sparse cascades at scale 1.0 ----------------------------------------------------------

struct Levels {
    uint8_t px[4][kPatch][kPatch] = {};  // box means of 1, 2, 4, 8 pixels (truncated)
    // A box is stored at its top-left pixel, and shifting by 2 * l divides by its 4^l pixels, 64
    // for the 8 pixel box. Positions where the box would cross the patch edge stay 0.
    explicit Levels(const Integral& I) {
        for (int l = 0; l < 4; ++l) {
            int s = 1 << l;
            for (int y = 0; y + s <= kPatch; ++y)
                for (int x = 0; x + s <= kPatch; ++x) px[l][y][x] = uint8_t(I.rect(x, y, s, s) >> (2 * l));
        }
    }
};

// Same normalisation, bins and stage rule as run_fixed, but at scale 1.0 only and with sums of box
// means in place of rectangles.
Outcome run_sparse(const SparseTable& t, const SparseTable* partner, const Integral& I, const Levels& L, int xw,
                   int yw) {
    // The values of inner(1.0) written out: offset 1, side 18 and area 324.
    int32_t sum = I.rect(xw + 1, yw + 1, 18, 18);
    uint32_t sq = I.sq(xw + 1, yw + 1, 18, 18);
    int64_t var = int64_t(sq) * 324 - int64_t(sum) * sum;
    if (var == 0) return {0, 0, true};
    int32_t root = var >= (int64_t(1) << 31) ? int32_t(isqrt64(uint64_t(var))) : isqrt32(int32_t(var));
    int32_t inv_std = 0x10000000 / root;
    int32_t total = 0;
    for (size_t k = 0; k < t.stages.size(); ++k) {
        const SparseStage& st = t.stages[k];
        int32_t s = 0;
        for (size_t i = 0; i < st.features.size(); ++i) {
            const SparseFeature& f = st.features[i];
            // The points always come from the table itself; LUT, offset and scale come from the
            // partner when there is one.
            const SparseFeature& lf = partner ? partner->stages[k].features[i] : f;
            int32_t d = 0;
            for (size_t j = 0; j < f.points.size(); ++j) {
                uint16_t p = f.points[j];
                int v = L.px[point_level(p)][yw + point_y(p)][xw + point_x(p)];
                // Here kind is the number of positive points, which come first: kind 2 with four
                // points gives v0 + v1 - v2 - v3.
                d += j < size_t(f.kind) ? v : -v;
            }
            s += lut_entry(lf.lut, bin_of(lf.offset, lf.scale, inv_std, d));
        }
        int32_t margin = s - st.threshold;
        if (margin < 1) return {-int(k), 0, false};
        total += margin >> 10;
    }
    return {1, total / int32_t(t.stages.size()), false};
}

TEST(FaceModelFidelity, SparseTablesAgreeWithTheFloatStumpsAtScaleOne) {
    std::vector<Patch> patches = fixture_patches(false), mirrored = fixture_patches(true);
    struct SparseView {
        const char* name;
        const uint32_t* table;
        const uint32_t* partner;
        int view;  // index into kViews for the float reference
        double least;
    };
    const SparseView views[] = {
        // Measured 62.8 %, 69.0 % and 70.1 %: most stumps are approximated by box points.
        {"sparse frontal", qzSmallFaceSparseModelTable_P365, nullptr, 0, 0.60},
        {"sparse yaw60", qzFaceSparseModelTableyaw60, nullptr, 1, 0.66},
        {"sparse yawn60", qzFaceSparseModelTableyawn60, qzFaceSparseModelTableyaw60, 2, 0.66},
    };
    const Scale& one = kScales[4];
    for (const SparseView& sv : views) {
        SparseTable t = walk_sparse(sv.table, sv.partner != nullptr);
        SparseTable p = sv.partner ? walk_sparse(sv.partner, false) : SparseTable{};
        ASSERT_TRUE(t.ok);
        const View& v = kViews[sv.view];
        // For the mirrored view the reference is the partner table evaluated on the mirrored
        // patch, so run_float needs no sign change here.
        HaarCascade ref = haar_cascade(v.mirrored ? qzFaceModelTableyaw60 : v.table, nullptr);
        Tally tally;
        long mirror_differ = 0;
        for (size_t i = 0; i < patches.size(); ++i) {
            Integral I(patches[i]), M(mirrored[i]);
            Levels L(I), LM(M);
            for_each_window(one, [&](int x, int y) {
                Outcome fx = run_sparse(t, sv.partner ? &p : nullptr, I, L, x, y);
                int fl = v.mirrored ? run_float(v.stages, v.stage_num, v.stumps, ref, M, kPatch - 20 - x, y, one)
                                         : run_float(v.stages, v.stage_num, v.stumps, ref, I, x, y, one);
                tally.add(fx, fl);
                if (sv.partner) {
                    // The mirrored table must match its partner on the mirrored patch in both
                    // stage and score, as in the LUT Haar test.
                    Outcome b = run_sparse(p, nullptr, M, LM, kPatch - 20 - x, y);
                    mirror_differ += b.result != fx.result || b.score != fx.score;
                }
            });
        }
        print(sv.name, tally);
        EXPECT_GE(tally.rate(), sv.least) << sv.name;
        EXPECT_EQ(mirror_differ, 0) << sv.name;
    }
}

}  // namespace

namespace {

// The float reference lists the stumps in the tables' feature order, with the same shapes.
TEST(FaceModelFidelity, FloatReferenceFollowsTheTablesFeatureOrder) {
    // Only the first two views are walked: the third uses the same profile stumps as the second.
    for (int v = 0; v < 2; ++v) {
        const View& view = kViews[v];
        HaarTable t = walk_haar(view.table, false);
        ASSERT_TRUE(t.ok);
        // Checked before the loops, which index view.stages with the table's stage number.
        ASSERT_EQ(t.stage_num, view.stage_num);
        size_t i = 0;
        for (int k = 0; k < t.stage_num; ++k) {
            ASSERT_EQ(int(t.stages[size_t(k)].features.size()), view.stages[k].count);
            for (const HaarFeature& f : t.stages[size_t(k)].features) {
                const FaceStump& s = view.stumps[i++];
                ASSERT_EQ(f.kind, s.kind);
                ASSERT_EQ(f.r[0], (HaarRect{s.x, s.y, s.w, s.h}));
            }
        }
    }
}

}  // namespace

namespace {

// Bilinear reduction of a grey image by a factor (pixel centres aligned).
Grey reduce(const Grey& g, double f) {
    // Each output pixel blends the four source pixels around its centre. At f = 1 the centres
    // coincide, both fractions are 0 and the image is copied unchanged.
    Grey o;
    o.w = int(g.w / f), o.h = int(g.h / f);
    o.px.resize(size_t(o.w) * size_t(o.h));
    for (int y = 0; y < o.h; ++y) {
        for (int x = 0; x < o.w; ++x) {
            double sx = std::clamp((x + 0.5) * f - 0.5, 0.0, g.w - 1.0), sy = std::clamp((y + 0.5) * f - 0.5, 0.0, g.h - 1.0);
            // In the last column or row the second neighbour is the pixel itself, so nothing is
            // read past the image.
            int x0 = int(sx), y0 = int(sy), x1 = std::min(x0 + 1, g.w - 1), y1 = std::min(y0 + 1, g.h - 1);
            double ax = sx - x0, ay = sy - y0;
            double v = (1 - ay) * ((1 - ax) * g.at(x0, y0) + ax * g.at(x1, y0)) + ay * ((1 - ax) * g.at(x0, y1) + ax * g.at(x1, y1));
            o.px[size_t(y) * size_t(o.w) + size_t(x)] = uint8_t(v + 0.5);
        }
    }
    return o;
}

// Pixel (cx, cy) lands at (25, 25) of the patch. Coordinates off the image repeat its edge, which
// small levels need: at the last level cy is 21, so with dy = -8 the patch starts at row -12.
Patch patch_at(const Grey& g, int cx, int cy) {
    Patch p;
    for (int y = 0; y < kPatch; ++y)
        for (int x = 0; x < kPatch; ++x)
            p.px[y][x] = g.at(std::clamp(cx - 25 + x, 0, g.w - 1), std::clamp(cy - 25 + y, 0, g.h - 1));
    return p;
}

// The camera fixture's one face (about 45 pixels wide around (103, 62), turned three quarters toward
// the picture's right): its view's cascades find it, with positive scores.
TEST(FaceModelFidelity, TheFixtureFacePassesItsViewsCascadesWithPositiveScores) {
    Grey camera = read_pgm(kFixtureDir + "camera.pgm");
    ASSERT_EQ(camera.w, 256);
    struct Found {
        long lut = 0, lut_positive = 0, lut_above100 = 0, sparse = 0;
        int32_t best = 0;
    } found[3];
    HaarCascade lut[3] = {haar_cascade(qzFaceModelTable, nullptr), haar_cascade(qzFaceModelTableyaw60, nullptr),
                          haar_cascade(qzFaceModelTableyawn60, qzFaceModelTableyaw60)};
    // Kept under its own name because partner[2] points to it for the LUTs of the mirrored table.
    SparseTable yaw = walk_sparse(qzFaceSparseModelTableyaw60, false);
    SparseTable sparse[3] = {walk_sparse(qzSmallFaceSparseModelTable_P365, false), yaw,
                             walk_sparse(qzFaceSparseModelTableyawn60, true)};
    const SparseTable* partner[3] = {nullptr, nullptr, &yaw};
    double f = 1.0;
    // Seven levels shrink the face from about 45 pixels to about 15, so that it passes through the
    // window sizes of 20 to 41.
    for (int level = 0; level < 7; ++level, f *= 1.2) {
        Grey g = reduce(camera, f);
        int cx = int(103 / f + 0.5), cy = int(62 / f + 0.5);
        for (int dy = -8; dy <= 8; dy += 4) {
            for (int dx = -8; dx <= 8; dx += 4) {
                Integral I(patch_at(g, cx + dx, cy + dy));
                for (int v = 0; v < 3; ++v) {
                    for (const Scale& sc : kScales) {
                        for_each_window(sc, [&](int x, int y) {
                            I.outside = false;
                            Outcome o = run_fixed(lut[v], I, x, y, sc);
                            // A pass that relied on a read outside the patch is not counted, since
                            // such rectangles return 0.
                            if (I.outside || o.result != 1) return;
                            ++found[v].lut;
                            found[v].lut_positive += o.score > 0;
                            found[v].lut_above100 += o.score > 100;
                            found[v].best = std::max(found[v].best, o.score);
                        });
                    }
                }
                // The sparse cascades have one window size, so they run only on the centred patch
                // of each level, but at all 31 * 31 window positions.
                if (dx == 0 && dy == 0) {
                    Levels L(I);
                    for (int y = 0; y + 20 <= kPatch; ++y)
                        for (int x = 0; x + 20 <= kPatch; ++x)
                            for (int v = 0; v < 3; ++v)
                                found[v].sparse += run_sparse(sparse[v], partner[v], I, L, x, y).result == 1;
                }
            }
        }
    }
    const char* names[3] = {"frontal", "yaw60", "yawn60"};
    long lut_positive = 0, sparse_passed = 0;
    // Passes are added over the three views, so the final checks need at least one from any of
    // them.
    for (int v = 0; v < 3; ++v) {
        std::printf("%-8s LUT Haar passes %ld (score > 0: %ld, > 100: %ld, best %d), sparse passes %ld\n", names[v],
                    found[v].lut, found[v].lut_positive, found[v].lut_above100, found[v].best, found[v].sparse);
        lut_positive += found[v].lut_positive;
        sparse_passed += found[v].sparse;
    }
    EXPECT_GT(lut_positive, 0);
    EXPECT_GT(sparse_passed, 0);
}

}  // namespace
