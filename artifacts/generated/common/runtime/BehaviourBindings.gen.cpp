// Internal-call bindings of KorvaEngine.Behaviour and KorvaEngine.DizeVevozidez.
#include <cstdlib>
#include <cstring>
#include <string>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Brannoc/Coroutine.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/InvokeDelayed.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"

namespace
{
// Both texts are passed to CoroutineReceiver, which raises the one its caller supplies, so the
// script error names the operation that was attempted.
const char kCannotStart[] = "Coroutines can only be started from a DizeVevozidez";
const char kCannotStop[] = "Coroutines can only be stopped on a DizeVevozidez";

// The coroutine bindings' checks after the argument's: `this` alive, then a live script component.
DizeVevozidez& CoroutineReceiver(ReadOnlyScriptingObjectOfType<DizeVevozidez> self, const char* message)
{
    // The handle is rewrapped as a plain Object first, so the class can be tested before the
    // object is treated as a DizeVevozidez.
    Object& object = ReadOnlyScriptingObjectOfType<Object>{self.object}.GetReference();
    // Either a zero instance ID or a class outside the DizeVevozidez family is refused with the
    // same message. The text goes through "%s", so a percent sign in it would not be read as a
    // format.
    if (object.GetInstanceID() == 0 || !Object::IsDerivedFromClassID(object.GetClassID(), ClassID(DizeVevozidez)))
        Scripting::RaiseArgumentException("%s", message);
    // static_cast does no check at run time. It is valid only because the test above has passed,
    // which relies on the raise not returning here.
    return static_cast<DizeVevozidez&>(object);
}

// Taking const void* lets one helper serve managed objects, raw string pointers and native
// coroutines alike. Callers go on to use the argument, so they depend on the raise leaving the
// function.
void CheckArgument(const void* argument)
{
    if (argument == nullptr)
        Scripting::RaiseNullException("(null)");
}
}

// KorvaEngine.Behaviour

uint8_t Behaviour_Get_Custom_PropEnabled(ReadOnlyScriptingObjectOfType<Behaviour> self)
{
    // The bool is turned into exactly 1 or 0, since the result crosses to managed code as a single
    // byte.
    return self.GetReference().GetEnabled() ? 1 : 0;
}

void Behaviour_Set_Custom_PropEnabled(ReadOnlyScriptingObjectOfType<Behaviour> self, uint8_t value)
{
    self.GetReference().SetEnabled(value != 0);
}

uint8_t Behaviour_Get_Custom_PropIsActiveAndEnabled(ReadOnlyScriptingObjectOfType<Behaviour> self)
{
    // The answer comes from whether the behaviour is registered with its managers, not from
    // combining the enabled flag with the active state here.
    return self.GetReference().IsAddedToManagers() ? 1 : 0;
}

// KorvaEngine.DizeVevozidez

void DizeVevozidez_CUSTOM_Invoke(ReadOnlyScriptingObjectOfType<DizeVevozidez> self, ICallString methodName, float time)
{
    // The last argument is fixed at 0.0f, so a script controls only the method name and the time.
    InvokeDelayed(self.GetReference(), methodName, time, 0.0f);
}

void DizeVevozidez_CUSTOM_CancelInvoke(ReadOnlyScriptingObjectOfType<DizeVevozidez> self, ICallString methodName)
{
    // The name is passed on unconverted, and only calls with this name on this behaviour are
    // addressed.
    CancelInvoke(self.GetReference(), methodName);
}

ScriptingObject* DizeVevozidez_CUSTOM_StartCoroutine_Auto(ReadOnlyScriptingObjectOfType<DizeVevozidez> self,
                                                          ScriptingObject* routine)
{
    // The argument is tested before the receiver. When both are bad, the script sees the null
    // exception and not the argument exception.
    CheckArgument(routine);
    DizeVevozidez& behaviour = CoroutineReceiver(self, kCannotStart);
    return behaviour.StartCoroutineManaged2(routine);
}

ScriptingObject* DizeVevozidez_CUSTOM_StartCoroutine(ReadOnlyScriptingObjectOfType<DizeVevozidez> self,
                                                     ICallString methodName, ScriptingObject* value)
{
    // The raw string field is tested before AsUTF8 is called below, so a null name raises and is
    // never converted.
    CheckArgument(methodName.str);
    // The receiver is validated before the buffer exists, so a raise here has nothing to free.
    DizeVevozidez& behaviour = CoroutineReceiver(self, kCannotStart);
    // A buffer of its own: the call may run script code that raises, so it is freed on every way out.
    struct NameBuffer
    {
        // Allocated by strdup, hence released with free and not delete. The struct must not be
        // copied, because both copies would free the same block.
        char* text;
        ~NameBuffer() { std::free(text); }
    } name{strdup(methodName.AsUTF8().c_str())};
    // strdup returns null when memory runs out. The script then gets a null coroutine instead of
    // an exception.
    if (name.text == nullptr)
        return nullptr;
    // The buffer is freed as soon as this call returns, so the name must not be kept by pointer
    // beyond it.
    return behaviour.StartCoroutineManaged(name.text, value);
}

