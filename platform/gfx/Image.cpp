/*
 * Turns image files or memory blocks into an Image with pixels in B,G,R,A byte order.
 * LoadImageFile reads the whole file and passes it to DecodeImage, which sends DDS data to its own
 * decoder and the rest to stb_image. The stb path checks sizes before it decodes, then swaps red
 * and blue.
 */
#include "platform/gfx/Image.h"

#include "platform/gfx/Dds.h"

#include <stb/stb_image.h>

#include <cstdio>
#include <memory>

namespace gfx {

namespace {

struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

// Built byte by byte, so p needs no alignment and the host's byte order does not matter: 34 12
// reads as 0x1234.
uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

// The decoder reads zeros past the end of uncompressed TGA and BMP pixels; a file that stops
// early is damaged, not black.
bool UncompressedPixelsFit(const uint8_t* data, size_t size)
{
    // TGA has no magic number; an uncompressed image type (1 to 3) and a colour map flag of 0 or 1
    // identify it.
    if (size >= 18 && (data[2] == 1 || data[2] == 2 || data[2] == 3) && data[1] <= 1) {
        const uint64_t colourMap = data[1] ? static_cast<uint64_t>(Le16(data + 5)) * ((data[7] + 7u) / 8u) : 0;
        // Bits round up to whole bytes, so 15 bits take 2. The product is 64-bit because 65535 *
        // 65535 * 4 does not fit in 32.
        const uint64_t pixels = static_cast<uint64_t>(Le16(data + 12)) * Le16(data + 14) * ((data[16] + 7u) / 8u);
        return 18 + static_cast<uint64_t>(data[0]) + colourMap + pixels <= size;
    }
    if (size >= 54 && data[0] == 'B' && data[1] == 'M' && Le32(data + 30) == 0) {
        const uint64_t offset = Le32(data + 10);
        const uint64_t width = Le32(data + 18);
        const auto height = static_cast<int32_t>(Le32(data + 22));
        const uint64_t bits = Le16(data + 28);
        // A negative height marks rows stored top first. It is widened before negation, as the
        // lowest int32_t has no positive counterpart.
        const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
        // BMP rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
        // words, 12 bytes.
        const uint64_t rowBytes = ((width * bits + 31) / 32) * 4;
        return offset + rowBytes * rows <= size;
    }
    return true;
}

bool DecodeWithStb(const uint8_t* data, size_t size, Image& out)
{
    if (!UncompressedPixelsFit(data, size))
        return false;
    if (size > 0x7FFFFFFF)
        return false;
    const int length = static_cast<int>(size);
    int w = 0, h = 0, channels = 0;
    // Ask for the size first: a header may claim far more than the file could hold.
    if (!stbi_info_from_memory(data, length, &w, &h, &channels))
        return false;
    if (w <= 0 || h <= 0 || static_cast<uint32_t>(w) > kMaxImageSize || static_cast<uint32_t>(h) > kMaxImageSize)
        return false;
    // The 4 forces RGBA output, while channels still reports the file's own count, which decides
    // below whether alpha is kept.
    std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(data, length, &w, &h, &channels, 4));
    if (!pixels)
        return false;
    Image image;
    image.format = (channels == 2 || channels == 4) ? Format::A8R8G8B8 : Format::X8R8G8B8;
    image.width = static_cast<uint32_t>(w);
    image.height = static_cast<uint32_t>(h);
    image.levels = 1;
    image.faces = 1;
    image.offsets.push_back(0);
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    image.bytes.resize(count * 4);
    const stbi_uc* src = pixels.get();
    for (size_t i = 0; i < count; ++i) {
        // R,G,B,A in the file's order; the texture holds B,G,R,A.
        image.bytes[i * 4 + 0] = src[i * 4 + 2];
        image.bytes[i * 4 + 1] = src[i * 4 + 1];
        image.bytes[i * 4 + 2] = src[i * 4 + 0];
        image.bytes[i * 4 + 3] = image.format == Format::A8R8G8B8 ? src[i * 4 + 3] : 0xFF;
    }
    out = std::move(image);
    return true;
}

}  // namespace

bool DecodeImage(const uint8_t* data, size_t size, Image& out)
{
    out = Image{};
    if (!data || size == 0)
        return false;
    if (size >= 4 && data[0] == 'D' && data[1] == 'D' && data[2] == 'S' && data[3] == ' ')
        return detail::DecodeDds(data, size, out);
    return DecodeWithStb(data, size, out);
}

bool ReadFileBytes(const char* path, std::vector<uint8_t>& out)
{
    out.clear();
    if (!path)
        return false;
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    long length = ok ? std::ftell(file) : -1;
    ok = ok && length >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        out.resize(static_cast<size_t>(length));
        // An empty file counts as a successful read; DecodeImage is what rejects it.
        ok = out.empty() || std::fread(out.data(), 1, out.size(), file) == out.size();
    }
    std::fclose(file);
    if (!ok)
        out.clear();
    return ok;
}

bool LoadImageFile(const char* path, Image& out)
{
    std::vector<uint8_t> bytes;
    // Cleared here as well, since a failed read never reaches DecodeImage.
    out = Image{};
    return ReadFileBytes(path, bytes) && DecodeImage(bytes.data(), bytes.size(), out);
}

}  // namespace gfx
