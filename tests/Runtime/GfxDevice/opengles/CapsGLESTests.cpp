/*
 * Checks how the strings, limits and extension list a driver reports turn into capability values.
 * Most tests describe a device through a FakeDriver, run InitCapsCommon on an empty GraphicsCaps
 * and read the result. Where the rules depend on the API version, InitCapsGLES2 or InitCapsGLES3
 * runs afterwards on the same caps and may change what the common step left there. The fake has to
 * be filled in before these calls, since they read it as they run.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
TEST(InitCapsCommon, VersionStringsAndMissingStrings)
{
    // The major version is the number after "OpenGL ES ", and apiName is the single word after the
    // version number, so "3.2 Mesa 22.3.6" gives 3 and "Mesa". A string of another form, such as
    // "OpenGL ES-CM 1.1", gives 0 and "n/a" but is still kept whole as the device version.
    const struct
    {
        const char* version;
        int major;
        const char* apiName;
    } cases[] = {
        { "OpenGL ES 2.0 build42", 2, "build42" },
        { "OpenGL ES 3.2 Mesa 22.3.6", 3, "Mesa" },
        { "OpenGL ES-CM 1.1", 0, "n/a" },
        { "OpenGL ES", 0, "n/a" },
        { nullptr, 0, "n/a" },
    };
    for (const auto& row : cases)
    {
        glestest::FakeDriver fake;
        fake.version = row.version;
        fake.renderer = nullptr;
        GraphicsCaps caps;
        gles::internal::InitCapsCommon(kGfxRendererOpenGLES20, caps);
        const char* shown = row.version ? row.version : "<unknown>";
        EXPECT_EQ(caps.gles.majorVersion, row.major) << shown;
        EXPECT_STREQ(caps.apiName.c_str(), row.apiName) << shown;
        EXPECT_STREQ(caps.deviceVersion.c_str(), shown);
        EXPECT_STREQ(caps.driverVersion.c_str(), shown);
        EXPECT_STREQ(caps.deviceName.c_str(), "<unknown>");
        EXPECT_EQ(g_GraphicsCapsGLES, &caps.gles);
    }
}

TEST(InitCapsCommon, NoExtensionStringMeansNoExtensions)
{
    glestest::FakeDriver fake;
    fake.extensions = nullptr;
    // Both marker functions are present, so only the missing extension string can turn
    // hasDebugMarker off.
    fake.provided = { "glPushGroupMarkerEXT", "glPopGroupMarkerEXT" };
    fake.ext.glPushGroupMarkerEXT = reinterpret_cast<PFNGLPUSHGROUPMARKEREXTPROC>(glestest::FakeDriver::PointerFor("a"));
    fake.ext.glPopGroupMarkerEXT = reinterpret_cast<PFNGLPOPGROUPMARKEREXTPROC>(glestest::FakeDriver::PointerFor("b"));
    GraphicsCaps caps;
    glestest::ConsoleCapture console;
    gles::internal::InitCapsCommon(kGfxRendererOpenGLES20, caps);
    EXPECT_TRUE(console.Contains("glGetString(GL_EXTENSIONS) - failure"));
    EXPECT_FALSE(caps.gles.hasDebugMarker);
    EXPECT_FALSE(QueryExtension("GL_EXT_debug_marker"));
    EXPECT_FALSE(caps.hasAnisoFilter);
}

TEST(InitCapsCommon, LimitsFamiliesAndExtensionFlags)
{
    glestest::FakeDriver fake;
    fake.renderer = "Adreno (TM) 330";
    fake.extensions = "GL_EXT_texture_filter_anisotropic GL_EXT_debug_marker GL_NV_depth_nonlinear";
    fake.integers = { { GL_MAX_VERTEX_ATTRIBS, 16 }, { GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, 96 },
                      { GL_MAX_TEXTURE_SIZE, 4096 }, { GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, 16 } };
    // Both marker functions are needed.
    fake.ext.glPushGroupMarkerEXT = reinterpret_cast<PFNGLPUSHGROUPMARKEREXTPROC>(glestest::FakeDriver::PointerFor("a"));
    GraphicsCaps caps;
    glestest::ConsoleCapture console;
    gles::internal::InitCapsCommon(kGfxRendererOpenGLES20, caps);
    EXPECT_EQ(caps.gles.maxAttributes, 16);
    // The driver reports 96 units, and the value is cut to 32.
    EXPECT_EQ(caps.maxTextureImageUnits, 32);
    EXPECT_EQ(caps.maxFixedFunctionStages, 32);
    EXPECT_EQ(caps.maxTextureSize, 4096);
    EXPECT_TRUE(caps.hasAnisoFilter);
    EXPECT_EQ(caps.maxAnisoLevel, 16);
    EXPECT_EQ(caps.shaderLevel, 30);
    EXPECT_EQ(caps.defaultStreamChannels, 4u);
    EXPECT_EQ(caps.maxVertexLights, 8);
    EXPECT_TRUE(caps.gles.isAdrenoGpu);
    EXPECT_TRUE(caps.gles.isPvrGpu);
    EXPECT_FALSE(caps.gles.isMaliGpu);
    EXPECT_TRUE(caps.hasTiledGPUClear);
    EXPECT_TRUE(caps.gles.useDiscardToAvoidRestore);
    EXPECT_TRUE(caps.gles.useClearToAvoidRestore);
    EXPECT_TRUE(caps.gles.dropNearZeroAlphaTest);
    EXPECT_TRUE(caps.gles.hasRenderToMipLevel);
    // GL_EXT_debug_marker is listed, but only the push function was set, so the flag stays off.
    EXPECT_FALSE(caps.gles.hasDebugMarker);
    EXPECT_TRUE(caps.gles.hasNVDepthNonlinear);
    EXPECT_TRUE(console.Contains("Renderer: Adreno (TM) 330\n"));
    EXPECT_TRUE(console.Contains("Vendor:   Fake Vendor\n"));
    EXPECT_TRUE(console.Contains("GLES:     3\n"));

    // A unit count below 1 is raised to 1.
    fake.integers[GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS] = 0;
    // Running again on the same caps replaces the earlier 32, so nothing is carried over from the
    // first run.
    gles::internal::InitCapsCommon(kGfxRendererOpenGLES20, caps);
    EXPECT_EQ(caps.maxTextureImageUnits, 1);
}

TEST(InitCapsCommon, VideoMemoryIsAQuarterOfTheNextPowerOfTwo)
{
    // 1000 rounds up to 1024 and 1024 / 4 = 256. 1024 is already a power of two and stays, while
    // 1025 goes up to 2048 and gives 512. Zero stays zero instead of being rounded up to 1.
    const int cases[][2] = { { 1000, 256 }, { 1024, 256 }, { 1025, 512 }, { 0, 0 }, { 3, 1 } };
    for (const auto& row : cases)
        EXPECT_EQ(gles::internal::VideoMemoryMBForPhysicalMemory(row[0]), (float)row[1]) << row[0];
}

TEST(InitApiCaps, VersionRulesOnFakeLimits)
{
    // On OpenGL ES 3.0 an attribute count of 16 is lowered to 11 while 8 is kept; on 2.0 the 16
    // stays. Render targets are held between 1 and 8 on both, so 0 attachments give 1 and 16 give
    // 8.
    const struct
    {
        GfxDeviceRenderer renderer;
        GLint attributes;
        GLint colorAttachments;
        int expectedAttributes;
        int expectedTargets;
    } cases[] = {
        { kGfxRendererOpenGLES30, 16, 0, 11, 1 },
        { kGfxRendererOpenGLES30, 8, 16, 8, 8 },
        { kGfxRendererOpenGLES20, 16, 16, 16, 8 },
        { kGfxRendererOpenGLES20, 16, 0, 16, 1 },
    };
    for (const auto& row : cases)
    {
        glestest::FakeDriver fake;
        // Both extensions are listed for every row, so only the renderer and the two limits vary.
        fake.extensions = "GL_NV_draw_buffers GL_NV_fbo_color_attachments";
        fake.integers = { { GL_MAX_VERTEX_ATTRIBS, row.attributes }, { GL_MAX_COLOR_ATTACHMENTS, row.colorAttachments } };
        GraphicsCaps caps;
        // The common step has to come first: it stores the driver's attribute count, which the
        // version step then lowers.
        gles::internal::InitCapsCommon(row.renderer, caps);
        if (row.renderer == kGfxRendererOpenGLES30)
            gles::internal::InitCapsGLES3(caps, fake.core, fake.ext);
        else
            gles::internal::InitCapsGLES2(caps, fake.core, fake.ext);
        EXPECT_EQ(caps.gles.maxAttributes, row.expectedAttributes);
        EXPECT_EQ(caps.maxRenderTargets, row.expectedTargets);
    }
}

TEST(InitApiCaps, AdrenoWithoutDiscardClearsInstead)
{
    for (const char* extensions : { "", "GL_EXT_discard_framebuffer" })
    {
        glestest::FakeDriver fake;
        fake.renderer = "Adreno (TM) 320";
        fake.extensions = extensions;
        GraphicsCaps caps;
        gles::internal::InitCapsCommon(kGfxRendererOpenGLES20, caps);
        gles::internal::InitCapsGLES2(caps, fake.core, fake.ext);
        const bool discard = extensions[0] != '\0';
        // The Adreno 330 test above expects this flag to be on after InitCapsCommon alone, without
        // the discard extension listed. Here it is read after InitCapsGLES2, and without the
        // extension it is off, which leaves clearing as the way to avoid a restore.
        EXPECT_EQ(caps.gles.useDiscardToAvoidRestore, discard) << extensions;
        EXPECT_TRUE(caps.gles.useClearToAvoidRestore) << extensions;
        EXPECT_TRUE(caps.gles.useHighpInFragment);
    }
}

TEST(InitApiCaps, MultisampleTextureOnOpenGLES3NeedsTheExtensionListed)
{
    for (const char* extensions : { "", "GL_EXT_multisampled_render_to_texture" })
    {
        glestest::FakeDriver fake;
        fake.extensions = extensions;
        // The function pointer is set in both rounds, so the extension string alone decides the
        // result.
        fake.ext.glFramebufferTexture2DMultisample =
            reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DMULTISAMPLEEXTPROC>(glestest::FakeDriver::PointerFor("t"));
        fake.integers = { { GL_MAX_SAMPLES, 4 } };
        GraphicsCaps caps;
        gles::internal::InitCapsCommon(kGfxRendererOpenGLES30, caps);
        gles::internal::InitCapsGLES3(caps, fake.core, fake.ext);
        EXPECT_EQ(caps.gles.hasMSAAToTexture, extensions[0] != '\0');
        EXPECT_EQ(caps.hasMultisampleColorSurfaceOnly, extensions[0] != '\0');
        // Multisampled render textures and the sample count of 4 do not depend on the extension;
        // only rendering multisampled straight into a texture does.
        EXPECT_TRUE(caps.hasMultisampleRenderTextures);
        EXPECT_EQ(caps.gles.maxSamples, 4);
    }
}
}
