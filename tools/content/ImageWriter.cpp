/*
 * Paints RGBA pixels in memory and turns the result into DDS, PNG or JPEG bytes. After
 * construction, pixel changes end in Set, which drops coordinates outside the image, so shapes may
 * hang over an edge. Circles and lines pass a coverage to Blend for soft edges, while rectangles,
 * triangles, gradients and noise write whole pixels. The encoders read a finished image without
 * changing it: DDS builds its smaller levels by repeated halving, and the other two let stb push
 * its output into a vector.
 */
#include "tools/content/ImageWriter.h"

#include <algorithm>
#include <cmath>

#include <stb/stb_image_write.h>

#include "tools/content/Writers.h"

// A negative size becomes 0 and gives an empty image. m_pixels takes its length from the two
// clamped members, so they must stay declared before it in the class.
CImage::CImage(int width, int height, Rgba fill)
    : m_width(std::max(width, 0)), m_height(std::max(height, 0)),
      m_pixels(static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4)
{
    for (size_t i = 0; i < m_pixels.size(); i += 4)
    {
        m_pixels[i]     = fill.r;
        m_pixels[i + 1] = fill.g;
        m_pixels[i + 2] = fill.b;
        m_pixels[i + 3] = fill.a;
    }
}

// Outside the image this returns the default Rgba, which is opaque black and not transparent.
Rgba CImage::Get(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return {};
    // Four bytes a pixel, widened before multiplying so that a large image does not overflow int.
    // In an image 10 wide, pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92.
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)) * 4;
    return {m_pixels[i], m_pixels[i + 1], m_pixels[i + 2], m_pixels[i + 3]};
}

void CImage::Set(int x, int y, Rgba colour)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)) * 4;
    m_pixels[i]     = colour.r;
    m_pixels[i + 1] = colour.g;
    m_pixels[i + 2] = colour.b;
    m_pixels[i + 3] = colour.a;
}

void CImage::Blend(int x, int y, Rgba colour, float coverage)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    // The clamp lets the shapes pass a raw edge distance: below 0 leaves the colour as it is,
    // above 1 counts as full cover.
    const float a = std::clamp(coverage, 0.0f, 1.0f) * static_cast<float>(colour.a) / 255.0f;
    const Rgba  old = Get(x, y);
    auto mix = [a](uint8_t from, uint8_t to) {
        return static_cast<uint8_t>(std::lround(static_cast<float>(from) + (static_cast<float>(to) - static_cast<float>(from)) * a));
    };
    // Colour is mixed towards the new one, but alpha takes the larger of the old value and the
    // blend weight, so painting never makes a pixel more transparent. Opaque white at coverage 0.5
    // over transparent black gives 128 in all four channels.
    Set(x, y, {mix(old.r, colour.r), mix(old.g, colour.g), mix(old.b, colour.b),
               static_cast<uint8_t>(std::max<int>(old.a, std::lround(a * 255.0f)))});
}

void CImage::FillRect(int x0, int y0, int x1, int y1, Rgba colour)
{
    // Clamping the bounds here saves walking pixels that Set would drop. An empty or reversed
    // rectangle draws nothing.
    for (int y = std::max(y0, 0); y < std::min(y1, m_height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, m_width); ++x)
            Set(x, y, colour);
}

void CImage::FillCircle(float cx, float cy, float radius, Rgba colour)
{
    // The box reaches a pixel past the radius to take in the soft rim. It is not cut to the image,
    // as Blend ignores what lies outside.
    const int x0 = static_cast<int>(std::floor(cx - radius - 1.0f));
    const int x1 = static_cast<int>(std::ceil(cx + radius + 1.0f));
    const int y0 = static_cast<int>(std::floor(cy - radius - 1.0f));
    const int y1 = static_cast<int>(std::ceil(cy + radius + 1.0f));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
        {
            // Distance is measured from the pixel's centre, and cover falls from 1 to 0 over one
            // pixel across the edge. With radius 5, a centre 4.5 away is full, 5 away is half and
            // 5.5 away is empty.
            const float d = std::hypot(static_cast<float>(x) + 0.5f - cx, static_cast<float>(y) + 0.5f - cy);
            Blend(x, y, colour, radius + 0.5f - d);
        }
}

