// Conversions between YUV layouts: raw YUYV and YV12 buffers, and descriptors of the planar,
// semi-planar and packed 4:2:x layouts. One row driver serves every member: it walks the rows
// (all of them, or whole row pairs), picks the source chroma row that serves each destination
// row, and calls the row kernel chosen at compile time for the pair of layouts. Chroma is chosen,
// never averaged: the even row of a pair and the even column of a pixel pair are kept. Whole pixel
// pairs are converted; an odd last column is left as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vision/yuv_layout_rows.h"
#include "zvt_vision.h"

namespace {

namespace rows = zvt::yuv_layout;

enum class Lay { kYUYV, kNV21, kNV12, kLPI422H, kI420, kI422H, kI422V, kI444 };
enum class Kind { kPacked, kInterleaved, kPlanar };

struct Traits {
    uint32_t format;
    Kind kind;
    int planes;
    bool vFirst;     // interleaved chroma: V at the even byte
    bool halfWidth;  // one chroma sample per pixel pair (else one per pixel)
    bool halfRows;   // one chroma row per row pair
};

constexpr Traits traits(Lay l) {
    switch (l) {
        case Lay::kYUYV: return {QIMR_PAF_YUYV, Kind::kPacked, 1, false, true, false};
        case Lay::kNV21: return {QIMR_PAF_NV21, Kind::kInterleaved, 2, true, true, true};
        case Lay::kNV12: return {QIMR_PAF_NV12, Kind::kInterleaved, 2, false, true, true};
        case Lay::kLPI422H: return {QIMR_PAF_LPI422H, Kind::kInterleaved, 2, false, true, false};
        case Lay::kI420: return {QIMR_PAF_I420, Kind::kPlanar, 3, false, true, true};
        case Lay::kI422H: return {QIMR_PAF_I422H, Kind::kPlanar, 3, false, true, false};
        case Lay::kI422V: return {QIMR_PAF_I422V, Kind::kPlanar, 3, false, false, true};
        case Lay::kI444: return {QIMR_PAF_I444, Kind::kPlanar, 3, false, false, false};
    }
    return {};
}

// Plane starts and row steps in bytes. Planar layouts keep U in plane 1 and V in plane 2.
struct Planes {
    uint8_t* p[3] = {nullptr, nullptr, nullptr};
    ptrdiff_t pitch[3] = {0, 0, 0};
    uint8_t* row(int k, int32_t r) const { return p[k] + r * pitch[k]; }
};

// Row length of plane k when the plane is taken as packed rows of a w-pixel conversion.
constexpr ptrdiff_t packed_pitch(Lay l, int k, int32_t w) {
    const Traits t = traits(l);
    if (k == 0) return t.kind == Kind::kPacked ? ptrdiff_t(2) * w : w;
    if (t.kind == Kind::kInterleaved) return w;
    return t.halfWidth ? (w >> 1) : w;
}

template <Lay kS, Lay kD, bool kRowPair>
void convert_rows(const Planes& s, const Planes& d, int32_t pairs, int32_t h) {
    constexpr Traits ts = traits(kS), td = traits(kD);
    constexpr int kStep = ts.halfWidth ? 1 : 2;
    const int32_t n = kRowPair ? (h & ~1) : h;
    // Luma rows that follow one another in both planes go in one copy, which the C library can
    // stream without reading the destination first.
    constexpr bool kCopiesLuma = td.kind != Kind::kPacked && ts.kind != Kind::kPacked;
    const bool lumaInOne = kCopiesLuma && s.pitch[0] == 2 * pairs && d.pitch[0] == 2 * pairs;
    if (lumaInOne) rows::copy_bytes(s.row(0, 0), d.row(0, 0), size_t(2) * size_t(pairs) * size_t(n));
    for (int32_t r = 0; r < n; ++r) {
        // Full-height source chroma: a row-pair walk keeps the pair's first row for both rows.
        const int32_t sc = ts.halfRows ? (r >> 1) : (kRowPair ? (r & ~1) : r);
        const int32_t dc = td.halfRows ? (r >> 1) : r;
        const bool dstChroma = !td.halfRows || (r & 1) == 0;
        const uint8_t* sy = s.row(0, r);
        uint8_t* dy = d.row(0, r);
        if constexpr (td.kind == Kind::kPacked) {
            static_assert(ts.kind == Kind::kPlanar, "packed output from planar sources only");
            rows::pack_yuyv_row<kStep>(sy, s.row(1, sc), s.row(2, sc), dy, pairs);
        } else if constexpr (ts.kind == Kind::kPacked) {
            if (!dstChroma) rows::yuyv_luma_row(sy, dy, pairs);
            else if constexpr (td.kind == Kind::kInterleaved)
                rows::yuyv_semi_planar_row<td.vFirst>(sy, dy, d.row(1, dc), pairs);
            else
                rows::yuyv_planar_row(sy, dy, d.row(1, dc), d.row(2, dc), pairs);
        } else {
            if (!lumaInOne) rows::copy_luma_row(sy, dy, pairs);
            if (!dstChroma) continue;
            if constexpr (ts.kind == Kind::kPlanar && td.kind == Kind::kPlanar) {
                rows::pick_row<kStep>(s.row(1, sc), d.row(1, dc), pairs);
                rows::pick_row<kStep>(s.row(2, sc), d.row(2, dc), pairs);
            } else if constexpr (ts.kind == Kind::kPlanar) {
                rows::interleave_row<kStep, td.vFirst>(s.row(1, sc), s.row(2, sc), d.row(1, dc), pairs);
            } else if constexpr (td.kind == Kind::kPlanar) {
                rows::deinterleave_row<ts.vFirst>(s.row(1, sc), d.row(1, dc), d.row(2, dc), pairs);
            } else {
                static_assert(ts.vFirst != td.vFirst, "same chroma order needs no conversion");
                rows::swap_pairs_row(s.row(1, sc), d.row(1, dc), pairs);
            }
        }
    }
}

// Which plane pitches a member honours; the other planes are packed rows from their plane start.
enum class Pitch { kAll, kNone, kLuma, kLumaAndDstChroma };
enum class Rule { kNone, kMin3 };

bool honoured(Pitch p, bool isDst, int k) {
    switch (p) {
        case Pitch::kAll: return true;
        case Pitch::kNone: return false;
        case Pitch::kLuma: return k == 0;
        case Pitch::kLumaAndDstChroma: return k == 0 || isDst;
    }
    return false;
}

Planes planes_of(const QimrImage* img, Lay l, Pitch p, bool isDst, int32_t w) {
    Planes out;
    for (int k = 0; k < traits(l).planes; ++k) {
        out.p[k] = img->ppu8Plane[k];
        out.pitch[k] = honoured(p, isDst, k) ? ptrdiff_t(img->pi32Pitch[k]) : packed_pitch(l, k, w);
    }
    return out;
}

bool has_planes(const QimrImage* img, Lay l) {
    for (int k = 0; k < traits(l).planes; ++k)
        if (!img->ppu8Plane[k]) return false;
    return true;
}

// Descriptor members: the destination gives the size and the source must be at least as large.
template <Lay kS, Lay kD, bool kRowPair, Rule kRule, Pitch kPitch>
int32_t convert_image(const QimrImage* src, QimrImage* dst) {
    if (!src || !dst) return MCV_ERR_NULL;
    if (src->u32PixelFormat != traits(kS).format) return MCV_ERR_PARAM;
    if (dst->u32PixelFormat != traits(kD).format) return MCV_ERR_PARAM;
    const int32_t w = dst->i32Width, h = dst->i32Height;
    if constexpr (kRule == Rule::kNone) {
        if (h < 2) return MCV_OK;
    } else {
        if (w <= 2 || h <= 2 || src->i32Height <= 2) return MCV_ERR_PARAM;
    }
    if (src->i32Width < w || src->i32Height < h) return MCV_ERR_PARAM;
    if (!has_planes(src, kS) || !has_planes(dst, kD)) return MCV_ERR_NULL;
    if (w < 2) return MCV_OK;  // no whole pixel pair
    convert_rows<kS, kD, kRowPair>(planes_of(src, kS, kPitch, false, w), planes_of(dst, kD, kPitch, true, w),
                                   w >> 1, h);
    return MCV_OK;
}

constexpr bool kPairs = true, kEveryRow = false;

// Raw YUYV source: rows of 2w bytes.
Planes raw_yuyv(const uint8_t* src, int32_t w) {
    Planes s;
    s.p[0] = const_cast<uint8_t*>(src);
    s.pitch[0] = ptrdiff_t(2) * w;
    return s;
}

// Raw semi-planar 4:2:0: luma rows of w bytes, then the chroma rows of w bytes.
Planes raw_semi_planar(uint8_t* dst, int32_t w, int32_t h) {
    Planes d;
    d.p[0] = dst;
    d.p[1] = dst + size_t(w) * size_t(h);
    d.pitch[0] = d.pitch[1] = w;
    return d;
}

// Raw planar 4:2:0: Y, then two chroma planes of ceil(w/2) x ceil(h/2), so an odd height's last
// chroma row of the first plane does not run into the second; for even sizes they sit at w*h and
// w*h + w*h/4. vFirst: the V plane comes first (YV12).
Planes raw_planar_420(const uint8_t* buf, int32_t w, int32_t h, bool vFirst) {
    const int32_t cw = (w + 1) >> 1, ch = (h + 1) >> 1;
    uint8_t* y = const_cast<uint8_t*>(buf);
    uint8_t* first = y + size_t(w) * size_t(h);
    uint8_t* second = first + size_t(cw) * size_t(ch);
    Planes p;
    p.p[0] = y;
    p.p[1] = vFirst ? second : first;
    p.p[2] = vFirst ? first : second;
    p.pitch[0] = w;
    p.pitch[1] = p.pitch[2] = cw;
    return p;
}

int32_t raw_check(const uint8_t* src, const uint8_t* dst, int32_t w, int32_t h) {
    if (!src || !dst) return MCV_ERR_NULL;
    if (w < 2 || h < 2) return MCV_ERR_PARAM;
    return MCV_OK;
}

}  // namespace

