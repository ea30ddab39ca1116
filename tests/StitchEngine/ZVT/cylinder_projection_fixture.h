// Scene kit of the cylinder projection tests: an engine context, layout and frame record around one
// frame, source images of every format, caller blocks with guard bytes, and pixel readers.
#ifndef ZVT_TESTS_CYLINDER_PROJECTION_FIXTURE_H
#define ZVT_TESTS_CYLINDER_PROJECTION_FIXTURE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "StitchEngine/ZVT/cylinder_projection.h"
#include "StitchEngine/ZVT/drml_context.h"

namespace cyl_test {

// A source frame of one format; luma(x, y) and chroma are the caller's functions.
struct Frame {
    // The plane pointers in img point into this buffer. A move keeps them valid because the heap
    // block moves along, but a copied Frame would still point at the original's bytes.
    std::vector<uint8_t> bytes;
    QimrImage img{};
};

// Width and height should be even, since the chroma planes are sized by halving them. The chroma
// function takes the byte's position (0 or 1), not U or V, so for NV12 and NV21 the caller decides
// which of the two comes first.
template <typename LumaFn, typename ChromaFn>
Frame make_frame(uint32_t fmt, int32_t W, int32_t H, int32_t pad, LumaFn luma, ChromaFn chroma) {
    Frame fr;
    QimrImage& im = fr.img;
    im.u32PixelFormat = fmt;
    im.i32Width = W;
    im.i32Height = H;
    const bool packed = fmt == QIMR_PAF_YUYV || fmt == QIMR_PAF_YVYU;
    // The pitch is in bytes and includes the padding. With W = 8 and pad = 4, a packed row takes
    // 20 bytes, a planar luma row 12 and an I420 chroma row 8.
    const int32_t p0 = (packed ? 2 * W : W) + pad;
    const int32_t pu = W / 2 + pad;
    size_t total = size_t(p0) * H;
    if (fmt == QIMR_PAF_NV12 || fmt == QIMR_PAF_NV21) total += size_t(p0) * (H / 2);
    if (fmt == QIMR_PAF_I420) total += 2 * size_t(pu) * (H / 2);
    fr.bytes.assign(total + 16, 0);
    uint8_t* b = fr.bytes.data();
    im.ppu8Plane[0] = b;
    im.pi32Pitch[0] = p0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) b[size_t(y) * p0 + (packed ? 2 * x : x)] = luma(x, y);
    if (packed) {
        // Pair i of a row: chroma bytes 1 and 3 of its four bytes.
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) b[size_t(y) * p0 + 2 * x + 1] = chroma(x, y, x & 1);
    } else if (fmt == QIMR_PAF_I420) {
        im.ppu8Plane[1] = b + size_t(p0) * H;
        im.ppu8Plane[2] = im.ppu8Plane[1] + size_t(pu) * (H / 2);
        im.pi32Pitch[1] = im.pi32Pitch[2] = pu;
        for (int32_t y = 0; y < H / 2; ++y)
            for (int32_t x = 0; x < W / 2; ++x) {
                im.ppu8Plane[1][size_t(y) * pu + x] = chroma(2 * x, 2 * y, 0);
                im.ppu8Plane[2][size_t(y) * pu + x] = chroma(2 * x, 2 * y, 1);
            }
    } else {
        im.ppu8Plane[1] = b + size_t(p0) * H;
        im.pi32Pitch[1] = p0;
        for (int32_t y = 0; y < H / 2; ++y)
            for (int32_t x = 0; x < W / 2; ++x) {
                im.ppu8Plane[1][size_t(y) * p0 + 2 * x] = chroma(2 * x, 2 * y, 0);
                im.ppu8Plane[1][size_t(y) * p0 + 2 * x + 1] = chroma(2 * x, 2 * y, 1);
            }
    }
    return fr;
}

// Engine context, layout and record of frame k with full-width spans over its rectangle.
struct Scene {
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::unique_ptr<MLMLayoutCtx> layout = std::make_unique<MLMLayoutCtx>();
    std::unique_ptr<DRML_FrameRecord> rec = std::make_unique<DRML_FrameRecord>();
    std::vector<SRMScanRegion> regions = std::vector<SRMScanRegion>(DRML_MAX_CAPTURES);
    std::vector<SRMSpan> rows, cols;
    // The weight list in the context points straight at these arrays, so a scene has room for 32
    // add_weights calls.
    int32_t ids[32] = {};
    int16_t* maps[32] = {};
    int32_t norms[32] = {}, widths[32] = {}, heights[32] = {};
    int32_t k = 3;

