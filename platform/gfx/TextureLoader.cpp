// Textures from image files.

#include "platform/gfx/Texture.h"

#include "platform/gfx/Device.h"
#include "platform/gfx/Image.h"
#include "platform/gfx/TextureFormats.h"

#include <algorithm>
#include <cstring>

namespace gfx {

namespace {

// True for equal formats within the pair too. Both keep four bytes per texel with colour in the
// same places, so FillLevel can copy raw bytes and fix only the alpha.
bool IsTwin32(Format a, Format b)
{
    auto colour32 = [](Format f) { return f == Format::A8R8G8B8 || f == Format::X8R8G8B8; };
    return colour32(a) && colour32(b);
}

ImageInfo InfoOf(const Image& image)
{
    ImageInfo info;
    info.width = image.width;
    info.height = image.height;
    info.mipLevels = image.levels;
    info.format = image.format;
    info.type = image.faces == 6 ? ResourceType::CubeTexture : ResourceType::Texture;
    return info;
}

// Copies one level of the image into a locked level of the texture.
template <typename Tex, typename... Face>
Result FillLevel(Tex* texture, const Image& image, uint32_t face, uint32_t level, Format format, Color colorKey,
                 Face... faceArg)
{
    // The layout is that of the source image, but it sizes the destination as well: the loaders
    // let the two formats differ only within the 32-bit pair, which shares a texel size. face
    // picks the source, while faceArg goes to the lock calls and is empty for a plain texture.
    detail::TexelLayout layout;
    detail::LookupTexelLayout(image.format, layout);
    // Each level halves the one above and stops at 1: a 256x4 image at level 4 is 16x1, where the
    // bare shift would give a height of 0.
    const uint32_t w = std::max(image.width >> level, 1u);
    const uint32_t h = std::max(image.height >> level, 1u);
    const size_t bytes = detail::LevelBytes(layout, w, h);
    LockedRect locked;
    Result result = texture->LockRect(faceArg..., level, locked, nullptr, kLockDiscard);
    if (Failed(result))
        return result;
    auto* dst = static_cast<uint8_t*>(locked.bits);
    std::memcpy(dst, image.Level(face, level), bytes);
    if (format == Format::A8R8G8B8 && image.format == Format::X8R8G8B8)
        for (size_t i = 3; i < bytes; i += 4)
            dst[i] = 0xFF;  // what the file had as padding is opaque alpha now
    // A key of 0 means no key. The alpha fill has to come first, because the comparison covers all
    // four bytes: a padded texel matches 0xFFFF00FF only once its top byte is 0xFF.
    if (colorKey != 0 && format == Format::A8R8G8B8) {
        for (size_t i = 0; i + 4 <= bytes; i += 4) {
            // Bytes are put together lowest first, so FF 00 FF FF in memory reads as 0xFFFF00FF. A
            // match becomes transparent black.
            const Color texel = static_cast<Color>(dst[i]) | (static_cast<Color>(dst[i + 1]) << 8) |
                                (static_cast<Color>(dst[i + 2]) << 16) | (static_cast<Color>(dst[i + 3]) << 24);
            if (texel == colorKey)
                std::memset(dst + i, 0, 4);
        }
    }
    return texture->UnlockRect(faceArg..., level);
}

// What every load from memory checks first: the out pointer (cleared), the device and the data,
// then the image itself.
template <class Tex>
Result DecodeForLoad(Device* device, const void* data, size_t size, Image& image, Tex** out)
{
    // Clearing the result before the other checks means that every later failure leaves the caller
    // with null, not a stale pointer.
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    // Null data with size 0 is let through for the decoder to judge, because an empty vector may
    // hand over just that.
    if (!device || (!data && size != 0))
        return kInvalidCall;
    return DecodeImage(static_cast<const uint8_t*>(data), size, image) ? kOk : kInvalidData;
}

}  // namespace

// Decodes the image, settles format and level count, creates the texture, copies the levels the
// file has and generates the rest. Nothing is scaled or converted, so a request that would need
// either is refused.
Result CreateTextureFromFileInMemoryEx(Device* device, const void* data, size_t size, uint32_t width, uint32_t height,
                                       uint32_t mipLevels, uint32_t usage, Format format, Pool pool, uint32_t /*filter*/,
                                       uint32_t mipFilter, Color colorKey, ImageInfo* info, Texture** out)
{
    Image        image;
    const Result decoded = DecodeForLoad(device, data, size, image, out);
    if (Failed(decoded))
        return decoded;
    // Filled before the request is checked, so a caller gets it even when the load is then
    // refused. It describes the file, not the texture: format and level count may differ.
    if (info)
        *info = InfoOf(image);

    // For an image 256 wide, the default values, 0 and 256 pass; 128 is refused.
    auto keeps = [](uint32_t asked, uint32_t own) {
        return asked == 0 || asked == kDefaultValue || asked == kDefaultNonPow2 || asked == own;
    };
    if (!keeps(width, image.width) || !keeps(height, image.height))
        return kInvalidCall;
    if (format == kFormatFromFile || format == Format::Unknown)
        format = image.format;
    // From here on the format is the image's own or its 32-bit twin, which is what FillLevel's raw
    // copy depends on.
    if (format != image.format && !IsTwin32(format, image.format))
        return kInvalidCall;
    // This holds even if the caller named X8R8G8B8: FillLevel applies a key only to A8R8G8B8
    // textures and would otherwise ignore it.
    if (colorKey != 0 && format == Format::X8R8G8B8 && image.format == Format::X8R8G8B8)
        format = Format::A8R8G8B8;  // a colour key needs somewhere to put its transparency

    detail::TexelLayout layout;
    detail::LookupTexelLayout(format, layout);
    const uint32_t chain = detail::FullChain(image.width, image.height);
    // With a full chain of 9, a request for 3 gives 3, and 12 or 0 gives 9. If the format is
    // compressed and the file has 5 levels, that 9 drops to 5.
    uint32_t levels = 0;
    if (mipLevels == kFromFile)
        levels = image.levels;
    else if (mipLevels == 0 || mipLevels == kDefaultValue)
        levels = chain;
    else
        levels = std::min(mipLevels, chain);
    // Levels the file lacks are made from level 0, which compressed formats cannot do here.
    if (layout.compressed)
        levels = std::min(levels, image.levels);

    Texture* texture = nullptr;
    Result result = device->CreateTexture(image.width, image.height, levels, usage, format, pool, &texture);
    if (Failed(result))
        return result;
    // With 9 levels wanted and 1 in the file, one is copied and eight are left to generate; with 3
    // wanted and 9 in the file, the first three are copied and none generated.
    const uint32_t fromFile = std::min(levels, image.levels);
    for (uint32_t level = 0; level < fromFile && Succeeded(result); ++level)
        result = FillLevel(texture, image, 0, level, format, colorKey);
    // This waits for the fill so that the smaller levels pick up the opaque alpha and the keyed
    // texels of level 0.
    if (Succeeded(result) && levels > image.levels && mipFilter != kFilterNone)
        texture->GenerateMipSubLevels();
    // The half-filled texture is given back, and the caller's pointer keeps the null set by
    // DecodeForLoad.
    if (Failed(result)) {
        texture->Release();
        return result;
    }
    *out = texture;
    return kOk;
}

Result CreateTextureFromFileEx(Device* device, const char* path, uint32_t width, uint32_t height, uint32_t mipLevels,
                               uint32_t usage, Format format, Pool pool, uint32_t filter, uint32_t mipFilter,
                               Color colorKey, ImageInfo* info, Texture** out)
{
    // Cleared here too, since a failed read returns before DecodeForLoad is reached.
    if (out)
        *out = nullptr;
    std::vector<uint8_t> bytes;
    // A null out pointer outranks the unreadable file, so it reports kInvalidCall just as the
    // in-memory loader does.
    if (!ReadFileBytes(path, bytes))
        return out ? kInvalidData : kInvalidCall;
    return CreateTextureFromFileInMemoryEx(device, bytes.data(), bytes.size(), width, height, mipLevels, usage, format,
                                           pool, filter, mipFilter, colorKey, info, out);
}

// The default level count asks for the full chain, or for the file's own levels when the format is
// compressed. The colour key of 0 turns keying off.
Result CreateTextureFromFile(Device* device, const char* path, Texture** out)
{
    return CreateTextureFromFileEx(device, path, kDefaultValue, kDefaultValue, kDefaultValue, 0, kFormatFromFile,
                                   Pool::Managed, kFilterDefault, kFilterDefault, 0, nullptr, out);
}

// Takes format and level count straight from the file, so no levels are generated and no format
// check is needed.
Result CreateCubeTextureFromFileInMemory(Device* device, const void* data, size_t size, CubeTexture** out)
{
    Image        image;
    const Result decoded = DecodeForLoad(device, data, size, image, out);
    if (Failed(decoded))
        return decoded;
    // A plain image decodes well but has no six faces to copy, so it counts as wrong data rather
    // than a wrong call.
    if (image.faces != 6)
        return kInvalidData;
    CubeTexture* texture = nullptr;
    Result result = device->CreateCubeTexture(image.width, image.levels, 0, image.format, Pool::Managed, &texture);
    if (Failed(result))
        return result;
    // Both loops test the result, so the first failed level ends the whole copy. The same index
    // selects the image's face and the CubeFace, so the two orders must agree.
    for (uint32_t face = 0; face < 6 && Succeeded(result); ++face)
        for (uint32_t level = 0; level < image.levels && Succeeded(result); ++level)
            result = FillLevel(texture, image, face, level, image.format, 0, static_cast<CubeFace>(face));
    if (Failed(result)) {
        texture->Release();
        return result;
    }
    *out = texture;
    return kOk;
}

Result CreateCubeTextureFromFile(Device* device, const char* path, CubeTexture** out)
{
    if (out)
        *out = nullptr;
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, bytes))
        return out ? kInvalidData : kInvalidCall;
    return CreateCubeTextureFromFileInMemory(device, bytes.data(), bytes.size(), out);
}

Result GetImageInfoFromFile(const char* path, ImageInfo& out)
{
    // Reset first, so a failed load leaves default values instead of the caller's old ones.
    out = ImageInfo{};
    Image image;
    if (!LoadImageFile(path, image))
        return kInvalidData;
    out = InfoOf(image);
    return kOk;
}

}  // namespace gfx
