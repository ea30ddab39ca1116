// Walks the face model tables by their layout (word 0 the byte size, then stage count, window
// width and height, then the stages) into plain records, without the library's loaders.
#ifndef ZVT_TESTS_FACE_MODEL_WALK_H
#define ZVT_TESTS_FACE_MODEL_WALK_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zvt_test {

// Both walkers turn a flat array of words into records, one stage at a time, with WordReader
// checking each read against the size in word 0. Within a stage the order is fixed: a stage
// header, then the features grouped by ascending kind, then the data that belongs to those
// features. A short read or an inconsistent count returns early with ok still false. The LUT
// pointers in the records point into the table itself, so the table must outlive the result.
constexpr int kLutBins = 48;

// Entry i of a 48-entry i16 LUT stored two per word, the lower index in the low half.
inline int16_t lut_entry(const uint32_t* lut, int i) {
    // Entry 5 lies in word 2, shifted down by 16. The cast through uint16_t drops the other half,
    // and int16_t restores the sign, so 0xFFFF reads as -1.
    return int16_t(uint16_t(lut[i >> 1] >> (16 * (i & 1))));
}

struct HaarRect {
    int x, y, w, h;
    bool operator==(const HaarRect&) const = default;
};

struct HaarFeature {
    int kind = 0;
    HaarRect r[3] = {};
    int32_t offset_word = 0;  // the table's word; the loader's i32LutOffset is 8192 minus it
    int32_t scale = 0;
    const uint32_t* lut = nullptr;  // null for a mirrored table's shared LUTs
};

struct HaarStage {
    int32_t threshold = 0;
    // Index k counts the features of kind k + 1.
    int counts[11] = {};
    std::vector<HaarFeature> features;
};

struct SparseFeature {
    int kind = 0;
    std::vector<uint16_t> points;  // 2 * kind points: the first kind added, the rest subtracted
    int32_t offset = 0, scale = 0;
    const uint32_t* lut = nullptr;  // null in a mirrored table
};

struct SparseStage {
    int32_t threshold = 0;
    int counts[4] = {};
    std::vector<SparseFeature> features;
};

// After a failed walk the header fields and the stages finished so far may be filled in, but
// walked_bytes is still 0, so read ok first.
template <class Stage>
struct WalkedTable {
    bool ok = false;          // every count consistent and the walk ended exactly at the size word
    uint32_t size = 0;
    int stage_num = 0, win_w = 0, win_h = 0;
    size_t walked_bytes = 0;
    std::vector<Stage> stages;
    int feature_num() const {
        int n = 0;
        for (const auto& s : stages) n += int(s.features.size());
        return n;
    }
};

using HaarTable = WalkedTable<HaarStage>;
using SparseTable = WalkedTable<SparseStage>;

// Reads words while staying inside the size word's bound.
class WordReader {
public:
    // Reads word 0 before any bound exists, so the table must hold at least that word. The bound
    // counts whole words.
    WordReader(const uint32_t* t) : t_(t), n_(t[0] / 4) {}
    // A refused read leaves both the position and the output pointer unchanged.
    bool take(size_t count, const uint32_t** at) {
        if (pos_ + count > n_) return false;
        *at = t_ + pos_;
        pos_ += count;
        return true;
    }
    bool word(int32_t* v) {
        const uint32_t* p;
        if (!take(1, &p)) return false;
        *v = int32_t(*p);
        return true;
    }
    size_t bytes() const { return pos_ * 4; }

private:
    const uint32_t* t_;
    size_t n_;
    size_t pos_ = 0;
};

