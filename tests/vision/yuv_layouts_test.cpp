/*
 * Checks conversions between YUV pixel layouts by running each one next to a plain per-pixel model
 * and comparing whole buffers. Sources hold repeatable pseudo-random bytes and most destinations
 * start as a known pattern, so bytes a conversion should leave alone are compared as well as those
 * it should write. For the descriptor functions, a table gives each one's layouts, row handling,
 * size limit and honoured pitches; Img builds matching images and reference() fills in the
 * expected one. The expected image must start as a copy of the destination taken before the call.
 * Functions on raw contiguous buffers and single-row kernels have their own tests, some with
 * buffers that end at a guard page.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/guarded_buffer.h"
#include "vision/yuv_layout_rows.h"
#include "zvt_vision.h"

namespace {

// A xorshift generator: equal seeds give equal bytes, so a failing size fails again on the next
// run. The state must not start at zero, because shifts and XORs of zero stay zero and each byte
// would then be 0.
struct Rng {
    uint32_t s;
    uint8_t next() {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        return uint8_t(s >> 9);
    }
};

// Background pattern for outputs. The step of 5 is odd, so the values repeat only after 256 bytes
// and a write that lands a few bytes off meets a different value. Byte 0 is 1, byte 1 is 6, and
// byte 51 wraps to 0.
std::vector<uint8_t> sentinel(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 5 + 1);
    return v;
}

// Needs a nonzero seed, see Rng. Img passes seed 0 only together with random = false, which takes
// the sentinel branch instead.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    Rng rng{seed};
    for (auto& b : v) b = rng.next();
    return v;
}

// Halves upward, for chroma rows or columns that must also cover an odd last one: 5 gives 3 and 4
// gives 2.
int ceil2(int v) { return (v + 1) / 2; }

// ---- Layouts as the test reads and writes them ------------------------------------------------

enum class L { kYUYV, kNV21, kNV12, kLPI422H, kI420, kI422H, kI422V, kI444 };

// The switch has no default, so a compiler can warn when a layout is added to the enum without a
// case. The return after it is reached only by a value outside the enum.
uint32_t format_of(L l) {
    switch (l) {
        case L::kYUYV: return QIMR_PAF_YUYV;
        case L::kNV21: return QIMR_PAF_NV21;
        case L::kNV12: return QIMR_PAF_NV12;
        case L::kLPI422H: return QIMR_PAF_LPI422H;
        case L::kI420: return QIMR_PAF_I420;
        case L::kI422H: return QIMR_PAF_I422H;
        case L::kI422V: return QIMR_PAF_I422V;
        case L::kI444: return QIMR_PAF_I444;
    }
    return 0;
}

int plane_count(L l) {
    if (l == L::kYUYV) return 1;
    if (l == L::kNV21 || l == L::kNV12 || l == L::kLPI422H) return 2;
    return 3;
}

// Rows and row bytes of plane k of a w x h image.
void plane_shape(L l, int k, int w, int h, int* rows, int* bytes) {
    // Plane 0 is luma at full size, except for YUYV, where luma and chroma share the one plane at
    // 2 bytes per pixel.
    if (k == 0) {
        *rows = h;
        *bytes = l == L::kYUYV ? 2 * w : w;
        return;
    }
    // Half rows round up but half width rounds down. A 15x5 I420 chroma plane is 3 rows of 7
    // bytes, so the unpaired last column has no chroma sample. Interleaved chroma rows keep w
    // bytes, which leaves one unused byte at the end when w is odd.
    const bool halfRows = l == L::kNV21 || l == L::kNV12 || l == L::kI420 || l == L::kI422V;
    const bool halfWidth = l == L::kI420 || l == L::kI422H;
    *rows = halfRows ? ceil2(h) : h;
    *bytes = halfWidth ? w / 2 : w;
}

// An image with every plane in its own exact-size block (ASan sees any access past it). Planes
// in `honour` get padded rows and an honest pitch; the others are packed and their descriptor
// pitch is wrong on purpose, so a member that reads it goes astray.
struct Img {
    L lay;
    int w, h;
    std::vector<uint8_t> p[3];
    // The true distance between rows in p, used by at(). descPitch is what the member under test
    // is told; the two differ exactly for the planes left out of honour.
    int pitch[3] = {0, 0, 0};
    int descPitch[3] = {0, 0, 0};

    // Bit k of honour selects plane k; bits beyond the layout's plane count have no effect, so 7
    // works for any layout. The seed matters only when random is set.
    Img(L l, int w_, int h_, unsigned honour, bool random, uint32_t seed) : lay(l), w(w_), h(h_) {
        for (int k = 0; k < plane_count(l); ++k) {
            int rows, bytes;
            plane_shape(l, k, w, h, &rows, &bytes);
            const bool padded = honour & (1u << k);
            // The padding differs per plane (5, 6, 7), so using one plane's pitch for another
            // shows up. A padded 16-byte row of plane 1 gets pitch 22.
            pitch[k] = padded ? bytes + 5 + k : bytes;
            descPitch[k] = padded ? pitch[k] : bytes + 11;
            // The last row carries no padding, so stepping a full pitch past it leaves the block.
            // Three rows of 16 bytes at pitch 22 take 2 * 22 + 16 = 60 bytes.
            const size_t n = rows > 0 ? size_t(rows - 1) * pitch[k] + bytes : 0;
            // The seed offset gives each plane different bytes, so mixing up U and V cannot go
            // unnoticed.
            p[k] = random ? random_bytes(n, seed + 77u * k) : sentinel(n);
        }
    }
    // The descriptor only points into p, so the Img must outlive it and its vectors must not be
    // resized or replaced meanwhile. Planes the layout lacks stay null with pitch 0.
    QimrImage desc() {
        QimrImage d{format_of(lay), w, h, {}, {}};
        for (int k = 0; k < plane_count(lay); ++k) {
            d.ppu8Plane[k] = p[k].data();
            d.pi32Pitch[k] = descPitch[k];
        }
        return d;
    }
    // Steps by the true pitch rather than the descriptor's, so the expected result does not depend
    // on the pitch the member is given.
    uint8_t& at(int k, int row, int byte) { return p[k][size_t(row) * pitch[k] + byte]; }
    uint8_t at(int k, int row, int byte) const { return p[k][size_t(row) * pitch[k] + byte]; }

    // Samples of pixel (x, y): luma, and the chroma sample that serves it.
    uint8_t Y(int x, int y) const { return lay == L::kYUYV ? at(0, y, 2 * x) : at(0, y, x); }
    // Maps a pixel to its chroma byte; v picks V over U. In YUYV two pixels share the 4 bytes Y0 U
    // Y1 V, so x = 5 lies in pair 2, with U at byte 9 and V at byte 11. The layouts with halved
    // chroma rows use y / 2, and the full-width planar ones index by x itself.
    uint8_t chroma(int x, int y, bool v) const {
        switch (lay) {
            case L::kYUYV: return at(0, y, 4 * (x / 2) + (v ? 3 : 1));
            case L::kNV21: return at(1, y / 2, 2 * (x / 2) + (v ? 0 : 1));
            case L::kNV12: return at(1, y / 2, 2 * (x / 2) + (v ? 1 : 0));
            case L::kLPI422H: return at(1, y, 2 * (x / 2) + (v ? 1 : 0));
            case L::kI420: return at(v ? 2 : 1, y / 2, x / 2);
            case L::kI422H: return at(v ? 2 : 1, y, x / 2);
            case L::kI422V: return at(v ? 2 : 1, y / 2, x);
            case L::kI444: return at(v ? 2 : 1, y, x);
        }
        return 0;
    }
};

// Covers destinations only. I422V also halves its chroma rows but appears in the table just as a
// source, so it is left out.
bool dst_half_rows(L l) { return l == L::kNV21 || l == L::kNV12 || l == L::kI420; }

// What a member writes: luma of whole pixel pairs on the rows it walks (every row, or whole row
// pairs), and one chroma sample per pixel pair, taken at the pair's even column from the row that
// serves it (the pair's first row for row-pair members, the row itself otherwise); 4:2:0
// destinations take chroma on the even rows only.
void reference(const Img& s, Img& d, bool rowPair) {
    // Rows are counted on the destination, since the source may be taller. Height 5 gives 4 rows
    // for a row-pair member and 5 for a row-wise one.
    const int rows = rowPair ? (d.h & ~1) : d.h;
    const int pairs = d.w / 2;
    for (int r = 0; r < rows; ++r) {
        // Rows 2 and 3 of a row-pair member both take chroma from row 2. This matters when source
        // and destination each have chroma on every row, as in I444 to YUYV.
        const int cr = rowPair ? (r & ~1) : r;
        // With an odd width the last column is not written and keeps the destination's earlier
        // contents.
        for (int x = 0; x < 2 * pairs; ++x) {
            if (d.lay == L::kYUYV) d.at(0, r, 2 * x) = s.Y(x, r);
            else d.at(0, r, x) = s.Y(x, r);
        }
        // The even row of the pair has already written chroma row r / 2. Going on would overwrite
        // it with the odd row's samples in row-wise mode.
        if (dst_half_rows(d.lay) && (r & 1)) continue;
        for (int i = 0; i < pairs; ++i) {
            // Sources with full-width chroma lose the odd column's sample; it is neither averaged
            // in nor used.
            const uint8_t u = s.chroma(2 * i, cr, false), v = s.chroma(2 * i, cr, true);
            switch (d.lay) {
                case L::kYUYV:
                    d.at(0, r, 4 * i + 1) = u;
                    d.at(0, r, 4 * i + 3) = v;
                    break;
                case L::kNV21:
                    d.at(1, r / 2, 2 * i) = v;
                    d.at(1, r / 2, 2 * i + 1) = u;
                    break;
                case L::kNV12:
                    d.at(1, r / 2, 2 * i) = u;
                    d.at(1, r / 2, 2 * i + 1) = v;
                    break;
                case L::kLPI422H:
                    d.at(1, r, 2 * i) = u;
                    d.at(1, r, 2 * i + 1) = v;
                    break;
                case L::kI420:
                    d.at(1, r / 2, i) = u;
                    d.at(2, r / 2, i) = v;
                    break;
                // FAIL() returns from the function, which GoogleTest permits only where the return
                // type is void.
                default: FAIL() << "not a destination layout";
            }
        }
    }
}

// ---- Descriptor members -----------------------------------------------------------------------

using DescFn = int32_t (*)(const QimrImage*, QimrImage*);

// One row per conversion under test. The flags describe observable behaviour, and the tests derive
// from them both the image setup and the expected return code.
struct Member {
    const char* name;
    DescFn fn;
    L src, dst;
    // Passed to reference(): true for members that work on whole row pairs and leave an odd last
    // row alone, false for those that go row by row.
    bool rowPair;
    // Set when the member refuses a height or width of 2 with MCV_ERR_PARAM, so that 3 is the
    // least it takes.
    bool min3;
    // Bit k stands for plane k and the value goes to Img as honour: 7 is all three planes, 3 the
    // first two, 1 plane 0 alone, 0 none. A bit set for a plane whose pitch the member ignores
    // would make the comparison fail.
    unsigned srcPitched, dstPitched;  // planes whose pitch the member honours
};

// Names for the two bool columns of the table: kPair and kRow fill rowPair, kMin3 and kNone fill
// min3.
constexpr bool kPair = true, kRow = false, kMin3 = true, kNone = false;

// The entries without the minimum of 3 are all row-pair members; the null and size test relies on
// this when it expects a one-row destination to return 0 with nothing written.
const Member kMembers[] = {
    {"I420toYUYV", mcvColorI420toYUYVu8, L::kI420, L::kYUYV, kPair, kNone, 7, 1},
    {"I420toNV21", mcvColorI420toNV21u8, L::kI420, L::kNV21, kPair, kNone, 7, 3},
    {"NV21toI420", mcvColorNV21toI420u8, L::kNV21, L::kI420, kPair, kMin3, 3, 7},
    {"NV12toI420", mcvColorNV12toI420u8, L::kNV12, L::kI420, kPair, kNone, 3, 7},
    {"NV12toNV21", mcvColorNV12toNV21u8, L::kNV12, L::kNV21, kPair, kNone, 3, 3},
    {"I422HtoI420", mcvColorI422HtoI420u8, L::kI422H, L::kI420, kRow, kMin3, 0, 0},
    {"I422HtoNV21", mcvColorI422HtoNV21u8, L::kI422H, L::kNV21, kRow, kMin3, 0, 0},
    {"I422HtoNV12", mcvColorI422HtoNV12u8, L::kI422H, L::kNV12, kRow, kMin3, 0, 0},
    {"I422HtoYUYV", mcvColorI422HtoYUYVu8, L::kI422H, L::kYUYV, kRow, kMin3, 0, 0},
    {"I422HtoLPI422H", mcvColorI422HtoLPI422Hu8, L::kI422H, L::kLPI422H, kRow, kMin3, 0, 0},
    {"I422VtoI420", mcvColorI422VtoI420u8, L::kI422V, L::kI420, kPair, kMin3, 1, 1},
    {"I422VtoNV21", mcvColorI422VtoNV21u8, L::kI422V, L::kNV21, kPair, kMin3, 1, 1},
    {"I422VtoNV12", mcvColorI422VtoNV12u8, L::kI422V, L::kNV12, kPair, kMin3, 1, 1},
    {"I422VtoYUYV", mcvColorI422VtoYUYVu8, L::kI422V, L::kYUYV, kPair, kMin3, 1, 1},
    {"I422VtoLPI422H", mcvColorI422VtoLPI422Hu8, L::kI422V, L::kLPI422H, kPair, kMin3, 1, 3},
    {"I444toI420", mcvColorI444toI420u8, L::kI444, L::kI420, kPair, kMin3, 1, 1},
    {"I444toNV21", mcvColorI444toNV21u8, L::kI444, L::kNV21, kPair, kMin3, 1, 1},
    {"I444toNV12", mcvColorI444toNV12u8, L::kI444, L::kNV12, kPair, kMin3, 1, 1},
    {"I444toYUYV", mcvColorI444toYUYVu8, L::kI444, L::kYUYV, kPair, kMin3, 1, 1},
    {"I444toLPI422H", mcvColorI444toLPI422Hu8, L::kI444, L::kLPI422H, kRow, kMin3, 0, 0},
};

// Compares whole blocks, so a stray write into row padding counts as a difference too.
bool same_planes(const Img& a, const Img& b) {
    for (int k = 0; k < 3; ++k)
        if (a.p[k] != b.p[k]) return false;
    return true;
}

TEST(YuvLayouts, DescriptorMembersMatchReferenceAcrossWidthsAndOddSizes) {
    // Narrow widths around the 16-pair vector step, and widths around the 128-byte copy block and
    // the 64-pair chroma split step of the ARM build.
    std::vector<int> widths;
    for (int w = 14; w <= 33; ++w) widths.push_back(w);
    for (int w : {126, 127, 128, 129, 130, 131, 144, 145, 160, 254, 255, 256, 257, 258, 290}) widths.push_back(w);
    for (const Member& m : kMembers) {
        for (int w : widths) {
            for (int h : {2, 3, 4, 5, 7}) {
                SCOPED_TRACE(testing::Message() << m.name << " " << w << "x" << h);
                // The source may be taller than the conversion; it is read over the destination's rows.
                Img src(m.src, w, h + (w & 1), m.srcPitched, true, uint32_t(w * 31 + h));
                // want is copied while dst still holds only the sentinel. reference() then changes
                // just the bytes that should be written, and whatever else the member touches
                // shows as a mismatch.
                Img dst(m.dst, w, h, m.dstPitched, false, 0), want = dst;
                QimrImage s = src.desc(), d = dst.desc();
                const int32_t rc = m.fn(&s, &d);
                // On a refusal want stays pure sentinel, so the plane comparison below also proves
                // that nothing was written before the error was returned.
                if (m.min3 && h <= 2) {
                    EXPECT_EQ(rc, MCV_ERR_PARAM);
                } else {
                    ASSERT_EQ(rc, 0);
                    reference(src, want, m.rowPair);
                }
                for (int k = 0; k < 3; ++k) ASSERT_EQ(dst.p[k], want.p[k]) << "plane " << k;
            }
        }
    }
}

TEST(YuvLayouts, DescriptorMembersCheckNullsFormatsAndSizesFirst) {
    for (const Member& m : kMembers) {
        SCOPED_TRACE(m.name);
        Img src(m.src, 16, 6, 7, true, 1);
        Img dst(m.dst, 16, 6, 7, false, 0);
        const Img before = dst;
        QimrImage s = src.desc(), d = dst.desc();

        // Source and destination formats differ in each table entry, so exchanging them gives both
        // sides a format the member must refuse.
        QimrImage swappedS = s, swappedD = d;
        swappedS.u32PixelFormat = d.u32PixelFormat;
        swappedD.u32PixelFormat = s.u32PixelFormat;
        // Two things are wrong in this call, the format and the null destination. Expecting
        // MCV_ERR_NULL fixes the order: nulls are checked before formats.
        EXPECT_EQ(m.fn(&swappedS, nullptr), MCV_ERR_NULL);
        EXPECT_EQ(m.fn(nullptr, &d), MCV_ERR_NULL);
        EXPECT_EQ(m.fn(&swappedS, &d), MCV_ERR_PARAM);
        EXPECT_EQ(m.fn(&s, &swappedD), MCV_ERR_PARAM);

        // A source smaller than the destination would be overread: refused.
        QimrImage shortSrc = s, narrowSrc = s;
        // One row less than the destination's 6; the other case is 2 columns less than its 16.
        // Each descriptor breaks a single dimension, so one check cannot cover for the other.
        shortSrc.i32Height = 5;
        narrowSrc.i32Width = 14;
        EXPECT_EQ(m.fn(&shortSrc, &d), MCV_ERR_PARAM);
        EXPECT_EQ(m.fn(&narrowSrc, &d), MCV_ERR_PARAM);

        QimrImage oneRow = d, twoWide = d;
        oneRow.i32Height = 1;
        twoWide.i32Width = 2;
        if (m.min3) {
            EXPECT_EQ(m.fn(&s, &oneRow), MCV_ERR_PARAM);
            EXPECT_EQ(m.fn(&s, &twoWide), MCV_ERR_PARAM);
            // Both sides are lowered to 2 rows so that the source is no smaller than the
            // destination, and only the minimum height is left as a reason to refuse.
            QimrImage lowSrc = s;
            lowSrc.i32Height = 2;
            QimrImage lowDst = d;
            lowDst.i32Height = 2;
            EXPECT_EQ(m.fn(&lowSrc, &lowDst), MCV_ERR_PARAM);
        } else {
            EXPECT_EQ(m.fn(&s, &oneRow), 0);  // nothing to do below one row pair
        }
        // One comparison after all the calls is enough, since none of them, including the one that
        // returns 0, may write a byte.
        EXPECT_TRUE(same_planes(dst, before));
    }
}

TEST(YuvLayouts, RowPairMembersLeaveAnOddLastRowAndRowWiseMembersWriteIt) {
    // Height 5: row-pair members write rows 0-3; row-wise members all 5 rows, with 3 chroma rows
    // for a 4:2:0 destination.
    Img src(L::kI422H, 16, 5, 0, true, 9);
    // The copy keeps the sentinel state for the comparison after the call.
    Img rowWise(L::kI420, 16, 5, 0, false, 0), untouched = rowWise;
    QimrImage s = src.desc(), d = rowWise.desc();
    ASSERT_EQ(mcvColorI422HtoI420u8(&s, &d), 0);
    // The sentinel at row 4, column 0 is byte 64, that is 64 * 5 + 1 = 321, stored as 65. The
    // check needs a source luma byte other than 65, which the fixed seed decides the same way on
    // each run.
    EXPECT_NE(rowWise.at(0, 4, 0), untouched.at(0, 4, 0));
    // I422H has a chroma row for each luma row, so destination chroma row 2 comes from source row
    // 4, the unpaired last one.
    EXPECT_EQ(rowWise.at(1, 2, 3), src.at(1, 4, 3));
    EXPECT_EQ(rowWise.at(2, 2, 7), src.at(2, 4, 7));

    Img src2(L::kI420, 16, 5, 7, true, 10);
    Img pairs(L::kNV21, 16, 5, 3, false, 0);
    const Img before = pairs;
    QimrImage s2 = src2.desc(), d2 = pairs.desc();
    ASSERT_EQ(mcvColorI420toNV21u8(&s2, &d2), 0);
    // Luma row 4 and chroma row 2, the one that would serve it, must both keep their sentinel
    // bytes.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(pairs.at(0, 4, x), before.at(0, 4, x));
    for (int x = 0; x < 16; ++x) EXPECT_EQ(pairs.at(1, 2, x), before.at(1, 2, x));
}

// Height 3 is the least this member takes and yields a single row pair, so both rows checked draw
// their chroma from source chroma row 0.
TEST(YuvLayouts, I444ToYuyvTakesTheTopLeftChromaForBothRows) {
    Img src(L::kI444, 4, 3, 7, true, 4);
    // XOR with 0xFF flips all bits, so the two samples cannot be equal by chance.
    src.at(1, 1, 0) = uint8_t(src.at(1, 0, 0) ^ 0xFF);  // second-row chroma differs: discarded
    src.at(2, 1, 0) = uint8_t(src.at(2, 0, 0) ^ 0xFF);
    Img out(L::kYUYV, 4, 3, 1, false, 0);
    QimrImage s = src.desc(), d = out.desc();
    ASSERT_EQ(mcvColorI444toYUYVu8(&s, &d), 0);
    for (int r : {0, 1}) {
        EXPECT_EQ(out.at(0, r, 1), src.at(1, 0, 0)) << r;
        EXPECT_EQ(out.at(0, r, 3), src.at(2, 0, 0)) << r;
    }
}

// ---- Raw members ------------------------------------------------------------------------------

TEST(YuvLayouts, YuyvFourByThreeToNv21) {
    // Row r, pair i: Y0 = 10r + 2i, U = 100 + 10r + i, Y1 = Y0 + 1, V = 200 + 10r + i.
    std::vector<uint8_t> src;
    // The largest value is 200 + 20 + 1 = 221, so nothing wraps in a byte and each expected number
    // can be traced to its row and pair.
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 2; ++i)
            for (int b : {10 * r + 2 * i, 100 + 10 * r + i, 10 * r + 2 * i + 1, 200 + 10 * r + i})
                src.push_back(uint8_t(b));
    // 12 luma bytes and two chroma rows of 4. The fill 0xEE is 238, which is not among the
    // expected values, so an unwritten byte stands out.
    std::vector<uint8_t> dst(20, 0xEE);
    ASSERT_EQ(mcvColorYUYVtoNV21u8(src.data(), dst.data(), 4, 3), 0);
    // Chroma comes from rows 0 and 2, V before U: 200, 100 and then 220, 120. Row 1's samples (110
    // and 210 upward) are dropped, while row 2 is converted although it has no partner.
    const std::vector<uint8_t> want = {0,   1,   2,   3,   10,  11,  12,  13,  20,  21,
                                       22,  23,  200, 100, 201, 101, 220, 120, 221, 121};
    EXPECT_EQ(dst, want);
}

using RawFn = int32_t (*)(const uint8_t*, uint8_t*, int32_t, int32_t);

// The YUYV source as an Img (rows of 2w bytes, packed) over a raw buffer's bytes.
Img yuyv_image(const std::vector<uint8_t>& raw, int w, int h) {
    // With honour 0 the true pitch is 2w, matching a packed buffer. raw must hold 2 * w * h bytes,
    // because at() does not check bounds.
    Img img(L::kYUYV, w, h, 0, false, 0);
    img.p[0] = raw;
    return img;
}

TEST(YuvLayouts, RawMembersMatchReferenceAcrossWidthsAndOddHeights) {
    for (int w = 14; w <= 33; ++w) {
        for (int h : {2, 3, 5, 6}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            const size_t luma = size_t(w) * h;
            // The raw planar buffers round the chroma width up, unlike the planar Img layouts. At
            // w = 15 a chroma row is 8 bytes but only 7 pairs are converted, so the eighth byte
            // must stay as it was.
            const int cw = ceil2(w), ch = ceil2(h);
            const std::vector<uint8_t> yuyv = random_bytes(size_t(2) * w * h, uint32_t(w + 100 * h));
            const Img s = yuyv_image(yuyv, w, h);

            for (bool vFirst : {true, false}) {
                RawFn fn = vFirst ? mcvColorYUYVtoNV21u8 : mcvColorYUYVtoNV12u8;
                std::vector<uint8_t> out = sentinel(luma + size_t(w) * ch);
                Img want(vFirst ? L::kNV21 : L::kNV12, w, h, 0, false, 0);
                // The raw buffer is Y then chroma: the same bytes as the two packed planes.
                std::copy(out.begin(), out.begin() + luma, want.p[0].begin());
                // Img starts the sentinel afresh in each plane, whereas in the raw buffer it runs
                // on from luma into chroma. Without these copies the untouched bytes of want would
                // differ from those of out.
                std::copy(out.begin() + luma, out.end(), want.p[1].begin());
                ASSERT_EQ(fn(yuyv.data(), out.data(), w, h), 0);
                // Row-wise mode: at height 5 the unpaired row 4 is written, together with chroma
                // row 2.
                reference(s, want, false);
                std::vector<uint8_t> flat = want.p[0];
                flat.insert(flat.end(), want.p[1].begin(), want.p[1].end());
                ASSERT_EQ(out, flat) << (vFirst ? "NV21" : "NV12");
            }

            // YUV420: U and V planes of ceil(w/2) x ceil(h/2); row pairs only.
            std::vector<uint8_t> out = sentinel(luma + 2 * size_t(cw) * ch), want = out;
            ASSERT_EQ(mcvColorYUYVtoYUV420u8(yuyv.data(), out.data(), w, h), 0);
            // The plane offsets use ch, the rounded-up row count, even though an odd last row is
            // not converted. For 15x5, luma is 75 bytes and each chroma plane 8 * 3 = 24, so V
            // starts at 99 while only chroma rows 0 and 1 are filled.
            for (int r = 0; r < (h & ~1); ++r) {
                for (int x = 0; x < (w & ~1); ++x) want[size_t(r) * w + x] = s.Y(x, r);
                if (r & 1) continue;
                for (int i = 0; i < w / 2; ++i) {
                    want[luma + size_t(r / 2) * cw + i] = s.chroma(2 * i, r, false);
                    want[luma + size_t(cw) * ch + size_t(r / 2) * cw + i] = s.chroma(2 * i, r, true);
                }
            }
            ASSERT_EQ(out, want) << "YUV420";

            // YV12 (V plane first) to NV21, every row.
            const std::vector<uint8_t> yv12 = random_bytes(luma + 2 * size_t(cw) * ch, uint32_t(w * h));
            std::vector<uint8_t> nv21 = sentinel(luma + size_t(w) * ch), nvWant = nv21;
            ASSERT_EQ(mcvColorYV12toNV21u8(yv12.data(), nv21.data(), w, h), 0);
            for (int r = 0; r < h; ++r) {
                for (int x = 0; x < (w & ~1); ++x) nvWant[size_t(r) * w + x] = yv12[size_t(r) * w + x];
                if (r & 1) continue;
                for (int i = 0; i < w / 2; ++i) {
                    // Source and destination chroma rows have different lengths, cw and w. At w =
                    // 15, chroma row 1 starts 8 bytes into the YV12 plane but 15 bytes into the
                    // NV21 one.
                    nvWant[luma + size_t(r / 2) * w + 2 * i] = yv12[luma + size_t(r / 2) * cw + i];
                    nvWant[luma + size_t(r / 2) * w + 2 * i + 1] = yv12[luma + size_t(cw) * ch + size_t(r / 2) * cw + i];
                }
            }
            ASSERT_EQ(nv21, nvWant) << "YV12toNV21";
        }
    }
}

// The V plane's position depends on the rounded-up row count: 24 + 4 * 2 = 32, although only one
// chroma row is converted.
TEST(YuvLayouts, YuyvToYuv420OfHeightThreeLeavesTheLastRow) {
    const std::vector<uint8_t> yuyv = random_bytes(2 * 8 * 3, 17);
    // Exact size for an odd height: Y 24, then two chroma planes of 4 x 2.
    std::vector<uint8_t> out(24 + 16, 0xAB);
    ASSERT_EQ(mcvColorYUYVtoYUV420u8(yuyv.data(), out.data(), 8, 3), 0);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out[16 + x], 0xAB) << x;          // row 2 untouched
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[24 + i], yuyv[4 * i + 1]);    // one U row
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[24 + 4 + i], 0xAB);           // second U row untouched
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[32 + i], yuyv[4 * i + 3]);    // V after ceil(3/2) rows
}

TEST(YuvLayouts, RawMembersRefuseSmallSizesAndNulls) {
    uint8_t src[64] = {}, dst[64];
    for (RawFn fn : {mcvColorYUYVtoNV21u8, mcvColorYUYVtoNV12u8, mcvColorYUYVtoYUV420u8, mcvColorYV12toNV21u8}) {
        // Refilled for each function, because the accepted 2x2 call at the end of the previous
        // pass has written to dst.
        std::memset(dst, 0x33, sizeof dst);
        EXPECT_EQ(fn(src, dst, 1, 4), MCV_ERR_PARAM);
        EXPECT_EQ(fn(src, dst, 4, 1), MCV_ERR_PARAM);
        EXPECT_EQ(fn(nullptr, dst, 4, 4), MCV_ERR_NULL);
        // The size is bad as well, so this fixes the order: the null check comes before the size
        // check.
        EXPECT_EQ(fn(src, nullptr, 1, 1), MCV_ERR_NULL);
        for (uint8_t b : dst) ASSERT_EQ(b, 0x33);
        // The smallest accepted size. It must come after the check on dst, since this call does
        // write.
        EXPECT_EQ(fn(src, dst, 2, 2), 0);
    }
}

// The row kernels with a vector body (NEON) against their plain reference, at row lengths around
// the 16-pair step; on other hosts both are the plain kernel.
TEST(YuvLayouts, VectorKernelsMatchPlainKernels) {
    namespace k = zvt::yuv_layout;
    // Starts at 0, where nothing may be written, and runs past two full 16-pair steps, so tails of
    // different lengths after zero, one and two steps are covered.
    for (int pairs = 0; pairs <= 40; ++pairs) {
        SCOPED_TRACE(pairs);
        // The spare byte keeps in.data() + 1, passed to one of the kernels below, inside the
        // vector even when pairs is 0.
        const std::vector<uint8_t> in = random_bytes(size_t(4) * pairs + 1, uint32_t(pairs + 1));
        const std::vector<uint8_t> in2 = random_bytes(size_t(2) * pairs + 1, uint32_t(pairs + 2));
        // Runs both kernels on identical sentinel buffers. n0 and n1 are the output lengths in
        // bytes; one more byte is allocated behind each, so a write just past the row shows up as
        // a difference. Kernels with a single output ignore the second pointer and pass n1 = 0.
        auto run = [&](auto&& vec, auto&& ref, size_t n0, size_t n1) {
            std::vector<uint8_t> a0 = sentinel(n0 + 1), a1 = sentinel(n1 + 1), b0 = a0, b1 = a1;
            vec(a0.data(), a1.data());
            ref(b0.data(), b1.data());
            EXPECT_EQ(a0, b0);
            EXPECT_EQ(a1, b1);
        };
        const size_t p = size_t(pairs);
        run([&](uint8_t* y, uint8_t*) { k::yuyv_luma_row(in.data(), y, pairs); },
            [&](uint8_t* y, uint8_t*) { k::yuyv_luma_row_c(in.data(), y, pairs); }, 2 * p, 0);
        run([&](uint8_t* y, uint8_t* c) { k::yuyv_semi_planar_row<true>(in.data(), y, c, pairs); },
            [&](uint8_t* y, uint8_t* c) { k::yuyv_semi_planar_row_c<true>(in.data(), y, c, pairs); }, 2 * p, 2 * p);
        run([&](uint8_t* y, uint8_t* c) { k::yuyv_semi_planar_row<false>(in.data(), y, c, pairs); },
            [&](uint8_t* y, uint8_t* c) { k::yuyv_semi_planar_row_c<false>(in.data(), y, c, pairs); }, 2 * p, 2 * p);
        run([&](uint8_t* d, uint8_t*) { k::interleave_row<1, true>(in.data(), in2.data(), d, pairs); },
            [&](uint8_t* d, uint8_t*) { k::interleave_row_c<1, true>(in.data(), in2.data(), d, pairs); }, 2 * p, 0);
        run([&](uint8_t* d, uint8_t*) { k::interleave_row<1, false>(in.data(), in2.data(), d, pairs); },
            [&](uint8_t* d, uint8_t*) { k::interleave_row_c<1, false>(in.data(), in2.data(), d, pairs); }, 2 * p, 0);
        // Both inputs come from one buffer, one byte apart, where the calls above read two
        // separate buffers.
        run([&](uint8_t* d, uint8_t*) { k::interleave_row<2, true>(in.data(), in.data() + 1, d, pairs); },
            [&](uint8_t* d, uint8_t*) { k::interleave_row_c<2, true>(in.data(), in.data() + 1, d, pairs); }, 2 * p, 0);
        // The split has two outputs of one byte per pair, hence p and p instead of 2 * p.
        run([&](uint8_t* u, uint8_t* v) { k::deinterleave_row<true>(in.data(), u, v, pairs); },
            [&](uint8_t* u, uint8_t* v) { k::deinterleave_row_c<true>(in.data(), u, v, pairs); }, p, p);
        run([&](uint8_t* u, uint8_t* v) { k::deinterleave_row<false>(in.data(), u, v, pairs); },
            [&](uint8_t* u, uint8_t* v) { k::deinterleave_row_c<false>(in.data(), u, v, pairs); }, p, p);
        run([&](uint8_t* d, uint8_t*) { k::swap_pairs_row(in.data(), d, pairs); },
            [&](uint8_t* d, uint8_t*) { k::swap_pairs_row_c(in.data(), d, pairs); }, 2 * p, 0);
    }
}

// The byte copy and the chroma split against memcpy and the plain split, at lengths around
// their block sizes (16 and 128 bytes; 16 and 64 pairs). Each input and output ends at a guard
// page: the ARM build's blocks are assembly, which the address sanitizer does not see.
TEST(YuvLayouts, BlockCopyAndChromaSplitStopAtTheRowEnd) {
    namespace k = zvt::yuv_layout;
    std::vector<size_t> lengths;
    // A continuous range reaches each possible remainder of the 16- and 128-byte blocks. The
    // longer lengths sit on and beside multiples of 128, such as 384 and 1920, and 4111 is 32 *
    // 128 + 15, many blocks followed by a 15-byte tail.
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (size_t n : {383u, 384u, 385u, 1919u, 1920u, 1921u, 4111u}) lengths.push_back(n);
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        // Twice n, because the split below reads n pairs; the copy uses only the first n bytes.
        const std::vector<uint8_t> in = random_bytes(2 * n, uint32_t(n + 3));
        {
            // The copy gets a buffer of exactly n bytes. Reading from in directly would hide an
            // overread, as n more valid bytes follow there.
            const zvt_test::GuardedBuffer<uint8_t> src(std::vector<uint8_t>(in.begin(), in.begin() + ptrdiff_t(n)));
            zvt_test::GuardedBuffer<uint8_t> dst(sentinel(n));
            k::copy_bytes(src.data(), dst.data(), n);
            ASSERT_EQ(dst.vec(), std::vector<uint8_t>(in.begin(), in.begin() + ptrdiff_t(n)));
        }
        const int32_t pairs = int32_t(n);
        const zvt_test::GuardedBuffer<uint8_t> src(in);
        for (bool vFirst : {true, false}) {
            zvt_test::GuardedBuffer<uint8_t> u(sentinel(n)), v(sentinel(n));
            std::vector<uint8_t> wu = sentinel(n), wv = sentinel(n);
            // The order is a template argument and must be known at compile time, so the run-time
            // flag has to branch between two instantiations.
            if (vFirst) {
                k::deinterleave_row<true>(src.data(), u.data(), v.data(), pairs);
                k::deinterleave_row_c<true>(in.data(), wu.data(), wv.data(), pairs);
            } else {
                k::deinterleave_row<false>(src.data(), u.data(), v.data(), pairs);
                k::deinterleave_row_c<false>(in.data(), wu.data(), wv.data(), pairs);
            }
            ASSERT_EQ(u.vec(), wu) << vFirst;
            ASSERT_EQ(v.vec(), wv) << vFirst;
        }
    }
}

// NV21 and NV12 to I420 with every plane ending at a guard page, packed (the luma plane in one
// copy) and with padded rows (a copy per row), at widths around the ARM blocks and odd heights.
TEST(YuvLayouts, SemiPlanarToI420InGuardedPlanes) {
    struct Case {
        const char* name;
        DescFn fn;
        uint32_t format;
        bool vFirst;
    };
    const Case cases[] = {{"NV21", mcvColorNV21toI420u8, QIMR_PAF_NV21, true},
                          {"NV12", mcvColorNV12toI420u8, QIMR_PAF_NV12, false}};
    for (const Case& c : cases) {
        // Width and height both start at 3, because the NV21 member refuses 2.
        for (int w : {3, 30, 31, 32, 33, 126, 128, 129, 130, 192, 255, 256, 258}) {
            for (int h : {3, 4, 5, 9}) {
                for (int pad : {0, 3}) {
                    SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h << " pad " << pad);
                    // Chroma width rounds down, and each destination plane is padded from its own
                    // row length. For w = 31 and pad 3, the source pitch is 34, cw is 15 and the
                    // chroma pitch is 18.
                    const int sp = w + pad, cw = w / 2, dp = w + pad, dcp = cw + pad;
                    // Each plane ends with its last used byte, without trailing padding. The last
                    // interleaved row holds 2 * cw bytes rather than w, so for odd w even the
                    // unpaired byte lies beyond the buffer: 31x5 with pad 3 gives 2 * 34 + 30 =
                    // 98.
                    const size_t ys = size_t(h - 1) * sp + w, uvs = size_t(ceil2(h) - 1) * sp + 2 * cw;
                    const size_t yd = size_t(h - 1) * dp + w, cd = size_t(ceil2(h) - 1) * dcp + cw;
                    const std::vector<uint8_t> sy = random_bytes(ys, uint32_t(w * 7 + h)),
                                               suv = random_bytes(uvs, uint32_t(w * 11 + h));
                    const zvt_test::GuardedBuffer<uint8_t> gy(sy), guv(suv);
                    zvt_test::GuardedBuffer<uint8_t> dy(sentinel(yd)), du(sentinel(cd)), dv(sentinel(cd));
                    std::vector<uint8_t> wy = sentinel(yd), wu = sentinel(cd), wv = sentinel(cd);
                    // Both members work on row pairs. At height 5 chroma rows 0 and 1 are written,
                    // while the third, which the planes have room for, must keep its sentinel.
                    const int rows = h & ~1;
                    for (int r = 0; r < rows; ++r) {
                        for (int x = 0; x < 2 * cw; ++x) wy[size_t(r) * dp + x] = sy[size_t(r) * sp + x];
                        if (r & 1) continue;
                        for (int i = 0; i < cw; ++i) {
                            const uint8_t first = suv[size_t(r / 2) * sp + 2 * i], second = suv[size_t(r / 2) * sp + 2 * i + 1];
                            wu[size_t(r / 2) * dcp + i] = c.vFirst ? second : first;
                            wv[size_t(r / 2) * dcp + i] = c.vFirst ? first : second;
                        }
                    }
                    // The casts only satisfy the descriptor's mutable plane pointers, which serve
                    // sources and destinations alike.
                    QimrImage s{c.format, w, h, {const_cast<uint8_t*>(gy.data()), const_cast<uint8_t*>(guv.data())},
                                {sp, sp}};
                    QimrImage d{QIMR_PAF_I420, w, h, {dy.data(), du.data(), dv.data()}, {dp, dcp, dcp}};
                    ASSERT_EQ(c.fn(&s, &d), 0);
                    // The comparison includes the 3 padding bytes between rows, so a copy that
                    // runs over the row end into the gap is caught even though no guard page lies
                    // there.
                    EXPECT_EQ(dy.vec(), wy);
                    EXPECT_EQ(du.vec(), wu);
                    EXPECT_EQ(dv.vec(), wv);
                }
            }
        }
    }
}

}  // namespace
