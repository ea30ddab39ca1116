// Marks drawn into an image in place: pixels at float points scaled by a whole factor, crosses,
// rectangle outlines and seam paths. Positions are relative to an optional origin; a position
// outside the image is skipped, and chroma is written only where the chroma plane has the sample.
#include <algorithm>
#include <cstring>

#include "image/luma_formats.h"
#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

// Each value selects a write pattern, not one format. Formats that share a value, such as NV12 and
// NV21, are drawn alike: colour[1] goes to the chroma sample stored first and colour[2] to the one
// stored second, so the caller must supply the chroma bytes in the order of the image's format.
enum class Layout { Grey, Planar420, Semi420, Semi422, Planar444, PackedEven, PackedOdd };

using zvt::img::packed_luma_at_even_bytes;
using zvt::img::packed_luma_at_odd_bytes;

// Writes the colour at positions relative to the origin (left, top) of one image.
class Painter {
public:
    // The image and the colour are borrowed, so both must outlive the painter.
    Painter(QimrImage* img, Layout lay, const QimrRect* origin, const uint8_t* colour)
        : img_(img), lay_(lay), c_(colour) {
        // Only the corner of the origin is used. Its right and bottom edges do not clip, so a mark
        // may run past the rectangle as long as it stays in the image. Without an origin both
        // offsets stay 0.
        if (origin) {
            left_ = origin->left;
            top_ = origin->top;
        }
    }

    // A position is drawn when it lies inside the image, counted from the plane start.
    bool inside(int64_t px, int64_t py) const {
        // The sums are taken in 64 bits, so a far point plus a far origin cannot wrap back into
        // the image. Negative offsets are refused even where the origin would bring them inside:
        // with left 10, px -1 is skipped although column 9 exists.
        const int64_t x = left_ + px, y = top_ + py;
        return px >= 0 && py >= 0 && x >= 0 && y >= 0 && x < img_->i32Width && y < img_->i32Height;
    }

    // One pixel: luma and the chroma bytes of the layout's table.
    void pixel(int64_t px, int64_t py) const {
        // This test covers the luma sample. Subsampled chroma needs its own limits below, because
        // an odd width or height leaves edge pixels without a full chroma sample.
        if (!inside(px, py)) return;
        const int32_t* p = img_->pi32Pitch;
        const int64_t W = img_->i32Width, H = img_->i32Height;
        switch (lay_) {
            case Layout::PackedEven:
            case Layout::PackedOdd: {
                // With no origin, pixel 3 has its luma at byte 6 and chroma at byte 7 in the even
                // layout, and luma at 7 and chroma at 6 in the odd one. A single pixel sets one of
                // the pair's two chroma bytes; group() sets both.
                const int64_t luma = (top_ + py) * p[0] + 2 * (left_ + px) + (lay_ == Layout::PackedOdd);
                const int64_t chroma = lay_ == Layout::PackedOdd ? luma - 1 : luma + 1;
                put(0, luma, c_[0]);
                put(0, chroma, (px & 1) ? c_[2] : c_[1]);
                return;
            }
            default:
                put(0, (top_ + py) * p[0] + left_ + px, c_[0]);
                break;
        }
        switch (lay_) {
            case Layout::Planar420: {
                // Origin and offset are halved separately, the same way move_planes() halves a
                // start position: top 3 and py 3 give row 1 + 1 = 2, not 6 / 2 = 3. The sums
                // cannot be negative, since inside() ensures py >= -top_ and px >= -left_, so the
                // upper bounds suffice.
                const int64_t row = top_ / 2 + py / 2, col = left_ / 2 + px / 2;
                // The chroma planes are taken to hold H / 2 rows of W / 2 samples. With H = 5 the
                // last luma row, 4, maps to chroma row 2, which is not below 2, so that pixel gets
                // luma alone.
                if (row >= H / 2 || col >= W / 2) return;
                put(1, row * p[1] + col, c_[1]);
                put(2, row * p[2] + col, c_[2]);
                return;
            }
            case Layout::Semi420:
            case Layout::Semi422: {
                const int64_t row = lay_ == Layout::Semi420 ? top_ / 2 + py / 2 : top_ + py;
                const int64_t rows = lay_ == Layout::Semi420 ? H / 2 : H;
                // Chroma pairs are interleaved, so the column is a byte offset rounded down to an
                // even number: px 5 with no origin gives 4, and the pair fills bytes 4 and 5.
                const int64_t col = 2 * (left_ / 2) + 2 * (px / 2);
                if (row >= rows) return;
                // The two bytes are tested one by one because an odd width cuts the last pair:
                // with W = 5 and col = 4, byte 4 is written and byte 5 is left alone.
                if (col < W) put(1, row * p[1] + col, c_[1]);
                if (col + 1 < W) put(1, row * p[1] + col + 1, c_[2]);
                return;
            }
            case Layout::Planar444:
                put(1, (top_ + py) * p[1] + left_ + px, c_[1]);
                put(2, (top_ + py) * p[2] + left_ + px, c_[2]);
                return;
            default:
                return;
        }
    }

