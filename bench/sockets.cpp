// What socket notification adds to every look at the message queue.
#include "platform/net/Socket.h"
#include "platform/system/Message.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_PeekWithReportingSockets(benchmark::State& state)
{
    // A host's worst case: the listener, eight connections and the discovery socket.
    std::vector<net::Socket> sockets;
    // Port 0 lets the system pick a free port. The real one is known only after Bind, so
    // GetSocketName has to run before the clients can connect to bound.port.
    net::Socket listener = net::CreateSocket(net::SocketType::Stream);
    net::Bind(listener, net::Address{net::kLoopbackAddress, 0});
    net::Listen(listener, 8);
    net::Address bound;
    net::GetSocketName(listener, bound);
    sockets.push_back(listener);
    // Each pass adds two sockets, the client and its accepted end, so Arg(8) watches 1 + 16 = 17
    // sockets and Arg(0) the listener alone.
    for (int i = 0; i < state.range(0); ++i) {
        net::Socket c = net::CreateSocket(net::SocketType::Stream);
        net::Connect(c, net::Address{net::kLoopbackAddress, bound.port});
        sockets.push_back(c);
        sockets.push_back(net::Accept(listener, nullptr));
    }
    // Notification is turned on after all the connecting is done, outside the timed loop.
    for (net::Socket s : sockets)
        net::AsyncSelect(s, nullptr, sys::kMsgUser + 1, net::kFdRead | net::kFdAccept | net::kFdClose);
    sys::Message msg;
    for (auto _ : state) {
        bool any = sys::PeekMessage(msg);
        benchmark::DoNotOptimize(any);
    }
    for (net::Socket s : sockets)
        net::Close(s);
    sys::ResetMessageQueue();
}
BENCHMARK(BM_PeekWithReportingSockets)->Arg(0)->Arg(4)->Arg(8);

}  // namespace
