// Scores of a panorama against the cylinder the sweep was rendered from.
//
// 1. A similarity (scale, rotation, shift) from the panorama to the truth image, first from binary
//    feature matches (ORB, RANSAC), then refitted on dense patch matches: a 25x25 patch every 24
//    truth pixels of the panorama warped by the first fit, found again in the truth within +-20 px
//    (at half resolution first, then within +-3 px at full resolution; normalised correlation >= 0.7
//    and >= 0.8, sub-pixel peak). The refit is the whole panorama's least-squares similarity with
//    the mismatches left out (similarity_fit.h), and the matches are found once more around it.
//    The geometric error is the distance, in truth pixels, between each match and that similarity:
//    p50 and p95 over all matches.
// 2. Luma PSNR and SSIM (11x11 Gaussian window, sigma 1.5) of the warped panorama inside its crop
//    (the panorama rectangle mapped into the truth, 3 px in from its edge; 8 px for SSIM).
// 3. Coverage: truth area inside the crop that some frame saw and the panorama fills (pure black
//    (0, 0, 0) pixels count as holes), over the largest axis-parallel rectangle inside the union of
//    the true frame footprints (in a closed turn, per turn, each place counted once).
// 4. Seams: where the panorama's source frame changes, taken as the line halfway between the true
//    centres of consecutive key frames (the PNG frames), across the whole crop. On each seam line,
//    row by row: the luma step (mean of 4 px after minus 4 px before the line) of the panorama minus
//    that of the truth, absolute, averaged; and the excess gradient (Sobel magnitude of the panorama
//    minus the truth's) averaged over the 5 px band on the line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/photo_sweep.h"
#include "tools/zvt_eval/similarity_fit.h"
#include "tools/zvt_eval/zvt_eval.h"

