// Effects (".fx" text): the parser of techniques, passes, parameters and states, as the device's
// effect maker runs it before any GLSL is compiled.
#include <cstdint>
#include <string>

#include "platform/gfx/Effect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string errors;
    (void)gfx::Effect::CheckText(text, &errors);
    return 0;
}
