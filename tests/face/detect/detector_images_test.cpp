// Detector images: header pitches, matrix views, plain and level integrals and box means against
// brute-force references, and the integer square roots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "support/test_heap.h"
#include "zvt_face_detect.h"

namespace {

using zvt_test::TestHeap;

// Runs the detector's image primitives on small or seeded random inputs and compares the results
// with references computed by slower, plainer means. header() wraps a test's own buffer in a
// one-channel image without owning it, so the buffer must outlive the header; random_image() fills
// such buffers and reference_integral() gives their exact sums. Destinations are often filled
// beforehand with a marker such as 0xDEADBEEF or 0xCD, which exposes both entries left unwritten
// and writes that should not happen. The box-mean tests chain two steps: a level integral has to
// be built before the means can be read from it.
qzImage header(int32_t w, int32_t h, uint32_t depth, int32_t pitch, void* data) {
    return qzImage{QZ_IMAGE_TAG, w, h, depth, 1, pitch, static_cast<uint8_t*>(data)};
}

// A row's bits are rounded up to whole 32-bit words: 50 pixels of 8 bits are 400 bits, so 13 words
// or 52 bytes, and a single 8-bit pixel still takes 4 bytes.
TEST(DetectorImage, PitchesRoundRowBitsTo32) {
    TestHeap heap(256 * 1024);
    qzMemManager* mgr = fpqz_qzCreateMemManager(128 * 1024, heap.get());
    struct Case {
        int32_t w;
        uint32_t depth;
        int32_t pitch;
    } cases[] = {{51, QZ_DEPTH_32S, 204}, {50, QZ_DEPTH_8U, 52}, {512, QZ_DEPTH_16S, 1024}, {1, QZ_DEPTH_8U, 4}};
    for (const Case& c : cases) {
        qzImage* img = fpqz_qzCreateImage(c.w, 3, c.depth, 1, mgr);
        ASSERT_NE(img, nullptr);
        // The size field holds a fixed 28, whereas the pixels start after sizeof(qzImage), which
        // comes to 32 where pointers take 8 bytes. Code that finds the pixels must not add i32Size
        // to the image's address.
        EXPECT_EQ(img->i32Size, 28);
        EXPECT_EQ(img->i32Pitch, c.pitch);
        EXPECT_EQ(img->pu8Data, reinterpret_cast<uint8_t*>(img) + sizeof(qzImage));
        // Writes all three rows with their padding, so the block behind the header really has to
        // hold 3 * pitch bytes.
        std::memset(img->pu8Data, 7, size_t(3 * c.pitch));
        uint8_t pixels[4];
        // The header only records the pointer. Four bytes are enough for every case because
        // nothing reads or writes pixels through it, even where the header describes 3 * 1024
        // bytes.
        qzImage* h = fpqz_qzCreateImageHeader(c.w, 3, c.depth, 1, pixels, mgr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->i32Pitch, c.pitch);
        EXPECT_EQ(h->pu8Data, pixels);
    }
    EXPECT_EQ(fpqz_qzCreateImage(-1, 3, QZ_DEPTH_8U, 1, mgr), nullptr);
    // Neither the images nor the headers are released one by one; destroying the manager has to
    // give all their memory back, which the heap check then confirms.
    fpqz_qzDestroyMemManager(&mgr);
    EXPECT_TRUE(heap.all_free());
}

// A view takes its step from the pitch, but a pitch of 0 or 0x7fffffff means packed rows, so 50
// bytes for 50 pixels. It is continuous when the step equals the row size: 52 against 50 is not. A
// single row gets step 0 and counts as continuous whatever its pitch.
TEST(MatrixView, ImagesAndMatrices) {
    std::vector<uint8_t> buf(64 * 1024);
    struct Case {
        int32_t w, h;
        uint32_t depth;
        int32_t pitch;
        int32_t type;  // -1: null
        int32_t step;
        bool contiguous;
    } cases[] = {
        {512, 4, QZ_DEPTH_16S, 1024, 2, 1024, true},
        {51, 51, QZ_DEPTH_32S, 204, 3, 204, true},
        {50, 50, QZ_DEPTH_8U, 52, 0, 52, false},
        {50, 50, QZ_DEPTH_8U, 0, 0, 50, true},
        {50, 50, QZ_DEPTH_8U, 0x7fffffff, 0, 50, true},
        {50, 1, QZ_DEPTH_8U, 52, 0, 0, true},
        {10, 10, QZ_DEPTH_64S, 80, 6, 80, true},
        {10, 10, 64, 80, 5, 80, true},
        {10, 10, 32, 40, 4, 40, true},
        {10, 10, 16, 20, -1, 0, false},          // 16-bit unsigned
        {10, 10, 200, 2000, -1, 0, false},       // no such depth
        {10, 10, QZ_DEPTH_32S, 39, -1, 0, false},  // pitch shorter than a row
        {0, 10, QZ_DEPTH_8U, 4, -1, 0, false},
        {10, -1, QZ_DEPTH_8U, 12, -1, 0, false},
    };
    for (const Case& c : cases) {
        qzImage img = header(c.w, c.h, c.depth, c.pitch, buf.data());
        qzMat m{};
        // Starts at a nonzero value because the call must write 0 here even when it refuses the
        // image; the check comes before the null cases branch off.
        int32_t coi = 5;
        qzMat* r = fpqz_qzGetMat(&img, &m, &coi);
        EXPECT_EQ(coi, 0);
        if (c.type < 0) {
            EXPECT_EQ(r, nullptr) << c.w << "x" << c.h << " depth " << c.depth;
            continue;
        }
        ASSERT_EQ(r, &m) << c.w << " depth " << c.depth;
        EXPECT_EQ(m.u32Type & 0xFFFF0000u, QZ_MAT_MAGIC);
        // The low five bits hold the element type together with the channel count, so a
        // one-channel image shows the bare type code, such as 3 for QZ_DEPTH_32S.
        EXPECT_EQ(int32_t(m.u32Type & 31u), c.type);
        EXPECT_EQ((m.u32Type & QZ_MAT_CONTINUOUS) != 0, c.contiguous) << c.w << " depth " << c.depth;
        EXPECT_EQ(m.i32Step, c.step);
        EXPECT_EQ(m.i32Rows, c.h);
        EXPECT_EQ(m.i32Cols, c.w);
        EXPECT_EQ(m.pData, buf.data());
        EXPECT_EQ(m.pi32RefCount, nullptr);
        qzMat other{};
        EXPECT_EQ(fpqz_qzGetMat(&m, &other, nullptr), &m);  // a matrix is its own view
    }
    qzImage no_pixels = header(10, 10, QZ_DEPTH_8U, 12, nullptr);
    qzMat m{};
    EXPECT_EQ(fpqz_qzGetMat(&no_pixels, &m, nullptr), nullptr);
    qzMat empty{QZ_MAT_MAGIC, 4, nullptr, nullptr, 1, 1};
    EXPECT_EQ(fpqz_qzGetMat(&empty, &m, nullptr), nullptr);
    // The kind of header is told from its first word, and 27 is neither the 28 of an image nor the
    // matrix magic. The array has eight words so that there is memory behind that word.
    uint32_t junk[8] = {27};
    EXPECT_EQ(fpqz_qzGetMat(junk, &m, nullptr), nullptr);
    EXPECT_EQ(fpqz_qzGetMat(nullptr, &m, nullptr), nullptr);
    qzImage ok = header(4, 4, QZ_DEPTH_8U, 4, buf.data());
    EXPECT_EQ(fpqz_qzGetMat(&ok, nullptr, nullptr), nullptr);
    // Everything else in this header is acceptable, so the channel count alone causes the refusal.
    ok.i32Channels = 5;
    EXPECT_EQ(fpqz_qzGetMat(&ok, &m, nullptr), nullptr);
}

std::vector<uint8_t> random_image(std::mt19937& rng, int32_t h, int32_t pitch, int32_t lo = 0,
                                  int32_t hi = 255) {
    // The padding past the width is random too, so a sum that strays into it no longer matches the
    // reference.
    std::vector<uint8_t> img(size_t(pitch) * size_t(h));
    std::uniform_int_distribution<int32_t> d(lo, hi);
    for (auto& p : img) p = uint8_t(d(rng));
    return img;
}

// Brute-force integrals (exact 64-bit) of v(pixel).
template <typename F>
std::vector<uint64_t> reference_integral(const std::vector<uint8_t>& img, int32_t w, int32_t h, int32_t pitch, F v) {
    // The extra zero row and column spare the recurrence any edge case: above plus left minus
    // diagonal plus the pixel. For pixels 1 2 over 3 4, the last entry is 3 + 4 - 1 + 4 = 10.
    std::vector<uint64_t> out(size_t(w + 1) * size_t(h + 1), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            out[size_t(y + 1) * size_t(w + 1) + size_t(x + 1)] = out[size_t(y) * size_t(w + 1) + size_t(x + 1)] +
                                                                  out[size_t(y + 1) * size_t(w + 1) + size_t(x)] -
                                                                  out[size_t(y) * size_t(w + 1) + size_t(x)] +
                                                                  v(img[size_t(y) * size_t(pitch) + size_t(x)]);
    return out;
}

TEST(PlainIntegral, MatchesBruteForceWithBothSquareWidths) {
    std::mt19937 rng(7);
    for (int32_t run = 0; run < 12; ++run) {
        // The first run forces the full width of 512; later runs draw any width from 1 to 512.
        // With at most 24 rows, the largest square sum is 512 * 24 * 65025 = 799027200, so the
        // 32-bit results are exact and not wrapped.
        const int32_t w = run == 0 ? 512 : 1 + int32_t(rng() % 512), h = 1 + int32_t(rng() % 24);
        const int32_t pitch = (w + 3) & ~3;
        auto img = random_image(rng, h, pitch);
        qzImage src = header(w, h, QZ_DEPTH_8U, pitch, img.data());
        std::vector<uint32_t> sum(size_t(w + 1) * size_t(h + 1), 0xDEADBEEF);
        std::vector<uint32_t> sq(sum.size(), 0xDEADBEEF);
        std::vector<uint64_t> sq64(sum.size(), 0xDEADBEEF);
        // Destination rows are packed with no padding, so one flat index addresses the same entry
        // here and in the reference, the zero row and column included.
        qzImage isum = header(w + 1, h + 1, QZ_DEPTH_32S, 4 * (w + 1), sum.data());
        qzImage isq = header(w + 1, h + 1, QZ_DEPTH_32S, 4 * (w + 1), sq.data());
        qzImage isq64 = header(w + 1, h + 1, QZ_DEPTH_64S, 8 * (w + 1), sq64.data());
        const auto rs = reference_integral(img, w, h, pitch, [](uint8_t p) { return uint64_t(p); });
        const auto rq = reference_integral(img, w, h, pitch, [](uint8_t p) { return uint64_t(p) * p; });
        if (run % 2) {
            fpqz_qzIntegral_smallrect(&src, &isum, &isq);
        } else {
            fpqz_qzIntegral(&src, &isum, &isq);
        }
        for (size_t i = 0; i < sum.size(); ++i) {
            ASSERT_EQ(sum[i], uint32_t(rs[i])) << i;
            ASSERT_EQ(sq[i], uint32_t(rq[i])) << i;
        }
        // The depth of the square image selects the width: the same function that wrote 32-bit
        // squares now writes 64-bit ones, and the marker in the old contents must be fully
        // replaced.
        fpqz_qzIntegral(&src, &isum, &isq64);
        for (size_t i = 0; i < sum.size(); ++i) ASSERT_EQ(sq64[i], rq[i]) << i;
    }
}

TEST(PlainIntegral, MismatchesLeaveTheDestinationsAlone) {
    std::vector<uint8_t> img(52 * 50, 9);
    // Several headers below share this buffer and the 64-bit one, so a single sweep after all the
    // calls shows whether one of them wrote.
    std::vector<uint32_t> sum(52 * 52, 0xDEADBEEF);
    std::vector<uint64_t> sq64(52 * 52, 0xDEADBEEF);
    qzImage src = header(50, 50, QZ_DEPTH_8U, 52, img.data());
    // An integral needs one more column and row than its source, so 51 x 51 for 50 x 50. This
    // header has the source's size, and the others are one column too wide, one too narrow or of
    // an unsuitable depth.
    qzImage same_size = header(50, 50, QZ_DEPTH_32S, 200, sum.data());
    qzImage float_sum = header(51, 51, 64, 51 * 8, sq64.data());
    qzImage big_sum = header(52, 51, QZ_DEPTH_32S, 208, sum.data());
    qzImage ok_sum = header(51, 51, QZ_DEPTH_32S, 204, sum.data());
    qzImage sq_64 = header(51, 51, QZ_DEPTH_64S, 408, sq64.data());
    qzImage short_sum = header(50, 51, QZ_DEPTH_32S, 204, sum.data());
    fpqz_qzIntegral_smallrect(&src, &same_size, nullptr);
    fpqz_qzIntegral_smallrect(&src, &big_sum, nullptr);
    fpqz_qzIntegral_smallrect(&src, &ok_sum, &sq_64);  // no 64-bit squares here
    fpqz_qzIntegral(&src, &float_sum, nullptr);
    fpqz_qzIntegral(&src, &short_sum, nullptr);
    fpqz_qzIntegral(&src, &src, nullptr);
    for (uint32_t v : sum) ASSERT_EQ(v, 0xDEADBEEFu);
    for (uint64_t v : sq64) ASSERT_EQ(v, 0xDEADBEEFu);
}

using LevelFn = void (*)(const uint8_t*, int32_t, uint16_t*, int32_t, uint32_t*, int32_t, int32_t, int32_t);

// The variants differ in two ways: halve drops each pixel's low bit before summing, and run64
// keeps the running squares in 64 bits.
TEST(LevelIntegral, AllVariantsMatchBruteForceAndKeepRunningRows) {
    struct Variant {
        LevelFn fn;
        bool halve, run64;
    } variants[] = {{iqzIntegralImage_8u16u_32s_C1R_SPARSE_FT, false, false},
                    {iqzIntegralImage_8u16u_32s_C1R_FT, true, false},
                    {iqzIntegralImage_8u16u_32s_C1R_FD, true, true},
                    {iqzIntegralImage_8u16u_32s_C1R_Sparse_32shift, false, true}};
    std::mt19937 rng(11);
    for (int32_t run = 0; run < 10; ++run) {
        // At most 511, because the integral has w + 1 columns and its rows here hold 512 entries.
        const int32_t w = run == 0 ? 511 : 1 + int32_t(rng() % 511);
        const int32_t h = 1 + int32_t(rng() % 40);
        const int32_t pitch = w + int32_t(rng() % 5);
        // Bright images make the 16-bit entries wrap.
        auto img = random_image(rng, h, pitch, run % 2 ? 200 : 0, 255);
        for (const Variant& v : variants) {
            const int32_t sum_pitch = 1024, sq_pitch = 2048;
            // Three rows more than the source: one for the integral's zero row and two for the
            // running row. That row has up to 512 entries of 4 bytes, 2048 in all, which is
            // exactly two rows of 1024.
            std::vector<uint16_t> sum(size_t(h + 3) * 512, 0xBEEF);
            std::vector<uint32_t> sq(size_t(h + 3) * 512, 0xDEADBEEF);
            // The first pass gives a null square image and must still produce the sums; the second
            // adds the squares.
            for (int32_t with_sq = 0; with_sq < 2; ++with_sq) {
                v.fn(img.data(), pitch, sum.data(), sum_pitch, with_sq ? sq.data() : nullptr, sq_pitch, w, h);
                const bool halve = v.halve;
                // Each pixel is halved before it is added, which is not the same as halving the
                // sum: two pixels of value 1 give 0, not 1.
                const auto rs = reference_integral(img, w, h, pitch, [halve](uint8_t p) {
                    return uint64_t(halve ? p >> 1 : p);
                });
                const auto rq = reference_integral(img, w, h, pitch, [halve](uint8_t p) {
                    const uint64_t q = halve ? p >> 1 : p;
                    return q * q;
                });
                for (int32_t y = 0; y <= h; ++y)
                    for (int32_t x = 0; x <= w; ++x) {
                        const size_t r = size_t(y) * size_t(w + 1) + size_t(x);
                        // Entries keep only the low 16 bits of the exact sum. A single row of 511
                        // pixels of at least 200 already sums to 102200 and wraps.
                        ASSERT_EQ(sum[size_t(y) * 512 + size_t(x)], uint16_t(rs[r])) << x << "," << y;
                        if (with_sq) {
                            ASSERT_EQ(sq[size_t(y) * 512 + size_t(x)], uint32_t(rq[r])) << x << "," << y;
                        }
                    }
                // Running rows behind row h: the exact last row.
                std::vector<uint32_t> run32(size_t(w + 1));
                // The running row holds 32-bit values inside a 16-bit buffer, so it is copied out
                // bytewise instead of being read through a cast pointer. It has not wrapped,
                // unlike the entries above it.
                std::memcpy(run32.data(), sum.data() + size_t(h + 1) * 512, run32.size() * 4);
                for (int32_t x = 0; x <= w; ++x)
                    ASSERT_EQ(run32[size_t(x)], uint32_t(rs[size_t(h) * size_t(w + 1) + size_t(x)]));
                if (with_sq && v.run64) {
                    // The largest square sum here, 511 * 40 * 65025, still fits 32 bits, so the
                    // upper halves must be zero; a leftover marker would fail the comparison.
                    std::vector<uint64_t> run64(size_t(w + 1));
                    std::memcpy(run64.data(), sq.data() + size_t(h + 1) * 512, run64.size() * 8);
                    for (int32_t x = 0; x <= w; ++x)
                        ASSERT_EQ(run64[size_t(x)], rq[size_t(h) * size_t(w + 1) + size_t(x)]);
                }
            }
        }
    }
}

TEST(LevelIntegral, ThreeRowSourceEndsWithTheWholeSum) {
    std::vector<uint8_t> img(20 * 3);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 7 + 3);
    std::vector<uint16_t> sum(6 * 512);
    std::vector<uint32_t> sq(6 * 512);
    iqzIntegralImage_8u16u_32s_C1R_Sparse_32shift(img.data(), 20, sum.data(), 1024, sq.data(), 2048, 20, 3);
    uint32_t s = 0, q = 0;
    for (uint8_t p : img) {
        s += p;
        q += uint32_t(p) * p;
    }
    EXPECT_EQ(sum[3 * 512 + 20], uint16_t(s));
    EXPECT_EQ(sq[3 * 512 + 20], q);
    uint32_t s2 = 0;
    // The first 40 pixels are the two upper rows, which is what the entry at row 2, column 20
    // covers.
    for (int32_t i = 0; i < 40; ++i) s2 += img[size_t(i)];
    EXPECT_EQ(sum[2 * 512 + 20], uint16_t(s2));
}

// Wrapped 16-bit entries still give exact boxes, because the difference of four corners is taken
// modulo 65536 and the largest box, 16 x 16 at level 4, sums to at most 256 * 255 = 65280.
TEST(BoxMean, LevelsMatchBruteForceOnWrappedIntegrals) {
    std::mt19937 rng(5);
    for (int32_t run = 0; run < 8; ++run) {
        const int32_t w = run == 0 ? 512 : 1 + int32_t(rng() % 512);
        const int32_t h = 1 + int32_t(rng() % 40);
        auto img = random_image(rng, h, w, run % 2 ? 180 : 0, 255);
        // Rows of 520 entries leave room for the 513 columns that a width of 512 needs.
        std::vector<uint16_t> sum(size_t(h + 3) * 520);
        iqzIntegralImage_8u16u_32s_C1R_SPARSE_FT(img.data(), w, sum.data(), 1040, nullptr, 0, w, h);
        qzImage isum = header(520, h + 3, QZ_DEPTH_16S, 1040, sum.data());
        for (int32_t level = 0; level <= 4; ++level) {
            const int32_t k = 1 << level;
            std::vector<uint8_t> out(size_t(512) * size_t(h), 0xCD);
            qzImage dst = header(w, h, QZ_DEPTH_8U, 512, out.data());
            fpqz_ComputeimgpyramidbasedonIntegral(&dst, &isum, w, h, level, 0, 0);
            for (int32_t r = 0; r < h; ++r)
                for (int32_t c = 0; c < w; ++c) {
                    const uint8_t got = out[size_t(r) * 512 + size_t(c)];
                    // Only rows where a whole box fits are written, so the last k - 1 stay as they
                    // were. In a written row, the columns whose box would pass the right edge are
                    // set to 0. With h = 10 and k = 4, rows 0 to 6 are written.
                    if (r > h - k) {
                        ASSERT_EQ(got, 0xCD) << "row " << r << " level " << level;
                    } else if (c > w - k) {
                        ASSERT_EQ(got, 0) << c << "," << r << " level " << level;
                    } else {
                        uint32_t box = 0;
                        for (int32_t y = 0; y < k; ++y)
                            for (int32_t x = 0; x < k; ++x) box += img[size_t(r + y) * size_t(w) + size_t(c + x)];
                        // Shifting by twice the level divides by the k * k pixels of the box and
                        // drops the remainder.
                        ASSERT_EQ(got, uint8_t(box >> (2 * level))) << c << "," << r << " level " << level;
                    }
                }
        }
    }
}

TEST(BoxMean, ConstantImageAndOffsets) {
    std::vector<uint8_t> img(16 * 8, 200);
    std::vector<uint16_t> sum(11 * 512);
    iqzIntegralImage_8u16u_32s_C1R_SPARSE_FT(img.data(), 16, sum.data(), 1024, nullptr, 0, 16, 8);
    qzImage isum = header(512, 11, QZ_DEPTH_16S, 1024, sum.data());
    std::vector<uint8_t> out(20 * 8, 0xCD);
    qzImage dst = header(16, 8, QZ_DEPTH_8U, 20, out.data());
    fpqz_ComputeimgpyramidbasedonIntegral(&dst, &isum, 16, 8, 1, 0, 0);
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 16; ++c)
            EXPECT_EQ(out[size_t(r) * 20 + size_t(c)], r == 7 ? 0xCD : (c == 15 ? 0 : 200)) << c << "," << r;
    // An offset start works inside the same images; a box wider than the width zeroes the row.
    std::fill(out.begin(), out.end(), 0xCD);
    // A 4 x 4 area starting at column 2, row 3 holds exactly one 4 x 4 box. Its mean goes to the
    // same position in the destination, the rest of that row's area becomes 0, and the column
    // before the start is untouched.
    fpqz_ComputeimgpyramidbasedonIntegral(&dst, &isum, 4, 4, 2, 2, 3);
    EXPECT_EQ(out[3 * 20 + 2], 200);
    EXPECT_EQ(out[3 * 20 + 3], 0);
    EXPECT_EQ(out[3 * 20 + 1], 0xCD);
    std::fill(out.begin(), out.end(), 0xCD);
    fpqz_ComputeimgpyramidbasedonIntegral(&dst, &isum, 3, 8, 2, 0, 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0xCD);
    std::fill(out.begin(), out.end(), 0xCD);
    fpqz_ComputeimgpyramidbasedonIntegral(&dst, &isum, 16, 2, 2, 0, 0);  // fewer rows than a box
    EXPECT_EQ(out[0], 0xCD);
}

