/*
 * Exercises the Metal graphics device against recording doubles of Metal and of the shell that
 * hosts the player. The fixture creates the device through InitializeGfxDevice, keeps the log
 * lines of that creation, and takes the device down again by hand. The tests then read back
 * creation results, capabilities, cached states, dirty flags, matrices, lighting, texture stages
 * and frame handling through getters. Two tests do without the fixture, because they need creation
 * to fail or to go on with a class missing. The doubles and gGraphicsCaps are process-wide, so
 * what a test changes there has to be put back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Metal/Metal.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/TexturesMetal.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "fakes/ShellDeviceDouble.h"
#include "fakes/ShellGraphicsDouble.h"

namespace
{
// Compares the whole line, so the expected text must include the trailing newline where the
// message has one.
bool HasLine(const LogCapture& log, const std::string& text)
{
    for (const LogCapture::Line& line : log.Lines())
        if (line.text == text)
            return true;
    return false;
}

// Compares bit by bit with no tolerance. Expected matrices therefore have to be built with the
// same operations as the device uses, and 0.0 and -0.0 count as different.
bool Same(const Matrix4x4f& a, const Matrix4x4f& b)
{
    return std::memcmp(a.m_Data, b.m_Data, sizeof(a.m_Data)) == 0;
}

// Turns a colour into a vector, so that one comparison covers the four components.
Vector4f Vec(const ColorRGBAf& c)
{
    return Vector4f(c.r, c.g, c.b, c.a);
}

Vireshold::FastPropertyName Name(const char* text)
{
    Vireshold::FastPropertyName n;
    n.Init(text);
    return n;
}

// The Metal device made the way the player makes it: the layer switched on, the shell answering Metal.
class MetalDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shelldouble::Reset();
        MTLSetSystemDeviceAvailable(true);
        shellgfx::State().selectedAPI = 4;
        shellgfx::State().frameRenderingStarts = 0;
        // Cleared before the device is made, so that the Metal log holds the calls of this
        // creation and the counts in the tests are exact.
        MTLClearLog();
        // Starts from default capabilities, so that the values a test sees were filled in by this
        // device's creation.
        gGraphicsCaps = GraphicsCaps();
        SetGfxDevice(nullptr);
        {
            LogCapture log;
            ASSERT_TRUE(InitializeGfxDevice());
            m_Console = log.Lines();
        }
        // The cast fails if another kind of device was made, and the assertion then keeps the test
        // body from running with a null pointer.
        m_Device = dynamic_cast<GfxDeviceMetal*>(&GetRealGfxDevice());
        ASSERT_NE(m_Device, nullptr);
        MTLTextureDescriptor desc;
        // Needs the Metal device that InitializeGfxDevice has set up, so it comes last. Tests
        // register this object under the texture ids they bind.
        m_Texture = metal::g_Device->newTextureWithDescriptor(desc);
    }

    void TearDown() override
    {
        // Handles are given back through the device that made them, so this has to happen before
        // the device is deleted.
        for (TextureCombinersHandle& handle : m_Combiners)
            m_Device->DeleteTextureCombiners(handle);
        m_Texture.reset();
        // InitializeGfxDevice made it the current device: nothing else frees it.
        SetGfxDevice(nullptr);
        KORVA_DELETE(m_Device, kMemGfxDevice);
        // Restores the doubles and the capabilities, so that tests running later do not find Metal
        // selected or its limits still in force.
        MTLSetSystemDeviceAvailable(false);
        shellgfx::State().selectedAPI = 3;
        gGraphicsCaps = GraphicsCaps();
    }

    // Looks through the lines saved during SetUp, with the same whole-line match as HasLine.
    bool ConsoleHas(const std::string& text) const
    {
        for (const LogCapture::Line& line : m_Console)
            if (line.text == text)
                return true;
        return false;
    }

    GfxDeviceMetal* m_Device = nullptr;
    std::shared_ptr<MTLTexture> m_Texture;
    std::vector<LogCapture::Line> m_Console;
    // A test adds its handle here right after creating it, and TearDown then releases it even when
    // a later assertion ends the test early.
    std::vector<TextureCombinersHandle> m_Combiners;
};

// Follows the creation from the outside: the console lines, the class lookups and the one buffer
// the device makes for itself.
TEST_F(MetalDevice, IsCreatedForRendererSixteenOverTheShellsDevice)
{
    EXPECT_EQ(m_Device->GetRenderer(), kGfxRendererMetal);
    EXPECT_TRUE(ConsoleHas("Init: screen size 640x960\n"));
    EXPECT_TRUE(ConsoleHas("Initializing Metal device caps\n"));
    EXPECT_EQ(m_Device->GetNativeGfxDevice(), KorvaGetMetalDevice());

    // The fourteen descriptor classes are looked up by name, in order, and kept.
    std::vector<std::string> lookups = MTLLogLinesWith("classNamed:");
    // Fixes the count before the loop, which uses the same index for the expected class names.
    ASSERT_EQ(lookups.size(), 14u);
    for (size_t i = 0; i < lookups.size(); ++i)
        EXPECT_EQ(lookups[i], "Metal.framework classNamed: " + MTLDescriptorClassNames()[i]);
    EXPECT_NE(MTLRenderPassDescriptorClass, nullptr);
    EXPECT_EQ(MTLTextureDescriptorClass->className(), "MTLTextureDescriptor");

    // The default attribute buffer: four floats 1.
    MTLBuffer* defaults = m_Device->GetDefaultAttributeBuffer();
    ASSERT_NE(defaults, nullptr);
    ASSERT_EQ(defaults->length(), 16u);
    float values[4];
    std::memcpy(values, defaults->contents(), sizeof(values));
    EXPECT_EQ(Vector4f(values[0], values[1], values[2], values[3]), Vector4f(1.0f, 1.0f, 1.0f, 1.0f));
    // Exactly one matching call: 16 bytes, options 0, returning the very buffer that the getter
    // hands out.
    EXPECT_EQ(MTLLogLinesWith("newBufferWithBytes:length:options: 16 0 -> " + defaults->objectID()).size(), 1u);
}

// Records the values a new device has before anything is set. Other tests build on them, for
// instance on backface mode and wireframe being off.
TEST_F(MetalDevice, ConstructionSettings)
{
    EXPECT_FALSE(m_Device->UsesOpenGLTextureCoords());
    EXPECT_FALSE(m_Device->UsesHalfTexelOffset());
    EXPECT_TRUE(m_Device->GetInsideFrame());
    EXPECT_EQ(m_Device->GetGlobalDepthBias(), 0.0f);
    EXPECT_EQ(m_Device->GetGlobalSlopeDepthBias(), 0.0f);
    EXPECT_EQ(m_Device->GetMaxBufferedFrames(), -1);
    EXPECT_EQ(m_Device->GetBufferedFrameWord(), 2);
    EXPECT_FALSE(m_Device->GetBackfaceMode());
    EXPECT_FALSE(m_Device->GetWireframe());
    // Four components, as many as the default attribute buffer holds floats.
    const ChannelInfo& channel = m_Device->GetDefaultChannel();
    EXPECT_EQ(channel.stream, 4);
    EXPECT_EQ(channel.offset, 0);
    EXPECT_EQ(channel.format, 0);
    EXPECT_EQ(channel.dimension, 4);
    for (int type = 0; type < kShaderTypeCount; ++type)
        for (int unit = 0; unit < GfxDeviceMetal::kMaxTextureUnits; ++unit)
            ASSERT_EQ(m_Device->GetBoundTexture(type, unit), 0);
    // The current index and the last one seen are equal from the start, so a BeginFrame at index 0
    // has nothing new to announce.
    EXPECT_EQ(m_Device->GetFrameIndex(), 0);
    EXPECT_EQ(m_Device->GetFrameIndexSeen(), 0);
    // The back buffer records.
    RenderSurfaceBase* color = m_Device->GetBackBufferColorSurface();
    RenderSurfaceBase* depth = m_Device->GetBackBufferDepthSurface();
    ASSERT_TRUE(color != nullptr && depth != nullptr);
    EXPECT_TRUE(color->backBuffer && color->colorSurface);
    EXPECT_TRUE(depth->backBuffer && !depth->colorSurface);
    EXPECT_EQ(color->samples, 1);
    EXPECT_EQ(color->width, 0);
    // Fixed answers.
    EXPECT_FALSE(m_Device->GetSRGBWrite());
    EXPECT_EQ(m_Device->GetPresentMode(), GfxDevice::kPresentAfterDraw);
    EXPECT_TRUE(m_Device->IsValidState());
    // An arbitrary bit pattern is enough, since the answer is expected not to depend on the mode.
    EXPECT_TRUE(m_Device->IsCombineModeSupported(0x12345678u));
    EXPECT_FALSE(m_Device->IsPositionRequiredForTexGen());
    EXPECT_FALSE(m_Device->IsNormalRequiredForTexGen(1));
}

// Pins the capabilities to literal values, so that a change to one of them has to be made here as
// well. The tables carry the field names because a single check in a loop serves all their rows.
TEST_F(MetalDevice, CapsHoldTheMetalTable)
{
    const GraphicsCaps& caps = gGraphicsCaps;
    // The conversion to std::string makes this a comparison of text rather than of pointers.
    EXPECT_EQ(std::string(caps.deviceName.c_str()), "Korva recording device");
    EXPECT_EQ(std::string(caps.vendorName.c_str()), "Apple");
    for (const KorvaStr* text : { &caps.driverVersion, &caps.deviceVersion, &caps.apiName })
        EXPECT_EQ(std::string(text->c_str()), "Metal");
    const struct
    {
        const char* name;
        int actual;
        int expected;
    } numbers[] = {
        { "vendorID", caps.vendorID, 0 },
        { "deviceID", caps.deviceID, 0 },
        { "shaderLevel", caps.shaderLevel, 30 },
        { "defaultStreamChannels", (int)caps.defaultStreamChannels, 0 },
        { "videoMemoryMB", (int)caps.videoMemoryMB, 128 },
        { "maxVertexLights", caps.maxVertexLights, 8 },
        { "maxAnisoLevel", caps.maxAnisoLevel, 16 },
        { "maxTextureImageUnits", caps.maxTextureImageUnits, 16 },
        { "maxFixedFunctionStages", caps.maxFixedFunctionStages, 16 },
        { "maxTextureSize", caps.maxTextureSize, 4096 },
        { "maxCubemapSize", caps.maxCubemapSize, 4096 },
        { "maxRenderTextureSize", caps.maxRenderTextureSize, 4096 },
        { "maxRenderTargets", caps.maxRenderTargets, 4 },
        { "npotTextures", caps.npotTextures, 2 },
        { "npotRenderTextures", caps.npotRenderTextures, 2 },
    };
    for (const auto& row : numbers)
        EXPECT_EQ(row.actual, row.expected) << row.name;
    const struct
    {
        const char* name;
        bool actual;
        bool expected;
    } flags[] = {
        { "hasAnisoFilter", caps.hasAnisoFilter, true },
        { "hasMipLevelBias", caps.hasMipLevelBias, true },
        { "hasMipMaxLevel", caps.hasMipMaxLevel, true },
        { "hasMultisampleRenderTextures", caps.hasMultisampleRenderTextures, true },
        { "hasBlendColorFactors", caps.hasBlendColorFactors, true },
        { "hasSeparateAlphaBlend", caps.hasSeparateAlphaBlend, true },
        { "hasBlendSubtract", caps.hasBlendSubtract, true },
        { "hasBlendMinMax", caps.hasBlendMinMax, true },
        { "hasS3TC", caps.hasS3TC, false },
        { "hasRenderTextureMipmaps", caps.hasRenderTextureMipmaps, true },
        { "has3DTextures", caps.has3DTextures, true },
        { "hasSRGBReadWrite", caps.hasSRGBReadWrite, true },
        { "hasClearIgnoringViewport", caps.hasClearIgnoringViewport, false },
        { "hasRenderToTexture", caps.hasRenderToTexture, true },
        { "hasRenderToCubemap", caps.hasRenderToCubemap, true },
        { "hasStencilInDepthBuffer", caps.hasStencilInDepthBuffer, true },
        { "hasStencil", caps.hasStencil, true },
        { "hasDepthTextureStencil", caps.hasDepthTextureStencil, true },
        { "hasScreenSpaceShadowCollector", caps.hasScreenSpaceShadowCollector, false },
        { "hasVertexLitMultiStage", caps.hasVertexLitMultiStage, false },
        { "hasGPUSkinning", caps.hasGPUSkinning, false },
        { "needsVertexColorSwizzle", caps.needsVertexColorSwizzle, false },
        { "hasTiledGPUClear", caps.hasTiledGPUClear, true },
        { "hasTwoSidedStencil", caps.hasTwoSidedStencil, true },
        { "hasHalfFloatVertices", caps.hasHalfFloatVertices, true },
        { "immediateUsesDynamicBuffer", caps.immediateUsesDynamicBuffer, true },
        { "gbufferFlag", caps.gbufferFlag, false },
    };
    for (const auto& row : flags)
        EXPECT_EQ(row.actual, row.expected) << row.name;
    // Format 9 is the one texture format expected to be missing; the formats after it are a
    // sample, not the whole table.
    EXPECT_FALSE(caps.supportsTextureFormat[9]);
    for (int format : { 14, 20, 30, 33, 41, 47 })
        EXPECT_TRUE(caps.supportsTextureFormat[format]) << format;
    // Render texture format 10 is left out of the list, so nothing is claimed about it here.
    for (int format : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19 })
        EXPECT_TRUE(caps.supportsRenderTextureFormat[format]) << format;
}

// The screen size is logged before the device is asked for and the caps line after it, so the two
// lines show how far creation got. InitializeGfxDevice must pass the failure on and leave no
// current device behind.
TEST(MetalDeviceCreation, WithoutADeviceLogsTheScreenSizeAndFails)
{
    shelldouble::Reset();
    MTLSetSystemDeviceAvailable(false);
    shellgfx::State().selectedAPI = 4;
    SetGfxDevice(nullptr);
    {
        LogCapture log;
        EXPECT_EQ(CreateMetalGfxDevice(), nullptr);
        EXPECT_TRUE(HasLine(log, "Init: screen size 640x960\n"));
        EXPECT_FALSE(HasLine(log, "Initializing Metal device caps\n"));
        EXPECT_FALSE(InitializeGfxDevice());
    }
    EXPECT_FALSE(IsGfxDevice());
    shellgfx::State().selectedAPI = 3;
}

// Asking twice for equal descriptions gives the same object, which lets callers compare states by
// pointer. A single differing field, such as a write mask of 0x0F, gives another object.
TEST_F(MetalDevice, StatesAreInternedByTheirBytes)
{
    GfxBlendState blend;
    blend.srcBlend = kBlendSrcAlpha;
    DeviceBlendState* first = m_Device->CreateBlendState(blend);
    EXPECT_EQ(m_Device->CreateBlendState(blend), first);
    // The object keeps the description it was made from, so it can be read back later.
    EXPECT_EQ(first->sourceState, blend);
    blend.alphaToMask = 1;
    EXPECT_NE(m_Device->CreateBlendState(blend), first);

    GfxDepthState depth;
    EXPECT_EQ(m_Device->CreateDepthState(depth), m_Device->CreateDepthState(depth));
    GfxStencilState stencil;
    DeviceStencilState* stencilState = m_Device->CreateStencilState(stencil);
    stencil.writeMask = 0x0F;
    EXPECT_NE(m_Device->CreateStencilState(stencil), stencilState);
    GfxRasterState raster;
    DeviceRasterState* rasterState = m_Device->CreateRasterState(raster);
    raster.depthBias = 1;
    EXPECT_NE(m_Device->CreateRasterState(raster), rasterState);
}

// Redundant calls must not set a dirty flag, and real changes must set only the flags they affect.
// The rows share one device and run in order, so each starts from the state the previous ones
// left.
TEST_F(MetalDevice, StateChangesMarkOnlyWhatChanged)
{
    GfxRasterState rasterDesc;
    const DeviceRasterState* rasterA = m_Device->CreateRasterState(rasterDesc);
    rasterDesc.cullMode = kCullOff;
    const DeviceRasterState* rasterB = m_Device->CreateRasterState(rasterDesc);
    GfxDepthState depthDesc;
    const DeviceDepthState* depth = m_Device->CreateDepthState(depthDesc);
    GfxStencilState stencilDesc;
    const DeviceStencilState* stencil = m_Device->CreateStencilState(stencilDesc);
    // Gives the device known states, so that the rows for the same state have something to be
    // equal to.
    m_Device->SetRasterState(rasterA);
    m_Device->SetDepthState(depth);
    m_Device->SetStencilState(stencil, 3);

    // The two flags tell what is expected to be dirty after the change has run alone.
    struct Row
    {
        const char* what;
        std::function<void(GfxDeviceMetal&)> change;
        bool raster;
        bool depthStencil;
    };
    const Row rows[] = {
        { "same raster state", [&](GfxDeviceMetal& d) { d.SetRasterState(rasterA); }, false, false },
        { "other raster state", [&](GfxDeviceMetal& d) { d.SetRasterState(rasterB); }, true, false },
        { "same depth state", [&](GfxDeviceMetal& d) { d.SetDepthState(depth); }, false, false },
        { "same stencil and reference", [&](GfxDeviceMetal& d) { d.SetStencilState(stencil, 3); }, false, false },
        { "new stencil reference", [&](GfxDeviceMetal& d) { d.SetStencilState(stencil, 4); }, false, true },
        { "backface unchanged", [](GfxDeviceMetal& d) { d.SetBackfaceMode(false); }, false, false },
        { "backface on", [](GfxDeviceMetal& d) { d.SetBackfaceMode(true); }, true, false },
        { "wireframe unchanged", [](GfxDeviceMetal& d) { d.SetWireframe(false); }, false, false },
        { "wireframe on", [](GfxDeviceMetal& d) { d.SetWireframe(true); }, true, false },
        { "forced cull unchanged", [](GfxDeviceMetal& d) { d.SetForceCullMode(d.GetForceCullMode()); }, false, false },
        { "forced cull", [](GfxDeviceMetal& d) { d.SetForceCullMode(kCullFront); }, true, false },
        { "user backface", [](GfxDeviceMetal& d) { d.SetUserBackfaceMode(true); }, true, false },
        { "depth bias", [](GfxDeviceMetal& d) { d.SetGlobalDepthBias(1.0f, 2.0f); }, true, false },
        { "invert unchanged", [](GfxDeviceMetal& d) { d.SetInvertProjectionMatrix(d.GetInvertProjectionMatrix()); },
          false, false },
        { "invert changed", [](GfxDeviceMetal& d) { d.SetInvertProjectionMatrix(!d.GetInvertProjectionMatrix()); },
          true, true },
        { "invalidate", [](GfxDeviceMetal& d) { d.InvalidateState(); }, true, true },
    };
    for (const Row& row : rows)
    {
        // Without this, flags left over from the previous row would hide a change that marks too
        // little.
        m_Device->ClearDirtyFlags();
        row.change(*m_Device);
        EXPECT_EQ(m_Device->IsRasterDirty(), row.raster) << row.what;
        EXPECT_EQ(m_Device->IsDepthStencilDirty(), row.depthStencil) << row.what;
    }
    // The last row invalidated the device, yet the raster state and wireframe are still known:
    // invalidating marks them for sending again and does not drop them.
    EXPECT_EQ(m_Device->GetCurrentRasterState(), rasterB);
    EXPECT_TRUE(m_Device->GetWireframe());
}

// Bindings go to values that stand for nothing bound: a null buffer, an offset of -1 and a stencil
// reference of -1, with no texture stages in use.
TEST_F(MetalDevice, InvalidateStateForgetsBindingsAndStages)
{
    m_Device->InvalidateState();
    EXPECT_TRUE(m_Device->AreTexturesDirty());
    EXPECT_EQ(m_Device->GetStencilRef(), -1);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(m_Device->GetBoundVertexBuffer(i), nullptr);
        EXPECT_EQ(m_Device->GetBoundVertexOffset(i), -1);
    }
    EXPECT_EQ(m_Device->GetTextureStageCount(), 0);
}

// The device keeps two projections, the one given by the caller and the one adjusted for the
// device, and the combined view and projection matrix uses the adjusted one.
TEST_F(MetalDevice, MatricesKeepWorldViewAndBothProjections)
{
    Matrix4x4f translate = Matrix4x4f::identity;
    translate.m_Data[12] = 5.0f;
    Matrix4x4f view = Matrix4x4f::identity;
    view.m_Data[13] = 2.0f;
    Matrix4x4f projection = Matrix4x4f::identity;
    projection.m_Data[0] = 2.0f;
    projection.m_Data[10] = 0.5f;

    m_Device->SetProjectionMatrix(projection);
    // Set before the view on purpose, because SetViewMatrix puts the world matrix back to
    // identity.
    m_Device->SetWorldMatrix(translate);
    m_Device->SetViewMatrix(view);
    EXPECT_TRUE(Same(m_Device->GetWorldMatrix(), Matrix4x4f::identity)) << "a new view resets the world matrix";
    EXPECT_TRUE(Same(m_Device->GetViewMatrix(), view));
    EXPECT_TRUE(Same(m_Device->GetProjectionMatrix(), projection)) << "kept as given";
    Matrix4x4f adjusted = projection;
    // Passing the device's own invert setting repeats the adjustment it made itself, which the
    // exact comparison needs.
    m_Device->CalculateDeviceProjectionMatrix(adjusted, false, m_Device->GetInvertProjectionMatrix());
    EXPECT_TRUE(Same(m_Device->GetDeviceProjectionMatrix(), adjusted));
    Matrix4x4f viewProjection = adjusted;
    viewProjection *= view;
    EXPECT_TRUE(Same(m_Device->GetBuiltinParamValues().GetMatrixParam(kShaderMatViewProj), viewProjection));

    // The world matrix has to be set again after the view. The product then holds both
    // translations, 5 in element 12 and 2 in element 13.
    m_Device->SetWorldMatrix(translate);
    Matrix4x4f worldView;
    m_Device->GetWorldViewMatrix(worldView);
    Matrix4x4f expected = view;
    expected *= translate;
    EXPECT_TRUE(Same(worldView, expected));
}

// Shininess is limited to the range 0 to 1 and stored times 128. Ambient, specular and emission
// get an alpha of 1, while diffuse keeps the one it was given.
TEST_F(MetalDevice, MaterialShininessAndAlphas)
{
    const float ambient[4] = { 0.1f, 0.2f, 0.3f, 0.4f };
    const float diffuse[4] = { 0.5f, 0.6f, 0.7f, 0.25f };
    const struct
    {
        float shininess;
        float stored;
    } rows[] = { { 2.0f, 128.0f }, { -0.5f, 0.0f }, { 0.5f, 64.0f } };
    for (const auto& row : rows)
    {
        m_Device->SetFFMaterial(ambient, diffuse, ambient, ambient, row.shininess);
        EXPECT_EQ(m_Device->GetMaterial().shininess, row.stored) << row.shininess;
    }
    const GfxDeviceMetal::Material& material = m_Device->GetMaterial();
    // The alpha passed in was 0.4, so a 1 here shows that it was replaced.
    EXPECT_EQ(Vec(material.ambient), Vector4f(0.1f, 0.2f, 0.3f, 1.0f));
    EXPECT_EQ(material.specular.a, 1.0f);
    EXPECT_EQ(material.emission.a, 1.0f);
    EXPECT_EQ(Vec(material.diffuse), Vector4f(0.5f, 0.6f, 0.7f, 0.25f));

    m_Device->SetFFLighting(true, true, 2);
    EXPECT_TRUE(m_Device->GetLighting());
    EXPECT_TRUE(m_Device->GetSpecular());
    EXPECT_EQ(m_Device->GetColorMaterialMode(), 2);
    const float color[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
    m_Device->SetFFColor(color);
    // The fixed-function colour has no field of its own to check; it arrives among the built-in
    // vectors, where shaders read it.
    EXPECT_EQ(m_Device->GetBuiltinParamValues().GetVectorParam(155), Vector4f(0.25f, 0.5f, 0.75f, 1.0f));

    GfxFogParams fog;
    fog.fogMode = 1;
    fog.start = 2.0f;
    fog.end = 9.0f;
    fog.density = 0.3f;
    m_Device->EnableFFFog(fog);
    EXPECT_EQ(m_Device->GetFogParams().end, 9.0f);
    m_Device->DisableFFFog();
    // Turning fog off clears the mode and the density set just above, so no old density is left.
    EXPECT_EQ(m_Device->GetFogParams().fogMode, 0);
    EXPECT_EQ(m_Device->GetFogParams().density, 0.0f);
}

// Lights, ambient and the alpha reference end up in the built-in shader values, and that is where
// they are checked.
TEST_F(MetalDevice, LightsAmbientAndAlphaReference)
{
    // A reference to the device's live values, so reads further down see the changes made in
    // between.
    const BuiltinShaderParamValues& builtins = m_Device->GetBuiltinParamValues();
    GfxVertexLight light;
    light.color = ColorRGBAf(1.0f, 0.5f, 0.25f, 1.0f);
    light.position = Vector4f(0.0f, 1.0f, 0.0f, 0.0f);
    light.type = 2;
    for (int i = 0; i < 8; ++i)
        m_Device->SetLight(i, light);
    // Changed so that a write that ended up in the last slot would show: light 7 must still report
    // type 2.
    light.type = 1;
    m_Device->SetLight(8, light); // past the limit: ignored
    EXPECT_EQ(m_Device->GetLightType(7), 2);

    // The argument is the number of lights that stay on. With 2, lights 0 and 1 keep their colour,
    // and lights 2 to 7 get a black colour and the position 0, 0, 1, 0.
    m_Device->DisableLights(2);
    EXPECT_EQ(m_Device->GetLightCount(), 2);
    for (int i = 0; i < 8; ++i)
    {
        const Vector4f color = builtins.GetVectorParam(kShaderVecLightColor0 + i);
        const Vector4f position = builtins.GetVectorParam(kShaderVecLightPosition0 + i);
        if (i < 2)
        {
            EXPECT_NE(color, Vector4f(0.0f, 0.0f, 0.0f, 0.0f)) << i;
            continue;
        }
        EXPECT_EQ(color, Vector4f(0.0f, 0.0f, 0.0f, 0.0f)) << i;
        EXPECT_EQ(position, Vector4f(0.0f, 0.0f, 1.0f, 0.0f)) << i;
    }

    const float ambient[4] = { 0.1f, 0.2f, 0.3f, 0.4f };
    m_Device->SetAmbient(ambient);
    // Unlike the material's ambient colour, this one keeps its alpha of 0.4.
    EXPECT_EQ(builtins.GetVectorParam(32), Vector4f(0.1f, 0.2f, 0.3f, 0.4f)); // glstate_lightmodel_ambient
    // The single reference value is spread over the four components of the vector.
    m_Device->SetBlendState(m_Device->CreateBlendState(GfxBlendState()), 0.375f);
    EXPECT_EQ(builtins.GetVectorParam(169), Vector4f(0.375f, 0.375f, 0.375f, 0.375f)); // _glesAlphaTestReference
}

// Follows texture bindings and a property sheet through CreateTextureCombiners and
// SetTextureCombiners into the device's stage records and bound textures.
TEST_F(MetalDevice, TextureStagesFromTheSheet)
{
    Vireshold::PropertySheet sheet;
    sheet.SetRectTextureID(Name("_MainTex"), 77, 2, 2, 0.5f, 0.5f, 1.0f, 1.0f);
    sheet.SetTextureScale(Name("_MainTex"), 2.0f, 3.0f);
    sheet.SetTextureOffset(Name("_MainTex"), 0.25f, 0.5f);
    sheet.SetVector(Name("_TintColor"), Vector4f(0.2f, 0.4f, 0.6f, 0.8f));
    sheet.SetFloat(Name("_Alpha"), 0.6f);
    Vireshold::ShaderPassContext context;
    // Only a registered texture is bound.
    TexturesMetal::AddCreatedTexture(77, m_Texture.get());

    // Five bindings: a named colour, one of constants and a float property, three more; only four become stages.
    Vireshold::TextureBinding bindings[5];
    for (Vireshold::TextureBinding& b : bindings)
        b.m_TextureName = Name("_MainTex");
    bindings[0].m_ConstantColorValue.name = Name("_TintColor");
    // Mixes constants with a named float, so the stage colour is put together per component: 0.1,
    // then 0.6 from _Alpha, then 0.3 and 1.0.
    bindings[1].m_ConstantColorValue.x.val = 0.1f;
    bindings[1].m_ConstantColorValue.y.name = Name("_Alpha");
    bindings[1].m_ConstantColorValue.z.val = 0.3f;
    bindings[1].m_ConstantColorValue.w.val = 1.0f;
    bindings[1].m_CombColor = 0x01010203u;
    bindings[2].m_UsesLightmapMatrix = true;
    TextureCombinersHandle handle = m_Device->CreateTextureCombiners(5, bindings, &sheet, false, false);
    ASSERT_TRUE(handle.IsValid());
    m_Combiners.push_back(handle);
    m_Device->SetTextureCombiners(handle, &sheet, context);

    // Five bindings were given and the capabilities allow 16 stages, so the limit of four comes
    // from the device itself.
    EXPECT_EQ(m_Device->GetTextureStageCount(), 4);
    EXPECT_EQ(Vec(m_Device->GetTextureStage(0).color), Vector4f(0.2f, 0.4f, 0.6f, 0.8f));
    EXPECT_EQ(Vec(m_Device->GetTextureStage(1).color), Vector4f(0.1f, 0.6f, 0.3f, 1.0f));
    // Scale in the first two components and offset in the last two, both taken from the sheet's
    // entry for _MainTex.
    EXPECT_EQ(m_Device->GetTextureStage(0).scaleOffset, Vector4f(2.0f, 3.0f, 0.25f, 0.5f));
    EXPECT_EQ(m_Device->GetTextureStage(1).colorCombiner, 0x01010203u);
    EXPECT_EQ(m_Device->GetTextureStage(1).alphaCombiner, bindings[1].m_CombAlpha);
    EXPECT_EQ(m_Device->GetTextureStage(0).dimension, kTexDim2D);
    EXPECT_EQ(m_Device->GetTextureStage(2).useLightmapST, 1);
    EXPECT_EQ(m_Device->GetTextureStage(3).useLightmapST, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m_Device->GetBoundTexture(kShaderFragment, i), 77) << i;
    // The fifth binding is dropped altogether and does not reach its texture unit either.
    EXPECT_EQ(m_Device->GetBoundTexture(kShaderFragment, 4), 0);

    // The device's stage limit caps the count too.
    gGraphicsCaps.maxFixedFunctionStages = 2;
    m_Device->SetTextureCombiners(handle, &sheet, context);
    EXPECT_EQ(m_Device->GetTextureStageCount(), 2);
    // Takes the record out again before TearDown releases the texture it points to.
    TexturesMetal::RemoveCreatedTexture(77);
}

// Units 0 to 31 exist for each shader type. A unit or type outside the table logs an error and
// binds nothing.
TEST_F(MetalDevice, TextureUnitsPastTheTableAreRefused)
{
    const struct
    {
        int type;
        int unit;
        bool bound;
    } rows[] = { { kShaderFragment, 31, true }, { kShaderFragment, 32, false }, { kShaderVertex, -1, false },
                 { kShaderTypeCount, 0, false } };
    TexturesMetal::AddCreatedTexture(9, m_Texture.get());
    for (const auto& row : rows)
    {
        // A new capture for each row, so an error from an earlier row is not counted again.
        LogCapture log;
        m_Device->SetTexture((ShaderType)row.type, row.unit, 0, 9, kTexDim2D, 0.0f);
        EXPECT_EQ(log.HasError("out of range"), !row.bound) << row.type << " " << row.unit;
        if (row.bound)
            EXPECT_EQ(m_Device->GetBoundTexture(row.type, row.unit), 9);
    }
    TexturesMetal::RemoveCreatedTexture(9);

    // An id without a record binds nothing and keeps the unit's previous binding.
    m_Device->SetTexture(kShaderFragment, 31, 0, 10, kTexDim2D, 0.0f);
    EXPECT_EQ(m_Device->GetBoundTexture(kShaderFragment, 31), 9);
}

// Storing a scissor rectangle does not switch scissoring on; the flag stays false before and after
// DisableScissor.
TEST_F(MetalDevice, ViewportAndScissorAreKept)
{
    m_Device->SetViewport(RectInt(1, 2, 30, 40));
    m_Device->SetScissorRect(RectInt(5, 6, 7, 8));
    EXPECT_EQ(m_Device->GetViewport(), RectInt(1, 2, 30, 40));
    EXPECT_EQ(m_Device->GetScissorRect(), RectInt(5, 6, 7, 8));
    EXPECT_FALSE(m_Device->IsScissorEnabled());
    m_Device->DisableScissor();
    EXPECT_FALSE(m_Device->IsScissorEnabled());
}

// BeginFrame calls the shell when the frame index differs from the last one seen, and
// StartFrameRendering is what moves the index on.
TEST_F(MetalDevice, FramesAskTheShellOncePerIndexAndPresentThroughIt)
{
    m_Device->BeginFrame();
    EXPECT_EQ(shellgfx::State().frameRenderingStarts, 0) << "index 0 was seen at creation";
    m_Device->StartFrameRendering(1);
    EXPECT_EQ(m_Device->GetFrameIndex(), 1);
    // The constant buffers follow the same index as the device.
    EXPECT_EQ(m_Device->GetConstantBuffers().GetFrame(), 1);
    // The second call finds index 1 already seen, so the shell's count stays at 1.
    m_Device->BeginFrame();
    m_Device->BeginFrame();
    EXPECT_EQ(shellgfx::State().frameRenderingStarts, 1);
    EXPECT_EQ(m_Device->GetFrameIndexSeen(), 1);
    EXPECT_TRUE(m_Device->GetInsideFrame());
    m_Device->EndFrame();
    EXPECT_FALSE(m_Device->GetInsideFrame());

    // Gives the stencil reference a real value, so that the -1 after the present can be put down
    // to PresentFrame.
    m_Device->SetStencilState(m_Device->CreateStencilState(GfxStencilState()), 5);
    m_Device->PresentFrame();
    EXPECT_EQ(shelldouble::CountOf("KorvaPresentContextCallback()"), 1u);
    EXPECT_NE(shelldouble::LastPresentStatistics(), nullptr);
    EXPECT_EQ(m_Device->GetStencilRef(), -1) << "invalidated after the present";

    m_Device->FrameFinishedRendering(7);
    // The finished frame is passed on to the constant buffers as their safe frame and is
    // independent of the current index, which is still 1.
    EXPECT_EQ(m_Device->GetConstantBuffers().GetSafeFrame(), 7);
    shellgfx::State().frameRenderingStarts = 0;
}

// Equal layouts share one declaration, and the declaration carries the channel data it was asked
// for.
TEST_F(MetalDevice, VertexDeclarationsAreCachedCopies)
{
    VertexChannelsInfo layout;
    layout.channels[0].dimension = 3;
    VertexDeclaration* declaration = m_Device->GetVertexDeclaration(layout);
    ASSERT_NE(declaration, nullptr);
    EXPECT_EQ(m_Device->GetVertexDeclaration(layout), declaration);
    EXPECT_EQ(static_cast<VertexDeclarationMetal*>(declaration)->GetChannels().channels[0].dimension, 3);
}
}

namespace
{
// Creation carries on when a descriptor class cannot be found: it logs an error, leaves that
// pointer null and still looks up the others.
TEST(MetalDeviceCreation, AWithheldClassIsLoggedAndLeftNull)
{
    shelldouble::Reset();
    MTLSetSystemDeviceAvailable(true);
    // Has to be in place before the device is made, since the classes are looked up during
    // creation.
    MTLWithholdClass("MTLVertexDescriptor", true);
    {
        LogCapture log;
        GfxDevice* device = CreateMetalGfxDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(MTLVertexDescriptorClass, nullptr);
        EXPECT_NE(MTLSamplerDescriptorClass, nullptr);
        EXPECT_TRUE(log.HasError("Metal: class MTLVertexDescriptor not found"));
        // CreateMetalGfxDevice is called directly here, so the test owns the result and deletes it
        // itself.
        KORVA_DELETE(device, kMemGfxDevice);
    }
    // Makes the class available again, because later tests expect a complete set, and clears the
    // capabilities filled in by this creation.
    MTLWithholdClass("MTLVertexDescriptor", false);
    MTLSetSystemDeviceAvailable(false);
    gGraphicsCaps = GraphicsCaps();
}
}
