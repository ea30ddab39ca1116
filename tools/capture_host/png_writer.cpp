// PNG writer of the capture host: Paeth-filtered rows, Huffman coded in deflate blocks of their own.
#include "png_writer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifdef ZVT_CAPTURE_HAVE_IMAGE_IO
#include <zlib.h>
#endif

namespace zvt_host {

namespace {

inline uint8_t paeth_predict(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

inline void paeth_plain_at(const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t i) {
    const int a = i >= 3 ? row[i - 3] : 0, c = i >= 3 ? prev[i - 3] : 0;
    out[i] = uint8_t(row[i] - paeth_predict(a, prev[i], c));
}

#if defined(__SSE2__)
// The predictor of 8 bytes widened to 16-bit lanes: |p - a| = |b - c|, |p - b| = |a - c| and
// |p - c| = |(b - c) + (a - c)|; a where |p - a| is at most both others, else b where
// |p - b| <= |p - c|, else c: the plain rule's ties.
inline __m128i paeth_x8(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
    const __m128i sum = _mm_add_epi16(bc, ac);
    const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
    const __m128i cNotB = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(cNotB, c), _mm_andnot_si128(cNotB, b));
    const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

}  // namespace

void paeth_filter_rgb_row_plain(const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) paeth_plain_at(row, prev, out, i);
}

void paeth_filter_rgb_row(const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // The first pixel has no left neighbour; from byte 3 on, 16 bytes a step.
    for (; i < 3 && i < n; ++i) paeth_plain_at(row, prev, out, i);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i x = load16(row + i), a = load16(row + i - 3);
        const __m128i b = load16(prev + i), c = load16(prev + i - 3);
        const __m128i lo = paeth_x8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        const __m128i hi = paeth_x8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, _mm_packus_epi16(lo, hi)));
    }
#endif
    for (; i < n; ++i) paeth_plain_at(row, prev, out, i);
}

namespace {
constexpr uint32_t kAdlerBase = 65521;
constexpr size_t kAdlerRun = 5552;  // the most bytes whose sums stay within 32 bits between reductions
}  // namespace

uint32_t adler32_update_plain(uint32_t adler, const uint8_t* p, size_t n) {
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    while (n > 0) {
        const size_t k = std::min(n, kAdlerRun);
        for (size_t i = 0; i < k; ++i) {
            s1 += p[i];
            s2 += s1;
        }
        s1 %= kAdlerBase;
        s2 %= kAdlerBase;
        p += k;
        n -= k;
    }
    return (s2 << 16) | s1;
}

uint32_t adler32_update(uint32_t adler, const uint8_t* p, size_t n) {
#if defined(__SSE2__)
    // Per 16 bytes starting from sum S: s1 grows by their sum, s2 by 16 * S plus the bytes weighted
    // 16 down to 1. The sums of bytes and of the running S come from psadbw in 64-bit lanes, the
    // weighted ones from pmaddwd; a run of kAdlerRun bytes (347 steps) fits every lane.
    uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i wLo = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16), wHi = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    while (n > 0) {
        const size_t k = std::min(n, kAdlerRun), steps = k / 16;
        __m128i sum = zero, before = zero, weighted = zero;
        for (size_t t = 0; t < steps; ++t) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * t));
            before = _mm_add_epi64(before, sum);
            sum = _mm_add_epi64(sum, _mm_sad_epu8(b, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), wLo));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), wHi));
        }
        uint64_t lanes[2], w[2];
        uint32_t wl[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sum);
        const uint64_t bytes = lanes[0] + lanes[1];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), before);
        const uint64_t prior = w[0] + w[1];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(wl), weighted);
        s2 += 16 * (uint64_t(steps) * s1 + prior) + uint64_t(wl[0]) + wl[1] + wl[2] + wl[3];
        s1 += bytes;
        for (size_t i = 16 * steps; i < k; ++i) {
            s1 += p[i];
            s2 += s1;
        }
        s1 %= kAdlerBase;
        s2 %= kAdlerBase;
        p += k;
        n -= k;
    }
    return uint32_t(s2 << 16) | uint32_t(s1);
#else
    return adler32_update_plain(adler, p, n);
#endif
}

