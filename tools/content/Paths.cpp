// content/<name>.path (text, see Writers.h) -> data/<name>, ".pth" records back to back.
#include <string>
#include <vector>

#include "tools/content/Generators.h"
#include "tools/content/Writers.h"

namespace {

// Turns each path text source into a binary file by handing ConvertTextSources a function that
// parses the text and then encodes the parsed paths.
const char kSuffix[] = ".path";

bool BuildPaths(const ContentContext& ctx)
{
    return ctx.ConvertTextSources(kSuffix, "", [](const std::string&, const std::string& text,
                                                  std::vector<uint8_t>& bytes, std::string& error) {
        std::vector<PathSource> paths;
        // A failed parse stops here, so nothing is encoded from a partial list.
        return ParsePathSource(text, paths, error) && EncodePaths(paths, bytes, error);
    });
}

} // namespace

VELKARO_CONTENT_GENERATOR("paths", BuildPaths);
