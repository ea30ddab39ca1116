// Records every pair match the engine runs (the real match, called through the link-time wrap), so a
// sweep test can look at each pair's point lists afterwards. Include from one file of a *_matchfake
// test only: it defines the wrapper.
#ifndef ZVT_TESTS_RECORDED_PAIR_MATCHES_H
#define ZVT_TESTS_RECORDED_PAIR_MATCHES_H

#include <vector>

#include "StitchEngine/ZVT/engine_sweep.h"

namespace zvt_test {

struct RecordedPairMatch {
    int32_t A, B, found;
    MatchPointList list, fg;
};

inline std::vector<RecordedPairMatch> g_pairMatches;

}  // namespace zvt_test

extern "C" int32_t __real_YRN_RMMOneRobustMatchRun_GlobalAlign(DRML_Context*, int32_t, int32_t, int32_t,
                                                               MatchPointList*, MatchPointList*, MTMMatrix3*, double*,
                                                               int32_t*);

extern "C" int32_t __wrap_YRN_RMMOneRobustMatchRun_GlobalAlign(DRML_Context* ctx, int32_t A, int32_t B, int32_t dir,
                                                               MatchPointList* list, MatchPointList* fg,
                                                               MTMMatrix3* rotation, double* value, int32_t* found) {
    const int32_t rc = __real_YRN_RMMOneRobustMatchRun_GlobalAlign(ctx, A, B, dir, list, fg, rotation, value, found);
    zvt_test::RecordedPairMatch r{A, B, *found, *list, {}};
    if (fg) r.fg = *fg;
    zvt_test::g_pairMatches.push_back(r);
    return rc;
}

#endif
