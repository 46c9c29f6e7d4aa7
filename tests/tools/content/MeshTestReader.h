// A reader of ".msh" files for the tests: every header version and the four known chunks,
// strict about sizes so that a writer fault shows as a failed read rather than odd values.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct ReadMeshSubset
{
    std::string          name;
    float                matrix[16] = {};
    float                material[17] = {};
    std::vector<int32_t> textures;
    int32_t              reserved = 0, baseVertex = 0, minIndex = 0, vertexCount = 0, startIndex = 0, primitiveCount = 0;
    std::string          effect;
};

// The initial values stand in for header fields that an older version lacks: a version 7 mesh
// reports inPhysicsList as true because the flag only appears from version 8.
struct ReadMesh
{
    int32_t version = 0;
    uint8_t headerByte = 0;
    int32_t sortValue = 0, distanceClass = 0;
    bool    inPhysicsList = true, inShadowList = false, castsShadow = true, receivesEnvMap = true;
    int32_t formatCode = 0, stride = 0, vertexCount = 0;
    std::vector<uint8_t>        vertices;
    std::vector<uint16_t>       indices;
    std::vector<std::string>    textures;
    std::vector<ReadMeshSubset> subsets;
    // Ids in file order, with unknown and repeated ones included.
    std::vector<int32_t>        chunkOrder;

    // Takes the position to be the first three floats of a vertex. With a stride of 32, vertex 2
    // and axis 1 start at byte 2 * 32 + 4 = 68. The copy avoids an unaligned float read; neither
    // index is range-checked.
    float PositionComponent(int vertex, int axis) const
    {
        float v = 0.0f;
        std::memcpy(&v, vertices.data() + static_cast<size_t>(vertex) * static_cast<size_t>(stride) + static_cast<size_t>(axis) * 4, 4);
        return v;
    }
};

// Holds a reference to the bytes, so the vector must outlive the reader. Read clears its output
// but not the position, so each reader serves for one Read.
class CMeshTestReader
{
public:
    explicit CMeshTestReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}

    // After a failure, out still holds whatever was read up to that point.
    bool Read(ReadMesh& out, std::string& error)
    {
        out = ReadMesh{};
        if (!I32(out.version))
            return Fail(error, "no version");
        // Header fields accumulate with the version and must be read in this order. The version
        // test comes first in each condition, so an absent field consumes nothing: a version 6
        // header takes 4 + 1 + 4 = 9 bytes, a version 9 header 17.
        if (out.version >= 4 && !U8(out.headerByte))
            return Fail(error, "header cut short");
        if (out.version >= 6 && !I32(out.sortValue))
            return Fail(error, "header cut short");
        if (out.version >= 7 && !I32(out.distanceClass))
            return Fail(error, "header cut short");
        uint8_t a = 0, b = 0;
        if (out.version >= 8)
        {
            if (!U8(a) || !U8(b))
                return Fail(error, "header cut short");
            out.inPhysicsList = a != 0;
            out.inShadowList  = b != 0;
        }
        if (out.version >= 9)
        {
            if (!U8(a) || !U8(b))
                return Fail(error, "header cut short");
            out.castsShadow    = a != 0;
            out.receivesEnvMap = b != 0;
        }
        while (m_at < m_bytes.size())
        {
            int32_t id = 0, size = 0;
            // A negative size is rejected before the cast, which would turn it into a huge
            // unsigned number.
            if (!I32(id) || !I32(size) || size < 0 || m_at + static_cast<size_t>(size) > m_bytes.size())
                return Fail(error, "bad chunk header");
            const size_t end = m_at + static_cast<size_t>(size);
            out.chunkOrder.push_back(id);
            bool ok = true;
            if (id == 1)
            {
                // The chain stops at the first failure, so stride and vertexCount are known to be
                // in range before they are multiplied. A repeated chunk 1 replaces the vertices,
                // whereas repeats of the other known chunks append to their lists.
                ok = I32(out.formatCode) && I32(out.stride) && I32(out.vertexCount) && out.stride > 0 && out.vertexCount >= 0 &&
                     Bytes(out.vertices, static_cast<size_t>(out.stride) * static_cast<size_t>(out.vertexCount));
            }
            else if (id == 2)
            {
                int32_t count = 0;
                ok = I32(count) && count >= 0;
                for (int32_t i = 0; ok && i < count; ++i)
                {
                    uint8_t lo = 0, hi = 0;
                    ok = U8(lo) && U8(hi);
                    // Added before ok is looked at, so a cut-short list ends in one incomplete
                    // entry; the loop then stops and Read returns false.
                    out.indices.push_back(static_cast<uint16_t>(lo | (hi << 8)));
                }
            }
            else if (id == 4)
            {
                int32_t count = 0;
                ok = I32(count) && count >= 0;
                for (int32_t i = 0; ok && i < count; ++i)
                {
                    std::string name;
                    ok = Str(name);
                    out.textures.push_back(name);
                }
            }
            else if (id == 3)
            {
                int32_t count = 0;
                ok = I32(count) && count >= 0;
                for (int32_t i = 0; ok && i < count; ++i)
                {
                    ReadMeshSubset s;
                    std::vector<uint8_t> name;
                    ok = Bytes(name, 64);
                    // The name fills a fixed 64-byte field. The bounded length stops at the first
                    // zero byte, or takes all 64 when there is none.
                    s.name.assign(reinterpret_cast<const char*>(name.data()), strnlen(reinterpret_cast<const char*>(name.data()), 64));
                    for (float& v : s.matrix)
                        ok = ok && F32(v);
                    for (float& v : s.material)
                        ok = ok && F32(v);
                    // From version 5 a count precedes the texture indices; before that there is
                    // exactly one index and no count. Both end up in the same vector.
                    if (out.version >= 5)
                    {
                        int32_t n = 0;
                        ok = ok && I32(n) && n >= 0;
                        for (int32_t k = 0; ok && k < n; ++k)
                        {
                            int32_t t = 0;
                            ok = I32(t);
                            s.textures.push_back(t);
                        }
                    }
                    else
                    {
                        int32_t t = 0;
                        ok = ok && I32(t);
                        s.textures.push_back(t);
                    }
                    ok = ok && I32(s.reserved) && I32(s.baseVertex) && I32(s.minIndex) && I32(s.vertexCount) &&
                         I32(s.startIndex) && I32(s.primitiveCount);
                    if (ok && out.version >= 3)
                        ok = Str(s.effect);
                    out.subsets.push_back(s);
                }
            }
            else
                m_at = end;
            if (!ok)
                return Fail(error, "chunk " + std::to_string(id) + " cut short");
            // The read helpers check against the end of the file, not of the chunk, so a body that
            // runs into the next chunk is caught here, as are leftover bytes. Three indices need a
            // size of 4 + 3 * 2 = 10.
            if (m_at != end)
                return Fail(error, "chunk " + std::to_string(id) + " size does not match its body");
        }
        return true;
    }

