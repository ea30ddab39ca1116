// The block-match tracker handle: compare regions chosen by the sweep direction, reference and
// current profiles of them, and one 1-D match per axis per frame.
#include <algorithm>
#include <cstdint>

#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

// Only the starting value of i32MemSize: the record itself is allocated with sizeof(BMTracker), so
// the reported size does not follow changes to the struct.
constexpr int32_t kRecordBytes = 100;  // the record as counted in i32MemSize
// Compared with whole-number means by a strict "greater than": an average of 34.9 is cut to 34 and
// counts as too dark, 35 passes.
constexpr uint32_t kMinMeanBrightness = 34;

// The frame is 16:9 to one decimal of both ratios.
bool is_16_9(int32_t W, int32_t H) { return ((10 * W) / 16 + 4) / 10 == ((10 * H) / 9 + 4) / 10; }

// Full-height band of width band centred on the frame, edges on multiples of 4.
QimrRect centred_band(int32_t W, int32_t H, int32_t band) {
    // Both edges round down, so an odd frame loses columns on the right: W = 1283 with a
    // full-width band gives 0 to 1280. For 1280x720 and a band of 960 the result is columns 160 to
    // 1120.
    return QimrRect{std::max(W / 2 - band / 2, 0) & ~3, 0, std::min(W / 2 + band / 2, W) & ~3, H & ~1};
}

// Derives both compare regions and both search ranges from frame size and direction alone,
// overwriting whatever was there. Callers check the direction with known_direction, because any
// other value would silently get the layout for an unknown one.
void set_regions(BMTracker* t) {
    const int32_t W = t->i32Width, H = t->i32Height;
    // W/16 and H/9 are compared as rounded whole numbers, so near sizes pass too: 854x480 gives 53
    // on both sides and counts as wide.
    const bool wide = is_16_9(W, H);
    switch (t->i32Direction) {
        case 0:
        case 1: {
            t->rcHoriCompare = centred_band(W, H, wide ? 3 * W / 4 : W);
            // Below 804 columns the strip has a fixed 200, capped at the frame; above, a quarter
            // of the width. The two meet at the switch (804 / 4 = 201). At 1280 the half is 160,
            // so the strip runs from 480 to 800.
            const int32_t half = std::min(W < 804 ? 200 : W / 4, W) / 2;
            const int32_t v = (3 * H / 4) / 2;
            t->rcVertCompare = QimrRect{std::max(W / 2 - half, 0) & ~3, std::max(H / 2 - v, 0),
                                        std::min(W / 2 + half, W) & ~3, std::min(H / 2 + v, H)};
            // The sweep axis gets the long range and the cross axis only a small one: 160 and 40
            // px at 1280x720.
            t->i32MaxOffsetX = W / 8;
            t->i32MaxOffsetY = H / 18;
            break;
        }
        case 2:
        case 3: {
            // This region is centred on two thirds of the width, not on the middle. At 1280x720 c
            // is 853 and half is 426, giving columns 424 to 1276; at 640x480 the right side is
            // clamped and it covers 104 to 640.
            const int32_t c = 2 * W / 3;
            const int32_t half = (wide ? c : W) / 2;
            t->rcVertCompare = QimrRect{std::max(c - half, 0) & ~3, 0, std::min(c + half, W) & ~3, H & ~1};
            const int32_t hw = (wide ? c : 3 * W / 4) / 2;
            // Same scheme as the strip width of a horizontal sweep, applied to rows: 720 gives a
            // half of 90, so rows 270 to 450.
            const int32_t hh = std::min(H < 604 ? 150 : H / 4, H) / 2;
            t->rcHoriCompare = QimrRect{std::max(W / 2 - hw, 0) & ~3, std::max(H / 2 - hh, 0),
                                        std::min(W / 2 + hw, W) & ~3, std::min(H / 2 + hh, H)};
            t->i32MaxOffsetX = W / 24;
            t->i32MaxOffsetY = H / 8;
            break;
        }
        default: {  // -1: direction not known yet
            // Small frames use their full width to keep enough columns to match. Otherwise the
            // band is about as wide as the frame is high: 720 columns for 1280x720, 480 for
            // 640x480. The product is 64-bit because large sides would overflow 32 bits.
            const int32_t band = int64_t(W) * H <= 204800 ? W : (wide ? 9 * W / 16 : 3 * W / 4);
            t->rcHoriCompare = centred_band(W, H, band);
            t->rcVertCompare = t->rcHoriCompare;
            t->i32MaxOffsetX = W / 8;
            t->i32MaxOffsetY = H / 8;
            break;
        }
    }
}

bool known_direction(int32_t d) { return d >= -1 && d <= 3; }

// Takes the pointers by address so that each is cleared after its release. The buffers may have
// been swapped between current and reference by then, which does not matter here since both of a
// pair are released.
void free_arrays(BMTracker* t) {
    uint32_t** arrays[] = {&t->pu32CurrHoriProject, &t->pu32PreHoriProject, &t->pu32CurrVertProject,
                           &t->pu32PreVertProject,  &t->pu32Buffer1,        &t->pu32Buffer2};
    for (uint32_t** a : arrays) {
        MMemFree(t->hMemMgr, *a);
        *a = nullptr;
    }
}

// Right and bottom edges are exclusive, so these are also the entry counts of the profiles
// projected from a region.
int32_t width_of(const QimrRect& r) { return r.right - r.left; }
int32_t height_of(const QimrRect& r) { return r.bottom - r.top; }

void write_out(float* out, float x, float y) {
    if (!out) return;
    out[0] = x;
    out[1] = y;
}

// Messages of one run kind: the three projections that can fail and the run's own line.
struct RunTexts {
    const char* first;    // first axis, current profile
    const char* second;   // second axis, current profile
    const char* refresh;  // second axis, new reference
    const char* run;
};

constexpr RunTexts kHorizontalTexts = {
    "MPL_ProjectSingle_Hori return error for horizontal tracking.\n",
    "MPL_ProjectSingle_Vert pu32CurrVertProject return error for horizontal tracking.\n",
    "MPL_ProjectSingle_Vert pu32PreVertProject return error for horizontal tracking.\n",
    "RunHorizontalTrack return error.\n"};
constexpr RunTexts kUnknownTexts = {
    "MPL_ProjectSingle_Hori return error for unknow tracking.\n",
    "MPL_ProjectSingle_Vert pu32CurrVertProject return error for unknow tracking.\n",
    // The reference refresh reports as horizontal tracking for this kind too.
    "MPL_ProjectSingle_Vert pu32PreVertProject return error for horizontal tracking.\n",
    "RunUnknowTrack return error.\n"};
constexpr RunTexts kVerticalTexts = {
    "MPL_ProjectSingle_Vert return error for vertical tracking.\n",
    "MPL_ProjectSingle_Hori pu32CurrHoriProject return error for vertical tracking.\n",
    "MPL_ProjectSingle_Hori pu32PreHoriProject return error for vertical tracking.\n",
    "RunVerticalTrack return error.\n"};

// Match of one axis: the refused match (too short or flat) leaves 0.
int32_t match_axis(BMTracker* t, uint32_t* ref, uint32_t* cur, int32_t length, int32_t range) {
    // Starting at 0 lines both profiles up from their first entries. The match code is dropped, so
    // a refused match looks like no movement. The matcher changes the brightness of ref in place
    // and restores it before returning, so ref must be writable.
    int32_t s = 0;
    BMCore_Match1DBufferAllocated(ref, cur, length, &s, range, t->pu32Buffer1, t->pu32Buffer2);
    return s;
}

