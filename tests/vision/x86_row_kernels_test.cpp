// The x86 vector row kernels (SSE2, and SSSE3 / AVX2 where this processor has them) against their
// plain references: every width from 1 to 70 around the 8-, 16- and 32-wide steps, the resizers'
// large source widths, runs of 0 and 255, and the plane members at odd heights. The cases that go
// through the dispatching kernels (VectorRowKernels) run on every build, so under ARM they check
// the NEON forms; X86RowKernels checks each x86 form on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/guarded_buffer.h"
#include "support/test_images.h"
#include "vision/resize_bilinear_rows.h"
#include "vision/rgb_to_yuv_rows.h"
#include "vision/yuv_layout_rows.h"
#include "vision/yuv_to_rgb_rows.h"
#include "zvt_vision.h"

namespace {

constexpr int32_t kMaxWidth = 70;

// Seeded bytes with alternating runs of 0 and 255 every `period` bytes: the extremes drive every
// difference, sum and clamp of the kernels to its end.
std::vector<uint8_t> bytes_with_runs(size_t n, uint32_t seed, size_t period = 11) {
    std::vector<uint8_t> v = zvt_test::random_bytes(n, seed);
    for (size_t i = 0; i < n; ++i)
        if ((i / period) % 3 == 1) v[i] = (i / (3 * period)) % 2 ? 255 : 0;
    return v;
}

// ---- Bilinear resizers ---------------------------------------------------------------------

TEST(VectorRowKernels, GreyHorizontalPassMatchesThePlainReference) {
    uint32_t seed = 5100;
    for (int32_t srcW : {2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 1080, 1920, 1921}) {
        const std::vector<uint8_t> src = bytes_with_runs(size_t(srcW), seed++, 5);
        for (int32_t dstW = 1; dstW <= kMaxWidth; ++dstW) {
            SCOPED_TRACE(::testing::Message() << srcW << " -> " << dstW);
            std::vector<uint16_t> cols(2 * size_t(dstW));
            zvt::resize::build_columns(cols.data(), srcW, dstW);
            // One guard entry behind the row: nothing is written past dstW.
            std::vector<uint16_t> got(size_t(dstW) + 1, 0xBEEF), want = got;
            zvt::resize::interpolate_row<1, 1>(src.data(), cols.data(), dstW, got.data());
            zvt::resize::interpolate_row_c<1, 1>(src.data(), cols.data(), dstW, want.data());
            ASSERT_EQ(got, want);
        }
    }
}

// The grey horizontal pass of a whole resize (on x86 the columns of a width divided exactly take
// byte shuffles): source widths k * dstW for steps 1 to 9 and their neighbours, every row ending at
// an inaccessible page, against the plain reference.
TEST(VectorRowKernels, GreyRowsOfWholeStepsMatchThePlainReference) {
    uint32_t seed = 5150;
    for (int32_t dstW = 1; dstW <= kMaxWidth; ++dstW) {
        for (int32_t k = 1; k <= 9; ++k) {
            for (int32_t extra : {-1, 0, 1}) {
                const int32_t srcW = k * dstW + extra;
                if (srcW < 2 || srcW > 32767) continue;
                SCOPED_TRACE(::testing::Message() << srcW << " -> " << dstW);
                zvt_test::GuardedBuffer<uint8_t> src(bytes_with_runs(size_t(srcW), seed++, 5));
                std::vector<uint16_t> cols(2 * size_t(dstW));
                zvt::resize::build_columns(cols.data(), srcW, dstW);
                std::vector<uint16_t> got(size_t(dstW) + 1, 0xBEEF), want = got;
                const zvt::resize::GreyRows grey(cols.data(), srcW, dstW);
                grey(src.data(), got.data());
                zvt::resize::interpolate_row_c<1, 1>(src.data(), cols.data(), dstW, want.data());
                ASSERT_EQ(got, want);
            }
        }
    }
}

// The grey horizontal pass at steps under two bytes (on x86 columns whose indices repeat every 16
// columns take byte shuffles of two loads): steps p / 16 and p / 8 of a 256-wide destination, as
// the unit image to the thumbnail, their neighbours and short rows, each row ending at an
// inaccessible page, against the plain reference.
TEST(VectorRowKernels, GreyRowsOfShortStepsMatchThePlainReference) {
    uint32_t seed = 5170;
    for (int32_t dstW : {16, 17, 31, 32, 33, 48, 70, 256}) {
        for (int32_t sixteenths : {16, 17, 20, 24, 28, 30, 31, 32}) {
            for (int32_t extra : {-1, 0, 1}) {
                const int32_t srcW = dstW * sixteenths / 16 + extra;
                if (srcW < 2) continue;
                SCOPED_TRACE(::testing::Message() << srcW << " -> " << dstW);
                zvt_test::GuardedBuffer<uint8_t> src(bytes_with_runs(size_t(srcW), seed++, 5));
                std::vector<uint16_t> cols(2 * size_t(dstW));
                zvt::resize::build_columns(cols.data(), srcW, dstW);
                std::vector<uint16_t> got(size_t(dstW) + 1, 0xBEEF), want = got;
                const zvt::resize::GreyRows grey(cols.data(), srcW, dstW);
                grey(src.data(), got.data());
                zvt::resize::interpolate_row_c<1, 1>(src.data(), cols.data(), dstW, want.data());
                ASSERT_EQ(got, want);
            }
        }
    }
}

// A destination row straight from its two source rows (the pass of sources at least twice as
// tall): every weight class and the sample-row shortcut, both rows ending at an inaccessible page,
// against interpolating each row with the plain reference and blending them.
TEST(VectorRowKernels, TwoRowsInOnePassMatchInterpolatingAndBlendingEachRow) {
    uint32_t seed = 5180;
    for (int32_t srcW : {2, 3, 9, 17, 33, 100, 1919, 1920}) {
        zvt_test::GuardedBuffer<uint8_t> a(bytes_with_runs(size_t(srcW), seed++, 5));
        zvt_test::GuardedBuffer<uint8_t> b(bytes_with_runs(size_t(srcW), seed++, 3));
        for (int32_t dstW = 1; dstW <= kMaxWidth; ++dstW) {
            std::vector<uint16_t> cols(2 * size_t(dstW));
            zvt::resize::build_columns(cols.data(), srcW, dstW);
            std::vector<uint16_t> ra(static_cast<size_t>(dstW)), rb(static_cast<size_t>(dstW));
            zvt::resize::interpolate_row_c<1, 1>(a.data(), cols.data(), dstW, ra.data());
            zvt::resize::interpolate_row_c<1, 1>(b.data(), cols.data(), dstW, rb.data());
            for (int32_t wy : {0, 1, 2, 64, 127, 128, 255, 256}) {
                SCOPED_TRACE(::testing::Message() << srcW << " -> " << dstW << " weight " << wy);
                std::vector<uint8_t> got(size_t(dstW) + 1, 0x3C), want = got;
                zvt::resize::blend_two_rows(a.data(), b.data(), cols.data(), dstW, wy, got.data());
                for (int32_t j = 0; j < dstW; ++j)
                    want[size_t(j)] = zvt::resize::blend_value(ra[size_t(j)], wy < 256 ? rb[size_t(j)] : ra[size_t(j)], wy);
                ASSERT_EQ(got, want);
            }
        }
    }
}

TEST(VectorRowKernels, ChromaPairGatherMatchesThePlainReference) {
    uint32_t seed = 5200;
    for (int32_t srcW : {2, 4, 16, 18, 34, 100, 1080, 1920}) {
        const std::vector<uint8_t> src = bytes_with_runs(size_t(srcW), seed++);
        for (int32_t dstW = 2; dstW <= 2 * kMaxWidth; dstW += 2) {
            SCOPED_TRACE(::testing::Message() << srcW << " -> " << dstW);
            std::vector<uint16_t> cols(2 * size_t(dstW)), list(size_t(dstW / 2));
            zvt::resize::build_columns(cols.data(), srcW, dstW);
            zvt::resize::build_chroma_list(list.data(), cols.data(), 2, dstW, [](int32_t i) { return i & ~1; });
            std::vector<uint8_t> got(size_t(dstW) + 1, 0xA5), want = got;
            zvt::resize::gather_pairs(src.data(), list.data(), dstW / 2, got.data());
            zvt::resize::gather_pairs_c(src.data(), list.data(), dstW / 2, want.data());
            ASSERT_EQ(got, want);
        }
    }
}

// 8.8 rows up to 65280 (255.0) against the truncating blend of every weight class: 0, 1, the
// middle, 255 and 256 (an exact source row).
TEST(VectorRowKernels, VerticalBlendMatchesThePlainFormula) {
    for (int32_t count = 1; count <= kMaxWidth; ++count) {
        const std::vector<uint8_t> ha = bytes_with_runs(size_t(count), uint32_t(5300 + count), 3);
        const std::vector<uint8_t> hb = bytes_with_runs(size_t(count), uint32_t(5400 + count), 4);
        const std::vector<uint8_t> lo = zvt_test::random_bytes(size_t(count), uint32_t(5500 + count));
        std::vector<uint16_t> a(static_cast<size_t>(count)), b(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            a[size_t(i)] = uint16_t(ha[size_t(i)] * 256 + (ha[size_t(i)] == 255 ? 0 : lo[size_t(i)]));
            b[size_t(i)] = uint16_t(hb[size_t(i)] * 256 + (hb[size_t(i)] == 255 ? 0 : lo[size_t(count - 1 - i)]));
        }
        for (int32_t wy : {0, 1, 127, 128, 255, 256}) {
            SCOPED_TRACE(::testing::Message() << "count " << count << " weight " << wy);
            std::vector<uint8_t> got(size_t(count) + 1, 0x3C), want = got;
            mcvResizeBlendRows(a.data(), b.data(), got.data(), count, wy);
            for (int32_t i = 0; i < count; ++i)
                want[size_t(i)] = zvt::resize::blend_value(a[size_t(i)], b[size_t(i)], wy);
            ASSERT_EQ(got, want);
        }
    }
}

// ---- NV21 / NV12 / I420 to 4-byte pixels ---------------------------------------------------

using zvt::yuv_rgb::Chroma;
using zvt::yuv_rgb::RgbOut;

template <RgbOut kOut, Chroma kCh> void check_rgb_rows(const char* what) {
    constexpr int kBpp = zvt::yuv_rgb::OutLayout<kOut>::kBpp;
    for (int32_t w = 1; w <= kMaxWidth; ++w) {
        SCOPED_TRACE(::testing::Message() << what << " width " << w);
        const std::vector<uint8_t> y0 = bytes_with_runs(size_t(w), uint32_t(5600 + w));
        const std::vector<uint8_t> y1 = bytes_with_runs(size_t(w), uint32_t(5700 + w), 7);
        const std::vector<uint8_t> c0 = bytes_with_runs(size_t(w) + 1, uint32_t(5800 + w), 5);
        const std::vector<uint8_t> c1 = bytes_with_runs(size_t(w) / 2 + 1, uint32_t(5900 + w), 3);
        const uint8_t* c1p = kCh == Chroma::kPlanar ? c1.data() : nullptr;
        std::vector<uint8_t> got0(size_t(w) * kBpp + 4, 1), got1 = got0, want0 = got0, want1 = got0;
        zvt::yuv_rgb::rgb_rows<kOut, kCh>(y0.data(), y1.data(), c0.data(), c1p, got0.data(), got1.data(), w,
                                          0x5A);
        zvt::yuv_rgb::rgb_row_c<kOut, kCh>(y0.data(), c0.data(), c1p, want0.data(), w, 0x5A);
        zvt::yuv_rgb::rgb_row_c<kOut, kCh>(y1.data(), c0.data(), c1p, want1.data(), w, 0x5A);
        ASSERT_EQ(got0, want0);
        ASSERT_EQ(got1, want1);
        std::vector<uint8_t> one(got0.size(), 2), oneWant = one;
        zvt::yuv_rgb::rgb_rows<kOut, kCh>(y0.data(), nullptr, c0.data(), c1p, one.data(), nullptr, w, 0xC3);
        zvt::yuv_rgb::rgb_row_c<kOut, kCh>(y0.data(), c0.data(), c1p, oneWant.data(), w, 0xC3);
        ASSERT_EQ(one, oneWant) << "one row";
    }
}

TEST(VectorRowKernels, FourByteRgbRowsMatchThePlainKernel) {
    check_rgb_rows<RgbOut::kBGRA, Chroma::kVU>("BGRA VU");
    check_rgb_rows<RgbOut::kBGRA, Chroma::kUV>("BGRA UV");
    check_rgb_rows<RgbOut::kBGRA, Chroma::kPlanar>("BGRA planar");
    check_rgb_rows<RgbOut::kRGBA, Chroma::kUV>("RGBA UV");
    check_rgb_rows<RgbOut::kRGBA, Chroma::kVU>("RGBA VU");
    check_rgb_rows<RgbOut::kRGBA, Chroma::kPlanar>("RGBA planar");
}

// A whole NV21 frame at odd heights: the last row is left as it was, every other pixel as the
// plain kernel gives it.
TEST(VectorRowKernels, Nv21ToRgbaFramesAtOddHeightsMatchThePlainKernel) {
    for (int32_t h : {3, 5, 7}) {
        for (int32_t w : {2, 17, 33, 48, 70}) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h);
            const int32_t ch = (h + 1) / 2;
            std::vector<uint8_t> src = bytes_with_runs(size_t(w) * (h + ch), uint32_t(6000 + w * h));
            QimrImage s{};
            s.u32PixelFormat = QIMR_PAF_NV21;
            s.i32Width = w;
            s.i32Height = h;
            s.ppu8Plane[0] = src.data();
            s.ppu8Plane[1] = src.data() + size_t(w) * h;
            s.pi32Pitch[0] = s.pi32Pitch[1] = w;
            std::vector<uint8_t> got(size_t(4) * w * h, 0x77), want = got;
            QimrImage d = zvt_test::wrap_plane(QIMR_PAF_RGBA8888, w, h, 4 * w, got.data());
            ASSERT_EQ(mcvColorNV21toRGBA8888u8(&s, &d, 0xE1), MCV_OK);
            for (int32_t r = 0; r + 1 < h; ++r)
                zvt::yuv_rgb::rgb_row_c<RgbOut::kBGRA, Chroma::kVU>(
                    src.data() + size_t(w) * r, s.ppu8Plane[1] + size_t(w) * (r / 2), nullptr,
                    want.data() + size_t(4) * w * r, w, 0xE1);
            ASSERT_EQ(got, want);
        }
    }
}

