/*
 * Checks the capability values that hold before a device exists, the rule by which
 * SharedCapsPostInitialize works out supportsLightPrePass, and the search for extension names. The
 * pre-pass cases each start from a fresh GraphicsCaps, while the first test reads the shared
 * gGraphicsCaps and so needs nothing to have changed it before.
 */
#include <gtest/gtest.h>

#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
TEST(GraphicsCaps, DefaultsAreUsableBeforeAnyDevice)
{
    const GraphicsCaps& caps = gGraphicsCaps;
    const struct
    {
        const char* name;
        // A double holds the integer limits and the megabytes alike, so one table serves them all.
        double value;
        double expected;
    } limits[] = {
        { "shaderLevel", (double)caps.shaderLevel, 20 },
        { "defaultStreamChannels", (double)caps.defaultStreamChannels, 4 },
        { "videoMemoryMB", caps.videoMemoryMB, 16 },
        { "maxVertexLights", (double)caps.maxVertexLights, 8 },
        { "maxAnisoLevel", (double)caps.maxAnisoLevel, 1 },
        { "maxTextureImageUnits", (double)caps.maxTextureImageUnits, 8 },
        { "maxFixedFunctionStages", (double)caps.maxFixedFunctionStages, 1 },
        { "maxTextureSize", (double)caps.maxTextureSize, 256 },
        { "maxCubemapSize", (double)caps.maxCubemapSize, 64 },
        { "maxRenderTextureSize", (double)caps.maxRenderTextureSize, 128 },
        { "maxRenderTargets", (double)caps.maxRenderTargets, 1 },
    };
    for (const auto& limit : limits)
        EXPECT_EQ(limit.value, limit.expected) << limit.name;

    EXPECT_TRUE(caps.hasFixedFunction);
    EXPECT_TRUE(caps.hasClearIgnoringViewport);
    EXPECT_TRUE(caps.hasShadows);
    EXPECT_TRUE(caps.hasScreenSpaceShadowCollector);
    EXPECT_TRUE(caps.hasVertexLitMultiStage);
    EXPECT_TRUE(caps.hasGrabPass);
    EXPECT_FALSE(caps.hasSRGBReadWrite);
    EXPECT_FALSE(caps.hasRenderToTexture);
    EXPECT_FALSE(caps.supportsLightPrePass);
    EXPECT_EQ(caps.npotTextures, 0);

    for (int format = 0; format < kTextureFormatCount; ++format)
        EXPECT_EQ(caps.supportsTextureFormat[format], format <= 21) << format;
    for (int format = 0; format < kRenderTextureFormatCount; ++format)
        EXPECT_EQ(caps.supportsRenderTextureFormat[format], format == 7 || format == 9) << format;
    EXPECT_EQ(caps.CheckGPUSupported(), "");
}

// Every condition of the light pre-pass met, so that each case below changes one.
GraphicsCaps PrePassCapable()
{
    GraphicsCaps caps;
    // This is the lowest level accepted: 30 passes, and the case with 29 below fails.
    caps.shaderLevel = 30;
    caps.hasRenderToTexture = true;
    caps.supportsRenderTextureFormat[1] = true;
    caps.hasStencil = true;
    caps.hasTwoSidedStencil = true;
    caps.supportsDeferred = true;
    return caps;
}

// A memory size of 0 means unknown and passes; otherwise 450 MB is the lowest amount accepted, so
// 449 fails.
TEST(GraphicsCaps, LightPrePassNeedsEveryConditionAndEnoughOrUnknownMemory)
{
    const struct
    {
        int memoryMB;
        bool expected;
    } memory[] = { { 0, true }, { 450, true }, { 449, false }, { 2048, true } };
    for (const auto& c : memory)
    {
        GraphicsCaps caps = PrePassCapable();
        caps.SharedCapsPostInitialize(c.memoryMB);
        EXPECT_EQ(caps.supportsLightPrePass, c.expected) << c.memoryMB;
        // PrePassCapable turned this on, so the call itself must have cleared it, even where the
        // light pre-pass is supported.
        EXPECT_FALSE(caps.supportsDeferred);
    }

    const struct
    {
        const char* name;
        void (*spoil)(GraphicsCaps&);
    } missing[] = {
        { "shader level 29", [](GraphicsCaps& c) { c.shaderLevel = 29; } },
        { "no render textures", [](GraphicsCaps& c) { c.hasRenderToTexture = false; } },
        { "no depth format", [](GraphicsCaps& c) { c.supportsRenderTextureFormat[1] = false; } },
        { "no stencil", [](GraphicsCaps& c) { c.hasStencil = false; } },
        { "one-sided stencil", [](GraphicsCaps& c) { c.hasTwoSidedStencil = false; } },
    };
    for (const auto& c : missing)
    {
        GraphicsCaps caps = PrePassCapable();
        c.spoil(caps);
        // 1024 is well above the 450 limit, so a refusal comes from the spoiled condition and not
        // from memory.
        caps.SharedCapsPostInitialize(1024);
        EXPECT_FALSE(caps.supportsLightPrePass) << c.name;
    }
}

// A match needs a space or an end of the text on both sides, and a partial hit must not end the
// search: in the second case the first hit is only the start of a longer name, and the whole word
// comes later. A null list, a null name or a name with a space in it gives false.
TEST(GraphicsCaps, FindGLExtensionMatchesWholeWordsOnly)
{
    const struct
    {
        const char* extensions;
        const char* name;
        bool expected;
    } cases[] = {
        { "GL_OES_depth_texture_cube_map", "GL_OES_depth_texture", false },
        { "GL_OES_depth_texture_cube_map GL_OES_depth_texture", "GL_OES_depth_texture", true },
        { "GL_A GL_B GL_C", "GL_A", true },
        { "GL_A GL_B GL_C", "GL_B", true },
        { "GL_A GL_B GL_C", "GL_C", true },
        { "GL_A GL_B GL_C ", "GL_C", true },
        { "XGL_B GL_BX", "GL_B", false },
        { "GL_A GL_B", "GL_A GL_B", false },
        { "GL_A", "", false },
        { "GL_A", nullptr, false },
        { nullptr, "GL_A", false },
        { "", "GL_A", false },
    };
    // Streaming a null char pointer is not defined, so the message puts a word in its place.
    for (const auto& c : cases)
        EXPECT_EQ(FindGLExtension(c.extensions, c.name), c.expected)
            << (c.extensions ? c.extensions : "(null)") << " / " << (c.name ? c.name : "(null)");
}

// Holds only while no context is current, so a test that makes one must not leave it behind before
// this runs.
TEST(GraphicsCaps, QueryExtensionWithoutAContextIsFalse)
{
    EXPECT_FALSE(QueryExtension("GL_EXT_discard_framebuffer"));
}
}
