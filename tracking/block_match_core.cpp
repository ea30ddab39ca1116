// One-dimensional block matching of brightness profiles: the shift with the smallest sum of
// absolute differences, searched densely for small ranges and coarse to fine over a three-level
// profile pyramid for large ones; and the pair of compare rectangles around a point.
#include <algorithm>
#include <cstdint>

#include "platform/zvt_log.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

constexpr int32_t kMinTexture = 30;  // mean |neighbour difference| below this: too flat to match
constexpr int32_t kFineRadius = 4;   // search radius of every level below the coarsest
constexpr int32_t kMaxLevels = 5;

// Profile entries are read as i32: the brightness correction subtracts the mean difference in
// wrapping u32, and a dark entry may then hold a small negative value.
inline int64_t sval(uint32_t v) { return int64_t(int32_t(v)); }

inline uint64_t absdiff(uint32_t a, uint32_t b) {
    const int64_t d = sval(a) - sval(b);
    return uint64_t(d < 0 ? -d : d);
}

// Sum of |first[i] - second[i]| over count entries (nothing for count <= 0). 64-bit so that long
// profiles of bright frames cannot wrap.
uint64_t sad(const uint32_t* first, const uint32_t* second, int32_t count) {
    uint64_t sum = 0;
    for (int32_t j = 0; j < count; ++j) sum += absdiff(first[j], second[j]);
    return sum;
}

// Dense search: candidate s = R - k compares first[R + j] with second[k + j]. A later candidate
// wins only when strictly smaller, so ties go to the larger shift.
int32_t dense_search(const uint32_t* first, const uint32_t* second, int32_t n, int32_t R) {
    // No overlap left: every candidate sums nothing and the first one, R, stands.
    if (int64_t(n) - 2 * int64_t(R) - 1 <= 0) return R;
    const int32_t terms = n - 2 * R - 1;
    uint64_t best = 0;
    int32_t best_s = R;
    for (int32_t k = 0; k <= 2 * R; ++k) {
        const uint64_t sum = sad(first + R, second + k, terms);
        if (k == 0 || sum < best) {
            best = sum;
            best_s = R - k;
        }
    }
    return best_s;
}

// One 2:1 reduction with taps 1 4 6 4 1 / 16 and the folded end taps.
void reduce_level(const uint32_t* x, int32_t m, uint32_t* y) {
    auto q = [](int64_t acc) { return uint32_t(int32_t((acc + 8) >> 4)); };
    y[0] = q(6 * sval(x[0]) + 8 * sval(x[1]) + 2 * sval(x[2]));
    for (int32_t k = 1; k < m - 1; ++k) {
        y[k] = q(sval(x[2 * k - 2]) + 4 * sval(x[2 * k - 1]) + 6 * sval(x[2 * k]) +
                 4 * sval(x[2 * k + 1]) + sval(x[2 * k + 2]));
    }
    y[m - 1] = q(sval(x[2 * m - 4]) + 4 * sval(x[2 * m - 3]) + 7 * sval(x[2 * m - 2]) +
                 4 * sval(x[2 * m - 1]));
}

// Best s in [-r, r] around base b on one level of length len (candidates from r down).
int32_t level_search(const uint32_t* first, const uint32_t* second, int32_t len, int32_t b,
                     int32_t r) {
    const int64_t ab = b < 0 ? -int64_t(b) : int64_t(b);
    if (int64_t(len) - 2 * int64_t(r) - 1 - ab <= 0) return r;
    const int32_t terms = int32_t(len - 2 * r - 1 - ab);
    uint64_t best = 0;
    int32_t best_s = r;
    for (int32_t s = r; s >= -r; --s) {
        const uint32_t* f = b > 0 ? first + b + r : first + r;
        const uint32_t* g = b > 0 ? second + (r - s) : second + (ab + r - s);
        const uint64_t sum = sad(f, g, terms);
        if (s == r || sum < best) {
            best = sum;
            best_s = s;
        }
    }
    return best_s;
}