private:
    bool Fail(std::string& error, const std::string& what)
    {
        error = what + " at byte " + std::to_string(m_at);
        return false;
    }
    // Takes all n bytes or none: on failure neither the output nor the position changes, so Fail
    // reports where the refused read began.
    bool Bytes(std::vector<uint8_t>& out, size_t n)
    {
        if (m_at + n > m_bytes.size())
            return false;
        out.assign(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at + n));
        m_at += n;
        return true;
    }
    bool U8(uint8_t& v)
    {
        if (m_at + 1 > m_bytes.size())
            return false;
        v = m_bytes[m_at++];
        return true;
    }
    // Builds the value from its lowest byte up, so the result doesn't depend on the host's byte
    // order. The copy then keeps the bit pattern for negative numbers.
    bool I32(int32_t& v)
    {
        if (m_at + 4 > m_bytes.size())
            return false;
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i)
            u |= static_cast<uint32_t>(m_bytes[m_at + static_cast<size_t>(i)]) << (8 * i);
        std::memcpy(&v, &u, 4);
        m_at += 4;
        return true;
    }
    bool F32(float& v)
    {
        int32_t i = 0;
        if (!I32(i))
            return false;
        std::memcpy(&v, &i, 4);
        return true;
    }
    // A length of zero or less means an empty string with no body. Otherwise the position moves
    // past all n bytes, though the text ends at the first zero byte among them.
    bool Str(std::string& out)
    {
        int32_t n = 0;
        if (!I32(n))
            return false;
        if (n <= 0)
        {
            out.clear();
            return true;
        }
        std::vector<uint8_t> b;
        if (!Bytes(b, static_cast<size_t>(n)))
            return false;
        out.assign(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), b.size()));
        return true;
    }

    const std::vector<uint8_t>& m_bytes;
    size_t                      m_at = 0;
};
