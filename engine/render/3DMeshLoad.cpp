// The ".msh" loader: a versioned header, then chunks until the end of the file.

#include "engine/render/3DMesh.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/FileSystem.h"
#include "platform/system/System.h"

namespace {

// The chunk kinds that Run reads. Vertices and indices may come in either order, but the texture
// chunk has to come before the subsets, which look their textures up in the table it fills.
constexpr int32_t kChunkVertices = 1;
constexpr int32_t kChunkIndices  = 2;
constexpr int32_t kChunkSubsets  = 3;
constexpr int32_t kChunkTextures = 4;
// Counts the closing zero, so the longest path accepted is 259 characters.
constexpr int32_t kMaxPath       = 260;
constexpr int32_t kMaxEffectName = 127;

// A cursor over the file's bytes. Reads check the remaining length first, so m_at never passes the
// end and Remaining cannot wrap below zero. A failed read moves nothing and leaves its output as
// it was. It holds a reference, so the bytes must outlive it.
class CReader {
public:
    explicit CReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}

    size_t Remaining() const { return m_bytes.size() - m_at; }
    bool   AtEnd() const { return m_at == m_bytes.size(); }
    bool   Bytes(void* out, size_t n)
    {
        if (n > Remaining())
            return false;
        // With n = 0 the output may be the null pointer of an empty vector, which memcpy must not
        // be given.
        if (n > 0)
            std::memcpy(out, m_bytes.data() + m_at, n);
        m_at += n;
        return true;
    }
    bool   Skip(size_t n)
    {
        if (n > Remaining())
            return false;
        m_at += n;
        return true;
    }
    const uint8_t* Here() const { return m_bytes.data() + m_at; }
    // Copies the bytes as they are, so the file has to be in the byte order of the machine.
    bool   Int32(int32_t& out) { return Bytes(&out, sizeof(out)); }
    bool   UInt8(uint8_t& out) { return Bytes(&out, 1); }
    bool   Floats(float* out, size_t n) { return Bytes(out, n * sizeof(float)); }
    // A length-prefixed string, read up to its first zero byte; false past maxLength or the file.
    bool   String(std::string& out, int32_t length, int32_t maxLength)
    {
        // The negative test comes before the cast; as a size_t, -1 would become a huge number.
        if (length < 0 || length > maxLength || static_cast<size_t>(length) > Remaining())
            return false;
        const char* text = reinterpret_cast<const char*>(Here());
        out.assign(text, strnlen(text, static_cast<size_t>(length)));
        // Moves by the full stored length, even if the text ended sooner: with length 8 and a zero
        // after "wood", the string has 4 characters but 8 bytes are used up.
        m_at += static_cast<size_t>(length);
        return true;
    }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t                      m_at = 0;
};

// Takes the part between the last separator and the last dot after it: "models/tree.big.msh" gives
// "tree.big". The dot is searched only from start, so a dot in a folder name does no harm.
void NameFromPath(const char* path, char (&out)[128])
{
    const char* start = path;
    for (const char* c = path; *c; ++c)
        if (*c == '\\' || *c == '/' || *c == ':')
            start = c + 1;
    const char* dot = std::strrchr(start, '.');
    size_t n = dot ? static_cast<size_t>(dot - start) : std::strlen(start);
    // Cuts long names to 127 characters, so the zero fill below always leaves a terminator.
    n = std::min(n, sizeof(out) - 1);
    std::memset(out, 0, sizeof(out));
    std::memcpy(out, start, n);
}

// Texture names stay inside the mesh's folder: no absolute names, drives or parent steps.
bool StaysInFolder(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    // Goes through the name part by part and compares whole parts, so "sub/../x" is refused while
    // "a..b" passes. A trailing separator gives one last empty part, with start equal to the size,
    // which compare still allows.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// Keeps the last separator, so a texture name can simply be appended: "data/tree.msh" gives
// "data/". A path without a folder gives an empty string.
std::string FolderOf(const char* path)
{
    const char* end = path;
    for (const char* c = path; *c; ++c)
        if (*c == '\\' || *c == '/' || *c == ':')
            end = c + 1;
    return std::string(path, end);
}

}  // namespace

