// Colour conversion front ends: the id of a pair of format codes, the single-call dispatcher, and
// the multi-threaded front end that cuts one conversion into row bands on a task pool of its own.
#include <cstdint>
#include <cstdio>

#include "vision/colour_dispatch_internal.h"

namespace zvt::colour {
namespace {

void* default_alloc(uint32_t size) { return MMemAlloc(nullptr, size); }
void* (*g_handleAlloc)(uint32_t) = default_alloc;

void print_line(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

void split_evenly(int32_t h, int32_t n, Band out[kMaxBands]) {
    int32_t pairs = h / 2, start = 0;
    for (int32_t k = 0; k + 1 < n; ++k) {
        const int32_t take = pairs / (n - k);
        out[k] = {start, start + 2 * take};
        start += 2 * take;
        pairs -= take;
    }
    out[n - 1] = {start, h};
}

// The whole-image checks of the converter, made before any band is queued, so that a refused
// conversion writes nothing and answers what one direct call would. The bands then only meet
// checks that every band passes or fails alike.
int32_t precheck(const ConverterInfo& c, const QimrImage* src, const QimrImage* dst) {
    const QimrImage* conv = c.sizeFromSource ? src : dst;
    const QimrImage* other = c.sizeFromSource ? dst : src;
    if (c.min3) {
        if (dst->i32Width <= 2 || dst->i32Height <= 2 || src->i32Height <= 2) return MCV_ERR_PARAM;
    } else if (conv->i32Height < c.idleBelow) {
        return MCV_OK;
    }
    if (other->i32Width < conv->i32Width || other->i32Height < conv->i32Height) return MCV_ERR_PARAM;
    return MCV_OK;
}

}  // namespace

int32_t split_bands(int32_t h, int32_t n, int32_t minRows, Band out[kMaxBands]) {
    if (n < 1) n = 1;
    if (n > kMaxBands) n = kMaxBands;
    if (h < 0) h = 0;
    split_evenly(h, n, out);
    bool shortBand = false;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t rows = out[k].end - out[k].start;
        if (rows > 0 && rows < minRows) shortBand = true;
    }
    if (!shortBand) return n;
    // Bands take floor or ceil of the remaining pairs over the remaining bands, so with at most
    // pairs / minPairs bands none falls below minPairs pairs.
    const int32_t minPairs = (minRows + 1) / 2;
    int32_t fewer = (h / 2) / minPairs;
    if (fewer < 1) fewer = 1;
    if (fewer > n) fewer = n;
    split_evenly(h, fewer, out);
    return fewer;
}

void set_handle_allocator(void* (*alloc)(uint32_t size)) { g_handleAlloc = alloc ? alloc : default_alloc; }

}  // namespace zvt::colour

using zvt::colour::converter_info;
using zvt::colour::ConverterInfo;

int32_t mcvColorCvtFunc(const QimrImage* pSrc, const QimrImage* pDst) {
    if (!pSrc || !pDst) return -1;
    for (int32_t id = 0; id < zvt::colour::kConverterCount; ++id) {
        const ConverterInfo& c = converter_info(id);
        if (c.srcFormat == pSrc->u32PixelFormat && c.dstFormat == pDst->u32PixelFormat) return id;
    }
    return -1;
}

int32_t mcvColorCvt(const QimrImage* pSrc, QimrImage* pDst, uint8_t u8Alpha) {
    if (!pSrc || !pDst) return MCV_ERR_NULL;
    if (pDst->i32Width <= 2 || pDst->i32Height <= 2 || pSrc->i32Height <= 2) return MCV_ERR_PARAM;
    const int32_t id = mcvColorCvtFunc(pSrc, pDst);
    if (id < 0 || id >= zvt::colour::kDirectConverterCount) return MCV_ERR_PARAM;
    const ConverterInfo& c = converter_info(id);
    return c.alpha ? c.alpha(pSrc, pDst, u8Alpha) : c.plain(pSrc, pDst);
}

McvColorCvtMTHandle* mcvColorCvtInit_MultiThreads(void) {
    McvParallelEngine* engine = mcvParallelInit(nullptr, 4);
    if (!engine) {
        zvt::colour::print_line("[ERROR] Parallel engine init failed!!\n");
        return nullptr;
    }
    mcvTryFireCpu(engine);
    auto* h = static_cast<McvColorCvtMTHandle*>(zvt::colour::g_handleAlloc(sizeof(McvColorCvtMTHandle)));
    if (!h) {
        zvt::colour::print_line("[ERROR] mcvColorCvt init failed!!\n");
        // Leave nothing behind: the cores as they were and no pool.
        mcvTryRestoreCpu(engine);
        mcvParallelUninit(engine);
        return nullptr;
    }
    h->engine = engine;
    h->initialised = 1;
    h->sliceCount = int32_t(4 * mcvParallelEngineCores(engine));
    for (int32_t id = 0; id < zvt::colour::kConverterCount; ++id) h->taskFuncs[id] = converter_info(id).task;
    return h;
}

int32_t mcvColorCvtProcess_MultiThreads(McvColorCvtMTHandle* h, const QimrImage* pSrc, QimrImage* pDst,
                                        const uint8_t* pu8Alpha) {
    using namespace zvt::colour;
    if (!pSrc || !pDst || !h) return MCV_ERR_NULL;
    const int32_t id = mcvColorCvtFunc(pSrc, pDst);
    if (id < 0) {
        std::printf("[ERROR] mcvColorCvtForBigImageProcess error funcID!! %d\n", id);
        std::fflush(stdout);
        return MCV_ERR_PARAM;
    }
    const ConverterInfo& c = converter_info(id);
    if (int32_t rc = precheck(c, pSrc, pDst)) return rc;
    const QimrImage* conv = c.sizeFromSource ? pSrc : pDst;
    if (conv->i32Height < (c.min3 ? 3 : c.idleBelow)) return MCV_OK;
    if (c.alpha && !pu8Alpha) return MCV_ERR_NULL;

    Band bands[kMaxBands];
    const int32_t n = split_bands(conv->i32Height, h->sliceCount, c.min3 ? 3 : 1, bands);
    McvSliceArg args[kMaxBands];
    int32_t ids[kMaxBands];
    const McvTaskFunc fn = h->taskFuncs[id];
    for (int32_t k = 0; k < n; ++k) {
        args[k] = {pSrc, pDst, bands[k].start, bands[k].end, pu8Alpha, MCV_OK};
        ids[k] = -1;
        if (bands[k].end == bands[k].start) continue;  // nothing to convert
        ids[k] = mcvAddTask(h->engine, fn, &args[k]);
        // A band the pool does not take is converted here rather than waited for in vain.
        if (ids[k] < 0) fn(&args[k]);
    }
    int32_t result = MCV_OK;
    for (int32_t k = 0; k < n; ++k) {
        if (ids[k] >= 0) mcvWaitTask(h->engine, ids[k]);
        if (result == MCV_OK) result = args[k].result;
    }
    return result;
}

int32_t mcvColorCvtUnInit_MultiThreads(McvColorCvtMTHandle* h) {
    if (!h) return MCV_ERR_NULL;
    if (h->initialised) {
        mcvTryRestoreCpu(h->engine);
        if (mcvParallelUninit(h->engine) != 0) {
            zvt::colour::print_line("[ERROR] Parallel engine UnInit failed!!\n");
            return MCV_ERR_ENGINE_UNINIT;
        }
    }
    MMemFree(nullptr, h);
    return MCV_OK;
}

void mcvColorCvtProcess(void) {}
