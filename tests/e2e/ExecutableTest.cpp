// Drives the real executable headless: its settings dialog answered by scripted keys, frames
// drawn and read back, the window closed as the window manager would.

#include "e2e/ExecutableFixture.h"

namespace fs = std::filesystem;

namespace {

// A first start has no profile: the name entry takes a name, the profile is saved and the title
// follows. The second start opens the title straight away, and its Quit ends the game with 0.
TEST_F(ExecutableTest, FirstStartMakesAProfileThenTheTitleOpensDirectlyAndQuits)
{
    const fs::path entryFrame = m_dir / "entry.ppm", titleFrame = m_dir / "title.ppm", againFrame = m_dir / "again.ppm";
    RunResult first = Run(kStart + "capture " + entryFrame.string() + "\n" + Typed("ROSA") + "key Return\nwait 40\ncapture " +
                          titleFrame.string() + "\nwait 3\nclose\n");
    ASSERT_TRUE(first.exited) << "the game did not end by itself";
    EXPECT_EQ(first.code, 0);
    EXPECT_TRUE(fs::exists(m_dir / "home" / "profiles.dat")) << "no profile was saved";

    Image entry, title;
    ASSERT_TRUE(ReadPpm(entryFrame, entry) && ReadPpm(titleFrame, title)) << "frames missing";
    EXPECT_EQ(entry.width, 1024);
    EXPECT_EQ(entry.height, 768);
    EXPECT_GT(LitShare(entry), 0.5) << "the name entry fills the screen";
    EXPECT_GT(DifferentShare(entry, title), 0.02) << "the title did not follow the name entry";

    RunResult second = Run(kStart + "capture " + againFrame.string() + "\nwait 3\nclose\n");
    ASSERT_TRUE(second.exited);
    EXPECT_EQ(second.code, 0);
    Image again;
    ASSERT_TRUE(ReadPpm(againFrame, again));
    EXPECT_LT(DifferentShare(again, title), 0.01) << "the second start did not open on the title";

    // Quit is the last of the eight commands; the game ends by itself once the fade is over.
    RunResult quit = Run(kStart + Keys("Down", 7) + "key Return\nwait 200\n", 60);
    ASSERT_TRUE(quit.exited) << "Quit did not end the game";
    EXPECT_EQ(quit.code, 0);
}

// Orange fill of the loading bar along its row, for the default 1024 x 768 screen: the 1280 x 800
// interface at 0.8 with 64 rows above.
int LoadingBarFill(const Image& image)
{
    const int y = 64 + (696 + 8) * 8 / 10, left = 96 * 8 / 10, right = (96 + 1088) * 8 / 10;
    if (image.width != 1024 || image.height != 768)
        return -1;
    // The bar: an orange run from its left end, then the dark track to its right end. A race frame
    // may have orange there too (a kerb, a car), but not laid out like that.
    auto at = [&](int x) { return &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3]; };
    int x = left;
    auto orange = [&](int px) { return at(px)[0] > 180 && at(px)[1] < 110 && at(px)[2] < 70; };
    while (x < left + 3 && !orange(x))
        ++x;  // the bar's border, rounded by the scale to 1024 x 768
    const int start = x;
    while (x < right && orange(x))
        ++x;
    const int fill = x - start;
    for (; x < right; ++x)
        if (at(x)[0] > 70 || at(x)[1] > 70 || at(x)[2] > 110)
            return 0;
    return fill;
}

