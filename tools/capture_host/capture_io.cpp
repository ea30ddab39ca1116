// Frame sources, gyroscope log, command line and writers of the capture host.
#include "capture_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <csetjmp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifdef ZVT_CAPTURE_HAVE_IMAGE_IO
#include <jpeglib.h>
#include <png.h>
#endif

#include "png_writer.h"
#include "zvt_types.h"
#include "zvt_vision.h"

// POSIX leaves this declaration to the program. open_video passes it on so that ffmpeg runs with
// this process's environment.
extern char** environ;

namespace zvt_host {

namespace {

// The cast matters: tolower is undefined for negative values other than EOF, which a plain char
// above 127 can be.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The suffix must be given in lower case, because just the tail of s is folded: "A.PNG" matches
// ".png", but nothing matches ".PNG".
bool ends_with(const std::string& s, const char* suffix) {
    const size_t n = strlen(suffix);
    return s.size() >= n && lower(s.substr(s.size() - n)) == suffix;
}

// stat follows symbolic links, so a link to a folder counts as one. A path that cannot be examined
// counts as no folder.
bool is_directory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sizes the library's NV21 frames and converters accept.
bool frame_size_ok(int64_t w, int64_t h) { return w > 2 && h > 2 && w % 2 == 0 && h % 2 == 0 && w * h <= (1 << 26); }

// ---- YUV4MPEG2 ----

class Y4mSource : public FrameSource {
public:
    // The source takes over the stream. The closer runs once, from finish() or else from the
    // destructor; with a null closer the stream stays open.
    Y4mSource(FILE* f, std::string name, int (*closer)(FILE*)) : f_(f), name_(std::move(name)), closer_(closer) {}
    ~Y4mSource() override {
        if (f_ && closer_) closer_(f_);
    }
    // Must succeed before the first next(), which takes the frame size from w_ and h_. It leaves
    // the stream just after the header's newline, at the first frame marker.
    bool read_header() {
        std::string line;
        if (!read_line(&line, 4096)) {
            error_ = name_ + ": no YUV4MPEG2 header";
            return false;
        }
        if (line.rfind("YUV4MPEG2", 0) != 0) {
            error_ = name_ + ": not a YUV4MPEG2 stream";
            return false;
        }
        // A header without a C tag is taken as 4:2:0.
        std::string colour = "420jpeg";
        // 9 is the length of "YUV4MPEG2". After "YUV4MPEG2 W640 H480 F30:1 C420jpeg" the loop has
        // width 640, height 480 and colour "420jpeg"; the F tag is passed over, as frame times do
        // not come from here.
        size_t pos = 9;
        while (pos < line.size()) {
            while (pos < line.size() && line[pos] == ' ') ++pos;
            size_t end = line.find(' ', pos);
            if (end == std::string::npos) end = line.size();
            const std::string tok = line.substr(pos, end - pos);
            pos = end;
            if (tok.empty()) continue;
            if (tok[0] == 'W') w_ = strtol(tok.c_str() + 1, nullptr, 10);
            if (tok[0] == 'H') h_ = strtol(tok.c_str() + 1, nullptr, 10);
            if (tok[0] == 'C') colour = tok.substr(1);
        }
        // The four tags share one layout, 8-bit planes with chroma halved both ways, and differ in
        // where chroma samples sit, which is ignored. Whole tags are compared, so a deeper format
        // such as 420p10 is refused instead of being read with the wrong frame size.
        if (colour != "420" && colour != "420jpeg" && colour != "420paldv" && colour != "420mpeg2") {
            error_ = name_ + ": colour space C" + colour + " is not 4:2:0";
            return false;
        }
        // A missing or unreadable W or H leaves 0 and is refused here too. Passing this test also
        // bounds the later casts to int32_t.
        if (!frame_size_ok(w_, h_)) {
            error_ = name_ + ": frame size " + std::to_string(w_) + "x" + std::to_string(h_) +
                     " is not even or out of range";
            return false;
        }
        return true;
    }
    // Returns 1 with a frame, 0 at the end of the stream, and -1 with error_ set.
    int next(Nv21Frame* frame) override {
        std::string line;
        // Peeking one byte tells a proper end between frames from a stream that breaks off inside
        // a marker. The byte goes back because read_line needs the whole marker.
        const int c = fgetc(f_);
        if (c == EOF) return 0;
        ungetc(c, f_);
        if (!read_line(&line, 4096) || line.rfind("FRAME", 0) != 0) {
            error_ = name_ + ": frame " + std::to_string(index_) + " has no FRAME marker";
            return -1;
        }
        // Luma straight into the frame, then the two chroma planes interleaved V, U: only the
        // chroma planes pass through a buffer of their own.
        const size_t ySize = size_t(w_) * size_t(h_), cSize = ySize / 4;
        frame->width = int32_t(w_);
        frame->height = int32_t(h_);
        // For a 4x4 frame this is 16 luma bytes and 2 * 4 chroma bytes, 24 in all. A caller that
        // passes the same frame again reuses its memory.
        frame->data.resize(ySize + 2 * cSize);
        chroma_.resize(2 * cSize);
        if (fread(frame->data.data(), 1, ySize, f_) != ySize ||
            fread(chroma_.data(), 1, chroma_.size(), f_) != chroma_.size()) {
            error_ = name_ + ": frame " + std::to_string(index_) + " is truncated";
            return -1;
        }
        // The stream stores U before V while NV21 wants V first in each pair, hence the swapped
        // order in the loop below.
        const uint8_t* u = chroma_.data();
        const uint8_t* v = chroma_.data() + cSize;
        uint8_t* vu = frame->data.data() + ySize;
        // Release builds vectorise this loop as well as a hand-written SSE2 form did.
        for (size_t i = 0; i < cSize; ++i) {
            vu[2 * i] = v[i];
            vu[2 * i + 1] = u[i];
        }
        // Counts delivered frames, so an error message names the failing frame counted from 0.
        ++index_;
        return 1;
    }
    // f_ is cleared before closing so that the destructor does not close it again; next() must not
    // follow. A nonzero result from the closer is reported as a failed decoder.
    bool finish() override {
        FILE* f = f_;
        f_ = nullptr;
        if (f && closer_ && closer_(f) != 0) {
            error_ = name_ + ": the decoder failed";
            return false;
        }
        return true;
    }

private:
    // Gives the line without its newline. An end of file before the newline is a failure even when
    // characters were read, and the limit stops binary input from growing the string without
    // bound.
    bool read_line(std::string* out, size_t limit) {
        out->clear();
        for (;;) {
            const int c = fgetc(f_);
            if (c == EOF) return false;
            if (c == '\n') return true;
            // Tested after the newline, so a line of exactly limit characters still passes.
            if (out->size() >= limit) return false;
            out->push_back(char(c));
        }
    }
    FILE* f_;
    std::string name_;
    int (*closer_)(FILE*);
    long w_ = 0, h_ = 0;
    int32_t index_ = 0;
    std::vector<uint8_t> chroma_;  // U then V of one frame
};

// ---- raw NV21 ----

class RawSource : public FrameSource {
public:
    // Takes ownership of the open file and closes it in the destructor. Raw frames carry no
    // header, so a wrong size shows up only when the file's length does not divide into whole
    // frames.
    RawSource(FILE* f, std::string name, int32_t w, int32_t h) : f_(f), name_(std::move(name)), w_(w), h_(h) {}
    ~RawSource() override { fclose(f_); }
    int next(Nv21Frame* frame) override {
        // For 1280x720 this is 1,382,400 bytes: a full luma plane and half as much chroma.
        const size_t size = size_t(w_) * size_t(h_) * 3 / 2;
        frame->width = w_;
        frame->height = h_;
        frame->data.resize(size);
        const size_t got = fread(frame->data.data(), 1, size, f_);
        // Nothing read at the end of the file means it ended on a frame boundary. That is a normal
        // end after at least one frame, but an error for an empty file.
        if (got == 0 && feof(f_)) {
            if (index_ == 0) {
                error_ = name_ + ": empty";
                return -1;
            }
            return 0;
        }
        if (got != size) {
            error_ = name_ + ": frame " + std::to_string(index_) + " is truncated (" + std::to_string(got) +
                     " of " + std::to_string(size) + " bytes); wrong --size?";
            return -1;
        }
        ++index_;
        return 1;
    }

private:
    FILE* f_;
    std::string name_;
    int32_t w_, h_;
    int32_t index_ = 0;
};

// ---- PNG / JPEG folder ----

#ifdef ZVT_CAPTURE_HAVE_IMAGE_IO
struct JpegError {
    // Has to stay the first member: libjpeg keeps a pointer to it, and jpeg_fail casts that
    // pointer back to the whole struct.
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which ends the process. libjpeg does not expect it to
// return, so it saves the message and jumps back to the setjmp in decode_jpeg.
void jpeg_fail(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    longjmp(e->jump, 1);
}

// Packed B, G, R rows.
bool decode_jpeg(const std::string& path, std::vector<uint8_t>* bgr, int32_t* w, int32_t* h, std::string* error) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    // Zeroed so that the error branch can destroy it even if creation itself fails.
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    // Gives 0 when first passed and 1 after a jump from jpeg_fail. It must come before the first
    // libjpeg call that can fail, and its branch frees what the normal path would have freed.
    if (setjmp(err.jump)) {
        *error = path + ": " + err.message;
        jpeg_destroy_decompress(&cinfo);
        fclose(f);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // Checked from the header, before the pixel buffer is allocated. The limit of 67,108,864
    // pixels keeps that buffer at or below 201,326,592 bytes.
    if (uint64_t(cinfo.image_width) * cinfo.image_height > (1u << 26)) {
        *error = path + ": too large";
        jpeg_destroy_decompress(&cinfo);
        fclose(f);
        return false;
    }
    // Set between reading the header, which chooses a default output colour space, and starting to
    // decompress, which fixes it. JCS_EXT_BGR is an extension of libjpeg-turbo.
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    *w = int32_t(cinfo.output_width);
    *h = int32_t(cinfo.output_height);
    bgr->assign(size_t(*w) * size_t(*h) * 3, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row address is worked out afresh on
        // each pass.
        JSAMPROW row = bgr->data() + size_t(cinfo.output_scanline) * size_t(*w) * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
    return true;
}

// Fills the same packed B, G, R layout as decode_jpeg, so FolderSource can treat both alike.
// libpng's simplified interface reports failures through return values and png.message, so no jump
// is needed.
bool decode_png(const std::string& path, std::vector<uint8_t>* bgr, int32_t* w, int32_t* h, std::string* error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        *error = path + ": " + png.message;
        return false;
    }
    // Must be set before PNG_IMAGE_SIZE and the final read, which both depend on it. libpng
    // converts palettes, grey and 16-bit samples to this format.
    png.format = PNG_FORMAT_BGR;
    if (uint64_t(png.width) * png.height > (1u << 26)) {
        png_image_free(&png);
        *error = path + ": too large";
        return false;
    }
    *w = int32_t(png.width);
    *h = int32_t(png.height);
    bgr->assign(PNG_IMAGE_SIZE(png), 0);
    // Without a background colour, libpng blends transparent pixels onto what the buffer holds.
    // The zeros assigned above therefore make them black. A row stride of 0 means rows without
    // padding.
    if (!png_image_finish_read(&png, nullptr, bgr->data(), 0, nullptr)) {
        *error = path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}
#endif

// Keeps the list of paths and decodes one image for each call, so memory does not grow with the
// number of images. Frames come in the order of the list.
class FolderSource : public FrameSource {
public:
    explicit FolderSource(std::vector<std::string> files) : files_(std::move(files)) {}
    int next(Nv21Frame* frame) override {
        if (index_ >= files_.size()) return 0;
        const std::string& path = files_[index_];
#ifdef ZVT_CAPTURE_HAVE_IMAGE_IO
        std::vector<uint8_t> bgr;
        int32_t w = 0, h = 0;
        // Whatever does not end in .png is decoded as JPEG. That relies on open_image_folder
        // letting through just .png, .jpg and .jpeg.
        const bool ok = ends_with(path, ".png") ? decode_png(path, &bgr, &w, &h, &error_)
                                                : decode_jpeg(path, &bgr, &w, &h, &error_);
        if (!ok) return -1;
        // The first image sets the size for the run and is the one tested against the frame
        // limits; later ones need only match it.
        if (index_ == 0) {
            if (!frame_size_ok(w, h)) {
                error_ = path + ": size " + std::to_string(w) + "x" + std::to_string(h) + " is not even";
                return -1;
            }
            w0_ = w;
            h0_ = h;
        } else if (w != w0_ || h != h0_) {
            error_ = path + ": size " + std::to_string(w) + "x" + std::to_string(h) + " differs from the first image's " +
                     std::to_string(w0_) + "x" + std::to_string(h0_);
            return -1;
        }
        frame->width = w;
        frame->height = h;
        // The division is exact, since both sides were found to be even.
        frame->data.assign(size_t(w) * size_t(h) * 3 / 2, 0);
        if (mcvColorRGB888toNV21u8(bgr.data(), frame->data.data(), w, h) != 0) {
            error_ = path + ": could not be converted";
            return -1;
        }
        // Moves on after success alone, so calling next() again after a failure tries the same
        // image again.
        ++index_;
        return 1;
#else
        (void)frame;
        error_ = path + ": this build reads no PNG or JPEG";
        return -1;
#endif
    }

private:
    std::vector<std::string> files_;
    size_t index_ = 0;
    int32_t w0_ = 0, h0_ = 0;
};

// ---- ffmpeg ----

class VideoSource : public FrameSource {
public:
    // Owns both the child process and the reader on its pipe. The reader arrives with its header
    // already parsed by open_video.
    VideoSource(pid_t pid, std::unique_ptr<FrameSource> y4m) : pid_(pid), y4m_(std::move(y4m)) {}
    // Covers a session dropped before finish(), which sets pid_ to -1. The pipe is closed first so
    // that a child blocked on writing wakes up, and the wait collects its exit status so that no
    // zombie remains.
    ~VideoSource() override {
        if (pid_ > 0) {
            y4m_.reset();  // closes the pipe: the child sees a broken pipe
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    int next(Nv21Frame* frame) override {
        const int r = y4m_->next(frame);
        if (r < 0) error_ = y4m_->error();
        return r;
    }
    // The pipe is closed before waiting, as a child stuck on a full pipe would otherwise never
    // exit. Clearing pid_ keeps the destructor from waiting again. A child ended by a signal has
    // no exit status and is reported as -1.
    bool finish() override {
        y4m_->finish();
        int status = 0;
        const pid_t pid = pid_;
        pid_ = -1;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            error_ = "ffmpeg failed (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
            return false;
        }
        return true;
    }

private:
    pid_t pid_;
    std::unique_ptr<FrameSource> y4m_;
};

// ---- built-in sweep ----

constexpr int32_t kSweepW = 1280, kSweepH = 720;
constexpr double kSweepHfovDeg = 54.8;
constexpr int32_t kSweepStep = 24;   // full pixels a frame, even
constexpr int32_t kSideFrames = 60;  // frames out to one side
constexpr int32_t kGyroRate = 200;   // samples a second

// Value noise over a seeded lattice: smooth structure at several scales.
struct Noise {
    uint32_t seed;
    // Hashes a lattice point and the seed to a value from 0 to 1. The arithmetic is unsigned, so
    // overflow wraps in a defined way and a given seed yields the same scene on every run.
    float lattice(int32_t x, int32_t y) const {
        uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return float((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
    }
    // Blends the four surrounding lattice values with weights f * f * (3 - 2 * f), for example
    // 0.15625 at f = 0.25. Their slope is 0 at the lattice points, which avoids creases between
    // cells. floor, unlike a plain cast, keeps the fraction from 0 to 1 for negative coordinates
    // too.
    float smooth(float x, float y) const {
        const int32_t x0 = int32_t(std::floor(x)), y0 = int32_t(std::floor(y));
        const float fx = x - float(x0), fy = y - float(y0);
        const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        const float a = lattice(x0, y0), b = lattice(x0 + 1, y0);
        const float c = lattice(x0, y0 + 1), d = lattice(x0 + 1, y0 + 1);
        const float top = a + (b - a) * sx, bottom = c + (d - c) * sx;
        return top + (bottom - top) * sy;
    }
    // Adds four layers with cells of 64, 32, 16 and 8 pixels and weights 0.5, 0.25, 0.125 and
    // 0.0625, so the sum runs from 0 to 0.9375.
    float octaves(float x, float y) const {
        float sum = 0, amp = 0.5f, freq = 1.0f / 64.0f;
        for (int i = 0; i < 4; ++i, amp *= 0.5f, freq *= 2.0f) sum += amp * smooth(x * freq, y * freq);
        return sum;
    }
};

// Clamps first and rounds after: 127.6 gives 128, and 255 plus 0.5 is cut back to 255 rather than
// wrapping to 0.
uint8_t to_byte(float v) { return uint8_t(std::min(255.0f, std::max(0.0f, v)) + 0.5f); }

class SweepSource : public FrameSource {
public:
    // Draws the whole scene once. next() then copies a moving window out of it, so consecutive
    // frames differ by an exactly known shift.
    explicit SweepSource(int32_t fps) : fps_(fps) {
        // The scene reaches one side's travel beyond the frame on both sides.
        margin_ = kSideFrames * kSweepStep;
        // The margin is 60 * 24 = 1440 pixels, which makes the scene 1280 + 2880 = 4160 pixels
        // wide.
        sceneW_ = kSweepW + 2 * margin_;
        scene_.assign(size_t(sceneW_) * kSweepH * 3 / 2, 0);
        const Noise luma{7}, hue{11};
        for (int32_t y = 0; y < kSweepH; ++y) {
            uint8_t* row = scene_.data() + size_t(y) * size_t(sceneW_);
            for (int32_t x = 0; x < sceneW_; ++x) {
                // Stretches the noise from 0..0.9375 to -0.2..1.1125 of full scale for more
                // contrast; to_byte clips both ends.
                float v = 255.0f * (luma.octaves(float(x), float(y)) * 1.4f - 0.2f);
                // Dark bars 40 pixels wide on a grid of 150x120 cells, in every fifth cell along a
                // row and shifted by one cell from row to row. In the top cells they start at x =
                // 0, 750, 1500 and so on.
                if (((x / 150) + (y / 120)) % 5 == 0 && (x % 150) < 40) v = 40;  // hard edges
                row[x] = to_byte(v);
            }
        }
        uint8_t* vu = scene_.data() + size_t(sceneW_) * kSweepH;
        for (int32_t y = 0; y < kSweepH / 2; ++y) {
            for (int32_t x = 0; x < sceneW_ / 2; ++x) {
                // One hue value serves a 2x2 block of luma. Taking V and U as sine and cosine of
                // one angle changes the colour but keeps its strength, with both between 78 and
                // 178.
                const float h = hue.octaves(float(x), float(y));
                vu[size_t(y) * size_t(sceneW_) + 2 * size_t(x)] = to_byte(128 + 50 * std::sin(6.28f * h));
                vu[size_t(y) * size_t(sceneW_) + 2 * size_t(x) + 1] = to_byte(128 + 50 * std::cos(6.28f * h));
            }
        }
    }
    bool has_own_gyro() const override { return true; }
    int next(Nv21Frame* frame) override {
        if (index_ >= builtin_sweep_frames(fps_)) return 0;
        // The offset runs from -1440 to 1440, so x0 runs from 0 to 2880 and the window ends at
        // 4160 at most, exactly the scene's width. x0 stays even, which lets the chroma copy below
        // use the same byte offset without splitting a V, U pair.
        const int32_t x0 = margin_ + int32_t(builtin_sweep_offset(index_, fps_));
        frame->width = kSweepW;
        frame->height = kSweepH;
        frame->data.resize(size_t(kSweepW) * kSweepH * 3 / 2);
        for (int32_t y = 0; y < kSweepH; ++y)
            memcpy(frame->data.data() + size_t(y) * kSweepW, scene_.data() + size_t(y) * size_t(sceneW_) + size_t(x0),
                   kSweepW);
        const uint8_t* vu = scene_.data() + size_t(sceneW_) * kSweepH;
        for (int32_t y = 0; y < kSweepH / 2; ++y)
            memcpy(frame->data.data() + size_t(kSweepW) * kSweepH + size_t(y) * kSweepW,
                   vu + size_t(y) * size_t(sceneW_) + size_t(x0), kSweepW);
        // gyro_for_last_frame() works from last_, so it has to be called after the next() whose
        // frame it describes.
        last_ = index_++;
        return 1;
    }
    // The rates between the previous frame's time and this one's: the view's speed over the focal
    // length, about the axis the sensor layer turns into the offset along the width, with the sign
    // that makes its offset agree with the frames' own motion.
    std::vector<GyroSample> gyro_for_last_frame() override {
        std::vector<GyroSample> out;
        // The first frame has no predecessor, so its interval is a made-up quarter second that
        // ends at time 0.
        const double t1 = double(last_) / fps_, t0 = last_ == 0 ? t1 - 0.25 : double(last_ - 1) / fps_;
        // In pixels a second: 24 pixels a frame at 30 frames a second gives 720. Divided by a
        // focal length of about 1235 pixels, the rate is about 0.58 rad/s.
        const double speed = last_ == 0 ? 0.0
                                        : (builtin_sweep_offset(last_, fps_) - builtin_sweep_offset(last_ - 1, fps_)) * fps_;
        const float w = float(-speed / builtin_sweep_focal());
        // Samples end exactly on the frame's time, so that the rates integrate to its offset; the
        // first frame's still samples cover the reader's warm-up.
        const int32_t m = last_ == 0 ? 50 : std::max<int32_t>(1, (kGyroRate + fps_ - 1) / fps_);
        // j starts at 1 because the sample at t0 already closed the previous frame's interval;
        // starting at 0 would repeat that time.
        for (int32_t j = 1; j <= m; ++j) out.push_back(GyroSample{t0 + (t1 - t0) * j / m, w, 0.0f, 0.0f});
        return out;
    }

private:
    int32_t fps_;
    int32_t margin_ = 0, sceneW_ = 0;
    std::vector<uint8_t> scene_;
    int32_t index_ = 0, last_ = 0;
};

}  // namespace

// A few still frames, out to +side, back past the start to -side.
int32_t builtin_sweep_frames(int32_t) { return 4 + 3 * kSideFrames + 1; }

// Frames 0 to 4 stand at 0. The offset climbs to 1440 at frame 64, crosses 0 again at 124 and
// reaches -1440 at 184, the last of the 185 frames. The unused second argument is the frame rate:
// a higher rate makes the sweep faster, not longer.
double builtin_sweep_offset(int32_t index, int32_t) {
    const int32_t k = index - 4;
    if (k <= 0) return 0;
    if (k <= kSideFrames) return double(k * kSweepStep);
    return double((2 * kSideFrames - k) * kSweepStep);
}

// Half the width over the tangent of half the view angle: 640 / tan(27.4 degrees), about 1235
// pixels.
double builtin_sweep_focal() { return (kSweepW / 2.0) / std::tan(kSweepHfovDeg / 2.0 * M_PI / 180.0); }

std::unique_ptr<FrameSource> open_builtin_sweep(int32_t fps) { return std::make_unique<SweepSource>(fps); }

// Does not return null: a bad header surfaces at the first next() as -1 with the message. The
// stream belongs to the source from here on, so it is closed through the closer in that case as
// well.
std::unique_ptr<FrameSource> open_y4m_stream(FILE* stream, std::string name, int (*closer)(FILE*)) {
    auto src = std::make_unique<Y4mSource>(stream, std::move(name), closer);
    if (!src->read_header()) {
        // The source keeps its message; next() reports it.
        struct Failed : FrameSource {
            explicit Failed(std::string e) { error_ = std::move(e); }
            int next(Nv21Frame*) override { return -1; }
        };
        // The message is passed by value, because src and its own copy are gone once this returns.
        return std::make_unique<Failed>(src->error());
    }
    return src;
}

std::unique_ptr<FrameSource> open_y4m_file(const std::string& path, std::string* error) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return nullptr;
    }
    // From here the source owns the file, so the failure branch below closes it just by returning.
    auto src = std::make_unique<Y4mSource>(f, path, &fclose);
    if (!src->read_header()) {
        *error = src->error();
        return nullptr;
    }
    return src;
}

std::unique_ptr<FrameSource> open_raw_nv21(const std::string& path, int32_t width, int32_t height, std::string* error) {
    // The size is checked before the file is opened, so this return has nothing to close.
    if (!frame_size_ok(width, height)) {
        *error = "--size " + std::to_string(width) + "x" + std::to_string(height) + ": NV21 needs even sizes above 2";
        return nullptr;
    }
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return nullptr;
    }
    return std::make_unique<RawSource>(f, path, width, height);
}

// One stray file makes the whole folder fail, rather than being skipped and leaving a silent gap
// in the sequence. Names that start with a dot are passed over, which also takes care of "." and
// "..".
std::unique_ptr<FrameSource> open_image_folder(const std::string& path, std::string* error) {
    DIR* d = opendir(path.c_str());
    if (!d) {
        *error = path + ": " + strerror(errno);
        return nullptr;
    }
    std::vector<std::string> files;
    std::string bad;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        if (ends_with(name, ".png") || ends_with(name, ".jpg") || ends_with(name, ".jpeg"))
            files.push_back(path + "/" + name);
        else if (bad.empty())
            bad = name;
    }
    closedir(d);
    if (!bad.empty()) {
        *error = path + "/" + bad + ": not a PNG or JPEG image";
        return nullptr;
    }
    if (files.empty()) {
        *error = path + ": no PNG or JPEG images";
        return nullptr;
    }
    if (!image_io_available()) {
        *error = path + ": this build reads no PNG or JPEG";
        return nullptr;
    }
    // readdir gives no particular order, and the sorted order becomes the frame order. It compares
    // bytes, not numbers: "img10.png" comes before "img2.png", so numbered images need leading
    // zeros.
    std::sort(files.begin(), files.end());
    return std::make_unique<FolderSource>(std::move(files));
}

// Runs ffmpeg as a child that writes YUV4MPEG2 to a pipe, and reads that pipe with Y4mSource. On
// success the returned source owns the child and the pipe; the failure branches close the pipe and
// collect a child that was started.
std::unique_ptr<FrameSource> open_video(const std::string& path, std::string* error) {
    // Tested up front so that a missing or unreadable file gets its own message rather than a
    // decoding failure.
    if (access(path.c_str(), R_OK) != 0) {
        *error = path + ": " + strerror(errno);
        return nullptr;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        *error = std::string("pipe: ") + strerror(errno);
        return nullptr;
    }
    // "file:" keeps ffmpeg from reading the path as a protocol or an option.
    std::string input = "file:" + path;
    // The list must end in a null pointer, and input has to outlive the spawn because its buffer
    // is used directly. The fixed yuv420p format makes the output one that read_header() accepts.
    std::vector<char*> argv = {const_cast<char*>("ffmpeg"), const_cast<char*>("-nostdin"),
                               const_cast<char*>("-loglevel"), const_cast<char*>("error"),
                               const_cast<char*>("-i"), input.data(),
                               const_cast<char*>("-f"), const_cast<char*>("yuv4mpegpipe"),
                               const_cast<char*>("-pix_fmt"), const_cast<char*>("yuv420p"),
                               const_cast<char*>("-"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: the write end becomes standard output, then both
    // original descriptors are closed. If the child kept a read end, closing ours would not break
    // the pipe and would not stop it.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end, or reading would not see the end of the stream after
    // the child exits.
    close(fds[1]);
    // The spawn returns its error number directly instead of setting errno, so the messages are
    // built from rc.
    if (rc != 0) {
        close(fds[0]);
        *error = rc == ENOENT ? std::string("ffmpeg is not on PATH: a video needs it (or give a .y4m file)")
                              : std::string("ffmpeg: ") + strerror(rc);
        return nullptr;
    }
    // After this succeeds, closing f also closes the descriptor; until then the descriptor must be
    // closed by hand.
    FILE* f = fdopen(fds[0], "rb");
    if (!f) {
        close(fds[0]);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        *error = std::string("fdopen: ") + strerror(errno);
        return nullptr;
    }
    auto y4m = std::make_unique<Y4mSource>(f, "ffmpeg output of " + path, &fclose);
    if (!y4m->read_header()) {
        // Closing the pipe ends a child that still writes; one that wrote nothing has exited.
        y4m.reset();
        int status = 0;
        pid_t done = 0;
        // Polls for up to 200 * 10 ms, about two seconds. waitpid gives 0 while the child still
        // runs, which is what leads to the SIGTERM below.
        for (int i = 0; i < 200 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i) usleep(10000);
        if (done == 0) {
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
        }
        // 127: the exec failed in the child (where the spawn cannot report it, as under an emulator).
        *error = done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 127
                     ? std::string("ffmpeg is not on PATH: a video needs it (or give a .y4m file)")
                     : "ffmpeg could not decode " + path;
        return nullptr;
    }
    return std::make_unique<VideoSource>(pid, std::move(y4m));
}

bool image_io_available() {
#ifdef ZVT_CAPTURE_HAVE_IMAGE_IO
    return true;
#else
    return false;
#endif
}

// Reads rows of time and three rates. Blank lines and lines starting with '#' are skipped, and
// times may repeat but not decrease. After a failure out may hold the rows read so far, so it
// counts only when true is returned.
bool read_gyro_csv(const std::string& path, std::vector<GyroSample>* out, std::string* error) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    out->clear();
    char line[512];
    int32_t number = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof line, f)) {
        ++number;
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
        size_t first = s.find_first_not_of(" \t");
        if (first == std::string::npos || s[first] == '#') continue;
        double v[4];
        const char* p = s.c_str();
        int n = 0;
        // Takes "0.5, 0.01, -0.02, 0" one number at a time: the first three must be followed by a
        // comma, the fourth by the end of the line. strtod skips the blanks in front of a number,
        // the inner loop those behind it.
        while (n < 4) {
            char* end = nullptr;
            errno = 0;
            v[n] = strtod(p, &end);
            // Stops on text that is no number and on values out of range. isfinite is needed
            // besides, because strtod accepts "inf" and "nan".
            if (end == p || errno != 0 || !std::isfinite(v[n])) break;
            p = end;
            while (*p == ' ' || *p == '\t') ++p;
            ++n;
            if (n < 4) {
                if (*p != ',') break;
                ++p;
            }
        }
        // The second condition refuses a fifth column or other text after the fourth number.
        if (n != 4 || *p != '\0') {
            // Just the first line can be a header, and only if it does not begin like a number:
            // "t,wx,wy,wz" is skipped, while "0.1,2" is an error.
            if (out->empty() && number == 1 && !(std::isdigit(static_cast<unsigned char>(s[first])) ||
                                                 s[first] == '-' || s[first] == '+' || s[first] == '.'))
                continue;  // a header line
            *error = path + ":" + std::to_string(number) + ": expected 't, wx, wy, wz'";
            ok = false;
            break;
        }
        if (!out->empty() && v[0] < out->back().t) {
            *error = path + ":" + std::to_string(number) + ": time goes back";
            ok = false;
            break;
        }
        out->push_back(GyroSample{v[0], float(v[1]), float(v[2]), float(v[3])});
    }
    // fgets returns null both at the end of the file and on a read error; this tells them apart,
    // so a partly read log is not taken as complete.
    if (ok && ferror(f)) {
        *error = path + ": read error";
        ok = false;
    }
    fclose(f);
    if (ok && out->empty()) {
        *error = path + ": no samples";
        ok = false;
    }
    return ok;
}

const char* usage_text() {
    // The limits and defaults are written out by hand, so a change to an option has to be repeated
    // here.
    return "usage: zvt_capture [--input PATH] [--size WxH] [--gyro FILE] [--fps N]\n"
           "                   [--mode two-sided|one-side|still] [--angle DEG] [--orientation O]\n"
           "                   [--out DIR] [--json] [--verbose]\n"
           "Runs a capture session on preview frames as a camera app would and writes the panorama.\n"
           "  --input PATH  a folder of PNG or JPEG images, a .y4m file, raw NV21 (with --size) or a\n"
           "                video (decoded by ffmpeg from PATH); without it a built-in 1280x720 sweep\n"
           "  --size WxH    the input is raw NV21 frames of this size\n"
           "  --gyro FILE   gyroscope log, CSV 't, wx, wy, wz' (seconds, rad/s, camera axes)\n"
           "  --fps N       frame rate giving the frames' times (default 30)\n"
           "  --mode M      two-sided (default), one-side or still\n"
           "  --angle DEG   the panorama's angle along the sweep (default 120)\n"
           "  --orientation O  device orientation 0 (default, sweep along the width), 90, 180 or 270\n"
           "                (90 and 270: along the height)\n"
           "  --out DIR     output folder (default zvt-capture-output; created)\n"
           "  --json        frames as JSON lines (frames.json) instead of frames.csv\n"
           "  --verbose     also print the library's log\n"
           "Exit code: 0 panorama written, 1 the session or a file failed, 2 bad command line or input.\n";
}

bool parse_command_line(int argc, char** argv, Options* o, std::string* error) {
    *o = Options{};
    // Moves the caller's index onto the value, so the main loop does not read it as an argument
    // again. Whatever follows is taken as it stands, even if it begins with dashes.
    auto value = [&](int* a, const char* name, std::string* v) {
        if (*a + 1 >= argc) {
            *error = std::string(name) + " needs a value";
            return false;
        }
        *v = argv[++*a];
        return true;
    };
    bool sizeGiven = false;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        std::string v;
        // Parsing goes on after this, so a bad argument later in the line still fails.
        if (arg == "-h" || arg == "--help") {
            o->help = true;
        } else if (arg == "--json") {
            o->json = true;
        } else if (arg == "--verbose" || arg == "-v") {
            o->verbose = true;
        } else if (arg == "--input") {
            if (!value(&a, "--input", &o->input)) return false;
            // An empty path is refused because input_kind() takes an empty input to mean the
            // built-in sweep.
            if (o->input.empty()) {
                *error = "--input needs a path";
                return false;
            }
        } else if (arg == "--gyro") {
            if (!value(&a, "--gyro", &o->gyro)) return false;
        } else if (arg == "--out") {
            if (!value(&a, "--out", &o->out)) return false;
            if (o->out.empty()) {
                *error = "--out needs a folder";
                return false;
            }
        } else if (arg == "--size") {
            if (!value(&a, "--size", &v)) return false;
            char x = 0, rest = 0;
            int w = 0, h = 0;
            // The fourth conversion exists to catch trailing text: "640x480" yields 3, "640x480p"
            // yields 4 and "640" yields 1. Evenness is left to open_raw_nv21.
            if (sscanf(v.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X') || w <= 0 || h <= 0) {
                *error = "--size '" + v + "': expected WxH";
                return false;
            }
            o->width = w;
            o->height = h;
            sizeGiven = true;
        } else if (arg == "--fps") {
            if (!value(&a, "--fps", &v)) return false;
            char* end = nullptr;
            const long fps = strtol(v.c_str(), &end, 10);
            // Refuses a value without digits, with trailing text or out of range. strtol returns
            // its largest or smallest value on overflow, which the range test catches as well.
            if (end == v.c_str() || *end != '\0' || fps < 1 || fps > 1000) {
                *error = "--fps '" + v + "': expected a whole number from 1 to 1000";
                return false;
            }
            o->fps = int32_t(fps);
        } else if (arg == "--mode") {
            if (!value(&a, "--mode", &v)) return false;
            if (v == "two-sided") o->mode = Mode::TwoSided;
            else if (v == "one-side") o->mode = Mode::OneSide;
            else if (v == "still") o->mode = Mode::Still;
            else {
                *error = "--mode '" + v + "': expected two-sided, one-side or still";
                return false;
            }
        } else if (arg == "--angle") {
            if (!value(&a, "--angle", &v)) return false;
            char* end = nullptr;
            const double deg = strtod(v.c_str(), &end);
            // Written as a negated range so that "nan", which strtod accepts and which fails both
            // comparisons, is refused.
            if (end == v.c_str() || *end != '\0' || !(deg >= 10 && deg <= 720)) {
                *error = "--angle '" + v + "': expected degrees from 10 to 720";
                return false;
            }
            o->resultAngle = float(deg);
        } else if (arg == "--orientation") {
            if (!value(&a, "--orientation", &v)) return false;
            if (v != "0" && v != "90" && v != "180" && v != "270") {
                *error = "--orientation '" + v + "': expected 0, 90, 180 or 270";
                return false;
            }
            o->orientation = int32_t(strtol(v.c_str(), nullptr, 10));
        } else {
            *error = "unknown argument '" + arg + "'";
            return false;
        }
    }
    // Waits until the loop is over, since --size may come before --input.
    if (sizeGiven && o->input.empty()) {
        *error = "--size needs --input (raw NV21 frames)";
        return false;
    }
    return true;
}

// The order decides: a given size means raw frames whatever the path is, and the folder test comes
// before the extension. Whatever remains goes to ffmpeg, including a path that does not exist,
// which open_video then reports.
InputKind input_kind(const Options& o) {
    if (o.input.empty()) return InputKind::Builtin;
    if (o.width > 0) return InputKind::Raw;
    if (is_directory(o.input)) return InputKind::Folder;
    if (ends_with(o.input, ".y4m")) return InputKind::Y4m;
    return InputKind::Video;
}

// json_line puts these words between quotes without escaping, so they must contain no quotes,
// backslashes or control characters.
const char* code_words(int32_t code) {
    switch (code) {
    case 0: return "ok";
    case 2: return "invalid parameter";
    case 4: return "out of memory";
    case 0x7001: return "wrong direction";
    case 0x7003: return "camera moved off the sweep";
    case 0x7004: return "move slower";
    case 0x7005: return "blurred image";
    case 0x7006: return "too much parallax";
    case 0x7007: return "outside the threshold";
    case 0x8001: return "move up";
    case 0x8002: return "move down";
    case 0x8010: return "hold the phone level";
    case 0x8020: return "do not move forward or back";
    case 0x8040: return "face too close";
    case 0x8080: return "face near the border";
    default: return "error";
    }
}

// Bytes 10 20 30 255 become 30 20 10. Besides being the portable form, it finishes the pixels that
// the vector loop leaves over.
void bgra_to_rgb_row_plain(const uint8_t* bgra, uint8_t* rgb, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        rgb[3 * x] = bgra[4 * x + 2];
        rgb[3 * x + 1] = bgra[4 * x + 1];
        rgb[3 * x + 2] = bgra[4 * x];
    }
}