int32_t mcvColorYUYVtoNV21u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    if (int32_t rc = raw_check(pu8Src, pu8Dst, i32Width, i32Height)) return rc;
    convert_rows<Lay::kYUYV, Lay::kNV21, kEveryRow>(raw_yuyv(pu8Src, i32Width),
                                                    raw_semi_planar(pu8Dst, i32Width, i32Height),
                                                    i32Width >> 1, i32Height);
    return MCV_OK;
}

int32_t mcvColorYUYVtoNV12u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    if (int32_t rc = raw_check(pu8Src, pu8Dst, i32Width, i32Height)) return rc;
    convert_rows<Lay::kYUYV, Lay::kNV12, kEveryRow>(raw_yuyv(pu8Src, i32Width),
                                                    raw_semi_planar(pu8Dst, i32Width, i32Height),
                                                    i32Width >> 1, i32Height);
    return MCV_OK;
}

int32_t mcvColorYUYVtoYUV420u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    if (int32_t rc = raw_check(pu8Src, pu8Dst, i32Width, i32Height)) return rc;
    convert_rows<Lay::kYUYV, Lay::kI420, kPairs>(raw_yuyv(pu8Src, i32Width),
                                                 raw_planar_420(pu8Dst, i32Width, i32Height, false),
                                                 i32Width >> 1, i32Height);
    return MCV_OK;
}

