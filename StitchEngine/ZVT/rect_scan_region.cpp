// Rectangles (right and bottom exclusive) and the scan regions that describe a capture's footprint
// in the panorama.
#include <algorithm>
#include <cstdint>

#include "StitchEngine/ZVT/stitch_log.h"
#include "zvt_platform.h"
#include "zvt_stitch.h"

namespace {

// Sets, moves, tests and combines half-open integer rectangles, and sizes a capture's scan region
// buffers from one. Null pointers are accepted throughout: the rectangle calls answer 1 or 0,
// creating a region gives an error code and releasing one does nothing. The combining calls work
// out their result before they write dst, so dst may also be one of the inputs. A scan region
// holds a single pool block that its three arrays share, so it has to be released with the pool it
// was created from.
constexpr const char* kModule = "StitchEngine/ZVT/ZVTScanRegion";

// An inverted rectangle counts as empty too: left 5 with right 3 holds no column.
bool empty(const QimrRect& r) { return r.right <= r.left || r.bottom <= r.top; }

void zero(QimrRect* r) { *r = QimrRect{0, 0, 0, 0}; }

bool same(const QimrRect& a, const QimrRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Stores r into dst: 1 when it is not empty, else dst zeroed and 0.
int32_t store_result(QimrRect* dst, const QimrRect& r) {
    if (empty(r)) {
        zero(dst);
        return 0;
    }
    *dst = r;
    return 1;
}

}  // namespace

extern "C" {

int32_t YRN_SRMSetRect(QimrRect* r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!r) return 0;
    *r = QimrRect{left, top, right, bottom};
    return 1;
}

int32_t YRN_SRMSetRectEmpty(QimrRect* r) {
    if (!r) return 0;
    zero(r);
    return 1;
}

int32_t YRN_SRMCopyRect(QimrRect* dst, const QimrRect* src) {
    if (!dst || !src) return 0;
    *dst = *src;
    return 1;
}

// Negative amounts shrink the rectangle and can invert it: 10..20 with dx -6 becomes 16..14, which
// then counts as empty.
int32_t YRN_SRMInflateRect(QimrRect* r, int32_t dx, int32_t dy) {
    if (!r) return 0;
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
    return 1;
}

int32_t YRN_SRMOffsetRect(QimrRect* r, int32_t dx, int32_t dy) {
    if (!r) return 0;
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return 1;
}

int32_t YRN_SRMIsRectEmpty(const QimrRect* r) { return (!r || empty(*r)) ? 1 : 0; }

int32_t YRN_SRMEqualRect(const QimrRect* a, const QimrRect* b) {
    if (!a || !b) return 0;
    return same(*a, *b) ? 1 : 0;
}

int32_t YRN_SRMPtInRect(const QimrRect* r, int32_t x, int32_t y) {
    if (!r) return 0;
    return (x >= r->left && x < r->right && y >= r->top && y < r->bottom) ? 1 : 0;
}

int32_t YRN_SRMUnionRect(QimrRect* dst, const QimrRect* a, const QimrRect* b) {
    if (!dst || !a || !b) return 0;
    const bool ea = empty(*a), eb = empty(*b);
    if (ea && eb) {
        zero(dst);
        return 0;
    }
    if (ea || eb) {
        *dst = ea ? *b : *a;
        return 1;
    }
    return store_result(dst, QimrRect{std::min(a->left, b->left), std::min(a->top, b->top),
                                      std::max(a->right, b->right), std::max(a->bottom, b->bottom)});
}

// An empty input returns 0 with dst untouched, while two filled rectangles that do not meet return
// 0 with dst zeroed.
int32_t YRN_SRMIntersectRect(QimrRect* dst, const QimrRect* a, const QimrRect* b) {
    if (!dst || !a || !b || empty(*a) || empty(*b)) return 0;
    return store_result(dst, QimrRect{std::max(a->left, b->left), std::max(a->top, b->top),
                                      std::min(a->right, b->right), std::min(a->bottom, b->bottom)});
}

int32_t YRN_SRMSubtractRect(QimrRect* dst, const QimrRect* a, const QimrRect* b) {
    if (!dst || !a || !b || empty(*a) || empty(*b)) return 0;
    const QimrRect overlap{std::max(a->left, b->left), std::max(a->top, b->top),
                           std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
    if (same(*a, *b) || empty(overlap)) {
        zero(dst);
        return 1;
    }
    if (a->left >= b->left && a->right <= b->right && a->top >= b->top && a->bottom <= b->bottom) {
        zero(dst);
        return 0;
    }
    QimrRect r = *a;
    // b covers a's full height, so only a side strip can go: a spanning 0..10 against b spanning
    // 6..20 keeps 0..6. When b lies strictly inside a's width neither branch applies and a is kept
    // whole, because the two remaining strips do not fit one rectangle.
    if (a->top >= b->top && a->bottom <= b->bottom) {
        if (a->left <= b->left && a->right <= b->right) {
            r.right = b->left;
        } else if (a->left >= b->left && a->right >= b->right) {
            r.left = b->right;
            r.right = a->right;
        }
    } else if (a->left >= b->left && a->right <= b->right) {
        if (a->top <= b->top && a->bottom <= b->bottom) {
            r.bottom = b->top;
        } else if (a->top >= b->top && a->bottom >= b->bottom) {
            r.top = b->bottom;
            r.bottom = a->bottom;
        }
    }
    return store_result(dst, r);
}

// On failure the region is left as it was. On success its old pointers are overwritten without
// being freed, so a filled region has to be released first.
int32_t YRN_SRMCreateScanRegion(SRMScanRegion* region, const QimrRect* rect, PoolHeader* pool) {
    if (!region || !rect || empty(*rect)) return MERR_INVALID_PARAM;
    // The sides are taken in 64 bits because right minus left can exceed int32_t. A rectangle of
    // 100 x 50 needs (50 + 300) * 8 = 2800 bytes.
    const int64_t w = int64_t(rect->right) - rect->left, h = int64_t(rect->bottom) - rect->top;
    // Row spans, column spans and 2 x width doubles, 8 bytes each.
    const int64_t bytes = (h + 3 * w) * 8;
    void* block = bytes <= INT32_MAX ? MMemAlloc_EX(pool, uint32_t(bytes)) : nullptr;
    if (!block) {
        YRN_LOG_AT(kModule, "no memory!");
        return MERR_NO_MEMORY;
    }
    MMemSet(block, 0, uint32_t(bytes));
    if (!same(region->rcRect, *rect)) region->rcRect = *rect;
    auto* spans = static_cast<SRMSpan*>(block);
    // The row spans start at the block's own address, which is why release frees through this
    // pointer alone. For 100 x 50 the column spans begin at byte 400 and the doubles at byte 1200.
    region->pRowSpans = spans;
    region->pColSpans = spans + h;
    region->pfColumnValues = reinterpret_cast<double*>(spans + h + w);
    return MERR_NONE;
}

void YRN_SRMReleaseScanRegion(SRMScanRegion* region, PoolHeader* pool) {
    if (!region) return;
    if (region->pRowSpans) MMemFree_EX(pool, region->pRowSpans);
    region->pRowSpans = nullptr;
    region->pColSpans = nullptr;
    region->pfColumnValues = nullptr;
}

}  // extern "C"
