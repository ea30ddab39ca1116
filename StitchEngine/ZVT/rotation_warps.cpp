// Image-level tools around a pure camera rotation: warps by the rotation homography, the focal
// search over the stored matches, and the direct (intensity) alignment.
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "StitchEngine/ZVT/pool_aligned.h"
#include "zvt_projection.h"
#include "zvt_stitch_engine.h"
#include "platform/fixed_point.h"
#include "zvt_registration.h"
#include "zvt_stitch.h"

extern "C" {
// Resamples luma images as a camera turned about its own centre would see them, and uses such
// views to refine a rotation from pixel differences. Both warps go backwards: homography takes a
// destination pixel to its source position, so each destination pixel gets one value. The direct
// alignment repeats a cycle of warping with the current rotation, filtering gradients, eroding the
// mask and solving for a small correction. The focal search needs no pixels, only stored match
// points and global rotations, and the difference map stands apart from the rest.
const float kerX[3] = {-1.0f, 0.0f, 1.0f};
// These weights sum to 0.5 and kerX spans two pixels, so the pair has a gain of 1: a ramp rising
// by one grey level per pixel gives 2 * 0.5 = 1. Gradients are therefore in grey levels per pixel,
// as the Jacobian of the alignment needs.
const float kerY[3] = {0.09375f, 0.3125f, 0.09375f};
}

namespace {

// Stored lists are made on pyramid level 2.
constexpr double kListScale = 4.0;
// Where a destination pixel whose ray misses the source camera is sent: far outside any image,
// yet small enough for the callback warp's Q4 grid.
constexpr float kNowhere = -65536.0f;

bool luma_source_format(uint32_t f) { return f == QIMR_PAF_GRAY || f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21; }

// Source position of destination (x, y); false when the ray does not reach the source's front.
bool homography(const MTMMatrix3& R, double f, double c1x, double c1y, double c2x, double c2y, double x, double y,
                double* sx, double* sy) {
    // The camera looks along negative z, with the image plane at -f. With R as identity, qz is -f
    // and the result is x - c1x + c2x, a plain shift between the two centres.
    const double p[3] = {x - c1x, y - c1y, -f};
    const double qx = R.m[0] * p[0] + R.m[1] * p[1] + R.m[2] * p[2];
    const double qy = R.m[3] * p[0] + R.m[4] * p[1] + R.m[5] * p[2];
    const double qz = R.m[6] * p[0] + R.m[7] * p[1] + R.m[8] * p[2];
    // Written as a negated test so that NaN fails as well as zero and positive depths, which keeps
    // the division below off zero.
    if (!(qz < 0.0)) return false;
    *sx = c2x - f * qx / qz;
    *sy = c2y - f * qy / qz;
    return true;
}

double centre(int32_t n) { return (n - 1) / 2.0; }

// Byte offset and step of the luma of pixel x in row y, or false for a format without one.
bool luma_layout(uint32_t f, int32_t* step, int32_t* first) {
    if ((f >= QIMR_PAF_I420 && f <= QIMR_PAF_YV24) || f == QIMR_PAF_GRAY || (f >= QIMR_PAF_NV12 && f <= 0x804)) {
        *step = 1;
        *first = 0;
        return true;
    }
    if (f == QIMR_PAF_YUYV || f == QIMR_PAF_YVYU) {
        *step = 2;
        *first = 0;
        return true;
    }
    // Chroma comes first in these layouts, so luma sits at the odd bytes: pixel 3 is at 3 * 2 + 1
    // = 7.
    if (f == QIMR_PAF_UYVY || f == QIMR_PAF_VYUY) {
        *step = 2;
        *first = 1;
        return true;
    }
    return false;
}

int32_t lo(int64_t a, int64_t b) { return int32_t(a > b ? a : b); }
int32_t hi(int64_t a, int64_t b) { return int32_t(a < b ? a : b); }

}  // namespace

