// Art of the screens around a race: the gold, silver and bronze trophy icons the series and track
// carousels lay over their entries, the rewards' background without a trophy, and each series'
// picture (data/series/<series>/preview.dds) in colours drawn from its name, as its badge is.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "tools/content/ArtText.h"
#include "tools/content/Generators.h"
#include "tools/content/ImageWriter.h"
#include "tools/content/Writers.h"

namespace {

// Paints the trophy icons in fixed colours, then one preview picture for each series source found.
// A source is parsed for its name, race count and car count; the name's hash picks the main colour
// and seeds the noise, so the same name gives the same picture. The icons need no font and are
// written first, while the previews share one FreeType face that is opened before the loop and
// released after it. A failed source or write marks the whole run as failed but does not stop the
// others.
const char kSeriesSuffix[] = "/series.txt.kv";

// 32-bit FNV-1a; the multiplication is meant to wrap. Reading bytes as unsigned keeps the result
// the same whether plain char is signed or not.
uint32_t NameHash(const std::string& text)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}

Rgba Mix(Rgba a, Rgba b, float t)
{
    // Clamping keeps each channel between its two ends, so the narrowing to a byte is lossless.
    // From 100 to 200 at 0.25 gives 125.
    t = std::clamp(t, 0.0f, 1.0f);
    auto m = [t](uint8_t x, uint8_t y) { return static_cast<uint8_t>(std::lround(x + (y - x) * t)); };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

Rgba Scale(Rgba c, float f)
{
    // The clamp lets factors above 1 saturate at 255 instead of wrapping. Alpha is passed through
    // unscaled.
    auto s = [f](uint8_t x) { return static_cast<uint8_t>(std::clamp(std::lround(x * f), 0L, 255L)); };
    return {s(c.r), s(c.g), s(c.b), c.a};
}

// A cup on a two-step plinth, lit from the upper left, in the metal's colours.
CImage TrophyIcon(Rgba light, Rgba dark)
{
    CImage icon(48, 48, {0, 0, 0, 0});
    const Rgba outline{20, 16, 10, 230};
    // Draws the whole silhouette, widened by grow on its outer sides. Drawn once wide in the
    // outline colour and once at zero in the metal, it leaves a rim around the cup.
    auto cup = [&](float grow, Rgba colour) {
        const float xs[3] = {10.0f - grow, 38.0f + grow, 24.0f};
        const float ys[3] = {6.0f - grow, 6.0f - grow, 30.0f + grow};
        icon.FillTriangle(xs, ys, colour);
        icon.FillCircle(24.0f, 14.0f, 12.0f + grow, colour);
        icon.FillRect(static_cast<int>(21 - grow), 26, static_cast<int>(27 + grow), 36, colour);
        icon.FillRect(static_cast<int>(15 - grow), static_cast<int>(35 - grow), static_cast<int>(33 + grow), 40, colour);
        icon.FillRect(static_cast<int>(12 - grow), static_cast<int>(39 - grow), static_cast<int>(36 + grow),
                      static_cast<int>(45 + grow), colour);
    };
    // Handles go down before the cup, so the bowl covers their inner ends. The wide dark stroke
    // leaves 1.25 pixels of outline on either side of the narrower one.
    icon.DrawLine(9.0f, 10.0f, 4.0f, 14.0f, 5.0f, outline);
    icon.DrawLine(39.0f, 10.0f, 44.0f, 14.0f, 5.0f, outline);
    icon.DrawLine(9.0f, 10.0f, 4.0f, 14.0f, 2.5f, dark);
    icon.DrawLine(39.0f, 10.0f, 44.0f, 14.0f, 2.5f, dark);
    cup(1.5f, outline);
    cup(0.0f, dark);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            const Rgba c = icon.Get(x, y);
            // Skips the background, faint edge pixels and the outline. The outline's alpha of 230
            // passes the first test, so it has to be recognised by its red and green; a metal
            // colour sharing both would be left unshaded.
            if (c.a < 200 || (c.r == outline.r && c.g == outline.g))
                continue;
            // A bright band down the left of the bowl and the stem.
            const float t = std::clamp(1.0f - std::fabs(static_cast<float>(x) - 18.0f) / 9.0f, 0.0f, 1.0f);
            // The band peaks at x = 18 and reaches zero at 9 and 27; x = 21 gives two thirds.
            // Below row 32 it is held to 60%.
            icon.Set(x, y, Mix(dark, light, t * (y < 32 ? 1.0f : 0.6f)));
        }
    // The glint and the plinth's groove come after the shading loop, which would otherwise paint
    // over them.
    icon.FillCircle(19.0f, 11.0f, 2.2f, {255, 255, 250, 220});
    icon.FillRect(13, 41, 35, 43, Scale(dark, 0.7f));
    return icon;
}

