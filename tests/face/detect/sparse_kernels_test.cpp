// The sparse scan's fast kernels against their plain forms: stage sums of one window and of four
// windows, the vector bin pass, on made-up stages whose kind counts sit around the vector and block
// widths with wrapping parameters; and the stage-by-stage run of many windows against
// runSparseClassifier_32shift with the built-in tables on fixture photographs.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "face/detect/cascade_harness.h"
#include "face/detect/face_fixtures.h"
#include "face/detect/sparse_kernels.h"
#include "support/test_heap.h"
#include "zvt_face_detect.h"
#include "zvt_face_models.h"

namespace {

// A stage with random points into a 64 x 64 image (offsets from its centre window), random tables
// and parameters; extreme parameters make the products and sums wrap.
struct MadeStage {
    // Point offsets are in pixels relative to a window's first pixel, with the row step of 64
    // already multiplied in. They fit only an image 64 bytes wide, which is what random_image
    // makes.
    std::vector<int32_t> off;
    std::vector<qzLutParam> param;
    std::vector<int16_t> lut;
    // The stage points into param and lut above instead of holding copies. Those vectors must not
    // grow after construction, and a copied MadeStage would still point at the vectors of the one
    // it was copied from. Changing elements in place is fine and is seen through st.
    qzLUTHidSparseStage st{};
    // The random draws come from the caller's generator, so the order of construction within a
    // test is part of what makes its data repeatable. Kind index k stands for features with k + 1
    // added and k + 1 subtracted points.
    MadeStage(std::mt19937& rng, const int32_t (&kinds)[4], bool extreme) {
        int32_t features = 0, points = 0;
        for (int32_t k = 0; k < 4; ++k) {
            st.ai32KindNum[k] = kinds[k];
            features += kinds[k];
            // Two points per step of kind: kinds {3, 1, 0, 4} give 8 features and 3*2 + 1*4 + 0*6
            // + 4*8 = 42 points.
            points += 2 * (k + 1) * kinds[k];
        }
        std::uniform_int_distribution<int32_t> pos(-20, 20), any(INT32_MIN, INT32_MAX), small(-(1 << 20), 1 << 20);
        std::uniform_int_distribution<int32_t> entry(-32768, 32767);
        // Each point lies at most 20 rows and 20 columns from the window's first pixel. With the
        // centre at row 32, column 32, the reads stay within rows and columns 12 to 52.
        for (int32_t i = 0; i < points; ++i) off.push_back(pos(rng) * 64 + pos(rng));
        for (int32_t f = 0; f < features; ++f) {
            // The tables' own range: the step of a 48-bin table near the offset's threshold.
            param.push_back(extreme ? qzLutParam{any(rng), any(rng)} : qzLutParam{small(rng), 1 << 16 | (any(rng) & 0xFFFF)});
            // Every feature gets its own run of QZ_LUT_BINS entries, appended in feature order.
            // The ordinary entries are divided by 64 and lie within -512 to 511; the extreme ones
            // use the whole int16 range, so widening with the wrong sign would change the sum.
            for (int32_t b = 0; b < QZ_LUT_BINS; ++b) lut.push_back(int16_t(extreme ? entry(rng) : entry(rng) / 64));
        }
        st.i32FeatureNum = features;
        // For the case {0, 0, 0, 0} the stage carries null tables, so the kernels have to take a
        // stage without features without reading through these pointers.
        st.pi32LutParam = param.empty() ? nullptr : param.data();
        st.pi16Lut = lut.empty() ? nullptr : lut.data();
    }
};

// With flat_every 0 all pixels are random. With 3, two pixels out of three are 255 and the rest
// random; as 64 is not a multiple of 3, the random ones shift by a column from row to row and form
// diagonals instead of columns. That gives many point differences made of equal, saturated pixels.
std::vector<uint8_t> random_image(std::mt19937& rng, int32_t flat_every) {
    std::vector<uint8_t> img(64 * 64);
    std::uniform_int_distribution<int32_t> v(0, 255);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(flat_every && i % flat_every ? 255 : v(rng));
    return img;
}

// Inverse deviations for the kernels: zero, both signs of one, both ends of int32 where the
// products wrap, and a few ordinary sizes. The fast forms have to wrap exactly as the plain loop
// does, since the sums are compared for equality.
const int32_t kInvs[] = {0, 1, -1, 0x10000000, INT32_MAX, INT32_MIN, 0x00012345, 977};

// The plain loop is the reference for each window. Against it stand the single-window sum, the
// four-window sum as the library picks it, its base form called directly, and each numbered form
// that reports it can run here.
TEST(SparseKernels, StageSumsOfOneAndFourWindowsMatchThePlainLoop) {
    // Kind counts around the 4- and 8-feature vector widths and the 64-feature block.
    const int32_t cases[][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 3},  {3, 1, 0, 4},   {0, 7, 0, 1},
                                {4, 4, 4, 4}, {2, 3, 2, 2}, {8, 0, 1, 0}, {0, 0, 9, 0},   {5, 12, 3, 40},
                                {63, 0, 0, 1}, {0, 64, 0, 0}, {1, 1, 1, 62}, {20, 30, 10, 70}, {0, 0, 0, 130}};
    // A fixed seed makes a failing case come back on the next run. The stages, images and random
    // deviations share this one generator, so adding a case changes the data of the cases after
    // it.
    std::mt19937 rng(16);
    for (const auto& kinds : cases) {
        for (bool extreme : {false, true}) {
            const MadeStage s(rng, kinds, extreme);
            for (int32_t flat : {0, 3}) {
                const std::vector<uint8_t> img = random_image(rng, flat);
                // Four windows: the centre and three neighbours, one of them twice.
                const uint8_t* px[4] = {&img[32 * 64 + 32], &img[32 * 64 + 33], &img[31 * 64 + 30], &img[32 * 64 + 32]};
                for (int32_t inv : kInvs) {
                    // The four windows get different deviations, so a kernel that used one lane's
                    // value for all would fail. The last window repeats the first in both address
                    // and deviation and must give the same sum.
                    const int32_t invs[4] = {inv, inv ^ 0x5A5A, int32_t(rng()), inv};
                    int32_t four[4], base[4], forms[3][4];
                    zvt_face::sparse_stage_sum32_x4(&s.st, s.off.data(), invs, px, four);
                    zvt_face::sparse_stage_sum32_x4_base(&s.st, s.off.data(), invs, px, base);
                    bool have[3];
                    // A form returns false when it cannot run here, and its row of forms is then
                    // never read. The base form has to be present, which the assertion below
                    // demands, so at least one form is compared on any machine.
                    for (int32_t form = 0; form < 3; ++form)
                        have[form] = zvt_face::sparse_stage_sum32_x4_form(form, &s.st, s.off.data(), invs, px, forms[form]);
                    ASSERT_TRUE(have[zvt_face::kSparseFormBase]);
                    for (int32_t w = 0; w < 4; ++w) {
                        // The reference is worked out window by window from the same offsets and
                        // tables, so any mix-up between lanes shows as a difference in the lane
                        // concerned.
                        const int32_t plain = zvt_face::sparse_stage_sum32_plain(&s.st, s.off.data(), invs[w], px[w]);
                        EXPECT_EQ(zvt_face::sparse_stage_sum32(&s.st, s.off.data(), invs[w], px[w]), plain)
                            << kinds[0] << " " << kinds[1] << " " << kinds[2] << " " << kinds[3] << " inv " << invs[w];
                        EXPECT_EQ(four[w], plain) << kinds[0] << " " << kinds[1] << " " << kinds[2] << " " << kinds[3]
                                                  << " window " << w << " inv " << invs[w];
                        EXPECT_EQ(base[w], plain) << kinds[0] << " " << kinds[1] << " " << kinds[2] << " " << kinds[3]
                                                  << " base form, window " << w << " inv " << invs[w];
                        for (int32_t form = 0; form < 3; ++form) {
                            if (!have[form]) continue;
                            EXPECT_EQ(forms[form][w], plain) << kinds[0] << " " << kinds[1] << " " << kinds[2] << " "
                                                             << kinds[3] << " form " << form << ", window " << w;
                        }
                    }
                }
            }
        }
    }
}