extern "C" {

// Has the callback shape TransformImage_MultiColors expects. ctx must point to a GATPerspectMap
// that outlives the transform.
void GATPerspectMapPoint(float* srcX, float* srcY, float dstX, float dstY, void* ctx) {
    if (!srcX || !srcY || !ctx) return;
    const GATPerspectMap& m = *static_cast<const GATPerspectMap*>(ctx);
    double sx, sy;
    if (!homography(m.R, m.f, m.c1x, m.c1y, m.c2x, m.c2y, dstX, dstY, &sx, &sy)) {
        *srcX = *srcY = kNowhere;
        return;
    }
    *srcX = float(sx);
    *srcY = float(sy);
}

int32_t GAT_Warp_Nvnx2Gray_perspect_opt(QimrImage* dst, const QimrRect* rect, QimrImage* src, const MTMMatrix3* R,
                                        double f, PoolHeader* pool) {
    if (!dst || !src || !R) return MERR_INVALID_PARAM;
    if (!luma_source_format(src->u32PixelFormat)) return MERR_UNSUPPORTED_FORMAT;
    if (!dst->ppu8Plane[0] || dst->pi32Pitch[0] < 0 || dst->i32Height < 0) return MERR_INVALID_PARAM;
    // Only the luma is read: a grey view of the source, the caller's descriptor untouched.
    QimrImage grey = *src;
    grey.u32PixelFormat = QIMR_PAF_GRAY;
    // Clears the full plane, padding included, so bytes the warp does not write read as 0. The
    // sizes were checked for negative values above because the casts to size_t would turn them
    // into huge lengths.
    std::memset(dst->ppu8Plane[0], 0, size_t(dst->pi32Pitch[0]) * size_t(dst->i32Height));
    GATPerspectMap map;
    map.R = *R;
    map.f = f;
    map.c1x = centre(src->i32Width);
    map.c1y = centre(src->i32Height);
    map.c2x = centre(dst->i32Width);
    map.c2y = centre(dst->i32Height);
    (void)TransformImage_MultiColors(GATPerspectMapPoint, &map, &grey, dst, rect, pool);
    return MERR_NONE;
}

void GAT_EstimateOptimumFocalLength(GAT_Handle* h) {
    if (!h || !h->pImages || h->pImages->i32Count < 1 || !h->pImages->apInfos[0]) return;
    GAT_ImageInfoList* list = h->pImages;
    const double f0 = list->apInfos[0]->fFocal;
    // The 80 candidates run from -10 % to +9.75 % of the first image's focal length: for 800 the
    // step is 2 and df goes from -80 to 78.
    const double step = 0.2 * f0 / 80;
    double best = 40000000000.0, dfBest = 0.0;
    const int32_t pairs = h->pPairs ? h->pPairs->i32Count : 0;
    for (int32_t i = -40; i < 40; ++i) {
        const double df = i * step;
        double sum = 0.0;
        int64_t count = 0;
        for (int32_t p = 0; p < pairs; ++p) {
            const GAT_MatchedPair& pr = h->pPairs->aPairs[p];
            const int32_t a = pr.i32PositionA, b = pr.i32PositionB;
            if (!pr.pListA || a < 0 || b < 0 || a >= list->i32Count || b >= list->i32Count || !list->apInfos[a] ||
                !list->apInfos[b])
                continue;
            const GAT_ImageInfo& A = *list->apInfos[a];
            const GAT_ImageInfo& B = *list->apInfos[b];
            const int32_t n = pr.pListA->i32Count < MATCH_POINT_LIST_MAX ? pr.pListA->i32Count : MATCH_POINT_LIST_MAX;
            for (int32_t k = 0; k < n; ++k) {
                const MatchPoint& m = pr.pListA->aPoints[k];
                // Points are scaled to full size before centring: x = 100 in an image 640 wide
                // gives 400 - 320 = 80. The shared df is added to each image's own focal length,
                // so differences between images survive the search.
                const double pa[3] = {kListScale * m.xA - A.i32Width / 2, kListScale * m.yA - A.i32Height / 2,
                                      -(A.fFocal + df)};
                const double pb[3] = {kListScale * m.xB - B.i32Width / 2, kListScale * m.yB - B.i32Height / 2,
                                      -(B.fFocal + df)};
                double qa[3], qb[3];
                GATMat3MulVec(A.mGlobalRotation.m, pa, qa);
                GATMat3MulVec(B.mGlobalRotation.m, pb, qb);
                // The rotated rays are compared in x and y only; the difference in z does not
                // enter the sum.
                sum += (qb[0] - qa[0]) * (qb[0] - qa[0]) + (qb[1] - qa[1]) * (qb[1] - qa[1]);
                ++count;
            }
        }
        const double rms = count ? std::sqrt(sum / double(count)) : 0.0;
        if (rms < best) {
            best = rms;
            dfBest = df;
        }
    }
    for (int32_t k = 0; k < list->i32Count; ++k)
        if (list->apInfos[k]) list->apInfos[k]->fFocal += dfBest;
}

int32_t GAT_Warp_Nvnx2Gray_perspect(QimrImage* dst, QimrImage* mask, const QimrRect* rect, const QimrImage* src,
                                    const MTMMatrix3* R, double f, const QimrImage* reference) {
    if (!dst || !src || !R) return 0;
    if (!luma_source_format(src->u32PixelFormat)) return MERR_UNSUPPORTED_FORMAT;
    const int32_t W = dst->i32Width, H = dst->i32Height;
    QimrRect r = {0, 0, W, H};
    if (rect) {
        // A rectangle reaching outside dst is refused, not clipped, and nothing has been written
        // at that point.
        if (!(rect->left >= 0 && rect->left < rect->right && rect->right <= W && rect->top >= 0 &&
              rect->top < rect->bottom && rect->bottom <= H))
            return 0;
        r = *rect;
    }
    if (!dst->ppu8Plane[0] || !src->ppu8Plane[0]) return 0;
    if (mask && mask->ppu8Plane[0])
        std::memset(mask->ppu8Plane[0], 0, size_t(mask->pi32Pitch[0]) * size_t(mask->i32Height));
    // The mask is filled only when both it and the reference cover dst. Otherwise the image is
    // still warped, but the returned count stays 0.
    const bool withMask = mask && mask->ppu8Plane[0] && reference && reference->ppu8Plane[0] &&
                          mask->i32Width >= W && mask->i32Height >= H && reference->i32Width >= W &&
                          reference->i32Height >= H;
    const int32_t sw = src->i32Width, sh = src->i32Height, sp = src->pi32Pitch[0];
    const uint8_t* s = src->ppu8Plane[0];
    const double c1x = centre(W), c1y = centre(H), c2x = centre(sw), c2y = centre(sh);
    int32_t count = 0;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint8_t* out = dst->ppu8Plane[0] + size_t(y) * dst->pi32Pitch[0];
        for (int32_t x = r.left; x < r.right; ++x) {
            double sx, sy;
            int32_t value = 0;
            if (homography(*R, f, c1x, c1y, c2x, c2y, x, y, &sx, &sy)) {
                const double fx0 = std::floor(sx), fy0 = std::floor(sy);
                // Interpolation reads the next column and row as well, so for a source 640 wide
                // the last usable x0 is 638. Positions outside keep the value 0.
                if (fx0 >= 0 && fx0 <= sw - 2 && fy0 >= 0 && fy0 <= sh - 2) {
                    const int32_t x0 = zvt::sat_i32(fx0), y0 = zvt::sat_i32(fy0);
                    // Fractions are rounded to 1/256 and may reach 256, which simply selects the
                    // next pixel in full.
                    const int32_t fx = zvt::sat_i32(0.5 + (sx - x0) * 256), fy = zvt::sat_i32(0.5 + (sy - y0) * 256);
                    const uint8_t* row = s + size_t(y0) * sp + x0;
                    const int32_t p00 = row[0], p01 = row[1], p10 = row[sp], p11 = row[sp + 1];
                    // Bilinear blend in 16-bit fixed point. With 100 on the left, 200 on the
                    // right, fx = 64 and fy = 0 the sum is 1638400 + 6553600 = 8192000, and the
                    // shift gives 125.
                    value = ((fx * (p01 - p00) + fy * (p10 - p00)) * 256 + (p11 + p00 - p01 - p10) * fx * fy +
                             p00 * 65536) >> 16;
                    value = value < 0 ? 0 : (value > 255 ? 255 : value);
                }
            }
            out[x] = uint8_t(value);
            // Near-black and near-white pixels stay out of the mask. This also drops pixels the
            // source does not reach, since they carry the value 0.
            if (withMask && value > 5 && value < 250) {
                const uint8_t ref = reference->ppu8Plane[0][size_t(y) * reference->pi32Pitch[0] + x];
                if (ref >= 6 && ref <= 254) {
                    mask->ppu8Plane[0][size_t(y) * mask->pi32Pitch[0] + x] = 255;
                    ++count;
                }
            }
        }
    }
    return count;
}

