// Cost of the race rules in one race step: every AI driver's update (both lines scanned, every
// other car looked at) and the race table's laps and positions, on a 2.5 km ring.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include <ode/ode.h>

#include "game/app/race/RaceInfo.h"
#include "game/data/CarParams.h"
#include "game/vehicles/AIDriver.h"
#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarPhysics.h"

namespace {

constexpr float kRadius = 400.0f;

void MakeRing(CAIPath& path, float spacing)
{
    const int nodes = static_cast<int>(6.2831855f * kRadius / spacing);
    path.Clear();
    path.closed = true;
    path.nodes.SetSize(nodes);
    for (int i = 0; i < nodes; ++i) {
        const float a = 6.2831855f * static_cast<float>(i) / static_cast<float>(nodes);
        path.nodes[i].position = {std::cos(a) * kRadius, 0.8f, std::sin(a) * kRadius};
        path.nodes[i].speed = 150.0f;
        path.nodes[i].leftWidth = 6.0f;
        path.nodes[i].rightWidth = 6.0f;
    }
    path.Build(true);
}

class RaceRules {
public:
    explicit RaceRules(int cars)
    {
        static bool opened = dInitODE2(0) != 0;
        (void)opened;
        m_params.m_numGears = 5;
        m_world = dWorldCreate();
        MakeRing(m_racingLine, 5.0f);
        MakeRing(g_LapTrackingPath, 10.0f);
        g_RacingLine = &m_racingLine;
        for (int i = 0; i < cars; ++i) {
            // The grid two abreast, 8 m apart.
            const float angle = -static_cast<float>(i / 2) * 8.0f / kRadius;
            const float r = kRadius + (i % 2 == 0 ? -2.0f : 2.0f);
            const Vec3  p{std::cos(angle) * r, 0.8f, std::sin(angle) * r};
            const Vec3  forward{-std::sin(angle), 0, std::cos(angle)};
            auto car = std::make_unique<CCarPhysics>();
            car->SetDefaultWheels();
            car->SetParams(m_params);
            car->Create(m_world, p, Cross({0, 1, 0}, forward), {0, 1, 0}, forward);
            car->CaptureState();
            m_views.push_back(car.get());
            m_cars.push_back(std::move(car));
            g_AIDrivers[i] = CAIDriver();
            g_AIDrivers[i].racingLine = &m_racingLine;
            g_AIDrivers[i].lapTrackingLine = &g_LapTrackingPath;
            g_AIDrivers[i].race = &m_race;
            m_info.AddDriver("driver", nullptr, 0, false, -1);
        }
        m_race.cars = m_views.data();
        m_race.carCount = cars;
        m_info.SetRaceCars(m_views);
        m_info.m_raceLaps = 10;
        m_info.ResetDrivers();
    }
    ~RaceRules()
    {
        g_RacingLine = nullptr;
        g_LapTrackingPath.Clear();
        m_cars.clear();
        dWorldDestroy(m_world);
    }

    void Step()
    {
        for (size_t i = 0; i < m_cars.size(); ++i) {
            float steer = 0.0f, throttle = 0.0f, brake = 0.0f;
            g_AIDrivers[i].Update(m_cars[i].get(), &steer, &throttle, &brake, false);
            benchmark::DoNotOptimize(steer + throttle + brake);
        }
        m_info.Update();
    }

private:
    CCarParams   m_params;
    dWorldID     m_world = nullptr;
    CAIPath      m_racingLine;
    AIRaceView   m_race;
    CRaceInfo    m_info;
    std::vector<std::unique_ptr<CCarPhysics>> m_cars;
    std::vector<CCarPhysics*>                 m_views;
};

void BM_RaceRulesStep(benchmark::State& state)
{
    const int cars = static_cast<int>(state.range(0));
    RaceRules rules(cars);
    for (auto _ : state)
        rules.Step();
    state.counters["per_car"] = benchmark::Counter(static_cast<double>(state.iterations()) * cars,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RaceRulesStep)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace
