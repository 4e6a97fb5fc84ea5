/*
 * Carries calls made through IAudio on to the audio manager, the sound manager, the clips and the
 * video textures. The audio manager is looked up anew on each call that needs it, and without one
 * that call does nothing. One module object is published by the initialise entry and withdrawn and
 * freed by the cleanup entry. Custom filters made here go back through DeleteAudioCustomFilter,
 * which frees them under the same memory label.
 */
#include "Runtime/Audio/AudioModule.h"

#include "Platform/AudioKit/fmod.hpp"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Export/WWW.h"
#include "Runtime/Video/BaseVideoTexture.h"

void AudioModule::SetListenerPause(bool pause)
{
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->SetListenerPause(pause);
}

void AudioModule::SetApplicationPause(bool pause)
{
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->SetApplicationPause(pause);
}

void AudioModule::FixedUpdate()
{
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->FixedUpdate();
}

void AudioModule::Update()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr)
        return;
    manager->Update();
    // The sound manager is reached through the audio manager and runs after it in the same frame;
    // it may be missing.
    if (SoundManager* sounds = manager->GetSoundManager())
        sounds->Update();
}

void AudioModule::StopVideoTextures()
{
    BaseVideoTexture::StopVideoTextures();
}

void AudioModule::UpdateVideoTextures()
{
    BaseVideoTexture::UpdateVideoTextures();
}

void AudioModule::PauseVideoTextures()
{
    BaseVideoTexture::PauseVideoTextures();
}

void AudioModule::SuspendVideoTextures()
{
    BaseVideoTexture::SuspendVideoTextures();
}

void AudioModule::ResumeVideoTextures()
{
    BaseVideoTexture::ResumeVideoTextures();
}

AudioClip* AudioModule::CreateAudioClipFromWWW(WWW& www, bool stream, bool compressed, int audioType)
{
    AudioClip* clip = static_cast<AudioClip*>(
        Object::Produce(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
    if (clip == nullptr)
        return nullptr;
    // Any policy value other than 1 makes the clip's data unreadable, and this is settled before
    // the stream is opened.
    if (www.GetSecurityPolicy() != 1)
        clip->SetDataReadable(false);
    clip->EnableLegacyMode();
    clip->Reset();
    if (!clip->InitStream(&www, nullptr, stream, compressed, audioType))
    {
        // The clip already exists as an engine object at this point, so a failed stream must
        // destroy it or it would outlive the call with no owner.
        DestroySingleObject(clip);
        return nullptr;
    }
    return clip;
}

bool AudioModule::IsFormatSupportedByPlatform(const char* extension)
{
    return AudioClip::IsFormatSupportedByPlatform(extension);
}

FMOD::DSP* AudioModule::GetOrCreateDSPFromCustomFilter(AudioCustomFilter* filter)
{
    return filter != nullptr ? filter->GetOrCreateDSP() : nullptr;
}

AudioCustomFilter* AudioModule::CreateAudioCustomFilter(DizeVevozidez* behaviour)
{
    return behaviour != nullptr ? KORVA_NEW(AudioCustomFilter, kMemAudio)(behaviour) : nullptr;
}

void AudioModule::DeleteAudioCustomFilter(AudioCustomFilter* filter)
{
    if (filter != nullptr)
        KORVA_DELETE(filter, kMemAudio);
}

FMOD::DSP* AudioModule::GetDSPFromAudioCustomFilter(AudioCustomFilter* filter)
{
    // A null filter gives a null DSP, which SetBypassOnDSP accepts, so the two calls can be
    // chained without a check between them.
    return filter != nullptr ? filter->GetDSP() : nullptr;
}

void AudioModule::SetBypassOnDSP(FMOD::DSP* dsp, bool bypass)
{
    if (dsp != nullptr)
        dsp->setBypass(bypass);
}

void AudioModule::AudioManagerAwakeFromLoad(AwakeFromLoadMode mode)
{
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->AwakeFromLoad(mode);
}

void InitializeAudioModule()
{
    // A second call keeps the module already published instead of replacing and leaking it.
    if (GetIAudio() != nullptr)
        return;
    SetIAudio(KORVA_NEW(AudioModule, kMemAudio)());
}

void CleanupAudioModule()
{
    // The cast relies on the published object being an AudioModule, as InitializeAudioModule makes
    // it.
    AudioModule* module = static_cast<AudioModule*>(GetIAudio());
    // The interface is cleared before the delete, so GetIAudio does not hand out the module while
    // it is being destroyed.
    SetIAudio(nullptr);
    if (module != nullptr)
        KORVA_DELETE(module, kMemAudio);
}

void RegisterModuleICalls_Audio()
{
}

void InitializeModule_Audio(void*)
{
    InitializeAudioModule();
}

void CleanupModule_Audio()
{
    CleanupAudioModule();
}
