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
#include "tracking/lk_derivative_rows.h"
#include "tracking/lk_internal.h"
#include "tracking/lk_window_sums.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

using namespace zvt::kit;
using zvt::lk::Level;

namespace {

using zvt::lk::kInvQ14;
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
    zvt::lk::derivative_rows(patch, pw, ph, win.smooth, win.vdiff, win.Ix, win.Iy);
    // In place: every packed row lies before the rows it is read from.
    for (int32_t y = 0; y < ph - 2; ++y) zvt::lk::pack_row(patch + int64_t(y + 1) * pw, patch + int64_t(y) * iw, iw);
}

Span clip_span(Span first, int32_t origin, int32_t size) {
    return Span{std::max(first.begin, -origin), std::min(first.end, size - origin)};
}

// Window sums over the clip (lk_window_sums.h): each row summed in integers, the rows' sums
// scaled by 2^-14 and added in float, top row first.
void structure_sums(const Windows& win, const Clip& c, int32_t iw, float* xx, float* xy, float* yy) {
    const int64_t o = int64_t(c.y.begin) * iw + c.x.begin;
    const zvt::lk::StructureWindow w =
        zvt::lk::structure_window(win.Ix + o, win.Iy + o, iw, c.x.end - c.x.begin, c.y.end - c.y.begin);
    *xx = w.xx;
    *xy = w.xy;
    *yy = w.yy;
}

void mismatch_sums(const Windows& win, const Clip& c, int32_t iw, float* bx, float* by) {
    const int64_t o = int64_t(c.y.begin) * iw + c.x.begin;
    const zvt::lk::MismatchWindow w = zvt::lk::mismatch_window(win.patch + o, win.J + o, win.Ix + o, win.Iy + o, iw,
                                                               c.x.end - c.x.begin, c.y.end - c.y.begin);
    *bx = w.x;
    *by = w.y;
}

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

// Headers the two images and the two pyramid buffers are viewed through.
struct Views {
    cmMat a, b, pa, pb;
};

// One call's checked inputs.
struct FlowCall {
    const cmMat* A;
    const cmMat* B;
    const cmMat* PA;  // null: no buffer given
    const cmMat* PB;
    bool use_pa;  // a given buffer with data holds (or receives) the levels
    bool use_pb;
    int32_t cols, rows, levels;
    int32_t hw, hh;  // half-window
    int32_t flags;
    int32_t max_iter;
    float eps2;  // stop when a step's squared length falls below
    int32_t pyr_down_bytes;  // scratch of the pyramid-down calls
    int64_t pyr_bytes;       // levels 1..levels of one image
};