// ---- NV21 / NV12 chroma to planes ------------------------------------------------------------

TEST(VectorRowKernels, ChromaDeinterleaveMatchesThePlainKernel) {
    for (int32_t pairs = 1; pairs <= kMaxWidth; ++pairs) {
        SCOPED_TRACE(::testing::Message() << pairs << " pairs");
        const std::vector<uint8_t> s = bytes_with_runs(2 * size_t(pairs), uint32_t(6100 + pairs));
        for (bool vFirst : {true, false}) {
            std::vector<uint8_t> u(size_t(pairs) + 1, 9), v = u, wu = u, wv = u;
            if (vFirst) {
                zvt::yuv_layout::deinterleave_row<true>(s.data(), u.data(), v.data(), pairs);
                zvt::yuv_layout::deinterleave_row_c<true>(s.data(), wu.data(), wv.data(), pairs);
            } else {
                zvt::yuv_layout::deinterleave_row<false>(s.data(), u.data(), v.data(), pairs);
                zvt::yuv_layout::deinterleave_row_c<false>(s.data(), wu.data(), wv.data(), pairs);
            }
            ASSERT_EQ(u, wu) << "V first " << vFirst;
            ASSERT_EQ(v, wv) << "V first " << vFirst;
        }
    }
}

// Whole frames with packed rows (luma in one copy when the width is even) and odd heights and
// widths: whole row pairs and whole pixel pairs are converted, the rest is left as it was.
TEST(VectorRowKernels, Nv21ToI420FramesMatchThePlainKernels) {
    for (int32_t h : {3, 4, 7}) {
        for (int32_t w : {3, 4, 33, 64, 70}) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h);
            const int32_t pairs = w / 2, cw = (w + 1) / 2, ch = (h + 1) / 2, n = h & ~1;
            std::vector<uint8_t> src = bytes_with_runs(size_t(w) * (h + ch), uint32_t(7000 + w * h));
            QimrImage s = zvt_test::wrap_plane(QIMR_PAF_NV21, w, h, w, src.data());
            s.ppu8Plane[1] = src.data() + size_t(w) * h;
            s.pi32Pitch[1] = w;
            std::vector<uint8_t> got(size_t(w) * h + 2 * size_t(cw) * ch, 0x66), want = got;
            QimrImage d = zvt_test::wrap_plane(QIMR_PAF_I420, w, h, w, got.data());
            d.ppu8Plane[1] = got.data() + size_t(w) * h;
            d.ppu8Plane[2] = d.ppu8Plane[1] + size_t(cw) * ch;
            d.pi32Pitch[1] = d.pi32Pitch[2] = cw;
            ASSERT_EQ(mcvColorNV21toI420u8(&s, &d), MCV_OK);
            uint8_t* wu = want.data() + size_t(w) * h;
            uint8_t* wv = wu + size_t(cw) * ch;
            for (int32_t r = 0; r < n; ++r) {
                std::memcpy(want.data() + size_t(w) * r, src.data() + size_t(w) * r, 2 * size_t(pairs));
                if (r % 2 == 0)
                    zvt::yuv_layout::deinterleave_row_c<true>(s.ppu8Plane[1] + size_t(w) * (r / 2),
                                                              wu + size_t(cw) * (r / 2), wv + size_t(cw) * (r / 2),
                                                              pairs);
            }
            ASSERT_EQ(got, want);
        }
    }
}

