// The track's textures and pictures: surfaces, props, previews, icon and loading picture.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "tools/content/ImageRaster.h"
#include "tools/content/ImageWriter.h"
#include "tools/content/TrackBuilder.h"
#include "tools/content/TrackScenery.h"

namespace {

// The common start of most ground textures: a flat colour broken up by noise. The seed picks the
// pattern, and amount sets how strong it is.
CImage Noisy(int w, int h, Rgba base, uint32_t seed, int amount)
{
    CImage image(w, h, base);
    image.AddNoise(seed, amount);
    return image;
}

// Soft patches of a second colour, for grass and gravel that do not look printed.
void Patches(CImage& image, uint32_t seed, Rgba colour, int count, float radius)
{
    for (int i = 0; i < count; ++i)
    {
        // The last argument of HashNoise separates the uses of one index, here 1 for x, 2 for y
        // and 3 for the size. Sharing a number would tie the values together and line the patches
        // up.
        const float x = static_cast<float>(HashNoise(seed, i, 1) % static_cast<uint32_t>(image.Width()));
        const float y = static_cast<float>(HashNoise(seed, i, 2) % static_cast<uint32_t>(image.Height()));
        // The size varies from half to about one and a half times the given radius, so 14 gives 7
        // to 20.9 pixels.
        const float r = radius * (0.5f + static_cast<float>(HashNoise(seed, i, 3) % 100) / 100.0f);
        Rgba c = colour;
        // The alpha of the colour passed in is replaced, so a caller cannot make patches stronger
        // that way.
        c.a = 60;
        // Each circle is drawn nine times, shifted by whole tiles. One at x = 250 with radius 14
        // in a 256 wide tile is drawn at -6 too, which fills in the part that crosses the left
        // edge.
        for (int dy = -1; dy <= 1; ++dy)  // wrapped so the tile repeats without seams
            for (int dx = -1; dx <= 1; ++dx)
                image.FillCircle(x + static_cast<float>(dx * image.Width()), y + static_cast<float>(dy * image.Height()), r, c);
    }
}

// Goes from a at t = 0 to b at t = 1, alpha included: 100 and 200 at 0.35 give 135. There is no
// clamping, so t has to stay within 0 and 1 for the result to fit a byte.
Rgba Mix(Rgba a, Rgba b, float t)
{
    auto m = [t](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(std::lround(static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * t));
    };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

constexpr Rgba kAsphalt{72, 74, 78, 255};
constexpr Rgba kGrass{78, 128, 52, 255};
constexpr Rgba kField{66, 112, 46, 255};
constexpr Rgba kSand{204, 184, 134, 255};
constexpr Rgba kConcrete{176, 176, 170, 255};
constexpr Rgba kRed{200, 30, 30, 255};
constexpr Rgba kWhiteRgba{240, 240, 240, 255};

} // namespace

namespace {

// Scales the brightness and leaves alpha alone. Factors above 1 are allowed, and channels that
// would pass 255 stop there, which can shift the hue of bright colours.
Rgba Shade(Rgba c, float f)
{
    auto m = [f](uint8_t x) { return static_cast<uint8_t>(std::clamp(std::lround(static_cast<float>(x) * f), 0L, 255L)); };
    return {m(c.r), m(c.g), m(c.b), c.a};
}

// The plain average of the pixels, returned opaque whatever their alpha. The divisor is at least
// 1, so an empty image gives black and not a division by zero.
Rgba MeanColour(const CImage& image)
{
    double sum[3] = {};
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
        {
            const Rgba c = image.Get(x, y);
            sum[0] += c.r;
            sum[1] += c.g;
            sum[2] += c.b;
        }
    const double n = std::max(1.0, static_cast<double>(image.Width()) * static_cast<double>(image.Height()));
    auto m = [n](double v) { return static_cast<uint8_t>(std::lround(v / n)); };
    return {m(sum[0]), m(sum[1]), m(sum[2]), 255};
}

// Wrapped cell noise: the distance to the nearest and second-nearest of count points.
void CellNoise(const CImage& image, uint32_t seed, int count, std::vector<float>& nearest, std::vector<float>& second)
{
    // The image serves only for its size, and its pixels are neither read nor changed. Both result
    // vectors are resized here and hold one value per pixel, row by row.
    const int w = image.Width(), h = image.Height();
    std::vector<float> px(static_cast<size_t>(count)), py(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        px[static_cast<size_t>(i)] = static_cast<float>(HashNoise(seed, i, 1) % static_cast<uint32_t>(w));
        py[static_cast<size_t>(i)] = static_cast<float>(HashNoise(seed, i, 2) % static_cast<uint32_t>(h));
    }
    nearest.assign(static_cast<size_t>(w * h), 1e9f);
    second.assign(static_cast<size_t>(w * h), 1e9f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // The loop compares squared distances and takes the root once at the end. Every pixel
            // is tested against every point, so the cost is width * height * count, about 2.6
            // million steps for a 256 square with 40 points.
            float d1 = 1e9f, d2 = 1e9f;
            for (int i = 0; i < count; ++i)
            {
                float dx = std::fabs(static_cast<float>(x) - px[static_cast<size_t>(i)]);
                float dy = std::fabs(static_cast<float>(y) - py[static_cast<size_t>(i)]);
                // The shorter way round the tile counts: in a width of 256, x = 250 and a point at
                // 5 are 11 apart, not 245. This makes the cells continue across the edges.
                dx = std::min(dx, static_cast<float>(w) - dx);
                dy = std::min(dy, static_cast<float>(h) - dy);
                const float d = dx * dx + dy * dy;
                // A new nearest point pushes the old one down to second place. Without that step
                // the second distance would miss points that were nearest for a while.
                if (d < d1)
                {
                    d2 = d1;
                    d1 = d;
                }
                else if (d < d2)
                    d2 = d;
            }
            nearest[static_cast<size_t>(y * w + x)] = std::sqrt(d1);
            second[static_cast<size_t>(y * w + x)] = std::sqrt(d2);
        }
}

// Corrugated cladding: light and dark ribs across the cell.
void PaintCladding(CImage& atlas, int x0, int y0, int size, Rgba colour, uint32_t seed)
{
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            // Brightness swings between 0.64 and 1.0 with a rib about every 4 pixels.
            const float rib = 0.82f + 0.18f * std::sin(static_cast<float>(x) * 1.6f);
            // The comparison becomes 0 or 1, so the darkening applies only to the bottom quarter,
            // where the factor falls from about 0.81 to 0.75.
            const float grime = 1.0f - 0.25f * static_cast<float>(y) / static_cast<float>(size) * static_cast<float>(y > size * 3 / 4);
            // Noise of -6 to 6, hashed from the place in the atlas and not in the cell. The same
            // amount goes to all three channels, so it changes the brightness and not the tint.
            const int n = static_cast<int>(HashNoise(seed, x0 + x, y0 + y) % 13) - 6;
            Rgba c = Shade(colour, rib * grime);
            c.r = static_cast<uint8_t>(std::clamp(c.r + n, 0, 255));
            c.g = static_cast<uint8_t>(std::clamp(c.g + n, 0, 255));
            c.b = static_cast<uint8_t>(std::clamp(c.b + n, 0, 255));
            atlas.Set(x0 + x, y0 + y, c);
        }
}

// Like the cladding, but with hard ribs 3 pixels wide in two tones and a darker frame, 2 pixels at
// the sides and 3 at top and bottom. The frame test comes first, so ribs do not run through it.
void PaintContainer(CImage& atlas, int x0, int y0, int size, Rgba colour, uint32_t seed)
{
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const bool frame = x < 2 || x >= size - 2 || y < 3 || y >= size - 3;
            const float rib = (x / 3) % 2 == 0 ? 1.0f : 0.78f;
            const int n = static_cast<int>(HashNoise(seed, x0 + x, y0 + y) % 11) - 5;
            Rgba c = frame ? Shade(colour, 0.6f) : Shade(colour, rib);
            c.r = static_cast<uint8_t>(std::clamp(c.r + n, 0, 255));
            c.g = static_cast<uint8_t>(std::clamp(c.g + n, 0, 255));
            c.b = static_cast<uint8_t>(std::clamp(c.b + n, 0, 255));
            atlas.Set(x0 + x, y0 + y, c);
        }
}

