#pragma once
// Textures and surfaces of the device: 2D textures, cube textures, and the surfaces that render
// targets and depth buffers are made of (levels and faces of textures, stand-alone targets and
// depth buffers, the back buffer).
//
// Every level is stored top row first, as written by Lock, so texture coordinate v = 0 is the
// first row and a render target's first row is the top of what was drawn into it. Each object
// holds a reference to its device, so the device (and its context) outlives it; the device's
// bindings hold none: an object that goes away unbinds itself.

#include "platform/gfx/Types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace gfx {

class Device;
class Surface;

// The colour format of targets that have no colour memory: passes that only write depth.
constexpr Format kFormatNull = static_cast<Format>(MakeFourCC('N', 'U', 'L', 'L'));

enum class Pool : uint32_t {
    Default   = 0,  // released by the owner before a reset and re-created after it
    Managed   = 1,  // survives a reset
    SystemMem = 2,
    Scratch   = 3,
};

enum class CubeFace : uint32_t {
    PositiveX = 0,
    NegativeX = 1,
    PositiveY = 2,
    NegativeY = 3,
    PositiveZ = 4,
    NegativeZ = 5,
};

// Lock flags.
constexpr uint32_t kLockReadOnly = 0x00000010;
constexpr uint32_t kLockDiscard  = 0x00002000;  // the old contents are not read back

// Texture filters of the file loader and of mip generation.
constexpr uint32_t kFilterNone     = 1;
constexpr uint32_t kFilterPoint    = 2;
constexpr uint32_t kFilterLinear   = 3;
constexpr uint32_t kFilterTriangle = 4;
constexpr uint32_t kFilterBox      = 5;
constexpr uint32_t kFilterMirrorU  = 0x00010000;
constexpr uint32_t kFilterMirrorV  = 0x00020000;
constexpr uint32_t kFilterMirror   = 0x00070000;
constexpr uint32_t kFilterDefault  = 0xFFFFFFFF;

// Size and level arguments of the file loader.
constexpr uint32_t kDefaultValue     = 0xFFFFFFFF;  // rounded up to a power of two / a full chain
constexpr uint32_t kDefaultNonPow2   = 0xFFFFFFFE;  // the file's own size, exactly
constexpr uint32_t kFromFile         = 0xFFFFFFFD;  // the file's own mip levels
constexpr Format   kFormatFromFile   = static_cast<Format>(0xFFFFFFFDu);

struct SurfaceDesc {
    Format          format             = Format::Unknown;
    ResourceType    type               = ResourceType::Surface;
    uint32_t        usage              = 0;
    Pool            pool               = Pool::Default;
    MultiSampleType multiSampleType    = kMultiSampleNone;
    uint32_t        multiSampleQuality = 0;
    uint32_t        width              = 0;
    uint32_t        height             = 0;
};

struct LockedRect {
    int32_t pitch = 0;        // bytes from one row (of blocks, when compressed) to the next
    void*   bits  = nullptr;
};

// What the loader found in a file.
struct ImageInfo {
    uint32_t     width     = 0;
    uint32_t     height    = 0;
    uint32_t     depth     = 1;
    uint32_t     mipLevels = 1;
    Format       format    = Format::Unknown;
    ResourceType type      = ResourceType::Texture;  // CubeTexture for a cube map
};

// Textures of either kind. Reference counted; Release frees at zero.
class BaseTexture {
public:
    uint32_t     AddRef();
    uint32_t     Release();

    ResourceType GetType() const { return m_type; }
    uint32_t     GetLevelCount() const { return m_levels; }
    Format       GetFormat() const { return m_format; }
    uint32_t     GetUsage() const { return m_usage; }
    Pool         GetPool() const { return m_pool; }
    Device*      GetDevice() const { return m_device; }
    void         GenerateMipSubLevels();  // levels 1.. from level 0, box filtered

    // The OpenGL texture name and target, for the device's stage and effect bindings.
    uint32_t     GlName() const { return m_name; }
    uint32_t     GlTarget() const { return m_target; }

    BaseTexture(const BaseTexture&) = delete;
    BaseTexture& operator=(const BaseTexture&) = delete;

protected:
    BaseTexture(Device* device, ResourceType type);
    virtual ~BaseTexture();

    friend class Device;
    friend class Surface;

    uint32_t LevelWidth(uint32_t level) const;
    uint32_t LevelHeight(uint32_t level) const;
    Result   Allocate(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format, Pool pool);
    Result   LockLevel(uint32_t face, uint32_t level, LockedRect& out, const Rect* rect, uint32_t flags);
    Result   UnlockLevel(uint32_t face, uint32_t level);
    Result   GetLevelSurface(uint32_t face, uint32_t level, Surface** out);
    uint32_t FaceCount() const { return m_type == ResourceType::CubeTexture ? 6u : 1u; }

    struct Staging {
        std::vector<uint8_t> bytes;   // the whole level, as Lock hands it out
        bool                 locked   = false;
        bool                 readOnly = false;
    };

