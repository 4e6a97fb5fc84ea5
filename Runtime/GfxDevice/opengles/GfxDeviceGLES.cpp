#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

#include <GLES2/gl2.h>

#include "PlatformDependent/iPhonePlayer/ContextGLES.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Shaders/GraphicsCaps.h"

GfxDeviceGLES::GfxDeviceGLES(GfxDeviceRenderer renderer)
{
    m_Renderer = renderer;
    m_IsThreadable = true;
    m_UsesOpenGLTexCoords = true;
    m_UsesHalfTexelOffset = false;
    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;
    gles::InitBackbuffer(&color, &depth);
    SetBackBufferColorSurface(color);
    SetBackBufferDepthSurface(depth);
    InvalidateState();
}

// Exact-size buffers re-specified per chunk: OpenGL ES draws without a base vertex, so every chunk starts at 0.
DynamicVBO* GfxDeviceGLES::CreateDynamicVBO()
{
    return KORVA_NEW(GenericDynamicVBO, kMemGfxDevice)(*this, kGfxBufferModeDynamic, 0, 0);
}

GfxDeviceGLES::~GfxDeviceGLES()
{
    CleanupSharedBuffers();
    gles::ClearFBOMap();
    m_VertexDeclCache.Clear();
}

void GfxDeviceGLES::BeginFrame()
{
    m_InsideFrame = true;
    // The back buffer is the shell's frame buffer (made default with SetAsDefaultFBO): without a surface, frame
    // buffer 0 is unusable.
    gles::SetActiveFBO(gles::g_DefaultFBO);
    gles::PrepareDrawIntoActiveFBO();
}

void GfxDeviceGLES::Clear(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil)
{
    GLbitfield mask = 0;
    if ((clearFlags & kGfxClearColor) != 0)
    {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(color[0], color[1], color[2], color[3]);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if ((clearFlags & kGfxClearDepth) != 0)
    {
        glDepthMask(GL_TRUE);
        glClearDepthf(depth);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if ((clearFlags & kGfxClearStencil) != 0)
    {
        glStencilMask(0xFF);
        glClearStencil((GLint)stencil);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (mask != 0)
        glClear(mask);
}

void GfxDeviceGLES::SetViewport(const RectInt& rect)
{
    m_Viewport = rect;
    glViewport(rect.x, rect.y, rect.width, rect.height);
}

void GfxDeviceGLES::SetScissorRect(const RectInt& rect)
{
    m_Scissor = rect;
    m_ScissorEnabled = true;
    glScissor(rect.x, rect.y, rect.width, rect.height);
    glEnable(GL_SCISSOR_TEST);
}

void GfxDeviceGLES::DisableScissor()
{
    m_ScissorEnabled = false;
    glDisable(GL_SCISSOR_TEST);
}

void GfxDeviceGLES::EndFrame()
{
    m_InsideFrame = false;
}

void GfxDeviceGLES::PresentFrame()
{
    ContextGLES::Present();
}

bool GfxDeviceGLES::IsValidState()
{
    return ContextGLES::IsValid();
}

bool GfxDeviceGLES::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32)
{
    if (width <= 0 || height <= 0 || rgba32 == nullptr)
        return false;
    while (glGetError() != GL_NO_ERROR)
    {
    }
    GLint previousPack = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousPack);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba32);
    const bool read = glGetError() == GL_NO_ERROR;
    glPixelStorei(GL_PACK_ALIGNMENT, previousPack);
    return read;
}

void GfxDeviceGLES::FinishRendering()
{
    glFinish();
}

namespace
{
template<class Device>
GfxDevice* CreateGLESDevice(int api)
{
    if (!ContextGLES::Create(api))
        return nullptr;
    gles::InitApi(api == 2 ? kGfxRendererOpenGLES20 : kGfxRendererOpenGLES30, gGraphicsCaps);
    if (api == 2)
        gGraphicsCaps.InitGLES20();
    else
        gGraphicsCaps.InitGLES30();
    return KORVA_NEW(Device, kMemGfxDevice)();
}
}

GfxDevice* CreateGLES20GfxDevice()
{
    return CreateGLESDevice<GfxDeviceGLES20>(2);
}

GfxDevice* CreateGLES30GfxDevice()
{
    return CreateGLESDevice<GfxDeviceGLES30>(3);
}