// Paints the cells one after another into a single image. Places come from SceneryCellArea, so the
// layout can change there without touching the drawing, but several loops add k to a first cell
// number and rely on those cells being numbered in the order of their colour tables.
CImage SceneryAtlas(uint32_t seed)
{
    constexpr int C = kSceneryCellSize;
    CImage atlas(kSceneryAtlasSize, kSceneryAtlasSize, {128, 128, 128, 255});
    // Turns a cell's area from cell units into pixels. It overwrites the shared x, y, w and h, so
    // the drawing that follows belongs to the cell fetched last.
    auto cell = [](int index, int& x, int& y, int& w, int& h) {
        const SceneryCellRect r = SceneryCellArea(index);
        x = r.x * C;
        y = r.y * C;
        w = r.w * C;
        h = r.h * C;
    };
    int x = 0, y = 0, w = 0, h = 0;
    const Rgba walls[4] = {{86, 110, 138, 255}, {88, 122, 96, 255}, {140, 82, 56, 255}, {196, 188, 160, 255}};
    for (int k = 0; k < 4; ++k)
    {
        cell(CellWallBlue + k, x, y, w, h);
        // Each wall gets its own seed, so the noise of two walls differs in more than its place.
        PaintCladding(atlas, x, y, C, walls[k], seed + static_cast<uint32_t>(k));
    }
    cell(CellRoof, x, y, w, h);
    PaintCladding(atlas, x, y, C, {118, 120, 124, 255}, seed + 7);
    cell(CellShedDoor, x, y, w, h);
    PaintCladding(atlas, x, y, C, walls[3], seed + 8);
    // The door is painted over cladding already in the cell, leaving 14 rows above and 8 columns
    // at each side. Every fourth row is darker, which makes the slats.
    for (int yy = 14; yy < C; ++yy)
        for (int xx = 8; xx < C - 8; ++xx)
            atlas.Set(x + xx, y + yy, Shade({150, 152, 156, 255}, (yy % 4 == 0) ? 0.7f : 1.0f));
    atlas.FillRect(x + 6, y + 12, x + 8, y + C, {60, 60, 60, 255});
    atlas.FillRect(x + C - 8, y + 12, x + C - 6, y + C, {60, 60, 60, 255});
    cell(CellWindows, x, y, w, h);
    atlas.FillRect(x, y, x + C, y + C, {190, 190, 184, 255});
    // Four panes 11 pixels wide with 4 between them: 4 to 15, 19 to 30, 34 to 45 and 49 to 60. The
    // right and lower bounds of FillRect are not painted.
    for (int k = 0; k < 4; ++k)
        atlas.FillRect(x + 4 + k * 15, y + 18, x + 15 + k * 15, y + 44, {70, 96, 120, 255});
    cell(CellConcrete, x, y, w, h);
    atlas.FillRect(x, y, x + C, y + C, {168, 166, 158, 255});
    atlas.FillRect(x, y + C / 2, x + C, y + C / 2 + 1, {140, 138, 130, 255});

    const Rgba containers[7] = {{170, 46, 36, 255}, {40, 76, 150, 255}, {50, 120, 64, 255}, {214, 120, 36, 255},
                                {120, 124, 128, 255}, {214, 214, 206, 255}, {36, 130, 136, 255}};
    for (int k = 0; k < 7; ++k)
    {
        cell(CellContRed + k, x, y, w, h);
        PaintContainer(atlas, x, y, C, containers[k], seed + 20u + static_cast<uint32_t>(k));
    }
    cell(CellContEnd, x, y, w, h);
    PaintContainer(atlas, x, y, C, {110, 90, 80, 255}, seed + 30);
    // The dark gap between the two doors comes first, then four lighter bars, two on each side of
    // it.
    atlas.FillRect(x + C / 2 - 1, y + 3, x + C / 2 + 1, y + C - 3, {40, 40, 40, 255});
    for (int k = 0; k < 4; ++k)
        atlas.FillRect(x + 8 + k * 14, y + 4, x + 10 + k * 14, y + C - 4, {70, 70, 70, 255});

    cell(CellGarage, x, y, w, h);
    atlas.FillRect(x, y, x + C, y + C, {226, 226, 222, 255});
    atlas.FillRect(x + 6, y + 14, x + C - 6, y + C, {34, 36, 40, 255});
    for (int yy = 16; yy < C; yy += 5)
        atlas.FillRect(x + 6, y + yy, x + C - 6, y + yy + 1, {54, 56, 60, 255});
    atlas.FillRect(x, y + 4, x + C, y + 9, {196, 30, 36, 255});
    cell(CellPitGlass, x, y, w, h);
    for (int yy = 0; yy < C; ++yy)
        for (int xx = 0; xx < C; ++xx)
        {
            const bool mullion = xx % 16 < 2 || yy < 3 || yy > C - 4;
            // The glass is brightest at the top, factor 1.2, and fades to about 0.8 at the bottom,
            // like a reflection of the sky.
            const float sky = 0.8f + 0.4f * static_cast<float>(C - yy) / C;
            atlas.Set(x + xx, y + yy, mullion ? Rgba{200, 200, 204, 255} : Shade({70, 110, 150, 255}, sky));
        }
    cell(CellPitWhite, x, y, w, h);
    atlas.FillRect(x, y, x + C, y + C, {232, 232, 228, 255});
    atlas.FillRect(x, y + C - 6, x + C, y + C, {150, 150, 150, 255});
    cell(CellSteel, x, y, w, h);
    atlas.FillRect(x, y, x + C, y + C, {140, 146, 150, 255});
    cell(CellCraneYellow, x, y, w, h);
    atlas.FillRect(x, y, x + C, y + C, {226, 178, 36, 255});
    cell(CellCraneRed, x, y, w, h);
    for (int yy = 0; yy < C; ++yy)
        atlas.FillRect(x, y + yy, x + C, y + yy + 1, (yy / 16) % 2 ? Rgba{230, 230, 226, 255} : Rgba{188, 40, 34, 255});
    cell(CellBollard, x, y, w, h);
    atlas.FillRect(x, y, x + C, y + C, {30, 30, 32, 255});
    atlas.FillRect(x, y, x + C, y + 12, {220, 190, 40, 255});
    cell(CellQuay, x, y, w, h);
    for (int yy = 0; yy < C; ++yy)
        for (int xx = 0; xx < C; ++xx)
        {
            // Blocks of 32 by 16 pixels, with every second course shifted by half a block. In the
            // first course the joints stand at 0 and 32, in the next at 16 and 48.
            const bool joint = yy % 16 == 0 || (xx + (yy / 16) * 16) % 32 == 0;
            // The bottom third is darkened, joints included, as stone that the water reaches.
            const float wet = yy > C * 2 / 3 ? 0.55f : 1.0f;
            atlas.Set(x + xx, y + yy, Shade(joint ? Rgba{110, 108, 100, 255} : Rgba{150, 146, 134, 255}, wet));
        }
    cell(CellMarshal, x, y, w, h);
    atlas.FillRect(x, y, x + C, y + C, {236, 236, 230, 255});
    atlas.FillRect(x, y + 10, x + C, y + 24, {232, 110, 24, 255});
    atlas.FillRect(x + 10, y + 30, x + C - 10, y + 46, {60, 80, 100, 255});
    cell(CellMarshalRoof, x, y, w, h);
    atlas.FillRect(x, y, x + C, y + C, {220, 100, 24, 255});
    cell(CellBrick, x, y, w, h);
    for (int yy = 0; yy < C; ++yy)
        for (int xx = 0; xx < C; ++xx)
        {
            // Bricks of 16 by 8 pixels, odd courses shifted by 8 so that the upright joints do not
            // line up.
            const bool mortar = yy % 8 == 0 || (xx + ((yy / 8) % 2) * 8) % 16 == 0;
            atlas.Set(x + xx, y + yy, mortar ? Rgba{170, 160, 150, 255} : Shade({150, 70, 50, 255}, 0.9f + 0.02f * (HashNoise(seed, xx / 16, yy / 8) % 10)));
        }
    const Rgba hulls[2] = {{36, 52, 90, 255}, {140, 36, 34, 255}};
    for (int k = 0; k < 2; ++k)
    {
        cell(CellHullBlue + k, x, y, w, h);
        // The order builds the hull up: full colour first, then the red band at the waterline and
        // the light strip along the top over it.
        atlas.FillRect(x, y, x + C, y + C, hulls[k]);
        atlas.FillRect(x, y + C - 14, x + C, y + C, {120, 40, 34, 255});
        atlas.FillRect(x, y, x + C, y + 4, {230, 230, 230, 255});
    }
    cell(CellDeckWhite, x, y, w, h);
    atlas.FillRect(x, y, x + C, y + C, {234, 234, 230, 255});
    for (int k = 0; k < 3; ++k)
        atlas.FillRect(x, y + 8 + k * 18, x + C, y + 16 + k * 18, {60, 80, 100, 255});
    cell(CellFlag, x, y, w, h);
    atlas.FillRect(x, y, x + C, y + C, {240, 210, 30, 255});
    cell(CellDark, x, y, w, h);
    atlas.FillRect(x, y, x + C, y + C, {44, 46, 50, 255});

    // Hoardings: bold blocks of colour that read from a car at speed.
    const Rgba adBack[4] = {{200, 30, 40, 255}, {20, 60, 150, 255}, {250, 200, 20, 255}, {30, 30, 34, 255}};
    const Rgba adFore[4] = {{255, 255, 255, 255}, {250, 200, 20, 255}, {30, 30, 34, 255}, {80, 200, 90, 255}};
    for (int k = 0; k < 4; ++k)
    {
        cell(CellAd0 + k, x, y, w, h);
        // Hoardings are sized by w and h and not by C, as their designs reach further to the right
        // than the single cells above: the last bar of the first one ends at x + 118.
        atlas.FillRect(x, y, x + w, y + h, adBack[k]);
        atlas.FillRect(x, y, x + w, y + 4, {240, 240, 240, 255});
        atlas.FillRect(x, y + h - 4, x + w, y + h, {240, 240, 240, 255});
        switch (k)
        {
        case 0:
            atlas.FillCircle(static_cast<float>(x + 30), static_cast<float>(y + h / 2), 18.0f, adFore[k]);
            for (int b = 0; b < 4; ++b)
                atlas.FillRect(x + 58 + b * 16, y + 20, x + 70 + b * 16, y + 44, adFore[k]);
            break;
        case 1:
            for (int b = 0; b < 3; ++b)
                atlas.DrawLine(static_cast<float>(x + 14 + b * 36), static_cast<float>(y + 50), static_cast<float>(x + 40 + b * 36),
                               static_cast<float>(y + 14), 9.0f, adFore[k]);
            break;
        case 2:
            atlas.FillRect(x + 10, y + 16, x + w - 10, y + 28, adFore[k]);
            atlas.FillRect(x + 10, y + 36, x + w / 2, y + 48, {200, 30, 40, 255});
            break;
        default:
            atlas.FillCircle(static_cast<float>(x + w / 2), static_cast<float>(y + h / 2), 22.0f, adFore[k]);
            // A disc in the background colour over the larger one turns it into a ring 10 pixels
            // wide.
            atlas.FillCircle(static_cast<float>(x + w / 2), static_cast<float>(y + h / 2), 12.0f, adBack[k]);
            break;
        }
    }
    cell(CellBanner, x, y, w, h);
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx)
            atlas.Set(x + xx, y + yy, ((xx / 32) % 2) ? Rgba{20, 60, 150, 255} : Rgba{240, 240, 240, 255});
    // Drawn after the upright blocks, so the stripe runs unbroken across them.
    atlas.FillRect(x, y + 24, x + w, y + 40, {200, 30, 40, 255});
    return atlas;
}

