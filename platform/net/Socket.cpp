/*
 * Wraps Linux IPv4 sockets behind Winsock-style results: a failing socket call leaves a translated
 * errno in a per-thread last error. AsyncSelect puts a socket in a shared list of registrations,
 * and PollSockets, run from the message pump, polls that list and posts a window message per
 * event. An event is reported once and then disarmed until the matching call, such as Recv or
 * Accept, arms it again, so those calls and the poll share the list under one mutex. Serials tell
 * apart sockets that hold the same number one after another.
 */
#include "platform/net/Socket.h"

#include "platform/system/Message.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace net {

namespace {

// Kept per thread, so a failure on one thread cannot overwrite another's. A successful call does
// not clear it.
thread_local int g_lastError = 0;
std::atomic<int> g_startups{0};

// Socket number -> serial of the socket holding it.
struct Serials {
    std::mutex                          mutex;
    std::vector<std::pair<Socket, uint32_t>> bySocket;
    uint32_t                            next = 1;
};
Serials& TheSerials()
{
    static Serials serials;
    return serials;
}
uint32_t GiveSerial(Socket s)
{
    Serials& t = TheSerials();
    std::lock_guard lock(t.mutex);
    uint32_t serial = t.next++;
    // The counter wraps to 0 after 4294967295, and 0 is what SocketSerial returns for an unknown
    // socket, so it is skipped.
    if (serial == 0)
        serial = t.next++;
    // An entry left under the same number is overwritten, so a number has at most one serial.
    for (auto& entry : t.bySocket)
        if (entry.first == s) {
            entry.second = serial;
            return serial;
        }
    t.bySocket.emplace_back(s, serial);
    return serial;
}
void ForgetSerial(Socket s)
{
    Serials& t = TheSerials();
    std::lock_guard lock(t.mutex);
    std::erase_if(t.bySocket, [s](const auto& entry) { return entry.first == s; });
}
uint16_t         g_highestVersion = MakeVersion(2, 2);

// 0 stays 0, which lets Inspect post the result of a finished connect through here whether it
// worked or not. An errno with no case becomes kErrInvalid.
int WinsockError(int err)
{
    switch (err) {
    case 0:               return 0;
    case EINTR:           return kErrInterrupted;
    case EBADF:           return kErrNotSocket;
    case EACCES:
    case EPERM:           return kErrAccess;
    case EFAULT:          return kErrFault;
    case EINVAL:          return kErrInvalid;
    case EMFILE:
    case ENFILE:          return kErrTooManyOpen;
    // EWOULDBLOCK has the same value on Linux, so a case of its own would not compile.
    case EAGAIN:          return kErrWouldBlock;
    case EINPROGRESS:     return kErrWouldBlock;  // a non-blocking connect under way says would-block
    case EALREADY:        return kErrAlready;
    case ENOTSOCK:        return kErrNotSocket;
    case EDESTADDRREQ:    return kErrDestAddrReq;
    case EMSGSIZE:        return kErrMsgSize;
    case EPROTOTYPE:      return kErrProtoType;
    case ENOPROTOOPT:     return kErrNoProtoOpt;
    case EPROTONOSUPPORT: return kErrProtoNoSupport;
    case EOPNOTSUPP:      return kErrOpNotSupported;
    case EAFNOSUPPORT:    return kErrAfNoSupport;
    case EADDRINUSE:      return kErrAddrInUse;
    case EADDRNOTAVAIL:   return kErrAddrNotAvail;
    case ENETDOWN:        return kErrNetDown;
    case ENETUNREACH:     return kErrNetUnreach;
    case ENETRESET:       return kErrNetReset;
    case ECONNABORTED:    return kErrConnAborted;
    case EPIPE:           return kErrConnAborted;  // the connection is gone under us
    case ECONNRESET:      return kErrConnReset;
    case ENOBUFS:
    case ENOMEM:          return kErrNoBufs;
    case EISCONN:         return kErrIsConn;
    case ENOTCONN:        return kErrNotConn;
    case ESHUTDOWN:       return kErrShutdown;
    case ETIMEDOUT:       return kErrTimedOut;
    case ECONNREFUSED:    return kErrConnRefused;
    case EHOSTDOWN:       return kErrHostDown;
    case EHOSTUNREACH:    return kErrHostUnreach;
    default:              return kErrInvalid;
    }
}

// Returns kSocketError so that a caller can record and return in one statement. Callers with other
// work to do first copy errno, since a later call may change it.
int Fail(int err)
{
    g_lastError = WinsockError(err);
    return kSocketError;
}

int Fd(Socket s) { return static_cast<int>(s); }

// Checks the range only, so that Fd's cast keeps the value. Whether the descriptor is open is left
// for the system call to find out.
bool ValidSocket(Socket s) { return s >= 0 && s <= 0x7FFFFFFF; }

sockaddr_in ToSockaddr(const Address& address)
{
    sockaddr_in sa{};
    sa.sin_family      = AF_INET;
    sa.sin_port        = htons(address.port);
    sa.sin_addr.s_addr = htonl(address.ip);
    return sa;
}

Address FromSockaddr(const sockaddr_in& sa) { return Address{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)}; }