// Here the windows are neighbours: the kernel gets one pointer, and lane w stands for the window
// at px + w. The reference is therefore the plain loop run at px + w with that lane's own
// deviation.
TEST(SparseKernels, StageSumsOfEightNeighboursInARowMatchThePlainLoop) {
    // Kind counts around the feature steps, each kind alone and mixed.
    const int32_t cases[][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                                {3, 1, 0, 4}, {0, 7, 0, 1}, {4, 4, 4, 4}, {5, 12, 3, 40}, {20, 30, 10, 70}};
    std::mt19937 rng(8);
    for (const auto& kinds : cases) {
        for (bool extreme : {false, true}) {
            const MadeStage s(rng, kinds, extreme);
            for (int32_t flat : {0, 3}) {
                const std::vector<uint8_t> img = random_image(rng, flat);
                // Rows 20 apart from the first: the eight windows' points stay inside the image.
                for (const uint8_t* px : {&img[32 * 64 + 21], &img[24 * 64 + 28]}) {
                    // From column 21 the points reach columns 1 to 48 over the eight windows, and
                    // from column 28 they reach 8 to 55, all within the 64-pixel rows.
                    for (int32_t inv : kInvs) {
                        int32_t invs[8];
                        // Lanes 0, 3 and 6 take the listed deviation and the others random ones,
                        // so the special values sit beside ordinary ones in both halves of the
                        // eight.
                        for (int32_t w = 0; w < 8; ++w) invs[w] = w % 3 == 0 ? inv : int32_t(rng());
                        int32_t eight[8], base[8];
                        zvt_face::sparse_stage_sum32_row8(&s.st, s.off.data(), invs, px, eight);
                        zvt_face::sparse_stage_sum32_row8_base(&s.st, s.off.data(), invs, px, base);
                        for (int32_t w = 0; w < 8; ++w) {
                            const int32_t plain = zvt_face::sparse_stage_sum32_plain(&s.st, s.off.data(), invs[w], px + w);
                            EXPECT_EQ(eight[w], plain) << kinds[0] << " " << kinds[1] << " " << kinds[2] << " "
                                                       << kinds[3] << " window " << w << " inv " << invs[w];
                            EXPECT_EQ(base[w], plain) << kinds[0] << " " << kinds[1] << " " << kinds[2] << " "
                                                      << kinds[3] << " base form, window " << w << " inv " << invs[w];
                        }
                    }
                }
            }
        }
    }
}

