#pragma once

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"

// Seconds since the first call, from the machine clock (replaceable by a virtual clock through the Foundation
// layer's clock source). The first call gives about 0.
double GetTimeSinceStartup();

// 1 / x when x > 1e-5, else 1, so a zero delta never divides by zero.
float CalcInvDeltaTime(float deltaTime);

// The engine's clock: once per frame the game time advances by the real time passed, scaled and bounded; the
// fixed-step clock follows it in whole steps. Readers read the active record: the frame clock, or the fixed
// clock while a fixed step runs.
class TimeManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(TimeManager, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct TimeRecord
    {
        double m_CurFrameTime = 0.0;
        double m_LastFrameTime = 0.0;
        float m_DeltaTime = 0.0F;
        float m_SmoothDeltaTime = 0.0F;
        float m_SmoothingWeight = 0.0F;
        float m_InvDeltaTime = 0.0F;
    };

    TimeManager(MemLabelId label, ObjectCreationMode mode);
    ~TimeManager() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;

    // Restarts every clock; with playing, the first frame reports the nominal delta of 0.02 s.
    void ResetTime(bool playing);
    // Advances the frame clock; called first in every frame.
    virtual void Update();
    // One step of the fixed-step loop: true while fixed time may advance towards the frame time (the step's work
    // runs once per true); the first false restores the frame clock as the active one.
    bool StepFixedTime();
    // The next advancing frame uses the nominal 0.02 s and the smoothing restarts.
    void SetPause(bool pause);
    void DidFinishLoadingLevel();

    // 0..100; other values (NaN too) are refused with an error and the old value stays.
    void SetTimeScale(float scale);
    float GetTimeScale() const { return m_TimeScale; }
    float GetMaximumDeltaTime() const { return m_MaximumTimestep; }

    // Real seconds since the last reset.
    double GetRealtime() const;

    // The active clock.
    double GetCurTime() const { return m_ActiveTime.m_CurFrameTime; }
    float GetDeltaTime() const { return m_ActiveTime.m_DeltaTime; }
    float GetInvDeltaTime() const { return m_ActiveTime.m_InvDeltaTime; }
    float GetSmoothDeltaTime() const { return m_ActiveTime.m_SmoothDeltaTime; }
    double GetTimeSinceLevelLoad() const { return m_ActiveTime.m_CurFrameTime + m_LevelLoadOffset; }
    float GetFixedDeltaTime() const { return m_FixedTime.m_DeltaTime; }
    float GetInvFixedDeltaTime() const { return m_FixedTime.m_InvDeltaTime; }
    // Seconds on the fixed-step clock and on the frame clock.
    double GetFixedStepClockTime() const { return m_FixedTime.m_CurFrameTime; }
    double GetFrameClockTime() const { return m_DynamicTime.m_CurFrameTime; }
    int GetFrameCount() const { return m_FrameCount; }
    int GetRenderFrameCount() const { return m_RenderFrameCount; }
    double GetUnscaledTime() const { return m_UnscaledTime; }
    double GetUnscaledDeltaTime() const { return m_UnscaledDeltaTime; }
    bool IsUsingFixedTimeStep() const { return m_IsInFixedStep; }

    // The frame rate vsync holds the game to (0: none), written by the player loop before each update.
    int GetVSyncFrameRate() const { return m_VSyncFrameRate; }
    void SetVSyncFrameRate(int rate) { m_VSyncFrameRate = rate; }

    const TimeRecord& GetFixedTimeRecord() const { return m_FixedTime; }
    const TimeRecord& GetFrameTimeRecord() const { return m_DynamicTime; }
    const TimeRecord& GetActiveTimeRecord() const { return m_ActiveTime; }

    // Tests of code that reads the clocks set them directly.
    void SetFixedStepClockTime(double seconds);
    void SetFrameClockTime(double seconds);
    void SetInFixedStep(bool inFixedStep);
    void SetFrameCount(int frameCount) { m_FrameCount = frameCount; }
    void SetDeltaTime(float seconds) { m_ActiveTime.m_DeltaTime = seconds; }

private:
    // ResetTime without the stage trace (the constructor's reset is not a stage of the player).
    void ResetClocks(bool playing);

    TimeRecord m_FixedTime;
    TimeRecord m_DynamicTime;
    TimeRecord m_ActiveTime;
    bool m_FirstFrame = false;
    bool m_FirstFrameAfterPause = false;
    bool m_FirstFixedFrameAfterReset = false;
    int m_FrameCount = 0;
    int m_RenderFrameCount = 0;
    double m_ZeroTime = 0.0;
    double m_RealZeroTime = 0.0;
    double m_LevelLoadOffset = 0.0;
    double m_UnscaledTime = 0.0;
    double m_UnscaledDeltaTime = 0.0;
    bool m_IsInFixedStep = false;
    float m_TimeScale = 1.0F;
    float m_MaximumTimestep = 1.0F / 3.0F;
    int m_VSyncFrameRate = -1;
};

template<class TransferFunction>
void TimeManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_FixedTime.m_DeltaTime, "Fixed Timestep", kSimpleEditorMask);
    transfer.Transfer(m_MaximumTimestep, "Maximum Allowed Timestep", kSimpleEditorMask);
    transfer.Transfer(m_TimeScale, "m_TimeScale", kSimpleEditorMask);
}

// Null while slot 7 is empty. Inline so that lower libraries reading the clocks need no link to this one.
inline TimeManager* GetTimeManagerPtr()
{
    return static_cast<TimeManager*>(GetManagerFromContext(ManagerContext::kTimeManager));
}

inline TimeManager& GetTimeManager()
{
    return *GetTimeManagerPtr();
}

void RegisterClass_TimeManager();
