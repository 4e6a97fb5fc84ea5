/*
 * Answers the engine's C interface with configured settings and recorded calls, so tests can run
 * the shell without the engine. Calls land in one State object, in separate lists for life cycle,
 * surfaces, input, web requests and captured frames, and the enginedouble functions read them
 * back. KorvaInitApplicationGraphics and KorvaPlayerLoop also call back into the shell, as steps
 * of starting up and of a frame. Surface calls can go on to the gles and metal code after being
 * recorded. Accelerometer reports and finished Metal frames arrive on other threads, so they live
 * outside State behind their own mutexes.
 */
#include "fakes/EngineInterfaceDouble.h"

#include <GLES2/gl2.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Game/GameAssembly.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "Platform/Foundation/MachTime.h"
#include "Platform/Metal/Metal.h"
#include "Platform/UIKit/UITouch.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "fakes/RecordingGfxDevice.h"
#include "PlatformDependent/iPhonePlayer/SystemBlitGLES.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/metal/RenderSurfaceMetal.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace enginedouble
{
namespace
{
// Set before main by the shell's class-load hook: a plain record, untouched by Reset.
KorvaProInterface gProInterface = { nullptr, nullptr };

// What a test can change or observe through the main interface. Reset replaces the whole object,
// so a new field here is reset without further work, while anything kept outside needs its own
// step in Reset.
struct State
{
    Settings settings;
    std::vector<std::string> calls;
    std::vector<uint64_t> frameTicks;
    std::vector<std::string> touches;
    std::vector<std::string> surfaceCalls;
    // Names of some settings and size getters the shell asked for. They are kept apart from calls,
    // so that a query doesn't shift the positions used with CallsSince.
    std::vector<std::string> queries;
    std::vector<TouchCall> touchCalls;
    // Empty until KorvaReportBackbufferChange, then two entries: color first, depth second.
    std::vector<KorvaRenderBuffer> backbuffer;
    bool paused = false;
    bool focus = false;
    LogEntryHandler logHandler = nullptr;
    // The last size given to KorvaRequestRenderingResolution, 0 by 0 before the first request.
    int requestedWidth = 0;
    int requestedHeight = 0;
    // True while KorvaPlayerLoop clears and calls back into the shell, so that a report can tell
    // whether it arrived within a frame.
    bool insideFrame = false;
    std::vector<WWWReport> wwwReports;
    std::function<void(const WWWReport&)> wwwHook;
    std::vector<CapturedFrame> capturedFrames;
    std::function<void(const CapturedFrame&)> capturedFrameHook;
    std::vector<std::string> inputCalls;
    // Keyed by name and not by code: 1 is down, 0 is up, and a missing name was never set.
    std::map<std::string, int> keys;
    std::map<std::pair<int, int>, float> joystickAxes;
    std::vector<std::pair<void*, int>> touchViews;
};

// Key codes the double hands out: a name's place in this list, plus one.
std::vector<std::string>& KeyNames()
{
    // Allocated once and never freed, so it can still be used while other statics are destroyed at
    // exit. Reset leaves it alone, so a code the shell has kept still means the same name in the
    // next test.
    static std::vector<std::string>* names = new std::vector<std::string>();
    return *names;
}

// Guards AccelerationList, which KorvaDidAccelerate fills from another thread. It is never
// destroyed, so a thread still reporting at exit can lock it.
std::mutex& AccelerationMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

// Takes no lock itself: the caller must hold AccelerationMutex for as long as it uses the
// reference.
std::vector<AccelerationReport>& AccelerationList()
{
    static std::vector<AccelerationReport>* list = new std::vector<AccelerationReport>();
    return *list;
}

std::string FloatText(float value)
{
    char text[32];
    // A turned zero (-0) reads as 0.
    std::snprintf(text, sizeof(text), "%g", value == 0.0f ? 0.0 : static_cast<double>(value));
    return text;
}

// Created on first use, so it doesn't depend on the order in which statics are set up. Reset
// assigns into the same object, so a reference from Calls or Config stays valid, but iterators
// into its lists don't.
State& GetState()
{
    static State* state = new State();
    return *state;
}

// Adds to the general list that Calls, CountOf and CallsSince read, and echoes the entry when
// tracing is on.
void Record(const std::string& call)
{
    GetState().calls.push_back(call);
    // The environment is read once, on the first call; setting the variable later has no effect.
    static const bool trace = std::getenv("KORVA_ENGINE_DOUBLE_TRACE") != nullptr;
    if (trace)
    {
        std::printf("engine: %s\n", call.c_str());
        // Flushed line by line, so the trace is complete up to the last call even if the program
        // then aborts.
        std::fflush(stdout);
    }
}

// Keeps a touch report in two forms: a TouchCall with the exact points, and a text with whole
// coordinates and the time. One touch beginning at (10.7, 20.2) on tick 500 gives "began 10 20
// t=500". Set members that aren't a UITouch are skipped, and a null set leaves just the phase and
// the time.
void RecordTouches(const char* phase, void* touches, void* event)
{
    const NSSet* set = static_cast<const NSSet*>(touches);
    TouchCall call;
    call.phase = phase;
    if (set != nullptr)
        for (const NSObjectRef& object : set->allObjects())
            if (const UITouch* touch = dynamic_cast<const UITouch*>(object.get()))
            {
                // Asked for in the touch's own view, so the point is in that view's coordinates
                // and not the window's.
                const CGPoint point = touch->locationInView(touch->view());
                call.changed.emplace_back(point.x, point.y);
            }
    const UIEvent* platformEvent = static_cast<const UIEvent*>(event);
    // Counts the touches the event holds, which can be more than the changed ones in the set. A
    // null event or a null set of touches counts as 0.
    call.allTouches = platformEvent != nullptr && platformEvent->allTouches() != nullptr ? platformEvent->allTouches()->count() : 0;
    GetState().touchCalls.push_back(call);
    std::string text = phase;
    if (set != nullptr)
        for (const NSObjectRef& object : set->allObjects())
            if (const UITouch* touch = dynamic_cast<const UITouch*>(object.get()))
            {
                const CGPoint point = touch->locationInView(touch->view());
                // The cast cuts toward zero, so 10.7 becomes 10 and -0.5 becomes 0. Tests that
                // need fractions must read TouchCalls.
                text += " " + std::to_string(static_cast<int>(point.x)) + " " + std::to_string(static_cast<int>(point.y));
            }
    // The tick is part of the text, so an exact match with CountOf must include it.
    text += " t=" + std::to_string(mach_absolute_time());
    GetState().touches.push_back(text);
    // Also put in the general list, so the order of touches against life cycle calls can be
    // checked.
    Record(text);
}
}

// Gives the live settings: a change shows in the next getter the shell calls. Reset restores the
// defaults, so a test must configure after it, not before.
Settings& Config()
{
    return GetState().settings;
}

const std::vector<std::string>& Calls()
{
    return GetState().calls;
}

// Compares whole entries, arguments included: "KorvaPause" matches nothing, while "KorvaPause(1)"
// counts the calls that paused.
size_t CountOf(const std::string& call)
{
    const std::vector<std::string>& calls = GetState().calls;
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

// Copies the entries from an index on, typically a Calls().size() taken earlier. With five calls,
// position 3 gives the last two. A position at or past the end gives an empty list, which also
// covers one taken before a Reset.
std::vector<std::string> CallsSince(size_t position)
{
    const std::vector<std::string>& calls = GetState().calls;
    if (position >= calls.size())
        return std::vector<std::string>();
    return std::vector<std::string>(calls.begin() + static_cast<long>(position), calls.end());
}

// One mach_absolute_time value for each KorvaPlayerLoop call, so the size is also the number of
// frames begun since Reset.
const std::vector<uint64_t>& FrameTicks()
{
    return GetState().frameTicks;
}

bool IsPaused()
{
    return GetState().paused;
}

bool HasFocus()
{
    return GetState().focus;
}

LogEntryHandler InstalledLogHandler()
{
    return GetState().logHandler;
}

const KorvaProInterface& ProInterface()
{
    return gProInterface;
}

const std::vector<std::string>& Touches()
{
    return GetState().touches;
}

const std::vector<TouchCall>& TouchCalls()
{
    return GetState().touchCalls;
}

const std::vector<std::string>& Queries()
{
    return GetState().queries;
}

// Before the first report there are no two entries to read, so a pair of empty handles is returned
// instead.
std::pair<KorvaRenderBuffer, KorvaRenderBuffer> ReportedBackbuffer()
{
    const std::vector<KorvaRenderBuffer>& b = GetState().backbuffer;
    return b.size() == 2 ? std::make_pair(b[0], b[1]) : std::make_pair(KorvaRenderBuffer(), KorvaRenderBuffer());
}

const std::vector<std::string>& SurfaceCalls()
{
    return GetState().surfaceCalls;
}

// Goes to the surface list alone and isn't traced, so its order against entries made by Record
// can't be read back.
void RecordSurfaceCall(const std::string& call)
{
    GetState().surfaceCalls.push_back(call);
}

// Guards FinishedMetalFramesList, since KorvaFinishedMetalFrame adds to it from a completion
// thread while a test may be reading.
std::mutex& FinishedMetalFramesMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Takes no lock itself: hold FinishedMetalFramesMutex while using the reference.
std::vector<int>& FinishedMetalFramesList()
{
    static std::vector<int> frames;
    return frames;
}

// Owns the command buffer that KorvaPrepareEndMetalFrame hands out as a bare pointer. Without this
// reference the buffer could be freed while the shell still uses it.
std::shared_ptr<MTLCommandBuffer>& EndedMetalCommandBuffer()
{
    static std::shared_ptr<MTLCommandBuffer> buffer;
    return buffer;
}

// Returns a copy made under the lock, so the caller can walk it while more frames finish.
std::vector<int> FinishedMetalFrames()
{
    std::lock_guard<std::mutex> lock(FinishedMetalFramesMutex());
    return FinishedMetalFramesList();
}

const std::vector<WWWReport>& WWWReports()
{
    return GetState().wwwReports;
}

// Replaces the hook set before. An empty function turns it off, and so does Reset.
void SetWWWReportHook(std::function<void(const WWWReport&)> hook)
{
    GetState().wwwHook = std::move(hook);
}

// Common end of the web request callbacks: stores the text with the request's pointer, the calling
// thread and the place among the frames. A report made during the first frame has framesBefore 1
// and insideFrame true, because KorvaPlayerLoop adds its tick before doing any work; one made
// before that frame has 0 and false.
void RecordWWW(void* udata, const std::string& text)
{
    WWWReport report;
    report.text = text;
    report.udata = udata;
    report.thread = std::this_thread::get_id();
    report.framesBefore = GetState().frameTicks.size();
    report.insideFrame = GetState().insideFrame;
    // Stored before the hook runs, so the hook already finds it in WWWReports. The hook is given
    // the local report and not the list's element, which would move if the hook caused more
    // reports and the list grew.
    GetState().wwwReports.push_back(report);
    // The hook may start or end requests; it sees its own copy.
    const std::function<void(const WWWReport&)> hook = GetState().wwwHook;
    if (hook)
        hook(report);
}

const std::vector<CapturedFrame>& CapturedFrames()
{
    return GetState().capturedFrames;
}

void SetCapturedFrameHook(std::function<void(const CapturedFrame&)> hook)
{
    GetState().capturedFrameHook = std::move(hook);
}

const std::vector<std::string>& InputCalls()
{
    return GetState().inputCalls;
}

// Three answers: 1 for down, 0 for up, and -1 for a name with no KorvaSetKeyState call since
// Reset.
int KeyState(const std::string& name)
{
    auto it = GetState().keys.find(name);
    return it != GetState().keys.end() ? it->second : -1;
}

// An axis that was never set gives NaN, which can't be mistaken for a centred 0. NaN is unequal
// even to itself, so check for it with std::isnan.
float JoystickPosition(int joystick, int axis)
{
    auto it = GetState().joystickAxes.find(std::make_pair(joystick, axis));
    return it != GetState().joystickAxes.end() ? it->second : std::numeric_limits<float>::quiet_NaN();
}

const std::vector<std::pair<void*, int>>& TouchProcessingViews()
{
    return GetState().touchViews;
}

// Writes a pointer the same way as the touch processing entries in InputCalls, so a test can build
// the text it expects without knowing how the platform prints %p.
std::string PointerText(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

// A copy made under the lock, as reports may still be arriving.
std::vector<AccelerationReport> AccelerationReports()
{
    std::lock_guard<std::mutex> lock(AccelerationMutex());
    return AccelerationList();
}

// Brings the double back to its defaults between tests. The pro interface, the key codes and the
// installed recording device are left as they are.
void Reset()
{
    GetState() = State();
    {
        std::lock_guard<std::mutex> lock(FinishedMetalFramesMutex());
        FinishedMetalFramesList().clear();
    }
    EndedMetalCommandBuffer().reset();
    // The block above has already released the frame lock, so the two mutexes are never held
    // together here.
    std::lock_guard<std::mutex> lock(AccelerationMutex());
    AccelerationList().clear();
}
}

// Works like RecordWWW for captured frames, but also adds an entry to the general call list. The
// texture is noted as a number; its contents aren't read.
extern "C" void KorvaDidCaptureVideoFrame(intptr_t texture, void* udata)
{
    enginedouble::CapturedFrame frame;
    frame.texture = texture;
    frame.udata = udata;
    frame.thread = std::this_thread::get_id();
    frame.framesBefore = enginedouble::GetState().frameTicks.size();
    frame.insideFrame = enginedouble::GetState().insideFrame;
    enginedouble::GetState().capturedFrames.push_back(frame);
    enginedouble::Record("KorvaDidCaptureVideoFrame");
    // A copy is called, so a hook that installs another hook or calls Reset doesn't destroy the
    // function that is running.
    const std::function<void(const enginedouble::CapturedFrame&)> hook = enginedouble::GetState().capturedFrameHook;
    if (hook)
        hook(frame);
}

using enginedouble::GetState;
using enginedouble::Record;

// Copies the record, so the caller's own needn't outlive the call. Null keeps whatever was
// registered before.
extern "C" void KorvaRegisterProInterface(const KorvaProInterface* hooks)
{
    if (hooks != nullptr)
        enginedouble::gProInterface = *hooks;
}

extern "C" void KorvaParseCommandLine(int argc, char** argv)
{
    Record("KorvaParseCommandLine");
}

// The engine, UI and game assemblies have nothing to register in front of the double.
void RegisterKorvaEngineAssembly()
{
}

void RegisterKorvaEngineUIAssembly()
{
}

void RegisterGameAssembly()
{
}

void InitializeScriptingBackend()
{
    Record("InitializeScriptingBackend");
}

extern "C" void KorvaInitApplicationNoGraphics(const char* bundlePath)
{
    Record("KorvaInitApplicationNoGraphics");
}

// Runs the start of graphics in order and calls back into the shell. The entry is recorded first,
// so whatever the shell calls in turn comes after it in the list.
extern "C" void KorvaInitApplicationGraphics()
{
    Record("KorvaInitApplicationGraphics");
    // The engine would make its device here.
    recordinggfx::Install();
    // The graphics device asks for the main screen while it is made, then reports itself.
    int width = 0, height = 0;
    // The shell must fill in a size, but the double makes no use of it.
    KorvaInitMainScreenRenderingCallback(&width, &height);
    // Done before the inited callback, so that code running from it finds the main screen's
    // context current.
    KorvaMakeCurrentContextEAGL(KorvaGetMainScreenContextGLES());
    KorvaGfxInitedCallback();
    KorvaCoreMotionStart();
}

extern "C" void KorvaLoadApplication()
{
    Record("KorvaLoadApplication");
}

extern "C" void KorvaCleanup()
{
    Record("KorvaCleanup");
}

extern "C" void KorvaInputProcess()
{
    Record("KorvaInputProcess");
}

// Plays one frame without any game logic: notes the time, clears, and has the shell present. The
// tick and the entry come before the callbacks, so anything reported from them counts this frame
// as begun. The paused flag isn't checked, so a frame run while paused still shows up in
// FrameTicks.
extern "C" void KorvaPlayerLoop()
{
    const uint64_t ticks = mach_absolute_time();
    GetState().frameTicks.push_back(ticks);
    Record("KorvaPlayerLoop");
    static const bool trace = std::getenv("KORVA_ENGINE_DOUBLE_TRACE") != nullptr;
    if (trace)
    {
        std::printf("engine: frame %llu\n", static_cast<unsigned long long>(ticks));
        std::fflush(stdout);
    }
    GetState().insideFrame = true;
    const float* color = GetState().settings.clearColor;
    glClearColor(color[0], color[1], color[2], color[3]);
    // Clears whichever framebuffer is bound at this point; the double binds none itself.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // The Metal device begins its frame by asking the shell for this frame's drawables.
    if (KorvaSelectedRenderingAPI() == 4)
        KorvaStartFrameRendering();
    // Called while insideFrame is still true, so a video frame captured during the present is
    // marked as inside the frame.
    KorvaPresentContextCallback(nullptr);
    GetState().insideFrame = false;
}

// Gives, for example, "StatusError(404,not found)". A null message is written as "null", because
// appending a null pointer to a string is undefined.
extern "C" void KorvaReportWWWStatusError(void* udata, int status, const char* error)
{
    enginedouble::RecordWWW(udata, "StatusError(" + std::to_string(status) + "," + (error != nullptr ? error : "null") + ")");
}

// Header text goes in as it is, commas and line breaks included, so compare the whole entry and
// don't split it at commas.
extern "C" void KorvaReportWWWReceivedResponse(void* udata, int status, unsigned expectedDataLength,
                                               const char* respHeader)
{
    enginedouble::RecordWWW(udata, "ReceivedResponse(" + std::to_string(status) + "," +
                                       std::to_string(expectedDataLength) + "," +
                                       (respHeader != nullptr ? respHeader : "null") + ")");
}

// Both counts go into the text: 512 of 2048 bytes gives "ReceivedData(512,2048)".
extern "C" void KorvaReportWWWReceivedData(void* udata, unsigned totalRead, unsigned expectedTotal)
{
    enginedouble::RecordWWW(udata,
                            "ReceivedData(" + std::to_string(totalRead) + "," + std::to_string(expectedTotal) + ")");
}

extern "C" void KorvaReportWWWFinishedLoadingData(void* udata)
{
    enginedouble::RecordWWW(udata, "FinishedLoadingData");
}

// The first literal is wrapped in std::string because two plain character pointers can't be joined
// with +.
extern "C" void KorvaReportWWWFailedWithError(void* udata, const char* error)
{
    enginedouble::RecordWWW(udata, std::string("FailedWithError(") + (error != nullptr ? error : "null") + ")");
}

extern "C" void KorvaReportWWWSentData(void* udata, int totalWritten, int expectedTotal)
{
    enginedouble::RecordWWW(udata,
                            "SentData(" + std::to_string(totalWritten) + "," + std::to_string(expectedTotal) + ")");
}

// Any nonzero value counts as focused and is written as 1, so KorvaSetPlayerFocus(5) leaves the
// same entry as 1.
extern "C" void KorvaSetPlayerFocus(int focused)
{
    GetState().focus = focused != 0;
    Record(std::string("KorvaSetPlayerFocus(") + (focused != 0 ? "1" : "0") + ")");
}

// Sets the flag that KorvaIsPaused and IsPaused return. It stops nothing by itself: holding back
// frames is left to the caller of KorvaPlayerLoop.
extern "C" void KorvaPause(int paused)
{
    GetState().paused = paused != 0;
    Record(std::string("KorvaPause(") + (paused != 0 ? "1" : "0") + ")");
}

extern "C" int KorvaIsPaused()
{
    return GetState().paused ? 1 : 0;
}

extern "C" void KorvaWillPause()
{
    Record("KorvaWillPause");
}

extern "C" void KorvaWillResume()
{
    Record("KorvaWillResume");
}

extern "C" void KorvaOnApplicationWillResignActive()
{
    Record("KorvaOnApplicationWillResignActive");
}

// The handler is only kept for InstalledLogHandler, through which a test can call it; the double
// logs nothing to it.
extern "C" void KorvaSetLogEntryHandler(LogEntryHandler handler)
{
    GetState().logHandler = handler;
    Record("KorvaSetLogEntryHandler");
}

// The size is kept unclamped and handed back by KorvaGetRenderingResolution.
extern "C" void KorvaRequestRenderingResolution(int width, int height)
{
    GetState().requestedWidth = width;
    GetState().requestedHeight = height;
    Record("KorvaRequestRenderingResolution(" + std::to_string(width) + "x" + std::to_string(height) + ")");
}

// The pointer leads into the settings' own string, so it holds until that setting changes or Reset
// runs. An empty setting is reported as null.
extern "C" const char* KorvaGetLaunchScreenXib()
{
    return enginedouble::Config().launchScreenXib.empty() ? nullptr : enginedouble::Config().launchScreenXib.c_str();
}

extern "C" int KorvaGetTargetResolution()
{
    return enginedouble::Config().targetResolution;
}

// Both pointers must be valid. The answer is 0 by 0 until a resolution has been requested.
extern "C" void KorvaGetRenderingResolution(int* width, int* height)
{
    GetState().queries.push_back("KorvaGetRenderingResolution");
    *width = GetState().requestedWidth;
    *height = GetState().requestedHeight;
}

// Accepts the orientation it is given, except that 0 is answered with 1, so the shell never gets 0
// back. The entry keeps the value as passed.
extern "C" int KorvaReportResizeView(unsigned width, unsigned height, int orientation)
{
    Record("KorvaReportResizeView(" + std::to_string(width) + "x" + std::to_string(height) + "," +
           std::to_string(orientation) + ")");
    return orientation != 0 ? orientation : 1;
}

extern "C" void KorvaUpdateDisplayList()
{
    Record("KorvaUpdateDisplayList");
}

// The object itself isn't kept, here or in the three functions that follow; the entry shows just
// that it was sent.
extern "C" void KorvaSendLocalNotification(void* notification)
{
    Record("KorvaSendLocalNotification");
}

extern "C" void KorvaSendRemoteNotification(void* userInfo)
{
    Record("KorvaSendRemoteNotification");
}

extern "C" void KorvaSendDeviceToken(void* deviceToken)
{
    Record("KorvaSendDeviceToken");
}

extern "C" void KorvaSendRemoteNotificationError(void* error)
{
    Record("KorvaSendRemoteNotificationError");
}

extern "C" void KorvaSendTouchesBegin(void* touches, void* event)
{
    enginedouble::RecordTouches("began", touches, event);
}

extern "C" void KorvaSendTouchesMoved(void* touches, void* event)
{
    enginedouble::RecordTouches("moved", touches, event);
}

extern "C" void KorvaSendTouchesEnded(void* touches, void* event)
{
    enginedouble::RecordTouches("ended", touches, event);
}

extern "C" void KorvaSendTouchesCancelled(void* touches, void* event)
{
    enginedouble::RecordTouches("cancelled", touches, event);
}

// A target of -1 accepts every API. Otherwise the target is the highest one accepted: with 3, APIs
// 2 and 3 are supported and 4 is not.
extern "C" int KorvaIsRenderingAPISupported(int api)
{
    Record("KorvaIsRenderingAPISupported(" + std::to_string(api) + ")");
    const int target = GetState().settings.targetIOSGraphics;
    return target == -1 || target >= api ? 1 : 0;
}

extern "C" void* KorvaGetDataContextGLES()
{
    return KorvaGetDataContextEAGL();
}

// Zero or less means no choice and gives 30, and the rest is capped at 60: -1 gives 30, 45 stays
// 45, 120 gives 60.
extern "C" int KorvaGetTargetFPS()
{
    const int fps = GetState().settings.targetFPS;
    if (fps <= 0)
        return 30;
    return std::min(fps, 60);
}

extern "C" int KorvaGetAppBackgroundBehavior()
{
    return GetState().settings.backgroundBehavior;
}

extern "C" int KorvaDisableDepthAndStencilBuffers()
{
    GetState().queries.push_back("KorvaDisableDepthAndStencilBuffers");
    return GetState().settings.disableDepthAndStencil;
}

// The caller's default is ignored. The setting is held between 0 and 4, so 8 gives 4 and -1 gives
// 0.
extern "C" int KorvaGetDesiredMSAASampleCount(int defaultSampleCount)
{
    GetState().queries.push_back("KorvaGetDesiredMSAASampleCount");
    return std::min(std::max(GetState().settings.msaaSampleCount, 0), 4);
}

extern "C" int KorvaGetSRGBRequested()
{
    GetState().queries.push_back("KorvaGetSRGBRequested");
    return GetState().settings.srgb;
}

extern "C" int KorvaShouldAutorotate()
{
    return GetState().settings.autorotate;
}

extern "C" int KorvaRequestedScreenOrientation()
{
    return GetState().settings.requestedOrientation;
}

// Orientation n is bit n - 1 of the mask: 5, binary 101, enables 1 and 3. The range test comes
// first and keeps the shift between 0 and 3, so orientation 0 is simply not enabled.
extern "C" int KorvaIsOrientationEnabled(int orientation)
{
    return orientation >= 1 && orientation <= 4 && (GetState().settings.enabledOrientations & (1 << (orientation - 1))) != 0;
}

extern "C" int KorvaUseAnimatedAutorotation()
{
    return GetState().settings.animatedAutorotation;
}

// assign replaces the earlier pair, which keeps the list at the two entries ReportedBackbuffer
// looks for.
extern "C" void KorvaReportBackbufferChange(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    const KorvaRenderBuffer buffers[2] = { color, depth };
    GetState().backbuffer.assign(buffers, buffers + 2);
    enginedouble::RecordSurfaceCall("KorvaReportBackbufferChange");
}

namespace
{
// No OpenGL ES device runs behind the double: the engine's surface code gets the core entry points (and no
// capabilities) unless a device filled the tables.
void EnsureEntryPoints()
{
    // Also makes repeated calls cheap: after the first one the tables are set and nothing is done.
    if (gCoreFuncGLES != nullptr)
        return;
    // Static, because the global pointers set below keep pointing at these tables after the
    // function returns.
    static CoreFuncGLES core = {};
    static ExtFuncGLES ext = {};
// For each name in the list, stores the address of the linked function in the field of the same
// name. The :: picks the global function and not something nearer with that name.
#define KORVA_DOUBLE_LINK(name) core.name = &::name;
    KORVA_GLES_CORE_FUNCTIONS(KORVA_DOUBLE_LINK)
#undef KORVA_DOUBLE_LINK
    gCoreFuncGLES = &core;
    gExtFuncGLES = &ext;
}

bool HasExtension(const char* name)
{
    // glGetString gives null when no context is current, which counts here as not having the
    // extension.
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return list != nullptr && name != nullptr && *name != '\0' && FindGLExtension(list, name);
}
}

// A null description creates nothing and hands the surface back as it came. The call is recorded
// in either case.
extern "C" KorvaRenderBuffer KorvaCreateExternalSurfaceGLES(KorvaRenderBuffer surface, int isColor, unsigned texture,
                                                            unsigned renderbuffer, unsigned format,
                                                            const RenderSurfaceDesc* desc)
{
    enginedouble::RecordSurfaceCall(std::string("KorvaCreateExternalSurfaceGLES(") + (isColor != 0 ? "color" : "depth") + ")");
    // Must come before the gles call below, which needs the function tables in place.
    EnsureEntryPoints();
    if (desc == nullptr)
        return surface;
    return gles::CreateUpdateRenderSurface(surface, isColor != 0, kTexDim2D, gles::TextureIDFromSurface(surface, texture),
                                           renderbuffer, format, 0, *desc);
}

// Makes a surface with no texture behind it: API 4 goes to metal, 2 and 3 to gles, and any other
// gives null. Unlike KorvaCreateExternalSurfaceGLES, a null description gives null and not the
// surface passed in.
extern "C" KorvaRenderBuffer KorvaCreateDummySurface(int api, KorvaRenderBuffer surface, int isColor,
                                                     const RenderSurfaceDesc* desc)
{
    enginedouble::RecordSurfaceCall(std::string("KorvaCreateDummySurface(") + (isColor != 0 ? "color" : "depth") + ")");
    if (desc == nullptr)
        return nullptr;
    if (api == 4)
        return metal::CreateUpdateRenderSurface(surface, isColor != 0, kTexDim2D, 0, kSurfaceCreateDummy, *desc);
    if (api != 2 && api != 3)
        return nullptr;
    return gles::CreateUpdateRenderSurface(surface, isColor != 0, kTexDim2D, 0, 0, 0, kSurfaceCreateDummy, *desc);
}

// The API must be the one the surface was made with, since it picks which side frees the record.
// For a value other than 2, 3 or 4 the call is recorded and nothing is freed.
extern "C" void KorvaDestroyExternalSurface(int api, KorvaRenderBuffer surface)
{
    enginedouble::RecordSurfaceCall("KorvaDestroyExternalSurface");
    if (api == 2 || api == 3)
        gles::DeallocRenderSurface(surface);
    else if (api == 4)
        metal::DeallocRenderSurface(surface);
}

// Metal surfaces are the engine's records, with the shell's textures kept in them.
extern "C" KorvaRenderBuffer KorvaCreateExternalSurfaceMTL(KorvaRenderBuffer surface, int isColor, void* texture,
                                                           const RenderSurfaceDesc* desc)
{
    // The texture's name is part of the entry, so a test can tell which texture a surface was
    // given.
    enginedouble::RecordSurfaceCall(std::string("KorvaCreateExternalSurfaceMTL(") + (isColor != 0 ? "color " : "depth ") +
                                    MTLObjectName(static_cast<MTLTexture*>(texture)) + ")");
    if (desc == nullptr)
        return surface;
    RenderSurfaceBase* record = metal::CreateUpdateRenderSurface(surface, isColor != 0, kTexDim2D, 0, 0, *desc);
    metal::SetSurfaceTextures(record, static_cast<MTLTexture*>(texture), nullptr);
    return record;
}

namespace
{
// Shared by the color and depth functions below. The second texture is the resolve texture for
// color and the stencil texture for depth. An entry ends in width, height and samples, such as
// "640x480x4", or in "-" when the description is null; in that case the surface is returned
// unchanged.
KorvaRenderBuffer DoubleSurfaceMTL(const char* name, KorvaRenderBuffer surface, bool isColor, void* texture,
                                   void* second, const RenderSurfaceDesc* desc)
{
    enginedouble::RecordSurfaceCall(std::string(name) + "(" + MTLObjectName(static_cast<MTLTexture*>(texture)) + "," +
                                    MTLObjectName(static_cast<MTLTexture*>(second)) + "," +
                                    (desc != nullptr ? std::to_string(desc->width) + "x" + std::to_string(desc->height) +
                                                           "x" + std::to_string(desc->samples)
                                                     : std::string("-")) +
                                    ")");
    if (desc == nullptr)
        return surface;
    RenderSurfaceBase* record = metal::CreateUpdateRenderSurface(surface, isColor, kTexDim2D, 0, 0, *desc);
    metal::SetSurfaceTextures(record, static_cast<MTLTexture*>(texture), static_cast<MTLTexture*>(second));
    return record;
}
}

extern "C" KorvaRenderBuffer KorvaCreateExternalColorSurfaceMTL(KorvaRenderBuffer surface, void* texture,
                                                                void* resolveTexture, const RenderSurfaceDesc* desc)
{
    return DoubleSurfaceMTL("KorvaCreateExternalColorSurfaceMTL", surface, true, texture, resolveTexture, desc);
}

extern "C" KorvaRenderBuffer KorvaCreateExternalDepthSurfaceMTL(KorvaRenderBuffer surface, void* depthTexture,
                                                                void* stencilTexture, const RenderSurfaceDesc* desc)
{
    return DoubleSurfaceMTL("KorvaCreateExternalDepthSurfaceMTL", surface, false, depthTexture, stencilTexture, desc);
}

extern "C" void KorvaSetAsDefaultFBOMetal(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    enginedouble::RecordSurfaceCall("KorvaSetAsDefaultFBOMetal");
    metal::SetAsDefaultFBO(color, depth);
}

// Recorded without touching the metal state, unlike KorvaSetAsDefaultFBOMetal above.
extern "C" void KorvaSetFBOMetal(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    enginedouble::RecordSurfaceCall("KorvaSetFBOMetal");
}

extern "C" void KorvaStartMetalFrame(KorvaRenderBuffer color, KorvaRenderBuffer depth, int frameNumber)
{
    enginedouble::RecordSurfaceCall("KorvaStartMetalFrame(" + std::to_string(frameNumber) + ")");
    metal::StartFrame(color, depth, frameNumber);
}

// The returned pointer isn't owned by the caller. It stays good until the next call replaces the
// kept buffer or Reset drops it.
extern "C" void* KorvaPrepareEndMetalFrame()
{
    enginedouble::RecordSurfaceCall("KorvaPrepareEndMetalFrame");
    std::shared_ptr<MTLCommandBuffer>& ending = enginedouble::EndedMetalCommandBuffer();
    ending = metal::PrepareEndFrame();
    return ending.get();
}

extern "C" void KorvaFinishedMetalFrame(int frameNumber)
{
    // From the layer's completion thread.
    std::lock_guard<std::mutex> lock(enginedouble::FinishedMetalFramesMutex());
    enginedouble::FinishedMetalFramesList().push_back(frameNumber);
}

// Nothing is drawn, and the sizes are left out of the entry.
extern "C" void KorvaBlitToSystemFBOMetal(void* texture, int targetWidth, int targetHeight, unsigned systemWidth,
                                          unsigned systemHeight)
{
    enginedouble::RecordSurfaceCall("KorvaBlitToSystemFBOMetal(" + MTLObjectName(static_cast<MTLTexture*>(texture)) +
                                    ")");
}

// Recorded even with no device. The device may be asked for only after IsGfxDevice has said there
// is one.
extern "C" void KorvaDisableRenderBuffers(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    enginedouble::RecordSurfaceCall("KorvaDisableRenderBuffers");
    if (IsGfxDevice())
        GetGfxDevice().FinishRendering();
}

extern "C" void KorvaRegisterFBO(KorvaRenderBuffer color, KorvaRenderBuffer depth, unsigned framebuffer)
{
    enginedouble::RecordSurfaceCall("KorvaRegisterFBO(" + std::to_string(framebuffer) + ")");
    gles::RegisterFBOForAttachments(color, depth, framebuffer);
}

extern "C" void KorvaSetAsDefaultFBO(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    enginedouble::RecordSurfaceCall("KorvaSetAsDefaultFBO");
    EnsureEntryPoints();
    gles::SetAsDefaultFBO(color, depth);
}

// Takes two steps: the buffers are gathered into a target setup, then that setup is made the
// active one.
extern "C" void KorvaSetFBO(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    enginedouble::RecordSurfaceCall("KorvaSetFBO");
    EnsureEntryPoints();
    GfxRenderTargetSetup setup;
    gles::FillFBOAttachments(&setup, color, depth);
    gles::SetActiveFBO(setup);
}

// Draws into the framebuffer made active before, so that choice must come first. The target size
// is unused: the blit takes the system size alone.
extern "C" void KorvaBlitToSystemFB(unsigned texture, int targetWidth, int targetHeight, unsigned systemWidth,
                                    unsigned systemHeight)
{
    enginedouble::RecordSurfaceCall("KorvaBlitToSystemFB");
    EnsureEntryPoints();
    gles::PrepareDrawIntoActiveFBO();
    iphone::BlitTextureToSystemFramebuffer(texture, systemWidth, systemHeight);
}

extern "C" int KorvaHasRenderingAPIExtension(const char* extension)
{
    return HasExtension(extension) ? 1 : 0;
}

extern "C" void KorvaFinishRendering()
{
    enginedouble::RecordSurfaceCall("KorvaFinishRendering");
    if (IsGfxDevice())
        GetGfxDevice().FinishRendering();
}

extern "C" int KorvaIsCaptureScreenshotRequested()
{
    return GetState().settings.screenshotRequested;
}

// Clears the request, so one setting gives one capture and the next
// KorvaIsCaptureScreenshotRequested answers 0.
extern "C" void KorvaCaptureScreenshot()
{
    enginedouble::RecordSurfaceCall("KorvaCaptureScreenshot");
    GetState().settings.screenshotRequested = 0;
}

extern "C" int KorvaGetAccelerometerFrequency()
{
    return GetState().settings.accelerometerFrequency;
}

// The map keeps the latest value exactly, while the input list keeps every call with the value
// rounded by FloatText.
extern "C" void KorvaSetJoystickPosition(int joystick, int axis, float value)
{
    GetState().joystickAxes[std::make_pair(joystick, axis)] = value;
    GetState().inputCalls.push_back("KorvaSetJoystickPosition(" + std::to_string(joystick) + "," + std::to_string(axis) +
                                    "," + enginedouble::FloatText(value) + ")");
}

// A name gets its code the first time it is asked for and keeps it: asking for "a", "b" and "a" on
// an empty list gives 1, 2 and 1. No name gets 0, and null is treated as the empty name.
extern "C" int KorvaStringToKey(const char* name)
{
    std::vector<std::string>& names = enginedouble::KeyNames();
    const std::string key = name != nullptr ? name : "";
    auto it = std::find(names.begin(), names.end(), key);
    if (it == names.end())
        it = names.insert(names.end(), key);
    // After an insert the iterator is the one insert returned, so the subtraction is valid even if
    // the list was moved to grow.
    return static_cast<int>(it - names.begin()) + 1;
}

extern "C" void KorvaSetKeyState(int key, int down)
{
    const std::vector<std::string>& names = enginedouble::KeyNames();
    // Code 1 is names[0]. A code that was never handed out is filed under a text such as "key 99",
    // so it is still recorded and nothing is read outside the list.
    const std::string name = key >= 1 && static_cast<size_t>(key) <= names.size() ? names[static_cast<size_t>(key) - 1]
                                                                                : "key " + std::to_string(key);
    GetState().keys[name] = down != 0 ? 1 : 0;
    GetState().inputCalls.push_back("KorvaSetKeyState(" + name + "," + (down != 0 ? "1" : "0") + ")");
}

namespace
{
// Shared by the sensors with three values. An entry reads like "KorvaSensorsSetGravity(0,0,-1,0)",
// with the index first.
void RecordSensor(const char* name, int index, float x, float y, float z)
{
    GetState().inputCalls.push_back(std::string(name) + "(" + std::to_string(index) + "," + enginedouble::FloatText(x) +
                                    "," + enginedouble::FloatText(y) + "," + enginedouble::FloatText(z) + ")");
}
}

extern "C" void KorvaSensorsSetGyroRotationRate(int index, float x, float y, float z)
{
    RecordSensor("KorvaSensorsSetGyroRotationRate", index, x, y, z);
}

extern "C" void KorvaSensorsSetGyroRotationRateUnbiased(int index, float x, float y, float z)
{
    RecordSensor("KorvaSensorsSetGyroRotationRateUnbiased", index, x, y, z);
}

extern "C" void KorvaSensorsSetGravity(int index, float x, float y, float z)
{
    RecordSensor("KorvaSensorsSetGravity", index, x, y, z);
}

extern "C" void KorvaSensorsSetUserAcceleration(int index, float x, float y, float z)
{
    RecordSensor("KorvaSensorsSetUserAcceleration", index, x, y, z);
}

// Has a fourth value, so it builds its own text in the same form as RecordSensor.
extern "C" void KorvaSensorsSetAttitude(int index, float x, float y, float z, float w)
{
    GetState().inputCalls.push_back("KorvaSensorsSetAttitude(" + std::to_string(index) + "," +
                                    enginedouble::FloatText(x) + "," + enginedouble::FloatText(y) + "," +
                                    enginedouble::FloatText(z) + "," + enginedouble::FloatText(w) + ")");
}

// From the shell's accelerometer queue, not the main thread.
extern "C" void KorvaDidAccelerate(float x, float y, float z, double timestamp)
{
    enginedouble::AccelerationReport report;
    report.x = x;
    report.y = y;
    report.z = z;
    report.timestamp = timestamp;
    report.thread = std::this_thread::get_id();
    // Taken once the report is filled in, so the lock is held just for the insertion.
    std::lock_guard<std::mutex> lock(enginedouble::AccelerationMutex());
    enginedouble::AccelerationList().push_back(report);
}

extern "C" void KorvaSetLastLocation(double timestamp, float latitude, float longitude, float altitude,
                                     float horizontalAccuracy, float verticalAccuracy)
{
    char text[160];
    // Seventeen digits are enough to get the same double back, so the time can be compared
    // exactly. The other values have six: a latitude of 37.33182 reads 37.3318.
    std::snprintf(text, sizeof(text), "KorvaSetLastLocation(%.17g,%g,%g,%g,%g,%g)", timestamp, double(latitude),
                  double(longitude), double(altitude), double(horizontalAccuracy), double(verticalAccuracy));
    GetState().inputCalls.push_back(text);
}

extern "C" void KorvaSetLastHeading(float magneticHeading, float trueHeading, float rawX, float rawY, float rawZ,
                                    double timestamp)
{
    char text[160];
    // Here the timestamp comes last, following the parameters, again with all its digits.
    std::snprintf(text, sizeof(text), "KorvaSetLastHeading(%g,%g,%g,%g,%g,%.17g)", double(magneticHeading),
                  double(trueHeading), double(rawX), double(rawY), double(rawZ), timestamp);
    GetState().inputCalls.push_back(text);
}

// Keeps one entry per view: a second call for the same view changes its policy in place, and a new
// view goes to the end. The input list gets an entry every time.
extern "C" void KorvaSetViewTouchProcessing(void* view, int policy)
{
    std::vector<std::pair<void*, int>>& views = GetState().touchViews;
    auto it = std::find_if(views.begin(), views.end(), [view](const std::pair<void*, int>& e) { return e.first == view; });
    if (it != views.end())
        it->second = policy;
    else
        views.emplace_back(view, policy);
    GetState().inputCalls.push_back("KorvaSetViewTouchProcessing(" + enginedouble::PointerText(view) + "," +
                                    std::to_string(policy) + ")");
}

// Views are told apart by address alone, so a view that goes away must be dropped, or a later one
// at the same address would find the old policy. Dropping an unknown view changes nothing but is
// still recorded.
extern "C" void KorvaDropViewTouchProcessing(void* view)
{
    std::vector<std::pair<void*, int>>& views = GetState().touchViews;
    views.erase(std::remove_if(views.begin(), views.end(), [view](const std::pair<void*, int>& e) { return e.first == view; }),
                views.end());
    GetState().inputCalls.push_back("KorvaDropViewTouchProcessing(" + enginedouble::PointerText(view) + ")");
}

// This and the two that follow carry no data, so their names in the call list are all a test can
// check.
extern "C" void KorvaADBannerViewWasClicked()
{
    Record("KorvaADBannerViewWasClicked");
}

extern "C" void KorvaADBannerViewWasLoaded()
{
    Record("KorvaADBannerViewWasLoaded");
}

extern "C" void KorvaADInterstitialADWasLoaded()
{
    Record("KorvaADInterstitialADWasLoaded");
}
