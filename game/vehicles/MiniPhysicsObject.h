#pragma once
// A loose object of the track that cars knock about (traffic cones, knock-over boards): one 10 kg
// body shaped by its mesh's box. For its first 50 steps after being placed or hit hard it meets
// the track collision mesh as a sphere (cheap, and it cannot tunnel through a face); after that
// its own triangle mesh collides with the track's. Still objects fall asleep; cars wake them.
// Everything runs on the race step's thread; "per step" is per 1/49 s.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <ode/ode.h>

#include "engine/core/Array.h"
#include "engine/core/Geometry.h"
#include "engine/render/TriMeshCollider.h"
#include "game/vehicles/CarObstacle.h"
#include "platform/gfx/Math.h"

class C3DMesh;
class CPhysicsMesh;
class IMeshDrawDevice;
struct PhysicsTriangle;

// What drawing an object needs from the renderer of the frame.
struct MiniObjectDrawContext {
    bool         useEffects = false;  // draw each subset with its own effect
    gfx::Matrix  view;
    gfx::Matrix  projection;
    Vec3         lightDirection;      // the application's, world space (the way the light shines)
    // Fixed-function path: the device's world transform.
    std::function<void(const gfx::Matrix& world)> setWorldTransform;
};

class CMiniPhysicsObject : public ICarObstacle {
public:
    static constexpr float   kMass              = 10.0f;   // kg
    static constexpr int32_t kEarlyPhaseSteps   = 50;
    static constexpr float   kMu                = 1000.0f;
    static constexpr float   kBounce            = 0.2f;
    static constexpr float   kBounceVelocity    = 0.005f;  // m/s
    static constexpr float   kMaxAngularSpeed   = 5.0f;    // rad/s
    static constexpr float   kAngularDamping    = 0.98f;   // per capture (UpdateFromBody)
    static constexpr float   kQuietLinearSpeed  = 0.2f;    // m/s
    static constexpr float   kQuietAngularSpeed = 0.2f;    // rad/s
    static constexpr int32_t kQuietStepsToSleep = 1500;    // quiet captures
    static constexpr float   kFreezeSpeedKmh    = 400.0f;
    static constexpr float   kMaxLateDepth      = 0.1f;    // m
    static constexpr int32_t kMaxLateContacts   = 64;

    CMiniPhysicsObject();
    ~CMiniPhysicsObject() override;
    CMiniPhysicsObject(const CMiniPhysicsObject&) = delete;
    CMiniPhysicsObject& operator=(const CMiniPhysicsObject&) = delete;

    // Takes ownership of mesh, also on failure. False, with no body and the mesh unmoved, when it has
    // no vertex or index buffer, no positions, no triangles, an index out of range, a position that
    // is not finite or an empty box. Otherwise its vertices are moved to be centred on the body.
    bool Create(C3DMesh* mesh, dWorldID world);
    // Captures the body's state (with repairs of bad values), damps the spin and decides on sleep.
    void UpdateFromBody();
    // Contacts with the track go into contacts (the race step's group); nothing while asleep.
    void Collide(const CPhysicsMesh& track, dJointGroupID contacts);
    void Reset();  // back to the start pose, still
    void InterpolateState(float f);  // render pose: 0 the previous step, 1 the current
    gfx::Matrix GetWorldMatrix() const;  // rows 0..2 the render axes, row 3 the render position
    void Render(IMeshDrawDevice& device, const MiniObjectDrawContext& context) const;

    // Sphere (centre, radius) against one triangle of mesh, from the side its normal faces.
    static bool SphereTriangleContact(Vec3 centre, float radius, const PhysicsTriangle& triangle,
                                      const CPhysicsMesh& mesh, Vec3& point, float& depth);

    // ICarObstacle
    Vec3    GetObstaclePosition() const override { return m_position; }
    float   GetObstacleRadius() const override { return m_radius; }
    dBodyID GetObstacleBody() const override { return m_body; }
    void    WakeByCar(bool restartEarlyPhase) override;

    C3DMesh* GetMesh() const { return m_mesh.get(); }
    bool     HasBody() const { return m_bodyExists; }
    bool     IsAwake() const { return m_awake; }
    bool     IsLatePhase() const { return m_latePhase; }
    int32_t  GetPhaseStep() const { return m_phaseStep; }
    int32_t  GetQuietSteps() const { return m_quietSteps; }
    float    GetRadius() const { return m_radius; }
    Vec3     GetPosition() const { return m_position; }  // current captured
    Vec3     GetPreviousPosition() const { return m_previousPosition; }
    Vec3     GetLinearVelocity() const { return m_linearVelocity; }
    Vec3     GetAngularVelocity() const { return m_angularVelocity; }
    const Vec3* GetAxes() const { return m_axes; }  // columns of the body rotation
    Vec3     GetStepDisplacement() const { return m_stepDisplacement; }  // linear velocity / 49
    Vec3     GetStartPosition() const { return m_startPosition; }
    Vec3     GetRenderPosition() const { return m_renderPosition; }
    const Vec3* GetRenderAxes() const { return m_renderAxes; }

private:
    void CollideEarly(const CPhysicsMesh& track, dJointGroupID contacts);
    void CollideLate(const CPhysicsMesh& track, dJointGroupID contacts);
    void AddContact(dJointGroupID contacts, Vec3 position, Vec3 normal, float depth);
    void Sleep();
    void Release();
    void Capture();  // UpdateFromBody's work

    // The body's state as the library holds it, bit for bit.
    struct BodyState {
        dReal   values[3 + 12 + 3 + 3 + 3] = {};  // position, rotation, velocities, force
        int32_t enabled = 0;
    };
    BodyState ReadBodyState() const;
    bool      BodyIsStill(const BodyState& state) const;  // the body holds state now

    std::unique_ptr<C3DMesh> m_mesh;  // given by Create
    dWorldID          m_world = nullptr;
    dBodyID           m_body = nullptr;
    bool              m_bodyExists = false;
    float             m_radius = 0.0f;

    Vec3              m_position;
    Vec3              m_linearVelocity;
    Vec3              m_angularVelocity;
    Vec3              m_axes[3];
    Vec3              m_previousPosition;
    Vec3              m_previousLinearVelocity;
    Vec3              m_previousAngularVelocity;
    Vec3              m_previousAxes[3];
    Vec3              m_stepDisplacement;
    Vec3              m_stepDirection;

    Vec3              m_renderPosition;
    Vec3              m_renderAxes[3];
    Vec3              m_startPosition;
    Vec3              m_startAxes[3];

    bool              m_awake = false;
    int32_t           m_quietSteps = 0;
    int32_t           m_phaseStep = 0;
    bool              m_latePhase = false;
    // The last capture, asleep, left everything as it found it, and the body as m_restingBody.
    // Only the captures, Reset and Create write what a capture reads besides the body.
    bool              m_capturesNothing = false;
    BodyState         m_restingBody;

    std::vector<Vec3> m_collisionPositions;  // the collider reads these in place
    CTriMeshCollider  m_collider;
};

extern CArray<CMiniPhysicsObject*> g_MiniPhysicsObjects;  // owned; filled by the level loader
