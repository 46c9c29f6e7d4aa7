#pragma once
// Sockets on POSIX with the contract game code expects of Windows sockets: results of -1 with the
// error in LastError() as Winsock numbers (would-block 10035, aborted 10053, reset 10054 ...),
// no signal on a broken pipe, and asynchronous notification by window message (AsyncSelect).

#include <cstdint>
#include <string>
#include <vector>

namespace sys { class Window; }

namespace net {

using Socket = intptr_t;
inline constexpr Socket kInvalidSocket = -1;
inline constexpr int    kSocketError   = -1;

enum : int {
    kErrInterrupted    = 10004,
    kErrBadHandle      = 10009,
    kErrAccess         = 10013,
    kErrFault          = 10014,
    kErrInvalid        = 10022,
    kErrTooManyOpen    = 10024,
    kErrWouldBlock     = 10035,
    kErrInProgress     = 10036,
    kErrAlready        = 10037,
    kErrNotSocket      = 10038,
    kErrDestAddrReq    = 10039,
    kErrMsgSize        = 10040,
    kErrProtoType      = 10041,
    kErrNoProtoOpt     = 10042,
    kErrProtoNoSupport = 10043,
    kErrOpNotSupported = 10045,
    kErrAfNoSupport    = 10047,
    kErrAddrInUse      = 10048,
    kErrAddrNotAvail   = 10049,
    kErrNetDown        = 10050,
    kErrNetUnreach     = 10051,
    kErrNetReset       = 10052,
    kErrConnAborted    = 10053,
    kErrConnReset      = 10054,
    kErrNoBufs         = 10055,
    kErrIsConn         = 10056,
    kErrNotConn        = 10057,
    kErrShutdown       = 10058,
    kErrTimedOut       = 10060,
    kErrConnRefused    = 10061,
    kErrHostDown       = 10064,
    kErrHostUnreach    = 10065,
    kErrVersion        = 10092,
};

// Notification events, as bits of the mask and the low word of the message's lParam.
enum : uint16_t { kFdRead = 0x01, kFdWrite = 0x02, kFdOob = 0x04, kFdAccept = 0x08, kFdConnect = 0x10, kFdClose = 0x20 };

// lParam of a notification: event in the low word, error in the high word, and above those 32
// bits the serial of the socket it is about (0: not told). A socket number is handed out again
// as soon as it is closed; the serial tells a late note about the old socket from the new one's.
static_assert(sizeof(intptr_t) == 8, "the notification's serial rides above its 32 bits");
inline intptr_t MakeSelectParam(uint16_t event, uint16_t error, uint32_t serial = 0)
{
    return static_cast<intptr_t>((static_cast<uint64_t>(serial) << 32) | (static_cast<uint32_t>(error) << 16) | event);
}
inline uint16_t SelectEvent(intptr_t lParam) { return static_cast<uint16_t>(lParam & 0xFFFF); }
inline uint16_t SelectError(intptr_t lParam) { return static_cast<uint16_t>((lParam >> 16) & 0xFFFF); }
inline uint32_t SelectSerial(intptr_t lParam) { return static_cast<uint32_t>(static_cast<uint64_t>(lParam) >> 32); }

struct Address {
    uint32_t ip   = 0;  // host order: 127.0.0.1 is 0x7F000001
    uint16_t port = 0;
};
inline constexpr uint32_t kAnyAddress       = 0;
inline constexpr uint32_t kLoopbackAddress  = 0x7F000001u;
inline constexpr uint32_t kBroadcastAddress = 0xFFFFFFFFu;

inline constexpr uint16_t MakeVersion(uint8_t major, uint8_t minor)
{
    return static_cast<uint16_t>(major | (minor << 8));
}

// The socket layer's start and end, counted. granted is the lower of the version asked for and
// the highest this layer offers; a version below 1.1 fails with kErrVersion.
int  Startup(uint16_t requested, uint16_t& granted);
int  Cleanup();  // kErrInvalid when not started
int  StartupCount();
// Test hook: the highest version on offer (0 restores 2.2), to stand in for an old system.
void SetHighestVersion(uint16_t version);

int  LastError();  // of the calling thread
void SetLastError(int error);

enum class SocketType { Stream, Datagram };
enum class ShutdownHow { Receive, Send, Both };

Socket CreateSocket(SocketType type);
int    Close(Socket s);  // also ends its notifications
// The serial of the socket that holds this number now: every socket made or accepted gets a new
// one, never 0; 0 for a number no open socket of ours holds.
uint32_t SocketSerial(Socket s);
// Whether a notification is about the socket that holds its number now (one without a serial is
// taken as it comes).
inline bool NoteIsAbout(Socket s, intptr_t lParam)
{
    return SelectSerial(lParam) == 0 || SelectSerial(lParam) == SocketSerial(s);
}
int    Shutdown(Socket s, ShutdownHow how);
int    Bind(Socket s, const Address& address);
inline constexpr int kMaxBacklog = 0x7FFFFFFF;  // Listen: as deep a queue as the system keeps
int    Listen(Socket s, int backlog);
Socket Accept(Socket s, Address* peer);  // the new socket reports like the listening one
int    Connect(Socket s, const Address& address);
// A connect that waits at most this long (kErrTimedOut then) and leaves the socket as blocking
// as it was.
int    ConnectWithTimeout(Socket s, const Address& address, int milliseconds);
int    Send(Socket s, const void* data, int bytes);
int    Recv(Socket s, void* data, int bytes);  // 0: the peer closed
int    SendTo(Socket s, const void* data, int bytes, const Address& to);
int    RecvFrom(Socket s, void* data, int bytes, Address* from);
int    PendingBytes(Socket s, int& bytes);

int    SetNonBlocking(Socket s, bool nonBlocking);
int    SetBroadcast(Socket s, bool allow);
int    SetNoDelay(Socket s, bool noDelay);
int    SetLinger(Socket s, bool on, int seconds);  // on with 0 seconds: Close resets the connection
// A blocking receive gives up after this long with kErrTimedOut; 0 waits for ever.
int    SetReceiveTimeout(Socket s, int milliseconds);
// Buffer sizes in bytes as the socket holds them: a size set reads back unchanged unless the
// system caps it.
int    GetReceiveBufferSize(Socket s, int& bytes);
int    SetReceiveBufferSize(Socket s, int bytes);
int    GetSendBufferSize(Socket s, int& bytes);
int    SetSendBufferSize(Socket s, int bytes);
int    GetSocketName(Socket s, Address& out);
int    GetPeerName(Socket s, Address& out);

bool        ParseAddress(const char* dotted, uint32_t& ip);  // four dotted numbers only
std::string FormatAddress(uint32_t ip);
bool        ResolveHost(const char* name, std::vector<uint32_t>& out);  // IPv4 addresses, in the resolver's order

// This machine's own IPv4 addresses, taken from its network interfaces rather than from its host
// name, which need not resolve. False, with kErrNetDown, when no interface that is up has one.
bool        GetHostAddresses(std::vector<uint32_t>& out);

struct InterfaceAddress {
    uint32_t ip       = 0;  // host order
    bool     up       = false;
    bool     loopback = false;
};
// GetHostAddresses' choice among the interfaces' addresses, in the interfaces' order, each once:
// those of interfaces that are up; loopback only when nothing else is up, so that peers are shown
// addresses they can reach and a machine without a network still has one to connect to itself.
void        PickOwnAddresses(const std::vector<InterfaceAddress>& interfaces, std::vector<uint32_t>& out);

// Reports the socket's events in `events` to the window as `message` (wParam the socket, lParam
// MakeSelectParam), from the message pump. Makes the socket non-blocking. Events 0 cancels.
// Each event is reported once until the call that re-enables it: read by Recv/RecvFrom, accept
// by Accept, write by a Send that would block; connect and close once.
int    AsyncSelect(Socket s, sys::Window* window, uint32_t message, uint32_t events);

}  // namespace net
