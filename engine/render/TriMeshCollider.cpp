#include "engine/render/TriMeshCollider.h"

bool CTriMeshCollider::Create(const Vec3* positions, int32_t vertexCount, const int32_t* indices, int32_t triangleCount)
{
    Release();
    if (!positions || !indices || vertexCount <= 0 || triangleCount <= 0)
        return false;
    for (int32_t i = 0; i < triangleCount * 3; ++i)
        if (indices[i] < 0 || indices[i] >= vertexCount)
            return false;
    m_indices.assign(indices, indices + static_cast<size_t>(triangleCount) * 3);
    m_data = dGeomTriMeshDataCreate();
    // Single-precision vertices are read in place: the collider converts them itself.
    dGeomTriMeshDataBuildSingle(m_data, positions, sizeof(Vec3), vertexCount, m_indices.data(),
                                static_cast<int>(m_indices.size()), 3 * sizeof(int32_t));
    m_geom = dCreateTriMesh(nullptr, m_data, nullptr, nullptr, nullptr);
    return true;
}

void CTriMeshCollider::Release()
{
    if (m_geom)
        dGeomDestroy(m_geom);
    if (m_data)
        dGeomTriMeshDataDestroy(m_data);
    m_geom = nullptr;
    m_data = nullptr;
    m_indices.clear();
}

int32_t CTriMeshCollider::Collide(dGeomID other, dContactGeom* contacts, int32_t maxContacts) const
{
    if (!m_geom || !other || maxContacts <= 0)
        return 0;
    return dCollide(other, m_geom, maxContacts, contacts, sizeof(dContactGeom));
}