// --- Notification -------------------------------------------------------------------------------

struct Registration {
    Socket       socket    = kInvalidSocket;
    sys::Window* window    = nullptr;
    uint32_t     message   = 0;
    uint32_t     serial    = 0;
    uint32_t     events    = 0;
    bool         stream    = true;
    // These states decide what a poll result means: a readable listener has a connection waiting,
    // while a readable stream has data or has ended.
    bool         listening = false;
    bool         connected = false;
    bool         connecting = false;
    // An armed event may be posted. Inspect clears the flag as it reports, so a socket that stays
    // readable does not add a message at every pump. Recv and RecvFrom arm reading again, a Send
    // or SendTo that would block arms writing, and Accept arms accepting.
    bool         readArmed   = true;
    bool         writeArmed  = true;
    bool         acceptArmed = true;
    bool         closed      = false;  // the close was reported; nothing follows it
};

struct Notifier {
    std::mutex                mutex;
    std::vector<Registration> registrations;
    int                       hook = 0;
};

Notifier& TheNotifier()
{
    static Notifier notifier;
    return notifier;
}

// Needs the mutex held. The pointer is good only until the mutex is released or the vector
// changes.
Registration* FindLocked(Notifier& n, Socket s)
{
    for (Registration& r : n.registrations)
        if (r.socket == s)
            return &r;
    return nullptr;
}

// Runs fn under the notifier's mutex, or not at all when the socket is not registered. The mutex
// is not recursive, so fn must not call Register, Unregister or WithRegistration.
template <typename Fn>
void WithRegistration(Socket s, Fn fn)
{
    Notifier& n = TheNotifier();
    std::lock_guard lock(n.mutex);
    if (Registration* r = FindLocked(n, s))
        fn(*r);
}

// Reading SO_ERROR also clears it, so a pending error can be fetched once. The result is an errno,
// not a kErr code.
int SocketError(Socket s)
{
    int       err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        return errno;
    return err;
}

// Errors a broken connection reports with its close.
uint16_t CloseError(int err)
{
    // ECONNRESET is passed on as kErrConnReset, while ETIMEDOUT, for one, is not in the list and
    // ends as kErrConnAborted.
    int code = WinsockError(err);
    if (code == kErrConnReset || code == kErrConnAborted || code == kErrNetDown)
        return static_cast<uint16_t>(code);
    return static_cast<uint16_t>(kErrConnAborted);
}

struct Post {
    sys::Window* window;
    uint32_t     message;
    Socket       socket;
    uint16_t     event;
    uint16_t     error;
    uint32_t     serial;
};