// Every argument check, in the order the codes are defined; nothing is written or allocated.
int32_t check_call(const cmArr* first, const cmArr* second, const cmArr* firstPyramid,
                   const cmArr* secondPyramid, const QimrPointF* firstPoints, const QimrPointF* secondPoints,
                   const uint8_t* status, int32_t count, cmSize window, int32_t levels,
                   cmTermCriteria criteria, int32_t flags, Views* v, FlowCall* c) {
    const cmMat* A = ZVT_cmGetMat(first, &v->a);
    const cmMat* B = ZVT_cmGetMat(second, &v->b);
    if (!A || !B) return CM_ERR_NULL;
    if (mat_type(A) != CM_8U || mat_type(A) != mat_type(B)) return CM_ERR_FORMAT;
    if (A->i32Rows != B->i32Rows || A->i32Cols != B->i32Cols || A->i32Step != B->i32Step) {
        return CM_ERR_SIZE_MISMATCH;
    }
    const int32_t cols = A->i32Cols, rows = A->i32Rows;
    const uint64_t min_pyr = (uint64_t(rows) * uint64_t((int64_t(cols) + 7) & ~int64_t(7))) / 3u;
    const cmMat* PA = nullptr;
    const cmMat* PB = nullptr;
    if (firstPyramid) {
        PA = ZVT_cmGetMat(firstPyramid, &v->pa);
        if (!PA) return CM_ERR_NULL;
        if (uint64_t(array_bytes(PA)) < min_pyr) return CM_ERR_BAD_ARG;
    }
    if (secondPyramid) {
        PB = ZVT_cmGetMat(secondPyramid, &v->pb);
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

    // The pyramid-down scratch size is defined for even widths only: an odd base width cannot
    // be built and is refused with the size query's code.
    int32_t pyr_down_bytes = 0;
    if (levels > 0) {
        const int32_t code = ZVT_icmPyrDownGetBufSize_Gauss5x5_C1R(cols, rows, 1, &pyr_down_bytes);
        if (code < 0) return code;
    }
    const int64_t pyr_bytes = zvt::lk::pyramid_layout(cols, rows, int32_t(effective_step(A)), levels, nullptr);
    // A pyramid buffer that is used must hold every level.
    const bool use_pa = PA && PA->pu8Data, use_pb = PB && PB->pu8Data;
    if ((use_pa && array_bytes(PA) < pyr_bytes) || (use_pb && array_bytes(PB) < pyr_bytes)) return CM_ERR_BAD_ARG;

    *c = FlowCall{.A = A,
                  .B = B,
                  .PA = PA,
                  .PB = PB,
                  .use_pa = use_pa,
                  .use_pb = use_pb,
                  .cols = cols,
                  .rows = rows,
                  .levels = levels,
                  .hw = hw,
                  .hh = hh,
                  .flags = flags,
                  .max_iter = max_iter,
                  .eps2 = eps * eps,
                  .pyr_down_bytes = pyr_down_bytes,
                  .pyr_bytes = pyr_bytes};
    return 0;
}

// The call's blocks: level table, pyramid scratch for images without a usable buffer,
// pyramid-down scratch and the windows.
struct FlowBuffers {
    void* table = nullptr;
    void* scratch_a = nullptr;
    void* scratch_b = nullptr;
    void* pyr_down = nullptr;
    void* win_block = nullptr;
    Level* layout = nullptr;  // levels + 1 entries
    uint8_t* buf_a = nullptr;  // levels 1..levels of each image
    uint8_t* buf_b = nullptr;
    Windows win{};
    int32_t pw = 0, ph = 0;  // patch: window plus a one-pixel frame
    int32_t iw = 0, ih = 0;  // window
};

void release_buffers(MMemMgr hMemMgr, FlowBuffers* b) {
    ZVT_cmFree(hMemMgr, &b->win_block);
    ZVT_cmFree(hMemMgr, &b->pyr_down);
    ZVT_cmFree(hMemMgr, &b->scratch_b);
    ZVT_cmFree(hMemMgr, &b->scratch_a);
    ZVT_cmFree(hMemMgr, &b->table);
}

// Allocates every block (all or none) and lays out the levels and the windows.
int32_t allocate_buffers(MMemMgr hMemMgr, const FlowCall& c, FlowBuffers* b) {
    const int64_t pw = 2 * int64_t(c.hw) + 3, ph = 2 * int64_t(c.hh) + 3;
    const int64_t iw = pw - 2, ih = ph - 2;
    // A window side past a quarter of the allocator's limit cannot be served; refusing it before
    // the product keeps the byte count within 64 bits for any half-window.
    constexpr int64_t kMaxSide = int64_t(kMaxAllocBytes) / 4;
    const int64_t win_bytes = pw > kMaxSide || ph > kMaxSide ? INT64_MAX : 4 * (pw * ph + 3 * iw * ih + 2 * pw);
    const int64_t table_bytes = (int64_t(c.levels) + 1) * int64_t(sizeof(Level));
    auto alloc = [&](int64_t bytes) -> void* {
        return bytes <= int64_t(kMaxAllocBytes) ? ZVT_cmAlloc(hMemMgr, uint32_t(bytes)) : nullptr;
    };
    b->table = alloc(table_bytes);
    b->scratch_a = c.use_pa ? nullptr : alloc(c.pyr_bytes);
    b->scratch_b = c.use_pb ? nullptr : alloc(c.pyr_bytes);
    b->pyr_down = c.levels > 0 ? alloc(c.pyr_down_bytes) : nullptr;
    b->win_block = alloc(win_bytes);
    if (!b->table || (!c.use_pa && !b->scratch_a) || (!c.use_pb && !b->scratch_b) ||
        (c.levels > 0 && !b->pyr_down) || !b->win_block) {
        release_buffers(hMemMgr, b);
        return CM_ERR_NO_MEMORY;
    }
    b->layout = static_cast<Level*>(b->table);
    zvt::lk::pyramid_layout(c.cols, c.rows, int32_t(effective_step(c.A)), c.levels, b->layout);
    b->buf_a = c.use_pa ? c.PA->pu8Data : static_cast<uint8_t*>(b->scratch_a);
    b->buf_b = c.use_pb ? c.PB->pu8Data : static_cast<uint8_t*>(b->scratch_b);
    int32_t* wb = static_cast<int32_t*>(b->win_block);
    b->win = Windows{wb,
                     wb + pw * ph,
                     wb + pw * ph + iw * ih,
                     wb + pw * ph + 2 * iw * ih,
                     wb + pw * ph + 3 * iw * ih,
                     wb + pw * ph + 3 * iw * ih + pw};
    b->pw = int32_t(pw);
    b->ph = int32_t(ph);
    b->iw = int32_t(iw);
    b->ih = int32_t(ih);
    return 0;
}

// Builds the levels of each image whose pyramid is not marked ready, first image first.
int32_t build_pyramids(const FlowCall& c, const FlowBuffers& b) {
    if (c.levels == 0) return 0;
    int32_t* s = static_cast<int32_t*>(b.pyr_down);
    int32_t code = 0;
    if (!(c.flags & CMFLOW_PYR_FIRST_READY)) {
        code = zvt::lk::build_pyramid(c.A->pu8Data, b.layout, c.levels, b.buf_a, s);
    }
    if (code >= 0 && !(c.flags & CMFLOW_PYR_SECOND_READY)) {
        code = zvt::lk::build_pyramid(c.B->pu8Data, b.layout, c.levels, b.buf_b, s);
    }
    return code;
}

const uint8_t* level_a(const FlowCall& c, const FlowBuffers& b, int32_t l) {
    return l == 0 ? c.A->pu8Data : b.buf_a + b.layout[l].offset;
}
const uint8_t* level_b(const FlowCall& c, const FlowBuffers& b, int32_t l) {
    return l == 0 ? c.B->pu8Data : b.buf_b + b.layout[l].offset;
}

// Structure matrix of the first window over a clip and the inverse of its determinant.
struct Normal {
    float gxx, gxy, gyy, inv_d;
};

// False when the determinant is below the float epsilon: the window has no usable gradient.
bool normal_matrix(const Windows& win, const Clip& clip, int32_t iw, Normal* g) {
    structure_sums(win, clip, iw, &g->gxx, &g->gxy, &g->gyy);
    const float d = g->gxx * g->gyy - g->gxy * g->gxy;
    if (d < FLT_EPSILON) return false;
    g->inv_d = 1.0f / d;
    return true;
}

// One point on its way down the levels: the position in the second image (in the current
// level's pixels once the level has started), and the last window clip compared.
struct Track {
    float vx, vy;
    Clip last_clip;
    bool sampled;  // an iteration ran at the current level
};

// Newton steps at level l from the point's position u in the first image of that level. False
// when the point is lost.
bool track_level(const FlowCall& c, const FlowBuffers& b, int32_t l, float ux, float uy, Track* t) {
    const Windows& win = b.win;
    const Level& lv = b.layout[l];
    const cmSize lsize{lv.width, lv.height};
    icmGetRectSubPix_8u_C1R(level_a(c, b, l), lv.step, lsize, win.patch, b.pw * 4, b.pw, b.ph, ux, uy);
    derivatives(win.patch, b.pw, b.ph, win);
    t->vx *= 2.0f;
    t->vy *= 2.0f;
    const int32_t ux0 = zvt::sat_i32(ux) - c.hw, uy0 = zvt::sat_i32(uy) - c.hh;
    const Span first_x = clip_span(Span{0, b.iw}, ux0, lv.width);
    const Span first_y = clip_span(Span{0, b.ih}, uy0, lv.height);

    Clip prev{{-1, -1}, {-1, -1}};
    float pdx = 0.0f, pdy = 0.0f;
    Normal g{0.0f, 0.0f, 0.0f, 0.0f};
    t->sampled = false;
    for (int32_t j = 0; j < c.max_iter; ++j) {
        icmGetRectSubPix_8u_C1R(level_b(c, b, l), lv.step, lsize, win.J, b.iw * 4, b.iw, b.ih, t->vx, t->vy);
        const int32_t vx0 = zvt::sat_i32(t->vx) - c.hw, vy0 = zvt::sat_i32(t->vy) - c.hh;
        const Clip clip{clip_span(first_x, vx0, lv.width), clip_span(first_y, vy0, lv.height)};
        t->last_clip = clip;
        t->sampled = true;
        float bx, by;
        mismatch_sums(win, clip, b.iw, &bx, &by);
        // While the clip stays the same the matrix does too.
        if (!(clip == prev)) {
            if (!normal_matrix(win, clip, b.iw, &g)) return false;
            prev = clip;
        }
        const float dx = (g.gyy * bx - g.gxy * by) * g.inv_d;
        const float dy = (g.gxx * by - g.gxy * bx) * g.inv_d;
        t->vx += dx;
        t->vy += dy;
        if (c.eps2 > dx * dx + dy * dy) break;
        const float sx = dx + pdx, sy = dy + pdy;
        if (j > 0 && -kUndoStep < sx && sx < kUndoStep && -kUndoStep < sy && sy < kUndoStep) {
            // This step undoes the previous one: settle halfway.
            t->vx -= dx * 0.5f;
            t->vy -= dy * 0.5f;
            break;
        }
        pdx = dx;
        pdy = dy;
    }
    return true;
}

// Coarse to fine from the start position; false when the point is lost on some level.
bool track_point(const FlowCall& c, const FlowBuffers& b, QimrPointF first, QimrPointF start, float top_scale,
                 Track* t) {
    t->vx = start.x * top_scale * 0.5f;
    t->vy = start.y * top_scale * 0.5f;
    t->last_clip = Clip{{0, 0}, {0, 0}};
    t->sampled = false;
    float scale = top_scale;
    for (int32_t l = c.levels; l >= 0; --l, scale *= 2.0f) {
        if (!track_level(c, b, l, first.x * scale, first.y * scale, t)) return false;
    }
    return true;
}

// Residual of a tracked point over the last clip compared at level 0; when no iteration ran
// there, the second window is sampled at the final position first.
float point_residual(const FlowCall& c, const FlowBuffers& b, QimrPointF first, const Track& t) {
    Clip clip = t.last_clip;
    if (!t.sampled) {
        const Level& lv = b.layout[0];
        icmGetRectSubPix_8u_C1R(level_b(c, b, 0), lv.step, cmSize{lv.width, lv.height}, b.win.J, b.iw * 4, b.iw,
                                b.ih, t.vx, t.vy);
        const int32_t ux0 = zvt::sat_i32(first.x) - c.hw, uy0 = zvt::sat_i32(first.y) - c.hh;
        const int32_t vx0 = zvt::sat_i32(t.vx) - c.hw, vy0 = zvt::sat_i32(t.vy) - c.hh;
        clip = Clip{clip_span(clip_span(Span{0, b.iw}, ux0, lv.width), vx0, lv.width),
                    clip_span(clip_span(Span{0, b.ih}, uy0, lv.height), vy0, lv.height)};
    }
    return residual(b.win, clip, b.iw);
}

}  // namespace

