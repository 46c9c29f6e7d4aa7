// The front end around a race, driven through the real executable as a player would: a quick race
// from the title to its results and back, and a career from a new profile through the dealer, a
// series' first event and its prize, found again after a restart. The AI drives the player's car
// (VELKARO_TEST_AI_DRIVER=1); the script waits on the game's own milestones while the race runs,
// since a race frame drawn in software takes far longer than a menu frame.

#include "e2e/ExecutableFixture.h"

#include <cstring>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// A rectangle of the 1280 x 800 interface in the default 1024 x 768 frame: scaled by 0.8, with 64
// rows above.
struct Box {
    int left, top, right, bottom;
};
Box Virtual(int x, int y, int w, int h) { return {x * 4 / 5, 64 + y * 4 / 5, (x + w) * 4 / 5, 64 + (y + h) * 4 / 5}; }

// Pixels inside the box that are near white: text drawn at full brightness.
int BrightPixels(const Image& image, Box b)
{
    if (image.width != 1024 || image.height != 768)
        return -1;
    int count = 0;
    for (int y = b.top; y < b.bottom; ++y)
        for (int x = b.left; x < b.right; ++x) {
            const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
            count += p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
    return count;
}

double ShareIn(const Image& a, const Image& b, Box box) { return DifferentShareIn(a, b, box.left, box.top, box.right, box.bottom); }

// Pixels that differ inside the box: a line of text that changed shows as a few dozen.
int ChangedPixels(const Image& a, const Image& b, Box box)
{
    return static_cast<int>(ShareIn(a, b, box) * (box.right - box.left) * (box.bottom - box.top) + 0.5);
}

std::vector<char> FileBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Where a text stands in a saved file, followed by its terminating zero; npos when it does not.
size_t FindText(const std::vector<char>& bytes, const std::string& text, size_t from = 0)
{
    const std::string needle = text + '\0';
    if (bytes.size() < needle.size())
        return std::string::npos;
    for (size_t i = from; i + needle.size() <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, needle.data(), needle.size()) == 0)
            return i;
    return std::string::npos;
}

