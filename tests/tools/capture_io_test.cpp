// The capture host's inputs, gyroscope log, command line and writers, without a session.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <random>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef ZVT_CAPTURE_HAVE_IMAGE_IO
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>
#endif

#include "support/temp_dir.h"
#include "support/test_images.h"
#include "tools/capture_host/capture_io.h"
#include "tools/capture_host/png_writer.h"
#include "zvt_vision.h"

extern char** environ;

namespace {

using namespace zvt_host;
using zvt_test::read_file;
using zvt_test::TempDir;
using zvt_test::write_file;

// I420 frame with distinct planes: Y = 10 + frame + x, U = 100 + frame, V = 200 - frame.
std::string i420(int w, int h, int frame) {
    std::string s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.push_back(char(10 + frame + x));
    // Each chroma plane has a quarter of the luma size: an 8x6 frame is 48 + 12 + 12 = 72 bytes.
    s.append(size_t(w / 2) * size_t(h / 2), char(100 + frame));
    s.append(size_t(w / 2) * size_t(h / 2), char(200 - frame));
    return s;
}

// The colour tag is pasted onto the header as it is, so it must bring its own leading space, as in
// " C420jpeg".
std::string y4m(int w, int h, int frames, const std::string& colour = "") {
    std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F30:1 Ip A1:1" + colour + "\n";
    for (int f = 0; f < frames; ++f) s += "FRAME\n" + i420(w, h, f);
    return s;
}

// Checks a frame made by i420() after its conversion. For 8x6 and frame 2 that means bytes 0 and 7
// are 12 and 19, byte 48 is V = 198 and byte 49 is U = 102.
void expect_frame(const Nv21Frame& f, int w, int h, int frame) {
    ASSERT_EQ(f.width, w);
    ASSERT_EQ(f.height, h);
    // A fatal check, because the fixed offsets below would run past a shorter buffer. It leaves
    // this helper but not the calling test.
    ASSERT_EQ(f.data.size(), size_t(w * h * 3 / 2));
    EXPECT_EQ(f.data[0], 10 + frame);
    EXPECT_EQ(f.data[size_t(w - 1)], 10 + frame + w - 1);
    // NV21: V first, then U.
    EXPECT_EQ(f.data[size_t(w * h)], 200 - frame);
    EXPECT_EQ(f.data[size_t(w * h) + 1], 100 + frame);
    EXPECT_EQ(f.data.back(), 100 + frame);
}

// Reads to the end and returns the number of frames, or -1 when the source reports an error. The
// running count doubles as the expected frame number, so a skipped, repeated or reordered frame
// fails too.
int drain(FrameSource& src, int w, int h) {
    Nv21Frame f;
    int n = 0, r;
    while ((r = src.next(&f)) == 1) {
        expect_frame(f, w, h, n);
        ++n;
    }
    return r < 0 ? -1 : n;
}

TEST(CaptureHostInput, Y4mFramesBecomeNv21) {
    TempDir dir;
    write_file(dir.file("a.y4m"), y4m(8, 6, 3, " C420jpeg"));
    std::string error;
    auto src = open_y4m_file(dir.file("a.y4m"), &error);
    ASSERT_TRUE(src) << error;
    EXPECT_EQ(drain(*src, 8, 6), 3);
    // next() has reported the end by now; finish() separately tells whether the source itself
    // ended well, which matters for a decoder process.
    EXPECT_TRUE(src->finish());
}

// Varied chroma planes (the frames above have flat ones): the frames must be what the library's
// I420 to NV21 conversion makes of the same planes, V before U at every position.
TEST(CaptureHostInput, Y4mFramesEqualTheLibrarysI420Conversion) {
    struct Case {
        int w, h, frames;
    };
    // Chroma planes shorter than one 16-byte step, whole steps, steps and a tail.
    const Case cases[] = {{8, 6, 2}, {14, 4, 3}, {4, 10, 1}, {64, 8, 2}, {40, 6, 1}, {36, 4, 1}};
    for (const Case& c : cases) {
        const size_t ySize = size_t(c.w) * size_t(c.h), cSize = ySize / 4;
        // No C tag in this header, so a stream without one has to be accepted as 4:2:0.
        std::string file = "YUV4MPEG2 W" + std::to_string(c.w) + " H" + std::to_string(c.h) + " F30:1\n";
        std::vector<std::vector<uint8_t>> planes;
        for (int f = 0; f < c.frames; ++f) {
            // The seed changes with the width and the frame, 800 and 801 for the 8x6 case, so a
            // frame delivered twice would not match.
            planes.push_back(zvt_test::random_bytes(ySize + 2 * cSize, uint32_t(100 * c.w + f)));
            file += "FRAME\n" + std::string(planes.back().begin(), planes.back().end());
        }
        TempDir dir;
        write_file(dir.file("a.y4m"), file);
        std::string error;
        auto src = open_y4m_file(dir.file("a.y4m"), &error);
        ASSERT_TRUE(src) << error;
        for (int f = 0; f < c.frames; ++f) {
            std::vector<uint8_t>& in = planes[size_t(f)];
            QimrImage i420{};
            i420.u32PixelFormat = QIMR_PAF_I420;
            i420.i32Width = c.w;
            i420.i32Height = c.h;
            i420.ppu8Plane[0] = in.data();
            i420.ppu8Plane[1] = in.data() + ySize;
            i420.ppu8Plane[2] = in.data() + ySize + cSize;
            i420.pi32Pitch[0] = c.w;
            i420.pi32Pitch[1] = i420.pi32Pitch[2] = c.w / 2;
            std::vector<uint8_t> want(ySize + 2 * cSize, 0);
            QimrImage nv21{};
            nv21.u32PixelFormat = QIMR_PAF_NV21;
            nv21.i32Width = c.w;
            nv21.i32Height = c.h;
            nv21.ppu8Plane[0] = want.data();
            nv21.ppu8Plane[1] = want.data() + ySize;
            nv21.pi32Pitch[0] = nv21.pi32Pitch[1] = c.w;
            // The library's conversion fills the expected bytes from the very planes that went
            // into the file.
            ASSERT_EQ(mcvColorI420toNV21u8(&i420, &nv21), 0);
            Nv21Frame got;
            ASSERT_EQ(src->next(&got), 1) << c.w << "x" << c.h << " frame " << f << ": " << src->error();
            EXPECT_EQ(got.width, c.w);
            EXPECT_EQ(got.height, c.h);
            EXPECT_EQ(got.data, want) << c.w << "x" << c.h << " frame " << f;
        }
        Nv21Frame end;
        // A clean end is 0, distinct from the negative value of a broken stream.
        EXPECT_EQ(src->next(&end), 0);
    }
}

// Header faults must stop the open and arrive through its error argument. Frame faults let the
// open succeed and appear from next(), with the text in src->error(); the loop copies that into
// error so both paths share the final check.
TEST(CaptureHostInput, BadY4mIsRefusedWithAMessage) {
    struct Case {
        const char* name;
        std::string content;
        const char* message;
        bool atOpen;
    };
    std::string truncated = y4m(8, 6, 2);
    // The cut falls in the second frame, leaving 67 of its 72 bytes. Frames are counted from 0, so
    // the message names frame 1.
    truncated.resize(truncated.size() - 5);
    // FRAMX has the length of the proper marker, so the pixel data stays in place and the marker
    // alone is wrong.
    std::string noMarker = y4m(8, 6, 1) + "FRAMX\n" + i420(8, 6, 1);
    const Case cases[] = {
        {"not y4m", "P6\n8 6\n255\n", "not a YUV4MPEG2", true},
        {"empty", "", "no YUV4MPEG2 header", true},
        {"4:4:4", y4m(8, 6, 1, " C444"), "not 4:2:0", true},
        {"odd width", y4m(7, 6, 1), "not even", true},
        {"no size", "YUV4MPEG2 F30:1\n", "not even", true},
        {"truncated frame", truncated, "frame 1 is truncated", false},
        {"missing FRAME marker", noMarker, "frame 1 has no FRAME marker", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("a.y4m"), c.content);
        std::string error;
        auto src = open_y4m_file(dir.file("a.y4m"), &error);
        if (c.atOpen) {
            EXPECT_FALSE(src) << c.name;
        } else {
            ASSERT_TRUE(src) << c.name << ": " << error;
            // Frame 0 is intact in these files and drain() still verifies it before the error
            // turns the result into -1.
            EXPECT_EQ(drain(*src, 8, 6), -1) << c.name;
            error = src->error();
        }
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    EXPECT_FALSE(open_y4m_file("/no/such/file.y4m", &error));
    EXPECT_NE(error.find("/no/such/file.y4m"), std::string::npos) << error;
}

TEST(CaptureHostInput, RawNv21FramesOfTheGivenSize) {
    TempDir dir;
    std::string two;
    for (int f = 0; f < 2; ++f) {
        std::string fr(size_t(8 * 6), char(10 + f));
        // The 24 chroma bytes are 12 pairs with V at even and U at odd offsets, so byte 48 of
        // frame 0 is 200 and byte 49 of frame 1 is 101.
        for (int i = 0; i < 24; ++i) fr += char(i % 2 ? 100 + f : 200 - f);
        two += fr;
    }
    write_file(dir.file("a.nv21"), two);
    std::string error;
    auto src = open_raw_nv21(dir.file("a.nv21"), 8, 6, &error);
    ASSERT_TRUE(src) << error;
    Nv21Frame f;
    ASSERT_EQ(src->next(&f), 1);
    EXPECT_EQ(f.data[0], 10);
    EXPECT_EQ(f.data[48], 200);
    ASSERT_EQ(src->next(&f), 1);
    EXPECT_EQ(f.data[49], 101);
    EXPECT_EQ(src->next(&f), 0);

    // A size that does not divide the file: the second frame is short.
    src = open_raw_nv21(dir.file("a.nv21"), 8, 8, &error);
    // The file holds 2 x 72 = 144 bytes and an 8x8 frame takes 96, which leaves 48 for the second.
    // The open still succeeds; the shortage is reported when that frame is read.
    ASSERT_TRUE(src) << error;
    EXPECT_EQ(src->next(&f), 1);
    EXPECT_EQ(src->next(&f), -1);
    EXPECT_NE(src->error().find("truncated"), std::string::npos) << src->error();

    write_file(dir.file("empty.nv21"), "");
    src = open_raw_nv21(dir.file("empty.nv21"), 8, 6, &error);
    ASSERT_TRUE(src);
    // An empty file is an error, not a normal end after no frames.
    EXPECT_EQ(src->next(&f), -1);
    EXPECT_NE(src->error().find("empty"), std::string::npos);

    EXPECT_FALSE(open_raw_nv21(dir.file("a.nv21"), 7, 6, &error));
    EXPECT_NE(error.find("even"), std::string::npos) << error;
    EXPECT_FALSE(open_raw_nv21(dir.file("none.nv21"), 8, 6, &error));
}

// A stand-in ffmpeg on PATH: records its arguments and writes `output` (or fails with `rc`).
class FakeFfmpeg {
public:
    // Puts a shell script named ffmpeg first on PATH. It writes each argument on a line of its
    // own, so a path that was split or expanded shows up in args(), then copies the prepared
    // output to stdout and exits with the wanted code.
    FakeFfmpeg(const std::string& output, int rc) {
        write_file(dir_.file("out.y4m"), output);
        write_file(dir_.file("ffmpeg"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                            dir_.file("args") + "\ncat " + dir_.file("out.y4m") + "\nexit " +
                                            std::to_string(rc) + "\n");
        // write_file() creates an ordinary file, which cannot be started until it has the execute
        // bit.
        chmod(dir_.file("ffmpeg").c_str(), 0755);
        const char* old = getenv("PATH");
        // Copied at once, because the setenv below may invalidate the pointer from getenv.
        saved_ = old ? old : "";
        // The old PATH stays behind the folder, since the script itself needs to find cat.
        setenv("PATH", (dir_.path() + ":" + saved_).c_str(), 1);
    }
    // Restores PATH before the members go, so the removed folder is no longer on it. A PATH that
    // was unset comes back as an empty string.
    ~FakeFfmpeg() { setenv("PATH", saved_.c_str(), 1); }
    std::string args() const { return read_file(dir_.file("args")); }

private:
    TempDir dir_;
    std::string saved_;
};

TEST(CaptureHostInput, VideoIsDecodedByFfmpegFromPathWithoutAShell) {
    TempDir dir;
    // A name a shell would expand or split.
    const std::string video = dir.file("clip $(x) ;.mp4");
    write_file(video, "not really a video");
    {
        FakeFfmpeg ffmpeg(y4m(8, 6, 2), 0);
        std::string error;
        auto src = open_video(video, &error);
        ASSERT_TRUE(src) << error;
        // This makes the reader consume the whole output, so the script has reached its exit by
        // the time finish() asks for the result.
        EXPECT_EQ(drain(*src, 8, 6), 2);
        EXPECT_TRUE(src->finish()) << src->error();
        const std::string args = ffmpeg.args();
        // The line breaks around the name show that it arrived whole as one argument. The file:
        // prefix makes ffmpeg treat it as a plain file whatever characters it holds.
        EXPECT_NE(args.find("-i\nfile:" + video + "\n"), std::string::npos) << args;
        EXPECT_NE(args.find("-f\nyuv4mpegpipe\n"), std::string::npos) << args;
        // A lone dash as the output name sends the stream to stdout.
        EXPECT_NE(args.find("\n-\n"), std::string::npos) << args;
    }
    {
        // Frames, then a failing exit: the run fails at its end.
        FakeFfmpeg ffmpeg(y4m(8, 6, 1), 1);
        std::string error;
        auto src = open_video(video, &error);
        ASSERT_TRUE(src) << error;
        // The frame itself is good and the reading ends normally; the exit code surfaces in
        // finish() alone.
        EXPECT_EQ(drain(*src, 8, 6), 1);
        EXPECT_FALSE(src->finish());
        EXPECT_NE(src->error().find("ffmpeg failed"), std::string::npos) << src->error();
    }
    {
        FakeFfmpeg ffmpeg("", 1);
        std::string error;
        // Without output there is no header to read, so this failure already shows at the open.
        EXPECT_FALSE(open_video(video, &error));
        EXPECT_NE(error.find("ffmpeg could not decode"), std::string::npos) << error;
    }
    {
        const char* old = getenv("PATH");
        const std::string saved = old ? old : "";
        // Replaces PATH altogether instead of extending it, so an ffmpeg installed on the machine
        // cannot be found either.
        setenv("PATH", dir.path().c_str(), 1);  // no ffmpeg there
        std::string error;
        EXPECT_FALSE(open_video(video, &error));
        EXPECT_NE(error.find("not on PATH"), std::string::npos) << error;
        // The checks before this are EXPECT rather than ASSERT, so a failed one still reaches the
        // restore and later tests keep their PATH.
        setenv("PATH", saved.c_str(), 1);
    }
    std::string error;
    EXPECT_FALSE(open_video(dir.file("missing.mp4"), &error));
    EXPECT_NE(error.find("missing.mp4"), std::string::npos);
}

#ifdef ZVT_CAPTURE_HAVE_IMAGE_IO
// Writes a picture with R = G = B = grey. JPEG is lossy, so readers of it compare within a
// tolerance.
void write_jpeg(const std::string& path, int w, int h, uint8_t grey) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // libjpeg reports errors through this manager, so it has to be in place before the compressor
    // is created.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3, grey);
    // jpeg_write_scanlines advances next_scanline, which ends the loop. The same row buffer serves
    // for each line.
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(f);
}

// A grey NV21 picture written as PNG through the host's own writer.
void write_png(const std::string& base, int w, int h, uint8_t luma) {
    // Chroma 128 is the neutral value, so the converted picture is grey.
    std::vector<uint8_t> y(size_t(w * h), luma), vu(size_t(w * h / 2), 128);
    std::string written;
    ASSERT_TRUE(write_picture(base, y.data(), w, vu.data(), w, w, h, &written));
    // The writer picks the extension itself; this makes sure the folder tests really get a PNG.
    ASSERT_EQ(written, base + ".png");
}
#endif

TEST(CaptureHostInput, FolderOfPngAndJpegInNameOrder) {
    // The skip returns from the test. The guarded body below needs the libraries at compile time,
    // so both checks are required.
    if (!image_io_available()) GTEST_SKIP() << "built without libpng and libjpeg";
#ifdef ZVT_CAPTURE_HAVE_IMAGE_IO
    TempDir dir;
    write_png(dir.file("b"), 16, 8, 200);
    // Written second but first by name, and with a capital extension: the expected 60, 200, 120 is
    // the order of a, b, c, not of creation, and the extension has to match whatever its case.
    write_jpeg(dir.file("a.JPG"), 16, 8, 60);
    write_png(dir.file("c"), 16, 8, 120);
    std::string error;
    auto src = open_image_folder(dir.path(), &error);
    ASSERT_TRUE(src) << error;
    Nv21Frame f;
    const int want[] = {60, 200, 120};
    for (int expected : want) {
        ASSERT_EQ(src->next(&f), 1) << src->error();
        ASSERT_EQ(f.width, 16);
        ASSERT_EQ(f.height, 8);
        // The tolerance covers the lossy JPEG and the rounding on the way to RGB and back.
        EXPECT_NEAR(f.data[5], expected, 3);
        EXPECT_NEAR(f.data[16 * 8 + 3], 128, 3);  // grey: no chroma
    }
    EXPECT_EQ(src->next(&f), 0);
#endif
}

TEST(CaptureHostInput, MixedOrMissingFolderImagesAreRefused) {
    if (!image_io_available()) GTEST_SKIP() << "built without libpng and libjpeg";
#ifdef ZVT_CAPTURE_HAVE_IMAGE_IO
    std::string error;
    {
        TempDir dir;
        write_png(dir.file("a"), 16, 8, 10);
        // Two rows taller than the first. The folder opens and delivers one frame, and the size is
        // compared when the second picture is read.
        write_png(dir.file("b"), 16, 10, 10);
        auto src = open_image_folder(dir.path(), &error);
        ASSERT_TRUE(src) << error;
        Nv21Frame f;
        EXPECT_EQ(src->next(&f), 1);
        EXPECT_EQ(src->next(&f), -1);
        EXPECT_NE(src->error().find("differs from the first image's 16x8"), std::string::npos) << src->error();
    }
    {
        TempDir dir;
        write_png(dir.file("a"), 16, 8, 10);
        write_file(dir.file("notes.txt"), "x");
        // One foreign file is enough to refuse the folder; it is not skipped.
        EXPECT_FALSE(open_image_folder(dir.path(), &error));
        EXPECT_NE(error.find("notes.txt: not a PNG or JPEG"), std::string::npos) << error;
    }
    {
        TempDir dir;
        // A valid signature followed by junk. The name passes at the open, so the damage has to be
        // found by decoding, and the message must say which file it was.
        write_file(dir.file("broken.png"), "\x89PNG\r\n\x1a\nshort");
        auto src = open_image_folder(dir.path(), &error);
        ASSERT_TRUE(src) << error;
        Nv21Frame f;
        EXPECT_EQ(src->next(&f), -1);
        EXPECT_NE(src->error().find("broken.png"), std::string::npos) << src->error();
    }
    {
        TempDir dir;
        // NV21 shares one chroma pair between two columns, so a 15-pixel width is refused when the
        // picture is read.
        write_jpeg(dir.file("odd.jpg"), 15, 8, 10);
        auto src = open_image_folder(dir.path(), &error);
        ASSERT_TRUE(src) << error;
        Nv21Frame f;
        EXPECT_EQ(src->next(&f), -1);
        EXPECT_NE(src->error().find("not even"), std::string::npos) << src->error();
    }
    {
        TempDir dir;
        EXPECT_FALSE(open_image_folder(dir.path(), &error));
        EXPECT_NE(error.find("no PNG or JPEG"), std::string::npos) << error;
    }
#endif
}

// Checks the generated pictures and the generated gyroscope samples against the same offset
// function, so that the two describe one movement. Each frame is compared with the previous one
// shifted, and the integrated angle with the offset in pixels.
TEST(CaptureHostInput, BuiltinSweepShiftsOverOneSceneAndItsGyroscopeAgrees) {
    const int fps = 30;
    auto src = open_builtin_sweep(fps);
    ASSERT_TRUE(src->has_own_gyro());
    const int n = builtin_sweep_frames(fps);
    // Out to one side, back past the start to the other.
    double lo = 0, hi = 0;
    for (int i = 0; i < n; ++i) {
        lo = std::min(lo, builtin_sweep_offset(i, fps));
        hi = std::max(hi, builtin_sweep_offset(i, fps));
    }
    EXPECT_EQ(builtin_sweep_offset(0, fps), 0);
    EXPECT_GT(hi, 1000);
    // The sweep reaches equally far to both sides of its start.
    EXPECT_EQ(lo, -hi);

    Nv21Frame prev, cur;
    double angle = 0, prevT = 0;
    int read = 0;
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(src->next(&cur), 1);
        ++read;
        ASSERT_EQ(cur.width, 1280);
        ASSERT_EQ(cur.height, 720);
        const std::vector<GyroSample> g = src->gyro_for_last_frame();
        ASSERT_FALSE(g.empty());
        for (size_t k = 0; k < g.size(); ++k) {
            // A frame may come with samples up to its own time, i / fps, and none later. The small
            // allowance is for rounding.
            EXPECT_LE(g[k].t, double(i) / fps + 1e-9);
            // Integrates the rate over the interval that ends at each sample, giving the turn in
            // radians.
            if (k > 0) angle += double(g[k].wx) * (g[k].t - g[k - 1].t);
        }
        if (i > 0) {
            // Adds the gap between the previous frame's last sample and this frame's first.
            // Without it a piece of the turn would be lost at each frame.
            angle += double(g[0].wx) * (g[0].t - prevT);
            const int dx = int(builtin_sweep_offset(i, fps) - builtin_sweep_offset(i - 1, fps));
            // The view moved by dx: this frame's column c is the previous frame's column c + dx.
            const int c = dx >= 0 ? 100 : 100 - dx;
            // The step of 97 samples the eight rows 0, 97 up to 679, enough to catch a wrong shift
            // without comparing whole frames.
            for (int y = 0; y < 720; y += 97) ASSERT_EQ(cur.data[size_t(y * 1280 + c)], prev.data[size_t(y * 1280 + c + dx)]);
            // Angle times focal length gives pixels. The sign is turned because a positive offset
            // goes with a negative rotation about x. The whole sum is compared each time, so drift
            // cannot build up past half a pixel.
            EXPECT_NEAR(-angle * builtin_sweep_focal(), builtin_sweep_offset(i, fps), 0.5) << i;
        }
        prevT = g.back().t;
        // The current frame becomes the reference for the next one without copying its pixels.
        std::swap(prev, cur);
    }
    EXPECT_EQ(src->next(&cur), 0);
    EXPECT_EQ(read, n);
}

TEST(CaptureHostGyroLog, ReadsSamplesAndRefusesBadLines) {
    TempDir dir;
    // Mixes what the reader has to tolerate: a heading, a comment, a blank line, spaces after
    // commas, an exponent and a CRLF ending. Two samples must remain.
    write_file(dir.file("ok.csv"), "t, wx, wy, wz\n# comment\n0.0, 0.1, -0.2, 0.3\n\n0.005,1e-3,2,3\r\n");
    std::vector<GyroSample> s;
    std::string error;
    ASSERT_TRUE(read_gyro_csv(dir.file("ok.csv"), &s, &error)) << error;
    ASSERT_EQ(s.size(), 2u);
    EXPECT_DOUBLE_EQ(s[0].t, 0.0);
    EXPECT_FLOAT_EQ(s[0].wy, -0.2f);
    EXPECT_DOUBLE_EQ(s[1].t, 0.005);
    EXPECT_FLOAT_EQ(s[1].wx, 1e-3f);

    // The number in a message is the line in the file, counted from 1. The cases cover too few and
    // too many fields, text and nan in place of a number, time running backwards, and a heading
    // with nothing after it.
    const struct {
        const char* content;
        const char* message;
    } bad[] = {
        {"0, 1, 2\n", ":1: expected"},
        {"0, 1, 2, 3\n0.1, 1, x, 3\n", ":2: expected"},
        {"0, 1, 2, 3, 4\n", ":1: expected"},
        {"0.2, 1, 2, 3\n0.1, 1, 2, 3\n", ":2: time goes back"},
        {"t,wx,wy,wz\n", "no samples"},
        {"0, nan, 0, 0\n", ":1: expected"},
    };
    for (const auto& b : bad) {
        // write_file() truncates, so each case replaces the one before under the same name.
        write_file(dir.file("bad.csv"), b.content);
        EXPECT_FALSE(read_gyro_csv(dir.file("bad.csv"), &s, &error)) << b.content;
        EXPECT_NE(error.find(b.message), std::string::npos) << b.content << " -> " << error;
    }
    EXPECT_FALSE(read_gyro_csv(dir.file("none.csv"), &s, &error));
}

// Builds a main-style argument vector with its closing null. The pointers lead into the strings of
// args, so args must outlive the result and must not be changed while it is in use.
std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> v;
    for (std::string& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

TEST(CaptureHostCommandLine, OptionsAndTheirErrors) {
    std::vector<std::string> all = {"zvt_capture", "--input", "in.nv21", "--size", "640x480", "--gyro", "g.csv",
                                    "--fps", "60", "--mode", "still", "--out", "o", "--json", "--verbose",
                                    "--angle", "235.5", "--orientation", "90"};
    std::vector<char*> v = argv_of(all);
    Options o;
    std::string error;
    ASSERT_TRUE(parse_command_line(int(all.size()), v.data(), &o, &error)) << error;
    EXPECT_EQ(o.input, "in.nv21");
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);
    EXPECT_EQ(o.gyro, "g.csv");
    EXPECT_EQ(o.fps, 60);
    EXPECT_EQ(o.mode, Mode::Still);
    EXPECT_EQ(o.out, "o");
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.verbose);
    EXPECT_FLOAT_EQ(o.resultAngle, 235.5f);
    EXPECT_EQ(o.orientation, 90);
    EXPECT_EQ(input_kind(o), InputKind::Raw);

