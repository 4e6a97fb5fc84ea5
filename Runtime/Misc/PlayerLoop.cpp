/*
 * Runs one engine frame and keeps the state that spans frames: the re-entrance flag, the two
 * presentation flags, the target frame rate and the stage timings. PlayerLoop drives the rest: it
 * updates time, runs fixed steps, scripts, animation and late updates, then draws through
 * PlayerRender and hands the result to PresentAfterDraw. Depending on the present mode, a drawn
 * frame is shown at once or held until the next PlayerLoop begins, with gHasFrameToPresent
 * carrying that debt across. The order of the stages is part of the behaviour, since later ones
 * read what earlier ones moved or queued.
 */
#include "Runtime/Misc/PlayerLoop.h"

#include <cmath>
#include <cstring>
#include <time.h>

#include "Classes/Korva/KorvaShellInterface.h"
#include "PlatformDependent/iPhonePlayer/GameCenter.h"
#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"
#include "PlatformDependent/CommonWebPlugin/WebScripting.h"
#include "PlatformDependent/iPhonePlayer/iPhonePlatformEvents.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Audio/IAudio.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/SubstanceSystem.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/PreloadManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TestProbe.h"
#include "Runtime/Utilities/TextUtilities.h"

// Set by PlayerLoop on entry and cleared by InsidePlayerLoopScope; while it is true a nested
// PlayerLoop is refused.
bool s_InsidePlayerLoop = false;
// True while a drawn frame still waits for presentation. PlayerRender sets it, and presenting or a
// change of resolution clears it.
bool gHasFrameToPresent = false;
// Reads opposite to its name: false until PresentAfterDraw has run once, true afterwards, and
// false again after a change of resolution.
bool gIsFirstFrame = false;
// Frames per second asked for when vertical sync is off. Zero or a negative value sets no target,
// so GetActualTargetFrameRate answers with its upper limit.
int gTargetFrameRate = -1;

namespace
{
FrameStats gFrameStats;

const float kMaxTargetFrameRate = 1000.0f;
const int kDefaultRefreshRate = 60;
// Time scales up to this size, of either sign, count as paused, so the test does not depend on an
// exact zero.
const float kPausedTimeScale = 1e-6f;
const int kRenderTextureFramesUnused = 15;
// Restore attempts of a lost device within one frame before the frame is skipped.
const int kMaxDeviceRestoreAttempts = 8;

inline void Call(PlayerLoopCallbacks::Callback callback)
{
    if (callback != nullptr)
        callback();
}

// Adds the duration of the work to the field.
template<class Work>
inline void Timed(uint64_t& field, Work work)
{
    // The field is a reference and is added to, so a stage that runs several times in a frame,
    // such as the delayed calls, sums all its runs.
    const uint64_t start = GetFrameStatsTicks();
    work();
    field += GetFrameStatsTicks() - start;
}

void UpdateDelayedCalls(int mask)
{
    if (DelayedCallManager* delayed = GetDelayedCallManagerPtr())
        delayed->Update(mask);
}

// Clears the re-entrance flag however the frame ends.
struct InsidePlayerLoopScope
{
    // Declared in PlayerLoop after the recursion test, so a refused nested call leaves the flag of
    // the outer frame set, while the early return on a lost device still clears it.
    ~InsidePlayerLoopScope() { s_InsidePlayerLoop = false; }
};

// The script side of mouse events, when the script classes have it.
void SendMouseEvents(int mouseUsed)
{
    // The test comes first so that the text is formatted only when tracing is on.
    if (testprobe::TraceEnabled())
        testprobe::Trace(Format("DoSendMouseEvents(%d, 1)", mouseUsed).c_str());
    const ScriptingMethod method = GetCommonScriptingClasses().doSendMouseEvents;
    if (method.IsNull())
        return;
    ScriptingArguments arguments;
    arguments.AddInt(mouseUsed);
    arguments.AddInt(1);
    ScriptingException* exception = nullptr;
    // A script exception comes back through the last argument and is logged below, so it does not
    // stop the rest of the frame.
    scripting_method_invoke(method, nullptr, arguments, &exception);
    if (exception != nullptr)
        Scripting::LogException(exception, 0, "");
}
}

