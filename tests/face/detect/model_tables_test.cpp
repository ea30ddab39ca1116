// The 22 exported face model tables: each walks exactly to its size word, holds only shapes the
// detector can evaluate, mirrored tables match their partners, the shared names are aliases, and
// the disabled views reject every window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "face/detect/model_walk.h"
#include "zvt_face_models.h"

namespace {

using namespace zvt_test;

enum Format { kHaar, kSparse };

struct Entry {
    const char* name;
    const uint32_t* table;
    Format format;
    const uint32_t* partner;  // non-null: a mirrored table loaded with this partner
};

// Inventory order: the ten the engine loads, then the twelve nothing loads.
const Entry kInventory[] = {
    {"qzFaceModelTable", qzFaceModelTable, kHaar, nullptr},
    {"qzFaceModelTableyaw60", qzFaceModelTableyaw60, kHaar, nullptr},
    {"qzFaceModelTableyawn60", qzFaceModelTableyawn60, kHaar, qzFaceModelTableyaw60},
    {"qzFaceModelTableRoll30", qzFaceModelTableRoll30, kHaar, nullptr},
    {"qzFaceModelTableRolln30", qzFaceModelTableRolln30, kHaar, qzFaceModelTableRoll30},
    {"qzSmallFaceSparseModelTable_P365", qzSmallFaceSparseModelTable_P365, kSparse, nullptr},
    {"qzFaceSparseModelTableyaw60", qzFaceSparseModelTableyaw60, kSparse, nullptr},
    {"qzFaceSparseModelTableyawn60", qzFaceSparseModelTableyawn60, kSparse, qzFaceSparseModelTableyaw60},
    {"qzFaceSparseModelTableRoll30", qzFaceSparseModelTableRoll30, kSparse, nullptr},
    {"qzFaceSparseModelTableRolln30", qzFaceSparseModelTableRolln30, kSparse, qzFaceSparseModelTableRoll30},
    {"qzFaceSparseModelTable", qzFaceSparseModelTable, kSparse, nullptr},
    {"qzSmallFaceSparseModelTable", qzSmallFaceSparseModelTable, kSparse, nullptr},
    {"qzSmallFaceSparseModelTableyaw60", qzSmallFaceSparseModelTableyaw60, kSparse, nullptr},
    {"qzSmallFaceSparseModelTableyawn60", qzSmallFaceSparseModelTableyawn60, kSparse,
     qzSmallFaceSparseModelTableyaw60},
    {"qzSmallFaceSparseModelTableRoll30", qzSmallFaceSparseModelTableRoll30, kSparse, nullptr},
    {"qzSmallFaceSparseModelTableRolln30", qzSmallFaceSparseModelTableRolln30, kSparse,
     qzSmallFaceSparseModelTableRoll30},
    {"qzSmallFaceSparseModelTable_YAW_Roll_30", qzSmallFaceSparseModelTable_YAW_Roll_30, kSparse, nullptr},
    {"qzSmallFaceSparseModelTable_YAW_Roll_30_mirror", qzSmallFaceSparseModelTable_YAW_Roll_30_mirror, kSparse,
     qzSmallFaceSparseModelTable_YAW_Roll_30},
    {"qzSmallFaceSparseModelTable_YAW_Roll_n30", qzSmallFaceSparseModelTable_YAW_Roll_n30, kSparse, nullptr},
    {"qzSmallFaceSparseModelTable_YAW_Roll_n30_mirror", qzSmallFaceSparseModelTable_YAW_Roll_n30_mirror, kSparse,
     qzSmallFaceSparseModelTable_YAW_Roll_n30},
    {"qzSmallFaceSparseModelTable_YAW_90", qzSmallFaceSparseModelTable_YAW_90, kSparse, nullptr},
    {"qzSmallFaceSparseModelTable_YAW_90_mirror", qzSmallFaceSparseModelTable_YAW_90_mirror, kSparse,
     qzSmallFaceSparseModelTable_YAW_90},
};

// Smallest t whose bin (scale * t + 0x100000) >> 21 is 24: the LUT step of a converted stump.
int32_t step_t(int32_t scale) { return int32_t((24 * (1 << 21) - (1 << 20) + scale - 1) / scale); }

bool inside(const HaarRect& r) {
    return r.w > 0 && r.h > 0 && r.x >= 0 && r.y >= 0 && r.x + r.w <= 20 && r.y + r.h <= 20;
}

// The second (and third) rectangle that the kind prescribes for the first.
bool kind_geometry_holds(const HaarFeature& f) {
    const HaarRect& a = f.r[0];
    const HaarRect& b = f.r[1];
    switch (f.kind) {
    case 1: return a.w % 2 == 0 && b == HaarRect{a.x, a.y, a.w / 2, a.h};
    case 2: return a.h % 2 == 0 && b == HaarRect{a.x, a.y, a.w, a.h / 2};
    case 3: return a.w % 3 == 0 && b == HaarRect{a.x + a.w / 3, a.y, a.w / 3, a.h};
    case 4: return a.h % 3 == 0 && b == HaarRect{a.x, a.y + a.h / 3, a.w, a.h / 3};
    case 5:
        return a.w % 2 == 0 && a.h % 2 == 0 && b == HaarRect{a.x, a.y, a.w / 2, a.h / 2} &&
               f.r[2] == HaarRect{a.x + a.w / 2, a.y + a.h / 2, a.w / 2, a.h / 2};
    default: return false;  // the converted cascades use kinds 1 to 5 only
    }
}

// A converted stump's LUT: one step between entries 23 and 24, all entries within +-32767.
bool is_step_lut(const uint32_t* lut) {
    for (int i = 0; i < kLutBins; ++i) {
        int16_t e = lut_entry(lut, i);
        if (e < -32767 || e != lut_entry(lut, i < 24 ? 0 : 24)) return false;
    }
    return true;
}

// A converted sparse stump's LUT: the one step, or where the box points only approximate the
// stump, a softened step, monotone from one leaf toward the other, all entries within +-32767.
bool is_monotone_lut(const uint32_t* lut) {
    int rising = 0, falling = 0;
    for (int i = 0; i < kLutBins; ++i) {
        const int16_t e = lut_entry(lut, i);
        if (e < -32767) return false;
        if (i > 0) {
            rising += e > lut_entry(lut, i - 1);
            falling += e < lut_entry(lut, i - 1);
        }
    }
    return rising == 0 || falling == 0;
}

TEST(FaceModelTables, EveryTableWalksExactlyToItsSizeWordWithEvaluableContent) {
    for (const Entry& e : kInventory) {
        SCOPED_TRACE(e.name);
        bool mirrored = e.partner != nullptr;
        if (e.format == kHaar) {
            HaarTable t = walk_haar(e.table, mirrored);
            ASSERT_TRUE(t.ok) << "walked " << t.walked_bytes << " of " << t.size;
            EXPECT_EQ(t.win_w, 20);
            EXPECT_EQ(t.win_h, 20);
            for (const HaarStage& st : t.stages) {
                for (const HaarFeature& f : st.features) {
                    ASSERT_TRUE(inside(f.r[0]) && kind_geometry_holds(f)) << "kind " << f.kind;
                    EXPECT_GT(f.scale, 0);
                    // Above 16375, scale * t + 0x100000 wraps for |t| up to 2^17.
                    EXPECT_LE(f.scale, 16375);
                    if (f.lut) {
                        EXPECT_TRUE(is_step_lut(f.lut));
                    }
                    EXPECT_EQ(f.lut == nullptr, mirrored && f.kind != 1 && f.kind != 5);
                }
            }
        } else {
            SparseTable t = walk_sparse(e.table, mirrored);
            ASSERT_TRUE(t.ok) << "walked " << t.walked_bytes << " of " << t.size;
            EXPECT_EQ(t.win_w, 20);
            EXPECT_EQ(t.win_h, 20);
            for (const SparseStage& st : t.stages) {
                for (const SparseFeature& f : st.features) {
                    for (uint16_t p : f.points) {
                        int side = 1 << point_level(p);
                        ASSERT_LE(point_level(p), 3);
                        ASSERT_LE(point_x(p) + side, 20);
                        ASSERT_LE(point_y(p) + side, 20);
                    }
                    if (!mirrored) {
                        EXPECT_GT(f.scale, 0);
                        EXPECT_LE(f.scale, 16375);
                        EXPECT_TRUE(is_monotone_lut(f.lut));
                    }
                }
            }
        }
    }
}

// The converted inventory (the trained model's counts do not apply to these tables).
TEST(FaceModelTables, ConvertedTablesHoldTheSourceCascadesStagesAndStumps) {
    struct Row {
        const uint32_t* table;
        Format format;
        bool mirrored;
        int stages, features;
        uint32_t bytes;
    };
    const Row rows[] = {
        {qzFaceModelTable, kHaar, false, 22, 2135, 241720},
        {qzFaceModelTableyaw60, kHaar, false, 26, 2609, 295236},
        {qzFaceModelTableyawn60, kHaar, true, 26, 2609, 131940},
        {qzFaceModelTableRoll30, kHaar, false, 3, 3, 508},
        {qzFaceModelTableRolln30, kHaar, true, 3, 3, 220},
        {qzSmallFaceSparseModelTable_P365, kSparse, false, 22, 2135, 252324},
        {qzFaceSparseModelTableyaw60, kSparse, false, 26, 2609, 304872},
        {qzFaceSparseModelTableyawn60, kSparse, true, 26, 2609, 33536},
        {qzFaceSparseModelTableRoll30, kSparse, false, 3, 3, 412},
        {qzFaceSparseModelTableRolln30, kSparse, true, 3, 3, 100},
    };
    for (const Row& r : rows) {
        int stages, features;
        uint32_t bytes;
        if (r.format == kHaar) {
            HaarTable t = walk_haar(r.table, r.mirrored);
            stages = t.stage_num, features = t.feature_num(), bytes = t.size;
        } else {
            SparseTable t = walk_sparse(r.table, r.mirrored);
            stages = t.stage_num, features = t.feature_num(), bytes = t.size;
        }
        EXPECT_EQ(stages, r.stages);
        EXPECT_EQ(features, r.features);
        EXPECT_EQ(bytes, r.bytes);
    }
}

// The frontal cascade's first stump weights the bottom half of (3, 7, 14, 4): it becomes the kind-2
// top-half feature with its leaves swapped, and its LUT offset puts the step at minus the threshold.
TEST(FaceModelTables, FirstFrontalStumpBecomesATopHalfFeatureWithReversedLut) {
    HaarTable t = walk_haar(qzFaceModelTable, false);
    ASSERT_TRUE(t.ok);
    const HaarStage& st = t.stages[0];
    EXPECT_EQ(st.features.size(), 3u);
    EXPECT_EQ(st.counts[1] + st.counts[2] + st.counts[3], 3);  // one each of kinds 2, 3, 4
    // ceil(32768 * 0.822689414) - 1 is 26957, but the leaves 1107 + 4962 + 20889 = 26958 of a choice
    // whose float sum lies just below the threshold must still reject.
    EXPECT_EQ(st.threshold, 26958);
    const HaarFeature& f = st.features[0];
    EXPECT_EQ(f.kind, 2);
    EXPECT_EQ(f.r[0], (HaarRect{3, 7, 14, 4}));
    EXPECT_EQ(f.r[1], (HaarRect{3, 7, 14, 2}));
    EXPECT_EQ(lut_entry(f.lut, 0), 27453);   // round(32768 * 0.837810695), the source's right leaf
    EXPECT_EQ(lut_entry(f.lut, 47), 1107);   // round(32768 * 0.033794191), its left leaf
    // invStd * value >= boundary reaches bin 24; here boundary = floor(-2^28 * 0.0040141959) + 1.
    int32_t offset = 8192 - f.offset_word;
    int32_t boundary = step_t(f.scale) * 16384 - offset;
    EXPECT_EQ(boundary, -1077552);
}

TEST(FaceModelTables, MirroredTablesMatchTheirPartners) {
    for (const Entry& e : kInventory) {
        if (!e.partner) continue;
        SCOPED_TRACE(e.name);
        if (e.format == kHaar) {
            HaarTable m = walk_haar(e.table, true), p = walk_haar(e.partner, false);
            ASSERT_TRUE(m.ok && p.ok);
            ASSERT_EQ(m.stage_num, p.stage_num);
            for (int s = 0; s < m.stage_num; ++s) {
                const HaarStage &ms = m.stages[size_t(s)], &ps = p.stages[size_t(s)];
                ASSERT_EQ(ms.threshold, ps.threshold);
                ASSERT_EQ(0, memcmp(ms.counts, ps.counts, sizeof ms.counts));
                for (size_t i = 0; i < ms.features.size(); ++i) {
                    const HaarFeature &mf = ms.features[i], &pf = ps.features[i];
                    const HaarRect& a = pf.r[0];
                    ASSERT_EQ(mf.r[0], (HaarRect{20 - a.x - a.w, a.y, a.w, a.h})) << "stage " << s << " feature " << i;
                    ASSERT_EQ(mf.scale, pf.scale);
                    if (mf.kind == 1 || mf.kind == 5) {
                        // The mirror negates the value: the step moves from X >= c to X >= 1 - c and
                        // the LUT is reversed.
                        int32_t c = step_t(pf.scale) * 16384 - (8192 - pf.offset_word);
                        int32_t cm = step_t(mf.scale) * 16384 - (8192 - mf.offset_word);
                        ASSERT_EQ(cm, 1 - c);
                        for (int b = 0; b < kLutBins; ++b)
                            ASSERT_EQ(lut_entry(mf.lut, b), lut_entry(pf.lut, kLutBins - 1 - b));
                    } else {
                        ASSERT_EQ(mf.offset_word, pf.offset_word);
                    }
                }
            }
        } else {
            SparseTable m = walk_sparse(e.table, true), p = walk_sparse(e.partner, false);
            ASSERT_TRUE(m.ok && p.ok);
            ASSERT_EQ(m.stage_num, p.stage_num);
            for (int s = 0; s < m.stage_num; ++s) {
                const SparseStage &ms = m.stages[size_t(s)], &ps = p.stages[size_t(s)];
                ASSERT_EQ(ms.threshold, ps.threshold);
                ASSERT_EQ(0, memcmp(ms.counts, ps.counts, sizeof ms.counts));
                for (size_t i = 0; i < ms.features.size(); ++i) {
                    const auto &mp = ms.features[i].points, &pp = ps.features[i].points;
                    ASSERT_EQ(mp.size(), pp.size());
                    for (size_t j = 0; j < mp.size(); ++j) {
                        int l = point_level(pp[j]);
                        ASSERT_EQ(point_x(mp[j]), 20 - (1 << l) - point_x(pp[j]));
                        ASSERT_EQ(point_y(mp[j]), point_y(pp[j]));
                        ASSERT_EQ(point_level(mp[j]), l);
                    }
                }
            }
        }
    }
}

TEST(FaceModelTables, NamesWithoutATableOfTheirOwnShareTheNearestView) {
    EXPECT_EQ(qzFaceSparseModelTable, qzSmallFaceSparseModelTable_P365);
    EXPECT_EQ(qzSmallFaceSparseModelTable, qzSmallFaceSparseModelTable_P365);
    EXPECT_EQ(qzSmallFaceSparseModelTableyaw60, qzFaceSparseModelTableyaw60);
    EXPECT_EQ(qzSmallFaceSparseModelTableyawn60, qzFaceSparseModelTableyawn60);
    EXPECT_EQ(qzSmallFaceSparseModelTable_YAW_90, qzFaceSparseModelTableyaw60);
    EXPECT_EQ(qzSmallFaceSparseModelTable_YAW_90_mirror, qzFaceSparseModelTableyawn60);
    EXPECT_EQ(qzSmallFaceSparseModelTableRoll30, qzFaceSparseModelTableRoll30);
    EXPECT_EQ(qzSmallFaceSparseModelTableRolln30, qzFaceSparseModelTableRolln30);
    EXPECT_EQ(qzSmallFaceSparseModelTable_YAW_Roll_30, qzFaceSparseModelTableRoll30);
    EXPECT_EQ(qzSmallFaceSparseModelTable_YAW_Roll_30_mirror, qzFaceSparseModelTableRolln30);
    EXPECT_EQ(qzSmallFaceSparseModelTable_YAW_Roll_n30, qzFaceSparseModelTableRoll30);
    EXPECT_EQ(qzSmallFaceSparseModelTable_YAW_Roll_n30_mirror, qzFaceSparseModelTableRolln30);
    for (const Entry& e : kInventory) EXPECT_EQ(reinterpret_cast<uintptr_t>(e.table) % 4, 0u) << e.name;
}

// Even the largest entries of every feature leave the stage sum below the threshold, so the margin is
// never 1 or more; three stages keep the scan's three-stage pre-pass inside the table.
TEST(FaceModelTables, DisabledViewsRejectEveryWindowAtTheFirstStage) {
    const uint32_t* lut_owner = qzFaceModelTableRoll30;
    for (const uint32_t* table : {qzFaceModelTableRoll30, qzFaceModelTableRolln30}) {
        bool mirrored = table != lut_owner;
        HaarTable t = walk_haar(table, mirrored), p = walk_haar(lut_owner, false);
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.stage_num, 3);
        for (size_t s = 0; s < t.stages.size(); ++s) {
            int64_t best = 0;
            for (size_t i = 0; i < t.stages[s].features.size(); ++i) {
                const HaarFeature& f = t.stages[s].features[i];
                const uint32_t* lut = f.lut ? f.lut : p.stages[s].features[i].lut;
                int16_t most = -32768;
                for (int b = 0; b < kLutBins; ++b) most = std::max(most, lut_entry(lut, b));
                best += most;
            }
            EXPECT_LT(best - t.stages[s].threshold, 1);
        }
    }
    SparseTable sp = walk_sparse(qzFaceSparseModelTableRoll30, false);
    SparseTable sm = walk_sparse(qzFaceSparseModelTableRolln30, true);
    ASSERT_TRUE(sp.ok && sm.ok);
    EXPECT_EQ(sp.stage_num, 3);
    EXPECT_EQ(sm.stage_num, 3);
    for (const SparseStage& st : sp.stages) {
        int64_t best = 0;
        for (const SparseFeature& f : st.features) {
            int16_t most = -32768;
            for (int b = 0; b < kLutBins; ++b) most = std::max(most, lut_entry(f.lut, b));
            best += most;
        }
        EXPECT_LT(best - st.threshold, 1);
    }
}

}  // namespace