    std::vector<std::string> none = {"zvt_capture"};
    v = argv_of(none);
    // The same Options object still holds the values parsed above, so these checks show that
    // parsing starts again from the defaults.
    ASSERT_TRUE(parse_command_line(1, v.data(), &o, &error));
    EXPECT_EQ(o.fps, 30);
    EXPECT_EQ(o.mode, Mode::TwoSided);
    EXPECT_FLOAT_EQ(o.resultAngle, 120.0f);
    EXPECT_EQ(o.orientation, 0);
    EXPECT_EQ(input_kind(o), InputKind::Builtin);

    // Covers values out of range, trailing characters after a number, missing or empty values,
    // unknown options and a stray word. A size given alone is refused as well, since it describes
    // an input that was not named.
    const std::vector<std::vector<std::string>> bad = {
        {"--fps", "0"}, {"--fps", "30x"}, {"--size", "640"}, {"--size", "640x"}, {"--size", "0x480"},
        {"--input", "a", "--size", "64x48x"}, {"--size", "64x48"}, {"--mode", "both"}, {"--input"},
        {"--out", ""}, {"--frobnicate"}, {"stray"}, {"--angle", "5"}, {"--angle", "721"}, {"--angle", "90deg"},
        {"--angle", "nan"}, {"--orientation", "45"}, {"--orientation", "-90"},
    };
    // Taken by value because the program name is inserted in front.
    for (auto args : bad) {
        args.insert(args.begin(), "zvt_capture");
        // Rebuilt after the insertion, which moves the strings and would leave earlier pointers
        // stale.
        v = argv_of(args);
        EXPECT_FALSE(parse_command_line(int(args.size()), v.data(), &o, &error)) << args[1];
        EXPECT_FALSE(error.empty());
    }
}