// ---- 4-byte pixels to NV21 / NV12 / LPI422H ---------------------------------------------------

using zvt::rgb_yuv::RgbIn;
using zvt::rgb_yuv::Scale;

template <RgbIn kIn, Scale kS, bool kVFirst> void check_rgb_to_yuv_rows(const char* what) {
    for (int32_t w = 1; w <= kMaxWidth; ++w) {
        SCOPED_TRACE(::testing::Message() << what << " width " << w);
        const std::vector<uint8_t> src = bytes_with_runs(size_t(4) * w, uint32_t(6200 + w), 13);
        std::vector<uint8_t> y(size_t(w) + 1, 0x11), wy = y;
        zvt::rgb_yuv::luma_row_fast<kIn>(src.data(), y.data(), w);
        zvt::rgb_yuv::luma_row<kIn>(src.data(), wy.data(), w);
        ASSERT_EQ(y, wy);
        std::vector<uint8_t> uv(size_t(w) + 1, 0x22), wuv = uv;
        zvt::rgb_yuv::chroma_pairs_row_fast<kIn, kS, kVFirst>(src.data(), uv.data(), w / 2);
        zvt::rgb_yuv::chroma_pairs_row<kIn, kS, kVFirst>(src.data(), wuv.data(), w / 2);
        ASSERT_EQ(uv, wuv);
    }
}

