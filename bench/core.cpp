// Throughput of the engine core's hot helpers: MD5 over request-sized and bulk input, array
// growth by single adds (the automatic step), string building, and loads of large curve and path
// files.

#include "engine/core/Array.h"
#include "engine/core/Checksum.h"
#include "engine/core/Graph.h"
#include "engine/core/Md5.h"
#include "engine/core/Path3D.h"
#include "engine/core/Str.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Hashes the same buffer again each iteration and reports bytes per second, which makes the
// 64-byte, 256-byte and 1 MiB runs comparable: the small ones show the fixed cost of a call, the
// large one the bulk rate.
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

// A new array each iteration makes every run grow from empty; reusing one would measure adds into
// storage that is already large enough. Freeing the array is timed as well.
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

// Each add also builds and destroys a temporary string, so the time per item holds string
// construction and copying besides the growth of the array.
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
    // The appended string is built once outside the loop; the timed part is the empty start, the
    // appends and the release of the result.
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
        // The two question marks line up with "01" and the star with "ai", so this pattern
        // exercises both wildcards, while the one above starts with a star.
        bool b = matcher.WildcardMatch("track??_*.dat", "track01_ai.dat");
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_WildcardMatch);

// A file in the temporary folder, removed when the benchmark ends.
class ScratchFile
{
public:
    // The process id in the name keeps two runs at the same time from sharing a file. A failed
    // open is not reported here; the benchmark notices it when its load fails.
    ScratchFile(const char* stem, const std::vector<uint8_t>& bytes)
        : m_path((std::filesystem::temp_directory_path() /
                  (std::string(stem) + "-" + std::to_string(getpid()))).string())
    {
        FILE* f = std::fopen(m_path.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    ~ScratchFile() { std::remove(m_path.c_str()); }
    // A copy would hold the same path, and whichever object went first would remove the file under
    // the other.
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const char* Path() const { return m_path.c_str(); }

private:
    std::string m_path;
};

// Appends the raw bytes in the machine's own byte order with no padding between values, so the
// calls alone decide the file's layout.
void Put(std::vector<uint8_t>& out, const void* value, size_t size)
{
    const uint8_t* b = static_cast<const uint8_t*>(value);
    out.insert(out.end(), b, b + size);
}

// A version-2 torque curve of range(0) points, with its checksum.
void BM_GraphLoad(benchmark::State& state)
{
    // The file holds 4 bytes of version, 4 of count, 8 per point and 4 of checksum: 8,000,012
    // bytes for 1,000,000 points.
    const int32_t count = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> bytes;
    const int32_t version = 2;
    Put(bytes, &version, 4);
    Put(bytes, &count, 4);
    for (int32_t i = 0; i < count; ++i) {
        const float x = static_cast<float>(i);
        // The heights repeat from 100 to 1096, while x rises by 1 at each point and so stays in
        // order.
        const float y = 100.0f + static_cast<float>(i % 997);
        Put(bytes, &x, 4);
        Put(bytes, &y, 4);
    }
    // The sum covers everything before it, header included, so it has to be computed before it is
    // appended itself.
    const uint32_t sum = ComputeChecksum(bytes.data(), bytes.size());
    Put(bytes, &sum, 4);
    const ScratchFile file("velkaro-bench-curve", bytes);
    for (auto _ : state) {
        CGraph graph;
        // Success takes more than a true return: the count must match, and a freshly loaded curve
        // must not be marked as modified.
        if (!graph.Load(file.Path()) || graph.GetPointCount() != count || graph.IsModified())
            state.SkipWithError("the curve did not load whole");
        benchmark::DoNotOptimize(graph.GetPointCount());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_GraphLoad)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One ".pth" record of range(0) keys along a winding line, read as the track's paths are: the
// largest a record may hold, and one beyond it, which is refused after its header.
void BM_PathLoad(benchmark::State& state)
{
    const int32_t count = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> bytes;
    const int32_t version = 1;
    const int32_t dimension = 3;
    char name[260] = {};
    std::strcpy(name, "racingline");
    Put(bytes, &version, 4);
    // The whole 260-byte array is written, zeros after the name included, because the field has a
    // fixed width. The header comes to 4 + 260 + 4 + 4 = 272 bytes.
    Put(bytes, name, sizeof name);
    Put(bytes, &dimension, 4);
    Put(bytes, &count, 4);
    for (int32_t i = 0; i < count; ++i) {
        // Key 3, for example, is (6, 3, 10), since 3 * 13 = 39 and 39 % 29 = 10. Neighbouring keys
        // are at least 2 apart in x, so no segment has zero length.
        const float key[3] = {static_cast<float>(i) * 2.0f, static_cast<float>(i % 7), static_cast<float>((i * 13) % 29)};
        Put(bytes, key, sizeof key);
    }
    const ScratchFile file("velkaro-bench-path", bytes);
    for (auto _ : state) {
        FILE* f = std::fopen(file.Path(), "rb");
        C3DPath path;
        // Decides which result is the right one: up to kMaxKeys the load must succeed with all the
        // keys, and above it the load must fail and leave the curve empty.
        const bool fits = count <= C3DPath::kMaxKeys;
        if (!f || path.Load(f) != fits || path.GetCurve().GetCount() != (fits ? count : 0))
            state.SkipWithError(fits ? "the path did not load whole" : "the oversized path was not refused");
        // A failed open also gets this far, since the error above does not leave the loop body,
        // and fclose must not be given null.
        if (f)
            std::fclose(f);
        benchmark::DoNotOptimize(path.GetLength());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_PathLoad)->Arg(C3DPath::kMaxKeys)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