// Finds each pixel's distance to the nearest point of the segment and fades over the edge as
// FillCircle does. Every pixel is blended once, so a translucent line has no darker overlaps
// within itself.
void CImage::DrawLine(float x0, float y0, float x1, float y1, float width, Rgba colour)
{
    const float half = width * 0.5f;
    const int   minX = static_cast<int>(std::floor(std::min(x0, x1) - half - 1.0f));
    const int   maxX = static_cast<int>(std::ceil(std::max(x0, x1) + half + 1.0f));
    const int   minY = static_cast<int>(std::floor(std::min(y0, y1) - half - 1.0f));
    const int   maxY = static_cast<int>(std::ceil(std::max(y0, y1) + half + 1.0f));
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    const float len2 = dx * dx + dy * dy;
    for (int y = std::max(minY, 0); y <= std::min(maxY, m_height - 1); ++y)
        for (int x = std::max(minX, 0); x <= std::min(maxX, m_width - 1); ++x)
        {
            const float px = static_cast<float>(x) + 0.5f;
            const float py = static_cast<float>(y) + 0.5f;
            // t is the place along the segment nearest to the pixel, 0 at the start and 1 at the
            // end. A line of no length keeps t at 0 and becomes a dot, which also avoids dividing
            // by zero.
            float t = len2 > 0.0f ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0.0f;
            // Holding t within the segment is what gives the line round ends; without it the
            // stroke would run on across the whole box.
            t = std::clamp(t, 0.0f, 1.0f);
            const float d = std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
            Blend(x, y, colour, half + 0.5f - d);
        }
}

void CImage::FillTriangle(const float (&x)[3], const float (&y)[3], Rgba colour)
{
    const int minX = std::max(0, static_cast<int>(std::floor(std::min({x[0], x[1], x[2]}))));
    const int maxX = std::min(m_width - 1, static_cast<int>(std::ceil(std::max({x[0], x[1], x[2]}))));
    const int minY = std::max(0, static_cast<int>(std::floor(std::min({y[0], y[1], y[2]}))));
    const int maxY = std::min(m_height - 1, static_cast<int>(std::ceil(std::max({y[0], y[1], y[2]}))));
    // Twice the signed area. Dividing the weights by it cancels the sign, so both windings fill; a
    // triangle with almost no area is skipped before that division.
    const float area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (std::fabs(area) < 1e-6f)
        return;
    for (int py = minY; py <= maxY; ++py)
        for (int px = minX; px <= maxX; ++px)
        {
            const float cx = static_cast<float>(px) + 0.5f;
            const float cy = static_cast<float>(py) + 0.5f;
            const float w0 = ((x[1] - cx) * (y[2] - cy) - (x[2] - cx) * (y[1] - cy)) / area;
            const float w1 = ((x[2] - cx) * (y[0] - cy) - (x[0] - cx) * (y[2] - cy)) / area;
            const float w2 = 1.0f - w0 - w1;
            // Edges count as inside, so a pixel centre exactly on an edge shared by two triangles
            // is painted by both and no gap opens.
            if (w0 >= 0.0f && w1 >= 0.0f && w2 >= 0.0f)
                Set(px, py, colour);
        }
}

void CImage::VerticalGradient(Rgba top, Rgba bottom)
{
    for (int y = 0; y < m_height; ++y)
    {
        // Dividing by height - 1 makes the last row exactly the bottom colour: three rows from 0
        // to 200 give 0, 100, 200. A single row takes the top colour.
        const float t = m_height > 1 ? static_cast<float>(y) / static_cast<float>(m_height - 1) : 0.0f;
        auto mix = [t](uint8_t a, uint8_t b) {
            return static_cast<uint8_t>(std::lround(static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * t));
        };
        const Rgba c{mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), mix(top.a, bottom.a)};
        for (int x = 0; x < m_width; ++x)
            Set(x, y, c);
    }
}