namespace zvt_eval {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr int32_t kPatchHalf = 12;
constexpr int32_t kSearch = 10;
constexpr int32_t kGrid = 24;
constexpr int32_t kCell = 4;  // footprint grid, truth pixels

struct Layout {
    const Truth& t;
    // Image column/row of the truth for along/across indices.
    int32_t cols() const { return t.vertical ? t.acrossN : t.alongN; }
    int32_t rows() const { return t.vertical ? t.alongN : t.acrossN; }
    void ray(double col, double row, double d[3]) const {
        const double along = t.along0 + (t.vertical ? row : col);
        const double across = t.across0 + (t.vertical ? col : row);
        const double a = along / t.focal;
        if (t.vertical) {
            d[0] = across, d[1] = t.focal * std::sin(a), d[2] = -t.focal * std::cos(a);
        } else {
            d[0] = t.focal * std::sin(a), d[1] = across, d[2] = -t.focal * std::cos(a);
        }
    }
};

cv::Mat render_truth(const Truth& t, const zvt_test::PhotoSweep& scene) {
    const Layout L{t};
    cv::Mat T(L.rows(), L.cols(), CV_32F);
    cv::parallel_for_(cv::Range(0, T.rows), [&](const cv::Range& r) {
        for (int32_t y = r.start; y < r.end; ++y) {
            float* row = T.ptr<float>(y);
            for (int32_t x = 0; x < T.cols; ++x) {
                double d[3];
                L.ray(x, y, d);
                row[x] = float(scene.sample_ray(d, 0));
            }
        }
    });
    return T;
}

cv::Mat luma_of(const cv::Mat& bgr) {
    cv::Mat y(bgr.rows, bgr.cols, CV_32F);
    for (int32_t j = 0; j < bgr.rows; ++j) {
        const uint8_t* p = bgr.ptr<uint8_t>(j);
        float* o = y.ptr<float>(j);
        for (int32_t i = 0; i < bgr.cols; ++i)
            o[i] = float(0.114 * p[3 * i] + 0.587 * p[3 * i + 1] + 0.299 * p[3 * i + 2]);
    }
    return y;
}

cv::Mat to8(const cv::Mat& f) {
    cv::Mat o;
    f.convertTo(o, CV_8U);
    return o;
}

// Panorama -> truth similarity from binary features; empty when none fits.
cv::Mat feature_fit(const cv::Mat& P8, const cv::Mat& T8) {
    cv::Ptr<cv::ORB> orb = cv::ORB::create(12000, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 10);
    std::vector<cv::KeyPoint> kp, kt;
    cv::Mat dp, dt;
    orb->detectAndCompute(P8, cv::noArray(), kp, dp);
    orb->detectAndCompute(T8, cv::noArray(), kt, dt);
    if (kp.size() < 10 || kt.size() < 10) return {};
    cv::BFMatcher bf(cv::NORM_HAMMING);
    std::vector<std::vector<cv::DMatch>> knn;
    bf.knnMatch(dp, dt, knn, 2);
    std::vector<cv::Point2f> a, b;
    for (const auto& m : knn)
        if (m.size() == 2 && m[0].distance < 0.8f * m[1].distance) {
            a.push_back(kp[size_t(m[0].queryIdx)].pt);
            b.push_back(kt[size_t(m[0].trainIdx)].pt);
        }
    if (a.size() < 10) return {};
    std::vector<uchar> inl;
    cv::Mat S = cv::estimateAffinePartial2D(a, b, inl, cv::RANSAC, 4.0, 20000, 0.999, 10);
    if (S.empty() || cv::countNonZero(inl) < 10) return {};
    return S;
}

cv::Point2d apply(const cv::Mat& S, cv::Point2d p) {
    return {S.at<double>(0, 0) * p.x + S.at<double>(0, 1) * p.y + S.at<double>(0, 2),
            S.at<double>(1, 0) * p.x + S.at<double>(1, 1) * p.y + S.at<double>(1, 2)};
}

void warp(const cv::Mat& P, const cv::Mat& S, cv::Size size, cv::Mat* Pw, cv::Mat* mask) {
    cv::warpAffine(P, *Pw, S, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    cv::Mat ones(P.size(), CV_8U, cv::Scalar(255));
    cv::warpAffine(ones, *mask, S, size, cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
}

double parabola(float l, float c, float r) {
    const double den = double(l) - 2.0 * c + r;
    return std::fabs(den) < 1e-9 ? 0.0 : std::clamp(0.5 * (double(l) - r) / den, -0.5, 0.5);
}

struct Dense {
    std::vector<cv::Point2f> p, t;
    int32_t tried = 0;
};

// Best normalised correlation of `templ` inside `area`: false when weak or on the area's edge.
bool find_patch(const cv::Mat& area, const cv::Mat& templ, double minScore, cv::Point2d* at) {
    cv::Mat res;
    cv::matchTemplate(area, templ, res, cv::TM_CCOEFF_NORMED);
    double best;
    cv::Point m;
    cv::minMaxLoc(res, nullptr, &best, nullptr, &m);
    if (best < minScore || m.x == 0 || m.y == 0 || m.x == res.cols - 1 || m.y == res.rows - 1) return false;
    const double sx = parabola(res.at<float>(m.y, m.x - 1), res.at<float>(m.y, m.x), res.at<float>(m.y, m.x + 1));
    const double sy = parabola(res.at<float>(m.y - 1, m.x), res.at<float>(m.y, m.x), res.at<float>(m.y + 1, m.x));
    *at = cv::Point2d(m.x + sx, m.y + sy);
    return true;
}

// Patches of the panorama warped by S, found in the truth: first at half resolution within
// +-2 kSearch full pixels, then at full resolution within +-3 px of that.
Dense dense_matches(const cv::Mat& P, const cv::Mat& T, const cv::Mat& S) {
    cv::Mat Pw, mask;
    warp(P, S, T.size(), &Pw, &mask);
    cv::Mat eroded;
    cv::erode(mask, eroded, cv::Mat(), cv::Point(-1, -1), 2 * kPatchHalf + 2);
    cv::Mat Pw2, T2;
    cv::resize(Pw, Pw2, cv::Size(Pw.cols / 2, Pw.rows / 2), 0, 0, cv::INTER_AREA);
    cv::resize(T, T2, cv::Size(T.cols / 2, T.rows / 2), 0, 0, cv::INTER_AREA);
    cv::Mat Si;
    cv::invertAffineTransform(S, Si);
    constexpr int32_t kFine = 3;
    const int32_t m = 2 * (kPatchHalf + kSearch) + 2;
    std::vector<cv::Point> grid;
    for (int32_t y = m; y + m < T.rows; y += kGrid)
        for (int32_t x = m; x + m < T.cols; x += kGrid)
            if (eroded.at<uint8_t>(y, x)) grid.emplace_back(x, y);
    std::vector<int8_t> ok(grid.size(), 0);
    std::vector<cv::Point2f> found(grid.size());
    const int32_t side = 2 * kPatchHalf + 1;
    cv::parallel_for_(cv::Range(0, int(grid.size())), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            const cv::Point g = grid[size_t(i)];
            const cv::Rect pr(g.x - kPatchHalf, g.y - kPatchHalf, side, side);
            cv::Scalar mean, sd;
            cv::meanStdDev(Pw(pr), mean, sd);
            if (sd[0] < 4.0) continue;  // flat: no position to find
            ok[size_t(i)] = -1;         // tried
            const cv::Point h(g.x / 2, g.y / 2);
            const cv::Rect hr(h.x - kPatchHalf, h.y - kPatchHalf, side, side);
            cv::Point2d c;
            if (!find_patch(T2(cv::Rect(hr.x - kSearch, hr.y - kSearch, side + 2 * kSearch, side + 2 * kSearch)),
                            Pw2(hr), 0.7, &c))
                continue;
            const int32_t ex = g.x + int32_t(std::lround(2 * (c.x - kSearch) + 2 * h.x - g.x));
            const int32_t ey = g.y + int32_t(std::lround(2 * (c.y - kSearch) + 2 * h.y - g.y));
            const cv::Rect fr(ex - kPatchHalf - kFine, ey - kPatchHalf - kFine, side + 2 * kFine, side + 2 * kFine);
            if (fr.x < 0 || fr.y < 0 || fr.x + fr.width > T.cols || fr.y + fr.height > T.rows) continue;
            cv::Point2d f;
            if (!find_patch(T(fr), Pw(pr), 0.8, &f)) continue;
            found[size_t(i)] = cv::Point2f(float(fr.x + f.x + kPatchHalf), float(fr.y + f.y + kPatchHalf));
            ok[size_t(i)] = 1;
        }
    });
    Dense d;
    for (size_t i = 0; i < grid.size(); ++i) {
        if (ok[i] != 0) ++d.tried;
        if (ok[i] != 1) continue;
        d.p.push_back(cv::Point2f(apply(Si, cv::Point2d(grid[i]))));
        d.t.push_back(found[i]);
    }
    return d;
}

// The whole panorama's similarity (panorama -> truth) from its dense matches.
bool whole_fit(const Dense& d, cv::Mat* S) {
    std::vector<FitPoint> p(d.p.size()), t(d.t.size());
    for (size_t i = 0; i < d.p.size(); ++i) {
        p[i] = {d.p[i].x, d.p[i].y};
        t[i] = {d.t[i].x, d.t[i].y};
    }
    Similarity g;
    if (!whole_similarity(p, t, &g)) return false;
    *S = (cv::Mat_<double>(2, 3) << g.a, -g.b, g.tx, g.b, g.a, g.ty);
    return true;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double pos = q * double(v.size() - 1);
    const size_t lo = size_t(pos);
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - double(lo));
}

