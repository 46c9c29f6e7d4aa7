// The level loader's mesh work on a track piece of 10,201 vertices and 20,000 triangles: reading
// the file, and the bounds, lighting, normal and tangent passes it runs once per mesh.

#include "engine/render/3DMesh.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The grid has 101 * 101 vertices, and their indices are 16-bit, so this may not go above 255: at
// 256 the 257 * 257 vertices would no longer fit.
constexpr int kGrid = 100;  // quads along each side
// Should divide the triangle count evenly, as 20,000 / 8 = 2,500 does; with a remainder, the last
// triangles would belong to no subset.
constexpr int kSubsets = 8;

// Takes 12 + 12 + 4 + 8 = 36 bytes with no padding. The stride of 36 in MakeMesh and
// WritePieceFile is written out as a number, so it must change together with this struct.
struct LitVertex {
    float    p[3];
    float    n[3];
    uint32_t colour;
    float    uv[2];
};

struct Piece {
    std::vector<LitVertex> vertices;
    std::vector<uint16_t>  indices;
};

// Built on the first call and shared by reference afterwards, so the file and the meshes made in
// memory hold the same geometry.
const Piece& TrackPiece()
{
    static Piece piece = [] {
        Piece out;
        for (int z = 0; z <= kGrid; ++z)
            for (int x = 0; x <= kGrid; ++x) {
                // Two waves of height up to 0.3 make the surface uneven, while the stored normals
                // all point straight up; recomputing the normals therefore gives different ones.
                const float h = 0.3f * std::sin(static_cast<float>(x) * 0.2f) * std::cos(static_cast<float>(z) * 0.15f);
                out.vertices.push_back({{static_cast<float>(x), h, static_cast<float>(z)}, {0, 1, 0}, 0xFF808080u,
                                        {static_cast<float>(x) * 0.1f, static_cast<float>(z) * 0.1f}});
            }
        for (int z = 0; z < kGrid; ++z)
            for (int x = 0; x < kGrid; ++x) {
                // Vertices lie row by row, 101 to a row. For z = 1 and x = 2, a is 103 and b, one
                // row further, is 204, which gives the triangles 103, 204, 205 and 103, 205, 104.
                const uint16_t a = static_cast<uint16_t>(z * (kGrid + 1) + x);
                const uint16_t b = static_cast<uint16_t>(a + kGrid + 1);
                for (uint16_t i : {a, b, uint16_t(b + 1), a, uint16_t(b + 1), uint16_t(a + 1)})
                    out.indices.push_back(i);
            }
        return out;
    }();
    return piece;
}

// Cuts the index list into equal runs that all use the full vertex range. Subset 1 starts at index
// 1 * 2,500 * 3 = 7,500 and has 2,500 triangles: the start counts indices, the length triangles.
void AddSubsets(C3DMesh& mesh)
{
    const int32_t triangles = static_cast<int32_t>(TrackPiece().indices.size() / 3);
    const int32_t per = triangles / kSubsets;
    for (int s = 0; s < kSubsets; ++s)
        mesh.AddSubset("piece", 0, 0, static_cast<int32_t>(TrackPiece().vertices.size()), s * per * 3, per, nullptr);
}

void MakeMesh(C3DMesh& mesh)
{
    const Piece& piece = TrackPiece();
    mesh.CreateFromMemory(0x152, piece.vertices.data(), static_cast<int32_t>(piece.vertices.size()), 36,
                          piece.indices.data(), static_cast<int32_t>(piece.indices.size()));
    AddSubsets(mesh);
}

void Put(std::vector<uint8_t>& out, const void* p, size_t n)
{
    const size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, p, n);
}
void PutI32(std::vector<uint8_t>& out, int32_t v) { Put(out, &v, 4); }