// The sixteen-window sum and the separate eight-window forms share one set of deviations and one
// start pointer. The forms read the first eight of each, so their results are checked against
// lanes 0 to 7 of the same reference.
TEST(SparseKernels, StageSumsOfSixteenNeighboursAndEachEightWindowFormMatchThePlainLoop) {
    const int32_t cases[][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                                {3, 1, 0, 4}, {0, 7, 0, 1}, {4, 4, 4, 4}, {5, 12, 3, 40}, {20, 30, 10, 70}};
    std::mt19937 rng(1616);
    for (const auto& kinds : cases) {
        for (bool extreme : {false, true}) {
            const MadeStage s(rng, kinds, extreme);
            for (int32_t flat : {0, 3}) {
                const std::vector<uint8_t> img = random_image(rng, flat);
                // Sixteen windows from column 21 or 28: their 16-byte point reads stay inside the image.
                for (const uint8_t* px : {&img[32 * 64 + 21], &img[24 * 64 + 28]}) {
                    // Column 28 is as far right as sixteen windows may start: the furthest point
                    // is 20 columns on, at 48, and its sixteen bytes end at column 63, the last of
                    // the row. A start one column further would read into the next row.
                    for (int32_t inv : kInvs) {
                        int32_t invs[16];
                        for (int32_t w = 0; w < 16; ++w) invs[w] = w % 3 == 0 ? inv : int32_t(rng());
                        int32_t sixteen[16], forms[3][8];
                        zvt_face::sparse_stage_sum32_row16(&s.st, s.off.data(), invs, px, sixteen);
                        bool have[3];
                        for (int32_t form = 0; form < 3; ++form)
                            have[form] = zvt_face::sparse_stage_sum32_row8_form(form, &s.st, s.off.data(), invs, px,
                                                                                forms[form]);
                        ASSERT_TRUE(have[zvt_face::kSparseFormBase]);
                        for (int32_t w = 0; w < 16; ++w) {
                            const int32_t plain = zvt_face::sparse_stage_sum32_plain(&s.st, s.off.data(), invs[w], px + w);
                            EXPECT_EQ(sixteen[w], plain) << kinds[0] << " " << kinds[1] << " " << kinds[2] << " "
                                                         << kinds[3] << " window " << w << " inv " << invs[w];
                            // The bound on w belongs to the loop condition because forms has eight
                            // results per form; lanes 8 to 15 are compared for the sixteen-window
                            // sum alone.
                            for (int32_t form = 0; form < 3 && w < 8; ++form) {
                                if (!have[form]) continue;
                                EXPECT_EQ(forms[form][w], plain) << kinds[0] << " " << kinds[1] << " " << kinds[2] << " "
                                                                 << kinds[3] << " form " << form << ", window " << w
                                                                 << " inv " << invs[w];
                            }
                        }
                    }
                }
            }
        }
    }
}

// The expected sums are written out by hand here, not taken from another kernel, so a mistake
// shared by the plain loop and the fast forms would also show.
TEST(SparseKernels, EveryBinReadsItsOwnTableEntryInEveryForm) {
    // One feature of each kind, point differences equal to the bin (inverse deviation 2^14, offset
    // 0, scale 2^21): bins -3 to 50 over the windows, so the ends clamp and both halves of every
    // entry pair, in every third of the table, are read. Entries are distinct, at the int16 ends too.
    for (int32_t kind = 1; kind <= 4; ++kind) {
        // One feature of a single kind makes the stage sum equal to one table entry, so a wrong
        // result tells directly which bin was read.
        int32_t kinds[4] = {0, 0, 0, 0};
        kinds[kind - 1] = 1;
        std::mt19937 rng(uint32_t(48 + kind));
        MadeStage s(rng, kinds, false);
        // Written in place, so the stage sees it through its pointer. Deviation times scale is
        // 2^14 * 2^21 = 2^35 and the offset adds nothing, which makes a difference of 13 land in
        // bin 13.
        s.param[0] = qzLutParam{0, 1 << 21};
        // The inner entries rise by 611 from -14389 at bin 1 to 13106 at bin 46, and the two end
        // bins hold the int16 limits. No two are equal, so reading a neighbouring bin cannot give
        // the right sum by chance.
        for (int32_t b = 0; b < QZ_LUT_BINS; ++b) s.lut[size_t(b)] = int16_t(b == 0 ? -32768 : b == 47 ? 32767 : b * 611 - 15000);
        // Added points at rows 1..kind, subtracted ones at rows kind+1..2*kind, all at column 0:
        // row 1 holds 100 + the wanted difference, the other added rows 0, the subtracted rows 100 and 0.
        for (int32_t j = 0; j < 2 * kind; ++j) s.off[size_t(j)] = (j + 1) * 64;
        // The first window's bin takes the values -3, 13, 29 and 45, so the four rounds join
        // without a gap and the last one runs past the table's end into the clamp.
        for (int32_t first = -3; first <= 50; first += 16) {
            std::vector<uint8_t> img(64 * 64, 0);
            for (int32_t w = 0; w < 16; ++w) {
                // With kind 2 and first -3, window 0 has 97 in row 1 and 100 in row 3, and rows 2
                // and 4 are 0: (97 + 0) - (100 + 0) = -3. The pixel values stay between 97 and 160
                // over all rounds, so the cast to uint8_t loses nothing.
                img[size_t(64 + w)] = uint8_t(100 + first + w);
                img[size_t((kind + 1) * 64 + w)] = 100;
            }
            int32_t invs[16];
            for (int32_t& v : invs) v = 1 << 14;
            int32_t want[16], sixteen[16], eight[8], four[4];
            for (int32_t w = 0; w < 16; ++w) {
                // Differences below 0 use entry 0 and those above 47 use entry 47. In the first
                // round windows 0 to 3 therefore all expect entry 0, and window 4 expects entry 1.
                const int32_t bin = first + w < 0 ? 0 : (first + w > 47 ? 47 : first + w);
                want[w] = s.lut[size_t(bin)];
                // The plain loop is held to the hand-made value first. The other tests in this
                // group lean on it as their reference, so a fault there stops the test at once.
                ASSERT_EQ(zvt_face::sparse_stage_sum32_plain(&s.st, s.off.data(), invs[w], img.data() + w), want[w]);
            }
            zvt_face::sparse_stage_sum32_row16(&s.st, s.off.data(), invs, img.data(), sixteen);
            for (int32_t w = 0; w < 16; ++w) EXPECT_EQ(sixteen[w], want[w]) << "kind " << kind << " window " << w;
            // The four windows are out of order and unevenly spaced, so the kernel has to fetch
            // each through its own pointer. The distance from the image start then gives the index
            // into want.
            const uint8_t* const px[4] = {img.data() + 3, img.data(), img.data() + 15, img.data() + 8};
            for (int32_t form = 0; form < 3; ++form) {
                // The eight windows start at column 8, so lane w is compared with want[8 + w]. The
                // deviations are all equal, which is why they can be passed from the start of
                // invs.
                if (zvt_face::sparse_stage_sum32_row8_form(form, &s.st, s.off.data(), invs, img.data() + 8, eight)) {
                    for (int32_t w = 0; w < 8; ++w)
                        EXPECT_EQ(eight[w], want[8 + w]) << "kind " << kind << " form " << form << " window " << w;
                }
                if (zvt_face::sparse_stage_sum32_x4_form(form, &s.st, s.off.data(), invs, px, four)) {
                    for (int32_t w = 0; w < 4; ++w)
                        EXPECT_EQ(four[w], want[px[w] - img.data()]) << "kind " << kind << " form " << form << " window " << w;
                }
            }
        }
    }
}