extern "C" {

int32_t ZVT_cmCalcOpticalFlowPyrLK(const cmArr* first, const cmArr* second, cmArr* firstPyramid,
                                   cmArr* secondPyramid, const QimrPointF* firstPoints,
                                   QimrPointF* secondPoints, int32_t count, cmSize window,
                                   int32_t levels, uint8_t* status, float* error,
                                   cmTermCriteria criteria, int32_t flags, MMemMgr hMemMgr) {
    Views views;
    FlowCall c{};
    int32_t code = check_call(first, second, firstPyramid, secondPyramid, firstPoints, secondPoints, status, count,
                              window, levels, criteria, flags, &views, &c);
    if (code != 0) return code;
    FlowBuffers b;
    code = allocate_buffers(hMemMgr, c, &b);
    if (code != 0) return code;
    code = build_pyramids(c, b);
    if (code < 0) {
        release_buffers(hMemMgr, &b);
        return code;
    }

    std::memset(status, 1, size_t(count));
    if (!(flags & CMFLOW_INITIAL_GUESSES)) {
        std::memmove(secondPoints, firstPoints, sizeof(QimrPointF) * size_t(count));
    }
    float top_scale = 1.0f;
    for (int32_t l = 0; l < levels; ++l) top_scale *= 0.5f;
    for (int32_t i = 0; i < count; ++i) {
        Track t;
        if (!track_point(c, b, firstPoints[i], secondPoints[i], top_scale, &t)) {
            // A lost point keeps its second position.
            status[i] = 0;
            continue;
        }
        secondPoints[i] = QimrPointF{t.vx, t.vy};
        status[i] = 1;
        if (error) error[i] = point_residual(c, b, firstPoints[i], t);
    }
    release_buffers(hMemMgr, &b);
    return 0;
}

}  // extern "C"
