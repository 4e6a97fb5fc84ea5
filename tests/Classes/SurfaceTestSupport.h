#pragma once

#include <GLES3/gl3.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "Classes/Korva/DisplayManager.h"
#include "Classes/Korva/KorvaRenderingSurfaces.h"
#include "Classes/UI/KorvaView.h"
#include "Platform/QuartzCore/EAGLContext.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "ShellTestSupport.h"

// A main-screen display over a real context: the data context of the chosen interface, a rendering view of
// 8 × 6 points at scale 2 (16 × 12 pixels), the capability flags of that interface.
class SurfaceTest : public ShellTest
{
protected:
    void SetUpDisplay(int api)
    {
        gSelectedRenderingAPI = api;
        gDataContextEAGL = EAGLContext::initWithAPI(static_cast<EAGLRenderingAPI>(api));
        ASSERT_NE(gDataContextEAGL, nullptr);
        KorvaRenderingView::InitializeForAPI(api);
        m_Window = std::make_shared<UIWindow>(CGRectMake(0, 0, 8, 6));
        m_View = std::make_shared<KorvaRenderingView>(CGRectMake(0, 0, 8, 6));
        m_View->setContentScaleFactor(2);
        m_Display = std::make_shared<DisplayConnection>(UIScreen::mainScreen());
        m_Display->createWithWindow(m_Window, m_View);
        m_Display->initRendering();
        // The engine renders in the display's context.
        EAGLContext::setCurrentContext(Surface()->context.get());
        InitRenderingGLES();
    }
    void TearDown() override
    {
        m_Display.reset();
        ShellTest::TearDown();
        _supportsDiscard = _supportsMSAA = _supportsPackedStencil = false;
        gles::ClearFBOMap();
    }

    KorvaDisplaySurfaceGLES* Surface() const { return m_Display->surfaceGLES(); }

    static RenderingSurfaceParams Params(int samples, int width, int height, int disableDepth = 0)
    {
        RenderingSurfaceParams params;
        params.msaaSampleCount = samples;
        params.renderWidth = width;
        params.renderHeight = height;
        params.disableDepthAndStencil = disableDepth;
        return params;
    }

    // Clears the frame buffer the engine draws into, as the engine's frame does.
    void DrawEngineFrame(float r, float g, float b)
    {
        KorvaSetAsDefaultFBO(Surface()->engineColorBuffer, Surface()->engineDepthBuffer);
        gles::SetActiveFBO(gles::g_DefaultFBO);
        gles::PrepareDrawIntoActiveFBO();
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }

    // One pixel of the presented buffer, RGBA.
    std::array<int, 4> SystemPixel(int x, int y)
    {
        GLint previous = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_FRAMEBUFFER, Surface()->systemFramebuffer);
        unsigned char pixel[4] = { 0, 0, 0, 0 };
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        return { pixel[0], pixel[1], pixel[2], pixel[3] };
    }

    // The frame buffer the engine has for a colour and depth pair.
    static unsigned EngineFramebuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth)
    {
        GfxRenderTargetSetup setup;
        gles::FillFBOAttachments(&setup, color, depth);
        return gles::GetFBOFromAttachments(setup);
    }

    static GLenum Status(unsigned framebuffer)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }

    std::shared_ptr<UIWindow> m_Window;
    std::shared_ptr<KorvaRenderingView> m_View;
    std::shared_ptr<DisplayConnection> m_Display;
};