int32_t Int32At(const std::vector<char>& bytes, size_t at)
{
    int32_t value = 0;
    if (at + 4 <= bytes.size())
        std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

class FrontEndRun : public ExecutableTest {
protected:
    std::string Frame(const char* name) const { return (m_dir / (std::string(name) + ".ppm")).string(); }
    std::string Capture(const char* name) const { return "capture " + Frame(name) + "\n"; }
    Image Read(const char* name) const
    {
        Image image;
        EXPECT_TRUE(ReadPpm(Frame(name), image)) << name << " was not captured";
        return image;
    }
    RunResult RunWithAiDriver(const std::string& script, int timeoutSeconds)
    {
        return Run(script, timeoutSeconds, {"SDL_VIDEODRIVER=offscreen", "VELKARO_TEST_AI_DRIVER=1"});
    }
};

// The pre-race screen's three commands and its title, where the grid's panel stands.
const Box kGridTitle = Virtual(96, 600, 1088, 36), kStartButton = Virtual(316, 660, 200, 40),
          kTuningButton = Virtual(540, 660, 200, 40);
// The lap record entry's heading and the name's box.
const Box kRecordHeading = Virtual(96, 150, 1088, 40), kRecordName = Virtual(440, 340, 400, 24);

// From the grid to the results: the start, the AI's drive to the line, the replay that follows,
// and the in-race menu's quit (its third command); the two captures are taken at the line and
// in the replay.
std::string RaceToResults(const std::string& atTheLine, const std::string& inTheReplay)
{
    return "key Return\nwait 5\nwaitmark race-finished\n" + atTheLine + "waitmark replay\nwait 5\n" + inTheReplay +
           "key Escape\nwait 5\n" + Keys("Down", 2) + "key Return\n" + kScreenChange;
}

// A quick race from the title: the first car, the drag strip (the third track along), the
// options as they stand, the loading, the grid, where the tuning opens and closes again, the
// start; the AI drives to the line; the replay; quit to the results; a new lap record takes a
// typed name; the title again. Every screen is captured and checked against the one before.
TEST_F(FrontEndRun, AQuickRaceRunsFromTheTitleToItsResultsAndBackToTheTitle)
{
    std::string script = kStart + Typed("RO") + "key Return\nwait 40\n" + Capture("title");
    script += "key Return\nwait 60\n" + Capture("car");
    script += "key Return\nwait 60\n" + Keys("Right", 3, 10) + "wait 30\n" + Capture("track");
    script += "key Return\nwait 40\n" + Capture("options");
    script += "key Return\nwait 2\n" + Capture("loading");
    script += "waitmark loaded\n" + kScreenChange + Capture("grid");
    // Right moves to TUNING; its screen opens and Back closes it over the grid again.
    script += Keys("Right", 1, 10) + Capture("grid-tuning-focused");
    script += "key Return\n" + kScreenChange + Capture("tuning");
    script += "key Escape\n" + kScreenChange + Capture("grid-again");
    script += Keys("Left", 1, 10) + Capture("grid-start-focused");
    script += RaceToResults(Capture("finish"), Capture("replay"));
    script += Capture("results");
    script += "key Return\nwait 40\n" + Capture("record");
    // The name the lap goes under: the profile's name cleared, another typed; then SKIP, the
    // fourth control, without sending it anywhere.
    script += Keys("Backspace", 2) + Typed("ACE") + Capture("record-named");
    script += Keys("Down", 3) + "key Return\nwait 60\n" + Capture("title-again") + "wait 3\nclose\n";

    const RunResult run = RunWithAiDriver(script, 280);
    ASSERT_TRUE(run.exited) << "the game did not end by itself:\n" << run.errorOutput;
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.errorOutput.find("mark race-finished"), std::string::npos) << "the player never finished";
    EXPECT_NE(run.errorOutput.find("mark replay"), std::string::npos) << "no replay after the finish";

    const Image title = Read("title"), car = Read("car"), track = Read("track"), options = Read("options"),
                loading = Read("loading"), grid = Read("grid"), gridTuning = Read("grid-tuning-focused"),
                tuning = Read("tuning"), gridAgain = Read("grid-again"), gridStart = Read("grid-start-focused"),
                finish = Read("finish"), replay = Read("replay"), results = Read("results"), record = Read("record"),
                named = Read("record-named"), titleAgain = Read("title-again");
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(LitShare(title), 0.5);
    EXPECT_GT(DifferentShare(title, car), 0.1) << "the car selection did not open";
    EXPECT_GT(DifferentShare(car, track), 0.1) << "the track selection did not open";
    EXPECT_GT(DifferentShare(track, options), 0.1) << "the race options did not open";
    EXPECT_GT(DifferentShare(options, loading), 0.1) << "the loading screen did not open";

    // On the grid the panel's title stands out; the focus walks the row of commands.
    EXPECT_GT(BrightPixels(grid, kGridTitle), 200) << "no grid panel";
    EXPECT_GT(BrightPixels(grid, kStartButton), BrightPixels(grid, kTuningButton)) << "START has the focus first";
    EXPECT_GT(BrightPixels(gridTuning, kTuningButton), BrightPixels(gridTuning, kStartButton)) << "Right did not reach TUNING";
    EXPECT_GT(ShareIn(grid, tuning, kGridTitle), 0.2) << "the tuning screen did not open over the grid";
    EXPECT_LT(ShareIn(grid, gridAgain, kGridTitle), 0.05) << "the grid's panel did not come back after tuning";
    EXPECT_GT(BrightPixels(gridStart, kStartButton), BrightPixels(gridStart, kTuningButton)) << "Left did not return to START";

    EXPECT_GT(LitShare(finish), 0.9) << "the race is in view at the finish";
    EXPECT_GT(DifferentShare(finish, replay), 0.2) << "the replay's camera did not take over";
    EXPECT_GT(PlayerColourRows(results), 8) << "the results lack the player's row";
    EXPECT_GT(BrightPixels(record, kRecordHeading), 200) << "no lap record entry after the results";
    EXPECT_GT(DifferentShare(results, record), 0.03);
    EXPECT_GT(ChangedPixels(record, named, kRecordName), 20) << "the typed name did not show";
    EXPECT_LT(DifferentShare(title, titleAgain), 0.02) << "the run did not end on the title";

    // The lap went into the records under the typed name, on the drag strip.
    const std::vector<char> records = FileBytes(m_dir / "home" / "records.dat");
    EXPECT_NE(FindText(records, "data\\tracks\\Saltflat"), std::string::npos) << "no record for the drag strip";
    EXPECT_NE(FindText(records, "ace"), std::string::npos) << "the record is not under the typed name";
}

