// content/shaders/<name>.fxo -> data/shaders/<name>.fxo: effect texts, checked for their
// structure and copied byte for byte. Their GLSL is compiled by the game when it loads them.
#include <string>
#include <vector>

#include "platform/gfx/Effect.h"
#include "tools/content/Generators.h"

namespace {

bool BuildShaders(const ContentContext& ctx)
{
    bool ok = true;
    for (const std::string& source : ctx.FindSources(".fxo"))
    {
        std::string text;
        std::string error;
        if (!ctx.ReadSourceText(source, text))
        {
            ok = false;
            continue;
        }
        if (!gfx::Effect::CheckText(text, &error))
        {
            ctx.Error("content/%s: %s", source.c_str(), error.c_str());
            ok = false;
            continue;
        }
        ok = ctx.WriteData(source, std::vector<uint8_t>(text.begin(), text.end())) && ok;
    }
    return ok;
}

} // namespace

VELKARO_CONTENT_GENERATOR("shaders", BuildShaders);
