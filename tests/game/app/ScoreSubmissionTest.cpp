// The lap-time submission against a real HTTP server on loopback, one per case, started here:
// what the request carries field by field, and how each kind of answer (or none) is reported.
#include "game/app/frontend/ScoreSubmission.h"

#include "engine/core/Md5.h"
#include "platform/net/Socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// What the server does once it has read the request's header.
// Flood sends the answer over and over, Trickle a byte of it every few milliseconds, both until
// the client goes.
enum class EServerMode { Answer, CloseAtOnce, Silent, HeaderInPieces, Flood, Trickle };

// Plays the server side of one submission on its own thread, so that the real client code meets a
// real socket. The constructor listens on a free port and starts Serve, which accepts a single
// client, records its request header and then behaves as the mode says. The test reads Port to aim
// the client and Request to see what arrived. The destructor raises m_stop and joins the thread,
// so a server must not outlive the network library's Cleanup.
class CLoopbackServer {
public:
    CLoopbackServer(EServerMode mode, std::string answer) : m_mode(mode), m_answer(std::move(answer))
    {
        m_listener = net::CreateSocket(net::SocketType::Stream);
        // Port 0 lets the system choose a free port, and GetSocketName then tells which one it
        // was, so tests cannot collide over a fixed number.
        EXPECT_EQ(net::Bind(m_listener, net::Address{net::kLoopbackAddress, 0}), 0);
        EXPECT_EQ(net::Listen(m_listener, 4), 0);
        net::Address bound;
        net::GetSocketName(m_listener, bound);
        m_port = bound.port;
        // Started last: the socket is already listening, so a client may connect before Accept is
        // reached, and members declared after m_thread, such as m_stop, are already initialised.
        m_thread = std::thread([this] { Serve(); });
    }
    ~CLoopbackServer()
    {
        // The flag comes before the join because the Silent, Flood and Trickle loops watch it;
        // Silent has no other way to end.
        m_stop = true;
        // Meant for a Serve still waiting in Accept because no client came; the join below would
        // otherwise wait for it.
        net::Shutdown(m_listener, net::ShutdownHow::Both);
        net::Close(m_listener);
        if (m_thread.joinable())
            m_thread.join();
    }
    uint16_t    Port() const { return m_port; }
    std::string Request() const
    {
        // Read after the client is done: the server thread wrote it before answering.
        return m_request;
    }

private:
    void Serve()
    {
        // One connection is served per object, so a case that needs another exchange starts
        // another server.
        net::Socket peer = net::Accept(m_listener, nullptr);
        if (peer == net::kInvalidSocket)
            return;
        if (m_mode == EServerMode::CloseAtOnce) {
            char some[16];
            // Waits until some of the request has arrived, then hangs up without a byte of answer.
            net::Recv(peer, some, sizeof some);
            net::Close(peer);
            return;
        }
        // Bounds the wait for a client that stops halfway. The loop below then ends, and the
        // mode's answer is still played.
        net::SetReceiveTimeout(peer, 2000);
        char buffer[512];
        // The blank line that ends the header may be split over two reads, so the search runs over
        // all the text gathered so far.
        while (m_request.find("\r\n\r\n") == std::string::npos) {
            const int n = net::Recv(peer, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_request.append(buffer, static_cast<size_t>(n));
        }
        if (m_mode == EServerMode::Answer) {
            net::Send(peer, m_answer.data(), static_cast<int>(m_answer.size()));
        } else if (m_mode == EServerMode::HeaderInPieces) {
            for (char c : m_answer) {
                // One byte per send makes the client put the status line together from many small
                // reads.
                net::Send(peer, &c, 1);
                std::this_thread::sleep_for(1ms);
            }
        } else if (m_mode == EServerMode::Flood || m_mode == EServerMode::Trickle) {
            // A blocking Send would hang once the client stops reading and the buffers fill, and
            // m_stop would never be looked at again.
            net::SetNonBlocking(peer, true);
            const bool flood = m_mode == EServerMode::Flood;
            for (size_t i = 0; !m_stop;) {
                // Trickle walks through the answer one byte at a time and starts over at its end;
                // i moves on only after a successful send, so a byte that would block is tried
                // again. The answer must not be empty in this mode.
                const char* from = flood ? m_answer.data() : &m_answer[i % m_answer.size()];
                if (net::Send(peer, from, flood ? static_cast<int>(m_answer.size()) : 1) > 0) {
                    ++i;
                    // Flood pauses only when the socket is full, whereas Trickle sleeps 5 ms after
                    // every byte.
                    if (flood)
                        continue;
                } else if (net::LastError() != net::kErrWouldBlock) {
                    break;  // the client has gone
                }
                std::this_thread::sleep_for(flood ? 1ms : 5ms);
            }
        } else {
            // Keeps the connection open and says nothing until the test is over.
            while (!m_stop)
                std::this_thread::sleep_for(5ms);
        }
        // Gives the client a moment to read the answer before the connection ends.
        std::this_thread::sleep_for(20ms);
        net::Close(peer);
    }

    EServerMode       m_mode;
    std::string       m_answer;
    net::Socket       m_listener = net::kInvalidSocket;
    uint16_t          m_port = 0;
    std::thread       m_thread;
    // Written by the server thread alone and not locked, so it may be read only once the exchange
    // is over.
    std::string       m_request;
    // Set by the destructor and polled by the server thread, hence atomic.
    std::atomic<bool> m_stop{false};
};

// Turns pairs of hex digits back into bytes: "41207a" becomes "A z". An odd last digit is dropped,
// and a field missing from the request gives an empty text, which fails its comparison.
std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The query's fields of "GET /path?k=v&k=v HTTP/1.1".
std::map<std::string, std::string> QueryFields(const std::string& request, std::string& path)
{
    std::map<std::string, std::string> fields;
    // The target lies between the first two spaces of the request line: "GET /p?a=1 HTTP/1.1"
    // gives "/p?a=1".
    const size_t start = request.find(' ') + 1, end = request.find(' ', start);
    const std::string target = request.substr(start, end - start);
    const size_t q = target.find('?');
    path = target.substr(0, q);
    std::string rest = q == std::string::npos ? "" : target.substr(q + 1);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string pair = rest.substr(0, amp);
        const size_t eq = pair.find('=');
        // Values are kept as sent, still in hex, and a repeated key would keep its last value.
        fields[pair.substr(0, eq)] = pair.substr(eq + 1);
        rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
    }
    return fields;
}