void bgra_to_rgb_row(const uint8_t* bgra, uint8_t* rgb, int32_t width) {
    int32_t x = 0;
#if defined(__SSE2__)
    // Four pixels a step: R and B trade places inside each 32-bit lane (alpha dropped), the upper
    // pixel of each 64-bit lane moves down next to the lower one, then the upper 6 bytes next to
    // the lower 6. Each step stores 16 bytes of which 12 count, so it stops while the store stays
    // inside the row.
    const __m128i lowByte = _mm_set1_epi32(0xFF), green = _mm_set1_epi32(0xFF00), third = _mm_set1_epi32(0xFF0000);
    // The casts are there because _mm_set_epi32 takes signed ints, while these masks have the top
    // bit set.
    const int top = int(0xFF000000u), upper2 = int(0xFFFF0000u);
    // 32-bit words, highest first: bits 0-31 of each 64-bit lane; bits 24-47; bytes 0-5; bytes 6-11.
    const __m128i lowPixel = _mm_set_epi32(0, -1, 0, -1), highPixel = _mm_set_epi32(0xFFFF, top, 0xFFFF, top);
    const __m128i low6 = _mm_set_epi32(0, 0, 0xFFFF, -1), next6 = _mm_set_epi32(0, -1, upper2, 0);
    // The store ends at byte 3 * x + 16, and x + 6 <= width gives the row at least 3 * x + 18;
    // with x + 5 it could run one byte over. A width of 12 takes steps at 0 and 4 and leaves 4
    // pixels for the plain loop, which also overwrites the 4 surplus bytes.
    for (; x + 6 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 4 * size_t(x)));
        // Each lane now reads R, G, B, 0 in memory.
        const __m128i p = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), lowByte), _mm_and_si128(v, green)),
                                       _mm_and_si128(_mm_slli_epi32(v, 16), third));
        // Each 64-bit half now holds R0 G0 B0 R1 G1 B1 and two zero bytes: the shift by 8 bits
        // closes the gap left by the first pixel's alpha.
        const __m128i q = _mm_or_si128(_mm_and_si128(p, lowPixel), _mm_and_si128(_mm_srli_epi64(p, 8), highPixel));
        // Moving the register down 2 bytes brings bytes 8 to 13 to 6 to 11, directly after the
        // first six.
        const __m128i r = _mm_or_si128(_mm_and_si128(q, low6), _mm_and_si128(_mm_srli_si128(q, 2), next6));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 3 * size_t(x)), r);
    }
