#pragma once
// Inside platform/gfx only: the names effect files give render and sampler states and their values.

#include "platform/gfx/States.h"

#include <cstdint>
#include <string_view>

namespace gfx::detail {

enum class StateValueKind { Number, Bool, Float, Colour, Blend, BlendOp, Cmp, Cull, Fill, Fog, StencilOp, Address, Filter };

bool FindRenderState(std::string_view name, RenderState& state, StateValueKind& kind);
bool FindSamplerState(std::string_view name, SamplerState& state, StateValueKind& kind);
// A value written for a state of that kind: a named value, true/false, or a number.
bool ParseStateValue(StateValueKind kind, std::string_view text, uint32_t& value);

}  // namespace gfx::detail
