// content/<name>.curve (text, see Writers.h) -> data/<name>, a ".gph" curve with its checksum.
#include <string>
#include <vector>

#include "tools/content/Generators.h"
#include "tools/content/Writers.h"

namespace {

// Runs the curve sources through the shared text converter, with a callback that parses the points
// and encodes them.
const char kSuffix[] = ".curve";

bool BuildCurves(const ContentContext& ctx)
{
    return ctx.ConvertTextSources(kSuffix, "", [](const std::string&, const std::string& text,
                                                  std::vector<uint8_t>& bytes, std::string& error) {
        // Set before parsing; the encoder takes whatever value it holds afterwards.
        int version = 2;
        std::vector<GraphSourcePoint> points;
        // A failed parse short-circuits, so incomplete points are never encoded.
        return ParseCurveSource(text, version, points, error) && EncodeGraph(version, points, bytes, error);
    });
}

} // namespace

VELKARO_CONTENT_GENERATOR("curves", BuildCurves);
