// The career workshop and the settings around a race, played on the hidden display by scripted
// keys: an upgrade bought while the dyno chart shows it, a damaged car repaired, a gear ratio
// tuned and driven, a key remapped and used in a race, and a lap record found again after a
// restart. Checks read the frames and the files the game saved. Frames are copied to
// VELKARO_E2E_FRAMES when it is set.
#include "tests/e2e/ExecutableFixture.h"

#include "game/data/CarDefinition.h"
#include "game/data/Career.h"
#include "game/data/Catalogue.h"
#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <cstdlib>
#include <functional>

namespace {

// The title's commands, counted from the first: quick race, career, multiplayer, lap records, ...
// The hub and the workshop turn the car in 3D behind their panels, drawn in software: their
// screens are waited on the interface's clock too.
const std::string kToHub = Keys("Down", 1) + "key Return\n" + kScreenChange;
// From the hub's first button: repairs is the fifth, upgrades the sixth.
const std::string kHubToRepairs = Keys("Down", 4) + "key Return\n" + kScreenChange;
const std::string kHubToUpgrades = Keys("Down", 5) + "key Return\n" + kScreenChange;
// The quick race on the drag strip: the first car, the fourth track, the race options as they
// stand, then the loading screen until the pre-race screen stands over the grid.
const std::string kToDragGrid = "key Return\nwait 60\nkey Return\nwait 60\n" + Keys("Right", 3, 20) +
                                "key Return\nwait 40\nkey Return\nwaitmark loaded\n" + kScreenChange;

// A run with a race in it: most of its time is the race, drawn on the processor; a busy machine
// or a sanitizer build needs more than the usual limit.
constexpr int kRaceRunSeconds = 240;

// The display of a run with a race in it. These checks read the screens around the race, its HUD
// and the files it saved, never the race view itself, so the race is drawn on the basic path: in
// software the full path's shadows and bloom are most of the time of a race frame.
const std::vector<std::string> kRaceDisplay = {"SDL_VIDEODRIVER=offscreen", "VELKARO_GFX_LOWCAPS=1"};

std::vector<std::string> Plus(std::vector<std::string> settings, const std::string& setting)
{
    settings.push_back(setting);
    return settings;
}

// A rectangle of the 1280 x 800 interface in the 1024 x 768 frame: scaled by 0.8, 64 rows down.
struct Box {
    int left, top, right, bottom;
};
Box OnFrame(int left, int top, int right, int bottom)
{
    return {left * 4 / 5, 64 + top * 4 / 5, right * 4 / 5, 64 + bottom * 4 / 5};
}

// The highest row of the box where the power curve's red shows through the chart in both frames;
// the box's bottom when there is none. The chart is see-through over the turning car, whose tail
// lights pass behind it: in two frames taken a moment apart only the curve stands still.
int PowerCurveTop(const Image& a, const Image& b, const Box& box)
{
    auto red = [](const Image& image, int x, int y) {
        if (image.width != 1024 || image.height != 768)
            return false;
        const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
        return int(p[0]) - std::max(int(p[1]), int(p[2])) > 60;
    };
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x)
            if (red(a, x, y) && red(b, x, y))
                return y;
    return box.bottom;
}

// A moment of the car's turn: enough for a tail light behind the chart to move on.
const std::string kCarTurns = "waitui 1\n";

// The player's lap times in records.dat, in file order: version 1, then per track its path, per
// class its entries {lap time, car name, driver name}.
std::vector<int32_t> RecordedLapTimes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int32_t> times;
    size_t at = 0;
    auto next = [&](int32_t& v) {
        if (at + 4 > bytes.size())
            return false;
        std::memcpy(&v, bytes.data() + at, 4);
        at += 4;
        return true;
    };
    int32_t version = 0, tracks = 0;
    if (!next(version) || version != 1 || !next(tracks))
        return times;
    for (int32_t t = 0; t < tracks; ++t) {
        at += 260;
        int32_t classes = 0;
        if (!next(classes))
            return times;
        for (int32_t c = 0; c < classes; ++c) {
            int32_t carClass = 0, entries = 0;
            if (!next(carClass) || !next(entries))
                return times;
            for (int32_t e = 0; e < entries; ++e) {
                int32_t time = 0;
                if (!next(time))
                    return times;
                times.push_back(time);
                at += 512;
            }
        }
    }
    return times;
}

