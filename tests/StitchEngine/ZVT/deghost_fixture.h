// Pictures, masks and an engine context for the de-ghosting blend tests.
#ifndef ZVT_TESTS_STITCHENGINE_ZVT_DEGHOST_FIXTURE_H
#define ZVT_TESTS_STITCHENGINE_ZVT_DEGHOST_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/deghost_internal.h"
#include "StitchEngine/ZVT/drml_context.h"
#include "zvt_compositing.h"

namespace dbm_test {

// An image with its own planes.
struct Picture {
    QimrImage im{};
    std::vector<uint8_t> planes[3];
    Picture(uint32_t format, int32_t w, int32_t h) {
        im.u32PixelFormat = format;
        im.i32Width = w;
        im.i32Height = h;
        const bool packed = format == QIMR_PAF_YUYV || format == QIMR_PAF_YVYU;
        im.pi32Pitch[0] = packed ? 2 * w : w;
        planes[0].assign(size_t(im.pi32Pitch[0]) * h, 0);
        if (format == QIMR_PAF_I420) {
            for (int p = 1; p < 3; ++p) {
                // Chroma sizes round up so an odd last column or row has a sample: width 5 gives 3
                // bytes here and 6 in the interleaved plane below.
                im.pi32Pitch[p] = (w + 1) / 2;
                planes[p].assign(size_t(im.pi32Pitch[p]) * ((h + 1) / 2), 0);
            }
        } else if (format == QIMR_PAF_NV12 || format == QIMR_PAF_NV21) {
            im.pi32Pitch[1] = (w + 1) / 2 * 2;
            planes[1].assign(size_t(im.pi32Pitch[1]) * ((h + 1) / 2), 0);
        }
        // Set only after the planes have their final size, since resizing a vector could move its
        // data.
        for (int p = 0; p < 3; ++p) im.ppu8Plane[p] = planes[p].empty() ? nullptr : planes[p].data();
    }
    // im points into this object's planes, so a copy would point at the original's memory.
    Picture(const Picture&) = delete;
    uint8_t& y(int32_t x, int32_t yy) {
        const bool packed = im.u32PixelFormat == QIMR_PAF_YUYV || im.u32PixelFormat == QIMR_PAF_YVYU;
        return planes[0][size_t(yy) * im.pi32Pitch[0] + (packed ? 2 * x : x)];
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> all;
        for (const auto& p : planes) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

struct Mask {
    MMBitMask m{};
    std::vector<uint8_t> bits;
    Mask(int32_t w, int32_t h, bool set) {
        m.i32Width = w;
        m.i32Height = h;
        // Rows are padded to whole 32-bit words: width 32 takes 4 bytes, 33 takes 8.
        m.i32Pitch = (w + 31) / 32 * 4;
        m.i32Size = m.i32Pitch * h;
        // Filling with 0xFF sets the padding bits past the width as well.
        bits.assign(size_t(m.i32Size), set ? 0xFF : 0);
        m.pu8Bits = bits.data();
    }
    Mask(const Mask&) = delete;
    // The pixel calls take the row before the column, the reverse of this wrapper.
    void set(int32_t x, int32_t y, bool v) { YRN_MMSetPixel(&m, y, x, v ? 1 : 0); }
    bool get(int32_t x, int32_t y) const { return YRN_MMGetPixel(&m, y, x) != 0; }
};

// An engine context over the C heap (pool null) or a caller's pool.
struct Engine {
    DRML_Context ctx{};
    std::vector<DRML_FrameRecord> records;
    std::vector<int32_t> progress;
    int32_t answer = 0;
    int32_t answerAt = -1;  // answer from this call on (0-based), -1 never
    explicit Engine(uint32_t format, PoolHeader* pool = nullptr) : records(DRML_MAX_CAPTURES) {
        ctx.u32PixelFormat = format;
        ctx.pEnginePool = pool;
        ctx.pRecords = records.data();
        // Gives each record a different value.
        for (int i = 0; i < DRML_MAX_CAPTURES; ++i) records[i].fTheta = i;
    }
    void track() {
        // The callback gets this address back, so the Engine must stay where it is while the
        // context is in use.
        ctx.pUserData = this;
        ctx.fnProgress = [](int32_t p, void* u) -> int32_t {
            Engine* e = static_cast<Engine*>(u);
            e->progress.push_back(p);
            // The call is recorded before the test, so answerAt = 2 answers 0 twice and gives
            // answer from the third call on.
            return (e->answerAt >= 0 && int32_t(e->progress.size()) > e->answerAt) ? e->answer : 0;
        };
    }
};

// A de-ghost context set up for direct calls of the stages over a W x H map (no transposition).
inline void setup_ctx(DBMDeghostBlendCtx* c, Engine& e, Picture& a, Mask& ma, Picture& b, Mask& mb, int32_t dst,
                      int32_t W, int32_t H, int32_t horz = 1) {
    YRN_DBMCreateDeghostBlend(c, &e.ctx, &a.im, &ma.m, &b.im, &mb.m, dst);
    // Set after the create call so that the values chosen by the test stand.
    c->bHorzSweep = horz;
    c->i32MapWidth = W;
    c->i32MapHeight = H;
    // The overlap is in image coordinates. With horz 0 the map is transposed, so a 37 by 23 map
    // covers 23 columns and 37 rows of the image.
    c->rcOverlapA = QimrRect{0, 0, horz ? W : H, horz ? H : W};
    c->rcOverlapB = c->rcOverlapA;
}

// A path with one column per row first..last.
inline std::vector<uint16_t> make_path(int32_t H, int32_t first, const std::vector<uint16_t>& cols) {
    // Layout: the number of columns plus 2, the last row, then the columns from the last row back
    // to the first. H = 4, first = 1 and columns {12, 13} give {4, 2, 13, 12, 0, 0}. There must be
    // no more than H columns, or the writes run past the vector.
    std::vector<uint16_t> p(size_t(H) + 2, 0);
    const int32_t last = first + int32_t(cols.size()) - 1;
    p[0] = uint16_t(cols.size() + 2);
    p[1] = uint16_t(last);
    for (size_t r = 0; r < cols.size(); ++r) p[2 + (last - (first + int32_t(r)))] = cols[r];
    return p;
}

// Seam column of map row y of the context's path.
inline int32_t col(const DBMDeghostBlendCtx* c, int32_t y) { return dbm_path_col(c->pu16SeamPath, y); }

}  // namespace dbm_test

#endif