// Turns one socket's poll result into posts and moves its state on; the caller holds the mutex.
// One pass can yield several posts, in the order connect, read, write, so a socket that has just
// connected can report itself writable in the same pass.
void Inspect(Registration& r, short revents, std::vector<Post>& posts)
{
    // An event that was not asked for is dropped here, but the state changes around it still
    // happen.
    auto post = [&](uint16_t event, uint16_t error) {
        if (r.events & event)
            posts.push_back(Post{r.window, r.message, r.socket, event, error, r.serial});
    };
    if (r.closed || revents == 0 || (revents & POLLNVAL))
        return;

    if (r.listening) {
        if ((revents & POLLIN) && r.acceptArmed) {
            r.acceptArmed = false;
            post(kFdAccept, 0);
        }
        return;
    }
    if (r.connecting) {
        // A connect has ended, well or badly, once the socket is writable or in error. Until then
        // nothing else is worth reporting.
        if (!(revents & (POLLOUT | POLLERR | POLLHUP)))
            return;
        int err      = SocketError(r.socket);
        r.connecting = false;
        post(kFdConnect, static_cast<uint16_t>(WinsockError(err)));
        if (err != 0) {
            r.closed = true;
            return;
        }
        r.connected = true;
    }
    // Linux polls a TCP socket that was never connected as hung up, which must not reach the close
    // detection below.
    if (r.stream && !r.connected)
        return;

    if (revents & (POLLIN | POLLERR | POLLHUP)) {
        if (!r.stream) {
            if ((revents & POLLIN) && r.readArmed) {
                r.readArmed = false;
                post(kFdRead, 0);
            } else if (revents & POLLERR) {
                SocketError(r.socket);  // an ICMP report on a datagram socket: nothing to tell
            }
        } else {
            // Poll marks both data and the end of a stream as readable. Peeking at one byte tells
            // them apart and leaves the byte for Recv, and MSG_DONTWAIT keeps the call from
            // blocking with the mutex held.
            char    byte = 0;
            ssize_t n    = recv(Fd(r.socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) {
                if (r.readArmed) {
                    r.readArmed = false;
                    post(kFdRead, 0);
                }
            } else if (n == 0) {
                r.closed = true;  // reported once the data before it has been read
                post(kFdClose, 0);
                return;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                r.closed = true;
                post(kFdClose, CloseError(errno));
                return;
            }
        }
    }
    // Armed from the start, so the first writable look is reported; after that there is silence
    // until a send would block.
    if ((revents & POLLOUT) && r.writeArmed) {
        r.writeArmed = false;
        post(kFdWrite, 0);
    }
}

void PollSockets()
{
    std::vector<Post> posts;
    {
        Notifier& n = TheNotifier();
        std::lock_guard lock(n.mutex);
        if (n.registrations.empty())
            return;
        // One look at every socket per pump: this runs each time the message queue is looked at.
        std::vector<pollfd> fds;
        fds.reserve(n.registrations.size());
        // Entries keep the order of the registrations, because the loop below pairs the two by
        // index. poll ignores a negative descriptor, so a closed socket yields no events.
        for (const Registration& r : n.registrations)
            fds.push_back(pollfd{r.closed ? -1 : Fd(r.socket), POLLIN | POLLOUT, 0});
        // A timeout of 0 never waits. Nothing ready and a failed poll are treated alike, as the
        // next pump looks again.
        if (poll(fds.data(), fds.size(), 0) <= 0)
            return;
        for (size_t i = 0; i < fds.size(); ++i)
            Inspect(n.registrations[i], fds[i].revents, posts);
    }
    // Posted after the lock is released, so PostMessage does not run with the notifier's mutex
    // held.
    for (const Post& p : posts)
        sys::PostMessage(p.window, p.message, static_cast<uintptr_t>(p.socket), MakeSelectParam(p.event, p.error, p.serial));
}

// The message the socket reported with, 0 when it did not report.
uint32_t Unregister(Socket s)
{
    Notifier& n = TheNotifier();
    std::lock_guard lock(n.mutex);
    Registration* r = FindLocked(n, s);
    // Read before the erase, after which r no longer points at this socket's entry.
    uint32_t      message = r ? r->message : 0;
    n.registrations.erase(std::remove_if(n.registrations.begin(), n.registrations.end(),
                                         [s](const Registration& x) { return x.socket == s; }),
                          n.registrations.end());
    return message;
}

// A socket has one registration: a second call replaces the window, message, events and armed
// flags together.
void Register(const Registration& registration)
{
    Notifier& n = TheNotifier();
    std::lock_guard lock(n.mutex);
    if (Registration* r = FindLocked(n, registration.socket))
        *r = registration;
    else
        n.registrations.push_back(registration);
    // Added with the first registration and kept after the last one goes; PollSockets then returns
    // at its empty check.
    if (n.hook == 0)
        n.hook = sys::AddPollHook(PollSockets);
}

}  // namespace

