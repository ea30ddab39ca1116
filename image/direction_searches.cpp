// Displacement searches beside the pyramid match: a window reaching half as far on the side the
// direction code names, a template search around a nominal position, and a coarse search that
// maximises the correlation score over ranges chosen by three switches.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "image/displacement_search.h"
#include "zvt_image.h"

namespace {

constexpr float kNoCost = 256.0f;

inline int32_t l1(int32_t x, int32_t y) { return std::abs(x) + std::abs(y); }

// Exact ties only: an equal cost wins when strictly nearer zero.
inline bool takes_exact(float cost, int32_t dx, int32_t dy, float best, int32_t bx, int32_t by) {
    return cost < best || (cost == best && l1(dx, dy) < l1(bx, by));
}

}  // namespace

int32_t AccurateMatch2(const uint8_t* plane1, const uint8_t* plane2, int32_t width, int32_t height,
                       int32_t pitch, int32_t* dx, int32_t* dy, int32_t xRange, int32_t yRange,
                       int32_t dir, MMemMgr hMem) {
    if (!plane1 || !plane2 || !dx || !dy) return zvt::img::rounded_cost(kNoCost);
    const int32_t cx = *dx, cy = *dy;
    int32_t x0 = cx - xRange, x1 = cx + xRange, y0 = cy - yRange, y1 = cy + yRange;
    // The named side reaches half as far; any other code searches the symmetric window.
    switch (dir) {
        case 0: x0 = cx - xRange / 2; break;
        case 1: x1 = cx + xRange / 2; break;
        case 2: y1 = cy + yRange / 2; break;
        case 3: y0 = cy - yRange / 2; break;
        default: break;
    }
    const zvt::img::SearchWindow win{plane1, plane2, width, height, pitch};
    float best = kNoCost;
    int32_t bx = 0, by = 0;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            float cost;
            if (zvt::img::overlap_cost(win, x, y, hMem, &cost) && takes_exact(cost, x, y, best, bx, by))
                best = cost, bx = x, by = y;
        }
    *dx = bx, *dy = by;
    return zvt::img::rounded_cost(best);
}

int32_t MPL_MaskMatch(const uint8_t* imagePos, const uint8_t* templ, int32_t regionWidth,
                      int32_t regionHeight, int32_t imagePitch, int32_t templWidth,
                      int32_t templHeight, int32_t templPitch, int32_t* dx, int32_t* dy,
                      int32_t xRange, int32_t yRange, MMemMgr hMem) {
    if (int64_t(templWidth) + 2 * int64_t(xRange) > regionWidth ||
        int64_t(templHeight) + 2 * int64_t(yRange) > regionHeight)
        return zvt::img::rounded_cost(kNoCost);
    if (!imagePos || !templ || !dx || !dy) return zvt::img::rounded_cost(kNoCost);
    float best = kNoCost;
    int32_t bx = 0, by = 0;
    // An empty template has no real cost (its quotient would be NaN or a signed zero).
    const bool empty = templWidth <= 0 || templHeight <= 0;
    for (int32_t y = -yRange; y <= yRange && !empty; ++y)
        for (int32_t x = -xRange; x <= xRange; ++x) {
            // dx counts to the right, dy upwards.
            const uint8_t* window = imagePos + x - ptrdiff_t(y) * imagePitch;
            const float cost = MPL_LuminanceAverageDifferenceABS_Grey(window, templ, templWidth,
                                                                      templHeight, imagePitch,
                                                                      templPitch, hMem);
            if (takes_exact(cost, x, y, best, bx, by)) best = cost, bx = x, by = y;
        }
    *dx = bx, *dy = by;
    return zvt::img::rounded_cost(best);
}

void MPL_CoarseMatch(const uint8_t* luma1, const uint8_t* luma2, const int16_t* map1,
                     const int16_t* map2, int32_t width1, int32_t height1, int32_t width2,
                     int32_t height2, int32_t* dx, int32_t* dy, int32_t vertical, int32_t wide,
                     int32_t shifted, int32_t yOffset) {
    if (!luma1 || !luma2 || !map1 || !map2 || !dx || !dy) return;
    const int32_t W = width1, H = height1, off = yOffset;
    const bool isWide = wide == 1, isShifted = shifted == 1;
    int32_t x0, x1, y0, y1;
    if (vertical) {
        if (isWide) {
            x0 = -(W / 10), x1 = W / 10, y0 = -(H >> 1), y1 = (3 * H) >> 2;
        } else {
            const int32_t mid = H - (7 * H) / 16;
            x0 = -(W / 8), x1 = W / 8;
            y0 = off + std::max(mid - H / 6, 0), y1 = off + std::min(mid + H / 6, H);
        }
    } else if (isShifted) {
        if (isWide) {
            x0 = W - width2, x1 = W >> 1, y0 = off - H / 6, y1 = off + H / 6;
        } else {
            const int32_t q = H - (6 * H) / 8;
            x0 = 0, x1 = W / 4, y0 = off - q, y1 = off + q;
        }
    } else if (isWide) {
        x0 = -(W >> 1), x1 = (3 * W) >> 2, y0 = -(H / 10), y1 = H / 10;
    } else {
        const int32_t q = H - (6 * H) / 8;
        x0 = std::max(W - W / 2 - W / 6, 0), x1 = std::min(W - W / 2 + W / 6, W);
        y0 = off - q, y1 = off + q;
    }
    int32_t best = -1000000000;
    for (int32_t x = x0; x <= x1; ++x)
        for (int32_t y = y0; y <= y1; ++y) {
            if (isWide && x == 0 && y == 0) continue;
            const int32_t s = MPL_CrossCorrelation(luma1, luma2, map1, map2, W, H, width2, height2, x, y);
            if (s > best) best = s, *dx = x, *dy = y;
        }
    if (isWide) {
        // The zero displacement wins whenever it scores within 5 % of the best.
        const double s0 = MPL_CrossCorrelation(luma1, luma2, map1, map2, W, H, width2, height2, 0, 0);
        const double b = best;
        if ((b >= 0 && 0.95 * b <= s0) || (b < 0 && s0 >= 1.05 * b)) *dx = 0, *dy = 0;
    }
    *dy = -*dy;
}