int32_t mcvColorYV12toNV21u8(const uint8_t* pu8Src, uint8_t* pu8Dst, int32_t i32Width, int32_t i32Height) {
    if (int32_t rc = raw_check(pu8Src, pu8Dst, i32Width, i32Height)) return rc;
    convert_rows<Lay::kI420, Lay::kNV21, kEveryRow>(raw_planar_420(pu8Src, i32Width, i32Height, true),
                                                    raw_semi_planar(pu8Dst, i32Width, i32Height),
                                                    i32Width >> 1, i32Height);
    return MCV_OK;
}

int32_t mcvColorI420toYUYVu8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI420, Lay::kYUYV, kPairs, Rule::kNone, Pitch::kAll>(pSrc, pDst);
}
int32_t mcvColorI420toNV21u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI420, Lay::kNV21, kPairs, Rule::kNone, Pitch::kAll>(pSrc, pDst);
}
int32_t mcvColorNV21toI420u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kNV21, Lay::kI420, kPairs, Rule::kMin3, Pitch::kAll>(pSrc, pDst);
}
int32_t mcvColorNV12toI420u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kNV12, Lay::kI420, kPairs, Rule::kNone, Pitch::kAll>(pSrc, pDst);
}
int32_t mcvColorNV12toNV21u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kNV12, Lay::kNV21, kPairs, Rule::kNone, Pitch::kAll>(pSrc, pDst);
}

