// Stitch-side diagnostics: the message at info priority under "YRN_", then the line that names the
// source line and the module's source path.
#ifndef ZVT_STITCHENGINE_ZVT_STITCH_LOG_H
#define ZVT_STITCHENGINE_ZVT_STITCH_LOG_H

#include "platform/zvt_log.h"

#define YRN_LOG_AT(module, ...)                                   \
    do {                                                          \
        YRN_LOGI(__VA_ARGS__);                                    \
        YRN_LOGI("--- line %d in %s", __LINE__, (module));        \
    } while (0)

#endif