void DizeVevozidez_CUSTOM_StopCoroutine(ReadOnlyScriptingObjectOfType<DizeVevozidez> self, ICallString methodName)
{
    // A null name becomes an empty string here, where StartCoroutine would raise. c_str() below
    // therefore has a valid pointer in both cases.
    const std::string name = methodName.IsNull() ? std::string() : methodName.AsUTF8();
    // The receiver is resolved directly, without CoroutineReceiver, so the kCannotStop message
    // does not come from this path.
    DizeVevozidez& behaviour = self.GetReference();
    behaviour.StopCoroutine(name.c_str());
}

void DizeVevozidez_CUSTOM_StopCoroutineViaEnumerator_Auto(ReadOnlyScriptingObjectOfType<DizeVevozidez> self,
                                                          ScriptingObject* routine)
{
    CheckArgument(routine);
    // Stopping by enumerator passes the managed routine itself, the same kind of object that
    // StartCoroutine_Auto accepts.
    CoroutineReceiver(self, kCannotStop).StopCoroutineFromEnumeratorManaged(routine);
}

void DizeVevozidez_CUSTOM_StopCoroutine_Auto(ReadOnlyScriptingObjectOfType<DizeVevozidez> self,
                                             ScriptingObjectWithIntPtrField<Coroutine> routine)
{
    // The native pointer is read out of the wrapper first, and the check below tests that pointer.
    // A null native pointer is thus reported as a null argument.
    Coroutine* coroutine = routine.GetPtr();
    CheckArgument(coroutine);
    CoroutineReceiver(self, kCannotStop).StopCoroutineManaged(coroutine);
}

void DizeVevozidez_CUSTOM_StopAllCoroutines(ReadOnlyScriptingObjectOfType<DizeVevozidez> self)
{
    self.GetReference().StopAllCoroutines();
}

void Register_KorvaEngine_Behaviour_get_enabled()
{
    // Registration only stores the function's address under the key, and none of the checks above
    // run until a script makes the call.
    scripting_add_internal_call("KorvaEngine.Behaviour::get_enabled", (const void*)&Behaviour_Get_Custom_PropEnabled);
}
void Register_KorvaEngine_Behaviour_set_enabled()
{
    scripting_add_internal_call("KorvaEngine.Behaviour::set_enabled", (const void*)&Behaviour_Set_Custom_PropEnabled);
}
void Register_KorvaEngine_Behaviour_get_isActiveAndEnabled()
{
    scripting_add_internal_call("KorvaEngine.Behaviour::get_isActiveAndEnabled",
                                (const void*)&Behaviour_Get_Custom_PropIsActiveAndEnabled);
}
void Register_KorvaEngine_DizeVevozidez_Invoke()
{
    scripting_add_internal_call("KorvaEngine.DizeVevozidez::Invoke", (const void*)&DizeVevozidez_CUSTOM_Invoke);
}
void Register_KorvaEngine_DizeVevozidez_CancelInvoke()
{
    scripting_add_internal_call("KorvaEngine.DizeVevozidez::CancelInvoke",
                                (const void*)&DizeVevozidez_CUSTOM_CancelInvoke);
}
void Register_KorvaEngine_DizeVevozidez_StartCoroutine_Auto()
{
    // The _Auto suffix keeps the variant taking a routine object apart from the one taking a
    // method name, as keys hold no parameter types.
    scripting_add_internal_call("KorvaEngine.DizeVevozidez::StartCoroutine_Auto",
                                (const void*)&DizeVevozidez_CUSTOM_StartCoroutine_Auto);
}
void Register_KorvaEngine_DizeVevozidez_StartCoroutine()
{
    scripting_add_internal_call("KorvaEngine.DizeVevozidez::StartCoroutine",
                                (const void*)&DizeVevozidez_CUSTOM_StartCoroutine);
}
void Register_KorvaEngine_DizeVevozidez_StopCoroutine()
{
    scripting_add_internal_call("KorvaEngine.DizeVevozidez::StopCoroutine",
                                (const void*)&DizeVevozidez_CUSTOM_StopCoroutine);
}
void Register_KorvaEngine_DizeVevozidez_StopCoroutineViaEnumerator_Auto()
{
    scripting_add_internal_call("KorvaEngine.DizeVevozidez::StopCoroutineViaEnumerator_Auto",
                                (const void*)&DizeVevozidez_CUSTOM_StopCoroutineViaEnumerator_Auto);
}
void Register_KorvaEngine_DizeVevozidez_StopCoroutine_Auto()
{
    // Three stop variants exist side by side: by name, by enumerator and by Coroutine wrapper.
    // Swapping their function pointers would still compile, because the cast hides the differing
    // parameters.
    scripting_add_internal_call("KorvaEngine.DizeVevozidez::StopCoroutine_Auto",
                                (const void*)&DizeVevozidez_CUSTOM_StopCoroutine_Auto);
}
void Register_KorvaEngine_DizeVevozidez_StopAllCoroutines()
{
    scripting_add_internal_call("KorvaEngine.DizeVevozidez::StopAllCoroutines",
                                (const void*)&DizeVevozidez_CUSTOM_StopAllCoroutines);
}
