// Pair-match fixtures: a context with records and frame infos whose captures carry grey pyramids
// the tests fill level by level, scenes of textured patches with one FAST corner each, and photo
// frames at known rotations.
#ifndef ZVT_TESTS_STITCHENGINE_ZVT_PAIR_MATCH_FIXTURE_H
#define ZVT_TESTS_STITCHENGINE_ZVT_PAIR_MATCH_FIXTURE_H

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "support/photo_sweep.h"
#include "zvt_face_detect.h"
#include "zvt_registration.h"

namespace zvt_test {

struct GreyPlane {
    int32_t width = 0, height = 0, pitch = 0;
    std::vector<uint8_t> px;
    GreyPlane() = default;
    GreyPlane(int32_t w, int32_t h, uint8_t fill, int32_t pad = 0)
        : width(w), height(h), pitch(w + pad), px(size_t(w + pad) * h, fill) {}
    uint8_t& at(int32_t x, int32_t y) { return px[size_t(y) * pitch + x]; }
    uint8_t at(int32_t x, int32_t y) const { return px[size_t(y) * pitch + x]; }
};

inline QimrImage view_of(GreyPlane& g) {
    QimrImage q{};
    q.u32PixelFormat = QIMR_PAF_GRAY;
    q.i32Width = g.width;
    q.i32Height = g.height;
    q.ppu8Plane[0] = g.px.data();
    q.pi32Pitch[0] = g.pitch;
    return q;
}

// A context of `captures` records with pyramids of `levels` level pointers, all null until set.
struct PairContext {
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::vector<DRML_FrameRecord> recs = std::vector<DRML_FrameRecord>(DRML_MAX_CAPTURES);
    std::vector<DRML_FrameInfo> infos = std::vector<DRML_FrameInfo>(DRML_MAX_CAPTURES);
    std::vector<std::array<QimrImage*, 8>> pyramids = std::vector<std::array<QimrImage*, 8>>(DRML_MAX_CAPTURES);
    std::vector<std::array<QimrImage, 8>> images = std::vector<std::array<QimrImage, 8>>(DRML_MAX_CAPTURES);
    std::vector<std::array<GreyPlane, 8>> planes = std::vector<std::array<GreyPlane, 8>>(DRML_MAX_CAPTURES);

    explicit PairContext(int32_t levels, double focal = 1000.0) {
        for (int k = 0; k < DRML_MAX_CAPTURES; ++k) {
            pyramids[k].fill(nullptr);
            recs[k].pPyramid = pyramids[k].data();
            for (int32_t& l : recs[k].ai32LinkIds) l = -1;
            YRN_MTMMatrixIdentity(&recs[k].mInputRotation);
            YRN_MTMMatrixIdentity(&infos[k].mInputRotation);
            for (auto& R : recs[k].amRelativeRotation) YRN_MTMMatrixIdentity(&R);
        }
        ctx->pRecords = recs.data();
        ctx->pFrameInfos = infos.data();
        ctx->i32PyramidLevels = levels;
        ctx->i32FeatureLevel = 2;
        ctx->fFocalLength = focal;
        ctx->i32FirstDeviationLimit = 120;
        ctx->i32SecondDeviationLimit = 100;
        ctx->targetRings.i32RingCount = 5;
        ctx->targetRings.i32MiddleRing = 2;
        ctx->nMaxImageCount = DRML_MAX_CAPTURES;
    }
    ~PairContext() {
        if (ctx->pFeatureObject) GAT_ReleaseORB(&ctx->pFeatureObject);
    }
    // Capture k's level l holds g; the record's frame size is level 0's.
    void set_level(int k, int l, GreyPlane g) {
        planes[k][l] = std::move(g);
        images[k][l] = view_of(planes[k][l]);
        pyramids[k][l] = &images[k][l];
        recs[k].ai32FrameSize[0] = recs[k].ai32FrameSize[2] = planes[k][l].width << l;
        recs[k].ai32FrameSize[1] = recs[k].ai32FrameSize[3] = planes[k][l].height << l;
    }
    void set_rotation(int k, const Rotation& r) {
        std::memcpy(recs[k].mInputRotation.m, r.m, sizeof r.m);
        std::memcpy(infos[k].mInputRotation.m, r.m, sizeof r.m);
    }
    DRML_Context* get() { return ctx.get(); }
};

// A flat scene with patches of faint texture, each holding one bright dot: FAST at threshold 10
// finds exactly the dots, and every patch has its own ORB and BRIEF descriptor.
struct PatchScene {
    static constexpr int kHalf = 12;  // patch of 25 x 25 around the dot
    std::vector<GreyPlane> patches;
    explicit PatchScene(int count, uint32_t seed = 7) {
        std::mt19937 rng(seed);
        for (int i = 0; i < count; ++i) {
            GreyPlane p(2 * kHalf + 1, 2 * kHalf + 1, 0);
            // Blocks of 3 x 3 pixels between 100 and 107: under the threshold of 10 everywhere.
            for (int by = 0; by < p.height; by += 3)
                for (int bx = 0; bx < p.width; bx += 3) {
                    const uint8_t v = uint8_t(100 + rng() % 8);
                    for (int y = by; y < std::min(by + 3, p.height); ++y)
                        for (int x = bx; x < std::min(bx + 3, p.width); ++x) p.at(x, y) = v;
                }
            p.at(kHalf, kHalf) = 230;
            patches.push_back(std::move(p));
        }
    }
    // Pastes patch i with its dot at (x, y).
    void paste(GreyPlane& g, int i, int x, int y) const {
        const GreyPlane& p = patches[size_t(i)];
        for (int yy = 0; yy < p.height; ++yy)
            for (int xx = 0; xx < p.width; ++xx) g.at(x - kHalf + xx, y - kHalf + yy) = p.at(xx, yy);
    }
};

inline GreyPlane flat_plane(int w, int h) { return GreyPlane(w, h, 104); }

// A face result of up to 8 faces (right and bottom as the detector gives them).
struct Faces {
    std::vector<HVX_FaceRect> rects;
    std::vector<int32_t> orient;
    HVX_FaceResult result{};
    Faces(std::initializer_list<HVX_FaceRect> r, int32_t firstOrient) : rects(r), orient(rects.size(), firstOrient) {
        result.pFaceRect = rects.data();
        result.i32FaceNum = int32_t(rects.size());
        result.pi32FaceOrient = orient.data();
    }
};

inline MTMMatrix3 to_mtm(const Rotation& r) {
    MTMMatrix3 m;
    std::memcpy(m.m, r.m, sizeof r.m);
    return m;
}

// Angle in degrees of a^T b.
inline double rotation_gap_deg(const MTMMatrix3& a, const MTMMatrix3& b) {
    double t = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t += a.m[3 * r + c] * b.m[3 * r + c];
    double c = (t - 1) / 2;
    c = c > 1 ? 1 : (c < -1 ? -1 : c);
    return std::acos(c) * 180.0 / M_PI;
}

}  // namespace zvt_test

#endif
