// End-to-end peer: the stitching module's high-level stitcher in panorama mode with the cylindrical
// warper, the focal length given (camera estimate and rotation-only bundle adjustment).
#include <cstdio>

#include <opencv2/stitching.hpp>

#include "bench/e2e/known_focal.h"
#include "bench/e2e/peer_args.h"

int main(int argc, char** argv) {
    zvt_peer::Args a;
    if (!zvt_peer::parse(argc, argv, &a)) {
        std::fputs(zvt_peer::usage(), stderr);
        return 2;
    }
    const std::vector<cv::Mat> frames = zvt_peer::read_frames(a);
    if (frames.empty()) return 2;
    cv::Ptr<cv::Stitcher> s = cv::Stitcher::create(cv::Stitcher::PANORAMA);
    s->setWarper(cv::makePtr<cv::CylindricalWarper>());
    s->setEstimator(cv::makePtr<zvt_peer::KnownFocalEstimator>(a.focal, frames[0].cols));
    s->setBundleAdjuster(zvt_peer::rotation_adjuster());
    cv::Mat pano;
    const cv::Stitcher::Status st = s->stitch(frames, pano);
    if (st != cv::Stitcher::OK) {
        std::fprintf(stderr, "stitch failed: status %d\n", int(st));
        return 1;
    }
    std::printf("%zu of %zu frames in the panorama\n", s->component().size(), frames.size());
    return zvt_peer::write_panorama(a, pano) ? 0 : 1;
}
