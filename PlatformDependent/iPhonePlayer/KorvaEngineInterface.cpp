// The engine's side of the app shell's interface. Every function runs on the main thread.
#include <GLES2/gl2.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "PlatformDependent/iPhonePlayer/ContextGLES.h"
#include "PlatformDependent/iPhonePlayer/KorvaEngineInterface.h"
#include "PlatformDependent/iPhonePlayer/ScreenManagerIPhone.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "PlatformDependent/iPhonePlayer/iPhoneMisc.h"
#include "PlatformDependent/iPhonePlayer/iPhoneNotifications.h"
#include "PlatformDependent/iPhonePlayer/iPhonePlatformEvents.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITouch.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Platform/Metal/Metal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "PlatformDependent/iPhonePlayer/SystemBlitGLES.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/CaptureScreenshot.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/PlayerPrefs.h"

// Written before main by the shell's class-load hook: a plain global, no construction.
KorvaProInterface gKorvaProInterface = { nullptr, nullptr };
// Latest values reported by the shell, zeroed until the first report. KorvaSetLastLocation and
// KorvaSetLastHeading overwrite them field by field without a lock, which relies on the
// main-thread rule above.
KorvaLastLocation gLastLocation = {};
KorvaLastHeading gLastHeading = {};

namespace
{
// The start-up failures end the process without clean-up.
[[noreturn]] void FailStartup(const char* message)
{
    // std::exit still runs static destructors and exit handlers; what is skipped is PlayerCleanup
    // and RuntimeCleanup.
    printf_console("   %s\n", message);
    std::fflush(stdout);
    std::exit(1);
}

PlayerSettings* Settings()
{
    return GetPlayerSettingsPtr();
}

// Shared by KorvaCleanup and by the quit path in KorvaPlayerLoop. The player goes first, while the
// runtime it was built on is still up.
void CleanupPlayerAndRuntime()
{
    // The engine's clean-up waits for screenshots still being written.
    PlayerCleanup(true);
    RuntimeCleanup();
}
}

extern "C" void KorvaRegisterProInterface(const KorvaProInterface* hooks)
{
    if (hooks == nullptr)
        return;
    // The two pointers are copied, so the caller's struct need not outlive this call. A second
    // registration replaces both, even with null; a null struct leaves the earlier hooks in place.
    gKorvaProInterface.playMovie = hooks->playMovie;
    gKorvaProInterface.stopMovieIfPlaying = hooks->stopMovieIfPlaying;
}

// Start-up and shutdown.

extern "C" void KorvaParseCommandLine(int argc, char** argv)
{
    // The screen manager is installed before the runtime starts. KorvaInitApplicationNoGraphics
    // later fetches it to apply the orientation settings.
    InstallScreenManagerIPhone();
    RuntimeInitialize();
    SetupArgv(argc, (const char**)argv);
}

extern "C" void KorvaInitApplicationNoGraphics(const char* bundlePath)
{
    // A null path becomes an empty string, because the string cannot be built from null. For a
    // bundle "Game.app" the data path is "Game.app/Data" and the managed path
    // "Game.app/Data/Managed".
    const KorvaStr bundle(bundlePath != nullptr ? bundlePath : "");
    const KorvaStr dataPath = AppendPathName(bundle, "Data");
    const KorvaStr managedPath = AppendPathName(dataPath, "Managed");

    // Scripting comes up before the engine, and either failure ends the process, so the code below
    // can count on both.
    if (!InitializeBrannocFromMain(managedPath.c_str(), managedPath.c_str()))
        FailStartup("Brannoc intialization failed");

    if (!PlayerInitEngineNoGraphics(dataPath, bundle))
        FailStartup("engine intialization failed");

    PlayerSettings* settings = Settings();
    ScreenManager* screen = GetScreenManagerPtr();
    // Missing settings or a missing screen manager are not a start-up failure: the function
    // returns and no orientation is requested.
    if (settings == nullptr || screen == nullptr)
        return;
    // The allowed orientations are set before the request below, so that an auto-rotation request
    // already has its set of choices. Note the order of the last two arguments: landscape right,
    // then landscape left.
    screen->EnableOrientationsFromPlayerSettings(
        settings->allowedAutorotateToPortrait, settings->allowedAutorotateToPortraitUpsideDown,
        settings->allowedAutorotateToLandscapeRight, settings->allowedAutorotateToLandscapeLeft);
    // The stored value 4 selects auto-rotation; other values are passed on as one concrete
    // orientation.
    if (settings->defaultScreenOrientation == 4)
        screen->RequestOrientation(kAutoRotation);
    else
        screen->RequestConcreteOrientationFromPlayerSettings(settings->defaultScreenOrientation);
}

