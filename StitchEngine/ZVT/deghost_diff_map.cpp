// The luma difference map of one overlap, and its shaping by the faces of both pictures: cells over
// a face are raised so that the seam goes around it, with corridors left open between faces that
// stand close together and a passage past the largest one.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "StitchEngine/ZVT/deghost_internal.h"
#include "StitchEngine/ZVT/stitch_log.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Fills a map with the absolute luma difference of each overlap cell that both masks hold, marks
// the other cells kDbmInvalid, and then reshapes the map around faces. The public entry computes
// the differences sixteen columns at a time where it can, keeps a sum and count for the mean, and
// hands the map to Shaper. Shaper's steps share one FaceTable and edit it in place: faces are
// gathered, stretched and widened, then corridors are derived from the result. The map is written
// only by the last step, so the order of the steps matters.
constexpr int32_t kMaxEntries = 20;
constexpr int32_t kMaxCorridors = 20;

// The two rectangles serve different ends: clipped is the area that gets raised and is stretched
// by the shaping steps, while full supplies the ellipse, the size comparisons and the growth
// amounts. Right and bottom are exclusive.
struct FaceEntry {
    QimrRect clipped;  // face within the overlap, overlap coordinates
    QimrRect full;     // the whole face, overlap coordinates
    int32_t orient;
};

struct FaceTable {
    FaceEntry entries[kMaxEntries];
    int32_t count;
    // Index into entries, not into either picture's face list. It stays -1 when the largest face
    // lies outside the overlap or did not fit in the table.
    int32_t main;  // -1 for none
    QimrRect corridors[kMaxCorridors];
    int32_t corridorCount;
};

bool packed(uint32_t f) { return f == QIMR_PAF_YUYV || f == QIMR_PAF_YVYU; }

// Mask bits x .. x + 15 of a row (bit i for x + i); every one of them lies inside the mask's width.
inline uint32_t mask_bits16(const uint8_t* row, int32_t x) {
    const uint8_t* b = row + (x >> 3);
    const int32_t s = x & 7;
    uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8;
    // With x on a byte boundary the sixteen bits fill exactly two bytes, and a third read could
    // run past the row. For x = 13 the shift is 5, so bits 13 to 28 come from bytes 1, 2 and 3.
    if (s) v |= uint32_t(b[2]) << 16;
    return (v >> s) & 0xFFFFu;
}

// |a - b| of sixteen bytes into out; returns their sum.
inline uint32_t abs_diff16(const uint8_t* a, const uint8_t* b, uint16_t* out) {
#if defined(__ARM_NEON)
    const uint8x16_t d = vabdq_u8(vld1q_u8(a), vld1q_u8(b));
    const uint16x8_t lo = vmovl_u8(vget_low_u8(d)), hi = vmovl_u8(vget_high_u8(d));
    vst1q_u16(out, lo);
    vst1q_u16(out + 8, hi);
    // Adding the halves first cannot overflow: a lane holds at most 255 + 255 = 510. The pairwise
    // add then widens to 32 bits.
    const uint32x4_t s = vpaddlq_u16(vaddq_u16(lo, hi));
    return vgetq_lane_u32(s, 0) + vgetq_lane_u32(s, 1) + vgetq_lane_u32(s, 2) + vgetq_lane_u32(s, 3);
#elif defined(__SSE2__)
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    // Unsigned saturating subtraction gives zero in whichever direction would be negative, so the
    // OR of both directions is the absolute difference.
    const __m128i d = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va)), z = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(d, z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(d, z));
    // The sum of absolute differences against zero adds up the bytes, leaving one total in each
    // 64-bit half.
    const __m128i s = _mm_sad_epu8(d, z);
    return uint32_t(_mm_cvtsi128_si32(s)) + uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s)));
#else
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) {
        out[i] = uint16_t(std::abs(int32_t(a[i]) - int32_t(b[i])));
        sum += out[i];
    }
    return sum;
#endif
}