TEST(SquareRoots, TableCasesAndBounds) {
    struct Case {
        int32_t v, root;
    } cases[] = {{-1, -1}, {0, 0}, {1, 1}, {15, 3}, {16, 4}, {255, 15}, {256, 16}, {65535, 255}, {65536, 256}};
    for (const Case& c : cases) EXPECT_EQ(qzISqrt32(c.v), c.root) << c.v;
    // This is 41310 squared, yet the result is 40960: above 255 the root is a table estimate. The
    // index is 1706516100 >> 24 = 101, whose entry 160 is shifted left by 8.
    EXPECT_EQ(qzISqrt32(1706516100), 40960);
    EXPECT_EQ(qzISqrt32(323), 17);
    std::mt19937 rng(3);
    for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(qzISqrt32(i), int32_t(std::sqrt(double(i)))) << i;
    for (int32_t i = 0; i < 20000; ++i) {
        // The random shift spreads the values over many magnitudes; without it nearly all would
        // lie close to the top of the range.
        const int32_t v = int32_t(rng() & 0x7fffffff) >> (rng() % 24);
        if (v < 256) continue;
        const double exact = std::sqrt(double(v));
        ASSERT_LE(std::fabs(qzISqrt32(v) - exact), 0.065 * exact) << v;
    }
    // The table read's shift at every power of four, one either side, against the search for it.
    auto by_search = [](int32_t v) {
        // Finds k with 4^k <= v < 4^(k+1), which needs v >= 256. The shift by 2k - 6 then leaves
        // an index from 64 to 255.
        int32_t k = 4;
        while (k < 15 && (int64_t(1) << (2 * (k + 1))) <= v) ++k;
        // The entry is about 16 times the root of its index, so scaling by 2^(k-7) gives the root
        // of v. For v = 256, k is 4, the index 64 and the entry 128, and 128 >> 3 = 16.
        const int32_t t = qzSquareRootTable[v >> (2 * k - 6)];
        return k >= 7 ? t << (k - 7) : t >> (7 - k);
    };
    for (int32_t b = 8; b <= 30; ++b)
        for (int32_t d = -1; d <= 1; ++d) {
            const int32_t v = int32_t((int64_t(1) << b) + d);
            if (v >= 256) {
                EXPECT_EQ(qzISqrt32(v), by_search(v)) << v;
            }
        }
    EXPECT_EQ(qzISqrt32(0x7fffffff), by_search(0x7fffffff));
    // The low word comes first, so this is 2^32 with root 65536. The next value is 2^60 - 1, just
    // below the square of 2^30.
    EXPECT_EQ(qzISqrt64(0, 1), 65536u);
    EXPECT_EQ(qzISqrt64(0xFFFFFFFFu, 0x0FFFFFFFu), 0x3FFFFFFFu);
    for (int32_t i = 0; i < 20000; ++i) {
        // The shift is at least 4, so v stays below 2^60 and the squares compared below cannot
        // overflow 64 bits. Unlike the 32-bit root, this one must be the exact floor.
        const uint64_t v = ((uint64_t(rng()) << 32) | rng()) >> (4 + rng() % 60);
        const uint32_t r = qzISqrt64(uint32_t(v), uint32_t(v >> 32));
        ASSERT_LE(uint64_t(r) * r, v);
        ASSERT_GT((uint64_t(r) + 1) * (uint64_t(r) + 1), v);
    }
}

TEST(DetectorTables, SquaresRootsAndLogs) {
    EXPECT_EQ(fpqz_qz8x32fSqrTab[255], 65025);
    EXPECT_EQ(qzSquareRootTable[64], 128);
    EXPECT_EQ(qzSquareRootTable[255], 255);
    EXPECT_EQ(qzSquareRootTable[101], 160);
    // Lies beyond 255, the highest index that by_search can form.
    EXPECT_EQ(qzSquareRootTable[291], 0);
    EXPECT_EQ(fpqz_qzLogTab[0], 0);
    EXPECT_EQ(fpqz_qzLogTab[1], 726817);  // trunc(2^20 ln 2)
    EXPECT_EQ(fpqz_cvDepthToType[17], 6);
    // The index combines type code 3, a 4-byte element, with 8 for each channel after the first,
    // so three channels take 12 bytes.
    EXPECT_EQ(fpqz_cvPixSize[3 + 8 * 2], 12);
}

}  // namespace
