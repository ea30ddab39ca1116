// Debug writers: the frame dumps of YRN_AddImage and the exported writers, with their folders and
// names bounded and confined.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_images.h"
#include "zvt_stitch_engine.h"

namespace {

using zvt_test::read_file;
using zvt_test::TempDir;

using Frame = zvt_test::OwnedImage;
// The third argument is the row pitch in bytes, so a pitch above the width gives rows with padding
// at the end.
constexpr auto nv21 = zvt_test::random_nv21;

// Flattens a frame to the bytes a dump should hold: the first i32Width bytes of each luma row,
// then of the half as many rows in plane 1. Padding is skipped, so frames of any pitch compare
// with a tightly packed file.
std::string rows_of(const QimrImage& f) {
    std::string s;
    for (int32_t y = 0; y < f.i32Height; ++y)
        s.append(reinterpret_cast<const char*>(f.ppu8Plane[0] + y * f.pi32Pitch[0]), size_t(f.i32Width));
    for (int32_t y = 0; y < f.i32Height / 2; ++y)
        s.append(reinterpret_cast<const char*>(f.ppu8Plane[1] + y * f.pi32Pitch[1]), size_t(f.i32Width));
    return s;
}

// Gives each test its own temporary folder for the dumps, the exported writers and the time file.
// The locations, the folder string and the switch outlive a test, so they are reset before and
// after it, even when an assertion ends the body early.
class DebugWriters : public ::testing::Test {
protected:
    void SetUp() override {
        // The trailing slash matters: the tests expect file names joined straight onto this
        // prefix.
        prefix = dir.path() + "/";
        ASSERT_EQ(YRN_SetDumpLocations(prefix.c_str(), prefix.c_str(), dir.file("time.txt").c_str()), MERR_NONE);
        SetCurrTimeStamp_db("");
        g_bDumpImage = 0;
    }
    void TearDown() override {
        g_bDumpImage = 0;
        SetCurrTimeStamp_db("");
        YRN_SetDumpLocations(nullptr, nullptr, nullptr);
    }
    TempDir dir;
    std::string prefix;
};

// The folder the frame dumps of the session went to: the only one in the dump root.
std::string session_folder(const std::string& root) {
    // Directory order is unspecified, so the result is only well defined while the root holds a
    // single folder.
    for (const auto& e : std::filesystem::directory_iterator(root))
        if (e.is_directory()) return e.path().string();
    // An empty string means no folder was made, which is how the test sees that the switch was
    // off.
    return {};
}

TEST_F(DebugWriters, FrameDumpsNumberedInTheSessionFolder) {
    YRN_Engine* e = nullptr;
    ASSERT_EQ(YRN_Init(&e, nullptr, 0, 0, 60, 45, 640, 480, QIMR_PAF_NV21, 0, 5), MERR_NONE);
    Frame a = nv21(640, 480, 672, 1), b = nv21(640, 480, 640, 2);
    ASSERT_EQ(YRN_AddImage(e, &a.img, 0, 0), MERR_NONE);  // switch off: nothing written
    EXPECT_TRUE(session_folder(dir.path()).empty());
    g_bDumpImage = 1;
    // Second add of the engine but the first one dumped, and its files are expected under number
    // 1.
    ASSERT_EQ(YRN_AddImage(e, &a.img, 12, -3), MERR_NONE);
    ASSERT_EQ(YRN_AddImage(e, &b.img, 20, 0), MERR_NONE);
    YRN_Unit(&e);

    const std::string folder = session_folder(dir.path());
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(std::filesystem::path(folder).filename().string().size(), 14u);  // YYYYMMDDhhmmss
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(read_file(folder + "/1_info.txt"),
              "OFFSETX: 12\nOFFSETY: -3\nCAMERA_ANGLE_HORZ: 60.000000\nCAMERA_ANGLE_VERT: 45.000000\n");
    // Pitch 672: 640-byte rows.
    const std::string first = read_file(folder + "/1_640x480.NV21");
    // 460800 bytes; with the padding kept it would be 672 * 720 = 483840.
    EXPECT_EQ(first.size(), 640u * 480u * 3u / 2u);
    EXPECT_EQ(first, rows_of(a.img));
    EXPECT_EQ(read_file(folder + "/2_640x480.NV21"), rows_of(b.img));
    EXPECT_NE(read_file(folder + "/2_info.txt").find("OFFSETX: 20\n"), std::string::npos);
}

TEST_F(DebugWriters, DumpFolderStringIsBounded) {
    const std::string own = dir.file("own");
    EXPECT_STREQ(SetCurrTimeStamp_db(own.c_str()), own.c_str());
    // One character past the limit: 255 are accepted below, 256 are not.
    const std::string tooLong(256, 'a');
    // The call returns the folder in force, so a refusal shows as the previous string coming back.
    EXPECT_STREQ(SetCurrTimeStamp_db(tooLong.c_str()), own.c_str());  // refused, folder kept
    const std::string longest(255, 'b');
    EXPECT_STREQ(SetCurrTimeStamp_db(longest.c_str()), longest.c_str());
    EXPECT_EQ(YRN_SetDumpLocations(tooLong.c_str(), nullptr, nullptr), MERR_INVALID_PARAM);

    SetCurrTimeStamp_db(own.c_str());
    YRN_Engine* e = nullptr;
    ASSERT_EQ(YRN_Init(&e, nullptr, 0, 0, 60, 45, 64, 48, QIMR_PAF_NV21, 0, 5), MERR_NONE);
    g_bDumpImage = 1;
    Frame a = nv21(64, 48, 64, 1);
    ASSERT_EQ(YRN_AddImage(e, &a.img, 0, 0), MERR_NONE);
    YRN_Unit(&e);
    // With a folder set, the files land directly in it, without a time-stamped folder in between.
    EXPECT_EQ(read_file(own + "/1_64x48.NV21"), rows_of(a.img));
}

TEST_F(DebugWriters, RawWritersCodes) {
    Frame a = nv21(16, 8, 20, 3);
    EXPECT_EQ(SaveRawData(&a.img, 4, "cap"), MERR_NONE);  // pitch differs: rows
    EXPECT_EQ(read_file(prefix + "cap_4_16x8.NV21"), rows_of(a.img));
    Frame b = nv21(16, 8, 16, 4);
    // A null name drops the underscore too, so the file name starts with the index.
    EXPECT_EQ(SaveRawData(&b.img, 5, nullptr), MERR_NONE);
    EXPECT_EQ(read_file(prefix + "5_16x8.NV21"), rows_of(b.img));
    // Copies only the descriptor: the planes still belong to b, and just the format tag differs.
    QimrImage bgr = b.img;
    bgr.u32PixelFormat = QIMR_PAF_BGR888;
    EXPECT_EQ(SaveRawData(&bgr, 0, "x"), MERR_UNSUPPORTED_FORMAT);
    QimrImage grey = b.img;
    grey.u32PixelFormat = QIMR_PAF_GRAY;
    EXPECT_EQ(SaveRawData(&grey, 1, "g"), MERR_NONE);
    // 16 * 8 = 128 bytes: the luma plane alone.
    EXPECT_EQ(read_file(prefix + "g_1_16x8.grey").size(), 128u);
    EXPECT_EQ(SaveGreyImage(b.buf.data(), 16, 8, 1, 2), MERR_NONE);
    EXPECT_EQ(read_file(prefix + "16x8_1_2.grey").size(), 128u);
    EXPECT_EQ(SaveNVxxPanoramaData(&b.img, "pano"), MERR_NONE);
    EXPECT_EQ(SaveNVxxPanoramaData(&b.img, "pano"), MERR_NONE);  // appended
    // One panorama is 16 * 12 = 192 bytes with its chroma, so two calls leave 384 in the same
    // file.
    EXPECT_EQ(read_file(prefix + "pano_16x8.NV21").size(), 2u * 16u * 12u);

    // Files that cannot be made.
    ASSERT_EQ(YRN_SetDumpLocations(nullptr, (dir.path() + "/missing/").c_str(), nullptr), MERR_NONE);
    // The folder does not exist and is not created. The code tells the writers apart: 4104 for
    // NV21, 4103 for grey.
    EXPECT_EQ(SaveRawData(&b.img, 1, "x"), 4104);
    EXPECT_EQ(SaveRawData(&grey, 1, "x"), 4103);
    EXPECT_EQ(SaveGreyImage(b.buf.data(), 16, 8, 1, 2), 4103);
}

TEST_F(DebugWriters, NamesThatLeaveTheFolderOrWouldBeCutAreRefused) {
    Frame b = nv21(16, 8, 16, 4);
    // The bare ".." has no separator, so looking for slashes alone would let it through.
    for (const char* name : {"../up", "sub/dir", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SaveRawData(&b.img, 1, name), MERR_INVALID_PARAM);
        EXPECT_EQ(SaveNVxxRawDataWithPitch(&b.img, 1, name), MERR_INVALID_PARAM);
        QimrRect r{1, 2, 3, 4};
        EXPECT_EQ(PrintRectToFile(&r, 0, name), MERR_INVALID_PARAM);
        EXPECT_EQ(SaveRawImageWidthRectMarker(&b.img, r, name, 0), MERR_INVALID_PARAM);
    }
    const std::string longName(300, 'n');
    EXPECT_EQ(SaveRawData(&b.img, 1, longName.c_str()), MERR_INVALID_PARAM);
    // Counts the entries of the folder: a refused call must not leave even an empty file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              0);
}

TEST_F(DebugWriters, RectangleFileRoundTrip) {
    const QimrRect r{-3, 7, 120, 99};
    ASSERT_EQ(PrintRectToFile(&r, 2, "crop"), MERR_NONE);
    // The file order is left, right, top, bottom, unlike the left, top, right, bottom of the
    // structure.
    EXPECT_EQ(read_file(prefix + "crop_2.txt"), "RECT: -3, 120, 7, 99\n");
    QimrRect back{};
    EXPECT_EQ(GetRectFromFile((prefix + "crop_2.txt").c_str(), &back), MERR_NONE);
    EXPECT_EQ(back.left, -3);
    EXPECT_EQ(back.top, 7);
    EXPECT_EQ(back.right, 120);
    EXPECT_EQ(back.bottom, 99);
    // Lines without a rectangle are skipped, CRLF endings are accepted, and the last rectangle
    // wins.
    zvt_test::write_file(dir.file("two.txt"), "# x\r\nRECT: 1, 2, 3, 4\r\nRECT: 5, 6, 7, 8\n");
    EXPECT_EQ(GetRectFromFile(dir.file("two.txt").c_str(), &back), MERR_NONE);
    EXPECT_EQ(back.left, 5);
    EXPECT_EQ(back.right, 6);
    EXPECT_EQ(back.top, 7);
    EXPECT_EQ(back.bottom, 8);
    QimrRect untouched{9, 9, 9, 9};
    // A file that is not there counts as success and leaves the caller's rectangle as it was.
    EXPECT_EQ(GetRectFromFile(dir.file("none.txt").c_str(), &untouched), MERR_NONE);
    EXPECT_EQ(untouched.left, 9);
}

TEST_F(DebugWriters, MarkersCrossAndOutline) {
    Frame b = nv21(16, 12, 16, 5);
    // On an all-zero frame, each 255 read back can only come from a marker.
    std::memset(b.buf.data(), 0, b.buf.size());
    // The offset is added to the point: (3 + 1, 4 + 1) gives the centre (4, 5).
    const QimrPoint p{3, 4}, off{1, 1};
    ASSERT_EQ(SaveRawImageWidthPointMarker(&b.img, &p, 1, &off, "pt", 0), MERR_NONE);
    const std::string s = read_file(prefix + "pt_0_16x12.NV21");
    ASSERT_EQ(s.size(), 16u * 18u);
    // Cross at (4, 5): row 5 from 0 to 8 (exclusive, even), column 4 from 0 to 10.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(uint8_t(s[5 * 16 + x]), (x < 8 || x == 4) ? 255 : 0) << x;
    for (int y = 0; y < 12; ++y) EXPECT_EQ(uint8_t(s[y * 16 + 4]), y < 10 ? 255 : 0) << y;
    EXPECT_EQ(uint8_t(s[0]), 0);  // untouched pixel stays

    // Right edge 20 lies beyond the width of 16, so the horizontal lines run to column 15. The
    // bottom row 7 is drawn itself.
    ASSERT_EQ(SaveRawImageWidthRectMarker(&b.img, QimrRect{2, 3, 20, 7}, "rc", 1), MERR_NONE);
    const std::string r = read_file(prefix + "rc_1_16x12.NV21");
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(uint8_t(r[3 * 16 + x]), x >= 2 ? 255 : 0) << x;
        EXPECT_EQ(uint8_t(r[7 * 16 + x]), x >= 2 ? 255 : 0) << x;
    }
    EXPECT_EQ(uint8_t(r[5 * 16 + 2]), 255);  // left edge; the right edge lies outside
    EXPECT_EQ(uint8_t(r[5 * 16 + 15]), 0);

