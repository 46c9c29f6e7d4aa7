/*
 * Turns session messages into fixed-size little-endian payloads and back. Each Encode writes its
 * fields at fixed offsets into the caller's buffer, and the matching Decode reads the same
 * offsets, so a layout change has to be made in both and in the size. Decode returns false for
 * values that must not be used, but by then it has already overwritten the fields.
 * MessagePayloadSize supplies the lengths by which the stream is cut into messages. The two join
 * word functions undo each other on a pair of 32-bit words.
 */
#include "game/app/net/SessionMessages.h"

#include <cmath>
#include <cstring>

#include "secrets/Secrets.h"

namespace {

// Writes the low byte first whatever the machine's own byte order: 0x01020304 goes out as 04 03 02
// 01. Signed values pass through as their bit pattern, so -1 comes back as -1.
void PutInt(uint8_t* out, size_t offset, uint32_t v)
{
    out[offset] = static_cast<uint8_t>(v);
    out[offset + 1] = static_cast<uint8_t>(v >> 8);
    out[offset + 2] = static_cast<uint8_t>(v >> 16);
    out[offset + 3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetUInt(const uint8_t* in, size_t offset)
{
    return static_cast<uint32_t>(in[offset]) | static_cast<uint32_t>(in[offset + 1]) << 8 |
           static_cast<uint32_t>(in[offset + 2]) << 16 | static_cast<uint32_t>(in[offset + 3]) << 24;
}

int32_t GetInt(const uint8_t* in, size_t offset) { return static_cast<int32_t>(GetUInt(in, offset)); }

// N is the size of the member array, so resizing a text member also changes how many bytes it
// takes up in the payload.
template <size_t N>
void PutText(uint8_t* out, size_t offset, const char (&text)[N])
{
    // Only the string goes out: the bytes after it are zero, never what the field held before.
    std::memset(out + offset, 0, N);
    std::memcpy(out + offset, text, strnlen(text, N - 1));
}

// A peer's text is cut at the end of its field, so it is terminated whatever was sent.
template <size_t N>
void GetText(const uint8_t* in, size_t offset, char (&text)[N])
{
    std::memcpy(text, in + offset, N);
    text[N - 1] = '\0';
    // Bytes after the terminator are cleared as well, so the field ends up the same as one filled
    // by SetTextField, with none of the sender's leftovers.
    const size_t length = strnlen(text, N);
    std::memset(text + length, 0, N - length);
}

constexpr uint32_t kJoinRounds = 31;

}  // namespace

// Sender and receiver must agree on every size here, because the stream carries no lengths. The 0
// for an unknown type makes Queue refuse the message and Parse break the stream.
int32_t MessagePayloadSize(uint8_t type)
{
    switch (type) {
    case JoinRequest:  return JoinRequestMessage::kSize;
    case AssignId:     return AssignIdMessage::kSize;
    case PlayerInfo:   return PlayerInfoMessage::kSize;
    case CarChoice:    return CarChoiceMessage::kSize;
    case CarState:     return CarStateMessage::kSize;
    // The type needs its size here so that Parse can find the type byte that follows the payload.
    case ReservedPair: return 8;
    case PlayerLeft:   return PlayerLeftMessage::kSize;
    case JoinRejected: return JoinRejectedMessage::kSize;
    case Challenge:    return ChallengeMessage::kSize;
    case ChatMessage:  return ChatMessageMessage::kSize;
    case RaceStart:    return RaceStartMessage::kSize;
    case PlayerStatus: return PlayerStatusMessage::kSize;
    case RaceGo:       return IdMessage::kSize;
    case LapTime:      return LapTimeMessage::kSize;
    case TooLate:      return IdMessage::kSize;
    case HostNotice:   return HostNoticeMessage::kSize;
    case RaceSettings: return RaceSettingsMessage::kSize;
    default:           return 0;
    }
}

// This range test relies on the states being numbered without gaps from PlayerIdle to
// PlayerRacing.
bool IsValidPlayerState(int32_t state) { return state >= PlayerIdle && state <= PlayerRacing; }

// Longer text is cut to size - 1 characters, so a terminator always remains. A null text leaves
// the field empty, and a size of 0 writes nothing.
void SetTextField(char* field, size_t size, const char* text)
{
    if (size == 0)
        return;
    std::memset(field, 0, size);
    if (text)
        std::memcpy(field, text, strnlen(text, size - 1));
}

void JoinRequestMessage::Encode(uint8_t* out) const
{
    // Clearing the whole payload first means that any byte no field covers goes out as zero.
    std::memset(out, 0, kSize);
    PutInt(out, 0, static_cast<uint32_t>(version));
    PutInt(out, 4, static_cast<uint32_t>(word4));
    PutInt(out, 8, buildWord1);
    PutInt(out, 12, buildWord2);
    PutText(out, 16, password);
    PutInt(out, 272, challenge[0]);
    PutInt(out, 276, challenge[1]);
}

bool JoinRequestMessage::Decode(const uint8_t* in)
{
    version = GetInt(in, 0);
    word4 = GetInt(in, 4);
    buildWord1 = GetUInt(in, 8);
    buildWord2 = GetUInt(in, 12);
    GetText(in, 16, password);
    challenge[0] = GetUInt(in, 272);
    challenge[1] = GetUInt(in, 276);
    return true;
}

void AssignIdMessage::Encode(uint8_t* out) const { PutInt(out, 0, static_cast<uint32_t>(id)); }
bool AssignIdMessage::Decode(const uint8_t* in)
{
    id = GetInt(in, 0);
    // Negative ids are refused, since elsewhere a negative number stands for no session player.
    return id >= 0;
}

void PlayerInfoMessage::Encode(uint8_t* out) const
{
    PutInt(out, 0, static_cast<uint32_t>(id));
    PutText(out, 4, name);
    PutText(out, 260, car);
    PutText(out, 520, skin);
    PutInt(out, 780, static_cast<uint32_t>(state));
}

bool PlayerInfoMessage::Decode(const uint8_t* in)
{
    id = GetInt(in, 0);
    GetText(in, 4, name);
    GetText(in, 260, car);
    GetText(in, 520, skin);
    state = GetInt(in, 780);
    return IsValidPlayerState(state);
}

void CarChoiceMessage::Encode(uint8_t* out) const
{
    PutInt(out, 0, static_cast<uint32_t>(id));
    PutText(out, 4, car);
    PutText(out, 264, skin);
}

bool CarChoiceMessage::Decode(const uint8_t* in)
{
    id = GetInt(in, 0);
    GetText(in, 4, car);
    GetText(in, 264, skin);
    return true;
}

void CarStateMessage::Encode(uint8_t* out) const
{
    PutInt(out, 0, static_cast<uint32_t>(id));
    PutInt(out, 4, static_cast<uint32_t>(raceNumber));
    record.Write(out + 8);
}

bool CarStateMessage::Decode(const uint8_t* in)
{
    id = GetInt(in, 0);
    raceNumber = GetInt(in, 4);
    record.Read(in + 8);
    // A single NaN or infinity in the car's motion or in any wheel rejects the whole message. The
    // counts must match the array lengths: the quaternion has four values, the others three.
    const float* values[] = {record.position, record.quaternion, record.linearVelocity, record.angularVelocity};
    const int    counts[] = {3, 4, 3, 3};
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < counts[k]; ++c)
            if (!std::isfinite(values[k][c]))
                return false;
    for (const CarStateWheel& w : record.wheels) {
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(w.position[c]) || !std::isfinite(w.linearVelocity[c]))
                return false;
        if (!std::isfinite(w.spin))
            return false;
    }
    // No car has more than a reverse, neutral and eight forward gears; the car checks its own.
    return record.gear <= 9;
}