// A race entered from start-up goes through the loading screen: its bar fills frame by frame and
// the screen gives way to the race once the level stands.
TEST_F(ExecutableTest, ARaceLoadsBehindTheLoadingScreenThenTakesOver)
{
    // Every frame from the start of the loading on, then the first frame of the race in view: the
    // level loads in a few dozen frames, and once it stands every further frame is a race frame
    // drawn in software, which shows nothing more.
    std::string script = "wait 10\nkey Return\nwaitmark loading\n";
    constexpr int kCaptures = 40;
    for (int i = 0; i < kCaptures; ++i)
        script += "capture " + (m_dir / ("f" + std::to_string(i) + ".ppm")).string() + "\nwait 1\n";
    script += "waitmark race-frame\nwait 1\ncapture " + (m_dir / ("f" + std::to_string(kCaptures) + ".ppm")).string() +
              "\nwait 3\nclose\n";
    RunResult run = Run(script, 120, {"SDL_VIDEODRIVER=offscreen", "VELKARO_TEST_RACE=Brackenfield Park"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0);

    std::vector<int> fills;
    Image lastLoading, last;
    for (int i = 0; i <= kCaptures; ++i) {
        Image image;
        if (!ReadPpm(m_dir / ("f" + std::to_string(i) + ".ppm"), image))
            continue;
        const int fill = LoadingBarFill(image);
        if (fill > 0) {
            fills.push_back(fill);
            lastLoading = image;
        }
        last = image;
    }
    ASSERT_GE(fills.size(), 2u) << "the loading bar was never seen filling";
    EXPECT_TRUE(std::is_sorted(fills.begin(), fills.end())) << "the bar went back";
    EXPECT_LT(fills.front(), fills.back());
    EXPECT_EQ(LoadingBarFill(last), 0) << "the loading screen never closed";
    EXPECT_GT(DifferentShare(last, lastLoading), 0.3) << "the race did not take over the screen";
}

// Mean brightness of the rows from y0 to y1 of a frame.
double RowsLuma(const Image& image, int y0, int y1)
{
    double sum = 0.0;
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y)
        for (int x = 0; x < image.width; ++x, ++n) {
            const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
            sum += (p[0] * 3 + p[1] * 6 + p[2]) / 10.0;
        }
    return n ? sum / n : 0.0;
}

