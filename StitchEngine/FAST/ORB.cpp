// ORB descriptors: orientation by the intensity centroid of a radius-16 patch, then the 256 learned
// tests turned to the nearest of 30 orientations, comparing 5x5 box sums read from an integral image.
// The rotated patterns and box offsets are built once per integral stride.
#include <cmath>
#include <cstring>

#include "StitchEngine/FAST/orb_internal.h"
#include "StitchEngine/ZVT/integral_kernel.h"
#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_registration.h"

extern "C" {
// Describes image corners as 256-bit strings. GAT_CreateORB makes a reusable object with the patch
// widths; GAT_ORBRun then builds an integral image, drops corners near the edge, takes each kept
// corner's angle from intensity moments, overwrites the integral with box sums and compares pairs
// of them. The offset tables and rotated patterns stay in the object and are rebuilt when the
// image width changes. Descriptor blocks come from the object's pool, so they must be released
// before the object. This table holds each test as x1, y1, x2, y2, hence 512 points.
const int32_t OrbPatterns_bit_pattern_31_[256 * 4] = {
    8, -3, 9, 5, 4, 2, 7, -12, -11, 9, -8, 2, 7, -12, 12, -13,
    2, -13, 2, 12, 1, -7, 1, 6, -2, -10, -2, -4, -13, -13, -11, -8,
    -13, -3, -12, -9, 10, 4, 11, 9, -13, -8, -8, -9, -11, 7, -9, 12,
    7, 7, 12, 6, -4, -5, -3, 0, -13, 2, -12, -3, -9, 0, -7, 5,
    12, -6, 12, -1, -3, 6, -2, 12, -6, -13, -4, -8, 11, -13, 12, -8,
    4, 7, 5, 1, 5, -3, 10, -3, 3, -7, 6, 12, -8, -7, -6, -2,
    -2, 11, -1, -10, -13, 12, -8, 10, -7, 3, -5, -3, -4, 2, -3, 7,
    -10, -12, -6, 11, 5, -12, 6, -7, 5, -6, 7, -1, 1, 0, 4, -5,
    9, 11, 11, -13, 4, 7, 4, 12, 2, -1, 4, 4, -4, -12, -2, 7,
    -8, -5, -7, -10, 4, 11, 9, 12, 0, -8, 1, -13, -13, -2, -8, 2,
    -3, -2, -2, 3, -6, 9, -4, -9, 8, 12, 10, 7, 0, 9, 1, 3,
    7, -5, 11, -10, -13, -6, -11, 0, 10, 7, 12, 1, -6, -3, -6, 12,
    10, -9, 12, -4, -13, 8, -8, -12, -13, 0, -8, -4, 3, 3, 7, 8,
    5, 7, 10, -7, -1, 7, 1, -12, 3, -10, 5, 6, 2, -4, 3, -10,
    -13, 0, -13, 5, -13, -7, -12, 12, -13, 3, -11, 8, -7, 12, -4, 7,
    6, -10, 12, 8, -9, -1, -7, -6, -2, -5, 0, 12, -12, 5, -7, 5,
    3, -10, 8, -13, -7, -7, -4, 5, -3, -2, -1, -7, 2, 9, 5, -11,
    -11, -13, -5, -13, -1, 6, 0, -1, 5, -3, 5, 2, -4, -13, -4, 12,
    -9, -6, -9, 6, -12, -10, -8, -4, 10, 2, 12, -3, 7, 12, 12, 12,
    -7, -13, -6, 5, -4, 9, -3, 4, 7, -1, 12, 2, -7, 6, -5, 1,
    -13, 11, -12, 5, -3, 7, -2, -6, 7, -8, 12, -7, -13, -7, -11, -12,
    1, -3, 12, 12, 2, -6, 3, 0, -4, 3, -2, -13, -1, -13, 1, 9,
    7, 1, 8, -6, 1, -1, 3, 12, 9, 1, 12, 6, -1, -9, -1, 3,
    -13, -13, -10, 5, 7, 7, 10, 12, 12, -5, 12, 9, 6, 3, 7, 11,
    5, -13, 6, 10, 2, -12, 2, 3, 3, 8, 4, -6, 2, 6, 12, -13,
    9, -12, 10, 3, -8, 4, -7, 9, -11, 12, -4, -6, 1, 12, 2, -8,
    6, -9, 7, -4, 2, 3, 3, -2, 6, 3, 11, 0, 3, -3, 8, -8,
    7, 8, 9, 3, -11, -5, -6, -4, -10, 11, -5, 10, -5, -8, -3, 12,
    -10, 5, -9, 0, 8, -1, 12, -6, 4, -6, 6, -11, -10, 12, -8, 7,
    4, -2, 6, 7, -2, 0, -2, 12, -5, -8, -5, 2, 7, -6, 10, 12,
    -9, -13, -8, -8, -5, -13, -5, -2, 8, -8, 9, -13, -9, -11, -9, 0,
    1, -8, 1, -2, 7, -4, 9, 1, -2, 1, -1, -4, 11, -6, 12, -11,
    -12, -9, -6, 4, 3, 7, 7, 12, 5, 5, 10, 8, 0, -4, 2, 8,
    -9, 12, -5, -13, 0, 7, 2, 12, -1, 2, 1, 7, 5, 11, 7, -9,
    3, 5, 6, -8, -13, -4, -8, 9, -5, 9, -3, -3, -4, -7, -3, -12,
    6, 5, 8, 0, -7, 6, -6, 12, -13, 6, -5, -2, 1, -10, 3, 10,
    4, 1, 8, -4, -2, -2, 2, -13, 2, -12, 12, 12, -2, -13, 0, -6,
    4, 1, 9, 3, -6, -10, -3, -5, -3, -13, -1, 1, 7, 5, 12, -11,
    4, -2, 5, -7, -13, 9, -9, -5, 7, 1, 8, 6, 7, -8, 7, 6,
    -7, -4, -7, 1, -8, 11, -7, -8, -13, 6, -12, -8, 2, 4, 3, 9,
    10, -5, 12, 3, -6, -5, -6, 7, 8, -3, 9, -8, 2, -12, 2, 8,
    -11, -2, -10, 3, -12, -13, -7, -9, -11, 0, -10, -5, 5, -3, 11, 8,
    -2, -13, -1, 12, -1, -8, 0, 9, -13, -11, -12, -5, -10, -2, -10, 11,
    -3, 9, -2, -13, 2, -3, 3, 2, -9, -13, -4, 0, -4, 6, -3, -10,
    -4, 12, -2, -7, -6, -11, -4, 9, 6, -3, 6, 11, -13, 11, -5, 5,
    11, 11, 12, 6, 7, -5, 12, -2, -1, 12, 0, 7, -4, -8, -3, -2,
    -7, 1, -6, 7, -13, -12, -8, -13, -7, -2, -6, -8, -8, 5, -6, -9,
    -5, -1, -4, 5, -13, 7, -8, 10, 1, 5, 5, -13, 1, 0, 10, -13,
    9, 12, 10, -1, 5, -8, 10, -9, -1, 11, 1, -13, -9, -3, -6, 2,
    -1, -10, 1, 12, -13, 1, -8, -10, 8, -11, 10, -6, 2, -13, 3, -6,
    7, -13, 12, -9, -10, -10, -5, -7, -10, -8, -8, -13, 4, -6, 8, 5,
    3, 12, 8, -13, -4, 2, -3, -3, 5, -13, 10, -12, 4, -13, 5, -1,
    -9, 9, -4, 3, 0, 3, 3, -9, -12, 1, -6, 1, 3, 2, 4, -8,
    -10, -10, -10, 9, 8, -13, 12, 12, -8, -12, -6, -5, 2, 2, 3, 7,
    10, 6, 11, -8, 6, 8, 8, -12, -7, 10, -6, 5, -3, -9, -3, 9,
    -1, -13, -1, 5, -3, -7, -3, 4, -8, -2, -8, 3, 4, 2, 12, 12,
    2, -5, 3, 11, 6, -9, 11, -13, 3, -1, 7, 12, 11, -1, 12, 4,
    -3, 0, -3, 6, 4, -11, 4, 12, 2, -4, 2, 1, -10, -6, -8, 1,
    -13, 7, -11, 1, -13, 12, -11, -13, 6, 0, 11, -13, 0, -1, 1, 4,
    -13, 3, -9, -2, -9, 8, -6, -3, -13, -6, -8, -2, 5, -9, 8, 10,
    2, 7, 3, -9, -1, -6, -1, -1, 9, 5, 11, -2, 11, -3, 12, -8,
    3, 0, 3, 5, -1, 4, 0, 10, 3, -6, 4, 5, -13, 0, -10, 5,
    5, 8, 12, 11, 8, 9, 9, -6, 7, -4, 8, -12, -10, 4, -10, 9,
    7, 3, 12, 4, 9, -7, 10, -2, 7, 0, 12, -2, -1, -6, 0, -11,
};
}