// Sixteen columns where bit j of `bits` says both masks hold column j: |a - b| there, kDbmInvalid
// elsewhere; returns the sum over the held columns.
inline uint32_t abs_diff16_masked(const uint8_t* a, const uint8_t* b, uint32_t bits, uint16_t* out) {
#if defined(__ARM_NEON)
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    // The low byte of bits is copied across the first eight lanes and the high byte across the
    // other eight. Testing each lane against its own weight turns bit j into a full-byte mask for
    // column j.
    const uint8x16_t held = vtstq_u8(vcombine_u8(vdup_n_u8(uint8_t(bits)), vdup_n_u8(uint8_t(bits >> 8))), weights);
    // Columns that are not held are zeroed before summing, so they add nothing to the returned
    // total.
    const uint8x16_t d = vandq_u8(vabdq_u8(vld1q_u8(a), vld1q_u8(b)), held);
    const uint16x8_t lo = vmovl_u8(vget_low_u8(d)), hi = vmovl_u8(vget_high_u8(d));
    const uint16x8_t hlo = vmovl_u8(vget_low_u8(held)), hhi = vmovl_u8(vget_high_u8(held));
    const uint16x8_t inval = vdupq_n_u16(kDbmInvalid);
    // Held lanes widen to 0x00FF: compare them to get whole-lane selects.
    vst1q_u16(out, vbslq_u16(vtstq_u16(hlo, hlo), lo, inval));
    vst1q_u16(out + 8, vbslq_u16(vtstq_u16(hhi, hhi), hi, inval));
    const uint32x4_t s = vpaddlq_u16(vaddq_u16(lo, hi));
    return vgetq_lane_u32(s, 0) + vgetq_lane_u32(s, 1) + vgetq_lane_u32(s, 2) + vgetq_lane_u32(s, 3);
#elif defined(__SSE2__)
    const __m128i weights = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, char(128), 1, 2, 4, 8, 16, 32, 64, char(128));
    const __m128i spread = _mm_unpacklo_epi64(_mm_set1_epi8(char(uint8_t(bits))), _mm_set1_epi8(char(uint8_t(bits >> 8))));
    const __m128i held = _mm_cmpeq_epi8(_mm_and_si128(spread, weights), weights);
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i z = _mm_setzero_si128();
    const __m128i d = _mm_and_si128(_mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va)), held);
    // Not held: all ones in both bytes of the lane, which is kDbmInvalid.
    const __m128i gone = _mm_andnot_si128(held, _mm_set1_epi8(-1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_unpacklo_epi8(d, z), _mm_unpacklo_epi8(gone, gone)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_or_si128(_mm_unpackhi_epi8(d, z), _mm_unpackhi_epi8(gone, gone)));
    const __m128i s = _mm_sad_epu8(d, z);
    return uint32_t(_mm_cvtsi128_si32(s)) + uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s)));
#else
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) {
        if ((bits >> i) & 1u) {
            out[i] = uint16_t(std::abs(int32_t(a[i]) - int32_t(b[i])));
            sum += out[i];
        } else {
            out[i] = kDbmInvalid;
        }
    }
    return sum;
#endif
}

// Row y's mask bytes, or null where the mask has no such row.
const uint8_t* mask_row(const MMBitMask* m, int32_t y) {
    if (!m || !m->pu8Bits || y < 0 || y >= m->i32Height) return nullptr;
    return m->pu8Bits + ptrdiff_t(y) * m->i32Pitch;
}

// On failure out is left untouched, and a null out turns the call into a plain overlap test.
bool intersect(QimrRect* out, const QimrRect& a, const QimrRect& b) {
    QimrRect t{};
    if (YRN_SRMIntersectRect(&t, &a, &b) != 1) return false;
    if (out) *out = t;
    return true;
}

// Computed in 64 bits so that the products, and the later multiplication by 60, do not overflow.
int64_t area(const QimrRect& r) { return int64_t(r.right - r.left) * int64_t(r.bottom - r.top); }