extern "C" void KorvaInitApplicationGraphics()
{
    // The order matters: the device must exist before the shell is told about it, and the shell is
    // told before the engine sets up its own graphics. Motion and input start last, once nothing
    // here can fail any more.
    if (!InitializeGfxDevice())
        FailStartup("gfx device intialization failed");
    KorvaGfxInitedCallback();
    if (!PlayerInitEngineGraphics(false))
        FailStartup("gfx intialization failed");
    KorvaCoreMotionStart();
    InputInit();
}

extern "C" void KorvaLoadApplication()
{
    PlayerLoadFirstLevel();
    // Frame statistics begin after the first level has loaded, so the load itself falls outside
    // them.
    GetGfxDevice().BeginFrameStats();
}

extern "C" void KorvaCleanup()
{
    CleanupPlayerAndRuntime();
}

// Frame.

extern "C" void KorvaInputProcess()
{
    // Any state other than kPlayerRunning skips input. Otherwise the gyro data is refreshed first,
    // so that InputProcess works with this frame's values.
    if (GetPlayerPause() != kPlayerRunning)
        return;
    KorvaUpdateGyroData();
    InputProcess();
}

extern "C" void KorvaPlayerLoop()
{
    PlayerLoop(false, true, nullptr);
    InputManager* input = GetInputManagerPtr();
    // Quitting is tested after the loop, so the frame in which it was requested still runs to its
    // end. The process then exits here with code 0, and control does not go back to the shell.
    if (input != nullptr && input->ShouldQuit())
    {
        CleanupPlayerAndRuntime();
        std::fflush(stdout);
        std::exit(0);
    }
}

extern "C" void KorvaFinishRendering()
{
    // Does nothing before a device exists, so the shell may call it at any stage of start-up.
    if (IsGfxDevice())
        GetGfxDevice().FinishRendering();
}

extern "C" int KorvaIsCaptureScreenshotRequested()
{
    // Lets the shell ask first and call KorvaCaptureScreenshot only when a screenshot is queued.
    return IsScreenshotQueued() ? 1 : 0;
}

extern "C" void KorvaCaptureScreenshot()
{
    UpdateCaptureScreenshot();
}

// Pause, focus and activation.

extern "C" void KorvaSetPlayerFocus(int focused)
{
    SetPlayerFocus(focused != 0);
}

extern "C" void KorvaPause(int paused)
{
    SetPlayerPause(paused != 0 ? kPlayerPaused : kPlayerRunning);
    // Preferences are written on pause and on resume alike. The write at pause matters most, since
    // iOS can end a suspended app without further notice.
    PlayerPrefs::Sync();
}

extern "C" int KorvaIsPaused()
{
    return GetPlayerPause() == kPlayerPaused ? 1 : 0;
}

namespace
{
// Only tells the scripts; the player's own pause state changes in KorvaPause. If the shell sends
// KorvaWillPause first, preferences that scripts set in their handlers are covered by the sync in
// KorvaPause.
void SendApplicationPause(bool paused)
{
    MessageData data;
    data.SetBool(paused);
    SendMessageToEveryone(kPlayerPause, data);
}
}

extern "C" void KorvaWillPause()
{
    SendApplicationPause(true);
}

extern "C" void KorvaWillResume()
{
    SendApplicationPause(false);
}

extern "C" void KorvaOnApplicationWillResignActive()
{
    // The hook is optional and stays null until KorvaRegisterProInterface supplies one.
    if (gKorvaProInterface.stopMovieIfPlaying != nullptr)
        gKorvaProInterface.stopMovieIfPlaying();
}