// --- Start-up ----------------------------------------------------------------------------------

int Startup(uint16_t requested, uint16_t& granted)
{
    granted       = 0;
    // The low byte is the major version, so raw values do not sort: 2.0 is 0x0002 and 1.1 is
    // 0x0101. Turned round they are 512 and 257.
    auto asNumber = [](uint16_t v) { return (v & 0xFF) * 256 + (v >> 8); };  // major, then minor
    if (asNumber(requested) < asNumber(MakeVersion(1, 1))) {
        g_lastError = kErrVersion;
        return kErrVersion;
    }
    // The lower of the two is granted: with 2.2 as the highest, a request for 1.1 gets 1.1 and one
    // for 3.0 gets 2.2.
    granted = asNumber(requested) < asNumber(g_highestVersion) ? requested : g_highestVersion;
    ++g_startups;
    return 0;
}

// Undoes one successful Startup and fails when none is left. It only counts; open sockets stay
// open.
int Cleanup()
{
    if (g_startups.load() <= 0) {
        g_lastError = kErrInvalid;
        return kSocketError;
    }
    --g_startups;
    return 0;
}

int StartupCount() { return g_startups.load(); }

// 0 puts back the default of 2.2. Versions already granted do not change.
void SetHighestVersion(uint16_t version) { g_highestVersion = version ? version : MakeVersion(2, 2); }

int  LastError() { return g_lastError; }
void SetLastError(int error) { g_lastError = error; }

// --- Sockets -----------------------------------------------------------------------------------

Socket CreateSocket(SocketType type)
{
    // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
    int fd = type == SocketType::Stream ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)
                                        : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        Fail(errno);
        return kInvalidSocket;
    }
    GiveSerial(fd);
    return fd;
}

uint32_t SocketSerial(Socket s)
{
    Serials& t = TheSerials();
    std::lock_guard lock(t.mutex);
    for (const auto& entry : t.bySocket)
        if (entry.first == s)
            return entry.second;
    return 0;
}

int Close(Socket s)
{
    if (!ValidSocket(s))
        return Fail(EBADF);
    // The number is handed out again at once: a notification still queued for this socket would
    // be taken for the next one's.
    if (uint32_t message = Unregister(s))
        sys::RemovePostedMessages(message, static_cast<uintptr_t>(s));
    // The registration and the serial go before the close: once the number is free another thread
    // may be given it, and removing them later would hit the new socket's entries.
    ForgetSerial(s);
    if (close(Fd(s)) < 0)
        return Fail(errno);
    return 0;
}

int Shutdown(Socket s, ShutdownHow how)
{
    int h = how == ShutdownHow::Receive ? SHUT_RD : how == ShutdownHow::Send ? SHUT_WR : SHUT_RDWR;
    if (!ValidSocket(s) || shutdown(Fd(s), h) < 0)
        return Fail(ValidSocket(s) ? errno : EBADF);
    return 0;
}

