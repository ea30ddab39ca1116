// The converted sparse tables run by the library's own scan path (loader, sparse offsets, level
// integral, box-mean levels, candidate variances, runSparseClassifier_32shift) at scale 1.0: how
// often each agrees with the float stumps of its source on the verification windows of the
// fixture patches, mirrored and turned windows, and the scanners on the fixture's one face.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "face/detect/cascade_harness.h"

namespace {

using namespace zvt_test;

struct Levels : LevelImages<256> {
    void set(const Patch& p) {
        for (int y = 0; y < kPatch; ++y) std::memcpy(&block[size_t(y) * kN], p.px[y], kPatch);
        build(kPatch, kPatch);
    }
    void set(const Grey& g) {
        for (int y = 0; y < g.h; ++y) std::memcpy(&block[size_t(y) * kN], &g.px[size_t(y) * size_t(g.w)], size_t(g.w));
        build(g.w, g.h);
    }
};

struct SparseView {
    const char* name;
    const uint32_t* table;
    int partner;
    int lut_view;  // the LUT Haar view whose geometry and stumps are the float reference
};

const SparseView kSparseViews[] = {
    {"sparse frontal", qzSmallFaceSparseModelTable_P365, -1, 0},
    {"sparse yaw60", qzFaceSparseModelTableyaw60, -1, 1},
    {"sparse yawn60", qzFaceSparseModelTableyawn60, 1, 2},
};

// The three sparse scanners and the three LUT Haar views (for the reference geometry at scale 1.0).
struct LoadedSparseViews {
    TestHeap heap{4u << 20};
    Levels levels;
    qzLUTHidSparseCascade* c[3] = {};
    LoadedLutViews lut;
    CascadeGeom geom[3];
    LoadedSparseViews() {
        for (int v = 0; v < 3; ++v) {
            const SparseView& sv = kSparseViews[v];
            c[v] = fpqz_LoadLUTHidSparseCascade(heap.get(), sv.partner >= 0 ? c[sv.partner] : nullptr, sv.table,
                                                kScaleNum);
            if (!c[v]) continue;
            qzInitialSparseCascade_32shift(c[v], &levels.i16, &levels.isq, &levels.i16, levels.lp, nullptr);
            qzSetImagesForSparseClassifierCascade(c[v], 1.0);
            if (lut.ok()) geom[v] = lut_geometry(lut.c[sv.lut_view], kScaleNum - 1);
        }
    }
    ~LoadedSparseViews() {
        for (int v = 2; v >= 0; --v) ReleaseLUTHidSparseCascade(heap.get(), &c[v]);
    }
    bool ok() const { return c[0] && c[1] && c[2] && lut.ok() && !geom[0].empty() && !geom[2].empty(); }
    // Scan of one window from stage 0 at a rotation: result and score.
    int run(int v, int x, int y, int rotation, int32_t* score) {
        int32_t cand[2] = {x | y << 9, 0};
        fpqz_ComputeSparseInvVar_32shift(c[v], kScaleNum - 1, cand, 1);
        *score = 0;
        if (cand[1] == 0) return 0;
        return runSparseClassifier_32shift(c[v], cand, rotation, score, 0);
    }
};

const VerifyScale& kScaleOne = kVerifyScales[4];

TEST(SparseFidelity, EachSparseTableAgainstItsFloatStumpSourceAtScaleOne) {
    const std::vector<Patch> patches = fixture_patches(false);
    ASSERT_GT(patches.size(), 50u);
    LoadedSparseViews L;
    ASSERT_TRUE(L.ok());
    struct Tally {
        long windows = 0, same = 0, lib_only = 0, float_only = 0, flat = 0, deeper = 0, shallower = 0;
    } t[3];
    for (const Patch& p : patches) {
        L.levels.set(p);
        const RefIntegral I(p);
        for (int v = 0; v < 3; ++v) {
            for_each_verify_window(kScaleOne, [&](int x, int y) {
                int32_t score = 0;
                const int lib = L.run(v, x, y, 1, &score);
                const FloatOutcome fl =
                    float_reference(kLutViews[kSparseViews[v].lut_view], L.geom[v], I, x, y, kScaleOne.value);
                if (fl.flat) {
                    ++t[v].flat;
                    return;
                }
                ++t[v].windows;
                t[v].same += lib == fl.result;
                t[v].lib_only += lib == 1 && fl.result != 1;
                t[v].float_only += lib != 1 && fl.result == 1;
                const int sl = lib == 1 ? 99 : -lib, sf = fl.result == 1 ? 99 : -fl.result;
                t[v].deeper += sl > sf;
                t[v].shallower += sl < sf;
            });
        }
    }
    // Most stumps are spread over box points, so the sparse scanners only approximate their source.
    const double least[3] = {0.67, 0.70, 0.71};  // measured 67.4, 70.2, 71.4 %
    for (int v = 0; v < 3; ++v) {
        const double rate = t[v].windows ? double(t[v].same) / double(t[v].windows) : 0;
        std::printf("%-15s %5ld windows, same stage as the float stumps %6.2f %% (rejects later %ld, earlier %ld), "
                    "pass/fail disagreements %ld (sparse only %ld, float only %ld), flat %ld\n",
                    kSparseViews[v].name, t[v].windows, 100 * rate, t[v].deeper, t[v].shallower,
                    t[v].lib_only + t[v].float_only, t[v].lib_only, t[v].float_only, t[v].flat);
        EXPECT_GT(t[v].windows, 5000);
        EXPECT_GE(rate, least[v]) << kSparseViews[v].name;
    }
}

// The mirrored scanner on a patch is its partner on the mirrored patch, and rotation r on the patch
// turned the way r shows a face is rotation 1 on the upright one: same results and scores.
TEST(SparseFidelity, MirroredAndTurnedWindowsGiveTheSameResultsAndScores) {
    const std::vector<Patch> patches = fixture_patches(false), mirrored = fixture_patches(true);
    ASSERT_EQ(patches.size(), mirrored.size());
    LoadedSparseViews L;
    ASSERT_TRUE(L.ok());
    long windows = 0, mirror_differ = 0, turned = 0, turned_differ = 0;
    for (size_t i = 0; i < patches.size(); ++i) {
        std::vector<std::pair<int, int32_t>> up[3];
        L.levels.set(patches[i]);
        for (int v = 0; v < 3; ++v)
            for_each_verify_window(kScaleOne, [&](int x, int y) {
                int32_t s = 0;
                const int r = L.run(v, x, y, 1, &s);
                up[v].push_back({r, s});
            });
        L.levels.set(mirrored[i]);
        size_t j = 0;
        for_each_verify_window(kScaleOne, [&](int x, int y) {
            int32_t s = 0;
            const int r = L.run(1, kPatch - 20 - x, y, 1, &s);
            ++windows;
            mirror_differ += up[2][j].first != r || up[2][j].second != s;
            ++j;
        });
        if (i % 3) continue;  // every third patch turned, to stay quick under qemu
        for (int rot = 2; rot <= 4; ++rot) {
            L.levels.set(turn(patches[i], rot));
            for (int v = 0; v < 3; ++v) {
                size_t k = 0;
                for_each_verify_window(kScaleOne, [&](int x, int y) {
                    const Pos t = turned_window(x, y, 20, rot);
                    int32_t s = 0;
                    const int r = L.run(v, t.x, t.y, rot, &s);
                    ++turned;
                    turned_differ += up[v][k].first != r || up[v][k].second != s;
                    ++k;
                });
            }
        }
    }
    std::printf("sparse yawn60 on mirrored windows: %ld, differ from yaw60 %ld; turned windows %ld, differ %ld\n",
                windows, mirror_differ, turned, turned_differ);
    EXPECT_GT(windows, 5000);
    EXPECT_EQ(mirror_differ, 0);
    EXPECT_GT(turned, 10000);
    EXPECT_EQ(turned_differ, 0);
}

// The scanners on the camera fixture's face (about 45 pixels wide around (103, 62), turned three
// quarters toward the picture's right) over a pyramid of the photograph: every window whose centre
// lies within 12 pixels of the face's centre, rotation 1, from stage 0, the frontal scanner with one
// stage less as the engine runs it. Its view's scanner (yawn60) passes, with scores above 0.
TEST(SparseFixtureFace, TheFacesViewScannerPassesWindowsWithPositiveScores) {
    const Grey camera = read_pgm(face_fixture_dir() + "camera.pgm");
    ASSERT_EQ(camera.w, 256);
    LoadedSparseViews L;
    ASSERT_TRUE(L.ok());
    L.c[0]->i32StageNum -= 1;
    struct Found {
        long windows = 0, passed = 0, positive = 0, above100 = 0;
        int32_t best = 0;
        int deepest = 0;
    } found[3];
    double f = 1.0;
    for (int level = 0; level < 7; ++level, f *= 1.2) {
        const Grey g = reduce(camera, f);
        L.levels.set(g);
        const int cx = int(103 / f + 0.5), cy = int(62 / f + 0.5);
        for (int y = cy - 22; y <= cy - 10 + 12; ++y)
            for (int x = cx - 22; x <= cx - 10 + 12; ++x) {
                if (x < 0 || y < 0 || x + 20 > g.w || y + 20 > g.h) continue;
                for (int v = 0; v < 3; ++v) {
                    int32_t score = 0;
                    const int r = L.run(v, x, y, 1, &score);
                    Found& fd = found[v];
                    ++fd.windows;
                    fd.deepest = std::max(fd.deepest, r == 1 ? L.c[v]->i32StageNum : -r);
                    if (r != 1) continue;
                    ++fd.passed;
                    fd.positive += score > 0;
                    fd.above100 += score > 100;
                    fd.best = std::max(fd.best, score);
                }
            }
    }
    for (int v = 0; v < 3; ++v) {
        const Found& fd = found[v];
        std::printf("%-15s %ld windows on the camera face: passed %ld (score > 0: %ld, > 100: %ld, best %d), deepest "
                    "stage reached %d of %d\n",
                    kSparseViews[v].name, fd.windows, fd.passed, fd.positive, fd.above100, fd.best, fd.deepest,
                    L.c[v]->i32StageNum);
        EXPECT_EQ(fd.positive, fd.passed) << kSparseViews[v].name;
    }
    EXPECT_GT(found[2].passed, 0);
    L.c[0]->i32StageNum += 1;
}

}  // namespace
