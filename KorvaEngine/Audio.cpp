/*
 * Connects the audio classes to the script runtime in both directions. Calls on clips, listeners
 * and sources go out through CallInternal, which is given the engine function's full signature as
 * text. Callbacks come in through thunks, which unpack the arguments and invoke the script
 * delegates held by a clip or by AudioSettings. RegisterAudio must run before any of this is used
 * from script, and it defines the delegate classes before the fields typed with them.
 */
#include "KorvaEngine/Audio.h"

#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/Time.h"

namespace KorvaEngine
{
BrannocClass* AudioClip::s_Class = nullptr;
BrannocClass* AudioClip::s_PCMReaderCallback = nullptr;
BrannocClass* AudioClip::s_PCMSetPositionCallback = nullptr;
BrannocClass* AudioListener::s_Class = nullptr;
BrannocClass* AudioSource::s_Class = nullptr;
BrannocClass* AudioSettings::s_Class = nullptr;
BrannocClass* AudioSettings::s_AudioConfigurationChangeHandler = nullptr;

namespace
{
// In the program's static data, where the collector sees it.
BrannocDelegate* gOnAudioConfigurationChanged = nullptr;

const char kOneShotObjectName[] = "One shot audio";
}

// Returns a reference to the slot, so a caller can replace the handlers as well as read them. The
// script field OnAudioConfigurationChanged is registered on the same address.
BrannocDelegate*& AudioSettings::OnAudioConfigurationChanged()
{
    return gOnAudioConfigurationChanged;
}

void AudioSettings::InvokeOnAudioConfigurationChanged(bool deviceWasChanged)
{
    // Read once into a local, so the null test and the call use the same delegate even if the slot
    // changes in between.
    BrannocDelegate* handlers = gOnAudioConfigurationChanged;
    if (handlers == nullptr)
        return;
    // Script booleans are passed as one byte, and a value type goes into args by address. The
    // local stays alive for the whole call.
    uint8_t value = deviceWasChanged ? 1 : 0;
    void* args[] = {&value};
    brannoc::InvokeDelegate(handlers, args);
}

// AudioClip

float AudioClip::length()
{
    // Every wrapper has its own static slot, tied to the one signature passed with it. When
    // copying a wrapper, change the string and the function type together: a mismatch would still
    // compile.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)(AudioClip*)>(slot, "KorvaEngine.AudioClip::get_length()", this);
}

// Without a callback the array is left as it came. The array is a reference, so its pointer goes
// into args directly, unlike the position in the next method.
void AudioClip::InvokePCMReaderCallback_Internal(BrannocArray* data)
{
    if (m_PCMReaderCallback == nullptr)
        return;
    void* args[] = {data};
    brannoc::InvokeDelegate(m_PCMReaderCallback, args);
}

// An int32 is a value type, so args holds the address of the parameter, which lives until the
// delegate returns.
void AudioClip::InvokePCMSetPositionCallback_Internal(int32_t position)
{
    if (m_PCMSetPositionCallback == nullptr)
        return;
    void* args[] = {&position};
    brannoc::InvokeDelegate(m_PCMSetPositionCallback, args);
}

// AudioListener

float AudioListener::volume()
{
    // A static property: the signature has no instance, so no this is passed, unlike the calls on
    // AudioSource.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)()>(slot, "KorvaEngine.AudioListener::get_volume()");
}

void AudioListener::set_volume(float value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(float)>(slot, "KorvaEngine.AudioListener::set_volume(System.Single)", value);
}

// AudioSource

float AudioSource::volume()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)(AudioSource*)>(slot, "KorvaEngine.AudioSource::get_volume()", this);
}

void AudioSource::set_volume(float value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(AudioSource*, float)>(slot, "KorvaEngine.AudioSource::set_volume(System.Single)", this,
                                                value);
}

float AudioSource::pitch()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)(AudioSource*)>(slot, "KorvaEngine.AudioSource::get_pitch()", this);
}

void AudioSource::set_pitch(float value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(AudioSource*, float)>(slot, "KorvaEngine.AudioSource::set_pitch(System.Single)", this,
                                                value);
}