namespace zvt::stitch {

// cos and sin of theta_b = 2 pi (b / 30): b / 30 in f32, the product rounded to f32, cos and sin in
// f64 rounded to f32. Kept as constants: a truncated rotated point can flip where two math libraries
// differ by an ulp, and the descriptors must not depend on the host's libm.
const float kOrbRotationCosSin[ORB_ROTATIONS][2] = {
    {0x1p+0f, 0x0p+0f},  // 0: 1 0
    {0x1.f4cfc4p-1f, 0x1.a9cd9cp-3f},  // 1: 0.978147626 0.2079117
    {0x1.d3bc3ap-1f, 0x1.a07f92p-2f},  // 2: 0.91354543 0.406736642
    {0x1.9e377ap-1f, 0x1.2cf23p-1f},  // 3: 0.809017003 0.587785244
    {0x1.569848p-1f, 0x1.7c7d7cp-1f},  // 4: 0.669130564 0.74314487
    {0x1.fffffep-2f, 0x1.bb67bp-1f},  // 5: 0.49999997 0.866025448
    {0x1.3c6ef2p-2f, 0x1.e6f0e2p-1f},  // 6: 0.309016973 0.95105654
    {0x1.ac25fep-4f, 0x1.fd31fap-1f},  // 7: 0.10452842 0.994521916
    {-0x1.ac2616p-4f, 0x1.fd31fap-1f},  // 8: -0.104528509 0.994521916
    {-0x1.3c6ef6p-2f, 0x1.e6f0ep-1f},  // 9: -0.309017032 0.95105648
    {-0x1.000002p-1f, 0x1.bb67aep-1f},  // 10: -0.50000006 0.866025388
    {-0x1.56984cp-1f, 0x1.7c7d7ap-1f},  // 11: -0.669130683 0.74314481
    {-0x1.9e377cp-1f, 0x1.2cf22ep-1f},  // 12: -0.809017062 0.587785184
    {-0x1.d3bc3cp-1f, 0x1.a07f8ep-2f},  // 13: -0.913545489 0.406736583
    {-0x1.f4cfc4p-1f, 0x1.a9cd9p-3f},  // 14: -0.978147626 0.207911611
    {-0x1p+0f, -0x1.777a5cp-24f},  // 15: -1 -8.74227766e-08
    {-0x1.f4cfc2p-1f, -0x1.a9cda8p-3f},  // 16: -0.978147566 -0.207911789
    {-0x1.d3bc3cp-1f, -0x1.a07f8ap-2f},  // 17: -0.913545489 -0.406736523
    {-0x1.9e3778p-1f, -0x1.2cf234p-1f},  // 18: -0.809016943 -0.587785363
    {-0x1.56984cp-1f, -0x1.7c7d78p-1f},  // 19: -0.669130683 -0.743144751
    {-0x1.fffffap-2f, -0x1.bb67bp-1f},  // 20: -0.499999911 -0.866025448
    {-0x1.3c6efap-2f, -0x1.e6f0ep-1f},  // 21: -0.309017092 -0.95105648
    {-0x1.ac25e8p-4f, -0x1.fd31fap-1f},  // 22: -0.104528338 -0.994521916
    {0x1.ac25eep-4f, -0x1.fd31fap-1f},  // 23: 0.10452836 -0.994521916
    {0x1.3c6efcp-2f, -0x1.e6f0ep-1f},  // 24: 0.309017122 -0.95105648
    {0x1.fffffap-2f, -0x1.bb67bp-1f},  // 25: 0.499999911 -0.866025448
    {0x1.56984ep-1f, -0x1.7c7d78p-1f},  // 26: 0.669130743 -0.743144751
    {0x1.9e3778p-1f, -0x1.2cf232p-1f},  // 27: 0.809016943 -0.587785304
    {0x1.d3bc3ep-1f, -0x1.a07f88p-2f},  // 28: 0.913545549 -0.406736493
    {0x1.f4cfc2p-1f, -0x1.a9cda4p-3f},  // 29: 0.978147566 -0.20791176
};

// Counts whole steps of 12 degrees and rounds down: an angle of 23.9 gives 1.99 and takes bin 1,
// the pattern turned by 12 degrees.
int32_t orb_rotation_bin(float angle) {
    const int32_t bin = zvt::sat_i32(std::floor(angle * (1.0f / 12.0f)));
    // A slightly negative result in ORBFastAtan2 has 360 added and can round to exactly 360 as a
    // float. That gives 30 here, one past the last row, so the clamp keeps the index within the
    // tables.
    return bin > ORB_ROTATIONS - 1 ? ORB_ROTATIONS - 1 : (bin < 0 ? 0 : bin);
}

}  // namespace zvt::stitch

