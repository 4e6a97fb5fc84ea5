/*
 * Turns a step of playback time into calls on script methods. AnimationClip::FireAnimationEvents
 * picks the events between two times and hands a copy of each to FireEvent, which searches the
 * component's game object for scripts that have the named method. The type of the method's single
 * parameter decides which field of the event becomes the argument; a parameter of the script event
 * class gets a new object filled by AnimationEventToBrannoc. The sender and snapshot pointers in
 * the event are set only around a call, so that conversion has to run inside this window.
 */
#include "Runtime/Animation/AnimationEvent.h"

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocHandles.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
// The argument for the method's one parameter; false for a parameter an event cannot fill.
bool AnimationEventAddArgument(AnimationEvent& event, BrannocMethod* method, ScriptingArguments& arguments)
{
    // A method without parameters is called with an empty argument list; one with two or more is
    // refused.
    const int count = brannoc_method_get_param_count(method);
    if (count == 0)
        return true;
    if (count != 1)
        return false;
    BrannocType* parameter = brannoc_method_get_param(method, 0);
    switch (brannoc_type_get_type(parameter))
    {
    case BRANNOC_TYPE_R4:
        arguments.AddFloat(event.floatParameter);
        return true;
    case BRANNOC_TYPE_I4:
        arguments.AddInt(event.intParameter);
        return true;
    case BRANNOC_TYPE_STRING:
        arguments.AddString(event.data.c_str());
        return true;
    case BRANNOC_TYPE_VALUETYPE:
    {
        // An enum parameter takes the event's integer; other value types, such as structs, are
        // refused.
        BrannocClass* klass = brannoc_type_get_class(parameter);
        if (klass == nullptr || !brannoc_class_is_enum(klass))
            return false;
        arguments.AddInt(event.intParameter);
        return true;
    }
    case BRANNOC_TYPE_CLASS:
    {
        BrannocClass* klass = brannoc_type_get_class(parameter);
        // A new AnimationEvent script object holding the event, its source and the animator's snapshots.
        BrannocClass* eventClass = BrannocHandles::B(GetScriptingManager().GetCommonClasses().animationEvent);
        if (klass != nullptr && klass == eventClass)
        {
            // The class match above is exact; any other class goes on to the engine object test
            // below.
            ScriptingObject* object = scripting_object_new(GetScriptingManager().GetCommonClasses().animationEvent);
            if (object == nullptr)
                return false;
            AnimationEventToBrannoc(event, ExtractScriptingObjectData<BrannocAnimationEvent>(object));
            arguments.AddObject(object);
            return true;
        }
        BrannocClass* engineObject =
            BrannocHandles::B(GetScriptingManager().GetCommonClasses().korvaEngineObject);
        // The parameter must be the engine object class itself or derive from it.
        if (klass == nullptr || engineObject == nullptr ||
            (klass != engineObject && !brannoc_class_is_subclass_of(klass, engineObject, 0)))
            return false;
        // Only an object of the parameter's class reaches the method: the script code is compiled.
        ScriptingObject* wrapper =
            Scripting::GetScriptingWrapperForInstanceID(event.objectReferenceParameter.GetInstanceID());
        // A wrapper of an unrelated class is replaced by null and the method is still called: a
        // parameter of class A given an object of class B, where B does not derive from A,
        // receives null.
        if (wrapper != nullptr)
        {
            BrannocClass* actual = brannoc_object_get_class(wrapper);
            if (actual != klass && !brannoc_class_is_subclass_of(actual, klass, 0))
                wrapper = nullptr;
        }
        arguments.AddObject(wrapper);
        return true;
    }
    default:
        return false;
    }
}
}

// A clip that does not resolve gives instance ID 0, while the weight is still copied.
void AnimatorClipInfoToBrannoc(const AnimatorClipInfo& info, BrannocAnimatorClipInfo& out)
{
    AnimationClip* clip = info.clip.Resolve();
    out.m_ClipInstanceID = clip != nullptr ? clip->GetInstanceID() : 0;
    out.m_Weight = info.weight;
}

// The snapshots are copied by value, so out stays usable after the event's pointers are cleared.
// Where the event has no snapshot, that part of out keeps what it held before.
void AnimationEventToBrannoc(const AnimationEvent& event, BrannocAnimationEvent& out)
{
    out.m_Time = event.time;
    out.m_FunctionName = scripting_string_new(event.functionName);
    out.m_StringParameter = scripting_string_new(event.data);
    out.m_ObjectReferenceParameter =
        Scripting::GetScriptingWrapperForInstanceID(event.objectReferenceParameter.GetInstanceID());
    out.m_FloatParameter = event.floatParameter;
    out.m_IntParameter = event.intParameter;
    out.m_MessageOptions = event.messageOptions;
    out.m_Source = event.stateSender != nullptr ? 1 : event.animatorClipInfo != nullptr ? 2 : 0;
    // The script handle of the legacy state that fired the event (made on first use, then kept by the state).
    out.m_StateSender = nullptr;
    if (event.stateSender != nullptr)
        if (ScriptingClass* stateClass = GetBuiltinScriptingClass("AnimationState", true))
            out.m_StateSender = Scripting::TrackedReferenceBaseToScriptingObjectImpl(event.stateSender, stateClass);
    if (event.animatorStateInfo != nullptr)
        out.m_AnimatorStateInfo = *event.animatorStateInfo;
    if (event.animatorClipInfo != nullptr)
        AnimatorClipInfoToBrannoc(*event.animatorClipInfo, out.m_AnimatorClipInfo);
}