// The engine function returns a plain object pointer, which is cast and wrapped in a Ref for the
// caller.
Ref<AudioClip> AudioSource::clip()
{
    static std::atomic<void*> slot{nullptr};
    return Ref<AudioClip>(static_cast<AudioClip*>(
        CallInternal<BrannocObject* (*)(AudioSource*)>(slot, "KorvaEngine.AudioSource::get_clip()", this)));
}

// The engine function expects the bare object, so the Ref is unwrapped; an empty Ref is not
// filtered out here.
void AudioSource::set_clip(const Ref<AudioClip>& value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(AudioSource*, AudioClip*)>(
        slot, "KorvaEngine.AudioSource::set_clip(KorvaEngine.AudioClip)", this, value.Get());
}

// The delay is handed on unchanged as an unsigned 64-bit number; PlayClipAtPoint passes 0.
void AudioSource::Play(uint64_t delay)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(AudioSource*, uint64_t)>(slot, "KorvaEngine.AudioSource::Play(System.UInt64)", this,
                                                   delay);
}

void AudioSource::Stop()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(AudioSource*)>(slot, "KorvaEngine.AudioSource::Stop()", this);
}

// Static, with the source as an explicit argument, because the engine signature itself lists the
// AudioSource as a parameter.
void AudioSource::INTERNAL_CALL_Pause(AudioSource* self)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(AudioSource*)>(
        slot, "KorvaEngine.AudioSource::INTERNAL_CALL_Pause(KorvaEngine.AudioSource)", self);
}

// The engine returns a byte, not a C++ bool; comparing with zero makes any nonzero value count as
// true.
bool AudioSource::isPlaying()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(AudioSource*)>(slot, "KorvaEngine.AudioSource::get_isPlaying()", this) != 0;
}

void AudioSource::PlayOneShot(const Ref<AudioClip>& clip, float volumeScale)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(AudioSource*, AudioClip*, float)>(
        slot, "KorvaEngine.AudioSource::PlayOneShot(KorvaEngine.AudioClip,System.Single)", this, clip.Get(),
        volumeScale);
}

// The reverse of isPlaying: the bool is sent as a byte that is exactly 1 or 0.
void AudioSource::set_playOnAwake(bool value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(AudioSource*, uint8_t)>(slot, "KorvaEngine.AudioSource::set_playOnAwake(System.Boolean)",
                                                  this, uint8_t(value ? 1 : 0));
}

// Plays a clip without a source of the caller's own, by making a temporary object at the position
// and scheduling its destruction. Nothing is returned, so the caller can't stop the sound through
// this call.
void AudioSource::PlayClipAtPoint(const Ref<AudioClip>& clip, const Vector3& position, float volume)
{
    // The clip's length decides when the object goes: check it before making anything, so that a missing clip
    // leaves no object behind.
    if (!clip)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    Ref<GameObject> gameObject = GameObject::New(kOneShotObjectName);
    gameObject->transform()->set_position(position);
    // The clip and volume are set before Play, so playback starts with both in place.
    Ref<AudioSource> source = gameObject->AddComponent<AudioSource>();
    source->set_clip(clip);
    source->set_volume(volume);
    source->Play(0);
    // The clip's length is multiplied by the time scale to express playing time in scaled game
    // time: a clip of length 3 at a time scale of 2 gives a delay of 6.
    Object::Destroy(gameObject.Get(), clip->length() * Time::timeScale());
}

// Registration

namespace
{
// The argument is a script boolean, so args[0] points to a byte that has to be read through the
// pointer.
BrannocObject* InvokeOnAudioConfigurationChangedThunk(BrannocObject*, void** args)
{
    AudioSettings::InvokeOnAudioConfigurationChanged(*static_cast<uint8_t*>(args[0]) != 0);
    return nullptr;
}

// Here args[0] is the array object itself and is cast, not dereferenced.
BrannocObject* InvokePCMReaderCallbackThunk(BrannocObject* self, void** args)
{
    static_cast<AudioClip*>(self)->InvokePCMReaderCallback_Internal(static_cast<BrannocArray*>(args[0]));
    return nullptr;
}

// A value type again: args[0] points to the int32.
BrannocObject* InvokePCMSetPositionCallbackThunk(BrannocObject* self, void** args)
{
    static_cast<AudioClip*>(self)->InvokePCMSetPositionCallback_Internal(*static_cast<int32_t*>(args[0]));
    return nullptr;
}

BrannocType* TypeOfClass(BrannocClass* klass)
{
    return brannoc_class_get_type(klass);
}

// Unlike the helper for attributes, this one passes a null parent on as it is; AudioSettings
// relies on that.
BrannocClass* Define(BrannocImage* image, const char* name, BrannocClass* parent, size_t size = 0,
                     uint32_t flags = 0)
{
    return brannoc::DefineClass(image,
                                {.nameSpace = "KorvaEngine", .name = name, .parent = parent, .flags = flags, .size = size});
}
}

