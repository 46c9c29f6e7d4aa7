// Cost of the race step's car work, through the game's own world step: every car's collisions,
// wheel rays, slipstream and force step, then one world step: on a made-up oval circuit with walls, and with the
// sample cars on the sample road circuit's collision mesh (generated into data/ of the build folder,
// where the benchmarks run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <ode/ode.h>

#include "engine/render/PhysicsMesh.h"
#include "game/app/race/RaceWorldStep.h"
#include "game/data/CarParams.h"
#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/game/vehicles/SampleContent.h"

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
            m_carViews.push_back(m_cars.back().get());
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
        // The solver's share: from the last car's force step to the end of the world step.
        const RaceWorldStageFn timeWorldStep = [this](ERaceWorldStage stage) {
            if (stage == ERaceWorldStage::Force)
                m_lastCarDone = std::chrono::steady_clock::now();
            else if (stage == ERaceWorldStage::World)
                m_worldStepTime += std::chrono::steady_clock::now() - m_lastCarDone;
        };
        StepRaceWorld(View(), [](int32_t, CCarPhysics& car) { Drive(car); }, {}, timeWorldStep);
        dJointGroupEmpty(m_contacts);
    }

    double TakeWorldStepSeconds()
    {
        const double seconds = std::chrono::duration<double>(m_worldStepTime).count();
        m_worldStepTime = {};
        return seconds;
    }

private:
    RaceWorldView View() const
    {
        RaceWorldView view;
        view.cars = m_carViews.data();
        view.carCount = static_cast<int32_t>(m_carViews.size());
        view.track = &m_track;
        view.world = m_world;
        view.contacts = m_contacts;
        return view;
    }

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
    std::vector<CCarPhysics*>                 m_carViews;  // of m_cars
    std::chrono::steady_clock::time_point     m_lastCarDone;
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

// The sample cars on Brackenfield, started from its grid and driven along its first racing line.
class SampleRace {
public:
    // Where the time of a step goes, summed over the steps timed.
    enum Phase { Capture, Track, Wheels, Cars, Slipstream, Controls, Force, World, After, kPhases };

    // iterative: the physics library's iterative solver instead of the game's exact one, only to
    // show what the solver costs.
    explicit SampleRace(int cars, bool iterative = false) : m_iterative(iterative)
    {
        static bool opened = dInitODE2(0) != 0;
        (void)opened;
        m_track = sample::Track(kLayout);
        sample::Grid grid;
        if (!m_track || !sample::LoadGrid(kLayout, grid) || !m_line.Load((sample::TrackFolder(kLayout) + "/ai0.dat").c_str()) ||
            m_line.nodes.GetSize() < 2) {
            m_error = "no sample content: build the data target";
            return;
        }
        m_line.Build(true);
        m_world = dWorldCreate();
        dWorldSetGravity(m_world, 0, -9.81, 0);
        dWorldSetERP(m_world, 0.25);
        dWorldSetCFM(m_world, 1e-5);
        m_contacts = dJointGroupCreate(0);
        for (int i = 0; i < cars; ++i) {
            // Slots past the twelfth carry on the grid's two-abreast pattern backwards.
            const int slot = cars - 1 - i;
            Vec3 p = slot < sample::kGridSlots ? grid.slots[slot] : grid.slots[sample::kGridSlots - 2 + slot % 2];
            if (slot >= sample::kGridSlots)
                p = p + (grid.slots[sample::kGridSlots - 2 + slot % 2] - grid.slots[sample::kGridSlots - 4 + slot % 2]) *
                            static_cast<float>((slot - sample::kGridSlots) / 2 + 1);
            const CCarDefinition* definition = sample::Car(sample::kCars[i % 6]);
            std::unique_ptr<CCarPhysics> car = definition ? sample::MakeCar(*definition) : nullptr;
            if (!car) {
                m_error = "a sample car did not load";
                return;
            }
            car->SetContactGroup(m_contacts);
            car->Create(m_world, p + grid.up * 0.5f, grid.right, grid.up, grid.forward);
            car->SetAutomaticShiftingAllowed(true);
            car->SetHoldDown(true);
            car->ChangeGear(2);
            m_cars.push_back(std::move(car));
            m_carViews.push_back(m_cars.back().get());
            m_nextNode.push_back(0);
        }
    }
    ~SampleRace()
    {
        m_cars.clear();
        if (m_world) {
            dJointGroupEmpty(m_contacts);
            dJointGroupDestroy(m_contacts);
            dWorldDestroy(m_world);
        }
    }
    SampleRace(const SampleRace&) = delete;
    SampleRace& operator=(const SampleRace&) = delete;

