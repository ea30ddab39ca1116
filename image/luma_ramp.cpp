// Linear luma ramp over a rectangle: from delta at one edge falling toward 0 at the other (or the
// reverse), added to the luma bytes with clamping. Chroma is not touched.
#include "image/luma_formats.h"
#include "image/pixel_layout.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

// Says where a pixel's luma byte sits in a row of plane 0; add_ramp picks its address formula from
// this alone and never looks at the pixel format itself.
enum class LumaBytes { Plane, Packed, PackedOddLuma, Yyuv };

// Left edge, top edge, columns and rows in pixels, kept in 64 bits so that differences of extreme
// 32-bit rectangle edges cannot overflow.
struct Region {
    int64_t left, top, n, m;
};

// The sum is taken in 64 bits because delta may be any 32-bit value; 250 + 10 gives 255 and 5 - 10
// gives 0.
uint8_t add_clamped(uint8_t luma, int32_t delta) {
    const int64_t v = int64_t{luma} + delta;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Validates the arguments, builds one addend per column (directions 0 and 1) or per row (2 and 3),
// then adds it to the luma bytes in place. Directions 0 and 2 start with the full delta at the
// left or top edge, 1 and 3 start with 0 there. The rectangle is not clipped to the image, so the
// caller must pass one that lies inside it.
uint32_t add_ramp(QimrImage* img, const QimrRect* rect, int32_t delta, int32_t direction,
                  MMemMgr hMem, LumaBytes layout) {
    if (!img) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (rect && (rect->right < rect->left || rect->bottom < rect->top)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    // The right and bottom edges are exclusive, so equal edges make an empty region, which ends
    // below as success with nothing changed.
    Region r = rect ? Region{rect->left, rect->top, int64_t{rect->right} - rect->left,
                             int64_t{rect->bottom} - rect->top}
                    : Region{0, 0, img->i32Width, img->i32Height};
    if (layout == LumaBytes::Yyuv) {
        // Whole pixel pairs: start at the pair of left, end on a pair boundary.
        if (r.left % 2 != 0) r.left -= 1, r.n += 1;
        // Left 3 with 4 columns becomes left 2 with 5 and then 6 columns. The ramp is spread over
        // this widened count, not over the requested one.
        if (r.n % 2 != 0) r.n += 1;
    }
    if (direction < 0 || direction > 3) {
        ZVT_LOGE("AddY_plane diretion is error !\n");
        return MERR_INVALID_PARAM;
    }
    if (r.n < 0 || r.m < 0) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    if (!img->ppu8Plane[0]) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (r.n == 0 || r.m == 0) return MERR_NONE;

    const bool perColumn = direction < 2;
    const int64_t count = perColumn ? r.n : r.m;
    // Keeps the table's byte size within a signed 32-bit value, so the cast to uint32_t for the
    // allocation loses nothing.
    if (count > INT32_MAX / static_cast<int64_t>(sizeof(int32_t))) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    int32_t* table =
        static_cast<int32_t*>(MMemAlloc(hMem, static_cast<uint32_t>(count * sizeof(int32_t))));
    if (!table) {
        ZVT_LOGE("Alloc memory error. \n");
        return MERR_NO_MEMORY;
    }
    // One truncating division per column or row.
    const bool falling = direction == 0 || direction == 2;
    // With delta 10 and count 4, falling gives 10, 7, 5, 2 and rising gives 0, 2, 5, 7. The 64-bit
    // product cannot overflow, and the quotient never exceeds delta in magnitude.
    for (int64_t k = 0; k < count; ++k)
        table[k] = static_cast<int32_t>(int64_t{delta} * (falling ? count - k : k) / count);

    const int64_t pitch = img->pi32Pitch[0];
    for (int64_t y = 0; y < r.m; ++y) {
        uint8_t* row = img->ppu8Plane[0] + (r.top + y) * pitch;
        for (int64_t x = 0; x < r.n; ++x) {
            const int32_t add = table[perColumn ? x : y];
            uint8_t* luma;
            switch (layout) {
                case LumaBytes::Plane: luma = row + r.left + x; break;
                case LumaBytes::Packed: luma = row + 2 * (r.left + x); break;
                case LumaBytes::PackedOddLuma: luma = row + 2 * (r.left + x) + 1; break;
                // Two luma bytes open each 4-byte group, so with left 2 and x 3 the offset is 4 +
                // 4 + 1 = 9. The formula needs the even left edge arranged above.
                default: luma = row + 2 * r.left + 4 * (x / 2) + (x & 1); break;
            }
            *luma = add_clamped(*luma, add);
        }
    }
    MMemFree(hMem, table);
    return MERR_NONE;
}

}  // namespace

extern "C" {

uint32_t AddY_plane(QimrImage* img, const QimrRect* rect, int32_t delta, int32_t direction,
                    MMemMgr hMem) {
    return add_ramp(img, rect, delta, direction, hMem, LumaBytes::Plane);
}

uint32_t AddY_422chunky(QimrImage* img, const QimrRect* rect, int32_t delta, int32_t direction,
                        MMemMgr hMem) {
    // The null test is needed here because the format is read before add_ramp gets to reject a
    // null image.
    const bool odd = img && zvt::img::packed_luma_at_odd_bytes(img->u32PixelFormat);
    return add_ramp(img, rect, delta, direction, hMem,
                    odd ? LumaBytes::PackedOddLuma : LumaBytes::Packed);
}

uint32_t AddY_422yyuv(QimrImage* img, const QimrRect* rect, int32_t delta, int32_t direction,
                      MMemMgr hMem) {
    return add_ramp(img, rect, delta, direction, hMem, LumaBytes::Yyuv);
}

uint32_t MPL_LinearAddY(QimrImage* img, const QimrRect* rect, int32_t delta, int32_t direction,
                        MMemMgr hMem) {
    if (!img) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const uint32_t f = img->u32PixelFormat;
    uint32_t res;
    switch (zvt::img::family_of(f)) {
        case zvt::img::Family::Gray:
        case zvt::img::Family::Plana411:
        case zvt::img::Family::Plana422:
        case zvt::img::Family::Plana444:
        case zvt::img::Family::Plana4X0: res = AddY_plane(img, rect, delta, direction, hMem); break;
        case zvt::img::Family::Chunky422:
            // YYUV needs its own path because its two luma bytes are adjacent instead of
            // alternating with chroma.
            res = f == QIMR_PAF_YYUV ? AddY_422yyuv(img, rect, delta, direction, hMem)
                                     : AddY_422chunky(img, rect, delta, direction, hMem);
            break;
        default:
            if (f == QIMR_PAF_LPI422H2) {
                res = AddY_plane(img, rect, delta, direction, hMem);
                break;
            }
            ZVT_LOGE("MPL_ScanMatrixToMatrix source image pixel format error.\n");
            return MERR_UNSUPPORTED_FORMAT;
    }
    if (res != MERR_NONE) ZVT_LOGE("MPL_ScanMatrixToMatrix return error.\n");
    return res;
}

}  // extern "C"