double ssim_mean(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    cv::Mat a64, b64;
    a.convertTo(a64, CV_64F);
    b.convertTo(b64, CV_64F);
    auto blur = [](const cv::Mat& m) {
        cv::Mat o;
        cv::GaussianBlur(m, o, cv::Size(11, 11), 1.5);
        return o;
    };
    const cv::Mat ma = blur(a64), mb = blur(b64);
    const cv::Mat saa = blur(a64.mul(a64)) - ma.mul(ma);
    const cv::Mat sbb = blur(b64.mul(b64)) - mb.mul(mb);
    const cv::Mat sab = blur(a64.mul(b64)) - ma.mul(mb);
    double sum = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < a.rows; ++y)
        for (int32_t x = 0; x < a.cols; ++x) {
            if (!mask.at<uint8_t>(y, x)) continue;
            const double mu1 = ma.at<double>(y, x), mu2 = mb.at<double>(y, x);
            const double s = ((2 * mu1 * mu2 + c1) * (2 * sab.at<double>(y, x) + c2)) /
                             ((mu1 * mu1 + mu2 * mu2 + c1) * (saa.at<double>(y, x) + sbb.at<double>(y, x) + c2));
            sum += s;
            ++n;
        }
    return n ? sum / double(n) : 0;
}

// Largest rectangle of ones in a binary grid (cells), by the histogram of runs.
int64_t largest_rectangle(const std::vector<uint8_t>& g, int32_t w, int32_t h) {
    std::vector<int32_t> height(size_t(w), 0);
    int64_t best = 0;
    std::vector<int32_t> stack;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) height[size_t(x)] = g[size_t(y) * w + x] ? height[size_t(x)] + 1 : 0;
        stack.clear();
        for (int32_t x = 0; x <= w; ++x) {
            const int32_t cur = x < w ? height[size_t(x)] : 0;
            while (!stack.empty() && height[size_t(stack.back())] >= cur) {
                const int32_t hh = height[size_t(stack.back())];
                stack.pop_back();
                const int32_t left = stack.empty() ? 0 : stack.back() + 1;
                best = std::max<int64_t>(best, int64_t(hh) * (x - left));
            }
            if (x < w) stack.push_back(x);
        }
    }
    return best;
}

