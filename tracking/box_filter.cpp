// Striped 3x3 box sum (no division) over three interleaved i32 channels, borders replicated.
#include <cstdint>
#include <cstring>

#include "tracking/filter_state.h"
#include "zvt_tracking.h"

namespace {

constexpr int32_t kChannels = 3;

// Stages 1, 2 and 0 as named; every other value (3 included) continues the image.
zvt::filter::Stage box_stage(int32_t stage) {
    using zvt::filter::Stage;
    switch (stage) {
        case 0:
            return Stage::Whole;
        case ICM_STAGE_START:
            return Stage::Start;
        case ICM_STAGE_END:
            return Stage::End;
        default:
            return Stage::Middle;
    }
}

}  // namespace

extern "C" {

int32_t ZVT_icmBlurInitAlloc(MMemMgr hMemMgr, int32_t width, int32_t dataType, int32_t channels,
                             int32_t ksize, icmFilterState** state) {
    return ZVT_icmFilterInitAlloc(hMemMgr, width, dataType, channels, ksize, ksize, ksize / 2,
                                  ksize / 2, nullptr, ICM_KERNEL_SEPARABLE, state);
}

int32_t ZVT_icmBlur_32s_CnR(const int32_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep,
                            cmSize* size, icmFilterState* state, int32_t stage) {
    if (!size || !state || (size->i32Height > 0 && !src)) return CM_ERR_NULL;
    if (state->fScale != 1.0f) return CM_ERR_SCALE;
    const int32_t w = size->i32Width, h = size->i32Height;
    const int64_t padded_bytes = 4 * kChannels * (int64_t(w) + 2);
    // The window and channel count are fixed: the state's rows must hold three padded channels.
    if (w < 1 || w > state->i32Width || h < 0 || padded_bytes > state->i32RowBytes ||
        padded_bytes > state->i32WorkBytes) {
        return CM_ERR_SIZE;
    }
    if (!dst) return CM_ERR_NULL;
    // Sums wrap in 32 bits, computed unsigned.
    uint32_t* vsum = reinterpret_cast<uint32_t*>(state->pu8Work);
    const int32_t n_pad = kChannels * (w + 2);

    // src and dst may be the same rows: a source row is copied into the ring before any output
    // row at or above it is written.
    auto load = [&](int32_t r, uint8_t* slot) {
        const uint8_t* s = reinterpret_cast<const uint8_t*>(src) + int64_t(r) * srcStep;
        const size_t px = sizeof(int32_t) * kChannels;
        std::memcpy(slot, s, px);
        std::memcpy(slot + px, s, px * size_t(w));
        std::memcpy(slot + px * size_t(w + 1), s + px * size_t(w - 1), px);
    };
    auto emit = [&](int32_t n, zvt::filter::RowTriple t) {
        const uint32_t* a = reinterpret_cast<const uint32_t*>(t.top);
        const uint32_t* b = reinterpret_cast<const uint32_t*>(t.mid);
        const uint32_t* c = reinterpret_cast<const uint32_t*>(t.bot);
        for (int32_t i = 0; i < n_pad; ++i) vsum[i] = a[i] + b[i] + c[i];
        int32_t* d = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(dst) + int64_t(n) * dstStep);
        for (int32_t i = 0; i < kChannels * w; ++i) {
            d[i] = int32_t(vsum[i] + vsum[i + kChannels] + vsum[i + 2 * kChannels]);
        }
    };
    size->i32Height = zvt::filter::run_stripe(state, h, box_stage(stage), int32_t(padded_bytes), load, emit);
    return 0;
}

}  // extern "C"
