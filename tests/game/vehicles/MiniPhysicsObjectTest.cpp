// Small track objects in a real physics world: the body made from the mesh, resting on a made-up
// floor through both collision phases, the sphere test, the state repairs and sleep rules, the
// car's touch, reset and interpolation, and drawing through a recording device.

#include "game/vehicles/MiniPhysicsObject.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/3DMesh.h"
#include "engine/render/Shader.h"
#include "game/app/race/RaceWorldStep.h"
#include "game/vehicles/CarPhysicsOde.h"
#include "support/HeadlessDevice.h"
#include "tests/game/vehicles/CarTestRig.h"

namespace {

// Drives CMiniPhysicsObject through its life: Create makes a body from a mesh, UpdateFromBody
// copies the body's state into the object and repairs or limits it, Collide adds contact joints,
// and the world step then moves the body. Two counters steer the behaviour: the phase step, raised
// by Collide, picks the early sphere contacts or the late mesh contacts, and the quiet step count,
// raised by UpdateFromBody, leads to sleep. Tests either call these one at a time to reach an
// exact count or let Scene run whole race steps. Contact joints have to be emptied from the group
// after use, or the next step would still feel them. Registering the environment during static
// initialisation gets ODE started before the first test creates a world.
const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

using cartest::World;

// A closed box from lo to hi in one subset; triangles counter-clockwise seen from outside, as
// render meshes are wound.
std::unique_ptr<C3DMesh> BoxMesh(Vec3 lo, Vec3 hi)
{
    float corners[8][3];
    for (int i = 0; i < 8; ++i) {
        // The corner number is three bits, one per axis: corner 5 is binary 101, so it takes hi.x,
        // lo.y and hi.z.
        corners[i][0] = (i & 1) ? hi.x : lo.x;
        corners[i][1] = (i & 2) ? hi.y : lo.y;
        corners[i][2] = (i & 4) ? hi.z : lo.z;
    }
    const int faces[6][4] = {{0, 2, 3, 1}, {5, 7, 6, 4}, {4, 6, 2, 0}, {1, 3, 7, 5}, {2, 6, 7, 3}, {4, 0, 1, 5}};
    std::vector<uint16_t> indices;
    // The four corners of a face become two triangles sharing the diagonal f[0] to f[2], taken in
    // reverse of the listed order to get the winding described above. The first face {0, 2, 3, 1}
    // gives 0, 3, 2 and 0, 1, 3.
    for (const auto& f : faces)
        for (int k : {f[0], f[2], f[1], f[0], f[3], f[2]})
            indices.push_back(static_cast<uint16_t>(k));
    auto mesh = std::make_unique<C3DMesh>();
    EXPECT_TRUE(mesh->CreateFromMemory(kMeshFvfXyz, corners, 8, 12, indices.data(), 36));
    // The subset has to be there: Create refuses a mesh whose triangles belong to no subset, as
    // the bad mesh cases check.
    mesh->AddSubset("box", 0, 0, 8, 0, 12, nullptr);
    return mesh;
}

// A cone-sized box, 0.4 x 0.5 x 0.4, standing with its foot at `foot`.
std::unique_ptr<C3DMesh> ConeMesh(Vec3 foot)
{
    // Two lengths follow from this box and return in many tests: the centre stands 0.25 m above
    // the foot, and the half diagonal, used as the sphere radius, is sqrt(0.16 + 0.25 + 0.16) / 2,
    // about 0.377 m.
    return BoxMesh(foot + Vec3{-0.2f, 0.0f, -0.2f}, foot + Vec3{0.2f, 0.5f, 0.2f});
}

// Flat ground at y 0 from -10 to 10 in x and z.
const CPhysicsMesh& Floor()
{
    // Built on first use and then shared by the tests, so nothing may depend on changing it.
    static CPhysicsMesh* mesh = [] {
        auto* m = new CPhysicsMesh;
        cartest::MeshBuilder builder;
        builder.AddFloor(-10, -10, 10, 10, 2);
        builder.Build(*m);
        return m;
    }();
    return *mesh;
}

// These three read ODE directly, so a test can compare the body with the copy the object keeps.
Vec3 BodyPosition(dBodyID b) { return carode::ToVec(dBodyGetPosition(b)); }
Vec3 BodyVelocity(dBodyID b) { return carode::ToVec(dBodyGetLinearVel(b)); }
Vec3 BodySpin(dBodyID b) { return carode::ToVec(dBodyGetAngularVel(b)); }

void ExpectNear(Vec3 a, Vec3 b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// One object in a world of its own; Step runs the race's world step for it, with no cars.
struct Scene {
    // Declared before the object, and so destroyed after it: the body must go while its ODE world
    // still exists.
    World              world;
    CMiniPhysicsObject object;

    explicit Scene(std::unique_ptr<C3DMesh> mesh)
    {
        // Create takes over the mesh, hence release(); the object deletes it later, even when
        // Create fails.
        EXPECT_TRUE(object.Create(mesh.release(), world.Id()));
        // Gravity already acts in this one step, leaving the body falling at 9.81 / 49 = 0.2 m/s
        // and about 4 mm lower. Tests that need an exact pose or speed call Place afterwards.
        dWorldStep(world.Id(), 1.0 / 49.0);  // as the level loader does once
        object.UpdateFromBody();
    }
    dBodyID Body() const { return object.GetObstacleBody(); }
    void    Step(const CPhysicsMesh& track = Floor())
    {
        CMiniPhysicsObject* const objects[] = {&object};
        RaceWorldView             view;
        view.objects = objects;
        view.objectCount = 1;
        view.track = &track;
        view.world = world.Id();
        view.contacts = world.Contacts();
        StepRaceWorld(view, {});
        // The joints have done their work in the step; kept, they would pile up and hold the body
        // at old contact points.
        dJointGroupEmpty(world.Contacts());
    }
    // Puts the body at p moving at v, and captures that.
    void Place(Vec3 p, Vec3 v = {})
    {
        dBodySetPosition(Body(), p.x, p.y, p.z);
        dBodySetLinearVel(Body(), v.x, v.y, v.z);
        // This is a full capture, with its speed limit, spin damping and quiet count, so one Place
        // counts as one captured step.
        object.UpdateFromBody();
    }
    // The contacts are the joints attached to the body here, so their number tells whether Collide
    // made some.
    int Contacts() const { return dBodyGetNumJoints(Body()); }
};

TEST(MiniObjectCreate, BodyComesFromTheMeshBox)
{
    World       world;
    auto        owned = BoxMesh({2, 1, 5}, {2.4f, 1.6f, 6});
    // Kept as a plain pointer because ownership moves into Create; it serves for comparing and for
    // reading the mesh afterwards.
    C3DMesh*    mesh = owned.get();
    CMiniPhysicsObject object;
    ASSERT_TRUE(object.Create(owned.release(), world.Id()));
    EXPECT_EQ(object.GetMesh(), mesh);

    const Vec3  size{0.4f, 0.6f, 1.0f};
    const Vec3  centre{2.2f, 1.3f, 5.5f};
    // Half the box's diagonal: sqrt(0.16 + 0.36 + 1) / 2, about 0.616 m, the smallest sphere about
    // the centre that holds the whole box.
    const float radius = Length(size) * 0.5f;
    dBodyID     body = object.GetObstacleBody();
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(object.HasBody());
    EXPECT_TRUE(object.IsAwake());
    EXPECT_TRUE(dBodyIsEnabled(body));
    EXPECT_FLOAT_EQ(object.GetObstacleRadius(), radius);
    ExpectNear(object.GetObstaclePosition(), centre);
    ExpectNear(object.GetStartPosition(), centre);
    ExpectNear(BodyPosition(body), centre);

    dMass mass;
    dBodyGetMass(body, &mass);
    EXPECT_NEAR(mass.mass, 10.0, 1e-9);
    // A solid box's inertia about its own axes.
    EXPECT_NEAR(mass.I[0], 10.0 / 12.0 * double(size.y * size.y + size.z * size.z), 1e-5);
    // ODE stores a 3 x 3 matrix in rows of four, so the diagonal lies at 0, 5 and 10.
    EXPECT_NEAR(mass.I[5], 10.0 / 12.0 * double(size.x * size.x + size.z * size.z), 1e-5);
    EXPECT_NEAR(mass.I[10], 10.0 / 12.0 * double(size.x * size.x + size.y * size.y), 1e-5);

    // The mesh is now centred on the body, and drawn where it was.
    const gfx::Vector3* box = mesh->GetLocalBox();
    // Create moved the vertices by minus the centre, so opposite corners of the box are now at
    // minus and plus half the size.
    ExpectNear({box[0].x, box[0].y, box[0].z}, size * -0.5f);
    ExpectNear({box[7].x, box[7].y, box[7].z}, size * 0.5f);
    gfx::Matrix expected;
    gfx::MatrixTranslation(&expected, centre.x, centre.y, centre.z);
    // The shift inside the mesh and the translation here cancel out, so the object appears where
    // its vertices originally were.
    const gfx::Matrix drawn = object.GetWorldMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(drawn.Data()[i], expected.Data()[i], 1e-5f) << i;
}

TEST(MiniObjectCreate, AFlatBoardStillGetsItsMass)
{
    World world;
    // A knock-over board drawn as one face: no thickness at all.
    const float    corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    auto           mesh = std::make_unique<C3DMesh>();
    // The box has zero volume, so a mass worked out from volume would be nothing; the body must
    // still get its 10 kg and an inertia above zero, which ODE needs in order to move it.
    ASSERT_TRUE(mesh->CreateFromMemory(kMeshFvfXyz, corners, 4, 12, indices, 6));
    mesh->AddSubset("board", 0, 0, 4, 0, 2, nullptr);
    CMiniPhysicsObject object;
    ASSERT_TRUE(object.Create(mesh.release(), world.Id()));
    dMass mass;
    dBodyGetMass(object.GetObstacleBody(), &mass);
    EXPECT_NEAR(mass.mass, 10.0, 1e-9);
    EXPECT_GT(mass.I[10], 0.0);
    // The sides are 1, 1 and 0, so the half diagonal is sqrt(2) / 2.
    EXPECT_FLOAT_EQ(object.GetRadius(), std::sqrt(2.0f) * 0.5f);
}

TEST(MiniObjectCreate, BadMeshesFailWithNoBody)
{
    struct Case {
        const char*                              name;
        // A std::function and not a plain function pointer, because some of the makers capture the
        // arrays above.
        std::function<std::unique_ptr<C3DMesh>()> make;
    };
    const float    square[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
    const Case     cases[] = {
        {"no buffers", [] { return std::make_unique<C3DMesh>(); }},
        {"no subset uses a triangle: empty box",
         [&] {
             auto m = std::make_unique<C3DMesh>();
             EXPECT_TRUE(m->CreateFromMemory(kMeshFvfXyz, square, 4, 12, quad, 6));
             return m;
         }},
        {"an index past the vertices",
         [] {
             auto m = BoxMesh({0, 0, 0}, {1, 1, 1});
             // A box has vertices 0 to 7, so 8 is the first index that points past them.
             m->LockIndices()[4] = 8;
             m->UnlockIndices();
             return m;
         }},
        {"a position that is not a number",
         [] {
             auto m = BoxMesh({0, 0, 0}, {1, 1, 1});
             // Three floats per vertex: element 3 * 5 + 1 is the y of vertex 5.
             static_cast<float*>(m->LockVertices())[3 * 5 + 1] = NAN;
             m->UnlockVertices();
             return m;
         }},
        {"every position infinite",
         [&] {
             const float inf[4][3] = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, 0, 0}, {0, INFINITY, 0}, {0, 0, 1}};
             auto        m = std::make_unique<C3DMesh>();
             EXPECT_TRUE(m->CreateFromMemory(kMeshFvfXyz, inf, 4, 12, quad, 6));
             m->AddSubset("s", 0, 0, 4, 0, 2, nullptr);
             return m;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World              world;
        auto               owned = c.make();
        C3DMesh*           mesh = owned.get();
        // Create centres the vertices in place, so a copy taken beforehand is needed to show that
        // a refused mesh was left as it came.
        std::vector<float> before;
        if (mesh->VertexBytes()) {
            const auto* f = reinterpret_cast<const float*>(mesh->VertexBytes());
            before.assign(f, f + mesh->GetVertexCount() * 3);
        }
        CMiniPhysicsObject object;
        EXPECT_FALSE(object.Create(owned.release(), world.Id()));
        EXPECT_FALSE(object.HasBody());
        EXPECT_EQ(object.GetObstacleBody(), nullptr);
        EXPECT_EQ(object.GetMesh(), mesh);  // still owned: deleted with the object
        // The vertices were not moved.
        if (!before.empty()) {
            const auto* f = reinterpret_cast<const float*>(mesh->VertexBytes());
            // NaN does not equal itself, so a pair that is NaN on both sides has to be counted as
            // unchanged separately.
            for (size_t i = 0; i < before.size(); ++i)
                EXPECT_TRUE(f[i] == before[i] || (std::isnan(f[i]) && std::isnan(before[i])));
        }
        // Everything else is a no-op without a body.
        object.UpdateFromBody();
        object.Collide(Floor(), world.Contacts());
        object.Reset();
        object.WakeByCar(true);
    }
    World              world;
    CMiniPhysicsObject object;
    // A null mesh is a plain failure too, and leaves the object without a body.
    EXPECT_FALSE(object.Create(nullptr, world.Id()));
    EXPECT_FALSE(object.HasBody());
}

TEST(MiniObjectCreate, CreatingAgainReplacesBodyAndMesh)
{
    World              world;
    CMiniPhysicsObject object;
    ASSERT_TRUE(object.Create(ConeMesh({0, 0, 0}).release(), world.Id()));
    ASSERT_TRUE(object.Create(ConeMesh({3, 0, 0}).release(), world.Id()));
    // Both the object's copy and the body must show the second cone, 3 m along x with its centre
    // at half its height; anything left of the first would show x 0.
    ExpectNear(object.GetPosition(), {3, 0.25f, 0});
    ExpectNear(BodyPosition(object.GetObstacleBody()), {3, 0.25f, 0});
}

TEST(MiniObjectCollide, DroppedConeSettlesOnTheFloorInBothPhases)
{
    Scene scene(ConeMesh({1, 1, 1}));
    // The centre starts near 1.25 m and the whole drop falls within the first 50 steps, so the
    // landing is caught by the early, sphere contacts.
    for (int step = 1; step <= 50; ++step) {
        scene.Step();
        ASSERT_FALSE(scene.object.IsLatePhase()) << step;
    }
    // Fell 1 m, bounced, and rests on its sphere: the early phase holds it higher than its foot.
    EXPECT_NEAR(scene.object.GetPosition().y, scene.object.GetRadius(), 0.03f);
    EXPECT_LT(Length(scene.object.GetLinearVelocity()), 0.3f);

    // In the late phase the mesh itself carries the cone, so it sinks from the sphere's 0.377 m to
    // 0.25 m, half its height. The bound of 0.15 m in the loop catches a cone that slips through
    // during the change, which the final position alone might not explain.
    for (int step = 0; step < 300; ++step) {
        scene.Step();
        ASSERT_GT(scene.object.GetPosition().y, 0.15f) << "sank into the floor at late step " << step;
    }
    EXPECT_TRUE(scene.object.IsLatePhase());
    EXPECT_NEAR(scene.object.GetPosition().y, 0.25f, 0.03f);
    EXPECT_NEAR(scene.object.GetPosition().x, 1.0f, 0.05f);
    EXPECT_NEAR(scene.object.GetPosition().z, 1.0f, 0.05f);
    EXPECT_GT(scene.object.GetAxes()[1].y, 0.99f) << "still upright";
}

TEST(MiniObjectCollide, LateContactsHoldAToppledCone)
{
    // Late phase from the start, lying on its side a little above the floor.
    Scene scene(ConeMesh({0, 1, 0}));
    // Brings the phase step to 50, the last early one, so the first Step below is already a late
    // one. The cone is still about a metre up here and out of reach of the floor.
    for (int i = 0; i < CMiniPhysicsObject::kEarlyPhaseSteps; ++i)
        scene.object.Collide(Floor(), scene.world.Contacts());
    // The cone's own y axis now lies along world x, so its 0.5 m height is horizontal and half its
    // 0.4 m width points down. Placed at 0.25 m it has 5 cm left to fall.
    carode::SetBodyRotation(scene.Body(), {0, -1, 0}, {1, 0, 0}, {0, 0, 1});
    scene.Place({0, 0.25f, 0});
    for (int step = 0; step < 200; ++step) {
        scene.Step();
        ASSERT_GT(scene.object.GetPosition().y, 0.1f) << step;
    }
    EXPECT_NEAR(scene.object.GetPosition().y, 0.2f, 0.03f);  // half its width
}

TEST(MiniObjectCollide, EarlyContactsOnlyWhenMovingTowardAFace)
{
    Scene scene(ConeMesh({0, 0, 0}));
    struct Case {
        const char* name;
        Vec3        position;
        Vec3        velocity;
        bool        contact;
    };
    // At 0.24 m the sphere of 0.377 m already reaches through the floor, so the first four cases
    // differ in velocity alone. In the case that went through, 60 m/s is 1.22 m in a step: the
    // centre was at 0.72 m above the floor and is now 0.5 m below, and the path between has to
    // count.
    const Case cases[] = {
        {"at rest on the floor", {0, 0.24f, 0}, {0, 0, 0}, false},
        {"lifting off", {0, 0.24f, 0}, {0, 1, 0}, false},
        {"sliding along it", {0, 0.24f, 0}, {1, 0, 0}, false},
        {"pressing into it", {0, 0.24f, 0}, {0, -1, 0}, true},
        {"falling, still high above", {0, 2, 0}, {0, -1, 0}, false},
        {"went right through this step", {0, -0.5f, 0}, {0, -60, 0}, true},
        {"off the mesh", {30, 0.24f, 0}, {0, -1, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Place also captures the velocity, from which the step's displacement is derived; without
        // that Collide would judge the movement of the case before.
        scene.Place(c.position, c.velocity);
        scene.object.Collide(Floor(), scene.world.Contacts());
        EXPECT_EQ(scene.Contacts() > 0, c.contact);
        dJointGroupEmpty(scene.world.Contacts());
        scene.object.WakeByCar(true);  // stays in the early phase
    }
}

TEST(MiniObjectCollide, ATunnellingConeIsPushedBackOut)
{
    Scene scene(ConeMesh({0, 0, 0}));
    // With gravity off, the upward speed checked below comes from the contact alone.
    dWorldSetGravity(scene.world.Id(), 0, 0, 0);
    // Centre 0.3 m below the floor after a step of 0.41 m down: the depth is the whole way back
    // out, radius + 0.3 m, and the push out of it (a quarter of the depth per step) beats the
    // bounce of 0.2 x 20 m/s.
    scene.Place({0, -0.3f, 0}, {0, -20, 0});
    scene.object.Collide(Floor(), scene.world.Contacts());
    ASSERT_GT(scene.Contacts(), 0);
    dWorldStep(scene.world.Id(), 1.0 / 49.0);
    // The 0.25 is the world's ERP, the share of the depth ODE corrects in one step: 0.25 * 0.677 m
    // * 49 is about 8.3 m/s, against a bounce of 4 m/s.
    const float push = 0.25f * (scene.object.GetRadius() + 0.3f) * 49.0f;
    EXPECT_NEAR(BodyVelocity(scene.Body()).y, push, 0.1f * push);
    dJointGroupEmpty(scene.world.Contacts());
}

TEST(MiniObjectCollide, PhasesSwitchAfterFiftyStepsAndSleepersMakeNoContacts)
{
    Scene scene(ConeMesh({0, 0, 0}));
    // Collide raises the count itself, once per call, so step 50 is still early and step 51 is the
    // first late one. No world step is needed for it.
    for (int i = 1; i <= 51; ++i) {
        scene.object.Collide(Floor(), scene.world.Contacts());
        EXPECT_EQ(scene.object.GetPhaseStep(), i);
        EXPECT_EQ(scene.object.IsLatePhase(), i > 50) << i;
        dJointGroupEmpty(scene.world.Contacts());
    }
    // Late phase, sunk 5 cm: the meshes touch.
    scene.Place({0, 0.2f, 0});
    // The foot is at 0.2 - 0.25 = -0.05 m. The body is at rest, which would give no contact in the
    // early phase; the late phase does not ask for movement.
    scene.object.Collide(Floor(), scene.world.Contacts());
    EXPECT_GT(scene.Contacts(), 0);
    dJointGroupEmpty(scene.world.Contacts());
    // Outside the collision mesh there is no leaf to meet.
    scene.Place({30, 0.2f, 0});
    scene.object.Collide(Floor(), scene.world.Contacts());
    EXPECT_EQ(scene.Contacts(), 0);

    // Asleep: neither phase makes contacts, though the step count goes on.
    scene.Place({0, 0.2f, 0}, {0, -200, 0});  // over 400 km/h: frozen
    // 200 m/s is 720 km/h, so the capture inside Place has already put the object to sleep.
    ASSERT_FALSE(scene.object.IsAwake());
    scene.object.Collide(Floor(), scene.world.Contacts());
    EXPECT_EQ(scene.Contacts(), 0);
    // One call both wakes the object and sets the phase step back to 0.
    scene.object.WakeByCar(true);
    scene.object.Collide(Floor(), scene.world.Contacts());  // early phase again
    EXPECT_GT(scene.Contacts(), 0);
    dJointGroupEmpty(scene.world.Contacts());
}

TEST(MiniObjectCollide, SphereTriangleContactTable)
{
    // One triangle on the floor plane, facing up: corners (0,0,0), (4,0,0), (0,0,4).
    CPhysicsMesh         mesh;
    cartest::MeshBuilder builder;
    builder.AddTriangle({0, 0, 0}, {4, 0, 0}, {0, 0, 4}, {0, 1, 0});
    builder.Build(mesh);
    const PhysicsTriangle& t = mesh.GetTriangles()[0];
    // The table counts on a triangle facing up; were the plane turned over, the cases above it
    // would be behind the face and fail for the wrong reason.
    ASSERT_NEAR(t.b, 1.0f, 1e-6f);

    struct Case {
        const char* name;
        Vec3        centre;
        float       radius;
        bool        touches;
        Vec3        point;
        float       depth;
    };
    // Over the face the point is the centre moved down by the radius: 0.3 - 0.5 = -0.2, depth 0.2.
    // Past an edge the sphere is measured straight down at the nearest edge point: 0.2 m to the
    // side leaves sqrt(0.25 - 0.04) = 0.458 m of half height, less the centre's 0.1 m gives 0.358
    // m. At the corner both offsets count, 0.25 - 0.08 = 0.17.
    const Case cases[] = {
        {"face", {1, 0.3f, 1}, 0.5f, true, {1, -0.2f, 1}, 0.2f},
        {"edge", {-0.2f, 0.1f, 1}, 0.5f, true, {0, -(std::sqrt(0.21f) - 0.1f), 1}, std::sqrt(0.21f) - 0.1f},
        // The centre high over the plane, the sphere still reaching over the edge.
        {"edge, centre high", {-0.1f, 0.4f, 1}, 0.5f, true, {0, -(std::sqrt(0.24f) - 0.4f), 1}, std::sqrt(0.24f) - 0.4f},
        {"corner", {-0.2f, 0.1f, -0.2f}, 0.5f, true, {0, -(std::sqrt(0.17f) - 0.1f), 0}, std::sqrt(0.17f) - 0.1f},
        {"beside the edge, out of reach", {-0.6f, 0.1f, 1}, 0.5f, false, {}, 0},
        {"too far above", {1, 0.6f, 1}, 0.5f, false, {}, 0},
        {"behind the face", {1, -0.1f, 1}, 0.5f, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3  point;
        // A depth that is not a real result, so a touch reported without writing the depth would
        // fail the comparison.
        float depth = -1.0f;
        ASSERT_EQ(CMiniPhysicsObject::SphereTriangleContact(c.centre, c.radius, t, mesh, point, depth), c.touches);
        // For a miss, point and depth are not looked at; the table holds just fillers there.
        if (!c.touches)
            continue;
        ExpectNear(point, c.point, 1e-5f);
        EXPECT_NEAR(depth, c.depth, 1e-5f);
    }
}

TEST(MiniObjectState, BadValuesAreRepairedFromTheLastStep)
{
    struct Case {
        const char*                                     name;
        std::function<void(dBodyID)>                    poke;
        std::function<void(CMiniPhysicsObject&, dBodyID)> check;
    };
    const Vec3 p0{1, 2, 3};
    const Vec3 v0{0.5f, -0.25f, 1};
    // Two kinds of repair: velocity and position go back to the last good capture, force and spin
    // go to zero. The whole vector is replaced and not just the bad part, as the position case
    // shows: its y of 0 is a valid number, yet y returns to 2.
    const Case cases[] = {
        {"force", [](dBodyID b) { dBodyAddForce(b, NAN, 0, 0); },
         [](CMiniPhysicsObject&, dBodyID b) { ExpectNear(carode::ToVec(dBodyGetForce(b)), {}); }},
        {"velocity", [](dBodyID b) { dBodySetLinearVel(b, 0, NAN, 0); },
         [&](CMiniPhysicsObject& o, dBodyID b) {
             ExpectNear(o.GetLinearVelocity(), v0);
             ExpectNear(BodyVelocity(b), v0);
         }},
        {"position", [](dBodyID b) { dBodySetPosition(b, NAN, 0, INFINITY); },
         [&](CMiniPhysicsObject& o, dBodyID b) {
             ExpectNear(o.GetPosition(), p0);
             ExpectNear(BodyPosition(b), p0);
         }},
        {"spin", [](dBodyID b) { dBodySetAngularVel(b, NAN, 1, 0); },
         [](CMiniPhysicsObject& o, dBodyID b) {
             ExpectNear(o.GetAngularVelocity(), {});
             ExpectNear(BodySpin(b), {});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(ConeMesh({0, 0, 0}));
        // This capture provides the good state that the repair falls back on, so it has to come
        // before the poke.
        scene.Place(p0, v0);
        c.poke(scene.Body());
        scene.object.UpdateFromBody();
        // Most of the checks look at the object and at the body, since a repair kept to the
        // object's copy would let the bad number back in with the next world step.
        c.check(scene.object, scene.Body());
        // Stepping on from the repaired state stays finite.
        scene.Step();
        EXPECT_TRUE(cartest::Finite(scene.object.GetPosition()));
        EXPECT_TRUE(cartest::Finite(BodyPosition(scene.Body())));
    }
}

TEST(MiniObjectState, SpeedCutAndSpinDamping)
{
    struct Case {
        const char* name;
        Vec3        velocity;
        Vec3        spin;
        bool        awake;
        Vec3        spinAfter;
    };
    // Up to the limit a capture multiplies spin by 0.98. The fast case has length 10, the root of
    // 36 + 64, and is scaled by a half to length 5 without being damped as well. 110 m/s is 396
    // km/h and stays awake; 112 m/s is 403 km/h and freezes.
    const Case cases[] = {
        {"slow spin is damped", {1, 0, 0}, {0, 1, 0}, true, {0, 0.98f, 0}},
        {"fast spin is cut to 5 rad/s", {1, 0, 0}, {0, 6, 8}, true, {0, 3, 4}},
        {"just under 400 km/h", {110, 0, 0}, {}, true, {}},
        {"over 400 km/h: frozen", {0, 112, 0}, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(ConeMesh({0, 5, 0}));
        // Set before Place, whose capture then damps it exactly once; a second capture would give
        // 0.9604 instead of 0.98.
        dBodySetAngularVel(scene.Body(), c.spin.x, c.spin.y, c.spin.z);
        scene.Place({0, 5, 0}, c.velocity);
        ExpectNear(scene.object.GetAngularVelocity(), c.spinAfter);
        ExpectNear(BodySpin(scene.Body()), c.spinAfter);
        EXPECT_EQ(scene.object.IsAwake(), c.awake);
        EXPECT_EQ(dBodyIsEnabled(scene.Body()) != 0, c.awake);
        if (c.awake) {
            // The displacement is what the captured velocity covers in one step of 1/49 s.
            ExpectNear(scene.object.GetStepDisplacement(), c.velocity * (1.0f / 49.0f));
            continue;
        }
        // Frozen where it is: a world step does not move it.
        const Vec3 at = scene.object.GetPosition();
        // ODE does not move a disabled body, so neither gravity nor the leftover speed may change
        // its position.
        dWorldStep(scene.world.Id(), 1.0 / 49.0);
        scene.object.UpdateFromBody();
        ExpectNear(scene.object.GetPosition(), at);
    }
}

TEST(MiniObjectState, FallsAsleepAfter1500QuietStepsEvenIfItMovedBetween)
{
    Scene scene(ConeMesh({0, 5, 0}));
    scene.Place({0, 5, 0});
    // Place has counted one quiet capture, so 999 more make 1000. The capture in Scene's
    // constructor is not among them, since the body was falling at 0.2 m/s then. No world step
    // runs here, so gravity adds no speed between captures.
    for (int i = 0; i < 999; ++i)
        scene.object.UpdateFromBody();
    EXPECT_EQ(scene.object.GetQuietSteps(), 1000);
    // A nudge does not start the count again.
    dBodySetLinearVel(scene.Body(), 0.5, 0, 0);
    // 0.5 m/s is too fast to be quiet: the count stands still during these ten captures but keeps
    // its 1000.
    for (int i = 0; i < 10; ++i)
        scene.object.UpdateFromBody();
    EXPECT_EQ(scene.object.GetQuietSteps(), 1000);
    dBodySetAngularVel(scene.Body(), 0, 0, 0);
    dBodySetLinearVel(scene.Body(), 0.1, 0, 0);  // slow enough to count
    // Reaches exactly 1500, which is still awake; the capture after that is the one that puts the
    // object to sleep.
    for (int i = 0; i < 500; ++i)
        scene.object.UpdateFromBody();
    EXPECT_EQ(scene.object.GetQuietSteps(), 1500);
    EXPECT_TRUE(scene.object.IsAwake());
    scene.object.UpdateFromBody();
    EXPECT_FALSE(scene.object.IsAwake());
    EXPECT_FALSE(dBodyIsEnabled(scene.Body()));
    // Asleep the count stays 0, and a body enabled behind its back is disabled again.
    dBodyEnable(scene.Body());
    scene.object.UpdateFromBody();
    EXPECT_FALSE(dBodyIsEnabled(scene.Body()));
    EXPECT_EQ(scene.object.GetQuietSteps(), 0);

    // Waking without a restart enables the body and leaves the quiet count at 0, so a full 1500
    // quiet captures have to pass again before it sleeps.
    scene.object.WakeByCar(false);
    EXPECT_TRUE(scene.object.IsAwake());
    EXPECT_TRUE(dBodyIsEnabled(scene.Body()));
    EXPECT_EQ(scene.object.GetQuietSteps(), 0);
}

// Asleep, the damped spin comes to rest on a float the damping rounds back to itself, and captures
// then change nothing;
// whatever moves, enables, wakes or resets the object afterwards is still seen by the next one.
TEST(MiniObjectState, ASettledSleeperIsCapturedAgainOnceAnythingChanges)
{
    struct Case {
        const char* name;
        void (*disturb)(CMiniPhysicsObject& object, dBodyID body);
        // The checks take the object as const, so they can look at the result of the capture but
        // not cause another change.
        void (*check)(const CMiniPhysicsObject& object, dBodyID body);
    };
    // The expected count of 1 after waking is 0 from WakeByCar plus the capture that follows. For
    // the reset case the previous position matters too, otherwise the next drawn frame would slide
    // in from y 5.
    const Case cases[] = {
        {"moved", [](CMiniPhysicsObject&, dBodyID b) { dBodySetPosition(b, 1, 0.25, 0); },
         [](const CMiniPhysicsObject& o, dBodyID) { ExpectNear(o.GetPosition(), {1, 0.25f, 0}); }},
        {"pushed", [](CMiniPhysicsObject&, dBodyID b) { dBodySetLinearVel(b, 0, 0, 2); },
         [](const CMiniPhysicsObject& o, dBodyID) { ExpectNear(o.GetLinearVelocity(), {0, 0, 2}); }},
        {"enabled by the world", [](CMiniPhysicsObject&, dBodyID b) { dBodyEnable(b); },
         [](const CMiniPhysicsObject&, dBodyID b) { EXPECT_FALSE(dBodyIsEnabled(b)); }},
        {"woken by a car", [](CMiniPhysicsObject& o, dBodyID) { o.WakeByCar(false); },
         [](const CMiniPhysicsObject& o, dBodyID) { EXPECT_EQ(o.GetQuietSteps(), 1); }},
        {"reset", [](CMiniPhysicsObject& o, dBodyID) { o.Reset(); },
         [](const CMiniPhysicsObject& o, dBodyID) {
             ExpectNear(o.GetPosition(), {0, 0.25f, 0});
             ExpectNear(o.GetPreviousPosition(), {0, 0.25f, 0});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(ConeMesh({0, 0, 0}));
        scene.Place({0, 5, 0});
        dBodySetAngularVel(scene.Body(), 0.1, 0, 0);
        // With <= the loop makes 1501 captures, one more than may pass awake.
        for (int i = 0; i <= CMiniPhysicsObject::kQuietStepsToSleep; ++i)
            scene.object.UpdateFromBody();
        ASSERT_FALSE(scene.object.IsAwake());
        // Shrinking 0.1 by 0.98 per capture takes about 5000 captures to reach the smallest
        // floats, so 6000 more are enough to arrive there.
        for (int i = 0; i < 6000; ++i)
            scene.object.UpdateFromBody();
        const float spin = scene.object.GetAngularVelocity().x;
        EXPECT_GT(spin, 0.0f);
        EXPECT_LT(spin, 100.0f * std::numeric_limits<float>::denorm_min());
        // Near the bottom, floats are whole multiples of the smallest one. A multiple of about 25
        // or less loses under half a unit to the damping and rounds back to itself, so the spin
        // stops there without reaching zero.
        EXPECT_EQ(spin * CMiniPhysicsObject::kAngularDamping, spin) << "where the damping rounds to itself";
        EXPECT_EQ(static_cast<float>(dBodyGetAngularVel(scene.Body())[0]), spin);
        // One more capture with nothing changed must leave the spin as it was; the disturbance
        // below is then the one thing the next capture has to notice.
        scene.object.UpdateFromBody();
        EXPECT_EQ(scene.object.GetAngularVelocity().x, spin);
        ExpectNear(scene.object.GetPreviousPosition(), scene.object.GetPosition());

        c.disturb(scene.object, scene.Body());
        scene.object.UpdateFromBody();
        c.check(scene.object, scene.Body());
    }
}

TEST(MiniObjectState, ALeftAloneConeSleepsSoonAfterLanding)
{
    // Quiet captures are counted, and the race step captures twice a step (before the collisions
    // and after the physics step): 1501 quiet captures are about 750 steps, some 15 s.
    Scene scene(ConeMesh({0, 0.5f, 0}));
    int steps = 0;
    // The limit of 3000 steps ends the loop when the object stays awake, so the test fails at the
    // check below and does not hang.
    while (scene.object.IsAwake() && steps < 3000) {
        scene.Step();
        ++steps;
    }
    EXPECT_FALSE(scene.object.IsAwake());
    // With two captures a step, 1501 quiet ones need 750.5 steps, rounded up to 751.
    EXPECT_GE(steps, 751);
    EXPECT_LE(steps, 751 + 49);  // the drop and the bounce take well under a second
    EXPECT_NEAR(scene.object.GetPosition().y, 0.25f, 0.03f);
}

TEST(MiniObjectState, ResetPutsItBackStill)
{
    Scene scene(ConeMesh({2, 0, 3}));
    const Vec3 start{2, 0.25f, 3};
    // Starts 2 m from its place and moving away, so the distance asserted before the reset is
    // clearly more than 1 m.
    scene.Place({4, 0.25f, 3}, {3, 1, 0});
    dBodySetAngularVel(scene.Body(), 0, 4, 0);
    for (int i = 0; i < 20; ++i)
        scene.Step();
    ASSERT_GT(Length(scene.object.GetPosition() - start), 1.0f);
    // Left waiting in the body's force accumulator: if Reset did not clear it, the next world step
    // would push the object off again.
    dBodyAddForce(scene.Body(), 100, 0, 0);

    scene.object.Reset();
    ExpectNear(scene.object.GetPosition(), start);
    ExpectNear(scene.object.GetPreviousPosition(), start);
    ExpectNear(BodyPosition(scene.Body()), start);
    ExpectNear(BodyVelocity(scene.Body()), {});
    ExpectNear(BodySpin(scene.Body()), {});
    ExpectNear(carode::ToVec(dBodyGetForce(scene.Body())), {});
    ExpectNear(scene.object.GetLinearVelocity(), {});
    ExpectNear(scene.object.GetStepDisplacement(), {});
    const Vec3 identity[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vec3       bodyAxes[3];
    carode::ReadAxes(scene.Body(), bodyAxes);
    for (int k = 0; k < 3; ++k) {
        ExpectNear(scene.object.GetAxes()[k], identity[k]);
        ExpectNear(bodyAxes[k], identity[k]);
    }
    // Any blend has to give the start position, which holds when the previous pose was reset along
    // with the current one.
    scene.object.InterpolateState(0.3f);
    ExpectNear(scene.object.GetRenderPosition(), start);
}

TEST(MiniObjectState, RenderPoseIsInterpolatedNotNormalised)
{
    Scene scene(ConeMesh({0, 0, 0}));
    scene.Place({0, 1, 0});
    // A quarter turn about y and a metre along x in one step.
    carode::SetBodyRotation(scene.Body(), {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    // The rotation was put on the body just before, so this one capture takes the turn and the
    // move together, and the pose from the Place before becomes the previous one.
    scene.Place({1, 1, 0});
    scene.object.InterpolateState(0.5f);
    ExpectNear(scene.object.GetRenderPosition(), {0.5f, 1, 0});
    // The x axis goes from (1, 0, 0) to (0, 0, -1), and the plain average is (0.5, 0, -0.5), about
    // 0.71 long. The shortened axes go into the world matrix as they are.
    ExpectNear(scene.object.GetRenderAxes()[0], {0.5f, 0, -0.5f});
    ExpectNear(scene.object.GetRenderAxes()[2], {0.5f, 0, 0.5f});

    const gfx::Matrix m = scene.object.GetWorldMatrix();
    // The axes are the first three rows and the position is the last, the layout for row vectors.
    const float expected[16] = {0.5f, 0, -0.5f, 0, 0, 1, 0, 0, 0.5f, 0, 0.5f, 0, 0.5f, 1, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.Data()[i], expected[i], 1e-6f) << i;

    scene.object.InterpolateState(1.0f);
    ExpectNear(scene.object.GetRenderPosition(), {1, 1, 0});
    ExpectNear(scene.object.GetRenderAxes()[0], {0, 0, -1});
}

TEST(MiniObjectCar, ACarTouchWakesItAndAHardOneRestartsTheEarlyPhase)
{
    struct Case {
        float speed;  // m/s
        bool  restart;
    };
    // The two speeds lie on either side of the point where a touch counts as hard: both wake the
    // object, but 10 m/s also sends it back to the early phase.
    for (Case c : {Case{10.0f, true}, Case{4.0f, false}}) {
        SCOPED_TRACE(c.speed);
        World        world;
        CCarPhysics& car = world.AddCar({0, 0.8f, 0});
        car.CaptureState();
        // The car's capture and collision preparation come first; CollideWithObject further down
        // is called on its own, without the race step around it.
        car.PrepareCollision(Floor());
        // A 0.34 m box (radius 0.29) just touching the car's right front body sphere.
        CMiniPhysicsObject object;
        const Vec3         at{0.5f, 0.6f, 2.58f};
        ASSERT_TRUE(object.Create(BoxMesh(at - Vec3{0.17f, 0.17f, 0.17f}, at + Vec3{0.17f, 0.17f, 0.17f}).release(),
                                  world.Id()));
        // 51 calls take the object into the late phase, so a restart can be told from a phase that
        // had not changed yet.
        for (int i = 0; i <= CMiniPhysicsObject::kEarlyPhaseSteps; ++i)
            object.Collide(Floor(), world.Contacts());
        // 1501 captures at rest put it to sleep. The world is not stepped in this test, so the box
        // stays exactly where it touches the car.
        for (int i = 0; i <= CMiniPhysicsObject::kQuietStepsToSleep; ++i)
            object.UpdateFromBody();
        ASSERT_TRUE(object.IsLatePhase());
        ASSERT_FALSE(object.IsAwake());

        // Launch captures the car again after setting the speed, so the collision works with the
        // new velocity.
        World::Launch(car, {0, 0, c.speed});
        car.CollideWithObject(object);
        EXPECT_TRUE(object.IsAwake());
        EXPECT_TRUE(dBodyIsEnabled(object.GetObstacleBody()));
        EXPECT_EQ(object.GetQuietSteps(), 0);
        EXPECT_EQ(object.IsLatePhase(), !c.restart);
        EXPECT_EQ(object.GetPhaseStep() == 0, c.restart);
        // The touch must also leave a joint on the box, not just wake it.
        EXPECT_GT(dBodyGetNumJoints(object.GetObstacleBody()), 0);
        dJointGroupEmpty(world.Contacts());
    }
}

// Draw calls as lines; each effect begin also notes the matrices its effect holds then.
class RecordingDevice : public IMeshDrawDevice {
public:
    void SetMeshSource(const C3DMesh&, uint32_t stream) override { log.push_back("source " + std::to_string(stream)); }
    void SetTexture(uint32_t, CTexture*) override {}
    void DrawIndexedTriangles(int32_t, int32_t, int32_t, int32_t startIndex, int32_t primitiveCount) override
    {
        log.push_back("draw " + std::to_string(startIndex) + " " + std::to_string(primitiveCount));
    }
    uint32_t BeginEffect(CShader* effect) override
    {
        log.push_back(std::string("begin ") + effect->GetName());
        gfx::Matrix world;
        // Read at the moment the effect begins, because a matrix set afterwards would come too
        // late for the draw; checking the effect once Render has returned could not show that.
        effect->GetEffect()->GetMatrix(effect->GetHandle(SP_World), world);
        worldAtBegin.push_back(world);
        // One pass, which is why the expected logs have a single "pass 0" after a begin.
        return 1;
    }
    void BeginPass(CShader*, uint32_t pass) override { log.push_back("pass " + std::to_string(pass)); }
    void EndPass(CShader*) override {}
    void EndEffect(CShader* effect) override { log.push_back(std::string("end ") + effect->GetName()); }
    bool SetEffectTexture(CShader*, const char*, CTexture*) override { return true; }

    std::vector<std::string> log;
    std::vector<gfx::Matrix> worldAtBegin;
};

TEST(MiniObjectDraw, AnObjectThatFailedToBuildDrawsNothing)
{
    World              world;
    CMiniPhysicsObject object;
    auto               mesh = BoxMesh({0, 0, 0}, {1, 1, 1});
    // A box has 8 vertices, so index 200 makes Create fail and leaves an object with a mesh but no
    // body.
    mesh->LockIndices()[0] = 200;
    mesh->UnlockIndices();
    ASSERT_FALSE(object.Create(mesh.release(), world.Id()));
    MiniObjectDrawContext context;
    int                   transforms = 0;
    context.setWorldTransform = [&](const gfx::Matrix&) { ++transforms; };
    RecordingDevice device;
    object.Render(device, context);
    // Drawn once with the fixed transform and once with effects, since the two are separate paths
    // and both have to stop early.
    context.useEffects = true;
    object.Render(device, context);
    EXPECT_TRUE(device.log.empty());
    EXPECT_EQ(transforms, 0);
}

// Gives the drawing tests a headless device and two small effects loaded from a temporary folder.
// Objects hold subsets that point at shaders owned by m_shaders, so they are locals of the test
// body and are gone before TearDown removes the shaders.
class MiniObjectRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        gfx::PresentParameters params{};
        testsupport::CreateHeadlessDevice("small objects", m_api, m_window, m_device, params, 16, 16);
        ASSERT_NE(m_device, nullptr);
        // Has to come before LoadFolder, since the shaders are created on this device.
        CShader::SetDevice(m_device);
        // The process number keeps test programs running at the same time from writing to, or
        // deleting, one another's folder.
        m_folder = std::filesystem::temp_directory_path() / ("velkaro-mini-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder / "shaders");
        const std::string code =
            "glsl vertex VS\nin vec4 vs_Position;\nuniform mat4 World;\nvoid main() { gl_Position = World * "
            "vs_Position; }\nendglsl\nglsl fragment FS\nout vec4 o_Color;\nvoid main() { o_Color = vec4(1.0); "
            "}\nendglsl\ntechnique T\n    pass P0\n        vertex VS\n        fragment FS\n    end\nend\n";
        std::ofstream(m_folder / "shaders" / "lit.fxo")
            << "fxo 1\nparameter float4x4 World\nparameter float4x4 View\nparameter float4x4 Projection\n"
               "parameter float4x4 ViewProjection\nparameter float4x4 WorldView\n"
               "parameter float4x4 WorldViewProjection\nparameter float4x4 WorldIT\nparameter float4x4 InvView\n"
               "parameter float4 L\n"
            << code;
        // Declares World and none of the other parameters, so drawing with it shows that values an
        // effect does not have are skipped without harm.
        std::ofstream(m_folder / "shaders" / "plain.fxo") << "fxo 1\nparameter float4x4 World\n" << code;
        m_shaders.LoadFolder((m_folder.string() + "\\shaders").c_str());
        ASSERT_EQ(m_shaders.GetCount(), 2);
    }
    void TearDown() override
    {
        // The shaders go first because they were made on the device, which is released further
        // down.
        m_shaders.RemoveAll();
        CShader::SetDevice(nullptr);
        std::error_code ec;
        // With an error code the removal does not throw, so the device and window are still
        // released when a file cannot be deleted.
        std::filesystem::remove_all(m_folder, ec);
        // TearDown also runs when SetUp stopped at a failed assertion, so any of these pointers
        // may still be null.
        if (m_device)
            m_device->Release();
        if (m_window)
            m_window->Destroy();
        if (m_api)
            m_api->Release();
    }

    // A cone whose box has three subsets: lit, none, plain.
    void MakeObject(World& world, CMiniPhysicsObject& object)
    {
        auto mesh = ConeMesh({3, 0, 4});
        // Replaces the box's one subset by three of 4 triangles, 12 indices apiece, starting at
        // index 0, 12 and 24.
        mesh->RemoveSubset(0);
        mesh->AddSubset("a", 0, 0, 8, 0, 4, m_shaders.Find("lit"));
        mesh->AddSubset("b", 0, 0, 8, 12, 4, nullptr);
        mesh->AddSubset("c", 0, 0, 8, 24, 4, m_shaders.Find("plain"));
        ASSERT_TRUE(object.Create(mesh.release(), world.Id()));
        // Turned a quarter about y since it was placed.
        carode::SetBodyRotation(object.GetObstacleBody(), {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
        object.UpdateFromBody();
        // A blend of 1 makes the drawn pose the one just captured, with the quarter turn complete
        // and the axes at unit length.
        object.InterpolateState(1.0f);
    }
    static gfx::Matrix Get(CShader* shader, EShaderParam param)
    {
        gfx::Matrix m;
        EXPECT_TRUE(gfx::Succeeded(shader->GetEffect()->GetMatrix(shader->GetHandle(param), m)));
        return m;
    }
    static void ExpectMatrix(const gfx::Matrix& a, const gfx::Matrix& b)
    {
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(a.Data()[i], b.Data()[i], 1e-4f) << i;
    }

    gfx::Api*             m_api = nullptr;
    sys::Window*          m_window = nullptr;
    gfx::Device*          m_device = nullptr;
    std::filesystem::path m_folder;
    CShaderManager        m_shaders;
};

TEST_F(MiniObjectRender, EffectsGetTheObjectsMatricesPerSubset)
{
    World              world;
    CMiniPhysicsObject object;
    MakeObject(world, object);
    MiniObjectDrawContext context;
    context.useEffects = true;
    gfx::MatrixLookAtLH(&context.view, {0, 5, -10}, {3, 0, 4}, {0, 1, 0});
    gfx::MatrixPerspectiveFovLH(&context.projection, 1.0f, 1.0f, 0.5f, 100.0f);
    context.lightDirection = {0, -1, 0};
    bool fixedFunction = false;
    context.setWorldTransform = [&](const gfx::Matrix&) { fixedFunction = true; };

    // The track drew before with its own world: the object's effects must not keep it.
    CShader* lit = m_shaders.Find("lit");
    gfx::Matrix stale;
    gfx::MatrixTranslation(&stale, 100, 100, 100);
    // Leaves a wrong world matrix in the effects beforehand, so one that Render forgot to set
    // would show up as a translation by 100.
    m_shaders.SetWorld(stale);

    RecordingDevice device;
    object.Render(device, context);
    EXPECT_FALSE(fixedFunction);
    // The mesh source is set again for every subset, and the subset without an effect is drawn
    // between the other two with no begin or end around it.
    const std::vector<std::string> expected = {
        "source 0", "begin lit", "pass 0", "draw 0 4", "end lit",  // subset a
        "source 0", "draw 12 4",                                   // b, no effect
        "source 0", "begin plain", "pass 0", "draw 24 4", "end plain",
    };
    EXPECT_EQ(device.log, expected);

    const gfx::Matrix world0 = object.GetWorldMatrix();
    // Two begins for three subsets, as b has no effect.
    ASSERT_EQ(device.worldAtBegin.size(), 2u);
    ExpectMatrix(device.worldAtBegin[0], world0);
    ExpectMatrix(device.worldAtBegin[1], world0);
    // Vectors are rows here, so the transforms apply from left to right: world, then view, then
    // projection.
    ExpectMatrix(Get(lit, SP_WorldView), world0 * context.view);
    ExpectMatrix(Get(lit, SP_WorldViewProjection), world0 * context.view * context.projection);
    ExpectMatrix(Get(lit, SP_View), context.view);
    ExpectMatrix(Get(lit, SP_Projection), context.projection);
    ExpectMatrix(Get(lit, SP_ViewProjection), context.view * context.projection);
    // A matrix times its inverse is the identity, which is what a default gfx::Matrix holds; this
    // avoids computing the inverse a second way.
    ExpectMatrix(Get(lit, SP_InvView) * context.view, gfx::Matrix());
    gfx::Matrix inverseWorld;
    // WorldIT is the transposed inverse, so transposing it again gives the plain inverse to
    // multiply with.
    gfx::MatrixTranspose(&inverseWorld, Get(lit, SP_WorldIT));
    ExpectMatrix(world0 * inverseWorld, gfx::Matrix());

    // The light shines down; "L" points back at it, in view space, w 1.
    gfx::Vector4 l;
    ASSERT_TRUE(gfx::Succeeded(lit->GetEffect()->GetVector(lit->GetHandle(SP_L), l)));
    gfx::Vector3 up;
    // The light direction (0, -1, 0) negated is (0, 1, 0). It is turned as a direction, without
    // the view's translation, so the camera's position does not enter.
    gfx::Vec3TransformNormal(&up, {0, 1, 0}, context.view);
    EXPECT_NEAR(l.x, up.x, 1e-5f);
    EXPECT_NEAR(l.y, up.y, 1e-5f);
    EXPECT_NEAR(l.z, up.z, 1e-5f);
    EXPECT_FLOAT_EQ(l.w, 1.0f);
}

TEST_F(MiniObjectRender, WithoutEffectsTheWorldTransformIsSetAndTheMeshDrawnOnce)
{
    World              world;
    CMiniPhysicsObject object;
    MakeObject(world, object);
    MiniObjectDrawContext context;
    std::vector<gfx::Matrix> worlds;
    context.setWorldTransform = [&](const gfx::Matrix& m) { worlds.push_back(m); };
    RecordingDevice device;
    object.Render(device, context);
    // One transform for the whole object, not one per subset.
    ASSERT_EQ(worlds.size(), 1u);
    ExpectMatrix(worlds[0], object.GetWorldMatrix());
    // C3DMesh::Draw: one source, every subset in turn.
    ASSERT_FALSE(device.log.empty());
    EXPECT_EQ(device.log.front(), "source 0");
    int draws = 0;
    int sources = 0;
    for (const std::string& line : device.log) {
        // rfind at position 0 matches the start of the line alone, and the comparison adds 1 or 0
        // to the count.
        draws += line.rfind("draw ", 0) == 0;
        sources += line.rfind("source", 0) == 0;
    }
    // All three subsets are drawn, those with an effect included, from a single mesh source.
    EXPECT_EQ(draws, 3);
    EXPECT_EQ(sources, 1);
}

}  // namespace
