// Sphere projection of one frame. NV12/NV21 lines go through the sampled runs (every 16th pixel
// exact, positions interpolated between) with a tone table and a grid of luma offsets; a line whose
// probe leaves too much uncovered wraps around the panorama's seam and is rendered as two runs from
// the rectangle's edges. Packed 4:2:2 and I420 are rendered pixel by pixel along the columns.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/image_mask_block_layout.h"
#include "platform/fixed_point.h"
#include "zvt_compositing.h"
#include "zvt_projection.h"

namespace {

// The product is formed in uint64_t, so an overflow wraps modulo 2^64 instead of being undefined
// as it is for signed operands. addw does the same for sums.
inline int64_t mulw(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t addw(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int32_t low32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
// Progress values 0 and 100 are withheld from the callback; sphere_plain applies this to its
// start, end and per-line values.
inline bool reportable(int32_t v) { return v != 0 && v != 100; }

// The entry points return MERR_NONE for other formats before they allocate or write an output.
bool supported(uint32_t f) {
    return f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21 || f == QIMR_PAF_I420 || f == QIMR_PAF_YUYV ||
           f == QIMR_PAF_YVYU;
}
bool is_nv(uint32_t f) { return f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21; }

// Must pass before prepare runs, because prepare dereferences the context and indexes pScanRegions
// with k.
bool args_ok(const QimrImage* src, const DRML_FrameRecord* rec, const MLMLayoutCtx* layout, int32_t k) {
    return src && rec && layout && layout->pContext && layout->pScanRegions && k >= 0 && k < DRML_MAX_CAPTURES;
}

struct Sphere {
    const QimrImage* src;
    const DRML_FrameRecord* rec;
    MLMLayoutCtx* layout;
    const DRML_Context* ctx;
    const SRMScanRegion* region;
    int32_t k;
    QimrRect rc;
    // w and h are the size of the output rectangle, W and H the size of the source image.
    int32_t w, h, W, H;
    // r, f, cx and cy carry 12 fraction bits, so 4096 stands for one pixel.
    int32_t r, f;
    int64_t cx, cy;
    const int32_t* m;
    bool vert;
    bool endFrame;
    // Filled for NV12/NV21 only; the pixel-by-pixel path does not read it.
    uint8_t tone[256];
};

// Turns a panorama coordinate into radians, position over radius, in steps of 1/4096. With a
// radius of 1000, r is 4096000, and p = 500 gives 500 * 2^24 / 4096000 = 2048, hence 0.5 rad. A
// zero r would divide by zero, so callers need a true result from prepare first.
double theta(int64_t p, int32_t r) { return double(low32((p * (int64_t(1) << 24)) / r)) * (1.0 / 4096.0); }

void build_tone(uint8_t* t, const DRML_Context* ctx, int32_t k) {
    // A missing gamma array yields 0.0 and so ends in the identity table below. The test is
    // written as !(g > 0.0) so that NaN lands there too.
    const double g = ctx->pfGammaValues ? ctx->pfGammaValues[k] : 0.0;
    // Without a usable gamma the table is the identity (pow would give inf or NaN).
    if (!(g > 0.0) || !std::isfinite(g)) {
        for (int i = 0; i < 256; ++i) t[i] = uint8_t(i);
        return;
    }
    // The curve keeps its ends: 0 stays 0 and 255 stays 255 for every positive g.
    for (int i = 0; i < 256; ++i) t[i] = uint8_t(zvt::sat_u32(255.0 * std::pow(i / 255.0, g)) & 255u);
}

// True for the first or last target of the first or last ring. With five rings and three targets
// in ring 4, targets 0 and 2 of that ring qualify and target 1 does not.
bool end_frame(const DRML_Context* ctx, int32_t k) {
    if (!ctx->pFrameInfos) return false;
    const DRML_FrameInfo& fi = ctx->pFrameInfos[k];
    const PSMTargetPointersCircle& rings = ctx->targetRings;
    const int32_t ring = fi.i32Ring, n = rings.i32RingCount;
    if (ring != 0 && ring != n - 1) return false;
    // Still needed after the test above: with a ring count of 0, both ring 0 and ring -1 get past
    // it, and pi32Counts would be read out of range.
    if (ring < 0 || ring >= n) return false;
    const int32_t count = rings.pi32Counts ? rings.pi32Counts[ring] : 0;
    return fi.i32TargetIndex == 0 || fi.i32TargetIndex == count - 1;
}

// Per-call values; false when nothing can be rendered (no radius, empty rectangle).
bool prepare(Sphere& S, const QimrImage* src, const DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k, bool vert) {
    S.src = src;
    S.rec = rec;
    S.layout = layout;
    S.ctx = layout->pContext;
    S.region = &layout->pScanRegions[k];
    S.k = k;
    S.rc = S.region->rcRect;
    // The differences are taken in 64 bits because two int32_t edges can lie further apart than
    // int32_t holds. An inverted rectangle is then clamped to size 0.
    const int64_t w = int64_t(S.rc.right) - S.rc.left, h = int64_t(S.rc.bottom) - S.rc.top;
    S.w = int32_t(std::clamp<int64_t>(w, 0, INT32_MAX));
    S.h = int32_t(std::clamp<int64_t>(h, 0, INT32_MAX));
    S.W = src->i32Width;
    S.H = src->i32Height;
    // Keeps the shift below in a defined range whatever the layout holds.
    const int32_t ls = std::clamp(layout->i32LevelShift, 0, 30);
    S.r = zvt::sat_i32(layout->fRadius * 4096.0);
    // The focal length halves with each level: 1000 at shift 2 becomes 1000 * 4096 / 4 = 1024000,
    // which is 250 pixels.
    S.f = zvt::sat_i32(S.ctx->fFocalLength * 4096.0 / double(int64_t(1) << ls));
    // Half of W - 1 in 12-bit fixed point. A width of 1920 gives 1919 * 2048 = 3930112, the
    // position 959.5.
    S.cx = int64_t(S.W - 1) * 2048;
    S.cy = int64_t(S.H - 1) * 2048;
    S.m = rec->ai32FixedRotation;
    S.vert = vert;
    S.endFrame = end_frame(S.ctx, k);
    // Two source pixels per axis are the least that bilinear sampling can use. All fields are
    // already set at this point, so callers still use the size and rectangle after a false result.
    return S.r > 0 && S.w > 0 && S.h > 0 && S.W >= 2 && S.H >= 2;
}

// Span of line j clamped to the rectangle's extent lo .. hi; false when empty.
bool span_of(const SRMSpan* spans, int32_t j, int32_t lo, int32_t hi, int32_t* a, int32_t* b) {
    // The index j counts lines from the rectangle's edge, while the span values are absolute
    // panorama coordinates.
    if (!spans) return false;
    const SRMSpan s = spans[j];
    if (s.a > s.b) return false;  // the empty marker, tested before any difference
    *a = std::max(s.a, lo);
    *b = std::min(s.b, hi);
    // Clamping can turn a span around when it lies outside the rectangle: 50..80 against lo = 100
    // becomes 100..80 and is reported as empty.
    return *a <= *b;
}

// ---- Packed 4:2:2 and I420, pixel by pixel ----

void render_exact_columns(const Sphere& S, QimrImage* dst, MMBitMask* mask, int32_t j0, int32_t j1) {
    // The column range is half-open, which lets sphere_plain render one column per call and report
    // progress in between.
    const uint32_t fmt = S.src->u32PixelFormat;
    const bool packed = fmt != QIMR_PAF_I420;
    const int32_t sp = S.src->pi32Pitch[0], dp = dst->pi32Pitch[0];
    const double rr = double(S.r);
    for (int32_t j = j0; j < j1; ++j) {
        int32_t y0s, y1s;
        if (!span_of(S.region->pColSpans, j, S.rc.top, S.rc.bottom - 1, &y0s, &y1s)) continue;
        const double a = theta(int64_t(S.rc.left) + j, S.r);
        const double sa = std::sin(a), ca = std::cos(a);
        // In the vertical case this component depends on the column alone, so it is computed once
        // outside the row loop.
        const int64_t t0v = zvt::sat_i32(rr * sa);
        for (int32_t y = y0s; y <= y1s; ++y) {
            const double b = theta(y, S.r);
            const double sb = std::sin(b), cb = std::cos(b);
            int64_t t0, t1, t2;
            if (S.vert) {
                t0 = t0v;
                t1 = zvt::sat_i32(rr * ca * sb);
                t2 = zvt::sat_i32(-rr * ca * cb);
            } else {  // column angle is the longitude, row angle the latitude
                t0 = zvt::sat_i32(rr * cb * sa);
                t1 = zvt::sat_i32(rr * sb);
                t2 = zvt::sat_i32(-rr * cb * ca);
            }
            const int32_t* m = S.m;
            // The three sums take m[0], m[3], m[6] and so on, a step of three through the rotation
            // array. A scale common to px, py and pz cancels in the divisions below.
            const int64_t px = low32(addw(addw(mulw(m[0], t0), mulw(m[3], t1)), mulw(m[6], t2)) >> 12);
            const int64_t py = low32(addw(addw(mulw(m[1], t0), mulw(m[4], t1)), mulw(m[7], t2)) >> 12);
            const int64_t pz = low32(addw(addw(mulw(m[2], t0), mulw(m[5], t1)), mulw(m[8], t2)) >> 12);
            // The ray is parallel to the image plane here, and dividing by pz would trap.
            if (pz == 0) continue;
            // The unrotated direction points along negative z, so subtracting the quotient moves a
            // positive px to the right when pz is negative.
            const int32_t sx = low32(S.cx - (int64_t(S.f) * px) / pz);
            const int32_t sy = low32(S.cy - (int64_t(S.f) * py) / pz);
            // The arithmetic shift rounds down, so a position just left of the image, such as -1,
            // becomes pixel -1 and is rejected instead of falling into pixel 0.
            const int32_t x0 = sx >> 12, y0 = sy >> 12;
            // The limit is W - 2 and H - 2 because the interpolation also reads the pixel to the
            // right and the row below.
            if (x0 < 0 || x0 > S.W - 2 || y0 < 0 || y0 > S.H - 2) continue;
            // Weights have 8 bits. For position 10.25, sx is 41984, x0 is 10 and fx is 2624 - 2560
            // = 64, a quarter of 256.
            const int32_t fx = (sx >> 4) - 256 * x0, fy = (sy >> 4) - 256 * y0;
            const int32_t step = packed ? 2 : 1;
            const uint8_t* p = S.src->ppu8Plane[0] + ptrdiff_t(y0) * sp + ptrdiff_t(x0) * step;
            // The four weights sum to 65536, so the largest sum is 255 * 65536 and fits in 32
            // bits; the shift truncates.
            const int32_t v =
                ((256 - fy) * ((256 - fx) * p[0] + fx * p[step]) + fy * ((256 - fx) * p[sp] + fx * p[sp + step])) >> 16;
            const uint8_t luma = uint8_t(std::clamp<int64_t>(int64_t(v) + S.rec->i32LumaOffset, 0, 255));
            const int32_t dx = j, dy = y - S.rc.top;
            if (packed) {
                uint8_t* o = dst->ppu8Plane[0] + ptrdiff_t(dy) * dp + 2 * dx;
                o[0] = luma;
                const bool evenSrc = (x0 & 1) == 0;
                // Luma and chroma bytes alternate, and a pixel pair shares its two chroma samples.
                // An even output pixel needs the pair's first sample, which lies at p[1] from an
                // even source pixel and at p[-1] from an odd one. An odd output pixel needs the
                // second, at p[3] or p[1]. Since both images have the same format, the U/V order
                // needs no case of its own.
                o[1] = (dx & 1) == 0 ? (evenSrc ? p[1] : p[-1]) : (evenSrc ? p[3] : p[1]);
            } else {
                dst->ppu8Plane[0][ptrdiff_t(dy) * dp + dx] = luma;
                // Chroma is half size on both axes, so 13 bits are dropped instead of 12, without
                // interpolation. Up to four output pixels write the same chroma sample, and the
                // last one visited stays.
                const ptrdiff_t so = ptrdiff_t(sy >> 13) * S.src->pi32Pitch[1] + (sx >> 13);
                const ptrdiff_t doff = ptrdiff_t(dy >> 1) * dst->pi32Pitch[1] + (dx >> 1);
                dst->ppu8Plane[1][doff] = S.src->ppu8Plane[1][so];
                dst->ppu8Plane[2][doff] = S.src->ppu8Plane[2][so];
            }
            // Bits run from the lowest upwards: dx = 10 sets bit 2 of byte 1. Skipped pixels leave
            // their bit as it was.
            mask->pu8Bits[ptrdiff_t(dy) * mask->i32Pitch + (dx >> 3)] |= uint8_t(1u << (dx & 7));
        }
    }
}

// ---- NV12/NV21 lines ----

struct NvLines {
    // Held by reference, so the Sphere must outlive this object.
    const Sphere& S;
    QimrImage* dst;
    MMBitMask* mask;
    int32_t* posX;
    int32_t* posY;
    int32_t lineLen;  // w (rows) or h (columns)

    // Fills the record's shared offset line for the given index range. A negative start is cut to
    // 0; without a grid or with a shift outside 0..15 the line buffer keeps its contents.
    void offsets(int32_t from, int32_t to, int32_t line) const {
        const DRML_OffsetGrid& g = S.rec->offsetGrid;
        const int32_t sh = S.ctx->i32GridShift;
        if (!g.pi16Grid || sh < 0 || sh > 15) return;
        const int32_t q = line >> sh, u = line - (q << sh);
        (S.vert ? PMMInterpOffsetColumn : PMMInterpOffsetRow)(g.pi16Line, std::max(from, 0), to, q, g.pi16Grid,
                                                              g.i32GridWidth, g.i32GridHeight, u, sh);
    }

    void clear_positions() const {
        std::memset(posX, 0, sizeof(int32_t) * size_t(lineLen));
        std::memset(posY, 0, sizeof(int32_t) * size_t(lineLen));
    }

    // Line i (a row of the horizontal sweep, a column of the vertical).
    void line(int32_t i) const {
        const int32_t lo = S.vert ? S.rc.top : S.rc.left, hi = (S.vert ? S.rc.bottom : S.rc.right) - 1;
        const SRMSpan* spans = S.vert ? S.region->pColSpans : S.region->pRowSpans;
        int32_t p0, p1;
        if (!span_of(spans, i, lo, hi, &p0, &p1)) {
            // Both exits of this method leave the position lines zeroed, so no line sees positions
            // from the one before.
            clear_positions();
            return;
        }
        const int32_t* m = S.m;
        const double a = theta(int64_t(S.vert ? S.rc.left : S.rc.top) + i, S.r);
        // The component of the sphere point that is constant along the line: x for columns, y for
        // rows. It is multiplied by its three rotation entries once here, not per pixel.
        const int64_t kk = zvt::sat_i32(double(S.r) * std::sin(a));
        PMMSphereRun run{};
        const int32_t dp = dst->pi32Pitch[0];
        if (S.vert) {
            run.pu8Luma = dst->ppu8Plane[0] + i;
            // Interleaved chroma pairs start at even bytes, so columns 6 and 7 both use byte 6.
            run.pu8Chroma = dst->ppu8Plane[1] + (i & ~1);
            run.ai64LineConst[0] = mulw(m[0], kk);
            run.ai64LineConst[1] = mulw(m[1], kk);
            run.ai64LineConst[2] = mulw(m[2], kk);
        } else {
            run.pu8Luma = dst->ppu8Plane[0] + ptrdiff_t(i) * dp;
            // Two luma rows share one chroma row. The pitch of plane 0 serves both planes, so they
            // must have equal pitch.
            run.pu8Chroma = dst->ppu8Plane[1] + ptrdiff_t(i >> 1) * dp;
            run.ai64LineConst[0] = mulw(m[3], kk);
            run.ai64LineConst[1] = mulw(m[4], kk);
            run.ai64LineConst[2] = mulw(m[5], kk);
        }
        run.i32Pitch = dp;
        run.pMask = mask;
        run.pi32Rotation = m;
        run.fLineFactor = std::cos(a) * double(S.r);
        run.pSource = S.src;
        run.i32Focal = S.f;
        run.i32Radius = S.r;
        run.i32Line = i;
        // Points at the buffer that offsets() fills, so offsets() has to cover a run's indexes
        // before that run is started.
        run.pi16Offsets = S.rec->offsetGrid.pi16Line;
        run.pu8Tone = S.tone;
        run.pi32PosX = posX;
        run.pi32PosY = posY;

        // The probe's tail can start up to 16 pixels before the span: those offsets are filled too.
        offsets(p0 - lo - 16, p1 - lo, i);
        const int64_t n = int64_t(p1) - p0;
        const int64_t half = S.layout->i32Circumference >> 1;
        int64_t v = 0;
        // Long lines skip the probe, except in the horizontal sweep for end frames. Without a
        // probe v stays 0, and n > half alone decides on the split.
        const bool probe = S.vert ? n <= half : (S.endFrame || n <= half);
        if (probe) {
            run.i32First = p0;
            run.i32Last = p1;
            run.i32FirstIndex = p0 - lo;
            v = (S.vert ? PMMSphereVertCoarseColumn : PMMSphereHorzCoarseRow)(&run);
        }
        // The line is split when v exceeds a quarter of n: with n = 400, v = 100 does not split it
        // and v = 101 does.
        if (n < 4 * v || n > half) {
            int32_t a0 = p0, b0 = p1;
            const double* third = S.region->pfColumnValues;
            // For a circumference of 4000 the limit is 3400; above it, an end frame takes its
            // split ends from the region's array instead of the span.
            if (third && S.endFrame && n > int64_t(S.layout->i32Circumference) * 85 / 100) {
                a0 = zvt::sat_i32(third[0]);
                b0 = zvt::sat_i32(third[1]);
            }
            // Split ends stay on the line whatever the third array holds.
            a0 = std::clamp(a0, lo, hi);
            b0 = std::clamp(b0, lo, hi);
            auto fine = S.vert ? PMMSphereVertFineRun : PMMSphereHorzFineRun;
            // The offsets are computed anew for each of the two runs, because the earlier call
            // covered the span and not the parts outside it.
            offsets(0, a0 - lo, i);
            run.i32First = lo;
            run.i32Last = a0;
            run.i32FirstIndex = 0;
            fine(&run);
            offsets(b0 - lo, lineLen - 1, i);
            run.i32First = b0;
            run.i32Last = hi;
            run.i32FirstIndex = b0 - lo;
            fine(&run);
        }
        clear_positions();
    }
};

}  // namespace

namespace {

// The NV12/NV21 path after the output exists: edge band, then the lines.
template <typename Report>
int32_t render_nv(const Sphere& S, QimrImage* dst, MMBitMask* mask, int32_t* posX, int32_t* posY, bool block,
                  SBMImageAndMaskBlock* blk, Report report) {
    NvLines L{S, dst, mask, posX, posY, S.vert ? S.h : S.w};
    // The position buffers arrive uninitialised from the pool or the block.
    L.clear_positions();
    if (!S.vert && S.region->pfColumnValues && S.ctx->pFrameInfos) {
        const double lim = S.region->pfColumnValues[2];
        const int32_t ring = S.ctx->pFrameInfos[S.k].i32Ring, last = S.ctx->targetRings.i32RingCount - 1;
        // 1 selects the first ring, 0 the last, and -1 means no edge band. If there is just one
        // ring, it counts as the first.
        const int32_t top = ring == 0 ? 1 : (ring == last ? 0 : -1);
        if (top >= 0 && lim > 0.01) {
            DRML_FrameRecord* rec = const_cast<DRML_FrameRecord*>(S.rec);
            const int32_t d = zvt::sat_i32(lim);
            if (block)
                PMMSphereHorzEdgeRowPassForMT(blk, &mask, S.src, rec, S.layout, S.k, d, top, posX, posY, S.tone);
            else
                PMMSphereHorzEdgeRowPass(&dst, &mask, S.src, rec, S.layout, S.k, d, top, posX, posY, S.tone);
        }
    }
    const int32_t lines = S.vert ? S.w : S.h;
    for (int32_t i = 0; i < lines; ++i) {
        // Asked before each line; a nonzero answer ends the rendering and becomes the result, with
        // the earlier lines already drawn.
        if (const int32_t ans = report(i)) return ans;
        L.line(i);
    }
    return MERR_NONE;
}

int32_t sphere_for_mt(SBMImageAndMaskBlock* block, MMBitMask** maskOut, const QimrImage* src,
                      const DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k, bool vert) {
    if (!block || !maskOut || !args_ok(src, rec, layout, k)) return MERR_INVALID_PARAM;
    if (!supported(src->u32PixelFormat)) return MERR_NONE;
    Sphere S{};
    const bool ok = prepare(S, src, rec, layout, k, vert);
    const bool nv = is_nv(src->u32PixelFormat);
    int32_t* posX = nullptr;
    int32_t* posY = nullptr;
    if (nv) {
        // Position lines beyond the largest layout the block could hold for the rectangle.
        const int64_t off = zvt::stitch::sbm_position_lines_offset(S.w, S.h);
        posX = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(block) + off);
        posY = posX + (vert ? S.h : S.w);
        build_tone(S.tone, S.ctx, k);
        // Tested before the allocation, so this failure leaves the block's image and mask
        // untouched.
        if (!rec->offsetGrid.pi16Line) return MERR_NO_MEMORY;
    }
    const QimrRect rc = S.rc;
    if (const int32_t res = SBMAllocImageAndMaskForMT(block, maskOut, &rc, 0, src->u32PixelFormat)) return res;
    // Nothing to render counts as success, and the caller still gets the allocated image and mask.
    if (!ok) return MERR_NONE;
    QimrImage* dst = &block->sImage;
    if (!nv) {
        render_exact_columns(S, dst, *maskOut, 0, S.w);
        return MERR_NONE;
    }
    // The reporter returns 0 throughout, so render_nv cannot stop early and its result can be
    // dropped.
    render_nv(S, dst, *maskOut, posX, posY, true, block, [](int32_t) { return 0; });
    std::memset(posX, 0, sizeof(int32_t) * size_t(vert ? S.h : S.w));
    std::memset(posY, 0, sizeof(int32_t) * size_t(vert ? S.h : S.w));
    return MERR_NONE;
}

int32_t sphere_plain(QimrImage** imageOut, MMBitMask** maskOut, const QimrImage* src, const DRML_FrameRecord* rec,
                     MLMLayoutCtx* layout, int32_t k, int32_t start, int32_t end, bool vert) {
    if (!imageOut || !maskOut || !args_ok(src, rec, layout, k)) return MERR_INVALID_PARAM;
    if (!supported(src->u32PixelFormat)) return MERR_NONE;
    const DRML_Context* ctx = layout->pContext;
    const YRN_ProgressCallback cb = ctx->fnProgress;
    void* user = ctx->pUserData;
    Sphere S{};
    const bool ok = prepare(S, src, rec, layout, k, vert);
    const bool nv = is_nv(src->u32PixelFormat);
    if (nv) build_tone(S.tone, ctx, k);
    if (cb && reportable(start)) {
        if (const int32_t ans = cb(start, user)) return ans;
    }
    // Rows are counted only in the horizontal NV12/NV21 sweep; the other cases advance by columns.
    const int64_t lines = nv ? (vert ? S.w : S.h) : S.w;
    const int32_t step = lines > 0 ? int32_t(zvt::clamp_i32((int64_t(end) - start) * 65536) / lines) : 0;
    auto report = [&](int32_t i) -> int32_t {
        if (!cb) return 0;
        const int32_t v = zvt::clamp_i32(int64_t(start) + ((int64_t(i) * step) >> 16));
        return reportable(v) ? cb(v, user) : 0;
    };
    if (nv && !rec->offsetGrid.pi16Line) return MERR_NO_MEMORY;
    const QimrRect rc = S.rc;
    if (const int32_t res = YRN_SBMAllocImageAndMask(imageOut, maskOut, &rc, ctx->pEnginePool, src->u32PixelFormat))
        return res;
    if (nv) {
        const size_t n = size_t(vert ? S.h : S.w);
        // One allocation holds both position lines, with posY starting n entries in.
        auto* posX = static_cast<int32_t*>(MMemAlloc_EX(ctx->pEnginePool, uint32_t(2 * n * sizeof(int32_t))));
        if (!posX) return MERR_NO_MEMORY;
        int32_t res = ok ? render_nv(S, *imageOut, *maskOut, posX, posX + n, false, nullptr, report) : MERR_NONE;
        // Released before the result is examined, so a cancelled run does not leak the buffer.
        MMemFree_EX(ctx->pEnginePool, posX);
        if (res) return res;
    } else {
        for (int32_t j = 0; j < S.w; ++j) {
            if (const int32_t ans = report(j)) return ans;
            if (ok) render_exact_columns(S, *imageOut, *maskOut, j, j + 1);
        }
    }
    // The callback's last answer becomes the return value, so it can still turn a finished image
    // into a nonzero result.
    return cb && reportable(end) ? cb(end, user) : MERR_NONE;
}

}  // namespace

extern "C" {

// The two unnamed integers are ignored, as this path reports no progress.
int32_t YRN_PMMProject2SphereHorzForMT(SBMImageAndMaskBlock* block, MMBitMask** maskOut, const QimrImage* src,
                                       const DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k, int32_t,
                                       int32_t) {
    return sphere_for_mt(block, maskOut, src, rec, layout, k, false);
}
int32_t YRN_PMMProject2SphereVertForMT(SBMImageAndMaskBlock* block, MMBitMask** maskOut, const QimrImage* src,
                                       const DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k, int32_t,
                                       int32_t) {
    return sphere_for_mt(block, maskOut, src, rec, layout, k, true);
}
int32_t YRN_PMMProject2SphereHorz(QimrImage** imageOut, MMBitMask** maskOut, const QimrImage* src,
                                  const DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k, int32_t start,
                                  int32_t end) {
    return sphere_plain(imageOut, maskOut, src, rec, layout, k, start, end, false);
}
int32_t YRN_PMMProject2SphereVert(QimrImage** imageOut, MMBitMask** maskOut, const QimrImage* src,
                                  const DRML_FrameRecord* rec, MLMLayoutCtx* layout, int32_t k, int32_t start,
                                  int32_t end) {
    return sphere_plain(imageOut, maskOut, src, rec, layout, k, start, end, true);
}

}  // extern "C"
