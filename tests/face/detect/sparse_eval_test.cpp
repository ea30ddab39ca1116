// Sparse cascade evaluation: inverse standard deviations of candidate windows, stage runs with
// start stages and lowered stage counts, position decoding, the rotation claim on turned level
// images, mirrored tables, and the 16-bit variants against the scan's 32-bit runner.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/face_table_builder.h"
#include "support/test_heap.h"
#include "zvt_face_detect.h"

namespace {

using namespace zvt_test;

// The tests run small generated cascades on images whose results can be worked out by hand or
// compared with a second run. Level owns the pixels, the integrals and the cascades bound to them.
// A test usually writes level 0, calls build() to refresh the integrals and smaller levels, and
// then passes a candidate to a runner. A candidate is a pair of words, the packed window position
// and its inverse standard deviation, which is either computed from the integrals or set by hand
// to isolate the cascade. Several tests change i32StageNum or bind the cascade again, so the order
// of their steps matters.
constexpr int32_t kN = 64;  // level images kN x kN, integrals 512 wide

// The engine's per-level images: four level images in one block, 16-bit sums and 32-bit squares.
struct Level {
    TestHeap heap{1 << 21};
    std::vector<uint8_t> block = std::vector<uint8_t>(4 * kN * kN);
    std::vector<uint16_t> sum16 = std::vector<uint16_t>(512 * (kN + 3));
    std::vector<uint32_t> sq = std::vector<uint32_t>(512 * (kN + 3));
    qzImage lv[4];
    // These point at this object's own lv, as the integral images point at its own vectors, so a
    // Level must not be copied or moved.
    qzImage* lp[4];
    // The step is in bytes: 512 columns of 2 bytes are 1024, and the 4-byte squares below need
    // 2048. The constructor fills in the null data pointers.
    qzImage i16{QZ_IMAGE_TAG, 512, kN + 3, QZ_DEPTH_16S, 1, 1024, nullptr};
    qzImage isq{QZ_IMAGE_TAG, 512, kN + 3, QZ_DEPTH_32S, 1, 2048, nullptr};
    std::vector<uint32_t> table, mtable;
    qzLUTHidSparseCascade* c = nullptr;
    qzLUTHidSparseCascade* m = nullptr;

