// The converted face model tables loaded with the library's own loaders and bound to a 50x50
// patch as the verification step binds them, plus the float reference of the source stumps on the
// geometry the library precomputed (decoded from its offset words).
#ifndef ZVT_TESTS_FACE_CASCADE_HARNESS_H
#define ZVT_TESTS_FACE_CASCADE_HARNESS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "face/detect/face_fixtures.h"
#include "face/detect/fixtures/face_stumps.h"
#include "support/test_heap.h"
#include "zvt_face_detect.h"
#include "zvt_face_models.h"

namespace zvt_test {

constexpr int kSumCols = kPatch + 1;  // the patch integral is 51 x 51
constexpr int kScaleNum = 5;
constexpr int kWideCols = 512;        // the engine's square-sum and 16-bit sum images
constexpr int kWideRows = kPatch + 3;

// The engine's verification images: the 8-bit patch, its 51x51 32-bit integral (a block of exactly
// that size, so that a read before or past it shows under the address sanitizer) and the 512-wide
// square-sum and 16-bit sum images.
struct VerifyImages {
    std::vector<uint8_t> patch = std::vector<uint8_t>(52 * kPatch);
    std::vector<int32_t> sum = std::vector<int32_t>(kSumCols * kSumCols);
    std::vector<uint32_t> sq = std::vector<uint32_t>(kWideCols * kWideRows);
    std::vector<uint16_t> sum16 = std::vector<uint16_t>(kWideCols * kWideRows);
    qzImage ipatch{QZ_IMAGE_TAG, kPatch, kPatch, QZ_DEPTH_8U, 1, 52, nullptr};
    qzImage isum{QZ_IMAGE_TAG, kSumCols, kSumCols, QZ_DEPTH_32S, 1, 4 * kSumCols, nullptr};
    qzImage isq{QZ_IMAGE_TAG, kWideCols, kWideRows, QZ_DEPTH_32S, 1, 4 * kWideCols, nullptr};
    qzImage i16{QZ_IMAGE_TAG, kWideCols, kWideRows, QZ_DEPTH_16S, 1, 2 * kWideCols, nullptr};

