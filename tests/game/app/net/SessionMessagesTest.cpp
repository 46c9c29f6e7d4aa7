// The wire format byte for byte, and the framing of a stream of them across any receives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "game/app/net/NetworkTransmission.h"
#include "game/app/net/SessionMessages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first whatever the machine's own order, so 0x11223344 becomes 44 33 22 11.
// The unsigned cast lets negative values shift cleanly: -1 becomes four FF bytes.
void Int(Bytes& b, size_t at, int32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
}
// The terminator is not copied; the fixture's zero fill supplies it and the rest of the field.
void Text(Bytes& b, size_t at, const char* text) { std::memcpy(&b[at], text, std::strlen(text)); }

// Fixtures start from zeros, so bytes that no field covers must be written as zeros by the encoder
// as well.
template <typename M>
Bytes Encode(const M& m)
{
    Bytes out(static_cast<size_t>(M::kSize), 0xEE);  // a field left unwritten shows up
    m.Encode(out.data());
    return out;
}

// Encoder and decoder are each held against the handwritten bytes, never just against each other.
// A wrong offset shared by both would survive a plain round trip but fails here.
struct FixtureCase {
    const char* name;
    uint8_t     type;
    std::function<Bytes()> encode;           // the game's encoder
    std::function<Bytes()> fixture;          // the layout written out by hand
    std::function<bool(const Bytes&)> decodesBack;
};

