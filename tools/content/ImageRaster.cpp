/*
 * Draws flat-coloured triangles with perspective into an image. DrawTriangle lights and fogs the
 * whole triangle once, moves it into camera space, clips it and hands one or two pieces to
 * DrawClipped, which projects them and tests each pixel against the depth buffer. Camera, light
 * and fog are kept between calls and affect only the triangles drawn after they are set.
 */
#include "tools/content/ImageRaster.h"

#include <algorithm>
#include <cmath>

namespace {
// Clipped corners have at least this z, so the divisions by z in DrawClipped never meet zero.
constexpr float kNear = 0.3f;
}

// Depth holds 1/z, one float per pixel in row order. Zero means infinitely far, so the first
// surface on a pixel passes.
CRasterizer::CRasterizer(CImage& target)
    : m_image(target), m_depth(static_cast<size_t>(target.Width()) * static_cast<size_t>(target.Height()), 0.0f)
{
    SetCamera({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 1.0f);
    m_light = Normalize(m_light);
}

void CRasterizer::SetCamera(Vec3 eye, Vec3 target, float verticalFov)
{
    m_eye     = eye;
    m_forward = Normalize(target - eye);
    m_right   = Normalize(Cross({0.0f, 1.0f, 0.0f}, m_forward));
    // Looking straight up or down makes the cross product vanish, so world x serves as the right
    // axis.
    if (LengthSquared(m_right) < 1e-8f)
        m_right = {1.0f, 0.0f, 0.0f};
    m_up    = Cross(m_forward, m_right);
    // Focal length in pixels, from an angle in radians: height 200 and a 90 degree view give 100 /
    // tan(45°) = 100.
    m_focal = static_cast<float>(m_image.Height()) * 0.5f / std::tan(verticalFov * 0.5f);
}

void CRasterizer::SetLight(Vec3 towardsLight, float ambient)
{
    m_light   = Normalize(towardsLight);
    m_ambient = ambient;
}

void CRasterizer::SetFog(Rgba colour, float end)
{
    m_fog    = colour;
    m_fogEnd = end;
}

void CRasterizer::DrawTriangle(Vec3 a, Vec3 b, Vec3 c, Rgba colour)
{
    // The normal is turned towards the eye, so the winding of the corners does not matter.
    Vec3 n = Normalize(Cross(b - a, c - a));
    const Vec3 centre = (a + b + c) * (1.0f / 3.0f);
    if (Dot(n, m_eye - centre) < 0.0f)
        n = -n;  // light the side the camera sees
    // Ambient 0.3 and a cosine of 0.5 give 0.3 + 0.7 * 0.5 = 0.65; a face turned from the light
    // keeps the ambient part.
    const float lit = std::clamp(m_ambient + (1.0f - m_ambient) * std::max(0.0f, Dot(n, m_light)), 0.0f, 1.2f);
    float fog = 0.0f;
    if (m_fogEnd > 0.0f)
        fog = std::clamp(Length(centre - m_eye) / m_fogEnd, 0.0f, 1.0f);
    // Light comes first, then the blend to the unlit fog colour: 200 * 0.65 = 130, and a quarter
    // of the way to 210 is 150.
    auto shade = [&](uint8_t channel, uint8_t fogChannel) {
        const float v = std::min(255.0f, static_cast<float>(channel) * lit);
        return static_cast<uint8_t>(std::lround(v + (static_cast<float>(fogChannel) - v) * fog));
    };
    const Rgba shaded{shade(colour.r, m_fog.r), shade(colour.g, m_fog.g), shade(colour.b, m_fog.b), 255};

    auto toView = [&](Vec3 p) {
        const Vec3 d = p - m_eye;
        return Clip{Dot(d, m_right), Dot(d, m_up), Dot(d, m_forward)};
    };
    Clip in[3] = {toView(a), toView(b), toView(c)};
    // Clip against the near plane: at most four corners remain.
    Clip out[4];
    int count = 0;
    // Walks the edges in order, keeping corners in front and adding a point at each crossing. One
    // corner in front yields three points, two yield four.
    for (int i = 0; i < 3; ++i)
    {
        const Clip& p = in[i];
        const Clip& q = in[(i + 1) % 3];
        const bool pIn = p.z >= kNear;
        const bool qIn = q.z >= kNear;
        if (pIn)
            out[count++] = p;
        if (pIn != qIn)
        {
            // From z 0.1 to 0.5, t is 0.2 / 0.4 = 0.5.
            const float t = (kNear - p.z) / (q.z - p.z);
            out[count++] = {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, kNear};
        }
    }
    if (count >= 3)
        DrawClipped(out[0], out[1], out[2], shaded);
    if (count == 4)
        DrawClipped(out[0], out[2], out[3], shaded);
}

void CRasterizer::DrawClipped(const Clip& a, const Clip& b, const Clip& c, Rgba colour)
{
    const float cx = static_cast<float>(m_image.Width()) * 0.5f;
    const float cy = static_cast<float>(m_image.Height()) * 0.5f;
    const float x[3] = {cx + a.x / a.z * m_focal, cx + b.x / b.z * m_focal, cx + c.x / c.z * m_focal};
    const float y[3] = {cy - a.y / a.z * m_focal, cy - b.y / b.z * m_focal, cy - c.y / c.z * m_focal};
    // 1/z varies linearly across the screen and z does not, so the pixel weights can blend it
    // directly.
    const float w[3] = {1.0f / a.z, 1.0f / b.z, 1.0f / c.z};
    const float area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (std::fabs(area) < 1e-6f)
        return;
    const int minX = std::max(0, static_cast<int>(std::floor(std::min({x[0], x[1], x[2]}))));
    const int maxX = std::min(m_image.Width() - 1, static_cast<int>(std::ceil(std::max({x[0], x[1], x[2]}))));
    const int minY = std::max(0, static_cast<int>(std::floor(std::min({y[0], y[1], y[2]}))));
    const int maxY = std::min(m_image.Height() - 1, static_cast<int>(std::ceil(std::max({y[0], y[1], y[2]}))));
    for (int py = minY; py <= maxY; ++py)
        for (int px = minX; px <= maxX; ++px)
        {
            const float sx = static_cast<float>(px) + 0.5f;
            const float sy = static_cast<float>(py) + 0.5f;
            // Dividing by the signed area makes the weights positive inside for either winding.
            const float w0 = ((x[1] - sx) * (y[2] - sy) - (x[2] - sx) * (y[1] - sy)) / area;
            const float w1 = ((x[2] - sx) * (y[0] - sy) - (x[0] - sx) * (y[2] - sy)) / area;
            const float w2 = 1.0f - w0 - w1;
            if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f)
                continue;
            const float depth = w0 * w[0] + w1 * w[1] + w2 * w[2];
            float& stored = m_depth[static_cast<size_t>(py) * static_cast<size_t>(m_image.Width()) + static_cast<size_t>(px)];
            // Larger is nearer: z 2 stores 0.5 and beats z 4 with 0.25. On a tie the earlier
            // triangle stays.
            if (depth <= stored)
                continue;
            stored = depth;
            m_image.Set(px, py, colour);
        }
}
