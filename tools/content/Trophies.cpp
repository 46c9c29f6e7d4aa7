// The trophies of the rewards screen as meshes: three cups (gold, silver and bronze) turned on a
// lathe with two handles on a stepped plinth, and the series winner's box trophy, a taller cup on
// a black box. Each stands on y = 0, about 2 m tall, and is drawn with the paint effect over a
// brushed-metal texture tinted by its material colour.

#include "tools/content/Generators.h"
#include "tools/content/ImageWriter.h"
#include "tools/content/MeshWriter.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int   kSides = 40;

struct ProfilePoint {
    float radius, height;
};

// Turns a profile (bottom to top) about the y axis into a closed surface of revolution.
void Lathe(CMeshBuilder& mesh, const std::vector<ProfilePoint>& profile, float yOffset, uint32_t colour)
{
    std::vector<std::vector<int32_t>> rings;
    for (size_t p = 0; p < profile.size(); ++p) {
        // The profile's slope gives the normal's tilt.
        const ProfilePoint& a = profile[p == 0 ? 0 : p - 1];
        const ProfilePoint& b = profile[p + 1 < profile.size() ? p + 1 : p];
        const float dr = b.radius - a.radius, dh = b.height - a.height;
        const float len = std::sqrt(dr * dr + dh * dh);
        const float nr = len > 0.0f ? dh / len : 1.0f, ny = len > 0.0f ? -dr / len : 0.0f;
        std::vector<int32_t> ring;
        for (int s = 0; s <= kSides; ++s) {
            const float t = 2.0f * kPi * static_cast<float>(s) / kSides;
            const float c = std::cos(t), sn = std::sin(t);
            ring.push_back(mesh.AddVertex({profile[p].radius * c, profile[p].height + yOffset, profile[p].radius * sn},
                                          {nr * c, ny, nr * sn}, colour, static_cast<float>(s) / kSides,
                                          profile[p].height * 0.5f));
        }
        rings.push_back(ring);
    }
    for (size_t p = 0; p + 1 < rings.size(); ++p)
        for (int s = 0; s < kSides; ++s)
            mesh.AddQuad(rings[p + 1][s], rings[p + 1][s + 1], rings[p][s + 1], rings[p][s]);
}

// A handle: a bent tube from the cup's side out and back in, as a chain of boxes.
void Handle(CMeshBuilder& mesh, float side, float y0, float y1, float inner, float reach, uint32_t colour)
{
    constexpr int kSegments = 10;
    const float   thick = 0.045f;
    for (int i = 0; i < kSegments; ++i) {
        auto at = [&](int k) {
            const float t = static_cast<float>(k) / kSegments;
            const float a = t * kPi;
            return Vec3{side * (inner + reach * std::sin(a)), y0 + (y1 - y0) * (1.0f - std::cos(a)) * 0.5f, 0.0f};
        };
        const Vec3 p = at(i), q = at(i + 1);
        const Vec3 corners[8] = {
            {p.x - thick, p.y, -thick}, {p.x + thick, p.y, -thick}, {q.x + thick, q.y, -thick}, {q.x - thick, q.y, -thick},
            {p.x - thick, p.y, thick},  {p.x + thick, p.y, thick},  {q.x + thick, q.y, thick},  {q.x - thick, q.y, thick}};
        const int faces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {3, 2, 6, 7}, {4, 5, 1, 0}};
        const Vec3 normals[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
        for (int f = 0; f < 6; ++f) {
            int32_t v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = mesh.AddVertex(corners[faces[f][k]], normals[f], colour, k == 1 || k == 2 ? 1.0f : 0.0f,
                                      k >= 2 ? 1.0f : 0.0f);
            mesh.AddQuad(v[3], v[2], v[1], v[0]);
        }
    }
}