CImage TreeAtlas(uint32_t seed)
{
    // The background is fully transparent but still leaf green. Smaller mip levels average the
    // colour of transparent pixels too, and another colour here would show as a fringe round the
    // leaves.
    CImage trees(256, 256, {60, 90, 40, 0});
    // A broad-leaved tree on the left: trunk, then a crown of leaf clusters lit from above.
    trees.FillRect(58, 150, 70, 256, {84, 64, 44, 255});
    trees.DrawLine(64.0f, 170.0f, 36.0f, 130.0f, 5.0f, {84, 64, 44, 255});
    trees.DrawLine(64.0f, 160.0f, 96.0f, 120.0f, 5.0f, {84, 64, 44, 255});
    for (int i = 0; i < 140; ++i)
    {
        // An angle from 0 to just under a full turn, in thousandths of a radian.
        const float a = static_cast<float>(HashNoise(seed, i, 1) % 6283) / 1000.0f;
        // The root spreads the clusters evenly over the crown. Without it they would crowd round
        // the middle.
        const float r = std::sqrt(static_cast<float>(HashNoise(seed, i, 2) % 1000) / 1000.0f);
        const float cx = 64.0f + std::cos(a) * r * 50.0f, cy = 92.0f + std::sin(a) * r * 62.0f;
        // From 1.2 at the top of the crown, y = 30, down to 0.7 at its bottom, y = 154.
        const float light = 0.7f + 0.5f * (1.0f - (cy - 30.0f) / 124.0f);
        // Radii of 9 to 14 pixels. With the spread of 50 from x = 64 the crown ends at 128 at the
        // most, so it stays in the left half of the image.
        trees.FillCircle(cx, cy, 9.0f + static_cast<float>(HashNoise(seed, i, 3) % 6), Shade({62, 104, 44, 255}, light));
    }
    // A conifer on the right: tiers narrowing to the top.
    trees.FillRect(188, 200, 196, 256, {80, 58, 40, 255});
    for (int tier = 0; tier < 7; ++tier)
    {
        // Tiers are 44 pixels high but only 28 apart, so each overlaps the one above by 16 and no
        // gap shows. Drawing from the top down lays the lower tiers over the upper ones. The
        // widest reaches from 130 to 254, inside the right half.
        const float top = 8.0f + static_cast<float>(tier) * 28.0f;
        const float half = 14.0f + static_cast<float>(tier) * 8.0f;
        const float xs[3] = {192.0f - half, 192.0f, 192.0f + half};
        const float ys[3] = {top + 44.0f, top, top + 44.0f};
        trees.FillTriangle(xs, ys, Shade({34, 74, 42, 255}, 0.8f + 0.05f * static_cast<float>(tier % 3)));
    }
    return trees;
}

} // namespace

