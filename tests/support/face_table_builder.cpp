// Test-side writer of face-detector model tables; see face_table_builder.h.
#include "support/face_table_builder.h"

#include <algorithm>
#include <cstring>

namespace zvt_test {

namespace {

// The cast keeps the two's complement bits, so negative thresholds and offsets survive.
void put(std::vector<uint32_t>& out, int32_t v) { out.push_back(uint32_t(v)); }

// x sits in the lowest byte: the rectangle 1, 2, 3, 4 becomes 0x04030201.
uint32_t rect_word(const qzLUTHidRect& r) {
    return uint32_t(r.x) | uint32_t(r.y) << 8 | uint32_t(r.width) << 16 | uint32_t(r.height) << 24;
}

// Packs two bins into a word, the even one in the low half. Going through uint16_t stops a
// negative bin from spreading its sign over its neighbour: -1 and 2 give 0x0002FFFF.
void put_lut(std::vector<uint32_t>& out, const Lut& lut) {
    for (int32_t i = 0; i < QZ_LUT_BINS; i += 2) out.push_back(uint32_t(uint16_t(lut[size_t(i)])) |
                                                                uint32_t(uint16_t(lut[size_t(i + 1)])) << 16);
}

// Both ends are included and lo must not exceed hi. The standard fixes the numbers of mt19937 but
// not how the distribution uses them, so one seed can give other values with another standard
// library.
int32_t uniform(std::mt19937& rng, int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

qzLUTHidRect R(int32_t x, int32_t y, int32_t w, int32_t h) {
    return qzLUTHidRect{uint8_t(x), uint8_t(y), uint8_t(w), uint8_t(h)};
}

Lut random_lut(std::mt19937& rng) {
    Lut l{};
    for (auto& v : l) v = int16_t(uniform(rng, -3000, 3000));
    return l;
}

// Mirrored kinds 1 and 5 see the negated value: O' = 47 * 2^35 / scale - O maps bin b to 47 - b.
int32_t mirrored_offset_word(int32_t word, int32_t scale) {
    // The word holds 8192 - O, so O is recovered first and wrapped again at the end. With scale
    // 4096 the span is 47 * 2^23 = 394264576, and O = 200000000 becomes 194264576. Mirroring twice
    // restores the word.
    const int64_t o = 8192 - int64_t(word);
    const int64_t k = (int64_t(47) << 35) / scale;
    return int32_t(8192 - (k - o));
}

}  // namespace

// The table stores how many features of each kind a stage has, not the kind of each feature, so
// position alone tells them apart. The sort is stable to keep features of one kind in the caller's
// order; code that compares feature by feature needs this same order.
std::vector<HaarStage> haar_in_table_order(const std::vector<HaarStage>& stages) {
    std::vector<HaarStage> out = stages;
    for (auto& s : out)
        std::stable_sort(s.features.begin(), s.features.end(),
                         [](const HaarFeature& a, const HaarFeature& b) { return a.kind < b.kind; });
    return out;
}

std::vector<SparseStage> sparse_in_table_order(const std::vector<SparseStage>& stages) {
    std::vector<SparseStage> out = stages;
    for (auto& s : out)
        std::stable_sort(s.features.begin(), s.features.end(),
                         [](const SparseFeature& a, const SparseFeature& b) { return a.kind < b.kind; });
    return out;
}

std::vector<uint32_t> build_haar_table(const std::vector<HaarStage>& in, bool mirrored) {
    const auto stages = haar_in_table_order(in);
    std::vector<uint32_t> out;
    // Place for the table's size, filled in once everything is written.
    put(out, 0);
    put(out, int32_t(stages.size()));
    put(out, 20);
    put(out, 20);
    for (const auto& s : stages) {
        int32_t counts[QZ_LUT_KINDS] = {};
        // Kinds count from 1. One outside 1 to QZ_LUT_KINDS would write beyond the array.
        for (const auto& f : s.features) counts[f.kind - 1]++;
        put(out, int32_t(s.features.size()));
        for (int32_t c : counts) put(out, c);
        put(out, s.threshold);
        for (const auto& f : s.features) {
            out.push_back(rect_word(f.rect[0]));
            out.push_back(rect_word(f.rect[1]));
            // Only kind 5 has a third rectangle, so its record takes five words and the others
            // four.
            if (f.kind == 5) out.push_back(rect_word(f.rect[2]));
            put(out, f.lut_word);
            put(out, f.lut_scale);
        }
        // The bins follow all records of the stage in three groups: kind 1, kind 5, then the rest
        // in kind order.
        for (const auto& f : s.features)
            if (f.kind == 1) put_lut(out, f.lut);
        for (const auto& f : s.features)
            if (f.kind == 5) put_lut(out, f.lut);
        // mirror_haar changes the bins of kinds 1 and 5 only. The others would repeat the upright
        // table, so a mirrored table leaves them out.
        if (!mirrored)
            for (const auto& f : s.features)
                if (f.kind != 1 && f.kind != 5) put_lut(out, f.lut);
    }
    // In bytes, this word included: a table without stages has four words and says 16.
    out[0] = uint32_t(out.size() * 4);
    return out;
}

std::vector<uint32_t> build_sparse_table(const std::vector<SparseStage>& in, bool mirrored) {
    const auto stages = sparse_in_table_order(in);
    std::vector<uint32_t> out;
    put(out, 0);
    put(out, int32_t(stages.size()));
    put(out, 20);
    put(out, 20);
    for (const auto& s : stages) {
        int32_t counts[QZ_SPARSE_KINDS] = {};
        for (const auto& f : s.features) counts[f.kind - 1]++;
        put(out, int32_t(s.features.size()));
        // Here the threshold comes before the counts by kind; the Haar table has it after them.
        put(out, s.threshold);
        for (int32_t c : counts) put(out, c);
        // Two points share a word, the first in the low half. A feature therefore needs an even
        // number of points, as a last single one is not written.
        for (const auto& f : s.features)
            for (size_t i = 0; i + 1 < f.points.size(); i += 2)
                out.push_back(uint32_t(f.points[i]) | uint32_t(f.points[i + 1]) << 16);
        // mirror_sparse moves points and nothing else, so offsets, scales and bins are the same as
        // in the upright table and are left out of a mirrored one.
        if (mirrored) continue;
        for (const auto& f : s.features) {
            put(out, f.lut_offset);
            put(out, f.lut_scale);
        }
        for (const auto& f : s.features) put_lut(out, f.lut);
    }
    out[0] = uint32_t(out.size() * 4);
    return out;
}

std::vector<HaarStage> mirror_haar(const std::vector<HaarStage>& stages) {
    std::vector<HaarStage> out = stages;
    for (auto& s : out)
        for (auto& f : s.features) {
            // Reflects a box in the window of 20 columns: x 3 with width 4 covers columns 3 to 6
            // and lands on 13 to 16.
            auto flip = [](qzLUTHidRect& r) { r.x = uint8_t(20 - r.x - r.width); };
            if (f.kind == 1) {
                flip(f.rect[0]);
                f.rect[1].x = f.rect[0].x;  // the half stays on the left
            } else if (f.kind == 5) {
                // The two quarters stay top-left and bottom-right instead of moving to the other
                // diagonal. That swaps the marked and unmarked quarters, which negates the value.
                flip(f.rect[0]);
                f.rect[1].x = f.rect[0].x;
                f.rect[2].x = uint8_t(f.rect[0].x + f.rect[1].width);
            } else {
                flip(f.rect[0]);
                flip(f.rect[1]);
            }
            if (f.kind == 1 || f.kind == 5) {
                // Offset and bins must change together: the new offset sends the negated value to
                // bin 47 - b, and the reversed bins hold the old entry there.
                f.lut_word = mirrored_offset_word(f.lut_word, f.lut_scale);
                std::reverse(f.lut.begin(), f.lut.end());
            }
        }
    return out;
}

// Five bits each for x and y with the level above them, so x and y must stay below 32: x 4, y 2,
// level 1 gives 4 + 64 + 1024 = 1092.
uint16_t sparse_point(int32_t x, int32_t y, int32_t level) { return uint16_t(x | y << 5 | level << 10); }

std::vector<SparseStage> mirror_sparse(const std::vector<SparseStage>& stages) {
    std::vector<SparseStage> out = stages;
    for (auto& s : out)
        for (auto& f : s.features)
            for (auto& p : f.points) {
                // A point covers a cell of 1 << level columns, so the cell's width enters the
                // reflection: level 2 at x 3 moves to 20 - 4 - 3 = 13.
                const int32_t x = p & 31, y = (p >> 5) & 31, level = p >> 10;
                p = sparse_point(20 - (1 << level) - x, y, level);
            }
    return out;
}

HaarFeature random_haar_feature(std::mt19937& rng, int32_t kind) {
    HaarFeature f;
    f.kind = kind;
    // Cells from 1 to a size that keeps the feature inside pixels 1..18 of the window.
    auto cell = [&](int32_t parts) { return uniform(rng, 1, std::max(1, 17 / parts)); };
    // The highest origin is 19 - extent, which puts the last pixel on 18: an extent of 16 starts
    // at 1 to 3.
    auto origin = [&](int32_t extent) { return uniform(rng, 1, std::max(1, 19 - extent)); };
    switch (kind) {
        case 1: {
            const int32_t a = cell(2), h = uniform(rng, 1, 17);
            const int32_t x = origin(2 * a), y = origin(h);
            f.rect = {R(x, y, 2 * a, h), R(x, y, a, h), R(0, 0, 0, 0)};
            break;
        }
        case 2: {
            const int32_t a = cell(2), w = uniform(rng, 1, 17);
            const int32_t x = origin(w), y = origin(2 * a);
            f.rect = {R(x, y, w, 2 * a), R(x, y, w, a), R(0, 0, 0, 0)};
            break;
        }
        case 3: {
            const int32_t a = cell(3), h = uniform(rng, 1, 17);
            const int32_t x = origin(3 * a), y = origin(h);
            f.rect = {R(x, y, 3 * a, h), R(x + a, y, a, h), R(0, 0, 0, 0)};
            break;
        }
        case 4: {
            const int32_t a = cell(3), w = uniform(rng, 1, 17);
            const int32_t x = origin(w), y = origin(3 * a);
            f.rect = {R(x, y, w, 3 * a), R(x, y + a, w, a), R(0, 0, 0, 0)};
            break;
        }
        case 5: {
            const int32_t a = cell(2), b = cell(2);
            const int32_t x = origin(2 * a), y = origin(2 * b);
            f.rect = {R(x, y, 2 * a, 2 * b), R(x, y, a, b), R(x + a, y + b, a, b)};
            break;
        }
        case 6: {
            // Two boxes of equal size in one of five placements. In the first two the second box
            // is only at least one pixel away, so the boxes may overlap.
            const int32_t w = cell(2), h = cell(2);
            switch (uniform(rng, 0, 4)) {
                case 0: {  // same column, lower
                    const int32_t x = origin(w), y = uniform(rng, 1, 18 - 2 * h);
                    f.rect = {R(x, y, w, h), R(x, uniform(rng, y + 1, 18 - h + 1) , w, h), R(0, 0, 0, 0)};
                    break;
                }
                case 1: {  // same row
                    const int32_t y = origin(h), x = uniform(rng, 1, 18 - 2 * w);
                    f.rect = {R(x, y, w, h), R(uniform(rng, x + 1, 18 - w + 1), y, w, h), R(0, 0, 0, 0)};
                    break;
                }
                case 2: {  // half a height lower, beside
                    const int32_t x = uniform(rng, 1, 18 - 2 * w), y = uniform(rng, 1, 18 - h - (h >> 1));
                    f.rect = {R(x, y, w, h), R(x + w, y + (h >> 1), w, h), R(0, 0, 0, 0)};
                    // With a height of 1, half of it is 0 and the boxes would lie in the same row,
                    // which is the placement of case 1.
                    if ((h >> 1) == 0) f.rect[1].y = uint8_t(y + 1);
                    break;
                }
                case 3: {  // touching the bottom-right corner
                    const int32_t x = uniform(rng, 1, 19 - 2 * w), y = uniform(rng, 1, 19 - 2 * h);
                    f.rect = {R(x, y, w, h), R(x + w, y + h, w, h), R(0, 0, 0, 0)};
                    break;
                }
                default: {  // touching the bottom-left corner
                    const int32_t x = uniform(rng, 1 + w, 19 - w), y = uniform(rng, 1, 19 - 2 * h);
                    f.rect = {R(x, y, w, h), R(x - w, y + h, w, h), R(0, 0, 0, 0)};
                    break;
                }
            }
            break;
        }
        case 7: {
            int32_t w = cell(2), h = cell(2);
            // Equal sides would make the turned box the same shape as the first, a corner
            // placement that kind 6 already covers.
            if (w == h) w = w > 1 ? w - 1 : w + 1;
            // The second rectangle is h x w.
            if (uniform(rng, 0, 1)) {
                const int32_t x = uniform(rng, 1, 19 - w - h), y = uniform(rng, 1, 19 - h - w);
                f.rect = {R(x, y, w, h), R(x + w, y + h, h, w), R(0, 0, 0, 0)};
            } else {
                // Starting at 1 + h leaves room for the second box, which reaches h columns to the
                // left.
                const int32_t x = uniform(rng, 1 + h, 19 - w), y = uniform(rng, 1, 19 - h - w);
                f.rect = {R(x, y, w, h), R(x - h, y + h, h, w), R(0, 0, 0, 0)};
            }
            break;
        }
        case 8: {
            const int32_t a = cell(3), h = uniform(rng, 1, 17);
            const int32_t x = origin(3 * a), y = origin(h);
            // The marked part is one of the two outer thirds, where kind 3 marks the middle one.
            // Reflection turns one choice into the other.
            f.rect = {R(x, y, 3 * a, h), R(uniform(rng, 0, 1) ? x : x + 2 * a, y, a, h), R(0, 0, 0, 0)};
            break;
        }
        case 9: {
            const int32_t a = cell(3), w = uniform(rng, 1, 17);
            const int32_t x = origin(w), y = origin(3 * a);
            f.rect = {R(x, y, w, 3 * a), R(x, uniform(rng, 0, 1) ? y : y + 2 * a, w, a), R(0, 0, 0, 0)};
            break;
        }
        case 10: {
            const int32_t a = cell(4), h = uniform(rng, 1, 17);
            const int32_t x = origin(4 * a), y = origin(h);
            f.rect = {R(x, y, 4 * a, h), R(uniform(rng, 0, 1) ? x : x + 3 * a, y, a, h), R(0, 0, 0, 0)};
            break;
        }
        default: {
            const int32_t a = cell(4), w = uniform(rng, 1, 17);
            const int32_t x = origin(w), y = origin(4 * a);
            f.rect = {R(x, y, w, 4 * a), R(x, uniform(rng, 0, 1) ? y : y + 3 * a, w, a), R(0, 0, 0, 0)};
            break;
        }
    }
    const int32_t shift = uniform(rng, 10, 13);
    f.lut_scale = 1 << shift;
    // Centre the bins roughly: bin 24 at value 0.
    const int64_t centre = ((int64_t(47) << 35) / f.lut_scale) / 2;
    // Stored as 8192 - O, the form mirrored_offset_word expects. For shift 12 the centre is 47 *
    // 2^22 = 197132288, and the random part moves it by up to 2^22, half a bin.
    f.lut_word = int32_t(8192 - (centre + uniform(rng, -(1 << 22), 1 << 22)));
    f.lut = random_lut(rng);
    return f;
}

SparseFeature random_sparse_feature(std::mt19937& rng, int32_t kind) {
    SparseFeature f;
    f.kind = kind;
    // The kind is the number of point pairs, so kind 3 gets six points, which fill three table
    // words.
    for (int32_t i = 0; i < 2 * kind; ++i) {
        // Levels 0 to 3 give cells of 1, 2, 4 and 8 pixels; the bound 20 - s keeps a cell inside
        // the window, also after mirror_sparse.
        const int32_t level = uniform(rng, 0, 3), s = 1 << level;
        f.points.push_back(sparse_point(uniform(rng, 0, 20 - s), uniform(rng, 0, 20 - s), level));
    }
    f.lut_scale = 1 << uniform(rng, 10, 13);
    const int64_t centre = ((int64_t(47) << 35) / f.lut_scale) / 2;
    // The sparse table takes O itself, not 8192 - O as in the Haar records.
    f.lut_offset = int32_t(centre + uniform(rng, -(1 << 22), 1 << 22));
    f.lut = random_lut(rng);
    return f;
}

std::vector<HaarStage> random_haar_stages(std::mt19937& rng, int32_t stages, int32_t per_stage,
                                          const std::vector<int32_t>& kinds) {
    std::vector<HaarStage> out(static_cast<size_t>(stages));
    size_t next = 0;
    for (auto& s : out) {
        // next runs on across stages, so every kind gets its turn even when a stage is shorter
        // than the list: kinds 1, 5, 3 with two per stage give 1, 5, then 3, 1. The list must not
        // be empty.
        for (int32_t i = 0; i < per_stage; ++i) s.features.push_back(random_haar_feature(rng, kinds[next++ % kinds.size()]));
        s.threshold = uniform(rng, -4000, 4000);
    }
    return out;
}

std::vector<SparseStage> random_sparse_stages(std::mt19937& rng, int32_t stages, int32_t per_stage,
                                              const std::vector<int32_t>& kinds) {
    std::vector<SparseStage> out(static_cast<size_t>(stages));
    size_t next = 0;
    for (auto& s : out) {
        for (int32_t i = 0; i < per_stage; ++i)
            s.features.push_back(random_sparse_feature(rng, kinds[next++ % kinds.size()]));
        s.threshold = uniform(rng, -4000, 4000);
    }
    return out;
}

std::vector<uint8_t> turn_patch(const std::vector<uint8_t>& p, int32_t n, int32_t rotation) {
    std::vector<uint8_t> out(p.size());
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            int32_t tx = x, ty = y;
            // 2 is a quarter turn counter-clockwise, 3 clockwise and 4 a half turn; other values
            // copy the patch. For n 20 the top-left pixel goes to (0, 19), (19, 0) and (19, 19).
            switch (rotation) {
                case 2: tx = y; ty = n - 1 - x; break;
                case 3: tx = n - 1 - y; ty = x; break;
                case 4: tx = n - 1 - x; ty = n - 1 - y; break;
                default: break;
            }
            out[size_t(ty) * size_t(n) + size_t(tx)] = p[size_t(y) * size_t(n) + size_t(x)];
        }
    return out;
}

// Sends column x to n - 1 - x. For n 20 this is the same reflection that mirror_haar and
// mirror_sparse apply to features, so a mirrored feature on a mirrored patch covers the same
// pixels as the original pair.
std::vector<uint8_t> mirror_patch(const std::vector<uint8_t>& p, int32_t n) {
    std::vector<uint8_t> out(p.size());
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            out[size_t(y) * size_t(n) + size_t(n - 1 - x)] = p[size_t(y) * size_t(n) + size_t(x)];
    return out;
}

}  // namespace zvt_test