TEST(SessionMessages, EveryMessageMatchesItsLayoutAndDecodesBack)
{
    const std::vector<FixtureCase> cases = {
        {"JoinRequest", JoinRequest,
         [] {
             JoinRequestMessage m;
             m.buildWord1 = 0x11223344u;
             m.buildWord2 = 0x55667788u;
             std::strcpy(m.password, "none");
             m.challenge[0] = 0xA1B2C3D4u;
             m.challenge[1] = 7;
             return Encode(m);
         },
         [] {
             Bytes b(312, 0);
             // The case sets neither of these two leading values, so the message has to supply
             // them itself. The first is read back below as the version.
             Int(b, 0, 3);
             Int(b, 4, 4);
             Int(b, 8, 0x11223344);
             Int(b, 12, 0x55667788);
             Text(b, 16, "none");
             // The password field runs from 16 to 271, which is 256 bytes. The value is above the
             // int32_t maximum, so the cast carries its bit pattern through. After the second word
             // at 276, the last 32 bytes stay zero.
             Int(b, 272, static_cast<int32_t>(0xA1B2C3D4u));
             Int(b, 276, 7);
             return b;
         },
         [](const Bytes& b) {
             JoinRequestMessage m;
             return m.Decode(b.data()) && m.version == 3 && std::string(m.password) == "none" &&
                    m.challenge[0] == 0xA1B2C3D4u && m.buildWord2 == 0x55667788u;
         }},
        {"PlayerInfo", PlayerInfo,
         [] {
             PlayerInfoMessage m;
             m.id = 5;
             std::strcpy(m.name, "Ana");
             std::strcpy(m.car, "cars\\coupe");
             std::strcpy(m.skin, "red");
             m.state = PlayerReadyToRace;
             return Encode(m);
         },
         [] {
             Bytes b(784, 0);
             Int(b, 0, 5);
             Text(b, 4, "Ana");
             // The name takes 256 bytes from offset 4, while car and skin take 260 each, which
             // places the skin at 520 and the state at 780.
             Text(b, 260, "cars\\coupe");
             Text(b, 520, "red");
             // PlayerReadyToRace travels as 1, so renumbering the player states would change the
             // wire format and fail here.
             Int(b, 780, 1);
             return b;
         },
         [](const Bytes& b) {
             PlayerInfoMessage m;
             return m.Decode(b.data()) && m.id == 5 && std::string(m.car) == "cars\\coupe" && m.state == PlayerReadyToRace;
         }},
        {"CarChoice", CarChoice,
         [] {
             CarChoiceMessage m;
             m.id = 2;
             std::strcpy(m.car, "hatch");
             std::strcpy(m.skin, "blue");
             return Encode(m);
         },
         [] {
             Bytes b(524, 0);
             Int(b, 0, 2);
             Text(b, 4, "hatch");
             Text(b, 264, "blue");
             return b;
         },
         [](const Bytes& b) {
             CarChoiceMessage m;
             return m.Decode(b.data()) && std::string(m.skin) == "blue";
         }},
        {"CarState", CarState,
         [] {
             CarStateMessage m;
             m.id = 1;
             m.raceNumber = 4;
             m.record.position[0] = 1.5f;
             m.record.quaternion[0] = 1.0f;
             m.record.gear = 3;
             m.record.steering = -12;
             return Encode(m);
         },
         [] {
             Bytes b(176, 0);
             Int(b, 0, 1);
             Int(b, 4, 4);
             const float x = 1.5f, w = 1.0f;
             // The record starts after the two leading integers, so offsets inside it are written
             // as 8 plus their place. Floats are copied in the machine's own byte order, unlike
             // the integers that Int lays out.
             std::memcpy(&b[8], &x, 4);
             std::memcpy(&b[8 + 12], &w, 4);
             b[8 + 166] = 3;
             // Steering is a signed byte and the last of the 168-byte record: -12 is stored as F4
             // and has to come back negative.
             b[8 + 167] = static_cast<uint8_t>(-12);
             return b;
         },
         [](const Bytes& b) {
             CarStateMessage m;
             return m.Decode(b.data()) && m.raceNumber == 4 && m.record.position[0] == 1.5f && m.record.steering == -12;
         }},
        {"JoinRejected", JoinRejected,
         [] {
             JoinRejectedMessage m;
             std::strcpy(m.reason, kWrongPasswordText);
             return Encode(m);
         },
         [] {
             Bytes b(260, 0);
             Int(b, 0, -1);
             // Spelled out rather than taken from kWrongPasswordText, so that a change to the
             // constant's text shows up as a change on the wire.
             Text(b, 4, "You supplied the wrong password.");
             return b;
         },
         [](const Bytes& b) {
             JoinRejectedMessage m;
             return m.Decode(b.data()) && std::string(m.reason) == kWrongPasswordText;
         }},
        {"Challenge", Challenge,
         [] {
             ChallengeMessage m;
             m.words[0] = 32767;
             m.words[1] = 12;
             return Encode(m);
         },
         [] {
             Bytes b(8, 0);
             Int(b, 0, 32767);
             Int(b, 4, 12);
             return b;
         },
         [](const Bytes& b) {
             ChallengeMessage m;
             return m.Decode(b.data()) && m.words[0] == 32767 && m.words[1] == 12;
         }},
        {"ChatMessage", ChatMessage,
         [] {
             ChatMessageMessage m;
             m.id = 3;
             std::strcpy(m.text, "gg");
             return Encode(m);
         },
         [] {
             Bytes b(516, 0);
             Int(b, 0, 3);
             Text(b, 4, "gg");
             return b;
         },
         [](const Bytes& b) {
             ChatMessageMessage m;
             return m.Decode(b.data()) && std::string(m.text) == "gg";
         }},
        {"RaceStart", RaceStart,
         [] {
             RaceStartMessage m;
             m.recipient = 7;
             for (int k = 0; k < 3; ++k) {
                 // Ids and slots start from different values, so swapping the two arrays cannot go
                 // unnoticed.
                 m.gridIds[k] = 5 + k;
                 m.gridSlots[k] = k;
             }
             m.gridCount = 3;
             std::strcpy(m.track, "tracks\\harbour");
             m.laps = 3;
             m.raceNumber = 2;
             return Encode(m);
         },
         [] {
             Bytes b(788, 0);
             Int(b, 0, 7);
             for (int k = 0; k < 3; ++k) {
                 Int(b, 4 + 4 * static_cast<size_t>(k), 5 + k);
                 // Both arrays have room for 64 integers: ids fill 4 to 259 and slots 260 to 515,
                 // with the count right behind at 516. Entries past the count are expected to be
                 // zero.
                 Int(b, 260 + 4 * static_cast<size_t>(k), k);
             }
             Int(b, 516, 3);
             Text(b, 520, "tracks\\harbour");
             Int(b, 776, 3);
             // The four bytes at 780 are set by neither side of this case and must be zero, so the
             // race number lands at 784 and not directly after the laps.
             Int(b, 784, 2);
             return b;
         },
         [](const Bytes& b) {
             RaceStartMessage m;
             // The ids are 5, 6 and 7 in slots 0, 1 and 2, so looking up player 6 has to give slot
             // 1.
             return m.Decode(b.data()) && m.gridCount == 3 && m.SlotOf(6) == 1 && m.raceNumber == 2;
         }},
        {"PlayerStatus", PlayerStatus,
         [] {
             PlayerStatusMessage m;
             m.id = 4;
             m.state = PlayerStartingGrid;
             m.raceNumber = 9;
             return Encode(m);
         },
         [] {
             Bytes b(12, 0);
             Int(b, 0, 4);
             // PlayerStartingGrid is 3 on the wire.
             Int(b, 4, 3);
             Int(b, 8, 9);
             return b;
         },
         [](const Bytes& b) {
             PlayerStatusMessage m;
             return m.Decode(b.data()) && m.state == PlayerStartingGrid && m.raceNumber == 9;
         }},
        {"LapTime", LapTime,
         [] {
             LapTimeMessage m;
             m.id = 1;
             m.lapTime = 2940;
             return Encode(m);
         },
         [] {
             Bytes b(8, 0);
             Int(b, 0, 1);
             Int(b, 4, 2940);
             return b;
         },
         [](const Bytes& b) {
             LapTimeMessage m;
             return m.Decode(b.data()) && m.lapTime == 2940;
         }},
        {"HostNotice", HostNotice,
         [] {
             HostNoticeMessage m;
             m.id = 2;
             std::strcpy(m.text, "Waiting for players... 29 seconds");
             return Encode(m);
         },
         [] {
             Bytes b(136, 0);
             Int(b, 0, 2);
             // The text begins at 8, not directly after the id; bytes 4 to 7 are expected to be
             // zero. That leaves 128 bytes for the text.
             Text(b, 8, "Waiting for players... 29 seconds");
             return b;
         },
         [](const Bytes& b) {
             HostNoticeMessage m;
             return m.Decode(b.data()) && std::string(m.text) == "Waiting for players... 29 seconds";
         }},
        {"RaceSettings", RaceSettings,
         [] {
             RaceSettingsMessage m;
             std::strcpy(m.track, "tracks\\dunes");
             m.laps = 5;
             return Encode(m);
         },
         [] {
             Bytes b(264, 0);
             Text(b, 0, "tracks\\dunes");
             // The track field is 260 bytes here but 256 in RaceStart, where it runs from 520 to
             // 775, so the two layouts cannot share offsets.
             Int(b, 260, 5);
             return b;
         },
         [](const Bytes& b) {
             RaceSettingsMessage m;
             return m.Decode(b.data()) && m.laps == 5;
         }},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes encoded = c.encode();
        // The receiver finds message ends through this table, so a size that disagrees with the
        // encoder would shift every message after it.
        EXPECT_EQ(static_cast<int32_t>(encoded.size()), CNetworkTransmission::PayloadSize(c.type));
        EXPECT_EQ(encoded, c.fixture());
        // Decodes the handwritten bytes rather than the encoder's output, which keeps this check
        // independent of the one above.
        EXPECT_TRUE(c.decodesBack(c.fixture()));
    }
}

