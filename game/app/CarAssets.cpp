// The car definitions' share of their meshes: the parts, wheel radii and skins a definition learns
// from its "car.msh", for the race set-up (the opponents' skins) and for a joining player, whose
// loading screen reads every car before the car choice opens.
#include "game/app/DrivingGameApp.h"

#include <algorithm>
#include <string>

#include "engine/render/3DMesh.h"
#include "engine/render/MeshDevice.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "game/app/net/MultiplayerScreens.h"
#include "game/data/CarDefinition.h"
#include "game/data/Catalogue.h"

namespace {

// The definition keeps no mesh of its own: the car objects and previews load theirs. This reads
// the mesh for what the definition needs of it and lets it go again.
bool LoadCarMeshInfo(CCarDefinition& car, CTextureManager* textures, CarMeshInfo& info)
{
    if (!CTexture::GetDevice())
        return false;
    CMeshTextureManagerSource textureSource(textures ? textures : &g_TextureManager);
    CMeshShaderManagerSource  effectSource(&g_ShaderManager);
    C3DMesh mesh;
    if (!mesh.Load((std::string(car.GetFolder()) + "\\car.msh").c_str(), &textureSource, &effectSource)
        || mesh.GetVertexCount() <= 0)
        return false;
    info.subsets.clear();
    for (int32_t i = 0; i < mesh.GetSubsetCount(); ++i) {
        const MeshSubset* s = mesh.GetSubset(i);
        CarMeshInfo::Subset out;
        out.name = s->name;
        if (!s->textures.IsEmpty() && s->textures[0])
            out.firstTexture = s->textures[0]->GetPath();
        out.minY = out.maxY = s->box[0].y;
        for (const gfx::Vector3& c : s->box) {
            out.minY = std::min(out.minY, c.y);
            out.maxY = std::max(out.maxY, c.y);
        }
        info.subsets.push_back(out);
    }
    return true;
}

}  // namespace

void InstallCarAssetLoading()
{
    CCarDefinition::SetMeshLoader(LoadCarMeshInfo);
    g_LoadCarAssetsCallback = LoadCarAssetsCallback;
}

bool CDrivingGameApp::LoadNextCarAssets(int* percent)
{
    return LoadNextCarMesh(m_nextCarAsset, percent, &g_TextureManager);
}

bool LoadCarAssetsCallback(int* percent)
{
    auto* app = dynamic_cast<CDrivingGameApp*>(g_Application);
    return app && app->LoadNextCarAssets(percent);
}
