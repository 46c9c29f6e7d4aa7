/*
 * Runs the options menu and its graphics, sound and game pages. The menu closes itself and queues
 * the chosen page, and the pages shown here return by queuing a fresh menu. They load their
 * sliders from the current options when built. Graphics and game options write back only on
 * Accept, so Back has nothing to undo; the sound page applies its volume while the slider moves
 * and therefore restores the old one on Back. Accept also saves the profiles.
 */
#include "game/app/frontend/OptionsScreens.h"

#include "game/app/DrivingGameApp.h"
#include "game/app/frontend/ControllerScreen.h"
#include "game/app/frontend/TitleScreen.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "platform/system/System.h"
#include "ui/ListWidgets.h"
#include "ui/UserInterface.h"

#include <string>

namespace {

// Null when the running application is not the driving game; callers test for it and go on
// without.
CDrivingGameApp* App() { return dynamic_cast<CDrivingGameApp*>(g_Application); }

// A layout that fails to load is only logged. The screen still opens, so its code must cope with
// missing widgets.
void LoadScreenLayout(CWidget& screen, const char* folder, const char* file)
{
    const std::string path = std::string(g_UserInterface.GetRoot()) + "\\ui\\" + folder + "\\" + file;
    if (!screen.LoadLayout(path.c_str()))
        sys::DebugOutput("UI: could not load %s\n", path.c_str());
    screen.SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
}

void SaveAllProfiles()
{
    // The options stay in memory either way; the next save tries again.
    if (!SaveProfiles())
        sys::DebugOutput("APP: could not save %s\n", kProfilesFileName);
}

// Every screen of the menu leaves the same way: closed, its successor queued without owner.
void Leave(CWidget& screen, CWidget* next)
{
    screen.Close(0);
    g_UserInterface.AddScreen(next, nullptr);
}

// Null if the id is missing or belongs to another kind of widget; SliderValue and SetLabel accept
// that null.
CScrollyBar* FindSlider(const CWidget& screen, uint32_t id)
{
    return dynamic_cast<CScrollyBar*>(screen.GetChildById(id));
}

CLabel* FindLabel(const CWidget& screen, uint32_t id) { return dynamic_cast<CLabel*>(screen.GetChildById(id)); }

void SetLabel(CLabel* label, const char* text)
{
    if (label)
        label->SetText(text);
}

int SliderValue(const CScrollyBar* slider, int fallback) { return slider ? slider->GetValue() : fallback; }

// Needs g_CurrentOptions to be set: the pointer is followed without a test, so a profile's options
// must be in place before one of these pages is built.
CGameOptions& Options() { return *g_CurrentOptions; }

}  // namespace

// Derives what the card can do from its pixel shader version and capability bits. Without the game
// application the default abilities are returned.
GraphicsAbilities CurrentGraphicsAbilities()
{
    GraphicsAbilities abilities;
    const CDrivingGameApp* app = App();
    if (!app)
        return abilities;
    const uint32_t ps = app->m_caps.pixelShaderVersion;
    // Asking for at least 2.1 means strictly above 2.0: a plain 2.0 card gets no shadow maps, and
    // so no motion blur either, but still passes the 1.1 test.
    const bool above20 = gfx::ShaderVersionAtLeast(ps, 2, 1);
    abilities.shadowMaps = above20 && app->m_advancedRendering;
    abilities.motionBlur =
        abilities.shadowMaps && (app->m_caps.primitiveMiscCaps & gfx::kMiscCapsMrtIndependentBitDepths) != 0;
    abilities.pixelShader11 = gfx::ShaderVersionAtLeast(ps, 1, 1);
    return abilities;
}

// --- The menu ---

COptionsScreen::COptionsScreen()
{
    LoadScreenLayout(*this, "options", "options.scr");
    FocusFirst();
    ShowAcceptBack();
}

// The closed check stops a second click from queuing another page after the first has closed the
// menu.
void COptionsScreen::OnCommand(int id)
{
    g_UserInterface.PlayUISound(Accept);
    if (IsClosed())
        return;
    switch (id) {
    case Graphics: Leave(*this, new CGraphicsOptionsScreen); break;
    case Controller: Leave(*this, new CControllerScreen); break;
    case Sound: Leave(*this, new CSoundScreen); break;
    case GameOptions: Leave(*this, new CGameOptionsScreen); break;
    default: break;
    }
}

void COptionsScreen::OnBack()
{
    CBaseScreen::OnBack();
    if (!IsClosed())
        Leave(*this, new CTitleScreen);
}

// --- Graphics ---