// Render surfaces and frame buffers.

extern "C" KorvaRenderBuffer KorvaCreateExternalSurfaceGLES(KorvaRenderBuffer surface, int isColor, unsigned texture,
                                                            unsigned renderbuffer, unsigned format,
                                                            const RenderSurfaceDesc* desc)
{
    // Without a description there is nothing to build, so the caller gets back the record it
    // passed, which may be null.
    if (desc == nullptr)
        return surface;
    // The shell must keep the returned record rather than assume its own pointer is still the one
    // to use; on a first call it has none to pass.
    return gles::CreateUpdateRenderSurface(surface, isColor != 0, kTexDim2D, gles::TextureIDFromSurface(surface, texture),
                                           renderbuffer, format, 0, *desc);
}

namespace
{
// The record keeps both textures; its texture id is registered for the first.
KorvaRenderBuffer ExternalSurfaceMTL(KorvaRenderBuffer surface, bool isColor, void* texture, void* secondTexture,
                                     const RenderSurfaceDesc* desc)
{
    // Same rule as the OpenGL ES version: no description, no change.
    if (desc == nullptr)
        return surface;
    MTLTexture* native = static_cast<MTLTexture*>(texture);
    const TextureID id = metal::TextureIDFromSurface(surface, native);
    RenderSurfaceBase* record = metal::CreateUpdateRenderSurface(surface, isColor, kTexDim2D, id, 0, *desc);
    // The meaning of the second texture depends on the caller: a resolve texture for colour, a
    // stencil texture for depth, or null from KorvaCreateExternalSurfaceMTL, which has just one.
    metal::SetSurfaceTextures(record, native, static_cast<MTLTexture*>(secondTexture));
    return record;
}
}

extern "C" KorvaRenderBuffer KorvaCreateExternalSurfaceMTL(KorvaRenderBuffer surface, int isColor, void* texture,
                                                           const RenderSurfaceDesc* desc)
{
    return ExternalSurfaceMTL(surface, isColor != 0, texture, nullptr, desc);
}

extern "C" KorvaRenderBuffer KorvaCreateExternalColorSurfaceMTL(KorvaRenderBuffer surface, void* texture,
                                                                void* resolveTexture, const RenderSurfaceDesc* desc)
{
    return ExternalSurfaceMTL(surface, true, texture, resolveTexture, desc);
}

// Passes false for the colour flag, so the shared helper builds a depth record with the stencil
// texture in second place.
extern "C" KorvaRenderBuffer KorvaCreateExternalDepthSurfaceMTL(KorvaRenderBuffer surface, void* depthTexture,
                                                                void* stencilTexture, const RenderSurfaceDesc* desc)
{
    return ExternalSurfaceMTL(surface, false, depthTexture, stencilTexture, desc);
}

extern "C" KorvaRenderBuffer KorvaCreateDummySurface(int api, KorvaRenderBuffer surface, int isColor,
                                                     const RenderSurfaceDesc* desc)
{
    // Unlike the external surface functions, this one accepts a null description and falls back to
    // these defaults.
    const RenderSurfaceDesc none = { 0, 0, 1, 0 };
    const RenderSurfaceDesc& description = desc != nullptr ? *desc : none;
    const bool gles = api == apiOpenGLES2 || api == apiOpenGLES3;
    // A null record means a new one is created by the chosen API. With an API that is neither
    // OpenGL ES nor Metal the result is null, so the caller must be ready for that.
    if (surface == nullptr)
    {
        if (gles)
            return gles::CreateDummySurface(isColor != 0, description);
        if (api == apiMetal)
            return metal::CreateDummySurface(isColor != 0, description);
        return nullptr;
    }
    // Refilled in place: the shell keeps the record.
    if (gles)
        return gles::CreateUpdateRenderSurface(surface, isColor != 0, kTexDim2D, 0, 0, 0, kSurfaceCreateDummy,
                                               description);
    *surface = RenderSurfaceBase();
    // The assignment above clears the base fields of the old record, so those that describe the
    // dummy are set again here. Samples is fixed at 1 and is not taken from the description.
    surface->width = description.width;
    surface->height = description.height;
    surface->backBuffer = description.backBuffer != 0;
    surface->samples = 1;
    surface->colorSurface = isColor != 0;
    surface->flags = kSurfaceCreateDummy;
    return surface;
}