// Paints the ground textures the scenery kind needs, then those for walls, markings and props. The
// names must match the ones the mesh subsets were given. It has to run after the scenery is built,
// because an empty m_scenery leaves out the trees and the water, and before WritePictures, which
// draws with the results.
void CTrackBuilder::WriteTextures()
{
    const TrackSource& src = m_in.source;
    // Each texture adds its own small number to this seed, so that patterns do not repeat from one
    // to the next. A new texture should take an offset not yet used.
    const uint32_t seed = src.seed;
    const bool docks = src.scenery == TrackScenery::Docks;
    const bool salt  = src.scenery == TrackScenery::Saltflat;

    // Asphalt with its history: repaired patches, sealed cracks, and the painted edge lines.
    CImage asphalt = Noisy(256, 512, kAsphalt, seed + 1, 10);
    Patches(asphalt, seed + 2, {50, 52, 55, 255}, 60, 14.0f);
    for (int i = 0; i < 5; ++i)
    {
        // Patches start between columns 30 and 189 and are cut off at 240, which keeps them
        // between the painted edge lines.
        const int px = 30 + static_cast<int>(HashNoise(seed, i, 11) % 160);
        const int py = static_cast<int>(HashNoise(seed, i, 12) % 440);
        const int pw = 30 + static_cast<int>(HashNoise(seed, i, 13) % 60), ph = 40 + static_cast<int>(HashNoise(seed, i, 14) % 60);
        const Rgba patch = (i % 2) ? Rgba{58, 60, 64, 255} : Rgba{88, 90, 92, 255};
        for (int y = py; y < py + ph; ++y)
            for (int x = px; x < std::min(px + pw, 240); ++x)
                asphalt.Set(x, y % 512, Mix(asphalt.Get(x, y % 512), patch, 0.35f));
    }
    for (int i = 0; i < 6; ++i)
    {
        float x = static_cast<float>(20 + HashNoise(seed, i, 21) % 216), y = static_cast<float>(HashNoise(seed, i, 22) % 512);
        // A crack wanders down the tile in up to 24 short strokes, each going 6 to 13 pixels down
        // and up to 10 to either side. It ends once it is past row 510.
        for (int k = 0; k < 24; ++k)
        {
            const float nx = x + static_cast<float>(static_cast<int>(HashNoise(seed, i * 50 + k, 23) % 21) - 10);
            const float ny = y + 6.0f + static_cast<float>(HashNoise(seed, i * 50 + k, 24) % 8);
            asphalt.DrawLine(x, y, nx, ny, 1.2f, {40, 40, 42, 255});
            // Held within 12 and 244 so that a crack does not wander into the edge lines, which
            // take columns 3 to 9 and 246 to 252.
            x = std::clamp(nx, 12.0f, 244.0f);
            y = ny;
            if (y > 510.0f)
                break;
        }
    }
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 256; ++x)
        {
            const float u = (static_cast<float>(x) + 0.5f) / 256.0f;
            // The lines go on last and so lie over repairs and cracks. Paint strength is 0.85,
            // 0.70 or 0.55 per pixel, which lets the asphalt show through as wear.
            if ((u > 0.012f && u < 0.04f) || (u > 0.96f && u < 0.988f))
                asphalt.Set(x, y, Mix(asphalt.Get(x, y), kWhiteRgba, 0.85f - 0.15f * static_cast<float>(HashNoise(seed, x, y) % 3)));
        }
    AddTexture("asphalt.dds", asphalt);

    // Kerbs painted in blocks, each with a shaded ridge and worn paint.
    const Rgba kerbA = docks ? Rgba{30, 70, 170, 255} : kRed;
    CImage kerb(64, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x)
        {
            const int block = y / 32;
            // Half a sine over each block: 0.78 where blocks meet and 1.0 in the middle, so that
            // the block looks raised.
            const float ridge = 0.78f + 0.22f * std::sin(static_cast<float>(y % 32) / 32.0f * kPi);
            const Rgba base = block % 2 == 0 ? kerbA : kWhiteRgba;
            Rgba c = Shade(base, ridge);
            // Dividing by 3 before hashing makes chips of 3 by 3 pixels. About one in 17 is mixed
            // halfway to grey.
            if (HashNoise(seed + 3, x / 3, y / 3) % 17 == 0)
                c = Mix(c, {70, 70, 72, 255}, 0.5f);
            kerb.Set(x, y, c);
        }
    kerb.AddNoise(seed + 3, 8);
    AddTexture("kerb.dds", kerb);

    // Docks and salt flats have no grass or field texture. Their land is drawn with the runoff and
    // yard textures or the salt texture further down.
    if (!docks && !salt)
    {
        // Verge grass, worn brown where cars and marshals have crossed it.
        CImage grass = Noisy(256, 256, kGrass, seed + 4, 14);
        Patches(grass, seed + 5, {100, 150, 60, 255}, 50, 18.0f);
        Patches(grass, seed + 6, {60, 100, 40, 255}, 40, 12.0f);
        Patches(grass, seed + 12, {120, 104, 70, 255}, 14, 10.0f);
        // About one pixel in seven is lightened, which reads as single blades over the larger
        // patches.
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                if (HashNoise(seed + 13, x, y) % 7 == 0)
                    grass.Set(x, y, Shade(grass.Get(x, y), 1.18f));
        AddTexture("grass.dds", grass);

        CImage field = Noisy(256, 256, kField, seed + 7, 12);
        for (int y = 0; y < 256; ++y)  // mowing stripes
            for (int x = 0; x < 256; ++x)
                if ((x / 64) % 2 == 0)
                    field.Set(x, y, Mix(field.Get(x, y), {90, 140, 60, 255}, 0.35f));
        // These patches come after the stripes and cross them, so the mowing looks less regular.
        Patches(field, seed + 14, {96, 120, 56, 255}, 20, 16.0f);
        AddTexture("field.dds", field);
    }
    if (docks)
    {
        // Paved run-off: slabs with their joints, oil stains and tyre marks.
        CImage runoff = Noisy(256, 256, {150, 148, 140, 255}, seed + 15, 9);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                if (x % 64 == 0 || y % 64 == 0)
                    runoff.Set(x, y, {96, 94, 88, 255});
        Patches(runoff, seed + 16, {80, 78, 74, 255}, 12, 12.0f);
        Patches(runoff, seed + 17, {170, 168, 160, 255}, 10, 20.0f);
        AddTexture("runoff.dds", runoff);
        // The yard: old tarmac with painted bay lines.
        CImage yard = Noisy(256, 256, {96, 96, 94, 255}, seed + 18, 12);
        Patches(yard, seed + 19, {78, 78, 78, 255}, 30, 18.0f);
        Patches(yard, seed + 22, {120, 116, 106, 255}, 16, 12.0f);
        yard.FillRect(0, 126, 256, 130, {210, 180, 40, 255});
        yard.FillRect(126, 0, 129, 126, {220, 220, 214, 255});
        // A second, weaker layer of noise goes over the painted lines, which would look too clean
        // with the first one alone.
        yard.AddNoise(seed + 23, 6);
        AddTexture("yard.dds", yard);
    }
    if (salt)
    {
        // Salt crust: white polygons with grey ridges where the plates meet.
        CImage crust(256, 256, {236, 234, 226, 255});
        std::vector<float> d1, d2;
        // Needs no more than the size of crust. The colours are set from the distances in the loop
        // below.
        CellNoise(crust, seed + 24, 40, d1, d2);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
            {
                const size_t i = static_cast<size_t>(y * 256 + x);
                // The difference of the two distances is 0 exactly between two plates and grows
                // towards their middles, so a small value marks a ridge.
                const float edge = d2[i] - d1[i];
                // Ridges go from 0.82 at the border to just under 1.0 at 2.5, so an edge of 1
                // gives 0.89. Inside a plate the brightness drops slightly away from the centre
                // point, to 0.96 at a distance of 20 and beyond.
                const float ridge = edge < 2.5f ? 0.82f + 0.07f * edge : 1.0f - 0.04f * std::min(d1[i] / 20.0f, 1.0f);
                crust.Set(x, y, Shade({238, 236, 228, 255}, ridge));
            }
        crust.AddNoise(seed + 25, 5);
        AddTexture("salt.dds", crust);
    }

    CImage sand = Noisy(256, 256, kSand, seed + 8, 18);
    Patches(sand, seed + 9, {170, 150, 110, 255}, 60, 6.0f);
    AddTexture("sand.dds", sand);

    // The walls: concrete with a painted band along the top of the road side.
    const Rgba bandA = docks ? Rgba{220, 180, 30, 255} : salt ? Rgba{30, 70, 170, 255} : kRed;
    const Rgba bandB = docks ? Rgba{30, 30, 30, 255} : kWhiteRgba;
    CImage concrete = Noisy(256, 256, kConcrete, seed + 10, 8);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
        {
            const float u = (static_cast<float>(x) + 0.5f) / 256.0f;
            // The band takes columns 77 to 127 and changes colour every 64 rows. The joints beside
            // it start at the same rows, so a block and its colour begin together.
            if (u > 0.3f && u < 0.5f)
                concrete.Set(x, y, ((y / 64) % 2 == 0) ? bandA : bandB);
            else if (u < 0.3f && y % 64 < 2)
                concrete.Set(x, y, {140, 140, 134, 255});  // the joints between the blocks
        }
    AddTexture("concrete.dds", concrete);

    CImage start(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            start.Set(x, y, (((x / 16) + (y / 16)) % 2 == 0) ? Rgba{20, 20, 20, 255} : kWhiteRgba);
    AddTexture("startline.dds", start);

    // Transparent white, so that blending at the edges of the paint brings in no dark colour.
    // Three sides are painted and the last rows stay open.
    CImage box(64, 128, {255, 255, 255, 0});
    box.FillRect(0, 0, 6, 128, kWhiteRgba);
    box.FillRect(58, 0, 64, 128, kWhiteRgba);
    box.FillRect(0, 0, 64, 6, kWhiteRgba);
    AddTexture("gridbox.dds", box);

    CImage cone(64, 64, {240, 110, 20, 255});
    // On the cone's sides v runs from 0 at the apex to 1 at the base, so rows 26 to 35 become a
    // white ring a little above or below half way. The dark rows at the bottom are shared with the
    // foot.
    cone.FillRect(0, 26, 64, 36, kWhiteRgba);
    cone.FillRect(0, 60, 64, 64, {30, 30, 30, 255});
    AddTexture("cone.dds", cone);

    CImage board(128, 128, {30, 60, 160, 255});
    board.FillRect(8, 8, 120, 120, kWhiteRgba);
    board.FillRect(16, 16, 112, 112, {30, 60, 160, 255});
    // Three upright bars 16 wide and 12 apart, at 28, 56 and 84, centred in the blue field.
    for (int k = 0; k < 3; ++k)
        board.FillRect(28 + 28 * k, 28, 44 + 28 * k, 100, kWhiteRgba);
    AddTexture("board.dds", board);

    CImage stand = Noisy(128, 128, {120, 120, 128, 255}, seed + 11, 6);
    const Rgba crowd[5] = {{200, 40, 40, 255}, {40, 80, 200, 255}, {230, 200, 60, 255}, {240, 240, 240, 255}, {40, 40, 40, 255}};
    for (int y = 8; y < 120; y += 10)
        for (int x = 4; x < 128; x += 7)
            stand.FillCircle(static_cast<float>(x), static_cast<float>(y), 2.5f, crowd[HashNoise(seed, x, y) % 5]);
    AddTexture("stand.dds", stand);

    // Rubber laid on the racing line: two dark wheel tracks, streaked along their length.
    CImage rubber(64, 256, {20, 20, 22, 0});
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x)
        {
            const float u = (static_cast<float>(x) + 0.5f) / 64.0f;
            // Two triangular peaks centred at 0.24 and 0.76 of the width, each falling to nothing
            // 0.16 away. Between 0.40 and 0.60 the value is 0, which leaves the middle of the line
            // clear.
            const float track = std::max(0.0f, 1.0f - std::fabs(u - 0.24f) / 0.16f) + std::max(0.0f, 1.0f - std::fabs(u - 0.76f) / 0.16f);
            // Rows are grouped by 16 before hashing, so a column keeps its strength for 16 pixels
            // and the marks look drawn out lengthwise.
            const float streak = 0.75f + 0.25f * static_cast<float>(HashNoise(seed + 26, x, y / 16) % 100) / 100.0f;
            // The colour is constant and only alpha carries the pattern. It peaks near 120 of 255,
            // so the asphalt still shows through the darkest track.
            rubber.Set(x, y, {22, 22, 24, static_cast<uint8_t>(std::clamp(track * streak * 120.0f, 0.0f, 255.0f))});
        }
    AddTexture("rubber.dds", rubber);

    // Tyre walls: rows of tyres bolted together, every other row painted.
    CImage tyres(128, 128, {24, 24, 26, 255});
    for (int row = 0; row < 4; ++row)
        for (int k = 0; k < 5; ++k)
        {
            // Tyres stand 25.6 pixels apart, and odd rows are shifted by half of that so that they
            // sit in the gaps of the row above.
            const float cx = 13.0f + static_cast<float>(k) * 25.6f + (row % 2) * 12.8f;
            const float cy = 42.0f + static_cast<float>(row) * 23.0f;
            // Four discs from large to small make one tyre: dark outline, painted or bare rubber,
            // inner wall and hole. The order matters, since each covers the middle of the last.
            tyres.FillCircle(cx, cy, 12.0f, {14, 14, 16, 255});
            tyres.FillCircle(cx, cy, 11.0f, row % 2 ? Rgba{44, 44, 46, 255} : (docks ? Rgba{220, 180, 30, 255} : kWhiteRgba));
            tyres.FillCircle(cx, cy, 7.0f, {30, 30, 32, 255});
            tyres.FillCircle(cx, cy, 4.0f, {8, 8, 10, 255});
        }
    tyres.AddNoise(seed + 27, 5);
    AddTexture("tyrewall.dds", tyres);

    AddTexture("scenery.dds", SceneryAtlas(seed + 28));
    if (!m_scenery.empty())
    {
        AddTexture("trees.dds", TreeAtlas(seed + 29));
        CImage water = Noisy(256, 256, {34, 66, 84, 255}, seed + 30, 6);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
            {
                // The product of two waves whose phases bend each other, between -1 and 1. It
                // changes the brightness by up to 18 percent either way and avoids straight
                // stripes.
                const float ripple = std::sin(static_cast<float>(x) * 0.09f + std::sin(static_cast<float>(y) * 0.05f) * 2.0f) *
                                     std::sin(static_cast<float>(y) * 0.11f + static_cast<float>(x) * 0.02f);
                water.Set(x, y, Shade(water.Get(x, y), 1.0f + 0.18f * ripple));
            }
        AddTexture("water.dds", water);
    }
    const auto& props = m_in.source.props;
    if (std::any_of(props.begin(), props.end(), [](const TrackProp& p) { return p.kind == TrackProp::Screen; }))
    {
        // The big screen's still until its video plays: the picture in the video's 320 x 240 corner.
        CImage still(512, 256, {8, 10, 16, 255});
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
            {
                const float band = std::fmod(static_cast<float>(x + y), 64.0f);
                // Falls from 70 at the top to 31 at the bottom, with 30 added in diagonal bands 18
                // wide every 64 pixels. The largest value is 100, so it fits the byte.
                const uint8_t b = static_cast<uint8_t>(70 - y / 6 + (band < 18.0f ? 30 : 0));
                still.Set(x, y, {static_cast<uint8_t>(b / 5), static_cast<uint8_t>(b / 2), b, 255});
            }
        still.FillRect(0, 84, 320, 150, {200, 24, 30, 255});
        still.FillRect(0, 150, 320, 154, {255, 210, 40, 255});
        AddTexture("movietexture.dds", still);
    }
}