inline HaarTable walk_haar(const uint32_t* t, bool mirrored) {
    HaarTable out;
    WordReader rd(t);
    const uint32_t* head;
    if (!rd.take(4, &head)) return out;
    out.size = head[0];
    out.stage_num = int32_t(head[1]);
    out.win_w = int32_t(head[2]);
    out.win_h = int32_t(head[3]);
    // The reader advances by whole words, so a size that is not a multiple of 4 could never equal
    // the walked bytes.
    if (out.size % 4 != 0 || out.stage_num < 1 || out.stage_num > 1000) return out;
    for (int s = 0; s < out.stage_num; ++s) {
        HaarStage st;
        const uint32_t* w;
        // Thirteen words: the feature count, eleven counts by kind, then the threshold.
        if (!rd.take(13, &w)) return out;
        int n = int32_t(w[0]), sum = 0;
        for (int k = 0; k < 11; ++k) sum += st.counts[k] = int32_t(w[1 + k]);
        st.threshold = int32_t(w[12]);
        if (n < 1 || sum != n) return out;
        for (int k = 0; k < 11; ++k) {
            for (int i = 0; i < st.counts[k]; ++i) {
                HaarFeature f;
                f.kind = k + 1;
                int nrect = f.kind == 5 ? 3 : 2;
                const uint32_t* fw;
                // Two rectangles, or three for kind 5, are followed by the offset word and the
                // scale, so a feature takes 4 or 5 words.
                if (!rd.take(size_t(nrect + 2), &fw)) return out;
                // One byte each for x, y, w and h from the low end: 0x040E0703 is {3, 7, 14, 4}.
                for (int r = 0; r < nrect; ++r)
                    f.r[r] = {int(fw[r] & 255), int(fw[r] >> 8 & 255), int(fw[r] >> 16 & 255), int(fw[r] >> 24)};
                f.offset_word = int32_t(fw[nrect]);
                f.scale = int32_t(fw[nrect + 1]);
                st.features.push_back(f);
            }
        }
        // Own LUTs (kinds 1 and 5) first, then the others (absent when mirrored).
        for (int pass = 0; pass < (mirrored ? 1 : 2); ++pass) {
            for (auto& f : st.features) {
                bool own = f.kind == 1 || f.kind == 5;
                // A mirrored table gets only pass 0, so its other kinds keep a null lut and a
                // caller must look in the partner table.
                if (own != (pass == 0)) continue;
                if (!rd.take(kLutBins / 2, &f.lut)) return out;
            }
        }
        out.stages.push_back(std::move(st));
    }
    out.walked_bytes = rd.bytes();
    out.ok = out.walked_bytes == out.size;
    return out;
}

inline SparseTable walk_sparse(const uint32_t* t, bool mirrored) {
    SparseTable out;
    WordReader rd(t);
    const uint32_t* head;
    if (!rd.take(4, &head)) return out;
    out.size = head[0];
    out.stage_num = int32_t(head[1]);
    out.win_w = int32_t(head[2]);
    out.win_h = int32_t(head[3]);
    if (out.size % 4 != 0 || out.stage_num < 1 || out.stage_num > 1000) return out;
    for (int s = 0; s < out.stage_num; ++s) {
        SparseStage st;
        const uint32_t* w;
        // Here the threshold comes second, before the four kind counts, unlike the Haar stage
        // where it comes last.
        if (!rd.take(6, &w)) return out;
        int n = int32_t(w[0]), sum = 0;
        st.threshold = int32_t(w[1]);
        for (int k = 0; k < 4; ++k) sum += st.counts[k] = int32_t(w[2 + k]);
        if (n < 1 || sum != n) return out;
        for (int k = 0; k < 4; ++k) {
            for (int i = 0; i < st.counts[k]; ++i) {
                SparseFeature f;
                f.kind = k + 1;
                const uint32_t* pw;
                if (!rd.take(size_t(f.kind), &pw)) return out;
                // Kind k takes k words of two points, low half first, so for kind 2 the first word
                // holds both added points.
                for (int j = 0; j < f.kind; ++j) {
                    f.points.push_back(uint16_t(pw[j]));
                    f.points.push_back(uint16_t(pw[j] >> 16));
                }
                st.features.push_back(std::move(f));
            }
        }
        // All offset and scale pairs of the stage come before its first LUT, hence two loops. A
        // stage with one kind-1 feature takes 6 + 1 + 2 + 24 = 33 words, or 7 when mirrored.
        if (!mirrored) {
            for (auto& f : st.features) {
                const uint32_t* pair;
                if (!rd.take(2, &pair)) return out;
                f.offset = int32_t(pair[0]);
                f.scale = int32_t(pair[1]);
            }
            for (auto& f : st.features)
                if (!rd.take(kLutBins / 2, &f.lut)) return out;
        }
        out.stages.push_back(std::move(st));
    }
    out.walked_bytes = rd.bytes();
    out.ok = out.walked_bytes == out.size;
    return out;
}

// Five bits of column, five of row, the level above: 1158 is column 6, row 4, level 1. The level
// is not masked to 0 to 3, so callers must check it.
inline int point_x(uint16_t p) { return p & 31; }
inline int point_y(uint16_t p) { return p >> 5 & 31; }
inline int point_level(uint16_t p) { return p >> 10; }

}  // namespace zvt_test

#endif
