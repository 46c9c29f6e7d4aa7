// The race step gives the same race whatever the number of threads it runs on: a 3-lap race of
// 8 AI cars on the sample circuit, raced through the application's own step, leaves every car in
// the same state at every step, bit for bit, on one thread and on several, and the same as the
// one-thread race gave before the step ran on several; so are the particles the cars throw.
#include "tests/game/app/race/RaceLevelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <thread>
#include <cstdint>
#include <vector>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "engine/core/Random.h"
#include "game/app/race/LevelLoader.h"
#include "game/app/race/RaceStepThreads.h"
#include "game/vehicles/CarObject.h"
#include "game/vehicles/CarParticles.h"
#include "tests/game/vehicles/CarTestRig.h"

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

// FNV-1a over raw bytes: any bit that differs changes it.
struct Digest {
    uint64_t value = 1469598103934665603ull;
    void Add(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i)
            value = (value ^ p[i]) * 1099511628211ull;
    }
    template <typename T> void Add(const T& v) { Add(&v, sizeof v); }
    void AddBody(dBodyID body)
    {
        Add(dBodyGetPosition(body), 3 * sizeof(dReal));
        Add(dBodyGetQuaternion(body), 4 * sizeof(dReal));
        Add(dBodyGetLinearVel(body), 3 * sizeof(dReal));
        Add(dBodyGetAngularVel(body), 3 * sizeof(dReal));
    }
};

// Everything a step leaves on a car that the next steps, the race table or the screen read.
void AddCar(Digest& d, const CCarObject& car)
{
    CarStateRecord record{};
    car.WriteSnapshot(record);
    d.Add(&record, sizeof record);
    d.AddBody(car.GetChassisBody());
    for (int32_t w = 0; w < 4; ++w) {
        d.AddBody(car.GetWheelBody(w));
        const CCarPhysics::Wheel& wheel = car.GetWheel(w);
        d.Add(wheel.spin);
        d.Add(wheel.rotation);
        d.Add(wheel.load);
        d.Add(wheel.heat);
        d.Add(wheel.slip);
        d.Add(wheel.slipAngle);
        d.Add(wheel.surfaceGrip);
        d.Add(wheel.onGround);
    }
    d.Add(car.GetRpm());
    d.Add(car.GetGear());
    d.Add(car.GetSteeringAngle());
    d.Add(car.GetSlipstream());
    d.Add(car.GetOdometer());
    for (int32_t i = 0; i < kNumCarDamage; ++i)
        d.Add(car.GetDamage(i));
    const CArray<ImpactRecord>& impacts = car.GetImpacts();
    d.Add(impacts.GetSize());
    for (int32_t i = 0; i < impacts.GetSize(); ++i) {
        const ImpactRecord& r = impacts[i];
        d.Add(r.glancing);
        d.Add(r.headOn);
        d.Add(r.point);
        d.Add(r.normal);
        d.Add(r.speedKmh);
        d.Add(r.carContact);
    }
}

// The shared smoke, dirt and spark particles: what the cars threw and in which order the random
// sequence reached them.
void AddParticles(Digest& d, CParticleSystem& system)
{
    d.Add(system.LiveCount());
    for (int32_t i = 0; i < system.PoolSize(); ++i) {
        const Particle& p = system.Pool()[i];
        if (p.alive)
            d.Add(&p.age, sizeof p - offsetof(Particle, age));  // every field after the flag, no padding
    }
}

struct RaceDump {
    uint64_t digest = 0;
    int      steps = 0;
    bool     finished = false;
};

// A 3-lap race of 8 cars on `threads` threads, every car's state digested after every step.
RaceDump RunRace(int threads)
{
    racelevel::CHeadlessRace race;
    RaceDump dump;
    if (!race.UseSampleTrack("Brackenfield") ||
        !race.AddSampleDrivers(8, {"Mule", "Runabout", "Kestrel", "Sparrow"}))
        return dump;
    race.App().m_level.stepThreads = threads;
    VelkaroEngine::SRand(1);
    if (!race.Load(3))
        return dump;
    Digest d;
    dump.steps = race.RunToFinish(49 * 240 * 3, [&] {
        for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i)
            AddCar(d, *g_RaceCars[i]);
        AddParticles(d, g_CarParticleSystems.smoke);
        AddParticles(d, g_CarParticleSystems.dirt);
        AddParticles(d, g_CarParticleSystems.sparks);
        d.Add(g_RaceManager.m_phase);
    });
    dump.digest = d.value;
    dump.finished = race.AllFinished();
    return dump;
}