// Reads one file into a mesh; on any fault the mesh goes back to empty.
class CMeshLoader {
public:
    CMeshLoader(C3DMesh& mesh, const std::vector<uint8_t>& bytes, IMeshTextureSource* textures,
                IMeshEffectSource* effects)
        : m_mesh(mesh), m_in(bytes), m_textureSource(textures), m_effects(effects)
    {
    }
    // Runs after success and failure alike, at the end of the inner block in Load.
    ~CMeshLoader()
    {
        // The table's own references; every subset slot holds one of its own.
        if (m_textureSource)
            for (CTexture* texture : m_table)
                if (texture)
                    m_textureSource->ReleaseTexture(texture);
    }

    // Reads the header, then chunks until the bytes are used up, and checks subsets only at the
    // end. A file with a header and no chunks is accepted.
    bool Run(const std::string& folder)
    {
        m_folder = folder;
        if (!Header())
            return Fail("header");
        while (!m_in.AtEnd()) {
            int32_t id = 0, size = 0;
            if (!m_in.Int32(id) || !m_in.Int32(size))
                return Fail("chunk header cut short");
            bool ok = true;
            switch (id) {
            // The known chunks find their end from their own counts and do not use size. Only an
            // unknown id relies on it, which lets files carry chunks this loader does not read.
            case kChunkVertices: ok = Vertices(); break;
            case kChunkIndices:  ok = Indices(); break;
            case kChunkSubsets:  ok = Subsets(); break;
            case kChunkTextures: ok = Textures(); break;
            default:             ok = size >= 0 && m_in.Skip(static_cast<size_t>(size)); break;
            }
            if (!ok)
                return Fail(id == kChunkVertices ? "vertices" : id == kChunkIndices ? "indices"
                            : id == kChunkSubsets ? "subsets" : id == kChunkTextures ? "textures" : "chunk size");
        }
        // Has to wait for the last chunk, since subsets may be read before the buffers they point
        // into.
        if (!CheckRanges())
            return Fail("subset range");
        m_mesh.ComputeBounds();
        m_mesh.ComputeOffsets();
        return true;
    }

private:
    // Reports the fault and returns false so that callers can return it directly. It does not
    // clean up; Load does that.
    bool Fail(const char* what)
    {
        sys::DebugOutput("MESH: %s is not a sound mesh file (%s)\n", m_mesh.m_path, what);
        return false;
    }

    // Later versions only add fields at the end, so each test adds to the ones before. Version 5
    // has just the extra byte; version 7 has the byte, the sort value and the distance class.
    // Fields that are not in the file are left untouched.
    bool Header()
    {
        int32_t version = 0;
        if (!m_in.Int32(version))
            return false;
        m_version = version;
        if (version >= 4 && !m_in.UInt8(m_mesh.m_headerByte))
            return false;
        if (version >= 6 && !m_in.Int32(m_mesh.m_sortValue))
            return false;
        if (version >= 7) {
            if (!m_in.Int32(m_mesh.m_distanceClass))
                return false;
            if (m_mesh.m_distanceClass < 0 || m_mesh.m_distanceClass >= kMeshDistanceClasses)
                return false;
        }
        if (version >= 8) {
            uint8_t physics = 0, shadow = 0;
            if (!m_in.UInt8(physics) || !m_in.UInt8(shadow))
                return false;
            m_mesh.m_inPhysicsList = physics != 0;
            m_mesh.m_inShadowList = shadow != 0;
        }
        if (version >= 9) {
            uint8_t casts = 0, receives = 0;
            if (!m_in.UInt8(casts) || !m_in.UInt8(receives))
                return false;
            m_mesh.m_castsShadow = casts != 0;
            m_mesh.m_receivesEnvMap = receives != 0;
        }
        return true;
    }

    bool Vertices()
    {
        int32_t fvf = 0, stride = 0, count = 0;
        if (!m_in.Int32(fvf) || !m_in.Int32(stride) || !m_in.Int32(count))
            return false;
        // The product is made in 64 bits: a stride and count of 65536 each would give 0 in 32 bits
        // and pass the test.
        if (stride <= 0 || count < 0 || uint64_t{static_cast<uint32_t>(stride)} * static_cast<uint32_t>(count) > m_in.Remaining())
            return false;
        const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(count);
        // The mesh is given a pointer into the file's bytes, so the cursor moves on only after
        // this call.
        if (!m_mesh.SetVertexData(static_cast<uint32_t>(fvf), stride, count, m_in.Here()))
            return false;
        return m_in.Skip(size);
    }

