// One face with one tracker: cut the patch, turn it upright and level, run the four regression
// stages from the mean shape, complete the cheeks, score, and map the shape back into the image.
// Mode 0 fits from a rectangle, mode 1 follows the last shape, mode 2 refits from given points.
#include <cmath>
#include <cstring>

#include "face/outline/outline_internal.h"
#include "platform/fixed_point.h"

namespace zvt::fot {

// Fits a 37-point face outline to one image and keeps in the tracker what the next call needs. A
// call settles a square, cuts and levels a patch from it, and computes gradients, on which staged
// regression moves a start shape. The result is then mapped through patch, image and upright
// frames. The shape, the image shape, the square and the angle carry over, so a following call
// reads the old values before they are overwritten. Helpers pass landmarks as flat float pairs,
// and landmarks 0 to 2 are handled apart from the rest.
int32_t yaw_shift(float yaw) {
    int32_t shift = 0;
    // Yaw within 12 either way gives no shift. Beyond that the shift starts near 4 and grows by
    // half a pixel per unit, with opposite sign: -20 gives 8, 20 gives -8, and the clamp holds
    // from 24 on.
    if (yaw < -12.0f)
        shift = zvt::sat_i32(double(yaw + 12.0f) * -0.5 + 4);
    else if (yaw > 12.0f)
        shift = zvt::sat_i32(double(12.0f - yaw) * 0.5 - 4);
    return shift < -10 ? -10 : (shift > 10 ? 10 : shift);
}

}  // namespace zvt::fot

namespace {

using namespace zvt::fot;

// Relies on a point being two adjacent floats, so landmark i sits at indices 2i and 2i + 1.
float* F(QimrPointF* p) { return reinterpret_cast<float*>(p); }
const float* F(const QimrPointF* p) { return reinterpret_cast<const float*>(p); }

void zero_outline(FotOutline* out) { std::memset(out->points, 0, sizeof out->points); }

// Copies one byte per pixel with no row padding, sized by the source, so the destination must be
// at least as large.
void copy_image(FotImage* dst, const FotImage* src) {
    std::memcpy(dst->pData, src->pData, size_t(src->i32Width) * size_t(src->i32Height));
}

// The 24 selected landmarks of a 37-point shape.
void selected(const QimrPointF* shape, float* sel) { change_pnts(F(shape + 3), sel, kRegressed); }

void run_stages(FotTracker* T) {
    for (int s = 0; s < kStages; ++s) {
        extract_sifts(F(T->pfShape + 3), kRegressed, T->pMag, T->pOri, T->pi32Feature, T->pi32Desc);
        // Offsets are written from index 6, past the x and y of landmarks 0 to 2. Clearing the
        // whole array keeps those three still in each stage.
        std::memset(T->pi64Offset, 0, sizeof(int64_t) * 2 * kPoints);
        cal_offsets(T->pStageMatrix[s], T->pi32Feature, T->pi64Offset + 6, kRegressed);
        // The sums are fixed point with 27 fractional bits: 1 << 27 becomes an offset of 1.0.
        for (int i = 0; i < 2 * kPoints; ++i) T->pfOffset[i] = float(T->pi64Offset[i]) * 0x1p-27f;
        update_points(F(T->pfShape), T->pfOffset, kPoints);
    }
}

// Landmarks 0..2 from the others, predicted in the mean shape's frame and mapped back.
void predict_cheeks(FotTracker* T) {
    float ones[kPoints];
    int32_t flags[kPoints];
    for (int i = 0; i < kPoints; ++i) {
        ones[i] = 1.0f;
        flags[i] = 1;
    }
    float p[4];
    // The fit runs over landmarks 3 to the last, since the first three are what is being
    // predicted.
    GetAffine4Param_fot(F(T->pfMeanShapes), F(T->pfShape), ones, flags, p, 3, kPoints - 1);
    const float a = p[0], b = p[1], tx = p[2], ty = p[3];
    const float N[6] = {a, -b, tx, b, a, ty};
    affine_shape(T->pfUprightShape, T->pfShape, kPoints, N);
    float sel[2 * kSelected];
    selected(T->pfUprightShape, sel);
    predict_cheek(sel, F(T->pfUprightShape), kSelected, 3, T->pModel->cheek);
    const float d = a * a + b * b;
    if (d == 0.0f) return;  // degenerate fit: the cheeks stay as the stages left them
    // Inverse of N. With a = 2, b = 0, tx = 10, ty = 4, d is 4 and the inverse scales by 0.5 and
    // shifts by -5 and -2.
    const float Ni[6] = {a / d, b / d, -(a * tx + b * ty) / d, -b / d, a / d, (b * tx - a * ty) / d};
    affine_shape(T->pfShape, T->pfUprightShape, 3, Ni);
}

}  // namespace

