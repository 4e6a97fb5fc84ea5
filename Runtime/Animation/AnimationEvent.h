#pragma once

// A named call a clip makes into the scripts of the animated game object when playback passes its time.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/KorvaStr.h"

class AnimationState;
struct AnimatorStateInfo;
struct AnimatorClipInfo;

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

// Calls the event's method on every script of the component's game object, with at most one argument taken from the
// event. False when the game object is not active.
bool FireEvent(AnimationEvent& event, Korva::Component& component, AnimationState* state,
               AnimatorStateInfo* stateInfo, AnimatorClipInfo* clipInfo);