TEST(VectorRowKernels, FourBytePixelsToYuvRowsMatchThePlainKernels) {
    check_rgb_to_yuv_rows<RgbIn::kBGRX, Scale::kQ3, true>("BGRX to NV21");
    check_rgb_to_yuv_rows<RgbIn::kBGRX, Scale::kQ3, false>("BGRX to NV12");
    check_rgb_to_yuv_rows<RgbIn::kRGBX, Scale::kQ3, true>("RGBX to NV21");
    check_rgb_to_yuv_rows<RgbIn::kRGBX, Scale::kQ5, false>("RGBX to LPI422H q5");
}

// A whole frame at odd heights through the member: luma of every row, chroma of the even rows.
TEST(VectorRowKernels, RgbaToNv21FramesAtOddHeightsMatchThePlainKernels) {
    for (int32_t h : {1, 3, 5}) {
        for (int32_t w : {1, 2, 31, 32, 33, 65, 70}) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h);
            std::vector<uint8_t> src = bytes_with_runs(size_t(4) * w * h, uint32_t(6300 + w * h), 9);
            const int32_t ch = (h + 1) / 2;
            std::vector<uint8_t> got(size_t(w) * (h + ch), 0x44), want = got;
            QimrImage s = zvt_test::wrap_plane(QIMR_PAF_RGBA8888, w, h, 4 * w, src.data());
            QimrImage d = zvt_test::wrap_plane(QIMR_PAF_NV21, w, h, w, got.data());
            d.ppu8Plane[1] = got.data() + size_t(w) * h;
            d.pi32Pitch[1] = w;
            ASSERT_EQ(mcvColorRGBA8888toNV21u8(&s, &d), MCV_OK);
            for (int32_t r = 0; r < h; ++r) {
                const uint8_t* row = src.data() + size_t(4) * w * r;
                zvt::rgb_yuv::luma_row<RgbIn::kBGRX>(row, want.data() + size_t(w) * r, w);
                if (r % 2 == 0)
                    zvt::rgb_yuv::chroma_pairs_row<RgbIn::kBGRX, Scale::kQ3, true>(
                        row, want.data() + size_t(w) * (h + r / 2), w / 2);
            }
            ASSERT_EQ(got, want);
        }
    }
}

