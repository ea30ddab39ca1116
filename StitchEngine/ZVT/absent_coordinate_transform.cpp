// Absent stage: coordinate transform. Levels nothing; the rotations stay as aligned.
#include "StitchEngine/ZVT/pending_coordinate_transform.h"

extern "C" int32_t YRN_CTMCoordinateTransformRun(DRML_Context*) { return MERR_NONE; }
