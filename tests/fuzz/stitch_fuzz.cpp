// Stitch: one stitch-engine session per input through the public calls. YRN_Init with fuzzer
// parameters (C heap, or a caller block of a fuzzer size that ends where its allocation ends, so a
// write past it is seen), small frames of a scene offered with offsets that mostly follow a sweep,
// sometimes of another size, layout or with missing planes, YRN_Stitch (once or twice), YRN_Unit;
// calls with null handles and the path setters around them. Nothing may stay allocated.
#include "fuzz_support.h"
#include "platform/zvt_log.h"
#include "zvt_stitch_engine.h"

using namespace zvt_fuzz;

namespace {

// The scene: cells of `cell` pixels with values from the input, seen from (ox, oy).
struct Scene {
    uint8_t cells[256];
    int32_t cell = 6;
    uint8_t at(int32_t x, int32_t y) const {
        const int32_t cx = (x >= 0 ? x : x - cell + 1) / cell, cy = (y >= 0 ? y : y - cell + 1) / cell;
        return cells[uint32_t(cx * 31 + cy * 17) & 255];
    }
};

// A frame owning its pixels: NV21/NV12 (luma, interleaved chroma) or I420, pitches a little above
// the rows; other layouts get one plane of w bytes per row.
struct Frame {
    std::vector<uint8_t> planes[3];
    QimrImage img{};
    void build(Input& in, const Scene& s, uint32_t format, int32_t w, int32_t h, int32_t ox, int32_t oy) {
        img = QimrImage{};
        img.u32PixelFormat = format;
        img.i32Width = w;
        img.i32Height = h;
        const int32_t cw = std::max(w, 0), ch = std::max(h, 0);
        const int32_t extra = in.range(0, 3) * 2;
        const int32_t p0 = cw + extra;
        planes[0].assign(size_t(p0) * size_t(ch) + 1, 0);
        for (int32_t y = 0; y < ch; ++y)
            for (int32_t x = 0; x < cw; ++x) planes[0][size_t(y) * p0 + x] = s.at(x + ox, y + oy);
        img.ppu8Plane[0] = planes[0].data();
        img.pi32Pitch[0] = p0;
        const int32_t rows = (ch + 1) / 2;
        if (format == QIMR_PAF_I420) {
            const int32_t p = (p0 + 1) / 2;
            for (int k = 1; k < 3; ++k) {
                planes[k].assign(size_t(p) * size_t(rows) + 1, uint8_t(0x80 + k));
                img.ppu8Plane[k] = planes[k].data();
                img.pi32Pitch[k] = p;
            }
        } else {
            planes[1].assign(size_t(p0) * size_t(rows) + 1, 0x80);
            in.fill(planes[1].data(), std::min<size_t>(planes[1].size(), 16));
            img.ppu8Plane[1] = planes[1].data();
            img.pi32Pitch[1] = p0;
        }
        // Now and then a plane is missing or its pitch is short.
        switch (in.range(0, 15)) {
            case 15: img.ppu8Plane[1] = nullptr; break;
            case 14: img.ppu8Plane[0] = nullptr; break;
            case 13: img.pi32Pitch[0] = cw / 2; break;
            default: break;
        }
    }
};

constexpr uint32_t kFormats[] = {QIMR_PAF_NV21, QIMR_PAF_NV21, QIMR_PAF_NV12, QIMR_PAF_I420, QIMR_PAF_YUYV,
                                 QIMR_PAF_GRAY, 0x999u};

void session(Input& in) {
    // The engine's parameters: mostly a plausible session, each one sometimes out of range.
    // (An exhausted input reads zeros: the plausible values.)
    const int32_t w = !in.flag() ? in.range(64, 128) & ~1 : in.range(-2, 170);
    const int32_t h = !in.flag() ? in.range(48, 96) & ~1 : in.range(-2, 130);
    const uint32_t format = in.pick(kFormats);
    const int32_t bVert = in.range(0, 3) == 3 ? in.range(-1, 2) : in.flag();
    const float angleH = !in.flag() ? in.real(30.0f, 90.0f) : in.real(-10.0f, 200.0f);
    const float angleV = !in.flag() ? in.real(20.0f, 70.0f) : in.real(-10.0f, 200.0f);
    const int32_t oneSided = in.flag();
    const int32_t maxImages = !in.flag() ? in.range(1, 8) : in.range(-2, 31);
    // A caller block whose last byte is the allocation's last byte.
    std::vector<uint8_t> block;
    int32_t blockSize = 0;
    const int kind = in.range(0, 3);
    if (kind == 1) {
        blockSize = in.range(1, 32 << 20);
        block.resize(size_t(blockSize));
    } else if (kind == 2) {
        blockSize = in.range(-4, 0);
        block.resize(16);
    }
    void* buffer = block.empty() ? nullptr : block.data();
    ZVT_FUZZ_TRACE("YRN_Init %dx%d fmt %x vert %d angles %.2f %.2f one-sided %d max %d block %d\n", w, h, format, bVert,
                   double(angleH), double(angleV), oneSided, maxImages, blockSize);
    YRN_Engine* e = reinterpret_cast<YRN_Engine*>(&block);  // must be overwritten
    const int32_t ri = YRN_Init(&e, buffer, blockSize, bVert, angleH, angleV, w, h, format, oneSided, maxImages);
    if (ri != MERR_NONE) {
        ZVT_FUZZ_CHECK(e == nullptr);
        return;
    }
    ZVT_FUZZ_CHECK(e != nullptr);

    Scene scene;
    in.fill(scene.cells, sizeof scene.cells);
    scene.cell = in.range(3, 12);
    // Offsets of a sweep: a step along the sweep with a little drift across it, now and then a
    // wild one.
    const int32_t along = bVert ? h : w;
    const int32_t step = std::max(1, along / in.range(2, 5));
    const int32_t sign = in.flag() ? 1 : -1;
    int32_t ox = 0, oy = 0;
    const int frames = 6 - in.range(0, 6);
    for (int k = 0; k < frames; ++k) {
        if (k > 0) {
            const int32_t s = sign * (step + in.range(-3, 3));
            const int32_t d = in.range(-2, 2);
            if (bVert) {
                oy += s;
                ox += d;
            } else {
                ox += s;
                oy += d;
            }
            if (in.range(0, 15) == 15) {
                ox = in.range(-4 * w, 4 * w);
                oy = in.range(-h, h);
            }
        }
        const bool same = in.range(0, 7) != 7;
        const uint32_t f = same ? format : in.pick(kFormats);
        const int32_t fw = same ? w : in.range(0, 170), fh = same ? h : in.range(0, 130);
        Frame fr;
        fr.build(in, scene, f, fw, fh, bVert ? 0 : -ox, bVert ? oy : -oy);
        ZVT_FUZZ_TRACE("YRN_AddImage %x %dx%d at (%d, %d)\n", f, fw, fh, ox, oy);
        YRN_AddImage(e, &fr.img, ox, oy);
        if (in.range(0, 15) == 15) YRN_AddImage(e, nullptr, ox, oy);
    }
    const int stitches = in.range(0, 2);
    for (int k = 0; k < stitches; ++k) {
        QimrImage* result = reinterpret_cast<QimrImage*>(&scene);
        const bool nullOut = in.range(0, 7) == 7;
        const int32_t rs = YRN_Stitch(e, nullOut ? nullptr : &result);
        ZVT_FUZZ_TRACE("YRN_Stitch: 0x%x\n", unsigned(rs));
        if (nullOut) continue;
        if (rs == MERR_NONE && result) {
            // The panorama's pixels are readable over its whole size.
            ZVT_FUZZ_CHECK(result->i32Width >= 0 && result->i32Height >= 0);
            if (result->i32Width > 0 && result->i32Height > 0 && result->ppu8Plane[0]) {
                uint32_t sum = 0;
                for (int32_t y = 0; y < result->i32Height; y += 7)
                    sum += result->ppu8Plane[0][ptrdiff_t(y) * result->pi32Pitch[0] + result->i32Width - 1];
                (void)sum;
            }
        } else if (rs != MERR_NONE) {
            ZVT_FUZZ_CHECK(result == nullptr || result != reinterpret_cast<QimrImage*>(&scene));
        }
        // Offered after the stitch: refused.
        if (in.range(0, 3) == 0) {
            Frame fr;
            fr.build(in, scene, format, w, h, 0, 0);
            YRN_AddImage(e, &fr.img, ox + step, oy);
        }
    }
    YRN_Unit(&e);
    ZVT_FUZZ_CHECK(e == nullptr);
    YRN_Unit(&e);
}

// The path setters and small calls: any string, then the defaults again.
void setters(Input& in) {
    char path[300];
    const size_t n = size_t(in.range(0, int32_t(sizeof path) - 1));
    for (size_t k = 0; k < n; ++k) path[k] = char(in.range(1, 255));
    path[n] = '\0';
    const int which = in.range(0, 3);
    if (which == 0) {
        const char* r = SetCurrTimeStamp_db(path);
        ZVT_FUZZ_CHECK(r == g_curr_path_db);
        ZVT_FUZZ_CHECK(std::strlen(g_curr_path_db) < sizeof g_curr_path_db);
        SetCurrTimeStamp_db("");
    } else if (which == 1) {
        const int32_t r = YRN_SetDumpLocations(in.flag() ? path : nullptr, in.flag() ? path : nullptr,
                                               in.flag() ? path : nullptr);
        ZVT_FUZZ_CHECK(r == MERR_NONE || n >= 256);
        ZVT_FUZZ_CHECK(YRN_SetDumpLocations(nullptr, nullptr, nullptr) == MERR_NONE);
    } else if (which == 2) {
        YRN_Version v;
        ZVT_FUZZ_CHECK(YRN_GetVersion(in.flag() ? &v : nullptr) == MERR_NONE);
        DefaultProgressCallback(in.range(-5, 105), nullptr);
    } else {
        QimrImage* out = nullptr;
        QimrImage img{};
        ZVT_FUZZ_CHECK(YRN_AddImage(nullptr, &img, 0, 0) == MERR_INVALID_PARAM);
        ZVT_FUZZ_CHECK(YRN_Stitch(nullptr, &out) != MERR_NONE);
        YRN_Unit(nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        // Every record is still formatted; none is written.
        if (!tracing()) zvt_log_set_sink([](int, const char*, const char*, void*) {}, nullptr);
        return true;
    }();
    (void)once;
    Input in(data, size);
    // Frame dumps write files: never here.
    g_bDumpImage = 0;
    if (in.range(0, 7) == 7) {
        setters(in);
    } else {
        session(in);
    }
    return 0;
}
