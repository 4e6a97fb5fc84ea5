#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Platform/Metal/Metal.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fakes/ShellDeviceDouble.h"
#include "fakes/ShellGraphicsDouble.h"

namespace
{
const float kRed[4] = { 1.0f, 0.0f, 0.0f, 1.0f };

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The Metal device over the recording layer, with the shell's back buffer as external surfaces of 320 x 480.
class MetalFrame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shelldouble::Reset();
        MTLSetSystemDeviceAvailable(true);
        shellgfx::State().selectedAPI = 4;
        gGraphicsCaps = GraphicsCaps();
        SetGfxDevice(nullptr);
        {
            LogCapture quiet;
            ASSERT_TRUE(InitializeGfxDevice());
        }
        m_Device = dynamic_cast<GfxDeviceMetal*>(&GetRealGfxDevice());
        ASSERT_NE(m_Device, nullptr);
        MTLDevice* device = metal::g_Device;
        ASSERT_NE(device, nullptr);
        const RenderSurfaceDesc desc = { 320, 480, 1, 1 };
        MTLTextureDescriptor textureDesc;
        textureDesc.width = 320;
        textureDesc.height = 480;
        textureDesc.pixelFormat = 80;
        m_ColorTexture = device->newTextureWithDescriptor(textureDesc);
        textureDesc.pixelFormat = 252;
        m_DepthTexture = device->newTextureWithDescriptor(textureDesc);
        m_Color = metal::CreateUpdateRenderSurface(nullptr, true, kTexDim2D, 0, 0, desc);
        m_Depth = metal::CreateUpdateRenderSurface(nullptr, false, kTexDim2D, 0, 0, desc);
        metal::SetSurfaceTextures(m_Color, m_ColorTexture.get(), nullptr);
        metal::SetSurfaceTextures(m_Depth, m_DepthTexture.get(), nullptr);
        // Device creation began a frame; each test starts without a command buffer.
        metal::PrepareEndFrame();
        MTLClearLog();
    }

    void TearDown() override
    {
        metal::FinishCurrentRenderTarget();
        metal::PrepareEndFrame();
        for (RenderSurfaceHandle& handle : m_Surfaces)
            m_Device->DestroyRenderSurface(handle);
        metal::DestroyRenderSurface(m_Color);
        metal::DestroyRenderSurface(m_Depth);
        SetGfxDevice(nullptr);
        DestroyRealGfxDevice();
        metal::g_BackBufferColorSurface.texture.reset();
        metal::g_BackBufferDepthSurface.texture.reset();
        MTLSetSystemDeviceAvailable(false);
        shellgfx::State().selectedAPI = 3;
        gGraphicsCaps = GraphicsCaps();
    }

    RenderSurfaceMetal* Color(int width, int height, int samples, uint32_t flags, TextureDimension dim = kTexDim2D)
    {
        m_Surfaces.push_back(m_Device->CreateRenderColorSurface(1, width, height, samples, 0, dim, 0, flags));
        return static_cast<RenderSurfaceMetal*>(m_Surfaces.back().object);
    }
    RenderSurfaceMetal* Depth(int width, int height, int samples, int format)
    {
        m_Surfaces.push_back(m_Device->CreateRenderDepthSurface(0, width, height, samples, kTexDim2D, format, 0));
        return static_cast<RenderSurfaceMetal*>(m_Surfaces.back().object);
    }
    void Target(RenderSurfaceBase* color, RenderSurfaceBase* depth, int mip = 0)
    {
        GfxRenderTargetSetup setup;
        setup.color[0] = color;
        setup.colorCount = 1;
        setup.depth = depth;
        setup.mipLevel = mip;
        m_Device->SetRenderTargets(setup);
    }
    // The attachment part of the last pass begun.
    std::string LastPass() const
    {
        const std::vector<std::string> passes = MTLLogLinesWith("renderCommandEncoderWithDescriptor:");
        return passes.empty() ? std::string() : passes.back();
    }

    GfxDeviceMetal* m_Device = nullptr;
    std::shared_ptr<MTLTexture> m_ColorTexture;
    std::shared_ptr<MTLTexture> m_DepthTexture;
    RenderSurfaceBase* m_Color = nullptr;
    RenderSurfaceBase* m_Depth = nullptr;
    std::vector<RenderSurfaceHandle> m_Surfaces;
};