void PlayerLeftMessage::Encode(uint8_t* out) const { PutInt(out, 0, static_cast<uint32_t>(id)); }
bool PlayerLeftMessage::Decode(const uint8_t* in)
{
    id = GetInt(in, 0);
    return true;
}

void JoinRejectedMessage::Encode(uint8_t* out) const
{
    PutInt(out, 0, static_cast<uint32_t>(marker));
    PutText(out, 4, reason);
}

bool JoinRejectedMessage::Decode(const uint8_t* in)
{
    marker = GetInt(in, 0);
    GetText(in, 4, reason);
    return true;
}

void ChallengeMessage::Encode(uint8_t* out) const
{
    PutInt(out, 0, static_cast<uint32_t>(words[0]));
    PutInt(out, 4, static_cast<uint32_t>(words[1]));
}

bool ChallengeMessage::Decode(const uint8_t* in)
{
    words[0] = GetInt(in, 0);
    words[1] = GetInt(in, 4);
    return true;
}

void ChatMessageMessage::Encode(uint8_t* out) const
{
    PutInt(out, 0, static_cast<uint32_t>(id));
    PutText(out, 4, text);
}

bool ChatMessageMessage::Decode(const uint8_t* in)
{
    id = GetInt(in, 0);
    GetText(in, 4, text);
    return true;
}