class GarageRunTest : public ExecutableTest {
protected:
    void TearDown() override
    {
        if (const char* keep = std::getenv("VELKARO_E2E_FRAMES"); keep && *keep) {
            std::error_code ignored;
            fs::create_directories(keep, ignored);
            for (const fs::directory_entry& entry : fs::directory_iterator(m_dir))
                if (entry.path().extension() == ".ppm")
                    fs::copy_file(entry.path(), fs::path(keep) / (Name() + "-" + entry.path().filename().string()),
                                  fs::copy_options::overwrite_existing, ignored);
        }
        ExecutableTest::TearDown();
    }

    static std::string Name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
    fs::path Frame(const std::string& name) const { return m_dir / (name + ".ppm"); }
    std::string Capture(const std::string& name) const { return "capture " + Frame(name).string() + "\n"; }
    fs::path Profiles() const { return m_dir / "home" / "profiles.dat"; }

    Image Load(const std::string& name) const
    {
        Image image;
        EXPECT_TRUE(ReadPpm(Frame(name), image)) << name << " missing";
        return image;
    }

    // A profile written by the game's own save code before the run: a career holding one car,
    // shaped by the caller. The catalogue goes again afterwards.
    void WriteCareerProfile(int credits, const std::function<void(CCareerCar&)>& shape)
    {
        ASSERT_TRUE(ScanCars("data"));
        setenv("VELKARO_HOME", (m_dir / "home").c_str(), 1);  // buying saves where the game would
        auto* profile = new CUserProfile;
        std::snprintf(profile->m_name, sizeof profile->m_name, "Ines");
        g_Profiles.Add(profile);
        SelectProfile(0);
        g_CurrentCareer->BuyCar(FindCarDefinition(kCarName), 0);
        g_CurrentCareer->m_credits = credits;
        ASSERT_NE(g_CurrentCareer->GetCurrentCar(), nullptr);
        shape(*g_CurrentCareer->GetCurrentCar());
        EXPECT_TRUE(SaveProfilesTo(Profiles().string()));
        DeleteProfiles();
        DeleteCarDefinitions();
        unsetenv("VELKARO_HOME");
    }

    // The career as the game left it in profiles.dat; calls check with it.
    void ReadCareer(const std::function<void(const CCareer&)>& check)
    {
        ASSERT_TRUE(ScanCars("data"));
        ASSERT_TRUE(LoadProfilesFrom(Profiles().string()));
        ASSERT_EQ(g_Profiles.GetSize(), 1);
        SelectProfile(0);
        ASSERT_NE(g_CurrentCareer, nullptr);
        check(*g_CurrentCareer);
        DeleteProfiles();
        DeleteCarDefinitions();
    }

    static constexpr const char* kCarName = "Rainer Corsair V8";
};

}  // namespace

