/*
 * Sends a lap time to the score server over plain HTTP and reports whether it was taken. The
 * settings start from the build's values and are overlaid by the player's file; the request
 * builder turns an entry and those settings into a signed GET line. SendScoreSubmission does the
 * whole exchange and blocks, so CScoreSubmission runs it on a worker thread. Its owner calls Start
 * once, then Poll until a result comes back; Cancel or the destructor stops the worker early. The
 * worker and the owner share the cancel flag, the done flag and the result.
 */
#include "game/app/frontend/ScoreSubmission.h"

#include "engine/core/Md5.h"
#include "platform/net/Socket.h"
#include "platform/system/System.h"
#include "secrets/Secrets.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef VELKARO_SCORE_HOST
#define VELKARO_SCORE_HOST ""
#endif
#ifndef VELKARO_SCORE_PORT
#define VELKARO_SCORE_PORT 80
#endif

char                g_LapRecordDriverName[256] = {};
VelkaroEngine::CStr g_ScoreSubmissionResponse;
CScoreSubmission    g_ScoreSubmission;

namespace {

constexpr const char* kSettingsFile  = "scoreserver.ini";
constexpr const char* kScriptPath    = "/velkarosubmitscore.php";
constexpr int         kReceiveChunk  = 1023;
constexpr int         kWaitSliceMs   = 50;  // how often a wait looks at the clock and the cancel flag
constexpr size_t      kMaxAnswerHeader = 16384;  // bytes of the answer read before its header ends

using Clock = std::chrono::steady_clock;

// Text made of nothing but blanks gives an empty string.
std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

ScoreSubmissionResult Failure(const char* text, int status = 0)
{
    ScoreSubmissionResult r;
    r.text = text;
    r.status = status;
    return r;
}

// The status code of the answer's first line, "HTTP/d.d NNN reason"; 0 when that line is no
// status line. Only that line counts: a header further down is no status.
int StatusCode(const std::string& response)
{
    // Without a line end, the whole response is taken as the first line.
    const size_t end = response.find("\r\n");
    const std::string line = response.substr(0, end);
    auto digit = [&line](size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
    // Fixed places are checked: in "HTTP/1.1 404 Not Found" the version digits are at 5 and 7, the
    // space at 8 and the code at 9 to 11. Each length test stands before the index it guards.
    if (line.compare(0, 5, "HTTP/") != 0 || !digit(5) || line.size() < 7 || line[6] != '.' || !digit(7)
        || line.size() < 9 || line[8] != ' ')
        return 0;
    // The code must end the line or be followed by a space, so "HTTP/1.1 2000" is rejected and not
    // read as 200.
    if (!digit(9) || !digit(10) || !digit(11) || (line.size() > 12 && line[12] != ' '))
        return 0;
    return (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

}  // namespace

// Reads "key=value" lines over the settings passed in. Lines without "=" or starting with "#" and
// unknown keys are skipped, and the last of repeated keys wins. Splitting at the first "=" lets a
// value contain more of them.
void ParseScoreServerSettings(const std::string& text, ScoreServerSettings& settings)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || Trim(line).rfind('#', 0) == 0)
            continue;
        const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        char* end = nullptr;
        if (key == "host") {
            settings.host = value;
        } else if (key == "salt") {
            settings.salt = value;
        } else if (key == "port") {
            // The whole value must be a number in range: "80x" stops before its end and an empty
            // value reads as 0, so both leave the earlier port in place.
            const long port = std::strtol(value.c_str(), &end, 10);
            if (end && *end == '\0' && port > 0 && port <= 65535)
                settings.port = static_cast<uint16_t>(port);
        } else if (key == "timeout") {
            const float seconds = std::strtof(value.c_str(), &end);
            if (end && *end == '\0' && seconds > 0.0f)
                settings.timeoutSeconds = seconds;
        }
    }
}

ScoreServerSettings ReadScoreServerSettings()
{
    ScoreServerSettings settings;
    settings.host = VELKARO_SCORE_HOST;
    settings.port = static_cast<uint16_t>(VELKARO_SCORE_PORT);
    settings.salt = VelkaroSecrets::kScoreSalt;
    const std::string folder = sys::GetSaveFolder();
    if (!folder.empty()) {
        // A missing or unreadable file is no error; the build's values then stand.
        std::ifstream file(folder + "/" + kSettingsFile);
        if (file) {
            std::stringstream text;
            text << file.rdbuf();
            ParseScoreServerSettings(text.str(), settings);
        }
    }
    return settings;
}