void huffman_code_lengths(const uint32_t* counts, int n, int limit, uint8_t* lengths) {
    std::vector<uint64_t> c(counts, counts + n);
    std::fill(lengths, lengths + n, uint8_t(0));
    int used = int(std::count_if(c.begin(), c.end(), [](uint64_t v) { return v != 0; }));
    for (int i = 0; i < n && used < 2; ++i)
        if (c[size_t(i)] == 0) {
            c[size_t(i)] = 1;
            ++used;
        }
    if (used < 2) return;  // fewer than two symbols: no code
    std::vector<int> leaves;
    std::vector<uint64_t> weight;
    std::vector<int> parent, depth;
    for (;;) {
        leaves.clear();
        for (int i = 0; i < n; ++i)
            if (c[size_t(i)]) leaves.push_back(i);
        std::sort(leaves.begin(), leaves.end(), [&](int x, int y) {
            return c[size_t(x)] != c[size_t(y)] ? c[size_t(x)] < c[size_t(y)] : x < y;
        });
        // Two queues: the sorted leaves and the inner nodes in the order they are made, whose
        // weights never fall; each step joins the two lightest fronts.
        const size_t m = leaves.size(), nodes = 2 * m - 1;
        weight.assign(nodes, 0);
        parent.assign(nodes, 0);
        for (size_t k = 0; k < m; ++k) weight[k] = c[size_t(leaves[k])];
        size_t li = 0, ii = m, next = m;
        auto lightest = [&]() {
            if (li < m && (ii >= next || weight[li] <= weight[ii])) return li++;
            return ii++;
        };
        for (; next < nodes; ++next) {
            const size_t x = lightest(), y = lightest();
            weight[next] = weight[x] + weight[y];
            parent[x] = parent[y] = int(next);
        }
        // A parent is made after its children: depths from the root down.
        depth.assign(nodes, 0);
        int deepest = 0;
        for (size_t k = nodes - 1; k-- > 0;) {
            depth[k] = depth[size_t(parent[k])] + 1;
            if (k < m) deepest = std::max(deepest, depth[k]);
        }
        if (deepest <= limit) {
            for (size_t k = 0; k < m; ++k) lengths[leaves[k]] = uint8_t(depth[k]);
            return;
        }
        for (uint64_t& v : c)
            if (v) v = (v + 1) / 2;  // flatter counts, a shallower tree; equal counts give a balanced one
    }
}

#ifdef ZVT_CAPTURE_HAVE_IMAGE_IO

namespace {

// Coded bytes per IDAT chunk (about): small buffers, the writer runs while the engine block is
// at its largest.
constexpr size_t kChunkBytes = size_t(1) << 16;
constexpr int kEndOfBlock = 256;

// Canonical codes of the lengths, bit-reversed for the least-significant-first stream, each packed
// with its length as (length << 16) | code.
void canonical_codes(const uint8_t* lengths, int n, uint32_t* packed) {
    uint32_t count[16] = {}, next[16] = {};
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int i = 0; i < n; ++i) {
        const int len = lengths[i];
        uint32_t v = len ? next[len]++ : 0, r = 0;
        for (int b = 0; b < len; ++b, v >>= 1) r = (r << 1) | (v & 1);
        packed[i] = (uint32_t(len) << 16) | r;
    }
}

inline void store32le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void store64le(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(p, &v, 8);
    } else {
        for (int k = 0; k < 8; ++k) p[k] = uint8_t(v >> (8 * k));
    }
}

inline void store32be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Three codes (at most 45 bits) at a time onto fewer than 8 pending bits, then every whole byte
// out with one 8-byte store; the same source compiled for the base target and for BMI2, whose
// shifts by a register count need no moves into the shift register.
__attribute__((always_inline)) inline uint8_t* literals_body(const uint8_t* s, size_t n, const uint16_t* codes,
                                                             const uint8_t* lengths, uint64_t* accIo, int* countIo,
                                                             uint8_t* o) {
    uint64_t acc = *accIo;
    uint64_t count = uint64_t(*countIo);  // 64-bit: no sign extension before each pointer step
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint8_t a = s[i], b = s[i + 1], c = s[i + 2];
        acc |= uint64_t(codes[a]) << count;
        count += lengths[a];
        acc |= uint64_t(codes[b]) << count;
        count += lengths[b];
        acc |= uint64_t(codes[c]) << count;
        count += lengths[c];
        store64le(o, acc);
        o += count >> 3;
        acc >>= count & ~uint64_t(7);
        count &= 7;
    }
    for (; i < n; ++i) {
        acc |= uint64_t(codes[s[i]]) << count;
        count += lengths[s[i]];
        store64le(o, acc);
        o += count >> 3;
        acc >>= count & ~uint64_t(7);
        count &= 7;
    }
    *accIo = acc;
    *countIo = int(count);
    return o;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("bmi2"))) uint8_t* code_literals_bmi2(const uint8_t* s, size_t n, const uint16_t* codes,
                                                            const uint8_t* lengths, uint64_t* acc, int* count,
                                                            uint8_t* o) {
    return literals_body(s, n, codes, lengths, acc, count, o);
}
#endif

}  // namespace

