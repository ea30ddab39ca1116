// Opening and closing a capture session with the real engines; the gyroscope poll's round trip
// beside a condition-variable ping-pong; how much of each planned slice a fresh session uses.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_session.h"
#include "engine/session_plan.h"
#include "zvt_engine.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

using zvt_bench::session_param;

int32_t memory_size(int32_t w, int32_t h) {
    int32_t memory = 0;
    QRB_UserConfig(w, h, 60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, LUMIDOR_ANGLE_WIDTH, 0, 29, 0, nullptr, nullptr, nullptr,
                   &memory);
    return memory;
}

// Arguments: width, height.
void BM_InitUninit(benchmark::State& state) {
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const int32_t size = memory_size(w, h);
    std::vector<uint64_t> storage((size_t(size) + 7) / 8);
    QRBInitParam p = session_param(reinterpret_cast<uint8_t*>(storage.data()), size, w, h);
    for (auto _ : state) {
        QRBHandle e = nullptr;
        if (QRB_Init(&p, &e) != MERR_NONE) {
            state.SkipWithError("QRB_Init failed");
            return;
        }
        QRB_Uninit(&e);
    }
}
BENCHMARK(BM_InitUninit)->Args({1280, 720})->Args({640, 480})->Unit(benchmark::kMillisecond)->UseRealTime();

// One poll of the gyroscope thread with state.range(0) events waiting (none: the poll waits out
// the 10 ms time-out).
void BM_GyroPollRoundTrip(benchmark::State& state) {
    ZVTSensorFeed_Reset();
    SensorState st{1, SENSOR_STATE_UNKNOWN, 0, 1.0f};
    NDKSensor reader;
    std::memset(&reader, 0, sizeof reader);
    reader.i32Period = 10;
    reader.pState = &st;
    run_thread_sensor(&reader, GYRO_CMD_START);
    if (ZVTSensorFeed_WaitQueue(5000) != 1) {
        state.SkipWithError("no sensor queue");
        run_thread_sensor(&reader, GYRO_CMD_STOP);
        return;
    }
    const int events = int(state.range(0));
    int64_t stamp = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < events; ++i) {
            stamp += 10000000;
            ZVTSensorFeed_Push(ZVT_SENSOR_GYROSCOPE, stamp, 0.1f, 0.0f, 0.0f);
        }
        state.ResumeTiming();
        run_thread_sensor(&reader, GYRO_CMD_POLL);
    }
    run_thread_sensor(&reader, GYRO_CMD_STOP);
    ZVTSensorFeed_Reset();
}
BENCHMARK(BM_GyroPollRoundTrip)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same rendezvous with a plain condition variable: post a command, wait for the answer.
void BM_CondVarPingPong(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;  // 0 idle, 1 asked, 2 answered
    bool stop = false;
    std::thread peer([&] {
        std::unique_lock<std::mutex> l(m);
        for (;;) {
            cv.wait(l, [&] { return turn == 1 || stop; });
            if (stop) return;
            turn = 2;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> l(m);
        turn = 1;
        cv.notify_all();
        cv.wait(l, [&] { return turn == 2; });
        turn = 0;
    }
    {
        std::lock_guard<std::mutex> l(m);
        stop = true;
    }
    cv.notify_all();
    peer.join();
}
BENCHMARK(BM_CondVarPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Bytes a fresh session takes from each slice, against the planned slice (counters, in per cent:
// lumidor, track, stitch, face, engine). The iteration itself is one Init and Uninit.
void BM_SliceUse(benchmark::State& state) {
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const int32_t size = memory_size(w, h);
    std::vector<uint64_t> storage((size_t(size) + 7) / 8);
    QRBInitParam p = session_param(reinterpret_cast<uint8_t*>(storage.data()), size, w, h);
    zvt::engine::TrackSize ts;
    zvt::engine::plan_track_size(w, h, &ts);
    zvt::engine::CapturePlanInput in{w, h, p.i32ResultLength, p.i32ThumbHeight, ts.width, ts.height, 0,
                                     p.u32SrcPixelFormat, size};
    zvt::engine::CapturePlan plan;
    if (zvt::engine::plan_capture(in, &plan) != MERR_NONE) {
        state.SkipWithError("no plan");
        return;
    }
    const double planned[5] = {double(plan.lumidorSize), double(plan.trackSize), double(plan.stitchSliceSize),
                               double(plan.faceSize), double(int64_t(size) - 0x600 - plan.sum())};
    double used[5] = {};
    for (auto _ : state) {
        QRBHandle e = nullptr;
        if (QRB_Init(&p, &e) != MERR_NONE) {
            state.SkipWithError("QRB_Init failed");
            return;
        }
        const MMemMgr mgrs[5] = {e->pLumidorParam->hLumidorBuffer, e->pTrackParam->hTrackBuffer,
                                 e->pStitchParam->hStitchBuffer, e->pFaceCheckParam->hFaceBuffer, e->hEngineBuffer};
        for (int i = 0; i < 5; ++i) used[i] = planned[i] - double(GetMaxAllocMemSize(mgrs[i]));
        QRB_Uninit(&e);
    }
    static const char* const kNames[5] = {"lumidor%", "track%", "stitch%", "face%", "engine%"};
    for (int i = 0; i < 5; ++i) state.counters[kNames[i]] = 100.0 * used[i] / planned[i];
}
BENCHMARK(BM_SliceUse)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
