// Sobel and Scharr kernels, their filter states and the striped 3x3 derivative filter from 8-bit
// rows to 16-bit results with replicated borders.
#include <cstdint>
#include <cstring>

#include "tracking/filter_state.h"
#include "zvt_tracking.h"

namespace {

// Builds separable derivative kernels, allocates a filter state for them and runs the 3x3 case
// over an image that may arrive in stripes. ZVT_icmSobelInitAlloc makes the x and y taps with
// icmCalcSobelKernel and packs their two type codes into one word for the state.
// ZVT_icmSobel_8u16s_C1R rebuilds its taps from those codes rather than from the stored kernel, so
// the codes returned on one side and decoded on the other must stay in step.
constexpr int32_t kTypeSmooth = 5;    // {1, 2, 1}
constexpr int32_t kTypeDiff = 10;     // {-1, 0, 1}
constexpr int32_t kTypeSecond = 13;   // {1, -2, 1}
constexpr int32_t kTypeScharr = 17;   // {3, 10, 3}

void set3(int32_t* k, int32_t a, int32_t b, int32_t c) {
    k[0] = a;
    k[1] = b;
    k[2] = c;
}

// Taps of one direction of the 3x3 filter, chosen by that kernel's type.
void taps_for_type(int32_t type, int32_t* k) {
    switch (type) {
        case kTypeDiff:
            set3(k, -1, 0, 1);
            break;
        case kTypeSecond:
            set3(k, 1, -2, 1);
            break;
        case kTypeScharr:
            set3(k, 3, 10, 3);
            break;
        default:
            set3(k, 1, 2, 1);
            break;
    }
}

// No flags and both flags mean the same: the whole image comes in one call. Every other unlisted
// value counts as a middle stripe.
zvt::filter::Stage sobel_stage(int32_t stage) {
    using zvt::filter::Stage;
    switch (stage) {
        case 0:
        case ICM_STAGE_START | ICM_STAGE_END:
            return Stage::Whole;
        case ICM_STAGE_START:
            return Stage::Start;
        case ICM_STAGE_END:
            return Stage::End;
        default:
            return Stage::Middle;
    }
}

int16_t to_i16(int32_t v) {
    return int16_t(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v));
}

}  // namespace