uint8_t* code_literals_plain(const uint8_t* s, size_t n, const uint16_t* codes, const uint8_t* lengths, uint64_t* acc,
                             int* count, uint8_t* out) {
    return literals_body(s, n, codes, lengths, acc, count, out);
}

uint8_t* code_literals(const uint8_t* s, size_t n, const uint16_t* codes, const uint8_t* lengths, uint64_t* acc,
                       int* count, uint8_t* out) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    if (bmi2) return code_literals_bmi2(s, n, codes, lengths, acc, count, out);
#endif
    return literals_body(s, n, codes, lengths, acc, count, out);
}

PngWriter::~PngWriter() {
    if (f_) fclose(f_);
}

bool PngWriter::open(const std::string& path, int32_t width, int32_t height) {
    if (f_ || width < 1 || height < 1 || width > (1 << 28)) return false;
    f_ = fopen(path.c_str(), "wb");
    if (!f_) return false;
    width_ = width;
    height_ = height;
    rows_ = 0;
    const size_t stride = size_t(width) * 3;
    prev_.assign(stride, 0);
    filtered_.assign(stride + 1, 0);
    block_.assign(blockCap_, 0);
    blockLen_ = 0;
    outLen_ = 0;
    bits_ = 0;
    bitCount_ = 0;
    adler_ = 1;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint8_t header[13];
    store32be(header, uint32_t(width));
    store32be(header + 4, uint32_t(height));
    header[8] = 8;   // bits per sample
    header[9] = 2;   // RGB
    header[10] = 0;  // deflate
    header[11] = 0;  // the five filters
    header[12] = 0;  // not interlaced
    const uint8_t perceptual = 0;
    ok_ = fwrite(kSignature, 1, 8, f_) == 8 && write_chunk("IHDR", header, sizeof header) &&
          write_chunk("sRGB", &perceptual, 1);
    // The zlib stream's header: deflate with a 32 KB window, the fastest level's mark.
    out_.assign(kChunkBytes, 0);
    out_[0] = 0x78;
    out_[1] = 0x01;
    outLen_ = 2;
    return ok_;
}

bool PngWriter::write_chunk(const char type[4], const uint8_t* data, size_t n) {
    uint8_t head[8];
    store32be(head, uint32_t(n));
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, head + 4, 4);
    if (n) crc = crc32(crc, data, uInt(n));
    uint8_t tail[4];
    store32be(tail, uint32_t(crc));
    return fwrite(head, 1, 8, f_) == 8 && (n == 0 || fwrite(data, 1, n, f_) == n) && fwrite(tail, 1, 4, f_) == 4;
}

bool PngWriter::flush_stream(bool all) {
    if (!all && outLen_ < kChunkBytes) return true;
    const bool ok = outLen_ == 0 || write_chunk("IDAT", out_.data(), outLen_);
    outLen_ = 0;
    return ok;
}

void PngWriter::put(uint32_t bits, int count) {
    bits_ |= uint64_t(bits) << bitCount_;
    bitCount_ += count;
    while (bitCount_ >= 32) {
        store32le(out_.data() + outLen_, uint32_t(bits_));
        outLen_ += 4;
        bits_ >>= 32;
        bitCount_ -= 32;
    }
}

void PngWriter::append(const uint8_t* p, size_t n) {
    while (n > 0) {
        // A full block is coded only once more bytes come, so that the last one is always known.
        if (blockLen_ == blockCap_) {
            code_block(false);
            if (!flush_stream(false)) ok_ = false;
        }
        const size_t take = std::min(n, blockCap_ - blockLen_);
        memcpy(block_.data() + blockLen_, p, take);
        blockLen_ += take;
        p += take;
        n -= take;
    }
}