// Scripts without the method are passed over silently, so true means that the object was active,
// not that something was called.
bool FireEvent(AnimationEvent& event, Korva::Component& component, AnimationState* state,
               AnimatorStateInfo* stateInfo, AnimatorClipInfo* clipInfo)
{
    if (!component.IsActive())
        return false;
    Korva::GameObject& gameObject = component.GetGameObject();
    // Methods may add components: the count is read again each time.
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        // The class ID test has to come before the static_cast, which checks nothing itself.
        if (gameObject.GetComponentClassIDAtIndex(i) != ClassID(DizeVevozidez))
            continue;
        DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(gameObject.GetComponentPtrAtIndex(i));
        if (behaviour == nullptr || behaviour->GetInstance() == nullptr)
            continue;
        ScriptingMethod method = behaviour->FindMethod(event.functionName.c_str());
        if (method.IsNull())
            continue;
        // The pointers belong to the caller and are read while the argument is built, so they are
        // set before AnimationEventAddArgument runs and cleared again at the end of this pass.
        event.stateSender = state;
        event.animatorStateInfo = stateInfo;
        event.animatorClipInfo = clipInfo;
        ScriptingInvocation invocation(method);
        invocation.object = behaviour->GetInstance();
        invocation.objectInstanceIDContextForException = behaviour->GetInstanceID();
        invocation.logException = true;
        if (!AnimationEventAddArgument(event, BrannocHandles::B(method), invocation.arguments))
        {
            // A refused signature is logged against this script only; the loop goes on to the next
            // component.
            KorvaStr message = Format("Failed to call AnimationEvent %s of class %s.\nThe function must have either 0 "
                                      "or 1 parameters and the parameter can only be: string, float, int, enum, "
                                      "Object and AnimationEvent.",
                                      event.functionName.c_str(), behaviour->GetScriptClassName().c_str());
            DebugStringToFile(message.c_str(), 0, __FILE__, __LINE__, 1, behaviour->GetInstanceID());
        }
        else
        {
            // The earlier value is put back rather than false, so that an event fired from within
            // another event's method does not lift the block for the outer call.
            const bool previous = GetDisableImmediateDestruction();
            SetDisableImmediateDestruction(true);
            ScriptingException* exception = nullptr;
            ScriptingObject* result = invocation.Invoke(&exception, false);
            SetDisableImmediateDestruction(previous);
            // A returned object may be a coroutine to start; after an exception the result is not
            // used.
            if (result != nullptr && exception == nullptr)
                behaviour->HandleCoroutineReturnValue(method, result);
        }
        event.stateSender = nullptr;
        event.animatorStateInfo = nullptr;
        event.animatorClipInfo = nullptr;
    }
    return true;
}

// Fires the events passed on the way from previousTime to currentTime. Equal times fire nothing,
// even with includeStartTime. When currentTime lies on the far side of previousTime for the given
// direction, playback has wrapped and the window is handled in two parts.
void AnimationClip::FireAnimationEvents(float previousTime, float currentTime, Korva::Component& source,
                                        AnimatorStateInfo* stateInfo, AnimatorClipInfo* clipInfo,
                                        bool includeStartTime, bool backwards)
{
    const float p = previousTime;
    const float c = currentTime;
    if (p == c)
        return;
    // The called methods may change the clip's events: each event is copied before its call, and the count is read
    // again after every call.
    auto count = [this]() { return (int)m_Events.size(); };
    auto fire = [&](int i) {
        // FireEvent writes into the event and the script may resize m_Events, so a reference into
        // the array could dangle during the call.
        AnimationEvent event = m_Events[i];
        FireEvent(event, source, nullptr, stateInfo, clipInfo);
    };
    if (!backwards && p < c)
    {
        for (int i = 0; i < count(); ++i)
        {
            const float t = m_Events[i].time;
            // The window excludes its start and includes its end: from 0.2 to 0.5, an event at 0.5
            // fires now, and the next step, starting at 0.5, skips it unless includeStartTime is
            // set.
            if ((p < t && t <= c) || (t == p && includeStartTime))
                fire(i);
            // Stopping here relies on events sorted by ascending time. t was read before the call,
            // so it is still valid if the script changed the array.
            if (t >= c)
                break;
        }
    }
    else if (!backwards)
    {
        // Wrapped forward, first the tail and then the head: from 0.9 to 0.2, an event at 0.95
        // fires before one at 0.1.
        for (int i = 0; i < count(); ++i)
            if (m_Events[i].time > p)
                fire(i);
        for (int i = 0; i < count(); ++i)
            if (m_Events[i].time < c)
                fire(i);
    }
    else if (c < p)
    {
        // Backwards the array is walked from its end, so later events fire first, and the window
        // is mirrored: from 0.5 to 0.2, an event at 0.2 fires and one at 0.5 needs
        // includeStartTime.
        for (int i = count() - 1; i >= 0; --i)
        {
            // A called method may have removed events; step down until the index is inside the
            // array again.
            if (i >= count())
                continue;
            const float t = m_Events[i].time;
            if ((c <= t && t < p) || (t == p && includeStartTime))
                fire(i);
            if (t <= c)
                break;
        }
    }
    else
    {
        // Wrapped backwards, first the head and then the tail: from 0.1 to 0.8, an event at 0.05
        // fires before one at 0.9.
        for (int i = count() - 1; i >= 0; --i)
            if (i < count() && m_Events[i].time < p)
                fire(i);
        for (int i = count() - 1; i >= 0; --i)
            if (i < count() && m_Events[i].time > c)
                fire(i);
    }
}