// Upgrades: the intake's third stage offered on the chart raises the power curve over the
// fitted one; bought, the fitted curve is the raised one and the career keeps the stage.
TEST_F(GarageRunTest, AnIntakeStageShowsOnTheDynoIsBoughtAndKept)
{
    WriteCareerProfile(20000, [](CCareerCar&) {});
    const std::string script = kStart + Capture("title") + kToHub + Capture("hub") + kHubToUpgrades +
                               Capture("upgrades-groups") + "key Return\nwait 20\n" + Capture("upgrades-performance") +
                               "key Return\nwait 20\n" + Capture("upgrades-intake-stock") + kCarTurns +
                               Capture("upgrades-intake-stock-later") + Keys("Right", 3, 20) +
                               Capture("upgrades-intake-stage3") + kCarTurns + Capture("upgrades-intake-stage3-later") +
                               "key Return\nwait 20\n" + Capture("upgrades-purchase") + "key Return\nwait 30\n" +
                               Capture("upgrades-bought") + kCarTurns + Capture("upgrades-bought-later") +
                               "wait 3\nclose\n";
    RunResult run = Run(script);
    ASSERT_TRUE(run.exited) << run.errorOutput;
    EXPECT_EQ(run.code, 0);

    const Image hub = Load("hub"), groups = Load("upgrades-groups"), stock = Load("upgrades-intake-stock"),
                stockLater = Load("upgrades-intake-stock-later"), offered = Load("upgrades-intake-stage3"),
                offeredLater = Load("upgrades-intake-stage3-later"), bought = Load("upgrades-bought"),
                boughtLater = Load("upgrades-bought-later");
    EXPECT_GT(DifferentShare(hub, groups), 0.1) << "the upgrades did not open";
    EXPECT_GT(LitShare(groups), 0.5);
    const Box chart = OnFrame(152, 164, 536, 548);
    const int stockTop = PowerCurveTop(stock, stockLater, chart), offeredTop = PowerCurveTop(offered, offeredLater, chart),
              boughtTop = PowerCurveTop(bought, boughtLater, chart);
    EXPECT_LT(stockTop, chart.bottom - 40) << "no power curve on the chart";
    EXPECT_LE(offeredTop, stockTop - 3) << "the stage's curve does not rise over the fitted one";
    EXPECT_NEAR(boughtTop, offeredTop, 1) << "the fitted curve is not the bought stage's";

    ReadCareer([](const CCareer& career) {
        const CCareerCar* car = career.GetCurrentCar();
        ASSERT_NE(car, nullptr);
        const int intake = CategoryIndex(EUpgradeCategory::Intake);
        EXPECT_EQ(car->m_levels[intake], 3);
        EXPECT_NE(car->m_owned[intake][3], 0);
        EXPECT_EQ(car->m_owned[intake][1], 0) << "only the stage bought";
        const UpgradeRecord* stage = car->GetUpgrade(EUpgradeCategory::Intake, 3);
        ASSERT_NE(stage, nullptr);
        EXPECT_EQ(career.m_credits, 20000 - stage->Cost);
    });
}

// Repairs: a car brought back damaged is repaired whole; the bars empty and the career pays
// the price of every repair at once.
TEST_F(GarageRunTest, ADamagedCarIsRepairedWholeAndPaidFor)
{
    const float damage[kNumCarDamageValues] = {0.3f, 0.5f, 0.4f, 0.2f, 0.4f, 0.1f, 0.3f, 0.6f, 0.2f, 0.35f, 0.15f};
    int price = 0;
    WriteCareerProfile(20000, [&](CCareerCar& car) {
        std::copy(std::begin(damage), std::end(damage), car.m_damage.values);
        const CCarDefinition& d = *car.m_definition;
        const float body = (damage[7] + damage[8] + damage[9] + damage[10]) / 4.0f;
        const float suspension = (damage[3] + damage[4] + damage[5] + damage[6]) / 4.0f;
        price = d.GetBodyRepairCost(body) + d.GetEngineRepairCost(damage[0]) + d.GetRadiatorRepairCost(damage[1]) +
                d.GetTransmissionRepairCost(damage[2]) + d.GetSuspensionRepairCost(suspension);
    });
    ASSERT_GT(price, 1000);
    ASSERT_LT(price, 20000);
    const std::string script = kStart + kToHub + Capture("hub") + kHubToRepairs + Capture("repairs") +
                               Keys("Down", 5) + "key Return\nwait 20\n" + Capture("repairs-question") +
                               "key Return\nwait 30\n" + Capture("repairs-done") + "key Escape\nwait 60\n" +
                               Capture("hub-after") + "wait 3\nclose\n";
    RunResult run = Run(script);
    ASSERT_TRUE(run.exited) << run.errorOutput;
    EXPECT_EQ(run.code, 0);

    const Image hub = Load("hub"), repairs = Load("repairs"), question = Load("repairs-question"),
                done = Load("repairs-done");
    const Box bars = OnFrame(388, 200, 708, 500);
    EXPECT_GT(DifferentShare(hub, repairs), 0.1) << "the repairs did not open";
    EXPECT_GT(DifferentShare(repairs, question), 0.05) << "no question";
    EXPECT_GT(DifferentShareIn(repairs, done, bars.left, bars.top, bars.right, bars.bottom), 0.02)
        << "the damage bars did not empty";
    // The car turns in the middle of the screen: not the backdrop alone.
    const Box turning = OnFrame(560, 300, 1000, 560);
    EXPECT_GT(DifferentShareIn(repairs, done, turning.left, turning.top, turning.right, turning.bottom), 0.01)
        << "no car turning beside the figures";

    ReadCareer([&](const CCareer& career) {
        const CCareerCar* car = career.GetCurrentCar();
        ASSERT_NE(car, nullptr);
        for (int i = 0; i < kNumCarDamageValues; ++i)
            EXPECT_EQ(car->m_damage.values[i], 0.0f) << i;
        EXPECT_EQ(career.m_credits, 20000 - price);
    });
}