CImage SeriesPreview(FT_Face face, const std::string& name, int events, int drivers)
{
    const uint32_t h = NameHash(name);
    // Different bits of the hash drive each channel: red and blue span 60 to 219, green 40 to 179,
    // so the colour is never near black.
    const Rgba main{static_cast<uint8_t>(60 + h % 160), static_cast<uint8_t>(40 + (h >> 8) % 140),
                    static_cast<uint8_t>(60 + (h >> 16) % 160), 255};
    const Rgba gold{235, 190, 60, 255};
    CImage image(512, 384);
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 512; ++x) {
            const float t = static_cast<float>(y) / 383.0f;
            Rgba c = Mix(Scale(main, 0.55f), Scale(main, 0.18f), t);
            // Two racing stripes across the picture.
            const float d = static_cast<float>(x) * 0.6f - static_cast<float>(y);
            // Both stripes follow lines of equal d and move right by 5/3 pixel a row. On row 0 the
            // wide one covers x = 67 to 116.
            if ((d > 40.0f && d < 70.0f) || (d > 84.0f && d < 98.0f))
                c = Mix(c, gold, 0.55f);
            image.Set(x, y, c);
        }
    // Chequered band along the bottom.
    for (int y = 336; y < 384; ++y)
        for (int x = 0; x < 512; ++x)
            if (((x / 16) + (y - 336) / 16) % 2 == 0)
                image.Set(x, y, Mix(image.Get(x, y), {240, 240, 240, 255}, 0.75f));
            else
                image.Set(x, y, Mix(image.Get(x, y), {10, 10, 12, 255}, 0.75f));
    // The badge, large, at the left.
    const float cx = 120.0f, cy = 150.0f;
    // The badge is a circle joined to a downward triangle, first in gold, then smaller in the main
    // colour, so a gold border remains.
    const float xs[3] = {cx - 90.0f, cx + 90.0f, cx};
    const float ys[3] = {cy + 10.0f, cy + 10.0f, cy + 130.0f};
    image.FillCircle(cx, cy - 4.0f, 92.0f, gold);
    image.FillTriangle(xs, ys, gold);
    const float xi[3] = {cx - 78.0f, cx + 78.0f, cx};
    const float yi[3] = {cy + 10.0f, cy + 10.0f, cy + 114.0f};
    image.FillCircle(cx, cy - 4.0f, 80.0f, main);
    image.FillTriangle(xi, yi, main);
    image.FillRect(static_cast<int>(cx - 72), static_cast<int>(cy - 12), static_cast<int>(cx + 72),
                   static_cast<int>(cy + 8), gold);
    // At most six stars are drawn, though the caption below still prints the full count. The row
    // is centred on the badge: three stars sit at -24, 0 and 24.
    const int stars = std::clamp(events, 0, 6);
    for (int e = 0; e < stars; ++e)
        image.FillCircle(cx + (static_cast<float>(e) - static_cast<float>(stars - 1) * 0.5f) * 24.0f, cy - 46.0f, 8.0f, gold);
    image.FillCircle(cx, cy + 48.0f, 22.0f, {245, 245, 245, 255});
    image.FillCircle(cx, cy + 48.0f, 13.0f, main);
    if (face) {
        // The name over two lines when it is long, then what the series holds.
        std::string first = name, second;
        // The search starts just before the middle, so the halves come out roughly even: "MIDNIGHT
        // STREET CUP" has 19 letters, starts at 7 and splits at 8. Without a space from there on,
        // the name stays on one line.
        if (name.size() > 12)
            if (const size_t space = name.find(' ', name.size() / 2 - 2); space != std::string::npos) {
                first = name.substr(0, space);
                second = name.substr(space + 1);
            }
        const Rgba white{246, 246, 250, 255};
        // One line sits at 140; two lines sit at 116 and 164, centred on the same height.
        DrawCentredText(image, face, first.c_str(), 40, 370.0f, second.empty() ? 140.0f : 116.0f, white);
        if (!second.empty())
            DrawCentredText(image, face, second.c_str(), 40, 370.0f, 164.0f, white);
        const std::string facts = std::to_string(events) + (events == 1 ? " RACE" : " RACES") + "  -  " +
                                  std::to_string(drivers) + " CARS";
        DrawCentredText(image, face, facts.c_str(), 20, 370.0f, 226.0f, gold);
    }
    image.AddNoise(h, 2);
    return image;
}

