// Internal-call bindings of KorvaEngine.AudioClip, AudioListener and AudioSource.
#include <bit>
#include <cstdint>

#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Turns script calls on audio objects into calls on their engine counterparts. An instance call
// receives a script wrapper, resolves it with GetReference and forwards the value, while the
// listener volume goes to the one audio manager. Most of the work is plain forwarding; pitch,
// delayed play and one-shot play first test or convert their arguments. The registration functions
// at the end tie the bindings to their script names, and a binding can be reached from script once
// its registration function has run.
typedef uint8_t ScriptingBool;

// -1/44100: a delay in samples at 44100 Hz to the negated delay in seconds the source takes.
const double kNegatedSecondsPerSample = -2.2675736961451248e-05;

// A script warning attributed to the source (0 when its wrapper is null or its object is gone).
void WarnAboutSource(const char* message, const ReadOnlyScriptingObjectOfType<AudioSource>& self)
{
    // IsNull is tested before GetPtr, and the pointer before GetInstanceID, so the warning is
    // still logged when there is no source to name.
    AudioSource* source = self.IsNull() ? nullptr : self.GetPtr();
    DebugStringToFile(message, 0, "", 0, kScriptingWarning, source != nullptr ? source->GetInstanceID() : 0);
}

// By the bits, so that no optimisation folds the tests away.
bool IsInfinite(float value)
{
    // The mask drops the sign bit, so both infinities compare equal: 0xFF800000 becomes
    // 0x7F800000, an exponent of all ones with a zero mantissa.
    return (std::bit_cast<uint32_t>(value) & 0x7FFFFFFFu) == 0x7F800000u;
}

bool IsNaN(float value)
{
    // With the sign dropped, a NaN has the exponent of infinity and a nonzero mantissa, so
    // 0x7FC00000 passes, while infinity itself and the largest finite value, 0x7F7FFFFF, do not.
    return (std::bit_cast<uint32_t>(value) & 0x7FFFFFFFu) > 0x7F800000u;
}
}

// KorvaEngine.AudioClip

float AudioClip_Get_Custom_PropLength(ReadOnlyScriptingObjectOfType<AudioClip> self)
{
    return self.GetReference().GetLengthSec();
}

// KorvaEngine.AudioListener

float AudioListener_Get_Custom_PropVolume()
{
    return GetAudioManager().GetVolume();
}

void AudioListener_Set_Custom_PropVolume(float value)
{
    GetAudioManager().SetVolume(value);
}

// KorvaEngine.AudioSource

float AudioSource_Get_Custom_PropVolume(ReadOnlyScriptingObjectOfType<AudioSource> self)
{
    return self.GetReference().GetVolume();
}

void AudioSource_Set_Custom_PropVolume(ReadOnlyScriptingObjectOfType<AudioSource> self, float value)
{
    self.GetReference().SetVolume(value);
}

float AudioSource_Get_Custom_PropPitch(ReadOnlyScriptingObjectOfType<AudioSource> self)
{
    return self.GetReference().GetPitch();
}

void AudioSource_Set_Custom_PropPitch(ReadOnlyScriptingObjectOfType<AudioSource> self, float value)
{
    // Both tests come before self is resolved, so a refused value leaves the source's pitch as it
    // was and produces a warning, not an exception.
    if (IsInfinite(value))
    {
        WarnAboutSource("Attempt to set pitch to infinite value from script ignored!", self);
        return;
    }
    if (IsNaN(value))
    {
        WarnAboutSource("Attempt to set pitch to NaN value from script ignored!", self);
        return;
    }
    self.GetReference().SetPitch(value);
}

ScriptingObject* AudioSource_Get_Custom_PropClip(ReadOnlyScriptingObjectOfType<AudioSource> self)
{
    return Scripting::ScriptingWrapperFor(self.GetReference().GetAudioClip());
}