// An existing directory is recognised on disk, while the other names are judged by their extension
// without regard to case; neither clip file exists here.
TEST(CaptureHostCommandLine, InputKindByPathOrSize) {
    TempDir dir;
    Options o;
    o.input = dir.path();
    EXPECT_EQ(input_kind(o), InputKind::Folder);
    o.input = dir.file("clip.Y4M");
    EXPECT_EQ(input_kind(o), InputKind::Y4m);
    o.input = dir.file("clip.mp4");
    EXPECT_EQ(input_kind(o), InputKind::Video);
    // A size marks headerless frames and outweighs the .mp4 extension still in o.input.
    o.width = 64;
    o.height = 48;
    EXPECT_EQ(input_kind(o), InputKind::Raw);
}

TEST(CaptureHostOutput, RecordsAndWords) {
    // The fields get distinct values, so two columns written in the wrong order cannot cancel out.
    FrameRecord r;
    r.frame = 7;
    r.code = 0x7004;
    r.direction = 1;
    r.progress = 42;
    r.offsetX = -3;
    r.offsetY = 4;
    r.captureX = 5;
    r.captureY = 6;
    const int32_t rect[4] = {1, 2, 3, 4};
    std::copy(rect, rect + 4, r.rect);
    for (int i = 0; i < 8; ++i) r.guide[i] = 10 + i;
    r.capture = 1;
    r.ms = 1.5;
    const std::string header = csv_header(), line = csv_line(r);
    // Equal comma counts keep the heading and the rows at the same number of columns.
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), std::count(line.begin(), line.end(), ','));
    // The code is printed in hexadecimal here and the time with three decimals. The JSON line has
    // the same code in decimal: 0x7004 = 7 x 4096 + 4 = 28676.
    EXPECT_EQ(line, "7,0x7004,1,42,-3,4,5,6,1,2,3,4,10,11,12,13,14,15,16,17,1,1.500\n");
    const std::string json = json_line(r);
    EXPECT_NE(json.find("\"code\":28676,\"words\":\"move slower\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"guide\":[10,11,12,13,14,15,16,17]"), std::string::npos) << json;
    EXPECT_EQ(json.back(), '\n');
    EXPECT_STREQ(code_words(0x7004), "move slower");
    EXPECT_STREQ(code_words(0x8040), "face too close");
    EXPECT_STREQ(code_words(0), "ok");
}

