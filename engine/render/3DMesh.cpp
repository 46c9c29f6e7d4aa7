/*
 * Derives vertex layouts from format bits, keeps a mesh's vertex and index bytes in memory, and
 * draws its subsets through the device the caller passes in. Vertex and index bytes enter through
 * SetVertexData and SetIndexData, which also raise the changed flags. Format, stride and offsets
 * must be in place before ComputeBounds, since it reads positions through them, and
 * TransformBounds then works from the local box that ComputeBounds left. The vertex copy may be
 * dropped while the device buffer holds the bytes, so code that touches vertices goes through
 * EnsureVertexCopy first. Texture references go back through the texture source, which therefore
 * has to outlive the mesh and its texture sets.
 */
#include "engine/render/3DMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gfx/Buffers.h"
#include "platform/gfx/States.h"

namespace {

constexpr float kFloatMax = 3.4028235e38f;

// Cuts the text to size - 1 characters and zeroes the rest, so the result is terminated: a
// 200-character name in a 128-byte field keeps 127 characters and one zero. A null source gives an
// all-zero field.
void CopyName(char* to, size_t size, const char* from)
{
    if (size == 0)
        return;
    size_t n = from ? std::strlen(from) : 0;
    n = std::min(n, size - 1);
    if (n > 0)
        std::memcpy(to, from, n);
    std::memset(to + n, 0, size - n);
}

// The position's bytes include its blend weights, four bytes each on top of the twelve for xyz.
// The skinned format 0x111C masks to 0x000C and gives 28. A combination not in the list counts as
// 0 bytes.
int32_t PositionSize(uint32_t fvf)
{
    switch (fvf & kMeshFvfPositionMask) {
    case 0x0002: return 12;  // xyz
    case 0x0004: return 16;  // xyz, 1/w
    case 0x0006: return 16;  // 1 blend weight
    case 0x0008: return 20;
    case 0x000A: return 24;
    case 0x000C: return 28;
    case 0x000E: return 32;
    case 0x4002: return 16;  // xyzw
    default: return 0;
    }
}

// The bits of k choose min or max per axis: corner 5 (binary 101) is max x, min y, max z. The face
// table in TransformBounds depends on this numbering.
void BoxCorners(gfx::Vector3 (&out)[8], const gfx::Vector3& lo, const gfx::Vector3& hi)
{
    for (int k = 0; k < 8; ++k)
        out[k] = {(k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z};
}

}  // namespace

// Two floats unless the format's size bits say otherwise.
int32_t MeshFvfTexSetSize(uint32_t fvf, int32_t set)
{
    // Each set has a two-bit size code, starting at bit 16. For fvf 0x00040000 and set 1 the shift
    // is 18, the code is 1 and the size is 12 bytes. The range test also keeps the shift below 32.
    static constexpr int32_t kSizes[4] = {8, 12, 16, 4};
    return set >= 0 && set < 8 ? kSizes[(fvf >> (set * 2 + 16)) & 3u] : 0;
}

// Adds up the same components as MeshFvfOffsets, and the two must stay in step. For the skinned
// format 0x111C this gives 28 for the position, 12 for the normal and 8 for one texture set: 48
// bytes.
int32_t MeshFvfVertexSize(uint32_t fvf)
{
    int32_t size = PositionSize(fvf);
    if (fvf & kMeshFvfNormal)
        size += 12;
    if (fvf & 0x20)
        size += 4;  // point size
    if (fvf & kMeshFvfDiffuse)
        size += 4;
    if (fvf & kMeshFvfSpecular)
        size += 4;
    // The count field has four bits and could say 15, but only eight sets have size bits and
    // offset slots.
    const int32_t sets = std::min<int32_t>(8, static_cast<int32_t>((fvf >> 8) & 0xF));
    for (int32_t k = 0; k < sets; ++k)
        size += MeshFvfTexSetSize(fvf, k);
    return size;
}

// Offsets follow the real sizes of the format's position, so blended and pre-transformed layouts
// find their normals and texture sets where they are.
void MeshFvfOffsets(uint32_t fvf, int32_t (&offsets)[MeshComponentCount])
{
    // Zero is a real offset, so absence needs a value of its own.
    std::fill(std::begin(offsets), std::end(offsets), -1);
    int32_t at = 0;
    if (fvf & kMeshFvfPositionMask) {
        offsets[MeshPosition] = 0;
        at = PositionSize(fvf);
    }
    if (fvf & kMeshFvfNormal) {
        offsets[MeshNormal] = at;
        at += 12;
    }
    // Point size has no entry in the offset table, but its four bytes still push back everything
    // after it.
    if (fvf & 0x20)
        at += 4;
    if (fvf & kMeshFvfDiffuse) {
        offsets[MeshDiffuse] = at;
        at += 4;
    }
    if (fvf & kMeshFvfSpecular) {
        offsets[MeshSpecular] = at;
        at += 4;
    }
    const int32_t sets = std::min<int32_t>(8, static_cast<int32_t>((fvf >> 8) & 0xF));
    for (int32_t k = 0; k < sets; ++k) {
        // For format 0x0142 the position takes 12 bytes, diffuse sits at 12 and this set at 16,
        // while the normal stays at -1.
        offsets[MeshTexCoord0 + k] = at;
        at += MeshFvfTexSetSize(fvf, k);
    }
}

// With a null source the pointers are simply dropped, which matches CreateTextureSet: it adds no
// references without a source.
CMeshTextureSet::~CMeshTextureSet()
{
    for (Subset* subset : m_subsets) {
        if (m_textureSource)
            for (CTexture* texture : subset->textures)
                if (texture)
                    m_textureSource->ReleaseTexture(texture);
        delete subset;
    }
}

void CMeshTextureSet::SetTexture(int32_t subset, CTexture* texture, int32_t slot)
{
    if (subset < 0 || slot < 0)
        return;
    // Every index up to the requested one gets a real Subset, so the destructor can dereference
    // each entry without a null test.
    while (m_subsets.GetSize() <= subset)
        m_subsets.Add(new Subset());
    CArray<CTexture*>& textures = m_subsets[subset]->textures;
    if (textures.GetSize() <= slot)
        textures.SetSize(slot + 1);
    textures[slot] = texture;
}

CTexture* CMeshTextureSet::GetTexture(int32_t subset, int32_t slot) const
{
    const Subset* s = GetSubset(subset);
    if (!s || slot < 0 || slot >= s->textures.GetSize())
        return nullptr;
    return s->textures[slot];
}

C3DMesh::C3DMesh()
{
    // The array has no initialiser in the class, and HasComponent would otherwise read
    // indeterminate values before any format is set.
    std::fill(std::begin(m_offsets), std::end(m_offsets), -1);
}

C3DMesh::~C3DMesh()
{
    Release();
}

// Also serves as the destructor's body. A second call finds no subsets and null device buffers,
// and only repeats the resets.
void C3DMesh::Release()
{
    for (MeshSubset* subset : m_subsets) {
        // Has to come before the subset is deleted and before m_textureSource is cleared below, or
        // the references could no longer be given back.
        ReleaseSubsetTextures(*subset);
        delete subset;
    }
    m_subsets.RemoveAll();
    m_vertices.clear();
    // clear() alone keeps the capacity; this asks for the memory itself to be returned.
    m_vertices.shrink_to_fit();
    m_vertexCopyDropped = m_dropVertexCopy = false;
    m_indices.clear();
    m_indices.shrink_to_fit();
    if (m_deviceVertices)
        m_deviceVertices->Release();
    if (m_deviceIndices)
        m_deviceIndices->Release();
    m_deviceVertices = nullptr;
    m_deviceIndices = nullptr;
    m_hasVertexBuffer = m_hasIndexBuffer = false;
    m_verticesChanged = m_indicesChanged = false;
    m_vertexCount = m_indexCount = m_stride = 0;
    m_fvf = 0;
    m_tangentSpace = false;
    m_textureSource = nullptr;
    std::fill(std::begin(m_offsets), std::end(m_offsets), -1);
    std::memset(m_name, 0, sizeof(m_name));
    std::memset(m_path, 0, sizeof(m_path));
    m_inPhysicsList = true;
    m_inShadowList = false;
    m_receivesEnvMap = true;
    m_castsShadow = true;
    m_sortValue = 0;
    m_distanceClass = 0;
    m_headerByte = 0;
    m_skinned = false;
    for (int k = 0; k < 8; ++k)
        m_localBox[k] = m_box[k] = {};
    for (gfx::Plane& p : m_boxPlanes)
        p = {};
    m_transformed = false;
    m_localCentre = m_centre = {};
    m_radius = 0.0f;
    m_cullResults.Reset();
}

void C3DMesh::ReleaseSubsetTextures(MeshSubset& subset)
{
    if (m_textureSource)
        for (CTexture* texture : subset.textures)
            if (texture)
                m_textureSource->ReleaseTexture(texture);
    // Emptying the list ensures that the same references are not released a second time.
    subset.textures.RemoveAll();
}

// The stride may be larger than the format needs but not smaller: 0x0112 needs 32 bytes, so 36 is
// accepted and 28 refused. A refusal comes before any member changes. The data must hold stride *
// count bytes.
bool C3DMesh::SetVertexData(uint32_t fvf, int32_t stride, int32_t count, const uint8_t* data)
{
    if (stride <= 0 || count < 0 || stride < MeshFvfVertexSize(fvf))
        return false;
    m_vertices.assign(data, data + static_cast<size_t>(stride) * static_cast<size_t>(count));
    // The new bytes are now the current ones. Were the flag left set, EnsureVertexCopy would
    // overwrite them with the device's older contents.
    m_vertexCopyDropped = false;
    m_fvf = fvf;
    m_stride = stride;
    m_vertexCount = count;
    m_hasVertexBuffer = true;
    m_verticesChanged = true;
    m_tangentSpace = false;
    m_skinned = fvf == kMeshFvfSkinned;
    ComputeOffsets();
    return true;
}

// Checks nothing itself: the count must not be negative and the data must hold that many indices.
void C3DMesh::SetIndexData(int32_t count, const uint16_t* data)
{
    m_indices.assign(data, data + count);
    m_indexCount = count;
    m_hasIndexBuffer = true;
    m_indicesChanged = true;
}

bool C3DMesh::CreateFromMemory(uint32_t fvf, const void* vertices, int32_t vertexCount, int32_t stride,
                               const uint16_t* indices, int32_t indexCount)
{
    if (vertexCount < 0 || indexCount < 0 || (vertexCount > 0 && !vertices) || (indexCount > 0 && !indices))
        return false;
    // Indices are tested here without a subset's base vertex: with 4 vertices, 3 passes and 4
    // fails. ComputeBounds adds the base and so tests the sum again.
    for (int32_t i = 0; i < indexCount; ++i)
        if (indices[i] >= vertexCount)
            return false;
    if (!SetVertexData(fvf, stride, vertexCount, static_cast<const uint8_t*>(vertices)))
        return false;
    SetIndexData(indexCount, indices);
    // Bounds are gathered per subset, so a mesh without subsets gets an all-zero box here. After
    // AddSubset, ComputeBounds has to be called again.
    ComputeBounds();
    ComputeOffsets();
    return true;
}

void C3DMesh::ComputeOffsets()
{
    MeshFvfOffsets(m_fvf, m_offsets);
}

int32_t C3DMesh::GetComponentOffset(int32_t component) const
{
    return component >= 0 && component < MeshComponentCount ? m_offsets[component] : -1;
}

// True when the component exists and its bytes end inside the vertex: offset 12 with size 12 needs
// a stride of at least 24. The component is not range-checked, so it must be a valid
// EMeshComponent.
bool C3DMesh::HasComponent(int32_t component, int32_t size) const
{
    const int32_t at = m_offsets[component];
    return at >= 0 && at + size <= m_stride;
}

void C3DMesh::SetName(const char* name)
{
    CopyName(m_name, sizeof(m_name), name);
}

// Stores the range as given, without testing it against the buffers. ComputeBounds clips it for
// its own use, but drawing hands it to the device unchanged.
int32_t C3DMesh::AddSubset(const char* name, int32_t baseVertex, int32_t minIndex, int32_t vertexCount,
                           int32_t startIndex, int32_t primitiveCount, CShader* effect)
{
    MeshSubset* subset = new MeshSubset();
    if (name)
        CopyName(subset->name, sizeof(subset->name), name);
    subset->baseVertex = baseVertex;
    subset->minIndex = minIndex;
    subset->vertexCount = vertexCount;
    subset->startIndex = startIndex;
    subset->primitiveCount = primitiveCount;
    subset->effect = effect;
    // One empty slot lets ApplyTextureSet fill in a first texture, since that method never
    // lengthens a list.
    subset->textures.Add(nullptr);
    return m_subsets.Add(subset);
}

void C3DMesh::RemoveSubset(int32_t i)
{
    if (i < 0 || i >= m_subsets.GetSize())
        return;
    // Deleting the subset frees only the list of pointers, so the references are given back first.
    // The mesh box is not recomputed here.
    ReleaseSubsetTextures(*m_subsets[i]);
    delete m_subsets[i];
    m_subsets.RemoveAt(i);
}

void C3DMesh::SetSubsetShader(int32_t i, CShader* effect)
{
    if (MeshSubset* subset = GetSubset(i))
        subset->effect = effect;
}

// The slot's old texture is left alone: skins swap textures in without reference changes.
void C3DMesh::SetSubsetTexture(int32_t i, CTexture* texture, int32_t slot)
{
    MeshSubset* subset = GetSubset(i);
    if (!subset || slot < 0)
        return;
    if (subset->textures.GetSize() <= slot)
        subset->textures.SetSize(slot + 1);
    subset->textures[slot] = texture;
}

CTexture* C3DMesh::GetSubsetTexture(int32_t i, int32_t slot) const
{
    const MeshSubset* subset = GetSubset(i);
    if (!subset || slot < 0 || slot >= subset->textures.GetSize())
        return nullptr;
    return subset->textures[slot];
}

int32_t C3DMesh::GetPrimitiveCount() const
{
    int32_t count = 0;
    for (const MeshSubset* subset : m_subsets)
        count += subset->primitiveCount;
    return count;
}

void* C3DMesh::LockVertices()
{
    // The copy is restored before the empty test, because a dropped copy leaves the vector empty
    // although the mesh has vertices.
    return m_hasVertexBuffer && EnsureVertexCopy() && !m_vertices.empty() ? m_vertices.data() : nullptr;
}

// Const because readers such as VertexBytes need it; the copy and its flag are mutable. It also
// returns true for a mesh that never had vertices. After a failed lock the flag stays set, so the
// next call tries again.
bool C3DMesh::EnsureVertexCopy() const
{
    if (!m_vertexCopyDropped)
        return true;
    void* at = nullptr;
    if (!m_deviceVertices || m_deviceVertices->Lock(0, 0, &at, gfx::kLockBufferReadOnly) < 0 || !at)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(at);
    // The bytes must be copied before Unlock, as the pointer is only good while the buffer is
    // locked.
    m_vertices.assign(bytes, bytes + m_deviceVertices->GetSize());
    m_deviceVertices->Unlock();
    m_vertexCopyDropped = false;
    return true;
}

// Marks the whole buffer for upload but leaves the bounds alone; after moving positions, call
// ComputeBounds as well.
void C3DMesh::UnlockVertices()
{
    if (m_hasVertexBuffer)
        m_verticesChanged = true;
}

uint16_t* C3DMesh::LockIndices()
{
    // Indices have no dropped state, so nothing needs reading back here.
    return m_hasIndexBuffer && !m_indices.empty() ? m_indices.data() : nullptr;
}

void C3DMesh::UnlockIndices()
{
    if (m_hasIndexBuffer)
        m_indicesChanged = true;
}

// --- Drawing ---

void C3DMesh::BindSource(IMeshDrawDevice& device) const
{
    device.SetMeshSource(*this, 0);
}

void C3DMesh::SetStreamSource(IMeshDrawDevice& device, uint32_t stream) const
{
    device.SetMeshSource(*this, stream);
}

void C3DMesh::BindTextures(IMeshDrawDevice& device, const MeshSubset& subset) const
{
    // Null entries are passed on too, so a slot in the list does not keep the previous subset's
    // texture. Slots past the end of the list are not touched.
    for (int32_t k = 0; k < subset.textures.GetSize(); ++k)
        device.SetTexture(static_cast<uint32_t>(k), subset.textures[k]);
}

void C3DMesh::DrawRange(IMeshDrawDevice& device, const MeshSubset& subset) const
{
    device.DrawIndexedTriangles(subset.baseVertex, subset.minIndex, subset.vertexCount, subset.startIndex,
                                subset.primitiveCount);
}

// Draws the same range once per pass. With zero passes nothing is drawn, but BeginEffect is still
// paired with EndEffect.
void C3DMesh::DrawPasses(IMeshDrawDevice& device, CShader* effect, const MeshSubset& subset) const
{
    const uint32_t passes = device.BeginEffect(effect);
    for (uint32_t p = 0; p < passes; ++p) {
        device.BeginPass(effect, p);
        DrawRange(device, subset);
        device.EndPass(effect);
    }
    device.EndEffect(effect);
}

// Ignores the subsets' effects and sets texture slot 0 only.
void C3DMesh::DrawAll(IMeshDrawDevice& device) const
{
    BindSource(device);
    for (const MeshSubset* subset : m_subsets) {
        device.SetTexture(0, subset->textures.IsEmpty() ? nullptr : subset->textures[0]);
        DrawRange(device, *subset);
    }
}

const MeshSubset* C3DMesh::BindSubset(IMeshDrawDevice& device, int32_t i, bool bindTextures) const
{
    const MeshSubset* subset = GetSubset(i);
    // Tested before the device is touched, so a bad index leaves the device's state as it was.
    if (!subset)
        return nullptr;
    BindSource(device);
    if (bindTextures)
        BindTextures(device, *subset);
    return subset;
}

void C3DMesh::DrawSubset(IMeshDrawDevice& device, int32_t i, bool bindTextures) const
{
    if (const MeshSubset* subset = BindSubset(device, i, bindTextures))
        DrawRange(device, *subset);
}

void C3DMesh::DrawSubsetShaded(IMeshDrawDevice& device, int32_t i, bool bindTextures) const
{
    const MeshSubset* subset = BindSubset(device, i, bindTextures);
    if (!subset)
        return;
    if (subset->effect)
        DrawPasses(device, subset->effect, *subset);
    else
        DrawRange(device, *subset);
}

void C3DMesh::DrawSubsetWithEffect(IMeshDrawDevice& device, int32_t i, CTexture* replacement, CShader* effect) const
{
    const MeshSubset* subset = GetSubset(i);
    if (!subset)
        return;
    BindSource(device);
    // Without an effect the replacement texture is not used; the subset's own first texture is
    // drawn.
    if (!effect) {
        device.SetTexture(0, subset->textures.IsEmpty() ? nullptr : subset->textures[0]);
        DrawRange(device, *subset);
        return;
    }
    // A replacement sets slot 0 only; the subset's further textures are not bound in that case.
    if (replacement)
        device.SetTexture(0, replacement);
    else
        BindTextures(device, *subset);
    DrawPasses(device, effect, *subset);
}

// Keeps an effect open across neighbouring subsets that share it, to save begin and end calls. For
// effects A, A, none, B it begins A once, draws three subsets with it, ends it and begins B.
// Subsets ahead of the first effect are drawn plainly.
void C3DMesh::Draw(IMeshDrawDevice& device) const
{
    BindSource(device);
    CShader* current = nullptr;
    uint32_t passes = 0;
    for (const MeshSubset* subset : m_subsets) {
        // A subset without an effect of its own does not close the current one; it is drawn with
        // it.
        if (subset->effect && subset->effect != current) {
            if (current)
                device.EndEffect(current);
            current = subset->effect;
            passes = device.BeginEffect(current);
        }
        BindTextures(device, *subset);
        if (!current) {
            DrawRange(device, *subset);
            continue;
        }
        CTexture* first = subset->textures.GetSize() > 0 ? subset->textures[0] : nullptr;
        CTexture* second = subset->textures.GetSize() > 1 ? subset->textures[1] : nullptr;
        // Effect textures are set before BeginPass so that the pass starts with them. A null
        // texture is skipped, which leaves the effect's parameter as it was.
        if (first)
            device.SetEffectTexture(current, "g_Texture0", first);
        if (second)
            device.SetEffectTexture(current, "g_Texture1", second);
        for (uint32_t p = 0; p < passes; ++p) {
            device.BeginPass(current, p);
            DrawRange(device, *subset);
            device.EndPass(current);
        }
    }
    // The loop ends an effect only when another replaces it, so the last one is still open here.
    if (current)
        device.EndEffect(current);
}

// --- Skins ---

std::unique_ptr<CMeshTextureSet> C3DMesh::CreateTextureSet() const
{
    auto set = std::make_unique<CMeshTextureSet>(m_textureSource);
    for (int32_t i = 0; i < m_subsets.GetSize(); ++i) {
        const CArray<CTexture*>& textures = m_subsets[i]->textures;
        for (int32_t k = 0; k < textures.GetSize(); ++k) {
            // SetTexture takes over a reference, so one is added for the set first; the set's
            // destructor gives it back through the same source.
            if (textures[k] && m_textureSource)
                m_textureSource->AddRefTexture(textures[k]);
            // Null textures are stored too, which keeps later slots at their own numbers.
            set->SetTexture(i, textures[k], k);
        }
    }
    return set;
}

// Copies only where both sides have a slot: with three subsets here and two in the set, the third
// keeps its textures. Null entries are copied as well, and no reference counts change.
void C3DMesh::ApplyTextureSet(const CMeshTextureSet& set)
{
    const int32_t count = std::min(m_subsets.GetSize(), set.GetSubsetCount());
    for (int32_t i = 0; i < count; ++i) {
        const CMeshTextureSet::Subset* from = set.GetSubset(i);
        if (!from)
            continue;
        CArray<CTexture*>& to = m_subsets[i]->textures;
        const int32_t n = std::min(to.GetSize(), from->textures.GetSize());
        for (int32_t k = 0; k < n; ++k)
            to[k] = from->textures[k];
    }
}

// --- Bounds ---

gfx::Vector3 C3DMesh::PositionAt(int32_t vertex) const
{
    // Copied bytewise because a stride need not keep floats aligned. The caller must have checked
    // HasComponent(MeshPosition, 12), the vertex number and that the copy is held.
    gfx::Vector3 p;
    std::memcpy(&p, m_vertices.data() + static_cast<size_t>(vertex) * static_cast<size_t>(m_stride) +
                        m_offsets[MeshPosition], sizeof(p));
    return p;
}

void C3DMesh::SetPositionAt(int32_t vertex, const gfx::Vector3& p)
{
    std::memcpy(m_vertices.data() + static_cast<size_t>(vertex) * static_cast<size_t>(m_stride) + m_offsets[MeshPosition],
                &p, sizeof(p));
}

// Clips a subset's triangles to the index buffer as the half-open range [first, end). Start 6 with
// 4 triangles would end at 18; with 15 indices it becomes 6 to 15. A negative primitive count acts
// as zero. The sums are 64-bit because three times a large count can overflow 32 bits.
bool C3DMesh::TriangleIndexRange(const MeshSubset& subset, int64_t& first, int64_t& end) const
{
    first = std::max<int64_t>(0, subset.startIndex);
    end = std::min<int64_t>(m_indexCount, int64_t{subset.startIndex} + int64_t{3} * std::max(0, subset.primitiveCount));
    return first < end;
}

// Builds each subset's box in the subset's own space from the vertices its indices reach, then
// joins the boxes in mesh space. If the vertices cannot be read back or a buffer or position is
// absent, the old bounds stay.
void C3DMesh::ComputeBounds()
{
    if (!EnsureVertexCopy())
        return;
    if (!m_hasVertexBuffer || !m_hasIndexBuffer || !HasComponent(MeshPosition, 12))
        return;
    gfx::Vector3 meshLo{kFloatMax, kFloatMax, kFloatMax};
    gfx::Vector3 meshHi{-kFloatMax, -kFloatMax, -kFloatMax};
    bool any = false;
    for (MeshSubset* subset : m_subsets) {
        gfx::Vector3 lo{kFloatMax, kFloatMax, kFloatMax};
        gfx::Vector3 hi{-kFloatMax, -kFloatMax, -kFloatMax};
        bool used = false;
        int64_t first = 0, end = 0;
        if (TriangleIndexRange(*subset, first, end)) {
            for (int64_t k = first; k < end; ++k) {
                // The base vertex may be negative or push the sum past the end: index 10 with base
                // -12 gives -2 and is skipped.
                const int64_t v = int64_t{m_indices[static_cast<size_t>(k)]} + subset->baseVertex;
                if (v < 0 || v >= m_vertexCount)
                    continue;
                const gfx::Vector3 p = PositionAt(static_cast<int32_t>(v));
                lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
                used = true;
            }
        }
        BoxCorners(subset->box, lo, hi);
        if (!used)
            continue;  // an empty range adds nothing to the mesh box
        gfx::Vector3 a, b;
        gfx::Vec3TransformCoord(&a, lo, subset->matrix);
        gfx::Vec3TransformCoord(&b, hi, subset->matrix);
        // Both points feed both limits because the matrix can swap them: scaling x by -1 turns 1
        // and 3 into -1 and -3.
        for (const gfx::Vector3& p : {a, b}) {
            meshLo = {std::min(meshLo.x, p.x), std::min(meshLo.y, p.y), std::min(meshLo.z, p.z)};
            meshHi = {std::max(meshHi.x, p.x), std::max(meshHi.y, p.y), std::max(meshHi.z, p.z)};
        }
        any = true;
    }
    // Without a usable vertex the limits still hold their extreme start values, so a point box at
    // the origin takes their place.
    if (!any)
        meshLo = meshHi = {};
    BoxCorners(m_localBox, meshLo, meshHi);
    for (int k = 0; k < 8; ++k)
        m_box[k] = m_localBox[k];
    m_localCentre = (meshLo + meshHi) * 0.5f;
    m_centre = m_localCentre;
    // The radius is half the box's diagonal, not the distance to the farthest vertex. A box from
    // 0,0,0 to 2,4,4 has its centre at 1,2,2 and radius 3.
    m_radius = 0.0f;
    for (const gfx::Vector3& corner : m_localBox)
        m_radius = std::max(m_radius, gfx::Vec3Length(corner - m_localCentre));
}

// Starts from the local box each time, so repeated calls do not pile up transforms. The radius is
// not changed and stays that of the local box.
void C3DMesh::TransformBounds(const gfx::Matrix& matrix)
{
    for (int k = 0; k < 8; ++k)
        gfx::Vec3TransformCoord(&m_box[k], m_localBox[k], matrix);
    gfx::Vec3TransformCoord(&m_centre, m_localCentre, matrix);
    // z-min, z-max, x-min, x-max, y-max, y-min, each through three of its corners.
    static constexpr int kFaces[6][3] = {{0, 1, 2}, {4, 6, 5}, {0, 4, 2}, {1, 3, 5}, {2, 3, 6}, {0, 4, 1}};
    gfx::Vector3 centre;
    for (const gfx::Vector3& c : m_box)
        centre += c;
    // The mean of the eight corners lies inside the box, which makes it the reference for which
    // side of a face is inward.
    centre = centre * 0.125f;
    for (int f = 0; f < 6; ++f) {
        gfx::Plane plane;
        gfx::PlaneFromPoints(&plane, m_box[kFaces[f][0]], m_box[kFaces[f][1]], m_box[kFaces[f][2]]);
        gfx::PlaneNormalize(&plane, plane);
        // Negating all four coefficients keeps the plane and turns its normal round. With the
        // centre at x = 5, plane (-1, 0, 0, 2) gives -3, so it becomes (1, 0, 0, -2), which gives
        // 3.
        if (gfx::PlaneDotCoord(plane, centre) < 0.0f)  // a mirroring matrix turns the winding over
            plane = {-plane.a, -plane.b, -plane.c, -plane.d};
        m_boxPlanes[f] = plane;
    }
    m_transformed = true;
}

// Rewrites the stored positions for good, so repeated calls do accumulate. Normals and the other
// components keep their values.
void C3DMesh::TransformVertices(const gfx::Matrix& matrix)
{
    if (!EnsureVertexCopy())
        return;
    if (m_hasVertexBuffer && HasComponent(MeshPosition, 12)) {
        for (int32_t v = 0; v < m_vertexCount; ++v) {
            gfx::Vector3 p;
            gfx::Vec3TransformCoord(&p, PositionAt(v), matrix);
            SetPositionAt(v, p);
        }
        m_verticesChanged = true;
    }
    // The local box has to follow the moved positions. It also resets the transformed box to the
    // local one, which is why the flag is cleared next.
    ComputeBounds();
    m_transformed = false;
}