// One dynamic-code deflate block of the pending bytes: literals only, 257 literal/length codes
// (the bytes and the end of block) and two one-bit distance codes that are never used.
void PngWriter::code_block(bool last) {
    const uint8_t* s = block_.data();
    const size_t m = blockLen_;
    uint32_t hist[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= m; i += 4) {
        ++hist[0][s[i]];
        ++hist[1][s[i + 1]];
        ++hist[2][s[i + 2]];
        ++hist[3][s[i + 3]];
    }
    for (; i < m; ++i) ++hist[0][s[i]];
    uint32_t counts[257];
    for (int k = 0; k < 256; ++k) counts[k] = hist[0][k] + hist[1][k] + hist[2][k] + hist[3][k];
    counts[kEndOfBlock] = 1;
    uint8_t litLen[257];
    huffman_code_lengths(counts, 257, 15, litLen);
    uint32_t lit[257];
    canonical_codes(litLen, 257, lit);

    // The code lengths of both codes as one run-length coded sequence: 16 repeats the previous
    // length 3-6 times, 17 and 18 give 3-10 and 11-138 zeros.
    uint8_t seq[259];
    memcpy(seq, litLen, 257);
    seq[257] = seq[258] = 1;
    struct Op {
        uint8_t sym, extra, extraBits;
    };
    Op ops[259];
    int nops = 0;
    for (int k = 0; k < 259;) {
        const uint8_t v = seq[k];
        int run = 1;
        while (k + run < 259 && seq[k + run] == v) ++run;
        k += run;
        if (v == 0) {
            while (run >= 11) {
                const int r = std::min(run, 138);
                ops[nops++] = {18, uint8_t(r - 11), 7};
                run -= r;
            }
            if (run >= 3) {
                ops[nops++] = {17, uint8_t(run - 3), 3};
                run = 0;
            }
        } else {
            ops[nops++] = {v, 0, 0};
            --run;
            while (run >= 3) {
                const int r = std::min(run, 6);
                ops[nops++] = {16, uint8_t(r - 3), 2};
                run -= r;
            }
        }
        for (; run > 0; --run) ops[nops++] = {v, 0, 0};
    }
    uint32_t clCounts[19] = {};
    for (int k = 0; k < nops; ++k) ++clCounts[ops[k].sym];
    uint8_t clLen[19];
    huffman_code_lengths(clCounts, 19, 7, clLen);
    uint32_t cl[19];
    canonical_codes(clLen, 19, cl);
    static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int clSent = 19;
    while (clSent > 4 && clLen[kOrder[clSent - 1]] == 0) --clSent;

    // Room for the block: header, at most 15 bits a byte, the end code and the stream's tail.
    const size_t need = outLen_ + 1024 + m * 2 + 16;
    if (out_.size() < need) out_.resize(need);

    put(last ? 1 : 0, 1);
    put(2, 2);       // dynamic codes
    put(0, 5);       // 257 literal/length codes
    put(1, 5);       // 2 distance codes
    put(uint32_t(clSent - 4), 4);
    for (int k = 0; k < clSent; ++k) put(clLen[kOrder[k]], 3);
    for (int k = 0; k < nops; ++k) {
        put(cl[ops[k].sym] & 0xFFFF, int(cl[ops[k].sym] >> 16));
        if (ops[k].extraBits) put(ops[k].extra, ops[k].extraBits);
    }

    // The bytes, three codes (at most 45 bits) at a time onto fewer than 8 pending bits, then
    // every whole byte out with one 8-byte store (the buffer has room past its end).
    uint16_t code[257];
    uint8_t bitsOf[257];
    for (int k = 0; k < 257; ++k) {
        code[k] = uint16_t(lit[k] & 0xFFFF);
        bitsOf[k] = uint8_t(lit[k] >> 16);
    }
    uint64_t acc = bits_;
    int count = bitCount_;
    uint8_t* o = out_.data() + outLen_;
    store64le(o, acc);  // put() leaves fewer than 32 pending bits
    o += count >> 3;
    acc >>= count & ~7;
    count &= 7;
    o = code_literals(s, m, code, bitsOf, &acc, &count, o);
    bits_ = acc;
    bitCount_ = count;
    outLen_ = size_t(o - out_.data());
    put(lit[kEndOfBlock] & 0xFFFF, int(lit[kEndOfBlock] >> 16));

    adler_ = adler32_update(adler_, s, m);
    blockLen_ = 0;
}

bool PngWriter::add_row(const uint8_t* rgb) {
    if (!f_ || !ok_ || rows_ >= height_) {
        ok_ = false;
        return false;
    }
    const size_t stride = prev_.size();
    filtered_[0] = 4;  // Paeth
    paeth_filter_rgb_row(rgb, prev_.data(), filtered_.data() + 1, stride);
    memcpy(prev_.data(), rgb, stride);
    append(filtered_.data(), filtered_.size());
    ++rows_;
    return ok_;
}

bool PngWriter::finish() {
    if (!f_) return false;
    bool ok = ok_ && rows_ == height_;
    if (ok) {
        code_block(true);
        // Whole bytes, then the Adler-32 of the filtered bytes, most significant byte first.
        while (bitCount_ > 0) {
            out_[outLen_++] = uint8_t(bits_);
            bits_ >>= 8;
            bitCount_ -= 8;
        }
        bits_ = 0;
        bitCount_ = 0;
        store32be(out_.data() + outLen_, adler_);
        outLen_ += 4;
        ok = flush_stream(true) && write_chunk("IEND", nullptr, 0);
    }
    ok = fclose(f_) == 0 && ok;
    f_ = nullptr;
    ok_ = false;
    return ok;
}

#endif  // ZVT_CAPTURE_HAVE_IMAGE_IO

}  // namespace zvt_host
