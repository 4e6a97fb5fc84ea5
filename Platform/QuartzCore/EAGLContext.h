#pragma once

#include <memory>
#include <vector>

#include "Platform/Foundation/NSObject.h"

class CAEAGLLayer;

enum EAGLRenderingAPI
{
    kEAGLRenderingAPIOpenGLES1 = 1,
    kEAGLRenderingAPIOpenGLES2 = 2,
    kEAGLRenderingAPIOpenGLES3 = 3
};

// Contexts of one group share their objects (textures, buffers, render buffers).
class EAGLSharegroup : public NSObject
{
public:
    EAGLSharegroup() = default;

    // A live context of the group to share with; null once every context of the group is gone.
    void* shareContext() const { return m_Members.empty() ? nullptr : m_Members.front(); }
    void addMember(void* context) { m_Members.push_back(context); }
    void removeMember(void* context);

private:
    std::vector<void*> m_Members;
};

// An OpenGL ES context over EGL. Every context of the process uses the host's one display and config (RGBA8,
// depth 24, stencil 8), so any of them can be made current with the host's surface.
class EAGLContext : public NSObject
{
public:
    ~EAGLContext() override;

    // Null when a context of that interface cannot be made (only 2 and 3 are offered).
    static std::shared_ptr<EAGLContext> initWithAPI(EAGLRenderingAPI api);
    static std::shared_ptr<EAGLContext> initWithAPI(EAGLRenderingAPI api, std::shared_ptr<EAGLSharegroup> sharegroup);

    // Per thread. Null makes no context current. False when EGL refuses.
    static bool setCurrentContext(EAGLContext* context);
    static EAGLContext* currentContext();

    EAGLRenderingAPI API() const { return m_API; }
    const std::shared_ptr<EAGLSharegroup>& sharegroup() const { return m_Sharegroup; }

    // Gives the bound render buffer the layer's drawable as storage (RGBA8, the layer's pixel size); a null
    // layer takes the drawable away from the bound render buffer. This context must be current.
    bool renderbufferStorage(unsigned target, CAEAGLLayer* drawable);
    // Shows the drawable held by the bound render buffer. This context must be current.
    bool presentRenderbuffer(unsigned target);
    // The same for a caller that has just bound `renderbuffer` itself: the binding is not asked of the driver.
    bool presentBoundRenderbuffer(unsigned target, unsigned renderbuffer);

    void* eglContext() const { return m_Context; }

private:
    EAGLContext(EAGLRenderingAPI api, std::shared_ptr<EAGLSharegroup> sharegroup, void* context);

    EAGLRenderingAPI m_API;
    std::shared_ptr<EAGLSharegroup> m_Sharegroup;
    void* m_Context;
};