    bool Indices()
    {
        int32_t count = 0;
        // Checked before the vector is made, so a false count cannot ask for more memory than the
        // file has bytes to fill.
        if (!m_in.Int32(count) || count < 0 || uint64_t{static_cast<uint32_t>(count)} * 2 > m_in.Remaining())
            return false;
        std::vector<uint16_t> indices(static_cast<size_t>(count));
        if (!m_in.Bytes(indices.data(), indices.size() * sizeof(uint16_t)))
            return false;
        m_mesh.SetIndexData(count, indices.data());
        return true;
    }

    bool Textures()
    {
        int32_t count = 0;
        // Each entry has at least a 4-byte length, which bounds the count by a quarter of what
        // remains.
        if (!m_in.Int32(count) || count < 0 || static_cast<size_t>(count) > m_in.Remaining() / 4)
            return false;
        for (int32_t k = 0; k < count; ++k) {
            int32_t length = 0;
            std::string name;
            if (!m_in.Int32(length) || !m_in.String(name, length, kMaxPath - 1))
                return false;
            const std::string path = m_folder + name;
            if (path.size() >= static_cast<size_t>(kMaxPath))
                return false;
            CTexture* texture = nullptr;
            if (!StaysInFolder(name))
                sys::DebugOutput("MESH: %s names texture %s outside its folder\n", m_mesh.m_path, name.c_str());
            else if (m_textureSource)
                texture = m_textureSource->LoadTexture(path.c_str());
            // A null goes in for names that were refused or not loaded. Leaving it out would shift
            // every later entry and give subsets the wrong textures.
            m_table.push_back(texture);
        }
        return true;
    }

    bool Subsets()
    {
        int32_t count = 0;
        // The smallest subset record: name, matrix, material and seven int32s.
        constexpr size_t kMinSubset = 64 + 16 * 4 + 17 * 4 + 7 * 4;  // with one texture index
        // The minimum is 64 + 64 + 68 + 28 = 224 bytes. It also holds from version 5 on with no
        // textures, where the texture count takes the place of the one index.
        if (!m_in.Int32(count) || count < 0 || static_cast<size_t>(count) > m_in.Remaining() / kMinSubset)
            return false;
        for (int32_t s = 0; s < count; ++s) {
            auto subset = std::make_unique<MeshSubset>();
            if (!Subset(*subset)) {
                // Slots already filled hold references of their own.
                if (m_textureSource)
                    for (CTexture* texture : subset->textures)
                        if (texture)
                            m_textureSource->ReleaseTexture(texture);
                return false;
            }
            // The record is handed over only when read whole, so the mesh never lists a
            // half-filled subset.
            m_mesh.m_subsets.Add(subset.release());
        }
        return true;
    }

