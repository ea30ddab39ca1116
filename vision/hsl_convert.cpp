// RGB (3-byte, two 565 orders) and I420 to 3-byte H, S, L pixels. One integer rule per pixel,
// with a table of 16-bit reciprocals in place of the two divisions. The 8-pixel routines are the
// row walk's bulk steps; here they are plain loops over the per-pixel rule, so every split of a row
// gives the same bytes.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/fixed_point.h"
#include "zvt_vision.h"

namespace {

// q16 reciprocals: floor(65536 / n) for n >= 2; 0 and 1 hold 65535, the largest u16, so that a
// divisor of 1 yields 254 rather than 255 for a full-scale numerator.
constexpr std::array<uint16_t, 256> make_recip16() {
    std::array<uint16_t, 256> t{};
    t[0] = t[1] = 65535;
    for (uint32_t n = 2; n < 256; ++n) t[n] = uint16_t(65536u / n);
    return t;
}
constexpr std::array<uint16_t, 256> mcvRecip16Table = make_recip16();

using zvt::clamp_u8;

// Hue: red 0, green 85, blue 170, 42 steps a sixth; not wrapped, so a negative hue clamps to 0.
void mcvColorPixeltoHSL888u8(uint32_t blue, uint32_t green, uint32_t red, uint8_t* out) {
    // Ties: red needs to beat green strictly and blue at least; green wins any tie it is in.
    int32_t mx, mn, base, d;
    if (red > green && red >= blue) {
        mx = int32_t(red), mn = int32_t(green < blue ? green : blue), base = 0;
        d = int32_t(blue) - int32_t(green);
    } else if (green >= blue) {
        mx = int32_t(green), mn = int32_t(red < blue ? red : blue), base = 85;
        d = int32_t(red) - int32_t(blue);
    } else {
        mx = int32_t(blue), mn = int32_t(red < green ? red : green), base = 170;
        d = int32_t(green) - int32_t(red);
    }
    const int32_t sum = mx + mn;
    const uint8_t l = uint8_t((sum + 1) >> 1);
    if (mx == mn) {
        out[0] = 170, out[1] = 0, out[2] = l;
        return;
    }
    const int32_t delta = mx - mn;
    const int32_t den = l < 128 ? sum : 510 - sum;
    // delta <= den, so the q16 product stays below 2^25 and the shifted S below 257.
    const uint32_t s = (uint32_t(mcvRecip16Table[size_t(den)]) * uint32_t(255 * delta + (den >> 1))) >> 16;
    // Signed: d may be negative, and >> floors.
    const int32_t hq = (int32_t(mcvRecip16Table[size_t(delta)]) * (42 * d + (delta >> 1))) >> 16;
    out[0] = clamp_u8(base - hq);
    out[1] = clamp_u8(int32_t(s));
    out[2] = l;
}

// 8 interleaved B, G, R pixels (24 bytes) into 8 interleaved H, S, L pixels.
void mcvColorBGR888toHSL888x8(const uint8_t* in, uint8_t* out) {
    for (int i = 0; i < 8; ++i) mcvColorPixeltoHSL888u8(in[3 * i], in[3 * i + 1], in[3 * i + 2], out + 3 * i);
}

// 8 pixels given as three channel vectors into 8 interleaved H, S, L pixels.
void mcvColorPlanartoHSL888x8(const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                              uint8_t* out) {
    for (int i = 0; i < 8; ++i) mcvColorPixeltoHSL888u8(blue[i], green[i], red[i], out + 3 * i);
}

// Bulk steps of 8 while x + 8 < width, so 1 to 8 pixels always go through the per-pixel rule.
inline int32_t bulk_end(int32_t width) { return width > 8 ? ((width - 1) >> 3) << 3 : 0; }

// The 565 word is little-endian whatever the host; reading bytes also makes odd pitches safe.
inline uint32_t word_at(const uint8_t* row, int32_t x) {
    return uint32_t(row[2 * x]) | (uint32_t(row[2 * x + 1]) << 8);
}

// kRedHigh: red in bits 15-11 and blue in 4-0, else the other way round. Fields widen by shifting
// only (5 bits << 3, 6 bits << 2).
template <bool kRedHigh>
int32_t convert_565(const uint16_t* src, uint8_t* dst, int32_t height, int32_t width,
                    int32_t srcPitch, int32_t dstPitch) {
    if (!src || !dst) return MCV_ERR_NULL;
    if (width < 3 || height < 3) return MCV_ERR_PARAM;
    const int32_t bulk = bulk_end(width);
    const auto* s8 = reinterpret_cast<const uint8_t*>(src);
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* sRow = s8 + ptrdiff_t(r) * srcPitch;
        uint8_t* dRow = dst + ptrdiff_t(r) * dstPitch;
        const auto split = [&](int32_t x, uint32_t& b, uint32_t& g, uint32_t& rd) {
            const uint32_t wv = word_at(sRow, x);
            const uint32_t hi = ((wv >> 11) & 0x1F) << 3, mid = ((wv >> 5) & 0x3F) << 2,
                           lo = (wv & 0x1F) << 3;
            rd = kRedHigh ? hi : lo;
            b = kRedHigh ? lo : hi;
            g = mid;
        };
        int32_t x = 0;
        for (; x < bulk; x += 8) {
            uint8_t b[8], g[8], rd[8];
            for (int i = 0; i < 8; ++i) {
                uint32_t bi, gi, ri;
                split(x + i, bi, gi, ri);
                b[i] = uint8_t(bi), g[i] = uint8_t(gi), rd[i] = uint8_t(ri);
            }
            mcvColorPlanartoHSL888x8(b, g, rd, dRow + ptrdiff_t(x) * 3);
        }
        for (; x < width; ++x) {
            uint32_t b, g, rd;
            split(x, b, g, rd);
            mcvColorPixeltoHSL888u8(b, g, rd, dRow + ptrdiff_t(x) * 3);
        }
    }
    return MCV_OK;
}