// The accelerator remapped to W on the controller screen and saved; in the next run's race the
// old key no longer moves the car and the new one does: the speedometer stays at rest under Up
// and comes alive under W. Each key is held for two seconds of the interface's clock, so what the
// car gets does not hang on how long a frame takes on a loaded machine.
TEST_F(GarageRunTest, AKeyRemappedToTheAcceleratorDrivesTheCarInTheRace)
{
    // Title: options is the sixth command, the controller screen the options' second; Down from
    // the device slider reaches the accelerator's button on the third press; Save is seven below.
    const std::string remap = kStart + Keys("R", 1) + Keys("O", 1) + "key Return\nwait 40\n" + Keys("Down", 5) +
                              "key Return\nwait 60\n" + Capture("options") + Keys("Down", 1) +
                              "key Return\nwait 30\n" + Keys("Down", 3) + Capture("controller") +
                              "key Return\nwait 10\n" + Capture("controller-capture") + "key W\nwait 10\n" +
                              Capture("controller-remapped") + Keys("Down", 7) + "key Return\nwait 30\n" +
                              Capture("options-saved") + "wait 3\nclose\n";
    RunResult first = Run(remap);
    ASSERT_TRUE(first.exited) << first.errorOutput;
    EXPECT_EQ(first.code, 0);

    const std::string race = "wait 10\nkey Return\nwaitmark race-start\nwait 20\n" + Capture("race-go") +
                             "hold Up 2\n" + Capture("race-up") + "hold W 2\n" + Capture("race-w") +
                             "wait 3\nclose\n";
    RunResult second = Run(race, kRaceRunSeconds, Plus(kRaceDisplay, "VELKARO_TEST_RACE=Brackenfield Park"));
    ASSERT_TRUE(second.exited) << second.errorOutput;
    EXPECT_EQ(second.code, 0);

    const Image controller = Load("controller"), remapped = Load("controller-remapped"), go = Load("race-go"),
                up = Load("race-up"), w = Load("race-w");
    const Box button = OnFrame(290, 315, 550, 343);
    EXPECT_GT(DifferentShareIn(controller, remapped, button.left, button.top, button.right, button.bottom), 0.01)
        << "the accelerator's button does not show the new key";
    // The speedometer and rev counter at the bottom right.
    const Box dial = {800, 480, 1004, 690};
    EXPECT_LT(DifferentShareIn(go, up, dial.left, dial.top, dial.right, dial.bottom), 0.01)
        << "the old key still drives the car";
    EXPECT_GT(DifferentShareIn(up, w, dial.left, dial.top, dial.right, dial.bottom), 0.02)
        << "the new key does not drive the car";
}

