/*
 * Turns machine-clock readings into a frame clock, a fixed-step clock and a copy of whichever is
 * active. Update bounds and scales the real time since the last frame and moves the frame clock;
 * StepFixedTime, repeated until it gives false, then brings the fixed clock up to it. Because the
 * active record is a copy, code that moves a clock must refresh it too. Resets, pauses and level
 * loads set flags that make a coming Update take a nominal step.
 */
#include "Runtime/Input/TimeManager.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TestProbe.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS(TimeManager)
IMPLEMENT_OBJECT_SERIALIZE(TimeManager)

namespace
{
const float kDefaultFixedDeltaTime = 0.02F;
const float kDefaultMaximumDeltaTime = 1.0F / 3.0F;
const float kNominalFrameDeltaTime = 0.02F;
const double kMinimumFrameDeltaTime = 1e-5;
const float kExactTimeScaleEpsilon = 1e-6F;
const float kMinimumFixedDeltaTime = 1e-4F;
const float kMaximumFixedDeltaTime = 10.0F;
const float kMaximumTimeScale = 100.0F;
const float kSmoothingFactor = 0.2F;
}

float CalcInvDeltaTime(float deltaTime)
{
    return deltaTime > 1e-5F ? 1.0F / deltaTime : 1.0F;
}

TimeManager::TimeManager(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    // Must be set before ResetClocks, which divides by it; the record itself starts with 0.
    m_FixedTime.m_DeltaTime = kDefaultFixedDeltaTime;
    m_TimeScale = 1.0F;
    m_MaximumTimestep = kDefaultMaximumDeltaTime;
    ResetClocks(IsWorldPlaying());
}

TimeManager::~TimeManager()
{
}

// Of the fixed record only the step is serialized, so the values derived from it are rebuilt here.
void TimeManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    m_FixedTime.m_InvDeltaTime = 1.0F / m_FixedTime.m_DeltaTime;
    m_FixedTime.m_SmoothDeltaTime = m_FixedTime.m_DeltaTime;
}

void TimeManager::CheckConsistency()
{
    Super::CheckConsistency();
    // Also catches a NaN step, which compares false everywhere.
    if (!(m_FixedTime.m_DeltaTime >= kMinimumFixedDeltaTime))
        m_FixedTime.m_DeltaTime = kMinimumFixedDeltaTime;
    else
        m_FixedTime.m_DeltaTime = std::min(m_FixedTime.m_DeltaTime, kMaximumFixedDeltaTime);
    // Stored values get the setter's checks: a time scale outside 0..100 is clamped (a NaN one takes the
    // default), and a maximum delta time that is not finite takes the default.
    if (!(m_TimeScale >= 0.0F && m_TimeScale <= kMaximumTimeScale))
    {
        const float stored = m_TimeScale;
        m_TimeScale = std::isnan(stored) ? 1.0F : std::clamp(stored, 0.0F, kMaximumTimeScale);
        WarningString(Format("The stored time scale %g is out of range (0 to 100): %g is used.", stored, m_TimeScale)
                          .c_str());
    }
    if (!std::isfinite(m_MaximumTimestep))
    {
        WarningString(Format("The stored maximum allowed timestep %g is not finite: %g is used.", m_MaximumTimestep,
                             kDefaultMaximumDeltaTime)
                          .c_str());
        m_MaximumTimestep = kDefaultMaximumDeltaTime;
    }
    // Relies on the step being bounded above: with a step of 0.5, a stored limit of 0.333 becomes
    // 0.5. Negative limits are raised the same way.
    m_MaximumTimestep = std::max(m_MaximumTimestep, m_FixedTime.m_DeltaTime);
    // Keep the derived values right whichever of this and AwakeFromLoad runs first.
    m_FixedTime.m_InvDeltaTime = 1.0F / m_FixedTime.m_DeltaTime;
    m_FixedTime.m_SmoothDeltaTime = m_FixedTime.m_DeltaTime;
}

void TimeManager::ResetTime(bool playing)
{
    testprobe::Trace("TimeManager::ResetTime");
    ResetClocks(playing);
}

void TimeManager::ResetClocks(bool playing)
{
    m_DynamicTime.m_CurFrameTime = 0.0;
    m_DynamicTime.m_LastFrameTime = 0.0;
    // The first Update returns before it computes a delta, so that frame reports this value.
    m_DynamicTime.m_DeltaTime = playing ? kNominalFrameDeltaTime : 0.0F;
    m_DynamicTime.m_InvDeltaTime = playing ? 1.0F / kNominalFrameDeltaTime : 0.0F;
    m_DynamicTime.m_SmoothDeltaTime = 0.0F;
    m_DynamicTime.m_SmoothingWeight = 0.0F;

    m_FixedTime.m_CurFrameTime = 0.0;
    m_FixedTime.m_LastFrameTime = 0.0;
    m_FixedTime.m_InvDeltaTime = 1.0F / m_FixedTime.m_DeltaTime;

    m_ActiveTime = m_DynamicTime;

    m_FirstFrame = true;
    m_FirstFrameAfterPause = true;
    m_FirstFixedFrameAfterReset = true;
    m_FrameCount = 0;
    m_RenderFrameCount = 0;

    // One reading starts both clocks at the same moment. Update keeps moving m_ZeroTime, while
    // m_RealZeroTime stays until the next reset.
    const double now = GetTimeSinceStartup();
    m_ZeroTime = now;
    m_RealZeroTime = now;

    m_LevelLoadOffset = 0.0;
    m_UnscaledTime = 0.0;
    m_UnscaledDeltaTime = 0.0;
}

