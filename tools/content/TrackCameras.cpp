// The trackside TV cameras and the scripted camera paths of a layout, placed from its finished
// centre line so that they follow any change of the layout.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/content/TrackBuilder.h"
#include "tools/content/Writers.h"

namespace {

constexpr float kCameraHeight    = 6.0f;    // m above the ground beside the road
constexpr float kOverHoardingHeight = 12.0f;  // m: over a 6.2 m hoarding in front, down to the near lane
constexpr float kMaxViewDistance = 110.0f;  // m: beyond this the zoomed view is all haze
constexpr float kCoverageStep    = 5.0f;    // m between the lap's checked points
constexpr float kFacingLimit     = -0.5f;   // the game's test: a camera faces away past 120 degrees
constexpr int   kMaxCameras      = 400;

std::string Num(float v)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", static_cast<double>(v));
    return text;
}

// The camera the game picks for a car at p: the nearest that does not face away; -1 for none.
int ChosenCamera(const std::vector<TrackCamera>& cameras, Vec3 p)
{
    int   chosen = -1;
    float best = FLT_MAX;
    for (size_t i = 0; i < cameras.size(); ++i)
    {
        const Vec3  d = p - cameras[i].position;
        const float sq = LengthSquared(d);
        if (sq < best && Dot(cameras[i].direction, Normalize(d)) > kFacingLimit)
        {
            best = sq;
            chosen = static_cast<int>(i);
        }
    }
    return chosen;
}

}  // namespace

