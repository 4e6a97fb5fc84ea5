// Stand-in for the time manager until the input and time issue builds it: only the clocks that delayed calls
// read, set directly by its callers. Replace this file and TimeManager.cpp, do not extend them.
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
    // The active delta time in seconds (the input axes step by it).
    float GetDeltaTime() const { return m_DeltaTime; }

    void SetFixedStepClockTime(double seconds) { m_FixedStepClockTime = seconds; }
    void SetFrameClockTime(double seconds) { m_FrameClockTime = seconds; }
    void SetInFixedStep(bool inFixedStep) { m_InFixedStep = inFixedStep; }
    void SetFrameCount(int frameCount) { m_FrameCount = frameCount; }
    void SetDeltaTime(float seconds) { m_DeltaTime = seconds; }

private:
    double m_FixedStepClockTime = 0.0;
    double m_FrameClockTime = 0.0;
    bool m_InFixedStep = false;
    int m_FrameCount = 0;
    float m_DeltaTime = 0.0f;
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