TEST(SessionMessages, PayloadSizesOfTheTypeTable)
{
    // Indexed by the type byte. Zero at 1 and 4 marks types that carry no payload and are not
    // accepted in a stream.
    const int32_t expected[] = {312, 0, 4, 784, 0, 524, 176, 8, 4, 260, 8, 516, 788, 12, 4, 8, 4, 136, 264};
    for (int type = 0; type < 256; ++type)
        EXPECT_EQ(CNetworkTransmission::PayloadSize(static_cast<uint8_t>(type)), type <= 18 ? expected[type] : 0)
            << "type " << type;
}

TEST(SessionMessages, PeerTextsAreCutInsideTheirFields)
{
    Bytes b(784, 'A');  // no terminator anywhere
    // Puts a real state over the filler, so that the texts are what this message tests.
    Int(b, 780, PlayerIdle);
    PlayerInfoMessage m;
    ASSERT_TRUE(m.Decode(b.data()));
    // Each text keeps its field size less one byte for the terminator: 256 gives 255, and 260
    // gives 259. Without the cut, strlen would run on into the next field.
    EXPECT_EQ(std::strlen(m.name), 255u);
    EXPECT_EQ(std::strlen(m.car), 259u);
    EXPECT_EQ(std::strlen(m.skin), 259u);

    Bytes chat(516, 'x');
    ChatMessageMessage c;
    ASSERT_TRUE(c.Decode(chat.data()));
    // 516 bytes less the 4 of the id leave 512 for the text, terminator included.
    EXPECT_EQ(std::strlen(c.text), 511u);
}