// Each output row takes a vertical pass into a scratch row, then a horizontal pass out of it.
// dstPitch counts floats, not bytes. The outermost rows and columns get no result, and row 0 of
// dst is left holding scratch values.
void GATFilter3x3Sep(const uint8_t* src, int32_t srcPitch, float* dst, int32_t dstPitch, int32_t w, int32_t h,
                     const float kH[3], const float kV[3], const QimrRect* rect) {
    if (!src || !dst || !kH || !kV || w < 3 || h < 3) return;
    int32_t x0 = 1, y0 = 1, x1 = w - 1, y1 = h - 1;
    if (rect) {
        x0 = lo(rect->left, 1);
        y0 = lo(rect->top, 1);
        x1 = rect->right == w ? w - 1 : hi(rect->right, w - 1);
        y1 = rect->bottom == h ? h - 1 : hi(rect->bottom, h - 1);
    }
    if (x0 >= x1 || y0 >= y1) return;
    float* buf = dst;  // row 0 is never an output row
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* a = src + size_t(y - 1) * srcPitch;
        const uint8_t* b = a + srcPitch;
        const uint8_t* c = b + srcPitch;
        // One column more on each side, because the horizontal pass reads x - 1 and x + 1.
        for (int32_t x = x0 - 1; x <= x1; ++x) buf[x] = kV[0] * a[x] + kV[1] * b[x] + kV[2] * c[x];
        float* out = dst + size_t(y) * dstPitch;
        for (int32_t x = x0; x < x1; ++x) out[x] = kH[0] * buf[x - 1] + kH[1] * buf[x] + kH[2] * buf[x + 1];
    }
}

