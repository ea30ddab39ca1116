/* A host program of the installed (or embedded) library: plain C, public headers only. */
#include <stdio.h>

#include "zvt_image.h"
#include "zvt_vision.h"

int main(void) {
    const uint8_t grey[3] = {77, 128, 128};
    QimrImage* image = MPL_CreateMatrix(QIMR_PAF_NV21, 64, 48, 64, 0, NULL);
    if (!image) {
        fprintf(stderr, "consumer: MPL_CreateMatrix failed\n");
        return 1;
    }
    int ok = MPL_InitializeColor(image, NULL, grey, NULL) == MERR_NONE &&
             image->ppu8Plane[0][47 * image->pi32Pitch[0] + 63] == 77 &&
             image->ppu8Plane[1][23 * image->pi32Pitch[1] + 63] == 128;
    ok = MPL_ReleaseMatrix(&image, NULL) == MERR_NONE && image == NULL && ok;
    /* The task pool brings the library's threads into the host's link. */
    McvParallelEngine* pool = mcvParallelInit(NULL, 2);
    ok = pool != NULL && ok;
    if (pool) mcvParallelUninit(pool);
    printf("consumer: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
