#pragma once

// The shell's side of the boundary: what the engine may call back, with C linkage. Booleans cross as int,
// platform objects as untyped pointers; every call happens on the main thread.

#include <cstdint>

// Rendering interfaces: the shell chooses one at launch and the engine creates its device for it.
enum
{
    apiNone = 0,
    apiOpenGLES2 = 2,
    apiOpenGLES3 = 3,
    apiMetal = 4
};

extern "C" {

// System version flags, set by KorvaInitTrampoline before anything else runs.
extern bool _ios42orNewer;
extern bool _ios43orNewer;
extern bool _ios50orNewer;
extern bool _ios60orNewer;
extern bool _ios70orNewer;
extern bool _ios80orNewer;
extern bool _ios81orNewer;
extern bool _ios82orNewer;

// Graphics callbacks of the engine and the rendering choice.
void KorvaGfxInitedCallback();
void KorvaPresentContextCallback(const void* frameStats);
void KorvaFramerateChangeCallback(int targetFPS);
void KorvaInitMainScreenRenderingCallback(int* width, int* height);
int KorvaSelectedRenderingAPI();
void* KorvaGetMetalBundle();
void* KorvaGetMetalDevice();
void* KorvaGetMetalCommandQueue();
// Starts a frame on every display.
void KorvaStartFrameRendering();
void* KorvaGetDataContextEAGL();
void* KorvaGetMainScreenContextGLES();
void* KorvaGetContextEAGL();
void KorvaMakeCurrentContextEAGL(void* context);
int KorvaDisplayManager_DisplayAvailable(void* screen);
int KorvaDisplayManager_DisplayCount();

// The application delegate's objects.
void* KorvaGetGLViewController();
void* KorvaGetGLView();
void* KorvaGetMainWindow();
int KorvaCurrentOrientation();
// The engine changed the enabled orientations; the shell re-reads them.
void KorvaNotifyAutoOrientationChange();

// Motion sensors and game controllers.
void KorvaCoreMotionStart();
void KorvaUpdateGyroData();
void KorvaUpdateJoystickData();

// Device and folder queries (UTF-8, owned by the shell).
int KorvaDeviceCPUCount();
const char* KorvaDeviceModel();
const char* KorvaDeviceUniqueIdentifier();
const char* KorvaVendorIdentifier();
const char* KorvaDeviceName();
const char* KorvaSystemName();
const char* KorvaSystemVersion();
const char* KorvaSystemLanguage();
int KorvaDeviceGeneration();
float KorvaDeviceDPI();
const char* KorvaCachesDir();
const char* KorvaLibraryDir();
// Null-terminated list of the folders that hold the system's font files.
const char** KorvaFontDirs();
int KorvaUpdateNoBackupFlag(const char* path, int setFlag);

// On-screen keyboard.
void KorvaKeyboard_Show(const char* text, int keyboardType, int autocorrection, int multiline, int secure,
                        int alert, const char* placeholder);
void KorvaKeyboard_Hide();
int KorvaKeyboard_IsActive();
int KorvaKeyboard_IsDone();
int KorvaKeyboard_WasCanceled();
void KorvaKeyboard_SetInputHidden(int hidden);
void* KorvaKeyboard_GetText();
void KorvaKeyboard_SetText(const char* text);

// Web requests: the connection handed back is the engine's until it destroys it; the header dictionary is a
// platform dictionary of name to value strings. Reports come back on the main thread with udata.
void* KorvaStartWWWConnectionGet(void* udata, const void* headerDict, const char* url);
void* KorvaStartWWWConnectionPost(void* udata, const void* headerDict, const char* url, const void* data, int length);
void KorvaDestroyWWWConnection(void* connection);
const void* KorvaGetWWWData(void* connection);
unsigned KorvaGetWWWDataLength(void* connection);
const char* KorvaGetWWWURL(void* connection);
void KorvaShouldCancelWWW(void* connection);

// Camera capture. Permission for media type 1 (video) or 2 (audio): 0 undecided, 1 granted, 2 denied. The
// capture handle is the shell's until KorvaStopCameraCapture; each frame reaches the engine through
// KorvaDidCaptureVideoFrame with the record given at start.
int KorvaGetAVCapturePermission(int mediaType);
void KorvaEnumVideoCaptureDevices(void* udata, void (*callback)(void* udata, const char* name, int frontFacing));
void* KorvaInitCameraCapture(int device, int w, int h, int fps, void* udata);
void KorvaStartCameraCapture(void* capture);
void KorvaPauseCameraCapture(void* capture);
void KorvaStopCameraCapture(void* capture);
void KorvaCameraCaptureExtents(void* capture, int* w, int* h);
void KorvaCameraCaptureReadToMemory(void* capture, void* dst, int w, int h);
int KorvaCameraCaptureVideoRotationDeg(void* capture);
int KorvaCameraCaptureVerticallyMirrored(void* capture);

} // extern "C"
