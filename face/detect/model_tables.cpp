// Model-table loaders: turn the exported LUT Haar and sparse tables into in-memory cascades
// (mirrored tables borrow their partner's lookup data), release them, and precompute the sparse
// cascades' pixel offsets for the four quarter-turn rotations.
#include <cstring>

#include "platform/fixed_point.h"
#include "face/detect/face_engine_internal.h"
#include "zvt_face_detect.h"
#include "zvt_platform.h"

namespace {

// Word 0 is the feature count, the kind counts follow, and word 12 is the threshold.
constexpr int32_t kHaarStageWords = 13;
// Here the threshold comes second, right after the feature count, and the four kind counts close
// the header.
constexpr int32_t kSparseStageWords = 6;
constexpr int32_t kLutBytes = QZ_LUT_BINS * 2;
constexpr int32_t kMaxScales = 64;

// Copies the bytes instead of casting the pointer, so an offset need not be aligned; the value is
// taken in the machine's own byte order.
int32_t rd32(const uint8_t* t, int64_t off) {
    int32_t v;
    std::memcpy(&v, t + off, sizeof(v));
    return v;
}

// Window areas per scale index, index 0 the largest scale 1.2^(n - 1).
void fill_areas(int32_t* area, int32_t n, int32_t ww, int32_t wh, bool square) {
    double scale = 1.0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t sw = zvt::sat_i32(double(ww - 2) * scale + 0.5);
        const int32_t sh = zvt::sat_i32(double(wh - 2) * scale + 0.5);
        // The Haar loader asks for the square form, which takes both sides from the width; the
        // sparse loader multiplies the scaled height by the scaled width.
        area[n - 1 - i] = square ? sw * sw : sh * sw;
        scale *= 1.2;
    }
}

// The size is compared in 64 bits before it is narrowed. A zero size still requests 4 bytes, so a
// table without features does not look like a failed allocation.
void* alloc_bytes(MMemMgr mem, uint64_t bytes) {
    if (bytes > QZ_ALLOC_MAX) return nullptr;
    return MMemAlloc(mem, uint32_t(bytes ? bytes : 4));
}

// Totals over the stages in use. They size the shared blocks in load_lut_cascade, where words
// counts the offsets needed for one scale in one rotation.
struct HaarWalk {
    int64_t features = 0;
    int64_t words = 0;
};

// Checks the table's structure while summing features and offset words; false on a mismatch.
bool walk_haar(const uint8_t* t, const qzLUTHidCascade* partner, int32_t stages, int32_t used, int64_t size,
               HaarWalk* out) {
    // Skips the four header words: total size, stage count, window width and window height.
    int64_t pos = 16;
    for (int32_t k = 0; k < stages; ++k) {
        if (pos + 4 * kHaarStageWords > size) return false;
        const int32_t n = rd32(t, pos);
        int32_t c[QZ_LUT_KINDS];
        int64_t total = 0;
        for (int32_t i = 0; i < QZ_LUT_KINDS; ++i) {
            c[i] = rd32(t, pos + 4 + 4 * i);
            if (c[i] < 0) return false;
            total += c[i];
        }
        // The loader steps through features kind by kind, so the kind counts have to add up to
        // exactly n or it would fill more or fewer records than were reserved.
        if (n < 0 || total != n) return false;
        // A mirrored table borrows its partner's lookup data by position, which works only if both
        // stages hold the same number of features of each kind.
        if (partner && k < used) {
            const qzLUTHidStage& ps = partner->pStages[k];
            if (ps.i32FeatureNum != n || std::memcmp(ps.ai32KindNum, c, sizeof(c)) != 0) return false;
        }
        pos += 4 * kHaarStageWords;
        // A feature is two 4-byte rectangles plus two parameter words, 16 bytes; kind index 4 has
        // a third rectangle, 20 bytes. Ten features with two of that kind take 160 + 8 = 168
        // bytes.
        const int64_t feat_bytes = 16 * int64_t(n) + 4 * int64_t(c[4]);
        if (pos + feat_bytes > size) return false;
        // Kind-7 rectangles of equal widths have no offset words: refuse them.
        const int64_t kind7 = pos + 16 * int64_t(c[0] + c[1] + c[2] + c[3]) + 20 * int64_t(c[4]) + 16 * int64_t(c[5]);
        for (int32_t i = 0; i < c[6]; ++i)
            if (t[kind7 + 16 * i + 2] == t[kind7 + 16 * i + 6]) return false;
        // Lookup tables for kind indexes 0 and 4 are stored in every Haar table; those of the
        // other kinds follow only when there is no partner to borrow them from.
        pos += feat_bytes + int64_t(kLutBytes) * (c[0] + c[4]);
        if (!partner) pos += int64_t(kLutBytes) * (n - c[0] - c[4]);
        if (pos > size) return false;
        // Stages beyond the cap are still checked, since the final size test needs the whole table
        // walked, but they take no memory.
        if (k >= used) continue;
        out->features += n;
        // This sum must stay equal to the word0 step in load_lut_cascade; a smaller count here
        // would let the last stages' offsets run past the block.
        out->words += 3 * int64_t(n) + 3 * int64_t(c[6]) + c[5] + c[7] + c[8] + c[9] + c[10];
    }
    // Leftover bytes are refused as well as missing ones, which also catches a mirrored table
    // loaded without its partner when the sizes then disagree.
    return pos == size;
}

