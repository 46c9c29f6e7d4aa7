#include "engine/net/Network.h"

#include <algorithm>
#include <climits>

CNetwork g_Network;

bool CNetwork::Startup()
{
    uint16_t granted = 0;
    if (net::Startup(net::MakeVersion(2, 2), granted) != 0)
        return false;
    if ((granted & 0xFF) != 2 || (granted >> 8) != 2) {
        net::Cleanup();
        return false;
    }
    return true;
}

bool CNetwork::Cleanup()
{
    net::Cleanup();
    return true;
}

net::Socket CNetwork::CreateStreamSocket() { return net::CreateSocket(net::SocketType::Stream); }

namespace {

int Grown(int bytes) { return static_cast<int>(std::min<int64_t>(int64_t{bytes} * CNetwork::kBufferGrowth, INT_MAX)); }

}  // namespace

bool CNetwork::Listen(net::Socket socket, int port, int /*backlog*/)
{
    // A port out of range would silently become another port.
    if (port < 0 || port > 65535)
        return false;
    if (net::Bind(socket, net::Address{net::kAnyAddress, static_cast<uint16_t>(port)}) != 0)
        return false;
    // The host's backlog is how many players it takes, which the session enforces itself: a
    // system queue that short leaves the rest of a crowd half-open, sending into nothing.
    if (net::Listen(socket, net::kMaxBacklog) != 0)
        return false;
    int bytes = 0;
    if (net::GetReceiveBufferSize(socket, bytes) == 0)
        net::SetReceiveBufferSize(socket, Grown(bytes));
    if (net::GetSendBufferSize(socket, bytes) == 0)
        net::SetSendBufferSize(socket, Grown(bytes));
    return true;
}