TEST(SessionMessages, RefusesValuesNoPeerOfThisGameSends)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct StateCase {
        const char* name;
        std::function<void(CarStateRecord&)> spoil;
    };
    const StateCase states[] = {
        {"nan position", [&](CarStateRecord& r) { r.position[1] = nan; }},
        {"infinite velocity", [&](CarStateRecord& r) { r.linearVelocity[2] = inf; }},
        {"nan wheel spin", [&](CarStateRecord& r) { r.wheels[3].spin = nan; }},
        {"gear byte 200", [](CarStateRecord& r) { r.gear = 200; }},
    };
    for (const StateCase& c : states) {
        CarStateMessage m;
        // Gives the record a valid rotation, so the spoiled field is the reason left for refusing
        // it.
        m.record.quaternion[0] = 1.0f;
        c.spoil(m.record);
        CarStateMessage back;
        // Encode lets the bad value through, so the refusal has to come from Decode, which is the
        // side that faces a peer's bytes.
        EXPECT_FALSE(back.Decode(Encode(m).data())) << c.name;
    }
    for (int32_t count : {-1, 65, 1 << 30}) {
        RaceStartMessage m;
        m.laps = 2;
        Bytes b = Encode(m);
        // Overwrites the count in the encoded bytes, as the encoder is not what is tested. 65 is
        // one more than the 64 entries of each grid array, and 1 << 30 times 4 bytes wraps to 0 in
        // 32 bits, which a check on the byte size could miss.
        Int(b, 516, count);
        EXPECT_FALSE(m.Decode(b.data())) << "grid count " << count;
    }
    for (int32_t state : {-1, 5, 99}) {
        PlayerStatusMessage s;
        Bytes b(12, 0);
        // The state sits at offset 4 and the other fields stay zero. The layout cases show 1 and 3
        // being accepted, so the refusal here depends on the value.
        Int(b, 4, state);
        EXPECT_FALSE(s.Decode(b.data())) << "state " << state;
    }
}

TEST(SessionMessages, JoinRoutineRoundTripsAndHidesTheWords)
{
    // Covers zero words, which must not encipher to themselves, ordinary challenge values, and
    // words with the top bit set, where a signed shift would go wrong.
    const uint32_t samples[][2] = {{0, 0}, {32767, 1}, {12345, 23456}, {0xFFFFFFFFu, 0x80000000u}};
    for (const auto& s : samples) {
        uint32_t w[2] = {s[0], s[1]};
        EncipherJoinWords(w);
        // Fails only if both words come out unchanged; one of them may stay the same by chance.
        EXPECT_FALSE(w[0] == s[0] && w[1] == s[1]);
        DecipherJoinWords(w);
        EXPECT_EQ(w[0], s[0]);
        EXPECT_EQ(w[1], s[1]);
    }
}

// A stream of mixed messages, with the packets it must parse into.
struct Stream {
    Bytes                 bytes;
    std::vector<uint8_t>  types;
    std::vector<Bytes>    payloads;
    void Add(uint8_t type, const Bytes& payload)
    {
        bytes.push_back(type);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        types.push_back(type);
        payloads.push_back(payload);
    }
};

// Mixes short and long payloads so that cuts fall in many kinds of places: 9, 785, 177, 5 and 517
// bytes with their type bytes, 1493 in all.
Stream MixedStream()
{
    Stream s;
    ChallengeMessage challenge;
    challenge.words[0] = 99;
    s.Add(Challenge, Encode(challenge));
    PlayerInfoMessage info;
    info.id = 1;
    std::strcpy(info.name, "Bo");
    s.Add(PlayerInfo, Encode(info));
    CarStateMessage state;
    state.record.position[2] = 42.0f;
    s.Add(CarState, Encode(state));
    IdMessage go;
    go.id = 1;
    s.Add(RaceGo, Encode(go));
    ChatMessageMessage chat;
    std::strcpy(chat.text, "hello");
    s.Add(ChatMessage, Encode(chat));
    return s;
}

// Takes the packets out in order and so leaves the transmission empty. The count is checked first,
// which also catches messages that were split in two or invented.
void ExpectParsed(CNetworkTransmission& t, const Stream& s)
{
    ASSERT_EQ(t.CompleteCount(), static_cast<int32_t>(s.types.size()));
    for (size_t k = 0; k < s.types.size(); ++k) {
        auto packet = t.TakeComplete();
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->type, s.types[k]);
        EXPECT_EQ(packet->payload, s.payloads[k]);
    }
    EXPECT_FALSE(t.TakeComplete());
}

