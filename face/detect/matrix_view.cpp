// Matrix views of detector images: how cascades and integral builders see a qzImage or qzMat.
#include <cstring>

#include "zvt_face_detect.h"

extern "C" {

// The index is the depth's bit count / 4, plus one when the sign flag is set; -1 marks a depth
// without a matrix type. Signed 16 gives 16 / 4 + 1 = 5, hence type 2.
const int8_t fpqz_cvDepthToType[18] = {-1, -1, 0, 1, -1, 2, -1, -1, 4, 3, -1, -1, -1, -1, -1, -1, 5, 6};

// Bytes per pixel by matrix type: the low three bits hold the depth code, the next two the channel
// count less one. Type 16 is depth code 0 with three channels, so 3 bytes.
const int32_t fpqz_cvPixSize[32] = {
    1, 1, 2, 4, 4,  8,  8,  0,  2, 2, 4, 8, 8,  16, 16, 0,
    3, 3, 6, 12, 12, 24, 24, 0, 4, 4, 8, 16, 16, 32, 32, 0,
};

// A matrix with data is returned as itself and pMat stays unwritten; an image is described in
// pMat, which borrows its pixels and carries no reference count. Null means the input was refused.
ZVT_API qzMat* fpqz_qzGetMat(const void* pArr, qzMat* pMat, int32_t* pi32Coi) {
    if (pi32Coi) *pi32Coi = 0;
    if (!pArr || !pMat) return nullptr;
    uint32_t first;
    std::memcpy(&first, pArr, sizeof(first));
    if ((first & 0xFFFF0000u) == QZ_MAT_MAGIC) {
        auto* m = static_cast<qzMat*>(const_cast<void*>(pArr));
        return m->pData ? m : nullptr;
    }
    if (first != QZ_IMAGE_TAG) return nullptr;
    const auto* img = static_cast<const qzImage*>(pArr);
    if (!img->pu8Data || img->i32Width <= 0 || img->i32Height <= 0) return nullptr;
    if (img->i32Channels < 1 || img->i32Channels > 4) return nullptr;
    const uint32_t depth_index = (img->u32Depth & 255u) / 4 + ((img->u32Depth & QZ_DEPTH_SIGN) ? 1u : 0u);
    if (depth_index >= sizeof(fpqz_cvDepthToType)) return nullptr;
    const int32_t base = fpqz_cvDepthToType[depth_index];
    if (base < 0) return nullptr;
    const int32_t type = base + (img->i32Channels - 1) * 8;
    if ((type & 7) > 6) return nullptr;
    // Computed in 64 bits so that a huge width is refused below instead of wrapping before it
    // reaches the 32-bit step.
    const int64_t row_bytes = int64_t(img->i32Width) * fpqz_cvPixSize[type & 31];
    if (row_bytes > 0x7fffffff) return nullptr;
    const int32_t pitch = img->i32Pitch;
    uint32_t flags = QZ_MAT_MAGIC | uint32_t(type & 31);
    int32_t step;
    if (img->i32Height == 1) {
        step = 0;  // a single row is contiguous whatever its pitch
        flags |= QZ_MAT_CONTINUOUS;
    } else if (pitch == 0 || pitch == 0x7fffffff) {
        step = int32_t(row_bytes);
        flags |= QZ_MAT_CONTINUOUS;
    } else {
        if (pitch < row_bytes) return nullptr;
        step = pitch;
        if (step == row_bytes) flags |= QZ_MAT_CONTINUOUS;
    }
    pMat->u32Type = flags;
    pMat->i32Step = step;
    pMat->pi32RefCount = nullptr;
    pMat->pData = img->pu8Data;
    pMat->i32Rows = img->i32Height;
    pMat->i32Cols = img->i32Width;
    return pMat;
}

}  // extern "C"