double coverage(const Truth& t, const cv::Mat& cropMask) {
    const Layout L{t};
    // Cells along x across, row-major by across (along is the row's direction).
    const double period = 2 * kPi * t.focal;
    const int32_t na = t.closed ? int32_t(std::floor(period / kCell)) : (t.alongN + kCell - 1) / kCell;
    const int32_t nc = (t.acrossN + kCell - 1) / kCell;
    std::vector<uint8_t> seen(size_t(na) * nc, 0), crop(size_t(na) * nc, 0);
    std::vector<zvt_test::Rotation> rs;
    for (const FramePose& p : t.frames) rs.push_back(zvt_test::camera_rotation(p.yaw, p.pitch, p.roll));
    const double cx = (t.width - 1) / 2.0, cy = (t.height - 1) / 2.0;
    const int32_t fullA = (t.alongN + kCell - 1) / kCell;
    cv::parallel_for_(cv::Range(0, nc), [&](const cv::Range& r) {
        for (int32_t c = r.start; c < r.end; ++c)
            for (int32_t a = 0; a < fullA; ++a) {
                const double ai = a * kCell + kCell / 2.0, ci = c * kCell + kCell / 2.0;
                if (ai >= t.alongN || ci >= t.acrossN) continue;
                const double col = t.vertical ? ci : ai, row = t.vertical ? ai : ci;
                int32_t cell = a;
                if (t.closed) {
                    const double along = t.along0 + ai;
                    double m = std::fmod(along - t.along0, period);
                    if (m < 0) m += period;
                    cell = std::min(na - 1, int32_t(m / kCell));
                }
                const size_t idx = size_t(c) * na + cell;
                if (cropMask.at<uint8_t>(int32_t(row), int32_t(col))) crop[idx] = 1;
                if (seen[idx]) continue;
                double d[3];
                L.ray(col, row, d);
                for (const zvt_test::Rotation& R : rs) {
                    // Camera ray: R^T d.
                    const double x = R.m[0] * d[0] + R.m[3] * d[1] + R.m[6] * d[2];
                    const double y = R.m[1] * d[0] + R.m[4] * d[1] + R.m[7] * d[2];
                    const double z = R.m[2] * d[0] + R.m[5] * d[1] + R.m[8] * d[2];
                    if (z >= -1e-9) continue;
                    const double u = cx + t.focal * x / -z, v = cy + t.focal * y / -z;
                    if (u >= 0 && v >= 0 && u <= t.width - 1 && v <= t.height - 1) {
                        seen[idx] = 1;
                        break;
                    }
                }
            }
    });
    // Rows of cells run along the sweep: the grid is na wide, nc high.
    int64_t best = largest_rectangle(seen, na, nc);
    if (t.closed) {
        int32_t run = 0, bestRun = 0;
        for (int32_t c = 0; c < nc; ++c) {
            bool all = true;
            for (int32_t a = 0; a < na && all; ++a) all = seen[size_t(c) * na + a] != 0;
            run = all ? run + 1 : 0;
            bestRun = std::max(bestRun, run);
        }
        best = std::max<int64_t>(best, int64_t(bestRun) * na);
    }
    int64_t inside = 0;
    for (size_t i = 0; i < seen.size(); ++i) inside += seen[i] && crop[i];
    return best > 0 ? double(inside) / double(best) : 0;
}

struct SeamLine {
    double along;  // truth along index of the line
};