// Only the table lookup and summing are tested here, on given differences. Each length n uses the
// first n features of one 40-feature stage, so the leftover elements after the last full vector
// are covered for every remainder, as is an empty list.
TEST(SparseKernels, BinPassMatchesThePlainLookupAtEveryLength) {
    std::mt19937 rng(33);
    const int32_t kinds[4] = {0, 0, 0, 40};
    const MadeStage s(rng, kinds, true);
    std::uniform_int_distribution<int32_t> d(-32767, 32767);
    std::vector<int32_t> diffs(40);
    for (int32_t n = 0; n <= 40; ++n) {
        for (int32_t inv : kInvs) {
            // Fresh differences are drawn for each deviation, far wider than pixels can produce.
            // The two fixed ones below replace the first two afterwards: four points of 255
            // against four of 0 give 1020, the largest difference a kind 4 feature can have.
            for (int32_t& v : diffs) v = d(rng);
            // The ends of the point differences' range, where the bins clamp.
            if (n > 1) diffs[0] = -1020, diffs[1] = 1020;
            const int32_t plain = zvt_face::sparse_lut_sum_plain(diffs.data(), n, s.param.data(), s.lut.data(), inv);
            EXPECT_EQ(zvt_face::sparse_lut_sum(diffs.data(), n, s.param.data(), s.lut.data(), inv), plain)
                << n << " " << inv;
            EXPECT_EQ(zvt_face::sparse_lut_sum_base(diffs.data(), n, s.param.data(), s.lut.data(), inv), plain)
                << "base form " << n << " " << inv;
        }
    }
}

struct Levels : zvt_test::LevelImages<128> {
    // A w x h crop of the photograph at (x0, y0) as level 0, then the integrals and levels 1 to 3.
    void set(const zvt_test::Grey& g, int x0, int y0, int w, int h) {
        // Rows are packed in the block at a step of kN, whatever the crop's width. Nothing here
        // checks the crop, so it has to lie inside the photograph and be no larger than the block.
        // The pixels must be in place before build, which derives the other images from them.
        for (int y = 0; y < h; ++y) std::memcpy(&block[size_t(y) * kN], &g.px[size_t(y0 + y) * size_t(g.w) + size_t(x0)], size_t(w));
        build(w, h);
    }
};