namespace {

// Slider id, its range's top, its value label's id.
struct GraphicsRow {
    uint32_t slider;
    int      maximum;
    uint32_t label;
};
// Row i must hold slider i + 1, because Slider and ValueLabel find their widgets by id - 1. On/off
// settings run from 0 to 1, particle detail from 0 to 2.
constexpr GraphicsRow kGraphicsRows[CGraphicsOptionsScreen::kSettings] = {
    {1, 1, 7}, {2, 1, 8}, {3, 1, 9}, {4, 1, 10}, {5, 1, 11}, {6, 2, 12}};

// Maps a slider id to its field, so the constructor's read and the write in OnAccept share one
// table. Both follow the pointer without a test; a new slider therefore needs a case here as well
// as a row above.
int32_t* GraphicsOption(CGameOptions& options, int sliderId)
{
    switch (sliderId) {
    case 1: return &options.m_shaderDetail;
    case 2: return &options.m_bloom;
    case 3: return &options.m_motionBlur;
    case 4: return &options.m_carReflections;
    case 5: return &options.m_videoScreens;
    case 6: return &options.m_particleDetail;
    default: return nullptr;
    }
}

constexpr const char* kNotApplicable = "Not Applicable";

const char* OnOff(int value) { return value != 0 ? "On" : "Off"; }

}  // namespace

// Sliders get their range before their value. The labels are refreshed after the loop because
// their text depends on the sliders, and one of them on two sliders.
CGraphicsOptionsScreen::CGraphicsOptionsScreen()
{
    LoadScreenLayout(*this, "graphics", "graphics.scr");
    CGameOptions& options = Options();
    for (int i = 0; i < kSettings; ++i) {
        const GraphicsRow& row = kGraphicsRows[i];
        m_sliders[i] = FindSlider(*this, row.slider);
        m_labels[i] = FindLabel(*this, row.label);
        if (!m_sliders[i])
            continue;
        m_sliders[i]->SetRange(0, row.maximum);
        m_sliders[i]->SetValue(*GraphicsOption(options, static_cast<int>(row.slider)));
        m_sliders[i]->SetBackgroundShown(true);
    }
    ShowAcceptBack();
    RefreshLabels();
    FocusFirst();
}

// Takes the layout's id, which starts at 1; ids out of range give null, as does a slider the
// layout lacks.
CScrollyBar* CGraphicsOptionsScreen::Slider(int id) const
{
    return id >= 1 && id <= kSettings ? m_sliders[id - 1] : nullptr;
}

CLabel* CGraphicsOptionsScreen::ValueLabel(int sliderId) const
{
    return sliderId >= 1 && sliderId <= kSettings ? m_labels[sliderId - 1] : nullptr;
}

// Builds the texts from the sliders' present positions, not from the saved options, so they follow
// changes that are not yet accepted.
void CGraphicsOptionsScreen::RefreshLabels()
{
    const GraphicsAbilities can = CurrentGraphicsAbilities();
    const int shader = SliderValue(Slider(1), 0);
    // "Not Applicable" only names what the card will not do: the value is still kept.
    SetLabel(ValueLabel(1), !can.shadowMaps ? kNotApplicable : shader != 0 ? "High" : "Low");
    // Motion blur also depends on the shader detail slider: moving that to 0 turns this label to
    // "Not Applicable" at once, while the blur slider keeps its value.
    SetLabel(ValueLabel(3), !can.motionBlur || shader != 1 ? kNotApplicable : OnOff(SliderValue(Slider(3), 0)));
    SetLabel(ValueLabel(2), !can.pixelShader11 ? kNotApplicable : OnOff(SliderValue(Slider(2), 0)));
    SetLabel(ValueLabel(4), !can.pixelShader11 ? kNotApplicable : OnOff(SliderValue(Slider(4), 0)));
    SetLabel(ValueLabel(5), OnOff(SliderValue(Slider(5), 0)));
    static constexpr const char* kDetail[] = {"Low", "Medium", "High"};
    // A missing slider reads as 2, "High", and the index is clamped to 0 to 2 to stay inside the
    // table.
    const int particles = SliderValue(Slider(6), 2);
    SetLabel(ValueLabel(6), kDetail[particles < 0 ? 0 : particles > 2 ? 2 : particles]);
}

void CGraphicsOptionsScreen::OnValueChanged(int, int, int) { RefreshLabels(); }

// The options are written first, then saved, and the shadow settings are applied last so that they
// come after the new values. A missing slider leaves its option as it was.
void CGraphicsOptionsScreen::OnAccept()
{
    if (IsClosed())
        return;
    CBaseScreen::OnAccept();
    CGameOptions& options = Options();
    for (int id = 1; id <= kSettings; ++id)
        if (const CScrollyBar* slider = Slider(id))
            *GraphicsOption(options, id) = slider->GetValue();
    SaveAllProfiles();
    if (CDrivingGameApp* app = App())
        app->ApplyShadowSettings();
    Leave(*this, new COptionsScreen);
}

