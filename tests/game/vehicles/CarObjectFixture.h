#pragma once
// A small car for the car-object tests: one box per part the car object reads (body, wheels,
// rims and blurred rims, brakes, driver, interior, glass, a part never drawn), written as
// "car.msh" and a "cardamage.msh" whose front is pushed in, into a folder of its own. The
// definition points at that folder; the car object loads it as it loads any car.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/data/CarDefinition.h"
#include "tools/content/MeshWriter.h"

namespace carobjtest {

struct FixturePart {
    const char* name;
    Vec3        centre;
    Vec3        half;
};

// Wheel mounts of the default wheels' layout, car frame.
inline constexpr float kWheelX = 0.8f, kWheelZ = 1.4f, kWheelY = 0.35f;

inline std::vector<FixturePart> FixtureParts()
{
    const Vec3 wheel{0.12f, 0.35f, 0.35f};
    return {
        {"body", {0, 0.8f, 0}, {1.0f, 0.5f, 2.2f}},
        {"tyre_fleft", {-kWheelX, kWheelY, kWheelZ}, wheel},
        {"tyre_fright", {kWheelX, kWheelY, kWheelZ}, wheel},
        {"tyre_bleft", {-kWheelX, kWheelY, -kWheelZ}, wheel},
        {"tyre_bright", {kWheelX, kWheelY, -kWheelZ}, wheel},
        {"MSH-FLAlloy", {-kWheelX - 0.1f, kWheelY, kWheelZ}, {0.02f, 0.25f, 0.25f}},
        {"MSH-FL_BAlloy", {-kWheelX - 0.1f, kWheelY, kWheelZ}, {0.02f, 0.25f, 0.25f}},
        {"fl_brake", {-kWheelX + 0.1f, kWheelY, kWheelZ}, {0.02f, 0.2f, 0.2f}},
        {"driver", {-0.4f, 1.2f, -0.2f}, {0.2f, 0.3f, 0.2f}},
        {"interior", {0, 1.0f, 0}, {0.8f, 0.2f, 1.0f}},
        {"glass", {0, 1.4f, -0.2f}, {0.9f, 0.1f, 0.9f}},
        {":MLFW", {-kWheelX, kWheelY, kWheelZ}, wheel},
    };
}

inline int FixtureSubset(const char* name)
{
    const std::vector<FixturePart> parts = FixtureParts();
    for (size_t i = 0; i < parts.size(); ++i)
        if (std::string(parts[i].name) == name)
            return static_cast<int>(i);
    return -1;
}

// One box, its faces facing out; damaged boxes have their front (z > 0) pushed back by `dent`.
inline void AddBox(CMeshBuilder& mesh, const FixturePart& part, float dent)
{
    const Vec3 c = part.centre, h = part.half;
    const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int a = 0; a < 3; ++a)
        for (float sign : {-1.0f, 1.0f}) {
            const Vec3 n = axes[a] * sign;
            const Vec3 u = axes[(a + 1) % 3], v = axes[(a + 2) % 3];
            const Vec3 hn{n.x * h.x, n.y * h.y, n.z * h.z};
            const Vec3 hu{u.x * h.x, u.y * h.y, u.z * h.z};
            const Vec3 hv{v.x * h.x, v.y * h.y, v.z * h.z};
            int idx[4];
            const Vec3 corners[4] = {c + hn - hu - hv, c + hn + hu - hv, c + hn + hu + hv, c + hn - hu + hv};
            for (int k = 0; k < 4; ++k) {
                Vec3 p = corners[k];
                if (p.z > c.z)
                    p.z -= dent;
                idx[k] = mesh.AddVertex(p, n, 0xFFFFFFFF, k == 1 || k == 2 ? 1.0f : 0.0f, k >= 2 ? 1.0f : 0.0f);
            }
            // Clockwise seen from outside.
            if (sign > 0)
                mesh.AddQuad(idx[0], idx[3], idx[2], idx[1]);
            else
                mesh.AddQuad(idx[0], idx[1], idx[2], idx[3]);
        }
}

inline void WriteMesh(const std::filesystem::path& path, float dent)
{
    CMeshBuilder mesh;
    for (const FixturePart& part : FixtureParts()) {
        mesh.BeginSubset(part.name, "", "");
        AddBox(mesh, part, std::string(part.name) == "body" ? dent : 0.0f);
    }
    std::vector<uint8_t> bytes;
    std::string          error;
    ASSERT_TRUE(EncodeMesh(mesh.Finish(), bytes, error)) << error;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The fixture car's folder and a definition pointing at it (no car.txt: the default wheels).
class FixtureCar {
public:
    FixtureCar()
    {
        m_folder = std::filesystem::temp_directory_path() / ("velkaro-carobject-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
        WriteMesh(m_folder / "car.msh", 0.0f);
        WriteMesh(m_folder / "cardamage.msh", 0.8f);
        std::snprintf(definition.m_folder, sizeof(definition.m_folder), "%s", m_folder.string().c_str());
    }
    ~FixtureCar()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    FixtureCar(const FixtureCar&) = delete;
    FixtureCar& operator=(const FixtureCar&) = delete;

    CCarDefinition definition;

private:
    std::filesystem::path m_folder;
};

}  // namespace carobjtest
