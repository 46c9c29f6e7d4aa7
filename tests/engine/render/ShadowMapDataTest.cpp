/*
 * Checks the values a freshly built CShadowMapData holds: exact floats, a zero size, an identity
 * light matrix and no depth texture.
 */
#include <gtest/gtest.h>

#include "engine/render/ShadowMapData.h"

TEST(ShadowMapData, ConstructedDefaults)
{
    const CShadowMapData data;
    EXPECT_EQ(data.m_extent, 1.0f);
    EXPECT_EQ(data.m_depthRange, 1.0f);
    EXPECT_EQ(data.m_epsilon, 1.0f);
    EXPECT_EQ(data.m_depthBias, 0.0002f);
    EXPECT_EQ(data.m_slopeScaleDepthBias, 1.5f);
    EXPECT_EQ(data.m_size, 0);
    EXPECT_TRUE(gfx::MatrixIsIdentity(data.m_lightViewProjection));
    EXPECT_TRUE(data.m_depthTexture == nullptr);
}