// Edges across the seam (x when the seam runs top to bottom) and along it.
struct Axes {
    bool acrossX;
    int32_t& lead(QimrRect& r) const { return acrossX ? r.left : r.top; }
    int32_t& trail(QimrRect& r) const { return acrossX ? r.right : r.bottom; }
    int32_t& alongLo(QimrRect& r) const { return acrossX ? r.top : r.left; }
    int32_t& alongHi(QimrRect& r) const { return acrossX ? r.bottom : r.right; }
    int32_t lead(const QimrRect& r) const { return acrossX ? r.left : r.top; }
    int32_t trail(const QimrRect& r) const { return acrossX ? r.right : r.bottom; }
    int32_t alongLo(const QimrRect& r) const { return acrossX ? r.top : r.left; }
    int32_t alongHi(const QimrRect& r) const { return acrossX ? r.bottom : r.right; }
    int32_t extent(const QimrRect& r) const { return trail(r) - lead(r); }
};

QimrRect face_rect(const HVX_FaceResult* f, int32_t i) {
    const HVX_FaceRect& r = f->pFaceRect[i];
    return QimrRect{r.left, r.top, r.right, r.bottom};
}

int32_t face_count(const HVX_FaceResult* f) { return f && f->pFaceRect ? std::max(f->i32FaceNum, 0) : 0; }

// The largest face across, a later one replacing it only when strictly larger; -1 when none.
int32_t main_candidate(const HVX_FaceResult* f, const Axes& ax) {
    int32_t best = -1, size = 0;
    for (int32_t i = 0; i < face_count(f); ++i) {
        const int32_t e = ax.extent(face_rect(f, i));
        if (best < 0 || e > size) {
            best = i;
            size = e;
        }
    }
    return best;
}

// Holds no memory of its own: the context, map and table belong to the caller. The value m is half
// the width of a corridor across the seam, and W and H are the map's size in cells.
struct Shaper {
    DBMDeghostBlendCtx* c;
    uint16_t* map;
    FaceTable* t;
    Axes ax;
    int32_t W, H, E, m;

    int32_t across_max() const { return ax.acrossX ? W : H; }
    int32_t along_max() const { return ax.acrossX ? H : W; }

    void add_corridor(const QimrRect& r) {
        // Corridors beyond the table's capacity are dropped silently, so the ones added first take
        // precedence.
        if (t->corridorCount < kMaxCorridors) t->corridors[t->corridorCount++] = r;
    }

    void collect() {
        const HVX_FaceResult* fa = c->pFacesA;
        const HVX_FaceResult* fb = c->pFacesB;
        // The main face is sought only in a picture whose index is 0, and among all of its faces,
        // including those outside the overlap. If that largest face is then skipped below, no
        // smaller one takes its place.
        const int32_t mainA = c->i32IndexA == 0 ? main_candidate(fa, ax) : -1;
        for (int32_t i = 0; i < face_count(fa) && t->count < kMaxEntries; ++i) {
            QimrRect full = face_rect(fa, i), clipped;
            if (!intersect(&clipped, full, c->rcOverlapA)) continue;
            // Subtracting the overlap's origin in this picture puts faces from both pictures into
            // the same map coordinates, which the comparisons below need.
            YRN_SRMOffsetRect(&clipped, -c->rcOverlapA.left, -c->rcOverlapA.top);
            YRN_SRMOffsetRect(&full, -c->rcOverlapA.left, -c->rcOverlapA.top);
            if (i == mainA) t->main = t->count;
            t->entries[t->count++] = FaceEntry{clipped, full, fa->pi32FaceOrient ? fa->pi32FaceOrient[i] : 0};
        }
        const int32_t mainB = c->i32IndexB == 0 ? main_candidate(fb, ax) : -1;
        for (int32_t i = 0; i < face_count(fb) && t->count < kMaxEntries; ++i) {
            QimrRect full = face_rect(fb, i), clipped;
            if (!intersect(&clipped, full, c->rcOverlapB)) continue;
            YRN_SRMOffsetRect(&clipped, -c->rcOverlapB.left, -c->rcOverlapB.top);
            YRN_SRMOffsetRect(&full, -c->rcOverlapB.left, -c->rcOverlapB.top);
            bool merged = false;
            for (int32_t j = 0; j < t->count && !merged; ++j) {
                FaceEntry& e = t->entries[j];
                QimrRect s;
                if (!intersect(&s, full, e.clipped)) continue;
                const int64_t a = area(s);
                // The same face usually appears in both pictures, so a face of B joins the first
                // entry where the shared area exceeds 60 percent of either one. Areas of 1000 and
                // 4000 sharing 700 merge, since 700 > 600. Only clipped grows on a merge; full and
                // the orientation stay those of the existing entry.
                if (a > area(full) * 60 / 100 || a > area(e.clipped) * 60 / 100) {
                    YRN_SRMUnionRect(&e.clipped, &e.clipped, &clipped);
                    if (i == mainB) t->main = j;
                    merged = true;
                }
            }
            if (merged) continue;
            // This replaces a main face found in picture A when both indices are 0 and both
            // searches succeed.
            if (i == mainB) t->main = t->count;
            t->entries[t->count++] = FaceEntry{clipped, full, fb->pi32FaceOrient ? fb->pi32FaceOrient[i] : 0};
        }
    }

