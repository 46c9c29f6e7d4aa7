/*
 * Frames session messages over a TCP stream in both directions. Queue copies a payload into a
 * packet, and Flush packs waiting packets into the send buffer and sends as much as the socket
 * takes. Receive hands what arrived to Parse, which rebuilds packets for the owner to collect with
 * TakeComplete. The broken flag stops parsing until Reset, so an owner has to check it after
 * receiving and queueing.
 */
#include "game/app/net/NetworkTransmission.h"

#include <algorithm>
#include <cstring>

#include "game/app/net/SessionMessages.h"

CNetworkTransmission::CNetworkTransmission() : m_receiveBuffer(kBufferSize), m_sendBuffer(kBufferSize) {}

int32_t CNetworkTransmission::PayloadSize(uint8_t type) { return MessagePayloadSize(type); }

bool CNetworkTransmission::Queue(uint8_t type, const void* payload)
{
    const int32_t size = PayloadSize(type);
    if (size <= 0 || !payload)
        return false;
    if (m_outgoing.size() >= kMaxOutgoing) {
        m_broken = true;
        return false;
    }
    auto packet = std::make_unique<CDataPacket>();
    packet->type = type;
    packet->size = size;
    packet->payload.assign(static_cast<const uint8_t*>(payload), static_cast<const uint8_t*>(payload) + size);
    packet->filled = size;
    m_outgoing.push_back(std::move(packet));
    return true;
}

int32_t CNetworkTransmission::Flush(net::Socket socket)
{
    while (!m_outgoing.empty() && m_writePosition < kBufferSize) {
        const CDataPacket& packet = *m_outgoing.front();
        const int32_t      n = packet.size;
        // Always a spare byte left below the end, as the packing has always left it.
        if (n + 1 >= kBufferSize - m_writePosition)
            break;
        // The send buffer holds the type byte followed by the payload, with no length, since the
        // receiver derives that from the type.
        m_sendBuffer[static_cast<size_t>(m_writePosition)] = static_cast<uint8_t>(packet.type);
        std::memcpy(&m_sendBuffer[static_cast<size_t>(m_writePosition) + 1], packet.payload.data(),
                    static_cast<size_t>(n));
        m_writePosition += n + 1;
        m_outgoing.pop_front();
    }
    if (m_sentPosition >= m_writePosition)
        return 0;
    // The socket may take only part. The rest stays between the sent and write positions, and
    // later packets are packed behind it; the space is reused once everything has gone.
    const int32_t sent = net::Send(socket, &m_sendBuffer[static_cast<size_t>(m_sentPosition)],
                                   m_writePosition - m_sentPosition);
    if (sent < 0)
        return net::kSocketError;
    m_sentPosition += sent;
    if (m_sentPosition >= m_writePosition)
        m_sentPosition = m_writePosition = 0;
    return sent;
}

int32_t CNetworkTransmission::Receive(net::Socket socket)
{
    const int32_t got = net::Recv(socket, m_receiveBuffer.data(), kBufferSize);
    if (got > 0)
        Parse(m_receiveBuffer.data(), got);
    return got;
}

void CNetworkTransmission::Parse(const uint8_t* bytes, int32_t length)
{
    int32_t at = 0;
    while (at < length && !m_broken) {
        if (m_expectingType) {
            const uint8_t type = bytes[at++];
            const int32_t size = PayloadSize(type);
            // A type without a payload would make a packet of every following byte; a peer of
            // this game never sends one, so the stream is taken as garbage.
            if (size <= 0 || m_received.size() >= kMaxReceived) {
                m_broken = true;
                return;
            }
            auto packet = std::make_unique<CDataPacket>();
            packet->type = type;
            packet->size = size;
            packet->payload.resize(static_cast<size_t>(size));
            // The packet is listed before its payload arrives, so while no type is expected the
            // last entry is the unfinished one.
            m_received.push_back(std::move(packet));
            m_expectingType = false;
            continue;
        }
        CDataPacket&  packet = *m_received.back();
        // Takes what the packet lacks or what is left, whichever is smaller. With an 8-byte
        // payload, a receive of 5 bytes gives the type and 4 bytes, and the next receive supplies
        // the other 4.
        const int32_t take = std::min(packet.size - packet.filled, length - at);
        std::memcpy(&packet.payload[static_cast<size_t>(packet.filled)], bytes + at, static_cast<size_t>(take));
        packet.filled += take;
        at += take;
        if (packet.filled == packet.size) {
            ++m_completeCount;
            m_expectingType = true;
        }
    }
}

std::unique_ptr<CDataPacket> CNetworkTransmission::TakeComplete()
{
    // Counting complete packets, not list entries, keeps a half-filled packet from being handed
    // out while Parse still writes to it.
    if (m_completeCount <= 0)
        return nullptr;
    std::unique_ptr<CDataPacket> packet = std::move(m_received.front());
    m_received.pop_front();
    --m_completeCount;
    return packet;
}

void CNetworkTransmission::Reset()
{
    m_expectingType = true;
    m_received.clear();
    m_completeCount = 0;
    m_outgoing.clear();
    m_writePosition = m_sentPosition = 0;
    m_broken = false;
}
