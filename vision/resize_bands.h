// Band tasks of the multi-threaded resize: each takes a McvSliceArg*, brings its own scratch from
// the C heap, runs its band resizer and leaves the result in the record. Not exported.
#ifndef ZVT_VISION_RESIZE_BANDS_H
#define ZVT_VISION_RESIZE_BANDS_H

#include "zvt_vision.h"

void mcvResizeNV21BilinearTask(void* arg);
void mcvResizeNV21NearestTask(void* arg);
void mcvResizeSingleComponentBilinearTask(void* arg);

#endif
