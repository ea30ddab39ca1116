// The converted sparse tables against their float stumps on the windows of real faces: the
// engine's own work image and pyramid levels of the opencv-doc pictures and the fixture face, at
// every level where the labelled face is 15 to 27 pixels, on the windows that cover it with an IoU
// of at least 0.5. A converter change that loses true faces shows here before it shows in the
// engine's results, which also depend on grouping, verification and the false faces of other views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "face/detect/face_engine_internal.h"
#include "face/detect/fixtures/face_stumps.h"
#include "tests/support/face_photos.h"
#include "tests/support/test_heap.h"
#include "zvt_face_detect.h"

namespace {

using zvt_test::GreyPicture;

struct FloatCascade {
    const FaceStage* stages;
    int32_t stage_num;
    const FaceStump* stumps;
    bool mirrored;  // the partner's stumps on the left-right mirror of the window
};

// The sparse cascades of the engine, in its cascade order, with their float source.
const FloatCascade kViews[3] = {{kFrontalStages, 22, kFrontalStumps, false},
                                {kProfileStages, 26, kProfileStumps, false},
                                {kProfileStages, 26, kProfileStumps, true}};

struct LevelIntegral {
    int32_t w = 0;
    std::vector<double> s, q;
    LevelIntegral(const uint8_t* px, int32_t pitch, int32_t width, int32_t height)
        : w(width + 1), s(size_t(w) * size_t(height + 1)), q(s.size()) {
        for (int32_t y = 0; y < height; ++y) {
            double rs = 0, rq = 0;
            for (int32_t x = 0; x < width; ++x) {
                const double v = px[y * pitch + x];
                rs += v;
                rq += v * v;
                s[size_t((y + 1) * w + x + 1)] = s[size_t(y * w + x + 1)] + rs;
                q[size_t((y + 1) * w + x + 1)] = q[size_t(y * w + x + 1)] + rq;
            }
        }
    }
    double rect(const std::vector<double>& a, int32_t x, int32_t y, int32_t rw, int32_t rh) const {
        return a[size_t(y * w + x)] - a[size_t(y * w + x + rw)] - a[size_t((y + rh) * w + x)] +
               a[size_t((y + rh) * w + x + rw)];
    }
};

// The float stumps on window (x0, y0): true when every stage passes.
bool float_passes(const FloatCascade& c, const LevelIntegral& I, int32_t x0, int32_t y0) {
    const double sum = I.rect(I.s, x0 + 1, y0 + 1, 18, 18), sq = I.rect(I.q, x0 + 1, y0 + 1, 18, 18);
    const double var = sq * 324 - sum * sum;
    if (var <= 0) return false;
    const double norm = std::sqrt(var);
    size_t i = 0;
    for (int32_t k = 0; k < c.stage_num; ++k) {
        double s = 0;
        for (int32_t j = 0; j < c.stages[k].count; ++j, ++i) {
            const FaceStump& t = c.stumps[i];
            int32_t x = t.x, sign = t.sign;
            if (c.mirrored) {
                x = 20 - t.x - t.w;
                if (t.kind == 1 || t.kind == 5) sign = -sign;
            }
            x += x0;
            const int32_t y = t.y + y0, w = t.w, h = t.h;
            auto R = [&](int32_t a, int32_t b, int32_t rw, int32_t rh) { return I.rect(I.s, a, b, rw, rh); };
            double v;
            switch (t.kind) {
                case 1: v = R(x, y, w / 2, h) - R(x + w / 2, y, w / 2, h); break;
                case 2: v = R(x, y, w, h / 2) - R(x, y + h / 2, w, h / 2); break;
                case 3: v = 3 * R(x + w / 3, y, w / 3, h) - R(x, y, w, h); break;
                case 4: v = 3 * R(x, y + h / 3, w, h / 3) - R(x, y, w, h); break;
                default:
                    v = R(x, y, w / 2, h / 2) - R(x + w / 2, y, w / 2, h / 2) - R(x, y + h / 2, w / 2, h / 2) +
                        R(x + w / 2, y + h / 2, w / 2, h / 2);
            }
            s += sign * v / norm < t.threshold ? t.left : t.right;
        }
        if (s < c.stages[k].threshold) return false;
    }
    return true;
}

struct Tally {
    int32_t windows = 0, float_pass = 0, both = 0, sparse_only = 0;
};

// The picture's work image and levels as the engine builds them (scale 24, upright), and per view
// the tally over the face's windows.
void tally_face(const GreyPicture& pic, const HVX_FaceRect& box, Tally out[3]) {
    zvt_test::TestHeap heap(24u << 20);
    HVX_EngineHandle h = nullptr;
    ASSERT_EQ(HVX_InitialFaceEngine(heap.get(), &h, 3, 24, 8), 0);
    HVX_Engine* e = h->pEngine;
    std::vector<uint8_t> chroma;
    QimrImage img = zvt_test::grey_image(pic, false, &chroma);
    e->u32SrcFormat = img.u32PixelFormat;
    e->pSrcImage = &img;
    zvt_face::plan_detection(e, img.i32Width & ~1, img.i32Height & ~1);
    ASSERT_EQ(ZoomFDAndToGray_YUV422(e, h->pFaceList, 1), MERR_NONE);
    const double zr = e->fZoomRatio;
    const double bx = box.left / zr, by = box.top / zr, bs = (box.right - box.left + 1) / zr;
    const int32_t N = e->apLevelImage[0]->i32Width;
    for (double s = 1.0; bs / s >= 15; s *= 1.2) {
        e->dScale = s;
        e->fLevelScale = float(s);
        const zvt_face::LevelPlan p = zvt_face::level_plan(e, N, N);
        if (bs / s > 27 || p.bBordered || !p.bScan) continue;
        e->i32ScaleQ10 = p.i32ScaleQ10;
        e->i32LevelWidth = p.i32Width;
        e->i32LevelHeight = p.i32Height;
        ZoomFDAndToGray_YUV422(e, nullptr, 0);
        qzImage* l0 = e->apLevelImage[0];
        iqzIntegralImage_8u16u_32s_C1R_Sparse_32shift(
            l0->pu8Data, l0->i32Pitch, reinterpret_cast<uint16_t*>(e->pSum16Image->pu8Data), e->pSum16Image->i32Pitch,
            reinterpret_cast<uint32_t*>(e->pSqSumImage->pu8Data), e->pSqSumImage->i32Pitch, p.i32Width, p.i32Height);
        for (int32_t l = 1; l <= 3; ++l)
            fpqz_ComputeimgpyramidbasedonIntegral(e->apLevelImage[l], e->pSum16Image, p.i32Width, p.i32Height, l, 0, 0);
        for (int32_t k = 0; k < 3; ++k) qzSetImagesForSparseClassifierCascade(e->apSparseCascade[k], 1.0);
        const LevelIntegral I(l0->pu8Data, l0->i32Pitch, p.i32Width, p.i32Height);
        const double lx = bx / s, ly = by / s, ls = bs / s;
        for (int32_t y = int32_t(ly) - 4; y <= int32_t(ly) + 4; ++y)
            for (int32_t x = int32_t(lx) - 4; x <= int32_t(lx) + 4; ++x) {
                if (x < 0 || y < 0 || x + 20 > p.i32Width || y + 20 > p.i32Height) continue;
                const double l = std::max<double>(x, lx), t = std::max<double>(y, ly);
                const double r = std::min<double>(x + 20, lx + ls), b = std::min<double>(y + 20, ly + ls);
                const double in = r > l && b > t ? (r - l) * (b - t) : 0;
                if (in / (400 + ls * ls - in) < 0.5) continue;
                int32_t cand[2] = {x | y << 9, 0};
                fpqz_ComputeSparseInvVar_32shift(e->apSparseCascade[0], e->apLUTCascade[0]->i32ScaleNum - 1, cand, 1);
                for (int32_t v = 0; v < 3; ++v) {
                    int32_t score = 0;
                    const bool sp = cand[1] != 0 && runSparseClassifier_32shift(e->apSparseCascade[v], cand, 1, &score, 0) == 1;
                    const bool fl = float_passes(kViews[v], I, x, y);
                    ++out[v].windows;
                    out[v].float_pass += fl;
                    out[v].both += fl && sp;
                    out[v].sparse_only += sp && !fl;
                }
            }
    }
    HVX_UninitialFaceEngine(heap.get(), h);
    EXPECT_TRUE(heap.all_free());
}

TEST(FaceWindowFidelity, SparseScannersKeepTheFloatPassesOnRealFaces) {
    // The frontal faces of the documentation pictures (boxes of OpenCV's frontal cascade) and the
    // fixture face (turned three quarters: the turned views).
    const struct {
        const char* name;
        bool fixture;
        HVX_FaceRect box;
    } faces[] = {
        {"messi5.jpg", false, {226, 92, 263, 129}},
        {"basketball1.png", false, {72, 90, 113, 131}},
        {"basketball2.png", false, {72, 89, 113, 130}},
        {"camera", true, {81, 40, 126, 85}},
    };
    Tally t[3];
    for (const auto& f : faces) {
        const GreyPicture pic = f.fixture ? zvt_test::read_fixture_pgm(f.name) : zvt_test::read_opencv_example(f.name);
        ASSERT_GT(pic.width, 0) << f.name << ": install opencv-doc (scripts/setup-deps does)";
        tally_face(pic, f.box, t);
    }
    const char* names[3] = {"frontal", "yaw60", "yawn60"};
    for (int32_t v = 0; v < 3; ++v)
        std::printf("%-8s %4d windows: float passes %3d, sparse too %3d, sparse alone %3d\n", names[v], t[v].windows,
                    t[v].float_pass, t[v].both, t[v].sparse_only);
    // Measured: frontal 48 float passes, 40 kept, 3 added; the turned views 27 (yaw60 3, yawn60
    // 24), 22 kept, 6 added. The float stumps themselves pass few of the fixture face's windows
    // (its face is found on windows larger than the labelled box), so the views are summed.
    EXPECT_GE(t[0].float_pass, 40);
    EXPECT_GE(t[0].both, 38);
    EXPECT_LE(t[0].sparse_only, 6);
    EXPECT_GE(t[1].float_pass + t[2].float_pass, 22);
    EXPECT_GE(t[1].both + t[2].both, 20);
    EXPECT_LE(t[1].sparse_only + t[2].sparse_only, 10);
}

}  // namespace