// q14 YUV to B, G, R with one rounding at the end (unlike the YUV-to-RGB converters).
inline void yuv_to_bgr_q14(int32_t y, int32_t du, int32_t dv, uint8_t* bgr) {
    bgr[0] = clamp_u8((16384 * y + 29049 * du + 8192) >> 14);
    bgr[1] = clamp_u8((16384 * y - 5636 * du - 11698 * dv + 8192) >> 14);
    bgr[2] = clamp_u8((16384 * y + 22987 * dv + 8192) >> 14);
}

// One luma row with its chroma row: bulk steps of 8 pixels through a 24-byte B, G, R buffer, then
// pixel pairs converted in place in the destination. An odd last column is not written.
void i420_row_to_hsl(const uint8_t* yRow, const uint8_t* uRow, const uint8_t* vRow, uint8_t* dRow,
                     int32_t width) {
    const int32_t bulk = bulk_end(width);
    int32_t x = 0;
    for (; x < bulk; x += 8) {
        uint8_t bgr[24];
        for (int i = 0; i < 8; ++i) {
            const int32_t j = (x + i) >> 1;
            yuv_to_bgr_q14(yRow[x + i], int32_t(uRow[j]) - 128, int32_t(vRow[j]) - 128, bgr + 3 * i);
        }
        mcvColorBGR888toHSL888x8(bgr, dRow + ptrdiff_t(x) * 3);
    }
    for (; x + 1 < width; x += 2) {
        const int32_t j = x >> 1;
        const int32_t du = int32_t(uRow[j]) - 128, dv = int32_t(vRow[j]) - 128;
        for (int32_t p = x; p < x + 2; ++p) {
            uint8_t* px = dRow + ptrdiff_t(p) * 3;
            yuv_to_bgr_q14(yRow[p], du, dv, px);
            mcvColorPixeltoHSL888u8(px[0], px[1], px[2], px);
        }
    }
}

}  // namespace

int32_t mcvColorBGR888toHSL888u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Height,
                                 int32_t i32Width, int32_t i32SrcPitch, int32_t i32DstPitch) {
    if (!pu8Src || !pu8Dst) return MCV_ERR_NULL;
    if (i32Width < 3 || i32Height < 3) return MCV_ERR_PARAM;
    const int32_t bulk = bulk_end(i32Width);
    for (int32_t r = 0; r < i32Height; ++r) {
        const uint8_t* s = pu8Src + ptrdiff_t(r) * i32SrcPitch;
        uint8_t* d = pu8Dst + ptrdiff_t(r) * i32DstPitch;
        int32_t x = 0;
        for (; x < bulk; x += 8) mcvColorBGR888toHSL888x8(s + ptrdiff_t(x) * 3, d + ptrdiff_t(x) * 3);
        for (; x < i32Width; ++x)
            mcvColorPixeltoHSL888u8(s[3 * x], s[3 * x + 1], s[3 * x + 2], d + ptrdiff_t(x) * 3);
    }
    return MCV_OK;
}

int32_t mcvColorBGR565toHSL888u8(const uint16_t* pu16Src, uint8_t* pu8Dst, int32_t i32Height,
                                 int32_t i32Width, int32_t i32SrcPitch, int32_t i32DstPitch) {
    return convert_565<true>(pu16Src, pu8Dst, i32Height, i32Width, i32SrcPitch, i32DstPitch);
}

int32_t mcvColorRGB565toHSL888u8(const uint16_t* pu16Src, uint8_t* pu8Dst, int32_t i32Height,
                                 int32_t i32Width, int32_t i32SrcPitch, int32_t i32DstPitch) {
    return convert_565<false>(pu16Src, pu8Dst, i32Height, i32Width, i32SrcPitch, i32DstPitch);
}

int32_t mcvColorI420toHSL888u8(const uint8_t* pu8Y, const uint8_t* pu8U, const uint8_t* pu8V,
                               int32_t i32Width, int32_t i32Height, uint8_t* pu8Dst,
                               int32_t i32YPitch, int32_t i32UVPitch, int32_t i32DstPitch) {
    if (!pu8Y || !pu8U || !pu8V || !pu8Dst) return MCV_ERR_NULL;
    if (i32Width < 3 || i32Height < 3) return MCV_ERR_PARAM;
    // Row r takes chroma row r/2: an odd last row uses chroma row h/2, the last of ceil(h/2).
    for (int32_t r = 0; r < i32Height; ++r) {
        const ptrdiff_t c = ptrdiff_t(r >> 1) * i32UVPitch;
        i420_row_to_hsl(pu8Y + ptrdiff_t(r) * i32YPitch, pu8U + c, pu8V + c,
                        pu8Dst + ptrdiff_t(r) * i32DstPitch, i32Width);
    }
    return MCV_OK;
}
