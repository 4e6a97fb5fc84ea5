#pragma once

// One frame of the engine, and the frame-level helpers beside it: time update and target frame rate, rendering
// of all cameras and the GUI, presentation, the mouse-in-window test and the per-frame statistics.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Runtime/GfxDevice/GfxDevice.h"

// The per-frame callback slots that optional modules fill when they initialise; all null at start. The loop
// tests each entry before calling it.
struct PlayerLoopCallbacks
{
    typedef void (*Callback)();

    Callback Reserved0;                                  // 0
    Callback Reserved1;                                  // 1
    Callback AnimatorFixedUpdateRetargetIKWrite;         // 2
    Callback AnimatorUpdateRetargetIKWrite;              // 3
    Callback AnimatorUpdateFKMove;                       // 4
    Callback AnimatorFixedUpdateFKMove;                  // 5
    Callback PhysicsFixedUpdate;                         // 6
    Callback PhysicsUpdate;                              // 7
    Callback PhysicsRefreshWhenPaused;                   // 8
    Callback PhysicsSkinnedClothUpdate;                  // 9
    Callback PhysicsResetInterpolatedTransformPosition;  // 10
    Callback Physics2DUpdate;                            // 11
    Callback Physics2DFixedUpdate;                       // 12
    Callback LegacyFixedAnimationUpdate;                 // 13
    Callback LegacyAnimationUpdate;                      // 14
    Callback CanvasManagerEmitWorldGeometry;             // 15
    Callback CanvasmanagerEmitScreenSpaceCameraGeometry; // 16
    Callback CanvasManagerRenderOverlays;                // 17
    Callback UpdateCanvasRectTransform;                  // 18
    Callback AlignCanvasRectTransformWithCamera;         // 19
    Callback WillRenderCanvases;                         // 20
    Callback Reserved21;                                 // 21
    Callback Reserved22;                                 // 22
    Callback TextRenderingGarbageCollect;                // 23
    Callback ParticleSystemBeginUpdateAll;               // 24
    Callback ParticleSystemEndUpdateAll;                 // 25
    Callback ParticlesLegacyUpdateAllParticleSystems;    // 26
    Callback WindUpdate;                                 // 27
    Callback GISceneManagerUpdate;                       // 28

    enum { kCount = 29 };

    // The entry of a table index.
    Callback& Entry(int index) { return reinterpret_cast<Callback*>(this)[index]; }
};
static_assert(sizeof(PlayerLoopCallbacks) == PlayerLoopCallbacks::kCount * sizeof(PlayerLoopCallbacks::Callback),
              "the callback table is 29 packed entries");
static_assert(std::is_standard_layout_v<PlayerLoopCallbacks>, "entries are addressed by index");

extern PlayerLoopCallbacks gPlayerLoopCallbacks;

// Clock ticks spent in the stages of the frame; cleared after every presentation.
struct FrameStats
{
    uint64_t fixedBehaviourTime;
    uint64_t physicsTime;
    uint64_t behaviourTime;
    uint64_t delayedCallTime;
    uint64_t skinningTime;
    uint64_t animationTime;
    uint64_t renderTime;
    int32_t fixedUpdateCount; // fixed steps of the last frame
};

// An optional observer of the frame, called twice per frame.
class IHookEvent
{
public:
    virtual ~IHookEvent() {}
    virtual void Execute() = 0;
};

extern bool s_InsidePlayerLoop;
extern bool gHasFrameToPresent;
extern bool gIsFirstFrame;
extern int gTargetFrameRate;

void PlayerLoop(bool batchMode, bool performRendering, IHookEvent* hook);
void PlayerRender(bool presentImmediately);
void PresentAndSync();
void PresentAfterDraw(GfxDevice::PresentMode mode);
void PlayerUpdateTime();
float GetActualTargetFrameRate(int vSyncCount);
int GetTargetFrameRate();
void SetTargetFrameRate(int rate);
const FrameStats& GetFrameStats();
void ProcessMouseInWindow();

// Nanoseconds of the monotonic clock: the unit of the frame statistics.
uint64_t GetFrameStatsTicks();
