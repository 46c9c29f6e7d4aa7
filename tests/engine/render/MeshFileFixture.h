/*
 * Assembles mesh files in memory and provides texture and effect sources whose use a test can
 * inspect. Header bytes come first, then chunks made by passing a body to Bytes::Chunk; TempFolder
 * puts the result on disk. Header and subset layouts both depend on the version, so a well-formed
 * file needs the same number in both. FakeTextures keeps reference counts that show whether a mesh
 * released what it loaded.
 */
#pragma once
// Builds ".msh" files byte by byte, so tests can write every version, chunk order and fault.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/render/3DMesh.h"
#include "engine/render/MeshServices.h"

namespace meshtest {

// Values are appended in the host's byte order without padding, and the writers return the object
// so that calls can be chained.
class Bytes {
public:
    Bytes& I32(int32_t v) { return Raw(&v, 4); }
    Bytes& U8(uint8_t v) { return Raw(&v, 1); }
    Bytes& F32(float v) { return Raw(&v, 4); }
    Bytes& U16(uint16_t v) { return Raw(&v, 2); }
    // The length prefix counts characters only and no terminator follows: "ab" takes 4 + 2 = 6
    // bytes.
    Bytes& Str(const std::string& s) { I32(static_cast<int32_t>(s.size())); return Raw(s.data(), s.size()); }
    Bytes& Raw(const void* p, size_t n)
    {
        // resize and copy: GCC 12 misreads an insert into a small vector at -O3
        const size_t at = data.size();
        // The resize may move the buffer, so p must not point into this object's own data.
        data.resize(at + n);
        if (n > 0)
            std::memcpy(data.data() + at, p, n);
        return *this;
    }
    Bytes& Append(const Bytes& o) { return Raw(o.data.data(), o.data.size()); }
    // The length covers the body alone, not the 8 bytes of id and length. Six indices make a body
    // of 4 + 12 = 16 bytes and a chunk of 24.
    Bytes& Chunk(int32_t id, const Bytes& body)
    {
        I32(id).I32(static_cast<int32_t>(body.data.size()));
        return Append(body);
    }
    std::vector<uint8_t> data;
};

struct SubsetRecord {
    std::string          name = "Body";
    float                matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float                material[17] = {1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 1, 0, 0, 0, 0, 0, 0, 0, 0, 8};
    std::vector<int32_t> textures;   // from version 5; before that the first (or -1)
    int32_t              reserved = 0, baseVertex = 0, minIndex = 0, vertexCount = 0, startIndex = 0, primitiveCount = 0;
    std::string          effect;
    // The marker is -2 so that -1 and other wrong lengths can still be written. A length of 100
    // with effect "fx" writes 100 followed by just two bytes.
    int32_t              effectLength = -2;  // -2: the effect name's own length
    int32_t              textureCount = -2;  // -2: the list's own length
};

// Position-only vertices (format 0x002, stride 12).
inline Bytes VertexChunkBody(const std::vector<gfx::Vector3>& positions, int32_t fvf = 0x002, int32_t stride = 12)
{
    Bytes b;
    b.I32(fvf).I32(stride).I32(static_cast<int32_t>(positions.size()));
    for (const gfx::Vector3& p : positions) {
        b.F32(p.x).F32(p.y).F32(p.z);
        // The position fills 12 bytes and zeros fill the rest: stride 20 adds 8. A stride below 12
        // adds nothing and still writes 12, so header and data then disagree.
        for (int32_t k = 12; k < stride; ++k)
            b.U8(0);
    }
    return b;
}

inline Bytes IndexChunkBody(const std::vector<uint16_t>& indices)
{
    Bytes b;
    // Counts indices, not triangles: a quad writes 6.
    b.I32(static_cast<int32_t>(indices.size()));
    for (uint16_t i : indices)
        b.U16(i);
    return b;
}

inline Bytes TextureChunkBody(const std::vector<std::string>& names)
{
    Bytes b;
    b.I32(static_cast<int32_t>(names.size()));
    for (const std::string& n : names)
        b.Str(n);
    return b;
}

inline Bytes SubsetChunkBody(int32_t version, const std::vector<SubsetRecord>& subsets)
{
    Bytes b;
    b.I32(static_cast<int32_t>(subsets.size()));
    for (const SubsetRecord& s : subsets) {
        char name[64] = {};
        // Shorter names are padded with zeros; one of 64 characters or more is cut to 64 and has
        // no terminator.
        std::memcpy(name, s.name.data(), std::min<size_t>(s.name.size(), 64));
        b.Raw(name, 64);
        for (float f : s.matrix)
            b.F32(f);
        for (float f : s.material)
            b.F32(f);
        if (version >= 5) {
            b.I32(s.textureCount == -2 ? static_cast<int32_t>(s.textures.size()) : s.textureCount);
            // Writes the real list whatever count was stored before it, so a false textureCount
            // shifts how the following fields are read.
            for (int32_t t : s.textures)
                b.I32(t);
        } else {
            b.I32(s.textures.empty() ? -1 : s.textures[0]);
        }
        b.I32(s.reserved).I32(s.baseVertex).I32(s.minIndex).I32(s.vertexCount).I32(s.startIndex).I32(s.primitiveCount);
        if (version >= 3) {
            b.I32(s.effectLength == -2 ? static_cast<int32_t>(s.effect.size()) : s.effectLength);
            b.Raw(s.effect.data(), s.effect.size());
        }
    }
    return b;
}

struct HeaderRecord {
    int32_t version = 9;
    uint8_t headerByte = 7;
    int32_t sortValue = 0;
    int32_t distanceClass = 0;
    bool    physics = true, shadow = false, casts = true, envMap = true;
};

// Fields are only added as versions rise: 4 bytes below version 4, then 5 from version 4, 9 from
// 6, 13 from 7, 15 from 8 and 17 from 9.
inline Bytes Header(const HeaderRecord& h)
{
    Bytes b;
    b.I32(h.version);
    if (h.version >= 4)
        b.U8(h.headerByte);
    if (h.version >= 6)
        b.I32(h.sortValue);
    if (h.version >= 7)
        b.I32(h.distanceClass);
    if (h.version >= 8)
        b.U8(h.physics ? 1 : 0).U8(h.shadow ? 1 : 0);
    if (h.version >= 9)
        b.U8(h.casts ? 1 : 0).U8(h.envMap ? 1 : 0);
    return b;
}

// A unit quad in the x-y plane: two triangles.
inline std::vector<gfx::Vector3> QuadPositions() { return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}; }
// Both triangles share the diagonal 0-2 and are wound so that their cross product points to -z.
inline std::vector<uint16_t> QuadIndices() { return {0, 2, 1, 0, 3, 2}; }

