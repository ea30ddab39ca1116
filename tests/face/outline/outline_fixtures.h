// Shared pieces of the outline tracker tests: images over test-owned storage, grey input
// pictures, and synthetic models whose stages, cheek map and weights a test chooses.
#ifndef ZVT_TESTS_FACE_OUTLINE_FIXTURES_H
#define ZVT_TESTS_FACE_OUTLINE_FIXTURES_H

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "face/outline/outline_internal.h"
#include "zvt_face_outline.h"

namespace fot_test {

using zvt::fot::kPoints;

// A FotImage header laid over test-owned storage, with the pixels behind it.
template <typename Pixel>
struct Img {
    std::vector<uint64_t> block;
    FotImage* im = nullptr;
    Img(int w, int h) : block((sizeof(FotImage) + sizeof(Pixel) * size_t(w) * size_t(h) + 7) / 8 + 1, 0) {
        if (sizeof(Pixel) == 1)
            setImageChar(&im, block.data(), w, h);
        else
            setImage(&im, block.data(), w, h);
    }
    Pixel* px() { return static_cast<Pixel*>(im->pData); }
    Pixel& at(int x, int y) { return px()[size_t(y) * size_t(im->i32Width) + size_t(x)]; }
};
using Img8 = Img<uint8_t>;
using Img32 = Img<int32_t>;

// A grey picture the tracker reads as 0x701.
struct Picture {
    int w, h;
    std::vector<uint8_t> px;
    Picture(int w_, int h_, uint8_t v = 0) : w(w_), h(h_), px(size_t(w_) * size_t(h_), v) {}
    uint8_t& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
    FotInputImage input(uint32_t fmt = QIMR_PAF_GRAY) {
        return FotInputImage{fmt, px.data(), w, h, w};
    }
};

// Random texture, so that every descriptor of a patch is non-zero.
inline Picture noise_picture(int w, int h, uint32_t seed) {
    Picture p(w, h);
    std::mt19937 gen(seed);
    for (auto& b : p.px) b = uint8_t(gen() >> 24);
    return p;
}

// A drawn face: a bright oval head, dark eyes, nostrils and a mouth on a mid-grey ground.
inline Picture face_picture(int w, int h, int cx, int cy, int r) {
    Picture p(w, h, 90);
    auto ellipse = [&](int ex, int ey, int rx, int ry, uint8_t v) {
        for (int y = ey - ry; y <= ey + ry; ++y)
            for (int x = ex - rx; x <= ex + rx; ++x) {
                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                const double dx = double(x - ex) / rx, dy = double(y - ey) / ry;
                if (dx * dx + dy * dy <= 1.0) p.at(x, y) = v;
            }
    };
    ellipse(cx, cy, r, r * 5 / 4, 200);
    ellipse(cx - r * 2 / 5, cy - r / 4, r / 5, r / 9, 30);
    ellipse(cx + r * 2 / 5, cy - r / 4, r / 5, r / 9, 30);
    ellipse(cx - r / 8, cy + r / 4, r / 14, r / 16, 60);
    ellipse(cx + r / 8, cy + r / 4, r / 14, r / 16, 60);
    ellipse(cx, cy + r * 3 / 5, r * 2 / 5, r / 8, 50);
    return p;
}

// A model with storage of its own: zero stages, zero weights and the built-in mean shape and
// cheek map, to be changed by the test before a tracker is made over it.
struct Model {
    std::vector<int16_t> stages;
    std::vector<float> cheek;
    std::vector<float> mean;
    std::vector<int32_t> score;
    std::vector<float> yaw;
    zvt::fot::FotModel model{};
    Model()
        : stages(size_t(zvt::fot::kStages) * zvt::fot::kStageRows * zvt::fot::kStageCols, 0),
          cheek(zvt::fot::builtin_model().cheek, zvt::fot::builtin_model().cheek + zvt::fot::kCheekCoefs),
          mean(zvt::fot::kMeanShape, zvt::fot::kMeanShape + 2 * kPoints),
          score(zvt::fot::kScoreLen, 0),
          yaw(2 * zvt::fot::kSelected, 0.0f) {
        for (int s = 0; s < zvt::fot::kStages; ++s) model.stage[s] = stage(s);
        model.cheek = cheek.data();
        model.meanShape = mean.data();
        model.scoreWeights = score.data();
        model.yawWeights = yaw.data();
    }
    Model(const Model&) = delete;
    int16_t* stage(int s) { return stages.data() + size_t(s) * zvt::fot::kStageRows * zvt::fot::kStageCols; }
    int16_t& coef(int s, int row, int feature) { return stage(s)[size_t(row) * zvt::fot::kStageCols + size_t(feature)]; }
};

inline bool all_zero(const FotOutline& o) {
    for (const auto& p : o.points)
        if (p.x || p.y) return false;
    return true;
}

}  // namespace fot_test

#endif