uint32_t HashNoise(uint32_t seed, int32_t x, int32_t y)
{
    // Unsigned arithmetic wraps by definition, so negative coordinates are fine and the result is
    // the same on every platform. Changing a constant or shift changes all grain made from
    // existing seeds.
    uint32_t h = seed * 0x9E3779B1u ^ static_cast<uint32_t>(x) * 0x85EBCA77u ^ static_cast<uint32_t>(y) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

void CImage::AddNoise(uint32_t seed, int amount)
{
    if (amount <= 0)
        return;
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
        {
            // With amount 4 the remainder mod 9 is 0 to 8, and subtracting 4 gives -4 to 4. The
            // same step goes to red, green and blue, so the grain shifts brightness; alpha is
            // kept.
            const int delta = static_cast<int>(HashNoise(seed, x, y) % static_cast<uint32_t>(2 * amount + 1)) - amount;
            Rgba c = Get(x, y);
            c.r = static_cast<uint8_t>(std::clamp(c.r + delta, 0, 255));
            c.g = static_cast<uint8_t>(std::clamp(c.g + delta, 0, 255));
            c.b = static_cast<uint8_t>(std::clamp(c.b + delta, 0, 255));
            Set(x, y, c);
        }
}

namespace {

// Averages blocks of 2x2 pixels. An odd last row or column is left out: width 5 gives 2, read from
// columns 0 to 3.
CImage HalfSize(const CImage& in)
{
    const int w = std::max(1, in.Width() / 2);
    const int h = std::max(1, in.Height() / 2);
    CImage out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            int sum[4] = {};
            int n = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                {
                    // The limit matters when a side is 1 pixel: the second sample then repeats the
                    // first, so n stays 4.
                    const int sx = std::min(x * 2 + dx, in.Width() - 1);
                    const int sy = std::min(y * 2 + dy, in.Height() - 1);
                    const Rgba c = in.Get(sx, sy);
                    sum[0] += c.r;
                    sum[1] += c.g;
                    sum[2] += c.b;
                    sum[3] += c.a;
                    ++n;
                }
            out.Set(x, y, {static_cast<uint8_t>(sum[0] / n), static_cast<uint8_t>(sum[1] / n),
                           static_cast<uint8_t>(sum[2] / n), static_cast<uint8_t>(sum[3] / n)});
        }
    return out;
}

void AppendLevel(std::vector<uint8_t>& out, const CImage& image)
{
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
        {
            const Rgba c = image.Get(x, y);
            out.push_back(c.b);  // A8R8G8B8 little-endian
            out.push_back(c.g);
            out.push_back(c.r);
            out.push_back(c.a);
        }
}

// Callback for stb, which may deliver a file in several pieces, so each call appends. context is
// the output vector given to the stb call.
void WriteToVector(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

} // namespace

std::vector<uint8_t> EncodeDds(const CImage& image, bool mips)
{
    int levels = 1;
    // Must halve just as HalfSize does, or the header would promise a different number of levels
    // than follow. 8x2 goes through 4x1 and 2x1 to 1x1, so 4 levels.
    if (mips)
        for (int w = image.Width(), h = image.Height(); w > 1 || h > 1; w = std::max(1, w / 2), h = std::max(1, h / 2))
            ++levels;
    std::vector<uint8_t> out;
    AppendUInt32(out, 0x20534444u);                 // "DDS "
    AppendUInt32(out, 124);                         // header size
    // caps, height, width, pitch, pixel format, mip count
    AppendUInt32(out, 0x1u | 0x2u | 0x4u | 0x8u | 0x1000u | (levels > 1 ? 0x20000u : 0u));
    AppendUInt32(out, static_cast<uint32_t>(image.Height()));
    AppendUInt32(out, static_cast<uint32_t>(image.Width()));
    // Bytes in one row of the largest level.
    AppendUInt32(out, static_cast<uint32_t>(image.Width() * 4));
    AppendUInt32(out, 0);                           // depth
    AppendUInt32(out, static_cast<uint32_t>(levels));
    for (int i = 0; i < 11; ++i)
        AppendUInt32(out, 0);                       // reserved
    AppendUInt32(out, 32);                          // pixel format size
    AppendUInt32(out, 0x1u | 0x40u);                // alpha pixels, RGB
    AppendUInt32(out, 0);                           // no FourCC
    AppendUInt32(out, 32);
    // Red, green, blue and alpha masks of a little-endian 32-bit pixel; they must agree with the
    // B, G, R, A order in AppendLevel.
    AppendUInt32(out, 0x00FF0000u);
    AppendUInt32(out, 0x0000FF00u);
    AppendUInt32(out, 0x000000FFu);
    AppendUInt32(out, 0xFF000000u);
    AppendUInt32(out, 0x1000u | (levels > 1 ? 0x400008u : 0u));  // texture, mipmap, complex
    for (int i = 0; i < 4; ++i)
        AppendUInt32(out, 0);
    CImage level = image;
    // Levels follow the header largest first with nothing between them, each made from the one
    // before.
    for (int i = 0; i < levels; ++i)
    {
        AppendLevel(out, level);
        if (i + 1 < levels)
            level = HalfSize(level);
    }
    return out;
}

std::vector<uint8_t> EncodePng(const CImage& image)
{
    std::vector<uint8_t> out;
    // The last argument is the row stride in bytes; rows are packed without padding.
    stbi_write_png_to_func(WriteToVector, &out, image.Width(), image.Height(), 4, image.Pixels().data(), image.Width() * 4);
    return out;
}

std::vector<uint8_t> EncodeJpg(const CImage& image, int quality)
{
    std::vector<uint8_t> out;
    // JPEG has no alpha, so stb skips the fourth channel.
    stbi_write_jpg_to_func(WriteToVector, &out, image.Width(), image.Height(), 4, image.Pixels().data(), quality);
    return out;
}
