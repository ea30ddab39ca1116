// Image descriptors and copies: create, wrap and narrow images of every format code, fill them,
// copy, crop, flip, repack and merge between them. Copies of one format into a destination of
// the copy's size must write the whole luma of it.
#include "fuzz_support.h"

using namespace zvt_fuzz;

namespace {

Heap& heap() {
    static Heap h(4u << 20);
    return h;
}

void copies(Input& in, MMemMgr mgr) {
    const uint32_t f = in.pick(kAllFormats);
    Image a, b;
    a.build_sized(in, mgr, f);
    // Half the inputs force equal formats, which case 2 needs before it can check anything.
    b.build_sized(in, mgr, in.flag() ? f : in.pick(kAllFormats));
    if (!a.ok || !b.ok) return;
    if (in.flag()) a.narrow(in);
    if (in.flag()) b.narrow(in);
    const uint8_t colour[3] = {in.u8(), in.u8(), in.u8()};
    // Without reaching out, the edges stay within 0 to the image size. A rectangle may still be
    // empty, as when left is drawn equal to the width.
    QimrRect ra = rect_in(in, a.img.i32Width, a.img.i32Height, false);
    QimrRect rb = rect_in(in, b.img.i32Width, b.img.i32Height, false);
    const int op = in.range(0, 7);
    ZVT_FUZZ_TRACE("rects %d %d %d %d / %d %d %d %d\n", ra.left, ra.top, ra.right, ra.bottom, rb.left, rb.top, rb.right,
                   rb.bottom);
    ZVT_FUZZ_TRACE("op %d: a %x %dx%d pitch %d, b %x %dx%d pitch %d\n", op, a.img.u32PixelFormat, a.img.i32Width,
                   a.img.i32Height, a.img.pi32Pitch[0], b.img.u32PixelFormat, b.img.i32Width, b.img.i32Height,
                   b.img.pi32Pitch[0]);
    switch (op) {
        case 0: MPL_InitializeColor(&b.img, in.flag() ? &rb : nullptr, colour, mgr); break;
        case 1: {
            // One flag governs both rectangles, so a copy is either whole to whole or rectangle to
            // rectangle. The two rectangles are drawn separately and may differ in size.
            const bool whole = in.flag();
            const uint32_t r = MPL_ScanMatrixToMatrix(&a.img, whole ? nullptr : &ra, &b.img,
                                                      whole ? nullptr : &rb, nullptr);
            (void)r;
            break;
        }
        case 2: {
            // Same format, same size, whole images: every luma byte of the destination is due.
            if (b.img.u32PixelFormat != a.img.u32PixelFormat) break;
            const PlaneShape s = shape_of(a.img.u32PixelFormat, a.img.i32Width, a.img.i32Height);
            // A second descriptor over b's pixels, cut to the common size: a of 20x10 and b of
            // 16x12 give 16x10. The pitches and plane pointers stay those of b.
            QimrImage d = b.img;
            d.i32Width = std::min(a.img.i32Width, b.img.i32Width);
            d.i32Height = std::min(a.img.i32Height, b.img.i32Height);
            const PlaneShape sd = shape_of(d.u32PixelFormat, d.i32Width, d.i32Height);
            // A format without a known shape has no region to check, and shape_of() counts the
            // rows of SP16UNIT in bands, not as plain image rows.
            if (s.planes == 0 || a.img.u32PixelFormat == QIMR_PAF_SP16UNIT) break;
            // Only plane 0 is painted and compared. If the copy is refused, both runs must be
            // refused alike.
            expect_written(d, 0, sd.rows[0], sd.bytes[0], [&] {
                return MPL_ScanMatrixToMatrix(&a.img, nullptr, &d, nullptr, nullptr) == MERR_NONE;
            });
            break;
        }
        case 3: {
            // Only the format is set beforehand. Planes found afterwards came from the call and go
            // back to the manager whatever it returned.
            QimrImage out{};
            out.u32PixelFormat = in.flag() ? a.img.u32PixelFormat : in.pick(kAllFormats);
            MPL_CropMatrix(&a.img, in.flag() ? &ra : nullptr, &out, mgr);
            if (out.ppu8Plane[0]) MPL_ReleasePixelBuffer(&out, mgr);
            break;
        }
        case 4: MPL_FilpMatrix(&b.img, in.flag() ? &rb : nullptr, uint32_t(in.range(0, 3)), mgr); break;
        case 5: {
            const PlaneShape s = shape_of(a.img.u32PixelFormat, a.img.i32Width, a.img.i32Height);
            size_t bytes = 0;
            // The buffer is the exact sum of the tightly packed planes, so a write past it shows.
            // A 5x3 NV21 image needs 15 bytes of luma and 2 rows of 6 for chroma, 27 in all.
            for (int k = 0; k < s.planes; ++k) bytes += size_t(std::max(s.rows[k], 0)) * size_t(std::max(s.bytes[k], 0));
            std::vector<uint8_t> buffer(std::max<size_t>(bytes, 1));
            MPL_ContinuousMemory(&a.img, buffer.data());
            break;
        }
        case 6: {
            // Caller planes of pitch x height bytes each.
            const int32_t w = in.range(0, 64), h = in.range(0, 64);
            // The chroma pitch is at least w + 1, which leaves room for a row of pairs when the
            // width is odd: a width of 5 needs 6 bytes.
            const int32_t p0 = w + in.range(0, 5), p1 = w + 1 + in.range(0, 5);
            // Every plane gets full height, more than formats with halved chroma rows need, and at
            // least one byte even for an empty image.
            std::vector<uint8_t> d0(size_t(std::max(p0, 1)) * std::max(h, 1)), d1(size_t(std::max(p1, 1)) * std::max(h, 1)),
                d2(d1.size());
            in.fill(d0.data(), std::min<size_t>(d0.size(), 32));
            QimrImage m{};
            m.u32PixelFormat = in.pick(kAllFormats);
            // A block the call allocated stays with the image, success or not.
            MPL_MergeRawdata(&m, d0.data(), d1.data(), d2.data(), w, h, p0, p1, 0, in.flag(), mgr);
            if (m.ppu8Plane[0]) MPL_ReleasePixelBuffer(&m, mgr);
            break;
        }
        default: {
            int32_t size = 0;
            MPL_GetPixelBufferSize(&a.img, &size);
            uint32_t fmt = 0;
            uint8_t* planes[4] = {};
            int32_t w = 0, h = 0, pitches[4] = {};
            MPL_GetMatrixParameter(&a.img, &fmt, planes, &w, &h, pitches);
            // The offsets are limited by the whole size, so they must be applied to whole and not
            // to a narrowed img. Working on a copy leaves a's own pointers alone. Clearing the low
            // bit keeps the offsets even: 63 becomes 62, and an empty image gives 0.
            QimrImage c = a.whole;
            MPL_ResetPixelStartPointer(&c, in.range(0, std::max(a.whole.i32Width - 1, 0)) & ~1,
                                       in.range(0, std::max(a.whole.i32Height - 1, 0)) & ~1);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const int steps = 1 + in.range(0, 3);
    // Each step builds and drops its own images on the same heap, so later steps meet whatever
    // free-list state the earlier ones left. An empty input runs no step.
    for (int s = 0; s < steps && in.left(); ++s) copies(in, heap().mgr());
    // One check covers all the steps, because nothing is meant to outlive copies().
    heap().check_restored();
    return 0;
}
