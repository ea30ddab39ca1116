// Photographs for the face engine's tests: the grey fixture PGMs beside the detector tests, the
// frontal-face examples of Debian's opencv-doc (decoded with stb_image), quarter turns, and
// detector input images over them.
#ifndef ZVT_TESTS_FACE_PHOTOS_H
#define ZVT_TESTS_FACE_PHOTOS_H

#include <cstdint>
#include <string>
#include <vector>

#include "zvt_types.h"

namespace zvt_test {

struct GreyPicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> px;  // row pitch = width
};

// tests/face/detect/fixtures/<name>.pgm; empty when it cannot be read.
GreyPicture read_fixture_pgm(const std::string& name);
// The luma of /usr/share/doc/opencv-doc/examples/data/<name>; empty when it cannot be read.
GreyPicture read_opencv_example(const std::string& name);
// turns quarter turns counter-clockwise: 1 puts the top of the head toward the left edge.
GreyPicture turn_picture(const GreyPicture& g, int32_t turns);
// The picture as a grey image, or as NV21 with neutral chroma (stored in *chroma).
QimrImage grey_image(const GreyPicture& g, bool nv21, std::vector<uint8_t>* chroma);

}  // namespace zvt_test

#endif
