#include "tools/content/CarBuilder.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "tools/content/ImageRaster.h"
#include "tools/content/KeyLines.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;

Rgba ToRgba(const float (&v)[3])
{
    auto c = [](float x) { return static_cast<uint8_t>(std::clamp(x, 0.0f, 255.0f)); };
    return {c(v[0]), c(v[1]), c(v[2]), 255};
}

// Body side profile by style, as fractions: where along the length (0 rear .. 1 front) the
// windscreen, roof and rear window start and end, and the belt and roof heights of the height.
struct Profile
{
    float rearGlassStart, roofRear, roofFront, screenBase;  // fractions of length from the rear
    float belt;                                             // fraction of height
    float tumble;                                           // roof width / body width
};

Profile ProfileOf(const std::string& style)
{
    if (style == "hatch")
        return {0.03f, 0.12f, 0.62f, 0.74f, 0.6f, 0.8f};
    if (style == "coupe")
        return {0.15f, 0.35f, 0.6f, 0.72f, 0.6f, 0.78f};
    if (style == "sports")
        return {0.22f, 0.38f, 0.56f, 0.68f, 0.62f, 0.74f};
    if (style == "pickup")
        return {0.5f, 0.52f, 0.68f, 0.76f, 0.58f, 0.85f};
    return {0.2f, 0.28f, 0.6f, 0.72f, 0.58f, 0.8f};  // saloon
}

void AddQuadFacing(CMeshBuilder& mesh, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 outward, float u0, float v0, float u1, float v1)
{
    Vec3 n = Normalize(Cross(b - a, d - a));
    const bool flip = Dot(n, outward) < 0.0f;
    if (flip)
        n = -n;
    const int i0 = mesh.AddVertex(a, n, kWhite, u0, v0);
    const int i1 = mesh.AddVertex(b, n, kWhite, u0, v1);
    const int i2 = mesh.AddVertex(c, n, kWhite, u1, v1);
    const int i3 = mesh.AddVertex(d, n, kWhite, u1, v0);
    if (flip)
        mesh.AddQuad(i0, i3, i2, i1);
    else
        mesh.AddQuad(i0, i1, i2, i3);
}

void AddWheel(CMeshBuilder& mesh, const CarWheelMount& wheel, bool left, float widthScale)
{
    constexpr int kSides = 14;
    const float half = 0.11f * widthScale;
    const float r = wheel.radius;
    const Vec3 c = wheel.position;
    const float outer = left ? -1.0f : 1.0f;
    for (int i = 0; i < kSides; ++i)
    {
        const float a0 = 2.0f * kPi * static_cast<float>(i) / kSides;
        const float a1 = 2.0f * kPi * static_cast<float>(i + 1) / kSides;
        const Vec3 p0{0.0f, std::sin(a0) * r, std::cos(a0) * r};
        const Vec3 p1{0.0f, std::sin(a1) * r, std::cos(a1) * r};
        const Vec3 in{-half, 0.0f, 0.0f}, out{half, 0.0f, 0.0f};
        // Tread.
        AddQuadFacing(mesh, c + p0 + in, c + p1 + in, c + p1 + out, c + p0 + out, Normalize(p0 + p1), 0.0f, 0.0f, 0.1f, 0.1f);
        // Both side walls as fans, the rim picture in the middle of the texture.
        for (float side : {-1.0f, 1.0f})
        {
            const Vec3 offset{side * half, 0.0f, 0.0f};
            const Vec3 n{side, 0.0f, 0.0f};
            const int centre = mesh.AddVertex(c + offset, n, kWhite, 0.5f, 0.5f);
            const int e0 = mesh.AddVertex(c + offset + p0, n, kWhite, 0.5f + 0.5f * std::cos(a0), 0.5f + 0.5f * std::sin(a0));
            const int e1 = mesh.AddVertex(c + offset + p1, n, kWhite, 0.5f + 0.5f * std::cos(a1), 0.5f + 0.5f * std::sin(a1));
            // The fan (centre, e0, e1) faces along Cross(p0, p1), -x for increasing angle; each
            // wall faces out of its own side, as n does.
            const Vec3 front = Cross(p0 - Vec3{}, p1 - Vec3{});
            if (Dot(Vec3{front.x * 1.0f, 0.0f, 0.0f}, n) > 0.0f)
                mesh.AddTriangle(centre, e0, e1);
            else
                mesh.AddTriangle(centre, e1, e0);
        }
    }
    (void)outer;
}