// Around a race: the in-race menu's restart opens the pre-race screen over the grid, its start
// runs the race again, quitting from the menu leads to the results with the player's row, and
// their Accept returns to the title.
TEST_F(ExecutableTest, RestartWaitsOnThePreRaceScreenAndQuittingShowsTheResultsThenTheTitle)
{
    const fs::path prerace = m_dir / "prerace.ppm", started = m_dir / "started.ppm", results = m_dir / "results.ppm",
                   title = m_dir / "title.ppm";
    const std::string script = "wait 10\nkey Return\nwaitmark race-frame\nwait 40\nkey Escape\nwait 5\nkey Down\nwait 3\n"
                               "key Return\n" + kScreenChange + "capture " + prerace.string() + "\nkey Return\n" +
                               kScreenChange + "capture " + started.string() +
                               "\nkey Escape\nwait 5\nkey Down\nwait 3\nkey Down\nwait 3\nkey Return\nwait 20\ncapture " +
                               results.string() + "\nkey Return\nwait 30\ncapture " + title.string() + "\nwait 3\nclose\n";
    RunResult run = Run(script, 280, {"SDL_VIDEODRIVER=offscreen", "VELKARO_TEST_RACE=Brackenfield Park"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0);
    Image pre, go, res, tit;
    ASSERT_TRUE(ReadPpm(prerace, pre));
    ASSERT_TRUE(ReadPpm(started, go));
    ASSERT_TRUE(ReadPpm(results, res));
    ASSERT_TRUE(ReadPpm(title, tit));
    // The commands' band darkens the foot of the grid view; once started, the band is gone.
    const int foot = pre.height * 3 / 4, top = pre.height / 8;
    EXPECT_LT(RowsLuma(pre, foot, pre.height - top), RowsLuma(go, foot, go.height - top) * 0.8);
    EXPECT_EQ(PlayerColourRows(pre), 0);
    EXPECT_GT(PlayerColourRows(res), 8) << "the player's row in the results";
    EXPECT_GT(DifferentShare(res, tit), 0.05) << "the title followed the results";
    EXPECT_EQ(PlayerColourRows(tit), 0);
    EXPECT_GT(LitShare(tit), 0.5);
}

double MeanBrightness(const Image& image)
{
    double sum = 0.0;
    for (uint8_t c : image.rgb)
        sum += c;
    return image.rgb.empty() ? 0.0 : sum / static_cast<double>(image.rgb.size());
}

// A race entered through the loading screen shows its HUD and runs; Escape pauses it under the
// dimmed menu, where nothing moves; Escape again resumes it; leaving by the menu's last command
// ends the race in its results.
TEST_F(ExecutableTest, ARaceShowsItsHudPausesResumesAndEndsInItsResults)
{
    auto frame = [&](const char* name) { return (m_dir / (std::string(name) + ".ppm")).string(); };
    // The two race frames are taken once the start signal has gone, when the cars move whatever the
    // frame rate: forty frames after the first one may still be the countdown on a quick machine.
    const std::string script = "wait 10\nkey Return\nwaitmark race-start\nwait 20\ncapture " + frame("race1") +
                               "\nwait 20\ncapture " + frame("race2") + "\nkey Escape\nwait 10\ncapture " +
                               frame("paused1") + "\nwait 20\ncapture " + frame("paused2") +
                               "\nkey Escape\nwait 20\ncapture " + frame("resumed") +
                               "\nkey Escape\nwait 10\nkey Down\nwait 3\nkey Down\nwait 3\nkey Return\nwait 60\ncapture " +
                               frame("results") + "\nwait 3\nclose\n";
    RunResult run = Run(script, 280, {"SDL_VIDEODRIVER=offscreen", "VELKARO_TEST_RACE=Brackenfield Park"});
    ASSERT_TRUE(run.exited) << "the game did not end by itself";
    EXPECT_EQ(run.code, 0);

    Image race1, race2, paused1, paused2, resumed, results;
    ASSERT_TRUE(ReadPpm(frame("race1"), race1) && ReadPpm(frame("race2"), race2) && ReadPpm(frame("paused1"), paused1) &&
                ReadPpm(frame("paused2"), paused2) && ReadPpm(frame("resumed"), resumed) &&
                ReadPpm(frame("results"), results))
        << "frames missing";
    EXPECT_GT(LitShare(race1), 0.9) << "the race is in view";
    EXPECT_GT(DifferentShare(race1, race2), 0.0005) << "the race stood still while running";
    EXPECT_LT(MeanBrightness(paused1), MeanBrightness(race2) * 0.85) << "the menu does not dim the race";
    EXPECT_LT(DifferentShare(paused1, paused2), 0.0005) << "the race ran on under the menu";
    EXPECT_GT(MeanBrightness(resumed), MeanBrightness(paused2) * 1.1) << "the race was not resumed";
    EXPECT_GT(PlayerColourRows(results), 8) << "the race did not end into its results with the player's row";
}

// Lowered capabilities still meet the minimum: the game runs its simpler paths instead of ending.
TEST_F(ExecutableTest, LowCapsStillPlays)
{
    fs::path frame = m_dir / "frame.ppm";
    RunResult run = Run("wait 10\nkey Return\nwait 10\ncapture " + frame.string() + "\nwait 3\nclose\n", 120,
                        {"SDL_VIDEODRIVER=offscreen", "VELKARO_GFX_LOWCAPS=1"});
    ASSERT_TRUE(run.exited) << "the game did not end by itself";
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.errorOutput.find("minimum requirements"), std::string::npos) << run.errorOutput;
    Image image;
    EXPECT_TRUE(ReadPpm(frame, image)) << "no frame was drawn";
}

TEST_F(ExecutableTest, ExitInTheSettingsDialogEndsSilently)
{
    fs::path frame = m_dir / "frame.ppm";
    RunResult run = Run("wait 10\nkey Escape\nwait 30\ncapture " + frame.string() + "\n");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0);
    EXPECT_FALSE(fs::exists(frame)) << "nothing is drawn after Exit";
}

// With no display and no driver asked for, the game says so and fails at once instead of waiting
// on a settings dialog nobody can see.
TEST_F(ExecutableTest, NoDisplayFailsAtOnceWithAMessage)
{
    RunResult run = Run("", 20, {});
    ASSERT_TRUE(run.exited) << "still waiting after 20 s";
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.errorOutput.find("No display"), std::string::npos) << run.errorOutput;
    EXPECT_NE(run.errorOutput.find("SDL_VIDEODRIVER=offscreen"), std::string::npos) << run.errorOutput;
}

