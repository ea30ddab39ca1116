// The striped filters' state and the row pipeline they share: input rows enter a ring of padded
// rows (the first row replicated above the image at the first stripe, the last one below it at
// the last stripe), and every three consecutive ring rows give one output row. Rows held in the
// ring carry a stripe's context into the next one, so stripes together equal one whole pass.
#ifndef ZVT_TRACKING_FILTER_STATE_H
#define ZVT_TRACKING_FILTER_STATE_H

#include <cstdint>
#include <cstring>

#include "zvt_tracking.h"

struct icmFilterState {
    int32_t i32KernelW;
    int32_t i32KernelH;
    int32_t i32AnchorX;
    int32_t i32AnchorY;
    int32_t i32KernelType;  // ICM_KERNEL_* flags with the x and y kernel types
    int32_t* pi32Kernel;    // x then y taps when separable; i32, or f32 bits for data type 9
    float fScale;
    int32_t i32Width;
    int32_t i32DataType;
    int32_t i32Channels;
    uint8_t* pu8Ring;       // i32RingRows rows of i32RowBytes
    int32_t i32RingRows;
    int32_t i32RowBytes;
    uint8_t* pu8Work;       // one row of i32WorkBytes for vertical sums
    int32_t i32WorkBytes;
    int32_t i32HeldRows;    // valid ring rows (at most 3) carried between calls
    int32_t i32RingPos;     // slot the next row goes into
    int32_t bNeedTop;       // the next row is the image's first: replicate it above
};

namespace zvt::filter {

enum class Stage { Whole, Start, Middle, End };

// Three vertically adjacent padded rows, top to bottom.
struct RowTriple {
    const uint8_t* top;
    const uint8_t* mid;
    const uint8_t* bot;
};

inline uint8_t* ring_slot(icmFilterState* st, int32_t i) {
    return st->pu8Ring + int64_t(((i % 3) + 3) % 3) * st->i32RowBytes;
}

// Feeds rows input rows through the ring: load(r, slot) writes padded input row r into slot, emit(n,
// rows) produces output row n. Returns the number of output rows.
template <class Load, class Emit>
int32_t run_stripe(icmFilterState* st, int32_t rows, Stage stage, int32_t paddedBytes, Load load,
                   Emit emit) {
    if (stage == Stage::Whole || stage == Stage::Start) {
        st->i32HeldRows = 0;
        st->i32RingPos = 0;
        st->bNeedTop = 1;
    }
    int32_t out = 0;
    auto pushed = [&]() {
        st->i32RingPos = (st->i32RingPos + 1) % 3;
        if (st->i32HeldRows < 3) ++st->i32HeldRows;
        if (st->i32HeldRows == 3) {
            const int32_t p = st->i32RingPos;
            emit(out++, RowTriple{ring_slot(st, p), ring_slot(st, p + 1), ring_slot(st, p + 2)});
        }
    };
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* slot = ring_slot(st, st->i32RingPos);
        load(r, slot);
        if (st->bNeedTop) {
            st->bNeedTop = 0;
            std::memcpy(ring_slot(st, st->i32RingPos + 1), slot, size_t(paddedBytes));
            pushed();
        }
        pushed();
    }
    if ((stage == Stage::Whole || stage == Stage::End) && st->i32HeldRows > 0) {
        std::memcpy(ring_slot(st, st->i32RingPos), ring_slot(st, st->i32RingPos - 1),
                    size_t(paddedBytes));
        pushed();
    }
    return out;
}

}  // namespace zvt::filter

#endif
