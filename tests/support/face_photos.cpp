// Photographs for the face engine's tests (see face_photos.h).
#include "tests/support/face_photos.h"

#include <fstream>

#define STBI_NO_SIMD
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"

namespace zvt_test {

namespace {
// Cuts the last two parts off this source's path: a/tests/support/face_photos.cpp becomes
// a/tests/, then the fixture folder is added. A relative __FILE__ resolves against the working
// directory.
const std::string kFixtureDir = [] {
    std::string f = __FILE__;
    f = f.substr(0, f.find_last_of('/'));           // tests/support
    return f.substr(0, f.find_last_of('/') + 1) + "face/detect/fixtures/";
}();
}  // namespace

GreyPicture read_fixture_pgm(const std::string& name) {
    GreyPicture g;
    std::ifstream in(kFixtureDir + name + ".pgm", std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> g.width >> g.height >> maxval;
    // Takes exactly one separator after maxval. Skipping all white space would also eat first
    // pixels that happen to have such values.
    in.get();
    if (!in || magic != "P5" || maxval != 255 || g.width <= 0 || g.height <= 0) return GreyPicture{};
    g.px.resize(size_t(g.width) * size_t(g.height));
    in.read(reinterpret_cast<char*>(g.px.data()), std::streamsize(g.px.size()));
    // A file shorter than width x height ends up here.
    if (!in) return GreyPicture{};
    return g;
}

GreyPicture read_opencv_example(const std::string& name) {
    GreyPicture g;
    const std::string path = "/usr/share/doc/opencv-doc/examples/data/" + name;
    int w = 0, h = 0, n = 0;
    unsigned char* rgb = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!rgb) return g;
    g.width = w;
    g.height = h;
    g.px.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < g.px.size(); ++i) {
        const int r = rgb[3 * i], gg = rgb[3 * i + 1], b = rgb[3 * i + 2];
        // The weights add up to 1024 and 512 rounds, so white stays 255.
        g.px[i] = uint8_t((306 * r + 601 * gg + 117 * b + 512) >> 10);
    }
    stbi_image_free(rgb);
    return g;
}

GreyPicture turn_picture(const GreyPicture& g, int32_t turns) {
    GreyPicture cur = g;
    // The mask also handles negative turns: -1 becomes 3, and 4 becomes 0.
    for (int32_t t = 0; t < (turns & 3); ++t) {
        GreyPicture o;
        o.width = cur.height;
        o.height = cur.width;
        o.px.resize(cur.px.size());
        // Counter-clockwise: source (x, y) goes to (y, W - 1 - x).
        for (int32_t y = 0; y < cur.height; ++y)
            for (int32_t x = 0; x < cur.width; ++x)
                o.px[size_t(cur.width - 1 - x) * size_t(o.width) + size_t(y)] = cur.px[size_t(y) * size_t(cur.width) + size_t(x)];
        cur = std::move(o);
    }
    return cur;
}

QimrImage grey_image(const GreyPicture& g, bool nv21, std::vector<uint8_t>* chroma) {
    QimrImage img{};
    img.u32PixelFormat = nv21 ? QIMR_PAF_NV21 : QIMR_PAF_GRAY;
    img.i32Width = g.width;
    img.i32Height = g.height;
    // The image borrows the pixels, so g must outlive it; the cast only fits the descriptor's
    // type.
    img.ppu8Plane[0] = const_cast<uint8_t*>(g.px.data());
    img.pi32Pitch[0] = g.width;
    if (nv21 && chroma) {
        // The 2 spare bytes cover an odd width: at 5 x 5 the last chroma row starts at byte 10 and
        // three pairs end at 16, past the 15 bytes of 3 rows.
        chroma->assign(size_t(g.width) * size_t((g.height + 1) / 2) + 2, 128);
        img.ppu8Plane[1] = chroma->data();
        img.pi32Pitch[1] = g.width;
    }
    return img;
}

}  // namespace zvt_test
