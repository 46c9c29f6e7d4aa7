// content/<name>.kv -> data/<name>.enc: plain section/key/value text (the game's plain reader
// parses it: "[Section]" lines, "key = value" lines, anything else ignored) enciphered with its
// checksum. Keys before the first section belong to the default section ""; when there are none,
// the first named section becomes section 0 and so also answers lookups in "".
#include <string>
#include <vector>

#include "engine/core/DataFileNoPak.h"
#include "tools/content/Generators.h"
#include "tools/content/Writers.h"

namespace {

const char kSuffix[] = ".kv";

bool BuildDataFiles(const ContentContext& ctx)
{
    bool ok = true;
    for (const std::string& source : ctx.FindSources(kSuffix))
    {
        CDataFileNoPak plain;
        const std::string full = (ctx.ContentDir() / source).string();
        if (!plain.Load(full.c_str()))
        {
            ctx.Error("cannot read content/%s", source.c_str());
            ok = false;
            continue;
        }
        DataFileModel model = DataFileModelFromPlain(plain);
        const std::string target = source.substr(0, source.size() - (sizeof(kSuffix) - 1)) + ".enc";
        ok = ctx.WriteData(target, EncodeDataFile(model)) && ok;
    }
    return ok;
}

} // namespace

VELKARO_CONTENT_GENERATOR("datafiles", BuildDataFiles);
