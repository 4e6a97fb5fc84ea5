// Internal-call bindings of KorvaEngine.AnimationCurve and Animator.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/talvine/crc32.h"

typedef AnimationCurveTpl<float> AnimationCurve;
typedef KeyframeTpl<float> KeyframeScript;

namespace
{
Animator& GetReference(ReadOnlyScriptingObjectOfType<Animator> animator)
{
    return animator.GetReference();
}

// The UTF-8 text of a script string up to its first zero byte.
std::string ScriptingStringToUTF8UpToZero(ScriptingString* name)
{
    std::string text = scripting_cpp_string_for(name);
    const size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return text;
}
}

// The standard CRC-32 of the name's UTF-8 text up to its first zero byte; 0 for a null string and for "".
int32_t ScriptingStringToCRC32(ICallString name)
{
    if (name.IsNull())
        return 0;
    const std::string text = ScriptingStringToUTF8UpToZero(name.str);
    if (text.empty())
        return 0;
    return (int32_t)talvine::crc32::calculate(text.data(), text.size());
}

// The freeing step of Cleanup: the key array, then the curve.
void CleanupAnimationCurve(AnimationCurve* curve)
{
    delete curve;
}

// KorvaEngine.AnimationCurve

// Tolerant: nothing for a null object or a zero m_Ptr. m_Ptr is cleared so that a later finaliser frees nothing.
void AnimationCurve_CUSTOM_Cleanup(ScriptingObjectWithIntPtrField<AnimationCurve> self)
{
    AnimationCurve* curve = self.GetPtr();
    if (curve == nullptr)
        return;
    self.SetPtr(nullptr);
    CleanupAnimationCurve(curve);
}

float AnimationCurve_CUSTOM_Evaluate(ScriptingObjectWithIntPtrField<AnimationCurve> self, float time)
{
    return self.GetReference().Evaluate(time);
}

int32_t AnimationCurve_Get_Custom_PropLength(ScriptingObjectWithIntPtrField<AnimationCurve> self)
{
    return self.GetReference().GetKeyCount();
}

KeyframeScript AnimationCurve_CUSTOM_GetKey_Internal(ScriptingObjectWithIntPtrField<AnimationCurve> self, int32_t index)
{
    if (index < 0)
        Scripting::RaiseOutOfRangeException("GetKey");
    AnimationCurve& curve = self.GetReference();
    if (index >= curve.GetKeyCount())
        Scripting::RaiseOutOfRangeException("GetKey");
    return curve.GetKey(index);
}

// Not registered: Init calls it.
void AnimationCurve_CUSTOM_SetKeys(ScriptingObjectWithIntPtrField<AnimationCurve> self, ScriptingArray* keys)
{
    const KeyframeScript* first =
        static_cast<const KeyframeScript*>(scripting_array_element_ptr(keys, 0, (int)sizeof(KeyframeScript)));
    const size_t count = scripting_array_length(keys);
    AnimationCurve& curve = self.GetReference();
    curve.m_Curve.assign(first, first + count);
    curve.InvalidateCache();
    std::sort(curve.m_Curve.begin(), curve.m_Curve.end(),
              [](const KeyframeScript& lhs, const KeyframeScript& rhs) { return lhs.time < rhs.time; });
    curve.InvalidateCache();
}

void AnimationCurve_CUSTOM_Init(ScriptingObjectWithIntPtrField<AnimationCurve> self, ScriptingArray* keys)
{
    self.SetPtr(new AnimationCurve());
    if (keys != nullptr)
        AnimationCurve_CUSTOM_SetKeys(self, keys);
}

// KorvaEngine.Animator

ScriptingObject* Animator_Get_Custom_PropRuntimeAnimatorController(ReadOnlyScriptingObjectOfType<Animator> self)
{
    return Scripting::ScriptingWrapperFor(GetReference(self).GetRuntimeAnimatorController());
}

int32_t Animator_CUSTOM_StringToHash(ICallString name)
{
    return ScriptingStringToCRC32(name);
}

// Sets the trigger; a missing parameter, one of another type or one a curve drives goes to the animator's parameter
// validation with the result and the name, and the animator is left as it was.
void Animator_CUSTOM_SetTriggerString(ReadOnlyScriptingObjectOfType<Animator> self, ICallString name)
{
    const Animator::GetSetValueResult result = GetReference(self).SetTrigger(ScriptingStringToCRC32(name));
    if (result != Animator::kParameterWritten)
        GetReference(self).ValidateParameterString(result, KorvaStr(name.AsUTF8().c_str()));
}

void Animator_CUSTOM_ResetTriggerString(ReadOnlyScriptingObjectOfType<Animator> self, ICallString name)
{
    const Animator::GetSetValueResult result = GetReference(self).ResetTrigger(ScriptingStringToCRC32(name));
    if (result != Animator::kParameterWritten)
        GetReference(self).ValidateParameterString(result, KorvaStr(name.AsUTF8().c_str()));
}

#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(AnimationCurve, Cleanup, AnimationCurve_CUSTOM_Cleanup)
KORVA_REGISTER(AnimationCurve, Evaluate, AnimationCurve_CUSTOM_Evaluate)
KORVA_REGISTER(AnimationCurve, get_length, AnimationCurve_Get_Custom_PropLength)
KORVA_REGISTER(AnimationCurve, GetKey_Internal, AnimationCurve_CUSTOM_GetKey_Internal)
KORVA_REGISTER(AnimationCurve, Init, AnimationCurve_CUSTOM_Init)
KORVA_REGISTER(Animator, get_runtimeAnimatorController, Animator_Get_Custom_PropRuntimeAnimatorController)
KORVA_REGISTER(Animator, StringToHash, Animator_CUSTOM_StringToHash)
KORVA_REGISTER(Animator, SetTriggerString, Animator_CUSTOM_SetTriggerString)
KORVA_REGISTER(Animator, ResetTriggerString, Animator_CUSTOM_ResetTriggerString)
#undef KORVA_REGISTER
