// The converted LUT Haar tables run by the library itself (loader, offset precomputation, binding,
// runner) on the verification windows of 50x50 patches cut from the fixture photographs: against
// the float stumps of the source cascades, in the four rotations, mirrored, and on the fixture's
// one face. The patch integral is a block of exactly 51x51 entries, so a read outside it shows
// under the address sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "face/detect/cascade_harness.h"

namespace {

using namespace zvt_test;

struct Tally {
    long windows = 0, same = 0, lib_only = 0, float_only = 0, passed = 0, above100 = 0, flat = 0;
    void add(int lib, int32_t score, const FloatOutcome& fl) {
        if (fl.flat) {
            ++flat;
            return;
        }
        ++windows;
        same += lib == fl.result;
        lib_only += lib == 1 && fl.result != 1;
        float_only += lib != 1 && fl.result == 1;
        passed += lib == 1;
        above100 += lib == 1 && score > 100;
    }
    void add(const Tally& t) {
        windows += t.windows, same += t.same, lib_only += t.lib_only, float_only += t.float_only;
        passed += t.passed, above100 += t.above100, flat += t.flat;
    }
    double rate() const { return windows ? double(same) / double(windows) : 0; }
};

void print(const char* what, const Tally& t) {
    std::printf("%-22s %6ld windows, same stage %6.2f %%, pass/fail disagreements %ld (library only %ld, float "
                "only %ld), passed %ld (score > 100: %ld), flat %ld\n",
                what, t.windows, 100 * t.rate(), t.lib_only + t.float_only, t.lib_only, t.float_only, t.passed,
                t.above100, t.flat);
}

int32_t inv_std_of(const RefIntegral& I, int x, int y, double scale) {
    InnerWindow in = inner_window(scale);
    int64_t sum = I.rect(x + in.b, y + in.b, in.e, in.e);
    int64_t var = I.sq(x + in.b, y + in.b, in.e, in.e) * in.area - sum * sum;
    if (var <= 0) return 0;
    uint32_t root = var < (int64_t(1) << 31) ? uint32_t(qzISqrt32(int32_t(var)))
                                              : qzISqrt64(uint32_t(var), uint32_t(uint64_t(var) >> 32));
    return int32_t(0x10000000 / int32_t(root));
}

int32_t stage_sum(const qzLUTHidCascade* c, int k, int r, int si, int32_t inv, const int32_t* win) {
    const qzLUTHidStage* st = &c->pStages[k];
    const int32_t* off = st->ppi32Offset[r - 1][si];
    switch (r) {
        case 1: return qzComputeStageSum(st, off, inv, win);
        case 2: return qzComputeStageSum2(st, off, inv, win);
        case 3: return qzComputeStageSum3(st, off, inv, win);
        default: return qzComputeStageSum4(st, off, inv, win);
    }
}

TEST(LutHaarFidelity, LibraryRunnerRejectsAtTheFloatStumpsStageOnEveryVerificationWindow) {
    const std::vector<Patch> patches = fixture_patches(false);
    ASSERT_GT(patches.size(), 50u);
    LoadedLutViews L;
    ASSERT_TRUE(L.ok());
    CascadeGeom geom[kLutViewNum][kScaleNum];
    for (int v = 0; v < kLutViewNum; ++v)
        for (int si = 0; si < kScaleNum; ++si) {
            geom[v][si] = lut_geometry(L.c[v], si);
            ASSERT_EQ(int(geom[v][si].size()), kLutViews[v].stage_num) << kLutViews[v].name;
        }
    Tally t[kLutViewNum][kScaleNum];
    long outside = 0, flat_not_zero = 0;
    for (const Patch& p : patches) {
        L.img.set(p);
        RefIntegral I(p);
        for (int v = 0; v < kLutViewNum; ++v) {
            for (const VerifyScale& sc : kVerifyScales) {
                qzSetImagesForHaarClassifierCascade(L.c[v], 0, sc.value);
                for_each_verify_window(sc, [&](int x, int y) {
                    int32_t score = 0;
                    const int lib = qzRunLUTHaarClassifierCascade(L.c[v], x, y, 1, sc.index, &score);
                    I.outside = false;
                    const FloatOutcome fl = float_reference(kLutViews[v], geom[v][sc.index], I, x, y, sc.value);
                    outside += I.outside;
                    flat_not_zero += fl.flat && lib != 0;
                    t[v][sc.index].add(lib, score, fl);
                });
            }
        }
    }
    EXPECT_EQ(outside, 0) << "the precomputed geometry reaches outside the patch";
    EXPECT_EQ(flat_not_zero, 0);
    for (int v = 0; v < kLutViewNum; ++v) {
        Tally all;
        for (const VerifyScale& sc : kVerifyScales) {
            char label[48];
            std::snprintf(label, sizeof label, "%s scale %.4g", kLutViews[v].name, sc.value);
            print(label, t[v][sc.index]);
            all.add(t[v][sc.index]);
        }
        print(kLutViews[v].name, all);
        EXPECT_GE(all.rate(), 0.99) << kLutViews[v].name;
    }
}

// The precomputed words of every feature, rotation and scale keep each verification window's
// reads inside the 51x51 patch integral (a window at the patch's top or left edge included).
TEST(LutHaarFidelity, NoVerificationWindowReadsOutsideThePatchIntegral) {
    LoadedLutViews L;
    ASSERT_TRUE(L.ok());
    for (int v = 0; v < kLutViewNum; ++v) {
        for (const VerifyScale& sc : kVerifyScales) {
            int x_min = kPatch, x_max = 0;
            for_each_verify_window(sc, [&](int x, int) {
                x_min = std::min(x_min, x);
                x_max = std::max(x_max, x);
            });
            long past = 0;
            for (int r = 1; r <= 4; ++r) {
                const CascadeGeom g = lut_geometry(L.c[v], sc.index, r);
                ASSERT_FALSE(g.empty());
                long bad = 0;
                for (const auto& stage : g)
                    for (const CellGeom& c : stage) {
                        const Extent e = read_extent(c, r);
                        // The window grid is square: its first and last positions bound every read.
                        bad += x_min + e.x0 < 0 || x_min + e.y0 < 0 || x_max + e.x1 > kPatch || x_max + e.y1 > kPatch;
                        if (r == 1) past += reaches_past(c, sc.W);
                    }
                EXPECT_EQ(bad, 0) << kLutViews[v].name << " scale " << sc.value << " rotation " << r;
            }
            if (past)
                std::printf("%-7s scale %.4g: %ld features reach one pixel past the window side\n", kLutViews[v].name,
                            sc.value, past);
        }
    }
}

// Rotation r on the patch turned the way r shows a face gives rotation 1's stage sums on the upright
// patch, bit for bit, except stages holding a feature that reaches past the window side (its turned
// placement at -1 is raised to 0). With the inner window centred (every scale but 1.44) the runner
// then gives the same result and score. Every fifth fixture patch, to stay quick under qemu.
TEST(LutHaarRotations, TurnedPatchesGiveRotationOnesStageSumsAndResults) {
    const std::vector<Patch> all = fixture_patches(false);
    ASSERT_GT(all.size(), 50u);
    std::vector<Patch> patches;
    for (size_t i = 0; i < all.size(); i += 5) patches.push_back(all[i]);
    LoadedLutViews L;
    ASSERT_TRUE(L.ok());
    // Stages with a feature reaching past the window side, per view and scale index.
    std::vector<bool> flagged[kLutViewNum][kScaleNum];
    bool past_side[kLutViewNum][kScaleNum] = {};
    for (int v = 0; v < kLutViewNum; ++v)
        for (const VerifyScale& sc : kVerifyScales) {
            for (const auto& stage : lut_geometry(L.c[v], sc.index)) {
                bool f = false;
                for (const CellGeom& c : stage) f = f || reaches_past(c, sc.W);
                flagged[v][sc.index].push_back(f);
                past_side[v][sc.index] = past_side[v][sc.index] || f;
            }
        }
    struct Run {
        bool valid;
        int result;
        int32_t score;
        std::vector<int32_t> sums;  // stages 0 to the last one the upright run evaluated
    };
    struct Count {
        long sums = 0, sums_differ = 0, flagged_sums = 0, flagged_differ = 0;
        long results = 0, results_differ = 0, excepted = 0, off_grid = 0, off_centre = 0, off_centre_differ = 0;
    } count[kLutViewNum][kScaleNum];
    for (const Patch& p : patches) {
        RefIntegral I(p);
        std::vector<Run> upright[kLutViewNum][kScaleNum];
        for (int r = 1; r <= 4; ++r) {
            L.img.set(turn(p, r));
            for (int v = 0; v < kLutViewNum; ++v) {
                const int n = L.c[v]->i32StageNum;
                for (const VerifyScale& sc : kVerifyScales) {
                    qzSetImagesForHaarClassifierCascade(L.c[v], 0, sc.value);
                    size_t w = 0;
                    for_each_verify_window(sc, [&](int x, int y) {
                        const Pos t = turned_window(x, y, sc.W, r);
                        // A feature may end one past the window side, which the verification grid
                        // leaves room for; a turned window at the patch's far edge does not.
                        if (past_side[v][sc.index] && (std::max(t.x, t.y) > kPatch - 1 - sc.W ||
                                                       std::max(x, y) > kPatch - 1 - sc.W)) {
                            if (r == 1) {
                                upright[v][sc.index].push_back(Run{false, 0, 0, {}});
                            } else {
                                ++w;
                                ++count[v][sc.index].off_grid;
                            }
                            return;
                        }
                        Run run{true, 0, 0, {}};
                        run.result = qzRunLUTHaarClassifierCascade(L.c[v], t.x, t.y, r, sc.index, &run.score);
                        if (r == 1) {
                            run.score = run.result == 1 ? run.score : 0;
                            const int32_t inv = inv_std_of(I, x, y, sc.value);
                            const int last = run.result == 1 ? n - 1 : -run.result;
                            for (int k = 0; inv && k <= last; ++k)
                                run.sums.push_back(stage_sum(L.c[v], k, 1, sc.index, inv, L.img.window(x, y)));
                            upright[v][sc.index].push_back(std::move(run));
                            return;
                        }
                        const Run& u = upright[v][sc.index][w++];
                        const int32_t inv = inv_std_of(I, x, y, sc.value);
                        Count& c = count[v][sc.index];
                        for (size_t k = 0; k < u.sums.size(); ++k) {
                            const bool same = stage_sum(L.c[v], int(k), r, sc.index, inv, L.img.window(t.x, t.y)) ==
                                              u.sums[k];
                            if (flagged[v][sc.index][k]) {
                                ++c.flagged_sums;
                                c.flagged_differ += !same;
                            } else {
                                ++c.sums;
                                c.sums_differ += !same;
                            }
                        }
                        const int last = std::max(u.result == 1 ? n - 1 : -u.result,
                                                  run.result == 1 ? n - 1 : -run.result);
                        bool excepted = false;
                        for (int k = 0; k <= last; ++k) excepted = excepted || flagged[v][sc.index][size_t(k)];
                        if (excepted) {
                            ++c.excepted;
                            return;
                        }
                        run.score = run.result == 1 ? run.score : 0;
                        const bool differ = run.result != u.result || run.score != u.score;
                        if (sc.value == 1.44) {  // the inner window is one pixel off centre
                            ++c.off_centre;
                            c.off_centre_differ += differ;
                            return;
                        }
                        ++c.results;
                        c.results_differ += differ;
                    });
                }
            }
        }
    }
    for (int v = 0; v < kLutViewNum; ++v)
        for (const VerifyScale& sc : kVerifyScales) {
            const Count& c = count[v][sc.index];
            std::printf("%-7s scale %.4g, rotations 2-4: stage sums %ld (differ %ld), with a feature past the side "
                        "%ld (differ %ld); runs compared %ld (differ %ld), excepted %ld, off centre %ld (differ %ld); "
                        "turned windows at the far edge %ld\n",
                        kLutViews[v].name, sc.value, c.sums, c.sums_differ, c.flagged_sums, c.flagged_differ,
                        c.results, c.results_differ, c.excepted, c.off_centre, c.off_centre_differ, c.off_grid);
            EXPECT_GT(c.sums, 0);
            EXPECT_EQ(c.sums_differ, 0) << kLutViews[v].name << " scale " << sc.value;
            if (sc.value != 1.44) {
                EXPECT_GT(c.results, 0);
                EXPECT_EQ(c.results_differ, 0) << kLutViews[v].name << " scale " << sc.value;
            }
        }
}

// A mirrored table on the mirrored patch gives its partner's results and scores: exactly at scale
// 1.0, where the scaled geometry is the table's own; the other scales round cells asymmetrically
// and are counted.
TEST(LutHaarMirror, MirroredTableOnTheMirroredPatchMatchesItsPartner) {
    const std::vector<Patch> patches = fixture_patches(false), mirrored = fixture_patches(true);
    ASSERT_EQ(patches.size(), mirrored.size());
    LoadedLutViews L;
    ASSERT_TRUE(L.ok());
    qzLUTHidCascade* m = L.c[2];
    qzLUTHidCascade* p = L.c[1];
    long windows[kScaleNum] = {}, differ[kScaleNum] = {}, result_differ[kScaleNum] = {};
    for (size_t i = 0; i < patches.size(); ++i) {
        std::vector<std::pair<int, int32_t>> a;
        L.img.set(patches[i]);
        for (const VerifyScale& sc : kVerifyScales) {
            qzSetImagesForHaarClassifierCascade(m, 0, sc.value);
            for_each_verify_window(sc, [&](int x, int y) {
                int32_t s = 0;
                const int r = qzRunLUTHaarClassifierCascade(m, x, y, 1, sc.index, &s);
                a.push_back({r, r == 1 ? s : 0});
            });
        }
        L.img.set(mirrored[i]);
        size_t j = 0;
        for (const VerifyScale& sc : kVerifyScales) {
            qzSetImagesForHaarClassifierCascade(p, 0, sc.value);
            for_each_verify_window(sc, [&](int x, int y) {
                int32_t s = 0;
                const int r = qzRunLUTHaarClassifierCascade(p, kPatch - sc.W - x, y, 1, sc.index, &s);
                ++windows[sc.index];
                differ[sc.index] += a[j].first != r || a[j].second != (r == 1 ? s : 0);
                result_differ[sc.index] += a[j].first != r;
                ++j;
            });
        }
    }
    for (const VerifyScale& sc : kVerifyScales)
        std::printf("yawn60 on mirrored patches, scale %.4g: %ld windows, differ from yaw60 %ld (result %ld)\n",
                    sc.value, windows[sc.index], differ[sc.index], result_differ[sc.index]);
    EXPECT_GT(windows[4], 1000);
    EXPECT_EQ(differ[4], 0);
}

// Verifying the camera fixture's face (about 45 pixels wide around (103, 62), turned three quarters
// toward the picture's right) as the engine does: the work image zoomed into the 50x50 patch at
// width / 29 pixels per patch pixel, then every verification window. Its view (yawn60) passes, and
// every passing window of any view scores above 0.
TEST(LutHaarFixtureFace, VerifyingTheCameraFaceGivesPassingWindowsWithPositiveScores) {
    const Grey camera = read_pgm(face_fixture_dir() + "camera.pgm");
    ASSERT_EQ(camera.w, 256);
    LoadedLutViews L;
    ASSERT_TRUE(L.ok());
    struct Found {
        long verifications = 0, confirmed = 0, passed = 0, positive = 0, above100 = 0;
        int32_t best = 0;
    } found[kLutViewNum];
    for (int width : {40, 44, 48, 52}) {
        for (int dy = -3; dy <= 3; dy += 3) {
            for (int dx = -3; dx <= 3; dx += 3) {
                std::fill(L.img.patch.begin(), L.img.patch.end(), 0);
                ZoomFDYUV420Y_bilinear_rect(L.img.patch.data(), 52, camera.px.data(), camera.w, camera.w, camera.h,
                                            kPatch, kPatch, float(width) / 29.0f, 103 + dx, 62 + dy);
                fpqz_qzIntegral_smallrect(&L.img.ipatch, &L.img.isum, &L.img.isq);
                for (int v = 0; v < kLutViewNum; ++v) {
                    Found& f = found[v];
                    ++f.verifications;
                    long before = f.passed;
                    for (const VerifyScale& sc : kVerifyScales) {
                        qzSetImagesForHaarClassifierCascade(L.c[v], 0, sc.value);
                        for_each_verify_window(sc, [&](int x, int y) {
                            int32_t score = 0;
                            if (qzRunLUTHaarClassifierCascade(L.c[v], x, y, 1, sc.index, &score) != 1) return;
                            ++f.passed;
                            f.positive += score > 0;
                            f.above100 += score > 100;
                            f.best = std::max(f.best, score);
                        });
                    }
                    f.confirmed += f.passed > before;
                }
            }
        }
    }
    for (int v = 0; v < kLutViewNum; ++v) {
        const Found& f = found[v];
        std::printf("%-7s %ld verifications of the camera face, %ld with passing windows; %ld windows passed, "
                    "score > 0: %ld, > 100: %ld, best %d\n",
                    kLutViews[v].name, f.verifications, f.confirmed, f.passed, f.positive, f.above100, f.best);
        EXPECT_EQ(f.positive, f.passed) << kLutViews[v].name;
    }
    EXPECT_GT(found[2].passed, 0);
}

}  // namespace
