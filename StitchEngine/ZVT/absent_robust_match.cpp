// Absent stage: pairwise match of two captures. Finds nothing (found 0, empty lists).
#include "StitchEngine/ZVT/pending_robust_match.h"

extern "C" int32_t YRN_RMMOneRobustMatchRun_GlobalAlign(DRML_Context* /*ctx*/, int32_t /*A*/, int32_t /*B*/,
                                                        int32_t /*dir*/, MatchPointList* list,
                                                        MatchPointList* foreground, MTMMatrix3* /*rotation*/,
                                                        double* /*matchValue*/, int32_t* found) {
    if (found) *found = 0;
    if (list) list->i32Count = 0;
    if (foreground) foreground->i32Count = 0;
    return 0;
}