// ---- Each x86 form on its own ------------------------------------------------------------------

#if defined(__SSE2__)
// The dispatchers pick the widest form this processor has; the narrower ones run on processors
// without it, so each is checked here against the plain kernels (the rest of the row by the plain
// kernel, as the dispatchers do).
using LumaForm = int32_t (*)(const uint8_t*, uint8_t*, int32_t);
using ChromaForm = int32_t (*)(const uint8_t*, uint8_t*, int32_t);

struct RgbToYuvForms {
    const char* name;
    const char* feature;  // null: baseline
    LumaForm luma;
    ChromaForm nv21;
};

template <int kR> std::vector<RgbToYuvForms> forms() {
    namespace k = zvt::rgb_yuv::sse2;
    return {{"SSE2", nullptr, k::luma_row_sse2<kR>, k::chroma_pairs_q3_row_sse2<kR, true>},
            {"SSSE3", "ssse3", k::luma_row_ssse3<kR>, k::chroma_pairs_q3_row_ssse3<kR, true>},
            {"AVX2", "avx2", k::luma_row_avx2<kR>, k::chroma_pairs_q3_row_avx2<kR, true>}};
}

bool has(const char* feature) {
    if (!feature) return true;
    return std::strcmp(feature, "ssse3") == 0 ? __builtin_cpu_supports("ssse3") : __builtin_cpu_supports("avx2");
}

