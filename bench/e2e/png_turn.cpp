// Turns a picture a quarter: png_turn cw|ccw IN OUT. The Hugin peer stitches a height sweep's
// frames turned clockwise (its cylinder's axis then lies across the sweep) and turns the panorama back.
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

int main(int argc, char** argv) {
    const std::string way = argc == 4 ? argv[1] : "";
    if (way != "cw" && way != "ccw") {
        std::fputs("usage: png_turn cw|ccw IN OUT\n", stderr);
        return 2;
    }
    cv::Mat m = cv::imread(argv[2], cv::IMREAD_UNCHANGED);
    if (m.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    cv::rotate(m, m, way == "cw" ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE);
    if (!cv::imwrite(argv[3], m)) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