// Along the width (or direction unknown): x from the column sums, then y from the row sums of
// the vertical region moved against the x shift.
int32_t run_horizontal(BMTracker* t, const QimrImage* img, int32_t update, int32_t* dx, int32_t* dy,
                       const RunTexts& texts) {
    // The sweep axis comes first because its shift is needed to place the region for the other
    // axis.
    int32_t code = int32_t(MPL_ProjectSingle_Hori(img, &t->rcHoriCompare, t->pu32CurrHoriProject));
    if (code != 0) {
        ZVT_LOGE("%s", texts.first);
        return code;
    }
    *dx = match_axis(t, t->pu32PreHoriProject, t->pu32CurrHoriProject, width_of(t->rcHoriCompare),
                     t->i32MaxOffsetX);
    t->i32OffsetX = *dx;
    // The current profile was taken over the unmoved region, so it can serve as the next reference
    // without a second projection. The old reference becomes the buffer the next frame overwrites.
    if (update) std::swap(t->pu32PreHoriProject, t->pu32CurrHoriProject);
    const QimrRect& v = t->rcVertCompare;
    // A shift s means that entry i of the reference appears at i - s now, so the region follows
    // the content by subtracting: columns 480 to 800 with dx = 100 become 380 to 700. Rows stay
    // put, which keeps this profile as long as the reference one.
    const QimrRect moved{std::max(v.left - *dx, 0), v.top, std::min(v.right - *dx, t->i32Width), v.bottom};
    code = int32_t(MPL_ProjectSingle_Vert(img, &moved, t->pu32CurrVertProject));
    if (code != 0) {
        ZVT_LOGE("%s", texts.second);
        return code;
    }
    *dy = match_axis(t, t->pu32PreVertProject, t->pu32CurrVertProject, height_of(moved), t->i32MaxOffsetY);
    t->i32OffsetY = *dy;
    if (update) {
        // No swap here: the current profile belongs to the moved region, while the next frame's
        // match expects a reference over the fixed one. It must come after the match, which still
        // reads the old reference.
        code = int32_t(MPL_ProjectSingle_Vert(img, &t->rcVertCompare, t->pu32PreVertProject));
        if (code != 0) {
            ZVT_LOGE("%s", texts.refresh);
            return code;
        }
    }
    return 0;
}

// Along the height: the same with the axes exchanged.
int32_t run_vertical(BMTracker* t, const QimrImage* img, int32_t update, int32_t* dx, int32_t* dy) {
    const RunTexts& texts = kVerticalTexts;
    int32_t code = int32_t(MPL_ProjectSingle_Vert(img, &t->rcVertCompare, t->pu32CurrVertProject));
    if (code != 0) {
        ZVT_LOGE("%s", texts.first);
        return code;
    }
    *dy = match_axis(t, t->pu32PreVertProject, t->pu32CurrVertProject, height_of(t->rcVertCompare),
                     t->i32MaxOffsetY);
    t->i32OffsetY = *dy;
    if (update) std::swap(t->pu32PreVertProject, t->pu32CurrVertProject);
    const QimrRect& h = t->rcHoriCompare;
    // Only the rows follow the content: 270 to 450 with dy = -30 become 300 to 480. The column
    // count, and so the profile length, is unchanged.
    const QimrRect moved{h.left, std::max(h.top - *dy, 0), h.right, std::min(h.bottom - *dy, t->i32Height)};
    code = int32_t(MPL_ProjectSingle_Hori(img, &moved, t->pu32CurrHoriProject));
    if (code != 0) {
        ZVT_LOGE("%s", texts.second);
        return code;
    }
    *dx = match_axis(t, t->pu32PreHoriProject, t->pu32CurrHoriProject, width_of(moved), t->i32MaxOffsetX);
    t->i32OffsetX = *dx;
    if (update) {
        // Projected again over the fixed region, for the same reason as the row profile in
        // run_horizontal.
        code = int32_t(MPL_ProjectSingle_Hori(img, &t->rcHoriCompare, t->pu32PreHoriProject));
        if (code != 0) {
            ZVT_LOGE("%s", texts.refresh);
            return code;
        }
    }
    return 0;
}

// Mean brightness of a region from its profile; 0 for an empty region.
uint64_t profile_mean(const uint32_t* profile, int32_t entries, const QimrRect& r) {
    // Entries are treated as sums across the region, so the divisor is the whole area and not the
    // entry count. An empty region yields 0, which BMTrack_Check reports as too dark.
    const int64_t area = int64_t(width_of(r)) * height_of(r);
    if (entries <= 0 || area <= 0) return 0;
    uint64_t sum = 0;
    for (int32_t i = 0; i < entries; ++i) sum += profile[i];
    return sum / uint64_t(area);
}

}  // namespace

