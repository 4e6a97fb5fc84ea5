#pragma once

#include <memory>

#include "Classes/Korva/KorvaInterface.h"

class CAEAGLLayer;
class CAMetalDrawable;
class CAMetalLayer;
class EAGLContext;
class MTLCommandQueue;
class MTLDevice;
class MTLTexture;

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

// The device is the shell's (kept by the application delegate); textures and the queue are held here.
struct KorvaDisplaySurfaceMTL : KorvaDisplaySurfaceBase
{
    CAMetalLayer* layer = nullptr;
    MTLDevice* device = nullptr;
    std::shared_ptr<MTLCommandQueue> commandQueue;
    std::shared_ptr<CAMetalDrawable> drawable;
    std::shared_ptr<MTLTexture> drawableTexture;
    std::shared_ptr<MTLTexture> targetColorRT;
    std::shared_ptr<MTLTexture> targetAAColorRT;
    std::shared_ptr<MTLTexture> depthTexture;
    std::shared_ptr<MTLTexture> stencilTexture;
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

void CreateSystemRenderingSurfaceMTL(KorvaDisplaySurfaceMTL* surface);
void DestroySystemRenderingSurfaceMTL(KorvaDisplaySurfaceMTL* surface);
void CreateRenderingSurfaceMTL(KorvaDisplaySurfaceMTL* surface);
void DestroyRenderingSurfaceMTL(KorvaDisplaySurfaceMTL* surface);
void CreateSharedDepthbufferMTL(KorvaDisplaySurfaceMTL* surface);
void DestroySharedDepthbufferMTL(KorvaDisplaySurfaceMTL* surface);
void CreateKorvaRenderBuffersMTL(KorvaDisplaySurfaceMTL* surface);
void DestroyKorvaRenderBuffersMTL(KorvaDisplaySurfaceMTL* surface);
// Takes the frame's drawable; without one the display renders nowhere this frame.
void PrepareRenderingMTL(KorvaDisplaySurfaceMTL* surface);
void TeardownRenderingMTL(KorvaDisplaySurfaceMTL* surface);
// Starts the engine's Metal frame on the main display with the next frame number.
void PrepareFrameRenderingMTL();
// Commits the frame's command buffer; its completion reports the frame number back to the engine.
void TeardownFrameRenderingMTL();
// Screenshot, copy of a separate target into the drawable, plug-in notice.
void PreparePresentMTL(KorvaDisplaySurfaceMTL* surface);
void PresentMTL(KorvaDisplaySurfaceMTL* surface);
// The number of the last frame begun.
int KorvaMetalFrameNumber();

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