extern "C" {

// Writes the taps and returns their type code; the caller tells a code from an error by its sign,
// so codes must stay non-negative. A size of -1 selects the Scharr pair, which has three taps:
// order 1 gives the difference, any other order the {3, 10, 3} smoothing.
int32_t icmCalcSobelKernel(int32_t* kernel, int32_t order, int32_t size, int32_t dataType) {
    if (!kernel) return CM_ERR_BAD_ARG;
    int32_t type;
    int32_t n = size;
    if (size == -1) {
        n = 3;
        if (order == 1) {
            set3(kernel, -1, 0, 1);
            type = kTypeDiff;
        } else {
            set3(kernel, 3, 10, 3);
            type = kTypeScharr;
        }
    } else if (size == 3) {
        if (order == 0) {
            set3(kernel, 1, 2, 1);
            type = kTypeSmooth;
        } else if (order == 1) {
            set3(kernel, -1, 0, 1);
            type = kTypeDiff;
        } else if (order == 2) {
            set3(kernel, 1, -2, 1);
            type = kTypeSecond;
        } else {
            return CM_ERR_BAD_ARG;
        }
    } else {
        if (size < 1 || order < 0) return CM_ERR_BAD_ARG;
        // Binomial smoothing then differencing; unsigned so that very long kernels wrap.
        uint32_t* e = reinterpret_cast<uint32_t*>(kernel);
        e[0] = 1;
        for (int32_t k = 1; k < n; ++k) e[k] = 0;
        // Each pass convolves with {1, 1} in place. k runs downward so that e[k - 1] still holds
        // the previous pass's value.
        for (int32_t pass = 0; pass < n - order - 1; ++pass) {
            for (int32_t k = n - 1; k >= 1; --k) e[k] += e[k - 1];
        }
        // Each pass convolves with {-1, 1}. For n = 5 and order 1, three smoothing passes give 1 3
        // 3 1 0 and this one turns them into -1 -2 0 2 1.
        for (int32_t pass = 0; pass < order; ++pass) {
            for (int32_t k = n - 1; k >= 1; --k) e[k] = e[k - 1] - e[k];
            e[0] = 0u - e[0];
        }
        type = (order & 1) ? 2 : 1;
    }
    // The integer taps are replaced by float bits in the same 4-byte slots, so the caller must
    // read the array by the dataType it passed.
    if (dataType == ICM_DATA_32F) {
        for (int32_t k = 0; k < n; ++k) {
            const float f = float(kernel[k]);
            std::memcpy(&kernel[k], &f, sizeof(f));
        }
    }
    return type;
}

int32_t ZVT_icmSobelInitAlloc(MMemMgr hMemMgr, int32_t width, int32_t dataType, int32_t aperture,
                              int32_t orderX, int32_t orderY, icmFilterState** state) {
    if (!state) return CM_ERR_NULL;
    int32_t kw, kh, sx, sy;
    if (aperture == -1) {
        // Scharr is defined here for a single first derivative only: (1, 0) or (0, 1).
        if (orderX < 0 || orderY < 0 || orderX + orderY != 1) return CM_ERR_RANGE;
        kw = kh = 3;
        sx = sy = -1;
    } else {
        if (aperture < 1 || aperture > 7 || (aperture & 1) == 0 || orderX < 0 || orderY < 0 ||
            orderX > 2 || orderY > 2) {
            return CM_ERR_RANGE;
        }
        // Aperture 1 filters along one axis only: three taps on the differentiated axis and a
        // single tap on the other. With both orders 0 the three smoothing taps run along x.
        if (aperture == 1) {
            if (orderX > 0 && orderY > 0) return CM_ERR_BAD_ARG;
            if (orderY > 0) {
                kw = 1;
                kh = 3;
            } else {
                kw = 3;
                kh = 1;
            }
        } else {
            kw = kh = aperture;
        }
        sx = kw;
        sy = kh;
    }
    // x taps then y taps, each array with the one spare entry the construction may use.
    int32_t kernel[16];
    const int32_t tx = icmCalcSobelKernel(kernel, orderX, sx, dataType);
    if (tx < 0) return tx;
    const int32_t ty = icmCalcSobelKernel(kernel + kw, orderY, sy, dataType);
    if (ty < 0) return ty;
    // The y taps start at kernel + kw, right behind the x taps, and the anchor is the centre tap.
    // The x code sits in the low byte and the y code in the next, where the row filter looks for
    // them.
    return ZVT_icmFilterInitAlloc(hMemMgr, width, dataType, 1, kw, kh, kw / 2, kh / 2, kernel,
                                  tx | ICM_KERNEL_SEPARABLE | (ty << 8), state);
}

int32_t ZVT_icmSobel_8u16s_C1R(const uint8_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep,
                               cmSize* size, icmFilterState* state, int32_t stage) {
    // src may be null for a call that brings no rows, but dst is required even then.
    if (!size || !state || (size->i32Height > 0 && !src)) return CM_ERR_NULL;
    const int32_t w = size->i32Width, h = size->i32Height;
    // The ring and work rows were sized for the state's width.
    if (w < 1 || w > state->i32Width || h < 0 || int64_t(w) + 2 > state->i32RowBytes ||
        4 * (int64_t(w) + 2) > state->i32WorkBytes) {
        return CM_ERR_SIZE;
    }
    if (!dst) return CM_ERR_NULL;
    int32_t kx[3], ky[3];
    taps_for_type(state->i32KernelType & 0xFF, kx);
    taps_for_type((state->i32KernelType >> 8) & 0xFF, ky);
    int32_t* vsum = reinterpret_cast<int32_t*>(state->pu8Work);

    // A slot holds w + 2 bytes with pixel x at index x + 1, so the ends repeat the edge pixels: 5
    // 6 7 becomes 5 5 6 7 7.
    auto load = [&](int32_t r, uint8_t* slot) {
        const uint8_t* s = src + int64_t(r) * srcStep;
        slot[0] = s[0];
        std::memcpy(slot + 1, s, size_t(w));
        slot[w + 1] = s[w - 1];
    };
    // Columns are summed first, over the padded width, so the x pass can read vsum[x] to vsum[x +
    // 2] around pixel x without border cases. A Scharr smoothing with a difference stays within 16
    // * 255 = 4080 either way, well inside 16 bits.
    auto emit = [&](int32_t n, zvt::filter::RowTriple t) {
        for (int32_t x = 0; x < w + 2; ++x) vsum[x] = ky[0] * t.top[x] + ky[1] * t.mid[x] + ky[2] * t.bot[x];
        int16_t* d = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(dst) + int64_t(n) * dstStep);
        for (int32_t x = 0; x < w; ++x) d[x] = to_i16(kx[0] * vsum[x] + kx[1] * vsum[x + 1] + kx[2] * vsum[x + 2]);
    };
    // The height is in and out: input rows on entry, run_stripe's result on return. Callers must
    // set it again before the next stripe.
    size->i32Height = zvt::filter::run_stripe(state, h, sobel_stage(stage), w + 2, load, emit);
    return 0;
}

}  // extern "C"