    // The whole 4-byte group of the pixel pair that holds px (packed points): c0 c1 c0 c2, or
    // c1 c0 c2 c0 for luma at the odd bytes; bytes outside the row's 2W are left alone (a pair
    // counted from an origin left of the image starts before the row).
    void group(int64_t px, int64_t py) const {
        // The test is on px itself; its partner in the pair may lie outside. In a row of 5 pixels,
        // px 4 gives start 8, and the loop writes bytes 8 and 9 but drops 10 and 11, which are
        // past 2W = 10.
        if (!inside(px, py)) return;
        const uint8_t even[4] = {c_[0], c_[1], c_[0], c_[2]}, odd[4] = {c_[1], c_[0], c_[2], c_[0]};
        const uint8_t* g = lay_ == Layout::PackedOdd ? odd : even;
        const int64_t start = 2 * left_ + 4 * (px / 2);
        const int64_t row = (top_ + py) * img_->pi32Pitch[0];
        for (int k = 0; k < 4; ++k)
            if (start + k >= 0 && start + k < 2 * int64_t(img_->i32Width)) put(0, row + start + k, g[k]);
    }

private:
    // There is no bounds check here: callers must have established that the offset lies in the
    // plane and that the plane pointer is set, which planes_present() and drawable() check before
    // a painter is built.
    void put(int plane, int64_t offset, uint8_t v) const { img_->ppu8Plane[plane][offset] = v; }

    QimrImage* img_;
    Layout lay_;
    const uint8_t* c_;
    int64_t left_ = 0, top_ = 0;
};

// Kept in 64 bits so that cross arms and origins can be added to a saturated coordinate without
// overflow.
struct Position {
    int64_t x, y;
};

// (trunc(factor x), trunc(factor y)) in single precision.
Position scaled(const QimrPointF& p, int32_t factor) {
    // The product is formed before truncation, so fractions count: x = 1.75 with factor 2 gives
    // 3.5 and then 3, where truncating first would give 2.
    const float f = float(factor);
    return {zvt::sat_i32(f * p.x), zvt::sat_i32(f * p.y)};
}

// Only the pointers can be checked. The colour must hold three bytes for every layout but Grey,
// which reads just the first.
bool drawable(const QimrImage* img, const QimrPointF* points, const uint8_t* colour) {
    return img && points && colour && img->ppu8Plane[0];
}

// Planes a layout writes must exist.
bool planes_present(const QimrImage* img, Layout lay) {
    // Called after drawable(), which has already checked the image pointer and plane 0; only the
    // chroma planes are left to test.
    switch (lay) {
        case Layout::Planar420:
        case Layout::Planar444: return img->ppu8Plane[1] && img->ppu8Plane[2];
        case Layout::Semi420:
        case Layout::Semi422: return img->ppu8Plane[1] != nullptr;
        default: return true;
    }
}

