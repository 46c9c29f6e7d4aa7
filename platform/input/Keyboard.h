#pragma once
// The keyboard as 256 bytes, one per key code (KeyCodes.h), bit 7 set while the key is down.

#include "platform/input/Input.h"

#include <memory>

namespace inp {

class Keyboard {
public:
    static std::unique_ptr<Keyboard> Create();  // null before Init
    ~Keyboard() = default;
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    Status Acquire();
    void   Unacquire();
    Status GetState(uint8_t (&keys)[256]);  // keys untouched unless Ok

    // Test hook: the next read reports lost input, and the first `lostAcquires` acquires after
    // that report it too, as a device still held by another application does.
    void   SimulateLoss(int lostAcquires = 0);

private:
    Keyboard() = default;

    detail::Acquisition m_state;
};

}  // namespace inp
