#pragma once

#include <memory>

class CAEAGLLayer;
class EAGLContext;

// The display surface record. Until the surfaces are built in full, a display has only its OpenGL ES system
// buffers: a colour render buffer over the layer's drawable and a depth-stencil buffer, in one frame buffer that
// the engine draws into directly.
struct KorvaDisplaySurfaceBase
{
    void* engineColorBuffer = nullptr;
    void* engineDepthBuffer = nullptr;
    void* systemColorBuffer = nullptr;
    void* systemDepthBuffer = nullptr;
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
    unsigned depthRenderbuffer = 0;
    unsigned colorFormat = 0;
    unsigned depthFormat = 0;

    ~KorvaDisplaySurfaceGLES() override;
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
void CreateSharedDepthbufferGLES(KorvaDisplaySurfaceGLES* surface);
void DestroySharedDepthbufferGLES(KorvaDisplaySurfaceGLES* surface);
// Binds the main display's system frame buffer, in its context, as the frame buffer the engine draws into.
void PrepareFrameRenderingGLES();
void TeardownFrameRenderingGLES();
void PresentGLES(KorvaDisplaySurfaceGLES* surface);
void CheckGLESError(const char* file, int line);

// A new context: with a parent, of the parent's interface and in its share group; otherwise of the given one.
std::shared_ptr<EAGLContext> KorvaCreateContextEAGL(EAGLContext* parent, int api);