    VerifyImages() {
        ipatch.pu8Data = patch.data();
        isum.pu8Data = reinterpret_cast<uint8_t*>(sum.data());
        isq.pu8Data = reinterpret_cast<uint8_t*>(sq.data());
        i16.pu8Data = reinterpret_cast<uint8_t*>(sum16.data());
    }
    VerifyImages(const VerifyImages&) = delete;
    VerifyImages& operator=(const VerifyImages&) = delete;
    void set(const Patch& p) {
        for (int y = 0; y < kPatch; ++y) std::memcpy(&patch[size_t(y) * 52], p.px[y], kPatch);
        fpqz_qzIntegral_smallrect(&ipatch, &isum, &isq);
    }
    const int32_t* window(int x, int y) const { return sum.data() + y * kSumCols + x; }
};

// The engine's level images (N x N, one plane apart) with its 512-wide 16-bit sum and 32-bit
// square-sum images; a level's content is w x h at the top-left.
template <int N>
struct LevelImages {
    static constexpr int kN = N;
    std::vector<uint8_t> block = std::vector<uint8_t>(4 * kN * kN);
    std::vector<uint16_t> sum16 = std::vector<uint16_t>(kWideCols * (kN + 3));
    std::vector<uint32_t> sq = std::vector<uint32_t>(kWideCols * (kN + 3));
    qzImage lv[4];
    qzImage* lp[4];
    qzImage i16{QZ_IMAGE_TAG, kWideCols, kN + 3, QZ_DEPTH_16S, 1, 2 * kWideCols, nullptr};
    qzImage isq{QZ_IMAGE_TAG, kWideCols, kN + 3, QZ_DEPTH_32S, 1, 4 * kWideCols, nullptr};
    LevelImages() {
        for (int i = 0; i < 4; ++i) {
            lv[i] = qzImage{QZ_IMAGE_TAG, kN, kN, QZ_DEPTH_8U, 1, kN, block.data() + i * kN * kN};
            lp[i] = &lv[i];
        }
        i16.pu8Data = reinterpret_cast<uint8_t*>(sum16.data());
        isq.pu8Data = reinterpret_cast<uint8_t*>(sq.data());
    }
    LevelImages(const LevelImages&) = delete;
    LevelImages& operator=(const LevelImages&) = delete;
    // The driver's order on a level: the integral with square sums, then levels 1 to 3.
    void build(int w, int h) {
        iqzIntegralImage_8u16u_32s_C1R_Sparse_32shift(block.data(), kN, sum16.data(), 2 * kWideCols, sq.data(),
                                                      4 * kWideCols, w, h);
        for (int l = 1; l <= 3; ++l) fpqz_ComputeimgpyramidbasedonIntegral(&lv[l], &i16, w, h, l, 0, 0);
    }
};

// The LUT Haar views that the engine verifies with, with the float stumps of their source.
struct LutView {
    const char* name;
    const uint32_t* table;
    int partner;  // index of the partner view, -1 for none
    const FaceStage* stages;
    int stage_num;
    const FaceStump* stumps;
    bool mirrored;  // the float reference is the partner's stumps on this table's own geometry
};

inline const LutView kLutViews[] = {
    {"frontal", qzFaceModelTable, -1, kFrontalStages, 22, kFrontalStumps, false},
    {"yaw60", qzFaceModelTableyaw60, -1, kProfileStages, 26, kProfileStumps, false},
    {"yawn60", qzFaceModelTableyawn60, 1, kProfileStages, 26, kProfileStumps, true},
};
constexpr int kLutViewNum = 3;

// The three converted LUT Haar views, loaded with 5 scales (partners first) and bound to one set of
// verification images.
struct LoadedLutViews {
    TestHeap heap{6u << 20};
    VerifyImages img;
    qzLUTHidCascade* c[kLutViewNum] = {};
    LoadedLutViews() {
        for (int v = 0; v < kLutViewNum; ++v) {
            const LutView& lv = kLutViews[v];
            c[v] = fpqz_LoadLUTHidCascade(heap.get(), lv.partner >= 0 ? c[lv.partner] : nullptr, lv.table, kScaleNum);
            if (c[v]) fpqz_qzInitialCascade(c[v], &img.isum, &img.isq, &img.i16);
        }
    }
    ~LoadedLutViews() {
        for (int v = kLutViewNum - 1; v >= 0; --v) ReleaseLUTHidCascade(heap.get(), &c[v]);
    }
    bool ok() const { return c[0] && c[1] && c[2]; }
};

// ---- geometry the library precomputed ------------------------------------------------------------

// One feature at rotation 1: the anchor cell (x, y, u, v) of the kind's template, in pixels of the
// window.
struct CellGeom {
    int kind, x, y, u, v;
};

using CascadeGeom = std::vector<std::vector<CellGeom>>;

// Anchor of an offset word of the 51-wide patch integral; columns past 45 are a -1 of the next row.
inline void decode_anchor(int32_t o, int* x, int* y) {
    int yy = o >= 0 ? o / kSumCols : -((-o + kSumCols - 1) / kSumCols);
    int xx = o - yy * kSumCols;
    if (xx > 45) xx -= kSumCols, yy += 1;
    *x = xx;
    *y = yy;
}

// Rotation-1 cells of every feature at a scale index; empty when a feature is not of kinds 1 to 5.
inline CascadeGeom lut_geometry(const qzLUTHidCascade* c, int si, int rotation = 1) {
    CascadeGeom g;
    for (int k = 0; k < c->i32StageNum; ++k) {
        const qzLUTHidStage& st = c->pStages[k];
        const int32_t* w = st.ppi32Offset[rotation - 1][si];
        std::vector<CellGeom> cells;
        for (int kind = 1; kind <= QZ_LUT_KINDS; ++kind) {
            for (int i = 0; i < st.ai32KindNum[kind - 1]; ++i) {
                if (kind > 5) return {};
                CellGeom cg{kind, 0, 0, w[1], w[2] / kSumCols};
                decode_anchor(w[0], &cg.x, &cg.y);
                cells.push_back(cg);
                w += 3;
            }
        }
        g.push_back(std::move(cells));
    }
    return g;
}

// Entries the runner reads for a feature at a rotation, relative to the window: the columns and rows
// spanned from the anchor by the template's steps (multiples and signs by kind and rotation).
struct Extent {
    int x0, x1, y0, y1;
};

inline Extent read_extent(const CellGeom& g, int rotation) {
    // Template multiples of u and v: P 2x1, Q 1x2, L 3x1, M 1x3, C 2x2; signs of the steps.
    struct T {
        int ni, nj, su, sv;
    };
    static const T kTable[5][4] = {
        {{2, 1, 1, 1}, {1, 2, -1, -1}, {1, 2, 1, 1}, {2, 1, -1, -1}},    // kind 1: P, Q(-), Q, P(-)
        {{1, 2, 1, 1}, {2, 1, 1, 1}, {2, 1, -1, -1}, {1, 2, -1, -1}},    // kind 2: Q, P, P(-), Q(-)
        {{3, 1, 1, 1}, {1, 3, 1, 1}, {1, 3, 1, 1}, {3, 1, -1, -1}},      // kind 3: L, M, M, L(-)
        {{1, 3, 1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1}, {1, 3, -1, -1}},      // kind 4: M, L, L, M(-)
        {{2, 2, 1, 1}, {2, 2, -1, 1}, {2, 2, -1, 1}, {2, 2, -1, -1}},    // kind 5: C, C(-u), C(-u), C(-)
    };
    const T& t = kTable[g.kind - 1][rotation - 1];
    int dx = t.su * t.ni * g.u, dy = t.sv * t.nj * g.v;
    return {g.x + std::min(0, dx), g.x + std::max(0, dx), g.y + std::min(0, dy), g.y + std::max(0, dy)};
}

// Whole box of a rotation-1 feature; a box reaching past the window side is turned and raised to
// 0 by the precomputation, so the turned rotations read it one pixel shifted.
inline bool reaches_past(const CellGeom& g, int W) {
    static const int kw[5] = {2, 1, 3, 1, 2}, kh[5] = {1, 2, 1, 3, 2};
    return g.x + kw[g.kind - 1] * g.u > W || g.y + kh[g.kind - 1] * g.v > W;
}

// ---- float reference --------------------------------------------------------------------------------

// The patch's integral and square integral for the reference, with bounds-checked rectangle sums.
struct RefIntegral {
    uint32_t s[kSumCols][kSumCols];
    uint32_t q[kSumCols][kSumCols];
    mutable bool outside = false;
    explicit RefIntegral(const Patch& p) {
        for (int x = 0; x <= kPatch; ++x) s[0][x] = q[0][x] = 0;
        for (int y = 0; y < kPatch; ++y) {
            uint32_t rs = 0, rq = 0;
            s[y + 1][0] = q[y + 1][0] = 0;
            for (int x = 0; x < kPatch; ++x) {
                rs += p.px[y][x];
                rq += uint32_t(p.px[y][x]) * p.px[y][x];
                s[y + 1][x + 1] = s[y][x + 1] + rs;
                q[y + 1][x + 1] = q[y][x + 1] + rq;
            }
        }
    }
    int64_t rect(int x, int y, int w, int h) const {
        if (x < 0 || y < 0 || x + w > kPatch || y + h > kPatch) {
            outside = true;
            return 0;
        }
        return int64_t(s[y][x]) - s[y][x + w] - s[y + h][x] + s[y + h][x + w];
    }
    int64_t sq(int x, int y, int w, int h) const {
        return int64_t(q[y][x]) - q[y][x + w] - q[y + h][x] + q[y + h][x + w];
    }
};

// Template value of a kind at rotation 1 on the anchor cell: halves left minus right and top minus
// bottom, three times the middle third minus the whole, the checkerboard's diagonal minus the rest.
inline int64_t template_value(const CellGeom& c, const RefIntegral& I, int ox, int oy) {
    int x = ox + c.x, y = oy + c.y, u = c.u, v = c.v;
    switch (c.kind) {
        case 1: return I.rect(x, y, u, v) - I.rect(x + u, y, u, v);
        case 2: return I.rect(x, y, u, v) - I.rect(x, y + v, u, v);
        case 3: return 3 * I.rect(x + u, y, u, v) - I.rect(x, y, 3 * u, v);
        case 4: return 3 * I.rect(x, y + v, u, v) - I.rect(x, y, u, 3 * v);
        default:
            return I.rect(x, y, u, v) - I.rect(x + u, y, u, v) - I.rect(x, y + v, u, v) + I.rect(x + u, y + v, u, v);
    }
}

// Float reference outcome: 1 passed, -k rejected by stage k (0 by the first); flat windows apart.
struct FloatOutcome {
    int result;
    bool flat;
};

// The source stumps on the given geometry: value / sqrt(area * square sum - sum^2) of the inner
// window against the stump threshold, leaf sums against the stage threshold. On a mirrored table's
// geometry the kind-1 and kind-5 templates measure minus the source value.
inline FloatOutcome float_reference(const LutView& v, const CascadeGeom& g, const RefIntegral& I, int xw, int yw,
                                    double scale) {
    InnerWindow in = inner_window(scale);
    double sum = double(I.rect(xw + in.b, yw + in.b, in.e, in.e));
    double sq = double(I.sq(xw + in.b, yw + in.b, in.e, in.e));
    double var = sq * in.area - sum * sum;
    if (var <= 0) return {0, true};
    double norm = std::sqrt(var);
    size_t i = 0;
    for (int k = 0; k < v.stage_num; ++k) {
        double s = 0;
        for (int j = 0; j < v.stages[k].count; ++j, ++i) {
            const FaceStump& st = v.stumps[i];
            const CellGeom& c = g[size_t(k)][size_t(j)];
            int sign = v.mirrored && (c.kind == 1 || c.kind == 5) ? -st.sign : st.sign;
            double value = sign * double(template_value(c, I, xw, yw)) / norm;
            s += value < st.threshold ? st.left : st.right;
        }
        if (s < v.stages[k].threshold) return {-k, false};
    }
    return {1, false};
}

}  // namespace zvt_test

#endif
