// Cylinder projection of one frame: every panorama pixel of the frame's scan region is traced back
// into the frame by the transposed Q12 rotation, sampled (luma bilinear, chroma nearest pair) and
// marked in the coverage mask. The ForMT operations render NV12/NV21 four pixels a step in single
// precision (cylinder_projection_lanes.cpp); everything else, and the last one to four pixels of a
// span, goes the exact way.
#include "StitchEngine/ZVT/cylinder_projection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "StitchEngine/ZVT/cylinder_projection_lanes.h"
#include "StitchEngine/ZVT/drml_context.h"
#include "platform/fixed_point.h"

namespace {

// Quotients beyond this leave the pixel uncovered: no frame is that wide, and the centre minus it
// stays far inside 64 bits.
constexpr int64_t kQuotientLimit = int64_t(1) << 30;

// Products and sums of caller-given Q12 values wrap instead of overflowing; for any real rotation
// and layout they are exact.
inline int64_t mulw(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t addw(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }

bool supported(uint32_t f) {
    return f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21 || f == QIMR_PAF_I420 || f == QIMR_PAF_YUYV ||
           f == QIMR_PAF_YVYU;
}

bool is_nv(uint32_t f) { return f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21; }

// Sampling families: the per-pixel code is compiled once for each.
enum Kind { kSemiPlanar, kPlanar, kPacked };

// One rotation's ray along the current line: the first pixel's exact P and numerators f P, and the
// per-pixel steps.
struct RayLine {
    int64_t px, py, pz;  // transposed rotation times the ray, >> 12
    int64_t ex, ey, ez;  // per pixel
    int64_t nx, ny;      // f px, f py
    int64_t fex, fey;    // f ex, f ey
};

struct Weights {
    const int16_t* map = nullptr;
    int32_t mw = 0, mh = 0, norm = 0;
};

struct Render {
    const QimrImage* src;
    uint32_t fmt;
    int32_t W, H;
    int64_t cx, cy;
    int32_t r, f;
    int32_t offset;
    QimrImage* dst;
    MMBitMask* mask;
    QimrRect rc;
    const SRMScanRegion* region;
    const int32_t* m;
    const int32_t* g;  // foreground rotation when blending
    Weights w;
    bool vert;
    bool lanes;
    bool blend;
};

// Rotation m of a line: vertical t = (u 4096, a, b), horizontal t = (a, u 4096, b), u0 the span's
// first coordinate.
RayLine ray_line(const int32_t* m, bool vert, int64_t u0, int64_t a, int64_t b, int64_t f) {
    RayLine l{};
    const int64_t t0 = vert ? mulw(u0, 4096) : a;
    const int64_t t1 = vert ? a : mulw(u0, 4096);
    const int64_t t2 = b;
    l.px = addw(addw(mulw(m[0], t0), mulw(m[3], t1)), mulw(m[6], t2)) >> 12;
    l.py = addw(addw(mulw(m[1], t0), mulw(m[4], t1)), mulw(m[7], t2)) >> 12;
    l.pz = addw(addw(mulw(m[2], t0), mulw(m[5], t1)), mulw(m[8], t2)) >> 12;
    l.ex = vert ? m[0] : m[3];
    l.ey = vert ? m[1] : m[4];
    l.ez = vert ? m[2] : m[5];
    l.nx = mulw(f, l.px);
    l.ny = mulw(f, l.py);
    l.fex = mulw(f, l.ex);
    l.fey = mulw(f, l.ey);
    return l;
}

// Values of pixel i of the span.
struct RayAt {
    int64_t nx, ny, pz;
};
inline RayAt ray_at(const RayLine& l, int64_t i) {
    return {addw(l.nx, mulw(i, l.fex)), addw(l.ny, mulw(i, l.fey)), addw(l.pz, mulw(i, l.ez))};
}

// The exact offset N / Pz of a ray in front of the camera (it looks along -z).
inline bool exact_quotient(int64_t n, int64_t pz, int64_t* q) {
    if (pz >= 0 || n == INT64_MIN) return false;
    *q = n / pz;
    return true;
}

inline bool in_limit(int64_t q) { return q >= -kQuotientLimit && q <= kQuotientLimit; }

int16_t weight_at(const Weights& w, int32_t dx, int32_t dy) {
    const int32_t row = std::min(dy >> 1, w.mh - 1);
    const int32_t col = std::min(dx >> 1, w.mw - 1);
    return w.map[ptrdiff_t(row) * w.mw + col];
}

// The planes, pitches and sizes one line reads and writes, taken from the records once per line
// (byte stores may alias the records, so fields read per pixel are reloaded after every store).
struct Planes {
    const uint8_t* s0;
    const uint8_t* s1;
    const uint8_t* s2;
    int32_t sp, sp1, sp2;
    uint8_t* d0;
    uint8_t* d1;
    uint8_t* d2;
    int32_t dp, dp1, dp2;
    uint8_t* mask;
    int32_t mp;
    int32_t W, H, offset;
};

Planes planes_of(const Render& R) {
    const QimrImage* s = R.src;
    QimrImage* d = R.dst;
    return Planes{s->ppu8Plane[0], s->ppu8Plane[1], s->ppu8Plane[2], s->pi32Pitch[0], s->pi32Pitch[1],
                  s->pi32Pitch[2], d->ppu8Plane[0], d->ppu8Plane[1], d->ppu8Plane[2], d->pi32Pitch[0],
                  d->pi32Pitch[1], d->pi32Pitch[2], R.mask->pu8Bits, R.mask->i32Pitch, R.W, R.H, R.offset};
}

// Samples the frame at Q12 position (sx, sy) into destination pixel (dx, dy) when it lies inside.
template <Kind K>
inline void put_pixel(const Planes& P, int32_t dx, int32_t dy, int64_t sx64, int64_t sy64) {
    if constexpr (K == kSemiPlanar) {
        zvt::stitch::put_nv_pixel(P, dx, dy, sx64, sy64);
        return;
    } else {
        if (!zvt::stitch::inside_q12(sx64, sy64, P.W, P.H)) return;
        const int32_t sx = int32_t(sx64), sy = int32_t(sy64);
        const int32_t x0 = sx >> 12;
        const int32_t dp = P.dp;
        constexpr bool packed = K == kPacked;
        const uint8_t luma = zvt::stitch::bilinear_q12(P.s0, P.sp, packed ? 2 : 1, sx, sy, P.offset);
        if constexpr (K == kPlanar) {
            P.d0[ptrdiff_t(dy) * dp + dx] = luma;
            const ptrdiff_t so = ptrdiff_t(sy >> 13) * P.sp1 + (sx >> 13);
            const ptrdiff_t doff = ptrdiff_t(dy >> 1) * P.dp1 + (dx >> 1);
            P.d1[doff] = P.s1[so];
            P.d2[doff] = P.s2[so];
        } else {  // YUYV, YVYU
            const uint8_t* p = P.s0 + ptrdiff_t(sy >> 12) * P.sp + 2 * x0;
            uint8_t* o = P.d0 + ptrdiff_t(dy) * dp + 2 * dx;
            o[0] = luma;
            const bool evenSrc = (x0 & 1) == 0;
            o[1] = (dx & 1) == 0 ? (evenSrc ? p[1] : p[-1]) : (evenSrc ? p[3] : p[1]);
        }
        P.mask[ptrdiff_t(dy) * P.mp + (dx >> 3)] |= uint8_t(1u << (dx & 7));
    }
}

inline void dest_of(const Render& R, int32_t line, int32_t u, int32_t* dx, int32_t* dy) {
    *dx = (R.vert ? u : line) - R.rc.left;
    *dy = (R.vert ? line : u) - R.rc.top;
}

// Pixel i of the span (coordinate u) the exact way.
template <Kind K>
void exact_pixel(const Render& R, const Planes& P, const RayLine& lm, const RayLine* lg, int32_t line, int32_t u,
                 int64_t i) {
    int32_t dx, dy;
    dest_of(R, line, u, &dx, &dy);
    const RayAt a = ray_at(lm, i);
    int64_t qx, qy;
    if (!exact_quotient(a.nx, a.pz, &qx) || !exact_quotient(a.ny, a.pz, &qy)) return;
    if (lg) {
        const RayAt b = ray_at(*lg, i);
        int64_t gx, gy;
        if (!exact_quotient(b.nx, b.pz, &gx) || !exact_quotient(b.ny, b.pz, &gy)) return;
        const double t = double(weight_at(R.w, dx, dy)) / double(R.w.norm);
        const double bx = t * double(qx) + (1.0 - t) * double(gx);
        const double by = t * double(qy) + (1.0 - t) * double(gy);
        if (!(std::fabs(bx) <= double(kQuotientLimit)) || !(std::fabs(by) <= double(kQuotientLimit))) return;
        qx = zvt::saturate_cast<int64_t>(bx);
        qy = zvt::saturate_cast<int64_t>(by);
    } else if (!in_limit(qx) || !in_limit(qy)) {
        return;
    }
    put_pixel<K>(P, dx, dy, R.cx - qx, R.cy - qy);
}

using LaneSet = zvt::stitch::ProjLanes;

LaneSet lanes_start(const RayLine& l) {
    LaneSet s{};
    for (int j = 0; j < 4; ++j) {
        const RayAt a = ray_at(l, j);
        s.nx[j] = float(a.nx);
        s.ny[j] = float(a.ny);
        s.nz[j] = float(a.pz);
    }
    s.sx = float(mulw(4, l.fex));
    s.sy = float(mulw(4, l.fey));
    s.sz = float(mulw(4, l.ez));
    return s;
}

template <Kind K>
void render_line(const Render& R, int32_t line) {
    const SRMSpan* spans = R.vert ? R.region->pRowSpans : R.region->pColSpans;
    if (!spans) return;
    const int32_t lo = R.vert ? R.rc.left : R.rc.top;
    const int32_t hi = (R.vert ? R.rc.right : R.rc.bottom) - 1;
    const SRMSpan sp = spans[line - (R.vert ? R.rc.top : R.rc.left)];
    // Spans never leave the rectangle; clipping keeps a bad region from writing outside the block.
    const int32_t u0 = std::max(sp.a, lo), u1 = std::min(sp.b, hi);
    if (u0 > u1) return;

    const int64_t thq = (int64_t(line) * (int64_t(1) << 24)) / R.r;
    const double th = double(thq) * (1.0 / 4096.0);
    const int64_t a = zvt::saturate_cast<int64_t>(double(R.r) * std::sin(th));
    const int64_t b = zvt::saturate_cast<int64_t>(-double(R.r) * std::cos(th));
    const RayLine lm = ray_line(R.m, R.vert, u0, a, b, R.f);
    RayLine lgv{};
    const RayLine* lg = nullptr;
    if (R.blend) {
        lgv = ray_line(R.g, R.vert, u0, a, b, R.f);
        lg = &lgv;
    }

    const Planes P = planes_of(R);
    const int64_t n = int64_t(u1) - u0 + 1;
    const int64_t groups = (K == kSemiPlanar && R.lanes) ? (n - 1) / 4 : 0;
    if constexpr (K == kSemiPlanar) {
        if (groups > 0) {
            const LaneSet m4 = lanes_start(lm);
            LaneSet g4{};
            if (lg) g4 = lanes_start(*lg);
            int32_t dx0, dy0;
            dest_of(R, line, u0, &dx0, &dy0);
            const zvt::stitch::ProjLine L{P.s0, P.s1, P.sp, P.W, P.H, P.offset, P.d0, P.d1, P.dp, P.mask, P.mp,
                                          int32_t(R.cx), int32_t(R.cy), dx0, dy0, R.vert ? 1 : 0, R.vert ? 0 : 1,
                                          lg ? R.w.map : nullptr, R.w.mw, R.w.mh, R.w.norm};
            zvt::stitch::project_nv_groups(L, m4, lg ? &g4 : nullptr, groups);
        }
    }
    for (int64_t i = groups * 4; i < n; ++i) exact_pixel<K>(R, P, lm, lg, line, int32_t(u0 + i), i);
}

void render_lines(const Render& R, int32_t first, int32_t end) {
    for (int32_t line = first; line < end; ++line) {
        if (is_nv(R.fmt))
            render_line<kSemiPlanar>(R, line);
        else if (R.fmt == QIMR_PAF_I420)
            render_line<kPlanar>(R, line);
        else
            render_line<kPacked>(R, line);
    }
}

// Weight map of frame k, or none (no entry, a null or empty map, norm 0).
Weights find_weights(const DRML_Context* ctx, int32_t k) {
    Weights w;
    const ProjectWeightsList& l = ctx->projectWeights;
    if (!l.pi32Ids || !l.ppi16Maps || !l.pi32Norms || !l.pi32Widths || !l.pi32Heights) return w;
    for (int32_t i = 0; i < l.i32Count; ++i) {
        if (l.pi32Ids[i] != k) continue;
        if (l.ppi16Maps[i] && l.pi32Widths[i] > 0 && l.pi32Heights[i] > 0 && l.pi32Norms[i] != 0) {
            w.map = l.ppi16Maps[i];
            w.mw = l.pi32Widths[i];
            w.mh = l.pi32Heights[i];
            w.norm = l.pi32Norms[i];
        }
        return w;
    }
    return w;
}

bool args_ok(const QimrImage* src, const DRML_FrameRecord* rec, const MLMLayoutCtx* layout, int32_t k) {
    return src && rec && layout && layout->pContext && layout->pScanRegions && k >= 0 && k < DRML_MAX_CAPTURES;
}

// Fills the per-call values; false when the frame or the cylinder cannot be rendered at all.
bool prepare(Render& R, const QimrImage* src, const DRML_FrameRecord* rec, const MLMLayoutCtx* layout,
             int32_t k, bool vert) {
    const DRML_Context* ctx = layout->pContext;
    R.src = src;
    R.fmt = src->u32PixelFormat;
    R.W = src->i32Width;
    R.H = src->i32Height;
    R.cx = int64_t(R.W - 1) * 2048;
    R.cy = int64_t(R.H - 1) * 2048;
    R.r = zvt::sat_i32(layout->fRadius * 4096.0);
    const int32_t s = std::clamp(layout->i32LevelShift, 0, 30);
    R.f = zvt::sat_i32(ctx->fFocalLength * 4096.0 / double(int64_t(1) << s));
    R.offset = rec->i32LumaOffset;
    R.region = &layout->pScanRegions[k];
    R.rc = R.region->rcRect;
    R.m = rec->ai32FixedRotation;
    R.g = rec->ai32FixedForegroundRotation;
    R.vert = vert;
    R.lanes = false;
    R.blend = false;
    // Q12 source positions of wider frames would not fit 32 bits.
    if (R.W < 2 || R.H < 2 || R.W > (1 << 18) || R.H > (1 << 18) || R.r <= 0 || !src->ppu8Plane[0]) return false;
    if ((is_nv(R.fmt) || R.fmt == QIMR_PAF_I420) && !src->ppu8Plane[1]) return false;
    return R.fmt != QIMR_PAF_I420 || src->ppu8Plane[2];
}

int32_t render_for_mt(SBMImageAndMaskBlock* block, MMBitMask** maskOut, const QimrImage* src,
                      const DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k, bool vert) {
    if (!block || !maskOut || !args_ok(src, rec, layout, k)) return MERR_INVALID_PARAM;
    if (!supported(src->u32PixelFormat)) return MERR_NONE;
    Render R{};
    const bool ok = prepare(R, src, rec, layout, k, vert);
    const QimrRect rc = R.rc;
    if (const int32_t res = SBMAllocImageAndMaskForMT(block, maskOut, &rc, 0, R.fmt)) return res;
    if (!ok) return MERR_NONE;
    R.dst = &block->sImage;
    R.mask = *maskOut;
    R.lanes = is_nv(R.fmt);
    if (vert && R.lanes) {
        R.w = find_weights(layout->pContext, k);
        R.blend = R.w.map != nullptr;
    }
    const int32_t first = vert ? rc.top : rc.left, end = vert ? rc.bottom : rc.right;
    render_lines(R, first, end);
    return MERR_NONE;
}

inline bool reportable(int32_t v) { return v != 0 && v != 100; }

int32_t render_plain(QimrImage** imageOut, MMBitMask** maskOut, const QimrImage* src, const DRML_FrameRecord* rec,
                     MLMLayoutCtx* layout, int32_t k, int32_t start, int32_t end, bool vert) {
    if (!imageOut || !maskOut || !args_ok(src, rec, layout, k)) return MERR_INVALID_PARAM;
    if (!supported(src->u32PixelFormat)) return MERR_NONE;
    const DRML_Context* ctx = layout->pContext;
    const YRN_ProgressCallback cb = ctx->fnProgress;
    void* user = ctx->pUserData;
    if (cb && reportable(start)) {
        if (const int32_t ans = cb(start, user)) return ans;
    }
    Render R{};
    const bool ok = prepare(R, src, rec, layout, k, vert);
    const QimrRect rc = R.rc;
    if (const int32_t res = YRN_SBMAllocImageAndMask(imageOut, maskOut, &rc, ctx->pEnginePool, R.fmt)) return res;
    R.dst = *imageOut;
    R.mask = *maskOut;
    const int32_t first = vert ? rc.top : rc.left, stop = vert ? rc.bottom : rc.right;
    const int64_t lines = int64_t(stop) - first;
    if (lines > 0) {
        const int32_t step = int32_t(zvt::clamp_i32((int64_t(end) - start) * 65536) / lines);
        for (int64_t j = 0; j < lines; ++j) {
            if (cb) {
                const int32_t v = zvt::clamp_i32(int64_t(start) + ((j * step) >> 16));
                if (reportable(v)) {
                    if (const int32_t ans = cb(v, user)) return ans;
                }
            }
            if (ok) render_lines(R, int32_t(first + j), int32_t(first + j + 1));
        }
    }
    int32_t res = MERR_NONE;
    if (cb && reportable(end)) res = cb(end, user);
    if (!vert && is_nv(R.fmt)) return MERR_NONE;
    return res;
}

}  // namespace

extern "C" {

int32_t YRN_PMMProject2CylinderVertForMT(SBMImageAndMaskBlock* block, MMBitMask** maskOut, const QimrImage* src,
                                         const DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k,
                                         int32_t /*progressStart*/, int32_t /*progressEnd*/) {
    return render_for_mt(block, maskOut, src, rec, layout, k, true);
}

int32_t YRN_PMMProject2CylinderHorzForMT(SBMImageAndMaskBlock* block, MMBitMask** maskOut, const QimrImage* src,
                                         const DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k,
                                         int32_t /*progressStart*/, int32_t /*progressEnd*/) {
    return render_for_mt(block, maskOut, src, rec, layout, k, false);
}

int32_t YRN_PMMProject2CylinderVert(QimrImage** imageOut, MMBitMask** maskOut, const QimrImage* src,
                                    const DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k,
                                    int32_t progressStart, int32_t progressEnd) {
    return render_plain(imageOut, maskOut, src, rec, layout, k, progressStart, progressEnd, true);
}

int32_t YRN_PMMProject2CylinderHorz(QimrImage** imageOut, MMBitMask** maskOut, const QimrImage* src,
                                    const DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k,
                                    int32_t progressStart, int32_t progressEnd) {
    return render_plain(imageOut, maskOut, src, rec, layout, k, progressStart, progressEnd, false);
}

}  // extern "C"
