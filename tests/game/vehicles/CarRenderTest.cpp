// A sample car drawn on a hidden device from a three-quarter view: it reads back as a car with
// its wheels where the definition puts them, the front wheels turn with the steering, a damaged
// body is visibly deformed towards its damage mesh, and all of it survives a device reset. The
// renders are kept under the test's output folder. Also the damage weights on the device: the
// blend, stored weights and what a crash into a wall leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/render/3DMesh.h"
#include "engine/render/RenderToTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "game/data/Career.h"
#include "game/vehicles/CarObject.h"
#include "platform/gfx/Device.h"
#include "support/HeadlessDevice.h"
#include "tests/game/vehicles/CarTestRig.h"
#include "tests/game/vehicles/SampleContent.h"

namespace {

// Registered while static objects are initialised, so it is in place before any test runs.
// GoogleTest takes ownership of the environment, and the pointer must not be deleted here.
const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

constexpr uint32_t kWidth = 480, kHeight = 300;
// Written as ARGB for Clear. IsSky masks off the alpha byte before comparing, because At returns
// colour without alpha.
constexpr uint32_t kSky = 0xFF8CA8C8;

// A copy of the back buffer: four bytes per pixel in blue, green, red, alpha order, with rows
// following one another without padding.
struct Image {
    std::vector<uint8_t> bgra;
    uint32_t             width = 0, height = 0;
    // There is no bounds check, so callers keep x and y inside the image. In a 480-wide image,
    // pixel (2, 1) starts at byte (480 + 2) * 4 = 1928.
    uint32_t At(int x, int y) const  // 0xRRGGBB
    {
        const size_t i = (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4;
        return static_cast<uint32_t>(bgra[i + 2]) << 16 | static_cast<uint32_t>(bgra[i + 1]) << 8 | bgra[i];
    }
    bool IsSky(int x, int y) const { return At(x, y) == (kSky & 0xFFFFFF); }
};

// Integer brightness from 0 to 255 with red, green and blue weighted 3:6:1. The sky colour gives
// (140 * 3 + 168 * 6 + 200) / 10 = 162, well above the limit of 90 used for dark rubber.
int Luma(uint32_t rgb) { return static_cast<int>(((rgb >> 16) & 255) * 3 + ((rgb >> 8) & 255) * 6 + (rgb & 255)) / 10; }

// Counts the pixels that clearly differ inside a rectangle whose x1 and y1 are exclusive. A
// negative x1 or y1 stands for the full width or height, and the rectangle is clipped to image a.
// Both images must have the same size, since b is read at a's coordinates.
int CountDifferent(const Image& a, const Image& b, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1)
{
    if (x1 < 0) x1 = static_cast<int>(a.width);
    if (y1 < 0) y1 = static_cast<int>(a.height);
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, static_cast<int>(a.height)); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, static_cast<int>(a.width)); ++x) {
            const uint32_t p = a.At(x, y), q = b.At(x, y);
            int d = 0;
            for (int s = 0; s < 24; s += 8)
                d = std::max(d, std::abs(static_cast<int>((p >> s) & 255) - static_cast<int>((q >> s) & 255)));
            // The largest difference of the three channels decides, so a strong change in one
            // colour is enough. Differences up to 24 of 255 count as equal, which absorbs small
            // shading changes.
            n += d > 24 ? 1 : 0;
        }
    return n;
}

class CarRenderTest : public ::testing::Test {
protected:
    // The shader, texture and render target classes share one static device each, so they must be
    // given it before anything loads. Finding one known shader shows that the relative data folder
    // was reached from the working directory; otherwise the test ends here.
    void SetUp() override
    {
        m_display = std::make_unique<testsupport::CHeadlessDevice>("car render", kWidth, kHeight);
        m_device = m_display->Device();
        ASSERT_NE(m_device, nullptr);
        CShader::SetDevice(m_device);
        CTexture::SetDevice(m_device);
        CRenderToTexture::SetDevice(m_device);
        g_ShaderManager.LoadFolder("data\\shaders");
        ASSERT_NE(g_ShaderManager.Find("carmetal"), nullptr);
        std::filesystem::create_directories(m_output);
    }
    void TearDown() override
    {
        m_world.reset();  // the cars and their device objects go before the device
        // Shaders and textures are released while the device is still alive. The static pointers
        // are cleared next, so they do not dangle once the display is destroyed at the end.
        g_ShaderManager.RemoveAll();
        g_TextureManager.ReleaseAll();
        CShader::SetDevice(nullptr);
        CTexture::SetDevice(nullptr);
        CRenderToTexture::SetDevice(nullptr);
        m_display.reset();
    }

    // A sample car standing at the origin, steered by `steering` (rad) through a snapshot.
    CCarObject& AddCar(const char* name, float steering)
    {
        CCarDefinition* definition = sample::Car(name);
        // This helper returns a reference, and GoogleTest's ASSERT macros work only in functions
        // returning void. A missing definition is therefore reported but does not stop the code
        // below from using it.
        EXPECT_NE(definition, nullptr);
        auto car = std::make_unique<CCarObject>();
        EXPECT_TRUE(car->Init(definition, 0, true));
        car->SetParams(definition->m_params);
        // Kept because the next line moves ownership into the world. The reference handed back is
        // good for the test body; TearDown destroys the world afterwards.
        CCarObject* raw = car.get();
        m_world->AddCar(std::unique_ptr<CCarPhysics>(std::move(car)), {0, 1.0f, 0}, {0, 0, 1}, {0, 1, 0});
        raw->BuildCollisionSpheres();
        Steer(*raw, steering);
        return *raw;
    }
    // Sets the steering by writing out the car's own snapshot, changing one value and reading it
    // back, so the rest of the state stays as it was and no simulation step is needed.
    static void Steer(CCarObject& car, float steering)
    {
        CarStateRecord rec;
        car.WriteSnapshot(rec);
        // The record holds hundredths of a radian in a signed byte: 0.5 becomes 50. Angles beyond
        // about 1.27 rad do not fit.
        rec.steering = static_cast<int8_t>(std::lround(steering * 100.0f));
        ASSERT_TRUE(car.ReadSnapshot(rec, 0.0f));
        // Capturing on both sides of StorePreviousState puts the new steering into the previous
        // state as well as the current one. Without the first capture, the older angle would
        // remain as the starting point for interpolation.
        car.CaptureState();
        car.StorePreviousState();
        car.CaptureState();
        car.Interpolate(1.0f);
    }

    // Front-left three-quarter view of the car, in its own frame.
    void SetCamera(const CCarObject& car)
    {
        const Vec3  p = car.GetRenderPosition();
        const Vec3* a = car.GetRenderAxes();
        // The axes are flattened onto the horizontal plane and made unit length again, so a
        // pitched or rolled car does not tilt the camera.
        const Vec3  right = Normalize(Vec3{a[0].x, 0, a[0].z}), forward = Normalize(Vec3{a[2].x, 0, a[2].z});
        const Vec3  ground{p.x, p.y - 0.45f, p.z};
        // For a car facing +z at the origin, the eye is 4.6 to its left, 5.2 ahead and 2.4 above
        // the ground point. That is why the left wheels face the viewer.
        const Vec3  eye = ground + right * -4.6f + Vec3{0, 2.4f, 0} + forward * 5.2f;
        const Vec3  at = ground + Vec3{0, 0.55f, 0} + forward * 0.2f;
        // Both matrices are also kept as members, because Project has to use the same camera as
        // the picture.
        gfx::MatrixLookAtLH(&m_view, {eye.x, eye.y, eye.z}, {at.x, at.y, at.z}, {0, 1, 0});
        gfx::MatrixPerspectiveFovLH(&m_projection, 0.75f, static_cast<float>(kWidth) / kHeight, 0.1f, 100.0f);
        m_device->SetTransform(gfx::TransformState::View, m_view);
        m_device->SetTransform(gfx::TransformState::Projection, m_projection);
    }
    // Renders one complete frame and returns its pixels, also writing them to the output folder
    // under the given name. The camera is placed afresh from the car's render pose on each call,
    // so a car that moved between two calls still appears at the same spot.
    Image Draw(CCarObject& car, const char* file)
    {
        SetCamera(car);
        EXPECT_EQ(m_device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, kSky, 1.0f, 0), gfx::kOk);
        EXPECT_EQ(m_device->BeginScene(), gfx::kOk);
        car.Render(m_device, {0.6f, 0.75f, 0.35f}, false, 0.0f);
        EXPECT_EQ(m_device->EndScene(), gfx::kOk);
        Image image;
        EXPECT_TRUE(m_device->ReadBackBuffer(image.bgra, image.width, image.height));
        EXPECT_TRUE(m_device->WriteBackBufferPpm((m_output / file).string().c_str()));
        return image;
    }
    // The pixel a world point lands on.
    void Project(Vec3 p, int& x, int& y) const
    {
        // Uses the matrices left by the last SetCamera, so Draw has to come first.
        gfx::Vector3 clip;
        // The transform divides by w, which leaves x and y from -1 to 1 for points in view.
        gfx::Vec3TransformCoord(&clip, {p.x, p.y, p.z}, m_view * m_projection);
        x = static_cast<int>((clip.x + 1.0f) * 0.5f * kWidth);
        // Screen rows count downwards while clip space counts upwards, hence the flip: a y of 0.5
        // lands on row 0.25 * 300 = 75.
        y = static_cast<int>((1.0f - clip.y) * 0.5f * kHeight);
    }

    std::unique_ptr<testsupport::CHeadlessDevice> m_display;
    gfx::Device*                    m_device = nullptr;
    // Created with the fixture, before SetUp makes the device. Cars join it later from the test
    // bodies, and TearDown empties it by hand so that they go before the device.
    std::unique_ptr<cartest::World> m_world = std::make_unique<cartest::World>();
    gfx::Matrix                     m_view, m_projection;
    std::filesystem::path           m_output = "test-output/car-render";
};

// The motion the paint hands the blur: a car the camera follows has none on the screen, a car
// driving past a still camera has its own.
TEST_F(CarRenderTest, APartsLastFrameMatrixIsWhereTheScreenShowedItLastFrame)
{
    CCarObject& car = AddCar("Corsair", 0.0f);
    ASSERT_NE(car.GetMesh(), nullptr);
    const MeshSubset* body = car.GetMesh()->GetSubset(0);
    ASSERT_NE(body, nullptr);
    CShader* paint = body->effect;
    ASSERT_NE(paint, nullptr);
    gfx::Effect& fx = *paint->GetEffect();
    // Reads both matrices back from the paint effect after a render and sends the same point of
    // the car through each. The distance is in clip units, so 0.05 across is 0.05 * 0.5 * 480 = 12
    // pixels.
    auto screenMotion = [&] {
        gfx::Matrix now, last;
        EXPECT_EQ(fx.GetMatrix(fx.GetParameterByName("WorldViewProjection"), now), gfx::kOk);
        EXPECT_EQ(fx.GetMatrix(fx.GetParameterByName("WorldViewProjectionLast"), last), gfx::kOk);
        gfx::Vector3 a, b;
        gfx::Vec3TransformCoord(&a, {0.0f, 0.5f, 0.0f}, now);
        gfx::Vec3TransformCoord(&b, {0.0f, 0.5f, 0.0f}, last);
        return std::hypot(a.x - b.x, a.y - b.y);
    };
    Vec3 axes[3] = {car.GetRenderAxes()[0], car.GetRenderAxes()[1], car.GetRenderAxes()[2]};
    Vec3 wheels[4];
    // Shifts the body and the four wheels by the same step without running the simulation, by
    // setting the drawn pose directly.
    auto moveBy = [&](Vec3 step) {
        for (int w = 0; w < 4; ++w)
            wheels[w] = car.GetWheel(w).renderPosition + step;
        car.SetDrawnPose(car.GetRenderPosition() + step, axes, wheels);
    };
    Draw(car, "motion0.ppm");
    EXPECT_LT(screenMotion(), 1e-5f) << "a first draw has no motion";
    // Two units forward. The next Draw moves the camera by the same amount, so the point projects
    // to the same place in both frames and the motion cancels out.
    moveBy(axes[2] * 2.0f);
    Draw(car, "motion1.ppm");  // the camera followed
    EXPECT_LT(screenMotion(), 1e-4f) << "a followed car moves on the screen";
    moveBy(axes[2] * 2.0f);
    // Draw is avoided here because it would reposition the camera. With the view unchanged, the
    // two-unit step has to show up as motion on the screen.
    EXPECT_EQ(m_device->BeginScene(), gfx::kOk);  // the camera stays where it was
    car.Render(m_device, {0.6f, 0.75f, 0.35f}, false, 0.0f);
    EXPECT_EQ(m_device->EndScene(), gfx::kOk);
    EXPECT_GT(screenMotion(), 0.05f) << "a car passing a still camera does not move on the screen";
}

TEST_F(CarRenderTest, ASampleCarReadsBackAsACarWithItsWheelsWhereTheyBelong)
{
    CCarObject& car = AddCar("Corsair", 0.0f);
    ASSERT_TRUE(car.HasDamageWeightBuffer());
    const Image image = Draw(car, "straight.ppm");
    int covered = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            covered += image.IsSky(static_cast<int>(x), static_cast<int>(y)) ? 0 : 1;
    // The view has 144000 pixels, so the car must cover more than 11520 of them and fewer than
    // 115200. The upper limit catches a frame in which the background was lost or the car fills
    // everything.
    const float share = static_cast<float>(covered) / (kWidth * kHeight);
    EXPECT_GT(share, 0.08f) << "the car fills a good part of the view";
    EXPECT_LT(share, 0.8f);
    // Each wheel's hub, where the simulation has it: covered, and dark rubber around it.
    for (int w = 0; w < 4; ++w) {
        SCOPED_TRACE(w);
        int x = 0, y = 0;
        Project(car.GetWheel(w).renderPosition, x, y);
        ASSERT_TRUE(x >= 0 && y >= 0 && x < static_cast<int>(kWidth) && y < static_cast<int>(kHeight));
        int dark = 0;
        // Looks at a 13 by 13 square around the hub, 169 pixels in all. More than 20 of them must
        // be neither sky nor brighter than the limit.
        for (int dy = -6; dy <= 6; ++dy)
            for (int dx = -6; dx <= 6; ++dx)
                dark += !image.IsSky(x + dx, y + dy) && Luma(image.At(x + dx, y + dy)) < 90 ? 1 : 0;
        if (w != 1 && w != 3) {  // the far side's wheels hide behind the body
            EXPECT_GT(dark, 20);
        }
    }
}

TEST_F(CarRenderTest, SteeringTurnsTheFrontWheelsOnlyAndDamageDeformsTheBodyThroughAReset)
{
    CCarObject& car = AddCar("Corsair", 0.0f);
    const Image straight = Draw(car, "straight.ppm");
    Steer(car, 0.5f);
    const Image steered = Draw(car, "steered.ppm");
    // The car does not move between the two pictures, so the camera of the last Draw gives pixel
    // positions that are valid for both. Wheels 0 and 2 are the front and rear ones on the side
    // facing the camera.
    int fx = 0, fy = 0, rx = 0, ry = 0;
    Project(car.GetWheel(0).renderPosition, fx, fy);
    Project(car.GetWheel(2).renderPosition, rx, ry);
    // The front window is 80 by 80 pixels, of which more than 80 must change. The rear window is
    // 50 by 50 and may show fewer than 10 changes, which leaves room for slight differences in
    // shading.
    EXPECT_GT(CountDifferent(straight, steered, fx - 40, fy - 40, fx + 40, fy + 40), 80) << "the front-left wheel turned";
    EXPECT_LT(CountDifferent(straight, steered, rx - 25, ry - 25, rx + 25, ry + 25), 10) << "the rear wheel did not";

    ASSERT_TRUE(car.SetDamageBlend(1.0f));
    const Image damaged = Draw(car, "damaged.ppm");
    const int changed = CountDifferent(steered, damaged);
    // One fiftieth of the view is 2880 pixels. The steered picture is the reference, so the change
    // comes from the damage blend and not from the wheels.
    EXPECT_GT(changed, static_cast<int>(kWidth * kHeight / 50)) << "the body is visibly crumpled";

    // The device goes and comes back: the car's device objects with it, its deformation kept.
    car.ReleaseRenderTargets();
    // The car's render targets and the shaders let go of their device objects before the reset,
    // and are restored only after it has succeeded. Keep this order when adding another device
    // resource.
    g_ShaderManager.OnLostDevice();
    m_device->SimulateLoss();
    // Polls until the device reports something other than lost; only then is the reset tried.
    while (m_device->TestCooperativeLevel() == gfx::kDeviceLost) {
    }
    gfx::PresentParameters params = m_device->GetPresentParameters();
    ASSERT_EQ(m_device->Reset(params), gfx::kOk);
    g_ShaderManager.OnResetDevice();
    ASSERT_TRUE(car.CreateRenderTargets());
    // SetDamageBlend is not called again, so the dents in this picture must come from weights the
    // car kept through the loss.
    const Image afterReset = Draw(car, "damaged-after-reset.ppm");
    // Fewer than 144 pixels may differ from the picture before the loss. The next check compares
    // with the undamaged car, so a body that came back straight fails too.
    EXPECT_LT(CountDifferent(damaged, afterReset), static_cast<int>(kWidth * kHeight / 1000));
    EXPECT_GT(CountDifferent(steered, afterReset), changed / 2);
}

TEST_F(CarRenderTest, DamageWeightsFollowTheBlendStoredWeightsAndTheCarriedDamage)
{
    CCarObject& car = AddCar("Corsair", 0.0f);
    // A reference to the car's own weights, not a copy, so the later checks through w see each
    // change.
    const std::vector<DamageWeight>& w = car.GetDamageWeights();
    ASSERT_FALSE(w.empty());
    for (const DamageWeight& d : w)
        ASSERT_TRUE(d.x == 1.0f && d.y == 0.0f && d.z == 0.0f && d.w == 0.0f);
    // A blend of t gives x = 1 - t and y = z = t. With 0.25 the results are exact in binary
    // floating point, so comparing with == is sound.
    ASSERT_TRUE(car.SetDamageBlend(0.25f));
    for (const DamageWeight& d : w)
        ASSERT_TRUE(d.x == 0.75f && d.y == 0.25f && d.z == 0.25f && d.w == 0.0f);
    // Two entries for a mesh with more vertices: they replace the weights at index 0 and 1, while
    // index 2 keeps the 0.25 of the blend.
    const std::vector<Vec3> stored = {{0.5f, 0.5f, 0.1f}, {0.2f, 0.8f, 0.9f}};
    ASSERT_TRUE(car.SetDamageWeights(stored.data(), 2));
    EXPECT_EQ(w[1].y, 0.8f);
    EXPECT_EQ(w[1].z, 0.9f);
    EXPECT_EQ(w[2].y, 0.25f) << "weights past the stored ones keep their value";
    car.SetDamage(DamageRadiator, 0.3f);
    CCareerCar career;
    // Hands the career car one weight per vertex along with the damage values, so a reloaded car
    // can look and behave as damaged as this one.
    StoreDamageDeformation(car, career);
    ASSERT_EQ(static_cast<size_t>(career.m_deformation.GetSize()), w.size());
    EXPECT_EQ(career.m_deformation[1].y, 0.8f);
    EXPECT_EQ(career.m_deformation[1].z, 0.9f);
    EXPECT_EQ(career.m_damage.values[DamageRadiator], 0.3f);

    float carried[kCarDamageCount] = {};
    carried[DamageBodyFront] = 0.4f;
    carried[DamageEngine] = 2.0f;  // a saved value out of range comes in as at most 1
    car.SetCarriedDamage(carried);
    EXPECT_EQ(car.GetDamage(DamageEngine), 1.0f);
    // Raised above the carried 0.4 so that the restore has something to undo.
    car.SetDamage(DamageBodyFront, 0.9f);
    car.RestoreCarriedDamage();
    EXPECT_EQ(car.GetDamage(DamageBodyFront), 0.4f);
    // By now the weights are back at the undamaged pair (1, 0): carried damage brings back values,
    // not the earlier dents.
    for (const DamageWeight& d : w)
        ASSERT_TRUE(d.x == 1.0f && d.y == 0.0f);

    // Without the buffer (a lost device) nothing changes, and nothing claims it did.
    car.ReleaseRenderTargets();
    EXPECT_FALSE(car.SetDamageBlend(1.0f));
    // The stored weights must stay at 0 as well. If they took the blend while the call returned
    // false, the car's copy and the device would disagree.
    EXPECT_EQ(w[0].y, 0.0f);
}

// Driven into a wall at 80 km/h: the front crumples, the back does not, and the values rise.
TEST_F(CarRenderTest, AHeadOnCrashDentsTheFrontAndRaisesTheFrontDamage)
{
    cartest::MeshBuilder builder;
    builder.AddFloor(-20, -20, 20, 40, 4.0f);
    // The wall stands across the car's path at z = 12, 20 wide and 4 high, with its normal
    // pointing back at the car.
    builder.AddQuad({-10, 0, 12}, {10, 0, 12}, {10, 4, 12}, {-10, 4, 12}, {0, 0, -1});
    CPhysicsMesh track;
    builder.Build(track);
    CCarObject& car = AddCar("Corsair", 0.0f);
    car.SetDamageBlend(0.0f);
    // The car starts at a height of 1 and is given 30 steps to settle on its wheels before the
    // launch.
    for (int i = 0; i < 30; ++i)
        m_world->Step(track);
    // 22 m/s is 79.2 km/h.
    cartest::World::Launch(car, {0, 0, 22.0f});
    int impactSteps = 0;
    for (int i = 0; i < 60; ++i) {
        m_world->Step(track);
        // Impacts are looked at between the step that records them and ApplyDamage, which turns
        // them into damage. Keep this order inside the loop.
        impactSteps += car.GetImpacts().IsEmpty() ? 0 : 1;
        car.ApplyDamage();
    }
    // Shows that the wall was really reached; without contact, the untouched rear below would
    // prove nothing.
    ASSERT_GT(impactSteps, 0);
    EXPECT_GT(car.GetDamage(DamageBodyFront), 0.01f);
    EXPECT_EQ(car.GetDamage(DamageBodyRear), 0.0f);
    const CCarDefinition& def = *car.GetDefinition();
    float frontDent = 0.0f, rearDent = 0.0f;
    // Corners 0 and 7 of the local box are its opposite extremes, so their z values are the rear
    // and front ends of the car.
    const float zMax = car.GetMesh()->GetLocalBox()[7].z, zMin = car.GetMesh()->GetLocalBox()[0].z;
    // Weights and vertex positions run in parallel, so one index serves both. Only vertices within
    // 0.5 of either end count, and the largest y weight in each zone is kept.
    for (size_t i = 0; i < def.m_vertexPositions.size(); ++i) {
        const float z = def.m_vertexPositions[i].z;
        if (z > zMax - 0.5f)
            frontDent = std::max(frontDent, car.GetDamageWeights()[i].y);
        if (z < zMin + 0.5f)
            rearDent = std::max(rearDent, car.GetDamageWeights()[i].y);
    }
    EXPECT_GT(frontDent, 0.1f);
    EXPECT_EQ(rearDent, 0.0f);
    // Brings the render pose up to the last simulated state; Draw aims the camera by that pose and
    // would otherwise show an older one.
    car.Interpolate(1.0f);
    Draw(car, "crashed.ppm");
}

// The car's own shadow texture from the light: drawn part by part, into its target only.
TEST_F(CarRenderTest, TheShadowTextureDrawsTheCarsSilhouettePartsIntoItsTarget)
{
    CCarObject& car = AddCar("Corsair", 0.3f);
    ASSERT_NE(g_ShaderManager.Find("carshadow"), nullptr);
    CRenderToTexture target;
    ASSERT_TRUE(target.Create(512, 512, 32));
    ASSERT_NE(car.GetShadowTexture(0), nullptr);
    // Texture 0 takes the top-down view and texture 1 the other one.
    for (bool topDown : {true, false}) {
        const uint64_t before = m_device->DrawCallCount();
        EXPECT_TRUE(car.RenderShadowMap(m_device, {0.3f, 1.0f, 0.2f}, {0, 1, 0}, &target, car.GetShadowTexture(topDown ? 0 : 1),
                                        0.8f, topDown, true));
        // The difference of the running counter gives the draw calls of this pass alone. It must
        // match the plan exactly: one call per planned part, none skipped or repeated.
        EXPECT_EQ(m_device->DrawCallCount() - before, car.PlanShadowMapPass().size());
    }
    // With no texture to receive the result, the pass reports failure.
    EXPECT_FALSE(car.RenderShadowMap(m_device, {0.3f, 1.0f, 0.2f}, {0, 1, 0}, &target, nullptr, 0.8f, true, true));
    // The back buffer is untouched by it.
    m_device->Clear(gfx::kClearTarget, kSky, 1.0f, 0);
    car.RenderShadowMap(m_device, {0.3f, 1.0f, 0.2f}, {0, 1, 0}, &target, car.GetShadowTexture(0), 0.8f, true, true);
    uint8_t bgra[4];
    // The car itself is not drawn to the back buffer here, so the centre pixel must still have the
    // clear colour. A pass that left its own target unset, or drew after restoring the old one,
    // would show up there.
    ASSERT_TRUE(testsupport::ReadBackPixel(*m_device, kWidth / 2, kHeight / 2, bgra));
    EXPECT_EQ(static_cast<uint32_t>(bgra[2]) << 16 | static_cast<uint32_t>(bgra[1]) << 8 | bgra[0], kSky & 0xFFFFFF);
}

}  // namespace