void AddDisc(CMeshBuilder& mesh, const CarWheelMount& wheel, bool left)
{
    constexpr int kSides = 12;
    const float r = wheel.radius * 0.62f;
    // Inside the wheel, towards the car's middle.
    const Vec3 c = wheel.position + Vec3{left ? 0.13f : -0.13f, 0.0f, 0.0f};
    for (float side : {-1.0f, 1.0f})
    {
        const Vec3 n{side, 0.0f, 0.0f};
        const Vec3 offset{side * 0.012f, 0.0f, 0.0f};
        const int centre = mesh.AddVertex(c + offset, n, kWhite, 0.5f, 0.5f);
        for (int i = 0; i < kSides; ++i)
        {
            const float a0 = 2.0f * kPi * static_cast<float>(i) / kSides;
            const float a1 = 2.0f * kPi * static_cast<float>(i + 1) / kSides;
            const int e0 = mesh.AddVertex(c + offset + Vec3{0.0f, std::sin(a0) * r, std::cos(a0) * r}, n, kWhite,
                                          0.5f + 0.5f * std::cos(a0), 0.5f + 0.5f * std::sin(a0));
            const int e1 = mesh.AddVertex(c + offset + Vec3{0.0f, std::sin(a1) * r, std::cos(a1) * r}, n, kWhite,
                                          0.5f + 0.5f * std::cos(a1), 0.5f + 0.5f * std::sin(a1));
            if (side > 0.0f)
                mesh.AddTriangle(centre, e1, e0);
            else
                mesh.AddTriangle(centre, e0, e1);
        }
    }
}

} // namespace

bool ParseCarSource(const std::string& text, CarSource& out, std::string& error)
{
    out = CarSource{};
    return ForEachKeyLine(text, error, [&](const std::string& key, std::istringstream& in) {
        float v[3] = {};
        bool ok = true;
        if (key == "style")
        {
            ok = static_cast<bool>(in >> out.style);
            ok = ok && (out.style == "hatch" || out.style == "saloon" || out.style == "coupe" || out.style == "sports" ||
                        out.style == "pickup");
        }
        else if (key == "length")
            ok = ReadKeyFloats(in, &out.length, 1) && out.length > 2.0f && out.length < 7.0f;
        else if (key == "width")
            ok = ReadKeyFloats(in, &out.width, 1) && out.width > 1.0f && out.width < 3.0f;
        else if (key == "height")
            ok = ReadKeyFloats(in, &out.height, 1) && out.height > 0.8f && out.height < 3.0f;
        else if (key == "paint")
        {
            ok = ReadKeyFloats(in, v, 3);
            out.paint = ToRgba(v);
        }
        else if (key == "stripe")
        {
            ok = ReadKeyFloats(in, v, 3);
            out.stripe = ToRgba(v);
            out.hasStripe = true;
        }
        else if (key == "skin")
        {
            CarSkinSource skin;
            ok = static_cast<bool>(in >> skin.folder) && ReadKeyFloats(in, v, 3);
            skin.paint = ToRgba(v);
            out.skins.push_back(skin);
        }
        else
            ok = false;
        return ok;
    });
}

CMeshBuilder BuildCarMesh(const CarSource& car, bool damaged, uint32_t seed)
{
    const Profile pr = ProfileOf(car.style);
    const float hw = car.width * 0.5f;
    const float L  = car.length;
    const float zRear = -L * 0.5f;
    const float bottom = 0.22f;
    const float belt = car.height * pr.belt;
    const float roof = car.height;
    // Stations from the rear: (fraction, top height, top half-width factor, glass above the belt).
    struct Station
    {
        float f;
        float top;
        float widthTop;
        bool  cabin;
    };
    const float deck = belt + 0.04f;
    std::vector<Station> stations = {
        {0.0f, belt - 0.08f, 0.8f, false},
        {0.02f, deck, 0.86f, false},
        {pr.rearGlassStart, deck, 0.86f, false},
        {pr.roofRear, roof, pr.tumble, true},
        {pr.roofFront, roof, pr.tumble, true},
        {pr.screenBase, deck, 0.88f, false},
        {0.97f, belt - 0.05f, 0.84f, false},
        {1.0f, belt - 0.14f, 0.8f, false},
    };
    if (car.style == "pickup")  // the load bed stays open-topped at the belt
        stations[2].top = deck;

    // Dents of the damage mesh: the ends and corners crumple more than the middle.
    auto dent = [&](Vec3 p) {
        if (!damaged)
            return p;
        const float end = std::fabs(p.z) / (L * 0.5f);
        const float amount = 0.02f + 0.12f * end * end;
        const int32_t gx = static_cast<int32_t>(std::lround(p.x * 20.0f));
        const int32_t gy = static_cast<int32_t>(std::lround(p.y * 20.0f));
        const int32_t gz = static_cast<int32_t>(std::lround(p.z * 20.0f));
        const float n0 = static_cast<float>(HashNoise(seed, gx, gy * 131 + gz) % 1000) / 1000.0f;
        Vec3 inward{-p.x, 0.0f, -p.z};
        inward = Normalize(inward);
        return p + inward * (amount * (0.4f + 0.6f * n0)) + Vec3{0.0f, -0.03f * end * n0, 0.0f};
    };

    CMeshBuilder mesh;
    // Profile corners around one station, left bottom to right bottom.
    auto ring = [&](const Station& s) {
        const float z = zRear + L * s.f;
        std::vector<Vec3> p = {
            {-hw * 0.9f, bottom, z}, {-hw, bottom + 0.16f, z}, {-hw, belt, z}, {-hw * s.widthTop, s.top, z},
            {hw * s.widthTop, s.top, z}, {hw, belt, z}, {hw, bottom + 0.16f, z}, {hw * 0.9f, bottom, z},
        };
        return p;
    };

    // Body panels first (bottom, sides below the belt, bonnet and boot), then the glass.
    mesh.BeginSubset("body", "body.dds", "carmetal");
    for (size_t k = 0; k + 1 < stations.size(); ++k)
    {
        const std::vector<Vec3> a = ring(stations[k]);
        const std::vector<Vec3> b = ring(stations[k + 1]);
        const float va = stations[k].f, vb = stations[k + 1].f;
        const bool glassTop = (stations[k].cabin != stations[k + 1].cabin) || (stations[k].cabin && stations[k + 1].cabin);
        const bool sideGlass = stations[k].cabin || stations[k + 1].cabin;
        for (int e = 0; e < 8; ++e)
        {
            const int f = (e + 1) % 8;
            const bool roofPanel = e == 3;
            const bool upperSide = e == 2 || e == 4;
            if ((roofPanel && glassTop && !(stations[k].cabin && stations[k + 1].cabin)) || (upperSide && sideGlass))
                continue;  // glass goes in its own subset
            const Vec3 mid = (a[static_cast<size_t>(e)] + a[static_cast<size_t>(f)]) * 0.5f;
            Vec3 outward{mid.x, mid.y - belt * 0.6f, 0.0f};
            if (e == 7)
                outward = {0.0f, -1.0f, 0.0f};
            const float u0 = static_cast<float>(e) / 8.0f, u1 = static_cast<float>(e + 1) / 8.0f;
            AddQuadFacing(mesh, a[static_cast<size_t>(e)], b[static_cast<size_t>(e)], b[static_cast<size_t>(f)],
                          a[static_cast<size_t>(f)], outward, u0, va, u1, vb);
        }
    }
    // End caps: rear and front faces as fans from their middle.
    for (int end = 0; end < 2; ++end)
    {
        const Station& s = end == 0 ? stations.front() : stations.back();
        const std::vector<Vec3> p = ring(s);
        Vec3 centre{};
        for (const Vec3& v : p)
            centre = centre + v * (1.0f / 8.0f);
        const Vec3 outward{0.0f, 0.0f, end == 0 ? -1.0f : 1.0f};
        const int c = mesh.AddVertex(centre, outward, kWhite, 0.5f, end == 0 ? 0.0f : 1.0f);
        for (int e = 0; e < 8; ++e)
        {
            const int f = (e + 1) % 8;
            const int i0 = mesh.AddVertex(p[static_cast<size_t>(e)], outward, kWhite, 0.5f, end == 0 ? 0.0f : 1.0f);
            const int i1 = mesh.AddVertex(p[static_cast<size_t>(f)], outward, kWhite, 0.5f, end == 0 ? 0.0f : 1.0f);
            const Vec3 n = Cross(p[static_cast<size_t>(e)] - centre, p[static_cast<size_t>(f)] - centre);
            if (Dot(n, outward) > 0.0f)
                mesh.AddTriangle(c, i0, i1);
            else
                mesh.AddTriangle(c, i1, i0);
        }
    }

    mesh.BeginSubset("glass", "glass.dds", "reflectivewindow");
    for (size_t k = 0; k + 1 < stations.size(); ++k)
    {
        const std::vector<Vec3> a = ring(stations[k]);
        const std::vector<Vec3> b = ring(stations[k + 1]);
        const bool both = stations[k].cabin && stations[k + 1].cabin;
        const bool either = stations[k].cabin || stations[k + 1].cabin;
        if (!either)
            continue;
        if (!both)  // windscreen or rear window
            AddQuadFacing(mesh, a[3], b[3], b[4], a[4], {0.0f, 1.0f, 0.0f}, 0.0f, 0.0f, 1.0f, 1.0f);
        AddQuadFacing(mesh, a[2], b[2], b[3], a[3], {-1.0f, 0.2f, 0.0f}, 0.0f, 0.0f, 1.0f, 1.0f);
        AddQuadFacing(mesh, a[4], b[4], b[5], a[5], {1.0f, 0.2f, 0.0f}, 0.0f, 0.0f, 1.0f, 1.0f);
    }

    // Head and tail lamps, just proud of the end faces.
    mesh.BeginSubset("lights", "lights.dds", "carmetal");
    for (int end = 0; end < 2; ++end)
    {
        const float z = end == 0 ? zRear - 0.012f : zRear + L + 0.012f;
        const float y0 = belt - 0.3f, y1 = belt - 0.14f;
        const float u0 = end == 0 ? 0.5f : 0.0f, u1 = end == 0 ? 1.0f : 0.5f;
        for (float side : {-1.0f, 1.0f})
        {
            const float x0 = side * hw * 0.55f, x1 = side * hw * 0.85f;
            AddQuadFacing(mesh, {x0, y0, z}, {x0, y1, z}, {x1, y1, z}, {x1, y0, z},
                          {0.0f, 0.0f, end == 0 ? -1.0f : 1.0f}, u0, 1.0f, u1, 0.0f);
        }
    }

    const char* tyres[4]  = {"tyre_fleft", "tyre_fright", "tyre_bleft", "tyre_bright"};
    const char* brakes[4] = {"fl_brake", "fr_brake", "bl_brake", "br_brake"};
    for (int w = 0; w < 4; ++w)
    {
        mesh.BeginSubset(tyres[w], "tyre.dds", "carmetal");
        AddWheel(mesh, car.wheels[w], w % 2 == 0, car.style == "sports" ? 1.2f : 1.0f);
    }
    for (int w = 0; w < 4; ++w)
    {
        mesh.BeginSubset(brakes[w], "brake.dds", "carmetal");
        AddDisc(mesh, car.wheels[w], w % 2 == 0);
    }
    if (damaged)
    {
        // Only the positions move, so both meshes keep one vertex order and one winding.
        const std::vector<int32_t> subsets = mesh.TriangleSubsets();
        const std::vector<uint16_t>& indices = mesh.Indices();
        std::vector<char> body(static_cast<size_t>(mesh.VertexCount()), 0);
        for (size_t t = 0; t < subsets.size(); ++t)
            if (subsets[t] < 3)  // body, glass, lights; wheels and brakes stay round
                for (int k = 0; k < 3; ++k)
                    body[indices[t * 3 + static_cast<size_t>(k)]] = 1;
        const std::vector<Vec3> positions = mesh.Positions();
        for (size_t v = 0; v < positions.size(); ++v)
            if (body[v])
                mesh.SetPosition(static_cast<int32_t>(v), dent(positions[v]));
        // A dent may fold a small triangle over; its corners then take half the dent, until none
        // is turned against the way it faced, so the damaged body shows no holes when culled.
        for (int pass = 0; pass < 8; ++pass)
        {
            bool folded = false;
            const std::vector<Vec3>& now = mesh.Positions();
            for (size_t t = 0; t < subsets.size(); ++t)
            {
                const size_t i0 = indices[t * 3], i1 = indices[t * 3 + 1], i2 = indices[t * 3 + 2];
                const Vec3 was = Cross(positions[i2] - positions[i0], positions[i1] - positions[i0]);
                if (!body[i0] || Dot(was, was) == 0.0f || Dot(Cross(now[i2] - now[i0], now[i1] - now[i0]), was) > 0.0f)
                    continue;
                folded = true;
                for (size_t v : {i0, i1, i2})
                    mesh.SetPosition(static_cast<int32_t>(v), (positions[v] + now[v]) * 0.5f);
            }
            if (!folded)
                break;
        }
    }
    return mesh;
}

namespace {

CImage PaintTexture(Rgba paint, bool stripe, Rgba stripeColour)
{
    CImage image(128, 128, paint);
    // u runs around the profile (corner 3 to 4 is the roof and bonnet top), v along the car.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
        {
            const float u = (static_cast<float>(x) + 0.5f) / 128.0f;
            Rgba c = paint;
            const float shade = 1.0f - 0.18f * std::fabs(u - 0.5f);
            c.r = static_cast<uint8_t>(static_cast<float>(c.r) * shade);
            c.g = static_cast<uint8_t>(static_cast<float>(c.g) * shade);
            c.b = static_cast<uint8_t>(static_cast<float>(c.b) * shade);
            if (stripe && u > 0.44f && u < 0.56f && std::fabs(u - 0.5f) > 0.015f)
                c = stripeColour;
            if (u < 0.25f || u > 0.75f)  // sills and lower sides darker, like the shadow under a car
                c = {static_cast<uint8_t>(c.r * 0.8f), static_cast<uint8_t>(c.g * 0.8f), static_cast<uint8_t>(c.b * 0.8f), 255};
            image.Set(x, y, c);
        }
    image.AddNoise(3, 2);
    return image;
}

} // namespace

bool BuildCarFiles(const CarSource& car, uint32_t seed, std::vector<CarOutputFile>& out, std::string& error)
{
    out.clear();
    const CMeshBuilder whole   = BuildCarMesh(car, false, seed);
    const CMeshBuilder damaged = BuildCarMesh(car, true, seed);
    for (const auto& [name, builder] : {std::pair<const char*, const CMeshBuilder*>{"car.msh", &whole}, {"cardamage.msh", &damaged}})
    {
        MeshSource source = builder->Finish();
        source.inPhysicsList = false;
        source.inShadowList  = true;
        std::vector<uint8_t> bytes;
        if (!EncodeMesh(source, bytes, error))
            return false;
        out.push_back({name, std::move(bytes)});
    }
    out.push_back({"body.dds", EncodeDds(PaintTexture(car.paint, car.hasStripe, car.stripe))});
    for (const CarSkinSource& skin : car.skins)
        out.push_back({skin.folder + "/body.dds", EncodeDds(PaintTexture(skin.paint, car.hasStripe, car.stripe))});

    CImage glass(32, 32, {40, 55, 70, 190});
    glass.VerticalGradient({90, 110, 130, 200}, {25, 35, 45, 200});
    out.push_back({"glass.dds", EncodeDds(glass)});
    CImage lights(64, 32, {250, 250, 235, 255});
    lights.FillRect(32, 0, 64, 32, {210, 20, 20, 255});
    lights.FillRect(44, 8, 52, 24, {250, 140, 30, 255});
    out.push_back({"lights.dds", EncodeDds(lights)});
    CImage tyre(64, 64, {22, 22, 24, 255});
    tyre.FillCircle(32.0f, 32.0f, 21.0f, {185, 188, 195, 255});
    tyre.FillCircle(32.0f, 32.0f, 17.0f, {120, 122, 128, 255});
    for (int k = 0; k < 5; ++k)
    {
        const float a = 2.0f * kPi * static_cast<float>(k) / 5.0f;
        tyre.DrawLine(32.0f, 32.0f, 32.0f + std::cos(a) * 18.0f, 32.0f + std::sin(a) * 18.0f, 5.0f, {200, 202, 208, 255});
    }
    tyre.FillCircle(32.0f, 32.0f, 4.0f, {60, 60, 64, 255});
    out.push_back({"tyre.dds", EncodeDds(tyre)});
    CImage brake(32, 32, {140, 140, 145, 255});
    brake.AddNoise(seed, 12);
    out.push_back({"brake.dds", EncodeDds(brake)});

    // Icon: three-quarter view from the front left, on a clear background.
    CImage icon(128, 128, {0, 0, 0, 0});
    CRasterizer raster(icon);
    const float d = car.length * 1.05f;
    raster.SetCamera({-d * 0.75f, car.height * 1.5f, d * 0.8f}, {0.0f, car.height * 0.4f, 0.0f}, 0.66f);
    raster.SetLight({-0.5f, 1.0f, 0.6f}, 0.45f);
    const std::vector<Vec3>& p = whole.Positions();
    const std::vector<uint16_t>& idx = whole.Indices();
    const std::vector<int32_t> subsets = whole.TriangleSubsets();
    const Rgba colours[3] = {car.paint, {50, 70, 90, 255}, {240, 240, 220, 255}};
    for (size_t t = 0; t + 2 < idx.size(); t += 3)
    {
        const int32_t s = subsets[t / 3];
        const Rgba c = s < 3 ? colours[s] : (s < 7 ? Rgba{25, 25, 28, 255} : Rgba{140, 140, 145, 255});
        raster.DrawTriangle(p[idx[t]], p[idx[t + 1]], p[idx[t + 2]], c);
    }
    out.push_back({"icon.dds", EncodeDds(icon, false)});
    return true;
}