// Writes the leading number and header, then three blocks, each with its id, its size in bytes and
// its body. The body is collected separately because its size has to stand in front of it. Returns
// the path, or an empty string on failure.
std::string WritePieceFile()
{
    const Piece& piece = TrackPiece();
    std::vector<uint8_t> file;
    PutI32(file, 9);
    const uint8_t header[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1};  // byte, sort, class, four flags
    Put(file, header, sizeof(header));
    // Three numbers and the vertices: 12 + 10,201 * 36 = 367,248 bytes.
    std::vector<uint8_t> body;
    PutI32(body, 0x152);
    PutI32(body, 36);
    PutI32(body, static_cast<int32_t>(piece.vertices.size()));
    Put(body, piece.vertices.data(), piece.vertices.size() * sizeof(LitVertex));
    PutI32(file, 1);
    PutI32(file, static_cast<int32_t>(body.size()));
    Put(file, body.data(), body.size());
    body.clear();
    PutI32(body, static_cast<int32_t>(piece.indices.size()));
    Put(body, piece.indices.data(), piece.indices.size() * 2);
    PutI32(file, 2);
    PutI32(file, static_cast<int32_t>(body.size()));
    Put(file, body.data(), body.size());
    body.clear();
    const int32_t triangles = static_cast<int32_t>(piece.indices.size() / 3);
    PutI32(body, kSubsets);
    for (int s = 0; s < kSubsets; ++s) {
        // The name takes all 64 bytes, zero-filled, and each subset record comes to 64 + 64 + 68 +
        // 4 + 4 + 24 + 4 = 232 bytes.
        char name[64] = "piece";
        Put(body, name, sizeof(name));
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Put(body, identity, sizeof(identity));
        // Only the first eight values are given; the language sets the other nine to zero.
        const float material[17] = {1, 1, 1, 1, 1, 1, 1, 1};
        Put(body, material, sizeof(material));
        PutI32(body, 1);
        PutI32(body, -1);
        const int32_t per = triangles / kSubsets;
        const int32_t fields[6] = {0, 0, 0, static_cast<int32_t>(piece.vertices.size()), s * per * 3, per};
        Put(body, fields, sizeof(fields));
        PutI32(body, 0);
    }
    PutI32(file, 3);
    PutI32(file, static_cast<int32_t>(body.size()));
    Put(file, body.data(), body.size());
    // An array and not a pointer to a literal, because mkstemp writes the unique ending into it.
    char path[] = "/tmp/velkaro-bench-mesh-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    // A short write counts as a failure too, so the benchmark does not go on to load a truncated
    // file.
    const bool ok = write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
    close(fd);
    return ok ? path : std::string();
}

void BM_MeshLoad(benchmark::State& state)
{
    const std::string path = WritePieceFile();
    if (path.empty()) {
        state.SkipWithError("cannot write the mesh file");
        return;
    }
    for (auto _ : state) {
        C3DMesh mesh;
        if (!mesh.Load(path.c_str(), nullptr, nullptr))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(mesh.GetRadius());
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(TrackPiece().vertices.size()));
}
BENCHMARK(BM_MeshLoad)->Unit(benchmark::kMicrosecond);

void BM_MeshComputeBounds(benchmark::State& state)
{
    C3DMesh mesh;
    MakeMesh(mesh);
    for (auto _ : state) {
        mesh.ComputeBounds();
        benchmark::DoNotOptimize(mesh.GetRadius());
    }
    // The rate counts the 60,000 indices, where the load and lighting benchmarks count vertices,
    // so their item rates are not directly comparable.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(TrackPiece().indices.size()));
}
BENCHMARK(BM_MeshComputeBounds)->Unit(benchmark::kMicrosecond);

void BM_MeshDirectionalLights(benchmark::State& state)
{
    C3DMesh mesh;
    MakeMesh(mesh);
    for (auto _ : state) {
        MeshLight lights[2] = {{{0.3f, -1, 0.2f}, {0.6f, 0.6f, 0.5f, 1}}, {{-1, -0.2f, 0}, {0.1f, 0.1f, 0.2f, 1}}};
        mesh.ApplyDirectionalLights(lights, 2, {0.4f, 0.4f, 0.4f, 1});
        benchmark::DoNotOptimize(mesh.VertexBytes());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(TrackPiece().vertices.size()));
}
BENCHMARK(BM_MeshDirectionalLights)->Unit(benchmark::kMicrosecond);

void BM_MeshComputeNormals(benchmark::State& state)
{
    C3DMesh mesh;
    MakeMesh(mesh);
    // The same mesh is recomputed in place each time, and building it stays outside the timing.
    // The items are triangles, 20,000 per iteration.
    for (auto _ : state) {
        mesh.ComputeNormals();
        benchmark::DoNotOptimize(mesh.VertexBytes());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(TrackPiece().indices.size() / 3));
}
BENCHMARK(BM_MeshComputeNormals)->Unit(benchmark::kMicrosecond);

// Builds the mesh each time: the conversion runs once per mesh.
void BM_MeshTangentSpace(benchmark::State& state)
{
    // The time includes making and freeing the mesh. BM_MeshCreateFromMemory times that part
    // alone, so the difference between the two is roughly the conversion.
    for (auto _ : state) {
        C3DMesh mesh;
        MakeMesh(mesh);
        mesh.ConvertToTangentSpace();
        benchmark::DoNotOptimize(mesh.VertexBytes());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(TrackPiece().vertices.size()));
}
BENCHMARK(BM_MeshTangentSpace)->Unit(benchmark::kMicrosecond);

void BM_MeshCreateFromMemory(benchmark::State& state)
{
    for (auto _ : state) {
        C3DMesh mesh;
        MakeMesh(mesh);
        benchmark::DoNotOptimize(mesh.GetRadius());
    }
}
BENCHMARK(BM_MeshCreateFromMemory)->Unit(benchmark::kMicrosecond);

}  // namespace