// The same on an X display, where focus comes from the X server: a virtual framebuffer stands in
// for the desktop.
TEST_F(ExecutableTest, PlayAndCloseOnAnXDisplay)
{
    const char* xvfb = "/usr/bin/Xvfb";
    if (access(xvfb, X_OK) != 0)
        GTEST_SKIP() << "no Xvfb";
    const std::string display = ":" + std::to_string(90 + getpid() % 400);
    std::string screen = "1280x800x24";
    char* argv[] = {const_cast<char*>(xvfb), const_cast<char*>(display.c_str()), const_cast<char*>("-screen"),
                    const_cast<char*>("0"), screen.data(), const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),
                    nullptr};
    pid_t server = 0;
    ASSERT_EQ(posix_spawn(&server, xvfb, nullptr, nullptr, argv, environ), 0);
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    for (int i = 0; i < 200 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));

    fs::path frame = m_dir / "frame.ppm";
    RunResult run = Run("wait 20\nkey Return\nwait 300\ncapture " + frame.string() + "\nwait 3\nclose\n", 120,
                        {"SDL_VIDEODRIVER=x11", "DISPLAY=" + display});
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    ASSERT_TRUE(run.exited) << "the game did not end by itself";
    EXPECT_EQ(run.code, 0);
    Image image;
    ASSERT_TRUE(ReadPpm(frame, image)) << "no frame was captured";
    EXPECT_EQ(image.width, 1280);
    EXPECT_EQ(image.height, 800);
}


// A key remapped on the controller screen and saved: the profile file holds it, and after a
// restart the screen shows it on the action's button again.
TEST_F(ExecutableTest, AKeyRemappedOnTheControllerScreenSurvivesARestart)
{
    const fs::path before = m_dir / "before.ppm", after = m_dir / "after.ppm", again = m_dir / "again.ppm";
    // Title: options is the sixth command; the controller screen is the menu's second; Down from
    // the device slider reaches the accelerator's button on the third press.
    const std::string toAccelerate = Keys("Down", 5) + "key Return\nwait 60\n" + Keys("Down", 1) + "key Return\nwait 30\n" +
                                     Keys("Down", 3);
    std::string first = kStart + Keys("R", 1) + Keys("O", 1) + "key Return\nwait 40\n" + toAccelerate;
    first += "capture " + before.string() + "\nkey Return\nwait 10\nkey W\nwait 10\ncapture " + after.string() + "\n";
    first += Keys("Down", 7) + "key Return\nwait 30\nclose\n";
    RunResult run = Run(first);
    ASSERT_TRUE(run.exited) << run.errorOutput;
    EXPECT_EQ(run.code, 0);

    // The accelerator is the third key of the first profile's keyboard block.
    std::ifstream file(m_dir / "home" / "profiles.dat", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    constexpr size_t kAccelerateKey = 8 + 4 + 256 + 4 + 4 + 16 * 168 + 4 * 168 + 4 + 2 * 4;
    ASSERT_GT(bytes.size(), kAccelerateKey + 4);
    int32_t key = 0;
    std::memcpy(&key, bytes.data() + kAccelerateKey, 4);
    EXPECT_EQ(key, 17) << "W";

    RunResult second = Run(kStart + "wait 20\n" + toAccelerate + "capture " + again.string() + "\nwait 3\nclose\n");
    ASSERT_TRUE(second.exited) << second.errorOutput;
    Image a, b, c;
    ASSERT_TRUE(ReadPpm(before, a) && ReadPpm(after, b) && ReadPpm(again, c)) << "frames missing";
    // The accelerator's button in the 1024 x 768 frame (the interface at 0.8, 64 rows down).
    const int left = 232, top = 316, right = 440, bottom = 338;
    EXPECT_GT(DifferentShareIn(a, b, left, top, right, bottom), 0.01) << "the button did not change to the new key";
    EXPECT_LT(DifferentShareIn(b, c, left, top, right, bottom), 0.002) << "the restart lost the new key";
}

}  // namespace
// A career from a new profile: the hub opens empty, the dealer sells the cheapest car, the hub
// shows it turning with the credits gone down, and a restart finds the career as it was.
TEST_F(ExecutableTest, ACareerBuysItsFirstCarAtTheDealerAndKeepsItOverARestart)
{
    const fs::path empty = m_dir / "hub-empty.ppm", dealer = m_dir / "dealer.ppm", bought = m_dir / "hub.ppm",
                   again = m_dir / "hub-again.ppm", garage = m_dir / "garage.ppm";
    const std::string name = Typed("INES");
    const std::string toHub = "key Down\nwait 3\nkey Return\nwait 60\n";  // the title's second command
    RunResult first = Run(kStart + name + "key Return\nwait 40\n" + toHub + "capture " + empty.string() +
                          "\nkey Down\nwait 3\nkey Down\nwait 3\nkey Return\nwait 60\ncapture " + dealer.string() +
                          "\nkey Return\nwait 20\nkey Return\nwait 60\ncapture " + bought.string() +
                          "\nwait 3\nclose\n");
    ASSERT_TRUE(first.exited);
    EXPECT_EQ(first.code, 0);
    RunResult second = Run(kStart + toHub + "capture " + again.string() +
                           "\nkey Down\nwait 3\nkey Down\nwait 3\nkey Down\nwait 3\nkey Return\nwait 60\ncapture " +
                           garage.string() + "\nwait 3\nclose\n");
    ASSERT_TRUE(second.exited);
    EXPECT_EQ(second.code, 0);

    Image hubEmpty, dealerFrame, hubBought, hubAgain, garageFrame;
    ASSERT_TRUE(ReadPpm(empty, hubEmpty) && ReadPpm(dealer, dealerFrame) && ReadPpm(bought, hubBought) &&
                ReadPpm(again, hubAgain) && ReadPpm(garage, garageFrame))
        << "frames missing";
    EXPECT_GT(DifferentShare(hubEmpty, dealerFrame), 0.1) << "the dealer did not open";
    EXPECT_GT(DifferentShare(hubEmpty, hubBought), 0.1) << "no car in the hub after buying one";
    EXPECT_GT(DifferentShare(hubEmpty, hubAgain), 0.1) << "the car was not there after the restart";
    EXPECT_GT(DifferentShare(hubAgain, garageFrame), 0.05) << "the garage did not open on the owned car";
}