namespace {
CImage RenderTexturedView(const std::vector<std::pair<const CMeshBuilder*, bool>>& meshes, const std::map<std::string, CImage>& textures,
                          const TrackSource& src, int w, int h, Vec3 eye, Vec3 target, float fov, float fogEnd);
} // namespace

// Draws the menu pictures from the finished meshes. WriteTextures must have run, since both the
// renderer and the map's ground colour read m_textures.
void CTrackBuilder::WritePictures()
{
    const TrackSource& src = m_in.source;
    const std::string& L = m_in.layoutFolder;
    auto view = [&](int w, int h, Vec3 eye, Vec3 target, float fov, float fogEnd) {
        return RenderTexturedView(AllMeshes(), m_textures, src, w, h, eye, target, fov, fogEnd);
    };

    // Map of the layout, as the menus show it, on the colour of the land it stands in.
    Rgba ground{46, 84, 38, 255};
    // The map takes the average colour of the land texture, slightly darkened. The green above
    // remains when that texture was not made.
    if (const auto land = m_textures.find(LandTexture(src.scenery)); land != m_textures.end())
        ground = Shade(MeanColour(land->second), 0.85f);
    // Draws the plan of the track, square unless a height is given. Without a background the rest
    // stays transparent, which the icon and the loading picture's inset rely on.
    auto map = [&](int size, bool background, int height = 0) {
        height = height > 0 ? height : size;
        float minX = 0.0f, maxX = 0.0f, minZ = 0.0f, maxZ = 0.0f;
        CentreLineBounds(minX, maxX, minZ, maxZ);
        // The tighter direction sets the scale, and 0.84 leaves 8 percent free on either side. A
        // layout of 1000 by 500 m on 512 by 384 gives 0.84 * 0.512 = 0.43 pixels per metre.
        // Extents under 1 m count as 1, so a perfectly straight track does not divide by zero.
        const float scale = 0.84f * std::min(static_cast<float>(size) / std::max(maxX - minX, 1.0f),
                                             static_cast<float>(height) / std::max(maxZ - minZ, 1.0f));
        const float ox = static_cast<float>(size) * 0.5f - (minX + maxX) * 0.5f * scale;
        // z grows upwards on the map but rows grow downwards, hence the plus here and the minus at
        // the draw calls.
        const float oy = static_cast<float>(height) * 0.5f + (minZ + maxZ) * 0.5f * scale;
        CImage image(size, height, background ? ground : Rgba{0, 0, 0, 0});
        if (background)
            image.AddNoise(src.seed + 20, 6);
        // At least 3 pixels, so the road of a long track does not vanish in the small icon.
        const float road = std::max(3.0f, src.roadWidth * scale);
        const int n = static_cast<int>(m_samples.size());
        const int segments = src.closed ? n : n - 1;
        // The white outline of all segments is drawn before any road. Done segment by segment,
        // each new outline would cut into the road already drawn at the joint.
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < segments; ++i)
            {
                const Vec3 a = m_samples[static_cast<size_t>(i)].centre;
                const Vec3 b = m_samples[static_cast<size_t>((i + 1) % n)].centre;
                image.DrawLine(ox + a.x * scale, oy - a.z * scale, ox + b.x * scale, oy - b.z * scale,
                               pass == 0 ? road + 3.0f : road, pass == 0 ? kWhiteRgba : Rgba{60, 62, 66, 255});
            }
        const TrackSample s = SampleAt(src.start);
        // The start line is marked a full road width to each side, twice as wide as the road, so
        // that it stands out beyond the outline.
        const Vec3 l = SurfacePoint(s, -src.roadWidth), r = SurfacePoint(s, src.roadWidth);
        image.DrawLine(ox + l.x * scale, oy - l.z * scale, ox + r.x * scale, oy - r.z * scale, std::max(2.0f, road * 0.4f), kRed);
        return image;
    };

    // The track choice shows the three previews at 512 x 384.
    AddFile(L, "preview0.dds", EncodeDds(map(512, true, 384), false));
    AddFile(L, "icon.dds", EncodeDds(map(128, false), false));

    const TrackSample start = SampleAt(src.start);
    // The eye is 12 m behind the last grid slot and 3.5 m up, aimed 40 m past the start line, so
    // the whole grid lies ahead of it.
    const Vec3 gridEye = SampleAt(m_slotS[kGridSlots - 1] - 12.0f).centre + Vec3{0.0f, 3.5f, 0.0f};
    const Vec3 gridAim = start.centre + start.forward * 40.0f;
    AddFile(L, "preview1.dds", EncodeDds(view(512, 384, gridEye, gridAim, 0.9f, src.fogEnd), false));

    // The corner with the tightest radius, seen from above its outside on the way in: trackside
    // cameras stand among the scenery and can be boxed in by a stand or a shed.
    size_t tightest = 0;
    // Compares absolute curvature, so left and right bends count alike. Of equal bends the first
    // wins, and a track without bends keeps sample 0.
    for (size_t i = 0; i < m_samples.size(); ++i)
        if (std::fabs(m_samples[i].curvature) > std::fabs(m_samples[tightest].curvature))
            tightest = i;
    const TrackSample& apex = m_samples[tightest];
    const Vec3 corner = apex.centre;
    const float outside = apex.curvature > 0.0f ? -1.0f : 1.0f;  // a right-hander's outside is its left
    // 55 m back along the road, 30 m to the outside and 24 m up, so the camera looks down into the
    // bend.
    const Vec3 cameraEye = corner - apex.forward * 55.0f + apex.right * (outside * 30.0f) + Vec3{0.0f, 24.0f, 0.0f};
    AddFile(L, "preview2.dds", EncodeDds(view(512, 384, cameraEye, corner, 0.8f, src.fogEnd), false));

    // Loading picture: the whole layout from the air, its map in a corner.
    float minX = 1e9f, maxX = -1e9f, minZ = 1e9f, maxZ = -1e9f, meanY = 0.0f;
    for (const TrackSample& sm : m_samples)
    {
        minX = std::min(minX, sm.centre.x);
        maxX = std::max(maxX, sm.centre.x);
        minZ = std::min(minZ, sm.centre.z);
        maxZ = std::max(maxZ, sm.centre.z);
        // Each height is divided before it is added, so the sum is the mean when the loop ends.
        meanY += sm.centre.y / static_cast<float>(m_samples.size());
    }
    const Vec3 middle{(minX + maxX) * 0.5f, meanY, (minZ + maxZ) * 0.5f};
    // The larger extent, but at least 300 m, so the camera keeps its distance from a very small
    // layout.
    const float size = std::max({maxX - minX, maxZ - minZ, 300.0f});
    // From the air the haze would hide the far side: thin it out.
    CImage loading = view(1024, 768, middle + Vec3{-0.7f * size, 0.55f * size, -0.75f * size}, middle, 0.75f,
                          std::max(src.fogEnd, 10.0f * size));
    const CImage inset = map(220, false);
    for (int y = 0; y < inset.Height(); ++y)
        for (int x = 0; x < inset.Width(); ++x)
        {
            const Rgba c = inset.Get(x, y);
            // The map sits 20 pixels from the top and the right: 1024 - 240 + 220 = 1004. Its
            // alpha decides the blend, so the picture shows wherever the map is empty.
            loading.Blend(1024 - 240 + x, 20 + y, {c.r, c.g, c.b, 255}, static_cast<float>(c.a) / 255.0f);
        }
    AddFile(L, "loadscreen.jpg", EncodeJpg(loading, 88));
}