template <RgbIn kIn, int kR> void check_forms(const char* what) {
    constexpr int32_t kWidths = 2 * kMaxWidth;  // two 32-pixel AVX2 steps and a rest
    const std::vector<uint8_t> src = bytes_with_runs(size_t(4) * kWidths, 6400 + kR, 13);
    for (const RgbToYuvForms& f : forms<kR>()) {
        if (!has(f.feature)) continue;
        for (int32_t w = 1; w <= kWidths; ++w) {
            SCOPED_TRACE(::testing::Message() << what << " " << f.name << " width " << w);
            std::vector<uint8_t> y(size_t(w) + 1, 0x11), wy = y;
            const int32_t done = f.luma(src.data(), y.data(), w);
            ASSERT_LE(done, w);
            zvt::rgb_yuv::luma_row<kIn>(src.data() + size_t(4) * done, y.data() + done, w - done);
            zvt::rgb_yuv::luma_row<kIn>(src.data(), wy.data(), w);
            ASSERT_EQ(y, wy);
            const int32_t pairs = w / 2;
            std::vector<uint8_t> uv(size_t(w) + 1, 0x22), wuv = uv;
            const int32_t donePairs = f.nv21(src.data(), uv.data(), pairs);
            ASSERT_LE(donePairs, pairs);
            zvt::rgb_yuv::chroma_pairs_row<kIn, Scale::kQ3, true>(src.data() + size_t(8) * donePairs,
                                                                  uv.data() + 2 * donePairs, pairs - donePairs);
            zvt::rgb_yuv::chroma_pairs_row<kIn, Scale::kQ3, true>(src.data(), wuv.data(), pairs);
            ASSERT_EQ(uv, wuv);
        }
    }
}