    // Unless bVert is set, a face reaching below two thirds of the map is extended to its bottom
    // edge. With H = 300, a bottom of 201 becomes 300 while 200 stays.
    void bodies() {
        if (c->pContext->bVert != 0) return;
        for (int32_t i = 0; i < t->count; ++i)
            if (t->entries[i].clipped.bottom > 2 * H / 3) t->entries[i].clipped.bottom = H;
    }

    // Stretches the main face to one edge of the map, chosen by comparing fTheta of record 0 with
    // that of the other picture's record; equal values take the second branch. It needs a main
    // face, an index of 0 and a valid index for the other picture.
    void main_face() {
        if (t->main < 0 || (c->i32IndexA != 0 && c->i32IndexB != 0)) return;
        const DRML_FrameRecord* rec = c->pContext->pRecords;
        const int32_t other = c->i32IndexA == 0 ? c->i32IndexB : c->i32IndexA;
        if (!rec || other < 0 || other >= DRML_MAX_CAPTURES) return;
        // The stretch happens only if more than this many cells stay free on the opposite side, so
        // the seam still has room there. With m = 16 the margin is 40.
        const int32_t s = 2 * (m + 4);
        QimrRect& r = t->entries[t->main].clipped;
        const bool vert = c->pContext->bVert != 0;
        if (rec[0].fTheta < rec[other].fTheta) {
            if (!vert && r.right < W - s) r.left = 0;
            if (vert && r.bottom < H - s) r.top = 0;
        } else {
            if (!vert && r.left > s) r.right = W;
            if (vert && r.top > s) r.bottom = H;
        }
    }

    void widen() {
        const int32_t maxEdge = across_max() - 1;
        // A lone face has no neighbours to crowd, so it grows by an eighth of its extent on both
        // sides. The pair loop below then does nothing for it.
        if (t->count == 1) {
            QimrRect& r = t->entries[0].clipped;
            const int32_t d = ax.extent(r) / 8;
            ax.lead(r) = std::max(ax.lead(r) - d, 0);
            ax.trail(r) = std::min(ax.trail(r) + d, maxEdge);
        }
        for (int32_t j = 0; j < t->count; ++j) {
            FaceEntry& ej = t->entries[j];
            const int32_t f10 = ax.extent(ej.full) / 10;
            // The growth is tried on a copy. An edge is taken over only if some other face lies
            // clear of the widened box, and only on the side facing that face, judged by comparing
            // the sums of the edges, which are twice the centres.
            QimrRect e = ej.clipped;
            ax.lead(e) = std::max(ax.lead(e) - f10, 0);
            ax.trail(e) = std::min(ax.trail(e) + f10, maxEdge);
            for (int32_t i = 0; i < t->count; ++i) {
                if (i == j) continue;
                const QimrRect& ci = t->entries[i].clipped;
                if (intersect(nullptr, ci, e)) continue;
                if (ax.lead(ci) + ax.trail(ci) < ax.lead(e) + ax.trail(e)) {
                    // Several neighbours may lie on the same side; once the edge has moved this
                    // test fails, so full is not grown a second time.
                    if (ax.lead(ej.clipped) != ax.lead(e)) {
                        ax.lead(ej.clipped) = ax.lead(e);
                        ax.lead(ej.full) -= f10;
                    }
                } else if (ax.trail(ej.clipped) != ax.trail(e)) {
                    ax.trail(ej.clipped) = ax.trail(e);
                    ax.trail(ej.full) += f10;
                }
            }
        }
    }