    const char* Error() const { return m_error; }
    // Every contact joint the cars make is also copied here (for counting).
    void LogContacts(std::vector<CarContactRecord>* log)
    {
        for (auto& car : m_cars)
            car->SetContactLog(log);
    }

    template <bool kTimed>
    void Step()
    {
        RaceWorldView view;
        view.cars = m_carViews.data();
        view.carCount = static_cast<int32_t>(m_carViews.size());
        view.track = m_track;
        view.world = m_world;
        view.contacts = m_contacts;
        view.iterativeSolver = m_iterative;
        const CarDriveFn drive = [this](int32_t i, CCarPhysics& car) { Drive(car, m_nextNode[static_cast<size_t>(i)]); };
        if constexpr (kTimed) {
            m_last = std::chrono::steady_clock::now();
            StepRaceWorld(view, drive, {}, [this](ERaceWorldStage stage) { Mark(PhaseOf(stage)); });
        } else {
            StepRaceWorld(view, drive);
        }
        dJointGroupEmpty(m_contacts);
        if constexpr (kTimed)
            Mark(After);
    }

    double TakePhaseMicroseconds(Phase phase)
    {
        const double us = std::chrono::duration<double, std::micro>(m_phaseTime[phase]).count();
        m_phaseTime[phase] = {};
        return us;
    }
    float MeanSpeedKmh() const
    {
        float sum = 0.0f;
        for (const auto& car : m_cars)
            sum += car->GetCapturedSpeedKmh();
        return m_cars.empty() ? 0.0f : sum / static_cast<float>(m_cars.size());
    }

private:
    static constexpr const char* kLayout = "Brackenfield";

    // The world step's stages as this benchmark reports them; it has no small objects.
    static Phase PhaseOf(ERaceWorldStage stage)
    {
        switch (stage) {
        case ERaceWorldStage::Objects:
        case ERaceWorldStage::Capture:      return Capture;
        case ERaceWorldStage::Track:        return Track;
        case ERaceWorldStage::Wheels:       return Wheels;
        case ERaceWorldStage::Cars:
        case ERaceWorldStage::SmallObjects: return Cars;
        case ERaceWorldStage::Slipstream:   return Slipstream;
        case ERaceWorldStage::Drive:        return Controls;
        case ERaceWorldStage::Force:        return Force;
        case ERaceWorldStage::World:        return World;
        case ERaceWorldStage::After:        return After;
        }
        return After;
    }
    void Mark(Phase phase)
    {
        const auto now = std::chrono::steady_clock::now();
        m_phaseTime[phase] += now - m_last;
        m_last = now;
    }

    // Aim about 15 m down the racing line and hold a share of its speed; a car's node only moves on.
    void Drive(CCarPhysics& car, int32_t& node) const
    {
        const int32_t count = m_line.nodes.GetSize();
        const Vec3    p = car.GetCapturedPosition();
        for (int guard = 0; guard < 8; ++guard) {
            const AIPathNode& n = m_line.nodes[node];
            if (Dot(p - n.position, n.direction) < n.segmentLength)
                break;
            node = (node + 1) % count;
        }
        int32_t aim = node;
        for (float ahead = 0.0f; ahead < 15.0f; aim = (aim + 1) % count)
            ahead += std::max(m_line.nodes[aim].segmentLength, 1.0f);
        const Vec3  to = Normalize(m_line.nodes[aim].position - p);
        const float steer = std::clamp(Dot(car.GetCapturedAxes()[0], to) * 3.0f, -1.0f, 1.0f);
        const float target = std::max(m_line.nodes[node].speed * 0.8f, 40.0f);
        const float speed = car.GetCapturedSpeedKmh();
        car.SetSteering(steer, true, false);
        car.SetPedals(speed < target ? 1.0f : 0.0f, speed > target + 15.0f ? 1.0f : 0.0f, 0);
    }