extern "C" {

// On success the caller owns the handle and releases it with BMTrack_DestroyTracker; on failure
// everything allocated so far is released and the handle stays null. The memory manager is kept in
// the record for that later release.
int32_t BMTrack_CreateTracker(BMTracker** phTracker, int32_t width, int32_t height, int32_t direction,
                              MMemMgr hMemMgr) {
    if (!phTracker) return MERR_INVALID_PARAM;
    *phTracker = nullptr;
    // Sizes below 1 have no profile; sizes beyond this would overflow the byte counts.
    if (width < 1 || height < 1 || width > 0x0FFFFFFF / 8 || height > 0x0FFFFFFF / 8) return MERR_INVALID_PARAM;
    auto* t = static_cast<BMTracker*>(MMemAlloc(hMemMgr, sizeof(BMTracker)));
    if (!t) {
        ZVT_LOGE("Alloc memory error. \n");
        return MERR_NO_MEMORY;
    }
    // Clearing first leaves null in the arrays not yet allocated, so free_arrays never sees stray
    // pointers when a later allocation fails.
    MMemSet(t, 0, sizeof(BMTracker));
    t->hMemMgr = hMemMgr;
    t->i32Direction = direction;
    t->i32Width = width;
    t->i32Height = height;
    t->i32MemSize = kRecordBytes;
    t->bFirstFrame = 1;
    // Both axes share the two work buffers. The matcher's three-level pyramid stores n/2 + n/4
    // entries per profile, 960 for n = 1280, so the longer side is enough.
    const int32_t longest = std::max(width, height);
    struct Want {
        uint32_t** array;
        int32_t entries;
    } const wants[] = {{&t->pu32CurrHoriProject, width}, {&t->pu32PreHoriProject, width},
                       {&t->pu32CurrVertProject, height}, {&t->pu32PreVertProject, height},
                       {&t->pu32Buffer1, longest},       {&t->pu32Buffer2, longest}};
    // Arrays are sized for the full frame, not for the present regions, so a reset to another
    // direction needs no new memory.
    for (const Want& w : wants) {
        const uint32_t bytes = uint32_t(w.entries) * 4u;
        *w.array = static_cast<uint32_t*>(MMemAlloc(hMemMgr, bytes));
        if (!*w.array) {
            ZVT_LOGE("Alloc memory error. \n");
            free_arrays(t);
            MMemFree(hMemMgr, t);
            return MERR_NO_MEMORY;
        }
        MMemSet(*w.array, 0, bytes);
        // The size limit keeps one array at or below 134217724 bytes, so the total of all six fits
        // in 32 bits.
        t->i32MemSize += int32_t(bytes);
    }
    if (!known_direction(direction)) {
        ZVT_LOGE("Direction is error !\n");
        free_arrays(t);
        MMemFree(hMemMgr, t);
        return MERR_INVALID_PARAM;
    }
    set_regions(t);
    *phTracker = t;
    return MERR_NONE;
}

// Reuses the arrays, hence the demand for an unchanged frame size. The next run takes its frame as
// the new reference.
int32_t BMTrack_ResetTracker(BMTracker* tracker, int32_t width, int32_t height, int32_t direction) {
    if (!tracker) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (width != tracker->i32Width || height != tracker->i32Height) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    tracker->bFirstFrame = 1;
    tracker->i32Direction = direction;
    if (!known_direction(direction)) {
        ZVT_LOGE("Direction is error !\n");
        return MERR_INVALID_PARAM;
    }
    set_regions(tracker);
    return MERR_NONE;
}

// Call it after a create or reset, since both recompute the ranges. A range above half a profile's
// length makes the match refuse and that axis read 0: for 960 columns, from 481 on.
int32_t BMTrack_SetMaxOffet(BMTracker* tracker, int32_t maxOffsetX, int32_t maxOffsetY) {
    if (!tracker) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    tracker->i32MaxOffsetX = maxOffsetX;
    tracker->i32MaxOffsetY = maxOffsetY;
    return MERR_NONE;
}

// Shifts are measured against the reference, not the previous frame: with bUpdateReference at 0, a
// steady 5 px per frame reads 5, 10, 15 until the search range ends. `out` may be null, otherwise
// it takes two floats.
int32_t BMTrack_Run(BMTracker* tracker, QimrImage* pImage, float* out, int32_t bUpdateReference) {
    if (!tracker || !pImage) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (pImage->i32Width != tracker->i32Width || pImage->i32Height != tracker->i32Height) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    if (tracker->bFirstFrame) {
        // Both references are taken over the unmoved regions, and the flag is cleared only when
        // both succeed.
        int32_t code = int32_t(MPL_ProjectSingle_Hori(pImage, &tracker->rcHoriCompare, tracker->pu32PreHoriProject));
        if (code != 0) {
            ZVT_LOGE("MPL_ProjectSingle_Hori return error.\n");
        } else {
            code = int32_t(MPL_ProjectSingle_Vert(pImage, &tracker->rcVertCompare, tracker->pu32PreVertProject));
            if (code != 0) ZVT_LOGE("MPL_ProjectSingle_Vert return error.\n");
        }
        write_out(out, 0.0f, 0.0f);
        if (code != 0) {
            // The flag stays set: the next frame tries again to become the reference.
            ZVT_LOGE("PreparePreProject return error.\n");
            return code;
        }
        tracker->bFirstFrame = 0;
        return MERR_NONE;
    }
    int32_t dx = 0, dy = 0, code = 0;
    const char* run_text = nullptr;
    switch (tracker->i32Direction) {
        case 0:
        case 1:
            code = run_horizontal(tracker, pImage, bUpdateReference, &dx, &dy, kHorizontalTexts);
            run_text = kHorizontalTexts.run;
            break;
        case -1:
            code = run_horizontal(tracker, pImage, bUpdateReference, &dx, &dy, kUnknownTexts);
            run_text = kUnknownTexts.run;
            break;
        case 2:
        case 3:
            code = run_vertical(tracker, pImage, bUpdateReference, &dx, &dy);
            run_text = kVerticalTexts.run;
            break;
        // Reached when a reset stored an unknown direction: frames after the first report no
        // movement and no error.
        default:
            write_out(out, 0.0f, 0.0f);
            return MERR_NONE;
    }
    if (code != 0) {
        ZVT_LOGE("%s", run_text);
        write_out(out, 0.0f, 0.0f);
        return code;
    }
    // Only the output flips y; i32OffsetY keeps the matcher's sign. A match of dx = 8, dy = -3
    // gives 8 and 3.
    write_out(out, float(dx), float(-dy));
    return MERR_NONE;
}

// Judges the reference profiles, not the latest frame, and needs both regions bright enough.
// Returns 0 for bright, 1 for dark; before the first run the cleared arrays count as dark.
int32_t BMTrack_Check(BMTracker* tracker) {
    if (!tracker || !tracker->pu32PreHoriProject || !tracker->pu32PreVertProject) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const uint64_t hori = profile_mean(tracker->pu32PreHoriProject, width_of(tracker->rcHoriCompare),
                                       tracker->rcHoriCompare);
    const uint64_t vert = profile_mean(tracker->pu32PreVertProject, height_of(tracker->rcVertCompare),
                                       tracker->rcVertCompare);
    if (hori > kMinMeanBrightness && vert > kMinMeanBrightness) return 0;
    ZVT_LOGE("Too black scene !\n");
    return 1;
}

int32_t BMTrack_DestroyTracker(BMTracker** phTracker) {
    if (!phTracker || !*phTracker) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    BMTracker* t = *phTracker;
    // Read before the record is released, because the record holds it. The arrays go first for the
    // same reason: their pointers live in the record.
    const MMemMgr mem = t->hMemMgr;
    free_arrays(t);
    MMemFree(mem, t);
    *phTracker = nullptr;
    return MERR_NONE;
}

}  // extern "C"