#endif
    bgra_to_rgb_row_plain(bgra + 4 * size_t(x), rgb + 3 * size_t(x), width - x);
}

bool write_nv21(const std::string& path, const uint8_t* y, int32_t yPitch, const uint8_t* vu, int32_t vuPitch,
                int32_t width, int32_t height) {
    // Rows gathered into large writes (a row of a panorama is one write call otherwise); a plane
    // without padding goes out in one.
    std::vector<char> buffer(size_t(1) << 18);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    // Must come before the first write, and the buffer has to live until fclose, which flushes it;
    // both hold because the file is closed in the return statement.
    setvbuf(f, buffer.data(), _IOFBF, buffer.size());
    auto plane = [&](const uint8_t* p, int32_t pitch, int32_t rows) {
        if (pitch == width) return fwrite(p, 1, size_t(width) * size_t(rows), f) == size_t(width) * size_t(rows);
        for (int32_t r = 0; r < rows; ++r)
            if (fwrite(p + size_t(r) * size_t(pitch), 1, size_t(width), f) != size_t(width)) return false;
        return true;
    };
    // The file is the luma rows followed by the V, U rows, with no header and no padding. height /
    // 2 rounds down, so an odd last row gets no chroma.
    const bool ok = plane(y, yPitch, height) && plane(vu, vuPitch, height / 2);
    // fclose stands first so that the file is closed even after a failed write. Its result counts,
    // since buffered data may fail to reach the disk only at that point.
    return (fclose(f) == 0) && ok;
}