ScoreEntry SampleEntry()
{
    ScoreEntry entry;
    entry.driverName = "Ana Lucia";
    entry.carName = "Kestrel GT";
    entry.carClass = 2;
    entry.trackName = "Harbour Loop";
    entry.lapSteps = 3209;  // 1 min 5.5 s, stored whole
    return entry;
}

// Starts and stops the network library around every test. Servers are locals of the test body, so
// their threads are joined before TearDown runs.
class ScoreSubmissionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uint16_t granted = 0;
        net::Startup(net::MakeVersion(2, 2), granted);
    }
    void TearDown() override { net::Cleanup(); }

    // A numeric host needs no name lookup, so the timeout is spent on the exchange itself.
    ScoreServerSettings Settings(uint16_t port, float timeout = 2.0f) const
    {
        ScoreServerSettings s;
        s.host = "127.0.0.1";
        s.port = port;
        s.salt = "pepper7";
        s.timeoutSeconds = timeout;
        return s;
    }
};

TEST_F(ScoreSubmissionTest, RequestCarriesEveryFieldHexEncodedAndSigned)
{
    CLoopbackServer server(EServerMode::Answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const ScoreServerSettings settings = Settings(server.Port());
    ScoreEntry entry = SampleEntry();
    entry.carModified = true;
    const ScoreSubmissionResult result =
        SendScoreSubmission(BuildScoreSubmissionRequest(entry, settings), settings, nullptr);
    ASSERT_TRUE(result.submitted) << result.text;
    EXPECT_EQ(result.status, 200);

    const std::string request = server.Request();
    std::string path;
    auto fields = QueryFields(request, path);
    EXPECT_EQ(request.rfind("GET ", 0), 0u);
    EXPECT_EQ(path, "/velkarosubmitscore.php");
    // The blank line straight after Host shows that the request has no other header.
    EXPECT_NE(request.find(" HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(Unhex(fields["name"]), "Ana Lucia");
    EXPECT_EQ(Unhex(fields["car"]), "Kestrel GT");
    // Class 2 is sent as 1002 once carModified is set, so modified cars do not share a class
    // number with standard ones.
    EXPECT_EQ(Unhex(fields["class"]), "1002") << "a modified car is told apart";
    EXPECT_EQ(Unhex(fields["track"]), "Harbour Loop");
    EXPECT_EQ(Unhex(fields["code1"]), "3209");
    // There are 49 steps to a second: 3209 is 65 * 49 + 24, and 24 / 49 is 0.4898, which is cut to
    // .48 and not rounded.
    EXPECT_EQ(Unhex(fields["code2"]), "01:05.48");
    EXPECT_EQ(Unhex(fields["code4"]), "3 0 0");
    uint8_t digest[16];
    // The digest is taken over the plain texts, not their hex forms, joined without separators and
    // with the salt last. The lap counts twice, once as text and once as steps.
    const std::string signedText = std::string("Ana Lucia") + "01:05.48" + "Harbour Loop" + "3209" + "pepper7";
    Md5Digest(signedText.data(), static_cast<int32_t>(signedText.size()), digest);
    // 32 hex digits and the closing zero.
    char hex[33];
    Md5ToHex(digest, hex);
    EXPECT_EQ(fields["code3"], hex);
    // The fields come in this order.
    const char* order[] = {"?name=", "&car=", "&class=", "&track=", "&code1=", "&code2=", "&code3=", "&code4="};
    size_t at = 0;
    for (const char* key : order) {
        // Each search starts where the previous key was found, so a key that comes too early in
        // the request is not found and the case fails.
        const size_t found = request.find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
}

struct AnswerCase {
    // Becomes part of the test's name, so it must be unique and contain only letters, digits or
    // underscores.
    const char* name;
    EServerMode mode;
    const char* answer;
    bool        submitted;
    // 0 when no complete, valid answer came, even if a status line did arrive, as in
    // HeaderNeverEnds. A refusal such as 403 keeps its code although submitted is false.
    int         status;
    const char* text;  // a part of the reported text
};

// The first base brings the network set-up and Settings, the second gives access to the row
// through GetParam.
class ScoreAnswerTest : public ScoreSubmissionTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ScoreAnswerTest, ReportsWhatTheServerDid)
{
    const AnswerCase& c = GetParam();
    CLoopbackServer server(c.mode, c.answer);
    // The 0.4 s has to limit the whole exchange and not each read: Trickle delivers a byte about
    // every 5 ms, so a limit per read would never run out. Flood is expected to fail as invalid,
    // not as late, so the client must also limit the header's size.
    const ScoreServerSettings settings = Settings(server.Port(), 0.4f);
    const auto started = std::chrono::steady_clock::now();
    const ScoreSubmissionResult result =
        SendScoreSubmission(BuildScoreSubmissionRequest(SampleEntry(), settings), settings, nullptr);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.submitted, c.submitted) << result.text;
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.text.find(c.text), std::string::npos) << result.text;
    EXPECT_LT(took, 5s) << "every case ends, none waits for ever";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ScoreAnswerTest,
    ::testing::Values(AnswerCase{"Accepted", EServerMode::Answer, "HTTP/1.1 200 OK\r\n\r\n", true, 200, "200 OK"},
                      AnswerCase{"AcceptedInPieces", EServerMode::HeaderInPieces, "HTTP/1.0 201 Created\r\nX: y\r\n\r\n",
                                 true, 201, "Created"},
                      AnswerCase{"Refused", EServerMode::Answer, "HTTP/1.1 403 Forbidden\r\n\r\n", false, 403, "403"},
                      AnswerCase{"ServerError", EServerMode::Answer, "HTTP/1.1 500 Oops\r\n\r\n", false, 500, "500"},
                      AnswerCase{"NotHttp", EServerMode::Answer, "hello\r\n\r\n", false, 0, "no valid answer"},
                      // Only the first line carries the status: a code further down is no answer.
                      AnswerCase{"StatusOnlyInAHeader", EServerMode::Answer, "HTTP/1.1\r\nX-Note: 200 fine\r\n\r\n",
                                 false, 0, "no valid answer"},
                      AnswerCase{"CodeOfFourDigits", EServerMode::Answer, "HTTP/1.1 2000 OK\r\n\r\n", false, 0,
                                 "no valid answer"},
                      AnswerCase{"NoVersion", EServerMode::Answer, "HTTP/ 200 OK\r\n\r\n", false, 0, "no valid answer"},
                      AnswerCase{"NoReason", EServerMode::Answer, "HTTP/1.1 204\r\n\r\n", true, 204, "204"},
                      AnswerCase{"ClosedEarly", EServerMode::CloseAtOnce, "", false, 0, "closed"},
                      AnswerCase{"HeaderNeverEnds", EServerMode::Answer, "HTTP/1.1 200 OK\r\n", false, 0, "closed"},
                      AnswerCase{"Silent", EServerMode::Silent, "", false, 0, "did not answer"},
                      // Neither an endless header nor one that trickles in keeps the worker.
                      AnswerCase{"HeaderFlood", EServerMode::Flood, "HTTP/1.1 200 OK\r\nX: yyyyyyyyyyyyyyyy\r\n", false, 0,
                                 "no valid answer"},
                      AnswerCase{"HeaderTrickle", EServerMode::Trickle, "HTTP/1.1 200 OK\r\nX: y\r\n", false, 0,
                                 "did not answer"}),
    [](const ::testing::TestParamInfo<AnswerCase>& p) { return std::string(p.param.name); });

TEST_F(ScoreSubmissionTest, UnreachableServersFailWithTheirReason)
{
    // A port nobody listens on: the connection is refused.
    net::Socket probe = net::CreateSocket(net::SocketType::Stream);
    // The system picks a free port, and closing the socket without ever listening leaves a port
    // that refuses connections.
    net::Bind(probe, net::Address{net::kLoopbackAddress, 0});
    net::Address bound;
    net::GetSocketName(probe, bound);
    net::Close(probe);
    ScoreServerSettings settings = Settings(bound.port);
    const std::string request = BuildScoreSubmissionRequest(SampleEntry(), settings);
    EXPECT_EQ(SendScoreSubmission(request, settings, nullptr).text, "Failed to connect to server");

    // The request is already built; the settings alone decide where it is sent.
    settings.host = "";
    EXPECT_EQ(SendScoreSubmission(request, settings, nullptr).text, "Failed to access server") << "no server named";
}

// Follows one submission through Idle, Running, Failed and back to Idle, then starts a second on
// the same object and cancels it.
TEST_F(ScoreSubmissionTest, WorkerLeavesItsResultForThePollingScreen)
{
    CLoopbackServer server(EServerMode::Silent, "");
    const ScoreServerSettings settings = Settings(server.Port(), 0.3f);
    CScoreSubmission submission;
    EXPECT_EQ(submission.Poll(), ESubmissionState::Idle);
    ASSERT_TRUE(submission.Start(BuildScoreSubmissionRequest(SampleEntry(), settings), settings));
    EXPECT_FALSE(submission.Start("GET / HTTP/1.1\r\n\r\n", settings)) << "one at a time";
    // Certain to be still running, since the silent server cannot make it end before the 0.3 s
    // timeout.
    EXPECT_EQ(submission.Poll(), ESubmissionState::Running) << "Start returns at once";
    ESubmissionState state = ESubmissionState::Running;
    // Keeps a worker that never finishes from hanging the test; the state check below then fails
    // instead.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (state == ESubmissionState::Running && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        state = submission.Poll();
    }
    EXPECT_EQ(state, ESubmissionState::Failed);
    EXPECT_EQ(submission.Result().text, "Server did not answer");
    EXPECT_EQ(submission.Poll(), ESubmissionState::Idle) << "the end is reported once";

    CLoopbackServer second(EServerMode::Silent, "");
    // With a timeout of 30 s, a Cancel that merely waited for the worker would miss the 2 s limit
    // by far.
    ASSERT_TRUE(submission.Start(BuildScoreSubmissionRequest(SampleEntry(), Settings(second.Port(), 30.0f)),
                                 Settings(second.Port(), 30.0f)));
    const auto cancelled = std::chrono::steady_clock::now();
    submission.Cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2s) << "leaving does not wait out the timeout";
}

