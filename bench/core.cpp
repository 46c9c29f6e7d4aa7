// Throughput of the engine core's hot helpers: MD5 over request-sized and bulk input, array
// growth by single adds (the automatic step), and string building.

#include "engine/core/Array.h"
#include "engine/core/Md5.h"
#include "engine/core/Str.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_Md5(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    uint8_t digest[16];
    for (auto _ : state) {
        Md5Digest(data.data(), static_cast<int32_t>(data.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5)->Arg(64)->Arg(256)->Arg(1 << 20);

void BM_ArrayAddInts(benchmark::State& state)
{
    for (auto _ : state) {
        CArray<int32_t> array;
        for (int32_t i = 0; i < state.range(0); ++i)
            array.Add(i);
        benchmark::DoNotOptimize(array.GetData());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ArrayAddInts)->Arg(100)->Arg(10000)->Arg(1000000);

void BM_ArrayAddStrings(benchmark::State& state)
{
    for (auto _ : state) {
        CArray<VelkaroEngine::CStr> array;
        for (int32_t i = 0; i < state.range(0); ++i)
            array.Add(VelkaroEngine::CStr("section.key"));
        benchmark::DoNotOptimize(array.GetData());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ArrayAddStrings)->Arg(100)->Arg(10000);

void BM_StrAppendPerCharacter(benchmark::State& state)
{
    // Data-file strings are built one character at a time.
    const VelkaroEngine::CStr one("x");
    for (auto _ : state) {
        VelkaroEngine::CStr text("");
        for (int32_t i = 0; i < state.range(0); ++i)
            text.Append(one);
        benchmark::DoNotOptimize(text.GetRaw());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StrAppendPerCharacter)->Arg(16)->Arg(256);

void BM_WildcardMatch(benchmark::State& state)
{
    VelkaroEngine::CStr matcher;
    for (auto _ : state) {
        bool a = matcher.WildcardMatch("*.txt", "cars/hatchback/upgrades.txt");
        bool b = matcher.WildcardMatch("track??_*.dat", "track01_ai.dat");
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_WildcardMatch);

}  // namespace
