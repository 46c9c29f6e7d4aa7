// Two real game processes in one network session, each driven by its own script: one hosts, the
// other joins, both choose cars in the lobby, chat and race with the AI at the wheel, and what
// each process saw of the other's car and of the results is compared from outside.

#include "e2e/ExecutableFixture.h"

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <regex>
#include <tuple>

namespace fs = std::filesystem;

namespace {

struct Game {
    pid_t    pid = -1;
    fs::path errors;
};

// Typed into the focused entry: letters, digits and dots.
std::string Type(const std::string& text)
{
    std::string s;
    for (char c : text) {
        const std::string key = c == '.' ? "." : std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        s += "key " + key + "\nwait 2\n";
    }
    return s;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ResultsLine(const std::string& log)
{
    const size_t at = log.rfind("session: results");
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

class SessionRunTest : public ExecutableTest {
protected:
    // The game under its own home and script, with the settings given; prefix runs it through
    // another program first (a network namespace's).
    Game Start(const std::string& name, const std::string& script, const std::vector<std::string>& settings,
               const std::vector<std::string>& prefix = {})
    {
        Game game;
        const fs::path dir = m_dir / name;
        fs::create_directories(dir / "home");
        std::ofstream(dir / "script.txt") << script;
        std::vector<std::string> extra = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
        extra.insert(extra.end(), settings.begin(), settings.end());
        std::vector<std::string> args = prefix;
        args.push_back(VELKARO_EXE);
        game.errors = dir / "stderr.txt";
        game.pid = SpawnGame(args,
                             GameEnvironment({"VELKARO_", "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER=", "DISPLAY=", "WAYLAND_DISPLAY="},
                                             dir / "home", dir / "script.txt", extra),
                             game.errors);
        return game;
    }

    // Waits for the game to end by itself until the deadline, then kills it.
    RunResult Finish(Game& game, std::chrono::steady_clock::time_point deadline)
    {
        RunResult result;
        if (game.pid <= 0)
            return result;
        int status = 0;
        while (waitpid(game.pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(game.pid, SIGKILL);
                waitpid(game.pid, &status, 0);
                game.pid = -1;
                result.errorOutput = ReadText(game.errors);
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        game.pid = -1;
        result.exited = WIFEXITED(status);
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.errorOutput = ReadText(game.errors);
        return result;
    }

    fs::path Frame(const std::string& name) const { return m_dir / (name + ".ppm"); }
};


// What a process logged of one race: each car's place by step, and when that step was due; and
// how long the process took from one frame that ran race steps to the next.
struct RaceLog {
    std::map<int, std::vector<std::pair<double, std::array<double, 3>>>> cars;  // player -> (due s, place)
    double updateInterval = 0.0;  // seconds
};

// When each logged step was due: the race clock's start plus the step over the step rate, so a
// burst of late steps still places each at its own moment. A process that fell too far behind
// drops steps and starts anew later; each sample takes the earliest start that the samples from
// it on allow.
RaceLog ReadRaceLog(const std::string& log)
{
    RaceLog out;
    const std::regex line(R"(session: clock (\d+) race time (-?\d+) player (-?\d+) at (-?[\d.]+) (-?[\d.]+) (-?[\d.]+))");
    std::vector<std::tuple<double, int, int, std::array<double, 3>>> rows;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        rows.emplace_back(std::stod((*it)[1]) / 1000.0, std::stoi((*it)[2]), std::stoi((*it)[3]),
                          std::array<double, 3>{std::stod((*it)[4]), std::stod((*it)[5]), std::stod((*it)[6])});
    std::vector<double> start(rows.size());
    double earliest = 1e300;
    for (size_t i = rows.size(); i-- > 0;) {
        earliest = std::min(earliest, std::get<0>(rows[i]) - std::get<1>(rows[i]) / 49.0);
        start[i] = earliest;
    }
    for (size_t i = 0; i < rows.size(); ++i)
        out.cars[std::get<2>(rows[i])].emplace_back(start[i] + std::get<1>(rows[i]) / 49.0, std::get<3>(rows[i]));
    // The samples of one frame's steps are logged within a few milliseconds of each other; the
    // gaps between frames (or between samples, when a frame runs fewer steps than lie between two)
    // are the process's update interval.
    std::vector<double> clocks, gaps;
    for (const auto& row : rows)
        clocks.push_back(std::get<0>(row));
    std::sort(clocks.begin(), clocks.end());
    for (size_t i = 1; i < clocks.size(); ++i)
        if (clocks[i] - clocks[i - 1] > 0.02)
            gaps.push_back(clocks[i] - clocks[i - 1]);
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        out.updateInterval = gaps[gaps.size() / 2];
    }
    return out;
}

// Where a log has a car at a moment, between its two samples around it; false outside them.
bool PlaceAt(const std::vector<std::pair<double, std::array<double, 3>>>& samples, double t, std::array<double, 3>& out)
{
    for (size_t i = 1; i < samples.size(); ++i) {
        const auto& [t0, p0] = samples[i - 1];
        const auto& [t1, p1] = samples[i];
        if (t < t0 || t > t1 || t1 - t0 > 0.5)
            continue;
        const double f = t1 > t0 ? (t - t0) / (t1 - t0) : 0.0;
        for (int k = 0; k < 3; ++k)
            out[k] = p0[k] + (p1[k] - p0[k]) * f;
        return true;
    }
    return false;
}

// How far the other process's view of a moving car is from where its owner has it, at the owner's
// samples: along the car's way in seconds of its own speed (ahead or behind), across it in metres.
struct ViewErrors {
    std::vector<double> lag, aside;
};

ViewErrors ViewErrorsOf(const RaceLog& owner, const RaceLog& viewer, int player)
{
    ViewErrors errors;
    const auto own = owner.cars.find(player), seen = viewer.cars.find(player);
    if (own == owner.cars.end() || seen == viewer.cars.end())
        return errors;
    const auto& samples = own->second;
    for (size_t i = 1; i + 1 < samples.size(); ++i) {
        const auto& [t, p] = samples[i];
        const double dt = samples[i + 1].first - samples[i - 1].first;
        std::array<double, 3> way{}, q{};
        for (int k = 0; k < 3; ++k)
            way[k] = samples[i + 1].second[k] - samples[i - 1].second[k];
        const double length = std::hypot(way[0], way[1], way[2]);
        if (dt <= 0.0 || length / dt < 2.0 || !PlaceAt(seen->second, t, q))
            continue;  // standing cars show no lag
        const std::array<double, 3> off{p[0] - q[0], p[1] - q[1], p[2] - q[2]};
        const double along = (off[0] * way[0] + off[1] * way[1] + off[2] * way[2]) / length;
        errors.lag.push_back(std::fabs(along) / (length / dt));
        errors.aside.push_back(std::sqrt(std::max(0.0, off[0] * off[0] + off[1] * off[1] + off[2] * off[2] - along * along)));
    }
    return errors;
}

double Quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 1e9;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

// The in-race menu of a session race offers no restart: Quit is the next command after Resume.
const std::string kQuitSessionRace = "key Escape\nwait 10\n" + Keys("Down") + "key Return\n";

// The host's and the joiner's scripts; `findInBrowser` joins through the LAN list instead of by
// address. Both choose a car, chat, get ready and, on the host's drag strip, race once with the AI
// at the wheel; each quits to the results once both cars are home.
std::string HostScript(const std::function<fs::path(const char*)>& frame, bool race = true)
{
    auto capture = [&](const char* name) { return "capture " + frame(name).string() + "\n"; };
    return "wait 10\nkey Return\nwait 30\n" + Type("host") + "key Return\nwait 40\n" + Keys("Down", 2) +
           "key Return\nwait 30\n" + Keys("Up", 3) +  // Host game, whether the pointer rests on it or not
           capture("menu") + "key Return\nwait 30\n" + capture("hostgame") + "key Return\nwaitmark session-car-selection\nwait 60\n" +
           capture("carselect-host") + "key Return\nwaitmark lobby-chat-0\nwaitmark lobby-players-2\nwait 20\n" +
           Keys("Down", 5) + Keys("Right", 3, 5) +  // the track: the drag strip
           Keys("Down") + Keys("Left", 1, 5) +      // one run
           Keys("Down") + Type("hi") + "key Return\nwaitmark lobby-chat-2\nwait 20\n" + capture("lobby-host") +
           (race ? "" : "wait 3\nclose\n") + Keys("Down") + "key Return\nwaitmark session-go\nwaitmark race-start\nwait 20\n" + capture("race-host") +
           "waitmark race-all-finished\nwait 30\n" + kQuitSessionRace + "waitmark session-race-over\nwait 60\n" +
           capture("results-host") + "wait 3\nclose\n";
}

std::string JoinScript(const std::function<fs::path(const char*)>& frame, bool findInBrowser, bool race = true)
{
    auto capture = [&](const char* name) { return "capture " + frame(name).string() + "\n"; };
    std::string s = "wait 10\nkey Return\nwait 30\n" + Type("join") + "key Return\nwait 40\n" + Keys("Down", 2) +
                    "key Return\nwait 30\n";
    if (findInBrowser) {
        s += Keys("Up", 2) + "key Return\nwaitmark browser-servers-1\nwait 20\n" + capture("browser") + Keys("Down", 2) +  // the list takes the focus, then its first row
             "key Return\n";
    } else {
        // The entry holds the last address; whatever is either side of the caret goes.
        s += Keys("Up") + "key Return\nwait 30\n" + Keys("Backspace", 20, 2) + Type("127.0.0.1") + Keys("Delete", 10, 2) +
             capture("join") + "key Return\n";
    }
    return s + "waitmark session-car-selection\nwait 60\n" + capture("carselect-join") + Keys("Right", 2, 10) +
           "key Return\nwaitmark lobby-chat-1\nwait 20\n" + Keys("Up") + Type("yo") + "key Return\nwaitmark lobby-chat-2\nwait 20\n" +
           capture("lobby-join") + (race ? "" : "wait 3\nclose\n") + Keys("Down") + "key Return\nwaitmark session-go\nwaitmark race-start\nwait 20\n" + capture("race-join") +
           "waitmark race-all-finished\nwait 30\n" + kQuitSessionRace + "waitmark session-race-over\nwait 60\n" +
           capture("results-join") + "wait 3\nclose\n";
}

const std::vector<std::string> kSessionSettings = {"VELKARO_DEBUG=1", "VELKARO_TEST_AI_DRIVER=1"};

// Waits until the file holds the text or the deadline passes.
bool WaitForText(const fs::path& file, const std::string& text, std::chrono::steady_clock::time_point deadline)
{
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadText(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The two logs and frames of one session, judged: both joined, chose cars and chatted, raced,
// saw each other's car where its own process had it and agree on the order.
void ExpectOneRaceSeenAlike(const RunResult& host, const RunResult& join, const std::function<fs::path(const char*)>& frame)
{
    ASSERT_TRUE(host.exited) << "the host did not end by itself\n" << host.errorOutput.substr(0, 4000);
    ASSERT_TRUE(join.exited) << "the joiner did not end by itself\n" << join.errorOutput.substr(0, 4000);
    EXPECT_EQ(host.code, 0);
    EXPECT_EQ(join.code, 0);
    EXPECT_NE(host.errorOutput.find("session: player 1 joined"), std::string::npos);
    // The host hears both choices; the joiner, who came in after the host's, at least its own.
    for (const auto& [log, player] : {std::pair{&host.errorOutput, 0}, std::pair{&host.errorOutput, 1}, std::pair{&join.errorOutput, 1}})
        EXPECT_NE(log->find("session: player " + std::to_string(player) + " chose "), std::string::npos)
            << "no car choice of player " << player;
    for (const std::string* log : {&host.errorOutput, &join.errorOutput})
        EXPECT_NE(log->find("mark lobby-chat-2"), std::string::npos) << "a chat line did not arrive";

    const std::string hostResults = ResultsLine(host.errorOutput), joinResults = ResultsLine(join.errorOutput);
    EXPECT_TRUE(std::regex_match(hostResults, std::regex(R"(session: results 1:[01] 2:[01])"))) << hostResults;
    EXPECT_EQ(hostResults, joinResults) << "the two machines disagree on the order";

    const RaceLog hostLog = ReadRaceLog(host.errorOutput), joinLog = ReadRaceLog(join.errorOutput);
    for (const auto& [owner, viewer, player, name] :
         {std::tuple{&hostLog, &joinLog, 0, "the host's car on the joiner"}, std::tuple{&joinLog, &hostLog, 1, "the joiner's car on the host"}}) {
        const ViewErrors errors = ViewErrorsOf(*owner, *viewer, player);
        ASSERT_GE(errors.lag.size(), 40u) << name << ": too few samples to compare";
        // A car's state leaves its owner with the frame that made it and is read with the other
        // game's next frame, then carried forward or back to that game's time: how far behind or
        // ahead the view may be is a matter of how often each game gets a frame in, which a loaded
        // machine stretches to a few a second. So the view is judged in time against the two
        // games' update intervals, as read from their own logs: the typical view within half of
        // them, nine in ten within them and a quarter. Across its way the view stays beside the car.
        const double intervals = owner->updateInterval + viewer->updateInterval;
        ASSERT_GT(intervals, 0.0) << name;
        EXPECT_LT(Quantile(errors.lag, 0.5), 0.5 * intervals) << name;
        EXPECT_LT(Quantile(errors.lag, 0.9), 1.25 * intervals) << name;
        EXPECT_LT(Quantile(errors.aside, 0.9), 1.0) << name;
        std::printf("%s: %zu samples, lag median %.3f s, 90%% %.3f s, update intervals %.3f + %.3f s, aside 90%% %.2f m\n",
                    name, errors.lag.size(), Quantile(errors.lag, 0.5), Quantile(errors.lag, 0.9), owner->updateInterval,
                    viewer->updateInterval, Quantile(errors.aside, 0.9));
    }

    Image raceHost, raceJoin, resultsHost, resultsJoin;
    ASSERT_TRUE(ReadPpm(frame("race-host"), raceHost) && ReadPpm(frame("race-join"), raceJoin));
    ASSERT_TRUE(ReadPpm(frame("results-host"), resultsHost) && ReadPpm(frame("results-join"), resultsJoin));
    EXPECT_GT(LitShare(raceHost), 0.9);
    EXPECT_GT(LitShare(raceJoin), 0.9);
    EXPECT_GT(DifferentShare(raceHost, raceJoin), 0.02) << "each machine follows its own car";
    // The same table, each with its own player's row marked.
    EXPECT_GT(DifferentShare(resultsHost, resultsJoin), 0.0005);
    EXPECT_LT(DifferentShare(resultsHost, resultsJoin), 0.1);
    EXPECT_LT(DifferentShareIn(resultsHost, resultsJoin, 0, 0, resultsHost.width, resultsHost.height / 4), 0.001)
        << "the results' heading differs";
}

// Two processes on this machine: the joiner comes in by address (a browser ignores hosts on its
// own machine). The race is one run of the drag strip, the shortest the host can set up.
TEST_F(SessionRunTest, TwoGamesJoinChooseCarsChatAndRaceSeeingEachOtherAlike)
{
#ifdef VELKARO_SANITIZED_BUILD
    GTEST_SKIP() << "two sanitized games racing take longer than the run allows; the normal build runs it, "
                    "and the lobby run below covers the session code under the sanitizers";
#endif
    auto frame = [&](const char* name) { return Frame(name); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(280);
    Game host = Start("host", HostScript(frame), kSessionSettings);
    ASSERT_GT(host.pid, 0);
    // The joiner starts once the host's own player is in, so that there is a game to join.
    const bool hosting = WaitForText(host.errors, "session: player 0 joined", deadline);
    Game join = Start("join", JoinScript(frame, false), kSessionSettings);
    RunResult hostRun = Finish(host, deadline), joinRun = Finish(join, deadline);
    ASSERT_TRUE(hosting) << hostRun.errorOutput.substr(0, 4000);
    ExpectOneRaceSeenAlike(hostRun, joinRun, frame);
}


// A shell command's exit status (run through the shell: the test's own fixed text only).
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Two network namespaces joined by a virtual Ethernet pair, each with its own address: two
// machines on one LAN as far as the game can tell.
class TwoMachines {
public:
    TwoMachines()
    {
        const std::string id = std::to_string(getpid() % 100000);
        m_a = "vkmpa" + id;
        m_b = "vkmpb" + id;
        if (geteuid() != 0 || Shell("command -v ip") != 0) {
            m_why = "needs root and the ip tool for network namespaces";
            return;
        }
        const std::vector<std::string> steps = {
            "ip netns add " + m_a, "ip netns add " + m_b, "ip link add " + m_a + " type veth peer name " + m_b,
            "ip link set " + m_a + " netns " + m_a, "ip link set " + m_b + " netns " + m_b,
            "ip -n " + m_a + " addr add 10.231.7.1/24 dev " + m_a, "ip -n " + m_b + " addr add 10.231.7.2/24 dev " + m_b,
            "ip -n " + m_a + " link set " + m_a + " up", "ip -n " + m_b + " link set " + m_b + " up",
            "ip -n " + m_a + " link set lo up", "ip -n " + m_b + " link set lo up",
            // The limited broadcast the discovery sends goes out on the pair.
            "ip -n " + m_a + " route add default dev " + m_a, "ip -n " + m_b + " route add default dev " + m_b};
        for (const std::string& step : steps)
            if (Shell(step) != 0) {
                m_why = "the machine does not allow network namespaces here (" + step + " failed)";
                return;
            }
        m_ready = true;
    }
    ~TwoMachines()
    {
        Shell("ip netns del " + m_a);
        Shell("ip netns del " + m_b);
    }
    bool                     Ready() const { return m_ready; }
    const std::string&       Why() const { return m_why; }
    std::vector<std::string> On(bool first) const { return {"ip", "netns", "exec", first ? m_a : m_b}; }

private:
    std::string m_a, m_b, m_why;
    bool        m_ready = false;
};

// Across two namespaces the joiner's browser hears the host's reply to its broadcast query, lists
// it and joins through the list; both meet in the lobby and chat.
TEST_F(SessionRunTest, ABrowserOnAnotherMachineFindsTheHostAndJoinsIt)
{
    TwoMachines lan;
    if (!lan.Ready())
        GTEST_SKIP() << lan.Why();
    auto frame = [&](const char* name) { return Frame(name); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(200);
    Game host = Start("host", HostScript(frame, false), kSessionSettings, lan.On(true));
    ASSERT_GT(host.pid, 0);
    const bool hosting = WaitForText(host.errors, "session: player 0 joined", deadline);
    Game join = Start("join", JoinScript(frame, true, false), kSessionSettings, lan.On(false));
    RunResult hostRun = Finish(host, deadline), joinRun = Finish(join, deadline);
    ASSERT_TRUE(hosting) << hostRun.errorOutput.substr(0, 4000);
    ASSERT_TRUE(hostRun.exited) << hostRun.errorOutput.substr(0, 4000);
    ASSERT_TRUE(joinRun.exited) << joinRun.errorOutput.substr(0, 4000);
    EXPECT_EQ(hostRun.code, 0);
    EXPECT_EQ(joinRun.code, 0);
    EXPECT_NE(joinRun.errorOutput.find("session: browser lists MyGame at 10.231.7.1"), std::string::npos)
        << joinRun.errorOutput.substr(0, 4000);
    EXPECT_NE(hostRun.errorOutput.find("session: connection from 10.231.7.2"), std::string::npos);
    EXPECT_NE(hostRun.errorOutput.find("session: player 1 joined"), std::string::npos);
    for (const std::string* log : {&hostRun.errorOutput, &joinRun.errorOutput}) {
        EXPECT_NE(log->find("mark lobby-players-2"), std::string::npos);
        EXPECT_NE(log->find("mark lobby-chat-2"), std::string::npos);
    }
    Image browser, lobbyHost, lobbyJoin;
    ASSERT_TRUE(ReadPpm(frame("browser"), browser) && ReadPpm(frame("lobby-host"), lobbyHost) &&
                ReadPpm(frame("lobby-join"), lobbyJoin));
    EXPECT_GT(DifferentShare(lobbyHost, lobbyJoin), 0.001) << "the host's lobby shows its addresses, the joiner's not";
}

}  // namespace
