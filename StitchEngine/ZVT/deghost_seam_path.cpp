// Minimum-cost seam through the difference map: one column per map row, from the first valid row to
// the last, with a backward search across a gap of unreachable rows and a repair of one stuck row.
#include <algorithm>
#include <cstring>

#include "StitchEngine/ZVT/deghost_internal.h"
#include "StitchEngine/ZVT/deghost_seam_rows.h"

namespace {

// Turns a difference map into a seam, held in the context as an array of two header words and one
// column per row, with its bounding rectangle. The cost search steps row by row through
// seam_step_row, keeping two rows of costs but a full table of predecessors, which it then walks
// back to read off the columns. The middle path ignores costs and takes the centre of each row's
// valid span. Both hand a zeroed array to the context before they judge the map, so an unusable
// map returns MERR_NONE with path[0] still 0.
constexpr uint32_t kUnreachable = zvt::stitch::kSeamUnreachable;

// The first cheapest reachable column, 0 when none is reachable.
int32_t cheapest(const uint32_t* cost, int32_t Wm) {
    int32_t best = 0;
    uint32_t bc = kUnreachable;
    for (int32_t x = 0; x < Wm; ++x)
        if (cost[x] < bc) {
            bc = cost[x];
            best = x;
        }
    return best;
}

int32_t count_valid(const uint16_t* row, int32_t Wm) {
    int32_t n = 0;
    for (int32_t x = 0; x < Wm; ++x) n += row[x] != kDbmInvalid;
    return n;
}

bool window_has_valid(const uint16_t* row, int32_t lo, int32_t hi) {
    for (int32_t x = lo; x < hi; ++x)
        if (row[x] != kDbmInvalid) return true;
    return false;
}

// Straightens the path between two rows: rows y0 .. y1 - 1 from column v at y0 toward column c at y1.
void line(uint16_t* path, int32_t y0, int32_t y1, int32_t v, int32_t c) {
    // Integer steps truncate toward v: from 10 to 13 over 4 rows gives 10, 10, 11, 12. Row y1 is
    // not written, and y0 == y1 never reaches the division.
    for (int32_t k = 0; k < y1 - y0; ++k) dbm_path_col(path, y0 + k) = uint16_t(v + k * (c - v) / (y1 - y0));
}

// Repairs the first row (from the bottom) where the seam runs straight through uncovered cells.
void repair(uint16_t* path, const uint16_t* map, int32_t Wm, int32_t first, int32_t last) {
    auto row = [&](int32_t y) { return map + size_t(y) * Wm; };
    int32_t ys = -1;
    for (int32_t y = last; y >= std::min(first + 10, last); --y) {
        const int32_t x = dbm_path_col(path, y);
        bool fine = window_has_valid(row(y), x > 4 ? x - 4 : 0, std::min(x + 4, Wm - 1));
        // With no valid cell near, a row is still fine unless the nine rows above it, fewer near
        // first, hold the same column.
        for (int32_t yy = y - 1; !fine && yy >= std::max(y - 10, first) + 1; --yy) fine = dbm_path_col(path, yy) != x;
        if (!fine) {
            ys = y;
            break;
        }
    }
    if (ys < 0) return;
    const int32_t x = dbm_path_col(path, ys);
    int32_t top = first, wlo = 0, whi = Wm;
    for (int32_t y = ys; y >= first + 1; --y) {
        const int32_t col = dbm_path_col(path, y);
        wlo = col > 4 ? col - 4 : 0;
        whi = std::min(col + 4, Wm);
        // Climbs to the nearest row with valid cells around its own column; the band to move
        // starts just below it, or at first when there is none.
        if (window_has_valid(row(y), wlo, whi)) {
            top = y + 1;
            break;
        }
    }
    int32_t a = wlo;
    for (int32_t p = x; p < Wm - 1; ++p)
        if (row(ys)[p] == kDbmInvalid && row(ys)[p + 1] != kDbmInvalid) {
            a = p;
            break;
        }
    int32_t b = whi;
    for (int32_t y = ys; y >= top; --y) {
        // b is the column just past the rightmost valid run and carries over from the row below
        // when this row has no such edge. With x = 12 and columns 20 .. 29 valid, a = 19 and b =
        // 30, so the seam moves to 24.
        for (int32_t p = Wm - 1; p >= x + 1; --p)
            if (row(y)[p] == kDbmInvalid && row(y)[p - 1] != kDbmInvalid) {
                b = p;
                break;
            }
        dbm_path_col(path, y) = uint16_t((a + b) / 2);
    }
    // Rows outside the band lose their searched columns and run straight between the band and the
    // end rows.
    line(path, ys, last, dbm_path_col(path, ys), dbm_path_col(path, last));
    line(path, first, top, dbm_path_col(path, first), dbm_path_col(path, top));
}

void seam_rect(DBMDeghostBlendCtx* c, uint16_t* path, int32_t first, int32_t last) {
    int32_t lo = c->i32MapWidth, hi = 0;
    for (int32_t y = first; y <= last; ++y) {
        const int32_t s = dbm_path_col(path, y);
        if (s == kDbmNoColumn) continue;
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    // Right and bottom are inclusive: hi and last lie on the seam themselves.
    c->rcSeam = QimrRect{lo, first, hi, last};
}

}  // namespace

int32_t DBMFindSeamPath(DBMDeghostBlendCtx* c, const uint16_t* map) {
    const int32_t Wm = c->i32MapWidth, Hm = c->i32MapHeight;
    const uint32_t pathBytes = uint32_t(sizeof(uint16_t) * (size_t(Hm) + 2));
    uint16_t* path = static_cast<uint16_t*>(dbm_alloc(c, pathBytes));
    if (!path) return MERR_NO_MEMORY;
    std::memset(path, 0, pathBytes);
    c->pu16SeamPath = path;
    const int32_t q = Wm >> 3;
    if (q == 0) return MERR_NONE;
    auto row = [&](int32_t y) { return map + size_t(y) * Wm; };
    auto valid = [&](int32_t y) { return count_valid(row(y), Wm) >= q; };
    int32_t first = 0, last = Hm - 1;
    while (first < Hm && !valid(first)) ++first;
    while (last >= 0 && !valid(last)) --last;
    if (first >= Hm || last <= first) return MERR_NONE;
    const int32_t f0 = first, l0 = last;
    for (int32_t y = f0; y < l0; ++y) {
        if (valid(y)) continue;
        // A bad row cuts off the shorter side. With f0 = 0 and l0 = 20, bad row 4 moves first to 5
        // and bad row 13 sets last to 12. What remains is an unbroken run of usable rows, or
        // nothing when the cuts meet.
        if (l0 - y > y - f0) {
            first = y + 1;
        } else {
            last = y - 1;
            break;
        }
    }
    if (first >= last) return MERR_NONE;
    const int32_t n = last - first;

    uint32_t* costs = static_cast<uint32_t*>(dbm_alloc(c, uint32_t(sizeof(uint32_t) * 2 * size_t(Wm))));
    uint16_t* pred = static_cast<uint16_t*>(dbm_alloc(c, uint32_t(sizeof(uint16_t) * size_t(n) * size_t(Wm))));
    if (!costs || !pred) {
        dbm_free(c, costs);
        dbm_free(c, pred);
        return MERR_NO_MEMORY;
    }
    // Predecessors of row y live in table row y - first - 1 (forward) or y - first (backward); the two
    // parts never share a table row.
    auto pred_row = [&](int32_t i) { return pred + size_t(i) * Wm; };
    uint32_t* prev = costs;
    uint32_t* cur = costs + Wm;
    // Invalid cells of the first row enter at the number kDbmInvalid, not the sentinel, so a path
    // may start on one at that price.
    for (int32_t x = 0; x < Wm; ++x) prev[x] = row(first)[x];
    int32_t gap = -1;
    for (int32_t y = first + 1; y <= last; ++y) {
        // Each row here has valid cells, so a failed step means none lies within one column of a
        // reachable cell. Leaving before the swap keeps the costs of row gap - 1 in prev.
        if (!zvt::stitch::seam_step_row(prev, row(y), Wm, cur, pred_row(y - first - 1))) {
            gap = y;
            break;
        }
        std::swap(prev, cur);
    }
    // The n + 1 rows plus the two header words: rows 2 .. 9 give 10.
    path[0] = uint16_t(n + 3);
    path[1] = uint16_t(last);
    const int32_t fwdEnd = gap < 0 ? last : gap - 1;
    int32_t col = cheapest(prev, Wm);
    for (int32_t y = fwdEnd; y > first; --y) {
        dbm_path_col(path, y) = uint16_t(col);
        col = pred_row(y - first - 1)[col];
    }
    dbm_path_col(path, first) = uint16_t(col);
    if (gap >= 0) {
        // Backward from the last row; each row keeps the column found for itself.
        for (int32_t x = 0; x < Wm; ++x) prev[x] = row(last)[x];
        int32_t top = last;
        for (int32_t y = last - 1; y > gap; --y) {
            if (!zvt::stitch::seam_step_row(prev, row(y), Wm, cur, pred_row(y - first))) break;
            std::swap(prev, cur);
            top = y;
        }
        // The gap row itself is not searched backward, so it is marked even when the backward part
        // reaches the row below it.
        for (int32_t y = gap; y < top; ++y) dbm_path_col(path, y) = kDbmNoColumn;
        col = cheapest(prev, Wm);
        for (int32_t y = top; y < last; ++y) {
            dbm_path_col(path, y) = uint16_t(col);
            // Here the table points down, to the column in row y + 1.
            col = pred_row(y - first)[col];
        }
        dbm_path_col(path, last) = uint16_t(col);
    }
    dbm_free(c, costs);
    dbm_free(c, pred);
    // Must precede the rectangle, because it moves columns.
    repair(path, map, Wm, first, last);
    seam_rect(c, path, first, last);
    return MERR_NONE;
}

int32_t DBMFindMiddlePath(DBMDeghostBlendCtx* c, const uint16_t* map) {
    const int32_t Wm = c->i32MapWidth, Hm = c->i32MapHeight;
    const uint32_t pathBytes = uint32_t(sizeof(uint16_t) * (size_t(Hm) + 2));
    uint16_t* path = static_cast<uint16_t*>(dbm_alloc(c, pathBytes));
    if (!path) return MERR_NO_MEMORY;
    std::memset(path, 0, pathBytes);
    c->pu16SeamPath = path;
    // Below 32 columns q is 0 and even an empty row passes.
    const int32_t q = Wm >> 5;
    auto row = [&](int32_t y) { return map + size_t(y) * Wm; };
    int32_t top = 0, bottom = Hm - 1;
    while (top < Hm && count_valid(row(top), Wm) < q) ++top;
    while (bottom >= 0 && count_valid(row(bottom), Wm) < q) --bottom;
    if (top >= Hm || top >= bottom) return MERR_NONE;
    path[0] = uint16_t(bottom - top + 3);
    path[1] = uint16_t(bottom);
    for (int32_t y = bottom; y >= top; --y) {
        int32_t lo = -1, hi = -1;
        for (int32_t x = 0; x < Wm; ++x)
            if (row(y)[x] != kDbmInvalid) {
                if (lo < 0) lo = x;
                hi = x;
            }
        // Holes inside the span do not count: outermost valid columns 10 and 21 give 15. An empty
        // row takes the map's centre.
        dbm_path_col(path, y) = uint16_t(lo < 0 ? Wm >> 1 : (lo + hi) >> 1);
    }
    seam_rect(c, path, top, bottom);
    return MERR_NONE;
}

int32_t DBMTransposeMap(DBMDeghostBlendCtx* c, uint16_t* map) {
    const int32_t w = c->i32MapWidth, h = c->i32MapHeight;
    const size_t bytes = sizeof(uint16_t) * size_t(w) * size_t(h);
    uint16_t* copy = static_cast<uint16_t*>(dbm_alloc(c, uint32_t(bytes)));
    if (!copy) return MERR_NO_MEMORY;
    std::memcpy(copy, map, bytes);
    // Rows become h cells long, so in a map 5 wide and 4 high cell (3, 1) moves from index 8 to
    // 13. The context's width and height are left as they were.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) map[size_t(x) * h + y] = copy[size_t(y) * w + x];
    dbm_free(c, copy);
    return MERR_NONE;
}
