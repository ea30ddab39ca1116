// BRIEF-32 descriptors: 256 comparisons of 9x9 box sums at fixed sample pairs around each corner,
// read from one integral image of the level. The integral buffer comes from g_BriefMemHeader.
#include <cstring>

#include "StitchEngine/ZVT/integral_kernel.h"
#include "zvt_registration.h"

// Describes image corners as 32-byte bit strings that can be compared with each other. The pool is
// set first, corners too near the edge are filtered out, initBrief allocates the integral image,
// extractBriefDescriptor fills it and writes the descriptors, and uninitialBrief gives the buffer
// back. The pool pointer is shared by allocation and release, so it must not change between them.
// A refused extraction frees the buffer itself, and the context then needs initBrief again.
PoolHeader* g_BriefMemHeader = nullptr;

namespace {

constexpr int32_t kDescriptorBytes = 32;

// Test 8k + j compares S(dy1, dx1) with S(dy2, dx2); eight tests per row pair, byte by byte.
struct TestPair {
    // Offsets from the corner, row before column, in pixels.
    int8_t dy1, dx1, dy2, dx2;
};
// The order of the table fixes the meaning of each descriptor bit, so any change makes new
// descriptors incomparable with stored ones. An offset beyond the present range also needs larger
// reach constants below.
constexpr TestPair kTests[256] = {
    {-2, -1, 7, -1}, {-14, -1, -3, 3}, {1, -2, 11, 2}, {1, 6, -10, -7},
    {13, 2, -1, 0}, {-14, 5, 5, -3}, {-2, 8, 2, 4}, {-11, 8, -15, 5},
    {-6, -23, 8, -9}, {-12, 6, -10, 8}, {-3, -1, 8, 1}, {3, 6, 5, 6},
    {-7, -6, 5, -5}, {22, -2, -11, -8}, {14, 7, 8, 5}, {-1, 14, -5, -14},
    {-14, 9, 2, 0}, {7, -3, 22, 6}, {-6, 6, -8, -5}, {-5, 9, 7, -1},
    {-3, -7, -10, -18}, {4, -5, 0, 11}, {2, 3, 9, 10}, {-10, 3, 4, 9},
    {0, 12, -3, 19}, {1, 15, -11, -5}, {14, -1, 7, 8}, {7, -23, -5, 5},
    {0, -6, -10, 17}, {13, -4, -3, -4}, {-12, 1, -12, 2}, {0, 8, 3, 22},
    {-13, 13, 3, -1}, {-16, 17, 6, 10}, {7, 15, -5, 0}, {2, -12, 19, -2},
    {3, -6, -4, -15}, {8, 3, 0, 14}, {4, -11, 5, 5}, {11, -7, 7, 1},
    {6, 12, 21, 3}, {-3, 2, 14, 1}, {5, 1, -5, 11}, {3, -17, -6, 2},
    {6, 8, 5, -10}, {-14, -2, 0, 4}, {5, -7, -6, 5}, {10, 4, 4, -7},
    {22, 0, 7, -18}, {-1, -3, 0, 18}, {-4, 22, -5, 3}, {1, -7, 2, -3},
    {19, -20, 17, -2}, {3, -10, -8, 24}, {-5, -14, 7, 5}, {-2, 12, -4, -15},
    {4, 12, 0, -19}, {20, 13, 3, 5}, {-8, -12, 5, 0}, {-5, 6, -7, -11},
    {6, -11, -3, -22}, {15, 4, 10, 1}, {-7, -4, 15, -6}, {5, 10, 0, 24},
    {3, 6, 22, -2}, {-13, 14, 4, -4}, {-13, 8, -18, -22}, {-1, -1, -7, 3},
    {-19, -12, 4, 3}, {8, 10, 13, -2}, {-6, -1, -6, -5}, {2, -21, -3, 2},
    {4, -7, 0, 16}, {-6, -5, -12, -1}, {1, -1, 9, 18}, {-7, 10, -11, 6},
    {4, 3, 19, -7}, {-18, 5, -4, 5}, {4, 0, -20, 4}, {7, -11, 18, 12},
    {-20, 17, -18, 7}, {2, 15, 19, -11}, {-18, 6, -7, 3}, {-4, 1, -14, 13},
    {17, 3, 2, -8}, {-7, 2, 1, 6}, {17, -9, -2, 8}, {-8, -6, -1, 12},
    {-2, 4, -1, 6}, {-2, 7, 6, 8}, {-8, -1, -7, -9}, {8, -9, 15, 0},
    {0, 22, -4, -15}, {-14, -1, 3, -2}, {-7, -4, 17, -7}, {-8, -2, 9, -4},
    {5, -7, 7, 7}, {-5, 13, -8, 11}, {11, -4, 0, 8}, {5, -11, -9, -6},
    {2, -6, 3, -20}, {-6, 2, 6, 10}, {-6, -6, -15, 7}, {-6, -3, 2, 1},
    {11, 0, -3, 2}, {7, -12, 14, 5}, {0, -7, -1, -1}, {-16, 0, 6, 8},
    {22, 11, 0, -3}, {19, 0, 5, -17}, {-23, -14, -13, -19}, {-8, 10, -11, -2},
    {-11, 6, -10, 13}, {1, -7, 14, 0}, {-12, 1, -5, -5}, {4, 7, 8, -1},
    {-1, -5, 15, 2}, {-3, -1, 7, -10}, {3, -6, 10, -18}, {-7, -13, -13, 10},
    {1, -1, 13, -10}, {-19, 14, 8, -14}, {-4, -13, 7, 1}, {1, -2, 12, -7},
    {3, -5, 1, -5}, {-2, -2, 8, -10}, {2, 14, 8, 7}, {3, 9, 8, 2},
    {-9, 1, -18, 0}, {4, 0, 1, 12}, {0, 9, -14, -10}, {-13, -9, -2, 6},
    {1, 5, 10, 10}, {-3, -6, -16, -5}, {11, 6, -5, 0}, {-23, 10, 1, 2},
    {13, -5, -3, 9}, {-4, -1, -13, -5}, {10, 13, -11, 8}, {19, 20, -9, 2},
    {4, -8, 0, -9}, {-14, 10, 15, 19}, {-14, -12, -10, -3}, {-23, -3, 17, -2},
    {-3, -11, 6, -14}, {19, -2, -4, 2}, {-5, 5, 3, -13}, {2, -2, -5, 4},
    {17, 4, 17, -11}, {-7, -2, 1, 23}, {8, 13, 1, -16}, {-13, -5, 1, -17},
    {4, 6, -8, -3}, {-5, -9, -2, -10}, {-9, 0, -7, -2}, {5, 0, 5, 2},
    {-4, -16, 6, 3}, {2, -15, -2, 12}, {4, -1, 6, 2}, {1, 1, -2, -8},
    {-2, 12, -5, -2}, {-8, 8, -9, 9}, {2, -10, 3, 1}, {-4, 10, -9, 4},
    {6, 12, 2, 5}, {-3, -8, 0, 5}, {-13, 1, -7, 2}, {-1, -10, 7, -18},
    {-1, 8, -9, -10}, {-23, -1, 6, 2}, {-5, -3, 3, 2}, {0, 11, -4, -7},
    {15, 2, -10, -3}, {-20, -8, -13, 3}, {-19, -12, 5, -11}, {-17, -13, -3, 2},
    {7, 4, -12, 0}, {5, -1, -14, -6}, {-4, 11, 0, -4}, {3, 10, 7, -3},
    {13, 21, -11, 6}, {-12, 24, -7, -4}, {4, 16, 3, -14}, {-3, 5, -7, -12},
    {0, -4, 7, -5}, {-17, -9, 13, -7}, {22, -6, -11, 5}, {2, -8, 23, -11},
    {7, -10, -1, 14}, {-3, -10, 8, 3}, {-13, 1, -6, 0}, {-7, -21, 6, -14},
    {18, 19, -4, -6}, {10, 7, -1, -4}, {-1, 21, 1, -5}, {-10, 6, -11, -2},
    {18, -3, -1, 7}, {-3, -9, -5, 10}, {-13, 14, 17, -3}, {11, -19, -1, -18},
    {8, -2, -18, -23}, {0, -5, -2, -9}, {-4, -11, 2, -8}, {14, 6, -3, -6},
    {-3, 0, -15, 0}, {-9, 4, -15, -9}, {-1, 11, 3, 11}, {-10, -16, -7, 7},
    {-2, -10, -10, -2}, {-5, -3, 5, -23}, {13, -8, -15, -11}, {-15, 11, 6, -6},
    {-16, -3, -2, 2}, {6, 12, -16, 24}, {-10, 0, 8, 11}, {-7, 7, -19, -7},
    {5, 16, 9, -3}, {9, 7, -7, -16}, {3, 2, -10, 9}, {21, 1, 8, 7},
    {7, 0, 1, 17}, {-8, 12, 9, 6}, {11, -7, -8, -6}, {19, 0, 9, 3},
    {1, -7, -5, -11}, {0, 8, -2, 14}, {12, -2, -15, -6}, {4, 12, 0, -21},
    {17, -4, -6, -7}, {-10, -9, -14, -7}, {-15, -10, -15, -14}, {-7, -5, 5, -12},
    {-4, 0, 15, -4}, {5, 2, -6, -23}, {-4, -21, -6, 4}, {-10, 5, -15, 6},
    {4, -3, -1, 5}, {-4, 19, -23, -4}, {-4, 17, 13, -11}, {1, 12, 4, -14},
    {-11, -6, -20, 10}, {4, 5, 3, 20}, {-8, -20, 3, 1}, {-19, 9, 9, -3},
    {18, 15, 11, -4}, {12, 16, 8, 7}, {-14, -8, -3, 9}, {-6, 0, 2, -4},
    {1, -10, -1, 2}, {8, -7, -6, 18}, {9, 12, -7, -23}, {8, -6, 5, 2},
    {-9, 6, -12, -7}, {-1, -2, -7, 2}, {9, 9, 7, 15}, {6, 2, -6, 6},
};

// Reach of the samples' boxes in integral entries: 23 rows or columns plus 4 before the corner;
// 24 columns (23 rows) plus 5 after it, where column width + 1 is the extra one below.
constexpr int32_t kReachBefore = 27;
// Column 24 plus 5 is 29, one more than this limit. For width 100, a corner at x = 72 reads column
// 101 = width + 1, the last one in a stride of 102.
constexpr int32_t kReachAfterX = 28;
// Rows need no extra entry: 23 plus 5 is 28, so a corner at y = height - 28 reads row height, the
// last of the height + 1 rows.
constexpr int32_t kReachAfterY = 28;

// The samples reach 5 integral columns right of their centre, up to column width + 1 for a corner at
// x = width - 28: the integral gets one more column, a copy of its last (the box clipped at the
// image edge), so that no read leaves it.
inline int32_t integral_stride(int32_t width) { return width + 2; }

// Sums the 9 x 9 pixels around the sample from four integral entries. Offsets -4 and +5 enclose
// nine rows and columns: around 50 they are entries 46 and 55, covering pixels 46 to 54. Nothing
// is bounds-checked here, so the caller must have checked the corner's reach.
inline int32_t box_sum(const int32_t* at, int32_t stride, int32_t dy, int32_t dx) {
    const int32_t* c = at + ptrdiff_t(dy) * stride + dx;
    const ptrdiff_t lo = -4 * ptrdiff_t(stride) - 4;
    const ptrdiff_t hi = 5 * ptrdiff_t(stride) + 5;
    const ptrdiff_t hiRowLoCol = 5 * ptrdiff_t(stride) - 4;
    const ptrdiff_t loRowHiCol = -4 * ptrdiff_t(stride) + 5;
    // Unsigned arithmetic keeps the result right even if the running totals wrap past 32 bits,
    // since a box holds at most 81 * 255 = 20655.
    return int32_t(uint32_t(c[hi]) - uint32_t(c[loRowHiCol]) - uint32_t(c[hiRowLoCol]) + uint32_t(c[lo]));
}

}  // namespace