TEST(CaptureHostOutput, Nv21DumpAndPictureHonourPitches) {
    TempDir dir;
    // 4x2 picture inside rows of 6 bytes.
    const uint8_t y[12] = {1, 2, 3, 4, 99, 99, 5, 6, 7, 8, 99, 99};
    const uint8_t vu[6] = {128, 128, 128, 128, 99, 99};
    ASSERT_TRUE(write_nv21(dir.file("a.nv21"), y, 6, vu, 6, 4, 2));
    // The padding bytes of 99 must not appear: 8 luma bytes and 4 chroma bytes remain, and 0x80 is
    // 128. The length is passed explicitly to fix the expected size at 12.
    EXPECT_EQ(read_file(dir.file("a.nv21")), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x80\x80\x80\x80", 12));
    std::string written;
    ASSERT_TRUE(write_picture(dir.file("pic"), y, 6, vu, 6, 4, 2, &written));
    const std::string content = read_file(written);
    if (image_io_available()) {
        EXPECT_EQ(written, dir.file("pic.png"));
        EXPECT_EQ(content.substr(0, 8), "\x89PNG\r\n\x1a\n");
    } else {
        EXPECT_EQ(written, dir.file("pic.ppm"));
        // The heading has 3 + 4 + 4 = 11 characters; 4 x 2 pixels of 3 bytes follow it.
        EXPECT_EQ(content.substr(0, 11), "P6\n4 2\n255\n");
        EXPECT_EQ(content.size(), 11u + 4 * 2 * 3);
    }
    // The writer does not create missing folders; it reports failure.
    EXPECT_FALSE(write_picture(dir.file("no/such/folder/pic"), y, 6, vu, 6, 4, 2, &written));
}

// The picture's R, G, B bytes as written: decoded from the PNG, or the PPM's body.
std::vector<uint8_t> picture_rgb(const std::string& path, int* w, int* h) {
    const std::string content = read_file(path);
#ifdef ZVT_CAPTURE_HAVE_IMAGE_IO
    png_image png{};
    // libpng's simplified reader requires the version before its first call. The wanted format is
    // set after the header is read and before the buffer size is worked out from it.
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, content.data(), content.size())) return {};
    png.format = PNG_FORMAT_RGB;
    *w = int(png.width);
    *h = int(png.height);
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
    // An empty result stands for failure, so the caller's comparison with the expected pixels
    // fails.
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) return {};
    return rgb;
