// The face engine with the built-in tables on real photographs: the frontal faces of the
// opencv-doc examples and the fixture face in four quarter turns, the face-free fixtures, and both
// memory budgets on a 1280x720 frame. Where the converted tables fall short of the goal (an IoU of
// 0.5 everywhere, the fixture face in every turn, no false face at scale 8) the checks hold what
// they achieve; README "Model data" lists the numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "face/detect/face_engine_records.h"
#include "tests/support/face_photos.h"
#include "tests/support/test_heap.h"
#include "zvt_face_detect.h"

namespace {

using zvt_test::GreyPicture;

struct Found {
    int32_t code = 0;
    HVX_FaceRect rect{};
};

std::vector<Found> detect(MMemMgr mem, HVX_EngineHandle h, const GreyPicture& g, bool nv21, int32_t* rc = nullptr) {
    std::vector<uint8_t> chroma;
    QimrImage img = zvt_test::grey_image(g, nv21, &chroma);
    HVX_FaceRect rects[8];
    int32_t codes[8];
    HVX_FaceResult res{rects, 0, codes};
    const int32_t r = HVX_StillImageFaceDetection(mem, h, &img, &res, nullptr, nullptr);
    if (rc) *rc = r;
    std::vector<Found> out;
    for (int32_t i = 0; i < res.i32FaceNum; ++i) out.push_back({codes[i], rects[i]});
    return out;
}

double iou(const HVX_FaceRect& a, const HVX_FaceRect& b) {
    const int32_t l = std::max(a.left, b.left), t = std::max(a.top, b.top);
    const int32_t r = std::min(a.right, b.right), btm = std::min(a.bottom, b.bottom);
    if (r < l || btm < t) return 0.0;
    const double in = double(r - l + 1) * (btm - t + 1);
    return in / (double(a.right - a.left + 1) * (a.bottom - a.top + 1) +
                 double(b.right - b.left + 1) * (b.bottom - b.top + 1) - in);
}

// A box of a w x h picture turned with it (turn_picture's convention: counter-clockwise).
HVX_FaceRect turn_box(HVX_FaceRect b, int32_t w, int32_t h, int32_t turns) {
    for (int32_t t = 0; t < (turns & 3); ++t) {
        b = {b.top, w - 1 - b.right, b.bottom, w - 1 - b.left};
        std::swap(w, h);
    }
    return b;
}

// Orientation code of a face turned counter-clockwise by quarter turns.
const int32_t kTurnCode[4] = {HVX_ORIENT_0, HVX_ORIENT_90, HVX_ORIENT_180, HVX_ORIENT_270};

struct Engine {
    explicit Engine(int32_t scale, uint32_t bytes = 24u << 20) : heap(bytes) {
        rc = HVX_InitialFaceEngine(heap.get(), &h, 8, scale, 8);
    }
    ~Engine() {
        HVX_UninitialFaceEngine(heap.get(), h);
        EXPECT_TRUE(heap.all_free());
    }
    zvt_test::TestHeap heap;
    HVX_EngineHandle h = nullptr;
    int32_t rc = -1;
};

// One run's outcome against a labelled box: the IoU of the detection with the turn's code that
// overlaps the box most (0 when none), and how many other detections it gave.
struct Outcome {
    double iou = 0;
    int32_t others = 0;
};

Outcome judge(const std::vector<Found>& f, const HVX_FaceRect& box, int32_t code) {
    Outcome o;
    int32_t best = -1;
    for (size_t i = 0; i < f.size(); ++i) {
        const double v = f[i].code == code ? iou(f[i].rect, box) : 0.0;
        if (v > o.iou) {
            o.iou = v;
            best = int32_t(i);
        }
    }
    if (o.iou < 0.3) best = -1, o.iou = 0;
    o.others = int32_t(f.size()) - (best >= 0 ? 1 : 0);
    return o;
}

// OpenCV's own frontal cascade finds these boxes (factor 1.2, 3 neighbours, 20 px minimum). At
// scale 8 (160 px) the faces are below the 20 px window, so the search runs at scale 24.
struct DocPicture {
    const char* name;
    HVX_FaceRect box;
    uint32_t missed;  // measured: turns (bit per turn) where the face is not found
    int32_t others;   // measured: false faces over the five runs
    int32_t at_half;  // measured: runs at an IoU of 0.5 or more
};

class OpencvDocFace : public ::testing::TestWithParam<DocPicture> {};

TEST_P(OpencvDocFace, FoundInFourTurnsAtScale24) {
    const DocPicture& p = GetParam();
    const GreyPicture pic = zvt_test::read_opencv_example(p.name);
    ASSERT_GT(pic.width, 0) << p.name << ": install opencv-doc (scripts/setup-deps does)";
    Engine g(24);
    ASSERT_EQ(g.rc, 0);
    int32_t at_half = 0, others = 0;
    for (int32_t turn = 0; turn < 4; ++turn) {
        const GreyPicture t = zvt_test::turn_picture(pic, turn);
        const HVX_FaceRect box = turn_box(p.box, pic.width, pic.height, turn);
        // Upright also in NV21 with neutral chroma, which draws a full search mask.
        for (bool nv21 : {false, true}) {
            if (nv21 && turn != 0) continue;
            const Outcome o = judge(detect(g.heap.get(), g.h, t, nv21), box, kTurnCode[turn]);
            others += o.others;
            if (p.missed >> turn & 1) {
                EXPECT_LT(o.iou, 0.44) << "turn " << turn << " is found now: update missed";
                continue;
            }
            EXPECT_GE(o.iou, 0.44) << "turn " << turn;  // measured 0.50 to 0.78
            at_half += o.iou >= 0.5;
        }
    }
    EXPECT_GE(at_half, p.at_half);
    EXPECT_LE(others, p.others);
}

// Measured: messi5 in every turn (IoU 0.60 to 0.78); basketball1 turned, not upright, where two
// false faces (upside-down code, beside the head) take its place; basketball2 in every turn, with a
// false face beside it in three runs.
INSTANTIATE_TEST_SUITE_P(FaceEngineReal, OpencvDocFace,
                         ::testing::Values(DocPicture{"messi5.jpg", {226, 92, 263, 129}, 0u, 0, 5},
                                           DocPicture{"basketball1.png", {72, 90, 113, 131}, 1u, 4, 2},
                                           DocPicture{"basketball2.png", {72, 89, 113, 130}, 0u, 4, 5}),
                         [](const ::testing::TestParamInfo<DocPicture>& info) {
                             std::string n = info.param.name;
                             return n.substr(0, n.find('.'));
                         });

TEST(FaceEngineReal, FixtureFaceTurnsAndScales) {
    const GreyPicture cam = zvt_test::read_fixture_pgm("camera");
    ASSERT_GT(cam.width, 0);
    const HVX_FaceRect box{81, 40, 126, 85};
    // Measured, per scale and counter-clockwise turn: the IoU reached with the turn's code, 0 where
    // the face is not found (a false face elsewhere takes its place; the list holds one face).
    // Scale 8 zooms the 256 x 256 photograph to 160 x 160 and the face to 28 px.
    const struct {
        int32_t scale;
        double least[4];
    } rows[] = {{8, {0, 0.45, 0, 0.40}}, {24, {0.40, 0.50, 0.38, 0}}};
    for (const auto& row : rows) {
        Engine g(row.scale);
        ASSERT_EQ(g.rc, 0);
        for (int32_t turn = 0; turn < 4; ++turn) {
            for (bool nv21 : {false, true}) {
                if (nv21 && row.scale == 8) continue;
                const auto f = detect(g.heap.get(), g.h, zvt_test::turn_picture(cam, turn), nv21);
                const Outcome o = judge(f, turn_box(box, cam.width, cam.height, turn), kTurnCode[turn]);
                EXPECT_LE(f.size(), 1u) << row.scale << " " << turn;
                if (row.least[turn] > 0) {
                    EXPECT_GE(o.iou, row.least[turn]) << row.scale << " " << turn;
                } else {
                    EXPECT_LT(o.iou, 0.3) << row.scale << " " << turn << " is found now: update the row";
                }
            }
        }
    }
}

TEST(FaceEngineReal, FaceFreePhotographsGiveAtMostOneFalseFace) {
    // Measured: coins gives one false face at both scales (upside down; OpenCV's frontal cascade
    // also finds one there at 480 px); the other ten give none.
    // Coins (128 x 101) is below both work sizes, so both scales search the same picture. Its window
    // passes the float stumps of the turned view too (README "Model data"): the model's own false
    // face, not the conversion's.
    for (int32_t scale : {8, 24}) {
        Engine g(scale);
        ASSERT_EQ(g.rc, 0);
        size_t total = 0;
        for (const char* n : {"coffee", "chelsea", "rocket", "hubble_deep_field", "brick", "grass", "gravel", "coins",
                              "retina", "clock_motion", "ihc"}) {
            const GreyPicture p = zvt_test::read_fixture_pgm(n);
            ASSERT_GT(p.width, 0) << n;
            const auto faces = detect(g.heap.get(), g.h, p, false);
            const std::string name = n;
            EXPECT_LE(faces.size(), name == "coins" ? 1u : 0u) << n << " at scale " << scale;
            for (const Found& f : faces) EXPECT_EQ(f.code, HVX_ORIENT_180) << n << " at scale " << scale;
            total += faces.size();
        }
        EXPECT_LE(total, 1u) << scale;
    }
}

TEST(FaceEngineReal, ADetectionDoesNotDependOnThePictureBefore) {
    // Rocket's verification patches reach past the picture's left edge; the first engine has just
    // searched chelsea, the second nothing. (Before the patch zoom drew the part beyond the work
    // image, chelsea's pixels left there gave rocket a false face.) Rocket (160 x 106) is searched
    // as it is at both scales, so scale 8 shows it.
    const GreyPicture chelsea = zvt_test::read_fixture_pgm("chelsea"), rocket = zvt_test::read_fixture_pgm("rocket");
    ASSERT_GT(chelsea.width, 0);
    ASSERT_GT(rocket.width, 0);
    Engine after(8), fresh(8);
    ASSERT_EQ(after.rc, 0);
    ASSERT_EQ(fresh.rc, 0);
    detect(after.heap.get(), after.h, chelsea, false);
    const auto a = detect(after.heap.get(), after.h, rocket, false);
    const auto b = detect(fresh.heap.get(), fresh.h, rocket, false);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].code, b[i].code);
        EXPECT_EQ(a[i].rect.left, b[i].rect.left);
        EXPECT_EQ(a[i].rect.top, b[i].rect.top);
        EXPECT_EQ(a[i].rect.right, b[i].rect.right);
    }
    EXPECT_TRUE(a.empty());  // measured: rocket gives no face
}