    // Corridor across the gap between two disjoint faces sharing a stretch along the seam.
    void disjoint_pair(const QimrRect& a, const QimrRect& b) {
        const int32_t lo = std::max(ax.alongLo(a), ax.alongLo(b));
        const int32_t hi = std::min(ax.alongHi(a), ax.alongHi(b));
        const int32_t gl = std::max(ax.lead(a), ax.lead(b)), gt = std::min(ax.trail(a), ax.trail(b));
        const int32_t g = gl - gt;
        // A negative gap means the faces overlap across the seam and are apart only along it, so
        // there is nothing to pass between. Gaps wider than 2 * m get no corridor.
        if (!(lo < hi) || g < 0 || g > 2 * m) return;
        const int32_t cc = (gt + gl) / 2;
        QimrRect r{};
        ax.alongLo(r) = lo < 2 ? 0 : lo - 2;
        ax.alongHi(r) = hi + 1 < along_max() ? hi + 2 : along_max();
        // The corridor is centred on the gap but has a fixed width, so it cuts into the faces when
        // the gap is narrower. With m = 16 and a gap from 100 to 120 the centre is 110 and the
        // corridor covers 94 to 126, opening 6 cells on either side.
        ax.lead(r) = std::max(cc - m, 0);
        ax.trail(r) = std::min(cc + m, across_max());
        add_corridor(r);
    }

    // Visits each pair of faces once. Disjoint pairs get a corridor through their gap, and
    // overlapping pairs get one through their common area. Main face edges changed for one pair
    // stay changed for the later pairs and for raise.
    void corridors() {
        const bool indexZero = c->i32IndexA == 0 || c->i32IndexB == 0;
        for (int32_t ia = 0; ia < t->count; ++ia)
            for (int32_t ib = ia + 1; ib < t->count; ++ib) {
                if (t->corridorCount >= kMaxCorridors) return;
                QimrRect& a = t->entries[ia].clipped;
                QimrRect& b = t->entries[ib].clipped;
                if (!intersect(nullptr, a, b)) {
                    disjoint_pair(a, b);
                    continue;
                }
                const bool mainPair = indexZero && (t->main == ia || t->main == ib);
                if (mainPair) {
                    FaceEntry& me = t->entries[t->main];
                    const QimrRect& other = t->main == ia ? b : a;
                    QimrRect& mr = me.clipped;
                    // An overlapping main face first gives way by a twelfth of its full extent on
                    // the side facing the other face. The clamps keep it from turning inside out.
                    // Since mr refers to a or b, the test below sees the new edge and may find the
                    // pair already parted.
                    const int32_t f12 = ax.extent(me.full) / 12;
                    if (ax.lead(mr) + ax.trail(mr) < ax.lead(other) + ax.trail(other))
                        ax.trail(mr) = std::max(ax.lead(mr), ax.trail(mr) - f12);
                    else
                        ax.lead(mr) = std::min(ax.trail(mr), ax.lead(mr) + f12);
                    if (!intersect(nullptr, a, b)) {
                        disjoint_pair(a, b);
                        continue;
                    }
                }
                QimrRect s{};
                // The pair is known to overlap at this point, so s is filled in.
                intersect(&s, a, b);
                const int32_t amax = along_max();
                ax.alongLo(s) = ax.alongLo(s) < 4 ? 0 : ax.alongLo(s) - 4;
                ax.alongHi(s) = ax.alongHi(s) + 3 < amax ? ax.alongHi(s) + 4 : amax;
                // The common area may be a sliver too thin for the seam, so it is widened about
                // its centre to 2 * m, within the map.
                if (ax.extent(s) < 2 * m) {
                    const int32_t cc = (ax.lead(s) + ax.trail(s)) / 2;
                    ax.lead(s) = std::max(cc - m, 0);
                    ax.trail(s) = std::min(cc + m, across_max());
                }
                // When the corridor would cover four fifths or more of b's width, it is kept only
                // if the main face does not start left of the other face. For b 50 cells wide the
                // test begins at 40.
                if (c->bHorzSweep && mainPair && (s.right - s.left) >= (b.right - b.left) * 4 / 5) {
                    const bool mainNotLeft = t->main == ia ? b.left <= a.left : a.left <= b.left;
                    if (!mainNotLeft) continue;
                }
                add_corridor(s);
            }
    }