namespace {

constexpr const char* kSourceFile = "StitchEngine/FAST/ORB";

// A macro rather than a function, so that __LINE__ is the line of the failing call. The do-while
// makes the two log calls one statement, so it stays whole under an if without braces.
#define ORB_LOG(...)                                                 \
    do {                                                             \
        YRN_LOGI(__VA_ARGS__);                                       \
        YRN_LOGI("--- line %d in %s", __LINE__, kSourceFile);        \
    } while (0)

constexpr int32_t kHalfPatch = 16;
// The farthest test point is (-13, -13), about 18.4 from the centre, so a turned coordinate
// truncates to 18 at most. Its 5x5 box needs integral entries from -2 to +3 around it, hence 20
// before the corner and 21 after. With x at most width - 21 the last read is column width, the
// final one of the integral. A larger pattern or box needs a larger border.
constexpr int32_t kBorder = 20;
// One bit for each of the 256 tests.
constexpr int32_t kBytes = 32;
constexpr int32_t kPoints = 512;
// Eight integral offsets for each distance k from 1 to 16: four corners for the strip on either
// side of the centre.
constexpr int32_t kMomentEntries = 8 * kHalfPatch;

// Zeroed memory is what lets the release functions work on half-built objects, since pointers not
// yet set read as null.
void* orb_alloc_zeroed(PoolHeader* pool, uint64_t bytes) {
    // The pool takes a 32-bit size; without this check the cast below would shorten a large
    // request and return too small a block.
    if (bytes > UINT32_MAX) return nullptr;
    // An empty request still asks for one byte, so a null result means failure and not a size of
    // zero.
    void* p = MMemAlloc_EX(pool, uint32_t(bytes ? bytes : 1));
    if (p) memset(p, 0, size_t(bytes));
    return p;
}

// Accepts null so that cleanup after a failed allocation needs no checks of its own.
void orb_free(PoolHeader* pool, void* p) {
    if (p) MMemFree_EX(pool, p);
}

// Luma sample step of a format, 0 for formats without a luma plane of this kind.
int32_t luma_step(uint32_t format) {
    switch (format) {
        case QIMR_PAF_GRAY:
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21:
            return 1;
        // Packed 4:2:2 formats start with luma and repeat it at every second byte; the two differ
        // only in the order of the chroma bytes.
        case QIMR_PAF_YUYV:
        case QIMR_PAF_YVYU:
            return 2;
        default:
            return 0;
    }
}

// Lists, for each distance k, the integral offsets of two strips one pixel thick and 2u + 1 long.
// Entries 0 to 3 bound the strip at -k, entries 4 to 7 the one at +k. The signs with which
// GAT_ORBRun combines them depend on this order. Needs pi32UMax filled, and must run again
// whenever the stride s changes.
void fill_moment_tables(ORBObject* orb, int32_t s) {
    auto* row = static_cast<int32_t*>(orb->ppRowMoment[0]->pData);
    auto* col = static_cast<int32_t*>(orb->ppColMoment[0]->pData);
    // The strip through the centre has weight zero in the moments, so k starts at 1 and the tables
    // are indexed by k - 1.
    for (int32_t k = 1; k <= kHalfPatch; ++k) {
        const int32_t u = orb->pi32UMax[k];
        int32_t* r = row + 8 * (k - 1);
        // An integral entry covers the pixels above and to the left of it. The pixel row at -k
        // with columns -u to u therefore has its corners at rows -k and 1 - k and at columns -u
        // and u + 1.
        r[0] = (1 - k) * s + u + 1;
        r[1] = -k * s + u + 1;
        r[2] = (1 - k) * s - u;
        r[3] = -k * s - u;
        r[4] = (k + 1) * s + u + 1;
        r[5] = k * s + u + 1;
        r[6] = (k + 1) * s - u;
        r[7] = k * s - u;
        int32_t* c = col + 8 * (k - 1);
        // The same corners with rows and columns exchanged: a pixel column at -k or +k spanning
        // rows -u to u.
        c[0] = (u + 1) * s + 1 - k;
        c[1] = -u * s + 1 - k;
        c[2] = (u + 1) * s - k;
        c[3] = -u * s - k;
        c[4] = (u + 1) * s + k + 1;
        c[5] = -u * s + k + 1;
        c[6] = (u + 1) * s + k;
        c[7] = -u * s + k;
    }
}

// Builds the 30 rotated patterns for stride s into a fresh set; false (set released) on no memory.
bool build_patterns(ORBObject* orb, int32_t s) {
    PoolHeader* pool = orb->pool;
    ORBPatternSet** slot = &orb->ppPatterns[0];
    // The old set is freed before the new one is attempted, so a failure leaves the object without
    // patterns. GAT_ORBRun clears its stored stride beforehand for this reason.
    ReleaseORBPatterns(slot, pool);
    auto* set = static_cast<ORBPatternSet*>(orb_alloc_zeroed(pool, sizeof(ORBPatternSet)));
    if (!set) {
        ORB_LOG("no memory");
        return false;
    }
    *slot = set;
    // The set is already in the slot at this point, so the failure paths can hand the partly
    // filled set to ReleaseORBPatterns.
    set->ppOffsets = static_cast<Matrix2D**>(orb_alloc_zeroed(pool, ORB_ROTATIONS * sizeof(Matrix2D*)));
    if (!set->ppOffsets) {
        ORB_LOG("no memory");
        ReleaseORBPatterns(slot, pool);
        return false;
    }
    set->ppPoints = static_cast<Matrix2D**>(orb_alloc_zeroed(pool, ORB_ROTATIONS * sizeof(Matrix2D*)));
    if (!set->ppPoints) {
        ORB_LOG("no memory");
        ReleaseORBPatterns(slot, pool);
        return false;
    }
    for (int32_t b = 0; b < ORB_ROTATIONS; ++b) {
        if (CreateMatrix2D(&set->ppPoints[b], kPoints, 2, pool) != MERR_NONE) {
            ORB_LOG("no memory");
            ReleaseORBPatterns(slot, pool);
            return false;
        }
        if (CreateMatrix2D(&set->ppOffsets[b], kPoints, 4, pool) != MERR_NONE) {
            ORB_LOG("no memory");
            ReleaseORBPatterns(slot, pool);
            return false;
        }
        const float c = zvt::stitch::kOrbRotationCosSin[b][0];
        const float sn = zvt::stitch::kOrbRotationCosSin[b][1];
        auto* pts = static_cast<int32_t*>(set->ppPoints[b]->pData);
        auto* off = static_cast<int32_t*>(set->ppOffsets[b]->pData);
        for (int32_t i = 0; i < kPoints; ++i) {
            const float x = float(OrbPatterns_bit_pattern_31_[2 * i]);
            const float y = float(OrbPatterns_bit_pattern_31_[2 * i + 1]);
            // Turns the point by theta_b. The table's first point (8, -3) at b = 5, which is 60
            // degrees, gives rx = 4 + 2.598 = 6.598 and ry = 6.928 - 1.5 = 5.428.
            const float rx = x * c - y * sn;
            const float ry = x * sn + y * c;
            // Truncates toward zero, so that point becomes (6, 5). Rounding to nearest would give
            // (7, 5) and change the descriptors.
            const int32_t px = zvt::sat_i32(rx);
            const int32_t py = zvt::sat_i32(ry);
            pts[2 * i] = px;
            pts[2 * i + 1] = py;
            // Offset from the corner's own integral entry. With s = 641 the point (6, 5) has base
            // 6 + 3205 = 3211 and its first box corner is 3211 - 2 - 1282 = 1927.
            const int32_t base = px + py * s;
            // Order is top left, top right, bottom right, bottom left. ORBBoxTest takes its signs
            // from this order, and integral_to_box_sums stores each sum at the first of the four.
            off[4 * i + 0] = base - 2 - 2 * s;
            off[4 * i + 1] = base + 3 - 2 * s;
            off[4 * i + 2] = base + 3 + 3 * s;
            off[4 * i + 3] = base - 2 + 3 * s;
        }
    }
    set->i32Stride = s;
    return true;
}

inline int32_t at(const int32_t* p, int32_t o) { return p[o]; }

// Turns the integral image, in place, into 5x5 box sums: the sum of rows cy - 2..cy + 2 and columns
// cx - 2..cx + 2 goes where I(cy - 2, cx - 2) was, i.e. at a sample point's first box corner offset.
// Walking forward, each entry is read for the last time by the box it is replaced with.
void integral_to_box_sums(int32_t* ii, int32_t s, int32_t width, int32_t height) {
    // The bounds keep the far corner, three past the centre, inside an integral of height + 1 rows
    // and width + 1 columns. The last five rows and columns keep plain integral values; the border
    // filter holds test points clear of them.
    for (int32_t cy = 2; cy + 3 <= height; ++cy) {
        int32_t* top = ii + ptrdiff_t(cy - 2) * s;
        const int32_t* bottom = ii + ptrdiff_t(cy + 3) * s;
        // The sums are formed in unsigned arithmetic, where wrapping is defined. A box holds at
        // most 25 * 255 = 6375, so the difference is right even if the integral itself has passed
        // 32 bits.
        for (int32_t cx = 2; cx + 3 <= width; ++cx)
            top[cx - 2] = int32_t(uint32_t(bottom[cx + 3]) - uint32_t(bottom[cx - 2]) - uint32_t(top[cx + 3]) +
                                  uint32_t(top[cx - 2]));
    }
}

// Frees the object along with what it holds, also when creation stopped partway. It relies on pool
// and i32Levels being set before the first call that can fail, and on the pointer arrays starting
// zeroed.
void release_levels(ORBObject* orb) {
    PoolHeader* pool = orb->pool;
    for (int32_t l = 0; l < orb->i32Levels; ++l) {
        if (orb->ppRowMoment) ReleaseMatrix2D(&orb->ppRowMoment[l], pool);
        if (orb->ppColMoment) ReleaseMatrix2D(&orb->ppColMoment[l], pool);
        if (orb->ppPatterns) ReleaseORBPatterns(&orb->ppPatterns[l], pool);
    }
    orb_free(pool, orb->pi32Features);
    orb_free(pool, orb->pi32Stride);
    orb_free(pool, orb->pi32UMax);
    orb_free(pool, orb->ppRowMoment);
    orb_free(pool, orb->ppColMoment);
    orb_free(pool, orb->ppPatterns);
    orb_free(pool, orb);
}

}  // namespace

