// Model-table loaders: both formats with every feature kind, mirrored tables sharing their
// partner's data, the structure checks, release on memory failure, and the sparse offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/face_table_builder.h"
#include "support/test_heap.h"
#include "zvt_face_detect.h"

namespace {

using namespace zvt_test;

// Kind numbers start at 1, so the tests find a kind's count in a stage at index kind - 1.
const std::vector<int32_t> kAllHaarKinds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

TEST(HaarLoader, FieldsAreasAndLutBlocks) {
    TestHeap heap(1 << 20);
    std::mt19937 rng(21);
    const auto stages = random_haar_stages(rng, 3, 14, kAllHaarKinds);
    const auto table = build_haar_table(stages);
    // Feature i of a loaded stage is checked against feature i of this reordered copy; the
    // generated order in stages need not match the table.
    const auto ordered = haar_in_table_order(stages);
    qzLUTHidCascade* c = fpqz_LoadLUTHidCascade(heap.get(), nullptr, table.data(), 5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->i32StageNum, 3);
    EXPECT_EQ(c->i32ScaleNum, 5);
    EXPECT_EQ(c->i32WinWidth, 20);
    // These are the squares of 37, 31, 26, 22 and 18, largest first. The one-scale load at the end
    // of this test gets 324, so a shorter list keeps the small end.
    const int32_t areas[5] = {1369, 961, 676, 484, 324};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(c->pi32WinArea[i], areas[i]);
    const auto* bytes = reinterpret_cast<const uint8_t*>(table.data());
    for (int32_t k = 0; k < 3; ++k) {
        const qzLUTHidStage& st = c->pStages[k];
        EXPECT_EQ(st.i32Threshold, ordered[size_t(k)].threshold);
        EXPECT_EQ(st.i32FeatureNum, 14);
        int32_t c1 = 0, c5 = 0;
        for (int32_t kind = 1; kind <= 11; ++kind) {
            int32_t n = 0;
            for (const auto& f : ordered[size_t(k)].features) n += f.kind == kind;
            EXPECT_EQ(st.ai32KindNum[kind - 1], n);
        }
        // Two counters, because LUTs lie in two blocks: kinds 1 and 5 in the own block, the other
        // kinds in the shared one. Kinds 1, 2, 5 in a row would use own 0, shared 0, own 1.
        int32_t own = 0, shared = 0;
        for (int32_t i = 0; i < 14; ++i) {
            const HaarFeature& f = ordered[size_t(k)].features[size_t(i)];
            // A kind 5 feature has 12 bytes of rectangle data to compare, the other kinds 8.
            EXPECT_EQ(std::memcmp(st.pFeatures[i].rcRect, f.rect.data(), f.kind == 5 ? 12 : 8), 0);
            // The loader turns the stored word round: a word of 8000 becomes an offset of 192.
            EXPECT_EQ(st.pi32LutParam[i].i32LutOffset, 8192 - f.lut_word);
            EXPECT_EQ(st.pi32LutParam[i].i32LutScale, f.lut_scale);
            c1 += f.kind == 1;
            c5 += f.kind == 5;
            const int16_t* lut = (f.kind == 1 || f.kind == 5) ? st.pi16LutOwn + QZ_LUT_BINS * own++
                                                              : st.pi16LutShared + QZ_LUT_BINS * shared++;
            EXPECT_EQ(std::memcmp(lut, f.lut.data(), 96), 0) << "stage " << k << " feature " << i;
        }
        const auto* own_at = reinterpret_cast<const uint8_t*>(st.pi16LutOwn);
        EXPECT_GE(own_at, bytes);
        // The shared block starts right behind the own one, at 96 bytes per LUT: two kind 1
        // features and one of kind 5 put it 288 bytes on.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(st.pi16LutShared), own_at + 96 * (c1 + c5));
    }
    // Release takes the address of the pointer and sets it to null, which the next line checks.
    ReleaseLUTHidCascade(heap.get(), &c);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(heap.all_free());
    c = fpqz_LoadLUTHidCascade(heap.get(), nullptr, table.data(), 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pi32WinArea[0], 324);
    ReleaseLUTHidCascade(heap.get(), &c);
}

TEST(HaarLoader, MirroredTableKeepsOwnKind1And5LutsAndSharesTheRest) {
    TestHeap heap(1 << 20);
    std::mt19937 rng(22);
    const auto stages = random_haar_stages(rng, 2, 11, kAllHaarKinds);
    const auto table = build_haar_table(stages);
    // The second argument builds the mirrored form, which leaves out the LUTs that the partner
    // supplies and so comes out shorter.
    const auto mtable = build_haar_table(mirror_haar(stages), true);
    EXPECT_LT(mtable.size(), table.size());
    qzLUTHidCascade* partner = fpqz_LoadLUTHidCascade(heap.get(), nullptr, table.data(), 5);
    qzLUTHidCascade* mirror = fpqz_LoadLUTHidCascade(heap.get(), partner, mtable.data(), 5);
    ASSERT_NE(mirror, nullptr);
    const auto* mb = reinterpret_cast<const uint8_t*>(mtable.data());
    for (int32_t k = 0; k < 2; ++k) {
        // Equal pointers, not equal contents: the mirror reads the partner's LUTs in place, so the
        // data behind them must outlive the mirror too.
        EXPECT_EQ(mirror->pStages[k].pi16LutShared, partner->pStages[k].pi16LutShared);
        const auto* own = reinterpret_cast<const uint8_t*>(mirror->pStages[k].pi16LutOwn);
        // The own LUTs are not copied either. They point into the table passed to the loader, so
        // mtable has to stay alive and unmoved while the cascade is in use. The factor 4 turns
        // words into bytes.
        EXPECT_TRUE(own >= mb && own < mb + mtable.size() * 4);
    }
    // Without its partner the shorter table does not walk to its size.
    EXPECT_EQ(fpqz_LoadLUTHidCascade(heap.get(), nullptr, mtable.data(), 5), nullptr);
    ReleaseLUTHidCascade(heap.get(), &mirror);
    ReleaseLUTHidCascade(heap.get(), &partner);
    EXPECT_TRUE(heap.all_free());
}

TEST(HaarLoader, RefusesTablesWhoseWalkDoesNotHold) {
    TestHeap heap(1 << 20);
    std::mt19937 rng(23);
    // Kind 7 must be in this list for the equal-widths case below, and the other kinds keep the
    // tables small but mixed.
    const auto stages = random_haar_stages(rng, 2, 8, {1, 2, 3, 7});
    const auto good = build_haar_table(stages);
    qzLUTHidCascade* partner = fpqz_LoadLUTHidCascade(heap.get(), nullptr, good.data(), 5);
    ASSERT_NE(partner, nullptr);
    // Each case holds its own edited table, so good stays intact for the partner and for the later
    // cases. The mirrored flag decides whether the load gets the partner.
    struct Case {
        const char* what;
        std::vector<uint32_t> table;
        bool mirrored;
    };
    std::vector<Case> cases;
    {
        auto t = good;
        // Only the count changes, not the features, so the sum over the kinds is one more than the
        // stage's feature count.
        t[5] += 1;  // kind-1 count no longer sums to the feature count
        cases.push_back({"kind counts", t, false});
    }
    {
        auto t = good;
        t[1] = 0;
        cases.push_back({"no stages", t, false});
    }
    {
        auto t = good;
        // Word 0 is the table size in bytes. One word is appended along with the 4 bytes, so the
        // buffer really has the claimed size and the only thing wrong is that the walk ends a word
        // early.
        t[0] += 4;
        t.push_back(0);
        cases.push_back({"size beyond the walk", t, false});
    }
    {
        auto t = good;
        // The buffer keeps its full length, so a walk that goes past the claimed size still reads
        // valid memory.
        t[0] -= 4;
        cases.push_back({"size short of the walk", t, false});
    }
    {
        auto m = stages;
        // The last feature goes before the table is built, so the table agrees with itself and
        // stage 0 still matches; only the comparison of stage 1 with the partner can refuse it.
        m[1].features.pop_back();
        cases.push_back({"mirror unlike its partner", build_haar_table(mirror_haar(m), true), true});
    }
    {
        auto m = stages;
        m.pop_back();
        cases.push_back({"mirror with fewer stages", build_haar_table(mirror_haar(m), true), true});
    }
    {
        auto m = stages;
        // The case needs at least one kind 7 feature in stage 0. Without one the table would equal
        // good and load normally.
        for (auto& f : m[0].features)
            if (f.kind == 7) f.rect[1].width = f.rect[0].width;
        cases.push_back({"kind 7 with equal widths", build_haar_table(m), false});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(fpqz_LoadLUTHidCascade(heap.get(), c.mirrored ? partner : nullptr, c.table.data(), 5), nullptr)
            << c.what;
    }
    EXPECT_EQ(fpqz_LoadLUTHidCascade(heap.get(), nullptr, nullptr, 5), nullptr);
    EXPECT_EQ(fpqz_LoadLUTHidCascade(heap.get(), nullptr, good.data(), 0), nullptr);
    ReleaseLUTHidCascade(heap.get(), &partner);
    // The refused loads above shared this heap, so this also shows that a refusal leaves nothing
    // allocated.
    EXPECT_TRUE(heap.all_free());
}

TEST(Loaders, EveryFailedAllocationReleasesWhatWasTaken) {
    std::mt19937 rng(24);
    const auto haar = build_haar_table(random_haar_stages(rng, 4, 10, kAllHaarKinds));
    const auto sparse = build_sparse_table(random_sparse_stages(rng, 4, 10, {1, 2, 3, 4}));
    bool haar_ok = false, sparse_ok = false;
    // The heap grows by 256 bytes a round, so the loads run out of memory at later and later
    // allocations until both succeed. The upper bound ends the loop if one never does, and the two
    // checks after it then fail.
    for (uint32_t bytes = 256; !(haar_ok && sparse_ok) && bytes < (1u << 20); bytes += 256) {
        TestHeap heap(bytes);
        if (!haar_ok) {
            qzLUTHidCascade* c = fpqz_LoadLUTHidCascade(heap.get(), nullptr, haar.data(), 5);
            haar_ok = c != nullptr;
            // After a failed load c is null here, so release has to accept a pointer to null.
            ReleaseLUTHidCascade(heap.get(), &c);
        }
        if (!sparse_ok) {
            qzLUTHidSparseCascade* s = fpqz_LoadLUTHidSparseCascade(heap.get(), nullptr, sparse.data(), 5);
            sparse_ok = s != nullptr;
            ReleaseLUTHidSparseCascade(heap.get(), &s);
        }
        // Checked in each round, so the first heap size that leaves something allocated stops the
        // test and is printed.
        ASSERT_TRUE(heap.all_free()) << bytes;
    }
    EXPECT_TRUE(haar_ok);
    EXPECT_TRUE(sparse_ok);
}

TEST(SparseLoader, FieldsMirrorAndChecks) {
    TestHeap heap(1 << 20);
    std::mt19937 rng(25);
    const auto stages = random_sparse_stages(rng, 3, 9, {1, 2, 3, 4});
    const auto table = build_sparse_table(stages);
    const auto ordered = sparse_in_table_order(stages);
    qzLUTHidSparseCascade* c = fpqz_LoadLUTHidSparseCascade(heap.get(), nullptr, table.data(), 5);
    ASSERT_NE(c, nullptr);
    const int32_t areas[5] = {1369, 961, 676, 484, 324};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(c->pi32WinArea[i], areas[i]);
    for (int32_t k = 0; k < 3; ++k) {
        const qzLUTHidSparseStage& st = c->pStages[k];
        EXPECT_EQ(st.i32Threshold, ordered[size_t(k)].threshold);
        // Not reset per feature: the points of a stage's features lie back to back, so one index
        // runs through the whole stage.
        size_t pt = 0;
        for (int32_t i = 0; i < 9; ++i) {
            const SparseFeature& f = ordered[size_t(k)].features[size_t(i)];
            EXPECT_EQ(st.pi32LutParam[i].i32LutOffset, f.lut_offset);
            EXPECT_EQ(st.pi32LutParam[i].i32LutScale, f.lut_scale);
            EXPECT_EQ(std::memcmp(st.pi16Lut + QZ_LUT_BINS * i, f.lut.data(), 96), 0);
            for (uint16_t p : f.points) EXPECT_EQ(st.pu16Point[pt++], p);
        }
        // Each rotation's run advances by two offsets per point word.
        if (k + 1 < 3) {
            // pt counts single 16-bit points, two to a word, so a stage with 30 points puts the
            // next stage's run 30 entries further on. The last stage has no successor to measure
            // against.
            EXPECT_EQ(c->pStages[k + 1].pi32Offset[2] - st.pi32Offset[2], int64_t(pt));
        }
    }
    const auto mtable = build_sparse_table(mirror_sparse(stages), true);
    qzLUTHidSparseCascade* m = fpqz_LoadLUTHidSparseCascade(heap.get(), c, mtable.data(), 5);
    ASSERT_NE(m, nullptr);
    for (int32_t k = 0; k < 3; ++k) {
        // A sparse mirror shares both the parameters and the LUTs of its partner and brings only
        // its own points.
        EXPECT_EQ(m->pStages[k].pi32LutParam, c->pStages[k].pi32LutParam);
        EXPECT_EQ(m->pStages[k].pi16Lut, c->pStages[k].pi16Lut);
        EXPECT_NE(m->pStages[k].pu16Point, c->pStages[k].pu16Point);
    }
    auto bad = table;
    bad[4 + 2] += 1;  // kind-1 count of stage 0
    EXPECT_EQ(fpqz_LoadLUTHidSparseCascade(heap.get(), nullptr, bad.data(), 5), nullptr);
    auto fewer = stages;
    // The shortened table is sound in itself but has one feature fewer in stage 0 than the partner
    // c, which is enough for a refusal.
    fewer[0].features.pop_back();
    const auto mbad = build_sparse_table(mirror_sparse(fewer), true);
    EXPECT_EQ(fpqz_LoadLUTHidSparseCascade(heap.get(), c, mbad.data(), 5), nullptr);
    EXPECT_EQ(fpqz_LoadLUTHidSparseCascade(heap.get(), nullptr, mtable.data(), 5), nullptr);
    ReleaseLUTHidSparseCascade(heap.get(), &m);
    ReleaseLUTHidSparseCascade(heap.get(), &c);
    EXPECT_TRUE(heap.all_free());
}

TEST(SparseOffsets, RotationFormulasOverLevelPlanes) {
    TestHeap heap(1 << 20);
    SparseStage st;
    st.threshold = 0;
    SparseFeature f;
    f.kind = 1;
    // The arguments are x, y and level, as the expected offsets below show: (5, 2, 1) lands on row
    // 2, column 5 of level 1.
    f.points = {sparse_point(0, 0, 3), sparse_point(5, 2, 1)};
    st.features.push_back(f);
    const auto table = build_sparse_table({st});
    qzLUTHidSparseCascade* c = fpqz_LoadLUTHidSparseCascade(heap.get(), nullptr, table.data(), 5);
    ASSERT_NE(c, nullptr);
    // The four 40 x 40 planes are contiguous, so level l starts at l * 1600 and a single offset
    // from the block's start reaches a pixel of any level.
    std::vector<uint8_t> block(4 * 40 * 40);
    qzImage lv[4];
    qzImage* lp[4];
    for (int32_t i = 0; i < 4; ++i) {
        lv[i] = qzImage{QZ_IMAGE_TAG, 40, 40, QZ_DEPTH_8U, 1, 40, block.data() + i * 1600};
        lp[i] = &lv[i];
    }
    qzInitialSparseCascade_32shift(c, nullptr, nullptr, nullptr, lp, nullptr);
    const int32_t* const* o = c->pStages[0].pi32Offset;
    EXPECT_EQ(c->pLevelImage[3], &lv[3]);
    // Level 3 at (0, 0): row and column 12 of level 3 upside down.
    EXPECT_EQ(o[0][0], 3 * 1600);
    // With s = 8 at level 3, the turned coordinate is 20 - 8 - 0 = 12. Here it becomes the row,
    // and y, which is 0, becomes the column.
    EXPECT_EQ(o[1][0], 3 * 1600 + 12 * 40);
    EXPECT_EQ(o[2][0], 3 * 1600 + 12);
    EXPECT_EQ(o[3][0], 3 * 1600 + 12 * 40 + 12);
    // Level 1 at (5, 2), s = 2: rows and columns 20 - 2 - v.
    EXPECT_EQ(o[0][1], 1600 + 2 * 40 + 5);
    // Row 20 - 2 - 5 = 13 comes from x and column 2 from y. The next rotation takes row 5 from x
    // and column 20 - 2 - 2 = 16 from y, and the last turns both.
    EXPECT_EQ(o[1][1], 1600 + 13 * 40 + 2);
    EXPECT_EQ(o[2][1], 1600 + 5 * 40 + 16);
    EXPECT_EQ(o[3][1], 1600 + 16 * 40 + 13);
    // The 16-bit variant packs both points of a word into one entry, for two level sets.
    fpqz_InitialSparseCascade(c, nullptr, nullptr, nullptr, lp, lp);
    // The first point, 5292, fills the low half and the second, 2253, the high half. Packing needs
    // offsets below 65536, which holds here as the whole block has 6400 bytes.
    EXPECT_EQ(uint32_t(o[3][0]), uint32_t(3 * 1600 + 12 * 40 + 12) | uint32_t(1600 + 16 * 40 + 13) << 16);
    // Both level sets are the same images, so the second set of offsets must equal the first.
    EXPECT_EQ(c->pStages[0].pi32Offset2[1][0], c->pStages[0].pi32Offset[1][0]);
    ReleaseLUTHidSparseCascade(heap.get(), &c);
}

}  // namespace