// The five built-in tables (frontal, the profiles with their mirrored partners) over the crop
// levels L; released at the end, the heap then checked empty.
struct BuiltInCascades {
    // Declared before the cascades' array and destroyed after the destructor's body, so the heap
    // still exists when the cascades are released into it.
    zvt_test::TestHeap heap{4u << 20};
    Levels L;
    // Starts as null pointers, so the destructor can tell which tables were loaded if the
    // constructor stops early.
    qzLUTHidSparseCascade* c[5] = {};
    BuiltInCascades() {
        const uint32_t* words[5] = {qzSmallFaceSparseModelTable_P365, qzFaceSparseModelTableyaw60,
                                    qzFaceSparseModelTableyawn60, qzFaceSparseModelTableRoll30,
                                    qzFaceSparseModelTableRolln30};
        // The index of the cascade handed to the loader along with a mirrored table, or -1 for
        // none. A partner must stand earlier in the list, because the loop has to have loaded it
        // already: 2 uses 1, and 4 uses 3.
        const int partner[5] = {-1, -1, 1, -1, 3};
        for (int v = 0; v < 5; ++v) {
            c[v] = fpqz_LoadLUTHidSparseCascade(heap.get(), partner[v] >= 0 ? c[partner[v]] : nullptr, words[v], 5);
            // Loading stops at the first failure and leaves that entry and the later ones null.
            // That is why loaded() needs to look at the last entry alone.
            if (!c[v]) return;
            // The cascades are tied to the addresses of L's images, not to their contents. A test
            // can therefore call L.set again for another crop and run the same cascades without
            // setting them up anew.
            qzInitialSparseCascade_32shift(c[v], &L.i16, &L.isq, &L.i16, L.lp, nullptr);
            qzSetImagesForSparseClassifierCascade(c[v], 1.0);
        }
    }
    ~BuiltInCascades() {
        // Released in the reverse of the loading order, so a mirrored cascade goes before the
        // partner it was loaded with.
        for (int v = 4; v >= 0; --v)
            if (c[v]) ReleaseLUTHidSparseCascade(heap.get(), &c[v]);
        EXPECT_TRUE(heap.all_free());
    }
    // A copy would hold cascades that still refer to the first object's images and heap, and both
    // destructors would release them.
    BuiltInCascades(const BuiltInCascades&) = delete;
    BuiltInCascades& operator=(const BuiltInCascades&) = delete;
    bool loaded() const { return c[4] != nullptr; }
};

// Results and scores of windows handed over in batches are compared with one scanner call per
// window. Batches of changing length, start stage and rotation are used because the grouping
// inside a batch must never show in the answers.
TEST(SparseKernels, WindowsRunTogetherGiveEachWindowsOwnResultAndScore) {
    BuiltInCascades k;
    ASSERT_TRUE(k.loaded());
    Levels& L = k.L;
    qzLUTHidSparseCascade** c = k.c;
    // The fixture face and a textured photograph; the windows in scan order, then every third
    // (gaps between neighbours), cut into runs of lengths around the four-window groups and blocks.
    const struct {
        const char* name;
        int x0, y0;
    } crops[] = {{"camera", 70, 30}, {"coins", 40, 20}};
    // The lengths are used in turn and then repeated, so a batch's start keeps moving through the
    // list: 0, 1, 3, 6, 10, 15, 22, 85, 149, 214, 344 and so on.
    const int32_t runs[] = {1, 2, 3, 4, 5, 7, 63, 64, 65, 130};
    long passed = 0, compared = 0;
    for (const auto& crop : crops) {
        const zvt_test::Grey g = zvt_test::read_pgm(zvt_test::face_fixture_dir() + crop.name + ".pgm");
        ASSERT_GT(g.w, crop.x0 + 60) << crop.name;
        L.set(g, crop.x0, crop.y0, 60, 60);
        std::vector<int32_t> all;
        for (int y = 0; y <= 40; ++y)
            for (int x = 0; x <= 40; ++x) all.insert(all.end(), {x | y << 9, 0});
        // A candidate is a pair: the position with x in the low nine bits and y above them, so (5,
        // 3) is 3 * 512 + 5 = 1541, and the inverse deviation, filled in here. The frontal cascade
        // computes it once, and all five cascades run on the same values. Index 4 is the last of
        // the five scales loaded.
        fpqz_ComputeSparseInvVar_32shift(c[0], 4, all.data(), int32_t(all.size() / 2));
        // Windows whose inverse deviation is 0 are left out. The thinned list is appended to the
        // full one, so y jumps back to the top in the middle and a batch may lie across that jump.
        std::vector<int32_t> cand;
        for (size_t i = 0; i < all.size(); i += 2)
            if (all[i + 1] != 0) cand.insert(cand.end(), {all[i], all[i + 1]});
        for (size_t i = 0; i < all.size(); i += 6)
            if (all[i + 1] != 0) cand.insert(cand.end(), {all[i], all[i + 1]});
        const int32_t n = int32_t(cand.size() / 2);
        for (int v = 0; v < 5; ++v)
            for (int32_t rotation = 1; rotation <= 4; ++rotation)
                for (int32_t first : {0, 2, 3}) {
                    // The pre-pass's stage cap, where the scan runs its first stages only.
                    const int32_t saved = c[v]->i32StageNum;
                    // The cap is written into the cascade itself, so the batch run and the single
                    // runs below both obey it. It has to be put back before the next start stage,
                    // which expects the full count.
                    if (first == 0) c[v]->i32StageNum = 3;
                    std::vector<int32_t> res(static_cast<size_t>(n)), score(static_cast<size_t>(n));
                    for (int32_t at = 0, k = 0; at < n; at += runs[k % 10], ++k) {
                        // The last batch is cut to the windows that are left, so neither cand nor
                        // the result vectors are passed beyond their end.
                        const int32_t len = n - at < runs[k % 10] ? n - at : runs[k % 10];
                        zvt_face::sparse_run_windows(c[v], &cand[2 * size_t(at)], len, rotation, first, &res[size_t(at)],
                                                     &score[size_t(at)]);
                    }
                    for (int32_t i = 0; i < n; ++i) {
                        // The score vector starts at 0 and this one at -1, so a score that neither
                        // run wrote would show as a difference instead of passing as equal.
                        int32_t s = -1;
                        const int32_t r = runSparseClassifier_32shift(c[v], &cand[2 * size_t(i)], rotation, &s, first);
                        ASSERT_EQ(res[size_t(i)], r) << crop.name << " cascade " << v << " rotation " << rotation
                                                     << " first " << first << " window " << i;
                        ASSERT_EQ(score[size_t(i)], s) << crop.name << " cascade " << v << " rotation " << rotation
                                                       << " first " << first << " window " << i;
                        passed += r == 1;
                        ++compared;
                    }
                    c[v]->i32StageNum = saved;
                }
    }
    // Both outcomes occur (the runs differ somewhere between passing and failing windows).
    EXPECT_GT(passed, 0);
    EXPECT_LT(passed, compared);
}