// The quick race's car selection from the title: the next car by the arrow key, then on to the
// track choice, and back from there to the title; the next start opens on the car taken.
TEST_F(ExecutableTest, AQuickRaceTakesTheCarShownAndTheNextVisitOpensOnIt)
{
    const fs::path title = m_dir / "title.ppm", first = m_dir / "first.ppm", next = m_dir / "next.ppm",
                   onward = m_dir / "onward.ppm", again = m_dir / "again.ppm";
    const std::string name = Typed("ROSA");
    RunResult run = Run(kStart + name + "key Return\nwait 40\ncapture " + title.string() +
                        "\nkey Return\nwait 60\ncapture " + first.string() + "\nkey Right\nwait 60\ncapture " +
                        next.string() + "\nkey Return\nwait 40\ncapture " + onward.string() + "\nwait 3\nclose\n");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0);
    RunResult visit = Run(kStart + "key Return\nwait 60\ncapture " + again.string() + "\nwait 3\nclose\n");
    ASSERT_TRUE(visit.exited);

    Image titleFrame, firstCar, nextCar, onwardFrame, againFrame;
    ASSERT_TRUE(ReadPpm(title, titleFrame) && ReadPpm(first, firstCar) && ReadPpm(next, nextCar) &&
                ReadPpm(onward, onwardFrame) && ReadPpm(again, againFrame))
        << "frames missing";
    EXPECT_GT(DifferentShare(titleFrame, firstCar), 0.1) << "the car selection did not open";
    EXPECT_GT(DifferentShare(firstCar, nextCar), 0.05) << "the arrow key did not show another car";
    EXPECT_GT(DifferentShare(nextCar, onwardFrame), 0.1) << "accepting did not lead on";
    // The car's name at the top left (the 1280 x 800 interface at 0.8, 64 rows down) does not turn.
    auto nameShare = [](const Image& a, const Image& b) {
        return a.width == 1024 && a.height == 768 ? DifferentShareIn(a, b, 41, 64 + 37, 650, 64 + 78) : 1.0;
    };
    EXPECT_GT(nameShare(firstCar, nextCar), 0.02) << "the two cars have different names";
    EXPECT_LT(nameShare(againFrame, nextCar), 0.005) << "the next visit did not open on the car taken";
}