// The digest and length of this race on one thread, before the step ran on more. A change meant
// to alter the race (the cars, the AI, the sample circuit) records them again from the one-thread
// case, whose failure prints them; the other thread counts must then still agree with it.
constexpr uint64_t kOneThreadDigest = 9511374191202373084ull;
constexpr int      kOneThreadSteps = 20897;

// Drives the pool's timed choice for `steps` steps, each taking what `took(step, threads)` says;
// returns the thread count of every step.
template <typename Took>
std::vector<int32_t> Choose(CRaceStepThreads& pool, int steps, Took took)
{
    std::vector<int32_t> used;
    for (int step = 0; step < steps; ++step) {
        used.push_back(pool.ChooseThreadsForStep());
        EXPECT_EQ(pool.ThreadsInUse(), used.back());
        pool.StepTook(took(step, used.back()));
    }
    return used;
}

// First the pool times a few steps of each of its thread counts and keeps the fastest, the
// fewest threads among equals (more threads must win by a margin); a way that has taken longer
// than the best way would have with a step to spare is left there. One thread never spreads.
TEST(RaceStepThreadsChoice, FirstTrialsEachWayThenKeepsTheFastest)
{
    constexpr int kFull = CRaceStepThreads::kTrialSteps;
    struct Case {
        const char*          name;
        int32_t              threads;
        std::vector<int32_t> ways;     // tried in this order
        std::vector<double>  seconds;  // a step's time on each way
        std::vector<int>     trials;   // steps each way is tried
        int32_t              kept;
    };
    const Case cases[] = {
        {"spread faster", 2, {1, 2}, {2e-4, 1e-4}, {kFull, kFull}, 2},
        {"caller faster", 2, {1, 2}, {1e-4, 3e-4}, {kFull, 1}, 1},
        {"four of fifteen", 15, {1, 2, 4, 8, 15}, {4e-4, 3e-4, 1e-4, 2e-4, 5e-4}, {kFull, kFull, kFull, 2, 1}, 4},
        {"a tie keeps the fewer", 6, {1, 2, 4, 6}, {3e-4, 2e-4, 2e-4, 2e-4}, {kFull, kFull, kFull, kFull}, 2},
        {"a sliver keeps the fewer", 2, {1, 2}, {1e-4, 0.99e-4}, {kFull, kFull}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRaceStepThreads pool(c.threads);
        ASSERT_EQ(pool.Ways(), c.ways);
        std::vector<int32_t> expected;
        for (size_t w = 0; w < c.ways.size(); ++w)
            expected.insert(expected.end(), static_cast<size_t>(c.trials[w]), c.ways[w]);
        expected.resize(expected.size() + CRaceStepThreads::kChoiceCycle, c.kept);
        const std::vector<int32_t> used = Choose(pool, static_cast<int>(expected.size()), [&](int, int32_t threads) {
            return c.seconds[static_cast<size_t>(std::find(c.ways.begin(), c.ways.end(), threads) - c.ways.begin())];
        });
        EXPECT_EQ(used, expected);
    }
    CRaceStepThreads alone(1);
    EXPECT_EQ(alone.ChooseThreadsForStep(), 1);
}

// Once a way is kept, only the ways beside it are tried, at the end of cycles that double while
// it stays, so trials soon cost a step in hundreds; after a longest cycle every other way is tried.
// When the fastest way moves (the race spreads out, the machine gets busy) the choice follows it,
// even past a neighbour slower than the kept way.
TEST(RaceStepThreadsChoice, LaterTriesOnlyTheNeighboursAndFollowsTheFastest)
{
    constexpr int kSteps = 40000;
    const std::vector<int32_t> ways = {1, 2, 4, 8, 15};
    auto wayOf = [&](int32_t threads) { return static_cast<size_t>(std::find(ways.begin(), ways.end(), threads) - ways.begin()); };

    {
        SCOPED_TRACE("steady: four of fifteen stays");
        CRaceStepThreads           pool(15);
        const double               seconds[] = {4e-4, 3e-4, 1e-4, 2e-4, 5e-4};
        const std::vector<int32_t> used = Choose(pool, kSteps, [&](int, int32_t t) { return seconds[wayOf(t)]; });
        // After the first trials: runs of the kept way between rounds that try 2 and 8 only.
        std::vector<int> kept;
        int              trialSteps = 0, fartherTrials = 0;
        for (size_t s = 8 + 8 + 8 + 2 + 1; s < used.size(); ++s) {
            if (used[s] == 4) {
                if (s == 0 || used[s - 1] != 4)
                    kept.push_back(0);
                ++kept.back();
            } else {
                ++trialSteps;
                if (used[s] == 2 || used[s] == 8)
                    continue;
                // The ways farther off only after a longest cycle.
                ASSERT_FALSE(kept.empty());
                EXPECT_EQ(kept.back(), CRaceStepThreads::kLongestCycle) << "step " << s << " used " << used[s];
                ++fartherTrials;
            }
        }
        EXPECT_GT(fartherTrials, 0);
        ASSERT_GE(kept.size(), 7u);
        for (size_t r = 0; r + 1 < kept.size(); ++r)
            EXPECT_EQ(kept[r], std::min(CRaceStepThreads::kChoiceCycle << r, CRaceStepThreads::kLongestCycle)) << "run " << r;
        EXPECT_LT(trialSteps * 100, kSteps);  // under one step in a hundred
    }

    struct Change {
        const char* name;
        double      before[5], after[5];  // a step's time on each way, before and after step kChange
        int32_t     kept;                 // the way kept after the change
        int         within;               // steps after the change it takes to get there
    };
    constexpr int kChange = 10000;
    constexpr int kShort = 3 * CRaceStepThreads::kChoiceCycle;
    const Change changes[] = {
        {"the fastest way walks up", {4e-4, 3e-4, 1e-4, 2e-4, 5e-4}, {4e-4, 3e-4, 2e-4, 1e-4, 0.5e-4}, 15, kShort},
        {"busy machine: the kept way loses its cores", {4e-4, 3e-4, 1e-4, 2e-4, 5e-4}, {4e-4, 2e-4, 6e-4, 8e-4, 9e-4}, 2, kShort},
        // The kept way a little slower, its neighbours slower still: found at the next longest cycle's end.
        {"the fastest way past slower neighbours", {4e-4, 3e-4, 1e-4, 2e-4, 5e-4}, {4e-4, 3e-4, 1.2e-4, 2e-4, 0.5e-4}, 15,
         CRaceStepThreads::kLongestCycle + kShort},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        CRaceStepThreads           pool(15);
        const std::vector<int32_t> used = Choose(pool, kSteps, [&](int step, int32_t t) {
            return (step < kChange ? c.before : c.after)[wayOf(t)];
        });
        EXPECT_EQ(used[kChange - 1], 4);
        // Kept within its steps of the change, and from there but for the trials.
        int others = 0;
        for (size_t s = static_cast<size_t>(kChange + c.within); s < used.size(); ++s)
            others += used[s] != c.kept ? 1 : 0;
        EXPECT_LT(others * 100, kSteps - kChange) << "kept " << used.back();
        EXPECT_EQ(used.back(), c.kept);
    }
}

// Batches of different sizes one after another (the cars, then the world's lanes), some with the
// thread to offer each item to (one of them a thread the batch does not wake, or none of the
// pool's), some with what follows each item: every item of every batch runs once, no thread takes
// an item of a batch with the count of another, and what follows runs once for each item, in
// order, on the calling thread, each after its own item.
TEST(RaceStepThreadsPool, RunsEveryItemOfEveryBatchOnceWhateverTheBatchSizes)
{
    CRaceStepThreads pool(4);
    const int32_t    preferred[9] = {3, 3, 0, 2, 7, 1, 1, -1, 0};
    std::atomic<int> onWorkers{0};
    for (int batch = 0; batch < 4000; ++batch) {
        const int32_t             count = batch % 3 == 0 ? 2 : (batch % 3 == 1 ? 9 : 4);
        std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
        std::atomic<int>          outside{0};
        std::vector<int32_t>      followed;
        bool                      followedEarly = false;
        const std::function<void(int32_t)> then = [&](int32_t i) {
            followedEarly |= CRaceStepThreads::CurrentThread() != 0 || runs[static_cast<size_t>(i)].load() != 1;
            followed.push_back(i);
        };
        pool.ForEach(count, [&](int32_t i) {
            // Long enough for the workers to take their items before the calling thread can.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(i % 3 == 0 ? 1 : 3);
            while (std::chrono::steady_clock::now() < until) {
            }
            if (i < 0 || i >= count)
                outside.fetch_add(1);
            else
                runs[static_cast<size_t>(i)].fetch_add(1);
            onWorkers.fetch_add(CRaceStepThreads::CurrentThread() != 0 ? 1 : 0);
        }, batch % 2 == 0 ? 1 : 2, batch % 5 < 2 ? preferred : nullptr, batch % 7 < 3 ? &then : nullptr);
        ASSERT_EQ(outside.load(), 0) << "batch " << batch;
        for (int32_t i = 0; i < count; ++i)
            ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << "batch " << batch << " item " << i;
        if (batch % 7 < 3) {
            ASSERT_FALSE(followedEarly) << "batch " << batch;
            ASSERT_EQ(followed.size(), static_cast<size_t>(count)) << "batch " << batch;
            for (int32_t i = 0; i < count; ++i)
                ASSERT_EQ(followed[static_cast<size_t>(i)], i) << "batch " << batch;
        }
    }
    EXPECT_GT(onWorkers.load(), 0);  // the batches were spread, not all run by the calling thread
}

// `count` items that each wait (up to 20 s, then allMet turns false) until all have begun: a batch
// of them only ends once that many threads run its items at once.
std::function<void(int32_t)> MeetingItems(int32_t count, std::atomic<bool>& allMet)
{
    auto started = std::make_shared<std::atomic<int32_t>>(0);
    return [started, count, &allMet](int32_t) {
        started->fetch_add(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (started->load() < count)
            if (std::chrono::steady_clock::now() > deadline) {
                allMet = false;
                return;
            }
    };
}

// Every helper a batch asks for wakes, whether it was asleep, still looking for work, or just
// giving up looking as the batch came: a batch of one item a thread whose items each wait for all
// the others only ends when all run at once.
TEST(RaceStepThreadsPool, WakesEveryHelperABatchAsksFor)
{
    for (const int32_t threads : {2, 7, 8, 15}) {
        CRaceStepThreads pool(threads);
        for (int batch = 0; batch < 60; ++batch) {
            std::atomic<bool> allMet{true};
            pool.ForEach(threads, MeetingItems(threads, allMet), 1);
            ASSERT_TRUE(allMet.load()) << threads << " threads, batch " << batch;
            if (batch % 3 == 2)  // long enough for the workers to fall asleep
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            else if (batch % 3 == 1)  // about as long as they look before they sleep
                std::this_thread::sleep_for(std::chrono::microseconds(120 + batch * 37 % 160));
        }
    }
}

// The world's lanes run on as many threads as they ask for, while the step's own batches keep
// the way chosen for it.
TEST(RaceStepThreadsPool, RunsEachLaneOnAThreadOfItsOwnWhateverTheStepsWay)
{
    for (const int32_t threads : {4, 15}) {
        CRaceStepThreads pool(threads);
        pool.SetSpread(CRaceStepThreads::ESpread::Never);
        ASSERT_EQ(pool.ChooseThreadsForStep(), 1);
        for (int batch = 0; batch < 20; ++batch) {
            std::atomic<bool> allMet{true};
            pool.ForEachOnThreads(threads, threads, MeetingItems(threads, allMet));
            ASSERT_TRUE(allMet.load()) << threads << " threads, batch " << batch;
            EXPECT_EQ(pool.ThreadsInUse(), 1);
            std::atomic<int32_t> onOthers{0};
            pool.ForEach(threads, [&](int32_t) { onOthers += CRaceStepThreads::CurrentThread() != 0 ? 1 : 0; });
            EXPECT_EQ(onOthers.load(), 0) << "the step's own batches stay on the calling thread";
        }
    }
}

// Thread counts: 1 the window thread alone, 0 every core of the machine; the pool either chooses
// step by step as in the game, or spreads every step (its world steps included).
struct ThreadsCase {
    int  threads;
    bool alwaysSpread;
};
void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.threads << (c.alwaysSpread ? " always spread" : ""); }

class RaceStepThreadsTest : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(RaceStepThreadsTest, EveryCarIsInTheSameStateAtEveryStepAsOnOneThread)
{
    const int threads = CRaceStepThreads::Resolve(GetParam().threads);
    if (GetParam().alwaysSpread)
        setenv("VELKARO_STEP_SPREAD", "always", 1);
    const RaceDump dump = RunRace(threads);
    unsetenv("VELKARO_STEP_SPREAD");
    ASSERT_TRUE(dump.finished) << "build the data target; every car finishes three laps";
    EXPECT_EQ(dump.digest, kOneThreadDigest) << threads << " threads";
    EXPECT_EQ(dump.steps, kOneThreadSteps) << threads << " threads";
}
INSTANTIATE_TEST_SUITE_P(Threads, RaceStepThreadsTest,
                         ::testing::Values(ThreadsCase{1, false}, ThreadsCase{2, false}, ThreadsCase{4, false},
                                           ThreadsCase{0, false}, ThreadsCase{2, true}, ThreadsCase{4, true},
                                           ThreadsCase{0, true}),
                         [](const ::testing::TestParamInfo<ThreadsCase>& param) {
                             const ThreadsCase& c = param.param;
                             const std::string threads = c.threads == 0 ? std::string("EveryCore") : std::to_string(c.threads);
                             return threads + (c.alwaysSpread ? "AlwaysSpread" : "");
                         });

}  // namespace