// The three delegate classes come first because the field registrations below need their types.
void RegisterAudio(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* floatArray = TypeOfClass(brannoc_array_class_get(core.Single, 1));
    AudioClip::s_PCMReaderCallback =
        brannoc::DefineDelegateClass(image, "KorvaEngine", "PCMReaderCallback", nullptr, {floatArray});
    AudioClip::s_PCMSetPositionCallback = brannoc::DefineDelegateClass(image, "KorvaEngine", "PCMSetPositionCallback",
                                                                      nullptr, {TypeOfClass(core.Int32)});
    AudioSettings::s_AudioConfigurationChangeHandler = brannoc::DefineDelegateClass(
        image, "KorvaEngine", "AudioConfigurationChangeHandler", nullptr, {TypeOfClass(core.Boolean)});

    // Needs the full struct size, since the clip carries two delegate fields beyond its base.
    // Their offsets come from the C++ members, so a delegate stored by script is the one the
    // Invoke methods find.
    AudioClip::s_Class = Define(image, "AudioClip", Object::s_Class, sizeof(AudioClip), brannoc::kClassSealed);
    brannoc::AddField(AudioClip::s_Class, {.name = "m_PCMReaderCallback",
                                           .type = TypeOfClass(AudioClip::s_PCMReaderCallback),
                                           .attributes = BRANNOC_FIELD_PRIVATE,
                                           .offset = brannoc::FieldOffset(&AudioClip::m_PCMReaderCallback)});
    brannoc::AddField(AudioClip::s_Class, {.name = "m_PCMSetPositionCallback",
                                           .type = TypeOfClass(AudioClip::s_PCMSetPositionCallback),
                                           .attributes = BRANNOC_FIELD_PRIVATE,
                                           .offset = brannoc::FieldOffset(&AudioClip::m_PCMSetPositionCallback)});
    brannoc::AddMethod(AudioClip::s_Class, {.name = "InvokePCMReaderCallback_Internal",
                                            .thunk = &InvokePCMReaderCallbackThunk,
                                            .parameters = {floatArray}});
    brannoc::AddMethod(AudioClip::s_Class, {.name = "InvokePCMSetPositionCallback_Internal",
                                            .thunk = &InvokePCMSetPositionCallbackThunk,
                                            .parameters = {TypeOfClass(core.Int32)}});

    // The listener and source register no fields of their own, so no size is given.
    AudioListener::s_Class = Define(image, "AudioListener", Behaviour::s_Class, 0, brannoc::kClassSealed);
    AudioSource::s_Class = Define(image, "AudioSource", Behaviour::s_Class, 0, brannoc::kClassSealed);

    // Sealed and abstract together is how .NET marks a static class. There are no instance fields,
    // so the size is just the object header.
    AudioSettings::s_Class = Define(image, "AudioSettings", nullptr, kScriptObjectHeaderSize,
                                    brannoc::kClassSealed | brannoc::kClassAbstract);
    brannoc::AddField(AudioSettings::s_Class,
                      {.name = "OnAudioConfigurationChanged",
                       .type = TypeOfClass(AudioSettings::s_AudioConfigurationChangeHandler),
                       .attributes = BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_STATIC,
                       .staticAddress = &gOnAudioConfigurationChanged});
    // Static, so the thunk ignores self; the single boolean parameter matches the handler
    // delegate's signature.
    brannoc::AddMethod(AudioSettings::s_Class, {.name = "InvokeOnAudioConfigurationChanged",
                                                .thunk = &InvokeOnAudioConfigurationChangedThunk,
                                                .parameters = {TypeOfClass(core.Boolean)},
                                                .flags = brannoc::kMethodStatic});
}
}