// The row form takes one position for the first window, a separate array of deviations and a mask
// of lanes to run. Each masked lane must give the result of a single run from stage 0; this form
// returns no scores.
TEST(SparseKernels, EightNeighboursRunTogetherGiveEachWindowsOwnResult) {
    BuiltInCascades k;
    ASSERT_TRUE(k.loaded());
    Levels& L = k.L;
    qzLUTHidSparseCascade** c = k.c;
    // Every lane, every other, the ends alone, one lane: the others' results stay untouched.
    const uint32_t masks[] = {0xFFu, 0x55u, 0x81u, 0x10u, 0xF0u};
    const char* names[] = {"camera", "coins"};
    long passed = 0, compared = 0;
    for (const char* name : names) {
        const zvt_test::Grey g = zvt_test::read_pgm(zvt_test::face_fixture_dir() + name + ".pgm");
        ASSERT_GT(g.w, 110) << name;
        // The second letter tells "camera" from "coins" and picks the crop's corner for each
        // photograph.
        L.set(g, name[1] == 'a' ? 70 : 40, name[1] == 'a' ? 30 : 20, 60, 60);
        // x0 = 104 puts the last windows past the level image's width, so those lanes run one by one.
        for (int y = 0; y <= 40; y += 3)
            for (int x0 : {0, 5, 10, 15, 20, 25, 30, 104}) {
                int32_t cand[16];
                // Only the positions are written, so the inverse deviations are unset until the
                // next call fills them. Unlike the batched test, windows with an inverse deviation
                // of 0 are not taken out here.
                for (int w = 0; w < 8; ++w) cand[2 * w] = (x0 + w) | y << 9;
                fpqz_ComputeSparseInvVar_32shift(c[0], 4, cand, 8);
                int32_t inv[8];
                for (int w = 0; w < 8; ++w) inv[w] = cand[2 * w + 1];
                for (int v = 0; v < 5; ++v)
                    for (int32_t rotation = 1; rotation <= 4; ++rotation)
                        for (int32_t cap : {2, 3, 99}) {
                            // The pre-passes' stage caps and the whole cascade.
                            const int32_t saved = c[v]->i32StageNum;
                            // A cap can lower the stage count but never raise it, which would send
                            // the scanner beyond the loaded stages. The value 99 thus leaves any
                            // cascade of up to 99 stages whole.
                            if (cap < saved) c[v]->i32StageNum = cap;
                            for (uint32_t mask : masks) {
                                // A single run gives 1 for a pass and otherwise 0 or a negative
                                // stage number, so 7 cannot be mistaken for a result and marks a
                                // lane that was not written.
                                int32_t res[8] = {7, 7, 7, 7, 7, 7, 7, 7};
                                zvt_face::sparse_run_row8(c[v], uint32_t(x0) | uint32_t(y) << 9, inv, mask, rotation,
                                                          res);
                                // The base form is given a bare pixel pointer and no width, so it
                                // cannot fall back to single windows by itself. From x0 = 30 its
                                // eighth window ends at column 56, still inside the crop; from 104
                                // it would leave the row.
                                if (x0 != 104) {
                                    // The stage loop's base form (the run-time choice's fallback) alike.
                                    const qzImage* lv = c[v]->pLevelImage[0];
                                    int32_t base[8] = {7, 7, 7, 7, 7, 7, 7, 7};
                                    // The rotation is counted from 0 here and from 1 in the calls
                                    // around it. The caller also has to work out the first
                                    // window's address from the level's pitch, which the row form
                                    // does from the packed position.
                                    zvt_face::sparse_run_stages_row8_base(c[v]->pStages, c[v]->i32StageNum, rotation - 1,
                                                                          inv, lv->pu8Data + y * lv->i32Pitch + x0, mask,
                                                                          base);
                                    for (int w = 0; w < 8; ++w)
                                        ASSERT_EQ(base[w], res[w]) << name << " base form, cascade " << v << " rotation "
                                                                   << rotation << " cap " << cap << " lane " << w;
                                }
                                for (int w = 0; w < 8; ++w) {
                                    // The shift binds tighter than the &, so this tests bit w:
                                    // mask 0x81 runs lanes 0 and 7 and leaves the six between them
                                    // at 7.
                                    if (!(mask >> w & 1u)) {
                                        EXPECT_EQ(res[w], 7) << name << " lane " << w << " outside mask " << mask;
                                        continue;
                                    }
                                    int32_t score = 0;
                                    const int32_t r = runSparseClassifier_32shift(c[v], &cand[2 * w], rotation, &score, 0);
                                    ASSERT_EQ(res[w], r) << name << " cascade " << v << " rotation " << rotation
                                                         << " cap " << cap << " at " << x0 + w << "," << y;
                                    passed += r == 1;
                                    ++compared;
                                }
                            }
                            // The next cap and the next rotation start from the full count, so the
                            // saved value goes back once all masks are done.
                            c[v]->i32StageNum = saved;
                        }
            }
    }
    EXPECT_GT(passed, 0);
    EXPECT_LT(passed, compared);
}

