// Corner sets of the feature path: FAST corners by halves with an adaptive threshold, corners in the
// person's region beside the face, and the removal of corners on the face and the body.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "StitchEngine/ZVT/robust_match.h"
#include "zvt_face_detect.h"
#include "zvt_registration.h"

namespace {

// Finds FAST corners in one pyramid image and sorts out those that belong to a person. Both
// detectors go through fast_capped, which raises the threshold until the list fits its cap; one
// works on two halves of an image or region, the other on the strip or half where the body should
// lie. The removal step builds a face box and a body box per face and compacts the corner array in
// place, handing the removed corners out separately. Before either detector runs, the caller must
// have set the FAST memory header, because the raw lists are freed through g_FastMemHeader.
constexpr int32_t kHalfCap = 400;
constexpr int32_t kPersonCap = 600;
constexpr int32_t kFirstThreshold = 10;
constexpr int32_t kThresholdStep = 10;

enum class BodySide { None, Below, Above, Left, Right };

// Groups the orientation codes in fours of a circle, each right angle with its neighbours 30
// degrees to either side, so 330, 0 and 30 all give Below. The result names the side of the face
// box where the body is looked for; an unlisted code gives None, which leaves the callers' regions
// uncut.
BodySide side_of(int32_t orient) {
    switch (orient) {
        case HVX_ORIENT_0: case HVX_ORIENT_30: case HVX_ORIENT_330: return BodySide::Below;
        case HVX_ORIENT_180: case HVX_ORIENT_150: case HVX_ORIENT_210: return BodySide::Above;
        case HVX_ORIENT_270: case HVX_ORIENT_240: case HVX_ORIENT_300: return BodySide::Left;
        case HVX_ORIENT_90: case HVX_ORIENT_60: case HVX_ORIENT_120: return BodySide::Right;
        default: return BodySide::None;
    }
}

bool has_faces(const HVX_FaceResult* r) { return r && r->pFaceRect && r->i32FaceNum > 0; }

// Only the first orientation entry is read, and a result without an orientation array counts as
// None, so rects alone do not give a body side.
BodySide first_side(const HVX_FaceResult* r) {
    return has_faces(r) && r->pi32FaceOrient ? side_of(r->pi32FaceOrient[0]) : BodySide::None;
}

int64_t area(const HVX_FaceRect& f) { return int64_t(f.right - f.left) * (f.bottom - f.top); }

// The first face larger than the first one, else the first.
int32_t chosen_face(const HVX_FaceResult* r) {
    const int64_t a0 = area(r->pFaceRect[0]);
    // The scan stops at the first larger face, not at the largest: areas 100, 120 and 300 give
    // index 1. Callers test has_faces before, since entry 0 is read unconditionally.
    for (int32_t i = 1; i < r->i32FaceNum; ++i)
        if (area(r->pFaceRect[i]) > a0) return i;
    return 0;
}

// Full-resolution face edges are shifted down to the pyramid level, so 101 at level 2 becomes 25.
// Callers keep level within 0 to 30, which keeps the shift count valid for 32 bits.
QimrRect level_rect(const HVX_FaceRect& f, int32_t level) {
    return {f.left >> level, f.top >> level, f.right >> level, f.bottom >> level};
}

// FAST with the threshold raised by 10 while more than cap corners come back; corners relative to
// (x0, y0). A region outside the image or of a non-positive extent yields nothing.
QimrPoint* fast_capped(const QimrImage* img, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t cap,
                       int32_t* count) {
    *count = 0;
    // The sums are formed in 64 bits so that a large offset plus extent cannot wrap and pass the
    // test.
    if (w <= 0 || h <= 0 || x0 < 0 || y0 < 0 || int64_t(x0) + w > img->i32Width || int64_t(y0) + h > img->i32Height)
        return nullptr;
    // FAST gets a pointer to the region's first pixel but the pitch of the whole image, so it
    // steps over the right rows and reports positions counted from (x0, y0).
    const uint8_t* base = img->ppu8Plane[0] + ptrdiff_t(y0) * img->pi32Pitch[0] + x0;
    // The loop needs no upper bound on t: pixel differences in 8 bits cannot exceed 255, so the
    // corner count falls to zero at the latest beyond that and meets the cap.
    for (int32_t t = kFirstThreshold;; t += kThresholdStep) {
        int32_t n = 0;
        QimrPoint* list = fast9_detect_nonmax(base, w, h, img->pi32Pitch[0], t, &n);
        if (n <= cap) {
            *count = n;
            return list;
        }
        // A list over the cap is freed before the next try; only the accepted one reaches the
        // caller, who then owns it.
        if (list) MMemFree_EX(g_FastMemHeader, list);
    }
}

// The region clipped to the image (the caller's region normally lies inside it).
QimrRect clipped(const QimrImage* img, QimrRect r) {
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, img->i32Width);
    r.bottom = std::min(r.bottom, img->i32Height);
    return r;
}