namespace {

// Hands out the picture's R, G, B rows from top to bottom, converting two luma rows and their chroma
// row at a time, so a writer never holds more than two rows of RGB. The pixels are those of one
// whole-picture conversion into a zeroed buffer: the converter leaves an odd last column and an odd
// last row unwritten, and those stay 0 here too. The rows go through the library's 4-byte pixel
// converter (its vector kernels; B, G, R, A in memory) and are then packed into R, G, B.
class RgbRows {
public:
    // Keeps the plane pointers without copying, so the planes must outlive this object.
    RgbRows(const uint8_t* y, int32_t yPitch, const uint8_t* vu, int32_t vuPitch, int32_t width, int32_t height)
        : y_(y), vu_(vu), yPitch_(yPitch), vuPitch_(vuPitch), width_(width), height_(height),
          rows_(size_t(width) * 3 * 2, 0), bgra_(size_t(width) * 4 * 2, 0) {}
    // Row r's 3 * width bytes (r counts up from 0 by one); null when the conversion fails.
    const uint8_t* row(int32_t r) {
        const size_t stride = size_t(width_) * 3;
        // The odd row was converted together with the even one before it, which is why rows must
        // be asked for in order. The returned pointer holds good until the next even row
        // overwrites the buffer.
        if (r % 2 == 1) return rows_.data() + stride;
        // With height 5, rows 0 to 3 come from two conversions and row 4 is returned black.
        if (r + 1 >= height_) {
            std::fill(rows_.begin(), rows_.end(), uint8_t(0));  // an odd last row
            return rows_.data();
        }
        QimrImage src{};
        src.u32PixelFormat = QIMR_PAF_NV21;
        src.i32Width = width_;
        src.i32Height = 2;
        src.ppu8Plane[0] = const_cast<uint8_t*>(y_ + size_t(r) * size_t(yPitch_));
        // Two luma rows share one chroma row: for r = 6 it is row 3.
        src.ppu8Plane[1] = const_cast<uint8_t*>(vu_ + size_t(r / 2) * size_t(vuPitch_));
        src.pi32Pitch[0] = yPitch_;
        src.pi32Pitch[1] = vuPitch_;
        QimrImage dst{};
        dst.u32PixelFormat = QIMR_PAF_RGBA8888;  // B, G, R, A in memory
        dst.i32Width = width_;
        dst.i32Height = 2;
        dst.ppu8Plane[0] = bgra_.data();
        dst.pi32Pitch[0] = int32_t(size_t(width_) * 4);
        if (mcvColorNV21toRGBA8888u8(&src, &dst, 0) != 0) return nullptr;
        bgra_to_rgb_row(bgra_.data(), rows_.data(), width_);
        bgra_to_rgb_row(bgra_.data() + size_t(width_) * 4, rows_.data() + stride, width_);
        return rows_.data();
    }

private:
    const uint8_t *y_, *vu_;
    int32_t yPitch_, vuPitch_, width_, height_;
    std::vector<uint8_t> rows_;
    std::vector<uint8_t> bgra_;  // an odd last column is never written: it stays 0
};

#ifdef ZVT_CAPTURE_HAVE_IMAGE_IO
// RGB rows to PNG through the host's own writer (png_writer.h): the general deflate of libpng
// and zlib, even at its fastest level, spent more CPU than the rest of a session's host work.
bool write_png_rgb(const std::string& path, RgbRows* rows, int32_t width, int32_t height) {
    PngWriter png;
    if (!png.open(path, width, height)) {
        // finish() is called on this path too, so opening and finishing stay paired.
        png.finish();
        return false;
    }
    bool ok = true;
    for (int32_t r = 0; r < height && ok; ++r) {
        const uint8_t* row = rows->row(r);
        // A null row means the conversion failed. It ends the loop and makes the result false.
        ok = row && png.add_row(row);
    }
    // finish() stands on the left so that it runs even when a row has failed.
    return png.finish() && ok;
}
#endif

}  // namespace

