/*
 * Opens a TCP listener on the loopback address and pushes an input through a connected socket. A
 * target connects to SharedListener's port, takes the other end with Accept, and sends with
 * SendAndShut or FeedAndShut, depending on which thread reads the peer.
 */
#include "fuzz/Loopback.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

LoopbackListener::LoopbackListener()
{
    uint16_t granted = 0;
    net::Startup(net::MakeVersion(2, 2), granted);
    m_socket = net::CreateSocket(net::SocketType::Stream);
    // Port 0 lets the system choose a free one; GetSocketName then writes it into address.
    net::Address address{net::kLoopbackAddress, 0};
    if (m_socket == net::kInvalidSocket || net::Bind(m_socket, address) != 0 || net::Listen(m_socket, 16) != 0 ||
        net::GetSocketName(m_socket, address) != 0) {
        std::fprintf(stderr, "fuzz: no loopback listener\n");
        std::abort();
    }
    m_port = address.port;
}

LoopbackListener::~LoopbackListener()
{
    net::Close(m_socket);
    net::Cleanup();
}

net::Socket LoopbackListener::Accept() { return net::Accept(m_socket, nullptr); }

LoopbackListener& SharedListener()
{
    static LoopbackListener listener;
    return listener;
}

void SendAndShut(net::Socket s, const uint8_t* data, size_t size)
{
    // One Send may take just part of the bytes, so it repeats from where it stopped. After an
    // error the peer gets a shortened input and still sees the close.
    for (size_t sent = 0; sent < size;) {
        const int n = net::Send(s, data + sent, static_cast<int>(size - sent));
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    net::Shutdown(s, net::ShutdownHow::Send);
}

// pump must read from the peer: if it frees no room, this loops for ever. On return the last bytes
// may still be waiting in the socket, so the caller has to go on reading, and s stays
// non-blocking.
void FeedAndShut(net::Socket s, const uint8_t* data, size_t size, const std::function<void()>& pump)
{
    net::SetNonBlocking(s, true);
    for (size_t sent = 0; sent < size;) {
        const int n = net::Send(s, data + sent, static_cast<int>(size - sent));
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (net::LastError() == net::kErrWouldBlock)
            pump();
        else
            break;
    }
    net::Shutdown(s, net::ShutdownHow::Send);
}

}  // namespace fuzz
