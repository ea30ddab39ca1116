// The face engine over kit-built cascades: creation and its failures, the detection set-up, the
// level plan, candidate collection, both scans with their pre-passes and carried windows, the
// neighbour probe and the verification on the patch.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "face/detect/face_engine_internal.h"
#include "face/detect/face_engine_records.h"
#include "platform/fixed_point.h"
#include "tests/support/face_photos.h"
#include "tests/support/face_table_builder.h"
#include "tests/support/test_heap.h"
#include "zvt_face_detect.h"

namespace {

using zvt_test::HaarStage;
using zvt_test::SparseStage;

// Stage j of a table passes every window when j < reject_at, else rejects it.
std::vector<SparseStage> sparse_stages(int32_t stages, int32_t reject_at, int16_t value = 20000) {
    std::mt19937 rng(7);
    std::vector<SparseStage> out(static_cast<size_t>(stages), SparseStage{});
    for (int32_t j = 0; j < stages; ++j) {
        zvt_test::SparseFeature f = zvt_test::random_sparse_feature(rng, 1);
        const bool pass = j < reject_at;
        f.lut.fill(pass ? value : int16_t(-value));
        out[size_t(j)].features.push_back(f);
        out[size_t(j)].threshold = pass ? -200000 : 200000;
    }
    return out;
}

std::vector<HaarStage> haar_stages(int32_t stages, bool pass) {
    std::mt19937 rng(9);
    std::vector<HaarStage> out(static_cast<size_t>(stages), HaarStage{});
    for (auto& s : out) {
        zvt_test::HaarFeature f = zvt_test::random_haar_feature(rng, 2);
        f.lut.fill(pass ? 20000 : -20000);
        s.features.push_back(f);
        s.threshold = pass ? -200000 : 200000;
    }
    return out;
}

// Ten tables: frontal as given, the other views never pass; mirrors built from their partners.
struct Tables {
    Tables(const std::vector<SparseStage>& frontal_sparse, const std::vector<HaarStage>& frontal_lut) {
        const auto rej_s = sparse_stages(3, 0);
        const auto rej_h = haar_stages(3, false);
        lut[0] = zvt_test::build_haar_table(frontal_lut);
        lut[1] = lut[3] = zvt_test::build_haar_table(rej_h);
        lut[2] = lut[4] = zvt_test::build_haar_table(zvt_test::mirror_haar(rej_h), true);
        sparse[0] = zvt_test::build_sparse_table(frontal_sparse);
        sparse[1] = sparse[3] = zvt_test::build_sparse_table(rej_s);
        sparse[2] = sparse[4] = zvt_test::build_sparse_table(zvt_test::mirror_sparse(rej_s), true);
        std::memset(&set, 0, sizeof(set));
        for (int32_t k = 0; k < HVX_CASCADE_NUM; ++k) {
            set.apLUT[k] = lut[k].data();
            set.apSparse[k] = sparse[k].data();
        }
    }
    std::vector<uint32_t> lut[5], sparse[5];
    zvt_face::TableSet set;
};

const Tables& pass_all() {
    static const Tables t(sparse_stages(10, 10), haar_stages(3, true));
    return t;
}

// One block for the engines of this file, used by one engine at a time: under qemu every fresh
// block took new address space, and the 32-bit space ran out before the last tests.
zvt_test::TestHeap& engine_heap() {
    static zvt_test::TestHeap heap(8u << 20);
    return heap;
}

struct Engine {
    explicit Engine(int32_t scale = 8, int32_t prio = 3, int32_t faces = 5, const Tables& t = pass_all())
        : heap(engine_heap()) {
        rc = zvt_face::create_engine(heap.get(), &h, prio, scale, faces, t.set);
        if (rc == 0) e = h->pEngine;
    }
    ~Engine() {
        if (h) HVX_UninitialFaceEngine(heap.get(), h);
        EXPECT_TRUE(heap.all_free());
    }
    zvt_test::TestHeap& heap;
    HVX_EngineHandle h = nullptr;
    HVX_Engine* e = nullptr;
    int32_t rc = -1;
};

std::vector<uint8_t> noise(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(size_t(w) * size_t(h));
    for (auto& p : px) p = uint8_t(rng() & 255);
    return px;
}

QimrImage grey(std::vector<uint8_t>& px, int32_t w, int32_t h) {
    QimrImage img{};
    img.u32PixelFormat = QIMR_PAF_GRAY;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = px.data();
    img.pi32Pitch[0] = w;
    return img;
}

// The work image as noise and level 0 of the pyramid at dScale, integrals and cascades bound.
void prepare_level(HVX_Engine* e, double scale, int32_t ww = 160, int32_t wh = 120) {
    e->i32WorkWidth = ww;
    e->i32WorkHeight = wh;
    const auto px = noise(e->pWorkImage->i32Pitch, e->pWorkImage->i32Height, 3);
    std::memcpy(e->pWorkImage->pu8Data, px.data(), px.size());
    e->pSearchMask->i32Width = ww >> 1;
    e->pSearchMask->i32Height = wh >> 1;
    std::memset(e->pSearchMask->pu8Data, 1, size_t(e->pSearchMask->i32Pitch) * size_t(e->pSearchMask->i32Height));
    e->dScale = scale;
    e->fLevelScale = float(scale);
    const int32_t N = e->apLevelImage[0]->i32Width;
    const zvt_face::LevelPlan p = zvt_face::level_plan(e, N, N);
    e->i32ScaleQ10 = p.i32ScaleQ10;
    e->i32LevelWidth = p.i32Width;
    e->i32LevelHeight = p.i32Height;
    ZoomFDAndToGray_YUV422(e, nullptr, 0);
    iqzIntegralImage_8u16u_32s_C1R_Sparse_32shift(
        e->apLevelImage[0]->pu8Data, e->apLevelImage[0]->i32Pitch, reinterpret_cast<uint16_t*>(e->pSum16Image->pu8Data),
        e->pSum16Image->i32Pitch, reinterpret_cast<uint32_t*>(e->pSqSumImage->pu8Data), e->pSqSumImage->i32Pitch,
        p.i32Width, p.i32Height);
    for (int32_t l = 1; l <= 3; ++l)
        fpqz_ComputeimgpyramidbasedonIntegral(e->apLevelImage[l], e->pSum16Image, p.i32Width, p.i32Height, l, 0, 0);
    for (int32_t k = 0; k < HVX_CASCADE_NUM; ++k) qzSetImagesForSparseClassifierCascade(e->apSparseCascade[k], 1.0);
}

struct Seqs {
    Seqs(HVX_Engine* e, MMemMgr mem) : mem(mem) {
        st = fpqz_qzCreateMemStorage(QZ_STORAGE_BLOCK_DEFAULT, mem);
        e->pStorage = st;
        auto mk = [&] { return fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), int32_t(sizeof(qzDetection)), st, mem); };
        det = mk();
        e->pDetectSeq = det;
        e->pFaceRectSeq = mk();
        e->pScratchSeq = mk();
        for (int32_t r = 1; r <= 4; ++r) e->apRotationSeq[r] = mk();
        eng = e;
    }
    ~Seqs() {
        fpqz_qzReleaseMemStorage(&st, mem);
        eng->pStorage = nullptr;
        eng->pDetectSeq = eng->pFaceRectSeq = eng->pScratchSeq = nullptr;
        for (int32_t r = 1; r <= 4; ++r) eng->apRotationSeq[r] = nullptr;
    }
    MMemMgr mem;
    qzMemStorage* st = nullptr;
    qzSeq* det = nullptr;
    HVX_Engine* eng = nullptr;
};

