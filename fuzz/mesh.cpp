// Meshes (".msh"): the chunked reader with texture and effect sources that know no file, as a
// mesh whose textures are missing loads.
#include <cstdint>
#include <string>

#include "engine/render/3DMesh.h"
#include "engine/render/MeshServices.h"
#include "fuzz/FuzzSupport.h"

namespace {

class NoTextures : public IMeshTextureSource {
public:
    CTexture* LoadTexture(const char*) override { return nullptr; }
    void      AddRefTexture(CTexture*) override {}
    void      ReleaseTexture(CTexture*) override {}
};

class NoEffects : public IMeshEffectSource {
public:
    CShader* FindEffect(const char*) override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("mesh.msh", data, size);
    NoTextures textures;
    NoEffects effects;
    C3DMesh mesh;
    if (mesh.Load(path.c_str(), &textures, &effects)) {
        (void)mesh.GetPrimitiveCount();
        for (int32_t i = 0; i < mesh.GetSubsetCount(); ++i)
            (void)mesh.GetSubset(i);
    }
    mesh.Release();
    return 0;
}