std::string HexEncode(const std::string& text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    // The bytes must be unsigned, or those above 127 would give a negative index. Each becomes two
    // digits, "A1" turning into "4131", so spaces and "&" in names cannot break the query.
    for (unsigned char c : text) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// Counts 49 steps to the second and cuts off fractions: 4321 steps are 88 whole seconds, and
// 432100 / 49 = 8818 leaves 18 hundredths, "01:28.18". Negative counts become zero.
std::string FormatLapTime(int32_t steps)
{
    const int64_t t = steps < 0 ? 0 : steps;
    char text[32];
    std::snprintf(text, sizeof text, "%.2i:%.2i.%.2i", static_cast<int>(t / 49 / 60), static_cast<int>(t / 49 % 60),
                  static_cast<int>(t * 100 / 49 % 100));
    return text;
}

std::string BuildScoreSubmissionRequest(const ScoreEntry& entry, const ScoreServerSettings& settings)
{
    const std::string code1 = std::to_string(entry.lapSteps);
    const std::string code2 = FormatLapTime(entry.lapSteps);
    // A modified car is marked by adding 1000 to its class: class 3 is sent as "1003".
    const std::string carClass = std::to_string(entry.carClass + (entry.carModified ? 1000 : 0));
    // The digest covers the plain texts, not their hex forms, joined in this order without
    // separators. Changing the order or the time format changes code3 for the same lap.
    const std::string signedText = entry.driverName + code2 + entry.trackName + code1 + settings.salt;
    uint8_t digest[16];
    Md5Digest(signedText.data(), static_cast<int32_t>(signedText.size()), digest);
    // Room for 32 hex digits and the terminator. The digest is hex already and is not encoded
    // again below.
    char code3[33];
    Md5ToHex(digest, code3);

    std::string request = "GET ";
    request += kScriptPath;
    request += "?name=" + HexEncode(entry.driverName);
    request += "&car=" + HexEncode(entry.carName);
    request += "&class=" + HexEncode(carClass);
    request += "&track=" + HexEncode(entry.trackName);
    request += "&code1=" + HexEncode(code1);
    request += "&code2=" + HexEncode(code2);
    request += "&code3=";
    request += code3;
    request += "&code4=" + HexEncode("3 0 0");
    request += " HTTP/1.1\r\nHost: " + settings.host;
    // The Host header names the port only when it is not 80, the default for HTTP.
    if (settings.port != 80)
        request += ":" + std::to_string(settings.port);
    request += "\r\n\r\n";
    return request;
}

// Resolves, connects, sends and waits for the answer's header, all on the calling thread. A null
// cancel pointer means the call cannot be cancelled.
ScoreSubmissionResult SendScoreSubmission(const std::string& request, const ScoreServerSettings& settings,
                                          const std::atomic<bool>* cancel)
{
    uint32_t ip = 0;
    // A numeric address needs no lookup; otherwise the first resolved address is the one tried.
    if (!net::ParseAddress(settings.host.c_str(), ip)) {
        std::vector<uint32_t> addresses;
        if (settings.host.empty() || !net::ResolveHost(settings.host.c_str(), addresses) || addresses.empty())
            return Failure("Failed to access server");
        ip = addresses[0];
    }
    const net::Socket s = net::CreateSocket(net::SocketType::Stream);
    if (s == net::kInvalidSocket)
        return Failure("Failed to create socket");
    // From here on every failure has to close the socket, which this helper does.
    auto fail = [s](const char* text, int status = 0) {
        net::Close(s);
        return Failure(text, status);
    };
    // Connecting and waiting for the answer each get this timeout in full, so together they may
    // take twice as long.
    const auto timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<float>(settings.timeoutSeconds > 0.0f ? settings.timeoutSeconds : 15.0f));

    // Connect without blocking, so that a host that never answers ends at the timeout.
    net::SetNonBlocking(s, true);
    const net::Address address{ip, settings.port};
    if (net::Connect(s, address) != 0) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // The error is read right after the failed Connect, before another call can replace
            // it. "Already connected" means the attempt begun earlier has succeeded.
            const int error = net::LastError();
            if (error == net::kErrIsConn)
                break;
            if (error != net::kErrWouldBlock && error != net::kErrAlready && error != net::kErrInProgress)
                return fail("Failed to connect to server");
            if (Clock::now() >= deadline || Cancelled(cancel))
                return fail("Failed to connect to server");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (net::Connect(s, address) == 0)
                break;
        }
    }
    // Blocking again, so that Send waits for room and does not fail with "would block".
    net::SetNonBlocking(s, false);

    size_t sent = 0;
    while (sent < request.size()) {
        const int n = net::Send(s, request.data() + sent, static_cast<int>(request.size() - sent));
        if (n <= 0)
            return fail("Send error");
        // Send may take only part of the request; the loop continues from the first unsent byte.
        sent += static_cast<size_t>(n);
    }

    net::SetReceiveTimeout(s, kWaitSliceMs);
    std::string response;
    char buffer[kReceiveChunk + 1];
    const auto deadline = Clock::now() + timeout;
    // Searches the whole text each time, since the blank line may be split between two chunks.
    // Body bytes that arrive with the header stay in the text, but no more are waited for.
    while (response.find("\r\n\r\n") == std::string::npos) {
        if (Cancelled(cancel))
            return fail("Submission cancelled");
        // A server that keeps sending without ending its header is no answer either: neither a
        // flood nor a trickle may hold the worker or its memory past these.
        if (response.size() > kMaxAnswerHeader)
            return fail("Server gave no valid answer");
        if (Clock::now() >= deadline)
            return fail("Server did not answer");
        const int n = net::Recv(s, buffer, kReceiveChunk);
        if (n > 0) {
            response.append(buffer, static_cast<size_t>(n));
            continue;
        }
        // Zero bytes means the server closed the connection in an orderly way; the last error is
        // meaningful only after a failed call.
        const int error = n == 0 ? 0 : net::LastError();
        if (n == 0 || error == net::kErrConnReset || error == net::kErrConnAborted)
            return fail("Server closed the connection");
        // A receive timeout is the normal end of one wait slice and goes round to the cancel and
        // deadline tests.
        if (error != net::kErrTimedOut)
            return fail("Receive error");
    }
    net::Close(s);
    ScoreSubmissionResult result;
    result.status = StatusCode(response);
    result.text = response;
    // Any 2xx status counts as accepted; the text is then the raw answer, otherwise a message for
    // the player.
    result.submitted = result.status >= 200 && result.status < 300;
    if (!result.submitted) {
        char text[64];
        if (result.status > 0)
            std::snprintf(text, sizeof text, "Server refused the score (%i)", result.status);
        else
            std::snprintf(text, sizeof text, "Server gave no valid answer");
        result.text = text;
    }
    return result;
}

