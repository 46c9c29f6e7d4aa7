// The soak run: 16 AI cars race for a simulated hour on every circuit of the content, through the
// game's own race step, in races of the longest quick race's laps back to back (the level built,
// raced to the last car's finish, unloaded and built again). Every step checks every car's state
// for values that are not finite and for a car under the track's surface; every car that is not
// yet home must reach a new lap-tracking node within the stuck limit; the resident size, sampled
// every ten simulated seconds, may grow only so far once the warm-up is over. Prints one line of
// figures per circuit and exits with 1 on any failure (2 when the content is missing).
//
// Run from the build folder (it reads the generated data/):
//   bench/bench_soak [--circuit NAME] [--minutes M] [--threads N] [--laps L] [--stuck-seconds S]
//                    [--warmup-minutes W] [--rss-growth-mb MB]
// The race is the same on any number of step threads, so --threads only changes the wall time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <ode/ode.h>

#include "game/app/race/LevelLoader.h"
#include "game/app/race/RaceStepThreads.h"
#include "game/data/Catalogue.h"
#include "game/vehicles/AIDriver.h"
#include "game/vehicles/CarStateRecord.h"
#include "tests/game/app/race/RaceLevelFixture.h"

namespace {

constexpr int kCars = 16;
constexpr int kStepsPerSecond = 49;  // the world always advances 1/49 s a step
constexpr int kRssSampleSteps = 10 * kStepsPerSecond;
constexpr int kMaxReportsPerKind = 5;  // each kind of failure is printed this often, then counted

struct Settings {
    std::string circuit;             // empty: every circuit
    double      minutes = 60.0;      // simulated, per circuit
    int         threads = 0;         // step threads; 0 every core
    int         laps = 6;            // the longest quick race
    double      stuckSeconds = 30.0;
    double      warmupMinutes = 15.0;  // the first race, its replay filled, and the first reload
    double      rssGrowthMb = 16.0;
};

struct Circuit {
    std::string name;
    std::string path;
    bool        isLayout = false;
};

// Every track of the catalogue that races laps, in the catalogue's order.
std::vector<Circuit> FindCircuits()
{
    std::vector<Circuit> circuits;
    if (!ScanTracks())
        return circuits;
    for (const CTrackDefinition* track : g_TrackDefinitions)
        if (track->m_raceType == 1)
            circuits.push_back({track->m_displayName, track->m_path, track->m_isLayout});
    DeleteTrackDefinitions();
    return circuits;
}

double ResidentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string   line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;  // kB
    return 0.0;
}

bool Finite(float v) { return std::isfinite(v); }
bool Finite(const Vec3& v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }

// The first of the car's state values that is not finite, or null when every one is.
const char* FirstNonFinite(const CCarPhysics& car)
{
    CarStateRecord record{};
    car.WriteSnapshot(record);
    for (float v : record.position)
        if (!Finite(v))
            return "snapshot position";
    for (float v : record.quaternion)
        if (!Finite(v))
            return "snapshot rotation";
    for (int i = 0; i < 3; ++i)
        if (!Finite(record.linearVelocity[i]) || !Finite(record.angularVelocity[i]))
            return "snapshot velocity";
    const uint8_t* wheels = reinterpret_cast<const uint8_t*>(record.wheels);
    for (size_t at = 0; at + sizeof(float) <= sizeof(record.wheels); at += sizeof(float)) {
        float v;
        std::memcpy(&v, wheels + at, sizeof(v));
        if (!Finite(v))
            return "snapshot wheel";
    }
    if (!Finite(car.GetCapturedPosition()) || !Finite(car.GetCapturedLinearVelocity()) ||
        !Finite(car.GetCapturedAngularVelocity()) || !Finite(car.GetStepDisplacement()))
        return "body motion";
    for (int i = 0; i < 3; ++i)
        if (!Finite(car.GetCapturedAxes()[i]) || !Finite(car.GetRenderAxes()[i]))
            return "body axes";
    if (!Finite(car.GetRenderPosition()))
        return "drawn position";
    for (float v : {car.GetSpeedKmh(), car.GetCapturedSpeedKmh(), car.GetRpm(), car.GetClutch(), car.GetThrottle(),
                    car.GetBrake(), car.GetHandbrake(), car.GetSteeringAngle(), car.GetSteeringTarget(),
                    car.GetBodySlipAngle(), car.GetTravelAngle()})
        if (!Finite(v))
            return "drivetrain or steering";
    for (int w = 0; w < 4; ++w) {
        const CCarPhysics::Wheel& wheel = car.GetWheel(w);
        if (!Finite(wheel.position) || !Finite(wheel.linearVelocity) || !Finite(wheel.angularVelocity) ||
            !Finite(wheel.force) || !Finite(wheel.contactPoint) || !Finite(wheel.contactNormal))
            return "wheel motion";
        for (float v : {wheel.spin, wheel.rotation, wheel.travel, wheel.slip, wheel.slipAngle, wheel.load,
                        wheel.lateralForce, wheel.longitudinalForce, wheel.depth, wheel.heat})
            if (!Finite(v))
                return "wheel forces";
    }
    return nullptr;
}

