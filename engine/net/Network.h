#pragma once
// Start and end of the socket layer, and the listening TCP socket of a session host. Everything
// else in a session talks to platform/net directly.

#include "platform/net/Socket.h"

class CNetwork {
public:
    static constexpr int kBufferGrowth = 4;  // listening sockets get this many times the default buffers

    CNetwork()          = default;
    virtual ~CNetwork() = default;

    bool        Startup();  // true only when version 2.2 was granted
    bool        Cleanup();
    net::Socket CreateStreamSocket();  // kInvalidSocket on failure
    // Binds to any local address and the port, listens with the deepest queue the system keeps
    // (the backlog is the session's to enforce), then grows the receive and send buffers. False
    // when the port is outside 0..65535 or the bind or listen fails; the buffers are then left as
    // they were.
    bool        Listen(net::Socket socket, int port, int backlog);
};

extern CNetwork g_Network;
