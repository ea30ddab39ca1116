// Brute-force Hamming matcher of 32-byte binary descriptors, optionally restricted to corners near an
// expected position, with the small 3x3 and row-pointer matrix helpers of the same code.
#include <cfloat>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "StitchEngine/ZVT/hamming_kernel.h"
#include "zvt_registration.h"

// Pairs the binary descriptors of two corner sets by smallest count of differing bits.
// initialMatcher records the caller's arrays in the context and allocates scratch and result
// arrays, runMatch picks a distance functor for the CPU and has match_pairs fill the records, and
// uninitialMatcher frees what was allocated. Those buffers are taken from and returned to the pool
// held in this global, so it must not change between initialMatcher and uninitialMatcher. The
// row-pointer matrix helpers take their pool as an argument instead.
PoolHeader* g_BruteForceMemHeader = nullptr;

namespace {

constexpr int32_t kDescriptorBytes = 32;
// Candidates lie strictly within this many pixels of the window point on each axis.
constexpr int32_t kWindowReach = 25;

// Adds the lowest bit to the count of the remaining bits, so 11 (binary 1011) gives 1 + 1 + 0 + 1
// = 3.
constexpr uint8_t make_bit_count(int i) { return i == 0 ? 0 : uint8_t((i & 1) + make_bit_count(i >> 1)); }

struct BitCountTable {
    uint8_t v[256];
    constexpr BitCountTable() : v() {
        for (int i = 0; i < 256; ++i) v[i] = make_bit_count(i);
    }
};
constexpr BitCountTable kBitCount;

#if defined(__ARM_NEON)
inline uint32_t hamming32(const uint8_t* a, const uint8_t* b) {
    const uint8x16_t x0 = veorq_u8(vld1q_u8(a), vld1q_u8(b));
    const uint8x16_t x1 = veorq_u8(vld1q_u8(a + 16), vld1q_u8(b + 16));
    const uint8x16_t c = vaddq_u8(vcntq_u8(x0), vcntq_u8(x1));  // at most 16 per lane
    // Each pairwise add doubles the lane width, from 8 to 16, 32 and 64 bits, so the total of up
    // to 256 cannot wrap in an 8-bit lane.
    const uint64x2_t s = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(c)));
    return uint32_t(vgetq_lane_u64(s, 0) + vgetq_lane_u64(s, 1));
}
#else
// Bit counts of 64-bit words by halving sums (no population-count instruction needed).
inline uint32_t hamming32(const uint8_t* a, const uint8_t* b) {
    uint32_t d = 0;
    for (int32_t i = 0; i < kDescriptorBytes; i += 8) {
        uint64_t x, y;
        // memcpy lets the descriptors start at any address, where a cast to uint64_t* would need
        // 8-byte alignment.
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        x ^= y;
        // Turns each 2-bit field into its own bit count, and the next two lines widen the fields
        // to 4 and 8 bits. A byte 0xFF becomes 0xAA, then 0x44, then 0x08.
        x = x - ((x >> 1) & 0x5555555555555555ull);
        x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        // The multiplication sums all eight byte counts into the top byte. The sum is at most 64,
        // so it fits there.
        d += uint32_t((x * 0x0101010101010101ull) >> 56);
    }
    return d;
}
#endif

struct Hamming32 {
    uint32_t operator()(const uint8_t* a, const uint8_t* b) const { return hamming32(a, b); }
};

#if !defined(__ARM_NEON) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define HAVE_POPCNT_PATH 1
#define ZVT_ALWAYS_INLINE __attribute__((always_inline))
// The same counts from the population-count instruction, on hosts that have it: inlined into the
// one function built for that instruction, the builtin becomes it.
struct HammingPopcnt {
    __attribute__((always_inline)) inline uint32_t operator()(const uint8_t* a, const uint8_t* b) const {
        uint32_t d = 0;
        for (int32_t i = 0; i < kDescriptorBytes; i += 8) {
            uint64_t x, y;
            memcpy(&x, a + i, 8);
            memcpy(&y, b + i, 8);
            d += uint32_t(__builtin_popcountll(x ^ y));
        }
        return d;
    }
};
void match_pairs_popcnt(MatcherContext* ctx);
#else
#define HAVE_POPCNT_PATH 0
#define ZVT_ALWAYS_INLINE
#endif

