#pragma once

#include <memory>

#include "Classes/Korva/KorvaInterface.h"

class CAEAGLLayer;
class EAGLContext;

// The display surface record: the layer a display draws into, the buffers the shell makes for it and the
// engine's surface handles that name them. Fields in this order; handles and platform objects are
// pointer-sized.
struct KorvaDisplaySurfaceBase
{
    KorvaRenderBuffer engineColorBuffer = nullptr;
    KorvaRenderBuffer engineDepthBuffer = nullptr;
    KorvaRenderBuffer systemColorBuffer = nullptr;
    KorvaRenderBuffer systemDepthBuffer = nullptr;
    void* textureCache = nullptr;
    void* textureCacheTexture = nullptr;
    void* textureCachePixelBuffer = nullptr;
    unsigned targetWidth = 0;
    unsigned targetHeight = 0;
    unsigned systemWidth = 0;
    unsigned systemHeight = 0;
    int msaaSampleCount = 0;
    int useTextureCache = 0;
    int srgb = 0;
    int disableDepthAndStencil = 0;
    int allowScreenshot = 0;
    int api = 0;

    virtual ~KorvaDisplaySurfaceBase() = default;
};

struct KorvaDisplaySurfaceGLES : KorvaDisplaySurfaceBase
{
    CAEAGLLayer* layer = nullptr;
    std::shared_ptr<EAGLContext> context;
    unsigned systemFramebuffer = 0;
    unsigned systemColorRenderbuffer = 0;
    unsigned targetFramebuffer = 0;
    unsigned targetColorTexture = 0;
    unsigned msaaFramebuffer = 0;
    unsigned msaaColorRenderbuffer = 0;
    unsigned depthRenderbuffer = 0;
    unsigned colorFormat = 0;
    unsigned depthFormat = 0;
};

// What the engine wants of a rebuilt surface.
struct RenderingSurfaceParams
{
    int msaaSampleCount = 0;
    int renderWidth = 0;
    int renderHeight = 0;
    int srgb = 0;
    int disableDepthAndStencil = 0;
    int useTextureCache = 0;
};

// Capability flags, set by InitRenderingGLES (the multisampling flag also serves Metal).
extern "C" {
extern bool _supportsDiscard;
extern bool _supportsMSAA;
extern bool _supportsPackedStencil;
}

// Makes a context current for a scope and puts the previous one back.
class EAGLContextSetCurrentAutoRestore
{
public:
    explicit EAGLContextSetCurrentAutoRestore(EAGLContext* context);
    ~EAGLContextSetCurrentAutoRestore();
    EAGLContextSetCurrentAutoRestore(const EAGLContextSetCurrentAutoRestore&) = delete;
    EAGLContextSetCurrentAutoRestore& operator=(const EAGLContextSetCurrentAutoRestore&) = delete;

private:
    EAGLContext* m_Old;
    EAGLContext* m_New;
};

void InitRenderingGLES();
void InitRenderingMTL();

void CreateSystemRenderingSurfaceGLES(KorvaDisplaySurfaceGLES* surface);
void DestroySystemRenderingSurfaceGLES(KorvaDisplaySurfaceGLES* surface);
void CreateRenderingSurfaceGLES(KorvaDisplaySurfaceGLES* surface);
void DestroyRenderingSurfaceGLES(KorvaDisplaySurfaceGLES* surface);
void CreateSharedDepthbufferGLES(KorvaDisplaySurfaceGLES* surface);
void DestroySharedDepthbufferGLES(KorvaDisplaySurfaceGLES* surface);
void CreateKorvaRenderBuffersGLES(KorvaDisplaySurfaceGLES* surface);
void DestroyKorvaRenderBuffersGLES(KorvaDisplaySurfaceGLES* surface);
// Resolve, screenshot, plug-in notice, copy to the presented buffer, discards.
void PreparePresentGLES(KorvaDisplaySurfaceGLES* surface);
void PresentGLES(KorvaDisplaySurfaceGLES* surface);
void PrepareRenderingGLES(KorvaDisplaySurfaceGLES* surface);
void TeardownRenderingGLES(KorvaDisplaySurfaceGLES* surface);
// Makes the main display's engine surfaces the engine's default frame buffer.
void PrepareFrameRenderingGLES();
void TeardownFrameRenderingGLES();

// Prints "OpenGLES error 0x%04X in %s:%i\n" when OpenGL ES reports an error; never acts on it.
void CheckGLESError(const char* file, int line);

bool AllocateRenderBufferStorageFromEAGLLayer(void* context, void* layer);
void DeallocateRenderBufferStorageFromEAGLLayer(void* context);

// A new context: with a parent, of the parent's interface and in its share group; otherwise of the given one.
std::shared_ptr<EAGLContext> KorvaCreateContextEAGL(EAGLContext* parent, int api);
