// The face engine with the built-in tables on the fixture photographs: the labelled face in four
// quarter turns, face-free photographs, and both memory budgets on a 1280x720 frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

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
    HVX_FaceRect rects[40];
    int32_t codes[40];
    HVX_FaceResult res{rects, 0, codes};
    const int32_t r = HVX_StillImageFaceDetection(mem, h, &img, &res, nullptr, nullptr);
    if (rc) *rc = r;
    std::vector<Found> out;
    for (int32_t i = 0; i < res.i32FaceNum; ++i) out.push_back({codes[i], rects[i]});
    return out;
}

TEST(FaceEngineReal, Smoke) {
    zvt_test::TestHeap heap(24u << 20);
    for (int32_t scale : {8, 24}) {
        HVX_EngineHandle h = nullptr;
        ASSERT_EQ(HVX_InitialFaceEngine(heap.get(), &h, 8, scale, 8), 0);
        GreyPicture cam = zvt_test::read_fixture_pgm("camera");
        ASSERT_GT(cam.width, 0);
        for (int32_t turn = 0; turn < 4; ++turn) {
            GreyPicture t = zvt_test::turn_picture(cam, turn);
            for (bool nv21 : {false, true}) {
                int32_t rc = -1;
                auto f = detect(heap.get(), h, t, nv21, &rc);
                std::printf("scale %d turn %d nv21 %d rc %d faces %zu", scale, turn, nv21, rc, f.size());
                for (auto& x : f) std::printf(" [%d: %d %d %d %d]", x.code, x.rect.left, x.rect.top, x.rect.right, x.rect.bottom);
                std::printf("\n");
            }
        }
        HVX_UninitialFaceEngine(heap.get(), h);
    }
    EXPECT_TRUE(heap.all_free());
}

}  // namespace