    // Guards against the largest face blocking the whole valid band. If less than s cells remain
    // on both sides of it, a strip is opened along the side with more room, judged by the centres
    // of the full face and of the band.
    void passage() {
        if (t->count == 0) return;
        int32_t big = 0;
        for (int32_t i = 1; i < t->count; ++i)
            if (ax.extent(t->entries[i].full) > ax.extent(t->entries[big].full)) big = i;
        const QimrRect C = t->entries[big].clipped, F = t->entries[big].full;
        const int32_t s = 2 * (m + 4);
        if (!c->bHorzSweep) {
            // T becomes the largest first valid row and B the smallest last valid row over the
            // face's columns. A column with no valid cell drives T to H and B to -1, so T < B
            // fails and no passage is made.
            int32_t T = 0, B = H;
            for (int32_t x = std::max(C.left, 0); x < std::min(C.right, W); ++x) {
                int32_t f = H, l = -1;
                for (int32_t y = 0; y < H; ++y)
                    if (map[size_t(y) * W + x] != kDbmInvalid) {
                        if (f == H) f = y;
                        l = y;
                    }
                T = std::max(T, f);
                B = std::min(B, l);
            }
            if (T < B && C.top - T < s && B - s < C.bottom) {
                if ((B + T) / 2 < (F.top + F.bottom) / 2)
                    add_corridor(QimrRect{C.left, C.top, C.right, T + 2 * m + 8});
                else
                    add_corridor(QimrRect{C.left, B - 2 * m - 8, C.right, C.bottom});
            }
        } else {
            // The same test with rows and columns exchanged: L and R bound the columns valid in
            // each of the face's rows.
            int32_t L = 0, R = W;
            for (int32_t y = std::max(C.top, 0); y < std::min(C.bottom, H); ++y) {
                int32_t f = W, l = -1;
                const uint16_t* row = map + size_t(y) * W;
                for (int32_t x = 0; x < W; ++x)
                    if (row[x] != kDbmInvalid) {
                        if (f == W) f = x;
                        l = x;
                    }
                L = std::max(L, f);
                R = std::min(R, l);
            }
            if (L < R && C.left - L < s && R - s < C.right) {
                if ((F.left + F.right) / 2 <= ((L + R) >> 1))
                    add_corridor(QimrRect{R - 2 * m - 8, C.top, C.right, C.bottom});
                else
                    add_corridor(QimrRect{C.left, C.top, L + 2 * m + 8, C.bottom});
            }
        }
    }

    bool in_corridor(int32_t x, int32_t y) const {
        for (int32_t i = 0; i < t->corridorCount; ++i) {
            const QimrRect& r = t->corridors[i];
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
        }
        return false;
    }

