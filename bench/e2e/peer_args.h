// Command line shared by the OpenCV peers of the end-to-end benchmark:
//   PROGRAM --focal F [--along height] --out PANORAMA.png FRAME.png...
// F is the frames' focal length in pixels, known to every peer. A height sweep's frames are turned
// a quarter before stitching and the panorama turned back, so the cylinder's axis (the y axis of
// the cylindrical warper) lies across the sweep as it does in a width sweep.
#ifndef ZVT_BENCH_E2E_PEER_ARGS_H
#define ZVT_BENCH_E2E_PEER_ARGS_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace zvt_peer {

struct Args {
    double focal = 0;
    bool alongHeight = false;
    std::string out;
    std::vector<std::string> frames;
};

inline bool parse(int argc, char** argv, Args* a) {
    for (int i = 1; i < argc; ++i) {
        const std::string s = argv[i];
        if (s == "--focal" && i + 1 < argc) {
            a->focal = std::strtod(argv[++i], nullptr);
        } else if (s == "--along" && i + 1 < argc) {
            const std::string v = argv[++i];
            if (v != "width" && v != "height") return false;
            a->alongHeight = v == "height";
        } else if (s == "--out" && i + 1 < argc) {
            a->out = argv[++i];
        } else if (!s.empty() && s[0] == '-') {
            return false;
        } else {
            a->frames.push_back(s);
        }
    }
    return a->focal > 0 && !a->out.empty() && a->frames.size() >= 2;
}

inline const char* usage() {
    return "usage: PROGRAM --focal F [--along width|height] --out PANORAMA.png FRAME.png...\n";
}

// Frames in command-line order, turned a quarter clockwise for a height sweep; empty on a read error.
inline std::vector<cv::Mat> read_frames(const Args& a) {
    std::vector<cv::Mat> frames;
    for (const std::string& f : a.frames) {
        cv::Mat m = cv::imread(f, cv::IMREAD_COLOR);
        if (m.empty()) {
            std::fprintf(stderr, "cannot read %s\n", f.c_str());
            return {};
        }
        if (a.alongHeight) cv::rotate(m, m, cv::ROTATE_90_CLOCKWISE);
        frames.push_back(m);
    }
    return frames;
}

inline bool write_panorama(const Args& a, cv::Mat pano) {
    if (a.alongHeight) cv::rotate(pano, pano, cv::ROTATE_90_COUNTERCLOCKWISE);
    if (pano.depth() != CV_8U) pano.convertTo(pano, CV_8U);
    if (!cv::imwrite(a.out, pano)) {
        std::fprintf(stderr, "cannot write %s\n", a.out.c_str());
        return false;
    }
    std::printf("panorama %dx%d: %s\n", pano.cols, pano.rows, a.out.c_str());
    return true;
}

}  // namespace zvt_peer

#endif
