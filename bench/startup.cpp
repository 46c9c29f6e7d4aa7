// The executable timed as a whole, headless: from its launch to the first screen it shows, and
// from a race being chosen (the loading screen opening) to the first frame with the race in view.
// The game writes its milestones to standard error when a script drives it; the times are taken
// on the same monotonic clock here and there.

#include <benchmark/benchmark.h>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

struct Launch {
    double                        started = 0.0;
    double                        ended = 0.0;
    std::map<std::string, double> marks;
    bool                          exited = false;
};

// One run of the game in `home` with `script`; the marks it wrote and when it ended.
Launch RunGame(const fs::path& home, const std::string& script, const std::vector<std::string>& extraEnv)
{
    const fs::path scriptPath = home / "script.txt";
    std::ofstream(scriptPath) << script;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool ours = false;
        for (const char* name : {"VELKARO_", "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER=", "DISPLAY=", "WAYLAND_DISPLAY="})
            ours = ours || entry.rfind(name, 0) == 0;
        if (!ours)
            env.push_back(entry);
    }
    env.push_back("VELKARO_HOME=" + home.string());
    env.push_back("VELKARO_SCRIPT=" + scriptPath.string());
    env.push_back("SDL_VIDEODRIVER=offscreen");
    env.push_back("SDL_AUDIODRIVER=dummy");
    for (const std::string& entry : extraEnv)
        env.push_back(entry);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    Launch launch;
    if (pipe(pipeFds) != 0)
        return launch;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string exe = VELKARO_EXE;
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = 0;
    launch.started = Now();
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return launch;
    }

    std::string text;
    char buffer[4096];
    const double deadline = launch.started + 60.0;
    for (;;) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, 100) > 0) {
            const ssize_t got = read(pipeFds[0], buffer, sizeof(buffer));
            if (got <= 0)
                break;  // the game closed its end: it has ended
            text.append(buffer, static_cast<size_t>(got));
        }
        if (Now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    launch.ended = Now();
    launch.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;

    size_t at = 0;
    while ((at = text.find("SCRIPT: mark ", at)) != std::string::npos) {
        at += 13;
        const size_t space = text.find(' ', at);
        if (space == std::string::npos)
            break;
        const std::string name = text.substr(at, space - at);
        launch.marks[name] = std::strtod(text.c_str() + space + 4, nullptr);  // past " at "
    }
    return launch;
}

fs::path MakeHome(const char* label)
{
    fs::path home = fs::temp_directory_path() / ("velkaro-bench-" + std::string(label) + "-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    return home;
}

// A profile already saved, as on every start but the first: the title is the first screen.
bool MakeProfile(const fs::path& home)
{
    std::string script = "wait 10\nkey Return\nwait 30\n";
    for (const char* key : {"B", "E", "N", "C", "H"})
        script += std::string("key ") + key + "\nwait 2\n";
    script += "key Return\nwait 20\nclose\n";
    RunGame(home, script, {});
    return fs::exists(home / "profiles.dat");
}

// The settings dialog is answered at its first frame, so what is timed is the game's own start-up.
const char* kToFirstScreen = "key Return\nwaitmark first-screen\nclose\n";
const char* kToRaceFrame = "key Return\nwaitmark race-frame\nclose\n";

void BM_StartUpToFirstScreen(benchmark::State& state)
{
    const fs::path home = MakeHome("start");
    if (!MakeProfile(home)) {
        state.SkipWithError("no profile could be made");
        return;
    }
    double wholeRun = 0.0;
    for (auto _ : state) {
        const Launch run = RunGame(home, kToFirstScreen, {});
        const auto mark = run.marks.find("first-screen");
        if (!run.exited || mark == run.marks.end()) {
            state.SkipWithError("the game did not reach its first screen and end");
            break;
        }
        state.SetIterationTime(mark->second - run.started);
        wholeRun += run.ended - run.started;
    }
    state.counters["whole_run_s"] = benchmark::Counter(wholeRun, benchmark::Counter::kAvgIterations);
    fs::remove_all(home);
}
BENCHMARK(BM_StartUpToFirstScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The test entry point chooses the race at start-up and opens its loading screen, as the race
// options do; the time runs from that screen opening to the first frame past the cars' settling.
void BM_ChooseRaceToFirstRaceFrame(benchmark::State& state, const char* track)
{
    const fs::path home = MakeHome("race");
    if (!MakeProfile(home)) {
        state.SkipWithError("no profile could be made");
        return;
    }
    for (auto _ : state) {
        const Launch run = RunGame(home, kToRaceFrame, {std::string("VELKARO_TEST_RACE=") + track});
        const auto loading = run.marks.find("loading"), frame = run.marks.find("race-frame");
        if (!run.exited || loading == run.marks.end() || frame == run.marks.end()) {
            state.SkipWithError("the race did not reach its first frame");
            break;
        }
        state.SetIterationTime(frame->second - loading->second);
    }
    fs::remove_all(home);
}
BENCHMARK_CAPTURE(BM_ChooseRaceToFirstRaceFrame, Brackenfield, "Brackenfield Park")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ChooseRaceToFirstRaceFrame, Harbour, "Harbour Docks Grand Prix")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