namespace {

// Draws meshes with their own textures: perspective-correct texture coordinates, mip levels
// chosen per pixel, alpha test for foliage, blending for decals, the sun on flat-lit faces, fog.
class CTexturedView
{
public:
    // Sets up the camera axes and clears the depth buffer to 0. The buffer holds one over the
    // distance, so 0 means infinitely far. The view must not point straight up or down, because
    // the cross product with the vertical would then be zero and leave no right axis.
    CTexturedView(CImage& image, Vec3 eye, Vec3 target, float fov, Vec3 towardsSun, Rgba fog, float fogEnd)
        : m_image(image), m_depth(static_cast<size_t>(image.Width() * image.Height()), 0.0f), m_eye(eye), m_fog(fog),
          m_fogEnd(fogEnd)
    {
        m_forward = Normalize(target - eye);
        m_right = Normalize(Cross({0.0f, 1.0f, 0.0f}, m_forward));
        m_up = Cross(m_forward, m_right);
        // The focal length in pixels, from a vertical opening angle in radians. A height of 384
        // and an angle of 0.9 give 192 / tan(0.45), about 397.
        m_focal = static_cast<float>(image.Height()) * 0.5f / std::tan(fov * 0.5f);
        m_sun = Normalize(towardsSun);
    }

    // How a texel's alpha is used: Opaque ignores it, AlphaTest drops texels under 128, and Blend
    // mixes by it without writing depth.
    enum class Mode
    {
        Opaque,
        AlphaTest,
        Blend
    };

    // Brings the vertices into camera space once, then walks the subsets and passes their
    // triangles through DrawClipped to Raster. The image must already hold the background, and
    // nearer things drawn earlier stay in front.
    void Draw(const MeshSource& mesh, const std::map<std::string, CImage>& textures, Mode mode)
    {
        const size_t count = static_cast<size_t>(mesh.VertexCount());
        std::vector<Vertex> verts(count);
        for (size_t i = 0; i < count; ++i)
        {
            const uint8_t* p = mesh.vertices.data() + i * static_cast<size_t>(mesh.stride);
            float f[10];
            // The first 24 bytes are position and normal. The next 4 are skipped, and the texture
            // coordinates follow at byte 28, so a vertex needs at least 36 bytes. A change to the
            // mesh vertex layout must be followed here.
            std::memcpy(f, p, 24);
            std::memcpy(f + 6, p + 28, 8);
            const Vec3 world{f[0], f[1], f[2]};
            const Vec3 d = world - m_eye;
            verts[i] = {{Dot(d, m_right), Dot(d, m_up), Dot(d, m_forward)}, {f[3], f[4], f[5]}, f[6], f[7]};
        }
        for (const MeshSubsetSource& subset : mesh.subsets)
        {
            const CImage* texture = nullptr;
            if (!subset.textures.empty() && subset.textures[0] >= 0 && static_cast<size_t>(subset.textures[0]) < mesh.textures.size())
            {
                const auto found = textures.find(mesh.textures[static_cast<size_t>(subset.textures[0])]);
                // The pointer goes to the first level of the cached mip chain, not to the caller's
                // image, because that address is the key for m_mips.
                if (found != textures.end())
                    texture = &Mips(found->first, found->second)[0];
            }
            // A subset without a texture, or with one that is not in the map, is left out of the
            // picture without an error.
            if (!texture)
                continue;
            const std::vector<CImage>& mips = m_mips[TextureKey(texture)];
            for (int t = 0; t < subset.primitiveCount; ++t)
            {
                const size_t base = static_cast<size_t>(subset.startIndex + t * 3);
                // Indices are relative to the subset's base vertex, which is added before the
                // lookup.
                const Vertex& a = verts[mesh.indices[base] + static_cast<size_t>(subset.baseVertex)];
                const Vertex& b = verts[mesh.indices[base + 1] + static_cast<size_t>(subset.baseVertex)];
                const Vertex& c = verts[mesh.indices[base + 2] + static_cast<size_t>(subset.baseVertex)];
                // One light value per triangle, from the normal of its first corner: 0.55 in the
                // shade, up to 1.05 facing the sun. Foliage takes a fixed 0.95, so flat leaf cards
                // do not go dark from one side.
                const float lit = mode == Mode::AlphaTest ? 0.95f : 0.55f + 0.5f * std::max(0.0f, Dot(Normalize(a.normal), m_sun));
                DrawClipped(a, b, c, mips, std::min(lit, 1.1f), mode);
            }
        }
    }

private:
    struct Vertex
    {
        Vec3  p;       // camera space: x right, y up, z ahead
        Vec3  normal;  // world
        float u, v;
    };