// Destroying a std::thread that is still joinable ends the program, so the worker is joined first.
CScoreSubmission::~CScoreSubmission() { Cancel(); }

void CScoreSubmission::Cancel()
{
    // The flag is raised before the join, which blocks until the worker returns. Both flags are
    // lowered afterwards, so the object can be started again.
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
    m_cancel = false;
    m_done = false;
}

bool CScoreSubmission::Start(const std::string& request, const ScoreServerSettings& settings)
{
    // A finished worker also counts as busy until Poll or Cancel has joined it.
    if (m_thread.joinable())
        return false;
    m_done = false;
    m_cancel = false;
    m_result = {};
    try {
        // The request and settings are copied into the thread, as the caller's may be gone before
        // it ends. The result is written before m_done is raised, so whoever sees the flag finds
        // it complete.
        m_thread = std::thread([this, request, settings] {
            m_result = SendScoreSubmission(request, settings, &m_cancel);
            m_done = true;
        });
    } catch (...) {
        return false;
    }
    return true;
}

ESubmissionState CScoreSubmission::Poll()
{
    if (!m_thread.joinable())
        return ESubmissionState::Idle;
    if (!m_done)
        return ESubmissionState::Running;
    // Joining makes the object idle again: the outcome is returned by one call, and the next gives
    // Idle until another Start.
    m_thread.join();
    m_done = false;
    return m_result.submitted ? ESubmissionState::Submitted : ESubmissionState::Failed;
}