struct SparseWalk {
    int64_t points = 0;
};

// A feature of kind index i takes i + 1 words, and each word holds two 16-bit points. One feature
// of each kind gives 1 + 2 + 3 + 4 = 10 words, or 20 points.
int64_t point_words(const int32_t* c) { return int64_t(c[0]) + 2 * int64_t(c[1]) + 3 * int64_t(c[2]) + 4 * int64_t(c[3]); }

bool walk_sparse(const uint8_t* t, const qzLUTHidSparseCascade* partner, int32_t stages, int32_t used,
                 int64_t size, SparseWalk* out) {
    int64_t pos = 16;
    for (int32_t k = 0; k < stages; ++k) {
        if (pos + 4 * kSparseStageWords > size) return false;
        const int32_t n = rd32(t, pos);
        int32_t c[QZ_SPARSE_KINDS];
        int64_t total = 0;
        for (int32_t i = 0; i < QZ_SPARSE_KINDS; ++i) {
            c[i] = rd32(t, pos + 8 + 4 * i);
            if (c[i] < 0) return false;
            total += c[i];
        }
        if (n < 0 || total != n) return false;
        if (partner && k < used) {
            const qzLUTHidSparseStage& ps = partner->pStages[k];
            if (ps.i32FeatureNum != n || std::memcmp(ps.ai32KindNum, c, sizeof(c)) != 0) return false;
        }
        const int64_t words = point_words(c);
        pos += 4 * kSparseStageWords + 4 * words;
        // Each feature has 8 bytes of parameters and one lookup table; a mirrored table omits both
        // and uses its partner's.
        if (!partner) pos += int64_t(n) * (8 + kLutBytes);
        if (pos > size) return false;
        if (k < used) out->points += 2 * words;
    }
    return pos == size;
}

// Offset of a level-L box at (x, y) of the window, turned by rotation r (0 upright, 1 top of the
// head to the left, 2 to the right, 3 upside down), from level 0's pixel data.
int32_t sparse_offset(uint16_t point, int32_t r, int32_t w, qzImage* const* levels, int32_t plane) {
    // Five bits of x, five of y, and the level above them. Point 1091 = 1024 + 2 * 32 + 3 is level
    // 1, y 2, x 3.
    const int32_t x = point & 31, y = (point >> 5) & 31, level = point >> 10;
    // The level field can exceed 3 but there are only four images, so the pitch lookup is clamped
    // to the last one.
    const int32_t lv = level < 4 ? level : 3;
    const int32_t s = 1 << level;
    const int32_t pitch = levels[lv]->i32Pitch;
    // Reaching a level from level 0's data this way requires the levels to lie one plane apart in
    // memory, in order.
    const int32_t base = level * plane;
    // Subtracting the box side s keeps the result at the turned box's top-left corner. With w 24,
    // s 2, x 3 and y 2, rotation 1 gives row 19, column 2, and rotation 3 gives row 20, column 19.
    // Both axes use w, so the window is treated as square.
    switch (r) {
        case 0: return base + y * pitch + x;
        case 1: return base + (w - s - x) * pitch + y;
        case 2: return base + x * pitch + (w - s - y);
        default: return base + (w - s - y) * pitch + (w - s - x);
    }
}

