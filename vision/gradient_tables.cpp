// The two q20 tables are generated rather than stored: 384 KiB of constants built in a few
// milliseconds on first use (thread-safe through the function-local static).
#include "vision/gradient_tables.h"

#include <cmath>

#include "platform/fixed_point.h"

namespace {

constexpr double kQ20 = 1048576.0;

// Non-negative values only, so truncation after + 0.5 rounds halves up.
int32_t round_q20(double v) { return zvt::sat_i32(v * kQ20 + 0.5); }

struct GradientTables {
    int32_t atan[kAtanTableQ20Size];
    int32_t sqrt[kSqrtTableQ20Size];

    GradientTables() {
        for (int a = 0; a < 256; ++a)
            for (int b = 0; b < 256; ++b) atan[a * 256 + b] = round_q20(std::atan2(double(a), double(b)));
        for (int M = 0; M < 256; ++M)
            for (int m = 0; m <= M; ++m) sqrt[M * (M + 1) / 2 + m] = round_q20(std::sqrt(double(M * M + m * m)));
    }
};

const GradientTables& tables() {
    static const GradientTables t;
    return t;
}

}  // namespace

const int32_t* mcvAtanTableQ20() { return tables().atan; }
const int32_t* mcvSqrtTableQ20() { return tables().sqrt; }