    const CPhysicsMesh* m_track = nullptr;
    bool                m_iterative = false;
    CAIPath             m_line;
    const char*         m_error = nullptr;
    dWorldID            m_world = nullptr;
    dJointGroupID       m_contacts = nullptr;
    std::vector<std::unique_ptr<CCarPhysics>> m_cars;
    std::vector<CCarPhysics*>                 m_carViews;  // of m_cars
    std::vector<int32_t>                      m_nextNode;
    std::chrono::steady_clock::time_point     m_last;
    std::chrono::steady_clock::duration       m_phaseTime[kPhases]{};
};

// Constraint rows the solver gets: a contact has its normal row and a row for each friction
// direction with friction; a wheel's hinge has three ball rows, the hinge row, the locked
// steering stop and the spin motor.
constexpr int kHingeRows = 6;
double ContactRows(const dSurfaceParameters& s)
{
    if (s.mode & dContactMu2)
        return 1.0 + (s.mu > 0 ? 1.0 : 0.0) + (s.mu2 > 0 ? 1.0 : 0.0);
    return s.mu > 0 ? 3.0 : 1.0;
}

void BM_SampleCircuitStep(benchmark::State& state)
{
    const int  cars = static_cast<int>(state.range(0));
    SampleRace race(cars);
    if (race.Error()) {
        state.SkipWithError(race.Error());
        return;
    }
    for (int i = 0; i < 49 * 10; ++i)  // off the grid and up to speed
        race.Step<false>();
    for (auto _ : state)
        race.Step<false>();
    state.counters["per_car"] = benchmark::Counter(static_cast<double>(state.iterations()) * cars,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["kmh"] = benchmark::Counter(static_cast<double>(race.MeanSpeedKmh()));
}
BENCHMARK(BM_SampleCircuitStep)->Arg(1)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

// The same step with each part of the car work timed on its own (the clock reads add a little).
void BM_SampleCircuitStepParts(benchmark::State& state)
{
    const int  cars = static_cast<int>(state.range(0));
    SampleRace race(cars, state.range(1) != 0);
    if (race.Error()) {
        state.SkipWithError(race.Error());
        return;
    }
    for (int i = 0; i < 49 * 10; ++i)
        race.Step<false>();
    for (int p = 0; p < SampleRace::kPhases; ++p)
        race.TakePhaseMicroseconds(static_cast<SampleRace::Phase>(p));
    std::vector<CarContactRecord> contacts;
    contacts.reserve(4096);
    race.LogContacts(&contacts);
    double contactCount = 0.0, carContacts = 0.0, rows = 0.0;
    for (auto _ : state) {
        contacts.clear();
        race.Step<true>();
        contactCount += static_cast<double>(contacts.size());
        for (const CarContactRecord& c : contacts) {
            carContacts += c.first && c.second ? 1.0 : 0.0;  // car against car, or a bump stop
            rows += ContactRows(c.contact.surface);
        }
    }
    rows += static_cast<double>(state.iterations()) * cars * 4 * kHingeRows;
    race.LogContacts(nullptr);
    const char* names[SampleRace::kPhases] = {"capture", "track", "wheels", "cars", "slipstream", "controls", "force", "world", "after"};
    const double steps = static_cast<double>(state.iterations());
    for (int p = 0; p < SampleRace::kPhases; ++p)
        state.counters[names[p]] = benchmark::Counter(race.TakePhaseMicroseconds(static_cast<SampleRace::Phase>(p)) / steps);
    state.counters["contacts"] = benchmark::Counter(contactCount / steps);
    state.counters["between_bodies"] = benchmark::Counter(carContacts / steps);
    state.counters["solver_rows"] = benchmark::Counter(rows / steps);
}
// Second argument 1: the iterative solver (20 iterations), for comparison only.
BENCHMARK(BM_SampleCircuitStepParts)
    ->ArgsProduct({{1, 8, 16}, {0, 1}})
    ->ArgNames({"cars", "iterative"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
