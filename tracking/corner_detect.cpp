// Corner detection: a Sobel structure-matrix strength per pixel, cut relative to the strongest,
// then greedy selection strongest first, each corner clearing a disc around itself. The
// derivatives, products and box sums run in stripes so that only ten rows of each are held.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/fixed_point.h"
#include "tracking/kit_internal.h"
#include "zvt_tracking.h"

using namespace zvt::kit;

namespace {

constexpr int32_t kStripeRows = 10;
// Bytes per column of the working rows: ten rows each of dx, dy (i16) and the three products.
constexpr int32_t kWorkBytesPerColumn = kStripeRows * (2 + 2 + 3 * 4);
// Strength ~ ((a - 500)(c - 500) - b^2) / 36720: positive only when both eigenvalues of the
// summed structure matrix exceed 500.
constexpr int32_t kEigenFloor = 500;
constexpr int32_t kStrengthScale = 36720;

int32_t strength_of(int32_t a, int32_t b, int32_t c) {
    const int32_t ap = a - kEigenFloor, cp = c - kEigenFloor;
    if (!(ap > kStrengthScale && cp > 0)) return 0;
    // Products in 64 bits: both terms can pass 2^31 on extreme windows.
    const int64_t s = int64_t(ap / kStrengthScale) * cp - int64_t(b / kStrengthScale) * b;
    if (s < 0) return 0;
    return s > INT32_MAX ? INT32_MAX : int32_t(s);
}

struct Stripe {
    int32_t rows;
    int32_t stage;
};

// Stripe plan: the first covers height - 1 rows below 11 rows, else 10; then 9 while more than 9
// remain, one fewer than remain at 8 or 9, and the rest (at most 7) as the last.
Stripe next_stripe(int32_t height, int32_t done) {
    if (done == 0) return {height < 11 ? height - 1 : kStripeRows, ICM_STAGE_START};
    const int32_t left = height - done;
    if (left > 9) return {9, ICM_STAGE_MIDDLE};
    if (left >= 8) return {left - 1, ICM_STAGE_MIDDLE};
    return {left, ICM_STAGE_END};
}

// The image viewed as a matrix, and the wanted number read from *count (which becomes 0), after
// the checks of the caller's arguments in the order their codes are defined.
int32_t check_arguments(const cmArr* image, const QimrPointF* corners, int32_t* count, cmMat* header,
                        const cmMat** img, int32_t* wanted) {
    *img = ZVT_cmGetMat(image, header);
    if (!*img) return CM_ERR_NULL;
    *wanted = 0;
    if (count) {
        *wanted = *count;
        *count = 0;
    }
    // The derivative filter reads bytes: only 8-bit single-channel data is meaningful.
    if (mat_channels(*img) > 1 || mat_depth(*img) != CM_8U) return CM_ERR_NOT_GREY;
    if (!corners || !count) return CM_ERR_NULL;
    if (*wanted < 1) return CM_ERR_BAD_ARG;
    return 0;
}

// The image's strength plane (32-bit, one per pixel), checked against the image; null with the
// code when it cannot be made or used.
cmImage* create_strength(MMemMgr hMemMgr, const cmMat* img, int32_t* code) {
    const int32_t w = img->i32Cols, h = img->i32Rows;
    cmImage* strength = ZVT_cmCreateImage(hMemMgr, cmSize{w, h}, CM_IMG_DEPTH_32F, 1);
    if (!strength) {
        *code = CM_ERR_NULL;
        return nullptr;
    }
    cmMat s_hdr;
    const cmMat* sm = ZVT_cmGetMat(strength, &s_hdr);
    *code = 0;
    if (!sm) {
        *code = CM_ERR_NULL;
    } else if (mat_channels(sm) > 1) {
        *code = CM_ERR_BAD_ARG;
    } else if (sm->i32Rows != h || sm->i32Cols != w) {
        *code = CM_ERR_SIZE_MISMATCH;
    } else if (!img->pu8Data || !sm->pu8Data) {
        *code = CM_ERR_NULL;
    } else if (img->i32Step <= 0 || sm->i32Step <= 0) {
        *code = CM_ERR_SIZE;
    }
    if (*code != 0) {
        ZVT_cmReleaseImage(hMemMgr, &strength);
        return nullptr;
    }
    return strength;
}

// The working rows of one stripe (dx, dy and the three interleaved products a = dx^2,
// b = dx dy, c = dy^2) and the filters that fill them.
struct Work {
    void* block = nullptr;
    icmFilterState* sobel_x = nullptr;
    icmFilterState* sobel_y = nullptr;
    icmFilterState* box = nullptr;
    int16_t* dx = nullptr;
    int16_t* dy = nullptr;
    int32_t* prod = nullptr;
    int32_t w = 0;
};

void release_work(MMemMgr hMemMgr, Work* wk) {
    ZVT_icmFilterFree(hMemMgr, &wk->sobel_x);
    ZVT_icmFilterFree(hMemMgr, &wk->sobel_y);
    ZVT_icmFilterFree(hMemMgr, &wk->box);
    ZVT_cmFree(hMemMgr, &wk->block);
}

// False when the rows cannot be allocated.
bool allocate_rows(MMemMgr hMemMgr, int32_t w, Work* wk) {
    const int64_t bytes = int64_t(w) * kWorkBytesPerColumn;
    wk->block = bytes <= int64_t(kMaxAllocBytes) ? ZVT_cmAlloc(hMemMgr, uint32_t(bytes)) : nullptr;
    if (!wk->block) return false;
    wk->w = w;
    wk->dx = static_cast<int16_t*>(wk->block);
    wk->dy = wk->dx + int64_t(kStripeRows) * w;
    wk->prod = reinterpret_cast<int32_t*>(wk->dy + int64_t(kStripeRows) * w);
    return true;
}

// The two 3 x 3 Sobel filters and the 3 x 3 box sum; the first failing state's code.
int32_t init_filters(MMemMgr hMemMgr, Work* wk) {
    int32_t code = ZVT_icmSobelInitAlloc(hMemMgr, wk->w, ICM_DATA_8U, 3, 1, 0, &wk->sobel_x);
    if (code == 0) code = ZVT_icmSobelInitAlloc(hMemMgr, wk->w, ICM_DATA_8U, 3, 0, 1, &wk->sobel_y);
    if (code == 0) code = ZVT_icmBlurInitAlloc(hMemMgr, wk->w, ICM_DATA_32S, 3, 3, &wk->box);
    return code;
}

// Products of the derivatives of rows rows.
void products(const Work& wk, int32_t rows) {
    const int32_t w = wk.w;
    for (int32_t r = 0; r < rows; ++r) {
        const int16_t* gx = wk.dx + int64_t(r) * w;
        const int16_t* gy = wk.dy + int64_t(r) * w;
        int32_t* p = wk.prod + int64_t(r) * 3 * w;
        for (int32_t x = 0; x < w; ++x) {
            p[3 * x] = gx[x] * gx[x];
            p[3 * x + 1] = gx[x] * gy[x];
            p[3 * x + 2] = gy[x] * gy[x];
        }
    }
}

// Strength of every pixel into the strength plane, one stripe at a time; returns the largest.
int32_t compute_strength(const cmMat* img, cmImage* strength, const Work& wk) {
    const int32_t w = img->i32Cols, h = img->i32Rows;
    const int32_t d_step = int32_t(sizeof(int16_t)) * w;
    const int32_t p_step = int32_t(sizeof(int32_t)) * 3 * w;
    int32_t largest = 0;
    int32_t done = 0, out_row = 0;
    for (bool last = false; !last;) {
        const Stripe st = next_stripe(h, done);
        last = st.stage == ICM_STAGE_END;
        const uint8_t* src = img->pu8Data + int64_t(done) * img->i32Step;
        cmSize sz{w, st.rows};
        ZVT_icmSobel_8u16s_C1R(src, img->i32Step, wk.dx, d_step, &sz, wk.sobel_x, st.stage);
        sz = cmSize{w, st.rows};
        ZVT_icmSobel_8u16s_C1R(src, img->i32Step, wk.dy, d_step, &sz, wk.sobel_y, st.stage);
        const int32_t nd = sz.i32Height;
        products(wk, nd);
        // The box sums replace the products row by row.
        sz = cmSize{w, nd};
        ZVT_icmBlur_32s_CnR(wk.prod, p_step, wk.prod, p_step, &sz, wk.box, st.stage);
        for (int32_t r = 0; r < sz.i32Height && out_row < h; ++r, ++out_row) {
            const int32_t* p = wk.prod + int64_t(r) * 3 * w;
            uint8_t* srow = strength->pu8Data + int64_t(out_row) * strength->i32WidthStep;
            for (int32_t x = 0; x < w; ++x) {
                const int32_t s = strength_of(p[3 * x], p[3 * x + 1], p[3 * x + 2]);
                std::memcpy(srow + 4 * x, &s, sizeof(s));
                largest = std::max(largest, s);
            }
        }
        done += st.rows;
    }
    return largest;
}

// The strength plane's 32-bit entries, read and written through memcpy (the plane is typed
// float but holds integers).
struct StrengthPlane {
    uint8_t* data;
    int32_t step;
    int32_t w, h;
    uint8_t* at(int32_t x, int32_t y) const { return data + int64_t(y) * step + 4 * int64_t(x); }
    int32_t get(int32_t x, int32_t y) const {
        int32_t v;
        std::memcpy(&v, at(x, y), sizeof(v));
        return v;
    }
};

// The strongest remaining pixel off the frame, the first in scan order on ties; 0 when none.
int32_t strongest(const StrengthPlane& s, int32_t* bx, int32_t* by) {
    int32_t best = 0;
    *bx = *by = 0;
    for (int32_t y = 1; y <= s.h - 2; ++y) {
        for (int32_t x = 1; x <= s.w - 2; ++x) {
            const int32_t v = s.get(x, y);
            if (v > best) {
                best = v;
                *bx = x;
                *by = y;
            }
        }
    }
    return best;
}

// Clears the pixels closer to (bx, by) than the squared radius minDistX * minDistY, within the
// box of the two distances.
void clear_disc(const StrengthPlane& s, int32_t bx, int32_t by, int32_t minDistX, int32_t minDistY) {
    const int64_t r2 = int64_t(minDistX) * minDistY;
    const int32_t x0 = int32_t(std::max<int64_t>(0, int64_t(bx) - minDistX));
    const int32_t x1 = int32_t(std::min<int64_t>(s.w - 1, int64_t(bx) + minDistX));
    const int32_t y0 = int32_t(std::max<int64_t>(0, int64_t(by) - minDistY));
    const int32_t y1 = int32_t(std::min<int64_t>(s.h - 1, int64_t(by) + minDistY));
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            const int64_t ddx = x - bx, ddy = y - by;
            if (ddx * ddx + ddy * ddy < r2) std::memset(s.at(x, y), 0, 4);
        }
    }
}

// Greedy selection, strongest first, each corner clearing a disc around itself; returns the
// number written.
int32_t select_corners(const StrengthPlane& s, int32_t wanted, int32_t minDistX, int32_t minDistY,
                       QimrPointF* corners) {
    int32_t found = 0;
    while (found < wanted) {
        int32_t bx, by;
        if (strongest(s, &bx, &by) == 0) break;
        corners[found++] = QimrPointF{float(bx), float(by)};
        clear_disc(s, bx, by, minDistX, minDistY);
    }
    return found;
}

}  // namespace

extern "C" {

int32_t ZVT_cmGoodFeaturesToTrack(MMemMgr hMemMgr, const cmArr* image, QimrPointF* corners,
                                  int32_t* count, float quality, int32_t minDistX,
                                  int32_t minDistY, const QimrPointF* reservedPoints,
                                  int32_t reservedCount) {
    (void)reservedPoints;
    (void)reservedCount;
    cmMat img_hdr;
    const cmMat* img = nullptr;
    int32_t wanted = 0;
    int32_t code = check_arguments(image, corners, count, &img_hdr, &img, &wanted);
    if (code != 0) return code;
    cmImage* strength = create_strength(hMemMgr, img, &code);
    if (!strength) return code;

    Work wk;
    if (!allocate_rows(hMemMgr, img->i32Cols, &wk)) {
        // Without working rows there is nothing to select from: no corners, no error.
        ZVT_cmReleaseImage(hMemMgr, &strength);
        return 0;
    }
    code = init_filters(hMemMgr, &wk);
    if (code != 0) {
        release_work(hMemMgr, &wk);
        ZVT_cmReleaseImage(hMemMgr, &strength);
        return code;
    }
    const int32_t largest = compute_strength(img, strength, wk);
    release_work(hMemMgr, &wk);

    // Only pixels above the quality share of the strongest stay candidates.
    ZVT_cmThreshold(strength, strength, zvt::sat_i32(float(largest) * quality));
    const StrengthPlane plane{strength->pu8Data, strength->i32WidthStep, img->i32Cols, img->i32Rows};
    *count = select_corners(plane, wanted, minDistX, minDistY, corners);
    ZVT_cmReleaseImage(hMemMgr, &strength);
    return 0;
}

}  // extern "C"
