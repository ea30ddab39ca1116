// Resizers of the detector's interface that the detector itself does not call: nearest-neighbour
// resize of one plane, nearest-neighbour packed 4:2:2 to planes, and area-average resizes through
// an integral image (Q7 fractional corners).
#include <cstring>

#include "platform/fixed_point.h"
#include "zvt_face_detect.h"
#include "zvt_platform.h"

namespace {

// Shrinks images in two ways: by picking the nearest source sample at a Q10 step, or by averaging
// the source area under each destination pixel. For averaging, fill_table turns the scale into
// column and row borders, AreaGrid ties them to the integral image, and area_pixel combines two
// interpolated integral rows from row_term into a mean. The same table serves columns and rows, so
// both directions use one scale. Near scale 1 the area resizes copy source bytes instead;
// otherwise they read only the integral image.
struct AreaGrid {
    const int32_t* sum;  // integral entry (0, 0) of the region
    int32_t stride;      // entries per integral row
    const int32_t* F;    // Q7 fractions, k = 0..n
    const int32_t* I;    // integer parts, k = 0..n
};

// Wrapping 32-bit arithmetic, as the fixed-point formula is written for.
inline int32_t wmul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
inline int32_t wsub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t wadd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// The row offset is computed in 64 bits, and x and y count from the region's corner rather than
// from the image's.
int32_t at(const AreaGrid& g, int32_t x, int32_t y) { return g.sum[int64_t(y) * g.stride + x]; }

// Row term of one integral row y between the fractional columns of destination column c; a zero
// fraction reads no entry beyond its column.
int32_t row_term(const AreaGrid& g, int32_t y, int32_t c) {
    const int32_t x0 = g.I[c], f0 = g.F[c], x1 = g.I[c + 1], f1 = g.F[c + 1];
    // Interpolates the integral linearly at both borders, giving 128 times the difference; the
    // shift by 3 leaves a factor of 16, which makes room for the row weights in area_pixel.
    int32_t t = wmul(128, wsub(at(g, x1, y), at(g, x0, y)));
    if (f1) t = wadd(t, wmul(f1, wsub(at(g, x1 + 1, y), at(g, x1, y))));
    if (f0) t = wsub(t, wmul(f0, wsub(at(g, x0 + 1, y), at(g, x0, y))));
    return t >> 3;
}

// The row weights bring the factor to 16 * 128, removed by the shift of 11. At scale 2 over a flat
// area of 100, row_term gives 400 * 128 >> 3 = 6400, the weighted difference is 819200, the shift
// gives the sum 400, and 400 * 16384 >> 16 is 100 again.
uint8_t area_pixel(const AreaGrid& g, int32_t c, int32_t r, int32_t inv_area) {
    const int32_t y0 = g.I[r], g0 = g.F[r], y1 = g.I[r + 1], g1 = g.F[r + 1];
    int32_t a = wmul(128 - g1, row_term(g, y1, c));
    if (g1) a = wadd(a, wmul(g1, row_term(g, y1 + 1, c)));
    a = wsub(a, wmul(128 - g0, row_term(g, y0, c)));
    if (g0) a = wsub(a, wmul(g0, row_term(g, y0 + 1, c)));
    return zvt::clamp_u8(wmul(inv_area, a >> 11) >> 16);
}

// Needs room for 2 * (n + 1) entries: fractions first, then integer parts. At s = 1.25, border 5
// lies at 6.25 and is stored as 6 with fraction 32. Border n is included because each pixel also
// reads the border after it.
void fill_table(int32_t* tab, int32_t n, float s) {
    for (int32_t k = 0; k <= n; ++k) {
        const float ks = float(k) * s;
        const int32_t ip = zvt::sat_i32(ks);
        tab[k] = zvt::sat_i32((ks - float(ip)) * 128.0f);
        tab[n + 1 + k] = ip;
    }
}

// One over the pixel's source area in Q16; scale 2 gives 65536 / 4 = 16384.
int32_t inv_area_of(float s) { return zvt::sat_i32(double(65536.0f / (s * s)) + 0.5); }

bool image_ok(const qzImage* img) { return img && img->pu8Data && img->i32Width > 0 && img->i32Height > 0; }

}  // namespace