TEST(ScoreTextTest, HexAndLapTimeTexts)
{
    EXPECT_EQ(HexEncode(""), "");
    // The last byte is negative where char is signed; it must still give the two digits ff and not
    // a sign-extended ffffffff.
    EXPECT_EQ(HexEncode("A z\xff"), "41207aff");
    const std::string longName(300, 'x');  // longer than any fixed buffer of the old form
    EXPECT_EQ(HexEncode(longName).size(), 600u);
    EXPECT_EQ(FormatLapTime(3209), "01:05.48");
    EXPECT_EQ(FormatLapTime(0), "00:00.00");
    // 12 minutes are 35280 steps and 49 more make one second, so the fraction is exactly zero.
    EXPECT_EQ(FormatLapTime(49 * 60 * 12 + 49), "12:01.00");
}

TEST(ScoreSettingsTest, FileOverridesOnlyWhatItSetsWell)
{
    ScoreServerSettings s;
    s.host = "scores.example";
    s.salt = "built";
    // Covers a comment line, spaces around the equals sign, an unknown key, and a second port
    // above 65535 that must leave the earlier 8080 in place.
    ParseScoreServerSettings("# mine\nhost = 10.0.0.5\nport=8080\ntimeout=2.5\nport=99999\nshade=1\n", s);
    EXPECT_EQ(s.host, "10.0.0.5");
    EXPECT_EQ(s.port, 8080) << "an impossible port is ignored";
    EXPECT_FLOAT_EQ(s.timeoutSeconds, 2.5f);
    EXPECT_EQ(s.salt, "built");
    // A second text is laid over the first: the salt changes, while the negative timeout is
    // refused and 2.5 stays.
    ParseScoreServerSettings("salt=abc123\ntimeout=-1\n", s);
    EXPECT_EQ(s.salt, "abc123");
    EXPECT_FLOAT_EQ(s.timeoutSeconds, 2.5f);
}

}  // namespace
