/*
 * Sorts LAN datagrams into queries from other browsers and replies from hosts, keeping one
 * timestamped entry per sender address. Age drops the silent ones, and the number still held sets
 * how soon QueryDue asks again.
 */
#include "game/app/net/ServerBrowser.h"

#include <algorithm>

CServerBrowserList::Heard CServerBrowserList::Receive(const uint8_t* data, int32_t length, uint32_t sender,
                                                      uint32_t nowMs)
{
    if (!data || length < 4 || std::find(ownAddresses.begin(), ownAddresses.end(), sender) != ownAddresses.end())
        return Heard::Nothing;
    if (IsServerQuery(data, length)) {
        for (DiscoveryPeer& p : m_peers)
            if (p.address == sender) {
                p.lastSeenMs = nowMs;
                return Heard::Query;
            }
        // A full peer list still reports the query; the sender is just not remembered.
        if (m_peers.size() < static_cast<size_t>(kMaxPeers))
            m_peers.push_back(DiscoveryPeer{sender, nowMs});
        return Heard::Query;
    }
    ServerReplyDatagram reply;
    if (!reply.Decode(data, length))
        return Heard::Nothing;
    for (ServerListEntry& s : m_servers)
        if (s.address == sender) {
            s.reply = reply;
            s.lastSeenMs = nowMs;
            return Heard::KnownServer;
        }
    if (m_servers.size() >= static_cast<size_t>(kMaxServers))
        return Heard::Nothing;
    m_servers.push_back(ServerListEntry{reply, sender, nowMs});
    return Heard::NewServer;
}

std::vector<int32_t> CServerBrowserList::Age(uint32_t nowMs)
{
    std::vector<int32_t> removed;
    // Walking backwards keeps the indexes still to be visited valid after an erase, and lets the
    // caller remove its rows in the returned order.
    for (size_t i = m_servers.size(); i-- > 0;)
        if (m_servers[i].lastSeenMs + kForgetMs < nowMs) {
            removed.push_back(static_cast<int32_t>(i));
            m_servers.erase(m_servers.begin() + static_cast<std::ptrdiff_t>(i));
        }
    std::erase_if(m_peers, [nowMs](const DiscoveryPeer& p) { return p.lastSeenMs + kForgetMs < nowMs; });
    return removed;
}

bool CServerBrowserList::QueryDue(uint32_t nowMs) const
{
    // Two servers and one peer give 4 seconds: after a query at 10000 the next is due from 14001.
    // The sums are 64-bit so they cannot wrap.
    const int64_t heard = static_cast<int64_t>(m_peers.size() + m_servers.size()) + 1;
    const int64_t interval = std::min<int64_t>(heard, kMaxQueryIntervalSeconds) * 1000;
    return static_cast<int64_t>(m_lastQueryMs) + interval < static_cast<int64_t>(nowMs);
}