    // Hides how a mip chain is identified. It is the address of the chain's first image, so
    // lookups must use a pointer obtained from Mips.
    const void* TextureKey(const CImage* image) const { return image; }

    // Builds the chain on first use of a name and returns the stored one afterwards. The cache
    // goes by name alone, so a later image under the same name would be ignored for the life of
    // this view.
    const std::vector<CImage>& Mips(const std::string& name, const CImage& image)
    {
        auto& byName = m_byName[name];
        if (byName.empty())
        {
            byName.push_back(image);
            // Halves until one side reaches 1, so 256 by 512 ends at 1 by 2 after eight steps.
            while (byName.back().Width() > 1 && byName.back().Height() > 1)
            {
                // This reference is good only until the push_back below, which may move the
                // images.
                const CImage& big = byName.back();
                CImage small(big.Width() / 2, big.Height() / 2);
                for (int y = 0; y < small.Height(); ++y)
                    for (int x = 0; x < small.Width(); ++x)
                    {
                        int sum[4] = {};
                        for (int k = 0; k < 4; ++k)
                        {
                            // k counts through the four source pixels: bit 0 is the column, bit 1
                            // the row. Alpha is averaged along with the colour.
                            const Rgba c = big.Get(x * 2 + (k & 1), y * 2 + (k >> 1));
                            sum[0] += c.r;
                            sum[1] += c.g;
                            sum[2] += c.b;
                            sum[3] += c.a;
                        }
                        small.Set(x, y, {static_cast<uint8_t>(sum[0] / 4), static_cast<uint8_t>(sum[1] / 4),
                                         static_cast<uint8_t>(sum[2] / 4), static_cast<uint8_t>(sum[3] / 4)});
                    }
                byName.push_back(small);
            }
            // Stored only when the chain is complete, because the address of the first image can
            // change while the vector grows. After that it stays put, since map entries do not
            // move.
            m_mips[&byName[0]] = byName;
        }
        return byName;
    }

    // Cuts the triangle at the near plane, so that Raster can divide by the distance. One corner
    // behind the plane leaves four points, two leave three, and three leave none.
    void DrawClipped(const Vertex& a, const Vertex& b, const Vertex& c, const std::vector<CImage>& mips, float lit, Mode mode)
    {
        constexpr float kNear = 0.3f;
        Vertex in[3] = {a, b, c};
        Vertex out[4];
        int n = 0;
        for (int i = 0; i < 3; ++i)
        {
            const Vertex& p = in[i];
            const Vertex& q = in[(i + 1) % 3];
            if (p.p.z >= kNear)
                out[n++] = p;
            // The edge crosses the plane when its ends lie on different sides, and the crossing
            // point is added. Ends at 0.1 and 0.5 give t = 0.5.
            if ((p.p.z >= kNear) != (q.p.z >= kNear))
            {
                const float t = (kNear - p.p.z) / (q.p.z - p.p.z);
                Vertex m;
                m.p = p.p + (q.p - p.p) * t;
                m.normal = p.normal;
                m.u = p.u + (q.u - p.u) * t;
                m.v = p.v + (q.v - p.v) * t;
                out[n++] = m;
            }
        }
        // A fan from the first point: three points make one triangle, four make two, fewer than
        // three draw nothing.
        for (int i = 1; i + 1 < n; ++i)
            Raster(out[0], out[i], out[i + 1], mips, lit, mode);
    }

    // Fills one triangle that lies wholly in front of the near plane. For each covered pixel
    // centre it tests depth, recovers the texture coordinates, picks a mip level and applies light
    // and fog. Both windings are drawn.
    void Raster(const Vertex& a, const Vertex& b, const Vertex& c, const std::vector<CImage>& mips, float lit, Mode mode)
    {
        const int w = m_image.Width(), h = m_image.Height();
        const float cx = static_cast<float>(w) * 0.5f, cy = static_cast<float>(h) * 0.5f;
        const Vertex* v[3] = {&a, &b, &c};
        float sx[3], sy[3], iz[3], uz[3], vz[3];
        for (int i = 0; i < 3; ++i)
        {
            iz[i] = 1.0f / v[i]->p.z;
            sx[i] = cx + v[i]->p.x * iz[i] * m_focal;
            sy[i] = cy - v[i]->p.y * iz[i] * m_focal;
            // u divided by depth changes evenly across the screen while u does not, so the
            // quotients are interpolated and divided back per pixel. Interpolating u itself would
            // bend textures on long road triangles.
            uz[i] = v[i]->u * iz[i];
            vz[i] = v[i]->v * iz[i];
        }
        const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
        // A triangle seen edge on covers nothing and would make the inverse area below blow up.
        if (std::fabs(area) < 1e-6f)
            return;
        // The pixel box is clipped to the image. A triangle wholly outside gives an empty range,
        // so the loops do not run.
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min({sx[0], sx[1], sx[2]}))));
        const int x1 = std::min(w - 1, static_cast<int>(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min({sy[0], sy[1], sy[2]}))));
        const int y1 = std::min(h - 1, static_cast<int>(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
        const float inv = 1.0f / area;
        const CImage& top = mips[0];
        auto weights = [&](float px, float py, float& w0, float& w1, float& w2) {
            // Weights of the three corners at a point. Dividing by the signed area makes them
            // positive inside for either winding. They are also asked for points outside the
            // triangle, to measure the texture step to the next pixel.
            w0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) * inv;
            w1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) * inv;
            w2 = 1.0f - w0 - w1;
        };
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
                float w0, w1, w2;
                weights(px, py, w0, w1, w2);
                if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f)
                    continue;
                const float z = w0 * iz[0] + w1 * iz[1] + w2 * iz[2];
                float& depth = m_depth[static_cast<size_t>(y * w + x)];
                // Larger means nearer here, and on a tie the earlier triangle stays.
                if (z <= depth)
                    continue;
                const float u = (w0 * uz[0] + w1 * uz[1] + w2 * uz[2]) / z;
                const float tv = (w0 * vz[0] + w1 * vz[1] + w2 * vz[2]) / z;
                // The footprint of one pixel in texels picks the mip level.
                float e0, e1, e2;
                // The same division by depth is repeated one pixel to the right and one below,
                // which gives the true texture step even on a steeply slanted surface.
                weights(px + 1.0f, py, e0, e1, e2);
                const float zx = e0 * iz[0] + e1 * iz[1] + e2 * iz[2];
                const float ux = (e0 * uz[0] + e1 * uz[1] + e2 * uz[2]) / zx, vx = (e0 * vz[0] + e1 * vz[1] + e2 * vz[2]) / zx;
                weights(px, py + 1.0f, e0, e1, e2);
                const float zy = e0 * iz[0] + e1 * iz[1] + e2 * iz[2];
                const float uy = (e0 * uz[0] + e1 * uz[1] + e2 * uz[2]) / zy, vy = (e0 * vz[0] + e1 * vz[1] + e2 * vz[2]) / zy;
                const float texels = std::max({std::fabs(ux - u) * top.Width(), std::fabs(vx - tv) * top.Height(),
                                               std::fabs(uy - u) * top.Width(), std::fabs(vy - tv) * top.Height()});
                // Each level halves the texture, so the level is the base 2 logarithm of the step:
                // 1 texel gives level 0, 4 give level 2, and 5.7 still give 2. Steps under 1 count
                // as 1, and very large ones stop at the last level.
                const int level = std::clamp(static_cast<int>(std::log2(std::max(texels, 1.0f))), 0, static_cast<int>(mips.size()) - 1);
                const CImage& tex = mips[static_cast<size_t>(level)];
                // Taking the fraction makes the texture repeat, for negative coordinates as well:
                // -0.25 becomes 0.75.
                const float fu = u - std::floor(u), fv = tv - std::floor(tv);
                // The limit catches a fraction that rounds up to 1, which would address one column
                // or row too many.
                const Rgba t = tex.Get(std::min(static_cast<int>(fu * tex.Width()), tex.Width() - 1),
                                       std::min(static_cast<int>(fv * tex.Height()), tex.Height() - 1));
                // The test comes before any write, so a hole in the leaves does not block what is
                // drawn behind it.
                if (mode == Mode::AlphaTest && t.a < 128)
                    continue;
                const float distance = 1.0f / z;
                // Fog begins at a tenth of the end distance and is full at the end. With an end of
                // 1000 m, a point at 550 m is half fogged. An end of 0 or less turns it off.
                const float fog = m_fogEnd > 0.0f ? std::clamp((distance - m_fogEnd * 0.1f) / (m_fogEnd * 0.9f), 0.0f, 1.0f) : 0.0f;
                auto channel = [&](uint8_t value, uint8_t f) {
                    // Light is applied and limited to 255 before the fog, so a bright surface
                    // still fades fully into the fog colour.
                    const float lc = std::min(255.0f, static_cast<float>(value) * lit);
                    return static_cast<uint8_t>(std::lround(lc + (static_cast<float>(f) - lc) * fog));
                };
                const Rgba colour{channel(t.r, m_fog.r), channel(t.g, m_fog.g), channel(t.b, m_fog.b), 255};
                // Blended pixels leave the depth alone, so decals lying over one another all show,
                // in the order they are drawn.
                if (mode == Mode::Blend)
                    m_image.Blend(x, y, colour, static_cast<float>(t.a) / 255.0f);
                else
                {
                    m_image.Set(x, y, colour);
                    depth = z;
                }
            }
    }

    // Refers to the caller's image, which must outlive this view.
    CImage&            m_image;
    // One value per pixel, one over the distance of the nearest solid surface so far. It is shared
    // by all Draw calls of this view, so meshes hide each other in whatever order they come.
    std::vector<float> m_depth;
    Vec3  m_eye, m_right, m_up, m_forward, m_sun;
    float m_focal = 1.0f;
    Rgba  m_fog;
    float m_fogEnd;
    std::map<std::string, std::vector<CImage>> m_byName;
    // A second copy of each chain, found by the address of the first image in m_byName.
    std::map<const void*, std::vector<CImage>> m_mips;
};

} // namespace

