// The outline tracker on a face the face engine found: the fixture face photograph in quarter
// turns, detected with the built-in tables, its code folded into the tracker's rotation, fitted in
// mode 0 and refitted in mode 2 as both callers do. The points stay in (about) the face box, and the chin
// lies on the chin side of the outer eye corners.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/face_photos.h"
#include "tests/support/test_heap.h"
#include "zvt_face_detect.h"
#include "zvt_face_outline.h"

namespace {

int32_t fold(int32_t code) {
    switch (code) {
        case HVX_ORIENT_90: case HVX_ORIENT_60: case HVX_ORIENT_120: return FOT_ROT_TOP_LEFT;
        case HVX_ORIENT_270: case HVX_ORIENT_240: case HVX_ORIENT_300: return FOT_ROT_TOP_RIGHT;
        case HVX_ORIENT_180: case HVX_ORIENT_150: case HVX_ORIENT_210: return FOT_ROT_DOWN;
        default: return FOT_ROT_UP;
    }
}

// How far the chin lies beyond the eye corner toward the bottom of the face, for a rotation code.
int32_t toward_chin(const QimrPoint& chin, const QimrPoint& eye, int32_t rot) {
    switch (rot) {
        case FOT_ROT_TOP_LEFT: return chin.x - eye.x;
        case FOT_ROT_TOP_RIGHT: return eye.x - chin.x;
        case FOT_ROT_DOWN: return eye.y - chin.y;
        default: return chin.y - eye.y;
    }
}

TEST(FotOnDetectedFace, FixtureFaceInTheTurnsTheEngineFinds) {
    const zvt_test::GreyPicture cam = zvt_test::read_fixture_pgm("camera");
    ASSERT_GT(cam.width, 0);
    zvt_test::TestHeap heap(24u << 20);
    HVX_EngineHandle eng = nullptr;
    ASSERT_EQ(HVX_InitialFaceEngine(heap.get(), &eng, 8, 24, 8), 0);
    zvt_test::TestHeap fot_heap(3145728);
    FotHandle fot = fot_create(fot_heap.get());
    ASSERT_NE(fot, nullptr);
    // Counter-clockwise quarter turns the engine finds at scale 24 with its code (the face engine's
    // real-table test holds which turns those are).
    const struct {
        int32_t turn, code;
    } turns[] = {{0, HVX_ORIENT_0}, {1, HVX_ORIENT_90}, {2, HVX_ORIENT_180}};
    for (const auto& t : turns) {
        const zvt_test::GreyPicture pic = zvt_test::turn_picture(cam, t.turn);
        std::vector<uint8_t> chroma;
        QimrImage img = zvt_test::grey_image(pic, true, &chroma);
        HVX_FaceRect rects[8];
        int32_t codes[8];
        HVX_FaceResult res{rects, 0, codes};
        ASSERT_EQ(HVX_StillImageFaceDetection(heap.get(), eng, &img, &res, nullptr, nullptr), 0);
        ASSERT_EQ(res.i32FaceNum, 1) << t.turn;
        ASSERT_EQ(codes[0], t.code) << t.turn;
        const HVX_FaceRect& r = rects[0];
        int32_t box[4] = {r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1};
        int32_t rot = fold(codes[0]);
        FotFaceSet faces{box, 1, &rot};
        FotInputImage in{QIMR_PAF_NV21, const_cast<uint8_t*>(pic.px.data()), pic.width, pic.height, pic.width};
        FotOutline out{};
        for (int32_t mode : {FOT_MODE_FIT, FOT_MODE_REFIT}) {
            ASSERT_EQ(fot_search(fot_heap.get(), fot, &in, &faces, mode, &out), 0) << t.turn << " mode " << mode;
            // The detector's box ends about at the mouth; the fitted chin may lie a little below it
            // (measured: 3 px under a 65 px box), so the box is widened by an eighth of its side.
            const int32_t m = box[2] / 8;
            for (int32_t i = 0; i < FOT_POINT_NUM; ++i) {
                const QimrPoint p = out.points[i];
                EXPECT_TRUE(p.x >= r.left - m && p.x <= r.right + m && p.y >= r.top - m && p.y <= r.bottom + m)
                    << "turn " << t.turn << " mode " << mode << " point " << i << " (" << p.x << ", " << p.y << ")";
            }
            EXPECT_GT(toward_chin(out.points[1], out.points[3], rot), 0) << t.turn << " mode " << mode;
            EXPECT_GT(toward_chin(out.points[1], out.points[15], rot), 0) << t.turn << " mode " << mode;
        }
    }
    fot_release(fot_heap.get(), &fot);
    EXPECT_TRUE(fot_heap.all_free());
    HVX_UninitialFaceEngine(heap.get(), eng);
    EXPECT_TRUE(heap.all_free());
}

}  // namespace
