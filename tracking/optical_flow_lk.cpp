// Pyramidal Lucas-Kanade flow: for each point a window of the first image is matched coarse to
// fine in the second image. Window samples and derivatives are q14 integers; each window row is
// summed in integers and the normal equations are summed and solved in float.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/fixed_point.h"
#include "tracking/kit_internal.h"
#include "tracking/lk_internal.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

using namespace zvt::kit;
using zvt::lk::Level;

namespace {

constexpr float kInvQ14 = 6.1035156e-05f;  // 2^-14
constexpr float kUndoStep = 0.01f;

// Usable window columns or rows [begin, end).
struct Span {
    int32_t begin;
    int32_t end;
    bool operator==(const Span&) const = default;
};

struct Clip {
    Span x;
    Span y;
    bool operator==(const Clip&) const = default;
};

// Scratch of one call: the first image's patch (with a one-pixel frame for the derivatives),
// the second image's window, the two derivative windows and two rows for the vertical pass.
struct Windows {
    int32_t* patch;
    int32_t* J;
    int32_t* Ix;
    int32_t* Iy;
    int32_t* smooth;
    int32_t* vdiff;
};

// q14 derivatives of the inner (pw - 2) x (ph - 2) positions of the patch, then the patch is
// packed to those positions (I).
void derivatives(int32_t* patch, int32_t pw, int32_t ph, const Windows& win) {
    const int32_t iw = pw - 2;
    for (int32_t y = 1; y < ph - 1; ++y) {
        const int32_t* up = patch + int64_t(y - 1) * pw;
        const int32_t* mid = patch + int64_t(y) * pw;
        const int32_t* dn = patch + int64_t(y + 1) * pw;
        for (int32_t x = 0; x < pw; ++x) {
            win.smooth[x] = ((5 * mid[x]) >> 4) + ((3 * (up[x] + dn[x])) >> 5);
            win.vdiff[x] = dn[x] - up[x];
        }
        int32_t* ix = win.Ix + int64_t(y - 1) * iw;
        int32_t* iy = win.Iy + int64_t(y - 1) * iw;
        for (int32_t x = 1; x < pw - 1; ++x) {
            ix[x - 1] = win.smooth[x + 1] - win.smooth[x - 1];
            iy[x - 1] = ((5 * win.vdiff[x]) >> 4) + ((3 * (win.vdiff[x - 1] + win.vdiff[x + 1])) >> 5);
        }
    }
    // In place: every packed index lies at or before the one it is read from.
    for (int32_t y = 0; y < ph - 2; ++y) {
        for (int32_t x = 0; x < iw; ++x) patch[int64_t(y) * iw + x] = patch[int64_t(y + 1) * pw + x + 1];
    }
}

Span clip_span(Span first, int32_t origin, int32_t size) {
    return Span{std::max(first.begin, -origin), std::min(first.end, size - origin)};
}

// (x * 2^-14) products of two q14 windows summed row by row over the clip. Row sums are 64-bit:
// 32-bit ones overflow on high-contrast windows.
template <class F>
float window_sum(const Clip& c, int32_t iw, F product) {
    float total = 0.0f;
    for (int32_t y = c.y.begin; y < c.y.end; ++y) {
        int64_t row = 0;
        for (int32_t x = c.x.begin; x < c.x.end; ++x) row += product(int64_t(y) * iw + x);
        total += float(row) * kInvQ14;
    }
    return total;
}

inline int64_t q14_product(int32_t a, int32_t b) { return (int64_t(a) * b) >> 14; }

float residual(const Windows& win, const Clip& c, int32_t iw) {
    float sum = 0.0f;
    for (int32_t y = c.y.begin; y < c.y.end; ++y) {
        for (int32_t x = c.x.begin; x < c.x.end; ++x) {
            const int64_t i = int64_t(y) * iw + x;
            const float d = float(win.patch[i] - win.J[i]) * kInvQ14;
            sum += d * d;
        }
    }
    return float(std::sqrt(double(sum)));
}

// Bytes of a kit array's data as viewed.
int64_t array_bytes(const cmMat* m) { return int64_t(m->i32Rows) * effective_step(m); }

}  // namespace