qzDetection at(const qzSeq* s, int32_t i) { return *static_cast<qzDetection*>(fpqz_qzGetSeqElem(s, i, nullptr)); }

// ---- Creation ----

TEST(FaceEngineCreate, SettingsSizesAndHandle) {
    Engine g(30, 11, 8);
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.e->i32Scale, 24);          // clamped: level x stays below 512
    EXPECT_EQ(g.e->i32OrientPriority, 2);  // outside 2 to 9
    EXPECT_EQ(g.e->i32OutPriority, 0);
    EXPECT_EQ(g.e->dEndScale, 0.9999999999999998);
    EXPECT_EQ(g.e->apLevelImage[0]->i32Width, 480);
    EXPECT_EQ(g.e->pSqSumImage->i32Height, 483);
    EXPECT_EQ(g.e->pSearchMask->i32Width, 240);
    EXPECT_EQ(g.e->i32CandidateCapacity, 4 * 229 * 229);
    EXPECT_EQ(g.h->pResult, &g.e->stResult);
    EXPECT_EQ(g.e->apSparseCascade[0]->i32StageNum, 9);  // one stage fewer for the frontal scanner
    // The pool holds every image and header: nothing came from the fallback.
    EXPECT_EQ(g.e->hBumpMgr->pFallback, nullptr);
    EXPECT_LE(size_t(g.e->hBumpMgr->i32Used), zvt_face::bump_pool_bytes(24));
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizeof(HVX_EngineRecord), 12u);
        EXPECT_EQ(zvt_face::bump_pool_bytes(24), 4386212u + 11 * 28u);
    }
}

TEST(FaceEngineCreate, BadArgumentsAndOversizedFaceCounts) {
    zvt_test::TestHeap heap(1u << 20);
    HVX_EngineHandle h = nullptr;
    EXPECT_EQ(HVX_InitialFaceEngine(heap.get(), &h, 8, 8, 0), MERR_INVALID_PARAM);
    EXPECT_EQ(HVX_InitialFaceEngine(heap.get(), nullptr, 8, 8, 5), MERR_INVALID_PARAM);
    EXPECT_EQ(HVX_InitialFaceEngine(heap.get(), &h, 8, 8, INT32_MAX), MERR_NO_MEMORY);
    EXPECT_EQ(HVX_InitialFaceEngine(heap.get(), &h, 8, 8, INT32_MAX - 20), MERR_NO_MEMORY);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(heap.all_free());
    EXPECT_EQ(HVX_UninitialFaceEngine(heap.get(), nullptr), 0);
    EXPECT_EQ(HVX_SetFaceOutPriority(nullptr, 1), MERR_INVALID_PARAM);
    EXPECT_EQ(Velkor_Face_Detection_GetVersion(), &pfqzFD_Version);
}

TEST(FaceEngineCreate, EachFailingStepReleasesWhatItTook) {
    for (int32_t step = zvt_face::kStepEngine; step < zvt_face::kStepCount; ++step) {
        zvt_test::TestHeap heap(8u << 20);
        HVX_EngineHandle h = nullptr;
        const int32_t rc = zvt_face::create_engine(heap.get(), &h, 8, 8, 5, pass_all().set, step);
        const bool load = step >= zvt_face::kStepCascade0 && step < zvt_face::kStepHandle;
        EXPECT_EQ(rc, load ? HVX_ERR_MODEL_LOAD : MERR_NO_MEMORY) << step;
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(heap.all_free()) << step;
    }
    // A manager too small for any one of the real allocations, in steps across the whole need.
    for (uint32_t bytes = 4096; bytes < 1300000; bytes += 61000) {
        zvt_test::TestHeap heap(bytes);
        HVX_EngineHandle h = nullptr;
        const int32_t rc = zvt_face::create_engine(heap.get(), &h, 8, 8, 5, pass_all().set);
        if (rc == 0) {
            HVX_UninitialFaceEngine(heap.get(), h);
        } else {
            EXPECT_TRUE(rc == MERR_NO_MEMORY || rc == HVX_ERR_MODEL_LOAD) << bytes;
        }
        EXPECT_TRUE(heap.all_free()) << bytes;
    }
}

TEST(FaceEngineCreate, OneStageFrontalScannerKeepsItsStage) {
    const Tables t(sparse_stages(1, 1), haar_stages(3, true));
    Engine g(8, 3, 5, t);
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.e->apSparseCascade[0]->i32StageNum, 1);
}

TEST(FaceEngineCreate, StageCapLoadsTheLeadingStages) {
    Tables t(sparse_stages(10, 10), haar_stages(3, true));
    t.set.ai32SparseStageCap[1] = t.set.ai32SparseStageCap[2] = 2;
    t.set.ai32SparseStageCap[0] = 6;
    Engine g(8, 3, 5, t);
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.e->apSparseCascade[0]->i32StageNum, 5);
    EXPECT_EQ(g.e->apSparseCascade[1]->i32StageNum, 2);
    EXPECT_EQ(g.e->apSparseCascade[2]->i32StageNum, 2);  // the mirror follows its partner
    EXPECT_EQ(g.e->apSparseCascade[3]->i32StageNum, 3);
}

// ---- Detection set-up ----

