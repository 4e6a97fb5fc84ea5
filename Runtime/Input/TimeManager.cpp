// Stand-in: see TimeManager.h.
#include "Runtime/Input/TimeManager.h"

#include <time.h>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Utilities/StandInTrace.h"

IMPLEMENT_CLASS(TimeManager)

namespace
{
double RealTimeSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}
}

TimeManager::~TimeManager()
{
}

void TimeManager::Update()
{
    standin::Trace("TimeManager::Update");
    const double now = RealTimeSeconds();
    double delta;
    if (m_FirstFrameAfterReset)
        delta = 0.0;
    else if (m_AfterPause)
        delta = kFixedDeltaTime;
    else if (m_TestFrameDelta >= 0.0)
        delta = m_TestFrameDelta;
    else
        delta = now - m_LastRealTime;
    if (delta > kMaximumDeltaTime)
        delta = kMaximumDeltaTime;
    if (delta < 0.0)
        delta = 0.0;
    m_LastRealTime = now;
    m_FirstFrameAfterReset = false;
    m_AfterPause = false;

    m_DeltaTime = delta * m_TimeScale;
    m_FrameClockTime += m_DeltaTime;
    m_InFixedStep = false;
    ++m_FrameCount;
}

bool TimeManager::StepFixedTime()
{
    if (m_FirstFixedStepAfterReset)
    {
        m_FirstFixedStepAfterReset = false;
        m_InFixedStep = true;
        return true;
    }
    if (m_FrameClockTime - m_FixedStepClockTime >= kFixedDeltaTime)
    {
        m_FixedStepClockTime += kFixedDeltaTime;
        m_InFixedStep = true;
        return true;
    }
    m_InFixedStep = false;
    return false;
}

void TimeManager::SetPause(bool pause)
{
    standin::Trace("TimeManager::SetPause");
    m_AfterPause = true;
    ++m_PauseCount;
}

void TimeManager::ResetTime(bool worldPlaying)
{
    standin::Trace("TimeManager::ResetTime");
    m_FrameClockTime = 0.0;
    m_FixedStepClockTime = 0.0;
    m_DeltaTime = 0.0;
    m_InFixedStep = false;
    m_FirstFrameAfterReset = true;
    m_FirstFixedStepAfterReset = true;
}

void TimeManager::DidFinishLoadingLevel()
{
    standin::Trace("TimeManager::DidFinishLoadingLevel");
    m_FirstFrameAfterReset = true;
}