int Bind(Socket s, const Address& address)
{
    if (!ValidSocket(s))
        return Fail(EBADF);
    // A listener on a port whose last connections are still winding down may take it again, as
    // it may on the other platforms; a live listener on it still refuses the bind.
    int type = 0;
    socklen_t len = sizeof type;
    // Streams only, since on Linux the option would let datagram sockets share a port.
    if (getsockopt(Fd(s), SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM) {
        int on = 1;
        setsockopt(Fd(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in sa = ToSockaddr(address);
    if (bind(Fd(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0)
        return Fail(errno);
    return 0;
}

int Listen(Socket s, int backlog)
{
    if (!ValidSocket(s) || listen(Fd(s), backlog >= kMaxBacklog ? SOMAXCONN : backlog) < 0)
        return Fail(ValidSocket(s) ? errno : EBADF);
    // A socket registered before it listens switches to accept reports here; AsyncSelect handles
    // the other order.
    WithRegistration(s, [](Registration& r) { r.listening = true; });
    return 0;
}

Socket Accept(Socket s, Address* peer)
{
    if (!ValidSocket(s)) {
        Fail(EBADF);
        return kInvalidSocket;
    }
    Registration inherited;
    bool         registered = false;
    // Arming does not depend on the accept succeeding, and further connections waiting are
    // reported at the next pump. The registration is copied because a pointer to it would not be
    // valid once the lock is gone.
    WithRegistration(s, [&](Registration& r) {
        r.acceptArmed = true;
        inherited     = r;
        registered    = true;
    });
    sockaddr_in sa{};
    socklen_t   len = sizeof sa;
    int         fd  = accept4(Fd(s), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        Fail(errno);
        return kInvalidSocket;
    }
    if (peer)
        *peer = FromSockaddr(sa);
    const uint32_t serial = GiveSerial(fd);
    // The new socket reports to the listener's window with the same message and events, but under
    // its own serial and with every event armed. Linux does not pass on the listener's
    // non-blocking mode, so it is set here.
    if (registered) {
        SetNonBlocking(fd, true);
        Registration r = inherited;
        r.socket       = fd;
        r.serial       = serial;
        r.listening    = false;
        r.connected    = true;
        r.connecting   = false;
        r.readArmed = r.writeArmed = r.acceptArmed = true;
        r.closed       = false;
        Register(r);
    }
    return fd;
}

int Connect(Socket s, const Address& address)
{
    if (!ValidSocket(s))
        return Fail(EBADF);
    sockaddr_in sa = ToSockaddr(address);
    if (connect(Fd(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) {
        // Copied before WithRegistration, whose locking may change errno. A connect under way
        // returns kSocketError with kErrWouldBlock, and Inspect reports the outcome later as
        // kFdConnect.
        int err = errno;
        if (err == EINPROGRESS)
            WithRegistration(s, [](Registration& r) { r.connecting = true; });
        return Fail(err);
    }
    WithRegistration(s, [](Registration& r) { r.connected = true; });
    return 0;
}

int ConnectWithTimeout(Socket s, const Address& address, int milliseconds)
{
    if (!ValidSocket(s))
        return Fail(EBADF);
    // The socket is made non-blocking for the duration, so that the waiting happens in poll, which
    // takes a time limit, and not in connect.
    const int flags = fcntl(Fd(s), F_GETFL, 0);
    if (flags < 0 || fcntl(Fd(s), F_SETFL, flags | O_NONBLOCK) < 0)
        return Fail(errno);
    sockaddr_in sa = ToSockaddr(address);
    int err = 0;
    if (connect(Fd(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) {
        err = errno;
        if (err == EINPROGRESS) {
            pollfd p{Fd(s), POLLOUT, 0};
            // poll would wait for ever on a negative time, so that becomes 0, a single look.
            int ready = 0;
            do
                ready = poll(&p, 1, std::max(milliseconds, 0));
            while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                err = ETIMEDOUT;
            } else if (ready < 0) {
                err = errno;
            } else {
                // Being ready only says that the connect has ended; SO_ERROR says how, with 0 for
                // success.
                socklen_t len = sizeof err;
                if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &err, &len) < 0)
                    err = errno;
            }
        }
    }
    // Puts the caller's mode back on success and failure alike. The outcome is already in err, so
    // this call cannot disturb it.
    fcntl(Fd(s), F_SETFL, flags);
    if (err != 0)
        return Fail(err);
    WithRegistration(s, [](Registration& r) { r.connected = true; });
    return 0;
}

int Send(Socket s, const void* data, int bytes)
{
    if (!ValidSocket(s) || bytes < 0)
        return Fail(ValidSocket(s) ? EINVAL : EBADF);
    // MSG_NOSIGNAL makes a broken connection come back as EPIPE and not as SIGPIPE, which by
    // default ends the process. The count returned can be less than was asked for.
    ssize_t n = send(Fd(s), data, static_cast<size_t>(bytes), MSG_NOSIGNAL);
    if (n < 0) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK)
            WithRegistration(s, [](Registration& r) { r.writeArmed = true; });
        return Fail(err);
    }
    return static_cast<int>(n);
}

int Recv(Socket s, void* data, int bytes)
{
    if (!ValidSocket(s) || bytes < 0)
        return Fail(ValidSocket(s) ? EINVAL : EBADF);
    // Each read arms the next report: with 3000 bytes waiting and a 1000-byte buffer, the next
    // pump posts kFdRead again for the 2000 left. A result of 0 on a stream means the peer has
    // finished sending.
    WithRegistration(s, [](Registration& r) { r.readArmed = true; });
    ssize_t n = recv(Fd(s), data, static_cast<size_t>(bytes), 0);
    if (n < 0) {
        int err = errno;
        // On a blocking socket "try again" means its receive timeout ran out.
        if ((err == EAGAIN || err == EWOULDBLOCK) && !(fcntl(Fd(s), F_GETFL, 0) & O_NONBLOCK)) {
            g_lastError = kErrTimedOut;
            return kSocketError;
        }
        return Fail(err);
    }
    return static_cast<int>(n);
}

int SendTo(Socket s, const void* data, int bytes, const Address& to)
{
    if (!ValidSocket(s) || bytes < 0)
        return Fail(ValidSocket(s) ? EINVAL : EBADF);
    sockaddr_in sa = ToSockaddr(to);
    ssize_t     n  = sendto(Fd(s), data, static_cast<size_t>(bytes), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n < 0) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK)
            WithRegistration(s, [](Registration& r) { r.writeArmed = true; });
        return Fail(err);
    }
    return static_cast<int>(n);
}

int RecvFrom(Socket s, void* data, int bytes, Address* from)
{
    if (!ValidSocket(s) || bytes < 0)
        return Fail(ValidSocket(s) ? EINVAL : EBADF);
    WithRegistration(s, [](Registration& r) { r.readArmed = true; });
    sockaddr_in sa{};
    socklen_t   len = sizeof sa;
    // A datagram longer than the buffer is cut and reported as too long, its start kept.
    ssize_t n = recvfrom(Fd(s), data, static_cast<size_t>(bytes), MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0)
        return Fail(errno);
    if (from)
        *from = FromSockaddr(sa);
    // MSG_TRUNC makes recvfrom return the full length, so a 1500-byte datagram read into 512 bytes
    // gives n = 1500 and is noticed here. The sender has been filled in by then.
    if (n > bytes) {
        g_lastError = kErrMsgSize;
        return kSocketError;
    }
    return static_cast<int>(n);
}

int PendingBytes(Socket s, int& bytes)
{
    // For a datagram socket Linux gives the size of the next datagram, not the total waiting.
    bytes = 0;
    if (!ValidSocket(s) || ioctl(Fd(s), FIONREAD, &bytes) < 0)
        return Fail(ValidSocket(s) ? errno : EBADF);
    return 0;
}

int SetNonBlocking(Socket s, bool nonBlocking)
{
    if (!ValidSocket(s))
        return Fail(EBADF);
    int flags = fcntl(Fd(s), F_GETFL, 0);
    if (flags < 0)
        return Fail(errno);
    // The flags are read first and written back, so the other status flags survive.
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(Fd(s), F_SETFL, flags) < 0)
        return Fail(errno);
    return 0;
}

namespace {

int SetIntOption(Socket s, int level, int option, int value)
{
    if (!ValidSocket(s) || setsockopt(Fd(s), level, option, &value, sizeof value) < 0)
        return Fail(ValidSocket(s) ? errno : EBADF);
    return 0;
}

int GetIntOption(Socket s, int level, int option, int& value)
{
    // Left at 0 on failure, which AsyncSelect relies on when it asks about listening without
    // checking the result.
    value         = 0;
    socklen_t len = sizeof value;
    if (!ValidSocket(s) || getsockopt(Fd(s), level, option, &value, &len) < 0)
        return Fail(ValidSocket(s) ? errno : EBADF);
    return 0;
}

}  // namespace

int SetBroadcast(Socket s, bool allow) { return SetIntOption(s, SOL_SOCKET, SO_BROADCAST, allow ? 1 : 0); }
int SetNoDelay(Socket s, bool noDelay) { return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, noDelay ? 1 : 0); }

// On with 0 seconds makes the close reset a connection and drop unsent data. Negative seconds
// count as 0.
int SetLinger(Socket s, bool on, int seconds)
{
    linger l{};
    l.l_onoff  = on ? 1 : 0;
    l.l_linger = std::max(seconds, 0);
    if (!ValidSocket(s) || setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &l, sizeof l) < 0)
        return Fail(ValidSocket(s) ? errno : EBADF);
    return 0;
}

