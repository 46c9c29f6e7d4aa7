#pragma once
// A small race world for the car tests: a physics world with the game's settings, one contact
// group, made-up collision meshes and a test car's parameters, stepped by the game's world step.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <ode/ode.h>

#include "engine/render/PhysicsMesh.h"
#include "game/app/race/RaceWorldStep.h"
#include "game/data/CarParams.h"
#include "game/vehicles/CarPhysics.h"

namespace cartest {

class PhysicsLibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { dInitODE2(0); }
    void TearDown() override { dCloseODE(); }
};

// Triangles for the mesh builder: each quad's two triangles face along `up` (planes are computed
// from the corners, so the winding is chosen to match).
class MeshBuilder {
public:
    void AddTriangle(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 facing, int32_t material = Asphalt)
    {
        // The plane normal is (P1 - P2) x (P0 - P2): swap two corners when it faces the wrong way.
        if (Dot(Cross(p1 - p2, p0 - p2), facing) < 0.0f)
            std::swap(p0, p1);
        const uint16_t base = static_cast<uint16_t>(m_positions.size());
        m_positions.push_back(p0);
        m_positions.push_back(p1);
        m_positions.push_back(p2);
        m_indices.insert(m_indices.end(), {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)});
        m_materials.push_back(material);
        Flush();
    }
    void AddQuad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 facing, int32_t material = Asphalt)
    {
        AddTriangle(a, b, c, facing, material);
        AddTriangle(a, c, d, facing, material);
    }
    // Floor on y = height from (x0, z0) to (x1, z1), in cells of `cell` metres.
    void AddFloor(float x0, float z0, float x1, float z1, float cell, float height = 0.0f, int32_t material = Asphalt)
    {
        for (float z = z0; z < z1 - 1e-3f; z += cell)
            for (float x = x0; x < x1 - 1e-3f; x += cell) {
                const float xe = std::min(x + cell, x1);
                const float ze = std::min(z + cell, z1);
                AddQuad({x, height, z}, {xe, height, z}, {xe, height, ze}, {x, height, ze}, {0, 1, 0}, material);
            }
    }
    void Build(CPhysicsMesh& mesh)
    {
        Flush(true);
        for (auto& chunk : m_chunks)
            ASSERT_TRUE(mesh.AddGeometry(chunk.positions.data(), nullptr, static_cast<int32_t>(chunk.positions.size()),
                                         sizeof(Vec3), chunk.indices.data(),
                                         static_cast<int32_t>(chunk.indices.size() / 3), chunk.materials.data()));
        m_chunks.clear();
        mesh.ComputeTrianglePlanes();
        mesh.BuildQuadtree();
        mesh.BuildCollision();
    }

private:
    struct Chunk {
        std::vector<Vec3>     positions;
        std::vector<uint16_t> indices;
        std::vector<int32_t>  materials;
    };
    // 16-bit indices: geometry goes over in chunks of at most 60000 vertices.
    void Flush(bool force = false)
    {
        if (m_positions.empty() || (!force && m_positions.size() < 60000))
            return;
        m_chunks.push_back({std::move(m_positions), std::move(m_indices), std::move(m_materials)});
        m_positions.clear();
        m_indices.clear();
        m_materials.clear();
    }

    std::vector<Vec3>     m_positions;
    std::vector<uint16_t> m_indices;
    std::vector<int32_t>  m_materials;
    std::vector<Chunk>    m_chunks;
};

// A rear-driven test car: 1400 kg, five gears, a torque curve peaking at 5000 rpm.
inline void MakeTestParams(CCarParams& p)
{
    p.m_mass = 1400;
    p.m_numGears = 5;
    const float ratios[10] = {-3.2f, 0.0f, 2.95f, 1.94f, 1.34f, 1.0f, 0.73f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 10; ++i)
        p.m_gearRatios[i] = ratios[i];
    p.m_finalDrive = 4.83f;
    p.m_finalDriveFudge = 1.0f;
    p.m_redline = 6500;
    p.m_power = 4.0f;
    p.m_torqueCurve.Clear();
    p.m_torqueCurve.AddPoint(0.0f, 0.15f);
    p.m_torqueCurve.AddPoint(0.1f, 0.2f);
    p.m_torqueCurve.AddPoint(0.3f, 0.26f);
    p.m_torqueCurve.AddPoint(0.5f, 0.3f);
    p.m_torqueCurve.AddPoint(0.6f, 0.27f);
    p.m_torqueCurve.AddPoint(0.7f, 0.18f);
    p.m_torqueCurve.AddPoint(0.8f, 0.0f);
    p.m_frontDrive = 0.0f;
    p.m_rearDrive = 1.0f;
    p.m_gearChangeTime = 10;
    p.m_physicsFats = 0.0f;
    p.m_frontBrakeStrength = 0.1f;
    p.m_rearBrakeStrength = 0.07f;
}

