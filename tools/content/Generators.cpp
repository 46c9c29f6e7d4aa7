/*
 * Runs the registered generators in name order and keeps data/ in step with what they write.
 * WriteData adds each path to the context's list and Error raises its count; RunContentGenerators
 * compares both before and after a generator to detect failures and files with two makers. Only a
 * full run without failures goes on to delete outputs that the manifest lists but this run did not
 * write, and then replaces the manifest.
 */
#include "tools/content/Generators.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::vector<ContentGenerator>& Registry()
{
    static std::vector<ContentGenerator> registry;
    return registry;
}

// Exact names here: the tool reads and writes its own folders, no case folding wanted.
bool ReadBytes(const fs::path& path, std::vector<uint8_t>& out)
{
    // Cleared before opening, so a missing file leaves out empty. A read error halfway returns
    // false with the bytes read so far still in out.
    out.clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    uint8_t buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        out.insert(out.end(), buffer, buffer + got);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

const char kManifestName[] = ".generated";

// Folders under data/ left empty, deepest first so that a folder emptied by its children goes too.
// data/ itself stays.
void RemoveEmptyFolders(const ContentContext& ctx)
{
    std::error_code ec;
    std::vector<fs::path> folders;
    // Folders are collected first and removed afterwards, so the iterator does not walk a tree
    // that is changing. With a missing data/ the error code ends the loop at once.
    for (fs::recursive_directory_iterator it(ctx.DataDir(), ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            folders.push_back(it->path());
    // More path components means deeper: data/ui/hud comes before data/ui, which may be empty once
    // hud is gone.
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& folder : folders)
        if (fs::is_empty(folder, ec) && !ec && fs::remove(folder, ec))
            ctx.Info("removed empty folder data/%s", fs::relative(folder, ctx.DataDir(), ec).generic_string().c_str());
}

} // namespace

ContentContext::ContentContext(fs::path contentDir, fs::path dataDir)
    : m_contentDir(std::move(contentDir)), m_dataDir(std::move(dataDir))
{
}

// A content folder that cannot be opened gives an empty list, not an error.
std::vector<std::string> ContentContext::FindSources(const std::string& suffix) const
{
    std::vector<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(m_contentDir, ec);
    if (ec)
        return found;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec))
    {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.')
        {
            // Skipping the entry alone would still descend into a hidden folder, and the files
            // inside need not start with a dot themselves.
            if (it->is_directory(ec))
                it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec))
            continue;
        // The strict comparison demands at least one character before the suffix and keeps the
        // subtraction from wrapping.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(fs::relative(it->path(), m_contentDir, ec).generic_string());
    }
    // Directory order is unspecified; sorting gives generators the same sequence on each machine.
    std::sort(found.begin(), found.end());
    return found;
}

bool ContentContext::ReadSource(const std::string& relative, std::vector<uint8_t>& out) const
{
    if (!ReadBytes(m_contentDir / relative, out))
    {
        Error("cannot read content/%s", relative.c_str());
        return false;
    }
    return true;
}

bool ContentContext::ReadSourceText(const std::string& relative, std::string& out) const
{
    std::vector<uint8_t> bytes;
    if (!ReadSource(relative, bytes))
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool ContentContext::ConvertTextSources(const std::string& suffix, const std::string& targetSuffix,
                                        const TextConverter& convert) const
{
    // With suffix ".txt" and target suffix ".bin", "cars/a.txt" becomes "cars/a.bin". WriteData
    // stands left of && so that it still runs after an earlier source has failed.
    bool ok = true;
    for (const std::string& source : FindSources(suffix))
    {
        std::string text;
        std::string error;
        std::vector<uint8_t> bytes;
        if (!ReadSourceText(source, text))
            ok = false;
        else if (!convert(source, text, bytes, error))
        {
            Error("content/%s: %s", source.c_str(), error.c_str());
            ok = false;
        }
        else
            ok = WriteData(source.substr(0, source.size() - suffix.size()) + targetSuffix, bytes) && ok;
    }
    return ok;
}

bool ContentContext::WriteData(const std::string& relative, const std::vector<uint8_t>& bytes) const
{
    const fs::path target = m_dataDir / relative;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
    {
        Error("cannot create %s: %s", target.parent_path().string().c_str(), ec.message().c_str());
        return false;
    }
    // Recorded before the comparison below, so an unchanged file counts as written too; otherwise
    // the next full run would delete it as stale. The '/' form matches the manifest lines.
    m_written.push_back(fs::path(relative).generic_string());

    std::vector<uint8_t> existing;
    if (ReadBytes(target, existing) && existing == bytes)
        return true; // same bytes: keep the old file and its time stamp

    // The temporary file sits beside its target, so the rename stays within one folder and a
    // failed write leaves the old file intact.
    const fs::path temp = target.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Pushes buffered bytes out before the stream is tested, so that a full disk shows up
        // here. The enclosing scope then closes the file before the rename.
        out.flush();
        if (!out)
        {
            Error("cannot write %s", temp.string().c_str());
            out.close();
            fs::remove(temp, ec);
            return false;
        }
    }
    fs::rename(temp, target, ec);
    if (ec)
    {
        Error("cannot rename %s: %s", temp.string().c_str(), ec.message().c_str());
        fs::remove(temp, ec);
        return false;
    }
    Info("wrote data/%s (%zu bytes)", relative.c_str(), bytes.size());
    return true;
}

