// The content tool's frame: every generator turns sources in content/ (or nothing but code) into
// files under data/. A generator lives in its own .cpp and registers itself:
//
//     static bool BuildSounds(const ContentContext& ctx) { ... ctx.WriteData("x.wav.enc", bytes) ... }
//     VELKARO_CONTENT_GENERATOR("sounds", BuildSounds);
//
// The .cpp files of tools/content are compiled into an object library, so registrations are never
// dropped by the linker. Generators run in name order; each must be deterministic (same sources,
// same bytes), because the build compares nothing but re-runs the tool when a source changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class ContentContext
{
public:
    ContentContext(std::filesystem::path contentDir, std::filesystem::path dataDir);

    const std::filesystem::path& ContentDir() const { return m_contentDir; }
    const std::filesystem::path& DataDir() const { return m_dataDir; }

    // Sources under content/ whose file name ends with suffix, as '/'-separated paths relative to
    // content/, sorted. Hidden files and folders (leading '.') are skipped.
    std::vector<std::string> FindSources(const std::string& suffix) const;
    bool ReadSource(const std::string& relative, std::vector<uint8_t>& out) const;
    bool ReadSourceText(const std::string& relative, std::string& out) const;

    // data/<relative>, creating folders; written through a temporary file and a rename, and left
    // untouched when it already holds exactly these bytes. False (with a message) on failure.
    bool WriteData(const std::string& relative, const std::vector<uint8_t>& bytes) const;

    // Every text source ending with suffix through convert, written to data/ under its name
    // without the suffix and with targetSuffix added. A failed conversion is reported with the
    // source's name and its error; the other sources still go. False when any failed. convert
    // is given the source's name relative to content/ and its text.
    using TextConverter = std::function<bool(const std::string& source, const std::string& text,
                                             std::vector<uint8_t>& out, std::string& error)>;
    bool ConvertTextSources(const std::string& suffix, const std::string& targetSuffix,
                            const TextConverter& convert) const;

    void Error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void Info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void SetQuiet(bool quiet) { m_quiet = quiet; }

    const std::vector<std::string>& Written() const { return m_written; } // relative to data/
    int ErrorCount() const { return m_errors; }

private:
    std::filesystem::path            m_contentDir;
    std::filesystem::path            m_dataDir;
    bool                             m_quiet = false;
    mutable std::vector<std::string> m_written;
    mutable int                      m_errors = 0;
};

using ContentGeneratorFn = bool (*)(const ContentContext& ctx);

struct ContentGenerator
{
    std::string        name;
    ContentGeneratorFn run;
};

bool RegisterContentGenerator(const char* name, ContentGeneratorFn run);
std::vector<ContentGenerator> ContentGenerators();               // sorted by name

// Every generator (or those named in only) in name order; false when any failed. A full run
// also deletes the files that the previous full run wrote and this one did not (the list is kept
// in data/.generated), so removing a source removes its output, and then every folder under data/
// left empty.
bool RunContentGenerators(ContentContext& ctx, const std::vector<std::string>& only);

#define VELKARO_CONTENT_GENERATOR_CAT2(a, b) a##b
#define VELKARO_CONTENT_GENERATOR_CAT(a, b)  VELKARO_CONTENT_GENERATOR_CAT2(a, b)
#define VELKARO_CONTENT_GENERATOR(name, fn)                                                        \
    [[maybe_unused]] static const bool VELKARO_CONTENT_GENERATOR_CAT(s_contentGenerator, __LINE__) = \
        RegisterContentGenerator(name, fn)