extern "C" {

// On every failure *out is null, so a caller may pass the slot to ReleaseMatrix2D regardless. Zero
// rows or columns are accepted and give a matrix with a non-null data pointer.
int32_t CreateMatrix2D(Matrix2D** out, int32_t rows, int32_t cols, PoolHeader* pool) {
    if (!out) return MERR_INVALID_PARAM;
    *out = nullptr;
    if (rows < 0 || cols < 0) return MERR_INVALID_PARAM;
    auto* m = static_cast<Matrix2D*>(orb_alloc_zeroed(pool, sizeof(Matrix2D)));
    if (!m) {
        ORB_LOG("no memory [%d]", int(sizeof(Matrix2D)));
        return MERR_NO_MEMORY;
    }
    // The product is formed in 64 bits, where even the largest rows and cols fit, and
    // orb_alloc_zeroed then refuses what exceeds 32 bits.
    m->pData = orb_alloc_zeroed(pool, uint64_t(rows) * uint64_t(cols) * sizeof(int32_t));
    if (!m->pData) {
        ORB_LOG("no memory [%d, %d]", rows, cols);
        orb_free(pool, m);
        return MERR_NO_MEMORY;
    }
    m->i32Type = ORB_MATRIX_I32;
    m->i32Rows = rows;
    m->i32Cols = cols;
    *out = m;
    return MERR_NONE;
}

void ReleaseMatrix2D(Matrix2D** m, PoolHeader* pool) {
    if (!m || !*m) return;
    orb_free(pool, (*m)->pData);
    orb_free(pool, *m);
    *m = nullptr;
}

// Handles sets in which either array, or some of the matrices, were never allocated. The slot is
// cleared as well, so a second call does nothing.
void ReleaseORBPatterns(ORBPatternSet** slot, PoolHeader* pool) {
    if (!slot || !*slot) return;
    ORBPatternSet* set = *slot;
    *slot = nullptr;
    for (int32_t b = 0; b < ORB_ROTATIONS; ++b) {
        if (set->ppOffsets) ReleaseMatrix2D(&set->ppOffsets[b], pool);
        if (set->ppPoints) ReleaseMatrix2D(&set->ppPoints[b], pool);
    }
    orb_free(pool, set->ppOffsets);
    orb_free(pool, set->ppPoints);
    orb_free(pool, set);
}

// Makes a single-level object. The stored stride starts at zero, which tells the first GAT_ORBRun
// that the moment tables and patterns still have to be filled.
int32_t GAT_CreateORB(ORBObject** out, PoolHeader* pool) {
    if (!out) return MERR_INVALID_PARAM;
    *out = nullptr;
    auto* orb = static_cast<ORBObject*>(orb_alloc_zeroed(pool, sizeof(ORBObject)));
    if (!orb) {
        ORB_LOG("no memory");
        return MERR_NO_MEMORY;
    }
    orb->pool = pool;
    orb->i32BoxSize = 5;
    orb->f32ScaleFactor = 1.0f;
    orb->i32Levels = 1;
    orb->i32FirstLevel = 0;
    orb->i32Border = kBorder;
    orb->i32Bytes = kBytes;
    orb->i32HalfPatch = kHalfPatch;
    const int32_t levels = orb->i32Levels;
    orb->ppRowMoment = static_cast<Matrix2D**>(orb_alloc_zeroed(pool, uint64_t(levels) * sizeof(Matrix2D*)));
    orb->ppColMoment = static_cast<Matrix2D**>(orb_alloc_zeroed(pool, uint64_t(levels) * sizeof(Matrix2D*)));
    orb->pi32Stride = static_cast<int32_t*>(orb_alloc_zeroed(pool, uint64_t(levels) * sizeof(int32_t)));
    orb->pi32Features = static_cast<int32_t*>(orb_alloc_zeroed(pool, uint64_t(levels) * sizeof(int32_t)));
    orb->pi32UMax = static_cast<int32_t*>(orb_alloc_zeroed(pool, (kHalfPatch + 1) * sizeof(int32_t)));
    orb->ppPatterns = static_cast<ORBPatternSet**>(orb_alloc_zeroed(pool, uint64_t(levels) * sizeof(ORBPatternSet*)));
    // The six allocations are checked together; release_levels copes with whichever of them are
    // null.
    if (!orb->ppRowMoment || !orb->ppColMoment || !orb->pi32Stride || !orb->pi32Features || !orb->pi32UMax ||
        !orb->ppPatterns) {
        ORB_LOG("no memory [%d]", levels);
        release_levels(orb);
        return MERR_NO_MEMORY;
    }
    // Feature budget per level: a geometric share of 200 with ratio 1 / (2 / scale^2).
    const double b = 2.0 / (double(orb->f32ScaleFactor) * double(orb->f32ScaleFactor));
    // Sum of a geometric series solved for its first term. With scale 1 and one level, b is 2,
    // share is 200 * 1 / 1 and level 0 gets 200. The formula needs b to differ from 1.
    const double share = 200.0 * (b - 1.0) / (std::pow(b, double(levels)) - 1.0);
    for (int32_t l = 0; l < levels; ++l) orb->pi32Features[l] = zvt::sat_i32(std::floor(share * std::pow(1.0 / b, l) + 0.5));

    // Half-widths of the circular patch, made symmetric about the diagonal.
    int32_t* u = orb->pi32UMax;
    // The circle is computed directly only up to the diagonal, at 11.31 for radius 16. That makes
    // both vmax and vmin 12.
    const double diag = kHalfPatch * std::sqrt(2.0) / 2.0;
    const int32_t vmax = zvt::sat_i32(std::floor(diag + 1.0));
    const int32_t vmin = zvt::sat_i32(std::ceil(diag));
    // Rounded half-width at height v: 16 for v = 0 to 3, 15 for 4 to 6, 14 for 7 and 8, 13 for 9,
    // 12 for 10 and 11, and 11 for 12.
    for (int32_t v = 0; v <= vmax; ++v)
        u[v] = zvt::sat_i32(std::floor(std::sqrt(double(float(kHalfPatch * kHalfPatch - v * v))) + 0.5));
    // Mirrors the first part across the diagonal by skipping to the end of each run of equal
    // widths. Going down from v = 16 this stores 3, 6, 8, 9 and 11. Without the symmetry the row
    // and column moments would cover different pixels and bias the angle.
    for (int32_t v = kHalfPatch, j = 0; v >= vmin; --v) {
        while (u[j] == u[j + 1]) ++j;
        u[v] = j;
        ++j;
    }
    // Only reserves the moment tables; their contents need a stride and come later from
    // fill_moment_tables.
    for (int32_t l = 0; l < levels; ++l) {
        int32_t rc = CreateMatrix2D(&orb->ppRowMoment[l], 1, kMomentEntries, pool);
        if (rc == MERR_NONE) rc = CreateMatrix2D(&orb->ppColMoment[l], 1, kMomentEntries, pool);
        if (rc != MERR_NONE) {
            ORB_LOG("CreateMatrix2D fails");
            release_levels(orb);
            return rc;
        }
    }
    *out = orb;
    return MERR_NONE;
}

void GAT_ReleaseORB(ORBObject** orb) {
    if (!orb || !*orb) return;
    release_levels(*orb);
    *orb = nullptr;
}

// Puts count row pointers and the rows themselves in one allocation, pointers first, so a single
// free returns it all. The rows lie end to end, which GAT_ORBRun relies on when it writes through
// the first pointer alone.
uint8_t** GAT_CreateORBDescriptor(ORBObject* orb, int32_t count, int32_t bytes) {
    if (!orb) {
        ORB_LOG("null pointer");
        return nullptr;
    }
    if (count < 0 || bytes < 0) return nullptr;
    // A count of zero still yields a non-null block, but one that holds no row pointer to read.
    const uint64_t size = uint64_t(count) * (uint64_t(bytes) + sizeof(uint8_t*));
    auto** block = static_cast<uint8_t**>(orb_alloc_zeroed(orb->pool, size));
    if (!block) {
        ORB_LOG("no memory");
        return nullptr;
    }
    uint8_t* first = reinterpret_cast<uint8_t*>(block + count);
    for (int32_t i = 0; i < count; ++i) block[i] = first + ptrdiff_t(i) * bytes;
    return block;
}

// Must be given an object with the pool the block was allocated from, and before that object is
// released.
void GAT_ReleaseORBDescriptor(ORBObject* orb, uint8_t** block) {
    if (!orb || !block) return;
    MMemFree_EX(orb->pool, block);
}

// The destination needs one row and one column more than the image. A null pointer makes the call
// a silent no-op, so callers check beforehand.
void ORBIntegral(const uint8_t* src, int32_t srcPitch, int32_t* dst, int32_t dstStride, int32_t width, int32_t height,
                 int32_t step) {
    if (!src || !dst) return;
    zvt::stitch::integral_strided(src, srcPitch, step, dst, dstStride, 1, width, height);
}

// Angle of (x, y) in degrees from 0 to 360, by a rational approximation of the arctangent. The
// smaller squared component is always divided by the larger, which keeps the ratio within -1 to 1
// where the approximation holds. For x = y = 1 it gives about 44.9996.
float ORBFastAtan2(float yf, float xf) {
    const double y = yf;
    const double x = xf;
    const double y2 = y * y;
    const double x2 = x * x;
    const double a = (180.0 / M_PI) * x * y;
    // Keeps the denominator above zero when both inputs are zero; the result is then 0, so a flat
    // patch uses the unturned pattern.
    const double eps = 2.220446049250313e-16;
    double r;
    if (y2 <= x2) {
        r = a * (x2 + 0.43157974 * y2) / (x2 * x2 + y2 * (0.76443945 * x2 + 0.05831938 * y2) + eps);
        // The ratio alone cannot tell opposite directions apart: x < 0 moves the result to the
        // left half, and a negative y with positive x is lifted from below zero to just under 360.
        if (x < 0)
            r += 180.0;
        else if (y < 0)
            r += 360.0;
    } else {
        r = a * (y2 + 0.43157974 * x2) / (y2 * y2 + x2 * (0.76443945 * y2 + 0.05831938 * x2) + eps);
        // Closer to the vertical axis the approximated angle is the one from that axis, so it is
        // subtracted from 90 or 270. For x = 0 and y = -1 this leaves 270.
        r = (y >= 0 ? 90.0 : 270.0) - r;
    }
    return float(r);
}

// Evaluates one test from the plain integral, with first indexing the eight offsets of its two
// boxes. It must not be given the image after integral_to_box_sums, where those entries mean
// something else. Equal sums give 0, and bit must lie in 0 to 31.
int32_t ORBBoxTest(const int32_t* p, const int32_t* o, int32_t first, int32_t bit) {
    o += first;
    const uint32_t s1 = uint32_t(at(p, o[2])) - uint32_t(at(p, o[3])) - uint32_t(at(p, o[1])) + uint32_t(at(p, o[0]));
    const uint32_t s2 = uint32_t(at(p, o[6])) - uint32_t(at(p, o[7])) - uint32_t(at(p, o[5])) + uint32_t(at(p, o[4]));
    return int32_t(s1) < int32_t(s2) ? int32_t(1u << bit) : 0;
}

// Filters corners in place, lowers *count to the number kept, and writes row i of the descriptors
// for the kept corner i. The block must hold 32 bytes in sequence for each corner passed in.
// Errors are returned before corners, *count or descriptors are changed.
int32_t GAT_ORBRun(ORBObject* orb, const QimrImage* image, uint32_t reserved, QimrPoint* corners, int32_t* count,
                   uint8_t** descriptors, int32_t bytes) {
    (void)reserved;
    if (!orb || !image || !corners || !count || !descriptors || !image->ppu8Plane[0] ||
        (*count > 0 && !descriptors[0])) {
        ORB_LOG("null pointer");
        return MERR_INVALID_PARAM;
    }
    if (bytes != kBytes) {
        ORB_LOG("unsupported [%d]", bytes);
        return MERR_UNSUPPORTED_FORMAT;
    }
    // A format without a usable luma plane cannot be described: refuse it before anything is written.
    const int32_t step = luma_step(image->u32PixelFormat);
    if (step == 0) {
        ORB_LOG("unsupported [%d]", int(image->u32PixelFormat));
        return MERR_UNSUPPORTED_FORMAT;
    }
    const int32_t width = image->i32Width;
    const int32_t height = image->i32Height;
    if (width <= 2 * kBorder || height <= 2 * kBorder || *count <= 0) {
        *count = 0;  // no corner can survive the border
        return MERR_NONE;
    }
    const int32_t n = *count;
    PoolHeader* pool = orb->pool;
    auto* angles = static_cast<float*>(orb_alloc_zeroed(pool, uint64_t(n) * 8));
    if (!angles) {
        ORB_LOG("no memory [%d]", n);
        return MERR_NO_MEMORY;
    }
    // The integral has a leading column for empty sums, so its stride is one more than the width.
    const int32_t s = width + 1;
    auto* ii = static_cast<int32_t*>(orb_alloc_zeroed(pool, uint64_t(s) * uint64_t(height + 1) * sizeof(int32_t)));
    if (!ii) {
        ORB_LOG("no memory [%d, %d]", width, height);
        orb_free(pool, angles);
        return MERR_NO_MEMORY;
    }
    ORBIntegral(image->ppu8Plane[0], image->pi32Pitch[0], ii, s, width, height, step);

    // Tables and patterns depend on the stride alone, so images of equal width reuse them whatever
    // their height.
    if (orb->pi32Stride[0] != s) {
        // Cleared first and set only after success. If build_patterns fails the old set is gone,
        // and this zero, which no s can equal, forces the next call to rebuild.
        orb->pi32Stride[0] = 0;
        fill_moment_tables(orb, s);
        if (!build_patterns(orb, s)) {
            ORB_LOG("fails");
            orb_free(pool, ii);
            orb_free(pool, angles);
            return MERR_NO_MEMORY;
        }
        orb->pi32Stride[0] = s;
    }

    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        const QimrPoint q = corners[i];
        // Both comparisons are strict, as the reach computed for kBorder requires. Since kept
        // never passes i, the list is compacted in place and keeps its order.
        if (q.x > kBorder && q.x < width - kBorder && q.y > kBorder && q.y < height - kBorder) corners[kept++] = q;
    }
    *count = kept;
    if (kept == 0) {
        orb_free(pool, ii);
        orb_free(pool, angles);
        return MERR_NONE;
    }

    const auto* rowT = static_cast<const int32_t*>(orb->ppRowMoment[0]->pData);
    const auto* colT = static_cast<const int32_t*>(orb->ppColMoment[0]->pData);
    for (int32_t i = 0; i < kept; ++i) {
        // Integral entry at the corner's own row and column, the origin for the offsets in both
        // tables.
        const int32_t* p = ii + ptrdiff_t(corners[i].y) * s + corners[i].x;
        uint32_t m01 = 0;
        uint32_t m10 = 0;
        for (int32_t k = 1; k <= kHalfPatch; ++k) {
            const int32_t* r = rowT + 8 * (k - 1);
            const int32_t* c = colT + 8 * (k - 1);
            // Sum of the pixel row at +k minus that at -k; dc does the same for columns.
            const uint32_t dr = uint32_t(p[r[1]]) - uint32_t(p[r[0]]) + uint32_t(p[r[2]]) - uint32_t(p[r[3]]) +
                                uint32_t(p[r[4]]) - uint32_t(p[r[5]]) - uint32_t(p[r[6]]) + uint32_t(p[r[7]]);
            const uint32_t dc = uint32_t(p[c[4]]) - uint32_t(p[c[5]]) - uint32_t(p[c[6]]) + uint32_t(p[c[7]]) -
                                uint32_t(p[c[0]]) + uint32_t(p[c[1]]) + uint32_t(p[c[2]]) - uint32_t(p[c[3]]);
            // Weighting by k gives the vertical moment m01 and the horizontal m10. Each stays
            // below 136 * 33 * 255 = 1144440 in magnitude, so it fits in 32 bits and converts to
            // float exactly.
            m01 += uint32_t(k) * dr;
            m10 += uint32_t(k) * dc;
        }
        // The moments were summed modulo 2^32; the cast to int32_t restores their sign before the
        // angle is taken.
        angles[i] = ORBFastAtan2(float(int32_t(m01)), float(int32_t(m10)));
    }

    // Each test compares two box sums E(o2) - E(o3) - E(o1) + E(o0) of the integral; with the box
    // sums laid at o0 once for the whole image, a test reads two values instead of eight.
    integral_to_box_sums(ii, s, width, height);
    const ORBPatternSet* set = orb->ppPatterns[0];
    uint8_t* out = descriptors[0];
    for (int32_t i = 0; i < kept; ++i) {
        const int32_t bin = zvt::stitch::orb_rotation_bin(angles[i]);
        const auto* offsets = static_cast<const int32_t*>(set->ppOffsets[bin]->pData);
        const int32_t* p = ii + ptrdiff_t(corners[i].y) * s + corners[i].x;
        uint8_t* d = out + ptrdiff_t(kBytes) * i;
        for (int32_t k = 0; k < kBytes; ++k) {
            // Each output byte takes 8 tests of two points with four offsets each, 64 entries, so
            // 32 bytes use up the 2048 entries of the matrix.
            const int32_t* o = offsets + 64 * k;
            uint32_t byte = 0;
            // o[0] and o[4] are the first box corners of the two points, where their sums now lie.
            // The first test goes to the highest bit, and a tie gives 0.
            for (int32_t j = 0; j < 8; ++j, o += 8) byte |= uint32_t(p[o[0]] < p[o[4]]) << (7 - j);
            d[k] = uint8_t(byte);
        }
    }
    orb_free(pool, ii);
    orb_free(pool, angles);
    return MERR_NONE;
}

}  // extern "C"