void bind_mat(qzMat* dst, const void* img) {
    qzMat m{};
    if (img && fpqz_qzGetMat(img, &m, nullptr)) {
        *dst = m;
    } else {
        // A missing or refused image clears the view, so no pointer from an earlier binding
        // remains.
        std::memset(dst, 0, sizeof(*dst));
    }
}

bool levels_ok(qzImage* const* lv) {
    if (!lv) return false;
    for (int32_t i = 0; i < 4; ++i)
        if (!lv[i] || !lv[i]->pu8Data) return false;
    return true;
}

}  // namespace

extern "C" {

// Features, parameters, packed words and offsets are one block each for the whole cascade, and
// stage 0 points at their starts. Lookup tables are not freed because they lie inside the caller's
// table.
ZVT_API void ReleaseLUTHidCascade(MMemMgr hMemMgr, qzLUTHidCascade** ppCascade) {
    if (!ppCascade || !*ppCascade) return;
    qzLUTHidCascade* c = *ppCascade;
    if (c->pStages && c->i32StageNum > 0) {
        qzLUTHidStage& s0 = c->pStages[0];
        MMemFree(hMemMgr, s0.pFeatures);
        MMemFree(hMemMgr, s0.pi32LutParam);
        // The packed and offset blocks are reached through cells inside stage 0's pointer block,
        // so both must go before the loop below frees that block.
        if (s0.ppu32PackedRect[0]) MMemFree(hMemMgr, *s0.ppu32PackedRect[0]);
        if (s0.ppi32Offset[0]) MMemFree(hMemMgr, s0.ppi32Offset[0][0]);
        for (int32_t k = 0; k < c->i32StageNum; ++k) MMemFree(hMemMgr, c->pStages[k].ppi32Offset[0]);
    }
    MMemFree(hMemMgr, c->pi32WinArea);
    MMemFree(hMemMgr, c->pStages);
    MMemFree(hMemMgr, c);
    *ppCascade = nullptr;
}

// Points, parameters and lookup tables all point into the exported tables, so the offsets are the
// only stage data to free.
ZVT_API void ReleaseLUTHidSparseCascade(MMemMgr hMemMgr, qzLUTHidSparseCascade** ppCascade) {
    if (!ppCascade || !*ppCascade) return;
    qzLUTHidSparseCascade* c = *ppCascade;
    if (c->pStages && c->i32StageNum > 0) {
        MMemFree(hMemMgr, c->pStages[0].pi32Offset[0]);  // the second packed set lives in it
    }
    MMemFree(hMemMgr, c->pi32WinArea);
    MMemFree(hMemMgr, c->pStages);
    MMemFree(hMemMgr, c);
    *ppCascade = nullptr;
}

ZVT_API qzLUTHidCascade* fpqz_LoadLUTHidCascade(MMemMgr hMemMgr, const qzLUTHidCascade* pPartner,
                                                const void* pTable, int32_t i32ScaleNum) {
    // A cap of 0 keeps every stage.
    return zvt_face::load_lut_cascade(hMemMgr, pPartner, pTable, i32ScaleNum, 0);
}

ZVT_API qzLUTHidSparseCascade* fpqz_LoadLUTHidSparseCascade(MMemMgr hMemMgr, const qzLUTHidSparseCascade* pPartner,
                                                            const void* pTable, int32_t i32ScaleNum) {
    return zvt_face::load_sparse_cascade(hMemMgr, pPartner, pTable, i32ScaleNum, 0);
}

}  // extern "C"

