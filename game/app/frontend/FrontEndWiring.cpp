#include "game/app/frontend/FrontEndWiring.h"

#include "engine/render/3DMesh.h"
#include "engine/render/MeshDevice.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "game/app/frontend/CarSelectScreen.h"
#include "game/app/frontend/FrontEnd.h"
#include "game/app/frontend/Garage.h"
#include "game/app/frontend/LapRecordsScreen.h"
#include "game/app/frontend/PreviewWidgets.h"
#include "game/app/frontend/RaceFrontEnd.h"
#include "game/app/frontend/RaceScreens.h"
#include "game/app/frontend/RepairsScreen.h"
#include "game/app/frontend/SeriesSelectScreen.h"
#include "game/app/frontend/TrackSelectScreen.h"
#include "game/app/frontend/TuningScreens.h"
#include "game/app/frontend/UpgradesScreen.h"
#include "game/app/net/MultiplayerClientGame.h"
#include "game/app/net/MultiplayerScreens.h"
#include "game/data/Career.h"
#include "game/app/GameState.h"
#include "ui/UserInterface.h"

#include <memory>

namespace {

// The meshes keep their texture source to give their textures back when released: it outlives
// every trophy.
CMeshTextureManagerSource s_trophyTextures(&g_TextureManager);
CMeshShaderManagerSource  s_trophyEffects(&g_ShaderManager);

// The rewards' trophy: the widget keeps the mesh it turns.
class CTrophyPreview : public CMeshWidget {
public:
    bool LoadMesh(const char* path)
    {
        auto mesh = std::make_unique<C3DMesh>();
        if (!mesh->Load(path, &s_trophyTextures, &s_trophyEffects) || mesh->GetSubsetCount() == 0)
            return false;
        m_owned = std::move(mesh);
        SetMesh(m_owned.get());
        return true;
    }

private:
    std::unique_ptr<C3DMesh> m_owned;
};

CWidget* NewTrophyPreview(const char* meshPath, float lookX, float lookY, float lookZ)
{
    CMeshWidget::SetDevice(CTexture::GetDevice());
    auto preview = std::make_unique<CTrophyPreview>();
    if (!meshPath || !preview->LoadMesh(meshPath))
        return nullptr;  // the rewards fall back to their picture
    preview->SetLookAt(lookX, lookY, lookZ);
    return preview.release();
}

CWidget* NewSeriesCarSelect(const SeriesCarFilter& filter, bool dealer, CWidget* next, CWidget* back)
{
    // The garage lists the cars owned, the dealer all of them; both only those the series admits.
    auto* screen = new CCarSelectScreen(&filter, !dealer, true);
    screen->SetMode(dealer ? CCarSelectScreen::Dealer : CCarSelectScreen::Select);
    screen->SetFollowUpScreens(next, back);
    return screen;
}

CWidget* NewSessionCarSelect(bool backAllowed)
{
    auto* screen = new CCarSelectScreen(nullptr, false, false);
    screen->SetMultiplayerMode(true, backAllowed);
    return screen;
}

CWidget* NewGarageCarPreview()
{
    CCarWidget::SetDevice(CTexture::GetDevice());
    PreparePreviewRendering();  // the workshop opens from the hub or the race, whose states differ
    auto* preview = new CCarWidget;
    preview->SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    return preview;
}

void ShowGarageCar(CWidget* widget, const CCareerCar* car, float rideDrop)
{
    auto* preview = dynamic_cast<CCarWidget*>(widget);
    if (!preview)
        return;
    if (!car || !car->m_definition) {
        preview->SetCar(nullptr, 0);
        return;
    }
    if (preview->GetCar() != car->m_definition || preview->GetSkin() != car->m_skin)
        preview->SetCar(car->m_definition, car->m_skin);
    if (!car->m_deformation.IsEmpty())
        preview->SetDamage(&car->m_deformation[0].x, car->m_deformation.GetSize());
    preview->bodyOffset = -rideDrop;  // as the hub shows it
}

void ClearGarageCarDeformation(CWidget* widget)
{
    // The weights of a straight body are (1, 0, 0): all of the car mesh, none of the damage
    // model. Zeros would weigh the body down to nothing.
    if (auto* preview = dynamic_cast<CCarWidget*>(widget))
        preview->SetDamageBlend(0.0f);
}

bool InSession() { return g_IsHosting || g_IsNetworkClient; }

}  // namespace

void InstallFrontEndWiring()
{
    g_SeriesCarSelectFactory = NewSeriesCarSelect;
    g_TuningScreenFactory = []() -> CWidget* { return new CTuningScreen; };
    g_LapTimeEntryFactory = []() -> CWidget* { return new CLapTimeNameEntryScreen; };
    g_LobbyScreenFactory = CreateSessionLobbyScreen;
    g_TrophyPreviewFactory = NewTrophyPreview;

    g_GarageCarPreview.create = NewGarageCarPreview;
    g_GarageCarPreview.show = ShowGarageCar;
    g_GarageCarPreview.clearDeformation = ClearGarageCarDeformation;
    g_TuningScreenHooks.showPreRaceScreen = [] {
        if (g_PreRaceScreen)
            g_PreRaceScreen->SetVisible(true);
    };
    g_LapTimeEntryHooks.inSession = InSession;
    g_LapTimeEntryHooks.openLobby = [] { g_UserInterface.AddScreen(CreateSessionLobbyScreen(), nullptr); };
    g_LapTimeEntryHooks.openSeriesRewards = [] {
        g_UserInterface.AddScreen(new CRaceRewardsScreen(CRaceRewardsScreen::SeriesEvent), nullptr);
    };

    g_CreateSessionCarSelection = NewSessionCarSelect;
    g_QueueSessionCarChoice = [](const char* carFolder, const char* skinName) {
        g_MultiplayerClientGame.QueueCarChoice(carFolder, skinName);
    };
}
