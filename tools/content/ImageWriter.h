// Images made in code and their files: uncompressed ".dds" (A8R8G8B8, with mip levels), ".png"
// and ".jpg". Pixels are RGBA bytes, rows top to bottom.
#pragma once

#include <cstdint>
#include <vector>

struct Rgba
{
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;
};

class CImage
{
public:
    CImage() = default;
    CImage(int width, int height, Rgba fill = {});

    int  Width() const { return m_width; }
    int  Height() const { return m_height; }
    Rgba Get(int x, int y) const;
    void Set(int x, int y, Rgba colour);
    void Blend(int x, int y, Rgba colour, float coverage);      // colour's alpha x coverage over

    void FillRect(int x0, int y0, int x1, int y1, Rgba colour);  // x1, y1 exclusive
    void FillCircle(float cx, float cy, float radius, Rgba colour);
    void DrawLine(float x0, float y0, float x1, float y1, float width, Rgba colour);
    void FillTriangle(const float (&x)[3], const float (&y)[3], Rgba colour);
    void VerticalGradient(Rgba top, Rgba bottom);
    // Deterministic grain: each pixel's channels move by up to +-amount, from the seed.
    void AddNoise(uint32_t seed, int amount);

    const std::vector<uint8_t>& Pixels() const { return m_pixels; }

private:
    int                  m_width  = 0;
    int                  m_height = 0;
    std::vector<uint8_t> m_pixels;
};

uint32_t HashNoise(uint32_t seed, int32_t x, int32_t y);          // reproducible, 32 bits

// Full mip chain down to 1x1 when mips is set; sizes need not be powers of two.
std::vector<uint8_t> EncodeDds(const CImage& image, bool mips = true);
std::vector<uint8_t> EncodePng(const CImage& image);
std::vector<uint8_t> EncodeJpg(const CImage& image, int quality = 90);
