#pragma once
// A loopback TCP listener for the targets that feed the game's session or score code through a
// real socket, as a host or server on the network would.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/net/Socket.h"

namespace fuzz {

class LoopbackListener {
public:
    LoopbackListener();  // aborts when no socket can listen: nothing could be fuzzed
    ~LoopbackListener();
    uint16_t    Port() const { return m_port; }
    net::Socket Accept();  // the next connection, blocking

private:
    net::Socket m_socket = net::kInvalidSocket;
    uint16_t    m_port = 0;
};

// The one listener of the run, made on first use: every input's peer connects to it.
LoopbackListener& SharedListener();

// Sends all the bytes, then shuts the sending side: the peer reads them and then the close.
// Blocking: the peer must be reading on another thread.
void SendAndShut(net::Socket s, const uint8_t* data, size_t size);
// The same without blocking, for a peer read on this thread: pump() runs whenever the socket's
// buffers are full, and the bytes go as the peer takes them.
void FeedAndShut(net::Socket s, const uint8_t* data, size_t size, const std::function<void()>& pump);

}  // namespace fuzz