void TimeManager::Update()
{
    testprobe::Trace("TimeManager::Update");
    ++m_FrameCount;
    ++m_RenderFrameCount;

    const double now = GetTimeSinceStartup();
    const double unscaled = now - m_RealZeroTime;
    m_UnscaledDeltaTime = unscaled - m_UnscaledTime;
    m_UnscaledTime = unscaled;

    // Game time holds for this frame. Wherever this flag is set, m_FirstFrameAfterPause is set
    // too, so the following Update takes the nominal step whatever time has passed.
    if (m_FirstFrame)
    {
        m_FirstFrame = false;
        return;
    }

    const double current = m_DynamicTime.m_CurFrameTime;
    double next;
    if (m_FirstFrameAfterPause)
    {
        next = current + kNominalFrameDeltaTime * m_TimeScale;
    }
    else
    {
        // Real time since the last advance, because m_ZeroTime was rebased then. With a limit of
        // 0.333 and scale 2, a stall of 2 s moves the clock by 0.667, not 4. At scale 1 the clock
        // is read off directly, which avoids rounding the elapsed time to float.
        const double elapsed = now - m_ZeroTime - current;
        if (elapsed > m_MaximumTimestep)
            next = current + m_MaximumTimestep * m_TimeScale;
        else if (elapsed < kMinimumFrameDeltaTime)
            next = current + kMinimumFrameDeltaTime * m_TimeScale;
        else if (std::fabs(m_TimeScale - 1.0F) <= kExactTimeScaleEpsilon)
            next = now - m_ZeroTime;
        else
            next = current + m_TimeScale * (float)elapsed;
    }

    m_DynamicTime.m_LastFrameTime = current;
    m_DynamicTime.m_CurFrameTime = next;
    const float delta = (float)(next - current);
    m_DynamicTime.m_DeltaTime = delta;
    m_DynamicTime.m_InvDeltaTime = CalcInvDeltaTime(delta);

    // A bias-corrected moving average: the first sample counts fully, later ones by kSmoothingFactor.
    m_DynamicTime.m_SmoothingWeight = m_DynamicTime.m_SmoothingWeight * (1.0F - kSmoothingFactor) + kSmoothingFactor;
    // The stored weight runs 0.2, 0.36, 0.488, so the newest delta counts 1, then 0.56, then 0.41,
    // sinking towards 0.2.
    const float weight = kSmoothingFactor / m_DynamicTime.m_SmoothingWeight;
    m_DynamicTime.m_SmoothDeltaTime = weight * delta + (1.0F - weight) * m_DynamicTime.m_SmoothDeltaTime;

    m_ActiveTime = m_DynamicTime;
    // Rebased on the time just reported, so what the limit or the scale left out is not made up
    // later.
    m_ZeroTime = now - next;

    if (m_FirstFrameAfterPause)
    {
        m_FirstFrameAfterPause = false;
        // Drops the nominal delta from the average: the next measured frame counts fully again.
        m_DynamicTime.m_SmoothingWeight = 0.0F;
    }
}

bool TimeManager::StepFixedTime()
{
    const double fixedTime = m_FixedTime.m_CurFrameTime;
    const float step = m_FixedTime.m_DeltaTime;
    // With a step of 0.02 and the frame clock at 0.05, a fixed clock at 0 moves to 0.02 and 0.04,
    // then stops because 0.06 is too far. The first step after a reset runs at time 0 without
    // advancing, even if the frame clock is still 0.
    if (fixedTime + step > m_DynamicTime.m_CurFrameTime && !m_FirstFixedFrameAfterReset)
    {
        m_ActiveTime = m_DynamicTime;
        m_IsInFixedStep = false;
        return false;
    }

    m_FixedTime.m_LastFrameTime = fixedTime;
    if (!m_FirstFixedFrameAfterReset)
        m_FixedTime.m_CurFrameTime = fixedTime + step;
    m_ActiveTime = m_FixedTime;
    m_IsInFixedStep = true;
    m_FirstFixedFrameAfterReset = false;
    return true;
}

// The argument is ignored, so pausing and resuming act alike.
void TimeManager::SetPause(bool)
{
    testprobe::Trace("TimeManager::SetPause");
    m_FirstFrameAfterPause = true;
}

void TimeManager::DidFinishLoadingLevel()
{
    testprobe::Trace("TimeManager::DidFinishLoadingLevel");
    // The frame clock itself is not reset; at 12.5 the offset becomes -12.5 and time since level
    // load starts from 0.
    m_LevelLoadOffset = -m_DynamicTime.m_CurFrameTime;
    m_FirstFrame = true;
    m_FirstFrameAfterPause = true;
}

void TimeManager::SetTimeScale(float scale)
{
    if (scale <= kMaximumTimeScale && scale >= 0.0F)
        m_TimeScale = scale;
    else
        ErrorString("Time.timeScale is out of range. Needs to be between 0 and 100.");
}

// Reads the machine clock on each call, so it moves on within a frame, while GetUnscaledTime holds
// the last Update's value.
double TimeManager::GetRealtime() const
{
    return GetTimeSinceStartup() - m_RealZeroTime;
}

void TimeManager::SetFixedStepClockTime(double seconds)
{
    m_FixedTime.m_CurFrameTime = seconds;
    if (m_IsInFixedStep)
        m_ActiveTime = m_FixedTime;
}

void TimeManager::SetFrameClockTime(double seconds)
{
    m_DynamicTime.m_CurFrameTime = seconds;
    if (!m_IsInFixedStep)
        m_ActiveTime = m_DynamicTime;
}

void TimeManager::SetInFixedStep(bool inFixedStep)
{
    m_IsInFixedStep = inFixedStep;
    m_ActiveTime = inFixedStep ? m_FixedTime : m_DynamicTime;
}