    MMBitMask mask{};
    std::vector<uint8_t> bits(4 * 2, 0);
    mask.i32Width = 3;
    mask.i32Height = 2;
    mask.i32Pitch = 4;
    mask.i32Size = 8;
    mask.pu8Bits = bits.data();
    // Rows are 4 bytes apart, so byte 4 opens row 1; 0x04 is bit 2, counted from the lowest.
    bits[4] = 0x04;  // pixel (row 1, column 2)
    ASSERT_EQ(SaveMMMask(&mask, 3, "m"), MERR_NONE);
    // One byte per pixel without the pitch. The explicit length 6 keeps the zero bytes, which
    // would otherwise end the string.
    EXPECT_EQ(read_file(prefix + "m_3_3x2.grey"), std::string("\0\0\0\0\0\xff", 6));
}

TEST_F(DebugWriters, TimeStampLines) {
    EXPECT_EQ(YRN_SaveTimeStamp("align", 42), MERR_NONE);
    EXPECT_EQ(YRN_SaveTimeStamp("blend", 7), MERR_NONE);
    EXPECT_EQ(read_file(dir.file("time.txt")),
              "---------------Nimbrel Engine: align cost 42 ms !\n---------------Nimbrel Engine: blend cost 7 ms !\n");
    const int16_t v[4] = {-300, 5, 255, -1};
    SaveLum16(dir.file("lum").c_str(), v, 2, 2);
    // Each value is stored as the low byte of its magnitude: 300 - 256 = 44 = 0x2c, and -1 becomes
    // 1.
    EXPECT_EQ(read_file(dir.file("lum")), std::string("\x2c\x05\xff\x01", 4));
}

}  // namespace
