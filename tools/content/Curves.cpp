// content/<name>.curve (text, see Writers.h) -> data/<name>, a ".gph" curve with its checksum.
#include <string>
#include <vector>

#include "tools/content/Generators.h"
#include "tools/content/Writers.h"

namespace {

const char kSuffix[] = ".curve";

bool BuildCurves(const ContentContext& ctx)
{
    bool ok = true;
    for (const std::string& source : ctx.FindSources(kSuffix))
    {
        std::string text;
        std::string error;
        int version = 2;
        std::vector<GraphSourcePoint> points;
        std::vector<uint8_t> bytes;
        if (!ctx.ReadSourceText(source, text))
            ok = false;
        else if (!ParseCurveSource(text, version, points, error) || !EncodeGraph(version, points, bytes, error))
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

VELKARO_CONTENT_GENERATOR("curves", BuildCurves);