extern "C" {

int32_t fot_tracking(MMemMgr, FotTracker* T, const FotInputImage* img, int32_t left, int32_t top, int32_t width,
                     int32_t height, int32_t code, int32_t mode, FotOutline* out) {
    if (!T) return FOT_ERR_NULL_TRACKER;
    if (!img) return FOT_ERR_IMAGE;
    if (!out) return FOT_ERR_NULL_OUTPUT;
    const int32_t S = T->i32PatchSize;
    const QimrPointF* mean0 = T->pfMeanShapes;
    int32_t R[4] = {left, top, width, height};
    int32_t sq[4];

    if (mode == FOT_MODE_REFIT) {
        code = 1;
        // In this mode the outline is input as well as output, so it must hold the starting points
        // on entry.
        if (!check_pnts_in(&out->points[0].x, kPoints)) return FOT_ERR_NO_START_POINTS;
        T->bTracked = 1;
        for (int i = 0; i < kPoints; ++i)
            T->pfShape[i] = T->pfImageShape[i] = {float(out->points[i].x), float(out->points[i].y)};
        get_rotagl(F(T->pfShape), kPoints, &T->fAngle);
        get_rotamat(-T->fAngle, S, S, T->pfRotMat);
        int32_t r[4];
        if (get_rect(F(T->pfShape), F(mean0), kPoints, S, S, r) == 0) std::memcpy(R, r, sizeof r);
        if (R[2] == 0 || R[3] == 0) return FOT_ERR_NO_START_POINTS;
        patch_square(R[0], R[1], R[2], R[3], 1, code, sq);
        if (sq[2] < 1) {
            zero_outline(out);
            return FOT_ERR_NULL_TRACKER;
        }
        // Image to patch coordinates, widened to 64 bits before multiplying. With S = 100, left
        // 100 and width 200, x = 150 becomes 25.
        for (int i = 0; i < kPoints; ++i)
            T->pfShape[i] = {float((int64_t(out->points[i].x) - R[0]) * S / R[2]),
                             float((int64_t(out->points[i].y) - R[1]) * S / R[3])};
        affine_shape(T->pfUprightShape, T->pfShape, kPoints, T->pfRotMat);
    } else {
        if (code < 1 || code > 4) code = 1;
        const bool follow = mode == FOT_MODE_TRACK && T->bTracked;
        if (follow) {
            int32_t r[4];
            // The mean shapes lie one after another, one per orientation code. The last call left
            // pfShape in that same orientation.
            if (get_rect(F(T->pfShape), F(mean0 + kPoints * (code - 1)), kPoints, S, S, r) == 0)
                std::memcpy(R, r, sizeof r);
            // The rectangle is in patch units of the previous square, so it is scaled by side0 / S
            // and moved to that square's corner. This must precede norm_face, which receives
            // i32Square to refill.
            const int64_t L0 = T->i32Square[0], T0 = T->i32Square[1], side0 = T->i32Square[2];
            const int64_t side = int64_t(R[2]) * side0 / S;
            R[0] = int32_t(int64_t(R[0]) * side0 / S + L0);
            R[1] = int32_t(int64_t(R[1]) * side0 / S + T0);
            R[2] = R[3] = int32_t(side);
        }
        // A square without pixels has no scale: refuse it before the tracker changes.
        patch_square(R[0], R[1], R[2], R[3], follow ? 1 : 0, code, sq);
        if (sq[2] < 1) {
            zero_outline(out);
            return FOT_ERR_NULL_TRACKER;
        }
        if (!follow) {
            // Any mode other than tracking or refit becomes a plain fit and ends tracking. A
            // tracking call without a tracked shape keeps its mode but starts level from the
            // caller's rectangle.
            if (mode != FOT_MODE_TRACK) {
                T->bTracked = 0;
                mode = FOT_MODE_FIT;
            }
            T->fAngle = 0.0f;
        }
    }
    const bool tracked = T->bTracked != 0;

    // Start shape, shifted sideways for a turned head.
    get_rotamat(T->fAngle, S, S, T->pfRotMat);
    init_points(T->pfShape, T->pfMeanShape, kPoints);
    int32_t shift = 0;
    if (tracked) {
        if (mode == FOT_MODE_TRACK) {
            int32_t flags[kPoints];
            // The cheeks are left out when the mean shape is aligned to the previous upright
            // shape.
            for (int i = 0; i < kPoints; ++i) flags[i] = i < 3 ? 0 : 1;
            affine_pnts_xy(F(T->pfShape), F(T->pfUprightShape), kPoints, flags);
        }
        float sel[2 * kSelected];
        selected(T->pfUprightShape, sel);
        shift = yaw_shift(predict_yaw_with(sel, kSelected, T->pModel->yawWeights));
    }
    for (int i = 0; i < kPoints; ++i) T->pfShape[i].x += float(shift);

    // The patch: cut, smoothed when tracking, upright, level.
    float scale = 1.0f;
    int32_t crop[4];
    norm_face(T->pPatch, img, R[0], R[1], R[2], R[3], S, T->i32Square, &scale, T->bTracked, code, crop);
    if (mode == FOT_MODE_TRACK) smooth_img(T->pPatchTmp, T->pPatch, 3);
    if (code != 1) {
        rota_img(T->pPatchTmp, T->pPatch, code);
        copy_image(T->pPatch, T->pPatchTmp);
    }
    if (tracked) {
        // The warp reads one buffer and writes the other, so the patch is copied aside first.
        copy_image(T->pPatchTmp, T->pPatch);
        affine_image(T->pPatch, T->pPatchTmp, T->pfRotMat);
    }
    cal_gradient(T->pPatch, T->pMag, T->pOri, T->pi16OriTable);
    if (tracked) {
        const QimrPointF* U = T->pfUprightShape;
        // Must run before the stages: they read these magnitudes, and predict_cheeks overwrites
        // the upright shape used here. The row leans towards landmark 1: y values of 90 and 80
        // give 88.
        smooth_grad_y(T->pMag, zvt::sat_i32((4.0f * U[1].y + U[29].y) / 5.0f));
        if (shift > 0) smooth_grad_x(T->pMag, 0, zvt::sat_i32(U[19].x - 5.0f));
        if (shift < 0) smooth_grad_x(T->pMag, zvt::sat_i32(U[20].x + 5.0f), T->pMag->i32Width - 1);
    }

    run_stages(T);
    predict_cheeks(T);
    if (shift == 0) {
        T->pfShape[0].x += 4.0f;
        T->pfShape[2].x -= 4.0f;
    }
    // Scored while the shape is still in the levelled patch's frame, the one the gradients belong
    // to. A plain fit computes no score.
    if (mode != FOT_MODE_FIT) {
        init_points(T->pfUprightShape, T->pfShape, kPoints);
        float sel[2 * kSelected];
        selected(T->pfShape, sel);
        extract_sifts(sel, kSelected, T->pMag, T->pOri, T->pi32Feature, T->pi32Desc);
        get_socre(T->pi32Feature, T->pi32ScoreWeight, kScoreLen, &T->fScore);
    }
    if (tracked) {
        affine_shape(T->pfShape, T->pfShape, kPoints, T->pfRotMat);
        // Saved before norm_points replaces the image shape, because the averaging below needs
        // both.
        init_points(T->pfPrevImageShape, T->pfImageShape, kPoints);
    }
    const float fw = float(T->pPatch->i32Width), fh = float(T->pPatch->i32Height);
    for (int i = 0; i < kPoints; ++i) {
        const QimrPointF p = T->pfShape[i];
        // 0.2 is below the 0.4 limit tested at the end, so one landmark outside the patch is
        // enough to lose the track.
        if (p.x < 0.0f || p.x > fw || p.y < 0.0f || p.y > fh) T->fScore = 0.2f;
    }
    check_mouth_pnt(F(T->pfShape), kPoints);

    // Back into the image.
    const int32_t back = code == 2 ? 3 : (code == 3 ? 2 : code);
    float unroll[6];
    get_rotamat(-T->fAngle, S, S, unroll);
    if (code != 1) rota_shape(T->pfShape, T->pfShape, kPoints, S, S, code);
    const int32_t L = T->i32Square[0], Tp = T->i32Square[1];
    norm_points(T->pfShape, T->pfImageShape, kPoints, L, Tp, scale);
    if (tracked) {
        if (mode != FOT_MODE_REFIT) {
            avg2pnts(F(T->pfPrevImageShape), F(T->pfImageShape), kPoints, F(T->pfImageShape),
                     float(T->i32Square[2] * 3 / S), code);
            // Brings the averaged points back to the patch, so the stored shape agrees with the
            // image shape.
            norm_pointsback(T->pfImageShape, T->pfShape, kPoints, L, Tp, scale);
        }
        affine_shape(T->pfUprightShape, T->pfShape, kPoints, unroll);
    }
    if (code != 1) {
        rota_shape(T->pfShape, T->pfShape, kPoints, S, S, back);
        affine_shape(T->pfUprightShape, T->pfShape, kPoints, unroll);
    }
    float a = 0.0f;
    get_rotagl(F(T->pfShape), kPoints, &a);
    // Small changes keep the old angle, so the levelling does not jitter: from 0.10, a measured
    // 0.15 is ignored and 0.20 is taken.
    if (std::fabs(double(T->fAngle - a)) > 0.08726) T->fAngle = a;
    get_rotamat(T->fAngle, S, S, T->pfRotMat);
    if (code != 1) rota_shape(T->pfShape, T->pfShape, kPoints, S, S, code);

    if (tracked) {
        int32_t box[4];
        get_shape_bound(F(T->pfImageShape), kPoints, box);
        const int64_t bl = box[0], bt = box[1], bw = box[2], bh = box[3];
        // About a quarter of the box may hang over an edge: a box 100 wide in a 640 wide image may
        // start from -25 to 565. Boxes under 30 pixels either way also fail.
        if (bl < -(bw / 4) || bt < -(bh / 4) || bl + 3 * bw / 4 > img->i32Width ||
            bt + 3 * bh / 4 > img->i32Height || bw <= 29 || bh <= 29)
            T->fScore = 0.2f;
    }

    int32_t result = FOT_OK;
    // Written as a negation so that a NaN score counts as lost too. Clearing bTracked makes the
    // next tracking call start from its rectangle.
    if (mode == FOT_MODE_TRACK && !(double(T->fScore) > 0.4)) {
        zero_outline(out);
        std::memset(T->pfUprightShape, 0, sizeof(QimrPointF) * kPoints);
        T->bTracked = 0;
        result = FOT_ERR_TRACK_LOST;
    } else {
        for (int i = 0; i < kPoints; ++i)
            out->points[i] = {zvt::sat_i32(std::floor(T->pfImageShape[i].x)),
                              zvt::sat_i32(std::floor(T->pfImageShape[i].y))};
        if (mode == FOT_MODE_TRACK) T->bTracked = 1;
    }
    bound_output(&out->points[0].x, kPoints, 0, 0, img->i32Width - 1, img->i32Height - 1);
    return result;
}

}  // extern "C"
