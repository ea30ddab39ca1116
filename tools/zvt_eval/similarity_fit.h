// The similarity (scale, rotation, shift) that carries a panorama onto the truth, fitted to the whole
// panorama: least squares over every dense match, with the mismatches left out.
//
// A consensus fit with a tight threshold locks onto the part of a long strip that one similarity
// matches best and leaves a gentle bend all at the strip's far ends; the least-squares fit spreads
// it over the strip, so the error measures the bend and not where the consensus happened to settle.
// Mismatches are matches more than three robust sigmas (1.4826 times the median error, the cut at
// least kMinCutPx) off the fit; the fit is redone without them until the set of kept matches holds.
#ifndef ZVT_TOOLS_ZVT_EVAL_SIMILARITY_FIT_H
#define ZVT_TOOLS_ZVT_EVAL_SIMILARITY_FIT_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zvt_eval {

struct FitPoint {
    double x = 0, y = 0;
};

// x' = a x - b y + tx, y' = b x + a y + ty.
struct Similarity {
    double a = 1, b = 0, tx = 0, ty = 0;
    FitPoint apply(FitPoint p) const { return {a * p.x - b * p.y + tx, b * p.x + a * p.y + ty}; }
    double scale() const { return std::hypot(a, b); }
    double rotation_rad() const { return std::atan2(b, a); }
};

constexpr double kMinCutPx = 3.0;
constexpr int32_t kMinFitPoints = 3;

// Least squares over the pairs whose `use` entry is not 0 (all pairs when `use` is null); false
// when fewer than kMinFitPoints pairs are used or they all lie on one point.
inline bool least_squares_similarity(const std::vector<FitPoint>& p, const std::vector<FitPoint>& t,
                                     const std::vector<uint8_t>* use, Similarity* out) {
    if (p.size() != t.size() || (use && use->size() != p.size())) return false;
    double n = 0, mpx = 0, mpy = 0, mtx = 0, mty = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (use && !(*use)[i]) continue;
        n += 1, mpx += p[i].x, mpy += p[i].y, mtx += t[i].x, mty += t[i].y;
    }
    if (n < kMinFitPoints) return false;
    mpx /= n, mpy /= n, mtx /= n, mty /= n;
    double sa = 0, sb = 0, sd = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (use && !(*use)[i]) continue;
        const double px = p[i].x - mpx, py = p[i].y - mpy, qx = t[i].x - mtx, qy = t[i].y - mty;
        sa += px * qx + py * qy;
        sb += px * qy - py * qx;
        sd += px * px + py * py;
    }
    if (!(sd > 1e-9)) return false;
    Similarity s;
    s.a = sa / sd;
    s.b = sb / sd;
    s.tx = mtx - (s.a * mpx - s.b * mpy);
    s.ty = mty - (s.b * mpx + s.a * mpy);
    *out = s;
    return true;
}

inline double fit_error(const Similarity& s, FitPoint p, FitPoint t) {
    const FitPoint q = s.apply(p);
    return std::hypot(q.x - t.x, q.y - t.y);
}

// The whole panorama's similarity; `kept` (optional) marks the matches the final fit used.
inline bool whole_similarity(const std::vector<FitPoint>& p, const std::vector<FitPoint>& t, Similarity* out,
                             std::vector<uint8_t>* kept = nullptr) {
    Similarity s;
    if (!least_squares_similarity(p, t, nullptr, &s)) return false;
    std::vector<uint8_t> use(p.size(), 1), next(p.size());
    std::vector<double> err(p.size()), sorted;
    for (int32_t round = 0; round < 30; ++round) {
        for (size_t i = 0; i < p.size(); ++i) err[i] = fit_error(s, p[i], t[i]);
        sorted = err;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
        const double cut = std::max(kMinCutPx, 3 * 1.4826 * sorted[sorted.size() / 2]);
        for (size_t i = 0; i < p.size(); ++i) next[i] = err[i] <= cut;
        if (next == use) break;
        Similarity refit;
        if (!least_squares_similarity(p, t, &next, &refit)) break;
        use = next;
        s = refit;
    }
    *out = s;
    if (kept) *kept = use;
    return true;
}

}  // namespace zvt_eval

#endif
