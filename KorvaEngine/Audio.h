#pragma once

// KorvaEngine.AudioClip, AudioListener, AudioSource and AudioSettings: the audio as scripts reach it, and the
// hooks through which the audio module calls scripts back.
#include <cstdint>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
// Delegate types: PCMReaderCallback (float[] data), PCMSetPositionCallback (int position) and
// AudioConfigurationChangeHandler (bool deviceWasChanged).
struct AudioClip : Object
{
    BrannocDelegate* m_PCMReaderCallback;
    BrannocDelegate* m_PCMSetPositionCallback;

    static BrannocClass* s_Class;
    static BrannocClass* s_PCMReaderCallback;
    static BrannocClass* s_PCMSetPositionCallback;

    // Seconds.
    float length();
    // Called by the audio module; nothing happens while the callback is unset.
    void InvokePCMReaderCallback_Internal(BrannocArray* data);
    void InvokePCMSetPositionCallback_Internal(int32_t position);
};

struct AudioListener : Behaviour
{
    static BrannocClass* s_Class;

    // The audio manager's global output volume.
    static float volume();
    static void set_volume(float value);
};

struct AudioSource : Behaviour
{
    static BrannocClass* s_Class;

    float volume();
    void set_volume(float value);
    float pitch();
    // An infinite or NaN pitch is refused with a warning.
    void set_pitch(float value);
    Ref<AudioClip> clip();
    // Another clip (or null) stops the source; the clip it has already does not.
    void set_clip(const Ref<AudioClip>& value);
    void Play() { Play(0); }
    // delay: samples at 44100 Hz; a non-zero delay warns that it is deprecated.
    void Play(uint64_t delay);
    void Stop();
    void Pause() { INTERNAL_CALL_Pause(this); }
    static void INTERNAL_CALL_Pause(AudioSource* self);
    bool isPlaying();
    // Plays the clip once besides what the source plays; a null or destroyed clip does nothing.
    void PlayOneShot(const Ref<AudioClip>& clip) { PlayOneShot(clip, 1.0f); }
    void PlayOneShot(const Ref<AudioClip>& clip, float volumeScale);
    void set_playOnAwake(bool value);

    // A new game object "One shot audio" at position playing the clip, destroyed once the clip has played.
    static void PlayClipAtPoint(const Ref<AudioClip>& clip, const Vector3& position, float volume);
    static void PlayClipAtPoint(const Ref<AudioClip>& clip, const Vector3& position)
    {
        PlayClipAtPoint(clip, position, 1.0f);
    }
};

struct AudioSettings
{
    static BrannocClass* s_Class;
    static BrannocClass* s_AudioConfigurationChangeHandler;
    // The static event field OnAudioConfigurationChanged.
    static BrannocDelegate*& OnAudioConfigurationChanged();

    // Called by the audio module when the output configuration changes; silent without a handler.
    static void InvokeOnAudioConfigurationChanged(bool deviceWasChanged);
};

// Defines the classes; the assembly registration calls it once Behaviour exists.
void RegisterAudio(BrannocImage* image);
}