// The same check for sixteen lanes. The masks matter more here, because a row that does not fit is
// split into two halves and each half must get its own part of the mask, the deviations and the
// results.
TEST(SparseKernels, SixteenNeighboursRunTogetherGiveEachWindowsOwnResult) {
    BuiltInCascades k;
    ASSERT_TRUE(k.loaded());
    Levels& L = k.L;
    qzLUTHidSparseCascade** c = k.c;
    // Every lane, each half alone, the ends, lanes on both sides of the halves' border, one lane.
    const uint32_t masks[] = {0xFFFFu, 0x5555u, 0x00FFu, 0xFF00u, 0x8001u, 0x0180u, 0x0400u};
    const char* names[] = {"camera", "coins"};
    long passed = 0, compared = 0;
    for (const char* name : names) {
        const zvt_test::Grey g = zvt_test::read_pgm(zvt_test::face_fixture_dir() + name + ".pgm");
        ASSERT_GT(g.w, 110) << name;
        L.set(g, name[1] == 'a' ? 70 : 40, name[1] == 'a' ? 30 : 20, 60, 60);
        // The level is 60 wide: at x0 = 25 the sixteen end at its edge; from 29 on they do not fit,
        // and go as two eight-window runs (one by one where those do not fit either).
        for (int y = 0; y <= 40; y += 4)
            for (int x0 : {0, 7, 16, 25, 29, 96, 100}) {
                int32_t cand[32];
                // Lane w has its position at 2 * w and its inverse deviation at 2 * w + 1. The row
                // form wants the deviations alone, so they are copied out below, while the single
                // runs keep using the pairs.
                for (int w = 0; w < 16; ++w) cand[2 * w] = (x0 + w) | y << 9;
                fpqz_ComputeSparseInvVar_32shift(c[0], 4, cand, 16);
                int32_t inv[16];
                for (int w = 0; w < 16; ++w) inv[w] = cand[2 * w + 1];
                for (int v = 0; v < 5; ++v)
                    for (int32_t rotation = 1; rotation <= 4; ++rotation)
                        for (int32_t cap : {2, 3, 99}) {
                            const int32_t saved = c[v]->i32StageNum;
                            if (cap < saved) c[v]->i32StageNum = cap;
                            for (uint32_t mask : masks) {
                                int32_t res[16];
                                // Refilled for each mask, so a lane written under an earlier mask
                                // cannot hide one that the current mask wrongly touched or
                                // skipped.
                                for (int32_t& r : res) r = 7;
                                zvt_face::sparse_run_row16(c[v], uint32_t(x0) | uint32_t(y) << 9, inv, mask, rotation,
                                                           res);
                                for (int w = 0; w < 16; ++w) {
                                    if (!(mask >> w & 1u)) {
                                        EXPECT_EQ(res[w], 7) << name << " lane " << w << " outside mask " << mask;
                                        continue;
                                    }
                                    // The single run needs somewhere to put its score, but the row
                                    // form has none to compare it with.
                                    int32_t score = 0;
                                    const int32_t r = runSparseClassifier_32shift(c[v], &cand[2 * w], rotation, &score, 0);
                                    ASSERT_EQ(res[w], r) << name << " cascade " << v << " rotation " << rotation
                                                         << " cap " << cap << " at " << x0 + w << "," << y;
                                    passed += r == 1;
                                    ++compared;
                                }
                            }
                            c[v]->i32StageNum = saved;
                        }
            }
    }
    EXPECT_GT(passed, 0);
    EXPECT_LT(passed, compared);
}