// 1500 becomes 1 second and 500000 microseconds. 0 or less sets no limit, so a blocking read can
// wait for ever.
int SetReceiveTimeout(Socket s, int milliseconds)
{
    timeval tv{};
    tv.tv_sec  = std::max(milliseconds, 0) / 1000;
    tv.tv_usec = (std::max(milliseconds, 0) % 1000) * 1000;
    if (!ValidSocket(s) || setsockopt(Fd(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0)
        return Fail(ValidSocket(s) ? errno : EBADF);
    return 0;
}

// Linux doubles a size it is given (the other half is its bookkeeping) and reports the doubled
// figure: half is asked for, so a size reads back as it was set.
int GetReceiveBufferSize(Socket s, int& bytes) { return GetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes); }
// 65536 is passed as 32768, which the kernel doubles back to 65536, within its own limits.
int SetReceiveBufferSize(Socket s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_RCVBUF, std::max(bytes, 0) / 2); }
int GetSendBufferSize(Socket s, int& bytes) { return GetIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes); }
int SetSendBufferSize(Socket s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_SNDBUF, std::max(bytes, 0) / 2); }

// After a bind to port 0 this gives the port the system picked. A failure leaves out as it was.
int GetSocketName(Socket s, Address& out)
{
    sockaddr_in sa{};
    socklen_t   len = sizeof sa;
    if (!ValidSocket(s) || getsockname(Fd(s), reinterpret_cast<sockaddr*>(&sa), &len) < 0)
        return Fail(ValidSocket(s) ? errno : EBADF);
    out = FromSockaddr(sa);
    return 0;
}

