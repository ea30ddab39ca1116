// The faces the engine gives with the built-in tables on the fixture photographs, pinned exactly
// (rectangles and codes, every run in a row), so that a faster scan that changes any detection
// shows here. When the tables are regenerated, the rows are recorded again: a failing row prints
// its measured value in the table's form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/face_photos.h"
#include "tests/support/test_heap.h"
#include "zvt_face_detect.h"

namespace {

using zvt_test::GreyPicture;

// "code:left,top,right,bottom" per face, faces joined by spaces, runs joined by " | ".
std::string faces_of(MMemMgr mem, HVX_EngineHandle h, const GreyPicture& g, bool nv21) {
    std::vector<uint8_t> chroma;
    QimrImage img = zvt_test::grey_image(g, nv21, &chroma);
    HVX_FaceRect rects[8];
    int32_t codes[8];
    HVX_FaceResult res{rects, 0, codes};
    const int32_t rc = HVX_StillImageFaceDetection(mem, h, &img, &res, nullptr, nullptr);
    std::string out = rc == 0 ? "" : "rc" + std::to_string(rc);
    for (int32_t i = 0; i < res.i32FaceNum; ++i) {
        const HVX_FaceRect& r = rects[i];
        if (!out.empty()) out += ' ';
        out += std::to_string(codes[i]) + ':' + std::to_string(r.left) + ',' + std::to_string(r.top) + ',' +
               std::to_string(r.right) + ',' + std::to_string(r.bottom);
    }
    return out.empty() ? "-" : out;
}

struct Row {
    const char* picture;  // fixture name, or an opencv-doc example (has a dot)
    int32_t prio, scale;
    bool nv21;
    const char* faces;  // runs of turns 0, 1, 2, 3 (counter-clockwise)
};

const Row kRows[] = {
    {"camera", 8, 8, false, "- | 2:39,118,103,182 | 1:179,87,243,151 | 3:148,70,212,134"},
    {"camera", 8, 24, true, "1:84,40,150,106 | 2:40,122,100,182 | 4:104,149,176,221 | 2:91,10,151,70"},
    {"camera", 3, 8, true, "- | - | 1:179,87,243,151 | -"},
    {"coins", 8, 24, false, "4:76,5,104,33 | - | - | -"},
    {"rocket", 8, 8, false, "- | - | - | 2:0,0,72,72"},
};

TEST(FaceEnginePinned, FacesOfTheFixturesStayTheSame) {
    for (const Row& row : kRows) {
        const std::string name = row.picture;
        const GreyPicture pic = name.find('.') == std::string::npos ? zvt_test::read_fixture_pgm(name)
                                                                    : zvt_test::read_opencv_example(name);
        if (pic.width == 0 && name.find('.') != std::string::npos) {
            ADD_FAILURE() << name << ": install opencv-doc (scripts/setup-deps does)";
            continue;
        }
        ASSERT_GT(pic.width, 0) << name;
        zvt_test::TestHeap heap(24u << 20);
        HVX_EngineHandle h = nullptr;
        ASSERT_EQ(HVX_InitialFaceEngine(heap.get(), &h, row.prio, row.scale, 8), 0) << name;
        std::string got;
        for (int32_t turn = 0; turn < 4; ++turn) {
            if (turn) got += " | ";
            got += faces_of(heap.get(), h, zvt_test::turn_picture(pic, turn), row.nv21);
        }
        EXPECT_EQ(got, row.faces) << "{\"" << name << "\", " << row.prio << ", " << row.scale << ", "
                                  << (row.nv21 ? "true" : "false") << ", \"" << got << "\"},";
        HVX_UninitialFaceEngine(heap.get(), h);
        EXPECT_TRUE(heap.all_free());
    }
}

}  // namespace