TEST(X86RowKernels, EachX86FormOfTheRgbToYuvRowsMatchesThePlainKernels) {
    check_forms<RgbIn::kBGRX, 2>("BGRX");
    check_forms<RgbIn::kRGBX, 0>("RGBX");
}

TEST(X86RowKernels, EachX86FormOfTheChromaDeinterleaveMatchesThePlainKernel) {
    namespace k = zvt::yuv_layout::sse2;
    const std::vector<uint8_t> s = bytes_with_runs(4 * size_t(kMaxWidth), 6900);
    for (bool avx2 : {false, true}) {
        if (avx2 && !__builtin_cpu_supports("avx2")) continue;
        for (int32_t pairs = 1; pairs <= 2 * kMaxWidth; ++pairs) {
            SCOPED_TRACE(::testing::Message() << (avx2 ? "AVX2 " : "SSE2 ") << pairs << " pairs");
            std::vector<uint8_t> u(size_t(pairs) + 1, 9), v = u, wu = u, wv = u;
            const int32_t done = avx2 ? k::deinterleave_row_avx2<true>(s.data(), u.data(), v.data(), pairs)
                                      : k::deinterleave_row_sse2<true>(s.data(), u.data(), v.data(), pairs);
            ASSERT_LE(done, pairs);
            zvt::yuv_layout::deinterleave_row_c<true>(s.data() + 2 * done, u.data() + done, v.data() + done,
                                                      pairs - done);
            zvt::yuv_layout::deinterleave_row_c<true>(s.data(), wu.data(), wv.data(), pairs);
            ASSERT_EQ(u, wu);
            ASSERT_EQ(v, wv);
        }
    }
}

// The short-step table finder takes the columns of the unit image to thumbnail resize (so the test
// above runs the shuffle form there) and leaves wider steps to the other forms.
TEST(X86RowKernels, ShortStepFormTakesRepeatingTablesWithinThirtyTwoBytes) {
    if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "no SSSE3";
    struct Case { int32_t srcW, dstW; bool taken; };
    // Taken: 16 columns within 32 bytes, their indices repeating (481: the leading groups that do).
    // Left: a step past 31 / 15, a row too short for two loads.
    for (const Case& c : {Case{480, 256, true}, Case{384, 256, true}, Case{256, 256, true}, Case{512, 256, true},
                          Case{481, 256, true}, Case{544, 256, false}, Case{1920, 170, false}, Case{20, 16, false}}) {
        SCOPED_TRACE(::testing::Message() << c.srcW << " -> " << c.dstW);
        std::vector<uint16_t> cols(2 * size_t(c.dstW));
        zvt::resize::build_columns(cols.data(), c.srcW, c.dstW);
        EXPECT_EQ(zvt::resize::sse2::short_step(cols.data(), c.srcW, c.dstW).columns > 0, c.taken);
    }
}

