// The capture host's inputs and outputs: frame sources that hand out NV21 frames, the gyroscope
// log, the command line and the files it writes. Kept apart from the session loop so that tests
// exercise them without a session.
#ifndef ZVT_TOOLS_CAPTURE_IO_H
#define ZVT_TOOLS_CAPTURE_IO_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zvt_host {

// One NV21 frame, pitch = width: luma, then interleaved V, U rows.
struct Nv21Frame {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> data;
};

// A gyroscope sample in camera axes: seconds and rad/s.
struct GyroSample {
    double t;
    float wx, wy, wz;
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // 1 a frame, 0 the end, -1 an error (error() says which).
    virtual int next(Nv21Frame* frame) = 0;
    // Called once after the last frame: false when the source failed at its end (a child's exit).
    virtual bool finish() { return true; }
    // Samples the source itself produces for the frame it last gave (the built-in sweep).
    virtual std::vector<GyroSample> gyro_for_last_frame() { return {}; }
    virtual bool has_own_gyro() const { return false; }
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

// A YUV4MPEG2 stream (4:2:0 only, even sizes). Takes ownership of the stream; closes it with
// `closer` (fclose or pclose-like) when given.
std::unique_ptr<FrameSource> open_y4m_stream(FILE* stream, std::string name, int (*closer)(FILE*));
std::unique_ptr<FrameSource> open_y4m_file(const std::string& path, std::string* error);
// Raw NV21 frames of the given size back to back.
std::unique_ptr<FrameSource> open_raw_nv21(const std::string& path, int32_t width, int32_t height,
                                           std::string* error);
// A folder of PNG or JPEG images of one size, in name order.
std::unique_ptr<FrameSource> open_image_folder(const std::string& path, std::string* error);
// A video decoded by ffmpeg (found on PATH, spawned without a shell) into YUV4MPEG2.
std::unique_ptr<FrameSource> open_video(const std::string& path, std::string* error);
// The built-in 1280x720 two-sided sweep over a seeded texture, with its gyroscope rates.
std::unique_ptr<FrameSource> open_builtin_sweep(int32_t fps);
// The true view offset (full pixels, x) of the built-in sweep's frame `index`, and its frame count.
double builtin_sweep_offset(int32_t index, int32_t fps);
int32_t builtin_sweep_frames(int32_t fps);
double builtin_sweep_focal();

bool image_io_available();  // PNG and JPEG (not in the ARM build)

// Gyroscope log: CSV `t, wx, wy, wz`; an optional header line, blank lines and '#' comments.
// Times must not go back.
bool read_gyro_csv(const std::string& path, std::vector<GyroSample>* out, std::string* error);

enum class Mode { TwoSided, OneSide, Still };

struct Options {
    std::string input;       // empty: the built-in sweep
    int32_t width = 0;       // --size: raw NV21
    int32_t height = 0;
    std::string gyro;
    int32_t fps = 30;
    Mode mode = Mode::TwoSided;
    float resultAngle = 120.0f;  // degrees along the sweep
    int32_t orientation = 0;
    std::string out = "zvt-capture-output";
    bool json = false;
    bool verbose = false;
    bool help = false;
};

// false with a message on a bad command line.
bool parse_command_line(int argc, char** argv, Options* o, std::string* error);
const char* usage_text();

enum class InputKind { Builtin, Folder, Y4m, Raw, Video };
// What the input is: told by --size, the path's kind or its suffix.
InputKind input_kind(const Options& o);

// The guidance or result code in plain words.
const char* code_words(int32_t code);

// Writers. The picture writers take an NV21 image of even size (any pitch for luma and chroma).
bool write_nv21(const std::string& path, const uint8_t* y, int32_t yPitch, const uint8_t* vu, int32_t vuPitch,
                int32_t width, int32_t height);
// PNG where the build has libpng, else PPM: the path's suffix is replaced; the written path returned
// through `written`.
bool write_picture(const std::string& pathWithoutSuffix, const uint8_t* y, int32_t yPitch, const uint8_t* vu,
                   int32_t vuPitch, int32_t width, int32_t height, std::string* written);

// One row of 4-byte pixels (B, G, R, A in memory) as R, G, B: the plain form is the reference,
// bgra_to_rgb_row its vector form where there is one.
void bgra_to_rgb_row_plain(const uint8_t* bgra, uint8_t* rgb, int32_t width);
void bgra_to_rgb_row(const uint8_t* bgra, uint8_t* rgb, int32_t width);

// One frame's record, for frames.csv or JSON lines.
struct FrameRecord {
    int32_t frame = 0;
    int32_t code = 0;
    int32_t direction = -1;
    int32_t progress = 0;
    int32_t offsetX = 0, offsetY = 0;
    int32_t captureX = 0, captureY = 0;
    int32_t rect[4] = {0, 0, 0, 0};
    int32_t guide[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int32_t capture = 0;
    double ms = 0;
};
std::string csv_header();
std::string csv_line(const FrameRecord& r);
std::string json_line(const FrameRecord& r);

}  // namespace zvt_host

#endif
