// The face engine's version record and the map from internal view codes to orientation codes.
#include "face/detect/face_engine_records.h"

extern "C" {

// Holds the version constant and translates an internal view code into an orientation constant
// through a linear table search.
const HVX_Version pfqzFD_Version = {3, 0, 0, 77, "Velkor_FaceDetection_3.0.0.77", "08/12/2014",
                                    "Copyright (c) Velkor. All rights reserved."};

// Codes 16, 32, 48 and 64 are not in the table; the grouping code turns 16 * r into 16 * r - 1
// first, so 16 becomes 15 and gives HVX_ORIENT_0.
ZVT_API int32_t HVX_OrientFromViewCode(int32_t i32ViewCode) {
    struct Entry {
        int32_t orient;
        int32_t codes[3];
    };
    static const Entry kTable[] = {
        {HVX_ORIENT_0, {15, 17, 18}},    {HVX_ORIENT_90, {31, 33, 34}},   {HVX_ORIENT_270, {47, 49, 50}},
        {HVX_ORIENT_180, {63, 65, 66}},  {HVX_ORIENT_30, {19, 21, 24}},   {HVX_ORIENT_60, {36, 38, 39}},
        {HVX_ORIENT_120, {35, 37, 40}},  {HVX_ORIENT_150, {68, 70, 71}},  {HVX_ORIENT_210, {67, 69, 72}},
        {HVX_ORIENT_240, {52, 54, 55}},  {HVX_ORIENT_300, {51, 53, 56}},  {HVX_ORIENT_330, {20, 22, 23}},
    };
    for (const Entry& e : kTable)
        for (int32_t c : e.codes)
            if (c == i32ViewCode) return e.orient;
    return HVX_ORIENT_UNKNOWN;
}

}  // extern "C"