    Device*                               m_device   = nullptr;
    ResourceType                          m_type     = ResourceType::Texture;
    uint32_t                              m_refCount = 1;
    uint32_t                              m_name     = 0;
    uint32_t                              m_target   = 0;
    uint32_t                              m_width    = 0;
    uint32_t                              m_height   = 0;
    uint32_t                              m_levels   = 0;
    uint32_t                              m_usage    = 0;
    Format                                m_format   = Format::Unknown;
    Pool                                  m_pool     = Pool::Managed;
    std::vector<Staging>                  m_staging;   // face * levels + level
    std::vector<std::unique_ptr<Surface>> m_surfaces;  // made on first demand, same order
};

class Texture : public BaseTexture {
public:
    Result GetLevelDesc(uint32_t level, SurfaceDesc& out) const;
    Result GetSurfaceLevel(uint32_t level, Surface** out);  // the caller holds one reference
    Result LockRect(uint32_t level, LockedRect& out, const Rect* rect, uint32_t flags);
    Result UnlockRect(uint32_t level);

private:
    friend class Device;
    explicit Texture(Device* device);
};

class CubeTexture : public BaseTexture {
public:
    Result GetLevelDesc(uint32_t level, SurfaceDesc& out) const;
    Result GetCubeMapSurface(CubeFace face, uint32_t level, Surface** out);  // one reference
    Result LockRect(CubeFace face, uint32_t level, LockedRect& out, const Rect* rect, uint32_t flags);
    Result UnlockRect(CubeFace face, uint32_t level);

private:
    friend class Device;
    explicit CubeTexture(Device* device);
};

// A level of a texture (its references are the texture's), a stand-alone render target or depth
// buffer, or the device's back buffer or automatic depth buffer (those follow a reset).
class Surface {
public:
    enum class Kind { TextureLevel, Standalone, BackBuffer, AutoDepth };

    uint32_t     AddRef();
    uint32_t     Release();

    Result       GetDesc(SurfaceDesc& out) const;
    Kind         GetKind() const { return m_kind; }
    BaseTexture* GetContainer() const { return m_texture; }  // null unless a texture level
    uint32_t     GetLevel() const { return m_level; }
    uint32_t     GetFace() const { return m_face; }
    Device*      GetDevice() const { return m_device; }
    Result       LockRect(LockedRect& out, const Rect* rect, uint32_t flags);  // texture levels only
    Result       UnlockRect();

    // Read-back, top row first. Colour as B,G,R,A bytes (alpha 255 without alpha); any format
    // as floats, `channels` per pixel (1 for depth: 0..1).
    bool         ReadBgra(std::vector<uint8_t>& out);
    bool         ReadFloats(std::vector<float>& out, uint32_t channels);

    // Attaches this surface to the bound OpenGL framebuffer (attachment is a GL attachment
    // point); false for the null format, which has no memory.
    bool         AttachTo(uint32_t framebufferTarget, uint32_t attachment) const;
    bool         IsDepth() const;
    bool         HasStencil() const;

    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    ~Surface();

private:
    friend class BaseTexture;
    friend class Device;

    Surface(Device* device, Kind kind);

    Device*      m_device       = nullptr;
    Kind         m_kind         = Kind::Standalone;
    BaseTexture* m_texture      = nullptr;
    uint32_t     m_face         = 0;
    uint32_t     m_level        = 0;
    uint32_t     m_refCount     = 1;
    uint32_t     m_renderBuffer = 0;  // stand-alone surfaces
    Format       m_format       = Format::Unknown;
    uint32_t     m_width        = 0;
    uint32_t     m_height       = 0;
    uint32_t     m_usage        = 0;
    MultiSampleType m_samples   = kMultiSampleNone;
};

// Loads a texture from an image file: DDS (2D with mips, cube maps; uncompressed and DXT1/3/5),
// TGA, PNG, BMP and JPG. width/height: kDefaultNonPow2 (or 0) keeps the file's size exactly,
// kDefaultValue rounds up to powers of two; mipLevels: kFromFile keeps the file's, 0 or
// kDefaultValue a full chain; format kFormatFromFile keeps the file's (Unknown too). A file that
// cannot be read or is malformed fails with kInvalidData and makes nothing. Sizes are never
// resampled (any size is a valid texture here): a size other than the file's is refused, as is a
// format other than the file's (but for the alpha / no-alpha twin of 32-bit colour). colorKey
// (non-zero) turns matching A8R8G8B8 texels into transparent black. A 2D load of a cube map
// takes its +x face.
constexpr Result kInvalidData = static_cast<Result>(0x88760B59u);

Result CreateTextureFromFileEx(Device* device, const char* path, uint32_t width, uint32_t height, uint32_t mipLevels,
                               uint32_t usage, Format format, Pool pool, uint32_t filter, uint32_t mipFilter,
                               Color colorKey, ImageInfo* info, Texture** out);
Result CreateTextureFromFileInMemoryEx(Device* device, const void* data, size_t size, uint32_t width, uint32_t height,
                                       uint32_t mipLevels, uint32_t usage, Format format, Pool pool, uint32_t filter,
                                       uint32_t mipFilter, Color colorKey, ImageInfo* info, Texture** out);
Result CreateTextureFromFile(Device* device, const char* path, Texture** out);  // defaults, full chain
Result CreateCubeTextureFromFile(Device* device, const char* path, CubeTexture** out);  // the file's levels
Result CreateCubeTextureFromFileInMemory(Device* device, const void* data, size_t size, CubeTexture** out);
Result GetImageInfoFromFile(const char* path, ImageInfo& out);

}  // namespace gfx