// Zero iterations succeed with ok at 0 and R unchanged. Otherwise R receives the rotation reached
// so far, even when too little overlap ends the loop early and ok is 0.
int32_t GAT_ESMAlign_run(const QimrImage* reference, const QimrRect* rect, const QimrImage* current, MTMMatrix3* R,
                         double f, int32_t iterations, int32_t* ok, PoolHeader* pool) {
    if (ok) *ok = 0;
    if (iterations == 0) return MERR_NONE;
    if (!reference || !current || !R || !ok || !reference->ppu8Plane[0]) return MERR_INVALID_PARAM;
    const int32_t w = reference->i32Width, h = reference->i32Height;
    if (w < 3 || h < 3) return MERR_INVALID_PARAM;
    const uint64_t plane = uint64_t(w) * uint64_t(h);
    // Four float planes come first and two byte planes last, which keeps the floats aligned. For
    // 640 x 480 that is 4915200 + 614400 = 5529600 bytes.
    const uint64_t bytes = 4 * plane * sizeof(float) + 2 * plane;
    uint8_t* block = static_cast<uint8_t*>(zvt::pool_alloc_aligned(pool, bytes));
    if (!block) return MERR_NO_MEMORY;
    float* gxR = reinterpret_cast<float*>(block);
    float* gyR = gxR + plane;
    float* gxW = gyR + plane;
    float* gyW = gxW + plane;
    uint8_t* wPix = reinterpret_cast<uint8_t*>(gyW + plane);
    uint8_t* mPix = wPix + plane;
    // The filter does not write the image border or anything outside rect, so the gradient planes
    // have to start at 0.
    std::memset(gxR, 0, size_t(4 * plane * sizeof(float)));
    QimrImage W = *reference, M = *reference;
    W.u32PixelFormat = M.u32PixelFormat = QIMR_PAF_GRAY;
    std::memset(W.ppu8Plane, 0, sizeof W.ppu8Plane);
    std::memset(W.pi32Pitch, 0, sizeof W.pi32Pitch);
    std::memset(M.ppu8Plane, 0, sizeof M.ppu8Plane);
    std::memset(M.pi32Pitch, 0, sizeof M.pi32Pitch);
    W.ppu8Plane[0] = wPix;
    M.ppu8Plane[0] = mPix;
    W.pi32Pitch[0] = M.pi32Pitch[0] = w;
    const uint8_t* ref = reference->ppu8Plane[0];
    const int32_t rp = reference->pi32Pitch[0];
    GATFilter3x3Sep(ref, rp, gxR, w, w, h, kerX, kerY, rect);
    GATFilter3x3Sep(ref, rp, gyR, w, w, h, kerY, kerX, rect);
    *ok = 1;
    MTMMatrix3 Rc = *R;
    int32_t x0 = 1, y0 = 1, x1 = w - 1, y1 = h - 1;
    if (rect) {
        x0 = lo(rect->left, 1);
        y0 = lo(rect->top, 1);
        x1 = hi(rect->right, w - 1);
        y1 = hi(rect->bottom, h - 1);
    }
    for (int32_t it = 0; it < iterations; ++it) {
        const int32_t count = GAT_Warp_Nvnx2Gray_perspect(&W, &M, rect, current, &Rc, f, reference);
        // At least a fiftieth of the image must be usable, 6144 pixels for 640 x 480. The count is
        // taken before the erosion.
        if (count < int32_t(plane / 50)) {
            *ok = 0;
            break;
        }
        GATFilter3x3Sep(wPix, w, gxW, w, w, h, kerX, kerY, rect);
        GATFilter3x3Sep(wPix, w, gyW, w, w, h, kerY, kerX, rect);
        // Erode the mask: city-block distance to the nearest clear pixel, first row and column 1.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t& m = mPix[size_t(y) * w + x];
                if (!m) continue;
                if (x == 0 || y == 0) {
                    m = 1;
                    continue;
                }
                const int32_t up = mPix[size_t(y - 1) * w + x], left = mPix[size_t(y) * w + x - 1];
                const int32_t d = (up < left ? up : left) + 1;
                m = uint8_t(d > 254 ? 254 : d);
            }
        for (int32_t y = h - 1; y >= 0; --y)
            for (int32_t x = w - 1; x >= 0; --x) {
                uint8_t& m = mPix[size_t(y) * w + x];
                if (!m) continue;
                int32_t d = m;
                if (y + 1 < h) d = d < mPix[size_t(y + 1) * w + x] + 1 ? d : mPix[size_t(y + 1) * w + x] + 1;
                if (x + 1 < w) d = d < mPix[size_t(y) * w + x + 1] + 1 ? d : mPix[size_t(y) * w + x + 1] + 1;
                m = uint8_t(d > 254 ? 254 : d);
            }
        // A distance of 3 means that even the diagonal neighbours, at city-block distance 2, are
        // set. Each kept pixel thus has its whole 3 x 3 filter window on valid warped pixels, and
        // its gradient is not disturbed by the mask's edge.
        for (uint64_t i = 0; i < plane; ++i) mPix[i] = mPix[i] >= 3 ? 255 : 0;
        if (g_bDumpImage > 0) SaveRawData(&M, it, "erodemask");
        double A[9] = {0}, b[3] = {0};
        const double z = -f;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) {
                const size_t i = size_t(y) * w + x;
                if (!mPix[i]) continue;
                const float u = float(x) - float(w) / 2, v = float(y) - float(h) / 2;
                // Averaging the reference and warped gradients gives a better step than either
                // alone, as in efficient second-order minimisation.
                const double gx = (double(gxR[i]) + gxW[i]) / 2, gy = (double(gyR[i]) + gyW[i]) / 2;
                const double e = double(ref[size_t(y) * rp + x]) - wPix[i];
                // Change of brightness per small turn about each axis, from projecting the turned
                // ray (u, v, z). At u = v = 0 this leaves Jx = f * gy, Jy = -f * gx and Jz = 0, so
                // the centre says nothing about roll.
                const double Jz = gy * u - gx * v;
                const double Jx = (-(double(u) * v) / z) * gx - (z + double(v) * v / z) * gy;
                const double Jy = (double(u) * v / z) * gy + (z + double(u) * u / z) * gx;
                const double J[3] = {Jx, Jy, Jz};
                for (int r = 0; r < 3; ++r) {
                    for (int c = 0; c < 3; ++c) A[r * 3 + c] += J[r] * J[c];
                    b[r] += J[r] * e;
                }
            }
        // The solution replaces b and is read below as a rotation vector. When the solve fails, Rc
        // is not changed in this round.
        if (!GATCholeskySolve(A, 3, 3, b)) continue;
        double Rd[9];
        GATRodrigues(Rd, b);
        // The product is written over its own right operand, so GATMat3Mul has to cope with that
        // aliasing.
        GATMat3Mul(Rd, Rc.m, Rc.m);
    }
    *R = Rc;
    // The loop leaves by break rather than return, so every path after the allocation comes
    // through here.
    zvt::pool_free_aligned(pool, block);
    return MERR_NONE;
}

