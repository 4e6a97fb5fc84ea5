// Stand-in for the time manager until the input and time issue builds it: the frame and fixed-step clocks, the
// time scale, pause and reset, and the vsync frame-rate field the player loop writes. A frame's delta is real
// elapsed time unless a test sets one. Replace this file and TimeManager.cpp, do not extend them.
#pragma once

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"

class TimeManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(TimeManager, GlobalGameManager)
public:
    TimeManager(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}
    ~TimeManager() override;

    // Seconds on the fixed-step clock and on the frame clock.
    double GetFixedStepClockTime() const { return m_FixedStepClockTime; }
    double GetFrameClockTime() const { return m_FrameClockTime; }
    // The active clock: the fixed-step clock inside a fixed step, the frame clock otherwise.
    double GetCurTime() const { return m_InFixedStep ? m_FixedStepClockTime : m_FrameClockTime; }
    int GetFrameCount() const { return m_FrameCount; }

    void SetFixedStepClockTime(double seconds) { m_FixedStepClockTime = seconds; }
    void SetFrameClockTime(double seconds) { m_FrameClockTime = seconds; }
    void SetInFixedStep(bool inFixedStep) { m_InFixedStep = inFixedStep; }
    void SetFrameCount(int frameCount) { m_FrameCount = frameCount; }

    // Advances the frame clock by the elapsed time (at most the maximum delta; one fixed step after a pause)
    // times the time scale, and counts the frame.
    void Update();
    // True while the frame clock is at least one fixed step ahead of the fixed-step clock, advancing the
    // fixed-step clock and making it active; true once in the first frame after a reset. False makes the frame
    // clock active again.
    bool StepFixedTime();
    // The argument is ignored: the next update follows a pause.
    void SetPause(bool pause);
    void ResetTime(bool worldPlaying);
    void DidFinishLoadingLevel();

    float GetTimeScale() const { return m_TimeScale; }
    void SetTimeScale(float scale) { m_TimeScale = scale < 0.0f ? 0.0f : (scale > 100.0f ? 100.0f : scale); }
    double GetDeltaTime() const { return m_DeltaTime; }
    double GetFixedDeltaTime() const { return kFixedDeltaTime; }
    int GetVSyncFrameRate() const { return m_VSyncFrameRate; }
    void SetVSyncFrameRate(int rate) { m_VSyncFrameRate = rate; }

    // The stand-in's test hook: every following frame lasts this many seconds (negative: real time).
    void SetTestFrameDelta(double seconds) { m_TestFrameDelta = seconds; }
    int GetPauseCount() const { return m_PauseCount; }

    static constexpr double kFixedDeltaTime = 0.02;
    static constexpr double kMaximumDeltaTime = 1.0 / 3.0;

private:
    double m_FixedStepClockTime = 0.0;
    double m_FrameClockTime = 0.0;
    bool m_InFixedStep = false;
    int m_FrameCount = 0;

    float m_TimeScale = 1.0f;
    double m_DeltaTime = 0.0;
    double m_TestFrameDelta = -1.0;
    double m_LastRealTime = -1.0;
    bool m_FirstFrameAfterReset = true;
    bool m_FirstFixedStepAfterReset = true;
    bool m_AfterPause = false;
    int m_PauseCount = 0;
    int m_VSyncFrameRate = -1;
};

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