void CTrackBuilder::BuildTrackCameras()
{
    const TrackSource& src = m_in.source;
    const float back = src.roadWidth * 0.5f + src.kerbWidth + src.vergeWidth + src.runoffWidth + 3.0f;
    const float usable = src.closed ? m_length : m_samples.back().s;
    const std::string& L = m_in.layoutFolder;

    // A grandstand on that side near s would swallow the camera.
    auto standNear = [&](float s, float side) {
        for (const TrackProp& prop : src.props)
            if (prop.kind == TrackProp::Stand && (prop.offset < 0.0f) == (side < 0.0f) && s > prop.s - 15.0f &&
                s < prop.s + prop.length + 15.0f)
                return true;
        return false;
    };
    // A hoarding between the road and a camera on that side stands a few metres in front of its
    // lens, and would fill the zoomed view of the cars beyond it: near one, the camera stands
    // high enough to look over its top at the near lane. The big screen is too tall for that
    // and stands behind the cameras.
    auto hoardingNear = [&](float s, float side) {
        constexpr float kReach = 6.0f + 40.0f;  // half the board's 12 m, and the stretch it hides
        for (const TrackProp& prop : src.props)
            if (prop.kind == TrackProp::Billboard && (prop.offset < 0.0f) == (side < 0.0f) &&
                std::fabs(prop.offset) < back && std::fabs(s - prop.s) < kReach)
                return true;
        return false;
    };
    auto cameraAt = [&](float s, float side) {
        const TrackSample f = SampleAt(s);
        // Outside of a corner, where the cars come towards the lens.
        if (std::fabs(f.curvature) > 1.0f / 400.0f)
            side = f.curvature > 0.0f ? -1.0f : 1.0f;
        if (standNear(s, side))
            side = -side;
        TrackCamera camera;
        camera.position = SurfacePoint(f, side * back);
        camera.position.y =
            std::max(camera.position.y, f.centre.y) + (hoardingNear(s, side) ? kOverHoardingHeight : kCameraHeight);
        camera.direction = Normalize(f.centre - camera.position);
        return camera;
    };

    std::vector<float> at;  // s of each camera, kept in lap order
    const int count = std::max(3, static_cast<int>(usable / src.cameraSpacing));
    for (int i = 0; i < count; ++i)
        at.push_back(usable * (static_cast<float>(i) + 0.5f) / static_cast<float>(count));

    // Where the chosen camera is too far off, one more camera goes beside that stretch.
    std::vector<float> sides;
    for (int round = 0; round < kMaxCameras; ++round)
    {
        m_cameras.clear();
        for (size_t i = 0; i < at.size(); ++i)
            m_cameras.push_back(cameraAt(src.start + at[i], (i % 2 == 0) ? 1.0f : -1.0f));
        float gap = -1.0f;
        for (float s = 0.0f; s < usable && gap < 0.0f; s += kCoverageStep)
        {
            const Vec3 p = SampleAt(src.start + s).centre + Vec3{0.0f, 0.6f, 0.0f};
            const int  chosen = ChosenCamera(m_cameras, p);
            if (chosen < 0 || ::Length(p - m_cameras[static_cast<size_t>(chosen)].position) > kMaxViewDistance)
                gap = s;
        }
        if (gap < 0.0f || static_cast<int>(at.size()) >= kMaxCameras)
            break;
        at.insert(std::upper_bound(at.begin(), at.end(), gap), std::min(usable - 1.0f, gap + kMaxViewDistance * 0.5f));
    }

    std::string text = "NumCameras = " + std::to_string(m_cameras.size()) + "\n";
    for (size_t i = 0; i < m_cameras.size(); ++i)
    {
        const TrackCamera& c = m_cameras[i];
        text += "[Camera " + std::to_string(i) + "]\nX = " + Num(c.position.x) + "\nY = " + Num(c.position.y) +
                "\nZ = " + Num(c.position.z) + "\nDirX = " + Num(c.direction.x) + "\nDirY = " + Num(c.direction.y) +
                "\nDirZ = " + Num(c.direction.z) + "\n";
    }
    DataFileModel model;
    std::string   error;
    if (ParseKeyValueSource(text, model, error))
        AddFile(L, "camera.txt.enc", EncodeDataFile(model));

    // Scripted paths: a low tracking shot beside the run to the start line, and a crane rising over
    // the outside of the tightest corner. Both look at the car that sets them off.
    auto writePath = [&](const std::vector<Vec3>& keys, float trigger, float fov) {
        PathSource positions;
        PathSource directions;
        positions.name = "position";
        directions.name = "direction";
        for (size_t k = 0; k < keys.size(); ++k)
        {
            positions.keys.push_back({keys[k].x, keys[k].y, keys[k].z});
            const Vec3 d = Normalize(keys[std::min(k + 1, keys.size() - 1)] - keys[k > 0 && k + 1 == keys.size() ? k - 1 : k]);
            directions.keys.push_back({d.x, d.y, d.z});
        }
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> records;
        AppendInt32(bytes, 0);
        AppendFloat(bytes, trigger);
        AppendFloat(bytes, fov);
        if (!EncodePaths({positions, directions}, records, error))
            return std::vector<uint8_t>();
        bytes.insert(bytes.end(), records.begin(), records.end());
        return bytes;
    };
    auto clampS = [&](float s) { return src.closed ? s : std::clamp(s, 2.0f, usable - 2.0f); };

    std::vector<std::vector<uint8_t>> paths;
    const float beside = src.roadWidth * 0.5f + src.kerbWidth + 2.0f;
    {
        std::vector<Vec3> keys;
        for (int k = 0; k <= 10; ++k)
        {
            const TrackSample f = SampleAt(clampS(src.start - 160.0f + 20.0f * static_cast<float>(k)));
            Vec3 p = SurfacePoint(f, beside);
            p.y += 1.5f + 0.25f * static_cast<float>(k);
            keys.push_back(p);
        }
        paths.push_back(writePath(keys, 40.0f, 0.7f));
    }
    {
        float tightest = src.start + usable * 0.5f, most = 0.0f;
        for (const TrackSample& sample : m_samples)
            if (std::fabs(sample.curvature) > most && sample.s < usable)
            {
                most = std::fabs(sample.curvature);
                tightest = sample.s;
            }
        std::vector<Vec3> keys;
        for (int k = 0; k <= 8; ++k)
        {
            const TrackSample f = SampleAt(clampS(tightest - 60.0f + 10.0f * static_cast<float>(k)));
            const float side = f.curvature > 0.0f ? -1.0f : 1.0f;
            Vec3 p = SurfacePoint(f, side * (back - 1.0f));
            p.y = std::max(p.y, f.centre.y) + 3.0f + 1.5f * static_cast<float>(k);
            keys.push_back(p);
        }
        paths.push_back(writePath(keys, 45.0f, 0.6f));
    }
    m_cameraPath = paths.front();
    for (size_t i = 0; i < paths.size(); ++i)
        if (!paths[i].empty())
            AddFile(L, "camerapath" + std::to_string(i) + ".pth", paths[i]);
}
