#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <utility>
#include <mutex>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"

class MTLCommandBuffer;

// A recording double of the engine's side of the shell interface. Calls that change something are recorded in
// order as text ("KorvaPause(1)"); queries answer from the settings below. Like the engine, graphics start-up
// calls the shell's main-screen and graphics-ready callbacks, and every player-loop frame clears the bound frame
// buffer and asks the shell to present. Render surfaces, frame buffers and the copy to the system buffer are the
// graphics device stand-in's (real OpenGL ES), recorded in SurfaceCalls. With KORVA_ENGINE_DOUBLE_TRACE set, each call is also printed on
// standard output as "engine: <call>", and each frame as "engine: frame <machine ticks>".
namespace enginedouble
{
struct Settings
{
    int backgroundBehavior = 0;
    int targetIOSGraphics = -1;
    int targetFPS = 60; // the script-set rate; KorvaGetTargetFPS applies the engine's rule to it
    int disableDepthAndStencil = 0;
    float clearColor[4] = { 1.0f, 0.5f, 0.0f, 1.0f };
    int screenshotRequested = 0; // KorvaIsCaptureScreenshotRequested answers this
    int autorotate = 0;            // KorvaShouldAutorotate
    int requestedOrientation = 1;  // KorvaRequestedScreenOrientation
    int enabledOrientations = 15;  // bit (orientation - 1) answers KorvaIsOrientationEnabled
    int animatedAutorotation = 0;  // KorvaUseAnimatedAutorotation
    int msaaSampleCount = 0;       // the quality level's anti-aliasing for KorvaGetDesiredMSAASampleCount
    int srgb = 0;                  // KorvaGetSRGBRequested
    int targetResolution = 0;      // the player setting KorvaGetTargetResolution answers (0: the screen's size)
    std::string launchScreenXib;   // KorvaGetLaunchScreenXib (empty: none)
    int accelerometerFrequency = 60; // KorvaGetAccelerometerFrequency
};

Settings& Config();
// Recorded calls since the last Reset.
const std::vector<std::string>& Calls();
size_t CountOf(const std::string& call);
// The calls recorded from the given position on.
std::vector<std::string> CallsSince(size_t position);
// Machine-clock ticks of each KorvaPlayerLoop.
const std::vector<uint64_t>& FrameTicks();

bool IsPaused();
bool HasFocus();
LogEntryHandler InstalledLogHandler();
const KorvaProInterface& ProInterface();
// Touch sets handed over, as "<phase> <finger x> <finger y> t=<ticks>" per call.
const std::vector<std::string>& Touches();

// One touch call: its phase, the changed touches' locations in their views and the event's touch count.
struct TouchCall
{
    std::string phase;
    std::vector<std::pair<double, double>> changed;
    size_t allTouches = 0;
};
const std::vector<TouchCall>& TouchCalls();

// The rendering queries asked (resolution, sample count, sRGB, depth-and-stencil), by name, in order; kept apart
// from Calls().
const std::vector<std::string>& Queries();

// The colour and depth buffers of the last KorvaReportBackbufferChange (nulls before one).
std::pair<KorvaRenderBuffer, KorvaRenderBuffer> ReportedBackbuffer();

// Render-surface, frame-buffer, copy and screenshot calls, kept apart from Calls(); tests may add their own
// entries to see the order.
const std::vector<std::string>& SurfaceCalls();
void RecordSurfaceCall(const std::string& call);
// Frame numbers the shell reported finished (KorvaFinishedMetalFrame, from the layer's completion thread).
std::vector<int> FinishedMetalFrames();
std::mutex& FinishedMetalFramesMutex();
std::vector<int>& FinishedMetalFramesList();
// The command buffer the last KorvaPrepareEndMetalFrame handed to the shell (held until the next one).
std::shared_ptr<MTLCommandBuffer>& EndedMetalCommandBuffer();

// The web-request reports, in order: "StatusError(404,Not Found)", "ReceivedResponse(200,10,<header text or
// null>)", "ReceivedData(4,10)", "FinishedLoadingData", "FailedWithError(<text>)", "SentData(3,3)"; with the
// request pointer, the reporting thread, the frames run before it and whether a frame was running.
struct WWWReport
{
    std::string text;
    void* udata = nullptr;
    std::thread::id thread;
    size_t framesBefore = 0;
    bool insideFrame = false;
};
const std::vector<WWWReport>& WWWReports();
// Called after each report is recorded (null: none); kept until Reset.
void SetWWWReportHook(std::function<void(const WWWReport&)> hook);

// Camera frames handed to the engine (KorvaDidCaptureVideoFrame), with the thread, the frames run before it and
// whether a frame was running; the hook runs after each is recorded (null: none), kept until Reset.
struct CapturedFrame
{
    intptr_t texture = 0;
    void* udata = nullptr;
    std::thread::id thread;
    size_t framesBefore = 0;
    bool insideFrame = false;
};
const std::vector<CapturedFrame>& CapturedFrames();
void SetCapturedFrameHook(std::function<void(const CapturedFrame&)> hook);

// Input the shell hands over, kept apart from Calls(): joystick axes, keys, sensors, location and heading, and
// views given to or dropped from touch processing, in order, as "KorvaSetJoystickPosition(1,0,0.5)",
// "KorvaSetKeyState(joystick 1 button 14,1)" (keys by name), "KorvaSensorsSetAttitude(0,0,0,0,1)",
// "KorvaSetViewTouchProcessing(<view>,1)", "KorvaDropViewTouchProcessing(<view>)" (views as pointers).
const std::vector<std::string>& InputCalls();
// The last state given to a key name (-1: never set) and to a joystick axis (NaN: never set).
int KeyState(const std::string& name);
float JoystickPosition(int joystick, int axis);
// The views under touch processing and their policies.
const std::vector<std::pair<void*, int>>& TouchProcessingViews();
std::string PointerText(const void* pointer);

// Accelerometer samples, from whatever thread the shell reports them on.
struct AccelerationReport
{
    float x = 0, y = 0, z = 0;
    double timestamp = 0;
    std::thread::id thread;
};
std::vector<AccelerationReport> AccelerationReports();

// Clears the record, the settings and the engine state (pause, focus, log handler); keeps the movie hooks.
void Reset();
}