// Textures stand for themselves: each load gives a fresh handle whose references are counted.
class FakeTextures : public IMeshTextureSource {
public:
    // Handles are freed here and not at zero references, so their addresses stay unique and a late
    // release is still recognised.
    ~FakeTextures() override
    {
        for (auto& [texture, record] : records)
            delete[] reinterpret_cast<char*>(texture);
    }
    CTexture* LoadTexture(const char* path) override
    {
        // Recorded before the missing check, so failed loads are listed too.
        loads.push_back(path);
        if (missing.count(path))
            return nullptr;
        // One byte gives a distinct address to act as the handle; it must never be dereferenced as
        // a texture.
        CTexture* texture = reinterpret_cast<CTexture*>(new char[1]);
        records[texture] = {path, 1};
        return texture;
    }
    void AddRefTexture(CTexture* texture) override { ++Find(texture).refs; }
    void ReleaseTexture(CTexture* texture) override
    {
        Record& r = Find(texture);
        EXPECT_GT(r.refs, 0) << "released once too often: " << r.path;
        --r.refs;
    }
    struct Record {
        std::string path;
        int         refs = 0;
    };
    Record& Find(CTexture* texture)
    {
        auto it = records.find(texture);
        EXPECT_NE(it, records.end()) << "not a texture of this source";
        // An unknown handle fails the test but still needs a record to return; this shared one
        // lets the caller carry on.
        static Record none;
        return it == records.end() ? none : it->second;
    }
    std::string PathOf(CTexture* texture) { return texture ? Find(texture).path : std::string(); }
    int LiveReferences() const
    {
        int n = 0;
        for (const auto& [texture, record] : records)
            n += record.refs;
        return n;
    }

    std::map<CTexture*, Record> records;
    std::vector<std::string>    loads;
    std::map<std::string, int>  missing;
};

class FakeEffects : public IMeshEffectSource {
public:
    explicit FakeEffects(std::vector<std::string> names) : m_names(std::move(names)) {}
    CShader* FindEffect(const char* name) override
    {
        // With duplicate names the first match wins.
        for (size_t k = 0; k < m_names.size(); ++k)
            if (m_names[k] == name)
                return Effect(k);
        return nullptr;
    }
    // The slot's address is the handle, so a test can compare it with what FindEffect returned.
    // There are 16 slots, so k must stay below 16.
    CShader* Effect(size_t k) { return reinterpret_cast<CShader*>(&m_slots[k]); }

private:
    std::vector<std::string> m_names;
    char                     m_slots[16] = {};
};

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velkaro-mesh-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated
        // copy.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const char* made = mkdtemp(buffer.data());
        EXPECT_NE(made, nullptr);
        path = made ? made : "";
    }
    ~TempFolder()
    {
        // Passing an error code keeps remove_all from throwing file system errors out of the
        // destructor.
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    std::string Write(const std::string& name, const Bytes& bytes) const
    {
        const std::string file = path + "/" + name;
        // Binary mode keeps the bytes unchanged, and the stream closes on return, so the caller
        // can open the file at once.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data.data()), static_cast<std::streamsize>(bytes.data.size()));
        return file;
    }
    std::string path;
};

}  // namespace meshtest