TEST(SparseKernels, WindowsUpToTheLevelsRightEdgeRunTogetherGiveEachWindowsOwnResult) {
    // A level as wide as its image: row groups near the right edge start further left so that
    // their eight windows stay inside; windows in scan order, every other, and a row's last few.
    BuiltInCascades k;
    ASSERT_TRUE(k.loaded());
    Levels& L = k.L;
    qzLUTHidSparseCascade** c = k.c;
    const zvt_test::Grey g = zvt_test::read_pgm(zvt_test::face_fixture_dir() + "camera.pgm");
    ASSERT_GE(g.w, 64 + Levels::kN);
    L.set(g, 64, 30, Levels::kN, 60);
    // The last column where a 20-pixel window fits: 128 - 20 = 108, covering columns 108 to 127.
    const int32_t right = Levels::kN - 20;
    std::vector<int32_t> cand;
    for (int step : {1, 2})
        for (int y = 0; y <= 40; y += 4)
            for (int x = right - 30; x <= right; x += step) cand.insert(cand.end(), {x | y << 9, 0});
    // Four more windows at x = 105 to 108 in row 40 close the list. With 11 rows of 31 windows and
    // 11 rows of 16 before them, the list has 341 + 176 + 4 = 521 windows.
    for (int x = right - 3; x <= right; ++x) cand.insert(cand.end(), {x | 40 << 9, 0});
    const int32_t n = int32_t(cand.size() / 2);
    fpqz_ComputeSparseInvVar_32shift(c[0], 4, cand.data(), n);
    long passed = 0;
    for (int v = 0; v < 5; ++v)
        for (int32_t rotation = 1; rotation <= 4; ++rotation)
            for (int32_t first : {0, 3}) {
                std::vector<int32_t> res(static_cast<size_t>(n)), score(static_cast<size_t>(n));
                // Batches of 64 leave nine windows for the last one: the final five of the
                // every-other list and the four at the edge. Batch borders do not follow the rows,
                // so groups near the edge begin at varying columns.
                for (int32_t at = 0; at < n; at += 64)
                    zvt_face::sparse_run_windows(c[v], &cand[2 * size_t(at)], n - at < 64 ? n - at : 64, rotation,
                                                 first, &res[size_t(at)], &score[size_t(at)]);
                for (int32_t i = 0; i < n; ++i) {
                    int32_t s = -1;
                    const int32_t r = runSparseClassifier_32shift(c[v], &cand[2 * size_t(i)], rotation, &s, first);
                    // A failure prints the position taken apart again: the low nine bits are x,
                    // the rest is y.
                    ASSERT_EQ(res[size_t(i)], r) << "cascade " << v << " rotation " << rotation << " first " << first
                                                 << " at " << (cand[2 * size_t(i)] & 511) << "," << (cand[2 * size_t(i)] >> 9);
                    ASSERT_EQ(score[size_t(i)], s) << "cascade " << v << " rotation " << rotation << " first " << first
                                                   << " window " << i;
                    passed += r == 1;
                }
            }
    EXPECT_GT(passed, 0);
}

// The edge answers are that a null cascade gives 0 and that a start at or beyond the last stage
// gives 1. The outputs begin at 7, so each of these has to be really written.
TEST(SparseKernels, UnusableCascadeOrNoStagesLeftGiveTheSingleRunsAnswers) {
    // Two candidates as position and inverse deviation: x = 0 and x = 1 in row 0, both with
    // deviation 5, so neither is turned away for a deviation of 0.
    int32_t cand[4] = {0, 5, 1, 5};
    int32_t res[2] = {7, 7}, score[2] = {7, 7};
    zvt_face::sparse_run_windows(nullptr, cand, 2, 1, 0, res, score);
    // The single run writes its score into score[1] as scratch space, so only score[0] can still
    // be checked for the batched run afterwards.
    EXPECT_EQ(res[0], runSparseClassifier_32shift(nullptr, cand, 1, &score[1], 0));
    EXPECT_EQ(res[1], 0);
    EXPECT_EQ(score[0], 0);
    qzImage lv{QZ_IMAGE_TAG, 32, 32, QZ_DEPTH_8U, 1, 32, nullptr};
    std::vector<uint8_t> px(32 * 32, 9);
    // The image is built with a null pixel pointer and gets its pixels here; px has to live as
    // long as lv is used.
    lv.pu8Data = px.data();
    // Two stages are announced but the stage pointer stays null. The runs below start at stage 2
    // or later, so they have to finish without reading any stage.
    qzLUTHidSparseCascade c{};
    c.i32StageNum = 2;
    c.pLevelImage[0] = &lv;
    {
        // No level image: every masked lane 0; a level but no stages: 1 (nothing left to fail).
        const int32_t inv8[8] = {5, 5, 5, 5, 5, 5, 5, 5};
        int32_t r8[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        // Mask 0x3 asks for lanes 0 and 1, and lane 2 must keep its 7. The array is not refilled
        // before the next call, which then asks for lane 2 alone and leaves lane 3 as the
        // untouched one.
        zvt_face::sparse_run_row8(nullptr, 0, inv8, 0x3u, 1, r8);
        EXPECT_EQ(r8[0], runSparseClassifier_32shift(nullptr, cand, 1, &score[0], 0));
        EXPECT_EQ(r8[1], 0);
        EXPECT_EQ(r8[2], 7);
        qzLUTHidSparseCascade none{};
        none.pLevelImage[0] = &lv;
        zvt_face::sparse_run_row8(&none, 0, inv8, 0x4u, 1, r8);
        EXPECT_EQ(r8[2], 1);
        EXPECT_EQ(r8[3], 7);
    }
    // Start 2 equals the stage count and 5 lies beyond it; a test for equality alone would let the
    // second run on past the end.
    for (int32_t first : {2, 5}) {
        res[0] = res[1] = score[0] = score[1] = 7;
        zvt_face::sparse_run_windows(&c, cand, 2, 1, first, res, score);
        // Starts at the same 7 as score[1], so the comparison holds the batched run to whatever
        // the single run does with the score, whether it writes one or leaves it.
        int32_t s = 7;
        EXPECT_EQ(res[1], runSparseClassifier_32shift(&c, cand + 2, 1, &s, first));
        EXPECT_EQ(score[1], s);
        EXPECT_EQ(res[0], 1);
    }
}

}  // namespace
