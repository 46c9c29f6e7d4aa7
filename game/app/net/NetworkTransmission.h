#pragma once
// One TCP stream of session messages: a type byte and the type's fixed payload, nothing else.
// Outgoing messages wait as packets until a flush packs them into the send buffer; incoming
// bytes are parsed into packets that may span any number of receives.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/net/Socket.h"

struct CDataPacket {
    int32_t              type = 0;
    int32_t              size = 0;    // the payload size of the type
    std::vector<uint8_t> payload;
    int32_t              filled = 0;  // payload bytes received so far
};

class CNetworkTransmission {
public:
    static constexpr int32_t kBufferSize = 0x80000;
    // A peer that stops reading, or floods us, costs at most these many packets each way; past
    // them the connection is broken and its owner closes it.
    static constexpr size_t kMaxOutgoing = 8192;
    static constexpr size_t kMaxReceived = 4096;

    CNetworkTransmission();
    virtual ~CNetworkTransmission() = default;
    CNetworkTransmission(const CNetworkTransmission&) = delete;
    CNetworkTransmission& operator=(const CNetworkTransmission&) = delete;

    static int32_t PayloadSize(uint8_t type);

    // Appends a copy of PayloadSize(type) bytes. False, with nothing queued, for a type without a
    // payload or when the queue is full (the transmission is then broken).
    bool    Queue(uint8_t type, const void* payload);
    int32_t Flush(net::Socket socket);    // -1 when the send failed, else >= 0
    int32_t Receive(net::Socket socket);  // the receive's result: -1 error, 0 closed, else bytes
    // Every byte in order. A type byte of a type without a payload, or more complete packets than
    // the owner can have left unread, break the stream: nothing after it is parsed.
    void    Parse(const uint8_t* bytes, int32_t length);

    // The owner takes complete packets from the front; null when none is complete.
    std::unique_ptr<CDataPacket> TakeComplete();
    int32_t CompleteCount() const { return m_completeCount; }
    size_t  OutgoingCount() const { return m_outgoing.size(); }
    int32_t WritePosition() const { return m_writePosition; }
    int32_t SentPosition() const { return m_sentPosition; }
    bool    IsBroken() const { return m_broken; }
    void    Reset();  // a fresh stream: every packet and buffered byte dropped

private:
    bool                                     m_expectingType = true;
    std::deque<std::unique_ptr<CDataPacket>> m_received;
    int32_t                                  m_completeCount = 0;
    std::deque<std::unique_ptr<CDataPacket>> m_outgoing;
    std::vector<uint8_t>                     m_receiveBuffer;
    std::vector<uint8_t>                     m_sendBuffer;
    int32_t                                  m_writePosition = 0;
    int32_t                                  m_sentPosition = 0;
    bool                                     m_broken = false;
};