int32_t mcvColorI422HtoI420u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI422H, Lay::kI420, kEveryRow, Rule::kMin3, Pitch::kNone>(pSrc, pDst);
}
int32_t mcvColorI422HtoNV21u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI422H, Lay::kNV21, kEveryRow, Rule::kMin3, Pitch::kNone>(pSrc, pDst);
}
int32_t mcvColorI422HtoNV12u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI422H, Lay::kNV12, kEveryRow, Rule::kMin3, Pitch::kNone>(pSrc, pDst);
}
int32_t mcvColorI422HtoYUYVu8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI422H, Lay::kYUYV, kEveryRow, Rule::kMin3, Pitch::kNone>(pSrc, pDst);
}
int32_t mcvColorI422HtoLPI422Hu8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI422H, Lay::kLPI422H, kEveryRow, Rule::kMin3, Pitch::kNone>(pSrc, pDst);
}

int32_t mcvColorI422VtoI420u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI422V, Lay::kI420, kPairs, Rule::kMin3, Pitch::kLuma>(pSrc, pDst);
}
int32_t mcvColorI422VtoNV21u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI422V, Lay::kNV21, kPairs, Rule::kMin3, Pitch::kLuma>(pSrc, pDst);
}
int32_t mcvColorI422VtoNV12u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI422V, Lay::kNV12, kPairs, Rule::kMin3, Pitch::kLuma>(pSrc, pDst);
}
int32_t mcvColorI422VtoYUYVu8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI422V, Lay::kYUYV, kPairs, Rule::kMin3, Pitch::kLuma>(pSrc, pDst);
}
int32_t mcvColorI422VtoLPI422Hu8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI422V, Lay::kLPI422H, kPairs, Rule::kMin3, Pitch::kLumaAndDstChroma>(pSrc, pDst);
}

int32_t mcvColorI444toI420u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI444, Lay::kI420, kPairs, Rule::kMin3, Pitch::kLuma>(pSrc, pDst);
}
int32_t mcvColorI444toNV21u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI444, Lay::kNV21, kPairs, Rule::kMin3, Pitch::kLuma>(pSrc, pDst);
}
int32_t mcvColorI444toNV12u8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI444, Lay::kNV12, kPairs, Rule::kMin3, Pitch::kLuma>(pSrc, pDst);
}
int32_t mcvColorI444toYUYVu8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI444, Lay::kYUYV, kPairs, Rule::kMin3, Pitch::kLuma>(pSrc, pDst);
}
int32_t mcvColorI444toLPI422Hu8(const QimrImage* pSrc, QimrImage* pDst) {
    return convert_image<Lay::kI444, Lay::kLPI422H, kEveryRow, Rule::kMin3, Pitch::kNone>(pSrc, pDst);
}