int32_t coarse_search(const uint32_t* first, const uint32_t* second, int32_t n, int32_t R,
                      int32_t levels, uint32_t* buf1, uint32_t* buf2) {
    // Level pointers and lengths; a level shorter than 2 entries cannot be reduced, so the
    // pyramid stops below it.
    const uint32_t* pf[kMaxLevels] = {first};
    const uint32_t* ps[kMaxLevels] = {second};
    int32_t len[kMaxLevels] = {n};
    int32_t built = 1;
    uint32_t* o1 = buf1;
    uint32_t* o2 = buf2;
    while (built < levels && len[built - 1] / 2 >= 2) {
        const int32_t m = len[built - 1] / 2;
        reduce_level(pf[built - 1], m, o1);
        reduce_level(ps[built - 1], m, o2);
        pf[built] = o1;
        ps[built] = o2;
        len[built] = m;
        o1 += m;
        o2 += m;
        ++built;
    }
    const int32_t top = built - 1;
    int32_t base = 0;
    int32_t win = level_search(pf[top], ps[top], len[top], 0, R >> top);
    for (int32_t l = top - 1; l >= 0; --l) {
        base = 2 * (base + win);
        win = level_search(pf[l], ps[l], len[l], base, kFineRadius);
    }
    return base + win;
}

}  // namespace