namespace {

// Fills the sky, then draws the meshes in three passes with one shared depth buffer. Solid meshes
// must come first, because decals test against their depth without leaving any of their own.
CImage RenderTexturedView(const std::vector<std::pair<const CMeshBuilder*, bool>>& meshes, const std::map<std::string, CImage>& textures,
                          const TrackSource& src, int w, int h, Vec3 eye, Vec3 target, float fov, float fogEnd)
{
    CImage image(w, h);
    const Rgba fog{static_cast<uint8_t>(src.fogColour[0] * 255.0f), static_cast<uint8_t>(src.fogColour[1] * 255.0f),
                   static_cast<uint8_t>(src.fogColour[2] * 255.0f), 255};
    // The gradient ends in the fog colour, so land that fades out in the distance meets the sky
    // without a hard edge.
    image.VerticalGradient({84, 130, 200, 255}, fog);
    // The source gives the direction the light travels, so it is negated to point towards the sun.
    CTexturedView view(image, eye, target, fov, {-src.sun[0], -src.sun[1], -src.sun[2]}, fog, fogEnd);
    // Opaque first, then foliage, then the decals over them.
    for (int pass = 0; pass < 3; ++pass)
        for (const auto& [mesh, scenery] : meshes)
        {
            (void)scenery;
            if (mesh->Empty())
                continue;
            const MeshSource source = mesh->Finish();
            // The effect of the first subset decides for the whole mesh, so solid and see-through
            // parts should not share one. A mesh without subsets counts as solid and draws
            // nothing.
            const std::string& effect = source.subsets.empty() ? std::string() : source.subsets[0].effect;
            // The test for tree comes first, so an effect whose name holds both words is handled
            // as foliage.
            const int want = effect.find("tree") != std::string::npos ? 1 : effect.find("alpha") != std::string::npos ? 2 : 0;
            if (want != pass)
                continue;
            view.Draw(source, textures, pass == 0 ? CTexturedView::Mode::Opaque : pass == 1 ? CTexturedView::Mode::AlphaTest
                                                                                              : CTexturedView::Mode::Blend);
        }
    return image;
}

} // namespace

// The pointers lead into this object's own members, so they hold only as long as the scenery and
// props are not changed. The flag marks scenery. Among blended meshes the order of the list is the
// order of painting.
std::vector<std::pair<const CMeshBuilder*, bool>> CTrackBuilder::AllMeshes() const
{
    std::vector<std::pair<const CMeshBuilder*, bool>> out = {
        {&m_ground, false}, {&m_field, false}, {&m_grass, false}, {&m_sand, false}, {&m_road, false}, {&m_kerb, false},
        {&m_wall, false}, {&m_tyres, false}, {&m_startLine, false}, {&m_gridMarks, false}, {&m_stands, false}, {&m_rubber, false}};
    for (const SceneryPiece& piece : m_scenery)
        out.push_back({&piece.mesh, true});
    for (const auto& prop : m_props)
        out.push_back({&prop.second, false});
    return out;
}

// Shows the whole layout from high up on its south side, taking south as negative z. It needs the
// samples, meshes and textures of a finished build.
CImage CTrackBuilder::RenderAerialView(int w, int h) const
{
    float minX = 0.0f, maxX = 0.0f, minZ = 0.0f, maxZ = 0.0f;
    CentreLineBounds(minX, maxX, minZ, maxZ);
    float meanY = 0.0f;
    for (const TrackSample& sm : m_samples)
        meanY += sm.centre.y / static_cast<float>(m_samples.size());
    const Vec3 middle{(minX + maxX) * 0.5f, meanY, (minZ + maxZ) * 0.5f};
    // The depth of the layout is scaled by the picture's shape before the comparison, since a wide
    // picture has less room from top to bottom. At 1024 by 768, 900 m count as 1200.
    const float size = std::max({maxX - minX, (maxZ - minZ) * static_cast<float>(w) / static_cast<float>(h), 300.0f});
    const Vec3 eye = middle + Vec3{0.0f, 0.95f * size, -0.42f * size};
    // The fog end is pushed out to at least four times the size, as the camera itself is already
    // about one size away and the layout would otherwise look washed out.
    return RenderTexturedView(AllMeshes(), m_textures, m_in.source, w, h, eye, middle, 0.9f, std::max(m_in.source.fogEnd, 4.0f * size));
}

// The view from the second grid slot, 1.05 m above it along the grid's own up direction, towards a
// point 60 m further on and 0.6 m above the centre line. It uses the track's real fog distance,
// and like the aerial view it needs a finished build.
CImage CTrackBuilder::RenderGridView(int w, int h) const
{
    const Vec3 eye = m_grid[1] + m_gridUp * 1.05f;
    const TrackSample ahead = SampleAt(m_slotS[1] + 60.0f);
    return RenderTexturedView(AllMeshes(), m_textures, m_in.source, w, h, eye, ahead.centre + Vec3{0.0f, 0.6f, 0.0f}, 1.0f,
                              m_in.source.fogEnd);
}