uint64_t GetFrameStatsTicks()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened to 64 bits before the multiplication: 2 s and 500 ns give 2000000500. Only
    // differences between two readings are used for the statistics.
    return (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
}

const FrameStats& GetFrameStats()
{
    // Refers to the live counters, which grow during the frame and drop to zero in PresentAndSync;
    // copy them to keep a frame's numbers.
    return gFrameStats;
}

int GetTargetFrameRate()
{
    return gTargetFrameRate;
}

void SetTargetFrameRate(int rate)
{
    // Stored as given, without a range check; the limits are applied when GetActualTargetFrameRate
    // reads it. The callback hears of every call, even when the rate is unchanged.
    gTargetFrameRate = rate;
    KorvaFramerateChangeCallback(rate);
}

// With vertical sync on, the refresh rate is divided by the sync count and gTargetFrameRate is
// ignored: 60 Hz with a count of 2 gives 30. With sync off the target counts: 30 gives 30, while
// -1 and 5000 both give 1000. The result is therefore above zero and at most kMaxTargetFrameRate.
float GetActualTargetFrameRate(int vSyncCount)
{
    float rate;
    if (vSyncCount < 1)
        rate = (float)gTargetFrameRate;
    else
    {
        int refreshRate = 0;
        if (ScreenManager* screen = GetScreenManagerPtr())
            refreshRate = screen->GetCurrentResolution().refreshRate;
        // Covers both a missing screen manager and a display that reports no rate, and keeps the
        // division below from giving zero.
        if (refreshRate <= 0)
            refreshRate = kDefaultRefreshRate;
        rate = (float)refreshRate / (float)vSyncCount;
    }
    if (rate > 0.0f)
        return rate > kMaxTargetFrameRate ? kMaxTargetFrameRate : rate;
    return kMaxTargetFrameRate;
}

void PlayerUpdateTime()
{
    QualitySettings* quality = GetQualitySettingsPtr();
    const int vSyncCount = quality != nullptr ? quality->GetCurrent().vSyncCount : 0;
    const float rate = GetActualTargetFrameRate(vSyncCount);
    TimeManager* time = GetTimeManagerPtr();
    if (time == nullptr)
        return;
    // Zero tells the time manager that vertical sync does not pace the frames. The cast drops
    // fractions: 75 Hz with a count of 2 is 37.5 and is passed as 37. The rate is set before
    // Update so that this frame's time step can use it.
    time->SetVSyncFrameRate(vSyncCount >= 1 ? (int)rate : 0);
    time->Update();
}

void ProcessMouseInWindow()
{
    InputManager* input = GetInputManagerPtr();
    ScreenManager* screen = GetScreenManagerPtr();
    if (input == nullptr || screen == nullptr)
        return;
    const Vector2f& position = input->GetMousePosition();
    // Both edges count as inside: in a window 1024 wide, x = 0 and x = 1024 pass and x = 1025 does
    // not.
    const bool inside = position.x >= 0.0f && position.x <= (float)screen->GetWidth() && position.y >= 0.0f &&
                        position.y <= (float)screen->GetHeight();
    screen->SetCursorInsideWindow(inside);
}

void PresentAndSync()
{
    GetGfxDevice().PresentFrame(nullptr);
    gHasFrameToPresent = false;
    // The statistics cover the span between two presentations, so they start again from zero here.
    std::memset(&gFrameStats, 0, sizeof(gFrameStats));
}

// Decides whether the frame just drawn is shown now. In kPresentBeforeUpdate mode only the first
// frame after start or a change of resolution is; later ones wait for the next PlayerLoop, which
// presents them before its updates. In kPresentAfterDraw mode each frame is shown at once.
void PresentAfterDraw(GfxDevice::PresentMode mode)
{
    if (mode == GfxDevice::kPresentBeforeUpdate)
    {
        if (!gIsFirstFrame)
            PresentAndSync();
    }
    else if (mode == GfxDevice::kPresentAfterDraw)
        PresentAndSync();
    gIsFirstFrame = true;
}

