#include "game/vehicles/MiniPhysicsObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/render/3DMesh.h"
#include "engine/render/PhysicsMesh.h"
#include "engine/render/Shader.h"
#include "game/vehicles/CarPhysics.h"
#include "game/vehicles/CarPhysicsOde.h"

CArray<CMiniPhysicsObject*> g_MiniPhysicsObjects;

namespace {

// The body's box is at least this thick on every side: a flat board still has a mass the
// physics library accepts.
constexpr float kMinBoxSide = 0.01f;  // m

bool IsFinite(float x) { return std::isfinite(x); }

// Contacts closer than a millimetre whose normals differ by less than about a degree.
bool SameContactPoint(const dContactGeom& a, const dContactGeom& b)
{
    constexpr dReal kSamePoint = 0.001;  // m
    constexpr dReal kSameNormal = 0.9998;  // cosine
    const dReal dx = a.pos[0] - b.pos[0], dy = a.pos[1] - b.pos[1], dz = a.pos[2] - b.pos[2];
    const dReal facing = a.normal[0] * b.normal[0] + a.normal[1] * b.normal[1] + a.normal[2] * b.normal[2];
    return dx * dx + dy * dy + dz * dz < kSamePoint * kSamePoint && facing > kSameNormal;
}

}  // namespace

CMiniPhysicsObject::CMiniPhysicsObject() = default;

CMiniPhysicsObject::~CMiniPhysicsObject()
{
    Release();
}

void CMiniPhysicsObject::Release()
{
    if (m_body)
        dBodyDestroy(m_body);
    m_body = nullptr;
    m_bodyExists = false;
    m_collider.Release();
    m_collisionPositions.clear();
}

