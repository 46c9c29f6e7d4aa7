#pragma once
// Sending a best lap to the online score server: one HTTP/1.1 GET over TCP on a worker thread,
// with its result left for the screen that polls it each frame. The server's address, port and
// salt are settings: the build's configuration, overridden by "scoreserver.ini" in the save
// folder (lines key=value: host, port, salt, timeout).

#include "engine/core/Str.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

struct ScoreServerSettings {
    std::string host;                   // empty: no server configured
    uint16_t    port = 80;
    std::string salt;
    float       timeoutSeconds = 15.0f;  // for the connection and again for the answer
};

// The build's values, then the save folder's file over them.
ScoreServerSettings ReadScoreServerSettings();
// Reads "key=value" lines over settings; unknown keys and bad numbers are left alone.
void ParseScoreServerSettings(const std::string& text, ScoreServerSettings& settings);

struct ScoreEntry {
    std::string driverName;
    std::string carName;
    int32_t     carClass = 0;
    bool        carModified = false;  // its definition failed the integrity check
    std::string trackName;
    int32_t     lapSteps = 0;         // plain, 49 a second
};

std::string HexEncode(const std::string& text);  // two lowercase digits a byte, any length
std::string FormatLapTime(int32_t steps);        // "%.2i:%.2i.%.2i"
std::string BuildScoreSubmissionRequest(const ScoreEntry& entry, const ScoreServerSettings& settings);

struct ScoreSubmissionResult {
    bool        submitted = false;
    int         status    = 0;  // the HTTP status, 0 when none was read
    std::string text;           // the server's answer, or why it failed
};

// Blocking: connect, send, read up to the end of the answer's header. Success only on a 2xx
// status; a refused status, a connection closed early, silence past the timeout, an unknown host
// or a refused connection all fail. cancel (may be null) ends the wait early.
ScoreSubmissionResult SendScoreSubmission(const std::string& request, const ScoreServerSettings& settings,
                                          const std::atomic<bool>* cancel);

enum class ESubmissionState { Idle, Running, Submitted, Failed };

// The one submission in flight. The worker owns nothing the window thread touches until its
// done flag is set.
class CScoreSubmission {
public:
    CScoreSubmission() = default;
    CScoreSubmission(const CScoreSubmission&) = delete;
    CScoreSubmission& operator=(const CScoreSubmission&) = delete;
    ~CScoreSubmission();  // cancels and waits for the worker

    bool Start(const std::string& request, const ScoreServerSettings& settings);  // false when one runs or no thread
    // Running until the worker is done; then Submitted or Failed once, and Idle after.
    ESubmissionState Poll();
    bool IsRunning() const { return m_thread.joinable(); }
    const ScoreSubmissionResult& Result() const { return m_result; }
    void Cancel();

private:
    std::thread           m_thread;
    std::atomic<bool>     m_done{false};
    std::atomic<bool>     m_cancel{false};
    ScoreSubmissionResult m_result;
};

extern char                 g_LapRecordDriverName[256];    // the name committed with the lap
extern VelkaroEngine::CStr  g_ScoreSubmissionResponse;     // the server's answer or the failure text
extern CScoreSubmission     g_ScoreSubmission;