void PlayerRender(bool presentImmediately)
{
    GfxDevice& device = GetGfxDevice();
    // A device that reports itself restored but stays invalid must not hold the frame forever.
    for (int attempt = 0; !device.IsValidState(); ++attempt)
    {
        // HandleInvalidState is tried at most 8 times, for attempts 0 to 7, and a single refusal
        // ends the wait early. Giving up returns before gHasFrameToPresent is set.
        if (attempt == kMaxDeviceRestoreAttempts || !device.HandleInvalidState())
        {
            LogString("Skipped rendering frame because GfxDevice is in invalid state (device lost)");
            return;
        }
    }

    RenderManager& renderManager = GetRenderManager();
    renderManager.RenderOffscreenCameras();
    renderManager.RenderCameras();

    // Drawing the cameras may already have opened the frame; beginning it only when needed avoids
    // opening it twice.
    if (!device.GetInsideFrame())
        device.BeginFrame();

    Call(gPlayerLoopCallbacks.CanvasManagerRenderOverlays);

    ScreenManager* screen = GetScreenManagerPtr();
    if (screen != nullptr && screen->IsStereoscopic())
    {
        for (int eye = 0; eye < 2; ++eye)
        {
            // The first eye is drawn to the target already selected, and the second needs the
            // switch. Target 0 is selected again after the loop so that later drawing does not
            // land in the second eye.
            if (eye == 1)
                device.SetStereoTarget(1);
            if (GUIManager* gui = GetGUIManagerPtr())
                gui->Repaint();
        }
        device.SetStereoTarget(0);
    }
    else if (GUIManager* gui = GetGUIManagerPtr())
        gui->Repaint();

    device.EndGeometryJobFrame();
    gHasFrameToPresent = true;

    // Without this the frame stays open and unpresented, and the caller must call EndFrame and
    // present it, as PlayerLoop does after the end-of-frame calls.
    if (presentImmediately)
    {
        device.EndFrame();
        device.PresentFrame(nullptr);
        gHasFrameToPresent = false;
    }
}