// Common body of the AddPointArray functions. A count of zero or less draws nothing and succeeds,
// and points outside the image are dropped one by one without an error.
uint32_t draw_points(QimrImage* img, Layout lay, const QimrRect* origin, const QimrPointF* points,
                     int32_t n, int32_t factor, const uint8_t* colour) {
    if (!drawable(img, points, colour)) return MERR_INVALID_PARAM;
    if (!planes_present(img, lay)) return MERR_INVALID_PARAM;
    const Painter paint(img, lay, origin, colour);
    for (int32_t k = 0; k < n; ++k) {
        const Position q = scaled(points[k], factor);
        // Packed pixels share chroma in pairs, so a lone pixel would receive half of its colour.
        // Filling the whole pair gives the full colour, at the price of a mark two pixels wide.
        if (lay == Layout::PackedEven || lay == Layout::PackedOdd)
            paint.group(q.x, q.y);
        else
            paint.pixel(q.x, q.y);
    }
    return MERR_NONE;
}

uint32_t draw_crosses(QimrImage* img, Layout lay, const QimrRect* origin, const QimrPointF* points,
                      int32_t n, int32_t factor, int32_t size, const uint8_t* colour) {
    if (!drawable(img, points, colour)) return MERR_INVALID_PARAM;
    if (!planes_present(img, lay)) return MERR_INVALID_PARAM;
    // The arms have even length and reach one pixel further left and up: size 5 gives half = 2, so
    // they cover offsets -2 to +1. Sizes below 2 give half <= 0 and draw nothing, still as a
    // success.
    const int32_t half = size / 2;
    if (half <= 0) return MERR_NONE;
    const Painter paint(img, lay, origin, colour);
    for (int32_t k = 0; k < n; ++k) {
        const Position q = scaled(points[k], factor);
        // Packed layouts also go through pixel() here, not group(), which keeps the upright arm
        // one luma pixel wide. Arms crossing the border are clipped pixel by pixel.
        for (int32_t i = 0; i < 2 * half; ++i) paint.pixel(q.x - half + i, q.y);
        for (int32_t j = 0; j < 2 * half; ++j) paint.pixel(q.x, q.y - half + j);
    }
    return MERR_NONE;
}

// On false, *lay is not written, so callers must not read it then.
bool point_layout(uint32_t f, Layout* lay) {
    if (f == QIMR_PAF_GRAY) *lay = Layout::Grey;
    else if (f == QIMR_PAF_I420 || f == QIMR_PAF_YV12) *lay = Layout::Planar420;
    else if (f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21) *lay = Layout::Semi420;
    else if (packed_luma_at_even_bytes(f)) *lay = Layout::PackedEven;
    else if (packed_luma_at_odd_bytes(f)) *lay = Layout::PackedOdd;
    else return false;
    return true;
}

// Crosses accept whatever points accept, plus the two layouts named here; anything else is left to
// point_layout().
bool cross_layout(uint32_t f, Layout* lay) {
    if (f == QIMR_PAF_LPI422H || f == QIMR_PAF_LPI422H2) *lay = Layout::Semi422;
    else if (f == QIMR_PAF_I444 || f == QIMR_PAF_YV24) *lay = Layout::Planar444;
    else return point_layout(f, lay);
    return true;
}

// Allocation of n points, null when the size does not fit the manager.
QimrPointF* alloc_points(MMemMgr hMem, int64_t n) {
    // The size is computed in 64 bits and compared before the cast, since a wrapped 32-bit size
    // would yield a block smaller than the caller then fills. The caller releases the block with
    // MMemFree on the same manager.
    const int64_t bytes = n * int64_t(sizeof(QimrPointF));
    if (n <= 0 || bytes > int64_t(UINT32_MAX)) return nullptr;
    return static_cast<QimrPointF*>(MMemAlloc(hMem, uint32_t(bytes)));
}

}  // namespace

