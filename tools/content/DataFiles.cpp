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
    return ctx.ConvertTextSources(kSuffix, ".enc", [](const std::string& source, const std::string& text,
                                                      std::vector<uint8_t>& bytes, std::string& error) {
        DataFileModel model;
        if (!ParseKeyValueSource(text, model, error))
            return false;
        // A definition the game would refuse fails here, where its source can still be fixed.
        const std::string bad = FindBadDefinitionValue(source.substr(0, source.size() - (sizeof(kSuffix) - 1)), model);
        if (!bad.empty())
        {
            error = bad + " cannot be used";
            return false;
        }
        bytes = EncodeDataFile(model);
        return true;
    });
}

} // namespace

VELKARO_CONTENT_GENERATOR("datafiles", BuildDataFiles);
