// Shared by the colour front ends and their row-band tasks: the converter table indexed by id, the
// band split, and a test hook. Not part of the library's interface.
#ifndef ZVT_VISION_COLOUR_DISPATCH_INTERNAL_H
#define ZVT_VISION_COLOUR_DISPATCH_INTERNAL_H

#include <cstdint>

#include "zvt_vision.h"

namespace zvt::colour {

inline constexpr int32_t kConverterCount = 32;
// Ids below this are the ones the single-call front end runs.
inline constexpr int32_t kDirectConverterCount = 28;
inline constexpr int32_t kMaxBands = 32;

using PlainConverter = int32_t (*)(const QimrImage*, QimrImage*);
using AlphaConverter = int32_t (*)(const QimrImage*, QimrImage*, uint8_t);

struct ConverterInfo {
    uint32_t srcFormat;
    uint32_t dstFormat;
    PlainConverter plain;  // exactly one of plain and alpha is set
    AlphaConverter alpha;
    McvTaskFunc task;
    bool sizeFromSource;  // the source gives the conversion's width and height, else the destination
    bool min3;            // destination width and height and source height must exceed 2
    int8_t idleBelow;     // without min3: a conversion height below this returns 0 untouched
    // Bit k set: plane k's rows are pitch bytes apart for the converter; clear: packed rows.
    uint8_t srcPitched;
    uint8_t dstPitched;
};

// The entry of an id from 0 to kConverterCount - 1.
const ConverterInfo& converter_info(int32_t id);

struct Band {
    int32_t start;
    int32_t end;
};

// Splits h rows into n bands of whole row pairs as evenly as the pairs allow, the last band
// taking an odd last row; every band starts at an even row and some may be empty. When a
// non-empty band would hold fewer than minRows rows, fewer bands are used so that each holds at
// least minRows (one band over everything when h itself is that short). Returns the band count.
int32_t split_bands(int32_t h, int32_t n, int32_t minRows, Band out[kMaxBands]);

// Runs the converter of `id` on the rows of one band record and stores its result there.
void run_band(int32_t id, McvSliceArg* band);

// Replaces the allocation of the multi-threaded front end's handle; null restores the default.
void set_handle_allocator(void* (*alloc)(uint32_t size));

}  // namespace zvt::colour

#endif