// Declared ahead of its definition because runMatch instantiates it earlier in the file.
template <class H>
void match_pairs(MatcherContext* ctx);

void* matcher_alloc_zeroed(uint64_t bytes) {
    // The pool takes a 32-bit size, so a larger request is refused here rather than truncated by
    // the cast below.
    if (bytes > UINT32_MAX) return nullptr;
    void* p = MMemAlloc_EX(g_BruteForceMemHeader, uint32_t(bytes ? bytes : 1));
    if (p) memset(p, 0, size_t(bytes));
    return p;
}

// Allocates one block for the row pointers and one per row, all zeroed. The result is either
// complete or null. With cols at or below zero, each row still gets a 1-byte block, so a null row
// pointer always means a failed allocation.
template <typename T>
T** create_rows(int32_t rows, int32_t cols, PoolHeader* pool) {
    const uint64_t arrayBytes = uint64_t(rows > 0 ? rows : 1) * sizeof(T*);
    const uint64_t rowBytes = uint64_t(cols > 0 ? cols : 0) * sizeof(T);
    if (arrayBytes > UINT32_MAX || rowBytes > UINT32_MAX) return nullptr;
    auto** m = static_cast<T**>(MMemAlloc_EX(pool, uint32_t(arrayBytes)));
    if (!m) return nullptr;
    memset(m, 0, size_t(arrayBytes));
    for (int32_t r = 0; r < rows; ++r) {
        m[r] = static_cast<T*>(MMemAlloc_EX(pool, uint32_t(rowBytes ? rowBytes : 1)));
        if (!m[r]) {
            // Only rows 0 to r - 1 exist at this point, so just those are returned before the
            // pointer array.
            for (int32_t k = 0; k < r; ++k) MMemFree_EX(pool, m[k]);
            MMemFree_EX(pool, m);
            return nullptr;
        }
        memset(m[r], 0, size_t(rowBytes));
    }
    return m;
}

// Needs the row count and pool that create_rows was given: a smaller count would leave rows
// allocated, a larger one would read past the pointer array.
template <typename T>
void release_rows(T** m, int32_t rows, PoolHeader* pool) {
    if (!m) return;
    for (int32_t r = 0; r < rows; ++r) {
        if (m[r]) MMemFree_EX(pool, m[r]);
        m[r] = nullptr;
    }
    MMemFree_EX(pool, m);
}

}  // namespace

namespace zvt::stitch {

uint32_t hamming_distance_table(const uint8_t* a, const uint8_t* b) {
    uint32_t d = 0;
    for (int32_t i = 0; i < kDescriptorBytes; ++i) d += kBitCount.v[a[i] ^ b[i]];
    return d;
}

uint32_t hamming_distance_kernel(const uint8_t* a, const uint8_t* b) { return hamming32(a, b); }

}  // namespace zvt::stitch

