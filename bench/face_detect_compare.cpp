// Compares the face engine with OpenCV's CascadeClassifier on a folder of photographs.
//
//   face_detect_compare <folder> <box list>
//
// The box list has one line per photograph: its file name followed by zero or more face boxes as
// x y w h in the photograph's pixels (a name alone marks a face-free photograph). For work sizes 160
// and 480 (engine scales 8 and 24, priority 8, 8 faces) the engine searches each photograph; OpenCV
// runs its frontal and profile cascades (the profile also mirrored) on the four quarter turns of the
// same work image at factor 1.2, 3 neighbours and 20 px minimum. A box counts as found when a
// detection overlaps it with an IoU of at least 0.5; every other detection is a false positive.
// Not part of the tests: the goal is at least OpenCV's recall with no more false positives.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "tests/support/test_heap.h"
#include "zvt_face_detect.h"

namespace {

struct Box {
    double x0, y0, x1, y1;  // exclusive right and bottom
};

double iou(const Box& a, const Box& b) {
    const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0), h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    if (w <= 0 || h <= 0) return 0;
    const double in = w * h;
    return in / ((a.x1 - a.x0) * (a.y1 - a.y0) + (b.x1 - b.x0) * (b.y1 - b.y0) - in);
}

struct Tally {
    int boxes = 0, found = 0, false_pos = 0;
};

void score(const std::vector<Box>& truth, const std::vector<Box>& dets, Tally* t) {
    std::vector<bool> hit(truth.size(), false);
    for (const Box& d : dets) {
        bool matched = false;
        for (size_t i = 0; i < truth.size(); ++i)
            if (iou(d, truth[i]) >= 0.5) {
                hit[i] = true;
                matched = true;
            }
        if (!matched) t->false_pos++;
    }
    t->boxes += int(truth.size());
    for (bool h : hit) t->found += h;
}

// Detections of one turned image mapped back to the upright work image (w x h).
Box unturn(const cv::Rect& r, int turn, int w, int h) {
    const double x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
    switch (turn) {
        case 1: return {w - y1, x0, w - y0, x1};           // counter-clockwise turn undone
        case 2: return {w - x1, h - y1, w - x0, h - y0};
        case 3: return {y0, h - x1, y1, h - x0};
        default: return {x0, y0, x1, y1};
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <box list>\n", argv[0]);
        return 2;
    }
    cv::setNumThreads(1);
    cv::CascadeClassifier frontal("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml");
    cv::CascadeClassifier profile("/usr/share/opencv4/haarcascades/haarcascade_profileface.xml");
    if (frontal.empty() || profile.empty()) {
        std::fprintf(stderr, "opencv-data cascades missing\n");
        return 1;
    }
    std::ifstream list(argv[2]);
    std::string line;
    struct Entry {
        std::string name;
        std::vector<Box> boxes;
    };
    std::vector<Entry> entries;
    while (std::getline(list, line)) {
        std::istringstream in(line);
        Entry e;
        if (!(in >> e.name) || e.name[0] == '#') continue;
        double x, y, w, h;
        while (in >> x >> y >> w >> h) e.boxes.push_back({x, y, x + w, y + h});
        entries.push_back(e);
    }
    for (int size : {160, 480}) {
        Tally ours, theirs;
        zvt_test::TestHeap heap(16u << 20);
        HVX_EngineHandle h = nullptr;
        if (HVX_InitialFaceEngine(heap.get(), &h, 8, size / 20, 8) != 0) return 1;
        for (const Entry& e : entries) {
            cv::Mat grey = cv::imread(std::string(argv[1]) + "/" + e.name, cv::IMREAD_GRAYSCALE);
            if (grey.empty()) {
                std::fprintf(stderr, "cannot read %s\n", e.name.c_str());
                continue;
            }
            cv::Mat even = grey(cv::Rect(0, 0, grey.cols & ~1, grey.rows & ~1)).clone();
            QimrImage img{};
            img.u32PixelFormat = QIMR_PAF_GRAY;
            img.i32Width = even.cols;
            img.i32Height = even.rows;
            img.ppu8Plane[0] = even.data;
            img.pi32Pitch[0] = int32_t(even.step);
            HVX_FaceRect rects[8];
            int32_t codes[8];
            HVX_FaceResult res{rects, 0, codes};
            HVX_StillImageFaceDetection(heap.get(), h, &img, &res, nullptr, nullptr);
            std::vector<Box> mine;
            for (int i = 0; i < res.i32FaceNum; ++i)
                mine.push_back({double(rects[i].left), double(rects[i].top), rects[i].right + 1.0, rects[i].bottom + 1.0});
            score(e.boxes, mine, &ours);

            const double ratio = std::max(1.0, double(std::max(even.cols, even.rows)) / size);
            cv::Mat work;
            cv::resize(even, work, cv::Size(int(even.cols / ratio + 0.5), int(even.rows / ratio + 0.5)), 0, 0,
                       cv::INTER_LINEAR);
            std::vector<Box> cvd;
            for (int turn = 0; turn < 4; ++turn) {
                cv::Mat t = work;
                if (turn == 1) cv::rotate(work, t, cv::ROTATE_90_COUNTERCLOCKWISE);
                if (turn == 2) cv::rotate(work, t, cv::ROTATE_180);
                if (turn == 3) cv::rotate(work, t, cv::ROTATE_90_CLOCKWISE);
                std::vector<cv::Rect> found;
                frontal.detectMultiScale(t, found, 1.2, 3, 0, cv::Size(20, 20));
                std::vector<cv::Rect> prof;
                profile.detectMultiScale(t, prof, 1.2, 3, 0, cv::Size(20, 20));
                found.insert(found.end(), prof.begin(), prof.end());
                cv::Mat flipped;
                cv::flip(t, flipped, 1);
                profile.detectMultiScale(flipped, prof, 1.2, 3, 0, cv::Size(20, 20));
                for (cv::Rect r : prof) found.push_back({t.cols - r.x - r.width, r.y, r.width, r.height});
                for (const cv::Rect& r : found) {
                    const Box b = unturn(r, turn, work.cols, work.rows);
                    cvd.push_back({b.x0 * ratio, b.y0 * ratio, b.x1 * ratio, b.y1 * ratio});
                }
            }
            score(e.boxes, cvd, &theirs);
        }
        HVX_UninitialFaceEngine(heap.get(), h);
        std::printf("work %d px: engine found %d of %d, %d false; OpenCV found %d of %d, %d false\n", size,
                    ours.found, ours.boxes, ours.false_pos, theirs.found, theirs.boxes, theirs.false_pos);
    }
    return 0;
}
