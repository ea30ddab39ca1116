// Tracking kit records: the aligned allocator, matrix and image headers, their data blocks, views
// and release. A null memory manager means the C heap throughout.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tracking/kit_internal.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

using namespace zvt::kit;

#if UINTPTR_MAX == 0xFFFFFFFFu
// Builds, sizes and frees the kit's matrix and image records, and holds its lookup tables and q14
// multiply. A create call allocates a header, fills it in and has ZVT_cmCreateData attach the
// elements; a failed step undoes the earlier ones and yields null. Matrix data carries a reference
// count at the start of its block, while an image holds its block outright. Functions that take
// either kind tell them apart by the header's first word. ZVT_cmGetMat lays a matrix header over
// image data without copying. A block must go back to the memory manager it came from.
static_assert(sizeof(cmMat) == 24, "cmMat is 24 bytes on the target");
static_assert(sizeof(cmImage) == 40, "cmImage is 40 bytes on the target");
#endif

extern "C" {

// Bytes per element, indexed by matrix type: depth code + (channels - 1) * 8, so each row is one
// channel count. Type 21 is depth 5 with three channels and takes 12 bytes. Depth 7 has size 0.
const int32_t icmInt32PixSize[32] = {
    1, 1, 2, 2, 4,  4,  8,  0,  //
    2, 2, 4, 4, 8,  8,  16, 0,  //
    3, 3, 6, 6, 12, 12, 24, 0,  //
    4, 4, 8, 8, 16, 16, 32, 0,
};

// Indexed by a quarter of the image depth's bit count, plus one when the depth's top bit is set;
// depth_code computes that index.
const int8_t icmInt8DepthToType[18] = {
    -1, -1, 0, 1, 2, 3, -1, -1, 5, 4, -1, -1, -1, -1, -1, -1, 6, -1,
};

// With 16384 as 1.0, ZVT_kerX is a plain difference of -1, 0, 1, and the ZVT_kerY weights are
// 3/32, 10/32 and 3/32.
const int32_t ZVT_kerX[3] = {-16384, 0, 16384};
const int32_t ZVT_kerY[3] = {1536, 5120, 1536};

}  // extern "C"

