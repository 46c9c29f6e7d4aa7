// Session message framing and every session message: the stream cut into receives of the sizes
// the input's first byte picks, every complete packet decoded by its type. A payload that decodes
// must encode and decode again to the same bytes, as a host relays it to the other players.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "game/app/net/NetworkTransmission.h"
#include "game/app/net/SessionMessages.h"

namespace {

// Compares the two encodings with each other, not with the payload, so a payload holding bytes
// that Decode ignores or corrects still passes; what must hold is that encoding a decoded message
// is stable. Decode takes no length, so the caller must already know that the payload holds the
// whole message.
template <class Message>
void RoundTrip(const uint8_t* payload)
{
    Message m;
    if (!m.Decode(payload))
        return;
    // Both buffers start zeroed, so a byte that Encode leaves unwritten compares equal.
    std::vector<uint8_t> first(Message::kSize), second(Message::kSize);
    m.Encode(first.data());
    Message again;
    if (!again.Decode(first.data()))
        std::abort();
    again.Encode(second.data());
    if (first != second)
        std::abort();
}

void DecodeByType(int32_t type, const uint8_t* payload)
{
    switch (type) {
    case JoinRequest:  RoundTrip<JoinRequestMessage>(payload); break;
    case AssignId:     RoundTrip<AssignIdMessage>(payload); break;
    case PlayerInfo:   RoundTrip<PlayerInfoMessage>(payload); break;
    case CarChoice:    RoundTrip<CarChoiceMessage>(payload); break;
    case CarState:     RoundTrip<CarStateMessage>(payload); break;
    case PlayerLeft:   RoundTrip<PlayerLeftMessage>(payload); break;
    case JoinRejected: RoundTrip<JoinRejectedMessage>(payload); break;
    case Challenge:    RoundTrip<ChallengeMessage>(payload); break;
    case ChatMessage:  RoundTrip<ChatMessageMessage>(payload); break;
    case RaceStart: {
        RoundTrip<RaceStartMessage>(payload);
        RaceStartMessage start;
        // RoundTrip keeps its message to itself, so the start is decoded again here. The first
        // grid id is read only when the grid has an entry; otherwise Remove is asked for id 0.
        if (start.Decode(payload)) {
            (void)start.SlotOf(0);
            (void)start.Remove(start.gridCount > 0 ? start.gridIds[0] : 0);
        }
        break;
    }
    case PlayerStatus: RoundTrip<PlayerStatusMessage>(payload); break;
    case RaceGo:
    case TooLate:      RoundTrip<IdMessage>(payload); break;
    case LapTime:      RoundTrip<LapTimeMessage>(payload); break;
    case HostNotice:   RoundTrip<HostNoticeMessage>(payload); break;
    case RaceSettings: RoundTrip<RaceSettingsMessage>(payload); break;
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Gives 1 to 97 bytes per receive and never 0, so the loop below always advances: a first byte
    // of 200 gives 1 + 6 = 7.
    const int32_t chunk = 1 + data[0] % 97;
    ++data;
    --size;
    CNetworkTransmission stream;
    for (size_t at = 0; at < size && !stream.IsBroken();) {
        // The last receive is cut to what is left: 16 bytes in chunks of 7 arrive as 7, 7 and 2.
        const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(chunk), size - at));
        stream.Parse(data + at, n);
        at += static_cast<size_t>(n);
        // One receive can finish several small packets, so all are taken before more bytes are
        // parsed.
        while (std::unique_ptr<CDataPacket> packet = stream.TakeComplete()) {
            // DecodeByType gets a bare pointer, so the size must be proved here first: the one
            // fixed for the type, with the payload holding at least that many bytes.
            if (packet->size != CNetworkTransmission::PayloadSize(static_cast<uint8_t>(packet->type)) ||
                packet->payload.size() < static_cast<size_t>(packet->size))
                std::abort();
            DecodeByType(packet->type, packet->payload.data());
        }
    }
    return 0;
}