class World {
public:
    World()
    {
        m_world = dWorldCreate();
        dWorldSetGravity(m_world, 0, -9.81, 0);
        dWorldSetERP(m_world, 0.25);
        dWorldSetCFM(m_world, 1e-5);
        m_contacts = dJointGroupCreate(0);
    }
    ~World()
    {
        m_carViews.clear();
        m_cars.clear();
        dJointGroupEmpty(m_contacts);
        dJointGroupDestroy(m_contacts);
        dWorldDestroy(m_world);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    dWorldID      Id() const { return m_world; }
    dJointGroupID Contacts() const { return m_contacts; }

    // A car with the default wheels and spheres at pos facing `forward` (up is world y unless given).
    CCarPhysics& AddCar(Vec3 pos, Vec3 forward = {0, 0, 1}, Vec3 up = {0, 1, 0}, const CCarParams* params = nullptr)
    {
        auto car = std::make_unique<CCarPhysics>();
        car->SetDefaultWheels();
        car->SetParams(params ? *params : m_params);
        return AddCar(std::move(car), pos, forward, up);
    }
    // A car whose wheels, spheres and parameters are already set, built into this world.
    CCarPhysics& AddCar(std::unique_ptr<CCarPhysics> car, Vec3 pos, Vec3 forward, Vec3 up)
    {
        car->SetContactGroup(m_contacts);
        const Vec3 f = Normalize(forward);
        const Vec3 u = Normalize(up);
        car->Create(m_world, pos, Cross(u, f), u, f);
        car->SetAutomaticShiftingAllowed(true);
        m_cars.push_back(std::move(car));
        m_carViews.push_back(m_cars.back().get());
        return *m_cars.back();
    }

    // Sets the chassis and wheel bodies moving at v with the wheels rolling to match.
    static void Launch(CCarPhysics& car, Vec3 v)
    {
        dBodySetLinearVel(car.GetChassisBody(), v.x, v.y, v.z);
        for (int i = 0; i < 4; ++i) {
            dBodySetLinearVel(car.GetWheelBody(i), v.x, v.y, v.z);
            car.GetWheel(i).spin = Dot(v, car.GetCapturedAxes()[2]) / kStepRate / car.GetMount(i).radius;
        }
        car.CaptureState();
    }

    // One race step through the game's own world step; control(i, car) sets the inputs.
    template <class Control>
    void Step(const CPhysicsMesh& track, Control control)
    {
        RaceWorldView view;
        view.cars = m_carViews.data();
        view.carCount = static_cast<int32_t>(m_carViews.size());
        view.track = &track;
        view.world = m_world;
        view.contacts = m_contacts;
        StepRaceWorld(view, [&](int32_t i, CCarPhysics& car) { control(static_cast<size_t>(i), car); });
        dJointGroupEmpty(m_contacts);
    }
    void Step(const CPhysicsMesh& track)
    {
        Step(track, [](size_t, CCarPhysics&) {});
    }

    CCarParams& Params() { return m_params; }
    CCarPhysics& Car(size_t i) { return *m_cars[i]; }

private:
    dWorldID      m_world = nullptr;
    dJointGroupID m_contacts = nullptr;
    CCarParams    m_params = [] {
        CCarParams p;
        MakeTestParams(p);
        return p;
    }();
    std::vector<std::unique_ptr<CCarPhysics>> m_cars;
    std::vector<CCarPhysics*>                 m_carViews;  // of m_cars, for the world step
};

inline bool Finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Height of the chassis at rest on a floor at y 0: a little below the settled value, so the car
// drops a few centimetres at the start.
inline constexpr float kRideHeight = 0.82f;

}  // namespace cartest
