// The perspective guide: the current preview's outline as it would look turned back onto the
// panorama's cylinder, a rectangle on the sweep line and a trapezoid when the phone drifts across it.
#include <cmath>

#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_engine.h"

namespace {

// lrint with the saturating conversion: the default rounding mode gives halves to even.
int32_t round_i32(float v) { return zvt::sat_i32(std::nearbyint(v)); }

// A point measured from the centre of the preview, in thumbnail pixels.
struct Corner {
    float x, y;
};

}  // namespace

extern "C" {

// Takes the four corners of the margin-cut preview, turns them by the drift angle, trims the shape
// to the preview's size and rounds it into the engine's stProjectGuide. When the mode is neither
// landscape nor portrait, the drift is too large or the cut leaves nothing, the last stored guide
// is returned, still with MERR_NONE.
ZVT_API int32_t CalcProjectGuide(KVNEEngine* pEngine, int32_t i32DeviceMode, const QimrPoint* pptOffset,
                                 float fCutRatio, QRBProjectGuide* pGuide) {
    if (!pEngine || !pptOffset || !pGuide) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const KVNEEngine& e = *pEngine;
    const QimrPoint o = *pptOffset;
    const float scale = e.fThumbScale;
    const float M = fCutRatio;
    const int32_t hw = zvt::sat_i32(float(e.i32TrackWidth) * scale) / 2;
    const int32_t hh = zvt::sat_i32(float(e.i32TrackHeight) * scale) / 2;
    const bool landscape = i32DeviceMode == LUMIDOR_LANSCAPE;
    const bool portrait = i32DeviceMode == LUMIDOR_PORTRAIT;
    // The drift across the sweep: y in landscape, x otherwise. The next line widens it before
    // negating, since the lowest 32-bit value has no positive counterpart.
    const int32_t cross = landscape ? o.y : o.x;
    const int64_t across = cross < 0 ? -int64_t(cross) : int64_t(cross);
    // The half size across the sweep after the margin cut: 0 leaves nothing to project.
    const int32_t cut = landscape ? zvt::sat_i32(float(hh) * (1.0f - M)) : zvt::sat_i32(float(hw) * (1.0f - M));
    if ((landscape || portrait) && across < e.i32GuideStopBarThumbHeight && cut > 0) {
        // Derived from the half size before the margin cut: hh = 84 gives 84 * 34 / 21 = 136, then
        // 102, then 142.
        float F = landscape ? float(double(hh) * (34.0 / 21.0) * 0.75 + 40.0)
                            : float(double(hw) * (17.0 / 6.0) * 0.75 - 76.0);
        // Reached in portrait with a small thumbnail: hw = 30 gives 63.75 - 76 = -12.25, and a
        // negative length would reverse the angles below.
        if (F < 0.0f) F = 196.0f;
        ZVT_LOGE("focal length is %f \n", double(F));
        if (portrait) ZVT_LOGE("i32HalfThumbWidth [%d] fCutRatio[%.1f] !\n", hw, double(M));
        const int32_t u = landscape ? hw : cut;
        const int32_t v = landscape ? cut : hh;
        // Squared in 64 bits to avoid overflow. cut > 0 makes r positive, so the division below
        // cannot be by zero.
        const float r2 = float(int64_t(u) * u) + float(int64_t(v) * v);
        const double r = std::sqrt(double(r2));
        // Going through the angle gives back the half sizes: u = 80 and v = 60 give r = 100, cx =
        // 80 and cy = 60, apart from rounding.
        const double theta = std::asin(double(float(v) / float(r)));
        const float cx = float(r * std::cos(theta)), cy = float(r * std::sin(theta));
        Corner c[4] = {{-cx, -cy}, {cx, -cy}, {-cx, cy}, {cx, cy}};  // 11, 12, 21, 22
        for (Corner& p : c) {
            if (landscape) {
                // Adds the drift, as arc length over radius, to the corner's own angle and
                // projects back. With F = 100 and o.y = 20, rows -60 and 60 move to about -35.4
                // and 91.4; without drift they stay put.
                const float Y = float(double(F) * std::tan(double(float(o.y) / F) + std::atan(double(p.y / F))));
                // Needs the new Y, so the order matters. X grows with the distance of the row from
                // the centre, which makes one edge longer than the other once there is drift.
                const float X = float(std::sqrt(double(Y * Y + p.x * p.x + F * F)) * std::sin(std::atan(double(p.x / F))));
                p = {X, Y};
            } else {
                const float X = float(double(F) * std::tan(double(float(o.x) / F) + std::atan(double(p.x / F))));
                const float Y = float(std::sqrt(double(X * X + p.y * p.y + F * F)) * std::sin(std::atan(double(p.y / F))));
                p = {X, Y};
            }
        }
        const Corner &p11 = c[0], &p12 = c[1], &p21 = c[2], &p22 = c[3];
        ZVT_LOGE(landscape ? "CalcProjectGuide landscape 11[%.1f %.1f] 12[%.1f %.1f] 21[%.1f %.1f] 22[%.1f %.1f] !\n"
                           : "CalcProjectGuide portrait 11[%.1f %.1f] 12[%.1f %.1f] 21[%.1f %.1f] 22[%.1f %.1f] !\n",
                 double(p11.x), double(p11.y), double(p12.x), double(p12.y), double(p21.x), double(p21.y),
                 double(p22.x), double(p22.y));
        const float srcW = float(e.ThumbSrcImage.i32Width), srcH = float(e.ThumbSrcImage.i32Height);
        const float ox = float(o.x), oy = float(o.y);
        float g[8];
        float len1, len2;
        if (landscape) {
            const bool down = o.y > 0;
            // Half of what one row has beyond the preview's width, later taken off at both ends. A
            // row of 180 with srcW 160 gives 10, so the edge built from that row comes out exactly
            // srcW long.
            const float d = (down ? (p12.x - p11.x) - srcW : (p22.x - p21.x) - srcW) * 0.5f;
            // Shrinks the height as the drift grows: 1 without drift and 0.75 when the drift
            // reaches three quarters of cut. With cut 60, a drift of 18 gives 0.9.
            const float k = float(1.0 - 0.25 * double(float(down ? o.y : -o.y)) / double(0.75f * float(cut)));
            const float h = k * ((1.0f - M) * srcH);
            if (down) {
                // Drifting down, the shape hangs from the turned upper row and reaches h below it.
                // The upper points take their x from the lower row and the reverse. ox is added
                // but oy is not, because the turn has already moved the rows.
                const float g0[8] = {ox + p21.x + d, p11.y,     ox + p22.x - d, p12.y,
                                     ox + p11.x + d, p11.y + h, ox + p12.x - d, p11.y + h};
                for (int i = 0; i < 8; ++i) g[i] = g0[i];
            } else {
                // Drifting up or not at all, the lower row is the anchor and the shape reaches h
                // above it.
                const float g0[8] = {ox + p21.x + d, p21.y - h, ox + p22.x - d, p21.y - h,
                                     ox + p11.x + d, p21.y,     ox + p12.x - d, p22.y};
                for (int i = 0; i < 8; ++i) g[i] = g0[i];
            }
            len1 = g[2] - g[0];
            len2 = g[6] - g[4];
        } else {
            const bool right = o.x > 0;
            // Portrait swaps the axes: the excess is measured on the column heights against srcH,
            // and the width is what shrinks with drift.
            const float d = (right ? (p21.y - p11.y) - srcH : (p22.y - p12.y) - srcH) * 0.5f;
            const float k = float(1.0 - 0.25 * double(float(right ? o.x : -o.x)) / double(0.75f * float(cut)));
            const float w = k * ((1.0f - M) * srcW);
            if (right) {
                // Anchored at the turned left column when drifting right; otherwise the right
                // column is the anchor and the shape reaches w to its left. Here oy is added and
                // ox is not.
                const float g0[8] = {p11.x,     oy + p12.y + d, p11.x + w, oy + p11.y + d,
                                     p21.x,     oy + p22.y - d, p11.x + w, oy + p21.y - d};
                for (int i = 0; i < 8; ++i) g[i] = g0[i];
            } else {
                const float g0[8] = {p12.x - w, oy + p12.y + d, p12.x,     oy + p11.y + d,
                                     p12.x - w, oy + p22.y - d, p22.x,     oy + p21.y - d};
                for (int i = 0; i < 8; ++i) g[i] = g0[i];
            }
            len1 = g[5] - g[1];
            len2 = g[7] - g[3];
        }
        ZVT_LOGE(landscape ? "length1 is %f, length2 is %f, offset y %d \n" : "length1 is %f, length2 is %f, offset x %d \n",
                 double(len1), double(len2), cross);
        QRBProjectGuide out;
        // The order must match g: left top, right top, left bottom, right bottom, with x before y
        // in each pair.
        int32_t* dst[8] = {&out.i32LtX, &out.i32LtY, &out.i32RtX, &out.i32RtY,
                           &out.i32LbX, &out.i32LbY, &out.i32RbX, &out.i32RbY};
        for (int i = 0; i < 8; ++i) *dst[i] = round_i32(g[i]);
        // Stored so that later calls beyond the limits can return this guide again.
        pEngine->stProjectGuide = out;
    }
    *pGuide = pEngine->stProjectGuide;
    const QRBProjectGuide& q = *pGuide;
    ZVT_LOGE("output perspective point lt[%d %d], rt[%d %d], lb[%d %d], rb[%d %d] \n", q.i32LtX, q.i32LtY, q.i32RtX,
             q.i32RtY, q.i32LbX, q.i32LbY, q.i32RbX, q.i32RbY);
    return MERR_NONE;
}

}  // extern "C"