TEST_F(MetalFrame, OneFrameClearsPresentsCommitsAndReportsItsCompletion)
{
    metal::StartFrame(m_Color, m_Depth, 1);
    m_Device->BeginFrame();
    m_Device->Clear(kGfxClearColor | kGfxClearDepth, kRed, 1.0f, 0);
    m_Device->PresentFrame();
    std::shared_ptr<MTLCommandBuffer> buffer = metal::PrepareEndFrame();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(KorvaCurrentMTLCommandBuffer(), nullptr);
    buffer->addCompletedHandler([](MTLCommandBuffer*) { metal::FinishedFrame(1); });
    buffer->commit();
    EXPECT_EQ(m_Device->GetConstantBuffers().GetSafeFrame(), 0);
    MTLCompleteCommandBuffer(buffer);
    EXPECT_EQ(m_Device->GetConstantBuffers().GetSafeFrame(), 1);
    EXPECT_EQ(m_Device->GetConstantBuffers().GetFrame(), 1);

    const std::string id = buffer->objectID();
    const std::string color = m_ColorTexture->objectID();
    const std::string depth = m_DepthTexture->objectID();
    const std::vector<std::string> lines = MTLLogLines();
    ASSERT_EQ(lines.size(), 7u) << Joined(lines);
    EXPECT_NE(lines[0].find(" commandBuffer -> " + id), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].substr(0, id.size() + 37), id + " renderCommandEncoderWithDescriptor: ");
    EXPECT_NE(lines[1].find("color0 " + color + " level 0 slice 0 Clear/Store; depth " + depth +
                            " level 0 slice 0 Clear/Store; -> "),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find(" setViewport: 0 0 320 480 0 1"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(" setScissorRect: 0 0 320 480"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find(" endEncoding"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[5], id + " addCompletedHandler:");
    EXPECT_EQ(lines[6], id + " commit");
    EXPECT_EQ(metal::PassState(), kMetalPassEnded);
}

TEST_F(MetalFrame, AfterThePresentAClearBeginsNoPassAndTheTargetSizeIsZero)
{
    metal::StartFrame(m_Color, m_Depth, 1);
    EXPECT_EQ(m_Device->GetCurrentTargetWidth(), 320);
    EXPECT_EQ(m_Device->GetCurrentTargetHeight(), 480);
    m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);
    m_Device->PresentFrame();
    MTLClearLog();
    {
        LogCapture log;
        m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);
        metal::PrepareRenderTargetIfNeeded();
        int errors = 0;
        for (const LogCapture::Line& line : log.Lines())
            errors += line.kind == LogType_Error ? 1 : 0;
        EXPECT_EQ(errors, 1);
        EXPECT_TRUE(log.HasError("no render target is set"));
    }
    EXPECT_TRUE(MTLLogLinesWith("renderCommandEncoderWithDescriptor:").empty());
    EXPECT_EQ(m_Device->GetCurrentTargetWidth(), 0);
    EXPECT_EQ(m_Device->GetCurrentTargetHeight(), 0);
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0).object, nullptr);
}

TEST_F(MetalFrame, SettingTheSameTargetsAgainDoesNothing)
{
    metal::StartFrame(m_Color, m_Depth, 1);
    m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);
    const int changes = m_Device->GetFrameStats().GetDrawStats().renderTargetChanges;
    Target(&metal::g_BackBufferColorSurface, &metal::g_BackBufferDepthSurface);
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().renderTargetChanges, changes);
    EXPECT_EQ(metal::PassState(), kMetalPassEncoding);
    EXPECT_TRUE(MTLLogLinesWith("endEncoding").empty());

    // A face outside 0-5 is clamped, so face 9 names face 5.
    GfxRenderTargetSetup setup;
    setup.color[0] = &metal::g_BackBufferColorSurface;
    setup.colorCount = 1;
    setup.cubemapFace = 9;
    m_Device->SetRenderTargets(setup);
    EXPECT_EQ(metal::g_KorvaFBO.cubemapFace, 5);
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().renderTargetChanges, changes + 1);
    EXPECT_EQ(MTLLogLinesWith("endEncoding").size(), 1u);
}