#else
    int n = 0;
    if (sscanf(content.c_str(), "P6\n%d %d\n255\n%n", w, h, &n) != 2 || n <= 0) return {};
    return std::vector<uint8_t>(content.begin() + n, content.end());
#endif
}

// The writer converts two rows at a time; its pixels must be those of one conversion of the whole
// picture into a zeroed buffer, odd sizes (whose last row and column that conversion leaves 0) and
// pitches wider than the picture included.
TEST(CaptureHostOutput, PicturePixelsEqualAWholePictureConversion) {
    struct Case {
        int w, h, yPitch, vuPitch;
    };
    const Case cases[] = {
        {7, 5, 7, 8},     // odd both ways
        {9, 4, 9, 10},    // odd width
        {6, 7, 6, 6},     // odd height
        {10, 6, 13, 12},  // even, inside wider rows
        {2, 2, 2, 2},     // the smallest
        {2, 3, 5, 4},     // one row pair and an odd row
        {64, 33, 64, 64},
        {101, 7, 104, 102},  // odd, wider than the vector steps, with their tails
        {130, 4, 130, 130},
        {47, 6, 64, 50},
    };
    for (const Case& c : cases) {
        // Both buffers end exactly with their last row. For h = 5 there are 5 luma rows but 5 / 2
        // = 2 chroma rows, so the last luma row has no chroma of its own.
        const std::vector<uint8_t> y = zvt_test::random_bytes(size_t(c.yPitch) * size_t(c.h), uint32_t(c.w * 31 + c.h));
        const std::vector<uint8_t> vu =
            zvt_test::random_bytes(size_t(c.vuPitch) * size_t(c.h / 2), uint32_t(c.w * 37 + c.h));
        QimrImage src{};
        src.u32PixelFormat = QIMR_PAF_NV21;
        src.i32Width = c.w;
        src.i32Height = c.h;
        src.ppu8Plane[0] = const_cast<uint8_t*>(y.data());
        src.ppu8Plane[1] = const_cast<uint8_t*>(vu.data());
        src.pi32Pitch[0] = c.yPitch;
        src.pi32Pitch[1] = c.vuPitch;
        // Starts at zero, because the conversion leaves the last row and column of odd sizes alone
        // and the writer has to produce the same zeros.
        std::vector<uint8_t> want(size_t(c.w) * size_t(c.h) * 3, 0);
        QimrImage dst{};
        dst.u32PixelFormat = QIMR_PAF_BGR888;
        dst.i32Width = c.w;
        dst.i32Height = c.h;
        dst.ppu8Plane[0] = want.data();
        dst.pi32Pitch[0] = 3 * c.w;
        ASSERT_EQ(mcvColorNV21toBGR888u8(&src, &dst), 0);

        TempDir dir;
        std::string written;
        ASSERT_TRUE(write_picture(dir.file("pic"), y.data(), c.yPitch, vu.data(), c.vuPitch, c.w, c.h, &written))
            << c.w << "x" << c.h;
        // Initialised because picture_rgb() leaves them alone when it cannot read the header; the
        // size checks then fail clearly.
        int w = 0, h = 0;
        const std::vector<uint8_t> got = picture_rgb(written, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(got, want) << c.w << "x" << c.h << " pitches " << c.yPitch << ", " << c.vuPitch;
    }
}

// The vector BGRA to RGB packing against the plain one, widths around its 4-pixel step and the
// room its 16-byte stores need; the bytes past the row stay untouched.
TEST(CaptureHostOutput, BgraToRgbVectorFormEqualsPlain) {
    for (int32_t w : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 16, 17, 31, 64, 101, 1000}) {
        const std::vector<uint8_t> bgra = zvt_test::random_bytes(size_t(w) * 4, uint32_t(w + 5));
        // Sixteen known bytes follow the row in both buffers and take part in the comparison, so a
        // wide store that runs past the row is noticed.
        std::vector<uint8_t> want(size_t(w) * 3 + 16, 0x5A), got(size_t(w) * 3 + 16, 0x5A);
        bgra_to_rgb_row_plain(bgra.data(), want.data(), w);
        bgra_to_rgb_row(bgra.data(), got.data(), w);
        EXPECT_EQ(got, want) << "width " << w;
    }
    const uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t rgb[6];
    bgra_to_rgb_row_plain(px, rgb, 2);
    // Anchors the plain form itself: each pixel's first three bytes are reversed and the fourth, 4
    // or 8, is dropped. Without this both forms could be wrong alike.
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 6), (std::vector<uint8_t>{3, 2, 1, 7, 6, 5}));
}

// ---- the PNG writer ----

// The vector Paeth filter against the plain one: lengths around the 16-byte step and the first
// pixel, random rows and rows of few values (ties between the three predictions everywhere).
TEST(CaptureHostPngWriter, PaethFilterVectorFormEqualsPlain) {
    const size_t lengths[] = {0, 1, 2, 3, 4, 6, 15, 16, 18, 19, 20, 33, 34, 35, 48, 51, 99, 3 * 1001};
    // Some lengths are not multiples of 3, so the vector form must also handle a row that stops
    // within a pixel.
    for (size_t n : lengths) {
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<uint8_t> row = zvt_test::random_bytes(n, uint32_t(n * 3 + size_t(kind)));
            std::vector<uint8_t> prev = zvt_test::random_bytes(n, uint32_t(n * 7 + size_t(kind)));
            if (kind == 1)
                for (size_t i = 0; i < n; ++i) {  // few values: many equal distances
                    // Reduces the bytes to 0, 127 and 254.
                    row[i] = uint8_t((row[i] % 3) * 127);
                    prev[i] = uint8_t((prev[i] % 3) * 127);
                }
            if (kind == 2) std::fill(prev.begin(), prev.end(), uint8_t(0));  // the first row
            // Both outputs start from the same filler, including 16 bytes beyond the row.
            std::vector<uint8_t> want(n + 16, 0xA5), got(n + 16, 0xA5);
            paeth_filter_rgb_row_plain(row.data(), prev.data(), want.data(), n);
            paeth_filter_rgb_row(row.data(), prev.data(), got.data(), n);
            EXPECT_EQ(got, want) << "length " << n << ", kind " << kind;  // the bytes past n untouched too
        }
    }
    // The reference itself on one pixel pair: left 10, up 20, upper left 15 -> p = 15, the upper
    // left is nearest; a first row predicts from the left only.
    const uint8_t row[6] = {10, 10, 10, 100, 100, 100}, prev[6] = {15, 15, 15, 20, 20, 20};
    uint8_t out[6];
    paeth_filter_rgb_row_plain(row, prev, out, 6);
    // Here a = 0, b = 15 and c = 0, so the prediction is 15 and the byte wraps round to 251.
    EXPECT_EQ(out[0], 10 - 15 + 256);  // no left: b (up) is nearest to p = b
    EXPECT_EQ(out[3], 100 - 15);
    const uint8_t zeros[6] = {};
    paeth_filter_rgb_row_plain(row, zeros, out, 6);
    // With zeros above, the first pixel has nothing to predict from and stays 10; the second
    // predicts from its left neighbour, 100 - 10 = 90.
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[3], 90);
}