void RaceStartMessage::Encode(uint8_t* out) const
{
    std::memset(out, 0, kSize);
    PutInt(out, 0, static_cast<uint32_t>(recipient));
    for (int32_t k = 0; k < kRaceStartGridSize; ++k) {
        // Ids start at byte 4 and slots at byte 260, so entry 2 puts its id at 12 and its slot at
        // 268. Each array has 256 bytes before the next field begins.
        PutInt(out, 4 + 4 * k, static_cast<uint32_t>(gridIds[k]));
        PutInt(out, 260 + 4 * k, static_cast<uint32_t>(gridSlots[k]));
    }
    PutInt(out, 516, static_cast<uint32_t>(gridCount));
    PutText(out, 520, track);
    PutInt(out, 776, static_cast<uint32_t>(laps));
    PutInt(out, 780, static_cast<uint32_t>(zero));
    PutInt(out, 784, static_cast<uint32_t>(raceNumber));
}

bool RaceStartMessage::Decode(const uint8_t* in)
{
    recipient = GetInt(in, 0);
    for (int32_t k = 0; k < kRaceStartGridSize; ++k) {
        gridIds[k] = GetInt(in, 4 + 4 * k);
        gridSlots[k] = GetInt(in, 260 + 4 * k);
    }
    gridCount = GetInt(in, 516);
    GetText(in, 520, track);
    laps = GetInt(in, 776);
    zero = GetInt(in, 780);
    raceNumber = GetInt(in, 784);
    // The count is checked because it later bounds the walks over the two grid arrays; a start
    // with no laps is refused too.
    return gridCount >= 0 && gridCount <= kRaceStartGridSize && laps >= 1;
}

int32_t RaceStartMessage::SlotOf(int32_t playerId) const
{
    // The array size is tested as well as the count, so the search stays inside the arrays even if
    // the count was never checked by Decode.
    for (int32_t k = 0; k < gridCount && k < kRaceStartGridSize; ++k)
        if (gridIds[k] == playerId)
            return gridSlots[k];
    return -1;
}

bool RaceStartMessage::Remove(int32_t playerId)
{
    for (int32_t k = 0; k < gridCount && k < kRaceStartGridSize; ++k) {
        if (gridIds[k] != playerId)
            continue;
        // Later entries move down one place with their slots unchanged, so nobody else's grid
        // place shifts. Removing 7 from ids 4, 7, 9 with slots 0, 1, 2 leaves ids 4, 9 with slots
        // 0, 2.
        for (int32_t j = k; j + 1 < gridCount; ++j) {
            gridIds[j] = gridIds[j + 1];
            gridSlots[j] = gridSlots[j + 1];
        }
        --gridCount;
        // The freed last entry is zeroed so that no stale id or slot is sent with the next Encode.
        gridIds[gridCount] = 0;
        gridSlots[gridCount] = 0;
        return true;
    }
    return false;
}