void ContentContext::Error(const char* format, ...) const
{
    // The count is mutable because generators get a const context. A generator that reports an
    // error fails even if it returns true.
    ++m_errors;
    std::fputs("CONTENT: error: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void ContentContext::Info(const char* format, ...) const
{
    if (m_quiet)
        return;
    std::fputs("CONTENT: ", stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
}

bool RegisterContentGenerator(const char* name, ContentGeneratorFn run)
{
    // Runs during static initialisation through the macro, which needs the returned value only to
    // initialise its constant.
    Registry().push_back({name, run});
    return true;
}

std::vector<ContentGenerator> ContentGenerators()
{
    std::vector<ContentGenerator> sorted = Registry();
    std::sort(sorted.begin(), sorted.end(),
              [](const ContentGenerator& a, const ContentGenerator& b) { return a.name < b.name; });
    return sorted;
}

bool RunContentGenerators(ContentContext& ctx, const std::vector<std::string>& only)
{
    bool ok = true;
    const std::vector<ContentGenerator> generators = ContentGenerators();
    // An unknown name makes the result false, but the known names still run.
    for (const std::string& name : only)
    {
        if (std::none_of(generators.begin(), generators.end(),
                         [&](const ContentGenerator& g) { return g.name == name; }))
        {
            ctx.Error("no generator named '%s'", name.c_str());
            ok = false;
        }
    }
    // Each file of data/ has one maker: a second generator writing it would silently win.
    std::map<std::string, std::string> makers;
    for (const ContentGenerator& g : generators)
    {
        if (!only.empty() && std::find(only.begin(), only.end(), g.name) == only.end())
            continue;
        const int    errorsBefore = ctx.ErrorCount();
        const size_t writtenBefore = ctx.Written().size();
        if (!g.run(ctx) || ctx.ErrorCount() != errorsBefore)
        {
            // A generator that returned false without a message gets one here, so each failure
            // leaves a line on stderr.
            if (ctx.ErrorCount() == errorsBefore)
                ctx.Error("generator '%s' failed", g.name.c_str());
            ok = false;
        }
        // Looks only at the paths this generator added. emplace keeps the first maker, and one
        // generator writing the same path twice is accepted.
        for (size_t i = writtenBefore; i < ctx.Written().size(); ++i)
        {
            const auto [at, first] = makers.emplace(ctx.Written()[i], g.name);
            if (!first && at->second != g.name)
            {
                ctx.Error("data/%s is written by both '%s' and '%s'", at->first.c_str(), at->second.c_str(),
                          g.name.c_str());
                ok = false;
            }
        }
    }
    // After a partial run the files of the generators left out would look stale, and a failed
    // generator may not have written all of its files, so neither run touches the manifest.
    if (!ok || !only.empty())
        return ok;

    // Full, clean run: drop what the last full run wrote and this one no longer does.
    const fs::path manifest = ctx.DataDir() / kManifestName;
    const std::set<std::string> now(ctx.Written().begin(), ctx.Written().end());
    // Without an earlier manifest the loop reads nothing and removes nothing.
    std::ifstream in(manifest);
    std::string line;
    std::error_code ec;
    while (std::getline(in, line))
    {
        if (line.empty() || now.count(line) || line.find("..") != std::string::npos)
            continue;
        if (fs::remove(ctx.DataDir() / line, ec))
            ctx.Info("removed stale data/%s", line.c_str());
    }
    in.close();
    // Comes after the stale files are gone, since their removal is what empties folders.
    RemoveEmptyFolders(ctx);
    // data/ may not exist if no generator wrote anything, and opening a stream does not create
    // folders.
    fs::create_directories(ctx.DataDir(), ec);
    std::ofstream out(manifest, std::ios::trunc);
    for (const std::string& written : now)
        out << written << '\n';
    out.flush();
    if (!out)
    {
        ctx.Error("cannot write %s", manifest.string().c_str());
        return false;
    }
    return true;
}
