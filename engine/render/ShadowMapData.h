#pragma once
// Settings of one scene shadow map (one cascade). Plain data: the shadow-map pass fills in the
// target, the light matrices and the name before it uses a record; the defaults below are what a
// cascade has until then.

#include <cstdint>

#include "platform/gfx/Math.h"

namespace gfx {
class Texture;
class Surface;
}  // namespace gfx

class CShadowMapData {
public:
    CShadowMapData() = default;
    virtual ~CShadowMapData() = default;

    // The three factors: square extent of the light's view (m), its depth range (m) and the
    // depth-comparison epsilon.
    float         m_extent              = 1.0f;
    float         m_depthRange          = 1.0f;
    float         m_epsilon             = 1.0f;
    // Device depth-bias states and "g_DepthBias" / "g_SlopeScaleDepthBias" while the map is drawn.
    float         m_depthBias           = 0.0002f;
    float         m_slopeScaleDepthBias = 1.5f;
    int32_t       m_size                = 0;  // texels along an edge

    gfx::Matrix   m_lightView;
    gfx::Matrix   m_lightProjection;
    gfx::Matrix   m_lightViewProjection;
    gfx::Texture* m_depthTexture        = nullptr;  // not owned; null without hardware shadow maps
    gfx::Surface* m_colourTarget        = nullptr;  // not owned: the dummy, or the map itself
    char          m_name[32]            = {};
};
