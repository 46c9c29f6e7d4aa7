// Cost of the race step's car work: every car's collisions, wheel rays, slipstream and force step
// in the race step's order, then one world step, on a made-up oval circuit with walls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <ode/ode.h>

#include "engine/render/PhysicsMesh.h"
#include "game/data/CarParams.h"
#include "game/vehicles/CarPhysics.h"

namespace {

constexpr float kRadius = 150.0f;  // centre line of the ring
constexpr float kWidth  = 20.0f;

void AddTriangle(std::vector<Vec3>& positions, std::vector<uint16_t>& indices, Vec3 a, Vec3 b, Vec3 c, Vec3 facing)
{
    if (Dot(Cross(b - c, a - c), facing) < 0.0f)
        std::swap(a, b);
    for (Vec3 p : {a, b, c}) {
        indices.push_back(static_cast<uint16_t>(positions.size()));
        positions.push_back(p);
    }
}

// A ring road 2 m per segment, four strips across, with a wall on either edge.
void BuildCircuit(CPhysicsMesh& mesh)
{
    std::vector<Vec3>     positions;
    std::vector<uint16_t> indices;
    const int segments = static_cast<int>(2.0f * 3.14159265f * kRadius / 2.0f);
    for (int s = 0; s < segments; ++s) {
        const float a0 = 6.2831855f * static_cast<float>(s) / static_cast<float>(segments);
        const float a1 = 6.2831855f * static_cast<float>(s + 1) / static_cast<float>(segments);
        auto at = [](float angle, float r, float y) { return Vec3{std::cos(angle) * r, y, std::sin(angle) * r}; };
        for (int strip = 0; strip < 4; ++strip) {
            const float r0 = kRadius - kWidth / 2 + kWidth * static_cast<float>(strip) / 4.0f;
            const float r1 = r0 + kWidth / 4.0f;
            AddTriangle(positions, indices, at(a0, r0, 0), at(a1, r0, 0), at(a1, r1, 0), {0, 1, 0});
            AddTriangle(positions, indices, at(a0, r0, 0), at(a1, r1, 0), at(a0, r1, 0), {0, 1, 0});
        }
        for (float r : {kRadius - kWidth / 2, kRadius + kWidth / 2}) {
            const Vec3 inward = Normalize(Vec3{-std::cos(a0), 0, -std::sin(a0)}) * (r > kRadius ? 1.0f : -1.0f);
            AddTriangle(positions, indices, at(a0, r, -1), at(a1, r, -1), at(a1, r, 2), inward);
            AddTriangle(positions, indices, at(a0, r, -1), at(a1, r, 2), at(a0, r, 2), inward);
        }
        if (positions.size() > 60000) {
            mesh.AddGeometry(positions.data(), nullptr, static_cast<int32_t>(positions.size()), sizeof(Vec3),
                             indices.data(), static_cast<int32_t>(indices.size() / 3), nullptr);
            positions.clear();
            indices.clear();
        }
    }
    mesh.AddGeometry(positions.data(), nullptr, static_cast<int32_t>(positions.size()), sizeof(Vec3), indices.data(),
                     static_cast<int32_t>(indices.size() / 3), nullptr);
    mesh.ComputeTrianglePlanes();
    mesh.BuildQuadtree();
    mesh.BuildCollision();
}

void MakeParams(CCarParams& p)
{
    p.m_numGears = 5;
    p.m_finalDrive = 4.83f;
    p.m_redline = 6500;
    p.m_power = 4.0f;
    p.m_gearChangeTime = 10;
    p.m_torqueCurve.Clear();
    const float curve[][2] = {{0.0f, 0.15f}, {0.1f, 0.2f}, {0.3f, 0.26f}, {0.5f, 0.3f}, {0.6f, 0.27f}, {0.7f, 0.18f}, {0.8f, 0.0f}};
    for (const auto& point : curve)
        p.m_torqueCurve.AddPoint(point[0], point[1]);
    p.m_frontBrakeStrength = 0.1f;
    p.m_rearBrakeStrength = 0.07f;
}

class Race {
public:
    explicit Race(int cars)
    {
        static bool opened = dInitODE2(0) != 0;
        (void)opened;
        BuildCircuit(m_track);
        MakeParams(m_params);
        m_world = dWorldCreate();
        dWorldSetGravity(m_world, 0, -9.81, 0);
        dWorldSetERP(m_world, 0.25);
        dWorldSetCFM(m_world, 1e-5);
        m_contacts = dJointGroupCreate(0);
        for (int i = 0; i < cars; ++i) {
            // A grid two abreast, 8 m apart, heading round the ring.
            const float angle = -static_cast<float>(i / 2) * 8.0f / kRadius;
            const float r = kRadius + (i % 2 == 0 ? -3.0f : 3.0f);
            const Vec3  p{std::cos(angle) * r, 0.82f, std::sin(angle) * r};
            const Vec3  forward{-std::sin(angle), 0, std::cos(angle)};
            auto car = std::make_unique<CCarPhysics>();
            car->SetDefaultWheels();
            car->SetParams(m_params);
            car->SetContactGroup(m_contacts);
            car->Create(m_world, p, Cross({0, 1, 0}, forward), {0, 1, 0}, forward);
            car->SetAutomaticShiftingAllowed(true);
            car->SetHoldDown(true);
            m_cars.push_back(std::move(car));
        }
    }
    ~Race()
    {
        m_cars.clear();
        dJointGroupEmpty(m_contacts);
        dJointGroupDestroy(m_contacts);
        dWorldDestroy(m_world);
    }