extern "C" {

void setBruteForceMemHeader(PoolHeader* pool) { g_BruteForceMemHeader = pool; }
void releaseBruteForceMemHeader(void) { g_BruteForceMemHeader = nullptr; }

uint32_t hammingDistance(const uint8_t* a, const uint8_t* b) {
    // A null descriptor yields 0, the same value as two identical descriptors.
    if (!a || !b) return 0;
    return hamming32(a, b);
}

// Keeps the caller's pointers without copying the arrays, so they must outlive runMatch. The
// buffer pointers in ctx, ppu8Matrix included, must be null or valid pool memory on entry, because
// a failure passes ctx to uninitialMatcher, which frees the ones that are set.
int32_t initialMatcher(MatcherContext* ctx, QimrPoint* corners1, QimrPoint* corners2, uint8_t** desc1,
                       uint8_t** desc2, int32_t n1, int32_t n2, QimrPoint* window) {
    if (!ctx) return YRN_FEAT_ERR_NULL;
    ctx->pCorners1 = corners1;
    ctx->pCorners2 = corners2;
    ctx->ppu8Desc1 = desc1;
    ctx->ppu8Desc2 = desc2;
    ctx->i32N1 = n1;
    ctx->i32N2 = n2;
    ctx->pWindow = window;
    ctx->i32MatchCount = 0;
    int32_t rc = YRN_FEAT_OK;
    if (!corners1 || !corners2 || !desc1 || !desc2) {
        rc = YRN_FEAT_ERR_NULL;
    } else if (n1 <= 0 || n2 <= 0) {
        rc = YRN_FEAT_ERR_EMPTY;
    } else {
        // The larger count fits both search directions. Without a window there are n2 distances
        // and n1 records; with one there are up to n1 candidates and n2 records.
        const uint64_t n = uint64_t(n1 > n2 ? n1 : n2);
        ctx->pi32Distance = static_cast<int32_t*>(matcher_alloc_zeroed(n * sizeof(int32_t)));
        ctx->pi32Index = static_cast<int32_t*>(matcher_alloc_zeroed(n * sizeof(int32_t)));
        ctx->pMatches = static_cast<MatchRecord*>(matcher_alloc_zeroed(n * sizeof(MatchRecord)));
        if (!ctx->pi32Distance || !ctx->pi32Index || !ctx->pMatches) rc = YRN_FEAT_ERR_NO_MEMORY;
    }
    if (rc != YRN_FEAT_OK) uninitialMatcher(ctx);
    return rc;
}

int32_t runMatch(MatcherContext* ctx) {
    if (!ctx) return YRN_FEAT_ERR_NULL;
    // pCorners2 is not tested because the search never reads it, and a null pWindow is valid since
    // it selects the unrestricted search.
    if (!ctx->pi32Distance || !ctx->pi32Index || !ctx->pMatches || !ctx->ppu8Desc1 || !ctx->ppu8Desc2 ||
        !ctx->pCorners1 || ctx->i32N1 <= 0 || ctx->i32N2 <= 0) {
        uninitialMatcher(ctx);
        return YRN_FEAT_ERR_NULL;
    }
#if HAVE_POPCNT_PATH
    // The CPU is queried on the first call only. The test must come before match_pairs_popcnt,
    // whose instruction does not exist on every x86 processor.
    static const bool popcnt = __builtin_cpu_supports("popcnt");
    if (popcnt) {
        match_pairs_popcnt(ctx);
        return YRN_FEAT_OK;
    }
#endif
    match_pairs<Hamming32>(ctx);
    return YRN_FEAT_OK;
}

}  // extern "C"

namespace {

// Every descriptor pair the context asks for, each distance from H.
template <class H>
ZVT_ALWAYS_INLINE inline void match_pairs(MatcherContext* ctx) {
    // This local hides the free function of the same name, so the loops below call H.
    const H hamming32{};
    int32_t* dist = ctx->pi32Distance;
    int32_t* idx = ctx->pi32Index;
    int32_t found = 0;
    if (!ctx->pWindow) {
        for (int32_t i = 0; i < ctx->i32N1; ++i) {
            const uint8_t* a = ctx->ppu8Desc1[i];
            for (int32_t j = 0; j < ctx->i32N2; ++j) dist[j] = int32_t(hamming32(a, ctx->ppu8Desc2[j]));
            int32_t best = 0;
            // The strict comparison keeps the lowest index on a tie: distances 9, 4, 4 select
            // index 1.
            for (int32_t j = 1; j < ctx->i32N2; ++j)
                if (dist[j] < dist[best]) best = j;
            ctx->pMatches[found++] = MatchRecord{i, best, dist[best]};
        }
    } else {
        // With a window the roles turn round: each descriptor of set 2 looks for its best partner
        // in set 1, so one corner of set 1 can appear in several records.
        for (int32_t j = 0; j < ctx->i32N2; ++j) {
            const QimrPoint w = ctx->pWindow[j];
            int32_t n = 0;
            for (int32_t i = 0; i < ctx->i32N1; ++i) {
                const QimrPoint c = ctx->pCorners1[i];
                // Both bounds are exclusive: for w.x = 100, an x of 76 or 124 passes while 75 or
                // 125 does not.
                if (c.x > w.x - kWindowReach && c.x < w.x + kWindowReach && c.y > w.y - kWindowReach &&
                    c.y < w.y + kWindowReach) {
                    dist[n] = int32_t(hamming32(ctx->ppu8Desc1[i], ctx->ppu8Desc2[j]));
                    // dist is packed by candidate, so idx records which corner of set 1 each slot
                    // belongs to.
                    idx[n] = i;
                    ++n;
                }
            }
            // A point with no corner in reach gets no record, so the match count can be below
            // i32N2.
            if (n == 0) continue;
            int32_t best = 0;
            for (int32_t k = 1; k < n; ++k)
                if (dist[k] < dist[best]) best = k;
            ctx->pMatches[found++] = MatchRecord{idx[best], j, dist[best]};
        }
    }
    ctx->i32MatchCount = found;
}

#if HAVE_POPCNT_PATH
__attribute__((target("popcnt"))) void match_pairs_popcnt(MatcherContext* ctx) { match_pairs<HammingPopcnt>(ctx); }
#endif

}  // namespace

extern "C" {

// Clears each pointer after freeing it, so a repeated call does nothing. The match records go too,
// so results must be read before this call. ppu8Matrix is released as having i32N1 rows.
int32_t uninitialMatcher(MatcherContext* ctx) {
    if (!ctx) return YRN_FEAT_OK;
    if (ctx->ppu8Matrix) release2dMatrixUChar(ctx->ppu8Matrix, ctx->i32N1, g_BruteForceMemHeader);
    ctx->ppu8Matrix = nullptr;
    if (ctx->pi32Index) MMemFree_EX(g_BruteForceMemHeader, ctx->pi32Index);
    ctx->pi32Index = nullptr;
    if (ctx->pi32Distance) MMemFree_EX(g_BruteForceMemHeader, ctx->pi32Distance);
    ctx->pi32Distance = nullptr;
    if (ctx->pMatches) MMemFree_EX(g_BruteForceMemHeader, ctx->pMatches);
    ctx->pMatches = nullptr;
    return YRN_FEAT_OK;
}

// Row-major product C = A * B. C must not overlap A or B, since its elements are written while
// later sums still read the inputs.
void vecMul(const float A[9], const float B[9], float C[9]) {
    if (!A || !B || !C) return;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const float p0 = A[3 * r] * B[c];
            const float p1 = A[3 * r + 1] * B[3 + c];
            const float p2 = A[3 * r + 2] * B[6 + c];
            C[3 * r + c] = p0 + p1 + p2;
        }
}

int32_t inverseMatrix(float* src[3], float* dst[3]) {
    if (!src || !dst || !src[0] || !src[1] || !src[2] || !dst[0] || !dst[1] || !dst[2]) return YRN_FEAT_ERR_NULL;
    const float* a = src[0];
    const float* b = src[1];
    const float* c = src[2];
    const float det = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                      a[2] * (b[0] * c[1] - b[1] * c[0]);
    // The limit is absolute, not relative to the size of the elements: diag(0.001, 0.001, 0.1) has
    // determinant 1e-7, below FLT_EPSILON, and is reported singular. dst is untouched in that
    // case.
    if (det > -FLT_EPSILON && det < FLT_EPSILON) return YRN_FEAT_ERR_SINGULAR;
    // Cofactor (i, j) over the determinant; read into locals first so dst may alias src.
    const float m[9] = {
        (b[1] * c[2] - b[2] * c[1]) / det, -(b[0] * c[2] - b[2] * c[0]) / det, (b[0] * c[1] - b[1] * c[0]) / det,
        -(a[1] * c[2] - a[2] * c[1]) / det, (a[0] * c[2] - a[2] * c[0]) / det, -(a[0] * c[1] - a[1] * c[0]) / det,
        (a[1] * b[2] - a[2] * b[1]) / det, -(a[0] * b[2] - a[2] * b[0]) / det, (a[0] * b[1] - a[1] * b[0]) / det,
    };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) dst[i][j] = m[3 * i + j];
    return YRN_FEAT_OK;
}

int32_t** create2dMatrixInt(int32_t rows, int32_t cols, PoolHeader* pool) { return create_rows<int32_t>(rows, cols, pool); }
uint8_t** create2dMatrixUChar(int32_t rows, int32_t cols, PoolHeader* pool) { return create_rows<uint8_t>(rows, cols, pool); }
float** create2dMatrixF(int32_t rows, int32_t cols, PoolHeader* pool) { return create_rows<float>(rows, cols, pool); }
void release2dMatrixInt(int32_t** m, int32_t rows, PoolHeader* pool) { release_rows(m, rows, pool); }
void release2dMatrixUChar(uint8_t** m, int32_t rows, PoolHeader* pool) { release_rows(m, rows, pool); }
void release2dMatrixF(float** m, int32_t rows, PoolHeader* pool) { release_rows(m, rows, pool); }

}  // extern "C"