    // Marks the cells of each face with kDbmFace except those inside a corridor. One half of the
    // face, chosen by orientation, is limited to the ellipse inscribed in full; the other half is
    // raised over the whole clipped rectangle.
    void raise() {
        for (int32_t i = 0; i < t->count; ++i) {
            const FaceEntry& e = t->entries[i];
            const QimrRect& F = e.full;
            const int32_t a = (F.right - F.left) / 2, b = (F.bottom - F.top) / 2;
            const int32_t cx = (F.left + F.right) / 2, cy = (F.top + F.bottom) / 2;
            // The ellipse test is multiplied out to avoid dividing by the half axes. Floats are
            // used because the products outgrow 32-bit integers: half axes of 300 already give
            // 8,100,000,000.
            const float a2 = float(a) * float(a), b2 = float(b) * float(b), ab2 = a2 * b2;
            const int32_t o = e.orient;
            const bool roundFirst = o == 1 || o == 3 || o == 5 || o == 10 || o == 11 || o == 12;
            for (int32_t y = std::max(e.clipped.top, 0); y < std::min(e.clipped.bottom, H); ++y)
                for (int32_t x = std::max(e.clipped.left, 0); x < std::min(e.clipped.right, W); ++x) {
                    if (in_corridor(x, y)) continue;
                    bool rounded;
                    if (!c->bHorzSweep) rounded = roundFirst ? x > cx : x < cx;
                    else rounded = roundFirst ? y < cy : y > cy;
                    if (rounded) {
                        const float dx = float(x - cx), dy = float(y - cy);
                        if (b2 * (dx * dx) + a2 * (dy * dy) > ab2) continue;
                    }
                    map[size_t(y) * W + x] = kDbmFace;
                }
        }
    }
};

}  // namespace

int32_t DBMCalcDiffMap(DBMDeghostBlendCtx* c, uint16_t* map) { return DBMCalcDiffMapTraced(c, map, nullptr); }