// Height of the track's ground surfaces (triangles facing up) straight above or below p, from the
// collision mesh the race drives on; false when none lies over p.
constexpr float kGroundNormalY = 0.5f;
bool GroundHeightsAt(const CPhysicsMesh& mesh, Vec3 p, std::vector<float>& heights)
{
    heights.clear();
    const Vec3* corners = mesh.GetPositions();
    for (const PhysicsTriangle* t : mesh.GetTrianglesAt(p)) {
        if (t->b < kGroundNormalY)
            continue;
        const Vec3 a = corners[t->i0], b = corners[t->i1], c = corners[t->i2];
        // Barycentric test in the ground plane (x, z).
        const float d = (b.z - c.z) * (a.x - c.x) + (c.x - b.x) * (a.z - c.z);
        if (std::fabs(d) < 1e-9f)
            continue;
        const float u = ((b.z - c.z) * (p.x - c.x) + (c.x - b.x) * (p.z - c.z)) / d;
        const float v = ((c.z - a.z) * (p.x - c.x) + (a.x - c.x) * (p.z - c.z)) / d;
        if (u < 0.0f || v < 0.0f || u + v > 1.0f)
            continue;
        heights.push_back(-(t->a * p.x + t->c * p.z + t->d) / t->b);
    }
    return !heights.empty();
}

// A chassis centre lies a few tenths above the road through any crash or roll; one under a ground
// surface that close above it has gone through. Bridges span well above this reach.
constexpr float kUnderSurfaceMargin = 0.3f;  // m
constexpr float kUnderSurfaceReach = 2.5f;   // m
constexpr float kBelowWorldMargin = 10.0f;   // m under the mesh's lowest corner

struct CircuitResult {
    Circuit circuit;
    int64_t steps = 0;
    int     races = 0;
    double  wallSeconds = 0.0;
    double  minRss = 0.0, maxRss = 0.0, rssAtWarmup = 0.0, maxRssAfterWarmup = 0.0;
    int     stuckEvents = 0;
    int     failures = 0;
    int64_t carStepsOffMesh = 0;  // car steps with no ground surface of the mesh under the car
    int     laps = 0;
};

class CSoak {
public:
    CSoak(const Settings& settings, const Circuit& circuit) : m_settings(settings) { m_result.circuit = circuit; }

    CircuitResult Run()
    {
        const Circuit& circuit = m_result.circuit;
        const int64_t  totalSteps = static_cast<int64_t>(m_settings.minutes * 60.0 * kStepsPerSecond);
        const int64_t  warmupSteps = static_cast<int64_t>(m_settings.warmupMinutes * 60.0 * kStepsPerSecond);
        const int      stuckSteps = static_cast<int>(m_settings.stuckSeconds * kStepsPerSecond);
        const auto     wallStart = std::chrono::steady_clock::now();
        m_result.minRss = m_result.maxRss = ResidentMegabytes();

        while (m_result.steps < totalSteps && !m_fatal) {
            racelevel::CHeadlessRace race;
            if (!race.UseTrack(circuit.path.c_str(), circuit.isLayout) || !AddDrivers(race)) {
                Fail("setup", -1, "the track or the sample cars do not load");
                m_fatal = true;
                break;
            }
            race.App().m_level.stepThreads = CRaceStepThreads::Resolve(m_settings.threads);
            if (!race.Load(m_settings.laps)) {
                Fail("setup", -1, "the level does not load");
                m_fatal = true;
                break;
            }
            ++m_result.races;
            ResetProgress();
            // The race ends when the last car is home; the hour may end it sooner.
            while (m_result.steps < totalSteps && !m_fatal && (race.Steps() == 0 || !race.AllFinished())) {
                race.Step();
                ++m_result.steps;
                CheckCars(stuckSteps);
                if (m_result.steps % kRssSampleSteps == 0)
                    SampleRss(m_result.steps > warmupSteps, m_result.steps - kRssSampleSteps <= warmupSteps);
            }
            for (int i = 0; i < g_RaceInfo.m_driverCount; ++i)
                m_result.laps += std::max(0, g_RaceInfo.m_drivers[i].lapIndex);
            race.App().UnloadLevel();
        }

        m_result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        if (m_result.steps > warmupSteps + kRssSampleSteps &&
            m_result.maxRssAfterWarmup - m_result.rssAtWarmup > m_settings.rssGrowthMb) {
            char text[160];
            std::snprintf(text, sizeof(text), "resident size grew %.1f MB after the warm-up (%.1f -> %.1f MB)",
                          m_result.maxRssAfterWarmup - m_result.rssAtWarmup, m_result.rssAtWarmup,
                          m_result.maxRssAfterWarmup);
            Fail("memory", -1, text);
        }
        return m_result;
    }

private:
    struct CarWatch {
        int32_t lapIndex = -1;
        int32_t node = -1;
        int     stillSteps = 0;
        bool    stuck = false;
        bool    underTrack = false;
    };