// The cup: foot, stem, knop and bowl with a lip, the handles at the bowl's height.
void Cup(CMeshBuilder& mesh, float base, float scale, uint32_t colour)
{
    std::vector<ProfilePoint> profile = {
        {0.001f, 0.0f}, {0.42f, 0.0f}, {0.42f, 0.06f}, {0.30f, 0.12f}, {0.12f, 0.22f}, {0.09f, 0.45f},
        {0.16f, 0.52f}, {0.09f, 0.60f}, {0.10f, 0.70f}, {0.30f, 0.78f}, {0.44f, 0.92f}, {0.52f, 1.10f},
        {0.55f, 1.28f}, {0.58f, 1.36f}, {0.54f, 1.38f}, {0.001f, 1.30f}};
    for (ProfilePoint& p : profile) {
        p.radius *= scale;
        p.height *= scale;
    }
    Lathe(mesh, profile, base, colour);
    for (float side : {-1.0f, 1.0f})
        Handle(mesh, side, base + 0.85f * scale, base + 1.28f * scale, 0.45f * scale, 0.28f * scale, colour);
}

void Plinth(CMeshBuilder& mesh, float width, float height, float step, uint32_t colour)
{
    auto box = [&](float w, float y0, float y1) {
        const float h = w * 0.5f;
        const Vec3 c[8] = {{-h, y0, -h}, {h, y0, -h}, {h, y1, -h}, {-h, y1, -h},
                           {-h, y0, h},  {h, y0, h},  {h, y1, h},  {-h, y1, h}};
        const int faces[5][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {3, 2, 6, 7}};
        const Vec3 normals[5] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        for (int f = 0; f < 5; ++f) {
            int32_t v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = mesh.AddVertex(c[faces[f][k]], normals[f], colour, k == 1 || k == 2 ? 1.0f : 0.0f, k >= 2 ? 1.0f : 0.0f);
            mesh.AddQuad(v[3], v[2], v[1], v[0]);
        }
    };
    box(width, 0.0f, height);
    box(width - step, height, height + step * 0.6f);
}

// Brushed metal: light grey with fine horizontal streaks, tinted by each subset's colour.
CImage BrushedMetal()
{
    CImage image(128, 128);
    for (int y = 0; y < 128; ++y) {
        const float streak = 0.5f + 0.5f * std::sin(static_cast<float>(y) * 1.7f) * std::sin(static_cast<float>(y) * 0.31f);
        for (int x = 0; x < 128; ++x) {
            const auto c = static_cast<uint8_t>(200 + 40 * streak);
            image.Set(x, y, {c, c, c, 255});
        }
    }
    image.AddNoise(77, 6);
    return image;
}

struct Trophy {
    const char* file;
    float       r, g, b;  // the metal
    bool        box;      // the series winner's: a taller cup on a box
};

bool BuildTrophies(const ContentContext& ctx)
{
    bool ok = ctx.WriteData("trophies/trophymetal.dds", EncodeDds(BrushedMetal()));
    const Trophy trophies[] = {
        {"dravelcupgold.msh", 1.0f, 0.78f, 0.28f, false},
        {"dravelcupsilver.msh", 0.86f, 0.88f, 0.92f, false},
        {"dravelcupbronze.msh", 0.80f, 0.50f, 0.26f, false},
        {"boxtrophy.msh", 1.0f, 0.80f, 0.32f, true},
    };
    for (const Trophy& t : trophies) {
        CMeshBuilder mesh;
        const float plinthHeight = t.box ? 0.55f : 0.22f;
        mesh.BeginSubset("plinth", "trophymetal.dds", "carmetal");
        mesh.SetMaterialColour(0.12f, 0.12f, 0.14f);
        Plinth(mesh, t.box ? 1.1f : 0.9f, plinthHeight, 0.12f, 0xFFFFFFFF);
        mesh.BeginSubset("cup", "trophymetal.dds", "carmetal");
        mesh.SetMaterialColour(t.r, t.g, t.b);
        Cup(mesh, plinthHeight + 0.07f, t.box ? 1.25f : 1.0f, 0xFFFFFFFF);
        MeshSource source = mesh.Finish();
        source.inPhysicsList = false;
        std::vector<uint8_t> bytes;
        std::string          error;
        if (!EncodeMesh(source, bytes, error)) {
            ctx.Error("trophies: %s: %s", t.file, error.c_str());
            ok = false;
            continue;
        }
        ok = ctx.WriteData(std::string("trophies/") + t.file, bytes) && ok;
    }
    return ok;
}

}  // namespace

VELKARO_CONTENT_GENERATOR("trophies", BuildTrophies);