TEST(FaceEngineDetect, InputChecksAndRoundedSizes) {
    Engine g;
    ASSERT_EQ(g.rc, 0);
    HVX_FaceRect rects[5];
    int32_t codes[5];
    HVX_FaceResult res{rects, 7, codes};
    std::vector<uint8_t> px = noise(641, 481, 1);
    QimrImage img = grey(px, 641, 481);
    img.pi32Pitch[0] = 641;
    EXPECT_EQ(HVX_StillImageFaceDetection(g.heap.get(), nullptr, &img, &res, nullptr, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(HVX_StillImageFaceDetection(g.heap.get(), g.h, nullptr, &res, nullptr, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(HVX_StillImageFaceDetection(g.heap.get(), g.h, &img, nullptr, nullptr, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(res.i32FaceNum, 7);
    EXPECT_EQ(HVX_StillImageFaceDetection(g.heap.get(), g.h, &img, &res, nullptr, nullptr), 0);
    EXPECT_EQ(img.i32Width, 640);
    EXPECT_EQ(img.i32Height, 480);
    EXPECT_EQ(g.e->i32InputWidth, 640);

    struct Bad {
        int32_t w, h, pitch;
        bool null_plane;
        uint32_t fmt;
        int32_t rc;
    } bad[] = {
        {1, 100, 100, false, QIMR_PAF_GRAY, MERR_INVALID_PARAM},  {100, -40, 100, false, QIMR_PAF_GRAY, MERR_INVALID_PARAM},
        {100, 100, 99, false, QIMR_PAF_GRAY, MERR_INVALID_PARAM}, {100, 100, 100, true, QIMR_PAF_GRAY, MERR_INVALID_PARAM},
        {100, 100, 100, false, QIMR_PAF_NV21, MERR_INVALID_PARAM},  // no chroma plane
        {100, 100, 100, false, QIMR_PAF_RGB16, MERR_UNSUPPORTED_FORMAT},
    };
    for (const Bad& b : bad) {
        QimrImage bi = grey(px, b.w, b.h);
        bi.pi32Pitch[0] = b.pitch;
        bi.u32PixelFormat = b.fmt;
        if (b.null_plane) bi.ppu8Plane[0] = nullptr;
        res.i32FaceNum = 3;
        EXPECT_EQ(HVX_StillImageFaceDetection(g.heap.get(), g.h, &bi, &res, nullptr, nullptr), b.rc) << b.w << " " << b.h;
        EXPECT_EQ(res.i32FaceNum, 0);
    }
    EXPECT_EQ(HVX_SetFaceOutPriority(g.h, 3), 0);
    EXPECT_EQ(g.e->i32OutPriority, 0);
    HVX_SetFaceOutPriority(g.h, 2);
    EXPECT_EQ(g.e->i32OutPriority, 2);
    HVX_SetFaceOutPriority(g.h, -1);
    EXPECT_EQ(g.e->i32OutPriority, 0);
}

TEST(FaceEngineDetect, FarTooLongPicturesAreNotSearched) {
    Engine g;
    ASSERT_EQ(g.rc, 0);
    HVX_FaceRect rects[5];
    int32_t codes[5];
    std::vector<uint8_t> px = noise(800, 120, 2);
    for (int32_t w : {800, 700}) {
        HVX_FaceResult res{rects, 9, codes};
        g.e->i32WorkWidth = 0;
        QimrImage img = grey(px, w, 100);
        img.pi32Pitch[0] = 800;
        EXPECT_EQ(HVX_StillImageFaceDetection(g.heap.get(), g.h, &img, &res, nullptr, nullptr), 0);
        EXPECT_EQ(g.e->i32WorkWidth, w == 800 ? 0 : 160) << w;  // 700 x 100 is zoomed and searched
        if (w == 800) {
            EXPECT_EQ(res.i32FaceNum, 0);
        }
    }
}

TEST(FaceEngineDetect, SetUpNumbers) {
    Engine g;
    ASSERT_EQ(g.rc, 0);
    zvt_face::plan_detection(g.e, 640, 480);
    EXPECT_EQ(g.e->fZoomRatio, 4.0f);
    EXPECT_EQ(g.e->i32WorkWidth, 160);
    EXPECT_EQ(g.e->i32WorkHeight, 120);
    EXPECT_EQ(g.e->pSearchMask->i32Width, 80);
    EXPECT_DOUBLE_EQ(g.e->dScale, std::pow(1.2, 9));  // d = 5.95, n = 10
    EXPECT_EQ(g.e->dSplitScale, 0.0);
    EXPECT_EQ(zvt::sat_i32(g.e->fZoomRatio * 1024.0f), 4096);
    zvt_face::plan_detection(g.e, 160, 160);
    EXPECT_EQ(g.e->fZoomRatio, 1.0f);
    zvt_face::plan_detection(g.e, 40, 30);  // d = 29 / 20 = 1.45: n = 3, odd
    EXPECT_DOUBLE_EQ(g.e->dScale, 1.44);
    EXPECT_DOUBLE_EQ(g.e->dSplitScale, 1.44);
    zvt_face::plan_detection(g.e, 20, 20);
    EXPECT_DOUBLE_EQ(g.e->dScale, 1.0 / 1.2);
    EXPECT_EQ(g.e->dSplitScale, 0.0);
}

TEST(FaceEngineDriver, SplitGridAndBorder) {
    EXPECT_NEAR(zvt_face::first_split(std::pow(1.2, 9), 0.0), std::pow(1.2, 5), 1e-12);
    EXPECT_NEAR(zvt_face::first_split(std::pow(1.2, 9), std::pow(1.2, 9)), std::pow(1.2, 4), 1e-12);
    Engine g;
    ASSERT_EQ(g.rc, 0);
    g.e->i32WorkWidth = 160;
    g.e->i32WorkHeight = 120;
    struct Case {
        double scale;
        int32_t w, h, step;
        bool bordered, scan;
    } cases[] = {
        {std::pow(1.2, 9), 51, 43, 1024, true, true},  // 31 x 23 plus the border
        {std::pow(1.2, 4), 77, 57, 1024, false, true},
        {std::pow(1.2, 3), 92, 69, 1536, false, true},
        {1.0, 160, 120, 1536, false, true},
    };
    for (const Case& c : cases) {
        g.e->dScale = c.scale;
        const zvt_face::LevelPlan p = zvt_face::level_plan(g.e, 160, 160);
        EXPECT_EQ(p.i32Width, c.w) << c.scale;
        EXPECT_EQ(p.i32Height, c.h);
        EXPECT_EQ(p.i32Step, c.step);
        EXPECT_EQ(p.bBordered, c.bordered);
        EXPECT_EQ(p.bScan, c.scan);
    }
    // 160 x 30 and 30 x 160 on 160 x 160 levels: the border would not fit, so the level is skipped.
    for (auto wh : {std::pair<int32_t, int32_t>{160, 30}, std::pair<int32_t, int32_t>{30, 160}}) {
        g.e->i32WorkWidth = wh.first;
        g.e->i32WorkHeight = wh.second;
        g.e->dScale = 1.0;
        EXPECT_FALSE(zvt_face::level_plan(g.e, 160, 160).bScan);
    }
}

TEST(FaceEngineDriver, ThinPicturesAtFullSizeStayInsideTheEngine) {
    // 160 x 30 and 30 x 160 at scale 8 with cascades that pass everywhere.
    Engine g(8, 8, 5);
    ASSERT_EQ(g.rc, 0);
    HVX_FaceRect rects[5];
    int32_t codes[5];
    for (auto wh : {std::pair<int32_t, int32_t>{160, 30}, std::pair<int32_t, int32_t>{30, 160}}) {
        std::vector<uint8_t> px = noise(wh.first, wh.second, 5);
        QimrImage img = grey(px, wh.first, wh.second);
        HVX_FaceResult res{rects, 0, codes};
        EXPECT_EQ(HVX_StillImageFaceDetection(g.heap.get(), g.h, &img, &res, nullptr, nullptr), 0);
        EXPECT_LE(res.i32FaceNum, 5);
    }
}

// ---- Scanning ----

TEST(FaceEngineScan, CollectionFollowsTheMaskAndItsBound) {
    Engine g;
    ASSERT_EQ(g.rc, 0);
    for (double s : {2.0736, 1.728}) {
        prepare_level(g.e, s);
        std::memset(g.e->pSearchMask->pu8Data, 0, size_t(g.e->pSearchMask->i32Pitch) * 60);
        int32_t n = -1;
        FDCollectCandidatePositions(g.e, g.e->apCandidate[1], &n, (g.e->i32LevelHeight - 20) << 10, 1024,
                                    (g.e->i32LevelWidth - 20) << 10, zvt_face::candidate_room(g.e, 1));
        if (s > 2.0) {
            EXPECT_EQ(n, (g.e->i32LevelWidth - 19) * (g.e->i32LevelHeight - 19));
        } else {
            EXPECT_EQ(n, 0);
        }
    }
    prepare_level(g.e, 1.0);
    g.e->pSearchMask->pu8Data[0] = 2;  // 2 or more never qualifies
    int32_t n = -1;
    FDCollectCandidatePositions(g.e, g.e->apCandidate[1], &n, 100 << 10, 1024, 140 << 10, 1000);
    EXPECT_EQ(n, 1000);
    FDCollectCandidatePositions(g.e, g.e->apCandidate[1], &n, 0, 1024, 0, 10);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(g.e->apCandidate[1][0], 0);
}

TEST(FaceEngineScan, FirstCandidateIsNeverEvaluatedAndProbesStayInTheLevel) {
    Engine g;
    ASSERT_EQ(g.rc, 0);
    prepare_level(g.e, 1.0);
    Seqs s(g.e, g.heap.get());
    HVX_FaceList* F = g.h->pFaceList;
    F->i32FaceNum = 0;
    // Candidates 0 and 2: the first is one step beyond the initial -1 and never runs.
    int32_t* c = g.e->apCandidate[1];
    c[0] = 0;
    c[2] = 2;
    fpqz_ComputeSparseInvVar_32shift(g.e->apSparseCascade[0], 4, c, 2);
    FDScanSparseCascadeShort(g.heap.get(), F, g.e->apSparseCascade[0], c, 1, 2, s.det, g.e, 2, 0);
    ASSERT_EQ(s.det->i32Total, 2);  // candidate 2 and its right neighbour
    EXPECT_EQ(at(s.det, 0).i32X, 2);
    EXPECT_EQ(at(s.det, 1).i32X, 3);
    EXPECT_EQ(at(s.det, 0).i32ViewCode, 16);
    fpqz_qzClearSeq(s.det);
    // In the bottom-right corner no probe leaves the level.
    const int32_t corner[2] = {(g.e->i32LevelWidth - 20) | ((g.e->i32LevelHeight - 20) << 9), c[3]};
    FDPushDetection(g.heap.get(), corner, g.e->apSparseCascade[0], s.det, 5, 0, 1, g.e);
    EXPECT_EQ(s.det->i32Total, 1);
    const int32_t edge[2] = {(g.e->i32LevelWidth - 20) | (10 << 9), c[3]};
    fpqz_qzClearSeq(s.det);
    FDPushDetection(g.heap.get(), edge, g.e->apSparseCascade[0], s.det, 5, 0, 1, g.e);
    ASSERT_EQ(s.det->i32Total, 2);
    EXPECT_EQ(at(s.det, 1).i32Y, 11);  // the window below
}

TEST(FaceEngineScan, WindowsRejectedFromTheSixthStageAreCarried) {
    for (int32_t reject : {5, 6, 10}) {
        const Tables t(sparse_stages(11, reject), haar_stages(3, true));
        Engine g(8, 3, 5, t);
        ASSERT_EQ(g.rc, 0);
        prepare_level(g.e, 1.2);
        Seqs s(g.e, g.heap.get());
        g.h->pFaceList->i32FaceNum = 0;
        g.e->bCarryLevel = 0;
        std::memset(g.e->ai32SurvivorNum, 0, sizeof(g.e->ai32SurvivorNum));
        int32_t* c = g.e->apCandidate[1];
        c[0] = 1;  // distance 2 from the initial -1
        c[2] = 10 | (20 << 9);
        fpqz_ComputeSparseInvVar_32shift(g.e->apSparseCascade[0], 4, c, 2);
        // The frontal scanner runs one stage fewer: 10 of 11, so reject 10 passes.
        FDScanSparseCascade(g.heap.get(), g.h->pFaceList, g.e->apSparseCascade[0], c, 1, 2, s.det, g.e, 2, 0);
        const int32_t carried = g.e->ai32SurvivorNum[1][0];
        EXPECT_EQ(carried, reject == 5 ? 0 : 2) << reject;
        EXPECT_EQ(s.det->i32Total > 0, reject == 10) << reject;
        if (carried) {
            EXPECT_EQ(c[4 + 2], 14 | (26 << 9));  // (10, 20) moves to (14, 26)
            EXPECT_EQ(c[4 + 3], c[3]);            // invStd kept
        }
    }
}

TEST(FaceEngineScan, PrePassStopsAtTheCascadesOwnStageCount) {
    // A two-stage scanner (one after the frontal cut is not made: index 1) under the long scan.
    Tables t(sparse_stages(10, 10), haar_stages(3, true));
    t.sparse[1] = zvt_test::build_sparse_table(sparse_stages(2, 2));
    t.sparse[2] = zvt_test::build_sparse_table(zvt_test::mirror_sparse(sparse_stages(2, 2)), true);
    t.set.apSparse[1] = t.sparse[1].data();
    t.set.apSparse[2] = t.sparse[2].data();
    Engine g(8, 3, 5, t);
    ASSERT_EQ(g.rc, 0);
    prepare_level(g.e, 1.0);
    Seqs s(g.e, g.heap.get());
    g.h->pFaceList->i32FaceNum = 0;
    g.e->bCarryLevel = 0;
    int32_t* c = g.e->apCandidate[1];
    c[0] = 5 | (5 << 9);
    fpqz_ComputeSparseInvVar_32shift(g.e->apSparseCascade[0], 4, c, 1);
    FDScanSparseCascade(g.heap.get(), g.h->pFaceList, g.e->apSparseCascade[1], c, 1, 1, s.det, g.e, 2, 1);
    EXPECT_GE(s.det->i32Total, 1);
    EXPECT_EQ(g.e->apSparseCascade[1]->i32StageNum, 2);
    EXPECT_EQ(at(s.det, 0).i32ViewCode, 17);
}

TEST(FaceEngineScan, FaceRectanglesInLevelCoordinatesAndTheSkipTest) {
    Engine g;
    ASSERT_EQ(g.rc, 0);
    Seqs s(g.e, g.heap.get());
    HVX_FaceList* F = g.h->pFaceList;
    F->i32FaceNum = 2;
    F->pi32State[0] = 1;
    F->prcFace[0] = {24, 36, 47, 59};
    F->pi32State[1] = 0;
    g.e->fLevelScale = 1.2f;
    TransformFaceRectsToDetectionCoordinates(g.heap.get(), F, g.e->pFaceRectSeq, g.e);
    ASSERT_EQ(g.e->pFaceRectSeq->i32Total, 1);
    const qzDetection r = at(g.e->pFaceRectSeq, 0);
    EXPECT_EQ(r.i32X, 19);  // k = 853
    EXPECT_EQ(r.i32Y, 29);
    EXPECT_EQ(r.i32Width, 19);
    EXPECT_EQ(IsPositionInFaceRects(g.e->pFaceRectSeq, 10 | (20 << 9)), 1);   // centre (20, 30)
    EXPECT_EQ(IsPositionInFaceRects(g.e->pFaceRectSeq, 9 | (20 << 9)), 0);    // on the edge
    int32_t x = 0, y = 0, sz = 0;
    EXPECT_EQ(TransformImageCoordinatestoDetectionCoordinatesFD(24, 36, 24, g.e, &x, &y, &sz), 30);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(sz, 20);
}

TEST(FaceEngineVerify, PatchScaleFollowsTheFaceSize) {
    // 58 px: s = 2.0, k = 2048; the first two windows at 1.44 ((5, 5) and (6, 5)) merge.
    // 20 px: s = 1.0, k = 1024.
    for (int32_t size : {58, 20}) {
        Engine g;
        ASSERT_EQ(g.rc, 0);
        prepare_level(g.e, 1.0);
        Seqs s(g.e, g.heap.get());
        std::vector<uint8_t> src(160 * 120, 0);
        QimrImage in = grey(src, 160, 120);
        g.e->pSrcImage = &in;
        HVX_FaceList* F = g.h->pFaceList;
        F->i32FaceNum = 1;
        F->pi32State[0] = 1;
        F->pi32Checked[0] = 0;
        F->pi32ViewCode[0] = 15;
        F->prcFace[0] = {50, 30, 50 + size - 1, 30 + size - 1};
        g.e->i32Rotation = 1;
        FDVerifyNewFaces(g.heap.get(), F, g.e);
        EXPECT_EQ(F->pi32Checked[0], 1);
        ASSERT_EQ(F->pi32State[0], 1) << size;
        const int32_t cx = (50 + 50 + size) >> 1;
        const int32_t k = size == 58 ? 2048 : 1024;
        const int32_t x0 = cx + ((k * (5 - 25) + 512) >> 10), x1 = cx + ((k * (6 - 25) + 512) >> 10);
        const int32_t w = (k * 29 + 512) >> 10;
        EXPECT_EQ(F->prcFace[0].left, (x0 + x1 + 1) >> 1) << size;
        EXPECT_EQ(F->prcFace[0].right - F->prcFace[0].left, 2 * (w >> 1)) << size;
    }
}

TEST(FaceEngineVerify, AFaceNoWindowConfirmsIsDropped) {
    const Tables t(sparse_stages(10, 10), haar_stages(3, false));
    Engine g(8, 3, 5, t);
    ASSERT_EQ(g.rc, 0);
    prepare_level(g.e, 1.0);
    Seqs s(g.e, g.heap.get());
    HVX_FaceList* F = g.h->pFaceList;
    F->i32FaceNum = 1;
    F->pi32State[0] = 1;
    F->pi32Checked[0] = 0;
    F->pi32ViewCode[0] = 15;
    F->prcFace[0] = {50, 30, 79, 59};
    g.e->i32Rotation = 1;
    FDVerifyNewFaces(g.heap.get(), F, g.e);
    EXPECT_EQ(F->pi32State[0], 0);
    EXPECT_EQ(F->pi32Checked[0], 1);
    EXPECT_EQ(F->prcFace[0].right, 0);
}

}  // namespace

namespace {

// ---- Mechanics with a scanner that fires on a drawn pattern ----

// A 20 x 20 window fires when its top is brighter than its bottom and its left and right halves
// agree: an upright "white over black" square. Turned, the pattern fires only the rotation that
// sees it upright. The last stage passes all (the frontal scanner runs one stage fewer).
std::vector<SparseStage> pattern_stages() {
    auto feature = [](std::vector<uint16_t> pts, int32_t lo_bin, int32_t hi_bin) {
        zvt_test::SparseFeature f;
        f.kind = int32_t(pts.size() / 2);
        f.points = pts;
        f.lut_scale = 8192;
        f.lut_offset = 5990 << 14;  // a value of 0 falls just below bin 24
        for (int32_t b = 0; b < QZ_LUT_BINS; ++b) f.lut[size_t(b)] = b >= lo_bin && b <= hi_bin ? 20000 : -20000;
        return f;
    };
    using zvt_test::sparse_point;
    std::vector<SparseStage> s(5, SparseStage{});
    // Top minus bottom clearly positive; left minus right about 0; top and bottom about as far from
    // the middle (an even slope, which the grey border of small levels breaks).
    s[0].features.push_back(feature({sparse_point(6, 1, 3), sparse_point(6, 11, 3)}, 24, 47));
    s[1].features.push_back(feature({sparse_point(1, 6, 3), sparse_point(11, 6, 3)}, 22, 24));
    s[2].features.push_back(feature({sparse_point(8, 2, 2), sparse_point(8, 14, 2), sparse_point(8, 8, 2),
                                     sparse_point(8, 8, 2)}, 22, 24));
    s[3].features.push_back(feature({sparse_point(2, 8, 2), sparse_point(14, 8, 2), sparse_point(8, 8, 2),
                                     sparse_point(8, 8, 2)}, 22, 24));
    s[4] = sparse_stages(1, 1)[0];
    for (int32_t i = 0; i < 4; ++i) s[size_t(i)].threshold = 0;
    return s;
}

const Tables& pattern_tables() {
    static const Tables t(pattern_stages(), haar_stages(3, true));
    return t;
}

}  // namespace

namespace {

struct PatternRun {
    int32_t faces = 0;
    HVX_FaceRect rect[5]{};
    int32_t code[5]{};
    int32_t lock = 0, rotation = 0;
};

PatternRun run_pattern(Engine& g, const zvt_test::GreyPicture& pic) {
    HVX_FaceRect rects[5];
    int32_t codes[5];
    HVX_FaceResult res{rects, 0, codes};
    std::vector<uint8_t> chroma;
    QimrImage img = zvt_test::grey_image(pic, false, &chroma);
    EXPECT_EQ(HVX_StillImageFaceDetection(g.heap.get(), g.h, &img, &res, nullptr, nullptr), 0);
    PatternRun r;
    r.faces = res.i32FaceNum;
    for (int32_t i = 0; i < res.i32FaceNum && i < 5; ++i) {
        r.rect[i] = rects[i];
        r.code[i] = codes[i];
    }
    r.lock = g.e->i32LockState;
    r.rotation = g.e->i32Rotation;
    return r;
}

// Bright at the top, dark at the bottom: every window is the pattern, upright.
zvt_test::GreyPicture ramp() {
    zvt_test::GreyPicture p;
    p.width = 160;
    p.height = 120;
    p.px.resize(160 * 120);
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 160; ++x) p.px[size_t(y) * 160 + size_t(x)] = uint8_t(250 - 2 * y);
    return p;
}

TEST(FaceEngineMechanics, PriorityEightLocksTheFirstRotationThatConfirmsAndThreeNever) {
    // Upright: rotation 1 confirms on the coarsest level, locks, and keeps the face's code. (This
    // scanner also fires at the grey border of the smallest levels in rotation 1; the turned pictures
    // run on the stricter scanner below.)
    for (int32_t prio : {8, 3}) {
        Engine g(8, prio, 5, pattern_tables());
        ASSERT_EQ(g.rc, 0);
        const PatternRun r = run_pattern(g, ramp());
        ASSERT_GE(r.faces, 1) << prio;
        EXPECT_EQ(r.code[0], HVX_ORIENT_0);
        EXPECT_EQ(r.lock, prio == 8 ? 1 : 0) << prio;
        EXPECT_EQ(r.rotation, 1);
    }
}

}  // namespace

namespace {

// The pattern as a patch (bright over dark, an even ramp) on the grey the small levels' border
// uses: the flat field and the border have no contrast, so only windows over the patch can fire.
zvt_test::GreyPicture ramp_patch(int32_t side = 48) {
    zvt_test::GreyPicture p;
    p.width = 160;
    p.height = 120;
    p.px.assign(160 * 120, 128);
    const int32_t x0 = (160 - side) / 2, y0 = (120 - side) / 2;
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x)
            p.px[size_t(y0 + y) * 160 + size_t(x0 + x)] = uint8_t(248 - (240 * y) / (side - 1));
    return p;
}

// Stricter than pattern_stages: the window must fall from top to bottom in both side columns and,
// through its middle, from top to middle and from middle to bottom, with even halves. A column that
// only crosses an edge between the flat grey and the patch holds two values, never three falling
// ones, so windows astride the patch's edges and the border are rejected in every rotation.
std::vector<SparseStage> strict_pattern_stages() {
    auto feature = [](std::vector<uint16_t> pts, int32_t lo_bin, int32_t hi_bin) {
        zvt_test::SparseFeature f;
        f.kind = int32_t(pts.size() / 2);
        f.points = pts;
        f.lut_scale = 8192;
        f.lut_offset = 5990 << 14;
        for (int32_t b = 0; b < QZ_LUT_BINS; ++b) f.lut[size_t(b)] = b >= lo_bin && b <= hi_bin ? 20000 : -20000;
        return f;
    };
    using zvt_test::sparse_point;
    const std::vector<std::vector<uint16_t>> falling = {
        {sparse_point(2, 1, 2), sparse_point(2, 15, 2)},   // left column
        {sparse_point(14, 1, 2), sparse_point(14, 15, 2)},  // right column
        {sparse_point(8, 1, 2), sparse_point(8, 8, 2)},     // top to middle
        {sparse_point(8, 8, 2), sparse_point(8, 15, 2)},    // middle to bottom
    };
    std::vector<SparseStage> s;
    for (const auto& pts : falling) {
        s.emplace_back();
        s.back().features.push_back(feature(pts, 24, 47));
    }
    s.emplace_back();
    s.back().features.push_back(feature({sparse_point(1, 6, 3), sparse_point(11, 6, 3)}, 23, 23));
    for (int32_t row : {1, 15}) {  // flat rows at the top and the bottom
        s.emplace_back();
        s.back().features.push_back(feature({sparse_point(1, row, 2), sparse_point(15, row, 2)}, 23, 23));
    }
    s.emplace_back();
    s.back().features.push_back(feature({sparse_point(8, 2, 2), sparse_point(8, 14, 2), sparse_point(8, 8, 2),
                                         sparse_point(8, 8, 2)}, 23, 23));
    for (auto& st : s) st.threshold = 0;
    s.push_back(sparse_stages(1, 1)[0]);
    return s;
}

const Tables& strict_pattern_tables() {
    static const Tables t(strict_pattern_stages(), haar_stages(3, true));
    return t;
}

// The face box holds the patch and is at most twice its side (the scanner accepts a range of
// window sizes around the patch).
bool frames_patch(const HVX_FaceRect& f, const HVX_FaceRect& p) {
    return f.left <= p.left && f.top <= p.top && f.right >= p.right && f.bottom >= p.bottom &&
           f.right - f.left <= 2 * (p.right - p.left) && f.bottom - f.top <= 2 * (p.bottom - p.top);
}

TEST(FaceEngineMechanics, EachQuarterTurnLocksItsRotationAndCode) {
    // Counter-clockwise turns 0 to 3: the rotation that sees the patch upright and its code.
    const int32_t rotation[4] = {1, 2, 4, 3};
    const int32_t code[4] = {HVX_ORIENT_0, HVX_ORIENT_90, HVX_ORIENT_180, HVX_ORIENT_270};
    // The 48-pixel patch in the middle of the upright 160 x 120 picture and of the turned 120 x 160.
    const HVX_FaceRect upright{56, 36, 103, 83}, turned{36, 56, 83, 103};
    for (int32_t turn = 0; turn < 4; ++turn) {
        Engine g(8, 8, 5, strict_pattern_tables());
        ASSERT_EQ(g.rc, 0);
        const PatternRun r = run_pattern(g, zvt_test::turn_picture(ramp_patch(), turn));
        ASSERT_EQ(r.faces, 1) << turn;
        EXPECT_EQ(r.code[0], code[turn]) << turn;
        EXPECT_TRUE(frames_patch(r.rect[0], turn & 1 ? turned : upright)) << turn;
        // Locked during the levels (not by the final pass), and the lock kept the rotation through
        // the later levels and their carried windows.
        EXPECT_EQ(r.lock, 1) << turn;
        EXPECT_EQ(r.rotation, rotation[turn]) << turn;
    }
    // Priority 2 scans rotations 1 to 3 and locks the same way.
    for (int32_t turn : {0, 1, 3}) {
        Engine g(8, 2, 5, strict_pattern_tables());
        ASSERT_EQ(g.rc, 0);
        const PatternRun r = run_pattern(g, zvt_test::turn_picture(ramp_patch(), turn));
        ASSERT_EQ(r.faces, 1) << turn;
        EXPECT_EQ(r.code[0], code[turn]) << turn;
        EXPECT_EQ(r.lock, 1) << turn;
        EXPECT_EQ(r.rotation, rotation[turn]) << turn;
    }
}

TEST(FaceEngineMechanics, SingleRotationPrioritiesNeverLock) {
    // Priorities 3 to 6 scan rotation 1, 2, 3 or 4 alone: the matching turn is found with its code,
    // no lock is taken, the rotation stays. On the other turns rotation 1 may still fire at the
    // patch's corners (the level zoom blurs them into three falling values), but never locks and
    // never reports another code.
    const struct {
        int32_t prio, turn, rotation, code;
    } cases[] = {{3, 0, 1, HVX_ORIENT_0}, {4, 1, 2, HVX_ORIENT_90}, {5, 3, 3, HVX_ORIENT_270}, {6, 2, 4, HVX_ORIENT_180}};
    for (const auto& c : cases) {
        for (int32_t turn = 0; turn < 4; ++turn) {
            Engine g(8, c.prio, 5, strict_pattern_tables());
            ASSERT_EQ(g.rc, 0);
            const PatternRun r = run_pattern(g, zvt_test::turn_picture(ramp_patch(), turn));
            EXPECT_EQ(r.lock, 0) << c.prio << " " << turn;
            EXPECT_EQ(r.rotation, c.rotation) << c.prio << " " << turn;
            for (int32_t i = 0; i < r.faces; ++i) EXPECT_EQ(r.code[i], c.code) << c.prio << " " << turn;
            if (turn == c.turn) {
                ASSERT_EQ(r.faces, 1) << c.prio;
                EXPECT_TRUE(frames_patch(r.rect[0], turn & 1 ? HVX_FaceRect{36, 56, 83, 103} : HVX_FaceRect{56, 36, 103, 83}))
                    << c.prio;
            }
        }
    }
}

}  // namespace

namespace {

// ---- Out priority: the order in which the faces of one step enter the list ----

// The strict scanner with one more stage that every pattern window passes, by a larger margin (a
// higher score) when a bright mark lies low on the window's left: bottom row, columns 6 and 7.
std::vector<SparseStage> marked_pattern_stages() {
    std::vector<SparseStage> s = strict_pattern_stages();
    zvt_test::SparseFeature mark;
    mark.kind = 1;
    mark.points = {zvt_test::sparse_point(6, 15, 1), zvt_test::sparse_point(12, 15, 1)};
    mark.lut_scale = 8192;
    mark.lut_offset = 5990 << 14;
    for (int32_t b = 0; b < QZ_LUT_BINS; ++b) mark.lut[size_t(b)] = b >= 24 ? 30000 : 1000;
    SparseStage st;
    st.threshold = 0;
    st.features.push_back(mark);
    s.insert(s.end() - 1, st);
    return s;
}

const Tables& marked_pattern_tables() {
    static const Tables t(marked_pattern_stages(), haar_stages(3, true));
    return t;
}

// Three 40-pixel pattern patches on flat grey: A top left (first in scan order), B in the middle, C
// bottom right (nearer the centre than A); the marked one scores highest.
zvt_test::GreyPicture three_patches(int32_t marked_patch) {
    zvt_test::GreyPicture p;
    p.width = 160;
    p.height = 124;
    p.px.assign(160 * 124, 128);
    auto patch = [&](int32_t x0, int32_t y0, bool marked) {
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 40; ++x) p.px[size_t(y0 + y) * 160 + size_t(x0 + x)] = uint8_t(248 - (240 * y) / 39);
        if (marked)
            for (int32_t y = 30; y < 34; ++y)
                for (int32_t x = 12; x < 16; ++x) p.px[size_t(y0 + y) * 160 + size_t(x0 + x)] = 255;
    };
    patch(4, 4, marked_patch == 0);
    patch(60, 40, marked_patch == 1);
    patch(116, 76, marked_patch == 2);
    return p;
}

TEST(FaceEngineMechanics, OutPriorityOrdersTheFacesOfOneStep) {
    // B is found alone on a coarser level (a 60-pixel window around it); A and C enter together on
    // a later level, in the out priority's order: 0 the higher score (the marked one), 1 the nearer
    // to the work image's centre (80, 62) (C: |135 - 80| + |95 - 62| = 88 against A's 91), 2 the
    // wider, here of equal widths, so the first (A). With room for two faces the other is left out.
    const HVX_FaceRect patch[3] = {{4, 4, 43, 43}, {60, 40, 99, 79}, {116, 76, 155, 115}};
    auto which = [&](const HVX_FaceRect& f) {  // the patch under the face's centre
        const int32_t cx = (f.left + f.right) / 2, cy = (f.top + f.bottom) / 2;
        for (int32_t i = 0; i < 3; ++i)
            if (cx >= patch[i].left && cx <= patch[i].right && cy >= patch[i].top && cy <= patch[i].bottom) return i;
        return -1;
    };
    const struct {
        int32_t marked, out, first;
    } cases[] = {{0, 0, 0}, {2, 0, 2}, {0, 1, 2}, {2, 1, 2}, {0, 2, 0}, {2, 2, 0}};
    for (const auto& c : cases) {
        const zvt_test::GreyPicture pic = three_patches(c.marked);
        for (int32_t faces : {5, 2}) {
            Engine g(8, 3, faces, marked_pattern_tables());
            ASSERT_EQ(g.rc, 0);
            ASSERT_EQ(HVX_SetFaceOutPriority(g.h, c.out), 0);
            const PatternRun r = run_pattern(g, pic);
            ASSERT_EQ(r.faces, faces == 5 ? 3 : 2) << c.out;
            EXPECT_EQ(which(r.rect[0]), 1) << c.out;
            EXPECT_EQ(which(r.rect[1]), c.first) << "marked " << c.marked << " out " << c.out << " faces " << faces;
            if (faces == 5) {
                EXPECT_EQ(which(r.rect[2]), 2 - c.first) << "marked " << c.marked << " out " << c.out;
            }
            for (int32_t i = 0; i < r.faces; ++i) EXPECT_EQ(r.code[i], HVX_ORIENT_0);
        }
    }
}

}  // namespace

namespace {

// ---- Final pass: leftover windows fill the free places of the list ----

// A scanner that fires only on a window whose centre pixel (10, 10) is brighter than its four
// neighbours: a lone bright dot gives one window, its probes fail, so it never groups and is left
// for the final pass. Every stage has the margin score << 10, so a window scores exactly score;
// a second bright dot at (3, 15) of the window raises one stage's margin by 87000 (marked).
std::vector<SparseStage> dot_stages(int32_t score) {
    using zvt_test::sparse_point;
    auto feature = [](uint16_t a, uint16_t b, int16_t lo, int16_t hi) {
        zvt_test::SparseFeature f;
        f.kind = 1;
        f.points = {a, b};
        f.lut_scale = 8192;
        f.lut_offset = 5990 << 14;  // a difference of 0 falls just below bin 24
        for (int32_t bin = 0; bin < QZ_LUT_BINS; ++bin) f.lut[size_t(bin)] = bin >= 24 ? hi : lo;
        return f;
    };
    const uint16_t centre = sparse_point(10, 10, 0);
    std::vector<SparseStage> s;
    // Three copies per stage: a stage passes at 98301 and fails at -98301, so margins up to 191 << 10.
    for (uint16_t n : {sparse_point(9, 10, 0), sparse_point(11, 10, 0), sparse_point(10, 9, 0), sparse_point(10, 11, 0)}) {
        s.emplace_back();
        for (int32_t i = 0; i < 3; ++i) s.back().features.push_back(feature(centre, n, -32767, 32767));
        s.back().threshold = 3 * 32767 - (score << 10);
    }
    s.emplace_back();
    for (int32_t i = 0; i < 3; ++i)
        s.back().features.push_back(feature(sparse_point(3, 15, 0), sparse_point(4, 15, 0), 1000, 30000));
    s.back().threshold = 3 * 1000 - (score << 10);
    s.push_back(sparse_stages(1, 1)[0]);  // the frontal scanner runs one stage fewer
    return s;
}

// Flat grey 120 x 24 with bright dots at window centres: a single 20-pixel level, bordered, whose
// 1.5-pixel grid holds columns 0, 2, 3, 5, 6, ... of which the skip test evaluates 0, 2, 5, 8, ...
// and rows 0, 2, 3, 5, ...; a window's top-left is the dot minus (10, 10) and must lie inside.
struct Dot {
    int32_t x, y;
    bool marked;
};

zvt_test::GreyPicture dots(const std::vector<Dot>& d) {
    zvt_test::GreyPicture p;
    p.width = 120;
    p.height = 24;
    p.px.assign(120 * 24, 128);
    for (const Dot& o : d) {
        p.px[size_t(o.y) * 120 + size_t(o.x)] = 250;
        if (o.marked) p.px[size_t(o.y + 5) * 120 + size_t(o.x - 7)] = 250;
    }
    return p;
}

TEST(FaceEngineMechanics, FinalPassFillsTheListWithLeftoversScoringOver100) {
    // Left, nearest the work image's centre (60, 12), and right (marked); left and right lie as
    // far from the centre (41). Lone windows never group, so only the fill can add them, and only
    // it asks for a score over 100.
    const std::vector<Dot> three = {{20, 11, false}, {59, 12, false}, {101, 12, true}};
    auto which = [&](const HVX_FaceRect& f) {  // the dot at the face's centre
        const int32_t cx = (f.left + f.right) / 2, cy = (f.top + f.bottom) / 2;
        for (int32_t i = 0; i < 3; ++i)
            if (std::abs(cx - three[size_t(i)].x) <= 1 && std::abs(cy - three[size_t(i)].y) <= 1) return i;
        return -1;
    };
    const struct {
        int32_t score, faces, out;  // score: the unmarked windows'
        std::vector<int32_t> order;  // the dots the list holds, in list order
    } cases[] = {
        {100, 5, 0, {2}},        // the unmarked score 100, not over 100: only the marked (128) qualifies
        {101, 5, 0, {2, 0, 1}},  // the marked (higher score) first, then the first of equal scores
        {101, 1, 0, {2}},
        {101, 1, 1, {1}},  // nearest the work image's centre
        {101, 1, 2, {0}},  // equal widths: the first
        {101, 2, 1, {1, 0}},  // then the first of equal distances
    };
    for (const auto& c : cases) {
        const Tables t(dot_stages(c.score), haar_stages(3, true));
        Engine g(8, 3, c.faces, t);
        ASSERT_EQ(g.rc, 0);
        ASSERT_EQ(HVX_SetFaceOutPriority(g.h, c.out), 0);
        const PatternRun r = run_pattern(g, dots(three));
        ASSERT_EQ(r.faces, int32_t(c.order.size())) << c.score << " " << c.faces << " " << c.out;
        for (int32_t i = 0; i < r.faces; ++i) {
            EXPECT_EQ(which(r.rect[i]), c.order[size_t(i)]) << c.score << " " << c.faces << " " << c.out << " " << i;
            EXPECT_EQ(r.code[i], HVX_ORIENT_0);
        }
    }
}

}  // namespace
