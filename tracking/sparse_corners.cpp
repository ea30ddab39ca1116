// New corners for the point tracker, chosen cell by cell: the track image inside a border
// margin is cut into 8 x 4 cells, visited in pairs in an order that starts where the sweep will
// keep the points longest, and each cell gives at most two corners.
#include <cstdint>
#include <cstring>

#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "tracking/point_tracker_internal.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

constexpr int32_t kOrderLength = 16;
constexpr int32_t kCornersPerCell = 2;
constexpr float kQuality = 0.1f;

// (row, column pair) visiting order per direction word: rows then column pairs; the last entry
// serves every direction other than 0 to 3.
constexpr int32_t kVisitOrder[5][2][kOrderLength] = {
    {{2, 2, 2, 2, 1, 1, 1, 1, 3, 3, 3, 3, 0, 0, 0, 0}, {2, 1, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 2, 1, 3, 0}},
    {{2, 2, 2, 2, 1, 1, 1, 1, 3, 3, 3, 3, 0, 0, 0, 0}, {2, 1, 0, 3, 1, 2, 0, 3, 1, 2, 0, 3, 2, 1, 3, 0}},
    {{3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0}, {1, 2, 0, 3, 1, 2, 0, 3, 1, 2, 0, 3, 1, 2, 0, 3}},
    {{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, {1, 2, 0, 3, 1, 2, 0, 3, 1, 2, 0, 3, 1, 2, 0, 3}},
    {{1, 1, 2, 2, 0, 0, 3, 3, 1, 1, 2, 2, 0, 0, 3, 3}, {1, 2, 1, 2, 1, 2, 1, 2, 0, 3, 0, 3, 0, 3, 0, 3}},
};

bool inside_ignore(const QimrRect* r, float x, float y) {
    return r && float(r->left) <= x && x < float(r->right) && float(r->top) <= y && y < float(r->bottom);
}

// No present point within d (differences truncated to whole pixels first).
bool far_from_all(const QimrPointF* points, int32_t count, float x, float y, int32_t d) {
    for (int32_t i = 0; i < count; ++i) {
        const int64_t dx = zvt::sat_i32(x - points[i].x), dy = zvt::sat_i32(y - points[i].y);
        if (dx * dx + dy * dy < int64_t(d) * d) return false;
    }
    return true;
}

}  // namespace

int32_t ExtractSparseCorner2(MMemMgr hMemMgr, cmImage* grey, QimrPointF* points, int32_t* count,
                             int32_t direction, const QimrRect* ignore) {
    ZVT_LOGE("ExtractSparseCorner2");
    uint32_t start = 0, end = 0;
    get_time_stamp(&start);
    if (!grey || !grey->pu8Data || !points || !count) return CM_ERR_NULL;
    const int32_t W = grey->i32Width, H = grey->i32Height;
    const int32_t mx = W / 10, my = H / 12;
    const int32_t cw = (W - 2 * mx) / 8, ch = (H - 2 * my) / 4;
    const int32_t d = (cw < ch ? cw : ch) / 2;
    cmImage* cell = ZVT_cmCreateImage(hMemMgr, cmSize{cw, ch}, grey->i32Depth, grey->i32Channels);
    if (!cell) return CM_ERR_NULL;
    const int32_t pixel_bytes = ((grey->i32Depth & 255) >> 3) * (grey->i32Channels > 0 ? grey->i32Channels : 1);
    const size_t row_bytes = size_t(cw) * size_t(pixel_bytes);

    const int32_t table = direction >= 0 && direction <= 3 ? direction : 4;
    for (int32_t e = 0; e < kOrderLength && *count < TKLR_MAX_POINTS; ++e) {
        const int32_t row = kVisitOrder[table][0][e], pair = kVisitOrder[table][1][e];
        for (int32_t c = 2 * pair; c < 2 * pair + 2 && *count < TKLR_MAX_POINTS; ++c) {
            const int32_t x0 = mx + c * cw, y0 = my + row * ch;
            for (int32_t y = 0; y < ch; ++y) {
                std::memcpy(cell->pu8Data + int64_t(y) * cell->i32WidthStep,
                            grey->pu8Data + int64_t(y0 + y) * grey->i32WidthStep + int64_t(x0) * pixel_bytes,
                            row_bytes);
            }
            QimrPointF found[kCornersPerCell];
            int32_t n = kCornersPerCell;
            // A cell the corner search refuses (too small to view) gives nothing.
            if (ZVT_cmGoodFeaturesToTrack(hMemMgr, cell, found, &n, kQuality, d, d, points, *count) != 0) n = 0;
            for (int32_t k = 0; k < n && *count < TKLR_MAX_POINTS; ++k) {
                const float gx = float(x0) + found[k].x, gy = float(y0) + found[k].y;
                if (inside_ignore(ignore, gx, gy)) continue;
                if (!far_from_all(points, *count, gx, gy, d)) continue;
                points[*count] = QimrPointF{gx, gy};
                ++*count;
            }
        }
    }
    ZVT_cmReleaseImage(hMemMgr, &cell);
    get_time_stamp(&end);
    ZVT_LOGE("ExtractSparseCorner2 cost %d ms !\n", int32_t(end - start));
    return 0;
}