extern "C" {

int32_t ZVT_cmCalcOpticalFlowPyrLK(const cmArr* first, const cmArr* second, cmArr* firstPyramid,
                                   cmArr* secondPyramid, const QimrPointF* firstPoints,
                                   QimrPointF* secondPoints, int32_t count, cmSize window,
                                   int32_t levels, uint8_t* status, float* error,
                                   cmTermCriteria criteria, int32_t flags, MMemMgr hMemMgr) {
    cmMat a_hdr, b_hdr, pa_hdr, pb_hdr;
    const cmMat* A = ZVT_cmGetMat(first, &a_hdr);
    const cmMat* B = ZVT_cmGetMat(second, &b_hdr);
    if (!A || !B) return CM_ERR_NULL;
    if (mat_type(A) != CM_8U || mat_type(A) != mat_type(B)) return CM_ERR_FORMAT;
    if (A->i32Rows != B->i32Rows || A->i32Cols != B->i32Cols || A->i32Step != B->i32Step) return CM_ERR_SIZE_MISMATCH;
    const int32_t cols = A->i32Cols, rows = A->i32Rows;
    const uint64_t min_pyr = (uint64_t(rows) * uint64_t((int64_t(cols) + 7) & ~int64_t(7))) / 3u;
    const cmMat* PA = nullptr;
    const cmMat* PB = nullptr;
    if (firstPyramid) {
        PA = ZVT_cmGetMat(firstPyramid, &pa_hdr);
        if (!PA) return CM_ERR_NULL;
        if (uint64_t(array_bytes(PA)) < min_pyr) return CM_ERR_BAD_ARG;
    }
    if (secondPyramid) {
        PB = ZVT_cmGetMat(secondPyramid, &pb_hdr);
        if (!PB) return CM_ERR_NULL;
        if (uint64_t(array_bytes(PB)) < min_pyr) return CM_ERR_BAD_ARG;
    }
    if (!firstPoints || !secondPoints || !status) return CM_ERR_NULL;
    const int32_t hw = window.i32Width, hh = window.i32Height;
    if (hw < 2 || hh < 2) return CM_ERR_SIZE;
    if (flags & ~(CMFLOW_PYR_FIRST_READY | CMFLOW_PYR_SECOND_READY | CMFLOW_INITIAL_GUESSES)) return CM_ERR_FLAG;
    if (count < 1) return CM_ERR_RANGE;
    if (!A->pu8Data || !B->pu8Data) return CM_ERR_NULL;
    if ((flags & CMFLOW_PYR_FIRST_READY) && !(PA && PA->pu8Data)) return CM_ERR_FLAG;
    if ((flags & CMFLOW_PYR_SECOND_READY) && !(PB && PB->pu8Data)) return CM_ERR_FLAG;
    if (levels < 0) return CM_ERR_RANGE;

    int32_t max_iter = criteria.i32MaxIter;
    float eps = criteria.fEpsilon;
    switch (criteria.i32Type) {
        case CMTERM_ITER:
            eps = 0.0f;
            break;
        case CMTERM_EPS:
            max_iter = 100;
            break;
        case CMTERM_ITER | CMTERM_EPS:
            break;
        default:
            return CM_ERR_FLAG;
    }
    const float eps2 = eps * eps;

    // The pyramid-down scratch size is defined for even widths only: an odd base width cannot
    // be built and is refused with the size query's code.
    int32_t scratch_bytes = 0;
    if (levels > 0) {
        const int32_t code = ZVT_icmPyrDownGetBufSize_Gauss5x5_C1R(cols, rows, 1, &scratch_bytes);
        if (code < 0) return code;
    }
    const int32_t step0 = int32_t(effective_step(A));
    const int64_t pyr_bytes = zvt::lk::pyramid_layout(cols, rows, step0, levels, nullptr);
    // A pyramid buffer that is used must hold every level.
    const bool use_pa = PA && PA->pu8Data, use_pb = PB && PB->pu8Data;
    if ((use_pa && array_bytes(PA) < pyr_bytes) || (use_pb && array_bytes(PB) < pyr_bytes)) return CM_ERR_BAD_ARG;

    const int64_t pw = 2 * int64_t(hw) + 3, ph = 2 * int64_t(hh) + 3;
    const int64_t iw = pw - 2, ih = ph - 2;
    const int64_t win_bytes = 4 * (pw * ph + 3 * iw * ih + 2 * pw);
    const int64_t table_bytes = (int64_t(levels) + 1) * int64_t(sizeof(Level));
    auto alloc = [&](int64_t bytes) -> void* {
        return bytes <= int64_t(kMaxAllocBytes) ? ZVT_cmAlloc(hMemMgr, uint32_t(bytes)) : nullptr;
    };
    void* table = alloc(table_bytes);
    void* scratch_a = use_pa ? nullptr : alloc(pyr_bytes);
    void* scratch_b = use_pb ? nullptr : alloc(pyr_bytes);
    void* pyr_scratch = levels > 0 ? alloc(scratch_bytes) : nullptr;
    void* win_block = alloc(win_bytes);
    auto release = [&]() {
        ZVT_cmFree(hMemMgr, &win_block);
        ZVT_cmFree(hMemMgr, &pyr_scratch);
        ZVT_cmFree(hMemMgr, &scratch_b);
        ZVT_cmFree(hMemMgr, &scratch_a);
        ZVT_cmFree(hMemMgr, &table);
    };
    if (!table || (!use_pa && !scratch_a) || (!use_pb && !scratch_b) || (levels > 0 && !pyr_scratch) ||
        !win_block) {
        release();
        return CM_ERR_NO_MEMORY;
    }

    Level* layout = static_cast<Level*>(table);
    zvt::lk::pyramid_layout(cols, rows, step0, levels, layout);
    uint8_t* buf_a = use_pa ? PA->pu8Data : static_cast<uint8_t*>(scratch_a);
    uint8_t* buf_b = use_pb ? PB->pu8Data : static_cast<uint8_t*>(scratch_b);
    if (levels > 0) {
        int32_t* s = static_cast<int32_t*>(pyr_scratch);
        int32_t code = 0;
        if (!(flags & CMFLOW_PYR_FIRST_READY)) code = zvt::lk::build_pyramid(A->pu8Data, layout, levels, buf_a, s);
        if (code >= 0 && !(flags & CMFLOW_PYR_SECOND_READY)) {
            code = zvt::lk::build_pyramid(B->pu8Data, layout, levels, buf_b, s);
        }
        if (code < 0) {
            release();
            return code;
        }
    }
    auto level_a = [&](int32_t l) { return l == 0 ? A->pu8Data : buf_a + layout[l].offset; };
    auto level_b = [&](int32_t l) { return l == 0 ? B->pu8Data : buf_b + layout[l].offset; };

    int32_t* wb = static_cast<int32_t*>(win_block);
    Windows win{wb, wb + pw * ph, wb + pw * ph + iw * ih, wb + pw * ph + 2 * iw * ih,
                wb + pw * ph + 3 * iw * ih, wb + pw * ph + 3 * iw * ih + pw};

    std::memset(status, 1, size_t(count));
    if (!(flags & CMFLOW_INITIAL_GUESSES)) {
        std::memmove(secondPoints, firstPoints, sizeof(QimrPointF) * size_t(count));
    }

    float top_scale = 1.0f;
    for (int32_t l = 0; l < levels; ++l) top_scale *= 0.5f;
    const int32_t iw32 = int32_t(iw), ih32 = int32_t(ih);

    for (int32_t i = 0; i < count; ++i) {
        float vx = secondPoints[i].x * top_scale * 0.5f;
        float vy = secondPoints[i].y * top_scale * 0.5f;
        float scale = top_scale;
        bool lost = false;
        Clip last_clip{{0, 0}, {0, 0}};
        bool sampled = false;
        for (int32_t l = levels; l >= 0 && !lost; --l, scale *= 2.0f) {
            const Level& lv = layout[l];
            const cmSize lsize{lv.width, lv.height};
            const float ux = firstPoints[i].x * scale, uy = firstPoints[i].y * scale;
            icmGetRectSubPix_8u_C1R(level_a(l), lv.step, lsize, win.patch, int32_t(pw * 4), int32_t(pw),
                                    int32_t(ph), ux, uy);
            derivatives(win.patch, int32_t(pw), int32_t(ph), win);
            vx *= 2.0f;
            vy *= 2.0f;
            const int32_t ux0 = zvt::sat_i32(ux) - hw, uy0 = zvt::sat_i32(uy) - hh;
            const Span first_x = clip_span(Span{0, iw32}, ux0, lv.width);
            const Span first_y = clip_span(Span{0, ih32}, uy0, lv.height);

            Clip prev{{-1, -1}, {-1, -1}};
            float pdx = 0.0f, pdy = 0.0f;
            float gxx = 0.0f, gxy = 0.0f, gyy = 0.0f, inv_d = 0.0f;
            sampled = false;
            for (int32_t j = 0; j < max_iter; ++j) {
                icmGetRectSubPix_8u_C1R(level_b(l), lv.step, lsize, win.J, iw32 * 4, iw32, ih32, vx, vy);
                const int32_t vx0 = zvt::sat_i32(vx) - hw, vy0 = zvt::sat_i32(vy) - hh;
                const Clip clip{clip_span(first_x, vx0, lv.width), clip_span(first_y, vy0, lv.height)};
                last_clip = clip;
                sampled = true;
                const float bx = window_sum(clip, iw32, [&](int64_t k) {
                    return q14_product(win.patch[k] - win.J[k], win.Ix[k]);
                });
                const float by = window_sum(clip, iw32, [&](int64_t k) {
                    return q14_product(win.patch[k] - win.J[k], win.Iy[k]);
                });
                if (!(clip == prev)) {
                    gxx = window_sum(clip, iw32, [&](int64_t k) { return q14_product(win.Ix[k], win.Ix[k]); });
                    gxy = window_sum(clip, iw32, [&](int64_t k) { return q14_product(win.Ix[k], win.Iy[k]); });
                    gyy = window_sum(clip, iw32, [&](int64_t k) { return q14_product(win.Iy[k], win.Iy[k]); });
                    const float d = gxx * gyy - gxy * gxy;
                    if (d < FLT_EPSILON) {
                        lost = true;
                        break;
                    }
                    inv_d = 1.0f / d;
                    prev = clip;
                }
                const float dx = (gyy * bx - gxy * by) * inv_d;
                const float dy = (gxx * by - gxy * bx) * inv_d;
                vx += dx;
                vy += dy;
                if (eps2 > dx * dx + dy * dy) break;
                const float sx = dx + pdx, sy = dy + pdy;
                if (j > 0 && -kUndoStep < sx && sx < kUndoStep && -kUndoStep < sy && sy < kUndoStep) {
                    // This step undoes the previous one: settle halfway.
                    vx -= dx * 0.5f;
                    vy -= dy * 0.5f;
                    break;
                }
                pdx = dx;
                pdy = dy;
            }
        }
        if (lost) {
            status[i] = 0;
            continue;
        }
        secondPoints[i] = QimrPointF{vx, vy};
        status[i] = 1;
        if (error) {
            if (!sampled) {
                // No iteration ran at level 0: the residual is taken at the final position.
                const Level& lv = layout[0];
                icmGetRectSubPix_8u_C1R(level_b(0), lv.step, cmSize{lv.width, lv.height}, win.J,
                                        iw32 * 4, iw32, ih32, vx, vy);
                const int32_t ux0 = zvt::sat_i32(firstPoints[i].x) - hw;
                const int32_t uy0 = zvt::sat_i32(firstPoints[i].y) - hh;
                const int32_t vx0 = zvt::sat_i32(vx) - hw, vy0 = zvt::sat_i32(vy) - hh;
                last_clip = Clip{clip_span(clip_span(Span{0, iw32}, ux0, lv.width), vx0, lv.width),
                                 clip_span(clip_span(Span{0, ih32}, uy0, lv.height), vy0, lv.height)};
            }
            error[i] = residual(win, last_clip, iw32);
        }
    }
    release();
    return 0;
}

}  // extern "C"
