// The 22 exported face model tables loaded with the library's own loaders, as the engine loads
// them (5 scales, mirrored tables with their partners): each walks exactly to its size word,
// matches the table's own layout, takes its offsets, and the disabled views reject every window.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "face/detect/cascade_harness.h"
#include "face/detect/model_walk.h"
#include "zvt_platform.h"

namespace {

using namespace zvt_test;

enum Format { kHaar, kSparse };

// A partner has the same format and a lower index than its mirror, because the tests load the
// entries in order and hand over the partner already loaded.
struct Entry {
    const char* name;
    const uint32_t* table;
    Format format;
    int partner;  // index of the partner entry, -1 for none
};

// The ten the engine loads (in its order), then the twelve nothing loads.
const Entry kInventory[] = {
    {"qzFaceModelTable", qzFaceModelTable, kHaar, -1},
    {"qzFaceModelTableyaw60", qzFaceModelTableyaw60, kHaar, -1},
    {"qzFaceModelTableyawn60", qzFaceModelTableyawn60, kHaar, 1},
    {"qzFaceModelTableRoll30", qzFaceModelTableRoll30, kHaar, -1},
    {"qzFaceModelTableRolln30", qzFaceModelTableRolln30, kHaar, 3},
    {"qzSmallFaceSparseModelTable_P365", qzSmallFaceSparseModelTable_P365, kSparse, -1},
    {"qzFaceSparseModelTableyaw60", qzFaceSparseModelTableyaw60, kSparse, -1},
    {"qzFaceSparseModelTableyawn60", qzFaceSparseModelTableyawn60, kSparse, 6},
    {"qzFaceSparseModelTableRoll30", qzFaceSparseModelTableRoll30, kSparse, -1},
    {"qzFaceSparseModelTableRolln30", qzFaceSparseModelTableRolln30, kSparse, 8},
    {"qzFaceSparseModelTable", qzFaceSparseModelTable, kSparse, -1},
    {"qzSmallFaceSparseModelTable", qzSmallFaceSparseModelTable, kSparse, -1},
    {"qzSmallFaceSparseModelTableyaw60", qzSmallFaceSparseModelTableyaw60, kSparse, -1},
    {"qzSmallFaceSparseModelTableyawn60", qzSmallFaceSparseModelTableyawn60, kSparse, 12},
    {"qzSmallFaceSparseModelTableRoll30", qzSmallFaceSparseModelTableRoll30, kSparse, -1},
    {"qzSmallFaceSparseModelTableRolln30", qzSmallFaceSparseModelTableRolln30, kSparse, 14},
    {"qzSmallFaceSparseModelTable_YAW_Roll_30", qzSmallFaceSparseModelTable_YAW_Roll_30, kSparse, -1},
    {"qzSmallFaceSparseModelTable_YAW_Roll_30_mirror", qzSmallFaceSparseModelTable_YAW_Roll_30_mirror, kSparse, 16},
    {"qzSmallFaceSparseModelTable_YAW_Roll_n30", qzSmallFaceSparseModelTable_YAW_Roll_n30, kSparse, -1},
    {"qzSmallFaceSparseModelTable_YAW_Roll_n30_mirror", qzSmallFaceSparseModelTable_YAW_Roll_n30_mirror, kSparse,
     18},
    {"qzSmallFaceSparseModelTable_YAW_90", qzSmallFaceSparseModelTable_YAW_90, kSparse, -1},
    {"qzSmallFaceSparseModelTable_YAW_90_mirror", qzSmallFaceSparseModelTable_YAW_90_mirror, kSparse, 20},
};
// This must equal the number of rows in kInventory. It sizes the result array and bounds the
// loops, so a smaller value would skip tables and a larger one would read past the inventory.
constexpr int kEntries = 22;

// At most one of the two pointers is set, according to the entry's format. Both null means that
// the load was refused.
struct Loaded {
    qzLUTHidCascade* haar = nullptr;
    qzLUTHidSparseCascade* sparse = nullptr;
};

// The table is passed apart from the entry so that altered copies can be loaded with the same
// format and partner. A null partner loads the table as one that stands alone.
Loaded load(MMemMgr mem, const Entry& e, const Loaded* partner, const uint32_t* table) {
    Loaded l;
    if (e.format == kHaar)
        l.haar = fpqz_LoadLUTHidCascade(mem, partner ? partner->haar : nullptr, table, kScaleNum);
    else
        l.sparse = fpqz_LoadLUTHidSparseCascade(mem, partner ? partner->sparse : nullptr, table, kScaleNum);
    return l;
}

// Both release functions run whatever the format, so at least one of them gets a null cascade.
void release(MMemMgr mem, Loaded* l) {
    ReleaseLUTHidCascade(mem, &l->haar);
    ReleaseLUTHidSparseCascade(mem, &l->sparse);
}

bool loaded(const Loaded& l) { return l.haar || l.sparse; }

// Four N x N level images one plane apart, as the engine cuts them from one block (N = 160).
struct LevelImages {
    static constexpr int kN = 160;
    // The images in lv point into this block and lp points into lv, so a copied LevelImages would
    // still refer to the original's memory. Use the object in place.
    std::vector<uint8_t> block = std::vector<uint8_t>(4 * kN * kN);
    qzImage lv[4];
    qzImage* lp[4];
    LevelImages() {
        for (int i = 0; i < 4; ++i) {
            // Level i starts i * 25600 bytes into the block, so level 2 is at 51200.
            lv[i] = qzImage{QZ_IMAGE_TAG, kN, kN, QZ_DEPTH_8U, 1, kN, block.data() + i * kN * kN};
            lp[i] = &lv[i];
        }
    }
};

TEST(FaceModelLoading, All22LoadWithTheLibrarysLoadersWalkingExactlyToTheirSizeWords) {
    TestHeap heap(12u << 20);
    // Taken before the first load; the difference at the end gives the memory in use that is
    // printed.
    const uint32_t free_before = GetMaxAllocMemSize(heap.get());
    Loaded c[kEntries];
    for (int i = 0; i < kEntries; ++i) {
        const Entry& e = kInventory[i];
        SCOPED_TRACE(e.name);
        const Loaded* partner = e.partner >= 0 ? &c[e.partner] : nullptr;
        // Stops the test if the partner is not loaded, since the checks below read through its
        // pointers.
        ASSERT_TRUE(!partner || loaded(*partner));
        c[i] = load(heap.get(), e, partner, e.table);
        ASSERT_TRUE(loaded(c[i]));
        // The cascade holds what the table's own layout says, stage by stage.
        const bool mirrored = partner != nullptr;
        if (e.format == kHaar) {
            // The test walks the table itself, independently of the loader, and has to know
            // whether it is mirrored, because a mirrored table leaves out what its partner
            // supplies.
            const HaarTable t = walk_haar(e.table, mirrored);
            ASSERT_TRUE(t.ok);
            // Fatal on a mismatch, because the loop below uses one stage count to index both the
            // cascade and the walked table.
            ASSERT_EQ(c[i].haar->i32StageNum, t.stage_num);
            EXPECT_EQ(c[i].haar->i32WinWidth, 20);
            for (int k = 0; k < t.stage_num; ++k) {
                const qzLUTHidStage& st = c[i].haar->pStages[k];
                EXPECT_EQ(st.i32FeatureNum, int(t.stages[size_t(k)].features.size()));
                EXPECT_EQ(st.i32Threshold, t.stages[size_t(k)].threshold);
                // Compares the whole array of counts, so a kind that the stage does not use must
                // have a count of zero on both sides, too.
                EXPECT_EQ(std::memcmp(st.ai32KindNum, t.stages[size_t(k)].counts, sizeof st.ai32KindNum), 0);
                if (mirrored) {
                    // Compares addresses: the mirror must use the partner's LUTs themselves and
                    // not an equal copy.
                    EXPECT_EQ(st.pi16LutShared, partner->haar->pStages[k].pi16LutShared);
                }
            }
        } else {
            const SparseTable t = walk_sparse(e.table, mirrored);
            ASSERT_TRUE(t.ok);
            ASSERT_EQ(c[i].sparse->i32StageNum, t.stage_num);
            for (int k = 0; k < t.stage_num; ++k) {
                const qzLUTHidSparseStage& st = c[i].sparse->pStages[k];
                EXPECT_EQ(st.i32FeatureNum, int(t.stages[size_t(k)].features.size()));
                EXPECT_EQ(st.i32Threshold, t.stages[size_t(k)].threshold);
                if (mirrored) {
                    EXPECT_EQ(st.pi16Lut, partner->sparse->pStages[k].pi16Lut);
                }
            }
        }
        // Exactly to the size word: one word more or less and the walk no longer ends there.
        const size_t words = e.table[0] / 4;
        for (int delta : {-1, 1}) {
            // The exported tables are const, so the size is changed in a copy. When it grows, a
            // zero word is appended to keep the claimed size within the buffer.
            std::vector<uint32_t> copy(e.table, e.table + words);
            if (delta > 0) copy.push_back(0);
            // The size moves by one whole word, 4 bytes: 4000 becomes 3996 or 4004.
            copy[0] = uint32_t(int64_t(copy[0]) + 4 * delta);
            // The real partner is still passed, so the size word is the only reason left for a
            // refusal.
            Loaded bad = load(heap.get(), e, partner, copy.data());
            EXPECT_FALSE(loaded(bad)) << "size word moved by " << delta << " word";
            // Normally there is nothing to release. If a bad table did load, this keeps it from
            // also upsetting the memory check at the end.
            release(heap.get(), &bad);
        }
        // A mirrored table is only whole with its partner.
        if (mirrored) {
            Loaded alone = load(heap.get(), e, nullptr, e.table);
            EXPECT_FALSE(loaded(alone));
            release(heap.get(), &alone);
        }
    }
    // The ten that the engine loads take their offsets over the engine's images.
    VerifyImages img;
    LevelImages levels;
    // The first ten rows of the inventory are the ones the engine loads, and their partners are
    // among them.
    for (int i = 0; i < 10; ++i) {
        if (c[i].haar) {
            fpqz_qzInitialCascade(c[i].haar, &img.isum, &img.isq, &img.i16);
            // The cascade holds the address of the image data and no copy, so the images must
            // outlive its use.
            EXPECT_EQ(c[i].haar->matSum.pData, img.isum.pu8Data);
        } else {
            qzInitialSparseCascade_32shift(c[i].sparse, &img.isum, &img.isq, &img.i16, levels.lp, nullptr);
            EXPECT_EQ(c[i].sparse->pLevelImage[3], &levels.lv[3]);
        }
    }
    std::printf("all 22 loaded with 5 scales: about %u bytes of the memory manager in use\n",
                free_before - GetMaxAllocMemSize(heap.get()));
    // Backwards through the list, so that a mirror is released before the partner whose data it
    // uses.
    for (int i = kEntries - 1; i >= 0; --i) release(heap.get(), &c[i]);
    EXPECT_TRUE(heap.all_free());
}

// What the engine's ten cascades take of its memory manager, per cascade.
TEST(FaceModelLoading, TheEnginesTenCascadesAndWhatTheyTake) {
    TestHeap heap(8u << 20);
    Loaded c[10];
    uint32_t total = 0;
    for (int i = 0; i < 10; ++i) {
        const Entry& e = kInventory[i];
        // Free memory is read before and after each load, and the difference is what this cascade
        // alone took.
        const uint32_t before = GetMaxAllocMemSize(heap.get());
        // The partner's index is below i, so its cascade is already loaded at this point.
        c[i] = load(heap.get(), e, e.partner >= 0 ? &c[e.partner] : nullptr, e.table);
        ASSERT_TRUE(loaded(c[i])) << e.name;
        const uint32_t took = before - GetMaxAllocMemSize(heap.get());
        total += took;
        std::printf("%-34s %8u bytes\n", e.name, took);
    }
    std::printf("%-34s %8u bytes\n", "the ten cascades", total);
    for (int i = 9; i >= 0; --i) release(heap.get(), &c[i]);
    EXPECT_TRUE(heap.all_free());
}

// The disabled views (roll +-30) reject every verification window and every scan window.
TEST(FaceModelLoading, DisabledViewsRejectEveryWindow) {
    TestHeap heap(1u << 20);
    VerifyImages img;
    qzLUTHidCascade* roll = fpqz_LoadLUTHidCascade(heap.get(), nullptr, qzFaceModelTableRoll30, kScaleNum);
    qzLUTHidCascade* rolln = fpqz_LoadLUTHidCascade(heap.get(), roll, qzFaceModelTableRolln30, kScaleNum);
    ASSERT_TRUE(roll && rolln);
    // Both cascades are tied to the images once, ahead of the patch loop. Each img.set then has to
    // refill the same buffers, as the cascades are not initialised again.
    fpqz_qzInitialCascade(roll, &img.isum, &img.isq, &img.i16);
    fpqz_qzInitialCascade(rolln, &img.isum, &img.isq, &img.i16);
    const std::vector<Patch> patches = fixture_patches(false);
    // The loop takes one patch in five, so 51 patches, the fewest allowed, still give 11 to test.
    ASSERT_GT(patches.size(), 50u);
    long runs = 0, passed = 0;
    for (size_t i = 0; i < patches.size(); i += 5) {
        img.set(patches[i]);
        for (qzLUTHidCascade* c : {roll, rolln})
            for (const VerifyScale& sc : kVerifyScales) {
                // The scale must be set before its windows run. The cascade gets the scale's value
                // here, while the run below gets its index.
                qzSetImagesForHaarClassifierCascade(c, 0, sc.value);
                for_each_verify_window(sc, [&](int x, int y) {
                    for (int r = 1; r <= 4; ++r) {
                        int32_t score = 0;
                        ++runs;
                        // Only a result of 1 counts as a pass; any other value is a rejection.
                        passed += qzRunLUTHaarClassifierCascade(c, x, y, r, sc.index, &score) == 1;
                    }
                });
            }
    }
    // Guards the next check, which would also hold if no window had been run at all.
    EXPECT_GT(runs, 10000);
    EXPECT_EQ(passed, 0);

    // The sparse ones on a 50x50 level: every window, every rotation, from stage 0.
    qzLUTHidSparseCascade* s = fpqz_LoadLUTHidSparseCascade(heap.get(), nullptr, qzFaceSparseModelTableRoll30, 5);
    qzLUTHidSparseCascade* sn = fpqz_LoadLUTHidSparseCascade(heap.get(), s, qzFaceSparseModelTableRolln30, 5);
    ASSERT_TRUE(s && sn);
    // Four planes with rows 52 bytes apart, of which the first 50 hold pixels.
    std::vector<uint8_t> block(4 * 52 * kPatch);
    qzImage lv[4];
    qzImage* lp[4];
    for (int l = 0; l < 4; ++l) {
        lv[l] = qzImage{QZ_IMAGE_TAG, kPatch, kPatch, QZ_DEPTH_8U, 1, 52, block.data() + l * 52 * kPatch};
        lp[l] = &lv[l];
    }
    // Copied row by row because the patch and the plane have different row lengths. This fills
    // level 0 only; the other levels are computed below.
    for (int y = 0; y < kPatch; ++y) std::memcpy(&block[size_t(y) * 52], patches[0].px[y], kPatch);
    // The row steps are in bytes: 2 for each 16-bit sum and 4 for each 32-bit square.
    iqzIntegralImage_8u16u_32s_C1R_Sparse_32shift(block.data(), 52, img.sum16.data(), 2 * kWideCols, img.sq.data(),
                                                  4 * kWideCols, kPatch, kPatch);
    // Levels 1 to 3 are made from the integral image and not from the pixels of level 0, so this
    // must follow the integral call.
    for (int l = 1; l <= 3; ++l) fpqz_ComputeimgpyramidbasedonIntegral(&lv[l], &img.i16, kPatch, kPatch, l, 0, 0);
    long sparse_runs = 0, sparse_passed = 0;
    for (qzLUTHidSparseCascade* c : {s, sn}) {
        // The order matters: offsets and images first, then the scale, then the variance of each
        // window, and last the classifier.
        qzInitialSparseCascade_32shift(c, &img.isum, &img.isq, &img.i16, lp, nullptr);
        qzSetImagesForSparseClassifierCascade(c, 1.0);
        // A 20 x 20 window fits at positions 0 to 30 in each direction, which makes 31 x 31
        // windows.
        for (int y = 0; y + 20 <= kPatch; ++y)
            for (int x = 0; x + 20 <= kPatch; ++x) {
                // x takes the low 9 bits and y the bits above: x = 3, y = 2 gives 3 + 1024 = 1027.
                // This needs x below 512, and here it is at most 30.
                int32_t cand[2] = {x | y << 9, 0};
                // Done once per window, before the rotations, which all use the same candidate.
                fpqz_ComputeSparseInvVar_32shift(c, kScaleNum - 1, cand, 1);
                for (int r = 1; r <= 4; ++r) {
                    int32_t score = 0;
                    ++sparse_runs;
                    sparse_passed += runSparseClassifier_32shift(c, cand, r, &score, 0) == 1;
                }
            }
    }
    // The exact count, 7688, proves that both cascades ran on all windows in all four rotations.
    EXPECT_EQ(sparse_runs, 2 * 31 * 31 * 4);
    EXPECT_EQ(sparse_passed, 0);
    // Each mirror is released before its partner: sn before s, and rolln before roll.
    ReleaseLUTHidSparseCascade(heap.get(), &sn);
    ReleaseLUTHidSparseCascade(heap.get(), &s);
    ReleaseLUTHidCascade(heap.get(), &rolln);
    ReleaseLUTHidCascade(heap.get(), &roll);
    EXPECT_TRUE(heap.all_free());
}

}  // namespace
