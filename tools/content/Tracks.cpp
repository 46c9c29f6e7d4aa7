// content/tracks/<track>/<name>.track -> data/tracks/<track>/..., or with layouts
// content/tracks/<track>/<layout>/<name>.track -> the layout's files in data/tracks/<track>/<layout>
// and its meshes in data/tracks/<track>, named after the layout so that layouts share the folder.
// content/tracks/laptimes.targets holds the measured target lap times of every layout.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/content/Generators.h"
#include "tools/content/TrackBuilder.h"
#include "tools/content/TrackSource.h"
#include "tools/content/Writers.h"

namespace {

// Turns the track descriptions found under the content folder into game data files. BuildTracks
// first gathers two inputs shared by all layouts, the lowest tyre grip among the cars and the
// measured lap times, then groups the descriptions by track folder. Each description gets its own
// CTrackBuilder, which must build successfully before its views and files are taken. A description
// that fails is reported or skipped and the rest still build, but the generator then returns
// false.
const char kSuffix[] = ".track";
const char kTracksFolder[] = "tracks/";
const char kLapTargetsSource[] = "tracks/laptimes.targets";

// The racing lines' speeds must hold for the least grippy car the game ships.
float LowestTyreGrip(const ContentContext& ctx)
{
    // A car counts with the weaker of its two axles, and the weakest car decides: grips of 1.1
    // front and 0.95 rear give 0.95, a second car with 0.9 and 1.0 gives 0.9, and 0.9 is returned.
    // The found flag lets the first car set the value, since starting the minimum from 0 would
    // always yield 0 for positive grips.
    float lowest = 0.0f;
    bool  found = false;
    for (const std::string& source : ctx.FindSources("car.txt.kv"))
    {
        std::string text;
        std::string error;
        DataFileModel model;
        // A car file that can't be read or parsed is passed over here without failing the tracks.
        if (!ctx.ReadSourceText(source, text) || !ParseKeyValueSource(text, model, error))
            continue;
        int params = -1;
        for (size_t i = 0; i < model.sections.size(); ++i)
            if (model.sections[i] == "Params")
                params = static_cast<int>(i);
        // An axle whose key is absent or isn't a number keeps 1.0, because from_chars leaves its
        // target untouched on failure.
        float front = 1.0f;
        float rear = 1.0f;
        for (const DataFileModel::Entry& entry : model.entries)
        {
            if (entry.section != params)
                continue;
            float* target = entry.key == "FrontLatGrip" ? &front : entry.key == "RearLatGrip" ? &rear : nullptr;
            if (target)
                std::from_chars(entry.value.data(), entry.value.data() + entry.value.size(), *target);
        }
        const float grip = std::min(front, rear);
        lowest = found ? std::min(lowest, grip) : grip;
        found = true;
    }
    return found ? lowest : 1.0f;
}

// The measured Stock100 laps, s, by layout ("Brackenfield", "Harbour/GrandPrix") and car class:
// sections named for the layouts, keys "Class<n>". A missing file measures nothing.
bool ReadLapTargets(const ContentContext& ctx, std::map<std::string, std::vector<float>>& out)
{
    std::error_code ec;
    if (!std::filesystem::exists(ctx.ContentDir() / kLapTargetsSource, ec))
        return true;
    std::string   text;
    std::string   error;
    DataFileModel model;
    if (!ctx.ReadSourceText(kLapTargetsSource, text))
        return false;
    if (!ParseKeyValueSource(text, model, error))
    {
        ctx.Error("content/%s: %s", kLapTargetsSource, error.c_str());
        return false;
    }
    // Entries go into the map as they are checked, so a bad one ends the read with the earlier
    // laps already stored.
    for (const DataFileModel::Entry& entry : model.entries)
    {
        const std::string& layout = model.sections[static_cast<size_t>(entry.section)];
        int   carClass = -1;
        float seconds = 0.0f;
        const char* key = entry.key.c_str();
        const char* value = entry.value.c_str();
        // The end pointer must reach the end of the key, so "Class2x" is refused. A bare "Class"
        // passes this test with nothing parsed, but carClass is then still -1 and the range check
        // below refuses it.
        const bool classOk = entry.key.rfind("Class", 0) == 0 &&
                             std::from_chars(key + 5, key + entry.key.size(), carClass).ptr == key + entry.key.size();
        const bool valueOk = std::from_chars(value, value + entry.value.size(), seconds).ptr == value + entry.value.size();
        // Writing the test as !(seconds > 0) also refuses NaN, and an empty value, which leaves
        // seconds at 0.
        if (layout.empty() || !classOk || carClass < 0 || carClass >= kCarClasses || !valueOk || !(seconds > 0.0f))
        {
            ctx.Error("content/%s: [%s] %s = %s: want Class0 to Class%d = a lap in seconds", kLapTargetsSource,
                      layout.c_str(), entry.key.c_str(), entry.value.c_str(), kCarClasses - 1);
            return false;
        }
        std::vector<float>& laps = out[layout];
        // Every layout listed has one slot per car class, and 0 marks a class without a measured
        // lap. Later entries for the same layout find the size already right and keep the earlier
        // laps.
        laps.resize(kCarClasses, 0.0f);
        laps[static_cast<size_t>(carClass)] = seconds;
    }
    return true;
}

std::string Lower(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char above 127 can be.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A developer's look at a layout: with VELKARO_TRACK_VIEWS naming a folder, every layout is also
// drawn from above and from the grid into it as PNG, with its scenery's triangle counts.
void WriteViews(const CTrackBuilder& builder, const std::string& layoutFolder)
{
    const char* folder = std::getenv("VELKARO_TRACK_VIEWS");
    if (!folder || !*folder)
        return;
    // sizeof counts the terminating zero, hence the - 1: "tracks/Harbour/GrandPrix" loses seven
    // characters and becomes "Harbour_GrandPrix", a flat file name that stays distinct per layout.
    std::string stem = layoutFolder.substr(sizeof(kTracksFolder) - 1);
    std::replace(stem.begin(), stem.end(), '/', '_');
    const std::filesystem::path dir(folder);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::pair<const char*, CImage> views[2] = {{"_above.png", builder.RenderAerialView(1280, 800)},
                                                     {"_grid.png", builder.RenderGridView(1280, 800)}};
    for (const auto& [suffix, image] : views)
    {
        const std::vector<uint8_t> png = EncodePng(image);
        std::ofstream(dir / (stem + suffix), std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                                      static_cast<std::streamsize>(png.size()));
    }
    std::ofstream counts(dir / (stem + "_scenery.txt"));
    for (const CTrackBuilder::SceneryCount& count : builder.SceneryCounts())
        counts << count.name << " class " << count.distanceClass << " triangles " << count.triangles << "\n";
}

bool BuildTracks(const ContentContext& ctx)
{
    const float grip = LowestTyreGrip(ctx);
    std::map<std::string, std::vector<float>> lapTargets;
    // A failure here only marks the result; the tracks are still built with whatever laps were
    // read.
    bool ok = ReadLapTargets(ctx, lapTargets);
    // Track folder -> its sources; layouts share the track folder's files.
    std::map<std::string, std::vector<std::string>> byTrack;
    for (const std::string& source : ctx.FindSources(kSuffix))
    {
        const size_t slash = source.find('/');
        if (source.compare(0, 7, "tracks/") != 0 || slash == std::string::npos)
        {
            ctx.Error("content/%s: a track description belongs in tracks/<track>/ or tracks/<track>/<layout>/", source.c_str());
            ok = false;
            continue;
        }
        // The search starts after "tracks/", so "tracks/Harbour/GrandPrix/gp.track" is filed under
        // "tracks/Harbour", together with the track's other layouts.
        const size_t second = source.find('/', 7);
        byTrack[source.substr(0, second)].push_back(source);
    }
    for (const auto& [trackFolder, sources] : byTrack)
    {
        // Paths already written for this track, kept across its layouts so that a file they share
        // is written once, from the first layout that produces it.
        std::set<std::string> written;
        for (const std::string& source : sources)
        {
            const std::string rest = source.substr(trackFolder.size() + 1);
            const size_t slash = rest.find('/');
            if (slash != std::string::npos && rest.find('/', slash + 1) != std::string::npos)
            {
                ctx.Error("content/%s: layouts are one folder below their track, no deeper", source.c_str());
                ok = false;
                continue;
            }
            TrackBuildInput input;
            input.trackFolder  = trackFolder;
            input.layoutFolder = slash == std::string::npos ? trackFolder : trackFolder + "/" + rest.substr(0, slash);
            // Layout "GrandPrix" gives the prefix "grandprix_", which keeps its meshes apart from
            // other layouts' in the shared folder. A description directly in the track folder
            // needs none.
            input.meshPrefix   = slash == std::string::npos ? "" : Lower(rest.substr(0, slash)) + "_";
            input.tyreGrip     = grip;
            // The key is the folder path without "tracks/", compared with its case intact, so a
            // section in the targets file must be spelled exactly like the folders. Without a
            // match measuredLaps keeps its default.
            const auto measured = lapTargets.find(input.layoutFolder.substr(sizeof(kTracksFolder) - 1));
            if (measured != lapTargets.end())
                input.measuredLaps = measured->second;
            std::string text;
            std::string error;
            if (!ctx.ReadSourceText(source, text))
            {
                ok = false;
                continue;
            }
            CTrackBuilder builder;
            // Build runs only if parsing succeeded, so error holds the message of whichever step
            // failed.
            if (!ParseTrackSource(text, input.source, error) || !builder.Build(input, error))
            {
                ctx.Error("content/%s: %s", source.c_str(), error.c_str());
                ok = false;
                continue;
            }
            WriteViews(builder, input.layoutFolder);
            for (const TrackOutputFile& file : builder.Files())
                if (written.insert(file.path).second)
                    ok = ctx.WriteData(file.path, file.bytes) && ok;
        }
    }
    return ok;
}

} // namespace

VELKARO_CONTENT_GENERATOR("tracks", BuildTracks);