    bool AddDrivers(racelevel::CHeadlessRace& race)
    {
        for (int i = 0; i < kCars; ++i) {
            const char* name = sample::kCars[static_cast<size_t>(i) % std::size(sample::kCars)];
            if (!race.AddDriver(sample::Car(name), name))
                return false;
        }
        return true;
    }

    void ResetProgress()
    {
        for (CarWatch& w : m_watch)
            w = CarWatch{};
    }

    void CheckCars(int stuckSteps)
    {
        const std::span<CCarPhysics* const> cars = g_RaceInfo.GetRaceCars();
        const bool racing = g_RaceManager.m_phase == ERacePhase::Racing;
        for (int i = 0; i < static_cast<int>(cars.size()) && i < kCars; ++i) {
            const CCarPhysics* car = cars[static_cast<size_t>(i)];
            if (!car)
                continue;
            if (const char* what = FirstNonFinite(*car)) {
                Fail("non-finite", i, what);
                m_fatal = true;  // nothing after this step means anything
                return;
            }
            CheckUnderTrack(i, *car);

            const RaceDriverRecord& d = g_RaceInfo.m_drivers[i];
            CarWatch& w = m_watch[i];
            if (!racing || d.finished || g_AIDrivers[i].finished) {
                w.stillSteps = 0;
                w.stuck = false;
                continue;
            }
            if (d.lapIndex != w.lapIndex || d.furthestNode != w.node) {
                w.lapIndex = d.lapIndex;
                w.node = d.furthestNode;
                w.stillSteps = 0;
                w.stuck = false;
                continue;
            }
            if (++w.stillSteps >= stuckSteps && !w.stuck) {
                w.stuck = true;
                ++m_result.stuckEvents;
                char text[200];
                const Vec3 p = car->GetCapturedPosition();
                std::snprintf(text, sizeof(text), "no progress for %.0f s on lap %d at node %d, at (%.1f, %.1f, %.1f), %.1f km/h",
                              m_settings.stuckSeconds, d.lapIndex, d.furthestNode, double(p.x), double(p.y),
                              double(p.z), double(car->GetCapturedSpeedKmh()));
                Fail("stuck", i, text);
            }
        }
    }

    void CheckUnderTrack(int i, const CCarPhysics& car)
    {
        const Vec3 p = car.GetCapturedPosition();
        const CPhysicsMesh& mesh = g_TrackPhysicsMesh;
        bool under = false;
        const char* how = "";
        if (mesh.GetVertexCount() > 0 && p.y < m_lowestCorner(mesh) - kBelowWorldMargin) {
            under = true;
            how = "below the lowest point of the track";
        } else if (GroundHeightsAt(mesh, p, m_heights)) {
            for (float h : m_heights)
                if (h > p.y + kUnderSurfaceMargin && h < p.y + kUnderSurfaceReach) {
                    under = true;
                    how = "under the track's surface";
                }
        } else {
            ++m_result.carStepsOffMesh;
        }
        CarWatch& w = m_watch[i];
        if (under && !w.underTrack) {
            char text[160];
            std::snprintf(text, sizeof(text), "%s at (%.1f, %.1f, %.1f)", how, double(p.x), double(p.y),
                          double(p.z));
            Fail("under track", i, text);
        }
        w.underTrack = under;
    }

    void SampleRss(bool afterWarmup, bool firstAfterWarmup)
    {
        const double rss = ResidentMegabytes();
        m_result.minRss = std::min(m_result.minRss, rss);
        m_result.maxRss = std::max(m_result.maxRss, rss);
        if (!afterWarmup)
            return;
        if (firstAfterWarmup)
            m_result.rssAtWarmup = m_result.maxRssAfterWarmup = rss;
        m_result.maxRssAfterWarmup = std::max(m_result.maxRssAfterWarmup, rss);
    }

