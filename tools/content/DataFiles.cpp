// content/<name>.kv -> data/<name>.enc: section/key/value text (see Writers.h) enciphered, with
// its checksum.
#include <string>
#include <vector>

#include "tools/content/Generators.h"
#include "tools/content/Writers.h"

namespace {

const char kSuffix[] = ".kv";

bool BuildDataFiles(const ContentContext& ctx)
{
    return ctx.ConvertTextSources(kSuffix, ".enc", [](const std::string& text, std::vector<uint8_t>& bytes,
                                                      std::string& error) {
        DataFileModel model;
        if (!ParseKeyValueSource(text, model, error))
            return false;
        bytes = EncodeDataFile(model);
        return true;
    });
}

} // namespace

VELKARO_CONTENT_GENERATOR("datafiles", BuildDataFiles);