void PlayerStatusMessage::Encode(uint8_t* out) const
{
    PutInt(out, 0, static_cast<uint32_t>(id));
    PutInt(out, 4, static_cast<uint32_t>(state));
    PutInt(out, 8, static_cast<uint32_t>(raceNumber));
}

bool PlayerStatusMessage::Decode(const uint8_t* in)
{
    id = GetInt(in, 0);
    state = GetInt(in, 4);
    raceNumber = GetInt(in, 8);
    return IsValidPlayerState(state);
}

void IdMessage::Encode(uint8_t* out) const { PutInt(out, 0, static_cast<uint32_t>(id)); }
bool IdMessage::Decode(const uint8_t* in)
{
    id = GetInt(in, 0);
    return true;
}

void LapTimeMessage::Encode(uint8_t* out) const
{
    PutInt(out, 0, static_cast<uint32_t>(id));
    PutInt(out, 4, static_cast<uint32_t>(lapTime));
}

bool LapTimeMessage::Decode(const uint8_t* in)
{
    id = GetInt(in, 0);
    lapTime = GetInt(in, 4);
    // A negative time would turn into a huge one when converted to unsigned, so it is refused.
    return lapTime >= 0;
}

void HostNoticeMessage::Encode(uint8_t* out) const
{
    PutInt(out, 0, static_cast<uint32_t>(id));
    PutInt(out, 4, static_cast<uint32_t>(zero));
    PutText(out, 8, text);
}

bool HostNoticeMessage::Decode(const uint8_t* in)
{
    id = GetInt(in, 0);
    zero = GetInt(in, 4);
    GetText(in, 8, text);
    return true;
}

void RaceSettingsMessage::Encode(uint8_t* out) const
{
    PutText(out, 0, track);
    PutInt(out, 260, static_cast<uint32_t>(laps));
}

bool RaceSettingsMessage::Decode(const uint8_t* in)
{
    GetText(in, 0, track);
    laps = GetInt(in, 260);
    return laps >= 1;
}

// Mixes the two words in place over 31 rounds, in the style of the TEA cipher. Each half is
// changed by a value computed from the other half, the key and the running sum, which is what
// makes every round reversible. The arithmetic relies on unsigned wrap-around.
void EncipherJoinWords(uint32_t words[2])
{
    const uint32_t* k = VelkaroSecrets::kJoinKey;
    uint32_t l = words[0], r = words[1], sum = 0;
    for (uint32_t i = 0; i < kJoinRounds; ++i) {
        sum -= VelkaroSecrets::kJoinRound;
        l += ((r >> 5) + k[1]) ^ ((r << 4) + k[0]) ^ (sum + r);
        // This uses the l just changed on the line above, so the two lines cannot be swapped
        // without altering the result.
        r += ((l >> 5) + k[3]) ^ ((l << 4) + k[2]) ^ (sum + l);
    }
    words[0] = l;
    words[1] = r;
}

void DecipherJoinWords(uint32_t words[2])
{
    const uint32_t* k = VelkaroSecrets::kJoinKey;
    uint32_t l = words[0], r = words[1];
    // Starts from the sum the enciphering ends with: the round constant subtracted 31 times from
    // 0, modulo 2 to the 32. Adding it back each round brings the sum to 0 at the end.
    uint32_t sum = 0u - VelkaroSecrets::kJoinRound * kJoinRounds;
    for (uint32_t i = 0; i < kJoinRounds; ++i) {
        // Rounds are undone in reverse, so r comes first, while l still has the value it was mixed
        // with; the sum changes only after both halves are restored.
        r -= ((l >> 5) + k[3]) ^ ((l << 4) + k[2]) ^ (sum + l);
        l -= ((r >> 5) + k[1]) ^ ((r << 4) + k[0]) ^ (sum + r);
        sum += VelkaroSecrets::kJoinRound;
    }
    words[0] = l;
    words[1] = r;
}

uint32_t BuildWord1() { return VelkaroSecrets::kBuildWord1; }
uint32_t BuildWord2() { return VelkaroSecrets::kBuildWord2; }