// The sliders' values are simply dropped, since the options are not touched before Accept.
void CGraphicsOptionsScreen::OnBack()
{
    if (IsClosed())
        return;
    CBaseScreen::OnBack();
    Leave(*this, new COptionsScreen);
}

// --- Sound ---

CSoundScreen::CSoundScreen()
{
    LoadScreenLayout(*this, "sound", "sound.scr");
    const CDrivingGameApp* app = App();
    // The volume at opening is kept for Back. It comes from the application if there is one, else
    // from the options.
    m_savedVolume = app ? app->m_musicVolume : Options().m_musicVolume;
    m_volume = FindSlider(*this, 1);
    m_volumeLabel = FindLabel(*this, 3);
    if (m_volume) {
        m_volume->SetRange(0, 100);
        m_volume->SetValue(m_savedVolume);
        m_volume->SetBackgroundShown(true);
    }
    if (m_volumeLabel)
        m_volumeLabel->SetTextFormat("%i", m_savedVolume);
    ShowAcceptBack();
    FocusFirst();
}

// Only slider 1 carries the volume. Without the application the value goes straight into the
// options.
void CSoundScreen::OnValueChanged(int id, int newValue, int)
{
    if (id != 1)
        return;
    if (m_volumeLabel)
        m_volumeLabel->SetTextFormat("%i", newValue);
    // Heard at once while sliding; Back puts the old volume back.
    if (CDrivingGameApp* app = App())
        app->SetMusicVolume(newValue);
    else
        Options().m_musicVolume = newValue;
}

// The slider is not read here, because each move has already passed its value on; only the save
// remains.
void CSoundScreen::OnAccept()
{
    if (IsClosed())
        return;
    CBaseScreen::OnAccept();
    SaveAllProfiles();
    Leave(*this, new COptionsScreen);
}

// Undoes the moves made while sliding by setting the volume found at opening, through the same
// route that OnValueChanged used.
void CSoundScreen::OnBack()
{
    if (IsClosed())
        return;
    CBaseScreen::OnBack();
    Close(0);
    if (CDrivingGameApp* app = App())
        app->SetMusicVolume(m_savedVolume);
    else
        Options().m_musicVolume = m_savedVolume;
    g_UserInterface.AddScreen(new COptionsScreen, nullptr);
}

// --- Game options ---

CGameOptionsScreen::CGameOptionsScreen()
{
    LoadScreenLayout(*this, "gameoptions", "gameoptions.scr");
    const CGameOptions& options = Options();
    m_units = FindSlider(*this, 1);
    m_lapTimeEntry = FindSlider(*this, 2);
    m_unitsLabel = FindLabel(*this, 3);
    m_entryLabel = FindLabel(*this, 4);
    if (m_units) {
        // Only 0 and 1 are real units. The extra positions -1 and 2 let an arrow pressed at either
        // end still report a change, which OnValueChanged turns into the other unit.
        m_units->SetRange(-1, 2);
        m_units->SetValue(options.m_units);
        m_units->SetBackgroundShown(true);
    }
    if (m_lapTimeEntry) {
        m_lapTimeEntry->SetRange(0, 1);
        m_lapTimeEntry->SetValue(options.m_lapTimeEntry);
        m_lapTimeEntry->SetBackgroundShown(true);
    }
    RefreshLabels();
    ShowAcceptBack();
    FocusFirst();
}

// A missing slider reads as 1, which shows "Metric" and "Yes".
void CGameOptionsScreen::RefreshLabels()
{
    SetLabel(m_unitsLabel, SliderValue(m_units, 1) == 1 ? "Metric" : "Imperial");
    SetLabel(m_entryLabel, SliderValue(m_lapTimeEntry, 1) != 0 ? "Yes" : "No");
}

void CGameOptionsScreen::OnValueChanged(int id, int newValue, int)
{
    // Either arrow of the units slider toggles between the two units.
    if (id == 1 && m_units) {
        // From 0 the lower arrow gives -1, which becomes 1; from 1 the upper arrow gives 2, which
        // becomes 0. The labels read the slider, so they are refreshed after this correction.
        if (newValue == -1)
            m_units->SetValue(1);
        else if (newValue == 2)
            m_units->SetValue(0);
    }
    RefreshLabels();
}

void CGameOptionsScreen::OnAccept()
{
    if (IsClosed())
        return;
    CBaseScreen::OnAccept();
    CGameOptions& options = Options();
    // The present option serves as the fallback, so a slider missing from the layout does not
    // change it.
    options.m_units = SliderValue(m_units, options.m_units);
    options.m_lapTimeEntry = SliderValue(m_lapTimeEntry, options.m_lapTimeEntry);
    SaveAllProfiles();
    Leave(*this, new COptionsScreen);
}

void CGameOptionsScreen::OnBack()
{
    if (IsClosed())
        return;
    CBaseScreen::OnBack();
    Leave(*this, new COptionsScreen);
}