    // Reads one record in file order: name, matrix, material, textures, draw range, effect. On
    // failure it may leave texture references in the slots, which Subsets gives back.
    bool Subset(MeshSubset& subset)
    {
        char name[64] = {};
        if (!m_in.Bytes(name, sizeof(name)))
            return false;
        std::memcpy(subset.name, name, strnlen(name, sizeof(name)));
        float matrix[16];
        if (!m_in.Floats(matrix, 16))
            return false;
        std::memcpy(subset.matrix.m, matrix, sizeof(matrix));
        // Four colours of four floats each and then the power as the last float.
        float material[17];
        if (!m_in.Floats(material, 17))
            return false;
        std::memcpy(subset.material.diffuse, material + 0, 16);
        std::memcpy(subset.material.ambient, material + 4, 16);
        std::memcpy(subset.material.specular, material + 8, 16);
        std::memcpy(subset.material.emissive, material + 12, 16);
        subset.material.power = material[16];

        // Before version 5 there is no count in the file, just one index.
        int32_t textureCount = 1;
        if (m_version >= 5 &&
            (!m_in.Int32(textureCount) || textureCount < 0 || static_cast<size_t>(textureCount) > m_in.Remaining() / 4))
            return false;
        for (int32_t k = 0; k < textureCount; ++k) {
            int32_t index = 0;
            if (!m_in.Int32(index))
                return false;
            subset.textureIndices.Add(index);
            // An index outside the table, such as -1, gives an empty slot and not a failure. The
            // slot is added all the same, so textures and textureIndices stay the same length.
            CTexture* texture = nullptr;
            if (index >= 0 && static_cast<size_t>(index) < m_table.size())
                texture = m_table[static_cast<size_t>(index)];
            // The slot needs a reference of its own, because the table drops its references when
            // the loader ends.
            if (texture && m_textureSource)
                m_textureSource->AddRefTexture(texture);
            subset.textures.Add(texture);
        }
        int32_t fields[5] = {};
        if (!m_in.Int32(subset.reserved) || !m_in.Bytes(fields, sizeof(fields)))
            return false;
        subset.baseVertex = fields[0];
        subset.minIndex = fields[1];
        subset.vertexCount = fields[2];
        subset.startIndex = fields[3];
        subset.primitiveCount = fields[4];
        if (m_version >= 3) {
            int32_t length = 0;
            if (!m_in.Int32(length))
                return false;
            // Zero or a negative length means that the subset names no effect.
            if (length > 0) {
                std::string effect;
                if (!m_in.String(effect, length, kMaxEffectName))
                    return false;
                subset.effect = m_effects ? m_effects->FindEffect(effect.c_str()) : nullptr;
            }
        }
        return true;
    }

    // Every subset must draw inside the buffers it names.
    bool CheckRanges() const
    {
        for (const MeshSubset* subset : m_mesh.m_subsets) {
            if (subset->baseVertex < 0 || subset->minIndex < 0 || subset->vertexCount < 0 || subset->startIndex < 0 ||
                subset->primitiveCount < 0)
                return false;
            // Made in 64 bits, since 1000000000 triangles already need 3000000000 indices, more
            // than an int32 holds.
            const int64_t end = int64_t{subset->startIndex} + int64_t{3} * subset->primitiveCount;
            // A subset that draws nothing passes even when the mesh has no buffers.
            if (subset->primitiveCount == 0)
                continue;
            if (!m_mesh.m_hasIndexBuffer || !m_mesh.m_hasVertexBuffer || end > m_mesh.m_indexCount)
                return false;
            // Each index is tested with its base added: index 10 with baseVertex 90 needs vertex
            // 100, so a mesh of 100 vertices is refused.
            for (int64_t k = subset->startIndex; k < end; ++k)
                if (int64_t{m_mesh.m_indices[static_cast<size_t>(k)]} + subset->baseVertex >= m_mesh.m_vertexCount)
                    return false;
        }
        return true;
    }

    C3DMesh&                m_mesh;
    CReader                 m_in;
    IMeshTextureSource*     m_textureSource = nullptr;
    IMeshEffectSource*      m_effects = nullptr;
    // One entry per name in file order, null where there is no texture. It owns one reference for
    // each texture in it until the loader is destroyed.
    std::vector<CTexture*>  m_table;
    std::string             m_folder;
    // Set by Header before any chunk is read, as Subset depends on it for its optional fields.
    int32_t                 m_version = 0;
};

// Empties the mesh first, so a false return leaves no trace of an earlier load, whichever step
// failed.
bool C3DMesh::Load(const char* path, IMeshTextureSource* textures, IMeshEffectSource* effects)
{
    Release();
    // The length must be below the array size to leave room for the closing zero.
    if (!path || std::strlen(path) >= sizeof(m_path))
        return false;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
        return false;
    // Set before the loader runs, since its messages name the mesh by this path.
    std::memcpy(m_path, path, std::strlen(path));
    NameFromPath(path, m_name);
    m_textureSource = textures;
    bool ok = false;
    {
        // The inner block ends the loader before the test below, so the table's references are
        // already given back when a failed mesh is released.
        CMeshLoader loader(*this, bytes, textures, effects);
        ok = loader.Run(FolderOf(path));
    }
    if (!ok)
        Release();
    return ok;
}