int GetPeerName(Socket s, Address& out)
{
    sockaddr_in sa{};
    socklen_t   len = sizeof sa;
    if (!ValidSocket(s) || getpeername(Fd(s), reinterpret_cast<sockaddr*>(&sa), &len) < 0)
        return Fail(ValidSocket(s) ? errno : EBADF);
    out = FromSockaddr(sa);
    return 0;
}

bool ParseAddress(const char* dotted, uint32_t& ip)
{
    in_addr addr{};
    if (!dotted || inet_pton(AF_INET, dotted, &addr) != 1)
        return false;
    ip = ntohl(addr.s_addr);
    return true;
}

std::string FormatAddress(uint32_t ip)
{
    // The longest text has four groups of three digits and three dots, 15 characters, plus the
    // terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    return text;
}

bool ResolveHost(const char* name, std::vector<uint32_t>& out)
{
    out.clear();
    if (!name || !*name) {
        g_lastError = kErrInvalid;
        return false;
    }
    addrinfo hints{};
    hints.ai_family   = AF_INET;
    // With no socket type given, the resolver would list an address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list    = nullptr;
    // An unknown name and a name server that does not answer both end as kErrHostUnreach.
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) {
        g_lastError = kErrHostUnreach;
        return false;
    }
    for (addrinfo* a = list; a; a = a->ai_next) {
        uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
        if (std::find(out.begin(), out.end(), ip) == out.end())
            out.push_back(ip);
    }
    freeaddrinfo(list);
    return !out.empty();
}