// Writes the absolute luma difference of rectA in a and the area of the same size at originB in b.
// The two formats may differ, and out is addressed from the rectangle's corner, not the image's.
void CalDiffMapBW_AAP(const QimrImage* a, const QimrImage* b, uint8_t* out, int32_t outPitch, const QimrRect* rectA,
                      const QimrPoint* originB) {
    if (!a || !b || !out || !rectA || !originB || !a->ppu8Plane[0] || !b->ppu8Plane[0]) return;
    int32_t stepA, firstA, stepB, firstB;
    if (!luma_layout(a->u32PixelFormat, &stepA, &firstA) || !luma_layout(b->u32PixelFormat, &stepB, &firstB)) return;
    const int64_t w = int64_t(rectA->right) - rectA->left, h = int64_t(rectA->bottom) - rectA->top;
    // Only offsets inside both images are compared.
    const int64_t xs = std::max<int64_t>({0, -int64_t(rectA->left), -int64_t(originB->x)});
    // Offsets start where both images have pixels: a rectangle with top -3 begins at row 3, and
    // the rows of out before it keep their old contents.
    const int64_t ys = std::max<int64_t>({0, -int64_t(rectA->top), -int64_t(originB->y)});
    const int64_t xe = std::min<int64_t>({w, int64_t(a->i32Width) - rectA->left, int64_t(b->i32Width) - originB->x});
    const int64_t ye = std::min<int64_t>({h, int64_t(a->i32Height) - rectA->top, int64_t(b->i32Height) - originB->y});
    for (int64_t y = ys; y < ye; ++y) {
        const uint8_t* ra = a->ppu8Plane[0] + size_t(rectA->top + y) * a->pi32Pitch[0];
        const uint8_t* rb = b->ppu8Plane[0] + size_t(originB->y + y) * b->pi32Pitch[0];
        uint8_t* o = out + size_t(y) * outPitch;
        for (int64_t x = xs; x < xe; ++x) {
            const int32_t va = ra[size_t(rectA->left + x) * stepA + firstA];
            const int32_t vb = rb[size_t(originB->x + x) * stepB + firstB];
            o[x] = uint8_t(va > vb ? va - vb : vb - va);
        }
    }
}

}  // extern "C"