// Each x86 form of the vertical blend on its own, every weight class and the sample-row shortcut
// (256), with the plain formula finishing the row.
TEST(X86RowKernels, EachX86FormOfTheVerticalBlendMatchesThePlainFormula) {
    namespace k = zvt::resize::sse2;
    for (bool avx2 : {false, true}) {
        if (avx2 && !__builtin_cpu_supports("avx2")) continue;
        for (int32_t count = 1; count <= kMaxWidth; ++count) {
            const std::vector<uint8_t> ha = bytes_with_runs(size_t(count), uint32_t(7300 + count), 3);
            const std::vector<uint8_t> lo = zvt_test::random_bytes(2 * size_t(count), uint32_t(7400 + count));
            std::vector<uint16_t> a(static_cast<size_t>(count)), b(static_cast<size_t>(count));
            for (size_t i = 0; i < size_t(count); ++i) {
                a[i] = uint16_t(ha[i] * 256 + (ha[i] == 255 ? 0 : lo[i]));
                const uint8_t hb = ha[size_t(count) - 1 - i];
                b[i] = uint16_t(hb * 256 + (hb == 255 ? 0 : lo[size_t(count) + i]));
            }
            for (int32_t wy : {0, 1, 2, 127, 128, 200, 255, 256}) {
                SCOPED_TRACE(::testing::Message() << (avx2 ? "AVX2 " : "SSE2 ") << count << " weight " << wy);
                std::vector<uint8_t> got(size_t(count) + 1, 0x3C), want = got;
                const int32_t done = avx2 ? k::blend_rows_avx2(a.data(), b.data(), got.data(), count, wy)
                                          : k::blend_rows(a.data(), b.data(), got.data(), count, wy);
                ASSERT_LE(done, count);
                for (int32_t i = done; i < count; ++i)
                    got[size_t(i)] = zvt::resize::blend_value(a[size_t(i)], b[size_t(i)], wy);
                for (int32_t i = 0; i < count; ++i)
                    want[size_t(i)] = zvt::resize::blend_value(a[size_t(i)], b[size_t(i)], wy);
                ASSERT_EQ(got, want);
            }
        }
    }
}

// The SSE2 form of the 4-byte pixel rows alone (the dispatcher runs AVX2 first where it can).
template <RgbOut kOut, Chroma kCh> void check_rgba_sse2(const char* what) {
    constexpr int kR = zvt::yuv_rgb::OutLayout<kOut>::kR;
    constexpr bool kPlanar = kCh == Chroma::kPlanar;
    for (int32_t w = 1; w <= kMaxWidth; ++w) {
        SCOPED_TRACE(::testing::Message() << what << " width " << w);
        const std::vector<uint8_t> y0 = bytes_with_runs(size_t(w), uint32_t(6500 + w));
        const std::vector<uint8_t> y1 = bytes_with_runs(size_t(w), uint32_t(6600 + w), 7);
        const std::vector<uint8_t> c0 = bytes_with_runs(size_t(w) + 1, uint32_t(6700 + w), 5);
        const std::vector<uint8_t> c1 = bytes_with_runs(size_t(w) / 2 + 1, uint32_t(6800 + w), 3);
        const uint8_t* c1p = kPlanar ? c1.data() : nullptr;
        std::vector<uint8_t> got0(size_t(4) * w + 4, 1), got1 = got0, want0 = got0, want1 = got0;
        const int32_t x = zvt::yuv_rgb::sse2::rgba_rows_sse2<kR, kPlanar, kCh == Chroma::kUV>(
            y0.data(), y1.data(), c0.data(), c1p, got0.data(), got1.data(), w, 0x5A, zvt::yuv_rgb::kCoefQ5);
        ASSERT_EQ(x, w / 16 * 16);
        const int32_t i = x / 2;
        const uint8_t* tc0 = c0.data() + (kPlanar ? i : 2 * i);
        const uint8_t* tc1 = kPlanar ? c1p + i : nullptr;
        zvt::yuv_rgb::rgb_row_c<kOut, kCh>(y0.data() + x, tc0, tc1, got0.data() + 4 * x, w - x, 0x5A);
        zvt::yuv_rgb::rgb_row_c<kOut, kCh>(y1.data() + x, tc0, tc1, got1.data() + 4 * x, w - x, 0x5A);
        zvt::yuv_rgb::rgb_row_c<kOut, kCh>(y0.data(), c0.data(), c1p, want0.data(), w, 0x5A);
        zvt::yuv_rgb::rgb_row_c<kOut, kCh>(y1.data(), c0.data(), c1p, want1.data(), w, 0x5A);
        ASSERT_EQ(got0, want0);
        ASSERT_EQ(got1, want1);
    }
}

TEST(X86RowKernels, Sse2FormOfTheFourByteRgbRowsMatchesThePlainKernel) {
    check_rgba_sse2<RgbOut::kBGRA, Chroma::kVU>("BGRA VU");
    check_rgba_sse2<RgbOut::kBGRA, Chroma::kPlanar>("BGRA planar");
    check_rgba_sse2<RgbOut::kRGBA, Chroma::kUV>("RGBA UV");
}
#endif

}  // namespace