namespace {

// The depth-table entry of depths without a matrix view.
constexpr int32_t kNoDepthCode = -1;

// Image depth to matrix depth code, kNoDepthCode where no matrix view exists.
int32_t depth_code(int32_t depth) {
    // Depth 8 gives index 2 and code 0. The same depth with the top bit set gives index 3 and code
    // 1.
    uint32_t idx = ((uint32_t(depth) & 255u) >> 2) + ((uint32_t(depth) & 0x80000000u) ? 1u : 0u);
    // The entries are one byte each, so sizeof is also their count, 18. The index can reach 64,
    // hence the check.
    if (idx >= sizeof(icmInt8DepthToType)) return kNoDepthCode;
    return icmInt8DepthToType[idx];
}

bool valid_image_depth(int32_t depth) {
    switch (depth) {
        case CM_IMG_DEPTH_1U:
        case CM_IMG_DEPTH_8U:
        case CM_IMG_DEPTH_16U:
        case CM_IMG_DEPTH_32F:
        case CM_IMG_DEPTH_8S:
        case CM_IMG_DEPTH_16S:
        case CM_IMG_DEPTH_32S:
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" {

// Maps a byte to q14 by multiplying it by 16384: entry 1 is 16384 and entry 255 is 4177920.
const int32_t icmf8x32fpTab[256] = {
#define ZVT_Q14_ROW(b)                                                                            \
    (b + 0) << 14, (b + 1) << 14, (b + 2) << 14, (b + 3) << 14, (b + 4) << 14, (b + 5) << 14,     \
        (b + 6) << 14, (b + 7) << 14, (b + 8) << 14, (b + 9) << 14, (b + 10) << 14,               \
        (b + 11) << 14, (b + 12) << 14, (b + 13) << 14, (b + 14) << 14, (b + 15) << 14
    ZVT_Q14_ROW(0),   ZVT_Q14_ROW(16),  ZVT_Q14_ROW(32),  ZVT_Q14_ROW(48),
    ZVT_Q14_ROW(64),  ZVT_Q14_ROW(80),  ZVT_Q14_ROW(96),  ZVT_Q14_ROW(112),
    ZVT_Q14_ROW(128), ZVT_Q14_ROW(144), ZVT_Q14_ROW(160), ZVT_Q14_ROW(176),
    ZVT_Q14_ROW(192), ZVT_Q14_ROW(208), ZVT_Q14_ROW(224), ZVT_Q14_ROW(240),
#undef ZVT_Q14_ROW
};

int32_t ZVT_QJ_Mul(int32_t a, int32_t b) {
    // Split into q14 high parts (arithmetic shift) and 14-bit low parts; the partial products are
    // summed modulo 2^32 in unsigned arithmetic, which is exact whenever the result fits.
    const int32_t ah = a >> 14, bh = b >> 14;
    const uint32_t al = uint32_t(a) & 0x3FFFu, bl = uint32_t(b) & 0x3FFFu;
    // Rounds toward minus infinity. For 1.5 * -0.5, a = 24576 splits into 1 and 8192, and b =
    // -8192 into -1 and 8192. The terms are -8192 + 8192 - 16384 + 4096 = -12288, which is -0.75.
    const uint32_t r = al * uint32_t(bh) + bl * uint32_t(ah) + ((uint32_t(ah) * uint32_t(bh)) << 14) +
                       ((al * bl) >> 14);
    return int32_t(r);
}

void* ZVT_cmAlloc(MMemMgr hMemMgr, uint32_t size) {
    uint32_t request;
    // A size of 0 is served like any other: it asks for 36 bytes and yields a usable pointer, so
    // null always means failure.
    if (!alloc_request_size(size, &request)) return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(MMemAlloc(hMemMgr, request));
    if (!raw) return nullptr;
    // Blocks of the manager and the heap are at least 4-byte aligned, so the gap below the
    // aligned address is at least 8 bytes: room for the raw pointer at full width.
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + 36u) & ~uintptr_t(31);
    // A raw address ending in 0x1C moves up 36 bytes, the most possible and exactly the slack of a
    // small request. One ending in 0x18 moves up 8, the least.
    uint8_t* p = reinterpret_cast<uint8_t*>(aligned);
    std::memcpy(p - sizeof(void*), &raw, sizeof(void*));
    return p;
}

void ZVT_cmFree(MMemMgr hMemMgr, void** pp) {
    if (!pp || !*pp) return;
    void* raw;
    // Reads back the raw pointer that ZVT_cmAlloc stored just below the block. Only pointers from
    // that function may come here, since other memory has no such word.
    std::memcpy(&raw, static_cast<uint8_t*>(*pp) - sizeof(void*), sizeof(void*));
    MMemFree(hMemMgr, raw);
    *pp = nullptr;
}

cmMat* ZVT_cmInitMatHeader(cmMat* mat, int32_t rows, int32_t cols, int32_t type, void* data,
                           int32_t step) {
    // Each rejection comes before the first write, so a refused header keeps its old contents.
    if (!mat || rows <= 0 || cols <= 0) return nullptr;
    type &= 31;
    // A single row needs no step, so its minimum is 0. The product is 64-bit because columns times
    // element size can pass the int32 range.
    const int64_t min_step64 = rows == 1 ? 0 : int64_t(cols) * elem_size(type);
    if (min_step64 > INT32_MAX) return nullptr;
    const int32_t min_step = int32_t(min_step64);
    int32_t stored;
    bool continuous;
    if (step == 0 || step == 0x7FFFFFFF) {
        stored = min_step;
        continuous = true;
    } else {
        // Two rows of 3 one-byte elements need a step of at least 3: 2 is refused, 3 is
        // continuous, and 4 is stored without the continuous flag.
        if (step < min_step) return nullptr;
        // One row drops the given step and stores 0; effective_step then works out the length from
        // the columns.
        stored = rows == 1 ? 0 : step;
        continuous = stored == min_step;
    }
    mat->u32Type = CM_MAT_MAGIC | uint32_t(type) | (continuous ? CM_MAT_CONT_FLAG : 0u);
    mat->i32Step = stored;
    // No count means the header borrows its data, so cmDecRefData detaches it without freeing.
    mat->pi32RefCount = nullptr;
    mat->pu8Data = static_cast<uint8_t*>(data);
    mat->i32Rows = rows;
    mat->i32Cols = cols;
    return mat;
}

cmMat* ZVT_cmCreateMatHeader(MMemMgr hMemMgr, int32_t rows, int32_t cols, int32_t type) {
    if (rows <= 0 || cols <= 0) return nullptr;
    type &= 31;
    const int64_t row_bytes = int64_t(cols) * elem_size(type);
    // Depth 7 has element size 0 and is refused here. The limit holds for a single row too,
    // although its stored step is 0.
    if (row_bytes < 1 || row_bytes > INT32_MAX) return nullptr;
    cmMat* mat = static_cast<cmMat*>(ZVT_cmAlloc(hMemMgr, sizeof(cmMat)));
    if (!mat) return nullptr;
    mat->u32Type = CM_MAT_MAGIC | CM_MAT_CONT_FLAG | uint32_t(type);
    mat->i32Step = rows == 1 ? 0 : int32_t(row_bytes);
    mat->pi32RefCount = nullptr;
    // ZVT_cmCreateData accepts only a header without data, so this must be null before elements
    // can be attached.
    mat->pu8Data = nullptr;
    mat->i32Rows = rows;
    mat->i32Cols = cols;
    return mat;
}

cmMat* ZVT_cmCreateMat(MMemMgr hMemMgr, int32_t rows, int32_t cols, int32_t type) {
    cmMat* mat = ZVT_cmCreateMatHeader(hMemMgr, rows, cols, type);
    if (!mat) return nullptr;
    if (ZVT_cmCreateData(hMemMgr, mat) != 0) {
        void* p = mat;
        ZVT_cmFree(hMemMgr, &p);
        return nullptr;
    }
    return mat;
}

cmImage* ZVT_cmInitImageHeader(cmImage* image, cmSize size, int32_t depth, int32_t channels,
                               int32_t origin, int32_t align) {
    if (!image) return nullptr;
    // Clearing and setting the header size come before the checks, so a refused image is still
    // recognised as an image, with no data and zero sizes.
    std::memset(image, 0, sizeof(*image));
    image->i32HeaderSize = CM_IMAGE_HEADER_SIZE;
    if (size.i32Width < 0 || size.i32Height < 0 || !valid_image_depth(depth) || channels < 0 ||
        (align != 4 && align != 8)) {
        return nullptr;
    }
    if (channels == 0) channels = 1;
    // The top bit of the depth is a flag and not part of the bit count.
    const int64_t bits = int64_t(uint32_t(depth) & 0x7FFFFFFFu);
    // Bits are rounded up to bytes, then to the alignment. Width 5 at depth 8 with 3 channels is
    // 120 bits or 15 bytes, and an alignment of 4 makes the step 16.
    int64_t step = (bits * size.i32Width * channels + 7) >> 3;
    step = (step + align - 1) & ~int64_t(align - 1);
    // Sizes that do not fit the 32-bit fields have no image.
    if (step > INT32_MAX || step * size.i32Height > INT32_MAX) return nullptr;
    image->i32Channels = channels;
    image->i32Depth = depth;
    image->i32Origin = origin;
    image->i32Width = size.i32Width;
    image->i32Height = size.i32Height;
    image->i32WidthStep = int32_t(step);
    image->i32ImageSize = int32_t(step * size.i32Height);
    return image;
}

cmImage* ZVT_cmCreateImageHeader(MMemMgr hMemMgr, cmSize size, int32_t depth, int32_t channels) {
    cmImage* image = static_cast<cmImage*>(ZVT_cmAlloc(hMemMgr, sizeof(cmImage)));
    if (!image) return nullptr;
    if (!ZVT_cmInitImageHeader(image, size, depth, channels, 0, 4)) {
        void* p = image;
        ZVT_cmFree(hMemMgr, &p);
        return nullptr;
    }
    return image;
}

cmImage* ZVT_cmCreateImage(MMemMgr hMemMgr, cmSize size, int32_t depth, int32_t channels) {
    cmImage* image = ZVT_cmCreateImageHeader(hMemMgr, size, depth, channels);
    if (!image) return nullptr;
    if (ZVT_cmCreateData(hMemMgr, image) != 0) {
        // No pixel block was attached, so releasing the header alone is enough.
        ZVT_cmReleaseImageHeader(hMemMgr, &image);
        return nullptr;
    }
    return image;
}

int32_t ZVT_cmCreateData(MMemMgr hMemMgr, cmArr* arr) {
    if (is_mat(arr)) {
        cmMat* mat = static_cast<cmMat*>(arr);
        // Attaching a second block would lose the only pointer to the first, so existing data must
        // be released beforehand.
        if (mat->pu8Data) return CM_ERR_BAD_ARG;
        // The block starts with the reference count; the elements follow 32 bytes in, so both
        // stay 32-byte aligned.
        const uint64_t bytes = uint64_t(int64_t(mat->i32Rows) * effective_step(mat)) + 36u;
        // Ten rows of 10 one-byte elements need 100 + 36 = 136 bytes: 32 in front and 4 spare. The
        // 64-bit sum lets a huge matrix meet the limit at its true size instead of wrapping.
        if (mat->i32Rows <= 0 || bytes > kMaxAllocBytes) return CM_ERR_NULL;
        uint8_t* block = static_cast<uint8_t*>(ZVT_cmAlloc(hMemMgr, uint32_t(bytes)));
        if (!block) return CM_ERR_NULL;
        mat->pi32RefCount = reinterpret_cast<int32_t*>(block);
        *mat->pi32RefCount = 1;
        mat->pu8Data = block + 32;
        return 0;
    }
    if (is_image(arr)) {
        cmImage* image = static_cast<cmImage*>(arr);
        if (image->pu8Data) return CM_ERR_BAD_ARG;
        // A size of 0 passes and still gets a block of its own, so an empty image ends up with
        // non-null data.
        if (image->i32ImageSize < 0) return CM_ERR_NULL;
        uint8_t* block = static_cast<uint8_t*>(ZVT_cmAlloc(hMemMgr, uint32_t(image->i32ImageSize)));
        if (!block) return CM_ERR_NULL;
        image->pu8Data = block;
        image->pu8DataOrigin = block;
        return 0;
    }
    return CM_ERR_BAD_ARG;
}

void cmDecRefData(MMemMgr hMemMgr, cmMat* mat) {
    if (!mat || !mat->pu8Data) return;
    // This header lets go of the data whether or not others still share it.
    mat->pu8Data = nullptr;
    // The decrement is plain, not atomic, so headers sharing a block must not be released at the
    // same time from several threads.
    if (mat->pi32RefCount && --*mat->pi32RefCount == 0) {
        // The count is the first word of the block, so its address is the one ZVT_cmAlloc
        // returned; pu8Data lies 32 bytes further and cannot be freed.
        void* block = mat->pi32RefCount;
        ZVT_cmFree(hMemMgr, &block);
    }
    mat->pi32RefCount = nullptr;
}

void ZVT_cmReleaseData(MMemMgr hMemMgr, cmArr* arr) {
    if (is_mat(arr)) {
        cmDecRefData(hMemMgr, static_cast<cmMat*>(arr));
    } else if (is_image(arr)) {
        cmImage* image = static_cast<cmImage*>(arr);
        // Images have no count: the block is freed outright, so pu8Data must be null or come from
        // ZVT_cmAlloc.
        void* block = image->pu8Data;
        ZVT_cmFree(hMemMgr, &block);
        image->pu8Data = nullptr;
        image->pu8DataOrigin = nullptr;
    }
}

// Frees the header only. Pixel data still attached is left alone, so it must be released first or
// be held elsewhere.
void ZVT_cmReleaseImageHeader(MMemMgr hMemMgr, cmImage** pp) {
    if (!pp || !*pp) return;
    void* header = *pp;
    *pp = nullptr;
    ZVT_cmFree(hMemMgr, &header);
}

void ZVT_cmReleaseImage(MMemMgr hMemMgr, cmImage** pp) {
    if (!pp || !*pp) return;
    cmImage* image = *pp;
    *pp = nullptr;
    // The data goes before the header, because the header holds the only pointer to it here.
    ZVT_cmReleaseData(hMemMgr, image);
    void* header = image;
    ZVT_cmFree(hMemMgr, &header);
}

void ZVT_cmReleaseMat(MMemMgr hMemMgr, cmMat** pp) {
    // Null and anything that is not a matrix are left untouched, with the caller's pointer
    // unchanged. The header must come from ZVT_cmAlloc, so a view built in a caller's own cmMat
    // does not belong here.
    if (!pp || !is_mat(*pp)) return;
    cmMat* mat = *pp;
    *pp = nullptr;
    cmDecRefData(hMemMgr, mat);
    void* header = mat;
    ZVT_cmFree(hMemMgr, &header);
}

cmMat* ZVT_cmGetMat(const cmArr* arr, cmMat* header) {
    if (!arr || !header) return nullptr;
    // A matrix is returned itself and header stays unused, so callers must work with the result
    // and not with header.
    if (is_mat(arr)) return static_cast<cmMat*>(const_cast<cmArr*>(arr));
    if (!is_image(arr)) return nullptr;
    const cmImage* image = static_cast<const cmImage*>(arr);
    const int32_t code = depth_code(image->i32Depth);
    // A matrix type holds one to four channels; other counts have no view.
    if (code < 0 || image->i32Channels < 1 || image->i32Channels > 4) return nullptr;
    // Three channels at depth 8 give type 0 + 2 * 8 = 16. The view borrows the pixels and is valid
    // only while the image keeps them; an image of zero width or height gives null.
    return ZVT_cmInitMatHeader(header, image->i32Height, image->i32Width,
                               code + (image->i32Channels - 1) * 8, image->pu8Data,
                               image->i32WidthStep);
}

cmSize ZVT_cmGetSize(const cmArr* arr) {
    if (is_mat(arr)) {
        const cmMat* mat = static_cast<const cmMat*>(arr);
        // Width comes from the columns and height from the rows, the reverse of the order in which
        // matrices are created.
        return cmSize{mat->i32Cols, mat->i32Rows};
    }
    if (is_image(arr)) {
        const cmImage* image = static_cast<const cmImage*>(arr);
        return cmSize{image->i32Width, image->i32Height};
    }
    return cmSize{0, 0};
}

}  // extern "C"