uint32_t AddPointArray_Grey(QimrImage* img, const QimrRect* origin, const QimrPointF* points,
                            int32_t n, int32_t factor, const uint8_t* colour) {
    // The image must be checked before its format is read. As in the sibling functions, a format
    // of another family returns MERR_NONE with nothing drawn, so success does not prove that
    // anything was written; MPL_AddPointArray is where an unsupported format becomes an error.
    if (!drawable(img, points, colour)) return MERR_INVALID_PARAM;
    if (img->u32PixelFormat != QIMR_PAF_GRAY) return MERR_NONE;
    return draw_points(img, Layout::Grey, origin, points, n, factor, colour);
}

uint32_t AddPointArray_411Plana(QimrImage* img, const QimrRect* origin, const QimrPointF* points,
                                int32_t n, int32_t factor, const uint8_t* colour) {
    if (!drawable(img, points, colour)) return MERR_INVALID_PARAM;
    const uint32_t f = img->u32PixelFormat;
    if (f != QIMR_PAF_I420 && f != QIMR_PAF_YV12) return MERR_NONE;
    return draw_points(img, Layout::Planar420, origin, points, n, factor, colour);
}

uint32_t AddPointArray_4X0Plana(QimrImage* img, const QimrRect* origin, const QimrPointF* points,
                                int32_t n, int32_t factor, const uint8_t* colour) {
    if (!drawable(img, points, colour)) return MERR_INVALID_PARAM;
    const uint32_t f = img->u32PixelFormat;
    if (f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21)
        return draw_points(img, Layout::Semi420, origin, points, n, factor, colour);
    // Serves direct callers: point_layout() yields no Semi422, so MPL_AddPointArray comes here
    // with NV12 or NV21 alone.
    if (f == QIMR_PAF_LPI422H)
        return draw_points(img, Layout::Semi422, origin, points, n, factor, colour);
    return MERR_NONE;
}

uint32_t AddPointArray_422Chunky(QimrImage* img, const QimrRect* origin, const QimrPointF* points,
                                 int32_t n, int32_t factor, const uint8_t* colour) {
    if (!drawable(img, points, colour)) return MERR_INVALID_PARAM;
    const uint32_t f = img->u32PixelFormat;
    if (!zvt::img::is_packed_422(f)) return MERR_NONE;
    const Layout lay = packed_luma_at_odd_bytes(f) ? Layout::PackedOdd : Layout::PackedEven;
    return draw_points(img, lay, origin, points, n, factor, colour);
}

