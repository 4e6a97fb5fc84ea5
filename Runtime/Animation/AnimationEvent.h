#pragma once

// A named call a clip makes into the scripts of the animated game object when playback passes its time.
#include "Runtime/Animation/AnimatorStateInfo.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/KorvaStr.h"

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

class AnimationClip;
class AnimationState;

struct AnimationEvent
{
    float time = 0.0f;
    KorvaStr functionName;
    KorvaStr data;
    PPtr<Object> objectReferenceParameter;
    float floatParameter = 0.0f;
    int intParameter = 0;
    int messageOptions = 0;

    // Set only while the event is being fired.
    AnimationState* stateSender = nullptr;
    AnimatorStateInfo* animatorStateInfo = nullptr;
    AnimatorClipInfo* animatorClipInfo = nullptr;

    static const char* GetTypeString() { return "AnimationEvent"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(time, "time");
        transfer.Transfer(functionName, "functionName");
        transfer.Transfer(data, "data");
        transfer.Transfer(objectReferenceParameter, "objectReferenceParameter");
        transfer.Transfer(floatParameter, "floatParameter");
        transfer.Transfer(intParameter, "intParameter");
        transfer.Transfer(messageOptions, "messageOptions");
    }
};

namespace Korva
{
class Component;
}

// The field block of the script-side AnimationEvent object.
struct BrannocAnimationEvent
{
    float m_Time = 0.0f;
    ScriptingString* m_FunctionName = nullptr;
    ScriptingString* m_StringParameter = nullptr;
    ScriptingObject* m_ObjectReferenceParameter = nullptr;
    float m_FloatParameter = 0.0f;
    int32_t m_IntParameter = 0;
    int32_t m_MessageOptions = 0;
    int32_t m_Source = 0; // 1 fired by a legacy state, 2 by an Animator, 0 otherwise
    ScriptingObject* m_StateSender = nullptr;
    AnimatorStateInfo m_AnimatorStateInfo;
    BrannocAnimatorClipInfo m_AnimatorClipInfo;
};

void AnimationEventToBrannoc(const AnimationEvent& event, BrannocAnimationEvent& out);

// Calls the event's method on every script of the component's game object, with at most one argument taken from the
// event. False when the game object is not active.
bool FireEvent(AnimationEvent& event, Korva::Component& component, AnimationState* state,
               AnimatorStateInfo* stateInfo, AnimatorClipInfo* clipInfo);
