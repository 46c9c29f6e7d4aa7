// Every sample car against its own data sheet, driven the way a player drives it: on the drag strip
// through the level loader and the game's race step, the keys held down, the automatic box; its
// top speed on a straight long enough to reach it, through the race's world step.
#include "tests/game/app/race/RaceLevelFixture.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "engine/core/DataFile.h"
#include "game/app/race/LevelLoader.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/game/vehicles/CarTestRig.h"
#include "tests/game/vehicles/SampleContent.h"

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

constexpr int kKeyAccelerate = 200, kKeyBrake = 208;  // the default bindings

// The number a sheet text starts with ("245 km/h" -> 245), 0 when there is none.
float SheetNumber(const char* text)
{
    float value = 0.0f;
    std::from_chars(text, text + std::strlen(text), value);
    return value;
}

struct Sheet {
    float zeroTo100 = 0.0f;  // s
    float topSpeed = 0.0f;   // km/h
    float braking = 0.0f;    // m from 100 km/h
};

// The figures the car selection shows, and the braking distance the sheet's [General] gives.
Sheet ReadSheet(const CCarDefinition& car)
{
    Sheet sheet;
    sheet.zeroTo100 = SheetNumber(car.m_specSheet.texts[SpecZeroToSixty].GetText());
    sheet.topSpeed = SheetNumber(car.m_specSheet.texts[SpecTopSpeed].GetText());
    CDataFile file;
    if (file.Load((std::string(car.m_folder) + "\\car.txt").c_str()))
        sheet.braking = SheetNumber(file.GetString("Braking", "General"));
    return sheet;
}

struct StripRun {
    bool  raced = false;
    float zeroTo100 = 0.0f;  // s from the start signal
    float braking = 0.0f;    // m from the brake going on at 100 km/h to standing still
    float drift = 0.0f;      // m sideways from the grid slot, the worst of the run
    std::set<int32_t> gears;
};

// Alone on the drag strip: accelerator down from the start signal to 100 km/h, then the brake.
StripRun RunStrip(const char* carName)
{
    StripRun run;
    racelevel::CHeadlessRace race;
    race.App().m_level.aiDrivesPlayerCar = false;
    if (!race.UseSampleTrack("Saltflat") || !race.AddSampleDrivers(1, {carName}) || !race.Load(1))
        return run;
    race.App().m_level.options = nullptr;  // the default bindings
    race.Keys().down[kKeyAccelerate] = true;
    if (!race.RunToStart(49 * 60))
        return run;
    CCarPhysics& car = *g_RaceCars[0];
    const Vec3 grid = car.GetCapturedPosition();
    const Vec3 right = car.GetCapturedAxes()[0];
    int   steps = 0;
    bool  braking = false;
    Vec3  brakeAt;
    for (; steps < 49 * 60; ++steps) {
        race.Step();
        const float speed = car.GetCapturedSpeedKmh();
        run.drift = std::max(run.drift, std::fabs(Dot(car.GetCapturedPosition() - grid, right)));
        run.gears.insert(car.GetGear());
        if (!braking && speed >= 100.0f) {
            run.zeroTo100 = static_cast<float>(steps + 1) / static_cast<float>(kStepRate);
            braking = true;
            brakeAt = car.GetCapturedPosition();
            race.Keys().down[kKeyAccelerate] = false;
            race.Keys().down[kKeyBrake] = true;
        } else if (braking && speed < 0.5f) {
            run.braking = Length(car.GetCapturedPosition() - brakeAt);
            run.raced = true;
            break;
        }
    }
    return run;
}

// The top speed: full throttle down a straight 12 km long and wide enough for a slight drift, until the speed no longer grows.
float TopSpeed(const CCarDefinition& definition, std::set<int32_t>& gears)
{
    static CPhysicsMesh* straight = [] {
        auto* mesh = new CPhysicsMesh;
        cartest::MeshBuilder b;
        b.AddFloor(-600.0f, -100.0f, 600.0f, 12000.0f, 50.0f);
        b.Build(*mesh);
        return mesh;
    }();
    cartest::World world;
    auto built = sample::MakeCar(definition);
    if (!built)
        return 0.0f;
    CCarPhysics& car = world.AddCar(std::move(built), {0, 0.5f, 0}, {0, 0, 1}, {0, 1, 0});
    float best = 0.0f;
    for (int step = 0; step < 49 * 200 && car.GetCapturedPosition().z < 11500.0f; ++step) {
        world.Step(*straight, [](size_t, CCarPhysics& c) {
            c.SetSteering(0.0f, true, true);
            c.SetPedals(1, 0, 0);
        });
        best = std::max(best, car.GetCapturedSpeedKmh());
        gears.insert(car.GetGear());
    }
    return best;
}

// The figures the car selection shows are the ones the car drives: 0 to 100 km/h from the start
// signal (the sheet's ZeroToSixty), the top speed, and the distance to stop from 100 km/h (the
// sheet's Braking), each within a tenth; the automatic box uses every forward gear on the way.
TEST(RaceCarSheet, EveryCarDrivesItsOwnSheet)
{
    for (const char* name : sample::kCars) {
        SCOPED_TRACE(name);
        CCarDefinition* definition = sample::Car(name);
        ASSERT_NE(definition, nullptr) << "build the data target";
        const Sheet sheet = ReadSheet(*definition);
        ASSERT_GT(sheet.zeroTo100, 0.0f);
        ASSERT_GT(sheet.topSpeed, 0.0f);
        ASSERT_GT(sheet.braking, 0.0f);

        const StripRun strip = RunStrip(name);
        ASSERT_TRUE(strip.raced);
        std::set<int32_t> gears;
        const float top = TopSpeed(*definition, gears);
        std::printf("%-9s 0-100 %5.2f s (sheet %4.1f)  top %5.1f km/h (sheet %3.0f)  100-0 %4.1f m (sheet %2.0f)\n", name,
                    static_cast<double>(strip.zeroTo100), static_cast<double>(sheet.zeroTo100), static_cast<double>(top),
                    static_cast<double>(sheet.topSpeed), static_cast<double>(strip.braking), static_cast<double>(sheet.braking));
        EXPECT_NEAR(strip.zeroTo100, sheet.zeroTo100, sheet.zeroTo100 * 0.1f);
        EXPECT_NEAR(top, sheet.topSpeed, sheet.topSpeed * 0.1f);
        EXPECT_NEAR(strip.braking, sheet.braking, sheet.braking * 0.1f);
        EXPECT_LT(strip.drift, 0.5f) << "runs straight down its lane";

        std::set<int32_t> forward;
        for (int32_t g = 2; g <= definition->m_params.m_numGears + 1; ++g)
            forward.insert(g);
        EXPECT_EQ(gears, forward) << "first to top gear, and nothing else";
    }
}

}  // namespace