// The build decides between .png and .ppm. written is set before the file is opened, so it names
// the path even when writing fails; refused arguments leave it untouched.
bool write_picture(const std::string& base, const uint8_t* y, int32_t yPitch, const uint8_t* vu, int32_t vuPitch,
                   int32_t width, int32_t height, std::string* written) {
    if (width < 2 || height < 2 || !y || !vu) return false;
    RgbRows rows(y, yPitch, vu, vuPitch, width, height);
#ifdef ZVT_CAPTURE_HAVE_IMAGE_IO
    *written = base + ".png";
    return write_png_rgb(*written, &rows, width, height);
#else
    *written = base + ".ppm";
    FILE* f = fopen(written->c_str(), "wb");
    if (!f) return false;
    // A P6 file is this text header followed by bare R, G, B bytes from the top row down, the form
    // in which RgbRows hands them out.
    bool ok = fprintf(f, "P6\n%d %d\n255\n", width, height) > 0;
    for (int32_t r = 0; r < height && ok; ++r) {
        const uint8_t* row = rows.row(r);
        ok = row && fwrite(row, 1, size_t(width) * 3, f) == size_t(width) * 3;
    }
    return (fclose(f) == 0) && ok;
#endif
}

// These 22 names must keep the order of the values in csv_line().
std::string csv_header() {
    return "frame,code,direction,progress,offset_x,offset_y,capture_x,capture_y,rect_left,rect_top,rect_right,"
           "rect_bottom,guide_lt_x,guide_lt_y,guide_rt_x,guide_rt_y,guide_lb_x,guide_lb_y,guide_rb_x,guide_rb_y,"
           "capture,ms\n";
}

