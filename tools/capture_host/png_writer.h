// The capture host's PNG writer: RGB rows in, a PNG file out, row by row. Every row is Paeth
// filtered and the filtered bytes are Huffman coded (dynamic codes, no string matching) in blocks
// of their own: on a photograph that deflates nearly as small as a general deflate at its fastest
// level and costs a small part of its CPU. The pixels are the rows given, whatever the coding.
#ifndef ZVT_TOOLS_PNG_WRITER_H
#define ZVT_TOOLS_PNG_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zvt_host {

// Paeth filter of one row of `n` bytes of 3-byte pixels against the row above (`prev`, zeros for
// the first row): out[i] = row[i] - the Paeth predictor of its left, upper and upper-left bytes.
// The plain form is the reference; paeth_filter_rgb_row uses the vector form where there is one.
void paeth_filter_rgb_row_plain(const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t n);
void paeth_filter_rgb_row(const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t n);

// Adler-32 of the bytes continued from `adler` (1 to start). The plain form is the definition;
// adler32_update sums 16 bytes a step where the target has a vector form.
uint32_t adler32_update_plain(uint32_t adler, const uint8_t* p, size_t n);
uint32_t adler32_update(uint32_t adler, const uint8_t* p, size_t n);

// Code lengths of a prefix code for the `n` symbol counts, none longer than `limit` bits: a
// Huffman code, its counts halved until it fits. Unused symbols get 0; with fewer than two used
// symbols the first unused ones get a code too, so that the code is always complete (the Kraft
// sum is exactly 1), as decoders of literal and code-length codes require.
void huffman_code_lengths(const uint32_t* counts, int n, int limit, uint8_t* lengths);

// The codes of bytes s[0..n) (code and length per byte value, the code's first bit lowest) after
// the `*count` (< 8) pending bits of `*acc`, whole bytes stored at `out`, which has 8 bytes of
// room past the coded end; returns that end, the rest left pending. The plain form is the
// reference; code_literals uses the processor's BMI2 shifts where it has them.
uint8_t* code_literals_plain(const uint8_t* s, size_t n, const uint16_t* codes, const uint8_t* lengths, uint64_t* acc,
                             int* count, uint8_t* out);
uint8_t* code_literals(const uint8_t* s, size_t n, const uint16_t* codes, const uint8_t* lengths, uint64_t* acc,
                       int* count, uint8_t* out);

class PngWriter {
public:
    PngWriter() = default;
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // Creates the file and writes the signature, the header (8-bit RGB) and an sRGB chunk.
    bool open(const std::string& path, int32_t width, int32_t height);
    // The next row's 3 * width bytes, top to bottom.
    bool add_row(const uint8_t* rgb);
    // After the last row: the stream's end and the file closed. False when a row is missing or a
    // write failed.
    bool finish();

    // Filtered bytes per coded block; a test sets it small to make many blocks.
    void set_block_bytes(size_t n) { blockCap_ = n < 1 ? 1 : n; }

private:
    void append(const uint8_t* p, size_t n);
    void code_block(bool last);
    void put(uint32_t bits, int count);
    bool write_chunk(const char type[4], const uint8_t* data, size_t n);
    bool flush_stream(bool all);

    FILE* f_ = nullptr;
    bool ok_ = false;
    int32_t width_ = 0, height_ = 0, rows_ = 0;
    size_t blockCap_ = size_t(1) << 16;
    std::vector<uint8_t> prev_, filtered_;
    std::vector<uint8_t> block_;  // filtered bytes not yet coded
    size_t blockLen_ = 0;
    std::vector<uint8_t> out_;    // coded bytes not yet in a chunk
    size_t outLen_ = 0;
    uint64_t bits_ = 0;           // pending bits, least significant first
    int bitCount_ = 0;
    uint32_t adler_ = 1;
};

}  // namespace zvt_host

#endif
