// LAN discovery datagrams: what the server browser hears, one datagram after another from
// senders the input names, with the list aged between them. Each input record is a length byte,
// a sender byte and that many bytes. A reply that is listed must hold a terminated name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "game/app/net/MultiplayerHost.h"
#include "game/app/net/ServerBrowser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Cursor in(data, size);
    CServerBrowserList list;
    list.ownAddresses.push_back(0xC0A80001u);
    uint32_t nowMs = 1000;
    while (in.Left() > 0) {
        const size_t length = in.Byte() * 2u;
        const uint32_t sender = 0xC0A80000u | in.Byte();
        const std::vector<uint8_t> datagram = in.Take(length);
        (void)IsServerQuery(datagram.data(), static_cast<int32_t>(datagram.size()));
        (void)list.Receive(datagram.data(), static_cast<int32_t>(datagram.size()), sender, nowMs);
        nowMs += 700;
        (void)list.Age(nowMs);
        (void)list.QueryDue(nowMs);
    }
    for (const ServerListEntry& s : list.Servers())
        if (strnlen(s.reply.name, sizeof s.reply.name) >= sizeof s.reply.name)
            std::abort();
    return 0;
}