extern "C" {

int32_t BMCore_Search1D(uint32_t* pFirst, uint32_t* pSecond, int32_t length, int32_t* pOffset,
                        int32_t maxOffset, int32_t i32Levels, uint32_t* pBuffer1,
                        uint32_t* pBuffer2) {
    if (!pFirst || !pSecond || !pOffset) return MERR_INVALID_PARAM;
    if (maxOffset < 0 || length < 1) return MERR_NONE;
    const int32_t levels = std::min(i32Levels, kMaxLevels);
    if (levels <= 1) {
        *pOffset += dense_search(pFirst, pSecond, length, maxOffset);
        return MERR_NONE;
    }
    if (!pBuffer1 || !pBuffer2) return MERR_INVALID_PARAM;
    *pOffset += coarse_search(pFirst, pSecond, length, maxOffset, levels, pBuffer1, pBuffer2);
    return MERR_NONE;
}

int32_t BMCore_Match1DBufferAllocated(uint32_t* pFirst, uint32_t* pSecond, int32_t length,
                                      int32_t* pOffset, int32_t maxOffset, uint32_t* pBuffer1,
                                      uint32_t* pBuffer2) {
    if (!pFirst || !pSecond || !pOffset) return MERR_INVALID_PARAM;
    const int32_t p = *pOffset;
    uint32_t* first = pFirst;
    uint32_t* second = pSecond;
    int64_t n = length;
    if (p > 0) {
        first += p;
        n = int64_t(length) - p;
    } else if (p < 0) {
        second += -int64_t(p);
        n = int64_t(length) + p;
    }
    // Fewer than 2 entries leave nothing to difference: refused like a window that is too short.
    if (n < 2 * int64_t(maxOffset) || n < 2) {
        ZVT_LOGE("ComLenght is too small in Match1DBufferAllocated_BQE.\n");
        return BMCORE_NO_MATCH;
    }
    const int32_t cnt = int32_t(n);

    // Texture (neighbour differences across the two profiles) and brightness of both windows.
    uint64_t g = 0;
    uint64_t s1 = 0, s2 = 0;
    for (int32_t i = 0; i < cnt - 1; ++i) {
        g += second[i] > first[i + 1] ? second[i] - first[i + 1] : first[i + 1] - second[i];
        s1 += first[i];
        s2 += second[i];
    }
    *pOffset = 0;
    if (int64_t(g / uint64_t(cnt)) < kMinTexture) return BMCORE_NO_MATCH;

    // Take the mean brightness difference off the first window while searching.
    const uint32_t d = uint32_t(int32_t((int64_t(s1) - int64_t(s2)) / (cnt - 1)));
    auto shift_first = [&](bool remove) {
        for (int32_t i = 0; i < cnt; ++i) first[i] = remove ? first[i] - d : first[i] + d;
    };
    shift_first(true);
    const bool dense = maxOffset <= 10 || (maxOffset <= 50 && length <= 500);
    if (!dense && (!pBuffer1 || !pBuffer2)) {
        ZVT_LOGE("NULL point input!");
        shift_first(false);
        return MERR_INVALID_PARAM;
    }
    BMCore_Search1D(first, second, cnt, pOffset, maxOffset, dense ? 1 : 3, pBuffer1, pBuffer2);
    shift_first(false);
    return MERR_NONE;
}

int32_t BMCore_Match1D(uint32_t* pFirst, uint32_t* pSecond, int32_t length, int32_t* pOffset,
                       int32_t maxOffset, MMemMgr hMemMgr) {
    if (!pFirst || !pSecond || !pOffset) return MERR_INVALID_PARAM;
    uint32_t* b1 = nullptr;
    uint32_t* b2 = nullptr;
    if (length > 0) {
        const uint32_t bytes = uint32_t(length) * 4u;
        b1 = uint32_t(length) <= 0x3FFFFFFFu ? static_cast<uint32_t*>(MMemAlloc(hMemMgr, bytes)) : nullptr;
        b2 = b1 ? static_cast<uint32_t*>(MMemAlloc(hMemMgr, bytes)) : nullptr;
        if (!b1 || !b2) {
            ZVT_LOGE("Alloc memory error. \n");
            MMemFree(hMemMgr, b1);
            return MERR_NO_MEMORY;
        }
    }
    const int32_t code = BMCore_Match1DBufferAllocated(pFirst, pSecond, length, pOffset, maxOffset, b1, b2);
    if (code != MERR_NONE) ZVT_LOGE("Match1DBufferAllocated_BQE return error.\n");
    MMemFree(hMemMgr, b2);
    MMemFree(hMemMgr, b1);
    return code;
}

int32_t BMCore_CreateCompareRect(int32_t width, int32_t height, const QimrPoint* pptOffset,
                                 int32_t cx, int32_t cy, int32_t w, int32_t h, QimrRect* prcA,
                                 QimrRect* prcB, int32_t bFromB) {
    if (!pptOffset || !prcA || !prcB) return MERR_INVALID_PARAM;
    // 64-bit edges: the clamps below must not overflow on extreme arguments.
    const int64_t hw = int64_t(uint32_t(w) >> 1), hh = int64_t(h / 2);
    int64_t l = std::max<int64_t>(int64_t(cx) - hw, 0), r = std::min<int64_t>(int64_t(cx) + hw, width);
    int64_t t = std::max<int64_t>(int64_t(cy) - hh, 0), b = std::min<int64_t>(int64_t(cy) + hh, height);
    const int64_t ox = pptOffset->x, oy = pptOffset->y;
    // The box is the rectangle given (B when bFromB, else A); the other one is it moved by
    // +offset (B to A) or -offset (A to B), so the box is trimmed to keep that one in the frame.
    const int64_t sx = bFromB ? ox : -ox, sy = bFromB ? oy : -oy;
    if (sx < 0) l = std::max(l, -sx);
    if (sx > 0) r = std::min(r, int64_t(width) - sx);
    if (sy < 0) t = std::max(t, -sy);
    if (sy > 0) b = std::min(b, int64_t(height) - sy);
    const int64_t box[4] = {l, t, r, b};
    const int64_t moved[4] = {l + sx, t + sy, r + sx, b + sy};
    auto valid = [&](const int64_t* e) {
        return e[0] >= 0 && e[1] >= 0 && e[0] <= e[2] && e[1] <= e[3] && e[2] <= width && e[3] <= height;
    };
    if (!valid(box) || !valid(moved)) {
        ZVT_LOGE("Invalid rectangle !\n");
        return BMCORE_NO_MATCH;
    }
    const int64_t* a = bFromB ? moved : box;
    const int64_t* bb = bFromB ? box : moved;
    *prcA = QimrRect{int32_t(a[0]), int32_t(a[1]), int32_t(a[2]), int32_t(a[3])};
    *prcB = QimrRect{int32_t(bb[0]), int32_t(bb[1]), int32_t(bb[2]), int32_t(bb[3])};
    return MERR_NONE;
}

}  // extern "C"