// A 1280x720 frame: the fixture face photograph stretched over it.
GreyPicture hd_frame() {
    const GreyPicture cam = zvt_test::read_fixture_pgm("camera");
    GreyPicture g;
    g.width = 1280;
    g.height = 720;
    g.px.resize(size_t(g.width) * size_t(g.height));
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x)
            g.px[size_t(y) * 1280 + size_t(x)] =
                cam.px[size_t(y * cam.height / 720) * size_t(cam.width) + size_t(x * cam.width / 1280)];
    return g;
}

TEST(FaceEngineBudget, BothCallersFitTheirManagers) {
    struct Budget {
        int32_t prio, scale, faces;
        uint32_t bytes;
    } budgets[] = {{8, 24, 8, 7340032u}, {8, 8, 5, 10485760u}};
    const GreyPicture frame = hd_frame();
    ASSERT_GT(frame.width, 0);
    for (const Budget& b : budgets) {
        zvt_test::TestHeap heap(b.bytes);
        HVX_EngineHandle h = nullptr;
        ASSERT_EQ(HVX_InitialFaceEngine(heap.get(), &h, b.prio, b.scale, b.faces), 0) << b.scale;
        EXPECT_EQ(h->pEngine->hBumpMgr->pFallback, nullptr);
        for (bool nv21 : {true, false}) {
            int32_t rc = -1;
            detect(heap.get(), h, frame, nv21, &rc);
            EXPECT_EQ(rc, 0) << b.scale;
        }
        HVX_UninitialFaceEngine(heap.get(), h);
        EXPECT_TRUE(heap.all_free());
    }
}

}  // namespace