extern "C" {

// Must be called before initBrief; the pool stays the caller's.
void setBriefMemHeader(PoolHeader* pool) { g_BriefMemHeader = pool; }
// Only forgets the pool and frees nothing. Call uninitialBrief on each context first, because it
// passes this pointer when freeing the integral buffer.
void releaseBriefMemHeader(void) { g_BriefMemHeader = nullptr; }

// Drops corners closer to the edge than border, packing the rest to the front in their old order.
void eraseKeyPoint(QimrPoint* corners, int32_t* count, int32_t width, int32_t height, int32_t border) {
    if (!corners || !count || *count <= 0) return;
    const uint32_t b = uint32_t(border);
    // A zero border, or one that takes up half of a side or more, leaves the list unfiltered
    // rather than emptying it.
    if (b == 0 || !(2 * b < uint32_t(height) && 2 * b < uint32_t(width))) return;
    // The upper limit is inclusive: width 100 and border 28 keep x from 28 to 72. That matches the
    // highest x extraction accepts, so a border of at least 28 meets its check.
    const uint32_t xMax = uint32_t(width) - b;
    const uint32_t yMax = uint32_t(height) - b;
    int32_t kept = 0;
    for (int32_t i = 0; i < *count; ++i) {
        // A negative coordinate becomes a huge unsigned value, -5 being 4294967291, and so fails
        // the upper limit without a test of its own.
        const uint32_t x = uint32_t(corners[i].x);
        const uint32_t y = uint32_t(corners[i].y);
        // kept does not run ahead of i, so packing in place does not overwrite a corner still to
        // be read.
        if (x >= b && x <= xMax && y >= b && y <= yMax) corners[kept++] = corners[i];
    }
    // The freed slots at the end are zeroed, so no stale corners remain behind the new count.
    memset(corners + kept, 0, size_t(*count - kept) * sizeof(QimrPoint));
    *count = kept;
}

// Keeps the corner and descriptor pointers without copying, so both arrays must live until
// extraction is done. descriptors holds one pointer per corner, each to at least 32 writable
// bytes. A context that still owns an integral buffer must go through uninitialBrief first, since
// the pointer is overwritten here.
int32_t initBrief(BriefContext* ctx, int32_t width, int32_t height, QimrPoint* corners, int32_t count,
                  uint8_t** descriptors) {
    if (!ctx) return YRN_FEAT_ERR_NULL;
    ctx->i32Count = count;
    ctx->pCorners = corners;
    ctx->i32Width = width;
    ctx->i32Height = height;
    ctx->i32Length = kDescriptorBytes;
    // Cleared before the size is checked, so that the failure path does not free a leftover
    // pointer.
    ctx->pi32Integral = nullptr;
    // A negative side becomes the largest size, fails the limit below and is reported as lack of
    // memory. A 640 x 480 image needs 642 * 481 * 4 = 1235208 bytes.
    const uint64_t bytes = (width < 0 || height < 0)
                               ? UINT64_MAX
                               : uint64_t(integral_stride(width)) * uint64_t(height + 1) * sizeof(int32_t);
    // The allocator takes a 32-bit size, so a larger request is turned down instead of being cut
    // short.
    if (bytes <= UINT32_MAX) ctx->pi32Integral = static_cast<int32_t*>(MMemAlloc_EX(g_BriefMemHeader, uint32_t(bytes)));
    if (!ctx->pi32Integral) {
        uninitialBrief(ctx);
        return YRN_FEAT_ERR_NO_MEMORY;
    }
    memset(ctx->pi32Integral, 0, size_t(bytes));
    ctx->ppu8Descriptors = descriptors;
    return YRN_FEAT_OK;
}

// Interleaved channels are summed one at a time: each starts at its own offset and steps by the
// channel count, so the output is interleaved the same way. dstStride counts integers, not bytes.
void integral(const uint8_t* src, int32_t srcStride, int32_t* dst, int32_t dstStride, int32_t width, int32_t height,
              int32_t channels) {
    if (!src || !dst || channels < 1) return;
    for (int32_t c = 0; c < channels; ++c)
        zvt::stitch::integral_strided(src + c, srcStride, channels, dst + c, dstStride, channels, width, height);
}

// The same box sum for a single sample. The corner's reach is not checked, and a null argument
// gives 0, which a black area gives too.
int32_t smoothedSum(const int32_t* integralImage, int32_t integralStride, const QimrPoint* corner, int32_t dy,
                    int32_t dx) {
    if (!integralImage || !corner) return 0;
    const int32_t* at = integralImage + ptrdiff_t(corner->y) * integralStride + corner->x;
    return box_sum(at, integralStride, dy, dx);
}

// Expects rows packed without padding, as width is also used as the source stride. On success the
// integral buffer stays allocated, so another image of the same size can follow before
// uninitialBrief.
int32_t extractBriefDescriptor(const uint8_t* image, int32_t width, int32_t height, BriefContext* ctx) {
    if (!ctx) return YRN_FEAT_ERR_NULL;
    // The integral buffer was sized for the context's image: another size cannot be described.
    if (!image || !ctx->pi32Integral || !ctx->ppu8Descriptors || !ctx->pCorners || ctx->i32Count <= 0 ||
        width != ctx->i32Width || height != ctx->i32Height) {
        uninitialBrief(ctx);
        return YRN_FEAT_ERR_NULL;
    }
    // A corner whose samples would leave the integral image (one the border filter would have
    // dropped) cannot be described: refuse the set before anything is written.
    for (int32_t i = 0; i < ctx->i32Count; ++i) {
        const QimrPoint q = ctx->pCorners[i];
        // Accepts x from 27 to width - 28, and y likewise. At x = 27 the leftmost read is 27 - 23
        // - 4 = 0, the first column.
        if (q.x < kReachBefore || q.y < kReachBefore || q.x > width - kReachAfterX || q.y > height - kReachAfterY) {
            uninitialBrief(ctx);
            return YRN_FEAT_ERR_NULL;
        }
    }
    const int32_t stride = integral_stride(width);
    int32_t* ii = ctx->pi32Integral;
    integral(image, width, ii, stride, width, height, 1);
    // Runs up to and including row height, because the integral has height + 1 rows. It must
    // follow the integral and come before the first box sum, which may read the copied column.
    for (int32_t r = 0; r <= height; ++r) ii[ptrdiff_t(r) * stride + width + 1] = ii[ptrdiff_t(r) * stride + width];

    for (int32_t i = 0; i < ctx->i32Count; ++i) {
        const QimrPoint q = ctx->pCorners[i];
        // Index of the corner's own integral entry; each test offset is relative to it.
        const int32_t* at = ii + ptrdiff_t(q.y) * stride + q.x;
        uint8_t* d = ctx->ppu8Descriptors[i];
        for (int32_t k = 0; k < kDescriptorBytes; ++k) {
            uint32_t byte = 0;
            for (int32_t j = 0; j < 8; ++j) {
                const TestPair& t = kTests[8 * k + j];
                // A bit is set only when the first box is strictly darker, so equal sums, as in a
                // flat area, give 0. The first test of a byte goes to its top bit: if only tests 0
                // and 7 hold, the byte is 0x81.
                byte |= uint32_t(box_sum(at, stride, t.dy1, t.dx1) < box_sum(at, stride, t.dy2, t.dx2)) << (7 - j);
            }
            d[k] = uint8_t(byte);
        }
    }
    // Set only once the whole set is described; a refused call leaves the earlier value.
    ctx->i32Computed = ctx->i32Count;
    return YRN_FEAT_OK;
}

// Frees the integral buffer alone; corners and descriptors stay with the caller. Clearing the
// pointer makes a repeated call harmless, which matters because the failure paths above call this
// too.
int32_t uninitialBrief(BriefContext* ctx) {
    if (!ctx) return YRN_FEAT_ERR_NULL;
    if (ctx->pi32Integral) MMemFree_EX(g_BriefMemHeader, ctx->pi32Integral);
    ctx->pi32Integral = nullptr;
    return YRN_FEAT_OK;
}

}  // extern "C"
