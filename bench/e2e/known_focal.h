// Camera estimate with the focal length given: rotations chained along the maximum spanning tree of
// the pairwise matches (R_to = R_from K_from^-1 H^-1 K_to), every camera at the known focal.
#ifndef ZVT_BENCH_E2E_KNOWN_FOCAL_H
#define ZVT_BENCH_E2E_KNOWN_FOCAL_H

#include <opencv2/stitching/detail/motion_estimators.hpp>
#include <opencv2/stitching/detail/util.hpp>

namespace zvt_peer {

class KnownFocalEstimator : public cv::detail::Estimator {
public:
    // focal and width of the full-size frames; the features may come from scaled copies.
    KnownFocalEstimator(double focal, int fullWidth) : focal_(focal), fullWidth_(fullWidth) {}

private:
    bool estimate(const std::vector<cv::detail::ImageFeatures>& features,
                  const std::vector<cv::detail::MatchesInfo>& pairwise,
                  std::vector<cv::detail::CameraParams>& cameras) override {
        const int n = static_cast<int>(features.size());
        cameras.assign(n, cv::detail::CameraParams());
        for (int i = 0; i < n; ++i) {
            const double scale = double(features[i].img_size.width) / fullWidth_;
            cameras[i].focal = focal_ * scale;
            cameras[i].aspect = 1;
            cameras[i].ppx = 0.5 * features[i].img_size.width;
            cameras[i].ppy = 0.5 * features[i].img_size.height;
        }
        cv::detail::Graph tree;
        std::vector<int> centers;
        cv::detail::findMaxSpanningTree(n, pairwise, tree, centers);
        if (centers.empty()) return false;
        Chain chain{n, &pairwise, &cameras};
        tree.walkBreadthFirst(centers[0], chain);
        for (cv::detail::CameraParams& c : cameras) c.R.convertTo(c.R, CV_32F);
        return true;
    }

    struct Chain {
        int n;
        const std::vector<cv::detail::MatchesInfo>* pairwise;
        std::vector<cv::detail::CameraParams>* cameras;
        void operator()(const cv::detail::GraphEdge& e) const {
            const cv::detail::MatchesInfo& m = (*pairwise)[size_t(e.from) * size_t(n) + size_t(e.to)];
            cv::Mat from = (*cameras)[size_t(e.from)].K(), to = (*cameras)[size_t(e.to)].K();
            cv::Mat h;
            m.H.convertTo(h, CV_64F);
            cv::Mat r = from.inv() * h.inv() * to;
            cv::Mat rFrom;
            (*cameras)[size_t(e.from)].R.convertTo(rFrom, CV_64F);
            (*cameras)[size_t(e.to)].R = rFrom * r;
        }
    };

    double focal_;
    int fullWidth_;
};

// Ray bundle adjustment of the rotations only: the focal length is known.
inline cv::Ptr<cv::detail::BundleAdjusterBase> rotation_adjuster() {
    cv::Ptr<cv::detail::BundleAdjusterBase> ba = cv::makePtr<cv::detail::BundleAdjusterRay>();
    ba->setConfThresh(1.0);
    ba->setRefinementMask(cv::Mat::zeros(3, 3, CV_8U));
    return ba;
}

}  // namespace zvt_peer

#endif