uint32_t MPL_AddPointArray(QimrImage* img, const QimrRect* origin, const QimrPointF* points,
                           int32_t n, int32_t factor, const uint8_t* colour) {
    if (!drawable(img, points, colour)) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    Layout lay;
    // The format is judged before the count, so an unsupported image is reported even when there
    // are no points. MPL_DrawPath relies on this order for empty paths.
    if (!point_layout(img->u32PixelFormat, &lay)) {
        ZVT_LOGE("Protect color format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    if (n < 1) return MERR_NONE;
    uint32_t res;
    switch (lay) {
        case Layout::Grey: res = AddPointArray_Grey(img, origin, points, n, factor, colour); break;
        case Layout::Planar420:
            res = AddPointArray_411Plana(img, origin, points, n, factor, colour);
            break;
        case Layout::Semi420:
            res = AddPointArray_4X0Plana(img, origin, points, n, factor, colour);
            break;
        // Both packed layouts end here; the callee works out again which of the two applies.
        default: res = AddPointArray_422Chunky(img, origin, points, n, factor, colour); break;
    }
    if (res != MERR_NONE) ZVT_LOGE("MPL_AddPointArray error.\n");
    return res;
}

uint32_t AddCrossArray_Gray(QimrImage* img, const QimrRect* origin, const QimrPointF* points,
                            int32_t n, int32_t factor, int32_t size, const uint8_t* colour) {
    if (!drawable(img, points, colour)) return MERR_INVALID_PARAM;
    if (img->u32PixelFormat != QIMR_PAF_GRAY) return MERR_NONE;
    return draw_crosses(img, Layout::Grey, origin, points, n, factor, size, colour);
}

uint32_t AddCrossArray_I420(QimrImage* img, const QimrRect* origin, const QimrPointF* points,
                            int32_t n, int32_t factor, int32_t size, const uint8_t* colour) {
    if (!drawable(img, points, colour)) return MERR_INVALID_PARAM;
    const uint32_t f = img->u32PixelFormat;
    if (f != QIMR_PAF_I420 && f != QIMR_PAF_YV12) return MERR_NONE;
    return draw_crosses(img, Layout::Planar420, origin, points, n, factor, size, colour);
}

uint32_t AddCrossArray_NV21(QimrImage* img, const QimrRect* origin, const QimrPointF* points,
                            int32_t n, int32_t factor, int32_t size, const uint8_t* colour) {
    if (!drawable(img, points, colour)) return MERR_INVALID_PARAM;
    const uint32_t f = img->u32PixelFormat;
    if (f != QIMR_PAF_NV12 && f != QIMR_PAF_NV21) return MERR_NONE;
    return draw_crosses(img, Layout::Semi420, origin, points, n, factor, size, colour);
}

uint32_t AddCrossArray_LPI422H(QimrImage* img, const QimrRect* origin, const QimrPointF* points,
                               int32_t n, int32_t factor, int32_t size, const uint8_t* colour) {
    if (!drawable(img, points, colour)) return MERR_INVALID_PARAM;
    const uint32_t f = img->u32PixelFormat;
    if (f != QIMR_PAF_LPI422H && f != QIMR_PAF_LPI422H2) return MERR_NONE;
    return draw_crosses(img, Layout::Semi422, origin, points, n, factor, size, colour);
}

uint32_t AddCrossArray_I444(QimrImage* img, const QimrRect* origin, const QimrPointF* points,
                            int32_t n, int32_t factor, int32_t size, const uint8_t* colour) {
    if (!drawable(img, points, colour)) return MERR_INVALID_PARAM;
    const uint32_t f = img->u32PixelFormat;
    if (f != QIMR_PAF_I444 && f != QIMR_PAF_YV24) return MERR_NONE;
    return draw_crosses(img, Layout::Planar444, origin, points, n, factor, size, colour);
}

uint32_t AddCrossArray_422Chunky(QimrImage* img, const QimrRect* origin, const QimrPointF* points,
                                 int32_t n, int32_t factor, int32_t size, const uint8_t* colour) {
    if (!drawable(img, points, colour)) return MERR_INVALID_PARAM;
    const uint32_t f = img->u32PixelFormat;
    if (!zvt::img::is_packed_422(f)) return MERR_NONE;
    const Layout lay = packed_luma_at_odd_bytes(f) ? Layout::PackedOdd : Layout::PackedEven;
    return draw_crosses(img, lay, origin, points, n, factor, size, colour);
}

uint32_t MPL_AddCrossArray(QimrImage* img, const QimrRect* origin, const QimrPointF* points,
                           int32_t n, int32_t factor, int32_t size, const uint8_t* colour) {
    if (!drawable(img, points, colour)) {
        ZVT_LOGE("Protect error.\n");
        return MERR_INVALID_PARAM;
    }
    Layout lay;
    // Same order as for points: pointers, then format, then count, so a call with n = 0 still
    // validates the image.
    if (!cross_layout(img->u32PixelFormat, &lay)) {
        ZVT_LOGE("Protect color format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    if (n < 1) return MERR_NONE;
    uint32_t res;
    switch (lay) {
        case Layout::Grey: res = AddCrossArray_Gray(img, origin, points, n, factor, size, colour); break;
        case Layout::Planar420:
            res = AddCrossArray_I420(img, origin, points, n, factor, size, colour);
            break;
        case Layout::Semi420:
            res = AddCrossArray_NV21(img, origin, points, n, factor, size, colour);
            break;
        case Layout::Semi422:
            res = AddCrossArray_LPI422H(img, origin, points, n, factor, size, colour);
            break;
        case Layout::Planar444:
            res = AddCrossArray_I444(img, origin, points, n, factor, size, colour);
            break;
        default: res = AddCrossArray_422Chunky(img, origin, points, n, factor, size, colour); break;
    }
    if (res != MERR_NONE) ZVT_LOGE("MPL_AddCrossArray error.\n");
    return res;
}

uint32_t MPL_DrawRect(QimrImage* img, const QimrRect* rect, int32_t factor, const uint8_t* colour,
                      MMemMgr hMem) {
    if (!rect) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const int64_t w = int64_t(rect->right) - rect->left, h = int64_t(rect->bottom) - rect->top;
    if (w <= 0 || h <= 0) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    // A rectangle with w = 4 and h = 3 needs 2 * 7 = 14 points. Right and bottom are exclusive,
    // hence w - 1 and h - 1 for the far edges.
    const int64_t n = 2 * (w + h);
    // The count is later passed as int32_t, so a larger outline is refused as an allocation
    // failure.
    QimrPointF* pts = n <= INT32_MAX ? alloc_points(hMem, n) : nullptr;
    if (!pts) {
        ZVT_LOGE("Alloc memory error. \n");
        return MERR_NO_MEMORY;
    }
    // Top, bottom, left and right edges relative to the corner; the corners appear twice.
    QimrPointF* p = pts;
    for (int64_t i = 0; i < w; ++i) *p++ = {float(i), 0.0f};
    for (int64_t i = 0; i < w; ++i) *p++ = {float(i), float(h - 1)};
    for (int64_t j = 0; j < h; ++j) *p++ = {0.0f, float(j)};
    for (int64_t j = 0; j < h; ++j) *p++ = {float(w - 1), float(j)};
    // The rectangle is the origin, so the factor stretches the outline away from its corner
    // without moving the corner. With factor 2 the top edge lands on columns 0, 2, 4 and so on. A
    // null image or colour is detected in this call, and the points are freed either way.
    const uint32_t res = MPL_AddPointArray(img, rect, pts, int32_t(n), factor, colour);
    MMemFree(hMem, pts);
    return res;
}

int32_t MPL_DrawPath(QimrImage* img, const QimrRect* area, const int32_t* path, int32_t factor,
                     uint32_t direction, const uint8_t* colour, MMemMgr hMem) {
    if (!img || !path) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    // An inverted area becomes size 0 instead of a negative count and takes the empty branch
    // below. Without an area the whole image is used.
    const int32_t w = area ? int32_t(std::clamp<int64_t>(int64_t(area->right) - area->left, 0, INT32_MAX))
                           : std::max(img->i32Width, 0);
    const int32_t h = area ? int32_t(std::clamp<int64_t>(int64_t(area->bottom) - area->top, 0, INT32_MAX))
                           : std::max(img->i32Height, 0);
    if (direction > 3) {
        ZVT_LOGE("Draw_Path error !\n");
        return MERR_INVALID_PARAM;
    }
    const bool perRow = direction < 2;  // one column per row, else one row per column
    // The path must hold n entries, each relative to the area's corner. Codes 0 and 1 are treated
    // alike, as are 2 and 3.
    const int32_t n = perRow ? h : w;
    if (n < 1) {
        // Nothing to draw; the image still goes through the point checks.
        const QimrPointF none{0.0f, 0.0f};
        // The dummy point is there because a null array would be rejected; with a count of 0 it is
        // not read.
        return int32_t(MPL_AddPointArray(img, area, &none, 0, factor, colour));
    }
    QimrPointF* pts = alloc_points(hMem, n);
    if (!pts) {
        ZVT_LOGE("Alloc memory error. \n");
        return MERR_NO_MEMORY;
    }
    // Entries are not range-checked here: one that falls outside the image after scaling is
    // skipped by the painter, leaving a gap in the seam.
    for (int32_t k = 0; k < n; ++k)
        pts[k] = perRow ? QimrPointF{float(path[k]), float(k)} : QimrPointF{float(k), float(path[k])};
    const uint32_t res = MPL_AddPointArray(img, area, pts, n, factor, colour);
    MMemFree(hMem, pts);
    return int32_t(res);
}
