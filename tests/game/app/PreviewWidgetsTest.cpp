// The 3D previews on a hidden device with a shipped car: what SetCar loads and lets go, the
// damage stream's values, the declaration the car previews share, a device reset, and that the
// car, its floor and the trophy reach the picture over the interface behind them.
#include "game/app/frontend/PreviewWidgets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/3DMesh.h"
#include "engine/render/MeshDevice.h"
#include "engine/render/RenderToTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/TextureManager.h"
#include "game/app/frontend/CarSelectScreen.h"
#include "game/app/frontend/HubScreen.h"
#include "game/data/CarDefinition.h"
#include "game/data/Career.h"
#include "game/data/Catalogue.h"
#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"
#include "tests/game/data/Fixtures.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/BasicWidgets.h"

namespace {

// Gives each test a hidden device, the shaders and one car definition, and checks afterwards that
// the previews returned their textures.
class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_ui = std::make_unique<uitest::CUiDevice>(1280, 800);
        // Skipping leaves SetUp at once, but TearDown still runs, so that has to cope with a
        // device that never came up.
        if (!m_ui->Ready())
            GTEST_SKIP() << "no hidden device";
        // Counted before any shader, car or preview is loaded: whatever is above this number at
        // the end was taken by the test.
        m_texturesBefore = g_TextureManager.GetCount();
        g_ShaderManager.LoadFolder("data\\shaders");
        CRenderToTexture::SetDevice(m_ui->Device());  // as the renderer hands it out at start-up
        // The previews take their device from a class-wide pointer, so it is set before any widget
        // is made and cleared before the device goes.
        CCarWidget::SetDevice(m_ui->Device());
        CMeshWidget::SetDevice(m_ui->Device());
        // This reads the definition only. The mesh comes with the first SetCar, as the first test
        // asserts.
        ASSERT_TRUE(m_car.Load("data\\cars\\Corsair"));
    }
    void TearDown() override
    {
        // The screens go first, because their previews hold textures until they are deleted.
        CloseScreens();
        // Every texture a preview took is given back: none outlives the device it was made on.
        if (m_ui && m_ui->Ready()) {
            // New textures are appended, so those from the old count onwards are the ones left
            // over. Each is named with its reference count to help find the holder.
            for (int i = m_texturesBefore; i < g_TextureManager.GetCount(); ++i)
                ADD_FAILURE() << "still held: " << g_TextureManager.GetAt(i)->GetPath() << " x"
                              << g_TextureManager.GetAt(i)->GetRefCount();
        }
        CCarWidget::SetDevice(nullptr);
        CMeshWidget::SetDevice(nullptr);
        CRenderToTexture::SetDevice(nullptr);
        // Shaders belong to the device and are released while it still exists.
        g_ShaderManager.RemoveAll();
        m_ui.reset();
    }

    // A backdrop screen with the widget over it, drawn as the frame draws the interface.
    // One frame of whatever the interface shows, kept as a picture when asked for.
    std::vector<uint8_t> DrawFrame(const std::string& name)
    {
        std::vector<uint8_t> bgra;
        EXPECT_TRUE(m_ui->Draw(bgra));
        // Pictures are written only when the variable names a folder, so an ordinary run leaves no
        // files.
        if (const char* folder = std::getenv("VELKARO_TEST_IMAGES"))
            uitest::SavePng(std::string(folder) + "/" + name + ".png", bgra, m_ui->Width(), m_ui->Height());
        return bgra;
    }

    // Takes over the preview: it becomes a child of a new screen and is deleted with it, so
    // callers pass a heap object and must not use it after CloseScreens. The suffix keeps two
    // pictures of one test from overwriting each other.
    std::vector<uint8_t> DrawOver(CWidget* preview, const char* suffix = "")
    {
        auto* screen = new CWidget;
        screen->SetRect(0, 0, 1280, 800);
        auto* backdrop = new CPicture;
        backdrop->SetImage("ui\\common\\backdrop.jpg", true);
        // The backdrop is added first so that it is drawn behind the preview.
        screen->AddChild(backdrop);
        screen->AddChild(preview);
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        std::vector<uint8_t> bgra;
        EXPECT_TRUE(m_ui->Draw(bgra));
        if (const char* folder = std::getenv("VELKARO_TEST_IMAGES"))
            uitest::SavePng(std::string(folder) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                suffix + ".png",
                            bgra, m_ui->Width(), m_ui->Height());
        return bgra;
    }

    // Closes what DrawOver showed; the interface keeps its fonts and data root.
    void CloseScreens()
    {
        // Close only asks; the update that follows removes the screen and brings up the one below.
        // Both are needed in each round or the loop would not end.
        while (CWidget* top = g_UserInterface.GetTopScreen()) {
            top->Close(0);
            g_UserInterface.Update(0.0f);
        }
    }

    // Mean difference per channel of two pictures over a block, in the virtual space's coordinates.
    double Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int vx0, int vy0, int vx1,
                      int vy1) const
    {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // The corners are given in the interface's virtual space and turned into pixels, so the
        // same block works at another window size.
        m_ui->ToScreen(static_cast<float>(vx0), static_cast<float>(vy0), x0, y0);
        m_ui->ToScreen(static_cast<float>(vx1), static_cast<float>(vy1), x1, y1);
        double sum = 0.0;
        int    n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Four bytes a pixel, of which the first three are compared and alpha is left
                    // out. In a picture 1280 wide, x 10, y 2 and channel 1 are at (2 x 1280 + 10)
                    // x 4 + 1 = 10281.
                    const size_t at = (static_cast<size_t>(y) * m_ui->Width() + static_cast<size_t>(x)) * 4 + c;
                    sum += std::abs(static_cast<int>(a[at]) - static_cast<int>(b[at]));
                    ++n;
                }
        // A block without pixels counts as no difference instead of dividing by zero.
        return n ? sum / n : 0.0;
    }

    std::unique_ptr<uitest::CUiDevice> m_ui;
    CCarDefinition                     m_car;
    int                                m_texturesBefore = 0;
};

// Setting a car loads its mesh, skins and damage stream, and setting none gives all of them back.
TEST_F(PreviewTest, SetCarLoadsTheCarOnItsFloorAndLetsItGoAgain)
{
    ASSERT_FALSE(m_car.m_meshLoaded);
    CCarWidget widget;
    widget.SetCar(&m_car, 1);
    ASSERT_TRUE(widget.HasCarMesh());
    EXPECT_TRUE(m_car.m_meshLoaded);
    EXPECT_GE(m_car.m_skins.GetSize(), 3) << "stock and the two paint folders";
    EXPECT_GT(widget.GetCarLift(), 0.0f) << "the mesh reaches below 0 with its wheels";
    ASSERT_GT(widget.GetDamageVertexCount(), 0);
    // One weight for each damage vertex, and (1, 0, 0, 0) is the undamaged car.
    ASSERT_EQ(widget.GetDamageStream().size(), static_cast<size_t>(widget.GetDamageVertexCount()));
    for (const DamageWeight& w : widget.GetDamageStream())
        ASSERT_TRUE(w.x == 1.0f && w.y == 0.0f && w.z == 0.0f && w.w == 0.0f);

    widget.SetCar(nullptr, 0);
    EXPECT_FALSE(widget.HasCarMesh());
    EXPECT_EQ(widget.GetCar(), nullptr);
    EXPECT_FALSE(m_car.m_meshLoaded) << "what the widget loaded it unloads";
    EXPECT_EQ(m_car.m_skins.GetSize(), 0);
    EXPECT_FALSE(widget.HasDamageStream());
}

TEST_F(PreviewTest, ACarLoadedByTheRaceKeepsItsMeshFactsWhenThePreviewLetsGo)
{
    {
        // The inner block ends the first widget's life before the last check.
        CCarWidget first;
        first.SetCar(&m_car, 0);
        CCarWidget second;
        second.SetCar(&m_car, 0);  // the facts are there already: not this widget's to drop
        second.SetCar(nullptr, 0);
        EXPECT_TRUE(m_car.m_meshLoaded);
        EXPECT_GT(m_car.m_skins.GetSize(), 0);
    }
    // The first widget loaded the car, and its destruction at the end of the block unloads it
    // without a SetCar(nullptr).
    EXPECT_FALSE(m_car.m_meshLoaded);
}

// The preview that loaded the car goes first, the other still shows it: the hub's preview
// closing under a screen that took the same car.
TEST_F(PreviewTest, TheFirstPreviewGoingLeavesTheCarToTheOneStillShowingIt)
{
    // Both widgets are on the heap because the order of their deletion is what is tested.
    auto* loader = new CCarWidget;
    loader->SetCar(&m_car, 0);
    auto* widget = new CCarWidget;
    widget->SetRect(0, 0, 1280, 800);
    widget->SetCar(&m_car, 0);
    widget->angle = 1.57f;
    // Counted while both show the car, to prove that deleting the loader does not empty the parts
    // the other still draws.
    const int parts = m_car.m_parts.GetSize();
    ASSERT_GT(parts, 0);
    delete loader;
    EXPECT_TRUE(m_car.m_meshLoaded);
    EXPECT_EQ(m_car.m_parts.GetSize(), parts);
    const std::vector<uint8_t> shown = DrawOver(widget);
    // Deletes the screen and with it the remaining preview, the last user of the car.
    CloseScreens();
    EXPECT_FALSE(m_car.m_meshLoaded) << "the last preview lets go";

    auto* empty = new CCarWidget;
    empty->SetRect(0, 0, 1280, 800);
    const std::vector<uint8_t> none = DrawOver(empty, "-empty");
    EXPECT_GT(Difference(shown, none, 560, 330, 720, 420), 20.0) << "the car is drawn";
}

TEST_F(PreviewTest, DamageBlendAndDeformationFillTheDamageStream)
{
    CCarWidget widget;
    widget.SetCar(&m_car, 0);
    const int count = widget.GetDamageVertexCount();
    // Enough vertices for the two given below to leave others unchanged.
    ASSERT_GT(count, 4);
    widget.SetDamageBlend(1.0f);
    for (const DamageWeight& w : widget.GetDamageStream())
        ASSERT_TRUE(w.x == 0.0f && w.y == 1.0f && w.z == 1.0f && w.w == 0.0f) << "the full damage model";
    widget.SetDamageBlend(0.0f);
    EXPECT_EQ(widget.GetDamageStream()[0].x, 1.0f);
    EXPECT_EQ(widget.GetDamageStream()[0].y, 0.0f);

    // Three numbers for each vertex: the first gets 0.2, 0.8, 0.5 and the second 0.6, 0.4, 0.1, so
    // s[1].z is the last of the six.
    const float offsets[] = {0.2f, 0.8f, 0.5f, 0.6f, 0.4f, 0.1f};
    widget.SetDamage(offsets, 2);
    const auto& s = widget.GetDamageStream();
    EXPECT_EQ(s[0].x, 0.2f);
    EXPECT_EQ(s[0].y, 0.8f);
    EXPECT_EQ(s[0].z, 0.5f);
    EXPECT_EQ(s[1].z, 0.1f);
    EXPECT_EQ(s[2].x, 1.0f) << "only the vertices given";
    // More offsets than vertices stop at the last vertex.
    std::vector<float> many(static_cast<size_t>(count + 10) * 3, 0.5f);
    // Asks for ten vertices more than there are. The stream keeps its size, and its last entry
    // shows that filling went right up to the end.
    widget.SetDamage(many.data(), count + 10);
    EXPECT_EQ(widget.GetDamageStream().size(), static_cast<size_t>(count));
    EXPECT_EQ(widget.GetDamageStream().back().x, 0.5f);
}

// The vertex declaration is counted by the widgets alive, not by the cars shown, and goes with the
// last of them.
TEST_F(PreviewTest, TwoPreviewsShareOneDeclarationUntilTheSecondGoes)
{
    // Counts are compared with this one, not with zero.
    const int before = CCarWidget::SharedDeclarationUsers();
    // Held by pointer so that each can be destroyed at a chosen moment.
    auto first = std::make_unique<CCarWidget>();
    auto second = std::make_unique<CCarWidget>();
    EXPECT_EQ(CCarWidget::SharedDeclarationUsers(), before + 2);
    first->SetCar(&m_car, 0);
    second->SetCar(&m_car, 0);
    std::vector<uint8_t> ignored;
    first->DrawSelf(0, 0);
    second->DrawSelf(0, 0);
    gfx::VertexDeclaration* shared = CCarWidget::SharedDeclaration();
    ASSERT_NE(shared, nullptr) << "the body draws with the damage streams";
    first.reset();
    // The same pointer as before: the survivor keeps the declaration instead of building another.
    EXPECT_EQ(CCarWidget::SharedDeclaration(), shared);
    second.reset();
    EXPECT_EQ(CCarWidget::SharedDeclarationUsers(), before);
    EXPECT_EQ(CCarWidget::SharedDeclaration(), nullptr);
}

TEST_F(PreviewTest, AfterADeviceResetTheShadowAndDamageResourcesAreBackWithTheDeformation)
{
    CCarWidget widget;
    widget.SetCar(&m_car, 0);
    const float offsets[] = {0.3f, 0.7f, 0.2f};
    widget.SetDamage(offsets, 1);
    ASSERT_TRUE(widget.HasShadowTextures());
    // Lost comes before reset, as on a real device: resources must be released before it can be
    // reset, and are made again afterwards.
    widget.OnDeviceLost();
    EXPECT_FALSE(widget.HasShadowTextures());
    EXPECT_FALSE(widget.HasDamageStream());
    widget.OnDeviceReset();
    EXPECT_TRUE(widget.HasShadowTextures());
    ASSERT_TRUE(widget.HasDamageStream());
    // SetDamage is not called again, so the widget must have kept the offsets itself while the
    // stream was gone.
    EXPECT_EQ(widget.GetDamageStream()[0].y, 0.7f) << "a reset does not straighten the car";
}

TEST_F(PreviewTest, TheCarAndItsFloorAreDrawnOverTheBackdropAndAnEmptyPreviewDrawsNothing)
{
    auto* empty = new CCarWidget;
    empty->SetRect(0, 0, 1280, 800);
    const std::vector<uint8_t> before = DrawOver(empty);
    // A preview without a car does not count a frame, so the picture before is the plain backdrop.
    EXPECT_EQ(empty->DrawnFrames(), 0u);
    CloseScreens();

    auto* widget = new CCarWidget;
    widget->SetRect(0, 0, 1280, 800);
    widget->SetCar(&m_car, 0);
    widget->angle = 1.57f;  // side on
    const std::vector<uint8_t> after = DrawOver(widget);
    EXPECT_EQ(widget->DrawnFrames(), 1u);
    // The car covers the middle of the screen; the floor darkens the ground beside it.
    EXPECT_GT(Difference(before, after, 560, 330, 720, 420), 20.0);
    EXPECT_GT(Difference(before, after, 100, 650, 300, 700), 10.0);
    // The car's paint: the stock Corsair is green.
    int sx = 0, sy = 0;
    m_ui->ToScreen(640.0f, 400.0f, sx, sy);
    // Pixels are stored blue, green, red, alpha, so at + 1 is green and at + 2 is red.
    const size_t at = (static_cast<size_t>(sy) * m_ui->Width() + static_cast<size_t>(sx)) * 4;
    EXPECT_GT(after[at + 1], after[at + 2] + 20) << "green over red";
    // Far above the car the backdrop shows as it was.
    EXPECT_LT(Difference(before, after, 100, 20, 400, 60), 1.0);
}

TEST_F(PreviewTest, TheMeshWidgetTurnsItsMeshStandingOnZero)
{
    CMeshTextureManagerSource textures(&g_TextureManager);  // outlive the mesh, which holds them
    CMeshShaderManagerSource  effects(&g_ShaderManager);
    // The test owns the mesh and the widget only borrows it. Declared after both sources, it is
    // destroyed before them.
    auto mesh = std::make_unique<C3DMesh>();
    ASSERT_TRUE(mesh->Load("data\\trophies\\dravelcupgold.msh", &textures, &effects));
    auto* widget = new CMeshWidget;
    widget->SetRect(0, 0, 1280, 800);
    widget->SetMesh(mesh.get());
    EXPECT_GE(widget->GetMeshLift(), 0.0f);
    // Two seconds turn it by 1 radian, half a radian a second.
    widget->OnUpdate(2.0f);
    EXPECT_FLOAT_EQ(widget->angle, 1.0f);
    const std::vector<uint8_t> picture = DrawOver(widget);
    const std::vector<uint8_t> cleared = [&] {
        // The first screen has to go before the empty one is drawn. Its picture is already a copy
        // of the pixels and is not affected.
        CloseScreens();
        auto* none = new CMeshWidget;
        none->SetMesh(nullptr);
        return DrawOver(none, "-empty");
    }();
    EXPECT_GT(Difference(picture, cleared, 600, 300, 680, 420), 20.0);
    // Closed here and not left to TearDown, which runs after the mesh has been freed at the end of
    // this function.
    CloseScreens();
}

// The two screens as the game shows them, with the shipped cars: the car turns over its floor
// in the middle, the sheet and the carousel around it.
TEST_F(PreviewTest, TheCarSelectionAndTheHubShowTheirCarAmongTheirFigures)
{
    fixtures::SaveHome home;
    ASSERT_TRUE(ScanCars("data"));
    auto* profile = new CUserProfile;
    std::snprintf(profile->m_name, sizeof(profile->m_name), "Rosa");
    g_Profiles.Add(profile);
    // Selected before any screen opens, since the career used further down belongs to the current
    // profile.
    SelectProfile(0);

    auto* select = new CCarSelectScreen(nullptr, false, false);
    g_UserInterface.AddScreen(select, nullptr);
    g_UserInterface.Update(0.0f);
    g_UserInterface.Update(0.6f);  // the preview has faded in
    ASSERT_GT(select->GetEntryCount(), 1);
    const std::vector<uint8_t> first = DrawFrame("carselect");
    // Moves the carousel by one as the scroller would, with the new value first and then the old.
    // The update after it gives the next car time to fade in.
    select->OnValueChanged(CCarSelectScreen::CarScrollId, select->GetSelected() + 1, select->GetSelected());
    g_UserInterface.Update(0.6f);
    const std::vector<uint8_t> second = DrawFrame("carselect-next");
    EXPECT_GT(Difference(first, second, 400, 300, 880, 520), 5.0) << "another car in the middle";
    EXPECT_LT(Difference(first, second, 0, 260, 40, 300), 1.0) << "the backdrop at the side stays";
    CloseScreens();

    CCareer& career = *g_CurrentCareer;
    // Credits come first, so the purchase can be paid for.
    career.m_credits = 250000;
    career.BuyCar(g_CarDefinitions[g_CarDefinitions.GetSize() - 1], 1);
    // An upgrade and a distance driven give the hub figures other than zero to show.
    career.m_cars[0]->m_levels[CategoryIndex(EUpgradeCategory::Suspension)] = 1;
    career.m_cars[0]->m_odometer = 125400.0f;
    g_UserInterface.AddScreen(new CHubScreen, nullptr);
    g_UserInterface.Update(0.0f);
    const std::vector<uint8_t> hub = DrawFrame("hub");
    CloseScreens();
    auto* dealer = new CCarSelectScreen(nullptr, false, true);
    // The mode is set before the screen is added, so it is already the dealer at its first update.
    dealer->SetMode(CCarSelectScreen::Dealer);
    g_UserInterface.AddScreen(dealer, nullptr);
    g_UserInterface.Update(0.0f);
    g_UserInterface.Update(0.6f);
    DrawFrame("dealer");
    CloseScreens();
    // The array holds plain pointers, so the cars are deleted before it is emptied. The screens
    // showing them were closed just above.
    for (CCareerCar* car : career.m_cars)
        delete car;
    career.m_cars.RemoveAll();
    // -1 means no current car; the old index would point into an empty array.
    career.m_currentCar = -1;
    g_UserInterface.AddScreen(new CHubScreen, nullptr);
    g_UserInterface.Update(0.0f);
    const std::vector<uint8_t> empty = DrawFrame("hub-empty");
    EXPECT_GT(Difference(hub, empty, 400, 300, 880, 520), 10.0) << "the hub's car, or the empty showroom";
    CloseScreens();
    // Profiles go before the car definitions that their careers were bought from.
    DeleteProfiles();
    DeleteCarDefinitions();
}

}  // namespace