// Makes two passes over the interfaces that are up: first those that are not loopback, then
// loopback only if the first found nothing. A machine with a network card and loopback gives just
// the card's address; one with no network still gives loopback. Duplicates are dropped and the
// order is kept.
void PickOwnAddresses(const std::vector<InterfaceAddress>& interfaces, std::vector<uint32_t>& out)
{
    out.clear();
    for (bool loopback : {false, true}) {
        for (const InterfaceAddress& a : interfaces)
            if (a.up && a.loopback == loopback && std::find(out.begin(), out.end(), a.ip) == out.end())
                out.push_back(a.ip);
        if (!out.empty())
            return;
    }
}

bool GetHostAddresses(std::vector<uint32_t>& out)
{
    out.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) < 0) {
        Fail(errno);
        return false;
    }
    std::vector<InterfaceAddress> interfaces;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface can be listed with no address at all, so null is checked before the family.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        InterfaceAddress a;
        a.ip       = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        a.up       = (i->ifa_flags & IFF_UP) != 0;
        a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        interfaces.push_back(a);
    }
    freeifaddrs(list);
    PickOwnAddresses(interfaces, out);
    if (out.empty()) {
        g_lastError = kErrNetDown;
        return false;
    }
    return true;
}

int AsyncSelect(Socket s, sys::Window* window, uint32_t message, uint32_t events)
{
    if (!ValidSocket(s))
        return Fail(EBADF);
    int type = 0;
    if (GetIntOption(s, SOL_SOCKET, SO_TYPE, type) != 0)
        return kSocketError;
    // Ends the reports but leaves the blocking mode as it is, and messages already queued stay
    // there.
    if (events == 0) {
        Unregister(s);
        return 0;
    }
    if (SetNonBlocking(s, true) != 0)
        return kSocketError;
    // Built afresh with the armed flags set, so data already waiting is reported at the next pump
    // even if an earlier registration had reported it.
    Registration r;
    r.socket  = s;
    r.serial  = SocketSerial(s);
    r.window  = window;
    r.message = message;
    r.events  = events;
    r.stream  = type == SOCK_STREAM;
    int accepting = 0;
    // The socket may have begun listening or been connected before it was registered, so the
    // system is asked: SO_ACCEPTCONN for a listener, and a peer name for a connected stream.
    GetIntOption(s, SOL_SOCKET, SO_ACCEPTCONN, accepting);
    r.listening = r.stream && accepting != 0;
    Address peer;
    r.connected = r.stream && !r.listening && GetPeerName(s, peer) == 0;
    Register(r);
    return 0;
}

}  // namespace net
