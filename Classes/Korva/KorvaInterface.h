#pragma once

// The engine's side of the boundary between the app shell and the engine: plain functions with C linkage,
// booleans as int (non-zero is true), platform objects as untyped pointers. Every call happens on the main
// thread. The shell reaches the engine only through these.

#include <cstdint>

#include "Runtime/Utilities/LogAssert.h"

struct RenderSurfaceBase;
struct RenderSurfaceDesc;

typedef RenderSurfaceBase* KorvaRenderBuffer;

// The shell's full-screen movie hooks, in this order: play, then stop if playing.
struct KorvaProInterface
{
    void (*playMovie)(const char* path, const float* backgroundColor, int controlMode, int scalingMode);
    void (*stopMovieIfPlaying)();
};

extern "C" {

// Start-up, in three steps, and shutdown.
void KorvaParseCommandLine(int argc, char** argv);
void KorvaInitApplicationNoGraphics(const char* bundlePath);
void KorvaInitApplicationGraphics();
void KorvaLoadApplication();
void KorvaCleanup();

// Frame.
void KorvaInputProcess();
void KorvaPlayerLoop();
void KorvaFinishRendering();
int KorvaIsCaptureScreenshotRequested();
void KorvaCaptureScreenshot();

// Pause, focus and activation.
void KorvaSetPlayerFocus(int focused);
void KorvaPause(int paused);
int KorvaIsPaused();
void KorvaWillPause();
void KorvaWillResume();
void KorvaOnApplicationWillResignActive();
void KorvaRegisterProInterface(const KorvaProInterface* hooks);

// Render surfaces and frame buffers the shell owns.
KorvaRenderBuffer KorvaCreateExternalSurfaceGLES(KorvaRenderBuffer surface, int isColor, unsigned texture,
                                                 unsigned renderbuffer, unsigned format, const RenderSurfaceDesc* desc);
KorvaRenderBuffer KorvaCreateExternalSurfaceMTL(KorvaRenderBuffer surface, int isColor, void* texture,
                                                const RenderSurfaceDesc* desc);
KorvaRenderBuffer KorvaCreateExternalColorSurfaceMTL(KorvaRenderBuffer surface, void* texture, void* resolveTexture,
                                                     const RenderSurfaceDesc* desc);
KorvaRenderBuffer KorvaCreateExternalDepthSurfaceMTL(KorvaRenderBuffer surface, void* depthTexture,
                                                     void* stencilTexture, const RenderSurfaceDesc* desc);
KorvaRenderBuffer KorvaCreateDummySurface(int api, KorvaRenderBuffer surface, int isColor,
                                          const RenderSurfaceDesc* desc);
void KorvaDestroyExternalSurface(int api, KorvaRenderBuffer surface);
void KorvaDisableRenderBuffers(KorvaRenderBuffer color, KorvaRenderBuffer depth);
void KorvaRegisterFBO(KorvaRenderBuffer color, KorvaRenderBuffer depth, unsigned framebuffer);
void KorvaSetAsDefaultFBO(KorvaRenderBuffer color, KorvaRenderBuffer depth);
void KorvaSetFBO(KorvaRenderBuffer color, KorvaRenderBuffer depth);
void KorvaSetAsDefaultFBOMetal(KorvaRenderBuffer color, KorvaRenderBuffer depth);
void KorvaSetFBOMetal(KorvaRenderBuffer color, KorvaRenderBuffer depth);
void KorvaStartMetalFrame(KorvaRenderBuffer color, KorvaRenderBuffer depth, int frameNumber);
void* KorvaPrepareEndMetalFrame();
void KorvaFinishedMetalFrame(int frameNumber);
// The engine's command buffer of the current frame (the drawable is presented on it).
void* KorvaCurrentMTLCommandBuffer();
void KorvaBlitToSystemFB(unsigned texture, int targetWidth, int targetHeight, unsigned systemWidth,
                         unsigned systemHeight);
void KorvaBlitToSystemFBOMetal(void* texture, int targetWidth, int targetHeight, unsigned systemWidth,
                               unsigned systemHeight);

// Log, resolution and orientation.
void KorvaSetLogEntryHandler(LogEntryHandler handler);
void KorvaRequestRenderingResolution(int width, int height);
void KorvaGetRenderingResolution(int* width, int* height);
int KorvaIsOrientationEnabled(int orientation);
int KorvaRequestedScreenOrientation();
int KorvaShouldAutorotate();
int KorvaReportResizeView(unsigned width, unsigned height, int orientation);
void KorvaReportBackbufferChange(KorvaRenderBuffer color, KorvaRenderBuffer depth);
const char* KorvaGetLaunchScreenXib();

// Notifications and platform events.
void KorvaSendLocalNotification(void* notification);
void KorvaSendRemoteNotification(void* userInfo);
void KorvaSendDeviceToken(void* deviceToken);
void KorvaSendRemoteNotificationError(void* error);
void KorvaADBannerViewWasClicked();
void KorvaADBannerViewWasLoaded();
void KorvaADInterstitialADWasLoaded();
void KorvaUpdateDisplayList();

// Keys, game controllers and sensors.
void KorvaSetJoystickPosition(int joystick, int axis, float value);
void KorvaSetKeyState(int key, int down);
int KorvaStringToKey(const char* name);
void KorvaSensorsSetGyroRotationRate(int index, float x, float y, float z);
void KorvaSensorsSetGyroRotationRateUnbiased(int index, float x, float y, float z);
void KorvaSensorsSetGravity(int index, float x, float y, float z);
void KorvaSensorsSetUserAcceleration(int index, float x, float y, float z);
void KorvaSensorsSetAttitude(int index, float x, float y, float z, float w);
void KorvaDidAccelerate(float x, float y, float z, double timestamp);
void KorvaSetLastLocation(double timestamp, float latitude, float longitude, float altitude,
                          float horizontalAccuracy, float verticalAccuracy);
void KorvaSetLastHeading(float magneticHeading, float trueHeading, float rawX, float rawY, float rawZ,
                         double timestamp);

// Touches.
void KorvaSendTouchesBegin(void* touches, void* event);
void KorvaSendTouchesMoved(void* touches, void* event);
void KorvaSendTouchesEnded(void* touches, void* event);
void KorvaSendTouchesCancelled(void* touches, void* event);
void KorvaSetViewTouchProcessing(void* view, int policy);
void KorvaDropViewTouchProcessing(void* view);

// Rendering interface and displays.
int KorvaIsRenderingAPISupported(int api);
int KorvaHasRenderingAPIExtension(const char* extension);
int KorvaGetSelectedGLESVersion();
void* KorvaGetDataContextGLES();
int KorvaDisplayManager_Initialize();
int KorvaDisplayManager_ActivateDisplay(int display, int width, int height, int refreshRate);
int KorvaDisplayManager_SetDisplayParam(int display, int width, int height);
void* KorvaDisplayManager_GetDisplayDeviceAt(int index);
int KorvaDisplayManager_RelativeMouseAt(int x, int y, int* relativeX, int* relativeY);
int KorvaDisplayManager_DisplayActive(int display);

// Player settings.
int KorvaDisableDepthAndStencilBuffers();
int KorvaUseAnimatedAutorotation();
int KorvaGetTargetResolution();
int KorvaGetAccelerometerFrequency();
int KorvaGetAppBackgroundBehavior();
int KorvaGetDesiredMSAASampleCount(int defaultSampleCount);
int KorvaGetSRGBRequested();
int KorvaGetTargetFPS();

// A new camera frame: the platform texture (an OpenGL ES name or a Metal texture) and the capture record the
// engine gave KorvaInitCameraCapture.
void KorvaDidCaptureVideoFrame(intptr_t texture, void* udata);

// Native-to-script messages, from any thread.
void KorvaSendMessage(const char* objectName, const char* methodName, const char* message);

// Web-request reports of the shell's connections, with the engine's request as udata.
void KorvaReportWWWStatusError(void* udata, int status, const char* error);
void KorvaReportWWWReceivedResponse(void* udata, int status, unsigned expectedDataLength, const char* respHeader);
void KorvaReportWWWReceivedData(void* udata, unsigned totalRead, unsigned expectedTotal);
void KorvaReportWWWFinishedLoadingData(void* udata);
void KorvaReportWWWFailedWithError(void* udata, const char* error);
void KorvaReportWWWSentData(void* udata, int totalWritten, int expectedTotal);

} // extern "C"

// Registers the engine's internal calls and starts the script runtime with its root domain; the process entry
// calls it before the application loop.
void InitializeScriptingBackend();