void PlayerLoop(bool batchMode, bool performRendering, IHookEvent* hook)
{
    // A frame started from inside a frame does nothing, not even the time update.
    if (s_InsidePlayerLoop)
    {
        ErrorString("PlayerLoop called recursively!");
        return;
    }
    s_InsidePlayerLoop = true;
    InsidePlayerLoopScope insideScope;

    PlayerLoopCallbacks& callbacks = gPlayerLoopCallbacks;
    GfxDevice& device = GetGfxDevice();

    PlayerUpdateTime();
    Call(callbacks.Reserved22);
    Call(callbacks.Reserved21);

    if (!device.IsValidState() && !device.HandleInvalidState())
    {
        LogString("Skipped frame because GfxDevice is in invalid state (device lost)");
        return;
    }

    if (SubstanceSystem* substance = GetSubstanceSystemPtr())
        substance->Update(false);

    if (!batchMode)
        ProcessMouseInWindow();

    // Mode and play state are read once, so a script that changes them mid-frame cannot make the
    // start and the end of the frame disagree.
    const GfxDevice::PresentMode presentMode = device.GetPresentMode();
    const bool worldPlaying = IsWorldPlaying();

    if (presentMode == GfxDevice::kPresentBeforeUpdate)
    {
        // Shows the frame that the previous PlayerLoop drew and left waiting.
        if (!batchMode && gHasFrameToPresent)
            PresentAndSync();
        device.ResetFrameStats();
    }

    KorvaWebStream::UpdateAllKorvaWebStreams();
    GetPreloadManager().UpdatePreloading();

    if (performRendering)
        Korva::GetScene().NotifyInvisible();
    if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
        pool->GarbageCollect(kRenderTextureFramesUnused);

    Call(callbacks.TextRenderingGarbageCollect);
    Call(callbacks.UpdateCanvasRectTransform);

    // The input and time managers are looked up at each use: a script may destroy or replace them mid-frame.
    if (InputManager* input = GetInputManagerPtr(); worldPlaying && input != nullptr)
        input->ProcessInput();

    Timed(gFrameStats.delayedCallTime, [] { UpdateDelayedCalls(DelayedCallManager::kCallAtFrameStart); });

    const TimeManager* timeBeforeSteps = GetTimeManagerPtr();
    if (timeBeforeSteps != nullptr && std::fabs(timeBeforeSteps->GetTimeScale()) <= kPausedTimeScale)
        Call(callbacks.PhysicsRefreshWhenPaused);

    iphone::DeliverPlatformEvents();

    int fixedSteps = 0;
    // Runs as many fixed steps as the time manager grants, which may be none or several per frame.
    // Steps are taken and counted even when the world is not playing; only their work is skipped.
    for (TimeManager* time = GetTimeManagerPtr(); time != nullptr && time->StepFixedTime(); time = GetTimeManagerPtr())
    {
        if (worldPlaying)
        {
            // Once per frame, ahead of the first step, and not at all in a frame without steps.
            if (fixedSteps == 0)
                Call(callbacks.PhysicsResetInterpolatedTransformPosition);
            if (IAudio* audio = GetIAudio())
                audio->FixedUpdate();
            Timed(gFrameStats.fixedBehaviourTime, [] { GetFixedBehaviourManager().Update(); });
            Timed(gFrameStats.animationTime, [&] {
                // The animator's work is split around physics: this pass runs before the bodies
                // are stepped, and AnimatorFixedUpdateRetargetIKWrite runs after them.
                Call(callbacks.AnimatorFixedUpdateFKMove);
                Call(callbacks.LegacyFixedAnimationUpdate);
            });
            Timed(gFrameStats.physicsTime, [&] {
                Call(callbacks.PhysicsFixedUpdate);
                Call(callbacks.Physics2DFixedUpdate);
            });
            Call(callbacks.AnimatorFixedUpdateRetargetIKWrite);
            Timed(gFrameStats.delayedCallTime, [] { UpdateDelayedCalls(DelayedCallManager::kCallInFixedStep); });
        }
        ++fixedSteps;
    }
    gFrameStats.fixedUpdateCount = fixedSteps;

    if (worldPlaying)
    {
        Call(callbacks.PhysicsUpdate);
        Call(callbacks.Physics2DUpdate);
    }

    const InputManager* inputBeforeEvents = GetInputManagerPtr();
    // Remembered before GUI events and scripts run, so that the end of the frame can tell whether
    // a text field took the input during this frame.
    const bool hadTextFieldInput = inputBeforeEvents != nullptr && inputBeforeEvents->GetTextFieldInput();

    GUIManager* guiManager = GetGUIManagerPtr();
    if (guiManager != nullptr)
        guiManager->SendQueuedEvents();

    if (worldPlaying)
    {
        BuildSettings* buildSettings = GetBuildSettingsPtr();
        if (buildSettings != nullptr && buildSettings->usesOnMouseEvents)
            SendMouseEvents(guiManager != nullptr && guiManager->GetMouseUsed() ? 1 : 0);
    }

    Call(callbacks.Reserved0);
    Call(callbacks.WindUpdate);

    Timed(gFrameStats.behaviourTime, [] { GetBehaviourManager().Update(); });
    // This mask is run twice per frame, here after the normal updates and again after the late
    // ones, so a call that falls due during the late updates need not wait for the next frame.
    Timed(gFrameStats.delayedCallTime, [] { UpdateDelayedCalls(DelayedCallManager::kCallInFrame); });

    Call(callbacks.Reserved1);

    if (worldPlaying)
    {
        Timed(gFrameStats.animationTime, [&] {
            Call(callbacks.AnimatorUpdateFKMove);
            Call(callbacks.LegacyAnimationUpdate);
            Call(callbacks.AnimatorUpdateRetargetIKWrite);
        });
        // Either slot may be empty. The cast is unchecked and relies on these two slots holding
        // nothing but game managers.
        for (int slot : {(int)ManagerContext::kNetworkManager, (int)ManagerContext::kMasterServerInterface})
            if (Object* manager = GetManagerFromContext(slot))
                static_cast<GameManager*>(manager)->NetworkUpdate();
    }

    Call(callbacks.ParticleSystemBeginUpdateAll);

    Timed(gFrameStats.behaviourTime, [] { GetLateBehaviourManager().Update(); });
    Timed(gFrameStats.delayedCallTime, [] { UpdateDelayedCalls(DelayedCallManager::kCallInFrame); });

    if (IAudio* audio = GetIAudio())
        audio->Update();

    Call(callbacks.ParticlesLegacyUpdateAllParticleSystems);

    // The device is tested again here and at the later uses, because it can be lost after the
    // check at the start of the frame.
    if (performRendering && device.IsValidState())
        Call(callbacks.PhysicsSkinnedClothUpdate);

    Call(callbacks.ParticleSystemEndUpdateAll);

    GetRenderManager().UpdateAllRenderers();

    Call(callbacks.GISceneManagerUpdate);
    if (hook != nullptr)
        hook->Execute();

    Timed(gFrameStats.skinningTime, [&] {
        if (performRendering && device.IsValidState())
            SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRendering, nullptr);
    });

    WebScripting::Get().ProcessSendMessages();

    GetUpdateManager().Update();
    if (hook != nullptr)
        hook->Execute();

    if (performRendering && device.IsValidState())
        if (IAudio* audio = GetIAudio())
            audio->UpdateVideoTextures();

    Call(callbacks.AlignCanvasRectTransformWithCamera);
    Call(callbacks.WillRenderCanvases);
    Call(callbacks.CanvasManagerEmitWorldGeometry);
    Call(callbacks.CanvasmanagerEmitScreenSpaceCameraGeometry);

    if (performRendering)
    {
        // Batch mode draws nothing but still runs the end-of-frame calls. When drawing, those
        // calls sit between PlayerRender and EndFrame, so they run while the frame is still open.
        Timed(gFrameStats.renderTime, [&] {
            if (!batchMode)
                PlayerRender(false);
            UpdateDelayedCalls(DelayedCallManager::kCallAtEndOfFrame);
            if (!batchMode)
            {
                device.EndFrame();
                PresentAfterDraw(presentMode);
            }
        });
    }

    Korva::GetScene().ClearIntermediateRenderers();

    if (ScreenManager* screen = GetScreenManagerPtr())
    {
        // A frame drawn at the old size must not be presented later, so the debt is dropped.
        // Clearing gIsFirstFrame makes the next drawn frame appear at once even in
        // kPresentBeforeUpdate mode.
        if (screen->SetRequestedResolution())
        {
            gHasFrameToPresent = false;
            gIsFirstFrame = false;
        }
    }

    if (InputManager* input = GetInputManagerPtr())
        input->InputEndFrame();
    GetGUIEventManager().ClearEvents();

    Shader::HandleShadersWithErrors();

    InputManager* inputAtEnd = GetInputManagerPtr();
    // A text field became active during this frame, so the axes are reset and keys already held do
    // not go on steering the game while the user types.
    if (inputAtEnd != nullptr && !hadTextFieldInput && inputAtEnd->GetTextFieldInput())
        inputAtEnd->ResetInputAxes();

    // Script handles the collector found unreachable release their engine records here, on the main thread.
    scripting_gc_invoke_finalizers();
    GetMemoryManager().FrameMaintenance(false);

    GameCenter::ExecuteGameCenterCallbacks();

    if (presentMode == GfxDevice::kPresentAfterDraw)
        device.ResetFrameStats();
}