std::vector<SeamLine> seam_lines(const Truth& t) {
    std::vector<double> centres;
    for (const FramePose& p : t.frames)
        if (p.key >= 0) centres.push_back(t.focal * (t.vertical ? p.pitch : p.yaw) * kDeg);
    std::sort(centres.begin(), centres.end());
    std::vector<double> at;
    for (size_t i = 0; i + 1 < centres.size(); ++i) at.push_back((centres[i] + centres[i + 1]) / 2);
    const double period = 2 * kPi * t.focal;
    if (t.closed && centres.size() > 1) {
        // The last key frame meets the first one a turn later; the truth image holds more than a
        // turn, so every seam may appear again one turn on.
        at.push_back((centres.back() + centres.front() + period) / 2);
        const size_t n = at.size();
        for (size_t i = 0; i < n; ++i) {
            at.push_back(at[i] + period);
            at.push_back(at[i] - period);
        }
    }
    std::vector<SeamLine> inside;
    for (double a : at) {
        const double i = a - t.along0;
        if (i >= 8 && i < t.alongN - 8) inside.push_back({i});
    }
    return inside;
}

}  // namespace

Scores score_panorama(const std::string& dir, const std::string& panorama, const std::string& label,
                      const std::string& seamPng, int32_t seamWidth) {
    Scores s;
    s.label = label;
    Truth t;
    std::string error;
    if (!read_truth(dir + "/truth.txt", &t, &error)) {
        s.note = error;
        return s;
    }
    s.sweep = t.sweep;
    zvt_test::Photo photo;
    if (!zvt_test::decode_photo(t.photo, &photo, &error)) {
        s.note = error;
        return s;
    }
    const cv::Mat colour = cv::imread(panorama, cv::IMREAD_COLOR);
    if (colour.empty()) {
        s.note = panorama + ": cannot read the picture";
        return s;
    }
    s.panoW = colour.cols;
    s.panoH = colour.rows;
    const zvt_test::PhotoSweep scene(scene_options(t, photo));
    const cv::Mat T = render_truth(t, scene);
    const cv::Mat P = luma_of(colour);

    cv::Mat S = feature_fit(to8(P), to8(T));
    if (S.empty()) {
        s.note = "no similarity fits the panorama to the truth";
        return s;
    }
    Dense d = dense_matches(P, T, S);
    if (d.p.size() < 12) {
        s.note = "too few dense matches";
        return s;
    }
    cv::Mat S2;
    if (!whole_fit(d, &S2)) {
        s.note = "the dense matches fit no similarity";
        return s;
    }
    // One more round from the whole panorama's fit: patches that were more than the search away
    // from the features' fit (the far ends of a bent strip) come in.
    {
        Dense again = dense_matches(P, T, S2);
        cv::Mat S3;
        if (again.p.size() >= 12 && whole_fit(again, &S3)) {
            d = std::move(again);
            S2 = S3;
        }
    }
    s.ok = true;
    s.scale = std::hypot(S2.at<double>(0, 0), S2.at<double>(1, 0));
    s.rotationDeg = std::atan2(S2.at<double>(1, 0), S2.at<double>(0, 0)) / kDeg;
    s.shiftX = S2.at<double>(0, 2);
    s.shiftY = S2.at<double>(1, 2);
    std::vector<double> err;
    for (size_t i = 0; i < d.p.size(); ++i) {
        const cv::Point2d q = apply(S2, cv::Point2d(d.p[i]));
        err.push_back(std::hypot(q.x - d.t[i].x, q.y - d.t[i].y));
    }
    if (const char* dump = std::getenv("ZVT_EVAL_MATCHES")) {
        // Every dense match and its error, for looking into a score.
        if (FILE* f = fopen(dump, "w")) {
            fprintf(f, "panorama_x,panorama_y,truth_x,truth_y,error_px\n");
            for (size_t i = 0; i < d.p.size(); ++i)
                fprintf(f, "%.2f,%.2f,%.2f,%.2f,%.3f\n", d.p[i].x, d.p[i].y, d.t[i].x, d.t[i].y, err[i]);
            fclose(f);
        }
    }
    s.matches = int32_t(err.size());
    s.matchedFraction = d.tried ? double(err.size()) / d.tried : 0;
    s.p50 = percentile(err, 0.5);
    s.p95 = percentile(err, 0.95);

    cv::Mat Pw, mask;
    warp(P, S2, T.size(), &Pw, &mask);
    cv::Mat crop3, crop8;
    cv::erode(mask, crop3, cv::Mat(), cv::Point(-1, -1), 3);
    cv::erode(mask, crop8, cv::Mat(), cv::Point(-1, -1), 8);
    double se = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < T.rows; ++y)
        for (int32_t x = 0; x < T.cols; ++x)
            if (crop3.at<uint8_t>(y, x)) {
                const double e = double(Pw.at<float>(y, x)) - T.at<float>(y, x);
                se += e * e;
                ++n;
            }
    s.psnr = n ? 10 * std::log10(255.0 * 255.0 / std::max(se / double(n), 1e-10)) : 0;
    s.ssim = ssim_mean(Pw, T, crop8);
    // Holes: pure black pixels of the picture, left out of the coverage.
    cv::Mat filled;
    {
        cv::Mat black;
        cv::inRange(colour, cv::Scalar(0, 0, 0), cv::Scalar(0, 0, 0), black);
        s.holes = double(cv::countNonZero(black)) / double(colour.total());
        cv::Mat content = 255 - black, warped;
        cv::warpAffine(content, warped, S2, T.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
        cv::bitwise_and(mask, warped, filled);
    }
    s.coverage = coverage(t, filled);

    // Seams, row by row (column by column in a height sweep) across the crop.
    cv::Mat gp, gt;
    {
        cv::Mat dx, dy;
        cv::Sobel(Pw, dx, CV_32F, 1, 0, 3, 1.0 / 8);
        cv::Sobel(Pw, dy, CV_32F, 0, 1, 3, 1.0 / 8);
        cv::magnitude(dx, dy, gp);
        cv::Sobel(T, dx, CV_32F, 1, 0, 3, 1.0 / 8);
        cv::Sobel(T, dy, CV_32F, 0, 1, 3, 1.0 / 8);
        cv::magnitude(dx, dy, gt);
    }
    const std::vector<SeamLine> lines = seam_lines(t);
    double stepSum = 0, gradSum = 0;
    int64_t stepN = 0, gradN = 0;
    std::vector<SeamLine> used;
    for (const SeamLine& line : lines) {
        const int32_t a = int32_t(std::lround(line.along));
        int64_t rowsHere = 0;
        const int32_t acrossN = t.vertical ? T.cols : T.rows;
        for (int32_t c = 0; c < acrossN; ++c) {
            auto at = [&](const cv::Mat& m, int32_t da) -> float {
                return t.vertical ? m.at<float>(a + da, c) : m.at<float>(c, a + da);
            };
            auto in = [&](int32_t da) {
                return (t.vertical ? crop3.at<uint8_t>(a + da, c) : crop3.at<uint8_t>(c, a + da)) != 0;
            };
            if (!in(-5) || !in(5)) continue;
            double pb = 0, pa = 0, tb = 0, ta = 0;
            for (int32_t k = 1; k <= 4; ++k) {
                pa += at(Pw, k), pb += at(Pw, -k), ta += at(T, k), tb += at(T, -k);
            }
            stepSum += std::fabs((pa - pb) / 4 - (ta - tb) / 4);
            ++stepN;
            for (int32_t k = -2; k <= 2; ++k) {
                gradSum += double(at(gp, k)) - at(gt, k);
                ++gradN;
            }
            ++rowsHere;
        }
        if (rowsHere >= 20) used.push_back(line);
    }
    s.seams = int32_t(used.size());
    s.seamStep = stepN ? stepSum / double(stepN) : 0;
    s.seamGradient = gradN ? gradSum / double(gradN) : 0;
    if (s.matchedFraction < 0.5) s.note = "under half the patches matched";

    if (!seamPng.empty()) {
        cv::Mat out = colour.clone();
        cv::Mat Si;
        cv::invertAffineTransform(S2, Si);
        const int32_t thick = std::max(1, int32_t(std::lround(2.0 / s.scale)));
        for (const SeamLine& line : used) {
            const int32_t acrossN = t.vertical ? T.cols : T.rows;
            bool have = false;
            cv::Point2d last;
            for (int32_t c = 0; c < acrossN; c += 4) {
                const cv::Point2d q = t.vertical ? cv::Point2d(c, line.along) : cv::Point2d(line.along, c);
                const bool in = crop3.at<uint8_t>(int32_t(q.y), int32_t(q.x)) != 0;
                const cv::Point2d p = apply(Si, q);
                if (in && have) cv::line(out, last, p, cv::Scalar(40, 40, 255), thick, cv::LINE_AA);
                have = in;
                last = p;
            }
        }
        if (seamWidth > 0 && out.cols > seamWidth) {
            cv::Mat small;
            cv::resize(out, small, cv::Size(seamWidth, std::max(1, int32_t(std::lround(double(out.rows) * seamWidth / out.cols)))),
                       0, 0, cv::INTER_AREA);
            out = small;
        }
        if (!cv::imwrite(seamPng, out)) s.note = seamPng + ": cannot write";
    }
    return s;
}

