#pragma once

// One 1/60 s frame of the script passes as the player loop runs them, without physics or rendering: the clock moves
// on, then the behaviour and delayed-call passes in the loop's order and the queued native-to-script messages.
#include "PlatformDependent/CommonWebPlugin/WebScripting.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Input/TimeManager.h"

inline void StepScriptFrame(double& clock)
{
    const float dt = 1.0f / 60.0f;
    clock += dt;
    TimeManager& time = GetTimeManager();
    time.SetFixedStepClockTime(clock);
    time.SetFrameClockTime(clock);
    time.SetDeltaTime(dt);
    time.SetFrameCount(time.GetFrameCount() + 1);
    DelayedCallManager& delayed = GetDelayedCallManager();
    delayed.Update(DelayedCallManager::kCallAtFrameStart);
    GetFixedBehaviourManager().Update();
    delayed.Update(DelayedCallManager::kCallInFixedStep);
    GetBehaviourManager().Update();
    delayed.Update(DelayedCallManager::kCallInFrame);
    GetLateBehaviourManager().Update();
    delayed.Update(DelayedCallManager::kCallAtEndOfFrame);
    WebScripting::Get().ProcessSendMessages();
}
