// content/<name>.path (text, see Writers.h) -> data/<name>, ".pth" records back to back.
#include <string>
#include <vector>

#include "tools/content/Generators.h"
#include "tools/content/Writers.h"

namespace {

const char kSuffix[] = ".path";

bool BuildPaths(const ContentContext& ctx)
{
    bool ok = true;
    for (const std::string& source : ctx.FindSources(kSuffix))
    {
        std::string text;
        std::string error;
        std::vector<PathSource> paths;
        std::vector<uint8_t> bytes;
        if (!ctx.ReadSourceText(source, text))
            ok = false;
        else if (!ParsePathSource(text, paths, error) || !EncodePaths(paths, bytes, error))
        {
            ctx.Error("content/%s: %s", source.c_str(), error.c_str());
            ok = false;
        }
        else
            ok = ctx.WriteData(source.substr(0, source.size() - (sizeof(kSuffix) - 1)), bytes) && ok;
    }
    return ok;
}

} // namespace

VELKARO_CONTENT_GENERATOR("paths", BuildPaths);