extern "C" {

// The step is in Q10 and 512 rounds to the nearest sample: a step of 1536 picks columns 0, 2, 3,
// 5. No source size is passed in, so the caller must choose a step that keeps the last row and
// column inside the source.
ZVT_API void NNResize_fixZoomLevel(uint8_t* pu8Dst, int32_t i32DstPitch, int32_t i32DstWidth, int32_t i32DstHeight,
                                   const uint8_t* pu8Src, int32_t i32SrcPitch, int32_t i32Step) {
    if (!pu8Dst || !pu8Src || i32DstWidth < 1 || i32DstHeight < 1 || i32Step < 0) return;
    for (int32_t j = 0; j < i32DstHeight; ++j) {
        const uint8_t* s = pu8Src + ((int64_t(512) + int64_t(j) * i32Step) >> 10) * i32SrcPitch;
        uint8_t* d = pu8Dst + int64_t(j) * i32DstPitch;
        for (int32_t i = 0; i < i32DstWidth; ++i) d[i] = s[(512 + int64_t(i) * i32Step) >> 10];
    }
}

ZVT_API void ZoomFDYUV_YUV422(uint8_t* pu8DstY, uint8_t* pu8DstU, uint8_t* pu8DstV, int32_t i32SrcPitch,
                              int32_t i32Step, int32_t i32DstPitch, const uint8_t* pu8Src, int32_t i32DstWidth,
                              int32_t i32DstHeight) {
    if (!pu8DstY || !pu8DstU || !pu8DstV || !pu8Src || i32DstWidth < 4 || i32DstHeight < 1 || i32Step < 0) return;
    // Columns are handled in groups of four, so up to three at the right edge are not written.
    const int32_t w = i32DstWidth & ~3;
    uint8_t* du = pu8DstU;
    uint8_t* dv = pu8DstV;
    for (int32_t j = 0; j < i32DstHeight; ++j) {
        const uint8_t* s = pu8Src + ((512 + int64_t(j) * i32Step) >> 10) * i32SrcPitch;
        uint8_t* dy = pu8DstY + int64_t(j) * i32DstPitch;
        for (int32_t i = 0; i < w; ++i) dy[i] = s[2 * ((512 + int64_t(i) * i32Step) >> 10)];
        // Chroma is written for odd destination rows only, which halves its height; 5 rows give 2
        // chroma rows.
        if (!(j & 1)) continue;
        for (int32_t g = 0; g < w / 4; ++g) {
            // Two source pixels share one chroma pair in 4 bytes, hence the shift by 11 instead of
            // 10. At step 2048, group 1 covers destination columns 4 and 6, source pixels 8 and
            // 12, and so pairs 4 and 6.
            const int64_t p0 = (512 + int64_t(4 * g) * i32Step) >> 11;
            const int64_t p1 = (512 + int64_t(4 * g + 2) * i32Step) >> 11;
            du[2 * g] = s[4 * p0 + 1];
            du[2 * g + 1] = s[4 * p1 + 1];
            dv[2 * g] = s[4 * p0 + 3];
            dv[2 * g + 1] = s[4 * p1 + 3];
        }
        du += i32DstPitch / 2;
        dv += i32DstPitch / 2;
    }
}

ZVT_API void qzResize_area(int32_t* pi32Table, const qzImage* pSrc, qzImage* pDst, const qzImage* pIntegral,
                           int32_t i32SrcWidth, int32_t i32SrcHeight, int32_t i32DstWidth, int32_t i32DstHeight) {
    if (!pi32Table || !image_ok(pSrc) || !image_ok(pDst) || !image_ok(pIntegral) || i32SrcWidth < 1 ||
        i32SrcHeight < 1 || i32DstWidth < 1 || i32DstHeight < 1)
        return;
    const float s = float(i32SrcWidth) / float(i32DstWidth);
    // Also taken when the destination is wider than the source, so nothing is enlarged. The bytes
    // go over as one run, which keeps rows aligned only if both pitches are equal.
    if (s - 1.0f < 0.00001f) {
        // A copy, bounded by the smaller of the two images.
        const int64_t src_bytes = int64_t(i32SrcHeight) * pSrc->i32Pitch;
        const int64_t dst_bytes = int64_t(pDst->i32Height) * pDst->i32Pitch;
        MMemCpy(pDst->pu8Data, pSrc->pu8Data, uint32_t(src_bytes < dst_bytes ? src_bytes : dst_bytes));
        return;
    }
    const int32_t n = i32DstWidth > i32DstHeight ? i32DstWidth : i32DstHeight;
    fill_table(pi32Table, n, s);
    // Rows of the integral are found by its width in 32-bit entries, not by its pitch. It needs
    // one column and one row more than the source, because the last border lies at the source's
    // far edge.
    const AreaGrid g{reinterpret_cast<const int32_t*>(pIntegral->pu8Data), pIntegral->i32Width, pi32Table,
                     pi32Table + n + 1};
    const int32_t inv = inv_area_of(s);
    for (int32_t r = 0; r < i32DstHeight; ++r) {
        uint8_t* d = pDst->pu8Data + int64_t(r) * pDst->i32Pitch;
        for (int32_t c = 0; c < i32DstWidth; ++c) d[c] = area_pixel(g, c, r, inv);
    }
}

ZVT_API void qzResize_area_rect(int32_t* pi32Table, const qzImage* pSrc, qzImage* pDst, const qzImage* pIntegral,
                                int32_t i32SrcWidth, int32_t i32SrcHeight, int32_t i32DstWidth, int32_t i32DstHeight,
                                float fScale, int32_t i32CenterX, int32_t i32CenterY) {
    if (!pi32Table || !image_ok(pSrc) || !image_ok(pDst) || !image_ok(pIntegral) || i32SrcWidth < 1 ||
        i32SrcHeight < 1 || i32DstWidth < 1 || i32DstHeight < 1 || !(fScale > 0.0f))
        return;
    const float s = fScale;
    const int32_t q = zvt::sat_i32(double(s * 65536.0f) + 0.5);
    const int32_t qi = zvt::sat_i32(65536.0 / double(s));
    const int32_t cx = i32CenterX, cy = i32CenterY;
    // Half the window in source pixels; the shift of 17 removes the Q16 scale and halves. It is
    // taken from the destination width and used in both directions.
    const int32_t half = int32_t((int64_t(i32DstWidth) * q + 32768) >> 17);
    // Converts source pixels beyond the image edge into destination pixels to leave out. At scale
    // 2, width 20 and centre 14, half is 20 and the overhang 6, so the margin is 4.
    auto margin = [qi](int64_t over) { return int32_t((int64_t(qi) * (over + 1) + 32768) >> 16); };
    int32_t x_start = 0, y_start = 0, x_end = i32DstWidth, y_end = i32DstHeight;
    // The left margin is rounded up to a multiple of 4. Destination pixels outside the start and
    // end limits keep their old contents.
    if (cx - half < 0) x_start = (margin(half - cx) + 3) / 4 * 4;
    if (cy - half < 0) y_start = margin(half - cy);
    if (half + cx >= i32SrcWidth) x_end = i32DstWidth - margin(half + cx - i32SrcWidth);
    if (half + cy >= i32SrcHeight) y_end = i32DstHeight - margin(half + cy - i32SrcHeight);
    if (x_end > i32DstWidth) x_end = i32DstWidth;
    if (y_end > i32DstHeight) y_end = i32DstHeight;
    // May be negative when the window leaves the image; the start limits then keep reads inside.
    // In the example above left is -6, and destination column 4 begins at source column 2.
    const int32_t left = cx - int32_t((int64_t(i32DstWidth >> 1) * q + 32768) >> 16);
    const int32_t top = cy - int32_t((int64_t(i32DstHeight >> 1) * q + 32768) >> 16);
    if (y_start >= y_end || x_start >= x_end) return;
    if (s - 1.0f < 0.00001f) {
        for (int32_t r = y_start; r < y_end; ++r)
            MMemCpy(pDst->pu8Data + int64_t(r) * pDst->i32Pitch + x_start,
                    pSrc->pu8Data + int64_t(top + r) * pSrc->i32Pitch + left + x_start, uint32_t(x_end - x_start));
        return;
    }
    const int32_t n = i32DstWidth > i32DstHeight ? i32DstWidth : i32DstHeight;
    fill_table(pi32Table, n, s);
    const int32_t stride = pIntegral->i32Width;
    const AreaGrid g{reinterpret_cast<const int32_t*>(pIntegral->pu8Data) + int64_t(top) * stride + left, stride,
                     pi32Table, pi32Table + n + 1};
    const int32_t inv = inv_area_of(s);
    for (int32_t r = y_start; r < y_end; ++r) {
        uint8_t* d = pDst->pu8Data + int64_t(r) * pDst->i32Pitch;
        for (int32_t c = x_start; c < x_end; ++c) d[c] = area_pixel(g, c, r, inv);
    }
}

}  // extern "C"