bool usable(const QimrImage* img) {
    // The pitch must cover the width, since row addresses are computed from it.
    return img && img->ppu8Plane[0] && img->i32Width > 0 && img->i32Height > 0 && img->pi32Pitch[0] >= img->i32Width;
}

struct Box {
    int32_t x0, x1, y0, y1;
    // All four comparisons are strict: a box from 10 to 12 holds only 11, and an empty or inverted
    // box holds nothing.
    bool contains(const QimrPoint& p) const { return x0 < p.x && p.x < x1 && y0 < p.y && p.y < y1; }
};

}  // namespace

extern "C" {

QimrPoint* RMMFastDetectAdaptive(QimrImage* image, int32_t* count, int32_t dir, int32_t bRestrict, QimrRect region,
                                 PoolHeader* pool) {
    if (count) *count = 0;
    if (!count || !usable(image)) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(zvt::registration::feature_lock());
    QimrRect r = bRestrict ? clipped(image, region) : QimrRect{0, 0, image->i32Width, image->i32Height};
    // Restricted corners stay relative to the caller's region.
    const int32_t sx = bRestrict ? r.left - region.left : 0, sy = bRestrict ? r.top - region.top : 0;
    const int32_t W = std::max(r.right - r.left, 0), H = std::max(r.bottom - r.top, 0);
    // A nonzero dir splits into top and bottom halves, zero into left and right. Each half has its
    // own cap of 400 and its own threshold, so a richly textured half cannot use up the corners of
    // a flat one.
    const int32_t hw = dir ? W : W / 2, hh = dir ? H / 2 : H;
    int32_t n[2] = {0, 0};
    QimrPoint* half[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
        const int32_t ox = dir ? 0 : k * hw, oy = dir ? k * hh : 0;
        half[k] = fast_capped(image, r.left + ox, r.top + oy, hw, hh, kHalfCap, &n[k]);
        for (int32_t i = 0; i < n[k]; ++i) {
            half[k][i].x += ox + sx;
            half[k][i].y += oy + sy;
        }
    }
    const int32_t total = n[0] + n[1];
    // At least one element is requested even for no corners, so a null result with a positive
    // count can only mean that the allocation failed. detect_side relies on this to tell the two
    // failures apart.
    auto* merged = static_cast<QimrPoint*>(MMemAlloc_EX(pool, uint32_t(std::max(total, 1)) * uint32_t(sizeof(QimrPoint))));
    if (merged) {
        if (n[0]) std::memcpy(merged, half[0], size_t(n[0]) * sizeof(QimrPoint));
        if (n[1]) std::memcpy(merged + n[0], half[1], size_t(n[1]) * sizeof(QimrPoint));
    }
    for (QimrPoint* h : half)
        if (h) MMemFree_EX(g_FastMemHeader, h);
    *count = total;
    return merged;
}

QimrPoint* RMMFastDetectBesideFace(QimrImage* image, const HVX_FaceResult* ownFaces, int32_t* count, int32_t dir,
                                   int32_t bOwnBigger, int32_t faceOrder, const HVX_FaceResult* otherFaces,
                                   int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t level,
                                   PoolHeader* /*pool*/) {
    if (count) *count = 0;
    if (!count || !usable(image) || level < 0 || level > 30) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(zvt::registration::feature_lock());
    // Positions and extents are kept in 64 bits because face edges and region edges are subtracted
    // freely before anything is clipped.
    int64_t x0 = left, y0 = top, w = int64_t(right) - left, h = int64_t(bottom) - top;
    // With the larger face in this image, the strip between that face and the region's edge on the
    // body side is searched. In a region of rows 0 to 400 with a face at 100 to 180 and the body
    // below, y0 becomes 180 and h 220. A side that does not fit dir leaves the region whole.
    if (has_faces(ownFaces) && bOwnBigger) {
        const QimrRect f = level_rect(ownFaces->pFaceRect[chosen_face(ownFaces)], level);
        const BodySide s = first_side(ownFaces);
        if (dir) {
            if (s == BodySide::Below) {
                y0 = f.bottom;
                h = int64_t(bottom) - f.bottom;
            } else if (s == BodySide::Above) {
                y0 = top;
                h = int64_t(f.top) - top;
            }
        } else {
            if (s == BodySide::Left) {
                w = int64_t(f.left) - left;
            } else if (s == BodySide::Right) {
                x0 = f.right;
                w = int64_t(right) - f.right;
            }
        }
    } else if (faceOrder != 0) {
        // Here the other image holds the deciding face, so its box says nothing about positions in
        // this one; only its orientation is used, to choose a half.
        const BodySide s = first_side(otherFaces);
        if (dir) {
            if (s == BodySide::Below) {
                // For an odd extent both choices include the middle row: with top 0 and h 101,
                // Below starts at 50 with 51 rows and Above takes rows 0 to 50.
                y0 = top + h / 2;
                h = bottom - y0;
            } else if (s == BodySide::Above) {
                h = h - h / 2;
            }
        } else {
            if (s == BodySide::Left) {
                w = w - w / 2;
            } else if (s == BodySide::Right) {
                x0 = left + w / 2;
                w = right - x0;
            }
        }
    }
    if (w <= 0 || h <= 0) return nullptr;
    // Clip to the image: the face boxes come from a detector and may reach past it.
    int64_t cx0 = std::max<int64_t>(x0, 0), cy0 = std::max<int64_t>(y0, 0);
    const int64_t cx1 = std::min<int64_t>(x0 + w, image->i32Width), cy1 = std::min<int64_t>(y0 + h, image->i32Height);
    if (cx1 <= cx0 || cy1 <= cy0) return nullptr;
    int32_t n = 0;
    QimrPoint* list = fast_capped(image, int32_t(cx0), int32_t(cy0), int32_t(cx1 - cx0), int32_t(cy1 - cy0),
                                  kPersonCap, &n);
    for (int32_t i = 0; i < n; ++i) {
        // The corners leave here in image coordinates, unlike those of RMMFastDetectAdaptive,
        // which stay relative to the region.
        list[i].x += int32_t(cx0);
        list[i].y += int32_t(cy0);
    }
    *count = n;
    return list;
}

void RMMDropBodyPoints(QimrPoint* corners, int32_t* count, QimrPoint* dropped, int32_t* droppedCount, QimrPoint* body,
                       int32_t* bodyCount, const HVX_FaceResult* faces, int32_t level, int32_t width, int32_t height,
                       int32_t dir, int32_t bAllFaces) {
    // Without faces nothing is written at all, so counts the caller preset for the output lists
    // remain in force.
    if (!count || !has_faces(faces) || level < 0 || level > 30) return;
    auto zero_counts = [&]() {
        if (droppedCount) *droppedCount = 0;
        if (bodyCount) *bodyCount = 0;
    };
    if (!corners || *count <= 0) {
        *count = 0;
        zero_counts();
        return;
    }
    int32_t first = 0, last = faces->i32FaceNum;
    if (!bAllFaces) {
        first = chosen_face(faces);
        last = first + 1;
    }
    int32_t inside = 0;
    for (int32_t i = 0; i < *count; ++i) {
        const QimrPoint p = corners[i];
        for (int32_t k = first; k < last; ++k) {
            const QimrRect f = level_rect(faces->pFaceRect[k], level);
            if (f.left < p.x && p.x < f.right && f.top < p.y && p.y < f.bottom) {
                ++inside;
                break;
            }
        }
    }
    // If fewer than 7 corners lie outside the plain face boxes, nothing is removed and both output
    // counts become zero: 20 corners with 14 inside leave 6, so all 20 stay for the matching.
    if (*count - inside < 7) {
        zero_counts();
        return;
    }
    const BodySide s = first_side(faces);
    const int32_t W = width, H = height;
    struct Boxes {
        Box face;
        Box body;
        bool hasBody;
    };
    Boxes boxes[64];
    // The array bounds the work at 64 faces; later ones add no box.
    const int32_t nb = std::min(last - first, 64);
    for (int32_t k = 0; k < nb; ++k) {
        const QimrRect f = level_rect(faces->pFaceRect[first + k], level);
        const int32_t l = f.left, t = f.top, r = f.right, b = f.bottom, wf = r - l, hf = b - t;
        Boxes& bx = boxes[k];
        bx.hasBody = true;
        if (dir && s == BodySide::Below) {
            int32_t l2 = l, r2 = r;
            // A face that reaches from the outer fifth past the middle has its box cut back, so
            // border corners are not lost to the face box. With W 500, a face from 50 to 300
            // starts at 100 instead; the next line does the same at 400 on the right.
            if (l < W / 5 && r > W / 2) l2 = W / 5;
            if (r > 4 * W / 5 && l2 < W / 2) r2 = 4 * W / 5;
            bx.face = {l2, r2, std::max(t - hf / 10, 0), b};
            // The body box widens the trimmed edges by two thirds of the untrimmed face width and
            // reaches two face heights below the chin, held within the image.
            bx.body = {std::max(l2 - 2 * wf / 3, 0), std::min(r2 + 2 * wf / 3, W), b, std::min(b + 2 * hf, H)};
        } else if (dir && s == BodySide::Above) {
            bx.face = {l, r, t, std::min(b + hf / 8, H)};
            bx.body = {std::max(l - 2 * wf / 3, 0), std::min(r + 2 * wf / 3, W), std::max(t - 2 * hf, 0), t};
        } else if (!dir && s == BodySide::Left) {
            bx.face = {l - wf / 4, r + wf / 3, t, b};
            // The extra 1 closes the seam that the strict comparisons would leave: for l 100 and
            // wf 40 the face box takes x above 90 and the body box x below 91, so column 90 counts
            // as body. The mirrored case subtracts 1.
            bx.body = {0, l - wf / 4 + 1, 0, H};
        } else if (!dir && s == BodySide::Right) {
            bx.face = {l - wf / 3, r + wf / 4, t, b};
            bx.body = {r + wf / 4 - 1, W, 0, H};
        } else {
            bx.face = {l, r, t, b};
            bx.hasBody = false;
        }
    }
    int32_t kept = 0, nd = 0, nbody = 0;
    for (int32_t i = 0; i < *count; ++i) {
        const QimrPoint p = corners[i];
        bool inFace = false, inBody = false;
        for (int32_t k = 0; k < nb; ++k) {
            inFace = inFace || boxes[k].face.contains(p);
            inBody = inBody || (boxes[k].hasBody && boxes[k].body.contains(p));
        }
        if (!inFace && !inBody) {
            // kept never passes i, so writing back into the same array cannot overwrite a corner
            // that is still to be read.
            corners[kept++] = p;
            continue;
        }
        // A body corner goes to both lists, a pure face corner only to dropped. Each output array
        // must have room for all incoming corners. The body list is filled only when a single face
        // is used.
        if (!bAllFaces && inBody && body) body[nbody++] = p;
        if (dropped) dropped[nd++] = p;
    }
    *count = kept;
    if (droppedCount) *droppedCount = nd;
    if (bodyCount) *bodyCount = bAllFaces ? 0 : nbody;
}

}  // extern "C"
