#pragma once
// The sprite object of the renderer: made once with the device and released at the end. Nothing
// draws with it yet, so it keeps only its device and its place in the loss protocol.

#include "platform/gfx/Types.h"

#include <cstdint>

namespace gfx {

class Device;

class Sprite {
public:
    static Result Create(Device* device, Sprite** out);  // the caller holds one reference

    uint32_t AddRef();
    uint32_t Release();
    Device*  GetDevice() const { return m_device; }
    Result   OnLostDevice() { return kOk; }
    Result   OnResetDevice() { return kOk; }

    Sprite(const Sprite&) = delete;
    Sprite& operator=(const Sprite&) = delete;

private:
    Sprite() = default;
    ~Sprite();

    Device*  m_device   = nullptr;
    uint32_t m_refCount = 1;
};

}  // namespace gfx
