#pragma once
// The session's wire format: typed messages of fixed payload size on a TCP stream, little-endian,
// texts as zero-terminated strings in fixed fields. Each payload has an Encode into exactly its
// size and a Decode that refuses what a peer of this game never sends.

#include <cstddef>
#include <cstdint>

#include "game/vehicles/CarStateRecord.h"

enum ENetMessageType : uint8_t {
    JoinRequest  = 0,
    AssignId     = 2,
    PlayerInfo   = 3,
    CarChoice    = 5,
    CarState     = 6,
    ReservedPair = 7,  // never sent
    PlayerLeft   = 8,
    JoinRejected = 9,
    Challenge    = 10,
    ChatMessage  = 11,
    RaceStart    = 12,
    PlayerStatus = 13,
    RaceGo       = 14,
    LapTime      = 15,
    TooLate      = 16,
    HostNotice   = 17,
    RaceSettings = 18,
};

enum EPlayerState : int32_t { PlayerIdle = 0, PlayerReadyToRace = 1, PlayerLoading = 2, PlayerStartingGrid = 3, PlayerRacing = 4 };

inline constexpr int32_t kProtocolVersion    = 3;
inline constexpr int32_t kProtocolMinor      = 0;
inline constexpr int32_t kJoinRequestWord    = 4;
inline constexpr int32_t kMaxSessionPlayers  = 8;  // connections, pending ones included
inline constexpr int32_t kRaceStartGridSize  = 64;
inline constexpr int32_t kLargestPayload     = 788;

inline constexpr const char* kVersionRejectFormat = "You need version %i.%i to connect.";
inline constexpr const char* kWrongPasswordText   = "You supplied the wrong password.";
inline constexpr const char* kBadDataText         = "You supplied bad data.";

// The payload size of a type; 0 for every type that has none.
int32_t MessagePayloadSize(uint8_t type);
bool    IsValidPlayerState(int32_t state);

// Copies text into a field of size bytes, cut and always terminated; the rest of the field zero.
void SetTextField(char* field, size_t size, const char* text);

struct JoinRequestMessage {
    int32_t  version = kProtocolVersion;
    int32_t  word4 = kJoinRequestWord;
    uint32_t buildWord1 = 0;
    uint32_t buildWord2 = 0;
    char     password[256] = {};
    uint32_t challenge[2] = {};  // enciphered
    static constexpr int32_t kSize = 312;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in);
};

struct AssignIdMessage {
    int32_t id = -1;
    static constexpr int32_t kSize = 4;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in);
};

struct PlayerInfoMessage {
    int32_t id = -1;
    char    name[256] = {};
    char    car[260] = {};
    char    skin[260] = {};
    int32_t state = PlayerIdle;
    static constexpr int32_t kSize = 784;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in);  // false for a state outside EPlayerState
};

struct CarChoiceMessage {
    int32_t id = -1;
    char    car[260] = {};
    char    skin[260] = {};
    static constexpr int32_t kSize = 524;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in);
};

struct CarStateMessage {
    int32_t        id = -1;
    int32_t        raceNumber = 0;
    CarStateRecord record{};
    static constexpr int32_t kSize = 176;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in);  // false when a value is not finite or the gear past any car's
};

struct PlayerLeftMessage {
    int32_t id = -1;
    static constexpr int32_t kSize = 4;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in);
};

struct JoinRejectedMessage {
    int32_t marker = -1;
    char    reason[256] = {};
    static constexpr int32_t kSize = 260;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in);
};

struct ChallengeMessage {
    int32_t words[2] = {};
    static constexpr int32_t kSize = 8;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in);
};

struct ChatMessageMessage {
    int32_t id = -1;
    char    text[512] = {};
    static constexpr int32_t kSize = 516;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in);
};

struct RaceStartMessage {
    int32_t recipient = -1;
    int32_t gridIds[kRaceStartGridSize] = {};
    int32_t gridSlots[kRaceStartGridSize] = {};
    int32_t gridCount = 0;
    char    track[256] = {};
    int32_t laps = 0;
    int32_t zero = 0;
    int32_t raceNumber = 0;
    static constexpr int32_t kSize = 788;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in);  // false for a grid count outside 0..64 or laps below 1
    // The grid slot of a player, -1 when it is not on the grid.
    int32_t SlotOf(int32_t playerId) const;
    bool    Remove(int32_t playerId);  // its first entry and slot, the gap closed
};

struct PlayerStatusMessage {
    int32_t id = -1;
    int32_t state = PlayerIdle;
    int32_t raceNumber = 0;
    static constexpr int32_t kSize = 12;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in);  // false for a state outside EPlayerState
};

struct IdMessage {  // RaceGo and TooLate: the recipient's id
    int32_t id = -1;
    static constexpr int32_t kSize = 4;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in);
};

struct LapTimeMessage {
    int32_t id = -1;
    int32_t lapTime = 0;  // steps, plain
    static constexpr int32_t kSize = 8;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in);  // false for a negative time
};

struct HostNoticeMessage {
    int32_t id = -1;
    int32_t zero = 0;
    char    text[128] = {};
    static constexpr int32_t kSize = 136;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in);
};

struct RaceSettingsMessage {
    char    track[260] = {};
    int32_t laps = 0;
    static constexpr int32_t kSize = 264;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in);  // false for laps below 1
};

// The join routine: a 64-bit block of the two challenge words under the build's key, round
// constant and 31 rounds; the host runs it backwards.
void EncipherJoinWords(uint32_t words[2]);
void DecipherJoinWords(uint32_t words[2]);
uint32_t BuildWord1();
uint32_t BuildWord2();