namespace zvt_face {

// The result keeps pointers into pTable, and into the partner's table when one is given, so those
// tables must outlive it. The partner cascade itself is only read during loading. Any failure
// returns null with nothing left allocated.
qzLUTHidCascade* load_lut_cascade(MMemMgr hMemMgr, const qzLUTHidCascade* pPartner, const void* pTable,
                                  int32_t i32ScaleNum, int32_t i32StageCap) {
    if (!pTable || i32ScaleNum < 1 || i32ScaleNum > kMaxScales) return nullptr;
    const auto* t = static_cast<const uint8_t*>(pTable);
    const int32_t size = rd32(t, 0), all_stages = rd32(t, 4);
    if (size < 16 || all_stages < 1) return nullptr;
    const int32_t stages = i32StageCap > 0 && i32StageCap < all_stages ? i32StageCap : all_stages;
    // The partner is compared with the capped count, so a pair has to be loaded with caps that
    // leave the same number of stages.
    if (pPartner && pPartner->i32StageNum != stages) return nullptr;
    HaarWalk walk;
    // All structure checks happen before the first allocation; the fill loop further down relies
    // on them and reads the table without bounds tests.
    if (!walk_haar(t, pPartner, all_stages, stages, size, &walk)) return nullptr;

    const int64_t nf = walk.features, nw = walk.words;
    auto* c = static_cast<qzLUTHidCascade*>(alloc_bytes(hMemMgr, sizeof(qzLUTHidCascade)));
    if (!c) return nullptr;
    std::memset(c, 0, sizeof(*c));
    c->i32StageNum = stages;
    c->i32ScaleNum = i32ScaleNum;
    c->i32WinWidth = rd32(t, 8);
    c->i32WinHeight = rd32(t, 12);
    c->pi32WinArea = static_cast<int32_t*>(alloc_bytes(hMemMgr, 4 * uint64_t(i32ScaleNum)));
    c->pStages = static_cast<qzLUTHidStage*>(alloc_bytes(hMemMgr, sizeof(qzLUTHidStage) * uint64_t(stages)));
    auto* features = static_cast<qzLUTHidFeature*>(alloc_bytes(hMemMgr, sizeof(qzLUTHidFeature) * uint64_t(nf)));
    auto* params = static_cast<qzLutParam*>(alloc_bytes(hMemMgr, sizeof(qzLutParam) * uint64_t(nf)));
    auto* packed = static_cast<uint32_t*>(alloc_bytes(hMemMgr, 16 * uint64_t(nf)));
    // Four rotations of 4-byte offsets for every scale: 700 words at 12 scales need 16 * 700 * 12
    // = 134400 bytes.
    auto* offsets = static_cast<int32_t*>(alloc_bytes(hMemMgr, 16 * uint64_t(nw) * uint64_t(i32ScaleNum)));
    bool ok = c->pi32WinArea && c->pStages && features && params && packed && offsets;
    // Cleared even if another allocation failed, because the cleanup reads every stage's block
    // pointer, including stages that never got one.
    if (c->pStages) std::memset(c->pStages, 0, sizeof(qzLUTHidStage) * size_t(stages));
    // Per stage: four runs of per-scale offset pointers, then the four packed-word cells.
    const uint64_t ptr_block = (4 * uint64_t(i32ScaleNum)) * sizeof(int32_t*) + 4 * sizeof(uint32_t*);
    for (int32_t k = 0; ok && k < stages; ++k) {
        // Pointers and cells share one allocation per stage, so freeing ppi32Offset[0] releases
        // both.
        auto* blk = static_cast<uint8_t*>(alloc_bytes(hMemMgr, ptr_block));
        if (!blk) {
            ok = false;
            break;
        }
        auto* offs = reinterpret_cast<int32_t**>(blk);
        auto* cells = reinterpret_cast<uint32_t**>(blk + 4 * size_t(i32ScaleNum) * sizeof(int32_t*));
        for (int32_t r = 0; r < 4; ++r) {
            c->pStages[k].ppi32Offset[r] = offs + r * i32ScaleNum;
            c->pStages[k].ppu32PackedRect[r] = cells + r;
        }
    }
    if (!ok) {
        if (c->pStages)
            for (int32_t k = 0; k < stages; ++k) MMemFree(hMemMgr, c->pStages[k].ppi32Offset[0]);
        MMemFree(hMemMgr, features);
        MMemFree(hMemMgr, params);
        MMemFree(hMemMgr, packed);
        MMemFree(hMemMgr, offsets);
        MMemFree(hMemMgr, c->pi32WinArea);
        MMemFree(hMemMgr, c->pStages);
        MMemFree(hMemMgr, c);
        return nullptr;
    }
    fill_areas(c->pi32WinArea, i32ScaleNum, c->i32WinWidth, c->i32WinHeight, true);

    int64_t pos = 16, feat0 = 0, word0 = 0;
    for (int32_t k = 0; k < stages; ++k) {
        qzLUTHidStage& st = c->pStages[k];
        const int32_t n = rd32(t, pos);
        for (int32_t i = 0; i < QZ_LUT_KINDS; ++i) st.ai32KindNum[i] = rd32(t, pos + 4 + 4 * i);
        st.i32FeatureNum = n;
        st.i32Threshold = rd32(t, pos + 48);
        pos += 4 * kHaarStageWords;
        st.pFeatures = features + feat0;
        st.pi32LutParam = params + feat0;
        int32_t f = 0;
        for (int32_t kind = 0; kind < QZ_LUT_KINDS; ++kind) {
            const int32_t rects = kind == 4 ? 3 : 2;
            for (int32_t i = 0; i < st.ai32KindNum[kind]; ++i, ++f) {
                qzLUTHidFeature& feat = st.pFeatures[f];
                // Two-rectangle features leave the third rectangle zero.
                std::memset(&feat, 0, sizeof(feat));
                std::memcpy(feat.rcRect, t + pos, size_t(4 * rects));
                // Subtracted as unsigned so that an extreme stored value wraps instead of
                // overflowing a signed integer. A stored 8000 becomes 192.
                st.pi32LutParam[f].i32LutOffset = int32_t(8192u - uint32_t(rd32(t, pos + 4 * rects)));
                st.pi32LutParam[f].i32LutScale = rd32(t, pos + 4 * rects + 4);
                pos += 4 * rects + 8;
            }
        }
        st.pi16LutOwn = reinterpret_cast<const int16_t*>(t + pos);
        pos += int64_t(kLutBytes) * (st.ai32KindNum[0] + st.ai32KindNum[4]);
        if (pPartner) {
            // Copies the partner's pointer, so the data stays in the partner's table and pos does
            // not move.
            st.pi16LutShared = pPartner->pStages[k].pi16LutShared;
        } else {
            st.pi16LutShared = reinterpret_cast<const int16_t*>(t + pos);
            pos += int64_t(kLutBytes) * (n - st.ai32KindNum[0] - st.ai32KindNum[4]);
        }
        for (int32_t r = 0; r < 4; ++r) {
            // Offsets are grouped by rotation, then scale, then stage, so one scale's words for
            // all stages are contiguous. With 12 scales, rotation 1 at scale 2 is run 14 and
            // starts at 14 * nw.
            for (int32_t s = 0; s < i32ScaleNum; ++s)
                st.ppi32Offset[r][s] = offsets + (int64_t(r) * i32ScaleNum + s) * nw + word0;
            *st.ppu32PackedRect[r] = packed + int64_t(r) * nf + feat0;
        }
        const int32_t* kc = st.ai32KindNum;
        feat0 += n;
        word0 += 3 * int64_t(n) + 3 * int64_t(kc[6]) + kc[5] + kc[7] + kc[8] + kc[9] + kc[10];
    }
    return c;
}

// Works like load_lut_cascade, with the same table lifetimes, but points are used in place and
// only offsets get memory. Those stay zero until one of the two initialisers fills them for a
// concrete set of level images.
qzLUTHidSparseCascade* load_sparse_cascade(MMemMgr hMemMgr, const qzLUTHidSparseCascade* pPartner, const void* pTable,
                                           int32_t i32ScaleNum, int32_t i32StageCap) {
    if (!pTable || i32ScaleNum < 1 || i32ScaleNum > kMaxScales) return nullptr;
    const auto* t = static_cast<const uint8_t*>(pTable);
    const int32_t size = rd32(t, 0), all_stages = rd32(t, 4);
    if (size < 16 || all_stages < 1) return nullptr;
    const int32_t stages = i32StageCap > 0 && i32StageCap < all_stages ? i32StageCap : all_stages;
    if (pPartner && pPartner->i32StageNum != stages) return nullptr;
    SparseWalk walk;
    if (!walk_sparse(t, pPartner, all_stages, stages, size, &walk)) return nullptr;

    auto* c = static_cast<qzLUTHidSparseCascade*>(alloc_bytes(hMemMgr, sizeof(qzLUTHidSparseCascade)));
    if (!c) return nullptr;
    std::memset(c, 0, sizeof(*c));
    c->i32StageNum = stages;
    c->i32ScaleNum = i32ScaleNum;
    c->i32WinWidth = rd32(t, 8);
    c->i32WinHeight = rd32(t, 12);
    // Room for twice the scale count: fill_areas writes the first half and the second half stays
    // zero.
    c->pi32WinArea = static_cast<int32_t*>(alloc_bytes(hMemMgr, 8 * uint64_t(i32ScaleNum)));
    c->pStages =
        static_cast<qzLUTHidSparseStage*>(alloc_bytes(hMemMgr, sizeof(qzLUTHidSparseStage) * uint64_t(stages)));
    const int64_t np = walk.points;
    // One block of per-point offsets; the 16-bit variant keeps both of its packed sets in it.
    auto* off1 = static_cast<int32_t*>(alloc_bytes(hMemMgr, 16 * uint64_t(np)));
    if (!c->pi32WinArea || !c->pStages || !off1) {
        MMemFree(hMemMgr, off1);
        MMemFree(hMemMgr, c->pi32WinArea);
        MMemFree(hMemMgr, c->pStages);
        MMemFree(hMemMgr, c);
        return nullptr;
    }
    std::memset(c->pi32WinArea, 0, 8 * size_t(i32ScaleNum));
    fill_areas(c->pi32WinArea, i32ScaleNum, c->i32WinWidth, c->i32WinHeight, false);
    std::memset(off1, 0, 16 * size_t(np));

    int64_t pos = 16, point0 = 0;
    for (int32_t k = 0; k < stages; ++k) {
        qzLUTHidSparseStage& st = c->pStages[k];
        st.i32FeatureNum = rd32(t, pos);
        st.i32Threshold = rd32(t, pos + 4);
        for (int32_t i = 0; i < QZ_SPARSE_KINDS; ++i) st.ai32KindNum[i] = rd32(t, pos + 8 + 4 * i);
        const int64_t words = point_words(st.ai32KindNum);
        pos += 4 * kSparseStageWords;
        st.pu16Point = reinterpret_cast<const uint16_t*>(t + pos);
        pos += 4 * words;
        if (pPartner) {
            st.pi32LutParam = pPartner->pStages[k].pi32LutParam;
            st.pi16Lut = pPartner->pStages[k].pi16Lut;
        } else {
            st.pi32LutParam = reinterpret_cast<const qzLutParam*>(t + pos);
            st.pi16Lut = reinterpret_cast<const int16_t*>(t + pos + 8 * int64_t(st.i32FeatureNum));
            pos += int64_t(st.i32FeatureNum) * (8 + kLutBytes);
        }
        for (int32_t r = 0; r < 4; ++r) {
            // Each rotation owns np consecutive entries, and a stage starts at the same place,
            // point0, in each of them.
            st.pi32Offset[r] = off1 + int64_t(r) * np + point0;
            // Set only by fpqz_InitialSparseCascade; the 32-bit form has no second set.
            st.pi32Offset2[r] = nullptr;
        }
        point0 += 2 * words;
    }
    return c;
}

}  // namespace zvt_face

