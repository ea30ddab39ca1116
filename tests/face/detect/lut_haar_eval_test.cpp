// LUT Haar evaluation: results, margins, clamps and scores of the 32-bit runner, the rotation
// claim for built tables of every kind, mirrored tables on mirrored patches, and the 16-bit path
// against the 32-bit one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "support/face_table_builder.h"
#include "support/test_heap.h"
#include "zvt_face_detect.h"

namespace {

using namespace zvt_test;

// Each kind runs alone in the rotation and mirror tests below, and the kinds are mixed within
// stages where one cascade has to cover them all.
const std::vector<int32_t> kAllKinds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// A cascade bound to a 50 x 50 patch's integral images, as the verification step binds it.
struct Patch {
    // Members are destroyed after the destructor body has run, so the heap and the table words
    // outlive the release of both cascades.
    TestHeap heap{1 << 21};
    // Rows hold 50 pixels at a pitch of 52 bytes, so pixel (x, y) is at y * 52 + x; the 32-bit
    // sums have 51 entries to a row and no padding.
    std::vector<uint8_t> pixels = std::vector<uint8_t>(52 * 50);
    std::vector<int32_t> sum = std::vector<int32_t>(51 * 51);
    std::vector<uint32_t> sq = std::vector<uint32_t>(512 * 53);
    std::vector<uint16_t> sum16 = std::vector<uint16_t>(512 * 53);
    qzImage isrc{QZ_IMAGE_TAG, 50, 50, QZ_DEPTH_8U, 1, 52, nullptr};
    qzImage isum{QZ_IMAGE_TAG, 51, 51, QZ_DEPTH_32S, 1, 204, nullptr};
    // isq and isq51 are two headers over the same square sums. Both have a pitch of 2048 bytes, or
    // 512 entries, so entry (x, y) lies in the same place through either one.
    qzImage isq{QZ_IMAGE_TAG, 512, 53, QZ_DEPTH_32S, 1, 2048, nullptr};
    qzImage isq51{QZ_IMAGE_TAG, 51, 51, QZ_DEPTH_32S, 1, 2048, nullptr};
    qzImage i16{QZ_IMAGE_TAG, 512, 53, QZ_DEPTH_16S, 1, 1024, nullptr};
    std::vector<uint32_t> table, mtable;
    qzLUTHidCascade* c = nullptr;
    qzLUTHidCascade* m = nullptr;