    // The context keeps pointers to this object's own arrays, so a Scene must stay at its address
    // once built; moving it would leave the weight list pointing into the old object.
    Scene(double focal, double radius) {
        ctx->fFocalLength = focal;
        layout->fRadius = radius;
        layout->i32LevelShift = 0;
        layout->pScanRegions = regions.data();
        layout->pContext = ctx.get();
        ctx->pLayout = layout.get();
        ProjectWeightsList& l = ctx->projectWeights;
        l.pi32Ids = ids;
        l.ppi16Maps = maps;
        l.pi32Norms = norms;
        l.pi32Widths = widths;
        l.pi32Heights = heights;
        set_identity();
    }
    void set_identity() {
        const int32_t id[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
        std::memcpy(rec->ai32FixedRotation, id, sizeof id);
        std::memcpy(rec->ai32FixedForegroundRotation, id, sizeof id);
    }
    // The Q12 conversion cuts toward zero for both signs: 0.70711 becomes 2896 and -0.70711
    // becomes -2896.
    void set_rotation(const double m[9], int32_t* out) {
        for (int i = 0; i < 9; ++i) out[i] = int32_t(std::trunc(m[i] * 4096.0));
    }
    // Full spans: every line of the rectangle from its first to its last pixel.
    void set_rect(QimrRect rc) {
        // Spans hold panorama coordinates with an inclusive end, hence the minus one: a rectangle
        // from left 4 to right 12 gives {4, 11} for each row.
        rows.assign(size_t(rc.bottom - rc.top), SRMSpan{rc.left, rc.right - 1});
        cols.assign(size_t(rc.right - rc.left), SRMSpan{rc.top, rc.bottom - 1});
        // The span pointers are taken after both assign calls, because assign may reallocate.
        // Entry k receives them, so a change of k must come before this call.
        SRMScanRegion& r = regions[size_t(k)];
        r.rcRect = rc;
        r.pRowSpans = rows.data();
        r.pColSpans = cols.data();
    }
    QimrRect rect() const { return regions[size_t(k)].rcRect; }
    // The map is kept by pointer, so the caller's buffer has to outlive the renders that use it.
    void add_weights(int32_t id, int16_t* map, int32_t w, int32_t h, int32_t norm) {
        ProjectWeightsList& l = ctx->projectWeights;
        const int32_t i = l.i32Count++;
        ids[i] = id;
        maps[i] = map;
        widths[i] = w;
        heights[i] = h;
        norms[i] = norm;
    }
};

// A caller block for the ForMT operations with guard bytes behind it.
struct Block {
    static constexpr size_t kGuard = 64;
    std::vector<uint64_t> storage;
    size_t size = 0;
    explicit Block(const QimrRect& rc, uint32_t fmt, bool horz) {
        size = size_t(SBMImageAndMaskBlockSize(&rc, fmt, horz ? 1 : 0));
        if (size == 0) size = 4096;
        // Words of 64 bits give the block 8-byte alignment. The count rounds up: size 100 plus 64
        // guard bytes needs 164 bytes and gets 21 words, or 168.
        storage.assign((size + kGuard + 7) / 8, 0xA5A5A5A5A5A5A5A5ull);
    }
    SBMImageAndMaskBlock* get() { return reinterpret_cast<SBMImageAndMaskBlock*>(storage.data()); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(storage.data()); }
    bool guard_intact() const {
        for (size_t i = size; i < size + kGuard; ++i)
            if (bytes()[i] != 0xA5) return false;
        return true;
    }
};

// What a render produced, read back pixel by pixel.
struct Out {
    const QimrImage* img = nullptr;
    const MMBitMask* mask = nullptr;
    // Mask bits run from the lowest bit up: pixel 10 of a row is bit 2 of byte 1.
    bool covered(int32_t dx, int32_t dy) const {
        return (mask->pu8Bits[ptrdiff_t(dy) * mask->i32Pitch + (dx >> 3)] >> (dx & 7)) & 1;
    }
    uint8_t luma(int32_t dx, int32_t dy) const {
        const bool packed = img->u32PixelFormat == QIMR_PAF_YUYV || img->u32PixelFormat == QIMR_PAF_YVYU;
        return img->ppu8Plane[0][ptrdiff_t(dy) * img->pi32Pitch[0] + (packed ? 2 * dx : dx)];
    }
    // Chroma byte c (0, 1) of the pixel's slot.
    uint8_t chroma(int32_t dx, int32_t dy, int c) const {
        switch (img->u32PixelFormat) {
            case QIMR_PAF_NV12:
            case QIMR_PAF_NV21:
                // The interleaved chroma row is found with the luma pitch, so the image must use
                // one pitch for both planes. Pixel (5, 3) reads row 1, bytes 4 and 5.
                return img->ppu8Plane[1][ptrdiff_t(dy >> 1) * img->pi32Pitch[0] + (dx & ~1) + c];
            case QIMR_PAF_I420:
                return img->ppu8Plane[1 + c][ptrdiff_t(dy >> 1) * img->pi32Pitch[1] + (dx >> 1)];
            // Packed formats ignore c and return the pixel's own chroma byte, so an even pixel
            // gives the first byte of its pair and an odd one the second.
            default: return img->ppu8Plane[0][ptrdiff_t(dy) * img->pi32Pitch[0] + 2 * dx + 1];
        }
    }
};

}  // namespace cyl_test

#endif
