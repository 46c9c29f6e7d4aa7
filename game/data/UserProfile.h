#pragma once
// One player of the machine: a name, the options with the controller bindings, a career and the
// saved tuning setups of all the player's cars.

#include "engine/core/Array.h"
#include "game/data/CarParams.h"
#include "game/data/Career.h"
#include "game/data/GameOptions.h"

#include <cstdint>

class CSaveWriter;
class CSaveReader;

class CUserProfile {
public:
    static constexpr int32_t kVersion = 1;

    CUserProfile();
    CUserProfile(const CUserProfile&) = delete;
    CUserProfile& operator=(const CUserProfile&) = delete;
    virtual ~CUserProfile();

    bool Save(CSaveWriter& out) const;  // always true
    // The profile record. A record cut short in its setup list keeps the setups read before the
    // cut; a setup of an unknown version is skipped and the ones after it still load.
    bool Load(CSaveReader& in);
    bool Load(CSaveReader& in, const CArray<CCarDefinition*>& catalogue);

    char               m_name[256];
    CGameOptions       m_options;
    CCareer            m_career;
    CArray<CCarParams> m_setups;
};
