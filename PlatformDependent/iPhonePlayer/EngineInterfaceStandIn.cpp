// Stand-in for the engine's side of the app shell's interface until that interface is built, so that the program
// runs the shell: the memory manager starts with the command line; graphics start through the shell's main-screen
// and graphics-ready callbacks; every frame clears the frame buffer the shell binds to one colour and presents it;
// clean-up prints the memory overview and shuts the memory manager down. No data is loaded and touches are
// dropped. Replace this file, do not extend it.
#include <GLES2/gl2.h>
#include <algorithm>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Misc/CaptureScreenshot.h"
#include "Runtime/Utilities/LogAssert.h"

KorvaProInterface gKorvaProInterface = { nullptr, nullptr };

namespace
{
const int kPauseStateRunning = 0;
const int kPauseStatePaused = 2;

int gPauseState = kPauseStateRunning;
int gRequestedWidth = 0;
int gRequestedHeight = 0;
}

extern "C" void KorvaRegisterProInterface(const KorvaProInterface* hooks)
{
    if (hooks != nullptr)
        gKorvaProInterface = *hooks;
}

extern "C" void KorvaParseCommandLine(int argc, char** argv)
{
    MemoryManager::StaticInitialize();
}

void InitializeScriptingBackend()
{
}

extern "C" void KorvaInitApplicationNoGraphics(const char* bundlePath)
{
}

extern "C" void KorvaInitApplicationGraphics()
{
    int width = 0, height = 0;
    KorvaInitMainScreenRenderingCallback(&width, &height);
    // The device renders in the main screen's context.
    KorvaMakeCurrentContextEAGL(KorvaGetMainScreenContextGLES());
    KorvaGfxInitedCallback();
    KorvaCoreMotionStart();
}

extern "C" void KorvaLoadApplication()
{
}

extern "C" void KorvaCleanup()
{
    FinishAllCaptureScreenshot();
    char overview[4096];
    GetMemoryManager().PrintShortMemoryStats(overview, sizeof(overview), 0);
    printf_console("%s", overview);
    GetMemoryManager().FrameMaintenance(true);
    MemoryManager::StaticDestroy();
}

extern "C" void KorvaInputProcess()
{
    if (gPauseState != kPauseStateRunning)
        return;
    KorvaUpdateGyroData();
}

extern "C" void KorvaPlayerLoop()
{
    glClearColor(0.19f, 0.55f, 0.71f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    KorvaPresentContextCallback(nullptr);
}

extern "C" void KorvaSetPlayerFocus(int focused)
{
}

extern "C" void KorvaPause(int paused)
{
    gPauseState = paused != 0 ? kPauseStatePaused : kPauseStateRunning;
}

extern "C" int KorvaIsPaused()
{
    return gPauseState == kPauseStatePaused ? 1 : 0;
}

extern "C" void KorvaWillPause()
{
}

extern "C" void KorvaWillResume()
{
}

extern "C" void KorvaOnApplicationWillResignActive()
{
    if (gKorvaProInterface.stopMovieIfPlaying != nullptr)
        gKorvaProInterface.stopMovieIfPlaying();
}

extern "C" void KorvaSetLogEntryHandler(LogEntryHandler handler)
{
    SetLogEntryHandler(handler);
}

extern "C" void KorvaRequestRenderingResolution(int width, int height)
{
    printf_console("Requesting Resolution: %ux%u\n", static_cast<unsigned>(width), static_cast<unsigned>(height));
    gRequestedWidth = width;
    gRequestedHeight = height;
}

extern "C" void KorvaGetRenderingResolution(int* width, int* height)
{
    if (width != nullptr)
        *width = gRequestedWidth;
    if (height != nullptr)
        *height = gRequestedHeight;
}

extern "C" int KorvaReportResizeView(unsigned width, unsigned height, int orientation)
{
    // Portrait until the screen manager exists.
    return orientation != 0 ? orientation : 1;
}

extern "C" void KorvaUpdateDisplayList()
{
}

extern "C" void KorvaSendLocalNotification(void* notification)
{
}

extern "C" void KorvaSendRemoteNotification(void* userInfo)
{
}

extern "C" void KorvaSendDeviceToken(void* deviceToken)
{
}

extern "C" void KorvaSendRemoteNotificationError(void* error)
{
}

extern "C" void KorvaSendTouchesBegin(void* touches, void* event)
{
}

extern "C" void KorvaSendTouchesMoved(void* touches, void* event)
{
}

extern "C" void KorvaSendTouchesEnded(void* touches, void* event)
{
}

extern "C" void KorvaSendTouchesCancelled(void* touches, void* event)
{
}

extern "C" int KorvaIsRenderingAPISupported(int api)
{
    return 1;
}

extern "C" void* KorvaGetDataContextGLES()
{
    return KorvaGetDataContextEAGL();
}

extern "C" int KorvaGetTargetFPS()
{
    return 60;
}

extern "C" int KorvaGetAppBackgroundBehavior()
{
    return 0;
}

extern "C" int KorvaDisableDepthAndStencilBuffers()
{
    return 0;
}

extern "C" int KorvaGetDesiredMSAASampleCount(int defaultSampleCount)
{
    return std::min(std::max(defaultSampleCount, 0), 4);
}

extern "C" int KorvaGetSRGBRequested()
{
    return 0;
}
