// The track's textures and pictures: surfaces, props, previews, icon and loading picture.
#include <algorithm>
#include <cmath>

#include "tools/content/ImageRaster.h"
#include "tools/content/ImageWriter.h"
#include "tools/content/TrackBuilder.h"

namespace {

CImage Noisy(int w, int h, Rgba base, uint32_t seed, int amount)
{
    CImage image(w, h, base);
    image.AddNoise(seed, amount);
    return image;
}

// Soft patches of a second colour, for grass and gravel that do not look printed.
void Patches(CImage& image, uint32_t seed, Rgba colour, int count, float radius)
{
    for (int i = 0; i < count; ++i)
    {
        const float x = static_cast<float>(HashNoise(seed, i, 1) % static_cast<uint32_t>(image.Width()));
        const float y = static_cast<float>(HashNoise(seed, i, 2) % static_cast<uint32_t>(image.Height()));
        const float r = radius * (0.5f + static_cast<float>(HashNoise(seed, i, 3) % 100) / 100.0f);
        Rgba c = colour;
        c.a = 60;
        for (int dy = -1; dy <= 1; ++dy)  // wrapped so the tile repeats without seams
            for (int dx = -1; dx <= 1; ++dx)
                image.FillCircle(x + static_cast<float>(dx * image.Width()), y + static_cast<float>(dy * image.Height()), r, c);
    }
}

Rgba Mix(Rgba a, Rgba b, float t)
{
    auto m = [t](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(std::lround(static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * t));
    };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

constexpr Rgba kAsphalt{72, 74, 78, 255};
constexpr Rgba kGrass{78, 128, 52, 255};
constexpr Rgba kField{66, 112, 46, 255};
constexpr Rgba kSand{204, 184, 134, 255};
constexpr Rgba kConcrete{176, 176, 170, 255};
constexpr Rgba kRed{200, 30, 30, 255};
constexpr Rgba kWhiteRgba{240, 240, 240, 255};

} // namespace

void CTrackBuilder::WriteTextures()
{
    const uint32_t seed = m_in.source.seed;
    const std::string& T = m_in.trackFolder;

    CImage asphalt = Noisy(256, 256, kAsphalt, seed + 1, 10);
    Patches(asphalt, seed + 2, {50, 52, 55, 255}, 40, 14.0f);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
        {
            const float u = (static_cast<float>(x) + 0.5f) / 256.0f;
            if ((u > 0.012f && u < 0.04f) || (u > 0.96f && u < 0.988f))
                asphalt.Set(x, y, Mix(asphalt.Get(x, y), kWhiteRgba, 0.85f));
        }
    AddFile(T, "asphalt.dds", EncodeDds(asphalt));

    CImage kerb(64, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x)
            kerb.Set(x, y, ((y / 32) % 2 == 0) ? kRed : kWhiteRgba);
    kerb.AddNoise(seed + 3, 8);
    AddFile(T, "kerb.dds", EncodeDds(kerb));

    CImage grass = Noisy(256, 256, kGrass, seed + 4, 14);
    Patches(grass, seed + 5, {100, 150, 60, 255}, 50, 18.0f);
    Patches(grass, seed + 6, {60, 100, 40, 255}, 40, 12.0f);
    AddFile(T, "grass.dds", EncodeDds(grass));

    CImage field = Noisy(256, 256, kField, seed + 7, 12);
    for (int y = 0; y < 256; ++y)  // mowing stripes
        for (int x = 0; x < 256; ++x)
            if ((x / 64) % 2 == 0)
                field.Set(x, y, Mix(field.Get(x, y), {90, 140, 60, 255}, 0.35f));
    AddFile(T, "field.dds", EncodeDds(field));

    CImage sand = Noisy(256, 256, kSand, seed + 8, 18);
    Patches(sand, seed + 9, {170, 150, 110, 255}, 60, 6.0f);
    AddFile(T, "sand.dds", EncodeDds(sand));

    CImage concrete = Noisy(256, 256, kConcrete, seed + 10, 8);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
        {
            const float u = (static_cast<float>(x) + 0.5f) / 256.0f;
            if (u > 0.3f && u < 0.5f)  // a red and white band along the top of the road side
                concrete.Set(x, y, ((y / 64) % 2 == 0) ? kRed : kWhiteRgba);
        }
    AddFile(T, "concrete.dds", EncodeDds(concrete));

    CImage start(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            start.Set(x, y, (((x / 16) + (y / 16)) % 2 == 0) ? Rgba{20, 20, 20, 255} : kWhiteRgba);
    AddFile(T, "startline.dds", EncodeDds(start));

    CImage box(64, 128, {255, 255, 255, 0});
    box.FillRect(0, 0, 6, 128, kWhiteRgba);
    box.FillRect(58, 0, 64, 128, kWhiteRgba);
    box.FillRect(0, 0, 64, 6, kWhiteRgba);
    AddFile(T, "gridbox.dds", EncodeDds(box));

    CImage cone(64, 64, {240, 110, 20, 255});
    cone.FillRect(0, 26, 64, 36, kWhiteRgba);
    cone.FillRect(0, 60, 64, 64, {30, 30, 30, 255});
    AddFile(T, "cone.dds", EncodeDds(cone));

    CImage board(128, 128, {30, 60, 160, 255});
    board.FillRect(8, 8, 120, 120, kWhiteRgba);
    board.FillRect(16, 16, 112, 112, {30, 60, 160, 255});
    for (int k = 0; k < 3; ++k)
        board.FillRect(28 + 28 * k, 28, 44 + 28 * k, 100, kWhiteRgba);
    AddFile(T, "board.dds", EncodeDds(board));

    CImage stand = Noisy(128, 128, {120, 120, 128, 255}, seed + 11, 6);
    const Rgba crowd[5] = {{200, 40, 40, 255}, {40, 80, 200, 255}, {230, 200, 60, 255}, {240, 240, 240, 255}, {40, 40, 40, 255}};
    for (int y = 8; y < 120; y += 10)
        for (int x = 4; x < 128; x += 7)
            stand.FillCircle(static_cast<float>(x), static_cast<float>(y), 2.5f, crowd[HashNoise(seed, x, y) % 5]);
    AddFile(T, "stand.dds", EncodeDds(stand));
}

namespace {

struct SceneMesh
{
    const CMeshBuilder* mesh;
    Rgba                colour;
    bool                stripes;
};

void DrawScene(CRasterizer& raster, const std::vector<SceneMesh>& scene)
{
    for (const SceneMesh& part : scene)
    {
        const std::vector<Vec3>&     p = part.mesh->Positions();
        const std::vector<uint16_t>& idx = part.mesh->Indices();
        for (size_t t = 0; t + 2 < idx.size(); t += 3)
        {
            Rgba c = part.colour;
            if (part.stripes && ((t / 6) % 2 == 1))
                c = kWhiteRgba;
            raster.DrawTriangle(p[idx[t]], p[idx[t + 1]], p[idx[t + 2]], c);
        }
    }
}

} // namespace

void CTrackBuilder::WritePictures()
{
    const TrackSource& src = m_in.source;
    const std::string& L = m_in.layoutFolder;
    std::vector<SceneMesh> scene = {
        {&m_ground, kField, false},   {&m_field, kField, false},   {&m_grass, kGrass, false},
        {&m_sand, kSand, false},      {&m_road, kAsphalt, false},  {&m_kerb, kRed, true},
        {&m_wall, kConcrete, false},  {&m_startLine, kWhiteRgba, false}, {&m_stands, {150, 120, 120, 255}, false},
    };
    for (const auto& prop : m_props)
        scene.push_back({&prop.second, {240, 110, 20, 255}, false});
    const Vec3 towardsSun{-src.sun[0], -src.sun[1], -src.sun[2]};
    const Rgba skyTop{90, 140, 210, 255};
    const Rgba skyLow{200, 215, 235, 255};
    const Rgba fog{static_cast<uint8_t>(src.fogColour[0] * 255.0f), static_cast<uint8_t>(src.fogColour[1] * 255.0f),
                   static_cast<uint8_t>(src.fogColour[2] * 255.0f), 255};

    auto view = [&](int w, int h, Vec3 eye, Vec3 target, float fov, float fogEnd) {
        CImage image(w, h);
        image.VerticalGradient(skyTop, skyLow);
        CRasterizer raster(image);
        raster.SetCamera(eye, target, fov);
        raster.SetLight(towardsSun, 0.5f);
        raster.SetFog(fog, fogEnd);
        DrawScene(raster, scene);
        return image;
    };

    // Map of the layout, as the menus show it.
    auto map = [&](int size, bool background) {
        float minX = 0.0f, maxX = 0.0f, minZ = 0.0f, maxZ = 0.0f;
        CentreLineBounds(minX, maxX, minZ, maxZ);
        const float span  = std::max(maxX - minX, maxZ - minZ);
        const float scale = static_cast<float>(size) * 0.84f / span;
        const float ox = static_cast<float>(size) * 0.5f - (minX + maxX) * 0.5f * scale;
        const float oy = static_cast<float>(size) * 0.5f + (minZ + maxZ) * 0.5f * scale;
        CImage image(size, size, background ? Rgba{46, 84, 38, 255} : Rgba{0, 0, 0, 0});
        if (background)
            image.AddNoise(src.seed + 20, 6);
        const float road = std::max(3.0f, src.roadWidth * scale);
        const int n = static_cast<int>(m_samples.size());
        const int segments = src.closed ? n : n - 1;
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < segments; ++i)
            {
                const Vec3 a = m_samples[static_cast<size_t>(i)].centre;
                const Vec3 b = m_samples[static_cast<size_t>((i + 1) % n)].centre;
                image.DrawLine(ox + a.x * scale, oy - a.z * scale, ox + b.x * scale, oy - b.z * scale,
                               pass == 0 ? road + 3.0f : road, pass == 0 ? kWhiteRgba : Rgba{60, 62, 66, 255});
            }
        const TrackSample s = SampleAt(src.start);
        const Vec3 l = SurfacePoint(s, -src.roadWidth), r = SurfacePoint(s, src.roadWidth);
        image.DrawLine(ox + l.x * scale, oy - l.z * scale, ox + r.x * scale, oy - r.z * scale, std::max(2.0f, road * 0.4f), kRed);
        return image;
    };

    AddFile(L, "preview0.dds", EncodeDds(map(256, true), false));
    AddFile(L, "icon.dds", EncodeDds(map(128, false), false));

    const TrackSample start = SampleAt(src.start);
    const Vec3 gridEye = SampleAt(m_slotS[kGridSlots - 1] - 12.0f).centre + Vec3{0.0f, 3.5f, 0.0f};
    const Vec3 gridAim = start.centre + start.forward * 40.0f;
    AddFile(L, "preview1.dds", EncodeDds(view(256, 256, gridEye, gridAim, 1.0f, src.fogEnd), false));

    // The corner with the tightest radius, seen from the camera nearest to it.
    size_t tightest = 0;
    for (size_t i = 0; i < m_samples.size(); ++i)
        if (std::fabs(m_samples[i].curvature) > std::fabs(m_samples[tightest].curvature))
            tightest = i;
    const Vec3 corner = m_samples[tightest].centre;
    Vec3 cameraEye = corner + Vec3{30.0f, 12.0f, 30.0f};
    float best = 1e30f;
    for (const TrackCamera& camera : m_cameras)
        if (LengthSquared(camera.position - corner) < best)
        {
            best = LengthSquared(camera.position - corner);
            cameraEye = camera.position;
        }
    AddFile(L, "preview2.dds", EncodeDds(view(256, 256, cameraEye, corner, 0.9f, src.fogEnd), false));

    // Loading picture: the whole layout from the air, its map in a corner.
    float minX = 1e9f, maxX = -1e9f, minZ = 1e9f, maxZ = -1e9f, meanY = 0.0f;
    for (const TrackSample& sm : m_samples)
    {
        minX = std::min(minX, sm.centre.x);
        maxX = std::max(maxX, sm.centre.x);
        minZ = std::min(minZ, sm.centre.z);
        maxZ = std::max(maxZ, sm.centre.z);
        meanY += sm.centre.y / static_cast<float>(m_samples.size());
    }
    const Vec3 middle{(minX + maxX) * 0.5f, meanY, (minZ + maxZ) * 0.5f};
    const float size = std::max({maxX - minX, maxZ - minZ, 300.0f});
    // From the air the haze would hide the far side: thin it out.
    CImage loading = view(1024, 768, middle + Vec3{-0.7f * size, 0.55f * size, -0.75f * size}, middle, 0.75f,
                          std::max(src.fogEnd, 10.0f * size));
    const CImage inset = map(220, false);
    for (int y = 0; y < inset.Height(); ++y)
        for (int x = 0; x < inset.Width(); ++x)
        {
            const Rgba c = inset.Get(x, y);
            loading.Blend(1024 - 240 + x, 20 + y, {c.r, c.g, c.b, 255}, static_cast<float>(c.a) / 255.0f);
        }
    AddFile(L, "loadscreen.jpg", EncodeJpg(loading, 88));
}
