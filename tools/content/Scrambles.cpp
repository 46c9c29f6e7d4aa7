// content/<name>.scramble -> data/<name>, whole-file scrambled (e.g. credits.dat.scramble ->
// credits.dat; a sample file would be named x.wav.enc.scramble).
#include <string>
#include <vector>

#include "tools/content/Generators.h"
#include "tools/content/Writers.h"

namespace {

const char kSuffix[] = ".scramble";

bool BuildScrambles(const ContentContext& ctx)
{
    bool ok = true;
    for (const std::string& source : ctx.FindSources(kSuffix))
    {
        std::vector<uint8_t> bytes;
        if (!ctx.ReadSource(source, bytes))
        {
            ok = false;
            continue;
        }
        if (bytes.empty())
        {
            // The reader treats an empty file as a failed load, so never produce one.
            ctx.Error("content/%s is empty", source.c_str());
            ok = false;
            continue;
        }
        const std::string target = source.substr(0, source.size() - (sizeof(kSuffix) - 1));
        ok = ctx.WriteData(target, ScrambleFile(std::move(bytes))) && ok;
    }
    return ok;
}

} // namespace

VELKARO_CONTENT_GENERATOR("scrambles", BuildScrambles);
