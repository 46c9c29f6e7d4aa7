/*
 * Makes a reference-counted object that starts with one reference, holds a counted reference to
 * its device, and on the last Release deletes itself and gives the device back.
 */
#include "platform/gfx/TextureSprite.h"

#include "platform/gfx/Device.h"

namespace gfx {

Result Sprite::Create(Device* device, Sprite** out)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    if (!device)
        return kInvalidCall;
    auto* sprite = new Sprite;
    sprite->m_device = device;
    device->AddRef();
    *out = sprite;
    return kOk;
}

Sprite::~Sprite() { m_device->Release(); }

uint32_t Sprite::AddRef() { return ++m_refCount; }

uint32_t Sprite::Release()
{
    uint32_t left = --m_refCount;
    if (left == 0)
        delete this;
    return left;
}

}  // namespace gfx