bool CMiniPhysicsObject::Create(C3DMesh* mesh, dWorldID world)
{
    Release();
    if (mesh != m_mesh.get())
        m_mesh.reset(mesh);
    m_world = world;
    if (!mesh || !world || !mesh->HasVertexBuffer() || !mesh->HasIndexBuffer())
        return false;
    const int32_t positionAt = mesh->GetComponentOffset(MeshPosition);
    const int32_t stride = mesh->GetStride();
    const int32_t vertexCount = mesh->GetVertexCount();
    const int32_t triangleCount = mesh->GetIndexCount() / 3;
    if (positionAt < 0 || positionAt + 12 > stride || vertexCount <= 0 || triangleCount <= 0)
        return false;

    mesh->ComputeBounds();
    const gfx::Vector3* box = mesh->GetLocalBox();  // corner 0 the minimum, 7 the maximum
    const gfx::Vector3  lo = box[0];
    const gfx::Vector3  hi = box[7];
    const Vec3          size{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    const Vec3          centre{(hi.x + lo.x) * 0.5f, (hi.y + lo.y) * 0.5f, (hi.z + lo.z) * 0.5f};
    // No triangle of a subset gives an empty box; a box past float range is no object either.
    if (!carode::IsFinite(size) || !carode::IsFinite(centre) || !IsFinite(Length(size)) || Length(size) <= 0.0f)
        return false;

    // Checked before anything is built or moved: the mesh stays as it was on failure.
    const uint16_t* indices = mesh->IndexData();
    for (int32_t i = 0; i < triangleCount * 3; ++i)
        if (indices[i] >= vertexCount)
            return false;
    auto positionOf = [&](int32_t v) {
        float p[3];
        std::memcpy(p, mesh->VertexBytes() + static_cast<size_t>(v) * static_cast<size_t>(stride) + positionAt, sizeof p);
        return Vec3{p[0], p[1], p[2]};
    };
    for (int32_t v = 0; v < vertexCount; ++v)
        if (!carode::IsFinite(positionOf(v)))
            return false;

    gfx::Matrix toBody;
    gfx::MatrixTranslation(&toBody, -centre.x, -centre.y, -centre.z);
    mesh->TransformVertices(toBody);

    // The collider wants its triangles' normals out of the object, as the track's leaves have
    // them: the render corners in reverse order, as the leaves take theirs.
    m_collisionPositions.resize(static_cast<size_t>(vertexCount));
    for (int32_t v = 0; v < vertexCount; ++v)
        m_collisionPositions[static_cast<size_t>(v)] = positionOf(v);
    std::vector<int32_t> triangles(static_cast<size_t>(triangleCount) * 3);
    for (size_t i = 0; i < triangles.size(); i += 3) {
        triangles[i] = indices[i + 2];
        triangles[i + 1] = indices[i + 1];
        triangles[i + 2] = indices[i];
    }
    if (!m_collider.Create(m_collisionPositions.data(), vertexCount, triangles.data(), triangleCount)) {
        Release();
        return false;
    }

    m_radius = Length(size) * 0.5f;
    dMass mass;
    dMassSetBox(&mass, 1.0, std::max(size.x, kMinBoxSide), std::max(size.y, kMinBoxSide), std::max(size.z, kMinBoxSide));
    dMassAdjust(&mass, kMass);
    m_body = dBodyCreate(world);
    dBodySetMass(m_body, &mass);
    dBodySetPosition(m_body, centre.x, centre.y, centre.z);
    dBodyEnable(m_body);

    m_startPosition = m_position = m_previousPosition = m_renderPosition = centre;
    const Vec3 identity[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; ++k)
        m_startAxes[k] = m_axes[k] = m_previousAxes[k] = m_renderAxes[k] = identity[k];
    m_linearVelocity = m_angularVelocity = m_previousLinearVelocity = m_previousAngularVelocity = {};
    m_stepDisplacement = m_stepDirection = {};
    m_awake = true;
    m_quietSteps = 0;
    m_phaseStep = 0;
    m_latePhase = false;
    m_bodyExists = true;
    m_capturesNothing = false;
    return true;
}

void CMiniPhysicsObject::Sleep()
{
    m_awake = false;
    dBodyDisable(m_body);
}

CMiniPhysicsObject::BodyState CMiniPhysicsObject::ReadBodyState() const
{
    BodyState s;
    std::memcpy(s.values, dBodyGetPosition(m_body), 3 * sizeof(dReal));
    std::memcpy(s.values + 3, dBodyGetRotation(m_body), 12 * sizeof(dReal));
    std::memcpy(s.values + 15, dBodyGetLinearVel(m_body), 3 * sizeof(dReal));
    std::memcpy(s.values + 18, dBodyGetAngularVel(m_body), 3 * sizeof(dReal));
    std::memcpy(s.values + 21, dBodyGetForce(m_body), 3 * sizeof(dReal));
    s.enabled = dBodyIsEnabled(m_body);
    return s;
}

bool CMiniPhysicsObject::BodyIsStill(const BodyState& s) const
{
    return std::memcmp(dBodyGetPosition(m_body), s.values, 3 * sizeof(dReal)) == 0 &&
           std::memcmp(dBodyGetAngularVel(m_body), s.values + 18, 3 * sizeof(dReal)) == 0 &&
           std::memcmp(dBodyGetLinearVel(m_body), s.values + 15, 3 * sizeof(dReal)) == 0 &&
           std::memcmp(dBodyGetRotation(m_body), s.values + 3, 12 * sizeof(dReal)) == 0 &&
           std::memcmp(dBodyGetForce(m_body), s.values + 21, 3 * sizeof(dReal)) == 0 &&
           dBodyIsEnabled(m_body) == s.enabled;
}

namespace {

bool SameBits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

void CMiniPhysicsObject::UpdateFromBody()
{
    if (!m_bodyExists)
        return;
    // A capture reads the body and the captured fields. Asleep, the spin's damping comes to rest
    // on a float it rounds back to itself; once a capture has left the body as it found it and
    // the previous state equal to the current one, the same body again would change nothing.
    if (!m_awake && m_capturesNothing && BodyIsStill(m_restingBody))
        return;
    m_capturesNothing = false;
    const bool asleep = !m_awake;
    BodyState  before;
    if (asleep)
        before = ReadBodyState();
    Capture();
    if (asleep) {
        m_restingBody = ReadBodyState();
        m_capturesNothing =
            std::memcmp(before.values, m_restingBody.values, sizeof before.values) == 0 &&
            before.enabled == m_restingBody.enabled && m_quietSteps == 0 &&
            SameBits(m_previousPosition, m_position) && SameBits(m_previousLinearVelocity, m_linearVelocity) &&
            SameBits(m_previousAngularVelocity, m_angularVelocity) && SameBits(m_previousAxes[0], m_axes[0]) &&
            SameBits(m_previousAxes[1], m_axes[1]) && SameBits(m_previousAxes[2], m_axes[2]);
    }
}

void CMiniPhysicsObject::Capture()
{
    m_previousPosition = m_position;
    m_previousLinearVelocity = m_linearVelocity;
    m_previousAngularVelocity = m_angularVelocity;
    for (int k = 0; k < 3; ++k)
        m_previousAxes[k] = m_axes[k];

    if (!carode::IsFinite(carode::ToVec(dBodyGetForce(m_body))))
        dBodySetForce(m_body, 0, 0, 0);

    Vec3 v = carode::ToVec(dBodyGetLinearVel(m_body));
    if (!carode::IsFinite(v)) {
        v = m_previousLinearVelocity;
        dBodySetLinearVel(m_body, v.x, v.y, v.z);
    }
    m_linearVelocity = v;
    // Flung faster than anything on the track could throw it: frozen where it is.
    if (Length(v) * 3.6f > kFreezeSpeedKmh)
        Sleep();

    Vec3 w = carode::ToVec(dBodyGetAngularVel(m_body));
    w = carode::IsFinite(w) ? w * kAngularDamping : Vec3{};
    const float spin = Length(w);
    if (spin > kMaxAngularSpeed)
        w = w * (kMaxAngularSpeed / spin);
    dBodySetAngularVel(m_body, w.x, w.y, w.z);
    m_angularVelocity = w;

    // Moving again does not restart the count: a knocked object settles within its 30 s.
    if (m_awake) {
        if (Length(v) < kQuietLinearSpeed && Length(w) < kQuietAngularSpeed && ++m_quietSteps > kQuietStepsToSleep)
            Sleep();
    } else {
        m_quietSteps = 0;
    }

    if (m_awake) {
        m_stepDisplacement = v * kStepTime;
        m_stepDirection = Normalize(m_stepDisplacement);
    }

    Vec3 p = carode::ToVec(dBodyGetPosition(m_body));
    if (!carode::IsFinite(p)) {
        p = m_previousPosition;
        dBodySetPosition(m_body, p.x, p.y, p.z);
    }
    m_position = p;

    Vec3 axes[3];
    carode::ReadAxes(m_body, axes);
    if (carode::IsFinite(axes[0]) && carode::IsFinite(axes[1]) && carode::IsFinite(axes[2])) {
        for (int k = 0; k < 3; ++k)
            m_axes[k] = axes[k];
    } else {
        for (int k = 0; k < 3; ++k)
            m_axes[k] = m_previousAxes[k];
        carode::SetBodyRotation(m_body, m_axes[0], m_axes[1], m_axes[2]);
    }

    if (!m_awake)
        dBodyDisable(m_body);
}

void CMiniPhysicsObject::Collide(const CPhysicsMesh& track, dJointGroupID contacts)
{
    ++m_phaseStep;
    if (m_phaseStep > kEarlyPhaseSteps)
        m_latePhase = true;
    if (!m_bodyExists || !m_awake || !contacts)
        return;
    if (m_latePhase)
        CollideLate(track, contacts);
    else
        CollideEarly(track, contacts);
}

void CMiniPhysicsObject::AddContact(dJointGroupID contacts, Vec3 position, Vec3 normal, float depth)
{
    const dContact c = carode::BounceContact(position, normal, depth, kMu, kBounce, kBounceVelocity);
    dJointID joint = dJointCreateContact(m_world, contacts, &c);
    dJointAttach(joint, nullptr, m_body);  // the static world first: the normal pushes the object out
}

void CMiniPhysicsObject::CollideEarly(const CPhysicsMesh& track, dJointGroupID contacts)
{
    const Vec3  o = m_position;
    const float r = m_radius;
    const Vec3  m = carode::ToVec(dBodyGetLinearVel(m_body)) * kStepTime;
    const Vec3  u = Normalize(m);
    const Vec3  s = o - m;
    const Vec3* positions = track.GetPositions();
    for (const PhysicsTriangle* t : track.GetTrianglesAt(o)) {
        const Vec3 n = t->Normal();
        if (!(Dot(n, u) < 0.0f))
            continue;  // moving away from the face, or still
        bool        crossed = false;
        const float nm = Dot(n, m);
        if (nm != 0.0f) {
            const float g = -(Dot(n, s) + t->d) / nm;
            crossed = g >= 0.0f && g <= 1.0f &&
                      PointInTriangle(s + m * g, positions[t->i0], positions[t->i1], positions[t->i2]);
        }
        const float e = Dot(n, o) + t->d;
        Vec3        point;
        float       depth = 0.0f;
        if (crossed) {
            // The centre went through the face this step (e <= 0): back out by the whole way.
            point = o - n * r;
            depth = r + std::fabs(e);
        } else if (!(e >= 0.0f && e <= r) || !SphereTriangleContact(o, r, *t, track, point, depth)) {
            continue;
        }
        AddContact(contacts, point, -n, depth);
    }
}

bool CMiniPhysicsObject::SphereTriangleContact(Vec3 centre, float radius, const PhysicsTriangle& triangle,
                                               const CPhysicsMesh& mesh, Vec3& point, float& depth)
{
    // The car body's sphere test: an edge counts once the sphere reaches it, whatever the height
    // of the centre above the plane.
    return ::SphereTriangleContact({centre, radius}, triangle, mesh, point, depth);
}

void CMiniPhysicsObject::CollideLate(const CPhysicsMesh& track, dJointGroupID contacts)
{
    dGeomID geom = m_collider.GetGeom();
    const dReal* p = dBodyGetPosition(m_body);
    dGeomSetPosition(geom, p[0], p[1], p[2]);
    dGeomSetRotation(geom, dBodyGetRotation(m_body));

    PhysicsQuadNode* leaf = track.GetLeafAt(m_position);
    const CTriMeshCollider* collider = leaf ? track.LeafCollider(*leaf) : nullptr;
    if (!collider)
        return;
    dContactGeom found[kMaxLateContacts];
    // The leaf first, as the static world is the joint's first body.
    const int count = dCollide(collider->GetGeom(), geom, kMaxLateContacts, found, sizeof(dContactGeom));
    // A corner of the object on an edge or corner of the track's triangles is found once for
    // every triangle that meets there. Two joints at one point along one normal make the solver's
    // system singular ("LCP internal error"), so each such point is kept once, at its deepest.
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const dContactGeom& g = found[i];
        int same = 0;
        while (same < kept && !SameContactPoint(found[same], g))
            ++same;
        if (same < kept)
            found[same].depth = std::max(found[same].depth, g.depth);
        else
            found[kept++] = g;
    }
    for (int i = 0; i < kept; ++i) {
        const dContactGeom& g = found[i];
        AddContact(contacts, carode::ToVec(g.pos), carode::ToVec(g.normal),
                   std::min(static_cast<float>(g.depth), kMaxLateDepth));
    }
}

void CMiniPhysicsObject::WakeByCar(bool restartEarlyPhase)
{
    m_awake = true;
    if (m_body)
        dBodyEnable(m_body);
    m_quietSteps = 0;
    if (restartEarlyPhase) {
        m_phaseStep = 0;
        m_latePhase = false;
    }
}

void CMiniPhysicsObject::Reset()
{
    if (!m_bodyExists)
        return;
    dBodySetPosition(m_body, m_startPosition.x, m_startPosition.y, m_startPosition.z);
    carode::SetBodyRotation(m_body, m_startAxes[0], m_startAxes[1], m_startAxes[2]);
    dBodySetLinearVel(m_body, 0, 0, 0);
    dBodySetAngularVel(m_body, 0, 0, 0);
    dBodySetForce(m_body, 0, 0, 0);
    m_position = m_startPosition;
    m_stepDisplacement = m_stepDirection = {};
    m_linearVelocity = m_angularVelocity = {};
    for (int k = 0; k < 3; ++k)
        m_axes[k] = m_startAxes[k];
    m_capturesNothing = false;
    UpdateFromBody();
}

void CMiniPhysicsObject::InterpolateState(float f)
{
    m_renderPosition = m_previousPosition + (m_position - m_previousPosition) * f;
    for (int k = 0; k < 3; ++k)
        m_renderAxes[k] = m_previousAxes[k] + (m_axes[k] - m_previousAxes[k]) * f;
}

gfx::Matrix CMiniPhysicsObject::GetWorldMatrix() const
{
    const Vec3* a = m_renderAxes;
    const Vec3  p = m_renderPosition;
    return {a[0].x, a[0].y, a[0].z, 0.0f, a[1].x, a[1].y, a[1].z, 0.0f,
            a[2].x, a[2].y, a[2].z, 0.0f, p.x,    p.y,    p.z,    1.0f};
}

void CMiniPhysicsObject::Render(IMeshDrawDevice& device, const MiniObjectDrawContext& context) const
{
    if (!m_mesh || !m_bodyExists)
        return;  // an object that failed to build has no pose to draw at
    const gfx::Matrix world = GetWorldMatrix();
    if (!context.useEffects) {
        if (context.setWorldTransform)
            context.setWorldTransform(world);
        m_mesh->Draw(device);
        return;
    }

    const gfx::Matrix worldView = world * context.view;
    const gfx::Matrix worldViewProjection = worldView * context.projection;
    const gfx::Matrix viewProjection = context.view * context.projection;
    gfx::Matrix inverseView = context.view;
    gfx::MatrixInverse(&inverseView, nullptr, context.view);
    gfx::Matrix inverseWorld = world;
    gfx::Matrix worldIT = world;
    if (gfx::MatrixInverse(&inverseWorld, nullptr, world))
        gfx::MatrixTranspose(&worldIT, inverseWorld);
    gfx::Vector3 light;
    gfx::Vec3TransformNormal(&light, {-context.lightDirection.x, -context.lightDirection.y, -context.lightDirection.z},
                             context.view);
    const gfx::Vector4 lightInView{light.x, light.y, light.z, 1.0f};

    for (int32_t i = 0; i < m_mesh->GetSubsetCount(); ++i) {
        const MeshSubset* subset = m_mesh->GetSubset(i);
        CShader*          shader = subset->effect;
        gfx::Effect*      effect = shader ? shader->GetEffect() : nullptr;
        if (effect) {
            const struct {
                EShaderParam       param;
                const gfx::Matrix* value;
            } matrices[] = {
                {SP_World, &world},
                {SP_View, &context.view},
                {SP_Projection, &context.projection},
                {SP_ViewProjection, &viewProjection},
                {SP_WorldView, &worldView},
                {SP_WorldViewProjection, &worldViewProjection},
                // No motion history for a prop: no blur rather than the last mesh's matrices.
                {SP_WorldViewProjectionLast, &worldViewProjection},
                {SP_WorldViewProjectionNext, &worldViewProjection},
                {SP_WorldIT, &worldIT},
                {SP_InvView, &inverseView},
            };
            for (const auto& m : matrices)
                if (gfx::EffectHandle h = shader->GetHandle(m.param))
                    effect->SetMatrix(h, *m.value);
            if (gfx::EffectHandle h = shader->GetHandle(SP_L))
                effect->SetVector(h, lightInView);
        }
        m_mesh->DrawSubsetShaded(device, i, true);
    }
}