// Adler-32: the vector form against the definition, lengths around its 16-byte step and its
// reduction run, all-255 bytes (the largest sums) and a sum continued from an earlier one.
TEST(CaptureHostPngWriter, Adler32VectorFormEqualsPlain) {
    // 5552 is the longest run of bytes whose sums fit in 32 bits before they must be reduced
    // modulo 65521. The list has one less and one more, two full runs (11104), and two runs with
    // 17 bytes after them.
    const size_t lengths[] = {0, 1, 15, 16, 17, 100, 5551, 5552, 5553, 11104, 11121, 100000};
    for (size_t n : lengths) {
        for (int kind = 0; kind < 2; ++kind) {
            std::vector<uint8_t> b = zvt_test::random_bytes(n, uint32_t(n + 1));
            if (kind == 1) std::fill(b.begin(), b.end(), uint8_t(255));
            // The second start has its low half at 65520, the largest value a reduced sum can
            // take, which leaves the least headroom when the input is all 255.
            for (uint32_t start : {1u, (65000u << 16) | 65520u}) {
                EXPECT_EQ(adler32_update(start, b.data(), n), adler32_update_plain(start, b.data(), n))
                    << "length " << n << ", kind " << kind << ", start " << start;
            }
        }
    }
    // The definition itself on a common worked example.
    const char* word = "Wikipedia";
    EXPECT_EQ(adler32_update_plain(1, reinterpret_cast<const uint8_t*>(word), 9), 0x11E60398u);
}

// Code lengths: never longer than the limit, a complete code (Kraft sum exactly 1), a length for
// every used symbol, none for the others unless fewer than two are used.
TEST(CaptureHostPngWriter, HuffmanCodeLengthsAreCompleteAndWithinTheLimit) {
    struct Case {
        const char* what;
        std::vector<uint32_t> counts;
        int limit;
    };
    std::vector<uint32_t> fib(30), geometric(257, 0), flat(257, 5), one(257, 0), none(19, 0), skewed19(19, 0);
    fib[0] = fib[1] = 1;
    for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];  // depth 29 unlimited
    // Counts of 1, 2, 4 up to 2^30 spread over the alphabet. With the single count at 256 their
    // sum is 2^31, which still fits in 32 bits.
    for (size_t i = 0; i < 31; ++i) geometric[i * 8] = 1u << i;
    geometric[256] = 1;
    one[77] = 1000;
    // Nineteen doubling counts would need codes up to 18 bits deep, so a limit of 7 forces a
    // strong rebalancing.
    for (size_t i = 0; i < 19; ++i) skewed19[i] = uint32_t(1) << i;
    const Case cases[] = {
        {"fibonacci, 15 bits", fib, 15},  {"fibonacci, 7 bits", fib, 7}, {"powers of two", geometric, 15},
        {"flat", flat, 15},               {"one symbol", one, 15},       {"no symbol", none, 7},
        {"powers of two, 7 bits", skewed19, 7},
    };
    for (const Case& c : cases) {
        const int n = int(c.counts.size());
        // Filled with 99, above both limits, so a symbol the function forgets to write fails the
        // limit check.
        std::vector<uint8_t> len(size_t(n), 99);
        huffman_code_lengths(c.counts.data(), n, c.limit, len.data());
        uint64_t kraft = 0;
        int coded = 0;
        for (int i = 0; i < n; ++i) {
            EXPECT_LE(len[size_t(i)], c.limit) << c.what << " symbol " << i;
            if (c.counts[size_t(i)]) {
                EXPECT_GT(len[size_t(i)], 0) << c.what << " symbol " << i;
            }
            if (len[size_t(i)]) {
                // A code of length L takes 2^(32-L) of the 2^32 code space. Lengths 3, 3, 2, 1 add
                // up to 2^29 + 2^29 + 2^30 + 2^31 = 2^32: no gap and no overlap.
                kraft += uint64_t(1) << (32 - len[size_t(i)]);
                ++coded;
            }
        }
        EXPECT_EQ(kraft, uint64_t(1) << 32) << c.what;
        // With one used symbol or none, two symbols still get a code, because a single code would
        // leave half the space empty.
        EXPECT_EQ(coded, std::max(2, int(std::count_if(c.counts.begin(), c.counts.end(), [](uint32_t v) { return v; }))))
            << c.what;
    }
    // Within the limit the code is Huffman's own.
    const uint32_t counts[5] = {1, 1, 2, 4, 0};
    uint8_t len[5];
    huffman_code_lengths(counts, 5, 15, len);
    // The two counts of 1 merge to 2, join the other 2 to make 4, and that joins the last 4, which
    // gives depths 3, 3, 2, 1.
    EXPECT_EQ(std::vector<uint8_t>(len, len + 5), (std::vector<uint8_t>{3, 3, 2, 1, 0}));
}

#ifdef ZVT_CAPTURE_HAVE_IMAGE_IO
// One chunk's four-letter type and its payload, without the length and the CRC.
struct PngChunk {
    std::string type, data;
};

// The chunks after the signature, each one's CRC checked.
std::vector<PngChunk> png_chunks(const std::string& file, bool* crcOk) {
    std::vector<PngChunk> chunks;
    *crcOk = file.size() >= 8 && file.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
    size_t pos = 8;
    // PNG stores numbers with the high byte first. The cast to uint8_t comes before the widening,
    // since a negative char would otherwise fill the upper bits.
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(file[at])) << 24 | uint32_t(uint8_t(file[at + 1])) << 16 |
               uint32_t(uint8_t(file[at + 2])) << 8 | uint32_t(uint8_t(file[at + 3]));
    };
    // Twelve bytes are the smallest chunk: length, type and CRC of 4 each, around an empty
    // payload.
    while (*crcOk && pos + 12 <= file.size()) {
        const uint32_t n = be32(pos);
        // A length that reaches past the file stops the walk. pos then differs from the file size
        // and the check after the loop reports the damage.
        if (pos + 12 + n > file.size()) break;
        PngChunk c{file.substr(pos + 4, 4), file.substr(pos + 8, n)};
        // The CRC covers the type and the payload but not the length field, hence n + 4 bytes
        // starting 4 after the chunk.
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(file.data() + pos + 4), uInt(n + 4));
        if (crc != be32(pos + 8 + n)) *crcOk = false;
        chunks.push_back(c);
        pos += 12 + n;
    }
    // Also catches leftover bytes too short to form a chunk.
    if (pos != file.size()) *crcOk = false;
    return chunks;
}

// The literal coder of the processor's form against the plain one: random codes of 1 to 15 bits,
// byte counts around its three-code step, every number of bits pending before.
TEST(CaptureHostPngWriter, LiteralCoderFormsAgree) {
    std::mt19937 gen(11);
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(6), size_t(7), size_t(100), size_t(1001)}) {
        for (int pending = 0; pending < 8; ++pending) {
            uint16_t codes[256];
            uint8_t lengths[256];
            for (int k = 0; k < 256; ++k) {
                lengths[k] = uint8_t(1 + gen() % 15);
                // Keeps just the bits that belong to the code's length, as length 3 allows values
                // 0 to 7. The codes need not form a decodable set, because the test compares
                // packing alone.
                codes[k] = uint16_t(gen() & ((1u << lengths[k]) - 1));
            }
            const std::vector<uint8_t> s = zvt_test::random_bytes(n, uint32_t(n * 8 + size_t(pending)));
            // The bits already waiting must fit in their count: pending = 3 allows 0 to 7, and
            // pending = 0 gives 0.
            const uint64_t start = gen() & ((uint64_t(1) << pending) - 1);
            // A code has at most 15 bits, so two bytes for each input byte are enough; the 16
            // spare bytes leave room for wider stores.
            std::vector<uint8_t> want(n * 2 + 16, 0), got(n * 2 + 16, 0);
            uint64_t accWant = start, accGot = start;
            int countWant = pending, countGot = pending;
            const uint8_t* endWant = code_literals_plain(s.data(), n, codes, lengths, &accWant, &countWant, want.data());
            const uint8_t* endGot = code_literals(s.data(), n, codes, lengths, &accGot, &countGot, got.data());
            ASSERT_EQ(endGot - got.data(), endWant - want.data()) << n << " bytes, " << pending << " pending";
            // Bytes after the returned end are not part of the output and may differ between the
            // forms, so both buffers are cut there before the comparison.
            want.resize(size_t(endWant - want.data()));
            got.resize(size_t(endGot - got.data()));
            EXPECT_EQ(got, want) << n << " bytes, " << pending << " pending";
            EXPECT_EQ(countGot, countWant);
            EXPECT_EQ(accGot, accWant);
            // Nothing lost: the bytes out and the bits left pending are all the bits coded.
            size_t bits = size_t(pending);
            for (uint8_t b : s) bits += lengths[b];
            // Whole bytes written plus bits still waiting must equal the bits that were pending at
            // the start plus the length of each code used.
            EXPECT_EQ(want.size() * 8 + size_t(countWant), bits);
            EXPECT_LT(countWant, 8);
        }
    }
}