TEST_F(MetalFrame, LoadAndStoreActionsFollowTheClearAndTheSurfaces)
{
    metal::StartFrameRendering();
    struct Case
    {
        const char* name;
        int samples;
        uint8_t loadAction;
        uint8_t storeAction;
        uint32_t clear;
        const char* color;
        const char* depth;
    };
    const Case cases[] = {
        { "cleared", 1, kLoadActionDontCare, 0, kGfxClearColor | kGfxClearDepth, "Clear/Store", "Clear/Store" },
        { "colour only", 1, kLoadActionLoad, 0, kGfxClearColor, "Clear/Store", "Load/Store" },
        { "not needed before", 1, kLoadActionDontCare, 0, 0, "DontCare/Store", "DontCare/Store" },
        { "not needed after", 1, kLoadActionLoad, 1, 0, "Load/DontCare", "Load/DontCare" },
        { "multisampled", 4, kLoadActionLoad, 1, 0, "Load/MultisampleResolve", "Load/DontCare" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderSurfaceMetal* color = Color(64, 64, c.samples, 0);
        RenderSurfaceMetal* depth = Depth(64, 64, c.samples, 1);
        for (RenderSurfaceMetal* s : { color, depth })
        {
            s->loadAction = c.loadAction;
            s->storeAction = c.storeAction;
        }
        Target(color, depth);
        m_Device->Clear(c.clear, kRed, 1.0f, 0);
        const std::string pass = LastPass();
        EXPECT_NE(pass.find("color0 " + color->texture->objectID() + " level 0 slice 0 " + c.color), std::string::npos)
            << pass;
        EXPECT_NE(pass.find("depth " + depth->texture->objectID() + " level 0 slice 0 " + c.depth), std::string::npos)
            << pass;
        EXPECT_EQ(pass.find("stencil"), std::string::npos) << pass;
        if (c.samples > 1)
            EXPECT_NE(pass.find("resolve " + color->secondTexture->objectID()), std::string::npos) << pass;
    }

    // A stencil texture is its own attachment, cleared by the stencil bit alone.
    RenderSurfaceMetal* color = Color(64, 64, 1, 0);
    RenderSurfaceMetal* depth = Depth(64, 64, 1, 2);
    Target(color, depth);
    m_Device->Clear(kGfxClearStencil, kRed, 1.0f, 7);
    const std::string pass = LastPass();
    EXPECT_NE(pass.find("depth " + depth->texture->objectID() + " level 0 slice 0 Load/Store"), std::string::npos)
        << pass;
    EXPECT_NE(pass.find("stencil " + depth->secondTexture->objectID() + " level 0 slice 0 Clear/Store"),
              std::string::npos)
        << pass;
}

TEST_F(MetalFrame, ASecondClearInThePassBeginsNoNewPass)
{
    metal::StartFrameRendering();
    RenderSurfaceMetal* color = Color(64, 64, 1, 0);
    Target(color, nullptr);
    m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);
    m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);
    EXPECT_EQ(MTLLogLinesWith("renderCommandEncoderWithDescriptor:").size(), 1u);
    EXPECT_EQ(metal::PassState(), kMetalPassEncoding);
}

TEST_F(MetalFrame, SurfacesWithoutTexturesGetNoAttachment)
{
    RenderSurfaceMetal* dummy = Color(64, 64, 1, kSurfaceCreateDummy);
    RenderSurfaceMetal* noDepth = Depth(64, 64, 1, 0);
    EXPECT_EQ(dummy->texture, nullptr);
    EXPECT_TRUE(metal::IsDummySurface(dummy));
    EXPECT_EQ(noDepth->texture, nullptr);
    Target(dummy, noDepth);
    metal::PrepareRenderTargetIfNeeded();
    const std::string pass = LastPass();
    EXPECT_EQ(pass.find("color0"), std::string::npos) << pass;
    EXPECT_EQ(pass.find("depth"), std::string::npos) << pass;
}