    void Step()
    {
        for (auto& car : m_cars) {
            car->CaptureState();
            car->PrepareCollision(m_track);
        }
        for (size_t i = 0; i < m_cars.size(); ++i) {
            CCarPhysics& car = *m_cars[i];
            car.CollideWithTrack(m_track);
            car.FindWheelContacts(m_track);
            for (size_t j = i + 1; j < m_cars.size(); ++j)
                car.CollideWithCar(*m_cars[j]);
            car.ClearSlipstream();
            for (size_t j = 0; j < m_cars.size(); ++j)
                if (j != i)
                    car.UpdateSlipstream(*m_cars[j]);
            Drive(car);
            car.Step();
        }
        const auto before = std::chrono::steady_clock::now();
        dWorldStep(m_world, 1.0 / 49.0);
        m_worldStepTime += std::chrono::steady_clock::now() - before;
        for (auto& car : m_cars) {
            car->CaptureState();
            car->UpdateOdometer();
        }
        dJointGroupEmpty(m_contacts);
    }

    double TakeWorldStepSeconds()
    {
        const double seconds = std::chrono::duration<double>(m_worldStepTime).count();
        m_worldStepTime = {};
        return seconds;
    }

private:
    // Follow the ring: aim along the tangent, corrected toward the lane.
    static void Drive(CCarPhysics& car)
    {
        const Vec3  p = car.GetCapturedPosition();
        const float r = std::sqrt(p.x * p.x + p.z * p.z);
        const Vec3  outward = Normalize(Vec3{p.x, 0, p.z});
        const Vec3  tangent{-outward.z, 0, outward.x};
        const Vec3  aim = Normalize(tangent + outward * std::clamp((kRadius - r) * 0.1f, -0.5f, 0.5f));
        const float steer = std::clamp(Dot(car.GetCapturedAxes()[0], aim) * 3.0f, -1.0f, 1.0f);
        car.SetSteering(steer, true, false);
        car.SetPedals(car.GetCapturedSpeedKmh() < 120.0f ? 1.0f : 0.3f, 0, 0);
    }

    CPhysicsMesh  m_track;
    CCarParams    m_params;
    dWorldID      m_world = nullptr;
    dJointGroupID m_contacts = nullptr;
    std::vector<std::unique_ptr<CCarPhysics>> m_cars;
    std::chrono::steady_clock::duration       m_worldStepTime{};
};

void BM_RaceStepCars(benchmark::State& state)
{
    const int cars = static_cast<int>(state.range(0));
    Race race(cars);
    for (int i = 0; i < 49 * 10; ++i)  // off the grid and up to speed
        race.Step();
    race.TakeWorldStepSeconds();
    for (auto _ : state)
        race.Step();
    // Share of the step spent in the physics library's solver.
    state.counters["world_step"] = benchmark::Counter(race.TakeWorldStepSeconds() / static_cast<double>(state.iterations()) * 1e6);
    state.counters["per_car"] = benchmark::Counter(static_cast<double>(state.iterations()) * cars,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RaceStepCars)->Arg(1)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace
