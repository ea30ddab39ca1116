/*
 * Tests the functions that dump raw images, text and log lines to files: the suffix chosen from
 * the pixel format, the file name, the folder, and then the transfer itself. The tests that touch
 * files work in a temporary folder and compare file contents byte for byte. LogCapture collects
 * the messages, and expect_log compares the complete list, so a capture has to be created or
 * cleared right before the call under test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zvt_log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "zvt_platform.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::TempDir;

// Uses lstat, which does not follow links, so a link whose target is gone still counts as
// existing.
bool exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// Not via std::hex: UBSan on 32-bit ARM flags binding a reference to a Thumb function address.
std::string hex(uint32_t v) {
    // The longest text is 0x and 8 digits with the terminator, 11 bytes.
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%x", v);
    return buf;
}

// Expects exactly these log lines, in order, all at error priority under "libVideoZVT".
void expect_log(const LogCapture& log, const std::vector<std::string>& lines) {
    auto records = log.records();
    std::vector<std::string> texts;
    for (const auto& r : records) {
        EXPECT_EQ(r.priority, ZVT_LOG_ERROR) << r.text;
        EXPECT_EQ(r.tag, "libVideoZVT") << r.text;
        texts.push_back(r.text);
    }
    // Comparing whole lists makes a missing, an extra or a reordered message fail, and an empty
    // list demands silence.
    EXPECT_EQ(texts, lines);
}

// A symlink in the temporary folder to a device that refuses every write.
bool make_full_device_link(const std::string& at) {
    // Without a writable /dev/full there is nothing to link to; the callers then skip the rest of
    // their test. The link carries the name the dump function will build, so the function opens it
    // like an ordinary file and fails only when it writes.
    if (access("/dev/full", W_OK) != 0) return false;
    return symlink("/dev/full", at.c_str()) == 0;
}

TEST(DumpSuffix, FollowsThePixelFormat) {
    struct Case {
        uint32_t format;
        const char* suffix;
    };
    const Case cases[] = {
        {0x701, "grey"},  {0x601, "i420"},  {0x602, "i422v"}, {0x603, "i422h"},   {0x604, "i444"},
        {0x606, "yv16v"}, {0x607, "yv16h"}, {0x608, "yv24"},  {0x801, "nv12"},    {0x802, "nv21"},
        {0x803, "lpi422h"}, {0x501, "yuyv"}, {0x502, "yvyu"}, {0x503, "uyvy"},    {0x504, "vyuy"},
        {0x505, "yuyv2"}, {0x506, "yvyu2"}, {0x507, "uyvy2"}, {0x508, "vyuy2"},   {0x101, "rgb16"},
        {0x105, "rgb16"}, {0x201, "rgb24"}, {0x204, "rgb24"}, {0x605, "yuv"},     {0x509, "yuv"},
        {0xc01, "yuv"},   {0x804, "yuv"},   {0x302, "yuv"},   {0, "yuv"},         {0xFFFFFFFF, "yuv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.format));
        // The longest suffix, lpi422h, has 7 characters and fills the buffer with its terminator.
        // The x bytes make sure that the terminator comes from the call.
        char buf[8];
        std::memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(idbgDefaultRawSuffix(buf, c.format), buf);
        EXPECT_STREQ(buf, c.suffix);
    }
    EXPECT_EQ(idbgDefaultRawSuffix(nullptr, 0x701), nullptr);
}

// The name is folder, slash, optional size with an underscore, name, dot and suffix; a null suffix
// is taken from the format. Formats 0x804 and 0x302 are refused with 3 even when a suffix is
// given, while 0x605 passes although its suffix is the same yuv that unknown formats get. Width
// and height go in as they are, even -3 and 0.
TEST(DumpFileName, BuildsFolderSizeNameAndSuffix) {
    struct Case {
        const char* suffix;
        uint32_t withSize;
        uint32_t format;
        int32_t width, height;
        uint32_t result;
        const char* name;
    };
    const Case cases[] = {
        {nullptr, 1, 0x802, 4, 2, 0, "d/4X2_f.nv21"},
        {nullptr, 0, 0x802, 4, 2, 0, "d/f.nv21"},
        {nullptr, 0, 0x605, 4, 2, 0, "d/f.yuv"},
        {"raw", 1, 0x701, 640, 480, 0, "d/640X480_f.raw"},
        {nullptr, 1, 0x201, -3, 0, 0, "d/-3X0_f.rgb24"},
        {nullptr, 1, 0x804, 4, 2, 3, ""},
        {"x", 0, 0x302, 4, 2, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.format));
        LogCapture log;
        // Starts empty, so the refused cases also show that the buffer was left alone.
        char name[256] = "";
        const int32_t pitches[4] = {};
        EXPECT_EQ(idbgGetFullRawdataFileName(name, "d", "f", c.suffix, c.withSize, c.format, c.width,
                                             c.height, pitches),
                  c.result);
        EXPECT_STREQ(name, c.name);
        if (c.result == 3)
            expect_log(log, {"Format error !\n"});
        else
            expect_log(log, {});
    }
}

TEST(DumpFileName, NameThatWouldBeCutIsRefused) {
    char name[256];
    // "d/" + name + ".grey" is exactly 255 characters: it fits.
    std::string fits(255 - 2 - 5, 'n');
    EXPECT_EQ(idbgGetFullRawdataFileName(name, "d", fits.c_str(), nullptr, 0, 0x701, 1, 1, nullptr), 0u);
    EXPECT_EQ(std::string(name), "d/" + fits + ".grey");

    LogCapture log;
    // One character more makes 2 + 249 + 5 = 256, which leaves no room for the terminator in 256
    // bytes. The call has to refuse it instead of cutting the name.
    std::string cut = fits + "n";
    std::memset(name, 'x', sizeof(name));
    EXPECT_EQ(idbgGetFullRawdataFileName(name, "d", cut.c_str(), nullptr, 0, 0x701, 1, 1, nullptr),
              uint32_t(MERR_INVALID_PARAM));
    EXPECT_EQ(name[0], 'x');  // nothing written
    expect_log(log, {"File name too long !\n"});
    EXPECT_EQ(idbgGetFullRawdataFileName(nullptr, "d", "f", nullptr, 0, 0x701, 1, 1, nullptr),
              uint32_t(MERR_INVALID_PARAM));
}

TEST(CreateDirectory, ExistingNewAndMissingParent) {
    TempDir tmp;
    // The success messages go to standard output, not to the log. Each capture starts before the
    // call and ends when its text is fetched, so every call is checked by itself.
    testing::internal::CaptureStdout();
    EXPECT_EQ(mCreateDirectory(tmp.path().c_str()), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), tmp.path() + " exist!/n");

    const std::string fresh = tmp.file("fresh");
    testing::internal::CaptureStdout();
    EXPECT_EQ(mCreateDirectory(fresh.c_str()), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), fresh + " created success!/n");
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // No permission bit may be set for group or others.
    EXPECT_EQ(st.st_mode & 0077, 0u);  // owner only

    LogCapture log;
    // Only the last part of a path is created. With the parent missing the call fails and must not
    // leave the parent behind.
    const std::string orphan = tmp.file("missing/child");
    EXPECT_EQ(mCreateDirectory(orphan.c_str()), uint32_t(MERR_FILE_ERROR));
    EXPECT_FALSE(exists(tmp.file("missing")));
    expect_log(log, {"mkdir in mCreateDirectory return error !\n"});

    // A file in the way is not a folder.
    log.clear();
    zvt_test::write_file(tmp.file("plain"), "x");
    EXPECT_EQ(mCreateDirectory(tmp.file("plain").c_str()), uint32_t(MERR_FILE_ERROR));
    expect_log(log, {"mkdir in mCreateDirectory return error !\n"});
}

// A small image whose planes carry distinct bytes and whose pitches exceed every row, so rows
// that leak pitch padding into the file show.
class RawImage {
public:
    // All three planes get the same number of rows, whatever the format needs; only the pitches
    // differ. Byte i of plane p is p * 80 + i * 7 + 1 modulo 256, so the planes start with 1, 81
    // and 161 and a swapped plane shows.
    RawImage(int32_t pitch0, int32_t pitch12, int32_t rows) {
        for (int p = 0; p < 3; ++p) {
            pitches_[p] = p == 0 ? pitch0 : pitch12;
            data_[p].resize(size_t(pitches_[p]) * size_t(rows));
            for (size_t i = 0; i < data_[p].size(); ++i) data_[p][i] = uint8_t(p * 80 + i * 7 + 1);
            // Points into the vector, so it must be taken after the resize, and the vectors may
            // not be resized later. A copy of the object would still point at the planes of the
            // first one.
            planes_[p] = data_[p].data();
        }
        pitches_[3] = 0;
        planes_[3] = nullptr;
    }
    uint8_t** planes() { return planes_; }
    const int32_t* pitches() const { return pitches_; }
    // The bytes of `rows` rows of `bytes` bytes of plane p.
    std::string rows(int p, int32_t rows, int32_t bytes) const {
        std::string s;
        // Row y starts at y * pitch, and only its first `bytes` bytes are taken, so the padding is
        // left out of the expected file.
        for (int32_t y = 0; y < rows; ++y)
            s.append(reinterpret_cast<const char*>(data_[p].data()) + size_t(y) * pitches_[p], bytes);
        return s;
    }
    // Overwrites in place without resizing, which keeps the plane pointers valid.
    void clear() {
        for (auto& d : data_) std::fill(d.begin(), d.end(), 0);
    }

private:
    std::vector<uint8_t> data_[3];
    uint8_t* planes_[4];
    int32_t pitches_[4];
};

// A Run is the part of one plane that belongs in the file, and a file is its runs with no gaps. At
// 6 by 4, format 0x601 gives 24 + 6 + 6 = 36 bytes, 0x801 gives 24 + 12 = 36, 0x501 gives 48 and
// 0x201 gives 72.
TEST(FileIoRawdata, WritesEachFormatsRowsBackToBackAndReadsThemBack) {
    const int32_t w = 6, h = 4;
    struct Run {
        int plane;
        int32_t rows, bytes;
    };
    struct Case {
        uint32_t format;
        std::vector<Run> runs;
    };
    const std::vector<Case> cases = {
        {0x701, {{0, h, w}}},
        {0x601, {{0, h, w}, {1, h / 2, w / 2}, {2, h / 2, w / 2}}},
        {0x605, {{0, h, w}, {1, h / 2, w / 2}, {2, h / 2, w / 2}}},
        {0x602, {{0, h, w}, {1, h / 2, w}, {2, h / 2, w}}},
        {0x606, {{0, h, w}, {1, h / 2, w}, {2, h / 2, w}}},
        {0x603, {{0, h, w}, {1, h, w / 2}, {2, h, w / 2}}},
        {0x607, {{0, h, w}, {1, h, w / 2}, {2, h, w / 2}}},
        {0x604, {{0, h, w}, {1, h, w}, {2, h, w}}},
        {0x608, {{0, h, w}, {1, h, w}, {2, h, w}}},
        {0x801, {{0, h, w}, {1, h / 2, w}}},
        {0x802, {{0, h, w}, {1, h / 2, w}}},
        {0x803, {{0, h, w}, {1, h, w}}},
        {0x501, {{0, h, 2 * w}}},
        {0x505, {{0, h, 2 * w}}},
        {0x508, {{0, h, 2 * w}}},
        {0x509, {{0, h, 2 * w}}},
        {0xc01, {{0, h, 2 * w}}},
        {0x101, {{0, h, 2 * w}}},
        {0x105, {{0, h, 2 * w}}},
        {0x201, {{0, h, 3 * w}}},
        {0x204, {{0, h, 3 * w}}},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.format));
        // The pitches are 23 for plane 0 and 9 for the others, above the longest rows of 18 and 6
        // bytes, so one image serves all formats.
        RawImage img(3 * w + 5, w + 3, h);
        std::string expected;
        for (const Run& r : c.runs) expected += img.rows(r.plane, r.rows, r.bytes);
        char suffix[8];
        idbgDefaultRawSuffix(suffix, c.format);
        // The size prefix is there because the calls below pass 1 for it; the later tests pass 0
        // and get the bare name.
        const std::string path = tmp.path() + "/6X4_img." + suffix;

        LogCapture log;
        ASSERT_EQ(file_io_rawdata(tmp.path().c_str(), "img", suffix, c.format, img.planes(), w, h,
                                  img.pitches(), 1, ZVT_FILE_MODE_WRITE),
                  0u);
        EXPECT_EQ(zvt_test::read_file(path), expected);
        expect_log(log, {"Write YUV data to file[" + path + "] succeeded!!\n"});

        // Reading fills the same rows and leaves the pitch padding alone.
        RawImage back(3 * w + 5, w + 3, h);
        // Zeroed so that the bytes compared below can only come from the file, and so that the
        // padding has a known value.
        back.clear();
        log.clear();
        ASSERT_EQ(file_io_rawdata(tmp.path().c_str(), "img", suffix, c.format, back.planes(), w, h,
                                  back.pitches(), 1, ZVT_FILE_MODE_READ),
                  0u);
        std::string got;
        for (const Run& r : c.runs) got += back.rows(r.plane, r.rows, r.bytes);
        EXPECT_EQ(got, expected);
        // Looks at the rest of row 0 after its payload: for 0x701 the 23 - 6 = 17 padding bytes
        // must still be zero.
        EXPECT_EQ(back.rows(0, 1, 3 * w + 5).substr(size_t(c.runs[0].bytes)),
                  std::string(size_t(3 * w + 5 - c.runs[0].bytes), '\0'));
        expect_log(log, {"Read YUV data to file[" + path + "] succeeded!!\n"});
    }
}

// For these formats the chroma has height / 2 rows, and 1 / 2 is 0, so the file is the 6 luma
// bytes alone. Null chroma planes must be accepted here, whereas at height 2 a null chroma plane
// is an error.
TEST(FileIoRawdata, HeightOneSkipsSubsampledChroma) {
    TempDir tmp;
    for (uint32_t format : {0x601u, 0x605u, 0x602u, 0x801u, 0x802u}) {
        SCOPED_TRACE(hex(format));
        RawImage img(8, 8, 1);
        uint8_t* planes[4] = {img.planes()[0], nullptr, nullptr, nullptr};  // chroma is never read
        ASSERT_EQ(file_io_rawdata(tmp.path().c_str(), "one", "raw", format, planes, 6, 1,
                                  img.pitches(), 0, ZVT_FILE_MODE_WRITE),
                  0u);
        EXPECT_EQ(zvt_test::read_file(tmp.file("one.raw")), img.rows(0, 1, 6));
    }
}

// The first append also has to create the file. Three frames of 2 rows by 4 bytes make 24 bytes,
// and the final write must bring the file back to 8.
TEST(FileIoRawdata, AppendAddsFramesAndWriteTruncates) {
    TempDir tmp;
    RawImage img(4, 4, 2);
    const std::string frame = img.rows(0, 2, 4);
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(file_io_rawdata(tmp.path().c_str(), "seq", "grey", 0x701, img.planes(), 4, 2,
                                  img.pitches(), 0, ZVT_FILE_MODE_APPEND),
                  0u);
    EXPECT_EQ(zvt_test::read_file(tmp.file("seq.grey")), frame + frame + frame);
    ASSERT_EQ(file_io_rawdata(tmp.path().c_str(), "seq", "grey", 0x701, img.planes(), 4, 2,
                              img.pitches(), 0, ZVT_FILE_MODE_WRITE),
              0u);
    EXPECT_EQ(zvt_test::read_file(tmp.file("seq.grey")), frame);
}

// The closing line shows how far a call got. Its verb is empty when an argument is refused or the
// folder cannot be made, and for a mode that is not known; the path stays empty until the name is
// built. A refused format fails between the two, so its line has the verb Write but no path.
TEST(FileIoRawdata, FailuresLogTheStepAndTheClosingLine) {
    TempDir tmp;
    RawImage img(8, 8, 2);
    const std::string dir = tmp.path();
    const std::string missingParent = tmp.file("no/such");
    struct Case {
        const char* what;
        std::string folder;
        uint32_t format;
        bool nullPlanes;
        int32_t width;
        int32_t mode;
        uint32_t result;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"mode 4 opens nothing", dir, 0x701, false, 4, 4, MERR_FILE_ERROR,
         {"Open file in file_io_rawdata error !\n", " YUV data to file[" + dir + "/f.grey] failed!!\n"}},
        {"null planes", dir, 0x701, true, 4, 2, MERR_INVALID_PARAM,
         {"The value should not be null.\n", " YUV data to file[] failed!!\n"}},
        {"format without a layout", dir, 0x804, false, 4, 2, MERR_UNSUPPORTED_FORMAT,
         {"Format error !\n", "idbgGetFullRawdataFileName return error !\n",
          "Write YUV data to file[] failed!!\n"}},
        {"folder whose parent is missing", missingParent, 0x701, false, 4, 3, MERR_FILE_ERROR,
         {"mkdir in mCreateDirectory return error !\n", "mCreateDirectory return error !\n",
          " YUV data to file[] failed!!\n"}},
        {"negative width", dir, 0x701, false, -4, 2, MERR_INVALID_PARAM,
         {"The value should be true.\n", " YUV data to file[] failed!!\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_EQ(file_io_rawdata(c.folder.c_str(), "f", "grey", c.format,
                                  c.nullPlanes ? nullptr : img.planes(), c.width, 2, img.pitches(),
                                  0, c.mode),
                  c.result);
        expect_log(log, c.log);
        EXPECT_FALSE(exists(tmp.file("f.grey")));
    }
    // The failed folder case must not have created the missing parent.
    EXPECT_FALSE(exists(tmp.file("no")));

    // Each of the other null arguments.
    for (int which = 0; which < 4; ++which) {
        SCOPED_TRACE(which);
        LogCapture log;
        EXPECT_EQ(file_io_rawdata(which == 0 ? nullptr : dir.c_str(), which == 1 ? nullptr : "f",
                                  which == 2 ? nullptr : "grey", 0x701, img.planes(), 4, 2,
                                  which == 3 ? nullptr : img.pitches(), 0, 2),
                  uint32_t(MERR_INVALID_PARAM));
        expect_log(log, {"The value should not be null.\n", " YUV data to file[] failed!!\n"});
    }

    // A plane the format needs is null.
    LogCapture log;
    // At height 2 format 0x802 needs one chroma row from plane 1. The null is found after the name
    // is built, since the closing line carries the path, yet no file may be left.
    uint8_t* lumaOnly[4] = {img.planes()[0], nullptr, nullptr, nullptr};
    EXPECT_EQ(file_io_rawdata(dir.c_str(), "f", "nv21", 0x802, lumaOnly, 4, 2, img.pitches(), 0, 2),
              uint32_t(MERR_INVALID_PARAM));
    expect_log(log, {"The value should not be null.\n", "Write YUV data to file[" + dir + "/f.nv21] failed!!\n"});
    EXPECT_FALSE(exists(tmp.file("f.nv21")));
}

TEST(FileIoRawdata, FailedRowWritesAndReadsAreFailures) {
    TempDir tmp;
    RawImage img(8, 8, 2);
    {
        // The file holds less than one frame.
        zvt_test::write_file(tmp.file("short.grey"), "abc");
        LogCapture log;
        EXPECT_EQ(file_io_rawdata(tmp.path().c_str(), "short", "grey", 0x701, img.planes(), 4, 2,
                                  img.pitches(), 0, ZVT_FILE_MODE_READ),
                  uint32_t(MERR_FILE_ERROR));
        expect_log(log, {"Read YUV data to file[" + tmp.file("short.grey") + "] failed!!\n"});
    }
    // Skips only the rest: the short read above has already been checked by then.
    if (!make_full_device_link(tmp.file("full.grey"))) GTEST_SKIP() << "no /dev/full";
    LogCapture log;
    EXPECT_EQ(file_io_rawdata(tmp.path().c_str(), "full", "grey", 0x701, img.planes(), 4, 2,
                              img.pitches(), 0, ZVT_FILE_MODE_WRITE),
              uint32_t(MERR_FILE_ERROR));
    expect_log(log, {"Write YUV data to file[" + tmp.file("full.grey") + "] failed!!\n"});
}

TEST(FileIoTxt, WritesAppendsAndReadsBack) {
    TempDir tmp;
    const std::string path = tmp.file("note.txt");
    // The percent signs show that the text is written as it is and not used as a format string. It
    // is an array, not a literal, because a read stores into the same argument.
    char text[] = "hello %s %d";
    LogCapture log;
    ASSERT_EQ(file_io_txt(tmp.path().c_str(), "note", "txt", text, ZVT_FILE_MODE_WRITE), 0u);
    ASSERT_EQ(file_io_txt(tmp.path().c_str(), "note", "txt", text, ZVT_FILE_MODE_APPEND), 0u);
    EXPECT_EQ(zvt_test::read_file(path), "hello %s %dhello %s %d");
    expect_log(log, {"Write data to file[" + path + "] succeeded!!\n",
                     "Append data to file[" + path + "] succeeded!!\n"});

    // A read moves as many bytes as the text's current length.
    char back[] = "xxxxxxxx";
    log.clear();
    ASSERT_EQ(file_io_txt(tmp.path().c_str(), "note", "txt", back, ZVT_FILE_MODE_READ), 0u);
    EXPECT_STREQ(back, "hello %s");
    expect_log(log, {"Read data to file[" + path + "] succeeded!!\n"});

    // Into a folder that does not exist yet.
    const std::string sub = tmp.file("sub");
    // The call makes the missing folder itself; one level is enough here, as its parent exists.
    ASSERT_EQ(file_io_txt(sub.c_str(), "n", "log", text, ZVT_FILE_MODE_WRITE), 0u);
    EXPECT_EQ(zvt_test::read_file(sub + "/n.log"), text);
}

// The steps and closing lines resemble those of the raw image dump, but the verb is filled in
// later: a name that is too long leaves both verb and path empty here. A mode that is not known
// still gets as far as the path.
TEST(FileIoTxt, FailuresLogTheStepAndTheClosingLine) {
    TempDir tmp;
    char text[] = "abc";
    {
        LogCapture log;
        EXPECT_EQ(file_io_txt(tmp.path().c_str(), "n", "txt", nullptr, 2), uint32_t(MERR_INVALID_PARAM));
        expect_log(log, {"The value should not be null.\n", " data to file[] failed!!\n"});
    }
    {
        LogCapture log;
        EXPECT_EQ(file_io_txt(tmp.path().c_str(), "n", "txt", text, 4), uint32_t(MERR_FILE_ERROR));
        expect_log(log, {"Open file in file_io_txt return error !\n",
                         " data to file[" + tmp.file("n.txt") + "] failed!!\n"});
        EXPECT_FALSE(exists(tmp.file("n.txt")));
    }
    {
        LogCapture log;
        EXPECT_EQ(file_io_txt(tmp.file("a/b").c_str(), "n", "txt", text, 2), uint32_t(MERR_FILE_ERROR));
        expect_log(log, {"mkdir in mCreateDirectory return error !\n", "mCreateDirectory return error !\n",
                         " data to file[] failed!!\n"});
    }
    {
        LogCapture log;
        // The name alone exceeds the 255 characters a path may have, so the length of the
        // temporary folder does not matter.
        std::string longName(300, 'n');
        EXPECT_EQ(file_io_txt(tmp.path().c_str(), longName.c_str(), "txt", text, 2),
                  uint32_t(MERR_INVALID_PARAM));
        expect_log(log, {"File name too long !\n", " data to file[] failed!!\n"});
    }
    {
        // Reading more than the file holds.
        zvt_test::write_file(tmp.file("short.txt"), "ab");
        // Three characters ask for 3 bytes, and the file has 2. A partial read counts as a
        // failure.
        char want[] = "xyz";
        LogCapture log;
        EXPECT_EQ(file_io_txt(tmp.path().c_str(), "short", "txt", want, 1), uint32_t(MERR_FILE_ERROR));
        expect_log(log, {"Read data to file[" + tmp.file("short.txt") + "] failed!!\n"});
    }
    if (!make_full_device_link(tmp.file("full.txt"))) GTEST_SKIP() << "no /dev/full";
    LogCapture log;
    EXPECT_EQ(file_io_txt(tmp.path().c_str(), "full", "txt", text, 2), uint32_t(MERR_FILE_ERROR));
    expect_log(log, {"Write data to file[" + tmp.file("full.txt") + "] failed!!\n"});
}

// There is no mode argument: each call appends, creates the file if needed and logs its own line.
// The text has percent signs without matching arguments, so it must not be treated as a format.
TEST(FileDumplog, AppendsTheTextAsItIs) {
    TempDir tmp;
    const std::string path = tmp.file("run.log");
    LogCapture log;
    ASSERT_EQ(file_dumplog(tmp.path().c_str(), "run", "log", "a%db %s\n"), 0u);
    ASSERT_EQ(file_dumplog(tmp.path().c_str(), "run", "log", "2nd\n"), 0u);
    EXPECT_EQ(zvt_test::read_file(path), "a%db %s\n2nd\n");
    expect_log(log, {"Write log to file[" + path + "] succeeded!!\n",
                     "Write log to file[" + path + "] succeeded!!\n"});
}

// The verb is fixed here, as this function only writes; just the path tells the early failures
// from the late ones.
TEST(FileDumplog, FailuresLogTheClosingLine) {
    TempDir tmp;
    {
        LogCapture log;
        EXPECT_EQ(file_dumplog(tmp.path().c_str(), "run", nullptr, "x"), uint32_t(MERR_INVALID_PARAM));
        expect_log(log, {"The value should not be null.\n", "Write log to file[] failed!!\n"});
    }
    {
        // The file name is taken by a folder.
        ASSERT_EQ(mkdir(tmp.file("run.log").c_str(), 0700), 0);
        LogCapture log;
        EXPECT_EQ(file_dumplog(tmp.path().c_str(), "run", "log", "x"), uint32_t(MERR_FILE_ERROR));
        expect_log(log, {"Open file in file_io_rawdata error !\n",
                         "Write log to file[" + tmp.file("run.log") + "] failed!!\n"});
    }
    {
        LogCapture log;
        EXPECT_EQ(file_dumplog(tmp.file("a/b").c_str(), "run", "log", "x"), uint32_t(MERR_FILE_ERROR));
        expect_log(log, {"mkdir in mCreateDirectory return error !\n", "mCreateDirectory return error !\n",
                         "Write log to file[] failed!!\n"});
    }
    // The link opens, so the text itself is refused. That has to be reported as a file error, with
    // the closing line as the only message.
    if (!make_full_device_link(tmp.file("full.log"))) GTEST_SKIP() << "no /dev/full";
    LogCapture log;
    EXPECT_EQ(file_dumplog(tmp.path().c_str(), "full", "log", "x"), uint32_t(MERR_FILE_ERROR));
    expect_log(log, {"Write log to file[" + tmp.file("full.log") + "] failed!!\n"});
}

}  // namespace
