// content/series/<series>/series.txt.kv -> data/series/<series>/icon.dds: a badge in colours
// drawn from the series name, with one star per event.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "tools/content/Generators.h"
#include "tools/content/ImageWriter.h"
#include "tools/content/Writers.h"

namespace {

const char kSuffix[] = "/series.txt.kv";  // the whole file name

// 32-bit FNV-1a over the bytes: xor first, then multiply, wrapping at 32 bits. The result sets the
// badge colour, so changing it recolours existing icons. An empty name returns the start value.
uint32_t NameHash(const std::string& text)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}

bool BuildSeriesIcons(const ContentContext& ctx)
{
    bool ok = true;
    for (const std::string& source : ctx.FindSources(".kv"))
    {
        // The length test must come first: on a path shorter than the 14-character suffix the
        // subtraction would wrap and compare would throw.
        if (source.size() < sizeof(kSuffix) - 1 || source.compare(source.size() - (sizeof(kSuffix) - 1), std::string::npos, kSuffix) != 0)
            continue;
        std::string text;
        std::string error;
        DataFileModel model;
        if (!ctx.ReadSourceText(source, text) || !ParseKeyValueSource(text, model, error))
        {
            ok = false;  // the data-file writer reports the bad line
            continue;
        }
        std::string name;
        int events = 0;
        for (const DataFileModel::Entry& entry : model.entries)
        {
            // Settings inside later sections are ignored, so a key of the same name there cannot
            // override the series' own.
            if (entry.section != 0)
                continue;
            if (entry.key == "SeriesName")
                name = entry.value;
            else if (entry.key == "NumEvents")
                std::from_chars(entry.value.data(), entry.value.data() + entry.value.size(), events);
        }
        const uint32_t h = NameHash(name);
        // Each channel takes different bits of the hash, and the ranges fit a byte: red and blue
        // 60 to 219, green 40 to 179.
        const Rgba main{static_cast<uint8_t>(60 + h % 160), static_cast<uint8_t>(40 + (h >> 8) % 140), static_cast<uint8_t>(60 + (h >> 16) % 160), 255};
        const Rgba gold{235, 190, 60, 255};
        CImage icon(128, 128, {0, 0, 0, 0});
        // Shield: a rounded top and a point at the bottom.
        const float xs[3] = {14.0f, 114.0f, 64.0f};
        const float ys[3] = {58.0f, 58.0f, 122.0f};
        icon.FillCircle(64.0f, 50.0f, 50.0f, gold);
        icon.FillTriangle(xs, ys, gold);
        icon.FillCircle(64.0f, 50.0f, 44.0f, main);
        const float xi[3] = {21.0f, 107.0f, 64.0f};
        const float yi[3] = {58.0f, 58.0f, 114.0f};
        icon.FillTriangle(xi, yi, main);
        icon.FillRect(24, 46, 104, 58, gold);
        // A missing or unparsable count stays 0 and draws no stars; negative counts also become 0,
        // and more than six are cut to six.
        events = std::clamp(events, 0, 6);
        for (int e = 0; e < events; ++e)
        {
            // Centres the row on x = 64 with 13 pixels between stars: one sits at 64, six run from
            // 31.5 to 96.5.
            const float x = 64.0f + (static_cast<float>(e) - static_cast<float>(events - 1) * 0.5f) * 13.0f;
            icon.FillCircle(x, 30.0f, 4.5f, gold);
        }
        icon.FillCircle(64.0f, 82.0f, 12.0f, {245, 245, 245, 255});
        icon.FillCircle(64.0f, 82.0f, 7.0f, main);
        const std::string folder = source.substr(0, source.size() - (sizeof(kSuffix) - 1));
        // The write stands left of the && so that it still runs after an earlier series has
        // failed.
        ok = ctx.WriteData(folder + "/icon.dds", EncodeDds(icon, false)) && ok;
    }
    return ok;
}

} // namespace

VELKARO_CONTENT_GENERATOR("series", BuildSeriesIcons);
