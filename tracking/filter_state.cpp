// Creation and release of the striped filters' states: one aligned block holding the record,
// the kernel copy, the ring of input rows and the work row.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tracking/filter_state.h"
#include "tracking/kit_internal.h"
#include "zvt_tracking.h"

namespace {

// Zero doubles as the marker for an unsupported type, which the caller turns into CM_ERR_DEPTH.
int32_t data_type_size(int32_t dataType) {
    switch (dataType) {
        case ICM_DATA_8U:
            return 1;
        case ICM_DATA_16S:
            return 2;
        case ICM_DATA_32S:
        case ICM_DATA_32F:
            return 4;
        default:
            return 0;
    }
}

// Rounds up to a multiple of 4, so 5 becomes 8 and 8 stays 8; this keeps the 32-bit parts that
// follow each other in the block aligned.
constexpr uint64_t round4(uint64_t v) { return (v + 3u) & ~uint64_t(3); }

}  // namespace

extern "C" {

// The record's pointers lead into its own allocation, so a bytewise copy of the record would still
// use the original's kernel, ring and work row.
int32_t ZVT_icmFilterInitAlloc(MMemMgr hMemMgr, int32_t width, int32_t dataType, int32_t channels,
                               int32_t kernelW, int32_t kernelH, int32_t anchorX, int32_t anchorY,
                               const void* kernel, int32_t kernelType, icmFilterState** state) {
    // The output is cleared before the other checks, so every later failure leaves the caller with
    // null.
    if (!state) return CM_ERR_NULL;
    *state = nullptr;
    if (width < 1) return CM_ERR_SIZE;
    const int32_t elem = data_type_size(dataType);
    if (elem == 0) return CM_ERR_DEPTH;
    if (channels < 1 || channels > 4) return CM_ERR_CHANNELS;
    if (kernelW < 1 || kernelH < 1) return CM_ERR_SIZE;
    if (anchorX < 0 || anchorY < 0 || anchorX >= kernelW || anchorY >= kernelH) return CM_ERR_RANGE;

    const bool separable = (kernelType & ICM_KERNEL_SEPARABLE) != 0;
    // A 3x3 kernel takes 3 + 3 = 6 taps when separable, 9 otherwise.
    const uint64_t taps = separable ? uint64_t(kernelW) + uint64_t(kernelH)
                                    : uint64_t(kernelW) * uint64_t(kernelH);
    // The span must cover the padded row a filter loads: at width 640 and kernel width 3 it is 660
    // columns, while the box sum needs 642.
    const uint64_t span = uint64_t(kernelW) + 17u + uint64_t(width);
    const uint64_t row_bytes = round4(uint64_t(elem) * uint64_t(channels) * span);
    // Work elements take 4 bytes whatever the input type, since they hold 32-bit sums.
    const uint64_t work_bytes = round4(4u * uint64_t(channels) * span);
    // The 3-row filters run on every state, so the ring never has fewer than three rows.
    const uint64_t ring_rows = std::max<uint64_t>(uint64_t(kernelH), 3u);
    const uint64_t head = round4(sizeof(icmFilterState));
    const uint64_t total = head + taps * 4u + ring_rows * row_bytes + work_bytes;
    if (total > zvt::kit::kMaxAllocBytes || row_bytes > INT32_MAX) return CM_ERR_NO_MEMORY;

    uint8_t* block = static_cast<uint8_t*>(ZVT_cmAlloc(hMemMgr, uint32_t(total)));
    if (!block) return CM_ERR_NO_MEMORY;
    // Zeroing also starts the ring empty at slot 0 and leaves all taps zero when no kernel is
    // given.
    std::memset(block, 0, size_t(total));
    icmFilterState* st = reinterpret_cast<icmFilterState*>(block);
    st->i32KernelW = kernelW;
    st->i32KernelH = kernelH;
    st->i32AnchorX = anchorX;
    st->i32AnchorY = anchorY;
    st->i32KernelType = kernelType;
    st->pi32Kernel = reinterpret_cast<int32_t*>(block + head);
    st->fScale = 1.0f;
    st->i32Width = width;
    st->i32DataType = dataType;
    st->i32Channels = channels;
    st->pu8Ring = block + head + taps * 4u;
    st->i32RingRows = int32_t(ring_rows);
    st->i32RowBytes = int32_t(row_bytes);
    st->pu8Work = st->pu8Ring + ring_rows * row_bytes;
    st->i32WorkBytes = int32_t(work_bytes);
    st->bNeedTop = 1;
    if (kernel) {
        if (kernelType & ICM_KERNEL_MASK) {
            // Mask kernels are byte planes; any set byte counts as 255.
            const uint8_t* m = static_cast<const uint8_t*>(kernel);
            for (uint64_t i = 0; i < taps; ++i) st->pi32Kernel[i] = m[i] ? 255 : 0;
        } else {
            // Taps are copied as raw 32-bit values, so float kernels keep their bits; the source
            // must hold all of them.
            std::memcpy(st->pi32Kernel, kernel, size_t(taps * 4u));
        }
    }
    *state = st;
    return 0;
}

// One release covers kernel, ring and work row, as they share the record's block.
int32_t ZVT_icmFilterFree(MMemMgr hMemMgr, icmFilterState** state) {
    if (!state) return CM_ERR_NULL;
    void* block = *state;
    ZVT_cmFree(hMemMgr, &block);
    *state = nullptr;
    return 0;
}

}  // extern "C"
