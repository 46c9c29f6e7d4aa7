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
    bool ok = true;
    for (const std::string& source : ctx.FindSources(kSuffix))
    {
        std::string text;
        std::string error;
        DataFileModel model;
        if (!ctx.ReadSourceText(source, text))
            ok = false;
        else if (!ParseKeyValueSource(text, model, error))
        {
            ctx.Error("content/%s: %s", source.c_str(), error.c_str());
            ok = false;
        }
        else
        {
            const std::string target = source.substr(0, source.size() - (sizeof(kSuffix) - 1)) + ".enc";
            ok = ctx.WriteData(target, EncodeDataFile(model)) && ok;
        }
    }
    return ok;
}

} // namespace

VELKARO_CONTENT_GENERATOR("datafiles", BuildDataFiles);