// Writes `rgb` through the writer with the given block size; the file must decode to the same
// pixels through libpng, and its IDAT stream must inflate to its end (its Adler-32 checked) into
// one Paeth-marked row after another.
void expect_png_round_trip(const std::vector<uint8_t>& rgb, int w, int h, size_t blockBytes, const char* what) {
    TempDir dir;
    const std::string path = dir.file("a.png");
    PngWriter png;
    // Set before open(), so that it applies to the file from its first block on.
    png.set_block_bytes(blockBytes);
    ASSERT_TRUE(png.open(path, w, h)) << what;
    for (int r = 0; r < h; ++r) ASSERT_TRUE(png.add_row(rgb.data() + size_t(r) * size_t(w) * 3)) << what;
    ASSERT_TRUE(png.finish()) << what;
    const std::string file = read_file(path);

    bool crcOk = false;
    const std::vector<PngChunk> chunks = png_chunks(file, &crcOk);
    EXPECT_TRUE(crcOk) << what;
    // The least possible is IHDR, sRGB, one IDAT and IEND.
    ASSERT_GE(chunks.size(), 4u) << what;
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "sRGB");
    EXPECT_EQ(chunks.back().type, "IEND");
    std::string stream;
    // Everything between the second chunk and the last must be IDAT. The payloads are joined
    // because one compressed stream runs on across them.
    for (size_t k = 2; k + 1 < chunks.size(); ++k) {
        EXPECT_EQ(chunks[k].type, "IDAT") << what;
        stream += chunks[k].data;
    }
    const size_t stride = size_t(w) * 3 + 1;
    // Each row has one filter byte in front of its pixels. The single spare byte at the end lets a
    // stream that is too long show up in total_out.
    std::vector<uint8_t> raw(stride * size_t(h) + 1);
    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = raw.data();
    z.avail_out = uInt(raw.size());
    // Z_STREAM_END comes after the final block and a matching checksum, so a stream that is cut
    // short or damaged gives another code.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << what << ": " << (z.msg ? z.msg : "");
    EXPECT_EQ(z.total_out, stride * size_t(h)) << what;
    // Nothing may follow the end of the stream inside the IDAT chunks.
    EXPECT_EQ(z.avail_in, 0u) << what;
    inflateEnd(&z);
    // 4 is the PNG number for the Paeth filter.
    for (int r = 0; r < h; ++r) EXPECT_EQ(raw[size_t(r) * stride], 4) << what << " row " << r;

    // The second, independent check: libpng undoes the filter and must return the original pixels.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&img, file.data(), file.size())) << what << ": " << img.message;
    img.format = PNG_FORMAT_RGB;
    EXPECT_EQ(int(img.width), w);
    EXPECT_EQ(int(img.height), h);
    std::vector<uint8_t> got(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, got.data(), 0, nullptr)) << what << ": " << img.message;
    EXPECT_EQ(got, rgb) << what;
}

// Pictures that make every kind of block: noise (all 256 byte values, nearly flat counts), a
// constant picture (one filtered value), a smooth one (counts falling off steeply, long codes),
// blocks ending inside rows and inside pixels, one byte per block, several IDAT chunks.
TEST(CaptureHostPngWriter, PicturesDecodeToTheirPixels) {
    struct Case {
        const char* what;
        int w, h, kind;
        size_t blockBytes;
    };
    const Case cases[] = {
        {"1x1 noise", 1, 1, 0, 1 << 17},          {"3x2 noise", 3, 2, 0, 1 << 17},
        {"17x5 noise, 7-byte blocks", 17, 5, 0, 7}, {"17x5 noise, 1-byte blocks", 17, 5, 0, 1},
        {"64x64 constant", 64, 64, 1, 1 << 17},   {"64x64 constant, 1000-byte blocks", 64, 64, 1, 1000},
        {"301x40 smooth", 301, 40, 2, 1 << 17},   {"301x40 smooth, 4099-byte blocks", 301, 40, 2, 4099},
        {"700x300 noise", 700, 300, 0, 1 << 17},  {"700x300 smooth", 700, 300, 2, 1 << 17},
        {"a row of steps counted in powers of two (codes cut to 15 bits)", 21846, 1, 3, 1 << 17},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> rgb = zvt_test::random_bytes(size_t(c.w) * size_t(c.h) * 3, uint32_t(c.w * 11 + c.h));
        if (c.kind == 1) std::fill(rgb.begin(), rgb.end(), uint8_t(200));
        // A slope with a small random bump on about one value in 64, so that after filtering a few
        // values dominate and rare ones get long codes.
        if (c.kind == 2) {
            std::mt19937 gen(uint32_t(c.w));
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    for (int k = 0; k < 3; ++k)
                        rgb[(size_t(y) * size_t(c.w) + size_t(x)) * 3 + size_t(k)] =
                            uint8_t(x / 3 + y * 2 + k * 40 + ((gen() % 64) == 0 ? int(gen() % 9) : 0));
        }
        if (c.kind == 3) {
            // The first row is filtered against zeros, so each byte minus the one a pixel left
            // is what gets coded: step 1 once and steps k = 2..17 taken 2^(k-2) times, in a
            // shuffled order; their Huffman code is 17 bits deep.
            std::vector<uint8_t> steps(rgb.size(), 0);
            size_t at = 0;
            // The steps take 1 + 65535 = 65536 bytes. The 21846 pixels have 65538, so the last two
            // steps stay 0.
            for (uint32_t k = 1; k <= 17; ++k)
                for (uint32_t j = 0; j < (k == 1 ? 1u : 1u << (k - 2)) && at < steps.size(); ++j) steps[at++] = uint8_t(k);
            std::shuffle(steps.begin(), steps.end(), std::mt19937(7));
            // Adds each step to the byte one pixel to the left, wrapping at 256, so the filter's
            // subtraction gives the step back.
            for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t((i >= 3 ? rgb[i - 3] : 0) + steps[i]);
        }
        expect_png_round_trip(rgb, c.w, c.h, c.blockBytes, c.what);
    }
}

// The writer holds the caller to the height given at open(). A failure also sticks: after a
// refused row or a failed open the later calls fail too, so checking finish() is enough to learn
// that a file is unusable.
TEST(CaptureHostPngWriter, MissingOrExtraRowsAndUnwritableFilesFail) {
    TempDir dir;
    const uint8_t row[6] = {1, 2, 3, 4, 5, 6};
    {
        PngWriter png;
        ASSERT_TRUE(png.open(dir.file("short.png"), 2, 3));
        ASSERT_TRUE(png.add_row(row));
        EXPECT_FALSE(png.finish());  // a row missing
    }
    {
        PngWriter png;
        ASSERT_TRUE(png.open(dir.file("long.png"), 2, 1));
        ASSERT_TRUE(png.add_row(row));
        EXPECT_FALSE(png.add_row(row));  // one row too many
        EXPECT_FALSE(png.finish());
    }
    {
        PngWriter png;
        EXPECT_FALSE(png.open(dir.file("no/such/folder/a.png"), 2, 1));
        EXPECT_FALSE(png.add_row(row));
        EXPECT_FALSE(png.finish());
        // A picture without columns is refused even though the path itself could be written.
        EXPECT_FALSE(png.open(dir.file("empty.png"), 0, 1));
    }
}
#endif

// ---- the whole host on every input kind ----

// A 320x240 pan: a texture shifted by 4 px a frame, as I420.
std::string pan_i420(int frame) {
    const int w = 320, h = 240;
    std::string s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Column x of a frame shows texture column x + 4 * frame, so column 4 of frame 0
            // reappears as column 0 of frame 1.
            const int u = x + 4 * frame;
            // Combines a slope, an 8-pixel checkerboard and a slowly curving term to give the
            // alignment detail to hold on to; the mask keeps the sum within a byte.
            s.push_back(char((u * 7 + y * 13 + (((u / 8) ^ (y / 8)) & 1) * 80 + (u * u / 37 + y * y / 53) % 61) & 255));
        }
    s.append(size_t(w / 2) * size_t(h / 2), char(110));
    s.append(size_t(w / 2) * size_t(h / 2), char(150));
    return s;
}