extern "C" {

// Writes one full 32-bit offset per point, filling the whole block. The offsets depend on the
// levels' pitch and on level 0's height, so a change in either calls for another run. Missing
// levels leave the cascade as it was.
ZVT_API void qzInitialSparseCascade_32shift(qzLUTHidSparseCascade* pCascade, const void* pSum, const void* pSqSum,
                                            const void* pSum16, qzImage* const* ppLevel, const void* pUnused) {
    (void)pUnused;
    if (!pCascade || !levels_ok(ppLevel)) return;
    bind_mat(&pCascade->matSum, pSum);
    bind_mat(&pCascade->matSqSum, pSqSum);
    bind_mat(&pCascade->matSum16, pSum16);
    // Only the pointers are kept, so the level images must outlive their use through the cascade.
    for (int32_t i = 0; i < 4; ++i) pCascade->pLevelImage[i] = ppLevel[i];
    const int32_t plane = ppLevel[0]->i32Height * ppLevel[0]->i32Pitch;
    const int32_t w = pCascade->i32WinWidth;
    for (int32_t k = 0; k < pCascade->i32StageNum; ++k) {
        qzLUTHidSparseStage& st = pCascade->pStages[k];
        const int64_t points = 2 * point_words(st.ai32KindNum);
        for (int32_t r = 0; r < 4; ++r)
            for (int64_t i = 0; i < points; ++i)
                st.pi32Offset[r][i] = sparse_offset(st.pu16Point[i], r, w, ppLevel, plane);
    }
}

// Packs two 16-bit offsets into each entry, which leaves room for a second set of levels in the
// same block. It overwrites what the 32-bit form stored, so a cascade serves one form at a time.
ZVT_API void fpqz_InitialSparseCascade(qzLUTHidSparseCascade* pCascade, const void* pSum, const void* pSqSum,
                                       const void* pSum16, qzImage* const* ppLevel, qzImage* const* ppLevel2) {
    if (!pCascade || !levels_ok(ppLevel) || !levels_ok(ppLevel2)) return;
    bind_mat(&pCascade->matSum, pSum);
    bind_mat(&pCascade->matSqSum, pSqSum);
    bind_mat(&pCascade->matSum16, pSum16);
    const int32_t plane1 = ppLevel[0]->i32Height * ppLevel[0]->i32Pitch;
    // Each set has its own plane size, so the two may differ in dimensions and pitch.
    const int32_t plane2 = ppLevel2[0]->i32Height * ppLevel2[0]->i32Pitch;
    for (int32_t i = 0; i < 4; ++i) {
        pCascade->pLevelImage[i] = ppLevel[i];
        pCascade->pLevelImage2[i] = ppLevel2[i];
    }
    const int32_t w = pCascade->i32WinWidth;
    for (int32_t k = 0; k < pCascade->i32StageNum; ++k) {
        qzLUTHidSparseStage& st = pCascade->pStages[k];
        const int64_t words = point_words(st.ai32KindNum);
        // A packed pair per word fills half of the stage's offsets; the second set takes the rest.
        for (int32_t r = 0; r < 4; ++r) st.pi32Offset2[r] = st.pi32Offset[r] + words;
        for (int32_t r = 0; r < 4; ++r)
            for (int64_t i = 0; i < words; ++i) {
                const uint16_t lo = st.pu16Point[2 * i], hi = st.pu16Point[2 * i + 1];
                // Only the low 16 bits fit in a packed half, so an offset has to be below 65536 to
                // be kept whole.
                const uint32_t a = uint32_t(sparse_offset(lo, r, w, ppLevel, plane1)) & 0xFFFFu;
                const uint32_t b = uint32_t(sparse_offset(hi, r, w, ppLevel, plane1)) & 0xFFFFu;
                const uint32_t a2 = uint32_t(sparse_offset(lo, r, w, ppLevel2, plane2)) & 0xFFFFu;
                const uint32_t b2 = uint32_t(sparse_offset(hi, r, w, ppLevel2, plane2)) & 0xFFFFu;
                // The first point goes in the low half and the second in the high half: offsets
                // 100 and 300 give 100 + 300 * 65536 = 19660900.
                st.pi32Offset[r][i] = int32_t(a | (b << 16));
                st.pi32Offset2[r][i] = int32_t(a2 | (b2 << 16));
            }
    }
}

}  // extern "C"
