/*
 * Connects the graphics device to the shell's GLES contexts by forwarding calls and remembering
 * two context pointers. Create fills both; Acquire and Release then make the kept context current
 * or leave none current, and Present sends freshly gathered frame statistics.
 */
#include "PlatformDependent/iPhonePlayer/ContextGLES.h"

#include "Classes/Korva/KorvaShellInterface.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Input/TimeManager.h"

namespace
{
void* gDataContext = nullptr;
// Release leaves this set, so the next Acquire returns to the same context.
void* gCurrentContext = nullptr;
}

namespace ContextGLES
{
bool Create(int api)
{
    gDataContext = KorvaGetDataContextEAGL();

    int width = 0, height = 0;
    // Comes before the main-screen context is requested, because this call sets up main-screen
    // rendering. It also supplies the size for the window rectangle below.
    KorvaInitMainScreenRenderingCallback(&width, &height);

    gCurrentContext = KorvaGetMainScreenContextGLES();
    if (gCurrentContext == nullptr)
        gCurrentContext = KorvaGetContextEAGL();
    KorvaMakeCurrentContextEAGL(gCurrentContext);

    if (RenderManager* renderManager = GetRenderManagerPtr())
        renderManager->SetWindowRect(Rectf(0.0F, 0.0F, (float)width, (float)height));
    return gDataContext != nullptr;
}

bool IsValid()
{
    return true;
}

// The shell owns the contexts, so nothing is released and the kept pointers stay as they are.
void Destroy()
{
}

bool HandleInvalidState(bool* needRecreate)
{
    if (needRecreate != nullptr)
        *needRecreate = false;
    return true;
}

bool Acquire()
{
    if (gCurrentContext == nullptr)
        gCurrentContext = KorvaGetContextEAGL();
    KorvaMakeCurrentContextEAGL(gCurrentContext);
    return true;
}

void Release()
{
    KorvaMakeCurrentContextEAGL(nullptr);
}

PresentStatistics CurrentPresentStatistics()
{
    PresentStatistics statistics = {};
    if (const TimeManager* time = GetTimeManagerPtr())
    {
        statistics.frameCount = time->GetFrameCount();
        statistics.renderFrameCount = time->GetRenderFrameCount();
        statistics.deltaTime = time->GetDeltaTime();
        statistics.realtime = time->GetRealtime();
    }
    return statistics;
}

void Present()
{
    PresentStatistics statistics = CurrentPresentStatistics();
    // The statistics live on this stack frame, so the pointer is valid only during the call.
    KorvaPresentContextCallback(&statistics);
}

void* GetDataContext()
{
    return gDataContext;
}
}