// The hub's credits line and the series selection's line of events driven.
const Box kHubCredits = Virtual(784, 30, 448, 24), kSeriesProgress = Virtual(656, 318, 528, 24);

// The drag series' race money for a first and a second place and the price of the car bought, as
// the content gives them; the Medium difficulty adds a tenth of the prize.
constexpr int32_t kDragFirstPrize = 3000, kDragSecondPrize = 800, kSparrowPrice = 14500;

// A career from a new profile: the dealer sells the third car by price, the one the drag series
// admits; the series selection's second series (the drag series, whose first event is a single
// quarter-mile run against one car) leads to its first event; the AI drives it; a new lap record
// takes a name; the rewards pay the prize and the hub shows the credits. A restart finds the
// credits, the car and the event's result as they were.
TEST_F(FrontEndRun, ACareerBuysACarRacesAnEventTakesThePrizeAndKeepsItAllOverARestart)
{
    std::string script = kStart + Typed("IN") + "key Return\nwait 40\n";
    script += Keys("Down", 1) + "key Return\nwait 60\n" + Capture("hub-empty");
    script += Keys("Down", 2) + "key Return\nwait 60\n" + Keys("Right", 2, 30) + Capture("dealer");
    script += "key Return\nwait 20\n" + Capture("purchase") + "key Return\nwait 60\n" + Capture("hub-bought");
    script += "key Return\nwait 60\n" + Keys("Right", 1, 30) + Capture("series");
    script += "key Return\nwait 60\n" + Capture("series-track");
    script += "key Return\nwait 40\n" + Capture("series-options");
    script += "key Return\nwait 2\n" + Capture("series-loading");
    script += "waitmark loaded\n" + kScreenChange + Capture("series-grid");
    script += RaceToResults(Capture("series-finish"), Capture("series-replay")) + Capture("series-results");
    script += "key Return\nwait 40\n" + Capture("series-record");
    script += Keys("Down", 3) + "key Return\nwait 60\n" + Capture("rewards");
    script += "key Return\nwait 60\n" + Capture("hub-paid") + "wait 3\nclose\n";
    const RunResult first = RunWithAiDriver(script, 280);
    ASSERT_TRUE(first.exited) << "the game did not end by itself:\n" << first.errorOutput;
    EXPECT_EQ(first.code, 0);
    EXPECT_NE(first.errorOutput.find("mark race-finished"), std::string::npos) << "the player never finished";
    const std::vector<char> afterRace = FileBytes(m_dir / "home" / "profiles.dat");

    // The restart: the hub, then the drag series in the series selection.
    const RunResult second = Run(kStart + Keys("Down", 1) + "key Return\nwait 60\n" + Capture("hub-again") +
                                 "key Return\nwait 60\n" + Keys("Right", 1, 30) + Capture("series-again") +
                                 "wait 3\nclose\n");
    ASSERT_TRUE(second.exited) << second.errorOutput;
    EXPECT_EQ(second.code, 0);

    const Image hubEmpty = Read("hub-empty"), dealer = Read("dealer"), purchase = Read("purchase"),
                hubBought = Read("hub-bought"), series = Read("series"), seriesTrack = Read("series-track"),
                seriesOptions = Read("series-options"), seriesLoading = Read("series-loading"),
                seriesGrid = Read("series-grid"), finish = Read("series-finish"), replay = Read("series-replay"),
                results = Read("series-results"), record = Read("series-record"), rewards = Read("rewards"),
                hubPaid = Read("hub-paid"), hubAgain = Read("hub-again"), seriesAgain = Read("series-again");
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(DifferentShare(hubEmpty, dealer), 0.1) << "the dealer did not open";
    EXPECT_GT(DifferentShare(dealer, purchase), 0.05) << "no purchase question";
    EXPECT_GT(DifferentShare(hubEmpty, hubBought), 0.1) << "no car in the hub after buying one";
    EXPECT_GT(ChangedPixels(hubEmpty, hubBought, kHubCredits), 20) << "the credits did not go down";
    EXPECT_GT(DifferentShare(hubBought, series), 0.1) << "the series selection did not open";
    EXPECT_GT(DifferentShare(series, seriesTrack), 0.1) << "the car was refused or the event's track choice did not open";
    EXPECT_GT(DifferentShare(seriesTrack, seriesOptions), 0.1) << "the race options did not open";
    EXPECT_GT(DifferentShare(seriesOptions, seriesLoading), 0.1) << "the loading screen did not open";
    EXPECT_GT(BrightPixels(seriesGrid, kGridTitle), 200) << "no grid panel";
    EXPECT_GT(DifferentShare(finish, replay), 0.2) << "the replay's camera did not take over";
    EXPECT_GT(PlayerColourRows(results), 8) << "the results lack the player's row";
    EXPECT_GT(BrightPixels(record, kRecordHeading), 200) << "no lap record entry after the results";
    EXPECT_GT(DifferentShare(record, rewards), 0.05) << "the rewards did not follow the lap record entry";
    EXPECT_GT(ChangedPixels(hubBought, hubPaid, kHubCredits), 20) << "the hub's credits did not change with the prize";
    // After the restart: the same credits, and the series now shows its first event driven.
    EXPECT_LT(ChangedPixels(hubPaid, hubAgain, kHubCredits), 5) << "the restart lost the credits";
    EXPECT_GT(DifferentShare(hubEmpty, hubAgain), 0.1) << "the car was not there after the restart";
    EXPECT_GT(ChangedPixels(series, seriesAgain, kSeriesProgress), 20) << "the event's result was not kept";

    // The saved career: the car bought, the drag series' result for its first event only, and
    // the credits of the purchase plus the prize of that placing and its bonus. The current
    // series' name is written after the results, followed by the current event and the credits.
    const std::vector<char> saved = FileBytes(m_dir / "home" / "profiles.dat");
    EXPECT_EQ(saved, afterRace) << "the restart changed the saved career without a change of its own";
    EXPECT_NE(FindText(saved, "Calder Sparrow GTi"), std::string::npos) << "the bought car is not in the career";
    const size_t result = FindText(saved, "Drag Kings");
    ASSERT_NE(result, std::string::npos) << "no result of the drag series";
    const size_t current = FindText(saved, "Drag Kings", result + 1);
    ASSERT_NE(current, std::string::npos) << "the drag series is not the current one";
    constexpr size_t kName = 128;
    ASSERT_EQ(Int32At(saved, result + kName), 3) << "three events";
    const int32_t placing = Int32At(saved, result + kName + 4);
    EXPECT_TRUE(placing == 0 || placing == 1) << "the first event's placing: " << placing;
    EXPECT_EQ(Int32At(saved, result + kName + 8), 999) << "the second event was not driven";
    EXPECT_EQ(Int32At(saved, result + kName + 12), 999) << "the third event was not driven";
    EXPECT_EQ(Int32At(saved, current + kName), 0) << "the current event";
    const int32_t prize = placing == 0 ? kDragFirstPrize : kDragSecondPrize;
    const int32_t credits = Int32At(saved, current + kName + 4);
    EXPECT_EQ(credits, 30000 - kSparrowPrice + prize + prize / 10);
}

}  // namespace