bool write_truth_picture(const std::string& dir, const std::string& png, std::string* error) {
    Truth t;
    if (!read_truth(dir + "/truth.txt", &t, error)) return false;
    zvt_test::Photo photo;
    if (!zvt_test::decode_photo(t.photo, &photo, error)) return false;
    const zvt_test::PhotoSweep scene(scene_options(t, photo));
    const cv::Mat T = render_truth(t, scene);
    // The first frame's centre, less than half a frame each way (inside its footprint).
    const double F = t.focal;
    const FramePose& p = t.frames.front();
    const double along = F * (t.vertical ? p.pitch : p.yaw) * kDeg - t.along0;
    const double across = -t.across0;
    const int32_t ha = int32_t((t.vertical ? t.height : t.width) * 0.4), hc = int32_t((t.vertical ? t.width : t.height) * 0.4);
    const cv::Rect r = (t.vertical ? cv::Rect(int32_t(across) - hc, int32_t(along) - ha, 2 * hc, 2 * ha)
                                   : cv::Rect(int32_t(along) - ha, int32_t(across) - hc, 2 * ha, 2 * hc)) &
                       cv::Rect(0, 0, T.cols, T.rows);
    if (r.width < 16 || r.height < 16) {
        *error = dir + "/truth.txt: the first frame lies outside the truth image";
        return false;
    }
    if (!cv::imwrite(png, to8(T(r)))) {
        *error = png + ": cannot write";
        return false;
    }
    return true;
}