std::string pan_y4m(int frames) {
    std::string s = "YUV4MPEG2 W320 H240 F30:1 Ip C420jpeg\n";
    for (int f = 0; f < frames; ++f) s += "FRAME\n" + pan_i420(f);
    return s;
}

std::string pan_nv21(int frames) {
    std::string s;
    for (int f = 0; f < frames; ++f) {
        const std::string i = pan_i420(f);
        // The 76800 luma bytes are copied as they are. U starts at 76800 and V at 96000 in the
        // I420 frame, and the loop interleaves them with V in front.
        s += i.substr(0, 320 * 240);
        for (int k = 0; k < 160 * 120; ++k) {
            s.push_back(i[size_t(320 * 240 + 160 * 120 + k)]);  // V
            s.push_back(i[size_t(320 * 240 + k)]);              // U
        }
    }
    return s;
}

// The exit code and captured output of one run. rc stays -1 when the program could not be started
// or was ended by a signal.
struct HostRun {
    int rc = -1;
    std::string out, err;
};

// Runs zvt_capture (under the build's emulator, when it has one) with its output in `dir`.
HostRun run_host(const TempDir& dir, std::vector<std::string> args) {
    std::vector<std::string> all;
    const std::string emulator = ZVT_TEST_EMULATOR;
    if (!emulator.empty()) all.push_back(emulator);
    all.push_back(ZVT_CAPTURE_EXE);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Taken after the list is complete, because adding further strings could move the ones already
    // pointed at.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Output goes to files rather than pipes, so the child cannot block on a full pipe while the
    // parent waits for it.
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    HostRun r;
    // argv[0] is used as a path without a search along PATH. The child inherits the current
    // environment, which is how a FakeFfmpeg set up by the test reaches the host.
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = read_file(dir.file("stdout"));
    r.err = read_file(dir.file("stderr"));
    return r;
}

// Counts line ends, so a last line without one is not included.
int lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

void expect_panorama(const TempDir& dir, const HostRun& r, int frames, const char* what) {
    EXPECT_EQ(r.rc, 0) << what << "\n" << r.out << r.err;
    // For 12 frames, 13 lines come before the stitch report. If there is no report, the whole
    // output is counted.
    EXPECT_EQ(lines(r.out.substr(0, r.out.find("stitch:"))), frames + 1) << what << "\n" << r.out;  // + session line
    EXPECT_EQ(lines(read_file(dir.file("out/frames.csv"))), frames + 2) << what;  // header, frames, stitch
    EXPECT_FALSE(read_file(dir.file("out/result.nv21")).empty()) << what;
    // The run must also have logged no error under the library's tag, even if it exited with 0.
    EXPECT_EQ(r.err.find("E/libVideoZVT"), std::string::npos) << what;
}

// Runs the built program once for each way of supplying frames, using the same pan, so that a
// failure points at one input path. A fresh folder per run keeps an earlier result from passing
// for a new one.
TEST(CaptureHostRun, EveryInputKindGoesThroughASession) {
    const int n = 12;
    {
        TempDir dir;
        write_file(dir.file("pan.y4m"), pan_y4m(n));
        expect_panorama(dir, run_host(dir, {"--input", dir.file("pan.y4m"), "--out", dir.file("out")}), n, "y4m");
    }
    {
        TempDir dir;
        write_file(dir.file("pan.nv21"), pan_nv21(n));
        expect_panorama(dir, run_host(dir, {"--input", dir.file("pan.nv21"), "--size", "320x240", "--out", dir.file("out")}),
                        n, "raw");
    }
    {
        TempDir dir;
        write_file(dir.file("clip.mp4"), "stand-in");
        FakeFfmpeg ffmpeg(pan_y4m(n), 0);
        expect_panorama(dir, run_host(dir, {"--input", dir.file("clip.mp4"), "--out", dir.file("out")}), n, "video");
    }
    {
        TempDir dir;
        write_file(dir.file("pan.y4m"), pan_y4m(n));
        std::string log = "t,wx,wy,wz\n";
        // 200 samples 2 ms apart, from 0 to 0.398 s, with a slow steady turn about one axis.
        for (int k = 0; k < 200; ++k) log += std::to_string(k * 0.002) + ",0.01,0,0\n";
        write_file(dir.file("gyro.csv"), log);
        expect_panorama(dir,
                        run_host(dir, {"--input", dir.file("pan.y4m"), "--gyro", dir.file("gyro.csv"), "--out",
                                       dir.file("out"), "--fps", "25"}),
                        n, "y4m with gyroscope");
    }
    if (image_io_available()) {
        TempDir dir;
        // The picture writer needs the folder to exist already.
        mkdir(dir.file("pics").c_str(), 0755);
        const std::string raw = pan_nv21(6);
        for (int f = 0; f < 6; ++f) {
            // One NV21 frame is 320 x 240 x 3 / 2 = 320 x 360 bytes. The names f0 to f5 have one
            // digit, so name order is also frame order.
            const uint8_t* y = reinterpret_cast<const uint8_t*>(raw.data()) + size_t(f) * 320 * 360;
            std::string written;
            ASSERT_TRUE(write_picture(dir.file("pics/f" + std::to_string(f)), y, 320, y + 320 * 240, 320, 320, 240,
                                      &written));
        }
        expect_panorama(dir, run_host(dir, {"--input", dir.file("pics"), "--out", dir.file("out")}), 6, "folder");
    }
}

TEST(CaptureHostRun, JsonLinesAndStillRequests) {
    TempDir dir;
    write_file(dir.file("pan.y4m"), pan_y4m(8));
    const HostRun r = run_host(dir, {"--input", dir.file("pan.y4m"), "--out", dir.file("out"), "--json", "--mode", "still"});
    // Rules out just the code for bad input; whether these few frames make a panorama is not this
    // test's concern.
    EXPECT_NE(r.rc, 2) << r.out << r.err;
    // The first call asks for a still.
    EXPECT_NE(r.out.find("frame 0: progress 0%, direction -1, ok, capture requested"), std::string::npos) << r.out;
    const std::string json = read_file(dir.file("out/frames.json"));
    // Eight frames and one closing line for the stitch.
    EXPECT_EQ(lines(json), 9);
    EXPECT_EQ(json.rfind("{\"frame\":0,", 0), 0u) << json.substr(0, 80);
    EXPECT_NE(json.find("\"capture\":1"), std::string::npos);
    // read_file() returns an empty string for a file that is absent, so this shows that JSON
    // output replaces the CSV instead of joining it.
    EXPECT_TRUE(read_file(dir.file("out/frames.csv")).empty());
}

TEST(CaptureHostRun, BadInputsExitWithTwoAndAMessage) {
    TempDir dir;
    std::string truncated = pan_y4m(3);
    // Takes 100 bytes from the last of three frames, so frames 0 and 1 are read before the error
    // at frame 2.
    truncated.resize(truncated.size() - 100);
    write_file(dir.file("short.y4m"), truncated);
    write_file(dir.file("pan.nv21"), pan_nv21(2));
    mkdir(dir.file("empty").c_str(), 0755);
    // The 320x200 case reads 96000 bytes a frame from a file of 230400: two frames fit and 38400
    // bytes remain. pan.y4m is not created here, so the bad --fps value has to be reported before
    // the input is opened.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--input", dir.file("short.y4m")}, "frame 2 is truncated"},
        {{"--input", dir.file("pan.nv21"), "--size", "320x200"}, "truncated"},
        {{"--input", dir.file("none.y4m")}, "none.y4m"},
        {{"--input", dir.file("empty")}, "no PNG or JPEG"},
        {{"--input", dir.file("pan.y4m"), "--fps", "-3"}, "--fps"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--out");
        args.push_back(dir.file("out"));
        const HostRun r = run_host(dir, args);
        // Exit code 2 marks a bad command line or input, whether it is found at the start or in
        // the middle of the frames.
        EXPECT_EQ(r.rc, 2) << c.message << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