    void Fail(const char* kind, int car, const char* text)
    {
        ++m_result.failures;
        int& reported = m_reported[std::string(kind)];
        if (reported++ >= kMaxReportsPerKind)
            return;
        const double at = static_cast<double>(m_result.steps) / kStepsPerSecond;
        if (car >= 0)
            std::fprintf(stderr, "FAIL %s: %s, race %d, %.1f s, car %d (%s): %s\n", m_result.circuit.name.c_str(), kind,
                         m_result.races, at, car, g_RaceInfo.m_drivers[car].name, text);
        else
            std::fprintf(stderr, "FAIL %s: %s, %.1f s: %s\n", m_result.circuit.name.c_str(), kind, at, text);
    }

    struct LowestCorner {
        const CPhysicsMesh* mesh = nullptr;
        int32_t             count = -1;
        float               lowest = 0.0f;
        float operator()(const CPhysicsMesh& m)
        {
            if (mesh != &m || count != m.GetVertexCount()) {
                mesh = &m;
                count = m.GetVertexCount();
                lowest = count > 0 ? m.GetPositions()[0].y : 0.0f;
                for (int32_t v = 1; v < count; ++v)
                    lowest = std::min(lowest, m.GetPositions()[v].y);
            }
            return lowest;
        }
    };

    const Settings&                 m_settings;
    CircuitResult                   m_result;
    CarWatch                        m_watch[kCars];
    std::vector<float>              m_heights;
    LowestCorner                    m_lowestCorner;
    std::map<std::string, int>      m_reported;
    bool                            m_fatal = false;
};

bool ParseArguments(int argc, char** argv, Settings& s)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value)
            return false;
        char* end = nullptr;
        if (arg == "--circuit") {
            s.circuit = value;
        } else if (arg == "--minutes") {
            s.minutes = std::strtod(value, &end);
        } else if (arg == "--threads") {
            s.threads = static_cast<int>(std::strtol(value, &end, 10));
        } else if (arg == "--laps") {
            s.laps = static_cast<int>(std::strtol(value, &end, 10));
        } else if (arg == "--stuck-seconds") {
            s.stuckSeconds = std::strtod(value, &end);
        } else if (arg == "--warmup-minutes") {
            s.warmupMinutes = std::strtod(value, &end);
        } else if (arg == "--rss-growth-mb") {
            s.rssGrowthMb = std::strtod(value, &end);
        } else {
            return false;
        }
        if (end && *end)
            return false;
        ++i;
    }
    return s.minutes > 0.0 && s.laps > 0 && s.stuckSeconds > 0.0 && s.threads >= 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!ParseArguments(argc, argv, settings)) {
        std::fprintf(stderr,
                     "usage: %s [--circuit NAME] [--minutes M] [--threads N] [--laps L] [--stuck-seconds S]"
                     " [--warmup-minutes W] [--rss-growth-mb MB]\n",
                     argv[0]);
        return 2;
    }
    if (!dInitODE2(0)) {
        std::fprintf(stderr, "the physics library does not start\n");
        return 2;
    }
    std::vector<Circuit> circuits = FindCircuits();
    if (!settings.circuit.empty())
        std::erase_if(circuits, [&](const Circuit& c) { return strcasecmp(c.name.c_str(), settings.circuit.c_str()) != 0; });
    if (circuits.empty()) {
        std::fprintf(stderr, "no circuit found: build the data target and run from the build folder\n");
        return 2;
    }

    std::printf("%-24s %8s %8s %8s %5s %5s %7s %7s %9s %5s %8s\n", "circuit", "sim s", "wall s", "steps", "races",
                "laps", "min MB", "max MB", "growth MB", "stuck", "failures");
    std::fflush(stdout);
    int failures = 0;
    for (const Circuit& circuit : circuits) {
        CSoak soak(settings, circuit);
        const CircuitResult r = soak.Run();
        std::printf("%-24s %8.0f %8.1f %8lld %5d %5d %7.1f %7.1f %9.1f %5d %8d\n", circuit.name.c_str(),
                    static_cast<double>(r.steps) / kStepsPerSecond, r.wallSeconds, static_cast<long long>(r.steps),
                    r.races, r.laps, r.minRss, r.maxRss, r.maxRssAfterWarmup - r.rssAtWarmup, r.stuckEvents,
                    r.failures);
        if (r.carStepsOffMesh > 0)
            std::printf("%-24s %lld car steps with no ground under the car (airborne off the mesh's surfaces)\n", "",
                        static_cast<long long>(r.carStepsOffMesh));
        std::fflush(stdout);
        failures += r.failures;
    }
    dCloseODE();
    if (failures > 0) {
        std::fprintf(stderr, "soak: %d failures\n", failures);
        return 1;
    }
    return 0;
}
