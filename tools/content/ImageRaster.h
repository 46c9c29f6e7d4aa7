// A small software renderer for the pictures of tracks and cars: flat-shaded triangles through a
// perspective camera with a depth buffer, near-plane clipping and distance fog.
#pragma once

#include <vector>

#include "engine/core/Geometry.h"
#include "tools/content/ImageWriter.h"

class CRasterizer
{
public:
    explicit CRasterizer(CImage& target);

    void SetCamera(Vec3 eye, Vec3 target, float verticalFov);  // radians; y is up
    void SetLight(Vec3 towardsLight, float ambient);           // towardsLight need not be unit
    void SetFog(Rgba colour, float end);                       // end <= 0: no fog
    // Front faces are clockwise on screen; both sides are drawn, lit by the facing side.
    void DrawTriangle(Vec3 a, Vec3 b, Vec3 c, Rgba colour);

private:
    struct Clip
    {
        float x, y, z;
    };
    void DrawClipped(const Clip& a, const Clip& b, const Clip& c, Rgba colour);

    CImage&            m_image;
    std::vector<float> m_depth;   // 1/z per pixel, 0 = empty
    Vec3  m_eye, m_right, m_up, m_forward;
    float m_focal   = 1.0f;
    Vec3  m_light{0.3f, 1.0f, -0.4f};
    float m_ambient = 0.45f;
    Rgba  m_fog{};
    float m_fogEnd  = 0.0f;
};