TEST_F(MetalFrame, ViewportAndScissorFollowTheMipLevelAndReachAnOpenPass)
{
    metal::StartFrameRendering();
    RenderSurfaceMetal* color = Color(256, 128, 1, kSurfaceCreateMipmap);
    Target(color, nullptr, 2);
    EXPECT_EQ(metal::g_KorvaFBOSetup.viewport, RectInt(0, 0, 64, 32));
    EXPECT_EQ(metal::g_KorvaFBOSetup.scissor, RectInt(0, 0, 64, 32));
    metal::PrepareRenderTargetIfNeeded();
    EXPECT_NE(LastPass().find(" level 2 "), std::string::npos) << LastPass();
    MTLClearLog();
    m_Device->DisableScissor();
    m_Device->SetViewport(RectInt(1, 2, 3, 4));
    const std::vector<std::string> lines = MTLLogLines();
    ASSERT_EQ(lines.size(), 2u) << Joined(lines);
    EXPECT_NE(lines[0].find("setScissorRect: 0 0 256 128"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("setViewport: 1 2 3 4 0 1"), std::string::npos) << lines[1];
}

TEST_F(MetalFrame, EndingAPassOnAnAutoMipmappedSurfaceGeneratesItsMipmaps)
{
    RenderSurfaceMetal* color = Color(64, 64, 1, kSurfaceCreateMipmap | kSurfaceCreateAutoGenMips);
    RenderSurfaceMetal* plain = Color(64, 64, 1, kSurfaceCreateMipmap);
    metal::StartFrameRendering();
    Target(color, nullptr);
    metal::PrepareRenderTargetIfNeeded();
    Target(plain, nullptr);
    metal::PrepareRenderTargetIfNeeded();
    metal::FinishCurrentRenderTarget();
    const std::vector<std::string> mips = MTLLogLinesWith("generateMipmapsForTexture:");
    ASSERT_EQ(mips.size(), 1u);
    EXPECT_NE(mips[0].find(color->texture->objectID()), std::string::npos);
    EXPECT_EQ(MTLLogLinesWith("blitCommandEncoder").size(), 1u);
    EXPECT_EQ(metal::PassState(), kMetalPassEnded);
}

TEST_F(MetalFrame, SurfacesAreMadeFromTheirDescription)
{
    EXPECT_EQ(Color(8, 8, 0, 0)->samples, 1);
    RenderSurfaceMetal* many = Color(8, 8, 8, 0);
    EXPECT_EQ(many->samples, 4);
    EXPECT_EQ(many->texture->textureType(), MTLTextureType2DMultisample);
    EXPECT_EQ(many->texture->sampleCount(), 4);
    EXPECT_EQ(many->secondTexture->textureType(), MTLTextureType2D);
    EXPECT_EQ(many->secondTexture->sampleCount(), 1);
    EXPECT_EQ(Color(8, 8, 1, 0, kTexDimCUBE)->texture->textureType(), MTLTextureTypeCube);
    EXPECT_EQ(Color(256, 128, 1, kSurfaceCreateMipmap)->texture->mipmapLevelCount(), 9);
    EXPECT_EQ(Color(256, 128, 1, 0)->texture->mipmapLevelCount(), 1);
    EXPECT_EQ(Color(8, 8, 1, kSurfaceCreateSRGB)->texture->pixelFormat(), 81);
    RenderSurfaceMetal* stencil = Depth(8, 8, 1, 2);
    EXPECT_EQ(stencil->texture->pixelFormat(), 252);
    ASSERT_NE(stencil->secondTexture, nullptr);
    EXPECT_EQ(stencil->secondTexture->pixelFormat(), 253);
    EXPECT_EQ(Depth(8, 8, 1, 1)->secondTexture, nullptr);

    RenderSurfaceHandle handle = m_Surfaces.back();
    m_Device->DiscardContents(handle);
    EXPECT_EQ(handle.object->loadAction, kLoadActionDontCare);

    RenderSurfaceHandle backBuffer;
    backBuffer.object = m_Color;
    m_Device->DestroyRenderSurface(backBuffer);
    EXPECT_EQ(backBuffer.object, m_Color);

    RenderSurfaceMetal* resolved = Color(8, 8, 1, 0);
    RenderSurfaceHandle source = m_Surfaces[1];
    m_Device->ResolveColorSurface(source, m_Surfaces.back());
    EXPECT_EQ(resolved->texture, many->secondTexture);
}

TEST_F(MetalFrame, ADestroyedTargetIsNoLongerAnAttachment)
{
    RenderSurfaceMetal* color = Color(8, 8, 1, 0);
    Target(color, nullptr);
    m_Device->DestroyRenderSurface(m_Surfaces.back());
    m_Surfaces.pop_back();
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0).object, nullptr);
    const int changes = m_Device->GetFrameStats().GetDrawStats().renderTargetChanges;
    Target(Color(8, 8, 1, 0), nullptr);
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().renderTargetChanges, changes + 1);
}

TEST(MetalFormats, PixelFormatsOfRenderTexturesAndDepth)
{
    EXPECT_EQ(metal::PixelFormat(0, false), 80);
    EXPECT_EQ(metal::PixelFormat(0, true), 81);
    EXPECT_EQ(metal::PixelFormat(16, true), 11);
    EXPECT_EQ(metal::PixelFormat(9, true), 92);
    EXPECT_EQ(metal::PixelFormat(22, false), 0);
    EXPECT_EQ(metal::PixelFormat(-1, false), 0);
    EXPECT_EQ(metal::DepthPixelFormat(0), 0);
    EXPECT_EQ(metal::DepthPixelFormat(1), 252);
    EXPECT_EQ(metal::StencilPixelFormat(1), 0);
    EXPECT_EQ(metal::StencilPixelFormat(2), 253);
}
}