std::string markdown_header() {
    return "| stitcher | sweep | panorama | scale | p50 px | p95 px | PSNR dB | SSIM | coverage | holes | seams | "
           "seam step | seam gradient | note |\n"
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
}

std::string markdown_row(const Scores& s) {
    char buf[1024];
    if (!s.ok) {
        snprintf(buf, sizeof buf, "| %s | %s | %dx%d | - | - | - | - | - | - | - | - | - | - | %s |\n", s.label.c_str(),
                 s.sweep.c_str(), s.panoW, s.panoH, s.note.c_str());
        return buf;
    }
    snprintf(buf, sizeof buf,
             "| %s | %s | %dx%d | %.3f | %.2f | %.2f | %.2f | %.3f | %.3f | %.1f %% | %d | %.2f | %.2f | %s |\n",
             s.label.c_str(), s.sweep.c_str(), s.panoW, s.panoH, s.scale, s.p50, s.p95, s.psnr, s.ssim, s.coverage,
             100 * s.holes, s.seams, s.seamStep, s.seamGradient, s.note.c_str());
    return buf;
}

std::string csv_header() {
    return "stitcher,sweep,width,height,ok,scale,rotation_deg,shift_x,shift_y,matches,matched_fraction,p50_px,p95_px,"
           "psnr_db,ssim,coverage,holes,seams,seam_step,seam_gradient,note\n";
}

std::string csv_row(const Scores& s) {
    std::string note = s.note;
    for (char& c : note)
        if (c == ',' || c == '"' || c == '\n') c = ' ';
    char buf[1024];
    snprintf(buf, sizeof buf, "%s,%s,%d,%d,%d,%.6f,%.4f,%.2f,%.2f,%d,%.4f,%.4f,%.4f,%.4f,%.5f,%.5f,%.5f,%d,%.4f,%.4f,%s\n",
             s.label.c_str(), s.sweep.c_str(), s.panoW, s.panoH, s.ok ? 1 : 0, s.scale, s.rotationDeg, s.shiftX,
             s.shiftY, s.matches, s.matchedFraction, s.p50, s.p95, s.psnr, s.ssim, s.coverage, s.holes, s.seams,
             s.seamStep, s.seamGradient, note.c_str());
    return buf;
}

}  // namespace zvt_eval
