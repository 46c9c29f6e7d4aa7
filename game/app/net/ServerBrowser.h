#pragma once
// What the server browser hears on the LAN: the hosts that answered, the other browsers that
// asked, their ageing and when to ask again.

#include <cstdint>
#include <string>
#include <vector>

#include "game/app/net/MultiplayerHost.h"

struct ServerListEntry {
    ServerReplyDatagram reply;
    uint32_t            address = 0;  // host order
    uint32_t            lastSeenMs = 0;
};

struct DiscoveryPeer {
    uint32_t address = 0;
    uint32_t lastSeenMs = 0;
};

class CServerBrowserList {
public:
    static constexpr uint32_t kForgetMs   = 15000;
    static constexpr int32_t  kMaxServers = 64;   // a flood of made-up replies fills no more
    static constexpr int32_t  kMaxPeers   = 256;
    static constexpr int32_t  kMaxQueryIntervalSeconds = 10;

    enum class Heard { Nothing, Query, NewServer, KnownServer };
    // One datagram from a sender; own addresses and anything but a query or an exact reply are
    // ignored.
    Heard Receive(const uint8_t* data, int32_t length, uint32_t sender, uint32_t nowMs);
    // Forgets the silent; returns the indexes of the servers removed, highest first.
    std::vector<int32_t> Age(uint32_t nowMs);
    bool  QueryDue(uint32_t nowMs) const;  // the interval grows with every machine heard
    void  QuerySent(uint32_t nowMs) { m_lastQueryMs = nowMs; }

    const std::vector<ServerListEntry>& Servers() const { return m_servers; }
    const std::vector<DiscoveryPeer>&   Peers() const { return m_peers; }
    std::vector<uint32_t> ownAddresses;

private:
    std::vector<ServerListEntry> m_servers;
    std::vector<DiscoveryPeer>   m_peers;
    uint32_t                     m_lastQueryMs = 0;
};