void AudioSource_Set_Custom_PropClip(ReadOnlyScriptingObjectOfType<AudioSource> self,
                                     ReadOnlyScriptingObjectOfType<AudioClip> clip)
{
    AudioSource& source = self.GetReference();
    source.SetAudioClip(clip.GetPtr());
}

void AudioSource_CUSTOM_Play(ReadOnlyScriptingObjectOfType<AudioSource> self, uint64_t delay)
{
    if (delay != 0)
        WarnAboutSource("Delayed playback via the optional argument of Play is deprecated. Use PlayDelayed instead!",
                        self);
    // 22050 samples give a time of about -0.5, and no delay gives zero. The 44100 Hz rate is fixed
    // in the constant, so the clip's own frequency plays no part.
    const double time = (double)delay * kNegatedSecondsPerSample;
    self.GetReference().Play(time);
}

void AudioSource_CUSTOM_Stop(ReadOnlyScriptingObjectOfType<AudioSource> self)
{
    self.GetReference().Stop(true);
}

void AudioSource_CUSTOM_INTERNAL_CALL_Pause(ReadOnlyScriptingObjectOfType<AudioSource> self)
{
    self.GetReference().Pause();
}

ScriptingBool AudioSource_Get_Custom_PropIsPlaying(ReadOnlyScriptingObjectOfType<AudioSource> self)
{
    return self.GetReference().IsPlayingScripting() ? 1 : 0;
}

void AudioSource_CUSTOM_PlayOneShot(ReadOnlyScriptingObjectOfType<AudioSource> self,
                                    ReadOnlyScriptingObjectOfType<AudioClip> clip, float volumeScale)
{
    // A null or destroyed clip ends the call silently. This comes before self is resolved, so such
    // a call does nothing whatever the state of the source.
    if (clip.IsNull() || clip.GetPtr() == nullptr)
        return;
    AudioSource& source = self.GetReference();
    source.PlayOneShot(clip.GetReference(), volumeScale);
}

void AudioSource_Set_Custom_PropPlayOnAwake(ReadOnlyScriptingObjectOfType<AudioSource> self, ScriptingBool value)
{
    self.GetReference().SetPlayOnAwake(value != 0);
}

// Expands to a function that binds one script method by its full name: AudioClip with get_length
// registers "KorvaEngine.AudioClip::get_length". The cast to const void* drops the signature, so
// the compiler cannot check a binding's parameters against the script declaration; change both
// together.
#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(AudioClip, get_length, AudioClip_Get_Custom_PropLength)
KORVA_REGISTER(AudioListener, get_volume, AudioListener_Get_Custom_PropVolume)
KORVA_REGISTER(AudioListener, set_volume, AudioListener_Set_Custom_PropVolume)
KORVA_REGISTER(AudioSource, get_volume, AudioSource_Get_Custom_PropVolume)
KORVA_REGISTER(AudioSource, set_volume, AudioSource_Set_Custom_PropVolume)
KORVA_REGISTER(AudioSource, get_pitch, AudioSource_Get_Custom_PropPitch)
KORVA_REGISTER(AudioSource, set_pitch, AudioSource_Set_Custom_PropPitch)
KORVA_REGISTER(AudioSource, get_clip, AudioSource_Get_Custom_PropClip)
KORVA_REGISTER(AudioSource, set_clip, AudioSource_Set_Custom_PropClip)
KORVA_REGISTER(AudioSource, Play, AudioSource_CUSTOM_Play)
KORVA_REGISTER(AudioSource, Stop, AudioSource_CUSTOM_Stop)
KORVA_REGISTER(AudioSource, INTERNAL_CALL_Pause, AudioSource_CUSTOM_INTERNAL_CALL_Pause)
KORVA_REGISTER(AudioSource, get_isPlaying, AudioSource_Get_Custom_PropIsPlaying)
KORVA_REGISTER(AudioSource, PlayOneShot, AudioSource_CUSTOM_PlayOneShot)
KORVA_REGISTER(AudioSource, set_playOnAwake, AudioSource_Set_Custom_PropPlayOnAwake)
#undef KORVA_REGISTER
