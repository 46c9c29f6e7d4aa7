// velkaro-content: builds data/ from content/.
//   velkaro-content --content DIR --data DIR [--only NAME]... [--quiet] [--list]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/content/Generators.h"

namespace {

// Returns 2 so that a wrong command line can be told from a failed build, which exits with 1.
int Usage()
{
    std::fputs("usage: velkaro-content --content DIR --data DIR [--only NAME]... [--quiet] [--list]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string contentDir;
    std::string dataDir;
    std::vector<std::string> only;
    bool quiet = false;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        // An option that needs a value but comes last matches no branch below and ends in Usage.
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(arg, "--content") == 0 && hasValue)
            contentDir = argv[++i];
        else if (std::strcmp(arg, "--data") == 0 && hasValue)
            dataDir = argv[++i];
        else if (std::strcmp(arg, "--only") == 0 && hasValue)
            only.emplace_back(argv[++i]);
        else if (std::strcmp(arg, "--quiet") == 0)
            quiet = true;
        else if (std::strcmp(arg, "--list") == 0)
        {
            // Listing needs no directories, so it answers at once and ignores any arguments after
            // it.
            for (const ContentGenerator& g : ContentGenerators())
                std::printf("%s\n", g.name.c_str());
            return 0;
        }
        else
            return Usage();
    }
    // Both directories are required; an empty value counts as missing.
    if (contentDir.empty() || dataDir.empty())
        return Usage();

    ContentContext ctx(contentDir, dataDir);
    ctx.SetQuiet(quiet);
    // An empty list is passed on when no --only was given.
    return RunContentGenerators(ctx, only) ? 0 : 1;
}