// A drag race on the strip driven by the AI for the player sets the first lap record; the name
// entry stores it, and after a restart the records screen lists it.
TEST_F(GarageRunTest, ALapRecordSetInADragRaceIsOnTheRecordsScreenAfterARestart)
{
    // The title's fourth command; the screen opens on the first track, the strip is the fourth.
    const std::string toRecords = Keys("Down", 3) + "key Return\nwait 60\n" + Keys("Right", 3, 10);
    RunResult empty = Run(kStart + Keys("R", 1) + Keys("O", 1) + "key Return\nwait 40\n" + toRecords +
                          Capture("records-empty") + "wait 3\nclose\n");
    ASSERT_TRUE(empty.exited) << empty.errorOutput;

    const std::string race = kStart + kToDragGrid + Capture("prerace") + "key Return\nwaitmark race-finished\nwait 10\n" +
                             Capture("finish") + "key Escape\nwait 10\n" + Capture("race-menu") + Keys("Down", 2) +
                             "key Return\nwait 60\n" + Capture("results") + "key Return\nwait 40\n" +
                             Capture("name-entry") + "key Return\nwait 40\n" + Capture("after-entry") +
                             "wait 3\nclose\n";
    RunResult raced = Run(race, kRaceRunSeconds, Plus(kRaceDisplay, "VELKARO_TEST_AI_DRIVER=1"));
    ASSERT_TRUE(raced.exited) << raced.errorOutput;
    EXPECT_EQ(raced.code, 0);
    const std::vector<int32_t> times = RecordedLapTimes(m_dir / "home" / "records.dat");
    ASSERT_EQ(times.size(), 1u) << "one record of the one race";
    EXPECT_GT(times[0], 8 * 49) << "a quarter mile takes longer";
    EXPECT_LT(times[0], 40 * 49);

    RunResult again = Run(kStart + toRecords + Capture("records") + "wait 3\nclose\n");
    ASSERT_TRUE(again.exited) << again.errorOutput;
    const Image before = Load("records-empty"), after = Load("records");
    const Box table = OnFrame(96, 300, 1184, 640);  // the rows under the headings
    EXPECT_GT(DifferentShareIn(before, after, table.left, table.top, table.right, table.bottom), 0.005)
        << "the record is not listed";
}

// The final drive raised by 0.30 on the grid's tuning screen: the tuned car runs the strip
// in another time than the stock one, so the race drove with the ratio set.
TEST_F(GarageRunTest, AFinalDriveTunedOnTheGridChangesTheDragRaceTime)
{
    const std::string profile = kStart + Keys("R", 1) + Keys("O", 1) + "key Return\nwait 40\n";
    // Over the line the time is set: the menu's quit leads on at once, without the replay.
    const std::string finish = "waitmark race-finished\nwait 10\nkey Escape\nwait 10\n" + Keys("Down", 2) +
                               "key Return\nwait 60\nkey Return\nwait 40\nkey Return\nwait 40\nclose\n";
    const std::vector<std::string> aiDriver = Plus(kRaceDisplay, "VELKARO_TEST_AI_DRIVER=1");

    RunResult stock = Run(profile + kToDragGrid + "key Return\n" + finish, kRaceRunSeconds, aiDriver);
    ASSERT_TRUE(stock.exited) << stock.errorOutput;
    const std::vector<int32_t> stockTimes = RecordedLapTimes(m_dir / "home" / "records.dat");
    ASSERT_EQ(stockTimes.size(), 1u);

    fs::remove_all(m_dir / "home");
    fs::create_directories(m_dir / "home");
    // Pre-race: Tuning is the second button; the host's selector, Right to the gear ratios, Down
    // to the final drive, then 30 hundredths up, Accept applies; back on the grid, Up to Start.
    const std::string tune = "key Down\nwait 3\nkey Return\n" + kScreenChange + Capture("tuning") + "key Right\nwait 20\n" +
                             Capture("gears") + "key Down\nwait 5\n" + Keys("Right", 30, 0) + Capture("gears-tuned") +
                             "key Return\nwait 20\n" + Capture("prerace-tuned") + "key Up\nwait 3\nkey Return\n";
    RunResult tuned = Run(profile + kToDragGrid + tune + finish, kRaceRunSeconds, aiDriver);
    ASSERT_TRUE(tuned.exited) << tuned.errorOutput;
    const std::vector<int32_t> tunedTimes = RecordedLapTimes(m_dir / "home" / "records.dat");
    ASSERT_EQ(tunedTimes.size(), 1u);

    const Image gears = Load("gears"), tunedGears = Load("gears-tuned");
    const Box finalDrive = OnFrame(520, 166, 1040, 198);
    EXPECT_GT(DifferentShareIn(gears, tunedGears, finalDrive.left, finalDrive.top, finalDrive.right, finalDrive.bottom),
              0.01)
        << "the final drive's slider did not move";
    // The race is the same step for step from run to run (the stock car's time repeats to the
    // step), so a few steps apart are the gearing's doing.
    EXPECT_GE(std::abs(tunedTimes[0] - stockTimes[0]), 2)
        << "stock " << stockTimes[0] << " steps, tuned " << tunedTimes[0] << " steps";
}