    // The headers point into this object's own vectors, so the data pointers must be set before
    // the cascades are bound, and the vectors must keep their size afterwards. Both cascades are
    // bound to the same images, so one set() serves c and m alike.
    explicit Patch(const std::vector<HaarStage>& stages, bool with_mirror = false) {
        isrc.pu8Data = pixels.data();
        isum.pu8Data = reinterpret_cast<uint8_t*>(sum.data());
        isq.pu8Data = isq51.pu8Data = reinterpret_cast<uint8_t*>(sq.data());
        i16.pu8Data = reinterpret_cast<uint8_t*>(sum16.data());
        table = build_haar_table(stages);
        c = fpqz_LoadLUTHidCascade(heap.get(), nullptr, table.data(), 5);
        fpqz_qzInitialCascade(c, &isum, &isq, &i16);
        if (with_mirror) {
            mtable = build_haar_table(mirror_haar(stages), true);
            m = fpqz_LoadLUTHidCascade(heap.get(), c, mtable.data(), 5);
            fpqz_qzInitialCascade(m, &isum, &isq, &i16);
        }
    }
    ~Patch() {
        // The mirrored cascade was loaded with c as an argument, so it is released before c.
        ReleaseLUTHidCascade(heap.get(), &m);
        ReleaseLUTHidCascade(heap.get(), &c);
    }
    // Square n x n content at the top-left; the rest of the patch keeps what it had.
    void set(const std::vector<uint8_t>& content, int32_t n) {
        // The content has tight rows of n bytes while the patch steps by 52, hence the copy row by
        // row; n is at most 50. The integrals are rebuilt over the whole patch only here, so
        // writing to pixels directly would leave the sums stale.
        for (int32_t y = 0; y < n; ++y) std::memcpy(&pixels[size_t(y) * 52], &content[size_t(y) * size_t(n)], size_t(n));
        fpqz_qzIntegral_smallrect(&isrc, &isum, &isq51);
    }
    // Sums one stage for the window at (0, 0), bypassing the runner's own variance: the caller
    // supplies inv, so differences in stage sums come from the geometry and the tables alone. The
    // rotation must be 1 to 4, because it indexes the offsets before the switch sees it.
    int32_t stage_sum(const qzLUTHidCascade* cc, int32_t k, int32_t rotation, int32_t scale_index, int32_t inv) const {
        const qzLUTHidStage* st = &cc->pStages[k];
        const int32_t* off = st->ppi32Offset[rotation - 1][scale_index];
        switch (rotation) {
            case 1: return qzComputeStageSum(st, off, inv, sum.data());
            case 2: return qzComputeStageSum2(st, off, inv, sum.data());
            case 3: return qzComputeStageSum3(st, off, inv, sum.data());
            default: return qzComputeStageSum4(st, off, inv, sum.data());
        }
    }
};

// Both bounds are inclusive and must fit a byte. The distribution draws int32_t because the
// standard does not define it for 8-bit types.
std::vector<uint8_t> random_square(std::mt19937& rng, int32_t n, int32_t lo = 0, int32_t hi = 255) {
    std::vector<uint8_t> p(size_t(n) * size_t(n));
    std::uniform_int_distribution<int32_t> d(lo, hi);
    for (auto& v : p) v = uint8_t(d(rng));
    return p;
}

// Stages of one feature each whose LUTs hold one value, so a stage sums to that value.
std::vector<HaarStage> constant_stages(const std::vector<int32_t>& values, const std::vector<int32_t>& thresholds) {
    std::vector<HaarStage> out;
    std::mt19937 rng(1);
    for (size_t i = 0; i < values.size(); ++i) {
        HaarStage s;
        HaarFeature f = random_haar_feature(rng, 3);
        // The feature's geometry is random but has no effect: whichever bin the pixels select, the
        // entry is the same. The value must fit 16 bits, and thresholds needs an entry for each
        // value.
        f.lut.fill(int16_t(values[i]));
        s.features.push_back(f);
        s.threshold = thresholds[i];
        out.push_back(s);
    }
    return out;
}

// The position is the scale index passed to the runner, so index 4 is scale 1.0 and each scale is
// 1.2 times the one after it. A test must bind kScales[s] before it runs index s.
const double kScales[5] = {2.0736, 1.728, 1.44, 1.2, 1.0};

// A pass returns 1 and a rejection at stage k returns -k, so 0 means the first stage. Each passing
// margin adds its whole multiples of 1024, and the total is divided by the stage count. In the
// fifth case the margins are 3000 + 3144 = 6144 and 2000 + 3120 = 5120, which add 6 and 5, and 11
// / 2 gives 5.
TEST(LutHaarRunner, ResultsMarginsAndScores) {
    std::mt19937 rng(31);
    struct Case {
        std::vector<int32_t> values, thresholds;
        int32_t result, score;
    } cases[] = {
        {{1000, 1000, 1000, 1000, 1000}, {0, 0, 0, 2000, 0}, -3, -1},  // stage 3 rejects
        {{1000, 1000}, {2000, 0}, 0, -1},                             // the first stage rejects
        {{1000}, {1000}, 0, -1},                                      // margin 0 rejects
        {{1000}, {999}, 1, 0},                                        // margin 1 adds 0
        {{3000, 2000}, {-2048 + 3000 - 4096, 2000 - 1024 * 5}, 1, 5},  // (6 + 5) / 2, toward zero
        {{-3000}, {-3000 - 3072}, 1, 3},
    };
    for (const Case& c : cases) {
        Patch p(constant_stages(c.values, c.thresholds));
        ASSERT_NE(p.c, nullptr);
        // Random pixels give the window a variance; a flat one would be rejected before the
        // thresholds under test matter.
        p.set(random_square(rng, 50), 50);
        qzSetImagesForHaarClassifierCascade(p.c, 0, 1.0);
        // The rejected cases expect to find this starting value again after the run.
        int32_t score = -1;
        EXPECT_EQ(qzRunLUTHaarClassifierCascade(p.c, 3, 5, 1, 4, &score), c.result);
        EXPECT_EQ(score, c.score);
    }
}

TEST(LutHaarRunner, FlatWindowIsRejectedWithScoreZero) {
    // The margin would be 1000 + 5000 = 6000, a clear pass, so the result 0 below can only come
    // from the missing variance. Unlike a rejection by a stage, it also overwrites the score with
    // 0.
    Patch p(constant_stages({1000}, {-5000}));
    p.set(std::vector<uint8_t>(2500, 77), 50);
    for (int32_t s = 0; s < 5; ++s) {
        qzSetImagesForHaarClassifierCascade(p.c, 0, kScales[s]);
        int32_t score = 99;
        EXPECT_EQ(qzRunLUTHaarClassifierCascade(p.c, 0, 0, 2, s, &score), 0);
        EXPECT_EQ(score, 0);
    }
    // No binding for a scale that is not above 0.
    qzSetImagesForHaarClassifierCascade(p.c, 0, 1.0);
    int32_t* before = p.c->pSumCorner[3];
    qzSetImagesForHaarClassifierCascade(p.c, 0, 0.0);
    EXPECT_EQ(p.c->pSumCorner[3], before);
    // At scale 1.0 the inner window leaves out one pixel on each side of the 20 x 20 window, so
    // its far corner is entry (19, 19) of sums with 51 entries to a row.
    EXPECT_EQ(before, p.sum.data() + 19 * 51 + 19);
}

TEST(LutHaarStageSum, BinsClampToTheTableEnds) {
    std::mt19937 rng(32);
    HaarStage s;
    HaarFeature f = random_haar_feature(rng, 2);
    // With all other entries 0, landing in a neighbouring bin would show as a 0 sum.
    f.lut.fill(0);
    f.lut[0] = -7;
    f.lut[47] = 9;
    f.lut[20] = 5;
    f.lut_scale = 1 << 12;
    s.features.push_back(f);
    Patch p({s});
    p.set(random_square(rng, 50), 50);
    // With the scale 2^12, an offset of -2^30 gives bin -128, which clamps to 0, and 2^30 gives
    // 128, which clamps to 47. The offset 20 << 23 becomes 10240 after the shift by 14, and 10240
    // * 4096 is 20 * 2^21, so it selects bin 20 exactly.
    struct Case {
        int32_t offset, entry;
    } cases[] = {{-(1 << 30), -7}, {int32_t(1u << 30), 9}, {20 << 23, 5}};
    for (const Case& c : cases) {
        // The offset is patched in the loaded cascade, so one table serves all three cases. The
        // inverse deviation of 0 takes the random pixels out of the result.
        p.c->pStages[0].pi32LutParam[0].i32LutOffset = c.offset;
        // With invStd 0 the bin is (scale * (offset >> 14) + 2^20) >> 21.
        EXPECT_EQ(p.stage_sum(p.c, 0, 1, 4, 0), c.entry) << c.offset;
    }
}

TEST(LutHaarRunner, RotationsOutsideOneToThreeRunAsFour) {
    std::mt19937 rng(33);
    Patch p(random_haar_stages(rng, 4, 20, kAllKinds));
    // A low threshold lets stages with strongly negative sums pass, so the comparison is not
    // confined to the first stage.
    for (auto& st : std::vector<int32_t>{0, 1, 2, 3}) p.c->pStages[st].i32Threshold = -30000;
    p.set(random_square(rng, 50), 50);
    for (int32_t s = 0; s < 5; ++s) {
        qzSetImagesForHaarClassifierCascade(p.c, 0, kScales[s]);
        // The scores start out different, so a run that left its score untouched would normally
        // break the equalities below.
        int32_t s4 = 0, s7 = 1, s0 = 2;
        const int32_t r4 = qzRunLUTHaarClassifierCascade(p.c, 1, 2, 4, s, &s4);
        EXPECT_EQ(qzRunLUTHaarClassifierCascade(p.c, 1, 2, 7, s, &s7), r4);
        EXPECT_EQ(qzRunLUTHaarClassifierCascade(p.c, 1, 2, 0, s, &s0), r4);
        EXPECT_EQ(s4, s7);
        EXPECT_EQ(s4, s0);
    }
    // Rotation 4 differs from rotation 1 on this patch, so the check above tells them apart.
    EXPECT_NE(p.stage_sum(p.c, 0, 1, 4, 3000), p.stage_sum(p.c, 0, 4, 4, 3000));
}

// Rotation r on the patch turned the way r shows a face gives rotation 1's stage sums on the
// upright patch; with the inner window centred (all scales but 1.44) also the same result and score.
TEST(LutHaarRotations, TurnedPatchGivesUprightStageSumsForEveryKind) {
    std::mt19937 rng(34);
    for (int32_t kind : kAllKinds) {
        auto stages = random_haar_stages(rng, 3, 24, {kind});
        for (auto& s : stages) s.threshold = -40000;
        Patch p(stages);
        ASSERT_NE(p.c, nullptr) << kind;
        for (int32_t si = 0; si < 5; ++si) {
            // The window side is rounded to the nearest pixel: 41, 35, 29, 24 and 20 for the five
            // scales. The content has exactly this side and sits at (0, 0), so turning it turns
            // the window in place.
            const int32_t W = int32_t(20 * kScales[si] + 0.5);
            const auto upright = random_square(rng, W);
            p.set(upright, W);
            qzSetImagesForHaarClassifierCascade(p.c, 0, kScales[si]);
            std::vector<int32_t> ref;
            // Each stage gets a fixed inverse deviation (2100, 2400, 2700), the same for every
            // rotation, so these sums can be compared at all scales, 1.44 included.
            for (int32_t k = 0; k < 3; ++k) ref.push_back(p.stage_sum(p.c, k, 1, si, 2100 + 300 * k));
            int32_t ref_score = 0;
            // The runner derives the deviation from the inner window itself. Where that window is
            // off centre, turning the patch brings other pixels into it, so result and score may
            // change although the stage sums agree.
            const int32_t ref_result = qzRunLUTHaarClassifierCascade(p.c, 0, 0, 1, si, &ref_score);
            for (int32_t r = 2; r <= 4; ++r) {
                p.set(turn_patch(upright, W, r), W);
                for (int32_t k = 0; k < 3; ++k)
                    ASSERT_EQ(p.stage_sum(p.c, k, r, si, 2100 + 300 * k), ref[size_t(k)])
                        << "kind " << kind << " scale " << kScales[si] << " rotation " << r << " stage " << k;
                if (si == 2) continue;  // at 1.44 the inner window is one pixel off centre
                int32_t score = 0;
                EXPECT_EQ(qzRunLUTHaarClassifierCascade(p.c, 0, 0, r, si, &score), ref_result);
                EXPECT_EQ(score, ref_score) << "kind " << kind << " rotation " << r;
            }
        }
    }
}

TEST(LutHaarMirror, MirroredTableOnMirroredPatchMatchesItsPartner) {
    std::mt19937 rng(35);
    for (int32_t kind : kAllKinds) {
        auto stages = random_haar_stages(rng, 2, 16, {kind});
        const bool signed_kind = kind == 1 || kind == 5;
        // The tables must be replaced before the Patch is built, since it makes both the plain and
        // the mirrored table from these stages.
        if (signed_kind)  // smooth tables: a bin-edge tie moves the entry by 10 only
            for (auto& s : stages)
                for (auto& f : s.features)
                    for (int32_t b = 0; b < QZ_LUT_BINS; ++b) f.lut[size_t(b)] = int16_t(10 * b - 235);
        Patch p(stages, true);
        ASSERT_NE(p.m, nullptr) << kind;
        for (int32_t trial = 0; trial < 4; ++trial) {
            const auto upright = random_square(rng, 20);
            p.set(upright, 20);
            std::vector<int32_t> ref;
            // The partner's sums are taken before the mirrored patch replaces the pixels and sums
            // that both cascades read.
            for (int32_t k = 0; k < 2; ++k) ref.push_back(p.stage_sum(p.c, k, 1, 4, 2500));
            p.set(mirror_patch(upright, 20), 20);
            for (int32_t k = 0; k < 2; ++k) {
                const int32_t got = p.stage_sum(p.m, k, 1, 4, 2500);
                if (signed_kind) {
                    // Neighbouring entries differ by 10, so if each of the 16 features of a stage
                    // lands one bin off, the sum moves by at most 160.
                    EXPECT_LE(std::abs(got - ref[size_t(k)]), 10 * 16) << "kind " << kind;
                } else {
                    EXPECT_EQ(got, ref[size_t(k)]) << "kind " << kind << " stage " << k;
                }
            }
        }
    }
}

// The 16-bit path over a level integral equals the 32-bit path while rectangle sums stay below
// 65536 (halved pixels in a 20 x 20 window).
TEST(LutHaarShortPath, AgreesWithTheWordPathBelow65536) {
    std::mt19937 rng(36);
    auto stages = random_haar_stages(rng, 3, 33, kAllKinds);
    Patch p(stages);
    for (int32_t trial = 0; trial < 6; ++trial) {
        const auto img = random_square(rng, 50);
        // The 32-bit reference over halved pixels.
        std::vector<uint8_t> halved(img.size());
        // The level integral is expected to halve the pixels itself: it gets the raw image, while
        // the 32-bit reference gets these halved ones. A 20 x 20 window then sums to at most 400 *
        // 127 = 50800. Entries far into the image may wrap at 65536, but corner differences modulo
        // 65536 still give the true sum.
        for (size_t i = 0; i < img.size(); ++i) halved[i] = uint8_t(img[i] >> 1);
        p.set(halved, 50);
        // The same integral is stored at two row widths: 512 entries for the _9 functions and 256
        // for the _8 ones. The pitches passed below are in bytes, twice the entries.
        std::vector<uint16_t> s9(512 * 53), s8(256 * 53);
        std::vector<uint32_t> q9(512 * 53);
        iqzIntegralImage_8u16u_32s_C1R_FT(img.data(), 50, s9.data(), 1024, q9.data(), 2048, 50, 50);
        iqzIntegralImage_8u16u_32s_C1R_FT(img.data(), 50, s8.data(), 512, nullptr, 0, 50, 50);
        // Positions run from 0 to 29, so a 20 x 20 window ends at pixel 49 at most and stays in
        // the image.
        const int32_t x = int32_t(rng() % 30), y = int32_t(rng() % 30);
        for (int32_t r = 1; r <= 4; ++r)
            for (int32_t k = 0; k < 3; ++k) {
                const qzLUTHidStage* st = &p.c->pStages[k];
                const int32_t inv = 1500 + 700 * k;
                // The packed rectangles are picked by rotation alone, so the 32-bit path must use
                // index 4, scale 1.0, to describe the same geometry.
                const int32_t* off = st->ppi32Offset[r - 1][4];
                const uint32_t* packed = *st->ppu32PackedRect[r - 1];
                // All three pointers name the same window corner and differ only in the row step
                // of their integral: 51, 512 or 256 entries.
                const int32_t* w32 = p.sum.data() + y * 51 + x;
                const uint16_t* w9 = s9.data() + y * 512 + x;
                const uint16_t* w8 = s8.data() + y * 256 + x;
                int32_t a, b9, b8;
                switch (r) {
                    case 1:
                        a = qzComputeStageSum(st, off, inv, w32);
                        b9 = qzComputeShortStageSum_9(st, packed, inv, w9);
                        b8 = qzComputeShortStageSum_8(st, packed, inv, w8);
                        break;
                    case 2:
                        a = qzComputeStageSum2(st, off, inv, w32);
                        b9 = qzComputeShortStageSum2_9(st, packed, inv, w9);
                        b8 = qzComputeShortStageSum2_8(st, packed, inv, w8);
                        break;
                    case 3:
                        a = qzComputeStageSum3(st, off, inv, w32);
                        b9 = qzComputeShortStageSum3_9(st, packed, inv, w9);
                        b8 = qzComputeShortStageSum3_8(st, packed, inv, w8);
                        break;
                    default:
                        a = qzComputeStageSum4(st, off, inv, w32);
                        b9 = qzComputeShortStageSum4_9(st, packed, inv, w9);
                        b8 = qzComputeShortStageSum4_8(st, packed, inv, w8);
                        break;
                }
                ASSERT_EQ(b9, a) << "rotation " << r << " stage " << k;
                ASSERT_EQ(b8, a) << "rotation " << r << " stage " << k;
            }
    }
}

TEST(LutHaarShortPath, RunnerAndCandidateVariances) {
    std::mt19937 rng(37);
    auto stages = constant_stages({1000, 1000, 1000}, {0, 0, 2000});
    Patch p(stages);
    const auto img = random_square(rng, 50);
    std::vector<uint16_t> s(512 * 53);
    std::vector<uint32_t> q(512 * 53);
    iqzIntegralImage_8u16u_32s_C1R_FD(img.data(), 50, s.data(), 1024, q.data(), 2048, 50, 50);
    qzImage i16{QZ_IMAGE_TAG, 512, 53, QZ_DEPTH_16S, 1, 1024, reinterpret_cast<uint8_t*>(s.data())};
    qzImage isq{QZ_IMAGE_TAG, 512, 53, QZ_DEPTH_32S, 1, 2048, reinterpret_cast<uint8_t*>(q.data())};
    // Replaces the images bound by the constructor with this test's level integral. The scale has
    // to be set again afterwards, so that the corners refer to the new buffers.
    fpqz_qzInitialCascade(p.c, &p.isum, &isq, &i16);
    qzSetImagesForHaarClassifierCascade(p.c, 0, 1.0);
    const int32_t x = 7, y = 11;
    // Candidates are pairs of a position and a slot for the inverse deviation. With 512 entries to
    // a row, (7, 11) is 7 + 11 * 512 = 5639. The second, identical pair checks that the call steps
    // through the list and fills each slot.
    int32_t cand[4] = {x + y * 512, -1, x + y * 512, -1};
    ComputeInvVar_FD(p.c, 0, cand, 2);
    int64_t sum = 0, sq = 0;
    // Recomputes the expected value from the pixels: the inner window covers columns and rows 1 to
    // 18, which is 18 * 18 = 324 pixels, halved as in the level integral.
    for (int32_t yy = 1; yy < 19; ++yy)
        for (int32_t xx = 1; xx < 19; ++xx) {
            const int32_t v = img[size_t(y + yy) * 50 + size_t(x + xx)] >> 1;
            sum += v;
            sq += v * v;
        }
    // This is the variance times 324 squared, which keeps it an integer. For example, a value of
    // 400000000 has the root 20000 and gives 268435456 / 20000 = 13421 as the inverse deviation.
    const int64_t var = sq * 324 - sum * sum;
    const int32_t root = var < 0x80000000LL ? qzISqrt32(int32_t(var)) : int32_t(qzISqrt64(uint32_t(var), uint32_t(var >> 32)));
    EXPECT_EQ(cand[1], 0x10000000 / root);
    EXPECT_EQ(cand[3], cand[1]);
    int32_t score = 5;
    // Stage 2 rejects, as 1000 is below its threshold of 2000. The score was 5 beforehand, so the
    // 0 shows that a rejected run here writes its partial score.
    EXPECT_EQ(runClassifier_9(p.c, cand, 0, 1, &score, 0), -2);
    EXPECT_EQ(score, 0);  // partial: the two passing margins of 1000 add 0 each
    score = 5;
    // The last argument acts as the first stage to run. With 3, past the last stage, nothing is
    // left to reject the candidate, so it passes with score 0 although stage 2 still has its high
    // threshold.
    EXPECT_EQ(runClassifier_9(p.c, cand, 0, 2, &score, 3), 1);
    EXPECT_EQ(score, 0);
    // The margin of stage 2 becomes 1000 + 5144 = 6144, which adds 6. The run from stage 1 still
    // divides by all three stages, giving 2.
    p.c->pStages[2].i32Threshold = -2048 * 3 + 1000;
    EXPECT_EQ(runClassifier_9(p.c, cand, 0, 3, &score, 1), 1);
    EXPECT_EQ(score, (0 + 6) / 3);
    // A flat candidate has no variance.
    std::vector<uint8_t> flat(2500, 40);
    // The flat image goes into the buffers the cascade is already bound to, so no new binding is
    // needed. The expected 0 stands in for a division by a zero root.
    iqzIntegralImage_8u16u_32s_C1R_FD(flat.data(), 50, s.data(), 1024, q.data(), 2048, 50, 50);
    ComputeInvVar_FD(p.c, 0, cand, 1);
    EXPECT_EQ(cand[1], 0);
    // FT reads square sums at x + y * columns for positions x | y << 8.
    std::vector<uint16_t> s8(256 * 53);
    std::vector<uint32_t> q8(256 * 53);
    iqzIntegralImage_8u16u_32s_C1R_FT(img.data(), 50, s8.data(), 512, q8.data(), 1024, 50, 50);
    qzImage i16b{QZ_IMAGE_TAG, 256, 53, QZ_DEPTH_16S, 1, 512, reinterpret_cast<uint8_t*>(s8.data())};
    qzImage isqb{QZ_IMAGE_TAG, 256, 53, QZ_DEPTH_32S, 1, 1024, reinterpret_cast<uint8_t*>(q8.data())};
    // The narrower integral has its own row width and buffers, so the cascade is bound again and
    // the scale set once more before the variances are computed.
    fpqz_qzInitialCascade(p.c, &p.isum, &isqb, &i16b);
    qzSetImagesForHaarClassifierCascade(p.c, 0, 1.0);
    // As x is below 256, x | y << 8 equals x + y * 256, here 7 + 2816 = 2823. With 256 columns of
    // square sums, one position therefore addresses both integrals.
    int32_t cand8[2] = {x | y << 8, -1};
    ComputeInvVar_FT(p.c, 0, cand8, 1);
    // The image and window are the same as for the 512-entry layout, so the root computed above
    // still applies.
    EXPECT_EQ(cand8[1], 0x10000000 / root);
}

}  // namespace
