// End-to-end peer: the stitching module's detail pipeline, step by step: ORB features and the
// best-of-two-nearest matcher on copies of about 0.6 Mpx, the homography-based camera estimate with
// the focal length then set to the known one, ray bundle adjustment of the rotations, horizontal
// wave correction, the cylindrical warper, gain compensation and graph-cut seams on copies of about
// 0.1 Mpx, and the multi-band blender at full size.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>
#include <opencv2/stitching/detail/matchers.hpp>
#include <opencv2/stitching/detail/motion_estimators.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#include <opencv2/stitching/detail/warpers.hpp>
#include <opencv2/stitching/warpers.hpp>

#include "bench/e2e/known_focal.h"
#include "bench/e2e/peer_args.h"

namespace d = cv::detail;

// Builds a panorama from a set of frames with a known focal length, working at three scales.
// Features, matches and cameras belong to the working scale, gains and seams to a smaller one, and
// the final warp and blend to full size, so the camera matrices are rescaled whenever the scale
// changes. Data flows one way: the rotations are settled first, the small warped copies then give
// gains and seam masks, and these are applied to the full-size frames one by one. The exit code is
// 2 for bad arguments or no frames, and 1 when a later step fails.
int main(int argc, char** argv) {
    zvt_peer::Args a;
    if (!zvt_peer::parse(argc, argv, &a)) {
        std::fputs(zvt_peer::usage(), stderr);
        return 2;
    }
    const std::vector<cv::Mat> full = zvt_peer::read_frames(a);
    if (full.empty()) return 2;
    const int n = int(full.size());
    const size_t count = full.size();
    const double area = double(full[0].size().area());
    // The factor applies to both sides, hence the square root. Frames of 1280x720 give about 0.81
    // here and 0.33 for the seams; the limit of 1 keeps small frames from being enlarged.
    const double workScale = std::min(1.0, std::sqrt(0.6e6 / area));
    const double seamScale = std::min(1.0, std::sqrt(0.1e6 / area));

    cv::Ptr<cv::Feature2D> orb = cv::ORB::create(1500);
    std::vector<d::ImageFeatures> features(count);
    std::vector<cv::Mat> seamImages(count);
    for (int i = 0; i < n; ++i) {
        cv::Mat work;
        cv::resize(full[size_t(i)], work, cv::Size(), workScale, workScale, cv::INTER_LINEAR_EXACT);
        d::computeImageFeatures(orb, work, features[size_t(i)]);
        features[size_t(i)].img_idx = i;
        cv::resize(full[size_t(i)], seamImages[size_t(i)], cv::Size(), seamScale, seamScale, cv::INTER_LINEAR_EXACT);
    }

    std::vector<d::MatchesInfo> pairwise;
    d::BestOf2NearestMatcher matcher(false, 0.3f);
    matcher(features, pairwise);
    matcher.collectGarbage();

    std::vector<d::CameraParams> cameras;
    d::HomographyBasedEstimator estimator;
    if (!estimator(features, pairwise, cameras)) {
        std::fputs("camera estimate failed\n", stderr);
        return 1;
    }
    for (d::CameraParams& c : cameras) {
        // Focal lengths are in pixels, so the full-size value shrinks with the working copies.
        c.focal = a.focal * workScale;
        // The warpers used below take rotations as CV_32F.
        c.R.convertTo(c.R, CV_32F);
    }
    cv::Ptr<d::BundleAdjusterBase> adjuster = zvt_peer::rotation_adjuster();
    if (!(*adjuster)(features, pairwise, cameras)) {
        std::fputs("bundle adjustment failed\n", stderr);
        return 1;
    }
    std::vector<cv::Mat> rotations;
    // Cloned so that wave correction works on matrices of its own; the results are stored back
    // afterwards.
    for (const d::CameraParams& c : cameras) rotations.push_back(c.R.clone());
    d::waveCorrect(rotations, d::WAVE_CORRECT_HORIZ);
    for (int i = 0; i < n; ++i) cameras[size_t(i)].R = rotations[size_t(i)];

    // Seams and gains on the small copies.
    const double seamWork = seamScale / workScale;
    cv::Ptr<cv::WarperCreator> creator = cv::makePtr<cv::CylindricalWarper>();
    cv::Ptr<d::RotationWarper> seamWarper = creator->create(float(a.focal * seamScale));
    std::vector<cv::Point> corners(count);
    std::vector<cv::UMat> warpedMasks(count), warpedF(count);
    std::vector<cv::UMat> warpedImages(count);
    for (int i = 0; i < n; ++i) {
        cv::Mat_<float> k;
        cameras[size_t(i)].K().convertTo(k, CV_32F);
        // The focal lengths and the centre scale with the image; the last row of K must stay 0, 0,
        // 1.
        k(0, 0) *= float(seamWork);
        k(0, 2) *= float(seamWork);
        k(1, 1) *= float(seamWork);
        k(1, 2) *= float(seamWork);
        // Reflected borders keep black from bleeding into edge pixels. The mask below uses nearest
        // neighbour and a constant border, so it stays strictly 0 or 255 and marks the true
        // coverage.
        corners[size_t(i)] = seamWarper->warp(seamImages[size_t(i)], k, cameras[size_t(i)].R, cv::INTER_LINEAR,
                                              cv::BORDER_REFLECT, warpedImages[size_t(i)]);
        cv::Mat mask(seamImages[size_t(i)].size(), CV_8U, cv::Scalar(255));
        seamWarper->warp(mask, k, cameras[size_t(i)].R, cv::INTER_NEAREST, cv::BORDER_CONSTANT, warpedMasks[size_t(i)]);
        warpedImages[size_t(i)].convertTo(warpedF[size_t(i)], CV_32F);
    }
    cv::Ptr<d::ExposureCompensator> gains = cv::makePtr<d::GainCompensator>();
    // Must come before the seam search: gains are computed from the overlaps, and the search cuts
    // those out of the masks.
    gains->feed(corners, warpedImages, warpedMasks);
    d::GraphCutSeamFinder seams(d::GraphCutSeamFinderBase::COST_COLOR);
    // Cuts warpedMasks in place, and these masks are used again during composition.
    seams.find(warpedF, corners, warpedMasks);
    warpedImages.clear();
    warpedF.clear();

    // Full-size composition.
    cv::Ptr<d::RotationWarper> warper = creator->create(float(a.focal));
    // Brings the camera matrices from the working scale back to full size.
    const double composeWork = 1.0 / workScale;
    std::vector<cv::Point> fullCorners(count);
    std::vector<cv::Size> fullSizes(count);
    std::vector<cv::Mat_<float>> ks(count);
    for (int i = 0; i < n; ++i) {
        cameras[size_t(i)].K().convertTo(ks[size_t(i)], CV_32F);
        ks[size_t(i)](0, 0) *= float(composeWork);
        ks[size_t(i)](0, 2) *= float(composeWork);
        ks[size_t(i)](1, 1) *= float(composeWork);
        ks[size_t(i)](1, 2) *= float(composeWork);
        // Corners and sizes are gathered in a pass of their own, because the blender needs the
        // whole output rectangle before the first feed.
        const cv::Rect roi = warper->warpRoi(full[size_t(i)].size(), ks[size_t(i)], cameras[size_t(i)].R);
        fullCorners[size_t(i)] = roi.tl();
        fullSizes[size_t(i)] = roi.size();
    }
    const cv::Rect dst = d::resultRoi(fullCorners, fullSizes);
    const float blendWidth = std::sqrt(float(dst.area())) * 5 / 100.f;
    cv::Ptr<d::MultiBandBlender> blender = cv::makePtr<d::MultiBandBlender>(false);
    // The blend width is 5 percent of the square root of the output area, and the bands follow
    // from its logarithm: 4000 x 1000 gives a width of 100, log2 is about 6.64, so 6 bands.
    blender->setNumBands(int(std::ceil(std::log(blendWidth) / std::log(2.)) - 1));
    blender->prepare(dst);
    for (int i = 0; i < n; ++i) {
        cv::Mat warped, mask, warpedMask, seamMask, dilated;
        warper->warp(full[size_t(i)], ks[size_t(i)], cameras[size_t(i)].R, cv::INTER_LINEAR, cv::BORDER_REFLECT, warped);
        mask.create(full[size_t(i)].size(), CV_8U);
        mask.setTo(cv::Scalar::all(255));
        warper->warp(mask, ks[size_t(i)], cameras[size_t(i)].R, cv::INTER_NEAREST, cv::BORDER_CONSTANT, warpedMask);
        // The gain is looked up by frame index, so i must match the order in which the images were
        // fed to the compensator.
        gains->apply(i, fullCorners[size_t(i)], warped, warpedMask);
        cv::Mat warpedS;
        warped.convertTo(warpedS, CV_16S);
        // Widens the small seam mask by a pixel so that enlarging it leaves no gap between
        // neighbouring frames.
        cv::dilate(warpedMasks[size_t(i)], dilated, cv::Mat());
        cv::resize(dilated, seamMask, warpedMask.size(), 0, 0, cv::INTER_LINEAR_EXACT);
        // Limits the widened mask to pixels the frame really covers.
        cv::bitwise_and(seamMask, warpedMask, warpedMask);
        blender->feed(warpedS, warpedMask, fullCorners[size_t(i)]);
    }
    cv::Mat pano, panoMask;
    blender->blend(pano, panoMask);
    return zvt_peer::write_panorama(a, pano) ? 0 : 1;
}