// The code is printed in hexadecimal here but in decimal by json_line(): 0x7004 there reads 28676.
std::string csv_line(const FrameRecord& r) {
    char buf[512];
    snprintf(buf, sizeof buf, "%d,0x%x,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%.3f\n", r.frame,
             unsigned(r.code), r.direction, r.progress, r.offsetX, r.offsetY, r.captureX, r.captureY, r.rect[0],
             r.rect[1], r.rect[2], r.rect[3], r.guide[0], r.guide[1], r.guide[2], r.guide[3], r.guide[4], r.guide[5],
             r.guide[6], r.guide[7], r.capture, r.ms);
    return buf;
}

// Gives one complete object on a line of its own, with no enclosing array, so a file can be
// written and read frame by frame.
std::string json_line(const FrameRecord& r) {
    char buf[640];
    snprintf(buf, sizeof buf,
             "{\"frame\":%d,\"code\":%d,\"words\":\"%s\",\"direction\":%d,\"progress\":%d,\"offset\":[%d,%d],"
             "\"capture_offset\":[%d,%d],\"rect\":[%d,%d,%d,%d],\"guide\":[%d,%d,%d,%d,%d,%d,%d,%d],"
             "\"capture\":%d,\"ms\":%.3f}\n",
             r.frame, r.code, code_words(r.code), r.direction, r.progress, r.offsetX, r.offsetY, r.captureX,
             r.captureY, r.rect[0], r.rect[1], r.rect[2], r.rect[3], r.guide[0], r.guide[1], r.guide[2], r.guide[3],
             r.guide[4], r.guide[5], r.guide[6], r.guide[7], r.capture, r.ms);
    return buf;
}

}  // namespace zvt_host