extern "C" void KorvaDestroyExternalSurface(int api, KorvaRenderBuffer surface)
{
    // The API must be the one the record was created with, because each back end frees its own
    // type. An API outside these three values frees nothing.
    if (api == apiOpenGLES2 || api == apiOpenGLES3)
        gles::DeallocRenderSurface(surface);
    else if (api == apiMetal)
        metal::DeallocRenderSurface(surface);
}

extern "C" void KorvaDisableRenderBuffers(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    // Blocks until the OpenGL ES commands issued so far are complete, so that none of them is
    // still using the buffers when the shell takes them away.
    glFinish();
    // No camera renders into the shell's buffers until cameras exist.
}

extern "C" void KorvaRegisterFBO(KorvaRenderBuffer color, KorvaRenderBuffer depth, unsigned framebuffer)
{
    gles::RegisterFBOForAttachments(color, depth, framebuffer);
}

extern "C" void KorvaSetAsDefaultFBO(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    gles::SetAsDefaultFBO(color, depth);
}

extern "C" void KorvaSetFBO(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    // The setup is filled from the two records first, then made active as a whole.
    GfxRenderTargetSetup setup;
    gles::FillFBOAttachments(&setup, color, depth);
    gles::SetActiveFBO(setup);
}

extern "C" void KorvaSetAsDefaultFBOMetal(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    metal::SetAsDefaultFBO(color, depth);
}

extern "C" void KorvaSetFBOMetal(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    FramebufferAttachmentsMetal attachments;
    // Cleared first, so the attachment slots not set below are zero.
    std::memset(&attachments, 0, sizeof(attachments));
    // The casts are unchecked: both records must come from the Metal functions above. Just slot 0
    // is used, which is why the count is 1.
    attachments.color[0] = static_cast<RenderSurfaceMetal*>(color);
    attachments.colorCount = 1;
    attachments.depth = static_cast<RenderSurfaceMetal*>(depth);
    metal::SetRenderTarget(attachments);
}

extern "C" void KorvaStartMetalFrame(KorvaRenderBuffer color, KorvaRenderBuffer depth, int frameNumber)
{
    metal::StartFrame(color, depth, frameNumber);
}

extern "C" void* KorvaPrepareEndMetalFrame()
{
    // Held until the next frame ends, so the shell can add its handler and commit it.
    static std::shared_ptr<MTLCommandBuffer> ending;
    // The assignment drops this function's hold on the previous buffer. The raw pointer returned
    // is therefore borrowed: the shell can rely on it until the next call, and must not release
    // it.
    ending = metal::PrepareEndFrame();
    return ending.get();
}

extern "C" void KorvaFinishedMetalFrame(int frameNumber)
{
    metal::FinishedFrame(frameNumber);
}

extern "C" void KorvaBlitToSystemFB(unsigned texture, int targetWidth, int targetHeight, unsigned systemWidth,
                                    unsigned systemHeight)
{
    RenderManager& renderManager = GetRenderManager();
    // The window rectangle is changed only for the copy. It is restored on the last line, so an
    // early return added in between would leave the system size in place.
    const Rectf previous = renderManager.GetWindowRect();
    renderManager.SetWindowRect(Rectf(0.0f, 0.0f, (float)systemWidth, (float)systemHeight));

    // The blit texture stands for the shell's colour buffer at the target size.
    if (ScreenManager* screen = GetScreenManagerPtr(); screen != nullptr && targetWidth > 0 && targetHeight > 0)
    {
        LowerResBlitTexture* blit = screen->GetBlitTexture();
        blit->SetSize(targetWidth, targetHeight);
        // Texel size is the reciprocal of the target size: a 1024 by 512 target gives 1/1024 and
        // 1/512. The check above for positive sizes also keeps these divisions away from zero.
        blit->SetTexelSize(1.0f / (float)targetWidth, 1.0f / (float)targetHeight);
        // Ties the engine's texture id to the shell's OpenGL name, so code that looks up the blit
        // texture finds the shell's picture.
        TextureIdMap::UpdateTexture(blit->GetTextureID(), (intptr_t)texture);
    }

    // Drawn into the active target, bound as a draw would bind it.
    gles::PrepareDrawIntoActiveFBO();
    // The clear acts on whatever frame buffer is bound, so it has to follow
    // PrepareDrawIntoActiveFBO.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The copy must cover the whole target, so depth testing and depth writes are both off while
    // it draws.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    iphone::BlitTextureToSystemFramebuffer(texture, systemWidth, systemHeight);
    GLES_InvalidateApiOverride();
    // The copy set OpenGL state behind the device's back.
    if (IsGfxDevice())
        GetGfxDevice().InvalidateState();

    renderManager.SetWindowRect(previous);
}