// The map must hold i32MapWidth * i32MapHeight cells, stored row after row without padding. The
// trace may be null and is written only when face shaping has run; its arrays need room for up to
// 20 faces and 20 corridors.
int32_t DBMCalcDiffMapTraced(DBMDeghostBlendCtx* c, uint16_t* map, DbmShapeTrace* trace) {
    const uint32_t f = c->pContext->u32PixelFormat;
    const int32_t W = c->i32MapWidth, H = c->i32MapHeight;
    const QimrImage* A = c->pImageA;
    const QimrImage* B = c->pImageB;
    // In the packed formats luma is every second byte, starting with the first. In the planar and
    // semi-planar ones plane 0 is luma alone.
    const int32_t step = packed(f) ? 2 : 1;
    uint64_t sum = 0, count = 0;
    const int32_t la = c->rcOverlapA.left, lb = c->rcOverlapB.left;
    for (int32_t y = 0; y < H; ++y) {
        const int32_t ya = c->rcOverlapA.top + y, yb = c->rcOverlapB.top + y;
        const uint8_t* ra = A->ppu8Plane[0] + ptrdiff_t(ya) * A->pi32Pitch[0];
        const uint8_t* rb = B->ppu8Plane[0] + ptrdiff_t(yb) * B->pi32Pitch[0];
        uint16_t* out = map + size_t(y) * W;
        // Columns where both masks have the pixel; every other column is invalid.
        const uint8_t* ma = mask_row(c->pMaskA, ya);
        const uint8_t* mb = mask_row(c->pMaskB, yb);
        int32_t x0 = 0, x1 = 0;
        if (ma && mb) {
            // These bounds keep both la + x and lb + x inside their masks, so the bit reads need
            // no checks. With la = -4, lb = 10, W = 100 and masks 80 and 200 wide, x runs from 4
            // to 83.
            x0 = int32_t(std::max<int64_t>({0, -int64_t(la), -int64_t(lb)}));
            x1 = int32_t(std::min<int64_t>({int64_t(W), int64_t(c->pMaskA->i32Width) - la,
                                            int64_t(c->pMaskB->i32Width) - lb}));
            x0 = std::min(x0, W);
            // With x1 at least x0 the three column loops cover each column exactly once. Without a
            // mask row both bounds stay 0 and the last loop invalidates the whole row.
            x1 = std::max(x1, x0);
        }
        for (int32_t x = 0; x < x0; ++x) out[x] = kDbmInvalid;
        auto one = [&](int32_t x) {
            const int32_t xa = la + x, xb = lb + x;
            if (((ma[xa >> 3] >> (xa & 7)) & (mb[xb >> 3] >> (xb & 7)) & 1) != 0) {
                const int32_t d = std::abs(int32_t(ra[step * xa]) - int32_t(rb[step * xb]));
                out[x] = uint16_t(d);
                sum += uint64_t(d);
                ++count;
            } else {
                out[x] = kDbmInvalid;
            }
        };
        int32_t x = x0;
        // Packed luma is interleaved with chroma, so the sixteen-byte helpers would mix the two;
        // those formats go through the single-column path.
        if (step == 1) {
            // Sixteen columns at once: both masks' bits side by side.
            while (x + 16 <= x1) {
                const uint32_t both = mask_bits16(ma, la + x) & mask_bits16(mb, lb + x);
                if (both == 0xFFFFu) {
                    sum += abs_diff16(ra + la + x, rb + lb + x, out + x);
                    count += 16;
                } else {
                    sum += abs_diff16_masked(ra + la + x, rb + lb + x, both, out + x);
                    count += uint32_t(__builtin_popcount(both));
                }
                x += 16;
            }
        }
        for (; x < x1; ++x) one(x);
        for (int32_t x = x1; x < W; ++x) out[x] = kDbmInvalid;
    }
    // Packed pictures stop here with the plain difference map: no mean is stored and no faces are
    // applied.
    if (packed(f)) return MERR_NONE;
    if (!c->bUseFaces || (face_count(c->pFacesA) == 0 && face_count(c->pFacesB) == 0)) {
        // The mean covers only cells held by both masks. When there are none, the field keeps its
        // earlier value.
        if (count) c->u32MeanDiff = uint32_t(sum / count);
        return MERR_NONE;
    }
    FaceTable* t = static_cast<FaceTable*>(dbm_alloc(c, sizeof(FaceTable)));
    // Running out of memory is not treated as an error: the map already holds valid differences
    // and is returned unshaped.
    if (!t) {
        YRN_LOG_AT(kDeghostModule, "no memory!");
        return MERR_NONE;
    }
    if (count) c->u32MeanDiff = uint32_t(sum / count);
    std::memset(t, 0, sizeof(*t));
    // Zero would be a valid entry index, so the cleared table needs an explicit mark for no main
    // face.
    t->main = -1;
    const int32_t E = c->bHorzSweep ? W : H;
    // The half width m grows with the map's extent across the seam up to 16. An extent of 200
    // gives (25 + 2) / 2 = 13, and from 240 on the cap applies.
    Shaper s{c, map, t, Axes{c->bHorzSweep != 0}, W, H, E, std::min(((E >> 3) + 2) / 2, 16)};
    // Corridors depend on the widened edges, so widen comes before them. The passage scan looks
    // for invalid cells in the map and must finish before raise writes face cells, and raise needs
    // the complete corridor list.
    s.collect();
    s.bodies();
    s.main_face();
    s.widen();
    s.corridors();
    s.passage();
    s.raise();
    if (trace) {
        trace->i32Entries = t->count;
        trace->i32Main = t->main;
        for (int32_t i = 0; i < t->count; ++i) trace->arcClipped[i] = t->entries[i].clipped;
        trace->i32Corridors = t->corridorCount;
        for (int32_t i = 0; i < t->corridorCount; ++i) trace->arcCorridors[i] = t->corridors[i];
    }
    dbm_free(c, t);
    return MERR_NONE;
}
