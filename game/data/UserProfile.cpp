#include "game/data/UserProfile.h"

#include "game/data/Catalogue.h"
#include "game/data/SaveStream.h"

CUserProfile::CUserProfile() { CopyTextField(m_name, sizeof(m_name), "Default"); }

CUserProfile::~CUserProfile() { m_setups.RemoveAll(); }

bool CUserProfile::Save(CSaveWriter& out) const
{
    out.WriteInt32(kVersion);
    out.WriteText(m_name, sizeof(m_name));
    m_options.Write(out);
    m_career.Save(out);
    out.WriteInt32(m_setups.GetSize());
    for (const CCarParams& setup : m_setups)
        setup.WriteSetup(out);
    return true;
}

bool CUserProfile::Load(CSaveReader& in) { return Load(in, g_CarDefinitions); }

bool CUserProfile::Load(CSaveReader& in, const CArray<CCarDefinition*>& catalogue)
{
    int32_t version = 0;
    if (!in.ReadInt32(version) || version != kVersion)
        return false;
    char name[256];
    if (!in.ReadText(name, sizeof(name)))
        return false;
    if (!m_options.Read(in))
        return false;
    if (!m_career.Load(in, catalogue))
        return false;
    CopyTextField(m_name, sizeof(m_name), name);
    m_setups.RemoveAll();

    int32_t count = 0;
    if (!in.ReadInt32(count))
        return true;  // an older record without setups
    for (int32_t i = 0; i < count; ++i) {
        if (in.GetRemaining() < CCarParams::kSetupSize) {
            // The file ends inside the list: what is left is no record of anything.
            in.Skip(in.GetRemaining());
            break;
        }
        size_t start = in.GetPosition();
        CCarParams setup;
        if (setup.ReadSetup(in)) {
            m_setups.Add(setup);
        } else {
            // A setup of another version: records are all the same size, so step over this one
            // and keep the rest of the list and every profile after this one readable.
            in.Skip(CCarParams::kSetupSize - (in.GetPosition() - start));
        }
    }
    return true;
}