extern "C" void KorvaBlitToSystemFBOMetal(void* texture, int targetWidth, int targetHeight, unsigned systemWidth,
                                          unsigned systemHeight)
{
    RenderManager& renderManager = GetRenderManager();
    const Rectf previous = renderManager.GetWindowRect();
    renderManager.SetWindowRect(Rectf(0.0f, 0.0f, (float)systemWidth, (float)systemHeight));

    // The blit texture is the shell's target texture, read flipped (negative texel height).
    LowerResBlitTexture* blit = nullptr;
    // If there is no screen manager or a target size is not positive, blit stays null. The screen
    // is then still cleared below, but nothing is drawn over it.
    if (ScreenManager* screen = GetScreenManagerPtr(); screen != nullptr && targetWidth > 0 && targetHeight > 0)
    {
        blit = screen->GetBlitTexture();
        blit->SetSize(targetWidth, targetHeight);
        // A 640 by 480 target gives 1/640 and -1/480; the minus sign is what marks the picture as
        // flipped, so it must stay.
        blit->SetTexelSize(1.0f / (float)targetWidth, -1.0f / (float)targetHeight);
        // The shell's texture is registered under the blit texture's id before its parameters are
        // set, so the quad drawn below finds it by that id.
        TexturesMetal::AddCreatedTexture(blit->GetTextureID(), static_cast<MTLTexture*>(texture));
        TexturesMetal::SetTextureParams(blit->GetTextureID(), kTexDim2D, 1, 1, 1, false, 0);
    }

    if (IsGfxDevice())
    {
        // The screen the quad is drawn to is made current first, so that the clear and the quad share one pass.
        ImageFilters::SetCurrentRenderTarget(nullptr, 0, -1);
        GfxDevice& device = GetGfxDevice();
        const float black[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        device.Clear(kGfxClearColor, black, 1.0f, 0);
        // The quad must not be rejected by old depth values or leave new ones, so the test and the
        // writes are both disabled before it is drawn.
        GfxDepthState noDepth;
        noDepth.depthWrite = 0;
        noDepth.depthFunc = kFuncDisabled;
        device.SetDepthState(device.CreateDepthState(noDepth));
        if (blit != nullptr)
            ImageFilters::Blit(blit, nullptr);
    }

    renderManager.SetWindowRect(previous);
    // Runs even when no device exists or no quad was drawn, after the window rectangle has been
    // put back.
    metal::FinishCurrentRenderTarget();
}

// Log, resolution and orientation.

extern "C" void KorvaSetLogEntryHandler(LogEntryHandler handler)
{
    SetLogEntryHandler(handler);
}

extern "C" void KorvaRequestRenderingResolution(int width, int height)
{
    printf_console("Requesting Resolution: %ux%u\n", (unsigned)width, (unsigned)height);
    // The request is logged even when no screen manager exists; in that case it has no further
    // effect.
    if (ScreenManager* screen = GetScreenManagerPtr())
        screen->RequestResolution(width, height, 1, -1);
}

extern "C" void KorvaGetRenderingResolution(int* width, int* height)
{
    // Each side falls back by itself when no size was requested for it. With a requested size of 0
    // by 480 on a 1024 by 768 screen, the result is 1024 by 480. Either output pointer may be null
    // if the caller needs one value only.
    int w = g_ViewInfo.requestedWidth;
    int h = g_ViewInfo.requestedHeight;
    if (w <= 0)
        w = g_ViewInfo.screenWidth;
    if (h <= 0)
        h = g_ViewInfo.screenHeight;
    if (width != nullptr)
        *width = w;
    if (height != nullptr)
        *height = h;
}

extern "C" int KorvaIsOrientationEnabled(int orientation)
{
    // The range check also protects the shift below, since an orientation of 0 would shift by -1.
    if (orientation < 1 || orientation > 4)
        return 0;
    ScreenManager* screen = GetScreenManagerPtr();
    // Orientations 1 to 4 become single bits: 1 gives 1, 2 gives 2, 3 gives 4 and 4 gives 8.
    // Without a screen manager the answer is 0.
    return screen != nullptr && screen->GetIsOrientationEnabled(1 << (orientation - 1)) ? 1 : 0;
}

extern "C" int KorvaRequestedScreenOrientation()
{
    return ViewInfo_RequestedScreenOrientation();
}

extern "C" int KorvaShouldAutorotate()
{
    return ViewInfo_ShouldAutorotate() ? 1 : 0;
}

extern "C" int KorvaReportResizeView(unsigned width, unsigned height, int orientation)
{
    ViewInfo_OnViewResized((int)width, (int)height, (ScreenOrientation)orientation);
    // Read after the resize has been handled, so the shell gets the orientation the engine ended
    // up with, which need not be the one it passed in.
    return g_ViewInfo.orientation;
}

extern "C" void KorvaReportBackbufferChange(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    // The default target is replaced first, then the new size is reported, so code reacting to the
    // size already finds the new buffers.
    if (KorvaSelectedRenderingAPI() == apiMetal)
        metal::SetAsDefaultFBO(color, depth);
    else
        gles::SetAsDefaultFBO(color, depth);
    // A null colour record means there is no size to report, but the default target has still been
    // set.
    if (color != nullptr)
        ViewInfo_OnBackbufferResized(color->width, color->height);
    // OpenGL ES also needs the new buffers made active here; for Metal this function only changes
    // the default.
    if (KorvaSelectedRenderingAPI() != apiMetal)
        KorvaSetFBO(color, depth);
}

extern "C" const char* KorvaGetLaunchScreenXib()
{
    return iphone::GetLaunchScreenXib();
}

// Notifications and platform events: kept in arrival order for scripts.

extern "C" void KorvaSendLocalNotification(void* notification)
{
    // The shell's pointer must point to an NSObject. The checked cast then turns an object of
    // another class into null instead of a wrongly typed pointer, and null stays null. The three
    // functions below work the same way.
    iphone::OnProcessLocalNotification(dynamic_cast<const UILocalNotification*>(static_cast<NSObject*>(notification)));
}

extern "C" void KorvaSendRemoteNotification(void* userInfo)
{
    iphone::OnProcessRemoteNotification(dynamic_cast<const NSDictionary*>(static_cast<NSObject*>(userInfo)));
}

extern "C" void KorvaSendDeviceToken(void* deviceToken)
{
    iphone::OnProcessDeviceToken(dynamic_cast<const NSData*>(static_cast<NSObject*>(deviceToken)));
}

extern "C" void KorvaSendRemoteNotificationError(void* error)
{
    iphone::OnProcessRemoteNotificationError(dynamic_cast<const NSError*>(static_cast<NSObject*>(error)));
}

// The shell's test for a screen it renders to; a program built without the shell has no display list.
extern "C" int KorvaDisplayManager_DisplayAvailable(void* screen) __attribute__((weak));

extern "C" void KorvaUpdateDisplayList()
{
    // Raised before the checks below, so it happens even when the script-side list cannot be
    // rebuilt.
    iphone::ShouldFireDisplaysUpdated();
    const CommonScriptingClasses& common = GetCommonScriptingClasses();
    // The script method, the element class and the shell's test are all needed; if one is absent,
    // the script list stays as it was.
    if (common.displayRecreateDisplayList.IsNull() || common.systemIntPtr == nullptr ||
        KorvaDisplayManager_DisplayAvailable == nullptr)
        return;
    std::vector<UIScreen*> available;
    for (UIScreen* screen : UIScreen::screens())
        if (KorvaDisplayManager_DisplayAvailable(screen) != 0)
            available.push_back(screen);
    // Each element holds one raw pointer, so the element size is sizeof(void*). With no available
    // screen the array is empty and the script method is still called, which lets it drop old
    // entries.
    ScriptingArray* pointers = scripting_array_new(common.systemIntPtr, (int)sizeof(void*), available.size());
    if (pointers == nullptr)
        return;
    for (size_t i = 0; i < available.size(); ++i)
    {
        void* screen = available[i];
        // Copies the pointer itself, not the screen: scripts receive the address as a number and
        // do not own the object.
        std::memcpy(scripting_array_element_ptr(pointers, i, (int)sizeof(void*)), &screen, sizeof(screen));
    }
    ScriptingInvocation invocation(common.displayRecreateDisplayList);
    invocation.arguments.AddArray(pointers);
    invocation.Invoke();
}

extern "C" void KorvaADBannerViewWasClicked()
{
    iphone::ShouldFireAdBannerWasClicked();
}

extern "C" void KorvaADBannerViewWasLoaded()
{
    iphone::ShouldFireAdBannerWasLoaded();
}

extern "C" void KorvaADInterstitialADWasLoaded()
{
    iphone::ShouldFireAdInterstitialWasLoaded();
}

// Keys, game controllers and sensors.

extern "C" void KorvaSetJoystickPosition(int joystick, int axis, float value)
{
    SetJoystickPosition(joystick, axis, value);
}

extern "C" void KorvaSetKeyState(int key, int down)
{
    SetKeyState(key, down != 0);
}

extern "C" int KorvaStringToKey(const char* name)
{
    // A null name is looked up as an empty string, so the lookup never sees null.
    return StringToKey(KorvaStr(name != nullptr ? name : ""));
}

extern "C" void KorvaSensorsSetGyroRotationRate(int index, float x, float y, float z)
{
    SetGyroRotationRate(index, x, y, z);
}

extern "C" void KorvaSensorsSetGyroRotationRateUnbiased(int index, float x, float y, float z)
{
    SetGyroRotationRateUnbiased(index, x, y, z);
}

extern "C" void KorvaSensorsSetGravity(int index, float x, float y, float z)
{
    SetGravity(index, x, y, z);
}

extern "C" void KorvaSensorsSetUserAcceleration(int index, float x, float y, float z)
{
    SetUserAcceleration(index, x, y, z);
}

extern "C" void KorvaSensorsSetAttitude(int index, float x, float y, float z, float w)
{
    SetAttitude(index, x, y, z, w);
}

extern "C" void KorvaDidAccelerate(float x, float y, float z, double timestamp)
{
    iphone::OnDidAccelerate(Vector3f(x, y, z), timestamp);
}

extern "C" void KorvaSetLastLocation(double timestamp, float latitude, float longitude, float altitude,
                                     float horizontalAccuracy, float verticalAccuracy)
{
    // The whole record is replaced on each report, so no field is left over from an earlier
    // location.
    gLastLocation.timestamp = timestamp;
    gLastLocation.latitude = latitude;
    gLastLocation.longitude = longitude;
    gLastLocation.altitude = altitude;
    gLastLocation.horizontalAccuracy = horizontalAccuracy;
    gLastLocation.verticalAccuracy = verticalAccuracy;
}

extern "C" void KorvaSetLastHeading(float magneticHeading, float trueHeading, float rawX, float rawY, float rawZ,
                                    double timestamp)
{
    // The accuracy is never reported.
    gLastHeading.magneticHeading = magneticHeading;
    gLastHeading.trueHeading = trueHeading;
    gLastHeading.rawX = rawX;
    gLastHeading.rawY = rawY;
    gLastHeading.rawZ = rawZ;
    gLastHeading.timestamp = timestamp;
}

// Touches: the engine reads each touch's own phase, so all four are one.

namespace
{
void SendTouches(void* touches, void* event)
{
    UIEvent* platformEvent = static_cast<UIEvent*>(event);
    // The shell's four touch functions all end here. Both the touches that changed and the full
    // set of the event are passed on; without an event the full set is null. The casts are
    // unchecked, so the shell must pass an NSSet and a UIEvent.
    iphone::OnProcessTouchEvents(static_cast<NSSet*>(touches),
                                 platformEvent != nullptr ? platformEvent->allTouches() : nullptr);
}
}

extern "C" void KorvaSendTouchesBegin(void* touches, void* event)
{
    SendTouches(touches, event);
}

extern "C" void KorvaSendTouchesMoved(void* touches, void* event)
{
    SendTouches(touches, event);
}

extern "C" void KorvaSendTouchesEnded(void* touches, void* event)
{
    SendTouches(touches, event);
}

extern "C" void KorvaSendTouchesCancelled(void* touches, void* event)
{
    SendTouches(touches, event);
}

extern "C" void KorvaSetViewTouchProcessing(void* view, int policy)
{
    iphone::SetTouchPolicy(static_cast<UIView*>(view), policy);
}

extern "C" void KorvaDropViewTouchProcessing(void* view)
{
    iphone::DropTouchPolicy(static_cast<UIView*>(view));
}

// Rendering interface and displays.

extern "C" int KorvaIsRenderingAPISupported(int api)
{
    PlayerSettings* settings = Settings();
    // -1 stands for no restriction and is also used when the settings are missing. Otherwise the
    // target is the highest API allowed: with a target of 2, API 2 is accepted and API 3 is
    // refused.
    const int target = settings != nullptr ? settings->targetIOSGraphics : -1;
    return target == -1 || target >= api ? 1 : 0;
}

extern "C" int KorvaHasRenderingAPIExtension(const char* extension)
{
    return QueryExtension(extension) ? 1 : 0;
}

extern "C" int KorvaGetSelectedGLESVersion()
{
    // Returns the selected API's own constant, so with Metal selected the result is apiMetal and
    // not an OpenGL ES version.
    return KorvaSelectedRenderingAPI();
}

extern "C" void* KorvaGetDataContextGLES()
{
    return ContextGLES::GetDataContext();
}

// Player settings.

extern "C" int KorvaDisableDepthAndStencilBuffers()
{
    PlayerSettings* settings = Settings();
    // Missing settings give 0, so both buffers are kept. The setting queries that follow use 0 as
    // their fallback too.
    return settings != nullptr && settings->disableDepthAndStencilBuffers ? 1 : 0;
}

extern "C" int KorvaUseAnimatedAutorotation()
{
    PlayerSettings* settings = Settings();
    return settings != nullptr && settings->useOSAutorotation ? 1 : 0;
}

extern "C" int KorvaGetTargetResolution()
{
    PlayerSettings* settings = Settings();
    return settings != nullptr ? settings->targetResolution : 0;
}

extern "C" int KorvaGetAccelerometerFrequency()
{
    PlayerSettings* settings = Settings();
    return settings != nullptr ? settings->accelerometerFrequency : 0;
}

extern "C" int KorvaGetAppBackgroundBehavior()
{
    PlayerSettings* settings = Settings();
    return settings != nullptr ? settings->iosAppInBackgroundBehavior : 0;
}

extern "C" int KorvaGetDesiredMSAASampleCount(int defaultSampleCount)
{
    int samples = defaultSampleCount;
    // The quality level in use overrides the shell's default, which counts only when no quality
    // settings exist.
    if (QualitySettings* quality = GetQualitySettingsPtr())
        samples = quality->GetCurrent().antiAliasing;
    // Whichever source was used, the result is limited to 0 through 4: 8 becomes 4, -1 becomes 0,
    // and 2 stays 2.
    return samples < 0 ? 0 : (samples > 4 ? 4 : samples);
}

extern "C" int KorvaGetSRGBRequested()
{
    return GetActiveColorSpace() == 1 ? 1 : 0;
}

extern "C" int KorvaGetTargetFPS()
{
    const int fps = GetTargetFrameRate();
    // Zero or a negative rate means no usable target, and 30 is used. Other rates are capped but
    // not raised: 120 becomes 60, while 45 stays 45.
    if (fps <= 0)
        return 30;
    return fps > 60 ? 60 : fps;
}