TEST(MessageFraming, EverySplitOfAMixedStreamParsesTheSame)
{
    const Stream s = MixedStream();
    const int32_t n = static_cast<int32_t>(s.bytes.size());
    // Both ends are included, so an empty first receive and an empty second one are tried too. A
    // cut at 1 leaves a type byte alone, and a cut at 9 falls exactly between two messages.
    for (int32_t cut = 0; cut <= n; ++cut) {
        SCOPED_TRACE(cut);
        // A fresh parser for each cut, so no bytes left from one split can help or spoil the next.
        CNetworkTransmission t;
        t.Parse(s.bytes.data(), cut);
        t.Parse(s.bytes.data() + cut, n - cut);
        ExpectParsed(t, s);
    }
    CNetworkTransmission oneByOne;
    for (int32_t k = 0; k < n; ++k) {
        oneByOne.Parse(&s.bytes[static_cast<size_t>(k)], 1);
        // An unfinished message is a normal state and must not be mistaken for a broken stream.
        EXPECT_FALSE(oneByOne.IsBroken());
    }
    ExpectParsed(oneByOne, s);
}

TEST(MessageFraming, CarStateAcrossTwoReceivesCompletesOnTheSecond)
{
    CarStateMessage state;
    Bytes stream{CarState};
    const Bytes payload = Encode(state);
    stream.insert(stream.end(), payload.begin(), payload.end());
    CNetworkTransmission t;
    // The stream is 177 bytes, one for the type and 176 of payload. The first 100 must be kept
    // without yielding a packet, and the other 77 complete it.
    t.Parse(stream.data(), 100);
    EXPECT_EQ(t.CompleteCount(), 0);
    t.Parse(stream.data() + 100, 77);
    EXPECT_EQ(t.CompleteCount(), 1);
}

TEST(MessageFraming, TypesWithoutPayloadBreakTheStream)
{
    // 1 and 4 are the gaps inside the size table, 19 is the first type past its end and 255 the
    // largest byte.
    for (uint8_t type : {uint8_t{1}, uint8_t{4}, uint8_t{19}, uint8_t{255}}) {
        CNetworkTransmission t;
        IdMessage go;
        Bytes stream{RaceGo};
        const Bytes payload = Encode(go);
        stream.insert(stream.end(), payload.begin(), payload.end());
        stream.push_back(type);
        // A parser that took size 0 as a complete message would produce thousands of packets here
        // and not the single one expected.
        stream.insert(stream.end(), 4000, uint8_t{4});  // would be a packet per byte
        t.Parse(stream.data(), static_cast<int32_t>(stream.size()));
        // With no size there is no way to tell where the next message starts, so parsing has to
        // stop for good rather than skip ahead.
        EXPECT_TRUE(t.IsBroken()) << int{type};
        EXPECT_EQ(t.CompleteCount(), 1) << "the message before it still stands";
    }
}

TEST(MessageFraming, AFloodOfSmallMessagesIsCapped)
{
    Bytes stream;
    // Ten messages beyond the cap, each of 5 bytes, arrive in one receive with none taken out in
    // between.
    for (size_t k = 0; k < CNetworkTransmission::kMaxReceived + 10; ++k) {
        stream.push_back(RaceGo);
        stream.insert(stream.end(), 4, uint8_t{0});
    }
    CNetworkTransmission t;
    t.Parse(stream.data(), static_cast<int32_t>(stream.size()));
    EXPECT_TRUE(t.IsBroken());
    // The messages up to the cap are kept. The one that exceeds it marks the stream broken instead
    // of being dropped quietly, which would leave a gap nobody notices.
    EXPECT_EQ(t.CompleteCount(), static_cast<int32_t>(CNetworkTransmission::kMaxReceived));
}

TEST(MessageFraming, OutgoingQueueIsCappedAndTypesWithoutPayloadAreNotQueued)
{
    CNetworkTransmission t;
    const uint8_t payload[4] = {};
    // Queue is given no length and has to go by the type's size, so types without one are turned
    // away before anything is stored.
    EXPECT_FALSE(t.Queue(4, payload));
    EXPECT_FALSE(t.Queue(200, payload));
    EXPECT_EQ(t.OutgoingCount(), 0u);
    for (size_t k = 0; k < CNetworkTransmission::kMaxOutgoing; ++k)
        ASSERT_TRUE(t.Queue(RaceGo, payload));
    // Filling the queue exactly to its cap is still allowed, and the two refused types above have
    // not broken the connection either.
    EXPECT_FALSE(t.IsBroken());
    EXPECT_FALSE(t.Queue(RaceGo, payload));
    EXPECT_TRUE(t.IsBroken());
    // The message that overflowed was not added, so the queue cannot grow however often a caller
    // tries.
    EXPECT_EQ(t.OutgoingCount(), CNetworkTransmission::kMaxOutgoing);
}

}  // namespace