bool BuildRaceScreenArt(const ContentContext& ctx)
{
    bool ok = true;
    ok = ctx.WriteData("ui/icons/GoldTrophyIcon.dds", EncodeDds(TrophyIcon({255, 236, 150, 255}, {196, 142, 24, 255}), false)) && ok;
    ok = ctx.WriteData("ui/icons/SilverTrophyIcon.dds", EncodeDds(TrophyIcon({248, 250, 255, 255}, {128, 134, 146, 255}), false)) && ok;
    ok = ctx.WriteData("ui/icons/BronzeTrophyIcon.dds", EncodeDds(TrophyIcon({240, 184, 132, 255}, {132, 74, 36, 255}), false)) && ok;

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kArtFace, 0, &face) != 0) {
        ctx.Error("race screen art: the caption face does not load");
        // The library exists here if only the face failed, and must then be released.
        if (library)
            FT_Done_FreeType(library);
        return false;
    }
    for (const std::string& source : ctx.FindSources(".kv")) {
        // The length test has to come first, because a shorter name would make the subtraction
        // wrap and compare would throw.
        if (source.size() < sizeof(kSeriesSuffix) - 1 ||
            source.compare(source.size() - (sizeof(kSeriesSuffix) - 1), std::string::npos, kSeriesSuffix) != 0)
            continue;
        std::string text, error;
        DataFileModel model;
        if (!ctx.ReadSourceText(source, text) || !ParseKeyValueSource(text, model, error)) {
            ok = false;  // the data-file writer reports the bad line
            continue;
        }
        std::string name;
        int events = 0, drivers = 0;
        for (const DataFileModel::Entry& entry : model.entries) {
            // Only entries of section 0 describe the series itself here; the same keys in other
            // sections are ignored.
            if (entry.section != 0)
                continue;
            const char* b = entry.value.data();
            const char* e = b + entry.value.size();
            if (entry.key == "SeriesName")
                name = entry.value;
            else if (entry.key == "NumEvents")
                std::from_chars(b, e, events);
            else if (entry.key == "NumDrivers")
                std::from_chars(b, e, drivers);
        }
        // Cutting the suffix leaves the series folder: "series/a/series.txt.kv" becomes
        // "series/a", where the preview goes.
        const std::string folder = source.substr(0, source.size() - (sizeof(kSeriesSuffix) - 1));
        ok = ctx.WriteData(folder + "/preview.dds", EncodeDds(SeriesPreview(face, name, events, drivers), false)) && ok;
    }
    // The face belongs to the library, so it is released first.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok;
}

}  // namespace

VELKARO_CONTENT_GENERATOR("racescreens", BuildRaceScreenArt);