    // The plain cascade must be loaded first, because the mirrored one takes it as its partner.
    // Both are bound to the same images, so one build() serves both.
    explicit Level(const std::vector<SparseStage>& stages, bool mirror = false) {
        for (int32_t i = 0; i < 4; ++i) {
            lv[i] = qzImage{QZ_IMAGE_TAG, kN, kN, QZ_DEPTH_8U, 1, kN, block.data() + i * kN * kN};
            lp[i] = &lv[i];
        }
        i16.pu8Data = reinterpret_cast<uint8_t*>(sum16.data());
        isq.pu8Data = reinterpret_cast<uint8_t*>(sq.data());
        table = build_sparse_table(stages);
        c = fpqz_LoadLUTHidSparseCascade(heap.get(), nullptr, table.data(), 5);
        qzInitialSparseCascade_32shift(c, &i16, &isq, &i16, lp, nullptr);
        qzSetImagesForSparseClassifierCascade(c, 1.0);
        if (mirror) {
            mtable = build_sparse_table(mirror_sparse(stages), true);
            m = fpqz_LoadLUTHidSparseCascade(heap.get(), c, mtable.data(), 5);
            qzInitialSparseCascade_32shift(m, &i16, &isq, &i16, lp, nullptr);
            qzSetImagesForSparseClassifierCascade(m, 1.0);
        }
    }
    // The mirrored cascade goes first, since it was loaded with the other as its partner.
    ~Level() {
        ReleaseLUTHidSparseCascade(heap.get(), &m);
        ReleaseLUTHidSparseCascade(heap.get(), &c);
    }
    uint8_t* level0() { return block.data(); }
    // Integrals of level 0 and the three box-averaged levels, as the driver makes them.
    void build() {
        // The integrals must come first, because levels 1 to 3 are computed from the 16-bit sums.
        // Changing level 0 pixels later leaves all of these stale until the next build().
        iqzIntegralImage_8u16u_32s_C1R_Sparse_32shift(level0(), kN, sum16.data(), 1024, sq.data(), 2048, kN, kN);
        for (int32_t l = 1; l <= 3; ++l) fpqz_ComputeimgpyramidbasedonIntegral(&lv[l], &i16, kN, kN, l, 0, 0);
    }
    int32_t inv_at(int32_t x, int32_t y) {
        // Window (7, 5) packs to 7 + 5 * 512 = 2567. The -1 is a marker that the call must
        // overwrite.
        int32_t cand[2] = {x | y << 9, -1};
        fpqz_ComputeSparseInvVar_32shift(c, 4, cand, 1);
        return cand[1];
    }
};

std::vector<SparseStage> one_stage(const std::vector<SparseFeature>& features, int32_t threshold) {
    SparseStage s;
    s.features = features;
    s.threshold = threshold;
    return {s};
}

TEST(SparseInvStd, WorkedWindows) {
    std::mt19937 rng(1);
    Level L(one_stage({random_sparse_feature(rng, 1)}, 0));
    struct Case {
        const char* what;
        // For the grey case, 324 pixels with one differing by 1 give 324 * 1 - 1 = 323, whose
        // integer root is 17, and 0x10000000 / 17 is 15790320. A uniform window has no deviation
        // to divide by and must yield 0.
        int32_t inv;
    } cases[] = {{"half 0, half 255", 6553}, {"grey 100 with one 101", 15790320}, {"uniform", 0}};
    for (int32_t i = 0; i < 3; ++i) {
        std::memset(L.level0(), i == 0 ? 0 : 100, kN * kN);
        const int32_t x = 7, y = 5;
        // The statistics cover the inner 18 x 18 pixels of the 20 x 20 window, so the loops skip
        // its one-pixel border. Columns 1 to 9 stay 0 and 10 to 18 become 255, an even split.
        for (int32_t yy = 1; yy < 19; ++yy)
            for (int32_t xx = 1; xx < 19; ++xx) {
                uint8_t& px = L.level0()[(y + yy) * kN + x + xx];
                if (i == 0 && xx >= 10) px = 255;
            }
        if (i == 1) L.level0()[(y + 4) * kN + x + 6] = 101;
        L.build();
        EXPECT_EQ(L.inv_at(x, y), cases[i].inv) << cases[i].what;
    }
    // Candidates at other positions of the same list get their own values.
    int32_t cand[4] = {0, -1, 7 | 5 << 9, -1};
    // The image is still the uniform one from the last pass, so both markers must turn into 0,
    // which shows that the second pair is processed too.
    fpqz_ComputeSparseInvVar_32shift(L.c, 4, cand, 2);
    EXPECT_EQ(cand[1], 0);
    EXPECT_EQ(cand[3], 0);
}

TEST(SparseRunner, BinClampAndPositionDecoding) {
    // One kind-1 feature over (6, 4) and (7, 4), LUT pair 3539951, 216975: with invStd 15790320,
    // d = 1 gives bin 122, clamped to 47.
    SparseFeature f;
    f.kind = 1;
    f.points = {sparse_point(6, 4, 0), sparse_point(7, 4, 0)};
    // (15790320 + 3539951) >> 14 is 1179, and (1179 * 216975 + 0x100000) >> 21 is 122.
    f.lut_offset = 3539951;
    f.lut_scale = 216975;
    f.lut.fill(0);
    f.lut[47] = 1234;
    // The stage sum of 1234 exceeds this threshold by 4096, and the score is that margin shifted
    // right by 10, so 4. If any other bin were read, the sum would be 0 and the score different.
    Level L(one_stage({f}, 1234 - 4096));
    std::memset(L.level0(), 100, kN * kN);
    // This is the feature's added point seen from window (7, 5). Its neighbour stays 100, hence d
    // = 1.
    L.level0()[(5 + 4) * kN + 7 + 6] = 101;
    L.build();
    int32_t cand[2] = {7 | 5 << 9, L.inv_at(7, 5)};
    EXPECT_EQ(cand[1], 15790320);
    int32_t score = -1;
    EXPECT_EQ(runSparseClassifier_32shift(L.c, cand, 1, &score, 0), 1);
    EXPECT_EQ(score, 4);

    // x = 511: the low 9 bits are the column, the bits above the row.
    SparseFeature g;
    g.kind = 1;
    g.points = {sparse_point(0, 0, 0), sparse_point(1, 0, 0)};
    g.lut_offset = 0;
    g.lut_scale = 1 << 21;  // bin = (invStd * d) >> 14
    g.lut.fill(-500);
    g.lut[47] = 500;
    Level W(one_stage({g}, 0));
    std::vector<uint8_t> wide(600 * 8, 0);
    // From column 511 the feature sees 200 - 0, which clamps to bin 47 and passes with 500. From
    // column 510 it sees 0 - 200, which clamps to bin 0 and fails with -500. Eight rows are enough
    // because both points lie in the window's top row.
    wide[3 * 600 + 511] = 200;
    W.lv[0] = qzImage{QZ_IMAGE_TAG, 600, 8, QZ_DEPTH_8U, 1, 600, wide.data()};
    // The cascade was bound to the 64-wide level 0, so it has to be bound again after lv[0] is
    // replaced.
    qzInitialSparseCascade_32shift(W.c, &W.i16, &W.isq, &W.i16, W.lp, nullptr);
    int32_t at511[2] = {511 | 3 << 9, 1 << 14};
    EXPECT_EQ(runSparseClassifier_32shift(W.c, at511, 1, &score, 0), 1);
    int32_t at510[2] = {510 | 3 << 9, 1 << 14};
    EXPECT_EQ(runSparseClassifier_32shift(W.c, at510, 1, &score, 0), 0);
}

// Stages of one kind-1 feature whose LUT holds one value, so each stage sums to it.
std::vector<SparseStage> constant_stages(const std::vector<int32_t>& values, const std::vector<int32_t>& thresholds) {
    std::vector<SparseStage> out;
    std::mt19937 rng(2);
    for (size_t i = 0; i < values.size(); ++i) {
        SparseFeature f = random_sparse_feature(rng, 1);
        // With the same value in all bins, neither the random points nor the image can affect the
        // stage sum.
        f.lut.fill(int16_t(values[i]));
        out.push_back(one_stage({f}, thresholds[i])[0]);
    }
    return out;
}

TEST(SparseRunner, StartStagesLoweredCountsAndScores) {
    // Margins 2048, 3072, 4096, 5120, -1 (stage 4 rejects).
    Level L(constant_stages({1000, 1000, 1000, 1000, 1000}, {1000 - 2048, 1000 - 3072, 1000 - 4096, 1000 - 5120, 1001}));
    std::mt19937 rng(3);
    for (auto& p : L.block) p = uint8_t(rng());
    L.build();
    int32_t cand[2] = {3 | 4 << 9, L.inv_at(3, 4)};
    struct Case {
        // A pass returns 1 and a rejection at stage k returns -k. The score adds the margins of
        // the passed stages, in units of 1024, and divides by the number of stages run, including
        // the one that rejects: from stage 2 that is (4 + 5) / 3 = 3. A start at or past the stage
        // count runs nothing and passes with score 0.
        int32_t stages, first, result, score;
    } cases[] = {
        {5, 0, -4, (2 + 3 + 4 + 5) / 5},
        {5, 2, -4, (4 + 5) / 3},
        {5, 4, -4, 0},  // rejected by its first stage: no margin to average
        {3, 0, 1, (2 + 3 + 4) / 3},
        {5, 5, 1, 0},
        {5, 7, 1, 0},
    };
    for (const Case& c : cases) {
        L.c->i32StageNum = c.stages;
        int32_t score = -99;
        EXPECT_EQ(runSparseClassifier_32shift(L.c, cand, 2, &score, c.first), c.result) << c.stages << "/" << c.first;
        EXPECT_EQ(score, c.score) << c.stages << "/" << c.first;
    }
    Level R(constant_stages({1000, 1000}, {2000, 0}));
    R.build();
    int32_t score = -99;
    // A rejection at stage 0 returns 0, so callers must test for a result above zero, not for a
    // negative one.
    EXPECT_EQ(runSparseClassifier_32shift(R.c, cand, 1, &score, 0), 0);  // stage 0 rejects
    EXPECT_EQ(score, 0);
}

// LUTs in steps of 1024 make a one-stage score the exact stage sum.
std::vector<SparseStage> stepped_stages(std::mt19937& rng, int32_t n, int32_t per, const std::vector<int32_t>& kinds) {
    auto stages = random_sparse_stages(rng, n, per, kinds);
    for (auto& s : stages) {
        // LUT entries stay within 30 * 1024 = 30720 in size, so even 16 features reach only
        // 491520, far from this threshold of 4194304, and the stage passes. Its score is then the
        // sum / 1024 plus a constant 4096, with nothing lost in the shift.
        s.threshold = -(1 << 22);
        for (auto& f : s.features)
            for (auto& v : f.lut) v = int16_t(1024 * (int32_t(rng() % 61) - 30));
    }
    return stages;
}

std::vector<int32_t> stage_sums(qzLUTHidSparseCascade* c, int32_t stages, const int32_t* cand, int32_t rotation) {
    std::vector<int32_t> out;
    for (int32_t k = 0; k < stages; ++k) {
        // A count of k + 1 with start stage k runs stage k alone, so its score is not averaged
        // with others. The full count is put back after the loop. Stages must pass, as those from
        // stepped_stages do, because a rejected one would only report 0.
        c->i32StageNum = k + 1;
        int32_t score = 0;
        runSparseClassifier_32shift(c, cand, rotation, &score, k);
        out.push_back(score);
    }
    c->i32StageNum = stages;
    return out;
}

void set_window(Level& L, const std::vector<uint8_t>& w) {
    // The window goes to the top left corner, which is position word 0. Pixels outside the 20 x 20
    // patch keep their former values.
    for (int32_t y = 0; y < 20; ++y) std::memcpy(L.level0() + y * kN, &w[size_t(y) * 20], 20);
    L.build();
}

TEST(SparseRotations, TurnedLevelImagesGiveUprightSums) {
    std::mt19937 rng(4);
    for (int32_t kind = 1; kind <= 4; ++kind) {
        Level L(stepped_stages(rng, 3, 12, {kind}));
        for (auto& p : L.block) p = uint8_t(rng());
        std::vector<uint8_t> upright(400);
        for (auto& p : upright) p = uint8_t(rng());
        set_window(L, upright);
        // The inverse deviation is fixed by hand, so a difference between rotations can come only
        // from the pixels the points read.
        const int32_t cand[2] = {0, 2000 + int32_t(rng() % 5000)};
        const auto ref = stage_sums(L.c, 3, cand, 1);
        // Rotation 1 on the upright patch is the reference. For the others the patch is turned to
        // match the rotation passed to the runner, so each point should meet the same pixels.
        for (int32_t r = 2; r <= 4; ++r) {
            set_window(L, turn_patch(upright, 20, r));
            EXPECT_EQ(stage_sums(L.c, 3, cand, r), ref) << "kind " << kind << " rotation " << r;
        }
    }
}

TEST(SparseMirror, MirroredTableOnMirroredWindowMatchesItsPartner) {
    std::mt19937 rng(5);
    Level L(stepped_stages(rng, 3, 16, {1, 2, 3, 4}), true);
    ASSERT_NE(L.m, nullptr);
    for (int32_t trial = 0; trial < 4; ++trial) {
        std::vector<uint8_t> w(400);
        for (auto& p : w) p = uint8_t(rng());
        set_window(L, w);
        const int32_t cand[2] = {0, 3000};
        // Take the reference before the next set_window, which overwrites the image both cascades
        // share.
        const auto ref = stage_sums(L.c, 3, cand, 1);
        set_window(L, mirror_patch(w, 20));
        EXPECT_EQ(stage_sums(L.m, 3, cand, 1), ref);
    }
}

TEST(SparseVariants, PackedOffsetsAndPositionRunnersAgree) {
    std::mt19937 rng(6);
    auto stages = random_sparse_stages(rng, 4, 10, {1, 2, 3, 4});
    for (auto& s : stages) s.threshold = -20000;
    Level L(stages);
    for (auto& p : L.block) p = uint8_t(rng());
    L.build();
    const int32_t x = 9, y = 13;
    int32_t cand[2] = {x | y << 9, L.inv_at(x, y)};
    // With a zero inverse deviation the pixel differences would be multiplied away, and the
    // runners could agree whatever points they read.
    ASSERT_NE(cand[1], 0);
    std::vector<int32_t> ref_res, ref_score;
    // These references come from the 32-bit offsets, so they must be collected before the cascade
    // is bound again below.
    for (int32_t r = 1; r <= 4; ++r) {
        int32_t s = 0;
        ref_res.push_back(runSparseClassifier_32shift(L.c, cand, r, &s, 0));
        ref_score.push_back(s);
    }
    // 16-bit packed offsets for both level sets; the 256-wide runner takes x | y << 8.
    fpqz_InitialSparseCascade(L.c, &L.i16, &L.isq, &L.i16, L.lp, L.lp);
    qzSetImagesForSparseClassifierCascade(L.c, 1.0);
    // The column has only 8 bits here, so x must stay below 256. The inverse deviation is reused
    // unchanged because the window is the same.
    int32_t cand8[2] = {x | y << 8, cand[1]};
    for (int32_t r = 1; r <= 4; ++r) {
        int32_t s = 0;
        EXPECT_EQ(fpqz_runSparseClassifier(L.c, cand8, r, &s, 0), ref_res[size_t(r - 1)]);
        EXPECT_EQ(s, ref_score[size_t(r - 1)]);
        // The position runners compute invStd themselves over the bound 16-bit sums.
        s = 0;
        EXPECT_EQ(fpqz_qzRunLUTSparseClassifierCascade_32shift(L.c, x, y, r, &s), ref_res[size_t(r - 1)]);
        EXPECT_EQ(s, ref_score[size_t(r - 1)]);
        s = 0;
        EXPECT_EQ(fpqz_qzRunLUTSparseClassifierCascade(L.c, x, y, r, &s), ref_res[size_t(r - 1)]);
        EXPECT_EQ(s, ref_score[size_t(r - 1)]);
    }
    // Stage sums from packed words equal those of the 32-bit offsets.
    const qzLUTHidSparseStage* st = &L.c->pStages[0];
    const uint8_t* px = L.level0() + y * kN + x;
    // Offset set 2 belongs to rotation 3, the one passed to the runner below.
    const int32_t sum16 = qzSparseStageSum16(st, reinterpret_cast<const uint32_t*>(st->pi32Offset[2]), cand[1], px);
    qzInitialSparseCascade_32shift(L.c, &L.i16, &L.isq, &L.i16, L.lp, nullptr);
    // With one stage the score is (sum + 20000) >> 10, so sums that differ by less than 1024 can
    // still compare equal.
    L.c->i32StageNum = 1;
    int32_t s = 0;
    runSparseClassifier_32shift(L.c, cand, 3, &s, 0);
    EXPECT_EQ(s, (sum16 + 20000) >> 10);
}

TEST(SparseVariants, InvVarFor256WideImages) {
    Level L(constant_stages({1000}, {0}));
    std::vector<uint8_t> img(40 * 40);
    std::mt19937 rng(7);
    for (auto& p : img) p = uint8_t(rng());
    std::vector<uint16_t> s8(256 * 43);
    std::vector<uint32_t> q8(256 * 43);
    iqzIntegralImage_8u16u_32s_C1R_Sparse_32shift(img.data(), 40, s8.data(), 512, q8.data(), 1024, 40, 40);
    qzImage i16{QZ_IMAGE_TAG, 256, 43, QZ_DEPTH_16S, 1, 512, reinterpret_cast<uint8_t*>(s8.data())};
    qzImage isq{QZ_IMAGE_TAG, 256, 43, QZ_DEPTH_32S, 1, 1024, reinterpret_cast<uint8_t*>(q8.data())};
    // Replaces the 512-wide integrals that Level bound with these 256-wide ones.
    qzInitialSparseCascade_32shift(L.c, &i16, &isq, &i16, L.lp, nullptr);
    qzSetImagesForSparseClassifierCascade(L.c, 1.0);
    // With no candidates the list is not needed, and the call returns the pixel count of the inner
    // window, 18 * 18.
    EXPECT_EQ(fpqz_ComputeSparseInvVar(L.c, 4, nullptr, 0), 324);
    int64_t sum = 0, sq = 0;
    for (int32_t yy = 1; yy < 19; ++yy)
        for (int32_t xx = 1; xx < 19; ++xx) {
            // The window is at (2, 3), so this covers image columns 3 to 20 and rows 4 to 21.
            const int64_t v = img[size_t(3 + yy) * 40 + size_t(2 + xx)];
            sum += v;
            sq += v * v;
        }
    const int64_t var = 324 * sq - sum * sum;
    const int32_t root = var < 0x80000000LL ? qzISqrt32(int32_t(var)) : int32_t(qzISqrt64(uint32_t(var), uint32_t(var >> 32)));
    // The same window is listed twice, so the expected return value does not depend on which
    // candidate supplies it.
    int32_t cand[4] = {2 | 3 << 8, -1, 2 | 3 << 8, -1};
    EXPECT_EQ(fpqz_ComputeSparseInvVar(L.c, 4, cand, 2), 0x10000000 / root);
    EXPECT_EQ(cand[1], 0x10000000 / root);
    std::fill(img.begin(), img.end(), 9);
    // Rewriting the same buffers keeps the binding valid, so the cascade need not be initialised
    // again.
    iqzIntegralImage_8u16u_32s_C1R_Sparse_32shift(img.data(), 40, s8.data(), 512, q8.data(), 1024, 40, 40);
    // For a flat window the return value and the stored one differ: the call returns the lowest
    // int32, while the candidate gets 0.
    EXPECT_EQ(fpqz_ComputeSparseInvVar(L.c, 4, cand, 1), int32_t(0x80000000u));
    EXPECT_EQ(cand[1], 0);
}

}  // namespace
